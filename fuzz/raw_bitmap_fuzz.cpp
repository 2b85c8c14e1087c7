// libFuzzer target of the raw-pixel reader. The first byte chooses the
// layout (pixel format, planes, channel order, alignment, text form) and
// the next the bitmap's size; the rest is the data. Then the bitmap is
// written back in the same layout.
#include <cstdint>

#include "codecs/rawpixels/raw_bitmap.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const TKQPixelFormat kFormats[] = {kq1g, kq8p, kq8g, kq16g, kq32f, kq24RGB, kqCMYK, kq48RGB};
  const uint8_t layout = data[0], dims = data[1];
  TIOParamsVals params(nullptr);
  params.SetBMPRAW_Planes((layout & 0x08) ? plPlanar : plInterleaved);
  params.SetBMPRAW_ChannelOrder((layout & 0x10) ? coBGR : coRGB);
  params.SetBMPRAW_RowAlign((layout & 0x20) ? 32 : 8);
  params.SetBMPRAW_DataFormat(static_cast<TIOBMPRAWDataFormat>((layout >> 6) % 3));
  TKQBitmap bitmap;
  bitmap.Allocate(1 + (dims & 0x0F) * 3, 1 + (dims >> 4), kFormats[layout & 0x07]);
  TKQMemStream stream(data + 2, static_cast<int64_t>(size - 2));
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    KQDecodeRawBitmap(stream, &bitmap, params, progress);
  } catch (const EKQException&) {
    return 0;  // float samples as hexadecimal text: refused by design
  }
  TMemoryStream out;
  bool writeAbort = false;
  TProgressRec w;
  w.Aborting = &writeAbort;
  KQEncodeRawBitmap(out, &bitmap, params, w);
  return 0;
}
