// Shows one dialog form holding every kind of dialog control, for a look at
// how they are drawn (scripts/screenshot_forms takes its picture under Xvfb).
// Usage: forms_gallery [milliseconds to stay open, 0 = until closed]
//
// With "dialogs LANGUAGE FOLDER" it opens every dialog of the library in that
// language instead (each page of the paged ones), grabs each from the screen
// and writes it into FOLDER as a numbered PPM picture (tools/dialog_sheets
// makes sheets of them). LANGUAGE is "english" or a word-data name such as
// "german".

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquire/acquire_form.h"
#include "acquire/acquire_params.h"
#include "acquire/scanner_form.h"
#include "core/drawing_routines.h"
#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/print_form_multi.h"
#include "dialogs/print_forms.h"
#include "dialogs/word_tables.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/application.h"
#include "platform/buttons.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/edit.h"
#include "platform/file_dialog.h"
#include "platform/form.h"
#include "platform/image.h"
#include "platform/image_list.h"
#include "platform/list_box.h"
#include "platform/page_control.h"
#include "platform/printer.h"
#include "platform/printer_setup.h"
#include "platform/sane_binding.h"
#include "platform/screen_capture.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "platform/up_down.h"
#include "proc/pictrel_proc.h"
#include "view/io_previews.h"
#include "view/open_picture_dialog.h"
#include "view/save_picture_dialog.h"

namespace {

// A 16 x 16 glyph in one colour on a transparent (magenta) ground: a tick or a cross.
void MakeGlyph(TBitmap& g, bool tick, uint8_t r, uint8_t gr, uint8_t b) {
  g.SetPixelFormat(pf24bit);
  g.SetSize(16, 16);
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = g.ScanLine(y);
    for (int x = 0; x < 16; ++x) {
      bool on;
      // The tick is two slanted strokes, each kept within one pixel of its centre line: a short
      // one down from (2,7) to (7,12) and a long one from (14,3) down to (6,11). The cross is the
      // two diagonals x = y and x + y = 15, cut to the square from 3 to 12.
      if (tick)
        on = (y >= 7 && y <= 12 && std::abs((x - 2) - (y - 7)) <= 1 && x <= 7) ||
             (x >= 6 && x <= 14 && std::abs((14 - x) - (y - 3)) <= 1 && y <= 12);
      else
        on = x >= 3 && x <= 12 && y >= 3 && y <= 12 &&
             (std::abs(x - y) <= 1 || std::abs(x + y - 15) <= 1);
      // Bytes lie in the order blue, green, red, so a pixel that is off becomes FF 00 FF, the
      // magenta ground.
      row[x * 3 + 0] = on ? b : 0xFF;
      row[x * 3 + 1] = on ? gr : 0;
      row[x * 3 + 2] = on ? r : 0xFF;
    }
  }
}

template <class T>
T* Add(TWinControl* parent, int l, int t, int w, int h) {
  // The parent is also passed as the control's owner, so callers keep a bare pointer and do not
  // delete it.
  T* c = new T(parent);
  c->SetBounds(l, t, w, h);
  c->SetParent(parent);
  return c;
}

// ---------------------------------------------------------------- dialog sheets

// A picture to preview and print: colour bands over a grey ramp.
void PaintPicture(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      // Each channel stays within a byte because x < w and y < h: with w = 1600 the last column
      // gives 1599 * 255 / 1600 = 254. The third channel never falls below 1, so no pixel of the
      // picture is pure black, the colour that Shoot takes for empty desktop.
      row[3 * x + 0] = static_cast<uint8_t>(x * 255 / w);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
      row[3 * x + 2] = static_cast<uint8_t>(255 - (x + y) * 255 / (w + h));
    }
  }
}

// Writes numbered screenshots into one folder. One instance serves a whole run, so the file
// numbers follow the order in which the dialogs were shot.
class SheetWriter {
 public:
  explicit SheetWriter(std::string Folder) : folder_(std::move(Folder)) {}

  // Lets the window paint, grabs the screen and keeps what is not the
  // empty (black) desktop.
  void Shoot(const std::string& Name) {
    Application->ProcessMessagesFor(400);
    TBitmap screen;
    KQGrabScreen(KQVirtualScreenRect(), screen);
    // The box starts inside out, left and top at the far edges and right and bottom at 0, so that
    // the first lit pixel sets all four sides. Right and bottom are exclusive: a single lit pixel
    // at (10,20) gives l 10, r 11, t 20, b 21, a 1 x 1 picture.
    int32_t l = screen.Width(), t = screen.Height(), r = 0, b = 0;
    for (int32_t y = 0; y < screen.Height(); ++y) {
      const uint8_t* row = screen.ScanLine(y);
      for (int32_t x = 0; x < screen.Width(); ++x)
        if (row[3 * x] | row[3 * x + 1] | row[3 * x + 2]) {
          l = std::min(l, x);
          r = std::max(r, x + 1);
          t = std::min(t, y);
          b = std::max(b, y + 1);
        }
    }
    // A wholly black screen leaves the box inside out and returns before a number is used up. A
    // file that cannot be opened below does use one up, which leaves a gap in the numbering.
    if (r <= l || b <= t) return;
    char number[8];
    std::snprintf(number, sizeof number, "%02d-", ++count_);
    const std::string path = folder_ + "/" + number + Name + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", r - l, b - t);
    for (int32_t y = t; y < b; ++y) {
      const uint8_t* row = screen.ScanLine(y);
      for (int32_t x = l; x < r; ++x) {
        // Screen rows hold blue, green, red, while a P6 picture wants red first, so the bytes are
        // swapped pixel by pixel.
        const uint8_t rgb[3] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }

 private:
  std::string folder_;
  int count_ = 0;
};

// Each section installs a hook that receives the dialog once it is shown, then opens that dialog;
// the hook turns the pages and takes the shots. The hooks are global and refer to locals here, so
// each must be replaced or cleared before those locals go. A section that cannot run is passed
// over, and the result is 0 all the same.
int RunDialogSheets(const std::string& Language, const std::string& Folder) {
  KQLibraryStartup();
  // English is the fallback: "english" is not looked up in the loop, and a name that matches no
  // word data also ends up here without a message.
  TMsgLanguage language = msEnglish;
  for (int i = msItalian; i < msUser; ++i)
    if (Language == KQWordDataName(static_cast<TMsgLanguage>(i)))
      language = static_cast<TMsgLanguage>(i);
  GlobalSettings().SetMsgLanguage(language);
  SheetWriter shots(Folder);

  // The processing preview dialog, page by page, on a photo-sized picture;
  // then the first page again, after the Cropping page fitted the result.
  TKQBitmap image;
  PaintPicture(image, 1600, 1200);
  auto proc = TPictrelProc::CreateFromBitmap(&image);
  KQShowModalHook = [&](TForm* f) {
    auto* d = dynamic_cast<TfPreviews*>(f);
    // Other forms shown while this hook is installed are left alone, as the cast then yields null.
    if (d == nullptr) return;
    for (TTabSheet* t : d->Tabs) {
      d->PageControl1->SetActivePage(t);
      // The change handler is called by hand, so the page is brought up to date whether or not
      // setting the active page from code raises the event.
      d->PageControl1Change(d->PageControl1);
      shots.Shoot("previews-" + std::to_string(t->Tag()));
    }
    d->PageControl1->SetActivePage(d->Tabs[0]);
    d->PageControl1Change(d->PageControl1);
    shots.Shoot("previews-0-again");
  };
  proc->DoPreviews(TPreviewEffects{peAll});
  // The bitmap is repainted small once the previews are done; this is the version appended to the
  // multi-image view further down.
  PaintPicture(image, 160, 120);

  // The save-parameters dialog with each format page, full and simplified.
  TPictrelIO io(nullptr);
  PaintPicture(*io.KQBitmap(), 160, 120);
  io.Params().SetDpi(72);
  for (bool simplified : {false, true}) {
    io.SetSimplifiedParamsDialogs(simplified);
    // This hook reads the loop's own variable, so it may only be called during the same pass; the
    // next pass or section installs a new one before it opens a dialog.
    KQShowModalHook = [&](TForm* f) {
      auto* d = dynamic_cast<TfIOPreviews*>(f);
      if (d == nullptr) return;
      for (TTabSheet* t : d->Tabs) {
        if (!t->TabVisible()) continue;
        d->PageControl1->SetActivePage(t);
        d->PageControl1Change(d->PageControl1);
        shots.Shoot(std::string(simplified ? "save-simple-" : "save-") + t->Caption());
      }
    };
    io.DoPreviews(TPreviewParams{ppALL});
  }

  // The print dialogs, each also with the poster size's controls. Without a
  // printer they say so instead of opening: the message goes to the output
  // and the sheet goes on.
  KQMessageBoxHook = [](const std::string& Text, const std::string&, uint32_t) {
    // This hook stays in place up to the printer set-up, so messages from the acquisition section
    // are also printed here and answered with OK.
    std::fprintf(stderr, "%s\n", Text.c_str());
    return IDOK;
  };
  Printer()->SetOutputFile(Folder + "/print.pdf");
  for (TKQDialogType type : {kqdtDialog, kqdtMaxi}) {
    KQShowModalHook = [&](TForm* f) {
      // The shot is taken before the type check, so whatever form opens is recorded; only the
      // poster part needs a print form.
      shots.Shoot(type == kqdtDialog ? "print" : "print-maximised");
      auto* d = dynamic_cast<TKQPrintFormBase*>(f);
      if (d == nullptr) return;
      d->cmbPrintSize->SetItemIndex(5);
      d->cmbPrintSizeChange(d->cmbPrintSize);
      shots.Shoot(type == kqdtDialog ? "print-poster" : "print-maximised-poster");
    };
    io.DoPrintPreviewDialog(type, "Sheet", false, "");
  }
  {
    // The host form owns the view, so both go at the end of this block, after the dialog has
    // returned.
    auto host = std::make_unique<TForm>(nullptr);
    host->SetBounds(0, 0, 300, 300);
    auto* view = new TPictrelMView(host.get());
    view->SetParent(host.get());
    view->SetBounds(0, 0, 300, 300);
    for (int i = 0; i < 3; ++i) view->AppendImage(&image);
    KQShowModalHook = [&](TForm* f) {
      auto* d = dynamic_cast<TfkqPrnForm3*>(f);
      if (d == nullptr) return;
      for (int size : {1, 5, 6}) {
        d->cmbPrintSize->SetItemIndex(size);
        d->cmbPrintSizeChange(d->cmbPrintSize);
        d->PrintPreview(d);
        // The name carries the combo index rather than the item's text, so it is the same in each
        // language.
        shots.Shoot("print-several-" + std::to_string(size));
      }
    };
    view->MIO()->DoPrintPreviewDialog("Sheet", false, "", false);
  }

  // The acquisition source list, a scanner's own dialog (the scanner
  // library's test device) and the printer set-up.
  // The source list's lines are device strings, drawn as an icon and a name.
  KQShowModalHook = [&](TForm*) { shots.Shoot("acquire"); };
  const std::vector<std::string> sources = {
      KQAcquireSourceToDeviceString(
          KQMakeAcquireSource(kqaTwain, 0, "Flatbed scanner", kqadScanner)),
      KQAcquireSourceToDeviceString(KQMakeAcquireSource(kqaWIA, 1, "Camera", kqadCamera)),
      KQAcquireSourceToDeviceString(KQMakeAcquireSource(kqaDCIM, 2, "Camera folder", kqadDrive))};
  std::string chosen;
  KQRunAcquireSourceForm(sources, sources[0], chosen);
  {
    // SANE reads the names of its backends from dll.conf in the folder given by SANE_CONFIG_DIR.
    // The file and the variable must therefore be in place before the library is loaded.
    FILE* conf = std::fopen((Folder + "/dll.conf").c_str(), "w");
    if (conf != nullptr) {
      std::fputs("test\n", conf);
      std::fclose(conf);
    }
    setenv("SANE_CONFIG_DIR", Folder.c_str(), 1);
    KQSaneSetLibraryName("libsane.so.1");
    // Without the SANE library the scanner shots are left out and the sheets after them simply
    // take the next numbers.
    if (KQSaneLoad()) {
      KQShowModalHook = [&](TForm* f) {
        auto* d = dynamic_cast<TKQScannerForm*>(f);
        if (d == nullptr) return;
        for (int i = 0; i < d->pgOptions->PageCount(); ++i) {
          d->pgOptions->SetActivePage(d->pgOptions->Pages(i));
          shots.Shoot("scanner-" + std::to_string(i));
        }
      };
      TKQSaneSettings settings;
      KQRunScannerForm({"test:0", "Test scanner", false}, settings);
    }
  }
  KQShowModalHook = [&](TForm*) { shots.Shoot("printer-setup"); };
  TKQPrinterSetupForm(nullptr, *Printer()).Execute();
  // Cleared because the last hook still refers to the local writer.
  KQShowModalHook = nullptr;
  KQMessageBoxHook = nullptr;

  // The open and save picture dialogs with a file selected.
  io.SaveToFile(Folder + "/picture.jpg", -1);
  TOpenPictrelDialog open(nullptr);
  open.SetInitialDir(Folder);
  TSavePictrelDialog save(nullptr);
  save.SetInitialDir(Folder);
  save.SetAttachedPictrelIO(&io);
  // The cast gives both entries the base type, which the braced list needs to have one element
  // type.
  for (TOpenPictrelDialog* d : {&open, static_cast<TOpenPictrelDialog*>(&save)}) {
    KQFileDialogRunHook = [&](TKQFileDialog& D) {
      // Waits for the file list to fill, but for 3 seconds at most, so an empty list cannot hold
      // up the run.
      Application->ProcessMessagesUntil([&] { return !D.ShownFiles().empty(); }, 3000);
      D.ClickListItem("picture.jpg");
      shots.Shoot(d == &open ? "open" : "save");
    };
    d->Execute();
  }
  KQFileDialogRunHook = nullptr;
  Printer()->SetOutputFile("");
  KQLibraryShutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  // With the language or the folder left out, the gallery opens instead: "dialogs" is then no
  // number and the default stay of 4000 ms remains.
  if (argc > 3 && std::strcmp(argv[1], "dialogs") == 0) return RunDialogSheets(argv[2], argv[3]);
  int stayMs = 4000;
  // Text that does not start with a number, or one too large for an int, leaves stayMs unchanged.
  // Zero and negative values both mean open until closed.
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), stayMs);

  auto* form = new TForm(&app);
  form->SetCaption("Dialog controls");
  form->SetBounds(0, 0, 520, 470);
  form->SetColor(clBtnFace);

  auto* label = Add<TLabel>(form, 12, 14, 60, 17);
  label->SetCaption("Angle:");
  auto* edit = Add<TEdit>(form, 70, 10, 100, 21);
  edit->SetText("12.5 degrees");
  auto* ud = Add<TUpDown>(form, 170, 10, 17, 21);
  ud->SetTabStop(true);
  auto* plain = Add<TEdit>(form, 200, 10, 120, 21);
  plain->SetText("read only");
  plain->SetReadOnly(true);

  auto* group = Add<TGroupBox>(form, 10, 44, 230, 110);
  group->SetCaption(" Flip ");
  auto* h = Add<TCheckBox>(group, 12, 22, 180, 17);
  h->SetCaption("Horizontal");
  h->SetChecked(true);
  auto* v = Add<TCheckBox>(group, 12, 46, 180, 17);
  v->SetCaption("Vertical");
  auto* g = Add<TCheckBox>(group, 12, 70, 180, 17);
  g->SetCaption("Grayed (mixed)");
  g->SetAllowGrayed(true);
  g->SetState(cbGrayed);

  auto* tools = Add<TPanel>(form, 250, 44, 260, 34);
  tools->SetBevelOuter(bvLowered);
  TBitmap tick, cross;
  MakeGlyph(tick, true, 0, 128, 0);
  MakeGlyph(cross, false, 192, 0, 0);
  const char* names[] = {"1", "2", "3"};
  for (int i = 0; i < 3; ++i) {
    auto* s = Add<TSpeedButton>(tools, 6 + 26 * i, 5, 23, 22);
    s->SetCaption(names[i]);
    // The shared non-zero group makes the three buttons exclude one another and lets one stay
    // down, so it is set before the second is pressed.
    s->SetGroupIndex(1);
    if (i == 1) s->SetDown(true);
  }
  auto* flat = Add<TSpeedButton>(tools, 90, 5, 23, 22);
  flat->SetFlat(true);
  flat->SetGlyph(&tick);
  auto* play = Add<TSpeedButton>(tools, 116, 5, 23, 22);
  play->SetGlyph(&cross);

  auto* image = Add<TImage>(form, 250, 86, 120, 68);
  image->Picture()->SetPixelFormat(pf24bit);
  image->Picture()->SetSize(120, 68);
  for (int y = 0; y < 68; ++y) {
    uint8_t* row = image->Picture()->ScanLine(y);
    for (int x = 0; x < 120; ++x) {
      // The factors suit the 120 x 68 size and keep the bytes in range: blue falls from 255 to 17,
      // green climbs to 201 and red to 238. A larger image would wrap round.
      row[x * 3 + 0] = static_cast<uint8_t>(255 - x * 2);
      row[x * 3 + 1] = static_cast<uint8_t>(y * 3);
      row[x * 3 + 2] = static_cast<uint8_t>(x * 2);
    }
  }
  auto* disabled = Add<TBitBtn>(form, 380, 90, 120, 25);
  disabled->SetCaption("Disabled");
  disabled->SetGlyph(&tick);
  disabled->SetEnabled(false);

  auto* progress = Add<TProgressBar>(form, 10, 170, 360, 17);
  progress->SetPosition(60);
  auto* lock = Add<TCheckBox>(form, 10, 200, 200, 17);
  lock->SetCaption("Lock preview");
  lock->SetHint("Automatically updates your preview");
  lock->SetShowHint(true);

  auto* ok = Add<TBitBtn>(form, 300, 432, 100, 27);
  ok->SetCaption("OK");
  ok->SetGlyph(&tick);
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = Add<TBitBtn>(form, 410, 432, 100, 27);
  cancel->SetCaption("Cancel");
  cancel->SetGlyph(&cross);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);

  // Lists: an owner-drawn combo with pictures (its list open), a check list and a page control.
  auto* images = new TImageList(form);
  images->SetSize(16, 16);
  images->AddMasked(&tick, clDefault);
  images->AddMasked(&cross, clDefault);
  auto* combo = Add<TComboBox>(form, 10, 230, 160, 22);
  combo->SetStyle(csOwnerDrawFixed);
  combo->SetItemHeight(18);
  combo->Items().Assign({"Top left", "Centre", "Bottom right"});
  combo->SetItemIndex(1);
  // Pictures alternate by i % 2, index 0 being the tick and 1 the cross: "Centre" gets the cross,
  // the other two the tick. The pointers are captured by value, as the handler runs later, during
  // painting.
  combo->OnDrawItem = [combo, images](TWinControl*, int i, TRect r, TOwnerDrawState) {
    KQDrawComboListItem(combo, r, combo->Items()[i], i % 2, images);
  };
  auto* checks = Add<TCheckListBox>(form, 10, 330, 160, 90);
  checks->Items().Assign({"Red", "Green", "Blue", "Alpha"});
  checks->SetChecked(0, true);
  checks->SetChecked(2, true);
  checks->SetItemIndex(1);
  auto* pages = Add<TPageControl>(form, 190, 230, 320, 190);
  pages->SetHotTrack(true);
  for (const char* caption : {"Colour", "Size", "Effects"}) {
    auto* sheet = new TTabSheet(form);
    // Attaching the sheets in this order makes "Colour" page 0, which the check box below is
    // placed on; a sheet must exist before Pages(0) is used.
    sheet->SetPageControl(pages);
    sheet->SetCaption(caption);
  }
  auto* onSheet = Add<TCheckBox>(pages->Pages(0), 10, 10, 160, 17);
  onSheet->SetCaption("On the first page");

  form->Show();
  edit->SetFocus();
  edit->SelectAll();
  // Opened once the form is on the screen: a popup belongs to a mapped window.
  TTimer drop(&app);
  drop.SetInterval(300);
  drop.OnTimer = [&](TObject*) {
    // Switches itself off first, so the list is dropped down once and not again every 300 ms.
    drop.SetEnabled(false);
    combo->SetDroppedDown(true);
  };
  TTimer quit(&app);
  quit.SetEnabled(stayMs > 0);
  // The interval stays positive even when the timer is disabled because no time limit was asked
  // for.
  quit.SetInterval(stayMs > 0 ? stayMs : 1000);
  quit.OnTimer = [&](TObject*) { app.Terminate(); };
  // The form is shown with Show rather than modally, so the modal results alone would not end the
  // program; the buttons stop the application themselves.
  ok->OnClick = [&](TObject*) { app.Terminate(); };
  cancel->OnClick = [&](TObject*) { app.Terminate(); };
  // Blocks until Terminate. The timers and handlers refer to locals of main, which therefore have
  // to live until this returns.
  app.Run();
  return 0;
}
