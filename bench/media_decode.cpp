// A 1080p NV12 video sample into a kq24RGB bitmap: our decoder beside
// swscale's nv12 -> bgr24 conversion (point sampling, the cheapest it has),
// in the same run, on the same synthetic frame.
//
//   Ours/DecodeNV12     TKQMediaFoundationVideoSampleDecoder_NV12
//   Peer/swscale/NV12   sws_scale into a bgr24 buffer

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "acquire/media_decoders.h"
#include "core/bitmap.h"
#include "core/settings.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f[size_t(y) * kW + x] = static_cast<uint8_t>(16 + (x + y) % 220);
    for (size_t i = size_t(kW) * kH; i < f.size(); ++i) f[i] = static_cast<uint8_t>(64 + i % 128);
    return f;
  }();
  return frame;
}

void Ours(benchmark::State& state) {
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  TKQBitmap b;
  TKQMediaFoundationVideoSampleDecoder_NV12 decoder;
  for (auto _ : state) {
    decoder.Decode(kW, kH, kW, Frame().data(), static_cast<uint32_t>(Frame().size()), &b);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}
BENCHMARK(Ours)->Name("Ours/DecodeNV12")->Unit(benchmark::kMillisecond);

void Peer(benchmark::State& state) {
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_BGR24, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(size_t(kW) * kH * 3);
  const uint8_t* src[4] = {Frame().data(), Frame().data() + size_t(kW) * kH, nullptr, nullptr};
  const int srcStride[4] = {kW, kW, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kW * 3, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(Peer)->Name("Peer/swscale/NV12")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
