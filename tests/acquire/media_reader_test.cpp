// The media reader: media-type dictionaries, the sample decoders, reading
// ffmpeg-made clips in each subtype, and the paths of a system without the
// media libraries.

#include "acquire/media_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acquire/media_decoders.h"
#include "acquire/media_types.h"
#include "core/bitmap.h"
#include "core/dictionary.h"
#include "platform/media/media_source.h"
#include "platform/media/source_reader.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

using media::FourCC;
using media::TAttr;
using media::TMediaType;

TMediaType VideoType(uint32_t code, uint32_t w, uint32_t h) {
  TMediaType t;
  t.SetGUID(TAttr::MajorType, media::MajorGuid(media::TMajor::Video));
  t.SetGUID(TAttr::SubType, media::FourCCSubtype(code));
  t.SetUINT64(TAttr::FrameSize, uint64_t(w) << 32 | h);
  return t;
}

TEST(MediaTypeDictionary, TypesBecomeDictionariesAndBack) {
  TMediaType nv12 = VideoType(FourCC('N', 'V', '1', '2'), 640, 480);
  nv12.SetUINT64(TAttr::FrameRate, uint64_t(30000) << 32 | 1001);
  nv12.SetUINT32(TAttr::VideoLighting, 3);
  auto d = KQMFMediaTypeToDictionary(nv12);
  EXPECT_EQ(d->GetString("MajorType"), "Video");
  EXPECT_EQ(d->GetString("SubType"), "NV12");
  EXPECT_EQ(d->GetDouble("FrameWidth"), 640);
  EXPECT_EQ(d->GetDouble("FrameHeight"), 480);
  EXPECT_DOUBLE_EQ(d->GetDouble("FrameRate"), 30000.0 / 1001.0);
  EXPECT_EQ(d->GetInteger("DefaultStride"), 640);
  EXPECT_EQ(d->GetString("VideoLighting"), "Dim");
  EXPECT_FALSE(d->HasKey("Compressed"));

  // Back: the rate as the nearest fraction, the size from both sides.
  TMediaType back = KQMFDictionaryToMediaType(*d);
  uint64_t rate = 0, size = 0;
  ASSERT_TRUE(back.GetUINT64(TAttr::FrameRate, rate));
  EXPECT_EQ(rate, uint64_t(30000) << 32 | 1001);
  ASSERT_TRUE(back.GetUINT64(TAttr::FrameSize, size));
  EXPECT_EQ(size, uint64_t(640) << 32 | 480);
  EXPECT_FALSE(back.Has(TAttr::DefaultStride));  // not carried back

  // A dump parses back into the same dictionary.
  const std::string json = d->Dump();
  TKQDictionary parsed(103);
  ASSERT_TRUE(parsed.Parse(json));
  EXPECT_EQ(parsed.Dump(), json);

  // A subtype with an identifier of its own has no name.
  TMediaType own = nv12;
  media::TGuid g{};
  g.fill(0x5A);
  own.SetGUID(TAttr::SubType, g);
  EXPECT_EQ(KQMFMediaTypeToDictionary(own)->GetString("SubType"), "");
  // Without major type the dictionary is empty.
  EXPECT_FALSE(KQMFMediaTypeToDictionary(TMediaType())->HasKey("DefaultStride"));
}

TEST(MediaTypeDictionary, NamesAndDictionaryFields) {
  uint32_t code = 0;
  ASSERT_TRUE(media::SubtypeCode(KQMFNameToSubType("YUY2"), code));
  EXPECT_EQ(code, FourCC('Y', 'U', 'Y', '2'));
  ASSERT_TRUE(media::SubtypeCode(KQMFNameToSubType("RGB32"), code));
  EXPECT_EQ(code, 22u);
  EXPECT_EQ(KQMFSubTypeToName(media::FourCCSubtype(5648)), "AAC");
  // A short name is padded with zero bytes.
  ASSERT_TRUE(media::SubtypeCode(KQMFNameToSubType("AB"), code));
  EXPECT_EQ(code, uint32_t('A') | uint32_t('B') << 8);
  EXPECT_EQ(KQMFMajorTypeToName(media::TGuid{}), "Unknown");
  EXPECT_EQ(KQMFInterlaceToName(9), "Unknown");

  struct Case {
    const char* json;
    TAttr attr;
    bool present;
    uint64_t value;
  };
  const Case cases[] = {
      {R"({"FrameWidth": 320})", TAttr::FrameSize, false, 0},
      {R"({"FrameWidth": 320, "FrameHeight": 200})", TAttr::FrameSize, true,
       uint64_t(320) << 32 | 200},
      {R"({"FrameRate": 25})", TAttr::FrameRate, true, uint64_t(25) << 32 | 1},
      {R"({"FrameRate": 12.5})", TAttr::FrameRate, true, uint64_t(25) << 32 | 2},
      {R"({"VideoLighting": "Candle"})", TAttr::VideoLighting, true, 0},
      {R"({"VideoLighting": "Office"})", TAttr::VideoLighting, true, 2},
      {R"({"InterlaceMode": "Progressive"})", TAttr::InterlaceMode, true, 2},
      {R"({"Compressed": true})", TAttr::Compressed, true, 1},
      {R"({"AudioNumChannels": 2})", TAttr::AudioNumChannels, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TKQDictionary d(103);
    ASSERT_TRUE(d.Parse(c.json));
    const TMediaType t = KQMFDictionaryToMediaType(d);
    uint32_t u = 0;
    uint64_t q = 0;
    const bool has = t.GetUINT32(c.attr, u) || t.GetUINT64(c.attr, q);
    EXPECT_EQ(has, c.present);
    if (has) EXPECT_EQ(t.GetUINT32(c.attr, u) ? uint64_t(u) : q, c.value);
  }
}

TEST(MediaTypeDictionary, DefaultStrideRule) {
  struct Case {
    uint32_t code;
    uint32_t width;
    int32_t stride;
  };
  const Case cases[] = {
      {FourCC('N', 'V', '1', '2'), 640, 640},
      {FourCC('I', '4', '2', '0'), 640, 640},
      {FourCC('Y', 'U', 'Y', '2'), 640, 1280},
      {20, 641, 1924},
      {22, 640, 2560},
      {FourCC('M', 'J', 'P', 'G'), 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const TMediaType t = VideoType(c.code, c.width, 1);
    EXPECT_EQ(KQMFGetDefaultStride(t, media::FourCCSubtype(c.code), c.width), c.stride);
  }
  // The type's own stride wins, negative ones included.
  TMediaType t = VideoType(20, 640, 1);
  t.SetUINT32(TAttr::DefaultStride, static_cast<uint32_t>(-1920));
  EXPECT_EQ(KQMFGetDefaultStride(t, media::FourCCSubtype(20), 640), -1920);
}

TEST(MediaSampleDecoders, RowOrderFollowsTheStride) {
  // RGB32 4 x 2, stride -16: the first 16 bytes are the bottom row.
  std::vector<uint8_t> rgb32(32);
  for (int i = 0; i < 32; ++i) rgb32[i] = static_cast<uint8_t>(i);
  TKQBitmap b;
  ASSERT_TRUE(KQMFFindDecoder("RGB32")->Decode(4, 2, -16, rgb32.data(), 32, &b));
  const std::vector<uint8_t> want32 = {16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30,
                                       0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14};
  EXPECT_EQ(kqtest::BitmapRowsBGR(b), want32);

  // RGB24 640 wide with stride 1,920: rows back to back, top first.
  std::vector<uint8_t> rgb24(1920 * 2);
  for (size_t i = 0; i < rgb24.size(); ++i) rgb24[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(KQMFFindDecoder("RGB24")->Decode(640, 2, 1920, rgb24.data(), 3840, &b));
  EXPECT_EQ(kqtest::BitmapRowsBGR(b), rgb24);

  // YUY2 2 x 2: a white row over a black one, or under it for a negative stride.
  const std::vector<uint8_t> yuy2 = {235, 128, 235, 128, 16, 128, 16, 128};
  for (int32_t stride : {4, -4}) {
    SCOPED_TRACE(stride);
    ASSERT_TRUE(KQMFFindDecoder("YUY2")->Decode(2, 2, stride, yuy2.data(), 8, &b));
    const int top = static_cast<const uint8_t*>(b.Scanline(0))[0];
    const int bottom = static_cast<const uint8_t*>(b.Scanline(1))[0];
    EXPECT_EQ(top, stride > 0 ? 255 : 0);
    EXPECT_EQ(bottom, stride > 0 ? 0 : 255);
  }
  EXPECT_EQ(KQMFFindDecoder("MJPG"), nullptr);
  ASSERT_EQ(KQMFDecoders().size(), 5u);
  EXPECT_EQ(KQMFDecoders()[0]->GetSubType(), "RGB24");
}

TEST(MediaSampleDecoders, NV12PairsConvertAsFfmpegDoes) {
  KQ_REQUIRE_PEERS("ffmpeg");
  // One 4 x 2 block per chroma pair over the studio range's ends and middle,
  // side by side (the second pixel pair of a block takes the pair swapped);
  // the reference is ffmpeg's BT.601 conversion of the same samples as 4:4:4.
  const uint8_t values[] = {16, 100, 128, 200, 240};
  const uint8_t luma[2][4] = {{16, 128, 235, 100}, {200, 50, 180, 16}};
  const int blocks = int(std::size(values) * std::size(values)), w = 4 * blocks;
  std::vector<uint8_t> frame(size_t(w) * 3), yuv444(size_t(w) * 6);
  for (int k = 0; k < blocks; ++k) {
    const uint8_t u = values[k / std::size(values)], v = values[k % std::size(values)];
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 4; ++x) {
        const size_t at = size_t(r) * w + 4 * k + x;
        frame[at] = yuv444[at] = luma[r][x];
        yuv444[2 * w + at] = x < 2 ? u : v;
        yuv444[4 * w + at] = x < 2 ? v : u;
      }
    const uint8_t pairs[4] = {u, v, v, u};
    std::copy(pairs, pairs + 4, &frame[2 * w + 4 * k]);
  }
  TKQBitmap b;
  ASSERT_TRUE(KQMFFindDecoder("NV12")->Decode(w, 2, w, frame.data(), uint32_t(frame.size()), &b));
  EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), kqtest::FfmpegYUV444ToBGR(yuv444, w, 2)),
            1);
}

TEST(MediaSampleDecoders, ShortBuffersAndBadStridesLeaveTheBitmapAlone) {
  struct Case {
    const char* subtype;
    uint32_t w, h;
    int32_t stride;
    uint32_t len;
  };
  const Case cases[] = {
      {"RGB24", 4, 4, 12, 47},   // one byte short of the last row
      {"RGB24", 4, 4, 8, 1000},  // stride shorter than a row
      {"RGB32", 4, 4, -16, 63},
      {"RGB32", 4, 4, 0, 1000},  // zero stride
      {"YUY2", 4, 4, 8, 31},
      {"I420", 4, 4, 4, 23},
      {"NV12", 4, 4, 4, 23},
      {"RGB24", 1u << 20, 1u << 20, 3 << 20, 1000},  // beyond the size limits
  };
  std::vector<uint8_t> bytes(1000, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subtype << " " << c.w << "x" << c.h << " stride "
                                    << c.stride << " len " << c.len);
    TKQBitmap b(3, 3, kq8g);
    EXPECT_FALSE(KQMFFindDecoder(c.subtype)->Decode(c.w, c.h, c.stride, bytes.data(), c.len, &b));
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), kq8g);
  }
  // Exactly enough is enough.
  TKQBitmap b;
  EXPECT_TRUE(KQMFFindDecoder("RGB24")->Decode(4, 4, 12, bytes.data(), 48, &b));
  EXPECT_TRUE(KQMFFindDecoder("NV12")->Decode(4, 4, 4, bytes.data(), 24, &b));
}

// The first video sample of a reader, or null.
std::unique_ptr<TKQMFReceivedSample> FirstVideo(TKQMediaFoundationSourceReader& r) {
  for (int i = 0; i < 200; ++i) {
    auto s = r.GetNextSample();
    if (s->StreamFlags & media::kSampleFlagEndOfStream) return nullptr;
    if (s->Sample && s->StreamType == "Video") return s;
  }
  return nullptr;
}

TEST(MediaReader, FrameInEachSubtypeMatchesFfmpeg) {
  KQ_REQUIRE_PEERS("ffmpeg");
  struct Case {
    const char* clip;
    const char* subtype;
    int tolerance;
  };
  const Case cases[] = {
      {"h264.mp4", "RGB24", 0}, {"h264.mp4", "RGB32", 0},   {"h264.mp4", "NV12", 3},
      {"h264.mp4", "I420", 3},  {"yuyv422.avi", "YUY2", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " as " << c.subtype);
    const std::string path = kqtest::TestClip(c.clip);
    ASSERT_FALSE(path.empty());
    TKQMediaFoundationSourceReader r;
    ASSERT_TRUE(r.SetFileInput(path));
    ASSERT_TRUE(r.SetMediaTypeVideo(c.subtype, 0, 0, 0, ""));
    ASSERT_NE(r.GetCurrentMediaType("Video"), nullptr);
    EXPECT_EQ(r.GetCurrentMediaType("Video")->GetString("SubType"), c.subtype);
    auto s = FirstVideo(r);
    ASSERT_NE(s, nullptr);
    TKQBitmap b;
    ASSERT_TRUE(s->DecodeSample(&b));
    ASSERT_EQ(b.Width(), 320);
    ASSERT_EQ(b.Height(), 240);
    const std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, 0);
    EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), want), c.tolerance);
  }
}

// Frames of odd width and height: 4:2:0 chroma planes cover ceil(w/2) x
// ceil(h/2) samples and packed 4:2:2 rows hold ceil(w/2) pairs, as ffmpeg
// lays them out, so the last column and row decode like the rest. The
// pictures vary in luma over one chroma pair (U 90, V 170) that no chroma
// filter can change, so the decoders' nearest chroma and ffmpeg's
// interpolating scaler agree; a plane read at the wrong place still shows
// (V read from the U plane, a column left out). Subtypes the reader cannot
// deliver are refused when the type is set, and so are packed 4:2:2 frames of
// odd width (ffmpeg's own writers leave their last chroma pair empty).
TEST(MediaReader, OddSizedFramesInEverySubtypeMatchFfmpeg) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  struct Case {
    const char* subtype;
    bool packed;    // the clip is 4:2:2 (rawvideo YUYV) rather than 4:2:0 (FFV1)
    int tolerance;  // -1: refused at the type setting
  };
  const Case cases[] = {
      {"RGB24", false, 0}, {"RGB32", false, 0}, {"I420", false, 3}, {"NV12", false, 3},
      {"YUY2", true, 3},   {"YV12", false, -1}, {"UYVY", true, -1}, {"IYUV", false, -1},
  };
  for (const char* size : {"321x243", "322x242"}) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size, "%dx%d", &w, &h), 2);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << size << (c.packed ? " 4:2:2" : " 4:2:0") << " as "
                                      << c.subtype);
      // testsrc2 alone rounds its size down to even numbers: the RGB step keeps it.
      const std::string path = kqtest::MakeMediaClip(
          std::string("odd_") + size + (c.packed ? "_422.avi" : "_420.mkv"),
          std::string("testsrc2=size=") + size + ":rate=25:duration=0.2,format=rgb24,format=" +
              (c.packed ? "yuv422p" : "yuv420p") + ",lutyuv=u=90:v=170",
          c.packed ? "-c:v rawvideo -pix_fmt yuyv422" : "-c:v ffv1 -pix_fmt yuv420p");
      ASSERT_FALSE(path.empty());
      ASSERT_EQ(kqtest::FfprobeStreamField(path, "width,height"),
                std::to_string(w) + "," + std::to_string(h));
      TKQMediaFoundationSourceReader r;
      ASSERT_TRUE(r.SetFileInput(path));
      if (c.tolerance < 0 || (c.packed && w % 2)) {
        EXPECT_FALSE(r.SetMediaTypeVideo(c.subtype, 0, 0, 0, ""));
        continue;
      }
      ASSERT_TRUE(r.SetMediaTypeVideo(c.subtype, 0, 0, 0, ""));
      auto s = FirstVideo(r);
      ASSERT_NE(s, nullptr);
      TKQBitmap b;
      ASSERT_TRUE(s->DecodeSample(&b));
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.Height(), h);
      EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), kqtest::FfmpegFrameBGR(path, 0)),
                c.tolerance);
    }
  }
}

// The odd-size table over the source layouts decoders hand the reader
// (planar 4:2:0, planar and packed 4:2:2, 4:4:4, RGB) of a moving picture
// with chroma of its own, at odd and even widths and heights: the bytes of
// every subtype the reader offers, in its first and last frame, are within a
// level of ffmpeg's conversion of the same frame to that subtype, the last
// row and column included. ffmpeg's own conversion of packed 4:2:2 to planar
// 4:2:0 of the same size leaves the last chroma row of an odd height
// unwritten: for that row the reference is the row's own chroma, as ffmpeg
// puts it in 4:2:2 planes.
TEST(MediaReader, FramesOfEverySourceLayoutMatchFfmpegInEverySubtype) {
  KQ_REQUIRE_PEERS("ffmpeg");
  using media::TPixelLayout;
  struct Subtype {
    const char* name;
    const char* pixFmt;
    TPixelLayout layout;
  };
  const Subtype subtypes[] = {{"RGB24", "bgr24", TPixelLayout::BGR24},
                              {"RGB32", "bgra", TPixelLayout::BGRA32},
                              {"YUY2", "yuyv422", TPixelLayout::YUY2},
                              {"I420", "yuv420p", TPixelLayout::I420},
                              {"NV12", "nv12", TPixelLayout::NV12}};
  const std::string sources[] = {"yuv420p", "yuv422p", "yuyv422", "uyvy422", "yuv444p", "rgb24"};
  for (const std::string size : {"321x243", "322x243", "321x242", "322x242"}) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &w, &h), 2);
    const size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2, luma = size_t(w) * h;
    // ffmpeg's rows are as long as the picture needs, planes back to back.
    auto rowBytes = [&](TPixelLayout l) -> std::vector<size_t> {
      switch (l) {
        case TPixelLayout::BGR24:
          return {3 * size_t(w)};
        case TPixelLayout::BGRA32:
          return {4 * size_t(w)};
        case TPixelLayout::YUY2:
          return {4 * cw};
        case TPixelLayout::I420:
          return {size_t(w), cw, cw};
        case TPixelLayout::NV12:
          return {size_t(w), 2 * cw};
      }
      return {};
    };
    std::vector<kqtest::TRawFormat> formats;
    for (const Subtype& st : subtypes) {
      const media::TFramePlanes planes = media::FramePlanes(st.layout, w, h, 0);
      size_t bytes = 0;
      for (int p = 0; p < planes.Count; ++p) bytes += rowBytes(st.layout)[p] * planes.Rows[p];
      formats.push_back({st.pixFmt, bytes});
    }
    formats.push_back({"yuv422p", luma + 2 * cw * h});

    for (const std::string& source : sources) {
      // testsrc2 alone rounds its size down to even numbers: the RGB step keeps it.
      const std::string path =
          kqtest::MakeMediaClip("layout_" + source + "_" + size + ".nut",
                                "testsrc2=size=" + size + ":rate=25:duration=0.2,format=rgb24",
                                "-c:v rawvideo -pix_fmt " + source);
      ASSERT_FALSE(path.empty());
      auto want = kqtest::FfmpegFrames(path, formats);
      for (const auto& frames : want) ASSERT_EQ(frames.size(), 5u) << source << " " << size;
      // ffmpeg's I420 of packed 4:2:2 at an odd height: the last chroma rows from its 4:2:2 planes.
      if (h % 2 && (source == "yuyv422" || source == "uyvy422"))
        for (size_t f = 0; f < 5; ++f)
          for (size_t c = 0; c < 2; ++c)
            std::copy_n(&want.back()[f][luma + c * cw * h + cw * (h - 1)], cw,
                        &want[3][f][luma + c * cw * ch + cw * (ch - 1)]);

      for (size_t i = 0; i < std::size(subtypes); ++i) {
        const Subtype& st = subtypes[i];
        SCOPED_TRACE(testing::Message() << size << " " << source << " as " << st.name);
        TKQMediaFoundationSourceReader r;
        ASSERT_TRUE(r.SetFileInput(path));
        ASSERT_EQ(r.GetMediaType("Video", 0)->GetDouble("FrameWidth"), w);
        ASSERT_EQ(r.GetMediaType("Video", 0)->GetDouble("FrameHeight"), h);
        if (st.layout == TPixelLayout::YUY2 && w % 2) {
          EXPECT_FALSE(r.SetMediaTypeVideo(st.name, 0, 0, 0, ""));
          continue;
        }
        ASSERT_TRUE(r.SetMediaTypeVideo(st.name, 0, 0, 0, ""));
        const int64_t stride = r.GetCurrentMediaType("Video")->GetInteger("DefaultStride");
        std::vector<std::vector<uint8_t>> samples;
        for (auto s = FirstVideo(r); s; s = FirstVideo(r)) samples.push_back(*s->Sample);
        ASSERT_EQ(samples.size(), want[i].size());
        const media::TFramePlanes planes = media::FramePlanes(st.layout, w, h, stride);
        const std::vector<size_t> bytes = rowBytes(st.layout);
        for (const size_t f : {size_t(0), samples.size() - 1}) {
          ASSERT_GE(int64_t(samples[f].size()), planes.Bytes);
          const uint8_t* ref = want[i][f].data();
          for (int p = 0; p < planes.Count; ++p) {
            int worst = 0;
            for (int64_t row = 0; row < planes.Rows[p]; ++row, ref += bytes[p]) {
              const uint8_t* got = samples[f].data() + planes.Offset[p] + planes.Stride[p] * row;
              for (size_t k = 0; k < bytes[p]; ++k)
                worst = std::max(worst, std::abs(int(got[k]) - int(ref[k])));
            }
            EXPECT_LE(worst, 1) << "frame " << f << " plane " << p;
          }
        }
      }
    }
  }
}

TEST(MediaReader, NativeTypesNameTheirCodecs) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string src = "testsrc2=size=64x48:rate=25:duration=0.4";
  struct Case {
    const char* name;
    const char* args;
    const char* video;
    const char* audio;  // "" when the clip has none
  };
  const Case cases[] = {
      {"nat_h264_aac.mp4",
       "-f lavfi -i sine=d=0.4 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest", "H264", "AAC"},
      {"nat_mjpg_pcm.avi", "-f lavfi -i sine=d=0.4 -c:v mjpeg -c:a pcm_s16le -shortest", "MJPG",
       "PCM"},
      {"nat_mp4v_mp3.avi", "-f lavfi -i sine=d=0.4 -c:v mpeg4 -c:a libmp3lame -shortest", "MP4V",
       "MP3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kqtest::MakeMediaClip(c.name, src, c.args);
    ASSERT_FALSE(path.empty());
    TKQMediaFoundationSourceReader r;
    ASSERT_TRUE(r.SetFileInput(path));
    ASSERT_EQ(r.StreamCount(), 2);
    const int32_t v = r.IndexOfFirstStream("video");  // the type compares ignoring case
    ASSERT_GE(v, 0);
    EXPECT_EQ(r.GetMediaTypesCount(v), 1);
    TKQDictionary* vt = r.GetMediaType(v, 0);
    EXPECT_EQ(vt->GetString("SubType"), c.video);
    EXPECT_TRUE(vt->GetBoolean("Compressed"));
    EXPECT_EQ(vt->GetDouble("FrameWidth"), 64);
    EXPECT_DOUBLE_EQ(vt->GetDouble("FrameRate"), 25);
    TKQDictionary* at = r.GetMediaType("Audio", 0);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->GetString("SubType"), c.audio);
    EXPECT_GT(at->GetDouble("AudioSamplesPerSecond"), 0);
    EXPECT_NEAR(double(r.Duration()), 4e6, 1e6);
    // Until a type is chosen the current-type list is empty.
    EXPECT_EQ(r.GetCurrentMediaType(v), nullptr);

    // Coded samples do not decode; audio samples neither.
    r.SelectMediaType("Audio", 0);
    int video = 0, audio = 0;
    for (int i = 0; i < 100 && (video == 0 || audio == 0); ++i) {
      auto s = r.GetNextSample();
      if (!s->Sample) break;
      TKQBitmap b;
      EXPECT_FALSE(s->DecodeSample(&b));
      ++(s->StreamType == "Video" ? video : audio);
    }
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
  }
}

TEST(MediaReader, SelectingACodedTypeConvertsToTheFirstDecoder) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = kqtest::TestClip("mjpeg.avi");
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  ASSERT_TRUE(r.SetFileInput(path));
  ASSERT_TRUE(r.SelectMediaType(0, 0));
  EXPECT_EQ(r.GetCurrentMediaType(0)->GetString("SubType"), "RGB24");
  EXPECT_EQ(r.GetCurrentMediaType(0)->GetInteger("DefaultStride"), 960);
  // Seeking back to the start gives frame 0 again; times are 100 ns.
  auto first = FirstVideo(r);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->TimeStamp, 0);
  auto second = FirstVideo(r);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->TimeStamp, 400000);
  r.SetPosition(0);
  auto again = FirstVideo(r);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again->Sample, *first->Sample);
  // A size of its own is converted to.
  ASSERT_TRUE(r.SetMediaTypeVideo("RGB24", 160, 120, 0, ""));
  auto small = FirstVideo(r);
  ASSERT_NE(small, nullptr);
  TKQBitmap b;
  ASSERT_TRUE(small->DecodeSample(&b));
  EXPECT_EQ(b.Width(), 160);
  // A subtype no decoder handles and the reader cannot make is refused.
  EXPECT_FALSE(r.SetMediaTypeVideo("H264", 0, 0, 0, ""));
  // The end comes as a sample-less answer with the end-of-stream flag.
  std::unique_ptr<TKQMFReceivedSample> s;
  for (int i = 0; i < 100; ++i) {
    s = r.GetNextSample();
    if (!s->Sample) break;
  }
  EXPECT_EQ(s->StreamFlags & media::kSampleFlagEndOfStream, media::kSampleFlagEndOfStream);
}

// An MPEG-2 program stream writes a time stamp on only some packets: every
// sample still gets the time it plays at, rising from 0 by one frame each,
// whether the samples are the coded packets or decoded frames.
TEST(MediaReader, ProgramStreamStampsRiseFromZero) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  struct Case {
    const char* clip;
    const char* rate;
    bool decoded;
    int64_t frameTime;  // 100 ns
  };
  const Case cases[] = {
      {"ps25.mpg", "25", false, 400000},
      {"ps25.mpg", "25", true, 400000},
      {"ps2997.mpg", "30000/1001", false, 333667},
      {"ps2997.mpg", "30000/1001", true, 333667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << (c.decoded ? " decoded" : " coded"));
    const std::string path =
        kqtest::MakeMediaClip(c.clip, std::string("testsrc2=size=64x48:duration=1:rate=") + c.rate,
                              "-c:v mpeg2video -f mpeg");
    ASSERT_FALSE(path.empty());
    // The clip is one whose packets lack stamps.
    ASSERT_NE(
        kqtest::CaptureText("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" + path + "'")
            .find("N/A"),
        std::string::npos);
    TKQMediaFoundationSourceReader r;
    ASSERT_TRUE(r.SetFileInput(path));
    if (c.decoded) ASSERT_TRUE(r.SelectMediaType(0, 0));
    std::vector<int64_t> stamps;
    for (auto s = FirstVideo(r); s; s = FirstVideo(r)) stamps.push_back(s->TimeStamp);
    ASSERT_EQ(int64_t(stamps.size()), kqtest::FfprobeFrameCount(path));
    EXPECT_EQ(stamps.front(), 0);
    for (size_t i = 1; i < stamps.size(); ++i)
      EXPECT_NEAR(stamps[i] - stamps[i - 1], c.frameTime, 2) << i;
    EXPECT_NEAR(double(stamps.back() + c.frameTime), 1e7, double(c.frameTime));
  }
}

TEST(MediaReader, WithoutTheMediaLibrariesEverythingAnswersEmpty) {
  media::SetMediaAvailable(false);
  struct Restore {
    ~Restore() { media::SetMediaAvailable(true); }
  } restore;
  TKQMediaFoundationSourceReader r;
  EXPECT_FALSE(r.IsAvailable());
  EXPECT_FALSE(r.SetFileInput(kqtest::TestClip("mjpeg.avi")));
  EXPECT_FALSE(r.SetURLInput("http://localhost/clip.avi"));
  EXPECT_FALSE(r.SetVideoInput(0));
  EXPECT_EQ(r.StreamCount(), 0);
  EXPECT_EQ(r.Duration(), 0);
  EXPECT_EQ(r.IndexOfFirstStream("Video"), -1);
  EXPECT_EQ(r.GetMediaTypesCount("Video"), 0);
  EXPECT_EQ(r.GetMediaType("Video", 0), nullptr);
  EXPECT_EQ(r.GetCurrentMediaType(0), nullptr);
  EXPECT_FALSE(r.SelectMediaType("Video", 0));
  EXPECT_FALSE(r.SetMediaTypeVideo("RGB24", 0, 0, 0, ""));
  EXPECT_FALSE(r.SetMediaTypeAudio("PCM"));
  EXPECT_FALSE(r.SetMediaTypeCustom(0, "{}"));
  r.SetPosition(0);
  auto s = r.GetNextSample();
  EXPECT_EQ(s->Sample, nullptr);
  EXPECT_EQ(s->StreamIndex, KQMF_ANY_STREAM);
  EXPECT_EQ(s->StreamFlags, 0u);
  TKQBitmap b;
  EXPECT_FALSE(s->DecodeSample(&b));
}

TEST(MediaReader, ABadDeviceIndexRaises) {
  TKQMediaFoundationSourceReader r;
  EXPECT_TRUE(r.VideoInputs().empty());
  EXPECT_THROW(r.SetVideoInput(0), EKQException);
  EXPECT_THROW(r.SetVideoInput("Camera"), EKQException);
}

}  // namespace
