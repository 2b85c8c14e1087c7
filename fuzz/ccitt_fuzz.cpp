// libFuzzer target of the fax decoders. Input: one byte (bits 0-1 the
// coding: 1-D, 2-D with end-of-line fill, 2-D/Group 4, byte-aligned MH rows;
// bit 2 fill order 2), two bytes of row width (big-endian, modulo 4,096,
// plus 1), then the coded block. Rows are decoded until the block is used
// up or 2,000 rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiff/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const bool trees = (KQCCITTInitialize(), true);
  (void)trees;
  const int coding = data[0] & 3;
  const int32_t fillOrder = (data[0] & 4) ? 2 : 1;
  const int32_t width = 1 + ((data[1] << 8) | data[2]) % 4096;
  data += 3;
  size -= 3;
  // An exact-size copy, so that a read past the block is caught.
  std::vector<uint8_t> block(data, data + size);
  const int64_t length = int64_t(size);
  std::vector<uint8_t> row(size_t(width + 7) / 8), ref(row.size(), 0xFF);
  int64_t pos = 0, offset = 0;
  for (int y = 0; y < 2000 && pos < length * 8 && offset < length; ++y) {
    switch (coding) {
      case 0:
        pos = KQCCITTDecodeRow1D(row.data(), block.data(), length, fillOrder, pos, width);
        break;
      case 1:
      case 2:
        pos = KQCCITTDecodeRow2D(row.data(), block.data(), length, coding == 1, fillOrder, pos,
                                 ref.data(), width);
        break;
      default:
        offset += KQCCITTDecodeMHRow(row.data(), block.data() + offset, length - offset, fillOrder,
                                     width);
        break;
    }
  }
  return 0;
}
