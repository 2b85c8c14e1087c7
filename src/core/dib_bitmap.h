#pragma once

// Two small pixel holders beside TKQBitmap.
//
// TKQDibbitmap: a bottom-up 1- or 24-bit pixel block that drawing code can
// target directly (screen capture, video frames, metafile import), with a
// fixed black and white colour table for 1 bit. It stands where a GDI
// section with its memory device context stood: its Target() is what a
// canvas draws on.
//
// TKQWorkBitmap: a plain buffer of typed rows for the scratch planes of
// filters (bytes, words, Singles, Doubles, Integers), in one block or, when
// one block cannot be had, in fragments.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/bitmap_info.h"
#include "platform/canvas_target.h"

class TBitmap;

#pragma pack(push, 1)
// The header followed by a two-entry colour table.
struct KQ_API TBitmapInfoHeader256 {
  TBitmapInfoHeader Header;
  TRGBQuad Colors[2];
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader256) == 48);

class KQ_API TKQDibbitmap final : public TKQPalettelessBitmap {
 public:
  TKQDibbitmap();
  ~TKQDibbitmap() override;

  void* GetScanline(int32_t Row) override;
  int32_t BitCount() const override { return static_cast<int32_t>(fBitCount); }
  int32_t Height() const override { return static_cast<int32_t>(fHeight); }
  int32_t Width() const override { return static_cast<int32_t>(fWidth); }
  // EKQException "Cannot resize TKQDibBitmap".
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  // kq1g for 1 bit, kq24RGB for 24 bits, else kqnull.
  TKQPixelFormat PixelFormat() const override;
  int64_t RowLen() const override { return fRowLen; }
  // kq1g and kq24RGB only; false for other formats.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat) override;
  // Another TKQDibbitmap: same size, depth and bytes; other sources are ignored.
  void Assign(TObject* Source) override;
  void AssignImage(TKQBaseBitmap* Source) override { Assign(Source); }

  // False for a zero size or a depth other than 1, 8 or 24 bits, and when
  // the pixels cannot be had (then everything is cleared).
  bool AllocateBits(uint32_t BmpWidth, uint32_t BmpHeight, uint32_t BmpBitCount);
  void FreeBits();
  // Dest becomes a 1- or 24-bit copy of this bitmap.
  void CopyToTBitmap(TBitmap* Dest);

  // First byte of the pixels (the bottom row); nullptr when not allocated.
  uint8_t* Bits() const { return fBits; }
  const TBitmapInfoHeader256& BitmapInfo() const { return fBitmapInfoHeader1; }
  // What drawing code draws on.
  TCanvasTarget& Target() { return fTarget; }

 private:
  class TDibTarget final : public TCanvasTarget {
   public:
    explicit TDibTarget(TKQDibbitmap& Owner) : owner_(Owner) {}
    int32_t TargetWidth() override { return owner_.Width(); }
    int32_t TargetHeight() override { return owner_.Height(); }
    TCanvasFormat TargetFormat() override;
    uint8_t* TargetRow(int32_t y) override { return static_cast<uint8_t*>(owner_.GetScanline(y)); }
    int32_t TargetPalette(uint32_t* Colors) override;

   private:
    TKQDibbitmap& owner_;
  };

  uint32_t fWidth = 0, fHeight = 0, fBitCount = 0, fRowLen = 0;
  TBitmapInfoHeader256 fBitmapInfoHeader1{};
  uint8_t* fBits = nullptr;
  std::vector<uint8_t> fStore;
  TDibTarget fTarget{*this};
};

class KQ_API TKQWorkBitmap : public TObject {
 public:
  TKQWorkBitmap() = default;
  // Allocates when both sizes are positive.
  TKQWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  ~TKQWorkBitmap() override;
  TKQWorkBitmap(const TKQWorkBitmap&) = delete;
  TKQWorkBitmap& operator=(const TKQWorkBitmap&) = delete;

  // Nothing when width, height and bit count are unchanged. std::bad_alloc
  // when no storage can be had (nor fragments, when the settings allow them);
  // EKQException "Invalid bitmap size" for negative sizes or a row length
  // that does not fit.
  void AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  void FreeBits();

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int32_t RowLen() const { return fRowLen; }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }
  int32_t FragmentsCount() const { return static_cast<int32_t>(fFragments.size()); }
  uint8_t* Bits() const { return fBits; }

  // Row address: one block keeps rows bottom-up, fragments top-down.
  uint8_t* Row(int32_t row) const;
  uint8_t* GetPByte(int32_t row, int32_t col) const { return Row(row) + col; }
  uint16_t* GetPWord(int32_t row, int32_t col) const {
    return reinterpret_cast<uint16_t*>(Row(row) + 2 * static_cast<int64_t>(col));
  }
  TRGB* GetPRGB(int32_t row, int32_t col) const {
    return reinterpret_cast<TRGB*>(Row(row) + 3 * static_cast<int64_t>(col));
  }
  float* GetPSingle(int32_t row, int32_t col) const {
    return reinterpret_cast<float*>(Row(row) + 4 * static_cast<int64_t>(col));
  }
  int32_t* GetPInteger(int32_t row, int32_t col) const {
    return reinterpret_cast<int32_t*>(Row(row) + 4 * static_cast<int64_t>(col));
  }
  double* GetPDouble(int32_t row, int32_t col) const {
    return reinterpret_cast<double*>(Row(row) + 8 * static_cast<int64_t>(col));
  }
  // Bit col of the row, most significant bit first.
  void SetBit(int32_t row, int32_t col, int32_t value);

 protected:
  // Seams over the allocators, so that tests can simulate exhausted memory.
  virtual void* AllocateBlock(int64_t Size);
  virtual void* AllocateFragment(int64_t Size);

 private:
  int32_t fWidth = 0, fHeight = 0, fBitCount = 0, fRowLen = 0;
  uint8_t* fBits = nullptr;
  int32_t fRowsPerFragment = 0;
  std::vector<uint8_t*> fFragments;
};
