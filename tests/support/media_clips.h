#pragma once

// Media clips made by ffmpeg at test time and ffmpeg's and ffprobe's view of
// them. Clips are made once per test program into one scratch folder.

#include <cstdint>
#include <string>
#include <vector>

class TKQBitmap;

namespace kqtest {

// A clip made by `ffmpeg -f lavfi -i <Source> <EncodeArgs> <folder>/<Name>`;
// empty when ffmpeg is missing or fails. Made on first call, then reused.
std::string MakeMediaClip(const std::string& Name, const std::string& Source,
                          const std::string& EncodeArgs);
// testsrc2 at 320 x 240, 25 fps, 2 s, encoded as the name says: "mpeg2.mpg",
// "mjpeg.avi", "h264.mp4", "bgr24.avi" (lossless rawvideo), "yuyv422.avi".
std::string TestClip(const std::string& Name);

// Frame Index of a clip as ffmpeg decodes it, converted to top-down bgr24
// rows (width x 3 bytes each); empty on failure.
std::vector<uint8_t> FfmpegFrameBGR(const std::string& Path, int64_t Index);
// Every frame of a clip as ffmpeg decodes it and converts it with `-pix_fmt
// PixFmt -f rawvideo` (planes back to back, rows without padding), FrameBytes
// each, for each format in one run of ffmpeg; a format's frames are empty on
// failure.
struct TRawFormat {
  std::string PixFmt;
  size_t FrameBytes = 0;
};
std::vector<std::vector<std::vector<uint8_t>>> FfmpegFrames(const std::string& Path,
                                                            const std::vector<TRawFormat>& Formats);
// ffmpeg's conversion of one W x H yuv444p frame (Y, U, V planes back to
// back) to top-down bgr24 rows, read as BT.601 studio range
// (scale=in_range=tv:in_color_matrix=bt601, accurate rounding); empty on
// failure.
std::vector<uint8_t> FfmpegYUV444ToBGR(const std::vector<uint8_t>& Planes, int W, int H);
// ffprobe's container duration in seconds; -1 on failure.
double FfprobeDuration(const std::string& Path);
// ffprobe -count_frames of the first video stream; -1 on failure.
int64_t FfprobeFrameCount(const std::string& Path);
// A field of the first video stream (ffprobe -show_entries stream=Field); empty on failure.
std::string FfprobeStreamField(const std::string& Path, const std::string& Field);

// The top-down blue, green, red rows of a kq24RGB bitmap, as FfmpegFrameBGR gives them.
std::vector<uint8_t> BitmapRowsBGR(TKQBitmap& Bitmap);
// The largest difference of two byte runs; 1000 when their sizes differ.
int MaxByteDiff(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B);

}  // namespace kqtest
