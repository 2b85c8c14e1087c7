/*
 * Recognises metafile, vector and layer streams by their leading bytes. Each content test runs
 * inside KQGuardedProbe, so it can read on from the current position, and a short read or an
 * exception ends as false with the position put back. The combined layers and vector test nests
 * two of the others and relies on that restoring.
 */
#include "io/format_probes.h"

#include <cstring>

#include "core/byte_order.h"
#include "platform/imaging_component.h"

bool KQProbeReadAt(TStream& Stream, int64_t Pos, void* Buffer, int64_t N) {
  if (Pos < 0 || Stream.Seek(Pos, soBeginning) != Pos) return false;
  return Stream.Read(Buffer, N) == N;
}

bool KQIsWMFStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t start) {
    uint8_t h[20];
    if (Stream.Read(h, 20) != 20) return false;
    // With this opening value the 18-byte header is looked for 22 bytes further on, otherwise at
    // the start itself.
    const int64_t at = KQGetLE32(h) == 0x9AC6CDD7 ? start + 22 : start;
    uint8_t w[18];
    if (!KQProbeReadAt(Stream, at, w, 18)) return false;
    return KQGetLE16(w) == 1 && KQGetLE16(w + 2) == 9 && KQGetLE16(w + 16) == 0;
  });
}

bool KQIsEMFStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[100];
    if (Stream.Read(h, 100) != 100) return false;
    return KQGetLE32(h) == 1 && KQGetLE32(h + 40) == 0x464D4520;
  });
}

bool KQIsKQVStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    char h[4];
    if (Stream.Read(h, 4) != 4 || std::memcmp(h, "KQV", 3) != 0) return false;
    return h[3] >= '1' && h[3] <= 'U';
  });
}

bool IsLayersStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[25];
    if (Stream.Read(h, 25) != 25 || std::memcmp(h, "PICTRELLAYERS", 13) != 0) return false;
    return static_cast<int32_t>(KQGetLE32(h + 13)) > 0;
  });
}

bool KQIsALLStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4) return false;
    const int32_t offset = static_cast<int32_t>(KQGetLE32(h));
    // An offset equal to the size passes here, but the vector test then cannot read its 4 bytes
    // and answers false.
    if (offset < 0 || offset > Stream.Size()) return false;
    if (!IsLayersStream(Stream)) return false;
    Stream.Seek(offset, soBeginning);
    return KQIsKQVStream(Stream);
  });
}

bool KQWICAvailable() {
  return KQImagingComponentPresent();
}
