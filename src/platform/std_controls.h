#pragma once

// The framework's standard controls that programs place on their forms:
// panel, push button, label, track bar, shape, check box, group box and
// progress bar. Each is a windowed control that paints itself on its surface
// in the desktop's classic look.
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

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/controls.h"
#include "platform/graphics.h"

// Text without its accelerator marks: each "&" goes, "&&" becomes "&".
KQ_API std::string KQStripAccelChars(const std::string& Text);

enum TAnchorKind : int { akLeft, akTop, akRight, akBottom };
using TAnchors = TKQSet<TAnchorKind, 4>;

class KQ_API TStdControl : public TCustomControl {
 public:
  explicit TStdControl(TComponent* AOwner);

  const std::string& Caption() const { return Text(); }
  virtual void SetCaption(const std::string& Value);
  // The caption as drawn: "&" marks a keyboard accelerator and is not shown
  // ("&&" shows one "&").
  std::string ShownCaption() const { return KQStripAccelChars(Caption()); }
  // Showing a control on a window that shows asks for a fit of its texts
  // (text_fit.h), as a changed caption does.
  void SetVisible(bool Value) override;
  // The font the caption is drawn with.
  const TFont& Font() const { return font_; }
  virtual void SetFont(const TFont& Value);

  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Value) { anchors_ = Value; }
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int Value) { tabOrder_ = Value; }

  // The least size that shows the control's text whole in its font; (0, 0)
  // for a control without a caption to show (KQFitToText, text_fit.h).
  virtual TSize TextNeed();

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // Focus shows on the control: it repaints when the focus comes or goes.
  void DoEnter() override;
  void DoExit() override;
  // Focus moves here on a press (buttons and track bars).
  virtual bool FocusOnClick() const { return false; }
  // Canvas font, pen and brush set for drawing the caption.
  void PrepareCanvasFont();
  // For controls that act on every press (buttons, check boxes, track bars,
  // up-downs): a double click reaches them as two presses and two clicks,
  // with no OnDblClick. The others (panels, labels, lists, edits ...) take
  // double clicks as every control does.
  void TakePressesSingly();

 private:
  TFont font_;
  TAnchors anchors_{akLeft, akTop};
  int tabOrder_ = 0;
};

// The extent of a control's caption as drawn, in its font; (0, 0) without a
// caption (or without a user-interface application to measure it).
KQ_API TSize KQCaptionExtent(TStdControl& Control);

// Moves and stretches the TStdControl children of Parent by their anchors
// after its client area changed from (OldWidth, OldHeight): anchored right
// and not left moves with the right edge, left and right stretches, neither
// keeps the centre; the same vertically. Aligned children are left to the
// alignment; a size grown from nothing has no layout to keep.
KQ_API void KQApplyAnchors(TWinControl* Parent, int32_t OldWidth, int32_t OldHeight);

// The next (or previous) tab stop after Current among the windowed controls of
// its top-level window; null when there is none other.
KQ_API TWinControl* KQFindNextTabStop(TWinControl* Current, bool Forward);

// Focuses the first tab stop of Root's window, as a form does when it comes
// up without a focused control; returns it, or null when there is none.
KQ_API TWinControl* KQSelectFirst(TWinControl* Root);

// Delivers a window's pending paint now and puts its surface on the screen at
// once, also while the event loop is busy (the Qt host repaints the widget
// synchronously).
KQ_API void KQPaintWindowNow(TWinControl* Control);

// ---------------------------------------------------------------- TPanel
enum TBevelCut : int { bvNone, bvLowered, bvRaised, bvSpace };

class KQ_API TPanel : public TStdControl {
 public:
  explicit TPanel(TComponent* AOwner);
  TSize TextNeed() override;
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
//
// In a form: a click sets the form's ModalResult to the button's, then fires
// OnClick (which may set it back to mrNone to keep a modal form open); Enter that the focused
// control leaves alone clicks the Default button, Esc the Cancel button (the first visible, enabled
// one in the form).
class KQ_API TButton : public TStdControl {
 public:
  explicit TButton(TComponent* AOwner);
  TSize TextNeed() override;
  // Fires OnClick as a user's click does.
  void Click() override;
  bool Pressed() const { return pressed_; }

  bool Default() const { return default_; }
  void SetDefault(bool Value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool Value) { cancel_ = Value; }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int Value) { modalResult_ = Value; }

 protected:
  void Paint() override;
  void Dispatch(TMessage& Message) override;
  // What lies inside the button's edges: the caption, centred. Offset is 1 while pressed.
  virtual void PaintFace(TCanvas& Canvas, const TRect& Inner, int32_t Offset);
  // Draws the caption at (X, Y), greyed when disabled.
  void PaintCaption(TCanvas& Canvas, int32_t X, int32_t Y);
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  void SetPressed(bool v);
  bool tracking_ = false;
  bool pressed_ = false;
  bool default_ = false;
  bool cancel_ = false;
  int modalResult_ = 0;
};

// ---------------------------------------------------------------- TLabel
// Text on the parent's colour; with AutoSize (the default) the label takes
// the size of its caption.
class KQ_API TLabel : public TStdControl {
 public:
  explicit TLabel(TComponent* AOwner);
  void SetCaption(const std::string& Value) override;
  void SetFont(const TFont& Value) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  TSize TextNeed() override;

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
class KQ_API TTrackBar : public TStdControl {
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
class KQ_API TShape : public TStdControl {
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

// ---------------------------------------------------------------- TCheckBox
enum TCheckBoxState : int { cbUnchecked, cbChecked, cbGrayed };

// A box and its caption. A click, Space, or a change by the program moves
// the state and fires OnClick (only when the state changes); the user's
// clicks go unchecked, checked, then grayed when AllowGrayed, and round.
class KQ_API TCheckBox : public TStdControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  bool Checked() const { return state_ == cbChecked; }
  void SetChecked(bool Value) { SetState(Value ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState Value);
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool Value) { allowGrayed_ = Value; }
  TSize TextNeed() override;

 protected:
  void Paint() override;
  void Click() override;
  bool FocusOnClick() const override { return true; }
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  TCheckBoxState state_ = cbUnchecked;
  bool allowGrayed_ = false;
};

// ---------------------------------------------------------------- TGroupBox
// An etched frame with its caption in the top edge, holding other controls
// (placed from the box's top-left corner).
class KQ_API TGroupBox : public TStdControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
  TSize TextNeed() override;

 protected:
  void Paint() override;
};

// ---------------------------------------------------------------- TProgressBar
// A sunken bar filled from the left in the highlight colour up to Position
// within Min .. Max. Position is kept inside the range; a change that moves
// the filled part puts it on the screen at once (KQPaintWindowNow), so the
// bar shows progress while the caller keeps the event loop busy.
class KQ_API TProgressBar : public TStdControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  int32_t Step() const { return step_; }
  // Max below Min is raised to Min (and Min above Max lowered to it).
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  void SetPosition(int32_t Value);
  void SetStep(int32_t Value) { step_ = Value; }
  // Position + Step, and Position + Delta.
  void StepIt() { StepBy(step_); }
  void StepBy(int32_t Delta);
  // Width in pixels of the filled part.
  int32_t FilledWidth() const;

 protected:
  void Paint() override;

 private:
  void Changed(int32_t OldFilled);
  int32_t min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};
