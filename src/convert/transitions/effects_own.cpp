// The effects the transition engine draws itself: fades, straight wipes,
// corner slides, pushes and slide-outs, random points and boxes, centre
// wipes and zooms (1..30), page flips (186..189), cube rotations (215..218,
// 237..240) and soft wipes (219..222). Each composes the frame of the
// engine's step into its current view from the source and target shots;
// blends work on the row tables (blue, green, red; row 0 at the top).

#include "convert/transitions/effects_own.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "convert/perspective.h"
#include "convert/transitions/effect_frame.h"
#include "convert/transitions/transition_engine.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/random.h"

namespace {

using kq_effects::Alternative;

// Gathers what an effect needs for one frame. The step s runs from 0 (old picture) to 1024 (new
// picture); the clamp keeps the mixing weights and sizes computed from it within range.
struct TFrame {
  TKQTransitionEffects& e;
  int32_t W, H, s;
  TRGB bg;
  TCanvas& view;
  explicit TFrame(TKQTransitionEffects& E)
      : e(E),
        W(E.Width()),
        H(E.Height()),
        s(std::clamp(E.Step(), 0, 1024)),
        bg(KQColorToTRGB(E.Background())),
        view(E.ViewCanvas()) {}
  // The row pointers are not checked: y must lie in 0 to H - 1.
  uint8_t* Src(int32_t y) const { return e.SourceRows()[static_cast<size_t>(y)]; }
  uint8_t* Tgt(int32_t y) const { return e.TargetRows()[static_cast<size_t>(y)]; }
  uint8_t* Out(int32_t y) const { return e.ViewRows()[static_cast<size_t>(y)]; }
  // s x n >> 10 on unsigned 32 bits.
  int32_t Part(int32_t step, int32_t n) const {
    return static_cast<int32_t>((static_cast<uint32_t>(step) * static_cast<uint32_t>(n)) >> 10);
  }
  // Lays down the old picture at the start of a run only. Effects that use it cover a growing
  // area, so later frames can draw over what the view already holds.
  void Reset() {
    if (s == 0 || e.FirstStep()) kq_effects::BlitWhole(view, e.SourceShot(), W, H);
  }
  // Source and destination share the same coordinates, so the new picture shows in place.
  void CopyTarget(int32_t x, int32_t y, int32_t w, int32_t h) {
    TCanvas t(e.TargetShot());
    BitBlt(view, x, y, w, h, &t, x, y, SRCCOPY);
  }
  void WipeLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Before the wipe starts the frame is the old picture alone.
    if (s == 0) return;
    // The view's pen belongs to everyone who draws on it, so its settings are saved and put back
    // afterwards. The line itself needs no erasing: the next, larger copy covers it.
    TPen saved;
    saved.Assign(*view.Pen());
    view.Pen()->Color = Alternative() ? 8421504 : 255;
    view.Pen()->Width = Alternative() ? 2 : 1;
    view.Pen()->Style = psSolid;
    view.MoveTo(x1, y1);
    view.LineTo(x2, y2);
    view.Pen()->Assign(saved);
  }
};

// (a x (1024 - w) + b x w) >> 10 over n bytes.
void MixRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, int32_t w) {
  const uint32_t wa = static_cast<uint32_t>(1024 - w), wb = static_cast<uint32_t>(w);
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb) >> 10);
}

// A row against a flat colour.
void MixRowColour(const uint8_t* a, TRGB c, uint8_t* out, int32_t pixels, int32_t w,
                  bool colourFirst) {
  const uint32_t wc = static_cast<uint32_t>(colourFirst ? 1024 - w : w);
  const uint32_t wa = 1024 - wc;
  const uint8_t ch[3] = {c.b, c.g, c.r};
  for (int32_t i = 0; i < pixels * 3; ++i)
    out[i] = static_cast<uint8_t>((a[i] * wa + ch[i % 3] * wc) >> 10);
}

void Fade(TFrame& f, int32_t t) {
  const int32_t n = f.W * 3;
  for (int32_t y = 0; y < f.H; ++y) {
    switch (t) {
      case kqttCrossDissolve:
        MixRow(f.Src(y), f.Tgt(y), f.Out(y), n, f.s);
        break;
      case kqttFadeOut:  // bg x s + source x (1024 - s)
        MixRowColour(f.Src(y), f.bg, f.Out(y), f.W, f.s, false);
        break;
      case kqttFadeIn:  // bg x (1024 - s) + target x s
        MixRowColour(f.Tgt(y), f.bg, f.Out(y), f.W, f.s, true);
        break;
      default:
        // Out and in again, each half running at double speed. At s = 512 the frame is the plain
        // background; at s = 768 the weight is 512, half background and half new picture.
        if (f.s < 512)
          MixRowColour(f.Src(y), f.bg, f.Out(y), f.W, 2 * f.s, false);
        else
          MixRowColour(f.Tgt(y), f.bg, f.Out(y), f.W, 2 * f.s - 1024, true);
        break;
    }
  }
}

// Scales the whole bitmap into the given rectangle. HALFTONE averages the source pixels instead of
// dropping some when the picture shrinks.
void Stretch(TCanvas& view, TBitmap* b, int32_t x, int32_t y, int32_t w, int32_t h) {
  TCanvas src(b);
  view.SetStretchMode(HALFTONE);
  StretchBlt(view, x, y, w, h, &src, 0, 0, b->Width(), b->Height(), SRCCOPY);
}

// The comparisons with <= rely on the order of the constants: left-right, right-left, up-down,
// down-up, each with its variants 1 and 2.
void Push(TFrame& f, int32_t t) {
  const int32_t W = f.W, H = f.H, s = f.s;
  if (t <= kqttMoveRightLeft2) {
    const bool lr = t <= kqttMoveLeftRight2;
    // The border between the two pictures: b columns of the left one, then W - b of the right one.
    const int32_t b = f.Part(lr ? s : 1024 - s, W);
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* left = lr ? f.Tgt(y) : f.Src(y);
      const uint8_t* right = lr ? f.Src(y) : f.Tgt(y);
      // Variant 1 shows the last b columns of the left picture, so both pictures move together.
      // Variant 2 keeps the left picture in place while the right one moves. For W = 640 and s =
      // 256 the left-right push 1 copies columns 480 to 639 of the new picture, then 0 to 479 of
      // the old.
      const int32_t leftFrom = (t == kqttMoveLeftRight1 || t == kqttMoveRightLeft1) ? W - b : 0;
      std::memmove(f.Out(y), left + 3 * leftFrom, static_cast<size_t>(3 * b));
      std::memmove(f.Out(y) + 3 * b, right, static_cast<size_t>(3 * (W - b)));
    }
    return;
  }
  // The same border as a row. It grows with s when the new picture comes from the top and shrinks
  // when it comes from the bottom.
  const int32_t h =
      t == kqttMoveDownUp2
          ? static_cast<int32_t>((static_cast<uint32_t>(H) * static_cast<uint32_t>(1024 - s)) >> 10)
          : f.Part(t <= kqttMoveUpDown2 ? s : 1024 - s, H);
  const size_t row = static_cast<size_t>(3 * W);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* from = nullptr;
    // An index of y - h or H - h + y moves a picture with the border, and a plain y leaves it
    // still. Down-up 2 therefore lifts the old picture off a new one that does not move.
    switch (t) {
      case kqttMoveUpDown1:
        from = y < h ? f.Tgt(H - h + y) : f.Src(y - h);
        break;
      case kqttMoveUpDown2:
        from = y < h ? f.Tgt(y) : f.Src(y - h);
        break;
      case kqttMoveDownUp1:
        from = y < h ? f.Src(H - h + y) : f.Tgt(y - h);
        break;
      default:
        from = y < h ? f.Src(H - h + y) : f.Tgt(y);
        break;
    }
    std::memmove(f.Out(y), from, row);
  }
}

void RandomPoints(TFrame& f) {
  const int32_t W = f.W, H = f.H, s = f.s;
  if (s == 0 || f.e.FirstStep()) {
    for (int32_t y = 0; y < H; ++y) std::memcpy(f.Out(y), f.Src(y), static_cast<size_t>(3 * W));
    // Accum1 holds the number of points per row drawn so far, so it must start at 0 together with
    // the fresh old picture.
    f.e.Accum1() = 0;
    if (s == 0) return;
  }
  // The total grows with the square of s, slow at first: W = 1000 has 176 points per row at s =
  // 180. It ends near 5.7 W, well above W, because random columns repeat.
  const int32_t total =
      static_cast<int32_t>(Round(W * static_cast<double>(s) * (s / 180.0) / 1024));
  // Only the points added since the last frame are drawn, on top of the earlier ones. A step that
  // goes back gives a negative n and draws nothing.
  const int32_t n = total - f.e.Accum1();
  f.e.Accum1() = total;
  const bool alt = Alternative();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = KQRandom(W);
      // The alternative look draws dashes of up to six pixels, cut at the last column so the copy
      // stays within the row.
      const int32_t last = alt ? std::min(x + 5, W - 1) : x;
      std::memcpy(f.Out(y) + 3 * x, f.Tgt(y) + 3 * x, static_cast<size_t>(3 * (last - x + 1)));
    }
}

void RandomBoxes(TFrame& f) {
  const int32_t k = Alternative() ? 16 : 8;
  if (f.s == 0 || f.e.FirstStep()) {
    kq_effects::BlitWhole(f.view, f.e.SourceShot(), f.W, f.H);
    f.e.Accum1() = 0;
    if (f.s == 0) return;
  }
  // The same growth as in RandomPoints, counted in boxes over the whole picture rather than in
  // points per row.
  const double cells = static_cast<double>((int64_t{f.W} * f.H) / (k * k));
  const int32_t total = static_cast<int32_t>(Round(cells * f.s * (f.s / 180.0) / 1024));
  const int32_t n = total - f.e.Accum1();
  f.e.Accum1() = total;
  for (int32_t i = 0; i < n; ++i) {
    // Clearing the low three bits puts the corner on a multiple of 8, so 643 becomes 640. Boxes of
    // 16 sit on the same raster and may overlap by half.
    const int32_t x = KQRandom(f.W) & ~7;
    const int32_t y = KQRandom(f.H) & ~7;
    f.CopyTarget(x, y, k, k);
  }
}

// Page shading at fold column x (side 1 forward, 0 backward) and the line.
// Each byte v of a channel mixed with the background byte bg by m / 1024.
struct TShadeTable {
  uint8_t b[256], g[256], r[256];
  // m is the share of the picture in 1024ths and must lie in 0 to 1024; 1024 leaves the bytes
  // unchanged. The tables replace the multiplications for each pixel by lookups.
  TShadeTable(const TRGB& bg, int32_t m) {
    for (int32_t v = 0; v < 256; ++v) {
      b[v] = static_cast<uint8_t>((v * m + bg.b * (1024 - m)) >> 10);
      g[v] = static_cast<uint8_t>((v * m + bg.g * (1024 - m)) >> 10);
      r[v] = static_cast<uint8_t>((v * m + bg.r * (1024 - m)) >> 10);
    }
  }
  // Shades the columns from up to, but not including, to; an empty range does nothing.
  void Apply(uint8_t* row, int32_t from, int32_t to) const {
    for (uint8_t* p = row + 3 * static_cast<int64_t>(from); p < row + 3 * static_cast<int64_t>(to);
         p += 3) {
      p[0] = b[p[0]];
      p[1] = g[p[1]];
      p[2] = r[p[2]];
    }
  }
};

// The shaded part is the page beneath the turning one: the new page just uncovered in the first
// half, the old page about to be covered in the second. The closing line uses the view's current
// pen, so callers set it with BlackPen first.
void PageShade(TFrame& f, int32_t x, int32_t side) {
  const int32_t s = f.s;
  // The picture's share goes from 512 up to 1024 at the middle step and back to 512. At s = 256 it
  // is 768, which turns a byte of 200 over a background byte of 0 into 150.
  const int32_t m =
      std::min<int32_t>(static_cast<int32_t>(s < 512 ? Round(s + 512.0) : Round(1536.0 - s)), 1024);
  // The shaded columns: right of x before the middle step, left of it after
  // (side 1); side 0 shades the rest.
  const int32_t cut = std::clamp(s < 512 ? x + 1 : x, 0, f.W);
  const bool right = (s < 512) == (side != 0);
  const int32_t from = right ? cut : 0, to = right ? f.W : cut;
  const TShadeTable shade(f.bg, m);
  for (int32_t y = 0; y < f.H; ++y) shade.Apply(f.Out(y), from, to);
  f.view.MoveTo(x, 0);
  f.view.LineTo(x, f.H);
}

void BlackPen(TCanvas& c) {
  c.Pen()->Color = clBlack;
  c.Pen()->Width = 1;
  c.Pen()->Style = psSolid;
}

// Squeezes a w-wide part of b starting at column sx into (x, 0, dw, H).
void Squeeze(TFrame& f, TBitmap* b, int32_t sx, int32_t sw, int32_t x, int32_t dw) {
  TCanvas src(b);
  f.view.SetStretchMode(HALFTONE);
  StretchBlt(f.view, x, 0, dw, f.H, &src, sx, 0, sw, f.H, SRCCOPY);
}

void PageFlip(TFrame& f, bool forward) {
  // The whole old picture is the base; the halves the step does not touch keep showing it, and at
  // s = 0 it is the finished frame.
  Stretch(f.view, f.e.SourceShot(), 0, 0, f.W, f.H);
  if (f.s == 0) return;
  BlackPen(f.view);
  const int32_t W = f.W, half = W / 2, s = f.s;
  int32_t x;
  TBitmap* src = f.e.SourceShot();
  TBitmap* tgt = f.e.TargetShot();
  TCanvas tc(tgt), sc(src);
  if (forward) {
    BitBlt(f.view, half, 0, W - half, f.H, &tc, half, 0, SRCCOPY);
    // First half of the turn: the old right page narrows towards the middle. For W = 800 and s =
    // 256 it is 200 wide and its edge is at x = 600.
    if (s <= 512) {
      const int32_t w = MulDiv(W, 512 - s, 1024);
      Squeeze(f, src, half, W - half, half, w);
      x = half + w;
    } else {
      // Second half: the left page of the new picture widens from the middle to the left. At s =
      // 768 and W = 800 it is 200 wide, with its edge at x = 200.
      const int32_t w = MulDiv(W, s - 512, 512) / 2;
      if (!Alternative()) BitBlt(f.view, 0, 0, half, f.H, &sc, 0, 0, SRCCOPY);
      Squeeze(f, tgt, 0, half, half - w, w);
      x = half - w;
    }
  } else {
    // The mirror image: the new left half is uncovered first, then the right half of the new
    // picture unfolds over the old one.
    BitBlt(f.view, 0, 0, half, f.H, &tc, 0, 0, SRCCOPY);
    if (s <= 512) {
      const int32_t w = MulDiv(W, s, 1024);
      Squeeze(f, src, 0, half, w, half - w);
      x = w;
    } else {
      const int32_t w = MulDiv(W, s - 512, 512) / 2;
      BitBlt(f.view, half, 0, W - half, f.H, &sc, half, 0, SRCCOPY);
      Squeeze(f, tgt, half, W - half, half, w);
      x = half + w;
    }
  }
  if (!Alternative()) PageShade(f, x, forward ? 1 : 0);
}

// A part (sx, 0, sw, H) of b as a bitmap of its own.
std::unique_ptr<TKQBitmap> Piece(TBitmap* b, int32_t sx, int32_t sw, int32_t H) {
  auto p = std::make_unique<TKQBitmap>();
  p->Allocate(std::max(sw, 1), std::max(H, 1), kq24RGB);
  TKQBitmap whole;
  whole.EncapsulateTBitmap(b, false);
  // A frame's piece of a framework bitmap, whose rows are all there.
  (void)whole.CopyRectTo(p.get(), sx, 0, 0, 0, sw, H);
  return p;
}

// Corners go clockwise from the top left: top left, top right, bottom right, bottom left.
void Quad(TKQBitmap* piece, TKQBitmap* dest, const TPoint (&q)[4]) {
  KQDrawToQuad(piece, dest, q[0].X, q[0].Y, q[1].X, q[1].Y, q[2].X, q[2].Y, q[3].X, q[3].Y, 255,
               255, false, 255);
}

void FillBackground(TFrame& f) {
  for (int32_t y = 0; y < f.H; ++y) {
    uint8_t* row = f.Out(y);
    for (int32_t x = 0; x < f.W; ++x) {
      row[3 * x] = f.bg.b;
      row[3 * x + 1] = f.bg.g;
      row[3 * x + 2] = f.bg.r;
    }
  }
}

void PageFlip3D(TFrame& f, bool forward) {
  Stretch(f.view, f.e.SourceShot(), 0, 0, f.W, f.H);
  if (f.s == 0) return;
  const int32_t W = f.W, H = f.H, s = f.s, half = W / 2;
  // n climbs to 512 at the middle step and falls back to 0, so the tilt vanishes at both ends. For
  // H = 1000 the inset a at the middle fold peaks at 100 and b at 50.
  const int32_t n = s > 512 ? 1024 - s : s;
  const int32_t a = MulDiv(H, n, 5120), b = a / 2;
  // Only the halves this step shows are cut out.
  const auto srcL = [&] { return Piece(f.e.SourceShot(), 0, half, H); };
  const auto srcR = [&] { return Piece(f.e.SourceShot(), half, W - half, H); };
  const auto tgtL = [&] { return Piece(f.e.TargetShot(), 0, half, H); };
  const auto tgtR = [&] { return Piece(f.e.TargetShot(), half, W - half, H); };
  // The tilted pages do not fill the frame, so the picture drawn above is replaced by background
  // before they are placed.
  FillBackground(f);
  BlackPen(f.view);
  TKQBitmap view;
  view.EncapsulateTBitmap(f.e.CurrentView(), false);
  int32_t x;
  if (forward) {
    // The two lying pages go first and the turning page afterwards, since it must cover them.
    Quad(srcL().get(), &view, {{b, b}, {half, a}, {half, H - a}, {b, H - b}});
    Quad(tgtR().get(), &view, {{half, a}, {W - b, b}, {W - b, H - b}, {half, H - a}});
    if (s > 512) {
      // The turning page keeps the full height at its free edge and the inset a at the fold, so it
      // seems to rise towards the viewer. d is its width, growing from 0 to half the frame.
      const int32_t d = MulDiv(W, s - 512, 512) / 2;
      Quad(tgtL().get(), &view, {{half - d, 0}, {half, a}, {half, H - a}, {half - d, H}});
      x = half - d;
    } else {
      const int32_t d = MulDiv(W, 512 - s, 1024);
      Quad(srcR().get(), &view, {{half, a}, {half + d, 0}, {half + d, H}, {half, H - a}});
      x = half + d;
    }
  } else {
    Quad(tgtL().get(), &view, {{b, 0}, {half, a}, {half, H - a}, {b, H}});
    Quad(srcR().get(), &view, {{half, a}, {W - b, 0}, {W - b, H}, {half, H - a}});
    if (s > 512) {
      const int32_t d = MulDiv(W, s - 512, 512) / 2;
      Quad(tgtR().get(), &view, {{half, a}, {half + d, 0}, {half + d, H}, {half, H - a}});
      x = half + d;
    } else {
      const int32_t d = MulDiv(W, s, 1024);
      Quad(srcL().get(), &view, {{d, 0}, {half, a}, {half, H - a}, {d, H}});
      x = d;
    }
  }
  PageShade(f, x, forward ? 1 : 0);
  if (!Alternative())
    KQAlphaFillRect(f.view, TRect{half, 0, half + 1, H}, f.e.Background(), MulDiv(n, 255, 1024));
}

// Cube shading by column (Columns) or row, rising or falling.
void CubeShade(TFrame& f, int32_t split, bool Columns, bool Rising) {
  if (Alternative()) return;
  // u is the share of the incoming picture, v that of the outgoing one. At s = 0 they are 257 and
  // 1024, at s = 512 both are 769, and at s = 1024 they have changed places.
  const int32_t u = std::min<int32_t>(static_cast<int32_t>(Round(f.s + 770.0 / 3)), 1024);
  const int32_t v = std::min<int32_t>(static_cast<int32_t>(Round(1024 - f.s + 770.0 / 3)), 1024);
  const int32_t first = Rising ? u : v, second = Rising ? v : u;
  const TShadeTable before(f.bg, first), after(f.bg, second);
  // split is where the first band ends, in columns or rows; the clamp keeps the tables within the
  // frame.
  const int32_t cut = std::clamp(split, 0, Columns ? f.W : f.H);
  for (int32_t y = 0; y < f.H; ++y) {
    uint8_t* row = f.Out(y);
    if (Columns) {
      before.Apply(row, 0, cut);
      after.Apply(row, cut, f.W);
    } else {
      (y < cut ? before : after).Apply(row, 0, f.W);
    }
  }
}

void Cube(TFrame& f, int32_t t) {
  const int32_t W = f.W, H = f.H, s = f.s;
  // The incoming face's width and height for this step, computed on the longer side and scaled to
  // the other.
  const int32_t sw = W < H ? MulDiv(MulDiv(H, s, 1024), W, H) : MulDiv(W, s, 1024);
  const int32_t sh = W < H ? MulDiv(H, s, 1024) : MulDiv(MulDiv(W, s, 1024), H, W);
  const bool threeD = t >= kqttCubeRotateFromLeft2;
  // Both sets of cube constants run in the order left, right, top, bottom, so the distance from
  // the first one gives the direction.
  const int32_t kind = threeD ? t - kqttCubeRotateFromLeft2 : t - kqttCubeRotateFromLeft;
  TBitmap* src = f.e.SourceShot();
  TBitmap* tgt = f.e.TargetShot();
  int32_t split = 0;
  switch (kind) {
    case 0:
      split = sw;
      break;
    case 1:
      split = W - sw;
      break;
    case 2:
      split = sh;
      break;
    default:
      split = H - sh;
      break;
  }
  const bool columns = kind < 2;
  // The incoming picture is the first band when it comes from the left or top and the second
  // otherwise. For W = 800 and s = 256, from the left it fills columns 0 to 199; from the right
  // the split is 600 and it fills the last 200.
  TBitmap* first = (kind == 0 || kind == 2) ? tgt : src;
  TBitmap* second = first == tgt ? src : tgt;
  if (!threeD) {
    if (columns) {
      Stretch(f.view, first, 0, 0, split, H);
      Stretch(f.view, second, split, 0, W - split, H);
    } else {
      Stretch(f.view, first, 0, 0, W, split);
      Stretch(f.view, second, 0, split, W, H - split);
    }
  } else {
    FillBackground(f);
    TKQBitmap view;
    view.EncapsulateTBitmap(f.e.CurrentView(), false);
    TKQBitmap a, b;
    a.EncapsulateTBitmap(first, false);
    b.EncapsulateTBitmap(second, false);
    // The first band turns in as the step grows (1024 - s), the second out (s)
    // for 237 and 239; the other two the other way round.
    const bool inFirst = kind == 0 || kind == 2;
    // Inset of each face's outer edge; the edge shared at the split keeps its full length. From
    // the left with H = 800 and s = 256, P is 150 and Q is 50, so the incoming face straightens as
    // the other tilts away.
    const int32_t pFirst = inFirst ? 1024 - s : s, qSecond = inFirst ? s : 1024 - s;
    if (columns) {
      const int32_t P = MulDiv(H, pFirst, 4096), Q = MulDiv(H, qSecond, 4096);
      Quad(&a, &view, {{0, P}, {split, 0}, {split, H}, {0, H - P}});
      Quad(&b, &view, {{split, 0}, {W, Q}, {W, H - Q}, {split, H}});
    } else {
      const int32_t P = MulDiv(W, pFirst, 4096), Q = MulDiv(W, qSecond, 4096);
      Quad(&a, &view, {{P, 0}, {W - P, 0}, {W, split}, {0, split}});
      Quad(&b, &view, {{0, split}, {W, split}, {W - Q, H}, {Q, H}});
    }
  }
  CubeShade(f, split, columns, kind == 0 || kind == 2);
}

void SoftWipe(TFrame& f, int32_t t) {
  const bool columns = t <= kqttSoftWipeFromRight;
  const int32_t length = columns ? f.W : f.H;
  const int32_t band = length / (Alternative() ? 4 : 8);
  const bool forward = t == kqttSoftWipeFromLeft || t == kqttSoftWipeFromTop;
  // The backward directions run the same front in reverse with the pictures swapped: it starts
  // past the far edge with the old picture behind it and retreats to 0.
  const int32_t e = forward ? f.s : 1024 - f.s;
  // The front travels one band further than the picture, so that the last pixel gets its full
  // weight at the end.
  const int32_t front = MulDiv(length + band, e, 1024);
  // A picture too small for a soft band gets a hard edge.
  const auto weight = [&](int32_t j) {
    if (j > front) return 0;
    if (band <= 0) return 1024;
    return std::min(MulDiv(1024, front - j, band), 1024);
  };
  for (int32_t y = 0; y < f.H; ++y) {
    const uint8_t* nearRow = forward ? f.Src(y) : f.Tgt(y);
    const uint8_t* farRow = forward ? f.Tgt(y) : f.Src(y);
    uint8_t* out = f.Out(y);
    if (!columns) {
      // A top or bottom wipe has one weight for a whole row, so the row is mixed in a single call.
      MixRow(nearRow, farRow, out, 3 * f.W, weight(y));
      continue;
    }
    for (int32_t x = 0; x < f.W; ++x)
      MixRow(nearRow + 3 * x, farRow + 3 * x, out + 3 * x, 3, weight(x));
  }
}

}  // namespace

void KQEngineOwnEffect(TKQTransitionEffects& Engine) {
  TFrame f(Engine);
  const int32_t t = Engine.Transition();
  const int32_t W = f.W, H = f.H, s = f.s;
  // An empty picture has no rows to write and no size to divide by, so nothing is drawn.
  if (W <= 0 || H <= 0) return;
  switch (t) {
    case kqttCrossDissolve:
    case kqttFadeOut:
    case kqttFadeIn:
    case kqttFadeOutIn:
      Fade(f, t);
      return;
    case kqttLeftRight1:
    case kqttLeftRight2: {
      f.Reset();
      const int32_t x = f.Part(s, W);
      f.CopyTarget(0, 0, x, H);
      if (t == kqttLeftRight2) f.WipeLine(x, 0, x, H);
      return;
    }
    case kqttRightLeft1:
    case kqttRightLeft2: {
      f.Reset();
      // The new picture enters at the right edge: W = 640 and s = 256 copy 160 columns starting at
      // x = 480.
      const int32_t x = static_cast<int32_t>(Round(W * (1024.0 - s) / 1024));
      f.CopyTarget(x, 0, static_cast<int32_t>(Round(s * double(W) / 1024)), H);
      if (t == kqttRightLeft2) f.WipeLine(x, 0, x, H);
      return;
    }
    case kqttUpDown1:
    case kqttUpDown2: {
      f.Reset();
      const int32_t y = static_cast<int32_t>(Round(s * double(H) / 1024));
      f.CopyTarget(0, 0, W, y);
      if (t == kqttUpDown2) f.WipeLine(0, y, W, y);
      return;
    }
    case kqttDownUp1:
    case kqttDownUp2: {
      f.Reset();
      const int32_t y = static_cast<int32_t>(Round(H * (1024.0 - s) / 1024));
      f.CopyTarget(0, y, W, static_cast<int32_t>(Round(s * double(H) / 1024)));
      if (t == kqttDownUp2) f.WipeLine(0, y, W, y);
      return;
    }
    case kqttFromUpLeft:
    case kqttFromUpRight:
    case kqttFromBottomLeft:
    case kqttFromBottomRight: {
      f.Reset();
      // The new picture's distance from its final place. It slides in whole, and each position
      // covers what the previous one showed, so Reset at the start is enough.
      const int32_t dx = f.Part(1024 - s, W), dy = f.Part(1024 - s, H);
      const int32_t x = (t == kqttFromUpLeft || t == kqttFromBottomLeft) ? -dx : dx;
      const int32_t y = (t == kqttFromUpLeft || t == kqttFromUpRight) ? -dy : dy;
      TCanvas tc(Engine.TargetShot());
      BitBlt(f.view, x, y, W, H, &tc, 0, 0, SRCCOPY);
      return;
    }
    case kqttMoveLeftRight1:
    case kqttMoveLeftRight2:
    case kqttMoveRightLeft1:
    case kqttMoveRightLeft2:
    case kqttMoveUpDown1:
    case kqttMoveUpDown2:
    case kqttMoveDownUp1:
    case kqttMoveDownUp2:
      Push(f, t);
      return;
    case kqttRandomPoints:
      RandomPoints(f);
      return;
    case kqttRandomBoxes:
      RandomBoxes(f);
      return;
    case kqttCenter1: {
      f.Reset();
      f.CopyTarget(W / 2 - f.Part(s, W / 2), H / 2 - f.Part(s, H / 2), f.Part(s, W), f.Part(s, H));
      return;
    }
    case kqttCenter2: {
      // Here the old picture shrinks, so the new one has to be redrawn in full each frame to cover
      // the rim just given up. Equal x and y on both sides crop the old picture instead of scaling
      // it.
      kq_effects::BlitWhole(f.view, Engine.TargetShot(), W, H);
      const int32_t r = 1024 - s;
      const int32_t x = W / 2 - f.Part(r, W / 2), y = H / 2 - f.Part(r, H / 2);
      TCanvas sc(Engine.SourceShot());
      BitBlt(f.view, x, y, f.Part(r, W), f.Part(r, H), &sc, x, y, SRCCOPY);
      return;
    }
    case kqttCenterZoom1: {
      f.Reset();
      Stretch(f.view, Engine.TargetShot(), W / 2 - f.Part(s, W / 2), H / 2 - f.Part(s, H / 2),
              f.Part(s, W), f.Part(s, H));
      return;
    }
    case kqttCenterZoom2: {
      // As with the shrinking crop above, the full new picture comes first, but the old one is
      // scaled down as a whole.
      kq_effects::BlitWhole(f.view, Engine.TargetShot(), W, H);
      const int32_t r = 1024 - s;
      Stretch(f.view, Engine.SourceShot(), W / 2 - f.Part(r, W / 2), H / 2 - f.Part(r, H / 2),
              f.Part(r, W), f.Part(r, H));
      return;
    }
    case kqttPageFlip:
    case kqttReversePageFlip:
      PageFlip(f, t == kqttPageFlip);
      return;
    case kqttPageFlip2:
    case kqttReversePageFlip2:
      PageFlip3D(f, t == kqttPageFlip2);
      return;
    case kqttSoftWipeFromLeft:
    case kqttSoftWipeFromRight:
    case kqttSoftWipeFromTop:
    case kqttSoftWipeFromBottom:
      SoftWipe(f, t);
      return;
    default:
      // The two cube sets are matched by range; a type outside them leaves the view unchanged.
      if ((t >= kqttCubeRotateFromLeft && t <= kqttCubeRotateFromBottom) ||
          (t >= kqttCubeRotateFromLeft2 && t <= kqttCubeRotateFromBottom2))
        Cube(f, t);
      return;
  }
}
