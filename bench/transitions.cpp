// Frames of the effects the transition engine draws itself, 1920 x 1080,
// against the 20 ms tick of a timer-driven run; the cross dissolve also
// against ImageMagick blending the same two frames.
//
//   Ours/<type>            one caller-driven frame at 50 % (CreateBitmap),
//                          in memory; every own type but pan and zoom
//   Ours/panzoom           one pan-and-zoom frame over the photograph
//   Peer/convert/blend     `convert s.ppm t.ppm -define compose:args=50
//                          -compose blend -composite out.ppm`, timed as a
//                          whole process (reading and writing included)
//   Peer/convert/io-only   the same tool copying one frame: its I/O share
// Peers missing from the machine are skipped with a message.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "convert/transitions/transition_engine.h"
#include "platform/bitmap.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

std::unique_ptr<TBitmap> Frame(double spread, bool flip) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(kW, kH);
  kqbench::PaintPhoto(kW, kH, spread,
                      [&](int32_t y) { return b->ScanLine(flip ? kH - 1 - y : y); });
  return b;
}

void Ours(benchmark::State& state, int32_t type) {
  static const auto src = Frame(6.0, false), tgt = Frame(9.0, true);
  TKQTransitionEffects e(nullptr);
  e.SetTransition(static_cast<TKQTransitionType>(type));
  e.PrepareBitmap(src.get(), tgt.get());
  TBitmap dest;
  e.CreateBitmap(10, &dest);
  for (auto _ : state) {
    e.CreateBitmap(50, &dest);
    benchmark::DoNotOptimize(dest.ScanLine(0));
  }
  kqbench::ReportMegapixels(state, kW, kH);
}

void PanZoom(benchmark::State& state) {
  TKQTransitionEffects e(nullptr);
  static const auto start = Frame(6.0, false);
  e.SetTransition(kqttPanZoom);
  e.SetFullImage(kqbench::Photo());
  e.SetStartRect(TRect{0, 0, kqbench::kPhotoW, kqbench::kPhotoH});
  e.SetEndRect(TRect{1000, 700, 3000, 1825});
  e.PrepareBitmap(start.get(), start.get());
  TBitmap dest;
  for (auto _ : state) {
    e.CreateBitmap(50, &dest);
    benchmark::DoNotOptimize(dest.ScanLine(0));
  }
  kqbench::ReportMegapixels(state, kW, kH);
}

void RegisterAll() {
  const auto add = [](int32_t t) {
    benchmark::RegisterBenchmark(("Ours/" + std::to_string(t)).c_str(),
                                 [t](benchmark::State& s) { Ours(s, t); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  for (int32_t t = 1; t <= 30; ++t) add(t);
  for (int32_t t = 186; t <= 189; ++t) add(t);
  for (int32_t t = 215; t <= 222; ++t) add(t);
  for (int32_t t = 237; t <= 240; ++t) add(t);
  benchmark::RegisterBenchmark("Ours/panzoom", PanZoom)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  // The peer blends two PPM frames of the same size.
  const std::string magick = kqbench::Which("convert");
  if (kqbench::PeerInputPpm().empty()) return;
  const std::string s = kqbench::PeerDir() + "/s.ppm", t = kqbench::PeerDir() + "/t.ppm";
  TKQBitmap a(kW, kH, kq24RGB), b(kW, kH, kq24RGB);
  kqbench::PaintPhoto(a, 6.0);
  kqbench::PaintPhoto(b, 9.0);
  if (!kqbench::WritePpm(s, a) || !kqbench::WritePpm(t, b)) return;
  kqbench::RegisterPeer("Peer/convert/blend", magick,
                        magick + " " + s + " " + t +
                            " -define compose:args=50 -compose blend -composite " +
                            kqbench::PeerOutputPpm());
  kqbench::RegisterPeer("Peer/convert/io-only", magick,
                        magick + " " + s + " " + kqbench::PeerOutputPpm());
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
