// The component's GIF methods: loads that compose the frames of an
// animation up to the one asked for, saves, frame insert and replace, and
// the free frame counter and remover.

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/buffered_streams.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/gif_file_ops.h"
#include "io/pictrel_io.h"

namespace {

TKQGIFFileOps& Ops() {
  static TKQGIFFileOps ops;
  return ops;
}

// Fills a rectangle of a kq24RGB bitmap and of its alpha channel, clipped.
void FillArea(TKQBitmap& b, int32_t x, int32_t y, int32_t w, int32_t h, TRGB color, uint8_t alpha) {
  const int32_t x1 = std::max(0, x), y1 = std::max(0, y);
  const int32_t x2 = std::min(b.Width(), x + w), y2 = std::min(b.Height(), y + h);
  TKQBitmap* a = b.AlphaChannel();
  for (int32_t row = y1; row < y2; ++row) {
    auto* px = static_cast<TRGB*>(b.GetScanline(row));
    auto* al = static_cast<uint8_t*>(a->GetScanline(row));
    for (int32_t c = x1; c < x2; ++c) px[c] = color;
    if (x2 > x1) std::memset(al + x1, alpha, static_cast<size_t>(x2 - x1));
  }
}

// Draws frame F (kq24RGB, with or without alpha) onto the canvas at (x, y):
// its opaque pixels replace the canvas's, its transparent ones leave what
// earlier frames put there, and the canvas's alpha takes the larger value.
void DrawFrame(TKQBitmap& canvas, TKQBitmap& f, int32_t x, int32_t y) {
  TKQBitmap* fa = f.HasAlphaChannel() ? f.AlphaChannelOpt() : nullptr;
  TKQBitmap* ca = canvas.AlphaChannel();
  const int32_t x1 = std::max(0, x), x2 = std::min(canvas.Width(), x + f.Width());
  const int32_t y1 = std::max(0, y), y2 = std::min(canvas.Height(), y + f.Height());
  for (int32_t row = y1; row < y2; ++row) {
    const auto* src = static_cast<const TRGB*>(f.GetScanline(row - y));
    const auto* srcA = fa ? static_cast<const uint8_t*>(fa->GetScanline(row - y)) : nullptr;
    auto* dst = static_cast<TRGB*>(canvas.GetScanline(row));
    auto* dstA = static_cast<uint8_t*>(ca->GetScanline(row));
    for (int32_t c = x1; c < x2; ++c) {
      const uint8_t a = srcA ? srcA[c - x] : 255;
      if (a != 0) dst[c] = src[c - x];
      dstA[c] = std::max(dstA[c], a);
    }
  }
  ca->SetFull(false);
}

}  // namespace

void KQSetGIFFileOps(const TKQGIFFileOps& Ops_) {
  Ops() = Ops_;
}

const TKQGIFFileOps& KQGIFFileOps() {
  return Ops();
}

int32_t GIFFileImageCount(const std::string& FileName) {
  try {
    return Ops().DeleteFrame ? Ops().DeleteFrame(FileName, -1, false) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t DeleteGIFFileImage(const std::string& FileName, int32_t Index) {
  return Ops().DeleteFrame ? Ops().DeleteFrame(FileName, Index, true) : 0;
}

void TPictrelIO::ComposeGIFFrames(TStream& Stream, TKQReadImageStream Read, TProgressRec& Progress,
                                  int32_t& Count, TKQBitmap& Target, TIOParamsVals& Params) {
  const int32_t target = Params.GIF_ImageIndex();
  // Frames after the first report per frame, not from inside the reader.
  TProgressRec silent;
  silent.Aborting = &fAborting;
  const int64_t start = Stream.Position();
  int prevAction = 0;
  int32_t prevX = 0, prevY = 0, prevW = 0, prevH = 0;
  std::unique_ptr<TKQBitmap> canvas, saved;
  for (int32_t i = 0;; ++i) {
    Stream.Seek(start, soBeginning);
    Params.SetImageIndex(i);
    auto frame = std::make_unique<TKQBitmap>();
    Read(Stream, frame.get(), Params, target < 1 ? Progress : silent, false);
    Count = Params.GIF_ImageCount();
    // An index past the frames composes nothing and leaves the bitmap.
    if (target < 0 || target >= Count) {
      fAborting = true;
      break;
    }
    const TKQPixelFormat framePF = frame->PixelFormat();
    ApplyDefaultDPI(Params);
    const int32_t w = std::max(Params.GIF_WinWidth(), frame->Width());
    const int32_t h = std::max(Params.GIF_WinHeight(), frame->Height());
    TKQBitmap* result = frame.get();
    if (Count >= 2 && !fAborting) {
      const int action = Params.GIF_Action();
      const TRGB bg = Params.GIF_Background();
      if (action == ioGIF_RestorePrev && canvas) {
        if (!saved) saved = std::make_unique<TKQBitmap>();
        saved->Assign(canvas.get());
      }
      if (prevAction == ioGIF_RestorePrev && saved && canvas) canvas->Assign(saved.get());
      if (prevAction == ioGIF_DrawBackground && canvas)
        FillArea(*canvas, prevX, prevY, prevW, prevH, bg, 0);
      if (!canvas) {
        canvas = std::make_unique<TKQBitmap>(w, h, kq24RGB);
        FillArea(*canvas, 0, 0, w, h, bg, 0);
      }
      if (canvas->PixelFormat() != kq24RGB) canvas->SetPixelFormat(kq24RGB);
      if (canvas->Width() < w || canvas->Height() < h) {
        const int32_t ow = canvas->Width(), oh = canvas->Height();
        auto grown = std::make_unique<TKQBitmap>(w, h, kq24RGB);
        FillArea(*grown, 0, 0, w, h, bg, 255);
        for (int32_t row = 0; row < oh; ++row) {
          std::memcpy(grown->GetScanline(row), canvas->GetScanline(row), size_t(ow) * 3);
          std::memcpy(grown->AlphaChannel()->GetScanline(row),
                      canvas->AlphaChannel()->GetScanline(row), size_t(ow));
        }
        canvas = std::move(grown);
      }
      if (frame->PixelFormat() != kq24RGB) frame->SetPixelFormat(kq24RGB);
      prevX = Params.GIF_XPos();
      prevY = Params.GIF_YPos();
      prevW = frame->Width();
      prevH = frame->Height();
      DrawFrame(*canvas, *frame, prevX, prevY);
      result = canvas.get();
      prevAction = action;
      Params.SetGIF_Action(ioGIF_DrawBackground);
      Params.SetGIF_XPos(0);
      Params.SetGIF_YPos(0);
    }
    if (fAborting) break;
    if (Count >= 1) {
      Target.Assign(result);
      if (Target.PixelFormat() != framePF && framePF != kqnull) Target.SetPixelFormat(framePF);
    }
    if (Progress.fOnProgress && Count > 0) Progress.fOnProgress(this, i * 100 / Count);
    if (fAborting || i >= Count - 1 || i >= target) break;
  }
  Params.SetImageIndex(target);
}

int32_t TPictrelIO::LoadGIFBody(TStream& Stream, const std::string& FileName) {
  fAborting = false;
  // On one of the component's threads into a viewer: decoded privately and
  // handed over on the user-interface thread.
  std::unique_ptr<TPrivateLoad> own = BeginPrivateLoad();
  if (!own && !PrepareBitmap({})) return 0;
  TKQBitmap& bitmap = own ? own->Bitmap : *fKQBitmap;
  TIOParamsVals& params = own ? own->Params : *fParams;
  params.ResetInfo();
  TProgressRec progress = MakeProgress();
  bitmap.RemoveAlphaChannel(false, clWhite);
  int32_t count = 0;
  const TKQCodec* codec = KQCodecByType(ioGIF);
  try {
    if (!codec || !codec->Read) {
      fAborting = true;
    } else if (params.GIF_RAWLoad()) {
      codec->Read(Stream, &bitmap, params, progress, false);
      ApplyDefaultDPI(params);
      count = params.GIF_ImageCount();
    } else {
      ComposeGIFFrames(Stream, codec->Read, progress, count, bitmap, params);
    }
  } catch (...) {
    fAborting = true;
  }
  if (!own && fAutoAdjustDPI) AdjustDPI();
  const TRGB c = params.GIF_FlagTranspColor() ? params.GIF_TranspColor() : params.GIF_Background();
  const auto background = static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
  params.SetFileType(ioGIF);
  params.SetFileName(FileName);
  if (own) {
    // The viewer's background changes with the image, on its own thread.
    HandOver(*own, true, [this, background] {
      if (fAutoAdjustDPI) AdjustDPI();
      SetBackground(background);
    });
  } else {
    SetBackground(background);
    ApplyDPIToView();
    Update();
  }
  return count;
}

int32_t TPictrelIO::LoadFromFileGIF(const std::string& FileName) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetInt, [this, FileName] { LoadFromFileGIF(FileName); });
    return -1;
  }
  std::unique_ptr<TKQWideFileStream> file;
  try {
    file = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    // The file's error reaches the caller after the finish notification.
    DoFinishWork();
    throw;
  }
  int32_t count;
  {
    TKQBufferedReadStream buffered(*file, 65536, true);
    count = LoadGIFBody(buffered, FileName);
  }
  file.reset();
  DoFinishWork();
  return fAborting ? -1 : count;
}

int32_t TPictrelIO::LoadFromStreamGIF(TStream& Stream) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetInt, [this, s] { LoadFromStreamGIF(*s); });
    return -1;
  }
  const int32_t count = LoadGIFBody(Stream, "");
  DoFinishWork();
  return fAborting ? -1 : count;
}

void TPictrelIO::SaveToFileGIF(const std::string& FileName) {
  SaveToFileInternal(FileName, ioGIF);
}

void TPictrelIO::SaveToStreamGIF(TStream& Stream) {
  SaveToStreamInternal(Stream, ioGIF);
}

int32_t TPictrelIO::InsertToFileGIF(const std::string& FileName) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetInt, [this, FileName] { InsertToFileGIF(FileName); });
    return -1;
  }
  fAborting = false;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return 0;
  }
  const TKQGIFFileOps& ops = KQGIFFileOps();
  int32_t result = 0;
  try {
    if (fParams->GIF_WinWidth() < fKQBitmap->Width() + fParams->GIF_XPos())
      fParams->SetGIF_WinWidth(fKQBitmap->Width() + fParams->GIF_XPos());
    if (fParams->GIF_WinHeight() < fKQBitmap->Height() + fParams->GIF_YPos())
      fParams->SetGIF_WinHeight(fKQBitmap->Height() + fParams->GIF_YPos());
    if (!ops.InsertFrameFile) {
      fAborting = true;
    } else {
      TProgressRec progress = MakeProgress();
      result = ops.InsertFrameFile(FileName, fKQBitmap, *fParams, progress);
      if (!fAborting && ops.WriteLoopCount)
        ops.WriteLoopCount(FileName, 0, fParams->GIF_WinWidth(), fParams->GIF_WinHeight());
    }
  } catch (...) {
    fAborting = true;
    result = 0;
  }
  DoFinishWork();
  return result;
}

int32_t TPictrelIO::ReplaceFileGIF(const std::string& FileName) {
  DeleteGIFFileImage(FileName, fParams->GIF_ImageIndex());
  return InsertToFileGIF(FileName);
}
