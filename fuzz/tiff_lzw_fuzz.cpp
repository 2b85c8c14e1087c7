// libFuzzer target of the TIFF LZW coder. Input: one byte whose low bit
// picks fill order 2, two bytes of row length (big-endian, taken modulo
// 8,192, plus 1), then the block. The block is decoded row by row behind the
// reader's zero padding until nil or 4 MB; then the block itself is encoded
// and must decode back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_lzw.h"
#include "platform/stream.h"

namespace {

// Every row until nil or `limit` bytes; true when it ran out of rows.
bool DecodeRows(const uint8_t* data, size_t size, int32_t lineSize, int32_t fillOrder, size_t limit,
                std::vector<uint8_t>* out) {
  std::vector<uint8_t> block = KQTIFFLZWPaddedBlock(data, size);
  void* id = nullptr;
  bool all = true;
  for (size_t done = 0; done + size_t(lineSize) <= limit; done += size_t(lineSize)) {
    const uint8_t* row = KQTIFFLZWDecompress(block.data(), lineSize, id, fillOrder);
    if (!row) {
      all = false;
      break;
    }
    if (out) out->insert(out->end(), row, row + lineSize);
  }
  if (id) KQTIFFLZWDecompress(nullptr, lineSize, id, fillOrder);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t fillOrder = (data[0] & 1) ? 2 : 1;
  const int32_t lineSize = 1 + int32_t(((data[1] << 8) | data[2]) % 8192);
  data += 3;
  size -= 3;
  DecodeRows(data, size, lineSize, fillOrder, size_t(4) << 20, nullptr);

  TMemoryStream stream;
  TStream* s = &stream;
  void* id = nullptr;
  std::vector<uint8_t> input(data, data + size);
  input.push_back(0);  // never nil, even when empty
  KQTIFFLZWCompress(input.data(), int32_t(size), s, id);
  KQTIFFLZWCompress(nullptr, 0, s, id);
  if (size == 0) return 0;
  std::vector<uint8_t> back;
  const size_t rows = size / size_t(lineSize);
  if (!DecodeRows(stream.Memory(), size_t(stream.Size()), lineSize, 1, rows * size_t(lineSize),
                  &back) ||
      !std::equal(back.begin(), back.end(), data))
    std::abort();
  return 0;
}
