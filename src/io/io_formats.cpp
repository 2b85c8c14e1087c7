// The pattern every per-format load and save follows around its codec:
// background start, abort flag, bitmap check, parameter reset, progress
// record, the codec call, resolution and viewer hand-over, the optional
// stream header, and exactly one finish notification.

#include <cctype>
#include <exception>
#include <functional>

#include "core/buffered_streams.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/codec_table.h"
#include "io/gif_composition.h"
#include "io/layer_load_ops.h"
#include "io/pictrel_io.h"
#include "platform/bound_library.h"

bool TPictrelIO::LoadStreamBody(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader, const std::string& FileName) {
  fAborting = false;
  std::unique_ptr<TPrivateLoad> own = BeginPrivateLoad();
  if (!own && !PrepareBitmap({})) {
    DoFinishWork();
    return false;
  }
  TKQBitmap& bitmap = own ? own->Bitmap : *fKQBitmap;
  TIOParamsVals& params = own ? own->Params : *fParams;
  params.ResetInfo();
  TProgressRec progress = MakeProgress();
  ReadPicture(bitmap, Options.FillsPreparedBitmap,
              [&] { Reader(Stream, bitmap, params, progress); });
  if (Options.DefaultDPI) ApplyDefaultDPI(params);
  const bool adjust = Options.AdjustDPI && fAutoAdjustDPI;
  if (adjust && !own) AdjustDPI();
  params.SetFileType(Options.FileType);
  params.SetFileName(FileName);
  if (own) {
    // The square-pixel step works on the viewer's bitmap: after the swap.
    HandOver(*own, Options.DPIToView,
             adjust ? std::function<void()>([this] { AdjustDPI(); }) : nullptr);
  } else {
    if (Options.DPIToView) ApplyDPIToView();
    Update();
  }
  return !fAborting;
}

void TPictrelIO::ReadPicture(TKQBitmap& Bitmap, bool FillsPrepared,
                             const std::function<void()>& Reader) {
  std::unique_ptr<TKQBitmap> formerAlpha(Bitmap.SetAlphaChannel(nullptr));
  const uint64_t replaced = Bitmap.ReplaceCount();
  fLoadedIntoLayers = false;
  try {
    Reader();
  } catch (...) {
    // Whatever the file held, a failed decode is reported by the flag alone.
    fAborting = true;
  }
  const bool untouched = Bitmap.ReplaceCount() == replaced;
  if (fLoadedIntoLayers) return;
  const bool picture = (FillsPrepared || !untouched) && Bitmap.Width() > 0 &&
                       Bitmap.Height() > 0 && Bitmap.PixelFormat() != kqnull;
  if (!picture) fAborting = true;
  if (untouched && !FillsPrepared && !Bitmap.HasAlphaChannel())
    static_cast<void>(Bitmap.SetAlphaChannel(formerAlpha.release()));
}

bool TPictrelIO::LoadFileWith(const std::string& FileName, const TKQLoadOptions& Options,
                              const TKQStreamReader& Reader) {
  TLoadNotice notice(*this);
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetBool,
                [this, FileName, Options, Reader] { LoadFileWith(FileName, Options, Reader); });
    return true;
  }
  if (Options.AbortBeforeOpen) fAborting = true;
  std::unique_ptr<TKQWideFileStream> file;
  try {
    file = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    // The file's error reaches the caller after the finish notification;
    // the flag stays as the format leaves it (set by those that set it
    // before opening).
    DoFinishWork();
    throw;
  }
  bool result;
  if (Options.BufferSize > 0) {
    TKQBufferedReadStream buffered(*file, Options.BufferSize,
                                   Options.BufferRelative || GlobalSettings().UseRelativeStreams());
    result = LoadStreamBody(buffered, Options, Reader, FileName);
  } else {
    result = LoadStreamBody(*file, Options, Reader, FileName);
  }
  file.reset();
  DoFinishWork();
  return result;
}

bool TPictrelIO::LoadStreamWith(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader) {
  TLoadNotice notice(*this);
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, Options, Reader] { LoadStreamWith(*s, Options, Reader); });
    return true;
  }
  int64_t blockEnd = -1;
  if (Options.HeaderTag && (fStreamHeaders || Options.HeaderOptional)) {
    std::string tag;
    int32_t length = 0;
    const int64_t start = Stream.Position();
    if (KQReadStreamHeader(Stream, tag, length) && tag == Options.HeaderTag && length >= 0) {
      blockEnd = start + 12 + length;
    } else if (Options.OldHeaderTag && tag == Options.OldHeaderTag) {
      Stream.Seek(start + 4, soBeginning);
    } else if (Options.HeaderOptional) {
      // Not a header: the bytes are the image itself.
      Stream.Seek(start, soBeginning);
    } else {
      fAborting = true;
      DoFinishWork();
      return false;
    }
  }
  bool result;
  if (blockEnd >= 0) {
    // The header says where the image ends; what follows the block is not
    // the reader's (a PCX looks for its palette at the end of its data).
    TKQBoundedStream block(Stream, blockEnd);
    result = LoadStreamBody(block, Options, Reader, "");
    Stream.Seek(blockEnd, soBeginning);
  } else {
    result = LoadStreamBody(Stream, Options, Reader, "");
  }
  DoFinishWork();
  return result;
}

void TPictrelIO::SaveFileWith(const std::string& FileName, TIOFileType FileType,
                              const TKQCodecSaveOptions& Save, const TKQStreamWriter& Writer) {
  TKQServiceOperation operation;
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFile, [this, FileName, FileType, Save, Writer] {
      SaveFileWith(FileName, FileType, Save, Writer);
    });
    return;
  }
  // Checked before the file is created, so that a refused save leaves an
  // existing file of that name as it was.
  if (!PrepareSave(Save)) return;
  TProgressRec progress = MakeProgress();
  TKQSaveTarget output(FileName);
  std::exception_ptr misuse;
  if (TStream* stream = output.Stream()) {
    try {
      const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
      Writer(*stream, *fKQBitmap, *fParams, progress);
    } catch (const EKQException&) {
      misuse = std::current_exception();
      fAborting = true;
    } catch (...) {
      fAborting = true;
    }
  }
  // A file that cannot be created raises its error after the notification.
  output.Commit(fAborting, misuse ? nullptr : &misuse);
  fParams->SetFileName(FileName);
  fParams->SetFileType(FileType);
  DoFinishWork();
  if (misuse) std::rethrow_exception(misuse);
}

void TPictrelIO::SaveStreamWith(TStream& Stream, TIOFileType FileType,
                                const TKQCodecSaveOptions& Save, const TKQStreamWriter& Writer) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStream,
                [this, s, FileType, Save, Writer] { SaveStreamWith(*s, FileType, Save, Writer); });
    return;
  }
  if (!PrepareSave(Save)) return;
  const char* HeaderTag = Save.HeaderTag;
  const bool PatchOnAbort = Save.PatchOnAbort;
  const bool header = fStreamHeaders && HeaderTag;
  std::exception_ptr misuse;
  try {
    if (Save.NewStream) {
      // A new file from the position on: what lies before it stays.
      const int64_t at = Stream.Position();
      Stream.SetSize(at);
      Stream.Seek(at, soBeginning);
    }
  } catch (...) {
    fAborting = true;
    DoFinishWork();
    return;
  }
  const int64_t start = Stream.Position();
  try {
    if (header) KQWriteStreamHeader(Stream, "", 0);
    TProgressRec progress = MakeProgress();
    const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
    Writer(Stream, *fKQBitmap, *fParams, progress);
    if (header && (PatchOnAbort || !fAborting)) {
      const int64_t end = Stream.Position();
      Stream.Seek(start, soBeginning);
      KQWriteStreamHeader(Stream, HeaderTag, static_cast<int32_t>(end - start - 12));
      Stream.Seek(end, soBeginning);
    }
  } catch (const EKQException&) {
    misuse = std::current_exception();
    fAborting = true;
  } catch (...) {
    fAborting = true;
  }
  fParams->SetFileType(FileType);
  DoFinishWork();
  if (misuse) std::rethrow_exception(misuse);
}

// ---------------------------------------------------------------- built-in formats

// The load pattern's reader over a codec row: the row's reader, with the
// component's background handed over when the row asks for it.
namespace {

TKQLayeredLoad& PSDLayerLoad() {
  static TKQLayeredLoad load = nullptr;
  return load;
}

}  // namespace

void KQSetPSDLayerLoad(TKQLayeredLoad Load) {
  PSDLayerLoad() = Load;
}

TKQLayeredLoad KQPSDLayerLoad() {
  return PSDLayerLoad();
}

namespace {
TKQLayeredSave& PSDLayerSave() {
  static TKQLayeredSave save = nullptr;
  return save;
}
}  // namespace

void KQSetPSDLayerSave(TKQLayeredSave Save) {
  PSDLayerSave() = Save;
}

TKQLayeredSave KQPSDLayerSave() {
  return PSDLayerSave();
}

namespace {
TKQObjectsLoad& ObjectsLoad() {
  static TKQObjectsLoad load = nullptr;
  return load;
}
}  // namespace

void KQSetObjectsLoad(TKQObjectsLoad Load) {
  ObjectsLoad() = Load;
}

TKQObjectsLoad KQObjectsLoad() {
  return ObjectsLoad();
}

TPictrelIO::TKQStreamReader TPictrelIO::CodecReader(const TKQCodec& Codec) {
  const TKQReadImageStream read = Codec.Read;
  const auto toParams = Codec.Load.BackgroundToParams;
  const auto fromParams = Codec.Load.BackgroundFromParams;
  const bool layered = Codec.FileType == ioPSD;
  return [this, read, toParams, fromParams, layered](TStream& S, TKQBitmap& B, TIOParamsVals& P,
                                                     TProgressRec& Pr) {
    if (toParams) toParams(P, Background());
    // Layers go into an attached single-image viewer when asked for.
    if (layered && P.PSD_LoadLayers() && fPictrelView && fPictrelView->IsPictrelView() &&
        KQPSDLayerLoad()) {
      KQPSDLayerLoad()(*fPictrelView, S, B, P, Pr);
      fLoadedIntoLayers = true;
      return;
    }
    read(S, &B, P, Pr, false);
    if (fromParams) SetBackground(fromParams(P));
  };
}

TPictrelIO::TKQStreamWriter TPictrelIO::CodecWriter(const TKQCodec& Codec) {
  const TKQWriteImageStream write = Codec.Write;
  return [write](TStream& S, TKQBitmap& B, TIOParamsVals& P, TProgressRec& Pr) {
    write(S, &B, P, Pr);
  };
}

TPictrelIO::TKQStreamWriter TPictrelIO::SaveWriter(const TKQCodec& Codec, TIOFileType FileType) {
  // A Photoshop document from a single-image viewer keeps the viewer's layers.
  if (FileType == ioPSD && fPictrelView && fPictrelView->IsPictrelView() && KQPSDLayerSave()) {
    TKQViewLink* view = fPictrelView;
    return [view](TStream& S, TKQBitmap& B, TIOParamsVals& P, TProgressRec& Pr) {
      KQPSDLayerSave()(*view, S, B, P, Pr);
    };
  }
  return CodecWriter(Codec);
}

TPictrelIO::TKQLoadOptions TPictrelIO::CodecLoadOptions(const TKQCodec& Codec) {
  TKQLoadOptions o;
  static_cast<TKQCodecLoadOptions&>(o) = Codec.Load;
  o.FileType = Codec.FileType;
  return o;
}

// Layer files load into the attached viewer's layers, synchronously; a
// damaged file sets the abort flag.
bool TPictrelIO::LoadLayersIntoView(TStream& Stream, const std::string& FileName) {
  bool result = false;
  try {
    result = fPictrelView->LayersLoadFromStream(Stream);
  } catch (...) {
    result = false;
  }
  fAborting = !result;
  fParams->SetFileName(FileName);
  fParams->SetFileType(ioLYR);
  return result;
}

namespace {

bool IsObjectsDocument(TIOFileType FileType) {
  return (FileType == ioKQV || FileType == ioALL) && KQObjectsLoad() != nullptr;
}

// A refused or damaged document answers false.
bool LoadObjectsDocument(TKQViewLink* View, TStream& Stream, TIOFileType FileType, bool ViewOnly,
                         TKQBitmap* Bitmap, bool& IntoView) {
  IntoView = false;
  if (!Bitmap) return false;
  try {
    return KQObjectsLoad()(View, Stream, FileType, ViewOnly, *Bitmap, IntoView);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Formats without a codec row fail like a file their codec cannot read.
bool TPictrelIO::LoadFromFileInternal(const std::string& FileName, TIOFileType FileType) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  // Object documents load synchronously, without progress.
  if (IsObjectsDocument(FileType)) {
    bool ok = false, intoView = false;
    try {
      TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
      ok = LoadObjectsDocument(fPictrelView, f, FileType, false, fKQBitmap, intoView);
    } catch (...) {
      ok = false;
    }
    fAborting = !ok;
    fParams->SetFileName(FileName);
    fParams->SetFileType(FileType);
    return ok;
  }
  if (FileType == ioLYR && fPictrelView && fPictrelView->KeepsLayers()) {
    try {
      TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
      return LoadLayersIntoView(f, FileName);
    } catch (...) {
      fAborting = true;
      return false;
    }
  }
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetBool,
                [this, FileName, FileType] { LoadFromFileInternal(FileName, FileType); });
    return true;
  }
  if (FileType == ioWMF || FileType == ioEMF) return ImportMetafile(FileName, -1, -1, true);
  // GIF loads compose animation frames and answer a count.
  if (FileType == ioGIF && KQCodecCanRead(ioGIF)) {
    LoadFromFileGIF(FileName);
    return !fAborting;
  }
  if (const TKQCodec* codec = KQCodecByType(FileType); codec && codec->Read)
    return LoadFileWith(FileName, CodecLoadOptions(*codec), CodecReader(*codec));
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::LoadFromStreamInternal(TStream& Stream, TIOFileType FileType) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  if (IsObjectsDocument(FileType)) {
    bool intoView = false;
    // A stream loads only into an attached vector layer.
    const bool ok = LoadObjectsDocument(fPictrelView, Stream, FileType, true, fKQBitmap, intoView);
    fAborting = !ok;
    fParams->SetFileType(FileType);
    return ok;
  }
  if (FileType == ioLYR && fPictrelView && fPictrelView->KeepsLayers())
    return LoadLayersIntoView(Stream, std::string());
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, FileType] { LoadFromStreamInternal(*s, FileType); });
    return true;
  }
  if (FileType == ioWMF || FileType == ioEMF) return ImportMetafile(Stream, -1, -1, true);
  if (FileType == ioGIF && KQCodecCanRead(ioGIF)) {
    LoadFromStreamGIF(Stream);
    return !fAborting;
  }
  if (const TKQCodec* codec = KQCodecByType(FileType); codec && codec->Read)
    return LoadStreamWith(Stream, CodecLoadOptions(*codec), CodecReader(*codec));
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::ParamsFromStreamInternal(TStream& Stream, TIOFileType FileType,
                                          TProgressRec& Progress) {
  if (FileType == ioWMF || FileType == ioEMF) {
    ReadMetafileParams(Stream);
    return true;
  }
  const TKQCodec* codec = KQCodecByType(FileType);
  if (!codec || !codec->ReadParams) return false;
  codec->ReadParams(Stream, fKQBitmap, *fParams, Progress, true);
  return true;
}

bool TPictrelIO::RefuseSave() {
  fAborting = true;
  return false;
}

// A save without a codec row writes nothing: it is refused before the file
// is created or truncated, with no notification, like a save without writer.
bool TPictrelIO::SaveToFileInternal(const std::string& FileName, TIOFileType FileType) {
  TKQServiceOperation operation;
  const TKQCodec* codec = KQCodecByType(FileType);
  if (!codec || !codec->Write) return RefuseSave();
  // A Photoshop file named .psb is written as a large document.
  if (FileType == ioPSD) {
    std::string ext = KQExtractFileExt(FileName, false);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fParams->SetPSD_LargeDocumentFormat(ext == "psb");
  }
  SaveFileWith(FileName, FileType, codec->Save, SaveWriter(*codec, FileType));
  return MustRunAsync() || !fAborting;
}

bool TPictrelIO::SaveToStreamInternal(TStream& Stream, TIOFileType FileType) {
  TKQServiceOperation operation;
  const TKQCodec* codec = KQCodecByType(FileType);
  if (!codec || !codec->Write) return RefuseSave();
  SaveStreamWith(Stream, FileType, codec->Save, SaveWriter(*codec, FileType));
  return MustRunAsync() || !fAborting;
}
