/*
 * Puts size arithmetic and stream ranges through two overflow-checked helpers, so a product or sum
 * that does not fit comes back as false or -1 instead of a wrapped number. KQCheckImageSize chains
 * the image checks: dimensions first, then the byte size, then that size against the stored bytes.
 * No state is kept between calls.
 */
#include "core/codec_limits.h"

#include <algorithm>
#include <limits>

#include "platform/stream.h"

bool KQMul64(int64_t a, int64_t b, int64_t& Result) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return false;
  Result = r;
  return true;
}

bool KQAdd64(int64_t a, int64_t b, int64_t& Result) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return false;
  Result = r;
  return true;
}

bool KQValidDimensions(int64_t Width, int64_t Height) {
  if (Width < 1 || Height < 1) return false;
  if (Width > kKQMaxImageDimension || Height > kKQMaxImageDimension) return false;
  return Width * Height <= kKQMaxImagePixels;  // both <= 1e6: no overflow
}

int64_t KQRowByteSize(int64_t Width, int64_t BitsPerPixel, int AlignBits) {
  if (Width < 0 || BitsPerPixel < 1 || AlignBits < 8 || AlignBits % 8 != 0) return -1;
  int64_t bits;
  // Adding AlignBits - 1 before the division rounds up to whole units: 10 pixels of 1 bit aligned
  // to 32 give 41 / 32 = 1 unit, 4 bytes.
  if (!KQMul64(Width, BitsPerPixel, bits) || !KQAdd64(bits, AlignBits - 1, bits)) return -1;
  return bits / AlignBits * (AlignBits / 8);
}

int64_t KQImageByteSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, int AlignBits) {
  if (Height < 0) return -1;
  const int64_t row = KQRowByteSize(Width, BitsPerPixel, AlignBits);
  int64_t total;
  if (row < 0 || !KQMul64(row, Height, total) || total > kKQMaxImageBytes) return -1;
  return total;
}

bool KQPlausibleDecodedSize(int64_t DecodedBytes, int64_t AvailableBytes, int64_t MaxRatio) {
  if (DecodedBytes < 0 || DecodedBytes > kKQMaxImageBytes) return false;
  if (MaxRatio <= 0 || DecodedBytes <= kKQPlausibleBytesFloor) return true;
  if (AvailableBytes <= 0) return false;
  int64_t limit;
  // An overflowing limit lies above any int64_t, so DecodedBytes, already capped above, must be
  // below it.
  if (!KQMul64(AvailableBytes, MaxRatio, limit)) return true;
  return DecodedBytes <= limit;
}

bool KQCheckImageSize(int64_t Width, int64_t Height, int64_t BitsPerPixel, int64_t AvailableBytes,
                      int64_t MaxRatio) {
  // This has to reject zero sizes, since KQImageByteSize accepts them and returns 0.
  if (!KQValidDimensions(Width, Height)) return false;
  const int64_t bytes = KQImageByteSize(Width, Height, BitsPerPixel, 8);
  return bytes >= 0 && KQPlausibleDecodedSize(bytes, AvailableBytes, MaxRatio);
}

bool KQRangeInStream(int64_t Offset, int64_t Length, int64_t StreamSize) {
  if (Offset < 0 || Length < 0 || StreamSize < 0) return false;
  int64_t end;
  // An empty range exactly at the end of the stream passes.
  return KQAdd64(Offset, Length, end) && end <= StreamSize;
}

bool KQValidBlockLength(int64_t Length, int64_t Remaining, int64_t Cap) {
  return Length >= 0 && Length <= Remaining && Length <= Cap;
}

int64_t KQStreamRemaining(TStream& Stream) {
  const int64_t size = Stream.Size();
  const int64_t pos = Stream.Position();
  if (size <= 0 || pos < 0 || pos >= size) return 0;
  return size - pos;
}
