// GIF decode and encode of a 4000 x 3000 photograph reduced to 256 colours,
// ours beside the netpbm peers in the same run (each peer run is one
// process reading or writing the same file, to /dev/null).
//
//   Ours/DecodeGIF, Peer/giftopnm/DecodeGIF    file -> kq24RGB pixels / PPM
//   Ours/EncodeGIF, Peer/pamtogif/EncodeGIF    256-colour pixels -> file
//   Ours/EncodeGIFQuantize                     the full-colour photograph ->
//                                              file, the quantizer included
//   Quality/<who>/<picture>                    PSNR (dB, counter) of a picture
//                                              reduced to 256 colours: ours
//                                              through a GIF and back, pnmquant's
//                                              PPM; a smooth 97 x 61 picture
//                                              and a 400 x 300 photograph
// The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "core/buffered_streams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

// 256 colours through the library's own coders (no start-up runs here).
void Setup(TIOParamsVals& params) {
  params.SetGIF_LZWDecompFunc(KQGIFLZWDecompress);
  params.SetGIF_LZWCompFunc(KQGIFLZWCompress);
  params.SetBitsPerSample(8);
}

struct TFixture {
  std::string dir;
  TKQBitmap photo;
  TKQBitmap reduced;  // the photograph as it reads back from its GIF
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    photo.Allocate(kqbench::kPhotoW, kqbench::kPhotoH, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    TIOParamsVals params(nullptr);
    Setup(params);
    {
      TKQWideFileStream s(dir + "/photo.gif", fmCreate);
      kqbench::TProgress progress;
      KQEncodeGIF(s, &photo, params, progress.rec);
    }
    TKQWideFileStream s(dir + "/photo.gif", fmOpenRead);
    kqbench::TProgress progress;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(s, &reduced, frames, params, progress.rec, false, mask, true);
    kqbench::WritePpm(dir + "/reduced.ppm", reduced);  // pamtogif takes 256 colours at most
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Decode(benchmark::State& state) {
  const std::string file = Fix().dir + "/photo.gif";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBufferedReadStream buffered(s, 65536, true);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    Setup(params);
    kqbench::TProgress progress;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(buffered, &b, frames, params, progress.rec, false, mask, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
}

void Encode(benchmark::State& state, bool quantize) {
  const std::string file = Fix().dir + "/out.tmp";
  TKQBitmap& source = quantize ? Fix().photo : Fix().reduced;
  for (auto _ : state) {
    TKQWideFileStream s(file, fmCreate);
    TIOParamsVals params(nullptr);
    Setup(params);
    kqbench::TProgress progress;
    KQEncodeGIF(s, &source, params, progress.rec);
    if (progress.aborted) state.SkipWithError("encode failed");
  }
}

// The two pictures of the quality table, as kq24RGB bitmaps.
void Smooth(TKQBitmap& b) {
  b.Allocate(97, 61, kq24RGB);
  for (int32_t y = 0; y < 61; ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 97; ++x, p += 3) {
      p[2] = static_cast<uint8_t>(x * 255 / 96);
      p[1] = static_cast<uint8_t>(y * 255 / 60);
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin((x + 2 * y) * 0.05));
    }
  }
}
void SmallPhoto(TKQBitmap& b) {
  b.Allocate(400, 300, kq24RGB);
  kqbench::PaintPhoto(b, 3.0);
}

// PSNR of b against a, both kq24RGB of one size; 0 when they differ in size.
double Psnr(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != kq24RGB ||
      b.PixelFormat() != kq24RGB)
    return 0;
  double sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(a.GetScanline(y));
    const auto* q = static_cast<const uint8_t*>(b.GetScanline(y));
    for (int32_t i = 0; i < a.Width() * 3; ++i) sum += double(p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (double(a.Width()) * a.Height() * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A binary PPM of 255 as maximum into a kq24RGB bitmap; false otherwise.
bool ReadPpm(const std::string& path, TKQBitmap& b) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, max = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 &&
                      std::fgetc(f) != EOF && w > 0 && h > 0;
  bool ok = header && b.Allocate(w, h, kq24RGB);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; ok && y < h; ++y) {
    ok = std::fread(row.data(), 1, row.size(), f) == row.size();
    auto* p = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; ok && x < w; ++x) {
      p[3 * x] = row[3 * x + 2];
      p[3 * x + 1] = row[3 * x + 1];
      p[3 * x + 2] = row[3 * x];
    }
  }
  std::fclose(f);
  return ok;
}

void QualityOurs(benchmark::State& state, void (*picture)(TKQBitmap&)) {
  TKQBitmap source;
  picture(source);
  double psnr = 0;
  for (auto _ : state) {
    TMemoryStream s;
    TIOParamsVals params(nullptr);
    Setup(params);
    kqbench::TProgress progress;
    KQEncodeGIF(s, &source, params, progress.rec);
    s.Seek(0, soBeginning);
    TKQBitmap back;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(s, &back, frames, params, progress.rec, false, mask, true);
    if (progress.aborted) state.SkipWithError("GIF round trip failed");
    psnr = Psnr(source, back);
  }
  state.counters["PSNR_dB"] = psnr;
}

void QualityPnmquant(benchmark::State& state, void (*picture)(TKQBitmap&)) {
  if (kqbench::Which("pnmquant").empty()) {
    state.SkipWithError("pnmquant missing");
    return;
  }
  TKQBitmap source;
  picture(source);
  const std::string in = Fix().dir + "/quality.ppm", out = Fix().dir + "/quality256.ppm";
  kqbench::WritePpm(in, source);
  double psnr = 0;
  for (auto _ : state) {
    TKQBitmap back;
    if (std::system(("pnmquant 256 " + in + " > " + out + " 2>/dev/null").c_str()) != 0 ||
        !ReadPpm(out, back)) {
      state.SkipWithError("pnmquant failed");
      return;
    }
    psnr = Psnr(source, back);
  }
  state.counters["PSNR_dB"] = psnr;
}

void Peer(benchmark::State& state, const std::string& tool, const char* input) {
  kqbench::PeerOnFile(state, tool, Fix().dir + "/" + input);
}

}  // namespace

BENCHMARK(Decode)->Name("Ours/DecodeGIF")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_giftopnm, std::string("giftopnm"), "photo.gif")
    ->Name("Peer/giftopnm/DecodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeGIF, false)
    ->Name("Ours/EncodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pamtogif, std::string("pamtogif"), "reduced.ppm")
    ->Name("Peer/pamtogif/EncodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeGIFQuantize, true)
    ->Name("Ours/EncodeGIFQuantize")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_CAPTURE(QualityOurs, smooth, Smooth)
    ->Name("Quality/ours/smooth97x61")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(QualityPnmquant, smooth, Smooth)
    ->Name("Quality/pnmquant/smooth97x61")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(QualityOurs, photo, SmallPhoto)
    ->Name("Quality/ours/photo400x300")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(QualityPnmquant, photo, SmallPhoto)
    ->Name("Quality/pnmquant/photo400x300")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  kqbench::CompareWith("Ours/DecodeGIF", "Peer/giftopnm/DecodeGIF");
  kqbench::CompareWith("Ours/EncodeGIF", "Peer/pamtogif/EncodeGIF");
  return kqbench::RunBenchmarks(argc, argv, nullptr);
}
