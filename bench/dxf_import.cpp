// DXF import of a drawing of 100,000 entities (lines, circles and arcs in
// turn, R12 layout) onto a 2000 x 1500 image:
//
//   Ours/ImportDXF/100000       TPictrelVect::ImportDXF of the file, the
//                               objects removed between runs
//   Peer/ezdxf/readfile/100000  python3-ezdxf's readfile of the same file,
//                               timed inside the script (no interpreter
//                               start-up)
// Target: ours at least 5x faster than the peer.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "vector/pictrel_vect.h"

namespace {

// The benchmark names in main spell this count out as 100000, so change them together with it.
constexpr int kEntities = 100000;

// Empty until main stores the folder mkdtemp made, which is how main detects that none could be
// created.
std::string& Scratch() {
  static std::string dir;
  return dir;
}

std::string DrawingFile() {
  return Scratch() + "/drawing.dxf";
}

// The result is the stream's state, so a path that can't be opened gives false.
bool WriteDrawing(const std::string& path) {
  std::ofstream f(path);
  // The constant seed repeats the same drawing from run to run, which keeps timings comparable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> c(0, 5000), r(1, 200), a(0, 360);
  f << "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n"
       "  9\n$EXTMIN\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
       "  9\n$EXTMAX\n 10\n5000.0\n 20\n5000.0\n 30\n0.0\n  0\nENDSEC\n"
       "  0\nSECTION\n  2\nENTITIES\n";
  for (int i = 0; i < kEntities; ++i) {
    // With 100,000 entities the remainders give 33,334 lines, 33,333 circles and 33,333 arcs.
    switch (i % 3) {
      case 0:
        f << "  0\nLINE\n  8\n0\n 10\n"
          << c(rng) << "\n 20\n"
          << c(rng) << "\n 30\n0.0\n 11\n"
          << c(rng) << "\n 21\n"
          << c(rng) << "\n 31\n0.0\n";
        break;
      case 1:
        f << "  0\nCIRCLE\n  8\n0\n 10\n"
          << c(rng) << "\n 20\n"
          << c(rng) << "\n 30\n0.0\n 40\n"
          << r(rng) << "\n";
        break;
      default:
        // Groups 50 and 51 are the start and end angles in degrees, drawn independently, so an arc
        // may end below its start and pass through 0.
        f << "  0\nARC\n  8\n0\n 10\n"
          << c(rng) << "\n 20\n"
          << c(rng) << "\n 30\n0.0\n 40\n"
          << r(rng) << "\n 50\n"
          << a(rng) << "\n 51\n"
          << a(rng) << "\n";
        break;
    }
  }
  f << "  0\nENDSEC\n  0\nEOF\n";
  return static_cast<bool>(f);
}

void OursImport(benchmark::State& state) {
  TPictrelVect layer(nullptr);
  layer.KQBitmap()->Allocate(2000, 1500, kq24RGB);
  for (auto _ : state) {
    // The exact count makes a skipped entity fail the run, as would objects left over from the
    // previous one.
    if (!layer.ImportDXF(DrawingFile()) || layer.ObjectsCount() != kEntities) {
      state.SkipWithError("import failed");
      return;
    }
    // Emptying the layer stays outside the measured time, and the count check above relies on it.
    state.PauseTiming();
    layer.RemoveAllObjects();
    state.ResumeTiming();
  }
}

void EzdxfReadfile(benchmark::State& state) {
  // The clock starts after the import of ezdxf, so loading the module isn't counted. The path sits
  // in single quotes within the shell's double quotes and must contain neither.
  const std::string cmd =
      "/usr/bin/python3 -c \"import ezdxf, time; t = time.perf_counter(); "
      "ezdxf.readfile('" +
      DrawingFile() + "'); print(time.perf_counter() - t)\" 2>/dev/null";
  kqbench::TimeSelfTimedCommand(state, cmd, "python3-ezdxf not available");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // mkdtemp replaces the X characters in place, hence a writable array rather than a literal.
  char tmpl[] = "/tmp/kqbench-dxf-XXXXXX";
  if (const char* dir = mkdtemp(tmpl)) Scratch() = dir;
  if (Scratch().empty() || !WriteDrawing(DrawingFile())) {
    std::fprintf(stderr, "cannot write the drawing\n");
    return 1;
  }
  benchmark::RegisterBenchmark("Ours/ImportDXF/100000", OursImport)->Unit(benchmark::kMillisecond);
  // Manual time takes the seconds the script reports instead of the process's duration.
  benchmark::RegisterBenchmark("Peer/ezdxf/readfile/100000", EzdxfReadfile)
      ->UseManualTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The file goes first because rmdir removes only an empty folder.
  std::remove(DrawingFile().c_str());
  rmdir(Scratch().c_str());
  return 0;
}
