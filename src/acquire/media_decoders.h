#pragma once

// Decoders of uncompressed video samples into kq24RGB bitmaps, one per
// subtype, searched in registration order (RGB24, YUY2, I420, NV12, RGB32):
// the order also decides which subtype the media reader asks for when it
// has to convert.
//
// Every decoder checks the buffer before it allocates: too short for the
// rows it reads, a stride shorter than a row, or a frame beyond the shared
// size limits gives False with the bitmap untouched. A 0 x 0 frame gives an
// empty bitmap and True.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

class TKQBitmap;

class TKQMediaFoundationVideoSampleDecoder : public TObject {
 public:
  virtual std::string GetSubType() const = 0;
  virtual bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
                      uint32_t bufferLen, TKQBitmap* destBitmap) = 0;
};

class TKQMediaFoundationVideoSampleDecoder_RGB24 final
    : public TKQMediaFoundationVideoSampleDecoder {
 public:
  std::string GetSubType() const override { return "RGB24"; }
  bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
              uint32_t bufferLen, TKQBitmap* destBitmap) override;
};

class TKQMediaFoundationVideoSampleDecoder_RGB32 final
    : public TKQMediaFoundationVideoSampleDecoder {
 public:
  std::string GetSubType() const override { return "RGB32"; }
  bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
              uint32_t bufferLen, TKQBitmap* destBitmap) override;
};

class TKQMediaFoundationVideoSampleDecoder_YUY2 final
    : public TKQMediaFoundationVideoSampleDecoder {
 public:
  std::string GetSubType() const override { return "YUY2"; }
  bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
              uint32_t bufferLen, TKQBitmap* destBitmap) override;
};

class TKQMediaFoundationVideoSampleDecoder_I420 final
    : public TKQMediaFoundationVideoSampleDecoder {
 public:
  std::string GetSubType() const override { return "I420"; }
  bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
              uint32_t bufferLen, TKQBitmap* destBitmap) override;
};

class TKQMediaFoundationVideoSampleDecoder_NV12 final
    : public TKQMediaFoundationVideoSampleDecoder {
 public:
  std::string GetSubType() const override { return "NV12"; }
  bool Decode(uint32_t width, uint32_t height, int32_t stride, const uint8_t* buffer,
              uint32_t bufferLen, TKQBitmap* destBitmap) override;
};

// The registered decoders, in search order; made on first use.
const std::vector<std::unique_ptr<TKQMediaFoundationVideoSampleDecoder>>& KQMFDecoders();
// The first decoder of that subtype name (exact match); null when none.
TKQMediaFoundationVideoSampleDecoder* KQMFFindDecoder(const std::string& SubType);
