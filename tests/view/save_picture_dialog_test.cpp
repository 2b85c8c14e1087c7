// The save-picture dialog: the writable formats' filter, the rename of the
// typed name on a type change, the watch over the attached component's file
// type and the restore of its parameters on cancel.

#include "view/save_picture_dialog.h"

#include <gtest/gtest.h>

#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/application.h"
#include "view_test_support.h"

namespace {

using viewtest::PumpUntil;
using viewtest::RunHook;
using viewtest::TempDir;

// Keeps the order of the filter's entries, so comparing the result with an expected vector checks
// the sequence as well as the contents.
std::vector<std::string> Descriptions(const std::string& Filter) {
  std::vector<std::string> out;
  for (const TKQFileFilterEntry& e : KQParseFileFilter(Filter)) out.push_back(e.Description);
  return out;
}

// Returns a position counted from 1, to match FilterIndex, where the first entry (JPEG) is 1. An
// absent description gives 0, and the match is on the whole string.
int IndexOf(const std::string& Filter, const std::string& Description) {
  const std::vector<std::string> d = Descriptions(Filter);
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i] == Description) return static_cast<int>(i) + 1;
  return 0;
}

// Type 2 may be unregistered or registered without a writer, and either way the dialog is expected
// to leave GIF out. The tests below ask here instead of assuming one answer.
bool GifWritable() {
  const TKQFileFormatInfo* gif = FileFormatByType(2);
  return gif && gif->WriteFunction;
}

// Has to equal the registry's description character for character, patterns included, or IndexOf
// finds nothing and returns 0.
const char* const kPng = "Portable Network Graphics (*.png)";

TEST(SavePictureFilter, OffersWritableFormatsOnlyJpegFirstAndNoAllEntries) {
  TSavePictrelDialog dlg(nullptr);
  std::vector<std::string> expected = {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)",
                                       "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)"};
  // The vectors are compared element by element, so GIF has to be added here, between TIFF and
  // PaintBrush, and not at the end.
  if (GifWritable()) expected.push_back("CompuServe Bitmap (*.gif)");
  for (const char* d :
       {"PaintBrush (*.pcx)", "Windows Bitmap (*.bmp;*.dib;*.rle)", "Windows Icon (*.ico)", kPng,
        "DICOM Bitmap (*.dcm;*.dic;*.dicom;*.v2)",
        "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
        "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "Wireless Bitmap (*.wbmp)",
        "JPEG2000 (*.jp2)", "JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)",
        "PostScript Level 2 (*.ps;*.eps)", "Adobe PDF (*.pdf)", "Multipage PCX (*.dcx)",
        "Photoshop PSD (*.psd;*.psb)", "Vectorial objects (*.kqv)", "Layers (*.lyr)",
        "Layers and objects (*.all)"})
    expected.push_back(d);
  if (FileFormatByType(29)) expected.push_back("Microsoft HD Photo (*.wdp;*.hdp;*.jxr)");
  expected.push_back("Video for Windows (*.avi)");
  EXPECT_EQ(Descriptions(dlg.BuildStrFilter(-1, false)), expected);

  // With the second argument true the list shrinks to these formats in the same relative order.
  // JPEG drops out, so TIFF comes first.
  std::vector<std::string> multi = {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)"};
  if (GifWritable()) multi.push_back("CompuServe Bitmap (*.gif)");
  for (const char* d : {"Windows Icon (*.ico)", "DICOM Bitmap (*.dcm;*.dic;*.dicom;*.v2)",
                        "PostScript Level 2 (*.ps;*.eps)", "Adobe PDF (*.pdf)",
                        "Multipage PCX (*.dcx)", "Video for Windows (*.avi)"})
    multi.push_back(d);
  EXPECT_EQ(Descriptions(dlg.BuildStrFilter(-1, true)), multi);

  // A file type as first argument, here 8, yields that format's entry alone, description and
  // pattern parted by a bar; the calls above pass -1 to get the whole list.
  EXPECT_EQ(dlg.BuildStrFilter(8, false), "Portable Network Graphics (*.png)|*.png");
}

TEST(SavePictureFilter, TheFixedListStandsUntilExecuteBuildsTheRegistrysOne) {
  TSavePictrelDialog dlg(nullptr);
  const std::vector<std::string> fixed = Descriptions(dlg.Filter());
  ASSERT_FALSE(fixed.empty());
  EXPECT_EQ(fixed.front(), "JPEG Bitmap (JPG)");
  EXPECT_EQ(fixed.back(), "Multipage PCX (DCX)");
  // GIF is the one entry of the fixed list that depends on the registry: 15 entries with a GIF
  // writer, 14 without.
  EXPECT_EQ(fixed.size(), GifWritable() ? 15u : 14u);
  EXPECT_FALSE(dlg.Execute());  // no hook, no display: cancelled unshown
  // Execute replaces the filter even when it ends as a cancel, so the new list can be read
  // afterwards.
  EXPECT_EQ(dlg.Filter(), dlg.BuildStrFilter(-1, false));
}

// The new extension replaces everything from the first dot of the name, not the last: "a.b.tif"
// becomes "a.png", not "a.b.png".
TEST(SavePictureDialog, ChoosingAnotherTypeRenamesTheTypedName) {
  const struct {
    const char* typed;
    const char* renamed;
  } cases[] = {
      {"photo.tif", "photo.png"},
      {"a.b.tif", "a.png"},
      {"photo", "photo.png"},
      {"sub/photo.tif", "sub/photo.png"},  // the typed folder stays
      {"", ""},                            // nothing typed: no bare ".png"
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TSavePictrelDialog dlg(nullptr);
    dlg.SetInitialDir(dir.Path());
    int typeChanges = 0;
    dlg.OnTypeChange = [&](TObject*) { ++typeChanges; };
    std::string typed;
    RunHook hook([&](TKQFileDialog& D) {
      EXPECT_EQ(D.FilterIndex(), 1);  // JPEG
      D.SetSpec(c.typed);
      // The index is looked up inside the hook because Execute has replaced the fixed list by
      // then; an index taken before the call would refer to other descriptions.
      D.SelectFilterIndex(IndexOf(dlg.Filter(), kPng));
      typed = D.TypedText();
    });
    EXPECT_FALSE(dlg.Execute());
    EXPECT_EQ(typed, c.renamed);
    // One notification per selection is expected even for the empty name, where no text changes.
    EXPECT_EQ(typeChanges, 1);
  }
}

// The first entry is JPEG and its first pattern is *.jpg, so "photo" is accepted as "photo.jpg".
TEST(SavePictureDialog, ANameWithoutExtensionGetsTheChosenEntrysFirst) {
  TempDir dir;
  TSavePictrelDialog dlg(nullptr);
  RunHook hook([&](TKQFileDialog& D) {
    D.SetFolder(dir.Path());
    D.SetSpec("photo");
    EXPECT_TRUE(D.Accept());
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), dir.Path() + "/photo.jpg");
}

// The stored extension is in capitals, so the match has to ignore case.
TEST(SavePictureDialog, PreselectsTheEntryOfTheNamesExtension) {
  TempDir dir;
  TSavePictrelDialog dlg(nullptr);
  dlg.SetFileName(dir.Path() + "/a.PNG");
  int seen = 0;
  RunHook hook([&](TKQFileDialog& D) { seen = D.FilterIndex(); });
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(seen, IndexOf(dlg.Filter(), kPng));
}

TEST(SavePictureDialog, CancelRestoresTheAttachedParametersAndTheWatchStops) {
  TempDir dir;
  TPictrelIO io(nullptr);
  // Type 5 and quality 80 differ from the 8 and 10 set while the dialog is open, so a missing
  // restore shows up in either value.
  io.Params().SetFileType(5);
  io.Params().SetJPEG_Quality(80);
  TSavePictrelDialog dlg(nullptr);
  dlg.SetAttachedPictrelIO(&io);
  dlg.SetInitialDir(dir.Path());
  // Captured by reference, so the one hook cancels the first Execute and accepts the second.
  bool accept = false;
  RunHook hook([&](TKQFileDialog& D) {
    D.SetSpec("photo.png");
    // The watch follows the typed name while the dialog is open.
    EXPECT_TRUE(PumpUntil([&] { return io.Params().FileType() == 8; }));
    io.Params().SetJPEG_Quality(10);  // as a parameters dialog would
    if (accept)
      EXPECT_TRUE(D.Accept());
    else
      D.Reject();
  });
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(io.Params().FileType(), 5);
  EXPECT_EQ(io.Params().JPEG_Quality(), 80);
  // A watch left running would write the stored name's type back.
  dlg.SetFileName(dir.Path() + "/other.tif");
  // Messages have to be processed for a while here; checking at once would pass even with the
  // watch still running.
  Application->ProcessMessagesFor(400);
  EXPECT_EQ(io.Params().FileType(), 5);

  accept = true;
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), dir.Path() + "/photo.png");
  // Accepting keeps both changes made while the dialog was open: the type the watch set and the
  // quality the hook wrote.
  EXPECT_EQ(io.Params().FileType(), 8);
  EXPECT_EQ(io.Params().JPEG_Quality(), 10);
}

TEST(SavePictureDialog, AdvancedIsEnabledOnlyForFormatsWithParameters) {
  const struct {
    const char* typed;
    TIOFileType type;
    bool enabled;
  } cases[] = {
      {"x.png", 8, true},
      {"x.ico", 6, false},
      {"x.JPG", 3, true},
      {"x.eps", 17, false},
  };
  TPictrelIO io(nullptr);
  TSavePictrelDialog dlg(nullptr);
  dlg.SetAttachedPictrelIO(&io);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // No case expects type 0, so the wait in the hook can only end once the typed name has set the
    // type, not on a value left by the previous case.
    io.Params().SetFileType(0);
    // Starts as the opposite of the expected value, so the check fails if the hook never gets to
    // read the real one.
    bool enabled = !c.enabled;
    RunHook hook([&](TKQFileDialog& D) {
      D.SetSpec(c.typed);
      EXPECT_TRUE(PumpUntil([&] { return io.Params().FileType() == c.type; }));
      enabled = dlg.AdvancedEnabled();
    });
    EXPECT_FALSE(dlg.Execute());
    EXPECT_EQ(enabled, c.enabled);
  }
}

TEST(SavePictureDialog, AttachmentTakesOnlyInputOutputComponentsAndForgetsFreedOnes) {
  TSavePictrelDialog dlg(nullptr);
  // Created without an owner because the test deletes it itself, while the dialog still refers to
  // it.
  auto* io = new TPictrelIO(nullptr);
  dlg.SetAttachedPictrelIO(io);
  EXPECT_EQ(dlg.AttachedPictrelIO(), io);
  TComponent plain(nullptr);
  dlg.SetAttachedPictrelIO(&plain);
  dlg.SetAttachedPictrelIO(nullptr);
  // Neither a component of another class nor null replaces the attachment, so null does not
  // detach; only the deletion below clears the pointer.
  EXPECT_EQ(dlg.AttachedPictrelIO(), io);
  delete io;
  EXPECT_EQ(dlg.AttachedPictrelIO(), nullptr);
  // The dialog still has to run through with its attached component gone.
  EXPECT_FALSE(dlg.Execute());
}

TEST(SavePictureDialog, Defaults) {
  TSavePictrelDialog dlg(nullptr);
  EXPECT_TRUE(dlg.ExOptions().Contains(sdShowPreview));
  EXPECT_TRUE(dlg.ExOptions().Contains(sdShowAdvanced));
  EXPECT_EQ(dlg.AttachedPictrelIO(), nullptr);
}

}  // namespace
