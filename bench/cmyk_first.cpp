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
//   ... CPU/fresh process the same three as the child thread's CPU time,
//                         which other work on the machine does not inflate
// The ratios first / second and first / later are printed at the end: near 1
// when the first call builds nothing (the profile's conversions are grids
// made when the library is built; building the engine's two transforms
// instead cost some 200 ms). Run with --benchmark_repetitions=5.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "core/cmyk_lab.h"
#include "library/library_startup.h"

namespace {

// Wall and thread CPU seconds since a mark.
struct TMark {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = Cpu();
  static double Cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double Used() const { return Cpu() - cpu; }
};

// The child: prints the first conversion's seconds, the second's and the
// start-up's, in wall time and then in CPU time.
int First() {
  const TMark start;
  KQLibraryStartup();
  const double startup = start.Wall(), startupCpu = start.Used();
  TRGB cyan{}, magenta{};
  const TMark first;
  CMYKToRGB(TCMYK{0, 255, 255, 255}, cyan);
  const double firstSeconds = first.Wall(), firstCpu = first.Used();
  const TMark second;
  CMYKToRGB(TCMYK{255, 0, 255, 255}, magenta);
  const double secondSeconds = second.Wall(), secondCpu = second.Used();
  std::printf("%.9f %.9f %.9f %.9f %.9f %.9f\n", firstSeconds, secondSeconds, startup, firstCpu,
              secondCpu, startupCpu);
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
    double v[6] = {-1, -1, -1, -1, -1, -1};
    if (!r.Ok || std::sscanf(r.Printed.c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                             &v[3], &v[4], &v[5]) != 6)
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
      {"First/fresh process", 0},     {"Second/fresh process", 1},
      {"Startup/fresh process", 2},   {"First CPU/fresh process", 3},
      {"Second CPU/fresh process", 4}, {"Startup CPU/fresh process", 5}};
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
  kqbench::CompareWith("First CPU/fresh process", "Second CPU/fresh process");
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
