#pragma once

// The optional image-conversion plug-in: 25 further formats (file types
// 8193 to 8217) through ImageMagick's MagickWand, bound at run time. With
// the libraries absent, or lacking an entry point, every plug-in operation
// fails (abort flag, False, nothing written) and nothing else changes.

#include <cstdint>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

struct TKQMiscPluginsImageMagick_Format {
  int32_t typ;
  const char* des;
  const char* ext;
  const char* sue;
  bool wrt;
};
inline constexpr int32_t kKQMagickFormatCount = 25;
extern const TKQMiscPluginsImageMagick_Format kKQMagickFormats[kKQMagickFormatCount];

class TKQMiscPluginsImageMagick final {
 public:
  TKQMiscPluginsImageMagick() = delete;
  // Adds a registry row per format and removes the built-in PostScript
  // and PDF rows.
  static void RegisterPlugin();
  // Loads the libraries when needed; true when both are loaded with every
  // entry point.
  static bool IsAvailable();
  static void Initialize(bool Reinitialize);
  static void Finalize();
  // Tests replace the library names (empty texts restore the defaults).
  static void SetLibraryNames(const std::string& Wand, const std::string& Core);
};

// The registry functions of the plug-in rows; the row's type comes from
// IOParams.FileType (set by the component before it calls).
void KQDecodeMagickFormat(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                          TProgressRec& Progress, bool Preview);
void KQEncodeMagickFormat(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                          TProgressRec& Progress);
bool KQIsMagickFormatStream(TStream& Stream, int32_t FileType);
