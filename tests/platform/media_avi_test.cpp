// AVI files frame by frame against ffmpeg and ffprobe.

#include "platform/media/avi_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/files.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

// Checks the AVI reader and writer by decoding the same frames two ways and comparing pixels.
// Frames pass through DibRowsBGR, which turns a stored bitmap into plain top-down bgr bytes, so
// that both sides of a comparison have one layout. Reading is measured against ffmpeg's decoding
// of generated clips; writing is measured against the rows handed to the writer, after ffprobe has
// confirmed the rate and frame count. The largest difference of a single byte is held to a
// tolerance per codec, zero for lossless ones.
constexpr int32_t kW = 64, kH = 48;

// Top-down bgr rows of a 24-bit or 8-bit packed bitmap (8-bit through its colour table).
std::vector<uint8_t> DibRowsBGR(const std::vector<uint8_t>& dib) {
  // Only the low 16 bits of width and height and the low byte of the bit depth are read, enough
  // for these small clips.
  const int32_t w = static_cast<int32_t>(dib[4] | dib[5] << 8),
                h = static_cast<int32_t>(dib[8] | dib[9] << 8);
  const int bits = dib[14];
  const size_t header = 40 + (bits == 8 ? 1024 : 0);
  // Stored rows are padded to four bytes: 64 pixels take 192 bytes at 24 bits and 64 at 8 bits.
  const size_t row = (size_t(w) * bits + 31) / 32 * 4;
  std::vector<uint8_t> out;
  // The last stored row is the top of the picture, so walking backwards yields top-down order.
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* p = dib.data() + header + row * y;
    for (int32_t x = 0; x < w; ++x) {
      // Colour table entries are four bytes with b, g, r first; copying three drops the fourth.
      const uint8_t* c = bits == 8 ? dib.data() + 40 + 4 * p[x] : p + 3 * x;
      out.insert(out.end(), c, c + 3);
    }
  }
  return out;
}

TEST(AviReader, FramesLengthAndRateFollowFfmpeg) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  const std::string src = "testsrc=size=64x48:rate=25:duration=1";
  struct Case {
    const char* name;
    const char* args;
    int bits;
    int tolerance;
  };
  const Case cases[] = {
      {"avi_bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", 24, 0},
      {"avi_pal8.avi", "-c:v rawvideo -pix_fmt pal8", 8, 0},
      {"avi_mjpeg.avi", "-c:v mjpeg -q:v 3", 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kqtest::MakeMediaClip(c.name, src, c.args);
    ASSERT_FALSE(path.empty());
    media::TAviReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_EQ(std::to_string(r.Info().Length), kqtest::FfprobeStreamField(path, "nb_frames"));
    EXPECT_EQ(r.Info().Rate / r.Info().Scale, 25u);
    EXPECT_EQ(r.Info().BitCount, c.bits);
    EXPECT_EQ(r.Info().Width, kW);
    // One second at 25 frames gives indices 0 to 24: the first, one inside and the last are
    // compared, and the neighbours -1 and 25 must be refused below.
    for (int64_t k : {int64_t(0), int64_t(13), int64_t(24)}) {
      std::vector<uint8_t> dib;
      ASSERT_TRUE(r.GetFrame(k, dib)) << k;
      EXPECT_LE(kqtest::MaxByteDiff(DibRowsBGR(dib), kqtest::FfmpegFrameBGR(path, k)), c.tolerance)
          << "frame " << k;
    }
    std::vector<uint8_t> dib;
    EXPECT_FALSE(r.GetFrame(25, dib));
    EXPECT_FALSE(r.GetFrame(-1, dib));
  }
}

TEST(AviWriter, KeyFramesReadBackThroughFfprobeAndOurReader) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  kqtest::TScratchDir dir("kq_avi");
  struct Case {
    const char* codec;
    int bits;
    uint32_t num, den;
    const char* rate;
    int tolerance;
  };
  // Rates are num/den, so 25 over 2 means 12.5 frames a second and ffprobe must report it
  // unrounded.
  const Case cases[] = {
      {"DIB ", 24, 25, 1, "25/1", 0},  {"DIB ", 8, 25, 2, "25/2", 0},
      {"DIB ", 32, 25, 1, "25/1", 0},  {"FFV1", 24, 25, 1, "25/1", 0},
      {"MJPG", 24, 25, 1, "25/1", 12}, {"XVID", 24, 25, 1, "25/1", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec << " " << c.bits << " bits");
    const std::string path = dir / "out.avi";
    // The first character lands in the lowest byte, so "DIB " becomes 0x20424944. The uint8_t
    // casts stop a negative char from spreading its sign into the higher bytes.
    const uint32_t code = uint32_t(uint8_t(c.codec[0])) | uint32_t(uint8_t(c.codec[1])) << 8 |
                          uint32_t(uint8_t(c.codec[2])) << 16 | uint32_t(uint8_t(c.codec[3])) << 24;
    media::TAviWriter w;
    ASSERT_EQ(w.Create(path, c.num, c.den, code, kW, kH, c.bits), media::TAviCreateResult::OK);
    const int64_t row = (int64_t(kW) * c.bits + 31) / 32 * 4;
    std::vector<uint8_t> palette(1024);
    for (int i = 0; i < 256; ++i)
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = uint8_t(i);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 3; ++f) {
      std::vector<uint8_t> rows(size_t(row * kH));
      // Smooth ramps that lossy coders keep close (stored rows are bottom-up).
      const int bytes = c.bits / 8;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          uint8_t* p = rows.data() + y * row + x * bytes;
          // The largest value is 126 + 47 + 20 = 193, so the ramp never wraps. The f terms make
          // frames differ, so a lossless codec returning the wrong frame fails. At 8 bits this
          // byte is the grey table's index.
          p[0] = static_cast<uint8_t>(x * 2 + y + f * 10);
          if (bytes >= 3)
            p[1] = static_cast<uint8_t>(y * 4), p[2] = static_cast<uint8_t>(100 + f * 30);
          if (bytes == 4) p[3] = static_cast<uint8_t>(x * 4);
        }
      ASSERT_TRUE(w.WriteFrame(rows.data(), int64_t(rows.size()), palette.data()));
      frames.push_back(rows);
    }
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(kqtest::FfprobeStreamField(path, "r_frame_rate"), c.rate);
    EXPECT_EQ(kqtest::FfprobeFrameCount(path), 3);
    media::TAviReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_EQ(r.Info().Length, 3);
    for (int f = 0; f < 3; ++f) {
      std::vector<uint8_t> dib;
      ASSERT_TRUE(r.GetFrame(f, dib));
      // What was written, as bgr rows: 8-bit through the grey table, 32-bit without alpha.
      std::vector<uint8_t> want;
      // Rows are taken from the last to the first to match the top-down order of DibRowsBGR.
      for (int32_t y = kH - 1; y >= 0; --y)
        for (int32_t x = 0; x < kW; ++x) {
          const uint8_t* p = frames[f].data() + y * row;
          if (c.bits == 8)
            want.insert(want.end(), 3, p[x]);
          else
            want.insert(want.end(), p + x * c.bits / 8, p + x * c.bits / 8 + 3);
        }
      EXPECT_LE(kqtest::MaxByteDiff(DibRowsBGR(dib), want), c.tolerance) << "frame " << f;
    }
  }
  // An unknown codec code must be refused by Create, and the writer must then accept no frame.
  media::TAviWriter w;
  EXPECT_EQ(w.Create(dir / "x.avi", 25, 1, 0x31323334, kW, kH, 24),
            media::TAviCreateResult::NoCompressor);
  EXPECT_FALSE(w.WriteFrame(nullptr, 0, nullptr));
}

// Opening a truncated file may fail or succeed; either is accepted. If it opens, every index up to
// one past the reported length is requested and the results are ignored, so the test passes as
// long as nothing crashes.
TEST(AviReader, CutAndMutatedFilesFailQuietly) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = kqtest::MakeMediaClip(
      "avi_mjpeg.avi", "testsrc=size=64x48:rate=25:duration=1", "-c:v mjpeg -q:v 3");
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(path);
  for (size_t cut : {size_t(0), size_t(60), bytes.size() / 3}) {
    media::TAviReader r;
    if (!r.OpenMemory(bytes.data(), cut)) continue;
    std::vector<uint8_t> dib;
    for (int64_t k = 0; k <= r.Info().Length; ++k) r.GetFrame(k, dib);
  }
}

}  // namespace
