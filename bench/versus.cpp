// Ours against the tool a user would pick instead, like with like, in one
// interleaved run.
//
// Process to process: versus_probe (a program linked to the library alone:
// start the library, load, work, save, exit) against the strongest
// single-purpose peer's command, both reading and writing the same files in
// the scratch folder:
//   P2P/startup/{ours,pngtopam,convert}   a 1 x 1 PNG to PPM
//   P2P/decode/<fmt>/{ours,<peer>}        <fmt> file -> PPM: djpeg,
//                                         pngtopam, tifftopnm, giftopnm,
//                                         opj_decompress (on as many threads
//                                         as ours), pcxtoppm, JxrDecApp,
//                                         dcraw_emu (bilinear)
//   P2P/save/<fmt>/{ours,<peer>}          PPM -> <fmt> file: cjpeg and
//                                         pnmtopng at our default quality,
//                                         compression and row filter,
//                                         pamtotiff, ppmtopcx,
//                                         ImageMagick's GIF (it makes its own
//                                         palette, as ours does), JxrEncApp at
//                                         the quality that makes a file the
//                                         size of ours; each save's size and
//                                         mean error are printed first
//   P2P/<op>/{ours,<peer>}                PPM -> op -> PPM: rotate by 90 with
//                                         pamflip; median 5 x 5, blur (radius
//                                         2 / sigma 2) and rotate by 30
//                                         (bilinear) with vips, which has the
//                                         only single command for them
//
// In process, a fresh process per run timing the call itself (--time here,
// versus_peer.py time for scipy and numpy, libjpeg-turbo's own calls), on
// the same number of threads on both sides:
//   InProc/<op>/<who>/first/t<n>   the first call in the process
//   InProc/<op>/<who>/warm/t<n>    the median of three calls after one
// for fft (our grey transform of a 2048 square against scipy.fft.fft2 of the
// same square in float32, on 1 and on our threads), blur and rotate90
// (scipy and numpy work on one thread, so ours does too), decode-jpeg
// (libjpeg-turbo into a buffer made before the clock starts), and our loads
// of HD Photo (a second load in the same process against the first).
//
// Ratios ours / peer's (below 1: ours is faster; and warm / first) are
// printed at the end. Run pinned on two cores, interleaved:
//   taskset -c 6,7 bench_versus --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/dng_files.h"
#include "bench_support.h"
#include "convert/pictrel_proc.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "proc/blur.h"
#include "proc/fourier.h"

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

double Seconds(const std::function<bool()>& Call) {
  const auto t = std::chrono::steady_clock::now();
  if (!Call()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool Load(TPictrelIO& Io, const std::string& File) {
  return Io.LoadFromFile(File, -1);
}

// --time <op> <in> first|warm <threads>: prints the seconds of one call (the
// first in this process, or the median of three after one) with our
// operations on that many threads. Ops: load (into the same component each
// time, holding the last picture), libjpeg, transform (the grey Fourier
// transform), blur and rotate90, the last three on a copy of the loaded
// picture made before the clock starts.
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
    if (Op == "transform") {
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
  std::vector<double> runs;
  for (int i = 0; i < (Warm ? 4 : 1); ++i) {
    prepare();
    const double s = Seconds(call);
    if (s < 0) return 1;
    if (!Warm || i > 0) runs.push_back(s);
  }
  std::sort(runs.begin(), runs.end());
  std::printf("%.9f\n", runs[runs.size() / 2]);
  std::fflush(stdout);
  // No orderly shut-down: only the figure matters.
  _exit(0);
}

// ---------------------------------------------------------------- fixtures

struct TFiles {
  std::string ppm, pnm, square, tinyPng, dng;
  std::map<std::string, std::string> coded;  // by extension
};

const char* const kFormats[] = {"jpg", "png", "tif", "gif", "jp2", "pcx", "jxr"};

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
    {
      TPictrelIO io(nullptr);
      io.KQBitmap()->Assign(kqbench::Photo());
      for (const char* e : kFormats) {
        const std::string name = dir + "/in." + e;
        io.SaveToFile(name, -1);
        if (!io.Aborting()) f.coded[e] = name;
      }
      io.KQBitmap()->Allocate(1, 1, kq24RGB);
      io.KQBitmap()->SetPixels(0, 0, TRGB{10, 20, 30});
      io.SaveToFile(dir + "/tiny.png", -1);
      if (!io.Aborting()) f.tinyPng = dir + "/tiny.png";
    }
    std::unique_ptr<TKQBitmap> square(kqbench::NewInMemoryBitmap(kFftSide, kFftSide));
    kqbench::PaintPhoto(*square, 6.0);
    if (kqbench::WritePpm(dir + "/square.ppm", *square)) f.square = dir + "/square.ppm";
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

// The mean absolute difference of File's pixels from the photograph's, or
// -1 when it cannot be loaded or has another size.
double MeanError(const std::string& File) {
  TPictrelIO io(nullptr);
  if (!io.LoadFromFile(File, -1)) return -1;
  TKQBitmap* b = io.KQBitmap();
  TKQBitmap* want = kqbench::Photo();
  if (b->Width() != want->Width() || b->Height() != want->Height()) return -1;
  if (b->PixelFormat() != kq24RGB) b->SetPixelFormat(kq24RGB);
  double sum = 0;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b->GetScanline(y));
    const auto* q = static_cast<const uint8_t*>(want->GetScanline(y));
    int64_t row = 0;
    for (int32_t x = 0; x < b->Width() * 3; ++x) row += std::abs(int{p[x]} - int{q[x]});
    sum += static_cast<double>(row);
  }
  return sum / (3.0 * b->Width() * b->Height());
}

bool Succeeds(const std::string& Cmd) {
  return std::system(Cmd.c_str()) == 0;
}

// "P2P/<what>/ours" against "P2P/<what>/<peer>".
void ProcessPair(const std::string& What, const std::string& Op, const std::string& In,
                 const std::string& Out, const std::string& Peer, const std::string& PeerTool,
                 const std::string& PeerCmd) {
  const std::string probe = In.empty() ? std::string() : Probe();
  kqbench::RegisterCommand("P2P/" + What + "/ours", probe, probe + " " + Op + " " + In + " " + Out);
  kqbench::RegisterCommand("P2P/" + What + "/" + Peer, PeerTool, PeerCmd);
  kqbench::CompareWith("P2P/" + What + "/ours", "P2P/" + What + "/" + Peer);
}

// A save pair whose two files' sizes and mean errors are printed before the
// run, so that a ratio of times is read beside what each side made.
void SavePair(const std::string& Ext, const std::string& Peer, const std::string& PeerTool,
              const std::string& PeerCmd, const std::string& PeerOut) {
  const TFiles& f = Files();
  const std::string out = kqbench::PeerDir() + "/out." + Ext;
  ProcessPair("save/" + Ext, "copy", f.ppm, out, Peer, PeerTool, PeerCmd);
  const std::string probe = Probe();
  if (probe.empty() || PeerTool.empty()) return;
  if (!Succeeds(probe + " copy " + f.ppm + " " + out) || !Succeeds(PeerCmd)) return;
  std::printf("save/%s: ours %.2f MB, mean error %.3f; %s %.2f MB, mean error %.3f\n", Ext.c_str(),
              FileSize(out) / 1e6, MeanError(out), Peer.c_str(), FileSize(PeerOut) / 1e6,
              MeanError(PeerOut));
}

// JxrEncApp's quality (within 0.5 .. 1) whose file comes nearest the size
// of ours, by bisection (its files grow with the quality); -1 when either
// side fails.
double JxrQualityOfOurSize(const std::string& Tool, const std::string& Pnm,
                           const std::string& PeerOut) {
  const TFiles& f = Files();
  const std::string out = kqbench::PeerDir() + "/out.jxr";
  if (Tool.empty() || Probe().empty() || !Succeeds(Probe() + " copy " + f.ppm + " " + out))
    return -1;
  const int64_t want = FileSize(out);
  double lo = 0.5, hi = 0.999, best = -1;
  int64_t bestGap = INT64_MAX;
  for (int i = 0; i < 8; ++i) {
    const double q = (lo + hi) / 2;
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "%s -i %s -o %s -q %.4f > /dev/null", Tool.c_str(), Pnm.c_str(),
                  PeerOut.c_str(), q);
    if (!Succeeds(cmd)) return -1;
    const int64_t got = FileSize(PeerOut);
    if (std::llabs(got - want) < bestGap) bestGap = std::llabs(got - want), best = q;
    (got < want ? lo : hi) = q;
  }
  return best;
}

// "InProc/<what>/<who>/{first,warm}/t<n>" for a command that takes
// first|warm and the threads last.
void SelfTimed(const std::string& What, const std::string& Who, const std::string& Tool,
               const std::string& Cmd, int32_t Threads) {
  for (const char* when : {"first", "warm"})
    kqbench::RegisterCommand(
        "InProc/" + What + "/" + Who + "/" + when + "/t" + std::to_string(Threads), Tool,
        Cmd + " " + when + " " + std::to_string(Threads), true);
}

void InProcPair(const std::string& What, const std::string& OursCmd, const std::string& Peer,
                const std::string& PeerTool, const std::string& PeerCmd, bool Input,
                int32_t Threads) {
  const std::string self = Input ? SelfPath() : std::string();
  SelfTimed(What, "ours", self, self + " --time " + OursCmd, Threads);
  SelfTimed(What, Peer, Input ? PeerTool : std::string(), PeerCmd, Threads);
  const std::string t = "/t" + std::to_string(Threads);
  for (const char* when : {"/first", "/warm"})
    kqbench::CompareWith("InProc/" + What + "/ours" + when + t,
                         "InProc/" + What + "/" + Peer + when + t);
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

  // Start-up: the least a program does with a picture.
  const std::string tiny = f.tinyPng;
  ProcessPair("startup", "copy", tiny, dir + "/tiny-out.ppm", "pngtopam", Tool("pngtopam", tiny),
              "pngtopam " + tiny + " > " + dir + "/tiny-peer.ppm");
  const std::string magick = Tool("convert", tiny);
  kqbench::RegisterCommand("P2P/startup/convert", magick,
                           magick + " " + tiny + " " + dir + "/tiny-peer.ppm");
  kqbench::CompareWith("P2P/startup/ours", "P2P/startup/convert");

  // Decodes.
  const struct {
    const char* ext;
    const char* peer;
    std::string cmd;  // after the tool's name and before the input
  } decoders[] = {
      {"jpg", "djpeg", " -outfile " + peerPpm + " "},
      {"png", "pngtopam", " "},
      {"tif", "tifftopnm", " "},
      {"gif", "giftopnm", " "},
      {"jp2", "opj_decompress", " -threads " + threads + " -o " + peerPpm + " -i "},
      {"pcx", "pcxtoppm", " "},
      {"jxr", "JxrDecApp", " -o " + dir + "/peer.pnm -i "},
  };
  for (const auto& d : decoders) {
    const std::string in = coded(d.ext), tool = Tool(d.peer, in);
    // Tools that write to standard output write the same file.
    const bool toStdout = d.cmd == " ";
    ProcessPair(std::string("decode/") + d.ext, "copy", in, dir + "/out.ppm", d.peer, tool,
                tool + d.cmd + in + (toStdout ? " > " + peerPpm : " > /dev/null") + " 2>/dev/null");
  }
  ProcessPair("decode/dng", "copy", f.dng, dir + "/out.ppm", "dcraw_emu", Tool("dcraw_emu", f.dng),
              "dcraw_emu -q 0 -Z " + peerPpm + " " + f.dng);

  // Saves at our defaults (JPEG quality 80; PNG compression 5 with no row
  // filter).
  const std::string cjpeg = Tool("cjpeg", f.ppm);
  SavePair("jpg", "cjpeg", cjpeg, cjpeg + " -quality 80 -outfile " + dir + "/peer.jpg " + f.ppm,
           dir + "/peer.jpg");
  const std::string pnmtopng = Tool("pnmtopng", f.ppm);
  SavePair("png", "pnmtopng", pnmtopng,
           pnmtopng + " -compression 5 -nofilter " + f.ppm + " > " + dir + "/peer.png 2>/dev/null",
           dir + "/peer.png");
  const std::string pamtotiff = Tool("pamtotiff", f.ppm);
  SavePair("tif", "pamtotiff", pamtotiff,
           pamtotiff + " " + f.ppm + " > " + dir + "/peer.tif 2>/dev/null", dir + "/peer.tif");
  SavePair("gif", "convert", Tool("convert", f.ppm),
           Tool("convert", f.ppm) + " " + f.ppm + " " + dir + "/peer.gif", dir + "/peer.gif");
  const std::string ppmtopcx = Tool("ppmtopcx", f.ppm);
  SavePair("pcx", "ppmtopcx", ppmtopcx,
           ppmtopcx + " " + f.ppm + " > " + dir + "/peer.pcx 2>/dev/null", dir + "/peer.pcx");
  // HD Photo: the peer at the quality that gives a file the size of ours.
  const std::string jxrEnc = Tool("JxrEncApp", f.pnm);
  const double q = JxrQualityOfOurSize(jxrEnc, f.pnm, dir + "/peer.jxr");
  char quality[32];
  std::snprintf(quality, sizeof quality, "%.4f", q);
  if (q > 0) std::printf("save/jxr: JxrEncApp -q %s makes a file the size of ours\n", quality);
  SavePair("jxr", "JxrEncApp", q > 0 ? jxrEnc : std::string(),
           jxrEnc + " -i " + f.pnm + " -o " + dir + "/peer.jxr -q " + quality + " > /dev/null",
           dir + "/peer.jxr");

  // Operations.
  const std::string vips = Tool("vips", f.ppm);
  const std::string out = dir + "/out.ppm";
  ProcessPair("rotate90", "rotate90", f.ppm, out, "pamflip", Tool("pamflip", f.ppm),
              "pamflip -r90 " + f.ppm + " > " + peerPpm);
  ProcessPair("median", "median", f.ppm, out, "vips", vips,
              vips + " rank " + f.ppm + " " + peerPpm + " 5 5 12");
  ProcessPair("blur", "blur", f.ppm, out, "vips", vips,
              vips + " gaussblur " + f.ppm + " " + peerPpm + " 2");
  ProcessPair("rotate30", "rotate30", f.ppm, out, "vips", vips,
              vips + " rotate " + f.ppm + " " + peerPpm + " 30 --interpolate bilinear");
  std::fflush(stdout);

  // In process.
  const std::string script = Beside("versus_peer.py");
  const std::string python = script.empty() ? "" : "/usr/bin/python3";
  const std::string py = python + " " + script + " time ";
  for (int32_t t : {1, OurThreads()}) {
    InProcPair("fft", "transform " + f.square, "scipy", python, py + "fft " + f.square,
               !f.square.empty(), t);
    if (OurThreads() == 1) break;
  }
  InProcPair("blur", "blur " + f.ppm, "scipy", python, py + "blur " + f.ppm, !f.ppm.empty(), 1);
  InProcPair("rotate90", "rotate90 " + f.ppm, "numpy", python, py + "rotate90 " + f.ppm,
             !f.ppm.empty(), 1);
  const std::string jpg = coded("jpg");
  InProcPair("decode-jpeg", "load " + jpg, "libjpeg", SelfPath(),
             SelfPath() + " --time libjpeg " + jpg, !jpg.empty(), 1);
  const std::string jxr = coded("jxr");
  const std::string self = jxr.empty() ? std::string() : SelfPath();
  SelfTimed("load-hdphoto", "ours", self, self + " --time load " + jxr, OurThreads());
  kqbench::CompareWith("InProc/load-hdphoto/ours/warm/t" + threads,
                       "InProc/load-hdphoto/ours/first/t" + threads);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--time") == 0)
    return Time(argv[2], argv[3], std::strcmp(argv[4], "warm") == 0, std::atoi(argv[5]));
  KQLibraryStartup();
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
