/*
 * Opens readers over the tag directory of a TIFF image and answers the byte length of a tag.
 * Opening by file name builds a stream and delegates to the stream version, which loads the
 * directory of the requested image. A sub-directory reader takes its layout and stream from an
 * existing reader. Only a reader opened by name owns its stream; the others borrow theirs, which
 * must outlive them.
 */
#include <limits>

#include "core/streams.h"
#include "io/tiff_ifd.h"
#include "platform/bound_library.h"

std::unique_ptr<TKQTIFTagsReader> TKQTIFTagsReader::CreateFromFile(const std::string& FileName,
                                                                   int32_t ImageIndex) {
  TKQServiceOperation operation;
  auto file = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  std::unique_ptr<TKQTIFTagsReader> r = CreateFromStream(*file, ImageIndex);
  // The move changes the owner, not the heap object, so the pointer already stored in fStream
  // stays valid.
  r->fFileStream = std::move(file);
  return r;
}

std::unique_ptr<TKQTIFTagsReader> TKQTIFTagsReader::CreateFromStream(TStream& Stream,
                                                                     int32_t ImageIndex) {
  TKQServiceOperation operation;
  std::unique_ptr<TKQTIFTagsReader> r(new TKQTIFTagsReader());
  r->fStream = &Stream;
  KQLoadTIFFIFD(Stream, r->fNumi, ImageIndex, r->fIFD);
  return r;
}

std::unique_ptr<TKQTIFTagsReader> TKQTIFTagsReader::CreateFromIFD(const TKQTIFTagsReader& tagReader,
                                                                  uint16_t IFDTag) {
  std::unique_ptr<TKQTIFTagsReader> r(new TKQTIFTagsReader());
  r->fStream = tagReader.fStream;
  // The sub-directory lies in the same structure: same order, layout and base.
  const TKQTIFFIFDReader& parent = tagReader.fIFD;
  r->fIFD.Stream = tagReader.fStream;
  r->fIFD.LittleEndian = parent.LittleEndian;
  r->fIFD.IsBigTIFF = parent.IsBigTIFF;
  r->fIFD.DataPosSize = parent.DataPosSize;
  r->fIFD.StreamBase = parent.StreamBase;
  const int64_t offset = parent.ReadInteger(IFDTag, 0, 0);
  // An offset of 0 or below loads nothing, yet the caller still gets a reader.
  if (offset > 0) r->fIFD.ReadIFD(0, offset, r->fNumi);
  return r;
}

TKQTIFTagsReader::~TKQTIFTagsReader() = default;

int32_t TKQIFDTags::TagLength(uint16_t Tag) const {
  const int64_t n = fIFD.GetDataLengthInBytes(fIFD.FindTAG(Tag));
  // Longer data is capped, not wrapped: 3,000,000,000 bytes answer 2,147,483,647.
  return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : static_cast<int32_t>(n);
}
