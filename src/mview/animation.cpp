// TKQAnimation: image states, the eased glide, drawing one image through
// the projection, and the hit tests of the animated display.

#include "mview/animation.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "convert/perspective.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "platform/canvas.h"
#include "platform/input.h"

// The KQGDIPlusInit here is balanced by the KQGDIPlusFree in the destructor; the deleted copy
// operations keep that pairing one to one.
TKQAnimation::TKQAnimation() {
  m_borderPen = std::make_unique<TPen>();
  m_borderPen->Style = psSolid;
  m_borderPen->Mode = pmCopy;
  m_borderPen->Color = 0xFFFFFF;
  m_borderPen->Width = 2;
  fFont = std::make_unique<TFont>();
  fFont->Charset = 1;
  fFont->Color = 0xFFFFFF;
  fFont->SetHeight(18);
  fFont->Name = "Arial";
  fFont->Style = TFontStyles{fsBold};
  KQGDIPlusInit();
}

TKQAnimation::~TKQAnimation() {
  KQGDIPlusFree();
}

// ---------------------------------------------------------------- events and glides

void TKQAnimation::SetupEvents(TKQAnimationGetImageEvent getImage,
                               TKQAnimationReleaseImageEvent releaseImage,
                               TKQAnimationGetImageInfoEvent getImageInfo) {
  m_getImage = std::move(getImage);
  m_releaseImage = std::move(releaseImage);
  m_getImageInfo = std::move(getImageInfo);
  // Without images the range is 0 to -1 and the loop does not run. End times come second because
  // they are counted from the start times that the reset writes.
  ResetImages(0, ImageCount() - 1);
  SetEndTimes();
}

void TKQAnimation::RestartAnimation() {
  StartFromCurrent();
  SetEndTimes();
}

void TKQAnimation::ResetImages(int32_t first, int32_t last) {
  const uint32_t now = GetTickCount();
  first = std::max(first, 0);
  last = std::min(last, ImageCount() - 1);
  for (int32_t i = first; i <= last; ++i) {
    TKQAnimationImageInfo& s = m_images[size_t(i)];
    s.startTime = now;
    s.startAlpha = 255;
    s.startAngleX = s.startAngleY = 0;
    s.startCenterX = s.startCenterY = 0;
    s.startWidth = s.startHeight = 0;
  }
  m_needRefresh = true;
}

void TKQAnimation::StartFromCurrent() {
  // One tick value for all images keeps their glides in step.
  const uint32_t now = GetTickCount();
  for (TKQAnimationImageInfo& s : m_images) {
    s.startTime = now;
    s.startAlpha = s.lastAlpha;
    s.startAngleX = s.lastAngleX;
    s.startAngleY = s.lastAngleY;
    s.startCenterX = s.lastCenterX;
    s.startCenterY = s.lastCenterY;
    s.startWidth = s.lastWidth;
    s.startHeight = s.lastHeight;
  }
  m_needRefresh = true;
}

void TKQAnimation::SetEndTimes() {
  // The duration is read only here, so a new AnimDuration takes effect with the next restart, not
  // in a running glide.
  for (TKQAnimationImageInfo& s : m_images) s.endTime = s.startTime + m_animDuration;
  m_needRefresh = true;
}

// ---------------------------------------------------------------- the image list

void TKQAnimation::SetImageCount(int32_t Value) {
  // Replaces every state, so references obtained from Images() are no longer valid; inserting and
  // deleting can invalidate them too.
  m_images.assign(static_cast<size_t>(std::max(Value, 0)), TKQAnimationImageInfo{});
  m_currentImage = 0;
  ResetImages(0, ImageCount() - 1);
  SetEndTimes();
}

void TKQAnimation::InsertImage(int32_t imageIndex) {
  // The upper bound is the count itself, not the last index, so an image can be appended.
  imageIndex = std::clamp(imageIndex, 0, ImageCount());
  m_images.insert(m_images.begin() + imageIndex, TKQAnimationImageInfo{});
  SetCurrentImage(imageIndex);
  ResetImages(imageIndex, imageIndex);
  // Needed besides SetCurrentImage, which returns without a restart when the index is already
  // current, as when inserting at 0 while image 0 is current.
  RestartAnimation();
}

void TKQAnimation::DeleteImage(int32_t imageIndex) {
  if (imageIndex < 0 || imageIndex >= ImageCount()) return;
  m_images.erase(m_images.begin() + imageIndex);
  // Deleting the last of five images while it is current moves the index from 4 to 3. Deleting the
  // only image gives min(0, -1) = -1, which the outer max turns into 0.
  m_currentImage = std::max(std::min(m_currentImage, ImageCount() - 1), 0);
  RestartAnimation();
}

// ---------------------------------------------------------------- properties

void TKQAnimation::SetCurrentImage(int32_t Value) {
  // The empty list is handled apart because std::clamp requires a lower bound that does not exceed
  // the upper one.
  const int32_t v = ImageCount() > 0 ? std::clamp(Value, 0, ImageCount() - 1) : 0;
  if (v == m_currentImage) return;
  m_currentImage = v;
  RestartAnimation();
}

void TKQAnimation::SetPositive(int32_t& Field, int32_t Value) {
  if (Value <= 0 || Value == Field) return;
  Field = Value;
  RestartAnimation();
}

void TKQAnimation::SetViewWidth(int32_t Value) {
  SetPositive(m_viewWidth, Value);
}
void TKQAnimation::SetViewHeight(int32_t Value) {
  SetPositive(m_viewHeight, Value);
}
void TKQAnimation::SetDepth(int32_t Value) {
  SetPositive(m_depth, Value);
}

namespace {
// For options that alter how a frame looks but not its poses: a redraw is requested and the
// running glide goes on undisturbed.
template <typename T>
void SetAndRefresh(T& Field, T Value, bool& NeedRefresh) {
  if (Field == Value) return;
  Field = Value;
  NeedRefresh = true;
}
}  // namespace

void TKQAnimation::SetShowBorder(bool Value) {
  SetAndRefresh(m_showBorder, Value, m_needRefresh);
}
void TKQAnimation::SetShadowAlphaMin(int32_t Value) {
  SetAndRefresh(m_shadowAlphaMin, Value, m_needRefresh);
}
void TKQAnimation::SetShadowAlphaMax(int32_t Value) {
  SetAndRefresh(m_shadowAlphaMax, Value, m_needRefresh);
}
void TKQAnimation::SetShowScrollbar(bool Value) {
  SetAndRefresh(m_showScrollbar, Value, m_needRefresh);
}
void TKQAnimation::SetShowText(bool Value) {
  SetAndRefresh(m_showText, Value, m_needRefresh);
}

void TKQAnimation::SetFont(TFont* Value) {
  if (Value && Value != fFont.get()) fFont->Assign(*Value);
  // Raised even for null or the own font, so a caller that edited Font() in place can request the
  // redraw by passing it back.
  m_needRefresh = true;
}

// ---------------------------------------------------------------- drawing

double TKQAnimation::Ease(double t) {
  // At t = 0.5 the sum is 0.125 + 0.375 + 0.0375 = 0.5375. At t = 1, u is 0 and the result is
  // exactly 1, which DrawImage relies on to detect the end of a glide.
  const double u = 1 - t;
  return t * t * t + 3 * t * t * u + 0.3 * t * u * u;
}

bool TKQAnimation::IsQuadVisible(const TKQQuadCoords& c) {
  auto inside = [this](int32_t x, int32_t y) {
    // While the view size is still 0 no point passes, so DrawImage asks the owner for no bitmap.
    return x >= 0 && y >= 0 && x <= m_viewWidth - 1 && y <= m_viewHeight - 1;
  };
  return inside(c.x0, c.y0) || inside(c.x1, c.y1) || inside(c.x2, c.y2) || inside(c.x3, c.y3);
}

bool TKQAnimation::DrawImage(TKQBitmap* dest, int32_t index) {
  if (index < 0 || index >= ImageCount()) return false;
  TKQAnimationImageInfo& s = m_images[size_t(index)];
  // Unsigned differences: the tick count may wrap during a glide. A glide
  // of no length is over at once.
  const uint32_t elapsed = GetTickCount() - s.startTime;
  // With a start at 4294967000 and 800 ms, endTime wraps to 504, yet the difference is still 800;
  // at tick 104 the elapsed time is 400 and t is 0.5.
  const uint32_t length = s.endTime - s.startTime;
  const double t = length == 0 ? 1.0 : std::clamp(double(elapsed) / double(length), 0.0, 1.0);
  const double e = Ease(t);
  // Making start equal to end lets the interpolation below return the target exactly. Otherwise
  // rounding in the angles could keep them a hair off and the image would count as moving forever.
  // It also means that a target changed after the glide has ended is taken at once.
  if (e >= 1) {
    s.startAlpha = s.endAlpha;
    s.startAngleX = s.endAngleX;
    s.startAngleY = s.endAngleY;
    s.startCenterX = s.endCenterX;
    s.startCenterY = s.endCenterY;
    s.startWidth = s.endWidth;
    s.startHeight = s.endHeight;
  }
  // The subtraction is done in double so that distant values cannot overflow; from 100 to 200 at e
  // = 0.5375 it yields 153.75 before TruncInt.
  auto mix = [e](int32_t a, int32_t b) { return TruncInt(a + (static_cast<double>(b) - a) * e); };
  const int32_t alpha = mix(s.startAlpha, s.endAlpha);
  const int32_t cx = mix(s.startCenterX, s.endCenterX);
  const int32_t cy = mix(s.startCenterY, s.endCenterY);
  const int32_t w = mix(s.startWidth, s.endWidth);
  const int32_t h = mix(s.startHeight, s.endHeight);
  const double ax = s.startAngleX + (s.endAngleX - s.startAngleX) * e;
  const double ay = s.startAngleY + (s.endAngleY - s.startAngleY) * e;
  // Decided by the pose, not by the clock: an image already at its target counts as still even if
  // its time has not run out.
  const bool moving = alpha != s.endAlpha || cx != s.endCenterX || cy != s.endCenterY ||
                      w != s.endWidth || h != s.endHeight || ax != s.endAngleX || ay != s.endAngleY;
  // Recorded even when nothing gets painted, so that a restart continues from the right pose for
  // images outside the view too.
  s.lastAlpha = alpha;
  s.lastCenterX = cx;
  s.lastCenterY = cy;
  s.lastWidth = w;
  s.lastHeight = h;
  s.lastAngleX = ax;
  s.lastAngleY = ay;
  // This call has no bitmaps and serves to obtain lastCoords, which the visibility test below
  // needs before a bitmap is requested. An image without size keeps its former corners.
  if (w != 0 && h != 0)
    KQProjectDraw(nullptr, nullptr, cx, cy, w, h, 0, 0, m_depth, ax, ay, m_shadowAlphaMin,
                  m_shadowAlphaMax, s.lastCoords, 0, true, alpha);
  if (w > 0 && h > 0 && dest && IsQuadVisible(s.lastCoords)) {
    TKQBitmap* image = nullptr;
    std::string text;
    GetImage(index, image, text);
    if (image && !image->IsEmpty()) {
      TKQBitmap pose(w, h, image->PixelFormat());
      // The picture is first scaled to the size of the pose and then projected. Frames in motion
      // and the resting frame have separate filters, so quality at rest can be raised without
      // slowing the glide.
      KQResampleBitmap(image, &pose, moving ? m_FramesZoomFilter : m_lastFrameZoomFilter, nullptr,
                       TKQProgressEvent());
      pose.SetPixelFormat(kq24RGB);
      KQProjectDraw(&pose, dest, cx, cy, w, h, 0, 0, m_depth, ax, ay, m_shadowAlphaMin,
                    m_shadowAlphaMax, s.lastCoords, 1, true, alpha);
    }
    // Also reached when the owner lent nothing, so a release handler must accept a null image.
    ReleaseImage(index, image);
    if (m_showBorder) DrawBorder(index, dest);
  }
  return moving;
}

void TKQAnimation::DrawBorder(int32_t index, TKQBitmap* dest) {
  if (!dest || index < 0 || index >= ImageCount()) return;
  // The mutex is not recursive: nothing called while it is held may enter DrawBorder again on this
  // object.
  std::lock_guard<std::mutex> lock(m_canvasCriticalSection);
  const TKQQuadCoords& q = m_images[size_t(index)].lastCoords;
  TKQBitmapTarget target(dest);
  TCanvas canvas(&target);
  TKQCanvas c(&canvas, true, true);
  c.Pen()->SetStyle(m_borderPen->Style);
  c.Pen()->SetMode(m_borderPen->Mode);
  c.Pen()->SetColor(m_borderPen->Color);
  c.Pen()->SetWidth(static_cast<float>(m_borderPen->Width));
  // Leaves the interior unfilled; a solid brush would paint over the image just drawn.
  c.Brush()->SetStyle(bsClear);
  const TPoint pts[4] = {{q.x0, q.y0}, {q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}};
  c.Polygon(pts, 4);
}

// ---------------------------------------------------------------- images of the owner

void TKQAnimation::GetImage(int32_t index, TKQBitmap*& image, std::string& text) {
  // Checked here to raise the library's own exception instead of the std::bad_function_call of an
  // empty std::function. The release event is optional.
  if (!m_getImage) throw EKQException("GetImageEvent not assigned");
  m_getImage(this, index, image, text);
}

void TKQAnimation::ReleaseImage(int32_t index, TKQBitmap*& image) {
  if (m_releaseImage) m_releaseImage(this, index, image);
}

// ---------------------------------------------------------------- hit tests

int32_t TKQAnimation::FindImageAt(int32_t X, int32_t Y) {
  auto hit = [&](int32_t i) {
    // Tests the corners as last projected, so during a glide a click matches what is on screen and
    // not the target pose.
    const TKQQuadCoords& q = m_images[size_t(i)].lastCoords;
    const TKQPoint pts[4] = {{q.x0, q.y0}, {q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}};
    return KQPointInPolygon(X, Y, pts, 3);
  };
  const int32_t n = ImageCount();
  if (n == 0) return -1;
  const int32_t cur = std::clamp(m_currentImage, 0, n - 1);
  if (hit(cur)) return cur;
  // With five images and image 2 current, the order of the tests is 2, 1, 0, 3, 4.
  for (int32_t i = cur - 1; i >= 0; --i)
    if (hit(i)) return i;
  for (int32_t i = cur + 1; i < n; ++i)
    if (hit(i)) return i;
  return -1;
}

void TKQAnimation::MoveScrollbarSliderTo(int32_t X) {
  const TKQRectangle& bar = m_lastScrollbarBoundRect;
  const int32_t n = ImageCount();
  if (n == 0 || bar.width <= 0) return;
  // Each image owns an equal share of the bar. With the bar at 10, 200 wide, five images and a
  // slider 40 wide, X = 110 gives (110 - 10 - 20) / 40 = image 2. Positions beyond either end are
  // clamped by SetCurrentImage.
  const double pos = (X - static_cast<double>(bar.x) - m_lastScrollbarSlideRect.width / 2.0) /
                     (static_cast<double>(bar.width) / n);
  SetCurrentImage(RoundInt(pos));
}

namespace {
bool InRect(const TKQRectangle& r, int32_t X, int32_t Y) {
  // The far edges count as inside: x = 10 with width 40 accepts 10 to 50. The sums are 64-bit so
  // that they cannot overflow.
  return X >= r.x && X <= static_cast<int64_t>(r.x) + r.width && Y >= r.y &&
         Y <= static_cast<int64_t>(r.y) + r.height;
}
}  // namespace

bool TKQAnimation::IsInsideScrollbarSlider(int32_t X, int32_t Y) const {
  return InRect(m_lastScrollbarSlideRect, X, Y);
}

bool TKQAnimation::IsInsideScrollbar(int32_t X, int32_t Y) const {
  return InRect(m_lastScrollbarBoundRect, X, Y);
}
