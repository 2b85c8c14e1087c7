// TPictrelMIO: loads by file type. The formats read as a whole (TIFF, GIF,
// ICO, DCX, DICOM) go through one frame loop; other images through the
// viewer's own reader.

#include <memory>

#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

namespace {
bool ReadAsAWhole(int32_t FileFormat) {
  return FileFormat == 1 || FileFormat == 2 || FileFormat == 6 || FileFormat == 19 ||
         FileFormat == 28;
}
}  // namespace

bool TPictrelMIO::LoadFrames(const std::string* FileName, TStream* Stream, int32_t FileFormat) {
  fAborting = false;
  TPictrelMView* m = MView();
  if (FileName) fLastFilename = *FileName;
  if (!m) {
    fAborting = true;
    DoFinishWork();
    return false;
  }
  const int64_t start = Stream ? Stream->Position() : 0;
  const int32_t first = InsertionIndex();
  m->LockPaint();
  int32_t count = 1, stored = 0;
  for (int32_t i = 0; i < count && !fAborting; ++i) {
    TKQBitmap bitmap;
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&bitmap);
    io->Params().SetImageIndex(i);
    io->Params().SetIsNativePixelFormat(fNativePixelFormat);
    if (Stream) {
      Stream->Seek(start, soBeginning);
      io->LoadFromStreamFormat(*Stream, FileFormat);
    } else {
      io->LoadFromFile(*FileName, FileFormat);
    }
    if (io->Aborting() || bitmap.IsEmpty()) {
      // A first frame that cannot be read fails the file; a later one ends
      // it, unless malformed pages are skipped.
      if (i == 0) fAborting = true;
      if (i == 0 || !fAllowMalformedPages) break;
      continue;
    }
    if (i == 0) count = std::max(io->Params().ImageCount(), 1);
    const int32_t idx = first + stored++;
    m->InsertImageEx(idx, imsNever);
    if (TIOParamsVals* p = Params(idx)) {
      p->Assign(io->Params());
      if (!fLoadingFileName.empty()) p->SetFileName(fLoadingFileName);
    }
    m->SetKQBitmapEx(idx, &bitmap);
    m->SetImageOriginalWidth(idx, bitmap.Width());
    m->SetImageOriginalHeight(idx, bitmap.Height());
  }
  m->UnLockPaint();
  DoFinishWork();
  return !fAborting;
}

bool TPictrelMIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat) {
  if (ReadAsAWhole(FileFormat)) return LoadFrames(&FileName, nullptr, FileFormat);
  if (FileFormat == 15) return LoadFromMediaFile(FileName);
  fAborting = false;
  if (MView() && IsKnownFileExtension(FileName, false)) {
    LoadOneImage(&FileName, nullptr);
    DoFinishWork();
    return !fAborting;
  }
  return LoadFromMediaFile(FileName);
}

bool TPictrelMIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  if (ReadAsAWhole(FileFormat)) return LoadFrames(nullptr, &Stream, FileFormat);
  fAborting = false;
  if (MView() && FileFormat != 0) return LoadOneImage(nullptr, &Stream);
  return false;
}

bool TPictrelMIO::LoadFromMediaFile(const std::string& FileName) {
  // Video files are not read into the viewer yet.
  fLastFilename = FileName;
  fAborting = true;
  DoFinishWork();
  return false;
}
