/*
 * Runs the print dialog for a set of images, printing them one after another or as sheets of
 * thumbnails, with a preview that follows the settings. KQRunMultiPrintDialog fills in the form
 * and shows it; activation then loads the stored parameters and copies the source viewer's images
 * into a selection list. Changes restart a timer, and when it fires PrintPreview draws the page;
 * the Print button calls the same method, so both read the layout alike. In between, kqBitmap and
 * kqIO hold the single image being previewed or printed. Closing the dialog writes the settings
 * back unless it was cancelled.
 */
#include "dialogs/print_form_multi.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/drawing_routines.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/previews_detail.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/current_application.h"
#include "platform/cursors.h"
#include "platform/dialogs.h"
#include "platform/monitors.h"
#include "platform/printer.h"

using namespace print_forms_detail;

namespace {

// Handed to both the print and the preview call for thumbnails, so the two agree.
constexpr TColor kGrey = 0x808080;
// The thumbnails entry follows the six print sizes in cmbPrintSize, so its index is 6. It is not a
// TIOPrintPreviewSize; adding a size before it means changing this number and the count in
// UpdateLanguage.
constexpr int kThumbnailsEntry = 6;
// Quiet time after the last change before the preview is drawn again.
constexpr int32_t kPreviewDelayMs = 750;

// True for an existing regular file, also when reached through a symbolic link. An empty name, a
// missing file or a directory gives false.
bool IsFile(const std::string& Name) {
  struct stat st {};
  return !Name.empty() && stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Puts the values in place of the "%d" marks from left to right: "Page %d of %d" with 2 and 5
// becomes "Page 2 of 5". The text comes from a word table, so it is not used as a printf format:
// surplus marks stay as they are and surplus values are dropped.
std::string KQFormatWordNumbers(const std::string& Text, std::initializer_list<int32_t> Values) {
  std::string out;
  const int32_t* next = Values.begin();
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '%' && i + 1 < Text.size() && Text[i + 1] == 'd' && next != Values.end()) {
      out += std::to_string(*next++);
      // Steps over the "d", the loop itself over the "%".
      ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

// The base class has already made the common controls; this constructor moves some of them into
// its own panels and adds the thumbnail, poster and selection parts. Events are hooked up here,
// but images and parameters arrive only with FormActivate.
TfkqPrnForm3::TfkqPrnForm3(TComponent* AOwner) : TKQPrintFormBase(AOwner) {
  SetClientSize(856, 421);
  SetBorderStyle(bsSizeable);
  SetPosition(poScreenCenter);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnResize = [this](TObject* s) { FormResize(s); };

  Panel2 = CreateTopStrip(grpSize);
  Panel2->SetAlign(alTop);
  // Has to land at index kThumbnailsEntry, after the sizes already in the list.
  cmbPrintSize->Items().Add("Thumbnails");

  // The "x" labels, thumbnail and pages edits share the rows of the width and height.
  lblByX = MakeByLabel(grpSize);
  lblThumbnailsByX = MakeByLabel(grpSize);
  lblPagesByX = MakeByLabel(grpSize);
  edtThumbnailColumns = MakeEdit(grpSize, 80, 44, "6");
  updThumbnailColumns = MakeUpDown(grpSize, edtThumbnailColumns, 0, 1000);
  edtThumbnailRows = MakeEdit(grpSize, 80, 70, "4");
  updThumbnailRows = MakeUpDown(grpSize, edtThumbnailRows, 0, 1000);
  updPagesWide = MakeUpDown(grpSize, edtPagesWide, 0, 1000);
  updPagesHigh = MakeUpDown(grpSize, edtPagesHigh, 0, 1000);
  for (auto [u, e] :
       {std::pair{updThumbnailColumns, edtThumbnailColumns},
        std::pair{updThumbnailRows, edtThumbnailRows}, std::pair{updPagesWide, edtPagesWide},
        std::pair{updPagesHigh, edtPagesHigh}}) {
    // A plain copy, because a lambda cannot capture a structured binding before C++20.
    TEdit* edit = e;
    u->OnClick = [this, edit](TObject*, TUDBtnType b) { SpinIntEdit(edit, b); };
  }

  grpThumbnailsOther = new TGroupBox(this);
  grpThumbnailsOther->SetParent(Panel2);
  // Takes exactly the place of grpOther; UpdateSizeControls shows one or the other.
  grpThumbnailsOther->SetBounds(grpOther->Left(), grpOther->Top(), grpOther->Width(),
                                grpOther->Height());
  lblThumbnailStyle = previews_detail::MakeLabel(this, grpThumbnailsOther, 8, 20, "Style:");
  cmbThumbnailStyle = new TComboBox(this);
  cmbThumbnailStyle->SetParent(grpThumbnailsOther);
  cmbThumbnailStyle->SetBounds(80, 16, 120, 21);
  cmbThumbnailStyle->SetStyle(csDropDownList);
  for (const char* s : {"Flat", "Soft Shadow", "Border"}) cmbThumbnailStyle->Items().Add(s);
  cmbThumbnailStyle->OnChange = [this](TObject* s) { DelayedPrintPreview(s); };
  lblThumbnailSpacing = previews_detail::MakeLabel(this, grpThumbnailsOther, 8, 48, "Spacing:");
  edtThumbnailSpacing = MakeEdit(grpThumbnailsOther, 80, 44, "1");
  updThumbnailSpacing = MakeUpDown(grpThumbnailsOther, edtThumbnailSpacing, -10000, 10000);
  updThumbnailSpacing->OnClick = [this](TObject*, TUDBtnType b) {
    SpinFloatEdit(edtThumbnailSpacing, b);
  };

  btnPrint = new TButton(this);
  btnPrint->SetParent(Panel2);
  btnPrint->SetBounds(8, 8, 80, 25);
  btnPrint->SetCaption("Print");
  btnPrint->SetDefault(true);
  btnPrint->OnClick = [this](TObject* s) { PrintPreview(s); };
  // Cancel and Setup come from the base class and only change their parent, to stand under the
  // Print button.
  btnCancel->SetParent(Panel2);
  btnCancel->SetBounds(8, 40, 80, 25);
  btnSetup->SetParent(Panel2);
  btnSetup->SetBounds(8, 72, 80, 25);

  pnlLeft = new TPanel(this);
  pnlLeft->SetParent(this);
  pnlLeft->SetBevelOuter(bvNone);
  pnlLeft->SetBounds(0, 150, 183, ClientHeight() - 150);
  pnlLeft->SetAlign(alLeft);
  pnlPrintSelector = new TPanel(this);
  pnlPrintSelector->SetParent(pnlLeft);
  pnlPrintSelector->SetBevelOuter(bvNone);
  pnlPrintSelector->SetBounds(0, 0, 183, 30);
  pnlPrintSelector->SetAlign(alTop);
  cmbPrintSelector = new TComboBox(this);
  cmbPrintSelector->SetParent(pnlPrintSelector);
  cmbPrintSelector->SetBounds(4, 4, 175, 21);
  cmbPrintSelector->SetStyle(csDropDownList);
  cmbPrintSelector->Items().Add("Print all");
  cmbPrintSelector->Items().Add("Print selected");
  cmbPrintSelector->SetItemIndex(0);
  // Choosing all or selected changes the page count as well as the output, so the preview has to
  // follow.
  cmbPrintSelector->OnChange = [this](TObject* s) { DelayedPrintPreview(s); };

  PictrelMView1 = new TPictrelMView(this);
  PictrelMView1->SetParent(pnlLeft);
  PictrelMView1->SetBounds(0, 30, 183, pnlLeft->Height() - 30);
  PictrelMView1->SetAlign(alClient);
  PictrelMView1->SetStoreType(kqtThumb);
  PictrelMView1->SetThumbnailSize(150, 150);
  PictrelMView1->SetHorizBorder(8);
  PictrelMView1->SetVertBorder(4);
  PictrelMView1->SetBottomGap(5);
  PictrelMView1->SetTextMargin(0);
  PictrelMView1->SetGridWidth(1);
  PictrelMView1->SetStyle(kqmsFlat);
  PictrelMView1->SetBackground(clBtnFace);
  PictrelMView1->SetThumbnailsBackground(clBtnFace);
  PictrelMView1->SetEnableMultiSelect(true);
  PictrelMView1->SetMultiSelectionOptions({});
  PictrelMView1->SetThumbnailsBorderWidth(1);
  PictrelMView1->SetThumbnailsBorderColor(0xC0C0C0);
  PictrelMView1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int32_t x,
                                    int32_t y) { PictrelMView1MouseUp(s, b, sh, x, y); };
  PopupMenu1 = new TPopupMenu(this);
  // Despite their names, Add1 and Delete1 leave the list of images alone: they make the thumbnails
  // larger or smaller.
  Add1 = PopupMenu1->Items()->Add("Zoom In");
  Add1->OnClick = [this](TObject* s) { Add1Click(s); };
  Delete1 = PopupMenu1->Items()->Add("Zoom Out");
  Delete1->OnClick = [this](TObject* s) { Delete1Click(s); };
  PictrelMView1->SetPopupMenu(PopupMenu1);

  Splitter1 = new TSplitter(this);
  Splitter1->SetParent(this);
  Splitter1->SetBounds(183, 150, 4, ClientHeight() - 150);
  Splitter1->SetAlign(alLeft);
  Splitter1->SetMinSize(120);
  // Moving the splitter changes the width of the preview as a resize of the form does, so it takes
  // the same path.
  Splitter1->OnMoved = [this](TObject* s) { FormResize(s); };

  PictrelView1->SetParent(this);
  PictrelView1->SetAlign(alClient);
  PictrelView1->SetMouseInteract(TKQMouseInteract{miZoom, miScroll});
  // Both buttons lie on top of the preview itself. Their places here are provisional;
  // UpdateSizeControls pins them to the lower corners.
  btnPrevious = new TButton(this);
  btnPrevious->SetParent(PictrelView1);
  btnPrevious->SetBounds(8, 0, 75, 25);
  btnPrevious->SetCaption("Previous");
  btnPrevious->OnClick = [this](TObject* s) { btnPreviousClick(s); };
  btnNext = new TButton(this);
  btnNext->SetParent(PictrelView1);
  btnNext->SetBounds(0, 0, 75, 25);
  btnNext->SetCaption("Next");
  btnNext->OnClick = [this](TObject* s) { btnNextClick(s); };

  tmrUpdatePreview = new TTimer(this);
  // Off until DelayedPrintPreview starts it. PrintPreview switches it off again, which makes it
  // fire once per burst of changes.
  tmrUpdatePreview->SetEnabled(false);
  tmrUpdatePreview->SetInterval(kPreviewDelayMs);
  // The sender is the timer and not btnPrint, so this call takes the preview branch.
  tmrUpdatePreview->OnTimer = [this](TObject* s) { PrintPreview(s); };

  // Gives PrepareImage and PrintPreview a valid, empty work image from the start.
  ClearWorkImage();
  // Comes last because it touches controls from every part of the constructor.
  UpdateSizeControls();
}

// The plain caption is remembered since PrintPreview builds the window title from it each time,
// adding the page or image count.
void TfkqPrnForm3::SetDialogCaption(const std::string& Value) {
  fDialogCaption = Value;
  SetCaption(Value);
}

void TfkqPrnForm3::UpdateLanguage() {
  TKQPrintFormBase::UpdateLanguage();
  btnPrint->SetCaption(KQWordTableGet(91));
  btnSetup->SetCaption(KQWordTableGet(104));
  // The English texts from the constructor are kept. For other languages the list is refilled, six
  // sizes first and the thumbnails entry after them, so the indexes keep their meaning and the
  // saved selection can be put back.
  if (!English()) {
    const int index = cmbPrintSize->ItemIndex();
    SetItems(cmbPrintSize, nullptr, kSizeWords, 6);
    cmbPrintSize->Items().Add(KQWordTableGet(157));
    cmbPrintSize->SetItemIndex(index);
  }
  // Clearing the list loses the selection, and PrintPreview would then take the missing index,
  // which is not 0, for "selected only".
  const int selector = cmbPrintSelector->ItemIndex();
  cmbPrintSelector->Items().Clear();
  cmbPrintSelector->Items().Add(KQWordTableGet(129));
  cmbPrintSelector->Items().Add(KQWordTableGet(130));
  cmbPrintSelector->SetItemIndex(selector);
  grpSize->SetCaption(Spaced(97));
  grpThumbnailsOther->SetCaption(Spaced(146));
  lblThumbnailStyle->SetCaption(Colon(149));
  lblThumbnailSpacing->SetCaption(Colon(150));
  btnPrevious->SetCaption(KQWordTableGet(155));
  btnNext->SetCaption(KQWordTableGet(156));
  const std::pair<TControl*, uint16_t> hints[] = {{Edit1, 106},
                                                  {Edit2, 105},
                                                  {Edit3, 107},
                                                  {Edit4, 108},
                                                  {cmbPrintSize, 109},
                                                  {edtGamma, 102},
                                                  {edtWidth, 31},
                                                  {edtHeight, 32},
                                                  {edtThumbnailColumns, 147},
                                                  {edtThumbnailRows, 148},
                                                  {edtPagesWide, 460},
                                                  {edtPagesHigh, 461},
                                                  {cmbThumbnailStyle, 149},
                                                  {edtThumbnailSpacing, 150}};
  for (const auto& [control, word] : hints) control->SetHint(KQWordTableGet(word));
}

// Shows the one set of number fields that fits the chosen size: width and height, thumbnail
// columns and rows, or poster pages. They occupy the same rows of the group, so two sets must not
// be visible together. It also runs on each resize to place the two page buttons.
void TfkqPrnForm3::UpdateSizeControls() {
  const int index = cmbPrintSize->ItemIndex();
  const bool specified = index == psSpecifiedSize;
  const bool poster = index == psMultiplePages;
  const bool thumbnails = index == kThumbnailsEntry;
  for (TControl* c :
       std::initializer_list<TControl*>{edtWidth, updWidth, edtHeight, updHeight, lblByX}) {
    // For the sizes that fix their own dimensions, width and height remain visible but greyed.
    c->SetEnabled(specified);
    c->SetVisible(!poster && !thumbnails);
  }
  for (TControl* c :
       std::initializer_list<TControl*>{edtThumbnailColumns, updThumbnailColumns, lblThumbnailsByX,
                                        edtThumbnailRows, updThumbnailRows})
    c->SetVisible(thumbnails);
  for (TControl* c : std::initializer_list<TControl*>{edtPagesWide, updPagesWide, lblPagesByX,
                                                      edtPagesHigh, updPagesHigh})
    c->SetVisible(poster);
  grpOther->SetVisible(!thumbnails);
  grpThumbnailsOther->SetVisible(thumbnails);
  btnPrevious->SetVisible(thumbnails);
  btnNext->SetVisible(thumbnails);
  // Measured from the current size of the view, so the buttons stay 8 pixels from its edges.
  const int32_t top = PictrelView1->Height() - 8 - btnPrevious->Height();
  btnPrevious->SetBounds(8, top, btnPrevious->Width(), btnPrevious->Height());
  btnNext->SetBounds(PictrelView1->Width() - 8 - btnNext->Width(), top, btnNext->Width(),
                     btnNext->Height());
}

// Fills the controls from the parameters of the owner. Without parameters the constructor's values
// stay.
void TfkqPrnForm3::LoadParameters() {
  if (!fPrintPreviewParams) return;
  const TIOPrintPreviewParams& p = *fPrintPreviewParams;
  LoadCommonParameters();
  // The thumbnails flag is stored apart from the size, and it wins when both are present.
  cmbPrintSize->SetItemIndex(p.PrintThumbnails() ? kThumbnailsEntry : p.Size());
  UpdateSizeControls();
  // A poster's pages are no image size, and there is no one image to measure.
  const bool poster = p.Size() == psMultiplePages;
  if (p.Width() > 0 && !poster) edtWidth->SetText(Number(p.Width()));
  if (p.Height() > 0 && !poster) edtHeight->SetText(Number(p.Height()));
  // For a poster the same two parameters hold page counts, so a width of 3.0 is shown as 3 pages.
  if (poster && p.Width() > 0)
    edtPagesWide->SetText(std::to_string(static_cast<int32_t>(p.Width())));
  if (poster && p.Height() > 0)
    edtPagesHigh->SetText(std::to_string(static_cast<int32_t>(p.Height())));
  edtThumbnailColumns->SetText(std::to_string(p.ThumbnailColumns()));
  edtThumbnailRows->SetText(std::to_string(p.ThumbnailRows()));
  cmbThumbnailStyle->SetItemIndex(p.ThumbnailStyle());
  edtThumbnailSpacing->SetText(Number(p.ThumbnailSpacing()));

  // FormClose stores -1 for a dialog left at its original size; that fails this test and the
  // built-in size stays.
  if (p.DlgWidth() >= 300 && p.DlgHeight() >= 200) {
    const TRect screen = KQMonitorRect(0);
    const int32_t sw = screen.Right - screen.Left, sh = screen.Bottom - screen.Top;
    SetClientSize(p.DlgWidth(), p.DlgHeight());
    // The client size is applied first, so Width and Height now include the frame. The window is
    // then limited to the screen and centred: 856 pixels on a screen 1920 wide start at 532.
    const int32_t w = std::min(Width(), sw), h = std::min(Height(), sh);
    SetBounds(std::max(screen.Left, (sw - w) / 2), std::max(screen.Top, (sh - h) / 2), w, h);
  }
}

// Writes the controls back into the parameters of the owner.
void TfkqPrnForm3::SaveParameters() {
  if (!fPrintPreviewParams) return;
  TIOPrintPreviewParams& p = *fPrintPreviewParams;
  // Read before the base class stores its own view of the controls, because that call overwrites
  // them.
  const TIOPrintPreviewSize size = p.Size();
  const double width = p.Width(), height = p.Height();
  TKQPrintFormBase::SaveParameters();
  // The thumbnails entry is no print size: the one-image settings stay.
  p.SetPrintThumbnails(Thumbnails());
  // Puts the saved one-image settings back, so that a later run without thumbnails finds them
  // unchanged.
  if (Thumbnails()) {
    p.SetSize(size);
    p.SetWidth(width);
    p.SetHeight(height);
  }
  p.SetThumbnailColumns(KQStrToIntDefA(edtThumbnailColumns->Text(), 4));
  p.SetThumbnailRows(KQStrToIntDefA(edtThumbnailRows->Text(), 5));
  // With no style chosen the index is -1, which is no style, so the stored one is kept.
  if (cmbThumbnailStyle->ItemIndex() >= 0)
    p.SetThumbnailStyle(static_cast<TIOPrintPreviewThumbnailStyle>(cmbThumbnailStyle->ItemIndex()));
  p.SetThumbnailSpacing(KQStrToFloatDef(edtThumbnailSpacing->Text(), 0.1));
}

void TfkqPrnForm3::ClearWorkImage() {
  // kqIO was made on a plain pointer to the old bitmap, so it has to go before the bitmap is
  // replaced, and a new one is made for the new bitmap.
  kqIO.reset();
  kqBitmap = std::make_unique<TKQBitmap>();
  kqIO = TPictrelIO::CreateFromBitmap(kqBitmap.get());
}

// Loads image Idx into the work image: from its file when the viewer keeps only thumbnails,
// otherwise or failing that from the viewer. An index out of range leaves the work image empty,
// for which PrintPreview shows a blank page.
void TfkqPrnForm3::PrepareImage(int32_t Idx) {
  ClearWorkImage();
  if (!srcview || Idx < 0 || Idx >= srcview->ImageCount()) return;
  bool loaded = false;
  // A viewer of thumbnails only prints from the file at full size.
  if (srcview->StoreType() != kqtNormal) {
    const std::string name = srcview->ImageFileName(Idx);
    if (IsFile(name)) {
      kqIO->LoadFromFile(name, -1);
      loaded = !kqIO->Aborting();
    }
    // A load that was broken off may have left part of an image behind, so the copy from the
    // viewer starts from a fresh one.
    if (!loaded) ClearWorkImage();
  }
  if (!loaded) srcview->CopyToKQBitmap(Idx, kqBitmap.get());
  TIOParamsVals* params = mio ? mio->Params(Idx) : nullptr;
  // The annotations are drawn into the pixels of the work image, so they must come after loading,
  // and preparing the same image again starts from a clean copy. An empty bitmap has nothing to
  // draw on.
  if (PrintAnnotations && params && kqBitmap->Width() > 0)
    DrawImagingAnnotations(*params, *kqBitmap);
}

// With nothing selected the last prepared image stays, but the preview is still renewed.
void TfkqPrnForm3::ShowSelectedImage() {
  if (PictrelMView1->SelectedImage() >= 0) PrepareImage(PictrelMView1->SelectedImage());
  DelayedPrintPreview(this);
}

void TfkqPrnForm3::DelayedPrintPreview(TObject*) {
  // Switching off and on starts the interval anew. A user typing three digits in quick succession
  // gets one preview, 750 ms after the last.
  tmrUpdatePreview->SetEnabled(false);
  tmrUpdatePreview->SetEnabled(true);
}

// Fills the dialog when it is shown: first the parameters, then one list entry per source image,
// then the selection.
void TfkqPrnForm3::FormActivate(TObject*) {
  // Lets the window paint itself before the copying of images keeps it busy.
  if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  TKQScreenCursorScope hourGlass(crHourGlass);
  PictrelMView1->LockUpdate();
  // Restores both states on every way out, including an exception while images are copied.
  // Otherwise the list would stay locked and PrintPreview would return at once for good.
  struct TUnlock {
    TfkqPrnForm3& Form;
    ~TUnlock() {
      Form.activating = false;
      Form.PictrelMView1->UnLockUpdate();
    }
  } unlock{*this};
  activating = true;
  cmbPosition->SetStyle(csDropDownList);
  // Taken before LoadParameters applies a stored size. FormClose compares against these, so a
  // stored size that the user leaves alone is stored again and not replaced by -1.
  fOriginalDlgWidth = ClientWidth();
  fOriginalDlgHeight = ClientHeight();
  LoadParameters();

  PictrelMView1->SetFillThumbnail(false);
  PictrelMView1->SetModernStyling(false, 0, 0);
  PictrelMView1->SetBackground(clBtnFace);
  PictrelMView1->SetThumbnailDisplayFilter(rfLanczos3);
  PictrelMView1->SetThumbnailsBorderColor(0xC0C0C0);

  srcview = mio ? dynamic_cast<TPictrelMView*>(mio->AttachedMView()) : nullptr;
  if (srcview) {
    for (int32_t idx = 0; idx < srcview->ImageCount(); ++idx) {
      // An entry is appended even when the source has no bitmap to give. The indexes of both
      // viewers thus stay in step, and the rest of the form uses an index from the list directly
      // for srcview and mio.
      const int32_t idx2 = PictrelMView1->AppendImage();
      if (TKQBitmap* b = srcview->GetTKQBitmap(idx)) {
        PictrelMView1->SetKQBitmapEx(idx2, b);
        // Gives back the bitmap obtained above once the list has been given it.
        srcview->ReleaseBitmap(idx, false);
      }
      // As the viewer shows it: this viewer knows no file to expand a macro with.
      std::string text = srcview->ShownText(idx, kqmtpTop);
      // The top text is preferred, then the bottom text; an image with neither is numbered from 1,
      // so index 0 becomes "Image 1".
      if (text.empty()) text = srcview->ShownText(idx, kqmtpBottom);
      if (text.empty()) text = "Image " + std::to_string(idx + 1);
      PictrelMView1->SetImageTopText(idx2, text);
      const TIOParamsVals* params = mio->Params(idx);
      TIOParamsVals* params2 = PictrelMView1->MIO()->Params(idx2);
      // The thumbnail preview is drawn by the list's own MIO, which finds the annotations only if
      // they are copied to it.
      if (PrintAnnotations && params && params2) params2->Assign(*params);
    }
  }
  if (PictrelMView1->ImageCount() > 0) PictrelMView1->SetSelectedImage(0);
  if (srcview && srcview->MultiSelectedImagesCount() > 0) PictrelMView1->CopySelection(srcview);
  cmbPrintSelector->SetItemIndex(0);
  // Cleared before the first preview is requested, since PrintPreview refuses to work while it is
  // set.
  activating = false;
  ShowSelectedImage();
  UpdateMarginsCaption();
}

// Settings are saved for any result but cancel.
void TfkqPrnForm3::FormClose(TObject*, TCloseAction&) {
  if (ModalResult() != mrCancel) SaveParameters();
  if (!fPrintPreviewParams) return;
  // The size the user gave the dialog is kept even when cancelled.
  fPrintPreviewParams->SetDlgWidth(ClientWidth() != fOriginalDlgWidth ? ClientWidth() : -1);
  // -1 stands for the original size, so a dialog nobody resized follows a change of the built-in
  // size.
  fPrintPreviewParams->SetDlgHeight(ClientHeight() != fOriginalDlgHeight ? ClientHeight() : -1);
}

void TfkqPrnForm3::FormResize(TObject*) {
  pnlPrintSelector->Invalidate();
  UpdateSizeControls();
  DelayedPrintPreview(this);
}

void TfkqPrnForm3::PictrelMView1MouseUp(TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
  ShowSelectedImage();
}

// Each click adds 20 pixels to both sides.
void TfkqPrnForm3::Add1Click(TObject*) {
  PictrelMView1->SetThumbnailSize(PictrelMView1->ThumbWidth() + 20,
                                  PictrelMView1->ThumbHeight() + 20);
}

void TfkqPrnForm3::Delete1Click(TObject*) {
  PictrelMView1->SetThumbnailSize(PictrelMView1->ThumbWidth() - 20,
                                  PictrelMView1->ThumbHeight() - 20);
}

void TfkqPrnForm3::btnNextClick(TObject*) {
  // The index is not checked here: PrintPreview brings it back into the range of pages, which may
  // have changed since the last drawing.
  ++fThumbnailPageIndex;
  DelayedPrintPreview(this);
}

void TfkqPrnForm3::btnPreviousClick(TObject*) {
  --fThumbnailPageIndex;
  DelayedPrintPreview(this);
}

// Reads all settings and then either prints, when the sender is btnPrint, or draws the preview.
// Having one method read the controls keeps the printed page and the preview in agreement.
void TfkqPrnForm3::PrintPreview(TObject* Sender) {
  // Nothing is drawn while the list is being filled, while it is empty, or while the window is too
  // small to show a page.
  if (activating || PictrelMView1->ImageCount() == 0 || Width() < 100 || Height() < 100) return;
  // The timer would otherwise go on firing, and one still pending has nothing left to do after
  // this call.
  tmrUpdatePreview->SetEnabled(false);
  const bool thumbnails = Thumbnails();
  // The thumbnails entry reads as the fit-to-page size.
  const TPageLayout l = ReadPageLayout(false);
  // The page count divides by them.
  const int32_t columns = std::max(1, KQStrToIntDefA(edtThumbnailColumns->Text(), 4));
  const int32_t rows = std::max(1, KQStrToIntDefA(edtThumbnailRows->Text(), 5));
  const double spacing = KQStrToFloatDef(edtThumbnailSpacing->Text(), 1.0) / UnitFactor();
  const bool drawBox = cmbThumbnailStyle->ItemIndex() == ptBorder;
  const bool drawShadow = cmbThumbnailStyle->ItemIndex() == ptSoftShadow;
  const bool drawText = fPrintPreviewParams && fPrintPreviewParams->ThumbnailShowText();
  const bool selectedOnly = cmbPrintSelector->ItemIndex() != 0;
  TKQScreenCursorScope hourGlass(crHourGlass);

  // The work image at its own resolution, through the component's filter.
  auto setUpWorkImage = [this](int32_t Idx) {
    // The work image is built from a bare bitmap, so the resolution has to come from the
    // parameters of the image it was taken from.
    if (const TIOParamsVals* params = mio ? mio->Params(Idx) : nullptr) {
      kqIO->Params().SetDpiX(params->DpiX());
      kqIO->Params().SetDpiY(params->DpiY());
    }
    if (mio) kqIO->SetPrintingFilterOnSubsampling(mio->PrintingFilterOnSubsampling());
  };

  if (Sender == btnPrint) {
    if (!srcview || !mio) return;
    RunPrintJob([&] {
      if (thumbnails) {
        // mio prints from its own viewer, so the selection made in the dialog is carried back
        // there first. This replaces the selection in the source viewer.
        if (selectedOnly) srcview->CopySelection(PictrelMView1);
        mio->PrintImages(columns, rows, spacing, spacing, selectedOnly, l.Left, l.Top, l.Right,
                         l.Bottom, drawBox, drawText, drawShadow, kGrey);
        return;
      }
      std::vector<int32_t> images;
      if (selectedOnly) {
        // The list holds source indexes, since both viewers number their images alike.
        images = PictrelMView1->MultiSelectedImagesList();
      } else {
        for (int32_t i = 0; i < srcview->ImageCount(); ++i) images.push_back(i);
      }
      for (size_t k = 0; k < images.size(); ++k) {
        PrepareImage(images[k]);
        // Between images only; a new page before the first would leave an empty sheet in front.
        if (k > 0) Printer()->NewPage();
        setUpWorkImage(images[k]);
        kqIO->PrintImage(nullptr, l.Left, l.Top, l.Right, l.Bottom, l.VerticalPos, l.HorizontalPos,
                         l.Size, l.Width, l.Height, l.Gamma);
      }
    });
    // The loop leaves the last printed image in the work bitmap, so the selected one is prepared
    // again.
    ShowSelectedImage();
    SetModalResult(mrOk);
    return;
  }

  TBitmap page;
  if (thumbnails) {
    const int32_t count = selectedOnly ? PictrelMView1->MultiSelectedImagesCount()
                                       : (srcview ? srcview->ImageCount() : 0);
    // Typed counts can multiply past 32 bits; the pages never outnumber the images.
    const int64_t perPage = int64_t{columns} * rows;
    // Rounds up: 50 images at 6 by 4 fill two pages of 24 and leave 2, which makes 3 pages.
    const auto pages = static_cast<int32_t>(count / perPage + (count % perPage ? 1 : 0));
    if (fThumbnailPageIndex < 0) fThumbnailPageIndex = 0;
    // Larger grids or a smaller selection reduce the pages: index 5 becomes 2 when only 3 pages
    // are left.
    if (fThumbnailPageIndex > pages - 1) fThumbnailPageIndex = pages - 1;
    btnPrevious->SetEnabled(fThumbnailPageIndex > 0);
    btnNext->SetEnabled(fThumbnailPageIndex < pages - 1);
    // The index counts from 0, the caption from 1.
    SetCaption(fDialogCaption + " (" +
               KQFormatWordNumbers(KQWordTableGet(153), {fThumbnailPageIndex + 1, pages}) + ")");
    // The preview is drawn from the copies in PictrelMView1, whose selection is the one in the
    // dialog, so the source viewer is not touched until something is printed.
    PictrelMView1->MIO()->PreviewPrintImages(
        &page, PictrelView1->ClientWidth(), PictrelView1->ClientHeight(), Printer(), columns, rows,
        spacing, spacing, selectedOnly, l.Left, l.Top, l.Right, l.Bottom, drawBox, drawText,
        drawShadow, kGrey, fThumbnailPageIndex);
  } else if (kqBitmap->Width() > 0 && kqBitmap->Height() > 0) {
    const int32_t count = selectedOnly ? PictrelMView1->MultiSelectedImagesCount()
                                       : (srcview ? srcview->ImageCount() : 0);
    SetCaption(fDialogCaption + " (" + KQFormatWordNumbers(KQWordTableGet(154), {count}) + ")");
    // The work image was prepared by ShowSelectedImage for this same index, so its resolution is
    // looked up there too.
    setUpWorkImage(PictrelMView1->SelectedImage());
    kqIO->PreviewPrintImage(&page, PictrelView1->ClientWidth(), PictrelView1->ClientHeight(),
                            Printer(), l.Left, l.Top, l.Right, l.Bottom, l.VerticalPos,
                            l.HorizontalPos, l.Size, l.Width, l.Height, l.Gamma);
  } else {
    // Nothing to show: a blank preview.
    page.SetPixelFormat(pf24bit);
    page.SetSize(1, 1);
    // All three bytes of the one 24-bit pixel at their maximum give white.
    page.ScanLine(0)[0] = page.ScanLine(0)[1] = page.ScanLine(0)[2] = 255;
  }
  ++previewCount;
  PictrelView1->KQBitmap()->CopyFromTBitmap(&page);
  PictrelView1->Update();
  // Fitted after the copy, because the zoom depends on the size of the new page.
  PictrelView1->Fit();
}

// Sets up the form, runs it modally and returns true only when it closed with mrOk, which
// PrintPreview sets after a print job. The fields have to be filled before ShowModal, because
// FormActivate reads them.
bool KQRunMultiPrintDialog(TPictrelMIO& Owner, const TKQPrintDialogRequest& Request) {
  auto form = std::make_unique<TfkqPrnForm3>(&Owner);
  form->mio = &Owner;
  if (Owner.PreviewFontEnabled())
    form->SetFont(Owner.PreviewFont());
  else if (TFont* f = KQDefaultDialogFont())
    form->SetFont(*f);
  form->fTaskName = Request.TaskName;
  form->fDialogsMeasureUnit = Owner.DialogsMeasureUnit();
  // Points into Owner, so what the dialog saves is in the owner's parameters at once.
  form->fPrintPreviewParams = &Owner.PrintPreviewParams();
  form->PrintAnnotations = Request.PrintAnnotations;
  // Without a caption of its own the request gets word 91, the one on the Print button.
  form->SetDialogCaption(Request.Caption.empty() ? KQWordTableGet(91) : Request.Caption);
  form->UpdateLanguage();
  return form->ShowModal() == mrOk;
}
