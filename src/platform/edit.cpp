#include "platform/edit.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/raster.h"

namespace {

constexpr int32_t kTextLeft = 2;

bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t NextChar(const std::string& s, size_t p) {
  if (p >= s.size()) return s.size();
  ++p;
  while (p < s.size() && Continuation(s[p])) ++p;
  return p;
}

size_t PrevChar(const std::string& s, size_t p) {
  if (p == 0) return 0;
  --p;
  while (p > 0 && Continuation(s[p])) --p;
  return p;
}

int CharCount(const std::string& s, size_t from, size_t to) {
  int n = 0;
  for (size_t p = from; p < to; p = NextChar(s, p)) ++n;
  return n;
}

size_t ByteOf(const std::string& s, int chars) {
  size_t p = 0;
  for (int i = 0; i < chars && p < s.size(); ++i) p = NextChar(s, p);
  return p;
}

bool WordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Ctrl+Left and Ctrl+Right: to the start of the previous or next word.
size_t WordLeft(const std::string& s, size_t p) {
  while (p > 0 && !WordChar(s[PrevChar(s, p)])) p = PrevChar(s, p);
  while (p > 0 && WordChar(s[PrevChar(s, p)])) p = PrevChar(s, p);
  return p;
}

size_t WordRight(const std::string& s, size_t p) {
  while (p < s.size() && WordChar(s[p])) p = NextChar(s, p);
  while (p < s.size() && !WordChar(s[p])) p = NextChar(s, p);
  return p;
}

// Cuts Text to at most Chars characters, keeping whole UTF-8 sequences.
std::string Truncate(const std::string& Text, int Chars) {
  return Text.substr(0, ByteOf(Text, std::max(Chars, 0)));
}

// What a single line takes of a pasted text: up to the first line break, without controls.
std::string OneLine(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    if (c == '\r' || c == '\n') break;
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

uint32_t TextFormat() {
  return CF_TEXT;
}

}  // namespace

TEdit::TEdit(TComponent* AOwner) : TStdControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  SetCursor(crIBeam);
  SetBounds(0, 0, 121, 21);
}

void TEdit::CreateParams(TCreateParams& Params) {
  TStdControl::CreateParams(Params);
  if (Ctl3D())
    Params.ExStyle |= WS_EX_CLIENTEDGE;
  else
    Params.Style |= WS_BORDER;
}

void TEdit::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CUT:
      CutToClipboard();
      return;
    case WM_COPY:
      CopyToClipboard();
      return;
    case WM_PASTE:
      PasteFromClipboard();
      return;
    case WM_UNDO:
      Message.Result = canUndo_ ? 1 : 0;
      Undo();
      return;
    case CM_CTL3DCHANGED:
      TStdControl::Dispatch(Message);
      RecreateWnd();
      return;
    default:
      TStdControl::Dispatch(Message);
  }
}

void TEdit::Undo() {
  if (!canUndo_ || readOnly_) return;
  const std::string before = Text();
  const size_t caret = caret_;
  anchor_ = caret_ = std::min(undoCaret_, undoText_.size());
  TWinControl::SetText(undoText_);
  undoText_ = before;
  undoCaret_ = caret;
  modified_ = true;
  ScrollToCaret();
  Invalidate();
  Change();
}

void TEdit::SetReadOnly(bool Value) {
  readOnly_ = Value;
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

void TEdit::SetText(const std::string& Value) {
  canUndo_ = false;
  anchor_ = caret_ = 0;
  scroll_ = 0;
  if (Value == Text()) {
    Invalidate();
    return;
  }
  TWinControl::SetText(Value);
  Invalidate();
  Change();
}

int TEdit::SelStart() const {
  return CharCount(Text(), 0, SelFrom());
}

int TEdit::SelLength() const {
  return CharCount(Text(), SelFrom(), SelTo());
}

int TEdit::CaretPos() const {
  return CharCount(Text(), 0, caret_);
}

void TEdit::SetSelStart(int Value) {
  anchor_ = caret_ = ByteOf(Text(), std::max(Value, 0));
  ScrollToCaret();
  Invalidate();
}

void TEdit::SetSelLength(int Value) {
  const size_t from = SelFrom();
  anchor_ = from;
  caret_ = from;
  for (int i = 0; i < Value && caret_ < Text().size(); ++i) caret_ = NextChar(Text(), caret_);
  ScrollToCaret();
  Invalidate();
}

std::string TEdit::SelText() const {
  return Text().substr(SelFrom(), SelTo() - SelFrom());
}

void TEdit::SetSelText(const std::string& Value) {
  Replace(Value, false);
}

void TEdit::SelectAll() {
  anchor_ = 0;
  caret_ = Text().size();
  ScrollToCaret();
  Invalidate();
}

void TEdit::ClearSelection() {
  Replace("", false);
}

void TEdit::CopyToClipboard() {
  if (SelFrom() == SelTo() || !KQOpenClipboard()) return;
  const std::string t = SelText();
  EmptyClipboard();
  SetClipboardData(TextFormat(), std::vector<uint8_t>(t.begin(), t.end()));
  CloseClipboard();
}

void TEdit::CutToClipboard() {
  if (readOnly_ || SelFrom() == SelTo()) return;
  CopyToClipboard();
  Replace("", true);
}

void TEdit::PasteFromClipboard() {
  if (readOnly_) return;
  std::vector<uint8_t> data;
  if (!GetClipboardData(TextFormat(), data)) return;
  Replace(OneLine(std::string(data.begin(), data.end())), true);
}

void TEdit::Replace(const std::string& Value, bool User) {
  if (User && readOnly_) return;
  const std::string& t = Text();
  const size_t from = SelFrom(), to = SelTo();
  std::string insert = Value;
  if (User && maxLength_ > 0) {
    const int kept = CharCount(t, 0, from) + CharCount(t, to, t.size());
    insert = Truncate(insert, maxLength_ - kept);
  }
  if (insert.empty() && from == to) return;
  const std::string next = t.substr(0, from) + insert + t.substr(to);
  const size_t oldCaret = caret_;
  anchor_ = caret_ = from + insert.size();
  if (next == t) {
    Invalidate();
    return;
  }
  canUndo_ = User;
  if (User) {
    undoText_ = t;
    undoCaret_ = oldCaret;
  }
  TWinControl::SetText(next);
  if (User) modified_ = true;
  ScrollToCaret();
  Invalidate();
  Change();
}

void TEdit::MoveCaret(size_t To, bool Extend) {
  caret_ = std::min(To, Text().size());
  if (!Extend) anchor_ = caret_;
  ScrollToCaret();
  Invalidate();
}

void TEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  const bool shift = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
  if (Shift.Contains(ssAlt)) return;
  const std::string& t = Text();
  const bool selection = SelFrom() != SelTo();
  switch (Key) {
    case VK_LEFT:
      if (!shift && selection && !ctrl)
        MoveCaret(SelFrom(), false);
      else
        MoveCaret(ctrl ? WordLeft(t, caret_) : PrevChar(t, caret_), shift);
      break;
    case VK_RIGHT:
      if (!shift && selection && !ctrl)
        MoveCaret(SelTo(), false);
      else
        MoveCaret(ctrl ? WordRight(t, caret_) : NextChar(t, caret_), shift);
      break;
    case VK_HOME:
      MoveCaret(0, shift);
      break;
    case VK_END:
      MoveCaret(t.size(), shift);
      break;
    case VK_BACK:
      if (!readOnly_ && !selection) anchor_ = ctrl ? WordLeft(t, caret_) : PrevChar(t, caret_);
      Replace("", true);
      break;
    case VK_DELETE:
      if (shift) {
        CutToClipboard();
      } else {
        if (!readOnly_ && !selection) anchor_ = ctrl ? WordRight(t, caret_) : NextChar(t, caret_);
        Replace("", true);
      }
      break;
    case VK_INSERT:
      if (ctrl)
        CopyToClipboard();
      else if (shift)
        PasteFromClipboard();
      else
        return;
      break;
    default:
      if (!ctrl || shift) return;
      switch (Key) {
        case 'A':
          SelectAll();
          break;
        case 'C':
          CopyToClipboard();
          break;
        case 'X':
          CutToClipboard();
          break;
        case 'V':
          PasteFromClipboard();
          break;
        case 'Z':
          Undo();
          break;
        default:
          return;
      }
  }
  Key = 0;
}

void TEdit::KeyPress(char& Key) {
  TStdControl::KeyPress(Key);
  const auto c = static_cast<unsigned char>(Key);
  // Control characters (Ctrl+letters, Backspace, Enter, Esc) are keys, handled above; a lone
  // byte above 0x7F is no whole character.
  if (c < 0x20 || c >= 0x7F) return;
  Replace(std::string(1, Key), true);
  Key = 0;
}

void TEdit::KeyPressW(char16_t& Key) {
  TStdControl::KeyPressW(Key);
  const char16_t k = Key;
  Key = 0;
  char32_t cp = k;
  if (k >= 0xD800 && k < 0xDC00) {
    highSurrogate_ = k;
    return;
  }
  if (k >= 0xDC00 && k < 0xE000) {
    if (highSurrogate_ == 0) return;  // half a character
    cp = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (k - 0xDC00);
  }
  highSurrogate_ = 0;
  if (cp < 0xA0) return;  // C1 controls
  std::string utf8;
  if (cp < 0x800) {
    utf8 += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (cp >> 18));
    utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  Replace(utf8, true);
}

size_t TEdit::PosAt(int32_t X) {
  const std::string& t = Text();
  PrepareCanvasFont();
  const int32_t target = X - kTextLeft + scroll_;
  std::vector<size_t> bounds{0};
  for (size_t p = 0; p < t.size();) bounds.push_back(p = NextChar(t, p));
  // Prefix widths grow with the prefix: search, rather than measure every one (long texts).
  auto width = [&](size_t i) { return Canvas()->TextWidth(t.substr(0, bounds[i])); };
  size_t lo = 0, hi = bounds.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (width(mid) <= target)
      lo = mid;
    else
      hi = mid - 1;
  }
  // Past the middle of the next character the caret goes after it.
  if (lo + 1 < bounds.size()) {
    const int32_t left = width(lo), right = width(lo + 1);
    if (target >= (left + right) / 2) ++lo;
  }
  return bounds[lo];
}

int32_t TEdit::XOf(size_t Pos) {
  PrepareCanvasFont();
  return kTextLeft - scroll_ + Canvas()->TextWidth(Text().substr(0, Pos));
}

void TEdit::ScrollToCaret() {
  PrepareCanvasFont();
  const int32_t cx = Canvas()->TextWidth(Text().substr(0, caret_));
  const int32_t room = std::max(ClientWidth() - 2 * kTextLeft, 1);
  if (cx - scroll_ < 0) scroll_ = cx;
  if (cx - scroll_ > room) scroll_ = cx - room;
  // No empty room after the end of a text that scrolled.
  const int32_t all = Canvas()->TextWidth(Text());
  if (all - scroll_ < room) scroll_ = std::max(all - room, 0);
  PlaceCaret();
}

void TEdit::PlaceCaret() {
  if (!HandleAllocated() || !Focused()) return;
  PrepareCanvasFont();
  const std::string& t = Text();
  const int32_t th = Canvas()->TextHeight(t.empty() ? std::string(" ") : t);
  const TKQCaretState& c = KQCaretState();
  if (c.Owner != Handle() || c.Height != th) CreateCaret(Handle(), KQDefaultCaretWidth(), th);
  SetCaretPos(XOf(caret_), std::max((ClientHeight() - th) / 2, 0));
}

void TEdit::DoExit() {
  if (HandleAllocated() && KQCaretState().Owner == Handle()) DestroyCaret();
  TStdControl::DoExit();
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  MoveCaret(PosAt(X), Shift.Contains(ssShift));
  selecting_ = true;
}

void TEdit::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (selecting_) MoveCaret(PosAt(X), true);
}

void TEdit::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft) selecting_ = false;
  TStdControl::MouseUp(Button, Shift, X, Y);
}

void TEdit::DoEnter() {
  TStdControl::DoEnter();
  // A press places the caret itself.
  if (autoSelect_ && GetKeyState(VK_LBUTTON) >= 0) SelectAll();
  PlaceCaret();
}

void TEdit::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.Brush()->Color = Color();
  c.FillRect(ClientRect());
  PrepareCanvasFont();
  const std::string& t = Text();
  const int32_t th = c.TextHeight(t.empty() ? std::string(" ") : t);
  const int32_t y = std::max((ClientHeight() - th) / 2, 0);
  if (!Enabled()) c.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
  c.TextOut(kTextLeft - scroll_, y, t);
  const bool focused = Focused();
  // The selection shows while the box has the focus.
  if (focused && SelFrom() != SelTo()) {
    const int32_t x1 = XOf(SelFrom()), x2 = XOf(SelTo());
    c.Brush()->Style = bsSolid;
    c.Brush()->Color = clHighlight;
    c.FillRect({x1, y, x2, y + th});
    c.Brush()->Style = bsClear;
    c.Font()->Color = clHighlightText;
    c.TextOut(x1, y, SelText());
  }
  if (focused) {
    PlaceCaret();
    const int32_t x = XOf(caret_);
    c.Pen()->Color = clWindowText;
    c.Pen()->Style = psSolid;
    c.Pen()->Width = 1;
    c.Pen()->Mode = pmCopy;
    c.MoveTo(x, y);
    c.LineTo(x, y + th);
  }
}
