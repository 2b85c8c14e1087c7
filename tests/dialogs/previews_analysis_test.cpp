// Resize and Equalization pages of the previews dialog.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/mask.h"
#include "core/resource_limits.h"
#include "dialogs/previews.h"
#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/host_qt.h"
#include "platform/memory_map.h"
#include "platform/system.h"
#include "previews_fixture.h"
#include "proc/fourier.h"
#include "proc/hist_equalize.h"
#include "proc/point_ops.h"
#include "support/hook_scope.h"

using namespace previewstest;

namespace {

using PreviewsAnalysis = Previews;

TEST_F(PreviewsAnalysis, ResizeBoxesFollowEachOther) {
  image.Allocate(400, 300, kq24RGB);
  Paint(image);
  // The expected picture has to be made before the dialog runs, because OK changes the image that
  // Direct copies. The height of -1 is left to follow from the width: 200 of 400 columns gives 150
  // of 300 rows.
  auto expected = Direct([](TPictrelProc& p) {
    p.Resample(200, -1, GlobalSettings().DefaultResampleFilter(), false);
  });
  ASSERT_TRUE(Run({peResize}, [](TfPreviews& d) {
    EXPECT_EQ(d.edtOldWidth->Text(), "400");
    EXPECT_EQ(d.edtNewWidthPercent->Text(), "50");  // the remembered percent
    // Going to 100 first makes the later 50 a real change, so the linked boxes have to be
    // recomputed rather than merely keep their opening values.
    d.edtNewWidthPercent->SetText("100");
    EXPECT_EQ(d.edtNewWidth->Text(), "400");
    d.edtNewWidthPercent->SetText("50");
    EXPECT_EQ(d.edtNewWidth->Text(), "200");
    EXPECT_EQ(d.edtNewHeightPercent->Text(), "50");
    EXPECT_EQ(d.edtNewHeight->Text(), "150");
    EXPECT_EQ(d.ResizePercent, 50);
    d.OkButton->Click();
  }));
  EXPECT_TRUE(SamePixels(image, *expected));
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Resize 50%"});
}

TEST_F(PreviewsAnalysis, ResizeToTheSourceSizeDoesNothingAndBadTextResets) {
  image.Allocate(400, 300, kq24RGB);
  Paint(image);
  TKQBitmap before;
  before.Assign(&image);
  ASSERT_TRUE(Run({peResize}, [](TfPreviews& d) {
    // Text that is no number puts the whole page back to the source size, not just the box that
    // was typed in.
    d.edtNewWidth->SetText("abc");
    EXPECT_EQ(d.edtNewWidth->Text(), "400");
    EXPECT_EQ(d.edtNewWidthPercent->Text(), "100");
    EXPECT_EQ(d.edtNewHeight->Text(), "300");
    d.edtNewHeightPercent->SetText("abc");
    EXPECT_EQ(d.edtNewHeightPercent->Text(), "100");
    d.OkButton->Click();
  }));
  // Run still answers true after OK at 100%, so only the unchanged pixels and the empty log show
  // that no resampling took place.
  EXPECT_TRUE(SamePixels(image, before));
  EXPECT_TRUE(proc->PreviewsLog().empty());

  // Without the aspect ratio both percentages are logged.
  ASSERT_TRUE(Run({peResize}, [](TfPreviews& d) {
    d.chkMaintainAR->SetChecked(false);
    // With the link off, 25% of 300 rows gives 75 and the width is not pulled along. The width is
    // never set in this run, yet 100% is expected, which is the percent left by the run before.
    d.edtNewHeightPercent->SetText("25");
    EXPECT_EQ(d.edtNewHeight->Text(), "75");
    EXPECT_EQ(d.edtNewWidth->Text(), "400");
    d.OkButton->Click();
  }));
  EXPECT_EQ(image.Width(), 400);
  EXPECT_EQ(image.Height(), 75);
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Resize 100% / 25%"});
}

TEST_F(PreviewsAnalysis, EqualizationRulersChannelsAndResult) {
  TIPDialogParams& p = proc->IPDialogParams();
  // Full-range limits make both rulers start out neutral, so that each later limit comes from a
  // step of this test.
  p.EQUALIZATION_ThresholdDown = TRGB{0, 0, 0};
  p.EQUALIZATION_ThresholdUp = TRGB{255, 255, 255};
  p.EQUALIZATION_EqDown = TRGB{0, 0, 0};
  p.EQUALIZATION_EqUp = TRGB{255, 255, 255};
  TRGB down{}, up{};
  TKQBitmap original;
  original.Assign(&image);
  ASSERT_TRUE(Run({peEqualize}, [&](TfPreviews& d) {
    // Counted after opening, as a baseline for telling a plain preview from one that also redraws
    // the histogram.
    const int refreshes = d.HistogramRefreshes();
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(d.HistogramBox1->AttachedPictrelProc(), d.Pictrel2->Proc());
    // Grip 0 dragged past grip 1 takes it along.
    d.RulerBox1->SetGripsPos(0, 200);
    d.RulerBox1->SetGripsPos(1, 100);
    // The second argument names the grip that moved. Grip 1 at 100 now lies below grip 0 at 200,
    // so grip 0 is pulled down to 100; with all channels still checked, green and blue keep that
    // 100 to the end.
    d.RulerChange(d.RulerBox1, 1);
    EXPECT_EQ(d.RulerBox1->GripsPos(0), 100);
    EXPECT_EQ(d.Label17->Caption(), "100");
    // Only red checked: only the red limits change.
    d.CheckListBox1->SetChecked(3, false);
    // Item 0 is red and item 3 stands for all channels together; the click handler is called by
    // hand to make the new choice count.
    d.CheckListBox1->SetChecked(0, true);
    d.CheckListBox1Click(d.CheckListBox1);
    d.RulerBox1->SetGripsPos(0, 30);
    d.RulerChange(d.RulerBox1, 0);
    EXPECT_EQ(d.DownLimit.r, 30);
    EXPECT_EQ(d.DownLimit.g, 100);
    EXPECT_EQ(d.Label16->Caption(), "30");
    d.RulerBox2->SetGripsPos(1, 220);
    d.RulerChange(d.RulerBox2, 1);
    EXPECT_EQ(d.EUpLimit.r, 220);
    EXPECT_EQ(d.EUpLimit.g, 255);
    // A forced preview alone does not redraw the histogram; a refresh does.
    d.PreviewButtonClick(nullptr);
    EXPECT_EQ(d.HistogramRefreshes(), refreshes);
    d.Pictrel1->SetZoom(300);
    EXPECT_GT(d.HistogramRefreshes(), refreshes);
    d.SpeedButton3->Click();
    EXPECT_TRUE(d.AutoEqualize);
    // The limits are copied out here because the comparison after the dialog has closed needs
    // them.
    down = d.DownLimit;
    up = d.UpLimit;
    d.OkButton->Click();
  }));
  {
    TKQBitmap* b = &original;
    // Threshold, equalization and automatic equalization run in this order, each on the output of
    // the one before, so swapping them would give other pixels.
    KQApplyThreshold(b, down, up, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, b->Width(), b->Height(),
                     nullptr, nullptr);
    // The 220 set for red is the third initializer here, so TRGB lists blue first and red last,
    // while the log line prints red first.
    KQApplyHistEqualize(b, TRGB{0, 0, 0}, TRGB{255, 255, 220}, 0, 0, b->Width(), b->Height(),
                        nullptr, nullptr);
    KQApplyHistAutoEqualize(b, 0, 0, b->Width(), b->Height(), nullptr, nullptr);
  }
  EXPECT_TRUE(SamePixels(image, original));
  EXPECT_EQ(proc->PreviewsLog(),
            std::vector<std::string>{"Threshold 30, 100, 100 100, 100, 100 HistEqualize 0, 0, 0 "
                                     "220, 255, 255 (Equalize)"});
  EXPECT_EQ(p.EQUALIZATION_ThresholdDown.r, 30);
  EXPECT_TRUE(p.EQUALIZATION_EqualizeButton);
}

}  // namespace

namespace {

TEST_F(PreviewsAnalysis, FFTClearsTheSelectedZone) {
  image.Allocate(64, 48, kq24RGB);
  Paint(image);
  TKQBitmap original;
  original.Assign(&image);
  std::unique_ptr<TKQMask> zone;
  ASSERT_TRUE(Run({peFFT}, [&](TfPreviews& d) {
    const int32_t n = d.PictrelView1->KQBitmap()->Width();
    EXPECT_GT(n, 0);
    EXPECT_EQ(d.PictrelView1->KQBitmap()->Height(), n);
    // The zone lies off the centre of the square preview, in its right half and upper rows, so
    // clearing it leaves the centre alone.
    d.PictrelView1->Select(n / 2 + 4, 2, n - 2, n / 2);
    d.Clear->Click();
    EXPECT_EQ(d.PictrelView1->KQBitmap()->Width(), n);
    // The page shows a reduced transform, while OK works at full size. The mask is therefore
    // stretched to the full transform's side, and it is taken before OK because the view belongs
    // to the dialog.
    int32_t full;
    TKQFtImage::CalcFFTImageSize(64, 48, full);
    zone = d.PictrelView1->SelectionMask()->CreateResampledMask(full, full);
    d.OkButton->Click();
  }));
  // Directly: the transform of the whole source, the zone cleared, the inverse.
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(&original, kqitGrayscale));
  ASSERT_TRUE(zone);
  ft.ClearZone(zone.get(), 0, 0);
  TPictrelProc::CreateFromBitmap(&original)->FTConvertFrom(&ft);
  EXPECT_TRUE(SamePixels(image, original));
  TKQBitmap untouched;
  untouched.Allocate(64, 48, kq24RGB);
  Paint(untouched);
  // Rules out that the dialog and the direct path agree only because neither changed the picture.
  EXPECT_FALSE(SamePixels(image, untouched));
  EXPECT_GE(proc->IPDialogParams().FFT_Left(), 0);
  EXPECT_GT(proc->IPDialogParams().FFT_Selection->Size(), 0);
  ASSERT_EQ(proc->PreviewsLog().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the coordinates after it open.
  EXPECT_EQ(proc->PreviewsLog()[0].rfind("FFT  GRAYSCALE  (", 0), 0u);
  EXPECT_EQ(image.Width(), 64);
  EXPECT_EQ(image.Height(), 48);
}

TEST_F(PreviewsAnalysis, FFTWithoutSelectionSavesNone) {
  ASSERT_TRUE(Run({peFFT}, [](TfPreviews& d) { d.OkButton->Click(); }));
  TIPDialogParams& p = proc->IPDialogParams();
  EXPECT_EQ(p.FFT_Left(), -1);
  EXPECT_EQ(p.FFT_Top(), -1);
  EXPECT_EQ(p.FFT_Right(), -1);
  EXPECT_EQ(p.FFT_Bottom(), -1);
  EXPECT_EQ(p.FFT_Selection->Size(), 0);
  // The second opening shows that the stored -1 values are not turned into a selection. Nothing is
  // clicked, so its answer is not checked.
  Run({peFFT}, [](TfPreviews& d) { EXPECT_FALSE(d.PictrelView1->Selected()); });
}

// Up, with its page's reduced transform made.
bool TransformReady(TfPreviews& d) {
  // RunQt polls this before it lets the test act; acting earlier would find no spectrum to select
  // in.
  return d.FTImage != nullptr;
}

bool RefuseEveryBlock(size_t) {
  return false;
}

// A Fourier apply or preview that is refused or runs out of memory shows its
// reason once in the error box and keeps the dialog open with nothing given
// back; the same apply with room then replaces the picture, with one log
// line for it.
TEST_F(PreviewsQt, ARefusedTransformIsShownAndTheDialogStaysOpen) {
  image.Allocate(64, 48, kq24RGB);
  Paint(image);
  TKQBitmap original;
  original.Assign(&image);
  const int undos = proc->UndoCount();
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool preview;        // the Clear button's preview, else OK
    std::string reason;  // empty: the library's own reason
  };
  // Both rows that report no memory and no disk space expect this same text, for the apply as well
  // as for the preview.
  const std::string room = "FFT refused: its images would exceed the memory available";
  const Row rows[] = {
      {"no room for the transform", [this] { NoRoom(); }, false, room},
      {"a plane that cannot be allocated",
       [this] { map_.emplace(KQSetMapMemoryHook, RefuseEveryBlock); }, false, kKQOutOfMemoryText},
      {"the FFT library missing", [] { KQFftwLibrary().SetMissing(true); }, false, ""},
      {"the preview's copy cannot be allocated",
       [this] { map_.emplace(KQSetMapMemoryHook, RefuseEveryBlock); }, true, kKQOutOfMemoryText},
      {"no room for the preview", [this] { NoRoom(); }, true, room},
  };
  const bool applied = RunQt({peFFT}, TransformReady, [&](TfPreviews& d) {
    const int32_t n = d.PictrelView1->KQBitmap()->Width();
    d.PictrelView1->Select(n / 2 + 4, 2, n - 2, n / 2);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      boxes.clear();
      r.arrange();
      // Read after arrange, because the library's reason for being missing is asked for only once
      // it has been made missing.
      const std::string reason = r.reason.empty() ? KQFftwLibrary().Reason() : r.reason;
      EXPECT_FALSE(reason.empty());
      TKQBitmap spectrum;
      spectrum.Assign(d.PictrelView1->KQBitmap());
      // The cast gives both arms of the conditional one common base type.
      Press(r.preview ? static_cast<TWinControl*>(d.Clear) : d.OkButton);
      // Room is given back before messages are processed and pictures compared, so that only the
      // press itself runs under the refusal.
      Unhook();
      Application->ProcessMessagesFor(20);
      // A failed assertion leaves just this lambda; RunQt then cancels the dialog, so the modal
      // loop still ends.
      ASSERT_EQ(boxes.size(), 1u) << "one error box";
      EXPECT_NE(boxes[0].find(reason), std::string::npos) << boxes[0];
      EXPECT_TRUE(d.Visible());
      EXPECT_EQ(d.ModalResult(), mrNone);
      EXPECT_TRUE(SamePixels(image, original));
      EXPECT_TRUE(SamePixels(*d.PictrelView1->KQBitmap(), spectrum));
    }
    boxes.clear();
    Press(d.OkButton);
    Application->ProcessMessagesFor(20);
    // The text after the check is evaluated only when it fails, so boxes[0] is not read while the
    // list is empty.
    EXPECT_TRUE(boxes.empty()) << boxes[0];
  });
  EXPECT_TRUE(applied);
  EXPECT_FALSE(SamePixels(image, original));
  // An apply adds one undo step only with automatic undo on; the refused attempts must have added
  // none.
  EXPECT_EQ(proc->UndoCount(), undos + (proc->AutoUndo() ? 1 : 0));
  ASSERT_EQ(proc->PreviewsLog().size(), 1u);
  EXPECT_EQ(proc->PreviewsLog()[0].rfind("FFT  GRAYSCALE  (", 0), 0u);
}

}  // namespace
