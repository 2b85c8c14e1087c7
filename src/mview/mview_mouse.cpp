// TPictrelMView: the mouse. A press selects (or arms a selection for the
// release), dragging with the button held selects ranges or regions,
// scrolls at the edges or by hand, and the hint and hovered check box
// follow the mouse. Selection events fire only inside these handlers.

#include <algorithm>
#include <cstdlib>

#include "core/word_table.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mview.h"
#include "platform/hints.h"
#include "platform/input.h"

namespace {

// Marks a handler as the user's action and fires the after-event on every way out.
class TUserAction {
 public:
  TUserAction(TPictrelMView* View, bool& Flag, int Event)
      : view_(View), flag_(Flag), event_(Event) {
    flag_ = true;
  }
  ~TUserAction() {
    // The flag drops before the event runs, so a handler of the after-event sees the user's action
    // as over. An exception leaving a destructor would end the program, hence the catch-all.
    flag_ = false;
    if (event_ >= 0) {
      try {
        view_->DoAfterEvent(static_cast<TKQAfterEvent>(event_));
      } catch (...) {
      }
    }
  }
  TUserAction(const TUserAction&) = delete;
  TUserAction& operator=(const TUserAction&) = delete;

 private:
  TPictrelMView* view_;
  bool& flag_;
  int event_;
};

// Sets the two selection modes for one step and puts them back afterwards.
class TSelectModes {
 public:
  // The initialiser list saves the old values before the body overwrites the same variables
  // through the references. The destructor restores them even when a selection step throws.
  TSelectModes(bool& Multi, bool& Inclusive, bool MultiNow, bool InclusiveNow)
      : multi_(Multi), inclusive_(Inclusive), oldMulti_(Multi), oldInclusive_(Inclusive) {
    multi_ = MultiNow;
    inclusive_ = InclusiveNow;
  }
  ~TSelectModes() {
    multi_ = oldMulti_;
    inclusive_ = oldInclusive_;
  }
  TSelectModes(const TSelectModes&) = delete;
  TSelectModes& operator=(const TSelectModes&) = delete;

 private:
  bool &multi_, &inclusive_;
  bool oldMulti_, oldInclusive_;
};

}  // namespace

// Notes where and on what the press landed, for MouseMove and MouseUp to work from, and only then
// decides whether the press itself may change the selection.
void TPictrelMView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQView::MouseDown(Button, Shift, X, Y);
  TUserAction action(this, fUserAction, kqaeMouseDown);
  // DispatchInput set this flag for the second press of a double click. Leaving here keeps fMDown
  // false, so the release that follows selects nothing in MouseUp either.
  if (fDoubleClicking) {
    fDoubleClicking = false;
    return;
  }
  if (CanFocus()) SetFocus();
  fHSX1 = X;
  fHSY1 = Y;
  fHSVX1 = fViewX;
  fHSVY1 = fViewY;
  fHSIDX = ImageAtPosNotify(X, Y, fCheckThumbBoundsOnSelect, true);
  const int32_t onPicture = ImageAtPosEx(X, Y, true, true);
  fHSIDXSelected = onPicture >= 0 && IsSelected(onPicture);
  // A plain press on a selected image keeps the whole selection for now, in case it is dragged;
  // MouseUp may narrow it to this index. With Ctrl or Shift there is nothing to narrow, hence -1.
  fSelectIdxOnMouseUp =
      fHSIDXSelected && !Shift.Contains(ssCtrl) && !Shift.Contains(ssShift) ? fHSIDX : -1;
  fLHSIDX = fHSIDX;
  FLastRegionIdx = onPicture;
  fHaveMultiselected = false;
  fMDown = true;
  fChangedSel = false;
  // A right press on an unselected picture is carried on as a plain left press. On a selected one
  // it stays a right press, so the existing selection survives.
  if (fMultiSelectionOptions.Contains(kqmoSelectOnRightClick) && !fAnimation && Button == mbRight &&
      onPicture >= 0 && !IsSelected(onPicture)) {
    Button = mbLeft;
    Shift = TShiftState{};
  }
  if (fAnimation) {
    if (Button == mbLeft) AnimationMouseDown(X, Y);
    return;
  }
  if (Button != mbLeft || fMultiSelectionOptions.Contains(kqmoSelectOnMouseUp)) return;
  if (CheckboxAtPos(X, Y) >= 0) {
    ClickCheckboxAtPos(X, Y);
    return;
  }
  if (!fMouseInteract.Contains(mmiSelect)) return;
  const int32_t i = ImageAtPosNotify(X, Y, fCheckThumbBoundsOnSelect, true);
  if (!DoSelectionChanging()) return;
  if (Shift.Contains(ssShift) && fEnableMultiSelect) {
    {
      // fPriorHSIDX is set by the two branches below and not here, so repeated Shift presses pivot
      // on the same image: after a plain press on 3, Shift on 7 and then on 5 gives 3 to 7, then 3
      // to 5. Without an earlier image the range starts at 0.
      TSelectModes modes(fMultiSelecting, fSelectInclusive, false, true);
      DeselectAll();
      SelectInternal(std::max(fPriorHSIDX, 0));
      SelectAtPos(X, Y, TShiftState{ssShift});
    }
    fHaveMultiselected = true;
  } else if (i >= 0 && IsSelected(i)) {
    // The selection stays as it is on this press. With Ctrl and the dragging option the image is
    // taken out, provided it is not the only one selected.
    fPriorHSIDX = i;
    if (Shift.Contains(ssCtrl) && fMultiSelectionOptions.Contains(kqmoOptimizeForDragging) &&
        MultiSelectedImagesCount() > 1)
      UnSelectImage(i);
  } else {
    fPriorHSIDX = i;
    SelectAtPos(X, Y, Shift);
  }
}

void TPictrelMView::MouseMove(TShiftState Shift, int X, int Y) {
  TKQView::MouseMove(Shift, X, Y);
  const std::string oldHint = Hint();
  TUserAction action(this, fUserAction, -1);
  fLastMouseMoveX = X;
  fLastMouseMoveY = Y;
  if (fAnimation) {
    AnimationMouseMove(X, Y);
    if (Hint() != oldHint) KQCancelHint();
    return;
  }
  // A press on a selected image with dragging in mind keeps the selection.
  bool r = !(fHSIDXSelected && fMultiSelectionOptions.Contains(kqmoOptimizeForDragging));
  if (MouseCapture()) {
    if (fMouseInteract.Contains(mmiSelect) && fEnableMultiSelect) {
      const int32_t l = ImageAtPosEx(X + fViewX, Y + fViewY, false, false);
      const int32_t g = ImageAtPosEx(X + fViewX, Y + fViewY, true, false);
      if (r && !DoSelectionChanging()) r = false;
      if (r && ((l != fLHSIDX && l != -1) ||
                (fMultiSelectionOptions.Contains(kqmoRegion) && g != FLastRegionIdx))) {
        fLHSIDX = l;
        FLastRegionIdx = g;
        {
          // Without Ctrl the selection is cleared and rebuilt from the pressed image, so dragging
          // back shrinks it; with Ctrl earlier selections stay.
          TSelectModes modes(fMultiSelecting, fSelectInclusive, Shift.Contains(ssCtrl), true);
          if (!Shift.Contains(ssCtrl)) DeselectAll();
          SelectInternal(fHSIDX);
          SelectAtPos(X, Y, TShiftState{ssShift});
        }
        fHaveMultiselected = true;
      }
      if (!fMouseInteract.Contains(mmiScroll)) EdgeScroll(X, Y);
    }
    if (fTrackMouseSelection && r) {
      fRubberBand = true;
      Repaint();
    }
    if (fMouseInteract.Contains(mmiScroll) && (X != fHSX1 || Y != fHSY1)) {
      // Computed from the press and not from the last move, so clamping on the way does not add
      // up: pressed at 200 with the view at 50, a mouse at 170 gives 50 + 200 - 170 = 80.
      SetViewXY(fHSVX1 + fHSX1 - X, fHSVY1 + fHSY1 - Y);
      DoViewChange(0);
    }
  } else if (fShowThumbnailHint && fDisplayMode != mdSingle) {
    std::string text;
    BuildThumbnailHint(ImageAtPosEx(X + fViewX, Y + fViewY, true, false), text);
    SetHint(text);
  }
  HoverCheckbox(X, Y);
  if (Hint() != oldHint) KQCancelHint();
}

// Scrolls the view toward the edge the mouse is near or beyond while a
// selection is dragged, and asks to be called again from the message queue
// so that scrolling goes on while the mouse rests.
void TPictrelMView::EdgeScroll(int X, int Y) {
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  // The step is at least 10 and grows with the distance outside: Y at -60 gives 20, and 60 below
  // the bottom gives 30. Both axes share the larger step.
  int32_t step = 10;
  if (Y < 0)
    step = std::max(step, std::abs(Y) / 3);
  else if (Y > ch)
    step = std::max(step, (Y - ch) / 2);
  if (X < 0)
    step = std::max(step, std::abs(X) / 3);
  else if (X > cw)
    step = std::max(step, (X - cw) / 2);
  int32_t vx = fViewX, vy = fViewY;
  // An axis scrolls after the mouse has moved more than 10 pixels along it since the press, so a
  // press close to an edge does not set the view going.
  if (std::abs(Y - fHSY1) > 10) {
    if (Y < 20 && fViewY > 0)
      vy -= step;
    else if (Y > ch - 20 && ch < fVHeight && fViewY < fVHeight)
      vy += step;
  }
  if (std::abs(X - fHSX1) > 10) {
    if (X < 20 && fViewX > 0)
      vx -= step;
    else if (X > cw - 20 && cw < fVWidth && fViewX < fVWidth)
      vx += step;
  }
  if (vx == fViewX && vy == fViewY) return;
  const int32_t oldX = fViewX, oldY = fViewY;
  SetViewXY(vx, vy);
  // SetViewXY can leave the origin where it was, as at the end of the range. Returning then posts
  // no further message, which ends the scrolling.
  if (fViewX == oldX && fViewY == oldY) return;
  DoViewChange(0);
  if (HandleAllocated()) PostMessage(Handle(), KQ_WM_MOUSESCROLL, 0, 0);
  if (!fTrackMouseSelection) Repaint();
}

void TPictrelMView::HoverCheckbox(int X, int Y) {
  if (fHoverCheckLastPos.X == -1 && fHoverCheckLastPos.Y == -1) fHoverCheckLastPos = {X, Y};
  if (fCheckboxes != kqcbShowOnHover || fLockPaint > 0) return;
  // The first position seen is where the pointer entered: small moves there are ignored.
  if (std::abs(X - fHoverCheckLastPos.X) <= 10 && std::abs(Y - fHoverCheckLastPos.Y) <= 10) return;
  const int32_t h = ImageAtPosEx(X + fViewX, Y + fViewY, true, false);
  if (h == fHoverCheckLastIdx) return;
  if (fHoverCheckLastIdx >= 0) RepaintImage(fHoverCheckLastIdx);
  fHoverCheckLastIdx = h;
  if (h >= 0) RedrawCheckbox(Canvas(), h, true);
}

void TPictrelMView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQView::MouseUp(Button, Shift, X, Y);
  TUserAction action(this, fUserAction, kqaeMouseUp);
  if (fTrackMouseSelection) {
    fRubberBand = false;
    Repaint();
  }
  if (!fMDown) return;
  fMDown = false;
  if (fDragging || fPlaying) return;
  const int32_t onPicture = ImageAtPosEx(X, Y, true, true);
  // Repeats the mapping in MouseDown for a selection made on release. If the press already
  // selected the picture, the button stays right and the next check ends the handler.
  if (fMultiSelectionOptions.Contains(kqmoSelectOnRightClick) && !fAnimation && Button == mbRight &&
      onPicture >= 0 && !IsSelected(onPicture)) {
    Button = mbLeft;
    Shift = TShiftState{};
  }
  if (Button != mbLeft) return;
  if (fAnimation) {
    fAnimationDraggingSlider = false;
    return;
  }
  const bool r = !(fHSIDXSelected && fMultiSelectionOptions.Contains(kqmoOptimizeForDragging));
  if (fMultiSelectionOptions.Contains(kqmoSelectOnMouseUp)) {
    if (CheckboxAtPos(X, Y) >= 0)
      ClickCheckboxAtPos(X, Y);
    else if (!fHaveMultiselected && fMouseInteract.Contains(mmiSelect) && DoSelectionChanging())
      SelectAtPos(X, Y, Shift);
  } else if (!fChangedSel && !fHaveMultiselected && fMouseInteract.Contains(mmiSelect) &&
             CheckboxAtPos(X, Y) < 0) {
    // Without mmiSelect a release (the end of a hand scroll) selects nothing either.
    if (r) {
      if (DoSelectionChanging()) SelectAtPos(X, Y, Shift);
    } else if (fSelectIdxOnMouseUp >= 0) {
      // The press kept the selection for a drag that did not come. With 2, 4 and 6 selected, a
      // plain click on 4 leaves 4 alone.
      DeselectAll();
      SetSelectedImage(fSelectIdxOnMouseUp);
    }
  }
  if (fMouseInteract.Contains(mmiScroll)) SetViewXY(fHSVX1 + fHSX1 - X, fHSVY1 + fHSY1 - Y);
}

// True ends the message here, which is why CN_KEYUP hands it to the base class itself; false lets
// normal handling go on.
bool TPictrelMView::DispatchInput(TMessage& Message) {
  switch (Message.Msg) {
    case KQ_WM_MOUSESCROLL:
      // The mouse rests beyond an edge while a selection is dragged.
      if (GetKeyState(VK_LBUTTON) < 0) {
        try {
          TPoint p{0, 0};
          // The message carries no position, so the current cursor is used. MouseMove calls
          // EdgeScroll, which posts the next message while the view still moves.
          GetCursorPos(p);
          p = ScreenToClient(p);
          MouseMove(TShiftState{}, p.X, p.Y);
        } catch (...) {
        }
      }
      return true;
    case WM_LBUTTONDBLCLK:
      // The press of a double click selects nothing of its own.
      fDoubleClicking = true;
      return false;
    case CN_KEYUP:
      fKeyUpFired = false;
      TKQView::Dispatch(Message);
      // The navigation keys always report their release, even when the
      // framework did not call KeyUp.
      if (Message.WParam >= 33 && Message.WParam <= 40 && !fKeyUpFired) DoAfterEvent(kqaeKeyUp);
      return true;
    case CM_ENABLEDCHANGED:
      Invalidate();
      return false;
    case WM_GESTURENOTIFY:
      GestureNotify(Message);
      return true;
    case WM_GESTURE:
      ProcessGesture(Message);
      return true;
    default:
      return false;
  }
}

void TPictrelMView::BuildThumbnailHint(int32_t idx, std::string& Text) {
  Text.clear();
  const TKQImageInfo* r = Info(idx);
  if (!r || r->Filename.empty()) return;
  const bool folder = ExpectedSourceType(idx) == kqstFolderIcon;
  if (folder)
    Text = KQWordTableGet(392) + ": " + r->Filename;
  else
    Text = KQWordTableGet(126) + ": " + KQDisplayNameOfPath(r->Filename, false);
  // A macro that expands to nothing, such as the size of an empty file, adds no line and so no
  // bare label.
  auto line = [&](uint16_t word, const char* macro) {
    const std::string v = ExpandTextMacro(macro, idx);
    if (!v.empty()) Text += "\r\n" + KQWordTableGet(word) + ": " + v;
  };
  if (!folder) {
    line(392, "$KQM_FILEPATH$");
    line(393, "$KQM_IMAGE_DIMENSIONS$");
    line(394, "$KQM_FILETYPE$");
    line(97, "$KQM_FILESIZE$");
  }
  line(395, "$KQM_FILECREATEDATE$");
  line(396, "$KQM_FILEEDITDATE$");
}
