// TPictrelView: the selection record, selection files, merging a saved
// selection into the current one, and the stack of saved selections.

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/mask.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "view/pictrel_view.h"
#include "view/view_streams.h"
#include "platform/bound_library.h"

namespace {

// As X1 of a record this marks an empty box. Being the largest int32_t, it gives way to any real
// column in a std::min.
constexpr int32_t kEmptyBox = std::numeric_limits<int32_t>::max();

// A mask pixel as a strength 0..255: a set 1-bit pixel is fully selected.
inline uint8_t MaskValue(const uint8_t* row, int32_t x, int32_t bpp) {
  if (bpp == 8) return row[x];
  // The leftmost pixel is the highest bit: x = 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// In a 1-bit mask any non-zero strength sets the pixel, so even 1 becomes fully selected. The
// neighbouring bits are kept.
inline void PutMaskValue(uint8_t* row, int32_t x, int32_t bpp, uint8_t v) {
  if (bpp == 8) {
    row[x] = v;
  } else if (v) {
    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
  } else {
    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
  }
}

}  // namespace

// Reads the fields in exactly the order SaveSelectionToStream writes them; change both together.
// It touches only Rec, so a failure leaves the viewer's selection alone.
bool KQReadSelectionRecord(TKQFieldReader& r, TKQSelectionRecord& Rec) {
  Rec.Width = r.Get<int32_t>();
  Rec.Height = r.Get<int32_t>();
  const int32_t n = r.Get<int32_t>();
  // A point takes 8 bytes, so a count the rest of the stream cannot hold is refused before memory
  // is reserved for it. The product is formed in 64 bits, where it cannot overflow.
  if (!r.Ok() || Rec.Width < 0 || Rec.Height < 0 || Rec.Width > kKQMaxImageDimension ||
      Rec.Height > kKQMaxImageDimension || n < 0 || int64_t{n} * 8 > r.Left())
    return false;
  Rec.Points.resize(static_cast<size_t>(n));
  for (TPoint& p : Rec.Points) {
    p.X = r.Get<int32_t>();
    p.Y = r.Get<int32_t>();
    // The record marks a break by x alone; the viewer's polygons by both.
    if (p.X == kKQPolyBreak) p.Y = kKQPolyBreak;
  }
  Rec.PolyX1 = r.Get<int32_t>();
  Rec.PolyY1 = r.Get<int32_t>();
  Rec.PolyX2 = r.Get<int32_t>();
  Rec.PolyY2 = r.Get<int32_t>();
  Rec.Selected = r.Bool();
  Rec.LayerX = r.Get<int32_t>();
  Rec.LayerY = r.Get<int32_t>();
  Rec.BitsPerPixel = r.Get<int32_t>();
  Rec.X1 = r.Get<int32_t>();
  Rec.Y1 = r.Get<int32_t>();
  Rec.X2 = r.Get<int32_t>();
  Rec.Y2 = r.Get<int32_t>();
  Rec.Full = r.Bool();
  if (!r.Ok() || (Rec.BitsPerPixel != 1 && Rec.BitsPerPixel != 8)) return false;
  // X1 alone decides that the box is empty, and the other three get fixed values. Any other box
  // must lie inside the mask, which MergeSelectionFromStream relies on when it indexes the rows.
  if (Rec.X1 == kEmptyBox) {
    Rec.Y1 = kEmptyBox;
    Rec.X2 = Rec.Y2 = 0;
  } else if (Rec.X1 < 0 || Rec.Y1 < 0 || Rec.X1 > Rec.X2 || Rec.Y1 > Rec.Y2 ||
             Rec.X2 >= Rec.Width || Rec.Y2 >= Rec.Height) {
    return false;
  }
  // The length of the bits is not stored but follows from the size and depth read above.
  const int64_t bytes = KQSelectionRowLen(Rec.Width, Rec.BitsPerPixel) * Rec.Height;
  return r.Block(bytes, Rec.Bits);
}

// ---------------------------------------------------------------- writing

void TPictrelView::SaveSelectionToStream(TStream& Stream) {
  TKQServiceOperation operation;
  TKQFieldWriter w(Stream);
  TKQMask* m = fSelectionMask.get();
  const int32_t bpp = m->BitsPerPixel() == 8 ? 8 : 1;
  w.Put<int32_t>(m->Width());
  w.Put<int32_t>(m->Height());
  const std::vector<TPoint>& pts = fHPolySel->Points;
  w.Put<int32_t>(static_cast<int32_t>(pts.size()));
  for (const TPoint& p : pts) {
    w.Put<int32_t>(p.X);
    w.Put<int32_t>(p.Y);
  }
  w.Put<int32_t>(fHPolySel->X1);
  w.Put<int32_t>(fHPolySel->Y1);
  w.Put<int32_t>(fHPolySel->X2);
  w.Put<int32_t>(fHPolySel->Y2);
  w.Bool(fSel);
  // The layer position is what lets kqrsSyncLayers work out the shift when loading.
  TKQLayer* l = CurrentLayer();
  w.Put<int32_t>(l ? l->PosX : 0);
  w.Put<int32_t>(l ? l->PosY : 0);
  w.Put<int32_t>(bpp);
  w.Put<int32_t>(m->X1());
  w.Put<int32_t>(m->Y1());
  w.Put<int32_t>(m->X2());
  w.Put<int32_t>(m->Y2());
  w.Bool(m->Full());
  const int64_t bytes = KQSelectionRowLen(m->Width(), bpp) * m->Height();
  if (bytes <= 0) return;
  // The bits are written as they stand only if their total length is what the reader will compute.
  // Otherwise zeros of that length keep the record readable.
  if (m->BitsPerPixel() == bpp && m->Rowlen() * m->Height() == bytes) {
    w.Bytes(m->GetBits(), bytes);
  } else {
    const std::vector<uint8_t> zero(static_cast<size_t>(bytes), 0);
    w.Bytes(zero.data(), bytes);
  }
}

void TPictrelView::SaveSelectionToFile(const std::string& FileName) {
  TKQServiceOperation operation;
  TKQSaveFileStream f(FileName);
  SaveSelectionToStream(f);
  // Reached only if writing did not throw.
  f.Commit();
}

// ---------------------------------------------------------------- loading

void TPictrelView::ApplySelectionRecord(const TKQSelectionRecord& Rec, TKQRSOptions Options) {
  AnimPolygonClear(fHPolySel);
  fHPolySel->Points = Rec.Points;
  // The points are assigned as a whole rather than appended, so the polygon's bounds are set by
  // hand.
  fHPolySel->X1 = Rec.PolyX1;
  fHPolySel->Y1 = Rec.PolyY1;
  fHPolySel->X2 = Rec.PolyX2;
  fHPolySel->Y2 = Rec.PolyY2;
  fSel = Rec.Selected;

  TKQMask* m = fSelectionMask.get();
  // The mask first takes the record's own size, so the bits can be copied in one block; it is
  // fitted to the bitmap further down.
  m->AllocateBits(Rec.Width, Rec.Height, Rec.BitsPerPixel);
  if (!Rec.Bits.empty()) std::memcpy(m->GetBits(), Rec.Bits.data(), Rec.Bits.size());
  // Copying raw bits does not tell the mask what they contain, so box and full flag come from the
  // record.
  m->SetBox(Rec.X1, Rec.Y1, Rec.X2, Rec.Y2);
  m->SetFull(Rec.Full);

  // MoveSelection and DeSelect may run before the state is complete. UnLockUpdate below must be
  // reached on every path, so do not return in between.
  LockUpdate();
  const int32_t bw = fKQBitmap ? fKQBitmap->Width() : 0;
  const int32_t bh = fKQBitmap ? fKQBitmap->Height() : 0;
  if (Options.Contains(kqrsSyncLayers)) {
    AnimPolygonClear(fHPolySel);
    // One move by the difference of the two layer positions, in 64 bits: a
    // move that leaves the image leaves nothing selected.
    TKQLayer* l = CurrentLayer();
    // A layer saved at x = 50 and now at 20 gives dx = 30, which keeps the selection at the same
    // place in the image.
    const int64_t dx = int64_t{Rec.LayerX} - (l ? l->PosX : 0);
    const int64_t dy = int64_t{Rec.LayerY} - (l ? l->PosY : 0);
    if (dx >= bw || dy >= bh || dx <= -int64_t{Rec.Width} || dy <= -int64_t{Rec.Height} ||
        m->IsEmpty()) {
      m->AllocateBits(bw, bh, Rec.BitsPerPixel);
    } else {
      int32_t ox = static_cast<int32_t>(dx), oy = static_cast<int32_t>(dy);
      // The mask is enlarged before the move so that shifted pixels are not cut off, then cropped:
      // 100 columns moved by 30 need 130 before being cut to a bitmap of 80.
      m->Resize(std::max(Rec.Width, bw) + std::max(ox, 0),
                std::max(Rec.Height, bh) + std::max(oy, 0));
      m->TranslateBitmap(ox, oy, true);
      m->Resize(bw, bh);
    }
    m->SyncFull();
    m->SyncRect();
  } else if (Rec.Width != bw || Rec.Height != bh) {
    if (m->IsEmpty()) {
      m->Resize(bw, bh);
    } else {
      if (Options.Contains(kqrsMoveToAdapt)) {
        // Moves the box so that its last column is bw - 1: with bw = 80, a box of 70..99 moves by
        // 80 - 30 - 70 = -20 to 50..79. This must precede the Resize, which would cut off the part
        // outside.
        if (m->X2() > bw - 1) MoveSelection(bw - (m->X2() - m->X1() + 1) - m->X1(), 0);
        // The first move may have left nothing selected, so the mask is tested again.
        if (!m->IsEmpty() && m->Y2() > bh - 1)
          MoveSelection(0, bh - (m->Y2() - m->Y1() + 1) - m->Y1());
      }
      m->Resize(bw, bh);
      m->SyncFull();
      m->SyncRect();
    }
  }
  // The mask has the last word, whatever Rec.Selected said.
  if (m->IsEmpty())
    DeSelect();
  else
    fSel = true;
  ShowSelection(false);
  UnLockUpdate();
  Update();
}

// The record is read completely before anything is applied, so false means the current selection
// is unchanged.
bool TPictrelView::LoadSelectionFromStream(TStream& Stream, TKQRSOptions Options) {
  TKQServiceOperation operation;
  TKQFieldReader r(Stream);
  TKQSelectionRecord rec;
  if (!KQReadSelectionRecord(r, rec)) return false;
  ApplySelectionRecord(rec, Options);
  return true;
}

// Joins the two selections by keeping the larger strength of each pixel, so overlapping areas
// never get weaker.
bool TPictrelView::MergeSelectionFromStream(TStream& Stream) {
  TKQServiceOperation operation;
  TKQFieldReader r(Stream);
  TKQSelectionRecord rec;
  if (!KQReadSelectionRecord(r, rec)) return false;
  // A merged selection has no polygon.
  AnimPolygonClear(fHPolySel);
  TKQMask* m = fSelectionMask.get();
  const bool wasFull = m->Full();
  if (!rec.Empty() && m->Width() > 0 && m->Height() > 0 &&
      (m->BitsPerPixel() == 1 || m->BitsPerPixel() == 8)) {
    // The record's box is inside its mask (checked when read); the part
    // outside the viewer's mask is left out.
    const int32_t x2 = std::min(rec.X2, m->Width() - 1), y2 = std::min(rec.Y2, m->Height() - 1);
    const int64_t srcRow = KQSelectionRowLen(rec.Width, rec.BitsPerPixel);
    // Must come before GetScanline, as the loop writes through the row pointers unchecked.
    m->EnsureBits();
    int32_t bx1 = m->X1(), by1 = m->Y1(), bx2 = m->X2(), by2 = m->Y2();
    for (int32_t y = rec.Y1; y <= y2; ++y) {
      // The record stores its rows bottom up: with a height of 10, y = 0 is row 9.
      const uint8_t* src = rec.Bits.data() + (rec.Height - 1 - y) * srcRow;
      uint8_t* dst = m->GetScanline(y);
      bool any = false;
      for (int32_t x = rec.X1; x <= x2; ++x) {
        const uint8_t s = MaskValue(src, x, rec.BitsPerPixel);
        if (s > MaskValue(dst, x, m->BitsPerPixel())) {
          PutMaskValue(dst, x, m->BitsPerPixel(), s);
          any = true;
          bx1 = std::min(bx1, x);
          bx2 = std::max(bx2, x);
        }
      }
      // The box grows only by pixels that were actually raised.
      if (any) {
        by1 = std::min(by1, y);
        by2 = std::max(by2, y);
      }
    }
    m->SetBox(bx1, by1, bx2, by2);
  }
  m->SetFull(wasFull && rec.Full);
  fSel = !m->IsEmpty();
  ShowSelection(false);
  RepaintSelection();
  Update();
  return true;
}

bool TPictrelView::LoadSelectionFromFile(const std::string& FileName, TKQRSOptions Options) {
  TKQServiceOperation operation;
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadSelectionFromStream(f, Options);
}

bool TPictrelView::MergeSelectionFromFile(const std::string& FileName) {
  TKQServiceOperation operation;
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return MergeSelectionFromStream(f);
}

// ---------------------------------------------------------------- the saved-selection stack

void TPictrelView::SaveSelection() {
  // Uses the same record as the files, so restoring goes through the same checks.
  auto s = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(*s);
  fSavedSelections.push_back(std::move(s));
}

bool TPictrelView::RestoreSelection(bool Remove, TKQRSOptions Options) {
  if (fSavedSelections.empty()) return false;
  TMemoryStream& s = *fSavedSelections.back();
  // Writing left the position at the end, and an entry that is kept can be read again later.
  s.SetPosition(0);
  const bool result = LoadSelectionFromStream(s, Options);
  // Removed only after loading, because s refers to this entry. It goes even if loading failed.
  if (Remove) fSavedSelections.pop_back();
  return result;
}

bool TPictrelView::DiscardSavedSelection() {
  if (fSavedSelections.empty()) return false;
  fSavedSelections.pop_back();
  return true;
}
