#include "io/row_source_ops.h"

#include <map>

namespace {

// Filled at start-up and only read while loads and saves run, as the codec
// table is.
std::map<TIOFileType, TKQRowSourceOpen>& Openers() {
  static std::map<TIOFileType, TKQRowSourceOpen> openers;
  return openers;
}

}  // namespace

void KQSetRowSourceOpen(TIOFileType FileType, TKQRowSourceOpen Open) {
  if (Open)
    Openers()[FileType] = Open;
  else
    Openers().erase(FileType);
}

TKQRowSourceOpen KQRowSourceOpen(TIOFileType FileType) {
  const auto it = Openers().find(FileType);
  return it == Openers().end() ? nullptr : it->second;
}

bool KQWritesRowsInOrder(TIOFileType FileType) {
  // The JPEG writer codes a picture that is not in memory on one thread,
  // row after row; the anymap writer writes rows as it takes them.
  return FileType == ioJPEG || FileType == ioPXM;
}
