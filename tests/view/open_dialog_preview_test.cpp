// The picture dialogs' preview panel: files chosen in the offscreen dialog
// and what the panel then shows, its zoom, its full-size window, its layout
// switches and the first name of a multi-selection. Fixtures are made by
// ImageMagick and cjpeg.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/buttons.h"
#include "platform/canvas.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/keys.h"
#include "platform/locale_format.h"
#include "platform/monitors.h"
#include "platform/std_controls.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "view/open_picture_dialog.h"
#include "view/pictrel_view.h"
#include "view/preview_viewers.h"
#include "view/save_picture_dialog.h"
#include "view_test_support.h"

namespace {

using viewtest::PumpUntil;
using viewtest::RunHook;
using viewtest::TempDir;

// English words for the labels, whatever the machine's locale.
class EnglishMessages {
 public:
  // Saving the old language first lets the destructor put it back even when a test body changes
  // the language again, as the size and save-dialog tests do on their way through other languages.
  EnglishMessages() : saved_(GlobalSettings().MsgLanguage()) {
    GlobalSettings().SetMsgLanguage(msEnglish);
  }
  ~EnglishMessages() { GlobalSettings().SetMsgLanguage(saved_); }

 private:
  TMsgLanguage saved_;
};

// Counts message boxes instead of showing them.
struct MessageCounter {
  int count = 0;
  // The callback writes to count through this, so the struct must stay where it was built.
  // Returning IDOK lets the caller carry on as if the user had closed the box.
  kqtest::THookScope hook{KQMessageBoxHook,
                          [this](const std::string&, const std::string&, uint32_t) {
                            ++count;
                            return IDOK;
                          }};
};

// Appends the quoted path as the command's last argument, which is why the cjpeg pipelines end in
// "-outfile" and the convert ones in their last option. A failed tool is recorded without stopping
// the test, and the path is returned either way.
std::string Make(const TempDir& dir, const std::string& name, const std::string& command) {
  const std::string path = dir.Path() + "/" + name;
  EXPECT_TRUE(kqtest::RunTool(command + " '" + path + "'")) << command;
  return path;
}

struct Labels {
  std::string pic1, pic2, pic3, info1, info2;
};

// Takes copies of the five captions, so a result keeps what the panel showed at that moment even
// after another file is selected.
Labels Read(const TOpenPictrelDialog& d) {
  return {d.PicLabel(1)->Caption(), d.PicLabel(2)->Caption(), d.PicLabel(3)->Caption(),
          d.InfoLabel1()->Caption(), d.InfoLabel2()->Caption()};
}

// Runs the dialog, selects Path in it and hands the running dialog to Check.
void SelectIn(TOpenPictrelDialog& Dialog, const std::string& Path,
              const std::function<void(TKQFileDialog&)>& Check) {
  // The hook has to be in place before Execute, because it is called while the dialog runs and
  // that is the only time the dialog object can be reached. The callbacks passed here accept
  // nothing, so the result of Execute is not looked at.
  RunHook hook([&](TKQFileDialog& D) {
    D.SelectFile(Path);
    Check(D);
  });
  Dialog.Execute();
}

// The members set up the surroundings before a test body builds its dialog: a fresh folder,
// English texts and counted message boxes. A dialog made in the body therefore starts with English
// captions.
class OpenDialogPreview : public testing::Test {
 protected:
  void SetUp() override { KQ_REQUIRE_PEERS("convert", "cjpeg"); }
  TempDir dir;
  EnglishMessages english;
  MessageCounter messages;
};

// The memory figure comes from the pixel size, not from the file: 100 pixels of 24 bits are 300
// bytes a row, 100 rows make 30000 bytes, and 30000 / 1024 gives 29 KB.
TEST_F(OpenDialogPreview, FileInformationOfChosenFiles) {
  const std::string jpg =
      Make(dir, "rgb.jpg", "convert -size 100x100 gradient:red-blue ppm:- | cjpeg -outfile");
  const std::string png =
      Make(dir, "mono.png", "convert -size 40x30 pattern:checkerboard -type bilevel -depth 1");
  TOpenPictrelDialog dlg(nullptr);
  SelectIn(dlg, jpg, [&](TKQFileDialog& D) {
    // The panels sit inside the dialog's window: beside and below its controls.
    EXPECT_TRUE(dlg.PicturePanel()->Showing());
    EXPECT_TRUE(dlg.InfoPanel()->Showing());
    EXPECT_EQ(dlg.PicturePanel()->Parent(), D.SideArea());
    TRect st;
    // The static rectangle is the part left to the dialog's own controls. Its right edge must
    // leave the whole width of the picture panel free, and its bottom must end above the client
    // area's lower edge.
    dlg.GetStaticRect(st);
    EXPECT_LE(st.Right, D.ClientRect().Right - dlg.PicturePanel()->Width());
    EXPECT_LT(st.Bottom, D.ClientRect().Bottom);
    const Labels l = Read(dlg);
    EXPECT_EQ(l.pic2, "100 x 100 pixels, 16M Colors");
    // The file part is computed from the fixture on disk, since the compressed size depends on the
    // encoder that is installed.
    EXPECT_EQ(l.pic3, KQSizeToStrKB(KQGetFileSize(jpg), 1024) + " (File), 29 KB (Mem)");
    EXPECT_EQ(l.pic1, dlg.PictrelView()->IO()->Params().FileTypeStr());
    // Guards the comparison above: two empty strings would be equal as well, so the text must also
    // name the format.
    EXPECT_NE(l.pic1.find("JPEG"), std::string::npos);
    // With the picture panel shown the information labels stay empty.
    EXPECT_EQ(l.info1, "");
    EXPECT_EQ(l.info2, "");
    EXPECT_TRUE(dlg.PreviewButton()->Enabled());
    EXPECT_TRUE(dlg.ZoomComboBox()->Enabled());
    EXPECT_FALSE(dlg.PlayButton()->Enabled());
    EXPECT_GT(dlg.PictrelView()->KQBitmap()->Width(), 1);
  });
  // The same dialog object runs a second time, so the labels must be rewritten for the new file.
  // Its 30 rows of 8 bytes give the 240 bytes expected below, which stay in bytes as they are
  // under one kilobyte.
  SelectIn(dlg, png, [&](TKQFileDialog&) {
    const Labels l = Read(dlg);
    EXPECT_EQ(l.pic2, "40 x 30 pixels, 2 Colors");
    // 40 pixels of 1 bit: 8 bytes a row.
    EXPECT_EQ(l.pic3, KQSizeToStrKB(KQGetFileSize(png), 1024) + " (File), 240 bytes (Mem)");
  });
}

// The file list beside the preview panel writes a file's size as the panel does: the word
// table's unit and the format locale's marks, one style in every language.
TEST_F(OpenDialogPreview, TheListAndThePanelWriteSizesAlike) {
  // Noise keeps the file large: some megabyte, grouped digits of kilobytes.
  const std::string jpg = Make(dir, "noise.jpg",
                               "convert -size 900x900 xc:gray +noise Random ppm:- | cjpeg "
                               "-quality 100 -outfile");
  // Above 1024 * 1024 bytes the kilobyte count has at least four digits, so a grouping mark must
  // appear. Without it the locales could not be told apart by their digits.
  const int64_t bytes = KQGetFileSize(jpg);
  ASSERT_GT(bytes, 1024 * 1024);
  ASSERT_LT(bytes, 10 * 1024 * 1024);
  const struct {
    const char* locale;
    TMsgLanguage language;
  } cases[] = {{"de_DE", msGerman}, {"fr_FR", msFrench}, {"ja_JP", msJapanese}};
  TOpenPictrelDialog dlg(nullptr);
  dlg.SetInitialDir(dir.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    KQSetFormatLocale(c.locale);
    GlobalSettings().SetMsgLanguage(c.language);
    // The unit is fetched after the language change, because the word table answers in the
    // language set at the time of the call.
    const std::string unit = KQWordTableGet(kKQWordKB);
    const std::string size = KQSizeToStrKB(bytes, 1024);
    // Makes sure that the helper's text ends in a space and the unit, as in " KB", before that
    // text is used as the yardstick for the list and the panel.
    ASSERT_EQ(size.substr(size.size() - unit.size() - 1), " " + unit);
    std::string listed;
    SelectIn(dlg, jpg, [&](TKQFileDialog& D) {
      // The list fills in while events are handled, so the size text is awaited. A failed ASSERT
      // leaves only this callback; listed then stays empty and the comparison after the run fails
      // too.
      ASSERT_TRUE(PumpUntil([&] { return !D.ShownSize("noise.jpg").empty(); }));
      listed = D.ShownSize("noise.jpg");
      const std::string panel = Read(dlg).pic3;
      // "<file> (File), <memory> (Mem)", both in the list's style.
      EXPECT_EQ(panel.substr(0, size.size() + 2), size + " (") << panel;
      // The search begins behind the file size, so it can only find the unit of the memory part.
      // That part is 2700 bytes a row times 900 rows, 2430000 bytes, which is large enough to be
      // written in kilobytes.
      EXPECT_NE(panel.find(" " + unit + " (", size.size()), std::string::npos) << panel;
      // The zoom list shows its "Fit" whole beside its button.
      TCanvas measure;
      // The text width depends on the font, so the canvas must take over the combo box's font
      // before it measures.
      measure.Font()->Assign(dlg.ZoomComboBox()->Font());
      EXPECT_GE(dlg.ZoomComboBox()->Width(),
                measure.TextWidth(dlg.ZoomComboBox()->Items()[0]) + 17);
    });
    // Compared after the run, so that a callback which left early is noticed as well.
    EXPECT_EQ(listed, size);
  }
  // The fixture puts back the message language but not the format locale, so the locale is set
  // once more here after the last case.
  KQSetFormatLocale("");
}

TEST_F(OpenDialogPreview, AClickInTheListPreviewsTheFileJustSelected) {
  Make(dir, "a.jpg", "convert -size 30x20 xc:red ppm:- | cjpeg -outfile");
  Make(dir, "b.tif", "convert -size 40x10 xc:green -depth 8 -compress none");
  Make(dir, "c.gif", "convert -size 16x12 xc:blue");
  // The expected dimensions are kept as numbers for the decoded bitmap and as text for the label,
  // so that picture and label are checked separately.
  const struct {
    const char* name;
    int32_t w, h;
    const char* dims;
  } files[] = {{"a.jpg", 30, 20, "30 x 20 pixels"},
               {"b.tif", 40, 10, "40 x 10 pixels"},
               {"c.gif", 16, 12, "16 x 12 pixels"}};
  TOpenPictrelDialog dlg(nullptr);
  dlg.SetInitialDir(dir.Path());
  int runs = 0;
  // One hook serves both Execute calls. The checks at its start matter most in the second run,
  // where the files clicked in the first run must have left no trace.
  RunHook hook([&](TKQFileDialog& D) {
    ++runs;
    // Nothing of the last run stays beside the empty preview.
    EXPECT_EQ(Read(dlg).pic1, "");
    EXPECT_EQ(Read(dlg).pic2, "");
    EXPECT_LE(dlg.PictrelView()->KQBitmap()->Width(), 1);
    EXPECT_TRUE(dlg.PreviewCheck()->Showing());
    // Clicking needs the list to hold all three files, and it may still be filling when the hook
    // is called.
    ASSERT_TRUE(PumpUntil([&] { return D.ShownFiles().size() >= 3; }));
    // Round twice, so that every click leaves another file.
    for (int round = 0; round < 2; ++round)
      for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(D.ClickListItem(f.name));
        // The click must have reached the dialog's path before the preview is judged; an outdated
        // path would explain an outdated picture.
        EXPECT_EQ(D.FilePath(), dir.Path() + "/" + f.name);
        EXPECT_EQ(dlg.PictrelView()->KQBitmap()->Width(), f.w);
        EXPECT_EQ(dlg.PictrelView()->KQBitmap()->Height(), f.h);
        const Labels l = Read(dlg);
        // Compares just the leading part of the label, as the colour count that follows the
        // dimensions differs between the three formats.
        EXPECT_EQ(l.pic2.substr(0, std::strlen(f.dims)), f.dims);
        EXPECT_EQ(l.pic1, dlg.PictrelView()->IO()->Params().FileTypeStr());
      }
    // The pattern is typed in the first run only; the second run ends after its clicks.
    if (runs > 1) return;
    // A typed pattern filters the list; the dialog stays open.
    D.SetSpec("*.tif");
    EXPECT_FALSE(D.Accept());
    EXPECT_TRUE(D.IsOpen());
    // The list is filtered while events are handled, so the single remaining name is awaited.
    EXPECT_TRUE(PumpUntil([&] { return D.ShownFiles() == std::vector<std::string>{"b.tif"}; }));
  });
  // No run accepts a file, so both return false. The count of runs then proves that the checks in
  // the hook were reached each time.
  EXPECT_FALSE(dlg.Execute());
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(runs, 2);
}

// Three selections leave nothing to show: a folder, a name without a file and a damaged PNG. Each
// starts from a previewed JPEG, so empty labels mean that the panel was cleared and not merely
// never filled.
TEST_F(OpenDialogPreview, NothingToPreviewClearsThePanelWithoutAMessage) {
  const std::string jpg =
      Make(dir, "rgb.jpg", "convert -size 60x40 xc:orange ppm:- | cjpeg -outfile");
  // In a folder of their own: the list's own selection in the first folder
  // would keep the JPEG's name in the box.
  const std::string bad = dir.Path() + "/bad";
  ASSERT_TRUE(kqtest::RunTool("mkdir '" + bad + "'"));
  const std::string corrupt = bad + "/corrupt.png";
  {
    std::ifstream in(Make(dir, "good.png", "convert -size 60x40 plasma:"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Keeps a third of the file and alters every seventh byte from offset 40. A PNG's signature
    // and header chunk take 8 + 25 = 33 bytes, so they survive and the file still looks like a PNG
    // when it is opened; the damage lies behind them.
    bytes.resize(bytes.size() / 3);
    for (size_t i = 40; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream(corrupt, std::ios::binary) << bytes;
  }
  for (const std::string& other : {bad, bad + "/missing.png", corrupt}) {
    SCOPED_TRACE(other);
    // A new dialog for each case keeps the state left by one failed preview out of the next.
    TOpenPictrelDialog dlg(nullptr);
    SelectIn(dlg, jpg, [&](TKQFileDialog& D) {
      ASSERT_FALSE(Read(dlg).pic2.empty());
      D.SelectFile(other);
      const Labels l = Read(dlg);
      // Joining the five captions gives an empty string exactly when each of them is empty.
      EXPECT_EQ(l.pic1 + l.pic2 + l.pic3 + l.info1 + l.info2, "");
      EXPECT_FALSE(dlg.PreviewButton()->Enabled());
      EXPECT_FALSE(dlg.ZoomComboBox()->Enabled());
      EXPECT_LE(dlg.PictrelView()->KQBitmap()->Width(), 1);
    });
  }
  // The counter belongs to the fixture and covers all three runs, so one message box in any of
  // them fails the test.
  EXPECT_EQ(messages.count, 0);
}

TEST_F(OpenDialogPreview, ZoomListEntriesAndFullSizeReload) {
  const std::string big =
      Make(dir, "big.jpg", "convert -size 2400x1800 gradient:navy-yellow ppm:- | cjpeg -outfile");
  TOpenPictrelDialog dlg(nullptr);
  SelectIn(dlg, big, [&](TKQFileDialog&) {
    const std::vector<std::string> entries = {"Fit",  "25%",  "50%",  "75%",  "100%", "125%",
                                              "150%", "175%", "200%", "300%", "400%"};
    EXPECT_EQ(dlg.ZoomComboBox()->Items().Items(), entries);
    EXPECT_EQ(dlg.ZoomComboBox()->ItemIndex(), 0);
    // Under "Fit" the reader delivers the image reduced towards the viewer.
    const int32_t reduced = dlg.PictrelView()->KQBitmap()->Width();
    EXPECT_LT(reduced, 2400);
    EXPECT_FALSE(dlg.PreviewIsFullSize());
    EXPECT_TRUE(dlg.PictrelView()->AutoFit());
    EXPECT_EQ(dlg.PicLabel(2)->Caption(), "2400 x 1800 pixels, 16M Colors");

    // Entry 4, counted from 0, is "100%". The index is set in code, so the test calls
    // ApplyPreviewZoom itself to carry out the choice.
    dlg.ZoomComboBox()->SetItemIndex(4);
    dlg.ApplyPreviewZoom();
    EXPECT_TRUE(dlg.PreviewIsFullSize());
    // The reduced bitmap lacks the detail for 100%, so the file has to be read again; a wider
    // bitmap shows that this happened and that the old one was not just stretched.
    EXPECT_GT(dlg.PictrelView()->KQBitmap()->Width(), reduced);
    EXPECT_FALSE(dlg.PictrelView()->AutoFit());
    EXPECT_DOUBLE_EQ(dlg.PictrelView()->Zoom(), 100.0);

    // Going back to entry 0 must turn automatic fitting on again, whatever fixed zoom was set
    // before.
    dlg.ZoomComboBox()->SetItemIndex(0);
    dlg.ApplyPreviewZoom();
    EXPECT_TRUE(dlg.PictrelView()->AutoFit());
  });
}

TEST_F(OpenDialogPreview, FullSizeWindowSizeAndEscape) {
  const TRect screen = KQMonitorRect(0);
  const int32_t sw = screen.Right - screen.Left, sh = screen.Bottom - screen.Top;
  struct Case {
    int32_t w, h;
    int32_t formW, formH;
  };
  const int32_t wide = sw + 200;
  // The window follows the image but is at least 100 pixels each way, and an image wider than the
  // screen gets 80% of the screen's width. On a screen 1920 pixels wide the last case is 2120 x 60
  // and expects 1536 x 100. The middle case is held below the screen size, so it keeps its own
  // dimensions even on a small monitor.
  const Case cases[] = {
      {50, 50, 100, 100},
      {std::min(sw - 10, 300), std::min(sh - 10, 120), std::min(sw - 10, 300),
       std::min(sh - 10, 120)},
      {wide, 60, static_cast<int32_t>(std::nearbyint(0.8 * sw)), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string file =
        Make(dir, "pic.png",
             "convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " xc:teal");
    TOpenPictrelDialog dlg(nullptr);
    int shown = 0;
    // This hook receives the form in place of a modal display, so the window can be measured and
    // sent a key without waiting for a user.
    kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) {
      ++shown;
      EXPECT_EQ(f->Name(), "PreviewForm");
      EXPECT_EQ(f->Caption(), file);
      EXPECT_EQ(f->Width(), c.formW);
      EXPECT_EQ(f->Height(), c.formH);
      auto* view = dynamic_cast<TPictrelView*>(f->FindComponent("PictrelView"));
      ASSERT_NE(view, nullptr);
      // The window must hold the image at full width, not the reduced picture of the panel.
      EXPECT_EQ(view->KQBitmap()->Width(), c.w);
      KQTestHost::KeyDown(f, VK_ESCAPE, {}, 27);
      EXPECT_EQ(f->ModalResult(), mrCancel);
    });
    // The click happens while the file dialog is still running, so the full-size window opens from
    // inside it and the modal hook is called within the dialog's own hook.
    SelectIn(dlg, file, [&](TKQFileDialog&) { dlg.PreviewButton()->Click(); });
    showModal.Restore();
    // The expectations on the form sit inside a callback, so without this count a window that
    // never opened would pass.
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(OpenDialogPreview, PreviewCheckOffReadsOnlyParameters) {
  const std::string jpg = Make(dir, "rgb.jpg", "convert -size 80x50 xc:red ppm:- | cjpeg -outfile");
  TOpenPictrelDialog dlg(nullptr);
  SelectIn(dlg, jpg, [&](TKQFileDialog& D) {
    EXPECT_GT(dlg.PictrelView()->KQBitmap()->Width(), 1);
    // Clearing the box must empty the panel at once, without waiting for another selection.
    dlg.PreviewCheck()->SetChecked(false);
    EXPECT_EQ(Read(dlg).pic2, "");
    EXPECT_FALSE(dlg.PreviewButton()->Enabled());
    EXPECT_FALSE(dlg.ZoomComboBox()->Enabled());
    // No such file was made; it moves the selection away so that choosing the JPEG again counts as
    // a change.
    D.SelectFile(dir.Path() + "/x.jpg");
    D.SelectFile(jpg);
    EXPECT_EQ(Read(dlg).pic2, "80 x 50 pixels, 16M Colors");
    // The label above is filled although no picture is loaded: the size comes from the file's
    // parameters alone.
    EXPECT_LE(dlg.PictrelView()->KQBitmap()->Width(), 1);
    // Checking the box must load the picture of the file that is already selected, with no new
    // selection.
    dlg.PreviewCheck()->SetChecked(true);
    EXPECT_EQ(dlg.PictrelView()->KQBitmap()->Width(), 80);
  });
}

TEST_F(OpenDialogPreview, TwoPageTiffShowsFramesOrItsFirstPage) {
  const std::string tif = Make(
      dir, "two.tif", "convert -size 30x20 xc:red -size 30x20 xc:blue -depth 8 -compress none");
  // The library's start-up installs the frame viewer; without it the test would prove nothing.
  ASSERT_TRUE(KQPreviewViewerMakers().MakeFrames) << "no frame viewer installed";
  // The two settings lead to different viewers. With all frames the frame viewer is visible and
  // can play, and without them the single-image viewer shows the first page and offers the zoom
  // list.
  for (bool all : {true, false}) {
    SCOPED_TRACE(all);
    TOpenPictrelDialog dlg(nullptr);
    dlg.SetShowAllFrames(all);
    SelectIn(dlg, tif, [&](TKQFileDialog&) {
      EXPECT_EQ(dlg.Frames(), 2);
      // The frame viewer reads its frames' parameters as it shows them, so
      // only the single-image branch knows the size at once.
      EXPECT_EQ(dlg.PicLabel(2)->Caption(),
                all ? std::string("2 frames, 16M Colors") : "30 x 20 pixels, 2 frames, 16M Colors");
      // Exactly one of the two viewers may be visible, which is why these expectations are
      // opposites.
      EXPECT_EQ(dlg.FramePreview()->View()->Visible(), all);
      EXPECT_EQ(dlg.PictrelView()->Visible(), !all);
      EXPECT_EQ(dlg.PlayButton()->Enabled(), all);
      EXPECT_EQ(dlg.ZoomComboBox()->Enabled(), !all);
      if (all) {
        EXPECT_EQ(dlg.FramePreview()->ParamsCount(), 2);
        dlg.PlayButton()->Click();
        EXPECT_TRUE(dlg.FramePreview()->Playing());
        // Full-size preview is blocked during playback and must come back when it stops, so the
        // button is checked on both sides.
        EXPECT_FALSE(dlg.PreviewButton()->Enabled());
        dlg.PlayButton()->SetDown(false);  // a user's second click
        dlg.PlayClick();
        EXPECT_FALSE(dlg.FramePreview()->Playing());
        EXPECT_TRUE(dlg.PreviewButton()->Enabled());
      }
    });
  }
}

TEST_F(OpenDialogPreview, AnimatedGifPlaysAtOnceWithAlwaysAnimate) {
  const std::string gif = Make(dir, "anim.gif", "convert -size 20x20 xc:red xc:blue -loop 0");
  const TKQFileFormatInfo* row = FileFormatByType(ioGIF);
  ASSERT_TRUE(KQPreviewViewerMakers().MakeFrames) << "no frame viewer installed";
  // Without a registered GIF reader the file could not be previewed at all, so the test stops here
  // with a clear reason.
  ASSERT_TRUE(row && row->ReadFunction) << "no GIF reader registered";
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    TOpenPictrelDialog dlg(nullptr);
    dlg.SetAlwaysAnimate(always);
    SelectIn(dlg, gif, [&](TKQFileDialog&) {
      EXPECT_TRUE(dlg.FramePreview()->View()->Visible());
      // Nobody clicks in this test: the button's pressed state has to follow the setting, in step
      // with the playback itself.
      EXPECT_EQ(dlg.PlayButton()->Down(), always);
      EXPECT_EQ(dlg.FramePreview()->Playing(), always);
      EXPECT_EQ(dlg.PreviewButton()->Enabled(), !always);
    });
  }
}

TEST_F(OpenDialogPreview, SaveDialogShowsAdvancedAndPreviewCheck) {
  // Declared before the dialog that it is attached to, so it is destroyed after it.
  TPictrelIO io(nullptr);
  TSavePictrelDialog dlg(nullptr);
  dlg.SetAttachedPictrelIO(&io);
  dlg.SetFileName(dir.Path() + "/out.jpg");
  RunHook hook([&](TKQFileDialog&) {
    EXPECT_TRUE(dlg.AdvancedButton()->Visible());
    EXPECT_TRUE(dlg.AdvancedButton()->Enabled());
    EXPECT_EQ(dlg.AdvancedButton()->Caption(), "Advanced...");
    // The button's place depends on the places bar: with the bar it sits 141 pixels further to the
    // right.
    EXPECT_EQ(dlg.AdvancedButton()->Left(), dlg.ShowPlacesBar() ? 474 : 333);
    EXPECT_TRUE(dlg.PreviewCheck()->Visible());
    EXPECT_EQ(dlg.PreviewCheck()->Caption(), "Preview");
  });
  dlg.Execute();
  // Each run takes the texts of the language chosen now.
  GlobalSettings().SetMsgLanguage(msGerman);
  // The first hook is still in scope and expects an English caption, which cannot hold in this
  // run, so the test relies on the newer hook taking its place.
  RunHook german([&](TKQFileDialog&) {
    EXPECT_EQ(dlg.PreviewCheck()->Caption(), KQWordTableGet(0));
    // Needed beside the word table comparison, which would also hold if the table still answered
    // in English.
    EXPECT_NE(dlg.PreviewCheck()->Caption(), "Preview");
    EXPECT_EQ(dlg.PlayButton()->Hint(), KQWordTableGet(87));
  });
  dlg.Execute();
  GlobalSettings().SetMsgLanguage(msEnglish);
  // The panels are back with the component, out of the dialog's window.
  EXPECT_EQ(dlg.PicturePanel()->Parent(), nullptr);
  EXPECT_EQ(dlg.InfoPanel()->Parent(), nullptr);
}

TEST(OpenDialogPreviewLayout, PreviewSizeAndBorderStyle) {
  // a is added to the base width of 233 and b to the base height of 217. Tall gives 233 x 283,
  // Large 381 x 283 and Default 233 x 217.
  struct Case {
    TKQPreviewSize size;
    int32_t a, b;
  };
  for (const Case& c : {Case{kqspTall, 0, 66}, Case{kqspLarge, 148, 66}, Case{kqspDefault, 0, 0}}) {
    SCOPED_TRACE(c.size);
    TOpenPictrelDialog dlg(nullptr);
    dlg.SetPreviewSize(kqspTall);  // from another size, so that every row changes something
    dlg.SetPreviewSize(kqspLarge);
    dlg.SetPreviewSize(c.size);
    EXPECT_EQ(dlg.PicturePanel()->Width(), 233 + c.a);
    for (int i = 1; i <= 3; ++i) {
      const TLabel* l = dlg.PicLabel(i);
      // The labels move down by the height gained and stay 23 pixels apart: at Large their tops
      // are 326, 349 and 372.
      EXPECT_EQ(l->Top(), 260 + c.b + 23 * (i - 1));
    }
    EXPECT_EQ(dlg.PictrelView()->Width(), 233 + c.a);
    EXPECT_EQ(dlg.PictrelView()->Height(), 217 + c.b);
    // The frame viewer is optional, so its height is compared only when there is one.
    if (dlg.FramePreview()) EXPECT_EQ(dlg.FramePreview()->View()->Height(), 217 + c.b);
  }
  struct Style {
    TKQDBorderStyle style;
    TKQBackgroundStyle background;
    TBorderStyle border;
  };
  for (const Style& s :
       {Style{kqpsCropped, kqbsCropped, bsNone}, Style{kqpsCropShadow, kqbsCropShadow, bsNone},
        Style{kqpsSoftShadow, kqbsSoftShadow, bsNone}, Style{kqpsDefault, kqbsSolid, bsSingle}}) {
    SCOPED_TRACE(s.style);
    TOpenPictrelDialog dlg(nullptr);
    // Starting from the soft shadow makes the other rows real changes, and its own row checks that
    // setting the same style again keeps it.
    dlg.SetPreviewBorderStyle(kqpsSoftShadow);
    dlg.SetPreviewBorderStyle(s.style);
    EXPECT_EQ(dlg.PictrelView()->BackgroundStyle(), s.background);
    EXPECT_EQ(dlg.PictrelView()->BorderStyle(), s.border);
  }
}

TEST(OpenDialogPreviewLayout, ColourCountWrapsAt32BitsAndGroupsThousands) {
  EnglishMessages english;
  TOpenPictrelDialog dlg(nullptr);
  TIOParamsVals p(nullptr);
  struct Case {
    int32_t w, h, spp, bps;
    char decimal;
    const char* pic2;
    const char* mem;
  };
  // The colour text follows samples times bits: 1 x 16 is 2 to the power of 16, 65,536, and 1 x 31
  // gives 2,147,483,648. For memory, 10 pixels of 24 bits are 30 bytes, rounded up to 32, and 10
  // rows make 320. The largest case is 300000 x 100000 bytes, which divided by 1024 is 29,296,875.
  // A width of 0 drops the dimensions from the text.
  const Case cases[] = {
      {100, 100, 3, 8, '.', "100 x 100 pixels, 16M Colors", "29 KB"},
      {100, 100, 4, 8, '.', "100 x 100 pixels, 16M Colors", "29 KB"},
      {100, 100, 3, 16, '.', "100 x 100 pixels, 48 bit Colors", "29 KB"},
      {100, 100, 1, 24, '.', "100 x 100 pixels, 16M Colors", "29 KB"},
      // Every depth but 1 bit counts 24 bits a pixel: 32 bytes a row.
      {10, 10, 1, 8, '.', "10 x 10 pixels, 256 Colors", "320 bytes"},
      {10, 10, 1, 16, '.', "10 x 10 pixels, 65,536 Colors", "320 bytes"},
      // The library's separator is for stored numbers: counts keep the locale's mark.
      {10, 10, 1, 16, ',', "10 x 10 pixels, 65,536 Colors", "320 bytes"},
      {10, 10, 1, 31, '.', "10 x 10 pixels, 2,147,483,648 Colors", "320 bytes"},
      // The exponent is taken modulo 32: 32 and 64 bits count 1.
      {10, 10, 2, 16, '.', "10 x 10 pixels, 1 Colors", "320 bytes"},
      {10, 10, 1, 32, '.', "10 x 10 pixels, 1 Colors", "320 bytes"},
      {10, 10, 4, 16, '.', "10 x 10 pixels, 1 Colors", "320 bytes"},
      // 100000 x 100000 x 3 bytes passes 32 bits.
      {100000, 100000, 4, 16, '.', "100000 x 100000 pixels, 1 Colors", "29,296,875 KB"},
      {0, 5, 1, 1, '.', "2 Colors", "0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pic2);
    KQSetDecimalSeparator(c.decimal);
    // One parameter object serves all cases, so each case must set all four values or it would
    // inherit those of the case before.
    p.SetOriginalWidth(c.w);
    p.SetOriginalHeight(c.h);
    p.SetSamplesPerPixel(c.spp);
    p.SetBitsPerSample(c.bps);
    // Called directly, with no dialog running and no file selected, so depths can be tried for
    // which no fixture exists.
    dlg.ShowFileInfo(&p);
    EXPECT_EQ(dlg.PicLabel(2)->Caption(), c.pic2);
    const std::string mem = dlg.PicLabel(3)->Caption();
    // Cuts off the file part, which ends at the first comma followed by a space. A grouping comma
    // has a digit behind it and does not match.
    EXPECT_EQ(mem.substr(mem.find(", ") + 2), std::string(c.mem) + " (Mem)");
  }
  KQSetDecimalSeparator('.');
  // Outside English a full 24-bit count is written out, grouped as the language shown groups
  // digits.
  GlobalSettings().SetMsgLanguage(msGerman);
  // Width and height are still those of the last case; that does no harm, as only the colour count
  // is searched for: 2 to the power of 24, 16777216.
  p.SetSamplesPerPixel(1);
  p.SetBitsPerSample(24);
  dlg.ShowFileInfo(&p);
  EXPECT_NE(dlg.PicLabel(2)->Caption().find("16.777.216"), std::string::npos);
  // Null stands for no file and must empty the label that was filled just before.
  dlg.ShowFileInfo(nullptr);
  EXPECT_EQ(dlg.PicLabel(2)->Caption(), "");
}

}  // namespace
