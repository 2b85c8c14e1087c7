#include "io/gif_composition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/view_types.h"
#include "io/params.h"

namespace {

// Frame over the kq24RGB Canvas at (X, Y), blended by the frame's alpha;
// the canvas alpha takes the larger of the two. Parts outside the canvas
// are dropped.
void DrawFrame(TKQBitmap& Canvas, TKQBitmap& Frame, int32_t X, int32_t Y) {
  TKQBitmap* rgb = &Frame;
  TKQBitmap converted;
  if (Frame.PixelFormat() != kq24RGB) {
    converted.Assign(&Frame);
    converted.RemoveAlphaChannel();
    converted.SetPixelFormat(kq24RGB);
    rgb = &converted;
  }
  TKQBitmap* frameAlpha = Frame.AlphaChannelOpt();
  TKQBitmap* canvasAlpha = Canvas.AlphaChannel();
  const int32_t x0 = std::max(X, 0);
  const auto x1 =
      static_cast<int32_t>(std::min<int64_t>(int64_t(X) + Frame.Width(), Canvas.Width()));
  const int32_t y0 = std::max(Y, 0);
  const auto y1 =
      static_cast<int32_t>(std::min<int64_t>(int64_t(Y) + Frame.Height(), Canvas.Height()));
  for (int32_t y = y0; y < y1; ++y) {
    const auto* src = static_cast<const uint8_t*>(rgb->GetScanline(y - Y));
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

// The distinct colours of a kq24RGB picture's rows, counted up to
// Limit + 1, and whether they are black and white alone.
int32_t CountColours(TKQBitmap& Picture, size_t Limit, bool& BlackAndWhite) {
  std::unordered_set<uint32_t> seen;
  BlackAndWhite = true;
  for (int32_t y = 0; y < Picture.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(Picture.GetScanline(y));
    if (!row) return static_cast<int32_t>(Limit + 1);
    uint32_t last = UINT32_MAX;
    for (int32_t x = 0; x < Picture.Width(); ++x, row += 3) {
      const uint32_t c = row[0] | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16;
      if (c == last) continue;
      last = c;
      if (c != 0 && c != 0xFFFFFF) BlackAndWhite = false;
      if (seen.insert(c).second && seen.size() > Limit) return static_cast<int32_t>(seen.size());
    }
  }
  return static_cast<int32_t>(seen.size());
}

}  // namespace

bool TKQGIFComposer::CopyFrom(TKQGIFComposer& Other) {
  fPreviousDisposal = Other.fPreviousDisposal;
  fPreviousX = Other.fPreviousX;
  fPreviousY = Other.fPreviousY;
  fPreviousWidth = Other.fPreviousWidth;
  fPreviousHeight = Other.fPreviousHeight;
  fSaved.reset();
  bool whole = Other.fCanvas.IsEmpty() ? (fCanvas.FreeImage(true), true)
                                       : fCanvas.AssignWhole(&Other.fCanvas);
  if (whole && Other.fSaved) {
    fSaved = std::make_unique<TKQBitmap>();
    whole = fSaved->AssignWhole(Other.fSaved.get());
  }
  if (!whole) {
    fCanvas.FreeImage(true);
    fSaved.reset();
  }
  return whole;
}

int64_t TKQGIFComposer::Bytes() {
  // A canvas is kq24RGB with an alpha channel: four bytes a pixel.
  auto of = [](TKQBitmap& b) { return b.IsEmpty() ? 0 : int64_t(b.Width()) * b.Height() * 4; };
  return of(fCanvas) + (fSaved ? of(*fSaved) : 0);
}

void TKQGIFComposer::HandOver(TKQBitmap& Target, TKQPixelFormat Decoded) {
  Target.Assign(&fCanvas);
  TKQPixelFormat format = kq24RGB;
  if (Decoded == kq1g || Decoded == kq8p) {
    bool blackAndWhite = false;
    const int32_t colours = CountColours(fCanvas, 256, blackAndWhite);
    if (Decoded == kq1g && blackAndWhite)
      format = kq1g;
    else if (Decoded == kq8p && colours <= 256)
      format = kq8p;
  }
  if (Target.PixelFormat() != format) Target.SetPixelFormat(format);
}

TKQComposedSaveDepth::TKQComposedSaveDepth(TKQBitmap* Picture, TIOParamsVals* Params) {
  if (!Picture || !Params || !Params->GIF_Composed() || Picture->IsEmpty()) return;
  int32_t bits = 8, samples = 1;
  switch (Picture->PixelFormat()) {
    case kq1g:
      bits = 1;
      break;
    case kq8p:
      break;
    case kq24RGB: {
      bool blackAndWhite = false;
      if (CountColours(*Picture, 256, blackAndWhite) > 256) samples = 3;
      break;
    }
    default:
      return;
  }
  fParams = Params;
  fBits = Params->BitsPerSample();
  fSamples = Params->SamplesPerPixel();
  Params->SetBitsPerSample(bits);
  Params->SetSamplesPerPixel(samples);
}

TKQComposedSaveDepth::~TKQComposedSaveDepth() {
  if (!fParams) return;
  fParams->SetBitsPerSample(fBits);
  fParams->SetSamplesPerPixel(fSamples);
}

TKQBitmap* TKQGIFComposer::Add(TKQBitmap& Frame, TIOParamsVals& Params, int64_t Available) {
  const TColor background = KQSwapRedBlue(Params.GIF_Background());
  // The previous frame goes as it asked to go.
  if (fPreviousDisposal == ioGIF_RestorePrev && fSaved) {
    fCanvas.Assign(fSaved.get());
  } else if (fPreviousDisposal == ioGIF_DrawBackground && fPreviousWidth > 0 &&
             fPreviousHeight > 0 && !fCanvas.IsEmpty()) {
    const int32_t x2 = fPreviousX + fPreviousWidth - 1, y2 = fPreviousY + fPreviousHeight - 1;
    fCanvas.FillRect(fPreviousX, fPreviousY, x2, y2, background);
    fCanvas.AlphaChannel()->FillRect(fPreviousX, fPreviousY, x2, y2, 0);
    fCanvas.AlphaChannel()->SetFull(false);
  }
  // The logical screen is the file's word: the canvas it asks for must be
  // plausible for the data before it is made. The canvas only grows, so the
  // size checked is the one it grows to (one frame's wide screen and the
  // next one's tall screen make a canvas neither asked for alone).
  const int32_t w = std::max({Params.GIF_WinWidth(), Frame.Width(), fCanvas.Width()});
  const int32_t h = std::max({Params.GIF_WinHeight(), Frame.Height(), fCanvas.Height()});
  if (fCanvas.IsEmpty() || fCanvas.Width() < w || fCanvas.Height() < h) {
    if (!KQCheckImageSize(w, h, 8, Available, kKQRatioRunLength)) return nullptr;
  }
  if (fCanvas.IsEmpty()) {
    if (!fCanvas.Allocate(w, h, kq24RGB)) return nullptr;
    fCanvas.Fill(background);
    fCanvas.AlphaChannel()->Fill(0);
    fCanvas.AlphaChannel()->SetFull(false);
  }
  if (fCanvas.PixelFormat() != kq24RGB) fCanvas.SetPixelFormat(kq24RGB);
  if (fCanvas.Width() < w || fCanvas.Height() < h) {
    // A canvas that cannot grow (no room) composes nothing, as one that
    // cannot be made.
    fCanvas.Resize(w, h, background, 255, kqhLeft, kqvTop);
    if (fCanvas.Width() < w || fCanvas.Height() < h) return nullptr;
  }
  // What a later frame restores is the screen this frame is drawn on.
  if (Params.GIF_Action() == ioGIF_RestorePrev) {
    if (!fSaved) fSaved = std::make_unique<TKQBitmap>();
    fSaved->Assign(&fCanvas);
  }
  DrawFrame(fCanvas, Frame, Params.GIF_XPos(), Params.GIF_YPos());
  fPreviousX = Params.GIF_XPos();
  fPreviousY = Params.GIF_YPos();
  fPreviousWidth = Frame.Width();
  fPreviousHeight = Frame.Height();
  fPreviousDisposal = Params.GIF_Action();
  Params.SetGIF_Action(ioGIF_DrawBackground);
  Params.SetGIF_XPos(0);
  Params.SetGIF_YPos(0);
  Params.SetGIF_Composed(true);
  return &fCanvas;
}

bool TKQGIFPlayer::Open(TStream& Stream, TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  fComposer.reset();
  fNext = 0;
  fKeys.clear();
  fKeyBytes = 0;
  fInterval = 0;
  fNoKeyframes = false;
  fDecodes = 0;
  fIndex = TKQGIFIndex{};
  const TKQGIFFileOps& ops = KQGIFFileOps();
  if (!ops.IndexFrames || !ops.DecodeFrame || !ops.IndexFrames(Stream, fIndex, Progress)) {
    fIndex = TKQGIFIndex{};
    abort.Flag() = true;
  }
  fEnd = Stream.Position();
  return !abort.Flag();
}

void TKQGIFPlayer::KeepKeyframe() {
  if (fNoKeyframes || fNext < 1 || !fComposer) return;
  if (fInterval == 0) {
    // Chosen once the screen is known: about the square root of the frames
    // apart (as many keyframes as frames between them), wider when that many
    // screens do not fit.
    const int64_t screen = fComposer->Bytes();
    const int64_t n = FrameCount();
    const int64_t fit = screen > 0 ? fKeyBudget / screen : 0;
    if (fit < 1) {
      fNoKeyframes = true;
      return;
    }
    const auto root = static_cast<int64_t>(std::ceil(std::sqrt(double(n))));
    fInterval =
        static_cast<int32_t>(std::clamp<int64_t>(std::max(root, (n + fit - 1) / fit), 1, n));
    fKeys.resize(size_t(n / fInterval + 1));
  }
  if (fNext % fInterval != 0) return;
  const size_t at = size_t(fNext / fInterval);
  if (at >= fKeys.size() || fKeys[at]) return;
  const int64_t bytes = fComposer->Bytes();
  if (bytes > fKeyBudget - fKeyBytes) return;
  auto key = std::make_unique<TKQGIFComposer>();
  if (!key->CopyFrom(*fComposer)) return;
  fKeyBytes += bytes;
  fKeys[at] = std::move(key);
}

bool TKQGIFPlayer::Compose(TStream& Stream, int32_t K, TKQBitmap& Target, TIOParamsVals& Params,
                           TProgressRec& Progress, int64_t Available, const TDecoded& Decoded) {
  TKQAbortScope abort(Progress);
  const TKQGIFFileOps& ops = KQGIFFileOps();
  const int32_t n = FrameCount();
  if (abort.Flag() || K < 0 || K >= n || !ops.DecodeFrame) {
    abort.Flag() = true;
    return false;
  }
  if (n >= 2) {
    // The nearest keyframe at or before K, when it is nearer than the
    // composer: backwards, or far ahead.
    int32_t key = 0;
    if (fInterval > 0)
      for (int32_t i = K / fInterval; i > 0; --i)
        if (size_t(i) < fKeys.size() && fKeys[size_t(i)]) {
          key = i * fInterval;
          break;
        }
    if (!fComposer || K < fNext || key > fNext) {
      fComposer = std::make_unique<TKQGIFComposer>();
      fNext = 0;
      if (key > 0 && fComposer->CopyFrom(*fKeys[size_t(key / fInterval)])) fNext = key;
    }
  }
  // A fresh bitmap each frame: no frame inherits the one before's alpha.
  std::unique_ptr<TKQBitmap> frame;
  TKQBitmap* shown = nullptr;
  TKQPixelFormat format = kqnull;
  for (int32_t k = n < 2 ? K : fNext; k <= K; ++k) {
    shown = nullptr;
    if (n >= 2) KeepKeyframe();
    frame = std::make_unique<TKQBitmap>();
    std::unique_ptr<TKQMask> mask;
    ++fDecodes;
    ops.DecodeFrame(Stream, fIndex, k, frame.get(), Params, Progress, mask, false);
    if (abort.Flag() || frame->Width() == 0 || frame->Height() == 0) break;
    format = frame->PixelFormat();
    if (mask) frame->AlphaChannel()->CopyFromTKQMask(mask.get());
    if (n < 2) {
      shown = frame.get();
    } else {
      shown = fComposer->Add(*frame, Params, Available);
      if (!shown) break;
      fNext = k + 1;
    }
    if (Decoded) Decoded(k, n < 2 ? nullptr : shown, format);
    if (abort.Flag()) break;
  }
  if (!shown || abort.Flag()) {
    // A composer that missed a frame cannot go on from it.
    fComposer.reset();
    abort.Flag() = true;
    return false;
  }
  if (n >= 2) {
    fComposer->HandOver(Target, format);
    return true;
  }
  Target.Assign(shown);
  if (format != kqnull && Target.PixelFormat() != format) Target.SetPixelFormat(format);
  return true;
}
