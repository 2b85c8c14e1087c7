// The platform's file dialog: filter texts, pattern matching, and runs of
// the Qt dialog on the offscreen platform driven through the run hook.

#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "support/hook_scope.h"
#include "view_test_support.h"

namespace {

using viewtest::PumpUntil;
using viewtest::RunHook;
using viewtest::TempDir;

// Checks the file dialog in two layers. The FileFilterText tests call the text helpers directly
// with tables of inputs. The QtFileDialog tests fill a TKQFileDialogSetup, build a dialog from it
// and call Execute, which hands control to the run hook while the dialog is open; the hook plays
// the user, and a hook that returns without accepting leaves the run cancelled. Message boxes, and
// in one test the whole dialog, are answered by scoped hooks instead of real windows.
TEST(FileFilterText, ParsesPairsAndKeepsADanglingDescription) {
  EXPECT_EQ(KQParseFileFilter("A (*.a)|*.a|B|*.b;*.c"),
            (std::vector<TKQFileFilterEntry>{{"A (*.a)", "*.a"}, {"B", "*.b;*.c"}}));
  // An odd number of fields leaves "B" without a pattern; it is kept with an empty one, not
  // dropped.
  EXPECT_EQ(KQParseFileFilter("A|*.a|B"),
            (std::vector<TKQFileFilterEntry>{{"A", "*.a"}, {"B", ""}}));
  EXPECT_TRUE(KQParseFileFilter("").empty());
}

TEST(FileFilterText, BecomesQtNameFilters) {
  // A pattern list already in the description is not repeated, while "(JPG)" is no pattern list
  // and stays in front of the real one. Qt separates patterns by spaces, so the space in "scan
  // *.dat" becomes "?", and "*.*" becomes "*" so that names without a dot match too.
  const struct {
    TKQFileFilterEntry entry;
    const char* qt;
  } cases[] = {
      {{"JPEG Bitmap (*.jpg;*.jpeg)", "*.jpg;*.jpeg"}, "JPEG Bitmap (*.jpg *.jpeg)"},
      {{"JPEG Bitmap (JPG)", "*.jpg"}, "JPEG Bitmap (JPG) (*.jpg)"},
      {{"All Files (*.*)", "*.*"}, "All Files (*)"},
      {{"All Common Graphic Files", "*.tif;*.png"}, "All Common Graphic Files (*.tif *.png)"},
      {{"My scans", "scan *.dat"}, "My scans (scan?*.dat)"},
      {{"", ""}, "(*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(KQQtNameFilter(c.entry), c.qt) << c.entry.Description;
}

TEST(FileFilterText, PatternsMatchTheNamePartIgnoringCase) {
  // The folder part must not count: "/d.jpg/x" has the name "x" and fails "*.jpg". An empty
  // pattern list matches nothing. The last row has many stars and no final "c", a case where a
  // matcher that retries each star against the others needs a vast number of steps.
  const struct {
    const char* name;
    const char* patterns;
    bool match;
  } cases[] = {
      {"/x/A.JPG", "*.jpg;*.jpeg", true},
      {"photo.Jpeg", "*.jpg;*.jpeg", true},
      {"a.jpeg", "*.jpg", false},
      {"noext", "*.*", true},
      {"a.b.tif", "*.tif", true},
      {"photo.png", "p?oto.*", true},
      {"/d.jpg/x", "*.jpg", false},
      {"x.tif", "", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KQFileMatchesPatterns(c.name, c.patterns), c.match) << c.name << " " << c.patterns;
}

TEST(FileFilterText, FirstTypedNameOfAMultiSelection) {
  // Quotes mark single names, so only the first quoted one is taken, while unquoted text is one
  // name with its spaces. The folder is put in front unless the name is absolute, without doubling
  // a slash. An empty first name gives an empty result even when another follows.
  struct Case {
    const char* typed;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"\"a b.png\" \"c.png\"", "/pics", "/pics/a b.png"},
      {"  \"one.jpg\"", "/pics/", "/pics/one.jpg"},
      {"plain name.png", "/pics", "/pics/plain name.png"},
      {"\"/abs/x.png\" \"y.png\"", "/pics", "/abs/x.png"},
      {"\"\" \"y.png\"", "/pics", ""},
      {"", "/pics", ""},
      {"\"unclosed.png", "/pics", "/pics/unclosed.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(KQFirstTypedName(c.typed, c.folder), c.name);
  }
}

TEST(QtFileDialog, ListsMatchingFilesWhateverTheirCase) {
  TempDir dir;
  for (const char* n : {"A.JPG", "b.jpg", "c.Jpg", "d.png", "e.jpeg.txt"}) dir.Touch(n);
  TKQFileDialogSetup setup;
  setup.InitialDir = dir.Path();
  setup.Filters = {{"All Files (*.*)", "*.*"}, {"JPEG Bitmap (*.jpg)", "*.jpg"}};
  // The index counts from 1, so 2 selects the JPEG filter, which must hide d.png and e.jpeg.txt.
  setup.FilterIndex = 2;
  TKQFileDialog d(setup);
  std::vector<std::string> shown;
  RunHook hook([&](TKQFileDialog& D) {
    EXPECT_EQ(D.FilterIndex(), 2);
    // Qt reads the folder in the background, so events are pumped until the three expected names
    // have arrived.
    PumpUntil([&] { return D.ShownFiles().size() >= 3; });
    shown = D.ShownFiles();
  });
  EXPECT_FALSE(d.Execute());
  // The order of the listing is not under test, so it is sorted before comparing.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"A.JPG", "b.jpg", "c.Jpg"}));
}

TEST(QtFileDialog, RunFiresEachNotificationAndReturnsTheChosenFile) {
  TempDir dir;
  const std::string file = dir.Touch("pick.png");
  std::filesystem::create_directory(dir.Path() + "/sub");
  TKQFileDialogSetup setup;
  setup.InitialDir = dir.Path();
  setup.Filters = {{"PNG", "*.png"}, {"JPEG", "*.jpg"}};
  TKQFileDialog d(setup);
  int shows = 0, closes = 0, folders = 0, types = 0, selections = 0;
  d.OnShow = [&] { ++shows; };
  d.OnClose = [&] { ++closes; };
  d.OnFolderChange = [&] { ++folders; };
  d.OnTypeChange = [&] { ++types; };
  d.OnSelectionChange = [&](const std::string&) { ++selections; };
  RunHook hook([&](TKQFileDialog& D) {
    EXPECT_TRUE(D.IsOpen());
    // OnShow has already fired when the hook gets control.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(folders, 1);  // the first folder counts
    D.SetFolder(dir.Path() + "/sub");
    EXPECT_EQ(folders, 2);
    D.SelectFilterIndex(2);
    EXPECT_EQ(types, 1);
    EXPECT_EQ(D.FilterIndex(), 2);
    // The file lies outside the current folder and does not fit the JPEG filter, yet its full path
    // must select it and notify once.
    D.SelectFile(file);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(D.FilePath(), file);
    EXPECT_TRUE(D.Accept());
    EXPECT_FALSE(D.IsOpen());
  });
  ASSERT_TRUE(d.Execute());
  // The chosen file and the filter index must stay readable after the dialog has closed.
  EXPECT_EQ(d.SelectedFiles(), std::vector<std::string>{file});
  EXPECT_EQ(d.FilterIndex(), 2);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closes, 1);
}

TEST(QtFileDialog, SaveAsksBeforeReplacingAFileAndAppendsTheDefaultExtension) {
  TempDir dir;
  const std::string existing = dir.Touch("old.png");
  // The hook reads the answer at each call, so changing it between two Accept calls first refuses
  // and then allows the replacement.
  int asked = 0, answer = IDNO;
  kqtest::THookScope messageBox(KQMessageBoxHook,
                                [&](const std::string&, const std::string&, uint32_t Flags) {
                                  ++asked;
                                  // The low four bits of the flags hold the button set; the icon
                                  // and default button bits are ignored.
                                  EXPECT_EQ(Flags & 0xF, MB_YESNO);
                                  return answer;
                                });
  TKQFileDialogSetup setup;
  setup.Save = true;
  setup.OverwritePrompt = true;
  setup.InitialDir = dir.Path();
  setup.DefaultExt = ".png";
  setup.Filters = {{"PNG", "*.png"}};
  TKQFileDialog d(setup);
  {
    RunHook hook([&](TKQFileDialog& D) {
      D.SetSpec("old");  // the default extension makes it old.png
      // Refusing the replacement keeps the dialog open for another try. The second Accept asks
      // again, which makes two questions in all.
      EXPECT_FALSE(D.Accept());
      EXPECT_TRUE(D.IsOpen());
      answer = IDYES;
      EXPECT_TRUE(D.Accept());
    });
    ASSERT_TRUE(d.Execute());
  }
  messageBox.Restore();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(d.SelectedFiles(), std::vector<std::string>{existing});
}

TEST(QtFileDialog, OpenRefusesAMissingFileWhenOneMustExist) {
  TempDir dir;
  int warned = 0;
  kqtest::THookScope messageBox2(KQMessageBoxHook,
                                 [&](const std::string&, const std::string&, uint32_t) {
                                   ++warned;
                                   return IDOK;
                                 });
  TKQFileDialogSetup setup;
  setup.FileMustExist = true;
  setup.InitialDir = dir.Path();
  TKQFileDialog d(setup);
  RunHook hook([&](TKQFileDialog& D) {
    D.SetSpec("missing.png");
    // A missing file brings one warning and leaves the dialog open; the hook then returns without
    // a choice, so the run counts as cancelled.
    EXPECT_FALSE(D.Accept());
    EXPECT_TRUE(D.IsOpen());
  });
  EXPECT_FALSE(d.Execute());
  messageBox2.Restore();
  EXPECT_EQ(warned, 1);
  EXPECT_TRUE(d.SelectedFiles().empty());
}

TEST(QtFileDialog, APlainFileHookStandsInForTheDialog) {
  std::string filterSeen;
  kqtest::THookScope fileDialog(
      KQFileDialogHook,
      [&](bool Save, const std::string&, const std::string& Filter, std::string& FileName) {
        EXPECT_FALSE(Save);
        filterSeen = Filter;
        // The name has no extension, so the default "jpg", given here without a dot, must turn it
        // into photo.jpg.
        FileName = "/somewhere/photo";
        return true;
      });
  TKQFileDialogSetup setup;
  setup.DefaultExt = "jpg";
  setup.Filters = {{"JPEG (*.jpg;*.jpeg)", "*.jpg;*.jpeg"}, {"All Files (*.*)", "*.*"}};
  TKQFileDialog d(setup);
  int shows = 0, closes = 0;
  bool allow = false;
  d.OnShow = [&] { ++shows; };
  d.OnClose = [&] { ++closes; };
  d.OnCanClose = [&] { return allow; };
  // The hook has chosen a file, but OnCanClose refuses it, so the run fails. OnShow and OnClose
  // fire for this run as well, hence two of each at the end.
  EXPECT_FALSE(d.Execute());
  allow = true;
  EXPECT_TRUE(d.Execute());
  fileDialog.Restore();
  EXPECT_EQ(filterSeen, "JPEG (*.jpg *.jpeg);;All Files (*)");
  EXPECT_EQ(d.SelectedFiles(), std::vector<std::string>{"/somewhere/photo.jpg"});
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(closes, 2);
}

TEST(QtFileDialog, WithoutAHookOrADisplayItAnswersCancelledUnshown) {
  TKQFileDialog d(TKQFileDialogSetup{});
  int shows = 0;
  d.OnShow = [&] { ++shows; };
  // With nothing to answer for the user, Execute must return at once, before OnShow.
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(shows, 0);
}

}  // namespace
