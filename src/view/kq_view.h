#pragma once

// TKQView: the base control of the library's viewers. It adds to a custom
// control the border, the background colour, the resolution in dots per
// inch, mouse enter and leave events, and the bitmap-change listeners
// through which the input/output and processing components follow the
// bitmap a viewer shows. The bitmap accessors and the paint lock are
// declared here so that components can call them without knowing which
// viewer they are attached to.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "convert/transitions/transition_engine.h"
#include "core/view_link.h"
#include "platform/controls.h"

class TKQBitmap;

class KQ_API TKQView : public TCustomControl, public TKQTransitionOwner {
 public:
  explicit TKQView(TComponent* AOwner);
  // Tells every listener, in registration order, that the viewer is going
  // away (when a descendant has not done so already) and frees them.
  ~TKQView() override;

  // ------------------------------------------------------------ listeners
  // Answers the listener's handle; the same method may be registered twice.
  void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener);
  // Null, unknown or already removed handles are ignored.
  void RemoveBitmapChangeEvent(void* Handle);
  // Every listener with Destroying = false, over the count taken at the start.
  virtual void CallBitmapChangeEvents();
  int32_t BitmapChangeEventCount() const { return static_cast<int32_t>(fBmpChange.size()); }

  // ------------------------------------------------------------ appearance
  TColor Background() const { return fBackGround; }
  virtual void SetBackground(TColor Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  // Recreates the window when the value changes.
  void SetBorderStyle(TBorderStyle Value);
  bool GetCtl3D() const { return TWinControl::Ctl3D(); }
  // Recreates the window when the value changes (the border depends on it).
  void SetCtl3D(bool Value);

  // ------------------------------------------------------------ resolution
  int32_t DpiX() const { return fDPIX; }
  int32_t DpiY() const { return fDPIY; }
  // 0 is ignored.
  virtual void SetDPIX(int32_t dpiX);
  virtual void SetDPIY(int32_t dpiY);
  virtual void SetDPI(int32_t dpiX, int32_t dpiY);

  // ------------------------------------------------------------ bitmaps
  virtual TBitmap* GetBitmap() { return nullptr; }
  virtual TKQBitmap* GetKQBitmap() { return nullptr; }
  virtual TKQBitmap* GetAlphaChannel() = 0;
  virtual bool GetHasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool Merge) = 0;
  TBitmap* Bitmap() { return GetBitmap(); }
  TKQBitmap* KQBitmap() { return GetKQBitmap(); }
  TKQBitmap* AlphaChannel() { return GetAlphaChannel(); }
  bool HasAlphaChannel() { return GetHasAlphaChannel(); }

  // ------------------------------------------------------------ paint lock
  virtual void LockPaint() = 0;
  // One lock less (never below 0); refreshes when none is left. Answers the count.
  virtual int32_t UnLockPaint() = 0;
  // The same without refreshing.
  virtual int32_t NPUnLockPaint() = 0;

  // The pixels of the image changed.
  virtual void ImageChange() {}

  TCanvas* GetCanvas() { return Canvas(); }

  // ------------------------------------------------------------ transition owner
  // A transition engine paints its frames on the surface with the painting
  // locked, and updates the view when it ends.
  TObject* TransitionSender() override { return this; }
  TCanvas* TransitionCanvas() override { return Canvas(); }
  void TransitionLockPaint() override { LockPaint(); }
  void TransitionUnlockPaint() override { NPUnLockPaint(); }
  void TransitionUpdate() override { Update(); }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CMMouseEnter(TMessage& Message) override;
  void CMMouseLeave(TMessage& Message) override;
  // Calls every listener once with Destroying = true and frees it; later
  // registrations and removals are ignored. Descendants whose listeners may
  // call back into them run it first thing in their destructor.
  void NotifyBitmapChangeDestroying();

  TBorderStyle FBorderStyle = bsSingle;
  int32_t fDPIX = 0;
  int32_t fDPIY = 0;
  TColor fBackGround = clBtnFace;

 private:
  // Entries live on the heap: their address is the handle.
  std::vector<std::unique_ptr<TKQBitmapChangeEvent>> fBmpChange;
  bool fListenersGone = false;
};
