#include "platform/media/video_processor.h"

#include <algorithm>
#include <cstring>

#include "platform/media/ffmpeg_detail.h"

namespace media {

bool TVideoProcessor::Process(const uint8_t* In, size_t Size, int32_t Width, int32_t Height,
                              int64_t Stride, int32_t Rotation, std::vector<uint8_t>& Out,
                              int32_t& OutWidth, int32_t& OutHeight) const {
  if (!In || !detail::PlausibleSize(Width, Height) || Stride < int64_t(Width) * 4) return false;
  if (Stride * (Height - 1) + int64_t(Width) * 4 > static_cast<int64_t>(Size)) return false;
  const int32_t turn = rotate_ ? ((Rotation % 360) + 360) % 360 : 0;
  if (turn % 90 != 0) return false;
  TVideoRect c = src_;
  if (c.Empty()) c = {0, 0, Width, Height};
  if (c.Left < 0 || c.Top < 0 || c.Right > Width || c.Bottom > Height) return false;
  const int32_t cw = c.Right - c.Left, ch = c.Bottom - c.Top;
  const bool quarter = turn == 90 || turn == 270;
  const int32_t rw = quarter ? ch : cw, rh = quarter ? cw : ch;
  int32_t ow = rw, oh = rh;
  if (!dst_.Empty()) {
    ow = dst_.Right - dst_.Left;
    oh = dst_.Bottom - dst_.Top;
    if (!detail::PlausibleSize(ow, oh)) return false;
  }
  // The rotated picture's (mx, my) is the cropped frame's pixel at
  // rowStart(my) + mx * step: each turn is a choice of start and step.
  const uint8_t* crop = In + c.Top * Stride + int64_t(c.Left) * 4;
  int64_t step = 4;
  auto rowStart = [&](int32_t my) -> const uint8_t* {
    switch (turn) {
      case 90:  // (mx, my) <- (cw-1-my, mx)
        return crop + int64_t(cw - 1 - my) * 4;
      case 180:  // <- (cw-1-mx, ch-1-my)
        return crop + (ch - 1 - my) * Stride + int64_t(cw - 1) * 4;
      case 270:  // <- (my, ch-1-mx)
        return crop + (ch - 1) * Stride + int64_t(my) * 4;
      default:
        return crop + my * Stride;
    }
  };
  if (turn == 90) step = Stride;
  if (turn == 180) step = -4;
  if (turn == 270) step = -Stride;
  std::vector<int64_t> offsets(ow);
  for (int32_t x = 0; x < ow; ++x) {
    int32_t mx = static_cast<int32_t>(int64_t(x) * rw / ow);
    if (mirror_ == TVideoMirror::Horizontal) mx = rw - 1 - mx;
    offsets[x] = mx * step;
  }
  std::vector<uint8_t> out(size_t(ow) * oh * 4);
  for (int32_t y = 0; y < oh; ++y) {
    int32_t my = static_cast<int32_t>(int64_t(y) * rh / oh);
    if (mirror_ == TVideoMirror::Vertical) my = rh - 1 - my;
    const uint8_t* base = rowStart(my);
    uint8_t* d = out.data() + size_t(y) * ow * 4;
    for (int32_t x = 0; x < ow; ++x) std::memcpy(d + size_t(x) * 4, base + offsets[x], 4);
  }
  Out = std::move(out);
  OutWidth = ow;
  OutHeight = oh;
  return true;
}

}  // namespace media
