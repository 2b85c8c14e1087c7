// libFuzzer target of the media sample decoders: a subtype, a frame size, a
// stride and sample bytes, all from the input, decoded into a bitmap.
// Never a crash, a read outside the sample or an unbounded allocation.
//
// Input: byte 0 picks the subtype (of the decoders' and one without
// decoder), bytes 1-2 and 3-4 the width and height (little-endian), bytes
// 5-8 the stride (signed); the rest is the sample.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "acquire/media_reader.h"
#include "acquire/media_types.h"
#include "core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  static const char* const kSubtypes[] = {"RGB24", "YUY2", "I420", "NV12", "RGB32", "MJPG"};
  const char* subtype = kSubtypes[data[0] % 6];
  const uint32_t w = data[1] | data[2] << 8, h = data[3] | data[4] << 8;
  int32_t stride = 0;
  std::memcpy(&stride, data + 5, 4);
  media::TMediaType type;
  type.SetGUID(media::TAttr::MajorType, KQMFNameToMajorType("Video"));
  type.SetGUID(media::TAttr::SubType, KQMFNameToSubType(subtype));
  type.SetUINT64(media::TAttr::FrameSize, uint64_t(w) << 32 | h);
  if (data[0] & 0x80) type.SetUINT32(media::TAttr::DefaultStride, static_cast<uint32_t>(stride));
  auto bytes = std::make_unique<std::vector<uint8_t>>(data + 9, data + size);
  TKQMFReceivedSample sample(std::move(bytes), 0, 0, 0, type);
  TKQBitmap bitmap;
  sample.DecodeSample(&bitmap);
  return 0;
}
