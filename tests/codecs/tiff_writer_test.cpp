// TIFF writer: every compression and working format read back by libtiff's
// tools and by our reader; the directory the default page gets; how the
// parameters and the bitmap are reconciled; strip plans, PackBits and the
// predictor; tag-only pages; page insertion into a chain, and the chains
// and streams it must refuse without touching a byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/compression_streams.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/iptc_info.h"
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

// Copies the whole stream from its first byte, wherever the stream's position stands.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// What one encoder run left behind: the stream's full contents, the abort flag and the return
// value, which the tests expect to be the page count after success and 0 after a refused
// insertion.
struct TWritten {
  std::vector<uint8_t> bytes;
  bool aborting = false;
  int32_t result = 0;
};

// Runs the encoder on a memory stream preloaded with existing, rewound so that the encoder starts
// at the header. Failure is reported through the flag pr points at, so a caller must look at
// aborting before trusting the bytes.
TWritten Encode(TKQBitmap* b, TIOParamsVals& p, bool insert = false,
                const std::vector<uint8_t>& existing = {}) {
  TMemoryStream s;
  if (!existing.empty()) s.Write(existing.data(), int64_t(existing.size()));
  s.Seek(0, soBeginning);
  TWritten w;
  TProgressRec pr;
  pr.Aborting = &w.aborting;
  w.result = KQEncodeTIFF(s, insert, b, p, pr);
  w.bytes = Bytes(s);
  return w;
}

// One directory entry as written.
struct TEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Little-endian, like the files the writer makes. A read past the end gives 0, so a truncated file
// fails an expectation instead of reading outside the vector.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return at + 4 <= f.size() ? uint32_t(KQGetUInt(&f[at], 4, true)) : 0;
}
uint16_t U16(const std::vector<uint8_t>& f, size_t at) {
  return at + 2 <= f.size() ? uint16_t(KQGetUInt(&f[at], 2, true)) : 0;
}

// The entries of directory number Page, and its next link.
std::vector<TEntry> Directory(const std::vector<uint8_t>& f, int Page = 0,
                              uint32_t* Next = nullptr) {
  uint32_t ifd = U32(f, 4);
  // Each step reads the link behind the two-byte count and the twelve-byte entries. A page beyond
  // the chain ends with ifd at 0, which returns an empty list and leaves Next untouched.
  for (int i = 0; i < Page && ifd; ++i) ifd = U32(f, ifd + 2 + 12 * size_t(U16(f, ifd)));
  std::vector<TEntry> out;
  if (!ifd || ifd + 2 > f.size()) return out;
  const uint16_t n = U16(f, ifd);
  for (size_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    // The value field is kept as four raw bytes whatever the type; Values sorts out whether it
    // holds the data or an offset.
    out.push_back({U16(f, e), U16(f, e + 2), U32(f, e + 4), U32(f, e + 8)});
  }
  if (Next) *Next = U32(f, ifd + 2 + 12 * size_t(n));
  return out;
}

// Returns null for an absent tag. The pointer goes into d, so the directory must be kept in a
// variable for as long as the entry is used.
const TEntry* Find(const std::vector<TEntry>& d, uint16_t tag) {
  for (const TEntry& e : d)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Values of a SHORT or LONG entry.
std::vector<uint32_t> Values(const std::vector<uint8_t>& f, const TEntry& e) {
  std::vector<uint32_t> v;
  const int size = e.type == 3 ? 2 : 4;
  // Data of up to four bytes sits in the entry itself: two SHORTs fit, while the three SHORTs of
  // an RGB page's tag 258 take six bytes and live at an offset.
  const bool inl = e.count * size <= 4;
  for (uint32_t i = 0; i < e.count; ++i) {
    if (inl) {
      // In a little-endian file the first SHORT is the low half, so 0x00020001 yields 1 and then
      // 2.
      v.push_back(size == 2 ? (e.value >> (16 * i)) & 0xFFFF : e.value);
    } else {
      v.push_back(size == 2 ? U16(f, e.value + 2 * i) : U32(f, e.value + 4 * i));
    }
  }
  return v;
}

// Pictures in each working format.
void Fill(TKQBitmap& b, TKQPixelFormat f, const TRGBAImage& img) {
  // The 24-bit picture is made first in every case. The two formats painted by hand below take the
  // green sample as their grey value; the remaining ones are converted from this bitmap.
  ToBitmap(img, b, false);
  if (f == kq24RGB) return;
  if (f == kq1g) {
    b.Allocate(img.w, img.h, kq1g);
    for (int y = 0; y < img.h; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      // Bits are only ever set here, never cleared, so this counts on Allocate handing over zeroed
      // rows. The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
      for (int x = 0; x < img.w; ++x)
        if (img.At(x, y)[1] > 120) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return;
  }
  if (f == kq16g) {
    b.Allocate(img.w, img.h, kq16g);
    for (int y = 0; y < img.h; ++y) {
      auto* row = static_cast<uint16_t*>(b.GetScanline(y));
      for (int x = 0; x < img.w; ++x) row[x] = uint16_t(img.At(x, y)[1] * 257 + (x & 1));
    }
    return;
  }
  b.SetPixelFormat(f);
}

// The suite setup prepares the CCITT coder and registers the LZW functions in the global settings
// before the first test runs. Tests declared with plain TEST do not get this setup, so they must
// not depend on it. The scratch directory belongs to one test at a time, because googletest builds
// a new fixture for each.
class TiffWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KQCCITTInitialize();
    GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
    GlobalSettings().SetDefTIFF_LZWCOMPFUNC(KQTIFFLZWCompress);
  }
  TScratchDir dir{"kqtiffw"};
  // The default name is the x.tif that the peer commands ask for. Each save replaces the previous
  // one, so the peers have to run before the next case is saved.
  std::string Save(const std::vector<uint8_t>& bytes, const std::string& name = "x.tif") {
    WriteFileBytes(dir / name, bytes);
    return dir / name;
  }
};

// Our reader, to kq24RGB (or the native format when asked).
bool ReadBack(const std::vector<uint8_t>& bytes, TKQBitmap& b, int page = 0, bool native = false,
              int32_t* pages = nullptr) {
  // The stream reads straight from the caller's vector, which therefore has to outlive the call.
  // The result is the decoder's abort flag inverted, and pages receives the count the decoder
  // reports.
  TKQMemStream s(bytes.data(), int64_t(bytes.size()));
  TIOParamsVals p(nullptr);
  p.SetTIFF_ImageIndex(page);
  p.SetIsNativePixelFormat(native);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  std::unique_ptr<TKQMask> mask;
  int32_t n = 0;
  KQDecodeTIFF(&b, s, n, p, pr, false, mask, true, true, false, false);
  if (pages) *pages = n;
  return !aborting;
}

// Largest difference of any colour sample; alpha, every fourth byte, is skipped. Pictures of
// different sizes give 1000, which no tolerance admits since 8-bit samples differ by 255 at most.
int MaxDiff(const TRGBAImage& a, const TRGBAImage& b) {
  if (a.w != b.w || a.h != b.h) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a.px[i]) - int(b.px[i])));
  return worst;
}

// Average difference over the colour samples only, with the same 1000 for a size mismatch. Three
// of every four bytes count: a 37 by 23 picture has 3404 bytes and is divided by 2553.
double MeanDiff(const TRGBAImage& a, const TRGBAImage& b) {
  if (a.w != b.w || a.h != b.h) return 1000;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.px[i]) - int(b.px[i]));
  return sum / (a.px.size() * 3 / 4);
}

// One row of the big round trip: the bitmap to build, the parameters to ask for, and how the
// result is judged. The format and the requested bits and samples may disagree on purpose, which
// makes the writer convert.
struct TCase {
  const char* name;
  TKQPixelFormat format;
  int colours;  // 0: full picture; else limited palette
  bool alpha;
  int bits, samples;
  TIOTIFFPhotometInterpret pi;
  TIOTIFFCompression comp;
  int zip;
  // "" tifftopnm x.tif; else a command printing the peer's PNM
  const char* oracle;
  // Applied to the peer's picture and to our own reading alike; rows with ownJpeg set ignore it
  // and use the fixed JPEG limits in the test.
  int tolerance;   // against the bitmap
  bool ownJpeg;    // compare with our own decode instead of the bitmap
};

// A colours value of -2 asks for black and white pixels in a 24-bit bitmap. The test recognises
// jpeg7_grey by its name, so renaming that row would silently turn it into a second colour JPEG
// case.
const TCase kCases[] = {
    {"rgb_none", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, "", 0, false},
    {"rgb_lzw_pred", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 1, "", 0, false},
    {"rgb_packbits", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_PACKBITS, 1, "", 0, false},
    {"rgb_zip0", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_ZIP, 0, "", 0, false},
    {"rgb_zip2", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_DEFLATE, 2, "", 0, false},
    {"rgb_zip_level9", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_ZIP, 9, "", 0, false},
    // Unassociated alpha: the samples as stored, not blended for display.
    {"rgba_none", kq24RGB, 0, true, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1,
     "tifftopnm -byrow x.tif", 0, false},
    {"rgba_lzw", kq24RGB, 0, true, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 1, "tifftopnm -byrow x.tif", 0,
     false},
    {"rgba_packbits", kq24RGB, 0, true, 8, 3, ioTIFF_RGB, ioTIFF_PACKBITS, 1,
     "tifftopnm -byrow x.tif", 0, false},
    {"grey_as_palette", kq8g, 0, false, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_LZW, 1, "", 0, false},
    {"grey8_zip", kq8g, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_ZIP, 1, "", 0, false},
    {"grey16", kq16g, 0, false, 16, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 1, "", 1, false},
    {"palette8", kq24RGB, 40, false, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 1, "", 0,
     false},
    {"palette8_lzw", kq24RGB, 40, false, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_LZW, 1, "", 0, false},
    {"palette4_packbits", kq24RGB, 12, false, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_PACKBITS, 1, "", 0,
     false},
    {"kq8p", kq8p, 40, false, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_ZIP, 1, "", 0, false},
    {"bilevel_none", kq1g, 0, false, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 1, "", 0,
     false},
    {"bilevel_packbits", kq1g, 0, false, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS, 1, "", 0,
     false},
    {"bilevel_lzw", kq1g, 0, false, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_LZW, 1, "", 0, false},
    {"bilevel_mh", kq1g, 0, false, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_CCITT1D, 1, "", 0, false},
    {"bilevel_g3", kq1g, 0, false, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_G3FAX1D, 1, "", 0, false},
    {"bilevel_g3_2d", kq1g, 0, false, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_G3FAX2D, 1, "", 0, false},
    {"bilevel_g4", kq1g, 0, false, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_G4FAX, 1, "", 0, false},
    {"two_colours_g4", kq24RGB, -2, false, 1, 1, ioTIFF_WHITEISZERO, ioTIFF_G4FAX, 1, "", 0,
     false},
    {"rgb48_lzw", kq48RGB, 0, false, 16, 3, ioTIFF_RGB, ioTIFF_LZW, 1, "", 1, false},
    {"cmyk", kqCMYK, 0, false, 8, 4, ioTIFF_CMYK, ioTIFF_LZW, 1, "", 6, false},
    {"cmyk_from_rgb", kq24RGB, 0, false, 8, 4, ioTIFF_CMYK, ioTIFF_PACKBITS, 1, "", 6, false},
    {"cielab_lzw", kq24RGB, 0, false, 8, 3, ioTIFF_CIELAB, ioTIFF_LZW, 1,
     "convert x.tif -depth 8 ppm:-", 12, false},
    {"jpeg7", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_JPEG, 1,
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 0, true},
    {"jpeg7_grey", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_JPEG, 1,
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 0, true},
    {"jpeg6", kq24RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_OLDJPEG, 1,
     "tiff2rgba x.tif r.tif && tifftopnm r.tif", 0, true},
    // Formats without TIFF rows of their own go out as kq24RGB.
    {"kq32RGB", kq32RGB, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 1, "", 0, false},
    {"kqCIELab", kqCIELab, 0, false, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, "", 3, false},
};

// Each row is encoded once and then judged three ways: tiffinfo must report no error, the peer's
// decoded picture is compared, and so is our reader's. Checking both decoders against the source
// bitmap keeps a mistake shared by our writer and our reader from cancelling out.
TEST_F(TiffWriter, EveryCompressionAndFormatReadsBackThroughThePeers) {
  // The peers turn CMYK into colours by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  KQ_REQUIRE_PEERS("tifftopnm", "tiffinfo", "tiff2rgba", "convert", "djpeg");
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The negative marker must not reach MakePicture as a palette size, so it is raised to 0 and
    // handled just below.
    TRGBAImage img = MakePicture(37, 23, std::max(c.colours, 0));
    // The assignments run from right to left, so green is thresholded first and then copied to the
    // other two samples. The limit of 120 is the one Fill uses for bilevel bitmaps.
    if (c.colours == -2)  // black and white in a 24-bit bitmap
      for (size_t i = 0; i < img.px.size(); i += 4)
        img.px[i] = img.px[i + 1] = img.px[i + 2] = img.px[i + 1] > 120 ? 255 : 0;
    TKQBitmap b;
    Fill(b, c.format, img);
    // Fill always builds its 24-bit bitmap without alpha, so the alpha cases build the bitmap
    // again with it.
    if (c.alpha) ToBitmap(img, b, true);
    // Done before the reference is taken below, so that the expected picture is grey as well.
    if (std::string(c.name) == "jpeg7_grey") {
      // grey pixels, grey JPEG
      for (int y = 0; y < b.Height(); ++y) {
        auto* row = static_cast<TRGB*>(b.GetScanline(y));
        for (int x = 0; x < b.Width(); ++x) row[x].b = row[x].r = row[x].g;
      }
    }
    TRGBAImage expected;
    {
      // The reference is a converted copy, because the encoder must still get the bitmap in its
      // own format. For a CMYK or Lab bitmap the conversion loss is thus already in the reference
      // and is not charged to the file.
      TKQBitmap copy(&b);
      if (copy.PixelFormat() != kq24RGB) copy.SetPixelFormat(kq24RGB);
      expected = FromBitmap(copy);
    }
    TIOParamsVals p(nullptr);
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    p.SetTIFF_PhotometInterpret(c.pi);
    p.SetTIFF_Compression(c.comp);
    p.SetTIFF_ZIPCompression(c.zip);
    if (std::string(c.name) == "jpeg7_grey") p.SetTIFF_JPEGColorSpace(ioJPEG_GRAYLEV);
    const TWritten w = Encode(&b, p);
    ASSERT_FALSE(w.aborting);
    const std::string file = Save(w.bytes);
    const std::string info = CaptureText("tiffinfo " + file + " 2>&1");
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;

    TRGBAImage peer;
    const std::string cmd = *c.oracle ? std::string(c.oracle) : "tifftopnm x.tif";
    // The command runs inside the scratch directory, so the relative names in the table, including
    // the intermediate r.tif, resolve there.
    ASSERT_TRUE(PeerDecode("cd " + dir.Dir() + " && " + cmd, peer)) << info;
    TKQBitmap back;
    ASSERT_TRUE(ReadBack(w.bytes, back));
    if (back.PixelFormat() != kq24RGB) back.SetPixelFormat(kq24RGB);
    const TRGBAImage ours = FromBitmap(back);
    if (c.ownJpeg) {
      // Two decoders of the same stream; the peer's old-style JPEG path
      // upsamples the chroma its own way, so only its mean is close there.
      if (c.comp == ioTIFF_JPEG) {
        // Both sides decode the same JPEG data here, so only rounding between two decoders is
        // allowed for; the loss against the source is measured separately below.
        EXPECT_LE(MaxDiff(peer, ours), 3);
      } else {
        // The interchange stream as djpeg decodes it.
        const auto d = Directory(w.bytes);
        // Tags 513 and 514 give the offset and length of a complete JPEG stream inside the file.
        // Cutting it out lets djpeg decode it with no TIFF code involved.
        ASSERT_TRUE(Find(d, 513) && Find(d, 514));
        const auto at = w.bytes.begin() + Find(d, 513)->value;
        WriteFileBytes(dir / "e.jpg", std::vector<uint8_t>(at, at + Find(d, 514)->value));
        TRGBAImage djpeg;
        // The slash binds tighter than the plus, so the path is joined before it is appended to
        // the command.
        ASSERT_TRUE(PeerDecode("djpeg " + dir / "e.jpg", djpeg));
        EXPECT_LE(MaxDiff(djpeg, ours), 3);
        EXPECT_LE(MeanDiff(expected, peer), 20.0);
      }
      // This noisy picture loses about as much in a plain JPEG of quality 80.
      EXPECT_LE(MeanDiff(expected, ours), 20.0);
    } else {
      // Lab pages go through two 8-bit conversions.
      EXPECT_LE(MaxDiff(peer, expected), c.tolerance) << Diff(peer, expected, false);
      EXPECT_LE(MaxDiff(ours, expected), c.tolerance);
    }
  }
}

// Only the horizontal resolution is set, so this pins down what the writer chooses by itself: one
// uncompressed RGB page. The tag list is compared whole and in order, so an extra tag, a missing
// one or an unsorted directory all fail.
TEST_F(TiffWriter, DefaultPageDirectory) {
  TKQBitmap b;
  ToBitmap(MakePicture(20, 10), b, false);
  TIOParamsVals p(nullptr);
  p.SetDpiX(150);
  const TWritten w = Encode(&b, p);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(w.result, 1);
  ASSERT_GE(w.bytes.size(), 8u);
  EXPECT_EQ(U16(w.bytes, 0), 0x4949);
  EXPECT_EQ(U16(w.bytes, 2), 42);
  const auto d = Directory(w.bytes);
  std::vector<uint16_t> tags;
  for (const TEntry& e : d) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                         283, 296}));
  EXPECT_EQ(Values(w.bytes, *Find(d, 258)), (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(Find(d, 259)->value, 1u);
  EXPECT_EQ(Find(d, 262)->value, 2u);
  EXPECT_EQ(Find(d, 277)->value, 3u);
  EXPECT_EQ(Find(d, 296)->value, 2u);
  const TEntry* xres = Find(d, 282);
  // A resolution is a RATIONAL, stored at an offset as numerator and denominator. Only the
  // quotient is compared, so 150/1 and 1500/10 would both do.
  EXPECT_EQ(U32(w.bytes, xres->value) / double(U32(w.bytes, xres->value + 4)), 150.0);
  // The tiffdump check is an extra: without the tool the expectations above still count.
  if (PeersPresent({"tiffdump"})) {
    const std::string dump = CaptureText("tiffdump " + Save(w.bytes) + " 2>&1");
    EXPECT_NE(dump.find("Magic: 0x4949 <little-endian> Version: 0x2a"), std::string::npos) << dump;
  }
}

// What the parameters ask for and what the page gets.
TEST_F(TiffWriter, ParametersReconciledWithTheBitmap) {
  // The fields up to comp are the request, the ones after it the directory expected in return. The
  // three flags at the end stand for the presence of tags 317, 320 and 338.
  struct TRec {
    const char* name;
    int colours;
    bool grey, alpha;
    int bits, samples;
    TIOTIFFPhotometInterpret pi;
    TIOTIFFCompression comp;
    uint32_t compression, photometric, spp;
    std::vector<uint32_t> bps;
    bool predictor, colorMap, extraSamples;
  };
  // An unsuitable request is adjusted rather than refused. G4 on a colour page falls back to
  // compression 1; alpha survives LZW as a fourth sample but is dropped with deflate; the
  // predictor appears for plain RGB with LZW, yet not beside alpha or Lab. At four bits a palette
  // page keeps PackBits, while deflate and G4 give way to no compression.
  const TRec recs[] = {
      {"grey as palette", 0, true, false, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 1, 1, 1,
       {8}, false, false, false},
      {"G4 on colour", 0, false, false, 8, 3, ioTIFF_RGB, ioTIFF_G4FAX, 1, 2, 3, {8, 8, 8}, false,
       false, false},
      {"alpha with LZW", 0, false, true, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 5, 2, 4, {8, 8, 8, 8},
       false, false, true},
      {"alpha with deflate", 0, false, true, 8, 3, ioTIFF_RGB, ioTIFF_ZIP, 32946, 2, 3, {8, 8, 8},
       false, false, false},
      {"LZW RGB", 0, false, false, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 5, 2, 3, {8, 8, 8}, true, false,
       false},
      {"CIELab with LZW", 0, false, false, 8, 3, ioTIFF_CIELAB, ioTIFF_LZW, 5, 8, 3, {8, 8, 8},
       false, false, false},
      {"4-bit palette keeps PackBits", 12, false, false, 4, 1, ioTIFF_RGBPALETTE,
       ioTIFF_PACKBITS, 32773, 3, 1, {4}, false, true, false},
      {"4-bit palette drops deflate", 12, false, false, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_DEFLATE,
       1, 3, 1, {4}, false, true, false},
      {"4-bit palette drops G4", 12, false, false, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_G4FAX, 1, 3, 1,
       {4}, false, true, false},
  };
  for (const TRec& r : recs) {
    SCOPED_TRACE(r.name);
    // The odd width leaves half a byte over in a four-bit row: 33 pixels take 16.5 bytes and are
    // padded to 17.
    TRGBAImage img = MakePicture(33, 9, r.colours);
    // The bitmap stays a colour one with equal samples, so the writer has to find out from the
    // pixels that grey without a colour map will do.
    if (r.grey)
      for (size_t i = 0; i < img.px.size(); i += 4) img.px[i] = img.px[i + 2] = img.px[i + 1];
    TKQBitmap b;
    ToBitmap(img, b, r.alpha);
    TIOParamsVals p(nullptr);
    p.SetBitsPerSample(r.bits);
    p.SetSamplesPerPixel(r.samples);
    p.SetTIFF_PhotometInterpret(r.pi);
    p.SetTIFF_Compression(r.comp);
    const TWritten w = Encode(&b, p);
    ASSERT_FALSE(w.aborting);
    const auto d = Directory(w.bytes);
    // The expectations below dereference these entries, so a missing one has to stop the test
    // here.
    ASSERT_TRUE(Find(d, 259) && Find(d, 262) && Find(d, 277) && Find(d, 258));
    EXPECT_EQ(Find(d, 259)->value, r.compression);
    EXPECT_EQ(Find(d, 262)->value, r.photometric);
    EXPECT_EQ(Find(d, 277)->value, r.spp);
    EXPECT_EQ(Values(w.bytes, *Find(d, 258)), r.bps);
    EXPECT_EQ(Find(d, 317) != nullptr, r.predictor);
    EXPECT_EQ(Find(d, 320) != nullptr, r.colorMap);
    EXPECT_EQ(Find(d, 338) != nullptr, r.extraSamples);
    TKQBitmap back;
    EXPECT_TRUE(ReadBack(w.bytes, back));
  }
}

// The arguments are compression, rows, bytes per row and the requested strip count. Three strips
// of 100 rows give 100 / 3 = 33 rows each, a count of 0 leaves the choice to the writer, and a
// negative one means a single strip. For 32946 and 7 the request is ignored and the page stays
// whole.
TEST(TiffStripWriter, StripPlans) {
  EXPECT_EQ(KQTIFFRowsPerStrip(1, 100, 300, 3), 33);
  EXPECT_EQ(KQTIFFRowsPerStrip(1, 1000, 3000, 0), 200);
  EXPECT_EQ(KQTIFFRowsPerStrip(5, 100, 300, 500), 1);  // more strips than rows
  EXPECT_EQ(KQTIFFRowsPerStrip(5, 100, 300, -4), 100);
  EXPECT_EQ(KQTIFFRowsPerStrip(32946, 100, 300, 3), 100);
  EXPECT_EQ(KQTIFFRowsPerStrip(7, 100, 300, 3), 100);
}

// Checks the same plans on real pages. Rounding down can add a strip: 100 rows in strips of 33
// fill three and leave one row for a fourth, although three were asked for.
TEST_F(TiffWriter, StripsOfAPage) {
  struct TRec {
    int w, h, stripCount;
    TIOTIFFCompression comp;
    std::vector<uint32_t> rows;  // rows of each strip
  };
  const TRec recs[] = {
      {10, 100, 3, ioTIFF_UNCOMPRESSED, {33, 33, 33, 1}},
      {1000, 1000, 0, ioTIFF_UNCOMPRESSED, {200, 200, 200, 200, 200}},
      {10, 7, 50, ioTIFF_PACKBITS, {1, 1, 1, 1, 1, 1, 1}},
      {10, 100, 3, ioTIFF_ZIP, {100}},
  };
  for (const TRec& r : recs) {
    SCOPED_TRACE(r.h);
    TKQBitmap b;
    ToBitmap(MakePicture(r.w, r.h), b, false);
    TIOParamsVals p(nullptr);
    p.SetTIFF_StripCount(r.stripCount);
    p.SetTIFF_Compression(r.comp);
    const TWritten w = Encode(&b, p);
    ASSERT_FALSE(w.aborting);
    const auto d = Directory(w.bytes);
    const auto offsets = Values(w.bytes, *Find(d, 273));
    const auto counts = Values(w.bytes, *Find(d, 279));
    ASSERT_EQ(offsets.size(), r.rows.size());
    ASSERT_EQ(counts.size(), r.rows.size());
    // Only uncompressed strips have a size known in advance: 33 rows of 10 RGB pixels are 990
    // bytes, and the last strip of one row is 30.
    if (r.comp == ioTIFF_UNCOMPRESSED)
      for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], r.rows[i] * r.w * 3);
    // The strips have to follow one another without gaps or padding, in row order.
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + counts[i - 1]);
    TKQBitmap back;
    ASSERT_TRUE(ReadBack(w.bytes, back));
    // Diff describes the first disagreement in words, so an empty string means equal pictures.
    EXPECT_EQ(Diff(FromBitmap(back), FromBitmap(b), false), "");
  }
}

// A control byte up to 0x7F announces that many literals plus one; one above 0x80 repeats the next
// byte 257 minus its value times. So 0xFD stands for four ones, 257 - 253, and the 0x01 after it
// for the two literals 2 and 3. A run of 130 exceeds the limit of 128 and is split: 0x81 covers
// 128 nines and the two left over go out as literals.
TEST(TiffStripWriter, PackBitsRows) {
  struct TRec {
    std::vector<uint8_t> in, out;
  };
  // Literals are limited to 128 as well: 0x7F introduces the values 0 to 127, then 0x00 introduces
  // the single value 128, which is the last byte pushed here.
  std::vector<uint8_t> distinct(129), lit128{0x7F};
  for (int i = 0; i < 129; ++i) distinct[i] = uint8_t(i);
  lit128.insert(lit128.end(), distinct.begin(), distinct.begin() + 128);
  lit128.push_back(0x00);
  lit128.push_back(128);
  const TRec recs[] = {
      {{1, 1, 1, 1, 2, 3}, {0xFD, 1, 1, 2, 3}},
      {std::vector<uint8_t>(130, 9), {0x81, 9, 0x01, 9, 9}},
      {distinct, lit128},
      {{5, 5, 5, 6}, {0x03, 5, 5, 5, 6}},  // runs of three stay literal
      {{}, {}},
  };
  for (const TRec& r : recs) {
    TMemoryStream s;
    bool aborting = false;
    // The empty row must write nothing at all, not even a control byte; its data pointer may be
    // null.
    KQPackBitsEncodeRow(r.in.data(), int32_t(r.in.size()), s, aborting);
    EXPECT_EQ(Bytes(s), r.out);
    EXPECT_FALSE(aborting);
  }
}

// TRGB lists blue first, so the pixels are (10, 20, 30) and (15, 25, 35) in file order.
// Differencing keeps the first pixel and stores the second as its distance from it, 5, 5, 5.
TEST_F(TiffWriter, PredictorDifferencesTheRow) {
  TKQBitmap b(2, 1, kq24RGB);
  auto* row = static_cast<TRGB*>(b.GetScanline(0));
  row[0] = TRGB{30, 20, 10};
  row[1] = TRGB{35, 25, 15};
  TIOParamsVals p(nullptr);
  p.SetTIFF_Compression(ioTIFF_LZW);
  p.SetTIFF_LZWCompFunc([](uint8_t* in, int32_t n, TStream*& out, void*&) {
    if (in) out->Write(in, n);  // the rows as handed to the coder
  });
  const TWritten w = Encode(&b, p);
  ASSERT_FALSE(w.aborting);
  const auto d = Directory(w.bytes);
  const uint32_t at = Find(d, 273)->value;
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + at, w.bytes.begin() + at + 6),
            (std::vector<uint8_t>{10, 20, 30, 5, 5, 5}));
  EXPECT_EQ(Find(d, 317)->value, 2u);
}

// A null bitmap produces a page of tags alone. With no strips in the file, the directory directly
// follows the header and the longer values come behind it.
TEST_F(TiffWriter, TagOnlyPageKeepsItsValuesAfterTheDirectory) {
  TIOParamsVals p(nullptr);
  p.SetDpiX(72);
  p.SetDpiY(96);
  p.SetTIFF_ImageDescription("a page without pixels");
  const TWritten w = Encode(nullptr, p);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(U32(w.bytes, 4), 8u);
  const auto d = Directory(w.bytes);
  ASSERT_EQ(d.size(), 4u);
  // Header 8, count 2, four entries 48 and next link 4: the directory ends at 62, and no value may
  // start before that.
  const uint32_t end = 8 + 2 + 12 * 4 + 4;
  const TEntry* desc = Find(d, 270);
  ASSERT_TRUE(desc);
  EXPECT_GE(desc->value, end);
  // The string is built up to its terminating NUL, so this also fails if the writer leaves the
  // terminator out and other bytes follow.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.bytes[desc->value])),
            "a page without pixels");
  const TEntry* yres = Find(d, 283);
  EXPECT_GE(yres->value, end);
  EXPECT_EQ(U32(w.bytes, yres->value) / U32(w.bytes, yres->value + 4), 96u);
  TIOParamsVals back(nullptr);
  TKQMemStream s(w.bytes.data(), int64_t(w.bytes.size()));
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  std::unique_ptr<TKQMask> mask;
  int32_t n = 0;
  // Reading without a bitmap fills only the parameters, which is all this page can offer.
  KQDecodeTIFF(nullptr, s, n, back, pr, true, mask, true, false, false, false);
  EXPECT_EQ(back.TIFF_ImageDescription(), "a page without pixels");
  EXPECT_EQ(back.DpiY(), 96);
}

// Tag 33723 is written as LONGs, so its count is in units of four bytes while the IPTC data can
// have any length. Four consecutive string lengths, 10 to 13, vary how much padding is needed.
TEST_F(TiffWriter, IPTCIsPaddedToItsDeclaredLongs) {
  for (int extra : {0, 1, 2, 3}) {
    TKQBitmap b;
    ToBitmap(MakePicture(4, 4), b, false);
    TIOParamsVals p(nullptr);
    p.IPTC_Info().AddStringItem(2, 120, std::string(10 + extra, 'c'));
    // Measured before the save, from the same parameters, to know where the data ends and the
    // padding begins.
    const size_t n = p.IPTC_Info().SaveToStandardBuffer(false).size();
    const TWritten w = Encode(&b, p);
    ASSERT_FALSE(w.aborting);
    const auto d = Directory(w.bytes);
    const TEntry* e = Find(d, 33723);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, 4);
    // Rounded up: 17 bytes would need 5 LONGs, and the 3 bytes left over are the padding checked
    // below.
    EXPECT_EQ(e->count, (n + 3) / 4);
    for (size_t k = n; k < e->count * 4; ++k) EXPECT_EQ(w.bytes[e->value + k], 0);
    TKQBitmap back;
    EXPECT_TRUE(ReadBack(w.bytes, back));
  }
}

// A three-page file made by us, each page a flat colour.
std::vector<uint8_t> ThreePages(std::vector<TRGB>& colours) {
  // The first page starts a file and each later one is inserted at the index equal to the current
  // page count, which appends it. The result therefore depends on insertion working; callers
  // compare with colours to tell the pages apart.
  std::vector<uint8_t> f;
  colours = {TRGB{0, 0, 200}, TRGB{0, 200, 0}, TRGB{200, 0, 0}};
  for (size_t i = 0; i < colours.size(); ++i) {
    TKQBitmap b(8, 6, kq24RGB);
    b.Fill(0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) static_cast<TRGB*>(b.GetScanline(y))[x] = colours[i];
    TIOParamsVals p(nullptr);
    p.SetTIFF_ImageIndex(int32_t(i));
    const TWritten w = Encode(&b, p, i > 0, f);
    f = w.bytes;
  }
  return f;
}

// One pixel is enough since the pages are flat. The colour returned when reading fails belongs to
// no page, so a failed read shows up as a mismatch.
TRGB PageColour(const std::vector<uint8_t>& f, int page) {
  TKQBitmap b;
  if (!ReadBack(f, b, page)) return TRGB{1, 2, 3};
  return static_cast<TRGB*>(b.GetScanline(0))[0];
}

// The three indices cover the three links that can change: the header's offset for 0, a link
// between two pages for 1, and the null link of the last page for 10, which lies past the end and
// therefore appends.
TEST_F(TiffWriter, InsertLinksThePageWhereAsked) {
  std::vector<TRGB> colours;
  const std::vector<uint8_t> three = ThreePages(colours);
  int32_t pages = 0;
  TKQBitmap probe;
  ASSERT_TRUE(ReadBack(three, probe, 0, false, &pages));
  ASSERT_EQ(pages, 3);
  const TRGB grey{77, 77, 77};
  for (int index : {0, 1, 10}) {
    SCOPED_TRACE(index);
    TKQBitmap b(8, 6, kq24RGB);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) static_cast<TRGB*>(b.GetScanline(y))[x] = grey;
    TIOParamsVals p(nullptr);
    p.SetTIFF_ImageIndex(index);
    const TWritten w = Encode(&b, p, true, three);
    ASSERT_FALSE(w.aborting);
    EXPECT_EQ(w.result, 4);
    const int at = std::min(index, 3);
    // Starts at a value other than 0 because Directory leaves it alone when the page does not
    // exist; the check for the end of the chain then cannot pass by default.
    uint32_t next = 1;
    Directory(w.bytes, at, &next);
    if (index == 10) EXPECT_EQ(next, 0u);
    // The old bytes stay where they were, but for the one link rewritten.
    size_t first = three.size(), last = 0;
    // Finds the span from the first changed byte to the last. Every difference must fit within
    // four bytes, the size of one link, so strips and directories of the old pages are shown to be
    // in place.
    for (size_t k = 0; k < three.size(); ++k)
      if (three[k] != w.bytes[k]) first = std::min(first, k), last = k;
    EXPECT_TRUE(last < first + 4) << first << " " << last;
    std::vector<TRGB> want = colours;
    // The expected order is built by the same insertion on the list of colours: index 1 gives
    // red-first order old, grey, old, old.
    want.insert(want.begin() + at, grey);
    for (int i = 0; i < 4; ++i) {
      const TRGB c = PageColour(w.bytes, i);
      EXPECT_TRUE(c.r == want[i].r && c.g == want[i].g && c.b == want[i].b) << "page " << i;
    }
    if (PeersPresent({"tiffinfo"})) {
      const std::string info = CaptureText("tiffinfo " + Save(w.bytes) + " 2>&1");
      EXPECT_EQ(info.find("rror"), std::string::npos) << info;
      // Stepping one byte past each match keeps the search from finding it again. Every page is 8
      // wide, so the number of matches is the number of pages the peer could walk.
      size_t found = 0, pos = 0;
      while ((pos = info.find("Image Width: 8", pos)) != std::string::npos) ++found, ++pos;
      EXPECT_EQ(found, 4u);
    }
  }
}

// Appends that must fail and leave every byte as it was.
TEST_F(TiffWriter, InsertRefusesWhatItCannotWalk) {
  std::vector<TRGB> colours;
  const std::vector<uint8_t> three = ThreePages(colours);
  // Takes the file by value, so each damaged variant starts from an intact copy.
  auto withU32 = [&](std::vector<uint8_t> f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    return f;
  };
  const uint32_t first = U32(three, 4);
  // Where the first directory keeps its link to the second page; the three broken chains below are
  // made by overwriting these four bytes.
  const size_t firstLink = first + 2 + 12 * size_t(U16(three, first));
  std::vector<uint8_t> bigEndian = three;
  bigEndian[0] = bigEndian[1] = 'M';
  std::vector<uint8_t> bigTiff = three;
  // Only the low byte of the version changes, from 42 to the 43 that BigTIFF uses.
  bigTiff[2] = 43;
  struct TRec {
    const char* name;
    std::vector<uint8_t> file;
    int index;
  };
  // An index of 10 makes the writer follow the whole chain, so it has to meet the damaged link.
  // The link back to the first page would keep a walk without a loop check going forever, and
  // offset 2 lies inside the eight-byte header where no directory can be.
  const TRec recs[] = {
      {"big-endian", bigEndian, 10},
      {"BigTIFF version", bigTiff, 10},
      {"negative index", three, -1},
      {"chain back to the first page", withU32(three, firstLink, first), 10},
      {"link past the end", withU32(three, firstLink, uint32_t(three.size() + 100)), 10},
      {"link into the header", withU32(three, firstLink, 2), 10},
      {"empty stream", {}, 0},
  };
  for (const TRec& r : recs) {
    SCOPED_TRACE(r.name);
    TKQBitmap b;
    ToBitmap(MakePicture(8, 6), b, false);
    TIOParamsVals p(nullptr);
    p.SetTIFF_ImageIndex(r.index);
    const TWritten w = Encode(&b, p, true, r.file);
    EXPECT_TRUE(w.aborting);
    EXPECT_EQ(w.result, 0);
    // Compares length as well as content, so bytes appended before the refusal would be noticed.
    EXPECT_EQ(w.bytes, r.file);
  }
}

// Accepts Limit bytes in all, then refuses.
class TShortStream final : public TStream {
 public:
  explicit TShortStream(int64_t Limit) : fLimit(Limit) {}
  int64_t Read(void* B, int64_t C) override { return fData.Read(B, C); }
  int64_t Write(const void* B, int64_t C) override {
    // Accepts whatever part still fits: with a limit of 10, two writes of 8 return 8 and 2, and
    // later ones 0. The budget counts bytes written, not the size reached, so going back to
    // overwrite earlier bytes uses it up too.
    const int64_t n = std::clamp<int64_t>(fLimit - fWritten, 0, C);
    fWritten += n;
    return fData.Write(B, n);
  }
  int64_t Seek(int64_t O, TSeekOrigin Or) override { return fData.Seek(O, Or); }
  int64_t Size() override { return fData.Size(); }
  // Public so that a test can inspect what got through before the refusal.
  TMemoryStream fData;

 private:
  int64_t fLimit;
  int64_t fWritten = 0;
};

// Repeats the save with room for 0 bytes, 1 byte and so on up to one less than the whole file, so
// the refusal falls in each part of the output in turn. Every run must abort and leave nothing
// that a reader could take for a TIFF.
TEST_F(TiffWriter, RefusedBytesAtEveryPositionLeaveNoDirectory) {
  for (TIOTIFFCompression comp : {ioTIFF_LZW, ioTIFF_ZIP, ioTIFF_G4FAX}) {
    SCOPED_TRACE(int(comp));
    TKQBitmap b;
    ToBitmap(MakePicture(23, 7), b, false);
    TIOParamsVals p(nullptr);
    p.SetTIFF_Compression(comp);
    // G4 needs a one-bit page, so bits, samples and photometric are changed along with it. The
    // commas keep all three calls under the one condition.
    if (comp == ioTIFF_G4FAX) p.SetBitsPerSample(1), p.SetSamplesPerPixel(1),
        p.SetTIFF_PhotometInterpret(ioTIFF_WHITEISZERO);
    TIOParamsVals p0(nullptr);
    // The parameters are copied for every run, so nothing an encoder run may change in them can
    // reach the next one.
    p0.Assign(p);
    const size_t full = Encode(&b, p0).bytes.size();
    for (size_t limit = 0; limit < full; ++limit) {
      TShortStream s{int64_t(limit)};
      bool aborting = false;
      TProgressRec pr;
      pr.Aborting = &aborting;
      TIOParamsVals q(nullptr);
      q.Assign(p);
      KQEncodeTIFF(s, false, &b, q, pr);
      ASSERT_TRUE(aborting) << limit;
      // The first four bytes hold the order mark and version. Seeing them still zero shows that
      // the header is filled in only after everything it leads to has been accepted.
      const std::vector<uint8_t> got = Bytes(s.fData);
      // Without a directory the header is not written either.
      ASSERT_TRUE(got.size() < 8 || U32(got, 0) == 0) << limit;
    }
  }
}

// The deflate strip is one zlib stream whose input was compressed in
// chunks of 256 KB on the thread pool: at the sizes where the chunks meet
// (one row, exactly one chunk, a chunk and one byte, a whole batch of
// chunks, several batches, flat rows whose matches reach across chunks), at
// each level, it inflates whole with its checksum (python's zlib), reads
// back to the picture in libtiff and ImageMagick, and is the same file
// whatever the number of threads.
TEST_F(TiffWriter, DeflateStripIsOneZlibStreamAtEveryChunkBoundary) {
  KQ_REQUIRE_PEERS("tifftopnm", "tiffinfo", "convert", "/usr/bin/python3");
  // A chunk is 262144 bytes. The grey page of 1024 by 256 fills exactly one, 262145 by 1 spills
  // one byte into a second, and 1024 by 768 makes three, a full batch. The RGB page of 641 by 479
  // has 921117 bytes, about three and a half chunks, so it needs a second batch.
  struct TSize {
    const char* name;
    TKQPixelFormat format;
    int w, h;
    bool flat;
    int32_t level;
  };
  // Three threads: a batch is three chunks.
  const TSize sizes[] = {
      {"one row", kq24RGB, 37, 1, false, 1},
      {"exactly one chunk", kq8g, 1024, 256, false, 1},
      {"a chunk and a byte", kq8g, 262145, 1, false, 1},
      {"exactly one batch", kq8g, 1024, 768, false, 1},
      {"several batches, fastest", kq24RGB, 641, 479, false, 0},
      {"several batches, default", kq24RGB, 641, 479, false, 1},
      {"several batches, best", kq24RGB, 641, 479, false, 2},
      {"flat rows", kq8g, 2001, 301, true, 1},
  };
  for (const TSize& c : sizes) {
    SCOPED_TRACE(c.name);
    TRGBAImage img = MakePicture(c.w, c.h);
    if (c.flat) std::fill(img.px.begin(), img.px.end(), uint8_t(0));
    // Clearing the flat picture cleared its alpha as well; this makes every pixel opaque again.
    for (size_t i = 3; i < img.px.size(); i += 4) img.px[i] = 255;
    TKQBitmap b;
    Fill(b, c.format, img);
    const TRGBAImage expected = FromBitmap(b);
    TWritten threaded, single;
    // The same picture is saved with three threads and with one, each time with fresh parameters.
    // The pool size is set for the scope of one pass only.
    for (int32_t threads : {3, 1}) {
      TPoolThreadsScope pool(threads);
      TIOParamsVals p(nullptr);
      p.SetTIFF_Compression(ioTIFF_ZIP);
      p.SetTIFF_ZIPCompression(c.level);
      // Without this a grey bitmap would be saved under the default RGB request, and the strip
      // would not have the one byte per pixel that rowBytes counts on.
      if (c.format == kq8g) p.SetSamplesPerPixel(1), p.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
      (threads == 1 ? single : threaded) = Encode(&b, p);
    }
    ASSERT_FALSE(threaded.aborting);
    EXPECT_TRUE(threaded.bytes == single.bytes) << "the threads changed the file";

    const auto d = Directory(threaded.bytes);
    ASSERT_TRUE(Find(d, 273) && Find(d, 279) && Find(d, 259));
    EXPECT_EQ(Find(d, 259)->value, 32946u);
    const auto at = threaded.bytes.begin() + Find(d, 273)->value;
    WriteFileBytes(dir / "strip.z", std::vector<uint8_t>(at, at + Find(d, 279)->value));
    const int64_t rowBytes = int64_t(c.w) * (c.format == kq8g ? 1 : 3);
    // Prints the inflated length, whether the stream reached its end, and the bytes left behind
    // it. For the single row of 37 RGB pixels that is "111 True 0". The end is reached only after
    // zlib has verified the checksum, and a second stream glued on would show up as unused data.
    EXPECT_EQ(CaptureText("/usr/bin/python3 -c \"import sys, zlib; d = zlib.decompressobj(); "
                          "n = len(d.decompress(open(sys.argv[1], 'rb').read())); "
                          "print(n, d.eof, len(d.unused_data))\" " +
                          (dir / "strip.z")),
              std::to_string(rowBytes * c.h) + " True 0\n");

    const std::string file = Save(threaded.bytes);
    const std::string info = CaptureText("tiffinfo " + file + " 2>&1");
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    for (const char* peer : {"tifftopnm x.tif", "convert x.tif ppm:-"}) {
      SCOPED_TRACE(peer);
      // ImageMagick's policy refuses pictures this wide.
      if (c.w > 65535 && *peer == 'c') continue;
      TRGBAImage got;
      ASSERT_TRUE(PeerDecode("cd " + dir.Dir() + " && " + peer, got));
      EXPECT_EQ(Diff(got, expected, false), "");
    }
    TKQBitmap back;
    ASSERT_TRUE(ReadBack(threaded.bytes, back));
    if (back.PixelFormat() != kq24RGB) back.SetPixelFormat(kq24RGB);
    EXPECT_EQ(Diff(FromBitmap(back), expected, false), "");
  }
}

// A deflate save holds chunks, not the strip: each thread keeps a chunk, its
// compressed copy and a coder, whatever the picture's size (a whole-strip
// buffer and its compressed copy made the process grow by twice the picture).
TEST_F(TiffWriter, DeflateSaveMemoryIsBoundedByTheChunks) {
  // With chunks of 256 KB the bound comes to 4 * 1.5 MB + 4 MB = 10 MB. The pictures take 18 and
  // 54 million bytes, so a save that held the strip would exceed it at either height.
  constexpr int32_t kThreads = 4;
  // Per thread: the chunk, its compressed bound and a coder's state (under a
  // megabyte at every level); then the pool's threads and the rows on their way.
  constexpr int64_t kBound =
      kThreads * (2 * TZChunkedCompressionStream::kDefaultChunkSize + (int64_t(1) << 20)) +
      (int64_t(4) << 20);
  for (const int32_t height : {2000, 6000}) {
    SCOPED_TRACE(height);
    TKQBitmap b;  // made before the child: only the save counts
    ASSERT_TRUE(b.Allocate(3000, height, kq24RGB));
    for (int y = 0; y < b.Height(); ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      // A slow gradient, cut to its low eight bits by the cast, gives rows that vary but still
      // compress.
      for (int x = 0; x < 3 * b.Width(); ++x) row[x] = uint8_t(x / 7 + y / 3);
    }
    // The save runs in a child process so that its peak memory can be measured apart from the
    // tests before it. The exit code is 1 if the encoder aborted or wrote fewer than 1000 bytes,
    // since a save that stopped early would stay under the bound without proving anything.
    const TChildOutcome o = RunBoundedChild(
        [&] {
          TPoolThreadsScope pool(kThreads);
          TNulStream out;
          bool aborting = false;
          TProgressRec pr;
          pr.Aborting = &aborting;
          TIOParamsVals p(nullptr);
          p.SetTIFF_Compression(ioTIFF_ZIP);
          KQEncodeTIFF(out, false, &b, p, pr);
          return aborting || out.Size() < 1000 ? 1 : 0;
        },
        120);
    // Checked before the peak, because the growth of a child that failed or never finished says
    // nothing about a complete save.
    ASSERT_TRUE(o.Finished && o.Code == 0) << o.Describe();
    // Under ThreadSanitizer every page touched brings its shadow into the resident set: there
    // the save must only finish.
    if (PeakFollowsTheHeap()) EXPECT_LT(o.PeakGrowthBytes, kBound) << o.Describe();
  }
}

}  // namespace
