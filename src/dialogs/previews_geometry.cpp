// Geometry pages of the previews dialog: Rotate and Cropping.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/settings.h"
#include "core/string_routines.h"
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"

using namespace previews_detail;

// Moves rotation, flip and crop settings between the remembered parameters, the controls and the
// fields, and applies them to a view. Handlers copy edits into the fields and call PreviewChanged,
// while RotateOperation and CropOperation work from those fields and take the background from the
// colour panels. On the crop page the four margins and the selection in Pictrel1 mirror each
// other: CropChange turns margins into a selection, and Pictrel1SelectionChange turns a selection
// into margins. Two flags break that loop, fDoChange for the boxes and fDoSelecting for the
// selection.
void TfPreviews::LoadGeometryPage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  switch (Tag) {
    case ppRotate:
      RotationAngle = p.ROTATE_Angle;
      FlipHorz = p.FLIP_Horz;
      FlipVert = p.FLIP_Vert;
      edtRotate->SetText(FloatToText(RotationAngle));
      pnlRotateBackground->SetColor(p.BackgroundColor);
      // The bar counts hundredths of a degree, so an angle of 12.5 is position 1250.
      TrackBarRotate->SetPosition(Trunc(RotationAngle * 100));
      chkFlipHorz->SetChecked(FlipHorz);
      chkFlipVert->SetChecked(FlipVert);
      break;
    case ppCrop: {
      CropLeft = p.Crop_Left;
      CropTop = p.Crop_Top;
      CropRight = p.Crop_Right;
      CropBottom = p.Crop_Bottom;
      edtCropLeft->SetText(std::to_string(CropLeft));
      edtCropTop->SetText(std::to_string(CropTop));
      edtCropRight->SetText(std::to_string(CropRight));
      edtCropBottom->SetText(std::to_string(CropBottom));
      pnlCropBackground->SetColor(p.BackgroundColor);
      break;
    }
    default:
      break;
  }
}

void TfPreviews::SaveGeometryPage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  switch (Tag) {
    case ppRotate:
      p.ROTATE_Angle = RotationAngle;
      p.FLIP_Horz = FlipHorz;
      p.FLIP_Vert = FlipVert;
      // Both pages write the same BackgroundColor, so a colour chosen on one is loaded on the
      // other.
      p.BackgroundColor = pnlRotateBackground->Color();
      break;
    case ppCrop:
      p.Crop_Left = CropLeft;
      p.Crop_Top = CropTop;
      p.Crop_Right = CropRight;
      p.Crop_Bottom = CropBottom;
      p.BackgroundColor = pnlCropBackground->Color();
      break;
    default:
      break;
  }
}

void TfPreviews::TrackBarRotateChange(TObject*) {
  if (!fDoChange) return;
  const double pos = TrackBarRotate->Position() / 100.0;
  if (pos != RotationAngle) {
    RotationAngle = std::nearbyint(pos);
    edtRotate->SetText(FloatToText(RotationAngle));
    PreviewChanged(false);
  }
}

void TfPreviews::edtRotateChange(TObject*) {
  if (!fDoChange) return;
  const double x = KQStrToFloatDef(edtRotate->Text(), 0);
  if (x != RotationAngle) {
    TrackBarRotate->SetPosition(Trunc(x * 100));
    TrackBarRotateChange(TrackBarRotate);
  }
  TKQBitmap* b = Pictrel1->KQBitmap();
  const bool alpha = Pictrel1->EnableAlphaChannel() && b && b->HasAlphaChannel();
  // The colour choice matters only when no alpha channel can leave the new corners transparent.
  // With alpha, the visibility is left as it is.
  if (!alpha) {
    // Turns by a multiple of 90 degrees uncover no corners, so the colour is hidden for 0 or 180
    // and shown for 45. A negative angle works too, as -45 % 90 is -45 and not 0.
    const bool show = static_cast<int64_t>(std::nearbyint(x)) % 90 != 0;
    lblRotateBackground->SetVisible(show);
    pnlRotateBackground->SetVisible(show);
  }
}

void TfPreviews::chkFlipClick(TObject*) {
  if (!fDoChange) return;
  // Comparing with the fields means a click that changes nothing asks for no preview.
  if (chkFlipHorz->Checked() != FlipHorz || chkFlipVert->Checked() != FlipVert) {
    FlipHorz = chkFlipHorz->Checked();
    FlipVert = chkFlipVert->Checked();
    PreviewChanged(false);
  }
}

// The flips come before the rotation, and the order matters: mirroring one way after the turn
// would give the same picture as turning by the opposite angle.
void TfPreviews::RotateOperation(TPictrelView* View, bool IsPreview) {
  TPictrelProc* proc = View->Proc();
  CurrentOp = "Rotate " + FloatToText(RotationAngle);
  if (FlipHorz) {
    proc->Flip(fdHorizontal);
    CurrentOp += " Flip Horizontal";
  }
  if (FlipVert) {
    proc->Flip(fdVertical);
    CurrentOp += " Flip Vertical";
  }
  if (RotationAngle != 0) {
    if (IsPreview) {
      proc->Rotate(RotationAngle, kqrFast, pnlRotateBackground->Color());
      // Turning can change the size of the image, so the preview is fitted again; flips alone keep
      // the size and skip this.
      View->Fit();
    } else {
      proc->Rotate(RotationAngle, GlobalSettings().DefaultRotateAntiAlias(),
                   pnlRotateBackground->Color());
    }
  }
}

// ------------------------------------------------------------ Cropping page

void TfPreviews::SelectCropRectangle() {
  TKQBitmap* b = Pictrel1->KQBitmap();
  if (!b || b->Width() < 1) return;
  // Tells Pictrel1SelectionChange to ignore the selection made here, which would otherwise be
  // written back into the boxes.
  fDoSelecting = true;
  Pictrel1->SetSelectionBase(kqsbBitmap);
  // Select's far corner lies outside the rectangle: the selection covers
  // exactly the pixels the crop keeps, and reading it back gives the margins.
  Pictrel1->Select(CropLeft, CropTop, b->Width() - CropRight, b->Height() - CropBottom,
                   kqspReplace);
  fDoSelecting = false;
}

void TfPreviews::CropChange(TObject* Sender) {
  int32_t l, t, r, b;
  if (!TextToInt(edtCropLeft->Text(), l) || !TextToInt(edtCropTop->Text(), t) ||
      !TextToInt(edtCropRight->Text(), r) || !TextToInt(edtCropBottom->Text(), b)) {
    // One unreadable box sets all four to 0, and this call then stores nothing. Boxes already at
    // "0" are skipped, so they raise no further change.
    for (TEdit* e : {edtCropLeft, edtCropTop, edtCropRight, edtCropBottom})
      if (e->Text() != "0") e->SetText("0");
    return;
  }
  // A negative margin adds a border instead of cutting, and only then is there an area for the
  // background colour to fill.
  const bool border = l < 0 || t < 0 || r < 0 || b < 0;
  lblCropBackground->SetVisible(border);
  pnlCropBackground->SetVisible(border);
  // A change that came from Pictrel1 must not select again, as its selection is the source of
  // these numbers. A null Sender forces the selection even while fDoChange is off.
  if (Sender != Pictrel1 && (fDoChange || !Sender) && CurrentPage() == ppCrop) {
    TKQBitmap* bmp = Pictrel1->KQBitmap();
    if (bmp && bmp->Width() > 0) {
      fDoSelecting = true;
      Pictrel1->SetSelectionBase(kqsbBitmap);
      Pictrel1->Select(l, t, bmp->Width() - r, bmp->Height() - b, kqspReplace);
      fDoSelecting = false;
    }
  }
  if (fDoChange && (l != CropLeft || t != CropTop || r != CropRight || b != CropBottom)) {
    CropLeft = l;
    CropTop = t;
    CropRight = r;
    CropBottom = b;
    PreviewChanged(false);
  }
}

void TfPreviews::Pictrel1SelectionChange(TObject*) {
  if (fDoSelecting || CurrentPage() != ppCrop || !Pictrel1->Selected()) return;
  TKQBitmap* bmp = Pictrel1->KQBitmap();
  const bool saved = fDoChange;
  // Muted until all four boxes are written. Otherwise CropChange could run on a mix of new and old
  // margins and replace the selection still being read.
  fDoChange = false;
  edtCropLeft->SetText(std::to_string(Pictrel1->SelX1()));
  edtCropTop->SetText(std::to_string(Pictrel1->SelY1()));
  // SelX2 is the last column inside the selection, hence the - 1. At a width of 100 a right margin
  // of 10 selects up to 90, SelX2 reads 89, and 100 - 89 - 1 gives 10 again.
  edtCropRight->SetText(std::to_string(bmp->Width() - Pictrel1->SelX2() - 1));
  edtCropBottom->SetText(std::to_string(bmp->Height() - Pictrel1->SelY2() - 1));
  fDoChange = saved;
  CropChange(Pictrel1);
}

void TfPreviews::CropOperation(TPictrelView* View, bool IsPreview) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Crop %d,%d,%d,%d", CropLeft, CropTop, CropRight, CropBottom);
  CurrentOp = buf;
  TPictrelProc* proc = View->Proc();
  const TColor savedBackground = proc->Background();
  proc->SetBackground(pnlCropBackground->Color());
  if (IsPreview) {
    // The margins are in source pixels, so a preview starts from a full copy of the source and is
    // fitted to the view at the end.
    View->KQBitmap()->Assign(Pictrel1->KQBitmap());
    View->Update();
  }
  const int32_t w = View->KQBitmap()->Width(), h = View->KQBitmap()->Height();
  // Margins that meet or cross leave nothing to keep: the image stays as it is.
  const int32_t x1 = std::max(0, CropLeft), y1 = std::max(0, CropTop);
  // Negative margins count as 0 here, since they cut nothing, and x2 and y2 are the last pixels
  // kept. With a width of 100, CropLeft 10 and CropRight -5, columns 10 to 99 remain, 90 in all.
  const int32_t x2 = w - std::max(0, CropRight) - 1, y2 = h - std::max(0, CropBottom) - 1;
  if (x2 >= x1 && y2 >= y1) {
    if (x1 > 0 || y1 > 0 || x2 < w - 1 || y2 < h - 1) proc->Crop(x1, y1, x2, y2);
    // The image is held to the right and bottom, so the added strip appears at the left and top.
    // The other two sides need a second call with the opposite alignment.
    if (CropLeft < 0 || CropTop < 0) {
      const int32_t cw = View->KQBitmap()->Width(), ch = View->KQBitmap()->Height();
      proc->ImageResize(cw - std::min(0, CropLeft), ch - std::min(0, CropTop), kqhRight, kqvBottom,
                        255);
    }
    if (CropRight < 0 || CropBottom < 0) {
      // The size is read again because the steps above may have changed it. In the example, 90 -
      // (-5) gives a width of 95, with 5 new columns on the right.
      const int32_t cw = View->KQBitmap()->Width(), ch = View->KQBitmap()->Height();
      proc->ImageResize(cw - std::min(0, CropRight), ch - std::min(0, CropBottom), kqhLeft, kqvTop,
                        255);
    }
  }
  // The processor belongs to the view, so its own background is put back after the crop.
  proc->SetBackground(savedBackground);
  if (IsPreview) View->Fit();
}
