// JPEG 2000 decode of a 4096 x 4096 RGB code stream (lossless, written by
// opj_compress from our photograph), ours beside opj_decompress on one
// thread in the same run, and lossless JP2 encode and decode beside vips on
// all its threads. The peers' times include their process start and
// writing a PPM or vips file, which is a few percent of the whole.
//
//   Ours/DecodeJ2K, Peer/opj_decompress/DecodeJ2K    file -> pixels
//   Ours/EncodeJP2Lossless, Peer/vips/EncodeJP2Lossless   pixels -> file
//   Ours/DecodeJP2, Peer/vips/DecodeJP2             lossless JP2 -> pixels

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

constexpr int32_t kSide = 4096;

// Holds the input files in a temporary folder: photo.ppm for the encoding peers, photo.j2k written
// by opj_compress, and photo.jp2 written by our own encoder.
struct TFixture {
  std::string dir;
  // Covers photo.j2k only. The JP2 benchmarks do not depend on opj_compress and so do not test it.
  bool ready = false;
  TFixture() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    TKQBitmap photo;
    photo.Allocate(kSide, kSide, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    kqbench::WritePpm(dir + "/photo.ppm", photo);
    // The shell returns a nonzero status both when the tool is missing and when it fails, so
    // either case leaves ready false.
    ready = std::system(("opj_compress -i " + dir + "/photo.ppm -o " + dir +
                         "/photo.j2k > /dev/null 2>&1")
                            .c_str()) == 0;
    TIOParamsVals params(nullptr);
    params.SetJ2000_Rate(1);  // every bit kept
    kqbench::TProgress progress;
    TKQWideFileStream s(dir + "/photo.jp2", fmCreate);
    KQEncodeJPEG2000(s, &photo, params, progress.rec, kKQJ2000FormatJP2);
  }
  // Runs at normal process exit, because the fixture is a static, and also removes the outputs the
  // benchmarks wrote into the folder.
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  // Created by the first benchmark that asks for it. The callers reach it before their timed loop
  // starts, so painting and coding the inputs is not measured.
  static TFixture f;
  return f;
}

// Times opening the file, creating the bitmap and decoding together, as all three happen inside
// the loop. The caller passes a finished path, so the fixture exists by then.
void DecodeFile(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodeJPEG2000(s, &b, params, progress.rec, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

void Decode(benchmark::State& state) {
  if (!Fix().ready) {
    state.SkipWithError("opj_compress missing or failed");
    return;
  }
  DecodeFile(state, Fix().dir + "/photo.j2k");
}

void Peer(benchmark::State& state) {
  // Without photo.j2k there is nothing to decode, so a failed opj_compress skips this peer as well
  // as our own decode.
  if (!Fix().ready || kqbench::Which("opj_decompress").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state,
                       "opj_decompress -threads 1 -i " + Fix().dir + "/photo.j2k -o " +
                           Fix().dir + "/out.ppm > /dev/null 2>&1",
                       "peer failed");
  kqbench::ReportMegapixels(state, kSide, kSide);
}

// The input comes from our encoder, and vips decodes the same file in its own benchmark.
void DecodeJP2(benchmark::State& state) { DecodeFile(state, Fix().dir + "/photo.jp2"); }

void EncodeJP2(benchmark::State& state) {
  // The fixture's bitmap was local to its constructor, so the picture is painted again with the
  // same size and arguments, outside the timed loop.
  TKQBitmap photo;
  photo.Allocate(kSide, kSide, kq24RGB);
  kqbench::PaintPhoto(photo, 3.0);
  const std::string file = Fix().dir + "/out.jp2";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmCreate);
    TIOParamsVals params(nullptr);
    // The same rate as in the fixture, so the timed encode uses the settings that produced
    // photo.jp2.
    params.SetJ2000_Rate(1);
    kqbench::TProgress progress;
    KQEncodeJPEG2000(s, &photo, params, progress.rec, kKQJ2000FormatJP2);
    if (progress.aborted) state.SkipWithError("encode failed");
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

// `vips copy` between two files of the fixture's folder.
void PeerVips(benchmark::State& state, const std::string& from, const std::string& to) {
  if (kqbench::Which("vips").empty()) {
    state.SkipWithError("vips missing");
    return;
  }
  const std::string& dir = Fix().dir;
  // The target is quoted because a name such as vips.jp2[lossless] contains brackets, which the
  // shell could otherwise take as a file name pattern. The bracketed part is a save option that
  // vips reads itself.
  kqbench::TimeCommand(
      state, "vips copy " + dir + "/" + from + " '" + dir + "/" + to + "' > /dev/null 2>&1",
      "peer failed");
  kqbench::ReportMegapixels(state, kSide, kSide);
}

}  // namespace

// A fixed count of three stops the library from searching for an iteration count, which would be
// slow with pictures of 16,777,216 pixels.
BENCHMARK(Decode)->Name("Ours/DecodeJ2K")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Peer)->Name("Peer/opj_decompress/DecodeJ2K")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK(EncodeJP2)
    ->Name("Ours/EncodeJP2Lossless")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
// Writes vips.jp2 and not photo.jp2, so the input of the two JP2 decode benchmarks is left alone.
BENCHMARK_CAPTURE(PeerVips, encode, "photo.ppm", "vips.jp2[lossless]")
    ->Name("Peer/vips/EncodeJP2Lossless")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(DecodeJP2)->Name("Ours/DecodeJP2")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(PeerVips, decode, "photo.jp2", "out.v")
    ->Name("Peer/vips/DecodeJP2")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A main of its own is needed to name the pairs before the run starts. The strings repeat those
// given to Name() above, so a renamed benchmark has to be changed here too.
int main(int argc, char** argv) {
  kqbench::CompareWith("Ours/EncodeJP2Lossless", "Peer/vips/EncodeJP2Lossless");
  kqbench::CompareWith("Ours/DecodeJP2", "Peer/vips/DecodeJP2");
  kqbench::CompareWith("Ours/DecodeJ2K", "Peer/opj_decompress/DecodeJ2K");
  return kqbench::RunBenchmarks(argc, argv, nullptr);
}
