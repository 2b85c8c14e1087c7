// The dialogs a user meets with scanners, on the Qt host and worked by Qt's
// own mouse and key events: the source form as the scanner services' device
// list, and the scanner's dialog built from the test device's options.
// With KQ_SCREENSHOT_DIR set, each dialog is saved there as a PNG (run under
// xvfb-run with QT_QPA_PLATFORM=xcb to see it as a screen shows it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "acquire/acquire_form.h"
#include "acquire/acquire_params.h"
#include "acquire/scanner_form.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "acquire/twain_modeless.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "acquire_fixtures.h"
#include "core/settings.h"
#include "core/word_table.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/buttons.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/host_qt.h"
#include "platform/list_box.h"
#include "platform/page_control.h"
#include "platform/sane_binding.h"
#include "platform/std_controls.h"
#include "platform/twain/source_manager.h"
#include "scanimage_peer.h"
#include "support/application.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "view/pictrel_view.h"

namespace {

using kqtest::TScanOptions;

// ---- Qt's own input ------------------------------------------------------------------

QWidget* WidgetOf(TWinControl* c) {
  // The null check records a failure but doesn't stop the test, so null still comes back. The
  // input helpers and Screenshot below return early on it.
  QWidget* w = KQQtWidget(c);
  EXPECT_NE(w, nullptr);
  return w;
}

// Works a control as a left click does. A negative x, as in the default point, stands for the
// middle of the widget. sendEvent delivers at once, so the control's handlers have run by the time
// this returns.
void QtClick(TWinControl* c, QPoint at = QPoint(-1, -1)) {
  QWidget* w = WidgetOf(c);
  if (!w) return;
  if (at.x() < 0) at = QPoint(w->width() / 2, w->height() / 2);
  // A mouse event carries the point twice, in the widget's own coordinates and in the screen's,
  // and the two have to agree.
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // The button list is the state after the event: Left is the button that changed, and none is
  // held any more.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// A press at From, a move and the release at To.
void QtDrag(TWinControl* c, QPoint From, QPoint To) {
  QWidget* w = WidgetOf(c);
  if (!w) return;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(From), QPointF(w->mapToGlobal(From)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // During a move no button changes, so the first button argument is NoButton. The held Left
  // button in the second is what makes this a drag and not a mere hover.
  QMouseEvent move(QEvent::MouseMove, QPointF(To), QPointF(w->mapToGlobal(To)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(To), QPointF(w->mapToGlobal(To)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Sends a press and a release of one key. An edit box inserts the text and not the key code, so a
// typed character needs both, while Down or Ctrl+A gets by without text.
void QtKey(TWinControl* c, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
  QWidget* w = WidgetOf(c);
  if (!w) return;
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

// Clicks into an edit box, selects all and types Text over it.
void QtType(TEdit* e, const std::string& Text) {
  // The click gives the box the focus, and Ctrl+A selects the old text so that the first character
  // replaces it. Without that, typing 20 into a box that holds 12 would mix the two.
  QtClick(e);
  QtKey(e, Qt::Key_A, Qt::ControlModifier);
  // Meant for digits and the decimal point. A digit's key code is counted up from Key_0, so '3'
  // goes as Key_3 with the text "3"; other characters go with the code of the period key.
  for (char ch : Text)
    QtKey(e, ch >= '0' && ch <= '9' ? Qt::Key_0 + (ch - '0') : Qt::Key_Period, Qt::NoModifier,
          QString(QChar(ch)));
}

// The dialog as the screen shows it: more than one colour, and saved as a
// PNG when KQ_SCREENSHOT_DIR names a folder.
void Screenshot(TForm* form, const std::string& name) {
  // Lets paints and layout that are still queued take place, or the picture could show the dialog
  // half drawn.
  QApplication::processEvents();
  QWidget* w = WidgetOf(form);
  if (!w) return;
  // On a display server, the screen's own pixels.
  const QImage img = QGuiApplication::platformName() == "xcb"
                         ? w->screen()->grabWindow(w->winId()).toImage()
                         : w->grab().toImage();
  // An ASSERT leaves just this function, so the calling test goes on after a failed grab.
  ASSERT_FALSE(img.isNull()) << name;
  // Looks at every third pixel of every third row and counts those that differ from the top left
  // one. Both loops end at three, so a dialog with contents is settled after a few samples, and a
  // blank one is read to its end.
  int colours = 0;
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height() && colours < 3; y += 3)
    for (int x = 0; x < img.width() && colours < 3; x += 3)
      if (img.pixel(x, y) != first) ++colours;
  EXPECT_GE(colours, 3) << name << " is blank";
  // A folder that is missing or can't be written makes save return false, which fails the test.
  if (const char* dir = std::getenv("KQ_SCREENSHOT_DIR"))
    EXPECT_TRUE(img.save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
}

// ---- the test device -----------------------------------------------------------------

void BaseOptions(const std::string& name, TKQSaneHandle& h) {
  // 12 is the base resolution that SetUp asks for too, so a test that puts in its own open hook
  // still starts from the 12 dpi the checks expect.
  kqtest::TestScannerBase(name, h, 12);
}

// Sets up the test scanners and the Qt host, and answers modal dialogs from a hook that runs in
// place of a user. The hooks sit in optionals so that a test can replace or drop them midway.
class ScannerDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("scanimage");
    if (!kqtest::UseTestScanners(config_.Dir(), 12, scanners_))
      KQ_MISSING_PREREQUISITE("libsane1 does not load");
    // Chosen before a test makes its first form, because the helpers above need a Qt widget behind
    // each control.
    KQSetWindowHost(whQt);
  }
  void TearDown() override {
    // The hooks, the message language and the window host are global and would carry over into the
    // next test. The modal hook holds a pointer to this fixture, so it can't be left in place.
    modal_.reset();
    scanners_.reset();
    GlobalSettings().SetMsgLanguage(msSystem);
    KQSetWindowHost(whDefault);
    kqtest::RestoreAcquisition();
  }
  kqtest::TPnm Scan(TScanOptions options) {
    // Picture and source go in front of the caller's options, so Scan with mode Color and
    // resolution 20 passes test-picture, source, mode, resolution in that order.
    options.insert(options.begin(), {{"test-picture", "Color pattern"}, {"source", "Flatbed"}});
    return kqtest::ScanimagePnm(config_.Dir(), "test:0", options);
  }
  static void Select(TPictrelIO& io, TKQAcquireApi api) {
    // The two services name the same device differently, and the name has to match the one the
    // chosen service lists. The visible dialog set below is what brings up the form that
    // OnScannerForm answers.
    const std::string name = api == kqaTwain ? KQTwainSaneProductName("frontend-tester", "test:0")
                                             : "Noname frontend-tester (test:0)";
    ASSERT_TRUE(io.SetAcquireSource(api, name)) << name;
    io.AcquireParams()->SetVisibleDialog(true);
  }
  // The scanner dialog the next ShowModal brings, answered by Act.
  template <typename F>
  void OnScannerForm(F Act) {
    // emplace destroys the earlier scope before it makes the new one, so a test may call this
    // again for its next dialog. Act is copied into the hook, but what it captures by reference is
    // not: those variables must live until the last dialog is answered.
    modal_.emplace(KQShowModalHook, [this, Act](TForm* f) {
      // Counted before Act runs, so Act sees 1 during the first dialog. The count runs on through
      // the whole test.
      ++forms_;
      auto* s = dynamic_cast<TKQScannerForm*>(f);
      ASSERT_NE(s, nullptr) << "not the scanner dialog";
      Act(*s);
    });
  }

  // The folders are declared before the hooks and so are destroyed after them.
  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqscandlg"};
  std::optional<kqtest::TTestScannerHooks> scanners_;
  std::optional<kqtest::THookScope> modal_;
  int forms_ = 0;
};

// Runs the same dialog through both services, once in English and once in German. The scan must
// equal scanimage's with the mode and resolution that were set by keys alone.
TEST_F(ScannerDialogs, ScannerDialogShowsTheDevicesOptionsAndScansWhatTheUserSet) {
  for (TKQAcquireApi api : {kqaTwain, kqaWIA}) {
    const std::string what = api == kqaTwain ? "scanner" : "device";
    // The device's dialog in German: the library's words, the driver's titles.
    GlobalSettings().SetMsgLanguage(api == kqaTwain ? msEnglish : msGerman);
    TPictrelIO io(nullptr);
    Select(io, api);
    OnScannerForm([&](TKQScannerForm& s) {
      EXPECT_EQ(s.Caption(),
                "Noname frontend-tester" + std::string(api == kqaWIA ? " (test:0)" : ""));
      // The expected words are looked up while the language is set, so the same lines check the
      // English and the German dialog.
      EXPECT_EQ(s.btnScan->Caption(), KQWordTableGet(158));
      // The first page: mode, resolution and source, the scan area; then a
      // page for each of the driver's groups that has options left.
      EXPECT_EQ(s.tabGeneral->Caption(), KQWordTableGet(434));
      // Page 2 is opened further down, so there have to be at least three.
      EXPECT_GE(s.pgOptions->PageCount(), 3);
      EXPECT_EQ(s.pgOptions->Pages(1)->Caption(), "Scan Mode");
      auto* mode = dynamic_cast<TComboBox*>(s.OptionControl("mode"));
      ASSERT_NE(mode, nullptr);
      // The order counts as well as the words: the Down key below moves from the first entry to
      // the second, which must be the colour mode.
      EXPECT_EQ(mode->Items().Items(),
                (std::vector<std::string>{KQWordTableGet(27), KQWordTableGet(33)}));
      auto* res = dynamic_cast<TEdit*>(s.OptionControl("resolution"));
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(res->Text(), "12");
      EXPECT_NE(dynamic_cast<TCheckBox*>(s.OptionControl("hand-scanner")), nullptr);
      EXPECT_NE(dynamic_cast<TComboBox*>(s.OptionControl("test-picture")), nullptr);
      EXPECT_EQ(s.edtWidth->Text(), "80");
      // The preview shows the whole bed.
      QtClick(s.btnPreview);
      EXPECT_TRUE(s.pbArea->HasPreview());
      Screenshot(&s, api == kqaTwain ? "scanner-dialog" : "scanner-dialog-de");
      s.pgOptions->SetActivePageIndex(2);
      if (api == kqaTwain) Screenshot(&s, "scanner-dialog-options");
      // The mode and resolution boxes are on the first page, so it is brought back before they get
      // the focus and the keys.
      s.pgOptions->SetActivePageIndex(0);
      // Colour by the arrow key, 20 dpi typed, a frame drawn on the preview, Scan.
      mode->SetFocus();
      QtKey(mode, Qt::Key_Down);
      EXPECT_EQ(mode->ItemIndex(), 1);
      QtType(res, "20");
      QtClick(s.btnScan);
    });
    // The whole dialog runs inside this call: the hook works the form, and its click on Scan lets
    // the acquisition go on.
    ASSERT_TRUE(io.Acquire()) << what;
    // forms_ isn't reset between the two passes, so the second one ends at 2.
    EXPECT_EQ(forms_, api == kqaTwain ? 1 : 2) << what;
    // The device started at 12 dpi, so a match at 20 dpi in colour shows that the dialog's values
    // reached the scanner.
    kqtest::ExpectSamePixels(*io.KQBitmap(), Scan({{"mode", "Color"}, {"resolution", "20"}}), what);
  }
}

TEST_F(ScannerDialogs, FractionsShowAsPlainDecimals) {
  // Replaces the fixture's way of opening the device, so the base options are put in here first.
  // The test backend keeps its extra options inactive until enable-test-options is on, so that
  // goes before fixed.
  kqtest::THookScope open(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    BaseOptions(name, h);
    h.SetNumber("enable-test-options", 1);
    // SANE holds such values in steps of 1/65536, so 0.0001 becomes 6 or 7 steps, about 0.0000916
    // or 0.0001068. The box must round that to 0.0001, with neither an exponent nor a tail of
    // digits.
    h.SetNumber("fixed", 0.0001);
  });
  TPictrelIO io(nullptr);
  Select(io, kqaTwain);
  OnScannerForm([](TKQScannerForm& s) {
    auto* e = dynamic_cast<TEdit*>(s.OptionControl("fixed"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Text(), "0.0001");
    QtClick(s.btnCancel);
  });
  EXPECT_FALSE(io.Acquire());
}

// Changes the resolution and the frame, cancels, then reads the device itself to see that the old
// values are back. The second pass starts from what the first one left, so a value that wasn't put
// back would show there too.
TEST_F(ScannerDialogs, CancelGivesNothingAndPutsTheScannerBack) {
  // The base options on the first opening only: what the dialog leaves stays.
  bool first = true;
  kqtest::THookScope open2(KQSaneSetOpenHook, [&](const std::string& name, TKQSaneHandle& h) {
    if (first && name == "test:0") BaseOptions(name, h);
    // Turns false at the first opening of test:0 and stays so; the opening of another device
    // leaves it as it is.
    first = first && name != "test:0";
  });
  for (TKQAcquireApi api : {kqaTwain, kqaWIA}) {
    TPictrelIO io(nullptr);
    Select(io, api);
    OnScannerForm([&](TKQScannerForm& s) {
      QtType(dynamic_cast<TEdit*>(s.OptionControl("resolution")), "33");
      QtType(s.edtLeft, "5");
      QtClick(s.btnPreview);  // the typed values reach the scanner first
      // Asks the scanner and not the dialog's boxes, while the dialog is still open.
      auto h = KQSaneUseDevice("test:0");
      double v = 0;
      EXPECT_TRUE(h->GetNumber("resolution", v) && v == 33);
      // A frame drawn on the bed's top left quarter.
      const TRect bed = s.pbArea->BedRect();
      QtDrag(s.pbArea, QPoint(bed.Left, bed.Top),
             QPoint((bed.Left + bed.Right) / 2, (bed.Top + bed.Bottom) / 2));
      EXPECT_NEAR(s.pbArea->AreaRight(), 100, 2);
      // The drawn frame is at the scanner as soon as the button is up, with no further click on
      // Preview.
      EXPECT_TRUE(h->GetNumber("br-y", v));
      EXPECT_NEAR(v, 100, 2);
      // The drag starts at the bed's left edge, so its 0 replaces the 5 typed before.
      EXPECT_EQ(s.edtLeft->Text(), "0");
      QtClick(s.btnCancel);
      EXPECT_EQ(s.Result(), kqsdCancel);
    });
    EXPECT_FALSE(io.Acquire());
    // By now the hook no longer sets options, so 12, 0 and 80 can't come from it: cancelling has
    // undone 33 dpi and the drawn frame with its right edge near 100.
    auto h = KQSaneUseDevice("test:0");
    double res = 0, left = -1, right = 0;
    ASSERT_TRUE(h->GetNumber("resolution", res) && h->GetNumber("tl-x", left) &&
                h->GetNumber("br-x", right));
    EXPECT_EQ(res, 12);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 80);
  }
  // The close box of the window cancels as well.
  TPictrelIO io(nullptr);
  Select(io, kqaTwain);
  OnScannerForm([](TKQScannerForm& s) {
    QCloseEvent close;
    QApplication::sendEvent(WidgetOf(&s), &close);
  });
  EXPECT_FALSE(io.Acquire());
}

// In settings-only mode the dialog keeps the choice and scans nothing. A second acquisition
// without a dialog must then use the kept 15 dpi.
TEST_F(ScannerDialogs, SettingsOnlyOkKeepsTheChoiceForTheNextScan) {
  TPictrelIO io(nullptr);
  Select(io, kqaTwain);
  TKQTwainParams& t = *io.TwainParams();
  t.SetShowSettingsOnly(true);
  OnScannerForm([](TKQScannerForm& s) {
    // In this mode the button carries another word, 3 in place of 158, though it is the same
    // control.
    EXPECT_EQ(s.btnScan->Caption(), KQWordTableGet(3));
    QtType(dynamic_cast<TEdit*>(s.OptionControl("resolution")), "15");
    QtClick(s.btnScan);
    EXPECT_EQ(s.Result(), kqsdOK);
  });
  TKQBitmap none;
  ASSERT_TRUE(KQTW_Acquire(&none, false, &t, false, 0, &t.TwainShared, nullptr, nullptr, nullptr));
  EXPECT_EQ(none.Width(), 0);  // settings only: nothing scanned
  // The second scan draws on these settings, so the test stops here if none were kept.
  ASSERT_GT(t.SourceSettings()->Size(), 0);
  // The next opening starts at 12 dpi again, and takes the kept settings.
  modal_.reset();
  t.SetShowSettingsOnly(false);
  t.SetVisibleDialog(false);
  ASSERT_TRUE(io.Acquire());
  kqtest::ExpectSamePixels(*io.KQBitmap(), Scan({{"resolution", "15"}}), "kept settings");
}

TEST_F(ScannerDialogs, OwnersWindowHasTheKeyboardBackAfterAScan) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* view = new TPictrelView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 150, 150);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(160, 10, 100, 21);
  form.Show();
  // Puts the focus on a control other than the view, so that the last check can tell a focus that
  // moved from one that never left.
  QtClick(edit);
  ASSERT_EQ(FindFocusedControl(), edit);
  TPictrelIO& io = *view->IO();
  Select(io, kqaTwain);
  OnScannerForm([](TKQScannerForm& s) { QtClick(s.btnScan); });
  ASSERT_TRUE(io.Acquire());
  // The keyboard goes to the view that did the scan, not back to the edit box that had it before.
  EXPECT_EQ(FindFocusedControl(), view);
}

// A modeless connection opens the dialog again after each image until the user cancels: two scans
// and one cancel make three dialogs, two images and one close.
TEST_F(ScannerDialogs, ModelessConnectionAsksAgainAfterEachScan) {
  TForm parent(nullptr);
  parent.SetBounds(0, 0, 200, 100);
  parent.Show();
  TKQTwainParams p(nullptr);
  ASSERT_TRUE(p.SelectSourceByName(KQTwainSaneProductName("frontend-tester", "test:0")));
  p.SetVisibleDialog(true);
  p.FreeResources();
  TIOParamsVals io(nullptr);
  const std::string log = dir_ / "twain.log";
  p.SetLogFile(log);
  int images = 0, closes = 0;
  OnScannerForm([&](TKQScannerForm& s) {
    // forms_ already counts the dialog on the screen: 1 and 2 scan, 3 cancels.
    if (forms_ < 3)
      QtClick(s.btnScan);
    else
      QtClick(s.btnCancel);
  });
  // The connection works on after this call returns. The callbacks and parameters refer to locals
  // of this test, which is why it waits for the close below.
  pgrec g = KQTWAINAcquireOpen(
      &p, &p.TwainShared, &io, false, &parent,
      [&](TKQBitmap* b, TObject*&, int32_t, int32_t) {
        ++images;
        EXPECT_GT(b->Width(), 0);
      },
      [&] { ++closes; });
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(kqtest::WaitUntil([&] { return closes == 1; }, 10000));
  EXPECT_EQ(forms_, 3);
  EXPECT_EQ(images, 2);
  KQTW_SetLogFile("");
  // The connection's own lines: its record in decimal, and each message of its control.
  const std::vector<std::string> entries = kqtest::Entries(log);
  // The connection has closed by now, so g serves as a number here and isn't followed.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(g));
  for (const std::string& kind : {"KQTWAINAcquireOpen : result=  " + address,
                                 "TKQProxyWin.WndProc. Msg=" + std::to_string(KQ_WM_TWAINNOTIFY) +
                                     " grec=" + address + " state=5",
                                 std::string("_KQTWAINAcquireClose : end")})
    EXPECT_NE(std::find(entries.begin(), entries.end(), kind), entries.end()) << kind;
}

// Works the device list of each service by mouse, then the front's own source form in two
// languages.
TEST_F(ScannerDialogs, DeviceListsAreTheSourceFormInTheUsersLanguage) {
  TPictrelIO io(nullptr);
  TKQAcquireParams& f = *io.AcquireParams();
  // The scanner services' own lists: choose the second test device.
  struct Case {
    TKQAcquireApi api;
    std::string line;
    std::string selected;
  };
  // What the list shows and what is stored can differ: the TWAIN line reads "frontend-tester
  // (test:1)" while the selection holds the product name. For WIA the two are the same.
  const Case cases[] = {
      {kqaTwain, "frontend-tester (test:1)", KQTwainSaneProductName("frontend-tester", "test:1")},
      {kqaWIA, "Noname frontend-tester (test:1)", "Noname frontend-tester (test:1)"}};
  for (const Case& c : cases) {
    std::vector<std::string> names;
    kqtest::THookScope showModal(KQShowModalHook, [&](TForm* form) {
      auto* a = dynamic_cast<TkqxAcquireForm*>(form);
      ASSERT_NE(a, nullptr);
      int line = -1;
      // The device's place in the list isn't assumed; it is found by the name that each line
      // decodes to.
      for (int i = 0; i < a->lbxSources->Items().Count(); ++i) {
        names.push_back(KQDeviceStringToAcquireSource(a->lbxSources->Items()[i]).Name);
        if (names.back() == c.line) line = i;
      }
      ASSERT_GE(line, 0) << c.line;
      EXPECT_EQ(a->lbxSources->ItemIndex(), 0);  // the default device
      if (c.api == kqaTwain) Screenshot(a, "source-list");
      QtClick(a->lbxSources, QPoint(20, line * a->lbxSources->ItemHeight() + 9));
      EXPECT_TRUE(a->btnOK->Enabled());
      QtClick(a->btnOK);
    });
    // A set with a single service brings up that service's own list; the empty set further down
    // brings up the front's form.
    TKQAcquireApis apis;
    apis.Include(c.api);
    ASSERT_TRUE(f.SelectSource(apis)) << c.line;
    EXPECT_EQ(f.SelectedSourceApi(), c.api);
    EXPECT_EQ(f.SelectedSource().Name, c.selected);
    EXPECT_GE(names.size(), 2u);
  }
  // Cancel chooses nothing.
  kqtest::THookScope showModal(KQShowModalHook, [](TForm* form) {
    QtClick(dynamic_cast<TkqxAcquireForm*>(form)->btnCancel);
  });
  TKQAcquireApis twain;
  twain.Include(kqaTwain);
  EXPECT_FALSE(f.SelectSource(twain));

  // The front's own form speaks the message language when it opens.
  for (TMsgLanguage lang : {msGerman, msRussian}) {
    GlobalSettings().SetMsgLanguage(lang);
    std::string caption, label;
    // This hook reads the form and presses nothing, so the selection below comes back false.
    kqtest::THookScope showModal2(KQShowModalHook, [&](TForm* form) {
      auto* a = dynamic_cast<TkqxAcquireForm*>(form);
      ASSERT_NE(a, nullptr);
      caption = a->Caption();
      label = a->lblCaption->Caption();
      Screenshot(a, lang == msGerman ? "source-list-de" : "source-list-ru");
    });
    EXPECT_FALSE(f.SelectSource({}));
    EXPECT_EQ(caption, KQWordTableGet(151));
    EXPECT_EQ(label, KQWordTableGet(152));
    // After the switch to English the same word must differ from the caption, which shows that the
    // form had really been translated.
    GlobalSettings().SetMsgLanguage(msEnglish);
    EXPECT_NE(caption, KQWordTableGet(151)) << lang;
  }
}

}  // namespace
