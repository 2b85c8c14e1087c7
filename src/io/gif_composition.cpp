/*
 * Picks the sample depth for saving a composed GIF picture and lends it to the parameters while a
 * TKQComposedSaveDepth object lives. The constructor goes by the pixel format, counting colours
 * for 24-bit pictures, and keeps the old values for the destructor to write back. The parameters
 * must therefore outlive the object.
 */
#include "io/gif_composition.h"

#include <cstdint>
#include <unordered_set>

#include "io/params.h"

int32_t KQCountScreenColours(TKQBitmap& Picture, size_t Limit, bool& BlackAndWhite) {
  std::unordered_set<uint32_t> seen;
  BlackAndWhite = true;
  for (int32_t y = 0; y < Picture.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(Picture.GetScanline(y));
    if (!row) return static_cast<int32_t>(Limit + 1);
    // No 24-bit colour equals this value, so the first pixel of a row is never skipped as a
    // repeat.
    uint32_t last = UINT32_MAX;
    for (int32_t x = 0; x < Picture.Width(); ++x, row += 3) {
      const uint32_t c = row[0] | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16;
      if (c == last) continue;
      last = c;
      if (c != 0 && c != 0xFFFFFF) BlackAndWhite = false;
      // Stops at the first colour over Limit (257 for 256); BlackAndWhite then covers only the
      // pixels seen.
      if (seen.insert(c).second && seen.size() > Limit) return static_cast<int32_t>(seen.size());
    }
  }
  return static_cast<int32_t>(seen.size());
}

TKQComposedSaveDepth::TKQComposedSaveDepth(TKQBitmap* Picture, TIOParamsVals* Params) {
  if (!Picture || !Params || !Params->GIF_Composed() || Picture->IsEmpty()) return;
  int32_t bits = 8, samples = 1;
  switch (Picture->PixelFormat()) {
    case kq1g:
      bits = 1;
      break;
    case kq8p:
      break;
    case kq24RGB: {
      bool blackAndWhite = false;
      if (KQCountScreenColours(*Picture, 256, blackAndWhite) > 256) samples = 3;
      break;
    }
    default:
      return;
  }
  fParams = Params;
  fBits = Params->BitsPerSample();
  fSamples = Params->SamplesPerPixel();
  Params->SetBitsPerSample(bits);
  Params->SetSamplesPerPixel(samples);
}

TKQComposedSaveDepth::~TKQComposedSaveDepth() {
  if (!fParams) return;
  fParams->SetBitsPerSample(fBits);
  fParams->SetSamplesPerPixel(fSamples);
}
