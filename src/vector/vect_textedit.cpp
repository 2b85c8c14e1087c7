// Editing text and memo objects in place: the single-line box or the memo
// editor laid over the object, styled like it, following zoom and scroll,
// and the text going back into the object when editing ends.

#include <algorithm>

#include "base/numeric.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "platform/keys.h"
#include "vector/pictrel_vect.h"
#include "vector/text_control.h"
#include "vector/text_format.h"

namespace {

// Stops at 32 units as well as at a zero, since a name that fills lfFaceName has no terminator to
// find.
std::string FaceName(const TLogFontW& lf) {
  size_t n = 0;
  while (n < 32 && lf.lfFaceName[n]) ++n;
  return KQUTF16ToUTF8(std::u16string(lf.lfFaceName, n));
}

std::u16string TextOfObject(const TKQVObject& o) {
  return o.Text ? std::u16string(o.Text, static_cast<size_t>(KQVStrLenW(o.Text)))
                : std::u16string();
}

}  // namespace

void TPictrelVect::SetObjTextEditMode(int32_t Value) {
  if (Value == fTextEditing) return;
  CancelInteracts();
  UnSelAllObjects();
  // -1 ends editing with nothing selected (the template is no object to edit).
  if (Value < 0) return;
  SelectObjectAndNotify(Value);
  // Set before StartTextEdit(), which finds the object through this field and puts it back to -1
  // when the object cannot be edited.
  fTextEditing = Value;
  StartTextEdit();
  Update();
}

// Lays the editor over the object and restyles it from the object's fields. It runs when an edit
// starts and again on view changes during it, so it must leave the typed text alone.
void TPictrelVect::PositionTextEdit() {
  if (fTextEditing < 0) return;
  TKQVObject* o = FindObj(fTextEditing);
  if (!o || !o->LogFont) return;
  const int32_t l = o->Layer;
  const int32_t sx1 = ObjXBmp2Scr(o->x1, l), sy1 = ObjYBmp2Scr(o->y1, l);
  const int32_t sx2 = ObjXBmp2Scr(o->x2, l), sy2 = ObjYBmp2Scr(o->y2, l);
  const TLogFontW& lf = *o->LogFont;
  if (o->Kind == kqkTEXT) {
    fTextEdit->SetBounds(sx1, sy1, sx2 - sx1, sy2 - sy1);
    TFont f;
    f.Name = FaceName(lf);
    f.Color = o->PenColor;
    f.Style = KQLogFontWToFontStyles(&lf);
    // The font is scaled by hand: lfHeight 20 at a factor of 1.5 gives 30. With lfHeight 0 the box
    // height is used, which is in screen pixels already and needs no scaling.
    f.SetHeight(lf.lfHeight != 0 ? TruncInt(lf.lfHeight * fZoomD100Y) : sy2 - sy1);
    fTextEdit->SetFont(f);
    fTextEdit->SetColor(o->BrushStyle == bsSolid ? o->BrushColor : fBackGround);
  } else if (o->Kind == kqkMEMO) {
    TKQTextControl& m = *fMemoEdit;
    m.SetBounds(sx1, sy1, sx2 - sx1 + 1, sy2 - sy1 + 1);
    m.SetMarginLeft(o->MemoMarginLeft);
    m.SetMarginTop(o->MemoMarginTop);
    m.SetMarginRight(o->MemoMarginRight);
    m.SetMarginBottom(o->MemoMarginBottom);
    TFont& df = *m.DefaultFont();
    df.Name = FaceName(lf);
    df.Style = KQLogFontWToFontStyles(&lf);
    df.Color = o->PenColor;
    // Left unscaled, unlike the single-line box's font, because the memo control gets the zoom
    // separately through SetZoom(), as a factor: 150 percent becomes 1.5.
    df.SetHeight(lf.lfHeight);
    m.DefaultFontBrush()->Color = o->BrushColor;
    m.DefaultFontBrush()->Style = o->MemoCharsBrushStyle;
    m.SetDefaultAlign(o->TextAlign);
    m.Brush()->Color = o->BrushColor;
    m.Brush()->Style = o->BrushStyle;
    m.SetIsFontLocked(o->FontLocked);
    m.SetAutoSize(o->TextAutoSize);
    m.SetGlobalLineSpace(o->LineSpace);
    m.BorderPen()->Color = o->MemoBorderColor;
    m.BorderPen()->Style = o->MemoBorderStyle;
    m.SetGlobalFixedHeight(o->MemoFixedHeight);
    m.SetZoom(fZoomY / 100);
  }
}

void TPictrelVect::StartTextEdit() {
  TKQVObject* o = FindObj(fTextEditing);
  // Anything but an editable text or memo is refused; edit mode is left before an editor is shown
  // or an event raised.
  if (!o || !o->TextEditable || (o->Kind != kqkTEXT && o->Kind != kqkMEMO)) {
    fTextEditing = -1;
    return;
  }
  TWinControl* editor = nullptr;
  if (o->Kind == kqkTEXT) {
    fTextEdit->SetParent(this);
    fTextEdit->SetCtl3D(false);
    PositionTextEdit();
    fTextEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
      TextEditKeyDown(Key, Shift);
    };
    fTextEdit->OnChange = [this](TObject*) { TextEditChange(); };
    fTextBeforeEdit = TextOfObject(*o);
    fTextEdit->SetText(KQUTF16ToUTF8(fTextBeforeEdit));
    // Comes after SetText(), so the box's own undo cannot step back to the text of an object
    // edited earlier.
    fTextEdit->ClearUndo();
    fTextEdit->SetVisible(true);
    editor = fTextEdit;
  } else {
    TKQTextControl& m = *fMemoEdit;
    m.SetUnderBuffer(BackBuffer() ? BackBuffer()->VclBitmap() : nullptr);
    m.SetParent(this);
    PositionTextEdit();
    m.OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
      MemoEditKeyDown(Key, Shift);
    };
    // The text goes in before the formats, because TextLength() then sets how many entries are
    // read from TextFormatRef, a plain array that carries no length.
    m.SetText(TextOfObject(*o));
    m.TextFormat().clear();
    m.TextFormatRef().clear();
    if (o->TextFormat && o->TextFormatRef) {
      // Formats are copied by value, so edits in the memo leave the object's own untouched until
      // EndTextEdit() writes them back.
      for (const TKQCharInfo* ci : *o->TextFormat) m.TextFormat().push_back(*ci);
      m.TextFormatRef().assign(o->TextFormatRef, o->TextFormatRef + m.TextLength());
    }
    m.Init();
    m.SetVisible(true);
    editor = &m;
  }
  try {
    if (editor->CanFocus()) editor->SetFocus();
  } catch (...) {
    // An editor that cannot take the focus still edits.
  }
  if (OnActivateTextEdit) OnActivateTextEdit(this);
  if (OnTextEdit) OnTextEdit(this, fTextEditing, editor);
}

// Stores the editor's content in the object and hides the editor. During destruction the resizing
// and the focus change are skipped, but the text is still stored.
void TPictrelVect::EndTextEdit() {
  if (fTextEditing < 0) return;
  TKQVObject* o = FindObj(fTextEditing);
  if (!o) {
    fTextEditing = -1;
    return;
  }
  if (o->Kind == kqkTEXT) {
    // Detached before the final sizing, so TextEditChange() cannot add its letter of room again;
    // StartTextEdit() attaches it anew.
    fTextEdit->OnChange = nullptr;
    const std::u16string text = KQUTF8ToUTF16(fTextEdit->Text());
    delete[] o->Text;
    o->Text = KQVStrNewW(text.c_str());
    if (o->TextAutoSize && !fDestroying && Canvas()) {
      // The box's font is already zoomed, so the measured width is divided by the zoom factor: 300
      // pixels at 1.5 make the object 200 wide, without the spare letter allowed while typing.
      Canvas()->Font()->Assign(fTextEdit->Font());
      o->x2 = o->x1 + TruncInt(Canvas()->TextWidth(fTextEdit->Text()) / fZoomD100X);
    }
    fTextEdit->SetVisible(false);
  } else if (o->Kind == kqkMEMO) {
    TKQTextControl& m = *fMemoEdit;
    m.RemoveUnreferenced();
    if (o->TextAutoSize && !fDestroying) o->y2 = o->y1 + TruncInt(m.ClientHeight() / fZoomD100Y);
    delete[] o->Text;
    o->Text = KQVStrNewW(m.Text().c_str());
    KQVFreeTextFormats(*o);
    const int32_t len = m.TextLength();
    // One zeroed entry more than the text has, so an empty text still gets an array and a short
    // list leaves zeros: 3 references for 5 characters leave entries 3 to 5 at 0.
    o->TextFormatRef = new int32_t[static_cast<size_t>(len) + 1]();
    std::copy_n(m.TextFormatRef().begin(),
                std::min<size_t>(m.TextFormatRef().size(), static_cast<size_t>(len)),
                o->TextFormatRef);
    o->TextFormat = new std::vector<TKQCharInfo*>();
    for (const TKQCharInfo& ci : m.TextFormat()) o->TextFormat->push_back(new TKQCharInfo(ci));
    m.SetText(u"");
    m.TextFormat().clear();
    m.TextFormatRef().clear();
    m.SetVisible(false);
  }
  // The object holds its new text and formats by now, so a handler can read the result from it.
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  if (!fDestroying) {
    try {
      // The editor has to be hidden before this, as WMSetFocus() can pass the focus straight back
      // to a visible one.
      if (CanFocus()) SetFocus();
    } catch (...) {
    }
  }
  DoVectorialChanged();
}

void TPictrelVect::TextEditChange() {
  TKQVObject* o = FindObj(fTextEditing);
  if (!o || !o->TextAutoSize || o->Kind != kqkTEXT || !Canvas()) return;
  TCanvas& c = *Canvas();
  c.Font()->Assign(fTextEdit->Font());
  // The editor measures from the change on; measuring its whole text here cost each key as much
  // as the text is long.
  const int32_t w = fTextEdit->TextWidth();
  fTextEdit->SetBounds(fTextEdit->Left(), fTextEdit->Top(), w, fTextEdit->Height());
  // One letter of room for the next character.
  o->x2 = o->x1 + TruncInt((w + c.TextWidth("M")) / fZoomD100X);
  Update();
}

void TPictrelVect::TextEditKeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnTextKeyDown) OnTextKeyDown(fTextEdit, Key, Shift);
  if (Key == VK_RETURN) {
    Key = 0;
    CancelInteracts();
    DoVectorialChanged();
  } else if (Key == VK_ESCAPE) {
    Key = 0;
    // The text from before the typing goes back.
    fTextEdit->SetText(KQUTF16ToUTF8(fTextBeforeEdit));
    // Must follow the restoring of the text, since EndTextEdit() stores whatever the box holds at
    // that moment.
    CancelInteracts();
  }
}

// Return is left to the memo editor. Escape restores nothing here, so unlike in the single-line
// box the typing is kept.
void TPictrelVect::MemoEditKeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnTextKeyDown) OnTextKeyDown(fMemoEdit, Key, Shift);
  if (Key == VK_ESCAPE) {
    Key = 0;
    CancelInteracts();
  }
}

// Answers a default record, not null, when no memo is being edited.
std::unique_ptr<TKQMemoEditCharInfo> TPictrelVect::MemoEditingGetCharInfo() {
  auto info = std::make_unique<TKQMemoEditCharInfo>();
  const TKQVObject* o = FindObj(fTextEditing);
  if (!o || o->Kind != kqkMEMO) return info;
  const TKQCharInfo& ci = fMemoEdit->InsertingCharInfo();
  info->Font.Name = KQCharInfoName(ci);
  info->Font.SetHeight(ci.height);
  TFontStyles st;
  if (ci.style & 1) st.Include(fsBold);
  if (ci.style & 2) st.Include(fsItalic);
  if (ci.style & 4) st.Include(fsUnderline);
  if (ci.style & 8) st.Include(fsStrikeOut);
  info->Font.Style = st;
  info->Font.Color = ci.color;
  // A value past kqjJustify has no matching alignment and falls back to left.
  info->Align = ci.align <= kqjJustify ? static_cast<TKQAlignment>(ci.align) : kqjLeft;
  return info;
}

void TPictrelVect::MemoEditingSetCharInfo(const TKQMemoEditCharInfo& Info) {
  const TKQVObject* o = FindObj(fTextEditing);
  if (!o || o->Kind != kqkMEMO) return;
  fMemoEdit->SetXFont(Info.Font);
  if (Info.Align != fMemoEdit->InsertingCharInfo().align) fMemoEdit->InsertAlign(Info.Align);
  fMemoEdit->Update();
  try {
    if (fMemoEdit->CanFocus()) fMemoEdit->SetFocus();
  } catch (...) {
  }
}

TNotifyEvent TPictrelVect::OnTextEditCursorMoved() const {
  return fMemoEdit->OnCursorMoved;
}

void TPictrelVect::SetOnTextEditCursorMoved(TNotifyEvent Value) {
  fMemoEdit->OnCursorMoved = std::move(Value);
}

int32_t TPictrelVect::MaxTextLength() const {
  return fTextEdit->MaxLength();
}

void TPictrelVect::SetMaxTextLength(int32_t Value) {
  fTextEdit->SetMaxLength(Value);
  // The memo gets the limit as the box reports it back, so both agree even if the box adjusts the
  // value.
  fMemoEdit->SetMaxLength(fTextEdit->MaxLength());
}

// Hands the focus on to the visible editor, so coming back to the viewer during an edit resumes
// typing.
void TPictrelVect::WMSetFocus(TMessage& Message) {
  TPictrelView::WMSetFocus(Message);
  if (IsEditMode()) {
    TKQVObject* o = FindObj(fTextEditing);
    try {
      if (o && o->Kind == kqkMEMO && fMemoEdit->CanFocus() && fMemoEdit->Visible())
        fMemoEdit->SetFocus();
      else if (o && fTextEdit->CanFocus() && fTextEdit->Visible())
        fTextEdit->SetFocus();
    } catch (...) {
    }
  }
  Invalidate();
}

void TPictrelVect::DoViewChange(int32_t Change) {
  TPictrelView::DoViewChange(Change);
  if (IsEditMode()) PositionTextEdit();
}
