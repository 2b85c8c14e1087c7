#pragma once

// The framework bitmap: an image that the framework's canvas can draw on and
// whose rows the library reads and writes directly. Rows run top-down (row
// 0 is the top), each padded to 32 bits:
//   pf1bit   1 bit per pixel, most significant bit first, with a 2-entry
//            colour table (black, white by default);
//   pf8bit   one byte per pixel with a 256-entry colour table (all black by
//            default); a grey-ramp table makes it a plain grey image;
//   pf15bit, pf16bit  16-bit words 5-5-5 and 5-6-5;
//   pf24bit  blue, green, red;
//   pf32bit  blue, green, red and a fourth byte.
// pfDevice is taken as pf32bit (the screen's depth); pf4bit and pfCustom
// are held as pf8bit.

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/export.h"
#include "platform/graphics.h"
#include "platform/object.h"

#pragma pack(push, 1)
// One colour-table entry, as device-independent bitmaps store it.
struct KQ_API TRGBQuad {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
  bool operator==(const TRGBQuad&) const = default;
};
#pragma pack(pop)

// Misuse of a bitmap (a row outside the image).
class KQ_API EInvalidGraphicOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A bitmap of the requested size cannot be had.
class KQ_API EOutOfResources : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KQ_API TBitmap : public TObject {
 public:
  TBitmap();
  ~TBitmap() override;

  int32_t Width() const;
  int32_t Height() const;
  // Size changes keep the overlapping pixels at the top-left corner; new
  // pixels are zero. A negative size counts as 0. EOutOfResources "Out of
  // system resources" when the pixels cannot be had (the bitmap is unchanged).
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  void SetSize(int32_t NewWidth, int32_t NewHeight);
  bool Empty() const;
  // Exchanges the whole picture (pixels, format, colour table, handle) with
  // Other's; each object stays where it is, so whoever holds it sees the
  // new picture. Cannot fail.
  void Swap(TBitmap& Other) noexcept { d.swap(Other.d); }

  TPixelFormat PixelFormat() const;
  // Converts the pixels to the new format (colour reduction through the
  // framework's own rules).
  void SetPixelFormat(TPixelFormat Value);

  // Address of row Row, 0 at the top. Valid until the next change of size,
  // format or colour table: callers that keep row addresses fetch them again
  // after any such change. EInvalidGraphicOperation "Scan line index out of
  // range" outside 0 .. Height - 1.
  uint8_t* ScanLine(int32_t Row);
  // Bytes from one row to the next.
  int64_t BytesPerLine() const;

  // Colour table of the 1- and 8-bit forms: 2 or 256 entries, 0 otherwise.
  // Get/Set handle entries Start .. Start + Count - 1 within the table and
  // return how many they handled.
  int32_t ColorTableSize() const;
  int32_t GetColorTable(int32_t Start, int32_t Count, TRGBQuad* Colors) const;
  int32_t SetColorTable(int32_t Start, int32_t Count, const TRGBQuad* Colors);

  // A number that stands for the bitmap's system handle: never 0 and never
  // handed out twice in the process. The bitmap gets a new one whenever its
  // pixels are made anew at another size.
  uint32_t Handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// A picture: holds one bitmap (its graphic) or nothing.
class KQ_API TPicture : public TObject {
 public:
  TBitmap* Graphic() const { return graphic_.get(); }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }
  int32_t Width() const { return graphic_ ? graphic_->Width() : 0; }
  int32_t Height() const { return graphic_ ? graphic_->Height() : 0; }
  // A copy of Source's graphic; null empties the picture.
  void Assign(const TPicture* Source);
  void SetBitmap(const TBitmap* Source);

 private:
  std::unique_ptr<TBitmap> graphic_;
};

// The system icon Id (32512 application, 32513 error, 32514 question,
// 32515 warning, 32516 information) drawn into Dest, a 24-bit bitmap, at
// (0, 0) in Width x Height over what Dest holds. Our own pictures, drawn at
// the asked size. False (Dest unchanged) for an unknown icon.
KQ_API bool KQDrawSystemIcon(TBitmap* Dest, int32_t Id, int32_t Width, int32_t Height);
