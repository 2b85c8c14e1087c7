// libFuzzer target of the lossless JPEG decoder: any bytes decoded into
// 8-bit and 16-bit outputs of a fixed room; never a crash, a hang or a
// write beyond the room.
#include <cstdint>
#include <vector>

#include "codecs/dicom/lossless_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kRoom = 1 << 16;
  int32_t precision = 0, lines = 0, width = 0, components = 0;
  KQLosslessJPEGFrameInfo(data, static_cast<int64_t>(size), precision, lines, width, components);
  std::vector<uint8_t> out8(kRoom);
  std::vector<uint16_t> out16(kRoom);
  KQDecodeLosslessJPEG(data, static_cast<int64_t>(size), nullptr, out8.data(), kRoom, {}, nullptr);
  KQDecodeLosslessJPEG(data, static_cast<int64_t>(size), out16.data(), nullptr, kRoom, {}, nullptr);
  return 0;
}
