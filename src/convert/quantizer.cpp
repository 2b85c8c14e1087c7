/*
 * Chooses a palette for a bitmap during construction and afterwards answers index queries from the
 * state that choice left behind. The constructor tests for grey first, then tries the exact
 * colours of a kq24RGB image before it builds boxes or a network; other sources lend their palette
 * or get a grey ramp. RGBIndex follows the same choice through fExactCount, fQT, fMethod and
 * fGrayScale, and goes back to the source bitmap for kq8p. KQRequireQuantizer repeats the cheap
 * part of these tests, so that a caller learns of the box limit before it starts.
 */
#include "convert/quantizer.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "base/numeric.h"
#include "convert/box_quantizer.h"
#include "convert/neural_quantizer.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/settings.h"

namespace {

// Packs the channels into separate bytes, so different colours never share a key: red 1, green 2,
// blue 3 give 0x010203.
uint32_t Key(TRGB c) {
  return c.b | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.r) << 16);
}

// Every palette entry or pixel has equal red, green and blue; formats
// without colour count as grey.
bool IsGrayScale(TKQBitmap* b) {
  const int32_t w = b->Width(), h = b->Height();
  switch (b->PixelFormat()) {
    case kq8p:
      for (int32_t i = 0; i < b->PaletteLength(); ++i) {
        const TRGB c = b->Palette(i);
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case kq24RGB:
    case kq32RGB: {
      // The step skips the fourth byte of kq32RGB, which has no part in the test.
      const int32_t step = b->PixelFormat() == kq24RGB ? 3 : 4;
      for (int32_t y = 0; y < h; ++y) {
        const auto* p = static_cast<const uint8_t*>(b->GetScanline(y));
        // A missing row ends the test as grey, since no coloured pixel was met before it.
        if (!p) return true;
        for (int32_t x = 0; x < w; ++x, p += step)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    case kq48RGB:
      for (int32_t y = 0; y < h; ++y) {
        const auto* p = static_cast<const TRGB48*>(b->GetScanline(y));
        if (!p) return true;
        for (int32_t x = 0; x < w; ++x)
          if (p[x].r != p[x].g || p[x].g != p[x].b) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

TKQQuantizer::TKQQuantizer(TKQBitmap* SrcBitmap, std::span<TRGB> ColorMap, int32_t NCol)
    : fNCol(NCol), fSrcBmp(SrcBitmap) {
  // A count of 0 would divide by zero in the ramp and the network, and a map
  // shorter than the count would be written past its end.
  if (!SrcBitmap || NCol < 1 || ColorMap.size() < static_cast<size_t>(NCol))
    throw EKQException("Invalid number of colors");
  fGrayScale = IsGrayScale(SrcBitmap);
  const TKQPixelFormat pf = SrcBitmap->PixelFormat();

  if (!fGrayScale && pf == kq24RGB) {
    // Returning here leaves fQT false, so Method() gives -1 and RGBIndex uses the exact map.
    if (BuildExactPalette(ColorMap)) return;
    const int32_t algorithm = GlobalSettings().ColorReductionAlgorithm();
    // With -1, 127 colours choose the boxes and 128 the network. A setting of 1 forces the boxes,
    // and every other value the network.
    fMethod = algorithm == -1 ? (NCol < 128 ? 1 : 0) : (algorithm == 1 ? 1 : 0);
    if (fMethod == 1) {
      if (NCol > TKQBoxQuantizer::kMaxBoxes)
        throw EKQException("Too many colors for the box quantizer");
      fBoxes = std::make_unique<TKQBoxQuantizer>(SrcBitmap, NCol, ColorMap.data());
    } else {
      fNeural = std::make_unique<TKQNeuralQuantizer>(
          SrcBitmap, NCol, GlobalSettings().ColorReductionQuality(), ColorMap.data());
    }
    fQT = true;
    return;
  }
  // Tested before the grey ramp so that a grey kq8p image keeps its own palette and order.
  if (pf == kq8p) {
    for (int32_t i = 0; i < NCol; ++i) ColorMap[static_cast<size_t>(i)] = SrcBitmap->Palette(i);
    return;
  }
  if (fGrayScale) {
    for (int32_t i = 0; i < NCol; ++i) {
      // Four colours give levels 0, 64, 128 and 192; the ramp starts at black and stops short of
      // white.
      const auto v = static_cast<uint8_t>(KQClampInt(TruncInt(256.0 / NCol * i), 0, 255));
      ColorMap[static_cast<size_t>(i)] = TRGB{v, v, v};
    }
  }
}

// Defined here because the header only declares the two quantizer classes, and unique_ptr needs
// their full types to delete them.
TKQQuantizer::~TKQQuantizer() = default;

void KQRequireQuantizer(TKQBitmap* Source, int32_t NCol) {
  // Only a setting of 1 can send more than 256 colours to the boxes; the automatic choice has
  // moved to the network by then.
  if (!Source || NCol <= TKQBoxQuantizer::kMaxBoxes ||
      GlobalSettings().ColorReductionAlgorithm() != 1)
    return;
  switch (Source->PixelFormat()) {
    case kq24RGB: {
      // Grey pictures and those of NCol colours or fewer take no boxes.
      if (IsGrayScale(Source)) return;
      std::unordered_set<uint32_t> seen;
      const int32_t w = Source->Width(), h = Source->Height();
      // Both loops stop once NCol + 1 different colours are seen, which already rules out an exact
      // palette.
      for (int32_t y = 0; y < h && static_cast<int32_t>(seen.size()) <= NCol; ++y) {
        const auto* row = static_cast<const TRGB*>(Source->GetScanline(y));
        if (!row) break;
        for (int32_t x = 0; x < w && static_cast<int32_t>(seen.size()) <= NCol; ++x)
          seen.insert(Key(row[x]));
      }
      if (static_cast<int32_t>(seen.size()) <= NCol) return;
      break;
    }
    case kq1g:
    case kq8p:
    case kq8g:
    case kq16g:
    case kq32f:
      // Grey, or no more than 256 colours once in 24 bits.
      return;
    // The remaining formats are refused without counting their colours.
    default:
      break;
  }
  throw EKQException("Too many colors for the box quantizer");
}

bool TKQQuantizer::BuildExactPalette(std::span<TRGB> ColorMap) {
  const int32_t w = fSrcBmp->Width(), h = fSrcBmp->Height();
  std::unordered_map<uint32_t, int32_t> seen;
  // The cap keeps a very large requested count from reserving memory for colours the image may not
  // have.
  seen.reserve(static_cast<size_t>(std::min(fNCol, 4096)) + 1);
  std::vector<TRGB> order;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const TRGB*>(fSrcBmp->GetScanline(y));
    if (!row) break;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t k = Key(row[x]);
      if (seen.count(k)) continue;
      // The (NCol + 1)-th colour ends the scan: no exact palette.
      if (static_cast<int32_t>(order.size()) == fNCol) return false;
      // The index is the colour's position in order, so the map and the copied palette agree.
      seen.emplace(k, static_cast<int32_t>(order.size()));
      order.push_back(row[x]);
    }
  }
  // Copied only after a full scan, so a failed attempt leaves ColorMap untouched for the next
  // strategy.
  std::copy(order.begin(), order.end(), ColorMap.begin());
  fSQ = std::move(seen);
  fExactCount = static_cast<int32_t>(order.size());
  return true;
}

int32_t TKQQuantizer::RGBIndex(TRGB Color) const {
  if (fExactCount > 0) {
    const auto it = fSQ.find(Key(Color));
    return it == fSQ.end() ? -1 : it->second;
  }
  // A kq8p source was given its own palette, grey or not: its indexes must
  // come from that palette, not from the grey ramp's formula.
  if (fSrcBmp->PixelFormat() == kq8p && !fQT) {
    const int32_t n = fSrcBmp->PaletteLength();
    for (int32_t i = 0; i < n; ++i)
      if (fSrcBmp->Palette(i) == Color) return i;
    return n;
  }
  // Red stands for all three channels. Level 200 with 16 colours gives 3200 / 256, index 12; 255
  // gives 15, so the index stays below fNCol.
  if (fGrayScale) return static_cast<int32_t>(static_cast<int64_t>(Color.r) * fNCol / 256);
  if (fQT) return fMethod == 0 ? fNeural->Search(Color) : fBoxes->Lookup(Color);
  return 0;
}
