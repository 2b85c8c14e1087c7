#pragma once

// The EXIF maker note (tag 37500): the camera maker's private block. Many
// makers store a TIFF-style directory in it, after a signature and sometimes
// a header of their own, with offsets measured from different origins. The
// handler keeps the bytes as read and, for a directory it can parse, a
// normalised copy whose values it reads by tag and writes back elsewhere
// with the offsets recomputed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "io/tiff_ifd.h"
#include "platform/object.h"
#include "platform/stream.h"

// Where a maker note's offsets are measured from.
enum TKQMakerNoteBase : int {
  kqmnAbsolute,     // the header of the enclosing EXIF structure (stream origin)
  kqmnTIFFHeader,   // the note's own header, or its first byte when it has none
  kqmnEXIFSegment,  // the position the caller gives
};

// What follows the signature.
enum TKQMakerNoteHeader : int {
  kqmnNONE,       // the directory
  kqmnTIFF,       // an 8-byte TIFF header, then the directory
  kqmnIFDOFFSET,  // a 32-bit little-endian offset of the directory from the note's start
};

enum TKQMakerNoteByteOrder : int {
  kqboFromEXIF,
  kqboFromTIFFHeader,
  kqboLittleEndian,
  kqboBigEndian,
};

struct KQ_API TKQEXIFMakerNoteDeviceInfo {
  std::string signature;
  TKQMakerNoteBase base = kqmnAbsolute;
  TKQMakerNoteHeader headerType = kqmnNONE;
  TTIFFHeader TIFFHeader = {};
  TKQMakerNoteByteOrder byteOrder = kqboFromEXIF;
};

// The known makers, row 0 being the default used when no signature matches.
KQ_API const std::vector<TKQEXIFMakerNoteDeviceInfo>& KQMakerNoteDevices();

// Called for every entry while a note is parsed, before it is converted:
// the entry's stream position, the note's byte order, its 12 stored bytes.
using TKQTagsHandlerAddTagFunc =
    std::function<void(int64_t Position, bool LittleEndian, const uint8_t* Entry)>;

class KQ_API TKQTagsHandler : public TKQIFDTags {
 public:
  TKQTagsHandler();
  ~TKQTagsHandler() override;

  void Clear();
  void Assign(const TKQTagsHandler* Source);

  // Reads a note of size bytes (no more than the stream holds) at the
  // stream's position. A note of 0 or 1 byte, or whose directory cannot be
  // parsed (a count above 256 or more entries than bytes), leaves the handler
  // empty. Entries whose values lie outside the note keep a count of 0.
  void ReadFromStream(TStream& stream, int32_t size, bool littleEndian, int64_t exifSegmentPos,
                      const TKQTagsHandlerAddTagFunc& addTagFunc = nullptr);
  // Writes the note at the stream's position, in the maker's byte order,
  // and returns its length; 0 (and the position restored) when the handler
  // is empty or the note would be 65,001 bytes or longer.
  int32_t WriteToStream(TStream& stream, int64_t exifSegmentPos);
  // Reloads the reader's entries from the parsed copy.
  void Update();
  // Replaces the parsed copy by Data (count, 12-byte entries in native order,
  // then the values in the byte order LittleEndian names) and reloads the
  // entries; for notes built from containers that hold no TIFF directory.
  void SetParsedData(const std::vector<uint8_t>& Data, bool LittleEndian);

  bool IsEmpty() const { return fUnparsedData.empty(); }
  const std::vector<uint8_t>& UnparsedData() const { return fUnparsedData; }
  const TKQEXIFMakerNoteDeviceInfo& MakerInfo() const { return fEXIFMakerInfo; }
  bool LittleEndian() const { return fIFD.LittleEndian; }
  int32_t GetInteger(uint16_t Tag) const { return GetIntegerIndexed(Tag, 0); }

 private:
  std::vector<uint8_t> fUnparsedData;
  TKQEXIFMakerNoteDeviceInfo fEXIFMakerInfo;
  // Count, 12-byte entries (native order; out-of-line values point into this
  // stream), then the values in the note's byte order.
  std::unique_ptr<TMemoryStream> fData;
};

// Rewrites, in place, the offsets of a maker note whose EXIF block was moved
// by Offset bytes. Only offsets measured from the EXIF structure's origin
// change; the reads and writes stay within the stream.
class KQ_API TKQTagsHandlerRelocator : public TObject {
 public:
  TKQTagsHandlerRelocator(TStream& Stream_, int64_t Position_, int64_t Offset_, bool LittleEndian_);
  void Relocate();

 private:
  TStream& Stream;
  int64_t Position;
  int64_t Offset;
  bool LittleEndian;
  TKQTagsHandler TagsHandler;
};
