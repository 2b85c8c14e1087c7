/*
 * Walks the tree of heaps in a CIFF container and gathers its texts, image size, two arrays and
 * the places of its JPEG images. CiffWalker::Start checks the header and sets the byte order, then
 * Heap and Record call each other down the tree and fill the walker's public fields. The two entry
 * points run such a walk first and then pick one JPEG by size, which LoadJpeg decodes. Walker and
 * loader share the caller's stream and seek to absolute positions before reading. KQReadCRWParams
 * puts the position back afterwards, while KQExtractCRWJpeg leaves it moved.
 */
#include "codecs/raw/crw_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/params.h"

namespace {

// Beyond these a container is taken as malformed: real files nest three
// heaps deep and hold a few hundred records.
constexpr int kMaxDepth = 16;
constexpr int kMaxRecordsPerHeap = 256;
// Counted over the whole walk. The other two limits alone would still allow 256 records at each of
// many levels, far too many visits for heaps that point at themselves.
constexpr int64_t kMaxRecords = 20000;

// Position is absolute in the stream, not relative to the heap, and the sizes come from the JPEG's
// own header.
struct Jpeg {
  int64_t Position = 0, Length = 0;
  int32_t Width = 0, Height = 0;
};

// The results are filled by Start and mean nothing before it. The stream is held by reference and
// must outlive the walker.
class CiffWalker {
 public:
  CiffWalker(TStream& Stream, bool JpegsOnly) : fStream(Stream), fJpegsOnly(JpegsOnly) {
    fSize = Stream.Size();
  }

  // The header rules; false when the stream holds no container.
  bool Start() {
    uint8_t h[14];
    fStream.Seek(0, soBeginning);
    if (fStream.Read(h, 14) != 14) return false;
    const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
    // A byte order mark or the signature is enough to go on; the walk is refused when both are
    // absent.
    if (!ii && !mm && std::string(reinterpret_cast<char*>(h + 6), 8) != "HEAPCCDR") return false;
    // Must be set before the first U16 or U32 call, as both depend on it.
    fLittle = !mm;
    const int64_t headerLength = U32(h + 2);
    if (headerLength < 14 || headerLength >= fSize) return false;
    // The root heap runs from the header's end to the end of the stream: a header of 26 bytes in a
    // stream of 1000 gives start 26 and length 974.
    Heap(headerLength, fSize - headerLength, 0);
    return true;
  }

  bool Little() const { return fLittle; }
  std::vector<Jpeg> Jpegs;
  std::string Description, Make, Model, Software;
  bool HasSize = false;
  uint32_t Width = 0, Height = 0;
  // Maker-note arrays: (tag, raw bytes as stored).
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Arrays;

 private:
  uint32_t U16(const uint8_t* p) const {
    return fLittle ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
  }
  uint32_t U32(const uint8_t* p) const {
    // The bytes are widened before the shift, since a high byte shifted by 24 as an int could
    // overflow.
    return fLittle
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  bool ReadAt(int64_t Position, void* Buffer, int64_t Count) {
    if (Position < 0 || Count < 0 || Position + Count > fSize) return false;
    fStream.Seek(Position, soBeginning);
    return fStream.Read(Buffer, Count) == Count;
  }

  void Heap(int64_t Start, int64_t Length, int Depth) {
    if (Depth > kMaxDepth || Length < 4 || Start < 0 || Start + Length > fSize) return;
    uint8_t b[4];
    if (!ReadAt(Start + Length - 4, b, 4)) return;
    // A heap's last four bytes give its record table's offset from the heap's start. With start 26
    // and length 974 they lie at 996, and a value of 900 puts the table at 926.
    const int64_t table = Start + U32(b);
    uint8_t c[2];
    if (!ReadAt(table, c, 2)) return;
    // A larger count is cut to the limit, not refused, so the first 256 records are still read.
    const int count = static_cast<int>(std::min<uint32_t>(U16(c), kMaxRecordsPerHeap));
    for (int i = 0; i < count; ++i) {
      if (++fRecords > kMaxRecords) return;
      const int64_t at = table + 2 + 10 * int64_t(i);
      uint8_t r[10];
      if (!ReadAt(at, r, 10)) return;
      const uint32_t rawType = U16(r);
      int64_t length = U32(r + 2), offset = Start + U32(r + 6);
      // With 01 in the top two bits the data sits in the record itself, in the 8 bytes after the
      // type. Type 0x4805 is such a record, and the mask below makes it 0x0805.
      if ((rawType >> 14) == 1) {
        offset = at + 2;
        length = 8;
      }
      // A record outside its heap's stream ends the heap.
      if (offset >= fSize || offset + length > fSize) return;
      Record(rawType & 0x3FFF, offset, length, Depth);
    }
  }

  // Position moves past the terminating zero, so a second call reads the next string. A text
  // without a zero ends at End or at a failed read.
  std::string Text(int64_t& Position, int64_t End) {
    std::string s;
    uint8_t ch;
    while (Position < End && ReadAt(Position, &ch, 1)) {
      ++Position;
      if (ch == 0) break;
      s.push_back(static_cast<char>(ch));
    }
    return s;
  }

  void Record(uint32_t Type, int64_t Offset, int64_t Length, int Depth) {
    switch (Type) {
      case 0x2007:
      case 0x2008: {
        Jpeg j{Offset, Length, 0, 0};
        fStream.Seek(Offset, soBeginning);
        // The bounded stream takes an end position, not a length, and keeps the JPEG reader inside
        // this record.
        TKQBoundedStream sub(fStream, Offset + Length);
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TProgressRec progress;
        progress.Aborting = &aborting;
        // Reads the parameters alone, with no bitmap, to learn the size. An image that fails here
        // is not listed, so it is never chosen later.
        KQJpegReadStream(sub, nullptr, p, progress, true);
        if (!aborting) {
          j.Width = p.Width();
          j.Height = p.Height();
          Jpegs.push_back(j);
        }
        return;
      }
      case 0x2800:
      case 0x2807:
      case 0x3000:
      case 0x3002:
      case 0x3003:
      case 0x3004:
      case 0x300A:
      case 0x300B:
        Heap(Offset, Length, Depth + 1);
        return;
      default:
        break;
    }
    if (fJpegsOnly) return;
    int64_t p = Offset;
    const int64_t end = Offset + Length;
    switch (Type) {
      case 0x0805:
        Description = Text(p, end);
        break;
      case 0x080A:
        // Two strings follow each other in this record, and the order of the calls decides which
        // is which.
        Make = Text(p, end);
        Model = Text(p, end);
        break;
      case 0x080B:
        Software = Text(p, end);
        break;
      case 0x102A:
      case 0x102D: {
        // An odd last byte is dropped, 7 becoming 6, because the maker note counts these arrays in
        // 16-bit values.
        std::vector<uint8_t> bytes(static_cast<size_t>(Length & ~int64_t(1)));
        if (Length > 65535 * 2 || !ReadAt(Offset, bytes.data(), int64_t(bytes.size()))) break;
        Arrays.emplace_back(Type == 0x102A ? 4 : 1, std::move(bytes));
        break;
      }
      case 0x1810: {
        uint8_t v[8];
        if (Length >= 8 && ReadAt(Offset, v, 8)) {
          HasSize = true;
          Width = U32(v);
          Height = U32(v + 4);
        }
        break;
      }
      default:
        break;
    }
  }

  TStream& fStream;
  bool fJpegsOnly;
  int64_t fSize = 0;
  bool fLittle = true;
  int64_t fRecords = 0;
};

bool LoadJpeg(TStream& Stream, const Jpeg& J, TKQBitmap* Bitmap) {
  Stream.Seek(J.Position, soBeginning);
  TKQBoundedStream sub(Stream, J.Position + J.Length);
  TIOParamsVals p(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Decoding goes to a local bitmap, so the caller's stays unchanged on failure. The local
  // parameters and abort flag likewise keep the JPEG's values and errors from the caller.
  TKQBitmap decoded;
  KQJpegReadStream(sub, &decoded, p, progress, false);
  if (aborting || decoded.Width() < 1) return false;
  Bitmap->Assign(&decoded);
  return true;
}

// Appends the low n bytes of x, lowest first: 0x0102 with n = 2 adds 02 and then 01.
void PutLE(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

void KQReadCRWParams(TStream& Stream, TIOParamsVals& Params) {
  const int64_t start = Stream.Position();
  CiffWalker w(Stream, false);
  const bool found = w.Start();
  if (found) {
    Params.SetEXIF_ImageDescription(w.Description);
    if (!w.Make.empty() || !w.Model.empty()) {
      Params.SetEXIF_Make(w.Make);
      Params.SetEXIF_Model(w.Model);
    }
    Params.SetEXIF_Software(w.Software);
    if (w.HasSize) {
      Params.SetEXIF_ExifImageWidth(static_cast<int32_t>(std::min<uint32_t>(w.Width, INT32_MAX)));
      Params.SetEXIF_ExifImageHeight(static_cast<int32_t>(std::min<uint32_t>(w.Height, INT32_MAX)));
    }
    // The smallest JPEG: the first one, then any smaller in both directions.
    const Jpeg* chosen = nullptr;
    // Both sides must be smaller: 160 x 120 replaces 2048 x 1360, but 100 x 200 does not replace
    // 160 x 120.
    for (const Jpeg& j : w.Jpegs)
      if (!chosen || (j.Width < chosen->Width && j.Height < chosen->Height)) chosen = &j;
    auto thumb = std::make_unique<TKQBitmap>();
    if (chosen && chosen->Position > 0) LoadJpeg(Stream, *chosen, thumb.get());
    // Set even when nothing was loaded, so an empty bitmap replaces any earlier thumbnail.
    Params.SetEXIF_Bitmap(std::move(thumb));
    // The maker note: count, 12-byte entries, then the arrays as stored.
    std::vector<uint8_t> note;
    PutLE(note, static_cast<uint32_t>(w.Arrays.size()), 2);
    // Offsets count from the note's start. Two arrays of 100 and 40 bytes have entries up to byte
    // 26, so the arrays start at 26 and 126.
    uint32_t offset = 2 + 12 * static_cast<uint32_t>(w.Arrays.size());
    for (const auto& [tag, bytes] : w.Arrays) {
      PutLE(note, tag, 2);
      PutLE(note, 3, 2);
      PutLE(note, static_cast<uint32_t>(bytes.size() / 2), 4);
      PutLE(note, offset, 4);
      offset += static_cast<uint32_t>(bytes.size());
    }
    for (const auto& a : w.Arrays) note.insert(note.end(), a.second.begin(), a.second.end());
    // The entries are written little-endian, but the arrays keep the camera's byte order, which is
    // why it is passed along.
    Params.EXIF_MakerNote().SetParsedData(note, w.Little());
  }
  Stream.Seek(start, soBeginning);
}

bool KQExtractCRWJpeg(TKQBitmap* Bitmap, TStream& Stream) {
  if (!Bitmap) return false;
  CiffWalker w(Stream, true);
  if (!w.Start()) return false;
  const Jpeg* chosen = nullptr;
  // Starting from 0 x 0 rules out images without a size, and of equal sizes the first one stays.
  int32_t bw = 0, bh = 0;
  for (const Jpeg& j : w.Jpegs)
    if (j.Width > bw && j.Height > bh) {
      chosen = &j;
      bw = j.Width;
      bh = j.Height;
    }
  return chosen && chosen->Position > 0 && LoadJpeg(Stream, *chosen, Bitmap);
}
