#pragma once

// TKQBitmap: the image container the whole library works on. Its pixels live
// in memory (one 64-byte aligned block, or row fragments), in a
// delete-on-close temporary file reached one row at a time, or inside a
// framework bitmap that the framework's canvas can draw on.
//
// Row 0 is the top row in every location. With the default origin
// kqboBOTTOMLEFT a memory block keeps its rows bottom-up (like a
// device-independent bitmap) while fragments, the file and the framework
// bitmap keep them top-down; kqboTOPLEFT reverses every location.
//
// Storage and allocation: bitmap_storage.cpp. Rows, pixels, filling and
// copies: bitmap_pixels.cpp. Alpha channel: bitmap_alpha.cpp. The methods
// that work through the conversion units (pixel-format conversion,
// rendering, geometry) are defined beside them in src/convert, the reads and
// writes with the input/output component in src/io.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TBitmap;
class TCanvas;
class TKQBitmap;
class TKQSightraImage;  // core/sightra.h
struct TRect;           // platform/graphics.h
struct TKQCIELab;       // core/cmyk_lab.h
class TKQMask;          // core/mask.h
class TKQICC;           // core/icc_profile.h
class TKQDibbitmap;     // core/dib_bitmap.h (interchange)
class TStream;
// ---- size changes: declarations for the geometry block below
class TKQCanvas;  // core/kq_canvas.h
class TKQBitmapCanvasTarget;
// Alignments of Resize; the enumerators live in core/view_types.h.
enum TKQHAlign : int;
enum TKQVAlign : int;
// ---- end of size changes

enum TKQLocation : int { kqMemory, kqFile, kqTBitmap };
enum TKQBitmapOrigin : int { kqboBOTTOMLEFT, kqboTOPLEFT };
// kqmaVCL: the run-time heap; kqmaSystem: zero-filled system memory;
// kqmaAuto: KQAllocMem (heap below 1 MiB, system memory above).
enum TKQMemoryAllocator : int { kqmaVCL, kqmaSystem, kqmaAuto };
enum TKQDitherMethod : int { kqOrdered, kqThreshold, kqDithering };

// Supplies one pixel of a virtual bitmap.
using TKQRenderVirtualPixel =
    std::function<void(TObject* Sender, int32_t SrcX, int32_t SrcY, TRGB& outval)>;

// Abstract source of a virtual bitmap's pixels.
class KQ_API TKQVirtualBitmapProvider : public TObject {
 public:
  virtual void Render(TKQBitmap* Container, int32_t DestWidth, int32_t DestHeight,
                      uint8_t** DestScanlines, int32_t DestX1, int32_t DestY1, int32_t DestX2,
                      int32_t DestY2, const int32_t* SrcCols, const int32_t* SrcRows,
                      int32_t Transparency, TKQRenderOperation RenderOperation, double Opacity) = 0;
  // Address of Width pixels of row Row from column Col.
  virtual void* GetSegment(TKQBitmap* Container, int32_t Row, int32_t Col, int32_t Width) = 0;
};

// Abstract base of the library's bitmaps.
class KQ_API TKQBaseBitmap : public TObject {
 public:
  // Address of row Row (0 = top).
  virtual void* GetScanline(int32_t Row) = 0;
  void* Scanline(int32_t Row) { return GetScanline(Row); }
  virtual int32_t BitCount() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  // Resize keeping the pixels.
  virtual void SetWidth(int32_t Value) = 0;
  virtual void SetHeight(int32_t Value) = 0;
  virtual TKQPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* PaletteBuffer() = 0;
  virtual TRGB Palette(int32_t Index) const = 0;
  virtual void SetPalette(int32_t Index, TRGB Value) = 0;
  virtual int32_t PaletteLength() const = 0;
  virtual int32_t PaletteUsed() const = 0;
  virtual void SetPaletteUsed(int32_t Value) = 0;
  // (Re)allocates the pixels; false leaves the bitmap empty.
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight,
                        TKQPixelFormat ImagePixelFormat) = 0;
  // Copies another image (size, format, pixels, palette, alpha channel).
  virtual void Assign(TObject* Source) = 0;
  // Copies size, format, pixels and palette only.
  virtual void AssignImage(TKQBaseBitmap* Source) = 0;
  // Copies the palette and PaletteUsed into Dest.
  virtual void CopyPaletteTo(TKQBaseBitmap* Dest) = 0;

  TKQDataAccess Access() const { return fAccess; }
  void SetAccess(TKQDataAccess Value) { fAccess = Value; }

 protected:
  TKQDataAccess fAccess{kqdRead, kqdWrite};
};

// The palette side of a pixel holder that has no colour table: reads give
// black and nothing, writes are ignored.
class KQ_API TKQPalettelessBitmap : public TKQBaseBitmap {
 public:
  TRGB* PaletteBuffer() override { return nullptr; }
  TRGB Palette(int32_t) const override { return TRGB{0, 0, 0}; }
  void SetPalette(int32_t, TRGB) override {}
  int32_t PaletteLength() const override { return 0; }
  int32_t PaletteUsed() const override { return 0; }
  void SetPaletteUsed(int32_t) override {}
  void CopyPaletteTo(TKQBaseBitmap*) override {}
};

// Gives a bitmap the access a piece of work needs (write-only when rows are
// replaced whole, so that a file-held bitmap need not read them first) and
// restores the previous access on every way out.
class KQ_API TKQAccessGuard {
 public:
  TKQAccessGuard(TKQBaseBitmap* b, TKQDataAccess during) : b_(b), saved_(b->Access()) {
    b_->SetAccess(during);
  }
  ~TKQAccessGuard() { b_->SetAccess(saved_); }
  TKQAccessGuard(const TKQAccessGuard&) = delete;
  TKQAccessGuard& operator=(const TKQAccessGuard&) = delete;

 private:
  TKQBaseBitmap* b_;
  TKQDataAccess saved_;
};

// Pixels a conversion replaced, held until the operation that made it is
// done (TKQBitmap::SetPixelFormatKeeping, PutBackKept).
struct KQ_API TKQKeptPixels {
  TKQKeptPixels();
  ~TKQKeptPixels();
  TKQKeptPixels(const TKQKeptPixels&) = delete;
  TKQKeptPixels& operator=(const TKQKeptPixels&) = delete;
  explicit operator bool() const { return Pixels != nullptr; }
  void Clear();
  std::unique_ptr<TKQBitmap> Pixels;
  // The store the kept bitmap is left with once its pixels went back, made
  // beforehand so that putting them back cannot fail.
  std::unique_ptr<TKQFileBuffer> Store;
};

class KQ_API TKQBitmap : public TKQBaseBitmap {
 public:
  TKQBitmap();
  TKQBitmap(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat);
  // A copy of image (Assign).
  explicit TKQBitmap(TKQBitmap* image);
  // The image of a file or of a buffer holding file type Format (0: by
  // content), read as Read reads it (io/bitmap_read_write.cpp). IOParams,
  // when given, goes in and gets the image's parameters.
  TKQBitmap(const std::string& FileName, TIOParamsVals* IOParams);
  TKQBitmap(const void* Buffer, int32_t BufferSize, int32_t Format);
  // A copy of the inclusive rectangle Left..Right x Top..Bottom of image,
  // with the same rectangle of its alpha channel; empty when no room or a
  // row of image could not be had.
  TKQBitmap(TKQBitmap* image, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // The same from a framework bitmap (1-bit as kq1g, 4/8-bit as kq8p, others kq24RGB).
  TKQBitmap(TBitmap* image, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // An alpha channel: kq8g filled with 255; the framework-bitmap location
  // becomes memory.
  static std::unique_ptr<TKQBitmap> CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                         TKQLocation ImageLocation);
  ~TKQBitmap() override;

  // ------------------------------------------------------------ base slots
  void* GetScanline(int32_t Row) override;
  int32_t BitCount() const override;
  int32_t Height() const override;
  int32_t Width() const override;
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  TKQPixelFormat PixelFormat() const override;
  int64_t RowLen() const override;
  TRGB* PaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
  TRGB Palette(int32_t Index) const override;
  void SetPalette(int32_t Index, TRGB Value) override;
  int32_t PaletteLength() const override { return static_cast<int32_t>(fRGBPalette.size()); }
  int32_t PaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int32_t Value) override { fPaletteUsed = Value; }
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat) override;
  // Allocate for a caller that writes every pixel of every row before it
  // reads any (a decoder): the pixels of a block in memory may then hold
  // what a picture freed before held (KQAllocMemWhole), not zeros; the
  // padding at the rows' ends is zero all the same.
  bool AllocateWhole(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat);
  // How often the image was replaced as a whole (Allocate, Assign,
  // AssignImage, SwitchTo into it), whatever came of it: a load compares it
  // before and after its reader to tell whether the reader delivered one.
  uint64_t ReplaceCount() const { return fReplaceCount; }
  // A copy whose storage or rows (a file-held bitmap whose store failed)
  // cannot be had leaves the bitmap empty.
  void Assign(TObject* Source) override;
  // Assign made beside the picture and put in its place only once it is
  // whole (rows and alpha channel): false, with the picture as it was, when
  // it could not be made. Into storage that is not the bitmap's own (a
  // framework bitmap, caller memory, a provider) the whole copy, made
  // beside it first, is copied as by Assign.
  [[nodiscard]] bool AssignWhole(TKQBitmap* Source);
  // AssignImage that answers: false, with the picture as it was, when the
  // copy could not be made (no room, a row of Source that could not be
  // read, an empty Source).
  [[nodiscard]] bool AssignImageWhole(TKQBaseBitmap* Source);
  // The copies of an operation that cannot go on without them: AssignWhole
  // and AssignImageWhole that raise EKQException with the out-of-memory
  // text (kKQOutOfMemoryText) where those answer false; AssignWholeOrRaise
  // raises EReadError "Stream read error" instead when a row of Source (or
  // of its alpha channel) could not be read.
  void AssignWholeOrRaise(TKQBitmap* Source);
  void AssignImageOrRaise(TKQBaseBitmap* Source);
  void AssignImage(TKQBaseBitmap* Source) override;
  void CopyPaletteTo(TKQBaseBitmap* Dest) override;
  // AssignImage from a bitmap that is discarded afterwards (a worker's
  // result of the bitmap's own size or a new one): when AssignImage would
  // put the pixels in memory laid out as Source holds them, Source's block
  // is taken instead of copied; so it is when such a block would go to a
  // file that cannot be made. A file-held Source that would go to a file
  // hands its store over (EWriteError when a row never reached it). Source
  // is left empty either way.
  void TakeImage(TKQBitmap* Source);
  // Made, a picture built beside this one to replace it (a resize, a
  // conversion), takes its place whole: its pixels as TakeImage takes them
  // and its alpha channel, or none; this bitmap's settings stay. False,
  // with both as they were, when the pixels cannot be had.
  [[nodiscard]] bool TakeWhole(TKQBitmap* Made);
  // SetPixelFormat for an operation that may still fail: the pixels it
  // replaces (format, palette, rows and their store) go to Kept instead of
  // being freed, and PutBackKept makes them the picture again. Kept stays
  // empty where SetPixelFormat converts in place (a framework or virtual
  // bitmap), where there was nothing to convert or no room for the new form.
  void SetPixelFormatKeeping(TKQPixelFormat Value, TKQKeptPixels& Kept);
  // The kept pixels become the picture again, with the alpha channel it has
  // now; what the picture held since is freed. Raises nothing.
  void PutBackKept(TKQKeptPixels& Kept) noexcept;
  // Cuts the bitmap (and its alpha channel) down to the Width x Height
  // rectangle at Left, Top within the storage it has, taking no new
  // storage: a result made beside a picture is cut without a third image
  // held. False, with the bitmap as it was, when its rows do not lie in one
  // block of memory, its pixels are less than a byte or the rectangle is
  // not inside it. The block keeps its size until the pixels are replaced.
  [[nodiscard]] bool CutInPlace(int32_t Left, int32_t Top, int32_t Width, int32_t Height);

  // ------------------------------------------------------------ storage
  // Releases the pixels and what is tied to them; format, location, origin
  // and the other settings are kept.
  void FreeImage(bool freeAlpha);
  bool IsEmpty() const;
  // Makes the bitmap a view of a framework bitmap it does not own.
  void EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage);
  // Makes the bitmap a view of caller memory holding bmpHeight rows of
  // RowLen bytes in the order that Origin gives.
  void EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight,
                         TKQPixelFormat bmpPixelFormat, bool DoFreeImage, TKQBitmapOrigin Origin);
  TKQLocation Location() const { return fLocation; }
  void SetLocation(TKQLocation Value);
  // Hands the whole storage to Target; this bitmap is left empty.
  void SwitchTo(TKQBitmap* Target);
  // Keeps a copy of the current state; RestoreState brings back the last one.
  void SaveState();
  void RestoreState();
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t Value);
  // Takes over size and format changes made on the framework bitmap directly.
  void UpdateFromTBitmap();
  // Copies the palette into the framework bitmap's colour table.
  void UpdateVclPalette();
  // Moves the pixels into a framework bitmap and returns it.
  TBitmap* VclBitmap();
  // The framework canvas over the bitmap (moved into a framework bitmap).
  // Drawing coordinates are row indexes whatever the origin.
  TCanvas* Canvas();
  // The framework canvas when Canvas() made one, else null; the pixels stay
  // where they are.
  TCanvas* CanvasOpt() const { return fCanvas; }
  // The anti-aliased canvas over Canvas(), made on first use and freed
  // with the storage (a new size, format or location makes a new one).
  TKQCanvas* KQCanvas();
  // Matches the canvas's rows to the origin: a kqboTOPLEFT bitmap's rows
  // lie the other way round in the framework bitmap.
  void AdjustCanvasOrientation();
  // -1 until set; setting it the first time turns the bitmap into a kq8g
  // framework bitmap, and a value other than -1 makes the canvas pen and
  // brush the grey of that byte, so the canvas draws alpha values.
  int32_t CanvasCurrentAlpha() const { return fCanvasCurrentAlpha; }
  void SetCanvasCurrentAlpha(int32_t Value);

  // Lowest-addressed row: the block's first byte, or the framework bitmap's
  // top row (its rows run top-down).
  void* Memory() const;
  // Row addresses of the framework bitmap, one per row index; empty elsewhere.
  uint8_t* const* TBitmapScanlines() const {
    return fBitmapScanlines.empty() ? nullptr : fBitmapScanlines.data();
  }
  // The temporary-file store of a bitmap located in a file.
  TKQFileBuffer& FileStore() { return *fmemmap; }
  // Writes back the rows a file-held bitmap keeps on loan from its store
  // (GetRow's stay until FreeRow), and its alpha channel's, and raises
  // EWriteError "Stream write error" when a write back to either store has
  // failed since the last check: the picture is not what was written. A
  // failure is reported once (TKQFileBuffer::TakeWriteFailed).
  void WriteBackRows();
  bool EncapsulatedFromTBitmap() const { return fEncapsulatedFromTBitmap; }
  bool EncapsulatedFromMemory() const { return fEncapsulatedFromMemory; }
  int32_t ChannelCount() const;
  TKQBitmapOrigin Origin() const { return fOrigin; }
  // A changed origin reverses the stored rows too, so the image stays upright.
  void SetOrigin(TKQBitmapOrigin Value);
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  bool IsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool Value) { fIsAlpha = Value; }
  // Unless set, a little under the memory available when asked: bitmaps are
  // made far more often than large ones are allocated.
  int64_t MinFileSize() const;
  void SetMinFileSize(int64_t Value) { fMinFileSize = Value; }
  TKQDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TKQDitherMethod Value) { fDefaultDitherMethod = Value; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double Value) { fBlackValue = Value; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double Value) { fWhiteValue = Value; }
  int32_t Contrast() const { return fContrast; }
  void SetContrast(int32_t Value) { fContrast = Value; }
  int32_t ChannelOffset(int32_t i) const { return fChannelOffset[i & 3]; }
  void SetChannelOffset(int32_t i, int32_t Value) { fChannelOffset[i & 3] = Value; }
  bool EnableChannelOffset() const { return fEnableChannelOffset; }
  void SetEnableChannelOffset(bool Value) { fEnableChannelOffset = Value; }
  TKQMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TKQMemoryAllocator Value) { fMemoryAllocator = Value; }
  void* UndoInfo() const { return fUndoInfo; }
  void SetUndoInfo(void* Value) { fUndoInfo = Value; }
  int32_t FragmentsCount() const { return static_cast<int32_t>(fFragments.size()); }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }

  // Virtual bitmaps: size and format without storage; pixels come from the
  // event or the provider.
  TKQRenderVirtualPixel OnRenderVirtualPixel;
  TKQVirtualBitmapProvider* VirtualBitmapProvider() const { return fVirtualBitmapProvider.get(); }
  // Takes ownership; the previous provider is freed.
  void SetVirtualBitmapProvider(std::unique_ptr<TKQVirtualBitmapProvider> Value) {
    fVirtualBitmapProvider = std::move(Value);
  }
  bool IsVirtual() const { return OnRenderVirtualPixel || fVirtualBitmapProvider; }

  // (convert/bitmap_render.cpp) Display adjustments apply only inside a non-empty
  // AdjustmentsMask (created empty on first use). ColorProfile is the image's
  // profile (created empty); RenderColorProfile the display's (created sRGB).
  TKQMask* AdjustmentsMask();
  TKQMask* AdjustmentsMaskOpt() const { return fAdjustmentsMask.get(); }
  void FreeAdjustmentsMask() { fAdjustmentsMask.reset(); }
  TKQICC* ColorProfile();
  TKQICC* ColorProfileOpt() const { return fColorProfile.get(); }
  TKQICC* RenderColorProfile();
  // Takes Source's colour profile (or none when Source has none): a result
  // made beside a picture carries the picture's through the hand-over.
  void CopyColorProfileFrom(const TKQBitmap* Source);
  void ClearColorProfile();

 private:
  // This bitmap's colour profile becomes Profile's (none when Profile holds
  // none) without allocating, for a hand-over that must not fail once the
  // pixels have moved; Profile is left with this bitmap's former one or
  // nothing.
  void TakeColorProfile(std::shared_ptr<TKQICC>& Profile) noexcept;
  // Shared pointers keep their deleters, so the owners' files need not see
  // the complete types.
  std::shared_ptr<TKQMask> fAdjustmentsMask;
  std::shared_ptr<TKQICC> fColorProfile;
  std::shared_ptr<TKQICC> fRenderColorProfile;

 public:
  // ------------------------------------------------------------ rows
  // Like GetScanline, but a file-located bitmap maps a fresh row that stays
  // valid until FreeRow(Row); several rows may be mapped at once.
  void* GetRow(int32_t Row);
  void FreeRow(int32_t Row);
  // Address of Width pixels of row Row from column Col (the row start for kq1g).
  void* GetSegment(int32_t Row, int32_t Col, int32_t Width);

  // ------------------------------------------------------------ pixels
  // Typed accessors: no bounds or format checks. The setters clear Full when
  // the value is below the format's maximum.
  uint8_t GetPixelByte(int32_t x, int32_t y);
  void SetPixelByte(int32_t x, int32_t y, uint8_t v);
  uint16_t GetPixelWord(int32_t x, int32_t y);
  void SetPixelWord(int32_t x, int32_t y, uint16_t v);
  float GetPixelSingle(int32_t x, int32_t y);
  void SetPixelSingle(int32_t x, int32_t y, float v);
  TCMYK GetPixelCMYK(int32_t x, int32_t y);
  void SetPixelCMYK(int32_t x, int32_t y, TCMYK v);
  TKQCIELab GetPixelCIELab(int32_t x, int32_t y);
  void SetPixelCIELab(int32_t x, int32_t y, TKQCIELab v);
  TRGB GetPixelRGB24(int32_t x, int32_t y);
  void SetPixelRGB24(int32_t x, int32_t y, TRGB v);
  uint32_t GetPixelRGB32(int32_t x, int32_t y);
  void SetPixelRGB32(int32_t x, int32_t y, uint32_t v);
  TRGB48 GetPixelRGB48(int32_t x, int32_t y);
  void SetPixelRGB48(int32_t x, int32_t y, TRGB48 v);
  TRGB* GetPixelPtrRGB24(int32_t x, int32_t y);
  TRGB48* GetPixelPtrRGB48(int32_t x, int32_t y);

  // Colour of any format as TRGB, and back.
  TRGB Pixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, TRGB Value);

  // ------------------------------------------------------------ alpha
  // The alpha byte (the channel is created when missing).
  uint8_t Alpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t Value);
  // The alpha channel, created (opaque) when missing; nullptr for a bitmap
  // that is itself an alpha channel.
  TKQBitmap* AlphaChannel();
  // Stores Value (ownership passes to this bitmap) and marks it IsAlpha. The
  // previous channel is released, not freed: the caller that swaps channels
  // keeps it.
  [[nodiscard]] TKQBitmap* SetAlphaChannel(TKQBitmap* Value);
  TKQBitmap* AlphaChannelOpt() const { return fAlphaChannel; }
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  // Frees the alpha channel; with Merge a kq24RGB bitmap is first composed
  // over BackgroundColor.
  void RemoveAlphaChannel(bool Merge, TColor BackgroundColor);
  void RemoveAlphaChannel() { RemoveAlphaChannel(false, clWhite); }
  // Ramps the alpha channel toward transparent areas and the border over
  // about iFeatherDepth pixels, then smooths it.
  void FeatherAlphaEdges(int32_t iFeatherDepth);
  // The same on a kq8g channel held apart (one made beside a picture);
  // its working memory is had before any value changes.
  static void FeatherAlpha(TKQBitmap* Alpha, int32_t iFeatherDepth);
  // Each alpha byte of Dest's rectangle becomes the larger of source and destination.
  void MergeAlphaRectTo(TKQBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                        int32_t RectWidth, int32_t RectHeight);
  // (bitmap_mask.cpp) This bitmap becomes a copy of a mask: a 1-bit mask
  // gives kq1g, an 8-bit one kq8g, Full follows the mask; nullptr fills the
  // bitmap with 255; other depths copy nothing.
  void CopyFromTKQMask(TKQMask* Source);
  // Dest becomes a mask of this bitmap: kq1g a 1-bit mask, kq8g an 8-bit
  // one (Full copied), kq24RGB an 8-bit mask of the grey levels shr 2;
  // other formats do nothing.
  void CopyToTKQMask(TKQMask* Dest);
  // Dest becomes the mask's bounding box of this bitmap (addressed in mask
  // coordinates), alpha included: where the mask is clear, Background, or
  // without it the box's own pixels. An empty mask leaves Dest as it is. False,
  // with Dest empty, when the box could not be had whole (no room, a row of
  // this bitmap that could not be read).
  [[nodiscard]] bool CopyWithMask1(TKQBitmap* Dest, TKQMask* SourceMask, TColor Background);
  [[nodiscard]] bool CopyWithMask1(TKQBitmap* Dest, TKQMask* SourceMask);
  // This bitmap holds the mask's box only; it lands in Dest at the box's
  // place where DestMask is set, its alpha channel into Dest's; an empty
  // mask leaves Dest as it is. False when a row of either could not be had
  // (TKQMask::CopyKQBitmap).
  [[nodiscard]] bool CopyWithMask2(TKQBitmap* Dest, TKQMask* DestMask);

  // ------------------------------------------------------------ interchange
  // (bitmap_interchange.cpp) Copies to and from the other image holders.
  // Dest becomes a copy (1-, 8- or 24/32-bit; kq16g and kq32f as 8-bit
  // grey). EKQException for kqCMYK, kq48RGB and kqCIELab.
  void CopyToTBitmap(TBitmap* Dest);
  // This bitmap becomes a copy of Source (1-bit as kq1g, 1-bit with colours,
  // 4- and 8-bit as kq8p, 15/16/24-bit as kq24RGB, 32-bit as kq32RGB).
  void CopyFromTBitmap(TBitmap* Source);
  void CopyFromTDibBitmap(TKQDibbitmap* Source);
  // Source's rows into this bitmap at (x, y), clipped on every side.
  void MergeFromTDibBitmap(TKQDibbitmap* Source, int32_t x, int32_t y);
  void CopyToTDibBitmap(TKQDibbitmap* Dest, int32_t source_x, int32_t source_y, int32_t sourceWidth,
                        int32_t sourceHeight);
  // From a packed device-independent bitmap (KQPackedDIBToBitmap).
  void CopyFromDIB(const void* DIB, int64_t DIBSize);
  void CopyFromDIB(const void* BitmapInfo, int64_t InfoSize, const void* Pixels,
                   int64_t PixelsSize);
  // A packed bitmap of the whole bitmap or of x1 .. x2 - 1, y1 .. y2 - 1, at
  // the settings' default resolution; empty when it cannot be made.
  std::vector<uint8_t> CreateDIB();
  std::vector<uint8_t> CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Copies SrcHeight rows of SrcRowLen bytes (stored in SrcOrigin's order).
  void CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight,
                      TKQPixelFormat SrcPixelFormat, TKQBitmapOrigin SrcOrigin, int32_t SrcRowLen);
  // Load and save through a temporary input/output component
  // (io/bitmap_read_write.cpp); true when it did not abort. IOParams, when given, goes in (and
  // comes back from Read).
  bool Read(const std::string& FileName, TIOParamsVals* IOParams = nullptr);
  bool Read(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams = nullptr);
  bool Read(const void* Buffer, int32_t BufferSize, int32_t FileType,
            TIOParamsVals* IOParams = nullptr);
  // Reads a module resource (type and name texts as TKQResourceExtractor
  // holds them; ResID names "INTRESOURCE:<id>") with the reader of
  // FileType (0: by content). An empty Module: the program's own resources.
  bool LoadFromResource(const std::string& Module, const std::string& ResName,
                        const std::string& ResType, int32_t FileType);
  bool LoadFromResource(const std::string& Module, int32_t ResID, const std::string& ResType,
                        int32_t FileType);
  bool Write(const std::string& FileName, TIOParamsVals* IOParams = nullptr);
  bool Write(TStream& Stream, int32_t FileType, TIOParamsVals* IOParams = nullptr);
  // ------------------------------------------------------------ end of interchange

  // ------------------------------------------------------------ pixel-format conversion
  // (convert/bitmap_convert.cpp)
  // Converts the pixels in place (a virtual bitmap only records the value).
  // When the new storage cannot be had the image stays as it was.
  void SetPixelFormat(TKQPixelFormat Value);
  // Fills this bitmap, allocated in its target format, from Source's pixels;
  // nothing unless both have the same size, the formats differ and this
  // bitmap is not held in a framework bitmap. Source is left unchanged.
  void CopyAndConvertFormat(TKQBitmap* Source);
  // True when the format is allowed (an empty set allows all); with
  // AutoConvert an unallowed format converts to the preferred allowed one,
  // and the answer is whether that conversion took place.
  bool CheckFormat(TKQPixelFormatSet AllowedFormats, bool AutoConvert);
  // The format CheckFormat would leave: the current one when allowed, else
  // the one it would convert to; false when it would refuse. Changes nothing.
  bool CheckedFormat(TKQPixelFormatSet AllowedFormats, bool AutoConvert,
                     TKQPixelFormat& Target) const;

  // ------------------------------------------------------------ fill and copy
  void Fill(double Value);
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);
  // Copies the rectangle (clipped to both bitmaps) row by row, between equal
  // formats, kq1g to kq24RGB, and from a pixel event to kq24RGB. False when a
  // row of either could not be had (a file-held one whose store failed): the
  // copy stopped there; false too, with nothing copied, for any other pair
  // of formats (an empty bitmap's kqnull included).
  [[nodiscard]] bool CopyRectTo(TKQBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX,
                                int32_t DstY, int32_t RectWidth, int32_t RectHeight);
  // Full := every pixel byte is 255.
  void SyncFull();

  // ------------------------------------------------------------ rendering
  // Drawing this bitmap scaled into a kq24RGB bitmap, a framework bitmap or a
  // canvas (convert/bitmap_render.cpp); the scaled copy with transparency and
  // the merge with alpha (convert/bitmap_stretch.cpp); the display
  // adjustments made permanent, the scans and the vision-library bridge
  // (bitmap_utils.cpp).
  //
  // RenderToTKQBitmap: ABitmap must be kq24RGB. The row table, when given,
  // holds one row address per destination row; XLUT and YLUT, when given,
  // hold source columns and rows indexed from the clipped destination
  // rectangle's corner. Tables the call builds come from KQAllocMem: freed
  // when FreeTables, else handed back (indexed the same way) for the caller
  // to KQFreeMem. UpdRect's Right and Bottom are the last column and row.
  // False when part of what was asked was left out: a row of either bitmap
  // that could not be had (drawn without it, or at the constant weight for
  // an alpha row), no room for the tables or a resampled copy, a provider
  // or pixel handler that failed.
  bool RenderToTKQBitmap(TKQBitmap* ABitmap, uint8_t**& ABitmapScanline, int32_t*& XLUT,
                         int32_t*& YLUT, const TRect* UpdRect, int32_t xDst, int32_t yDst,
                         int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                         int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                         int32_t Transparency, TResampleFilter Filter, bool FreeTables,
                         TKQRenderOperation RenderOperation, double Opacity);
  void RenderToTBitmap(TBitmap* ABitmap, uint8_t**& ABitmapScanline, int32_t*& XLUT, int32_t*& YLUT,
                       const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst,
                       int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                       bool EnableAlpha, bool SolidBackground, int32_t Transparency,
                       TResampleFilter Filter, bool FreeTables, TKQRenderOperation RenderOperation,
                       double Opacity);
  // RenderToTKQBitmapEx: RenderToTKQBitmap with tables of its own, its answer
  // the same (false when part of the drawing was left out).
  bool RenderToTKQBitmapEx(TKQBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                           int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                           bool bEnableAlpha, int32_t Transparency, TResampleFilter Filter,
                           TKQRenderOperation RenderOperation, double Opacity);
  void RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                         int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                         bool bEnableAlpha, int32_t Transparency, TResampleFilter Filter,
                         TKQRenderOperation RenderOperation, double Opacity);
  void RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                         int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                         int32_t Transparency, TResampleFilter Filter,
                         TKQRenderOperation RenderOperation, double Opacity);
  void RenderToCanvasWithAlpha(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                               int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                               int32_t dySrc, int32_t Transparency, TResampleFilter Filter,
                               TKQRenderOperation RenderOperation, double Opacity);
  void DrawToCanvasWithAlpha(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t Transparency,
                             double Opacity);
  void DrawToTKQBitmap(TKQBitmap* Dest, int32_t XDest, int32_t YDest);
  void DrawToTKQBitmap(TKQBitmap* Dest, int32_t XDest, int32_t YDest, const TKQRectangle& SrcRect);
  void DrawToTKQBitmap(TKQBitmap* Dest, const TKQRectangle& DestRect, const TKQRectangle& SrcRect,
                       TResampleFilter Filter);
  // The printing path: with a filter the resampled image goes out in strips
  // of bounded memory; without one the whole image is stretched.
  void RenderToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      TResampleFilter Filter, double Gamma);
  void DrawToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst);

  // Scaled copy of pixels (kq24RGB and kq1g sources) and transparency into
  // a kq24RGB Dest and its alpha channel; no blending.
  void StretchRectTo(TKQBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                     int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                     TResampleFilter Filter, int32_t Transparency, double Opacity);
  // "Over" compositing of Bitmap (kq24RGB or kq32RGB) onto this kq24RGB
  // bitmap through a render operation, keeping this bitmap's alpha.
  void MergeWithAlpha(TKQBitmap* Bitmap, int32_t DstX = 0, int32_t DstY = 0, int32_t DstWidth = -1,
                      int32_t DstHeight = -1, int32_t Transparency = 255,
                      TResampleFilter ResampleFilter = rfNone,
                      TKQRenderOperation Operation = kqlNormal, bool Resample = false,
                      int32_t SrcX = 0, int32_t SrcY = 0, double Opacity = 1.0);
  void AutoCalcBWValues();
  void StretchValues();
  void FixContrast();
  void FixChannelOffset();
  bool IsAllBlack();
  bool IsGrayScale();
  // kq32RGB only: fourth byte to alpha channel (true) or back (false).
  void SynchronizeRGBA(bool RGBAtoAlpha);
  // Digest of the rows (whole RowLen, last row first) and the kq8p palette;
  // Algorithm as TKQHashStream takes it.
  std::string GetHash(uint32_t Algorithm);
  // The vision library's image over this bitmap's pixels (kq8p becomes
  // kq24RGB first, the origin top-left); nullptr while the library is not
  // available, and for kqnull or rows that are not one block. The image
  // must go before the pixels change. EKQException "Vision library error"
  // when the library fails.
  std::unique_ptr<TKQSightraImage> GetSightraImage();
  // Takes size, format and rows (and alpha) from a vision-library image.
  void AssignSightraImage(TKQSightraImage* Source);

  // ------------------------------------------------------------ size changes
  // (convert/bitmap_geometry.cpp) Size changes that keep the pixels, moves within
  // the bitmap, the geometry operations as methods, and region-of-interest
  // bitmaps and canvases that write themselves back when freed.
  //
  // Grows or shrinks to NewWidth x NewHeight placing the old pixels by the
  // alignments; new area takes BackgroundValue (as FillRect takes it) and,
  // in the alpha channel, AlphaValue.
  void Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t AlphaValue,
              TKQHAlign HorizAlign, TKQVAlign VertAlign);
  // Copies the inclusive rectangle (x1, y1)..(x2, y2) to (DstX, DstY), both
  // clipped to the bitmap; with FillSource the rectangle is first filled with
  // BackgroundValue. The alpha channel is not moved.
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                  double BackgroundValue, bool FillSource);
  // Mirrors the pixels and the alpha channel.
  void Flip(TFlipDir Dir);
  // Turns counter-clockwise by Angle degrees, growing to hold the result; the
  // alpha channel turns alongside and its new corners are transparent.
  void Rotate(double Angle, TKQAntialiasMode AntiAliasMode, TColor BackgroundColor);
  void Rotate(double Angle, bool AntiAlias, TKQAntialiasMode AntialiasMode, TColor BackgroundColor);
  void RotateEx(double Angle, TKQAntialiasMode AntialiasMode, TColor BackgroundColor,
                const TKQProgressEvent& OnProgress, TObject* Sender);
  // Resamples in place to the size KQCalcResampleSize makes of the request;
  // nothing for an empty bitmap or the current size.
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                bool bMaintainAspectRatio);
  // A bitmap of the inclusive rectangle that writes itself back into this
  // one when it is freed: with PerformAlphaCompositing a kq32RGB bitmap of
  // zeros merged back through its fourth byte, else a copy (alpha channel
  // included, converted to ROIPixelFormat unless kqnull) copied back. It
  // must be freed before this bitmap.
  std::unique_ptr<TKQBitmap> CreateROIBitmap(const TRect& Rect, TKQPixelFormat ROIPixelFormat,
                                             bool PerformAlphaCompositing);
  // A canvas over a region bitmap that draws in this bitmap's coordinates;
  // freeing it writes the drawing back. It must be freed before this bitmap.
  std::unique_ptr<TKQCanvas> CreateROICanvas(const TRect& Rect, bool AntiAlias, bool UseGDIPlus,
                                             bool PerformAlphaCompositing);
  // ------------------------------------------------------------ end of size changes

 protected:
  // Seams over the allocators, so that tests can simulate exhausted memory.
  virtual void* AllocateBlock(int64_t Size, TKQMemoryAllocator Allocator);
  virtual void FreeBlock(void* Block, TKQMemoryAllocator Allocator);
  virtual void* AllocateFragment(int64_t Size);

 private:
  void InitDefaults();
  // SwitchTo with the file store this bitmap keeps made beforehand, so that
  // the hand-over itself cannot fail.
  void SwitchTo(TKQBitmap* Target, std::unique_ptr<TKQFileBuffer> FreshStore);
  bool AllocateStorage();
  bool AllocateFileStore(int64_t Size);
  bool AllocateFragments();
  void FreeFragments();
  bool AllocateInTBitmap();
  void RebuildScanlineTable();
  void ComputeFormatFacts();
  // A row of a file-held bitmap on loan from its store (Pin: a GetRow loan).
  void* LendRow(int32_t Row, bool Pin);
  // False when a row's write back to the file store failed.
  bool UnMapAllRows();
  // The size up to which a bitmap stays in memory when Available bytes are
  // free (-1: not known).
  static int64_t MinFileSizeFor(int64_t Available);
  int32_t StorageRow(int32_t Row) const { return fOrigin == kqboTOPLEFT ? fHeight - Row - 1 : Row; }
  void* VirtualSegment(int32_t Row, int32_t Col, int32_t Width);
  // False when a row of either could not be had (the copy stops there).
  [[nodiscard]] bool CopyRowsFrom(TKQBaseBitmap* Source);
  // AssignImage's copy; false, with the picture as it was, when the copy
  // could not be made.
  [[nodiscard]] bool CopyImageFrom(TKQBaseBitmap* Source);
  // The pixels of Source, as rows of Origin, put into this bitmap's
  // framework bitmap (its palette or greys in the colour table); nothing
  // else changes. False, with the picture as it was, when the framework
  // bitmap cannot be had or a row of Source cannot be read.
  [[nodiscard]] bool CopyIntoFramework(TKQBaseBitmap* Source, TKQBitmapOrigin Origin,
                                       const std::vector<TRGB>& Palette);
  // What a copy takes with the pixels, read from its source before anything
  // of the picture changes: putting it in place afterwards allocates
  // nothing, so a copy never ends with new pixels under the old palette or
  // profile.
  struct TCopiedExtras {
    std::vector<TRGB> Palette;
    int32_t PaletteUsed = 256;
    std::shared_ptr<TKQICC> Profile;
  };
  // Source's palette (through the common interface when Source is no
  // TKQBitmap) and colour profile; std::bad_alloc when there is no room.
  static TCopiedExtras CopiedExtrasOf(TKQBaseBitmap* Source);
  void TakeCopiedExtras(TCopiedExtras& Extras) noexcept;
  // Palette becomes this bitmap's (PaletteUsed 256 when it is empty).
  void TakePalette(std::vector<TRGB>& Palette, int32_t Used) noexcept;
  // How Source is to be shown: dithering, black and white values, channel
  // offsets, contrast.
  void CopyRenderSettingsFrom(const TKQBitmap& Source) noexcept;
  // After storage rebuilt beside Old (which held this bitmap's pixels):
  // Old's palette, alpha channel and colour profile become this bitmap's.
  void TakeOverUnchanged(TKQBitmap& Old) noexcept;
  void ClearStorageFields();
  // SetWidth (Horizontal) or SetHeight: one side changes, the other stays.
  void ResizeSide(int32_t Value, bool Horizontal);

  std::unique_ptr<TKQFileBuffer> fmemmap;
  // Rows of a file-held bitmap on loan from its store, oldest first. A row
  // asked for again while on loan comes back at the same address, and a row
  // stays on loan until many later rows pushed it out (or UnMapAllRows), so
  // that a caller holding a few rows at once - a source row and its output
  // row, a window of rows - never holds one that was freed.
  struct TLentRow {
    int32_t Row;
    void* Ptr;
    int32_t Pins;  // GetRow loans not yet freed: never pushed out
    bool Writable;
  };
  std::vector<TLentRow> fLentRows;
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  TKQBitmap* fAlphaChannel = nullptr;
  uint8_t* fMemory = nullptr;
  void* fRealMemory = nullptr;
  TKQMemoryAllocator fRealAllocator = kqmaAuto;
  TBitmap* fBitmap = nullptr;
  // Owned, made by Canvas(), freed by FreeCanvas() (bitmap_canvas.cpp).
  TKQBitmapCanvasTarget* fCanvasTarget = nullptr;
  TCanvas* fCanvas = nullptr;
  TKQCanvas* fKQCanvas = nullptr;  // owned; over fCanvas
  void FreeKQCanvas();
  void FreeCanvas();
  int32_t fCanvasCurrentAlpha = -1;
  friend class TKQBitmapCanvasTarget;
  std::vector<uint8_t*> fBitmapScanlines;
  TKQBitmapOrigin fOrigin = kqboBOTTOMLEFT;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TKQPixelFormat fPixelFormat = kqnull;
  bool fIsAlpha = false;
  // The last Assign met a row of its source that could not be read.
  bool fSourceRowUnread = false;
  TKQLocation fLocation = kqFile;
  bool fFull = false;
  bool fEncapsulatedFromTBitmap = false;
  bool fEncapsulatedFromMemory = false;
  static constexpr int64_t kMinFileSizeFromMemory = INT64_MIN;
  int64_t fMinFileSize = 0;
  TKQDitherMethod fDefaultDitherMethod = kqThreshold;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int32_t fChannelOffset[4] = {0, 0, 0, 0};
  bool fEnableChannelOffset = false;
  int32_t fContrast = 0;
  int32_t fBitAlignment = 32;
  TKQMemoryAllocator fMemoryAllocator = kqmaAuto;
  bool fFullReallocate = true;
  // Set by AllocateWhole for its allocation.
  bool fAllocateWhole = false;
  uint64_t fReplaceCount = 0;
  void* fUndoInfo = nullptr;
  std::vector<void*> fFragments;
  int32_t fRowsPerFragment = 0;
  std::unique_ptr<TKQVirtualBitmapProvider> fVirtualBitmapProvider;
  std::vector<uint8_t> fVirtualBitmapRowBuffer;
  std::vector<std::unique_ptr<TKQBitmap>> fSavedBitmaps;
};
