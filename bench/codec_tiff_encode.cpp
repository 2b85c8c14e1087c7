// TIFF encode of the 4000 x 3000 photograph beside pnmtotiff on the same
// pixels in the same run (the peer runs as a process reading the PPM from
// tmpfs and writing to /dev/null, so its time includes start-up and the
// PPM parse; ours writes to a counting stream):
//
//   Ours/EncodeTIFF/none, Peer/pnmtotiff/none        RGB, strips of about 512 KB
//   Ours/EncodeTIFF/lzw, Peer/pnmtotiff/lzw          LZW (ours with the predictor)
//   Ours/EncodeTIFF/deflate, Peer/pnmtotiff/deflate  Deflate, default level
// Baselines: none at most 1.0x the peer, lzw at most 1.25x, deflate at most
// 1.3x. Both deflate at the default level: ours the page's one strip as one
// zlib stream compressed in 128 KB chunks on the library's threads, the
// peer's libtiff one-row strips through libdeflate on one thread (which
// compresses about 1.4x faster than zlib on a thread of its own).

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

void Ours(benchmark::State& state, TIOTIFFCompression Compression) {
  GlobalSettings().SetDefTIFF_LZWCOMPFUNC(KQTIFFLZWCompress);
  TKQBitmap* photo = kqbench::Photo();
  for (auto _ : state) {
    TNulStream out;  // like the peer's /dev/null
    TIOParamsVals params(nullptr);
    params.SetTIFF_Compression(Compression);
    kqbench::TProgress progress;
    KQEncodeTIFF(out, false, photo, params, progress.rec);
    if (progress.aborted) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Size());
  }
}

void Register() {
  const std::string tool = kqbench::Which("pnmtotiff");
  const std::string in = kqbench::PeerInputPpm();
  const struct {
    const char* name;
    TIOTIFFCompression ours;
    const char* peer;
  } cases[] = {{"none", ioTIFF_UNCOMPRESSED, "-none"},
               {"lzw", ioTIFF_LZW, "-lzw"},
               {"deflate", ioTIFF_ZIP, "-flate"}};
  for (const auto& c : cases) {
    const TIOTIFFCompression comp = c.ours;
    benchmark::RegisterBenchmark((std::string("Ours/EncodeTIFF/") + c.name).c_str(),
                                 [comp](benchmark::State& s) { Ours(s, comp); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
    kqbench::RegisterPeer(std::string("Peer/pnmtotiff/") + c.name, tool,
                          tool + " " + c.peer + " " + in + " > /dev/null 2>&1");
    kqbench::CompareWith(std::string("Ours/EncodeTIFF/") + c.name,
                         std::string("Peer/pnmtotiff/") + c.name);
  }
}

const int kRegistered = (Register(), 0);

}  // namespace

int main(int argc, char** argv) { return kqbench::RunBenchmarks(argc, argv, nullptr); }
