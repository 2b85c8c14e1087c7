#pragma once

// Shared pieces of the bitmap tests: a fixture that puts temporary files
// into a folder of its own and restores the settings it changes, and helpers
// that look at the process's open files and at a bitmap's stored bytes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "support/files.h"

// Whether this process holds a descriptor open on the file name (unlinked or not).
inline bool HoldsOpen(const std::string& name) {
  for (const auto& [fd, s] : kqtest::OpenDescriptors())
    if (s == name || s == name + " (deleted)") return true;
  return false;
}

using kqtest::FolderEntries;

class BitmapFixture : public testing::Test {
 protected:
  void SetUp() override {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    savedMinFileSize_ = s.DefMinFileSize();
    savedTempPath_ = s.DefTempPath();
    savedFragment_ = s.AutoFragmentBitmap();
    savedLocateOnDisk_ = s.AutoLocateOnDisk();
    char tmpl[] = "/tmp/kqbmp-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    s.SetDefTempPath(dir_ + "/");
    // Everything stays in memory unless a test says otherwise.
    s.SetDefMinFileSize(int64_t{1} << 40);
  }
  void TearDown() override {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    s.SetDefMinFileSize(savedMinFileSize_);
    s.SetDefTempPath(savedTempPath_);
    s.SetAutoFragmentBitmap(savedFragment_);
    s.SetAutoLocateOnDisk(savedLocateOnDisk_);
    for (const std::string& e : FolderEntries(dir_)) unlink((dir_ + "/" + e).c_str());
    rmdir(dir_.c_str());
  }
  // Bitmaps created after this go to a temporary file.
  void UseFiles() { GlobalSettings().SetDefMinFileSize(0); }

  std::string dir_;

 private:
  int64_t savedMinFileSize_ = -1;
  std::string savedTempPath_;
  bool savedFragment_ = true;
  bool savedLocateOnDisk_ = true;
};

// The bytes of row y, RowLen long, read through the row accessor.
inline std::vector<uint8_t> RowBytes(TKQBitmap& b, int32_t y) {
  const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
  if (!p) return {};
  return std::vector<uint8_t>(p, p + b.RowLen());
}

// The first n bytes of pixel x of row y.
inline std::vector<uint8_t> PixelBytes(TKQBitmap& b, int32_t x, int32_t y, size_t n) {
  const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
  if (!p) return {};
  p += static_cast<size_t>(x) * static_cast<size_t>(b.BitCount() / 8);
  return std::vector<uint8_t>(p, p + n);
}

// Puts a different byte pattern into every row (row index and column in
// each byte), through the row accessor.
inline void PaintRows(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanline(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
  }
}

inline const char* FormatName(TKQPixelFormat f) {
  static const char* names[] = {"kqnull", "kq1g",   "kq8p",    "kq8g",     "kq16g",  "kq24RGB",
                                "kq32f",  "kqCMYK", "kq48RGB", "kqCIELab", "kq32RGB"};
  return f >= 0 && f < kKQPixelFormatCount ? names[f] : "?";
}

inline const char* LocationName(TKQLocation l) {
  return l == kqMemory ? "memory" : (l == kqFile ? "file" : "framework");
}
