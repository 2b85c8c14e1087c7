// TKQBitmap: where the pixels live, how they are allocated, released, moved
// between locations and handed over between bitmaps.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/bitmap_internal.h"
#include "core/memory_routines.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/system.h"

namespace {

constexpr int64_t kAlignSlack = 128;
constexpr int64_t kMinFragmentSize = 10485760;
// Blocks up to this size are taken without asking how much memory is left.
constexpr int64_t kMemoryCheckFrom = 16 << 20;

bool ValidFormat(TKQPixelFormat pf) {
  return pf > kqnull && pf < kKQPixelFormatCount;
}

void SetGreyTable(TBitmap& b) {
  TRGBQuad t[256];
  for (int i = 0; i < 256; ++i)
    t[i] = TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  b.SetColorTable(0, 256, t);
}

bool GreyTable(const TBitmap& b) {
  TRGBQuad t[256];
  if (b.GetColorTable(0, 256, t) != 256) return false;
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbBlue != i || t[i].rgbGreen != i || t[i].rgbRed != i) return false;
  return true;
}

// Framework bitmap pixel format as a library format (1-, 8-, 24-, 32-bit);
// kqnull for the forms whose rows no library format describes.
TKQPixelFormat KQFormatOfVcl(TPixelFormat f) {
  switch (f) {
    case pf1bit:
      return kq1g;
    case pf8bit:
      return kq8p;
    case pf24bit:
      return kq24RGB;
    case pf32bit:
      return kq32RGB;
    default:
      return kqnull;
  }
}

// After a size change: pixels from column FromX and rows from FromY on are
// cleared, so that growing never shows stale memory or the padding bits a
// narrower row carried.
void ClearBeyond(TKQBitmap& b, int32_t FromX, int32_t FromY) {
  const int32_t w = b.Width(), h = b.Height();
  const int64_t bits = b.BitCount(), rowLen = b.RowLen();
  if (w <= 0 || h <= 0 || bits <= 0) return;
  const int64_t startBit = static_cast<int64_t>(std::max(FromX, 0)) * bits;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    if (!row) continue;
    if (y >= FromY) {
      std::memset(row, 0, static_cast<size_t>(rowLen));
      continue;
    }
    if (FromX >= w) continue;
    int64_t byte = startBit / 8;
    if (const int64_t rem = startBit % 8; rem != 0) {
      row[byte] &= static_cast<uint8_t>(0xFF << (8 - rem));
      ++byte;
    }
    if (byte < rowLen) std::memset(row + byte, 0, static_cast<size_t>(rowLen - byte));
  }
}

}  // namespace

// ---------------------------------------------------------------- life cycle

void TKQBitmap::InitDefaults() {
  fmemmap = std::make_unique<TKQFileBuffer>();
  const int64_t def = GlobalSettings().DefMinFileSize();
  fMinFileSize = def != -1 ? def : kMinFileSizeFromMemory;
}

int64_t TKQBitmap::MinFileSize() const {
  if (fMinFileSize != kMinFileSizeFromMemory) return fMinFileSize;
  return MinFileSizeFor(KQGetPhysicalMemory(true));
}

// The memory actually there, not the machine's total: with overcommit an
// image nearly the size of all memory would be granted and then exhaust it
// page by page.
int64_t TKQBitmap::MinFileSizeFor(int64_t Available) {
  return Available > 0 ? static_cast<int64_t>(static_cast<double>(Available) / 1.1) : 33554432;
}

TKQBitmap::TKQBitmap() {
  InitDefaults();
}

TKQBitmap::TKQBitmap(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat) {
  InitDefaults();
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TKQBitmap::TKQBitmap(TKQBitmap* image) {
  InitDefaults();
  Assign(image);
}

TKQBitmap::TKQBitmap(TKQBitmap* image, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  InitDefaults();
  if (!image) return;
  const int64_t w = static_cast<int64_t>(Right) - Left + 1;
  const int64_t h = static_cast<int64_t>(Bottom) - Top + 1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  if (!Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), image->PixelFormat())) return;
  // A constructor that throws runs no destructor: what it holds goes here.
  try {
    image->CopyPaletteTo(this);
    // What lies outside the image stays zero; the rest keeps its place.
    const int64_t dx = std::max<int64_t>(0, -int64_t{Left}),
                  dy = std::max<int64_t>(0, -int64_t{Top});
    if (dx >= w || dy >= h) return;
    const auto sx = static_cast<int32_t>(std::max<int64_t>(Left, 0));
    const auto sy = static_cast<int32_t>(std::max<int64_t>(Top, 0));
    const auto cw = static_cast<int32_t>(w - dx), ch = static_cast<int32_t>(h - dy);
    // Rows of the image that could not be had (a file-held one whose store
    // failed) leave no half copy: the bitmap ends empty, as Assign does.
    bool whole =
        image->CopyRectTo(this, sx, sy, static_cast<int32_t>(dx), static_cast<int32_t>(dy), cw, ch);
    if (whole && image->HasAlphaChannel()) {
      TKQBitmap* alpha = AlphaChannel();
      whole = alpha && alpha->Width() == Width() && alpha->Height() == Height() &&
              image->AlphaChannelOpt()->CopyRectTo(alpha, sx, sy, static_cast<int32_t>(dx),
                                                   static_cast<int32_t>(dy), cw, ch);
    }
    if (!whole) FreeImage(true);
  } catch (...) {
    FreeImage(true);
    throw;
  }
}

TKQBitmap::TKQBitmap(TBitmap* image, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  InitDefaults();
  if (!image) return;
  const int64_t w = static_cast<int64_t>(Right) - Left + 1;
  const int64_t h = static_cast<int64_t>(Bottom) - Top + 1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(image, false);
  if (wrap.IsEmpty()) return;
  if (!Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), wrap.PixelFormat())) return;
  wrap.CopyPaletteTo(this);
  // Rows that could not be had leave the copy empty, as the other
  // rectangle copy does.
  if (!wrap.CopyRectTo(this, Left, Top, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)))
    FreeImage(true);
}

std::unique_ptr<TKQBitmap> TKQBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                           TKQLocation ImageLocation) {
  auto b = std::make_unique<TKQBitmap>();
  b->fIsAlpha = true;
  b->fLocation = ImageLocation == kqTBitmap ? kqMemory : ImageLocation;
  if (b->Allocate(ImageWidth, ImageHeight, kq8g)) b->Fill(255);
  return b;
}

TKQBitmap::~TKQBitmap() {
  FreeCanvas();
  FreeImage(true);
  fmemmap.reset();
}

// ---------------------------------------------------------------- allocators

void* TKQBitmap::AllocateBlock(int64_t Size, TKQMemoryAllocator Allocator) {
  if (Size <= 0 || static_cast<uint64_t>(Size) > std::numeric_limits<size_t>::max() / 2)
    return nullptr;
  // Every allocator hands out zero-filled memory: a new bitmap never shows
  // what the memory held before.
  switch (Allocator) {
    case kqmaVCL:
      return std::calloc(1, static_cast<size_t>(Size));
    case kqmaSystem:
      return KQGlobalAllocZero(Size);
    default:
      // Pixels are written whole (a decode, a conversion): their pages are
      // made meanwhile, or a block given back is taken as it is.
      return fAllocateWhole ? KQAllocMemWhole(Size) : KQAllocMem(Size, true);
  }
}

void TKQBitmap::FreeBlock(void* Block, TKQMemoryAllocator Allocator) {
  switch (Allocator) {
    case kqmaVCL:
      std::free(Block);
      break;
    case kqmaSystem:
      KQGlobalFree(Block);
      break;
    default:
      KQFreeMem(Block);
      break;
  }
}

void* TKQBitmap::AllocateFragment(int64_t Size) {
  return KQGlobalAllocZero(Size);
}

// ---------------------------------------------------------------- allocation

void TKQBitmap::ComputeFormatFacts() {
  const bool known = fPixelFormat >= kqnull && fPixelFormat < kKQPixelFormatCount;
  fBitCount = known ? KQPixelFormatBits[fPixelFormat] : 0;
  fChannelCount = known ? KQPixelFormatChannels[fPixelFormat] : 0;
  if (fLocation == kqTBitmap && fBitmap && !IsVirtual())
    fRowLen = fBitmap->BytesPerLine();  // its rows are always 32-bit aligned
  else
    fRowLen = KQRowLength(fWidth, fBitCount, fBitAlignment);
}

bool TKQBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat) {
  ++fReplaceCount;
  if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight &&
      ImagePixelFormat == fPixelFormat && !IsEmpty())
    return true;
  if (fEncapsulatedFromTBitmap) {
    delete fAlphaChannel;
    fAlphaChannel = nullptr;
  } else {
    FreeImage(true);
  }
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  fPixelFormat = ImagePixelFormat;
  const bool ok = AllocateStorage();
  if (!ok) {
    fWidth = 0;
    fHeight = 0;
  }
  fFullReallocate = false;
  return ok;
}

bool TKQBitmap::AllocateWhole(int32_t ImageWidth, int32_t ImageHeight,
                              TKQPixelFormat ImagePixelFormat) {
  fAllocateWhole = true;
  bool ok = false;
  try {
    ok = Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
  } catch (...) {
    fAllocateWhole = false;
    throw;
  }
  fAllocateWhole = false;
  return ok;
}

bool TKQBitmap::AllocateStorage() {
  if (fWidth <= 0 || fHeight <= 0 || !ValidFormat(fPixelFormat)) return false;
  if (fPixelFormat == kq8p) fRGBPalette.assign(256, TRGB{0, 0, 0});
  ComputeFormatFacts();
  // The framework bitmap's own row length is taken once it has the new size.
  fRowLen = KQRowLength(fWidth, fBitCount, fBitAlignment);
  if (fRowLen <= 0) return false;  // an alignment that is no multiple of 8
  if (IsVirtual()) return true;

  int64_t size = 0;
  if (__builtin_mul_overflow(fRowLen, static_cast<int64_t>(fHeight), &size) ||
      size > std::numeric_limits<int64_t>::max() - kAlignSlack)
    return false;
  // No bitmap beyond the library's image limits (those the readers apply
  // to files): whatever asks for one, an operation's parameter included,
  // is refused here rather than granted a temporary file of terabytes.
  if (KQImageBytes(fWidth, fHeight, fBitCount) < 0) return false;

  // A block larger than the memory still available would be granted by
  // the system and then run it out as it is filled: such an image goes to
  // the file store (or fails) instead. Small blocks skip the question,
  // both of them: asking costs more than a small picture's whole load.
  // The system's figure is asked once for both questions.
  const bool fromMemory = fMinFileSize == kMinFileSizeFromMemory;
  const bool large = size + kAlignSlack > kMemoryCheckFrom;
  const int64_t avail = large ? KQAvailableMemoryBytes() : -1;
  const bool memoryRoom = !large || avail < 0 || size + kAlignSlack <= avail;
  const int64_t minFileSize = fromMemory ? MinFileSizeFor(avail) : fMinFileSize;
  if (fLocation == kqFile && size <= minFileSize && memoryRoom) fLocation = kqMemory;
  if (fLocation == kqMemory && (size > minFileSize || !memoryRoom)) fLocation = kqFile;

  bool fileTried = false;
  if (fLocation == kqFile) {
    fileTried = true;
    if (!AllocateFileStore(size)) {
      if (!memoryRoom) return false;
      fLocation = kqMemory;
    }
  }

  if (fLocation == kqMemory) {
    void* block = AllocateBlock(size + kAlignSlack, fMemoryAllocator);
    if (block) {
      fRealMemory = block;
      fRealAllocator = fMemoryAllocator;
      const auto a = reinterpret_cast<uintptr_t>(block);
      fMemory = static_cast<uint8_t*>(block) + ((64 - (a & 63)) & 63);
      // The caller writes the pixels, not the padding after them.
      const int64_t used = (int64_t{fWidth} * fBitCount + 7) / 8;
      if (fAllocateWhole && used < fRowLen)
        for (int64_t y = 0; y < fHeight; ++y)
          std::memset(fMemory + y * fRowLen + used, 0, static_cast<size_t>(fRowLen - used));
    } else if (!AllocateFragments()) {
      if (!GlobalSettings().AutoLocateOnDisk() || fileTried) return false;
      fLocation = kqFile;
      if (!AllocateFileStore(size)) return false;
    }
  } else if (fLocation == kqTBitmap) {
    if (!AllocateInTBitmap()) return false;
  }
  fFull = false;
  return true;
}

bool TKQBitmap::AllocateFileStore(int64_t Size) {
  return fmemmap->AllocateFile(Size, "IMG", true);
}

bool TKQBitmap::AllocateFragments() {
  if (!GlobalSettings().AutoFragmentBitmap()) return false;
  int64_t n = 4;
  for (;;) {
    const int64_t rows = (fHeight + n - 1) / n;
    const int64_t fragSize = rows * fRowLen;  // no overflow: at most RowLen x Height
    if (n > 4 && fragSize < kMinFragmentSize) return false;
    // Blocks are taken one by one: the table grows only as far as memory
    // lasts, never to the full count up front.
    std::vector<void*> frags;
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
      void* f = AllocateFragment(fragSize);
      if (f)
        frags.push_back(f);
      else
        ok = false;
    }
    if (ok) {
      fFragments = std::move(frags);
      fRowsPerFragment = static_cast<int32_t>(rows);
      return true;
    }
    for (void*& f : frags) KQGlobalFree(f);
    n *= 2;
    if (n >= fHeight) return false;
  }
}

void TKQBitmap::FreeFragments() {
  for (void*& f : fFragments) KQGlobalFree(f);
  fFragments.clear();
  fRowsPerFragment = 0;
}

bool TKQBitmap::AllocateInTBitmap() {
  const int64_t phys = KQGetPhysicalMemory(false);
  if (phys > 0 && fRowLen * fHeight > phys) return false;
  const TPixelFormat vf = KQVclFormatOf(fPixelFormat == kq16g ? kq8g : fPixelFormat);
  if (vf == pfCustom) return false;
  if (!fBitmap) fBitmap = new TBitmap();
  try {
    fBitmap->SetSize(1, 1);
    fBitmap->SetPixelFormat(pfDevice);
    if (fPixelFormat == kq16g) fPixelFormat = kq8g;  // the framework has no 16-bit grey
    fBitmap->SetPixelFormat(vf);
    fBitmap->SetSize(fWidth, fHeight);
    if (fPixelFormat == kq8g) SetGreyTable(*fBitmap);
    ComputeFormatFacts();
    RebuildScanlineTable();
  } catch (...) {
    fBitmapScanlines.clear();
    return false;
  }
  return true;
}

void TKQBitmap::RebuildScanlineTable() {
  fBitmapScanlines.clear();
  if (!fBitmap || fBitmap->Empty()) return;
  const int32_t h = fBitmap->Height();
  fBitmapScanlines.resize(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) fBitmapScanlines[static_cast<size_t>(y)] = fBitmap->ScanLine(y);
}

// ---------------------------------------------------------------- release

bool TKQBitmap::UnMapAllRows() {
  fLentRows.clear();
  return fmemmap->UnMapAll();
}

void TKQBitmap::WriteBackRows() {
  if (fLocation == kqFile && !IsVirtual()) {
    // Loans the store took back itself are no longer ours (as in LendRow).
    if (fmemmap->MappedCount() < static_cast<int32_t>(fLentRows.size())) fLentRows.clear();
    for (size_t i = 0; i < fLentRows.size();) {
      if (fLentRows[i].Pins > 0) {
        ++i;
        continue;
      }
      void* p = fLentRows[i].Ptr;
      fLentRows.erase(fLentRows.begin() + static_cast<std::ptrdiff_t>(i));
      try {
        fmemmap->UnMap(p);
      } catch (const EStreamError&) {
        // Every row goes back; the store remembers the failure.
      } catch (const std::bad_alloc&) {
        // A store with no room for the row: remembered the same way.
      }
    }
  }
  // Asked whatever the location: a failure is forgotten with the check.
  bool failed = fmemmap->TakeWriteFailed();
  if (fAlphaChannel) {
    try {
      fAlphaChannel->WriteBackRows();
    } catch (const EWriteError&) {
      failed = true;
    }
  }
  if (failed) throw EWriteError("Stream write error");
}

void TKQBitmap::FreeImage(bool freeAlpha) {
  FreeKQCanvas();
  if (freeAlpha) {
    delete fAlphaChannel;
    fAlphaChannel = nullptr;
  }
  fRGBPalette.clear();
  UnMapAllRows();
  fmemmap->DeAllocate();
  if (fRealMemory && !fEncapsulatedFromMemory) FreeBlock(fRealMemory, fRealAllocator);
  if (fBitmap && !fEncapsulatedFromTBitmap) delete fBitmap;
  fBitmap = nullptr;
  fBitmapScanlines.clear();
  FreeFragments();
  ClearStorageFields();
  fVirtualBitmapRowBuffer.clear();
  ClearColorProfile();
}

void TKQBitmap::ClearStorageFields() {
  fMemory = nullptr;
  fRealMemory = nullptr;
  fWidth = 0;
  fHeight = 0;
  fRowLen = 0;
  fBitCount = 0;
  fChannelCount = 0;
  fFull = false;
  fEncapsulatedFromTBitmap = false;
  fEncapsulatedFromMemory = false;
}

bool TKQBitmap::IsEmpty() const {
  return Width() == 0 || Height() == 0 || RowLen() == 0 || BitCount() == 0;
}

// ---------------------------------------------------------------- getters

int32_t TKQBitmap::Width() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fWidth;
}
int32_t TKQBitmap::Height() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fHeight;
}
TKQPixelFormat TKQBitmap::PixelFormat() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fPixelFormat;
}
int32_t TKQBitmap::BitCount() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fBitCount;
}
int32_t TKQBitmap::ChannelCount() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fChannelCount;
}
int64_t TKQBitmap::RowLen() const {
  if (fLocation == kqTBitmap) const_cast<TKQBitmap*>(this)->UpdateFromTBitmap();
  return fRowLen;
}

void* TKQBitmap::Memory() const {
  if (fLocation == kqTBitmap) return fBitmapScanlines.empty() ? nullptr : fBitmapScanlines.front();
  return fMemory;
}

// ---------------------------------------------------------------- framework bitmap

void TKQBitmap::EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage) {
  if (DoFreeImage) FreeImage(true);
  if (!obj) return;
  const TKQPixelFormat objFormat = KQFormatOfVcl(obj->PixelFormat());
  if (obj == fBitmap && obj->Width() == fWidth && obj->Height() == fHeight &&
      objFormat == (fPixelFormat == kq8g ? kq8p : fPixelFormat))
    return;
  // 15- and 16-bit rows match no library format: such a bitmap is not taken.
  if (objFormat == kqnull) return;
  // A framework bitmap we created ourselves stays ours; storage of our own
  // that the new view replaces is released rather than leaked.
  const bool ownIt = obj == fBitmap && !fEncapsulatedFromTBitmap;
  if (obj != fBitmap) {
    TKQBitmap* alpha = fAlphaChannel;
    fAlphaChannel = nullptr;
    FreeImage(true);
    fAlphaChannel = alpha;
  }
  fWidth = obj->Width();
  fHeight = obj->Height();
  fPixelFormat = objFormat;
  if (fPixelFormat == kq8p) {
    TRGBQuad t[256];
    const int32_t n = obj->GetColorTable(0, 256, t);
    fRGBPalette.assign(256, TRGB{0, 0, 0});
    for (int32_t i = 0; i < n; ++i) fRGBPalette[i] = TRGB{t[i].rgbBlue, t[i].rgbGreen, t[i].rgbRed};
  } else {
    fRGBPalette.clear();
  }
  fLocation = kqTBitmap;
  fEncapsulatedFromTBitmap = !ownIt;
  fBitmap = obj;
  ComputeFormatFacts();
  RebuildScanlineTable();
}

void TKQBitmap::UpdateFromTBitmap() {
  if (!fBitmap || IsVirtual()) return;
  TKQPixelFormat pf;
  switch (fBitmap->PixelFormat()) {
    case pf1bit:
      pf = kq1g;
      break;
    case pf8bit:
      pf = (fIsAlpha || GreyTable(*fBitmap)) ? kq8g : kq8p;
      break;
    case pf32bit:
      pf = kq32RGB;
      break;
    default:
      pf = kq24RGB;
      break;
  }
  const bool changed =
      fBitmap->Width() != fWidth || fBitmap->Height() != fHeight || pf != fPixelFormat;
  if (changed) {
    fWidth = fBitmap->Width();
    fHeight = fBitmap->Height();
    fPixelFormat = pf;
    ComputeFormatFacts();
    if (fAlphaChannel && (fAlphaChannel->fWidth != fWidth || fAlphaChannel->fHeight != fHeight)) {
      // The old alpha bytes no longer match any pixel; start opaque.
      fAlphaChannel->fFullReallocate = true;
      if (fAlphaChannel->Allocate(fWidth, fHeight, kq8g)) fAlphaChannel->Fill(255);
    }
    RebuildScanlineTable();
  } else if (!fBitmap->Empty() && (fBitmapScanlines.size() != static_cast<size_t>(fHeight) ||
                                   fBitmapScanlines.front() != fBitmap->ScanLine(0))) {
    RebuildScanlineTable();
  }
  if (fPixelFormat == kq8p) {
    TRGBQuad t[256];
    const int32_t n = fBitmap->GetColorTable(0, 256, t);
    if (fRGBPalette.size() != 256) fRGBPalette.assign(256, TRGB{0, 0, 0});
    for (int32_t i = 0; i < n; ++i) fRGBPalette[i] = TRGB{t[i].rgbBlue, t[i].rgbGreen, t[i].rgbRed};
  }
}

void TKQBitmap::UpdateVclPalette() {
  if (fLocation != kqTBitmap || !fBitmap || fRGBPalette.empty()) return;
  // On the stack: a copy that has replaced the pixels puts the palette in
  // here, where running out of memory would leave the old colours.
  TRGBQuad t[256];
  const int32_t n = std::min({fBitmap->ColorTableSize(), PaletteLength(), 256});
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i)
    t[i] = TRGBQuad{fRGBPalette[i].b, fRGBPalette[i].g, fRGBPalette[i].r, 0};
  fBitmap->SetColorTable(0, n, t);
  RebuildScanlineTable();  // a new table may change the bitmap's form
}

TBitmap* TKQBitmap::VclBitmap() {
  SetLocation(kqTBitmap);
  return fLocation == kqTBitmap ? fBitmap : nullptr;
}

// ---------------------------------------------------------------- caller memory

void TKQBitmap::EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight,
                                  TKQPixelFormat bmpPixelFormat, bool DoFreeImage,
                                  TKQBitmapOrigin Origin) {
  if (DoFreeImage) FreeImage(true);
  if (!mem) return;
  if (!DoFreeImage) {
    // Our own storage would otherwise be lost behind the caller's.
    TKQBitmap* alpha = fAlphaChannel;
    fAlphaChannel = nullptr;
    FreeImage(true);
    fAlphaChannel = alpha;
  }
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  fPixelFormat = bmpPixelFormat;
  fLocation = kqMemory;
  ComputeFormatFacts();
  fEncapsulatedFromMemory = true;
  fMemory = static_cast<uint8_t*>(mem);
  fRealMemory = mem;
  fOrigin = Origin;
  if (fPixelFormat == kq8p && fRGBPalette.empty()) fRGBPalette.assign(256, TRGB{0, 0, 0});
}

// ---------------------------------------------------------------- hand-over

void TKQBitmap::SwitchTo(TKQBitmap* Target) {
  if (!Target || Target == this) return;
  // The file store this bitmap keeps is made first: once anything has moved,
  // nothing may fail, or both would hold the same memory.
  SwitchTo(Target, std::make_unique<TKQFileBuffer>());
}

void TKQBitmap::SwitchTo(TKQBitmap* Target, std::unique_ptr<TKQFileBuffer> FreshStore) {
  if (!Target || Target == this) return;
  ++Target->fReplaceCount;
  Target->FreeImage(true);
  Target->fWidth = fWidth;
  Target->fHeight = fHeight;
  Target->fBitCount = fBitCount;
  Target->fChannelCount = fChannelCount;
  Target->fLentRows = std::move(fLentRows);
  Target->fRowLen = fRowLen;
  Target->fPixelFormat = fPixelFormat;
  Target->fRGBPalette = std::move(fRGBPalette);
  Target->fPaletteUsed = fPaletteUsed;
  Target->fAlphaChannel = fAlphaChannel;
  Target->fIsAlpha = fIsAlpha;
  Target->fMemory = fMemory;
  Target->fRealMemory = fRealMemory;
  Target->fRealAllocator = fRealAllocator;
  Target->fBitmap = fBitmap;
  Target->fBitmapScanlines = std::move(fBitmapScanlines);
  Target->fLocation = fLocation;
  Target->fFull = fFull;
  Target->fEncapsulatedFromTBitmap = fEncapsulatedFromTBitmap;
  Target->fEncapsulatedFromMemory = fEncapsulatedFromMemory;
  Target->fFragments = std::move(fFragments);
  Target->fRowsPerFragment = fRowsPerFragment;
  Target->fOrigin = fOrigin;
  Target->fmemmap = std::move(fmemmap);
  Target->fDefaultDitherMethod = fDefaultDitherMethod;
  Target->fBitAlignment = fBitAlignment;
  Target->fMemoryAllocator = fMemoryAllocator;
  Target->OnRenderVirtualPixel = std::move(OnRenderVirtualPixel);
  Target->fVirtualBitmapProvider = std::move(fVirtualBitmapProvider);
  Target->fVirtualBitmapRowBuffer = std::move(fVirtualBitmapRowBuffer);

  fmemmap = std::move(FreshStore);
  fLentRows.clear();
  fRGBPalette.clear();
  fAlphaChannel = nullptr;
  fBitmap = nullptr;
  fBitmapScanlines.clear();
  fFragments.clear();
  fRowsPerFragment = 0;
  fPixelFormat = kqnull;
  fOrigin = kqboBOTTOMLEFT;
  OnRenderVirtualPixel = nullptr;
  fVirtualBitmapProvider.reset();
  fVirtualBitmapRowBuffer.clear();
  ClearStorageFields();
  fFullReallocate = true;
  // Moved as the rest is: a copy could fail with the pixels already moved.
  Target->TakeColorProfile(fColorProfile);
  ClearColorProfile();
}

void TKQBitmap::SetLocation(TKQLocation Value) {
  if (Value == fLocation || IsVirtual()) return;
  fFullReallocate = true;
  auto tmp = std::make_unique<TKQBitmap>();
  // The store tmp keeps when the pixels go back: made now, so that a move
  // that fails can always be undone.
  auto storeForTmp = std::make_unique<TKQFileBuffer>();
  SwitchTo(tmp.get());
  fLocation = Value;
  const auto putBack = [&] { tmp->SwitchTo(this, std::move(storeForTmp)); };
  if (tmp->IsEmpty()) {
    // Nothing to move: only the location changes.
    const TKQLocation loc = fLocation;
    putBack();
    fLocation = loc;
    return;
  }
  // Until every row has moved the pixels are only in tmp: any failure puts
  // them back where they were (a row that cannot be had included), so a
  // move that cannot be made never loses the picture.
  bool moved = false;
  try {
    // A store that lost a row's write holds another picture than the one
    // shown: it is not moved as if it were whole.
    if (tmp->fLocation == kqFile && tmp->fmemmap->TakeWriteFailed())
      throw EWriteError("Stream write error");
    if (Allocate(tmp->fWidth, tmp->fHeight, tmp->fPixelFormat) && fLocation != tmp->fLocation) {
      const int32_t h = fHeight;
      const bool narrowed = tmp->fPixelFormat == kq16g && fPixelFormat == kq8g;
      const int64_t n = std::min(fRowLen, tmp->fRowLen);
      int32_t y = 0;
      for (; y < h; ++y) {
        const auto* src = static_cast<const uint8_t*>(tmp->GetScanline(y));
        auto* dst = static_cast<uint8_t*>(GetScanline(y));
        if (!src || !dst) break;
        if (narrowed) {
          // The framework has no 16-bit grey: keep each word's high byte.
          for (int32_t x = 0; x < fWidth; ++x) dst[x] = src[2 * x + 1];
        } else {
          std::memcpy(dst, src, static_cast<size_t>(n));
        }
      }
      moved = y == h;
      // Moved into a file: the rows still on loan are written now, so that
      // a move whose rows cannot be stored is refused, not lost later.
      if (moved && fLocation == kqFile) WriteBackRows();
    }
  } catch (...) {
    putBack();
    throw;
  }
  if (!moved) {
    // The new place cannot hold the image, or it is where it was: keep it.
    putBack();
    return;
  }
  if (!tmp->fRGBPalette.empty() && !fRGBPalette.empty()) {
    std::copy_n(tmp->fRGBPalette.begin(), std::min(tmp->fRGBPalette.size(), fRGBPalette.size()),
                fRGBPalette.begin());
    fPaletteUsed = tmp->fPaletteUsed;
    if (fLocation == kqTBitmap) UpdateVclPalette();
  }
  fFull = tmp->fFull;
  fIsAlpha = tmp->fIsAlpha;
  fAlphaChannel = tmp->fAlphaChannel;
  tmp->fAlphaChannel = nullptr;
  // Moving the pixels elsewhere does not change how they are to be shown;
  // the profile moves back, as nothing may fail with the pixels moved.
  TakeColorProfile(tmp->fColorProfile);
}

void TKQBitmap::SaveState() {
  // The room to keep the state and to hand the picture back is had first:
  // a copy that cannot be made gives the picture back as it was and raises,
  // instead of losing it with the saved state or going on with none.
  fSavedBitmaps.reserve(fSavedBitmaps.size() + 1);
  auto saved = std::make_unique<TKQBitmap>();
  auto storeBack = std::make_unique<TKQFileBuffer>();
  SwitchTo(saved.get());
  const auto giveBack = [&] { saved->SwitchTo(this, std::move(storeBack)); };
  try {
    Assign(saved.get());
  } catch (...) {
    giveBack();
    throw;
  }
  if (IsEmpty() && !saved->IsEmpty()) {
    const bool unread = fSourceRowUnread;
    giveBack();
    if (unread) throw EReadError("Stream read error");
    KQRaiseOutOfMemory();
  }
  fSavedBitmaps.push_back(std::move(saved));
}

void TKQBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  fSavedBitmaps.back()->SwitchTo(this);
  fSavedBitmaps.pop_back();
}

void TKQBitmap::SetBitAlignment(int32_t Value) {
  if (Value == fBitAlignment) return;
  // Rows are padded to whole bytes: any other alignment would make every
  // row length invalid and lose the pixels.
  if (Value <= 0 || Value % 8 != 0) return;
  if (IsVirtual() || IsEmpty() || fLocation != kqMemory) {
    fBitAlignment = Value;
    fFullReallocate = true;
    return;
  }
  fFullReallocate = true;
  auto tmp = std::make_unique<TKQBitmap>();
  auto storeForTmp = std::make_unique<TKQFileBuffer>();
  SwitchTo(tmp.get());
  fBitAlignment = Value;
  const auto putBack = [&] { tmp->SwitchTo(this, std::move(storeForTmp)); };
  try {
    if (!Allocate(tmp->fWidth, tmp->fHeight, tmp->fPixelFormat)) return putBack();
  } catch (...) {
    putBack();
    throw;
  }
  const int64_t n = std::min(fRowLen, tmp->fRowLen);
  for (int32_t y = 0; y < fHeight; ++y)
    std::memcpy(GetScanline(y), tmp->GetScanline(y), static_cast<size_t>(n));
  // What the new rows do not change comes back as it was, moved, so that
  // nothing fails once the pixels are in their new place; the alpha
  // channel keeps its own alignment.
  TakeOverUnchanged(*tmp);
  fFull = tmp->fFull;
}

void TKQBitmap::TakeOverUnchanged(TKQBitmap& Old) noexcept {
  TakePalette(Old.fRGBPalette, Old.fPaletteUsed);
  delete SetAlphaChannel(Old.fAlphaChannel);
  Old.fAlphaChannel = nullptr;
  TakeColorProfile(Old.fColorProfile);
}

// ---------------------------------------------------------------- size changes

void TKQBitmap::SetWidth(int32_t Value) {
  ResizeSide(Value, true);
}

void TKQBitmap::SetHeight(int32_t Value) {
  ResizeSide(Value, false);
}

void TKQBitmap::ResizeSide(int32_t Value, bool Horizontal) {
  int32_t& side = Horizontal ? fWidth : fHeight;
  const int32_t other = Horizontal ? fHeight : fWidth;
  if (Value == side) return;
  const auto resizeAlpha = [Value, Horizontal](TKQBitmap* Alpha) {
    if (!Alpha) return true;
    if (Horizontal)
      Alpha->SetWidth(Value);
    else
      Alpha->SetHeight(Value);
    return (Horizontal ? Alpha->Width() : Alpha->Height()) == Value;
  };
  // Storage rebuilt beside the picture resizes the alpha channel with it,
  // whole or not at all; elsewhere the channel goes first.
  const bool besides =
      Value > 0 && !IsVirtual() && fPixelFormat != kqnull && fLocation != kqTBitmap && other != 0;
  if (!besides) resizeAlpha(fAlphaChannel);
  if (Value <= 0) {
    FreeImage(false);
    return;
  }
  if (IsVirtual() || fPixelFormat == kqnull || (other == 0 && fLocation != kqTBitmap)) {
    side = Value;
    // A virtual bitmap's rows are built on demand at this length.
    if (IsVirtual()) ComputeFormatFacts();
    return;
  }
  // The unchanged side keeps its value, so the grown part is what lies
  // right of the old width or below the old height.
  const int32_t oldWidth = fWidth, oldHeight = fHeight, oldSide = side;
  if (fLocation == kqTBitmap) {
    if (!fBitmap) fBitmap = new TBitmap();
    try {
      if (Horizontal)
        fBitmap->SetWidth(Value);
      else
        fBitmap->SetHeight(Value);
    } catch (...) {
      return;
    }
    side = Horizontal ? fBitmap->Width() : fBitmap->Height();
    ComputeFormatFacts();
    RebuildScanlineTable();
    if (side > oldSide) ClearBeyond(*this, oldWidth, oldHeight);
    return;
  }
  auto tmp = std::make_unique<TKQBitmap>();
  auto storeForTmp = std::make_unique<TKQFileBuffer>();
  SwitchTo(tmp.get());
  const auto putBack = [&] { tmp->SwitchTo(this, std::move(storeForTmp)); };
  try {
    if (!Allocate(Horizontal ? Value : tmp->fWidth, Horizontal ? tmp->fHeight : Value,
                  tmp->fPixelFormat) ||
        !resizeAlpha(tmp->fAlphaChannel))
      return putBack();
  } catch (...) {
    putBack();
    throw;
  }
  // A width change copies the pixels both widths hold; a height change
  // keeps whole rows.
  const size_t n =
      Horizontal ? static_cast<size_t>(
                       (static_cast<int64_t>(std::min(Value, tmp->fWidth)) * fBitCount + 7) / 8)
                 : static_cast<size_t>(std::min(fRowLen, tmp->fRowLen));
  const int32_t rows = std::min(fHeight, tmp->fHeight);
  for (int32_t y = 0; y < rows; ++y) std::memcpy(GetScanline(y), tmp->GetScanline(y), n);
  if (Value > oldSide) ClearBeyond(*this, oldWidth, oldHeight);
  TakeOverUnchanged(*tmp);
  fFull = false;
}
