#pragma once

// A frame kept in its file that is read only to be copied out
// (CopyToKQBitmap) goes straight to the caller's bitmap instead of the
// viewer's store: stored, a screen would be written to the temporary store,
// read back once and, a few frames later, dropped again. A frame asked for
// again is composed again (from the player's nearest keyframe).

class TKQBitmap;
struct TKQImageInfo;

// While it lives, a load of Record's picture by View on this thread may
// deliver the picture to Dest.
class TKQFrameCopy {
 public:
  TKQFrameCopy(const void* View, const TKQImageInfo* Record, TKQBitmap* Dest);
  ~TKQFrameCopy();
  TKQFrameCopy(const TKQFrameCopy&) = delete;
  TKQFrameCopy& operator=(const TKQFrameCopy&) = delete;

  // The copy asked for of Record by View on this thread, or null.
  static TKQFrameCopy* For(const void* View, const TKQImageInfo* Record);
  // Picture into Dest as the store would have handed it back (an alpha
  // channel all opaque is none); Picture is left empty or as it was.
  void Deliver(TKQBitmap& Picture);
  bool Delivered() const { return fDelivered; }

 private:
  const void* fView;
  const TKQImageInfo* fRecord;
  TKQBitmap* fDest;
  bool fDelivered = false;
  TKQFrameCopy* fOuter;
};
