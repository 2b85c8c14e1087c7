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
