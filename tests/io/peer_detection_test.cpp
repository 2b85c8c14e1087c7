/*
 * Checks type detection against files written by external command line tools. Each row of the
 * table becomes one test: it makes a gradient PPM and a JPEG of it in a temporary directory, runs
 * the row's command on them and asks for the type of the result. The stream is asked first, with
 * no name to go by, and then the file together with its extension.
 */
#include <gtest/gtest.h>

#include "core/streams.h"
#include "io/format_registry.h"
#include "io_test_support.h"

namespace {

// One fixture per format, made at test time by an independent tool, must
// be recognised by content alone (the stream carries no name).
struct PeerCase {
  const char* name;
  const char* tool;     // the program that must be installed
  const char* command;  // {in}: a 64 x 48 PPM; {jpg}: a JPEG of it; {out}: the fixture
  const char* fileName;
  TIOFileType expected;
};

// The file name matters twice: convert picks the output format from its extension, and the last
// check of the test needs that extension to agree with the content.
const PeerCase kPeerCases[] = {
    {"imagemagick_bmp", "convert", "convert {in} BMP3:{out}", "a.bmp", ioBMP},
    {"imagemagick_gif", "convert", "convert {in} {out}", "a.gif", ioGIF},
    {"imagemagick_png", "convert", "convert {in} {out}", "a.png", ioPNG},
    {"imagemagick_jpeg", "convert", "convert {in} {out}", "a.jpg", ioJPEG},
    {"imagemagick_tiff", "convert", "convert {in} -compress none {out}", "a.tif", ioTIFF},
    {"imagemagick_tga", "convert", "convert {in} {out}", "a.tga", ioTGA},
    {"imagemagick_ico", "convert", "convert {in} {out}", "a.ico", ioICO},
    {"imagemagick_pcx", "convert", "convert {in} {out}", "a.pcx", ioPCX},
    {"imagemagick_dcx", "convert", "convert {in} {in} {out}", "a.dcx", ioDCX},
    {"imagemagick_psd", "convert", "convert {in} {out}", "a.psd", ioPSD},
    {"netpbm_ppm", "ppmmake", "ppmmake rgb:20/40/60 16 12 > {out}", "a.ppm", ioPXM},
    {"netpbm_pbm_plain", "pbmmake", "pbmmake -plain -white 9 5 > {out}", "a.pbm", ioPXM},
    {"netpbm_bmp", "ppmtobmp", "ppmtobmp {in} > {out}", "b.bmp", ioBMP},
    {"netpbm_pcx", "ppmtopcx", "ppmtopcx {in} > {out}", "b.pcx", ioPCX},
    {"netpbm_png", "pnmtopng", "pnmtopng {in} > {out}", "b.png", ioPNG},
    {"netpbm_tiff", "pnmtotiff", "pnmtotiff {in} > {out}", "b.tif", ioTIFF},
    {"libtiff_tiff", "ppm2tiff", "ppm2tiff {in} {out}", "c.tif", ioTIFF},
    {"libtiff_bigtiff", "tiffcp", "ppm2tiff {in} {out}.tmp && tiffcp -8 {out}.tmp {out}", "d.tif",
     ioTIFF},
    {"openjpeg_jp2", "opj_compress", "opj_compress -n 3 -i {in} -o {out}", "a.jp2", ioJP2},
    {"openjpeg_j2k", "opj_compress", "opj_compress -n 3 -i {in} -o {out}", "a.j2k", ioJ2K},
    {"dcmtk_dicom", "img2dcm", "img2dcm {jpg} {out}", "a.dcm", ioDICOM},
};

// A placeholder is replaced wherever it occurs, so "{in} {in}" gives the DCX row two pages and
// {out} also serves as the stem of {out}.tmp.
std::string Expand(std::string command, const TTempDir& dir, const std::string& out) {
  auto replaceAll = [&](const std::string& key, const std::string& value) {
    // The search starts from the beginning after each replacement, so a value must not contain its
    // own key or the loop would not end.
    for (size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), value);
  };
  replaceAll("{in}", dir.Path("base.ppm"));
  replaceAll("{jpg}", dir.Path("base.jpg"));
  replaceAll("{out}", out);
  return command;
}

class PeerDetection : public StartedLibrary, public testing::WithParamInterface<PeerCase> {};

TEST_P(PeerDetection, RecognisedByContent) {
  const PeerCase& c = GetParam();
  // convert is required whichever tool writes the fixture, because it makes both base pictures.
  KQ_REQUIRE_PEERS(c.tool, "convert");
  TTempDir dir;
  ASSERT_TRUE(RunTool("convert -size 64x48 gradient:red-blue -depth 8 " + dir.Path("base.ppm")));
  ASSERT_TRUE(RunTool("convert " + dir.Path("base.ppm") + " " + dir.Path("base.jpg")));
  const std::string out = dir.Path(c.fileName);
  ASSERT_TRUE(RunTool(Expand(c.command, dir, out))) << Expand(c.command, dir, out);
  TKQWideFileStream f(out, fmOpenRead);
  EXPECT_EQ(DetectFileTypeFromStream(f), c.expected);
  // Detection must put the stream back, so that a loader can read from the start.
  EXPECT_EQ(f.Position(), 0);
  // The same file by name, its extension agreeing with its content.
  EXPECT_EQ(DetectFileTypeFromFile(out, true), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerDetection, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
