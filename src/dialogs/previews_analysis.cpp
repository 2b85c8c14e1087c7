// Resize and Equalization pages of the previews dialog.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/settings.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"
#include "proc/hist_equalize.h"
#include "proc/point_ops.h"

using namespace previews_detail;

namespace {

// Rounds by the current floating-point mode, by default to nearest with ties to even, so 2.5 gives
// 2 and 3.5 gives 4. The resize boxes and ResizePercent use it for figures derived from one
// another.
int32_t RoundInt(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

// Builds the controls of both pages with the form as owner. On the Resize page the starting texts
// and the ticked box are set before their handlers are attached, so building the page does not run
// the size calculation against the source.
void TfPreviews::CreateAnalysisPages() {
  TTabSheet* rs = Tabs[ppResize];
  lblResize = MakeLabel(this, rs, 8, 8, "Resize Image:");
  lblCurrentSize = MakeLabel(this, rs, 120, 28, "Current");
  lblNewSize = MakeLabel(this, rs, 200, 28, "New");
  lblNewScale = MakeLabel(this, rs, 280, 28, "Scale");
  lblWidth = MakeLabel(this, rs, 8, 52, "Width (pixels):");
  lblHeight = MakeLabel(this, rs, 8, 80, "Height (pixels):");
  edtOldWidth = MakeEdit(this, rs, 120, 48, "", 60);
  edtOldHeight = MakeEdit(this, rs, 120, 76, "", 60);
  edtOldWidth->SetReadOnly(true);
  edtOldHeight->SetReadOnly(true);
  edtNewWidth = MakeEdit(this, rs, 200, 48, "1", 60);
  edtNewHeight = MakeEdit(this, rs, 200, 76, "1", 60);
  edtNewWidthPercent = MakeEdit(this, rs, 280, 48, "1", 50);
  edtNewHeightPercent = MakeEdit(this, rs, 280, 76, "1", 50);
  chkMaintainAR = MakeCheck(this, rs, 8, 108, "Maintain Aspect Ratio");
  chkMaintainAR->SetChecked(true);
  edtNewWidth->OnChange = [this](TObject*) { ResizePixelsChange(true); };
  // Ticking the box derives the height again from the width now shown. Unticking it leaves the
  // height alone but still goes through the same path, which ends in a preview change.
  chkMaintainAR->OnClick = [this](TObject*) { ResizePixelsChange(true); };
  edtNewHeight->OnChange = [this](TObject*) { ResizePixelsChange(false); };
  edtNewWidthPercent->OnChange = [this](TObject*) { ResizePercentChange(true); };
  edtNewHeightPercent->OnChange = [this](TObject*) { ResizePercentChange(false); };

  TTabSheet* eq = Tabs[ppEqualization];
  Label19 = MakeLabel(this, eq, 8, 4, "Equalization");
  GroupBox4 = new TGroupBox(this);
  GroupBox4->SetParent(eq);
  GroupBox4->SetBounds(8, 20, 310, 150);
  GroupBox4->SetCaption(" Histogram ");
  Label20 = MakeLabel(this, GroupBox4, 8, 16, "0");
  Label21 = MakeLabel(this, GroupBox4, 270, 16, "255");
  RulerBox2 = new TRulerBox(this);
  RulerBox2->SetParent(GroupBox4);
  RulerBox2->SetBounds(8, 30, 289, 13);
  RulerBox2->SetGripsDir(gdDown);
  RulerBox2->SetFitInView(true);
  RulerBox2->SetGripsCount(2);
  RulerBox2->SetViewMax(255);
  RulerBox2->SetFrequency(16);
  RulerBox2->SetLabelFreq(32);
  RulerBox2->SetRulerColor(clGray);
  RulerBox2->SetBackground(clSilver);
  RulerBox2->SetMaxGripHeight(15);
  HistogramBox1 = new THistogramBox(this);
  HistogramBox1->SetParent(GroupBox4);
  // The two rulers and the histogram are stacked without gaps: the upper ruler covers 30 to 43,
  // the histogram 43 to 110, and the lower ruler starts at 110. Moving or resizing one means
  // adjusting its neighbours.
  HistogramBox1->SetBounds(8, 43, 289, 67);
  HistogramBox1->SetBackground(clSilver);
  HistogramBox1->SetLabels({});
  RulerBox1 = new TRulerBox(this);
  RulerBox1->SetParent(GroupBox4);
  RulerBox1->SetBounds(8, 110, 289, 32);
  RulerBox1->SetGripsDir(gdUp);
  RulerBox1->SetGripsCount(2);
  // Spreads the 255 units over the full 289 pixels, about 1.13 pixels per level. The upper ruler
  // gets its scale from fitting its range into the view instead.
  RulerBox1->SetDotPerUnit(289.0 / 255);
  RulerBox1->SetFrequency(16);
  RulerBox1->SetLabelFreq(32);
  RulerBox1->SetViewMax(255);
  RulerBox1->SetRulerColor(clSilver);
  RulerBox1->SetBackground(clSilver);
  RulerBox1->SetMaxGripHeight(15);
  Label16 = MakeLabel(this, GroupBox4, 8, 134, "0");
  Label17 = MakeLabel(this, GroupBox4, 270, 134, "255");
  Label18 = MakeLabel(this, eq, 330, 4, "Threshold");
  CheckListBox1 = new TCheckListBox(this);
  CheckListBox1->SetParent(eq);
  CheckListBox1->SetBounds(330, 24, 90, 70);
  // The order is fixed: the click and ruler handlers address these rows by index, 0 to 2 for the
  // single channels and 3 for gray, and never by caption.
  for (const char* c : {"Red", "Green", "Blue", "Gray"}) CheckListBox1->Items().Add(c);
  CheckListBox1->OnClickCheck = [this](TObject* s) { CheckListBox1Click(s); };
  SpeedButton3 = new TSpeedButton(this);
  SpeedButton3->SetParent(eq);
  SpeedButton3->SetBounds(330, 100, 90, 25);
  SpeedButton3->SetCaption("Equalize");
  // A speed button in a group normally stays down once pressed. Allowing all of the group up lets
  // a second click release it, so it works as a toggle for AutoEqualize.
  SpeedButton3->SetAllowAllUp(true);
  SpeedButton3->SetGroupIndex(1);
  SpeedButton3->OnClick = [this](TObject*) {
    AutoEqualize = SpeedButton3->Down();
    PreviewChanged(false);
  };
  RulerBox1->OnRulerPosChange = [this](TObject* s, int32_t g) { RulerChange(s, g); };
  RulerBox2->OnRulerPosChange = [this](TObject* s, int32_t g) { RulerChange(s, g); };
}

// ------------------------------------------------------------ Resize

void TfPreviews::ResizePixelsChange(bool Width) {
  // Writing to the other boxes can raise their own change handlers. The flag makes those nested
  // calls return at once, so the typed box stays the one the others are derived from.
  if (fUpdatingSize) return;
  TKQBitmap* src = Pictrel1->KQBitmap();
  const int32_t size = Width ? src->Width() : src->Height();
  const int32_t other = Width ? src->Height() : src->Width();
  TEdit* box = Width ? edtNewWidth : edtNewHeight;
  TEdit* percent = Width ? edtNewWidthPercent : edtNewHeightPercent;
  TEdit* otherPercent = Width ? edtNewHeightPercent : edtNewWidthPercent;
  TEdit* otherBox = Width ? edtNewHeight : edtNewWidth;
  fUpdatingSize = true;
  int32_t v;
  // Text that is no number, a negative number or an empty source all end with p below zero. The
  // box is then put back to the source's size and the scale to 100%.
  double p = TextToInt(box->Text(), v) && size > 0 ? v * 100.0 / size : -1;
  if (p < 0) {
    box->SetText(std::to_string(size));
    p = 100;
  }
  percent->SetText(std::to_string(RoundInt(p)));
  if (chkMaintainAR->Checked()) {
    otherPercent->SetText(std::to_string(RoundInt(p)));
    // Uses the unrounded scale, not the percentage just shown. For a 1000 x 600 source, typing
    // width 333 gives p = 33.3: the box shows 33%, but the height becomes 199.8, so 200, where 33%
    // would give 198.
    otherBox->SetText(std::to_string(RoundInt(other * p / 100)));
  }
  ResizePercent = RoundInt(p);
  fUpdatingSize = false;
  // Comes after the flag is cleared and all boxes agree, so one edit asks for one preview, made
  // from consistent figures.
  PreviewChanged(false);
}

// The reverse of ResizePixelsChange, under the same flag: a whole percentage yields the pixel
// sizes. At 33% a 1000 x 600 source gives 330 x 198. Unreadable or negative text falls back to
// 100%.
void TfPreviews::ResizePercentChange(bool Width) {
  if (fUpdatingSize) return;
  TKQBitmap* src = Pictrel1->KQBitmap();
  const int32_t size = Width ? src->Width() : src->Height();
  const int32_t other = Width ? src->Height() : src->Width();
  TEdit* percent = Width ? edtNewWidthPercent : edtNewHeightPercent;
  fUpdatingSize = true;
  int32_t p;
  if (!TextToInt(percent->Text(), p) || p < 0) {
    percent->SetText("100");
    p = 100;
  }
  (Width ? edtNewWidth : edtNewHeight)->SetText(std::to_string(RoundInt(size * p / 100.0)));
  if (chkMaintainAR->Checked()) {
    (Width ? edtNewHeightPercent : edtNewWidthPercent)->SetText(std::to_string(p));
    (Width ? edtNewHeight : edtNewWidth)->SetText(std::to_string(RoundInt(other * p / 100.0)));
  }
  // One number serves both directions, so with the ratio released it holds whichever percentage
  // was derived or typed last.
  ResizePercent = p;
  fUpdatingSize = false;
  PreviewChanged(false);
}

void TfPreviews::ResizeOperation(TPictrelView* View, bool IsPreview) {
  TKQBitmap* src = Pictrel1->KQBitmap();
  int32_t nw, nh;
  if (!TextToInt(edtNewWidth->Text(), nw)) nw = -1;
  if (!TextToInt(edtNewHeight->Text(), nh)) nh = -1;
  // An unchanged size leaves the picture untouched and returns before CurrentOp is written, so no
  // resize text is set for it.
  if (nw == src->Width() && nh == src->Height()) return;
  int32_t wp, hp;
  if (!TextToInt(edtNewWidthPercent->Text(), wp)) wp = 100;
  if (!TextToInt(edtNewHeightPercent->Text(), hp)) hp = 100;
  const bool ar = chkMaintainAR->Checked();
  CurrentOp = "Resize " + std::to_string(wp) + "%";
  if (!ar) CurrentOp += " / " + std::to_string(hp) + "%";
  // The preview and the final result take their filters from separate settings, so the two may
  // differ slightly in sharpness.
  const TResampleFilter filter = IsPreview ? GlobalSettings().DefaultPreviewsZoomFilter()
                                           : GlobalSettings().DefaultResampleFilter();
  View->Proc()->Resample(nw, ar ? -1 : nh, filter, false);
}

// ------------------------------------------------------------ Equalization

void TfPreviews::CheckListBox1Click(TObject*) {
  if (!fDoChange) return;
  THistogramKind kinds;
  const THistogramKindItem items[4] = {hkRed, hkGreen, hkBlue, hkGray};
  for (int i = 0; i < 4; ++i)
    if (CheckListBox1->Checked(i)) kinds.Include(items[i]);
  HistogramBox1->SetHistogramKind(kinds);
  // The plot's left edge inside the histogram box is read after the kinds are set, and the
  // threshold ruler is moved to start there while its right edge stays on the box's. With the box
  // at 8, 289 wide, and an offset of 20, the ruler starts at 28 and is 269 wide.
  const int32_t left = HistogramBox1->Left() + HistogramBox1->HistogramAbsXPos();
  RulerBox1->SetBounds(left, RulerBox1->Top(),
                       HistogramBox1->Left() + HistogramBox1->Width() - left, RulerBox1->Height());
}

void TfPreviews::RulerChange(TObject* Sender, int32_t Grip) {
  // Grip moves made while fDoChange is off change neither limits nor captions and ask for no
  // preview.
  if (!fDoChange) return;
  auto* ruler = static_cast<TRulerBox*>(Sender);
  const bool threshold = ruler == RulerBox1;
  if (ruler->GripsPos(1) < ruler->GripsPos(0)) {
    // The grips never cross: the other one follows the moved one.
    ruler->SetGripsPos(1 - Grip, ruler->GripsPos(Grip));
  }
  const int32_t lo = Trunc(ruler->GripsPos(0)), hi = Trunc(ruler->GripsPos(1));
  if (Grip == 0) (threshold ? Label16 : Label20)->SetCaption(std::to_string(lo));
  if (Grip == 1) (threshold ? Label17 : Label21)->SetCaption(std::to_string(hi));
  // The ruler that sent the event decides which pair of limits is edited; the code below is then
  // the same for threshold and equalization range.
  TRGB& down = threshold ? DownLimit : EDownLimit;
  TRGB& up = threshold ? UpLimit : EUpLimit;
  // Gray writes the same limits to all three channels, whatever else is ticked. With only Red
  // ticked and grips at 40 and 200, just the red limits become 40 and 200; with nothing ticked no
  // limit changes.
  const bool gray = CheckListBox1->Checked(3);
  if (CheckListBox1->Checked(0) || gray) {
    down.r = static_cast<uint8_t>(lo);
    up.r = static_cast<uint8_t>(hi);
  }
  if (CheckListBox1->Checked(1) || gray) {
    down.g = static_cast<uint8_t>(lo);
    up.g = static_cast<uint8_t>(hi);
  }
  if (CheckListBox1->Checked(2) || gray) {
    down.b = static_cast<uint8_t>(lo);
    up.b = static_cast<uint8_t>(hi);
  }
  PreviewChanged(false);
}

void TfPreviews::EqualizeOperation(TPictrelView* View) {
  TKQBitmap* b = View->KQBitmap();
  TPictrelProc* proc = View->Proc();
  const int32_t w = b->Width(), h = b->Height();
  // The steps work in place on the whole bitmap, each on the output of the one before: threshold,
  // then range equalization, then the optional automatic pass. Changing their order changes the
  // result.
  KQApplyThreshold(b, DownLimit, UpLimit, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, w, h,
                   proc->OnProgress, proc);
  KQApplyHistEqualize(b, EDownLimit, EUpLimit, 0, 0, w, h, proc->OnProgress, proc);
  if (AutoEqualize) KQApplyHistAutoEqualize(b, 0, 0, w, h, proc->OnProgress, proc);
  CurrentOp = "Threshold " + KQRGBToTextA(DownLimit) + " " + KQRGBToTextA(UpLimit) +
              " HistEqualize " + KQRGBToTextA(EDownLimit) + " " + KQRGBToTextA(EUpLimit);
  if (AutoEqualize) CurrentOp += " (Equalize)";
  View->Update();
}

void TfPreviews::LoadAnalysisPage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  TKQBitmap* src = Pictrel1->KQBitmap();
  switch (Tag) {
    case ppResize:
      ResizePercent = p.Resize_Percent;
      edtOldWidth->SetText(std::to_string(src->Width()));
      edtOldHeight->SetText(std::to_string(src->Height()));
      chkMaintainAR->SetChecked(true);
      // Written and answered one after the other: the text may already be there.
      edtNewWidthPercent->SetText(std::to_string(ResizePercent));
      ResizePercentChange(true);
      edtNewHeightPercent->SetText(std::to_string(ResizePercent));
      ResizePercentChange(false);
      break;
    case ppEqualization:
      DownLimit = p.EQUALIZATION_ThresholdDown;
      UpLimit = p.EQUALIZATION_ThresholdUp;
      EDownLimit = p.EQUALIZATION_EqDown;
      EUpLimit = p.EQUALIZATION_EqUp;
      AutoEqualize = p.EQUALIZATION_EqualizeButton;
      // The page opens with Gray alone ticked and the grips placed from the red limits. Stored
      // green and blue limits that differ are kept until a grip is moved, which then levels all
      // three channels.
      for (int i = 0; i < 4; ++i) CheckListBox1->SetChecked(i, i == 3);
      HistogramBox1->SetHistogramKind({hkGray});
      RulerBox1->SetGripsPos(0, DownLimit.r);
      RulerBox1->SetGripsPos(1, UpLimit.r);
      RulerBox1->SetGripsKind(0, 4);
      RulerBox1->SetGripsKind(1, 4);
      RulerBox2->SetGripsPos(0, EDownLimit.r);
      RulerBox2->SetGripsPos(1, EUpLimit.r);
      SpeedButton3->SetDown(AutoEqualize);
      break;
    default:
      break;
  }
}

void TfPreviews::SaveAnalysisPage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  switch (Tag) {
    case ppResize:
      // Only one percentage is kept, not the pixel sizes or the ratio box. If the width was set to
      // 50% and then the height to 80% on its own, the page loads next time with 80% for both.
      p.Resize_Percent = ResizePercent;
      break;
    case ppEqualization:
      p.EQUALIZATION_ThresholdDown = DownLimit;
      p.EQUALIZATION_ThresholdUp = UpLimit;
      p.EQUALIZATION_EqDown = EDownLimit;
      p.EQUALIZATION_EqUp = EUpLimit;
      p.EQUALIZATION_EqualizeButton = AutoEqualize;
      break;
    default:
      break;
  }
}

void TfPreviews::LanguageAnalysisPages() {
  auto w = [](uint16_t i) { return KQWordTableGet(i) + ":"; };
  lblResize->SetCaption(w(385));
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (%s):", KQWordTableGet(31).c_str(),
                KQWordTableGet(139).c_str());
  lblWidth->SetCaption(buf);
  std::snprintf(buf, sizeof buf, "%s (%s):", KQWordTableGet(32).c_str(),
                KQWordTableGet(139).c_str());
  lblHeight->SetCaption(buf);
  lblCurrentSize->SetCaption(KQWordTableGet(388));
  lblNewSize->SetCaption(KQWordTableGet(389));
  lblNewScale->SetCaption(KQWordTableGet(390));
  chkMaintainAR->SetCaption(KQWordTableGet(391));
  Label19->SetCaption(KQWordTableGet(23));
  Label18->SetCaption(KQWordTableGet(24));
  SpeedButton3->SetCaption(KQWordTableGet(25));
  GroupBox4->SetCaption(std::string(" ").append(KQWordTableGet(26)).append(" "));
  // Clearing the list to translate it drops the ticks along with the rows, so they are copied
  // first and put back by index. The new captions must therefore keep the row order set in
  // CreateAnalysisPages.
  std::vector<bool> checked;
  for (int i = 0; i < CheckListBox1->Items().Count(); ++i)
    checked.push_back(CheckListBox1->Checked(i));
  CheckListBox1->Items().Clear();
  for (uint16_t i : {15, 16, 17, 27}) CheckListBox1->Items().Add(KQWordTableGet(i));
  for (size_t i = 0; i < checked.size() && i < 4; ++i)
    CheckListBox1->SetChecked(static_cast<int>(i), checked[i]);
}
