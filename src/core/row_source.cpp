#include "core/row_source.h"

#include <cstring>

TKQRowSource::TKQRowSource(int32_t Width, int32_t Height, TKQPixelFormat Format)
    : fWidth(Width),
      fHeight(Height),
      fFormat(Format),
      fRowBytes((int64_t(Width) * KQPixelFormatBits[Format] + 31) / 32 * 4),  // as a bitmap's rows
      fRow(static_cast<size_t>(fRowBytes)),
      fCurrent(fRow.data()) {}

bool TKQRowSource::GiveRedFirst() {
  return fFormat == kq24RGB && fNext == 0 && !fFailed && SwitchToRedFirst();
}

void TKQRowSource::Fail() {
  fFailed = true;
  std::memset(fRow.data(), 0, fRow.size());
  fCurrent = fRow.data();
  if (fAbortFlag) *fAbortFlag = true;
}

void* TKQRowSource::GetSegment(TKQBitmap*, int32_t Row, int32_t Col, int32_t Width) {
  if (Col < 0 || Width < 0 || int64_t(Col) + Width > fWidth) return nullptr;
  // The row last read may be asked for again; an earlier or later one
  // cannot be had without the whole picture.
  if (!fFailed && Row != fNext - 1) {
    if (Row != fNext || Row >= fHeight) {
      Fail();
    } else if (const uint8_t* row = ReadRow(fRow.data()); !row) {
      Fail();
    } else {
      fCurrent = row;
      if (++fNext == fHeight && !Finish()) Fail();
    }
  }
  // Writers only read the rows of a source.
  return const_cast<uint8_t*>(fCurrent) + int64_t(Col) * KQPixelFormatBits[fFormat] / 8;
}
