// The open-picture dialog: its filter built from the registry and its runs
// through the offscreen Qt dialog.

#include "view/open_picture_dialog.h"

#include <gtest/gtest.h>

#include <exception>

#include "io/format_registry.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "view_test_support.h"

namespace {

using viewtest::RunHook;
using viewtest::TempDir;
using Entries = std::vector<TKQFileFilterEntry>;

// The built-in registry in its order, with the patterns it should give.
struct FormatRow {
  // The key for FileFormatByType. It does not give the order: 28 stands between 8 and 9, and the
  // tests depend on the order of the rows.
  int type;
  const char* name;
  const char* patterns;
  bool read, write;
};
const FormatRow kRows[] = {
    {1, "TIFF Bitmap", "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif", true, true},
    {2, "CompuServe Bitmap", "*.gif", true, true},
    {3, "JPEG Bitmap", "*.jpg;*.jpeg;*.jpe;*.jif", true, true},
    {4, "PaintBrush", "*.pcx", true, true},
    {5, "Windows Bitmap", "*.bmp;*.dib;*.rle", true, true},
    {6, "Windows Icon", "*.ico", true, true},
    {7, "Windows Cursor", "*.cur", true, false},
    {8, "Portable Network Graphics", "*.png", true, true},
    {28, "DICOM Bitmap", "*.dcm;*.dic;*.dicom;*.v2", true, true},
    {9, "Windows Metafile", "*.wmf", true, false},
    {10, "Enhanced Windows Metafile", "*.emf", true, false},
    {11, "Targa Bitmap", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix", true, true},
    {12, "Portable Pixmap, GrayMap, BitMap", "*.pxm;*.ppm;*.pgm;*.pbm", true, true},
    {16, "Wireless Bitmap", "*.wbmp", true, true},
    {13, "JPEG2000", "*.jp2", true, true},
    {14, "JPEG2000 Code Stream", "*.j2k;*.jpc;*.j2c", true, true},
    {17, "PostScript Level 2", "*.ps;*.eps", false, true},
    {18, "Adobe PDF", "*.pdf", false, true},
    {19, "Multipage PCX", "*.dcx", true, true},
    {20, "Camera RAW",
     "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2", true, false},
    {24, "Photoshop PSD", "*.psd;*.psb", true, true},
    {25, "Vectorial objects", "*.kqv", true, true},
    {26, "Layers", "*.lyr", true, true},
    {27, "Layers and objects", "*.all", true, true},
    {29, "Microsoft HD Photo", "*.wdp;*.hdp;*.jxr", true, true},
};

// GIF follows the LZW coders that are built; HD Photo the imaging component.
bool Readable(const FormatRow& r) {
  // A type that is not registered counts as unreadable whatever its row says. For GIF the
  // registry's reader decides, and for the other types the row's read flag does.
  const TKQFileFormatInfo* row = FileFormatByType(r.type);
  if (!row) return false;
  return r.type == 2 ? row->ReadFunction != nullptr : r.read;
}

// Builds the text shown to the user from name and patterns, for example "PaintBrush (*.pcx)" with
// the pattern "*.pcx".
TKQFileFilterEntry EntryOf(const FormatRow& r) {
  return {std::string(r.name) + " (" + r.patterns + ")", r.patterns};
}

// These four entries have no row in the table, so the tests add them by hand at the places where
// the filter should have them.
const TKQFileFilterEntry kAllFiles{"All Files (*.*)", "*.*"};
const TKQFileFilterEntry kAvi{"Video for Windows (*.avi)", "*.avi"};
const TKQFileFilterEntry kMpeg{"MPEG (*.mpeg;*.mpg)", "*.mpeg;*.mpg"};
const TKQFileFilterEntry kWmv{"Windows Media Video (*.wmv)", "*.wmv"};

// The readable rows' entries, JPEG first, and their patterns in registry order.
Entries ReadableEntries(std::string& Patterns) {
  // The two results differ in order: the JPEG entry goes to the front of the list, but its
  // patterns keep their registry place behind TIFF and GIF. Patterns is appended to, so callers
  // pass an empty string.
  Entries out;
  for (const FormatRow& r : kRows) {
    if (!Readable(r)) continue;
    Patterns += std::string(Patterns.empty() ? "" : ";") + r.patterns;
    if (r.type == 3)
      out.insert(out.begin(), EntryOf(r));
    else
      out.push_back(EntryOf(r));
  }
  return out;
}

// Counts from 1 as FilterIndex does, and returns 0 when no entry has the description.
int IndexOf(const Entries& e, const std::string& Description) {
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].Description == Description) return static_cast<int>(i) + 1;
  return 0;
}

TEST(OpenPictureFilter, ListsTheAllEntriesThenJpegThenReadableFormatsThenVideos) {
  TOpenPictrelDialog dlg(nullptr);
  std::string pats;
  Entries expected = ReadableEntries(pats);
  // Inserted after the formats are collected, because the first entry needs the joined patterns of
  // all of them followed by those of the videos.
  expected.insert(expected.begin(),
                  {{"All Common Graphic Files", pats + ";*.avi;*.mpeg;*.mpg;*.wmv"}, kAllFiles});
  expected.insert(expected.end(), {kAvi, kMpeg, kWmv});
  // Compares parsed entries, so a mismatch shows which description or pattern list differs.
  EXPECT_EQ(KQParseFileFilter(dlg.BuildStrFilter(-1, false)), expected);
  // The constructor offers the same list.
  EXPECT_EQ(dlg.Filter(), dlg.BuildStrFilter(-1, false));
}

TEST(OpenPictureFilter, FollowsShowFormatsLimitAndExtendedFilters) {
  std::string pats;
  const Entries formats = ReadableEntries(pats);
  // ReadableEntries has moved JPEG to the front, so the first entry is the one that a limit of 3
  // should select.
  const TKQFileFilterEntry jpeg = formats.front();
  const TKQFileFilterEntry allCommon{"All Common Graphic Files",
                                     pats + ";*.avi;*.mpeg;*.mpg;*.wmv"};
  const TKQFileFilterEntry mine{"My format (*.myf)", "*.myf"};
  // Joins the groups in the order given, which is the order the filter should list them in.
  auto join = [](std::initializer_list<Entries> parts) {
    Entries out;
    for (const Entries& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The limit is a file type, or -1 for none. With a limit the chosen format comes first and the
  // other formats are dropped, while the common entry keeps its full patterns. Extended entries
  // follow the formats, or directly follow the limited one, and add their patterns to the common
  // entry. Blanks around the extended text must not reach the entries.
  const struct {
    const char* name;
    TKQShowFormats show;
    int32_t limit;
    const char* extended;
    Entries expected;
  } cases[] = {
      {"videos only",
       kqsfVideosOnly,
       -1,
       "",
       {{"All Common Graphic Files", "*.avi;*.mpeg;*.mpg;*.wmv"}, kAllFiles, kAvi, kMpeg, kWmv}},
      {"images only", kqsfImagesOnly, -1, "",
       join({{{"All Common Graphic Files", pats}, kAllFiles}, formats})},
      {"all only", kqsfAllOnly, -1, "", join({{kAllFiles}, formats, {kAvi, kMpeg, kWmv}})},
      {"limited to JPEG", kqsfImagesAndVideos, 3, "", {jpeg, allCommon, kAllFiles}},
      {"limited to AVI", kqsfImagesAndVideos, 15, "", {kAvi, allCommon, kAllFiles}},
      {"limited to WMV", kqsfImagesAndVideos, 22, "", {kWmv, allCommon, kAllFiles}},
      {"extended", kqsfImagesAndVideos, -1, " My format (*.myf)|*.myf ",
       join({{{"All Common Graphic Files", allCommon.Patterns + ";*.myf"}, kAllFiles},
             formats,
             {kAvi, kMpeg, kWmv, mine}})},
      {"limited and extended",
       kqsfImagesAndVideos,
       3,
       "My format (*.myf)|*.myf",
       {jpeg, mine, {"All Common Graphic Files", allCommon.Patterns + ";*.myf"}, kAllFiles}},
      {"two extended entries", kqsfImagesOnly, -1, "A|*.a|B|*.b;*.c",
       join({{{"All Common Graphic Files", pats + ";*.a;*.b;*.c"}, kAllFiles},
             formats,
             {{"A", "*.a"}, {"B", "*.b;*.c"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so that the formats and extended filters of one case cannot
    // reach the next.
    TOpenPictrelDialog dlg(nullptr);
    dlg.SetShowFormats(c.show);
    dlg.SetExtendedFilters(c.extended);
    EXPECT_EQ(KQParseFileFilter(dlg.BuildStrFilter(c.limit, false)), c.expected);
  }
}

// A name or a preselected format, and the entry the dialog should open with.
struct IndexCase {
  const char* fileName;
  int32_t filterDefault;
  std::string expected;  // description of the entry preselected
};

TEST(OpenPictureDialog, PreselectsTheEntryOfTheNamesExtension) {
  TempDir dir;
  // A dialog that never runs supplies the list in which the expected descriptions are looked up.
  TOpenPictrelDialog probe(nullptr);
  const Entries entries = KQParseFileFilter(probe.Filter());
  const std::string jpeg = "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)";
  // A name decides before the default does: "photo" with default 8 opens on the common entry, and
  // PNG is preselected only when there is no name. The extension is matched without regard to
  // case, and an unknown one falls back to the common entry.
  const IndexCase cases[] = {
      {"photo.JPG", -1, jpeg},
      {"photo.jpeg", -1, jpeg},
      {"photo.tif", -1, "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)"},
      {"photo.xyz", -1, "All Common Graphic Files"},
      {"photo", 8, "All Common Graphic Files"},
      {"", 8, "Portable Network Graphics (*.png)"},
      {"", -1, "All Common Graphic Files"},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    TOpenPictrelDialog dlg(nullptr);
    dlg.SetFilterDefault(c.filterDefault);
    if (*c.fileName) dlg.SetFileName(dir.Path() + "/" + c.fileName);
    // Both start at 0, which is no valid entry, so the test also fails if the hook is never
    // called.
    int seen = 0, seenByDialog = 0;
    RunHook hook([&](TKQFileDialog& D) {
      seen = dlg.FilterIndex();
      seenByDialog = D.FilterIndex();
    });
    EXPECT_FALSE(dlg.Execute());
    // For "photo.JPG" the index is 3, behind the common entry and "All Files".
    EXPECT_EQ(seen, IndexOf(entries, c.expected));
    EXPECT_EQ(seenByDialog, seen);
  }
}

TEST(OpenPictureDialog, ReturnsTheChosenFileAndFiresShowAndCloseOncePerRun) {
  TempDir dir;
  const std::string file = dir.Touch("pick.png");
  TOpenPictrelDialog dlg(nullptr);
  // The trailing slash is deliberate: the hook expects the folder without it.
  dlg.SetInitialDir(dir.Path() + "/");
  int shows = 0, closes = 0, folders = 0;
  dlg.OnShow = [&](TObject* s) {
    EXPECT_EQ(s, &dlg);
    ++shows;
  };
  dlg.OnClose = [&](TObject*) { ++closes; };
  dlg.OnFolderChange = [&](TObject*) { ++folders; };
  // The hook reads this by reference, so one hook drives three runs. kLeave neither accepts nor
  // rejects, and Execute must then return false just as after a cancel.
  enum { kPick, kCancel, kLeave } action = kPick;
  RunHook hook([&](TKQFileDialog& D) {
    // The handle refers to the running dialog only during the run; the checks around Execute
    // expect null.
    EXPECT_EQ(dlg.Handle(), &D);
    EXPECT_EQ(D.Folder(), dir.Path());
    if (action == kPick) {
      D.SelectFile(file);
      EXPECT_EQ(dlg.FileName(), file);  // the live path while it runs
      EXPECT_TRUE(D.Accept());
    } else if (action == kCancel) {
      D.Reject();
    }
  });
  EXPECT_EQ(dlg.Handle(), nullptr);
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.Handle(), nullptr);
  EXPECT_EQ(dlg.FileName(), file);
  EXPECT_EQ(dlg.Files(), std::vector<std::string>{file});
  EXPECT_EQ(dlg.FilesW(), std::vector<std::string>{file});
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(folders, 1);

  action = kCancel;
  EXPECT_FALSE(dlg.Execute());
  action = kLeave;
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(shows, 3);
  EXPECT_EQ(closes, 3);
  // A run without a choice keeps the earlier file name but empties the list of files, so callers
  // cannot take the old name as a sign of success.
  EXPECT_EQ(dlg.FileName(), file);
  EXPECT_TRUE(dlg.Files().empty());
}

TEST(OpenPictureDialog, OnCanCloseRefusalKeepsTheDialogOpen) {
  TempDir dir;
  const std::string file = dir.Touch("pick.jpg");
  TOpenPictrelDialog dlg(nullptr);
  int asked = 0;
  dlg.OnCanClose = [&](TObject*, bool& CanClose) {
    EXPECT_TRUE(CanClose);
    // Refuses the first request and allows the second. CanClose must arrive as true each time, so
    // the earlier refusal may not linger.
    CanClose = ++asked > 1;
  };
  RunHook hook([&](TKQFileDialog& D) {
    D.SelectFile(file);
    EXPECT_FALSE(D.Accept());
    EXPECT_TRUE(D.IsOpen());
    EXPECT_TRUE(D.Accept());
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(dlg.FileName(), file);
  EXPECT_EQ(dlg.Files().size(), 1u);
}

TEST(OpenPictureDialog, AnExceptionInOnShowDoesNotEndTheDialog) {
  TempDir dir;
  const std::string file = dir.Touch("pick.jpg");
  TOpenPictrelDialog dlg(nullptr);
  dlg.OnShow = [](TObject*) { throw std::runtime_error("show failed"); };
  int reported = 0;
  // The handler is shared by the whole process, so it is saved here and put back after the run;
  // the replacement refers to a local counter and must not outlive the test.
  TExceptionEvent saved = Application->OnException;
  Application->OnException = [&](TObject*, std::exception_ptr) { ++reported; };
  RunHook hook([&](TKQFileDialog& D) {
    D.SelectFile(file);
    EXPECT_TRUE(D.Accept());
  });
  EXPECT_TRUE(dlg.Execute());
  Application->OnException = saved;
  // The exception has to reach the application's handler once, while the selection and the accept
  // still succeed.
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(dlg.FileName(), file);
}

TEST(OpenPictureDialog, ChoosingAnotherTypeChangesTheDefaultExtension) {
  TempDir dir;
  TOpenPictrelDialog dlg(nullptr);
  dlg.SetInitialDir(dir.Path());
  const int png = IndexOf(KQParseFileFilter(dlg.Filter()), "Portable Network Graphics (*.png)");
  // IndexOf returns 0 for a missing entry, which would make the later selection meaningless.
  ASSERT_GT(png, 0);
  int typeChanges = 0;
  dlg.OnTypeChange = [&](TObject*) { ++typeChanges; };
  RunHook hook([&](TKQFileDialog& D) {
    // The name is typed without an extension, so the ".png" expected below can only come from the
    // chosen entry.
    D.SetSpec("photo");
    D.SelectFilterIndex(png);
    EXPECT_EQ(dlg.FilterIndex(), png);
    EXPECT_EQ(D.SelectedFiles(), std::vector<std::string>{dir.Path() + "/photo.png"});
    D.SelectFilterIndex(png);  // the same entry again is no change
    EXPECT_TRUE(D.Accept());
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(typeChanges, 1);
  EXPECT_EQ(dlg.FileName(), dir.Path() + "/photo.png");
  EXPECT_EQ(dlg.FilterIndex(), png);
  // A new dialog has ofHideReadOnly as its one option, so this one was added by the run.
  EXPECT_TRUE(dlg.Options().Contains(ofExtensionDifferent));
}

TEST(OpenPictureDialog, MultiSelectReturnsEveryChosenFile) {
  TempDir dir;
  const std::string a = dir.Touch("a.png"), b = dir.Touch("b.png"), c = dir.Touch("c.png");
  TOpenPictrelDialog dlg(nullptr);
  // Replaces the whole option set, so ofHideReadOnly is named again to keep the default.
  dlg.SetOptions({ofHideReadOnly, ofAllowMultiSelect});
  RunHook hook([&](TKQFileDialog& D) {
    // The folder comes first because the typed names are relative to it. Each name has its own
    // quotes, which is how several names fit into one field.
    D.SetFolder(dir.Path());
    D.SetSpec("\"a.png\" \"b.png\" \"c.png\"");
    EXPECT_TRUE(D.Accept());
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.Files(), (std::vector<std::string>{a, b, c}));
  // With several files chosen, FileName gives the first and Files keeps them all in the order
  // typed.
  EXPECT_EQ(dlg.FileName(), a);
}

TEST(OpenPictureDialog, InitialDirDropsATrailingDelimiterExceptAtARoot) {
  // Both kinds of delimiter are covered. "/" and "C:\" stay whole, since without the delimiter
  // they would no longer name a root, and a single letter or an empty text must pass through
  // unchanged.
  const struct {
    const char* in;
    const char* stored;
  } cases[] = {
      {"/", "/"},       {"/tmp/pics/", "/tmp/pics"},    {"/tmp/pics", "/tmp/pics"},
      {"C:\\", "C:\\"}, {"C:\\Images\\", "C:\\Images"}, {"a", "a"},
      {"", ""},
  };
  TOpenPictrelDialog dlg(nullptr);
  for (const auto& c : cases) {
    dlg.SetInitialDir(c.in);
    EXPECT_EQ(dlg.InitialDir(), c.stored) << c.in;
  }
}

TEST(OpenPictureDialog, DefaultsAndAlwaysAnimate) {
  TOpenPictrelDialog dlg(nullptr);
  EXPECT_TRUE(dlg.Options().Contains(ofHideReadOnly));
  // Together with the line above this proves that ofHideReadOnly is the whole default set.
  EXPECT_EQ(dlg.Options().Count(), 1);
  EXPECT_EQ(dlg.FilterIndex(), 1);
  EXPECT_EQ(dlg.FilterDefault(), -1);
  EXPECT_TRUE(dlg.AutoSetFilter());
  EXPECT_EQ(dlg.AutoSetFilterFileType(), -1);
  EXPECT_TRUE(dlg.ShowPlacesBar());
  EXPECT_TRUE(dlg.ExtendedDialog());
  // Switched off first, so that the last check shows AlwaysAnimate turning it on: animation needs
  // the frames to be shown.
  dlg.SetShowAllFrames(false);
  dlg.SetAlwaysAnimate(true);
  EXPECT_TRUE(dlg.ShowAllFrames());
}

}  // namespace
