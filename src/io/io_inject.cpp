// The component's JPEG metadata injection: the IPTC or EXIF block of the
// parameters written into an existing JPEG without recoding it.

#include <exception>

#include "core/save_file.h"
#include "core/streams.h"
#include "io/jpeg_file_ops.h"
#include "io/pictrel_io.h"

namespace {

TKQJPEGFileOps& Ops() {
  static TKQJPEGFileOps ops;
  return ops;
}

}  // namespace

void KQSetJPEGFileOps(const TKQJPEGFileOps& Ops_) {
  Ops() = Ops_;
}

const TKQJPEGFileOps& KQJPEGFileOps() {
  return Ops();
}

bool TPictrelIO::InjectJpegFile(const std::string& FileName, bool EXIF) {
  TKQServiceOperation operation;
  fAborting = false;
  bool done = false;
  try {
    TMemoryStream in, out;
    {
      TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
      in.LoadFromStream(file);
    }
    in.Seek(0, soBeginning);
    TProgressRec progress = MakeProgress();
    done = EXIF ? Ops().ReplaceEXIF && Ops().ReplaceEXIF(in, out, *fParams, progress)
                : Ops().ReplaceIPTC && Ops().ReplaceIPTC(in, out, fParams->IPTC_Info(), progress);
    out.SetSize(out.Position());
    // Written beside the file and renamed over it: a failed write never
    // leaves a cut file, and a rejected file keeps its bytes.
    if (done) {
      bool aborting = false;
      KQCommitSavedFile(out, FileName, aborting);
      done = !aborting;
    }
  } catch (const std::exception&) {
    done = false;
  }
  DoFinishWork();
  return done;
}

bool TPictrelIO::InjectJpegIPTC(const std::string& FileName) {
  return InjectJpegFile(FileName, false);
}

bool TPictrelIO::InjectJpegEXIF(const std::string& FileName) {
  return InjectJpegFile(FileName, true);
}

bool TPictrelIO::InjectJpegIPTCStream(TStream& InputStream, TStream& OutputStream) {
  TKQServiceOperation operation;
  TProgressRec progress;
  try {
    return Ops().ReplaceIPTC &&
           Ops().ReplaceIPTC(InputStream, OutputStream, fParams->IPTC_Info(), progress);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPictrelIO::InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream) {
  TKQServiceOperation operation;
  TProgressRec progress;
  try {
    return Ops().ReplaceEXIF && Ops().ReplaceEXIF(InputStream, OutputStream, *fParams, progress);
  } catch (const std::exception&) {
    return false;
  }
}
