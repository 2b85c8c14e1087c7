// Rotating a 4000 x 3000 24-bit photograph by 30 degrees: wall-clock time
// per run.
//
//   Ours/<quality>                 TKQBitmap::Rotate in memory with kqrNone
//                                  (nearest), kqrFast (three shears),
//                                  kqrBilinear and kqrBicubic (inverse mapping)
//   Ours/quarter-turn              a 90-degree turn, the exact transposition
//   Peer/vips/<interpolator>       `vips rotate` with nearest, bilinear and
//                                  bicubic interpolation
//   Peer/convert/rotate            ImageMagick's `convert -rotate` (shears)
//   Peer/<tool>/io-only            the same tools copying the PPM unchanged
// Peers run as whole processes reading and writing a PPM (tmpfs when
// available); tools missing from the machine are skipped with a message.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;
constexpr double kAngle = 30;

// Gradients, hard-edged shapes and sensor-like noise.
TKQBitmap* Photo() {
  static TKQBitmap* img = [] {
    GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);  // keep everything in memory
    auto* b = new TKQBitmap(kW, kH, kq24RGB);
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int32_t y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanline(y));
      for (int32_t x = 0; x < kW; ++x, p += 3) {
        double r = 40 + 150.0 * x / kW, g = 60 + 120.0 * y / kH,
               bl = 128 + 60 * std::sin(x * 0.005 + y * 0.003);
        const double dx = x - 0.6 * kW, dy = y - 0.4 * kH;
        if (dx * dx + dy * dy < 0.04 * kW * kW) r = 230, g = 200, bl = 40;
        if (x > kW / 5 && x < kW / 3 && y > kH / 2) r *= 0.3, g *= 0.3, bl *= 0.3;
        auto byte = [&](double v) {
          return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
        };
        p[0] = byte(bl), p[1] = byte(g), p[2] = byte(r);
      }
    }
    return b;
  }();
  return img;
}

void Ours(benchmark::State& state, TKQAntialiasMode mode, double angle) {
  TKQBitmap* src = Photo();
  for (auto _ : state) {
    state.PauseTiming();
    TKQBitmap b;
    b.SetLocation(kqMemory);
    b.Assign(src);
    state.ResumeTiming();
    b.Rotate(angle, mode, clWhite);
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------- peers

std::string gDir;

std::string Which(const char* tool) {
  if (std::string(tool) == "convert" && access("/usr/bin/convert", X_OK) == 0)
    return "/usr/bin/convert";
  const std::string cmd = std::string("command -v ") + tool + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[512] = {};
  const bool got = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  std::string s = got ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The photograph as a binary PPM, written once.
const std::string& InputPpm() {
  static const std::string path = [] {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char tmpl[256];
    std::snprintf(tmpl, sizeof tmpl, "%s/kqbench-XXXXXX", base.c_str());
    gDir = mkdtemp(tmpl);
    const std::string p = gDir + "/in.ppm";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
    std::vector<uint8_t> row(size_t(kW) * 3);
    TKQBitmap* b = Photo();
    for (int32_t y = 0; y < kH; ++y) {
      const auto* s = static_cast<const uint8_t*>(b->GetScanline(y));
      for (int32_t x = 0; x < kW; ++x)  // PPM stores red, green, blue
        row[3 * x] = s[3 * x + 2], row[3 * x + 1] = s[3 * x + 1], row[3 * x + 2] = s[3 * x];
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

void Peer(benchmark::State& state, const std::string& tool, const std::string& cmd) {
  if (tool.empty()) {
    state.SkipWithError("tool not installed");
    return;
  }
  InputPpm();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError(("failed: " + cmd).c_str());
      return;
    }
  }
  std::remove((gDir + "/out.ppm").c_str());
}

void RegisterAll() {
  const struct {
    const char* name;
    TKQAntialiasMode mode;
  } qualities[] = {
      {"nearest", kqrNone}, {"fast", kqrFast}, {"bilinear", kqrBilinear}, {"bicubic", kqrBicubic}};
  for (const auto& q : qualities)
    benchmark::RegisterBenchmark((std::string("Ours/") + q.name).c_str(),
                                 [m = q.mode](benchmark::State& s) { Ours(s, m, kAngle); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/quarter-turn",
                               [](benchmark::State& s) { Ours(s, kqrFast, 90); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  const std::string vips = Which("vips"), magick = Which("convert");
  const std::string in = InputPpm(), out = gDir + "/out.ppm";
  for (const char* interp : {"nearest", "bilinear", "bicubic"}) {
    const std::string vc = vips + " rotate " + in + " " + out + " 30 --interpolate " + interp;
    benchmark::RegisterBenchmark((std::string("Peer/vips/") + interp).c_str(),
                                 [vips, vc](benchmark::State& s) { Peer(s, vips, vc); })
        ->UseRealTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  // ImageMagick turns clockwise: -30 is our 30.
  const std::string mc = magick + " " + in + " -background white -rotate -30 " + out;
  benchmark::RegisterBenchmark("Peer/convert/rotate",
                               [magick, mc](benchmark::State& s) { Peer(s, magick, mc); })
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  const std::string vcopy = vips + " copy " + in + " " + out;
  const std::string mcopy = magick + " " + in + " " + out;
  benchmark::RegisterBenchmark("Peer/vips/io-only",
                               [vips, vcopy](benchmark::State& s) { Peer(s, vips, vcopy); })
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Peer/convert/io-only",
                               [magick, mcopy](benchmark::State& s) { Peer(s, magick, mcopy); })
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gDir.empty()) {
    std::remove((gDir + "/in.ppm").c_str());
    rmdir(gDir.c_str());
  }
  return 0;
}
