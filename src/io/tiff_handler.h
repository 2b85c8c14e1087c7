#pragma once

// A TIFF document edited as a whole without decoding its images: every
// page's directory with its tag values and image data (strips, tiles, JPEG
// streams) is held in memory; tags can be read, added, changed, copied and
// deleted, pages inserted from other TIFF files or from any image, deleted,
// exchanged and moved, and the document written back as a new TIFF with
// every offset recomputed.
//
// Classic TIFF (version 42) in either byte order and the HD Photo variant
// (version 444), whose image and alpha data tags move like strips. Offsets
// count from the header, so a document read or written behind a stream
// prefix stays a valid TIFF.
//
// Reading never raises for bad data and never allocates beyond the size of
// the stream (in total at most twice its size): damaged directories end
// the page or the chain early, the chain stops at any directory seen
// before, and blocks that do not lie in the stream are not read. Page and tag indices out of range
// give the neutral results stated below.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "io/tiff_ifd.h"
#include "platform/object.h"

class TStream;

// One value of a tag: nothing, an integer, a floating-point number or a text.
using TKQTagValue = std::variant<std::monostate, int64_t, double, std::string>;

class TKQTIFFHandler : public TObject {
 public:
  TKQTIFFHandler();
  // The constructors that read leave an empty document when reading fails.
  explicit TKQTIFFHandler(const std::string& FileName);
  explicit TKQTIFFHandler(TStream& Stream);
  ~TKQTIFFHandler() override;

  TKQTIFFHandler(const TKQTIFFHandler&) = delete;
  TKQTIFFHandler& operator=(const TKQTIFFHandler&) = delete;

  // False when the file does not exist or cannot be opened, else ReadStream.
  bool ReadFile(const std::string& FileName);
  // Replaces the document with the TIFF at the stream's position. False for
  // a byte-order mark other than "II"/"MM" and for BigTIFF.
  bool ReadStream(TStream& Stream);
  // Inserts the pages of another TIFF from pageIndex on (appended when
  // pageIndex is negative or not below the page count). False as
  // ReadStream, and when the document already holds pages of another byte
  // order or version.
  bool InsertTIFFStream(TStream& Stream, int32_t pageIndex);
  bool InsertTIFFFile(const std::string& FileName, int32_t pageIndex);
  // Loads any image the input/output component reads, saves it as TIFF
  // (JPEG compression when it came from a JPEG, else the parameters as
  // loaded) and inserts that page. False when the image cannot be read or
  // written, or the document is big-endian (the TIFF writer writes "II").
  bool InsertPageAsStream(TStream& Stream, int32_t pageIndex);
  bool InsertPageAsFile(const std::string& FileName, int32_t pageIndex);
  // Viewer: an input/output component (TPictrelIO) or a viewer whose
  // input/output component saves its current image as TIFF with its own
  // parameters; anything else gives False.
  bool InsertPageAsImage(TObject* Viewer, int32_t pageIndex);
  void FreeData();
  bool GetLittleEndian() const { return !fBigEndian; }
  uint16_t Version() const { return fVersion; }

  // Pages. Indices out of range are ignored.
  int32_t GetPagesCount() const { return static_cast<int32_t>(fPages.size()); }
  void DeletePage(int32_t pageIndex);
  void ExchangePage(int32_t Index1, int32_t Index2);
  void MovePage(int32_t CurIndex, int32_t NewIndex);
  // An empty page at pageIndex, appended when pageIndex is negative or not
  // below the page count; answers its index.
  int32_t InsertPage(int32_t pageIndex);
  // A new page as above holding a copy of every tag of the source page.
  int32_t InsertPage(int32_t pageIndex, const TKQTIFFHandler& sourceHandler, int32_t sourcePage);

  // Tags, 0-based; an index out of range gives the result after the colon.
  int32_t GetTagsCount(int32_t pageIndex) const;                             // 0
  int32_t GetTagCode(int32_t pageIndex, int32_t tagIndex) const;             // -1
  TKQTagType GetTagType(int32_t pageIndex, int32_t tagIndex) const;          // ttUnknown
  int32_t GetTagLength(int32_t pageIndex, int32_t tagIndex) const;           // 0
  int32_t GetTagLengthInBytes(int32_t pageIndex, int32_t tagIndex) const;    // 0
  int32_t FindTag(int32_t pageIndex, int32_t tagCode) const;                 // -1
  std::string GetTagDescription(int32_t pageIndex, int32_t tagIndex) const;  // "Unknown"
  static std::string TagDescription(int32_t tagCode);
  // Value arrayIndex of the tag: integers of BYTE, ASCII, UNDEFINED, SHORT,
  // SSHORT, LONG, SLONG and SBYTE; 0 for other types.
  int64_t GetInteger(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const;
  // (S)RATIONAL (a denominator of 0 reads as 1), FLOAT, DOUBLE; else 0.
  double GetFloat(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const;
  // The tag's bytes with trailing zero bytes dropped (inner ones kept).
  std::string GetString(int32_t pageIndex, int32_t tagIndex) const;
  // Text for ASCII, a double for (S)RATIONAL, FLOAT and DOUBLE, nothing for
  // unknown types and image data pointers, else an integer.
  TKQTagValue GetValue(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const;
  // The raw bytes (document byte order) of value arrayIndex; nullptr for
  // sub-directories, image data and indices out of range.
  const uint8_t* GetValueRAW(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const;
  // Replaces any tag tagCode by one value of tagType (ASCII: the whole text
  // with its zero; RATIONAL: Trunc(value x 10000) / 10000; UNDEFINED as
  // BYTE). Nothing for ttUnknown, unknown types and image data or
  // sub-directory tags.
  void SetValue(int32_t pageIndex, int32_t tagCode, TKQTagType tagType, const TKQTagValue& value);
  // Replaces any tag tagCode by dataNum values of tagType taken from buffer
  // (already in the document's byte order; zeros when buffer is null).
  void SetValueRAW(int32_t pageIndex, int32_t tagCode, TKQTagType tagType, int32_t dataNum,
                   const void* buffer);
  // Copies a tag of another document (of the same byte order) into a page,
  // replacing the tag of that number there; nothing for a byte-order mismatch.
  void CopyTag(int32_t srcPageIndex, int32_t srcTagIndex, const TKQTIFFHandler& source,
               int32_t dstPageIndex);
  // Renumbers a tag; image data and sub-directory tags keep their number,
  // and no tag takes such a number.
  void ChangeTagCode(int32_t pageIndex, int32_t tagIndex, int32_t newCode);
  void DeleteTag(int32_t pageIndex, int32_t tagIndex);
  // Writes the tag's data to a new file (image data one piece after the
  // other, a sub-directory as a directory). EFCreateError when the file
  // cannot be created.
  void SaveTagToFile(int32_t pageIndex, int32_t tagIndex, const std::string& fileName) const;

  // Writes the document, or only page `page` when it is a valid index, as
  // a TIFF at the stream's position. False when the stream took fewer bytes
  // or the document does not fit in 32-bit offsets.
  bool WriteStream(TStream& Stream, int32_t page = -1);
  // The same into a newly created file; EFCreateError when it cannot be created.
  bool WriteFile(const std::string& FileName, int32_t page = -1);

 private:
  enum TEntryKind { ekValue, ekSubIFD, ekPieces };
  struct TEntry;
  using TPage = std::vector<TEntry>;
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    TEntryKind Kind = ekValue;
    uint8_t Field[4] = {};                     // values of up to 4 bytes, document order
    std::vector<uint8_t> Data;                 // longer values, document order
    std::unique_ptr<TPage> Sub;                // sub-directory entries
    std::vector<std::vector<uint8_t>> Pieces;  // image data blocks
    // The value bytes: Field or Data.
    const uint8_t* Bytes() const { return Data.empty() ? Field : Data.data(); }
    uint8_t* Bytes() { return Data.empty() ? Field : Data.data(); }
  };
  struct TReadState;
  class TWriter;

  // The file opened for reading with writers denied; nullptr when it cannot be.
  static std::unique_ptr<TStream> OpenForReading(const std::string& FileName);
  const TEntry* At(int32_t pageIndex, int32_t tagIndex) const;
  TPage* PageAt(int32_t pageIndex);
  uint64_t ValueAt(const TEntry& e, uint32_t index) const;
  void PutValueAt(TEntry& e, uint32_t index, uint64_t v) const;
  bool IsPieceTag(uint16_t tag) const;
  static TEntry Clone(const TEntry& e);
  static void SortPage(TPage& page);

  // Reading: one directory at Pos (relative to the header), its nested
  // directories, and the image data of a page.
  uint32_t ReadDirectory(TReadState& st, int64_t Pos, TPage& Page, int32_t Depth);
  void ReadPieces(TReadState& st, TPage& Page);

  bool fBigEndian = false;
  uint16_t fVersion = 42;
  std::vector<TPage> fPages;
};
