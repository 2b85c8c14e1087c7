#pragma once

// A single-line edit box: the text with a caret and a selection, edited by
// keys and the mouse, with the clipboard.
//
// Keys: characters type over the selection; Backspace and Delete remove the
// selection or one character; Left, Right (Ctrl: a word), Home and End move
// the caret, with Shift extending the selection; Ctrl+A selects all;
// Ctrl+C / Ctrl+Insert copy, Ctrl+X / Shift+Delete cut, Ctrl+V /
// Shift+Insert paste (up to the first line break). Enter and Esc are left to
// the form's default and cancel buttons. ReadOnly refuses every change by the
// user but still moves, selects and copies.
//
// Positions (SelStart, SelLength, CaretPos) count characters of the UTF-8
// text. OnChange fires once for every change of the text, by the user or by
// the program (SetText, SetSelText, paste, cut), and never when it stays the
// same. MaxLength limits what the user types or pastes (0: no limit).
//
// WM_CUT, WM_COPY and WM_PASTE do what the shortcuts do. Undo (also WM_UNDO
// and Ctrl+Z) takes back the last change the user made, one step: undoing
// twice restores the change. A change by the program forgets the step. With
// Ctl3D off the box has a flat one-pixel border instead of the sunken edge.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/canvas.h"
#include "platform/std_controls.h"

class KQ_API TEdit : public TStdControl {
 public:
  explicit TEdit(TComponent* AOwner);

  // The caret goes to the start, with no selection.
  void SetText(const std::string& Value);
  void SetCaption(const std::string& Value) override { SetText(Value); }

  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int Value) { maxLength_ = Value < 0 ? 0 : Value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  // Select all when the focus arrives other than by a mouse press.
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool Value) { autoSelect_ = Value; }
  // Set by the user's changes; the program clears it.
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }

  int SelStart() const;
  int SelLength() const;
  // The caret moves there, without a selection (clamped to the text).
  void SetSelStart(int Value);
  // Selects from SelStart on (clamped to the text); the caret ends the selection.
  void SetSelLength(int Value);
  std::string SelText() const;
  // Replaces the selection (also when ReadOnly); the caret follows the new text.
  void SetSelText(const std::string& Value);
  // Where the caret is (the moving end of the selection).
  int CaretPos() const;
  void SelectAll();
  void ClearSelection();
  void Clear() { SetText(""); }
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  bool CanUndo() const { return canUndo_; }
  void Undo();
  void ClearUndo() { canUndo_ = false; }

  void SetFont(const TFont& Value) override;
  // The width of the whole text as drawn, measured from the last change on.
  int32_t TextWidth();

  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  void KeyPressW(char16_t& Key) override;
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DoEnter() override;
  void DoExit() override;
  virtual void Change();
  void TextChanged() override;

 private:
  // Byte offsets into the text, always on character boundaries.
  size_t SelFrom() const { return anchor_ < caret_ ? anchor_ : caret_; }
  size_t SelTo() const { return anchor_ < caret_ ? caret_ : anchor_; }
  void MoveCaret(size_t To, bool Extend);
  // Stores the box's own new text, changed from byte From on.
  void Store(const std::string& Next, size_t From);
  // Puts Text in place of the selection; User: the user's edit (MaxLength and ReadOnly apply).
  void Replace(const std::string& Text, bool User);
  size_t PosAt(int32_t X);
  int32_t XOf(size_t Pos);
  // XOf with the canvas's font already the box's.
  int32_t XIn(size_t Pos);
  // The caret positions one character cluster before and after byte Pos (a letter with its marks).
  size_t ClusterBefore(size_t Pos);
  size_t ClusterAfter(size_t Pos);
  // A span of the text: a piece, or what follows the last piece; X where it starts.
  struct Span {
    size_t From, To;
    double X;
  };
  // The span holding byte Pos (the end of the text: the last span), the canvas's font the box's.
  Span SpanAt(size_t Pos);
  Span Tail() const;
  // The text's pieces, measured up to the one that holds byte Pos (the end: all of them).
  void MeasureTo(size_t Pos);
  // The text changed from byte Pos on: the pieces and lines that end before it stay.
  void ForgetFrom(size_t Pos);
  // Bytes [From, To) laid out as one line, kept for the next questions.
  const TTextLine& LineOf(size_t From, size_t To);
  // Draws the spans that show in the canvas's clip, with the selection when Selection.
  void DrawVisible(int32_t Y, bool Selection);
  void ScrollToCaret();
  // The system caret follows the box's own while it has the focus: an input method composes there.
  void PlaceCaret();

  size_t anchor_ = 0, caret_ = 0;
  int32_t scroll_ = 0;
  int maxLength_ = 0;
  bool readOnly_ = false;
  bool autoSelect_ = true;
  bool modified_ = false;
  bool selecting_ = false;
  // The text and caret before the user's last change.
  bool canUndo_ = false;
  std::string undoText_;
  size_t undoCaret_ = 0;
  char16_t highSurrogate_ = 0;  // the first half of a character being typed
  // The text in pieces that end where its layout may be cut: after a blank that a left-to-right
  // letter follows, once a piece holds a few dozen characters. Neither the ordering of
  // right-to-left runs nor the shaping of marks reaches across such a place, so a piece laid out
  // alone and placed at the sum of the widths before it shows as in the line laid out whole,
  // and typing lays out the piece it changes, never the whole text. What follows the last piece
  // is laid out whole (all of a line of right-to-left words or one with explicit direction
  // controls). Those measured so far, in order.
  struct Piece {
    size_t From, To;  // bytes
    double X, Width;
  };
  std::vector<Piece> pieces_;
  // The last lines laid out (bytes [From, To)), the most recent first.
  struct Line {
    size_t From = 0, To = 0;
    std::unique_ptr<TTextLine> Layout;
  };
  Line lines_[2];
  // Set while the box replaces its own text, which forgets what it measured itself.
  bool replacing_ = false;
};
