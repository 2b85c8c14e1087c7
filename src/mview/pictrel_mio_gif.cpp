// TPictrelMIO: animated GIF loading. Each frame is composed on the logical
// screen as a player shows it (the previous frame's disposal first), so
// that every stored image is a whole, full-screen picture.

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/gif/gif_codec.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "core/virtual_image_list.h"
#include "io/gif_composition.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

namespace {
constexpr int32_t kTypeGIF = 2;
// What the composed screens of one file may cost: any animation gets this
// much, and more only as a multiple of the file's own size. GIFs made of
// camera clips compose to 4 to 7 times their size (one byte of
// colour and one of alpha per pixel); a file of a few bytes per frame on a
// huge screen, or of countless tiny frames, would otherwise fill the disk
// and hold the user-interface thread for minutes.
constexpr int64_t kComposedFloorBytes = int64_t(48) << 20;
constexpr int64_t kComposedPerFileByte = 48;
// What each frame costs beside its pixels: its viewer record, its parameter
// object with what they hold on the heap, the store's and the view's own
// entries, and another pass of the decoder over the file (frames are found
// by number from the start).
constexpr int64_t kFrameBookkeepingBytes = int64_t(32) << 10;
}  // namespace

bool TPictrelMIO::LoadFromStreamGIF(TStream& Stream) {
  TPictrelMView* m = MView();
  if (!m) return false;
  fAborting = false;
  m->LockPaint();
  struct TEnd {
    TPictrelMIO& mio;
    TPictrelMView& view;
    ~TEnd() {
      view.UnLockPaint();
      mio.DoFinishWork();
    }
  } end{*this, *m};
  TProgressRec progress = CodecProgress();
  const int64_t start = Stream.Position();
  const int64_t available = Stream.Size() - start;
  int32_t idx = InsertionIndex();
  double delay = 100;
  TKQGIFComposer composer;
  int32_t n = 0;
  const int32_t first = idx;
  int64_t storedBytes = 0;
  const int64_t budget =
      std::max(kComposedFloorBytes, std::max<int64_t>(available, 0) * kComposedPerFileByte);
  bool refused = false;
  for (int32_t k = 0;; ++k) {
    TIOParamsVals* p = BeginFrame(*m, idx, k);
    if (!p) break;
    Stream.Seek(start, soBeginning);
    auto frame = std::make_unique<TKQBitmap>();
    std::unique_ptr<TKQMask> mask;
    TKQPixelFormat format = kqnull;
    try {
      KQDecodeGIF(Stream, frame.get(), n, *p, progress, false, mask, false);
      if (!fAborting && (frame->Width() == 0 || frame->Height() == 0)) fAborting = true;
      if (!fAborting) {
        format = frame->PixelFormat();
        if (mask) frame->AlphaChannel()->CopyFromTKQMask(mask.get());
        if (fAutoAdjustDPI) {
          TKQBitmap* square = ResampleToSquarePixels(frame.get(), *p, fFilteredAdjustDPI);
          if (square != frame.get()) frame.reset(square);
        }
      }
      const int32_t w = std::max(p->GIF_WinWidth(), frame->Width());
      const int32_t h = std::max(p->GIF_WinHeight(), frame->Height());
      // Every frame is stored as a whole screen: many small frames on a
      // large screen must fit the image store all together, or the load
      // fails before it fills the store (and the temporary folder).
      if (!fAborting && n >= 2) {
        const int64_t each = KQVirtualImageDataSize(w, h, KQPixelFormatBits[format], format, true);
        if (each < 0 || (k == 0 && !m->ImageList()->CanHold(KQSteps(each, n)))) {
          fAborting = true;
        } else if (const int64_t whole = KQSteps(each + kFrameBookkeepingBytes, n);
                   k == 0 && (whole < 0 || whole > budget)) {
          // Every frame will be a whole screen: what the file costs is known
          // from its first frame, before anything is stored.
          fAborting = refused = true;
        } else {
          // Whole screens cost what the file is worth, or the file is refused.
          storedBytes += each + kFrameBookkeepingBytes;
          if (storedBytes > budget) fAborting = refused = true;
        }
      }
      if (!fAborting && n >= 2) {
        TKQBitmap* canvas = composer.Add(*frame, *p, available);
        // The canvas keeps full colour between frames; the stored frame is
        // in the decoded format.
        if (canvas)
          frame->Assign(canvas);
        else
          fAborting = true;
      }
      if (!fAborting && format != kqnull && frame->PixelFormat() != format)
        frame->SetPixelFormat(format);
    } catch (...) {
      fAborting = true;
    }
    p->SetImageIndex(idx);
    p->SetFileType(kTypeGIF);
    p->SetFileName(fLoadingFileName);
    if (fAborting || n <= 0) {
      m->DeleteImage(idx);
      if (n <= 0) fAborting = true;
    } else {
      StoreFrame(*m, idx, *frame);
      m->SetImageBackground(idx, KQSwapRedBlue(p->GIF_Background()));
      if (p->GIF_DelayTime() >= 1) delay = p->GIF_DelayTime() * 10.0;
      m->SetImageDelayTime(idx, delay);
      ++idx;
    }
    frame.reset();
    if (OnProgress && n > 0) OnProgress(this, static_cast<int>(std::trunc(k * (100.0 / n))));
    if (fAborting || k + 1 >= n) break;
  }
  // A refused file leaves nothing behind.
  if (refused)
    for (int32_t i = idx - 1; i >= first; --i) m->DeleteImage(i);
  Update();
  return !fAborting;
}
