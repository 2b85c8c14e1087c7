#pragma once

// What the save-parameters dialog's files share: the colour lists of the
// TIFF pages, the grouping of compressions and photometrics, and the colour
// panels' conversions.

#include <cstdint>

#include "core/defs.h"
#include "io/params.h"
#include "platform/graphics.h"

namespace io_previews_detail {

// Below it sizes are shown in bytes, from it in KB.
constexpr int64_t kSizeLimit = 102400;

// Colours of the full TIFF list.
enum { tcBW, tc16, tc256, tc65536, tc16M };
// Colours of the simplified TIFF list.
enum { tsc2, tsc16, tsc256, tsc16M };

inline bool IsFax(TIOTIFFCompression c) {
  return c == ioTIFF_CCITT1D || c == ioTIFF_G3FAX1D || c == ioTIFF_G3FAX2D || c == ioTIFF_G4FAX;
}
inline bool IsGrey(TIOTIFFPhotometInterpret p) {
  return p == ioTIFF_WHITEISZERO || p == ioTIFF_BLACKISZERO;
}

inline TRGB PanelRGB(TColor c) {
  c = ColorToRGB(c);
  return TRGB{static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
              static_cast<uint8_t>(c & 0xFF)};
}
inline TColor RGBToColor(TRGB c) {
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}

}  // namespace io_previews_detail
