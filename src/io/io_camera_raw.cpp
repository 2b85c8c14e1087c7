// Camera raw loads of the input/output component.

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/jpeg_file_ops.h"
#include "io/params.h"
#include "io/pictrel_io.h"

namespace {

// The registry's type for the extension RAW: 20, or a plug-in's.
TIOFileType RawExtensionType() {
  const TKQFileFormatInfo* row = FileFormatByExtension("RAW");
  return row ? row->FileType : ioRAW;
}

}  // namespace

bool TPictrelIO::LoadFromFileRAW(const std::string& FileName) {
  TLoadNotice notice(*this);
  const TIOFileType type = RawExtensionType();
  if (type != ioRAW) return LoadFromFileFormat(FileName, type);
  return LoadFromFileInternal(FileName, ioRAW);
}

bool TPictrelIO::LoadFromStreamRAW(TStream& Stream) {
  TLoadNotice notice(*this);
  const TIOFileType type = RawExtensionType();
  if (type != ioRAW) return LoadFromStreamFormat(Stream, type);
  return LoadFromStreamInternal(Stream, ioRAW);
}

bool TPictrelIO::LoadJpegFromFileCRW(const std::string& FileName) {
  TLoadNotice notice(*this);
  if (FileName.empty()) {
    RefuseLoad();
    return false;
  }
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    SetAborting(false);
    if (TKQBitmap* bitmap = KQBitmap()) {
      Params().ResetInfo();
      bitmap->RemoveAlphaChannel();
      const auto extract = KQJPEGFileOps().ExtractCRWJpeg;
      // A file without an embedded JPEG loads nothing: that is a failure.
      if (!extract || !extract(bitmap, file)) SetAborting(true);
      Params().SetFileName(FileName);
      Params().SetFileType(ioRAW);
      Update();
    }
  } catch (const std::exception&) {
    SetAborting(true);
  }
  DoFinishWork();
  return !Aborting();
}
