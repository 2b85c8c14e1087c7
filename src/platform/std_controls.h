#pragma once

// The framework's standard controls that programs place on their forms:
// panel, push button, label, track bar and shape. Each is a windowed control
// that paints itself on its surface in the desktop's classic look.
//
// Common to all (TStdControl): a caption, a font, anchors and a tab order.
//  - Anchors act inside a TStdControl parent (a panel): when its client area
//    changes size, a child anchored right and not left moves with the right
//    edge, one anchored left and right stretches; the same vertically.
//  - Tab order: Tab and Shift+Tab on a focused standard control move the
//    focus to the next or previous tab stop of its form. Siblings are visited
//    by TabOrder (TStdControl) or, for other controls, by their place in the
//    parent's list; a control's children come right after it.

#include <cstdint>
#include <string>

#include "base/kq_set.h"
#include "platform/controls.h"
#include "platform/graphics.h"

enum TAnchorKind : int { akLeft, akTop, akRight, akBottom };
using TAnchors = TKQSet<TAnchorKind, 4>;

class TStdControl : public TCustomControl {
 public:
  explicit TStdControl(TComponent* AOwner);

  const std::string& Caption() const { return Text(); }
  virtual void SetCaption(const std::string& Value);
  // The font the caption is drawn with.
  const TFont& Font() const { return font_; }
  virtual void SetFont(const TFont& Value);

  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Value) { anchors_ = Value; }
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int Value) { tabOrder_ = Value; }

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // Focus moves here on a press (buttons and track bars).
  virtual bool FocusOnClick() const { return false; }
  // Canvas font, pen and brush set for drawing the caption.
  void PrepareCanvasFont();

 private:
  TFont font_;
  TAnchors anchors_{akLeft, akTop};
  int tabOrder_ = 0;
};

// The next (or previous) tab stop after Current among the windowed controls of
// its top-level window; null when there is none other.
TWinControl* KQFindNextTabStop(TWinControl* Current, bool Forward);

// Focuses the first tab stop of Root's window, as a form does when it comes
// up without a focused control; returns it, or null when there is none.
TWinControl* KQSelectFirst(TWinControl* Root);

// Delivers a window's pending paint now and puts its surface on the screen at
// once, also while the event loop is busy (the Qt host repaints the widget
// synchronously).
void KQPaintWindowNow(TWinControl* Control);

// ---------------------------------------------------------------- TPanel
enum TBevelCut : int { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TStdControl {
 public:
  explicit TPanel(TComponent* AOwner);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut Value);

 protected:
  void Paint() override;

 private:
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
};

// ---------------------------------------------------------------- TButton
// A push button: OnClick on a release inside after a press, on Space and on
// Enter while focused. Tab stop by default.
class TButton : public TStdControl {
 public:
  explicit TButton(TComponent* AOwner);
  // Fires OnClick as a user's click does.
  void Click() override;
  bool Pressed() const { return pressed_; }

 protected:
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void DoEnter() override;
  void DoExit() override;

 private:
  void SetPressed(bool v);
  bool tracking_ = false;
  bool pressed_ = false;
};

// ---------------------------------------------------------------- TLabel
// Text on the parent's colour; with AutoSize (the default) the label takes
// the size of its caption.
class TLabel : public TStdControl {
 public:
  explicit TLabel(TComponent* AOwner);
  void SetCaption(const std::string& Value) override;
  void SetFont(const TFont& Value) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);

 protected:
  void Paint() override;

 private:
  void AdjustSize();
  bool autoSize_ = true;
};

// ---------------------------------------------------------------- TTrackBar
// A horizontal track bar with a tick at every position below the channel and
// no selection range. OnChange fires whenever Position changes, by the user
// (arrow keys, Page Up/Down, Home/End, a press on the channel, dragging the
// thumb) or by the program.
class TTrackBar : public TStdControl {
 public:
  explicit TTrackBar(TComponent* AOwner);

  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  int32_t PageSize() const { return pageSize_; }
  int32_t LineSize() const { return lineSize_; }
  int32_t Frequency() const { return frequency_; }
  // Max below Min is raised to Min (and Min above Max lowered to it); the
  // position is kept inside the range.
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  void SetPosition(int32_t Value);
  void SetPageSize(int32_t Value) { pageSize_ = Value; }
  void SetLineSize(int32_t Value) { lineSize_ = Value; }
  // Positions between ticks; 0 or less draws none.
  void SetFrequency(int32_t Value);

  // Geometry of the current look (client coordinates): the channel and the
  // thumb at the current position.
  TRect ChannelRect() const;
  TRect ThumbRect() const;
  // The position nearest to a client x.
  int32_t PositionAt(int32_t X) const;

  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void DoEnter() override;
  void DoExit() override;
  virtual void Changed();

 private:
  int32_t XOfPosition(int32_t Pos) const;
  int32_t min_ = 0, max_ = 10, position_ = 0;
  int32_t pageSize_ = 2, lineSize_ = 1, frequency_ = 1;
  bool dragging_ = false;
  int32_t dragOffset_ = 0;
};

// ---------------------------------------------------------------- TShape
enum TShapeType : int { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// A filled shape with an outline. Changing the brush, the pen or the shape
// repaints it; Repaint puts it on the screen at once (KQPaintWindowNow), so
// a shape can show progress while the caller keeps the event loop busy.
class TShape : public TStdControl {
 public:
  explicit TShape(TComponent* AOwner);
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType Value);
  const TBrush& Brush() const { return brush_; }
  void SetBrush(const TBrush& Value);
  const TPen& Pen() const { return pen_; }
  void SetPen(const TPen& Value);
  void Repaint() override;

 protected:
  void Paint() override;

 private:
  TShapeType shape_ = stRectangle;
  TBrush brush_;
  TPen pen_;
};
