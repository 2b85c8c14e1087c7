// The component's TIFF methods: saves through the codec row, and the page
// insert into a file or a stream.

#include <exception>

#include "core/streams.h"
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

void TPictrelIO::SaveToFileTIFF(const std::string& FileName) {
  SaveToFileInternal(FileName, ioTIFF);
}

void TPictrelIO::SaveToStreamTIFF(TStream& Stream) {
  SaveToStreamInternal(Stream, ioTIFF);
}

int32_t TPictrelIO::InsertToFileTIFF(const std::string& FileName) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFileRetInt, [this, FileName] { InsertToFileTIFF(FileName); });
    return -1;
  }
  fAborting = true;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return 0;
  }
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
    return Ops().InsertPage(Stream, fKQBitmap, *fParams, progress);
  } catch (...) {
    fAborting = true;
    return 0;
  }
}

int32_t TPictrelIO::InsertToStreamTIFF(TStream& Stream) {
  if (MustRunAsync()) {
    TStream* s = &Stream;
    StartThread(kqLoadSaveStreamRetInt, [this, s] { InsertToStreamTIFF(*s); });
    return -1;
  }
  fAborting = true;
  if (!PrepareBitmap({})) {
    DoFinishWork();
    return 0;
  }
  int32_t result = InsertTIFFPage(Stream);
  if (fAborting) result = 0;
  DoFinishWork();
  return result;
}
