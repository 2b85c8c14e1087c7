/*
 * Parses a maker note into a normalised copy, writes that copy back as a note, and patches the
 * offsets of a note that has moved. ReadFromStream matches the signature against the device table,
 * finds the directory, and rebuilds it in fData with little-endian entries whose offsets count
 * from the start of fData. Update then turns those bytes into the entries the tag readers use.
 * WriteToStream goes the other way, from the entries and fData to the maker's own layout. Values
 * in fData stay in the byte order they were read in, which fIFD.LittleEndian records. The
 * relocator runs the same parser only for its per-entry callback, which edits the stream in place.
 */
#include "io/maker_note.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_order.h"
#include "core/drawing_routines.h"

namespace {

// Reverses the byte order of count values of a TIFF type, in place.
void SwapValues(uint8_t* p, uint64_t count, uint16_t type) {
  // The element size decides how many bytes are reversed together; a 2-byte type turns 12 34 into
  // 34 12, value by value.
  int s = KQTIFFTypeSize(type);
  // A rational is two 32-bit numbers, so it is swapped as twice as many 4-byte values. Reversing
  // all 8 bytes at once would also exchange numerator and denominator, making 1/100 read as 100/1.
  if (type == ttRational || type == ttSRational) {
    s = 4;
    count *= 2;
  }
  // Single-byte types have no byte order and stay as they are.
  if (s <= 1) return;
  for (uint64_t k = 0; k < count; ++k, p += s) std::reverse(p, p + s);
}

// A note's parsed directory is refused beyond this many entries.
constexpr uint32_t kMaxEntries = 256;
// Longest note written back.
constexpr int64_t kMaxWrittenNote = 65000;

// The length is passed explicitly because the signatures contain zero bytes. Built from the plain
// literal, "QVC\0\0\0" would shrink to 3 bytes instead of 6, and the directory would be looked for
// in the wrong place.
std::string Sig(const char* s, size_t n) {
  return std::string(s, n);
}

}  // namespace

// Each row gives the signature, the offset base, the header kind, an empty TIFF header to be
// filled from the note, and the byte order. ReadFromStream takes the first row that matches, so a
// signature that begins with another row's signature has to stand before it. Row 0 must stay the
// fallback, since Clear and the parser both index it directly.
const std::vector<TKQEXIFMakerNoteDeviceInfo>& KQMakerNoteDevices() {
  // Made once and never destroyed: a load still running on another thread
  // when the program calls exit() reads it after static destructors ran.
  static const std::vector<TKQEXIFMakerNoteDeviceInfo>& devices = *new std::vector<TKQEXIFMakerNoteDeviceInfo>{
      {"", kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("SONY CAM \0\0\0", 12), kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("SONY DSC \0\0\0", 12), kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("Nikon\0\x02\x10\0\0", 10), kqmnTIFFHeader, kqmnTIFF, {}, kqboFromTIFFHeader},
      {Sig("QVC\0\0\0", 6), kqmnAbsolute, kqmnNONE, {}, kqboBigEndian},
      {Sig("EPSON\0\x01\0", 8), kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("Nikon\0\x01\0", 8), kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("Panasonic\0\0\0", 12), kqmnAbsolute, kqmnNONE, {}, kqboFromEXIF},
      {Sig("FUJIFILM", 8), kqmnTIFFHeader, kqmnIFDOFFSET, {}, kqboLittleEndian},
      {Sig("LEICA\0\0\0", 8), kqmnTIFFHeader, kqmnNONE, {}, kqboFromEXIF},
      {Sig("OLYMP\0\x02\0", 8), kqmnEXIFSegment, kqmnNONE, {}, kqboFromEXIF},
      {Sig("Nikon\0\x02\x11\0\0", 10), kqmnTIFFHeader, kqmnTIFF, {}, kqboFromTIFFHeader},
  };
  return devices;
}

// Clear also connects fIFD to the stream just created, so the handler can be read, as an empty
// one, from the start.
TKQTagsHandler::TKQTagsHandler() : fData(std::make_unique<TMemoryStream>()) {
  Clear();
}

TKQTagsHandler::~TKQTagsHandler() = default;

// Returns to the state of an empty note. The stream object is kept and only emptied, so the raw
// pointer in fIFD.Stream remains valid for the handler's lifetime. Base 0, the 4-byte offset size
// and the non-BigTIFF setting describe the layout of fData and hold for any maker.
void TKQTagsHandler::Clear() {
  fUnparsedData.clear();
  fUnparsedData.shrink_to_fit();
  fEXIFMakerInfo = KQMakerNoteDevices()[0];
  fData->Clear();
  fIFD.Clear();
  fIFD.NumTags = 0;
  fIFD.Stream = fData.get();
  fIFD.LittleEndian = true;
  fIFD.StreamBase = 0;
  fIFD.IsBigTIFF = false;
  fIFD.DataPosSize = 4;
}

// Copies the bytes and rebuilds the entries instead of copying fIFD whole, because fIFD.Stream in
// the source points at the source's own stream.
void TKQTagsHandler::Assign(const TKQTagsHandler* Source) {
  if (!Source || Source == this) return;
  Clear();
  if (Source->fData->Size() > 0) {
    fData->Write(Source->fData->Memory(), Source->fData->Size());
    fData->SetPosition(0);
  }
  // Set after Clear, which resets the order to little-endian; the copied values are still in the
  // source note's order.
  fIFD.LittleEndian = Source->fIFD.LittleEndian;
  fUnparsedData = Source->fUnparsedData;
  fEXIFMakerInfo = Source->fEXIFMakerInfo;
  Update();
}

// Must be called after any change to fData, since the entries are a decoded snapshot of it.
void TKQTagsHandler::Update() {
  std::vector<TKQIFDEntry> entries;
  const int64_t size = fData->Size();
  const uint8_t* d = fData->Memory();
  if (size >= 2) {
    // The stored count is limited to the entries that really fit. With 30 bytes and a count of 5,
    // (30 - 2) / 12 leaves 2 entries.
    const int64_t n = std::min<int64_t>(KQGetUInt(d, 2, true), (size - 2) / 12);
    entries.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* p = d + 2 + 12 * i;
      TKQIFDEntry& e = entries[static_cast<size_t>(i)];
      e.IdTag = static_cast<uint16_t>(KQGetUInt(p, 2, true));
      e.DataType = static_cast<uint16_t>(KQGetUInt(p + 2, 2, true));
      e.DataNum = KQGetUInt(p + 4, 4, true);
      // The last four bytes are kept twice: raw in Field for a value stored inline, and as a
      // number in DataPos for a value stored elsewhere. Which one applies depends on whether the
      // value is longer than 4 bytes.
      std::memcpy(e.Field, p + 8, 4);
      e.DataPos = static_cast<int64_t>(KQGetUInt(p + 8, 4, true));
    }
  }
  fIFD.SetEntries(std::move(entries));
}

// The byte order is assigned after Clear because Clear would reset it. Empty Data leaves a handler
// without entries.
void TKQTagsHandler::SetParsedData(const std::vector<uint8_t>& Data, bool LittleEndian) {
  Clear();
  if (!Data.empty()) fData->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  fIFD.LittleEndian = LittleEndian;
  Update();
}

void TKQTagsHandler::ReadFromStream(TStream& stream, int32_t size, bool littleEndian,
                                    int64_t exifSegmentPos,
                                    const TKQTagsHandlerAddTagFunc& addTagFunc) {
  Clear();
  if (size <= 1) return;
  const int64_t p = stream.Position();
  // The size comes from the file, so it is limited to what the stream still holds before memory is
  // reserved; a short or failed read then trims the buffer to the bytes received.
  const int64_t available = std::max<int64_t>(stream.Size() - p, 0);
  fUnparsedData.resize(static_cast<size_t>(std::min<int64_t>(size, available)));
  const int64_t got = std::max<int64_t>(
      stream.Read(fUnparsedData.data(), static_cast<int64_t>(fUnparsedData.size())), 0);
  fUnparsedData.resize(static_cast<size_t>(got));
  const int64_t n = got;
  const uint8_t* d = fUnparsedData.data();

  const auto& devices = KQMakerNoteDevices();
  fEXIFMakerInfo = devices[0];
  // Row 0 is skipped because its empty signature would match any note and hide the rows after it.
  for (size_t r = 1; r < devices.size(); ++r) {
    const std::string& sig = devices[r].signature;
    if (std::memcmp(d, sig.data(), std::min<size_t>(sig.size(), static_cast<size_t>(n))) == 0) {
      fEXIFMakerInfo = devices[r];
      break;
    }
  }
  // A reference to the handler's own copy of the row, so the TIFF header read below is stored in
  // the handler, where WriteToStream picks it up, and not in the shared table.
  TKQEXIFMakerNoteDeviceInfo& info = fEXIFMakerInfo;

  // From here a is the directory's position in the note and h the position of the note's own TIFF
  // header, which stays 0 when there is none. With a 10-byte signature and a TIFF header, h is 10
  // and a becomes 18.
  int64_t a = static_cast<int64_t>(info.signature.size());
  int64_t h = 0;
  bool parsable = true;
  if (info.headerType == kqmnTIFF) {
    h = a;
    if (a + 8 <= n)
      std::memcpy(&info.TIFFHeader, d + a, 8);
    else
      parsable = false;
    a += 8;
  } else if (info.headerType == kqmnIFDOFFSET) {
    if (a + 4 <= n)
      a = static_cast<int64_t>(KQGetUInt(d + a, 4, true));
    else
      parsable = false;
  }
  bool little = littleEndian;
  switch (info.byteOrder) {
    case kqboFromTIFFHeader:
      // Only "II" selects little-endian; any other mark is read as big-endian. The parsable test
      // comes first because it guarantees that the header bytes exist.
      little = parsable && d[h] == 'I' && d[h + 1] == 'I';
      break;
    case kqboLittleEndian:
      little = true;
      break;
    case kqboBigEndian:
      little = false;
      break;
    case kqboFromEXIF:
      break;
  }
  const uint32_t count =
      parsable && a + 2 <= n ? static_cast<uint32_t>(KQGetUInt(d + a, 2, little)) : 0;
  // Refuses the note if the count field lies outside it, the count exceeds 256, or the note is too
  // small for that many entries; a count of 20 needs at least 240 bytes. Clear also drops the raw
  // bytes, so IsEmpty is true afterwards.
  if (!parsable || a + 2 > n || count > kMaxEntries || n < 12 * int64_t(count)) {
    Clear();
    return;
  }

  // The normalised copy: count, entry slots, then the out-of-line values.
  std::vector<uint8_t> out(2 + 12 * static_cast<size_t>(count), 0);
  // All slots are reserved up front, so value offsets already written stay right even if fewer
  // entries are parsed in the end.
  const int64_t dataStart = static_cast<int64_t>(out.size());
  uint16_t parsed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t start = a + 2 + 12 * int64_t(i);
    // The size test above ignored the signature and header, so the directory can still run past
    // the end. The entries before that point are kept.
    if (start + 12 > n) break;
    const uint8_t* e = d + start;
    // The callback gets the entry's position in the stream and may overwrite the stream there,
    // because parsing continues from the private copy. MakerInfo is already set by now, and the
    // relocator relies on that.
    if (addTagFunc) addTagFunc(p + start, little, e);
    const uint16_t tag = static_cast<uint16_t>(KQGetUInt(e, 2, little));
    const uint16_t type = static_cast<uint16_t>(KQGetUInt(e + 2, 2, little));
    uint32_t num = static_cast<uint32_t>(KQGetUInt(e + 4, 4, little));
    // Computed in 64 bits, as a 32-bit count times the type size can exceed 32 bits.
    const uint64_t length = uint64_t(num) * static_cast<uint64_t>(KQTIFFTypeSize(type));
    uint8_t field[4];
    std::memcpy(field, e + 8, 4);
    if (length > 4) {
      const int64_t offset = static_cast<int64_t>(KQGetUInt(e + 8, 4, little));
      int64_t pos = offset;
      // Turns the stored offset into a position within the note. For a note at stream position
      // 500, an absolute offset of 620 gives 120; with a TIFF header at 10, an offset of 200 gives
      // 210.
      switch (info.base) {
        case kqmnAbsolute:
          pos = offset - p;
          break;
        case kqmnTIFFHeader:
          pos = offset + h;
          break;
        case kqmnEXIFSegment:
          pos = offset - exifSegmentPos;
          break;
      }
      // Values outside the note, or more value bytes than the note holds
      // (entries sharing their values), are not kept.
      const int64_t len = static_cast<int64_t>(length);
      // Bounding the total of copied bytes by the note size keeps many entries that point at one
      // large value from multiplying it in memory. A refused entry keeps its tag and type.
      if (pos < 0 || len > n || pos > n - len ||
          static_cast<int64_t>(out.size()) - dataStart > n - len) {
        num = 0;
        std::memset(field, 0, 4);
      } else {
        KQPutUInt(field, out.size(), 4, true);
        out.insert(out.end(), d + pos, d + pos + len);
      }
    }
    // The slot address is taken after the insertion above, which may have moved the buffer.
    uint8_t* slot = out.data() + 2 + 12 * parsed;
    KQPutUInt(slot, tag, 2, true);
    KQPutUInt(slot + 2, type, 2, true);
    KQPutUInt(slot + 4, num, 4, true);
    std::memcpy(slot + 8, field, 4);
    ++parsed;
  }
  // Records the entries actually parsed, which can be fewer than the note declared.
  KQPutUInt(out.data(), parsed, 2, true);
  fData->Write(out.data(), static_cast<int64_t>(out.size()));
  fData->SetPosition(0);
  fIFD.LittleEndian = little;
  Update();
}

// Builds the whole note in memory and writes it in one go, so the early refusals leave the stream
// untouched. For absolute offsets the stream position must already be the note's final place.
int32_t TKQTagsHandler::WriteToStream(TStream& stream, int64_t exifSegmentPos) {
  const std::vector<TKQIFDEntry>& entries = fIFD.Entries();
  if (fData->Size() < 2) return 0;
  const TKQEXIFMakerNoteDeviceInfo& info = fEXIFMakerInfo;
  const int64_t start = stream.Position();
  // Little-endian unless the note's TIFF header or its table row says otherwise, so a note that
  // took its order from a big-endian EXIF block is converted on writing.
  bool little = true;
  if (info.headerType == kqmnTIFF)
    little = reinterpret_cast<const uint8_t*>(&info.TIFFHeader)[0] == 'I';
  else if (info.byteOrder == kqboBigEndian)
    little = false;
  const bool swap = little != fIFD.LittleEndian;

  std::vector<uint8_t> out(info.signature.begin(), info.signature.end());
  int64_t origin = 0;  // where kqmnTIFFHeader offsets count from, within the note
  if (info.headerType == kqmnTIFF) {
    origin = static_cast<int64_t>(out.size());
    uint8_t header[8];
    std::memcpy(header, &info.TIFFHeader, 8);
    // The directory directly follows the header, hence offset 8 whatever the note had when it was
    // read.
    KQPutUInt(header + 4, 8, 4, little);
    out.insert(out.end(), header, header + 8);
  } else if (info.headerType == kqmnIFDOFFSET) {
    uint8_t field[4];
    // The directory follows this field: after an 8-byte signature the offset is 8 + 4 = 12.
    KQPutUInt(field, out.size() + 4, 4, true);
    out.insert(out.end(), field, field + 4);
  }
  const size_t slots = out.size() + 2;
  // The 4 extra zero bytes after the entries are the TIFF link to a next directory, here none.
  out.resize(slots + 12 * entries.size() + 4, 0);
  KQPutUInt(out.data() + slots - 2, entries.size(), 2, little);

  const uint8_t* data = fData->Memory();
  const int64_t dataSize = fData->Size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TKQIFDEntry& e = entries[i];
    const int64_t length = static_cast<int64_t>(e.DataNum) * KQTIFFTypeSize(e.DataType);
    uint8_t field[4];
    std::memcpy(field, e.Field, 4);
    if (length > 4) {
      // Also rejects a value longer than the whole copy, since the right side is then negative.
      if (e.DataPos < 0 || e.DataPos > dataSize - length) return 0;
      const int64_t at = static_cast<int64_t>(out.size());
      out.insert(out.end(), data + e.DataPos, data + e.DataPos + length);
      if (swap) SwapValues(out.data() + at, e.DataNum, e.DataType);
      // Pads to an even length so that the next value starts on an even offset within the note, as
      // TIFF asks.
      if (out.size() & 1) out.push_back(0);
      int64_t offset = at;
      // The inverse of the mapping in ReadFromStream; the two must change together or written
      // notes cannot be read back.
      switch (info.base) {
        case kqmnAbsolute:
          offset = start + at;
          break;
        case kqmnTIFFHeader:
          offset = at - origin;
          break;
        case kqmnEXIFSegment:
          offset = exifSegmentPos + at;
          break;
      }
      if (offset < 0 || offset > static_cast<int64_t>(UINT32_MAX)) return 0;
      KQPutUInt(field, static_cast<uint64_t>(offset), 4, little);
    } else if (swap) {
      SwapValues(field, e.DataNum, e.DataType);
    }
    uint8_t* slot = out.data() + slots + 12 * i;
    KQPutUInt(slot, e.IdTag, 2, little);
    KQPutUInt(slot + 2, e.DataType, 2, little);
    KQPutUInt(slot + 4, e.DataNum, 4, little);
    std::memcpy(slot + 8, field, 4);
    // Checked for each entry as well as at the end, so that an oversized note stops before more
    // values are copied.
    if (static_cast<int64_t>(out.size()) > kMaxWrittenNote) return 0;
  }
  const int64_t length = static_cast<int64_t>(out.size());
  if (length > kMaxWrittenNote) return 0;
  if (stream.Write(out.data(), length) < length) {
    stream.SetPosition(start);
    return 0;
  }
  return static_cast<int32_t>(length);
}

TKQTagsHandlerRelocator::TKQTagsHandlerRelocator(TStream& Stream_, int64_t Position_,
                                                 int64_t Offset_, bool LittleEndian_)
    : Stream(Stream_), Position(Position_), Offset(Offset_), LittleEndian(LittleEndian_) {}

// The note's length is not known here, so everything from Position to the end of the stream is
// offered to the parser, up to the largest 32-bit size it accepts.
void TKQTagsHandlerRelocator::Relocate() {
  const int64_t size = Stream.Size();
  if (Position < 0 || Position >= size) return;
  const int64_t rest = std::min<int64_t>(size - Position, std::numeric_limits<int32_t>::max());
  // Only offsets measured from the EXIF structure's origin move with it;
  // the others count from the note itself.
  const auto relocate = [this, size](int64_t at, bool little, const uint8_t* entry) {
    if (TagsHandler.MakerInfo().base != kqmnAbsolute) return;
    const uint16_t type = static_cast<uint16_t>(KQGetUInt(entry + 2, 2, little));
    const uint64_t length =
        KQGetUInt(entry + 4, 4, little) * static_cast<uint64_t>(KQTIFFTypeSize(type));
    // A value of up to 4 bytes sits in the entry itself, and shifting it would corrupt data rather
    // than an offset.
    if (length <= 4) return;
    const int64_t offset = static_cast<int64_t>(KQGetUInt(entry + 8, 4, little)) + Offset;
    // An offset that would leave the 32-bit range keeps its old value. With Offset 32, a stored
    // 900 becomes 932.
    if (offset < 0 || offset > static_cast<int64_t>(UINT32_MAX) || at < 0 || at + 12 > size) return;
    uint8_t field[4];
    KQPutUInt(field, static_cast<uint64_t>(offset), 4, little);
    // The offset is the last 4 of the entry's 12 bytes and is written back in the note's own byte
    // order.
    Stream.Seek(at + 8, soBeginning);
    Stream.Write(field, 4);
  };
  Stream.Seek(Position, soBeginning);
  TagsHandler.ReadFromStream(Stream, static_cast<int32_t>(rest), LittleEndian, 0, relocate);
}
