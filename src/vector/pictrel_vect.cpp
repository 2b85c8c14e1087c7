#include "vector/pictrel_vect.h"

#include "core/drawing_routines.h"
#include "core/kq_canvas.h"
#include "io/params.h"
#include "platform/stream.h"
#include "platform/timer.h"
#include "vector/extended_object.h"
#include "vector/text_control.h"

TPictrelVect::TPictrelVect(TComponent* AOwner) : TPictrelView(AOwner) {
  // Cleared first: a constructor that throws frees the template's resources.
  fNewObj = KQVZeroObject();
  try {
    Construct();
  } catch (...) {
    // The destructor does not run for a layer that was not made: what the
    // steps so far took goes back here (the owned editors and the timer go
    // with the viewer's components).
    FreeObject(fNewObj);
    DropBitmaps();
    KQGDIPlusFree();
    throw;
  }
}

void TPictrelVect::Construct() {
  // Objects are drawn anti-aliased: the smooth path stays bound while a layer
  // lives. First: it counts the layer before anything can throw.
  KQGDIPlusInit();
  fTextEditing = -1;
  fTextEdit = new TKQEdit(this);
  fTextEdit->SetVisible(false);
  fMemoEdit = new TKQTextControl(this);
  fMemoEdit->SetVisible(false);
  CalcMeasureCoef();

  KQVResetObjectDefaults(fNewObj);
  fNewObj.DrawnLabelBox = TRect{0, 0, 0, 0};
  fNewObj.BitmapIdx = -1;
  SetObjBitmapICO(kKQVTemplate, 32513, 64, 64);
  {
    TFont font;
    if (Canvas()) font.Assign(*Canvas()->Font());
    font.Name = "Arial";
    SetObjFont(kKQVTemplate, font);
  }
  fNewObj.ID = 0;
  fNewObj.Style = TKQVStyle{kqvsSelectable, kqvsMoveable, kqvsSizeable, kqvsVisible};
  fNewObj.RulerUnit = fMUnit;
  fNewObj.RulerType = kqrtQUOTECENTER;
  fNewObj.BlendOperation = kqlNormal;
  fNewObj.Layer = 0;
  fNewObj.AnglePoints[0] = TPoint{0, 0};
  fNewObj.AnglePoints[1] = TPoint{50, 0};
  fNewObj.AnglePoints[2] = TPoint{50, 50};
  fNewObj.Transparency = 255;
  // Text and memo objects are edited in place unless told otherwise (as
  // streams without the field load them).
  fNewObj.TextEditable = true;
  fNewObj.softShadow = new TKQVSoftShadow(kKQVNoSoftShadow);

  fMeasureHintFont.Name = "Arial";
  fMeasureHintFont.Color = clBlack;
  fMeasureHintBrush.Color = 0xE1FFFF;  // pale yellow
  fObjGripBrush.Color = 0xBAFFFF;
  fInsertingPen.Color = clBlack;
  fInsertingPen.Mode = pmNot;
  fInsertingPen.Width = 1;
  fInsertingPen.Style = psSolid;

  fMouseStableTimer = new TTimer(this);
  fMouseStableTimer->SetEnabled(false);
  fMouseStableTimer->SetInterval(50);
  fMouseStableTimer->OnTimer = [this](TObject*) {
    if (KQLeftButtonDown()) return;
    fMouseStableTimer->SetEnabled(false);
    fFastDrawing = false;
    Update();
  };
}

TPictrelVect::~TPictrelVect() {
  fDestroying = true;
  CancelInteracts();
  for (int32_t h : fObj) FreeObject(fObjHeap[h]);
  fObj.clear();
  FreeObject(fNewObj);
  fSelObj.clear();
  fObjHeap.reset();
  fObjHeapCount = fObjHeapAllocated = 0;
  DropBitmaps();
  fHintSaveBitmap.reset();
  KQGDIPlusFree();
  // The editors and the timer are owned components, freed with the viewer.
}

void TPictrelVect::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_GETDLGCODE) {
    // The arrow keys and character messages must reach the control.
    Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
    return;
  }
  TPictrelView::Dispatch(Message);
}

void TPictrelVect::CancelInteracts() {
  fMouseOver = -1;
  fInserting = kqkNONE;
  fGripping = kqgrNone;
  if (fTextEditing != -1) {
    EndTextEdit();
    fTextEditing = -1;
    if (!fDestroying) Update();
  }
}

void TPictrelVect::SetMouseInteract(TKQMouseInteract Value) {
  TPictrelView::SetMouseInteract(Value);
  if (!Value.Empty())
    fMouseInteractVt = fMouseInteractVt * TKQMouseInteractVt{miArea, miLineLen, miUnStampMode};
  CancelInteracts();
}

void TPictrelVect::SetMouseInteractVt(TKQMouseInteractVt Value) {
  CancelInteracts();
  if (Value == fMouseInteractVt) return;
  bool doUpdate = fMouseInteractVt.Contains(miEditPolyline);
  const TKQMouseInteractVt keep =
      Value.Contains(miUnStampMode) ? TKQMouseInteractVt{miUnStampMode} : TKQMouseInteractVt{};
  static constexpr TKQMouseInteractVtItems kOrder[] = {
      miArea,        miLineLen,  miPutLine,           miPutLineLabel, miPutBox,  miPutEllipse,
      miPutBitmap,   miPutText,  miPutMemo,           miObjectSelect, miDragLen, miPutRuler,
      miPutPolyLine, miPutAngle, miPutExtendedObject, miEditPolyline};
  TKQMouseInteractVt next = Value;
  for (TKQMouseInteractVtItems m : kOrder) {
    if (Value.Contains(m) && !fMouseInteractVt.Contains(m)) {
      next = TKQMouseInteractVt{m} + keep;
      if (m != miArea && m != miLineLen) TPictrelView::SetMouseInteract(TKQMouseInteract{});
      if (m == miEditPolyline) doUpdate = true;
      break;
    }
  }
  fMouseInteractVt = next;
  if (next.Contains(miArea) || next.Contains(miLineLen)) {
    fLastHintValue = 0;
    HideMeasureHint();
    fShowHint = true;
    ShowMeasureHint(GetClientWidth() / 2, GetClientHeight() / 2);
  } else {
    HideMeasureHint();
    fShowHint = false;
    fLastHintValue = 0;
  }
  if (doUpdate) Update();
}

void TPictrelVect::Update() {
  TPictrelView::Update();
  // The in-place editor follows zoom and scroll.
  PositionTextEdit();
}

void TPictrelVect::DoVectorialChanged() {
  fVectorialChanged = true;
  fVectorialChanging = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

void TPictrelVect::DoBeforeVectorialChange() {
  if (fVectorialChanging) return;
  fVectorialChanging = true;
  if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
}

void TPictrelVect::DoNewObject(int32_t hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
  fImageSet = true;
}

void TPictrelVect::SetExtendedObjectToPut(const std::string& Name) {
  delete fNewObj.extendedObject;
  fNewObj.extendedObject = nullptr;
  fExtendedObjectToPut = Name;
  if (TKQExtendedObject* e = KQCreateExtendedObject(Name)) {
    e->SetParent(this);
    e->SetObject(&fNewObj);
    fNewObj.extendedObject = e;
    e->Initialize();
  }
}

int32_t TPictrelVect::ObjXScr2Bmp(int32_t x, int32_t layer) {
  if (fObjAnchorToLayers && layer >= 0 && layer < LayersCount())
    return Layers(layer)->ConvXScr2Bmp(x);
  return XScr2Bmp(x);
}
int32_t TPictrelVect::ObjYScr2Bmp(int32_t y, int32_t layer) {
  if (fObjAnchorToLayers && layer >= 0 && layer < LayersCount())
    return Layers(layer)->ConvYScr2Bmp(y);
  return YScr2Bmp(y);
}
int32_t TPictrelVect::ObjXBmp2Scr(int32_t x, int32_t layer) {
  if (fObjAnchorToLayers && layer >= 0 && layer < LayersCount())
    return Layers(layer)->ConvXBmp2Scr(x);
  return XBmp2Scr(x);
}
int32_t TPictrelVect::ObjYBmp2Scr(int32_t y, int32_t layer) {
  if (fObjAnchorToLayers && layer >= 0 && layer < LayersCount())
    return Layers(layer)->ConvYBmp2Scr(y);
  return YBmp2Scr(y);
}

void TPictrelVect::UpdateObjectRect(const TKQVObject& o) {
  const int32_t l = o.Layer;
  const int32_t ax = ObjXBmp2Scr(std::min(o.x1, o.x2), l),
                ay = ObjYBmp2Scr(std::min(o.y1, o.y2), l);
  const int32_t bx = ObjXBmp2Scr(std::max(o.x1, o.x2) + 1, l),
                by = ObjYBmp2Scr(std::max(o.y1, o.y2) + 1, l);
  UpdateRect(TRect{ax, ay, bx, by});
}
