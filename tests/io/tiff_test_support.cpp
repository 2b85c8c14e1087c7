/*
 * Builds TIFF and EXIF bytes by hand, with sizes and offsets worked out from the layout, and
 * collects what exiftool reports for a file. The packers go through PackN, and the directory and
 * EXIF builders place their fields with its bytes. Offsets count from the structure's origin, so a
 * caller has to know where a directory will lie before it is built.
 */
#include "io/tiff_test_support.h"

#include <regex>
#include <sstream>

#include "support/peers.h"

namespace {

// Shifts each value down so that its lowest size bytes come out in the wanted order: 0x1234 in two
// bytes is 34 12 little-endian and 12 34 big-endian. Higher bits are dropped.
TBytes PackN(const uint64_t* v, size_t n, int size, bool little) {
  TBytes out;
  for (size_t k = 0; k < n; ++k)
    for (int i = 0; i < size; ++i)
      out.push_back(static_cast<uint8_t>(v[k] >> (8 * (little ? i : size - 1 - i))));
  return out;
}

// Overwrites in place and does not grow out, so at + size must not pass its end.
void Put(TBytes& out, size_t at, uint64_t v, int size, bool little) {
  const TBytes b = PackN(&v, 1, size, little);
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

TBytes Pack16(std::initializer_list<uint32_t> v, bool little) {
  const std::vector<uint64_t> w(v.begin(), v.end());
  return PackN(w.data(), w.size(), 2, little);
}

TBytes Pack32(std::initializer_list<uint32_t> v, bool little) {
  const std::vector<uint64_t> w(v.begin(), v.end());
  return PackN(w.data(), w.size(), 4, little);
}

TBytes Pack64(std::initializer_list<uint64_t> v, bool little) {
  const std::vector<uint64_t> w(v.begin(), v.end());
  return PackN(w.data(), w.size(), 8, little);
}

TBytes Text(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytes ClassicDirectory(const std::vector<TEntrySpec>& Entries, bool Little, int64_t Position,
                        uint32_t Next) {
  TBytes out(2 + 12 * Entries.size() + 4, 0);
  Put(out, 0, Entries.size(), 2, Little);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TEntrySpec& e = Entries[i];
    const size_t at = 2 + 12 * i;
    Put(out, at, e.tag, 2, Little);
    Put(out, at + 2, e.type, 2, Little);
    Put(out, at + 4, e.count, 4, Little);
    if (e.value.size() <= 4) {
      std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
    } else {
      // Pads within the block, so the stored offset is even when Position is. At Position 8, two
      // entries with five-byte values start at 30 and 36 in the block, which gives the offsets 38
      // and 44.
      if (out.size() & 1) out.push_back(0);
      Put(out, at + 8, static_cast<uint64_t>(Position) + out.size(), 4, Little);
      out.insert(out.end(), e.value.begin(), e.value.end());
    }
  }
  Put(out, 2 + 12 * Entries.size(), Next, 4, Little);
  return out;
}

TExifFile BuildExifFile(const std::string& Make, const std::function<TBytes(int64_t)>& MakeNote,
                        int64_t Padding) {
  TBytes make = Text(Make);
  make.push_back(0);
  // For the Make "ABCD" and its zero, makeAt is 38 and the text ends at 43; rounding up puts
  // exifAt at 44 and the note at 62.
  const int64_t ifd0 = 8, makeAt = ifd0 + 2 + 24 + 4;
  int64_t exifAt = makeAt + static_cast<int64_t>(make.size());
  exifAt += (exifAt & 1) + Padding;
  TExifFile f;
  f.notePosition = exifAt + 2 + 12 + 4;
  f.note = MakeNote(f.notePosition);
  f.bytes =
      Cat({Text("II*"), TBytes{0}, Pack32({8}, true), Pack16({2}, true), Pack16({271, 2}, true),
           Pack32({static_cast<uint32_t>(make.size()), static_cast<uint32_t>(makeAt)}, true),
           Pack16({34665, 4}, true), Pack32({1, static_cast<uint32_t>(exifAt)}, true),
           Pack32({0}, true), make});
  f.bytes.resize(static_cast<size_t>(exifAt), 0);
  f.bytes =
      Cat({f.bytes, Pack16({1, 37500, 7}, true),
           Pack32({static_cast<uint32_t>(f.note.size()), static_cast<uint32_t>(f.notePosition), 0},
                  true),
           f.note});
  return f;
}

std::string Capture(const std::string& Command) {
  const std::vector<uint8_t> out = kqtest::RunCapture(Command + " 2>/dev/null");
  return std::string(out.begin(), out.end());
}

std::map<std::string, std::string> ExiftoolValues(const std::string& File) {
  std::map<std::string, std::string> values;
  std::istringstream lines(Capture("exiftool -n -a -u -H -G1 -s '" + File + "'"));
  // Lines without a four-digit hexadecimal ID are skipped, and a repeated group and ID keeps its
  // last value.
  static const std::regex line(R"(^\[(\w+)\]\s+0x([0-9a-f]{4})\s+\S+\s*: (.*)$)");
  std::string s;
  std::smatch m;
  while (std::getline(lines, s))
    if (std::regex_match(s, m, line)) values[m[1].str() + ":0x" + m[2].str()] = m[3].str();
  return values;
}
