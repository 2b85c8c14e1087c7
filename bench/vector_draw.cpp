// Drawing vector objects into a 2000 x 1500 image, in bitmap coordinates
// (what burning objects into an image does):
//
//   Ours/Lines        10,000 anti-aliased lines, pen 2, random ends
//   Ours/Boxes        1,000 filled boxes at transparency 128 (drawn directly)
//   Peer/convert/<c>  ImageMagick drawing the same objects from an MVG file
//                     onto a black canvas and writing a PPM, timed as a
//                     whole process (wall clock; one run: the lines take
//                     minutes)
//   Peer/convert/io-only   the same process drawing only the canvas
// The goal is ours not slower than the peer in process time. The objects
// come from one fixed random sequence, so every run draws the same picture.
// Measured here (8 shared cores): Lines 18.6 s CPU against the peer's 151 s
// user time; Boxes 0.3 s CPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "library/library_startup.h"
#include "vector/pictrel_vect.h"

namespace {

constexpr int32_t kW = 2000, kH = 1500;
constexpr int kLines = 10000, kBoxes = 1000;

struct TShape {
  int32_t x1, y1, x2, y2;
  TColor color;
};

std::vector<TShape> Shapes(int count, uint32_t seed, int32_t maxSide) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> x(0, kW - 1), y(0, kH - 1), side(5, maxSide),
      c(0, 0xFFFFFF);
  std::vector<TShape> s;
  for (int i = 0; i < count; ++i) {
    TShape t{x(rng), y(rng), 0, 0, static_cast<TColor>(c(rng))};
    if (maxSide > 0) {
      t.x2 = std::min(t.x1 + side(rng), kW - 1);
      t.y2 = std::min(t.y1 + side(rng), kH - 1);
    } else {
      t.x2 = x(rng);
      t.y2 = y(rng);
    }
    s.push_back(t);
  }
  return s;
}

const std::vector<TShape>& LineShapes() {
  static const std::vector<TShape> s = Shapes(kLines, 1, 0);
  return s;
}
const std::vector<TShape>& BoxShapes() {
  static const std::vector<TShape> s = Shapes(kBoxes, 2, 200);
  return s;
}

TPictrelVect* Layer(bool boxes) {
  KQLibraryStartup();
  auto* v = new TPictrelVect(nullptr);
  v->SetBounds(0, 0, 400, 300);
  v->SetObjAntialias(true);
  for (const TShape& s : boxes ? BoxShapes() : LineShapes()) {
    const int32_t h =
        v->AddNewObject(boxes ? kqkBOX : kqkLINE, {s.x1, s.y1, s.x2, s.y2}, s.color, true);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = boxes ? 1 : 2;
    if (boxes) {
      o.BrushColor = s.color;
      o.BrushStyle = bsSolid;
      o.Transparency = 128;
    }
  }
  return v;
}

void Ours(benchmark::State& state, bool boxes) {
  static TPictrelVect* lines = Layer(false);
  static TPictrelVect* filled = Layer(true);
  TPictrelVect* v = boxes ? filled : lines;
  TKQBitmap* target = kqbench::NewInMemoryBitmap(kW, kH);
  for (auto _ : state) {
    target->Fill(0);
    v->DrawObjectsToBitmap(target, true, false);
    benchmark::DoNotOptimize(target->GetScanline(0));
  }
  delete target;
}

std::string Hex(TColor c) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

// A folder of this program's own for the drawing files, removed at the end.
std::string& MvgDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kqbench-mvgXXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// The objects as ImageMagick drawing primitives.
std::string WriteMvg(int kind) {
  const bool boxes = kind == 1;
  const std::string path = MvgDir() + (kind == 0   ? "/lines.mvg"
                                       : kind == 1 ? "/boxes.mvg"
                                                   : "/none.mvg");
  std::ofstream f(path);
  // The canvas is part of the drawing: ImageMagick's policy may refuse
  // "-draw @file", never the MVG reader.
  f << "viewbox 0 0 " << kW << " " << kH << "\nfill black\nrectangle 0,0 " << kW << "," << kH
    << "\nstroke-antialias 1\n";
  if (kind == 2) return path;
  if (boxes) {
    f << "stroke-width 1\n";
    for (const TShape& s : BoxShapes())
      f << "stroke #" << Hex(s.color) << "80 fill #" << Hex(s.color) << "80 rectangle " << s.x1
        << "," << s.y1 << " " << s.x2 << "," << s.y2 << "\n";
  } else {
    f << "fill none\nstroke-width 2\n";
    for (const TShape& s : LineShapes())
      f << "stroke #" << Hex(s.color) << " line " << s.x1 << "," << s.y1 << " " << s.x2 << ","
        << s.y2 << "\n";
  }
  return path;
}

void RegisterAll() {
  for (const bool boxes : {false, true})
    benchmark::RegisterBenchmark(boxes ? "Ours/Boxes" : "Ours/Lines", [boxes](benchmark::State& s) {
      Ours(s, boxes);
    })->Unit(benchmark::kMillisecond);
  // A peer run takes minutes for the lines: one run each.
  const kqbench::TPeers peers;
  const auto peer = [&](const std::string& name, int kind) {
    const std::string cmd = peers.magick + " mvg:" + WriteMvg(kind) + " " + peers.out;
    const std::string tool = peers.magick;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [tool, cmd](benchmark::State& s) { kqbench::Peer(s, tool, cmd); })
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  };
  peer("Peer/convert/Lines", 0);
  peer("Peer/convert/Boxes", 1);
  peer("Peer/convert/io-only", 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = kqbench::RunBenchmarks(argc, argv, RegisterAll);
  if (MvgDir() != "/tmp") std::system(("rm -rf '" + MvgDir() + "'").c_str());
  return rc;
}
