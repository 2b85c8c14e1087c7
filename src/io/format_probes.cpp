#include "io/format_probes.h"

#include <array>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/settings.h"
#include "io/tiff_ifd.h"
#include "platform/imaging_component.h"

namespace {

// Puts the stream back where the probe found it, whatever the probe did.
class TPositionGuard {
 public:
  explicit TPositionGuard(TStream& s) : s_(s), p_(s.Position()) {}
  ~TPositionGuard() {
    try {
      s_.Seek(p_, soBeginning);
    } catch (...) {
    }
  }
  int64_t Start() const { return p_; }

 private:
  TStream& s_;
  int64_t p_;
};

bool ReadAt(TStream& s, int64_t pos, void* buf, int64_t n) {
  if (pos < 0 || s.Seek(pos, soBeginning) != pos) return false;
  return s.Read(buf, n) == n;
}

uint16_t Rd16(const uint8_t* p, bool le) {
  return le ? KQGetLE16(p) : KQGetBE16(p);
}
uint32_t Rd32(const uint8_t* p, bool le) {
  return le ? KQGetLE32(p) : KQGetBE32(p);
}
uint64_t Rd64(const uint8_t* p, bool le) {
  const uint64_t a = Rd32(p, le), b = Rd32(p + 4, le);
  return le ? (a | (b << 32)) : ((a << 32) | b);
}

// Probes answer false on any error; none may escape detection.
template <typename F>
bool Guarded(TStream& s, F body) {
  try {
    TPositionGuard guard(s);
    return body(guard.Start());
  } catch (...) {
    return false;
  }
}

// One directory entry, its value kept when it fits in the entry.
struct TIFDEntry {
  uint16_t Tag = 0, Type = 0;
  uint64_t Count = 0;
  uint64_t Value = 0;  // first SHORT or LONG held in the entry
};

// Reads the directory at Offset (from Base). A count the stream cannot
// hold makes the directory unreadable: nothing is allocated for it.
bool ReadIFD(TStream& s, int64_t Base, uint64_t Offset, bool le, bool big,
             std::vector<TIFDEntry>& out) {
  const int64_t size = s.Size();
  const int64_t at = Base + static_cast<int64_t>(Offset);
  if (Offset > static_cast<uint64_t>(size) || at < 0 || at >= size) return false;
  uint8_t head[8];
  const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  if (!ReadAt(s, at, head, countSize)) return false;
  const uint64_t n = big ? Rd64(head, le) : Rd16(head, le);
  if (n == 0 || n > static_cast<uint64_t>((size - at - countSize) / entrySize)) return false;
  out.clear();
  out.reserve(static_cast<size_t>(n));
  uint8_t e[20];
  for (uint64_t i = 0; i < n; ++i) {
    if (s.Read(e, entrySize) != entrySize) return false;
    TIFDEntry d;
    d.Tag = Rd16(e, le);
    d.Type = Rd16(e + 2, le);
    d.Count = big ? Rd64(e + 4, le) : Rd32(e + 4, le);
    const uint8_t* v = e + (big ? 12 : 8);
    d.Value = d.Type == 3 ? Rd16(v, le) : Rd32(v, le);
    out.push_back(d);
  }
  return true;
}

const TIFDEntry* FindTag(const std::vector<TIFDEntry>& d, uint16_t tag) {
  for (const TIFDEntry& e : d)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Classic or big TIFF header at Base; answers the byte order, the kind and
// the first directory offset (relative to Base).
// The shared TIFF header reader at Base, with a first directory inside the stream.
bool ReadTIFFHeader(TStream& s, int64_t Base, bool& le, bool& big, uint64_t& first) {
  s.Seek(Base, soBeginning);
  TKQTIFFIFDReader reader;
  int64_t firstIFD = 0;
  if (!KQReadTIFFHeader(s, reader, firstIFD)) return false;
  le = reader.LittleEndian;
  big = reader.IsBigTIFF;
  first = static_cast<uint64_t>(firstIFD);
  return firstIFD > 0 && firstIFD < s.Size();
}

int64_t RelativeBase(int64_t start) {
  return GlobalSettings().UseRelativeStreams() ? start : 0;
}

// A small forward reader for the token scan of portable anymaps.
class TByteReader {
 public:
  explicit TByteReader(TStream& s) : s_(s) {}
  int Next() {
    if (pos_ == len_) {
      len_ = static_cast<int>(s_.Read(buf_.data(), static_cast<int64_t>(buf_.size())));
      pos_ = 0;
      if (len_ <= 0) {
        len_ = 0;
        return -1;
      }
    }
    return buf_[pos_++];
  }

 private:
  TStream& s_;
  std::array<uint8_t, 4096> buf_{};
  int pos_ = 0, len_ = 0;
};

bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One header or plain-data token of a portable anymap from a byte source
// (Next() answers a byte or -1 at the end): a "#" comment line, trimmed, or
// a run of letters and digits, whose one delimiter is consumed.
template <typename TSource>
std::string PNMToken(TSource& r) {
  int c = r.Next();
  while (c >= 0 && !IsAlnum(c) && c != '#') c = r.Next();
  if (c < 0) return {};
  std::string t;
  if (c == '#') {
    while ((c = r.Next()) >= 0 && c != '\r' && c != '\n') t += static_cast<char>(c);
    const auto blank = [](unsigned char b) { return b <= ' ' || b == 127; };
    size_t b = 0, e = t.size();
    while (b < e && blank(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(t[e - 1]))) --e;
    // Appended to the mark: GCC 12 takes a one-letter literal put before a
    // string for an overflowing copy.
    std::string comment = "#";
    comment.append(t, b, e - b);
    return comment;
  }
  while (c >= 0 && IsAlnum(c)) {
    t += static_cast<char>(c);
    c = r.Next();
  }
  return t;
}

// Byte by byte from the stream itself, so that the position ends right
// after the token's delimiter, where raw data starts.
struct TStreamBytes {
  TStream& s;
  int Next() {
    uint8_t b;
    return s.Read(&b, 1) == 1 ? b : -1;
  }
};

}  // namespace

std::string KQReadPNMToken(TStream& Stream) {
  TStreamBytes bytes{Stream};
  return PNMToken(bytes);
}

int64_t KQPNMTokenNumber(const std::string& t) {
  if (t.empty() || t.size() > 10) return -1;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

namespace {

bool IsIconOrCursor(TStream& s, uint16_t wantedType) {
  try {
    const int64_t start = s.Position();
    if (s.Size() - start < 23) return false;
    TPositionGuard guard(s);
    uint8_t h[6];
    if (s.Read(h, 6) != 6) return false;
    const uint16_t count = KQGetLE16(h + 4);
    if (KQGetLE16(h) != 0 || KQGetLE16(h + 2) != wantedType || count == 0) return false;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t e[16];
      if (s.Read(e, 16) != 16) return false;
      const int64_t after = 6 + 16 * (static_cast<int64_t>(i) + 1);
      if (e[3] != 0 || KQGetLE32(e + 8) == 0 || static_cast<int64_t>(KQGetLE32(e + 12)) < after)
        return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool KQIsTIFFStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t start) {
    const int64_t base = RelativeBase(start);
    if (Stream.Size() - base <= 20) return false;
    bool le = true, big = false;
    uint64_t first = 0;
    if (!ReadTIFFHeader(Stream, start, le, big, first)) return false;
    std::vector<TIFDEntry> d;
    // The reader counts offsets from the header; older streams may count
    // them from the stream's start.
    if (ReadIFD(Stream, start, first, le, big, d) && FindTag(d, 256) && FindTag(d, 257))
      return true;
    d.clear();
    if (base == start || !ReadIFD(Stream, base, first, le, big, d)) return false;
    return FindTag(d, 256) && FindTag(d, 257);
  });
}

bool KQIsTIFFCameraRawStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t start) {
    bool le = true, big = false;
    uint64_t first = 0;
    if (!ReadTIFFHeader(Stream, start, le, big, first) || big) return false;
    std::vector<TIFDEntry> d;
    if (!ReadIFD(Stream, 0, first, le, false, d)) return false;
    const TIFDEntry* dng = FindTag(d, 50706);
    if (dng && dng->Type == 1 && dng->Count == 4) return true;
    const TIFDEntry* pi = FindTag(d, 262);
    if (pi && pi->Type == 3 && pi->Count == 1 && (pi->Value == 32803 || pi->Value == 34892))
      return true;
    if (FindTag(d, 330) && FindTag(d, 37398)) {
      const TIFDEntry* w = FindTag(d, 256);
      const TIFDEntry* h = FindTag(d, 257);
      return (w ? w->Value : 0) < 200 && (h ? h->Value : 0) < 200;
    }
    return false;
  });
}

bool KQIsTIFFImageStream(TStream& Stream) {
  return KQIsTIFFStream(Stream) && !KQIsTIFFCameraRawStream(Stream);
}

bool KQIsGIFSignatureStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[13];
    return Stream.Size() > 13 && Stream.Read(h, 13) == 13 && h[0] == 'G' && h[1] == 'I' &&
           h[2] == 'F';
  });
}

bool KQIsHeaderlessPCXStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[128];
    return Stream.Size() > 128 && Stream.Read(h, 128) == 128 && h[0] == 0x0A && h[1] <= 5;
  });
}

bool KQIsHDPhotoStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t start) {
    const int64_t base = RelativeBase(start);
    if (Stream.Size() - base <= 8) return false;
    uint8_t h[8];
    if (!ReadAt(Stream, start, h, 8) || h[0] != 'I' || h[1] != 'I') return false;
    std::vector<TIFDEntry> d;
    if (!ReadIFD(Stream, base, KQGetLE32(h + 4), true, false, d)) return false;
    for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
      if (!FindTag(d, tag)) return false;
    return true;
  });
}

bool KQIsDICOMStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t start) {
    char h[4];
    return ReadAt(Stream, start + 128, h, 4) && std::memcmp(h, "DICM", 4) == 0;
  });
}

bool KQIsICOStream(TStream& Stream) {
  return IsIconOrCursor(Stream, 1);
}
bool KQIsCURStream(TStream& Stream) {
  return IsIconOrCursor(Stream, 2);
}

bool KQIsTGAStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[18];
    if (Stream.Read(h, 18) != 18) return false;
    const uint8_t type = h[2], depth = h[16];
    const bool typeOk =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && h[1] < 2 && KQGetLE16(h + 12) != 0 && KQGetLE16(h + 14) != 0;
  });
}

bool KQIsPNMStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    TByteReader r(Stream);
    std::string magic;
    int64_t width = -1, height = -1;
    int field = 0;  // 0 magic, 1 width, 2 height, 3 maximum value
    for (int tokens = 0; tokens < 501; ++tokens) {
      const std::string t = PNMToken(r);
      if (t.empty()) break;
      if (t[0] == '#') continue;
      if (field == 0) {
        if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
        magic = t;
      } else if (field == 1) {
        width = KQPNMTokenNumber(t);
      } else if (field == 2) {
        height = KQPNMTokenNumber(t);
        if (magic == "P1" || magic == "P4") break;
      } else {
        break;
      }
      ++field;
    }
    return width > 0 && height > 0;
  });
}

bool KQIsJP2Stream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[12];
    if (Stream.Read(h, 12) != 12) return false;
    return KQGetBE32(h) == 12 && KQGetBE32(h + 4) == 0x6A502020 && KQGetBE32(h + 8) == 0x0D0A870A;
  });
}

bool KQIsJ2KStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4) return false;
    return KQGetBE16(h) == 0xFF4F && KQGetBE16(h + 2) == 0xFF51;
  });
}

bool KQIsDCXStream(TStream& Stream) {
  // Offsets count from the container's first byte (a DCX may follow other data).
  return Guarded(Stream, [&](int64_t start) {
    const int64_t size = Stream.Size() - start;
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4 || KQGetLE32(h) != 0x3ADE68B1) return false;
    for (int i = 0; i < 1024; ++i) {
      if (Stream.Read(h, 4) != 4) return false;
      const uint32_t offset = KQGetLE32(h);
      if (offset == 0) return true;
      if (static_cast<int64_t>(offset) >= size) return false;
    }
    return true;
  });
}

bool KQIsWMFStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t start) {
    uint8_t h[20];
    if (Stream.Read(h, 20) != 20) return false;
    const int64_t at = KQGetLE32(h) == 0x9AC6CDD7 ? start + 22 : start;
    uint8_t w[18];
    if (!ReadAt(Stream, at, w, 18)) return false;
    return KQGetLE16(w) == 1 && KQGetLE16(w + 2) == 9 && KQGetLE16(w + 16) == 0;
  });
}

bool KQIsEMFStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[100];
    if (Stream.Read(h, 100) != 100) return false;
    return KQGetLE32(h) == 1 && KQGetLE32(h + 40) == 0x464D4520;
  });
}

bool KQIsPSDStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[26];
    if (Stream.Read(h, 26) != 26 || std::memcmp(h, "8BPS", 4) != 0) return false;
    const uint16_t version = KQGetBE16(h + 4), channels = KQGetBE16(h + 12),
                   depth = KQGetBE16(h + 22), mode = KQGetBE16(h + 24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
           depth <= 16 && mode < 10;
  });
}

bool KQIsKQVStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    char h[4];
    if (Stream.Read(h, 4) != 4 || std::memcmp(h, "KQV", 3) != 0) return false;
    return h[3] >= '1' && h[3] <= 'U';
  });
}

bool IsLayersStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[25];
    if (Stream.Read(h, 25) != 25 || std::memcmp(h, "PICTRELLAYERS", 13) != 0) return false;
    return static_cast<int32_t>(KQGetLE32(h + 13)) > 0;
  });
}

bool KQIsALLStream(TStream& Stream) {
  return Guarded(Stream, [&](int64_t) {
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4) return false;
    const int32_t offset = static_cast<int32_t>(KQGetLE32(h));
    if (offset < 0 || offset > Stream.Size()) return false;
    if (!IsLayersStream(Stream)) return false;
    Stream.Seek(offset, soBeginning);
    return KQIsKQVStream(Stream);
  });
}

int64_t KQFindJPEGStart(TStream& Stream, bool Tolerant) {
  try {
    TPositionGuard guard(Stream);
    const int64_t p = guard.Start();
    const int candidates = Tolerant ? 150 : 1;
    uint8_t buf[152];
    Stream.Seek(p, soBeginning);
    const int64_t got = Stream.Read(buf, candidates + 2);
    for (int64_t i = 0; i + 2 < got; ++i)
      if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return Tolerant ? p + i : 0;
    return -1;
  } catch (...) {
    return -1;
  }
}

bool KQWICAvailable() {
  return KQImagingComponentPresent();
}
