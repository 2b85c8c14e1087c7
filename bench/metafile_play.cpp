// Playing an EMF of 50,000 records (12,500 rectangles, ellipses, polygons
// and lines with their pens and brushes) onto a 1000 x 1000 bitmap, ours
// beside emf2svg-conv followed by rsvg-convert in the same run (the peers'
// time includes two process starts and the SVG and PNG files).
//
//   Ours/PlayEMF50k                     file bytes -> pixels
//   Peer/emf2svg+rsvg/PlayEMF50k        emf2svg-conv file.emf; rsvg-convert file.svg -> PNG

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/metafile.h"
#include "platform/stream.h"

namespace {

// Builds a synthetic EMF in memory once and hands the same bytes to two benchmarks through a
// shared fixture. One loads them from a memory stream and draws them on a canvas; the other runs
// external converters on the copy the fixture wrote to a temporary directory. Because the
// generator is seeded with a constant, both draw the same shapes in each run.
constexpr int32_t kSide = 1000;
constexpr int kRecords = 50000;

// Appends the low byte first whatever the host's byte order, so 88 becomes 58 00 00 00.
void Put(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The size field counts its own 8 bytes of type and size too: the brush record's four arguments
// give 8 + 16 = 24.
void Record(std::vector<uint8_t>& b, uint32_t type, std::initializer_list<uint32_t> args) {
  Put(b, type);
  Put(b, static_cast<uint32_t>(8 + 4 * args.size()));
  for (uint32_t a : args) Put(b, a);
}

std::vector<uint8_t> MakeEmf() {
  std::vector<uint8_t> b;
  Put(b, 1), Put(b, 88);
  for (uint32_t v : {0u, 0u, uint32_t(kSide - 1), uint32_t(kSide - 1)}) Put(b, v);
  // Frame is in hundredths of a millimetre at 96 dpi, rounded by the 48: 2540048 / 96 gives 26458.
  // It agrees with the device size below, 480 pixels over 127 mm.
  const uint32_t frame = (kSide * 2540 + 48) / 96;
  for (uint32_t v : {0u, 0u, frame, frame}) Put(b, v);
  Put(b, 0x464D4520), Put(b, 0x10000), Put(b, 0), Put(b, 0);
  Put(b, 3);  // handles, reserved
  Put(b, 0), Put(b, 0), Put(b, 0);
  for (uint32_t v : {480u, 480u, 127u, 127u}) Put(b, v);
  uint32_t seed = 1;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so they are dropped.
    return (seed >> 8) % n;
  };
  for (int i = 0; i < kRecords / 4; ++i) {
    // x is at most 939 and w at most 59, so shapes end by 998, inside the bounds.
    const uint32_t x = rnd(kSide - 60), y = rnd(kSide - 60), w = 10 + rnd(50), h = 10 + rnd(50);
    Record(b, 39, {1, 0, rnd(0xFFFFFF), 0});  // brush into slot 1
    Record(b, 37, {1});
    switch (i % 4) {
      case 0:
        Record(b, 43, {x, y, x + w, y + h});
        break;
      case 1:
        Record(b, 42, {x, y, x + w, y + h});
        break;
      case 2:
        Record(b, 3, {0, 0, 0, 0, 3, x, y, x + w, y, x, y + h});
        break;
      default:
        Record(b, 27, {x, y});
        Record(b, 54, {x + w, y + h});
        break;
    }
    // A line already takes two records, so skipping the delete keeps every pass at four: 12,500 x
    // 4 = 50,000, besides header and end record.
    if (i % 4 != 3) Record(b, 40, {1});
  }
  // The last argument repeats this record's own size, 8 + 12 = 20.
  Record(b, 14, {0, 16, 20});
  const uint32_t size = static_cast<uint32_t>(b.size());
  // The total length is known only now; it goes into the header's byte count at offset 48.
  for (int i = 0; i < 4; ++i) b[48 + i] = static_cast<uint8_t>(size >> (8 * i));
  return b;
}

struct TFixture {
  std::string dir;
  std::vector<uint8_t> emf = MakeEmf();
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // converter opens it.
    std::ofstream(dir + "/play.emf", std::ios::binary)
        .write(reinterpret_cast<const char*>(emf.data()), static_cast<std::streamsize>(emf.size()));
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Play(benchmark::State& state) {
  for (auto _ : state) {
    TMemoryStream m;
    m.WriteBuffer(Fix().emf.data(), static_cast<int64_t>(Fix().emf.size()));
    // Writing leaves the position at the end, so loading needs it set back.
    m.SetPosition(0);
    TMetafile meta;
    meta.LoadFromStream(m);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(kSide, kSide);
    TCanvas c(&bmp);
    c.Brush()->Color = clWhite;
    c.FillRect(TRect{0, 0, kSide, kSide});
    meta.Draw(c, TRect{0, 0, kSide, kSide});
    benchmark::DoNotOptimize(bmp.ScanLine(0));
  }
}

void Peer(benchmark::State& state) {
  if (kqbench::Which("emf2svg-conv").empty() || kqbench::Which("rsvg-convert").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  const std::string d = Fix().dir;
  kqbench::TimeCommand(state,
                       "emf2svg-conv -i " + d + "/play.emf -o " + d + "/play.svg && rsvg-convert " +
                           d + "/play.svg -o " + d + "/play.png > /dev/null 2>&1",
                       "peer failed");
}

}  // namespace

BENCHMARK(Play)
    ->Name("Ours/PlayEMF50k")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
// Wall time is needed here because the converters run as separate processes, whose CPU time is not
// this one's.
BENCHMARK(Peer)
    ->Name("Peer/emf2svg+rsvg/PlayEMF50k")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
