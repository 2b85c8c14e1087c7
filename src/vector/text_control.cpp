/*
 * Edits text in which each character refers to a shared, counted format record, and serves its
 * keys, mouse, input method and clipboard. Text, references, size caches and positions run in
 * parallel by index, and FitArrays brings them to the text's length before edits and hit tests.
 * Typing, pasting and format commands go through AddChar, DeleteChar and SetCharFormat, guided by
 * the caret fInsertPos and the selection from fSelStart up to fSelStop. Changes reset cached
 * positions and invalidate the window, and line moves stand still until positions are filled
 * again. A small edit class at the end also claims Tab and the navigation keys.
 */
#include "vector/text_control.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/palette_dialogs.h"
#include "core/settings.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/system.h"

namespace {

constexpr char16_t kLF = 10;
constexpr char16_t kCR = 13;

// Packs key and modifiers into one number, so KeyDown can test a table entry with a single
// comparison. The modifiers must match exactly: an entry for Ctrl+B does not fire on Ctrl+Shift+B.
TShortCut ShortCutOf(uint16_t Key, TShiftState Shift) {
  TShortCut s = Key;
  if (Shift.Contains(ssShift)) s |= scShift;
  if (Shift.Contains(ssCtrl)) s |= scCtrl;
  if (Shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

// Reverses ShortCutOf. The low 12 bits are the key and the flags above them the modifiers: Ctrl+C
// is 0x43 with scCtrl set, and masking with 0x0FFF gives back 0x43.
void KeyOfShortCut(TShortCut s, uint16_t& Key, TShiftState& Shift) {
  Key = s & 0x0FFF;
  Shift = {};
  if (s & scShift) Shift.Include(ssShift);
  if (s & scCtrl) Shift.Include(ssCtrl);
  if (s & scAlt) Shift.Include(ssAlt);
}

// Reads the modifiers from the keyboard state, because the special key message is used here only
// for its key code. GetKeyState returns a negative value while a key is held down.
TShiftState ShiftNow() {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

// Tab and the navigation keys (page up and down, end, home, arrows) stay with the editors.
bool TakesSpecialKey(TMessage& Message) {
  const auto key = static_cast<uint16_t>(Message.WParam);
  if (key != VK_TAB && (key < VK_PRIOR || key > VK_DOWN)) return false;
  // A nonzero result claims the key for the control, so it is not used for moving between
  // controls.
  Message.Result = 1;
  return true;
}

}  // namespace

TKQTextControl::TKQTextControl(TComponent* AOwner) : TCustomControl(AOwner) {
  TControlStyle style = ControlStyle();
  style.Include(csOpaque);
  SetControlStyle(style);
  fBackbuf.SetPixelFormat(pf24bit);
  if (AOwner != nullptr) SetCursor(crIBeam);
}

TKQTextControl::~TKQTextControl() {
  // The system caret is shared between windows, so it is destroyed only while this window owns it.
  // HandleAllocated comes first because asking for Handle could create a window during
  // destruction.
  if (HandleAllocated() && KQCaretState().Owner == Handle()) DestroyCaret();
}

void TKQTextControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Without these class styles a resize does not repaint the whole window by itself;
  // ClientSizeChanged asks for that through Update. The base call must come first, as it fills in
  // Params.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

// ---------------------------------------------------------------- formats

TKQCharInfo TKQTextControl::DefaultCharInfo() const {
  TKQCharInfo f;
  KQSetCharInfoName(f, fDefaultFont.Name);
  f.height = fDefaultFont.Height();
  f.style = KQFontStylesByte(fDefaultFont.Style);
  f.color = fDefaultFont.Color;
  f.brushColor = fDefaultFontBrush.Color;
  f.brushStyle = static_cast<uint8_t>(fDefaultFontBrush.Style);
  f.align = static_cast<uint8_t>(fDefaultAlign);
  // New default records get the same normalization that Init applies to the existing ones.
  KQNormalizeCharInfo(f);
  return f;
}

// Brings the control to a consistent state around whatever fText, fCharInfo and fCharRef hold: no
// selection, caret at the start, counts retaken and nothing laid out. The sizes start at 0 and the
// positions at -1.
void TKQTextControl::Init() {
  fSelStart = fSelStop = 0;
  fInsertPos = 0;
  const size_t n = fText.size();
  for (TKQCharInfo& r : fCharInfo) KQNormalizeCharInfo(r);
  // The counts follow the references, whatever the records said.
  FitArrays(true);
  fcache_h.assign(n, 0);
  fcache_w.assign(n, 0);
  fcache_InternalLeading.assign(n, 0);
  fcache_Descent.assign(n, 0);
  // Positions have one entry more than the text, for the caret place after the last character.
  fposxarray.assign(n + 1, -1);
  fposyarray.assign(n + 1, -1);
  fInsertingCharInfo = DefaultCharInfo();
  Invalidate();
}

// Points character i at a record equal to Format, adding one if none matches. Records are shared,
// so callers copy a record, change the copy and pass it here; changing it in place would restyle
// every character that refers to it. The index i must lie within fCharRef.
void TKQTextControl::SetCharFormat(int32_t i, const TKQCharInfo& Format) {
  const TKQCharInfo f = Format;  // Format may live in the list, which may grow
  size_t idx = 0;
  while (idx < fCharInfo.size() && !KQSameCharFormat(fCharInfo[idx], f)) ++idx;
  if (idx == fCharInfo.size()) {
    fCharInfo.push_back(f);
    // The copy may carry the count of the record it was taken from, so the new record starts at 0.
    fCharInfo.back().refcount = 0;
  }
  const int32_t old = fCharRef[i];
  fCharRef[i] = static_cast<int32_t>(idx);
  ++fCharInfo[idx].refcount;
  // The old record is released after the new one is counted, so setting the same format again
  // leaves its count as it was. AddChar passes a reference of -1, which has nothing to release.
  if (old >= 0 && static_cast<size_t>(old) < fCharInfo.size() && fCharInfo[old].refcount > 0)
    --fCharInfo[old].refcount;
}

// Clamps i, so callers can pass fInsertPos - 1 even with the caret at 0 and get the first
// character's format. With empty text, Format keeps its value.
void TKQTextControl::CopyFormatOf(int32_t i, TKQCharInfo& Format) const {
  if (fText.empty()) return;
  i = std::clamp(i, 0, TextLength() - 1);
  Format = fCharInfo[fCharRef[i]];
}

void TKQTextControl::RemoveUnreferenced() {
  FitArrays();
  // A record still in use stays, whatever its count says.
  std::vector<bool> used(fCharInfo.size(), false);
  for (int32_t ref : fCharRef) used[ref] = true;
  // Going from the last record down keeps the indices still to be visited, and their entries in
  // used, valid after an erase.
  for (size_t idx = fCharInfo.size(); idx-- > 0;) {
    if (fCharInfo[idx].refcount != 0 || used[idx]) continue;
    fCharInfo.erase(fCharInfo.begin() + static_cast<ptrdiff_t>(idx));
    // References above the erased record move down with it: after record 2 goes, a reference to 3
    // becomes 2.
    for (int32_t& ref : fCharRef)
      if (ref > static_cast<int32_t>(idx)) --ref;
  }
}

// ---------------------------------------------------------------- editing

int32_t TKQTextControl::PosX(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < fposxarray.size() ? fposxarray[i] : -1;
}

int32_t TKQTextControl::PosY(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < fposyarray.size() ? fposyarray[i] : -1;
}

// Forgets sizes and positions from i to the end, since a change at i can move everything after it.
// A negative i resets everything.
void TKQTextControl::ResetFrom(int32_t i) {
  const size_t from = static_cast<size_t>(std::max(i, 0));
  for (size_t j = from; j < fcache_h.size(); ++j) {
    fcache_h[j] = fcache_w[j] = 0;
    fcache_InternalLeading[j] = fcache_Descent[j] = 0;
  }
  for (size_t j = from; j < fposxarray.size(); ++j) fposxarray[j] = fposyarray[j] = -1;
}

void TKQTextControl::Update() {
  ResetFrom(0);
  Invalidate();
}

// Makes every parallel array match the text and pulls caret and selection into range. Code that
// indexes fCharInfo through fCharRef relies on this having run. With 5 characters and 3
// references, two references to record 0 are added and all counts retaken.
void TKQTextControl::FitArrays(bool Recount) {
  const size_t n = fText.size();
  // Record 0 must exist before the loop below sends broken references to it.
  if (fCharInfo.empty() && n > 0) fCharInfo.push_back(DefaultCharInfo());
  // A missing or dangling reference takes record 0; the counts are then taken afresh.
  bool repaired = Recount || fCharRef.size() != n;
  fCharRef.resize(n, 0);
  for (int32_t& ref : fCharRef) {
    if (ref >= 0 && static_cast<size_t>(ref) < fCharInfo.size()) continue;
    ref = 0;
    repaired = true;
  }
  if (repaired) {
    for (TKQCharInfo& r : fCharInfo) r.refcount = 0;
    for (int32_t ref : fCharRef) ++fCharInfo[ref].refcount;
  }
  fcache_h.resize(n, 0);
  fcache_w.resize(n, 0);
  fcache_InternalLeading.resize(n, 0);
  fcache_Descent.resize(n, 0);
  fposxarray.resize(n + 1, -1);
  fposyarray.resize(n + 1, -1);
  const int32_t len = TextLength();
  fInsertPos = std::clamp(fInsertPos, 0, len);
  fSelStart = std::clamp(fSelStart, 0, len);
  fSelStop = std::clamp(fSelStop, 0, len);
}

// Inserts one character at the caret in the format fInsertingCharInfo and moves the caret past it.
// A fMaxLength of 0 or less means no limit; at the limit the character is dropped with a beep.
void TKQTextControl::AddChar(char16_t Key) {
  if (fMaxLength > 0 && TextLength() >= fMaxLength) {
    MessageBeep(MB_ICONASTERISK);
    return;
  }
  FitArrays();
  const int32_t p = std::clamp(fInsertPos, 0, TextLength());
  fText.insert(fText.begin() + p, Key);
  // The reference of -1 marks the character as having no format yet, so SetCharFormat does not
  // lower the count of a record it never used.
  fCharRef.insert(fCharRef.begin() + p, -1);
  fcache_h.insert(fcache_h.begin() + p, 0);
  fcache_w.insert(fcache_w.begin() + p, 0);
  fcache_InternalLeading.insert(fcache_InternalLeading.begin() + p, 0);
  fcache_Descent.insert(fcache_Descent.begin() + p, 0);
  fposxarray.insert(fposxarray.begin() + p, -1);
  fposyarray.insert(fposyarray.begin() + p, -1);
  SetCharFormat(p, fInsertingCharInfo);
  ResetFrom(p);
  fInsertPos = p + 1;
}

// Removes one character from all parallel arrays; an index outside the text does nothing, which
// lets Delete at the end of the text call it freely. A record whose count falls to 0 stays in the
// list until RemoveUnreferenced. Caret and selection are left to the caller.
void TKQTextControl::DeleteChar(int32_t i) {
  if (i < 0 || i >= TextLength()) return;
  TKQCharInfo& r = fCharInfo[fCharRef[i]];
  if (r.refcount > 0) --r.refcount;
  fText.erase(fText.begin() + i);
  fCharRef.erase(fCharRef.begin() + i);
  fcache_h.erase(fcache_h.begin() + i);
  fcache_w.erase(fcache_w.begin() + i);
  fcache_InternalLeading.erase(fcache_InternalLeading.begin() + i);
  fcache_Descent.erase(fcache_Descent.begin() + i);
  fposxarray.erase(fposxarray.begin() + i);
  fposyarray.erase(fposyarray.begin() + i);
  ResetFrom(i);
}

void TKQTextControl::DeleteSelection() {
  if (fSelStart >= fSelStop) return;
  // Deleting from the back keeps the indices of the characters still to go unchanged.
  for (int32_t i = fSelStop - 1; i >= fSelStart; --i) DeleteChar(i);
  fInsertPos = std::min(fSelStart, TextLength());
  fSelStart = fSelStop = 0;
}

// Gives the half-open range of the caret's paragraph. In "ab", line feed, "cd", a caret at 1 gives
// 0 to 3 with the line feed included, and a caret at 4 gives 3 to 5.
void TKQTextControl::ParagraphOfCaret(int32_t& From, int32_t& To) const {
  From = std::min(fInsertPos, TextLength());
  while (From > 0 && fText[From - 1] != kLF) --From;
  To = std::min(fInsertPos, TextLength());
  while (To < TextLength() && fText[To] != kLF) ++To;
  // The line feed ends its paragraph and carries its alignment.
  if (To < TextLength()) ++To;
}

// Aligns the paragraph of the caret, whatever is selected. In an empty last paragraph the loop has
// nothing to do, and the alignment is kept in fInsertingCharInfo for the next character typed.
void TKQTextControl::InsertAlign(TKQAlignment Align) {
  FitArrays();
  int32_t from, to;
  ParagraphOfCaret(from, to);
  for (int32_t i = from; i < to; ++i) {
    TKQCharInfo f = fCharInfo[fCharRef[i]];
    f.align = static_cast<uint8_t>(Align);
    SetCharFormat(i, f);
  }
  fInsertingCharInfo.align = static_cast<uint8_t>(Align);
  ResetFrom(from);
}

// Gives the selection the font's name, height, style and color, while each character keeps its own
// background and alignment. The typing format changes too, so without a selection only later input
// is affected.
void TKQTextControl::SetXFont(const TFont& Font) {
  FitArrays();
  auto apply = [&](TKQCharInfo& f) {
    KQSetCharInfoName(f, Font.Name);
    f.height = Font.Height();
    f.style = KQFontStylesByte(Font.Style);
    f.color = Font.Color;
  };
  for (int32_t i = fSelStart; i < fSelStop && i < TextLength(); ++i) {
    TKQCharInfo f = fCharInfo[fCharRef[i]];
    apply(f);
    SetCharFormat(i, f);
  }
  apply(fInsertingCharInfo);
  if (fSelStart < fSelStop) ResetFrom(fSelStart);
}

void TKQTextControl::SetXBackColor(TColor Color) {
  FitArrays();
  for (int32_t i = fSelStart; i < fSelStop && i < TextLength(); ++i) {
    TKQCharInfo f = fCharInfo[fCharRef[i]];
    f.brushColor = Color;
    SetCharFormat(i, f);
  }
  fInsertingCharInfo.brushColor = Color;
  if (fSelStart < fSelStop) ResetFrom(fSelStart);
}

// With a selection, its first character decides the direction: if it has the style, the style is
// switched off, otherwise on. Without one, only the typing format is toggled.
void TKQTextControl::ToggleStyle(TFontStyle Style) {
  const auto bit = static_cast<uint8_t>(1u << static_cast<int>(Style));
  if (fSelStart < fSelStop && fSelStart < TextLength()) {
    const uint8_t first = fCharInfo[fCharRef[fSelStart]].style;
    const uint8_t next = (first & bit) ? (first & ~bit) : (first | bit);
    for (int32_t i = fSelStart; i < fSelStop && i < TextLength(); ++i) {
      TKQCharInfo f = fCharInfo[fCharRef[i]];
      f.style = next;
      SetCharFormat(i, f);
    }
    ResetFrom(fSelStart);
  } else {
    fInsertingCharInfo.style ^= bit;
  }
}

// Steps heights by one away from or toward zero, keeping the sign: -12 grows to -13 and shrinks to
// -11. Windows reads a height of 0 as a default size, so a step that lands on 0 gives 1 instead.
void TKQTextControl::StepHeights(bool Larger) {
  auto step = [Larger](int32_t h) {
    if (Larger) return h < 0 ? h - 1 : h + 1;
    const int32_t r = h < 0 ? h + 1 : h - 1;
    return r == 0 ? 1 : r;
  };
  if (fSelStart < fSelStop) {
    for (int32_t i = fSelStart; i < fSelStop && i < TextLength(); ++i) {
      TKQCharInfo f = fCharInfo[fCharRef[i]];
      f.height = step(f.height);
      SetCharFormat(i, f);
    }
    ResetFrom(fSelStart);
  } else {
    fInsertingCharInfo.height = step(fInsertingCharInfo.height);
  }
}

void TKQTextControl::SetIsFontLocked(bool Value) {
  fFontLocked = Value;
  Update();
}

// ---------------------------------------------------------------- caret moves

int32_t TKQTextControl::WordLeft(int32_t p) const {
  const int32_t len = TextLength();
  if (len == 0) return 0;
  p = std::min(p, len) - 1;
  while (p > 0 && fText[p] <= 32) --p;
  while (p > 0 && fText[p] > 32) --p;
  if (p >= 0 && fText[p] <= 32) ++p;
  return std::clamp(p, 0, len - 1);
}

// Finds the end of the next word, skipping blanks first. In "one two", 0 gives 3. The result is at
// most the index of the last character.
int32_t TKQTextControl::WordRight(int32_t p) const {
  const int32_t len = TextLength();
  if (len == 0) return 0;
  ++p;
  while (p < len && fText[p] <= 32) ++p;
  while (p < len && fText[p] > 32) ++p;
  return std::clamp(p, 0, len - 1);
}

// False after a reset until positions are filled again. The line moves then return fInsertPos,
// which MovedTo treats as no move.
bool TKQTextControl::LaidOut() const {
  return PosY(fInsertPos) >= 0;
}

int32_t TKQTextControl::LineStart() const {
  if (!LaidOut()) return fInsertPos;
  int32_t p = fInsertPos;
  while (p >= 0 && PosY(p) >= fCaretY) --p;
  return std::max(p + 1, 0);
}

// Returns the last index on the caret's line, which is its line feed if it ends in one, so typing
// there stays on that line. On the last line it returns the end of the text.
int32_t TKQTextControl::LineEnd() const {
  if (!LaidOut()) return fInsertPos;
  const int32_t len = TextLength();
  int32_t p = fInsertPos;
  while (p < len && PosY(p) == fCaretY) ++p;
  if (p < len) --p;
  return std::max(p, fInsertPos);
}

// Finds the character on the line above whose x is nearest the caret's, or stays put on the first
// line. With the caret at x 50 and characters at 40 and 52, the walk stops at 40, and its right
// neighbour wins with a distance of 2 against 10.
int32_t TKQTextControl::LineUp() const {
  if (!LaidOut()) return fInsertPos;
  int32_t f = std::min(fInsertPos, TextLength()) - 1;
  while (f >= 0 && PosY(f) >= fCaretY) --f;
  if (f < 0) return fInsertPos;
  const int32_t ly = PosY(f);
  int32_t p = f;
  while (p >= 0 && PosY(p) == ly && PosX(p) > fCaretX) --p;
  const int32_t right = p + 1;
  if (p < 0 || (PosY(right) == ly && std::abs(PosX(right) - fCaretX) < std::abs(PosX(p) - fCaretX)))
    p = right;
  return PosY(p) == ly ? p : f;
}

int32_t TKQTextControl::LineDown() const {
  if (!LaidOut()) return fInsertPos;
  const int32_t len = TextLength();
  int32_t f = fInsertPos;
  while (f < len && PosY(f) == fCaretY) ++f;
  if (f >= len) return fInsertPos;
  const int32_t ly = PosY(f);
  int32_t p = f;
  while (p < len && PosY(p) == ly && PosX(p) < fCaretX) ++p;
  const int32_t left = p - 1;
  // Past every character of the last line: the end of the text, or its last character when
  // that is nearer.
  if (p >= len) {
    // The end of the text lies at the right edge of the last character. If that starts at 30 and
    // is 10 wide, a caret x of 34 picks the character and 36 picks the end.
    const int32_t endX = PosX(len - 1) + fcache_w[len - 1];
    return std::abs(PosX(left) - fCaretX) < std::abs(endX - fCaretX) ? left : len;
  }
  if (PosY(left) == ly && std::abs(PosX(left) - fCaretX) < std::abs(PosX(p) - fCaretX)) p = left;
  return PosY(p) == ly ? p : f;
}

// Finds the first character placed at or below Y, steps back to the end of the line before it,
// then goes left until X is reached, with one pixel of tolerance. It reads the stored positions,
// so callers must use it before Update clears them.
int32_t TKQTextControl::PosFromPoint(int32_t X, int32_t Y) const {
  const int32_t len = TextLength();
  int32_t p = 0;
  while (p < len && !(PosY(p) >= 0 && PosY(p) >= Y)) ++p;
  // Below every line: after the text, which ends where its last character does.
  if (p < len) --p;
  auto left = [&](int32_t i) {
    return i == len && PosX(i) < 0 && len > 0 ? PosX(len - 1) + fcache_w[len - 1] : PosX(i);
  };
  while (p > 0 && X < left(p) - 1) --p;
  return std::max(p, 0);
}

// Grows or shrinks the selection after the caret moved from a to fInsertPos, which must already be
// set. With 3 to 7 selected, moving from 7 to 9 gives 3 to 9, and moving from 3 to 5 gives 5 to 7.
void TKQTextControl::ExtendSelection(int32_t a) {
  const int32_t c = fInsertPos;
  if (fSelStart == fSelStop) {
    fSelStart = a;
    fSelStop = c;
  } else if (a < c) {
    if (fSelStop < c)
      fSelStop = c;
    else
      fSelStart = c;
  } else {
    if (c < fSelStart)
      fSelStart = c;
    else
      fSelStop = c;
  }
  if (fSelStart > fSelStop) std::swap(fSelStart, fSelStop);
}

// Common end of all caret keys. A move that goes nowhere returns early and keeps the selection,
// even without Shift.
void TKQTextControl::MovedTo(int32_t NewPos, bool Shift) {
  const int32_t old = fInsertPos;
  if (NewPos == old) return;
  fInsertPos = NewPos;
  // Typing continues in the format of the character before the caret.
  CopyFormatOf(fInsertPos - 1, fInsertingCharInfo);
  if (Shift)
    ExtendSelection(old);
  else
    fSelStart = fSelStop = 0;
  Update();
}

// ---------------------------------------------------------------- keys

void TKQTextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  FitArrays();
  const bool ctrl = Shift.Contains(ssCtrl), shift = Shift.Contains(ssShift);
  const int32_t len = TextLength();
  switch (Key) {
    case VK_BACK:
      if (fSelStart < fSelStop) {
        DeleteSelection();
      } else if (fInsertPos > 0) {
        --fInsertPos;
        DeleteChar(fInsertPos);
      }
      Update();
      break;
    case VK_RETURN:
      AddChar(kLF);
      Update();
      break;
    case VK_END:
      MovedTo(ctrl ? len : LineEnd(), shift);
      break;
    case VK_HOME:
      MovedTo(ctrl ? 0 : LineStart(), shift);
      break;
    case VK_LEFT:
      MovedTo(ctrl ? WordLeft(fInsertPos) : std::max(fInsertPos - 1, 0), shift);
      break;
    case VK_RIGHT:
      MovedTo(ctrl ? WordRight(fInsertPos) : std::min(fInsertPos + 1, len), shift);
      break;
    case VK_UP:
      MovedTo(LineUp(), shift);
      break;
    case VK_DOWN:
      MovedTo(LineDown(), shift);
      break;
    case VK_INSERT:
      fInsMode = !fInsMode;
      break;
    case VK_DELETE:
      if (fSelStart < fSelStop)
        DeleteSelection();
      else
        DeleteChar(fInsertPos);
      Update();
      break;
    case VK_F1:
    case VK_F2:
      if (shift) {
        StepHeights(Key == VK_F2);
        Update();
      }
      break;
    default:
      break;
  }

  // The first entry of the table that matches runs.
  const TKQMemoShortCuts& keys = GlobalSettings().MemoShortCuts;
  const TShortCut pressed = ShortCutOf(Key, Shift);
  for (int e = 0; e < kKQMemoShortCutCount; ++e) {
    // An entry of 0 is an unassigned command and must not match.
    if (keys[e] == 0 || keys[e] != pressed) continue;
    RunShortCut(static_cast<TKQMemoShortCut>(e));
    break;
  }
  TCustomControl::KeyDown(Key, Shift);
}

void TKQTextControl::RunShortCut(TKQMemoShortCut Entry) {
  switch (Entry) {
    case kqsLEFTALIGN:
      InsertAlign(kqjLeft);
      break;
    case kqsCENTERALIGN:
      InsertAlign(kqjCenter);
      break;
    case kqsRIGHTALIGN:
      InsertAlign(kqjRight);
      break;
    case kqsJUSTIFIED:
      InsertAlign(kqjJustify);
      break;
    case kqsCOPY:
      CopyToClipboard();
      return;  // nothing changed
    case kqsCUT:
      CutToClipboard();
      break;
    case kqsPASTE:
      PasteFromClipboard();
      break;
    case kqsFONTSELECT: {
      // A locked font blocks the font and background color dialogs.
      if (fFontLocked) return;
      TFont f;
      f.Name = KQCharInfoName(fInsertingCharInfo);
      f.SetHeight(fInsertingCharInfo.height);
      f.Style = KQCharInfoStyle(fInsertingCharInfo);
      f.Color = fInsertingCharInfo.color;
      if (KQFontDialog(f)) SetXFont(f);
      break;
    }
    case kqsBOLD:
      ToggleStyle(fsBold);
      break;
    case kqsITALIC:
      ToggleStyle(fsItalic);
      break;
    case kqsUNDERLINE:
      ToggleStyle(fsUnderline);
      break;
    case kqsBACKCOLORSELECT: {
      if (fFontLocked) return;
      TColor c = fInsertingCharInfo.brushColor;
      if (KQExecuteColorDialog(c)) SetXBackColor(c);
      break;
    }
    default:
      return;
  }
  // Reached by commands that may have changed text or format; those that return earlier skip the
  // new layout and repaint.
  Update();
}

void TKQTextControl::KeyPressW(char16_t& Key) {
  FitArrays();
  // Control characters are ignored because KeyDown already handles Enter and Backspace; taking
  // them here too would act twice. Code 127 is what Ctrl+Backspace sends.
  if (Key >= 32 && Key != 127) {
    DeleteSelection();
    // In overwrite mode the new character replaces the one at the caret; at the end of the text
    // there is nothing to delete and it is simply added.
    if (!fInsMode) DeleteChar(fInsertPos);
    AddChar(Key);
  }
  Invalidate();
}

void TKQTextControl::WMChar(TMessage& Message) {
  char16_t key = static_cast<char16_t>(Message.WParam);
  if (key < 0x80) {
    char c = static_cast<char>(key);
    // Codes below 0x80 pass through the char-based KeyPress first, which may change the character
    // or set it to 0 to swallow it. Higher codes do not go through it.
    TCustomControl::KeyPress(c);
    key = static_cast<unsigned char>(c);
  }
  if (key != 0) KeyPressW(key);
}

void TKQTextControl::CMWantSpecialKey(TMessage& Message) {
  if (!TakesSpecialKey(Message)) return;
  uint16_t k = static_cast<uint16_t>(Message.WParam);
  KeyUp(k, ShiftNow());
}

// ---------------------------------------------------------------- mouse

void TKQTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (!Focused() && CanFocus()) SetFocus();
  FitArrays();
  // The second press of a double click keeps the word it selected.
  if (Shift.Contains(ssDouble)) return;
  if (Shift.Contains(ssShift)) {
    // The earlier press point is the fixed end of a Shift+click. Both points must be resolved
    // before fMouseDownX and fMouseDownY are overwritten and Update clears the positions.
    fInsertPos = PosFromPoint(fMouseDownX, fMouseDownY);
    const int32_t a = fInsertPos;
    fInsertPos = PosFromPoint(X, Y);
    if (a != fInsertPos) ExtendSelection(a);
  } else {
    fSelStart = fSelStop = 0;
    fInsertPos = PosFromPoint(X, Y);
  }
  fMouseDownX = X;
  fMouseDownY = Y;
  CopyFormatOf(fInsertPos - 1, fInsertingCharInfo);
  Update();
  if (OnCursorMoved) OnCursorMoved(this);
}

void TKQTextControl::MouseMove(TShiftState Shift, int X, int Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!MouseCapture()) return;
  FitArrays();
  // The fixed end is worked out again from the press point on each move, so dragging back across
  // it simply swaps the ends of the selection.
  const int32_t a = PosFromPoint(fMouseDownX, fMouseDownY);
  fInsertPos = PosFromPoint(X, Y);
  fSelStart = std::min(a, fInsertPos);
  fSelStop = std::max(a, fInsertPos);
  CopyFormatOf(fInsertPos - 1, fInsertingCharInfo);
  Update();
  if (OnCursorMoved) OnCursorMoved(this);
}

// Selects the word at the caret that the first press placed. The scan for the end may run over
// blanks, which are then trimmed: for "one" followed by two blanks and a caret at 2, stop reaches
// 5 and goes back to 3. If only blanks are found, nothing is selected.
void TKQTextControl::DblClick() {
  FitArrays();
  TCustomControl::DblClick();
  const int32_t len = TextLength();
  if (len == 0) return;
  const int32_t start = WordLeft(fInsertPos);
  // The end of the word under the caret, also when it is the text's last.
  int32_t stop = std::min(fInsertPos + 1, len);
  while (stop < len && fText[stop] <= 32) ++stop;
  while (stop < len && fText[stop] > 32) ++stop;
  while (stop > start && fText[stop - 1] <= 32) --stop;
  if (stop <= start) return;
  CopyFormatOf(stop - 1, fInsertingCharInfo);
  fSelStart = start;
  fSelStop = stop;
  fInsertPos = stop;
  Update();
}

// ---------------------------------------------------------------- messages

void TKQTextControl::Dispatch(TMessage& Message) {
  TKQMemoShortCut cmd;
  switch (Message.Msg) {
    case CM_IMECOMMIT: {
      // What the commit replaces goes first; its text is then typed at that place.
      const auto* c = reinterpret_cast<const TKQImeCommit*>(Message.LParam);
      if (c != nullptr && (c->ReplaceStart != 0 || c->ReplaceLength != 0)) {
        FitArrays();
        // ReplaceStart counts from the caret, and 64-bit sums cannot overflow before the clamp.
        // With the caret at 10, a start of -3 and a length of 3, characters 9, 8 and 7 are deleted
        // and the caret lands on 7.
        const int64_t from =
            std::clamp<int64_t>(int64_t{fInsertPos} + c->ReplaceStart, 0, TextLength());
        const int64_t to =
            std::clamp<int64_t>(from + std::max(c->ReplaceLength, 0), from, TextLength());
        fSelStart = fSelStop = 0;
        for (int64_t i = to - 1; i >= from; --i) DeleteChar(static_cast<int32_t>(i));
        fInsertPos = static_cast<int32_t>(from);
        Invalidate();
      }
      TCustomControl::Dispatch(Message);
      return;
    }
    case CM_IMESURROUNDING: {
      auto* out = reinterpret_cast<TKQImeSurrounding*>(Message.LParam);
      if (out == nullptr) return;
      FitArrays();
      out->Text = fText;
      out->Cursor = fInsertPos;
      // The selection's other end: the caret ends a selection made by keys or the mouse.
      out->Anchor =
          fSelStart < fSelStop ? (fInsertPos == fSelStart ? fSelStop : fSelStart) : fInsertPos;
      Message.Result = 1;
      return;
    }
    case WM_CUT:
      cmd = kqsCUT;
      break;
    case WM_COPY:
      cmd = kqsCOPY;
      break;
    case WM_PASTE:
      cmd = kqsPASTE;
      break;
    default:
      TCustomControl::Dispatch(Message);
      return;
  }
  uint16_t key;
  TShiftState shift;
  // The message is turned into the shortcut set for its command, so it takes the same path as the
  // key press.
  KeyOfShortCut(GlobalSettings().MemoShortCuts[cmd], key, shift);
  KeyDown(key, shift);
}

void TKQTextControl::WMEraseBkgnd(TMessage& Message) {
  // Paint covers every pixel.
  Message.Result = 1;
}

void TKQTextControl::WMSetFocus(TMessage& Message) {
  TCustomControl::WMSetFocus(Message);
  // Painting brings the caret back.
  Invalidate();
}

void TKQTextControl::WMKillFocus(TMessage& Message) {
  TCustomControl::WMKillFocus(Message);
  // Another window may have taken the caret by now, so only an owned one is removed.
  if (HandleAllocated() && KQCaretState().Owner == Handle()) {
    HideCaret(Handle());
    DestroyCaret();
  }
}

void TKQTextControl::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  TCustomControl::ClientSizeChanged(OldWidth, OldHeight);
  // Line breaks and alignment can depend on the size, so every position is dropped.
  Update();
}

// ---------------------------------------------------------------- clipboard

bool TKQTextControl::CopyToClipboard() {
  FitArrays();
  // The clipboard is opened last in this test, so an empty selection returns without leaving it
  // open.
  if (fSelStart >= fSelStop || fSelStop > TextLength() || !KQOpenClipboard()) return false;
  EmptyClipboard();
  const std::u16string sel = fText.substr(fSelStart, fSelStop - fSelStart);
  std::vector<uint8_t> unicode;
  for (char16_t c : sel) {
    if (c == kLF) {
      // Windows text ends lines with CR LF while fText holds only LF. "a", line feed, "b" becomes
      // a, CR, LF, b and a closing zero, 10 bytes in all; pasting drops the CR again.
      unicode.push_back(kCR);
      unicode.push_back(0);
    }
    unicode.push_back(static_cast<uint8_t>(c & 0xFF));
    unicode.push_back(static_cast<uint8_t>(c >> 8));
  }
  unicode.push_back(0);
  unicode.push_back(0);
  SetClipboardData(CF_UNICODETEXT, unicode);
  std::vector<TKQCharInfo> formats;
  formats.reserve(sel.size());
  for (int32_t i = fSelStart; i < fSelStop; ++i) formats.push_back(fCharInfo[fCharRef[i]]);
  // The formatted block is what the result reports, so a cut deletes the selection only when text
  // and formats were both placed.
  const bool placed =
      SetClipboardData(KQTextMemoClipboardFormat(), KQWriteTextMemoBlock(sel, formats));
  CloseClipboard();
  return placed;
}

void TKQTextControl::CutToClipboard() {
  // What could not be placed on the clipboard stays in the text.
  if (CopyToClipboard()) DeleteSelection();
}

void TKQTextControl::PasteFromClipboard() {
  FitArrays();
  if (!KQOpenClipboard()) return;
  std::vector<uint8_t> data;
  std::u16string text;
  std::vector<TKQCharInfo> formats;
  bool withFormats = false;
  // The formatted block is preferred over plain text, which would lose the formats.
  if (GetClipboardData(KQTextMemoClipboardFormat(), data)) {
    KQReadTextMemoBlock(data.data(), data.size(), text, formats);
    withFormats = true;
  } else if (GetClipboardData(CF_UNICODETEXT, data)) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      if (c != kCR) text += c;
    }
  }
  CloseClipboard();
  // The selection gives way only to something pasted.
  if (text.empty()) return;
  DeleteSelection();
  for (size_t k = 0; k < text.size(); ++k) {
    // Formats are read with the text's index, so there must be one for each character. The last
    // one stays as the typing format. Plain text takes the current typing format throughout.
    if (withFormats) fInsertingCharInfo = formats[k];
    AddChar(text[k]);
  }
}

// ---------------------------------------------------------------- TKQEdit

void TKQEdit::CMWantSpecialKey(TMessage& Message) {
  if (!TakesSpecialKey(Message)) return;
  uint16_t k = static_cast<uint16_t>(Message.WParam);
  KeyUp(k, ShiftNow());
}

void TKQEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Tab stays here rather than moving the focus.
  if (Key == VK_TAB) {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
    return;
  }
  TEdit::KeyDown(Key, Shift);
}

void TKQEdit::KeyPress(char& Key) {
  if (Key == '\t') {
    // A zero key drops the tab character, so Tab reaches OnKeyDown without being typed into the
    // text.
    Key = 0;
    return;
  }
  TEdit::KeyPress(Key);
}
