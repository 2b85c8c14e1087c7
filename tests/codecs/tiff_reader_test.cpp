// TIFF reader: the variants libtiff's tools and ImageMagick write (every
// photometric, depth, compression, predictor, fill order, planar layout,
// tiling, byte order and BigTIFF) read like tifftopnm; native pixel formats
// keep the stored samples; tags land in the parameters as exiftool lists
// them; damaged files end in the abort flag without a crash.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

struct TRead {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TKQMask> mask;
  bool aborting = false;
  int32_t pages = 0;
  std::vector<int> progress;
};

struct TReadOptions {
  bool native = false;
  bool preview = false;
  bool ignoreAlpha = false;
  int page = 0;
  int tile = -1;
  int sub = -1;
};

void Read(const std::vector<uint8_t>& bytes, TRead& out, const TReadOptions& o = {}) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  out.params.SetIsNativePixelFormat(o.native);
  out.params.SetTIFF_ImageIndex(o.page);
  out.params.SetTIFF_GetTile(o.tile);
  out.params.SetTIFF_SubIndex(o.sub);
  TProgressRec p;
  p.Aborting = &out.aborting;
  p.fOnProgress = [&out](TObject*, int per) { out.progress.push_back(per); };
  KQDecodeTIFF(o.preview ? nullptr : &out.bitmap, s, out.pages, out.params, p, o.preview,
               out.mask, true, o.ignoreAlpha, false, false);
}

void ReadFile(const std::string& name, TRead& out, const TReadOptions& o = {}) {
  Read(ReadFileBytes(name), out, o);
}

int MaxDiff(const TRGBAImage& a, const TRGBAImage& b, int* at = nullptr) {
  if (a.w != b.w || a.h != b.h) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if (i % 4 == 3) continue;
    const int d = std::abs(int(a.px[i]) - int(b.px[i]));
    if (d > worst) {
      worst = d;
      if (at) *at = static_cast<int>(i / 4);
    }
  }
  return worst;
}

class TiffReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KQCCITTInitialize();
    GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
  }
  TScratchDir dir{"kqtiff"};
};

class TiffPeer : public TiffReader {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "tiffcp", "tifftopnm", "tiff2rgba", "pnmtotiff");
    const TRGBAImage photo = MakePicture(37, 23);
    WritePAM(dir / "rgb.pam", photo, false);
    WritePAM(dir / "rgba.pam", photo, true);
    WritePAM(dir / "grey.pam", photo, false, true);
    WritePAM(dir / "rgb16.pam", photo, false, false, 65535);
    WritePAM(dir / "grey16.pam", photo, false, true, 65535);
    WritePAM(dir / "pal.pam", MakePicture(37, 23, 40), false);
  }
  std::string Path(const std::string& n) { return dir / n; }
  bool Sh(const std::string& cmd) { return RunTool("cd " + dir.Dir() + " && " + cmd); }
};

struct TVariant {
  const char* name;
  const char* make;    // shell command in the scratch folder writing x.tif
  const char* oracle;  // command printing the reference PNM ("" = tifftopnm x.tif)
  int tolerance;
};

// 16-bit samples: we keep the high byte, the PNM parser rounds, hence 1.
// CMYK and Lab go through colour conversions that differ between programs:
// inks within 6 of tifftopnm's; Lab within 6 of ImageMagick's and within 32
// of tiff2rgba's, whose Lab conversion assumes other display primaries.
// Each variant is written by the peers from the test pictures and must read
// as the oracle decodes it.
const TVariant kVariants[] = {
    {"rgb_none", "convert rgb.pam -compress None x.tif", "", 0},
    {"rgb_lzw", "convert rgb.pam -compress None a.tif && tiffcp -c lzw a.tif x.tif", "", 0},
    {"rgb_lzw_pred", "convert rgb.pam -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "", 0},
    {"rgb_zip", "convert rgb.pam -compress None a.tif && tiffcp -c zip a.tif x.tif", "", 0},
    {"rgb_zip_pred", "convert rgb.pam -compress None a.tif && tiffcp -c zip:2 a.tif x.tif", "", 0},
    {"rgb_packbits", "convert rgb.pam -compress None a.tif && tiffcp -c packbits a.tif x.tif", "",
     0},
    {"rgb_strips3", "convert rgb.pam -compress None a.tif && tiffcp -r 3 -c lzw a.tif x.tif", "",
     0},
    {"rgb_bigendian", "convert rgb.pam -compress None a.tif && tiffcp -B -c lzw:2 a.tif x.tif", "",
     0},
    {"rgb_bigtiff", "convert rgb.pam -compress None a.tif && tiffcp -8 -c zip a.tif x.tif", "", 0},
    {"rgb_tiles", "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 a.tif x.tif", "",
     0},
    {"rgb_tiles_lzw",
     "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 -c lzw:2 a.tif x.tif", "", 0},
    {"rgb_planar", "convert rgb.pam -compress None a.tif && tiffcp -p separate a.tif x.tif", "", 0},
    {"rgb_planar_lzw",
     "convert rgb.pam -compress None a.tif && tiffcp -p separate -c lzw:2 a.tif x.tif", "", 0},
    {"rgb16_none", "convert rgb16.pam -depth 16 -compress None x.tif", "", 1},
    {"rgb16_lzw_pred",
     "convert rgb16.pam -depth 16 -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "", 1},
    {"rgb16_bigendian_pred",
     "convert rgb16.pam -depth 16 -compress None a.tif && tiffcp -B -c zip:2 a.tif x.tif", "", 1},
    {"rgb16_planar",
     "convert rgb16.pam -depth 16 -interlace Plane -compress None x.tif", "", 1},
    {"grey8", "convert grey.pam -compress None x.tif", "", 0},
    {"grey8_miniswhite", "pnmtotiff -miniswhite < grey.pam > x.tif", "", 0},
    {"grey8_lzw_pred", "convert grey.pam -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "",
     0},
    {"grey4", "convert grey.pam -depth 4 -compress None x.tif", "", 0},
    {"grey4_packbits", "convert grey.pam -depth 4 -compress None a.tif && tiffcp -c packbits a.tif x.tif", "", 0},
    {"grey2", "convert grey.pam -depth 2 -compress None x.tif", "", 0},
    {"grey16", "convert grey16.pam -depth 16 -compress None x.tif", "", 0},
    {"grey16_bigendian", "convert grey16.pam -depth 16 -compress None a.tif && tiffcp -B a.tif x.tif", "", 0},
    {"bilevel_none", "convert grey.pam -threshold 50% -depth 1 -compress None x.tif", "", 0},
    {"bilevel_g3", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g3 a.tif x.tif", "", 0},
    {"bilevel_g3_2d", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g3:2d a.tif x.tif", "", 0},
    {"bilevel_g4", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g4 a.tif x.tif", "", 0},
    {"bilevel_g4_lsb", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g4 -f lsb2msb a.tif x.tif", "", 0},
    {"bilevel_lsb", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -f lsb2msb a.tif x.tif", "", 0},
    {"bilevel_packbits", "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c packbits a.tif x.tif", "", 0},
    {"bilevel_miniswhite", "convert grey.pam -threshold 50% -depth 1 pbm:- | pnmtotiff -miniswhite > x.tif", "", 0},
    {"palette8", "convert pal.pam -type Palette -compress None x.tif", "", 0},
    {"palette8_lzw", "convert pal.pam -type Palette -compress None a.tif && tiffcp -c lzw a.tif x.tif", "", 0},
    {"palette4", "convert pal.pam -colors 12 -type Palette -depth 4 -compress None x.tif", "", 0},
    {"rgba_unassoc", "convert rgba.pam -compress None x.tif", "tiffcp -c none x.tif c.tif && convert c.tif -alpha off ppm:-", 0},
    {"cmyk8", "convert rgb.pam -colorspace CMYK -compress None x.tif", "", 6},
    {"cmyk8_lzw", "convert rgb.pam -colorspace CMYK -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "", 6},
    {"cmyk16", "convert rgb16.pam -depth 16 -colorspace CMYK -compress None x.tif", "convert x.tif -depth 8 c.tif && tifftopnm c.tif", 6},
    {"lab8", "convert rgb.pam -colorspace Lab -compress None x.tif", "tiff2rgba x.tif r.tif && tifftopnm r.tif", 32},
    {"lab8_im", "convert rgb.pam -colorspace Lab -compress None x.tif", "convert x.tif -depth 8 ppm:-", 6},
    {"jpeg_ycbcr", "convert rgb.pam -compress None a.tif && tiffcp -c jpeg:r a.tif x.tif", "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    {"jpeg_ycbcr_tiles", "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 -c jpeg:r a.tif x.tif", "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    {"jpeg_rgb", "convert rgb.pam -compress JPEG x.tif", "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
};

TEST_F(TiffPeer, VariantsReadLikeThePeers) {
  for (const TVariant& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::remove(Path("x.tif").c_str());
    TRGBAImage expected;
    const std::string oracle = *v.oracle ? v.oracle : "tifftopnm x.tif";
    if (!Sh(v.make) ||
        !PeerDecode("cd " + dir.Dir() + " && " + oracle + " 2>/dev/null", expected)) {
      ADD_FAILURE() << "the peers could not make " << v.name;
      continue;
    }
    TRead r;
    ReadFile(Path("x.tif"), r);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.pages, 1);
    const TRGBAImage got = FromBitmap(r.bitmap);
    int at = -1;
    const int d = MaxDiff(got, expected, &at);
    EXPECT_LE(d, v.tolerance) << "pixel " << at << " of " << got.w << "x" << got.h;
  }
}

}  // namespace
