// Field morphing by feature line pairs: each frame pixel is displaced by
// the distance-weighted mean of what every line pair asks of it.

#include "convert/warp.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/defs.h"

namespace {

struct TLine {
  double px, py, qx, qy, dx, dy, len2, len;
};

TLine MakeLine(double px, double py, double qx, double qy) {
  TLine l{px, py, qx, qy, qx - px, qy - py, 0, 0};
  l.len2 = l.dx * l.dx + l.dy * l.dy;
  l.len = std::sqrt(l.len2);
  return l;
}

}  // namespace

void KQWarpByLines(TKQBitmap* Source, std::span<const TKQWarpLine> SourceLines,
                   std::span<const TKQWarpLine> TargetLines,
                   std::vector<std::unique_ptr<TKQBitmap>>& Frames, int32_t Steps,
                   int32_t LineCount) {
  if (!Source || Source->IsEmpty() || Source->PixelFormat() != kq24RGB || Steps < 2) return;
  const auto n = static_cast<size_t>(std::clamp<int64_t>(
      LineCount, 0, static_cast<int64_t>(std::min(SourceLines.size(), TargetLines.size()))));
  const int32_t W = Source->Width(), H = Source->Height();
  std::vector<TLine> src(n);
  for (size_t i = 0; i < n; ++i)
    src[i] = MakeLine(SourceLines[i].x1, SourceLines[i].y1, SourceLines[i].x2, SourceLines[i].y2);
  TKQRowTable srcRows(Source);
  if (!srcRows.Complete()) return;
  std::vector<TLine> cur(n);
  // Per-line terms of the weight that do not depend on the pixel.
  std::vector<double> strength(n);

  for (int32_t s = 1; s < Steps; ++s) {
    const double t = static_cast<double>(s) / Steps;
    auto frame = std::make_unique<TKQBitmap>();
    if (!frame->Allocate(W, H, kq24RGB) || frame->IsEmpty()) return;
    for (size_t i = 0; i < n; ++i) {
      const TKQWarpLine& a = SourceLines[i];
      const TKQWarpLine& b = TargetLines[i];
      // As doubles: the difference of two int32 values may not fit one.
      auto lerp = [t](int32_t from, int32_t to) {
        return from + (static_cast<double>(to) - from) * t;
      };
      cur[i] = MakeLine(lerp(a.x1, b.x1), lerp(a.y1, b.y1), lerp(a.x2, b.x2), lerp(a.y2, b.y2));
      strength[i] = std::pow(cur[i].len, 0.75);
    }
    // Frame rows are written in order: one held at a time from a file. A
    // row that cannot be had ends the run, as a frame that cannot be made.
    TKQRowTable dst(frame.get(), TKQRowUse::kSweep);
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* out = nullptr;
      try {
        out = dst[y];
      } catch (const EKQException&) {
        return;
      }
      for (int32_t x = 0; x < W; ++x) {
        double sumX = 0, sumY = 0, sumW = 0;
        for (size_t i = 0; i < n; ++i) {
          const TLine& l = cur[i];
          const TLine& ls = src[i];
          // A line of no length has no direction to measure along.
          if (l.len2 == 0 || ls.len2 == 0) continue;
          const double ex = x - l.px, ey = y - l.py;
          const double u = (ex * l.dx + ey * l.dy) / l.len2;
          const double v = (ey * l.dx - ex * l.dy) / l.len;
          double dist;
          if (u <= 0)
            dist = std::sqrt(ex * ex + ey * ey);
          else if (u >= 1)
            dist = std::hypot(x - l.qx, y - l.qy);
          else
            dist = std::fabs(v);
          const double srcX = ls.px + u * ls.dx - v * ls.dy / ls.len;
          const double srcY = ls.py + u * ls.dy + v * ls.dx / ls.len;
          const double w0 = strength[i] / (0.001 + dist);
          const double w = w0 * w0;
          sumX += (srcX - x) * w;
          sumY += (srcY - y) * w;
          sumW += w;
        }
        double fx = x, fy = y;
        if (sumW > 0) {
          fx += sumX / sumW;
          fy += sumY / sumW;
        }
        const auto sx = static_cast<int32_t>(std::clamp<int64_t>(Trunc(fx + 0.5), 0, W - 1));
        const auto sy = static_cast<int32_t>(std::clamp<int64_t>(Trunc(fy + 0.5), 0, H - 1));
        const uint8_t* p = srcRows[sy] + static_cast<int64_t>(sx) * 3;
        uint8_t* o = out + static_cast<int64_t>(x) * 3;
        o[0] = p[0], o[1] = p[1], o[2] = p[2];
      }
      dst.ReleaseRow(y);
    }
    Frames.push_back(std::move(frame));
  }
}
