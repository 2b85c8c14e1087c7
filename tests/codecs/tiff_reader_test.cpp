// TIFF reader: the variants libtiff's tools and ImageMagick write (every
// photometric, depth, compression, predictor, fill order, planar layout,
// tiling, byte order and BigTIFF) read like tifftopnm; native pixel formats
// keep the stored samples; tags land in the parameters as exiftool lists
// them; damaged files end in the abort flag without a crash.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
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
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "support/settings.h"

using namespace kqtest;

namespace {

// All that one decode hands back. Take a fresh one for each read: progress is appended to, and the
// parameters and the mask are passed into the decoder as well as out of it.
struct TRead {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TKQMask> mask;
  bool aborting = false;
  int32_t pages = 0;
  std::vector<int> progress;
};

// The defaults read the first page whole: -1 for tile means no single tile and -1 for sub means
// the page itself, not one of its sub-images.
struct TReadOptions {
  bool native = false;
  bool preview = false;
  bool ignoreAlpha = false;
  int page = 0;
  int tile = -1;
  int sub = -1;
};

// Page, tile, sub-image and native format reach the decoder through the parameters, so they are
// set before the call. A preview passes no bitmap and fills just the parameters. Failure is
// reported through out.aborting, which the progress record points to, so a test must check that
// flag before it trusts the pixels.
void Read(const std::vector<uint8_t>& bytes, TRead& out, const TReadOptions& o = {}) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  out.params.SetIsNativePixelFormat(o.native);
  out.params.SetTIFF_ImageIndex(o.page);
  out.params.SetTIFF_GetTile(o.tile);
  out.params.SetTIFF_SubIndex(o.sub);
  TProgressRec p;
  p.Aborting = &out.aborting;
  p.fOnProgress = [&out](TObject*, int per) { out.progress.push_back(per); };
  KQDecodeTIFF(o.preview ? nullptr : &out.bitmap, s, out.pages, out.params, p, o.preview, out.mask,
               true, o.ignoreAlpha, false, false);
}

void ReadFile(const std::string& name, TRead& out, const TReadOptions& o = {}) {
  Read(ReadFileBytes(name), out, o);
}

// Largest difference of a colour channel; alpha, the fourth byte of each pixel, is left out.
// Differing sizes give 1000, above the 255 that bytes can differ by, so they exceed the tolerances
// used here. at receives the pixel's index in row order (byte 9 belongs to pixel 2) and keeps the
// caller's value when the images are equal.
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
  // Runs once before the tests of a suite, and for TiffPeer too, which inherits it. The fax
  // decoder needs its tables and LZW pages need a default decoder: without one they end in the
  // abort flag, as BadSizesAndMissingCoders shows.
  static void SetUpTestSuite() {
    KQCCITTInitialize();
    GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
  }
  TScratchDir dir{"kqtiff"};
};

// Adds source pictures for the peers to turn into TIFFs. Their 37 x 23 pixels are no multiple of 8
// or 16, so bilevel rows end inside a byte and 16 x 16 tiles overhang the right and bottom edges.
class TiffPeer : public TiffReader {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "tiffcp", "tifftopnm", "tiff2rgba", "pnmtotiff");
    const TRGBAImage photo = MakePicture(37, 23);
    WritePAM(dir / "rgb.pam", photo, false);
    WritePAM(dir / "rgba.pam", photo, true);
    WritePAM(dir / "grey.pam", photo, false, true);
    // The last argument is the largest sample value: 65535 gives two bytes a sample, for the
    // 16-bit variants.
    WritePAM(dir / "rgb16.pam", photo, false, false, 65535);
    WritePAM(dir / "grey16.pam", photo, false, true, 65535);
    WritePAM(dir / "pal.pam", MakePicture(37, 23, 40), false);
  }
  std::string Path(const std::string& n) { return dir / n; }
  // The cd is part of the command, so the tables can use bare file names while the test process
  // keeps its own working directory.
  bool Sh(const std::string& cmd) { return RunTool("cd " + dir.Dir() + " && " + cmd); }
};

// One file to make and the way to check it. The make command may leave helper files such as a.tif,
// but what is read is x.tif. The tolerance is the largest difference allowed in one colour
// channel.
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
    {"rgb16_planar", "convert rgb16.pam -depth 16 -interlace Plane -compress None x.tif", "", 1},
    {"grey8", "convert grey.pam -compress None x.tif", "", 0},
    {"grey8_miniswhite", "pnmtotiff -miniswhite < grey.pam > x.tif", "", 0},
    {"grey8_lzw_pred", "convert grey.pam -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "",
     0},
    {"grey4", "convert grey.pam -depth 4 -compress None x.tif", "", 0},
    {"grey4_packbits",
     "convert grey.pam -depth 4 -compress None a.tif && tiffcp -c packbits a.tif x.tif", "", 0},
    {"grey2", "convert grey.pam -depth 2 -compress None x.tif", "", 0},
    {"grey16", "convert grey16.pam -depth 16 -compress None x.tif", "", 0},
    {"grey16_bigendian",
     "convert grey16.pam -depth 16 -compress None a.tif && tiffcp -B a.tif x.tif", "", 0},
    {"bilevel_none", "convert grey.pam -threshold 50% -depth 1 -compress None x.tif", "", 0},
    {"bilevel_g3",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g3 a.tif x.tif",
     "", 0},
    {"bilevel_g3_2d",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g3:2d a.tif x.tif",
     "", 0},
    {"bilevel_g4",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g4 a.tif x.tif",
     "", 0},
    {"bilevel_g4_lsb",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c g4 -f lsb2msb "
     "a.tif x.tif",
     "", 0},
    {"bilevel_lsb",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -f lsb2msb a.tif "
     "x.tif",
     "", 0},
    {"bilevel_packbits",
     "convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -c packbits a.tif "
     "x.tif",
     "", 0},
    {"bilevel_miniswhite",
     "convert grey.pam -threshold 50% -depth 1 pbm:- | pnmtotiff -miniswhite > x.tif", "", 0},
    {"palette8", "convert pal.pam -type Palette -compress None x.tif", "", 0},
    {"palette8_lzw",
     "convert pal.pam -type Palette -compress None a.tif && tiffcp -c lzw a.tif x.tif", "", 0},
    {"palette4", "convert pal.pam -colors 12 -type Palette -depth 4 -compress None x.tif", "", 0},
    {"rgba_unassoc", "convert rgba.pam -compress None x.tif",
     "tiffcp -c none x.tif c.tif && convert c.tif -alpha off ppm:-", 0},
    {"cmyk8", "convert rgb.pam -colorspace CMYK -compress None x.tif", "", 6},
    {"cmyk8_lzw",
     "convert rgb.pam -colorspace CMYK -compress None a.tif && tiffcp -c lzw:2 a.tif x.tif", "", 6},
    {"cmyk16", "convert rgb16.pam -depth 16 -colorspace CMYK -compress None x.tif",
     "convert x.tif -depth 8 c.tif && tifftopnm c.tif", 6},
    {"lab8", "convert rgb.pam -colorspace Lab -compress None x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 32},
    {"lab8_im", "convert rgb.pam -colorspace Lab -compress None x.tif",
     "convert x.tif -depth 8 ppm:-", 6},
    {"jpeg_ycbcr", "convert rgb.pam -compress None a.tif && tiffcp -c jpeg a.tif x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    {"jpeg_ycbcr_tiles",
     "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 -c jpeg a.tif x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    // Photometric RGB with tables: red and blue must come out in place.
    {"jpeg_rgb_tables", "convert rgb.pam -compress None a.tif && tiffcp -c jpeg:r a.tif x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    {"jpeg_rgb_tiles",
     "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 -c jpeg:r a.tif x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
    {"jpeg_grey", "convert grey.pam -compress None a.tif && tiffcp -c jpeg a.tif x.tif",
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 2},
};

TEST_F(TiffPeer, VariantsReadLikeThePeers) {
  // The peers turn CMYK into colours by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  for (const TVariant& v : kVariants) {
    SCOPED_TRACE(v.name);
    // Without this, a make command that fails could leave the previous variant's x.tif to be read
    // and compared under the wrong name.
    std::remove(Path("x.tif").c_str());
    TRGBAImage expected;
    const std::string oracle = *v.oracle ? v.oracle : "tifftopnm x.tif";
    // A variant the peers cannot produce counts as a failure, but the loop goes on so that the
    // remaining variants are still checked.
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

// LZW and Deflate strips that tiffcp wrote, with and without the
// predictor, as grey, RGB and 16-bit samples, in strips of several rows, of
// one row and as one strip, and in tiles: read with three threads they give
// what tifftopnm gives, and the same pixels and progress as one thread;
// damaged data fails (or not) the same way on both, with the same rows.
TEST_F(TiffPeer, StripsDecodedOnThreadsReadLikeThePeers) {
  // Larger than the common pictures, so that there are many blocks to share out: 203 rows make 29
  // strips of 7 rows, or 51 strips of 4 with 3 rows in the last. Tiles of 32 x 32 make 10 columns
  // and 7 rows. With -r 1000, more than the height, the page is one strip.
  const TRGBAImage photo = MakePicture(301, 203);
  WritePAM(Path("big.pam"), photo, false);
  WritePAM(Path("bigg.pam"), photo, false, true);
  WritePAM(Path("big16.pam"), photo, false, false, 65535);
  WritePAM(Path("bigg16.pam"), photo, false, true, 65535);
  const TVariant variants[] = {
      {"rgb lzw:2, 7 rows", "convert big.pam -compress None a.tif && tiffcp -c lzw:2 -r 7 a.tif x.tif",
       "", 0},
      {"rgb lzw:2, one strip",
       "convert big.pam -compress None a.tif && tiffcp -c lzw:2 -r 1000 a.tif x.tif", "", 0},
      {"rgb lzw:2, rows of one row, lsb2msb",
       "convert big.pam -compress None a.tif && tiffcp -c lzw:2 -r 1 -f lsb2msb a.tif x.tif", "", 0},
      {"rgb lzw, 4 rows", "convert big.pam -compress None a.tif && tiffcp -c lzw -r 4 a.tif x.tif",
       "", 0},
      {"grey lzw:2, 5 rows",
       "convert bigg.pam -compress None a.tif && tiffcp -c lzw:2 -r 5 a.tif x.tif", "", 0},
      {"rgb16 lzw:2, 9 rows",
       "convert big16.pam -depth 16 -compress None a.tif && tiffcp -c lzw:2 -r 9 a.tif x.tif", "",
       1},
      {"grey16 lzw:2, big-endian",
       "convert bigg16.pam -depth 16 -compress None a.tif && tiffcp -B -c lzw:2 -r 3 a.tif x.tif",
       "", 0},
      {"rgb lzw:2, tiles",
       "convert big.pam -compress None a.tif && tiffcp -t -w 32 -l 32 -c lzw:2 a.tif x.tif", "", 0},
      {"rgb zip:2, 6 rows", "convert big.pam -compress None a.tif && tiffcp -c zip:2 -r 6 a.tif x.tif",
       "", 0},
  };
  for (const TVariant& v : variants) {
    SCOPED_TRACE(v.name);
    std::remove(Path("x.tif").c_str());
    TRGBAImage expected;
    ASSERT_TRUE(Sh(v.make) && PeerDecode("cd " + dir.Dir() + " && tifftopnm x.tif", expected));
    const std::vector<uint8_t> file = ReadFileBytes(Path("x.tif"));
    // Both reads take the same bytes. Each thread count holds for its own block, so the pool is
    // back to its former setting before the next read.
    TRead threaded, single;
    {
      TPoolThreadsScope pool(3);
      Read(file, threaded);
    }
    {
      TPoolThreadsScope pool(1);
      Read(file, single);
    }
    EXPECT_FALSE(threaded.aborting);
    const TRGBAImage got = FromBitmap(threaded.bitmap);
    int at = -1;
    EXPECT_LE(MaxDiff(got, expected, &at), v.tolerance) << "pixel " << at;
    // The threaded read was held to the peer within the tolerance; against the single-threaded
    // read it must match exactly, since the number of threads may not change a pixel.
    EXPECT_EQ(Diff(got, FromBitmap(single.bitmap), false), "");
    // The whole sequence of percentages is compared, so a threaded read must also report them in
    // the same order.
    EXPECT_EQ(threaded.progress, single.progress);

    // tiffcp puts the directory after the strips: bytes in the middle of
    // the data damaged, as a bad sector would.
    for (const uint8_t junk : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x00)}) {
      std::vector<uint8_t> damaged = file;
      // From two fifths to one half of the file: of 1000 bytes, 400 to 499 are overwritten. The
      // directory at the end stays whole, so the reader gets as far as decoding the strips.
      std::fill(damaged.begin() + damaged.size() * 2 / 5, damaged.begin() + damaged.size() / 2,
                junk);
      TRead damagedThreaded, damagedSingle;
      {
        TPoolThreadsScope pool(3);
        Read(damaged, damagedThreaded);
      }
      {
        TPoolThreadsScope pool(1);
        Read(damaged, damagedSingle);
      }
      // No outcome is demanded, only the same one twice: depending on the compression, damaged
      // data may still decode to some pixels.
      EXPECT_EQ(damagedThreaded.aborting, damagedSingle.aborting) << int(junk);
      // Compared even when both reads aborted, so the rows that were decoded before the failure
      // have to agree too.
      EXPECT_EQ(Diff(FromBitmap(damagedThreaded.bitmap), FromBitmap(damagedSingle.bitmap), false),
                "")
          << int(junk);
    }
  }
}

}  // namespace

namespace {

// A classic TIFF put together entry by entry, for the cases no peer writes.
struct TEntry {
  // The type is TIFF's field type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED. It
  // decides which of the two members below is written; the other stays empty.
  uint16_t tag, type;
  std::vector<uint32_t> v;   // SHORT, LONG, RATIONAL (numerator, denominator pairs)
  std::vector<uint8_t> raw;  // BYTE, ASCII, UNDEFINED
};

// Builds a file by appending. The usual order is Data for the pixels, Ifd with the offsets Data
// returned, then First with the offset Ifd returned. Directories may be chained or nested by
// passing such offsets on. Nothing is checked, so a test can write wrong sizes and offsets on
// purpose.
class TBuild {
 public:
  explicit TBuild(bool little = true) : le(little) {
    // The 8-byte header: the byte-order mark twice, 42, and a first-directory offset of 0 that
    // stands until First overwrites it. A file left with that 0 does not read.
    b = {uint8_t(le ? 'I' : 'M'), uint8_t(le ? 'I' : 'M')};
    Put(42, 2);
    Put(0, 4);
  }
  // Returns the offset of the bytes for use in a tag. A zero is added first when the file length
  // is odd, since TIFF wants its offsets even; that padding is not part of the data.
  uint32_t Data(const std::vector<uint8_t>& d) {
    if (b.size() & 1) b.push_back(0);
    const auto at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), d.begin(), d.end());
    return at;
  }
  // The directory (entries in the order given) after its out-of-line values.
  uint32_t Ifd(const std::vector<TEntry>& entries, uint32_t next = 0) {
    // Values are turned into bytes first, because their size decides whether they fit in the
    // entry. Larger ones must be in the file before the directory starts, or they would land among
    // its entries.
    std::vector<std::vector<uint8_t>> values;
    for (const TEntry& e : entries) values.push_back(Values(e));
    // Offsets of the values that exceed 4 bytes. Three SHORTs, as in Short(258, {8, 8, 8}), take 6
    // bytes and go out of line; a single SHORT or LONG stays in the entry and its slot here is
    // unused.
    std::vector<uint32_t> field(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      if (values[i].size() > 4) field[i] = Data(values[i]);
    if (b.size() & 1) b.push_back(0);
    const auto at = static_cast<uint32_t>(b.size());
    Put(static_cast<uint32_t>(entries.size()), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TEntry& e = entries[i];
      Put(e.tag, 2);
      Put(e.type, 2);
      // The count is in units of the type, not in bytes: three SHORTs count 3.
      Put(Count(e), 4);
      if (values[i].size() > 4) {
        Put(field[i], 4);
      } else {
        std::vector<uint8_t> f = values[i];
        // Padded behind the value, because TIFF aligns short values to the left of the field: a
        // big-endian SHORT 8 becomes 00 08 00 00.
        f.resize(4, 0);
        b.insert(b.end(), f.begin(), f.end());
      }
    }
    Put(next, 4);
    return at;
  }
  void First(uint32_t off) { Patch(4, off); }
  // Sets the link to the next directory afterwards, for chains that point forward to a directory
  // not yet built. The link lies behind the 2-byte count and the 12-byte entries: with 6 entries,
  // 74 bytes after the start.
  void Next(uint32_t ifd, uint32_t next) { Patch(ifd + 2 + 12 * Get16(ifd), next); }
  // The file so far. Public so that tests can read it or move it out once the directories are
  // linked.
  std::vector<uint8_t> b;

 private:
  // Rationals are stored as pairs, so {48, 1, 30, 1, 90, 1} counts 3. Byte types count the bytes
  // in raw, which may be none: an empty version tag gets a count of 0.
  static uint32_t Count(const TEntry& e) {
    if (!e.raw.empty() || e.type == 1 || e.type == 2 || e.type == 7)
      return static_cast<uint32_t>(e.raw.size());
    return static_cast<uint32_t>(e.type == 5 ? e.v.size() / 2 : e.v.size());
  }
  // Bytes of the value in the file's byte order. A SHORT takes 2 bytes and the other numeric types
  // 4 for each number, a rational being two LONGs in a row. Little-endian writes 0x0102 as 02 01,
  // big-endian as 01 02.
  std::vector<uint8_t> Values(const TEntry& e) const {
    if (e.type == 1 || e.type == 2 || e.type == 7) return e.raw;
    std::vector<uint8_t> out;
    const int n = e.type == 3 ? 2 : 4;
    for (uint32_t v : e.v)
      for (int k = 0; k < n; ++k) out.push_back(uint8_t(v >> (8 * (le ? k : n - 1 - k))));
    return out;
  }
  void Put(uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * (le ? k : n - 1 - k))));
  }
  // Overwrites 4 bytes already in the file, unlike Put, which appends; the position must lie
  // within what has been written.
  void Patch(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * (le ? k : 3 - k)));
  }
  uint32_t Get16(size_t at) const {
    return le ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
  }
  // Set in the initialiser list, before the constructor's body calls Put, which depends on it.
  bool le;
};

TEntry Short(uint16_t tag, std::vector<uint32_t> v) {
  return {tag, 3, std::move(v), {}};
}
TEntry Long(uint16_t tag, std::vector<uint32_t> v) {
  return {tag, 4, std::move(v), {}};
}
TEntry Raw(uint16_t tag, uint16_t type, std::vector<uint8_t> raw) {
  return {tag, type, {}, std::move(raw)};
}
// The closing zero belongs to the value and is counted, as TIFF requires: "N" gives 2 bytes and
// still fits in the entry.
TEntry Ascii(uint16_t tag, const std::string& s) {
  std::vector<uint8_t> raw(s.begin(), s.end());
  raw.push_back(0);
  return Raw(tag, 2, raw);
}

// One page of one strip: Pixels at the strip, the size and sample tags, and
// whatever else the case adds.
std::vector<uint8_t> OneStrip(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels,
                              std::vector<TEntry> more, uint32_t byteCount = UINT32_MAX) {
  // The pixels go in first, so that the strip offset is known when the directory is written. No
  // depth, photometric or compression tag is set here, so a case can test what the reader does
  // without them. The caller must not repeat the four tags below.
  TBuild t;
  const uint32_t at = t.Data(pixels);
  // Without a given byte count the strip's true size is written. Passing one lets the directory
  // disagree with the data, as StripByteCounts and the case of a strip past the end do.
  std::vector<TEntry> e = {
      Long(256, {w}), Long(257, {h}), Long(273, {at}),
      Long(279, {byteCount == UINT32_MAX ? uint32_t(pixels.size()) : byteCount})};
  e.insert(e.end(), more.begin(), more.end());
  // TIFF wants entries in ascending tag order and Ifd keeps the order it is given, so the added
  // tags are sorted in among the basic ones.
  std::sort(e.begin(), e.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  t.First(t.Ifd(e));
  return t.b;
}

// Uncompressed 8-bit black-is-zero grey in which pixel i holds i * 7 modulo 256, so neighbours
// differ and a shifted read shows: the second pixel is 7.
std::vector<uint8_t> Grey8Page(uint32_t w, uint32_t h, std::vector<TEntry> more = {}) {
  std::vector<uint8_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  more.push_back(Short(258, {8}));
  more.push_back(Short(262, {1}));
  return OneStrip(w, h, px, more);
}

// Takes green for the grey value, as the three channels of a grey pixel are equal.
uint8_t Grey(TKQBitmap& b, int x, int y) {
  return b.Pixels(x, y).g;
}

}  // namespace

TEST_F(TiffReader, HeaderVariants) {
  const std::vector<uint8_t> good = Grey8Page(4, 2);
  struct {
    const char* name;
    // Patches the header in place: bytes 0 and 1 are the order mark, 2 and 3 the version, 4 to 7
    // the first offset. Setting byte 7 to 0x7F puts the offset near 2 GB. With version 43, for
    // BigTIFF, bytes 4 and 5 are the offset size, which has to be 8.
    std::function<void(std::vector<uint8_t>&)> change;
    bool fails;
  } cases[] = {
      {"as built", [](std::vector<uint8_t>&) {}, false},
      {"version 7 still classic", [](std::vector<uint8_t>& f) { f[2] = 7; }, false},
      {"no byte-order mark", [](std::vector<uint8_t>& f) { f[0] = f[1] = 'X'; }, true},
      {"first offset 0", [](std::vector<uint8_t>& f) { f[4] = f[5] = f[6] = f[7] = 0; }, true},
      {"first offset past the end", [](std::vector<uint8_t>& f) { f[7] = 0x7F; }, true},
      {"BigTIFF with offset size 4", [](std::vector<uint8_t>& f) { f[2] = 43, f[4] = 4, f[5] = 0; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one patch does not carry over into the next.
    std::vector<uint8_t> f = good;
    c.change(f);
    TRead r;
    Read(f, r);
    EXPECT_EQ(r.aborting, c.fails);
    if (!c.fails) {
      // Pixel 1 of the built page holds 1 * 7, which shows that the page was decoded and not
      // merely accepted.
      EXPECT_EQ(Grey(r.bitmap, 1, 0), 7);
    }
  }
}

TEST_F(TiffReader, PagesOfAChainAndAMissingPage) {
  // Two pages whose chain loops back: each is counted once.
  TBuild t;
  std::vector<uint8_t> a(4, 10), b(4, 20);
  auto page = [&](uint32_t at) {
    return std::vector<TEntry>{Long(256, {2}),  Long(257, {2}),  Short(258, {8}),
                               Short(262, {1}), Long(273, {at}), Long(279, {4})};
  };
  // The link of the first page stays 0 for now, as the second page's offset is not known yet. The
  // second is built pointing back to the first, and Next then closes the loop.
  const uint32_t p0 = t.Ifd(page(t.Data(a)));
  const uint32_t p1 = t.Ifd(page(t.Data(b)), p0);
  t.Next(p0, p1);
  t.First(p0);
  for (int index : {0, 1, 2}) {
    SCOPED_TRACE(index);
    TRead r;
    TReadOptions o;
    o.page = index;
    Read(t.b, r, o);
    // The count is reported even when the page asked for does not exist, so a caller can tell how
    // many there are after a failed read.
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.aborting, index == 2);
    if (index < 2) {
      EXPECT_EQ(Grey(r.bitmap, 1, 1), index == 0 ? 10 : 20);
    }
  }
}

TEST_F(TiffReader, BilevelWithoutPhotometricDependsOnCompression) {
  // One 8-pixel row 0x80: the first pixel set. Uncompressed and fax pages
  // default to white-is-zero (set = black), the others to black-is-zero.
  const std::vector<TEntry> tags = {Short(258, {1}), Short(277, {1})};
  TRead plain;
  Read(OneStrip(8, 1, {0x80}, tags), plain);
  TRead packed;
  std::vector<TEntry> packTags = tags;
  packTags.push_back(Short(259, {32773}));
  // PackBits: -128 is skipped, then a literal of one byte.
  Read(OneStrip(8, 1, {0x80, 0x00, 0x80}, packTags), packed);
  ASSERT_FALSE(plain.aborting);
  ASSERT_FALSE(packed.aborting);
  // One bit a sample stays a 1-bit bitmap even without asking for the native format.
  EXPECT_EQ(plain.bitmap.PixelFormat(), kq1g);
  EXPECT_EQ(plain.params.TIFF_PhotometInterpret(), ioTIFF_WHITEISZERO);
  EXPECT_EQ(packed.params.TIFF_PhotometInterpret(), ioTIFF_BLACKISZERO);
  // The same bit pattern comes out inverted in the two files: the set first bit is black when zero
  // means white, and white when zero means black.
  EXPECT_EQ(Grey(plain.bitmap, 0, 0), 0);
  EXPECT_EQ(Grey(plain.bitmap, 1, 0), 255);
  EXPECT_EQ(Grey(packed.bitmap, 0, 0), 255);
  EXPECT_EQ(Grey(packed.bitmap, 1, 0), 0);
}

TEST_F(TiffReader, ParametersFromTags) {
  TBuild t;
  const uint32_t pixels = t.Data(std::vector<uint8_t>(4, 9));
  // EXIF with an 8-byte user comment; GPS with an empty version tag.
  const uint32_t exif = t.Ifd({Raw(37510, 7, {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0})});
  // The version tag has no bytes at all, and the expected result is 2.2.0.0. The latitude is given
  // as three rationals: 48/1, 30/1 and 90/1.
  const uint32_t gps = t.Ifd({Raw(0, 1, {}), Ascii(1, "N"), {2, 5, {48, 1, 30, 1, 90, 1}, {}}});
  // Tags 282 and 283 are the resolutions, 72/1 and 0/1, and 296 with value 3 makes their unit the
  // centimetre. Tag 297 holds the page number and the page count. 34665 and 34853 lead to the EXIF
  // and GPS directories built above.
  t.First(t.Ifd({Long(256, {2}),
                 Long(257, {2}),
                 Short(258, {8}),
                 Ascii(271, "Maker"),
                 Long(273, {pixels}),
                 Short(274, {6}),
                 Short(277, {1}),
                 Long(279, {4}),
                 {282, 5, {72, 1}, {}},
                 {283, 5, {0, 1}, {}},
                 Short(296, {3}),
                 Short(297, {2, 5}),
                 Ascii(305, "tool"),
                 Long(34665, {exif}),
                 Long(34853, {gps})}));
  TRead r;
  TReadOptions o;
  // Parameters are filled without decoding pixels, so no bitmap is involved.
  o.preview = true;
  Read(t.b, r, o);
  ASSERT_FALSE(r.aborting);
  const TIOParamsVals& p = r.params;
  EXPECT_EQ(p.Width(), 2);
  EXPECT_EQ(p.EXIF_Make(), "Maker");
  EXPECT_EQ(p.EXIF_Software(), "tool");
  EXPECT_EQ(p.TIFF_Orientation(), 6);
  EXPECT_EQ(p.TIFF_PageNumber(), 2);
  EXPECT_EQ(p.TIFF_PageCount(), 5);
  // Centimetres: 72 x 2.54 = 182.88 exactly in EXIF, rounded for DpiX; a
  // zero resolution takes the default.
  EXPECT_EQ(p.DpiX(), 183);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 182.88);
  EXPECT_EQ(p.DpiY(), GlobalSettings().DefaultDPIY());
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  // The length is given because the code ends in a zero byte, at which a plain C string would
  // stop.
  EXPECT_EQ(p.EXIF_UserCommentCode(), std::string("UNICODE\0", 8));
  EXPECT_EQ(p.EXIF_UserComment(), "");
  EXPECT_EQ(p.EXIF_GPSVersionID(), "2.2.0.0");
  // 48 degrees 30 minutes 90 seconds come back as 48 degrees 31 minutes 30.
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees(), 48);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes(), 31);
  // Compared with a margin: the seconds are what remains after degrees and minutes are split off,
  // so they carry rounding.
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds(), 30, 1e-6);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "");
  std::string data;
  KQTextToGPSVersion("2.3", data);
  // Two parts of the text become the bytes 2 and 3, and the missing two are filled with zeros to
  // the 4 bytes the tag holds.
  EXPECT_EQ(data, std::string("\x02\x03\x00\x00", 4));
}

TEST_F(TiffReader, AlphaMaskOfFourSampleRGB) {
  // Four samples, photometric RGB, no extra-samples tag: the fourth is alpha.
  const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60, 70, 80};
  const std::vector<uint8_t> f =
      OneStrip(2, 1, px, {Short(258, {8, 8, 8, 8}), Short(262, {2}), Short(277, {4})});
  TRead r;
  Read(f, r);
  ASSERT_FALSE(r.aborting);
  ASSERT_TRUE(r.mask);
  // The fourth byte of each pixel goes into the mask, and the colours beside it come out as
  // stored, not multiplied by it.
  EXPECT_EQ(r.mask->GetScanline(0)[0], 40);
  EXPECT_EQ(r.mask->GetScanline(0)[1], 80);
  EXPECT_EQ(r.bitmap.Pixels(1, 0).r, 50);
  // Ignored alpha leaves the caller's mask alone and gives the same colours.
  TRead ignored;
  ignored.mask = std::make_unique<TKQMask>();
  // A mask of 1 x 1 filled with 7, while the page is 2 pixels wide: a decoder that replaced or
  // refilled it would show in its width or its value.
  ignored.mask->AllocateBits(1, 1, 8);
  ignored.mask->Fill(7);
  TReadOptions o;
  o.ignoreAlpha = true;
  Read(f, ignored, o);
  EXPECT_EQ(ignored.mask->Width(), 1);
  EXPECT_EQ(ignored.mask->GetScanline(0)[0], 7);
  EXPECT_EQ(ignored.bitmap.Pixels(1, 0).r, 50);
}

TEST_F(TiffReader, StripByteCounts) {
  // A zero count reads to the end of the stream; a short uncompressed count
  // reads the rows the strip needs.
  for (uint32_t count : {0u, 3u}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> px(12);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(100 + i);
    TRead r;
    Read(OneStrip(4, 3, px, {Short(258, {8}), Short(262, {1}), Long(278, {3})}, count), r);
    EXPECT_FALSE(r.aborting);
    // The last pixel is number 2 * 4 + 3 = 11 and holds 100 + 11. Reading it proves that the data
    // was taken to its end and not just for the 3 bytes counted.
    EXPECT_EQ(Grey(r.bitmap, 3, 2), 111);
  }
}

// Strips that all name the same large bytes (a crafted file: 4,000 strips
// of one row, each counted as the whole 256 KB of data) are read a batch at
// a time by what they hold, not by their decoded rows: counting rows only
// put every strip's copy of the data, 1 GB, in one batch.
TEST_F(TiffReader, StripsNamingTheSameBytesAreReadInBoundedBatches) {
  // 4000 strips of 256 KB come to 1000 MB if they are copied together, while the decoded page
  // takes 400 KB. A batch limit based on decoded rows would therefore admit them together.
  constexpr uint32_t kWidth = 100, kHeight = 4000, kData = 256u << 10;
  std::vector<uint8_t> file;
  {
    TBuild t;
    std::vector<uint8_t> data(kData);
    // A fill pattern, not a Deflate stream: it begins with a zero byte, which is no zlib header.
    // What matters is the memory taken to hold the strips, not the pixels.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 2654435761u >> 13);
    const uint32_t at = t.Data(data);
    t.First(t.Ifd({Long(256, {kWidth}), Long(257, {kHeight}), Short(258, {8}),
                   Short(259, {8}), Short(262, {1}), Long(273, std::vector<uint32_t>(kHeight, at)),
                   Long(278, {1}), Long(279, std::vector<uint32_t>(kHeight, kData))}));
    file = std::move(t.b);
  }
  // Run in a child process, so that the peak is measured apart from memory the test program
  // already holds. The child returns 0 whether or not the read aborted; a crash or a run that does
  // not finish fails the check below.
  const TChildOutcome o = RunBoundedChild(
      [&] {
        TPoolThreadsScope pool(4);
        TRead r;
        Read(file, r);
        return 0;
      },
      120, int64_t(1) << 30);
  ASSERT_TRUE(o.Finished && o.Code == 0) << o.Describe();
  // Half of what every strip's copy takes together: room for the batches
  // and for a sanitizer's quarantine of freed buffers (256 MB).
  // Under ThreadSanitizer every page touched brings its shadow into the resident set: there
  // the read must only finish.
  if (PeakFollowsTheHeap())
    EXPECT_LT(o.PeakGrowthBytes, int64_t(kHeight) * kData / 2) << o.Describe();
}

TEST_F(TiffReader, OddWidthsStayInTheirRows) {
  // 12-bit grey, width 3: a pair and a half pair in 5 bytes a row.
  const std::vector<uint8_t> twelve = {0xAB, 0xCD, 0xEF, 0x12, 0x30};
  TRead r;
  TReadOptions native;
  native.native = true;
  Read(OneStrip(3, 1, twelve, {Short(258, {12}), Short(262, {1})}), r, native);
  ASSERT_FALSE(r.aborting);
  ASSERT_EQ(r.bitmap.PixelFormat(), kq16g);
  const auto* row = static_cast<const uint16_t*>(r.bitmap.Scanline(0));
  // Each 12-bit sample is moved to the top of its 16-bit word: AB CD EF holds ABC and DEF, which
  // become ABC0 and DEF0. The third sample comes from 12 3, and the last 4 bits of the row are
  // padding.
  EXPECT_EQ(row[0], 0xABC0);
  EXPECT_EQ(row[1], 0xDEF0);
  EXPECT_EQ(row[2], 0x1230);
  // Signed 16-bit grey: 0 is the middle, 0x8000.
  TRead sgn;
  // Tag 339 with value 2 marks the samples as signed. Adding 0x8000 maps the signed range onto the
  // unsigned one, so the darkest value, -32768, becomes 0.
  Read(OneStrip(1, 1, {0, 0}, {Short(258, {16}), Short(262, {1}), Short(339, {2})}), sgn, native);
  ASSERT_EQ(sgn.bitmap.PixelFormat(), kq16g);
  EXPECT_EQ(static_cast<const uint16_t*>(sgn.bitmap.Scanline(0))[0], 0x8000);
  // YCbCr 2 x 1, width 3: Y0 Y1 Cb Cr, Y2 - Cb Cr.
  const std::vector<uint8_t> ycc = {128, 128, 128, 128, 255, 0, 128, 128};
  TRead y;
  // Two pixels across share one Cb and one Cr, so a row of 3 pixels still takes two whole units of
  // 4 bytes, the second with a luma that lies outside the picture.
  Read(OneStrip(3, 1, ycc,
                {Short(258, {8, 8, 8}), Short(262, {6}), Short(277, {3}), Short(530, {2, 1})}),
       y);
  ASSERT_FALSE(y.aborting);
  EXPECT_EQ(y.bitmap.Pixels(0, 0).g, 128);
  // The third pixel must take the first luma of the second unit, 255. With Cb and Cr at 128 there
  // is no colour, so green equals luma.
  EXPECT_EQ(y.bitmap.Pixels(2, 0).g, 255);
}

TEST_F(TiffReader, PalettesWithoutAUsableColourMap) {
  // 4-bit palette without colour map: black, never an index past the map;
  // a 32-bit "palette" is no palette at all.
  TRead four;
  // The byte holds the indices 15 and 1, both of which would lie outside an empty map.
  Read(OneStrip(2, 1, {0xF1}, {Short(258, {4}), Short(262, {3})}), four);
  EXPECT_FALSE(four.aborting);
  EXPECT_EQ(four.bitmap.Pixels(0, 0).r, 0);
  TBuild t;
  const uint32_t px = t.Data(std::vector<uint8_t>(8, 1));
  t.First(t.Ifd({Long(256, {2}),
                 Long(257, {1}),
                 Short(258, {32}),
                 Short(262, {3}),
                 Long(273, {px}),
                 Long(279, {8}),
                 {320, 3, std::vector<uint32_t>(30, 1), {}}}));
  TRead wide;
  Read(t.b, wide);
  EXPECT_TRUE(wide.params.ColorMapCount() == 0);
}

TEST_F(TiffReader, BadSizesAndMissingCoders) {
  // Each of these files must end in the abort flag: either its directory cannot describe a
  // readable picture, or the data it names is not there.
  struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"huge", OneStrip(1000000, 1000000, {1, 2, 3}, {Short(258, {8}), Short(262, {1})})},
      {"zero width", OneStrip(0, 3, {1, 2, 3}, {Short(258, {8}), Short(262, {1})})},
      {"differing depths", OneStrip(1, 1, {1, 2, 3}, {Short(258, {8, 16, 8}), Short(277, {3})})},
      {"strip past the end",
       OneStrip(4, 4, {1, 2, 3}, {Short(258, {8}), Short(259, {32773})}, 900)},
      {"strip offset past the end",
       [] {
         // A file of 74 bytes whose strip is said to start at 1 GB.
         TBuild t;
         t.First(t.Ifd({Long(256, {2}), Long(257, {2}), Short(258, {8}), Long(273, {1u << 30}),
                        Long(279, {4})}));
         return t.b;
       }()},
      {"no strips",
       [] {
         TBuild t;
         t.First(t.Ifd({Long(256, {2}), Long(257, {2}), Short(258, {8})}));
         return t.b;
       }()},
      {"huge tiles",
       [] {
         TBuild t;
         // Sixteen bytes stand behind tiles that would decode to 900000 x 900000 = 810 billion
         // bytes, so the tile size has to be refused before a buffer is allocated for it.
         const uint32_t px = t.Data(std::vector<uint8_t>(16, 1));
         t.First(
             t.Ifd({Long(256, {4}), Long(257, {4}), Short(258, {8}), Short(262, {1}),
                    Long(322, {900000}), Long(323, {900000}), Long(324, {px}), Long(325, {16})}));
         return t.b;
       }()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRead r;
    Read(c.file, r);
    EXPECT_TRUE(r.aborting);
  }
  // LZW with no decoder anywhere.
  const auto saved = GlobalSettings().DefTIFF_LZWDECOMPFUNC();
  GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(nullptr);
  TRead r;
  // The reader can take a decoder from the parameters or from the settings, so both are cleared to
  // leave it with none. Compression 5 is LZW.
  r.params.SetTIFF_LZWDecompFunc(nullptr);
  Read(OneStrip(1, 1, {0x80}, {Short(258, {8}), Short(259, {5})}), r);
  GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(saved);
  EXPECT_TRUE(r.aborting);
}

#include "tiff_strip_support.h"

namespace {

// How a native bitmap's row bytes follow from the stored samples.
enum TStored { kCopy, kInvert8, kNot16, kWiden12, kHigh16Inverted };

// One stored layout and the native bitmap it must become. The rule in stored turns a row of the
// file into the expected row of the bitmap, so the check works on bytes and involves no colour
// conversion.
struct TNative {
  const char* name;
  const char* make;
  TKQPixelFormat format;
  TStored stored;
};

const TNative kNatives[] = {
    {"grey8", "convert grey.pam -compress None x.tif", kq8g, kCopy},
    {"grey8_white", "pnmtotiff -miniswhite < grey.pam > x.tif", kq8g, kInvert8},
    {"grey16", "convert grey16.pam -depth 16 -compress None x.tif", kq16g, kCopy},
    {"grey16_white", "convert grey16.pam -depth 16 -compress None x.tif && tiffset -s 262 0 x.tif",
     kq16g, kNot16},
    {"grey12", "convert grey16.pam -depth 12 -compress None x.tif", kq16g, kWiden12},
    {"rgb16", "convert rgb16.pam -depth 16 -compress None x.tif", kq48RGB, kCopy},
    {"cmyk8", "convert rgb.pam -colorspace CMYK -compress None x.tif", kqCMYK, kInvert8},
    {"cmyk16", "convert rgb16.pam -depth 16 -colorspace CMYK -compress None x.tif", kqCMYK,
     kHigh16Inverted},
    {"palette8", "convert pal.pam -type Palette -compress None x.tif", kq8p, kCopy},
    // Tiles land at their column in any native format.
    {"rgb16_tiles",
     "convert rgb16.pam -depth 16 -compress None a.tif && tiffcp -t -w 16 -l 16 a.tif x.tif",
     kq48RGB, kCopy},
    {"cmyk8_tiles",
     "convert rgb.pam -colorspace CMYK -compress None a.tif && tiffcp -t -w 16 -l 16 a.tif x.tif",
     kqCMYK, kInvert8},
};

// The row as the reader should store it, from the stored row.
std::vector<uint8_t> StoredToNative(const std::vector<uint8_t>& in, TStored how) {
  std::vector<uint8_t> out;
  switch (how) {
    case kCopy:
      return in;
    case kInvert8:
      // Serves white-is-zero grey and CMYK alike: in both, a stored 0 becomes 255 in the bitmap.
      for (uint8_t v : in) out.push_back(uint8_t(255 - v));
      return out;
    case kNot16:
      for (size_t k = 0; k + 1 < in.size(); k += 2) {
        // Inverts whole little-endian words: the bytes 34 12 are 0x1234, which becomes 0xEDCB and
        // is written as CB ED.
        const uint16_t v = uint16_t(~(in[k] | (in[k + 1] << 8)));
        out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
      }
      return out;
    case kWiden12:
      // Three bytes hold two samples. The condition also admits a last group of two bytes, which
      // holds one sample: 37 samples take 18 * 3 + 2 = 56 bytes, and the group at 54 is still
      // read.
      for (size_t k = 0; k + 2 < in.size() + 1; k += 3) {
        // The first sample is the first byte and the upper half of the second, the next one the
        // lower half and the third byte. Both end in the top 12 bits with zeros below, so AB CD EF
        // gives ABC0 and DEF0.
        const uint16_t a = uint16_t((in[k] << 8) | (in[k + 1] & 0xF0));
        out.push_back(uint8_t(a)), out.push_back(uint8_t(a >> 8));
        if (k + 2 < in.size()) {
          const uint16_t b = uint16_t(((in[k + 1] & 0x0F) << 12) | (in[k + 2] << 4));
          out.push_back(uint8_t(b)), out.push_back(uint8_t(b >> 8));
        }
      }
      return out;
    case kHigh16Inverted:
      // Starts at 1 because the high byte of a little-endian word comes second. The low byte is
      // dropped: 0x3456 gives 255 - 0x34 = 0xCB.
      for (size_t k = 1; k < in.size(); k += 2) out.push_back(uint8_t(255 - in[k]));
      return out;
  }
  return out;
}

}  // namespace

TEST_F(TiffPeer, NativeFormatsKeepTheStoredSamples) {
  KQ_REQUIRE_PEERS("tiffset");
  for (const TNative& n : kNatives) {
    SCOPED_TRACE(n.name);
    std::remove(Path("x.tif").c_str());
    // The peer rewrites the file as one uncompressed strip. Tiles and compression are gone from
    // n.tif, so its rows can be compared byte by byte, while the reader under test gets the
    // original x.tif.
    if (!Sh(n.make) || !Sh("tiffcp -s -c none -r 100000 x.tif n.tif")) {
      ADD_FAILURE() << "the peers could not make " << n.name;
      continue;
    }
    tiffstrip::TStripFile strip;
    ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(Path("n.tif")), strip));
    TRead r;
    TReadOptions o;
    o.native = true;
    ReadFile(Path("x.tif"), r, o);
    ASSERT_FALSE(r.aborting);
    ASSERT_EQ(r.bitmap.PixelFormat(), n.format);
    // One strip covers the page, so its size divided by the height is the stored length of a row,
    // including the bits that pad it to a whole byte.
    const size_t stored = strip.strip.size() / strip.height;
    // Counts the pixels alone: 37 pixels of 48 bits are 222 bytes. Whatever follows them in the
    // bitmap's scan line is not looked at.
    const size_t bytes = size_t(r.bitmap.Width()) * KQPixelFormatBits[n.format] / 8;
    for (int y = 0; y < r.bitmap.Height(); ++y) {
      const std::vector<uint8_t> row(strip.strip.begin() + y * stored,
                                     strip.strip.begin() + (y + 1) * stored);
      std::vector<uint8_t> want = StoredToNative(row, n.stored);
      want.resize(bytes);
      const auto* got = static_cast<const uint8_t*>(r.bitmap.Scanline(y));
      ASSERT_EQ(std::vector<uint8_t>(got, got + bytes), want) << "row " << y;
    }
  }
}

TEST_F(TiffPeer, AlphaOfStripsAndEdgeTiles) {
  // Unassociated alpha, in strips and in 16 x 16 tiles crossing both edges.
  ASSERT_TRUE(
      Sh("convert rgba.pam -compress None s.tif && tiffcp -t -w 16 -l 16 -c lzw:2 s.tif t.tif"));
  // The source picture itself is the reference here, since alpha and colours should survive both
  // layouts without any loss.
  const TRGBAImage source = [&] {
    TRGBAImage img;
    ParsePNM(ReadFileBytes(Path("rgba.pam")), img);
    return img;
  }();
  // In the tiled file 37 x 23 pixels take 3 x 2 tiles. The last column shows 5 of its 16 pixels
  // and the last row 7 of its 16 rows; the rest must reach neither the bitmap nor the mask.
  for (const char* name : {"s.tif", "t.tif"}) {
    SCOPED_TRACE(name);
    TRead r;
    ReadFile(Path(name), r);
    ASSERT_FALSE(r.aborting);
    ASSERT_TRUE(r.mask);
    ASSERT_EQ(r.mask->Width(), source.w);
    ASSERT_EQ(r.bitmap.Width(), source.w);
    ASSERT_EQ(r.bitmap.Height(), source.h);
    for (int y = 0; y < source.h; ++y)
      for (int x = 0; x < source.w; ++x) {
        // A mismatch stops the test at the first pixel, so a wrong layout gives one message and
        // not hundreds.
        ASSERT_EQ(r.mask->GetScanline(y)[x], source.At(x, y)[3]) << x << "," << y;
        ASSERT_EQ(r.bitmap.Pixels(x, y).r, source.At(x, y)[0]) << x << "," << y;
      }
  }
}

TEST_F(TiffPeer, OneTileAndPagesOfAMultiPageFile) {
  ASSERT_TRUE(Sh("convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 a.tif t.tif"));
  TRead whole, tile;
  ReadFile(Path("t.tif"), whole);
  TReadOptions o;
  o.tile = 3;  // second row of tiles, first column (3 tiles a row)
  ReadFile(Path("t.tif"), tile, o);
  ASSERT_FALSE(tile.aborting);
  // A single tile comes back at its full size even where it overhangs the picture: this one covers
  // 7 rows of it.
  ASSERT_EQ(tile.bitmap.Width(), 16);
  ASSERT_EQ(tile.bitmap.Height(), 16);
  // Stops at the picture's last row, 22. The 9 rows of the tile below it have no counterpart in
  // the whole page.
  for (int y = 0; 16 + y < whole.bitmap.Height(); ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(tile.bitmap.Pixels(x, y).g, whole.bitmap.Pixels(x, 16 + y).g) << x << "," << y;
  // Two pages: the second is read, a third fails and both report the count.
  ASSERT_TRUE(Sh("convert rgb.pam grey.pam -compress None m.tif"));
  for (int page : {1, 2}) {
    TRead r;
    TReadOptions p;
    p.page = page;
    ReadFile(Path("m.tif"), r, p);
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.aborting, page == 2);
  }
}

namespace {

// A little-endian one-page file whose directory (with the values after it)
// ends the file, rewritten with the directory first and the pixel data
// behind it; PixelsAt receives where the data now starts. Empty for other
// layouts.
std::vector<uint8_t> DirectoryFirst(const std::vector<uint8_t>& f, uint32_t& PixelsAt) {
  // The helpers below read little-endian numbers without checking bounds, so other byte orders and
  // files shorter than the header are turned away first.
  if (f.size() < 8 || f[0] != 'I') return {};
  auto u16 = [&](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at] | (b[at + 1] << 8));
  };
  auto u32 = [&](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24));
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
  };
  const uint32_t ifd = u32(f, 4);
  if (ifd < 8 || ifd >= f.size()) return {};
  // The layout is header, data, directory. In a file of 1000 bytes with the directory at 800 the
  // tail has 200 bytes, so the data, which began at 8, starts at 208 after the swap.
  const uint32_t tail = uint32_t(f.size()) - ifd;  // directory and its values
  PixelsAt = 8 + tail;
  // Offsets at or past the directory move down; pixel offsets move up.
  auto moveOffset = [&](uint32_t v) { return v >= ifd ? v - ifd + 8 : v + tail; };
  std::vector<uint8_t> out(f.begin(), f.begin() + 8);
  out.insert(out.end(), f.begin() + ifd, f.end());
  out.insert(out.end(), f.begin() + 8, f.begin() + ifd);
  put32(out, 4, 8);
  const uint32_t n = u16(out, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = 8 + 2 + 12 * i;
    const uint32_t tag = u16(out, e), type = u16(out, e + 2), count = u32(out, e + 4);
    const int size = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
    // Worked in 64 bits, as a large count times 8 would not fit in 32.
    const bool outOfLine = uint64_t(count) * size > 4;
    // Must come before the strip offsets are handled: the list of offsets has moved with the
    // directory, and it is looked up below at its new place.
    if (outOfLine) put32(out, e + 8, moveOffset(u32(out, e + 8)));
    if (tag == 273 || tag == 324) {
      // A single offset sits in the entry itself; several are in a list that the entry points to.
      const size_t at = outOfLine ? u32(out, e + 8) : e + 8;
      for (uint32_t k = 0; k < count; ++k) {
        if (type == 4)
          put32(out, at + 4 * k, moveOffset(u32(out, at + 4 * k)));
        else
          return {};
      }
    }
  }
  // The one page is also the last, so the link, which was copied as it stood, is cleared.
  put32(out, 8 + 2 + 12 * n, 0);
  return out;
}

}  // namespace

TEST_F(TiffPeer, DamagedFilesFailWithoutHarm) {
  // Cut anywhere inside the pixel data: the abort flag. Bytes changed
  // anywhere: no crash, no leak, no hang (ASan and the test's time watch).
  const char* makes[] = {
      "convert rgb.pam -compress None a.tif && tiffcp -r 4 -c lzw:2 a.tif x.tif",
      "convert rgb.pam -compress None a.tif && tiffcp -r 4 -c zip a.tif x.tif",
      "convert rgb.pam -compress None a.tif && tiffcp -t -w 16 -l 16 -c packbits a.tif x.tif",
      ("convert grey.pam -threshold 50% -depth 1 -compress None a.tif && tiffcp -r 5 -c g4 a.tif "
       "x.tif"),
      "convert rgb.pam -compress None a.tif && tiffcp -c jpeg a.tif x.tif",
      "convert rgb.pam -compress None a.tif && tiffcp -p separate a.tif x.tif",
  };
  // A fixed start gives the same damage on each run, so a failure can be repeated. The sequence
  // carries on from one file to the next.
  uint32_t seed = 12345;
  for (const char* make : makes) {
    SCOPED_TRACE(make);
    ASSERT_TRUE(Sh(make));
    const std::vector<uint8_t> good = ReadFileBytes(Path("x.tif"));
    // The peers put the pixels before the directory: moved behind it, every
    // cut inside them leaves a directory whose blocks the stream lacks.
    uint32_t pixelsAt = 0;
    const std::vector<uint8_t> moved = DirectoryFirst(good, pixelsAt);
    ASSERT_FALSE(moved.empty());
    TRead whole;
    // The rearranged file has to read whole first; otherwise an abort below could come from the
    // rearranging and not from the cut.
    Read(moved, whole);
    ASSERT_FALSE(whole.aborting);
    // About 30 cuts spread over the data, whatever its length. At least 1, or the loop would not
    // advance on a very small file.
    const uint32_t step = std::max<uint32_t>(1, uint32_t(moved.size() - pixelsAt) / 29);
    // (The last byte may be the padding before the peer's directory.)
    for (uint32_t cut = pixelsAt + 1; cut + 1 < moved.size(); cut += step) {
      TRead r;
      // The directory is complete in the shortened file, but at least one of the blocks it names
      // reaches past the end.
      Read(std::vector<uint8_t>(moved.begin(), moved.begin() + cut), r);
      EXPECT_TRUE(r.aborting) << "cut at " << cut;
    }
    for (int m = 0; m < 60; ++m) {
      std::vector<uint8_t> f = good;
      for (int k = 0; k < 4; ++k) {
        // A linear congruential generator that wraps at 32 bits. The remainder picks the position
        // and the top byte is the value written, so directory and header are hit as well as
        // pixels.
        seed = seed * 1664525u + 1013904223u;
        f[seed % f.size()] = uint8_t(seed >> 24);
      }
      TRead r;
      // Nothing is expected of the result, since a changed byte may still leave a readable file.
      // Returning at all is the test.
      Read(f, r);
    }
  }
}

TEST_F(TiffPeer, TagsAsExiftoolListsThem) {
  KQ_REQUIRE_PEERS("exiftool");
  ASSERT_TRUE(Sh("convert rgb.pam -compress None x.tif"));
  // A # after a tag name makes exiftool take the value as the raw number, such as 6 for an
  // orientation, instead of its printed text.
  ASSERT_TRUE(Sh(
      "exiftool -q -overwrite_original -Make=Acme -Model=M1 -Artist=Ann -Copyright=Cee "
      "-ImageDescription=Desc -DocumentName=Doc -PageName=Pg -Software=Sw "
      "'-ModifyDate=2024:01:02 03:04:05' -XResolution=300 -YResolution=150 -ResolutionUnit=inches "
      "-Orientation#=6 -ExposureTime=0.01 -FNumber=2.8 -ISO=200 -ExposureProgram#=2 "
      "'-DateTimeOriginal=2023:05:06 07:08:09' -FocalLength=35 -ExifIFD:Flash#=1 -MeteringMode#=5 "
      "-LightSource#=1 -ColorSpace#=1 -ExposureMode#=1 -WhiteBalance#=1 -DigitalZoomRatio=1.5 "
      "-FocalLengthIn35mmFormat=50 -SceneCaptureType#=2 -Contrast#=1 -Saturation#=1 "
      "-Sharpness#=2 -SubjectDistanceRange#=3 -ImageUniqueID=abc -SubSecTime=12 "
      "-GPSVersionID=2.3.0.0 -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=2.25 "
      "-GPSLongitudeRef=W -GPSAltitude=35 -GPSAltitudeRef#=1 -GPSMapDatum=WGS-84 -GPSSpeed=10 "
      "-GPSSpeedRef#=K -GPSImgDirection=90 -GPSImgDirectionRef=T -GPSDateStamp=2024:01:02 "
      "-XPTitle=Title -XPAuthor=Author -IFD0:Rating=3 -UserComment=Hello -InteropIndex=R98 x.tif"));
  TRead r;
  TReadOptions o;
  o.preview = true;
  ReadFile(Path("x.tif"), r, o);
  ASSERT_FALSE(r.aborting);
  const TIOParamsVals& p = r.params;
  auto gps = [](const std::string& ref, double d, double m, double s) {
    // Decimal degrees as exiftool -n prints them: 48 degrees 30 minutes give 48.5. The hemisphere
    // is compared separately, through the reference tags.
    return std::to_string(d + m / 60 + s / 3600);
  };
  using TGet = std::function<std::string()>;
  auto num = [](double v) { return std::to_string(v); };
  // The names are written as group and tag, exactly as the keys of the listing below are put
  // together; a different spelling would be reported as not listed. The getters return text for
  // numbers too, and the comparison decides how to read it.
  const std::pair<const char*, TGet> cases[] = {
      {"IFD0:Make", [&] { return p.EXIF_Make(); }},
      {"IFD0:Model", [&] { return p.EXIF_Model(); }},
      {"IFD0:Artist", [&] { return p.EXIF_Artist(); }},
      {"IFD0:Copyright", [&] { return p.EXIF_Copyright(); }},
      {"IFD0:ImageDescription", [&] { return p.TIFF_ImageDescription(); }},
      {"IFD0:DocumentName", [&] { return p.TIFF_DocumentName(); }},
      {"IFD0:PageName", [&] { return p.TIFF_PageName(); }},
      {"IFD0:Software", [&] { return p.EXIF_Software(); }},
      {"IFD0:ModifyDate", [&] { return p.EXIF_DateTime(); }},
      {"IFD0:XResolution", [&] { return num(p.EXIF_XResolution()); }},
      {"IFD0:YResolution", [&] { return num(p.DpiY()); }},
      {"IFD0:ResolutionUnit", [&] { return num(p.EXIF_ResolutionUnit()); }},
      {"IFD0:Orientation", [&] { return num(p.TIFF_Orientation()); }},
      {"IFD0:Rating", [&] { return num(p.EXIF_XPRating()); }},
      {"IFD0:XPTitle", [&] { return p.EXIF_XPTitle(); }},
      {"IFD0:XPAuthor", [&] { return p.EXIF_XPAuthor(); }},
      {"ExifIFD:ExposureTime", [&] { return num(p.EXIF_ExposureTime()); }},
      {"ExifIFD:FNumber", [&] { return num(p.EXIF_FNumber()); }},
      {"ExifIFD:ISO", [&] { return num(p.EXIF_ISOSpeedRatings(0)); }},
      {"ExifIFD:ExposureProgram", [&] { return num(p.EXIF_ExposureProgram()); }},
      {"ExifIFD:DateTimeOriginal", [&] { return p.EXIF_DateTimeOriginal(); }},
      {"ExifIFD:FocalLength", [&] { return num(p.EXIF_FocalLength()); }},
      {"ExifIFD:Flash", [&] { return num(p.EXIF_Flash()); }},
      {"ExifIFD:MeteringMode", [&] { return num(p.EXIF_MeteringMode()); }},
      {"ExifIFD:LightSource", [&] { return num(p.EXIF_LightSource()); }},
      {"ExifIFD:ColorSpace", [&] { return num(p.EXIF_ColorSpace()); }},
      {"ExifIFD:ExposureMode", [&] { return num(p.EXIF_ExposureMode()); }},
      {"ExifIFD:WhiteBalance", [&] { return num(p.EXIF_WhiteBalance()); }},
      {"ExifIFD:DigitalZoomRatio", [&] { return num(p.EXIF_DigitalZoomRatio()); }},
      {"ExifIFD:FocalLengthIn35mmFormat", [&] { return num(p.EXIF_FocalLengthIn35mmFilm()); }},
      {"ExifIFD:SceneCaptureType", [&] { return num(p.EXIF_SceneCaptureType()); }},
      {"ExifIFD:Contrast", [&] { return num(p.EXIF_Contrast()); }},
      {"ExifIFD:Saturation", [&] { return num(p.EXIF_Saturation()); }},
      {"ExifIFD:Sharpness", [&] { return num(p.EXIF_Sharpness()); }},
      {"ExifIFD:SubjectDistanceRange", [&] { return num(p.EXIF_SubjectDistanceRange()); }},
      {"ExifIFD:ImageUniqueID", [&] { return p.EXIF_ImageUniqueID(); }},
      {"ExifIFD:SubSecTime", [&] { return p.EXIF_SubsecTime(); }},
      {"ExifIFD:UserComment", [&] { return p.EXIF_UserComment(); }},
      {"InteropIFD:InteropIndex", [&] { return p.EXIF_InteropIndex(); }},
      {"GPS:GPSVersionID",
       [&] {
         // With -n exiftool separates the four version numbers by spaces and the parameters use
         // dots, so the dots are replaced before comparing.
         std::string v = p.EXIF_GPSVersionID();
         for (char& ch : v)
           if (ch == '.') ch = ' ';
         return v;
       }},
      {"GPS:GPSLatitudeRef", [&] { return p.EXIF_GPSLatitudeRef(); }},
      {"GPS:GPSLatitude",
       [&] {
         return gps("", p.EXIF_GPSLatitudeDegrees(), p.EXIF_GPSLatitudeMinutes(),
                    p.EXIF_GPSLatitudeSeconds());
       }},
      {"GPS:GPSLongitudeRef", [&] { return p.EXIF_GPSLongitudeRef(); }},
      {"GPS:GPSLongitude",
       [&] {
         return gps("", p.EXIF_GPSLongitudeDegrees(), p.EXIF_GPSLongitudeMinutes(),
                    p.EXIF_GPSLongitudeSeconds());
       }},
      {"GPS:GPSAltitudeRef", [&] { return p.EXIF_GPSAltitudeRef(); }},
      {"GPS:GPSAltitude", [&] { return num(p.EXIF_GPSAltitude()); }},
      {"GPS:GPSMapDatum", [&] { return p.EXIF_GPSMapDatum(); }},
      {"GPS:GPSSpeed", [&] { return num(p.EXIF_GPSSpeed()); }},
      {"GPS:GPSSpeedRef", [&] { return p.EXIF_GPSSpeedRef(); }},
      {"GPS:GPSImgDirection", [&] { return num(p.EXIF_GPSImgDirection()); }},
      {"GPS:GPSImgDirectionRef", [&] { return p.EXIF_GPSImgDirectionRef(); }},
      {"GPS:GPSDateStamp", [&] { return p.EXIF_GPSDateStamp(); }},
  };
  // One listing: "[Group] Tag : value" lines.
  std::map<std::string, std::string> listed;
  {
    // -G1 names the directory a tag was found in, -s prints tag names instead of descriptions, and
    // -a keeps tags that occur in several directories. The directory has to be right as well as
    // the value.
    const std::string text = CaptureText("exiftool -n -s -G1 -a " + Path("x.tif"));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      // The last line may lack its newline.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t close = line.find(']'), colon = line.find(" : ");
      // Lines without a group in brackets or without a separator carry no tag and are passed over.
      if (line.empty() || line[0] != '[' || close == std::string::npos ||
          colon == std::string::npos)
        continue;
      // The name is padded with blanks to line up the values, hence the trimming: "[IFD0] Make :
      // Acme" is filed as IFD0:Make with the value Acme.
      std::string tagName = line.substr(close + 1, colon - close - 1);
      tagName.erase(0, tagName.find_first_not_of(' '));
      tagName.erase(tagName.find_last_not_of(' ') + 1);
      listed[line.substr(1, close - 1) + ":" + tagName] = line.substr(colon + 3);
    }
  }
  for (const auto& [tag, get] : cases) {
    SCOPED_TRACE(tag);
    // Looked up before operator[] is used, which would add an empty entry and report a tag the
    // peer lacks as a wrong value.
    if (!listed.count(tag)) {
      ADD_FAILURE() << "exiftool does not list it";
      continue;
    }
    const std::string want = listed[tag];
    const std::string got = get();
    char* end = nullptr;
    const double w = std::strtod(want.c_str(), &end);
    // Compared as numbers only if the peer's whole text is one and starts with a digit, so 300
    // matches 300.000000. A date such as 2024:01:02 stops the conversion at its first colon and is
    // compared as text.
    if (end && *end == '\0' && !got.empty() && std::isdigit(static_cast<unsigned char>(want[0])))
      EXPECT_NEAR(std::strtod(got.c_str(), nullptr), w, 1e-4) << got << " vs " << want;
    else
      EXPECT_EQ(got, want);
  }
}

TEST_F(TiffPeer, OldStyleJPEGPages) {
  // A whole JPEG stream as the page's interchange format, and the same
  // stream as its one strip.
  ASSERT_TRUE(Sh("convert rgb.pam -quality 95 j.jpg"));
  TRGBAImage expected;
  ASSERT_TRUE(PeerDecode("convert " + Path("j.jpg") + " ppm:-", expected));
  const std::vector<uint8_t> jpeg = ReadFileBytes(Path("j.jpg"));
  const uint32_t n = static_cast<uint32_t>(jpeg.size());
  for (bool inStrip : {false, true}) {
    SCOPED_TRACE(inStrip ? "strip" : "interchange format");
    TBuild t;
    const uint32_t at = t.Data(jpeg);
    // Compression 6 is the old JPEG scheme and photometric 6 is YCbCr. The entries are appended in
    // ascending tag order by hand, since Ifd does not sort.
    std::vector<TEntry> e = {Long(256, {37}), Long(257, {23}), Short(258, {8, 8, 8}),
                             Short(259, {6}), Short(262, {6})};
    if (inStrip) {
      e.insert(e.end(), {Long(273, {at}), Short(277, {3}), Long(278, {23}), Long(279, {n})});
    } else {
      // Tags 513 and 514 give the place and length of the JPEG stream; this page has no strip tags
      // at all.
      e.insert(e.end(), {Short(277, {3}), Long(513, {at}), Long(514, {n})});
    }
    t.First(t.Ifd(e));
    TRead r;
    Read(t.b, r);
    ASSERT_FALSE(r.aborting);
    // Two JPEG decoders may round differently, so a difference of 2 is allowed.
    EXPECT_LE(MaxDiff(FromBitmap(r.bitmap), expected), 2);
    EXPECT_EQ(r.params.TIFF_Compression(), ioTIFF_OLDJPEG);
  }
}

TEST_F(TiffReader, GreyDepthsAndSoftwareShift) {
  struct {
    const char* name;
    // Samples of 2 and 4 bits are stretched to the full range: 15 of 15 and 3 of 3 both give 255.
    // Seven bits are only shifted up, so 127 becomes 254.
    uint32_t bits;
    std::vector<uint8_t> px;
    // Written as tag 305 unless empty. One such text changes how far 16-bit samples are shifted:
    // 0x0FFF gives 0x0F when shifted by 8 and 0xFF when shifted by 4, and 0x0100 shifted by 4
    // gives 0x10.
    std::string software;
    uint8_t first, second;
  } cases[] = {
      {"4-bit 0x0F", 4, {0x0F}, "", 0, 255},
      {"2-bit 3", 2, {0xC0}, "", 255, 0},
      {"7-bit 127", 7, {0xFE, 0x00}, "", 254, 0},
      {"16-bit shifted by 8", 16, {0xFF, 0x0F, 0x00, 0x10}, "", 0x0F, 0x10},
      {"16-bit shifted by 4", 16, {0xFF, 0x0F, 0x00, 0x01}, "Look@Molli v1.1 x", 255, 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TEntry> tags = {Short(258, {c.bits}), Short(262, {1})};
    if (!c.software.empty()) tags.push_back(Ascii(305, c.software));
    TRead r;
    Read(OneStrip(2, 1, c.px, tags), r);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(Grey(r.bitmap, 0, 0), c.first);
    EXPECT_EQ(Grey(r.bitmap, 1, 0), c.second);
  }
}

TEST_F(TiffReader, SubImageReplacesThePage) {
  TBuild t;
  const uint32_t a = t.Data(std::vector<uint8_t>(4, 30)), b = t.Data(std::vector<uint8_t>(1, 90));
  // The sub-image is a directory of its own, 1 x 1 with value 90. It is reached through tag 330 of
  // the page and is not linked into the chain of pages.
  const uint32_t sub = t.Ifd({Long(256, {1}), Long(257, {1}), Short(258, {8}), Short(262, {1}),
                              Long(273, {b}), Long(279, {1})});
  t.First(t.Ifd({Long(256, {2}), Long(257, {2}), Short(258, {8}), Short(262, {1}), Long(273, {a}),
                 Long(279, {4}), Long(330, {sub})}));
  for (int index : {-1, 0}) {
    SCOPED_TRACE(index);
    TRead r;
    TReadOptions o;
    o.sub = index;
    Read(t.b, r, o);
    ASSERT_FALSE(r.aborting);
    // Index -1 gives the page itself, 0 its first sub-image. Size and value both differ between
    // the two, so a mix of one's tags with the other's pixels would show.
    EXPECT_EQ(r.bitmap.Width(), index < 0 ? 2 : 1);
    EXPECT_EQ(Grey(r.bitmap, 0, 0), index < 0 ? 30 : 90);
  }
}

TEST_F(TiffPeer, FaxPhotometricsAreNegatives) {
  KQ_REQUIRE_PEERS("tiffset");
  // Both files hold the same fax data. tiffset then changes just the photometric tag, 0 for
  // white-is-zero and 1 for black-is-zero, so a reader that ignored the tag would give two equal
  // pictures.
  ASSERT_TRUE(
      Sh("convert grey.pam -threshold 50% -depth 1 -compress None a.tif && "
         "tiffcp -c g4 a.tif w.tif && tiffset -s 262 0 w.tif && tiffcp -c g4 a.tif b.tif && "
         "tiffset -s 262 1 b.tif"));
  TRead white, black;
  ReadFile(Path("w.tif"), white);
  ReadFile(Path("b.tif"), black);
  ASSERT_FALSE(white.aborting);
  ASSERT_FALSE(black.aborting);
  for (int y = 0; y < white.bitmap.Height(); ++y)
    for (int x = 0; x < white.bitmap.Width(); ++x)
      ASSERT_EQ(Grey(white.bitmap, x, y), 255 - Grey(black.bitmap, x, y)) << x << "," << y;
}

TEST_F(TiffReader, AFileInsideAStreamKeepsItsSubDirectories) {
  // Offsets count from the header, for the EXIF and GPS directories too.
  TBuild t;
  // The builder's offsets count from its own header, and the prefix is put in front afterwards
  // without adjusting them: in the stream each target lies 6 bytes further on.
  const uint32_t px = t.Data({1, 2});
  const uint32_t exif = t.Ifd({{33434, 5, {1, 250}, {}}});
  const uint32_t gps = t.Ifd({Ascii(1, "S"), {2, 5, {10, 1, 0, 1, 0, 1}, {}}});
  t.First(t.Ifd({Long(256, {2}), Long(257, {1}), Short(258, {8}), Short(262, {1}), Long(273, {px}),
                 Long(279, {2}), Long(34665, {exif}), Long(34853, {gps})}));
  std::vector<uint8_t> stream = {'p', 'r', 'e', 'f', 'i', 'x'};
  stream.insert(stream.end(), t.b.begin(), t.b.end());
  TKQMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
  // The reader takes the current position for the start of the file. The decoder is called
  // directly here, as Read starts at the beginning of the stream.
  s.SetPosition(6);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  std::unique_ptr<TKQMask> mask;
  TKQBitmap bitmap;
  int32_t pages = 0;
  KQDecodeTIFF(&bitmap, s, pages, params, p, false, mask, true, false, false, false);
  ASSERT_FALSE(aborting);
  // A reader that took offsets from the start of the stream would miss the second pixel, the
  // exposure time and the latitude, which need the pixel, EXIF and GPS offsets in turn.
  EXPECT_EQ(bitmap.Pixels(1, 0).g, 2);
  EXPECT_DOUBLE_EQ(params.EXIF_ExposureTime(), 1.0 / 250);
  EXPECT_EQ(params.EXIF_GPSLatitudeRef(), "S");
  EXPECT_DOUBLE_EQ(params.EXIF_GPSLatitudeDegrees(), 10);
}

TEST_F(TiffReader, OrientationAppliedOnRequest) {
  // Orientation 3: turned by 180 degrees; the parameters keep the file's value.
  const std::vector<uint8_t> f =
      OneStrip(2, 1, {10, 20}, {Short(258, {8}), Short(262, {1}), Short(274, {3})});
  TRead kept, turned;
  Read(f, kept);
  // The turning is off unless asked for, so the first read leaves the pixels in stored order.
  turned.params.SetTIFF_EnableAdjustOrientation(true);
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  TProgressRec p;
  p.Aborting = &turned.aborting;
  KQDecodeTIFF(&turned.bitmap, s, turned.pages, turned.params, p, false, turned.mask, true, false,
               false, false);
  ASSERT_FALSE(turned.aborting);
  EXPECT_EQ(Grey(kept.bitmap, 0, 0), 10);
  // Half a turn of a row of two pixels swaps them: 10, 20 becomes 20, 10.
  EXPECT_EQ(Grey(turned.bitmap, 0, 0), 20);
  EXPECT_EQ(turned.params.TIFF_Orientation(), 3);
}

TEST_F(TiffReader, ProgressRisesToTheEnd) {
  // PackBits: each row a literal run of 8 bytes.
  std::vector<uint8_t> px;
  for (int y = 0; y < 50; ++y) {
    // A PackBits count of n stands for n + 1 literal bytes, so 7 announces the 8 pixels of the
    // row.
    px.push_back(7);
    px.insert(px.end(), 8, uint8_t(y));
  }
  TRead r;
  Read(OneStrip(8, 50, px, {Short(258, {8}), Short(262, {1}), Short(259, {32773})}), r);
  ASSERT_FALSE(r.aborting);
  ASSERT_FALSE(r.progress.empty());
  // Equal values in a row are allowed; a step back is not.
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
  EXPECT_EQ(r.progress.back(), 100);
  EXPECT_EQ(Grey(r.bitmap, 3, 49), 49);
}

// Horizontal differencing undone for every sample layout, in place and
// from one buffer into another, against the sum worked sample by sample:
// the usual 1, 3 and 4 channels keep their sums in registers or vectors
// (rows shorter than a vector, and the bytes after the last, included), the
// others take the general loop.
TEST(TiffPredictor, UndoneForEveryLayout) {
  struct TCase {
    int spp, bps;
    bool littleEndian, singleSample;
  };
  const TCase cases[] = {
      {1, 8, true, false},   {2, 8, true, false},   {3, 8, true, false},  {4, 8, true, false},
      {5, 8, true, false},   {3, 8, true, true},    {1, 16, true, false}, {3, 16, true, false},
      {3, 16, false, false}, {4, 16, false, false},
  };
  for (const TCase& k : cases)
    for (const int32_t width : {1, 5, 6, 37, 301}) {
      SCOPED_TRACE(std::to_string(width) + " pixels of " + std::to_string(k.spp) + " samples of " +
                   std::to_string(k.bps) + " bits" + (k.littleEndian ? "" : ", big-endian") +
                   (k.singleSample ? ", one plane" : ""));
      // The context is filled by hand with the fields set below and no file is read, so the
      // predictor is tested alone.
      TTIFFReaderContext c;
      c.Predictor = 2;
      c.Compression = kTIFFCompLZW;
      c.SamplesPerPixel = k.spp;
      c.BitsPerSample = k.bps;
      c.LittleEndian = k.littleEndian;
      // The distance to the previous sample of the same channel: 3 in interleaved RGB, but 1 when
      // a row holds a single plane, whatever the number of samples per pixel.
      const int stride = k.singleSample ? 1 : k.spp, bytes = k.bps / 8;
      const int64_t n = int64_t(width) * stride, length = n * bytes;
      std::vector<uint8_t> diffs(static_cast<size_t>(length));
      // A spread of byte values, so that the sums overflow and wrap often.
      for (size_t i = 0; i < diffs.size(); ++i) diffs[i] = uint8_t(i * 2654435761u >> 11);
      // The running sum of each channel, carries within a 16-bit word.
      std::vector<uint8_t> expected = diffs;
      const int lo = k.littleEndian ? 0 : 1, hi = 1 - lo;
      // Starts at the second pixel, as the first is stored as it is. The order matters: the sample
      // a stride back must already be summed when it is added.
      for (int64_t s = stride; s < n; ++s) {
        if (bytes == 1) {
          expected[s] = uint8_t(expected[s] + expected[s - stride]);
          continue;
        }
        uint8_t* w = &expected[2 * s];
        const uint8_t* p = &expected[2 * (s - stride)];
        // Added as a 16-bit word in the file's byte order, so that a carry passes from the low
        // byte to the high one: 0x00FF + 0x0001 is 0x0100. A carry out of the high byte is
        // dropped.
        const unsigned v = unsigned(w[hi] << 8 | w[lo]) + unsigned(p[hi] << 8 | p[lo]);
        w[lo] = uint8_t(v), w[hi] = uint8_t(v >> 8);
      }
      std::vector<uint8_t> inPlace = diffs;
      c.UndoPredictor(inPlace.data(), width, k.singleSample);
      EXPECT_EQ(inPlace, expected);
      // Filled with a marker and not with zeros, so that bytes the function fails to write do not
      // pass for a sum of 0.
      std::vector<uint8_t> apart(diffs.size(), 0xA5);
      ASSERT_TRUE(c.UndoPredictor(diffs.data(), apart.data(), width, k.singleSample, length));
      EXPECT_EQ(apart, expected);
      // Bytes that are not the row's samples are left to the caller.
      EXPECT_FALSE(c.UndoPredictor(diffs.data(), apart.data(), width, k.singleSample, length + 1));
    }
  // No predictor, or samples it does not cover: nothing is written.
  TTIFFReaderContext none;
  none.Compression = kTIFFCompLZW;
  none.BitsPerSample = 8;
  uint8_t from[4] = {1, 2, 3, 4}, to[4] = {};
  EXPECT_FALSE(none.UndoPredictor(from, to, 4, false, 4));
  none.Predictor = 2;
  none.BitsPerSample = 32;
  EXPECT_FALSE(none.UndoPredictor(from, to, 1, false, 4));
  EXPECT_EQ(to[0], 0);
}
