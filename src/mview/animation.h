#pragma once

// TKQAnimation: the base of animated presentations of an image sequence in
// the thumbnail viewer. Each image is drawn as a quadrilateral projected
// from a 3-D pose (two rotation angles, depth, centre, size, opacity) that
// glides from where it is to the pose the presentation sets as its target,
// eased over AnimDuration milliseconds. The base keeps one state per image,
// draws one image at its point of the glide, hit-tests what was drawn and
// the presentation's scroll bar, and holds the display options.
//
// A presentation derives from it and supplies Display: the target poses of
// every image for the current image and the view size, the drawing through
// DrawImage in its back-to-front order, its scroll bar (recording the two
// rectangles) and captions, and clearing NeedRefresh once nothing moves.
//
// User-interface thread; the canvas lock serialises outline drawing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/geometry_types.h"
#include "core/defs.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TKQBitmap;

// One image's state. "last" is the pose drawn most recently, "start" the
// pose the glide starts from, "end" the target set by the presentation.
struct KQ_API TKQAnimationImageInfo {
  uint32_t startTime = 0, endTime = 0;                  // tick counts, ms
  int32_t startAlpha = 0, endAlpha = 0, lastAlpha = 0;  // 0..255
  double startAngleX = 0, endAngleX = 0, lastAngleX = 0;
  double startAngleY = 0, endAngleY = 0, lastAngleY = 0;
  int32_t startCenterX = 0, endCenterX = 0, lastCenterX = 0;  // view pixels
  int32_t startCenterY = 0, endCenterY = 0, lastCenterY = 0;
  int32_t startWidth = 0, endWidth = 0, lastWidth = 0;
  int32_t startHeight = 0, endHeight = 0, lastHeight = 0;
  TKQQuadCoords lastCoords{0, 0, 0, 0, 0, 0, 0, 0};  // drawn last
};

// The owner answers an image's size and caption.
using TKQAnimationGetImageInfoEvent =
    std::function<void(TObject* Sender, int32_t imageIndex, bool isVisible, int32_t& imageWidth,
                       int32_t& imageHeight, std::string& text)>;
// The owner lends an image's bitmap (null: none) and caption...
using TKQAnimationGetImageEvent =
    std::function<void(TObject* Sender, int32_t imageIndex, TKQBitmap*& image, std::string& text)>;
// ...and takes it back.
using TKQAnimationReleaseImageEvent =
    std::function<void(TObject* Sender, int32_t imageIndex, TKQBitmap*& image)>;
// The caption of an image in the viewer's animated display.
using TKQAnimationTextEvent =
    std::function<void(TObject* Sender, int32_t imageIndex, std::string& text)>;

class KQ_API TKQAnimation : public TObject {
 public:
  TKQAnimation();
  ~TKQAnimation() override;
  TKQAnimation(const TKQAnimation&) = delete;
  TKQAnimation& operator=(const TKQAnimation&) = delete;

  // Stores the events, resets every image and starts a glide.
  void SetupEvents(TKQAnimationGetImageEvent getImage, TKQAnimationReleaseImageEvent releaseImage,
                   TKQAnimationGetImageInfoEvent getImageInfo);
  // Every image glides from where it is now.
  void RestartAnimation();

  int32_t ImageCount() const { return static_cast<int32_t>(m_images.size()); }
  // New states for all (below 0 counts as 0); the first image is current.
  void SetImageCount(int32_t Value);
  // A new state at imageIndex (clamped to the list), which becomes current.
  void InsertImage(int32_t imageIndex);
  // An index outside the list is ignored.
  void DeleteImage(int32_t imageIndex);
  // The state of image i; std::out_of_range outside the list.
  TKQAnimationImageInfo& Images(int32_t i) { return m_images.at(static_cast<size_t>(i)); }

  int32_t CurrentImage() const { return m_currentImage; }
  // Clamped to the list; a change restarts the glide.
  void SetCurrentImage(int32_t Value);
  int32_t ViewWidth() const { return m_viewWidth; }
  int32_t ViewHeight() const { return m_viewHeight; }
  int32_t Depth() const { return m_depth; }
  // Only a different value above 0 is taken; it restarts the glide.
  void SetViewWidth(int32_t Value);
  void SetViewHeight(int32_t Value);
  void SetDepth(int32_t Value);
  bool ShowBorder() const { return m_showBorder; }
  void SetShowBorder(bool Value);
  int32_t ShadowAlphaMin() const { return m_shadowAlphaMin; }
  void SetShadowAlphaMin(int32_t Value);
  int32_t ShadowAlphaMax() const { return m_shadowAlphaMax; }
  void SetShadowAlphaMax(int32_t Value);
  bool ShowScrollbar() const { return m_showScrollbar; }
  void SetShowScrollbar(bool Value);
  bool ShowText() const { return m_showText; }
  void SetShowText(bool Value);
  // The caption font; setting copies the given font (not kept).
  TFont* Font() const { return fFont.get(); }
  void SetFont(TFont* Value);
  TPen* BorderPen() const { return m_borderPen.get(); }
  TResampleFilter LastFrameZoomFilter() const { return m_lastFrameZoomFilter; }
  void SetLastFrameZoomFilter(TResampleFilter Value) { m_lastFrameZoomFilter = Value; }
  TResampleFilter FramesZoomFilter() const { return m_FramesZoomFilter; }
  void SetFramesZoomFilter(TResampleFilter Value) { m_FramesZoomFilter = Value; }
  // Milliseconds; 0 ends every glide at once.
  uint32_t AnimDuration() const { return m_animDuration; }
  void SetAnimDuration(uint32_t Value) { m_animDuration = Value; }
  bool NeedRefresh() const { return m_needRefresh; }
  void SetNeedRefresh(bool Value) { m_needRefresh = Value; }

  // The image whose last quadrilateral holds the point: the current image
  // first, then those before it downwards, then those after it upwards; -1.
  int32_t FindImageAt(int32_t X, int32_t Y);
  // The image under a slider centred on X of the scroll bar drawn last;
  // nothing without images or a bar.
  void MoveScrollbarSliderTo(int32_t X);
  // In the slider or the bar drawn last, borders included.
  bool IsInsideScrollbarSlider(int32_t X, int32_t Y) const;
  bool IsInsideScrollbar(int32_t X, int32_t Y) const;
  const TKQRectangle& LastScrollbarSlideRect() const { return m_lastScrollbarSlideRect; }
  const TKQRectangle& LastScrollbarBoundRect() const { return m_lastScrollbarBoundRect; }

  // EKQException "GetImageEvent not assigned" without the event.
  void GetImage(int32_t index, TKQBitmap*& image, std::string& text);
  void ReleaseImage(int32_t index, TKQBitmap*& image);
  // The image's last quadrilateral outlined on dest (kq24RGB) with BorderPen.
  void DrawBorder(int32_t index, TKQBitmap* dest);

  // The eased progress of a glide at t in 0..1: a cubic Bezier curve with
  // control values 0, 0.1, 1, 1.
  static double Ease(double t);

  // ------------------------------------------------------------ presentation slots
  // Any corner within the view.
  virtual bool IsQuadVisible(const TKQQuadCoords& coords);
  // The images of the range start opaque, flat, at (0, 0) and without size.
  virtual void ResetImages(int32_t first, int32_t last);
  // Every image's glide starts from its last pose now.
  virtual void StartFromCurrent();
  virtual void SetEndTimes();
  // Draws image index at its point of the glide into dest (kq24RGB); true
  // while it still moves.
  virtual bool DrawImage(TKQBitmap* dest, int32_t index);
  virtual void Display(TKQBitmap* dest) = 0;

 protected:
  TKQAnimationGetImageInfoEvent m_getImageInfo;
  TKQAnimationGetImageEvent m_getImage;
  TKQAnimationReleaseImageEvent m_releaseImage;
  std::vector<TKQAnimationImageInfo> m_images;
  int32_t m_currentImage = 0;
  int32_t m_viewWidth = 0, m_viewHeight = 0;
  uint32_t m_animDuration = 800;
  int32_t m_depth = 500;
  bool m_needRefresh = false;
  bool m_showBorder = false;
  std::unique_ptr<TPen> m_borderPen;
  int32_t m_shadowAlphaMin = 0, m_shadowAlphaMax = 40;
  TKQRectangle m_lastScrollbarSlideRect{0, 0, 0, 0}, m_lastScrollbarBoundRect{0, 0, 0, 0};
  bool m_showScrollbar = true, m_showText = true;
  TResampleFilter m_lastFrameZoomFilter = rfFastLinear, m_FramesZoomFilter = rfNone;
  std::mutex m_canvasCriticalSection;
  std::unique_ptr<TFont> fFont;

 private:
  // A different value above 0 is taken and restarts the glide.
  void SetPositive(int32_t& Field, int32_t Value);
};
