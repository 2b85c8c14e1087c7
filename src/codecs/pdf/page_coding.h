#pragma once

// The page data the PDF and PostScript writers share: a bilevel image's
// rows as held, and those rows fax-coded the way both documents declare
// them (rows as held, so that their set white bits are the coded "black"
// that /BlackIs1 true turns back).

#include <cstdint>
#include <vector>

#include "core/defs.h"

class TKQBitmap;

// The rows of a kq1g bitmap, ceil(width / 8) bytes each, top row first.
// With Progress, each row is reported and the copy stops at its abort flag.
std::vector<uint8_t> KQBilevelRows(TKQBitmap& Bitmap, TProgressRec* Progress = nullptr);
// Group 4 (or Group 3 two-dimensional) data of a kq1g bitmap, padded with
// zero bytes to a multiple of 4. Abort is the encoders' flag, which stops
// the page; with Progress, each row is reported.
std::vector<uint8_t> KQFaxCodePage(TKQBitmap& Bitmap, bool Group4, bool& Abort,
                                   TProgressRec* Progress = nullptr);
// One kq24RGB row in red, green, blue order.
void KQRowToRGB(TKQBitmap& Bitmap, int32_t Row, uint8_t* Out);
