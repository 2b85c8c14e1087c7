// One language for the program's words, its formats and Qt's own words, from the environment the
// program starts in: a program started afresh with the desktop's variables, its windows on the
// Qt host (offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "core/word_table.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "platform/form.h"
#include "platform/host_qt.h"
#include "platform/locale_format.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/locales.h"
#include "support/peers.h"

namespace {

using Findings = std::map<std::string, std::string>;

// What the program shows in its language: a word of its table, a date and the group mark of the
// format locale, Qt's words of a scroll bar's menu and the file dialog's Cancel button, and
// QLocale's default around the dialog.
void Look(const std::string& Prefix, Findings& Out, const std::string& Folder) {
  Out[Prefix + "word"] = KQWordTableGet(0);
  Out[Prefix + "date"] = KQDateToStr(45356);
  Out[Prefix + "group"] = KQFormatGroupSeparator();
  Out[Prefix + "scroll"] = QCoreApplication::translate("QScrollBar", "Scroll here").toStdString();
  Out[Prefix + "default before"] = QLocale().name().toStdString();
  TKQFileDialogSetup setup;
  setup.InitialDir = Folder;
  auto d = std::make_unique<TKQFileDialog>(setup);
  kqtest::THookScope run(KQFileDialogRunHook, [&](TKQFileDialog& D) {
    Out[Prefix + "default during"] = QLocale().name().toStdString();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible())
        if (auto* box = f->findChild<QDialogButtonBox*>())
          if (QPushButton* b = box->button(QDialogButtonBox::Cancel))
            Out[Prefix + "cancel"] = b->text().remove('&').toStdString();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible())
        if (auto* label = f->findChild<QLabel*>(QStringLiteral("fileNameLabel")))
          Out[Prefix + "file name"] = label->text().toStdString();
    D.Reject();
  });
  d->Execute();
  run.Restore();
  d.reset();
  Out[Prefix + "default after"] = QLocale().name().toStdString();
}

std::string Translated(const char* Language, const char* Context, const char* Text) {
  QTranslator t;
  if (!t.load(QStringLiteral("qtbase_") + QLatin1String(Language),
              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return "no translation";
  return t.translate(Context, Text).toStdString();
}

class ProgramLanguage : public kqtest::StartedLibrary {};

// LANG=de_DE.UTF-8 with LANGUAGE=fr:en, as desktop sessions set them: with the library at the
// system's language everything speaks French, Qt's scroll-bar menu before any dialog opened;
// with the library set to German, everything German, Qt's words at once. QLocale's default is
// what it was after each dialog.
TEST_F(ProgramLanguage, TheEnvironmentsLanguageAndTheSettingReachEveryPart) {
  KQ_REQUIRE_PEERS("/usr/share/qt6/translations/qtbase_fr.qm",
                   "/usr/share/qt6/translations/qtbase_de.qm");
  kqtest::TScopedLocales locales({"de_DE", "fr_FR", "C"});
  ASSERT_TRUE(locales.Ready()) << locales.Why();
  // One folder for the child and this process: the child writes what it found there.
  const kqtest::TChildSharedDir dir("kq_language", [](const std::string& Dir) {
    return static_cast<bool>(std::ofstream(Dir + "/a.png") << "not read");
  });
  ASSERT_TRUE(dir.Made());
  kqtest::TScopedEnv lang("LANG", "de_DE.UTF-8"), language("LANGUAGE", "fr:en"), all("LC_ALL", ""),
      messages("LC_MESSAGES", ""), time("LC_TIME", ""), numeric("LC_NUMERIC", ""),
      platform("QT_QPA_PLATFORM", "offscreen");
  const std::string found = dir.Dir() + "/found";
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
      [&] {
        Findings f;
        GlobalSettings().SetMsgLanguage(msSystem);
        KQSetWindowHost(whQt);
        // A window, no dialog: the windowing system starts with it.
        TForm form(nullptr);
        form.SetBounds(0, 0, 200, 100);
        form.Show();
        f["first scroll"] = QCoreApplication::translate("QScrollBar", "Scroll here").toStdString();
        KQAllowOffscreenDialogs(true);
        Look("system ", f, dir.Dir());
        GlobalSettings().SetMsgLanguage(msGerman);
        f["changed scroll"] =
            QCoreApplication::translate("QScrollBar", "Scroll here").toStdString();
        Look("german ", f, dir.Dir());
        KQAllowOffscreenDialogs(false);
        std::ofstream out(found);
        for (const auto& [k, v] : f) out << k << '\t' << v << '\n';
        return 0;
      },
      120);
  ASSERT_TRUE(o.Finished && o.Code == 0) << o.Describe();
  Findings f;
  std::ifstream in(found);
  for (std::string line; std::getline(in, line);)
    f[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);

  const std::string frScroll = Translated("fr", "QScrollBar", "Scroll here");
  const std::string deScroll = Translated("de", "QScrollBar", "Scroll here");
  ASSERT_NE(frScroll, "Scroll here");
  ASSERT_NE(deScroll, "Scroll here");
  EXPECT_EQ(f["first scroll"], frScroll);
  EXPECT_EQ(f["system scroll"], frScroll);
  EXPECT_EQ(f["system word"], "Pr\xC3\xA9visualisation");
  EXPECT_EQ(f["system date"], "05/03/2024");
  EXPECT_EQ(f["system group"], "\u202F");
  EXPECT_EQ(f["system cancel"], "Annuler");
  EXPECT_EQ(f["system file name"], Translated("fr", "QFileDialog", "File &name:"));
  EXPECT_NE(f["system file name"], "File &name:");
  EXPECT_EQ(f["changed scroll"], deScroll);
  EXPECT_EQ(f["german scroll"], deScroll);
  EXPECT_EQ(f["german word"], "Vorschau");
  EXPECT_EQ(f["german date"], "05.03.2024");
  EXPECT_EQ(f["german group"], ".");
  EXPECT_EQ(f["german cancel"], "Abbrechen");
  EXPECT_EQ(f["german file name"], Translated("de", "QFileDialog", "File &name:"));
  // Qt writes the file list's types in the program's language while the dialog is open.
  EXPECT_EQ(f["system default during"].substr(0, 3), "fr_");
  EXPECT_EQ(f["german default during"].substr(0, 3), "de_");
  for (const char* p : {"system ", "german "})
    EXPECT_EQ(f[std::string(p) + "default after"], f[std::string(p) + "default before"]) << p;
}

#ifdef KQ_TEST_OWN_APPLICATION
// A program that made Qt's widgets application itself, with the library's application or
// without one: Qt's words for the viewer's scroll-bar menu are the environment's language
// (LANGUAGE=fr:en over LANG=de_DE.UTF-8) once the viewer shows, before any dialog opened, and
// QLocale's default is what the program had.
TEST_F(ProgramLanguage, QtsWordsSpeakItInAProgramsOwnApplicationBeforeAnyDialog) {
  KQ_REQUIRE_PEERS("/usr/share/qt6/translations/qtbase_fr.qm");
  kqtest::TScopedLocales locales({"de_DE", "fr_FR", "C"});
  ASSERT_TRUE(locales.Ready()) << locales.Why();
  const std::string frScroll = Translated("fr", "QScrollBar", "Scroll here");
  ASSERT_NE(frScroll, "Scroll here");
  for (const char* arg : {"", "with-application"}) {
    SCOPED_TRACE(arg);
    const std::string out = kqtest::CaptureText(
        "env -u LC_ALL -u LC_MESSAGES -u LC_TIME -u LC_NUMERIC LANG=de_DE.UTF-8 LANGUAGE=fr:en "
        "QT_QPA_PLATFORM=offscreen timeout 120 '" KQ_TEST_OWN_APPLICATION "' " +
        std::string(arg) + " 2>&1");
    Findings f;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      for (const char* key : {"scroll", "default before", "default after"})
        if (line.rfind(std::string(key) + " ", 0) == 0) f[key] = line.substr(std::strlen(key) + 1);
    EXPECT_EQ(f["scroll"], frScroll) << out;
    EXPECT_FALSE(f["default before"].empty()) << out;
    EXPECT_EQ(f["default after"], f["default before"]) << out;
  }
}
#endif

}  // namespace
