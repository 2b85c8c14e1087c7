// Helpers shared by the benchmark programs: the synthetic photograph, its
// PPM copy for the peer tools, and timing of peers run as whole processes.
// Each program includes this once; the function-local statics are per program.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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

extern char** environ;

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

// The path of a tool, empty when it is not installed: the first executable
// of that name in PATH, found as the loader of a shell would (no shell runs).
inline std::string Which(const std::string& tool) {
  // ImageMagick's own binary, not a wrapper that may stand in front of it.
  if (tool == "convert" && access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  if (tool.empty()) return "";
  if (tool.find('/') != std::string::npos) return access(tool.c_str(), X_OK) == 0 ? tool : "";
  const char* path = std::getenv("PATH");
  const std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t from = 0; from <= list.size();) {
    size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    const std::string dir = to > from ? list.substr(from, to - from) : ".";
    const std::string p = dir + "/" + tool;
    std::error_code e;
    if (access(p.c_str(), X_OK) == 0 && !std::filesystem::is_directory(p, e)) return p;
    from = to + 1;
  }
  return "";
}

// A command run without a shell: its arguments (the first is the program's
// path, as Which gives it) and the file its standard output goes to (empty:
// discarded). Standard error is discarded.
struct TCommand {
  std::vector<std::string> Args;
  std::string Stdout;

  TCommand() = default;
  TCommand(std::initializer_list<std::string> A, std::string Out = "")
      : Args(A), Stdout(std::move(Out)) {}
  TCommand(std::vector<std::string> A, std::string Out = "")
      : Args(std::move(A)), Stdout(std::move(Out)) {}
  // No program: the tool or its input is missing.
  bool Empty() const { return Args.empty() || Args.front().empty(); }
  // As a shell would show it, for messages.
  std::string Text() const {
    std::string t;
    for (const std::string& a : Args) t += (t.empty() ? "" : " ") + a;
    return Stdout.empty() ? t : t + " > " + Stdout;
  }
};

// A shell command line, for benches whose peers need the shell's own syntax
// (pipes, &&); bench_versus runs its commands without one.
inline TCommand ShellCommand(const std::string& Line) {
  return TCommand({"/bin/sh", "-c", Line});
}

// What a finished command did: whether it exited with status 0, the CPU
// seconds (user and system) it and the children it waited for used, its
// minor and major page faults, its peak resident memory, and what it
// printed (when captured).
struct TRunResult {
  bool Ok = false;
  double Cpu = 0;
  int64_t Faults = 0;
  int64_t PeakKB = 0;
  std::string Printed;
};

// Runs Cmd by posix_spawn and waits for it; with Capture its standard output
// is read into Printed instead of going to Cmd.Stdout.
inline TRunResult RunCommand(const TCommand& Cmd, bool Capture = false) {
  TRunResult result;
  if (Cmd.Empty()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (Capture) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return result;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1,
                                     Cmd.Stdout.empty() ? "/dev/null" : Cmd.Stdout.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : Cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (Capture) {
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      result.Printed.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return result;
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.Cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.Faults = usage.ru_minflt + usage.ru_majflt;
  result.PeakKB = usage.ru_maxrss;
  return result;
}

// Runs cmd once per iteration; the first failure ends the case with `error`.
// The case is marked as a whole process's time (the counter "process"), so
// that a ratio against a call in a warm process is shown as unlike; beside
// the wall time it reports the command's own CPU time ("cpu_ms", user and
// system, from the child's resource usage) and page faults ("faults"), each
// per run.
inline bool TimeCommand(benchmark::State& state, const TCommand& cmd, const std::string& error) {
  double cpu = 0;
  int64_t faults = 0;
  for (auto _ : state) {
    const TRunResult r = RunCommand(cmd);
    if (!r.Ok) {
      state.SkipWithError(error.c_str());
      return false;
    }
    cpu += r.Cpu;
    faults += r.Faults;
  }
  state.counters["process"] = 1;
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  return true;
}
inline bool TimeCommand(benchmark::State& state, const std::string& cmd, const std::string& error) {
  return TimeCommand(state, ShellCommand(cmd), error);
}

// Runs cmd once per iteration as manual time: the command prints the seconds
// it measured itself (leaving out an interpreter's start-up), and may print
// after them the CPU seconds of the same call (all its threads), reported as
// "cpu_ms" when every run printed them. A command that prints no number
// ends the case with `error`.
inline void TimeSelfTimedCommand(benchmark::State& state, const TCommand& cmd,
                                 const std::string& error) {
  double cpu = 0;
  bool everyCpu = true;
  for (auto _ : state) {
    const TRunResult r = RunCommand(cmd, true);
    double seconds = -1, cpuSeconds = -1;
    const int read = r.Ok ? std::sscanf(r.Printed.c_str(), "%lf %lf", &seconds, &cpuSeconds) : 0;
    if (read < 1) seconds = -1;
    if (seconds < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    everyCpu = everyCpu && read == 2 && cpuSeconds >= 0;
    cpu += cpuSeconds;
    state.SetIterationTime(seconds);
  }
  if (everyCpu)
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}
inline void TimeSelfTimedCommand(benchmark::State& state, const std::string& cmd,
                                 const std::string& error) {
  TimeSelfTimedCommand(state, ShellCommand(cmd), error);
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
// skipped when cmd has no program (not installed, or its input could not be
// made). Timed whole (TimeCommand), or by what the process prints of its
// own measure (TimeSelfTimedCommand: a call timed inside a program).
inline void RegisterCommand(const std::string& name, const TCommand& cmd, bool selfTimed = false) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [cmd, selfTimed](benchmark::State& s) {
    if (cmd.Empty())
      s.SkipWithError("tool or input missing");
    else if (selfTimed)
      TimeSelfTimedCommand(s, cmd, "failed: " + cmd.Text());
    else
      TimeCommand(s, cmd, "failed: " + cmd.Text());
  });
  if (selfTimed)
    b->UseManualTime();
  else
    b->UseRealTime();
  b->Iterations(3)->Unit(benchmark::kMillisecond);
}
// The same for a shell command line; skipped when `tool` is empty.
inline void RegisterCommand(const std::string& name, const std::string& tool,
                            const std::string& cmd, bool selfTimed = false) {
  RegisterCommand(name, tool.empty() ? TCommand() : ShellCommand(cmd), selfTimed);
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
// printed after the run, so a comparison needs no arithmetic by hand; a note
// (such as that the two sides wrote unlike files) is printed with the ratio.
struct TRatioPair {
  std::string ours, peer, note;
};
inline std::vector<TRatioPair>& RatioPairs() {
  static std::vector<TRatioPair> pairs;
  return pairs;
}
inline void CompareWith(const std::string& ours, const std::string& peer,
                        const std::string& note = "") {
  RatioPairs().push_back({ours, peer, note});
}

// The console's table, then one line per pair whose two cases both ran
// without error: "ratio <ours> / <peer>: <x>" (below 1: ours is faster) of
// the wall times, and "cpu <y>" of the CPU times where both sides are whole
// processes (TimeCommand's "cpu_ms"), marked UNLIKE when one side is a
// whole process and the other is not.
// With --benchmark_repetitions=N (and --benchmark_enable_random_interleaving
// for interleaved rounds) the ratio is that of the medians of the runs; with
// --benchmark_report_aggregates_only=true or
// --benchmark_display_aggregates_only=true, where only the aggregates reach
// the reporter, that of the "median" aggregates.
// Colour codes in the console's table only as Google Benchmark's own
// reporter would write them: --benchmark_color (else BENCHMARK_COLOR, else
// "auto") true, false or "auto" (standard output a terminal that is not
// "dumb"). Read from the arguments before benchmark::Initialize takes them.
inline bool ConsoleColour(int argc, char** argv) {
  const char* set = std::getenv("BENCHMARK_COLOR");
  std::string value = set ? set : "auto";
  const std::string flag = "--benchmark_color=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(flag, 0) == 0) value = argv[i] + flag.size();
  if (value == "auto") {
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term && *term && std::string(term) != "dumb";
  }
  // The library's reading of a flag's truth.
  if (value.size() == 1)
    return std::isalnum(static_cast<unsigned char>(value[0])) && !std::strchr("0fFnN", value[0]);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value != "false" && value != "no" && value != "off";
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(bool Colour)
      : benchmark::ConsoleReporter(Colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      TTimes& t = median ? medians_[name] : runs_[name];
      t.wall.push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
      const auto cpu = r.counters.find("cpu_ms");
      if (cpu != r.counters.end()) t.cpu.push_back(cpu->second.value / 1e3);
      if (r.counters.count("process")) processes_.insert(name);
    }
  }
  void Finalize() override {
    double load[3] = {};
    getloadavg(load, 3);
    for (const TRatioPair& p : RatioPairs()) {
      const TTimes* a = Find(p.ours);
      const TTimes* b = Find(p.peer);
      if (!a || !b || a->wall.empty() || b->wall.empty()) continue;
      const double x = Median(a->wall), y = Median(b->wall);
      if (y <= 0) continue;
      const auto runs = [this](const std::string& Name, const TTimes* T) {
        return runs_.count(Name) ? std::to_string(T->wall.size()) : std::string("aggregated");
      };
      std::string line = "ratio " + p.ours + " / " + p.peer + ": " + std::to_string(x / y) +
                         " (medians " + std::to_string(x * 1e3) + " / " + std::to_string(y * 1e3) +
                         " ms of " + runs(p.ours, a) + " / " + runs(p.peer, b) + " runs";
      if (a->cpu.size() == a->wall.size() && b->cpu.size() == b->wall.size() &&
          Median(b->cpu) > 0) {
        const double cx = Median(a->cpu), cy = Median(b->cpu);
        line += "); cpu " + std::to_string(cx / cy) + " (medians " + std::to_string(cx * 1e3) +
                " / " + std::to_string(cy * 1e3) + " ms";
      }
      line += "; load " + std::to_string(load[0]) + ")";
      if (processes_.count(p.ours) != processes_.count(p.peer))
        line +=
            " UNLIKE: one side a whole process, the other a call in a warm process "
            "(bench_versus compares like with like)";
      if (!p.note.empty()) line += " " + p.note;
      GetOutputStream() << line << "\n";
    }
    benchmark::ConsoleReporter::Finalize();
  }

 private:
  struct TTimes {
    std::vector<double> wall, cpu;  // seconds
  };
  // The runs of a case, else its median aggregates.
  const TTimes* Find(const std::string& Name) const {
    const auto r = runs_.find(Name);
    if (r != runs_.end()) return &r->second;
    const auto m = medians_.find(Name);
    return m == medians_.end() ? nullptr : &m->second;
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, TTimes> runs_, medians_;
  std::set<std::string> processes_;
};

// main() of a program that registers its cases at run time (registerAll may
// be null for programs whose cases are registered statically); prints the
// ratios of CompareWith and removes the peers' files at the end.
inline int RunBenchmarks(int argc, char** argv, void (*registerAll)()) {
  const bool colour = ConsoleColour(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (registerAll) registerAll();
  TRatioReporter reporter(colour);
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
