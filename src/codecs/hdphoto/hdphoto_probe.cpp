// HD Photo comes in a little-endian TIFF-like container whose first
// directory holds the image's own tags.

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/tiff/tiff_probe.h"
#include "core/byte_order.h"
#include "io/format_probes.h"

bool KQIsHDPhotoStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t start) {
    const int64_t base = KQProbeOffsetBase(start);
    if (Stream.Size() - base <= 8) return false;
    uint8_t h[8];
    if (!KQProbeReadAt(Stream, start, h, 8) || h[0] != 'I' || h[1] != 'I') return false;
    std::vector<TKQProbeIFDEntry> d;
    if (!KQProbeReadIFD(Stream, base, KQGetLE32(h + 4), true, false, d)) return false;
    for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
      if (!KQProbeFindTag(d, tag)) return false;
    return true;
  });
}
