// bench_versus's side of its process-to-process cases: a program linked to
// the library alone, as a user's would be (no benchmark library, no program
// code), that does what the peer's command does and exits:
//   versus_probe <op> <in> <out>
// starts the library, loads <in>, applies <op> (copy, median, blur, rotate30,
// rotate90; auto: a copy that finds the format by the content; deflate: a
// copy whose TIFF is deflate-compressed; copy-1-thread: a copy with the
// library on one thread; whole: a copy that holds the whole picture),
// saves <out> by its extension, shuts the library down. copy, auto and copy-1-thread convert as the README's program does
// (ConvertFile), but for camera raw files.
// Exit status 0 when the save succeeded.

#include <string>

#include "core/bitmap.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "proc/blur.h"
#include "proc/median_filter.h"

namespace {

// The work of an operation on a loaded picture, in place.
bool Work(const std::string& Op, TKQBitmap* B) {
  if (Op == "copy" || Op == "auto" || Op == "deflate" || Op == "copy-1-thread" || Op == "whole")
    return true;
  if (Op == "median") {
    KQApplyMedianFilter(B, 5, 5, 50, 50, 50, 50, mfMedianFilter, {}, nullptr);
  } else if (Op == "blur") {
    KQApplyBlur(B, nullptr, 2, {});
  } else if (Op == "rotate30") {
    B->Rotate(30, kqrBilinear, clWhite);
  } else if (Op == "rotate90") {
    B->Rotate(90, kqrFast, clWhite);
  } else {
    return false;
  }
  return true;
}

// Camera raw files through the component's own call for them, the rest by
// their extension; for "auto" by their content, as the README's program
// loads them.
bool Load(TPictrelIO& Io, const std::string& Op, const std::string& File) {
  if (Op == "auto") return Io.LoadFromFileAuto(File);
  if (File.size() > 4 && File.compare(File.size() - 4, 4, ".dng") == 0)
    return Io.LoadFromFileRAW(File);
  return Io.LoadFromFile(File, -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  KQLibraryStartup();
  if (std::string(argv[1]) == "copy-1-thread") GlobalSettings().SetImageProcMaxThreads(1);
  int result = 1;
  {
    TPictrelIO io(nullptr);
    const std::string op = argv[1];
    const std::string in = argv[2];
    const bool raw = in.size() > 4 && in.compare(in.size() - 4, 4, ".dng") == 0;
    // A plain copy is the README's conversion; camera raw files go through
    // the component's own call for them.
    if ((op == "copy" || op == "auto" || op == "copy-1-thread") && !raw) {
      result = io.ConvertFile(argv[2], argv[3]) ? 0 : 1;
    } else if (Load(io, argv[1], argv[2]) && Work(argv[1], io.KQBitmap())) {
      if (std::string(argv[1]) == "deflate") io.Params().SetTIFF_Compression(ioTIFF_ZIP);
      io.SaveToFile(argv[3], -1);
      result = io.Aborting() ? 1 : 0;
    }
  }
  KQLibraryShutdown();
  return result;
}
