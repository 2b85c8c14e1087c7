#include "codecs/gif/gif_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/view_types.h"
#include "io/gif_composition.h"
#include "io/params.h"

bool TKQGIFComposer::CopyFrom(TKQGIFComposer& Other) {
  fPreviousDisposal = Other.fPreviousDisposal;
  fPreviousX = Other.fPreviousX;
  fPreviousY = Other.fPreviousY;
  fPreviousWidth = Other.fPreviousWidth;
  fPreviousHeight = Other.fPreviousHeight;
  fFormat = Other.fFormat;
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
  if (!KQHandOverGIFScreen(fCanvas, Target, Decoded)) Target.Assign(&fCanvas);
}

TKQPixelFormat KQGIFScreenFormat(TKQBitmap& Screen, TKQPixelFormat Decoded) {
  if (Decoded != kq1g && Decoded != kq8p) return kq24RGB;
  bool blackAndWhite = false;
  const int32_t colours = KQCountScreenColours(Screen, 256, blackAndWhite);
  if (Decoded == kq1g && blackAndWhite) return kq1g;
  if (Decoded == kq8p && colours <= 256) return kq8p;
  return kq24RGB;
}

namespace {

// The screen's colours as palette indexes, row by row, while there are no
// more than 256 of them: the palette holds them in the order first met, top
// row first, as the conversion of a full-colour picture to kq8p orders an
// exact palette, and a screen of greys takes the grey ramp (index = level),
// as that conversion gives it. Runs of one colour cost a compare a pixel.
class TScreenPalette {
 public:
  // Row's Width pixels (kq24RGB) as indexes into Out; false at the 257th
  // colour.
  bool Map(const uint8_t* Row, int32_t Width, uint8_t* Out) {
    uint32_t last = fLast;
    uint8_t index = fLastIndex;
    for (int32_t x = 0; x < Width; ++x, Row += 3) {
      const uint32_t c = Row[0] | uint32_t(Row[1]) << 8 | uint32_t(Row[2]) << 16;
      if (c != last) {
        last = c;
        if (!Find(c, index)) return false;
      }
      Out[x] = index;
    }
    fLast = last;
    fLastIndex = index;
    return true;
  }
  bool Grey() const { return fGrey; }
  int32_t Count() const { return fCount; }
  // Colour I as the palette holds it (B, G, R in the key's bytes).
  TRGB Colour(int32_t I) const {
    const uint32_t c = fOrder[size_t(I)];
    return TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  }

 private:
  static constexpr uint32_t kSlots = 1024;  // a power of two, four times the colours
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  bool Find(uint32_t c, uint8_t& Index) {
    uint32_t at = (c * 2654435761u) >> 22;
    for (;; at = (at + 1) & (kSlots - 1)) {
      if (fKeys[at] == c) {
        Index = fIndexes[at];
        return true;
      }
      if (fKeys[at] == kEmpty) break;
    }
    if (fCount == 256) return false;
    fKeys[at] = c;
    Index = fIndexes[at] = uint8_t(fCount);
    fOrder[size_t(fCount++)] = c;
    const uint8_t b = uint8_t(c), g = uint8_t(c >> 8), r = uint8_t(c >> 16);
    fGrey = fGrey && b == g && g == r;
    return true;
  }

  uint32_t fKeys[kSlots];
  uint8_t fIndexes[kSlots] = {};
  uint32_t fOrder[256] = {};
  int32_t fCount = 0;
  bool fGrey = true;
  uint32_t fLast = kEmpty;
  uint8_t fLastIndex = 0;

 public:
  TScreenPalette() { std::fill(std::begin(fKeys), std::end(fKeys), kEmpty); }
};

// A picture's own render settings, which a copy of it takes.
struct TRenderSettings {
  explicit TRenderSettings(TKQBitmap& From)
      : dither(From.DefaultDitherMethod()),
        black(From.BlackValue()),
        white(From.WhiteValue()),
        contrast(From.Contrast()),
        offsets{From.ChannelOffset(0), From.ChannelOffset(1), From.ChannelOffset(2),
                From.ChannelOffset(3)},
        offsetsOn(From.EnableChannelOffset()) {}
  void GiveTo(TKQBitmap& To) const {
    To.SetDefaultDitherMethod(dither);
    To.SetBlackValue(black);
    To.SetWhiteValue(white);
    To.SetContrast(contrast);
    for (int32_t i = 0; i < 4; ++i) To.SetChannelOffset(i, offsets[i]);
    To.SetEnableChannelOffset(offsetsOn);
  }
  TKQDitherMethod dither;
  double black, white;
  int32_t contrast;
  int32_t offsets[4];
  bool offsetsOn;
};

// Screen's rows (and its alpha channel's) in a bitmap of fresh storage that
// takes the place of Target, which must be an empty bitmap of its own storage:
// as they are (Palette false), or as palette indexes (Palette true, false
// when the screen holds more than 256 colours). The new blocks are written
// whole, so they may be blocks a picture of the same size gave back: a
// screen handed on every frame then costs one pass, not a copy into newly
// made pages and a conversion. False, Target unchanged, when a block is not
// in memory or cannot be had.
bool CopyScreenInto(TKQBitmap& Screen, TKQBitmap& Target, bool Palette) {
  // A screen too large for memory is copied as any picture is: a store
  // made for the copy here would only be thrown away.
  if (Screen.Location() != kqMemory || !Target.IsEmpty() || Target.Location() == kqTBitmap ||
      Target.IsAlpha() || Target.EncapsulatedFromTBitmap() || Target.EncapsulatedFromMemory() ||
      Target.IsVirtual())
    return false;
  if (Palette && Screen.PixelFormat() != kq24RGB) return false;
  const auto copyRows = [](TKQBitmap& From, TKQBitmap& To) {
    if (!To.AllocateWhole(From.Width(), From.Height(), From.PixelFormat()) ||
        To.Location() != kqMemory)
      return false;
    const size_t used = size_t((int64_t(From.Width()) * From.BitCount() + 7) / 8);
    for (int32_t y = 0; y < From.Height(); ++y) {
      const void* s = From.GetScanline(y);
      void* d = To.GetScanline(y);
      if (!s || !d) return false;
      std::memcpy(d, s, used);
    }
    return true;
  };
  const auto paletteRows = [](TKQBitmap& From, TKQBitmap& To) {
    if (!To.AllocateWhole(From.Width(), From.Height(), kq8p) || To.Location() != kqMemory)
      return false;
    auto map = std::make_unique<TScreenPalette>();
    const int32_t w = From.Width();
    for (int32_t y = 0; y < From.Height(); ++y) {
      const auto* s = static_cast<const uint8_t*>(From.GetScanline(y));
      auto* d = static_cast<uint8_t*>(To.GetScanline(y));
      if (!s || !d || !map->Map(s, w, d)) return false;
    }
    TRGB* pal = To.PaletteBuffer();
    if (!pal || To.PaletteLength() < 256) return false;
    if (map->Grey()) {
      // The ramp's index is the grey level.
      for (int32_t y = 0; y < From.Height(); ++y) {
        auto* d = static_cast<uint8_t*>(To.GetScanline(y));
        for (int32_t x = 0; x < w; ++x) d[x] = map->Colour(d[x]).r;
      }
      for (int i = 0; i < 256; ++i) pal[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    } else {
      for (int32_t i = 0; i < map->Count(); ++i) pal[i] = map->Colour(i);
    }
    return true;
  };
  // Made by the target's storage rules, as any copy into it is: the hand-over
  // moves the allocator and location into the target, and a caller's own
  // allocator or file threshold must outlive the first frame.
  TKQBitmap fresh;
  fresh.SetLocation(Target.Location());
  // A threshold left to follow the memory stays so in the copy: fixed here,
  // a frame would be placed by another figure than the target's.
  if (Target.MinFileSize() != fresh.MinFileSize()) fresh.SetMinFileSize(Target.MinFileSize());
  fresh.SetMemoryAllocator(Target.MemoryAllocator());
  if (!(Palette ? paletteRows(Screen, fresh) : copyRows(Screen, fresh))) return false;
  if (!Palette && Screen.PixelFormat() == kq8p) {
    const TRGB* from = Screen.PaletteBuffer();
    TRGB* to = fresh.PaletteBuffer();
    if (!from || !to) return false;
    const int32_t n = std::min(Screen.PaletteLength(), fresh.PaletteLength());
    std::memcpy(to, from, sizeof(TRGB) * size_t(n));
    fresh.SetPaletteUsed(Screen.PaletteUsed());
  }
  fresh.SetFull(Screen.Full());
  if (TKQBitmap* alpha = Screen.AlphaChannelOpt()) {
    auto copy = std::make_unique<TKQBitmap>();
    // A channel below a huge page is not kept when given back: each frame's
    // would be made anew, page by page. The heap keeps it instead.
    if (int64_t(alpha->RowLen()) * alpha->Height() < (int64_t(2) << 20))
      copy->SetMemoryAllocator(kqmaVCL);
    if (!copyRows(*alpha, *copy)) return false;
    copy->SetFull(alpha->Full());
    delete fresh.SetAlphaChannel(copy.release());
  }
  const TRenderSettings settings(Screen);
  fresh.SwitchTo(&Target);
  settings.GiveTo(Target);
  return true;
}

}  // namespace

bool KQPassHandedOnScreen(TKQBitmap& Picture, TKQBitmap& Target) {
  // Target would hold it in memory by the same allocator: the picture's own
  // storage is what a copy would make.
  const int64_t bytes = int64_t(Picture.RowLen()) * Picture.Height();
  const bool sameRules = Target.IsEmpty() && Picture.Location() == kqMemory &&
                         !Picture.IsVirtual() && !Picture.EncapsulatedFromMemory() &&
                         Target.Location() != kqTBitmap && bytes <= Target.MinFileSize() &&
                         Target.MemoryAllocator() == Picture.MemoryAllocator() &&
                         !Target.IsAlpha() && !Target.IsVirtual() &&
                         !Target.EncapsulatedFromTBitmap() && !Target.EncapsulatedFromMemory();
  if (!sameRules)
    return CopyScreenInto(Picture, Target, false) || Target.AssignWhole(&Picture);
  // What a copy would have made: no need to make it.
  const TRenderSettings settings(Picture);
  Picture.SwitchTo(&Target);
  settings.GiveTo(Target);
  return true;
}

bool KQHandOverGIFScreen(TKQBitmap& Screen, TKQBitmap& Target, TKQPixelFormat Decoded) {
  // A paletted frame's screen goes over as indexes in one pass while its
  // colours fit a palette, else in full colour.
  if (Decoded == kq8p && CopyScreenInto(Screen, Target, true)) return true;
  const TKQPixelFormat format = KQGIFScreenFormat(Screen, Decoded);
  if (format == Screen.PixelFormat() && CopyScreenInto(Screen, Target, false)) return true;
  if (!Target.AssignWhole(&Screen)) return false;
  if (Target.PixelFormat() != format) Target.SetPixelFormat(format);
  // A conversion without room leaves the picture as it was: the colours
  // are all there, in full colour.
  return true;
}

TKQBitmap* TKQGIFComposer::Add(TStream& Stream, const TKQGIFIndex& Index, int32_t K,
                               TIOParamsVals& Params, TProgressRec& Progress, int64_t Available) {
  // The frame's failure must be seen here whether or not the caller watches it.
  bool own = false;
  TProgressRec progress = Progress;
  if (!progress.Aborting) progress.Aborting = &own;
  fScreenRefused = false;
  fBegun = fLost = false;
  fAvailable = Available;
  KQDecodeGIFFrameRows(Stream, Index, K, Params, progress, *this);
  if (*progress.Aborting || !fBegun || fLost) {
    *progress.Aborting = true;
    return nullptr;
  }
  // The picture handed on is the whole screen, not the frame just drawn.
  Params.SetWidth(fCanvas.Width());
  Params.SetHeight(fCanvas.Height());
  Params.SetOriginalWidth(fCanvas.Width());
  Params.SetOriginalHeight(fCanvas.Height());
  Params.SetGIF_Action(ioGIF_DrawBackground);
  Params.SetGIF_XPos(0);
  Params.SetGIF_YPos(0);
  Params.SetGIF_Composed(true);
  return &fCanvas;
}

bool TKQGIFComposer::Begin(const TKQGIFFrameLayout& Frame, TIOParamsVals& Params) {
  fFormat = Frame.Format;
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
  const int32_t w = std::max({Params.GIF_WinWidth(), Frame.Width, fCanvas.Width()});
  const int32_t h = std::max({Params.GIF_WinHeight(), Frame.Height, fCanvas.Height()});
  if (fCanvas.IsEmpty() || fCanvas.Width() < w || fCanvas.Height() < h) {
    if (!KQCheckImageSize(w, h, 8, fAvailable, kKQRatioRunLength)) {
      fScreenRefused = true;
      return false;
    }
  }
  if (fCanvas.IsEmpty()) {
    if (!fCanvas.Allocate(w, h, kq24RGB)) return false;
    fCanvas.Fill(background);
    fCanvas.AlphaChannel()->Fill(0);
  }
  if (fCanvas.PixelFormat() != kq24RGB) fCanvas.SetPixelFormat(kq24RGB);
  if (fCanvas.Width() < w || fCanvas.Height() < h) {
    // A canvas that cannot grow (no room) composes nothing, as one that
    // cannot be made.
    fCanvas.Resize(w, h, background, 255, kqhLeft, kqvTop);
    if (fCanvas.Width() < w || fCanvas.Height() < h) return false;
  }
  // What a later frame restores is the screen this frame is drawn on.
  if (Params.GIF_Action() == ioGIF_RestorePrev) {
    if (!fSaved) fSaved = std::make_unique<TKQBitmap>();
    fSaved->Assign(&fCanvas);
  }
  fAlpha = fCanvas.AlphaChannel();
  fAlpha->SetFull(false);
  fLeft = Frame.Left;
  fTop = Frame.Top;
  fDrawn = std::max(0, std::min(Frame.Left + Frame.Width, fCanvas.Width()) - Frame.Left);
  fTransparent = Frame.Transparent;
  fTranspIndex = Frame.TranspIndex;
  for (int i = 0; i < 256; ++i) {
    const TRGB c = Frame.TableCount <= 0  ? TRGB{0, 0, 0}
                   : i < Frame.TableCount ? Frame.Table[i]
                                          : Frame.Table[0];
    fLut[i] = c;
    fLut4[i] = uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
  }
  fPreviousX = Frame.Left;
  fPreviousY = Frame.Top;
  fPreviousWidth = Frame.Width;
  fPreviousHeight = Frame.Height;
  fPreviousDisposal = Params.GIF_Action();
  fBegun = true;
  return true;
}

void TKQGIFComposer::Row(int32_t y, const uint8_t* Indexes) {
  const int64_t cy = int64_t(fTop) + y;
  if (fDrawn <= 0 || cy >= fCanvas.Height()) return;
  auto* dst = static_cast<uint8_t*>(fCanvas.GetScanline(int32_t(cy)));
  auto* alpha = static_cast<uint8_t*>(fAlpha->GetScanline(int32_t(cy)));
  if (!dst || !alpha) {
    fLost = true;
    return;
  }
  dst += 3 * size_t(fLeft);
  alpha += fLeft;
  const int32_t n = fDrawn;
  if (!fTransparent) {
    int32_t x = 0;
    for (; x + 1 < n; ++x) std::memcpy(dst + 3 * x, &fLut4[Indexes[x]], 4);
    std::memcpy(dst + 3 * x, &fLut[Indexes[x]], 3);
    std::memset(alpha, 255, size_t(n));
    return;
  }
  // The transparent index leaves the screen as it was.
  const uint8_t t = fTranspIndex;
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t i = Indexes[x];
    if (i == t) continue;
    std::memcpy(dst + 3 * x, &fLut[i], 3);
    alpha[x] = 255;
  }
}

std::unique_ptr<TKQGIFFramePlayer> KQNewGIFPlayer() {
  return std::make_unique<TKQGIFPlayer>();
}

bool TKQGIFPlayer::Open(TStream& Stream, TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  fComposer.reset();
  fNext = 0;
  fKeys.clear();
  fKeyBytes = 0;
  fInterval = 0;
  fNoKeyframes = false;
  fScreenRefused = false;
  fDecodes = 0;
  fIndex = TKQGIFIndex{};
  if (!KQIndexGIF(Stream, fIndex, Progress)) {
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
  const int32_t n = FrameCount();
  fScreenRefused = false;
  if (abort.Flag() || K < 0 || K >= n) {
    abort.Flag() = true;
    return false;
  }
  if (n < 2) {
    // One frame is handed on as decoded, in its own size.
    std::unique_ptr<TKQMask> mask;
    TKQBitmap frame;
    ++fDecodes;
    KQDecodeGIFFrame(Stream, fIndex, K, &frame, Params, Progress, mask, false);
    if (abort.Flag() || frame.Width() == 0 || frame.Height() == 0) {
      abort.Flag() = true;
      return false;
    }
    const TKQPixelFormat format = frame.PixelFormat();
    if (mask) frame.AlphaChannel()->CopyFromTKQMask(mask.get());
    if (Decoded) Decoded(K, nullptr, format);
    if (abort.Flag()) return false;
    Target.Assign(&frame);
    if (Target.PixelFormat() != format) Target.SetPixelFormat(format);
    return true;
  }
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
  bool composed = false;
  for (int32_t k = fNext; k <= K; ++k) {
    composed = false;
    KeepKeyframe();
    ++fDecodes;
    TKQBitmap* screen = fComposer->Add(Stream, fIndex, k, Params, Progress, Available);
    if (!screen) {
      fScreenRefused = fComposer->ScreenRefused();
      break;
    }
    fNext = k + 1;
    composed = true;
    if (Decoded) Decoded(k, screen, fComposer->Format());
    if (abort.Flag()) break;
  }
  if (!composed || abort.Flag()) {
    // A composer that missed a frame cannot go on from it.
    fComposer.reset();
    abort.Flag() = true;
    return false;
  }
  fComposer->HandOver(Target, fComposer->Format());
  return true;
}

bool TKQGIFPlayer::HandOverLast(int32_t K, TKQBitmap& Target) {
  if (!fComposer || FrameCount() < 2 || K != fNext - 1 || K < 0) return false;
  fComposer->HandOver(Target, fComposer->Format());
  return true;
}
