/*
 * Packs pictures one after another into a single file buffer and maps each into memory while it is
 * worked on. Adding a picture reserves a range, from freed ranges first and otherwise at the end
 * of the used part, then copies rows, palette and alpha into it. GetBitmap lends one counted
 * bitmap per picture; ReleaseBitmap stores changes on request and destroys the bitmap with its
 * last release. Methods that touch ranges, mappings or loans hold fLock, which is recursive
 * because they call one another. Pointers into mapped data end when their picture is unmapped.
 */
#include "core/virtual_image_list.h"

#include <algorithm>
#include <cstring>

#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/resource_limits.h"
#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace {

// Both the first size of the store and the smallest step by which Reserve enlarges it.
constexpr int64_t kInitialBlock = 262144;
// 256 entries of 3 bytes. The full table is stored even when a bitmap's palette is shorter.
constexpr int64_t kPaletteBytes = 768;
constexpr char kTag[] = "VIRTUALIMAGELIST";
// Counts the characters without the terminating zero, which is not written to the stream.
constexpr int32_t kTagLength = 16;

using Guard = std::lock_guard<std::recursive_mutex>;

// Read is 1, write is 2 and both together are 3; a record's Access holds the same bits, with 0
// meaning not mapped.
uint8_t AccessBits(TKQDataAccess a) {
  return uint8_t((a.Contains(kqdRead) ? 1 : 0) | (a.Contains(kqdWrite) ? 2 : 0));
}

int64_t RowBytes(const TKQVirtualImageRecord& r) {
  return KQRowLength(r.Width, r.BitCount, 32);
}

// Where the palette and the alpha part start inside an image's data.
int64_t PaletteOffset(const TKQVirtualImageRecord& r) {
  return RowBytes(r) * r.Height;
}
// The alpha part begins with one flag byte: 1 means there are no alpha values to read, 0 means
// that the 8-bit rows follow. Only kq8p images have a palette in front of it.
int64_t AlphaOffset(const TKQVirtualImageRecord& r) {
  return PaletteOffset(r) + (r.PixelFormat == kq8p ? kPaletteBytes : 0);
}

// True when every alpha value is 255: a flag left set by a direct row write
// must not make the store drop alpha values that are not opaque.
bool AlphaOpaque(TKQBitmap* alpha) {
  // An unset flag settles the matter without a scan, so a channel of nothing but 255 whose flag is
  // off is stored in full.
  if (!alpha->Full()) return false;
  const int32_t w = alpha->Width();
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(alpha->GetScanline(y));
    // A row that cannot be read counts as not opaque, which keeps the channel rather than dropping
    // it.
    if (!row) return false;
    for (int32_t x = 0; x < w; ++x)
      if (row[x] != 255) return false;
  }
  return true;
}

}  // namespace

// Gives the exact length of an image's range, or -1 for a combination that cannot be stored. A
// kq8p image of 100 by 10 pixels with alpha takes 1000 bytes of rows, 768 of palette, 1 flag byte
// and 1000 of alpha, 2769 in all. LoadFromStream checks stored records against this same sum, so a
// change here also changes which streams load.
int64_t KQVirtualImageDataSize(int32_t Width, int32_t Height, int32_t BitCount,
                               TKQPixelFormat PixelFormat, bool HasAlpha) {
  // Must come before the next test, which uses the format as an index into KQPixelFormatBits.
  if (PixelFormat <= kqnull || PixelFormat >= kKQPixelFormatCount) return -1;
  // Rows are measured by BitCount while the palette depends on PixelFormat, so the two have to
  // agree or the offsets inside the data would be wrong.
  if (BitCount != KQPixelFormatBits[PixelFormat] || !KQValidDimensions(Width, Height)) return -1;
  int64_t size = KQImageByteSize(Width, Height, BitCount, 32);
  if (size < 0) return -1;
  if (PixelFormat == kq8p) size += kPaletteBytes;
  if (HasAlpha) size += KQImageByteSize(Width, Height, 8, 32) + 1;
  return size;
}

TKQVirtualImageList::TKQVirtualImageList(const std::string& Descriptor, bool UseDisk)
    : fmemmap(std::make_unique<TKQFileBuffer>()),
      fUseDisk(UseDisk),
      fAllocationBlock(kInitialBlock),
      fDescriptor(Descriptor) {
  fSize = fAllocationBlock;
  fmemmap->AllocateFile(fSize, fDescriptor, fUseDisk);
}

// Bitmaps still lent out are destroyed here, so their holders' pointers end with the list.
// AdoptHandOuts moves them to another list beforehand when they have to outlive this one.
TKQVirtualImageList::~TKQVirtualImageList() {
  Guard g(fLock);
  ReleaseAll();
  fBmpToRelease.clear();
  fmemmap.reset();
}

void TKQVirtualImageList::ReleaseAll() {
  // Pictures still out stay valid until they are given back.
  for (THandOut& h : fBmpToRelease) h.Image = nullptr;
  // Has to precede clearing fImageInfo: the discard list holds plain pointers to the images that
  // fImageInfo owns.
  UnMapAllImages();
  fKnown.clear();
  fImageInfo.clear();
  fFreeBlocks.clear();
}

// Looks the address up without following it, so the handle of a deleted image can be tested here.
bool TKQVirtualImageList::Known(const TKQVirtualImage* image) const {
  return image && fKnown.count(image) != 0;
}

TKQVirtualImageList::THandOut* TKQVirtualImageList::FindHandOut(const TKQVirtualImage* image) {
  // Orphaned loans have a null Image, so a search for null would find one of them.
  if (!image) return nullptr;
  for (THandOut& h : fBmpToRelease)
    if (h.Image == image) return &h;
  return nullptr;
}

// ---------------------------------------------------------------- mapping

bool TKQVirtualImageList::MapImage(TKQVirtualImage* image, TKQDataAccess Access) {
  TKQVirtualImageRecord& r = image->Rec;
  // A loan for writing holds what the store will hold once it is written
  // back: reading it needs no round trip through the file.
  const uint8_t want = AccessBits(Access);
  // A mapping is kept when its access is the same, or when it allows writing and only reading is
  // asked for. Going from read (1) to read and write (3) unmaps and maps again, which changes the
  // address.
  if (image->Mapped && r.Access != want && !((r.Access & 2) != 0 && want == 1)) UnMapImage(image);
  if (image->Mapped) {
    // Moves the image to the back of the list. The front is therefore the one unused for longest,
    // and the first to be unmapped.
    auto it = std::find(fToDiscardList.begin(), fToDiscardList.end(), image);
    if (it != fToDiscardList.end()) std::rotate(it, it + 1, fToDiscardList.end());
    return true;
  }
  // The count is compared before the new mapping is added, so a limit of 10 lets 11 images be
  // mapped, and a limit of 0 still leaves room for the one being worked on.
  while (fImagesInMemory > fMaxImagesInMemory && !fToDiscardList.empty())
    UnMapImage(fToDiscardList.front());
  void* p = fmemmap->Map(r.Position, r.Size, Access);
  if (!p) return false;
  image->Mapped = static_cast<uint8_t*>(p);
  r.Access = AccessBits(Access);
  ++fImagesInMemory;
  fToDiscardList.push_back(image);
  return true;
}

void TKQVirtualImageList::UnMapImage(TKQVirtualImage* image) {
  if (!image->Mapped) return;
  uint8_t* p = image->Mapped;
  // The bookkeeping is finished before the buffer is called, so an exception from the write back
  // cannot leave the image listed or counted as mapped.
  image->Mapped = nullptr;
  image->Rec.Access = 0;
  auto it = std::find(fToDiscardList.begin(), fToDiscardList.end(), image);
  if (it != fToDiscardList.end()) fToDiscardList.erase(it);
  --fImagesInMemory;
  try {
    fmemmap->UnMap(p);
  } catch (...) {
    // A write back that fails leaves the stored bytes as they were; the loan
    // itself is gone either way.
  }
}

void TKQVirtualImageList::UnMapAllImages() {
  while (!fToDiscardList.empty()) UnMapImage(fToDiscardList.back());
}

// ---------------------------------------------------------------- space

void TKQVirtualImageList::GrowStore() {
  // A store resized in place keeps its bytes where they were, and so its
  // free ranges: forgetting them would leave them neither reused nor
  // counted as free, and a store whose pictures come and go (the frames of
  // an animation shown and dropped) would grow with every step.
  if (fmemmap->IsAllocated()) {
    // Mapped addresses belong to the store at its old size, so they are given back before it is
    // resized. Images map again when next used.
    UnMapAllImages();
    fmemmap->ReAllocateFile(fSize);
  } else {
    ReleaseAll();
    fmemmap->AllocateFile(fSize, fDescriptor, fUseDisk);
  }
}

bool TKQVirtualImageList::Reserve(TKQVirtualImage* image, int32_t W, int32_t H, int32_t B,
                                  TKQPixelFormat F, bool A) {
  const int64_t size = KQVirtualImageDataSize(W, H, B, F, A);
  if (size < 0) return false;
  // Neighbouring free blocks become one, whatever order they were freed
  // in, and free space at the end of the used part goes back to it.
  std::sort(fFreeBlocks.begin(), fFreeBlocks.end(),
            [](const TFreeBlock& a, const TFreeBlock& b) { return a.Position < b.Position; });
  for (size_t i = 0; i + 1 < fFreeBlocks.size();) {
    // Blocks at 0 with 100 bytes and at 100 with 50 become one of 150. The index stays put after a
    // merge, so that the enlarged block is compared with its next neighbour too.
    if (fFreeBlocks[i].Position + fFreeBlocks[i].Size == fFreeBlocks[i + 1].Position) {
      fFreeBlocks[i].Size += fFreeBlocks[i + 1].Size;
      fFreeBlocks.erase(fFreeBlocks.begin() + static_cast<ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
  // If the used part ends at 150, the block from the example above disappears and fInsPos returns
  // to 0. Such space is then handed out by appending, no longer through the list.
  if (!fFreeBlocks.empty() && fFreeBlocks.back().Position + fFreeBlocks.back().Size == fInsPos) {
    fInsPos = fFreeBlocks.back().Position;
    fFreeBlocks.pop_back();
  }
  int64_t pos = -1;
  for (auto it = fFreeBlocks.begin(); it != fFreeBlocks.end(); ++it) {
    // The first block that is large enough is taken from its start; what remains stays in the list
    // as a smaller block.
    if (it->Size < size) continue;
    pos = it->Position;
    if (it->Size > size) {
      it->Position += size;
      it->Size -= size;
    } else {
      fFreeBlocks.erase(it);
    }
    break;
  }
  const bool appended = pos < 0;
  if (appended) {
    if (!CanHoldLocked(size)) return false;
    // Raises the step to at least the size of this image, so that one enlargement is enough. With
    // a step of 262144 and no earlier image, one of 1000000 bytes makes the step 1000000, and
    // later enlargements keep it.
    if (size > fAllocationBlock) fAllocationBlock = size + fLastVImageSize;
    fLastVImageSize = size;
    pos = fInsPos;
    if (fInsPos + size > fSize) {
      // Kept so that a store that could not be enlarged does not leave fSize claiming room that is
      // not there; the next call then tries to grow again.
      const int64_t before = fSize;
      fSize += fAllocationBlock;
      GrowStore();
      if (fmemmap->Size() < fInsPos + size) {
        fSize = before;
        return false;
      }
    }
  }
  TKQVirtualImageRecord& r = image->Rec;
  // Reached only when a range has been found, so a refused reservation leaves the record as it
  // was. CopyFromKQBitmap depends on this to keep the old picture.
  r.Position = pos;
  r.Size = size;
  r.Address = 0;
  r.HandedOut = 0;
  r.HasAlpha = A ? 1 : 0;
  r.Access = 0;
  r.Width = W;
  r.Height = H;
  r.BitCount = B;
  r.PixelFormat = static_cast<uint8_t>(F);
  // The range is the image's even when it cannot be lent now: the next
  // image must not be placed over it.
  if (appended) fInsPos += size;
  // The result is not passed on: StoreBitmap looks at Mapped itself and writes nothing when it is
  // null.
  MapImage(image, TKQDataAccess{kqdWrite});
  return true;
}

void TKQVirtualImageList::PrepareSpaceFor(int32_t Width, int32_t Height, int32_t Bitcount,
                                          int32_t ImageCount) {
  // Enlarges the store ahead of a series of additions, so that they need not each grow it. Ten
  // 24-bit images of 100 by 100 pixels add 10 times 30000 bytes; palettes and alpha parts are not
  // counted. Negative values, overflow and totals above kKQMaxImageBytes leave the store as it is.
  Guard g(fLock);
  if (Width < 0 || Height < 0 || Bitcount < 0 || ImageCount < 0) return;
  int64_t add = 0;
  if (!KQMul64(KQRowLength(Width, Bitcount, 32), Height, add) || !KQMul64(add, ImageCount, add) ||
      add > kKQMaxImageBytes)
    return;
  fSize += add;
  GrowStore();
}

// ---------------------------------------------------------------- adding

TKQVirtualImageHandle TKQVirtualImageList::AddBlankImage(int32_t Width, int32_t Height,
                                                         int32_t Bitcount,
                                                         TKQPixelFormat PixelFormat,
                                                         bool HasAlpha) {
  // Reserves and maps the range but writes no pixels, palette or alpha flag; filling them is up to
  // the caller, as AddKQBitmap does through StoreBitmap.
  Guard g(fLock);
  auto image = std::make_unique<TKQVirtualImage>();
  if (!Reserve(image.get(), Width, Height, Bitcount, PixelFormat, HasAlpha)) {
    UnMapImage(image.get());
    return nullptr;
  }
  image->Rec.OriginalWidth = Width;
  image->Rec.OriginalHeight = Height;
  // The handle is the address of the image that fImageInfo owns. It stays the same when the list
  // grows or its data moves, and ends with Delete, a successful LoadFromStream or the list itself.
  TKQVirtualImage* h = image.get();
  fImageInfo.push_back(std::move(image));
  fKnown.insert(h);
  return h;
}

// Expects a record that already matches the bitmap's size and format, and a mapping that allows
// writing. Without a mapping the stored bytes stay as they are.
void TKQVirtualImageList::StoreBitmap(TKQVirtualImage* image, TKQBaseBitmap* bitmap) {
  const TKQVirtualImageRecord& r = image->Rec;
  uint8_t* d = image->Mapped;
  if (!d) return;
  const int64_t rowLen = RowBytes(r);
  const int64_t n = std::min(rowLen, bitmap->RowLen());
  for (int32_t y = 0; y < r.Height; ++y) {
    // Rows are stored bottom up: with a height of 3, stored rows 0, 1 and 2 come from scanlines 2,
    // 1 and 0. FillBitmap reverses this in the same way.
    const void* s = bitmap->GetScanline(r.Height - 1 - y);
    if (s) std::memcpy(d + rowLen * y, s, static_cast<size_t>(n));
  }
  if (r.PixelFormat == kq8p) {
    uint8_t* pal = d + PaletteOffset(r);
    // Entries beyond a shorter palette become zero instead of keeping what an earlier image left
    // in a reused range.
    std::memset(pal, 0, kPaletteBytes);
    if (const TRGB* p = bitmap->PaletteBuffer())
      std::memcpy(pal, p, sizeof(TRGB) * std::min(256, bitmap->PaletteLength()));
  }
  if (!r.HasAlpha) return;
  // The cast holds because HasAlpha is set only for a TKQBitmap: AddKQBitmap tests the type and
  // CopyFromKQBitmap accepts no other.
  TKQBitmap* alpha = static_cast<TKQBitmap*>(bitmap)->AlphaChannelOpt();
  uint8_t* a = d + AlphaOffset(r);
  if (!alpha) {
    a[0] = 1;
    return;
  }
  a[0] = AlphaOpaque(alpha) ? 1 : 0;
  // An opaque channel is read back as none: its bytes are never looked at.
  if (a[0]) return;
  const int64_t aLen = KQRowLength(r.Width, 8, 32);
  const int64_t an = std::min(aLen, alpha->RowLen());
  for (int32_t y = 0; y < r.Height; ++y) {
    const void* s = alpha->GetScanline(r.Height - 1 - y);
    if (s) std::memcpy(a + 1 + aLen * y, s, static_cast<size_t>(an));
  }
}

TKQVirtualImageHandle TKQVirtualImageList::AddKQBitmap(TKQBaseBitmap* bitmap) {
  if (!bitmap) return nullptr;
  Guard g(fLock);
  auto* kq = dynamic_cast<TKQBitmap*>(bitmap);
  // A bitmap that is not a TKQBitmap is stored without an alpha part.
  const bool alpha = kq && kq->HasAlphaChannel();
  TKQVirtualImageHandle h = AddBlankImage(bitmap->Width(), bitmap->Height(), bitmap->BitCount(),
                                          bitmap->PixelFormat(), alpha);
  if (h) StoreBitmap(h, bitmap);
  return h;
}

// Wraps the framework bitmap so that it takes the same path as AddKQBitmap. The pixels are copied
// into the store, so the source may change afterwards.
TKQVirtualImageHandle TKQVirtualImageList::AddBitmap(TBitmap* bitmap) {
  if (!bitmap) return nullptr;
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(bitmap, false);
  return AddKQBitmap(&wrap);
}

TKQVirtualImageHandle TKQVirtualImageList::AddBitmapRect(TBitmap* bitmap, int32_t xsrc,
                                                         int32_t ysrc, int32_t dxsrc,
                                                         int32_t dysrc) {
  // The sums are made in 64 bits because a large start plus a width could overflow 32. The corners
  // passed on below are inclusive: a start of 10 and a width of 5 cover columns 10 to 14.
  if (!bitmap || dxsrc <= 0 || dysrc <= 0 || xsrc < 0 || ysrc < 0 ||
      int64_t(xsrc) + dxsrc > bitmap->Width() || int64_t(ysrc) + dysrc > bitmap->Height())
    return nullptr;
  // The rectangle in the framework bitmap's own format, palette included.
  TKQBitmap part(bitmap, xsrc, ysrc, xsrc + dxsrc - 1, ysrc + dysrc - 1);
  if (part.IsEmpty()) return nullptr;
  return AddKQBitmap(&part);
}

// ---------------------------------------------------------------- copies

void TKQVirtualImageList::FillBitmap(TKQVirtualImage* image, TKQBitmap* bitmap,
                                     bool AlwaysAllocate) {
  // The image must be mapped for reading before this is called, since Mapped is used without a
  // test.
  const TKQVirtualImageRecord& r = image->Rec;
  const auto pf = static_cast<TKQPixelFormat>(r.PixelFormat);
  if (AlwaysAllocate || bitmap->Width() != r.Width || bitmap->Height() != r.Height ||
      bitmap->PixelFormat() != pf) {
    if (!bitmap->Allocate(r.Width, r.Height, pf)) return;
  }
  const uint8_t* s = image->Mapped;
  const int64_t rowLen = RowBytes(r);
  const int64_t n = std::min(rowLen, bitmap->RowLen());
  {
    TKQAccessGuard access(bitmap, TKQDataAccess{kqdWrite});
    for (int32_t y = 0; y < r.Height; ++y) {
      void* d = bitmap->GetScanline(r.Height - 1 - y);
      if (d) std::memcpy(d, s + rowLen * y, static_cast<size_t>(n));
    }
  }
  if (pf == kq8p && bitmap->PaletteBuffer())
    std::memcpy(bitmap->PaletteBuffer(), s + PaletteOffset(r),
                sizeof(TRGB) * std::min(256, bitmap->PaletteLength()));
  const uint8_t* a = s + AlphaOffset(r);
  // An alpha channel left in the target from earlier use must go, or it would be applied to a
  // picture that has none or is opaque.
  if (!r.HasAlpha || a[0] != 0) {
    bitmap->RemoveAlphaChannel(false, clWhite);
    return;
  }
  TKQBitmap* alpha = bitmap->AlphaChannel();
  if (!alpha) return;
  // The flag byte said that the stored values are not to be taken as opaque, so the channel must
  // not claim to be full.
  alpha->SetFull(false);
  const int64_t aLen = KQRowLength(r.Width, 8, 32);
  const int64_t an = std::min(aLen, alpha->RowLen());
  TKQAccessGuard access(alpha, TKQDataAccess{kqdWrite});
  for (int32_t y = 0; y < r.Height; ++y) {
    void* d = alpha->GetScanline(r.Height - 1 - y);
    if (d) std::memcpy(d, a + 1 + aLen * y, static_cast<size_t>(an));
  }
}

void TKQVirtualImageList::CopyToKQBitmap(TKQVirtualImageHandle image, TKQBitmap* bitmap) {
  Guard g(fLock);
  if (!Known(image) || !bitmap) return;
  if (!MapImage(image, TKQDataAccess{kqdRead})) return;
  // A picture on loan may hold edits that are not in the store yet, so the copy is taken from the
  // loan.
  if (THandOut* h = FindHandOut(image)) {
    bitmap->Assign(h->Bitmap.get());
    return;
  }
  FillBitmap(image, bitmap, true);
}

void TKQVirtualImageList::CopyFromKQBitmap(TKQVirtualImageHandle image, TKQBitmap* bitmap) {
  Guard g(fLock);
  if (!Known(image) || !bitmap || bitmap->IsEmpty()) return;
  TKQVirtualImageRecord& r = image->Rec;
  const bool alpha = bitmap->HasAlphaChannel();
  if (bitmap->Width() != r.Width || bitmap->Height() != r.Height ||
      bitmap->BitCount() != r.BitCount || bitmap->PixelFormat() != r.PixelFormat ||
      alpha != (r.HasAlpha != 0)) {
    // Reserve ends in MapImage, which would keep a mapping of the old range and let StoreBitmap
    // write the new picture there.
    UnMapImage(image);
    // Reserve overwrites the position, the size and the hand-out flag, all of which are needed
    // afterwards. The old range joins the free list only later, so the new one cannot overlap it
    // and a refusal leaves the old picture intact.
    const TKQVirtualImageRecord old = r;
    if (!Reserve(image, bitmap->Width(), bitmap->Height(), bitmap->BitCount(),
                 bitmap->PixelFormat(), alpha)) {
      r = old;
      return;
    }
    // The old range is free for the next image.
    fFreeBlocks.push_back({old.Position, old.Size});
    r.HandedOut = old.HandedOut;
    r.OriginalWidth = old.OriginalWidth;
    r.OriginalHeight = old.OriginalHeight;
  } else if (!MapImage(image, TKQDataAccess{kqdRead, kqdWrite})) {
    return;
  }
  StoreBitmap(image, bitmap);
}

// ---------------------------------------------------------------- hand-outs

TKQBitmap* TKQVirtualImageList::GetBitmap(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image) || !MapImage(image, TKQDataAccess{kqdRead})) return nullptr;
  TKQBitmap* b;
  // Every caller gets the same bitmap and sees the others' edits. Each successful GetBitmap needs
  // one release: after two calls the first release leaves the bitmap alive and the second destroys
  // it.
  if (THandOut* h = FindHandOut(image)) {
    ++h->UseCount;
    b = h->Bitmap.get();
  } else {
    auto bmp = std::make_unique<TKQBitmap>();
    FillBitmap(image, bmp.get(), false);
    b = bmp.get();
    fBmpToRelease.push_back(THandOut{image, std::move(bmp), 1});
  }
  image->Rec.HandedOut = 1;
  return b;
}

// Destroys the bitmap whatever its use count, so it may be called only once the last user is done.
void TKQVirtualImageList::DropHandOut(TKQVirtualImage* image) {
  auto it = std::find_if(fBmpToRelease.begin(), fBmpToRelease.end(),
                         [image](const THandOut& h) { return h.Image == image; });
  if (it != fBmpToRelease.end()) fBmpToRelease.erase(it);
  image->Rec.HandedOut = 0;
}

void TKQVirtualImageList::OrphanHandOut(TKQVirtualImage* image) {
  // The holder may still be reading it: the bitmap lives on, apart from
  // the store, until it is given back.
  if (THandOut* h = FindHandOut(image)) h->Image = nullptr;
  image->Rec.HandedOut = 0;
}

void TKQVirtualImageList::ReleaseBitmap(TKQBitmap* bitmap, bool changed) {
  if (!bitmap) return;
  Guard g(fLock);
  // Searches by bitmap, not by image, so that orphaned loans are found as well. A bitmap this list
  // did not lend is ignored.
  auto it = std::find_if(fBmpToRelease.begin(), fBmpToRelease.end(),
                         [bitmap](const THandOut& h) { return h.Bitmap.get() == bitmap; });
  if (it == fBmpToRelease.end()) return;
  // Edits made through the framework bitmap are brought back first, so that the copy into the
  // store includes them.
  if (bitmap->Location() == kqTBitmap) bitmap->UpdateFromTBitmap();
  TKQVirtualImage* image = it->Image;
  --it->UseCount;
  const bool last = it->UseCount <= 0;
  if (!image) {
    // Its image is gone: changes have nowhere to go.
    if (last) fBmpToRelease.erase(it);
    return;
  }
  // Changes are stored at each release that reports them, even while other holders still use the
  // bitmap.
  if (changed) CopyFromKQBitmap(image, bitmap);
  if (last && Known(image)) DropHandOut(image);
}

void TKQVirtualImageList::AdoptHandOuts(TKQVirtualImageList& From) {
  // Adding to the list while walking through it would otherwise be the result when both are the
  // same.
  if (&From == this) return;
  // Takes both locks together, so two lists adopting from each other at the same time cannot
  // deadlock.
  std::scoped_lock g(fLock, From.fLock);
  for (THandOut& h : From.fBmpToRelease) {
    // The source goes back to reading this image from its own store. From now on the bitmap has to
    // be released through the adopting list, where it has no image and its changes are dropped.
    if (h.Image) h.Image->Rec.HandedOut = 0;
    h.Image = nullptr;
    fBmpToRelease.push_back(std::move(h));
  }
  From.fBmpToRelease.clear();
}

bool TKQVirtualImageList::IsHandedOut(TKQVirtualImageHandle image) {
  Guard g(fLock);
  return Known(image) && FindHandOut(image) != nullptr;
}

void TKQVirtualImageList::ReleaseBitmapByImage(TKQVirtualImageHandle image, bool changed) {
  Guard g(fLock);
  if (!Known(image)) return;
  // Gives back one use only, just as ReleaseBitmap does; other holders keep the bitmap.
  if (THandOut* h = FindHandOut(image)) ReleaseBitmap(h->Bitmap.get(), changed);
}

// ---------------------------------------------------------------- queries

int32_t TKQVirtualImageList::GetImageCount() {
  Guard g(fLock);
  return static_cast<int32_t>(fImageInfo.size());
}

int32_t TKQVirtualImageList::GetImageWidth(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return 0;
  // The holder may have resized or converted the picture, so while it is out the loan answers for
  // its size and format, here and in the three methods below.
  if (THandOut* h = FindHandOut(image)) return h->Bitmap->Width();
  return image->Rec.Width;
}

int32_t TKQVirtualImageList::GetImageHeight(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return 0;
  if (THandOut* h = FindHandOut(image)) return h->Bitmap->Height();
  return image->Rec.Height;
}

int32_t TKQVirtualImageList::GetImageBitCount(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return 0;
  if (THandOut* h = FindHandOut(image)) return h->Bitmap->BitCount();
  return image->Rec.BitCount;
}

TKQPixelFormat TKQVirtualImageList::GetImagePixelFormat(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return kqnull;
  if (THandOut* h = FindHandOut(image)) return h->Bitmap->PixelFormat();
  return static_cast<TKQPixelFormat>(image->Rec.PixelFormat);
}

// The original size starts as the size at adding and is kept apart from the stored one:
// CopyFromKQBitmap carries it over when a picture of other dimensions replaces the contents.
int32_t TKQVirtualImageList::GetImageOriginalWidth(TKQVirtualImageHandle image) {
  return image ? image->Rec.OriginalWidth : 0;
}
int32_t TKQVirtualImageList::GetImageOriginalHeight(TKQVirtualImageHandle image) {
  return image ? image->Rec.OriginalHeight : 0;
}
void TKQVirtualImageList::SetImageOriginalWidth(TKQVirtualImageHandle image, int32_t Value) {
  if (image) image->Rec.OriginalWidth = Value;
}
void TKQVirtualImageList::SetImageOriginalHeight(TKQVirtualImageHandle image, int32_t Value) {
  if (image) image->Rec.OriginalHeight = Value;
}
// Not a lasting address: replacing the picture by one of another size or format moves it to
// another range.
int64_t TKQVirtualImageList::GetImageFilePos(TKQVirtualImageHandle image) {
  return image ? image->Rec.Position : 0;
}

TKQVirtualImageHandle TKQVirtualImageList::GetImageFromIndex(int32_t index) {
  Guard g(fLock);
  // Accepts the value that FindImageIndex gives for an unknown image, so the two can be chained;
  // other invalid indexes throw.
  if (index == -1) return nullptr;
  if (index < 0 || index >= static_cast<int32_t>(fImageInfo.size()))
    throw EKQException("List index out of bounds (" + std::to_string(index) + ")");
  return fImageInfo[static_cast<size_t>(index)].get();
}

// Indexes follow the order of adding, and deleting an image lowers those of the images behind it
// by one.
int32_t TKQVirtualImageList::FindImageIndex(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return -1;
  for (size_t i = 0; i < fImageInfo.size(); ++i)
    if (fImageInfo[i].get() == image) return static_cast<int32_t>(i);
  return -1;
}

void* TKQVirtualImageList::GetImageBits(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return nullptr;
  if (image->Rec.HandedOut) {
    THandOut* h = FindHandOut(image);
    if (!h || h->Bitmap->Height() <= 0) return nullptr;
    // The last scanline corresponds to the first stored row, so both branches start at the bottom
    // row of the picture.
    return h->Bitmap->GetScanline(h->Bitmap->Height() - 1);
  }
  if (!MapImage(image, TKQDataAccess{kqdRead})) return nullptr;
  return image->Mapped;
}

void* TKQVirtualImageList::GetImagePalette(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return nullptr;
  if (image->Rec.HandedOut) {
    THandOut* h = FindHandOut(image);
    return h ? h->Bitmap->PaletteBuffer() : nullptr;
  }
  // Only kq8p images store a palette; elsewhere the address would lie past
  // the image's data.
  if (image->Rec.PixelFormat != kq8p) return nullptr;
  if (!MapImage(image, TKQDataAccess{kqdRead})) return nullptr;
  return image->Mapped + PaletteOffset(image->Rec);
}

void* TKQVirtualImageList::GetAlphaBits(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image) || !image->Rec.HasAlpha) return nullptr;
  if (image->Rec.HandedOut) {
    THandOut* h = FindHandOut(image);
    if (!h) return nullptr;
    TKQBitmap* a = h->Bitmap->AlphaChannelOpt();
    return a && a->Height() > 0 ? a->GetScanline(a->Height() - 1) : nullptr;
  }
  if (!MapImage(image, TKQDataAccess{kqdRead})) return nullptr;
  uint8_t* a = image->Mapped + AlphaOffset(image->Rec);
  // Null also stands for an image whose alpha is entirely opaque; otherwise the rows begin right
  // after the flag byte.
  return a[0] == 0 ? a + 1 : nullptr;
}

// ---------------------------------------------------------------- deleting

void TKQVirtualImageList::Delete(TKQVirtualImageHandle image) {
  Guard g(fLock);
  if (!Known(image)) return;
  // Noted while the record still exists; the image is destroyed further down.
  fFreeBlocks.push_back({image->Rec.Position, image->Rec.Size});
  OrphanHandOut(image);
  UnMapImage(image);
  fKnown.erase(image);
  auto it =
      std::find_if(fImageInfo.begin(), fImageInfo.end(),
                   [image](const std::unique_ptr<TKQVirtualImage>& p) { return p.get() == image; });
  if (it != fImageInfo.end()) fImageInfo.erase(it);
  // With no image left the store goes back to one allocation step, which may be more than the
  // initial block if a large picture raised it. The free list has to be emptied along with
  // fInsPos, or the same bytes could be given out twice.
  if (fImageInfo.empty()) {
    fSize = fAllocationBlock;
    fInsPos = 0;
    fFreeBlocks.clear();
    GrowStore();
  }
}

// ---------------------------------------------------------------- settings

int32_t TKQVirtualImageList::MaxImagesInMemory() {
  Guard g(fLock);
  return fMaxImagesInMemory;
}

void TKQVirtualImageList::SetMaxImagesInMemory(int32_t Value) {
  Guard g(fLock);
  // Nothing is unmapped here; a lower limit takes effect the next time MapImage has to map an
  // image.
  fMaxImagesInMemory = std::max(0, Value);
}

int32_t TKQVirtualImageList::ImagesInMemory() {
  Guard g(fLock);
  return fImagesInMemory;
}

int64_t TKQVirtualImageList::StoreSize() {
  Guard g(fLock);
  return fmemmap->Size();
}

bool TKQVirtualImageList::CanHold(int64_t Bytes) {
  Guard g(fLock);
  return CanHoldLocked(Bytes);
}

// Compares the live bytes plus the request with the fixed limit, and then only the growth with the
// room available. With fInsPos 1000, 300 bytes free, a request of 500 and a store of 1100, the
// total is 1200 and 100 new bytes are needed.
bool TKQVirtualImageList::CanHoldLocked(int64_t Bytes) {
  if (Bytes < 0) return false;
  int64_t used = fInsPos;
  for (const TFreeBlock& b : fFreeBlocks) used -= b.Size;
  int64_t total = 0;
  if (!KQAdd64(std::max<int64_t>(used, 0), Bytes, total) || total > kKQMaxImageStoreBytes)
    return false;
  // Only what goes past the store's present size needs new room.
  const int64_t grow = total - fmemmap->Size();
  if (grow <= 0) return true;
  const int64_t room = fUseDisk ? KQFreeDiskBytes(KQTempFolder()) : KQAvailableMemoryBytes();
  // A negative room does not refuse the request.
  return room < 0 || grow <= room;
}

// ---------------------------------------------------------------- stream

void TKQVirtualImageList::SaveToStream(TStream& Stream) {
  Guard g(fLock);
  // Writes pending changes back, since CopyTo reads from the store and not from the mappings.
  // Edits in a bitmap still on loan are not included until it is released as changed.
  UnMapAllImages();
  const int32_t tagLen = kTagLength;
  Stream.WriteBuffer(&tagLen, 4);
  Stream.WriteBuffer(kTag, kTagLength);
  const uint8_t version = 1;
  Stream.WriteBuffer(&version, 1);
  const int32_t n = static_cast<int32_t>(fImageInfo.size());
  Stream.WriteBuffer(&n, 4);
  for (const auto& image : fImageInfo) {
    TKQVirtualImageRecord r = image->Rec;
    r.Address = 0;
    // The record goes out as raw memory, so its layout is part of the stream format. The data
    // blocks follow after the last record, in the same order.
    Stream.WriteBuffer(&r, sizeof r);
  }
  for (const auto& image : fImageInfo)
    if (!fmemmap->CopyTo(Stream, image->Rec.Position, image->Rec.Size))
      throw EWriteError("Stream write error");
}

bool TKQVirtualImageList::LoadFromStream(TStream& Stream) {
  Guard g(fLock);
  // Everything is read and checked before the store changes.
  int32_t tagLen = 0;
  char tag[kTagLength];
  if (Stream.Read(&tagLen, 4) != 4 || tagLen != kTagLength) return false;
  if (Stream.Read(tag, kTagLength) != kTagLength || std::memcmp(tag, kTag, kTagLength) != 0)
    return false;
  uint8_t version = 0;
  int32_t n = 0;
  if (Stream.Read(&version, 1) != 1 || Stream.Read(&n, 4) != 4) return false;
  // An empty list counts as success and leaves the present images in place.
  if (n <= 0) return true;
  int64_t left = KQStreamRemaining(Stream);
  // Checked before the vector is sized, so a wrong count cannot demand far more memory than the
  // stream could fill.
  if (int64_t(n) * int64_t(sizeof(TKQVirtualImageRecord)) > left) return false;
  std::vector<TKQVirtualImageRecord> recs(static_cast<size_t>(n));
  if (Stream.Read(recs.data(), int64_t(n) * int64_t(sizeof(TKQVirtualImageRecord))) !=
      int64_t(n) * int64_t(sizeof(TKQVirtualImageRecord)))
    return false;
  left -= int64_t(n) * int64_t(sizeof(TKQVirtualImageRecord));
  int64_t total = 0;
  for (TKQVirtualImageRecord& r : recs) {
    const int64_t expect = KQVirtualImageDataSize(r.Width, r.Height, r.BitCount,
                                                  static_cast<TKQPixelFormat>(r.PixelFormat),
                                                  r.HasAlpha > 1 ? false : r.HasAlpha != 0);
    // The size must equal what the dimensions and format require, because the offsets within the
    // data are computed from those. The running total must also fit in what is left of the stream.
    if (r.HasAlpha > 1 || expect < 0 || r.Size != expect || !KQAdd64(total, r.Size, total) ||
        total > left)
      return false;
  }
  std::vector<std::unique_ptr<TKQVirtualImage>> images;
  images.reserve(recs.size());
  int64_t pos = 0;
  for (const TKQVirtualImageRecord& r : recs) {
    auto image = std::make_unique<TKQVirtualImage>();
    image->Rec = r;
    // Stored positions are ignored and the images packed without gaps: sizes of 100 and 50 give
    // positions 0 and 100. This matches the order in which SaveToStream writes the data.
    image->Rec.Position = pos;
    image->Rec.Address = 0;
    image->Rec.HandedOut = 0;
    image->Rec.Access = 0;
    pos += r.Size;
    images.push_back(std::move(image));
  }
  // A fresh store of the right size, filled from the stream a piece at a
  // time so that a large store never needs one large buffer.
  auto store = std::make_unique<TKQFileBuffer>();
  if (!store->AllocateFile(total + 1, fDescriptor, fUseDisk)) return false;
  try {
    constexpr int64_t kChunk = 1048576;
    for (int64_t done = 0; done < total;) {
      const int64_t count = std::min(kChunk, total - done);
      void* p = store->Map(done, count, TKQDataAccess{kqdWrite});
      // Giving up here or below discards only the new store; the present images and mappings have
      // not been touched.
      if (!p) return false;
      if (Stream.Read(p, count) != count) return false;
      store->UnMap(p);
      done += count;
    }
  } catch (...) {
    return false;
  }
  // Must run before the exchange, because the current mappings have to be returned to the buffer
  // they came from.
  ReleaseAll();
  fmemmap = std::move(store);
  for (auto& image : images) {
    fKnown.insert(image.get());
    fImageInfo.push_back(std::move(image));
  }
  fSize = total + 1;
  // The images fill the store without gaps, so the next one is appended right behind them;
  // ReleaseAll has already emptied the free list.
  fInsPos = total;
  fLastVImageSize = 0;
  return true;
}
