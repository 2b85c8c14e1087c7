/*
 * Collects directory entries in memory while longer values go straight to the output, then writes
 * the directory as one block. The Write methods either pack a value into the entry's 4-byte field
 * or hand its little-endian bytes to WriteValues, whose returned position becomes the entry's
 * DataPos. WriteDirectory belongs at the end, since entries added afterwards are not in the block
 * it wrote. It leaves fItems filled, so a second directory needs a writer of its own. Failures set
 * Aborting and do not stop the calls, so a caller can test the flag once after a series.
 */
#include <algorithm>
#include <cstring>

#include "core/byte_routines.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/tiff_ifd.h"

namespace {

bool Listed(const TKQTIFFIFDWriter::TTagList* list, uint16_t tag) {
  // No list means no filter, whereas an empty list blocks every tag.
  return !list || std::find(list->begin(), list->end(), tag) != list->end();
}

void PutLE(uint8_t* p, uint64_t v, int n) {
  // Shifting makes the result independent of the host's byte order: 0x1234 with n = 2 is stored as
  // 34 12.
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Value bytes of a pair: numerator, then denominator.
void PutRational(uint8_t* p, uint64_t item) {
  PutLE(p, static_cast<uint32_t>(item), 4);
  PutLE(p + 4, static_cast<uint32_t>(item >> 32), 4);
}

// The first bytes of a text as an entry's value field.
uint32_t InlineBytes(const void* p, size_t n) {
  // Zeroed so that the bytes after a short text are defined. The copy back keeps memory order on a
  // little-endian host: "AB" becomes 0x00004241, which WriteDirectory stores as 41 42 00 00 again.
  uint8_t field[4] = {};
  std::memcpy(field, p, std::min<size_t>(n, 4));
  uint32_t v;
  std::memcpy(&v, field, 4);
  return v;
}

}  // namespace

void TKQTIFFIFDWriter::AddTag(uint16_t IdTag, uint16_t DataType, int32_t DataNum,
                              uint32_t DataPos) {
  fItems.push_back(TTIFFTAG{IdTag, DataType, DataNum, DataPos});
}

void TKQTIFFIFDWriter::ReorderTags() {
  // TIFF wants ascending tags. The stable sort keeps entries with equal tags in the order they
  // were added.
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
}

uint32_t TKQTIFFIFDWriter::WriteValues(TStream& Stream, const void* Bytes, int64_t Count,
                                       bool& Aborting) {
  // The position is taken after alignment and before the write, so it points at the first value
  // byte. Once Aborting is set, the returned offset must not be relied on.
  const int64_t pos = KQWordAlignStream(Stream, Aborting);
  // A classic directory cannot point past 4 GiB.
  if (pos < 0 || pos > static_cast<int64_t>(UINT32_MAX)) Aborting = true;
  if (Count > 0 && Stream.Write(Bytes, Count) < Count) Aborting = true;
  return static_cast<uint32_t>(pos);
}

void TKQTIFFIFDWriter::WriteSingleLong(uint16_t tag, uint32_t val) {
  AddTag(tag, ttLong, 1, val);
}

void TKQTIFFIFDWriter::WriteSingleShort(uint16_t tag, uint16_t val, const TTagList* writeIfInList) {
  // Widened to 32 bits, the value lies in the first two bytes of the little-endian field, where
  // readers look for a single SHORT: 5 is stored as 05 00 00 00.
  if (Listed(writeIfInList, tag)) AddTag(tag, ttShort, 1, val);
}

void TKQTIFFIFDWriter::WriteSingleByte(uint16_t tag, uint8_t val) {
  AddTag(tag, ttByte, 1, val);
}

void TKQTIFFIFDWriter::WriteSingleUndefined(uint16_t tag, uint32_t val,
                                            const TTagList* writeIfInList) {
  if (Listed(writeIfInList, tag)) AddTag(tag, ttUndefined, 1, val);
}

void TKQTIFFIFDWriter::WriteMiniString(uint16_t tag, const std::string& ss) {
  if (ss.empty()) return;
  // The text and its terminating zero, which ASCII values count.
  const std::string text = ss.substr(0, 3);
  // At most 3 + 1 bytes, so InlineBytes never cuts off the zero: "abcd" is stored as "abc" with a
  // count of 4.
  AddTag(tag, ttAscii, static_cast<int32_t>(text.size() + 1),
         InlineBytes(text.c_str(), text.size() + 1));
}

void TKQTIFFIFDWriter::WriteMiniByteString(uint16_t tag, const std::string& ss) {
  // No terminating zero is counted here, and an empty text still adds an entry, with a count of 0.
  const size_t n = std::min<size_t>(ss.size(), 4);
  AddTag(tag, ttByte, static_cast<int32_t>(n), InlineBytes(ss.data(), n));
}

void TKQTIFFIFDWriter::WriteVersion(uint16_t tag, const std::string& ss) {
  // A shorter text is filled up with zero bytes, not digits: it reads
  // back as it was given.
  std::string bytes = ss.substr(0, 4);
  bytes.resize(4, '\0');
  AddTag(tag, ttUndefined, 4, InlineBytes(bytes.data(), 4));
}

void TKQTIFFIFDWriter::WriteString(TStream& Stream, uint16_t tag, const std::string& ss,
                                   bool& Aborting) {
  if (ss.empty()) return;
  // c_str() supplies the terminating zero, which every ASCII value counts
  // (readers such as the HD Photo decoder refuse a text without it): up to
  // 3 characters fit in the entry with it.
  const int64_t n = static_cast<int64_t>(ss.size()) + 1;
  // "abc" has n = 4 and stays in the entry; "abcd" has n = 5 and goes to the stream.
  if (n <= 4) {
    AddTag(tag, ttAscii, static_cast<int32_t>(n), InlineBytes(ss.c_str(), static_cast<size_t>(n)));
    return;
  }
  const uint32_t pos = WriteValues(Stream, ss.c_str(), n, Aborting);
  AddTag(tag, ttAscii, static_cast<int32_t>(n), pos);
}

void TKQTIFFIFDWriter::WriteWideString(TStream& Stream, uint16_t tag, const std::string& ss,
                                       bool& Aborting) {
  if (ss.empty()) return;
  const std::u16string w = KQUTF8ToUTF16(ss);
  // The count is in bytes: "Hi" gives 2 * 2 + 2 = 6, stored as 48 00 69 00 00 00. The last two
  // bytes are the zero character, left over from the zero-filled buffer.
  const int32_t count = static_cast<int32_t>(2 * w.size() + 2);
  std::vector<uint8_t> bytes(static_cast<size_t>(count), 0);
  for (size_t k = 0; k < w.size(); ++k) PutLE(bytes.data() + 2 * k, w[k], 2);
  // One UTF-16 unit and its zero character fill the 4-byte field exactly, so such a value must be
  // inline. A surrogate pair is two units and goes to the stream.
  if (w.size() == 1) return AddTag(tag, ttByte, count, InlineBytes(bytes.data(), 4));
  AddTag(tag, ttByte, count, WriteValues(Stream, bytes.data(), count, Aborting));
}

void TKQTIFFIFDWriter::WriteSingleRational(TStream& Stream, uint16_t tag, double value,
                                           bool& Aborting, const TTagList* writeIfInList) {
  if (!Listed(writeIfInList, tag)) return;
  WriteMultiRational(Stream, tag, Aborting, {value});
}

void TKQTIFFIFDWriter::WriteMultiRational(TStream& Stream, uint16_t tag, bool& Aborting,
                                          const std::vector<double>& values) {
  std::vector<uint64_t> items(values.size());
  // The unsigned type is fixed here, so negative numbers are stored as 0/1; WriteSingleSRational
  // keeps the sign.
  for (size_t k = 0; k < values.size(); ++k) items[k] = KQTIFFRationalItem(values[k], ttRational);
  WriteRationalItems(Stream, tag, ttRational, items, Aborting);
}

void TKQTIFFIFDWriter::WriteSingleSRational(TStream& Stream, uint16_t tag, double value,
                                            bool& Aborting) {
  WriteRationalItems(Stream, tag, ttSRational, {KQTIFFRationalItem(value, ttSRational)}, Aborting);
}

void TKQTIFFIFDWriter::WriteRationalItems(TStream& Stream, uint16_t tag, uint16_t type,
                                          const std::vector<uint64_t>& items, bool& Aborting) {
  // A pair takes 8 bytes and never fits in the 4-byte field, so even a single one goes to the
  // stream.
  std::vector<uint8_t> bytes(items.size() * 8);
  for (size_t k = 0; k < items.size(); ++k) PutRational(bytes.data() + 8 * k, items[k]);
  const uint32_t pos =
      WriteValues(Stream, bytes.data(), static_cast<int64_t>(bytes.size()), Aborting);
  AddTag(tag, type, static_cast<int32_t>(items.size()), pos);
}

void TKQTIFFIFDWriter::WriteMultiShort(TStream& Stream, uint16_t tag, bool& Aborting,
                                       const std::vector<uint16_t>& values) {
  const int32_t n = static_cast<int32_t>(values.size());
  if (n <= 2) {
    // The first value takes the low half, which comes first in the file: {3, 4} becomes
    // 0x00040003, stored as 03 00 04 00. An empty list adds an entry with a count of 0.
    const uint32_t field = (n > 0 ? values[0] : 0u) | (n > 1 ? uint32_t(values[1]) << 16 : 0u);
    return AddTag(tag, ttShort, n, field);
  }
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t k = 0; k < values.size(); ++k) PutLE(bytes.data() + 2 * k, values[k], 2);
  AddTag(tag, ttShort, n, WriteValues(Stream, bytes.data(), 2 * n, Aborting));
}

void TKQTIFFIFDWriter::WriteMultiLongEx(TStream& Stream, uint16_t tag, bool& Aborting,
                                        int32_t DataNum, const std::vector<uint32_t>& values) {
  // Keeps the loop inside the vector: DataNum 5 with 3 values writes 3 and records 3, and a
  // negative DataNum counts as 0.
  const int32_t n = std::clamp<int32_t>(DataNum, 0, static_cast<int32_t>(values.size()));
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 4);
  for (int32_t k = 0; k < n; ++k) PutLE(bytes.data() + 4 * k, values[static_cast<size_t>(k)], 4);
  AddTag(tag, ttLong, n, WriteValues(Stream, bytes.data(), 4 * int64_t(n), Aborting));
}

void TKQTIFFIFDWriter::WriteArrayOfByte(TStream& Stream, uint16_t Tag, uint16_t DataType,
                                        const TKQArrayOfByte& Buffer, bool& Aborting) {
  if (Buffer.empty()) return;
  // Readers look for up to 4 bytes in the entry itself.
  if (Buffer.size() <= 4)
    return AddTag(Tag, DataType, static_cast<int32_t>(Buffer.size()),
                  InlineBytes(Buffer.data(), Buffer.size()));
  const uint32_t pos =
      WriteValues(Stream, Buffer.data(), static_cast<int64_t>(Buffer.size()), Aborting);
  // The count recorded is the number of bytes, so DataType has to be a type of one byte per value.
  AddTag(Tag, DataType, static_cast<int32_t>(Buffer.size()), pos);
}

int64_t TKQTIFFIFDWriter::WriteDirectory(TStream& Stream, uint32_t NextIFD, bool& Aborting) {
  ReorderTags();
  // Entry count, 12 bytes per entry and the next offset: 3 entries make 2 + 36 + 4 = 42 bytes.
  std::vector<uint8_t> bytes(2 + 12 * fItems.size() + 4);
  PutLE(bytes.data(), fItems.size(), 2);
  uint8_t* p = bytes.data() + 2;
  for (const TTIFFTAG& t : fItems) {
    PutLE(p, t.IdTag, 2);
    PutLE(p + 2, t.DataType, 2);
    PutLE(p + 4, static_cast<uint32_t>(t.DataNum), 4);
    PutLE(p + 8, t.DataPos, 4);
    p += 12;
  }
  PutLE(p, NextIFD, 4);
  // The count field has 16 bits, so 65536 entries would be stored as 0.
  if (fItems.size() > 0xFFFF) Aborting = true;
  // Returns the position after alignment, which may be one byte past where the stream stood; links
  // to this directory have to use it.
  return WriteValues(Stream, bytes.data(), static_cast<int64_t>(bytes.size()), Aborting);
}
