// The drawing order and the lookups over it, the extents of all objects,
// hiding them, and burning objects into the image or another bitmap.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/bitmap_beside.h"
#include "core/codec_limits.h"
#include "vector/pictrel_vect.h"
#include "view/layers.h"

// fObj lists handles from back to front, and a handle is an index into fObjHeap, so position and
// handle are different numbers.
int32_t TPictrelVect::GetObjFromIndex(int32_t idx) const {
  if (idx < 0 || idx >= ObjectsCount()) return -1;
  return fObj[static_cast<size_t>(idx)];
}

// The -1 result also serves the reordering methods as the test for a handle that is not in the
// drawing order.
int32_t TPictrelVect::GetIndexFromObj(int32_t hobj) const {
  const auto it = std::find(fObj.begin(), fObj.end(), hobj);
  return it == fObj.end() ? -1 : static_cast<int32_t>(it - fObj.begin());
}

int32_t TPictrelVect::GetObjFromName(const std::string& oName) const {
  // The search runs from the front, so among objects sharing a name the frontmost is returned. A
  // null name matches an empty oName.
  for (auto it = fObj.rbegin(); it != fObj.rend(); ++it) {
    const char* name = fObjHeap[*it].Name;
    if (oName == (name ? name : "")) return *it;
  }
  return -1;
}

int32_t TPictrelVect::GetObjFromID(int32_t oID) const {
  for (auto it = fObj.rbegin(); it != fObj.rend(); ++it)
    if (fObjHeap[*it].ID == oID) return *it;
  return -1;
}

// Left and Top stay 0 whatever the objects' positions; Right and Bottom lie one past the largest
// coordinate. An object spanning 10 to 63 gives Right 64. The sums are 64-bit because a coordinate
// of INT32_MAX plus one would overflow, and the result is then clamped back to 32 bits.
TRect TPictrelVect::ObjectsExtents() const {
  if (fObj.empty()) return TRect{0, 0, 0, 0};
  int64_t right = INT64_MIN, bottom = INT64_MIN;
  for (int32_t h : fObj) {
    const TKQVObject& o = fObjHeap[h];
    right = std::max<int64_t>(right, int64_t{std::max(o.x1, o.x2)} + 1);
    bottom = std::max<int64_t>(bottom, int64_t{std::max(o.y1, o.y2)} + 1);
  }
  const auto sat = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return TRect{0, 0, sat(right), sat(bottom)};
}

void TPictrelVect::SetObjFrontOf(int32_t hobj, int32_t refobj) {
  const auto one = [&](int32_t h) {
    const int32_t idx = GetIndexFromObj(h);
    if (idx < 0) return;
    int32_t ref = refobj;
    // kKQVLast as reference means one step forward. For the frontmost object the lookup gives -1,
    // and the object is put back at the end where it was.
    if (ref == kKQVLast) ref = GetObjFromIndex(idx + 1);
    // A reference outside the drawing order (or the object itself) moves nothing.
    if (ref >= 0 && (ref == h || GetIndexFromObj(ref) < 0)) return;
    // The erase shifts later positions, so the reference is looked up again afterwards. With the
    // order 5, 7, 9, moving 5 in front of 9 leaves 7, 9, finds 9 at position 1 and inserts at 2,
    // giving 7, 9, 5.
    fObj.erase(fObj.begin() + idx);
    if (ref >= 0)
      fObj.insert(fObj.begin() + GetIndexFromObj(ref) + 1, h);
    else
      fObj.push_back(h);
  };
  if (hobj == kKQVSelected) {
    // Objects move one by one in selection order. With a fixed reference each lands directly in
    // front of it, so the last selected ends up closest to the reference.
    const std::vector<int32_t> sel = fSelObj;
    for (int32_t h : sel) one(h);
  } else {
    one(hobj);
  }
  Update();
}

void TPictrelVect::SetObjBackTo(int32_t hobj, int32_t refobj) {
  const auto one = [&](int32_t h) {
    const int32_t idx = GetIndexFromObj(h);
    if (idx < 0) return;
    int32_t ref = refobj;
    // Here kKQVLast means one step back; the rearmost object gets -1 and stays at position 0.
    if (ref == kKQVLast) ref = idx > 0 ? GetObjFromIndex(idx - 1) : -1;
    if (ref >= 0 && (ref == h || GetIndexFromObj(ref) < 0)) return;
    fObj.erase(fObj.begin() + idx);
    // Inserting at the reference's own position pushes the reference forward. With 5, 7, 9, moving
    // 9 behind 7 gives 5, 9, 7.
    fObj.insert(fObj.begin() + (ref >= 0 ? GetIndexFromObj(ref) : 0), h);
  };
  if (hobj == kKQVSelected) {
    const std::vector<int32_t> sel = fSelObj;
    for (int32_t h : sel) one(h);
  } else {
    one(hobj);
  }
  Update();
}

void TPictrelVect::SetAllObjectsHidden(bool v) {
  if (v == fAllObjectsHidden) return;
  fAllObjectsHidden = v;
  Update();
  if (HandleAllocated()) Repaint();
}

// ---------------------------------------------------------------- into pixels

bool TPictrelVect::DrawIntoBitmap(TKQBitmap* Target, int32_t Layer, int32_t hobj, bool Antialias,
                                  bool AdaptBitmapPixelFormat) {
  if (!Target) return true;
  // The destructor puts both drawing flags back on every way out, including the early returns and
  // an exception from the drawing.
  struct TRestore {
    TPictrelVect& v;
    bool render, fast;
    ~TRestore() {
      v.fObjGraphicRender = render;
      v.fFastDrawing = fast;
    }
  } restore{*this, fObjGraphicRender, fFastDrawing};
  // The flag is only ever raised here: without Antialias the viewer's own setting stays in force.
  if (Antialias) fObjGraphicRender = true;
  fFastDrawing = false;
  if (AdaptBitmapPixelFormat && Target->PixelFormat() != kq24RGB) {
    Target->SetPixelFormat(kq24RGB);
    // The format is read again because the conversion may not have taken effect; drawing then does
    // not start.
    if (Target->PixelFormat() != kq24RGB) return false;
  }
  if (Target->Width() == 0 || Target->Height() == 0) {
    const TRect e = ObjectsExtents();
    // Widened to 64 bits since Right and Bottom may already be INT32_MAX. With no objects the
    // extents are zero and the target becomes 1 by 1.
    const int64_t w = int64_t{e.Right} + 1, h = int64_t{e.Bottom} + 1;
    TKQPixelFormat pf = Target->PixelFormat();
    if (pf == kqnull) pf = kq24RGB;
    // Objects far away must not make an image of any size.
    if (!KQCheckImageSize(w, h, std::max(Target->BitCount(), 24), 0, 0)) return false;
    if (!Target->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), pf)) return false;
  }
  // Cleared before drawing so that an earlier drawing cannot make this one count as incomplete;
  // the exchange below clears it again for the next.
  fObjDrawLeftOut = false;
  DrawObjects(true, Target, Antialias, hobj, Layer, true);
  return !std::exchange(fObjDrawLeftOut, false);
}

bool TPictrelVect::DrawObjectsToBitmap(TKQBitmap* Target, bool Antialias,
                                       bool AdaptBitmapPixelFormat) {
  return DrawIntoBitmap(Target, -1, kKQVAll, Antialias, AdaptBitmapPixelFormat);
}

bool TPictrelVect::DrawOneObjectToBitmap(int32_t hobj, TKQBitmap* Target, bool Antialias,
                                         bool AdaptBitmapPixelFormat) {
  ObjRef(hobj);
  return DrawIntoBitmap(Target, -1, hobj, Antialias, AdaptBitmapPixelFormat);
}

bool TPictrelVect::CopyObjectsToBack(bool Antialias, bool AdaptBitmapPixelFormat) {
  return CopyObjectToBack(kKQVAll, Antialias, AdaptBitmapPixelFormat);
}

bool TPictrelVect::CopyObjectToBack(int32_t hobj, bool Antialias, bool AdaptBitmapPixelFormat) {
  if (hobj != kKQVSelected && hobj != kKQVAll) ObjRef(hobj);
  // Each picture is drawn as a copy and takes the copy only when every
  // drawing was whole: a burn left partial changes no pixel.
  struct TDrawn {
    TKQBitmap* into;
    std::unique_ptr<TKQBitmap> copy;
  };
  std::vector<TDrawn> drawn;
  bool whole = true;
  try {
    // The selection is expanded into its handles, while kKQVAll stays a single entry and is passed
    // on to DrawObjects as it is.
    const std::vector<int32_t> handles =
        hobj == kKQVSelected ? fSelObj : std::vector<int32_t>{hobj};
    // The current bitmap is drawn into its own layer.
    SyncLayers();
    const auto drawInto = [&](TKQBitmap* b, int32_t layer) {
      // A picture without pixels holds nothing to burn into.
      if (!b || b->IsEmpty()) return true;
      auto copy = std::make_unique<TKQBitmap>();
      copy->SetLocation(b->Location() == kqFile ? kqFile : kqMemory);
      if (!copy->AssignWhole(b)) return false;
      for (int32_t h : handles)
        if (!DrawIntoBitmap(copy.get(), layer, h, Antialias, AdaptBitmapPixelFormat)) return false;
      drawn.push_back(TDrawn{b, std::move(copy)});
      return true;
    };
    if (fObjAnchorToLayers) {
      for (int32_t i = 0; whole && i < LayersCount(); ++i) whole = drawInto(Layers(i)->Bitmap, i);
    } else {
      whole = drawInto(KQBitmap(), -1);
    }
  } catch (const std::bad_alloc&) {
    // No room while drawing: nothing is burnt.
    whole = false;
  }
  // Every profile is carried before any picture takes its copy: one that
  // finds no room then leaves every layer as it was.
  for (size_t i = 0; whole && i < drawn.size(); ++i)
    whole = KQCarryProfile(*drawn[i].copy, *drawn[i].into);
  // Kept apart from whole: if one picture takes its copy and a later one fails, the result is
  // false, yet ImageChange must still report the pixels that did change.
  bool changed = false;
  for (size_t i = 0; whole && i < drawn.size(); ++i) {
    whole = drawn[i].into->TakeWhole(drawn[i].copy.get());
    changed = changed || whole;
  }
  Update();
  if (changed) ImageChange();
  return whole;
}
