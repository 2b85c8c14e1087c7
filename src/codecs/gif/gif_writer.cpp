// Writing a bitmap as a complete one-frame GIF: header with a global
// colour table, graphic control extension, image, comment extension.

#include <algorithm>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_format.h"
#include "codecs/gif/gif_frame.h"
#include "core/byte_order.h"
#include "core/progress.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/codepage.h"
#include "platform/stream.h"

using namespace kq_gif;

namespace {

// One comment extension of all lines; a line longer than a sub-block takes
// several, and empty lines are left out (a zero size would end the chain).
bool WriteComments(TStream& s, const TKQStringList& lines, bool& aborting) {
  // Writes the extension in file order: introducer and label, sub-blocks, then a zero byte. The
  // first failed write returns at once, so every later step can assume that the bytes before it
  // are in place.
  const uint8_t head[2] = {kExtension, kLabelComment};
  if (!KQStreamWriteOrAbort(s, aborting, head, 2)) return false;
  for (const std::string& line : lines) {
    std::string bytes;
    KQUTF8ToCodePage(0, line, bytes);
    // 600 bytes go out as sub-blocks of 255, 255 and 90. The size has to fit the single byte
    // written before the data, hence the limit.
    for (size_t at = 0; at < bytes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - at);
      const auto size = static_cast<uint8_t>(n);
      if (!KQStreamWriteOrAbort(s, aborting, &size, 1) ||
          !KQStreamWriteOrAbort(s, aborting, bytes.data() + at, static_cast<int64_t>(n)))
        return false;
    }
  }
  // Written even when there are no lines; the file then holds a comment extension without text.
  const uint8_t end = 0;
  return KQStreamWriteOrAbort(s, aborting, &end, 1);
}

void Encode(TStream& s, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
            bool& aborting) {
  TKQProgressSteps reporter(progress, kqprEveryStep);
  // Reports are made at 0, 30, 70 and 100, and the flag is tested after the first three, so an
  // abort raised meanwhile stops the work before the next stage.
  reporter.Always(0);
  if (aborting) return;
  TFrameData f;
  if (!PrepareFrame(bitmap, params, false, f)) {
    aborting = true;
    return;
  }
  reporter.Always(30);
  if (aborting) return;

  uint8_t h[kHeaderSize] = {};
  std::string version = params.GIF_Version();
  // Only the length and the "GIF" prefix are tested, and a longer string is cut to its first six
  // characters by the copy below.
  if (version.size() < 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  std::copy_n(version.begin(), 6, h);
  KQPutLE16(h + kHdScreenWidth, static_cast<uint32_t>(f.Width));
  KQPutLE16(h + kHdScreenHeight, static_cast<uint32_t>(f.Height));
  // Colour resolution (from bit 4) and table size (from bit 0) both hold Bits - 1: for 8 bits the
  // two fields give 0x77 beside the table flag.
  h[kHdFlags] = static_cast<uint8_t>(kTablePresent | ((f.Bits - 1) << 4) | (f.Bits - 1));
  h[kHdBackground] = static_cast<uint8_t>(f.BackgroundIndex);
  h[kHdAspect] = 0;
  // The order of the calls is the order in the file, and || stops at the first one that fails.
  if (!KQStreamWriteOrAbort(s, aborting, h, kHeaderSize) || !WriteColorTable(s, f, aborting) ||
      !WriteGraphicControl(s, f, params, aborting) ||
      !WriteDescriptor(s, f, params, false, aborting))
    return;
  reporter.Always(70);
  if (aborting) return;
  if (!WriteImageData(s, f, params, aborting)) return;
  if (!WriteComments(s, params.GIF_Comments(), aborting)) return;
  const uint8_t trailer = kTrailer;
  if (!KQStreamWriteOrAbort(s, aborting, &trailer, 1)) return;
  reporter.Always(100);
}

}  // namespace

void KQEncodeGIF(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  try {
    // An exception ends as a set abort flag. What was already written stays in the stream, as
    // nothing here rewinds it.
    Encode(Stream, Bitmap, IOParams, Progress, abort.Flag());
  } catch (...) {
    abort.Flag() = true;
  }
}

void KQWriteGIFStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  KQEncodeGIF(Stream, Bitmap, IOParams, Progress);
}
