/*
 * Small readers and copiers for GIF pieces that answer false when the stream runs out, so each
 * caller decides whether a truncated file is an error.
 */
#include "codecs/gif/gif_blocks.h"

#include "platform/stream.h"

namespace kq_gif {

bool ReadByte(TStream& s, uint8_t& b) {
  return s.Read(&b, 1) == 1;
}

bool SkipSubBlocks(TStream& s) {
  const int64_t size = s.Size();
  for (;;) {
    uint8_t n;
    if (!ReadByte(s, n)) return false;
    if (n == 0) return true;
    const int64_t to = s.Position() + n;
    // Checked before seeking, so an overlong block leaves the stream at its end, where the next
    // ReadByte fails.
    if (to > size) {
      s.Seek(size, soBeginning);
      return false;
    }
    s.Seek(to, soBeginning);
  }
}

bool CopySubBlocks(TStream& s, TStream& out) {
  // Room for the length byte and its largest value, 255 data bytes.
  uint8_t block[256];
  for (;;) {
    if (!ReadByte(s, block[0])) return false;
    const int64_t n = block[0];
    const int64_t got = n ? s.Read(block + 1, n) : 0;
    out.WriteBuffer(block, 1 + (got > 0 ? got : 0));
    if (got < n) return false;
    if (n == 0) return true;
  }
}

bool ReadColorTable(TStream& s, int Count, std::vector<TRGB>& Table) {
  std::vector<uint8_t> raw(static_cast<size_t>(Count) * 3);
  if (s.Read(raw.data(), static_cast<int64_t>(raw.size())) != static_cast<int64_t>(raw.size()))
    return false;
  Table.resize(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    const uint8_t* e = raw.data() + 3 * i;
    // The file stores red first, TRGB starts with blue.
    Table[static_cast<size_t>(i)] = TRGB{e[2], e[1], e[0]};
  }
  return true;
}

}  // namespace kq_gif
