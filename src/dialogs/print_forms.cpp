/*
 * Builds the controls shared by the print dialogs and, on top of them, a compact dialog with an OK
 * button and a window that fills a monitor; one entry point runs either of them for an image
 * component. The text in the edits is the working state: activation fills it from the component's
 * print parameters, ReadPageLayout turns it into a page layout in inches, and SaveParameters
 * writes it back. PrintPreview is the one place that draws, and its sender decides between a print
 * job and a preview. The opener must set the component, the measuring unit and the parameters
 * before the form is shown. While the activating flag is set, PrintPreview returns at once, so
 * filling the edits draws nothing.
 */
#include "dialogs/print_forms.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/drawing_routines.h"
#include "core/settings.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/previews_detail.h"
#include "dialogs/print_form_multi.h"
#include "io/annotations.h"
#include "io/params.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/current_application.h"
#include "platform/cursors.h"
#include "platform/dialogs.h"
#include "platform/monitors.h"
#include "platform/printer.h"

namespace print_forms_detail {

std::string Colon(uint16_t i) {
  return KQWordTableGet(i) + ":";
}
std::string Spaced(uint16_t i) {
  return std::string(" ").append(KQWordTableGet(i)).append(" ");
}

// The position in this list is the size value itself: LoadParameters selects the item by the
// stored size, and SaveParameters and ReadPageLayout cast the index back. Reordering the items
// would change what a stored setting means.
const char* const kSizeItems[6] = {"Normal",    "Fit to page",    "Stretch to page",
                                   "Fill page", "Specified size", "Poster"};
// Word-table entries for the same six sizes, in the same order as kSizeItems; "Fill page" at index
// 3 pairs with word 431.
const uint16_t kSizeWords[6] = {98, 99, 100, 431, 101, 459};

// Refills the list and puts the earlier index back, so a change of language keeps the user's
// choice. Words wins when it is given and Texts is then not read, so either one may be null but
// not both. Count must not exceed the length of the array used.
void SetItems(TComboBox* Combo, const char* const* Texts, const uint16_t* Words, int Count) {
  const int index = Combo->ItemIndex();
  Combo->Items().Clear();
  for (int i = 0; i < Count; ++i)
    Combo->Items().Add(Words ? KQWordTableGet(Words[i]) : std::string(Texts[i]));
  Combo->SetItemIndex(index);
}

// Changes Bitmap in place, so callers pass a copy. With no annotations it returns before the
// conversion to 24-bit, and the pixel format stays as it was.
void DrawImagingAnnotations(TIOParamsVals& Params, TKQBitmap& Bitmap) {
  if (!Params.HasImagingAnnot() || Params.ImagingAnnot().ObjectsCount() == 0) return;
  Bitmap.SetPixelFormat(kq24RGB);
  Params.ImagingAnnot().DrawToBitmap(&Bitmap, false);
}

}  // namespace print_forms_detail

using namespace print_forms_detail;

namespace {

// Words 110 to 118 give nine items that stand for a 3 by 3 grid read row by row. ReadPageLayout
// decodes the index on that basis, so the order of the words matters.
void FillPositions(TComboBox* Combo) {
  const int index = Combo->ItemIndex();
  Combo->Items().Clear();
  for (uint16_t w = 110; w <= 118; ++w) Combo->Items().Add(KQWordTableGet(w));
  Combo->SetItemIndex(index);
}

}  // namespace

// ------------------------------------------------------------ shared part

TKQPrintFormBase::TKQPrintFormBase(TComponent* AOwner) : TForm(AOwner) {
  // No controls exist yet: the derived constructors call CreateControls or CreateTopStrip, because
  // they decide which parents the groups get.
  SetPosition(poScreenCenter);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

// The text goes in before OnChange is attached, so building the form does not report a change by
// the user.
TEdit* TKQPrintFormBase::MakeEdit(TWinControl* Parent, int X, int Y, const char* Text) {
  auto* e = new TEdit(this);
  e->SetParent(Parent);
  e->SetBounds(X, Y, 50, 21);
  e->SetText(Text);
  e->OnChange = [this](TObject* s) { ControlChanged(s); };
  return e;
}

// Buddy serves only to place the arrows at the right edge of the edit. Nothing here ties the two
// values together; the OnClick that the caller attaches does the stepping on the edit's text.
TUpDown* TKQPrintFormBase::MakeUpDown(TWinControl* Parent, TEdit* Buddy, int Min, int Max) {
  auto* u = new TUpDown(this);
  u->SetParent(Parent);
  u->SetBounds(Buddy->Left() + Buddy->Width(), Buddy->Top(), 16, Buddy->Height());
  u->SetMin(Min);
  u->SetMax(Max);
  return u;
}

// PictrelView1, btnSetup and btnCancel are left without a parent, and the arrows of the pages
// edits are not made at all. The derived constructor has to supply these, since UpdateSizeControls
// below uses updPagesWide and updPagesHigh without a null check.
void TKQPrintFormBase::CreateControls(TWinControl* SizeParent, TWinControl* MarginParent,
                                      TWinControl* OtherParent) {
  auto label = [this](TWinControl* parent, int x, int y, const char* text) {
    return previews_detail::MakeLabel(this, parent, x, y, text);
  };
  auto combo = [this](TWinControl* parent, int x, int y, int w) {
    auto* c = new TComboBox(this);
    c->SetParent(parent);
    c->SetBounds(x, y, w, 21);
    c->SetStyle(csDropDownList);
    return c;
  };
  lblSize = label(SizeParent, 8, 20, "Print Size:");
  cmbPrintSize = combo(SizeParent, 80, 16, 120);
  SetItems(cmbPrintSize, kSizeItems, nullptr, 6);
  cmbPrintSize->OnChange = [this](TObject* s) { cmbPrintSizeChange(s); };
  edtWidth = MakeEdit(SizeParent, 80, 44, "6");
  updWidth = MakeUpDown(SizeParent, edtWidth, -10000, 10000);
  updWidth->OnClick = [this](TObject*, TUDBtnType b) { SpinFloatEdit(edtWidth, b); };
  edtHeight = MakeEdit(SizeParent, 80, 70, "4");
  updHeight = MakeUpDown(SizeParent, edtHeight, -10000, 10000);
  updHeight->OnClick = [this](TObject*, TUDBtnType b) { SpinFloatEdit(edtHeight, b); };
  // The pages edits sit in the rows of the width and height.
  edtPagesWide = MakeEdit(SizeParent, 80, 44, "6");
  edtPagesHigh = MakeEdit(SizeParent, 80, 70, "4");
  lblPosition = label(SizeParent, 8, 100, "Position:");
  cmbPosition = combo(SizeParent, 80, 96, 120);
  FillPositions(cmbPosition);
  cmbPosition->OnChange = [this](TObject* s) { ControlChanged(s); };

  grpMargins = new TGroupBox(this);
  grpMargins->SetParent(MarginParent);
  grpMargins->SetBounds(0, 0, 200, 80);
  // The numbers do not follow the layout: Edit1 is the top margin, Edit2 the left, Edit3 the right
  // and Edit4 the bottom. The load, save and layout code depends on this pairing.
  Label2 = label(grpMargins, 8, 20, "Left:");
  Edit2 = MakeEdit(grpMargins, 50, 16, "1");
  UpDown2 = MakeUpDown(grpMargins, Edit2, -10000, 10000);
  Label1 = label(grpMargins, 110, 20, "Top:");
  Edit1 = MakeEdit(grpMargins, 150, 16, "1");
  UpDown1 = MakeUpDown(grpMargins, Edit1, -10000, 10000);
  Label3 = label(grpMargins, 8, 48, "Right:");
  Edit3 = MakeEdit(grpMargins, 50, 44, "1");
  UpDown3 = MakeUpDown(grpMargins, Edit3, -10000, 10000);
  Label4 = label(grpMargins, 110, 48, "Bottom:");
  Edit4 = MakeEdit(grpMargins, 150, 44, "1");
  UpDown4 = MakeUpDown(grpMargins, Edit4, -10000, 10000);
  for (auto [u, e] : {std::pair{UpDown1, Edit1}, std::pair{UpDown2, Edit2},
                      std::pair{UpDown3, Edit3}, std::pair{UpDown4, Edit4}}) {
    // A plain copy of the pointer, because a lambda cannot capture a structured binding before
    // C++20.
    TEdit* edit = e;
    u->OnClick = [this, edit](TObject*, TUDBtnType b) { SpinFloatEdit(edit, b); };
  }

  grpOther = new TGroupBox(this);
  grpOther->SetParent(OtherParent);
  grpOther->SetBounds(0, 0, 200, 80);
  lblGamma = label(grpOther, 8, 20, "Gamma correction:");
  edtGamma = MakeEdit(grpOther, 110, 16, "1");
  updGamma = MakeUpDown(grpOther, edtGamma, -10000, 10000);
  updGamma->OnClick = [this](TObject* s, TUDBtnType b) { updGammaClick(s, b); };

  PictrelView1 = new TPictrelView(this);
  PictrelView1->SetBackgroundStyle(kqbsSoftShadow);
  PictrelView1->SetBackground(clBtnFace);
  PictrelView1->SetBorderStyle(bsNone);

  btnSetup = new TButton(this);
  btnSetup->SetCaption("Print Setup...");
  btnSetup->OnClick = [this](TObject* s) { btnSetupClick(s); };
  btnCancel = new TButton(this);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
}

// Lays the shared groups out side by side in a strip along the top edge. SizeGroup is an output:
// the new group is stored there before CreateControls runs, so that the size controls can be
// placed in it, and the caller adds its own controls to it afterwards.
TPanel* TKQPrintFormBase::CreateTopStrip(TGroupBox*& SizeGroup) {
  auto* strip = new TPanel(this);
  strip->SetParent(this);
  strip->SetBounds(0, 0, ClientWidth(), 150);
  strip->SetBevelOuter(bvNone);
  SizeGroup = new TGroupBox(this);
  SizeGroup->SetParent(strip);
  SizeGroup->SetBounds(100, 4, 230, 140);
  CreateControls(SizeGroup, strip, strip);
  grpMargins->SetBounds(340, 4, 220, 80);
  grpOther->SetBounds(570, 4, 220, 140);
  // Position lives with the gamma here.
  lblPosition->SetParent(grpOther);
  lblPosition->SetBounds(8, 48, 60, 13);
  cmbPosition->SetParent(grpOther);
  cmbPosition->SetBounds(80, 44, 120, 21);
  return strip;
}

TLabel* TKQPrintFormBase::MakeByLabel(TWinControl* Parent) {
  auto* l = new TLabel(this);
  l->SetParent(Parent);
  l->SetBounds(150, 48, 10, 13);
  l->SetCaption("x");
  return l;
}

// Keeps a copy of the font and hands it to the standard controls that the form owns at this
// moment. A control created later does not get it, so call this once the form is fully built.
void TKQPrintFormBase::SetFont(const TFont& Value) {
  font_.Assign(Value);
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TStdControl*>(Components(i))) c->SetFont(font_);
}

// True for English chosen outright, and for the system setting when the user's locale has primary
// language 9, the Windows identifier that all regional forms of English share.
bool TKQPrintFormBase::English() {
  const TMsgLanguage lang = GlobalSettings().MsgLanguage();
  return lang == msEnglish || (lang == msSystem && KQUserLocaleId().Primary == 9);
}

std::string TKQPrintFormBase::Number(double v) {
  return KQFloatToStrFW(v, ffGeneral, 4, 0);
}

// Centimetres per inch when the dialog shows centimetres, otherwise 1. Multiply inches by it to
// fill an edit and divide an edit's value by it to get inches: 5.08 cm / 2.54 = 2 inches.
double TKQPrintFormBase::UnitFactor() const {
  return fDialogsMeasureUnit == kqduCm || fDialogsMeasureUnit == kqduSelectableDefCm ? 2.54 : 1.0;
}

void TKQPrintFormBase::UpdateMarginsCaption() {
  // Comparing with 1.0 exactly is sound, as UnitFactor returns one of two literals and computes
  // nothing.
  grpMargins->SetCaption(UnitFactor() != 1.0
                             ? std::string(" ").append(KQWordTableGet(92)).append(" (cm) ")
                             : std::string(" ")
                                   .append(KQWordTableGet(92))
                                   .append(" (")
                                   .append(KQWordTableGet(93))
                                   .append(") "));
}

// The items of cmbPrintSize are left to the derived classes, which differ in when they use the
// built-in English texts and when the word table.
void TKQPrintFormBase::UpdateLanguage() {
  SetCaption(KQWordTableGet(91));
  btnCancel->SetCaption(KQWordTableGet(4));
  btnSetup->SetCaption(KQWordTableGet(104) + "...");
  Label1->SetCaption(Colon(30));
  Label2->SetCaption(Colon(29));
  Label3->SetCaption(Colon(94));
  Label4->SetCaption(Colon(95));
  UpdateMarginsCaption();
  grpOther->SetCaption(Spaced(146));
  lblPosition->SetCaption(Colon(96));
  lblSize->SetCaption(English() ? std::string("Print Size:") : Colon(97));
  lblGamma->SetCaption(Colon(102));
  FillPositions(cmbPosition);
}

// The width and height edits share their rows with the pages edits, so just one pair may be
// visible at a time. Outside the poster size, width and height stay visible but can be edited only
// for a specified size.
void TKQPrintFormBase::UpdateSizeControls() {
  const bool specified = cmbPrintSize->ItemIndex() == psSpecifiedSize;
  const bool poster = cmbPrintSize->ItemIndex() == psMultiplePages;
  for (TControl* c : std::initializer_list<TControl*>{edtWidth, updWidth, edtHeight, updHeight})
    c->SetEnabled(specified);
  for (TControl* c :
       std::initializer_list<TControl*>{edtPagesWide, updPagesWide, edtPagesHigh, updPagesHigh})
    c->SetVisible(poster);
  for (TControl* c : std::initializer_list<TControl*>{edtWidth, updWidth, edtHeight, updHeight})
    c->SetVisible(!poster);
}

// Expects fPrintPreviewParams to be set; LoadParameters checks it first.
void TKQPrintFormBase::LoadCommonParameters() {
  const TIOPrintPreviewParams& p = *fPrintPreviewParams;
  Edit1->SetText(Number(p.MarginTop()));
  Edit2->SetText(Number(p.MarginLeft()));
  Edit3->SetText(Number(p.MarginRight()));
  Edit4->SetText(Number(p.MarginBottom()));
  cmbPosition->SetItemIndex(p.Position());
  edtGamma->SetText(Number(p.Gamma()));
}

void TKQPrintFormBase::LoadParameters() {
  if (!fPrintPreviewParams || !io) return;
  const TIOPrintPreviewParams& p = *fPrintPreviewParams;
  LoadCommonParameters();
  cmbPrintSize->SetItemIndex(p.Size());
  UpdateSizeControls();
  const bool poster = p.Size() == psMultiplePages;
  TKQBitmap* b = io->KQBitmap();
  const int32_t dpiX = io->Params().DpiX(), dpiY = io->Params().DpiY();
  // A stored width above zero wins, unless it is a number of poster pages. Otherwise the edit
  // shows the image's natural size: 1800 pixels at 300 dpi give 6 inches, or 15.24 in centimetres.
  // With no resolution or no bitmap the present text stays. The height follows the same rule.
  if (p.Width() > 0 && !poster)
    edtWidth->SetText(Number(p.Width()));
  else if (dpiX > 0 && b)
    edtWidth->SetText(Number(static_cast<double>(b->Width()) / dpiX * UnitFactor()));
  if (p.Height() > 0 && !poster)
    edtHeight->SetText(Number(p.Height()));
  else if (dpiY > 0 && b)
    edtHeight->SetText(Number(static_cast<double>(b->Height()) / dpiY * UnitFactor()));
  if (poster) {
    // The stored value is a floating-point number, but pages are counted whole, so any fraction is
    // dropped: 2.7 shows as 2.
    if (p.Width() > 0) edtPagesWide->SetText(std::to_string(static_cast<int32_t>(p.Width())));
    if (p.Height() > 0) edtPagesHigh->SetText(std::to_string(static_cast<int32_t>(p.Height())));
  }
}

void TKQPrintFormBase::SaveParameters() {
  if (!fPrintPreviewParams) return;
  TIOPrintPreviewParams& p = *fPrintPreviewParams;
  // Margins are stored in the unit the dialog shows, without conversion, and LoadCommonParameters
  // puts them back the same way. Text that is not a number is stored as 1.
  p.SetMarginTop(KQStrToFloatDef(Edit1->Text(), 1.0));
  p.SetMarginLeft(KQStrToFloatDef(Edit2->Text(), 1.0));
  p.SetMarginRight(KQStrToFloatDef(Edit3->Text(), 1.0));
  p.SetMarginBottom(KQStrToFloatDef(Edit4->Text(), 1.0));
  // With nothing selected the index is -1, which is no valid position, so the stored one is kept.
  // The size below is treated alike.
  if (cmbPosition->ItemIndex() >= 0)
    p.SetPosition(static_cast<TIOPrintPreviewPosition>(cmbPosition->ItemIndex()));
  const int size = cmbPrintSize->ItemIndex();
  if (size >= 0) p.SetSize(static_cast<TIOPrintPreviewSize>(size));
  if (size == psSpecifiedSize) {
    p.SetWidth(KQStrToFloatDef(edtWidth->Text(), 6.0));
    p.SetHeight(KQStrToFloatDef(edtHeight->Text(), 4.0));
  } else if (size == psMultiplePages) {
    // Width and Height have two meanings, told apart by the stored size: measurements for a
    // specified size, page counts for a poster.
    p.SetWidth(KQStrToIntDefA(edtPagesWide->Text(), 6));
    p.SetHeight(KQStrToIntDefA(edtPagesHigh->Text(), 4));
  } else {
    // Marks the measurements as unset. LoadParameters takes only values above zero, so the next
    // dialog offers the image's natural size instead.
    p.SetWidth(-1);
    p.SetHeight(-1);
  }
  p.SetGamma(KQStrToFloatDef(edtGamma->Text(), 1.0));
}

TKQPrintFormBase::TPageLayout TKQPrintFormBase::ReadPageLayout(bool ZeroSizeAsTiny) const {
  TPageLayout l;
  const int pos = cmbPosition->ItemIndex();
  if (pos >= 0) {
    // The index counts row by row through the grid: index / 3 is the row and index % 3 the column.
    // Index 5 is in the middle row, and 5 % 3 = 2 puts it at the right. With no selection the
    // defaults of TPageLayout stand.
    l.VerticalPos = pos <= 2 ? kqvpTop : pos >= 6 ? kqvpBottom : kqvpCenter;
    l.HorizontalPos = pos % 3 == 0 ? kqhpLeft : pos % 3 == 2 ? kqhpRight : kqhpCenter;
  }
  const int sizeIndex = cmbPrintSize->ItemIndex();
  // An index outside the six shared sizes, such as -1 for no selection or the multi-image dialog's
  // item 6 for thumbnails, is laid out as fit to page.
  l.Size = sizeIndex >= 0 && sizeIndex <= 5 ? static_cast<TKQSize>(sizeIndex) : kqsFitToPage;
  const double f = UnitFactor();
  l.Left = KQStrToFloatDef(Edit2->Text(), 0) / f;
  l.Top = KQStrToFloatDef(Edit1->Text(), 0) / f;
  l.Right = KQStrToFloatDef(Edit3->Text(), 0) / f;
  l.Bottom = KQStrToFloatDef(Edit4->Text(), 0) / f;
  if (l.Size == kqsMultiplePages) {
    // Page counts have no unit, so unlike the measurements below they are not divided by the
    // factor.
    l.Width = KQStrToFloatDef(edtPagesWide->Text(), 1.0);
    l.Height = KQStrToFloatDef(edtPagesHigh->Text(), 1.0);
  } else {
    l.Width = KQStrToFloatDef(edtWidth->Text(), 1.0) / f;
    l.Height = KQStrToFloatDef(edtHeight->Text(), 1.0) / f;
    // On request an exact zero becomes a thousandth of an inch, so that a "0" in the edit does not
    // reach the page layout as a size of zero.
    if (ZeroSizeAsTiny && l.Width == 0) l.Width = 0.001;
    if (ZeroSizeAsTiny && l.Height == 0) l.Height = 0.001;
  }
  l.Gamma = KQStrToFloatDef(edtGamma->Text(), 1.0);
  return l;
}

// Wraps Pages in one printer document. The title is set before the document begins. An exception
// from Pages cancels the job and goes on to the caller, and a failure to begin or end the document
// is thrown as well, so a normal return means that the document was completed.
void TKQPrintFormBase::RunPrintJob(const std::function<void()>& Pages) {
  TPrinter* printer = Printer();
  printer->SetTitle(fTaskName);
  if (!printer->BeginDoc())
    throw EKQException("The printer could not begin the document: " + printer->LastError());
  try {
    Pages();
  } catch (...) {
    // An open job would refuse every later one.
    printer->Abort();
    throw;
  }
  if (!printer->EndDoc())
    throw EKQException("The printer could not write the document: " + printer->LastError());
}

// The early return covers activation, a form without a component and a window too small to draw
// in; it applies to a print request as well as to a preview. Zero sizes are read as tiny ones
// here.
void TKQPrintFormBase::PrintPreview(TObject* Sender) {
  if (activating || !io || !CanPreview()) return;
  const TPageLayout l = ReadPageLayout(true);
  TKQScreenCursorScope hourGlass(crHourGlass);
  TPictrelIO* source = io;
  // With annotations the page is made from a copy, so that drawing them
  // leaves the component's own bitmap as it is. The vector layer draws the
  // imaging annotations into the copy (through the annotations' drawing,
  // which it hands over at start-up).
  TKQBitmap copy;
  // Declared after copy, so it is destroyed before it; the bitmap whose address it was given
  // outlives it even when an exception leaves the method.
  std::unique_ptr<TPictrelIO> layer;
  if (PrintAnnotations) {
    copy.Assign(io->KQBitmap());
    DrawImagingAnnotations(io->Params(), copy);
    layer = TPictrelIO::CreateFromBitmap(&copy);
    source = layer.get();
    // The copied bitmap is wrapped in a new component, so the resolution and the filter setting
    // are carried over by hand. The natural size depends on the resolution: 600 pixels are 2
    // inches at 300 dpi but 6 inches at 100.
    source->Params().SetDpiX(io->Params().DpiX());
    source->Params().SetDpiY(io->Params().DpiY());
    source->SetPrintingFilterOnSubsampling(io->PrintingFilterOnSubsampling());
  }
  if (Sender == PrintButton()) {
    RunPrintJob([&] {
      source->PrintImage(nullptr, l.Left, l.Top, l.Right, l.Bottom, l.VerticalPos, l.HorizontalPos,
                         l.Size, l.Width, l.Height, l.Gamma);
      // When a layer was made, source points to freed memory from here on, so nothing after this
      // may use it.
      layer.reset();
    });
    // Reached only if the job went through, because RunPrintJob throws on failure. A dialog that
    // closes itself after printing relies on that.
    Printed();
  } else {
    TBitmap page;
    // The page is drawn for the present client size of the view, which is why a resize has to call
    // this method again.
    source->PreviewPrintImage(&page, PictrelView1->ClientWidth(), PictrelView1->ClientHeight(),
                              Printer(), l.Left, l.Top, l.Right, l.Bottom, l.VerticalPos,
                              l.HorizontalPos, l.Size, l.Width, l.Height, l.Gamma);
    layer.reset();
    // The view gets its own copy, since page is gone when this block ends.
    PictrelView1->KQBitmap()->CopyFromTBitmap(&page);
    PictrelView1->Update();
    PictrelView1->Fit();
  }
}

// Pending messages are handled first, before the flag goes up. The flag then covers the loading,
// during which the edits are only partly filled, and has to be lowered before the final call, or
// that first preview would be skipped. The form passes itself as the sender, which is not the
// print button, so nothing is printed.
void TKQPrintFormBase::FormActivate(TObject*) {
  if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  activating = true;
  cmbPosition->SetStyle(csDropDownList);
  LoadParameters();
  // The index is still negative when LoadParameters had no parameters or no component to read. Fit
  // to page then serves as the default.
  if (cmbPrintSize->ItemIndex() < 0) {
    cmbPrintSize->SetItemIndex(psFitToPage);
    UpdateSizeControls();
  }
  // Runs before Arrange because it can show or hide controls whose positions decide the layout.
  ActivateExtra();
  activating = false;
  Arrange();
  PrintPreview(this);
}

// Cancel leaves the component's parameters as they were; any other result stores the edits.
void TKQPrintFormBase::FormClose(TObject*, TCloseAction&) {
  if (ModalResult() != mrCancel) SaveParameters();
}

void TKQPrintFormBase::cmbPrintSizeChange(TObject*) {
  UpdateSizeControls();
  ControlChanged(this);
}

// The printer or paper may be different after the setup dialog, so the page is treated as changed.
// The dialog's outcome is not examined, so cancelling it has the same effect.
void TKQPrintFormBase::btnSetupClick(TObject*) {
  KQPrinterSetupDialog();
  ControlChanged(this);
}

// Moves the value by the increment from the global settings and holds it at or above their
// minimum; there is no upper limit. With an increment of 0.25, "1" becomes 0.75 on a down click.
// Text that is not a number counts as 0.
void TKQPrintFormBase::SpinFloatEdit(TEdit* Edit, TUDBtnType Button) {
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  const double step =
      Button == btNext ? s.PrintDialogMarginsIncrement() : -s.PrintDialogMarginsIncrement();
  Edit->SetText(
      Number(std::max(s.PrintDialogMarginsMinValue(), KQStrToFloatDef(Edit->Text(), 0) + step)));
}

// Whole-number steps for page counts. The sum is made in 64 bits, so stepping up from INT32_MAX
// cannot overflow and is cut back to INT32_MAX. Stepping down stops at 1; empty text counts as 0
// and becomes 1 in either direction.
void TKQPrintFormBase::SpinIntEdit(TEdit* Edit, TUDBtnType Button) {
  const int32_t v = KQStrToIntDefA(Edit->Text(), 0);
  const int64_t next = Button == btNext ? int64_t{v} + 1 : std::max<int64_t>(1, int64_t{v} - 1);
  Edit->SetText(std::to_string(std::min<int64_t>(next, INT32_MAX)));
}

// Steps by 0.1 whatever the margins increment is, and stops at 0: "1" goes to 1.1 or 0.9.
void TKQPrintFormBase::updGammaClick(TObject*, TUDBtnType Button) {
  const double v = KQStrToFloatDef(edtGamma->Text(), 0) + (Button == btNext ? 0.1 : -0.1);
  edtGamma->SetText(Number(std::max(0.0, v)));
}

// ------------------------------------------------------------ the dialog

TfkqPrnForm2::TfkqPrnForm2(TComponent* AOwner) : TKQPrintFormBase(AOwner) {
  SetClientSize(603, 378);
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  auto group = [this](int x, int y, int w, int h) {
    auto* g = new TGroupBox(this);
    g->SetParent(this);
    g->SetBounds(x, y, w, h);
    return g;
  };
  grpSizeLocation = group(8, 8, 260, 130);
  auto* marginsHolder = this;
  // This has to come first: the lines below move the groups it makes and attach arrows to its
  // edits.
  CreateControls(grpSizeLocation, marginsHolder, this);
  grpMargins->SetBounds(8, 144, 260, 80);
  grpOther->SetBounds(8, 230, 260, 100);
  auto label = [this](TWinControl* parent, int x, int y, const char* text) {
    return previews_detail::MakeLabel(this, parent, x, y, text);
  };
  lblWidth = label(grpSizeLocation, 8, 48, "Width:");
  lblWidthUnit = label(grpSizeLocation, 150, 48, "inches");
  lblHeight = label(grpSizeLocation, 8, 74, "Height:");
  lblHeightUnit = label(grpSizeLocation, 150, 74, "inches");
  // These two labels lie exactly over the width and height labels; UpdateSizeControls shows one
  // pair and hides the other.
  lblPagesWide = label(grpSizeLocation, 8, 48, "Pages Across:");
  lblPagesHigh = label(grpSizeLocation, 8, 74, "Pages Down:");
  updPagesWide = MakeUpDown(grpSizeLocation, edtPagesWide, -10000, 10000);
  updPagesHigh = MakeUpDown(grpSizeLocation, edtPagesHigh, -10000, 10000);
  updPagesWide->OnClick = [this](TObject*, TUDBtnType b) { SpinIntEdit(edtPagesWide, b); };
  updPagesHigh->OnClick = [this](TObject*, TUDBtnType b) { SpinIntEdit(edtPagesHigh, b); };
  lblMeasurement = label(grpOther, 8, 48, "Measurement:");
  ComboBox2 = new TComboBox(this);
  ComboBox2->SetParent(grpOther);
  ComboBox2->SetBounds(110, 44, 80, 21);
  ComboBox2->SetStyle(csDropDownList);
  ComboBox2->Items().Add("Inches");
  ComboBox2->Items().Add("cm");
  // Index 0 is inches and index 1 centimetres, an order that ActivateExtra and ComboBox2Change
  // depend on. The selection is made before OnChange is attached, so it does not count as a change
  // of unit.
  ComboBox2->SetItemIndex(0);
  ComboBox2->OnChange = [this](TObject* s) { ComboBox2Change(s); };

  grpPreview = group(276, 8, 319, 322);
  PictrelView1->SetParent(grpPreview);
  PictrelView1->SetBounds(6, 16, 307, 300);

  pnlButtons = new TPanel(this);
  pnlButtons->SetParent(this);
  pnlButtons->SetBounds(0, 332, 603, 40);
  pnlButtons->SetBevelOuter(bvNone);
  btnSetup->SetParent(pnlButtons);
  btnSetup->SetBounds(8, 8, 100, 25);
  btnOK = new TButton(this);
  btnOK->SetParent(pnlButtons);
  btnOK->SetBounds(438, 8, 75, 25);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->SetParent(pnlButtons);
  btnCancel->SetBounds(520, 8, 75, 25);
}

// The unit captions come from UnitFactor, so fDialogsMeasureUnit has to be set before this is
// called.
void TfkqPrnForm2::UpdateLanguage() {
  TKQPrintFormBase::UpdateLanguage();
  btnOK->SetCaption(KQWordTableGet(3));
  const std::string unit = UnitFactor() != 1.0 ? std::string("cm") : KQWordTableGet(93);
  lblWidthUnit->SetCaption(unit);
  lblHeightUnit->SetCaption(unit);
  grpSizeLocation->SetCaption(Spaced(109));
  grpPreview->SetCaption(Spaced(0));
  lblWidth->SetCaption(Colon(31));
  lblHeight->SetCaption(Colon(32));
  lblPagesWide->SetCaption(Colon(460));
  lblPagesHigh->SetCaption(Colon(461));
  lblMeasurement->SetCaption(Colon(121));
  const int unitIndex = ComboBox2->ItemIndex();
  ComboBox2->Items().Clear();
  ComboBox2->Items().Add(KQWordTableGet(93));
  ComboBox2->Items().Add("cm");
  ComboBox2->SetItemIndex(unitIndex);
  SetItems(cmbPrintSize, nullptr, kSizeWords, 6);
}

void TfkqPrnForm2::UpdateSizeControls() {
  TKQPrintFormBase::UpdateSizeControls();
  const bool specified = cmbPrintSize->ItemIndex() == psSpecifiedSize;
  const bool poster = cmbPrintSize->ItemIndex() == psMultiplePages;
  for (TControl* c :
       std::initializer_list<TControl*>{lblWidth, lblHeight, lblWidthUnit, lblHeightUnit}) {
    c->SetEnabled(specified);
    c->SetVisible(!poster);
  }
  lblPagesWide->SetVisible(poster);
  lblPagesHigh->SetVisible(poster);
}

// The unit box appears only when the component lets the user choose, and then starts at the unit
// named as the default. With a fixed unit it is hidden, and ArrangeControls closes the gap.
void TfkqPrnForm2::ActivateExtra() {
  const bool selectable =
      fDialogsMeasureUnit == kqduSelectableDefInches || fDialogsMeasureUnit == kqduSelectableDefCm;
  lblMeasurement->SetVisible(selectable);
  ComboBox2->SetVisible(selectable);
  if (fDialogsMeasureUnit == kqduSelectableDefInches) ComboBox2->SetItemIndex(0);
  if (fDialogsMeasureUnit == kqduSelectableDefCm) ComboBox2->SetItemIndex(1);
}

// Shrinks the dialog to its lowest visible control, using the label's left offset of 8 as the
// bottom margin. With the unit box at its built size, the group is 44 + 21 + 8 = 73 high and ends
// at 230 + 73 = 303; the buttons start at 305 and the client area is 345 high. Without the box it
// ends at 275.
void TfkqPrnForm2::ArrangeControls() {
  const TControl* last = ComboBox2->Visible() ? static_cast<TControl*>(ComboBox2) : edtGamma;
  grpOther->SetHeight(last->Top() + last->Height() + lblMeasurement->Left());
  const int32_t bottom = grpOther->Top() + grpOther->Height();
  grpPreview->SetHeight(bottom - grpPreview->Top());
  PictrelView1->SetHeight(std::max(0, grpPreview->Height() - 6 - PictrelView1->Top()));
  pnlButtons->SetTop(bottom + 2);
  SetClientSize(ClientWidth(), pnlButtons->Top() + pnlButtons->Height());
}

void TfkqPrnForm2::ComboBox2Change(TObject*) {
  const TKQDialogsMeasureUnit unit =
      ComboBox2->ItemIndex() == 0 ? kqduSelectableDefInches : kqduSelectableDefCm;
  if (unit == fDialogsMeasureUnit) return;
  // The old factor has to be read before the unit changes. Going from inches to centimetres gives
  // a scale of 2.54, so a margin of 1 becomes 2.54 and the printed page keeps its measurements.
  const double before = UnitFactor();
  fDialogsMeasureUnit = unit;
  const double scale = UnitFactor() / before;
  // Six edits are rewritten in turn, and a preview in between would mix the two units. The flag
  // holds previews back until the single one at the end.
  activating = true;
  for (TEdit* e : {Edit1, Edit2, Edit3, Edit4, edtWidth, edtHeight})
    e->SetText(Number(KQStrToFloatDef(e->Text(), 0) * scale));
  activating = false;
  UpdateMarginsCaption();
  const std::string unitText = UnitFactor() != 1.0 ? std::string("cm") : KQWordTableGet(93);
  lblWidthUnit->SetCaption(unitText);
  lblHeightUnit->SetCaption(unitText);
  PrintPreview(this);
}

void TfkqPrnForm2::btnOKClick(TObject*) {
  // Saved before printing, so the settings are kept even if the job fails and the user then
  // cancels.
  SaveParameters();
  try {
    PrintPreview(btnOK);
  } catch (...) {
    // The button has closed the dialog already; a job that failed keeps it
    // open, so that the user can pick another printer or cancel.
    SetModalResult(mrNone);
    throw;
  }
}

// ------------------------------------------------------------ the whole-screen window

TfkqPrnForm1::TfkqPrnForm1(TComponent* AOwner) : TKQPrintFormBase(AOwner) {
  const TRect screen = KQMonitorRect(0);
  // Covers the first monitor, but is no smaller than 640 by 480, so that the strip at the top has
  // room.
  SetBounds(0, 0, std::max<int32_t>(640, screen.Right - screen.Left),
            std::max<int32_t>(480, screen.Bottom - screen.Top));
  pnlTop = CreateTopStrip(grpSize);
  // Both labels get the same place in the group; UpdateSizeControls shows the one that fits the
  // chosen size.
  lblByX = MakeByLabel(grpSize);
  lblPagesByX = MakeByLabel(grpSize);
  updPagesWide = MakeUpDown(grpSize, edtPagesWide, 0, 1000);
  updPagesHigh = MakeUpDown(grpSize, edtPagesHigh, 0, 1000);
  updPagesWide->OnClick = [this](TObject*, TUDBtnType b) { SpinIntEdit(edtPagesWide, b); };
  updPagesHigh->OnClick = [this](TObject*, TUDBtnType b) { SpinIntEdit(edtPagesHigh, b); };
  for (TControl* c : std::initializer_list<TControl*>{edtPagesWide, updPagesWide, edtPagesHigh,
                                                      updPagesHigh, lblPagesByX})
    c->SetVisible(false);

  btnPrint = new TButton(this);
  btnPrint->SetParent(pnlTop);
  btnPrint->SetBounds(8, 8, 80, 25);
  btnPrint->SetCaption("Print");
  btnPrint->OnClick = [this](TObject* s) { PrintPreview(s); };
  btnCancel->SetParent(pnlTop);
  btnCancel->SetBounds(8, 40, 80, 25);
  // Takes back the modal result that CreateControls gave the button; here the click handler sets
  // it instead.
  btnCancel->SetModalResult(mrNone);
  btnCancel->OnClick = [this](TObject* s) { SpeedButton12Click(s); };
  btnSetup->SetParent(pnlTop);
  btnSetup->SetBounds(8, 72, 80, 25);
  PictrelView1->SetParent(this);
  PictrelView1->SetMouseInteract(TKQMouseInteract{miZoom, miScroll});
  OnResize = [this](TObject* s) { FormResize(s); };
  // Gives the controls their first layout. The opener assigns io after construction, and
  // PrintPreview returns while io is null, so nothing is drawn yet.
  FormResize(this);
}

void TfkqPrnForm1::UpdateLanguage() {
  TKQPrintFormBase::UpdateLanguage();
  btnPrint->SetCaption(KQWordTableGet(91));
  grpSize->SetCaption(Spaced(97));
  if (!English())
    SetItems(cmbPrintSize, nullptr, kSizeWords, 6);
  else
    SetItems(cmbPrintSize, kSizeItems, nullptr, 6);
  Edit1->SetHint(KQWordTableGet(106));
  Edit2->SetHint(KQWordTableGet(105));
  Edit3->SetHint(KQWordTableGet(107));
  Edit4->SetHint(KQWordTableGet(108));
  cmbPrintSize->SetHint(KQWordTableGet(109));
  edtWidth->SetHint(KQWordTableGet(31));
  edtHeight->SetHint(KQWordTableGet(32));
  edtGamma->SetHint(KQWordTableGet(102));
  edtPagesWide->SetHint(KQWordTableGet(460));
  edtPagesHigh->SetHint(KQWordTableGet(461));
}

void TfkqPrnForm1::UpdateSizeControls() {
  TKQPrintFormBase::UpdateSizeControls();
  const bool poster = cmbPrintSize->ItemIndex() == psMultiplePages;
  lblByX->SetEnabled(cmbPrintSize->ItemIndex() == psSpecifiedSize);
  lblByX->SetVisible(!poster);
  lblPagesByX->SetVisible(poster);
}

// The view takes whatever height the strip leaves, never less than zero. The preview is made again
// because it is rendered to the view's size.
void TfkqPrnForm1::FormResize(TObject*) {
  pnlTop->SetWidth(ClientWidth());
  PictrelView1->SetBounds(0, pnlTop->Height(), ClientWidth(),
                          std::max(0, ClientHeight() - pnlTop->Height()));
  PrintPreview(this);
}

bool TfkqPrnForm1::CanPreview() const {
  return Width() >= 100 && Height() >= 100;
}

// Closes the window after a successful job. The mrOk result makes FormClose store the settings and
// RunForComponent report true.
void TfkqPrnForm1::Printed() {
  SetModalResult(mrOk);
}

void TfkqPrnForm1::SpeedButton12Click(TObject*) {
  SetModalResult(mrCancel);
}

// ------------------------------------------------------------ the component's door

namespace {

// Runs one dialog to its end and reports whether it closed with OK. The order matters: the unit
// must be set before UpdateLanguage, which writes it into captions, and the requested caption must
// come after, since UpdateLanguage sets the form's caption too.
bool RunForComponent(TPictrelIO& Owner, const TKQPrintDialogRequest& Request) {
  std::unique_ptr<TKQPrintFormBase> form;
  if (Request.DialogType == kqdtMaxi)
    form = std::make_unique<TfkqPrnForm1>(&Owner);
  else
    form = std::make_unique<TfkqPrnForm2>(&Owner);
  form->io = &Owner;
  form->fDialogsMeasureUnit = Owner.DialogsMeasureUnit();
  form->UpdateLanguage();
  // The component's own preview font comes first, then the application-wide default; with neither,
  // the controls keep the font they have.
  if (Owner.PreviewFontEnabled())
    form->SetFont(Owner.PreviewFont());
  else if (TFont* f = KQDefaultDialogFont())
    form->SetFont(*f);
  form->fTaskName = Request.TaskName;
  // Points at the component's own parameters rather than a copy, so SaveParameters changes the
  // component directly.
  form->fPrintPreviewParams = &Owner.PrintPreviewParams();
  form->PrintAnnotations = Request.PrintAnnotations;
  form->SetCaption(Request.Caption.empty() ? KQWordTableGet(91) : Request.Caption);
  if (Request.DialogType == kqdtMaxi) {
    // The shared constructor asks for a centred form; this window has to start at the top left
    // corner instead.
    form->SetPosition(poDesigned);
    form->SetBounds(0, 0, form->Width(), form->Height());
  }
  // Called when everything is set and just before the form is shown, so a handler can still adjust
  // the form and its changes are not overwritten by the steps above.
  if (Owner.OnIOPreview) Owner.OnIOPreview(&Owner, form.get());
  return form->ShowModal() == mrOk;
}

}  // namespace

// Connects the components to the dialogs through two function pointers, one for single images and
// one for multi-image components. Until this has run, code that calls through them has no dialog
// to open.
void KQInstallPrintDialogs() {
  KQPrintDialogRunner = RunForComponent;
  KQMIOPrintDialog = KQRunMultiPrintDialog;
}

// Leaves both pointers null, so a caller has to test them before use.
void KQRemovePrintDialogs() {
  KQPrintDialogRunner = nullptr;
  KQMIOPrintDialog = nullptr;
}
