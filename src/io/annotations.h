#pragma once

// The two kinds of annotation that travel with an image's parameters. Each
// keeps its data as the block it is stored as in files; drawing and the
// conversion to vector objects come with the annotation tools.

#include <cstdint>
#include <vector>

#include "platform/object.h"

class TIOParamsVals;
class TStream;

class TKQAnnotBlock : public TObject {
 public:
  explicit TKQAnnotBlock(TIOParamsVals* Parent) : fParent(Parent) {}
  TIOParamsVals* Parent() const { return fParent; }
  bool IsEmpty() const { return fData.empty(); }
  void Clear() { fData.clear(); }
  const std::vector<uint8_t>& Data() const { return fData; }
  void SetData(std::vector<uint8_t> Data) { fData = std::move(Data); }
  void Assign(const TKQAnnotBlock* Source) {
    if (Source && Source != this) fData = Source->fData;
  }

 private:
  TIOParamsVals* fParent;
  std::vector<uint8_t> fData;
};

// The imaging annotation marks of TIFF tag 32932.
class TKQImagingAnnot : public TKQAnnotBlock {
 public:
  using TKQAnnotBlock::TKQAnnotBlock;
  // The marks travel in the parameter stream's TIFF block, so their stream
  // form writes and reads nothing.
  void SaveToStream(TStream&) const {}
  void LoadFromStream(TStream&) {}
};

// The library's own annotation block ("PICTRELANNOT" and a vector stream).
class TKQPictrelAnnot : public TKQAnnotBlock {
 public:
  using TKQAnnotBlock::TKQAnnotBlock;
  // A 32-bit length, then the block's bytes.
  void SaveToStream(TStream& Stream) const;
  // Clears, then reads the length-prefixed form; EReadError when the stream
  // holds fewer bytes than the stored length.
  void LoadFromStream(TStream& Stream);
};
