/*
 * Collects the small window, text and drawing helpers that dialogs and the image viewer call:
 * system queries, scroll bars, shortened captions, palettes, textures, shadows and list items.
 * Most are independent functions whose state lives in the canvas, bitmap or window passed in,
 * apart from the shared global settings, the printer and KQCosineTable. Scroll calls take a flat
 * flag that picks the flat scroll bar API over the plain one. The texture fillers sample
 * KQBellCurve, and the strip shadows write pixels through Darken and PutGrey, which drop points
 * outside the bitmap. Code that writes pixels directly relies on 24-bit rows, so it sets or checks
 * that format first.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/blur_kernel.h"
#include "core/color_helpers.h"
#include "core/drawing_routines.h"
#include "core/kq_canvas.h"
#include "core/random.h"
#include "core/render_ops.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/combo_box.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/fonts.h"
#include "platform/form.h"
#include "platform/image_list.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/list_box.h"
#include "platform/monitors.h"
#include "platform/printer.h"
#include "platform/scroll_bars.h"
#include "platform/system.h"

// ---------------------------------------------------------------- system facts

bool KQIsRemoteSession() {
  return GetSystemMetrics(SM_REMOTESESSION) != 0;
}

// An unidentified system counts as Vista or later, so it also gets the newer font choice in
// KQDefaultDialogFont.
bool KQIsVistaOrLater() {
  const TKQOpSys os = GlobalSettings().OpSys();
  return os == kqosWinVista || os == kqosWin7 || os == kqosWin8 || os == kqosUnknown;
}

// Builds the font on the first call and moves it into the global settings, which own it from then
// on. Later calls return that stored font, so callers must not free it, and a change made through
// the pointer shows wherever the font is used.
TFont* KQDefaultDialogFont() {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  if (!s.DefaultDialogFont()) {
    auto f = std::make_unique<TFont>();
    f->Charset = 1;
    f->Color = clWindowText;
    f->Style = TFontStyles{};
    f->Name = "Tahoma";
    f->SetHeight(-11);
    // Tahoma is already set as the fallback. Segoe UI replaces it only when the system is new
    // enough and the font is really installed.
    if (KQIsVistaOrLater() && KQScreenHasFont("Segoe UI")) {
      f->Name = "Segoe UI";
      f->SetHeight(-12);
    }
    s.SetDefaultDialogFont(std::move(f));
  }
  return s.DefaultDialogFont();
}

bool KQCPUHasMMX() {
  return KQProcessorHasMMX();
}

// An installed hook takes over completely, and its call counts as success. Without one, the handle
// must belong to a known control, otherwise the result is false and nothing moves.
bool KQCenterDialog(HWND hwnd) {
  const TKQDialogCenter& hook = GlobalSettings().DefDialogCenter();
  if (hook) {
    hook(hwnd);
    return true;
  }
  TWinControl* w = FindControl(hwnd);
  if (!w) return false;
  // Monitor 0 is used when there is no main form. Otherwise the centre point of the form decides,
  // so a form spanning two monitors places the dialog on the one that holds its middle.
  int monitor = 0;
  if (TForm* main = KQMainForm()) {
    const TRect b = main->BoundsRect();
    monitor =
        KQMonitorFromPoint(TPoint{b.Left + (b.Right - b.Left) / 2, b.Top + (b.Bottom - b.Top) / 2});
  }
  const TPoint at = KQCenterDialogPosition(KQMonitorRect(monitor), w->Width(), w->Height());
  w->SetBounds(at.X, at.Y, w->Width(), w->Height());
  return true;
}

// Climbs the owner chain starting with Component itself and stops at the first windowed control.
// If that control has no handle yet the result is 0: the search does not go on to its owners, and
// no window is created as a side effect.
HWND KQOwnerWindowHandle(TComponent* Component) {
  for (TComponent* c = Component; c; c = c->Owner())
    if (auto* w = dynamic_cast<TWinControl*>(c)) return w->HandleAllocated() ? w->Handle() : 0;
  return 0;
}

void KQResetPrinter() {
  TPrinter* p = Printer();
  // These three are read before the printer is selected again and written back afterwards, so that
  // the reset does not lose them. When the selection fails, the exception leaves before anything
  // is written back.
  const int copies = p->Copies();
  const TPrinterOrientation orientation = p->Orientation();
  const std::string title = p->Title();
  // No printer selected, a queue the server no longer has, or a job under way.
  if (!p->SetPrinter(p->PrinterIndex(), true)) throw EKQException("The printer cannot be reset");
  p->SetCopies(copies);
  p->SetOrientation(orientation);
  p->SetTitle(title);
}

bool KQLeftButtonDown() {
  // The desktop reports no swapped buttons here; the metric keeps the rule.
  constexpr int kSwapButtonMetric = 23;
  // GetAsyncKeyState reports physical buttons, so with swapped buttons the logical left one is
  // VK_RBUTTON.
  const int key = GetSystemMetrics(kSwapButtonMetric) != 0 ? VK_RBUTTON : VK_LBUTTON;
  // The high bit means the button is down now; the other bits do not answer that question and are
  // masked off.
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// ---------------------------------------------------------------- scroll bars

int KQSetScrollInfo(HWND hwnd, int bar, int32_t min, int32_t max, uint32_t page, int32_t pos,
                    bool redraw, bool flat) {
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = min;
  si.nMax = max;
  si.nPage = page;
  si.nPos = pos;
  return flat ? FlatSB_SetScrollInfo(hwnd, bar, si, redraw) : SetScrollInfo(hwnd, bar, si, redraw);
}

bool KQSetScrollRange(HWND hwnd, int bar, int32_t min, int32_t max, bool redraw, bool flat) {
  TScrollInfo si;
  // Only the fields named in the mask take effect, so the page size and thumb position stay out of
  // this call.
  si.fMask = SIF_RANGE;
  si.nMin = min;
  si.nMax = max;
  if (flat)
    FlatSB_SetScrollInfo(hwnd, bar, si, redraw);
  else
    SetScrollInfo(hwnd, bar, si, redraw);
  return true;
}

int KQSetScrollPos(HWND hwnd, int bar, int32_t pos, bool redraw, bool flat) {
  TScrollInfo si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  return flat ? FlatSB_SetScrollInfo(hwnd, bar, si, redraw) : SetScrollInfo(hwnd, bar, si, redraw);
}

bool KQEnableScrollBar(HWND hwnd, int bar, uint32_t arrows, bool flat) {
  return flat ? FlatSB_EnableScrollBar(hwnd, bar, arrows) : EnableScrollBar(hwnd, bar, arrows);
}

bool KQShowScrollBar(HWND hwnd, int bar, bool show, bool flat) {
  return flat ? FlatSB_ShowScrollBar(hwnd, bar, show) : ShowScrollBar(hwnd, bar, show);
}

// Centres horizontally but leaves only a third of the spare height above the dialog. On a 1920 x
// 1080 monitor at the origin, a 400 x 300 dialog goes to (1520 / 2, 780 / 3) = (760, 260). The
// differences are taken in 64 bits so that extreme coordinates cannot overflow.
TPoint KQCenterDialogPosition(const TRect& Monitor, int32_t Width, int32_t Height) {
  const int64_t mw = static_cast<int64_t>(Monitor.Right) - Monitor.Left;
  const int64_t mh = static_cast<int64_t>(Monitor.Bottom) - Monitor.Top;
  return TPoint{static_cast<int32_t>(Monitor.Left + (mw - Width) / 2),
                static_cast<int32_t>(Monitor.Top + (mh - Height) / 3)};
}

// ---------------------------------------------------------------- text

int32_t KQTextWidth(TCanvas& Canvas, const std::string& s) {
  return Canvas.TextExtent(s).cx;
}
int32_t KQTextHeight(TCanvas& Canvas, const std::string& s) {
  return Canvas.TextExtent(s).cy;
}

namespace {
// Byte offsets of the code points of a UTF-8 text, and its size at the end.
std::vector<size_t> CodePointStarts(const std::string& s) {
  std::vector<size_t> starts;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The three bytes 61 C3 A9, two
  // characters, give 0, 1 and the end 3.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}
}  // namespace

// Mode 0 cuts the end, any other mode the start. Each pass cuts the original text again, one code
// point shorter, and measures it with the dots, so s and result must be different strings. For
// "abcdef", mode 0 tries "abcd..." down to "a...", and the other mode "...bcdef" down to "...f".
// If even the last one is too wide it is kept, so the result can exceed maxWidth.
void KQShortenText(const std::string& s, int32_t mode,
                   const std::function<int32_t(const std::string&)>& width, std::string& result,
                   int32_t maxWidth) {
  result = s;
  const std::vector<size_t> starts = CodePointStarts(s);
  // The list ends with the text's size, hence one less for the count of code points. A text of
  // fewer than two is left whole.
  const auto n = static_cast<int64_t>(starts.size()) - 1;
  for (int64_t c = 1; width(result) > maxWidth && n >= 2; ++c) {
    if (mode == 0) {
      const int64_t keep = n - c - 1;
      if (keep <= 0) break;
      result = s.substr(0, starts[static_cast<size_t>(keep)]) + "...";
    } else {
      if (c >= n) break;
      result = "..." + s.substr(starts[static_cast<size_t>(c)]);
    }
  }
}

void KQShortenText(const std::string& s, int32_t mode, TCanvas& Canvas, std::string& result,
                   int32_t maxWidth) {
  KQShortenText(
      s, mode, [&Canvas](const std::string& t) { return Canvas.TextExtent(t).cx; }, result,
      maxWidth);
}

// ---------------------------------------------------------------- drawing

void KQShadeOutside(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t left,
                    int32_t top, int32_t right, int32_t bottom) {
  // An empty or inverted inner rectangle shades nothing. Otherwise the left and right bands run
  // the full height, and the top and bottom bands fill the span between them.
  if (left >= right || top >= bottom) return;
  TKQCanvas c(&Canvas, true, true);
  c.Brush()->SetColor(clBlack);
  c.Brush()->SetStyle(bsSolid);
  c.Brush()->SetTransparency(150);
  c.FillRect(TRect{x, y, left + 2, y + h + 1});
  c.FillRect(TRect{right, y, x + w + 1, y + h + 1});
  c.FillRect(TRect{left + 1, y, right + 1, top + 2});
  c.FillRect(TRect{left + 1, bottom + 1, right + 1, y + h + 1});
}

void KQSetGrayPalette(TBitmap& bmp) {
  // Only an 8-bit bitmap is changed. Entry i becomes the grey of level i, which is exactly what
  // KQIsGrayPalette tests for.
  if (bmp.PixelFormat() != pf8bit) return;
  TRGBQuad grey[256];
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    grey[i] = TRGBQuad{v, v, v, 0};
  }
  bmp.SetColorTable(0, 256, grey);
}

bool KQIsGrayPalette(TBitmap& bmp) {
  const int32_t n = bmp.ColorTableSize();
  if (n <= 0) return false;
  std::vector<TRGBQuad> table(static_cast<size_t>(n));
  bmp.GetColorTable(0, n, table.data());
  // Being grey is not enough: each entry must equal its own index, so an inverted or reordered
  // grey ramp gives false.
  for (int32_t i = 0; i < n; ++i)
    if (table[i].rgbRed != i || table[i].rgbGreen != i || table[i].rgbBlue != i) return false;
  return true;
}

void KQCopyBitmapPalette(TBitmap& bmp, TKQBitmap& target) {
  if (bmp.PixelFormat() != pf8bit || target.PixelFormat() != kq8p) return;
  TRGBQuad table[256];
  const int32_t n = bmp.GetColorTable(0, 256, table);
  // Stops at the shorter of the two palettes; further entries of the target keep their colours.
  for (int32_t i = 0; i < n && i < target.PaletteLength(); ++i)
    target.SetPalette(i, TRGB{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed});
}

// Fills out with n samples of a Gaussian over t from -1 to just below 1, scaled so that the
// largest sample becomes high. A larger s gives a narrower peak. For n of 0 or less, out is left
// empty.
void KQBellCurve(int32_t n, double low, double high, std::vector<double>& out, double s) {
  out.assign(static_cast<size_t>(std::max(n, 0)), 0.0);
  if (n <= 0) return;
  double mx = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double t = 2.0 * i / n - 1;
    out[i] = std::exp(-0.5 * s * s * t * t) / (s * std::sqrt(2 * std::numbers::pi));
    mx = std::max(mx, out[i]);
  }
  // Dividing by the largest sample cancels the constant factor of the Gaussian. If every sample
  // underflowed to 0, the whole curve is low.
  for (double& v : out) v = mx > 0 ? v / mx * (high - low) + low : low;
}

void KQFillStripes(TBitmap& bmp, int32_t w, int32_t h) {
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  std::vector<double> curve;
  // Four samples with s 0.5 stay close to the peak: after truncation the grey levels are 240, 251,
  // 255 and 251, repeated every four rows.
  KQBellCurve(4, 130, 255, curve, 0.5);
  for (int32_t r = 0; r < bmp.Height(); ++r) {
    const auto g = static_cast<uint8_t>(Trunc(curve[static_cast<size_t>(r % 4)]));
    std::memset(bmp.ScanLine(r), g, static_cast<size_t>(bmp.Width()) * 3);
  }
}

void KQFillBrushedTexture(TBitmap& bmp, int32_t w, int32_t h) {
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  // Takes the width back from the bitmap, so that the curve has exactly one sample for each pixel
  // of a row.
  w = bmp.Width();
  std::vector<double> curve;
  KQBellCurve(w, 160, 208, curve, 3);
  int32_t c = 0;
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    int32_t counter = 0;
    for (int32_t x = 0; x < w; ++x) {
      const auto g = static_cast<uint8_t>(Trunc(curve[static_cast<size_t>(x)]) + c);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
      // The limit is drawn anew at each pixel, so runs of equal offset end at irregular places.
      // The counter restarts with each row, but c carries over into the next one.
      if (++counter > KQRandom(w) + 100) {
        c = KQRandom(11);
        counter = 0;
      }
    }
  }
}

int32_t KQCosineTable[256] = {KQ_INTERPOLATION_VALUES};

// The table is filled from the start; this restores it from the blend's
// table for a caller that changed it.
void KQBuildCosineTable() {
  const std::array<int32_t, 256>& t = KQInterpolationTable();
  std::copy(t.begin(), t.end(), KQCosineTable);
}

// ---------------------------------------------------------------- viewer background shadows

namespace {

bool Is24(TBitmap& bmp) {
  return bmp.PixelFormat() == pf24bit;
}

// Scales the three colour bytes of one pixel and ignores a point outside the bitmap. The offset of
// 3 bytes per pixel holds only for 24-bit rows, so callers test Is24 first.
void Darken(TBitmap& bmp, int32_t x, int32_t y, double factor) {
  if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height()) return;
  uint8_t* p = bmp.ScanLine(y) + 3 * static_cast<int64_t>(x);
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(Trunc(p[c] * factor));
}

void PutGrey(TBitmap& bmp, int32_t x, int32_t y, int64_t g) {
  if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height()) return;
  uint8_t* p = bmp.ScanLine(y) + 3 * static_cast<int64_t>(x);
  p[0] = p[1] = p[2] = static_cast<uint8_t>(std::clamp<int64_t>(g, 0, 255));
}

}  // namespace

// The strip is w columns wide. Type 1 fills it with the canvas brush, type 2 darkens the pixels
// already in bmp, and type 3 replaces them with a grey gradient. Types 2 and 3 do nothing unless
// bmp is 24-bit.
void KQDrawVerticalShadow(TCanvas& Canvas, TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2,
                          int32_t y2, int32_t type) {
  const int32_t w = x2 - x1 + 1;
  if (type == 1) {
    Canvas.FillRect(TRect{x1, y1 + w, x2 + 1, y2 + 1});
  } else if (type == 2 && w > 0 && Is24(bmp)) {
    for (int32_t g = 0; g < w; ++g) {
      // m falls from 3 at the first column towards 0, so the shadow is darkest at x1. With w 6 the
      // factor rises from about 0.20 in the first column to about 0.87 in the last.
      const double m = (w - g) / (w / 3.0);
      const double f = std::exp(-0.1 - m * m / 6);
      // Starts w rows below the top to leave the corner clear. The end moves down one row per
      // column, which gives the strip a slanted lower edge.
      const int32_t from = std::max(y1 + w, 0), to = std::min(y2 + g - w + 3, bmp.Height() - 1);
      for (int32_t y = from; y <= to; ++y) Darken(bmp, x1 + g, y, f);
    }
  } else if (type == 3 && w > 0 && Is24(bmp)) {
    const int32_t h = y2 - y1 + 1;
    if (h <= 0) return;
    for (int32_t i = 0; i <= h; ++i) {
      // Near the bottom each row starts one pixel further right, which cuts the lower left corner
      // off diagonally.
      const int32_t start = i > h - w + 1 ? i - (h - w + 1) : 0;
      for (int32_t j = start; j <= w; ++j) {
        // a rises across the strip from 93 to 255, while b falls down it from 255 to 12. The
        // brighter one wins, so b shapes roughly the top third and a the rest.
        const int64_t a = Trunc(255 * std::exp(static_cast<double>(j) / w - 1));
        const int64_t b = Trunc(255 * std::exp(static_cast<double>(h - 3 * i) / h - 1));
        PutGrey(bmp, x1 + j, y1 + i, std::max(a, b));
      }
    }
  }
}

// The counterpart of KQDrawVerticalShadow with the axes exchanged: h is the thickness, and the
// strip fades downwards from y1.
void KQDrawHorizontalShadow(TCanvas& Canvas, TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, int32_t type) {
  const int32_t h = y2 - y1 + 1;
  if (type == 1) {
    Canvas.FillRect(TRect{x1 + h, y1, x2 + 1, y2});
  } else if (type == 2 && h > 0 && Is24(bmp)) {
    for (int32_t g = 0; g < h; ++g) {
      // m is negative here, but only its square is used, so the factors match those of the
      // vertical strip.
      const double m = (g - h) / (h / 3.0);
      const double f = std::exp(-0.1 - m * m / 6);
      const int32_t y = y1 + g;
      if (y < 0 || y >= bmp.Height()) continue;
      const int32_t from = std::max(x1 + h, 0), to = std::min(x2 + g - h + 1, bmp.Width() - 1);
      for (int32_t x = from; x <= to; ++x) Darken(bmp, x, y, f);
    }
  } else if (type == 3 && h > 0 && Is24(bmp)) {
    const int32_t w = x2 - x1 + 1;
    if (w <= 0) return;
    for (int32_t i = 0; i <= w; ++i) {
      // Near the right end each column starts one pixel lower, cutting the upper right corner off
      // diagonally.
      const int32_t start = i > w - h + 1 ? i - (w - h + 1) : 0;
      for (int32_t j = start; j <= h; ++j) {
        const int64_t a = Trunc(255 * std::exp(static_cast<double>(j) / h - 1));
        const int64_t b = Trunc(255 * std::exp(static_cast<double>(w - 3 * i) / w - 1));
        PutGrey(bmp, x1 + i, y1 + j, std::max(a, b));
      }
    }
  }
}

// The mask is a rectangle of 255 inside a band of 0, blurred rows first and
// then columns with the line ends repeated outward. Only the part over the
// bitmap is computed, reading the mask as a function of its coordinates, so
// a rectangle far larger than the bitmap costs no more than the bitmap.
void KQDrawSoftShadow(TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!Is24(bmp) || x2 < x1 || y2 < y1) return;
  // In mask coordinates the rectangle starts at 5 and ends two pixels past x2 and y2. With x1 10
  // and x2 19 the mask is 20 wide and covers x 5 to 24, of which 10 to 21 hold 255.
  const int64_t mw = static_cast<int64_t>(x2) - x1 + 11, mh = static_cast<int64_t>(y2) - y1 + 11;
  const int64_t in1x = 5, in2x = static_cast<int64_t>(x2) - x1 + 7;
  const int64_t in1y = 5, in2y = static_cast<int64_t>(y2) - y1 + 7;
  auto mask = [&](int64_t u, int64_t v) -> int32_t {
    return u >= in1x && u <= in2x && v >= in1y && v <= in2y ? 255 : 0;
  };
  // The mask region over the bitmap.
  const int64_t ox = static_cast<int64_t>(x1) - 5, oy = static_cast<int64_t>(y1) - 5;
  const int64_t u0 = std::max<int64_t>(0, -ox),
                u1 = std::min<int64_t>(mw - 1, bmp.Width() - 1 - ox);
  const int64_t v0 = std::max<int64_t>(0, -oy),
                v1 = std::min<int64_t>(mh - 1, bmp.Height() - 1 - oy);
  if (u0 > u1 || v0 > v1) return;
  TKQBlurKernel k;
  KQMakeBlurKernel(k, 2.5);
  // The column pass reads k.h rows above and below each output row, so the row pass must cover
  // them too, as far as the mask reaches.
  const int64_t r0 = std::max<int64_t>(0, v0 - k.h), r1 = std::min<int64_t>(mh - 1, v1 + k.h);
  const int64_t cols = u1 - u0 + 1;
  // Row pass over the rows the column pass will read.
  std::vector<uint8_t> rows(static_cast<size_t>((r1 - r0 + 1) * cols));
  for (int64_t v = r0; v <= r1; ++v)
    for (int64_t u = u0; u <= u1; ++u) {
      // The weights are fixed point with 16 fraction bits; starting at one half makes the later
      // shift round to nearest.
      uint32_t acc = 0x8000;
      for (int32_t i = -k.h; i <= k.h; ++i)
        acc += static_cast<uint32_t>(k.Weight(i) * mask(std::clamp<int64_t>(u + i, 0, mw - 1), v));
      rows[static_cast<size_t>((v - r0) * cols + (u - u0))] = static_cast<uint8_t>(acc >> 16);
    }
  for (int64_t v = v0; v <= v1; ++v) {
    const auto by = static_cast<int32_t>(oy + v);
    uint8_t* row = bmp.ScanLine(by);
    for (int64_t u = u0; u <= u1; ++u) {
      const auto bx = static_cast<int32_t>(ox + u);
      // The rectangle itself is left untouched, so the shadow shows only around it and does not
      // darken its content.
      if (bx >= x1 && bx <= x2 - 1 && by >= y1 && by <= y2 - 1) continue;
      uint32_t acc = 0x8000;
      for (int32_t i = -k.h; i <= k.h; ++i) {
        // Clamping to the mask also keeps rv within r0 to r1, the only rows held in the buffer.
        const int64_t rv = std::clamp<int64_t>(v + i, 0, mh - 1);
        acc += static_cast<uint32_t>(k.Weight(i)) *
               rows[static_cast<size_t>((rv - r0) * cols + (u - u0))];
      }
      // A blurred 255 gives black and 0 leaves the pixel alone. At 128 the factor is about 0.498,
      // so a byte of 200 becomes 99.
      const double f = 1 - static_cast<double>(acc >> 16) / 255;
      uint8_t* p = row + 3 * static_cast<int64_t>(bx);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(Trunc(p[c] * f));
    }
  }
}

void KQDrawComboListItem(TWinControl* Control, const TRect& Rect, const std::string& Text,
                         int32_t ImageIndex, TImageList* Images) {
  auto* combo = dynamic_cast<TComboBox*>(Control);
  auto* list = dynamic_cast<TCustomListBox*>(Control);
  // Thrown outside the try block, so a wrong control type reaches the caller, unlike a failure
  // while drawing.
  if (combo == nullptr && list == nullptr) throw EKQException("Unsupported Control Type");
  try {
    TCanvas& c = combo != nullptr ? *combo->ItemCanvas() : *list->Canvas();
    const bool enabled = Control->Enabled();
    if (list != nullptr && !enabled) c.Brush()->Color = clWindow;
    c.Brush()->Style = bsSolid;
    c.FillRect(Rect);
    const bool picture = Images != nullptr && ImageIndex >= 0;
    const int32_t h = Rect.Bottom - Rect.Top;
    const int32_t px = Rect.Left + 2;
    const auto drawPicture = [&] {
      Images->Draw(c, px, Rect.Top + (h - Images->Height()) / 2, ImageIndex, enabled);
    };
    // A combo box puts the picture down first, a list box last.
    if (picture && combo != nullptr) drawPicture();
    // With a 16-pixel picture the text starts 2 + 16 + 5 = 23 pixels from the left edge, without
    // one at 4.
    const int32_t tx = picture ? px + Images->Width() + 5 : Rect.Left + 4;
    if (!enabled) c.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
    // Empty text is measured as a space, so that the height is still that of a line.
    const int32_t th = c.TextHeight(Text.empty() ? std::string(" ") : Text);
    // With a clear brush the text does not paint over the background or the combo box's picture.
    // The solid style is put back afterwards.
    c.Brush()->Style = bsClear;
    c.TextRect(Rect, tx, Rect.Top + (h - th) / 2, Text, ETO_CLIPPED);
    c.Brush()->Style = bsSolid;
    if (picture && list != nullptr) drawPicture();
  } catch (const std::exception&) {
    // A drawing failure does not escape into the control's painting. The control is switched to a
    // style in which it draws its items itself.
    if (combo != nullptr)
      combo->SetStyle(csDropDownList);
    else
      list->SetStyle(lbStandard);
  }
}
