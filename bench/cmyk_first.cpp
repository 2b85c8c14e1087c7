// CMYK to RGB through the built-in press profile: the first conversion of a
// process against later ones, and the speed of whole rows.
//
//   First/fresh process   this program with --first (or --first-swapped,
//                         every other run): starts the library,
//                         then times its first CMYKToRGB of one pixel (a
//                         process of its own each iteration)
//   Second/fresh process  the second CMYKToRGB, of another pixel, in the
//                         same child
//   Startup/fresh process the library's start-up in that child
//   Later/warm process    one CMYKToRGB of one pixel in this process, after
//                         many
//   ... CPU/fresh process the same three as the child thread's CPU time,
//                         which other work on the machine does not inflate
//   Rows .../warm process CMYKRowToRGB and RGBRowToCMYK over a band of the
//                         synthetic photograph (MP/s)
// Each child case also counts the page faults of its step ("faults").
//
// The two pixels (solid cyan and solid magenta) lie far apart in the grids,
// so each call meets grid pages the process has not read yet, as any
// conversion of colours new to it does; how many depends on where the build
// put the grid, so the children take the two in turn in either order and
// each pixel is first as often as second. What the first call must not pay
// beyond that is one-time work: building anything (the engine's two
// transforms cost some 200 ms) or faulting in the conversion's code and
// small tables. The verdict line at the end says whether the first call
// costs more than the second, from all child runs: its median CPU time above
// the second's upper quartile, or half a page fault more on average (a page
// of one-time work is a whole fault in every run; the grids' pages vary by a
// fraction, as the kernel reads them in blocks of varying size).
// Later/warm process is the floor once the grid pages are in.
// Run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/cmyk_lab.h"
#include "core/cmyk_profile.h"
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
  long faults = Faults();
  static long Faults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
  }
  long Taken() const { return Faults() - faults; }
};

// The child: prints the first conversion's seconds, the second's and the
// start-up's, in wall time and then in CPU time, then their page faults.
// Swapped: magenta first, then cyan.
int First(bool Swapped) {
  const TCMYK cyanInk{0, 255, 255, 255}, magentaInk{255, 0, 255, 255};
  const TMark start;
  KQLibraryStartup();
  const double startup = start.Wall(), startupCpu = start.Used();
  const long startupFaults = start.Taken();
  TRGB cyan{}, magenta{};
  const TMark first;
  CMYKToRGB(Swapped ? magentaInk : cyanInk, Swapped ? magenta : cyan);
  const double firstSeconds = first.Wall(), firstCpu = first.Used();
  const long firstFaults = first.Taken();
  const TMark second;
  CMYKToRGB(Swapped ? cyanInk : magentaInk, Swapped ? cyan : magenta);
  const double secondSeconds = second.Wall(), secondCpu = second.Used();
  const long secondFaults = second.Taken();
  std::printf("%.9f %.9f %.9f %.9f %.9f %.9f %ld %ld %ld\n", firstSeconds, secondSeconds, startup,
              firstCpu, secondCpu, startupCpu, firstFaults, secondFaults, startupFaults);
  KQLibraryShutdown();
  return cyan.r > 50 || magenta.g > 50 ? 1 : 0;  // solid inks hold little of their opposite
}

std::string& Self() {
  static std::string self;
  return self;
}

// Every child run's first and second call: CPU seconds and page faults.
struct TChildRuns {
  std::vector<double> firstCpu, secondCpu, firstFaults, secondFaults;
};
TChildRuns& ChildRuns() {
  static TChildRuns runs;
  return runs;
}

// Runs the child once per iteration; Which picks the number it reports.
void Child(benchmark::State& state, int Which) {
  double faults = 0;
  bool swapped = false;
  for (auto _ : state) {
    const kqbench::TRunResult r = kqbench::RunCommand(
        kqbench::TCommand({Self(), swapped ? "--first-swapped" : "--first"}), true);
    swapped = !swapped;
    double v[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    if (!r.Ok || std::sscanf(r.Printed.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1],
                             &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9)
      return state.SkipWithError("the child failed");
    state.SetIterationTime(v[Which]);
    faults += v[6 + Which % 3];
    TChildRuns& runs = ChildRuns();
    runs.firstCpu.push_back(v[3]);
    runs.secondCpu.push_back(v[4]);
    runs.firstFaults.push_back(v[6]);
    runs.secondFaults.push_back(v[7]);
  }
  state.counters["faults"] = benchmark::Counter(faults / double(state.iterations()));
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

// A value at Share (0..1) of the sorted values.
double Quantile(std::vector<double> v, double Share) {
  std::sort(v.begin(), v.end());
  return v[size_t(Share * double(v.size() - 1) + 0.5)];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / double(v.size());
}

void PrintVerdict() {
  const TChildRuns& r = ChildRuns();
  if (r.firstCpu.empty()) return;
  const double first = Quantile(r.firstCpu, 0.5), second = Quantile(r.secondCpu, 0.5),
               upper = Quantile(r.secondCpu, 0.75);
  const double firstFaults = Mean(r.firstFaults), secondFaults = Mean(r.secondFaults);
  const bool holds = first <= upper && firstFaults < secondFaults + 0.5;
  std::printf(
      "verdict: the first conversion costs %s than the second (CPU median %.1f us against "
      "%.1f us, upper quartile %.1f us; page faults %.2f against %.2f; %zu runs)\n",
      holds ? "no more" : "MORE", first * 1e6, second * 1e6, upper * 1e6, firstFaults, secondFaults,
      r.firstCpu.size());
}

// A band of the synthetic photograph, and the same as CMYK (black taken out
// as the arithmetic form does), converted whole each iteration.
constexpr int32_t kBandW = 4000, kBandH = 64;

const std::vector<TRGB>& BandRGB() {
  static const std::vector<TRGB> band = [] {
    std::vector<TRGB> b(size_t(kBandW) * kBandH);
    kqbench::PaintPhoto(kBandW, kBandH, 6.0, [&](int32_t y) {
      return reinterpret_cast<uint8_t*>(b.data() + size_t(y) * kBandW);
    });
    return b;
  }();
  return band;
}

void RowsToRGB(benchmark::State& state) {
  std::vector<TCMYK> cmyk;
  for (const TRGB& c : BandRGB()) cmyk.push_back(KQRGBToCMYKArithmetic(c));
  std::vector<TRGB> out(cmyk.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < kBandH; ++y)
      CMYKRowToRGB(cmyk.data() + size_t(y) * kBandW, out.data() + size_t(y) * kBandW, kBandW,
                   nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  kqbench::ReportMegapixels(state, kBandW, kBandH);
}

void RowsToCMYK(benchmark::State& state) {
  const std::vector<TRGB>& rgb = BandRGB();
  std::vector<TCMYK> out(rgb.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < kBandH; ++y)
      RGBRowToCMYK(rgb.data() + size_t(y) * kBandW, out.data() + size_t(y) * kBandW, kBandW);
    benchmark::DoNotOptimize(out.data());
  }
  kqbench::ReportMegapixels(state, kBandW, kBandH);
}

void RegisterAll() {
  const struct {
    const char* name;
    int which;
  } children[] = {{"First/fresh process", 0},      {"Second/fresh process", 1},
                  {"Startup/fresh process", 2},    {"First CPU/fresh process", 3},
                  {"Second CPU/fresh process", 4}, {"Startup CPU/fresh process", 5}};
  for (const auto& c : children)
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { Child(s, c.which); })
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Later/warm process", Later)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Rows CMYK to RGB/warm process", RowsToRGB)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rows RGB to CMYK/warm process", RowsToCMYK)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--first") == 0) return First(false);
  if (argc >= 2 && std::strcmp(argv[1], "--first-swapped") == 0) return First(true);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  Self().assign(self, static_cast<size_t>(n));
  KQLibraryStartup();
  kqbench::CompareWith("First/fresh process", "Second/fresh process");
  kqbench::CompareWith("First/fresh process", "Later/warm process");
  kqbench::CompareWith("First CPU/fresh process", "Second CPU/fresh process");
  const int status = kqbench::RunBenchmarks(argc, argv, RegisterAll);
  PrintVerdict();
  return status;
}
