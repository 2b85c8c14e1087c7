// The object heap, the handles and the shared picture table.

#include <algorithm>
#include <cstring>
#include <memory>

#include "proc/image_stats.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"
#include "vector/text_format.h"

namespace {

constexpr int32_t kGrowthStep = 512;
constexpr int32_t kGrowthSlack = 522;
// Up to this many records the heap and the drawing order grow by the fixed
// step; larger ones by half their size, so that appending many objects (an
// imported drawing) does not copy the heap once per step.
constexpr int32_t kGeometricFrom = 8192;

// The room wanted when a record is added at Count, a multiple of the step:
// at least the step's slack past it.
int64_t GrownCapacity(int64_t Count) {
  const int64_t step = Count + kGrowthSlack;
  if (Count < kGeometricFrom) return step;
  return std::min<int64_t>(std::max(step, Count + Count / 2), INT32_MAX);
}

[[noreturn]] void InvalidIndex() {
  throw EKQException("Invalid object index");
}

}  // namespace

TKQVObject* TPictrelVect::GetObj(int32_t hobj) {
  if (hobj == kKQVTemplate) return &fNewObj;
  if (hobj == kKQVAll || hobj == kKQVNone) return nullptr;
  if (!fObjHeap) throw EKQException("Invalid Object Heap");
  if (hobj == kKQVLast) {
    if (fObjHeapCount == 0) InvalidIndex();
    return &fObjHeap[fObjHeapCount - 1];
  }
  if (hobj < 0 || hobj >= fObjHeapCount) InvalidIndex();
  return &fObjHeap[hobj];
}

TKQVObject* TPictrelVect::FindObj(int32_t hobj) {
  if (!fObjHeap || hobj < 0 || hobj >= fObjHeapCount) return nullptr;
  if (std::find(fObj.begin(), fObj.end(), hobj) == fObj.end()) return nullptr;
  return &fObjHeap[hobj];
}

TKQVObject& TPictrelVect::ObjRef(int32_t hobj) {
  TKQVObject* o = GetObj(hobj);
  // "All" and "none" name no single record.
  if (!o) InvalidIndex();
  return *o;
}

int32_t TPictrelVect::AddObjectCopy(const TKQVObject& SourceRef) {
  // The source may live in the heap, which may move below.
  const TKQVObject src = SourceRef;
  // At each multiple of the step the room reaches at least the slack past
  // it, so the records added until the next multiple always fit.
  if (fObjHeapCount % kGrowthStep == 0 && fObjHeapAllocated < fObjHeapCount + kGrowthSlack) {
    const auto cap = static_cast<int32_t>(GrownCapacity(fObjHeapCount));
    auto grown = std::make_unique<TKQVObject[]>(cap);
    for (int32_t i = 0; i < fObjHeapCount; ++i) grown[i] = fObjHeap[i];
    fObjHeap = std::move(grown);
    fObjHeapAllocated = cap;
  }
  if (fObj.size() % kGrowthStep == 0 && fObj.capacity() < fObj.size() + kGrowthSlack)
    fObj.reserve(static_cast<size_t>(GrownCapacity(static_cast<int64_t>(fObj.size()))));

  const int32_t h = fObjHeapCount;
  TKQVObject& o = fObjHeap[h];
  o = src;
  fObj.push_back(h);
  ++fObjHeapCount;

  o.BitmapIdx = -1;
  o.Text = nullptr;
  o.LogFont = nullptr;
  o.TextFormatRef = nullptr;
  o.TextFormat = nullptr;
  o.CurvedPos = nullptr;
  o.CurvedLen = 0;
  o.DrawnPoints = nullptr;
  o.DrawnPointsCount = o.DrawnPointsAllocated = 0;
  o.UserData = nullptr;
  o.UserDataLength = 0;
  o.Name = nullptr;
  o.PolyPoints = nullptr;
  o.extendedObject = nullptr;
  o.softShadow = nullptr;
  // A copy that cannot be made whole (no room for one of its parts) is not
  // added, and keeps nothing of the source's.
  struct TUnadd {
    TPictrelVect& v;
    int32_t h;
    bool whole = false;
    ~TUnadd() {
      if (whole) return;
      v.FreeObject(v.fObjHeap[h]);
      v.fObj.pop_back();
      --v.fObjHeapCount;
    }
  } unadd{*this, h};

  o.softShadow = new TKQVSoftShadow(src.softShadow ? *src.softShadow : kKQVNoSoftShadow);

  if (src.Kind == kqkEXTENDED && src.extendedObject) {
    TKQExtendedObject* e = src.extendedObject->Clone();
    if (e) {
      fObjHeap[h].extendedObject = e;
      e->SetObject(nullptr);  // reached by handle from now on
      e->Instance(h);
    }
  }
  TKQVObject& n = fObjHeap[h];
  if (src.Kind == kqkBITMAP || (src.Kind == kqkMEMO && src.MemoHasBitmap))
    SetObjBitmapIndex(h, src.BitmapIdx);

  const auto copyFont = [&] {
    if (src.LogFont) n.LogFont = new TLogFontW(*src.LogFont);
  };
  switch (src.Kind) {
    case kqkTEXT:
    case kqkLINELABEL:
    case kqkEXTENDED:
      n.Text = src.Text ? KQVStrNewW(src.Text) : KQVStrNewW(u"");
      copyFont();
      if (src.CurvedLen >= 1 && src.CurvedPos) {
        n.CurvedPos = new TDPoint[src.CurvedLen];
        std::copy_n(src.CurvedPos, src.CurvedLen, n.CurvedPos);
        n.CurvedLen = src.CurvedLen;
      }
      break;
    case kqkMEMO:
      n.Text = KQVStrNewW(src.Text);
      copyFont();
      if (src.TextFormatRef) {
        const int32_t len = KQVStrLenW(src.Text);
        n.TextFormatRef = new int32_t[len + 1]();
        std::copy_n(src.TextFormatRef, len, n.TextFormatRef);
        n.TextFormat = new std::vector<TKQCharInfo*>();
        if (src.TextFormat)
          for (const TKQCharInfo* ci : *src.TextFormat)
            n.TextFormat->push_back(new TKQCharInfo(*ci));
      }
      break;
    case kqkRULER:
    case kqkANGLE:
      copyFont();
      break;
    default:
      break;
  }
  n.Name = src.Name ? KQVStrNewA(src.Name) : KQVStrNewA("");
  if (src.Kind != kqkLINE && src.Kind != kqkRULER && src.Kind != kqkPOLYLINE &&
      src.Kind != kqkLINELABEL) {
    if (n.x1 > n.x2) std::swap(n.x1, n.x2);
    if (n.y1 > n.y2) std::swap(n.y1, n.y2);
  }
  if (src.Kind == kqkPOLYLINE) {
    n.PolyPointsCount = src.PolyPoints ? src.PolyPointsCount : 0;
    n.PolyPointsAllocated = n.PolyPointsCount;
    if (n.PolyPointsCount > 0) {
      n.PolyPoints = new TPoint[n.PolyPointsCount];
      std::copy_n(src.PolyPoints, n.PolyPointsCount, n.PolyPoints);
    }
  } else {
    n.PolyPointsCount = n.PolyPointsAllocated = 0;
    n.PolyBaseX1 = n.PolyBaseY1 = n.PolyBaseX2 = n.PolyBaseY2 = 0;
  }
  unadd.whole = true;
  return h;
}

int32_t TPictrelVect::AddNewObject(bool bDefaultProps) {
  const int32_t h = AddObjectCopy(fNewObj);
  if (bDefaultProps) KQVResetObjectDefaults(fNewObj);
  Update();
  return h;
}

int32_t TPictrelVect::AddNewObject(TKQVObjectKind Kind, const TRect& Rect, TColor Color,
                                   bool bDefaultProps) {
  const int32_t h = AddObjectCopy(fNewObj);
  if (bDefaultProps) KQVResetObjectDefaults(fNewObj);
  SetObjKind(h, Kind);
  SetObjRect(h, Rect, false);
  SetObjPenColor(h, Color);
  return h;
}

void TPictrelVect::FreeObject(TKQVObject& o) {
  ReleaseBitmapSlot(o.BitmapIdx);
  o.BitmapIdx = -1;
  KQVFreeObjectResources(o);
}

void TPictrelVect::RemoveOneObject(int32_t hobj) {
  fSelObj.erase(std::remove(fSelObj.begin(), fSelObj.end(), hobj), fSelObj.end());
  FreeObject(fObjHeap[hobj]);
  auto it = std::find(fObj.begin(), fObj.end(), hobj);
  if (it != fObj.end()) fObj.erase(it);
  if (hobj == fObjHeapCount - 1) --fObjHeapCount;
  DoVectorialChanged();
}

void TPictrelVect::RemoveObject(int32_t hobj) {
  // Validate before anything changes: a heap handle, -2 or -9.
  if (hobj != kKQVSelected) {
    if (hobj == kKQVTemplate) InvalidIndex();
    ObjRef(hobj);
    if (hobj == kKQVLast) hobj = fObjHeapCount - 1;
  }
  CancelInteracts();
  DoAutoUndo();
  if (hobj == kKQVSelected) {
    while (!fSelObj.empty()) RemoveOneObject(fSelObj.front());
  } else {
    RemoveOneObject(hobj);
  }
  Update();
}

void TPictrelVect::DropBitmaps() {
  for (TKQVBitmap& b : fBitmaps) delete b.fBitmap;
  fBitmaps.clear();
}

void TPictrelVect::RemoveAllObjects() {
  CancelInteracts();
  DoAutoUndo();
  for (int32_t h : fObj) FreeObject(fObjHeap[h]);
  fObj.clear();
  fObj.shrink_to_fit();
  fSelObj.clear();
  fObjHeap.reset();
  fObjHeapCount = fObjHeapAllocated = 0;
  // The template keeps its picture as the only entry.
  TKQBitmap* keep = nullptr;
  if (fNewObj.BitmapIdx >= 0 && fNewObj.BitmapIdx < BitmapsCount()) {
    keep = fBitmaps[fNewObj.BitmapIdx].fBitmap;
    fBitmaps[fNewObj.BitmapIdx].fBitmap = nullptr;
  }
  DropBitmaps();
  fNewObj.BitmapIdx = -1;
  if (keep) {
    fBitmaps.push_back(TKQVBitmap{keep, 1});
    fNewObj.BitmapIdx = 0;
  }
  DoVectorialChanged();
  Update();
}

// ---------------------------------------------------------------- shared pictures

void TPictrelVect::ReserveBitmapSlot() {
  if (fBitmaps.size() == fBitmaps.capacity()) fBitmaps.reserve(fBitmaps.size() * 2 + 4);
}

int32_t TPictrelVect::NewBitmapSlot() {
  for (int32_t i = 0; i < BitmapsCount(); ++i)
    if (!fBitmaps[i].fBitmap) return i;
  fBitmaps.push_back(TKQVBitmap{});
  return BitmapsCount() - 1;
}

void TPictrelVect::ReleaseBitmapSlot(int32_t index) {
  if (index < 0 || index >= BitmapsCount()) return;
  TKQVBitmap& e = fBitmaps[index];
  if (e.fRefCount <= 1) {
    delete e.fBitmap;
    e.fBitmap = nullptr;
    e.fRefCount = 0;
  } else {
    --e.fRefCount;
  }
}

void TPictrelVect::SetObjBitmapIndex(int32_t hobj, int32_t index) {
  TKQVObject& o = ObjRef(hobj);
  // An index naming no picture leaves the object without one.
  if (index >= BitmapsCount() || (index >= 0 && !fBitmaps[index].fBitmap)) index = -1;
  if (index < 0) {
    ReleaseBitmapSlot(o.BitmapIdx);
    o.BitmapIdx = index;
    return;
  }
  // Take the new entry before releasing the old one, which may be the same.
  if (fShareBitmaps) {
    ++fBitmaps[index].fRefCount;
    ReleaseBitmapSlot(o.BitmapIdx);
    o.BitmapIdx = index;
  } else {
    auto copy = std::make_unique<TKQBitmap>(fBitmaps[index].fBitmap);
    ReserveBitmapSlot();
    ReleaseBitmapSlot(o.BitmapIdx);
    const int32_t slot = NewBitmapSlot();
    fBitmaps[slot] = TKQVBitmap{copy.release(), 1};
    o.BitmapIdx = slot;
  }
}

void TPictrelVect::AssignObjBitmap(int32_t hobj, TKQBitmap* bitmap) {
  TKQVObject& o = ObjRef(hobj);
  if (!bitmap) {
    ReleaseBitmapSlot(o.BitmapIdx);
    o.BitmapIdx = -1;
    return;
  }
  const int32_t equal = fShareBitmaps ? FindEqualBitmap(bitmap) : -1;
  if (equal >= 0) {
    ++fBitmaps[equal].fRefCount;
    ReleaseBitmapSlot(o.BitmapIdx);
    o.BitmapIdx = equal;
    return;
  }
  // Copy first: the given bitmap may be the entry released below.
  auto copy = std::make_unique<TKQBitmap>(bitmap);
  ReserveBitmapSlot();
  ReleaseBitmapSlot(o.BitmapIdx);
  const int32_t slot = NewBitmapSlot();
  fBitmaps[slot] = TKQVBitmap{copy.release(), 1};
  o.BitmapIdx = slot;
}

TKQBitmap* TPictrelVect::GetBitmapByIndex(int32_t index) const {
  if (index < 0 || index >= BitmapsCount()) return nullptr;
  return fBitmaps[index].fBitmap;
}

int32_t TPictrelVect::FindEqualBitmap(TKQBitmap* bitmap) const {
  for (int32_t i = BitmapsCount() - 1; i >= 0; --i)
    if (fBitmaps[i].fBitmap && KQSameBitmaps(fBitmaps[i].fBitmap, bitmap)) return i;
  return -1;
}

void TPictrelVect::CompactBitmaps() {
  std::vector<int32_t> newIndex(fBitmaps.size(), -1);
  std::vector<TKQVBitmap> kept;
  for (size_t i = 0; i < fBitmaps.size(); ++i) {
    if (!fBitmaps[i].fBitmap) continue;
    newIndex[i] = static_cast<int32_t>(kept.size());
    kept.push_back(fBitmaps[i]);
  }
  fBitmaps = std::move(kept);
  const auto renumber = [&](TKQVObject& o) {
    if (o.BitmapIdx >= 0 && o.BitmapIdx < static_cast<int32_t>(newIndex.size()))
      o.BitmapIdx = newIndex[o.BitmapIdx];
  };
  renumber(fNewObj);
  for (int32_t h : fObj) renumber(fObjHeap[h]);
}
