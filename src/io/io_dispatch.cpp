// Load and save by name, stream, buffer and format: which per-format
// method or registry function does the work, and what the abort flag and
// the finish notification say when no format fits.

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "core/buffered_streams.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/gif_composition.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/bound_library.h"
#include "platform/shell.h"

namespace {

bool InList(TIOFileType t, std::initializer_list<TIOFileType> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

// Built-in types up to 29 have named per-format methods; a type beyond
// them has one when a codec row of the table reads or writes it.
// Types with a per-format file loader reached by extension.
bool HasFileLoaderByExt(TIOFileType t) {
  return (t >= 1 && t <= 14) || t == 16 || t == 19 || t == 20 || (t >= 24 && t <= 29) ||
         KQCodecCanRead(t);
}
// Types with a per-format file or stream loader reached by number.
bool HasLoaderByType(TIOFileType t) {
  return HasFileLoaderByExt(t) || t == 21;
}
bool HasStreamLoaderByContent(TIOFileType t) {
  return (t >= 1 && t <= 14) || t == 19 || t == 20 || (t >= 24 && t <= 29) || KQCodecCanRead(t);
}
bool HasFileSaver(TIOFileType t) {
  return InList(t, {ioJPEG, ioJP2, ioJ2K, ioPCX, ioDCX, ioGIF, ioTIFF, ioPNG, ioBMP, ioTGA, ioPXM,
                    ioICO, ioWBMP, ioPS, ioPDF, ioPSD, ioHDP, ioDICOM}) ||
         KQCodecCanWrite(t);
}
bool HasStreamSaver(TIOFileType t) {
  return InList(t, {1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 14, 16, 17, 18, 19, 24, 28, 29}) ||
         KQCodecCanWrite(t);
}

// A built-in row's stub only says a direction exists; calling it would do
// nothing and report success, so it counts as no function here.
bool HasReader(const TKQFileFormatInfo& row) {
  return row.ReadFunction && !(row.InternalFormat && row.ReadFunction == KQInternalReadStub);
}
bool HasWriter(const TKQFileFormatInfo& row) {
  return row.WriteFunction && !(row.InternalFormat && row.WriteFunction == KQInternalWriteStub);
}

constexpr const char* kMediaExts = "*.mpe;*.mpg;*.mpeg;*.wmv;";

}  // namespace

bool TPictrelIO::ReadThroughRow(const std::string* FileName, TStream* Stream,
                                const TKQFileFormatInfo& Row) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  std::unique_ptr<TPrivateLoad> own = BeginPrivateLoad();
  TIOParamsVals& params = own ? own->Params : *fParams;
  params.ResetInfo();
  params.SetFileName("");
  params.SetFileType(0);
  fAborting = true;
  if (!own && !PrepareBitmap({})) {
    DoFinishWork();
    return false;
  }
  std::unique_ptr<TKQWideFileStream> file;
  if (FileName) {
    try {
      file = std::make_unique<TKQWideFileStream>(*FileName, fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception&) {
      // The file's error reaches the caller after the finish notification.
      DoFinishWork();
      throw;
    }
    Stream = file.get();
  }
  fAborting = false;
  TProgressRec progress = MakeProgress();
  if (FileName) params.SetFileName(*FileName);
  params.SetFileType(Row.FileType);
  try {
    Row.ReadFunction(*Stream, own ? &own->Bitmap : fKQBitmap, params, progress, false);
  } catch (...) {
    fAborting = true;
  }
  const bool adjust = !fAborting && fAutoAdjustDPI;
  if (adjust && !own) AdjustDPI();
  const bool result = !fAborting;
  if (own) {
    // The square-pixel step works on the viewer's bitmap: after the swap.
    HandOver(*own, result, adjust ? std::function<void()>([this] { AdjustDPI(); }) : nullptr);
  } else {
    if (result) ApplyDPIToView();
    Update();
  }
  file.reset();
  DoFinishWork();
  return result;
}

bool TPictrelIO::LoadFromFile(const std::string& FileName, bool) {
  return LoadFromFile(FileName, -9);
}

bool TPictrelIO::LoadFromFile(const std::string& FileName, int32_t ImageFormat) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  if (!fKQBitmap) {
    RefuseLoad();
    return false;
  }
  if (FileName.empty()) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  if (KQGetURLType(FileName) != 0) return LoadFromURL(FileName);
  const std::string ext = KQExtractFileExt(FileName, true);
  if (ext == ".avi") {
    // The frame ImageIndex names.
    OpenAVIFile(FileName);
    if (fAborting) return false;
    LoadFromAVI(fParams->ImageIndex());
    CloseAVIFile();
    fParams->SetFileName(FileName);
    fParams->SetFileType(15);
    return true;
  }
  if (ImageFormat > 0) return LoadFromFileFormat(FileName, ImageFormat);
  const TKQFileFormatInfo* row = FileFormatByExtension(ext);
  if (!row && !ext.empty() && KQExtInList(ext, kMediaExts)) {
    OpenMediaFile(FileName);
    if (fAborting) return false;
    LoadFromMediaFile(fParams->ImageIndex());
    CloseMediaFile();
    fParams->SetFileName(FileName);
    fParams->SetFileType(ext == ".wmv" ? 22 : 23);
    return true;
  }
  bool result = false;
  bool noReader = false;
  std::exception_ptr pending;
  try {
    if (!row) {
      fAborting = true;
      DoFinishWork();
    } else if (row->InternalFormat && HasFileLoaderByExt(row->FileType)) {
      result = LoadFileOfType(FileName, row->FileType);
    } else if (!HasReader(*row)) {
      noReader = true;
    } else if (MustRunAsync()) {
      StartThread(kqLoadSaveFileIFRetBool,
                  [this, FileName, ImageFormat] { LoadFromFile(FileName, ImageFormat); });
      result = true;
    } else {
      result = ReadThroughRow(&FileName, nullptr, *row);
    }
  } catch (...) {
    pending = std::current_exception();
  }
  if (!result && ImageFormat == -9) {
    const TIOFileType t = DetectFileTypeFromFile(FileName, false);
    // Content that nothing recognises leaves the failure as it was.
    if (t != 0 && (!row || t != row->FileType)) {
      fAborting = false;
      result = LoadFromFileFormat(FileName, t);
    }
  }
  if (pending) std::rethrow_exception(pending);
  if (noReader && !result) {
    fAborting = true;
    DoFinishWork();
  }
  return result;
}

bool TPictrelIO::LoadFromFileAuto(const std::string& FileName) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  const TIOFileType t = DetectFileTypeFromFile(FileName, false);
  return t != 0 ? LoadFromFileFormat(FileName, t) : LoadFromFile(FileName, -1);
}

bool TPictrelIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  if (FileFormat == 0) {
    RefuseLoad();
    return false;
  }
  const TKQFileFormatInfo* row = FileFormatByType(FileFormat);
  if (!row) return LoadFromFile(FileName, -1);
  if (row->InternalFormat) {
    if (HasLoaderByType(FileFormat)) return LoadFileOfType(FileName, FileFormat);
    return LoadFromFile(FileName, -1);
  }
  if (!HasReader(*row)) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileFFRetBool,
                [this, FileName, FileFormat] { LoadFromFileFormat(FileName, FileFormat); });
    return true;
  }
  return ReadThroughRow(&FileName, nullptr, *row);
}

bool TPictrelIO::LoadFromStream(TStream& Stream) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  const int64_t p = Stream.Position();
  const TIOFileType t = DetectFileTypeFromStream(Stream);
  const TKQFileFormatInfo* row = FileFormatByType(t);
  if (!row) {
    fAborting = true;
    RefuseLoad();
    return false;
  }
  Stream.Seek(p, soBeginning);
  if (row->InternalFormat) {
    if (HasStreamLoaderByContent(t) || t == ioWMF || t == ioEMF) return LoadStreamOfType(Stream, t);
    RefuseLoad();
    return false;
  }
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool, [this, s] { LoadFromStream(*s); });
    return true;
  }
  return LoadStreamThroughRow(Stream, *row);
}

bool TPictrelIO::LoadStreamThroughRow(TStream& Stream, const TKQFileFormatInfo& Row) {
  TLoadNotice notice(*this);
  if (!HasReader(Row)) {
    fParams->ResetInfo();
    fAborting = true;
    DoFinishWork();
    return false;
  }
  return ReadThroughRow(nullptr, &Stream, Row);
}

bool TPictrelIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  if (FileFormat == 0) return LoadFromStream(Stream);
  const TKQFileFormatInfo* row = FileFormatByType(FileFormat);
  if (!row) {
    RefuseLoad();
    return false;
  }
  if (row->InternalFormat) {
    if (HasLoaderByType(FileFormat) && FileFormat != ioWMF && FileFormat != ioEMF)
      return LoadStreamOfType(Stream, FileFormat);
    if (FileFormat == ioWMF || FileFormat == ioEMF) return LoadFromStream(Stream);
    RefuseLoad();
    return false;
  }
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamFTRetBool,
                [this, s, FileFormat] { LoadFromStreamFormat(*s, FileFormat); });
    return true;
  }
  return LoadStreamThroughRow(Stream, *row);
}

void TPictrelIO::LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  if (!Buffer || BufferSize <= 0) {
    fAborting = true;
    RefuseLoad();
    return;
  }
  // A background load reads the buffer later: its stream must live on the
  // thread, not on this call's stack. The caller keeps the buffer alive.
  if (MustRunAsync()) {
    StartThread(kqLoadSaveStreamFTRetBool, [this, Buffer, BufferSize, Format] {
      TKQMemStream stream(Buffer, BufferSize);
      if (Format != 0)
        LoadFromStreamFormat(stream, Format);
      else
        LoadFromStream(stream);
    });
    return;
  }
  TKQMemStream stream(Buffer, BufferSize);
  if (Format != 0)
    LoadFromStreamFormat(stream, Format);
  else
    LoadFromStream(stream);
}

bool TPictrelIO::LoadThumbnailFromExplorer(const std::string& FileName, int32_t iDesiredWidth,
                                           int32_t iDesiredHeight) {
  TLoadNotice notice(*this);
  if (!fKQBitmap) {
    RefuseLoad();
    return false;
  }
  TBitmap thumb;
  bool got = false;
  if (!FileName.empty()) {
    fAborting = false;
    got = KQShellThumbnail(FileName, iDesiredWidth, iDesiredHeight, thumb) && thumb.Width() >= 10;
  }
  bool result = false;
  if (got) {
    fKQBitmap->CopyFromTBitmap(&thumb);
    fParams->ResetInfo();
    fParams->SetFileName(FileName);
    TIOFileType t = DetectFileTypeFromFile(FileName, false);
    const std::string ext = KQExtractFileExt(FileName, true);
    if (t == 0 && KQExtInList(ext, "*.wmv;")) t = ioWMV;
    if (t == 0 && KQExtInList(ext, "*.mpe;*.mpg;*.mpeg;")) t = ioMPEG;
    fParams->SetFileType(t);
    result = !fAborting;
  } else {
    fAborting = true;
  }
  DoFinishWork();
  return result;
}

void TPictrelIO::SaveToFile(const std::string& FileName, int32_t ImageFormat) {
  TKQServiceOperation operation;
  if (FileName.empty()) return;
  const TIOFileType t = ImageFormat == -1 ? LegacyFileTypeFromExtension(FileName) : ImageFormat;
  if (HasFileSaver(t)) {
    SaveFileOfType(FileName, t);
    return;
  }
  if (t == ioLYR && fPictrelView && fPictrelView->KeepsLayers()) {
    // Written beside the file first: a failed save leaves an existing file alone.
    fAborting = false;
    TKQSaveTarget output(FileName);
    try {
      if (TStream* stream = output.Stream()) fPictrelView->LayersSaveToStream(*stream, -1);
    } catch (...) {
      fAborting = true;
    }
    // The file's own error (a pipe) reaches the caller as for other formats.
    std::exception_ptr error;
    output.Commit(fAborting, &error);
    fParams->SetFileName(FileName);
    fParams->SetFileType(ioLYR);
    if (error) std::rethrow_exception(error);
    return;
  }
  if ((t == ioALL || t == ioLYR) && fPictrelView) {
    // The object writers belong to the vector layer, and viewers without
    // layers have no layers to write: refused before anything is written.
    RefuseSave();
    return;
  }
  const TKQFileFormatInfo* row = ImageFormat >= 0
                                     ? FileFormatByType(ImageFormat)
                                     : FileFormatByExtension(KQExtractFileExt(FileName, true));
  // A built-in row whose codec writes reaches it also by an extension the
  // fixed table does not know.
  if (row && row->InternalFormat && KQCodecCanWrite(row->FileType)) {
    SaveFileOfType(FileName, row->FileType);
    return;
  }
  if (!row || !HasWriter(*row)) {
    fAborting = true;
    return;
  }
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileIF,
                [this, FileName, ImageFormat] { SaveToFile(FileName, ImageFormat); });
    return;
  }
  if (!PrepareSave(true)) return;
  TProgressRec progress = MakeProgress();
  fParams->SetFileName(FileName);
  fParams->SetFileType(row->FileType);
  TKQSaveTarget output(FileName);
  try {
    const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
    if (TStream* stream = output.Stream()) row->WriteFunction(*stream, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
  }
  std::exception_ptr error;
  output.Commit(fAborting, &error);
  fParams->SetFileName(FileName);
  fParams->SetFileType(row->FileType);
  DoFinishWork();
  if (error) std::rethrow_exception(error);
}

void TPictrelIO::SaveToStream(TStream& Stream, int32_t FileType) {
  TKQServiceOperation operation;
  if (HasStreamSaver(FileType)) {
    SaveStreamOfType(Stream, FileType);
    return;
  }
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamFF, [this, s, FileType] { SaveToStream(*s, FileType); });
    return;
  }
  const TKQFileFormatInfo* row = FileFormatByType(FileType);
  if (!row || !HasWriter(*row)) {
    fAborting = true;
    return;
  }
  if (!PrepareSave(true)) return;
  TProgressRec progress = MakeProgress();
  fParams->SetFileType(row->FileType);
  try {
    const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
    row->WriteFunction(Stream, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
  }
  DoFinishWork();
}

// ---------------------------------------------------------------- parameters only

void TPictrelIO::ParamsFromFileFormat(const std::string& FileName, int32_t Format) {
  ParamsFromSource(&FileName, nullptr, Format);
}

void TPictrelIO::ParamsFromStreamFormat(TStream& Stream, int32_t Format) {
  ParamsFromSource(nullptr, &Stream, Format);
}

void TPictrelIO::ParamsFromSource(const std::string* FileName, TStream* Stream, int32_t Format) {
  TLoadNotice notice(*this);
  TKQServiceOperation operation;
  fParams->SetFileType(Format);
  try {
    fParams->ResetInfo();
    // A file that cannot be opened leaves the read failed.
    fAborting = true;
    std::optional<TKQWideFileStream> file;
    if (FileName) file.emplace(*FileName, fmOpenRead | fmShareDenyWrite);
    TKQBufferedReadStream buffered(file ? *file : *Stream, 8192,
                                   GlobalSettings().UseRelativeStreams());
    fAborting = false;
    TProgressRec progress;
    progress.Aborting = &fAborting;
    const TKQFileFormatInfo* row = FileFormatByType(Format);
    if (row && row->InternalFormat) {
      if (!ParamsFromStreamInternal(buffered, Format, progress)) fAborting = true;
    } else if (row && HasReader(*row)) {
      row->ReadFunction(buffered, fKQBitmap, *fParams, progress, true);
    } else {
      fAborting = true;
    }
  } catch (...) {
    fAborting = true;
  }
  if (fAborting) fParams->SetFileType(0);
  if (FileName) fParams->SetFileName(*FileName);
  DoFinishWork();
}

void TPictrelIO::ParamsFromFile(const std::string& FileName) {
  TKQServiceOperation operation;
  ParamsFromFileFormat(FileName, DetectFileTypeFromFile(FileName, true));
}

void TPictrelIO::ParamsFromStream(TStream& Stream) {
  TKQServiceOperation operation;
  ParamsFromStreamFormat(Stream, DetectFileTypeFromStream(Stream));
}

void TPictrelIO::ParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format) {
  if (!Buffer || BufferSize <= 0) {
    fAborting = true;
    return;
  }
  TKQMemStream stream(Buffer, BufferSize);
  if (Format != 0)
    ParamsFromStreamFormat(stream, Format);
  else
    ParamsFromStream(stream);
}

int32_t TPictrelIO::Seek(TKQIOSeekDestination Destination, const std::string& FileName) {
  const int32_t index = fParams->ImageIndex(), count = fParams->ImageCount();
  int32_t target = 0;
  switch (Destination) {
    case kqioSeekFirst:
      target = 0;
      break;
    case kqioSeekPrior:
      target = std::max(0, index - 1);
      break;
    case kqioSeekNext:
      target = std::min(count - 1, index + 1);
      break;
    case kqioSeekLast:
      target = count - 1;
      break;
  }
  const std::string name = FileName.empty() ? fParams->FileName() : FileName;
  if (!FileName.empty() || target != index) {
    fParams->SetImageIndex(target);
    LoadFromFile(name, -1);
  }
  return target;
}
