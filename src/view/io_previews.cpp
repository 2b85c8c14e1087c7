/*
 * Builds and runs the modal dialog in which the user sets save parameters for an image format,
 * with the source picture shown beside a result picture. The constructor creates the controls of
 * both the full and the simplified pages, and activation decides which tabs appear. Parameter
 * values travel from Params into the form's own fields in ResetParameters, and from those fields
 * into the controls of the active page in ApplyParameters, with fDoChange lowered meanwhile.
 * RunForComponent drives the sequence: Params has to be set before SetPreviewParams, and the
 * simplified flag, language and font before ShowModal, because page choice and layout depend on
 * them.
 */
#include "view/io_previews.h"
#include "view/io_previews_detail.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "core/drawing_routines.h"
#include "core/palette_dialogs.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "platform/application.h"
#include "platform/current_application.h"
#include "platform/cursors.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

namespace {

constexpr int kDesignWidth = 540;
constexpr int kDesignHeight = 433;
// Interval of tmrApplyAct, in milliseconds.
constexpr int kPreviewDelay = 750;

// Ties a tab's caption to the flag that must be in the requested set (or ppALL) for the tab to be
// shown.
struct PageInfo {
  const char* Caption;
  TPreviewParam Flag;
};
// Indexed by page constant, so the rows must stay in the order of those constants. JPEG, TIFF and
// GIF take two rows with the same flag, one for the full page and one for the simplified page.
constexpr PageInfo kPages[kKQIOPreviewsPageCount] = {
    {"JPEG", ppJPEG}, {"JPEG", ppJPEG}, {"TIFF", ppTIFF},      {"TIFF", ppTIFF},
    {"GIF", ppGIF},   {"GIF", ppGIF},   {"BMP", ppBMP},        {"PCX", ppPCX},
    {"PNG", ppPNG},   {"TGA", ppTGA},   {"JPEG2000", ppJ2000},
};
// Holds one page per flag, so a requested format gives a single tab.
constexpr int kFullPages[] = {iopJPEG1, iopTIFF1, iopGIF1, iopBMP1,
                              iopPCX1,  iopPNG1,  iopTGA1, iopJ20001};
// From BMP on, the entries are the same pages as in the full list; FormActivate hides the extra
// controls on some of them instead. Both lists must have the same length, because FormActivate
// chooses between them with a conditional expression and iterates over the result, which needs two
// arrays of one type.
constexpr int kSimplifiedPages[] = {iopJPEG2, iopTIFF2, iopGIF2, iopBMP1,
                                    iopPCX1,  iopPNG1,  iopTGA1, iopJ20001};

int32_t Scaled(int n, int ppi) {
  return static_cast<int32_t>(std::trunc(n / 96.0 * ppi));
}

}  // namespace

using namespace io_previews_detail;

// ------------------------------------------------------------ TIFF compression list

bool KQTIFFLZWAvailable() {
  // LZW is offered only while a global compression function is set. The answer shifts the list
  // positions after G4Fax, so an index is meaningful only as long as this setting stays the same.
  return GlobalSettings().DefTIFF_LZWCOMPFUNC() != nullptr;
}

// Gives the position of a compression in KQTIFFCompressionList. The first five positions are
// fixed; the later ones move up by one when LZW is missing, so ZIP is 8 with LZW and 7 without.
int32_t KQTIFFCompressionToListIndex(TIOTIFFCompression Compression) {
  const bool lzw = KQTIFFLZWAvailable();
  switch (Compression) {
    case ioTIFF_UNCOMPRESSED:
      return 0;
    case ioTIFF_CCITT1D:
      return 1;
    case ioTIFF_G3FAX1D:
      return 2;
    case ioTIFF_G3FAX2D:
      return 3;
    case ioTIFF_G4FAX:
      return 4;
    case ioTIFF_LZW:
      return lzw ? 5 : 6;
    case ioTIFF_JPEG:
      return lzw ? 6 : 5;
    case ioTIFF_PACKBITS:
      return lzw ? 7 : 6;
    case ioTIFF_ZIP:
      return lzw ? 8 : 7;
    // A value the list does not offer is shown as Uncompressed, not as an empty selection.
    default:
      return 0;
  }
}

// Goes from list position back to compression under the same LZW condition. Index 6 is JPEG with
// LZW (6 - 5 = 1 in kWithLZW) and Packbits without it. An index outside the list, such as the -1
// of an empty combo box, gives Uncompressed.
TIOTIFFCompression KQListIndexToTIFFCompression(int32_t Index) {
  static constexpr TIOTIFFCompression kFirst[] = {ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D,
                                                  ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX};
  if (Index >= 0 && Index <= 4) return kFirst[Index];
  static constexpr TIOTIFFCompression kWithLZW[] = {ioTIFF_LZW, ioTIFF_JPEG, ioTIFF_PACKBITS,
                                                    ioTIFF_ZIP};
  static constexpr TIOTIFFCompression kWithout[] = {ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP};
  if (KQTIFFLZWAvailable())
    return Index >= 5 && Index <= 8 ? kWithLZW[Index - 5] : ioTIFF_UNCOMPRESSED;
  return Index >= 5 && Index <= 7 ? kWithout[Index - 5] : ioTIFF_UNCOMPRESSED;
}

// The order here must agree with both mapping functions above; a new entry means changing all
// three together.
std::vector<std::string> KQTIFFCompressionList() {
  std::vector<std::string> l = {"Uncompressed", "CCITT1D", "G3Fax1D", "G3Fax2D", "G4Fax"};
  if (KQTIFFLZWAvailable()) l.push_back("LZW");
  l.insert(l.end(), {"JPEG", "Packbits", "ZIP"});
  return l;
}

// ------------------------------------------------------------ construction

TLabel* TfIOPreviews::AddLabel(TWinControl* Parent, int X, int Y, const char* Text, int Word,
                               TDecor Decor) {
  // The form is the owner, which places the label among the Components that SetFont walks.
  auto* l = new TLabel(this);
  l->SetParent(Parent);
  l->SetBounds(X, Y, 80, 13);
  l->SetCaption(Text);
  // A negative Word marks text that UpdateLanguage must leave alone, such as the size values
  // filled in at run time.
  if (Word >= 0) words_.push_back({l, static_cast<uint16_t>(Word), Decor});
  return l;
}

TComboBox* TfIOPreviews::AddCombo(TWinControl* Parent, int X, int Y, int W,
                                  std::initializer_list<const char*> Items) {
  auto* c = new TComboBox(this);
  c->SetParent(Parent);
  c->SetBounds(X, Y, W, 21);
  // The user can pick an item but not type one, so the item index alone carries the value.
  c->SetStyle(csDropDownList);
  for (const char* i : Items) c->Items().Add(i);
  // Combo boxes, edits, check boxes and track bars share this one handler, so ApplyParameters can
  // mute them together through fDoChange.
  c->OnChange = [this](TObject* s) { ControlChange(s); };
  return c;
}

TEdit* TfIOPreviews::AddEdit(TWinControl* Parent, int X, int Y, int W) {
  auto* e = new TEdit(this);
  e->SetParent(Parent);
  e->SetBounds(X, Y, W, 21);
  e->OnChange = [this](TObject* s) { ControlChange(s); };
  return e;
}

// Unlike AddLabel, this registers the control for translation unconditionally, so Word must be a
// real word number: the cast would turn -1 into 65535.
TCheckBox* TfIOPreviews::AddCheck(TWinControl* Parent, int X, int Y, const char* Text, int Word,
                                  TDecor Decor) {
  auto* c = new TCheckBox(this);
  c->SetParent(Parent);
  c->SetBounds(X, Y, 120, 17);
  c->SetCaption(Text);
  c->OnClick = [this](TObject* s) { ControlChange(s); };
  words_.push_back({c, static_cast<uint16_t>(Word), Decor});
  return c;
}

// Makes a panel that serves as a colour swatch: its own Color property shows the value. Black is
// just the start; ApplyParameters sets the colour from the fields.
TPanel* TfIOPreviews::AddColorPanel(TWinControl* Parent, int X, int Y) {
  auto* p = new TPanel(this);
  p->SetParent(Parent);
  p->SetBounds(X, Y, 40, 21);
  p->SetBevelOuter(bvLowered);
  p->SetColor(clBlack);
  p->OnClick = [this](TObject* s) { ColorPanelClick(s); };
  return p;
}

// Controls placed inside take the returned group as Parent, so their coordinates count from the
// group's corner, not from the tab's.
TGroupBox* TfIOPreviews::AddGroup(TWinControl* Parent, int X, int Y, int W, int H, const char* Text,
                                  int Word) {
  auto* g = new TGroupBox(this);
  g->SetParent(Parent);
  g->SetBounds(X, Y, W, H);
  g->SetCaption(Text);
  words_.push_back({g, static_cast<uint16_t>(Word), dBlanks});
  return g;
}

// Creates the four size labels of one page and files them under the page number, where
// PlaceSizeLabels and ApplyParameters find them. The positions are provisional, since
// PlaceSizeLabels moves the labels on activation.
void TfIOPreviews::AddSizeLabels(int Page, int Top) {
  TTabSheet* t = Tabs[Page];
  OriginalCaption[Page] = AddLabel(t, 330, Top, "Original size:", 43);
  OriginalSize[Page] = AddLabel(t, 420, Top, "", -1);
  CompressedCaption[Page] = AddLabel(t, 330, Top + 16, "Compressed size:", 44);
  CompressedSize[Page] = AddLabel(t, 420, Top + 16, "", -1);
}

// Positions the size labels from measured text widths, so it has to run after the captions are
// translated and the font is set. FormActivate calls it at that point.
void TfIOPreviews::PlaceSizeLabels() {
  enum TArrangement { kRows, kColumns, kStacked };
  struct Spot {
    int Page;
    TArrangement Arrangement;
    int32_t Left, Top;
  };
  // kRows: a caption and its value on one row, the two rows one above the
  // other; kColumns: the captions on one row and the values under them (the
  // simplified pages, below their controls); kStacked: caption, value,
  // caption, value down a narrow column.
  static constexpr Spot kFull[] = {{iopJPEG1, kStacked, 330, 48}, {iopTIFF1, kRows, 8, 120},
                                   {iopGIF1, kRows, 200, 112},    {iopBMP1, kRows, 230, 12},
                                   {iopPCX1, kRows, 230, 12},     {iopPNG1, kRows, 200, 12},
                                   {iopTGA1, kRows, 200, 12},     {iopJ20001, kRows, 8, 70}};
  // The pages from BMP on occur in both tables with different spots, because the same tab serves
  // both modes while its height and visible controls differ.
  static constexpr Spot kSimple[] = {{iopJPEG2, kRows, 8, 48},   {iopTIFF2, kRows, 8, 61},
                                     {iopGIF2, kRows, 8, 40},    {iopBMP1, kColumns, 8, 61},
                                     {iopPCX1, kColumns, 8, 61}, {iopPNG1, kColumns, 8, 61},
                                     {iopTGA1, kColumns, 8, 61}, {iopJ20001, kColumns, 8, 61}};
  // Room kept for a value ("999,999 KB").
  TCanvas measure;
  // Measuring with another font than the one SetFont stored would make the columns too narrow or
  // too wide.
  measure.Font()->Assign(font_);
  // The values may still be empty at this point, so room is reserved for a long sample text, with
  // at least 64 pixels.
  const int32_t valueWidth = std::max(measure.TextWidth("999,999 bytes"), 64);
  for (const Spot& s :
       fSimplified ? std::span<const Spot>(kSimple) : std::span<const Spot>(kFull)) {
    TLabel* oc = OriginalCaption[s.Page];
    TLabel* ov = OriginalSize[s.Page];
    TLabel* cc = CompressedCaption[s.Page];
    TLabel* cv = CompressedSize[s.Page];
    // Taking the wider of the two captions lines both values up in one column, whatever the
    // language.
    const int32_t captions = std::max(oc->TextNeed().cx, cc->TextNeed().cx);
    switch (s.Arrangement) {
      case kRows:
        oc->SetBounds(s.Left, s.Top, oc->Width(), oc->Height());
        cc->SetBounds(s.Left, s.Top + 16, cc->Width(), cc->Height());
        // With Left 8 and a widest caption of 90 pixels, both values start at 8 + 90 + 6 = 104.
        ov->SetBounds(s.Left + captions + 6, s.Top, ov->Width(), ov->Height());
        cv->SetBounds(s.Left + captions + 6, s.Top + 16, cv->Width(), cv->Height());
        break;
      case kColumns: {
        // The second column clears the wider of the first caption and its value. With Left 8, a
        // caption of 70 and a value width of 85, it starts at 8 + 85 + 16 = 109.
        const int32_t second = s.Left + std::max(oc->TextNeed().cx, valueWidth) + 16;
        oc->SetBounds(s.Left, s.Top, oc->Width(), oc->Height());
        ov->SetBounds(s.Left, s.Top + 16, ov->Width(), ov->Height());
        cc->SetBounds(second, s.Top, cc->Width(), cc->Height());
        cv->SetBounds(second, s.Top + 16, cv->Width(), cv->Height());
        break;
      }
      case kStacked:
        oc->SetBounds(s.Left, s.Top, oc->Width(), oc->Height());
        ov->SetBounds(s.Left, s.Top + 16, ov->Width(), ov->Height());
        // The second caption sits 20 pixels below the first value, against 16 between a caption
        // and its own value, so the pairs read as separate.
        cc->SetBounds(s.Left, s.Top + 36, cc->Width(), cc->Height());
        cv->SetBounds(s.Left, s.Top + 52, cv->Width(), cv->Height());
        break;
    }
  }
}

// Creates the controls and connects their handlers, but loads no parameters: Params is assigned
// afterwards, and values reach the controls on activation.
TfIOPreviews::TfIOPreviews(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Parameters Preview");
  SetClientSize(kDesignWidth, kDesignHeight);
  SetPosition(poScreenCenter);
  SetBorderIcons(TBorderIcons{biSystemMenu});

  // The positions fit the design size; FormResize later gives the four buttons a common width and
  // keeps them at the right edge.
  auto button = [this](int y, const char* text, int word) {
    auto* b = new TBitBtn(this);
    b->SetParent(this);
    b->SetBounds(456, y, 75, 25);
    b->SetCaption(text);
    b->SetAnchors(TAnchors{akTop, akRight});
    words_.push_back({b, static_cast<uint16_t>(word), dPlain});
    return b;
  };
  lblSource = AddLabel(this, 9, 8, "Source:", 1);
  lblPreview = AddLabel(this, 233, 8, "Result:", 2);
  btnOK = button(24, "OK", 3);
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel = button(55, "Cancel", 4);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnPreview = button(100, "Preview", 0);
  btnPreview->OnClick = [this](TObject* s) { btnPreviewClick(s); };
  btnApply = button(131, "Apply", 120);
  btnApply->SetEnabled(false);
  // Runs the same handler as OK but is given no modal result here, unlike OK and Cancel.
  btnApply->OnClick = [this](TObject* s) { btnOKClick(s); };

  // Both viewers get the same size, background and zoom filter, so that differences between the
  // pictures come from the parameters and not from the display.
  auto viewer = [this](int x, TCursor cursor) {
    auto* v = new TPictrelView(this);
    v->SetParent(this);
    v->SetBounds(x, 24, 210, 150);
    v->SetBackground(clWhite);
    v->SetLegacyBitmap(true);
    v->SetCursor(cursor);
    v->SetZoomFilter(GlobalSettings().DefaultPreviewsZoomFilter());
    v->SetOnProgress([this](TObject* s, int32_t per) { ViewerProgress(s, per); });
    return v;
  };
  kqvSource = viewer(9, 1782);
  // Just the source viewer is given mouse zoom and scroll here; changes of its view are reported
  // to kqvSourceViewChange.
  kqvSource->SetMouseInteract(TKQMouseInteract{miZoom, miScroll});
  kqvSource->OnViewChange = [this](TObject* s, int32_t c) { kqvSourceViewChange(s, c); };
  kqvPreview = viewer(233, 1780);

  pbrPreview = new TProgressBar(this);
  pbrPreview->SetParent(this);
  pbrPreview->SetBounds(9, 180, 510, 8);
  pbrPreview->SetVisible(false);

  tmrApplyAct = new TTimer(this);
  // Created stopped, so nothing fires before the dialog has been set up.
  tmrApplyAct->SetEnabled(false);
  tmrApplyAct->SetInterval(kPreviewDelay);
  tmrApplyAct->OnTimer = [this](TObject* s) { tmrApplyActTimer(s); };

  PageControl1 = new TPageControl(this);
  PageControl1->SetParent(this);
  PageControl1->SetBounds(9, 192, 440, 210);
  PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
  for (int i = 0; i < kKQIOPreviewsPageCount; ++i) {
    Tabs[i] = new TTabSheet(this);
    Tabs[i]->SetPageControl(PageControl1);
    Tabs[i]->SetCaption(kPages[i].Caption);
    // The tag holds the page number, which ActivePageKind reads back; the two must stay equal for
    // the page arrays to be indexed correctly.
    Tabs[i]->SetTag(i);
  }
  // Needs the tabs to exist, as it uses them as parents.
  BuildPages();

  chkLockPreview = AddCheck(this, 9, 410, "Lock Preview", 5, dPlain);
  chkLockPreview->SetHint("Automatically updates your preview with the changes you have selected");
  // Replaces the ControlChange handler that AddCheck installed, because this box is not an image
  // parameter.
  chkLockPreview->OnClick = [this](TObject* s) { chkLockPreviewClick(s); };

  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnResize = [this](TObject* s) { FormResize(s); };

  // Creation.
  fInitialized = false;
  fDefaultDitherMethod = kqThreshold;
  // Comes after the controls have been created, since SetFont reaches only components that already
  // exist.
  if (TFont* f = KQDefaultDialogFont()) SetFont(*f);
  msgCancel = "&Cancel";
}

// Fills the tabs with controls but not with values. Several item lists are tied to the parameter
// fields by position, so reordering items changes what a stored value selects.
void TfIOPreviews::BuildPages() {
  auto bar = [this](TWinControl* parent, int x, int y, int max) {
    auto* b = new TTrackBar(this);
    b->SetParent(parent);
    b->SetBounds(x, y, 200, 30);
    b->SetMax(max);
    // Puts a tick at every tenth of the range: 10 for a maximum of 100, 100 for a maximum of 1000.
    b->SetFrequency(max / 10);
    b->OnChange = [this](TObject* s) { ControlChange(s); };
    return b;
  };
  // The up-down is not linked to an edit box here; the caller's OnClick does the stepping, so the
  // maximum passed in and the clamp in that handler must agree.
  auto upDown = [this](TWinControl* parent, int x, int y, int max) {
    auto* u = new TUpDown(this);
    u->SetParent(parent);
    u->SetBounds(x, y, 16, 21);
    u->SetMax(max);
    return u;
  };
  // Item i stands for i + 1 bits per sample: "B/W" is 1 bit at index 0 and "256" is 8 bits at
  // index 7. ApplyParameters relies on this when it selects GIF_BitsPerSample - 1.
  const std::initializer_list<const char*> colors8 = {"B/W", "4",  "8",   "16",
                                                      "32",  "64", "128", "256"};

  // JPEG.
  TTabSheet* t = Tabs[iopJPEG1];
  AddLabel(t, 8, 12, "&Quality:", 38);
  Edit22 = AddEdit(t, 100, 8, 40);
  TrackBar13 = bar(t, 145, 4, 100);
  GroupBox5 = AddGroup(t, 8, 40, 310, 140, "Advanced", 45);
  AddLabel(GroupBox5, 8, 20, "&DCT method:", 39);
  // ApplyParameters uses the DCT method's value directly as the item index, so the items must
  // follow the order of that type's values.
  ComboBox1 = AddCombo(GroupBox5, 130, 16, 100, {"ISlow", "IFast", "Float"});
  AddLabel(GroupBox5, 8, 46, "&Smoothing factor:", 40);
  Edit23 = AddEdit(GroupBox5, 130, 42, 40);
  UpDown23 = upDown(GroupBox5, 170, 42, 100);
  UpDown23->OnClick = [this](TObject*, TUDBtnType b) {
    // Text that is not a number counts as 0. A step down from there gives -1, which the clamp
    // brings back to 0, and a step up from 100 stays at 100.
    const int32_t v = KQStrToIntDefA(Edit23->Text(), 0) + (b == btNext ? 1 : -1);
    Edit23->SetText(std::to_string(std::clamp(v, 0, 100)));
  };
  AddLabel(GroupBox5, 8, 72, "P&hotometric:", 49);
  ComboBox13 = AddCombo(GroupBox5, 130, 68, 100, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"});
  CheckBox2 = AddCheck(GroupBox5, 8, 96, "&Optimal Huffman", 42, dPlain);
  CheckBox3 = AddCheck(GroupBox5, 8, 116, "P&rogressive", 46, dPlain);
  AddSizeLabels(iopJPEG1, 48);

  t = Tabs[iopJPEG2];
  AddLabel(t, 8, 12, "&Quality:", 38);
  Edit16 = AddEdit(t, 100, 8, 40);
  TrackBar2 = bar(t, 145, 4, 100);
  AddSizeLabels(iopJPEG2, 48);

  // TIFF.
  t = Tabs[iopTIFF1];
  AddLabel(t, 8, 12, "&Compression:", 47);
  // Left empty because the items depend on whether LZW is available; FormActivate fills the list.
  ComboBox2 = AddCombo(t, 100, 8, 110, {});
  AddLabel(t, 8, 38, "&Image index:", 48);
  Edit1 = AddEdit(t, 100, 34, 40);
  UpDown1 = upDown(t, 140, 34, 1000);
  UpDown1->OnClick = [this](TObject*, TUDBtnType b) {
    const int32_t v = KQStrToIntDefA(Edit1->Text(), 0) + (b == btNext ? 1 : -1);
    Edit1->SetText(std::to_string(std::clamp(v, 0, 1000)));
  };
  AddLabel(t, 8, 64, "P&hotometric:", 49);
  ComboBox3 = AddCombo(t, 100, 60, 110,
                       {"WhiteIsZero/Gray", "BlackIsZero/Gray", "RGB", "RGBPalette", "TransPMask",
                        "CMYK", "YCbCr", "CIELab"});
  AddLabel(t, 8, 90, "C&olors:", 58);
  ComboBox4 = AddCombo(t, 100, 86, 110, {"B/W", "16", "256", "65,536", "16M"});
  GroupBox1 = AddGroup(t, 220, 4, 210, 150, "Scanned document info", 50);
  AddLabel(GroupBox1, 8, 18, "H&oriz. Position (inch):", 56);
  Edit2 = AddEdit(GroupBox1, 150, 14, 50);
  AddLabel(GroupBox1, 8, 40, "&Vert. Position (inch):", 57);
  Edit3 = AddEdit(GroupBox1, 150, 36, 50);
  AddLabel(GroupBox1, 8, 62, "&Name:", 51);
  Edit4 = AddEdit(GroupBox1, 80, 58, 120);
  AddLabel(GroupBox1, 8, 84, "&Description:", 52);
  Edit5 = AddEdit(GroupBox1, 80, 80, 120);
  AddLabel(GroupBox1, 8, 106, "P&age name:", 53);
  Edit6 = AddEdit(GroupBox1, 80, 102, 120);
  AddLabel(GroupBox1, 8, 128, "Page N&umber:", 54);
  Edit7 = AddEdit(GroupBox1, 80, 124, 40);
  AddLabel(GroupBox1, 125, 128, "o&f", 55, dPlain);
  Edit8 = AddEdit(GroupBox1, 150, 124, 40);
  AddSizeLabels(iopTIFF1, 120);
  // AddSizeLabels starts at x 330, which would lie over the group box spanning 220 to 430, so the
  // labels move to the left. PlaceSizeLabels sets their final position.
  OriginalCaption[iopTIFF1]->SetLeft(8);
  OriginalSize[iopTIFF1]->SetLeft(100);
  CompressedCaption[iopTIFF1]->SetLeft(8);
  CompressedSize[iopTIFF1]->SetLeft(100);

  t = Tabs[iopTIFF2];
  AddLabel(t, 8, 12, "&Compression:", 47);
  ComboBox16 = AddCombo(t, 100, 8, 110, {});
  AddLabel(t, 8, 38, "C&olors:", 58);
  // Lacks the 65,536 entry of the full page, so 16M has another index here and the page needs its
  // own set of index constants.
  ComboBox17 = AddCombo(t, 100, 34, 110, {"2", "16", "256", "16M"});
  AddSizeLabels(iopTIFF2, 48);

  // GIF.
  t = Tabs[iopGIF1];
  AddLabel(t, 8, 12, "&Image index:", 48);
  Edit9 = AddEdit(t, 100, 8, 40);
  UpDown9 = upDown(t, 140, 8, 1000);
  UpDown9->OnClick = [this](TObject*, TUDBtnType b) {
    const int32_t v = KQStrToIntDefA(Edit9->Text(), 0) + (b == btNext ? 1 : -1);
    Edit9->SetText(std::to_string(std::clamp(v, 0, 1000)));
  };
  AddLabel(t, 8, 38, "&Colors:", 58);
  ComboBox5 = AddCombo(t, 100, 34, 80, colors8);
  CheckBox4 = AddCheck(t, 8, 62, "&Transparent:", 59, dColon);
  // Kept in a member because ApplyParameters enables it together with the transparency flag.
  Label34 = AddLabel(t, 8, 86, "T&ransparent color:", 60);
  Panel3 = AddColorPanel(t, 120, 82);
  CheckBox5 = AddCheck(t, 8, 110, "I&nterlaced:", 61, dColon);
  AddLabel(t, 8, 134, "&Background:", 62);
  Panel4 = AddColorPanel(t, 120, 130);
  GroupBox2 = AddGroup(t, 200, 4, 160, 100, "Advanced", 45);
  AddLabel(GroupBox2, 8, 20, "&Delay time:", 65);
  Edit12 = AddEdit(GroupBox2, 70, 16, 40);
  lblDelayUnit = AddLabel(GroupBox2, 116, 20, "1/100 s", -1);
  AddLabel(GroupBox2, 8, 46, "&Horiz. Position:", 63);
  Edit10 = AddEdit(GroupBox2, 70, 42, 40);
  AddLabel(GroupBox2, 8, 72, "&Vert. Position:", 64);
  Edit11 = AddEdit(GroupBox2, 70, 68, 40);
  AddSizeLabels(iopGIF1, 120);

  t = Tabs[iopGIF2];
  AddLabel(t, 8, 12, "&Colors:", 58);
  ComboBox18 = AddCombo(t, 100, 8, 80, colors8);
  AddSizeLabels(iopGIF2, 48);

  // BMP and PCX.
  t = Tabs[iopBMP1];
  AddLabel(t, 8, 12, "&Compression:", 47);
  ComboBox6 = AddCombo(t, 100, 8, 110, {"Uncompressed", "RLE"});
  AddLabel(t, 8, 38, "C&olors:", 58);
  // ResetParameters chooses only among the first four items; the 32-bit entry is not derived from
  // the source depth there.
  ComboBox7 = AddCombo(t, 100, 34, 110, {"B/W", "16", "256", "16M", "16M (32bit)"});
  AddSizeLabels(iopBMP1, 12);
  t = Tabs[iopPCX1];
  AddLabel(t, 8, 12, "&Compression:", 47);
  ComboBox8 = AddCombo(t, 100, 8, 110, {"Uncompressed", "RLE"});
  AddLabel(t, 8, 38, "C&olors:", 58);
  ComboBox9 = AddCombo(t, 100, 34, 110, {"B/W", "16", "256", "16M"});
  AddSizeLabels(iopPCX1, 12);

  // PNG.
  t = Tabs[iopPNG1];
  AddLabel(t, 8, 12, "C&olors:", 58);
  ComboBox10 = AddCombo(t, 100, 8, 80, {"B/W", "256", "16M"});
  Label54 = AddLabel(t, 8, 38, "&Background:", 62);
  Panel1 = AddColorPanel(t, 100, 34);
  GroupBox3 = AddGroup(t, 8, 64, 300, 110, "Advanced", 45);
  AddLabel(GroupBox3, 8, 20, "&Filter", 66);
  ComboBox11 = AddCombo(GroupBox3, 100, 16, 80, {"None", "Sub", "Paeth"});
  AddLabel(GroupBox3, 8, 46, "Co&mpression", 47);
  // The item index is the compression level itself, from 0 for "None" to 9 for "Max".
  ComboBox12 =
      AddCombo(GroupBox3, 100, 42, 80, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"});
  CheckBox6 = AddCheck(GroupBox3, 8, 72, "I&nterlaced:", 61, dPlain);
  AddSizeLabels(iopPNG1, 12);

  // TGA.
  t = Tabs[iopTGA1];
  AddLabel(t, 8, 12, "C&olors:", 58);
  ComboBox14 = AddCombo(t, 100, 8, 80, {"B/W", "256", "16M"});
  Label63 = AddLabel(t, 8, 38, "&Background:", 62);
  Panel5 = AddColorPanel(t, 100, 34);
  CheckBox1 = AddCheck(t, 8, 64, "Compression:", 47, dColon);
  Label64 = AddLabel(t, 8, 90, "&Name:", 51);
  Edit13 = AddEdit(t, 100, 86, 150);
  Label65 = AddLabel(t, 8, 116, "&Description:", 52);
  Edit14 = AddEdit(t, 100, 112, 150);
  AddSizeLabels(iopTGA1, 12);

  // JPEG 2000.
  t = Tabs[iopJ20001];
  AddLabel(t, 8, 12, "&Rate:", 123);
  Edit15 = AddEdit(t, 100, 8, 40);
  // The bar and the edit box show J2000_Rate in thousandths, so 1000 stands for a rate of 1.
  TrackBar1 = bar(t, 145, 4, 1000);
  Label7 = AddLabel(t, 8, 42, "P&hotometric:", 49);
  ComboBox15 = AddCombo(t, 100, 38, 100, {"GrayScale", "RGB", "YCbCr"});
  AddSizeLabels(iopJ20001, 48);
}

// Keeps a copy of the font for PlaceSizeLabels to measure with, then passes it to each standard
// control the form owns. It may be called repeatedly; the last call wins.
void TfIOPreviews::SetFont(const TFont& Value) {
  font_.Assign(Value);
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TStdControl*>(Components(i))) c->SetFont(font_);
}

// ------------------------------------------------------------ setup

bool TfIOPreviews::SetPreviewParams(TPreviewParams xpp) {
  // Stores the requested pages and, for ppAUTO, adds the page that fits the current file type.
  // {ppAUTO} with a PNG becomes {ppAUTO, ppPNG} and returns true. With a type that has no page, or
  // without Params, it stays {ppAUTO} and returns false, and RunForComponent then does not show
  // the dialog.
  pp = xpp;
  if (pp.Contains(ppAUTO) && Params) {
    switch (Params->FileType()) {
      case ioTIFF:
        pp.Include(ppTIFF);
        break;
      case ioGIF:
        pp.Include(ppGIF);
        break;
      case ioJPEG:
        pp.Include(ppJPEG);
        break;
      case ioPCX:
        pp.Include(ppPCX);
        break;
      case ioBMP:
        pp.Include(ppBMP);
        break;
      case ioPNG:
        pp.Include(ppPNG);
        break;
      case ioTGA:
        pp.Include(ppTGA);
        break;
      // Both JPEG 2000 file types are edited on the same page.
      case ioJP2:
      case ioJ2K:
        pp.Include(ppJ2000);
        break;
      default:
        break;
    }
  }
  return pp != TPreviewParams{ppAUTO};
}

// Sets the mode and the size that goes with it. The simplified pages need less height, so the page
// control shrinks and the minimum height falls from 420 to 339, both at 96 ppi.
void TfIOPreviews::SetSimplified(bool v) {
  fSimplified = v;
  const int ppi = PixelsPerInch();
  int base = 420;
  if (v) {
    PageControl1->SetHeight(Scaled(130, ppi));
    base = 339;
  }
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  // A remembered size counts only if it exceeds the minimum: at 96 ppi, a stored width of 700 is
  // used, while 300 gives 540. Both sizes are read before resizing, because FormResize writes the
  // current client size back to these settings.
  const int32_t w = std::max(Scaled(540, ppi), s.IOPreviewsDialogWidth());
  const int32_t h = std::max(Scaled(base, ppi), s.IOPreviewsDialogHeight());
  // The zeros leave the maximum size unlimited.
  SetConstraints(TSizeConstraints{Scaled(540, ppi), Scaled(base, ppi), 0, 0});
  SetClientSize(w, h);
}

// Re-captions the controls recorded in words_ while they were built, so a control absent from that
// list keeps its text.
void TfIOPreviews::UpdateLanguage() {
  SetCaption(KQWordTableGet(37));
  for (const TWordCaption& w : words_) {
    auto* c = dynamic_cast<TStdControl*>(w.Control);
    if (!c) continue;
    const std::string text = KQWordTableGet(w.Word);
    // The word table holds bare words; colons and surrounding blanks are added here, so one entry
    // can serve several kinds of control.
    switch (w.Decor) {
      case dPlain:
        c->SetCaption(text);
        break;
      case dColon:
        c->SetCaption(text + ":");
        break;
      case dBlanks:
        c->SetCaption(" " + text + " ");
        break;
    }
  }
  // Built from the front: GCC 12 takes a one-letter literal put before a
  // string for an overflowing copy.
  std::string cancel = "&";
  // Uses the same word as the Cancel button, with a leading ampersand that makes its first letter
  // the access key.
  cancel += KQWordTableGet(4);
  msgCancel = std::move(cancel);
}

// ------------------------------------------------------------ activation

TKQIOPreviewsPage TfIOPreviews::ActivePageKind() const {
  TTabSheet* p = PageControl1->ActivePage();
  // With no active page the first JPEG page is returned, so callers can index the page arrays
  // without a check of their own.
  return static_cast<TKQIOPreviewsPage>(p ? static_cast<int>(p->Tag()) : int{iopJPEG1});
}

// Does the setup that has to wait for the caller's settings: pages first, then layout, then
// values, and the preview last. Later steps use the active page chosen by the earlier ones.
void TfIOPreviews::FormActivate(TObject*) {
  fDoChange = true;
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  // Has to happen before FormResize below, since a glyph may affect the width a button needs.
  if (!settings.UseButtonGlyphsInDialogs())
    for (TBitBtn* b : {btnOK, btnCancel, btnPreview, btnApply}) b->SetGlyph(nullptr);
  chkLockPreview->SetChecked(DefaultLockPreview);
  // With the preview locked, updates follow the changes, so the manual button is disabled.
  btnPreview->SetEnabled(!chkLockPreview->Checked());

  // The page control stays hidden while its tabs are switched, which spares the user the
  // intermediate states.
  PageControl1->SetVisible(false);
  for (TTabSheet* t : Tabs) t->SetTabVisible(false);
  // The row stays null without Params. No page is then preferred, and the first visible tab is
  // used further down.
  const TKQFileFormatInfo* row = Params ? FileFormatByType(Params->FileType()) : nullptr;
  const auto& pages = fSimplified ? kSimplifiedPages : kFullPages;
  for (int page : pages) {
    const TPreviewParam flag = kPages[page].Flag;
    if (!pp.Contains(ppALL) && !pp.Contains(flag)) continue;
    Tabs[page]->SetTabVisible(true);
    // Reached only for pages that passed the filter, so a hidden tab is not activated here. If
    // several pages match the format, the last one in the list wins.
    if (row && row->DialogPage.Contains(flag)) PageControl1->SetActivePage(Tabs[page]);
  }
  // These pages have no simplified twin, so the controls that go beyond the basic choice are
  // hidden instead.
  if (fSimplified) {
    for (TControl* c :
         std::initializer_list<TControl*>{Label54, Panel1, GroupBox3, Label63, Panel5, Label64,
                                          Edit13, Label65, Edit14, Label7, ComboBox15})
      c->SetVisible(false);
    // The compression box takes the row the hidden background left.
    CheckBox1->SetTop(38);
  }
  PlaceSizeLabels();
  // A page the pages asked for but none is visible: keep the first shown.
  if (!PageControl1->ActivePage() || !PageControl1->ActivePage()->TabVisible())
    for (TTabSheet* t : Tabs)
      if (t->TabVisible()) {
        PageControl1->SetActivePage(t);
        break;
      }

  const std::vector<std::string> list = KQTIFFCompressionList();
  // Activation can happen more than once, so the old items are removed first to avoid duplicates.
  ComboBox2->Items().Clear();
  ComboBox16->Items().Clear();
  for (const std::string& i : list) {
    // Both boxes get the identical list, which lets one pair of index functions serve the full and
    // the simplified page.
    ComboBox2->Items().Add(i);
    ComboBox16->Items().Add(i);
  }

  for (TPictrelView* v : {kqvSource, kqvPreview}) {
    v->SetChessboardStyle(12, bsSolid);
    v->SetBackground(settings.PreviewImageBackgroundColor());
    v->SetBackgroundStyle(settings.PreviewImageBackgroundStyle());
  }

  PageControl1->SetVisible(true);
  // The buttons' captions are known now (glyphs gone or kept).
  FormResize(this);
  // The fields must be loaded before ApplyParameters copies them into the controls; the other way
  // round the page would show stale values.
  ResetParameters();
  ApplyParameters();
  kqvSource->Fit();
  // Handles messages already queued before the first preview is requested.
  if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  PageControl1Change(PageControl1);
  // Raised only once pages, values and layout are in place, just before the first preview is asked
  // for.
  fInitialized = true;
  UpdatePreview();
}

// Copies the parameters into the form's fields, which discards edits held there. It does not touch
// the controls, so ApplyParameters must follow for the change to be seen. Without Params the
// fields keep their values.
void TfIOPreviews::ResetParameters() {
  if (!Params) return;
  const TIOParamsVals& p = *Params;
  JPEG_Quality = p.JPEG_Quality();
  JPEG_Photometric = p.JPEG_ColorSpace();
  const TIOJPEGDctMethod dct = p.JPEG_DCTMethod();
  // The value becomes a combo box index, so a method outside the three listed ones is ignored and
  // the former choice stays.
  if (dct >= ioJPEG_ISLOW && dct <= ioJPEG_FLOAT) JPEG_DCTMethod = dct;
  JPEG_OptimalHuffman = p.JPEG_OptimalHuffman();
  JPEG_Smooth = p.JPEG_Smooth();
  JPEG_Progressive = p.JPEG_Progressive();
  J2000_Rate = p.J2000_Rate();
  J2000_ColorSpace = p.J2000_ColorSpace();
  TIFF_Compression = p.TIFF_Compression();
  TIFF_ImageIndex = p.TIFF_ImageIndex();
  TIFF_PhotometInterpret = p.TIFF_PhotometInterpret();
  TIFF_XPos = p.TIFF_XPos();
  TIFF_YPos = p.TIFF_YPos();
  TIFF_DocumentName = p.TIFF_DocumentName();
  TIFF_ImageDescription = p.TIFF_ImageDescription();
  TIFF_PageName = p.TIFF_PageName();
  TIFF_PageNumber = p.TIFF_PageNumber();
  TIFF_PageCount = p.TIFF_PageCount();
  TIFF_BitsPerSample = p.BitsPerSample();
  TIFF_SamplesPerPixel = p.SamplesPerPixel();
  TIFF_LZWDecompFunc = p.TIFF_LZWDecompFunc();
  TIFF_LZWCompFunc = p.TIFF_LZWCompFunc();
  GIF_ImageIndex = p.GIF_ImageIndex();
  GIF_XPos = p.GIF_XPos();
  GIF_YPos = p.GIF_YPos();
  GIF_DelayTime = p.GIF_DelayTime();
  GIF_FlagTranspColor = p.GIF_FlagTranspColor();
  GIF_TranspColor = p.GIF_TranspColor();
  GIF_Interlaced = p.GIF_Interlaced();
  GIF_Background = p.GIF_Background();
  // A 16-bit source would point past the colour list and ask the palette
  // dialog for more than 256 entries.
  GIF_BitsPerSample = p.BitsPerSample();
  // With 16 bits the item index would be 15 in a list of eight; 8 bits gives index 7, the "256"
  // entry.
  if (GIF_BitsPerSample < 1 || GIF_BitsPerSample > 8) GIF_BitsPerSample = 8;
  GIF_LZWDecompFunc = p.GIF_LZWDecompFunc();
  GIF_LZWCompFunc = p.GIF_LZWCompFunc();
  BMP_Compression = p.BMP_Compression();
  const int32_t spp = p.SamplesPerPixel(), bps = p.BitsPerSample();
  // The BMP and PCX fields hold combo box indexes, not bit counts: 1, 4 and 8 bits become 0, 1 and
  // 2. A single channel of another depth, such as 16 bits, leaves both fields as they were.
  if (spp == 1 && (bps == 1 || bps == 4 || bps == 8)) {
    BMP_BitsPerPixel = bps == 1 ? 0 : bps == 4 ? 1 : 2;
    PCX_BitsPerPixel = BMP_BitsPerPixel;
  } else if (spp == 3) {
    // Three channels of 5 or 8 bits select 16M for BMP; other depths leave the BMP choice alone,
    // while PCX takes 16M for three channels of whatever depth.
    if (bps == 5 || bps == 8) BMP_BitsPerPixel = 3;
    PCX_BitsPerPixel = 3;
  }
  PCX_Compression = p.PCX_Compression();
  // One channel of 1 bit gives "B/W", another single channel "256", and the rest "16M". A 16-bit
  // grey image therefore gives index 1 and a four-channel image index 2. TGA has the same three
  // items and shares the result.
  PNG_Colors = spp == 1 && bps == 1 ? 0 : spp == 1 ? 1 : 2;
  TGA_Colors = PNG_Colors;
  PNG_Interlaced = p.PNG_Interlaced();
  PNG_Background = p.PNG_Background();
  PNG_Filter = p.PNG_Filter();
  PNG_Compression = p.PNG_Compression();
  TGA_Background = p.TGA_Background();
  TGA_Compressed = p.TGA_Compressed();
  TGA_Name = p.TGA_ImageName();
  TGA_Description = p.TGA_Descriptor();
}

// Shows the fields in the controls of the active page alone, so it has to run again when another
// page becomes active. On the simplified TIFF page it also adjusts the fields themselves.
void TfIOPreviews::ApplyParameters() {
  const bool saved = fDoChange;
  // Setting a control can raise its change event, which would be taken for a user's edit. The
  // earlier state is restored at the end instead of being set to true, so a caller that had
  // already muted changes keeps them muted.
  fDoChange = false;
  const TKQIOPreviewsPage page = ActivePageKind();
  int64_t original = 0;
  if (TKQBitmap* b = kqvSource->KQBitmap())
    original = static_cast<int64_t>(b->RowLen()) * b->Height();
  OriginalSize[page]->SetCaption(KQSizeToStrKB(original, kSizeLimit));
  switch (page) {
    case iopJPEG1:
      Edit22->SetText(std::to_string(JPEG_Quality));
      TrackBar13->SetPosition(JPEG_Quality);
      ComboBox13->SetItemIndex(JPEG_Photometric);
      ComboBox1->SetItemIndex(JPEG_DCTMethod);
      CheckBox2->SetChecked(JPEG_OptimalHuffman);
      CheckBox3->SetChecked(JPEG_Progressive);
      Edit23->SetText(std::to_string(JPEG_Smooth));
      break;
    case iopJPEG2:
      Edit16->SetText(std::to_string(JPEG_Quality));
      TrackBar2->SetPosition(JPEG_Quality);
      break;
    case iopJ20001: {
      // Rounded, not truncated, so that a rate such as 0.07, which has no exact binary form, shows
      // as 70 and cannot drop to 69.
      const int32_t r = static_cast<int32_t>(std::nearbyint(J2000_Rate * 1000));
      Edit15->SetText(std::to_string(r));
      TrackBar1->SetPosition(r);
      ComboBox15->SetItemIndex(J2000_ColorSpace);
      break;
    }
    case iopTIFF1: {
      // Stays -1, an empty selection, when the sample layout matches no entry, for example three
      // samples of 16 bits in RGB.
      int colors = -1;
      if (TIFF_SamplesPerPixel == 1) {
        if (TIFF_BitsPerSample == 1)
          colors = tcBW;
        else if (TIFF_BitsPerSample >= 2 && TIFF_BitsPerSample <= 4)
          colors = tc16;
        else if (TIFF_BitsPerSample >= 5 && TIFF_BitsPerSample <= 8)
          colors = tc256;
        else if (TIFF_BitsPerSample == 16)
          colors = tc65536;
      } else if (TIFF_SamplesPerPixel == 3 && TIFF_BitsPerSample == 8) {
        colors = tc16M;
      }
      const TIOTIFFPhotometInterpret ph = TIFF_PhotometInterpret;
      // From here on the photometric interpretation overrides the colour count derived from the
      // depth, so the order of these tests matters.
      if (ph == ioTIFF_CMYK || ph == ioTIFF_YCBCR || ph == ioTIFF_CIELAB) colors = tc16M;
      if (!IsGrey(ph) && colors == tcBW) colors = tc16M;
      // Grey images end as either B/W or 256: a 16-bit grey source was first matched to 65,536 and
      // becomes 256 here.
      if (IsGrey(ph)) colors = TIFF_BitsPerSample == 1 ? tcBW : tc256;
      ComboBox4->SetItemIndex(colors);
      ComboBox2->SetItemIndex(KQTIFFCompressionToListIndex(TIFF_Compression));
      Edit1->SetText(std::to_string(TIFF_ImageIndex));
      ComboBox3->SetItemIndex(ph);
      Edit4->SetText(TIFF_DocumentName);
      Edit5->SetText(TIFF_ImageDescription);
      Edit6->SetText(TIFF_PageName);
      // An absent page number or count (-1) shows as an empty box.
      Edit7->SetText(TIFF_PageNumber < 0 ? std::string() : std::to_string(TIFF_PageNumber));
      Edit8->SetText(TIFF_PageCount < 0 ? std::string() : std::to_string(TIFF_PageCount));
      Edit2->SetText(std::to_string(TIFF_XPos));
      Edit3->SetText(std::to_string(TIFF_YPos));
      break;
    }
    case iopTIFF2: {
      ComboBox16->SetItemIndex(KQTIFFCompressionToListIndex(TIFF_Compression));
      // The fax compressions encode bilevel images only, so the depth is forced to one 1-bit
      // sample. This and the JPEG branch change the stored fields, not just the display; the
      // source's own depth returns only with ResetParameters.
      if (IsFax(TIFF_Compression)) {
        TIFF_SamplesPerPixel = 1;
        TIFF_BitsPerSample = 1;
      } else if (TIFF_Compression == ioTIFF_JPEG) {
        TIFF_SamplesPerPixel = 3;
        TIFF_BitsPerSample = 8;
      }
      int colors = -1;
      if (TIFF_SamplesPerPixel == 1) {
        if (TIFF_BitsPerSample == 1)
          colors = tsc2;
        else if (TIFF_BitsPerSample >= 2 && TIFF_BitsPerSample <= 4)
          colors = tsc16;
        else if (TIFF_BitsPerSample >= 5 && TIFF_BitsPerSample <= 8)
          colors = tsc256;
      } else if (TIFF_SamplesPerPixel == 3 && TIFF_BitsPerSample == 8) {
        colors = tsc16M;
      }
      // The depth was settled above, so a fax compression shows "2" and JPEG shows "16M", whatever
      // the source was.
      ComboBox17->SetItemIndex(colors);
      break;
    }
    case iopGIF1:
      ComboBox5->SetItemIndex(GIF_BitsPerSample - 1);
      Edit9->SetText(std::to_string(GIF_ImageIndex));
      CheckBox4->SetChecked(GIF_FlagTranspColor);
      // The transparent colour has a meaning only with transparency switched on, so its label and
      // swatch follow the flag.
      Label34->SetEnabled(GIF_FlagTranspColor);
      Panel3->SetEnabled(GIF_FlagTranspColor);
      Panel3->SetColor(RGBToColor(GIF_TranspColor));
      Panel4->SetColor(RGBToColor(GIF_Background));
      CheckBox5->SetChecked(GIF_Interlaced);
      Edit10->SetText(std::to_string(GIF_XPos));
      Edit11->SetText(std::to_string(GIF_YPos));
      Edit12->SetText(std::to_string(GIF_DelayTime));
      break;
    case iopGIF2:
      ComboBox18->SetItemIndex(GIF_BitsPerSample - 1);
      break;
    case iopBMP1:
      ComboBox6->SetItemIndex(BMP_Compression);
      // Despite its name the field already holds the item index, so no conversion from bits takes
      // place.
      ComboBox7->SetItemIndex(BMP_BitsPerPixel);
      break;
    case iopPCX1:
      ComboBox8->SetItemIndex(PCX_Compression);
      ComboBox9->SetItemIndex(PCX_BitsPerPixel);
      break;
    case iopPNG1:
      ComboBox10->SetItemIndex(PNG_Colors);
      CheckBox6->SetChecked(PNG_Interlaced);
      Panel1->SetColor(RGBToColor(PNG_Background));
      ComboBox11->SetItemIndex(PNG_Filter);
      ComboBox12->SetItemIndex(PNG_Compression);
      break;
    case iopTGA1:
      ComboBox14->SetItemIndex(TGA_Colors);
      Panel5->SetColor(RGBToColor(TGA_Background));
      CheckBox1->SetChecked(TGA_Compressed);
      Edit13->SetText(TGA_Name);
      Edit14->SetText(TGA_Description);
      break;
  }
  fDoChange = saved;
}

// ------------------------------------------------------------ layout

void TfIOPreviews::FormResize(TObject*) {
  // One column of buttons at the right edge, as wide as the widest caption
  // needs.
  const int32_t margin = std::max(0, ClientWidth() - btnOK->Left() - btnOK->Width());
  // Starts from the current widths, so the column can grow for a longer caption but does not
  // shrink again.
  int32_t columnWidth = btnOK->Width();
  for (TBitBtn* b : {btnOK, btnCancel, btnPreview, btnApply})
    columnWidth = std::max({columnWidth, b->Width(), b->TextNeed().cx});
  for (TBitBtn* b : {btnOK, btnCancel, btnPreview, btnApply})
    b->SetBounds(ClientWidth() - margin - columnWidth, b->Top(), columnWidth, b->Height());
  // The top of the source label serves as the vertical spacing unit for the whole layout.
  const int32_t t = lblSource->Top();
  const int32_t pageLeft = PageControl1->Left();
  // Leaves a gap of pageLeft on both sides: with the buttons at 456 and pageLeft 9 the width is
  // 456 - 18 = 438.
  const int32_t pageWidth = std::max(0, btnOK->Left() - 2 * pageLeft);
  // The layout runs from the bottom up: check box, page control, progress bar, and finally the
  // viewers, which take the height that is left. Each step reads the position set by the one
  // before.
  chkLockPreview->SetTop(ClientHeight() - t - chkLockPreview->Height());
  PageControl1->SetBounds(pageLeft, chkLockPreview->Top() - t - PageControl1->Height(), pageWidth,
                          PageControl1->Height());
  pbrPreview->SetBounds(pageLeft, PageControl1->Top() - t / 2 - pbrPreview->Height(), pageWidth,
                        pbrPreview->Height());
  // With a page width of 438 and a left edge of 9, each viewer is (438 - 9) / 2 = 214 wide and the
  // second starts at 9 + 438 - 214 = 233. The clamps to zero keep a very small window from giving
  // negative sizes.
  const int32_t vw = std::max(0, (pageWidth - pageLeft) / 2);
  const int32_t top = kqvSource->Top();
  const int32_t vh = std::max(0, pbrPreview->Top() - t / 2 - top);
  kqvSource->SetBounds(pageLeft, top, vw, vh);
  kqvPreview->SetBounds(pageLeft + pageWidth - vw, top, vw, vh);
  lblPreview->SetLeft(kqvPreview->Left());
  kqvSource->Fit();
  // Must follow Fit, which sets the source's zoom; both pictures then appear at the same scale.
  kqvPreview->SetZoom(kqvSource->Zoom());
  // Remembers the size for the next dialog, where SetSimplified reads it.
  GlobalSettings().SetIOPreviewsDialogWidth(ClientWidth());
  GlobalSettings().SetIOPreviewsDialogHeight(ClientHeight());
}

// ------------------------------------------------------------ the component's door

namespace {

// Runs one dialog for the component and returns true only when it was closed with OK. Cancelling
// and having no page to show both return false.
bool RunForComponent(TPictrelIO& Owner, TPreviewParams Pages) {
  std::unique_ptr<TfIOPreviews> dialog = std::make_unique<TfIOPreviews>(&Owner);
  dialog->DefaultLockPreview = Owner.PreviewsParams().Contains(ioppDefaultLockPreview);
  dialog->btnApply->SetVisible(Owner.PreviewsParams().Contains(ioppApplyButton));
  // The dialog gets a pointer to the component's own parameters, not a copy, so they must outlive
  // it. It is set before SetPreviewParams, which looks up the file type through it.
  dialog->Params = &Owner.Params();
  dialog->SetSimplified(Owner.SimplifiedParamsDialogs());
  dialog->fDefaultDitherMethod = Owner.DefaultDitherMethod();
  dialog->UpdateLanguage();
  // The component's own font comes first, then the default dialog font; with neither, the font
  // from construction stays.
  if (Owner.PreviewFontEnabled())
    dialog->SetFont(Owner.PreviewFont());
  else if (TFont* f = KQDefaultDialogFont())
    dialog->SetFont(*f);
  dialog->kqvSource->SetExternalBitmap(Owner.KQBitmap());
  // The attached control may be absent or of another type; the cast then gives null and the
  // viewers keep their own wheel settings.
  if (auto* viewer = dynamic_cast<TPictrelView*>(Owner.AttachedPictrel())) {
    dialog->kqvSource->MouseWheelParams().Assign(viewer->MouseWheelParams());
    dialog->kqvPreview->MouseWheelParams().Assign(viewer->MouseWheelParams());
  }
  dialog->kqvSource->Update();
  dialog->kqvPreview->Blank();
  bool result = false;
  if (dialog->SetPreviewParams(Pages)) {
    // Called after the dialog is configured and before it is shown, so the handler can still
    // adjust it.
    if (Owner.OnIOPreview) Owner.OnIOPreview(&Owner, dialog.get());
    result = dialog->ShowModal() == mrOk;
  }
  // The bitmap belongs to the component, so the viewer lets go of it before the dialog is
  // destroyed on return.
  dialog->kqvSource->SetExternalBitmap(nullptr);
  return result;
}

}  // namespace

// Registers the dialog through a function pointer, so code that calls the runner needs no direct
// reference to the form.
void KQInstallSaveParamsDialog() {
  KQSaveParamsDialogRunner = RunForComponent;
}

// Puts the pointer back to null, which means that no dialog is installed.
void KQRemoveSaveParamsDialog() {
  KQSaveParamsDialogRunner = nullptr;
}
