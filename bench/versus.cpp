// Ours against the tool a user would pick instead, like with like, in one
// interleaved run. Every command runs without a shell (posix_spawn of its
// arguments, its standard output sent to a file); each case reports the
// wall time and, for whole processes, the command's own CPU time ("cpu_ms",
// from the child's resource usage) and page faults ("faults") per run.
//
// Process to process, both sides reading and writing files in the scratch
// folder (in memory where it can be; save-disk/jpg on a disk, in the build
// tree). Before the run each pair runs once and what the two sides wrote is
// compared: the shape ("alike <case>: P6 4000x3000 255"; a PNM by its
// header, any other file by the size and bits per pixel our load gives),
// then the pixels by their mean absolute difference (PNM read by this
// program, other files by our load), which must stay within a few levels
// and must not shrink with our red and blue exchanged; a pair whose files
// differ prints UNALIKE there and beside its ratio.
// The decode inputs are written by other programs at their defaults:
// cjpeg, pnmtopng, tiffcp (LZW with the predictor; deflate), pnmquant and
// ppmtogif, opj_compress; PCX and HD Photo by our writer.
//   P2P/startup/<conv>/{shared-<cc>,static-<cc>,probe,<peer>}
//                                         a 1 x 1 picture converted: png,
//                                         jpg, gif, tif -> PPM (pngtopam,
//                                         djpeg, giftopnm, tifftopnm) and
//                                         ppm-jpg, ppm-png (cjpeg, pnmtopng);
//                                         ours is the README's program built
//                                         by scripts/bench-package-probe with
//                                         pkg-config against this build
//                                         installed in a scratch prefix, in
//                                         the shared and the static kind, by
//                                         the compiler <cc> that built it
//                                         (gcc, clang), and as well against
//                                         each Release build that
//                                         KQ_BENCH_PACKAGE_BUILDS names
//                                         (folders separated by ':'), and
//                                         the in-tree versus_probe; PNG also
//                                         against ImageMagick's convert, and
//                                         "floor", a C++ program that only
//                                         starts (the C++ runtime's own cost)
//   P2P/decode/<fmt>/{ours,<peer>}        <fmt> file -> PPM: djpeg,
//                                         pngtopam, tifftopnm (tif,
//                                         tif-deflate), giftopnm,
//                                         opj_decompress (on as many threads
//                                         as ours), pcxtoppm, JxrDecApp,
//                                         dcraw_emu (bilinear)
//   P2P/decode/tif-lzw2/{ours,tifftopnm}  a TIFF tiffcp wrote with LZW and
//                                         the predictor -> PPM
//   P2P/save/tif-deflate/{ours,pamtotiff} PPM -> deflate TIFF (-flate); the
//                                         peak memory of our save beside
//                                         our JPEG save's of a loaded
//                                         picture is printed first (a plain
//                                         copy to JPEG streams its rows)
//   P2P/save/<fmt>/{ours,<peer>}          PPM -> <fmt> file: cjpeg and
//                                         pnmtopng at our default quality,
//                                         compression and row filter,
//                                         pamtotiff, ppmtopcx,
//                                         ImageMagick's GIF (it makes its own
//                                         palette, as ours does), JxrEncApp at
//                                         the quality that makes a file the
//                                         size of ours; each save's size and
//                                         mean error are printed first;
//                                         save/jpg-1-thread with our coder on
//                                         one thread, save-disk/jpg on a disk
//   P2P/<op>/{ours,<peer>}                PPM -> op -> PPM: rotate by 90 with
//                                         pamflip; median 5 x 5, blur (radius
//                                         2 / sigma 2) and rotate by 30
//                                         (bilinear) with vips, which has the
//                                         only single command for them
// Ours in the other P2P cases is versus_probe (a program linked to the
// library alone: start the library, load, work, save, exit).
//
// In process, a fresh process per run timing the call itself (--time here,
// versus_peer.py time for scipy and numpy, libjpeg-turbo's own calls), on
// the same number of threads on both sides:
//   InProc/<op>/<who>/first/t<n>   the first call in the process
//   InProc/<op>/<who>/warm/t<n>    the median of three calls after one
// for fft (our grey transform of a 2048 square against scipy.fft.fft2 of the
// same square in float32, on 1 and on our threads), fft-grey (the same of a
// kq8g picture, scipy reading its PGM, one worker), blur and rotate90
// (scipy and numpy work on one thread, so ours does too), decode-jpeg
// (libjpeg-turbo into a buffer made before the clock starts), and our loads
// of HD Photo (a second load in the same process against the first).
//
// Ratios ours / peer's (below 1: ours is faster; and warm / first) are
// printed at the end, of the wall times and of the CPU times (a whole
// process's, or the timed call's where both sides print it). Build Release
// with -DKQ_BENCH=ON and the shared kind beside the static one (the target
// pictrel_shared, which this program depends on). Flags (Google
// Benchmark's own):
//   --benchmark_repetitions=<n>          n runs of each case (of 3 calls);
//                                        the ratios are of the medians
//   --benchmark_enable_random_interleaving=true
//                                        the cases' runs in random order
//   --benchmark_report_aggregates_only=true (or _display_aggregates_only)
//                                        only mean, median, deviation per
//                                        case; the ratios use the medians
//   --benchmark_filter=<regex>           some cases only (P2P/startup)
// Run pinned on two cores, interleaved:
//   taskset -c 6,7 bench_versus --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../tests/support/dng_files.h"
#include "bench_support.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "proc/blur.h"
#include "proc/fourier.h"
#include "proc/pictrel_proc.h"

namespace {

constexpr int32_t kFftSide = 2048;

std::string SelfPath() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

// A file beside this file's source or beside the program.
std::string Beside(const std::string& Name) {
  for (const std::string& p :
       {std::string(KQ_BENCH_SOURCE_DIR) + "/" + Name,
        std::filesystem::path(SelfPath()).parent_path().string() + "/" + Name})
    if (access(p.c_str(), R_OK) == 0) return p;
  return "";
}

std::string Probe() {
  const std::string p = std::filesystem::path(SelfPath()).parent_path().string() + "/versus_probe";
  return access(p.c_str(), X_OK) == 0 ? p : std::string();
}

// The threads our operations take here: the settings' most, within the
// cores this process may run on.
int32_t OurThreads() {
  return std::min(GlobalSettings().ImageProcMaxThreads(), KQProcessorCoreCount());
}

// ---------------------------------------------------------------- in-process timing

// A JPEG file opened by libjpeg-turbo with its header read; Ok() false when
// the file cannot be opened.
class LibjpegFile {
 public:
  explicit LibjpegFile(const std::string& File) : f_(std::fopen(File.c_str(), "rb")) {
    if (!f_) return;
    cinfo_.err = jpeg_std_error(&jerr_);
    jpeg_create_decompress(&cinfo_);
    jpeg_stdio_src(&cinfo_, f_);
    jpeg_read_header(&cinfo_, TRUE);
  }
  ~LibjpegFile() {
    if (!f_) return;
    jpeg_destroy_decompress(&cinfo_);
    std::fclose(f_);
  }
  LibjpegFile(const LibjpegFile&) = delete;
  LibjpegFile& operator=(const LibjpegFile&) = delete;
  bool Ok() const { return f_ != nullptr; }
  jpeg_decompress_struct& Info() { return cinfo_; }

 private:
  FILE* f_;
  jpeg_decompress_struct cinfo_{};
  jpeg_error_mgr jerr_{};
};

// libjpeg-turbo's own decode of a file to RGB rows, into Pixels made (and
// touched) by the caller.
bool LibjpegDecode(const std::string& File, std::vector<uint8_t>& Pixels) {
  LibjpegFile file(File);
  if (!file.Ok()) return false;
  jpeg_decompress_struct& cinfo = file.Info();
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t{cinfo.output_width} * 3;
  const bool fits = Pixels.size() >= stride * cinfo.output_height;
  while (fits && cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = Pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (fits)
    jpeg_finish_decompress(&cinfo);
  else
    jpeg_abort_decompress(&cinfo);
  return fits;
}

// The bytes LibjpegDecode writes for File (its header read apart).
size_t LibjpegBytes(const std::string& File) {
  LibjpegFile file(File);
  if (!file.Ok()) return 0;
  return size_t{file.Info().image_width} * 3 * file.Info().image_height;
}

// The CPU seconds of every thread of this process so far.
double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall and CPU seconds of one call; wall -1 when it failed.
struct TCallTime {
  double wall = -1, cpu = 0;
};

TCallTime Seconds(const std::function<bool()>& Call) {
  const double cpu = ProcessCpu();
  const auto t = std::chrono::steady_clock::now();
  if (!Call()) return {};
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  return {wall, ProcessCpu() - cpu};
}

bool Load(TPictrelIO& Io, const std::string& File) {
  return Io.LoadFromFile(File, -1);
}

// --time <op> <in> first|warm <threads>: prints the wall seconds of one
// call (the first in this process, or the median of three after one) and
// the CPU seconds of the same call, with our operations on that many
// threads. Ops: load (into the same component each time, holding the last
// picture), libjpeg, transform (the grey Fourier transform of the picture
// as loaded), transform-grey (the same of its kq8g form), blur and
// rotate90, the last four on a copy of the loaded picture made before the
// clock starts.
int Time(const std::string& Op, const std::string& In, bool Warm, int32_t Threads) {
  KQLibraryStartup();
  GlobalSettings().SetImageProcMaxThreads(Threads);
  TPictrelIO io(nullptr);
  TKQBitmap work;
  std::vector<uint8_t> pixels;
  std::function<bool()> call;
  std::function<void()> prepare = [] {};
  if (Op == "load") {
    call = [&] { return Load(io, In); };
  } else if (Op == "libjpeg") {
    // The harness's buffer is no part of the decoder's work.
    pixels.assign(LibjpegBytes(In), 1);
    call = [&] { return LibjpegDecode(In, pixels); };
  } else {
    if (!Load(io, In)) return 1;
    prepare = [&] { work.Assign(io.KQBitmap()); };
    if (Op == "transform-grey")
      prepare = [&] {
        work.Assign(io.KQBitmap());
        work.SetPixelFormat(kq8g);
      };
    if (Op == "transform" || Op == "transform-grey") {
      call = [&] {
        std::unique_ptr<TKQFtImage> ft =
            TPictrelProc::CreateFromBitmap(&work)->FTCreateImage(kqitGrayscale, -1, -1);
        return ft != nullptr;
      };
    } else if (Op == "blur") {
      call = [&] {
        KQApplyBlur(&work, nullptr, 2, {});
        return true;
      };
    } else if (Op == "rotate90") {
      call = [&] {
        work.Rotate(90, kqrFast, clWhite);
        return true;
      };
    } else {
      return 1;
    }
  }
  std::vector<TCallTime> runs;
  for (int i = 0; i < (Warm ? 4 : 1); ++i) {
    prepare();
    const TCallTime s = Seconds(call);
    if (s.wall < 0) return 1;
    if (!Warm || i > 0) runs.push_back(s);
  }
  std::sort(runs.begin(), runs.end(),
            [](const TCallTime& a, const TCallTime& b) { return a.wall < b.wall; });
  const TCallTime& median = runs[runs.size() / 2];
  std::printf("%.9f %.9f\n", median.wall, median.cpu);
  std::fflush(stdout);
  // No orderly shut-down: only the figure matters.
  _exit(0);
}

// ---------------------------------------------------------------- fixtures

struct TFiles {
  std::string ppm, pnm, square, squareGrey, dng;
  // The photograph coded, by kind: as other programs write it (below), else
  // by our writer at its defaults.
  std::map<std::string, std::string> coded;
  std::map<std::string, std::string> tiny;  // 1 x 1 pictures, by extension
};

// Kinds written by our writer: no peer here writes them.
const char* const kOurFormats[] = {"pcx", "jxr"};

// The photograph as other programs write it, at their own defaults: the
// files a user hands us. Each kind is made by its commands in turn (the
// input PPM is {in}, the scratch folder {dir}); a kind whose tool is missing
// or fails is left out, and its decode case skips.
struct TPeerCoded {
  const char* kind;
  const char* file;
  std::vector<std::vector<std::string>> steps;  // tool, arguments; "> file" last for stdout
};
const TPeerCoded kPeerCoded[] = {
    {"jpg", "in.jpg", {{"cjpeg", "-outfile", "{dir}/in.jpg", "{in}"}}},
    {"png", "in.png", {{"pnmtopng", "{in}", ">", "{dir}/in.png"}}},
    // LZW with the horizontal predictor and deflate: what TIFF writers
    // usually make, from netpbm's uncompressed TIFF.
    {"tif",
     "in.tif",
     {{"pamtotiff", "{in}", ">", "{dir}/raw.tif"},
      {"tiffcp", "-c", "lzw:2", "{dir}/raw.tif", "{dir}/in.tif"}}},
    {"tif-deflate",
     "in-deflate.tif",
     {{"pamtotiff", "{in}", ">", "{dir}/raw.tif"},
      {"tiffcp", "-c", "zip", "{dir}/raw.tif", "{dir}/in-deflate.tif"}}},
    {"gif",
     "in.gif",
     {{"pnmquant", "256", "{in}", ">", "{dir}/quant.ppm"},
      {"ppmtogif", "{dir}/quant.ppm", ">", "{dir}/in.gif"}}},
    {"jp2", "in.jp2", {{"opj_compress", "-i", "{in}", "-o", "{dir}/in.jp2"}}},
};

// Runs a kind's steps; false when a tool is missing or a step fails.
bool MakePeerCoded(const TPeerCoded& Kind, const std::string& In, const std::string& Dir) {
  const auto fill = [&](std::string a) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{in}", In}, {"{dir}", Dir}})
      for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
    return a;
  };
  for (const std::vector<std::string>& step : Kind.steps) {
    kqbench::TCommand cmd;
    cmd.Args.push_back(kqbench::Which(step.front()));
    if (cmd.Empty()) {
      std::printf("%s: %s is missing, its decode case skips\n", Kind.kind, step.front().c_str());
      return false;
    }
    for (size_t i = 1; i < step.size(); ++i) {
      if (step[i] == ">" && i + 1 < step.size()) {
        cmd.Stdout = fill(step[++i]);
        continue;
      }
      cmd.Args.push_back(fill(step[i]));
    }
    if (!kqbench::RunCommand(cmd).Ok) {
      std::printf("%s: %s failed, its decode case skips\n", Kind.kind, cmd.Text().c_str());
      return false;
    }
  }
  return true;
}

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    const std::string& dir = kqbench::PeerDir();
    if (kqbench::PeerInputPpm().empty()) return f;
    f.ppm = kqbench::PeerInputPpm();
    // JxrEncApp reads PNM by that name only.
    f.pnm = dir + "/in.pnm";
    std::error_code ignored;
    std::filesystem::create_symlink(f.ppm, f.pnm, ignored);
    for (const TPeerCoded& kind : kPeerCoded)
      if (MakePeerCoded(kind, f.ppm, dir)) f.coded[kind.kind] = dir + "/" + kind.file;
    {
      TPictrelIO io(nullptr);
      io.KQBitmap()->Assign(kqbench::Photo());
      for (const char* e : kOurFormats) {
        const std::string name = dir + "/in." + e;
        io.SaveToFile(name, -1);
        if (!io.Aborting()) f.coded[e] = name;
      }
      // One colour pixel, so that every side writes a colour file.
      for (const char* e : {"png", "jpg", "gif", "tif", "ppm"}) {
        io.KQBitmap()->Allocate(1, 1, kq24RGB);
        io.KQBitmap()->SetPixels(0, 0, TRGB{10, 20, 30});
        const std::string name = dir + "/tiny." + e;
        io.SaveToFile(name, -1);
        if (!io.Aborting()) f.tiny[e] = name;
      }
    }
    std::unique_ptr<TKQBitmap> square(kqbench::NewInMemoryBitmap(kFftSide, kFftSide));
    kqbench::PaintPhoto(*square, 6.0);
    if (kqbench::WritePpm(dir + "/square.ppm", *square)) f.square = dir + "/square.ppm";
    // Its grey form, as a PGM both sides read as it is.
    square->SetPixelFormat(kq8g);
    if (FILE* pgm = std::fopen((dir + "/square.pgm").c_str(), "wb")) {
      std::fprintf(pgm, "P5\n%d %d\n255\n", kFftSide, kFftSide);
      bool ok = square->PixelFormat() == kq8g;
      for (int32_t y = 0; ok && y < kFftSide; ++y)
        ok = std::fwrite(square->GetScanline(y), 1, kFftSide, pgm) == size_t{kFftSide};
      if (std::fclose(pgm) == 0 && ok) f.squareGrey = dir + "/square.pgm";
    }
    kqtest::DngLayout layout;
    layout.Width = kqbench::kPhotoW;
    layout.Height = kqbench::kPhotoH;
    layout.Sample = [](uint32_t x, uint32_t y) {
      return static_cast<uint16_t>(600 + (x * 7 + y * 5) % 9000 + ((x ^ y) & 255) * 8);
    };
    const std::vector<uint8_t> dng = kqtest::MakeDNG(layout);
    if (std::ofstream(dir + "/in.dng", std::ios::binary)
            .write(reinterpret_cast<const char*>(dng.data()),
                   static_cast<std::streamsize>(dng.size())))
      f.dng = dir + "/in.dng";
    return f;
  }();
  return files;
}

// The tool's path when it and the input exist, else empty (the case skips).
std::string Tool(const std::string& Name, const std::string& Input) {
  return Input.empty() ? std::string() : kqbench::Which(Name);
}

int64_t FileSize(const std::string& File) {
  std::error_code e;
  const auto s = std::filesystem::file_size(File, e);
  return e ? -1 : static_cast<int64_t>(s);
}

// A picture as 8-bit samples, red, green, blue (three) or grey (one) a
// pixel, rows top down.
struct TSamples {
  int32_t w = 0, h = 0, channels = 0;
  std::vector<uint8_t> v;
};

// A binary PNM of 8-bit samples (P5, P6) read here, so that a peer's own
// output is read by no code of ours; nothing for any other PNM.
bool ReadPnmSamples(const std::string& File, TSamples& Out) {
  std::ifstream in(File, std::ios::binary);
  std::string magic;
  int64_t w = 0, h = 0, maxval = 0;
  const auto number = [&](int64_t& n) {
    for (int c; (c = in.peek()) != EOF;) {
      if (c == '#') {
        std::string comment;
        std::getline(in, comment);
      } else if (std::isspace(c)) {
        in.get();
      } else {
        break;
      }
    }
    return static_cast<bool>(in >> n);
  };
  if (!(in >> magic) || (magic != "P5" && magic != "P6")) return false;
  if (!number(w) || !number(h) || !number(maxval) || maxval != 255 || w <= 0 || h <= 0 ||
      w * h > (int64_t{1} << 28))
    return false;
  in.get();  // the one blank after the header
  Out.w = static_cast<int32_t>(w);
  Out.h = static_cast<int32_t>(h);
  Out.channels = magic == "P6" ? 3 : 1;
  Out.v.resize(static_cast<size_t>(w * h * Out.channels));
  return static_cast<bool>(
      in.read(reinterpret_cast<char*>(Out.v.data()), static_cast<std::streamsize>(Out.v.size())));
}

// The samples of a bitmap of any format, as red, green, blue.
TSamples BitmapSamples(TKQBitmap& B) {
  TSamples s;
  if (B.PixelFormat() != kq24RGB) B.SetPixelFormat(kq24RGB);
  if (B.PixelFormat() != kq24RGB) return s;
  s.w = B.Width();
  s.h = B.Height();
  s.channels = 3;
  s.v.resize(size_t(s.w) * s.h * 3);
  for (int32_t y = 0; y < s.h; ++y) {
    const auto* p = static_cast<const uint8_t*>(B.GetScanline(y));
    uint8_t* d = s.v.data() + size_t(y) * s.w * 3;
    for (int32_t x = 0; x < s.w; ++x)  // the bitmap holds blue, green, red
      d[3 * x] = p[3 * x + 2], d[3 * x + 1] = p[3 * x + 1], d[3 * x + 2] = p[3 * x];
  }
  return s;
}

// A written picture's samples: a PNM read as above, any other file through
// our load (both sides' files of a case alike, so that neither is favoured).
bool FileSamples(const std::string& File, TSamples& Out) {
  if (ReadPnmSamples(File, Out)) return true;
  TPictrelIO io(nullptr);
  if (!io.LoadFromFile(File, -1)) return false;
  Out = BitmapSamples(*io.KQBitmap());
  return Out.channels == 3;
}

// The mean absolute difference of two pictures' samples (a grey one read
// as three equal channels), with A's red and blue exchanged when Swapped; -1
// for pictures of different sizes.
double MeanDifference(const TSamples& A, const TSamples& B, bool Swapped = false) {
  if (A.w != B.w || A.h != B.h || A.v.empty() || B.v.empty()) return -1;
  const auto at = [](const TSamples& S, size_t Pixel, int C) {
    return int{S.v[Pixel * S.channels + (S.channels == 3 ? C : 0)]};
  };
  static constexpr int kSwap[3] = {2, 1, 0};
  double sum = 0;
  const size_t pixels = size_t(A.w) * A.h;
  for (size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) sum += std::abs(at(A, p, Swapped ? kSwap[c] : c) - at(B, p, c));
  return sum / (3.0 * static_cast<double>(pixels));
}

// The mean absolute difference of File's pixels from the photograph's, or
// -1 when it cannot be loaded or has another size.
double MeanError(const std::string& File) {
  static const TSamples photo = BitmapSamples(*kqbench::Photo());
  TSamples s;
  return FileSamples(File, s) ? MeanDifference(s, photo) : -1;
}

bool Succeeds(const kqbench::TCommand& Cmd) {
  return kqbench::RunCommand(Cmd).Ok;
}

// What a written picture is, for comparing what the two sides of a case
// made: a PNM file's kind, size and largest sample ("P6 4000x3000 255"),
// read from its header; any other file's size and bits per pixel as our load
// gives them ("4000x3000 24 bits").
std::string Shape(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  char head[512] = {};
  in.read(head, sizeof head - 1);
  if (head[0] == 'P' && head[1] >= '1' && head[1] <= '7') {
    std::vector<std::string> words;
    const size_t fields = head[1] == '7' ? 16 : (head[1] == '1' || head[1] == '4') ? 3 : 4;
    for (size_t i = 0; head[i] && words.size() < fields;) {
      if (head[i] == '#') {
        while (head[i] && head[i] != '\n') ++i;
      } else if (std::isspace(static_cast<unsigned char>(head[i]))) {
        ++i;
      } else {
        std::string w;
        while (head[i] && !std::isspace(static_cast<unsigned char>(head[i]))) w += head[i++];
        if (w == "ENDHDR") break;
        words.push_back(w);
      }
    }
    if (head[1] == '7') {  // PAM: named fields
      std::string shape = "P7";
      for (size_t i = 1; i + 1 < words.size(); i += 2)
        if (words[i] != "TUPLTYPE") shape += " " + words[i] + "=" + words[i + 1];
      return shape;
    }
    std::string shape = words.empty() ? std::string("P?") : words[0];
    if (words.size() > 2) shape += " " + words[1] + "x" + words[2];
    if (words.size() > 3) shape += " " + words[3];
    return shape;
  }
  TPictrelIO io(nullptr);
  if (!io.LoadFromFile(File, -1)) return "unreadable";
  TKQBitmap* b = io.KQBitmap();
  return std::to_string(b->Width()) + "x" + std::to_string(b->Height()) + " " +
         std::to_string(b->BitCount()) + " bits";
}

// --benchmark_filter as given: the work done before the run (comparing
// outputs, finding a peer's quality) is done only for the cases it selects.
std::string gFilter;

bool Wanted(const std::string& Case) {
  std::string filter = gFilter;
  if (filter.empty() || filter == "all" || filter == ".") return true;
  const bool negative = filter[0] == '-';
  if (negative) filter.erase(0, 1);
  regex_t re;
  if (regcomp(&re, filter.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return true;
  const bool match = regexec(&re, Case.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return match != negative;
}

// The mean difference of samples (of 255) within which two sides' pictures
// count as alike: decoders and exact operations differ by rounding at most,
// lossy coders at the same settings by little more. A case whose sides make
// their own choices (a palette, a quality) passes its own.
constexpr double kAlikeError = 3.0;

// Runs both sides once and compares what they wrote: the shape (kind, size,
// depth), then the pixels by their mean absolute difference, which must be
// within Tolerance and must not shrink when our red and blue are exchanged
// (channels swapped). The note for the ratio ("" when alike); the
// comparison is printed before the run.
std::string AlikeNote(const std::string& Case, const std::string& What,
                      const kqbench::TCommand& Ours, const std::string& OursOut,
                      const std::string& Peer, const kqbench::TCommand& PeerCmd,
                      const std::string& PeerOut, double Tolerance = kAlikeError) {
  if (Ours.Empty() || PeerCmd.Empty() || !Wanted(Case)) return "";
  std::remove(OursOut.c_str());
  std::remove(PeerOut.c_str());
  const bool oursRan = Succeeds(Ours), peerRan = Succeeds(PeerCmd);
  const std::string a = oursRan ? Shape(OursOut) : "failed",
                    b = peerRan ? Shape(PeerOut) : "failed";
  if (a != b) {
    std::printf("UNALIKE %s: ours %s, %s %s\n", What.c_str(), a.c_str(), Peer.c_str(), b.c_str());
    return "UNALIKE OUTPUT (ours " + a + ", " + Peer + " " + b + ")";
  }
  TSamples ours, theirs;
  const bool read = FileSamples(OursOut, ours) && FileSamples(PeerOut, theirs);
  const double error = read ? MeanDifference(ours, theirs) : -1;
  const double swapped = read ? MeanDifference(ours, theirs, true) : -1;
  char figures[96];
  std::snprintf(figures, sizeof figures, "mean error %.3f, with red and blue exchanged %.3f", error,
                swapped);
  if (error >= 0 && error <= Tolerance && !(swapped < error)) {
    std::printf("alike %s: %s, %s\n", What.c_str(), a.c_str(), figures);
    return "";
  }
  const std::string why = error < 0         ? "pixels unreadable"
                          : swapped < error ? "red and blue swapped"
                                            : "pixels differ";
  std::printf("UNALIKE %s: %s; %s (within %.1f)\n", What.c_str(), why.c_str(), figures, Tolerance);
  return "UNALIKE OUTPUT (" + why + ", " + figures + ")";
}

// "P2P/<what>/ours" against "P2P/<what>/<peer>": our probe applies Op to In
// and writes OursOut; the peer's command writes PeerOut. Both are run once
// first and their files compared (AlikeNote).
void ProcessPair(const std::string& What, const std::string& Op, const std::string& In,
                 const std::string& OursOut, const std::string& Peer,
                 const kqbench::TCommand& PeerCmd, const std::string& PeerOut,
                 double Tolerance = kAlikeError) {
  const std::string probe = In.empty() ? std::string() : Probe();
  const kqbench::TCommand ours({probe, Op, In, OursOut});
  kqbench::RegisterCommand("P2P/" + What + "/ours", ours);
  kqbench::RegisterCommand("P2P/" + What + "/" + Peer, PeerCmd);
  kqbench::CompareWith(
      "P2P/" + What + "/ours", "P2P/" + What + "/" + Peer,
      AlikeNote("P2P/" + What + "/ours", What, ours, OursOut, Peer, PeerCmd, PeerOut, Tolerance));
}

// A save pair whose two files' sizes and mean errors are printed before the
// run, so that a ratio of times is read beside what each side made. What
// names the case ("save/<ext>" unless given), Op is the probe's, In the
// picture both sides read and Out the folder both write into.
struct TSaveCase {
  std::string what = {}, op = "copy", in = {}, dir = {};  // each with its default, for g++'s designated initializers
  double tolerance = kAlikeError;
};
void SavePair(const std::string& Ext, const std::string& Peer, const kqbench::TCommand& PeerCmd,
              const std::string& PeerOut, TSaveCase Case = {}) {
  const TFiles& f = Files();
  if (Case.what.empty()) Case.what = "save/" + Ext;
  if (Case.in.empty()) Case.in = f.ppm;
  if (Case.dir.empty()) Case.dir = kqbench::PeerDir();
  const std::string out = Case.dir + "/out." + Ext;
  ProcessPair(Case.what, Case.op, Case.in, out, Peer, PeerCmd, PeerOut, Case.tolerance);
  const std::string probe = Probe();
  if (probe.empty() || PeerCmd.Empty() || !Wanted("P2P/" + Case.what + "/ours")) return;
  if (!Succeeds({probe, Case.op, Case.in, out}) || !Succeeds(PeerCmd)) return;
  std::printf("%s: ours %.2f MB, mean error %.3f; %s %.2f MB, mean error %.3f\n", Case.what.c_str(),
              FileSize(out) / 1e6, MeanError(out), Peer.c_str(), FileSize(PeerOut) / 1e6,
              MeanError(PeerOut));
}

// A folder on a disk for the case that writes to one: under the build tree
// (the scratch folder is in memory where it can be); removed at the end.
const std::string& DiskDir() {
  static const std::string dir = [] {
    const std::string d = std::string(KQ_BENCH_BUILD_DIR) + "/bench-versus-disk";
    std::error_code e;
    std::filesystem::create_directories(d, e);
    return e ? std::string() : d;
  }();
  return dir;
}

// JxrEncApp's quality (within 0.5 .. 1) whose file comes nearest the size
// of ours, by bisection (its files grow with the quality); -1 when either
// side fails.
double JxrQualityOfOurSize(const std::string& Tool, const std::string& Pnm,
                           const std::string& PeerOut) {
  const TFiles& f = Files();
  const std::string out = kqbench::PeerDir() + "/out.jxr";
  if (Tool.empty() || Probe().empty() || !Wanted("P2P/save/jxr/ours") ||
      !Succeeds({Probe(), "copy", f.ppm, out}))
    return -1;
  const int64_t want = FileSize(out);
  double lo = 0.5, hi = 0.999, best = -1;
  int64_t bestGap = INT64_MAX;
  for (int i = 0; i < 8; ++i) {
    const double q = (lo + hi) / 2;
    char quality[32];
    std::snprintf(quality, sizeof quality, "%.4f", q);
    if (!Succeeds({Tool, "-i", Pnm, "-o", PeerOut, "-q", quality})) return -1;
    const int64_t got = FileSize(PeerOut);
    if (std::llabs(got - want) < bestGap) bestGap = std::llabs(got - want), best = q;
    (got < want ? lo : hi) = q;
  }
  return best;
}

// "InProc/<what>/<who>/{first,warm}/t<n>" for a command that takes
// first|warm and the threads last.
void SelfTimed(const std::string& What, const std::string& Who, const kqbench::TCommand& Cmd,
               int32_t Threads) {
  for (const char* when : {"first", "warm"}) {
    kqbench::TCommand c = Cmd;
    if (!c.Empty()) c.Args.insert(c.Args.end(), {when, std::to_string(Threads)});
    kqbench::RegisterCommand(
        "InProc/" + What + "/" + Who + "/" + when + "/t" + std::to_string(Threads), c, true);
  }
}

// Ours timed by this program's --time Op, against Peer's command.
void InProcPair(const std::string& What, const std::string& Op, const std::string& In,
                const std::string& Peer, const kqbench::TCommand& PeerCmd, int32_t Threads) {
  const bool input = !In.empty();
  SelfTimed(What, "ours",
            input ? kqbench::TCommand({SelfPath(), "--time", Op, In}) : kqbench::TCommand(),
            Threads);
  SelfTimed(What, Peer, input ? PeerCmd : kqbench::TCommand(), Threads);
  const std::string t = "/t" + std::to_string(Threads);
  for (const char* when : {"/first", "/warm"})
    kqbench::CompareWith("InProc/" + What + "/ours" + when + t,
                         "InProc/" + What + "/" + Peer + when + t);
}

// The builds whose installed package the start-up rows run: this one, and
// the Release builds KQ_BENCH_PACKAGE_BUILDS names (folders separated by
// ':', such as one made with the other compiler), each by the name of the
// compiler that made it ("gcc", "clang").
std::vector<std::pair<std::string, std::string>> PackageBuilds() {
  std::vector<std::pair<std::string, std::string>> builds;
  std::string list = KQ_BENCH_BUILD_DIR;
  if (const char* more = std::getenv("KQ_BENCH_PACKAGE_BUILDS"); more && *more)
    list += std::string(":") + more;
  std::set<std::string> names;
  for (size_t from = 0; from <= list.size();) {
    size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    const std::string build = list.substr(from, to - from);
    from = to + 1;
    if (build.empty()) continue;
    // The cache names the compiler by its program (/usr/bin/clang++-14).
    std::ifstream cache(build + "/CMakeCache.txt");
    std::string compiler = "c++";
    for (std::string line; std::getline(cache, line);)
      if (line.rfind("CMAKE_CXX_COMPILER:", 0) == 0) {
        const std::string path = line.substr(line.find('=') + 1);
        const std::string program = path.substr(path.rfind('/') + 1);
        compiler = program.find("clang") != std::string::npos ? "clang"
                   : program.find("g++") != std::string::npos ? "gcc"
                                                                : program;
      }
    // Two builds of one compiler keep apart by their place in the list.
    std::string name = compiler;
    for (int n = 2; !names.insert(name).second; ++n) name = compiler + std::to_string(n);
    builds.emplace_back(build, name);
  }
  return builds;
}

// The README's program built against each installed kind of each build
// (scripts/bench-package-probe), by "<kind>-<compiler>" (kind "static" or
// "shared"), and "floor", a C++ program that only starts, built by this
// build's compiler; empty when they could not be made (the reason is
// printed).
const std::map<std::string, std::string>& PackageProbes() {
  static const std::map<std::string, std::string> probes = [] {
    std::map<std::string, std::string> p;
    const std::string script = std::string(KQ_BENCH_SOURCE_DIR) + "/../scripts/bench-package-probe";
    bool first = true;
    for (const auto& [build, compiler] : PackageBuilds()) {
      const std::string dir = kqbench::PeerDir() + "/package-" + compiler;
      std::printf("installing %s and building the README's program against it...\n",
                  build.c_str());
      std::fflush(stdout);
      const kqbench::TRunResult r = kqbench::RunCommand(
          {"/bin/bash", "-c", "\"$0\" \"$1\" \"$2\" 2>&1", script, build, dir}, true);
      if (!r.Ok) std::printf("scripts/bench-package-probe failed:\n%s\n", r.Printed.c_str());
      for (const char* kind : {"static", "shared"}) {
        const std::string program = dir + "/" + kind + "/resave";
        if (access(program.c_str(), X_OK) == 0) p[std::string(kind) + "-" + compiler] = program;
      }
      if (first && access((dir + "/floor").c_str(), X_OK) == 0) p["floor"] = dir + "/floor";
      first = false;
    }
    return p;
  }();
  return probes;
}

// Start-up: the least a program does with a picture, a 1 x 1 conversion,
// by the README's program built from the installed package (each kind) and
// the in-tree probe, against the peer a user would run.
void StartupRows() {
  const TFiles& f = Files();
  const std::string& dir = kqbench::PeerDir();
  const std::string peerOut = dir + "/tiny-peer", oursOut = dir + "/tiny-ours";
  const auto tiny = [&](const std::string& e) {
    const auto it = f.tiny.find(e);
    return it == f.tiny.end() ? std::string() : it->second;
  };
  const auto peer = [&](const std::string& Tool, const std::string& In,
                        std::vector<std::string> Args, const std::string& Out) {
    const std::string tool = Tool.empty() || In.empty() ? std::string() : kqbench::Which(Tool);
    Args.insert(Args.begin(), tool);
    return kqbench::TCommand(Args, Out);
  };
  const struct {
    std::string name, in, out, peer;
    kqbench::TCommand cmd;
  } rows[] = {
      {"png", tiny("png"), ".ppm", "pngtopam",
       peer("pngtopam", tiny("png"), {tiny("png")}, peerOut + ".ppm")},
      {"jpg", tiny("jpg"), ".ppm", "djpeg",
       peer("djpeg", tiny("jpg"), {"-outfile", peerOut + ".ppm", tiny("jpg")}, "")},
      {"gif", tiny("gif"), ".ppm", "giftopnm",
       peer("giftopnm", tiny("gif"), {tiny("gif")}, peerOut + ".ppm")},
      {"tif", tiny("tif"), ".ppm", "tifftopnm",
       peer("tifftopnm", tiny("tif"), {tiny("tif")}, peerOut + ".ppm")},
      {"ppm-jpg", tiny("ppm"), ".jpg", "cjpeg",
       peer("cjpeg", tiny("ppm"), {"-quality", "80", "-outfile", peerOut + ".jpg", tiny("ppm")},
            "")},
      {"ppm-png", tiny("ppm"), ".png", "pnmtopng",
       peer("pnmtopng", tiny("ppm"), {"-compression", "5", "-nofilter", tiny("ppm")},
            peerOut + ".png")},
  };
  // Each kind of each build's package: "shared-gcc", "static-clang", ...
  std::vector<std::string> kinds;
  for (const auto& build : PackageBuilds())
    for (const char* kind : {"shared", "static"}) kinds.push_back(kind + ("-" + build.second));
  // The installation only where a case that needs it runs.
  const std::map<std::string, std::string> none;
  bool anyWanted = false;
  for (const auto& r : rows) {
    anyWanted = anyWanted || Wanted("P2P/startup/" + r.name + "/floor");
    for (const std::string& kind : kinds)
      anyWanted = anyWanted || Wanted("P2P/startup/" + r.name + "/" + kind);
  }
  const std::map<std::string, std::string>& package = anyWanted ? PackageProbes() : none;
  for (const auto& r : rows) {
    const std::string base = "P2P/startup/" + r.name + "/";
    const std::string out = oursOut + r.out;
    kqbench::RegisterCommand(base + r.peer, r.cmd);
    for (const std::string& kind : kinds) {
      const auto it = package.find(kind);
      const kqbench::TCommand ours = it == package.end() || r.in.empty()
                                         ? kqbench::TCommand()
                                         : kqbench::TCommand({it->second, r.in, out});
      kqbench::RegisterCommand(base + kind, ours);
      kqbench::CompareWith(base + kind, base + r.peer,
                           AlikeNote(base + kind, "startup/" + r.name + " (" + kind + ")", ours,
                                     out, r.peer, r.cmd, peerOut + r.out));
    }
    const kqbench::TCommand probe = r.in.empty() || Probe().empty()
                                        ? kqbench::TCommand()
                                        : kqbench::TCommand({Probe(), "copy", r.in, out});
    kqbench::RegisterCommand(base + "probe", probe);
    kqbench::CompareWith(base + "probe", base + r.peer,
                         AlikeNote(base + "probe", "startup/" + r.name + " (probe)", probe, out,
                                   r.peer, r.cmd, peerOut + r.out));
  }
  // The least a C++ program pays to start (the C++ runtime alone), against
  // which ours is read.
  const auto floor = package.find("floor");
  kqbench::RegisterCommand("P2P/startup/png/floor", floor == package.end()
                                                        ? kqbench::TCommand()
                                                        : kqbench::TCommand({floor->second}));
  kqbench::CompareWith("P2P/startup/png/floor", "P2P/startup/png/pngtopam");
  for (const std::string& kind : kinds)
    kqbench::CompareWith("P2P/startup/png/" + kind, "P2P/startup/png/floor");
  // ImageMagick, a whole toolkit, on the same PNG.
  kqbench::RegisterCommand("P2P/startup/png/convert",
                           peer("convert", tiny("png"), {tiny("png"), peerOut + ".ppm"}, ""));
  kqbench::CompareWith("P2P/startup/png/" + kinds.front(), "P2P/startup/png/convert");
}

// TIFF beside the single-purpose tools, where they lead: a file tiffcp
// wrote with LZW and the predictor (from our uncompressed TIFF, one strip
// per 8 KB as libtiff makes them) decoded by tifftopnm, and a deflate save
// against pamtotiff -flate; before the run, the peak memory of our deflate
// save beside our JPEG save's (the deflate strip's rows stream through its
// compressor). Both sides deflate with libdeflate and no predictor, each at
// its default: pamtotiff at libdeflate's level 6 in a strip per row, ours at
// its level 7 (as fast, and the size zlib's 6 makes of flat pictures) in one
// strip of 256 KB chunks, in 8 KB pieces where they hardly compress (this
// photograph's).
void TIFFRows(const std::string& Uncompressed) {
  const TFiles& f = Files();
  const std::string& dir = kqbench::PeerDir();
  const std::string peerPpm = dir + "/peer.ppm";
  const std::string tiffcp = Tool("tiffcp", Uncompressed);
  const std::string lzw = dir + "/in-lzw2.tif";
  const bool made =
      !tiffcp.empty() && Wanted("P2P/decode/tif-lzw2/ours") &&
      Succeeds({tiffcp, "-c", "lzw:2", Uncompressed, lzw});
  const std::string tifftopnm = made ? Tool("tifftopnm", lzw) : std::string();
  ProcessPair("decode/tif-lzw2", "copy", made ? lzw : std::string(), dir + "/out.ppm", "tifftopnm",
              tifftopnm.empty() ? kqbench::TCommand() : kqbench::TCommand({tifftopnm, lzw}, peerPpm),
              peerPpm);

  const std::string pamtotiff = Tool("pamtotiff", f.ppm);
  const std::string ours = dir + "/out-deflate.tif", theirs = dir + "/peer-deflate.tif";
  ProcessPair("save/tif-deflate", "deflate", f.ppm, ours, "pamtotiff",
              pamtotiff.empty() ? kqbench::TCommand()
                                : kqbench::TCommand({pamtotiff, "-flate", f.ppm}, theirs),
              theirs);
  const std::string probe = Probe();
  if (probe.empty() || f.ppm.empty() || !Wanted("P2P/save/tif-deflate/ours")) return;
  const kqbench::TRunResult deflate = kqbench::RunCommand({probe, "deflate", f.ppm, ours});
  // Like with like: the JPEG save of a loaded picture, as the TIFF save is.
  const kqbench::TRunResult jpeg = kqbench::RunCommand({probe, "whole", f.ppm, dir + "/out.jpg"});
  if (deflate.Ok && jpeg.Ok && jpeg.PeakKB > 0)
    std::printf("save/tif-deflate: peak memory %.1f MB, %.2f x the JPEG save's %.1f MB\n",
                deflate.PeakKB / 1024.0, double(deflate.PeakKB) / double(jpeg.PeakKB),
                jpeg.PeakKB / 1024.0);
}

void RegisterAll() {
  const TFiles& f = Files();
  const std::string& dir = kqbench::PeerDir();
  const std::string peerPpm = dir + "/peer.ppm";
  const std::string threads = std::to_string(OurThreads());
  auto coded = [&](const std::string& e) {
    const auto it = f.coded.find(e);
    return it == f.coded.end() ? std::string() : it->second;
  };
  // A peer's command: its arguments after the tool's name, and the file its
  // standard output goes to (empty: it writes its file itself).
  auto peer = [](const std::string& Tool, std::vector<std::string> Args, const std::string& Out) {
    if (Tool.empty()) return kqbench::TCommand();
    Args.insert(Args.begin(), Tool);
    return kqbench::TCommand(Args, Out);
  };

  StartupRows();

  // Decodes: each side writes a PPM of what it decoded.
  const std::string out = dir + "/out.ppm";
  const struct {
    const char* ext;
    const char* peer;
    std::vector<std::string> before, after;  // arguments around the input
    std::string toStdout, written;           // its standard output's file, the file it writes
  } decoders[] = {
      {"jpg", "djpeg", {"-outfile", peerPpm}, {}, "", peerPpm},
      {"png", "pngtopam", {}, {}, peerPpm, peerPpm},
      {"tif", "tifftopnm", {}, {}, peerPpm, peerPpm},
      {"tif-deflate", "tifftopnm", {}, {}, peerPpm, peerPpm},
      {"gif", "giftopnm", {}, {}, peerPpm, peerPpm},
      {"jp2", "opj_decompress", {"-threads", threads, "-o", peerPpm, "-i"}, {}, "", peerPpm},
      {"pcx", "pcxtoppm", {}, {}, peerPpm, peerPpm},
      {"jxr", "JxrDecApp", {"-o", dir + "/peer.pnm", "-i"}, {}, "", dir + "/peer.pnm"},
  };
  for (const auto& d : decoders) {
    const std::string in = coded(d.ext);
    std::vector<std::string> args = d.before;
    args.push_back(in);
    args.insert(args.end(), d.after.begin(), d.after.end());
    ProcessPair(std::string("decode/") + d.ext, "copy", in, out, d.peer,
                peer(Tool(d.peer, in), args, d.toStdout), d.written);
  }
  ProcessPair("decode/dng", "copy", f.dng, out, "dcraw_emu",
              peer(Tool("dcraw_emu", f.dng), {"-q", "0", "-Z", peerPpm, f.dng}, ""), peerPpm);

  // Saves at our defaults (JPEG quality 80; PNG compression 5 with no row
  // filter).
  SavePair("jpg", "cjpeg",
           peer(Tool("cjpeg", f.ppm), {"-quality", "80", "-outfile", dir + "/peer.jpg", f.ppm}, ""),
           dir + "/peer.jpg");
  // Our coder on one thread, as cjpeg runs.
  SavePair("jpg", "cjpeg",
           peer(Tool("cjpeg", f.ppm), {"-quality", "80", "-outfile", dir + "/peer.jpg", f.ppm}, ""),
           dir + "/peer.jpg", {.what = "save/jpg-1-thread", .op = "copy-1-thread"});
  // Both sides read and write a real disk, not memory.
  if (!DiskDir().empty() && !f.ppm.empty()) {
    const std::string disk = DiskDir(), in = disk + "/in.ppm";
    std::error_code e;
    std::filesystem::copy_file(f.ppm, in, std::filesystem::copy_options::overwrite_existing, e);
    if (!e)
      SavePair("jpg", "cjpeg",
               peer(Tool("cjpeg", in), {"-quality", "80", "-outfile", disk + "/peer.jpg", in}, ""),
               disk + "/peer.jpg", {.what = "save-disk/jpg", .in = in, .dir = disk});
  }
  SavePair(
      "png", "pnmtopng",
      peer(Tool("pnmtopng", f.ppm), {"-compression", "5", "-nofilter", f.ppm}, dir + "/peer.png"),
      dir + "/peer.png");
  SavePair("tif", "pamtotiff", peer(Tool("pamtotiff", f.ppm), {f.ppm}, dir + "/peer.tif"),
           dir + "/peer.tif");
  TIFFRows(coded("tif"));
  // Each side makes its own palette and dithers by its own rule.
  SavePair("gif", "convert", peer(Tool("convert", f.ppm), {f.ppm, dir + "/peer.gif"}, ""),
           dir + "/peer.gif", {.tolerance = 12});
  SavePair("pcx", "ppmtopcx", peer(Tool("ppmtopcx", f.ppm), {f.ppm}, dir + "/peer.pcx"),
           dir + "/peer.pcx");
  // HD Photo: the peer at the quality that gives a file the size of ours.
  const std::string jxrEnc = Tool("JxrEncApp", f.pnm);
  const double q = JxrQualityOfOurSize(jxrEnc, f.pnm, dir + "/peer.jxr");
  char quality[32];
  std::snprintf(quality, sizeof quality, "%.4f", q);
  if (q > 0) std::printf("save/jxr: JxrEncApp -q %s makes a file the size of ours\n", quality);
  SavePair("jxr", "JxrEncApp",
           peer(q > 0 ? jxrEnc : std::string(),
                {"-i", f.pnm, "-o", dir + "/peer.jxr", "-q", quality}, ""),
           dir + "/peer.jxr", {.tolerance = 6});

  // Operations.
  const std::string vips = Tool("vips", f.ppm);
  ProcessPair("rotate90", "rotate90", f.ppm, out, "pamflip",
              peer(Tool("pamflip", f.ppm), {"-r90", f.ppm}, peerPpm), peerPpm);
  ProcessPair("median", "median", f.ppm, out, "vips",
              peer(vips, {"rank", f.ppm, peerPpm, "5", "5", "12"}, ""), peerPpm);
  ProcessPair("blur", "blur", f.ppm, out, "vips",
              peer(vips, {"gaussblur", f.ppm, peerPpm, "2"}, ""), peerPpm);
  ProcessPair("rotate30", "rotate30", f.ppm, out, "vips",
              peer(vips, {"rotate", f.ppm, peerPpm, "30", "--interpolate", "bilinear"}, ""),
              peerPpm);
  std::fflush(stdout);

  // In process.
  const std::string script = Beside("versus_peer.py");
  const std::string python = script.empty() ? "" : "/usr/bin/python3";
  const auto py = [&](const std::string& Op, const std::string& In) {
    return peer(python, {script, "time", Op, In}, "");
  };
  for (int32_t t : {1, OurThreads()}) {
    InProcPair("fft", "transform", f.square, "scipy", py("fft", f.square), t);
    if (OurThreads() == 1) break;
  }
  // A grey picture's transform, one worker each side.
  InProcPair("fft-grey", "transform-grey", f.squareGrey, "scipy", py("fft-grey", f.squareGrey), 1);
  InProcPair("blur", "blur", f.ppm, "scipy", py("blur", f.ppm), 1);
  InProcPair("rotate90", "rotate90", f.ppm, "numpy", py("rotate90", f.ppm), 1);
  const std::string jpg = coded("jpg");
  InProcPair("decode-jpeg", "load", jpg, "libjpeg",
             kqbench::TCommand({SelfPath(), "--time", "libjpeg", jpg}), 1);
  const std::string jxr = coded("jxr");
  SelfTimed(
      "load-hdphoto", "ours",
      jxr.empty() ? kqbench::TCommand() : kqbench::TCommand({SelfPath(), "--time", "load", jxr}),
      OurThreads());
  kqbench::CompareWith("InProc/load-hdphoto/ours/warm/t" + threads,
                       "InProc/load-hdphoto/ours/first/t" + threads);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) gFilter = argv[i] + 19;
  if (argc == 6 && std::strcmp(argv[1], "--time") == 0)
    return Time(argv[2], argv[3], std::strcmp(argv[4], "warm") == 0, std::atoi(argv[5]));
  KQLibraryStartup();
  const int result = kqbench::RunBenchmarks(argc, argv, RegisterAll);
  std::error_code ignored;
  std::filesystem::remove_all(std::string(KQ_BENCH_BUILD_DIR) + "/bench-versus-disk", ignored);
  return result;
}
