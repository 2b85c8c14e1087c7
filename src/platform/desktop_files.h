#pragma once

// What the desktop's services read and write as plain files, without the
// windowing system: the home and data folders of the freedesktop layout,
// folder listings in the order the services search them, file URLs, and
// PNG pictures (icons, cached thumbnails) with their text chunks.
// Any thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/modules/qt_desktop.h"

namespace platform_desktop {

// What the windowing module hands back (texts, blocks), item by item.
class TCollected final : public TKQQtItems {
 public:
  void Add(const char* Data, size_t Size) override { Items.emplace_back(Data, Size); }
  std::vector<std::string> Items;
};

// HOME with redundant separators, "." and ".." taken out; "/" when HOME is
// unset or empty.
std::string HomeFolder();
// XDG_DATA_HOME first, then XDG_DATA_DIRS (their defaults when unset).
std::vector<std::string> DataFolders();

// Path with doubled separators, "." and ".." resolved by name and no
// trailing separator (but "/").
std::string CleanPath(const std::string& Path);

// The entries of a folder that are folders (Folders) or regular files (each
// also through a symbolic link), hidden ones left out. Sorted by name, case
// ignored first when IgnoreCase. Empty for a folder that cannot be read.
std::vector<std::string> FolderEntries(const std::string& Folder, bool Folders, bool IgnoreCase);

// The file's absolute, cleaned path as a file:// URL: bytes outside the
// letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ / [ ] percent-encoded.
std::string FileUrl(const std::string& FileName);

// Whether anything (a file, a folder; through symbolic links) is at Path.
bool Exists(const std::string& Path);
// Text without the blanks around it.
std::string Trim(const std::string& Text);
// ASCII letters made lower case, every other byte kept (names, not text).
std::string Lower(std::string Text);

// The integer a whole string spells (blanks around it allowed, a sign);
// Otherwise when it spells none.
int32_t ParseInt(const std::string& Text, int32_t Otherwise = 0);

// A picture as rows of blue, green, red and alpha (not premultiplied),
// packed, top row first; its text chunks (keyword, text) in file order.
struct TPngPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  std::vector<std::pair<std::string, std::string>> Texts;

  uint8_t* Row(int32_t Y) { return Pixels.data() + static_cast<size_t>(Y) * Width * 4; }
  const uint8_t* Row(int32_t Y) const { return Pixels.data() + static_cast<size_t>(Y) * Width * 4; }
  // The text of the last chunk with the keyword; empty when none.
  std::string Text(const std::string& Keyword) const;
};

// False for a file that is missing, no PNG, damaged or too large.
bool ReadPng(const std::string& FileName, TPngPicture& Out);
// Written as RGB when every pixel is opaque, else RGBA, with the texts as
// uncompressed text chunks (international ones for texts beyond ASCII, taken
// as UTF-8). False (and no file) when it cannot be written.
bool WritePng(const std::string& FileName, const TPngPicture& Picture);

}  // namespace platform_desktop
