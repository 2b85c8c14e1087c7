#pragma once

// TIFF image file directories: the one reader shared by the TIFF codec, the
// content probes, the EXIF block and the maker notes; the writer that
// collects a directory's entries while their values go to the output; and a
// small read-only tags object over a file, a stream or a sub-directory.
//
// Nothing here raises for bad data. Counts and offsets come from the file and
// are checked against the stream before any seek or allocation, so a
// directory chain that loops, a count of 2^40 or an offset past the end gives
// an answer bounded by the stream's size.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "platform/object.h"
#include "platform/stream.h"

enum TKQTagType : int {
  ttUnknown,
  ttByte,
  ttAscii,
  ttShort,
  ttLong,
  ttRational,
  ttSByte,
  ttUndefined,
  ttSShort,
  ttSLong,
  ttSRational,
  ttFloat,
  ttDouble,
  ttLongOffset
};

// A RATIONAL (unsigned) or SRATIONAL (signed) value, numerator in the low
// and denominator in the high 32 bits of Item, as the number it shows. A
// denominator of 0 counts as 1: infinity (n/0) shows n and unknown (0/0)
// shows 0, so every field and caller gets a finite number; the pair itself
// is what a save writes back (TKQEXIFRational).
KQ_API double KQTIFFRationalValue(uint64_t Item, uint16_t Type);
// The pair of a number in the type's range, numerator with the sign for
// SRATIONAL: the nearest fraction within 5e-9; whole numbers of 2^31 and
// more in a RATIONAL as they are (up to 2^32 - 1). A number beyond the
// range is the nearest one the type holds: 0/1 for a negative number in a
// RATIONAL, +-(2^31 - 1)/1 beyond 2^31 - 1 in an SRATIONAL.
KQ_API uint64_t KQTIFFRationalItem(double Value, uint16_t Type);

// The classic 8-byte header.
struct KQ_API TTIFFHeader {
  uint16_t Id;  // 0x4949 "II" or 0x4D4D "MM"
  uint16_t Ver;
  uint32_t PosIFD;
};
static_assert(sizeof(TTIFFHeader) == 8);

// One classic 12-byte entry. The writer keeps them in native (little-endian) order.
struct KQ_API TTIFFTAG {
  uint16_t IdTag;
  uint16_t DataType;
  int32_t DataNum;
  uint32_t DataPos;
};
static_assert(sizeof(TTIFFTAG) == 12);

// One loaded entry, classic or BigTIFF: tag, type, count and the offset of
// out-of-line values in native order; the value field as it lies in the
// file (4 or 8 bytes used), which holds inline values.
struct KQ_API TKQIFDEntry {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint64_t DataNum = 0;
  int64_t DataPos = 0;
  uint8_t Field[8] = {};
};

class KQ_API TKQTIFFIFDReader : public TObject {
 public:
  // Filled by whoever reads the header (KQReadTIFFHeader, KQLoadTIFFIFD).
  bool LittleEndian = true;
  TStream* Stream = nullptr;  // not owned
  int32_t NumTags = 0;
  int64_t StreamBase = 0;  // position of the header; every offset is added to it
  bool IsBigTIFF = false;
  int32_t DataPosSize = 4;

  TKQTIFFIFDReader() = default;
  ~TKQTIFFIFDReader() override = default;

  // Frees the loaded entries; NumTags keeps its value.
  void Clear();
  void Assign(const TKQTIFFIFDReader& Source);

  // Walks the chain from Offset, loads directory ImageIndex (0-based) and
  // counts the directories in ImageCount. The walk ends at a count of 0, a
  // directory that does not fit in the stream, a next offset outside the
  // stream or a directory seen before. False when ImageIndex was not reached.
  bool ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount);

  // The loaded entries, in stored order.
  const std::vector<TKQIFDEntry>& Entries() const { return fEntries; }
  // Entries that are already in native order, with classic 4-byte value
  // fields, for a directory kept in memory (the maker notes).
  void SetEntries(std::vector<TKQIFDEntry> Entries);

  // -1 when absent.
  int32_t FindTAG(uint16_t tagID) const;
  // Fields of an entry; 0 for an index without entry. GetDataPos is the
  // offset of out-of-line values, else the value field's bytes as stored.
  int64_t GetDataNum(int32_t tagIndex) const;
  uint16_t GetDataType(int32_t tagIndex) const;
  int64_t GetDataPos(int32_t tagIndex) const;
  // Count x type size (0 for an unknown type).
  int64_t GetDataLengthInBytes(int32_t tagIndex) const;

  // Value dataIndex, low byte first in a zeroed 64-bit result: integers
  // zero-extended, a (S)RATIONAL as numerator in the low and denominator in
  // the high 32 bits, FLOAT and DOUBLE as their bit patterns. 0 past the
  // count; bytes the stream does not hold read as 0.
  int64_t GetItem(int32_t tagIndex, int64_t dataIndex) const;

  int64_t ReadInteger(uint16_t tagID, int64_t idx, int64_t def) const;
  // The number value idx shows by its type (KQTIFFRationalValue).
  double ReadRational(uint16_t tagID, int32_t idx, double defaultValue) const;
  // All values into ar; the count, or 0 with ar untouched when the tag is
  // absent or its values cannot lie in the stream.
  int32_t ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) const;
  // The value bytes (inline or at their offset); empty when absent or longer than the stream.
  TKQArrayOfByte ReadRawDataAsArrayOfByte(uint16_t tagID) const;
  // As ReadRawDataAsArrayOfByte in a new buffer; nullptr and Size 0 when empty.
  std::unique_ptr<uint8_t[]> ReadRawData(uint16_t tagID, int32_t& Size) const;
  // The low byte of every value; truncToEZ cuts before the first zero.
  std::string ReadString(uint16_t tagID, bool truncToEZ) const;
  // The UTF-16 text (low byte first) of a BYTE tag, without its trailing
  // zero character, as UTF-8.
  std::string ReadWideString(uint16_t tagID) const;

 private:
  const TKQIFDEntry* At(int32_t tagIndex) const;
  int64_t StreamSize() const;
  // Bytes of the whole value: false (nothing read) when the value cannot lie
  // in the stream. A short read leaves zeros.
  bool ValueBytes(const TKQIFDEntry& e, TKQArrayOfByte& Bytes) const;
  bool IsInline(const TKQIFDEntry& e) const;
  int64_t DecodeValue(const uint8_t* p, uint16_t type) const;
  bool LoadEntries(int64_t Count, std::vector<TKQIFDEntry>& Into);

  std::vector<TKQIFDEntry> fEntries;
  // Size of the value field of the loaded entries (4 classic, 8 BigTIFF).
  int32_t fFieldSize = 4;
};

// Reads a classic or BigTIFF header at the stream's position and prepares
// the reader: byte order, BigTIFF flag, position size, StreamBase at the
// header. A BigTIFF header counts only with an offset size of 8 and a zero
// word after it. FirstIFD receives the first directory's offset. False for
// anything else.
KQ_API bool KQReadTIFFHeader(TStream& Stream, TKQTIFFIFDReader& Reader, int64_t& FirstIFD);

// Reads the header at the stream's position, gives the reader the stream
// with base 0 and loads page ImageIndex; PageCount receives the pages found.
// False on a byte-order mark other than "II"/"MM", a first offset of 0 or a
// page that is not there.
KQ_API bool KQLoadTIFFIFD(TStream& Stream, int32_t& PageCount, int32_t ImageIndex,
                   TKQTIFFIFDReader& Reader);

// Collects the entries of one little-endian directory. Values that do not
// fit in an entry go to the output stream at once, at an even position, and
// the entry records that absolute position. Operations that write set
// Aborting when the stream takes fewer bytes (or the position does not fit
// in 32 bits) and add the entry all the same. Those with writeIfInList add
// nothing when the list is given and does not hold the tag.
class KQ_API TKQTIFFIFDWriter : public TObject {
 public:
  using TTagList = std::vector<uint16_t>;

  void AddTag(uint16_t IdTag, uint16_t DataType, int32_t DataNum, uint32_t DataPos);
  // Ascending tag numbers.
  void ReorderTags();
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const std::vector<TTIFFTAG>& Items() const { return fItems; }

  void WriteSingleLong(uint16_t tag, uint32_t val);
  void WriteSingleShort(uint16_t tag, uint16_t val, const TTagList* writeIfInList = nullptr);
  void WriteSingleByte(uint16_t tag, uint8_t val);
  void WriteSingleUndefined(uint16_t tag, uint32_t val, const TTagList* writeIfInList = nullptr);
  // Texts of up to 3 characters in the entry with their terminating zero,
  // which the count includes; a longer text is cut to 3 characters (the
  // entry has room for no more), an empty one adds nothing.
  void WriteMiniString(uint16_t tag, const std::string& ss);
  // Up to 4 bytes of the text as BYTE values in the entry.
  void WriteMiniByteString(uint16_t tag, const std::string& ss);
  // A version field of EXIF ("0220"): 4 UNDEFINED bytes in the entry, a
  // shorter text filled up with zero bytes.
  void WriteVersion(uint16_t tag, const std::string& ss);
  // Nothing for an empty text; else the text and its terminating zero, in
  // the entry up to 3 characters, longer ones to the stream.
  void WriteString(TStream& Stream, uint16_t tag, const std::string& ss, bool& Aborting);
  // UTF-8 text stored as UTF-16 low byte first with a zero character, as a BYTE tag.
  void WriteWideString(TStream& Stream, uint16_t tag, const std::string& ss, bool& Aborting);
  // The value as a fraction within 5e-9 (KQTIFFRationalItem).
  void WriteSingleRational(TStream& Stream, uint16_t tag, double value, bool& Aborting,
                           const TTagList* writeIfInList = nullptr);
  void WriteMultiRational(TStream& Stream, uint16_t tag, bool& Aborting,
                          const std::vector<double>& values);
  // A signed value (SRATIONAL), as a fraction within 5e-9.
  void WriteSingleSRational(TStream& Stream, uint16_t tag, double value, bool& Aborting);
  // RATIONAL or SRATIONAL pairs as they are (numerator in the low 32 bits).
  void WriteRationalItems(TStream& Stream, uint16_t tag, uint16_t type,
                          const std::vector<uint64_t>& items, bool& Aborting);
  void WriteMultiShort(TStream& Stream, uint16_t tag, bool& Aborting,
                       const std::vector<uint16_t>& values);
  // DataNum values (at most the vector's size), always to the stream.
  void WriteMultiLongEx(TStream& Stream, uint16_t tag, bool& Aborting, int32_t DataNum,
                        const std::vector<uint32_t>& values);
  // Nothing for an empty buffer; up to 4 bytes in the entry, more to the
  // stream.
  void WriteArrayOfByte(TStream& Stream, uint16_t Tag, uint16_t DataType,
                        const TKQArrayOfByte& Buffer, bool& Aborting);

  // Writes the directory at the next even position: the count, the entries
  // in tag order, then NextIFD. Returns the directory's position.
  int64_t WriteDirectory(TStream& Stream, uint32_t NextIFD, bool& Aborting);

 private:
  // Writes Bytes at an even position; returns that position as an entry's offset.
  uint32_t WriteValues(TStream& Stream, const void* Bytes, int64_t Count, bool& Aborting);

  std::vector<TTIFFTAG> fItems;
};

// The tag getters over one loaded directory, shared by the TIFF tags reader
// and the maker-note handler.
class KQ_API TKQIFDTags : public TObject {
 public:
  const TKQTIFFIFDReader& IFD() const { return fIFD; }

  bool TagExists(uint16_t Tag) const { return fIFD.FindTAG(Tag) >= 0; }
  // Bytes of the tag's values, at most INT32_MAX.
  int32_t TagLength(uint16_t Tag) const;
  int32_t GetIntegerIndexed(uint16_t Tag, int32_t index) const {
    return static_cast<int32_t>(fIFD.ReadInteger(Tag, index, 0));
  }
  double GetRational(uint16_t Tag, double defaultValue) const {
    return fIFD.ReadRational(Tag, 0, defaultValue);
  }
  double GetRationalIndexed(uint16_t Tag, int32_t index, double defVal) const {
    return fIFD.ReadRational(Tag, index, defVal);
  }
  int32_t GetIntegerArray(uint16_t Tag, std::vector<int64_t>& ar) const {
    return fIFD.ReadArrayIntegers(ar, Tag);
  }
  TKQArrayOfByte GetRawData(uint16_t Tag) const { return fIFD.ReadRawDataAsArrayOfByte(Tag); }
  std::string GetString(uint16_t Tag) const { return fIFD.ReadString(Tag, true); }
  std::string GetMiniString(uint16_t Tag) const { return fIFD.ReadString(Tag, true); }

 protected:
  TKQTIFFIFDReader fIFD;
};

// A directory of a file, a stream or another tags object, read-only.
class KQ_API TKQTIFTagsReader : public TKQIFDTags {
 public:
  // EFOpenError when the file cannot be opened; a file that is not TIFF
  // gives an object without entries.
  static std::unique_ptr<TKQTIFTagsReader> CreateFromFile(const std::string& FileName,
                                                          int32_t ImageIndex);
  // The stream stays the caller's and must outlive the object.
  static std::unique_ptr<TKQTIFTagsReader> CreateFromStream(TStream& Stream, int32_t ImageIndex);
  // The directory whose offset is the value of IFDTag in tagReader (34665
  // EXIF, 34853 GPS), on the same stream with the same structure.
  static std::unique_ptr<TKQTIFTagsReader> CreateFromIFD(const TKQTIFTagsReader& tagReader,
                                                         uint16_t IFDTag);
  ~TKQTIFTagsReader() override;

  int32_t PageCount() const { return fNumi; }

  int64_t GetInteger(uint16_t Tag) const { return fIFD.ReadInteger(Tag, 0, 0); }

 private:
  TKQTIFTagsReader() = default;

  std::unique_ptr<TStream> fFileStream;
  TStream* fStream = nullptr;
  int32_t fNumi = 0;
};
