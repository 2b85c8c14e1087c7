// Copying objects into another vector layer (one, the selection, all, or
// everything through Assign) and turning objects around their own centre or
// with a quarter turn of the image.

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "proc/pictrel_proc.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"

// Copies objects between vector layers and turns them in place. The copying methods meet in
// CopyObjectTo, which gives a carried picture a bitmap slot in the destination and lends its index
// to the source record while AddObjectCopy reads it. The rotating methods meet in RotateHandles,
// which normalises the angle once, asks GetRotationCenter for a centre per object and lets
// RotateObjRecord change the record. The loops run over copies of the handle lists, so changes to
// fObj or fSelObj on the way do not disturb them.
bool KQNormalizeAngle360(double& Angle) {
  if (!std::isfinite(Angle)) return false;
  // One remainder instead of steps of 360, which would take forever on huge
  // angles; multiples of 360 above 360 end at 360 as the steps did.
  if (Angle > 360) {
    Angle = std::fmod(Angle, 360);
    if (Angle == 0) Angle = 360;
  } else if (Angle < -360) {
    Angle = std::fmod(Angle, 360);
    if (Angle == 0) Angle = -360;
  }
  // -90 becomes 270 and -360 becomes 0; -450 leaves a remainder of -90 and so ends at 270 as well.
  if (Angle < 0) Angle += 360;
  return true;
}

namespace {

bool CarriesPicture(const TKQVObject& o) {
  return o.Kind == kqkBITMAP || (o.Kind == kqkMEMO && o.MemoHasBitmap);
}

}  // namespace

int32_t TPictrelVect::CopyObjectTo(int32_t hobj, TPictrelVect* Dest) {
  TKQVObject& o = ObjRef(hobj);
  if (!Dest) return -1;
  const int32_t saved = o.BitmapIdx;
  int32_t slot = -1;
  if (CarriesPicture(o)) {
    // A slot index means something in its own layer alone. If the source slot holds no bitmap, the
    // copy goes out with -1 rather than with a number that could name another picture in Dest.
    o.BitmapIdx = -1;
    if (TKQBitmap* pic = GetBitmapByIndex(saved)) {
      // A picture of its own in Dest; the copy's reference is the only one.
      slot = Dest->NewBitmapSlot();
      Dest->fBitmaps[slot] = TKQVBitmap{new TKQBitmap(pic), 0};
      o.BitmapIdx = slot;
    }
  }
  int32_t h = -1;
  try {
    h = Dest->AddObjectCopy(o);
  } catch (...) {
    // The source record was only borrowed, so its own index must return on failure too; otherwise
    // it would keep a slot number of Dest.
    o.BitmapIdx = saved;
    if (slot >= 0) Dest->ReleaseBitmapSlot(slot);
    throw;
  }
  o.BitmapIdx = saved;
  // Without sharing, Dest made a copy of its own: the slot made here goes.
  if (slot >= 0 && Dest->fBitmaps[slot].fRefCount == 0) Dest->ReleaseBitmapSlot(slot);
  if (TKQVObject* added = Dest->FindObj(h); added && added->extendedObject)
    added->extendedObject->SetParent(Dest);
  Dest->Update();
  return h;
}

void TPictrelVect::CopyAllObjectsTo(TPictrelVect* Dest) {
  if (!Dest) return;
  // Dest may be this layer itself, where copies could lengthen fObj; the snapshot ends the loop
  // with the objects present at the start.
  const std::vector<int32_t> handles = fObj;
  for (int32_t h : handles) CopyObjectTo(h, Dest);
  Dest->Update();
}

void TPictrelVect::CopySelectedObjectsTo(TPictrelVect* Dest) {
  if (!Dest) return;
  const std::vector<int32_t> handles = fSelObj;
  for (int32_t h : handles) CopyObjectTo(h, Dest);
  Dest->Update();
}

void TPictrelVect::Assign(TObject* Source) {
  TPictrelView::Assign(Source);
  auto* from = dynamic_cast<TPictrelVect*>(Source);
  // A source that is no vector layer leaves the objects alone, while a null Source goes on and
  // empties this layer.
  if (Source && !from) return;
  // Must come before RemoveAllObjects, which would delete the very objects to be copied.
  if (from == this) return;
  CancelInteracts();
  RemoveAllObjects();
  if (!from) return;
  from->CopyAllObjectsTo(this);
  SetScaleFactor(from->ScaleFactor());
  DoVectorialChanged();
  Update();
}

// ---------------------------------------------------------------- rotation

bool TPictrelVect::GetRotationCenter(const TKQVObject& Obj, TKQRotateCenter Center, double Angle,
                                     double& c, double& s, int32_t& cx, int32_t& cy) {
  c = std::cos(Angle * std::numbers::pi / 180);
  s = std::sin(Angle * std::numbers::pi / 180);
  if (Center == kqrObject) {
    cx = static_cast<int32_t>((int64_t{Obj.x1} + Obj.x2) / 2);
    cy = static_cast<int32_t>((int64_t{Obj.y1} + Obj.y2) / 2);
    return true;
  }
  const int32_t W = KQBitmap() ? KQBitmap()->Width() : 0;
  const int32_t H = KQBitmap() ? KQBitmap()->Height() : 0;
  switch (TruncInt(Angle)) {
    case 90:
      // With W = 100 and H = 60, a turn by 90 about (50, 50) takes (0, 0) to (0, 100) and (100,
      // 60) to (60, 0), so the result fills the turned 60 x 100 image.
      cx = cy = W / 2;
      return true;
    case 180:
      cx = W / 2;
      cy = H / 2;
      return true;
    case 270:
      cx = cy = H / 2;
      return true;
    default:
      // Only quarter turns of the image have a centre.
      return false;
  }
}

void TPictrelVect::RotateObjRecord(int32_t hobj, int32_t cx, int32_t cy, double c, double s,
                                   double Angle) {
  TKQVObject& o = ObjRef(hobj);
  // Counter-clockwise on the screen, as y grows downwards. Both results are computed before x and
  // y are written, because they are references and each result needs both old values.
  const auto turn = [&](int32_t& x, int32_t& y) {
    const double dx = double(x) - cx, dy = double(y) - cy;
    const int64_t nx = int64_t{cx} + static_cast<int64_t>(std::nearbyint(c * dx + s * dy));
    const int64_t ny = int64_t{cy} + static_cast<int64_t>(std::nearbyint(-s * dx + c * dy));
    x = static_cast<int32_t>(std::clamp<int64_t>(nx, INT32_MIN, INT32_MAX));
    y = static_cast<int32_t>(std::clamp<int64_t>(ny, INT32_MIN, INT32_MAX));
  };
  turn(o.x1, o.y1);
  turn(o.x2, o.y2);
  switch (o.Kind) {
    case kqkMEMO:
    case kqkBOX:
    case kqkEXTENDED:
    case kqkTEXT:
      // These kinds keep ordered corners. A box (0, 0)-(10, 4) turned by 90 about (5, 2) gives (3,
      // 7)-(7, -3), which is stored as (3, -3)-(7, 7). Other kinds keep their direction.
      if (o.x1 > o.x2) std::swap(o.x1, o.x2);
      if (o.y1 > o.y2) std::swap(o.y1, o.y2);
      break;
    default:
      break;
  }
  if (o.Kind == kqkBITMAP && GetBitmapByIndex(o.BitmapIdx)) {
    // A picture shared with other objects is copied first: only this one turns.
    if (fBitmaps[o.BitmapIdx].fRefCount > 1) {
      // Copied before the shared slot gives up this record's reference; the new slot starts with a
      // count of 1 for this record.
      auto* own = new TKQBitmap(fBitmaps[o.BitmapIdx].fBitmap);
      ReleaseBitmapSlot(o.BitmapIdx);
      const int32_t slot = NewBitmapSlot();
      fBitmaps[slot] = TKQVBitmap{own, 1};
      o.BitmapIdx = slot;
    }
    TKQBitmap* pic = fBitmaps[o.BitmapIdx].fBitmap;
    pic->AlphaChannel();
    std::unique_ptr<TPictrelProc> proc = TPictrelProc::CreateFromBitmap(pic);
    proc->SetAutoUndo(false);
    proc->Rotate(Angle, kqrFast, fBackGround);
  }
  if (o.Kind == kqkTEXT) {
    // lfEscapement counts tenths of a degree, so 90 adds 900.
    if (o.LogFont) o.LogFont->lfEscapement += TruncInt(Angle * 10);
    o.MaintainTextAlignmentOnRotate = true;
  }
  if (o.Kind == kqkPOLYLINE) {
    for (int32_t i = 0; o.PolyPoints && i < o.PolyPointsCount; ++i)
      turn(o.PolyPoints[i].X, o.PolyPoints[i].Y);
    // The base corners turn with the points. Where the base box equals x1..y2 it still does
    // afterwards, and GetPolylineScale still finds a factor of 1.
    turn(o.PolyBaseX1, o.PolyBaseY1);
    turn(o.PolyBaseX2, o.PolyBaseY2);
  }
  if (o.Kind == kqkANGLE)
    for (int32_t i = 0; i < PlacedAnglePoints(o.AnglePoints); ++i)
      turn(o.AnglePoints[i].X, o.AnglePoints[i].Y);
}

void TPictrelVect::RotateHandles(const std::vector<int32_t>& Handles, double Angle,
                                 TKQRotateCenter Center) {
  // A NaN or infinite angle leaves every object untouched.
  if (!KQNormalizeAngle360(Angle)) return;
  for (int32_t h : Handles) {
    double c = 1, s = 0;
    int32_t cx = 0, cy = 0;
    if (GetRotationCenter(ObjRef(h), Center, Angle, c, s, cx, cy))
      RotateObjRecord(h, cx, cy, c, s, Angle);
  }
  Update();
}

void TPictrelVect::RotateObject(int32_t hobj, double Angle, TKQRotateCenter Center) {
  if (hobj == kKQVSelected) {
    RotateHandles(std::vector<int32_t>(fSelObj), Angle, Center);
    return;
  }
  SelRef(hobj);  // raises for a bad handle; -2 becomes the last record
  RotateHandles({hobj}, Angle, Center);
}

void TPictrelVect::RotateAllObjects(double Angle, TKQRotateCenter Center) {
  RotateHandles(std::vector<int32_t>(fObj), Angle, Center);
}
