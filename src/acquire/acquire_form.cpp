/*
 * Runs a modal dialog that lists image acquisition sources and hands back the picked one. The list
 * holds encoded source strings: a row is decoded when it is painted, while the string itself is
 * what the form searches, selects and returns. Callers with plain device records get them turned
 * into such strings first and receive an index instead of a string. Both routes end in one
 * function that fills the list, then preselects, then shows the form; that order matters because
 * preselecting searches the rows already added.
 */
#include "acquire/acquire_form.h"

#include <functional>
#include <memory>

#include "acquire/acquire_params.h"
#include "core/drawing_routines.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/buttons.h"
#include "platform/canvas.h"
#include "platform/current_application.h"
#include "platform/image.h"
#include "platform/image_list.h"
#include "platform/std_controls.h"
#include "platform/thread.h"

namespace {

// The device icons and button glyphs are drawn here, on a fuchsia ground
// that the image list and the buttons take as transparent.
std::unique_ptr<TBitmap> Picture(int32_t w, int32_t h, const std::function<void(TCanvas&)>& Draw) {
  // Draw starts with a black pen and the brush still fuchsia, so it must set a brush colour before
  // a filled shape, or the inside turns transparent.
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  TCanvas c(b.get());
  c.Brush()->Color = clFuchsia;
  c.FillRect({0, 0, w, h});
  c.Pen()->Color = clBlack;
  Draw(c);
  return b;
}

// The outline takes the pen the canvas already has, and Fill stays as the brush colour for
// whatever is drawn next.
void Box(TCanvas& c, TColor Fill, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  c.Brush()->Color = Fill;
  c.Rectangle(x1, y1, x2, y2);
}

// The order of adding fixes the image indexes, and lbxSourcesDrawItem passes those as plain
// numbers; a new icon belongs at the end, or the numbers there must change too.
void AddDeviceIcons(TImageList& List) {
  // 0 scanner: a flat bed with its lid and the light bar.
  auto scanner = Picture(16, 16, [](TCanvas& c) {
    Box(c, clSilver, 1, 6, 15, 13);
    Box(c, clGray, 1, 4, 15, 7);
    Box(c, clAqua, 3, 9, 13, 11);
  });
  // 1 camera: a body, the lens and the flash.
  auto camera = Picture(16, 16, [](TCanvas& c) {
    Box(c, clGray, 1, 4, 15, 14);
    Box(c, clSilver, 3, 2, 7, 5);
    c.Brush()->Color = clNavy;
    c.Ellipse(5, 6, 12, 13);
  });
  // 2 drive: a card with its contacts.
  auto drive = Picture(16, 16, [](TCanvas& c) {
    Box(c, clSilver, 3, 1, 13, 15);
    // x takes 5, 7, 9 and 11, which gives four contacts.
    for (int32_t x = 5; x < 12; x += 2) Box(c, clYellow, x, 2, x + 1, 5);
  });
  // 3 portable device: a handset with its screen.
  auto device = Picture(16, 16, [](TCanvas& c) {
    Box(c, clGray, 4, 1, 12, 15);
    Box(c, clAqua, 5, 3, 11, 11);
  });
  for (auto* b : {scanner.get(), camera.get(), drive.get(), device.get()})
    List.AddMasked(b, clFuchsia);
}

// Two glyphs side by side: the button's picture and its disabled form.
std::unique_ptr<TBitmap> Glyph(bool Check) {
  // The same mark is drawn in both halves, shifted by o: the tick starts at x = 3 in the first and
  // at 19 in the second. The buttons must therefore be told that the bitmap holds two glyphs.
  return Picture(32, 16, [Check](TCanvas& c) {
    for (int part = 0; part < 2; ++part) {
      const int32_t o = part * 16;
      c.Pen()->Color = part == 1 ? clGray : (Check ? clGreen : clMaroon);
      c.Pen()->Width = 2;
      if (Check) {
        c.MoveTo(o + 3, 8);
        c.LineTo(o + 6, 12);
        c.LineTo(o + 13, 4);
      } else {
        c.MoveTo(o + 4, 4);
        c.LineTo(o + 12, 12);
        c.MoveTo(o + 12, 4);
        c.LineTo(o + 4, 12);
      }
    }
  });
}

}  // namespace

// Paints one row from its encoded string. The caller supplies the image indexes, so the same
// routine works with an image list in another order.
void KQDrawAcquireSourceItem(TWinControl* Control, const TRect& Rect, const std::string& Text,
                             int32_t iconUnknown, int32_t iconDevice, int32_t iconDrive,
                             int32_t iconCamera, int32_t iconScanner, TImageList* ImageList) {
  TKQAcquireSource source;
  try {
    source = KQDeviceStringToAcquireSource(Text);
  } catch (const EKQException&) {
    // A string that cannot be decoded falls back to a default source, so this error does not
    // escape from painting.
    source = TKQAcquireSource{};
  }
  // Stays -1 for a source without an API; a source with an API but a device type not listed below
  // gets iconUnknown.
  int32_t icon = -1;
  if (source.Api != kqaNone) {
    switch (source.DeviceType) {
      case kqadScanner:
        icon = iconScanner;
        break;
      case kqadCamera:
        icon = iconCamera;
        break;
      case kqadDrive:
        icon = iconDrive;
        break;
      case kqadDevice:
        icon = iconDevice;
        break;
      default:
        icon = iconUnknown;
        break;
    }
  }
  KQDrawComboListItem(Control, Rect, source.Name, icon, ImageList);
}

TkqxAcquireForm::TkqxAcquireForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Select Acquire Device");
  SetClientSize(314, 266);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetPosition(poScreenCenter);
  TFont font;
  font.Name = "Tahoma";
  font.SetHeight(-11);

  Image1 = new TImage(this);
  Image1->SetParent(this);
  Image1->SetAlign(alClient);

  lblCaption = new TLabel(this);
  lblCaption->SetParent(this);
  lblCaption->SetFont(font);
  lblCaption->SetBounds(12, 10, 150, 13);
  lblCaption->SetCaption("Select an acquisition device:");

  pnlButtons = new TPanel(this);
  pnlButtons->SetParent(this);
  pnlButtons->SetBevelOuter(bvNone);
  pnlButtons->SetBounds(0, 220, 314, 45);

  const auto glyphOK = Glyph(true);
  const auto glyphCancel = Glyph(false);
  btnOK = new TBitBtn(this);
  btnOK->SetParent(pnlButtons);
  btnOK->SetFont(font);
  btnOK->SetBounds(134, 8, 80, 25);
  btnOK->SetCaption("OK");
  btnOK->SetDefault(true);
  // OK stays disabled until a row is selected; lbxSourcesClick switches it.
  btnOK->SetEnabled(false);
  btnOK->SetModalResult(mrOk);
  btnOK->SetGlyph(glyphOK.get());
  btnOK->SetNumGlyphs(2);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };

  btnCancel = new TBitBtn(this);
  btnCancel->SetParent(pnlButtons);
  btnCancel->SetFont(font);
  btnCancel->SetBounds(220, 8, 81, 25);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetGlyph(glyphCancel.get());
  btnCancel->SetNumGlyphs(2);

  lbxSources = new TListBox(this);
  lbxSources->SetParent(this);
  lbxSources->SetFont(font);
  lbxSources->SetBounds(12, 31, 289, 185);
  // Rows are owner-drawn because an item's text is the encoded string, while the user should see
  // the decoded name and an icon.
  lbxSources->SetStyle(lbOwnerDrawFixed);
  lbxSources->SetItemHeight(18);
  lbxSources->OnClick = [this](TObject* s) { lbxSourcesClick(s); };
  lbxSources->OnDrawItem = [this](TWinControl* c, int i, TRect r, TOwnerDrawState st) {
    lbxSourcesDrawItem(c, i, r, st);
  };

  imlDevices = new TImageList(this);
  imlDevices->SetSize(16, 16);
  AddDeviceIcons(*imlDevices);

  // The form's own handlers are attached last, since Arrange uses the panel and the list and must
  // not run before both exist.
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnResize = [this](TObject* s) { FormResize(s); };
  FormCreate(this);
}

void TkqxAcquireForm::FormCreate(TObject*) {
  // The library's dialogs keep their plain background: nothing to draw
  // behind the controls.
}

// Keeps the button panel in the bottom right corner and gives the list the space above it, with
// its left margin repeated on the right. At the initial 314 by 266 client area the panel's top is
// 266 - 45 = 221, and the list becomes 314 - 2 * 12 = 290 wide and 221 - 31 - 5 = 185 high.
void TkqxAcquireForm::Arrange() {
  pnlButtons->SetBounds(ClientWidth() - pnlButtons->Width(), ClientHeight() - pnlButtons->Height(),
                        pnlButtons->Width(), pnlButtons->Height());
  lbxSources->SetBounds(lbxSources->Left(), lbxSources->Top(),
                        ClientWidth() - 2 * lbxSources->Left(),
                        pnlButtons->Top() - lbxSources->Top() - 5);
}

void TkqxAcquireForm::FormActivate(TObject* Sender) {
  if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  if (!GlobalSettings().UseButtonGlyphsInDialogs()) {
    btnOK->SetGlyph(nullptr);
    btnCancel->SetGlyph(nullptr);
  }
  Arrange();
  // Brings the OK button in line with a row that was preselected before the form was shown.
  lbxSourcesClick(Sender);
}

void TkqxAcquireForm::FormResize(TObject*) {
  Arrange();
}

void TkqxAcquireForm::lbxSourcesClick(TObject*) {
  btnOK->SetEnabled(lbxSources->ItemIndex() >= 0);
}

void TkqxAcquireForm::btnOKClick(TObject*) {
  // Withdraws the button's mrOk when no row is selected, so the dialog stays open.
  if (lbxSources->ItemIndex() < 0) SetModalResult(mrNone);
}

void TkqxAcquireForm::lbxSourcesDrawItem(TWinControl* Control, int Index, TRect Rect,
                                         TOwnerDrawState) {
  // Unknown devices share image 0 with scanners; portable devices use 3, drives 2 and cameras 1.
  KQDrawAcquireSourceItem(Control, Rect, lbxSources->Items()[Index], 0, 3, 2, 1, 0, imlDevices);
}

// Replaces the constructor's English captions with those of the word table, so it has to run
// before the form is shown.
void TkqxAcquireForm::UpdateLanguage() {
  SetCaption(KQWordTableGet(151));
  lblCaption->SetCaption(KQWordTableGet(152));
  btnOK->SetCaption(KQWordTableGet(3));
  btnCancel->SetCaption(KQWordTableGet(4));
}

// Gives the encoded string, not the name shown in the row, and an empty string when nothing is
// selected.
std::string TkqxAcquireForm::SelectedSource() const {
  const int i = lbxSources->ItemIndex();
  return i < 0 ? std::string() : lbxSources->Items()[i];
}

// Matches without regard to case and takes the first equal row. An empty or unlisted value clears
// the selection.
void TkqxAcquireForm::SetSelectedSource(const std::string& Value) {
  int found = -1;
  if (!Value.empty()) {
    const std::string v = KQLowerCaseA(Value);
    const TStrings& items = lbxSources->Items();
    for (int i = 0; i < items.Count() && found < 0; ++i)
      if (KQLowerCaseA(items[i]) == v) found = i;
  }
  lbxSources->SetItemIndex(found);
}

// Returns true only when OK was pressed on a row with a non-empty string. After a cancel, Chosen
// keeps the value the caller gave it.
bool KQRunAcquireSourceForm(const std::vector<std::string>& Items, const std::string& Preselected,
                            std::string& Chosen) {
  bool chosen = false;
  // Forms live on the user-interface thread; a caller on a worker waits for it.
  TThread::Synchronize(nullptr, [&] {
    // The form has no owner, so the unique_ptr alone frees it, and the selection must be read
    // before this block ends.
    auto form = std::make_unique<TkqxAcquireForm>(nullptr);
    form->UpdateLanguage();
    for (const std::string& s : Items) form->lbxSources->Items().Add(s);
    form->SetSelectedSource(Preselected);
    if (form->ShowModal() != mrOk) return;
    Chosen = form->SelectedSource();
    chosen = !Chosen.empty();
  });
  return chosen;
}

// Returns the index of the chosen device in Devices, or -1 when the dialog gives no choice.
int KQRunDeviceListForm(const std::vector<TKQDeviceChoice>& Devices, int Preselected) {
  // Lines of the source form: a device of unknown kind is judged by its
  // name, as scanner sources are.
  std::vector<std::string> items;
  for (size_t i = 0; i < Devices.size(); ++i) {
    const TKQDeviceChoice& d = Devices[i];
    // The guess from the name holds only if Kind does not settle the matter: a scanner, camera or
    // video kind overrides it.
    TKQAcquireDeviceType t = KQTwainSourceDeviceType(d.Name);
    if (d.Kind == kqdkScanner) t = kqadScanner;
    if (d.Kind == kqdkCamera || d.Kind == kqdkVideo) t = kqadCamera;
    items.push_back(KQAcquireSourceToDeviceString(
        {d.Kind == kqdkUnknown ? kqaTwain : kqaWIA, static_cast<int32_t>(i), d.Name, t}));
  }
  // An index outside the list means no preselection: with three devices, both -1 and 3 give an
  // empty string.
  const std::string pre = Preselected >= 0 && Preselected < static_cast<int>(items.size())
                              ? items[static_cast<size_t>(Preselected)]
                              : std::string();
  std::string chosen;
  if (!KQRunAcquireSourceForm(items, pre, chosen)) return -1;
  // The dialog returns a row's string unchanged, so an exact comparison finds its index; of equal
  // strings the first wins.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == chosen) return static_cast<int>(i);
  return -1;
}
