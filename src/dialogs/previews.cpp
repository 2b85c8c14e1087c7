/*
 * Runs a modal dialog that tries a picture operation on a small copy before applying it at full
 * size. RunPreviews copies the selected part of the picture into Pictrel1, shows the form, and on
 * OK writes Pictrel1's bitmap back as one undo step. Pictrel2 holds the extent of Pictrel1 being
 * shown, with the current page's operation applied; its single undo entry keeps the clean pixels
 * so the next preview starts from them. Page controls are loaded from the stored parameters on
 * first show, tracked in ars, while fDoChange holds back reactions to changes made by the code
 * itself.
 */
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/drawing_routines.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "platform/application.h"
#include "platform/current_application.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "proc/graph_filter.h"
#include "proc/proc_run.h"

namespace {

constexpr int kDesignWidth = 548;
constexpr int kDesignHeight = 454;
constexpr int kUpdateInterval = 250;

// Texts held in the rows (no pointers for the loader to relocate).
struct PageInfo {
  // The arrays must hold the text and its terminating zero: "Contrast/Brightness" has 19
  // characters and so fills UndoCaption exactly. A longer literal does not compile until the array
  // grows.
  char Caption[18];  // design caption
  TPreviewEffect Effect;
  char UndoCaption[20];
  uint16_t Word;  // tab caption in the word table
};

// Row order must match the pp page constants, because the row index becomes the tab's Tag and also
// indexes Tabs, ars and undos. Moving a row without its constant would load and apply another
// page's operation under this caption.
constexpr PageInfo kPages[kKQPreviewsPageCount] = {
    {"Contrast", peContrast, "Contrast/Brightness", 7},
    {"HSL", peHSL, "HSL adjust", 134},
    {"RGB", peRGB, "RGB adjust", 135},
    {"User filter", peUserFilt, "Convolution Filter", 72},
    {"HSV", peHSV, "HSV adjust", 133},
    {"Equalization", peEqualize, "Histogram adjust", 23},
    {"Bump map", peBumpMap, "Bump Map", 90},
    {"Lens", peLens, "Lens effect", 35},
    {"Wave", peWave, "Wave effect", 67},
    {"Morph filters", peMorph, "Morph", 73},
    {"Rotate", peRotate, "Rotate", 79},
    {"FFT", peFFT, "FFT", 136},
    {"Gamma Correction", peGamma, "Gamma Correction", 438},
    {"Sharpen", peSharpen, "Sharpen", 137},
    {"Resize", peResize, "Resize", 387},
    {"Soft Shadow", peSoftShadow, "Add Soft Shadow", 426},
    {"Auto-Enhance", peAutoEnhance, "Auto-Enhancement", 432},
    {"Cropping", peCrop, "Crop", 439},
};

// Word decorations of the language update. Built from the front by append:
// "literal" + std::string&& inserts at the front, where GCC 12 warns falsely
// of an overflowing copy.
std::string W(uint16_t i) {
  return KQWordTableGet(i) + ":";
}
std::string Spaced(uint16_t i) {
  return std::string(" ").append(KQWordTableGet(i)).append(" ");
}
std::string SpacedColon(uint16_t i) {
  return std::string(" ").append(KQWordTableGet(i)).append(":");
}

// The top bit of GetKeyState tells that the key is down. FormResize uses it to recognise a border
// drag in progress.
bool PrimaryButtonDown() {
  return (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
}

}  // namespace

namespace previews_detail {

// Writes with a point first and then swaps in the user's decimal separator, so that TextToFloat
// can read the text back.
std::string FloatToText(double v) {
  std::string s = KQFloatToStr(v);
  std::replace(s.begin(), s.end(), '.', KQGetDecimalSeparator());
  return s;
}

// Accepts blanks at both ends and one leading plus, which from_chars itself refuses. The whole
// rest must be a number: for "12a" it returns false although v has already become 12, so callers
// must test the result before using v.
bool TextToInt(const std::string& s, int32_t& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  // Empty or blank text ends with b == e and fails; a number beyond 32 bits fails through r.ec.
  return b != e && r.ec == std::errc() && r.ptr == e;
}

// Reads the user's separator as a point, so with a comma as separator both "1,5" and "1.5" give
// 1.5. As in TextToInt, v may have been written when the result is false.
bool TextToFloat(const std::string& s, double& v) {
  std::string t = s;
  std::replace(t.begin(), t.end(), KQGetDecimalSeparator(), '.');
  const size_t b = t.find_first_not_of(' ');
  const size_t e = t.find_last_not_of(' ');
  // Must come before the substr below, which throws when its start is npos.
  if (b == std::string::npos) return false;
  t = t.substr(b, e - b + 1);
  const char* first = t.data();
  if (*first == '+') ++first;
  auto r = std::from_chars(first, t.data() + t.size(), v);
  // from_chars also reads "inf" and "nan" as numbers; isfinite keeps them out of the pages'
  // calculations.
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

// Like the other makers here, this hands the new control to Owner and returns a plain pointer for
// further setup. The form's destructor is defaulted, so freeing the control rests on that
// ownership.
TLabel* MakeLabel(TComponent* Owner, TWinControl* Parent, int X, int Y, const std::string& Text) {
  auto* l = new TLabel(Owner);
  l->SetParent(Parent);
  l->SetBounds(X, Y, 60, 13);
  l->SetCaption(Text);
  return l;
}

TEdit* MakeEdit(TComponent* Owner, TWinControl* Parent, int X, int Y, const std::string& Text,
                int Width) {
  auto* e = new TEdit(Owner);
  e->SetParent(Parent);
  e->SetBounds(X, Y, Width, 21);
  e->SetText(Text);
  return e;
}

// The position is left unset, and handlers are attached by the caller afterwards, so setting the
// range here cannot reach them.
TTrackBar* MakeBar(TComponent* Owner, TWinControl* Parent, int X, int Y, int Width, int Min,
                   int Max, int Frequency) {
  auto* b = new TTrackBar(Owner);
  b->SetParent(Parent);
  b->SetBounds(X, Y, Width, 30);
  b->SetMin(Min);
  b->SetMax(Max);
  b->SetFrequency(Frequency);
  return b;
}

TCheckBox* MakeCheck(TComponent* Owner, TWinControl* Parent, int X, int Y,
                     const std::string& Text) {
  auto* c = new TCheckBox(Owner);
  c->SetParent(Parent);
  c->SetBounds(X, Y, 110, 17);
  c->SetCaption(Text);
  return c;
}

// Rounds toward zero, so -2.7 gives -2 and not -3. The value must fit 32 bits; the cast is
// undefined otherwise.
int32_t Trunc(double v) {
  return static_cast<int32_t>(std::trunc(v));
}

}  // namespace previews_detail

using namespace previews_detail;

// A tag outside the table, such as the -1 of CurrentPage, gives an empty text and never null. The
// pointer refers to static storage and stays valid.
const char* KQPreviewsUndoCaption(int Tag) {
  return Tag >= 0 && Tag < kKQPreviewsPageCount ? kPages[Tag].UndoCaption : "";
}

// Builds the controls at their 96 dpi design positions. Sizes for the actual window come later
// from FormResize, captions in the user's language from UpdateLanguage, and values from
// LoadPageControls.
TfPreviews::TfPreviews(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Previews");
  SetClientSize(kDesignWidth, kDesignHeight);
  SetPosition(poScreenCenter);
  SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
  TFont f;
  f.Name = "Tahoma";
  f.SetHeight(-11);
  SetFont(f);

  auto label = [this](TWinControl* parent, int x, int y, const char* text) {
    return MakeLabel(this, parent, x, y, text);
  };
  auto button = [this](int x, int y, int w, int h, const char* text) {
    auto* b = new TBitBtn(this);
    b->SetParent(this);
    b->SetBounds(x, y, w, h);
    b->SetCaption(text);
    return b;
  };
  auto edit = [this](TWinControl* parent, int x, int y, const char* text) {
    return MakeEdit(this, parent, x, y, text, 50);
  };
  auto panel = [this](TWinControl* parent, int x, int y) {
    auto* p = new TPanel(this);
    p->SetParent(parent);
    p->SetBounds(x, y, 40, 21);
    p->SetColor(clBlack);
    p->SetVisible(false);
    // The panels share one handler, which finds the clicked one through its sender.
    p->OnClick = [this](TObject* s) { ColorPanelClick(s); };
    return p;
  };

  Label1 = label(this, 9, 5, "Source:");
  Label2 = label(this, 233, 5, "Result:");
  Pictrel1 = new TPictrelView(this);
  Pictrel1->SetParent(this);
  Pictrel1->SetBounds(9, 21, 191, 135);
  Pictrel1->SetBackground(clBtnFace);
  Pictrel1->SetMouseInteract(TKQMouseInteract{miZoom, miScroll});
  Pictrel1->SetSelectionOptions(
      TKQSelectionOptions{kqsoAnimated, kqsoSizeable, kqsoMoveable, kqsoMarkOuter, kqsoCanScroll});
  Pictrel1->OnViewChange = [this](TObject* s, int32_t c) { Pictrel1ViewChange(s, c); };
  Pictrel1->OnSelectionChange = [this](TObject* s) { Pictrel1SelectionChange(s); };
  Pictrel2 = new TPictrelView(this);
  Pictrel2->SetParent(this);
  Pictrel2->SetBounds(233, 21, 191, 135);
  Pictrel2->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Pictrel2MouseUp(s, b, sh, x, y);
  };
  // Copies the handler just assigned, so a press and a release both run Pictrel2MouseUp. This line
  // has to follow the assignment above.
  Pictrel2->OnMouseUp = Pictrel2->OnMouseDown;

  ResultToSourceButton = button(207, 74, 21, 25, "");
  ResultToSourceButton->SetHint("Copy Result to Source");
  ResultToSourceButton->OnClick = [this](TObject* s) { ResultToSourceButtonClick(s); };
  OkButton = button(456, 21, 75, 25, "OK");
  OkButton->SetDefault(true);
  // The button sets the modal result itself, before OkButtonClick has done its work; that is why
  // the handler sets it back to mrNone when the operation throws.
  OkButton->SetModalResult(mrOk);
  OkButton->SetAnchors(TAnchors{akTop, akRight});
  OkButton->OnClick = [this](TObject* s) { OkButtonClick(s); };
  CancelButton = button(456, 52, 75, 25, "Cancel");
  CancelButton->SetCancel(true);
  // Cancel needs no handler: RunPreviews returns without touching the picture unless the modal
  // result is mrOk.
  CancelButton->SetModalResult(mrCancel);
  PreviewButton = button(456, 100, 75, 25, "Preview");
  PreviewButton->OnClick = [this](TObject* s) { PreviewButtonClick(s); };
  ResetButton = button(456, 131, 75, 25, "Reset");
  ResetButton->OnClick = [this](TObject* s) { ResetButtonClick(s); };

  PageControl1 = new TPageControl(this);
  PageControl1->SetParent(this);
  PageControl1->SetBounds(9, 173, 510, 207);
  PageControl1->SetHotTrack(true);
  PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
  // The sheets get their Tag in FormActivate, not here; CurrentPage depends on it.
  for (int i = 0; i < kKQPreviewsPageCount; ++i) {
    Tabs[i] = new TTabSheet(this);
    Tabs[i]->SetPageControl(PageControl1);
    Tabs[i]->SetCaption(kPages[i].Caption);
  }

  chkLockPreview = new TCheckBox(this);
  chkLockPreview->SetParent(this);
  chkLockPreview->SetBounds(9, 390, 150, 17);
  chkLockPreview->SetCaption("Lock Preview");
  chkLockPreview->SetHint("Automatically updates your preview with the changes you have selected");
  chkLockPreview->SetAnchors(TAnchors{akLeft, akBottom});
  chkLockPreview->OnClick = [this](TObject* s) { chkLockPreviewClick(s); };

  tmrUpdatePreview = new TTimer(this);
  // Starts switched off. PreviewChanged switches it on after a change and off again when it fires,
  // so it works as a one-shot delay of 250 ms.
  tmrUpdatePreview->SetEnabled(false);
  tmrUpdatePreview->SetInterval(kUpdateInterval);
  tmrUpdatePreview->OnTimer = [this](TObject* s) { tmrUpdatePreviewTimer(s); };

  // Rotate page.
  TTabSheet* rot = Tabs[ppRotate];
  lblRotate = label(rot, 8, 12, "Rotate:");
  edtRotate = edit(rot, 80, 8, "0");
  // Attached after the edit has received its "0", so the starting text cannot trigger a preview of
  // a half-built form. The crop edits below follow the same order.
  edtRotate->OnChange = [this](TObject* s) { edtRotateChange(s); };
  TrackBarRotate = MakeBar(this, rot, 140, 4, 350, -18000, 18000, 500);
  TrackBarRotate->OnChange = [this](TObject* s) { TrackBarRotateChange(s); };
  lblFlip = label(rot, 8, 50, " Flip:");
  chkFlipHorz = MakeCheck(this, rot, 80, 48, "Horizontally");
  chkFlipHorz->OnClick = [this](TObject* s) { chkFlipClick(s); };
  chkFlipVert = MakeCheck(this, rot, 190, 48, "Vertically");
  chkFlipVert->OnClick = [this](TObject* s) { chkFlipClick(s); };
  lblRotateBackground = label(rot, 8, 84, "Background:");
  lblRotateBackground->SetVisible(false);
  pnlRotateBackground = panel(rot, 80, 80);

  // Cropping page.
  TTabSheet* crop = Tabs[ppCrop];
  lblCropImage = label(crop, 8, 8, "Crop Image:");
  lblCropLeft = label(crop, 8, 36, "Left:");
  lblCropTop = label(crop, 8, 64, "Top:");
  lblCropRight = label(crop, 160, 36, "Right:");
  lblCropBottom = label(crop, 160, 64, "Bottom:");
  edtCropLeft = edit(crop, 70, 32, "0");
  edtCropTop = edit(crop, 70, 60, "0");
  edtCropRight = edit(crop, 230, 32, "0");
  edtCropBottom = edit(crop, 230, 60, "0");
  for (TEdit* e : {edtCropLeft, edtCropTop, edtCropRight, edtCropBottom})
    e->OnChange = [this](TObject* s) { CropChange(s); };
  lblCropBackground = label(crop, 8, 96, "Background:");
  lblCropBackground->SetVisible(false);
  pnlCropBackground = panel(crop, 80, 92);

  // These four build the remaining pages and must run before UpdateLanguage and FormActivate,
  // which use controls such as Button7, HistogramBox1 and ListBox1 that are not created above.
  CreateTonePages();
  CreateFilterPages();
  CreateAnalysisPages();
  CreateFFTPage();

  // Creation proper.
  CurrentOp.clear();
  UndoCaption.clear();
  // The preview manages its undo by hand: RefreshPreview saves the clean pixels once and
  // PreviewChanged returns to them. An automatic entry made by an operation would get in between.
  Pictrel2->Proc()->SetAutoUndo(false);
  Pictrel2->Proc()->SetUndoLocation(kqMemory);
  PageControl1->SetActivePage(Tabs[ppContrast]);
  Pictrel1->SetZoomFilter(GlobalSettings().DefaultPreviewsZoomFilter());
  Pictrel2->SetZoomFilter(GlobalSettings().DefaultPreviewsZoomFilter());

  // Attached last, so neither handler can run during construction, when SetClientSize has been
  // called but the controls do not exist yet.
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnResize = [this](TObject* s) { FormResize(s); };
}

TfPreviews::~TfPreviews() = default;

// Keeps a copy of the font and pushes it to the form's TStdControl components existing at that
// moment. The constructor's call finds none yet; those from UpdateLanguage and RunPreviews come
// after the controls are built.
void TfPreviews::SetFont(const TFont& Value) {
  font_.Assign(Value);
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TStdControl*>(Components(i))) c->SetFont(font_);
}

// Gives -1 when no page is active, so callers test for that before indexing ars, undos or kPages.
int TfPreviews::CurrentPage() const {
  TTabSheet* p = PageControl1->ActivePage();
  return p ? p->Tag() : -1;
}

// ------------------------------------------------------------ life of one opening

void TfPreviews::FormActivate(TObject*) {
  // Prepares one opening: empties the operation log, forgets which pages were loaded, chooses the
  // visible tabs and the first page, and only then lays out and computes the first preview.
  fResized = false;
  if (OpList) OpList->clear();
  fDoProgress = false;
  fDoChange = true;
  // Clears the loaded marks, so a page reads its stored values again when first shown in this
  // opening.
  LoadPageControls(true);
  if (!GlobalSettings().UseButtonGlyphsInDialogs()) {
    OkButton->SetGlyph(nullptr);
    CancelButton->SetGlyph(nullptr);
  }
  chkLockPreview->SetChecked(DefaultLockPreview);
  PreviewButton->SetEnabled(!DefaultLockPreview);
  PreviewButton->SetVisible(!DefaultLockPreview);
  ResetButton->SetVisible(ShowReset);
  // The histogram draws from the result viewer, so RefreshPreview can update it once the operation
  // has run.
  HistogramBox1->SetAttachedPictrelProc(Pictrel2->Proc());

  // Hidden while tabs appear and disappear, so that the intermediate states are not seen; shown
  // again once the active page is set.
  PageControl1->SetVisible(false);
  TTabSheet* first = nullptr;
  int visible = 0;
  for (int i = 0; i < kKQPreviewsPageCount; ++i) {
    const bool show = pe.Contains(peAll) || pe.Contains(kPages[i].Effect);
    Tabs[i]->SetTabVisible(show);
    Tabs[i]->SetTag(i);
    if (show) {
      ++visible;
      if (!first) first = Tabs[i];
    }
  }
  // A page chosen beforehand, for instance by the OnPreview handler, wins over the first visible
  // tab.
  if (InitialPage) first = InitialPage;
  // With a single effect there is nothing to switch between, so the tabs go and the page's caption
  // becomes the window title. With pe holding just peLens, visible is 1 and the window is titled
  // with the Lens tab's caption. With no effect at all, first may still be null here.
  if (!pe.Contains(peAll) && visible <= 1) {
    for (TTabSheet* t : Tabs) t->SetTabVisible(false);
    PageControl1->SetStyle(tsFlatButtons);
    if (first) SetCaption(first->Caption());
  }
  PageControl1->SetActivePage(first);
  PageControl1->SetVisible(true);
  for (TPictrelView* v : {Pictrel1, Pictrel2}) {
    v->SetChessboardStyle(12, bsSolid);
    v->SetBackground(GlobalSettings().PreviewImageBackgroundColor());
    v->SetBackgroundStyle(GlobalSettings().PreviewImageBackgroundStyle());
  }
  Pictrel1->Fit();
  ListBox1->Items().Clear();
  for (int32_t i = 0; i < KQFilterPresetCount(); ++i)
    ListBox1->Items().Add(KQGetFilterPresetName(i));
  // The buttons' captions are known now (glyphs gone or kept).
  FormResize(this);
  if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  // Called directly so that the first page goes through the same path as a later tab change: load,
  // mouse mode, preview.
  PageControl1Change(PageControl1);
}

// Loading comes first, because the preview takes its settings from the controls. A page already
// loaded keeps what the user entered.
void TfPreviews::PageControl1Change(TObject*) {
  LoadPageControls(false);
  UpdateSourceInteraction();
  RefreshPreview();
}

// Sets what the mouse may do in the source view for the current page. It also runs after each page
// operation, so it must bear being called repeatedly on the same page.
void TfPreviews::UpdateSourceInteraction() {
  const int page = CurrentPage();
  // This is a copy of the set; the changes take effect at SetMouseInteract in the switch below.
  TKQMouseInteract mi = Pictrel1->MouseInteract();
  if (page == ppCrop) {
    mi.Include(miSelect);
  } else {
    mi.Exclude(miZoom);
    mi.Exclude(miScroll);
    if (Pictrel1->Selected()) Pictrel1->DeSelect();
  }
  switch (page) {
    case ppBumpMap:
    case ppLens:
    case ppWave:
    case ppRotate:
    case ppFFT:
    case ppResize:
    case ppSoftShadow:
    case ppCrop:
      mi.Exclude(miZoom);
      Pictrel1->SetMouseInteract(mi);
      break;
    default:
      // Pages outside the list above allow zooming and start from the whole source fitted in its
      // view.
      mi.Include(miZoom);
      Pictrel1->SetMouseInteract(mi);
      Pictrel1->Fit();
      break;
  }
  // Comes after the mouse mode is set, so the rectangle is selected with selecting already
  // allowed.
  if (page == ppCrop) SelectCropRectangle();
}

void TfPreviews::LoadPageControls(bool Reset) {
  // Clearing the marks makes the current page reload now and the others when they are next opened.
  if (Reset) ars.fill(false);
  // Filling the controls fires their change handlers; with fDoChange off, Pictrel1ViewChange and
  // others that test it do nothing. It is switched on at the end whatever it was before, so calls
  // do not nest.
  fDoChange = false;
  const int page = CurrentPage();
  if (page >= 0 && !ars[page] && fIPDialogParams) {
    // Before loading: a page may choose its caption by what it loads.
    undos[page] = kPages[page].UndoCaption;
    LoadPage(page);
    ars[page] = true;
  }
  fDoChange = true;
}

// Pages never opened are skipped: their controls still hold construction values, which would
// overwrite the user's stored parameters.
void TfPreviews::SavePageControls() {
  if (!fIPDialogParams) return;
  for (int i = 0; i < kKQPreviewsPageCount; ++i)
    if (ars[i]) SavePage(i);
}

// The group loaders get the tag whatever the page is, and each must decide from it whether there
// is anything to load. Loaders and savers have to cover the same pages.
void TfPreviews::LoadPage(int Tag) {
  LoadTonePage(Tag);
  LoadFilterPage(Tag);
  LoadGeometryPage(Tag);
  LoadAnalysisPage(Tag);
  if (Tag == ppFFT) LoadFFTPage();
}

void TfPreviews::SavePage(int Tag) {
  SaveTonePage(Tag);
  SaveFilterPage(Tag);
  SaveGeometryPage(Tag);
  SaveAnalysisPage(Tag);
  if (Tag == ppFFT) SaveFFTPage();
}

// ------------------------------------------------------------ preview

void TfPreviews::RefreshPreview() {
  // Rebuilds the preview from the source: take the shown extent, stretch it into the result
  // bitmap, save that clean state, then apply the page's operation. Painting stays locked
  // throughout, so the unprocessed pixels are not shown in between, and the guard unlocks it when
  // something throws.
  Pictrel2->LockPaint();
  struct Unlock {
    TPictrelView* v;
    ~Unlock() {
      if (v) v->UnLockPaint();
    }
  } unlock{Pictrel2};
  TKQBitmap* src = Pictrel1->KQBitmap();
  TKQBitmap* dst = Pictrel2->KQBitmap();
  int32_t w = std::max(1, Pictrel1->ExtentX());
  int32_t h = std::max(1, Pictrel1->ExtentY());
  int32_t xd, yd, dxd, dyd, xs, ys, dxs, dys;
  Pictrel1->GetRenderRectangles(xd, yd, dxd, dyd, xs, ys, dxs, dys);
  ExtendToResult(w, h, xs, ys, dxs, dys);
  dst->Allocate(w, h, kq24RGB);
  // PreviewToSource needs these to map a point in the result back to the picture, so they must
  // describe the very stretch made below.
  fPreviewXs = xs;
  fPreviewYs = ys;
  fPreviewDxs = dxs;
  fPreviewDys = dys;
  fPreviewW = w;
  fPreviewH = h;
  if (src->Width() > 0 && src->Height() > 0 && dxs > 0 && dys > 0) {
    src->StretchRectTo(dst, 0, 0, w, h, xs, ys, dxs, dys,
                       GlobalSettings().DefaultPreviewsZoomFilter(), 255, 1);
    if (src->HasAlphaChannel() && dst->HasAlphaChannel())
      dst->AlphaChannel()->SetFull(src->AlphaChannel()->Full());
  }
  ShowPreviewAtSourceExtent();
  // Leaves exactly one entry, the clean pixels before the operation. PreviewChanged relies on it
  // as its starting point.
  Pictrel2->Proc()->ClearUndo();
  Pictrel2->Proc()->SaveUndo();
  // Runs on the freshly stretched pixels, before the page operation changes them.
  if (CurrentPage() == ppFFT) RebuildReducedFT();
  ApplyPageOperation(Pictrel2, true);
  // Unlocked early so that the histogram update below happens with painting on; the null then
  // keeps the guard from unlocking a second time.
  unlock.v->UnLockPaint();
  unlock.v = nullptr;
  if (CurrentPage() == ppEqualization) {
    HistogramBox1->Update();
    ++histogramRefreshes_;
  }
}

void TfPreviews::ExtendToResult(int32_t& W, int32_t& H, int32_t Xs, int32_t Ys, int32_t& Dxs,
                                int32_t& Dys) {
  // The source's scroll bars narrow what it shows; the result has none and
  // shows as much more of the picture, at the same scale, as fills it.
  TKQBitmap* src = Pictrel1->KQBitmap();
  // An empty extent or view would make the scale below zero or a division by zero; the sizes then
  // stay as they are.
  if (Dxs <= 0 || Dys <= 0 || W <= 0 || H <= 0) return;
  // n is the shown size in result pixels and d the same stretch in source pixels. With n 180, d
  // 360, start 0, size 400 and room 191 the scale is 2, 20 more pixels would fit the picture, and
  // grown is min(191, 200) = 191, so d becomes 382. Nothing changes when the room is used up or
  // the picture ends.
  const auto extend = [](int32_t& n, int32_t& d, int32_t start, int32_t size, int32_t room) {
    const double scale = static_cast<double>(d) / n;  // source pixels per result pixel
    const int32_t more = Trunc((size - (start + d)) / scale);
    const int32_t grown = std::min(room, n + std::max(more, 0));
    if (grown <= n) return;
    d = std::min(size - start, static_cast<int32_t>(std::lround(grown * scale)));
    n = grown;
  };
  extend(W, Dxs, Xs, src->Width(), Pictrel2->ClientWidth());
  extend(H, Dys, Ys, src->Height(), Pictrel2->ClientHeight());
}

// Maps a pixel of the result to the source pixel it was stretched from. Outside the preview it
// returns false and leaves X and Y alone.
bool TfPreviews::PreviewToSource(int32_t Px, int32_t Py, int32_t& X, int32_t& Y) const {
  if (Px < 0 || Py < 0 || Px >= fPreviewW || Py >= fPreviewH || fPreviewDxs <= 0 ||
      fPreviewDys <= 0)
    return false;
  // The stretch's own steps, in 1/16384 of a pixel.
  const int64_t sx = Trunc(static_cast<double>(fPreviewDxs) / fPreviewW * 16384);
  // Fixed-point steps truncate as the stretch does: 100 source pixels over 30 give 3.333 * 16384 =
  // 54613, and pixel 29 lands on 29 * 54613 >> 14 = 96. Rounding down keeps the result inside the
  // extent, and the 64-bit product cannot overflow.
  const int64_t sy = Trunc(static_cast<double>(fPreviewDys) / fPreviewH * 16384);
  X = static_cast<int32_t>(fPreviewXs + ((int64_t{Px} * sx) >> 14));
  Y = static_cast<int32_t>(fPreviewYs + ((int64_t{Py} * sy) >> 14));
  return true;
}

// Without Force this only arms the timer, and only when the preview is locked; otherwise the
// change waits for the Preview button. With Force it recomputes at once.
void TfPreviews::PreviewChanged(bool Force) {
  // Switching the timer off and on again restarts its wait, so dragging a track bar leads to one
  // preview 250 ms after the last change and not to one for each step.
  tmrUpdatePreview->SetEnabled(false);
  if (!Force) {
    if (chkLockPreview->Checked()) tmrUpdatePreview->SetEnabled(true);
    return;
  }
  // Returns to the clean pixels saved by RefreshPreview. Without this each preview would be
  // applied on top of the previous one and the effect would build up.
  Pictrel2->Proc()->Undo();
  ShowPreviewAtSourceExtent();
  ApplyPageOperation(Pictrel2, true);
  Pictrel2->Invalidate();
}

void TfPreviews::ShowPreviewAtSourceExtent() {
  // The clean preview source is the source's shown extent, so it fills the
  // result viewer at 100%. Pages that fit their result (Cropping, Rotate,
  // Soft Shadow) change the zoom afterwards; without this the next page or
  // preview would keep their zoom and show the extent as a small patch.
  Pictrel2->SetZoom(100);
  Pictrel2->SetViewXY(0, 0);
  Pictrel2->Update();
}

void TfPreviews::tmrUpdatePreviewTimer(TObject*) {
  PreviewChanged(true);
}
void TfPreviews::PreviewButtonClick(TObject*) {
  PreviewChanged(true);
}

void TfPreviews::chkLockPreviewClick(TObject*) {
  // The preview is brought up to date whichever way the box changes. The Preview button is shown
  // just while the lock is off.
  PreviewChanged(true);
  const bool off = !chkLockPreview->Checked();
  PreviewButton->SetEnabled(off);
  PreviewButton->SetVisible(off);
}

// The one place where a page's operation is run: on Pictrel2 for a preview, on Pictrel1 when the
// result is to be kept. Both therefore follow the same controls.
void TfPreviews::ApplyPageOperation(TPictrelView* View, bool IsPreview) {
  TPictrelProc* proc = View->Proc();
  // The viewer's own progress event comes back also when the page's
  // operation is refused.
  struct RestoreProgress {
    TPictrelProc* proc;
    TKQProgressEvent saved;
    ~RestoreProgress() { proc->OnProgress = saved; }
  } restoreProgress{proc, proc->OnProgress};
  // Progress is reported just for the run started by OK, which sets fDoProgress. The guard above
  // must exist first, since it copies the handler being replaced here.
  proc->OnProgress = fDoProgress ? Progress.fOnProgress : TKQProgressEvent{};
  // An operation that leaves no text must not be logged under the text of the one before.
  CurrentOp.clear();
  switch (CurrentPage()) {
    case ppRotate:
      RotateOperation(View, IsPreview);
      break;
    case ppCrop:
      CropOperation(View, IsPreview);
      break;
    case ppResize:
      ResizeOperation(View, IsPreview);
      break;
    case ppEqualization:
      EqualizeOperation(View);
      break;
    case ppFFT:
      FFTOperation(View, IsPreview);
      break;
    // The remaining pages are offered to both groups, so each of these two must ignore pages that
    // are not its own.
    default:
      ToneOperation(View, IsPreview);
      FilterOperation(View, IsPreview);
      break;
  }
  if (IsPreview) ++previewCount_;
  UpdateSourceInteraction();
}

// Applies the operation to the source at full size, then builds a new preview from the changed
// source. That preview runs the page's operation once more, with the controls as they still are.
void TfPreviews::ApplyToSource() {
  ApplyPageOperation(Pictrel1, false);
  Pictrel1->Update();
  Pictrel1->Invalidate();
  RefreshPreview();
}

void TfPreviews::Pictrel1ViewChange(TObject*, int32_t) {
  // Fits and zooms while the form is being built come before any page is loaded.
  if (fDoChange) RefreshPreview();
}

// ------------------------------------------------------------ buttons

void TfPreviews::OkButtonClick(TObject*) {
  TCursor saved = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
  struct Restore {
    TCursor c;
    // Restores the cursor on the normal way out and when the operation throws.
    ~Restore() { Screen->SetCursor(c); }
  } restore{saved};
  fDoProgress = true;
  try {
    // The user has seen the operation on a reduced extent; here it runs on the whole copy.
    ApplyPageOperation(Pictrel1, false);
  } catch (...) {
    // The button has closed the dialog already: a refused operation keeps
    // it open, and nothing goes back to the picture or its undo list.
    fDoProgress = false;
    SetModalResult(mrNone);
    throw;
  }
  Pictrel1->Update();
  const int page = CurrentPage();
  if (page >= 0) UndoCaption += undos[page];
  // Stored after the operation has succeeded, so a refused one leaves the parameters as they were.
  SavePageControls();
  // RunPreviews reads this field after the dialog closes and keeps the choice for the next
  // opening.
  DefaultLockPreview = chkLockPreview->Checked();
  if (!CurrentOp.empty() && OpList) OpList->push_back(CurrentOp);
}

void TfPreviews::ResultToSourceButtonClick(TObject*) {
  // Logged once applied: a refused operation leaves no line.
  const std::string op = CurrentOp;
  ApplyToSource();
  // The text was taken before ApplyToSource, because the preview made at its end rewrites
  // CurrentOp.
  if (!op.empty() && OpList) OpList->push_back(op);
  // The controls go back to the stored values, and the refresh below shows them; otherwise the
  // preview would show the same operation applied a second time to the new source.
  LoadPageControls(true);
  RefreshPreview();
  const int page = CurrentPage();
  // The comma prepares for the next part: copying a Rotate result and then pressing OK on Sharpen
  // gives "Rotate,Sharpen" when the pages keep their table captions.
  if (page >= 0) UndoCaption += undos[page] + ",";
}

void TfPreviews::ResetButtonClick(TObject*) {
  // A hard reset puts the stored parameters back to their defaults. Without it, reloading brings
  // back the values last stored.
  if (HardReset && fIPDialogParams) fIPDialogParams->SetDefaultParams();
  const int page = CurrentPage();
  // Forgetting just this page makes the load below read it again while the other pages keep their
  // edits. With ResetAllTabs the load clears all marks itself.
  if (!ResetAllTabs && page >= 0) ars[page] = false;
  LoadPageControls(ResetAllTabs);
  PreviewChanged(true);
}

// ------------------------------------------------------------ layout

void TfPreviews::FormResize(TObject*) {
  // Design numbers are for 96 dpi. At 120 dpi s is 1.25, so the minimum size becomes 685 by 567.
  const double s = PixelsPerInch() / 96.0;
  fResized = true;
  TSizeConstraints c = Constraints();
  c.MinWidth = Trunc(kDesignWidth * s);
  c.MinHeight = Trunc(kDesignHeight * s);
  if (c.MinWidth != Constraints().MinWidth || c.MinHeight != Constraints().MinHeight)
    SetConstraints(c);
  // The design size counts the window frame (8 pixels across, 34 down);
  // this form's size has no frame, so its own size stands for that one.
  const int32_t dx = Trunc((Width() - kDesignWidth * s) / 2);
  const int32_t dy = Trunc(Height() - kDesignHeight * s);
  const int32_t pw = Trunc(191 * s + dx), ph = Trunc(135 * s + dy);
  Pictrel1->SetBounds(Pictrel1->Left(), Pictrel1->Top(), pw, ph);
  Pictrel2->SetBounds(Trunc(dx + 233 * s), Pictrel2->Top(), pw, ph);
  const int32_t p2Bottom = Pictrel2->Top() + Pictrel2->Height();
  ResetButton->SetBounds(ResetButton->Left(), p2Bottom - ResetButton->Height(),
                         ResetButton->Width(), ResetButton->Height());
  PreviewButton->SetBounds(PreviewButton->Left(),
                           ResetButton->Top() - Trunc(6 * s) - PreviewButton->Height(),
                           PreviewButton->Width(), PreviewButton->Height());
  // While the border is being dragged the fit, and the new preview it can cause, are left out;
  // Dispatch makes up for them when the drag ends.
  if (!PrimaryButtonDown()) Pictrel1->Fit();
  ResultToSourceButton->SetBounds(Trunc(dx + 206 * s), Trunc(70 * s + dy / 2),
                                  ResultToSourceButton->Width(), ResultToSourceButton->Height());
  Label2->SetBounds(Trunc(dx + 231 * s), Label2->Top(), Label2->Width(), Label2->Height());
  chkLockPreview->SetBounds(chkLockPreview->Left(),
                            Height() - chkLockPreview->Height() - Trunc(45 * s),
                            chkLockPreview->Width(), chkLockPreview->Height());
  const int32_t pcTop = Trunc(10 * s + Pictrel1->Top() + Pictrel1->Height());
  // The pages take what is left between the views and the check box. In a low window that
  // difference can be negative, hence the limit at zero.
  PageControl1->SetBounds(Pictrel1->Left(), pcTop, Trunc(ClientWidth() - 20 * s),
                          std::max(0, Trunc(chkLockPreview->Top() - 8 * s - pcTop)));
  // One column of buttons as wide as the widest caption needs.
  int32_t columnWidth = OkButton->Width();
  for (TBitBtn* b : {OkButton, CancelButton, PreviewButton, ResetButton})
    columnWidth = std::max({columnWidth, b->Width(), b->TextNeed().cx});
  const int32_t okLeft = ClientWidth() - columnWidth - Trunc(12 * s);
  for (TBitBtn* b : {OkButton, CancelButton, PreviewButton, ResetButton})
    b->SetBounds(okLeft, b->Top(), columnWidth, b->Height());
}

void TfPreviews::Dispatch(TMessage& Message) {
  // The message also ends a plain move; fResized restricts the fit to drags that changed the size.
  // The base class still gets the message.
  if (Message.Msg == WM_EXITSIZEMOVE && fResized) {
    Pictrel1->Fit();
    fResized = false;
  }
  TForm::Dispatch(Message);
}

// ------------------------------------------------------------ language

void TfPreviews::UpdateLanguage() {
  // Switches captions, hints and font to the configured language. Controls of the pages must exist
  // already, and a font chosen by the caller has to be set afterwards because this one replaces
  // it.
  fDoChange = false;
  // The system setting is resolved to a real language first, since the character set and font are
  // looked up by it.
  const TMsgLanguage lang = GlobalSettings().MsgLanguage() == msSystem
                                ? KQLanguageFromLocaleId(KQUserLocaleId())
                                : GlobalSettings().MsgLanguage();
  const TKQLANGUAGECHARINFO& ci = KQLanguageCharInfo(lang);
  const bool english = lang == msEnglish;
  TFont f;
  f.Assign(Font());
  f.Charset = ci.CharSet;
  // A language without a font of its own keeps the present one and changes just the character set.
  if (ci.FontName && *ci.FontName) f.Name = ci.FontName;
  SetFont(f);

  SetCaption(KQWordTableGet(0));
  PreviewButton->SetCaption(KQWordTableGet(0));
  Label1->SetCaption(W(1));
  Label2->SetCaption(W(2));
  OkButton->SetCaption(KQWordTableGet(3));
  CancelButton->SetCaption(KQWordTableGet(4));
  chkLockPreview->SetCaption(KQWordTableGet(5));
  chkLockPreview->SetHint(KQWordTableGet(128));
  ResultToSourceButton->SetHint(KQWordTableGet(6));
  ResetButton->SetCaption(KQWordTableGet(86));
  for (int i = 0; i < kKQPreviewsPageCount; ++i)
    Tabs[i]->SetCaption(KQWordTableGet(kPages[i].Word));

  lblRotate->SetCaption(W(79));
  lblFlip->SetCaption(SpacedColon(80));
  lblRotateBackground->SetCaption(SpacedColon(62));
  lblCropBackground->SetCaption(SpacedColon(62));
  chkFlipHorz->SetCaption(KQWordTableGet(81));
  chkFlipVert->SetCaption(KQWordTableGet(82));

  lblCropImage->SetCaption(W(440));
  lblCropLeft->SetCaption(W(29));
  lblCropTop->SetCaption(W(30));
  lblCropRight->SetCaption(W(94));
  lblCropBottom->SetCaption(W(95));
  Button7->SetCaption(KQWordTableGet(86));
  GroupBox8->SetCaption(Spaced(84));
  Clear->SetCaption(KQWordTableGet(85));
  CheckBox1->SetCaption(KQWordTableGet(41));
  GroupBox9->SetCaption(Spaced(138));
  LanguageTonePages(english);
  LanguageFilterPages();
  LanguageAnalysisPages();
  fDoChange = true;
}

// ------------------------------------------------------------ colour panels

void TfPreviews::ColorPanelClick(TObject* Sender) {
  // c goes in as the present colour and comes back as the chosen one; a cancelled dialog leaves
  // the panel unchanged. The preview request that follows is subject to the lock, like an edit in
  // a text field.
  if (auto* panel = dynamic_cast<TPanel*>(Sender)) {
    TColor c = panel->Color();
    if (ExecuteColorDialog(c)) panel->SetColor(c);
  }
  PreviewChanged(false);
}

// ------------------------------------------------------------ opener

namespace {

// Returns true when the user pressed OK and the result was written back, false when the dialog was
// closed otherwise. Failures to get memory or to apply the result are raised.
bool RunPreviews(TPictrelProc& Proc, TPreviewEffects pe, bool IsResizeable, int32_t FormWidth,
                 int32_t FormHeight, int32_t FormLeft, int32_t FormTop) {
  // Null when no TPictrelView is attached; the dialog then works without a canvas to lock or alpha
  // settings to take over.
  auto* attached = dynamic_cast<TPictrelView*>(Proc.AttachedPictrel());
  TCanvas* lockedCanvas = attached ? attached->GetCanvas() : nullptr;
  if (lockedCanvas) lockedCanvas->Lock();
  // Declared before the form, so the canvas is unlocked after the form has been destroyed.
  struct UnlockCanvas {
    TCanvas* c;
    ~UnlockCanvas() {
      if (c) c->Unlock();
    }
  } unlockCanvas{lockedCanvas};

  TKQBitmap* image = Proc.WorkingBitmap();
  int32_t x1, y1, x2, y2, polyCount;
  const TPoint* poly;
  TKQMask* mask;
  // x2 and y2 lie just outside the selection: the copy below is x2 - x1 by y2 - y1 pixels.
  Proc.GetReSel(x1, y1, x2, y2, poly, polyCount, mask);

  std::unique_ptr<TfPreviews> form(new TfPreviews(nullptr));
  TIPDialogParams& params = Proc.IPDialogParams();
  // Declared after the form and therefore destroyed before it, while its size can still be read.
  // The size is remembered after Cancel or an exception too.
  struct StoreSize {
    TfPreviews* f;
    TIPDialogParams& p;
    ~StoreSize() {
      p.DialogWidth = f->Width();
      p.DialogHeight = f->Height();
    }
  } storeSize{form.get(), params};

  if (IsResizeable) {
    form->SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
    form->SetBorderStyle(bsSizeable);
  } else {
    form->SetBorderIcons(TBorderIcons{biSystemMenu});
    form->SetBorderStyle(bsDialog);
  }
  form->Pictrel1->SetBackground(Proc.Background());
  form->Pictrel2->SetBackground(Proc.Background());
  form->pnlRotateBackground->SetColor(Proc.Background());
  form->pnlCropBackground->SetColor(Proc.Background());
  if (attached) {
    form->Pictrel1->SetEnableAlphaChannel(attached->EnableAlphaChannel());
    form->Pictrel2->SetEnableAlphaChannel(attached->EnableAlphaChannel());
  }
  const double s = form->PixelsPerInch() / 96.0;
  // A size passed in comes first, then the one remembered from the last opening, then the design
  // size scaled to the screen. With FormWidth 0 and a stored width of 700 the form is 700 wide.
  const int32_t w = FormWidth >= 1            ? FormWidth
                    : params.DialogWidth >= 1 ? params.DialogWidth
                                              : static_cast<int32_t>(s * kDesignWidth);
  const int32_t h = FormHeight >= 1            ? FormHeight
                    : params.DialogHeight >= 1 ? params.DialogHeight
                                               : static_cast<int32_t>(s * kDesignHeight);
  // Centring needs both coordinates negative; if just one is, both are used as given.
  if (FormLeft < 0 && FormTop < 0) {
    form->SetPosition(poScreenCenter);
    form->SetBounds(form->Left(), form->Top(), w, h);
  } else {
    form->SetPosition(poDesigned);
    form->SetBounds(FormLeft, FormTop, w, h);
  }
  const TPRPreviewsParams pp = Proc.PreviewsParams();
  form->DefaultLockPreview = pp.Contains(prppDefaultLockPreview);
  form->ShowReset = pp.Contains(prppShowResetButton);
  form->HardReset = pp.Contains(prppHardReset);
  form->ResetAllTabs = !pp.Contains(prppResetSelectedTab);
  form->UpdateLanguage();
  // Has to follow UpdateLanguage, which sets a font itself. The font of the Proc comes before the
  // general dialog font; with neither, the language's font stays.
  if (Proc.PreviewFontEnabled())
    form->SetFont(Proc.PreviewFont());
  else if (TFont* df = KQDefaultDialogFont())
    form->SetFont(*df);
  form->Progress.fOnProgress = Proc.OnProgress;
  form->Progress.Sender = &Proc;
  form->Pictrel1->SetLegacyBitmap(false);
  form->FiltersInitialDir = Proc.FiltersInitialDir();

  // The dialog works on a whole copy, or not at all: a result made from a
  // half copy would go back into the picture.
  TKQBitmap* copy = form->Pictrel1->KQBitmap();
  if (!copy->Allocate(x2 - x1, y2 - y1, image->PixelFormat())) KQRaiseOutOfMemory();
  // The palette goes over before the conversion to 24 bits below, where the colours of an indexed
  // picture depend on it.
  image->CopyPaletteTo(copy);
  if (!image->CopyRectTo(copy, x1, y1, 0, 0, x2 - x1, y2 - y1)) KQRaiseOutOfMemory();
  if (image->HasAlphaChannel()) {
    TKQBitmap* alpha = copy->AlphaChannel();
    if (!alpha || alpha->Width() != copy->Width() || alpha->Height() != copy->Height() ||
        !image->AlphaChannel()->CopyRectTo(alpha, x1, y1, 0, 0, x2 - x1, y2 - y1))
      KQRaiseOutOfMemory();
    alpha->SetFull(image->AlphaChannel()->Full());
  }
  form->Pictrel1->Proc()->ConvertTo24Bit();
  form->Pictrel1->Update();

  form->pe = pe;
  // Cleared before OnPreview is called, so a page set by that handler survives until FormActivate
  // reads it.
  form->InitialPage = nullptr;
  form->fIPDialogParams = &params;
  // The form holds plain pointers into Proc, which outlives it because the form is destroyed when
  // this function returns.
  form->OpList = &Proc.PreviewsLog();
  if (Proc.OnPreview) Proc.OnPreview(&Proc, form.get());
  if (form->ShowModal() != mrOk) return false;

  // Read again rather than reusing pp, so that flags changed while the dialog was open are kept
  // and just the lock flag is replaced.
  TPRPreviewsParams np = Proc.PreviewsParams();
  if (form->DefaultLockPreview)
    np.Include(prppDefaultLockPreview);
  else
    np.Exclude(prppDefaultLockPreview);
  Proc.SetPreviewsParams(np);
  // This bitmap belongs to the form, which must stay alive until the write-back below has
  // finished.
  TKQBitmap* result = form->Pictrel1->KQBitmap();
  // The result is written back through the gate: one undo entry for the
  // whole dialog, after the room for the picture it becomes is weighed.
  KQRunWholeImageOp(
      Proc, {}, form->UndoCaption,
      [&](const TKQWorkShape& s) {
        // Asks for the larger of the old and new size in each direction, at 32 bits when either
        // has alpha. An 800 by 600 picture turned to 600 by 800 is weighed as 800 by 800.
        KQRequireImage("Previews", std::max(s.Width, result->Width()),
                       std::max(s.Height, result->Height()),
                       24 + (result->HasAlphaChannel() || s.Source->HasAlphaChannel() ? 8 : 0));
      },
      [&](TKQBitmap*) {
        {
          // Back on however the conversion ends.
          const TKQAutoUndoOff noEntry(Proc);
          Proc.ConvertTo24Bit();
        }
        // Fetched again because the conversion may have replaced the working bitmap the earlier
        // pointer referred to.
        image = Proc.WorkingBitmap();
        // Without a mask, with an empty one, or with a selection covering the whole picture, the
        // result replaces the image. Otherwise it goes back through the mask.
        const bool whole = !mask || mask->IsEmpty() ||
                           (x1 <= 0 && y1 <= 0 && x2 >= image->Width() && y2 >= image->Height());
        if (whole) {
          // The result (the dialog works at 24 bits) may have another size
          // (rotate, crop): the image takes it whole, alpha channel or none,
          // or stays as it was and the run raises.
          image->AssignWholeOrRaise(result);
        } else {
          if (!mask->CopyKQBitmap(image, result, false, true, false)) KQRaiseOutOfMemory();
        }
        Proc.Update();
      });
  return true;
}

}  // namespace

// Makes the dialog available through the KQPreviewsDialog hook, so code that opens it needs no
// direct link to this form. Finalizing sets the hook to null again.
void KQPreviewsUnitInitialize() {
  KQPreviewsDialog = RunPreviews;
}
void KQPreviewsUnitFinalize() {
  KQPreviewsDialog = nullptr;
}
