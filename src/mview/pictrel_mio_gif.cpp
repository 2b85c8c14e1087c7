// TPictrelMIO: animated GIF loading. Each frame is composed on the logical
// screen as a player shows it (the previous frame's disposal first), so
// that every stored image is a whole, full-screen picture.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/gif/gif_codec.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "core/virtual_image_list.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

namespace {
constexpr int32_t kTypeGIF = 2;

// Frame (any format, its alpha channel optional) over the kq24RGB Canvas
// at (X, Y): blended by the frame's alpha; the canvas alpha takes the
// larger of the two. Parts outside the canvas are dropped.
void ComposeFrame(TKQBitmap& Canvas, TKQBitmap& Frame, int32_t X, int32_t Y) {
  const TKQBitmap* rgb = &Frame;
  TKQBitmap converted;
  if (Frame.PixelFormat() != kq24RGB) {
    converted.Assign(&Frame);
    converted.RemoveAlphaChannel();
    converted.SetPixelFormat(kq24RGB);
    rgb = &converted;
  }
  TKQBitmap* frameAlpha = Frame.AlphaChannelOpt();
  TKQBitmap* canvasAlpha = Canvas.AlphaChannel();
  const int32_t x0 = std::max(X, 0),
                x1 = std::min<int64_t>(int64_t(X) + Frame.Width(), Canvas.Width());
  const int32_t y0 = std::max(Y, 0),
                y1 = std::min<int64_t>(int64_t(Y) + Frame.Height(), Canvas.Height());
  for (int32_t y = y0; y < y1; ++y) {
    const auto* src = static_cast<const uint8_t*>(const_cast<TKQBitmap*>(rgb)->GetScanline(y - Y));
    const auto* sa =
        frameAlpha ? static_cast<const uint8_t*>(frameAlpha->GetScanline(y - Y)) : nullptr;
    auto* dst = static_cast<uint8_t*>(Canvas.GetScanline(y));
    auto* da = static_cast<uint8_t*>(canvasAlpha->GetScanline(y));
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = x - X;
      const uint8_t a = sa ? sa[sx] : 255;
      const uint8_t* s = src + 3 * sx;
      uint8_t* d = dst + 3 * x;
      if (a == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else if (a != 0) {
        for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
      }
      da[x] = std::max(da[x], a);
    }
  }
  canvasAlpha->SetFull(false);
}

// Where a frame was drawn.
struct TFramePlace {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

// The place back to the background colour, fully transparent.
void ClearToBackground(TKQBitmap& Canvas, const TFramePlace& R, TColor Background) {
  if (R.Width <= 0 || R.Height <= 0) return;
  const int32_t x2 = R.X + R.Width - 1, y2 = R.Y + R.Height - 1;
  Canvas.FillRect(R.X, R.Y, x2, y2, Background);
  Canvas.AlphaChannel()->FillRect(R.X, R.Y, x2, y2, 0);
  Canvas.AlphaChannel()->SetFull(false);
}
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
  TKQBitmap canvas;
  std::unique_ptr<TKQBitmap> saved;
  TKQGIFAction previousDisposal = ioGIF_None;
  TFramePlace previous;
  int32_t n = 0;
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
      // The logical screen is the file's word: it must be plausible for the
      // file before a canvas of that size is made.
      if (!fAborting && n >= 2 && !KQCheckImageSize(w, h, 8, available, kKQRatioRunLength))
        fAborting = true;
      // Every frame is stored as a whole screen: many small frames on a
      // large screen must fit the image store all together, or the load
      // fails before it fills the store (and the temporary folder).
      if (!fAborting && k == 0 && n >= 2) {
        const int64_t each = KQVirtualImageDataSize(w, h, KQPixelFormatBits[format], format, true);
        if (each < 0 || !m->ImageList()->CanHold(KQSteps(each, n))) fAborting = true;
      }
      if (!fAborting && n >= 2) {
        const TColor background = KQSwapRedBlue(p->GIF_Background());
        if (previousDisposal == ioGIF_RestorePrev && saved) {
          canvas.Assign(saved.get());
        } else if (previousDisposal == ioGIF_DrawBackground) {
          ClearToBackground(canvas, previous, background);
        }
        if (p->GIF_Action() == ioGIF_RestorePrev) {
          if (!saved) saved = std::make_unique<TKQBitmap>();
          saved->Assign(&canvas);
        }
        if (canvas.IsEmpty()) {
          if (!canvas.Allocate(w, h, kq24RGB)) throw EKQException("Out of memory");
          canvas.Fill(background);
          canvas.AlphaChannel()->Fill(0);
          canvas.AlphaChannel()->SetFull(false);
        }
        if (canvas.PixelFormat() != kq24RGB) canvas.SetPixelFormat(kq24RGB);
        if (canvas.Width() < w || canvas.Height() < h)
          canvas.Resize(w, h, background, 255, kqhLeft, kqvTop);
        ComposeFrame(canvas, *frame, p->GIF_XPos(), p->GIF_YPos());
        previous = TFramePlace{p->GIF_XPos(), p->GIF_YPos(), frame->Width(), frame->Height()};
        previousDisposal = p->GIF_Action();
        p->SetGIF_Action(ioGIF_DrawBackground);
        p->SetGIF_XPos(0);
        p->SetGIF_YPos(0);
        // The canvas keeps full colour between frames; the stored frame is
        // in the decoded format.
        frame->Assign(&canvas);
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
  Update();
  return !fAborting;
}
