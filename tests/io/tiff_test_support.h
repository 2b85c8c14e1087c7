#pragma once

// Hand-built TIFF structures for the directory and maker-note tests, and
// the output of peer tools.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Values packed in a byte order.
TBytes Pack16(std::initializer_list<uint32_t> v, bool little);
TBytes Pack32(std::initializer_list<uint32_t> v, bool little);
TBytes Pack64(std::initializer_list<uint64_t> v, bool little);
TBytes Text(const std::string& s);  // the bytes of s, no zero added
TBytes Cat(std::initializer_list<TBytes> parts);

// One entry: its values already packed in the structure's order; values of
// more than four bytes go after the directory.
struct TEntrySpec {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  TBytes value;
};

// A classic directory that will lie at Position (measured from the origin
// its offsets use), followed by its out-of-line values at even offsets.
TBytes ClassicDirectory(const std::vector<TEntrySpec>& Entries, bool Little, int64_t Position,
                        uint32_t Next = 0);

// A little-endian EXIF structure: header, IFD0 with Make and the EXIF
// pointer, Padding zero bytes, the EXIF directory holding only the maker
// note, then the note built by MakeNote for its position in the file.
struct TExifFile {
  TBytes bytes;
  int64_t notePosition = 0;
  TBytes note;
};
TExifFile BuildExifFile(const std::string& Make, const std::function<TBytes(int64_t)>& MakeNote,
                        int64_t Padding = 0);

// The standard output of a shell command ("" when it fails).
std::string Capture(const std::string& Command);

// exiftool -n over a file: "Group:0xNNNN" -> value text, for every tag.
std::map<std::string, std::string> ExiftoolValues(const std::string& File);
