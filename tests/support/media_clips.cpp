/*
 * Makes short clips by running ffmpeg, and reads clips back through ffmpeg and ffprobe as
 * reference values for tests. Frames travel as raw bytes: a command writes them back to back,
 * SplitFrames cuts them apart, and MaxByteDiff can hold them against the rows BitmapRowsBGR takes
 * from a bitmap. Failure is reported by an empty value, or -1 for numbers. Clips and decoded
 * frames are kept in function statics behind mutexes, so that one test program does not run the
 * same slow command again and again.
 */
#include "support/media_clips.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/bitmap.h"
#include "support/files.h"
#include "support/peers.h"

namespace kqtest {

namespace {

// The folder is made when first asked for and is then shared by every clip of the program.
TScratchDir& ClipDir() {
  static TScratchDir dir("kq_media");
  return dir;
}

// Frames of FrameBytes each, back to back; none when the bytes are not whole frames.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& All, size_t FrameBytes) {
  std::vector<std::vector<uint8_t>> frames;
  // A remainder means the stream was cut short or the size is wrong, so no frame can be trusted to
  // start where expected. For 320 x 240 in bgr24 a frame is 230400 bytes. The test for zero comes
  // first because the modulo would divide by it.
  if (FrameBytes == 0 || All.empty() || All.size() % FrameBytes != 0) return frames;
  for (size_t at = 0; at < All.size(); at += FrameBytes)
    frames.emplace_back(All.begin() + static_cast<std::ptrdiff_t>(at),
                        All.begin() + static_cast<std::ptrdiff_t>(at + FrameBytes));
  return frames;
}

// The tools end their answer with a line break, which would otherwise stay in the field's text.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string MakeMediaClip(const std::string& Name, const std::string& Source,
                          const std::string& EncodeArgs) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  // Held while ffmpeg runs, so a second thread asking for the same clip waits for the finished
  // file.
  std::lock_guard lock(mutex);
  // The name alone is the key: a later call with the same name but another source or other
  // arguments gets the first clip.
  auto it = made.find(Name);
  if (it != made.end()) return it->second;
  std::string path = ClipDir() / Name;
  if (!HaveTool("ffmpeg") || !RunTool("ffmpeg -nostdin -v error -y -f lavfi -i '" + Source + "' " +
                                      EncodeArgs + " '" + path + "'"))
    path.clear();
  // A failure is kept too, as an empty path, so ffmpeg is not tried again for that name.
  made[Name] = path;
  return path;
}

// The source gives 50 frames, 2 seconds at 25 per second. A name outside the list yields an empty
// path, just as a failed run does.
std::string TestClip(const std::string& Name) {
  const std::string src = "testsrc2=size=320x240:rate=25:duration=2";
  std::string args;
  if (Name == "mpeg2.mpg")
    args = "-c:v mpeg2video -q:v 3";
  else if (Name == "mjpeg.avi")
    args = "-c:v mjpeg -q:v 3";
  else if (Name == "h264.mp4")
    args = "-c:v libx264 -preset veryfast -pix_fmt yuv420p";
  else if (Name == "bgr24.avi")
    args = "-c:v rawvideo -pix_fmt bgr24";
  else if (Name == "yuyv422.avi")
    args = "-c:v rawvideo -pix_fmt yuyv422";
  else
    return {};
  return MakeMediaClip(Name, src, args);
}

std::vector<uint8_t> FfmpegFrameBGR(const std::string& Path, int64_t Index) {
  // Tests compare many frames of one clip: ffmpeg decodes the whole clip
  // once (selecting frame n decodes every frame before it anyway) and the
  // frames are kept while the file stays the same. A clip that ffmpeg cannot
  // decode to its end is asked for the one frame instead.
  struct Decoded {
    std::filesystem::file_time_type Time;
    std::uintmax_t Size = 0;
    std::vector<std::vector<uint8_t>> Frames;
  };
  static std::mutex mutex;
  static std::map<std::string, Decoded> decoded;
  // With an error code these calls do not throw: a missing file skips the cache and goes on to the
  // single-frame run below.
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(Path, ec);
  const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(Path, ec);
  if (!ec && Index >= 0) {
    std::lock_guard lock(mutex);
    auto it = decoded.find(Path);
    // Time and size together stand for the content, so a clip written anew under the same path is
    // decoded again and replaces the old entry.
    if (it == decoded.end() || it->second.Time != time || it->second.Size != size) {
      Decoded d{time, size, {}};
      const std::string dims = FfprobeStreamField(Path, "width,height");
      int w = 0, h = 0;
      // Without both dimensions the frames cannot be cut apart. The entry is then stored without
      // frames, and each request for this file takes the single-frame run.
      if (std::sscanf(dims.c_str(), "%d,%d", &w, &h) == 2 && w > 0 && h > 0) {
        const std::vector<uint8_t> all =
            RunCapture("ffmpeg -nostdin -v error -i '" + Path +
                       "' -vsync passthrough -f rawvideo -pix_fmt bgr24 -");
        d.Frames = SplitFrames(all, static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      }
      it = decoded.insert_or_assign(Path, std::move(d)).first;
    }
    // The frame is copied out while the lock is still held. An index past the end falls through to
    // the run below.
    if (static_cast<size_t>(Index) < it->second.Frames.size())
      return it->second.Frames[static_cast<size_t>(Index)];
  }
  // The backslash is for ffmpeg's filter parser, where a bare comma would end the filter; the
  // single quotes carry it through the shell.
  return RunCapture("ffmpeg -nostdin -v error -i '" + Path + "' -vf 'select=eq(n\\," +
                    std::to_string(Index) + ")' -vframes 1 -f rawvideo -pix_fmt bgr24 -");
}

std::vector<std::vector<std::vector<uint8_t>>> FfmpegFrames(
    const std::string& Path, const std::vector<TRawFormat>& Formats) {
  static TScratchDir dir("kq_raw");
  static std::mutex mutex;
  static int serial = 0;
  std::string command = "ffmpeg -nostdin -v error -i '" + Path + "'";
  std::vector<std::string> outputs;
  {
    // Only the choice of file names is locked. The serial number keeps the files of parallel calls
    // apart while ffmpeg runs outside the lock.
    std::lock_guard lock(mutex);
    for (const TRawFormat& f : Formats) {
      outputs.push_back(dir / ("frames" + std::to_string(serial++) + ".raw"));
      // Each format becomes one more output of the same command. Passthrough keeps ffmpeg from
      // repeating or dropping frames to reach a constant rate.
      command += " -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt " + f.PixFmt + " '" +
                 outputs.back() + "'";
    }
  }
  const bool ran = RunTool(command);
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  for (size_t i = 0; i < Formats.size(); ++i) {
    // The result has one entry for each format, in the order given, even when the run failed.
    frames.push_back(ran ? SplitFrames(ReadFileBytes(outputs[i]), Formats[i].FrameBytes)
                         : std::vector<std::vector<uint8_t>>{});
    std::remove(outputs[i].c_str());
  }
  return frames;
}

std::vector<uint8_t> FfmpegYUV444ToBGR(const std::vector<uint8_t>& Planes, int W, int H) {
  static TScratchDir dir("kq_yuv");
  static std::mutex mutex;
  static int serial = 0;
  std::string path;
  {
    std::lock_guard lock(mutex);
    path = dir / ("frame" + std::to_string(serial++) + ".yuv");
  }
  WriteFileBytes(path, Planes);
  const std::string size = std::to_string(W) + "x" + std::to_string(H);
  // A raw file has no header, so the size and pixel format must stand before the input they
  // describe.
  std::vector<uint8_t> out = RunCapture(
      "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv444p -s " + size + " -i '" + path +
      "' -vf scale=in_range=tv:in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int"
      " -f rawvideo -pix_fmt bgr24 -");
  std::remove(path.c_str());
  return out;
}

double FfprobeDuration(const std::string& Path) {
  const std::string t = Trim(
      CaptureText("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + Path + "'"));
  // from_chars reads a decimal point whatever the locale; text such as "N/A" is an error and gives
  // -1.
  double d = -1;
  if (std::from_chars(t.data(), t.data() + t.size(), d).ec != std::errc()) return -1;
  return d;
}

int64_t FfprobeFrameCount(const std::string& Path) {
  const std::string t = Trim(CaptureText(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      Path + "'"));
  // from_chars leaves n as it is when it finds no number, so -1 remains.
  int64_t n = -1;
  std::from_chars(t.data(), t.data() + t.size(), n);
  return n;
}

// Several fields may be asked for at once: "width,height" of a test clip answers "320,240".
std::string FfprobeStreamField(const std::string& Path, const std::string& Field) {
  return Trim(CaptureText("ffprobe -v error -select_streams v:0 -show_entries stream=" + Field +
                          " -of csv=p=0 '" + Path + "'"));
}

std::vector<uint8_t> BitmapRowsBGR(TKQBitmap& Bitmap) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    // Only Width x 3 bytes are taken from each scanline, so padding after the pixels stays out.
    auto* p = static_cast<const uint8_t*>(Bitmap.Scanline(y));
    out.insert(out.end(), p, p + Bitmap.Width() * 3);
  }
  return out;
}

int MaxByteDiff(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  // Two bytes differ by at most 255, so 1000 cannot be mistaken for a real difference.
  if (A.size() != B.size()) return 1000;
  int m = 0;
  for (size_t i = 0; i < A.size(); ++i) m = std::max(m, std::abs(int(A[i]) - int(B[i])));
  return m;
}

}  // namespace kqtest
