#pragma once

// A picture a reader hands on a row at a time, top to bottom, as the pixels
// of a virtual bitmap: a writer that takes its rows in order writes it
// without the whole picture ever being held. Each row is read when the
// writer asks for it and stays valid until the next one is asked for.

#include <cstdint>
#include <vector>

#include "core/bitmap.h"

class TKQRowSource : public TKQVirtualBitmapProvider {
 public:
  TKQRowSource(int32_t Width, int32_t Height, TKQPixelFormat Format);

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  TKQPixelFormat Format() const { return fFormat; }

  // Where a failure is reported while the rows are taken: the writer's
  // abort flag, so that what it wrote is discarded. A row asked for out of
  // order, a row the file does not hold and the end of the file failing
  // all count as failures; the row handed out then reads as black.
  void SetAbortFlag(bool* Flag) { fAbortFlag = Flag; }
  // Every row was read and the file's end checked.
  bool Complete() const { return fNext == fHeight && !fFailed; }
  // A writer that stores 24-bit rows red first (as most files do) asks
  // before the first row: true when the rows then come red first, which
  // spares an exchange on each side. Otherwise they stay blue first.
  bool GiveRedFirst();

  // Drawing a source that is read once is not offered: nothing is drawn.
  void Render(TKQBitmap*, int32_t, int32_t, uint8_t**, int32_t, int32_t, int32_t, int32_t,
              const int32_t*, const int32_t*, int32_t, TKQRenderOperation, double) override {}
  void* GetSegment(TKQBitmap* Container, int32_t Row, int32_t Col, int32_t Width) final;

 protected:
  // Reads the next row into Row (the bitmap's layout, red first when asked
  // for) or into memory of its own that stays as it is until the next row
  // is asked for; answers where the row is, nullptr when it fails.
  virtual const uint8_t* ReadRow(uint8_t* Row) = 0;
  // Before the first row: whether the rows can come red first from now on.
  virtual bool SwitchToRedFirst() { return false; }
  // After the last row; false when the file's end fails.
  virtual bool Finish() { return true; }

 private:
  void Fail();

  int32_t fWidth, fHeight;
  TKQPixelFormat fFormat;
  int64_t fRowBytes;
  std::vector<uint8_t> fRow;
  const uint8_t* fCurrent;  // the row handed out last
  int32_t fNext = 0;        // the row ReadRow gives next
  bool fFailed = false;
  bool* fAbortFlag = nullptr;
};
