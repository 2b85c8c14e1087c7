// Helpers shared by the benchmark programs: the synthetic photograph, its
// PPM copy for the peer tools, and timing of peers run as whole processes.
// Each program includes this once; the function-local statics are per program.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/settings.h"

namespace kqbench {

constexpr int32_t kPhotoW = 4000, kPhotoH = 3000;

// Gradients, hard-edged shapes and sensor-like noise of the given spread,
// painted as blue, green, red bytes into row(y) for y = 0 .. h - 1 in order
// (the noise is one sequence, so the same size and spread give the same image).
template <typename RowFn>
void PaintPhoto(int32_t w, int32_t h, double noiseSpread, RowFn&& row) {
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, noiseSpread);
  auto byte = [&](double v) {
    return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
  };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = row(y);
    for (int32_t x = 0; x < w; ++x, p += 3) {
      double r = 40 + 150.0 * x / w, g = 60 + 120.0 * y / h,
             bl = 128 + 60 * std::sin(x * 0.005 + y * 0.003);
      const double dx = x - 0.6 * w, dy = y - 0.4 * h;
      if (dx * dx + dy * dy < 0.04 * w * w) r = 230, g = 200, bl = 40;
      if (x > w / 5 && x < w / 3 && y > h / 2) r *= 0.3, g *= 0.3, bl *= 0.3;
      p[0] = byte(bl), p[1] = byte(g), p[2] = byte(r);
    }
  }
}

inline void PaintPhoto(TKQBitmap& b, double noiseSpread) {
  PaintPhoto(b.Width(), b.Height(), noiseSpread,
             [&](int32_t y) { return static_cast<uint8_t*>(b.GetScanline(y)); });
}

// A kq24RGB bitmap kept in memory whatever its size (as are all made after
// it): the benchmarks time the work, not a swap file.
inline TKQBitmap* NewInMemoryBitmap(int32_t w, int32_t h) {
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  return new TKQBitmap(w, h, kq24RGB);
}

// The 4000 x 3000 photograph in memory, made on first use.
inline TKQBitmap* Photo() {
  static TKQBitmap* img = [] {
    TKQBitmap* b = NewInMemoryBitmap(kPhotoW, kPhotoH);
    PaintPhoto(*b, 6.0);
    return b;
  }();
  return img;
}

// Writes a kq24RGB bitmap as a binary PPM; false when the file cannot be made.
inline bool WritePpm(const std::string& path, TKQBitmap& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const int32_t w = b.Width(), h = b.Height();
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x)  // PPM stores red, green, blue
      row[3 * x] = s[3 * x + 2], row[3 * x + 1] = s[3 * x + 1], row[3 * x + 2] = s[3 * x];
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

// A progress record whose abort flag the codec sets and the caller reads.
struct TProgress {
  bool aborted = false;
  TProgressRec rec;
  TProgress() { rec.Aborting = &aborted; }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
};

// This program's scratch folder (tmpfs when available), made on first use;
// RunBenchmarks removes it with everything in it. Empty when it cannot be made.
inline const std::string& PeerDir() {
  static const std::string dir = [] {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char tmpl[256];
    std::snprintf(tmpl, sizeof tmpl, "%s/kqbench-XXXXXX", base.c_str());
    const char* made = mkdtemp(tmpl);
    return made ? std::string(made) : std::string();
  }();
  return dir;
}

// The photograph as a binary PPM in the scratch folder, written once.
inline const std::string& PeerInputPpm() {
  static const std::string path = [] {
    if (PeerDir().empty()) return std::string();
    const std::string p = PeerDir() + "/in.ppm";
    return WritePpm(p, *Photo()) ? p : std::string();
  }();
  return path;
}

inline std::string PeerOutputPpm() {
  return PeerDir() + "/out.ppm";
}

// The path of a tool, empty when it is not installed.
inline std::string Which(const std::string& tool) {
  // ImageMagick's own binary, not a wrapper that may stand in front of it.
  if (tool == "convert" && access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  const std::string cmd = "command -v " + tool + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[512] = {};
  const bool got = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  std::string s = got ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs cmd once per iteration; the first failure ends the case with `error`.
// The case is marked as a whole process's time (the counter "process"), so
// that a ratio against a call in a warm process is shown as unlike.
inline bool TimeCommand(benchmark::State& state, const std::string& cmd, const std::string& error) {
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError(error.c_str());
      return false;
    }
  }
  state.counters["process"] = 1;
  return true;
}

// Runs cmd once per iteration as manual time: the command prints the seconds
// it measured itself (leaving out an interpreter's start-up). A command that
// prints no number ends the case with `error`.
inline void TimeSelfTimedCommand(benchmark::State& state, const std::string& cmd,
                                 const std::string& error) {
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    if (seconds < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

// A peer run on a file of the program's own, its output discarded; skipped
// when the tool (the first word of `tool`) is not installed.
inline void PeerOnFile(benchmark::State& state, const std::string& tool, const std::string& file) {
  if (Which(tool.substr(0, tool.find(' '))).empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  TimeCommand(state, tool + " " + file + " > /dev/null 2>&1", "peer failed");
}

// A peer run on the photograph's PPM; skipped when `tool` (its path) is empty.
inline void Peer(benchmark::State& state, const std::string& tool, const std::string& cmd) {
  if (tool.empty()) {
    state.SkipWithError("tool not installed");
    return;
  }
  if (PeerInputPpm().empty()) {
    state.SkipWithError("cannot write the input PPM");
    return;
  }
  if (TimeCommand(state, cmd, "failed: " + cmd)) std::remove(PeerOutputPpm().c_str());
}

// Peers take seconds and their time is the process's, so few runs of wall-clock time.
inline void RegisterPeer(const std::string& name, const std::string& tool, const std::string& cmd) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [tool, cmd](benchmark::State& s) { Peer(s, tool, cmd); })
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

// A fresh process per iteration running cmd, on files of the program's own;
// skipped when `tool` is empty (not installed, or its input could not be
// made). Timed whole (TimeCommand), or by what the process prints of its
// own measure (TimeSelfTimedCommand: a call timed inside a program).
inline void RegisterCommand(const std::string& name, const std::string& tool,
                            const std::string& cmd, bool selfTimed = false) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [tool, cmd, selfTimed](benchmark::State& s) {
    if (tool.empty())
      s.SkipWithError("tool or input missing");
    else if (selfTimed)
      TimeSelfTimedCommand(s, cmd, "failed: " + cmd);
    else
      TimeCommand(s, cmd, "failed: " + cmd);
  });
  if (selfTimed)
    b->UseManualTime();
  else
    b->UseRealTime();
  b->Iterations(3)->Unit(benchmark::kMillisecond);
}

// The image peers found on the machine, and their input and output files.
struct TPeers {
  std::string vips = Which("vips"), magick = Which("convert");
  std::string in = PeerInputPpm(), out = PeerOutputPpm();

  // The same tools copying the PPM unchanged: what of their time is I/O.
  void RegisterIoOnly() const {
    RegisterPeer("Peer/vips/io-only", vips, vips + " copy " + in + " " + out);
    RegisterPeer("Peer/convert/io-only", magick, magick + " " + in + " " + out);
  }
};

// A clip made by `ffmpeg -f lavfi -i <Source> <Args>` in a fresh folder that
// goes with the object; Path is empty when ffmpeg failed.
struct TFfmpegClip {
  std::string Dir, Path;
  TFfmpegClip(const std::string& Name, const std::string& Source, const std::string& Args) {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    if (const char* d = mkdtemp(tmpl)) Dir = d;
    if (Dir.empty()) return;
    Path = Dir + "/" + Name;
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i " + Source + " " + Args + " " + Path;
    if (std::system(cmd.c_str()) != 0) Path.clear();
  }
  ~TFfmpegClip() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  TFfmpegClip(const TFfmpegClip&) = delete;
  TFfmpegClip& operator=(const TFfmpegClip&) = delete;
};

// Megapixels of the source per wall-clock second.
inline void ReportMegapixels(benchmark::State& state, int32_t w, int32_t h) {
  state.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// Pairs of cases (names as registered, then "/" and the arguments when a
// case has any, as "Ours/blur/r2/threads:1") whose time ratio ours / peer's is
// printed after the run, so a comparison needs no arithmetic by hand.
inline std::vector<std::pair<std::string, std::string>>& RatioPairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}
inline void CompareWith(const std::string& ours, const std::string& peer) {
  RatioPairs().emplace_back(ours, peer);
}

// The console's table, then one line per pair whose two cases both ran
// without error: "ratio <ours> / <peer>: <x>" (below 1: ours is faster),
// marked UNLIKE when one side is a whole process and the other is not.
// With --benchmark_repetitions=N (and --benchmark_enable_random_interleaving
// for interleaved rounds) the ratio is that of the medians of the runs.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
        const std::string name =
            r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
        seconds_[name].push_back(r.GetAdjustedRealTime() /
                                 benchmark::GetTimeUnitMultiplier(r.time_unit));
        if (r.counters.count("process")) processes_.insert(name);
      }
  }
  void Finalize() override {
    double load[3] = {};
    getloadavg(load, 3);
    for (const auto& [ours, peer] : RatioPairs()) {
      const auto a = seconds_.find(ours), b = seconds_.find(peer);
      if (a == seconds_.end() || b == seconds_.end()) continue;
      const double x = Median(a->second), y = Median(b->second);
      if (y <= 0) continue;
      GetOutputStream() << "ratio " << ours << " / " << peer << ": " << std::to_string(x / y)
                        << " (medians " << std::to_string(x * 1e3) << " / "
                        << std::to_string(y * 1e3) << " ms of " << a->second.size() << " / "
                        << b->second.size() << " runs; load " << std::to_string(load[0]) << ")"
                        << (processes_.count(ours) != processes_.count(peer)
                                ? " UNLIKE: one side a whole process, the other a call in a warm "
                                  "process (bench_versus compares like with like)"
                                : "")
                        << "\n";
    }
    benchmark::ConsoleReporter::Finalize();
  }

 private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> seconds_;
  std::set<std::string> processes_;
};

// main() of a program that registers its cases at run time (registerAll may
// be null for programs whose cases are registered statically); prints the
// ratios of CompareWith and removes the peers' files at the end.
inline int RunBenchmarks(int argc, char** argv, void (*registerAll)()) {
  benchmark::Initialize(&argc, argv);
  if (registerAll) registerAll();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Whatever the cases left in the scratch folder goes with it.
  if (!PeerDir().empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(PeerDir(), ignored);
  }
  return 0;
}

}  // namespace kqbench
