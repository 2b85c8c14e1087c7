#pragma once

// What every content probe keeps (the stream's position restored on every
// path, no exception out: a short or unreadable stream is simply not that
// format), and the content tests of the formats the component reads with
// its own code (layers, vector objects, metafiles). The codecs' probes lie
// in their folders.

#include <cstdint>

#include "platform/stream.h"

// Puts the stream back where a probe found it, whatever the probe did.
class TKQProbePosition {
 public:
  explicit TKQProbePosition(TStream& Stream) : s_(Stream), p_(Stream.Position()) {}
  ~TKQProbePosition() {
    try {
      s_.Seek(p_, soBeginning);
    } catch (...) {
    }
  }
  TKQProbePosition(const TKQProbePosition&) = delete;
  TKQProbePosition& operator=(const TKQProbePosition&) = delete;
  int64_t Start() const { return p_; }

 private:
  TStream& s_;
  int64_t p_;
};

// Runs a probe's Body(start position) under that guard; any error answers
// false.
template <typename TBody>
bool KQGuardedProbe(TStream& Stream, TBody Body) {
  try {
    TKQProbePosition guard(Stream);
    return Body(guard.Start());
  } catch (...) {
    return false;
  }
}

// Reads N bytes at absolute position Pos; false when they are not all there.
bool KQProbeReadAt(TStream& Stream, int64_t Pos, void* Buffer, int64_t N);

bool KQIsWMFStream(TStream& Stream);
bool KQIsEMFStream(TStream& Stream);
// Vector objects ("KQV" and a version character "1".."U").
bool KQIsKQVStream(TStream& Stream);
// Layers ("PICTRELLAYERS" and a positive version).
bool IsLayersStream(TStream& Stream);
// Layers and objects: an offset, a layers stream, a vector stream at the offset.
bool KQIsALLStream(TStream& Stream);

// Whether the system imaging component (HD Photo) can be created.
bool KQWICAvailable();
