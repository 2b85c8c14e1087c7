// FFT page of the previews dialog: a region of the spectrum of a reduced
// source is cleared and the inverse transform becomes the result.

#include <memory>
#include <string>

#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"
#include "platform/stream.h"
#include "proc/fourier.h"

using namespace previews_detail;

void TfPreviews::CreateFFTPage() {
  TTabSheet* ft = Tabs[ppFFT];
  GroupBox8 = new TGroupBox(this);
  GroupBox8->SetParent(ft);
  GroupBox8->SetBounds(8, 4, 228, 160);
  GroupBox8->SetCaption(" Frequency domain image ");
  PictrelView1 = new TPictrelView(this);
  PictrelView1->SetParent(GroupBox8);
  PictrelView1->SetBounds(8, 18, 212, 135);
  PictrelView1->SetBorderStyle(bsNone);
  PictrelView1->SetMouseInteract(TKQMouseInteract{miZoom, miSelect});
  PictrelView1->SetSelectionBase(kqsbBitmap);
  pbrFFT = new TProgressBar(this);
  pbrFFT->SetParent(GroupBox8);
  pbrFFT->SetBounds(8, 145, 212, 8);
  pbrFFT->SetVisible(false);
  // The spectrum viewer's own component stands for the form's FFT processing component.
  TPictrelProc* proc2 = PictrelView1->Proc();
  proc2->SetBackground(clBtnFace);
  proc2->SetPreviewsParams({prppShowResetButton, prppHardReset});
  proc2->OnProgress = [this](TObject* s, int per) { PictrelProc2Progress(s, per); };
  Clear = new TButton(this);
  Clear->SetParent(ft);
  Clear->SetBounds(250, 20, 75, 25);
  Clear->SetCaption("Clear");
  Clear->OnClick = [this](TObject*) {
    if (fDoChange) PreviewChanged(true);
  };
  Button7 = new TButton(this);
  Button7->SetParent(ft);
  Button7->SetBounds(250, 50, 75, 25);
  Button7->SetCaption("Reset");
  Button7->OnClick = [this](TObject*) {
    PictrelView1->DeSelect();
    RefreshPreview();
  };
  GroupBox9 = new TGroupBox(this);
  GroupBox9->SetParent(ft);
  GroupBox9->SetBounds(250, 90, 120, 50);
  GroupBox9->SetCaption(" Channels ");
  CheckBox1 = MakeCheck(this, GroupBox9, 8, 20, "Gray scale");
  CheckBox1->SetChecked(true);
  CheckBox1->OnClick = [this](TObject*) {
    if (fDoChange) RefreshPreview();
  };
}

void TfPreviews::PictrelProc2Progress(TObject*, int per) {
  pbrFFT->SetPosition(per + FFTProgressPos);
  pbrFFT->SetVisible(true);
}

void TfPreviews::ResetFFTProgress() {
  pbrFFT->SetPosition(0);
  pbrFFT->SetVisible(false);
}

void TfPreviews::LoadFFTPage() {
  TIPDialogParams& p = *fIPDialogParams;
  TKQBitmap* src = Pictrel1->KQBitmap();
  CheckBox1->SetChecked(p.FFT_GrayScale);
  int32_t w, h, n;
  TKQFtImage::CalcSuitableSourceSize(src->Width(), src->Height(), w, h);
  TKQFtImage::CalcFFTImageSize(w, h, n);
  PictrelView1->KQBitmap()->Allocate(n, n, kq24RGB);
  PictrelView1->Update();
  if (p.FFT_Selection->Size() > 0) {
    p.FFT_Selection->SetPosition(0);
    PictrelView1->LoadSelectionFromStream(*p.FFT_Selection, {kqrsMoveToAdapt});
  } else if (p.FFT_Left() >= 0) {
    PictrelView1->Select(p.FFT_Left(), p.FFT_Top(), p.FFT_Right(), p.FFT_Bottom());
  }
}

void TfPreviews::SaveFFTPage() {
  TIPDialogParams& p = *fIPDialogParams;
  p.FFT_Selection->Clear();
  if (PictrelView1->Selected()) {
    p.SetFFT_Left(PictrelView1->SelX1());
    p.SetFFT_Top(PictrelView1->SelY1());
    p.SetFFT_Right(PictrelView1->SelX2());
    p.SetFFT_Bottom(PictrelView1->SelY2());
    // The setters empty the stream: the record goes in after them.
    PictrelView1->SaveSelectionToStream(*p.FFT_Selection);
    PictrelView1->DeSelect();
  } else {
    p.SetFFT_Left(-1);
    p.SetFFT_Top(-1);
    p.SetFFT_Right(-1);
    p.SetFFT_Bottom(-1);
  }
  p.FFT_GrayScale = CheckBox1->Checked();
}

void TfPreviews::RebuildReducedFT() {
  // A transform that cannot be made leaves none, so that no stale spectrum
  // stands for the picture.
  FTImage.reset();
  TKQBitmap* src = Pictrel1->KQBitmap();
  int32_t w, h;
  TKQFtImage::CalcSuitableSourceSize(src->Width(), src->Height(), w, h);
  if (w <= 0 || h <= 0) return;
  const bool gray = CheckBox1->Checked();
  // The reduced copy and its transform, with the copy of that each preview
  // clears and the preview's inverse.
  const int32_t planes = gray ? 1 : 3;
  KQRequireFourier("FFT", w, h,
                   TKQFourierWeight{0, 0, KQImageBytes(w, h, 24)} +
                       KQFourierBuildWeight(w, h, kq24RGB, gray) + KQFourierCopyWeight(planes) +
                       KQFourierInverseWeight(w, h, planes, false));
  auto ft = std::make_unique<TKQFtImage>();
  ft->SetOnProgress(PictrelView1->Proc()->OnProgress);
  TKQBitmap reduced;
  Pictrel1->Proc()->ResampleTo(&reduced, w, h, GlobalSettings().DefaultResampleFilter(), false);
  const bool built = ft->BuildFT(&reduced, gray ? kqitGrayscale : kqitRGB);
  ResetFFTProgress();
  if (!built) KQRaiseFourierFailure("FFT", &reduced);
  FTImage = std::move(ft);
}

void TfPreviews::FFTOperation(TPictrelView* View, bool IsPreview) {
  TKQMask* mask = PictrelView1->SelectionMask();
  const bool gray = CheckBox1->Checked();
  CurrentOp = std::string("FFT ") + (gray ? " GRAYSCALE " : " RGB ") + " (" +
              std::to_string(mask->X1()) + "," + std::to_string(mask->Y1()) + "," +
              std::to_string(mask->X2()) + "," + std::to_string(mask->Y2()) + ")";
  struct ProgressOff {
    TfPreviews* form;
    ~ProgressOff() { form->ResetFFTProgress(); }
  } progressOff{this};
  if (IsPreview) {
    if (!FTImage) return;
    // The copy, the spectrum shown and the inverse with its work plane,
    // weighed together: a refusal leaves both views as they were.
    const int32_t planes = FTImage->PlaneCount();
    const int64_t fw = FTImage->OrigBitmapWidth(), fh = FTImage->OrigBitmapHeight();
    KQRequireFourier("FFT", fw, fh,
                     KQFourierCopyWeight(planes) + KQFourierSpectrumWeight(FTImage->FFTN()) +
                         KQFourierInverseWeight(fw, fh, planes, true));
    // The zone is cleared in a copy: the reduced transform serves the next
    // preview as it is.
    TKQFtImage work;
    work.Assign(*FTImage);
    PictrelView1->SaveSelection();
    if (PictrelView1->Selected()) work.ClearZone(mask, 0, 0);
    PictrelView1->Proc()->FTDisplayFrom(&work);
    PictrelView1->Fit();
    PictrelView1->RestoreSelection(true, {kqrsMoveToAdapt});
    View->Proc()->FTConvertFrom(&work);
  } else {
    // The whole picture's filter through its spectrum, weighed with the
    // zone resampled to the transform before anything changes; a
    // transform that cannot be made raises and keeps the picture.
    TKQBitmap* b = View->KQBitmap();
    if (b->IsEmpty()) return;
    const int64_t w = b->Width(), h = b->Height();
    const bool zone = PictrelView1->Selected();
    TKQFourierWeight zoneMask;
    if (zone && w <= TKQFtImage::kMaxSize && h <= TKQFtImage::kMaxSize) {
      int32_t n = 0;
      TKQFtImage::CalcFFTImageSize(static_cast<int32_t>(w), static_cast<int32_t>(h), n);
      zoneMask.Bytes = KQImageBytes(n, n, 8);
    }
    KQRequireFourierFilter("FFT", w, h,
                           KQFourierFilterWeight(w, h, b->PixelFormat(), gray) + zoneMask);
    KQRaiseOnOutOfMemory([&] {
      TKQFtImage ft;
      ft.SetOnProgress(PictrelView1->Proc()->OnProgress);
      if (!ft.BuildFT(b, gray ? kqitGrayscale : kqitRGB)) KQRaiseFourierFailure("FFT", b);
      if (zone) ft.ClearZone(mask->CreateResampledMask(ft.FFTN(), ft.FFTN()).get(), 0, 0);
      View->Proc()->FTConvertFrom(&ft);
    });
  }
  View->Update();
}
