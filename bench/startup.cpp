// Start-up: whole processes, from exec to exit.
//
//   Ours/probe            this program with --probe: starts the library, loads
//                         one 8 x 8 PPM and exits
//   Peer/<tool>/probe     convert, vips and pamfile reading the same file
//   Ours/window           this program with --window: Tarnwick's start, until
//                         its main window has been shown and painted
//                         (offscreen), then exits
//   Baseline/probe,       the same for another build's bench_startup, named by
//   Baseline/window       --baseline=<program> (an older commit built in a
//                         worktree of its own, with this file copied in): both
//                         builds are timed in the same run
// The ratios ours / peer's are printed at the end. The probe prints with
// --objects the number of shared objects it has mapped, so what the loader
// maps can be seen beside the time. Run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/form_demo.h"
#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/application.h"

namespace {

int CountObject(dl_phdr_info*, size_t, void* Count) {
  ++*static_cast<int*>(Count);
  return 0;
}

int Probe(const char* File, bool Objects) {
  KQLibraryStartup();
  int result = 0;
  {
    TPictrelIO io(nullptr);
    if (!io.LoadFromFile(File, -1) || io.KQBitmap()->Width() != 8) result = 1;
  }
  if (Objects) {
    int count = 0;
    dl_iterate_phdr(CountObject, &count);
    std::printf("%d shared objects mapped\n", count);
  }
  KQLibraryShutdown();
  return result;
}

int Window(int argc, char** argv) {
  TApplication app(argc, argv);
  KQLibraryStartup();
  {
    auto form = std::make_unique<TfrmFx>(nullptr);
    form->Show();
    app.ProcessMessages();
  }
  KQLibraryShutdown();
  return 0;
}

std::string& Self() {
  static std::string self;
  return self;
}

// The other build's program of --baseline, empty without it.
std::string& Baseline() {
  static std::string baseline;
  return baseline;
}

std::string& SmallDir() {
  static std::string dir;
  return dir;
}

const std::string& SmallPpm() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/kqbench-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string();
    SmallDir() = tmpl;
    const std::string p = SmallDir() + "/small.ppm";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return std::string();
    std::fprintf(f, "P6\n8 8\n255\n");
    for (int i = 0; i < 8 * 8 * 3; ++i) std::fputc(i * 5 & 0xFF, f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void Run(benchmark::State& state, const std::string& tool, const std::string& cmd) {
  if (tool.empty()) return state.SkipWithError("tool not installed");
  if (SmallPpm().empty()) return state.SkipWithError("cannot write the input PPM");
  kqbench::TimeCommand(state, cmd + " > /dev/null 2>&1", "failed: " + cmd);
}

void Register(const std::string& name, const std::string& tool, const std::string& cmd) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [tool, cmd](benchmark::State& s) { Run(s, tool, cmd); })
      ->UseRealTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
  const std::string& in = SmallPpm();
  const std::string magick = kqbench::Which("convert"), vips = kqbench::Which("vips"),
                    pamfile = kqbench::Which("pamfile");
  Register("Ours/probe", Self(), Self() + " --probe " + in);
  Register("Peer/convert/probe", magick, magick + " " + in + " info:");
  Register("Peer/vips/probe", vips, vips + " avg " + in);
  Register("Peer/pamfile/probe", pamfile, pamfile + " " + in);
  Register("Ours/window", Self(), "QT_QPA_PLATFORM=offscreen " + Self() + " --window");
  if (!Baseline().empty()) {
    Register("Baseline/probe", Baseline(), Baseline() + " --probe " + in);
    Register("Baseline/window", Baseline(), "QT_QPA_PLATFORM=offscreen " + Baseline() + " --window");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--probe") == 0)
    return Probe(argv[2], argc >= 4 && std::strcmp(argv[3], "--objects") == 0);
  if (argc >= 2 && std::strcmp(argv[1], "--window") == 0) return Window(argc, argv);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  Self().assign(self, static_cast<size_t>(n));
  // --baseline=<program> is ours, not the benchmark library's: taken out.
  const std::string otherFlag = "--baseline=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], otherFlag.c_str(), otherFlag.size()) == 0)
      Baseline() = argv[i] + otherFlag.size();
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  kqbench::CompareWith("Ours/probe", "Peer/convert/probe");
  kqbench::CompareWith("Ours/probe", "Peer/vips/probe");
  kqbench::CompareWith("Ours/probe", "Peer/pamfile/probe");
  kqbench::CompareWith("Ours/probe", "Baseline/probe");
  kqbench::CompareWith("Ours/window", "Baseline/window");
  const int result = kqbench::RunBenchmarks(argc, argv, RegisterAll);
  if (!SmallPpm().empty()) std::remove(SmallPpm().c_str());
  if (!SmallDir().empty()) rmdir(SmallDir().c_str());
  return result;
}
