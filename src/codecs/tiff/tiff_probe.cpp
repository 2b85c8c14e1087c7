/*
 * Decides from a stream's header and first directory whether it holds a TIFF image or a camera raw
 * container. Each probe runs inside KQGuardedProbe, reads the header through ReadTIFFHeader, loads
 * the entries with KQProbeReadIFD and then looks for telling tags with KQProbeFindTag.
 * KQTryTIFFStream joins the two answers, so a raw container is not taken for a plain image.
 */
#include "codecs/tiff/tiff_probe.h"

#include "codecs/tiff/tiff.h"
#include "core/byte_order.h"
#include "core/settings.h"
#include "io/format_probes.h"
#include "io/tiff_ifd.h"

namespace {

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

// The shared TIFF header reader at Base, with a first directory inside the
// stream; answers the byte order, the kind and the first directory offset
// (relative to Base).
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

}  // namespace

bool KQProbeReadIFD(TStream& s, int64_t Base, uint64_t Offset, bool le, bool big,
                    std::vector<TKQProbeIFDEntry>& out) {
  const int64_t size = s.Size();
  const int64_t at = Base + static_cast<int64_t>(Offset);
  if (Offset > static_cast<uint64_t>(size) || at < 0 || at >= size) return false;
  uint8_t head[8];
  const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  if (!KQProbeReadAt(s, at, head, countSize)) return false;
  const uint64_t n = big ? Rd64(head, le) : Rd16(head, le);
  // The count is held against the bytes left before anything is reserved. With 100 bytes in the
  // stream and a classic directory at 80, (100 - 80 - 2) / 12 leaves room for one entry, so a
  // count of 2 is refused.
  if (n == 0 || n > static_cast<uint64_t>((size - at - countSize) / entrySize)) return false;
  out.clear();
  out.reserve(static_cast<size_t>(n));
  uint8_t e[20];
  for (uint64_t i = 0; i < n; ++i) {
    if (s.Read(e, entrySize) != entrySize) return false;
    TKQProbeIFDEntry d;
    d.Tag = Rd16(e, le);
    d.Type = Rd16(e + 2, le);
    d.Count = big ? Rd64(e + 4, le) : Rd32(e + 4, le);
    const uint8_t* v = e + (big ? 12 : 8);
    // A SHORT fills the first two bytes of the value field in either byte order, so reading four
    // bytes would give a wrong number in big-endian files. Other types keep the field's first four
    // bytes, which may be an offset instead of a value.
    d.Value = d.Type == 3 ? Rd16(v, le) : Rd32(v, le);
    out.push_back(d);
  }
  return true;
}

const TKQProbeIFDEntry* KQProbeFindTag(const std::vector<TKQProbeIFDEntry>& d, uint16_t tag) {
  for (const TKQProbeIFDEntry& e : d)
    if (e.Tag == tag) return &e;
  return nullptr;
}

int64_t KQProbeOffsetBase(int64_t Start) {
  return GlobalSettings().UseRelativeStreams() ? Start : 0;
}

bool KQIsTIFFStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t start) {
    const int64_t base = KQProbeOffsetBase(start);
    if (Stream.Size() - base <= 20) return false;
    bool le = true, big = false;
    uint64_t first = 0;
    if (!ReadTIFFHeader(Stream, start, le, big, first)) return false;
    std::vector<TKQProbeIFDEntry> d;
    // The reader counts offsets from the header; older streams may count
    // them from the stream's start.
    if (KQProbeReadIFD(Stream, start, first, le, big, d) && KQProbeFindTag(d, 256) &&
        KQProbeFindTag(d, 257))
      return true;
    d.clear();
    // When both bases are the same, a second scan would read the same directory again, so it is
    // skipped.
    if (base == start || !KQProbeReadIFD(Stream, base, first, le, big, d)) return false;
    return KQProbeFindTag(d, 256) && KQProbeFindTag(d, 257);
  });
}

bool KQIsTIFFCameraRawStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t start) {
    bool le = true, big = false;
    uint64_t first = 0;
    if (!ReadTIFFHeader(Stream, start, le, big, first) || big) return false;
    std::vector<TKQProbeIFDEntry> d;
    if (!KQProbeReadIFD(Stream, 0, first, le, false, d)) return false;
    const TKQProbeIFDEntry* dng = KQProbeFindTag(d, 50706);
    if (dng && dng->Type == 1 && dng->Count == 4) return true;
    const TKQProbeIFDEntry* pi = KQProbeFindTag(d, 262);
    if (pi && pi->Type == 3 && pi->Count == 1 && (pi->Value == 32803 || pi->Value == 34892))
      return true;
    if (KQProbeFindTag(d, 330) && KQProbeFindTag(d, 37398)) {
      const TKQProbeIFDEntry* w = KQProbeFindTag(d, 256);
      const TKQProbeIFDEntry* h = KQProbeFindTag(d, 257);
      // A missing width or height counts as 0 and so as small: 160 by 120 passes as a preview, 200
      // by 120 does not.
      return (w ? w->Value : 0) < 200 && (h ? h->Value : 0) < 200;
    }
    return false;
  });
}

// A TIFF image is a TIFF that is no camera raw container: those are left to
// the camera raw probe.
bool KQTryTIFFStream(TStream& Stream, int32_t) {
  return KQIsTIFFStream(Stream) && !KQIsTIFFCameraRawStream(Stream);
}
