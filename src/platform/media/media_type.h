#pragma once

// Media types as attribute stores: what a stream of the source reader holds
// or is asked to deliver. Attributes are keyed by number and typed as the
// platform's media-type attributes are (32- and 64-bit unsigned, double,
// 16-byte identifier). Major types and subtypes are identifiers; subtypes
// of the four-character-code family carry the code in their first 4 bytes
// and the fixed base in the other 12.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <variant>

#include "base/export.h"

namespace media {

using TGuid = std::array<uint8_t, 16>;

enum class TAttr : uint32_t {
  MajorType,                   // guid
  SubType,                     // guid
  Compressed,                  // u32
  AvgBitrate,                  // u32
  FrameSize,                   // u64: width high, height low
  DefaultStride,               // u32 holding a signed value
  FrameRate,                   // u64: numerator high, denominator low
  FrameRateRangeMax,           // u64
  FrameRateRangeMin,           // u64
  InterlaceMode,               // u32
  VideoLighting,               // u32
  AudioBitsPerSample,          // u32
  AudioFloatSamplesPerSecond,  // double
  AudioNumChannels,            // u32
  AudioSamplesPerSecond,       // u32
  AudioBlockAlignment,         // u32
  AllSamplesIndependent,       // u32
  AudioPreferWaveFormatEx,     // u32
  AudioAvgBytesPerSecond,      // u32
  VideoRotation,               // u32
};

// Major types.
enum class TMajor : uint8_t {
  Default,
  Audio,
  Video,
  Protected,
  SAMI,
  Script,
  Image,
  HTML,
  Binary,
  FileTransfer
};
KQ_API TGuid MajorGuid(TMajor Major);
// The major type an identifier stands for; Default for any other.
KQ_API TMajor MajorOf(const TGuid& Guid);

// The subtype identifier of a four-character code (or small format code).
KQ_API TGuid FourCCSubtype(uint32_t Code);
// True, with Code, when Guid is of the four-character-code family.
KQ_API bool SubtypeCode(const TGuid& Guid, uint32_t& Code);

// Subtype codes of the uncompressed and audio formats the reader uses.
constexpr uint32_t kCodeRGB24 = 20, kCodeRGB32 = 22, kCodeARGB32 = 21, kCodePCM = 1, kCodeMP3 = 85,
                   kCodeAAC = 5648;
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// The stride of a frame Width pixels wide in the format of a subtype code:
// false for formats without a fixed row layout (compressed ones).
KQ_API bool StrideForFormat(uint32_t Code, int32_t Width, int32_t& Stride);

class KQ_API TMediaType {
 public:
  using TValue = std::variant<uint32_t, uint64_t, double, TGuid>;

  bool GetUINT32(TAttr Key, uint32_t& Value) const;
  bool GetUINT64(TAttr Key, uint64_t& Value) const;
  bool GetDouble(TAttr Key, double& Value) const;
  bool GetGUID(TAttr Key, TGuid& Value) const;
  void SetUINT32(TAttr Key, uint32_t Value) { values_[Key] = Value; }
  void SetUINT64(TAttr Key, uint64_t Value) { values_[Key] = Value; }
  void SetDouble(TAttr Key, double Value) { values_[Key] = Value; }
  void SetGUID(TAttr Key, const TGuid& Value) { values_[Key] = Value; }
  void Remove(TAttr Key) { values_.erase(Key); }
  bool Has(TAttr Key) const { return values_.count(Key) != 0; }
  size_t Count() const { return values_.size(); }

 private:
  std::map<TAttr, TValue> values_;
};

}  // namespace media
