/*
 * Walks the directory chain of a classic or BigTIFF stream, loads one directory into memory and
 * decodes its values on request. KQReadTIFFHeader sets byte order, layout and base on the reader;
 * ReadIFD then follows the next offsets and has LoadEntries turn raw records into entries. The
 * getters find an entry by tag or index, take small values from its Field and fetch longer ones
 * from Stream, which therefore has to outlive the reader's use. DecodeValue brings stored bytes of
 * either byte order into one 64-bit form. Reading out-of-line values moves the stream's position.
 */
#include "io/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/byte_routines.h"
#include "core/drawing_routines.h"
#include "core/streams.h"
#include "core/text_routines.h"

namespace {

// Bounds BigTIFF counts so that count x 20 bytes per entry, or count x value size, stays far
// inside int64_t and the size checks below cannot overflow.
constexpr int64_t kMaxBigCount = int64_t(1) << 31;
// The smallest classic directory that is not empty: count, one entry, next offset.
constexpr int64_t kMinDirectoryBytes = 2 + 12 + 4;

// Reads n bytes at pos into buf (zeroed first); bytes outside the stream stay 0.
void ReadAt(TStream& stream, int64_t pos, uint8_t* buf, int64_t n, int64_t size) {
  std::memset(buf, 0, static_cast<size_t>(n));
  if (pos < 0 || pos >= size || n <= 0) return;
  stream.Seek(pos, soBeginning);
  // size - pos cannot overflow, since pos lies inside the stream here. With size 100 and pos 96, a
  // request for 8 bytes reads 4 and leaves 4 zeros.
  stream.Read(buf, std::min(n, size - pos));
}

}  // namespace

double KQTIFFRationalValue(uint64_t Item, uint16_t Type) {
  // The halves become signed only for SRATIONAL: a low half of 0xFFFFFFFF over 2 is -0.5 there,
  // but 2147483647.5 as RATIONAL.
  const uint32_t num = static_cast<uint32_t>(Item), den = static_cast<uint32_t>(Item >> 32);
  if (Type == ttSRational)
    return static_cast<double>(static_cast<int32_t>(num)) /
           (den == 0 ? 1.0 : static_cast<double>(static_cast<int32_t>(den)));
  return static_cast<double>(num) / (den == 0 ? 1.0 : static_cast<double>(den));
}

uint64_t KQTIFFRationalItem(double Value, uint16_t Type) {
  int32_t num = 0, den = 1;
  if (Type != ttSRational) {
    // No numerator of a RATIONAL is below zero: a negative number's would
    // read back as 2^32 less its size.
    if (Value < 0) return uint64_t{1} << 32;
    // KQFloatToFraction works with an int32_t numerator, so larger unsigned numbers bypass it as
    // whole/1. 3e9 is kept exactly, and 5e9 is cut to 4294967295.
    if (Value >= 2147483647.5 && Value <= 1e19) {
      const double whole = std::min(std::nearbyint(Value), 4294967295.0);
      return static_cast<uint64_t>(whole) | (uint64_t{1} << 32);
    }
  } else if (std::fabs(Value) > 2147483647.0 && std::fabs(Value) <= 1e19) {
    // Beyond the signed range only whole numbers saturate in the fraction;
    // others would wrap.
    Value = std::copysign(2147483647.0, Value);
  }
  KQFloatToFraction(num, den, Value, 5e-9);
  // The cast to uint32_t before widening matters: a negative numerator would otherwise sign-extend
  // over the denominator. -1/2 becomes 0x00000002FFFFFFFF.
  return static_cast<uint64_t>(static_cast<uint32_t>(num)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(den)) << 32);
}

void TKQTIFFIFDReader::Clear() {
  // Stream, byte order and layout flags stay set, so ReadIFD can start with this call on a reader
  // that a header has already prepared.
  fEntries.clear();
  fEntries.shrink_to_fit();
}

void TKQTIFFIFDReader::Assign(const TKQTIFFIFDReader& Source) {
  if (&Source == this) return;
  LittleEndian = Source.LittleEndian;
  // Only the pointer is copied: both readers then seek the same stream, and neither keeps it
  // alive.
  Stream = Source.Stream;
  NumTags = Source.NumTags;
  StreamBase = Source.StreamBase;
  IsBigTIFF = Source.IsBigTIFF;
  DataPosSize = Source.DataPosSize;
  fEntries = Source.fEntries;
  fFieldSize = Source.fFieldSize;
}

int64_t TKQTIFFIFDReader::StreamSize() const {
  return Stream ? std::max<int64_t>(Stream->Size(), 0) : 0;
}

// Expects the stream to stand on the first entry. A record is tag (2 bytes), type (2), count (4 or
// 8) and value field (4 or 8). Fails only for a BigTIFF entry whose count reaches kMaxBigCount.
bool TKQTIFFIFDReader::LoadEntries(int64_t Count, std::vector<TKQIFDEntry>& Into) {
  const int entrySize = IsBigTIFF ? 20 : 12;
  const int fieldSize = IsBigTIFF ? 8 : 4;
  std::vector<uint8_t> raw(static_cast<size_t>(Count * entrySize));
  const int64_t got = std::max<int64_t>(Stream->Read(raw.data(), Count * entrySize), 0);
  // A truncated classic directory keeps the entries that arrived whole.
  const int64_t n = std::min(Count, got / entrySize);
  Into.assign(static_cast<size_t>(n), TKQIFDEntry{});
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + i * entrySize;
    TKQIFDEntry& e = Into[static_cast<size_t>(i)];
    e.IdTag = static_cast<uint16_t>(KQGetUInt(p, 2, LittleEndian));
    e.DataType = static_cast<uint16_t>(KQGetUInt(p + 2, 2, LittleEndian));
    e.DataNum = KQGetUInt(p + 4, fieldSize, LittleEndian);
    if (IsBigTIFF && e.DataNum >= static_cast<uint64_t>(kMaxBigCount)) return false;
    // Field keeps the file's byte order because several short values may be packed in it, and they
    // can be swapped only one by one, by type. DataPos takes the same bytes as a single number,
    // which means something only for out-of-line values.
    std::memcpy(e.Field, p + 4 + fieldSize, static_cast<size_t>(fieldSize));
    e.DataPos = static_cast<int64_t>(KQGetUInt(e.Field, fieldSize, LittleEndian));
  }
  return true;
}

bool TKQTIFFIFDReader::ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount) {
  Clear();
  NumTags = 0;
  ImageCount = 0;
  if (!Stream) return false;
  const int64_t size = StreamSize();
  const int countSize = IsBigTIFF ? 8 : 2;
  const int nextSize = IsBigTIFF ? 8 : 4;
  const int64_t entrySize = IsBigTIFF ? 20 : 12;
  // Directories in a sound file do not overlap, so the stream holds no more
  // than this many; the offsets seen stop a chain that comes back.
  const int64_t maxDirectories = size / kMinDirectoryBytes + 1;
  std::unordered_set<int64_t> seen;
  bool loaded = false;
  int64_t cur = Offset;
  // The walk goes on after the wanted directory is loaded, because ImageCount has to cover the
  // whole chain. Until the increment at the end of a round, ImageCount is also the index of the
  // directory at cur.
  while (cur > 0 && static_cast<int64_t>(seen.size()) < maxDirectories) {
    int64_t pos;
    if (__builtin_add_overflow(StreamBase, cur, &pos) || pos < 0 || pos >= size) break;
    seen.insert(cur);
    Stream->Seek(pos, soBeginning);
    uint8_t countBytes[8] = {};
    Stream->Read(countBytes, countSize);
    const uint64_t count = KQGetUInt(countBytes, countSize, LittleEndian);
    if (count == 0) break;
    // May be negative when the count field itself crosses the end of the stream; the classic path
    // below clamps it to 0 entries.
    const int64_t left = size - pos - countSize;
    // BigTIFF directories must fit completely, while a classic one loads what is there: a count of
    // 10 with 30 bytes left gives 30 / 12 = 2 entries. The limit is tested first so that the
    // multiplication cannot overflow.
    if (IsBigTIFF && (count > static_cast<uint64_t>(kMaxBigCount) ||
                      static_cast<int64_t>(count) * entrySize > left))
      break;
    const int64_t after = pos + countSize + static_cast<int64_t>(count) * entrySize;
    if (ImageCount == ImageIndex) {
      std::vector<TKQIFDEntry> entries;
      if (!LoadEntries(static_cast<int64_t>(
                           std::min<uint64_t>(count, std::max<int64_t>(left, 0) / entrySize)),
                       entries))
        break;
      // Entries, field size and NumTags change together and only after a successful load, since
      // IsInline judges the entries by fFieldSize.
      fEntries = std::move(entries);
      fFieldSize = IsBigTIFF ? 8 : 4;
      NumTags = static_cast<int32_t>(fEntries.size());
      loaded = true;
    }
    // No room for the next offset: the walk ends and this one is not counted.
    if (after >= size) break;
    uint8_t nextBytes[8];
    ReadAt(*Stream, after, nextBytes, nextSize, size);
    int64_t next = static_cast<int64_t>(KQGetUInt(nextBytes, nextSize, LittleEndian));
    int64_t nextPos;
    // Below 8 covers the 0 that ends a chain, offsets into the header, and BigTIFF offsets that
    // turn negative as int64_t. Setting next to 0 ends the loop, yet the current directory is
    // still counted.
    if (next < 8 || seen.count(next) || __builtin_add_overflow(StreamBase, next, &nextPos) ||
        nextPos >= size)
      next = 0;
    ++ImageCount;
    cur = next;
  }
  return loaded;
}

// The common bounds check of the getters. FindTAG's -1 can be passed straight in and comes back as
// nullptr.
const TKQIFDEntry* TKQTIFFIFDReader::At(int32_t tagIndex) const {
  if (tagIndex < 0 || tagIndex >= static_cast<int32_t>(fEntries.size())) return nullptr;
  return &fEntries[static_cast<size_t>(tagIndex)];
}

int32_t TKQTIFFIFDReader::FindTAG(uint16_t tagID) const {
  // A linear search, so the entries need not be sorted; of duplicate tags the first one stored
  // wins.
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].IdTag == tagID) return static_cast<int32_t>(i);
  return -1;
}

int64_t TKQTIFFIFDReader::GetDataNum(int32_t tagIndex) const {
  const TKQIFDEntry* e = At(tagIndex);
  return e ? static_cast<int64_t>(e->DataNum) : 0;
}

uint16_t TKQTIFFIFDReader::GetDataType(int32_t tagIndex) const {
  const TKQIFDEntry* e = At(tagIndex);
  return e ? e->DataType : 0;
}

// The same value can change sides with the format: four SHORTs take 8 bytes, which is out of line
// in a classic entry and inline in a BigTIFF one. A type of size 0 counts as inline.
bool TKQTIFFIFDReader::IsInline(const TKQIFDEntry& e) const {
  // Counts are below 2^32, so the product cannot overflow.
  return e.DataNum * static_cast<uint64_t>(KQTIFFTypeSize(e.DataType)) <=
         static_cast<uint64_t>(fFieldSize);
}

void TKQTIFFIFDReader::SetEntries(std::vector<TKQIFDEntry> Entries) {
  fEntries = std::move(Entries);
  fFieldSize = 4;
  NumTags = static_cast<int32_t>(fEntries.size());
}

int64_t TKQTIFFIFDReader::GetDataPos(int32_t tagIndex) const {
  const TKQIFDEntry* e = At(tagIndex);
  if (!e) return 0;
  // Inline bytes are taken low byte first whatever the file's order: a big-endian SHORT 5, stored
  // as 00 05 00 00, gives 1280 here. GetItem gives the decoded value.
  return IsInline(*e) ? static_cast<int64_t>(KQGetUInt(e->Field, fFieldSize, true))
                      : e->DataPos;
}

int64_t TKQTIFFIFDReader::GetDataLengthInBytes(int32_t tagIndex) const {
  const TKQIFDEntry* e = At(tagIndex);
  return e ? static_cast<int64_t>(e->DataNum) * KQTIFFTypeSize(e->DataType) : 0;
}

int64_t TKQTIFFIFDReader::DecodeValue(const uint8_t* p, uint16_t type) const {
  const int s = KQTIFFTypeSize(type);
  if (LittleEndian || s == 1) return static_cast<int64_t>(KQGetUInt(p, s, true));
  // A big-endian pair is two separate 32-bit numbers. Swapping all 8 bytes at once would put the
  // numerator in the high half; done separately, 00 00 00 01 00 00 00 02 becomes
  // 0x0000000200000001, the same as from a little-endian file.
  if (type == ttRational || type == ttSRational)
    return static_cast<int64_t>(KQGetUInt(p, 4, false) | (KQGetUInt(p + 4, 4, false) << 32));
  return static_cast<int64_t>(KQGetUInt(p, s, false));
}

int64_t TKQTIFFIFDReader::GetItem(int32_t tagIndex, int64_t dataIndex) const {
  const TKQIFDEntry* e = At(tagIndex);
  if (!e || dataIndex < 0 || static_cast<uint64_t>(dataIndex) >= e->DataNum) return 0;
  const int s = KQTIFFTypeSize(e->DataType);
  if (s == 0) return 0;
  // Inline values are answered before Stream is looked at, so they work for a directory that has
  // no stream.
  if (IsInline(*e)) return DecodeValue(e->Field + dataIndex * s, e->DataType);
  if (!Stream) return 0;
  uint8_t buf[8];
  int64_t pos;
  // Base and offset can both be large, so each addition is checked. A position that is valid but
  // past the end still yields 0 through ReadAt.
  if (__builtin_add_overflow(StreamBase, e->DataPos, &pos) ||
      __builtin_add_overflow(pos, dataIndex * s, &pos))
    return 0;
  ReadAt(*Stream, pos, buf, s, StreamSize());
  return DecodeValue(buf, e->DataType);
}

bool TKQTIFFIFDReader::ValueBytes(const TKQIFDEntry& e, TKQArrayOfByte& Bytes) const {
  const int64_t length = static_cast<int64_t>(e.DataNum) * KQTIFFTypeSize(e.DataType);
  if (IsInline(e)) {
    Bytes.assign(e.Field, e.Field + length);
    return true;
  }
  const int64_t size = StreamSize();
  // Must precede the resize: it bounds the allocation by the stream's size. It also guards the
  // null Stream, whose size is 0, while an out-of-line value is always longer than that.
  if (length > size) return false;
  int64_t pos;
  if (__builtin_add_overflow(StreamBase, e.DataPos, &pos)) return false;
  Bytes.resize(static_cast<size_t>(length));
  ReadAt(*Stream, pos, Bytes.data(), length, size);
  return true;
}

int64_t TKQTIFFIFDReader::ReadInteger(uint16_t tagID, int64_t idx, int64_t def) const {
  const int32_t i = FindTAG(tagID);
  // The default stands for a missing tag only; an index past the count of a tag that exists gives
  // 0.
  return i < 0 ? def : GetItem(i, idx);
}

double TKQTIFFIFDReader::ReadRational(uint16_t tagID, int32_t idx, double defaultValue) const {
  const int32_t i = FindTAG(tagID);
  if (i < 0) return defaultValue;
  // Integer types work too: a LONG 72 has zero high bits, which count as denominator 1, so the
  // result is 72.
  return KQTIFFRationalValue(static_cast<uint64_t>(GetItem(i, idx)), GetDataType(i));
}

int32_t TKQTIFFIFDReader::ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) const {
  const TKQIFDEntry* e = At(FindTAG(tagID));
  if (!e) return 0;
  const int s = KQTIFFTypeSize(e->DataType);
  TKQArrayOfByte bytes;
  if (s == 0 || !ValueBytes(*e, bytes)) return 0;
  // The values are fetched in one read above and decoded from memory. A known type with a count of
  // 0 empties ar, unlike the failures above.
  ar.resize(static_cast<size_t>(e->DataNum));
  for (size_t k = 0; k < ar.size(); ++k) ar[k] = DecodeValue(bytes.data() + k * s, e->DataType);
  return static_cast<int32_t>(ar.size());
}

TKQArrayOfByte TKQTIFFIFDReader::ReadRawDataAsArrayOfByte(uint16_t tagID) const {
  TKQArrayOfByte bytes;
  const TKQIFDEntry* e = At(FindTAG(tagID));
  if (!e || !ValueBytes(*e, bytes)) bytes.clear();
  return bytes;
}

std::unique_ptr<uint8_t[]> TKQTIFFIFDReader::ReadRawData(uint16_t tagID, int32_t& Size) const {
  Size = 0;
  const TKQArrayOfByte bytes = ReadRawDataAsArrayOfByte(tagID);
  if (bytes.empty()) return nullptr;
  auto buffer = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  Size = static_cast<int32_t>(bytes.size());
  return buffer;
}

std::string TKQTIFFIFDReader::ReadString(uint16_t tagID, bool truncToEZ) const {
  const TKQIFDEntry* e = At(FindTAG(tagID));
  // Tested before the string is allocated, because its length comes straight from the file.
  if (!e || static_cast<int64_t>(e->DataNum) >= StreamSize()) return {};
  const int s = KQTIFFTypeSize(e->DataType);
  std::string text(static_cast<size_t>(e->DataNum), '\0');
  TKQArrayOfByte bytes;
  if (s > 0 && ValueBytes(*e, bytes))
    for (size_t k = 0; k < text.size(); ++k)
      text[k] = static_cast<char>(DecodeValue(bytes.data() + k * s, e->DataType) & 0xFF);
  if (truncToEZ) text.resize(std::strlen(text.c_str()));
  return text;
}

std::string TKQTIFFIFDReader::ReadWideString(uint16_t tagID) const {
  const TKQIFDEntry* e = At(FindTAG(tagID));
  if (!e || static_cast<int64_t>(e->DataNum) >= StreamSize()) return {};
  const int s = KQTIFFTypeSize(e->DataType);
  TKQArrayOfByte bytes;
  // The lower bound also keeps the unsigned DataNum - 2 below from wrapping.
  if (e->DataNum <= 2 || s == 0 || !ValueBytes(*e, bytes)) return {};
  // Ten BYTE values make (10 - 2) / 2 = 4 characters; the last two bytes are dropped without being
  // looked at.
  std::u16string text(static_cast<size_t>((e->DataNum - 2) / 2), u'\0');
  for (size_t k = 0; k < text.size(); ++k) {
    const int64_t lo = DecodeValue(bytes.data() + 2 * k * s, e->DataType);
    const int64_t hi = DecodeValue(bytes.data() + (2 * k + 1) * s, e->DataType);
    text[k] = static_cast<char16_t>((lo + (hi << 8)) & 0xFFFF);
  }
  return KQUTF16ToUTF8(text);
}

bool KQReadTIFFHeader(TStream& Stream, TKQTIFFIFDReader& Reader, int64_t& FirstIFD) {
  FirstIFD = 0;
  const int64_t start = Stream.Position();
  uint8_t h[16] = {};
  const int64_t got = Stream.Read(h, sizeof h);
  if (got < 8) return false;
  bool little;
  if (h[0] == 'I' && h[1] == 'I')
    little = true;
  else if (h[0] == 'M' && h[1] == 'M')
    little = false;
  else
    return false;
  const uint16_t version = static_cast<uint16_t>(KQGetUInt(h + 2, 2, little));
  const bool big = version == 43;
  // Only version 43 selects the BigTIFF layout, whose header is 16 bytes long; for other versions
  // 8 bytes are enough. The reader is not touched until all these tests have passed.
  if (big && (got < 16 || KQGetUInt(h + 4, 2, little) != 8 || KQGetUInt(h + 6, 2, little) != 0))
    return false;
  Reader.Clear();
  Reader.Stream = &Stream;
  Reader.LittleEndian = little;
  Reader.StreamBase = start;
  Reader.IsBigTIFF = big;
  Reader.DataPosSize = big ? 8 : 4;
  FirstIFD = big ? static_cast<int64_t>(KQGetUInt(h + 8, 8, little))
                 : static_cast<int64_t>(KQGetUInt(h + 4, 4, little));
  return true;
}

bool KQLoadTIFFIFD(TStream& Stream, int32_t& PageCount, int32_t ImageIndex,
                   TKQTIFFIFDReader& Reader) {
  PageCount = 0;
  // Cleared before the header is read, so a failure leaves no entries of an earlier file behind.
  Reader.Clear();
  int64_t first = 0;
  if (!KQReadTIFFHeader(Stream, Reader, first) || first <= 0) return false;
  // Offsets count from the stream's beginning here, whatever the header's position.
  Reader.StreamBase = 0;
  return Reader.ReadIFD(ImageIndex, first, PageCount);
}
