// The processing previews dialog, opened by TPictrelProc::DoPreviews on the
// in-memory host; the ShowModal hook acts as the user.

#include "dialogs/previews.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "core/word_table.h"
#include "dialogs/word_tables.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "previews_fixture.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"

using namespace previewstest;

namespace {

// An opening needs at least two pixels in one direction and a non-empty page set. The four cases
// take each condition away in turn: 1 x 1 fails on size, 2 x 1 and 1 x 2 just pass, and 50 x 50
// fails on its empty set.
TEST_F(Previews, OpensOnlyForImagesOfTwoPixelsAndSomePage) {
  struct Case {
    int32_t w, h;
    TPreviewEffects pe;
    bool opens;
  };
  const Case cases[] = {
      {1, 1, {peAll}, false}, {2, 1, {peAll}, true}, {1, 2, {peCrop}, true}, {50, 50, {}, false}};
  for (const Case& c : cases) {
    image.Allocate(c.w, c.h, kq24RGB);
    // The callback leaves without clicking OK, so the result is false whether or not the form
    // showed. Only hookCalls tells the two outcomes apart, and the expected 0 or 1 per case relies
    // on the count starting afresh with each Run.
    EXPECT_FALSE(Run(c.pe, [](TfPreviews&) {}));
    EXPECT_EQ(hookCalls, c.opens ? 1 : 0) << c.w << " x " << c.h;
  }
}

// A set with one page hides all tabs, switches the control to flat buttons and puts the page's
// name in the caption. Two or more pages keep the general caption "Preview" and show just the tabs
// that were asked for.
TEST_F(Previews, PageSetDecidesTabsAndSinglePageMode) {
  Run({peCrop}, [](TfPreviews& d) {
    for (TTabSheet* t : d.Tabs) EXPECT_FALSE(t->TabVisible());
    EXPECT_EQ(d.PageControl1->Style(), tsFlatButtons);
    EXPECT_EQ(d.PageControl1->ActivePage(), d.Tabs[ppCrop]);
    EXPECT_EQ(d.Caption(), "Crop");
  });
  Run({peAll}, [](TfPreviews& d) {
    int visible = 0;
    for (TTabSheet* t : d.Tabs) visible += t->TabVisible();
    EXPECT_EQ(visible, 18);
    EXPECT_EQ(d.PageControl1->Style(), tsTabs);
    EXPECT_EQ(d.Caption(), "Preview");
  });
  Run({peRotate, peCrop}, [](TfPreviews& d) {
    for (int i = 0; i < kKQPreviewsPageCount; ++i)
      EXPECT_EQ(d.Tabs[i]->TabVisible(), i == ppRotate || i == ppCrop) << i;
    EXPECT_EQ(d.PageControl1->ActivePage(), d.Tabs[ppRotate]);
    EXPECT_EQ(d.Caption(), "Preview");
  });
}

// The bar counts hundredths of a degree while the box and RotationAngle hold degrees, and a change
// to one updates the others at once. The background panel shows at 45, where the turned picture
// leaves corners to fill, and hides at 90, where it leaves none.
TEST_F(Previews, RotateBarBoxPanelAndResult) {
  proc->IPDialogParams().BackgroundColor = 0x00336699;
  // Worked out before the dialog runs, because confirming overwrites the image. It uses the same
  // fill colour as the dialog parameters, otherwise the corner pixels would differ in the
  // comparison.
  auto expected = Direct(
      [](TPictrelProc& p) { p.Rotate(12, GlobalSettings().DefaultRotateAntiAlias(), 0x00336699); });
  ASSERT_TRUE(Run({peRotate}, [](TfPreviews& d) {
    // 1250 stands for 12.5 degrees, which the dialog takes as 12.
    d.TrackBarRotate->SetPosition(1250);
    EXPECT_EQ(d.RotationAngle, 12);
    EXPECT_EQ(d.edtRotate->Text(), "12");
    d.edtRotate->SetText("45");
    EXPECT_TRUE(d.pnlRotateBackground->Visible());
    d.edtRotate->SetText("90");
    EXPECT_FALSE(d.pnlRotateBackground->Visible());
    EXPECT_EQ(d.TrackBarRotate->Position(), 9000);
    // Back to 12, since OK applies whatever angle stands at that moment and the expected picture
    // was turned by 12.
    d.edtRotate->SetText("12");
    d.OkButton->Click();
  }));
  EXPECT_TRUE(SamePixels(image, *expected));
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Rotate 12"});
  EXPECT_EQ(proc->IPDialogParams().ROTATE_Angle, 12);
  EXPECT_EQ(proc->IPDialogParams().BackgroundColor, 0x00336699);
}

TEST_F(Previews, FlipsAreLogged) {
  auto expected = Direct([](TPictrelProc& p) { p.Flip(fdHorizontal); });
  ASSERT_TRUE(Run({peRotate}, [](TfPreviews& d) {
    d.chkFlipHorz->SetChecked(true);
    d.OkButton->Click();
  }));
  EXPECT_TRUE(SamePixels(image, *expected));
  // Flips belong to the Rotate page, so the entry names the untouched angle 0 first and the flip
  // after it.
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Rotate 0 Flip Horizontal"});
  EXPECT_TRUE(proc->IPDialogParams().FLIP_Horz);
}

TEST_F(Previews, CroppingMarginsAndBorders) {
  // Crop takes inclusive corners, whereas the dialog takes margins. On the 100 x 80 picture,
  // margins of 10 keep x from 10 to 100 - 10 - 1 = 89 and y from 10 to 80 - 10 - 1 = 69, which
  // gives 80 x 60.
  auto cropped = Direct([](TPictrelProc& p) { p.Crop(10, 10, 89, 69); });
  ASSERT_TRUE(Run({peCrop}, [](TfPreviews& d) {
    for (TEdit* e : {d.edtCropLeft, d.edtCropTop, d.edtCropRight, d.edtCropBottom})
      e->SetText("10");
    EXPECT_FALSE(d.pnlCropBackground->Visible());
    d.OkButton->Click();
  }));
  EXPECT_EQ(image.Width(), 80);
  EXPECT_EQ(image.Height(), 60);
  EXPECT_TRUE(SamePixels(image, *cropped));
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Crop 10,10,10,10"});

  // A negative margin adds a border in the panel's colour.
  image.Allocate(100, 80, kq24RGB);
  Paint(image);
  // The page loads its margins from these parameters when it opens. Zeroing them leaves the left
  // margin typed below as the sole change.
  proc->IPDialogParams().Crop_Left = proc->IPDialogParams().Crop_Top = 0;
  proc->IPDialogParams().Crop_Right = proc->IPDialogParams().Crop_Bottom = 0;
  // Plays a user who picks a colour and accepts it. It has to be in place before the panel is
  // clicked inside Run.
  kqtest::THookScope colorDialog(KQColorDialogHook, [](TColor& c, std::vector<TColor>&) {
    c = 0x00204080;  // blue 0x20, green 0x40, red 0x80
    return true;
  });
  ASSERT_TRUE(Run({peCrop}, [](TfPreviews& d) {
    d.edtCropLeft->SetText("-20");
    EXPECT_TRUE(d.pnlCropBackground->Visible());
    // The colour is picked before OK, as the confirmed crop fills the border with the panel's
    // colour and stores it as BackgroundColor.
    d.ColorPanelClick(d.pnlCropBackground);
    d.OkButton->Click();
  }));
  ASSERT_EQ(image.Width(), 120);
  ASSERT_EQ(image.Height(), 80);
  // The border covers columns 0 to 19, so the samples are its two edge columns and one in the
  // middle.
  for (int32_t x : {0, 10, 19}) {
    const TRGB c = PixelAt(image, x, 40);
    EXPECT_EQ(c.r, 0x80);
    EXPECT_EQ(c.g, 0x40);
    EXPECT_EQ(c.b, 0x20);
  }
  TKQBitmap original;
  original.Allocate(100, 80, kq24RGB);
  Paint(original);
  // The border of 20 moves the picture to the right, so source column 33 is found at column 53.
  // Rows keep their place.
  const TRGB inside = PixelAt(image, 20 + 33, 17), want = PixelAt(original, 33, 17);
  EXPECT_EQ(inside.r, want.r);
  EXPECT_EQ(inside.g, want.g);
  EXPECT_EQ(inside.b, want.b);
  EXPECT_EQ(proc->IPDialogParams().BackgroundColor, 0x00204080);
}

// Selection and margins mirror each other. The box 5, 6, 90, 70 on a 100 x 80 picture has
// exclusive right and bottom edges, so those margins are 100 - 90 = 10 and 80 - 70 = 10.
TEST_F(Previews, SelectionOnSourceWritesMargins) {
  Run({peCrop}, [](TfPreviews& d) {
    d.Pictrel1->SetSelectionBase(kqsbBitmap);
    d.Pictrel1->Select(5, 6, 90, 70);
    d.Pictrel1SelectionChange(d.Pictrel1);
    EXPECT_EQ(d.edtCropLeft->Text(), "5");
    EXPECT_EQ(d.edtCropTop->Text(), "6");
    EXPECT_EQ(d.edtCropRight->Text(), "10");
    EXPECT_EQ(d.edtCropBottom->Text(), "10");
    EXPECT_EQ(d.CropLeft, 5);
    EXPECT_EQ(d.CropBottom, 10);
    // Typed margins select exactly the pixels that the crop keeps.
    d.edtCropRight->SetText("20");
    EXPECT_EQ(d.Pictrel1->SelX1(), 5);
    // SelX2 and SelY2 are the last pixels inside the selection: 100 - 20 - 1 = 79 and 80 - 10 - 1
    // = 69.
    EXPECT_EQ(d.Pictrel1->SelX2(), 79);
    EXPECT_EQ(d.Pictrel1->SelY2(), 69);
    // Text that is no number sets all four boxes back to 0.
    d.edtCropTop->SetText("x");
    for (TEdit* e : {d.edtCropLeft, d.edtCropTop, d.edtCropRight, d.edtCropBottom})
      EXPECT_EQ(e->Text(), "0");
    EXPECT_EQ(d.CropLeft, 0);
  });
}

// Copying the result to the source adds the page's name and a comma to UndoCaption and one entry
// to the log. The copies change the dialog's own source, so leaving without OK returns the image
// untouched while the log keeps its entries.
TEST_F(Previews, CopyResultToSourceCaptionLogAndCancel) {
  TKQBitmap before;
  before.Assign(&image);
  std::string caption;
  // A leftover entry, so that the empty log seen inside the dialog proves clearing and not a log
  // that was empty anyway.
  proc->PreviewsLog().push_back("from an earlier opening");
  const bool ok = Run({peAll}, [&](TfPreviews& d) {
    EXPECT_TRUE(proc->PreviewsLog().empty());  // cleared on activation
    Page(d, ppRotate);
    d.chkFlipVert->SetChecked(true);
    d.PreviewButtonClick(nullptr);
    d.ResultToSourceButtonClick(nullptr);
    d.chkFlipHorz->SetChecked(true);
    d.PreviewButtonClick(nullptr);
    d.ResultToSourceButtonClick(nullptr);
    EXPECT_EQ(d.UndoCaption, "Rotate,Rotate,");
    caption = d.UndoCaption;
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(SamePixels(image, before));
  EXPECT_EQ(proc->PreviewsLog(),
            (std::vector<std::string>{"Rotate 0 Flip Vertical", "Rotate 0 Flip Horizontal"}));

  // Confirming on another page after two copies.
  ASSERT_TRUE(Run({peAll}, [&](TfPreviews& d) {
    Page(d, ppRotate);
    d.chkFlipVert->SetChecked(true);
    d.ResultToSourceButtonClick(nullptr);
    d.ResultToSourceButtonClick(nullptr);
    Page(d, ppCrop);
    d.OkButton->Click();
    // Read after the click, because OK is what appends the current page's name, without a comma,
    // to the two copied ones.
    caption = d.UndoCaption;
  }));
  EXPECT_EQ(caption, "Rotate,Rotate,Crop");
}

TEST_F(Previews, HardResetReloadsOnlyTheCurrentPage) {
  // The hard reset writes defaults into the shared parameters, then the page in front reads them
  // again. Both pages are visited first, so that each has already loaded its values when the
  // button is pressed.
  proc->SetPreviewsParams({prppShowResetButton, prppHardReset, prppResetSelectedTab});
  proc->IPDialogParams().ROTATE_Angle = 30;
  proc->IPDialogParams().Crop_Left = 7;
  Run({peAll}, [&](TfPreviews& d) {
    EXPECT_TRUE(d.ResetButton->Visible());
    Page(d, ppRotate);
    EXPECT_EQ(d.edtRotate->Text(), "30");
    Page(d, ppCrop);
    EXPECT_EQ(d.edtCropLeft->Text(), "7");
    d.ResetButtonClick(nullptr);
    EXPECT_EQ(proc->IPDialogParams().ROTATE_Angle, 0);
    // Crop_* survive the defaults, so the current page reads 7 again.
    EXPECT_EQ(d.edtCropLeft->Text(), "7");
    Page(d, ppRotate);
    EXPECT_EQ(d.edtRotate->Text(), "30");  // loaded before: not reloaded
    EXPECT_EQ(d.RotationAngle, 30);
  });
}

// With the lock on, a change arms a timer and the preview is drawn when it fires, so a dragged bar
// costs one preview. With the lock off, changes arm nothing and wait for the Preview button.
TEST_F(Previews, LockPreviewDelaysAndUnlockedWaitsForPreview) {
  Run({peRotate}, [](TfPreviews& d) {
    d.chkLockPreview->SetChecked(true);
    EXPECT_FALSE(d.PreviewButton->Visible());
    const int base = d.PreviewCount();
    // A frozen clock makes the timing repeatable. The five moves are 40 ms apart, 200 ms in all,
    // which stays below the timer's interval of 250.
    KQFreezeTickCount(1000);
    for (int i = 1; i <= 5; ++i) {
      KQFreezeTickCount(1000 + 40 * i);
      d.TrackBarRotate->SetPosition(100 * i);
      EXPECT_TRUE(d.tmrUpdatePreview->Enabled());
    }
    EXPECT_EQ(d.PreviewCount(), base);
    EXPECT_EQ(d.tmrUpdatePreview->Interval(), 250);
    // Stands in for the timer firing. The handler draws one preview for all five moves and
    // switches the timer off again.
    d.tmrUpdatePreviewTimer(d.tmrUpdatePreview);
    EXPECT_EQ(d.PreviewCount(), base + 1);
    EXPECT_FALSE(d.tmrUpdatePreview->Enabled());
    KQUnfreezeTickCount();

    d.chkLockPreview->SetChecked(false);
    EXPECT_TRUE(d.PreviewButton->Visible());
    const int unlocked = d.PreviewCount();
    d.TrackBarRotate->SetPosition(4000);
    EXPECT_FALSE(d.tmrUpdatePreview->Enabled());
    EXPECT_EQ(d.PreviewCount(), unlocked);
    d.PreviewButtonClick(nullptr);
    EXPECT_EQ(d.PreviewCount(), unlocked + 1);
  });
}

// Rebuilds the preview by hand: take the part of the source that is on view, scale it to its
// displayed size, then run the operation on that small picture. Scaling after the flip could give
// other pixels, so the order matters.
TEST_F(Previews, PreviewIsTheOperationOnTheVisiblePartAtDisplayedSize) {
  Run({peRotate}, [&](TfPreviews& d) {
    d.chkFlipHorz->SetChecked(true);
    d.PreviewButtonClick(nullptr);
    TPictrelView* v = d.Pictrel1;
    int32_t xd, yd, dxd, dyd, xs, ys, dxs, dys;
    // Fills eight values, of which the last four, the visible part in source pixels, are used for
    // the stretch.
    v->GetRenderRectangles(xd, yd, dxd, dyd, xs, ys, dxs, dys);
    TKQBitmap expected;
    expected.Allocate(v->ExtentX(), v->ExtentY(), kq24RGB);
    v->KQBitmap()->StretchRectTo(&expected, 0, 0, v->ExtentX(), v->ExtentY(), xs, ys, dxs, dys,
                                 GlobalSettings().DefaultPreviewsZoomFilter(), 255, 1);
    // The flip works directly on expected, so the result stays there after the temporary processor
    // is gone.
    TPictrelProc::CreateFromBitmap(&expected)->Flip(fdHorizontal);
    // Keeps the comparison below from passing on two empty pictures.
    EXPECT_GT(expected.Width(), 0);
    EXPECT_TRUE(SamePixels(*d.Pictrel2->KQBitmap(), expected));
  });
}

// Cropping and Rotate fit their whole result into the result viewer; the
// pages after them (and their own later previews) start again from the
// source's shown extent at 100%, so the result covers what the source shows.
TEST_F(Previews, ResultCoversTheSourceExtentWhateverThePageOrder) {
  image.Allocate(1600, 1200, kq24RGB);
  Paint(image);
  struct Case {
    const char* name;
    std::vector<int> pages;
    double angle;  // the Rotate page's remembered angle
  } cases[] = {
      {"Contrast, Crop, Contrast", {ppContrast, ppCrop, ppContrast}, 0},
      {"Crop, User filter", {ppCrop, ppUserFilter}, 0},
      {"Crop, Rotate by 0", {ppCrop, ppRotate}, 0},
      {"Rotate by 30, HSL", {ppRotate, ppHSL}, 30},
      {"Crop, HSL, Crop, Contrast", {ppCrop, ppHSL, ppCrop, ppContrast}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proc->IPDialogParams().ROTATE_Angle = c.angle;
    // Margins of 100 make the cropped result differ from the source in size, so an extent left
    // over from the Crop page would show up on the page after it.
    proc->IPDialogParams().Crop_Left = proc->IPDialogParams().Crop_Top = 100;
    Run({peAll}, [&](TfPreviews& d) {
      for (int page : c.pages) Page(d, page);
      TPictrelView* src = d.Pictrel1;
      TPictrelView* res = d.Pictrel2;
      // Run twice per case, after the last page switch and after an explicit preview. The traces
      // put the case and the moment into a failure message. For 1600 x 1200 the height limits the
      // fit: 135 / 1200 is below 191 / 1600, so the source shows at about 180 x 135.
      auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_GT(src->ExtentX(), 100);
        EXPECT_EQ(res->KQBitmap()->Width(), src->ExtentX());
        EXPECT_EQ(res->KQBitmap()->Height(), src->ExtentY());
        EXPECT_EQ(res->Zoom(), 100.0);
        EXPECT_EQ(res->ExtentX(), src->ExtentX());
        EXPECT_EQ(res->ExtentY(), src->ExtentY());
        EXPECT_EQ(res->OffsetX(), src->OffsetX());
        EXPECT_EQ(res->OffsetY(), src->OffsetY());
        // 1600 x 1200 in the 191 x 135 box: the full height.
        EXPECT_EQ(res->ExtentY(), res->GetClientHeight());
      };
      check("after the page switch");
      d.PreviewButtonClick(nullptr);
      check("after Preview");
    });
  }
}

// Expected texts come from the same table the dialog reads, so this checks which entry each
// control takes and which colons or spaces are put around it, not the wording itself.
TEST_F(Previews, UpdateLanguageTakesTheWordTable) {
  for (TMsgLanguage lang : {msEnglish, msGerman, msFrench}) {
    GlobalSettings().SetMsgLanguage(lang);
    Run({peAll}, [lang](TfPreviews& d) {
      EXPECT_EQ(d.Caption(), KQWordTableGet(0));
      EXPECT_EQ(d.Label7->Caption(), KQWordTableGet(15) + (lang == msEnglish ? ":" : " (R):"));
      EXPECT_EQ(d.GroupBox5->Caption(), " " + KQWordTableGet(35) + " ");
      EXPECT_EQ(d.ListBox2->Items()[3], KQWordTableGet(78));
      EXPECT_EQ(d.OkButton->Caption(), KQWordTableGet(3));
      EXPECT_EQ(d.CancelButton->Caption(), KQWordTableGet(4));
      EXPECT_EQ(d.Label1->Caption(), KQWordTableGet(1) + ":");
      EXPECT_EQ(d.chkLockPreview->Caption(), KQWordTableGet(5));
      EXPECT_EQ(d.Tabs[ppRotate]->Caption(), KQWordTableGet(79));
      EXPECT_EQ(d.lblFlip->Caption(), " " + KQWordTableGet(80) + ":");
      EXPECT_EQ(d.lblCropRight->Caption(), KQWordTableGet(94) + ":");
    });
  }
  GlobalSettings().SetMsgLanguage(msGerman);
  // Shows that the table really changes with the language. Without it, the loop above would also
  // pass if each language returned the English words.
  EXPECT_NE(KQWordTableGet(4), "Cancel");
}

// While the left button is down, a resize leaves the zoom alone and the fit comes with
// WM_EXITSIZEMOVE. With the button up, the fit follows the resize at once.
TEST_F(Previews, ResizeWithButtonDownFitsAtEndOfSizeLoop) {
  Run({peAll}, [](TfPreviews& d) {
    TPictrelView* v = d.Pictrel1;
    const double fitted = v->Zoom();
    KQSetKeyState(VK_LBUTTON, true);
    d.SetBounds(d.Left(), d.Top(), d.Width() + 200, d.Height() + 150);
    EXPECT_EQ(v->Zoom(), fitted);
    d.Perform(WM_EXITSIZEMOVE, 0, 0);
    const double refitted = v->Zoom();
    EXPECT_GT(refitted, fitted);
    // Released before shrinking, or the zoom would wait for another end of the size loop. The old
    // size then gives exactly the old zoom.
    KQSetKeyState(VK_LBUTTON, false);
    d.SetBounds(d.Left(), d.Top(), d.Width() - 200, d.Height() - 150);
    EXPECT_EQ(v->Zoom(), fitted);
  });
}

// The dialog receives just the selected box, 60 - 10 = 50 by 40 - 10 = 30 pixels, and on OK that
// box alone is written back into the 100 pixel wide picture.
TEST_F(Previews, SelectionBoxGoesInAndOnlyItsPixelsComeBack) {
  auto viewer = Viewer();
  TPictrelView& view = *viewer;
  view.SetSelectionBase(kqsbBitmap);
  view.Select(10, 10, 60, 40);
  TKQBitmap before;
  before.Assign(view.KQBitmap());
  kqtest::THookScope showModal(KQShowModalHook, [](TForm* f) {
    auto* d = dynamic_cast<TfPreviews*>(f);
    EXPECT_EQ(d->Pictrel1->KQBitmap()->Width(), 50);
    EXPECT_EQ(d->Pictrel1->KQBitmap()->Height(), 30);
    d->chkFlipHorz->SetChecked(true);
    d->OkButton->Click();
  });
  ASSERT_TRUE(view.Proc()->DoPreviews({peRotate}));
  TKQBitmap* after = view.KQBitmap();
  ASSERT_EQ(after->Width(), 100);
  // The samples sit on both sides of the box's edges: 10 and 39 are its first and last rows, 10
  // and 59 its first and last columns, and 60 is the first column outside.
  for (int32_t y : {5, 10, 39, 45})
    for (int32_t x : {5, 10, 30, 59, 60, 80}) {
      const bool inside = x >= 10 && x < 60 && y >= 10 && y < 40;
      const TRGB got = PixelAt(*after, x, y);
      // Inside the box the flip mirrors about the box's middle, not the picture's: column 10 takes
      // its pixel from 59, column 30 from 39 and column 59 from 10.
      const TRGB want = PixelAt(before, inside ? 10 + 59 - x : x, y);
      EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
    }
}

// Opened from a progress handler while an operation runs on the picture,
// the dialog is refused with the busy text before it copies, shows or runs
// anything; the running operation ends as it would alone, with its one
// finish notification.
TEST_F(Previews, OpenedWhileAnOperationRunsIsRefusedBeforeItShows) {
  const auto expected = Direct([](TPictrelProc& p) { p.Rotate(30, kqrBilinear); });
  int finishes = 0;
  bool tried = false;
  std::string refusal;
  proc->OnFinishWork = [&](TObject*) { ++finishes; };
  proc->OnProgress = [&](TObject*, int per) {
    // Tries once, and at a percentage strictly between 0 and 100, so that the rotation is
    // certainly under way. The flag is set before Run, which keeps later progress calls from
    // trying again.
    if (tried || per <= 0 || per >= 100) return;
    tried = true;
    // Caught inside the handler, so the refusal does not travel up through the running rotation
    // and break it off.
    try {
      Run({peRotate}, [](TfPreviews& d) { d.OkButton->Click(); });
    } catch (const EKQException& e) {
      refusal = e.what();
    }
  };
  proc->Rotate(30, kqrBilinear);
  // Proves that the handler got its chance. If no progress call had come between 0 and 100, the
  // checks on the image and the counts would pass without testing anything.
  EXPECT_TRUE(tried);
  EXPECT_EQ(refusal, kKQProcessingBusyText);
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(SamePixels(image, *expected));
  EXPECT_TRUE(proc->PreviewsLog().empty());
}

// Position 2000 means 20 degrees, yet the stored angle stays 3 because settings are written on OK.
// The window size is kept apart from that and is stored on cancel too.
TEST_F(Previews, CancelKeepsImageAndSettingsButStoresSize) {
  TKQBitmap before;
  before.Assign(&image);
  proc->IPDialogParams().ROTATE_Angle = 3;
  EXPECT_FALSE(Run({peRotate}, [](TfPreviews& d) { d.TrackBarRotate->SetPosition(2000); }));
  EXPECT_TRUE(SamePixels(image, before));
  EXPECT_EQ(proc->IPDialogParams().ROTATE_Angle, 3);
  EXPECT_EQ(proc->IPDialogParams().DialogWidth, 548);
  EXPECT_EQ(proc->IPDialogParams().DialogHeight, 454);
}

}  // namespace
