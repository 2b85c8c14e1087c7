#pragma once

// JPEG stream structure shared by the reader, the writer and the marker
// tools: marker codes, segment lengths and the APP2 "ICC_PROFILE" chunk
// form in which an ICC profile travels.

#include <cstdint>
#include <vector>

namespace kqjpeg {

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDQT = 0xDB;
constexpr uint8_t kAPP0 = 0xE0;
constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP2 = 0xE2;
constexpr uint8_t kAPP13 = 0xED;
constexpr uint8_t kAPP14 = 0xEE;
constexpr uint8_t kCOM = 0xFE;

// A segment's length field counts itself: at most 65,533 payload bytes.
constexpr int32_t kMaxSegmentPayload = 65533;
// Bytes the library's source and destination managers move at a time.
constexpr int32_t kIOBufferSize = 65536;
// The scans of the markers before a frame: the segments they look at are at
// the file's start, and payloads of a buffer or more are read past it.
constexpr int32_t kMarkerScanBufferSize = 8192;

// "ICC_PROFILE", a zero byte, sequence number (from 1), chunk count.
constexpr int32_t kICCChunkHeader = 14;
constexpr int32_t kICCChunkData = 32000;
constexpr int32_t kICCMaxChunks = 255;

// True when the payload is a whole chunk header of an ICC profile.
bool IsICCChunk(const uint8_t* Payload, int64_t Length);

// Joins ICC chunks into one profile. Chunks are taken by sequence number;
// a later chunk of the same number replaces the earlier one, numbers 0 and
// headers shorter than 14 bytes are ignored, and Join gives the parts in
// number order (empty while nothing was added).
class TICCChunkJoiner {
 public:
  // Payload: the whole APP2 payload. Returns true once every chunk of the
  // count announced by this chunk has arrived.
  bool Add(const uint8_t* Payload, int64_t Length);
  std::vector<uint8_t> Join() const;
  int32_t Received() const { return fReceived; }

 private:
  std::vector<std::vector<uint8_t>> fParts;
  std::vector<bool> fHave;
  int32_t fReceived = 0;
};

// The APP2 payloads of a profile, each with at most 32,000 profile bytes;
// empty for an empty profile or one needing more than 255 chunks.
std::vector<std::vector<uint8_t>> SplitICCProfile(const uint8_t* Profile, int64_t Length);

}  // namespace kqjpeg
