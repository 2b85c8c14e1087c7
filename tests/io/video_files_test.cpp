// AVI files through the component against ffmpeg and ffprobe, and the file
// type of an extension.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/bitmap.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

// Must agree with the size written in kSource.
constexpr int32_t kW = 64, kH = 48;
// One second at 25 frames a second gives frames 0 to 24; the tests below use 24 as the last valid
// index and 25 as the first one past the end.
const char* const kSource = "testsrc=size=64x48:rate=25:duration=1";

// Takes the frame count from ffprobe and the pixels from ffmpeg's own decoding of the same clip,
// so the expected values do not come from the component.
TEST(VideoFiles, OpenAndLoadFramesOfFfmpegAVIs) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  struct Case {
    const char* name;
    const char* args;
    // The tolerance is the largest difference allowed in one byte. Raw frames must match exactly;
    // MJPEG is lossy and two decoders may round differently, so it gets 2.
    int bitsPerSample, samplesPerPixel, tolerance;
  };
  const Case cases[] = {
      {"io_bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", 8, 3, 0},
      {"io_pal8.avi", "-c:v rawvideo -pix_fmt pal8", 8, 1, 0},
      {"io_mjpeg.avi", "-c:v mjpeg -q:v 3", 8, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kqtest::MakeMediaClip(c.name, kSource, c.args);
    ASSERT_FALSE(path.empty());
    TKQBitmap bitmap;
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    const int32_t n = io->OpenAVIFile(path);
    EXPECT_EQ(std::to_string(n), kqtest::FfprobeStreamField(path, "nb_frames"));
    EXPECT_EQ(io->Params().ImageCount(), n);
    // 1000 ms / 25 frames = 40 ms.
    EXPECT_DOUBLE_EQ(io->Params().AVI_FrameDelayTime(), 40.0);
    EXPECT_TRUE(io->IsOpenAVI());
    // First, middle and last frame of the clip.
    for (int32_t k : {0, 12, 24}) {
      ASSERT_TRUE(io->LoadFromAVI(k)) << k;
      EXPECT_EQ(bitmap.Width(), kW);
      EXPECT_EQ(bitmap.Height(), kH);
      EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(bitmap), kqtest::FfmpegFrameBGR(path, k)),
                c.tolerance)
          << "frame " << k;
      EXPECT_EQ(io->Params().BitsPerSample(), c.bitsPerSample);
      EXPECT_EQ(io->Params().SamplesPerPixel(), c.samplesPerPixel);
    }
    EXPECT_FALSE(io->LoadFromAVI(25));
    EXPECT_FALSE(io->LoadFromAVI(-1));
    io->CloseAVIFile();
    EXPECT_FALSE(io->IsOpenAVI());
  }
  kqtest::TScratchDir dir("kq_io_avi");
  // The RIFF tag is followed by three bytes, too few for the four-byte length that belongs there,
  // so the file ends inside its header.
  kqtest::WriteFileBytes(dir / "bad.avi", {'R', 'I', 'F', 'F', 1, 2, 3});
  TKQBitmap bitmap;
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  // One component takes both failures in turn, and a load after each failed open must fail as
  // well.
  for (const std::string& bad : {dir / "bad.avi", dir / "missing.avi"}) {
    EXPECT_EQ(io->OpenAVIFile(bad), 0);
    EXPECT_TRUE(io->Aborting());
    EXPECT_FALSE(io->LoadFromAVI(0));
  }
}

// Async mode changes what LoadFromAVI returns: false at once for an attached bitmap, with the
// frame following from a thread, but true with the frame in place for the component's own bitmap.
TEST(VideoFiles, AsyncLoadFromAVIRunsOnAThreadForAnAttachedBitmap) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path =
      kqtest::MakeMediaClip("io_bgr24.avi", kSource, "-c:v rawvideo -pix_fmt bgr24");
  ASSERT_FALSE(path.empty());
  TKQBitmap bitmap;
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  io->SetAsyncMode(true);
  ASSERT_EQ(io->OpenAVIFile(path), 25);
  // The answer comes at once; the frame arrives when the thread is done.
  EXPECT_FALSE(io->LoadFromAVI(12));
  // The bitmap may be read only after this wait, since the thread fills it.
  io->WaitThreads(false);
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(kqtest::BitmapRowsBGR(bitmap), kqtest::FfmpegFrameBGR(path, 12));
  // A frame outside the file fails on the thread too.
  io->LoadFromAVI(25);
  io->WaitThreads(false);
  // The failed load leaves frame 12 in the bitmap.
  EXPECT_EQ(kqtest::BitmapRowsBGR(bitmap), kqtest::FfmpegFrameBGR(path, 12));

  // An own bitmap is loaded synchronously whatever AsyncMode says.
  TPictrelIO own(nullptr);
  own.SetAsyncMode(true);
  ASSERT_EQ(own.OpenAVIFile(path), 25);
  EXPECT_TRUE(own.LoadFromAVI(3));
  EXPECT_EQ(kqtest::BitmapRowsBGR(*own.KQBitmap()), kqtest::FfmpegFrameBGR(path, 3));
}

// Writes three frames per case, then reads them with both the component and ffmpeg. The second
// reader matters: a writer and a reader with the same mistake would still agree with each other.
TEST(VideoFiles, CreateAndSaveFramesReadBack) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  kqtest::TScratchDir dir("kq_io_avi");
  struct Case {
    const char* what;
    double rate;
    // The rate as ffprobe prints it, a fraction in lowest terms: 12.5 is 25/2.
    const char* frameRate;
    bool eightBit, alpha;
  };
  const Case cases[] = {
      {"24-bit", 25, "25/1", false, false},
      {"8-bit parameters", 12.5, "25/2", true, false},
      {"with alpha", 25, "25/1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share this path, so from the second one on CreateAVIFile meets the file of the
    // case before.
    const std::string path = dir / "out.avi";
    TKQBitmap bitmap(kW, kH, kq24RGB);
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    io->Params().SetWidth(kW);
    io->Params().SetHeight(kH);
    // The depth is asked for through the parameters, before the file is created; the bitmap stays
    // kq24RGB.
    if (c.eightBit) {
      io->Params().SetBitsPerSample(8);
      io->Params().SetSamplesPerPixel(1);
    }
    ASSERT_EQ(io->CreateAVIFile(path, c.rate, "DIB "), kqaviOK);
    std::vector<std::vector<uint8_t>> written;
    for (int f = 0; f < 3; ++f) {
      for (int32_t y = 0; y < kH; ++y) {
        auto* p = static_cast<uint8_t*>(bitmap.Scanline(y));
        for (int32_t x = 0; x < kW; ++x) {
          // Grey levels when the file is 8-bit, so its palette holds them exactly.
          const auto v = static_cast<uint8_t>(x * 3 + y + f * 20);
          // The cast wraps the sum: at x = 63, y = 47, f = 2 it is 189 + 47 + 40 = 276, stored as
          // 20. The f terms make each frame differ, so frames in the wrong order would be noticed.
          p[3 * x] = v;
          p[3 * x + 1] = c.eightBit ? v : static_cast<uint8_t>(y * 5);
          p[3 * x + 2] = c.eightBit ? v : static_cast<uint8_t>(f * 60);
        }
      }
      // Called for its effect of giving the bitmap an alpha channel. The comparisons below look at
      // the colour bytes alone.
      if (c.alpha) bitmap.AlphaChannel();
      // Copied before the save, because the bitmap is redrawn for the next frame.
      written.push_back(kqtest::BitmapRowsBGR(bitmap));
      io->SaveToAVI();
      EXPECT_FALSE(io->Aborting());
    }
    // Closed first, so that ffprobe and the reader see the finished file.
    io->CloseAVIFile();
    EXPECT_EQ(kqtest::FfprobeFrameCount(path), 3);
    EXPECT_EQ(kqtest::FfprobeStreamField(path, "r_frame_rate"), c.frameRate);
    TKQBitmap back;
    auto reader = TPictrelIO::CreateFromBitmap(&back);
    ASSERT_EQ(reader->OpenAVIFile(path), 3);
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(reader->LoadFromAVI(f));
      EXPECT_EQ(kqtest::BitmapRowsBGR(back), written[f]) << "frame " << f;
      EXPECT_EQ(kqtest::FfmpegFrameBGR(path, f), written[f]) << "frame " << f;
    }
  }
  TKQBitmap bitmap(kW, kH, kq24RGB);
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  io->Params().SetWidth(kW);
  io->Params().SetHeight(kH);
  // Size and bitmap are set up as in the cases above, which leaves the codec as the reason for the
  // refusal.
  for (const char* codec : {"", "WXYZ"}) {
    SCOPED_TRACE(codec);
    EXPECT_EQ(io->CreateAVIFile(dir / "none.avi", 25, codec), kqaviNOCOMPRESSOR);
    EXPECT_TRUE(io->Aborting());
  }
}

// A leading dot and the letter case make no difference, and an unknown extension gives 0.
TEST(VideoFiles, FileTypeOfAnExtension) {
  struct Case {
    const char* ext;
    int32_t type;
  };
  const Case cases[] = {{"MPG", 23}, {"mpe", 23}, {".mpeg", 23}, {".wmv", 22},
                        {"WMV", 22}, {"xyz", 0},  {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(FileTypeFromExtension(c.ext), c.type) << c.ext;
  // A registered extension answers its row's type.
  if (TKQFileFormatInfo* row = FileFormatByExtension("bmp"))
    EXPECT_EQ(FileTypeFromExtension(".BMP"), row->FileType);
}

}  // namespace

namespace {

// Peak signal-to-noise ratio of two byte runs of one size, in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A mismatch in size scores 0, so it fails the 40 dB threshold instead of reading past the
  // shorter run.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  // Equal runs would divide by zero below; 99 stands for a perfect match.
  if (se == 0) return 99;
  // If every byte is off by 2, the mean square error is 4 and the result about 42.1 dB; off by 3
  // gives about 38.6, below the 40 dB asked for.
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

TEST(VideoFiles, MediaFilesCountAndLoadFrames) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"media.mpg", "-c:v mpeg1video -q:v 2"},
      {"media.wmv", "-c:v wmv2 -q:v 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        kqtest::MakeMediaClip(c.name, "testsrc2=size=160x120:rate=25:duration=1", c.args);
    ASSERT_FALSE(path.empty());
    TKQBitmap bitmap;
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    const int32_t n = io->OpenMediaFile(path);
    EXPECT_EQ(n, kqtest::FfprobeFrameCount(path));
    EXPECT_TRUE(io->IsOpenMediaFile());
    // Starts in the middle, goes back to the start, then jumps to the end, so seeking is tested in
    // both directions.
    for (int32_t k : {n / 2, 0, n - 1}) {
      io->LoadFromMediaFile(k);
      EXPECT_EQ(io->Params().ImageIndex(), k);
      EXPECT_GE(Psnr(kqtest::BitmapRowsBGR(bitmap), kqtest::FfmpegFrameBGR(path, k)), 40.0)
          << "frame " << k;
    }
    EXPECT_NEAR(io->Params().MEDIAFILE_FrameDelayTime(), 40.0, 0.5);
    io->CloseMediaFile();
    EXPECT_FALSE(io->IsOpenMediaFile());
  }
  TKQBitmap bitmap;
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  EXPECT_EQ(io->OpenMediaFile("/nonexistent/clip.mpg"), 0);
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->IsOpenMediaFile());
}

}  // namespace

namespace {

// LoadFromFile with format -1 finds the type itself and takes the frame number from ImageIndex,
// which therefore has to be set before the call.
TEST(VideoFiles, LoadFromFileReadsTheIndexedFrameOfVideoFiles) {
  KQ_REQUIRE_PEERS("ffmpeg");
  struct Case {
    const char* name;
    const char* args;
    int32_t type;
  };
  const Case cases[] = {
      {"io_bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", 15},
      {"media.mpg", "-c:v mpeg1video -q:v 2", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // media.mpg has the same source and arguments as in MediaFilesCountAndLoadFrames, so the name
    // means one clip in both tests.
    const std::string src =
        std::string(c.name) == "media.mpg" ? "testsrc2=size=160x120:rate=25:duration=1" : kSource;
    const std::string path = kqtest::MakeMediaClip(c.name, src, c.args);
    ASSERT_FALSE(path.empty());
    TKQBitmap bitmap;
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    io->Params().SetImageIndex(7);
    ASSERT_TRUE(io->LoadFromFile(path, -1));
    EXPECT_EQ(io->Params().FileType(), c.type);
    EXPECT_EQ(io->Params().FileName(), path);
    // The load leaves neither kind of video open, so no close call is needed here.
    EXPECT_FALSE(io->IsOpenAVI());
    EXPECT_FALSE(io->IsOpenMediaFile());
    const std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, 7);
    EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(bitmap), want), c.type == 15 ? 0 : 40);
  }
  // Video files count their frames; a file that does not play counts none.
  EXPECT_EQ(FileFramesCount(
                kqtest::MakeMediaClip("io_bgr24.avi", kSource, "-c:v rawvideo -pix_fmt bgr24")),
            25);
  EXPECT_EQ(FileFramesCount("/nonexistent/clip.mpg"), 0);
  // The test creates no such file: the count of 1 does not depend on the picture being there.
  if (FileFormatByExtension("bmp")) EXPECT_EQ(FileFramesCount("/any/picture.bmp"), 1);
  TKQBitmap bitmap;
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  EXPECT_FALSE(io->LoadFromFile("/nonexistent/clip.avi", -1));
  EXPECT_TRUE(io->Aborting());
}

}  // namespace
