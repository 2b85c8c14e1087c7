// The component's DCX methods: loads and saves through the codec row, and
// the insert, which hands the writer the existing file to add a page to.

#include "core/streams.h"
#include "io/codec_table.h"
#include "io/pictrel_io.h"

bool TPictrelIO::LoadFromFileDCX(const std::string& FileName) {
  TLoadNotice notice(*this);
  return LoadFromFileInternal(FileName, ioDCX);
}

bool TPictrelIO::LoadFromStreamDCX(TStream& Stream) {
  TLoadNotice notice(*this);
  return LoadFromStreamInternal(Stream, ioDCX);
}

void TPictrelIO::SaveToFileDCX(const std::string& FileName) {
  SaveToFileInternal(FileName, ioDCX);
}

void TPictrelIO::SaveToStreamDCX(TStream& Stream) {
  SaveToStreamInternal(Stream, ioDCX);
}

void TPictrelIO::InsertToFileDCX(const std::string& FileName) {
  TKQServiceOperation operation;
  const TKQCodec* codec = KQCodecByType(ioDCX);
  if (!codec || !codec->Write) {
    RefuseSave();
    return;
  }
  const TKQWriteImageStream write = codec->Write;
  // The writer edits a copy in memory; the file is replaced only when the
  // whole container was written, so a failed insert leaves it as it was.
  SaveFileWith(FileName, ioDCX, codec->Save,
               [FileName, write](TStream& S, TKQBitmap& B, TIOParamsVals& P, TProgressRec& Pr) {
                 TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
                 S.CopyFrom(file, 0);
                 S.Seek(0, soBeginning);
                 write(S, &B, P, Pr);
               });
}

int32_t DCXFileImageCount(const std::string& FileName) {
  return KQCodecFileImageCount(FileName, ioDCX);
}
