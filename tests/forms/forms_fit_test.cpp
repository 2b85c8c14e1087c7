// Every form of the library opened in each of the 25 user-interface languages
// on the Qt host (offscreen), checking its geometry as a user would see it
// (a program of its own, so that it runs beside the others):
// no visible control runs over a sibling or out of its parent, each caption,
// button and check box is as large as its text in the face in use, and every
// tab of a page control can be brought into view with its scroll arrows.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/acquire_form.h"
#include "acquire/acquire_params.h"
#include "acquire/scanner_form.h"
#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/print_form_multi.h"
#include "dialogs/print_forms.h"
#include "dialogs/word_tables.h"
#include "forms_support.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "mview/mview_test_support.h"
#include "platform/application.h"
#include "platform/buttons.h"
#include "platform/canvas.h"
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "platform/fonts.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/image.h"
#include "platform/keys.h"
#include "platform/page_control.h"
#include "platform/printer_setup.h"
#include "platform/sane_binding.h"
#include "platform/std_controls.h"
#include "proc/pictrel_proc.h"
#include "support/application.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "view/io_previews.h"
#include "view/open_picture_dialog.h"
#include "view/save_picture_dialog.h"

namespace {

// The offscreen host's screen is 800 pixels wide unless told otherwise; a
// desktop's screen lets the file dialogs open as wide as a user sees them.
// Two more screens beside it, of the sizes a user's desktop still has,
// take the windows placed on them. Made before the application, which
// reads it.
class WideOffscreenScreen {
 public:
  WideOffscreenScreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") != 0) return;
    path_ = (std::filesystem::temp_directory_path() /
             ("kq_forms_screen_" + std::to_string(getpid()) + ".json"))
                .string();
    std::ofstream(path_) << R"({"screens": [)"
                            R"({"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1200, )"
                            R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}, )"
                            R"({"name": "xga", "x": 1600, "y": 0, "width": 1024, "height": 768, )"
                            R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}, )"
                            R"({"name": "sxga", "x": 2624, "y": 0, "width": 1280, "height": 1024, )"
                            R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path_).c_str(), 1);
  }
  ~WideOffscreenScreen() {
    if (!path_.empty()) std::remove(path_.c_str());
  }

 private:
  std::string path_;
} g_wide_screen;

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_forms", false);

std::string LanguageName(TMsgLanguage l) {
  return l == msEnglish ? "english" : KQWordDataName(l);
}

TSize TextSize(const TFont& Font, const std::string& Text) {
  TCanvas c;
  c.Font()->Assign(Font);
  return c.TextExtent(Text);
}

std::string Describe(TControl* c) {
  std::ostringstream s;
  s << (c->Name().empty() ? typeid(*c).name() : c->Name());
  if (auto* t = dynamic_cast<TStdControl*>(c); t && !t->Caption().empty())
    s << " \"" << t->Caption() << "\"";
  const TRect r = c->BoundsRect();
  s << " [" << r.Left << "," << r.Top << " " << r.Right - r.Left << "x" << r.Bottom - r.Top << "]";
  return s.str();
}

bool Intersect(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Pictures stand behind the controls (a backdrop) or are decoration.
bool Backdrop(TControl* c) {
  return c->Align() == alClient || dynamic_cast<TImage*>(c) != nullptr;
}

// The room a control's text needs, or an empty size for controls without one.
TSize TextNeed(TControl* c) {
  auto* s = dynamic_cast<TStdControl*>(c);
  if (s == nullptr || s->Caption().empty()) return {0, 0};
  const TSize t = TextSize(s->Font(), KQStripAccelChars(s->Caption()));
  if (dynamic_cast<TLabel*>(c)) return t;
  if (dynamic_cast<TCheckBox*>(c)) return {t.cx + 17, t.cy};
  if (dynamic_cast<TGroupBox*>(c)) return {t.cx + 16, t.cy};
  int32_t glyph = 0;
  if (auto* b = dynamic_cast<TBitBtn*>(c); b && b->Glyph() && b->Glyph()->Width() > 0)
    glyph = b->Glyph()->Width() / b->NumGlyphs() + b->Spacing();
  if (dynamic_cast<TButton*>(c)) return {t.cx + glyph + 8, t.cy + 4};
  if (dynamic_cast<TSpeedButton*>(c)) return {t.cx + 4, t.cy + 2};
  return {0, 0};
}

class Checker {
 public:
  Checker(std::vector<std::string>& Out, std::string Where) : out_(Out), where_(std::move(Where)) {}

  // Every sheet a user can turn to counts, shown now or not.
  void Check(TWinControl* Parent) {
    TRect client = Parent->ClientRect();
    // A group box's etched frame stays clear.
    if (dynamic_cast<TGroupBox*>(Parent) != nullptr)
      client = {2, 0, client.Right - 2, client.Bottom - 2};
    auto* pages = dynamic_cast<TPageControl*>(Parent);
    std::vector<TControl*> shown;
    for (int i = 0; i < Parent->ControlCount(); ++i) {
      TControl* c = Parent->Controls(i);
      auto* sheet = pages != nullptr ? dynamic_cast<TTabSheet*>(c) : nullptr;
      if (sheet != nullptr ? !sheet->TabVisible() && sheet != pages->ActivePage() : !c->Visible())
        continue;
      shown.push_back(c);
      const TRect r = c->BoundsRect();
      if (!Backdrop(c) && (r.Left < client.Left || r.Top < client.Top || r.Right > client.Right ||
                           r.Bottom > client.Bottom))
        Report(Describe(c) + " out of " + Describe(Parent));
      const TSize need = TextNeed(c);
      if (need.cx > c->Width() || need.cy > c->Height())
        Report(Describe(c) + " needs " + std::to_string(need.cx) + "x" + std::to_string(need.cy));
      if (auto* pages = dynamic_cast<TPageControl*>(c)) CheckTabs(pages);
      if (auto* w = dynamic_cast<TWinControl*>(c)) Check(w);
    }
    if (pages) return;
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j)
        if (!Backdrop(shown[i]) && !Backdrop(shown[j]) &&
            Intersect(shown[i]->BoundsRect(), shown[j]->BoundsRect()))
          Report(Describe(shown[i]) + " over " + Describe(shown[j]));
    for (TControl* label : shown)
      for (TControl* c : shown)
        if (c != label && !Backdrop(c)) CheckCaptionSpacing(label, c);
  }

  void Report(const std::string& What) { out_.push_back(where_ + ": " + What); }

 private:
  // A caption's text keeps 4 pixels (at 8 points) to a control after it in its row.
  void CheckCaptionSpacing(TControl* Caption, TControl* c) {
    auto* label = dynamic_cast<TLabel*>(Caption);
    if (label == nullptr || label->Caption().empty()) return;
    const TRect a = label->BoundsRect(), b = c->BoundsRect();
    if (a.Top >= b.Bottom || b.Top >= a.Bottom || b.Left <= a.Left) return;
    const int32_t end = a.Left + TextSize(label->Font(), KQStripAccelChars(label->Caption())).cx;
    const int32_t gap = std::max(4, label->Font().Size * 4 / 8);
    if (b.Left < end + gap)
      Report(Describe(label) + " " + std::to_string(b.Left - end) + " pixels before " +
             Describe(c));
  }

  static void Click(TPageControl* Pages, const TRect& r) {
    const intptr_t at = MAKELPARAM((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    Pages->Perform(WM_LBUTTONDOWN, MK_LBUTTON, at);
    Pages->Perform(WM_LBUTTONUP, 0, at);
  }

  // The active tab shows; the arrows bring every other tab whole into the row.
  void CheckTabs(TPageControl* Pages) {
    std::vector<TTabSheet*> tabbed;
    for (int i = 0; i < Pages->PageCount(); ++i)
      if (Pages->Pages(i)->TabVisible()) tabbed.push_back(Pages->Pages(i));
    const TRect row = Pages->TabsVisibleRect();
    auto whole = [&](TTabSheet* t) {
      const TRect r = Pages->TabRect(t);
      return r.Left >= row.Left && r.Right <= row.Right;
    };
    if (Pages->ActivePage() && Pages->ActivePage()->TabVisible() && !whole(Pages->ActivePage()))
      Report(Describe(Pages->ActivePage()) + ": the active tab is out of sight");
    if (!Pages->ScrollArrowsShown()) {
      for (TTabSheet* t : tabbed)
        if (!whole(t)) Report(Describe(t) + ": tab out of sight without arrows");
      return;
    }
    const int first = Pages->FirstVisibleTab();
    std::set<TTabSheet*> seen;
    for (size_t i = 0; i <= tabbed.size(); ++i) Click(Pages, Pages->ScrollArrowRect(false));
    for (size_t i = 0; i <= tabbed.size(); ++i) {
      for (TTabSheet* t : tabbed)
        if (whole(t)) seen.insert(t);
      Click(Pages, Pages->ScrollArrowRect(true));
    }
    for (TTabSheet* t : tabbed)
      if (seen.count(t) == 0) Report(Describe(t) + ": no arrow brings its tab into view");
    Pages->ScrollTabs(first - Pages->FirstVisibleTab());
  }
  std::vector<std::string>& out_;
  std::string where_;
};

class FormsFit : public formstest::TFormsTest {
 protected:
  void SetUp() override {
    TFormsTest::SetUp();
    // Only where the controls lie counts here: painting every form in every
    // language would take most of the run.
    KQTestHost::HoldPaintRequests(true);
  }
  void TearDown() override {
    KQTestHost::HoldPaintRequests(false);
    TFormsTest::TearDown();
  }
  // Runs Open once per language; Open shows the form, whose hook checks it.
  void EveryLanguage(const std::string& Form, const std::function<void(Checker&)>& Open) {
    // The 25 languages: every one between the system's and the user's.
    for (int i = msEnglish; i < msUser; ++i) {
      const auto l = static_cast<TMsgLanguage>(i);
      GlobalSettings().SetMsgLanguage(l);
      Checker check(problems, LanguageName(l) + " " + Form);
      Open(check);
    }
  }
};

TEST_F(FormsFit, ProcessingPreviewDialogOnEveryPage) {
  TKQBitmap image;
  image.Allocate(40, 30, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&image);
  EveryLanguage("previews", [&](Checker& check) {
    kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) { check.Check(f); });
    proc->DoPreviews(TPreviewEffects{peAll});
  });
  // One page alone: flat buttons, no tabs, the page's caption on the form.
  GlobalSettings().SetMsgLanguage(msGerman);
  Checker single(problems, "german previews (one page)");
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) { single.Check(f); });
  proc->DoPreviews(TPreviewEffects{peResize});
  ExpectNoProblems();
}

TEST_F(FormsFit, SaveParametersDialogWithEachFormatPage) {
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(40, 30, kq24RGB);
  for (bool simplified : {false, true}) {
    io.SetSimplifiedParamsDialogs(simplified);
    EveryLanguage(
        simplified ? "save parameters (simplified)" : "save parameters", [&](Checker& check) {
          kqtest::THookScope showModal2(KQShowModalHook, [&](TForm* f) { check.Check(f); });
          io.DoPreviews(TPreviewParams{ppALL});
        });
  }
  ExpectNoProblems();
}

TEST_F(FormsFit, PrintDialogs) {
  formstest::TPrintSetup setup{"kq_forms_fit"};
  TPictrelIO& io = setup.io;
  for (TKQDialogType type : {kqdtDialog, kqdtMaxi}) {
    EveryLanguage(type == kqdtDialog ? "print" : "print (maximised)", [&](Checker& check) {
      kqtest::THookScope showModal3(KQShowModalHook, [&](TForm* f) {
        check.Check(f);
        // The poster size shows the pages edits in the rows of width and height.
        auto* d = dynamic_cast<TKQPrintFormBase*>(f);
        ASSERT_NE(d, nullptr);
        d->cmbPrintSize->SetItemIndex(5);
        d->cmbPrintSizeChange(d->cmbPrintSize);
        Application->ProcessMessages();
        check.Check(f);
      });
      io.DoPrintPreviewDialog(type, "Job", false, "");
    });
  }
  mviewtest::FormWithMView host;
  host.Append(3, 30, 20);
  EveryLanguage("print (several images)", [&](Checker& check) {
    kqtest::THookScope showModal4(KQShowModalHook, [&](TForm* f) {
      auto* d = dynamic_cast<TfkqPrnForm3*>(f);
      ASSERT_NE(d, nullptr);
      for (int size : {1, 5, 6}) {
        d->cmbPrintSize->SetItemIndex(size);
        d->cmbPrintSizeChange(d->cmbPrintSize);
        Application->ProcessMessages();
        check.Check(f);
      }
    });
    host.view->MIO()->DoPrintPreviewDialog("Job", false, "", false);
  });
  ExpectNoProblems();
}

// The detail list of the file dialog on the screen: every column whole in
// the visible list (its header and its widest entry), no horizontal scroll
// bar. What the list lacks.
std::vector<std::string> FileListProblems() {
  QTreeView* tree = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible())
      tree = d->findChild<QTreeView*>("treeView");
  if (tree == nullptr) return {"no file list"};
  std::vector<std::string> out;
  if (tree->horizontalScrollBar()->isVisible()) out.push_back("the file list scrolls sideways");
  const QHeaderView* header = tree->header();
  for (int c = 0; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    const std::string column =
        "column \"" + tree->model()->headerData(c, Qt::Horizontal).toString().toStdString() + "\"";
    const int left = header->sectionViewportPosition(c), width = header->sectionSize(c);
    if (left < 0 || left + width > tree->viewport()->width())
      out.push_back(column + " out of the visible list");
    if (header->sectionSizeHint(c) > width) out.push_back(column + " cuts its header");
    if (static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c) > width)
      out.push_back(column + " cuts its widest entry");
  }
  return out;
}

// The picture dialogs' panels beside and below the file dialog's own
// controls, with the labels of a file. The save dialog's panels are the open
// dialog's with its Advanced button besides. Their file list holds a file of
// a ten-digit size (sparse).
TEST_F(FormsFit, PictureDialogs) {
  kqtest::TScratchDir dir{"kq_forms_fit_pictures"};
  const std::string big = "a-rather-long-name-of-a-big-picture.jpg";
  std::ofstream(dir.Path(big)).put('x');
  std::filesystem::resize_file(dir.Path(big), 4'321'098'765);
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(40, 30, kq24RGB);
  TIOParamsVals shown(nullptr);
  shown.SetOriginalWidth(4000);
  shown.SetOriginalHeight(3000);
  shown.SetSamplesPerPixel(1);
  shown.SetBitsPerSample(16);
  shown.SetFileType(1);
  TOpenPictrelDialog open(nullptr);
  open.SetInitialDir(dir.Dir());
  TSavePictrelDialog save(nullptr);
  save.SetInitialDir(dir.Dir());
  save.SetAttachedPictrelIO(&io);
  for (TOpenPictrelDialog* d : {&open, static_cast<TOpenPictrelDialog*>(&save)}) {
    EveryLanguage(d == &open ? "open picture" : "save picture", [&](Checker& check) {
      kqtest::THookScope fileDialogRun(KQFileDialogRunHook, [&](TKQFileDialog& D) {
        const bool listed =
            Application->ProcessMessagesUntil([&] { return !D.ShownFiles().empty(); }, 5000);
        if (!listed) check.Report("the list does not show " + big);
        d->ShowFileInfo(&shown);
        Application->ProcessMessages();
        check.Check(d->PicturePanel());
        check.Check(d->InfoPanel());
        // The list widens once its rows are in; it has a moment for that.
        Application->ProcessMessagesUntil([] { return FileListProblems().empty(); }, 30000);
        for (const std::string& p : FileListProblems()) check.Report(p);
      });
      d->Execute();
    });
  }
  ExpectNoProblems();
}

// The picture dialogs open on the screen of the program's main window and
// lie wholly inside it, on a screen narrower than the dialogs with their
// preview as on a common one; the preview gives up width before the list.
TEST_F(FormsFit, PictureDialogsOpenInsideTheMainWindowsScreen) {
  QScreen* xga = nullptr;
  QScreen* sxga = nullptr;
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->name() == "xga") xga = s;
    if (s->name() == "sxga") sxga = s;
  }
  if (xga == nullptr || sxga == nullptr)
    KQ_MISSING_PREREQUISITE("the offscreen host's test screens (QT_QPA_PLATFORM=offscreen)");
  kqtest::TScratchDir dir{"kq_forms_fit_screens"};
  std::ofstream(dir.Path("a.png")).put('x');
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(40, 30, kq24RGB);
  auto main = std::make_unique<TForm>(nullptr);
  ASSERT_EQ(KQMainForm(), main.get());
  TOpenPictrelDialog open(nullptr);
  open.SetInitialDir(dir.Dir());
  TSavePictrelDialog save(nullptr);
  save.SetInitialDir(dir.Dir());
  save.SetAttachedPictrelIO(&io);
  save.SetExOptions({sdShowPreview, sdShowAdvanced});
  for (QScreen* screen : {xga, sxga}) {
    const QRect free = screen->availableGeometry();
    main->SetBounds(free.left() + 40, free.top() + 30, 731, 537);
    main->Show();
    for (TOpenPictrelDialog* d : {&open, static_cast<TOpenPictrelDialog*>(&save)}) {
      SCOPED_TRACE(screen->name().toStdString() + (d == &open ? " open" : " save"));
      bool ran = false;
      kqtest::THookScope fileDialogRun2(KQFileDialogRunHook, [&](TKQFileDialog& D) {
        ran = true;
        Application->ProcessMessagesUntil([&] { return !D.ShownFiles().empty(); }, 5000);
        // The list widens once its rows are in.
        Application->ProcessMessages();
        QFileDialog* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* f = qobject_cast<QFileDialog*>(w); f != nullptr && f->isVisible()) shown = f;
        ASSERT_NE(shown, nullptr);
        const QRect frame = shown->frameGeometry();
        EXPECT_TRUE(free.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height() << " on " << free.width() << "x" << free.height() << " at "
            << free.x();
        TRect window, onScreen;
        ASSERT_TRUE(D.Placement(window, onScreen));
        EXPECT_EQ(onScreen, (TRect{free.left(), free.top(), free.left() + free.width(),
                                   free.top() + free.height()}));
        // The preview stands whole beside the list, no wider than the room.
        TWinControl* side = D.SideArea();
        EXPECT_LE(d->PicturePanel()->Width(), side->Width());
        EXPECT_GE(d->PicturePanel()->Width(), 150);
      });
      d->Execute();
      EXPECT_TRUE(ran);
    }
  }
}

// Without the dialog face fontconfig's substitute is wider; the layouts
// make room for it.
TEST_F(FormsFit, WithTheSubstituteFaceTheLayoutsStillHoldTheirTexts) {
  struct FacesBack {
    ~FacesBack() { KQRegisterDialogFaces(true); }
  } back;
  KQRegisterDialogFaces(false);
  ASSERT_FALSE(KQDialogFacesRegistered());
  GlobalSettings().SetMsgLanguage(msGerman);
  TKQBitmap image;
  image.Allocate(40, 30, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&image);
  Checker previews(problems, "german previews (substitute face)");
  kqtest::THookScope showModal2(KQShowModalHook, [&](TForm* f) { previews.Check(f); });
  proc->DoPreviews(TPreviewEffects{peAll});
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(40, 30, kq24RGB);
  io.SetSimplifiedParamsDialogs(false);
  Checker save(problems, "german save parameters (substitute face)");
  kqtest::THookScope showModal3(KQShowModalHook, [&](TForm* f) { save.Check(f); });
  io.DoPreviews(TPreviewParams{ppALL});
  ExpectNoProblems();
}

TEST_F(FormsFit, AcquisitionForms) {
  // The list's lines are device strings; each draws its source's name
  // beside the icon of its kind.
  const std::vector<std::string> sources = {
      KQAcquireSourceToDeviceString(KQMakeAcquireSource(kqaTwain, 0, "Scanner one", kqadScanner)),
      KQAcquireSourceToDeviceString(KQMakeAcquireSource(kqaWIA, 1, "Camera", kqadCamera)),
      KQAcquireSourceToDeviceString(
          KQMakeAcquireSource(kqaDCIM, 2, "Memory card in the reader", kqadDrive))};
  EveryLanguage("acquire", [&](Checker& check) {
    kqtest::THookScope showModal5(KQShowModalHook, [&](TForm* f) {
      check.Check(f);
      auto* form = dynamic_cast<TkqxAcquireForm*>(f);
      ASSERT_NE(form, nullptr);
      for (int i = 0; i < form->lbxSources->Items().Count(); ++i) {
        const std::string name = KQDeviceStringToAcquireSource(form->lbxSources->Items()[i]).Name;
        if (name.empty()) check.Report("line " + std::to_string(i) + " has no name to draw");
        // The icon (16 pixels and its margins) and the name.
        if (TextSize(form->lbxSources->Font(), name).cx + 24 > form->lbxSources->ClientWidth())
          check.Report("\"" + name + "\" is wider than the list");
      }
    });
    std::string chosen;
    KQRunAcquireSourceForm(sources, sources[0], chosen);
  });
  // The scanner's own dialog over the scanner library's test device.
  kqtest::TScratchDir config{"kq_forms_fit_sane"};
  std::ofstream(config.Path("dll.conf")) << "test\n";
  setenv("SANE_CONFIG_DIR", config.Dir().c_str(), 1);
  KQSaneSetLibraryName("libsane.so.1");
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  EveryLanguage("scanner", [&](Checker& check) {
    kqtest::THookScope showModal6(KQShowModalHook, [&](TForm* f) { check.Check(f); });
    TKQSaneSettings settings;
    KQRunScannerForm({"test:0", "Test scanner", false}, settings);
  });
  ExpectNoProblems();
}

// Its texts are the platform's own, the same in every language.
TEST_F(FormsFit, PrinterSetupForm) {
  kqtest::TScratchDir dir{"kq_forms_fit_setup"};
  kqtest::TPdfPrinterScope pdf{dir.Path("out.pdf")};
  Checker check(problems, "printer set-up");
  kqtest::THookScope showModal4(KQShowModalHook, [&](TForm* f) { check.Check(f); });
  TKQPrinterSetupForm form(nullptr, *pdf.Printer());
  form.Execute();
  ExpectNoProblems();
}

}  // namespace
