// libFuzzer target of the image-acquisition page receiver: a banded
// transfer of arbitrary messages (headers with any format, data bands, new
// pages, terminations) gathered and decoded as the device would send it.
// Input: records of a message byte, a two-byte little-endian length and
// that many bytes (the last record takes what is left).
#include <cstdint>
#include <cstring>
#include <vector>

#include "acquire/wia.h"
#include "core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQWia wia(nullptr);
  TKQBitmap bitmap;
  wia.ProcessingBitmap = &bitmap;
  int pages = 0;
  wia.OnGetPage = [&](TKQBitmap*, TObject*&, int32_t, int32_t) { ++pages; };
  TWiaDataCallBack cb;
  cb.OnGetPage = [&](const WIA_DATA_CALLBACK_HEADER* h, const uint8_t* d, int32_t n) {
    return wia.ReceivePage(h, d, n);
  };
  size_t pos = 0;
  int32_t offset = 0;
  while (pos + 3 <= size) {
    const int32_t msg = data[pos] % 7;
    size_t len = data[pos + 1] | static_cast<size_t>(data[pos + 2]) << 8;
    pos += 3;
    len = std::min(len, size - pos);
    // Each band in its own block, so that reading past it is caught.
    std::vector<uint8_t> band(data + pos, data + pos + len);
    if (cb.BandedDataCallback(msg, 0, 50, offset, static_cast<int32_t>(len), 0, 0,
                              band.empty() ? nullptr : band.data()) != WIA_S_OK)
      break;
    offset += static_cast<int32_t>(len);
    pos += len;
  }
  cb.BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, 0, 0, nullptr);
  return 0;
}
