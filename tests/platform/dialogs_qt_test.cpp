// The standard dialogs run for real on the offscreen platform: what goes in (colours, fonts,
// buttons, names) reaches the window, and what the user picks there comes back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/dialog_texts.h"
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "platform/user_language.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"

namespace {

// Acts on the first modal dialog of type T once it shows, from Qt's own loop.
template <typename T>
class WhenModal {
 public:
  // Must be created before the call that opens the dialog, since that call does not return until
  // the dialog closes. The timer then looks every 5 ms for a modal window of the wanted type. The
  // slot holds this object's address, so the object has to stay where it is while the timer lives.
  explicit WhenModal(std::function<void(T*)> Act) : act_(std::move(Act)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The cast gives null both when no modal window is open and when the open one is of another
      // type, and in both cases the timer tries again.
      auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
      if (w == nullptr || !w->isVisible()) return;
      // Stopped before the action runs, so that the action happens once even if it processes
      // events itself.
      timer_.stop();
      acted_ = true;
      act_(w);
    });
    timer_.start();
  }
  // The expectations inside the action count for nothing if it never ran, so the tests check this
  // after the dialog returns.
  bool Acted() const { return acted_; }

 private:
  std::function<void(T*)> act_;
  QTimer timer_;
  bool acted_ = false;
};

// Offscreen dialogs are permitted for the length of a test and forbidden again afterwards, so that
// other tests are not affected by the setting.
class DialogsQt : public testing::Test {
 protected:
  void SetUp() override {
    KQAllowOffscreenDialogs(true);
    // Binds the windowing host, whose loop runs the timers that play the dialogs.
    ASSERT_TRUE(KQDialogsCanShow());
  }
  void TearDown() override { KQAllowOffscreenDialogs(false); }
};

// Each row gives the flags passed in, the buttons and icon they must produce, the button the test
// presses and the number that must come back. Together the rows cover six button sets, with and
// without an icon.
TEST_F(DialogsQt, MessageBoxShowsTheButtonsOfItsFlagsAndAnswersThePressedOne) {
  const struct {
    uint32_t flags;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;
    int answer;
  } cases[] = {
      {MB_OK, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL | MB_ICONINFORMATION, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Information, QMessageBox::Cancel, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR,
       QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Critical,
       QMessageBox::Ignore, IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Question, QMessageBox::No, IDNO},
      {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning,
       QMessageBox::Yes, IDYES},
      {MB_RETRYCANCEL, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon,
       QMessageBox::Retry, IDRETRY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    WhenModal<QMessageBox> act([&](QMessageBox* box) {
      // The umlauts show that the UTF-8 text and title arrive undamaged.
      EXPECT_EQ(box->text().toStdString(), "Grüße, text");
      EXPECT_EQ(box->windowTitle().toStdString(), "Überschrift");
      EXPECT_EQ(box->standardButtons(), c.buttons);
      EXPECT_EQ(box->icon(), c.icon);
      // The click closes the box, which lets the KQMessageBox call below return.
      box->button(c.press)->click();
    });
    EXPECT_EQ(KQMessageBox("Grüße, text", "Überschrift", c.flags), c.answer);
    EXPECT_TRUE(act.Acted());
  }
}

// Runs the dialog once accepted and once rejected. The colour may change only in the first case,
// while the custom colours are handed back in both.
TEST_F(DialogsQt, ColourDialogStartsAtTheColourAndReturnsThePickAndTheCustomColours) {
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    TColor colour = static_cast<TColor>(0x00336699);  // blue 0x33, green 0x66, red 0x99
    // The first is red and the second blue, since red is the low byte. A dialog that mixed up the
    // two ends would swap them.
    std::vector<TColor> custom = {static_cast<TColor>(0x000000FF), static_cast<TColor>(0x00FF0000)};
    WhenModal<QColorDialog> act([&](QColorDialog* dlg) {
      EXPECT_EQ(dlg->currentColor(), QColor(0x99, 0x66, 0x33));
      EXPECT_EQ(QColorDialog::customColor(0), QColor(0xFF, 0, 0));
      EXPECT_EQ(QColorDialog::customColor(1), QColor(0, 0, 0xFF));
      // Set in the dialog's third slot, beyond the two colours passed in, to show that new entries
      // come back as well.
      QColorDialog::setCustomColor(2, QColor(1, 2, 3));
      dlg->setCurrentColor(QColor(10, 20, 30));
      if (confirm)
        dlg->accept();
      else
        dlg->reject();
    });
    EXPECT_EQ(KQColorDialog(colour, custom), confirm);
    EXPECT_TRUE(act.Acted());
    // Red 10, green 20 and blue 30 make 0x001E140A. After a rejection the starting colour must
    // still be there.
    EXPECT_EQ(colour, static_cast<TColor>(confirm ? (10 | 20 << 8 | 30 << 16) : 0x00336699));
    // The custom colours come back whatever the outcome.
    ASSERT_EQ(custom.size(), static_cast<size_t>(QColorDialog::customCount()));
    EXPECT_EQ(custom[0], static_cast<TColor>(0x000000FF));
    // Red 1, green 2, blue 3 is 0x00030201 with red in the low byte.
    EXPECT_EQ(custom[2], static_cast<TColor>(0x00030201));
  }
}

TEST_F(DialogsQt, FontDialogStartsAtTheFontAndReturnsTheChosenOne) {
  // A family with a bold face, so that the dialog keeps the bold asked for.
  QString family = QFontDatabase::families().value(0);
  for (const QString& f : QFontDatabase::families())
    if (QFontDatabase::styles(f).contains("Bold")) {
      family = f;
      break;
    }
  TFont font;
  font.Name = family.toStdString();
  font.Size = 11;
  font.Style = TFontStyles{fsItalic};
  QFont picked;
  WhenModal<QFontDialog> act([&](QFontDialog* dlg) {
    EXPECT_EQ(dlg->currentFont().family(), family);
    EXPECT_EQ(dlg->currentFont().pointSize(), 11);
    EXPECT_FALSE(dlg->currentFont().bold());
    QFont chosen = dlg->currentFont();
    chosen.setPointSize(17);
    chosen.setBold(true);
    chosen.setItalic(false);
    chosen.setUnderline(true);
    dlg->setCurrentFont(chosen);
    // Reads the font back after setting it, because the dialog may settle on the nearest face the
    // family offers. Bold and italic are compared below with this font and not with what was asked
    // for.
    picked = dlg->currentFont();
    dlg->accept();
  });
  ASSERT_TRUE(KQFontDialog(font));
  EXPECT_TRUE(act.Acted());
  EXPECT_EQ(font.Name, picked.family().toStdString());
  EXPECT_EQ(font.Size, 17);
  EXPECT_EQ(font.Style.Contains(fsBold), picked.bold());
  EXPECT_EQ(font.Style.Contains(fsItalic), picked.italic());
  // Underline and strike-out are drawn onto any face and do not depend on the family, so they are
  // checked against fixed values.
  EXPECT_TRUE(font.Style.Contains(fsUnderline));
  EXPECT_FALSE(font.Style.Contains(fsStrikeOut));
}

// The dialog shows one push button for each palette entry, in palette order, and a click on one
// closes it with that colour.
TEST_F(DialogsQt, PaletteDialogAnswersTheSwatchClicked) {
  const std::vector<TColor> palette = {clBlack, static_cast<TColor>(0x00102030), clWhite};
  WhenModal<QDialog> act([&](QDialog* dlg) {
    const auto swatches = dlg->findChildren<QPushButton*>();
    ASSERT_EQ(swatches.size(), 3);
    // 0x00102030 has red 0x30, green 0x20 and blue 0x10, which a style sheet writes in the
    // opposite order, as #302010.
    EXPECT_NE(swatches[1]->styleSheet().indexOf("#302010"), -1);
    swatches[1]->click();
  });
  // Starts at a value that is not in the palette, so the result can only have come from the
  // dialog.
  TColor chosen = clNone;
  ASSERT_TRUE(KQPaletteDialog(palette, chosen));
  EXPECT_TRUE(act.Acted());
  EXPECT_EQ(chosen, palette[1]);
}

TEST_F(DialogsQt, PlainFileDialogReturnsTheNameChosen) {
  kqtest::TScratchDir dir("kq_dialogs");
  const std::string file = dir / "Bild ä.png";
  // The file is created first because the dialog is to choose an existing one. The umlaut and the
  // space in its name test the conversion both ways.
  std::ofstream(file) << "x";
  WhenModal<QFileDialog> act([&](QFileDialog* dlg) {
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Öffnen");
    dlg->selectFile(QString::fromStdString(file));
    // QFileDialog declares accept as protected, while QDialog has it public. The call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(dlg)->accept();
  });
  // The same string carries the starting folder in and the chosen path out.
  std::string name = dir.Dir() + "/";
  ASSERT_TRUE(KQFileDialog(false, "Öffnen", "Images (*.png)", name));
  EXPECT_TRUE(act.Acted());
  EXPECT_EQ(name, file);
}

// OK pressed on the window's own button: what the library's side throws while it decides
// reaches the application's handler, not Qt's dispatch, and the dialog stays open.
TEST_F(DialogsQt, FileDialogOkButtonReportsAFailureAndStaysOpen) {
  // The file already exists, so saving under its name brings up the question about overwriting.
  // That question is what fails on the first press.
  kqtest::TScratchDir dir("kq_dialogs");
  const std::string file = dir / "old.png";
  std::ofstream(file) << "x";
  int asked = 0;
  kqtest::THookScope messageBox(KQMessageBoxHook,
                                [&](const std::string&, const std::string&, uint32_t) -> int {
                                  // The first question throws and the second answers Yes, so two
                                  // presses of OK cover both the failure and the recovery.
                                  if (++asked == 1) throw std::runtime_error("The prompt failed");
                                  return IDYES;
                                });
  std::vector<std::string> reported;
  // The handler belongs to the application and is put back after the run. The one set here
  // captures local variables and must not outlive them.
  TExceptionEvent saved = Application->OnException;
  Application->OnException = [&](TObject*, std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    }
  };
  TKQFileDialogSetup setup;
  setup.Save = true;
  setup.OverwritePrompt = true;
  setup.InitialDir = dir.Dir();
  setup.Filters = {{"PNG", "*.png"}};
  TKQFileDialog d(setup);
  // The hook runs inside Execute, while the window is open, and plays the user's part there.
  kqtest::THookScope fileDialogRunHook(KQFileDialogRunHook, [&](TKQFileDialog& D) {
    QFileDialog* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) window = f;
    ASSERT_NE(window, nullptr);
    auto* box = window->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // The confirming button may be the Save or the Open one, so the second is tried when the first
    // is missing.
    QPushButton* ok = box->button(QDialogButtonBox::Save);
    if (ok == nullptr) ok = box->button(QDialogButtonBox::Open);
    ASSERT_NE(ok, nullptr);
    D.SetSpec("old.png");
    ok->click();
    EXPECT_TRUE(D.IsOpen());
    // One entry at this point shows that the failure was reported during the click, before control
    // came back here.
    EXPECT_EQ(reported, std::vector<std::string>{"The prompt failed"});
    ok->click();
    EXPECT_FALSE(D.IsOpen());
  });
  const bool chosen = d.Execute();
  fileDialogRunHook.Restore();
  Application->OnException = saved;
  EXPECT_TRUE(chosen);
  // One question for each press: the failed one did not count as an answer, so the user is asked
  // again.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(d.SelectedFiles(), std::vector<std::string>{file});
}

// The file dialog's own words (labels, buttons, the list's column headers and file types, the
// places bar) are in the language the program shows, from Qt's translations: none of the English
// ones is left, but for a word the language writes alike; the places bar shows its names whole.
TEST_F(DialogsQt, FileDialogSpeaksTheProgramsLanguage) {
  KQ_REQUIRE_PEERS(
      "/usr/share/qt6/translations/qtbase_de.qm", "/usr/share/qt6/translations/qtbase_fr.qm",
      "/usr/share/qt6/translations/qtbase_ru.qm", "/usr/share/qt6/translations/qtbase_ja.qm");
  kqtest::TScratchDir dir("kq_dialogs");
  std::ofstream(dir / "a.png") << "not read";
  // Opens the dialog in the given language, gathers the visible words into a set and rejects it.
  // The language is set before the dialog is made.
  auto words = [&](const std::string& Language) {
    KQSetProgramLanguage(Language);
    TKQFileDialogSetup setup;
    setup.InitialDir = dir.Dir();
    setup.Filters = {{"PNG", "*.png"}};
    TKQFileDialog d(setup);
    std::set<std::string> shown;
    kqtest::THookScope fileDialogRunHook(KQFileDialogRunHook, [&](TKQFileDialog& D) {
      QFileDialog* window = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) window = f;
      ASSERT_NE(window, nullptr);
      // Without the marks of the keyboard shortcuts ("File &name:").
      auto add = [&](QString t) {
        t.remove(QChar('&'));
        if (!t.isEmpty()) shown.insert(t.toStdString());
      };
      for (QLabel* l : window->findChildren<QLabel*>())
        if (l->isVisible()) add(l->text());
      for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible()) add(b->text());
      if (auto* tree = window->findChild<QTreeView*>("treeView"))
        for (int c = 0; c < tree->model()->columnCount(); ++c)
          add(tree->model()->headerData(c, Qt::Horizontal).toString());
      // The places bar's first entry is the computer; the others are folders.
      if (auto* places = window->findChild<QListView*>("sidebar")) {
        const QModelIndex first = places->model()->index(0, 0);
        add(first.data().toString());
        // The first entry needs room for its text and its icon side by side; a narrower bar would
        // cut the name short.
        const int needs = places->fontMetrics().horizontalAdvance(first.data().toString()) +
                          places->iconSize().width();
        EXPECT_GE(places->viewport()->width(), needs) << first.data().toString().toStdString();
      }
      // The file's type, once the list has it.
      Application->ProcessMessagesUntil([&] { return !D.ShownFiles().empty(); }, 10000);
      if (auto* tree = window->findChild<QTreeView*>("treeView"); tree && tree->model())
        for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r)
          if (tree->model()->index(r, 0, tree->rootIndex()).data().toString() == "a.png")
            add(tree->model()->index(r, 2, tree->rootIndex()).data().toString());
      D.Reject();
    });
    d.Execute();
    // The hook refers to local variables of this call, so it is taken out before they go.
    fileDialogRunHook.Restore();
    return shown;
  };
  // The English words serve as the baseline. Some of them are checked by name first, because a set
  // that missed them would let the comparison below pass without testing anything.
  const std::set<std::string> english = words("en");
  for (const char* w : {"Look in:", "File name:", "Files of type:", "Open", "Cancel", "Size",
                        "Date Modified", "Computer", "PNG image"})
    EXPECT_EQ(english.count(w), 1u) << w;
  const struct {
    const char* language;
    // Words that are spelled the same in that language, such as "Name" in German, and are
    // therefore allowed to remain.
    std::set<std::string> alike;
  } cases[] = {{"de", {"Name", "Computer"}}, {"fr", {"Type"}}, {"ru", {}}, {"ja", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const std::set<std::string> translated = words(c.language);
    for (const std::string& w : english)
      if (c.alike.count(w) == 0) EXPECT_EQ(translated.count(w), 0u) << w;
  }
  KQSetProgramLanguage("");
}

// Qt's words take the program's language as soon as it is set, through Debian's translations:
// every language of the program but those Debian has none for (which stay English); Norwegian
// takes Nynorsk's, Portuguese Brazil's.
TEST_F(DialogsQt, QtsWordsFollowTheProgramsLanguage) {
  const std::string folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  KQ_REQUIRE_PEERS(folder + "/qtbase_de.qm");
  // Reads the expected word straight from a translation file. The translator is local and never
  // installed, so it has no influence on what the program shows.
  auto cancel = [](const char* File) {
    QTranslator t;
    if (!t.load(QString::fromLatin1(File), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      return std::string("no translation");
    return t.translate("QPlatformTheme", "Cancel").toStdString();
  };
  const struct {
    const char* code;
    const char* file;  // nullptr: English
  } rows[] = {
      {"de", "qtbase_de"},       {"fr", "qtbase_fr"},    {"it", "qtbase_it"},
      {"es", "qtbase_es"},       {"pt", "qtbase_pt_BR"}, {"ru", "qtbase_ru"},
      {"nl", "qtbase_nl"},       {"pl", "qtbase_pl"},    {"ja", "qtbase_ja"},
      {"cs", "qtbase_cs"},       {"fi", "qtbase_fi"},    {"fa", "qtbase_fa"},
      {"da", "qtbase_da"},       {"tr", "qtbase_tr"},    {"ko", "qtbase_ko"},
      {"hu", "qtbase_hu"},       {"ar", "qtbase_ar"},    {"zh_CN", "qtbase_zh_CN"},
      {"zh_TW", "qtbase_zh_TW"}, {"nb", "qtbase_nn"},    {"el", nullptr},
      {"sv", nullptr},           {"sr", nullptr},        {"en", nullptr},
  };
  // Setting the program's language must change the words alone. The default locale, which governs
  // how numbers and dates are written, is compared with this copy after every row.
  const QLocale before;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    KQSetProgramLanguage(r.code);
    // Asked right after the language is set, with no events processed in between, so the change
    // has to take effect at once.
    const std::string shown = QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString();
    if (r.file == nullptr) {
      // These rows also show that the previous language is removed: Greek follows Norwegian in the
      // table and must not keep its word.
      EXPECT_EQ(shown, "Cancel");
    } else {
      // Rules out a translation that silently fell back to English, which the comparison with the
      // file alone would not explain.
      EXPECT_NE(shown, "Cancel");
      EXPECT_EQ(shown, cancel(r.file));
    }
    EXPECT_EQ(QLocale(), before);
  }
  KQSetProgramLanguage("");
}

}  // namespace
