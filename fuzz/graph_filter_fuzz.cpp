// libFuzzer target of the 3 x 3 filter file: any bytes load or leave the
// record alone, and whatever record loads filters a small image without
// overflow (products and sums of any weights, any divisor).
#include <cstdint>

#include "core/bitmap.h"
#include "core/streams.h"
#include "proc/graph_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TGraphFilter filter{};
  KQLoadGraphFilter(stream, filter);
  (void)KQGraphFilterToText(filter);
  TKQBitmap rgb(5, 3, kq24RGB), grey(5, 3, kq8g);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const auto v = static_cast<uint8_t>(size > 0 ? data[(y * 5 + x) % size] : 0);
      rgb.SetPixelRGB24(x, y, TRGB{v, static_cast<uint8_t>(255 - v), 255});
      grey.SetPixelByte(x, y, v);
    }
  KQApplyGraphFilter(&rgb, filter, 0, 0, 5, 3, nullptr);
  KQApplyGraphFilterGray8(&grey, filter, 0, 0, 5, 3);
  return 0;
}
