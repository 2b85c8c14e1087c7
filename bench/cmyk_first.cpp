// CMYK to RGB through the built-in press profile: the first conversion of a
// process against later ones.
//
//   First/fresh process   this program with --first: starts the library,
//                         then times its first CMYKToRGB of one pixel (a
//                         process of its own each iteration)
//   Second/fresh process  the second CMYKToRGB, of another pixel, in the
//                         same child
//   Startup/fresh process the library's start-up in that child
//   Later/warm process    one CMYKToRGB of one pixel in this process, after
//                         many
// The ratios first / second and first / later are printed at the end: near 1
// when the first call builds nothing (the profile's conversions are grids
// made when the library is built; building the engine's two transforms
// instead cost some 200 ms). Run with --benchmark_repetitions=5.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "core/cmyk_lab.h"
#include "library/library_startup.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

// The child: prints the first conversion's seconds, the second's and the
// start-up's.
int First() {
  const auto start = std::chrono::steady_clock::now();
  KQLibraryStartup();
  const double startup = Seconds(start);
  TRGB cyan{}, magenta{};
  const auto first = std::chrono::steady_clock::now();
  CMYKToRGB(TCMYK{0, 255, 255, 255}, cyan);
  const double firstSeconds = Seconds(first);
  const auto second = std::chrono::steady_clock::now();
  CMYKToRGB(TCMYK{255, 0, 255, 255}, magenta);
  const double secondSeconds = Seconds(second);
  std::printf("%.9f %.9f %.9f\n", firstSeconds, secondSeconds, startup);
  KQLibraryShutdown();
  return cyan.r > 50 || magenta.g > 50 ? 1 : 0;  // solid inks hold little of their opposite
}

std::string& Self() {
  static std::string self;
  return self;
}

// Runs the child once per iteration; Which picks the number it reports.
void Child(benchmark::State& state, int Which) {
  for (auto _ : state) {
    const kqbench::TRunResult r = kqbench::RunCommand(kqbench::TCommand({Self(), "--first"}), true);
    double v[3] = {-1, -1, -1};
    if (!r.Ok || std::sscanf(r.Printed.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3)
      return state.SkipWithError("the child failed");
    state.SetIterationTime(v[Which]);
  }
}

void Later(benchmark::State& state) {
  TRGB out{};
  CMYKToRGB(TCMYK{0, 255, 255, 255}, out);
  uint8_t c = 0;
  for (auto _ : state) {
    CMYKToRGB(TCMYK{c++, 255, 255, 255}, out);
    benchmark::DoNotOptimize(out);
  }
}

void RegisterAll() {
  const struct {
    const char* name;
    int which;
  } children[] = {
      {"First/fresh process", 0}, {"Second/fresh process", 1}, {"Startup/fresh process", 2}};
  for (const auto& c : children)
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { Child(s, c.which); })
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Later/warm process", Later)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--first") == 0) return First();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  Self().assign(self, static_cast<size_t>(n));
  KQLibraryStartup();
  kqbench::CompareWith("First/fresh process", "Second/fresh process");
  kqbench::CompareWith("First/fresh process", "Later/warm process");
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
