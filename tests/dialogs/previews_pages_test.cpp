// Colour, tone, filter and effect pages of the previews dialog: each page's
// result against its operation applied directly, and the pages' own rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/color_models.h"
#include "dialogs/previews.h"
#include "previews_fixture.h"
#include "proc/geometric_effects.h"
#include "proc/graph_filter.h"
#include "proc/histogram.h"
#include "proc/hue_saturation.h"
#include "proc/morphology.h"
#include "proc/point_ops.h"
#include "proc/sharpen.h"
#include "support/hook_scope.h"

using namespace previewstest;

namespace {

using PreviewsPages = Previews;

// Each row sets up one page as a user would, presses OK, and compares the image with the same
// operation applied directly to a copy. A new page needs its setter, its direct call and the exact
// log line.
TEST_F(PreviewsPages, OkGivesThePageOperationAndItsLogLine) {
  struct Case {
    const char* name;
    TPreviewEffect page;
    std::function<void(TfPreviews&)> set;
    // Receives both the bitmap and the processor working on it; a row uses whichever its operation
    // needs.
    std::function<void(TKQBitmap&, TPictrelProc&)> direct;
    std::string log;
  };
  const Case cases[] = {
      {"contrast", peContrast,
       [](TfPreviews& d) {
         d.Edit1->SetText("50");
         d.Edit21->SetText("-10");
       },
       [](TKQBitmap& b, TPictrelProc&) {
         int32_t r, g, bl;
         // The means are taken before the contrast step, since that step changes the pixels they
         // describe. Brightness follows on the contrasted result.
         KQMeanRGB(&b, r, g, bl);
         KQApplyContrast(&b, 50, r, g, bl, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
         KQApplyIntensityRGBAll(&b, -10, -10, -10, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
       },
       "Contrast 50 Brightness -10"},
      {"hsl", peHSL,
       [](TfPreviews& d) {
         // The box numbers do not follow the argument order: Edit4 gives the first value, Edit2
         // the second and Edit3 the third.
         d.Edit4->SetText("20");
         d.Edit2->SetText("10");
         d.Edit3->SetText("-5");
       },
       [](TKQBitmap& b, TPictrelProc&) {
         KQApplyHSLvar(&b, 20, 10, -5, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
       },
       "HSL 20 10 -5"},
      {"rgb", peRGB, [](TfPreviews& d) { d.TrackBar7->SetPosition(-20); },
       [](TKQBitmap& b, TPictrelProc&) {
         KQApplyIntensityRGBAll(&b, 0, -20, 0, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
       },
       "RGB 0 -20 0"},
      {"hsv", peHSV, [](TfPreviews& d) { d.Edit19->SetText("30"); },
       [](TKQBitmap& b, TPictrelProc&) {
         KQApplyHSVvar(&b, 30, 0, 0, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
       },
       "HSV 30 0 0"},
      {"gamma", peGamma,
       [](TfPreviews& d) {
         // The bar holds ten times the gamma, so position 20 means 2. Unchecking item 1 takes
         // green out, which leaves the R and B of the log line.
         d.trkGamma->SetPosition(20);
         d.cbxGamma->SetChecked(1, false);
       },
       [](TKQBitmap&, TPictrelProc& p) {
         p.GammaCorrect(2, TKQChannels{kqcRed, kqcBlue});
       },
       "GammaCorrection 2 RB"},
      {"auto-enhance", peAutoEnhance, [](TfPreviews& d) { d.edtAutoEnhance1Quality->SetText("1"); },
       [](TKQBitmap&, TPictrelProc& p) { p.AutoRiredAdhance1(16, 20, 25, 1); }, "Auto-Enhancement"},
      {"user filter", peUserFilt,
       [](TfPreviews& d) {
         // Selecting the item is followed by an explicit call of the click handler, which loads
         // the preset into the page.
         d.ListBox1->SetItemIndex(1);
         d.ListBox1Click(d.ListBox1);
       },
       [](TKQBitmap& b, TPictrelProc&) {
         // The log joins nine entries of "1/9" without a separator, one for each value of the
         // preset with its divisor, hence the odd "1/91/9" pattern.
         KQApplyGraphFilter(&b, KQGetFilterPreset(1), 0, 0, b.Width(), b.Height(), nullptr);
       },
       "Filter 1/91/91/91/91/91/91/91/91/9"},
      {"sharpen", peSharpen,
       [](TfPreviews& d) {
         d.TrackBar4->SetPosition(5);
         d.Edit37->SetText("3");
       },
       [](TKQBitmap& b, TPictrelProc&) {
         KQApplySharpen(&b, 0, 0, b.Width(), b.Height(), 5, 3, nullptr, nullptr);
       },
       "Sharpen 5 3"},
      {"morph", peMorph,
       [](TfPreviews& d) {
         d.ListBox2->SetItemIndex(2);
         d.Edit35->SetText("2");
       },
       [](TKQBitmap& b, TPictrelProc&) {
         KQApplyMorphFilter(&b, 2, 2, 0, 0, b.Width(), b.Height(), nullptr, nullptr);
       },
       "Morph 2 2"},
      {"bump map", peBumpMap, [](TfPreviews&) {},
       [](TKQBitmap& b, TPictrelProc&) {
         // Nothing is set on this page, so these are its defaults for a 40 x 30 picture: the
         // centre at 20, 15 and a size of 20, half the width, in both directions.
         KQApplyBumpMapping(&b, 20, 15, 20, 20, 0, TRGB{255, 255, 255}, 0, 0, b.Width(), b.Height(),
                            nullptr, nullptr);
       },
       "Bumpmap 20 15 20 20 0 255, 255, 255"},
      {"lens", peLens, [](TfPreviews& d) { d.Edit29->SetText("16"); },
       [](TKQBitmap& b, TPictrelProc&) { KQApplyLens(&b, 20, 15, 16, 20, 1.7, nullptr, nullptr); },
       "Lens 20 15 16 20 1.7"},
      {"wave", peWave,
       [](TfPreviews& d) {
         d.Edit32->SetText("3");
         d.Edit33->SetText("8");
         d.Edit34->SetText("10");
         // The flag comes before the 10 in the direct call but after it in the log, where it is
         // written as 1.
         d.CheckBox2->SetChecked(true);
       },
       [](TKQBitmap& b, TPictrelProc&) { KQApplyWave(&b, 3, 8, nullptr, nullptr, true, 10); },
       "Wave 3 8 10 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OK has changed the image in the previous case, so every case starts again from a freshly
    // painted one.
    image.Allocate(40, 30, kq24RGB);
    Paint(image);
    // Has to run before the dialog, which overwrites the image this copy is taken from.
    auto expected = Direct([&](TPictrelProc& p) { c.direct(*p.WorkingBitmap(), p); });
    // Without clearing, the lines of earlier cases would still be in the list compared below.
    proc->PreviewsLog().clear();
    ASSERT_TRUE(Run({c.page}, [&](TfPreviews& d) {
      c.set(d);
      d.OkButton->Click();
    }));
    EXPECT_TRUE(SamePixels(image, *expected));
    EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{c.log});
  }
}

TEST_F(PreviewsPages, SoftShadowNeedsTheAlphaChannel) {
  auto viewer = Viewer();
  TPictrelView& view = *viewer;
  view.SetEnableAlphaChannel(false);
  // Run opens the dialog through the fixture's own processor, so opening it through the view needs
  // a hook of its own.
  kqtest::THookScope showModal(KQShowModalHook, [](TForm* f) {
    auto* d = dynamic_cast<TfPreviews*>(f);
    EXPECT_FALSE(d->edtShadowRadius->Enabled());
    d->OkButton->Click();
  });
  ASSERT_TRUE(view.Proc()->DoPreviews({peSoftShadow}));
  // The view was given a copy of the image, which makes the image the reference for unchanged
  // pixels. OK is accepted, yet it applies and logs nothing.
  EXPECT_TRUE(SamePixels(*view.KQBitmap(), image));
  EXPECT_TRUE(view.Proc()->PreviewsLog().empty());

  // With the channel, the glow position applies offsets 0, 0.
  auto expected = Direct([](TPictrelProc& p) { p.AddSoftShadow(3, 0, 0, true, clBlack, 100); });
  ASSERT_TRUE(Run({peSoftShadow}, [](TfPreviews& d) {
    EXPECT_TRUE(d.edtShadowOffset->Enabled());
    // Item 4 is the glow position. It forces the offset to 0 and disables its box, since a glow
    // spreads evenly around the shape.
    d.cmbShadowPosition->SetItemIndex(4);
    d.ShadowChange(d.cmbShadowPosition);
    EXPECT_FALSE(d.edtShadowOffset->Enabled());
    EXPECT_EQ(d.ShadowOffset, 0);
    d.OkButton->Click();
  }));
  EXPECT_TRUE(SamePixels(image, *expected));
  EXPECT_EQ(proc->PreviewsLog(), std::vector<std::string>{"Add Soft Shadow 3 0"});
}

TEST_F(PreviewsPages, ValueBoxesBarsAndPicks) {
  Run({peRGB, peContrast, peHSV}, [&](TfPreviews& d) {
    Page(d, ppRGB);
    // A value past the end is limited to 255, and the limit is written back to the bar, the field
    // and the box itself.
    d.Edit7->SetText("300");
    EXPECT_EQ(d.TrackBar6->Position(), 255);
    EXPECT_EQ(d.Red, 255);
    EXPECT_EQ(d.Edit7->Text(), "255");
    d.Edit6->SetText("abc");  // no number counts as 0
    EXPECT_EQ(d.Green, 0);

    // The means are the whole source's, also for a zoomed-in preview.
    Page(d, ppContrast);
    int32_t r, g, b;
    KQMeanRGB(&image, r, g, b);
    EXPECT_EQ(d.fMedR, r);
    EXPECT_EQ(d.fMedG, g);
    EXPECT_EQ(d.fMedB, b);
    d.Edit1->SetText("40");
    d.Pictrel1->SetZoom(400);
    // Taken after the zoom, so that it covers the same part of the source as the preview. The
    // contrast then uses the means of the whole image, not of this part.
    auto expected = VisiblePart(d);
    KQApplyContrast(expected.get(), 40, r, g, b, 0, 0, expected->Width(), expected->Height(),
                    nullptr, nullptr);
    // Brightness is 0 here, but the step is repeated to keep the expected picture on the same two
    // operations as the page.
    KQApplyIntensityRGBAll(expected.get(), 0, 0, 0, 0, 0, expected->Width(), expected->Height(),
                           nullptr, nullptr);
    EXPECT_TRUE(SamePixels(*d.Pictrel2->KQBitmap(), *expected));

    // A pick on the result sets the base colour box, not the bars.
    Page(d, ppHSV);
    TKQBitmap* shown = d.Pictrel2->KQBitmap();
    const int32_t X = d.Pictrel2->XBmp2Scr(3), Y = d.Pictrel2->YBmp2Scr(2);
    // The screen point is mapped back instead of reusing 3 and 2, so the expected colour is read
    // at the pixel that the handler's own point leads to.
    const int32_t bx = d.Pictrel2->XScr2Bmp(X), by = d.Pictrel2->YScr2Bmp(Y);
    int32_t h, s, v;
    KQRGBToHSV(PixelAt(*shown, bx, by), h, s, v);
    // Sets a hue that surely differs from the expected one, otherwise a pick that did nothing
    // could pass.
    d.HSVBox3->SetHue(h == 0 ? 100 : 0);
    d.Pictrel2MouseUp(d.Pictrel2, mbLeft, {}, X, Y);
    EXPECT_EQ(d.HSVBox3->Hue(), h);
    EXPECT_EQ(d.HSVBox3->Sat(), s);
    EXPECT_EQ(d.HSVBox3->Val(), v);
    EXPECT_EQ(d.TrackBar9->Position(), 0);
    EXPECT_EQ(d.bHue, 0);
    // The next pick in a colour box sets all three bars from the difference.
    d.HSVBox1->SetHue(d.HSVBox3->Hue() + 20);
    d.HSVBox1->SetSat(d.HSVBox3->Sat());
    d.HSVBox1->SetVal(d.HSVBox3->Val());
    // Setting the properties raises no change event, so the handler is called directly. With equal
    // saturation and value, only the hue bar gets a difference: 20.
    d.HSVBoxChange(d.HSVBox1);
    EXPECT_EQ(d.bHue, 20);
    EXPECT_EQ(d.Edit19->Text(), "20");
  });
}

TEST_F(PreviewsPages, GammaCurveAndAutoEnhance) {
  proc->IPDialogParams().GAMMACORRECTION_Value = 1;
  // A stored slope and range of 0 count as not set: the page is expected to open with 20 and 25
  // instead.
  proc->IPDialogParams().AutoEnhance1_Slope = 0;
  proc->IPDialogParams().AutoEnhance1_Range = 0;
  Run({peGamma, peAutoEnhance}, [&](TfPreviews& d) {
    EXPECT_EQ(d.edtGamma->Text(), "1");
    // Gamma 1 is the diagonal: its ends are drawn, the far corner is not.
    TKQBitmap* c = d.PictrelView2->KQBitmap();
    const int32_t w = c->Width(), h = c->Height();
    ASSERT_GT(w, 2);
    // The anti-aliased line may share a point's shade with the pixel above or below.
    auto drawn = [&](int i) {
      const int32_t x = std::clamp(static_cast<int32_t>(i / 255.0 * w), 0, w - 1);
      const int32_t y = std::clamp(static_cast<int32_t>((255 - i) / 255.0 * h), 0, h - 1);
      int darkest = 255;
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
        darkest = std::min<int>(darkest, PixelAt(*c, x, yy).g);
      return darkest < 0x90;
    };
    for (int i : {16, 64, 128, 200, 240}) EXPECT_TRUE(drawn(i)) << i;
    // The diagonal runs from bottom left to top right, so the other two corners must still show
    // the background shade 0xD0.
    EXPECT_EQ(PixelAt(*c, w - 1, h - 1).g, 0xD0);
    EXPECT_EQ(PixelAt(*c, 0, 0).g, 0xD0);

    Page(d, ppAutoEnhance);
    EXPECT_EQ(d.cmbAutoEnhance->ItemIndex(), 0);
    EXPECT_EQ(d.edtAutoEnhance1Slope->Text(), "20");
    EXPECT_EQ(d.edtAutoEnhance1Range->Text(), "25");
    EXPECT_EQ(d.AutoEnhance1Slope, 20);
    // The preview halves the sample and the neighbourhood: quality 1 gives 8 and 1.
    d.edtAutoEnhance1Quality->SetText("1");
    d.PreviewButtonClick(nullptr);
    auto expected = VisiblePart(d);
    // The OK run in the table above passes 16 for the same quality, so the preview's 8 belongs to
    // the reduced picture only.
    TPictrelProc::CreateFromBitmap(expected.get())->AutoRiredAdhance1(8, 20, 25, 1);
    EXPECT_TRUE(SamePixels(*d.Pictrel2->KQBitmap(), *expected));

    d.cmbAutoEnhance->SetItemIndex(1);
    d.AutoEnhanceChange(d.cmbAutoEnhance);
    EXPECT_TRUE(d.pnlAutoEnhance3->Visible());
    EXPECT_FALSE(d.pnlAutoEnhance1->Visible());
    d.edtAutoEnhance3Gamma->SetText("1");
    // 1 is the upper end of the gamma range, so a step up must leave it there.
    d.updAutoEnhance3GammaClick(d.updAutoEnhance3Gamma, btNext);
    EXPECT_EQ(d.edtAutoEnhance3Gamma->Text(), "1");
    d.edtAutoEnhance3Gamma->SetText("0.35");
    // One step is 0.01, so 0.35 becomes 0.36 both in the box and in the field.
    d.updAutoEnhance3GammaClick(d.updAutoEnhance3Gamma, btNext);
    EXPECT_EQ(d.edtAutoEnhance3Gamma->Text(), "0.36");
    EXPECT_DOUBLE_EQ(d.AutoEnhance3Gamma, 0.36);
    EXPECT_EQ(d.AutoEnhance1Slope, 0);  // choosing tone mapping zeroes the other method
    // Unreadable text falls back to 0.35, not to the 0.36 that was shown before.
    d.edtAutoEnhance3Gamma->SetText("x");
    EXPECT_EQ(d.edtAutoEnhance3Gamma->Text(), "0.35");
    EXPECT_EQ(d.edtAutoEnhance3Saturation->Text(), "80");
  });
}

TEST_F(PreviewsPages, UserFilterBoxesPresetsAndFiles) {
  const std::string dir = ::testing::TempDir() + "previews_flt";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/mine.flt";
  // A file left over from an earlier run would let the existence check pass without a save.
  std::filesystem::remove(file);
  Run({peUserFilt}, [&](TfPreviews& d) {
    const TGraphFilter blur = KQGetFilterPreset(1);
    d.ListBox1->SetItemIndex(1);
    d.ListBox1Click(d.ListBox1);
    // Boxes 0 to 8 hold the matrix row by row, so tag 5 is row 1, column 2. Box 9 holds the
    // divisor.
    for (int tag = 0; tag < 9; ++tag)
      EXPECT_EQ(d.FilterBoxes[tag]->Text(), std::to_string(blur.Values[tag / 3][tag % 3]));
    EXPECT_EQ(d.FilterBoxes[9]->Text(), std::to_string(blur.Divisor));
    EXPECT_EQ(d.Filter, blur);

    // Text that is no number is taken as 0, even for the divisor, and the save and load below must
    // carry that 0 through.
    d.FilterBoxes[9]->SetText("x");
    EXPECT_EQ(d.Filter.Divisor, 0);
    d.FilterBoxes[4]->SetText("5");
    EXPECT_EQ(d.Filter.Values[1][1], 5);

    kqtest::THookScope fileDialog(KQFileDialogHook, [&](bool Save, const std::string&,
                                                        const std::string&, std::string& Name) {
      EXPECT_TRUE(Save);
      // The name is given without an extension, and the file is then looked for as mine.flt, so
      // saving has to append it.
      Name = dir + "/mine";
      return true;
    });
    const TGraphFilter saved = d.Filter;
    d.Button5Click(d.Button5);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 43u);

    // Another preset is loaded first, so that the saved values can only come back from the file.
    d.ListBox1->SetItemIndex(0);
    d.ListBox1Click(d.ListBox1);
    kqtest::THookScope fileDialog2(KQFileDialogHook, [&](bool Save, const std::string&,
                                                         const std::string&, std::string& Name) {
      EXPECT_FALSE(Save);
      Name = file;
      return true;
    });
    d.Button4Click(d.Button4);
    EXPECT_EQ(d.Filter, saved);
    EXPECT_EQ(d.FilterBoxes[4]->Text(), "5");
  });
  std::filesystem::remove_all(dir);
}

TEST_F(PreviewsPages, BumpMapLensAndPreviewScaling) {
  image.Allocate(400, 300, kq24RGB);
  Paint(image);
  Run({peBumpMap, peLens}, [&](TfPreviews& d) {
    // The defaults follow the picture: 400 x 300 puts the centre at 200, 150, and both sizes are
    // half the width.
    EXPECT_EQ(d.Edit22->Text(), "200");
    EXPECT_EQ(d.Edit23->Text(), "150");
    EXPECT_EQ(d.Edit24->Text(), "200");
    EXPECT_EQ(d.Edit25->Text(), "200");
    d.Pictrel1->SetZoom(50);
    // Scrolling to the origin leaves the 50% zoom as the only conversion, so 200, 150, 200, 200
    // become 100, 75, 100, 100.
    d.Pictrel1->SetViewX(0);
    d.Pictrel1->SetViewY(0);
    d.PreviewButtonClick(nullptr);
    auto expected = VisiblePart(d);
    KQApplyBumpMapping(expected.get(), 100, 75, 100, 100, 0, TRGB{255, 255, 255}, 0, 0,
                       expected->Width(), expected->Height(), nullptr, nullptr);
    EXPECT_TRUE(SamePixels(*d.Pictrel2->KQBitmap(), *expected));

    // A pick on the result gives the source pixel under it.
    d.Pictrel2MouseUp(d.Pictrel2, mbLeft, {}, d.Pictrel2->OffsetX() + 30,
                      d.Pictrel2->OffsetY() + 20);
    // At 50% a point 30, 20 into the result stands for 60, 40 in the source.
    EXPECT_EQ(d.Edit22->Text(), "60");
    EXPECT_EQ(d.Edit23->Text(), "40");
    EXPECT_EQ(d.BumpLeft, 60);

    Page(d, ppLens);
    // The box shows tenths above 1, so 7 stands for a refraction of 1.7 and 0 for exactly 1.
    EXPECT_EQ(d.Edit31->Text(), "7");
    EXPECT_DOUBLE_EQ(d.LensRef, 1.7);
    d.Edit31->SetText("0");
    EXPECT_DOUBLE_EQ(d.LensRef, 1);
  });
}

// With the source zoomed and scrolled by the wheel, a click on the result
// (pressed and released through the host) picks the source pixel the result
// shows there, on both pages that pick; the result fills its client.
TEST_F(PreviewsPages, ResultClickPicksTheSourcePixelShownUnderIt) {
  image.Allocate(400, 300, kq24RGB);
  Paint(image);
  // Nearest pixels: each pixel of the result is one pixel of the source.
  const TResampleFilter savedFilter = GlobalSettings().DefaultPreviewsZoomFilter();
  GlobalSettings().SetDefaultPreviewsZoomFilter(rfNone);
  Run({peBumpMap, peLens}, [&](TfPreviews& d) {
    for (int page : {ppBumpMap, ppLens}) {
      SCOPED_TRACE(page);
      Page(d, page);
      // Undoes the zoom and scroll left by the page before, so that both pages start alike.
      d.Pictrel1->Fit();
      KQTestHost::ProcessPaints();
      const double fitted = d.Pictrel1->ZoomX();
      // Towards the user zooms in, a step a notch.
      for (int notch = 0; notch < 12; ++notch) KQTestHost::Wheel(d.Pictrel1, 40, 30, -120);
      // The zoom and the scroll must both have taken effect; at the fitted, unscrolled view a pick
      // that ignores either one could still pass.
      ASSERT_GT(d.Pictrel1->ZoomX(), fitted * 1.5);
      ASSERT_TRUE(d.Pictrel1->ViewX() > 0 && d.Pictrel1->ViewY() > 0);
      d.PreviewButtonClick(nullptr);
      KQTestHost::ProcessPaints();
      // The result already carries the bump or lens effect, so source colours are compared with
      // this untouched stretch of the same visible part.
      const std::unique_ptr<TKQBitmap> clean = VisiblePart(d);
      TPictrelView* result = d.Pictrel2;
      EXPECT_EQ(result->KQBitmap()->Width(), result->ClientWidth());
      EXPECT_EQ(result->KQBitmap()->Height(), result->ClientHeight());
      // One point near the top left, one close to the right edge and one close to the bottom,
      // where an error in scale grows largest.
      for (const TPoint at : {TPoint{17, 23}, TPoint{result->ClientWidth() - 9, 61},
                              TPoint{90, result->ClientHeight() - 5}}) {
        SCOPED_TRACE(testing::Message() << at.X << "," << at.Y);
        KQTestHost::Click(result, at.X, at.Y);
        const int32_t left = page == ppBumpMap ? d.BumpLeft : d.LensLeft;
        const int32_t top = page == ppBumpMap ? d.BumpTop : d.LensTop;
        // PixelAt does no range check, so wrong coordinates have to stop the test before they are
        // used to read memory.
        ASSERT_TRUE(left >= 0 && top >= 0 && left < 400 && top < 300);
        const int32_t px = result->XScr2Bmp(at.X), py = result->YScr2Bmp(at.Y);
        ASSERT_TRUE(px >= 0 && py >= 0 && px < clean->Width() && py < clean->Height());
        // The painted pattern changes from pixel to pixel, so a pick that is off by one column or
        // row shows as another colour.
        EXPECT_EQ(PixelAt(image, left, top), PixelAt(*clean, px, py));
        EXPECT_EQ((page == ppBumpMap ? d.Edit22 : d.Edit27)->Text(), std::to_string(left));
        EXPECT_EQ((page == ppBumpMap ? d.Edit23 : d.Edit28)->Text(), std::to_string(top));
      }
    }
  });
  // The filter is a global setting and would carry over into later tests. A failed assertion above
  // leaves only the lambda, so this line is still reached.
  GlobalSettings().SetDefaultPreviewsZoomFilter(savedFilter);
}

// A slope the colour equalisation refuses, typed into the tone page with
// Qt's keys: whatever previews it shows the refusal, OK shows it once in
// the error box and the dialog stays open; the picture and its undo list
// are as they were, and nothing is logged.
TEST_F(PreviewsQt, ARefusedSlopeIsShownAndChangesNothing) {
  // With automatic undo on, an apply that went through would add an undo step, which gives the
  // count at the end its meaning.
  proc->SetAutoUndo(true);
  proc->IPDialogParams().AutoEnhance1_Slope = 30;
  proc->IPDialogParams().AutoEnhance1_Range = 25;
  TKQBitmap original;
  original.Assign(&image);
  const int32_t undos = proc->UndoCount();
  const std::string refusal = "AutoRiredAdhance1 refused: ";
  // Up, with the page's stored slope loaded.
  const auto loaded = [](TfPreviews& d) { return d.AutoEnhance1Slope == 30; };
  const bool applied = RunQt({peAutoEnhance}, loaded, [&](TfPreviews& d) {
    Page(d, ppAutoEnhance);
    QWidget* slope = KQQtWidget(d.edtAutoEnhance1Slope);
    ASSERT_NE(slope, nullptr);
    // Without the focus and its selection, the typed digits would be added to the old text instead
    // of replacing it.
    d.edtAutoEnhance1Slope->SetFocus();
    Application->ProcessMessagesFor(20);
    // The focus selects the "30" the page shows; "90" is typed over it.
    QTest::keyClicks(slope, "90");
    Application->ProcessMessagesFor(20);
    EXPECT_EQ(d.edtAutoEnhance1Slope->Text(), "90");
    // How many previews ran while typing is left open, even none; what counts is that each box
    // shown carries the refusal.
    for (const std::string& box : boxes) EXPECT_NE(box.find(refusal), std::string::npos) << box;
    // Emptied so that the count below covers the OK press alone.
    boxes.clear();
    Press(d.OkButton);
    Application->ProcessMessagesFor(20);
    ASSERT_EQ(boxes.size(), 1u) << "one error box";
    EXPECT_NE(boxes[0].find(refusal), std::string::npos) << boxes[0];
    EXPECT_TRUE(d.Visible());
    EXPECT_EQ(d.ModalResult(), mrNone);
    EXPECT_TRUE(SamePixels(image, original));
  });
  // The refused OK leaves no modal result, so RunQt closes the dialog as cancelled and the opener
  // answers false.
  EXPECT_FALSE(applied);
  EXPECT_TRUE(SamePixels(image, original));
  EXPECT_EQ(proc->UndoCount(), undos);
  EXPECT_TRUE(proc->PreviewsLog().empty());
}

}  // namespace
