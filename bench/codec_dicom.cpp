// Decoding one 2048 x 2048 16-bit lossless JPEG frame (first-order
// prediction, as dcmcjpeg +e1 makes it) from a DICOM file.
//
//   Ours/lossless/decoder       KQDecodeLosslessJPEG on the frame in memory
//   Ours/lossless/file          KQDecodeDICOM of the whole file in memory
//                               (tags, frame, range step)
//   Peer/dcmdjpeg/lossless      dcmtk's dcmdjpeg decompressing the file to
//                               a native one, timed as a whole process
//   Peer/dcmdjpeg/io-only       dcmconv copying the native file: what of the
//                               peer's time is reading and writing
// The file is made once with our writer and dcmcjpeg; without dcmcjpeg every
// case is skipped with a message.
//
// Reading a data set of 200,000 elements (parameters only, no pixels):
//   Ours/elements/repeated      one private element repeated 200,000 times
//   Ours/elements/ascending     200,000 distinct private elements in order
//   Peer/dcmdump/repeated       dcmtk's dcmdump of the first file to
//   Peer/dcmdump/ascending      /dev/null, timed as a whole process
// Both files are written here, explicit VR little-endian with a file meta
// group; baseline before the reader appended and sorted: 14 s for the first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/lossless_jpeg.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr int32_t kSide = 2048;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> d;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
  }
  return d;
}

// The native and the lossless file, made once; empty names when that fails.
struct TFiles {
  std::string native, lossless;
  std::vector<uint8_t> bytes, frame;
};
const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    kqbench::PeerInputPpm();  // makes the scratch folder
    if (kqbench::PeerDir().empty() || kqbench::Which("dcmcjpeg").empty()) return f;
    KQSetDicomDictionary(KQFindDICOMDictionaryEntry);
    TKQBitmap b(kSide, kSide, kq16g);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < kSide; ++y) {
      auto* row = static_cast<uint16_t*>(b.Scanline(y));
      for (int32_t x = 0; x < kSide; ++x)
        row[x] = static_cast<uint16_t>(((x * 13 + y * 7) & 0xFFF) * 9 + rng() % 64);
    }
    TIOParamsVals params(nullptr);
    TMemoryStream s;
    TProgressRec progress;
    KQWriteDICOMStream(s, &b, params, progress);
    f.native = kqbench::PeerDir() + "/native.dcm";
    if (FILE* out = std::fopen(f.native.c_str(), "wb")) {
      std::fwrite(s.Memory(), 1, static_cast<size_t>(s.Size()), out);
      std::fclose(out);
    }
    const std::string lossless = kqbench::PeerDir() + "/lossless.dcm";
    if (std::system(("dcmcjpeg +e1 " + f.native + " " + lossless).c_str()) != 0) return f;
    f.lossless = lossless;
    f.bytes = ReadAll(lossless);
    // The frame: from the start-of-image marker to the end of the data.
    for (size_t i = 0; i + 2 < f.bytes.size(); ++i)
      if (f.bytes[i] == 0xFF && f.bytes[i + 1] == 0xD8 && f.bytes[i + 2] == 0xFF) {
        f.frame.assign(f.bytes.begin() + static_cast<ptrdiff_t>(i), f.bytes.end());
        break;
      }
    return f;
  }();
  return files;
}

void Decoder(benchmark::State& state) {
  const TFiles& f = Files();
  if (f.frame.empty()) return state.SkipWithError("dcmcjpeg missing or failed");
  std::vector<uint16_t> out(size_t(kSide) * kSide);
  for (auto _ : state) {
    const bool ok =
        KQDecodeLosslessJPEG(f.frame.data(), static_cast<int64_t>(f.frame.size()), out.data(),
                             nullptr, static_cast<int64_t>(out.size()), {}, nullptr);
    if (!ok) return state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

void File(benchmark::State& state) {
  const TFiles& f = Files();
  if (f.bytes.empty()) return state.SkipWithError("dcmcjpeg missing or failed");
  for (auto _ : state) {
    TKQMemStream s(f.bytes.data(), static_cast<int64_t>(f.bytes.size()));
    TIOParamsVals params(nullptr);
    params.SetDICOM_Range(kqdrSetBlackWhite);
    TKQBitmap b;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDICOM(s, params, &b, progress, false);
    if (aborting) return state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(b.Scanline(0));
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

constexpr int32_t kElements = 200000;

void PutLE16(std::vector<uint8_t>& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

// An explicit VR little-endian element with a short value (even length).
void PutElement(std::vector<uint8_t>& d, uint16_t g, uint16_t e, const char* vr,
                const std::string& v) {
  PutLE16(d, g);
  PutLE16(d, e);
  d.push_back(static_cast<uint8_t>(vr[0]));
  d.push_back(static_cast<uint8_t>(vr[1]));
  PutLE16(d, static_cast<uint32_t>(v.size()));
  d.insert(d.end(), v.begin(), v.end());
}

// Preamble, meta group and kElements private LO elements: all the same
// (0009,1001) when Repeated, else ascending over groups 0009, 000B, ...
std::vector<uint8_t> ManyElements(bool Repeated) {
  std::vector<uint8_t> d(128, 0);
  d.insert(d.end(), {'D', 'I', 'C', 'M'});
  std::vector<uint8_t> meta;
  PutElement(meta, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
  PutLE16(d, 0x0002);
  PutLE16(d, 0x0000);
  d.insert(d.end(), {'U', 'L', 4, 0});
  const uint32_t len = static_cast<uint32_t>(meta.size());
  PutLE16(d, len & 0xFFFF);
  PutLE16(d, len >> 16);
  d.insert(d.end(), meta.begin(), meta.end());
  PutElement(d, 0x0009, 0x0010, "LO", "BENCH ");
  for (int32_t i = 0; i < kElements; ++i) {
    const uint16_t group = Repeated ? 0x0009 : static_cast<uint16_t>(0x0009 + 2 * (i / 0xEF00));
    const uint16_t element = Repeated ? 0x1001 : static_cast<uint16_t>(0x1000 + i % 0xEF00);
    PutElement(d, group, element, "LO", "value ");
  }
  return d;
}

struct TElementFiles {
  std::vector<uint8_t> repeated, ascending;
  std::string repeatedName, ascendingName;
};
const TElementFiles& ElementFiles() {
  static const TElementFiles files = [] {
    TElementFiles f;
    f.repeated = ManyElements(true);
    f.ascending = ManyElements(false);
    kqbench::PeerInputPpm();
    if (kqbench::PeerDir().empty()) return f;
    const auto write = [](const std::string& name, const std::vector<uint8_t>& d) {
      if (FILE* out = std::fopen(name.c_str(), "wb")) {
        std::fwrite(d.data(), 1, d.size(), out);
        std::fclose(out);
      }
    };
    f.repeatedName = kqbench::PeerDir() + "/repeated.dcm";
    f.ascendingName = kqbench::PeerDir() + "/ascending.dcm";
    write(f.repeatedName, f.repeated);
    write(f.ascendingName, f.ascending);
    return f;
  }();
  return files;
}

void Elements(benchmark::State& state, bool Repeated) {
  KQSetDicomDictionary(KQFindDICOMDictionaryEntry);
  const std::vector<uint8_t>& d = Repeated ? ElementFiles().repeated : ElementFiles().ascending;
  for (auto _ : state) {
    TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDICOM(s, params, nullptr, progress, true);
    if (params.DICOM_Tags().Count() < kElements) return state.SkipWithError("elements lost");
    benchmark::DoNotOptimize(params.DICOM_Tags().Count());
  }
  state.counters["elements"] = kElements;
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Ours/elements/repeated",
                               [](benchmark::State& s) { Elements(s, true); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/elements/ascending",
                               [](benchmark::State& s) { Elements(s, false); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  const TElementFiles& e = ElementFiles();
  kqbench::RegisterPeer("Peer/dcmdump/repeated",
                        e.repeatedName.empty() ? "" : kqbench::Which("dcmdump"),
                        "dcmdump " + e.repeatedName + " > /dev/null");
  kqbench::RegisterPeer("Peer/dcmdump/ascending",
                        e.ascendingName.empty() ? "" : kqbench::Which("dcmdump"),
                        "dcmdump " + e.ascendingName + " > /dev/null");
  benchmark::RegisterBenchmark("Ours/lossless/decoder", Decoder)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/lossless/file", File)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  const TFiles& f = Files();
  const std::string out = kqbench::PeerDir() + "/back.dcm";
  kqbench::RegisterPeer("Peer/dcmdjpeg/lossless",
                        f.lossless.empty() ? "" : kqbench::Which("dcmdjpeg"),
                        "dcmdjpeg " + f.lossless + " " + out);
  kqbench::RegisterPeer("Peer/dcmdjpeg/io-only", f.native.empty() ? "" : kqbench::Which("dcmconv"),
                        "dcmconv " + f.native + " " + out);
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
