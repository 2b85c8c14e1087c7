#pragma once

// TKQVirtualImageList: the image store of the thumbnail viewer. Many images
// packed one after another into one TKQFileBuffer (a delete-on-close
// temporary file, or memory), with a list of freed blocks reused first fit,
// a bounded number of images lent into memory at a time, and TKQBitmap
// copies handed out on request and written back when released.
//
// Every public operation takes the store's lock (the viewer's loader thread
// adds images while the user-interface thread draws them). The addresses
// that GetImageBits, GetImagePalette and GetAlphaBits return point into a
// loan that any later call, from any thread, may return to the store: hold
// Lock()/Unlock() around fetching and using them.
//
// Stream format ("VIRTUALIMAGELIST"), little-endian: int32 16 and the tag,
// a version byte (1), int32 N, N records of 56 bytes, then N data blocks.
// A data block holds the rows bottom to top (each padded to 32 bits), the
// 768-byte palette for kq8p, and with alpha a "fully opaque" byte and the
// alpha rows bottom to top.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "platform/object.h"

class TBitmap;
class TKQBaseBitmap;
class TKQBitmap;
class TStream;

#pragma pack(push, 1)
// One image's record, as the stream stores it.
struct KQ_API TKQVirtualImageRecord {
  int64_t Position;
  int64_t Size;
  uint32_t Address;  // always 0: the loan's address is kept beside the record
  uint8_t HandedOut;
  uint8_t Unused1[3];
  int32_t OriginalWidth;
  int32_t OriginalHeight;
  uint8_t HasAlpha;
  uint8_t Access;  // bit 0 read, bit 1 write
  uint8_t Unused2[2];
  int32_t Width;
  int32_t Height;
  int32_t BitCount;
  uint8_t PixelFormat;
  uint8_t Unused3[7];
};
#pragma pack(pop)
static_assert(sizeof(TKQVirtualImageRecord) == 56);

// An image of the store; callers hold it as an opaque handle.
struct KQ_API TKQVirtualImage {
  TKQVirtualImageRecord Rec{};
  uint8_t* Mapped = nullptr;  // the store's loan, or nullptr
};
using TKQVirtualImageHandle = TKQVirtualImage*;

class KQ_API TKQVirtualImageList : public TObject {
 public:
  // Descriptor: the prefix of the temporary file's name; UseDisk: keep the
  // store in a temporary file rather than in memory.
  TKQVirtualImageList(const std::string& Descriptor, bool UseDisk);
  ~TKQVirtualImageList() override;
  TKQVirtualImageList(const TKQVirtualImageList&) = delete;
  TKQVirtualImageList& operator=(const TKQVirtualImageList&) = delete;

  // The store's lock, for callers that use the addresses of GetImageBits,
  // GetImagePalette or GetAlphaBits. Recursive: the store's own operations
  // may run while it is held.
  void Lock() { fLock.lock(); }
  void Unlock() { fLock.unlock(); }

  // Grows the store for ImageCount images of that size (rows only).
  void PrepareSpaceFor(int32_t Width, int32_t Height, int32_t Bitcount, int32_t ImageCount);

  // Reserves an image; its data is uninitialised (zero). nullptr when no
  // space could be reserved or the size is not a valid image size.
  TKQVirtualImageHandle AddBlankImage(int32_t Width, int32_t Height, int32_t Bitcount,
                                      TKQPixelFormat PixelFormat, bool HasAlpha);
  // Stores a copy of the bitmap (rows, palette, alpha). nullptr for an
  // empty bitmap or when no space could be reserved.
  TKQVirtualImageHandle AddKQBitmap(TKQBaseBitmap* bitmap);
  TKQVirtualImageHandle AddBitmap(TBitmap* bitmap);
  // Stores the rectangle (xsrc, ysrc, dxsrc x dysrc) of a framework bitmap.
  TKQVirtualImageHandle AddBitmapRect(TBitmap* bitmap, int32_t xsrc, int32_t ysrc, int32_t dxsrc,
                                      int32_t dysrc);

  // Makes bitmap a copy of the image (of its handed-out bitmap when one is
  // out). Nothing for an unknown handle or data that cannot be read.
  void CopyToKQBitmap(TKQVirtualImageHandle image, TKQBitmap* bitmap);
  // Stores bitmap into the image; a different size or format takes new
  // space and frees the old.
  void CopyFromKQBitmap(TKQVirtualImageHandle image, TKQBitmap* bitmap);

  // Hands out a bitmap of the image, the same one while it is out
  // (reference counted); nullptr when the data cannot be read.
  TKQBitmap* GetBitmap(TKQVirtualImageHandle image);
  // Gives a handed-out bitmap back; with changed it is stored first. The
  // bitmap is freed when its count reaches 0. Nothing for nullptr or a
  // bitmap that is not out.
  void ReleaseBitmap(TKQBitmap* bitmap, bool changed);
  void ReleaseBitmapByImage(TKQVirtualImageHandle image, bool changed);
  // Takes over the bitmaps From has handed out, which stay valid until
  // they are given back here (From is about to be freed).
  void AdoptHandOuts(TKQVirtualImageList& From);
  // Whether a bitmap of the image is out.
  bool IsHandedOut(TKQVirtualImageHandle image);

  int32_t GetImageCount();
  // From the handed-out bitmap while one is out, else from the record; 0
  // (kqnull) for an unknown handle.
  int32_t GetImageWidth(TKQVirtualImageHandle image);
  int32_t GetImageHeight(TKQVirtualImageHandle image);
  int32_t GetImageBitCount(TKQVirtualImageHandle image);
  TKQPixelFormat GetImagePixelFormat(TKQVirtualImageHandle image);
  // The recorded original size (what the image was scaled from). Unlocked:
  // they read and write the handle's own fields.
  int32_t GetImageOriginalWidth(TKQVirtualImageHandle image);
  int32_t GetImageOriginalHeight(TKQVirtualImageHandle image);
  void SetImageOriginalWidth(TKQVirtualImageHandle image, int32_t Value);
  void SetImageOriginalHeight(TKQVirtualImageHandle image, int32_t Value);
  int64_t GetImageFilePos(TKQVirtualImageHandle image);

  // nullptr for -1; EKQException "List index out of bounds (<index>)" for
  // any other index outside the store.
  TKQVirtualImageHandle GetImageFromIndex(int32_t index);
  // -1 for nullptr or a handle that is not in the store.
  int32_t FindImageIndex(TKQVirtualImageHandle image);

  // Addresses of the lowest row, of the 256-entry palette and of the lowest
  // alpha row (nullptr without alpha or when fully opaque). Valid only
  // while the caller holds Lock().
  void* GetImageBits(TKQVirtualImageHandle image);
  void* GetImagePalette(TKQVirtualImageHandle image);
  void* GetAlphaBits(TKQVirtualImageHandle image);

  // Frees the image and its space (reused first fit). A bitmap handed out
  // for it stays valid, apart from the store, until it is given back.
  void Delete(TKQVirtualImageHandle image);

  void SaveToStream(TStream& Stream);
  // False when the tag differs or the content is not a valid store (then
  // nothing changes); True for a valid store, which replaces the content
  // (a store of no images keeps the current content). Bitmaps handed out
  // of the old content stay valid until they are given back.
  bool LoadFromStream(TStream& Stream);

  // Images lent into memory at once before the least recently used ones
  // are written back.
  int32_t MaxImagesInMemory();
  void SetMaxImagesInMemory(int32_t Value);
  int32_t ImagesInMemory();
  // Size of the backing store in bytes.
  int64_t StoreSize();
  // Whether Bytes more of image data fit: the store stays within
  // kKQMaxImageStoreBytes and its growth within the free room of its
  // medium (the temporary folder, or memory). Images beyond are refused.
  bool CanHold(int64_t Bytes);

 private:
  struct THandOut {
    TKQVirtualImage* Image;
    std::unique_ptr<TKQBitmap> Bitmap;
    int32_t UseCount;
  };
  struct TFreeBlock {
    int64_t Position;
    int64_t Size;
  };

  bool Known(const TKQVirtualImage* image) const;
  bool CanHoldLocked(int64_t Bytes);
  THandOut* FindHandOut(const TKQVirtualImage* image);
  bool MapImage(TKQVirtualImage* image, TKQDataAccess Access);
  void UnMapImage(TKQVirtualImage* image);
  void UnMapAllImages();
  bool Reserve(TKQVirtualImage* image, int32_t W, int32_t H, int32_t B, TKQPixelFormat F, bool A);
  void GrowStore();
  void ReleaseAll();
  void FillBitmap(TKQVirtualImage* image, TKQBitmap* bitmap, bool AlwaysAllocate);
  void StoreBitmap(TKQVirtualImage* image, TKQBaseBitmap* bitmap);
  void DropHandOut(TKQVirtualImage* image);
  void OrphanHandOut(TKQVirtualImage* image);

  std::unique_ptr<TKQFileBuffer> fmemmap;
  bool fUseDisk;
  int64_t fSize = 0;
  std::vector<std::unique_ptr<TKQVirtualImage>> fImageInfo;
  std::unordered_set<const TKQVirtualImage*> fKnown;
  std::vector<TKQVirtualImage*> fToDiscardList;
  std::vector<TFreeBlock> fFreeBlocks;
  int64_t fInsPos = 0;
  int64_t fAllocationBlock;
  int32_t fMaxImagesInMemory = 10;
  int32_t fImagesInMemory = 0;
  std::vector<THandOut> fBmpToRelease;
  int64_t fLastVImageSize = 0;
  std::string fDescriptor;
  std::recursive_mutex fLock;
};

// Size of an image's data: rows, the palette for kq8p, and with alpha the
// opaque byte and the alpha rows. -1 when the values are not a valid image.
KQ_API int64_t KQVirtualImageDataSize(int32_t Width, int32_t Height, int32_t BitCount,
                               TKQPixelFormat PixelFormat, bool HasAlpha);
