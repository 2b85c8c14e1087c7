// JPEG 2000: code streams and JP2 files made by opj_compress from known
// sample planes load as the planes say (top bits of each sample, chroma
// samples covering their 2 x 2 pixels, sYCC through the tables); what we
// write decodes with opj_decompress to the source; cut and damaged files
// end in the abort flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/bound_library.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// Component planes as opj_compress reads them from a raw file: each plane
// ceil(W / dx) x ceil(H / dy) samples, one byte each up to 8 bits, else two
// bytes big-endian.
struct TPlanes {
  // One bit depth serves every component, while dx and dy hold one sub-sampling step per
  // component, so both need as many entries as samples has planes. Each plane is stored row by row
  // without padding.
  int w = 0, h = 0, bits = 8;
  std::vector<int> dx, dy;
  std::vector<std::vector<uint32_t>> samples;

  // Rounding up keeps the partly covered last column: a width of 41 with dx 2 gives (41 + 1) / 2 =
  // 21 samples, where plain division would lose pixel 40.
  int PlaneW(size_t c) const { return (w + dx[c] - 1) / dx[c]; }
  int PlaneH(size_t c) const { return (h + dy[c] - 1) / dy[c]; }
  // Takes image coordinates, not plane coordinates, and finds the sample covering that pixel. In a
  // 40 wide image with a 2 x 2 component, pixel 5,3 lies in plane row 1, column 2, so it reads
  // index 1 * 20 + 2 = 22.
  uint32_t At(size_t c, int x, int y) const {
    return samples[c][static_cast<size_t>((y / dy[c]) * PlaneW(c) + x / dx[c])];
  }
};

// Builds the same samples on each run, because the generator starts from a fixed seed; a failing
// pixel can be reproduced. dx and dy must have equal length, one entry per component.
TPlanes MakePlanes(int w, int h, int bits, std::vector<int> dx, std::vector<int> dy,
                   uint32_t seed = 5) {
  TPlanes p{w, h, bits, dx, dy, {}};
  std::mt19937 rng(seed);
  // The shift needs bits below 32. For 12 bits the largest sample is 4095, and the modulo max + 1
  // below keeps each value in 0..4095.
  const uint32_t max = (uint32_t(1) << bits) - 1;
  for (size_t c = 0; c < dx.size(); ++c) {
    std::vector<uint32_t> s(static_cast<size_t>(p.PlaneW(c) * p.PlaneH(c)));
    // A ramp with noise, the extremes included.
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i * 7919 + rng() % 97) % (max + 1);
    // Both ends of the range are forced in, since the ramp alone need not hit them. In a plane of
    // a single sample the second assignment wins and leaves max.
    if (!s.empty()) s[0] = 0, s[s.size() - 1] = max;
    p.samples.push_back(std::move(s));
  }
  return p;
}

// Writes the planes one after another, not interleaved, and returns the matching -F option,
// without which the headerless file cannot be read. Three 8-bit planes of a 40 x 28 image with
// halved chroma give "-F 40,28,3,8,u@1x1:2x2:2x2".
std::string WriteRaw(const TScratchDir& dir, const std::string& name, const TPlanes& p) {
  std::vector<uint8_t> bytes;
  for (const auto& plane : p.samples)
    for (uint32_t v : plane) {
      // The high byte goes first: the 12-bit sample 0xABC becomes 0x0A, 0xBC. Up to 8 bits this
      // byte is left out altogether, so the file has one byte per sample.
      if (p.bits > 8) bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  WriteFileBytes(dir / name, bytes);
  std::string f = "-F " + std::to_string(p.w) + "," + std::to_string(p.h) + "," +
                  std::to_string(p.samples.size()) + "," + std::to_string(p.bits) + ",u@";
  for (size_t c = 0; c < p.samples.size(); ++c)
    f += (c ? ":" : "") + std::to_string(p.dx[c]) + "x" + std::to_string(p.dy[c]);
  return f;
}

// Collects everything one decode leaves behind. Decode neither clears the flag nor empties
// progress, so each decode needs a fresh object for its result to mean anything.
struct TLoaded {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  bool aborting = false;
  std::vector<int> progress;
};

// Failure is reported through the flag in out, not by a return value, so callers check
// out.aborting before they look at the bitmap. The progress record points into out and is used
// only during this call.
void Decode(const std::vector<uint8_t>& bytes, TLoaded& out, bool preview = false) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TProgressRec p;
  p.Aborting = &out.aborting;
  p.fOnProgress = [&out](TObject*, int per) { out.progress.push_back(per); };
  KQDecodeJPEG2000(s, &out.bitmap, out.params, p, preview);
}

// The encoder may write back into params what it really stored, which is why they are passed by
// non-const reference and read again by some tests. Callers start their own flag at true, so a
// later check for false passes only because this function has overwritten it.
std::vector<uint8_t> Encode(TKQBitmap& b, TIOParamsVals& params, int32_t format,
                            bool* aborting = nullptr) {
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  KQEncodeJPEG2000(s, &b, params, p, format);
  if (aborting) *aborting = abort;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// The 8-bit value of a sample: its 8 most significant bits.
uint32_t Top8(uint32_t v, int bits) { return ((v << (32 - bits)) & 0xFFFFFFFFu) >> 24; }
// Shifting the sample to the top of 32 bits first makes one formula fit each depth from 1 to 32.
// The 12-bit value 0xABC becomes 0xABC00000 and then 0xABC0, so the low bits are filled with zeros
// and 4095 gives 65520, not 65535.
uint32_t Top16(uint32_t v, int bits) { return ((v << (32 - bits)) & 0xFFFFFFFFu) >> 16; }

// Compares the loaded bitmap with what the planes give, pixel by pixel.
std::string CompareWithPlanes(TKQBitmap& b, const TPlanes& p, bool ycc) {
  // The expected colours use the codec's own tables, so this comparison checks how they are
  // applied; WorkedValues checks some of their entries against fixed numbers.
  const TKQJ2000YCbCrTables& t = KQJ2000YCbCrTables();
  for (int y = 0; y < p.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    for (int x = 0; x < p.w; ++x) {
      uint32_t want[3], got[3];
      if (b.PixelFormat() == kq1g) {
        // A set 1-bit sample comes out of Top8 as 128, hence the comparison with zero. The
        // leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, bit 5.
        want[0] = Top8(p.At(0, x, y), p.bits) != 0;
        got[0] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        want[1] = want[2] = got[1] = got[2] = 0;
      } else if (b.PixelFormat() == kq8g) {
        want[0] = Top8(p.At(0, x, y), p.bits), got[0] = row[x];
        want[1] = want[2] = got[1] = got[2] = 0;
      } else if (b.PixelFormat() == kq16g) {
        want[0] = Top16(p.At(0, x, y), p.bits);
        got[0] = reinterpret_cast<const uint16_t*>(row)[x];
        want[1] = want[2] = got[1] = got[2] = 0;
      } else {
        const uint8_t* px = row + 3 * x;
        // The 24-bit rows lie in memory as blue, green, red; reading them backwards puts got in
        // the red, green, blue order of the planes.
        got[0] = px[2], got[1] = px[1], got[2] = px[0];
        // Grey that loads as 24-bit, as the 4-bit case does, must show the same value in all three
        // channels.
        if (p.samples.size() == 1) {
          want[0] = want[1] = want[2] = Top8(p.At(0, x, y), p.bits);
        } else if (ycc) {
          // The luma is made signed because the table entries can be negative. Y = 200 with Cr =
          // 255 gives 200 + 178 = 378, which the clamp brings down to 255.
          const int yv = static_cast<int>(Top8(p.At(0, x, y), p.bits));
          const uint32_t cb = Top8(p.At(1, x, y), p.bits), cr = Top8(p.At(2, x, y), p.bits);
          want[0] = std::clamp(yv + t.CrR[cr], 0, 255);
          want[1] = std::clamp(yv + t.CbG[cb] + t.CrG[cr], 0, 255);
          want[2] = std::clamp(yv + t.CbB[cb], 0, 255);
        } else {
          for (int c = 0; c < 3; ++c) want[c] = Top8(p.At(static_cast<size_t>(c), x, y), p.bits);
        }
      }
      // Grey formats have set their two spare channels to zero on both sides, so this loop can
      // compare three channels for each format. The first difference ends the comparison with its
      // position; an empty string means that all pixels agree.
      for (int c = 0; c < 3; ++c)
        if (want[c] != got[c])
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                 std::to_string(c) + ": want " + std::to_string(want[c]) + " got " +
                 std::to_string(got[c]);
    }
  }
  return "";
}

class Jpeg2000Peer : public ::testing::Test {
 protected:
  // convert is among the required tools because the 1-bit planes and the opacity picture reach
  // opj_compress through files it makes.
  void SetUp() override {
    KQ_REQUIRE_PEERS("opj_compress", "opj_decompress", "opj_dump", "convert");
  }
  // No rate is given, so opj_compress codes without loss and the loaded pixels can be compared
  // exactly. The extension of out selects between a JP2 file and a bare code stream. A later call
  // with the same name overwrites the earlier file.
  std::vector<uint8_t> Compress(const TPlanes& p, const std::string& out,
                                const std::string& extra = "") {
    std::string input = dir / "in.raw", f;
    if (p.bits == 1) {
      // opj_compress takes no 1-bit raw planes: a 1-bit grey PNG gives them.
      std::string pgm = "P5\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n1\n";
      std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
      // A binary PGM with maximum value 1 still holds a whole byte per sample, so nothing is
      // packed here. The option string f stays empty on this path, since the PNG carries its own
      // size and depth.
      for (uint32_t v : p.samples[0]) bytes.push_back(static_cast<uint8_t>(v));
      WriteFileBytes(dir / "in.pgm", bytes);
      input = dir / "in.png";
      EXPECT_TRUE(RunTool("convert " + (dir / "in.pgm") +
                          " -depth 1 -define png:bit-depth=1 -define png:color-type=0 " + input));
    } else {
      f = WriteRaw(dir, "in.raw", p);
    }
    // Three resolutions mean two halvings, which suits even the 16 x 16 tiles of some cases: 16,
    // 8, 4.
    const std::string cmd = "opj_compress -n 3 -i " + input + " -o " + (dir / out) + " " + f +
                            " " + extra + " >/dev/null 2>&1";
    EXPECT_TRUE(RunTool(cmd)) << cmd;
    return ReadFileBytes(dir / out);
  }
  TScratchDir dir{"kqj2k"};
};

// ---------------------------------------------------------------- reading

TEST_F(Jpeg2000Peer, PlanesLoadAsTheirTopBits) {
  struct TCase {
    const char* name;
    int bits, comps;
    bool subsampled;
    const char* out;
    const char* extra;
    TKQPixelFormat format;
  } cases[] = {
      {"1-bit grey", 1, 1, false, "a.j2k", "", kq1g},
      {"4-bit grey shows 15 as 240", 4, 1, false, "a.j2k", "", kq24RGB},
      {"8-bit grey", 8, 1, false, "a.jp2", "", kq8g},
      {"12-bit grey", 12, 1, false, "a.j2k", "", kq16g},
      {"16-bit grey", 16, 1, false, "a.jp2", "", kq16g},
      {"RGB", 8, 3, false, "a.jp2", "", kq24RGB},
      {"RGB code stream", 8, 3, false, "a.j2k", "", kq24RGB},
      {"RGB in 16x16 tiles", 8, 3, false, "a.j2k", "-t 16,16", kq24RGB},
      {"RGB at an image offset", 8, 3, false, "a.j2k", "-d 3,5", kq24RGB},
      {"grey at an image offset", 8, 1, false, "a.jp2", "-d 7,2", kq8g},
      {"4:2:0", 8, 3, true, "a.j2k", "", kq24RGB},
      {"4:2:0 in tiles", 8, 3, true, "a.j2k", "-t 16,16", kq24RGB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> dx(static_cast<size_t>(c.comps), 1), dy = dx;
    // Only the chroma components are halved, so a sub-sampled case must have three components for
    // indexes 1 and 2 to exist.
    if (c.subsampled) dx[1] = dx[2] = dy[1] = dy[2] = 2;
    // opj_compress reads sub-sampled raw planes of W / 2 x H / 2 samples, so
    // those sizes are even here.
    const TPlanes p = c.subsampled ? MakePlanes(40, 28, c.bits, dx, dy)
                                   : MakePlanes(41, 29, c.bits, dx, dy);
    const std::vector<uint8_t> file = Compress(p, c.out, c.extra);
    TLoaded l;
    Decode(file, l);
    ASSERT_FALSE(l.aborting);
    ASSERT_EQ(l.bitmap.PixelFormat(), c.format);
    // An image offset moves the picture on the reference grid without changing its size. With -d
    // 3,5 the 41 columns run from 3 to 44, and the bitmap must be 41 wide, not 44.
    ASSERT_EQ(l.bitmap.Width(), p.w);
    ASSERT_EQ(l.bitmap.Height(), p.h);
    EXPECT_EQ(CompareWithPlanes(l.bitmap, p, false), "");
    EXPECT_EQ(l.params.BitsPerSample(), c.bits);
    EXPECT_EQ(l.params.SamplesPerPixel(), c.comps);
    EXPECT_EQ(l.params.ImageCount(), 1);
    EXPECT_EQ(l.params.DpiX(), GlobalSettings().DefaultDPIX());
    // Trunc(y x 100 / H) after every row: 0 first, below 100 last.
    ASSERT_EQ(l.progress.size(), static_cast<size_t>(p.h));
    EXPECT_EQ(l.progress.front(), 0);
    // For 29 rows the last call reports 28 * 100 / 29 = 96, so 100 is not expected from the
    // decoder itself.
    EXPECT_EQ(l.progress.back(), (p.h - 1) * 100 / p.h);
  }
}

TEST_F(Jpeg2000Peer, SYccPlanesGoThroughTheTables) {
  // With -mct 0 the compressor applies no colour transform, so the three planes are stored as they
  // stand and can be taken for Y, Cb and Cr.
  const TPlanes p = MakePlanes(41, 29, 8, {1, 1, 1}, {1, 1, 1}, 11);
  std::vector<uint8_t> file = Compress(p, "ycc.jp2", "-mct 0");
  // The colour box's enumerated colour space (sRGB 16, sYCC 18).
  const std::string box = "colr";
  auto at = std::search(file.begin(), file.end(), box.begin(), box.end());
  ASSERT_NE(at, file.end());
  // The match starts at the four letters of the box type; the method, precedence and approximation
  // bytes follow, so the colour space number starts at 4 + 3 = 7. It is four bytes big-endian, and
  // its low byte is at offset 3.
  const size_t enumcs = static_cast<size_t>(at - file.begin()) + 7;
  // opj_compress may name uncorrelated planes sYCC itself; either way it is 18 now.
  ASSERT_TRUE(file[enumcs + 3] == 16 || file[enumcs + 3] == 18);
  file[enumcs + 3] = 18;
  TLoaded l;
  Decode(file, l);
  ASSERT_FALSE(l.aborting);
  ASSERT_EQ(l.bitmap.PixelFormat(), kq24RGB);
  EXPECT_EQ(CompareWithPlanes(l.bitmap, p, true), "");
}

TEST_F(Jpeg2000Peer, OpacityComponentIsTheAlphaChannel) {
  const TRGBAImage img = MakePicture(41, 29);
  WritePAM(dir / "src.pam", img, true);
  // opj_compress takes the alpha of a TIFF as it stands (a PNG's colours it
  // scales by their alpha) and marks it as opacity in the JP2.
  ASSERT_TRUE(RunTool("convert " + (dir / "src.pam") + " -define tiff:alpha=unassociated " +
                      (dir / "src.tif")));
  ASSERT_TRUE(RunTool("opj_compress -n 3 -i " + (dir / "src.tif") + " -o " + (dir / "a.jp2") +
                      " >/dev/null 2>&1"));
  const std::vector<uint8_t> file = ReadFileBytes(dir / "a.jp2");
  const std::string cdef = "cdef";
  // Without a channel definition box the file would not mark its fourth component as opacity, and
  // the checks below would not test what they are meant to.
  ASSERT_NE(std::search(file.begin(), file.end(), cdef.begin(), cdef.end()), file.end());
  TLoaded l;
  Decode(file, l);
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.bitmap.PixelFormat(), kq24RGB);
  EXPECT_TRUE(l.bitmap.HasAlphaChannel());
  EXPECT_EQ(Diff(FromBitmap(l.bitmap), img, true), "");
}

TEST_F(Jpeg2000Peer, PreviewReadsOnlyTheHeader) {
  const TPlanes p = MakePlanes(41, 29, 12, {1}, {1});
  const std::vector<uint8_t> file = Compress(p, "a.j2k");
  TLoaded l;
  Decode(file, l, true);
  EXPECT_FALSE(l.aborting);
  EXPECT_EQ(l.params.Width(), 41);
  EXPECT_EQ(l.params.Height(), 29);
  EXPECT_EQ(l.params.BitsPerSample(), 12);
  // The size is known from params alone: no bitmap is allocated and no row is reported, yet the
  // abort flag stays clear.
  EXPECT_EQ(l.bitmap.Width(), 0);
  EXPECT_TRUE(l.progress.empty());
}

TEST_F(Jpeg2000Peer, CutAndDamagedFilesAbort) {
  const TPlanes p = MakePlanes(64, 48, 8, {1, 1, 1}, {1, 1, 1});
  for (const char* out : {"a.jp2", "a.j2k"}) {
    SCOPED_TRACE(out);
    const std::vector<uint8_t> file = Compress(p, out);
    // Cut inside the header, at the start of the data and halfway: never a
    // success, and the bitmap keeps whatever was decoded.
    for (size_t keep : {size_t(12), size_t(40), file.size() / 2, file.size() - 3}) {
      SCOPED_TRACE(keep);
      // The longest cut loses just three bytes, so even a stream with nearly all its data has to
      // raise the flag.
      std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(keep));
      TLoaded l;
      Decode(cut, l);
      EXPECT_TRUE(l.aborting);
    }
    // Flipped bytes anywhere: any result but a crash (ASan watches).
    std::mt19937 rng(3);
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> bad = file;
      // The XOR value lies in 1..255 and is never zero, so each step really changes its byte. The
      // fixed seed repeats the same 60 damaged files on each run.
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      TLoaded l;
      Decode(bad, l);
    }
  }
  TLoaded none;
  Decode({'n', 'o', 't', ' ', 'j', 'p', '2'}, none);
  EXPECT_TRUE(none.aborting);
}

// A code stream declaring a huge image in a few bytes is refused before the
// library allocates for it.
TEST(Jpeg2000, HugeDeclaredSizeIsRefused) {
  // SOC, SIZ: 60000 x 60000, one 8-bit component, then nothing.
  std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00,
                              0xEA, 0x60, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x00,
                              0xEA, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x01, 0x07, 0x01, 0x01};
  // The size fields 0x0000EA60 are 60000 each, so a single 8-bit component would need
  // 3,600,000,000 bytes, declared by a header of 45 bytes. The segment length 0x29 = 41 is 38 plus
  // 3 for the one component, so the header itself is well formed.
  TLoaded l;
  Decode(j2k, l);
  EXPECT_TRUE(l.aborting);
  EXPECT_EQ(l.bitmap.Width(), 0);
}

// ---------------------------------------------------------------- writing

// Our file, decoded by opj_decompress into PNM/PAM.
TPnm PeerRead(const TScratchDir& dir, const std::vector<uint8_t>& file, const std::string& ext) {
  WriteFileBytes(dir / ("ours" + ext), file);
  TPnm img;
  const std::string out = dir / "peer.pnm";
  // The tests call this in loops with the same output name. Removing the old picture keeps a
  // failed run of the tool from being judged by the result of the one before.
  std::remove(out.c_str());
  EXPECT_TRUE(RunTool("opj_decompress -i " + (dir / ("ours" + ext)) + " -o " + out +
                      " >/dev/null 2>&1"));
  EXPECT_TRUE(ParsePNM(ReadFileBytes(out), img));
  return img;
}

TEST_F(Jpeg2000Peer, WrittenFilesDecodeToTheSource) {
  const TRGBAImage picture = MakePicture(37, 23);
  for (int32_t format : {kKQJ2000FormatJP2, kKQJ2000FormatJ2K}) {
    const std::string ext = format == kKQJ2000FormatJP2 ? ".jp2" : ".j2k";
    for (TKQPixelFormat pf : {kq1g, kq8g, kq16g, kq24RGB}) {
      SCOPED_TRACE(ext + " format " + std::to_string(pf));
      TKQBitmap b;
      // Only the 24-bit case keeps the alpha channel, which is why the peer must return four
      // samples per pixel for it further down.
      ToBitmap(picture, b, pf == kq24RGB);
      if (pf != kq24RGB) b.SetPixelFormat(pf);
      if (pf == kq16g) {
        // Low bytes that differ, so that no path may drop them.
        for (int y = 0; y < b.Height(); ++y) {
          auto* row = static_cast<uint16_t*>(b.Scanline(y));
          // The XOR value reaches 36 * 37 + 22 = 1354, so it varies the low byte from pixel to
          // pixel and also touches the high byte.
          for (int x = 0; x < b.Width(); ++x) row[x] = static_cast<uint16_t>(row[x] ^ (x * 37 + y));
        }
      }
      TIOParamsVals params(nullptr);
      params.SetJ2000_Rate(1);
      // RGB is requested even for the grey bitmaps, so that the checks after encoding can show the
      // writer replacing it with grey and reporting the depth it used.
      params.SetJ2000_ColorSpace(ioJ2000_RGB);
      bool aborting = true;
      const std::vector<uint8_t> file = Encode(b, params, format, &aborting);
      ASSERT_FALSE(aborting);
      const TPnm peer = PeerRead(dir, file, ext);
      ASSERT_EQ(peer.Width, 37);
      ASSERT_EQ(peer.Height, 23);
      if (pf != kq24RGB) {
        EXPECT_EQ(params.J2000_ColorSpace(), ioJ2000_GRAYLEV);
        EXPECT_EQ(params.BitsPerSample(), pf == kq1g ? 1 : pf == kq8g ? 8 : 16);
      }
      int bad = 0;
      for (int y = 0; y < 23; ++y) {
        const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
        for (int x = 0; x < 37; ++x) {
          // The peer's samples are interleaved, so the pixel number is multiplied by the channel
          // count; at is the first channel of pixel x,y.
          const size_t at = static_cast<size_t>(y * 37 + x) * static_cast<size_t>(peer.Depth);
          if (pf == kq1g) {
            bad += peer.Samples[at] != ((row[x >> 3] >> (7 - (x & 7))) & 1u);
          } else if (pf == kq8g) {
            bad += peer.Samples[at] != row[x];
          } else if (pf == kq16g) {
            bad += peer.Samples[at] != reinterpret_cast<const uint16_t*>(row)[x];
          } else {
            ASSERT_EQ(peer.Depth, 4);
            const uint8_t* want = picture.At(x, y);
            for (int c = 0; c < 4; ++c) bad += peer.Samples[at + static_cast<size_t>(c)] != want[c];
          }
        }
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

// Images from ImageProcThreadsMinSize pixels on are coded on several
// threads: lossless still means every sample, both ways, and what the peer
// writes reads back as the peer reads it.
TEST_F(Jpeg2000Peer, LargeImagesStayExactOnSeveralThreads) {
  const TRGBImage photo = MakeRGBPicture(331, 211);
  // The picture has 331 * 211 = 69841 pixels. Should the threshold be raised above that, this
  // fails instead of letting the test pass without using several threads.
  ASSERT_GE(int64_t{photo.w} * photo.h, GlobalSettings().ImageProcThreadsMinSize());
  TKQBitmap b;
  TRGBAImage rgba{photo.w, photo.h, false, {}};
  // The picture has three bytes per pixel and ToBitmap takes four, so an opaque 255 is added. The
  // false passed to ToBitmap leaves alpha out, and the peer must then see three channels.
  for (size_t i = 0; i < photo.px.size(); i += 3)
    rgba.px.insert(rgba.px.end(), {photo.px[i], photo.px[i + 1], photo.px[i + 2], 255});
  ToBitmap(rgba, b, false);
  TIOParamsVals params(nullptr);
  params.SetJ2000_Rate(1);
  bool aborting = true;
  const std::vector<uint8_t> file = Encode(b, params, kKQJ2000FormatJ2K, &aborting);
  ASSERT_FALSE(aborting);
  const TPnm peer = PeerRead(dir, file, ".j2k");
  ASSERT_EQ(peer.Width, photo.w);
  ASSERT_EQ(peer.Height, photo.h);
  ASSERT_EQ(peer.Depth, 3);
  // The comparison below takes its length from the first range only, so equal sizes must be
  // established before it runs.
  ASSERT_EQ(peer.Samples.size(), photo.px.size());
  EXPECT_TRUE(std::equal(photo.px.begin(), photo.px.end(), peer.Samples.begin(),
                         [](uint8_t a, uint16_t b) { return a == b; }));
  TLoaded ours;
  Decode(file, ours);
  ASSERT_FALSE(ours.aborting);
  ASSERT_EQ(ours.bitmap.Width(), photo.w);
  int bad = 0;
  for (int y = 0; y < photo.h; ++y) {
    // The bitmap row is blue, green, red and the picture red, green, blue, so channel c is
    // compared with 2 - c: byte 0 of a pixel meets the picture's third byte.
    const auto* row = static_cast<const uint8_t*>(ours.bitmap.Scanline(y));
    for (int x = 0; x < photo.w; ++x)
      for (int c = 0; c < 3; ++c)
        bad += row[3 * x + c] != photo.px[(static_cast<size_t>(y) * photo.w + x) * 3 + 2 - c];
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(Jpeg2000Peer, ProgressionOrderAndRate) {
  const TRGBImage photo = MakeRGBPicture(256, 192);
  TKQBitmap b;
  TRGBAImage rgba{photo.w, photo.h, false, {}};
  for (size_t i = 0; i < photo.px.size(); i += 3)
    rgba.px.insert(rgba.px.end(), {photo.px[i], photo.px[i + 1], photo.px[i + 2], 255});
  ToBitmap(rgba, b, false);
  struct {
    TIOJ2000ScalableBy by;
    // The newline is part of the search text because "prg=0" is also the beginning of "prg=0x1";
    // without it the first case would accept either order.
    const char* order;
  } orders[] = {{ioJ2000_Rate, "prg=0\n"}, {ioJ2000_Resolution, "prg=0x1\n"}};
  for (const auto& o : orders) {
    TIOParamsVals params(nullptr);
    params.SetJ2000_ScalableBy(o.by);
    params.SetJ2000_Rate(0.07);
    bool aborting = true;
    const std::vector<uint8_t> file = Encode(b, params, kKQJ2000FormatJ2K, &aborting);
    ASSERT_FALSE(aborting);
    WriteFileBytes(dir / "o.j2k", file);
    // opj_dump numbers the orders: 0 LRCP, 0x1 RLCP.
    EXPECT_NE(CaptureText("opj_dump -i " + (dir / "o.j2k") + " 2>/dev/null").find(o.order),
              std::string::npos);
    // The raw picture is 147456 bytes, so rate 0.07 aims at about 10322. The accepted range of 5
    // to 7.5 percent is roughly 7373 to 11059 bytes, which leaves more room below the target than
    // above it.
    const double raw = 256.0 * 192 * 3;
    EXPECT_GT(file.size(), raw * 0.05);
    EXPECT_LT(file.size(), raw * 0.075);
  }
}

// ---------------------------------------------------------------- worked values

TEST(Jpeg2000, WorkedValues) {
  // The entries are the usual YCbCr factors times the chroma value less 128, rounded to the
  // nearest integer: 1.402 * -128 = -179.46 gives -179, and 1.772 * -128 = -226.8 gives -227,
  // where truncation would give -226.
  const TKQJ2000YCbCrTables& t = KQJ2000YCbCrTables();
  EXPECT_EQ(t.CrR[0], -179);
  EXPECT_EQ(t.CrR[255], 178);
  EXPECT_EQ(t.CbB[0], -227);
  EXPECT_EQ(t.CbB[255], 225);
  EXPECT_EQ(t.CrR[128], 0);
  EXPECT_EQ(t.CrG[255], -91);
  EXPECT_EQ(t.CbG[0], 44);

  const std::vector<uint8_t> jp2 = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  const std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51};
  TKQMemStream a(jp2.data(), 12), b(j2k.data(), 4);
  EXPECT_TRUE(KQTryJP2Stream(a, 13));
  EXPECT_FALSE(KQTryJ2KStream(a, 14));
  EXPECT_TRUE(KQTryJ2KStream(b, 14));
  // Two content tests have run on this stream, one matching and one not, and both must leave it at
  // the start so that the next test or the decoder sees the first byte.
  EXPECT_EQ(a.Position(), 0);

  TIOParamsVals params(nullptr);
  params.SetJ2000_Rate(0.5);
  params.SetJ2000_ScalableBy(ioJ2000_Resolution);
  EXPECT_EQ(KQJ2000OptionString(params), "rate=0.5 prg=rlcp");
  params.SetJ2000_ScalableBy(ioJ2000_Rate);
  params.SetJ2000_Rate(1);
  EXPECT_EQ(KQJ2000OptionString(params), "rate=1 prg=lrcp");
}

// A colour bitmap saved as one grey component uses the global grey
// coefficients (21, 71, 8): 200, 100, 50 gives (4200 + 7100 + 400) div 100.
TEST(Jpeg2000, ColourSavedAsGreyUsesTheGreyCoefficients) {
  TKQBitmap b;
  b.Allocate(16, 16, kq24RGB);
  for (int y = 0; y < 16; ++y) {
    auto* row = static_cast<uint8_t*>(b.Scanline(y));
    // Bytes go in as blue 50, green 100, red 200, so that red meets the coefficient 21 and blue
    // meets 8.
    for (int x = 0; x < 16; ++x) row[3 * x] = 50, row[3 * x + 1] = 100, row[3 * x + 2] = 200;
  }
  TIOParamsVals params(nullptr);
  params.SetJ2000_ColorSpace(ioJ2000_GRAYLEV);
  params.SetJ2000_Rate(1);
  bool aborting = true;
  const std::vector<uint8_t> file = Encode(b, params, kKQJ2000FormatJ2K, &aborting);
  ASSERT_FALSE(aborting);
  TLoaded l;
  Decode(file, l);
  ASSERT_FALSE(l.aborting);
  ASSERT_EQ(l.bitmap.PixelFormat(), kq8g);
  // 11700 div 100 is 117. The picture is flat and coded without loss, so one pixel away from the
  // edges stands for the rest.
  EXPECT_EQ(static_cast<const uint8_t*>(l.bitmap.Scanline(7))[9], 117);
}

// A stream that refuses bytes fails the save instead of passing silently.
TEST(Jpeg2000, ShortWriteSetsTheAbortFlag) {
  TKQBitmap b;
  b.Allocate(64, 64, kq24RGB);
  std::vector<uint8_t> small(100);
  TKQMemStream s(small.data(), 100);  // a fixed block: writes past it fall short
  TIOParamsVals params(nullptr);
  // The flag starts at false here, unlike in the tests that expect success, so only the encoder
  // can make the final check pass.
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  KQEncodeJPEG2000(s, &b, params, p, kKQJ2000FormatJP2);
  EXPECT_TRUE(aborting);
}

// ---------------------------------------------------------------- component

class Jpeg2000Component : public StartedLibrary {};

TEST_F(Jpeg2000Component, SavesConvertToWhatTheWriterTakesAndLoadBack) {
  TScratchDir dir("kqj2kio");
  const TRGBAImage picture = MakePicture(30, 20, 16);
  struct {
    TKQPixelFormat in, out;
    const char* name;
  } cases[] = {{kq8p, kq24RGB, "a.jp2"}, {kq8g, kq8g, "b.j2k"}, {kq48RGB, kq24RGB, "c.jp2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    ToBitmap(picture, b, false);
    b.SetPixelFormat(c.in);
    TKQBitmap expect;
    // The expected picture comes from a copy converted before the save, so it does not depend on
    // anything the save may do to b.
    expect.Assign(&b);
    expect.SetPixelFormat(c.out);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetJ2000_Rate(1);
    io.SaveToFile(dir / c.name, -1);
    ASSERT_FALSE(io.Aborting());
    TKQBitmap back;
    TPictrelIO in(nullptr);
    in.SetAttachedKQBitmap(&back);
    ASSERT_TRUE(in.LoadFromFile(dir / c.name, -1));
    // Both names have j at index 2, so the character after it decides: p means file type 13 for
    // JP2, otherwise 14 for a code stream.
    EXPECT_EQ(in.Params().FileType(), c.name[2] == 'j' && c.name[3] == 'p' ? 13 : 14);
    ASSERT_EQ(back.PixelFormat(), c.out);
    EXPECT_EQ(Diff(FromBitmap(back), FromBitmap(expect)), "");
  }
}

// Without the library every JPEG 2000 load and save fails like bad input,
// naming the library as the reason, and leaves no file; the content tests
// need no library and still tell both forms apart.
TEST_F(Jpeg2000Component, WithoutTheLibraryLoadsAndSavesFailWithTheReason) {
  TScratchDir dir("kqj2kmissing");
  const TRGBAImage picture = MakePicture(12, 8);
  TKQBitmap b;
  ToBitmap(picture, b, false);
  std::vector<uint8_t> files[2];
  const char* names[2] = {"a.jp2", "a.j2k"};
  // Both files are made while the library is still available. Their bytes are kept so that the
  // later failures concern intact input and can only come from the missing library.
  for (int i = 0; i < 2; ++i) {
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetJ2000_Rate(1);
    io.SaveToFile(dir / names[i], -1);
    ASSERT_FALSE(io.Aborting());
    files[i] = ReadFileBytes(dir / names[i]);
  }
  const auto namesTheLibrary = [](const std::string& Reason) {
    return Reason.find("The library libopenjp2.so.7 is missing") != std::string::npos;
  };
  // The destructor makes the library available again when the block is left, so neither the final
  // load nor later tests in this process inherit the missing state.
  struct Missing {
    Missing() { KQJPEG2000Library().SetMissing(true); }
    ~Missing() { KQJPEG2000Library().SetMissing(false); }
  };
  {
    Missing missing;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i]);
      TKQMemStream s(files[i].data(), static_cast<int64_t>(files[i].size()));
      EXPECT_TRUE(i == 0 ? KQTryJP2Stream(s, 13) : KQTryJ2KStream(s, 14));
      EXPECT_EQ(s.Position(), 0);

      TKQBitmap back;
      TPictrelIO in(nullptr);
      in.SetAttachedKQBitmap(&back);
      EXPECT_FALSE(in.LoadFromFileAuto(dir / names[i]));
      EXPECT_TRUE(namesTheLibrary(KQServiceError())) << KQServiceError();
      EXPECT_EQ(back.Width(), 0);
      for (bool preview : {false, true}) {
        // The error text from the load above would otherwise still be there, and the check could
        // pass without this decode having set a reason.
        KQClearServiceError();
        TLoaded l;
        Decode(files[i], l, preview);
        EXPECT_TRUE(l.aborting) << preview;
        EXPECT_TRUE(namesTheLibrary(KQServiceError())) << preview;
      }

      // Skipping the first letter turns "a.jp2" into "b.jp2", a name not written before in this
      // directory, so finding the file afterwards would mean that the failed save had left it.
      const std::string out = dir / ("b" + std::string(names[i] + 1));
      TPictrelIO io(nullptr);
      io.SetAttachedKQBitmap(&b);
      io.SaveToFile(out, -1);
      EXPECT_TRUE(io.Aborting());
      EXPECT_TRUE(namesTheLibrary(KQServiceError())) << KQServiceError();
      EXPECT_FALSE(FileExists(out));
    }
  }
  // Outside the block the same file must load again, which shows that the failure was not
  // remembered, and the successful load must also leave the error text empty.
  TKQBitmap back;
  TPictrelIO in(nullptr);
  in.SetAttachedKQBitmap(&back);
  ASSERT_TRUE(in.LoadFromFileAuto(dir / names[0]));
  EXPECT_EQ(KQServiceError(), "");
  EXPECT_EQ(Diff(FromBitmap(back), picture, false), "");
}

}  // namespace
