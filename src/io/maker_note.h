#pragma once

// The EXIF maker note: the camera maker's own directory, kept as its raw
// bytes until the maker-note reader splits it into tags.

#include <cstdint>
#include <vector>

#include "platform/object.h"

class TKQTagsHandler : public TObject {
 public:
  bool IsEmpty() const { return fData.empty(); }
  void Clear() { fData.clear(); }
  const std::vector<uint8_t>& Data() const { return fData; }
  void SetData(std::vector<uint8_t> Data) { fData = std::move(Data); }
  void Assign(const TKQTagsHandler* Source) {
    if (Source && Source != this) fData = Source->fData;
  }

 private:
  std::vector<uint8_t> fData;
};
