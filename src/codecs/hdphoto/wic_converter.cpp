#include "codecs/hdphoto/wic_converter.h"

#include "convert/format_converter.h"
#include "core/bitmap.h"

bool TKQWICFormatConverter::Convert(TKQBitmap* Source, TKQBitmap* Dest,
                                    TKQPixelFormat DestPixelFormat, bool CheckParametersOnly,
                                    TKQProgressEvent OnProgressFunction,
                                    TObject* OnProgressSender) {
  switch (DestPixelFormat) {
    case kqnull:
    case kq32f:
    case kqCIELab:
    case kq32RGB:
      throw EKQException("Unsupported pixel format");
    default:
      break;
  }
  // The component's palette types start with a custom one we do not build.
  if (!Source || m_paletteType < 1) return false;
  const auto palette = static_cast<TKQPaletteType>(m_paletteType - 1);
  const auto dither = static_cast<TKQDitherType>(m_ditherType);
  if (!KQCanConvertFormat(DestPixelFormat, palette, dither)) return false;
  if (CheckParametersOnly || !Dest) return true;
  bool aborting = false;
  TProgressRec progress;
  progress.fOnProgress = OnProgressFunction;
  progress.Sender = OnProgressSender;
  progress.Aborting = &aborting;
  std::unique_ptr<TKQBitmap> out =
      KQConvertFormat(Source, DestPixelFormat, palette, dither, &progress);
  if (!out) return false;
  if (Source->HasAlphaChannel()) out->AlphaChannel()->AssignImage(Source->AlphaChannel());
  Dest->Assign(out.get());
  return true;
}
