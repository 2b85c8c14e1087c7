// A look at a JP2 file or JPEG 2000 code stream before the library reads
// it: the library allocates what the headers declare (tiles, tile-part
// lengths) before it finds out whether the data is there, so sizes are
// checked here first and a tile-part length that runs past the end of the
// data is cut to it.

#include <exception>

#include "codecs/jpeg2000/jpeg2000_library.h"
#include "core/byte_order.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kBoxCodeStream = 0x6A703263;  // "jp2c"
constexpr uint32_t kBoxSignature = 0x6A502020;   // "jP  ": a JP2 file begins
constexpr int kMaxBoxes = 4096;
constexpr int kMaxMainHeaderMarkers = 65536;

bool ReadAt(TStream& s, int64_t At, void* Buffer, int64_t Count) {
  return s.Seek(At, soBeginning) == At && s.Read(Buffer, Count) == Count;
}

// The box header at Pos: its type, the header's size and the length it
// declares (a length of 0 runs to End); false when it cannot be read.
bool BoxHeader(TStream& s, int64_t Pos, int64_t End, uint32_t& Type, int64_t& Header,
               uint64_t& Length) {
  uint8_t h[16];
  if (Pos + 8 > End || !ReadAt(s, Pos, h, 8)) return false;
  Length = KQGetBE32(h);
  Type = KQGetBE32(h + 4);
  Header = 8;
  if (Length == 1) {
    if (!ReadAt(s, Pos + 8, h + 8, 8)) return false;
    Length = (uint64_t(KQGetBE32(h + 8)) << 32) | KQGetBE32(h + 12);
    Header = 16;
  } else if (Length == 0) {
    Length = static_cast<uint64_t>(End - Pos);
  }
  return true;
}

// Whether a box of Length at Pos holds its header and lies inside the data.
bool Whole(int64_t Pos, int64_t End, int64_t Header, uint64_t Length) {
  return Length >= static_cast<uint64_t>(Header) && Length <= static_cast<uint64_t>(End - Pos);
}

// Where the JP2 file whose code stream box ends at Pos ends: after the boxes
// that follow, up to the signature box of a file after it.
int64_t FileEnd(TStream& s, int64_t Pos, int64_t End) {
  for (int i = 0; i < kMaxBoxes; ++i) {
    uint32_t type = 0;
    int64_t header = 0;
    uint64_t length = 0;
    if (!BoxHeader(s, Pos, End, type, header, length) || !Whole(Pos, End, header, length) ||
        type == kBoxSignature)
      break;
    Pos += static_cast<int64_t>(length);
  }
  return Pos;
}

// The offset of the code stream inside a JP2 file: the contents of its
// contiguous code stream box.
bool FindCodeStream(TStream& s, int64_t Start, int64_t End, int64_t& At, int64_t& BoxEnd) {
  int64_t pos = Start;
  for (int i = 0; i < kMaxBoxes && pos + 8 <= End; ++i) {
    uint32_t type = 0;
    int64_t header = 0;
    uint64_t length = 0;
    if (!BoxHeader(s, pos, End, type, header, length)) return false;
    if (type == kBoxCodeStream) {
      At = pos + header;
      BoxEnd =
          length <= static_cast<uint64_t>(End - pos) ? pos + static_cast<int64_t>(length) : End;
      return true;
    }
    if (!Whole(pos, End, header, length)) return false;
    pos += static_cast<int64_t>(length);
  }
  return false;
}

bool Scan(TStream& s, bool IsJP2, bool TileParts, TKQJ2000Layout& L) {
  const int64_t start = s.Position();
  const int64_t end = s.Size();
  int64_t cs = start, box = end;
  if (IsJP2 && !FindCodeStream(s, start, end, cs, box)) return false;
  if (IsJP2) L.End = FileEnd(s, box, end);
  // SOC, SIZ and its fixed part.
  uint8_t siz[42];
  if (!ReadAt(s, cs, siz, sizeof siz) || KQGetBE16(siz) != 0xFF4F || KQGetBE16(siz + 2) != 0xFF51)
    return false;
  const uint32_t lsiz = KQGetBE16(siz + 4);
  const int64_t xsiz = KQGetBE32(siz + 8), ysiz = KQGetBE32(siz + 12);
  const int64_t xo = KQGetBE32(siz + 16), yo = KQGetBE32(siz + 20);
  const int64_t xt = KQGetBE32(siz + 24), yt = KQGetBE32(siz + 28);
  const int64_t xto = KQGetBE32(siz + 32), yto = KQGetBE32(siz + 36);
  const int32_t csiz = KQGetBE16(siz + 40);
  if (csiz < 1 || csiz > 16384 || lsiz != 38u + 3u * static_cast<uint32_t>(csiz) ||
      xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo ||
      xto + xt <= xo || yto + yt <= yo)
    return false;
  L.Width = xsiz - xo;
  L.Height = ysiz - yo;
  L.Tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  L.Components = csiz;
  if (!TileParts) return true;

  // The main header's marker segments up to the first tile part.
  int64_t pos = cs + 4 + lsiz;
  uint8_t m[12];
  for (int i = 0;; ++i) {
    if (i == kMaxMainHeaderMarkers || !ReadAt(s, pos, m, 4)) return true;  // the decoder judges
    if (KQGetBE16(m) == 0xFF90) break;
    const uint32_t len = KQGetBE16(m + 2);
    if (len < 2) return true;
    pos += 2 + len;
  }
  // The chain of tile parts: each SOT gives its own length from its start.
  while (pos + 12 <= end && ReadAt(s, pos, m, 12) && KQGetBE16(m) == 0xFF90) {
    const uint32_t psot = KQGetBE32(m + 6);
    if (psot == 0) break;  // the last tile part runs to the end of the code stream
    if (psot < 14) break;
    if (pos + psot > end) {
      const auto cut = static_cast<uint32_t>(end - pos);
      std::array<uint8_t, 4> bytes{static_cast<uint8_t>(cut >> 24), static_cast<uint8_t>(cut >> 16),
                                   static_cast<uint8_t>(cut >> 8), static_cast<uint8_t>(cut)};
      L.Patches.emplace_back(pos + 6, bytes);
      L.Truncated = true;
      break;
    }
    pos += psot;
  }
  // A bare code stream ends with its end-of-code-stream marker.
  if (!IsJP2 && !L.Truncated && ReadAt(s, pos, m, 2) && KQGetBE16(m) == 0xFFD9) L.End = pos + 2;
  return true;
}

}  // namespace

bool KQScanJ2000(TStream& Stream, bool IsJP2, bool TileParts, TKQJ2000Layout& Layout) {
  const int64_t start = Stream.Position();
  bool ok = false;
  try {
    ok = Scan(Stream, IsJP2, TileParts, Layout);
  } catch (const std::exception&) {
    ok = false;
  }
  Stream.Seek(start, soBeginning);
  return ok;
}
