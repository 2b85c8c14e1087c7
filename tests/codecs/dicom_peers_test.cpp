// DICOM files as GDCM and dcmtk write them decode to what those toolkits
// make of them. Sources made by dump2dcm (signed and unsigned grey of
// 8 to 16 bits, 13-bit signed words with their high bits clear, stored
// bits under overlay bits, MONOCHROME1, RGB in both planar layouts,
// YBR_FULL and YBR_FULL_422, three frames) and by dcmquant (palette colour
// with 8- and 16-bit tables) are compressed by gdcmconv (RLE, JPEG 2000
// lossless and lossy, JPEG lossless and lossy), dcmcrle and dcmcjpeg
// (baseline, extended, lossless); every frame must equal what
// gdcmconv --raw makes of the same file, brought through the range step
// (both kinds) computed here, or dcmj2pnm's colours for palette data.
// The layout table below writes every sample layout (1, 8, packed 12, 16
// and 32 allocated bits) with pydicom and checks it against pydicom and
// dcmj2pnm.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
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

enum TSource : int {
  kSigned16,
  kSigned12,
  kUnsigned16,
  kUnsigned12,
  kGrey8,
  kRGB,
  // 13-bit signed values in 16-bit words whose three high bits are clear.
  kSigned13,
  // 12-bit values under four bits of something else (overlay bits).
  kUnsigned12Overlay,
  kMono1,
  kPalette8,
  kPalette16,
  kYBRFull,
  kYBR422,
  kRGBPlanar,
  kFrames3,
  // 8 stored bits in 16-bit words, three frames.
  kUnsigned8In16,
  kSigned8In16,
};

struct TSourceShape {
  int Samples, Allocated, Stored, Signed;
  double Slope, Intercept;
  const char* Photometric = "MONOCHROME2";
  int Planar = 0, Frames = 1;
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
    case kSigned13:
      return {1, 16, 13, 1, 1, 0};
    case kUnsigned12Overlay:
      return {1, 16, 12, 0, 1, 0};
    case kMono1:
      return {1, 16, 12, 0, 1, 0, "MONOCHROME1"};
    case kPalette8:
    case kPalette16:
      return {1, 8, 8, 0, 1, 0, "PALETTE COLOR"};
    case kYBRFull:
      return {3, 8, 8, 0, 1, 0, "YBR_FULL"};
    case kYBR422:
      return {3, 8, 8, 0, 1, 0, "YBR_FULL_422"};
    case kRGBPlanar:
      return {3, 8, 8, 0, 1, 0, "RGB", 1};
    case kFrames3:
      return {1, 16, 16, 1, 1, 0, "MONOCHROME2", 0, 3};
    case kUnsigned8In16:
      return {1, 16, 8, 0, 1, 0, "MONOCHROME2", 0, 3};
    case kSigned8In16:
      return {1, 16, 8, 1, 1, 0, "MONOCHROME2", 0, 3};
    default:
      return {3, 8, 8, 0, 1, 0, "RGB"};
  }
}

uint8_t Byte(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Smooth waves with some texture: the values of the source's frame, RGB
// (or Y, Cb, Cr) interleaved.
std::vector<int32_t> SourceSamples(TSource s, int Frame = 0) {
  std::vector<int32_t> v;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double wave = std::sin((x + 5 * Frame) / 9.0) * std::cos(y / 7.0);
      const int texture = (x * y) % 37;
      const int r = (x * 4) & 255, g = (y * 5) & 255,
                b = int32_t(128 + 100 * std::sin((x + y) / 8.0));
      switch (s) {
        case kSigned16:
        case kFrames3:
          v.push_back(int32_t(20000 * wave) + 300 * texture - 4000 + 3000 * Frame);
          break;
        case kSigned12:
          v.push_back(int32_t(1500 * wave) + texture - 400);
          break;
        case kSigned13:
          // Air around a body: strongly negative at the left.
          v.push_back(x < 12 ? -1000 - texture : int32_t(3000 * wave) + texture);
          break;
        case kUnsigned16:
          v.push_back(int32_t(30000 + 25000 * wave) + 50 * texture);
          break;
        case kUnsigned12:
        case kUnsigned12Overlay:
        case kMono1:
          v.push_back(int32_t(2000 + 1800 * wave) + texture);
          break;
        case kGrey8:
          v.push_back(int32_t(120 + 100 * wave) + texture / 4);
          break;
        case kUnsigned8In16:
          v.push_back(int32_t(120 + 100 * wave) + texture / 4 + 10 * Frame);
          break;
        case kSigned8In16:
          v.push_back(int32_t(100 * wave) + texture / 4 - 20 + 5 * Frame);
          break;
        case kYBRFull:
        case kYBR422:
          v.push_back(Byte(0.299 * r + 0.587 * g + 0.114 * b));
          v.push_back(Byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
          v.push_back(Byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
          break;
        default:
          v.push_back(r), v.push_back(g), v.push_back(b);
          break;
      }
    }
  return v;
}

// The stored bytes of one frame as the source lays them out.
std::vector<uint8_t> StoredBytes(TSource s, const TSourceShape& sh, int Frame) {
  const std::vector<int32_t> v = SourceSamples(s, Frame);
  std::vector<uint8_t> raw;
  const size_t pixels = size_t(kW) * kH;
  if (s == kYBR422) {
    // Two Y samples, then the Cb and Cr the pair shares.
    for (size_t i = 0; i + 1 < pixels; i += 2) {
      raw.push_back(uint8_t(v[3 * i])), raw.push_back(uint8_t(v[3 * i + 3]));
      raw.push_back(uint8_t((v[3 * i + 1] + v[3 * i + 4]) / 2));
      raw.push_back(uint8_t((v[3 * i + 2] + v[3 * i + 5]) / 2));
    }
    return raw;
  }
  if (sh.Planar == 1) {
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < pixels; ++i) raw.push_back(uint8_t(v[3 * i + c]));
    return raw;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t w = static_cast<uint32_t>(v[i]);
    if (s == kSigned13) w &= 0x1FFF;
    if (s == kUnsigned12Overlay) w = (w & 0xFFF) | uint32_t((i * 7) % 16) << 12;
    raw.push_back(static_cast<uint8_t>(w & 0xFF));
    if (sh.Allocated == 16) raw.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  return raw;
}

bool IsPalette(TSource s) {
  return s == kPalette8 || s == kPalette16;
}

// The command that makes Dir/source.dcm, explicit VR little-endian, by
// dump2dcm (palette colour: an RGB source through dcmquant). The peers of a
// case run as one command: each start of a tool costs more than its work.
std::string SourceCommand(TSource s, const TScratchDir& dir) {
  if (IsPalette(s)) {
    const std::string rgb = dir / "rgb.dcm";
    return SourceCommand(kRGB, dir) + " && mv " + (dir / "source.dcm") + " " + rgb +
           " && dcmquant " + (s == kPalette16 ? "+pe " : "") + "+pc 40 " + rgb + " " +
           (dir / "source.dcm");
  }
  const TSourceShape sh = ShapeOf(s);
  std::vector<uint8_t> raw;
  for (int k = 0; k < sh.Frames; ++k) {
    const std::vector<uint8_t> f = StoredBytes(s, sh, k);
    raw.insert(raw.end(), f.begin(), f.end());
  }
  WriteFileBytes(dir / "pixels.raw", raw);
  std::string dump =
      std::string("(0008,0016) UI ") +
      (sh.Frames > 1 ? "[1.2.840.10008.5.1.4.1.1.7.3]\n" : "=SecondaryCaptureImageStorage\n");
  dump += "(0008,0018) UI [1.2.826.0.1.3680043.9.7777." + std::to_string(int(s) + 1) + "]\n";
  dump += "(0028,0002) US " + std::to_string(sh.Samples) + "\n";
  dump += std::string("(0028,0004) CS [") + sh.Photometric + "]\n";
  if (sh.Samples == 3) dump += "(0028,0006) US " + std::to_string(sh.Planar) + "\n";
  if (sh.Frames > 1) dump += "(0028,0008) IS [" + std::to_string(sh.Frames) + "]\n";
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
  return "dump2dcm -q " + (dir / "source.dump") + " " + (dir / "source.dcm");
}

struct TPeerCase {
  const char* Name;
  TSource Source;
  // The command, followed by input and output; empty: the source as it is.
  const char* Compress;
  // Largest difference from the reference, on an 8-bit scale: decoders of
  // lossy codings may round differently.
  int Tolerance;
  // Moved: write the basic offset table wrong in the ways tools do (the
  // file must have a table) and read every frame again;
  // Broken also: a table that goes back fails every frame (for frames
  // of several items, which only the table can find).
  enum : int { Kept, Moved, Broken } Table = Kept;
};

constexpr const char* kNative = "";
constexpr const char* kGdcmRLE = "gdcmconv --quiet --rle";
constexpr const char* kDcmtkRLE = "dcmcrle";
constexpr const char* kLossless = "dcmcjpeg +el";
constexpr const char* kLosslessSV1 = "dcmcjpeg +e1";
constexpr const char* kGdcmJpeg = "gdcmconv --quiet --jpeg";
constexpr const char* kBaseline = "dcmcjpeg +eb";
constexpr const char* kExtended = "dcmcjpeg +ee";
constexpr const char* kJ2K = "gdcmconv --quiet --j2k";
constexpr const char* kDeflated = "dcmconv +td";
constexpr const char* kJ2KLossy = "gdcmconv --quiet --j2k --lossy --irreversible";

const TPeerCase kPeerCases[] = {
    {"gdcm_j2k_lossless_s16", kSigned16, kJ2K, 0},
    {"gdcm_j2k_lossless_s12", kSigned12, kJ2K, 0},
    {"gdcm_j2k_lossless_u16", kUnsigned16, kJ2K, 0},
    {"gdcm_j2k_lossless_u12", kUnsigned12, kJ2K, 0},
    {"gdcm_j2k_lossless_rgb", kRGB, kJ2K, 0},
    {"gdcm_j2k_lossy_s16", kSigned16, kJ2KLossy, 0},
    {"gdcm_j2k_lossy_s12", kSigned12, kJ2KLossy, 0},
    {"gdcm_j2k_lossy_u16", kUnsigned16, kJ2KLossy, 0},
    {"gdcm_j2k_lossy_u12", kUnsigned12, kJ2KLossy, 0},
    {"gdcm_j2k_lossy_rgb", kRGB, kJ2KLossy, 0},
    {"gdcm_jpeg_lossless_s16", kSigned16, kGdcmJpeg, 0},
    {"gdcm_jpeg_lossless_s12", kSigned12, kGdcmJpeg, 0},
    {"gdcm_jpeg_lossless_rgb", kRGB, kGdcmJpeg, 0},
    {"gdcm_jpeg_lossy_grey8", kGrey8, "gdcmconv --quiet --jpeg --lossy", 2},
    {"gdcm_jpeg_lossy_rgb", kRGB, "gdcmconv --quiet --jpeg --lossy", 2},
    {"dcmtk_baseline_grey8", kGrey8, kBaseline, 2},
    {"dcmtk_baseline_rgb", kRGB, kBaseline, 2},
    {"dcmtk_baseline_rgb_unconverted", kRGB, "dcmcjpeg +eb +cr", 2},
    {"dcmtk_extended_u12", kUnsigned12, kExtended, 2},
    {"dcmtk_lossless_s16", kSigned16, kLossless, 0},
    {"dcmtk_lossless_s12", kSigned12, kLossless, 0},
    {"dcmtk_lossless_u16", kUnsigned16, kLossless, 0},
    {"dcmtk_lossless_rgb", kRGB, kLossless, 0},
    // Signed values whose words hold only the stored bits: one picture
    // whatever the coding.
    {"native_s13", kSigned13, kNative, 0},
    {"gdcm_rle_s13", kSigned13, kGdcmRLE, 0},
    {"dcmtk_rle_s13", kSigned13, kDcmtkRLE, 0},
    {"dcmtk_lossless_s13", kSigned13, kLossless, 0},
    {"dcmtk_lossless_sv1_s13", kSigned13, kLosslessSV1, 0},
    {"gdcm_jpeg_lossless_s13", kSigned13, kGdcmJpeg, 0},
    {"gdcm_j2k_lossless_s13", kSigned13, kJ2K, 0},
    {"gdcm_j2k_lossy_s13", kSigned13, kJ2KLossy, 0},
    {"native_s16", kSigned16, kNative, 0},
    {"gdcm_rle_s16", kSigned16, kGdcmRLE, 0},
    {"dcmtk_rle_s16", kSigned16, kDcmtkRLE, 0},
    {"native_u12", kUnsigned12, kNative, 0},
    {"dcmtk_rle_u12", kUnsigned12, kDcmtkRLE, 0},
    {"dcmtk_lossless_u12", kUnsigned12, kLossless, 0},
    {"native_u12_overlay", kUnsigned12Overlay, kNative, 0},
    {"dcmtk_rle_u12_overlay", kUnsigned12Overlay, kDcmtkRLE, 0},
    {"native_mono1", kMono1, kNative, 0},
    {"dcmtk_rle_mono1", kMono1, kDcmtkRLE, 0},
    {"dcmtk_lossless_mono1", kMono1, kLossless, 0},
    {"dcmtk_extended_mono1", kMono1, kExtended, 2},
    {"gdcm_j2k_lossless_mono1", kMono1, kJ2K, 0},
    {"native_palette8", kPalette8, kNative, 0},
    {"gdcm_rle_palette8", kPalette8, kGdcmRLE, 0},
    {"dcmtk_rle_palette8", kPalette8, kDcmtkRLE, 0},
    {"dcmtk_lossless_palette8", kPalette8, kLossless, 0},
    {"gdcm_jpeg_lossless_palette8", kPalette8, kGdcmJpeg, 0},
    {"gdcm_j2k_lossless_palette8", kPalette8, kJ2K, 0},
    {"native_palette16", kPalette16, kNative, 0},
    {"dcmtk_rle_palette16", kPalette16, kDcmtkRLE, 0},
    {"dcmtk_lossless_palette16", kPalette16, kLossless, 0},
    // Colour conversion may round one level apart, which the stretch of
    // kqdrAdjust may make two.
    {"native_ybr_full", kYBRFull, kNative, 2},
    {"gdcm_rle_ybr_full", kYBRFull, kGdcmRLE, 2},
    {"dcmtk_rle_ybr_full", kYBRFull, kDcmtkRLE, 2},
    {"dcmtk_lossless_ybr_full", kYBRFull, kLossless, 2},
    {"dcmtk_lossless_sv1_ybr_full", kYBRFull, kLosslessSV1, 2},
    {"gdcm_jpeg_lossless_ybr_full", kYBRFull, kGdcmJpeg, 2},
    {"dcmtk_baseline_ybr_full", kYBRFull, kBaseline, 3},
    {"gdcm_j2k_lossless_ybr_full", kYBRFull, kJ2K, 2},
    {"gdcm_j2k_lossy_ybr_full", kYBRFull, kJ2KLossy, 2},
    {"native_ybr_422", kYBR422, kNative, 2},
    {"gdcm_rle_ybr_422", kYBR422, kGdcmRLE, 2},
    {"dcmtk_baseline_ybr_422", kYBR422, kBaseline, 3},
    {"gdcm_j2k_lossless_ybr_422", kYBR422, kJ2K, 2},
    {"native_rgb", kRGB, kNative, 0},
    {"dcmtk_rle_rgb", kRGB, kDcmtkRLE, 0},
    {"native_rgb_planar", kRGBPlanar, kNative, 0},
    {"dcmtk_rle_rgb_planar", kRGBPlanar, kDcmtkRLE, 0},
    {"dcmtk_lossless_rgb_planar", kRGBPlanar, kLossless, 0},
    {"dcmtk_baseline_rgb_planar", kRGBPlanar, kBaseline, 2},
    {"gdcm_j2k_lossless_rgb_planar", kRGBPlanar, kJ2K, 0},
    {"native_frames", kFrames3, kNative, 0},
    {"dcmtk_rle_frames", kFrames3, kDcmtkRLE, 0, TPeerCase::Moved},
    {"dcmtk_lossless_frames", kFrames3, kLossless, 0, TPeerCase::Moved},
    // Frames of several fragments, with a table and without one.
    {"dcmtk_lossless_fragments", kFrames3, "dcmcjpeg +e1 +fs 1", 0, TPeerCase::Broken},
    {"dcmtk_lossless_fragments_no_table", kFrames3, "dcmcjpeg +e1 +fs 1 -ot", 0},
    {"gdcm_j2k_lossless_frames", kFrames3, kJ2K, 0},
    // 8 and 12 stored bits in 16-bit words, three frames, in every syntax
    // (lossless JPEG codes the words at their code stream's precision).
    {"native_u8in16", kUnsigned8In16, kNative, 0},
    {"native_s8in16", kSigned8In16, kNative, 0},
    {"deflated_u8in16", kUnsigned8In16, kDeflated, 0},
    {"deflated_s8in16", kSigned8In16, kDeflated, 0},
    {"deflated_u12", kUnsigned12, kDeflated, 0},
    {"deflated_frames", kFrames3, kDeflated, 0},
    {"gdcm_rle_u8in16", kUnsigned8In16, kGdcmRLE, 0},
    {"dcmtk_rle_u8in16", kUnsigned8In16, kDcmtkRLE, 0, TPeerCase::Moved},
    {"gdcm_rle_s8in16", kSigned8In16, kGdcmRLE, 0},
    {"dcmtk_rle_s8in16", kSigned8In16, kDcmtkRLE, 0},
    {"gdcm_rle_u12", kUnsigned12, kGdcmRLE, 0},
    {"gdcm_rle_s12", kSigned12, kGdcmRLE, 0},
    {"dcmtk_rle_s12", kSigned12, kDcmtkRLE, 0},
    {"dcmtk_lossless_sv1_u8in16", kUnsigned8In16, kLosslessSV1, 0, TPeerCase::Moved},
    {"dcmtk_lossless_sv2_u8in16", kUnsigned8In16, "dcmcjpeg +el +sv 2", 0},
    {"dcmtk_lossless_sv3_u8in16", kUnsigned8In16, "dcmcjpeg +el +sv 3", 0},
    {"dcmtk_lossless_sv4_u8in16", kUnsigned8In16, "dcmcjpeg +el +sv 4", 0},
    {"dcmtk_lossless_sv5_u8in16", kUnsigned8In16, "dcmcjpeg +el +sv 5", 0},
    {"dcmtk_lossless_sv6_u8in16", kUnsigned8In16, kLossless, 0, TPeerCase::Moved},
    {"dcmtk_lossless_sv7_u8in16", kUnsigned8In16, "dcmcjpeg +el +sv 7", 0},
    {"dcmtk_lossless_pt2_u8in16", kUnsigned8In16, "dcmcjpeg +el +pt 2", 0},
    {"dcmtk_lossless_s8in16", kSigned8In16, kLossless, 0},
    {"dcmtk_lossless_sv1_s8in16", kSigned8In16, kLosslessSV1, 0},
    {"dcmtk_lossless_pt2_s8in16", kSigned8In16, "dcmcjpeg +el +pt 2", 0},
    {"dcmtk_lossless_sv2_u12", kUnsigned12, "dcmcjpeg +el +sv 2", 0},
    {"dcmtk_lossless_sv3_u12", kUnsigned12, "dcmcjpeg +el +sv 3", 0},
    {"dcmtk_lossless_sv4_u12", kUnsigned12, "dcmcjpeg +el +sv 4", 0},
    {"dcmtk_lossless_sv5_u12", kUnsigned12, "dcmcjpeg +el +sv 5", 0},
    {"dcmtk_lossless_sv7_u12", kUnsigned12, "dcmcjpeg +el +sv 7", 0},
    {"dcmtk_lossless_pt2_u12", kUnsigned12, "dcmcjpeg +el +pt 2", 0},
    {"dcmtk_lossless_pt2_s12", kSigned12, "dcmcjpeg +el +pt 2", 0},
    {"gdcm_jpeg_lossless_u8in16", kUnsigned8In16, kGdcmJpeg, 0},
    {"gdcm_jpeg_lossless_s8in16", kSigned8In16, kGdcmJpeg, 0},
    {"gdcm_jpeg_lossless_u12", kUnsigned12, kGdcmJpeg, 0},
    {"gdcm_j2k_lossless_u8in16", kUnsigned8In16, kJ2K, 0},
    {"gdcm_j2k_lossless_s8in16", kSigned8In16, kJ2K, 0},
    {"dcmtk_lossless_fragments_u8in16", kUnsigned8In16, "dcmcjpeg +e1 +fs 1", 0, TPeerCase::Broken},
    {"dcmtk_lossless_fragments_no_table_u8in16", kUnsigned8In16, "dcmcjpeg +e1 +fs 1 -ot", 0},
};

// The command that makes what the peers make of Compressed: Dir/raw.dcm
// by gdcmconv --raw, then its Pixel Data in Dir/raw.bin, or for palette
// colour dcmj2pnm's colours in Dir/raw.ppm.
std::string ReferenceCommand(TSource s, const std::string& Compressed, const TScratchDir& dir) {
  const std::string raw = dir / "raw.dcm";
  return "gdcmconv --quiet --raw " + Compressed + " " + raw +
         (IsPalette(s) ? " && dcmj2pnm +op " + raw + " " + (dir / "raw.ppm")
                       : " && gdcmraw -i " + raw + " -t 7fe0,0010 -o " + (dir / "raw.bin"));
}

// What the peers made of the file, frame by frame: the stored samples at
// their value (masked to the stored bits, signed ones extended from their
// high bit), RGB interleaved, YBR brought to RGB as JPEG defines it; for
// palette colour the colours dcmj2pnm gives. Palette tells which it is.
bool Reference(const TScratchDir& dir, const TSourceShape& sh,
               std::vector<std::vector<int32_t>>& Out, bool& Palette) {
  const std::string raw = dir / "raw.dcm", bytes = dir / "raw.bin";
  const TDicomDescription desc = DescribeDicom(ReadFileBytes(raw));
  const size_t pixels = size_t(kW) * kH;
  Palette = desc.Photometric == "PALETTE COLOR";
  Out.assign(size_t(sh.Frames), {});
  if (Palette) {
    const std::vector<uint8_t> p = ReadFileBytes(dir / "raw.ppm");
    if (p.size() < pixels * 3) return false;
    Out[0].assign(p.end() - std::ptrdiff_t(pixels * 3), p.end());
    return true;
  }
  const std::vector<uint8_t> d = ReadFileBytes(bytes);
  const bool ybr422 = desc.Photometric == "YBR_FULL_422";
  const size_t count = pixels * sh.Samples;
  const size_t unit = sh.Allocated == 16 ? 2 : 1;
  const size_t frameBytes = ybr422 ? pixels * 2 : count * unit;
  if (d.size() < frameBytes * size_t(sh.Frames)) return false;
  for (int k = 0; k < sh.Frames; ++k) {
    const uint8_t* f = d.data() + frameBytes * size_t(k);
    std::vector<int32_t>& o = Out[size_t(k)];
    o.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      size_t at = i;
      if (desc.Planar == 1) at = (i % 3) * pixels + i / 3;
      if (ybr422) at = (i / 6) * 4 + (i % 3 ? i % 3 + 1 : (i / 3) % 2);
      int32_t v = unit == 2 ? KQGetLE16(f + 2 * at) : f[at];
      v &= (1 << sh.Stored) - 1;
      if (sh.Signed) {
        const int sh32 = 32 - sh.Stored;
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << sh32) >> sh32;
      }
      o[i] = v;
    }
    if (desc.Photometric == "YBR_FULL" || ybr422) {
      for (size_t i = 0; i + 2 < count; i += 3) {
        const double y = o[i], cb = o[i + 1] - 128.0, cr = o[i + 2] - 128.0;
        o[i] = Byte(y + 1.402 * cr);
        o[i + 1] = Byte(y - 0.344136 * cb - 0.714136 * cr);
        o[i + 2] = Byte(y + 1.772 * cb);
      }
    } else if (desc.Photometric != "RGB" && desc.Photometric != "MONOCHROME2" &&
               desc.Photometric != "MONOCHROME1") {
      ADD_FAILURE() << "gdcmconv --raw gave " << desc.Photometric;
      return false;
    }
  }
  return true;
}

// The range step of the frame: min-max stretch of the rescaled samples
// (kqdrAdjust), or half the range added to signed samples and the slope
// applied (kqdrSetBlackWhite). No window is given. MONOCHROME1 is then
// inverted: every bit, or within the stored bits for kqdrSetBlackWhite.
template <typename V>
std::vector<int64_t> RangeStep(const std::vector<V>& s, const TSourceShape& sh,
                               TKQDicomRange Range) {
  const double max = sh.Stored > 8 ? 65535 : 255;
  const bool mono1 = std::string(sh.Photometric) == "MONOCHROME1";
  std::vector<int64_t> out;
  if (Range == kqdrSetBlackWhite) {
    const double a = std::ldexp(1.0, sh.Stored - 1);
    for (const V v : s) {
      double u = double(v);
      if (sh.Signed) u = u < a ? a + u : u - a;
      out.push_back(int64_t(std::clamp(std::trunc(u * sh.Slope), 0.0, max)));
      if (mono1) out.back() = std::max((int64_t(1) << sh.Stored) - 1 - out.back(), int64_t(0));
    }
    return out;
  }
  std::vector<double> g;
  double f = 0;
  for (const V v : s) {
    g.push_back(v * sh.Slope + sh.Intercept);
    f = std::max(f, -g.back());
  }
  double mn = INFINITY, mx = -INFINITY;
  for (double& v : g) {
    v = std::trunc(v + f);
    mn = std::min(mn, v), mx = std::max(mx, v);
  }
  for (double v : g) {
    out.push_back(int64_t(std::trunc((v - mn) / (mx - mn) * max)));
    if (mono1) out.back() = int64_t(max) - out.back();
  }
  return out;
}

// Our samples of frame Frame (grey bytes or words, RGB interleaved).
std::vector<int32_t> Decoded(const std::vector<uint8_t>& Bytes, TKQDicomRange Range, int Frame,
                             bool& Aborting) {
  TMemoryStream s;
  s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(0, soBeginning);
  TIOParamsVals params(nullptr);
  params.SetDICOM_Range(Range);
  params.SetImageIndex(Frame);
  TKQBitmap b;
  TProgressRec progress;
  Aborting = false;
  progress.Aborting = &Aborting;
  KQDecodeDICOM(s, params, &b, progress, false);
  const std::vector<uint16_t> samples = DicomSamples(b);
  return std::vector<int32_t>(samples.begin(), samples.end());
}

// The items of the encapsulated Pixel Data (the basic offset table first):
// where each header starts and the length it gives; empty for native data.
struct TItem {
  size_t At;
  uint32_t Length;
};
std::vector<TItem> Items(const std::vector<uint8_t>& File) {
  const uint8_t pixelData[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto found =
      std::search(File.begin(), File.end(), std::begin(pixelData), std::end(pixelData));
  std::vector<TItem> items;
  if (found == File.end()) return items;
  size_t at = size_t(found - File.begin()) + sizeof pixelData;
  while (at + 8 <= File.size() && KQGetLE32(&File[at]) == 0xE000FFFEu) {
    items.push_back({at, KQGetLE32(&File[at + 4])});
    at += 8 + items.back().Length;
  }
  return items;
}

// Ways a basic offset table is written wrong: entry k moved k + 1 bytes on
// (into its item), every entry after the first moved by Shift bytes, the
// sums of the items' data alone (item headers left out), or the last entry
// set to the one before it (no frame certain).
enum TTableFault : int { kIntoItems, kShifted, kHeadersLeftOut, kLastGoesBack };
// False when the file has no table.
bool SpoilOffsetTable(std::vector<uint8_t>& File, TTableFault Fault, int Shift = 0) {
  const std::vector<TItem> items = Items(File);
  if (items.size() < 2 || items[0].Length < 4) return false;
  const size_t table = items[0].At + 8, first = items[1].At;
  const uint32_t entries = items[0].Length / 4;
  for (uint32_t k = 0; k < entries; ++k) {
    uint8_t* e = &File[table + 4 * k];
    const uint32_t offset = KQGetLE32(e);
    switch (Fault) {
      case kIntoItems:
        KQPutLE32(e, offset + k + 1);
        break;
      case kShifted:
        if (k > 0) KQPutLE32(e, uint32_t(int64_t(offset) + Shift));
        break;
      case kHeadersLeftOut: {
        size_t before = 0;
        while (1 + before < items.size() && items[1 + before].At - first < offset) ++before;
        KQPutLE32(e, offset - uint32_t(8 * before));
        break;
      }
      case kLastGoesBack:
        if (k + 1 == entries && k > 0) KQPutLE32(e, KQGetLE32(e - 4));
        break;
    }
  }
  return true;
}

class DicomPeerFrames : public testing::TestWithParam<TPeerCase> {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

TEST_P(DicomPeerFrames, DecodeAsThePeersThroughTheRangeStep) {
  KQ_REQUIRE_PEERS("dump2dcm", "gdcmconv", "gdcmraw", "dcmcjpeg", "dcmcrle", "dcmquant",
                   "dcmj2pnm");
  const TPeerCase& c = GetParam();
  const TSourceShape sh = ShapeOf(c.Source);
  TScratchDir dir("kqdicompeer");
  std::string command = SourceCommand(c.Source, dir);
  std::string compressed = dir / "source.dcm";
  if (*c.Compress) {
    compressed = dir / "compressed.dcm";
    command += std::string(" && ") + c.Compress + " " + (dir / "source.dcm") + " " + compressed;
  }
  command += " && " + ReferenceCommand(c.Source, compressed, dir);
  ASSERT_TRUE(RunTool(command)) << command;
  std::vector<std::vector<int32_t>> stored;
  bool palette = false;
  ASSERT_TRUE(Reference(dir, sh, stored, palette));
  std::vector<uint8_t> file = ReadFileBytes(compressed);
  // The tolerance is given on an 8-bit scale.
  const int allowed = sh.Stored > 8 ? c.Tolerance * 257 : c.Tolerance;
  // Every frame equal to the peers' or, with LastLost, the last one failed
  // and any other equal or failed.
  auto check = [&](const std::vector<uint8_t>& Bytes, bool LastLost) {
    for (const TKQDicomRange range : {kqdrAdjust, kqdrSetBlackWhite}) {
      SCOPED_TRACE(range == kqdrAdjust ? "kqdrAdjust" : "kqdrSetBlackWhite");
      for (int k = 0; k < sh.Frames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        bool aborting = false;
        const std::vector<int32_t> ours = Decoded(Bytes, range, k, aborting);
        if (LastLost && k + 1 == sh.Frames) {
          EXPECT_TRUE(aborting);
          continue;
        }
        if (LastLost && aborting) continue;
        ASSERT_FALSE(aborting);
        // Palette colours take no range step.
        const std::vector<int64_t> want =
            palette ? std::vector<int64_t>(stored[size_t(k)].begin(), stored[size_t(k)].end())
                    : RangeStep(stored[size_t(k)], sh, range);
        ASSERT_EQ(ours.size(), want.size());
        int64_t worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < ours.size(); ++i)
          if (std::abs(ours[i] - want[i]) > worst) worst = std::abs(ours[i] - want[i]), at = i;
        EXPECT_LE(worst, allowed) << "sample " << at << ": ours " << ours[at] << ", theirs "
                                  << want[at];
      }
    }
  };
  check(file, false);
  const std::vector<TItem> items = Items(file);
  if (items.size() >= 2) {
    // Cut files: frames the cut leaves whole decode as before, the cut
    // one fails; never a frame with a piece missing.
    SCOPED_TRACE("the last fragment left out");
    std::vector<uint8_t> cut = file;
    cut.erase(cut.begin() + std::ptrdiff_t(items.back().At),
              cut.begin() + std::ptrdiff_t(items.back().At + 8 + items.back().Length));
    check(cut, true);
    for (const size_t bytes : {size_t(9), size_t(100)}) {
      SCOPED_TRACE("the file cut " + std::to_string(bytes) + " bytes short");
      std::vector<uint8_t> cut = file;
      cut.resize(cut.size() - bytes);
      check(cut, true);
    }
  }
  if (c.Table != TPeerCase::Kept) {
    std::vector<uint8_t> moved = file;
    {
      SCOPED_TRACE("offset table entries moved 1, 2 and 3 bytes on");
      ASSERT_TRUE(SpoilOffsetTable(moved, kIntoItems));
      check(moved, false);
    }
    for (const int shift : {-8, -5, -1, 1, 4, 8}) {
      SCOPED_TRACE("offset table entries moved " + std::to_string(shift) + " bytes");
      std::vector<uint8_t> shifted = file;
      ASSERT_TRUE(SpoilOffsetTable(shifted, kShifted, shift));
      check(shifted, false);
    }
    {
      SCOPED_TRACE("offset table without the item headers");
      std::vector<uint8_t> sums = file;
      ASSERT_TRUE(SpoilOffsetTable(sums, kHeadersLeftOut));
      check(sums, false);
    }
    if (c.Table != TPeerCase::Broken) return;
    // An entry that does not rise past its predecessor's item leaves no
    // frame certain: every frame fails rather than shows another.
    ASSERT_TRUE(SpoilOffsetTable(moved, kLastGoesBack));
    for (int k = 0; k < sh.Frames; ++k) {
      bool aborting = false;
      Decoded(moved, kqdrAdjust, k, aborting);
      EXPECT_TRUE(aborting) << "frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, DicomPeerFrames, testing::ValuesIn(kPeerCases),
                         [](const auto& i) { return std::string(i.param.Name); });

// ------------------------------------------------------------ layouts

// Every sample layout of the native table, written by pydicom at widths
// where a wrong packing or frame size shows (1 to 8 and 301, three rows,
// two frames), in explicit VR little-endian, and at one width in the other
// syntaxes that can hold it. Each frame must be what pydicom (gdcmconv
// --raw where pydicom cannot read it) and dcmj2pnm make of it, through the
// range step, or fail with the abort flag where no pixel format holds it;
// a file or value cut by a quarter of a frame loses its last frame.
struct TLayoutCase {
  const char* Name;
  int Allocated, Stored, Signed;
  const char* Photometric;
  int Samples = 1, Planar = 0, MapBits = 0;
};

const TLayoutCase kLayoutCases[] = {
    {"b1", 1, 1, 0, "MONOCHROME2"},
    {"b1_mono1", 1, 1, 0, "MONOCHROME1"},
    {"u8", 8, 8, 0, "MONOCHROME2"},
    {"s8_mono1", 8, 8, 1, "MONOCHROME1"},
    {"u6in8", 8, 6, 0, "MONOCHROME2"},
    {"u12_packed", 12, 12, 0, "MONOCHROME2"},
    {"s12_packed_mono1", 12, 12, 1, "MONOCHROME1"},
    {"u12in16", 16, 12, 0, "MONOCHROME2"},
    {"s12in16", 16, 12, 1, "MONOCHROME2"},
    {"u8in16", 16, 8, 0, "MONOCHROME2"},
    {"s16", 16, 16, 1, "MONOCHROME2"},
    {"u16_mono1", 16, 16, 0, "MONOCHROME1"},
    {"u8in32", 32, 8, 0, "MONOCHROME2"},
    {"s12in32", 32, 12, 1, "MONOCHROME2"},
    {"u16in32", 32, 16, 0, "MONOCHROME2"},
    {"s16in32_mono1", 32, 16, 1, "MONOCHROME1"},
    {"u24in32", 32, 24, 0, "MONOCHROME2"},
    {"u32", 32, 32, 0, "MONOCHROME2"},
    {"s32_mono1", 32, 32, 1, "MONOCHROME1"},
    {"palette8_map8", 8, 8, 0, "PALETTE COLOR", 1, 0, 8},
    {"palette8_map16", 8, 8, 0, "PALETTE COLOR", 1, 0, 16},
    {"palette16_map16", 16, 16, 0, "PALETTE COLOR", 1, 0, 16},
    {"rgb", 8, 8, 0, "RGB", 3, 0},
    {"rgb_planar", 8, 8, 0, "RGB", 3, 1},
};

constexpr int kLayoutFrames = 2;

bool IsPalette(const TLayoutCase& c) {
  return std::string(c.Photometric) == "PALETTE COLOR";
}

// The syntaxes a layout is written in, each with its widths: big-endian
// for whole bytes, words and 32-bit cells, run-length coding for whole
// bytes, lossless JPEG from 8 to 16 bits (gdcmconv fails on fewer), JPEG
// 2000 (code streams by opj_compress) for one and three samples up to 16
// bits.
std::string LayoutSyntaxes(const TLayoutCase& c) {
  const int ba = c.Allocated;
  std::string s = "le:1/2/3/4/5/8/301,implicit:5,deflated:5";
  if (ba == 8 || ba == 16 || ba == 32) s += ",be:1/5/301,rle:5";
  if ((ba == 8 || ba == 16) && c.Stored >= 8 && !IsPalette(c)) s += ",lossless:5";
  if (ba == 8 || ba == 16) s += ",j2k:1/5/301";
  return s;
}

const char* const kLayoutScript =
    R"PY(# Writes the cases of every layout in the cases file (one a line: name,
# allocated, stored, signed, photometric, samples, planar, map bits and
# syntax:width/width... joined by "|") into a folder per layout, with what
# pydicom makes of each (gdcmconv --raw where pydicom cannot read it or
# reads it wrong), and the dcmj2pnm commands for all of them in "jobs"
# (for JPEG 2000, which dcmj2pnm cannot decode, over gdcmconv --raw's file).
import subprocess, sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import apply_color_lut
from pydicom.uid import (DeflatedExplicitVRLittleEndian, ExplicitVRBigEndian,
                         ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         JPEG2000Lossless, RLELossless)

H, FRAMES = 3, 2
NATIVE = {'le': ExplicitVRLittleEndian, 'implicit': ImplicitVRLittleEndian,
          'be': ExplicitVRBigEndian, 'deflated': DeflatedExplicitVRLittleEndian}


def rle(frame, ba, spp):
    # One segment per byte of each sample, most significant first: repeats
    # where three or more bytes are equal, literals between them.
    v = frame.reshape(-1, spp)
    segs = []
    for c in range(spp):
        for k in reversed(range(ba // 8)):
            b = ((v[:, c] >> (8 * k)) & 0xFF).astype(np.uint8).tobytes()
            out, i = bytearray(), 0
            while i < len(b):
                j = i
                while j < len(b) and j - i < 128 and b[j] == b[i]:
                    j += 1
                if j - i >= 3:
                    out += bytes([257 - (j - i), b[i]])
                    i = j
                    continue
                j = i + 1
                while j < len(b) and j - i < 128 and not (j + 2 < len(b) and b[j] == b[j + 1] == b[j + 2]):
                    j += 1
                out += bytes([j - i - 1]) + b[i:j]
                i = j
            if len(out) % 2:
                out += b'\x80'
            segs.append(bytes(out))
    head = np.zeros(16, '<u4')
    head[0], at = len(segs), 64
    for s, seg in enumerate(segs):
        head[1 + s], at = at, at + len(seg)
    return head.tobytes() + b''.join(segs)


def j2k(frame, bs, sign, stem):
    # One frame (rows, columns, samples) as a lossless code stream of bs-bit
    # samples, the components apart (no colour transform); as many
    # resolution levels as the frame's size allows.
    h, w, spp = frame.shape
    dtype = ('<i' if sign else '<u') + ('1' if bs <= 8 else '2')
    frame.transpose(2, 0, 1).astype(dtype).tofile(stem + '.rawl')
    levels = 1
    while levels < 6 and (1 << levels) <= min(h, w):
        levels += 1
    subprocess.run(['opj_compress', '-i', stem + '.rawl', '-o', stem + '.j2k', '-F',
                    '%d,%d,%d,%d,%s' % (w, h, spp, bs, 's' if sign else 'u'), '-n', str(levels),
                    '-mct', '0'], check=True, stdout=subprocess.DEVNULL)
    return open(stem + '.j2k', 'rb').read()


def layout(folder, ba, bs, sign, photometric, spp, planar, mapbits, cases, jobs):
    palette = photometric == 'PALETTE COLOR'
    lo, hi = (-(1 << (bs - 1)), (1 << (bs - 1)) - 1) if sign else (0, (1 << bs) - 1)
    if palette:
        entries = 256 if bs <= 8 else 4096
        lo, hi = 0, entries - 1
        i, top = np.arange(entries), 1 << mapbits
        # Red, green and blue differ at every index.
        maps = [(i * 37 + 11) % top, top - 1 - (i * 13) % top, (i * i * 7 + 5) % top]
    rng = np.random.default_rng(ba * 1000 + bs * 10 + sign + spp)

    def cells(v, little):
        # The frames as stored: cells of ba bits, rows and frames without gaps.
        if planar:
            v = v.transpose(0, 3, 1, 2)
        flat = v.reshape(-1) & ((1 << ba) - 1)
        if ba in (1, 12):
            bits = ((flat[:, None] >> np.arange(ba)) & 1).astype(np.uint8).reshape(-1)
            return np.packbits(bits, bitorder='little').tobytes()
        if ba == 32 and not little:
            # Big-endian OW is 16-bit words, each most significant byte
            # first; a 32-bit cell is two, its low word first.
            return flat.astype('<u4').view('<u2').astype('>u2').tobytes()
        return flat.astype(('<' if little else '>') + {8: 'u1', 16: 'u2', 32: 'u4'}[ba]).tobytes()

    def dataset(ts, w, pixels):
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = ts
        ds.file_meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
        ds.file_meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.9.7777.1'
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
        ds.SamplesPerPixel, ds.PhotometricInterpretation = spp, photometric
        if spp == 3:
            ds.PlanarConfiguration = planar
        ds.NumberOfFrames, ds.Rows, ds.Columns = FRAMES, H, w
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = ba, bs, bs - 1, sign
        if palette:
            for n, m in zip(('Red', 'Green', 'Blue'), maps):
                setattr(ds, n + 'PaletteColorLookupTableDescriptor', [entries, 0, mapbits])
                setattr(ds, n + 'PaletteColorLookupTableData',
                        m.astype('>u2' if ts == ExplicitVRBigEndian else '<u2').tobytes())
        ds.PixelData = pixels
        ds['PixelData'].VR = 'OB' if ba <= 8 or ts in (RLELossless, JPEG2000Lossless) else 'OW'
        ds.is_little_endian = ts != ExplicitVRBigEndian
        ds.is_implicit_VR = ts == ImplicitVRLittleEndian
        return ds

    manifest = []
    for case in cases:
        syntax, widths = case.split(':')
        for w in map(int, widths.split('/')):
            # Both ends of the range, then noise over all of it.
            v = rng.integers(lo, hi, size=(FRAMES, H, w, spp), endpoint=True, dtype=np.int64)
            v.reshape(-1)[0], v.reshape(-1)[-1] = lo, hi
            name = '%s/%s_%d' % (folder, syntax, w)
            if syntax == 'rle':
                ds = dataset(RLELossless, w, encapsulate([rle(f, ba, spp) for f in v]))
            elif syntax == 'j2k':
                ds = dataset(JPEG2000Lossless, w, encapsulate(
                    [j2k(f, bs, sign and not palette, '%s.%d' % (name, k)) for k, f in enumerate(v)]))
            else:
                raw = cells(v, syntax != 'be')
                raw += b'\0' * (len(raw) % 2)
                ds = dataset(NATIVE.get(syntax, ExplicitVRLittleEndian), w, raw)
                if syntax in NATIVE:
                    # The same with the last quarter of a frame left out.
                    short = (len(raw) - (len(raw) // FRAMES + 3) // 4) & ~1
                    dataset(NATIVE[syntax], w, raw[:short]).save_as(name + '.cut.dcm',
                                                                   write_like_original=False)
            ds.save_as(name + '.dcm', write_like_original=False)
            if syntax == 'lossless':
                subprocess.run(['dcmcjpeg', '+e1', name + '.dcm', name + '.j.dcm'], check=True)
                subprocess.run(['mv', name + '.j.dcm', name + '.dcm'], check=True)
            # gdcmconv cannot take packed cells that end inside a padded value;
            # there the values written stand beside dcmj2pnm. pydicom reads
            # big-endian 32-bit cells as one 32-bit word, which is not how
            # the syntax stores them: gdcmconv reads those.
            decoded = name + '.dcm'
            if syntax == 'j2k':
                # gdcmconv decodes the code streams; their samples go back
                # into the data set, native, for dcmj2pnm. Palettes go to
                # gdcmconv as grey indexes: it refuses 8-bit maps and cuts
                # 16-bit maps of 8-bit indexes to 8 bits.
                d = pydicom.dcmread(name + '.dcm')
                if palette:
                    d.PhotometricInterpretation = 'MONOCHROME2'
                    for n in ('Red', 'Green', 'Blue'):
                        for e in ('PaletteColorLookupTableDescriptor', 'PaletteColorLookupTableData'):
                            delattr(d, n + e)
                d.save_as(name + '.grey.dcm', write_like_original=False)
                subprocess.run(['gdcmconv', '--quiet', '--raw', name + '.grey.dcm',
                                name + '.raw.dcm'], check=True)
                # It writes 8 stored bits in bytes whatever the cells hold.
                r = pydicom.dcmread(name + '.raw.dcm')
                samples = np.frombuffer(r.PixelData, 'u1' if r.BitsAllocated == 8 else '<u2')
                samples = samples[:v.size].astype('u1' if ba == 8 else '<u2').tobytes()
                d = pydicom.dcmread(name + '.dcm')
                d.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
                d.PixelData = samples + b'\0' * (len(samples) % 2)
                if spp == 3:
                    # The code stream holds the components apart whatever
                    # the data set says; gdcmconv writes them interleaved.
                    d.PlanarConfiguration = r.get('PlanarConfiguration', 0)
                d['PixelData'].VR = 'OB' if ba <= 8 else 'OW'
                d.is_little_endian, d.is_implicit_VR = True, False
                decoded = name + '.native.dcm'
                d.save_as(decoded, write_like_original=False)
            if syntax == 'j2k' and ba == 16 and bs <= 8:
                # pydicom decodes half of such frames: gdcmconv's samples,
                # and dcmj2pnm over them.
                r = pydicom.dcmread(name + '.raw.dcm')
                ref = np.frombuffer(r.PixelData, 'u1' if r.BitsAllocated == 8 else '<u2')
                ref = ref[:v.size].astype(np.int64)
                peer = 'gdcmconv'
            elif syntax == 'lossless' or (ba == 12 and (FRAMES * H * w * 3) % 4 == 0) or (
                    syntax == 'be' and ba == 32):
                # (-F, which rewrites the pixel data, trips gdcmconv's
                # overlay clean-up on 32-bit cells.)
                subprocess.run(['gdcmconv', '--quiet', '--raw'] + ([] if ba == 32 else ['-F']) +
                               [name + '.dcm', name + '.raw.dcm'], check=True)
                r = pydicom.dcmread(name + '.raw.dcm')
                ref = np.frombuffer(r.PixelData, '<u4' if ba == 32 else '<u2' if ba > 8 else 'u1')
                ref = ref.astype(np.int64)
                ref = ref[:v.size].reshape(FRAMES, -1)
                if r.get('PlanarConfiguration', 0) == 1:
                    ref = ref.reshape(FRAMES, spp, -1).transpose(0, 2, 1)
                peer = 'gdcmconv'
            elif ba == 12:
                ref, peer = v.copy(), 'written'
            else:
                r = pydicom.dcmread(name + '.dcm')
                ref = r.pixel_array.astype(np.int64)
                if palette and syntax == 'be':
                    # pydicom takes a big-endian file's map words least
                    # significant byte first; OW words of the syntax come
                    # most significant first (dcmj2pnm reads them so).
                    for n in ('Red', 'Green', 'Blue'):
                        e = n + 'PaletteColorLookupTableData'
                        setattr(r, e, np.frombuffer(getattr(r, e), '>u2').astype('<u2').tobytes())
                if palette:
                    ref = apply_color_lut(r.pixel_array, r).astype(np.int64) * (257 if mapbits == 8 else 1)
                peer = 'pydicom'
            ref = ref.reshape(FRAMES, -1)
            if not palette:
                # The stored bits, signed ones extended from their high bit.
                ref &= (1 << bs) - 1
                if sign:
                    ref = np.where(ref >= (1 << (bs - 1)), ref - (1 << bs), ref)
            ref.astype('<i8').tofile(name + '.ref')
            manifest.append('%s %d %s\n' % (syntax, w, peer))
            # dcmj2pnm's stored values (no inversion for MONOCHROME1), or
            # its colours in 16 bits for palettes, 8 for RGB.
            bits = 16 if palette else 8 if spp == 3 else bs
            jobs.write('+Fa %s+opn %d %s %s.d\n' % ('' if spp == 3 or palette else '+Pid ', bits,
                                                   decoded, name))
    open(folder + '/manifest', 'w').write(''.join(manifest))


with open('jobs', 'w') as jobs:
    for line in open(sys.argv[1]):
        f = line.strip().split('|')
        subprocess.run(['mkdir', '-p', f[0]], check=True)
        layout(f[0], *map(int, f[1:4]), f[4], *map(int, f[5:8]), f[8].split(','), jobs)
)PY";

// The fixtures of one layout in Dir/<layout>: <syntax>_<width>.dcm (and
// .cut.dcm for the native syntaxes), .ref (the reading peer's samples of
// both frames as 64-bit integers) and .d.<frame>.p?m (dcmj2pnm's); the
// command that made them, or an empty string.
std::string MakeLayoutFixtures(const TLayoutCase& c, const TScratchDir& Dir) {
  const std::string cases =
      std::string(c.Name) + "|" + std::to_string(c.Allocated) + "|" + std::to_string(c.Stored) +
      "|" + std::to_string(c.Signed) + "|" + c.Photometric + "|" + std::to_string(c.Samples) + "|" +
      std::to_string(c.Planar) + "|" + std::to_string(c.MapBits) + "|" + LayoutSyntaxes(c) + "\n";
  WriteFileBytes(Dir / "cases", std::vector<uint8_t>(cases.begin(), cases.end()));
  const std::string script(kLayoutScript);
  WriteFileBytes(Dir / "layouts.py", std::vector<uint8_t>(script.begin(), script.end()));
  const std::string command =
      "cd " + ShellQuoted(Dir.Dir()) +
      " && /usr/bin/python3 layouts.py cases && xargs -P 4 -L 1 dcmj2pnm < jobs";
  return RunTool(command) ? std::string() : command;
}

// The samples of a plain PGM or PPM (dcmj2pnm writes up to 32 bits).
bool ReadPlainPNM(const std::string& File, std::vector<int64_t>& Samples) {
  const std::vector<uint8_t> d = ReadFileBytes(File);
  std::istringstream in(std::string(d.begin(), d.end()));
  std::string magic;
  int64_t w = 0, h = 0, max = 0, v = 0;
  if (!(in >> magic >> w >> h >> max) || (magic != "P2" && magic != "P3")) return false;
  Samples.clear();
  while (in >> v) Samples.push_back(v);
  return Samples.size() == size_t(w * h * (magic == "P3" ? 3 : 1));
}

std::vector<int64_t> ReadRef(const std::string& File, size_t Frame, size_t Count) {
  const std::vector<uint8_t> d = ReadFileBytes(File);
  std::vector<int64_t> v;
  for (size_t i = Frame * Count; i < (Frame + 1) * Count && 8 * i + 8 <= d.size(); ++i)
    v.push_back(int64_t(KQGetLE32(&d[8 * i])) | int64_t(KQGetLE32(&d[8 * i + 4])) << 32);
  return v;
}

class DicomLayouts : public testing::TestWithParam<TLayoutCase> {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

TEST_P(DicomLayouts, EveryFrameAsPydicomAndDcmj2pnm) {
  KQ_REQUIRE_PEERS("/usr/bin/python3", "/usr/lib/python3/dist-packages/pydicom/__init__.py",
                   "/usr/lib/python3/dist-packages/numpy/__init__.py", "dcmj2pnm", "dcmcjpeg",
                   "opj_compress", "gdcmconv");
  const TLayoutCase& c = GetParam();
  TScratchDir dir("kqdicomlayout");
  const std::string failed = MakeLayoutFixtures(c, dir);
  ASSERT_EQ(failed, "");
  const std::string folder = dir / c.Name;
  const bool palette = IsPalette(c);
  const bool mono1 = std::string(c.Photometric) == "MONOCHROME1";
  TSourceShape sh{c.Samples, c.Allocated, c.Stored, c.Signed, 1, 0, c.Photometric};
  const std::vector<uint8_t> manifest = ReadFileBytes(folder + "/manifest");
  std::istringstream lines(std::string(manifest.begin(), manifest.end()));
  std::string syntax, peer;
  int width = 0, files = 0;
  while (lines >> syntax >> width >> peer) {
    ++files;
    SCOPED_TRACE(syntax + " width " + std::to_string(width) + " read by " + peer);
    const std::string name = folder + "/" + syntax + "_" + std::to_string(width);
    // Samples of a frame (palettes: their colours).
    const size_t count = size_t(width) * 3 * (c.Samples == 3 || palette ? 3 : 1);
    const std::vector<uint8_t> file = ReadFileBytes(name + ".dcm");
    for (int k = 0; k < kLayoutFrames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const std::vector<int64_t> ref = ReadRef(name + ".ref", size_t(k), count);
      ASSERT_EQ(ref.size(), count);
      // The two peers agree: dcmj2pnm gives grey as the stored value less
      // the lowest one.
      std::vector<int64_t> theirs;
      const std::string pnm = name + ".d." + std::to_string(k);
      ASSERT_TRUE(ReadPlainPNM(pnm + (c.Samples == 3 || palette ? ".ppm" : ".pgm"), theirs));
      if (!palette && c.Samples == 1 && c.Signed)
        for (int64_t& v : theirs) v -= int64_t(1) << (c.Stored - 1);
      ASSERT_EQ(theirs, ref) << "the peers part ways";
      for (const TKQDicomRange range : {kqdrAdjust, kqdrSetBlackWhite}) {
        SCOPED_TRACE(range == kqdrAdjust ? "kqdrAdjust" : "kqdrSetBlackWhite");
        bool aborting = false;
        const std::vector<int32_t> ours = Decoded(file, range, k, aborting);
        if (c.Stored > 16 && range == kqdrSetBlackWhite) {
          // No pixel format holds more than 16 bits as stored.
          EXPECT_TRUE(aborting);
          EXPECT_TRUE(ours.empty());
          continue;
        }
        ASSERT_FALSE(aborting);
        std::vector<int64_t> want;
        if (c.Allocated == 1) {
          // Set bits are white; MONOCHROME1 shows 0 as white.
          for (const int64_t v : ref) want.push_back(mono1 ? 1 - v : v);
        } else if (palette) {
          // 8-bit indexes give RGB bytes, wider ones the map's words.
          for (const int64_t v : ref) want.push_back(c.Stored > 8 ? v : v / 257);
        } else {
          want = RangeStep(ref, sh, range);
        }
        ASSERT_EQ(ours.size(), want.size());
        for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], want[i]) << "sample " << i;
      }
    }
    // Cut by a quarter of a frame: the Pixel Data value of a native file,
    // the end of an encapsulated one. The last frame fails; the first is
    // whole or fails.
    std::vector<uint8_t> cut;
    if (FileExists(name + ".cut.dcm")) {
      cut = ReadFileBytes(name + ".cut.dcm");
    } else {
      const std::vector<TItem> items = Items(file);
      ASSERT_GE(items.size(), 2u);
      cut.assign(file.begin(), file.end() - std::ptrdiff_t(8 + (items.back().Length + 3) / 4));
    }
    SCOPED_TRACE("cut by a quarter of a frame");
    for (int k = 0; k < kLayoutFrames; ++k) {
      bool aborting = false, whole = false;
      const std::vector<int32_t> ours = Decoded(cut, kqdrAdjust, k, aborting);
      if (k + 1 == kLayoutFrames)
        EXPECT_TRUE(aborting) << "frame " << k;
      else if (!aborting)
        EXPECT_EQ(ours, Decoded(file, kqdrAdjust, k, whole)) << "frame " << k;
    }
  }
  EXPECT_GT(files, 0) << "no cases in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DicomLayouts, testing::ValuesIn(kLayoutCases),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace kqdicompeers
