// The component's TIFF methods: saves through the codec row, and the page
// insert into a file or a stream.

#include <exception>

#include "core/save_file.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/gif_composition.h"
#include "io/pictrel_io.h"
#include "io/tiff_file_ops.h"

namespace {

TKQTIFFFileOps& Ops() {
  static TKQTIFFFileOps ops;
  return ops;
}

}  // namespace

void KQSetTIFFFileOps(const TKQTIFFFileOps& Ops_) {
  Ops() = Ops_;
}

const TKQTIFFFileOps& KQTIFFFileOps() {
  return Ops();
}

int32_t TIFFFileImageCount(const std::string& FileName) {
  return KQCodecFileImageCount(FileName, ioTIFF);
}

int32_t DeleteTIFFFileImage(const std::string& FileName, int32_t Index) {
  try {
    if (!Ops().DeletePage) return 0;
    TMemoryStream data;
    {
      TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
      data.LoadFromStream(file);
    }
    data.Seek(0, soBeginning);
    // A file that is no TIFF stays as it is.
    const TKQCodec* tiff = KQCodecByType(ioTIFF);
    if (!tiff || !tiff->PageCount || !Ops().DeletePage || tiff->PageCount(data) == 0) return 0;
    const int32_t kept = Ops().DeletePage(data, Index);
    bool aborting = false;
    KQCommitSavedFile(data, FileName, aborting);
    return aborting ? 0 : kept;
  } catch (...) {
    return 0;
  }
}

void TPictrelIO::SaveToFileTIFF(const std::string& FileName) {
  SaveToFileInternal(FileName, ioTIFF);
}

void TPictrelIO::SaveToStreamTIFF(TStream& Stream) {
  SaveToStreamInternal(Stream, ioTIFF);
}

int32_t TPictrelIO::InsertToFileTIFF(const std::string& FileName) {
  TKQServiceOperation operation;
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetInt, [this, FileName] { InsertToFileTIFF(FileName); });
    return -1;
  }
  if (!PrepareSave(false)) return 0;
  fAborting = true;
  // The page goes into a copy in memory; the file is replaced only when the
  // insert succeeded, so a failure leaves it as it was.
  TMemoryStream data;
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    data.LoadFromStream(file);
  } catch (const std::exception&) {
    DoFinishWork();
    return 0;
  }
  int32_t result = InsertTIFFPage(data);
  KQCommitSavedFile(data, FileName, fAborting);
  if (fAborting) result = 0;
  DoFinishWork();
  return result;
}

// The codec's insert over a whole TIFF held by Stream; clears the flag
// first and sets it on any failure.
int32_t TPictrelIO::InsertTIFFPage(TStream& Stream) {
  fAborting = false;
  try {
    if (!Ops().InsertPage) {
      fAborting = true;
      return 0;
    }
    TProgressRec progress = MakeProgress();
    Stream.Seek(0, soBeginning);
    const TKQComposedSaveDepth depth(fKQBitmap, fParams.get());
    return Ops().InsertPage(Stream, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
    return 0;
  }
}

int32_t TPictrelIO::InsertToStreamTIFF(TStream& Stream) {
  TKQServiceOperation operation;
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetInt, [this, s] { InsertToStreamTIFF(*s); });
    return -1;
  }
  if (!PrepareSave(false)) return 0;
  int32_t result = InsertTIFFPage(Stream);
  if (fAborting) result = 0;
  DoFinishWork();
  return result;
}

int32_t TPictrelIO::ReplaceFileTIFF(const std::string& FileName) {
  TKQServiceOperation operation;
  DeleteTIFFFileImage(FileName, fParams->TIFF_ImageIndex());
  return InsertToFileTIFF(FileName);
}

int32_t TPictrelIO::ReplaceStreamTIFF(TStream& Stream) {
  TKQServiceOperation operation;
  if (Ops().DeletePage) {
    try {
      Stream.Seek(0, soBeginning);
      Ops().DeletePage(Stream, fParams->TIFF_ImageIndex());
    } catch (...) {
      // The insert below reports the stream it cannot use.
    }
  }
  return InsertToStreamTIFF(Stream);
}

bool TPictrelIO::InjectTIFFEXIF(TStream& InputStream, TStream& OutputStream, int32_t pageIndex) {
  TKQServiceOperation operation;
  try {
    return Ops().CopyEXIF && Ops().CopyEXIF(InputStream, OutputStream, *fParams, pageIndex);
  } catch (...) {
    return false;
  }
}

bool TPictrelIO::InjectTIFFEXIF(const std::string& InputFileName, const std::string& OutputFileName,
                                int32_t pageIndex) {
  TKQServiceOperation operation;
  try {
    if (!Ops().CopyEXIF) return false;
    TMemoryStream in, out;
    {
      TKQWideFileStream file(InputFileName, fmOpenRead | fmShareDenyWrite);
      in.LoadFromStream(file);
    }
    in.Seek(0, soBeginning);
    if (!Ops().CopyEXIF(in, out, *fParams, pageIndex)) return false;
    // Written beside the target and renamed over it: a failed write never
    // leaves a cut file.
    bool aborting = false;
    KQCommitSavedFile(out, OutputFileName, aborting);
    return !aborting;
  } catch (...) {
    return false;
  }
}

bool TPictrelIO::InjectTIFFEXIF(const std::string& FileName, int32_t pageIndex) {
  return InjectTIFFEXIF(FileName, FileName, pageIndex);
}
