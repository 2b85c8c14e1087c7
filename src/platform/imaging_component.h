#pragma once

// The imaging component: decoders and encoders of image containers whose
// pixel formats are named by their published GUIDs. HD Photo (file type 29)
// goes through jxrlib; TIFF (1), GIF (2), JPEG (3), BMP (5), ICO (6) and PNG
// (8) through Qt's image plug-ins, as far as Qt reads and writes them. A
// test hook makes the component missing, as on a system without it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct TKQPixelFormatGUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
  bool operator==(const TKQPixelFormatGUID&) const = default;
};

namespace kqpixfmt {
constexpr TKQPixelFormatGUID Make(uint8_t Last) {
  return {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, Last}};
}
inline constexpr TKQPixelFormatGUID Indexed1 = Make(0x01);
inline constexpr TKQPixelFormatGUID Indexed8 = Make(0x04);
inline constexpr TKQPixelFormatGUID BlackWhite = Make(0x05);
inline constexpr TKQPixelFormatGUID Gray8 = Make(0x08);
inline constexpr TKQPixelFormatGUID Gray16 = Make(0x0b);
inline constexpr TKQPixelFormatGUID BGR24 = Make(0x0c);
inline constexpr TKQPixelFormatGUID RGB24 = Make(0x0d);
inline constexpr TKQPixelFormatGUID BGR32 = Make(0x0e);
inline constexpr TKQPixelFormatGUID BGRA32 = Make(0x0f);
inline constexpr TKQPixelFormatGUID RGB48 = Make(0x15);
inline constexpr TKQPixelFormatGUID RGBA64 = Make(0x16);
inline constexpr TKQPixelFormatGUID CMYK32 = Make(0x1c);
inline constexpr TKQPixelFormatGUID RGBA32 = {
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};
}  // namespace kqpixfmt

// The container types the component knows by the library's file type numbers.
constexpr int kKQImagingHDPhoto = 29;
// Whether the component decodes (encodes) that container type.
bool KQImagingCanDecode(int32_t FileType);
bool KQImagingCanEncode(int32_t FileType);

// Whether the component's factory can be created.
bool KQImagingComponentPresent();
// Whether the readers and writers of the containers other than HD Photo
// are there (the windowing module holds them); when that module is
// missing, false with the reason in KQServiceError.
bool KQImagingContainersAvailable();
// Tests: true makes the factory missing for every later call.
void KQSetImagingComponentMissing(bool Missing);
// The HD Photo codec library, bound on the first HD Photo container; while
// it is missing the component decodes and encodes no HD Photo (the other
// container types stay). Tests make it missing.
class TKQBoundLibrary;
TKQBoundLibrary& KQHDPhotoLibrary();

// Bits per pixel of the formats the component hands out; 0 for others.
int32_t KQImagingBitsPerPixel(const TKQPixelFormatGUID& Format);

// Memory for a container's bytes, read whole: blocks of 2 MB and more come
// on huge pages, and the elements are left unset until written (a container
// of tens of megabytes would otherwise be zeroed and faulted in page by page
// before it is read).
template <typename T>
struct TKQBulkAllocator {
  using value_type = T;
  TKQBulkAllocator() = default;
  template <typename U>
  TKQBulkAllocator(const TKQBulkAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t n);
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const TKQBulkAllocator<U>&) const {
    return true;
  }
};
// The two halves of TKQBulkAllocator: Size bytes, or throws std::bad_alloc.
void* KQBulkAllocate(size_t Size);
void KQBulkFree(void* p, size_t Size);
template <typename T>
T* TKQBulkAllocator<T>::allocate(size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  return static_cast<T*>(KQBulkAllocate(n * sizeof(T)));
}
template <typename T>
void TKQBulkAllocator<T>::deallocate(T* p, size_t n) {
  KQBulkFree(p, n * sizeof(T));
}
using TKQImagingBytes = std::vector<uint8_t, TKQBulkAllocator<uint8_t>>;

// A decoded frame: Height rows of Stride bytes from Pixels, owned by the
// decoder and valid until its next Decode, Open or its end.
struct TKQImagingFrame {
  const uint8_t* Pixels = nullptr;
  uint32_t Stride = 0, Width = 0, Height = 0;
};

class TKQImagingDecoder {
 public:
  TKQImagingDecoder();
  ~TKQImagingDecoder();
  TKQImagingDecoder(const TKQImagingDecoder&) = delete;
  TKQImagingDecoder& operator=(const TKQImagingDecoder&) = delete;

  // Takes a copy of the container's bytes; false when the component is
  // missing, the type is not one it decodes, or the bytes are refused.
  bool Open(const uint8_t* Data, size_t Size, int32_t FileType);
  // The same, keeping the bytes given rather than a copy.
  bool Open(TKQImagingBytes&& Bytes, int32_t FileType);
  uint32_t FrameCount() const;
  // False for an index past the frames.
  bool SelectFrame(uint32_t Index);
  // The current frame.
  uint32_t Width() const;
  uint32_t Height() const;
  double DpiX() const;
  double DpiY() const;
  TKQPixelFormatGUID PixelFormat() const;
  // Indexed formats: the colours as 0xAARRGGBB.
  std::vector<uint32_t> Palette() const;
  // Whether Decode can reduce the frame (HD Photo's reduced-resolution decode).
  bool CanReduce() const;
  // Decodes the frame in its own pixel format, reduced by 2^Reduce in each
  // direction (0: full size; the component's reduced-resolution decode).
  // False on a decoding error. HD Photo frames are decoded by one helper
  // process per container (started again after one that failed), which
  // sends the frame back through a socket.
  bool Decode(int32_t Reduce, TKQImagingFrame& Frame);

 private:
  struct TState;
  std::unique_ptr<TState> fState;
  struct TQtState;
  std::unique_ptr<TQtState> fQt;
};

// Encoder options by name, as an option bag: names the encoder does not
// know are ignored.
using TKQImagingOptions = std::map<std::string, double>;

class TKQImagingEncoder {
 public:
  // One frame of Width x Height rows (Stride bytes apart) in Format into
  // Out; false when the component is missing, the type or format is not
  // one it encodes, or the encoder fails.
  static bool Encode(int32_t FileType, const TKQImagingOptions& Options,
                     const TKQPixelFormatGUID& Format, uint32_t Width, uint32_t Height, double DpiX,
                     double DpiY, const uint8_t* Rows, uint32_t Stride, std::vector<uint8_t>& Out);
};
