/*
 * Implements a single-line edit box over UTF-8 text, with the selection held as two byte offsets,
 * anchor_ and caret_, while layouts count in UTF-16 units. Typing, pasting, deleting and input
 * method commits meet in Replace, which checks the limits, keeps one undo step and writes through
 * Store. Store drops the measurements that the change may touch; MeasureTo rebuilds them on demand
 * as pieces, so a long text is not laid out anew at each key. Caret, mouse and drawing code turn
 * offsets into pixels through these pieces, and PrepareCanvasFont must have run before anything is
 * measured.
 */
#include "platform/edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "base/text_encoding.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/raster.h"

namespace {

// Pixels between the client edge and the text; ScrollToCaret keeps the same margin free on the
// right.
constexpr int32_t kTextLeft = 2;
// The fewest characters of a piece of the text laid out alone (see TEdit::pieces_).
constexpr int kPieceChars = 32;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves at least one byte unless at the end, so loops built on it finish even on malformed text.
// For a two-byte character at 0 it returns 2.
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

// Counts code points, not clusters: a letter with a separate combining accent is two. From has to
// be the start of a character.
int CharCount(const std::string& s, size_t from, size_t to) {
  int n = 0;
  for (size_t p = from; p < to; p = NextChar(s, p)) ++n;
  return n;
}

// The reverse of CharCount from 0; a count past the end gives the text's size, and a negative one
// gives 0.
size_t ByteOf(const std::string& s, int chars) {
  size_t p = 0;
  for (int i = 0; i < chars && p < s.size(); ++i) p = NextChar(s, p);
  return p;
}

// Every byte of a non-ASCII character counts as part of a word, so accented and Cyrillic words
// stay whole, and so does non-ASCII punctuation. The cast matters: std::isalnum is undefined for
// negative values.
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

// Skips the rest of the word, then the gap after it: in "ab  cd" it goes from 0 to 4. WordLeft
// skips the gap first, going from 4 back to 0.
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

// UTF-16 units of the UTF-8 characters in [From, To): two for a character beyond the BMP.
int32_t Utf16Units(const std::string& s, size_t From, size_t To) {
  // A lead byte of 0xF0 or more opens a four-byte sequence, which UTF-16 writes as a surrogate
  // pair.
  int32_t n = 0;
  for (size_t p = From; p < To; p = NextChar(s, p))
    n += (static_cast<unsigned char>(s[p]) >= 0xF0) ? 2 : 1;
  return n;
}

// The byte Units UTF-16 units from byte Pos (negative: back), within the text and on a
// character.
size_t MoveUnits(const std::string& s, size_t Pos, int64_t Units) {
  // A count that ends inside a surrogate pair lands after the whole character either way. Going
  // back 1 over such a character leaves Units at 1, and the second loop then steps forward over it
  // again.
  while (Units < 0 && Pos > 0) {
    Pos = PrevChar(s, Pos);
    Units += (static_cast<unsigned char>(s[Pos]) >= 0xF0) ? 2 : 1;
  }
  while (Units > 0 && Pos < s.size()) {
    Units -= (static_cast<unsigned char>(s[Pos]) >= 0xF0) ? 2 : 1;
    Pos = NextChar(s, Pos);
  }
  return Pos;
}

// The characters of UTF-16 text that a user may type, as UTF-8 (no controls, no half pairs).
std::string Utf8Of(const char16_t* Text, size_t Length) {
  std::string out;
  // The loop has no step of its own: KQNextUTF16 moves i past what it read.
  for (size_t i = 0; i < Length;) {
    const char32_t cp = KQNextUTF16(Text, Length, i);
    if (KQIsSurrogate(cp)) continue;                                     // half a character
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) continue;  // controls
    KQAppendUTF8(out, cp);
  }
  return out;
}

// The code point at byte p.
char32_t CodePointAt(const std::string& s, size_t p) {
  const auto b = static_cast<unsigned char>(s[p]);
  // ASCII, or a stray continuation byte, which is passed on as its own value.
  if (b < 0xC0) return b;
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9: 0xC3
  // & 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9.
  char32_t cp = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
  for (size_t q = p + 1, next = NextChar(s, p); q < next; ++q)
    cp = (cp << 6) | (static_cast<unsigned char>(s[q]) & 0x3F);
  return cp;
}

std::u16string Utf16Of(const std::string& s) {
  std::u16string out;
  // Enough for any text, as no character takes more UTF-16 units than it has UTF-8 bytes.
  out.reserve(s.size());
  for (size_t p = 0; p < s.size();) {
    const size_t next = NextChar(s, p);
    KQAppendUTF16(out, CodePointAt(s, p));
    p = next;
  }
  return out;
}

// Letters that are strongly left-to-right and start a character cluster (Latin and Cyrillic;
// the others may start a piece's layout too late, never wrongly).
bool StrongLeftLetter(char32_t c) {
  // The gaps are deliberate limits of the ranges: 0xD7 and 0xF7 are the multiplication and
  // division signs, and 0x483 to 0x489 are combining marks, which belong to the letter before
  // them.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x400 && c <= 0x482) ||
         (c >= 0x48A && c <= 0x52F);
}

// Explicit embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) order what
// follows them up to their end, wherever that is: no piece may start after one.
bool HasDirectionControl(const std::string& s, size_t From) {
  for (size_t p = s.find('\xE2', From); p != std::string::npos && p + 2 < s.size();
       p = s.find('\xE2', p + 1)) {
    // These controls are encoded as E2 80 AA to E2 80 AE and E2 81 A6 to E2 81 A9, so looking for
    // E2 and checking two more bytes finds them without decoding the text.
    const auto b1 = static_cast<unsigned char>(s[p + 1]), b2 = static_cast<unsigned char>(s[p + 2]);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
      return true;
  }
  return false;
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
    case CM_IMECOMMIT: {
      // One change, however long the commit: what it replaces goes with the same step.
      const auto* c = reinterpret_cast<const TKQImeCommit*>(Message.LParam);
      // A read-only box takes nothing: its selection stays too.
      if (c == nullptr || readOnly_) return;
      if (c->ReplaceStart != 0 || c->ReplaceLength != 0) {
        const std::string& t = Text();
        // ReplaceStart counts UTF-16 units from the caret. The range becomes the selection, which
        // Replace then takes out: with the caret after "ab", start -2 and length 2 select "ab".
        anchor_ = MoveUnits(t, caret_, c->ReplaceStart);
        caret_ = MoveUnits(t, anchor_, std::max(c->ReplaceLength, 0));
      }
      Replace(Utf8Of(c->Text, c->Length), true);
      Message.Result = 1;
      return;
    }
    case CM_IMESURROUNDING: {
      auto* out = reinterpret_cast<TKQImeSurrounding*>(Message.LParam);
      if (out == nullptr) return;
      const std::string& t = Text();
      out->Text = Utf16Of(t);
      // Offsets go out in UTF-16 units, to match the converted text and not the stored bytes.
      out->Cursor = Utf16Units(t, 0, caret_);
      out->Anchor = Utf16Units(t, 0, anchor_);
      Message.Result = 1;
      return;
    }
    case CM_CTL3DCHANGED:
      TStdControl::Dispatch(Message);
      // The border style is chosen in CreateParams, so a change needs a new window.
      RecreateWnd();
      return;
    default:
      TStdControl::Dispatch(Message);
  }
}

// Swaps the text with the saved one and leaves canUndo_ set, so a second Undo brings the undone
// change back. The copy in before is needed because Store replaces what Text() returns.
void TEdit::Undo() {
  if (!canUndo_ || readOnly_) return;
  const std::string before = Text();
  const size_t caret = caret_;
  anchor_ = caret_ = std::min(undoCaret_, undoText_.size());
  Store(undoText_, 0);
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

// Text set by the program cannot be undone and puts caret and scroll back to the start. Setting an
// equal text still does that, but does not fire OnChange.
void TEdit::SetText(const std::string& Value) {
  canUndo_ = false;
  anchor_ = caret_ = 0;
  scroll_ = 0;
  if (Value == Text()) {
    Invalidate();
    return;
  }
  Store(Value, 0);
  Invalidate();
  Change();
}

// From is the first byte that may differ from the old text; pieces that end before it are kept.
// replacing_ tells TextChanged that the box itself makes the change, so it does not reset caret
// and undo. It is cleared on an exception too, or later changes from outside would be ignored.
void TEdit::Store(const std::string& Next, size_t From) {
  ForgetFrom(From);
  replacing_ = true;
  try {
    TWinControl::SetText(Next);
  } catch (...) {
    replacing_ = false;
    throw;
  }
  replacing_ = false;
}

void TEdit::TextChanged() {
  TStdControl::TextChanged();
  if (replacing_) return;
  // Set around SetText (as the base class's caption): nothing measured or undone holds.
  ForgetFrom(0);
  canUndo_ = false;
  anchor_ = caret_ = 0;
  scroll_ = 0;
  Invalidate();
  Change();
}

void TEdit::SetFont(const TFont& Value) {
  const TFont& f = Font();
  // Colour alone measures the same (the vector layer restyles its editor at every update).
  const bool same = f.Name == Value.Name && f.Size == Value.Size && f.Style == Value.Style &&
                    f.Charset == Value.Charset && f.Orientation == Value.Orientation &&
                    f.Quality == Value.Quality;
  // The comparison has to come first, as this call replaces the font it compares with.
  TStdControl::SetFont(Value);
  if (!same) ForgetFrom(0);
}

// Callers count in characters while the members are byte offsets, so each of these getters walks
// the text.
int TEdit::SelStart() const {
  return CharCount(Text(), 0, SelFrom());
}

int TEdit::SelLength() const {
  return CharCount(Text(), SelFrom(), SelTo());
}

int TEdit::CaretPos() const {
  return CharCount(Text(), 0, caret_);
}

// Collapses the selection, so set the start before the length: SetSelStart(2) then SetSelLength(3)
// selects characters 2 to 4, while the other order loses the length.
void TEdit::SetSelStart(int Value) {
  anchor_ = caret_ = ByteOf(Text(), std::max(Value, 0));
  ScrollToCaret();
  Invalidate();
}

void TEdit::SetSelLength(int Value) {
  const size_t from = SelFrom();
  anchor_ = from;
  caret_ = from;
  // Stops at the end of the text; a zero or negative length leaves an empty selection at its old
  // start.
  for (int i = 0; i < Value && caret_ < Text().size(); ++i) caret_ = NextChar(Text(), caret_);
  ScrollToCaret();
  Invalidate();
}

std::string TEdit::SelText() const {
  return Text().substr(SelFrom(), SelTo() - SelFrom());
}

// As a change by the program it works in a read-only box, ignores maxLength_ and discards the undo
// step.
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
  // With nothing selected the clipboard keeps what it holds.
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

// Puts Value in place of the selection, or inserts it at the caret when there is none; an empty
// Value deletes. User marks input that must respect readOnly_ and maxLength_ and can be undone.
void TEdit::Replace(const std::string& Value, bool User) {
  if (User && readOnly_) return;
  const std::string& t = Text();
  const size_t from = SelFrom(), to = SelTo();
  std::string insert = Value;
  if (User && maxLength_ > 0) {
    // Only what stays counts against the limit: with a maximum of 10, a full text and 3 characters
    // selected, kept is 7 and 3 may come in. If a program set a longer text, the difference is
    // negative and Truncate inserts nothing.
    const int kept = CharCount(t, 0, from) + CharCount(t, to, t.size());
    insert = Truncate(insert, maxLength_ - kept);
  }
  if (insert.empty() && from == to) return;
  const std::string next = t.substr(0, from) + insert + t.substr(to);
  const size_t oldCaret = caret_;
  anchor_ = caret_ = from + insert.size();
  // Replacing a selection by the same text only moves the caret: no undo step and no OnChange.
  if (next == t) {
    Invalidate();
    return;
  }
  // A change by the program invalidates the saved text, which would no longer lead back one step.
  canUndo_ = User;
  if (User) {
    // Saved before Store, after which t no longer stands for the old text.
    undoText_ = t;
    undoCaret_ = oldCaret;
  }
  const int32_t scrolled = scroll_;
  Store(next, from);
  // The pieces kept show as they did (each ends where the text may be cut, before the change):
  // only what lies right of them is painted again, unless the text scrolled.
  const double kept = pieces_.empty() ? 0 : pieces_.back().X + pieces_.back().Width;
  if (User) modified_ = true;
  ScrollToCaret();
  if (scroll_ == scrolled && HandleAllocated()) {
    PrepareCanvasFont();
    const TRect all = ClientRect();
    // The first pixel that may change, less one cell height for glyphs that reach left of their
    // origin. With scroll_ 50, kept 200 and a height of 16 it is 2 - 50 + 200 - 16 = 136.
    const double left = kTextLeft - scroll_ + kept - Canvas()->TextHeight(" ");
    InvalidateRect({static_cast<int32_t>(std::clamp<double>(std::floor(left), 0, all.Right)),
                    all.Top, all.Right, all.Bottom});
  } else {
    Invalidate();
  }
  Change();
}

// With Extend the anchor stays and the selection spans from it to the new caret; without, both
// meet and nothing is selected.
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
      // A plain arrow key with a selection only collapses it to the edge on that side.
      if (!shift && selection && !ctrl)
        MoveCaret(SelFrom(), false);
      else
        MoveCaret(ctrl ? WordLeft(t, caret_) : ClusterBefore(caret_), shift);
      break;
    case VK_RIGHT:
      if (!shift && selection && !ctrl)
        MoveCaret(SelTo(), false);
      else
        MoveCaret(ctrl ? WordRight(t, caret_) : ClusterAfter(caret_), shift);
      break;
    case VK_HOME:
      MoveCaret(0, shift);
      break;
    case VK_END:
      MoveCaret(t.size(), shift);
      break;
    case VK_BACK:
      // Without a selection the cluster or word before the caret is selected first, so one call to
      // Replace serves both cases. At the start of the text the range stays empty and Replace
      // returns. A read-only box skips this, or a selection would appear.
      if (!readOnly_ && !selection) anchor_ = ctrl ? WordLeft(t, caret_) : ClusterBefore(caret_);
      Replace("", true);
      break;
    case VK_DELETE:
      if (shift) {
        CutToClipboard();
      } else {
        if (!readOnly_ && !selection) anchor_ = ctrl ? WordRight(t, caret_) : ClusterAfter(caret_);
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
  // Zero marks the key as handled; the early returns above leave it for others.
  Key = 0;
}

void TEdit::KeyPress(char& Key) {
  TStdControl::KeyPress(Key);
  const auto c = static_cast<unsigned char>(Key);
  // Control characters (Ctrl+letters, Backspace, Enter, Esc) are keys, handled above; a lone
  // byte above 0x7F is no whole character.
  if (c < 0x20 || c >= 0x7F) return;
  // Only printable ASCII gets here; wider characters come through KeyPressW.
  Replace(std::string(1, Key), true);
  Key = 0;
}

void TEdit::KeyPressW(char16_t& Key) {
  TStdControl::KeyPressW(Key);
  const char16_t k = Key;
  Key = 0;
  char32_t cp = k;
  if (KQIsHighSurrogate(k)) {
    // The first half of a pair waits here for the next call, which brings the second. Any other
    // character in between discards it.
    highSurrogate_ = k;
    return;
  }
  if (KQIsLowSurrogate(k)) {
    if (highSurrogate_ == 0) return;  // half a character
    cp = KQCombineSurrogates(highSurrogate_, k);
  }
  highSurrogate_ = 0;
  // ASCII is dropped here as well, since KeyPress inserts it.
  if (cp < 0xA0) return;  // C1 controls
  std::string utf8;
  KQAppendUTF8(utf8, cp);
  Replace(utf8, true);
}

void TEdit::ForgetFrom(size_t Pos) {
  // A piece ending at Pos goes too: whether it may end there depends on what follows.
  while (!pieces_.empty() && pieces_.back().To >= Pos) pieces_.pop_back();
  // The cached layouts follow the same rule as the pieces: one that ends before Pos is still
  // right. With Pos 0 everything goes.
  for (Line& l : lines_)
    if (l.Layout && l.To >= Pos) l = Line{};
}

// Extends pieces_ until one reaches past Pos or no further cut is possible; what is left is the
// tail. A cut comes after a space that is at least the 32nd character of its piece and is followed
// by a strong left-to-right letter, so both sides lay out alone as they would together. With such
// spaces at characters 20 and 35, the first is passed over and the piece ends after the 35th.
void TEdit::MeasureTo(size_t Pos) {
  const std::string& t = Text();
  size_t from = pieces_.empty() ? 0 : pieces_.back().To;
  if (from > Pos || from >= t.size() || HasDirectionControl(t, from)) return;
  double x = pieces_.empty() ? 0 : pieces_.back().X + pieces_.back().Width;
  int n = 0;
  for (size_t p = from; p < t.size();) {
    const size_t next = NextChar(t, p);
    ++n;
    if (n >= kPieceChars && t[p] == ' ' && next < t.size() &&
        StrongLeftLetter(CodePointAt(t, next))) {
      const double w = LineOf(from, next).Width();
      pieces_.push_back(Piece{from, next, x, w});
      x += w;
      from = next;
      n = 0;
      if (from > Pos) return;
    }
    p = next;
  }
}

// The text after the last piece, or all of it when there are none. It is empty only for an empty
// text, because a cut needs a character after it.
TEdit::Span TEdit::Tail() const {
  if (pieces_.empty()) return Span{0, Text().size(), 0};
  const Piece& p = pieces_.back();
  return Span{p.To, Text().size(), p.X + p.Width};
}

TEdit::Span TEdit::SpanAt(size_t Pos) {
  MeasureTo(Pos);
  if (pieces_.empty() || Pos >= pieces_.back().To) return Tail();
  // An offset on a boundary belongs to the piece that starts there: with pieces 0 to 35 and 35 to
  // 70, offset 35 gives the second.
  const auto p = std::upper_bound(pieces_.begin(), pieces_.end(), Pos,
                                  [](size_t v, const Piece& q) { return v < q.To; });
  return Span{p->From, p->To, p->X};
}

// Keeps the two layouts used last, the latest in front. On a miss the swap has moved the newer one
// back, so the older is overwritten. The result refers into lines_: use it before asking for other
// spans.
const TTextLine& TEdit::LineOf(size_t From, size_t To) {
  if (lines_[0].Layout && lines_[0].From == From && lines_[0].To == To) return *lines_[0].Layout;
  std::swap(lines_[0], lines_[1]);
  if (!(lines_[0].Layout && lines_[0].From == From && lines_[0].To == To)) {
    lines_[0].Layout = Canvas()->LayOutLine(Utf16Of(Text().substr(From, To - From)));
    lines_[0].From = From;
    lines_[0].To = To;
  }
  return *lines_[0].Layout;
}

size_t TEdit::ClusterBefore(size_t Pos) {
  const std::string& t = Text();
  Pos = std::min(Pos, t.size());
  if (Pos == 0) return 0;
  PrepareCanvasFont();
  // The span holding the character before Pos.
  const Span s = SpanAt(PrevChar(t, Pos));
  // The layout counts units from the start of its span, so offsets are converted relative to
  // s.From both ways. Taking the smaller of this and PrevChar makes sure the caret moves by at
  // least one character.
  const int32_t u = LineOf(s.From, s.To).PreviousCursor(Utf16Units(t, s.From, Pos));
  return std::min(MoveUnits(t, s.From, u), PrevChar(t, Pos));
}

size_t TEdit::ClusterAfter(size_t Pos) {
  const std::string& t = Text();
  if (Pos >= t.size()) return t.size();
  PrepareCanvasFont();
  // On a boundary this is the piece that starts at Pos, which holds the character to step over.
  const Span s = SpanAt(Pos);
  const int32_t u = LineOf(s.From, s.To).NextCursor(Utf16Units(t, s.From, Pos));
  return std::max(MoveUnits(t, s.From, u), NextChar(t, Pos));
}

size_t TEdit::PosAt(int32_t X) {
  const std::string& t = Text();
  PrepareCanvasFont();
  // From client pixels to the text's own x: with scroll_ 30, X 50 becomes 50 - 2 + 30 = 78.
  const double target = static_cast<double>(X) - kTextLeft + scroll_;
  MeasureTo(t.size());
  // The pieces follow each other from left to right, whatever runs they hold.
  const auto p = std::upper_bound(pieces_.begin(), pieces_.end(), target,
                                  [](double v, const Piece& q) { return v < q.X + q.Width; });
  const Span s = p != pieces_.end() ? Span{p->From, p->To, p->X} : Tail();
  // An empty text has nothing to lay out.
  if (s.From == s.To) return s.From;
  return MoveUnits(t, s.From, LineOf(s.From, s.To).CursorAt(target - s.X));
}

int32_t TEdit::XOf(size_t Pos) {
  PrepareCanvasFont();
  return XIn(Pos);
}

// The client x of a byte offset, for callers that have prepared the font. Widths add up as doubles
// and are rounded once at the end, so rounding errors do not grow with the number of pieces.
int32_t TEdit::XIn(size_t Pos) {
  const std::string& t = Text();
  Pos = std::min(Pos, t.size());
  const Span s = SpanAt(Pos);
  double x = s.X;
  if (s.From < s.To) x += LineOf(s.From, s.To).CursorX(Utf16Units(t, s.From, Pos));
  return kTextLeft - scroll_ + static_cast<int32_t>(std::lround(x));
}

// The width of the whole text, whatever the scroll position.
int32_t TEdit::TextWidth() {
  PrepareCanvasFont();
  MeasureTo(Text().size());
  const Span s = Tail();
  const double w = s.X + (s.From < s.To ? LineOf(s.From, s.To).Width() : 0);
  return static_cast<int32_t>(std::lround(w));
}

void TEdit::DrawVisible(int32_t Y, bool Selection) {
  const std::string& t = Text();
  if (t.empty()) return;
  TCanvas& c = *Canvas();
  MeasureTo(t.size());
  // What the clip shows, in the text's own x, with a cell's height of room for glyphs that
  // reach beyond their advance.
  const TRect clip = c.ClipRect();
  const double room = c.TextHeight(" ");
  const double left = static_cast<double>(clip.Left) - kTextLeft + scroll_ - room;
  const double right = static_cast<double>(clip.Right) - kTextLeft + scroll_ + room;
  const Span tail = Tail();
  // first is the leftmost piece that reaches past left, last the first one that starts at or after
  // right. With pieces 200 wide, left 250 and right 450, the second and third are drawn.
  const auto first = std::upper_bound(pieces_.begin(), pieces_.end(), left,
                                      [](double v, const Piece& q) { return v < q.X + q.Width; });
  const auto last = std::lower_bound(pieces_.begin(), pieces_.end(), right,
                                     [](const Piece& q, double v) { return q.X < v; });
  Span s = first != pieces_.end() ? Span{first->From, first->To, first->X} : tail;
  if (s.X >= right) return;
  // The visible spans as one line: they meet where the text may be cut.
  s.To = last != pieces_.end() ? last->From : tail.To;
  if (s.To <= s.From) s.To = first != pieces_.end() ? first->To : tail.To;
  if (s.From >= s.To) return;
  int32_t selFrom = 0, selTo = 0;
  if (Selection) {
    // Cuts the selection to the drawn span; one wholly outside it becomes empty.
    const size_t a = std::clamp(SelFrom(), s.From, s.To), b = std::clamp(SelTo(), s.From, s.To);
    selFrom = Utf16Units(t, s.From, a);
    selTo = selFrom + Utf16Units(t, a, b);
  }
  c.DrawLine(LineOf(s.From, s.To), kTextLeft - scroll_ + s.X, Y, selFrom, selTo);
}

// Scrolls just far enough to show the caret: with room 117 and the caret at 300, scroll_ goes from
// 0 to 183. If the text then shrinks to 250, only 67 pixels would be filled, so scroll_ falls to
// 133.
void TEdit::ScrollToCaret() {
  const int32_t cx = XOf(caret_) + scroll_ - kTextLeft;
  const int32_t room = std::max(ClientWidth() - 2 * kTextLeft, 1);
  if (cx - scroll_ < 0) scroll_ = cx;
  if (cx - scroll_ > room) scroll_ = cx - room;
  // No empty room after the end of a text that scrolled.
  const int32_t all = TextWidth();
  if (all - scroll_ < room) scroll_ = std::max(all - room, 0);
  PlaceCaret();
}

void TEdit::PlaceCaret() {
  if (!HandleAllocated() || !Focused()) return;
  PrepareCanvasFont();
  // The cell's height is the font's, whatever the text.
  const int32_t th = Canvas()->TextHeight(" ");
  const TKQCaretState& c = KQCaretState();
  // Created anew only when another window owns the caret or the font's height changed; otherwise
  // it is just moved.
  if (c.Owner != Handle() || c.Height != th) CreateCaret(Handle(), KQDefaultCaretWidth(), th);
  SetCaretPos(XOf(caret_), std::max((ClientHeight() - th) / 2, 0));
}

void TEdit::DoExit() {
  // Another control may own the caret by now, and that one must stay.
  if (HandleAllocated() && KQCaretState().Owner == Handle()) DestroyCaret();
  TStdControl::DoExit();
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  MoveCaret(PosAt(X), Shift.Contains(ssShift));
  // Until the left button is released, each mouse move extends the selection from the anchor set
  // here.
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
  // GetKeyState is negative while the button is down, so entering by a click does not select
  // everything.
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
  const int32_t th = c.TextHeight(" ");
  // The same formula as in PlaceCaret, so that text and caret line up.
  const int32_t y = std::max((ClientHeight() - th) / 2, 0);
  if (!Enabled()) c.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
  const bool focused = Focused();
  // The selection shows while the box has the focus.
  DrawVisible(y, focused && SelFrom() != SelTo());
  if (focused) {
    PlaceCaret();
    const int32_t x = XOf(caret_);
    // The caret is also drawn as part of the picture, one pixel wide and as high as the font's
    // cell.
    c.Pen()->Color = clWindowText;
    c.Pen()->Style = psSolid;
    c.Pen()->Width = 1;
    c.Pen()->Mode = pmCopy;
    c.MoveTo(x, y);
    c.LineTo(x, y + th);
  }
}
