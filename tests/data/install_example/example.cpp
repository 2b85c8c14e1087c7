// A program that uses the installed library: loads a picture, writes its
// pixels (a line "width height bits" and the rows, top first, without
// padding) and saves it again, then answers metadata query paths of the
// picture, one "path=value" line each. Exit status 1 when anything fails,
// with the library's reason on the standard error.
//
//   example <picture> <pixels> <saved picture> [query path ...]
//
// With --each it loads each picture in turn and says whether it loaded and
// what KQServiceError() answers after it, a line "<picture>: loaded|failed
// [<reason>]" each:
//
//   example --each <picture> ...

#include <cinttypes>
#include <cstdio>
#include <string>

#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/bound_library.h"

namespace {

bool WritePixels(TKQBitmap& b, const char* Name) {
  std::FILE* f = std::fopen(Name, "wb");
  if (!f) return false;
  std::fprintf(f, "%d %d %d\n", b.Width(), b.Height(), b.BitCount());
  const size_t row = (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8;
  bool ok = true;
  for (int32_t y = 0; y < b.Height() && ok; ++y) ok = std::fwrite(b.Scanline(y), 1, row, f) == row;
  return std::fclose(f) == 0 && ok;
}

std::string Text(const tagPROPVARIANT& v) {
  char n[64];
  switch (v.vt) {
    case VT_LPSTR:
    case VT_LPWSTR:
      return v.pszVal;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
      std::snprintf(n, sizeof n, "%" PRIu64, v.uhVal);
      return n;
    case VT_UI8:  // an unsigned rational
      std::snprintf(n, sizeof n, "%" PRIu64 "/%" PRIu64, v.uhVal & 0xFFFFFFFF, v.uhVal >> 32);
      return n;
    default:
      return "?";
  }
}

int Run(int argc, char** argv) {
  int status = 0;
  TPictrelIO io(nullptr);
  if (!io.LoadFromFileAuto(argv[1])) {
    std::fprintf(stderr, "%s does not load: %s\n", argv[1], KQServiceError().c_str());
    status = 1;
  } else {
    if (!WritePixels(*io.KQBitmap(), argv[2])) status = 1;
    io.SaveToFile(argv[3], -1);
    if (io.Aborting()) {
      std::fprintf(stderr, "%s is not saved\n", argv[3]);
      status = 1;
    }
  }
  if (argc > 4) {
    // The frame is taken without its pixels: the queries need none.
    TKQWICReader reader;
    bool aborting = false;
    if (reader.Open(argv[1], 0)) reader.GetFrame(0, nullptr, nullptr, &aborting);
    for (int i = 4; i < argc; ++i) {
      const tagPROPVARIANT v = reader.QueryMetadata(argv[i]);
      if (v.vt == VT_EMPTY) {
        std::fprintf(stderr, "%s has no answer: %s\n", argv[i], KQServiceError().c_str());
        status = 1;
      } else {
        std::printf("%s=%s\n", argv[i], Text(v).c_str());
      }
    }
  }
  return status;
}

int Each(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    TPictrelIO io(nullptr);
    const bool loaded = io.LoadFromFileAuto(argv[i]);
    std::printf("%s: %s [%s]\n", argv[i], loaded ? "loaded" : "failed", KQServiceError().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--each") {
    KQLibraryStartup();
    const int status = Each(argc, argv);
    KQLibraryShutdown();
    return status;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: example <picture> <pixels> <saved picture> [query path ...]\n");
    return 2;
  }
  KQLibraryStartup();
  const int status = Run(argc, argv);
  KQLibraryShutdown();
  return status;
}
