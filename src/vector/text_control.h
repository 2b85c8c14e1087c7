#pragma once

// TKQTextControl: a small rich-text editor whose every character carries its
// own format (face, height, style, colours, paragraph alignment). The vector
// layer edits memo objects with it in place and, without showing it, draws
// them with PaintTo. TKQEdit: the single-line box for plain text objects.
//
// The text, its format list and the per-character references are handed to
// the control (SetText and the TextFormat / TextFormatRef vectors), Init
// prepares them, editing changes them, and the user takes them back.
// Layout and painting are in text_layout.cpp.
//
// User-interface thread only. Nothing here throws for bad input: a full text
// (MaxLength) beeps, clipboard work does nothing when the clipboard cannot
// be opened or holds neither format.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "core/view_types.h"
#include "platform/bitmap.h"
#include "platform/controls.h"
#include "platform/edit.h"
#include "platform/graphics.h"
#include "vector/text_format.h"

class TKQCanvas;

class KQ_API TKQTextControl : public TCustomControl {
 public:
  explicit TKQTextControl(TComponent* AOwner);
  ~TKQTextControl() override;

  // ---- the text and its formats
  const std::u16string& Text() const { return fText; }
  void SetText(const std::u16string& Value) { fText = Value; }
  std::vector<TKQCharInfo>& TextFormat() { return fCharInfo; }
  std::vector<int32_t>& TextFormatRef() { return fCharRef; }
  int32_t TextLength() const { return static_cast<int32_t>(fText.size()); }

  // Prepares the control for Text: caret and selection at 0, a reference per
  // character (missing or bad ones take record 0), the default format when
  // the list is empty, counts taken from the references, fresh measurements.
  void Init();
  // Forgets every measurement and position and invalidates.
  void Update() override;
  // One character at the caret in the inserting format (MaxLength beeps).
  void AddChar(char16_t Key);
  void InsertAlign(TKQAlignment Align);
  void SetXFont(const TFont& Font);
  void SetXBackColor(TColor Color);
  void RemoveUnreferenced();
  // Typing: a character of 32 or more (not 127) replaces the selection.
  void KeyPressW(char16_t& Key) override;
  // False when nothing was placed (no selection, no clipboard).
  bool CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();

  // ---- layout and painting (text_layout.cpp)
  // Lays the text out in the rectangle at (DestX, DestY) whose unscaled size is
  // NonZoomDestWidth x NonZoomDestHeight and draws it; nothing unless both are above 1.
  void PaintTo(TKQCanvas& DestCanvas, int32_t DestX, int32_t DestY, int32_t NonZoomDestWidth,
               int32_t NonZoomDestHeight);

  // ---- properties
  TFont* DefaultFont() { return &fDefaultFont; }
  TBrush* DefaultFontBrush() { return &fDefaultFontBrush; }
  TPen* BorderPen() { return &fBorderPen; }
  TBrush* Brush() { return &fBrush; }
  TKQAlignment DefaultAlign() const { return fDefaultAlign; }
  void SetDefaultAlign(TKQAlignment Value) { fDefaultAlign = Value; }
  double Zoom() const { return fZoom; }
  void SetZoom(double Value) { fZoom = Value; }
  bool ForceDefaultColors() const { return fForceDefaultColors; }
  void SetForceDefaultColors(bool Value) { fForceDefaultColors = Value; }
  bool IsDrawingAlpha() const { return fIsDrawingAlpha; }
  void SetIsDrawingAlpha(bool Value) { fIsDrawingAlpha = Value; }
  bool IsFontLocked() const { return fFontLocked; }
  void SetIsFontLocked(bool Value);
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool Value) { fAutoSize = Value; }
  int32_t GlobalLineSpace() const { return fLineSpace; }
  void SetGlobalLineSpace(int32_t Value) { fLineSpace = Value; }
  int32_t GlobalFixedHeight() const { return fFixedHeight; }
  void SetGlobalFixedHeight(int32_t Value) { fFixedHeight = Value; }
  bool WriteFormattedString() const { return fWriteFormattedString; }
  void SetWriteFormattedString(bool Value) { fWriteFormattedString = Value; }
  const std::u16string& FormattedString() const { return fFormattedString; }
  const TKQCharInfo& InsertingCharInfo() const { return fInsertingCharInfo; }
  TBitmap* UnderBuffer() const { return fUnderBuffer; }
  void SetUnderBuffer(TBitmap* Value) { fUnderBuffer = Value; }  // not owned
  double MarginLeft() const { return fMarginLeft; }
  void SetMarginLeft(double Value) { fMarginLeft = Value; }
  double MarginTop() const { return fMarginTop; }
  void SetMarginTop(double Value) { fMarginTop = Value; }
  double MarginRight() const { return fMarginRight; }
  void SetMarginRight(double Value) { fMarginRight = Value; }
  double MarginBottom() const { return fMarginBottom; }
  void SetMarginBottom(double Value) { fMarginBottom = Value; }
  int32_t MaxLength() const { return fMaxLength; }
  void SetMaxLength(int32_t Value) { fMaxLength = Value; }
  TNotifyEvent OnCursorMoved;

  // ---- state the layout leaves (client pixels)
  int32_t InsertPos() const { return fInsertPos; }
  int32_t SelStart() const { return fSelStart; }
  int32_t SelStop() const { return fSelStop; }
  bool InsertMode() const { return fInsMode; }
  int32_t CaretX() const { return fCaretX; }
  int32_t CaretY() const { return fCaretY; }
  int32_t CaretH() const { return fCaretH; }
  // Left edge and line top of character i (i = length: the caret after the
  // text); -1 when not laid out.
  int32_t PosX(int32_t i) const;
  int32_t PosY(int32_t i) const;
  // The back buffer the control paints on.
  TBitmap* BackBuffer() { return &fBackbuf; }

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void Dispatch(TMessage& Message) override;
  void WMChar(TMessage& Message) override;
  void WMEraseBkgnd(TMessage& Message) override;
  void WMSetFocus(TMessage& Message) override;
  void WMKillFocus(TMessage& Message) override;
  void CMWantSpecialKey(TMessage& Message) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void DblClick() override;
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;

 private:
  friend struct TKQTextLayout;
  // Formats
  TKQCharInfo DefaultCharInfo() const;
  void SetCharFormat(int32_t i, const TKQCharInfo& Format);
  void CopyFormatOf(int32_t i, TKQCharInfo& Format) const;
  // Gives every array an entry per character (text and arrays handed in without Init), every
  // reference a record; the counts are taken from the references after a repair or on Recount.
  void FitArrays(bool Recount = false);
  void RunShortCut(TKQMemoShortCut Entry);
  // Editing
  void DeleteChar(int32_t i);
  void DeleteSelection();
  void ResetFrom(int32_t i);
  void ParagraphOfCaret(int32_t& From, int32_t& To) const;
  void ToggleStyle(TFontStyle Style);
  void StepHeights(bool Larger);
  // Moves. Those by lines read the last painting and do nothing before it (after an Update).
  bool LaidOut() const;
  int32_t WordLeft(int32_t p) const;
  int32_t WordRight(int32_t p) const;
  int32_t LineStart() const;
  int32_t LineEnd() const;
  int32_t LineUp() const;
  int32_t LineDown() const;
  int32_t PosFromPoint(int32_t X, int32_t Y) const;
  void ExtendSelection(int32_t From);
  void MovedTo(int32_t NewPos, bool Shift);

  std::u16string fText;
  int32_t fInsertPos = 0;
  int32_t fMaxLength = 0;
  TBitmap fBackbuf;
  int32_t fCaretX = 0, fCaretY = 0, fCaretH = 0;
  TFont fDefaultFont;
  TBrush fDefaultFontBrush;
  TPen fBorderPen;
  TBrush fBrush;
  bool fInsMode = true;
  TKQAlignment fDefaultAlign = kqjLeft;
  double fZoom = 1;
  int32_t fSelStart = 0, fSelStop = 0;
  int32_t fMouseDownX = 0, fMouseDownY = 0;
  TKQCharInfo fInsertingCharInfo;
  bool fForceDefaultColors = false;
  bool fIsDrawingAlpha = false;
  bool fFontLocked = false;
  bool fAutoSize = false;
  int32_t fLineSpace = 0;
  int32_t fFixedHeight = 0;
  std::vector<uint16_t> fcache_h, fcache_w;
  std::vector<uint8_t> fcache_InternalLeading, fcache_Descent;
  std::vector<int32_t> fposxarray, fposyarray;
  std::vector<TKQCharInfo> fCharInfo;
  std::vector<int32_t> fCharRef;
  bool fWriteFormattedString = false;
  std::u16string fFormattedString;
  TBitmap* fUnderBuffer = nullptr;
  double fMarginLeft = 0, fMarginTop = 0, fMarginRight = 0, fMarginBottom = 0;
};

// The single-line edit box of plain text objects: Tab and the navigation keys
// (page up and down, end, home, arrows) stay with the box instead of moving
// the focus, and reach OnKeyUp at once; the Tab character is swallowed.
class KQ_API TKQEdit : public TEdit {
 public:
  explicit TKQEdit(TComponent* AOwner) : TEdit(AOwner) {}

 protected:
  void CMWantSpecialKey(TMessage& Message) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
};
