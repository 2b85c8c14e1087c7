// Ours against the peers, like with like, in one interleaved run.
//
// Process to process: this program with --run (our command-line probe:
// start the library, load, work, save, exit) against the peer's command,
// both reading and writing the same files in the scratch folder:
//   P2P/decode/<fmt>/{ours,<peer>}   <fmt> file -> PPM (jxrlib's tools name
//                                    it .pnm)
//   P2P/save/<fmt>/{ours,<peer>}     PPM -> <fmt> file, with
//                                    the same quality and compression
//   P2P/<op>/{ours,<peer>}           PPM -> op -> PPM: median 5 x 5, blur
//                                    (radius 2 / sigma 2), rotate by 30
//                                    (bilinear) and by 90, FFT of a 2048
//                                    square (the grey log spectrum), start-up
//                                    (an 8 x 8 PPM copied)
// Formats and peers: JPEG, PNG, TIFF, GIF with vips (GIF's save with
// ImageMagick); PCX with netpbm; HD Photo with JxrDecApp and JxrEncApp;
// DNG (decode only: we have no writer) with dcraw_emu's bilinear
// interpolation; FFT with numpy (versus_peer.py).
//
// In process, a fresh process per run timing the call itself (--time here,
// versus_peer.py time for numpy and scipy, libjpeg-turbo's own calls):
//   InProc/<op>/<who>/first          the first call in the process
//   InProc/<op>/<who>/warm           the median of three calls after one
// for fft, blur, rotate90 (numpy, scipy), decode-jpeg (libjpeg) and our
// loads of HD Photo (a second load in the same process against the first).
// scipy's median takes some twenty times ours, so it has no case here.
//
// Ratios ours / peer's (and warm / first) are printed at the end. Run
// pinned, interleaved:
//   taskset -c 2,3 bench_versus --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "proc/blur.h"
#include "proc/fourier.h"
#include "proc/median_filter.h"

namespace {

constexpr int32_t kFftSide = 2048;

std::string SelfPath() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

// versus_peer.py beside this file's source or beside the program.
std::string PeerScript() {
  for (const std::string& p :
       {std::string(KQ_BENCH_SOURCE_DIR) + "/versus_peer.py",
        std::filesystem::path(SelfPath()).parent_path().string() + "/versus_peer.py"})
    if (access(p.c_str(), R_OK) == 0) return p;
  return "";
}

// ---------------------------------------------------------------- our probe

// The work of an operation on a loaded picture, in place.
bool Work(const std::string& Op, TKQBitmap* B) {
  if (Op == "copy") return true;
  if (Op == "median") {
    KQApplyMedianFilter(B, 5, 5, 50, 50, 50, 50, mfMedianFilter, {}, nullptr);
  } else if (Op == "blur") {
    KQApplyBlur(B, nullptr, 2, {});
  } else if (Op == "rotate30") {
    B->Rotate(30, kqrBilinear, clWhite);
  } else if (Op == "rotate90") {
    B->Rotate(90, kqrFast, clWhite);
  } else if (Op == "fft") {
    std::unique_ptr<TKQFtImage> ft =
        TPictrelProc::CreateFromBitmap(B)->FTCreateImage(kqitGrayscale, -1, -1);
    if (!ft) return false;
    ft->GetFTImage(B);
  } else {
    return false;
  }
  return true;
}

// A file into the component: camera raw files through the component's own
// call for them, the rest by their extension.
bool Load(TPictrelIO& Io, const std::string& File) {
  if (std::filesystem::path(File).extension() == ".dng") return Io.LoadFromFileRAW(File);
  return Io.LoadFromFile(File, -1);
}

// --run <op> <in> <out>: what the peer's command does, as one process.
int Run(const std::string& Op, const std::string& In, const std::string& Out) {
  KQLibraryStartup();
  int result = 1;
  {
    TPictrelIO io(nullptr);
    if (Load(io, In) && Work(Op, io.KQBitmap())) {
      io.SaveToFile(Out, -1);
      result = io.Aborting() ? 1 : 0;
    }
  }
  KQLibraryShutdown();
  return result;
}

// libjpeg-turbo's own decode of a file to RGB rows.
bool LibjpegDecode(const std::string& File, std::vector<uint8_t>& Pixels) {
  FILE* f = std::fopen(File.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t{cinfo.output_width} * 3;
  Pixels.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = Pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

double Seconds(const std::function<bool()>& Call) {
  const auto t = std::chrono::steady_clock::now();
  if (!Call()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// --time <op> <in> first|warm: prints the seconds of one call (the first in
// this process, or the median of three after one). Ops: load (into the
// same component each time, holding the last picture), libjpeg, and the
// operations of Work on a copy of the loaded picture.
int Time(const std::string& Op, const std::string& In, bool Warm) {
  KQLibraryStartup();
  TPictrelIO io(nullptr);
  TKQBitmap work;
  std::vector<uint8_t> pixels;
  std::function<bool()> call;
  std::function<void()> prepare = [] {};
  if (Op == "load") {
    call = [&] { return Load(io, In); };
  } else if (Op == "libjpeg") {
    call = [&] { return LibjpegDecode(In, pixels); };
  } else {
    if (!Load(io, In)) return 1;
    prepare = [&] { work.Assign(io.KQBitmap()); };
    call = [&] { return Work(Op, &work); };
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
  std::string ppm, pnm, square, tiny, dng;
  std::map<std::string, std::string> coded;  // by extension
};

const char* const kFormats[] = {"jpg", "png", "tif", "gif", "pcx", "jxr"};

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
    }
    std::unique_ptr<TKQBitmap> square(kqbench::NewInMemoryBitmap(kFftSide, kFftSide));
    kqbench::PaintPhoto(*square, 6.0);
    if (kqbench::WritePpm(dir + "/square.ppm", *square)) f.square = dir + "/square.ppm";
    TKQBitmap tiny(8, 8, kq24RGB);
    if (kqbench::WritePpm(dir + "/tiny.ppm", tiny)) f.tiny = dir + "/tiny.ppm";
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

// "P2P/<what>/ours" against "P2P/<what>/<peer>".
void ProcessPair(const std::string& What, const std::string& Op, const std::string& In,
                 const std::string& Out, const std::string& Peer, const std::string& PeerTool,
                 const std::string& PeerCmd) {
  const std::string self = In.empty() ? std::string() : SelfPath();
  kqbench::RegisterCommand("P2P/" + What + "/ours", self,
                           self + " --run " + Op + " " + In + " " + Out);
  kqbench::RegisterCommand("P2P/" + What + "/" + Peer, PeerTool, PeerCmd);
  kqbench::CompareWith("P2P/" + What + "/ours", "P2P/" + What + "/" + Peer);
}

// "InProc/<what>/<who>/{first,warm}" for a command that takes first|warm last.
void SelfTimed(const std::string& What, const std::string& Who, const std::string& Tool,
               const std::string& Cmd) {
  for (const char* when : {"first", "warm"})
    kqbench::RegisterCommand("InProc/" + What + "/" + Who + "/" + when, Tool, Cmd + " " + when,
                             true);
}

void InProcPair(const std::string& What, const std::string& OursCmd, const std::string& Peer,
                const std::string& PeerTool, const std::string& PeerCmd, bool Input) {
  const std::string self = Input ? SelfPath() : std::string();
  SelfTimed(What, "ours", self, self + " --time " + OursCmd);
  SelfTimed(What, Peer, Input ? PeerTool : std::string(), PeerCmd);
  for (const char* when : {"/first", "/warm"})
    kqbench::CompareWith("InProc/" + What + "/ours" + when, "InProc/" + What + "/" + Peer + when);
}

void RegisterAll() {
  const TFiles& f = Files();
  const std::string& dir = kqbench::PeerDir();
  const std::string vips = Tool("vips", f.ppm);
  auto coded = [&](const std::string& e) {
    const auto it = f.coded.find(e);
    return it == f.coded.end() ? std::string() : it->second;
  };

  // Decodes and saves. vips's save options match our defaults; vips's GIF
  // save searches long for its palette, so ImageMagick's stands beside ours.
  const struct {
    const char* ext;
    const char* saveOptions;
  } vipsFormats[] = {{"jpg", "[Q=80]"}, {"png", "[compression=5]"}, {"tif", ""}, {"gif", ""}};
  for (const auto& v : vipsFormats) {
    const std::string in = coded(v.ext), e = v.ext;
    ProcessPair("decode/" + e, "copy", in, dir + "/out.ppm", "vips", in.empty() ? "" : vips,
                vips + " copy " + in + " " + dir + "/peer.ppm");
    if (e != "gif")
      ProcessPair("save/" + e, "copy", f.ppm, dir + "/out." + e, "vips", vips,
                  vips + " copy " + f.ppm + " '" + dir + "/peer." + e + v.saveOptions + "'");
  }
  const std::string magick = Tool("convert", f.ppm);
  ProcessPair("save/gif", "copy", f.ppm, dir + "/out.gif", "convert", magick,
              magick + " " + f.ppm + " " + dir + "/peer.gif");
  const std::string pcx = coded("pcx");
  ProcessPair("decode/pcx", "copy", pcx, dir + "/out.ppm", "netpbm", Tool("pcxtoppm", pcx),
              "pcxtoppm " + pcx + " > " + dir + "/peer.ppm");
  ProcessPair("save/pcx", "copy", f.ppm, dir + "/out.pcx", "netpbm", Tool("ppmtopcx", f.ppm),
              "ppmtopcx " + f.ppm + " > " + dir + "/peer.pcx 2>/dev/null");
  const std::string jxr = coded("jxr");
  ProcessPair("decode/hdphoto", "copy", jxr, dir + "/out.ppm", "jxrlib", Tool("JxrDecApp", jxr),
              "JxrDecApp -i " + jxr + " -o " + dir + "/peer.pnm > /dev/null");
  ProcessPair("save/hdphoto", "copy", f.ppm, dir + "/out.jxr", "jxrlib", Tool("JxrEncApp", f.pnm),
              "JxrEncApp -i " + f.pnm + " -o " + dir + "/peer.jxr -q 0.9 > /dev/null");
  ProcessPair("decode/dng", "copy", f.dng, dir + "/out.ppm", "dcraw_emu", Tool("dcraw_emu", f.dng),
              "dcraw_emu -q 0 -Z " + dir + "/peer.ppm " + f.dng);

  // Operations.
  const std::string out = dir + "/out.ppm", peerOut = dir + "/peer.ppm";
  ProcessPair("median", "median", f.ppm, out, "vips", vips,
              vips + " rank " + f.ppm + " " + peerOut + " 5 5 12");
  ProcessPair("blur", "blur", f.ppm, out, "vips", vips,
              vips + " gaussblur " + f.ppm + " " + peerOut + " 2");
  ProcessPair("rotate30", "rotate30", f.ppm, out, "vips", vips,
              vips + " rotate " + f.ppm + " " + peerOut + " 30 --interpolate bilinear");
  ProcessPair("rotate90", "rotate90", f.ppm, out, "vips", vips,
              vips + " rot " + f.ppm + " " + peerOut + " d270");
  const std::string script = PeerScript();
  const std::string python = script.empty() || f.square.empty() ? "" : "/usr/bin/python3";
  ProcessPair("fft", "fft", f.square, out, "numpy", python,
              python + " " + script + " fft " + f.square + " " + peerOut);
  ProcessPair("startup", "copy", f.tiny, dir + "/tiny-out.ppm", "vips", Tool("vips", f.tiny),
              vips + " copy " + f.tiny + " " + dir + "/tiny-peer.ppm");

  // In process.
  const std::string py = python.empty() ? "" : python + " " + script + " time ";
  InProcPair("fft", "fft " + f.square, "numpy", python, py + "fft " + f.square, !f.square.empty());
  for (const char* op : {"blur", "rotate90"})
    InProcPair(op, std::string(op) + " " + f.ppm, op == std::string("rotate90") ? "numpy" : "scipy",
               python, py + op + " " + f.ppm, !f.ppm.empty());
  const std::string jpg = coded("jpg");
  InProcPair("decode-jpeg", "load " + jpg, "libjpeg", SelfPath(),
             SelfPath() + " --time libjpeg " + jpg, !jpg.empty());
  const std::string self = jxr.empty() ? std::string() : SelfPath();
  SelfTimed("load-hdphoto", "ours", self, self + " --time load " + jxr);
  kqbench::CompareWith("InProc/load-hdphoto/ours/warm", "InProc/load-hdphoto/ours/first");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) return Run(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--time") == 0)
    return Time(argv[2], argv[3], std::strcmp(argv[4], "warm") == 0);
  KQLibraryStartup();
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
