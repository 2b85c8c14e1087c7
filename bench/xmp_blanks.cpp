// Loading an 8 x 8 image whose XMP packet is mostly blanks: a long run of
// blanks before the packet's text, the form that once made the XML reader
// take time in the square of the run. Cases (files written by our own
// writers, read back from memory):
//
//   Load/TIFF/1MB, Load/PSD/1MB   XMP of 1 MB of blanks, then an element
//   Load/JPEG/64KB                the largest packet one APP1 marker holds
//   Parse/XML/1MB, Parse/XML/4MB  the parser alone on such packets
//   Parse/JSON/1MB                a JSON text with 1 MB of blanks between members
// Baseline: every load under a second; the parse grows in proportion to the
// text (4MB about four times 1MB).

#include <benchmark/benchmark.h>

#include <string>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/stream.h"

namespace {

std::string Packet(size_t blanks) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(blanks, ' ') +
         "<dc:title>blank run</dc:title></x:xmpmeta>";
}

// The image written with the packet as its XMP, in memory.
std::string Written(int32_t FileType, size_t blanks) {
  TKQBitmap image(8, 8, kq24RGB);
  image.Fill(0x336699);
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&image);
  io.Params().SetXMP_Info(Packet(blanks));
  TMemoryStream out;
  io.SaveToStream(out, FileType);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

void Load(benchmark::State& state, int32_t FileType, size_t blanks) {
  const std::string file = Written(FileType, blanks);
  for (auto _ : state) {
    TKQBitmap image;
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&image);
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    in.SetPosition(0);
    if (!io.LoadFromStreamFormat(in, FileType) || io.Params().XMP_Info().size() < blanks)
      state.SkipWithError("the packet did not come back");
    benchmark::DoNotOptimize(image.Width());
  }
}

void ParseXML(benchmark::State& state) {
  const std::string text = Packet(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    TKQDictionary d;
    d.Parse(text);
    benchmark::DoNotOptimize(d.IsEmpty());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void ParseJSON(benchmark::State& state) {
  const std::string text = "{\"a\":1," + std::string(size_t(1) << 20, ' ') + "\"b\":\"two\"}";
  for (auto _ : state) {
    TKQDictionary d;
    d.Parse(text);
    benchmark::DoNotOptimize(d.IsEmpty());
  }
}

}  // namespace

BENCHMARK_CAPTURE(Load, TIFF/1MB, ioTIFF, size_t(1) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, PSD/1MB, ioPSD, size_t(1) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, JPEG/64KB, ioJPEG, size_t(64000))->Unit(benchmark::kMillisecond);
BENCHMARK(ParseXML)->Name("Parse/XML")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseJSON)->Name("Parse/JSON/1MB")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
