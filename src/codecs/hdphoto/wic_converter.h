#pragma once

// The imaging component's pixel-format converter, served by the library's
// own conversions.

#include <cstdint>

#include "core/defs.h"
#include "platform/object.h"

class TKQBitmap;

class TKQWICFormatConverter : public TObject {
 public:
  // The component's palette type (1: median cut, then the fixed palettes in
  // order) and dither type (0: none ... 8: error diffusion).
  uint32_t m_paletteType = 1;
  uint32_t m_ditherType = 0;

  // Whether Source (with its alpha channel) converts to DestPixelFormat with
  // these types; only then, and without CheckParametersOnly, Dest receives
  // the converted image. Source is never changed. EKQException
  // "Unsupported pixel format" for kqnull, kq32f, kqCIELab and kq32RGB.
  bool Convert(TKQBitmap* Source, TKQBitmap* Dest, TKQPixelFormat DestPixelFormat,
               bool CheckParametersOnly, TKQProgressEvent OnProgressFunction,
               TObject* OnProgressSender);
};
