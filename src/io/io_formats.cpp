// The pattern every per-format load and save follows around its codec:
// background start, abort flag, bitmap check, parameter reset, progress
// record, the codec call, resolution and viewer hand-over, the optional
// stream header, and exactly one finish notification.

#include <exception>

#include "core/buffered_streams.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/pictrel_io.h"

bool TPictrelIO::LoadStreamBody(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader) {
  fAborting = false;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return false;
  }
  fParams->ResetInfo();
  TProgressRec progress = MakeProgress();
  fKQBitmap->RemoveAlphaChannel(false, clWhite);
  try {
    Reader(Stream, *fKQBitmap, *fParams, progress);
  } catch (...) {
    // Whatever the file held, a failed decode is reported by the flag alone.
    fAborting = true;
  }
  if (Options.DefaultDPI) ApplyDefaultDPI();
  if (fAutoAdjustDPI) AdjustDPI();
  fParams->SetFileType(Options.FileType);
  if (Options.DPIToView) ApplyDPIToView();
  Update();
  return !fAborting;
}

bool TPictrelIO::LoadFileWith(const std::string& FileName, const TKQLoadOptions& Options,
                              const TKQStreamReader& Reader) {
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
    // A file that cannot be opened is a failed load like any other.
    fAborting = true;
    DoFinishWork();
    return false;
  }
  bool result;
  if (Options.BufferSize > 0) {
    TKQBufferedReadStream buffered(*file, Options.BufferSize,
                                   GlobalSettings().UseRelativeStreams());
    result = LoadStreamBody(buffered, Options, Reader);
  } else {
    result = LoadStreamBody(*file, Options, Reader);
  }
  file.reset();
  fParams->SetFileName(FileName);
  DoFinishWork();
  return result;
}

bool TPictrelIO::LoadStreamWith(TStream& Stream, const TKQLoadOptions& Options,
                                const TKQStreamReader& Reader) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, Options, Reader] { LoadStreamWith(*s, Options, Reader); });
    return true;
  }
  int64_t blockEnd = -1;
  if (fStreamHeaders && Options.HeaderTag) {
    std::string tag;
    int32_t length = 0;
    const int64_t start = Stream.Position();
    if (!KQReadStreamHeader(Stream, tag, length) || tag != Options.HeaderTag || length < 0) {
      fAborting = true;
      DoFinishWork();
      return false;
    }
    blockEnd = start + 12 + length;
  }
  const bool result = LoadStreamBody(Stream, Options, Reader);
  if (blockEnd >= 0) Stream.Seek(blockEnd, soBeginning);
  fParams->SetFileName("");
  DoFinishWork();
  return result;
}

void TPictrelIO::SaveFileWith(const std::string& FileName, TIOFileType FileType, bool To24RGB,
                              const TKQStreamWriter& Writer) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFile, [this, FileName, FileType, To24RGB, Writer] {
      SaveFileWith(FileName, FileType, To24RGB, Writer);
    });
    return;
  }
  fAborting = true;
  // Checked before the file is created, so that a refused save leaves an
  // existing file of that name as it was.
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return;
  }
  if (To24RGB) ConvertTo24RGB();
  std::unique_ptr<TKQWideFileStream> file;
  try {
    file = std::make_unique<TKQWideFileStream>(FileName, fmCreate);
  } catch (const std::exception&) {
    DoFinishWork();
    return;
  }
  fAborting = false;
  TProgressRec progress = MakeProgress();
  std::exception_ptr misuse;
  try {
    Writer(*file, *fKQBitmap, *fParams, progress);
  } catch (const EKQException&) {
    misuse = std::current_exception();
    fAborting = true;
  } catch (...) {
    fAborting = true;
  }
  file.reset();
  fParams->SetFileName(FileName);
  fParams->SetFileType(FileType);
  DoFinishWork();
  if (misuse) std::rethrow_exception(misuse);
}

void TPictrelIO::SaveStreamWith(TStream& Stream, TIOFileType FileType, bool To24RGB,
                                const TKQStreamWriter& Writer, const char* HeaderTag,
                                bool PatchOnAbort) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStream, [this, s, FileType, To24RGB, Writer, HeaderTag, PatchOnAbort] {
      SaveStreamWith(*s, FileType, To24RGB, Writer, HeaderTag, PatchOnAbort);
    });
    return;
  }
  fAborting = false;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return;
  }
  if (To24RGB) ConvertTo24RGB();
  const bool header = fStreamHeaders && HeaderTag;
  const int64_t start = Stream.Position();
  std::exception_ptr misuse;
  try {
    if (header) KQWriteStreamHeader(Stream, "", 0);
    TProgressRec progress = MakeProgress();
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

// Each format's codec adds its case here as it lands; until then a built-in
// format fails like a file its codec cannot read.
bool TPictrelIO::LoadFromFileInternal(const std::string& FileName, TIOFileType FileType) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetBool,
                [this, FileName, FileType] { LoadFromFileInternal(FileName, FileType); });
    return true;
  }
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::LoadFromStreamInternal(TStream& Stream, TIOFileType FileType) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetBool,
                [this, s, FileType] { LoadFromStreamInternal(*s, FileType); });
    return true;
  }
  fAborting = true;
  DoFinishWork();
  return false;
}

bool TPictrelIO::RefuseSave() {
  fAborting = true;
  return false;
}

// A save whose writer is not built writes nothing: it is refused before the
// file is created or truncated, with no notification, like a save without writer.
bool TPictrelIO::SaveToFileInternal(const std::string& FileName, TIOFileType FileType) {
  return RefuseSave();
}

bool TPictrelIO::SaveToStreamInternal(TStream& Stream, TIOFileType FileType) {
  return RefuseSave();
}
