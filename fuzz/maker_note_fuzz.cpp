// libFuzzer target of the EXIF maker-note handler. The first byte chooses
// the enclosing EXIF byte order (bit 0) and the segment position (the rest);
// the note follows. It is parsed, read by every accessor, written back and
// read again, and relocated in a copy; never a crash, a hang or an
// allocation beyond the input's size.
#include <cstdint>
#include <vector>

#include "core/streams.h"
#include "io/maker_note.h"

namespace {

void ReadEveryEntry(const TKQTagsHandler& h) {
  for (const TKQIFDEntry& e : h.IFD().Entries()) {
    h.TagExists(e.IdTag);
    h.TagLength(e.IdTag);
    h.GetInteger(e.IdTag);
    h.GetIntegerIndexed(e.IdTag, 1);
    h.GetRational(e.IdTag, 0);
    h.GetRationalIndexed(e.IdTag, 1, 0);
    std::vector<int64_t> values;
    h.GetIntegerArray(e.IdTag, values);
    h.GetRawData(e.IdTag);
    h.GetString(e.IdTag);
    h.GetMiniString(e.IdTag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  const bool little = data[0] & 1;
  const int64_t segment = data[0] >> 1;
  const int32_t noteSize = static_cast<int32_t>(size - 1);
  TKQMemStream stream(data + 1, noteSize);
  TKQTagsHandler h;
  h.ReadFromStream(stream, noteSize, little, segment, [](int64_t, bool, const uint8_t*) {});
  ReadEveryEntry(h);

  TMemoryStream out;
  const int32_t written = h.WriteToStream(out, segment);
  if (written > 0) {
    TKQTagsHandler back;
    out.SetPosition(0);
    back.ReadFromStream(out, written, little, segment);
    ReadEveryEntry(back);
    TKQTagsHandler copy;
    copy.Assign(&back);
    ReadEveryEntry(copy);
  }

  TMemoryStream moved;
  moved.WriteBuffer(data + 1, noteSize);
  TKQTagsHandlerRelocator(moved, 0, 100, little).Relocate();
  return 0;
}
