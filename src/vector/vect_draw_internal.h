#pragma once

// Shared steps of the object painters (vect_draw*.cpp); not for use elsewhere.

#include <cstdint>
#include <string>

#include "core/text_routines.h"
#include "platform/graphics.h"

class TKQCanvas;

namespace vect_draw {

// Narrowed to 32 bits, saturating; non-finite doubles give 0.
int32_t Sat32(int64_t v);
int32_t Sat32(double v);
// A record's zero-terminated text as UTF-8.
std::string TextOf(const char16_t* s);

// Selects the font of a LOGFONT with another height and a colour into the
// canvas for one drawing; the canvas's previous font comes back at the end.
class TFontScope {
 public:
  TFontScope(TKQCanvas& c, const TLogFontW& lf, int32_t height, TColor color);
  ~TFontScope();
  TFontScope(const TFontScope&) = delete;
  TFontScope& operator=(const TFontScope&) = delete;

 private:
  TKQCanvas& canvas_;
  TFont saved_;
};

}  // namespace vect_draw
