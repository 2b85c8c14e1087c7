/*
 * Extracts bilevel rows, fax-codes them or converts a colour row to red, green, blue order. The
 * two page functions walk the bitmap from the top and report each row when progress is given; a
 * raised abort flag ends the loop between rows.
 */
#include "codecs/pdf/page_coding.h"

#include <cstring>

#include "codecs/tiff/ccitt.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "platform/stream.h"

std::vector<uint8_t> KQBilevelRows(TKQBitmap& Bitmap, TProgressRec* Progress) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const size_t rowBytes = static_cast<size_t>((w + 7) / 8);
  // Sized for the full page at once, so after an abort the rows not reached are still present, as
  // zeros.
  std::vector<uint8_t> out(rowBytes * static_cast<size_t>(h));
  TKQProgressSteps steps(Progress);
  if (Progress) steps.SetUnits(h);
  const bool* abort = Progress ? Progress->Aborting : nullptr;
  for (int32_t y = 0; y < h && !(abort && *abort); ++y) {
    std::memcpy(out.data() + rowBytes * static_cast<size_t>(y), Bitmap.GetScanline(y), rowBytes);
    steps.Step(y + 1);
  }
  return out;
}

std::vector<uint8_t> KQFaxCodePage(TKQBitmap& Bitmap, bool Group4, bool& Abort,
                                   TProgressRec* Progress) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  TMemoryStream coded;
  std::vector<uint8_t> ref;
  int32_t bits = 0;
  uint8_t pending = 0;
  // The reference row and the unfinished output byte live outside the lambda, because they carry
  // over from row to row.
  const auto code = [&](const uint8_t* row) {
    if (Group4)
      KQCCITTEncodeG4Row(row, w, coded, 1, Abort, ref, bits, pending);
    else
      KQCCITTEncodeRow2D(row, w, coded, 1, Abort, ref, bits, pending);
  };
  TKQProgressSteps steps(Progress);
  if (Progress) steps.SetUnits(h);
  for (int32_t y = 0; y < h && !Abort; ++y) {
    code(static_cast<const uint8_t*>(Bitmap.GetScanline(y)));
    steps.Step(y + 1);
  }
  // A null row after the last one closes the page with the same carried state.
  if (!Abort) code(nullptr);
  std::vector<uint8_t> out(coded.Memory(), coded.Memory() + coded.Size());
  // Five bytes grow to (5 + 3) / 4 * 4 = 8.
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

void KQRowToRGB(TKQBitmap& Bitmap, int32_t Row, uint8_t* Out) {
  KQCopySwapRB(Out, Bitmap.GetScanline(Row), Bitmap.Width());
}
