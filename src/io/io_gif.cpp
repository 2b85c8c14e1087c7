// The component's GIF methods: loads that compose the frames of an
// animation up to the one asked for, saves, frame insert and replace, and
// the free frame counter and remover.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/buffered_streams.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/gif_composition.h"
#include "io/gif_file_ops.h"
#include "io/pictrel_io.h"

namespace {

TKQGIFFileOps& Ops() {
  static TKQGIFFileOps ops;
  return ops;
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

// The codec's whole-file reader is not used: the frames are decoded through
// the codec's frame player.
void TPictrelIO::ComposeGIFFrames(TStream& Stream, TKQReadImageStream /*Read*/,
                                  TProgressRec& Progress, int32_t& Count, TKQBitmap& Target,
                                  TIOParamsVals& Params) {
  const int32_t target = Params.GIF_ImageIndex();
  // Frames after the first report per frame, not from inside the reader.
  TProgressRec silent;
  silent.Aborting = &fAborting;
  const int64_t start = Stream.Position();
  // One walk finds the frames; each one up to the target is decoded once.
  const TKQGIFFileOps& ops = KQGIFFileOps();
  std::unique_ptr<TKQGIFFramePlayer> own = ops.NewPlayer ? ops.NewPlayer() : nullptr;
  // A load refused leaves the stream where it found it; one that succeeds,
  // right after the GIF's trailer, where whatever follows it starts.
  auto refuse = [&] {
    fAborting = true;
    Stream.Seek(start, soBeginning);
  };
  if (!own || !own->Open(Stream, silent)) {
    refuse();
    return;
  }
  TKQGIFFramePlayer& player = *own;
  Count = player.FrameCount();
  Params.SetImageCount(Count);
  // An index past the frames composes nothing and leaves the bitmap.
  if (target < 0 || target >= Count) {
    refuse();
    return;
  }
  // Only the frame asked for is handed over: the ones before it live on in
  // the composer's canvas. Its screen is weighed against the GIF's own
  // bytes, not what follows it in the stream.
  const bool composed = player.Compose(
      Stream, target, Target, Params, target < 1 ? Progress : silent, player.End() - start,
      [&](int32_t k, TKQBitmap*, TKQPixelFormat) {
        if (Progress.fOnProgress) Progress.fOnProgress(this, k * 100 / Count);
      });
  if (composed)
    Stream.Seek(player.End(), soBeginning);
  else
    refuse();
  ApplyDefaultDPI(Params);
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
  int32_t count = 0;
  const TKQCodec* codec = KQCodecByType(ioGIF);
  ReadPicture(bitmap, false, [&] {
    if (!codec || !codec->Read) {
      fAborting = true;
    } else if (params.GIF_RAWLoad()) {
      codec->Read(Stream, &bitmap, params, progress, false);
      ApplyDefaultDPI(params);
      count = params.GIF_ImageCount();
    } else {
      ComposeGIFFrames(Stream, codec->Read, progress, count, bitmap, params);
    }
  });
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
  TLoadNotice notice(*this);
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
  TLoadNotice notice(*this);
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
  TKQServiceOperation operation;
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetInt, [this, FileName] { InsertToFileGIF(FileName); });
    return -1;
  }
  if (!PrepareSave(false)) return 0;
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
      const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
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
  TKQServiceOperation operation;
  DeleteGIFFileImage(FileName, fParams->GIF_ImageIndex());
  return InsertToFileGIF(FileName);
}
