#include "io/codec_table.h"

#include <algorithm>

#include "core/streams.h"

namespace {

constexpr size_t kFirstRows = 32;

std::vector<TKQCodec>& Rows() {
  static std::vector<TKQCodec> rows;
  return rows;
}

}  // namespace

void KQAddCodec(const TKQCodec& Codec) {
  if (Codec.FileType == 0) return;
  auto& rows = Rows();
  // The built-in rows in one block, not a block per doubling.
  if (rows.capacity() == 0) rows.reserve(kFirstRows);
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const TKQCodec& r) { return r.FileType == Codec.FileType; });
  if (it != rows.end())
    *it = Codec;
  else
    rows.push_back(Codec);
}

void KQRemoveCodec(TIOFileType FileType) {
  auto& rows = Rows();
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const TKQCodec& r) { return r.FileType == FileType; }),
             rows.end());
}

void KQClearCodecs() {
  Rows().clear();
}

const TKQCodec* KQCodecByType(TIOFileType FileType) {
  if (FileType == 0) return nullptr;
  for (const TKQCodec& r : Rows())
    if (r.FileType == FileType) return &r;
  return nullptr;
}

const std::vector<TKQCodec>& KQCodecs() {
  return Rows();
}

bool KQCodecCanRead(TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  return c && c->Read;
}

bool KQCodecCanWrite(TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  return c && c->Write;
}

int32_t KQCodecFileImageCount(const std::string& FileName, TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  if (!c || !c->PageCount) return 0;
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return c->PageCount(file);
  } catch (...) {
    return 0;
  }
}
