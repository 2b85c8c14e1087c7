// The stream form of the DICOM tag list (the parameter stream embeds it).

#include <algorithm>

#include "io/dicom_tags.h"
#include "io/stream_fields.h"

using namespace kqfields;

namespace {

constexpr uint8_t kVersion = 3;
// Item lists nest no deeper than this: real files stay far below it, and a
// crafted stream cannot exhaust the call stack.
constexpr int32_t kMaxDepth = 64;
// The smallest element record of any version: group, element,
// representation, padding, two unused words and the length.
constexpr int64_t kMinRecord = 20;

}  // namespace

void TKQDicomTags::SaveToStream(TStream& Stream) const {
  Write<uint8_t>(Stream, kVersion);
  Write<int32_t>(Stream, Count());
  for (const auto& t : fTags) {
    Write<uint16_t>(Stream, t->Group);
    Write<uint16_t>(Stream, t->Element);
    Write<uint8_t>(Stream, static_cast<uint8_t>(t->DataType));
    const uint8_t unused[11] = {};
    Stream.WriteBuffer(unused, 7);  // padding and the value's place
    const int32_t len = t->Data.empty() ? 0 : std::max(t->DataLen, 0);
    Write<int32_t>(Stream, len);
    Stream.WriteBuffer(unused, 4);  // the children's place
    if (len > 0) Stream.WriteBuffer(t->Data.data(), len);
    Write<int32_t>(Stream, static_cast<int32_t>(t->Children.size()));
    for (const auto& item : t->Children) item->SaveToStream(Stream);
  }
}

void TKQDicomTags::LoadFromStream(TStream& Stream) {
  LoadFromStream(Stream, 0);
}

void TKQDicomTags::LoadFromStream(TStream& Stream, int32_t Depth) {
  if (Depth > kMaxDepth) throw EReadError("DICOM item lists nested too deeply");
  const uint8_t version = ReadU8(Stream);
  if (version == 0) return;
  if (version > kVersion) throw EReadError("Unknown DICOM tag list version");
  const int32_t n = ReadI32(Stream);
  CheckLeft(Stream, n, kMinRecord);
  for (int32_t i = 0; i < n; ++i) {
    TKQDicomTag t;
    t.Group = Read<uint16_t>(Stream);
    t.Element = Read<uint16_t>(Stream);
    const uint8_t vr = ReadU8(Stream);
    t.DataType = vr <= dvUnknown ? static_cast<TKQDicomTagType>(vr) : dvUnknown;
    uint8_t unused[7];
    Stream.ReadBuffer(unused, 7);
    const int32_t len = ReadI32(Stream);
    Stream.ReadBuffer(unused, 4);
    if (len > 0) {
      CheckLeft(Stream, len, 1);
      t.Data.resize(static_cast<size_t>(len) + 1, 0);
      Stream.ReadBuffer(t.Data.data(), len);
      t.DataLen = len;
    }
    int32_t items = 0;
    if (version == 2)
      items = ReadU8(Stream);
    else if (version == 3)
      items = ReadI32(Stream);
    CheckLeft(Stream, items, 1);  // every item list has at least its version byte
    for (int32_t k = 0; k < items; ++k) {
      auto item = std::make_unique<TKQDicomTags>();
      item->LoadFromStream(Stream, Depth + 1);
      t.Children.push_back(std::move(item));
    }
    Insert(std::move(t), false);
  }
}
