// Compressed DICOM frames as GDCM and dcmtk write them: signed and unsigned
// 16-bit and 12-bit grey, 8-bit grey and RGB sources (made by dump2dcm),
// compressed by gdcmconv (JPEG 2000 lossless and lossy, JPEG lossless and
// lossy) and dcmcjpeg (baseline, extended, lossless), decode to what
// gdcmconv --raw makes of the same file, brought through the range step
// (both kinds) computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom_test_support.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

using namespace kqtest;

namespace kqdicompeers {

constexpr int kW = 64, kH = 48;

enum TSource : int { kSigned16, kSigned12, kUnsigned16, kUnsigned12, kGrey8, kRGB };

struct TSourceShape {
  int Samples, Allocated, Stored, Signed;
  double Slope, Intercept;
};

TSourceShape ShapeOf(TSource s) {
  switch (s) {
    case kSigned16:
      return {1, 16, 16, 1, 1, -1024};
    case kSigned12:
      return {1, 16, 12, 1, 2, -1024};
    case kUnsigned16:
      return {1, 16, 16, 0, 1, 0};
    case kUnsigned12:
      return {1, 16, 12, 0, 1, -1024};
    case kGrey8:
      return {1, 8, 8, 0, 1, 0};
    default:
      return {3, 8, 8, 0, 1, 0};
  }
}

// Smooth waves with some texture: the stored samples of the source, RGB
// interleaved.
std::vector<int32_t> SourceSamples(TSource s) {
  std::vector<int32_t> v;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double wave = std::sin(x / 9.0) * std::cos(y / 7.0);
      const int texture = (x * y) % 37;
      switch (s) {
        case kSigned16:
          v.push_back(int32_t(20000 * wave) + 300 * texture - 4000);
          break;
        case kSigned12:
          v.push_back(int32_t(1500 * wave) + texture - 400);
          break;
        case kUnsigned16:
          v.push_back(int32_t(30000 + 25000 * wave) + 50 * texture);
          break;
        case kUnsigned12:
          v.push_back(int32_t(2000 + 1800 * wave) + texture);
          break;
        case kGrey8:
          v.push_back(int32_t(120 + 100 * wave) + texture / 4);
          break;
        case kRGB:
          v.push_back((x * 4) & 255);
          v.push_back((y * 5) & 255);
          v.push_back(int32_t(128 + 100 * std::sin((x + y) / 8.0)));
          break;
      }
    }
  return v;
}

// Dir/source.dcm, explicit VR little-endian, by dump2dcm.
bool MakeSource(TSource s, const TScratchDir& dir) {
  const TSourceShape sh = ShapeOf(s);
  std::vector<uint8_t> raw;
  for (int32_t v : SourceSamples(s)) {
    raw.push_back(static_cast<uint8_t>(v & 0xFF));
    if (sh.Allocated == 16) raw.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  WriteFileBytes(dir / "pixels.raw", raw);
  std::string dump = "(0008,0016) UI =SecondaryCaptureImageStorage\n";
  dump += "(0008,0018) UI [1.2.826.0.1.3680043.9.7777." + std::to_string(int(s) + 1) + "]\n";
  dump += "(0028,0002) US " + std::to_string(sh.Samples) + "\n";
  dump += sh.Samples == 3 ? "(0028,0004) CS [RGB]\n(0028,0006) US 0\n"
                          : "(0028,0004) CS [MONOCHROME2]\n";
  dump += "(0028,0010) US " + std::to_string(kH) + "\n(0028,0011) US " + std::to_string(kW) + "\n";
  dump += "(0028,0100) US " + std::to_string(sh.Allocated) + "\n";
  dump += "(0028,0101) US " + std::to_string(sh.Stored) + "\n";
  dump += "(0028,0102) US " + std::to_string(sh.Stored - 1) + "\n";
  dump += "(0028,0103) US " + std::to_string(sh.Signed) + "\n";
  if (sh.Samples == 1 && sh.Allocated == 16) {
    char rescale[96];
    std::snprintf(rescale, sizeof rescale, "(0028,1052) DS [%g]\n(0028,1053) DS [%g]\n",
                  sh.Intercept, sh.Slope);
    dump += rescale;
  }
  dump += std::string("(7fe0,0010) ") + (sh.Allocated == 16 ? "OW" : "OB") + " =" +
          (dir / "pixels.raw") + "\n";
  WriteFileBytes(dir / "source.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  return RunTool("dump2dcm -q " + (dir / "source.dump") + " " + (dir / "source.dcm"));
}

struct TPeerCase {
  const char* Name;
  TSource Source;
  const char* Compress;  // the command, followed by input and output
  // Largest difference from the reference, in the output's units (8 or 16
  // bits): decoders of lossy codings may round differently.
  int Tolerance;
};

const TPeerCase kPeerCases[] = {
    {"gdcm_j2k_lossless_s16", kSigned16, "gdcmconv --quiet --j2k", 0},
    {"gdcm_j2k_lossless_s12", kSigned12, "gdcmconv --quiet --j2k", 0},
    {"gdcm_j2k_lossless_u16", kUnsigned16, "gdcmconv --quiet --j2k", 0},
    {"gdcm_j2k_lossless_u12", kUnsigned12, "gdcmconv --quiet --j2k", 0},
    {"gdcm_j2k_lossless_rgb", kRGB, "gdcmconv --quiet --j2k", 0},
    {"gdcm_j2k_lossy_s16", kSigned16, "gdcmconv --quiet --j2k --lossy --irreversible", 0},
    {"gdcm_j2k_lossy_s12", kSigned12, "gdcmconv --quiet --j2k --lossy --irreversible", 0},
    {"gdcm_j2k_lossy_u16", kUnsigned16, "gdcmconv --quiet --j2k --lossy --irreversible", 0},
    {"gdcm_j2k_lossy_u12", kUnsigned12, "gdcmconv --quiet --j2k --lossy --irreversible", 0},
    {"gdcm_j2k_lossy_rgb", kRGB, "gdcmconv --quiet --j2k --lossy --irreversible", 0},
    {"gdcm_jpeg_lossless_s16", kSigned16, "gdcmconv --quiet --jpeg", 0},
    {"gdcm_jpeg_lossless_s12", kSigned12, "gdcmconv --quiet --jpeg", 0},
    {"gdcm_jpeg_lossless_rgb", kRGB, "gdcmconv --quiet --jpeg", 0},
    {"gdcm_jpeg_lossy_grey8", kGrey8, "gdcmconv --quiet --jpeg --lossy", 2},
    {"gdcm_jpeg_lossy_rgb", kRGB, "gdcmconv --quiet --jpeg --lossy", 2},
    {"dcmtk_baseline_grey8", kGrey8, "dcmcjpeg +eb", 2},
    {"dcmtk_baseline_rgb", kRGB, "dcmcjpeg +eb", 2},
    {"dcmtk_baseline_rgb_unconverted", kRGB, "dcmcjpeg +eb +cr", 2},
    {"dcmtk_extended_u12", kUnsigned12, "dcmcjpeg +ee", 2},
    {"dcmtk_lossless_s16", kSigned16, "dcmcjpeg +el", 0},
    {"dcmtk_lossless_s12", kSigned12, "dcmcjpeg +el", 0},
    {"dcmtk_lossless_u16", kUnsigned16, "dcmcjpeg +el", 0},
    {"dcmtk_lossless_rgb", kRGB, "dcmcjpeg +el", 0},
};

// What gdcmconv --raw makes of the file: the samples at their value (sign
// extended from the source's high bit), RGB interleaved; YBR_FULL brought to
// RGB as JPEG defines it.
bool Reference(const std::string& Compressed, const TScratchDir& dir, const TSourceShape& sh,
               std::vector<int32_t>& Out) {
  const std::string raw = dir / "raw.dcm", bytes = dir / "raw.bin";
  if (!RunTool("gdcmconv --quiet --raw " + Compressed + " " + raw) ||
      !RunTool("gdcmraw -i " + raw + " -t 7fe0,0010 -o " + bytes))
    return false;
  const std::vector<uint8_t> d = ReadFileBytes(bytes);
  const size_t count = size_t(kW) * kH * sh.Samples;
  const size_t unit = sh.Allocated == 16 ? 2 : 1;
  if (d.size() < count * unit) return false;
  const TDicomDescription desc = DescribeDicom(ReadFileBytes(raw));
  Out.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    size_t at = i;
    if (desc.Planar == 1) at = (i % 3) * (count / 3) + i / 3;
    int32_t v = unit == 2 ? KQGetLE16(&d[2 * at]) : d[at];
    if (sh.Signed) {
      const int sh32 = 32 - sh.Stored;
      v = static_cast<int32_t>(static_cast<uint32_t>(v) << sh32) >> sh32;
    }
    Out[i] = v;
  }
  if (desc.Photometric == "YBR_FULL") {
    for (size_t i = 0; i + 2 < count; i += 3) {
      const double y = Out[i], cb = Out[i + 1] - 128.0, cr = Out[i + 2] - 128.0;
      const auto c8 = [](double v) { return int32_t(std::clamp(std::lround(v), 0L, 255L)); };
      Out[i] = c8(y + 1.402 * cr);
      Out[i + 1] = c8(y - 0.344136 * cb - 0.714136 * cr);
      Out[i + 2] = c8(y + 1.772 * cb);
    }
  } else if (desc.Photometric != "RGB" && desc.Photometric != "MONOCHROME2") {
    ADD_FAILURE() << "gdcmconv --raw gave " << desc.Photometric;
    return false;
  }
  return true;
}

// The range step of the frame: min-max stretch of the rescaled samples
// (kqdrAdjust), or half the range added to signed samples and the slope
// applied (kqdrSetBlackWhite). No window is given.
std::vector<int32_t> RangeStep(const std::vector<int32_t>& s, const TSourceShape& sh,
                               TKQDicomRange Range) {
  const double max = sh.Stored > 8 ? 65535 : 255;
  std::vector<int32_t> out;
  if (Range == kqdrSetBlackWhite) {
    const double a = std::ldexp(1.0, sh.Stored - 1);
    for (int32_t v : s) {
      double u = v;
      if (sh.Signed) u = u < a ? a + u : u - a;
      out.push_back(int32_t(std::clamp(std::trunc(u * sh.Slope), 0.0, max)));
    }
    return out;
  }
  std::vector<double> g;
  double f = 0;
  for (int32_t v : s) {
    g.push_back(v * sh.Slope + sh.Intercept);
    f = std::max(f, -g.back());
  }
  double mn = INFINITY, mx = -INFINITY;
  for (double& v : g) {
    v = std::trunc(v + f);
    mn = std::min(mn, v), mx = std::max(mx, v);
  }
  for (double v : g) out.push_back(int32_t(std::trunc((v - mn) / (mx - mn) * max)));
  return out;
}

// Our samples of the frame (grey bytes or words, RGB interleaved).
std::vector<int32_t> Decoded(const std::vector<uint8_t>& Bytes, TKQDicomRange Range,
                             bool& Aborting) {
  TMemoryStream s;
  s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(0, soBeginning);
  TIOParamsVals params(nullptr);
  params.SetDICOM_Range(Range);
  TKQBitmap b;
  TProgressRec progress;
  Aborting = false;
  progress.Aborting = &Aborting;
  KQDecodeDICOM(s, params, &b, progress, false);
  const std::vector<uint16_t> samples = DicomSamples(b);
  return std::vector<int32_t>(samples.begin(), samples.end());
}

class DicomPeerFrames : public testing::TestWithParam<TPeerCase> {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

TEST_P(DicomPeerFrames, DecodeAsGdcmThroughTheRangeStep) {
  KQ_REQUIRE_PEERS("dump2dcm", "gdcmconv", "gdcmraw", "dcmcjpeg");
  const TPeerCase& c = GetParam();
  const TSourceShape sh = ShapeOf(c.Source);
  TScratchDir dir("kqdicompeer");
  ASSERT_TRUE(MakeSource(c.Source, dir));
  const std::string compressed = dir / "compressed.dcm";
  ASSERT_TRUE(RunTool(std::string(c.Compress) + " " + (dir / "source.dcm") + " " + compressed));
  std::vector<int32_t> stored;
  ASSERT_TRUE(Reference(compressed, dir, sh, stored));
  const std::vector<uint8_t> file = ReadFileBytes(compressed);
  for (const TKQDicomRange range : {kqdrAdjust, kqdrSetBlackWhite}) {
    SCOPED_TRACE(range == kqdrAdjust ? "kqdrAdjust" : "kqdrSetBlackWhite");
    bool aborting = false;
    const std::vector<int32_t> ours = Decoded(file, range, aborting);
    ASSERT_FALSE(aborting);
    const std::vector<int32_t> want = RangeStep(stored, sh, range);
    ASSERT_EQ(ours.size(), want.size());
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      if (std::abs(ours[i] - want[i]) > worst) worst = std::abs(ours[i] - want[i]), at = i;
    // The tolerance is given on an 8-bit scale.
    const int allowed = sh.Stored > 8 ? c.Tolerance * 257 : c.Tolerance;
    EXPECT_LE(worst, allowed) << "sample " << at << ": ours " << ours[at] << ", theirs "
                              << want[at];
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, DicomPeerFrames, testing::ValuesIn(kPeerCases),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace kqdicompeers
