/*
 * Composes a picture of the desktop in a 24-bit bitmap and draws cursors onto it. KQGrabScreen
 * blacks the bitmap, lets the Qt host lay its grab over it, then paints the in-memory host's
 * windows from back to front. The helpers take half-open rectangles in screen coordinates and
 * subtract the grab's top-left corner to reach a bitmap pixel.
 */
#include "platform/screen_capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/modules/qt_module.h"
#include "platform/monitors.h"
#include "platform/window_host.h"

namespace {

// Takes the first form that is both active and showing; null when there is none, which callers
// must allow for.
TForm* ActiveForm() {
  for (TWinControl* w : platform_window::AllWindows()) {
    auto* f = dynamic_cast<TForm*>(w);
    if (f && f->Active() && f->Showing()) return f;
  }
  return nullptr;
}

// Rectangles that do not meet give an inverted result, not an empty one at zero: spans 0..10 and
// 20..30 become Left 20, Right 10. Loops that run while below Right or Bottom then do nothing.
TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

// Fills the part of Area (screen coordinates) inside the grab with a colour.
void FillArea(TBitmap& Out, const TRect& Grab, const TRect& Area, TColor Color) {
  const TRect r = Intersect(Grab, Area);
  Color = ColorToRGB(Color);
  // TColor keeps red in its low byte while the bitmap's rows start with blue, so the order is
  // turned: 0x0000FF (red) is written as 0, 0, 255.
  const uint8_t bgr[3] = {static_cast<uint8_t>((Color >> 16) & 0xFF),
                          static_cast<uint8_t>((Color >> 8) & 0xFF),
                          static_cast<uint8_t>(Color & 0xFF)};
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = Out.ScanLine(y - Grab.Top) + 3 * (r.Left - Grab.Left);
    for (int32_t x = r.Left; x < r.Right; ++x, p += 3) std::memcpy(p, bgr, 3);
  }
}

// Copies a 32-bit window image whose top-left lies at Origin (screen coordinates).
void CopyImage(TBitmap& Out, const TRect& Grab, const TBitmap& Image, TPoint Origin,
               const TRect& Visible) {
  const TRect area{Origin.X, Origin.Y, Origin.X + Image.Width(), Origin.Y + Image.Height()};
  const TRect r = Intersect(Intersect(Grab, area), Visible);
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    // Source pixels are 4 bytes and target pixels 3, so the pointers step differently and the
    // fourth source byte is dropped. The cast is needed to call ScanLine; the rows are just read.
    const uint8_t* s = const_cast<TBitmap&>(Image).ScanLine(y - Origin.Y) + 4 * (r.Left - Origin.X);
    uint8_t* d = Out.ScanLine(y - Grab.Top) + 3 * (r.Left - Grab.Left);
    for (int32_t x = r.Left; x < r.Right; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
  }
}

// Counts the parents above a control, so a top-level window has depth 0 and its direct children 1.
int Depth(const TControl* c) {
  int d = 0;
  for (; c->Parent(); c = c->Parent()) ++d;
  return d;
}

const TControl* TopOf(const TControl* c) {
  while (c->Parent()) c = c->Parent();
  return c;
}

// The rectangle of a window's client area in screen coordinates, cut by
// its parents' client areas.
TRect VisibleClient(const TWinControl* w) {
  const TPoint o = w->ClientOrigin();
  TRect r{o.X, o.Y, o.X + w->ClientWidth(), o.Y + w->ClientHeight()};
  for (const TWinControl* p = w->Parent(); p; p = p->Parent()) {
    const TPoint po = p->ClientOrigin();
    r = Intersect(r, TRect{po.X, po.Y, po.X + p->ClientWidth(), po.Y + p->ClientHeight()});
  }
  return r;
}

// Leaves Out as it was when there is no Qt host or the grab fails, so the black background stays.
void GrabQtScreen(TBitmap& Out, const TRect& Grab) {
  TKQQtModule* host = platform_detail::GuiHost();
  TKQQtDecodedFrame img;
  if (host == nullptr ||
      !host->GrabScreen(Grab.Left, Grab.Top, Grab.Right - Grab.Left, Grab.Bottom - Grab.Top, &img))
    return;
  // The frame's size may differ from the one asked for; the smaller of both keeps reads and writes
  // inside their buffers.
  const int32_t h = std::min<int32_t>(static_cast<int32_t>(img.Height), Out.Height());
  const int32_t w = std::min<int32_t>(static_cast<int32_t>(img.Width), Out.Width());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = img.Pixels + static_cast<size_t>(y) * img.BytesPerLine;
    uint8_t* d = Out.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // The frame has red first and the bitmap blue first, so the outer two bytes change places.
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  // The pixels are read straight from the frame, so it is released after the last row is copied.
  host->ReleaseFrame(&img);
}

}  // namespace

// Leaves both rectangles untouched when it returns false.
bool KQForegroundWindowRects(TRect& WindowRect, TRect& ClientRect) {
  TForm* f = ActiveForm();
  if (!f) return false;
  WindowRect = f->BoundsRect();
  const TPoint o = f->ClientOrigin();
  ClientRect = {o.X, o.Y, o.X + f->ClientWidth(), o.Y + f->ClientHeight()};
  return true;
}

TRect KQVirtualScreenRect() {
  // Grows from the first monitor's bounds, so the corner need not be (0, 0): monitors spanning
  // 0..1920 and -1280..0 give -1280..1920.
  TRect r = KQMonitorRect(0);
  for (int i = 1; i < KQMonitorCount(); ++i) {
    const TRect m = KQMonitorRect(i);
    r = {std::min(r.Left, m.Left), std::min(r.Top, m.Top), std::max(r.Right, m.Right),
         std::max(r.Bottom, m.Bottom)};
  }
  return r;
}

void KQGrabScreen(const TRect& Rect, TBitmap& Out) {
  Out.SetPixelFormat(pf24bit);
  // An inverted rectangle becomes size 0 and ends in the early return below.
  Out.SetSize(std::max(Rect.Right - Rect.Left, 0), std::max(Rect.Bottom - Rect.Top, 0));
  for (int32_t y = 0; y < Out.Height(); ++y)
    std::memset(Out.ScanLine(y), 0, static_cast<size_t>(Out.Width()) * 3);
  if (Out.Width() == 0 || Out.Height() == 0) return;
  GrabQtScreen(Out, Rect);

  // The in-memory host's windows: top-level windows in turn (the active
  // form last), each followed by its child windows, parents first.
  std::vector<TWinControl*> shown;
  for (TWinControl* w : platform_window::AllWindows())
    if (w->Showing() && KQTestHost::ScreenImage(w)) shown.push_back(w);
  const TControl* active = ActiveForm();
  // Painting order is what makes windows cover each other properly. The active form's tree sorts
  // last; other trees are kept together by comparing their top windows' addresses; within a tree
  // smaller depth comes first, so a child paints over its parent. The stable sort leaves windows
  // of equal depth in AllWindows order.
  std::stable_sort(shown.begin(), shown.end(), [&](TWinControl* a, TWinControl* b) {
    const bool aa = TopOf(a) == active, ba = TopOf(b) == active;
    if (aa != ba) return ba;
    if (TopOf(a) != TopOf(b)) return TopOf(a) < TopOf(b);
    return Depth(a) < Depth(b);
  });
  for (TWinControl* w : shown) {
    // Fills the whole window rectangle first; the client image copied next covers the inside and
    // leaves the frame in this colour.
    if (!w->Parent()) FillArea(Out, Rect, w->BoundsRect(), clBtnFace);
    CopyImage(Out, Rect, *KQTestHost::ScreenImage(w), w->ClientOrigin(), VisibleClient(w));
  }
}

void KQDrawCursorImage(TBitmap& Bitmap, const TKQCursorImage& Image, int32_t X, int32_t Y) {
  if (Image.Empty() || Bitmap.PixelFormat() != pf24bit) return;
  for (int32_t j = 0; j < Image.Height; ++j) {
    const int32_t y = Y + j;
    if (y < 0 || y >= Bitmap.Height()) continue;
    uint8_t* row = Bitmap.ScanLine(y);
    for (int32_t i = 0; i < Image.Width; ++i) {
      const int32_t x = X + i;
      if (x < 0 || x >= Bitmap.Width()) continue;
      // Alpha is in the top byte, then red, green and blue, so the low byte goes to the bitmap's
      // first (blue) byte.
      const uint32_t c = Image.Pixels[static_cast<size_t>(j) * Image.Width + i];
      const uint32_t a = c >> 24;
      if (a == 0) continue;
      uint8_t* d = row + 3 * x;
      const uint32_t src[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
      // Colours are not premultiplied: 200 at alpha 128 over 100 gives (200 * 128 + 100 * 127) /
      // 255 = 150. The two weights add up to 255, so the result fits a byte.
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>((src[k] * a + d[k] * (255 - a)) / 255);
    }
  }
}
