#pragma once

// The perspective warp's row map, built for the baseline processor
// (perspective.cpp) and for AVX (perspective_avx.cpp, compiled with that
// set's flags). The column map is kept in an anonymous namespace, so that no
// out-of-line copy compiled for AVX stands in for the baseline one at link
// time.

#include <cstdint>

namespace kq_quad {
// The inverse projective map of one destination row: for each column x (in
// the unit square) the source pixel it takes, or -1 outside the source.
struct TQuadRowMap {
  double i1, i4, i7;  // column factors of u, v and w
  double ru, rv, rw;  // the row's constant terms
  int32_t SW, SH;
};

namespace {
// One column, exactly as the vector paths compute each lane.
[[gnu::always_inline]] inline void MapColumn(const TQuadRowMap& m, double x, int32_t& px,
                                             int32_t& py) {
  double w = m.i7 * x + m.rw;
  if (w == 0) w = 1;
  const double u = (m.i1 * x + m.ru) / w, v = (m.i4 * x + m.rv) / w;
  const double fsx = m.SW * u + 0.5, fsy = m.SH * v + 0.5;
  if (!(fsx >= 0 && fsx < m.SW && fsy >= 0 && fsy < m.SH)) {
    px = py = -1;
    return;
  }
  px = static_cast<int32_t>(fsx);
  py = static_cast<int32_t>(fsy);
}
}  // namespace

// The columns xs[0 .. n) of a row mapped to source pixels (px, py).
void MapRowAvx(const TQuadRowMap& m, const double* xs, int32_t n, int32_t* px, int32_t* py);
}  // namespace kq_quad
