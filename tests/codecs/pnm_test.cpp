// Portable anymaps: netpbm's files (every magic, maxvals 1 to 65535, plain
// forms, comments) read as their samples scaled from maxval; what we write
// passes pamfile and gives the samples back through pamtopnm; bad headers
// and cut data end in the abort flag with the rows read kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/pnm/pnm_codec.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/streams.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

struct TRead {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  bool aborting = false;
  std::vector<int> progress;
};

void Read(const std::vector<uint8_t>& bytes, TRead& r, bool native = false, bool preview = false) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  r.params.SetIsNativePixelFormat(native);
  TProgressRec p;
  p.Aborting = &r.aborting;
  p.fOnProgress = [&r](TObject*, int per) { r.progress.push_back(per); };
  KQDecodePNM(s, &r.bitmap, r.params, p, preview);
}

// As a file load reads: through a 64 KiB read buffer.
void ReadBuffered(const std::vector<uint8_t>& bytes, TRead& r) {
  TKQMemStream m(bytes.data(), static_cast<int64_t>(bytes.size()));
  TKQBufferedReadStream s(m, 65536, false);
  TProgressRec p;
  p.Aborting = &r.aborting;
  p.fOnProgress = [&r](TObject*, int per) { r.progress.push_back(per); };
  KQDecodePNM(s, &r.bitmap, r.params, p, false);
}

// Where the samples start: after the header's one delimiter.
size_t DataStart(const std::vector<uint8_t>& file) {
  size_t at = 0;
  for (int fields = 0; fields < 4 && at < file.size(); ++at)
    if (std::isspace(file[at]) && !std::isspace(file[at - 1])) ++fields;
  return at;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> Write(TKQBitmap& b, TIOParamsVals& params, bool* aborting = nullptr) {
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  KQEncodePNM(s, &b, params, p);
  if (aborting) *aborting = abort;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// The bitmap's sample (x, y, channel c of red, green, blue) at its own depth.
uint32_t Sample(TKQBitmap& b, int x, int y, int c) {
  const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
  switch (b.PixelFormat()) {
    case kq1g:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case kq16g:
      return reinterpret_cast<const uint16_t*>(row)[x];
    case kq48RGB:
      return reinterpret_cast<const uint16_t*>(row)[3 * x + c];
    default:
      return row[3 * x + 2 - c];
  }
}

// Compares a read bitmap with the peer's samples scaled to the bitmap's range.
std::string Compare(TKQBitmap& b, const TPnm& src) {
  const bool bits = src.Kind == '1' || src.Kind == '4';
  const uint32_t range = bits                                                       ? 1
                         : (b.PixelFormat() == kq16g || b.PixelFormat() == kq48RGB) ? 65535
                                                                                    : 255;
  for (int y = 0; y < src.Height; ++y)
    for (int x = 0; x < src.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sc = src.Depth == 3 ? c : 0;
        if (b.PixelFormat() == kq1g || b.PixelFormat() == kq16g) {
          if (c > 0) continue;
        }
        const uint64_t v = src.Samples[size_t((y * src.Width + x) * src.Depth + sc)];
        const uint32_t want =
            bits ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v * range / src.MaxVal);
        if (Sample(b, x, y, c) != want)
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                 std::to_string(c) + ": want " + std::to_string(want) + " got " +
                 std::to_string(Sample(b, x, y, c));
      }
  return "";
}

class PnmPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("pgmramp", "pnmdepth", "ppmpat", "pbmmake", "pnmtoplainpnm", "pamfile",
                     "pamtopnm");
  }
  std::vector<uint8_t> Make(const std::string& cmd) {
    const std::string out = dir / "f.pnm";
    EXPECT_TRUE(RunTool(cmd + " > " + out + " 2>/dev/null")) << cmd;
    return ReadFileBytes(out);
  }
  TScratchDir dir{"kqpnm"};
};

TEST_F(PnmPeer, NetpbmFilesReadAsTheirScaledSamples) {
  struct TCase {
    const char* make;
    TKQPixelFormat plain, native;
  } cases[] = {
      {"pbmmake -g 10 3", kq1g, kq1g},
      {"pgmramp -lr 37 5 | pnmdepth 15", kq24RGB, kq24RGB},
      {"pgmramp -lr 37 5 | pnmdepth 255", kq24RGB, kq24RGB},
      {"pgmramp -diagonal 37 5 | pnmdepth 1023", kq24RGB, kq16g},
      {"pgmramp -lr 300 5 | pnmdepth 65535", kq24RGB, kq16g},
      {"ppmpat -madras 37 5", kq24RGB, kq24RGB},
      {"ppmpat -tartan 37 5 | pnmdepth 1023", kq24RGB, kq48RGB},
  };
  for (const TCase& c : cases) {
    for (bool plainForm : {false, true}) {
      const std::string cmd = std::string(c.make) + (plainForm ? " | pnmtoplainpnm" : "");
      SCOPED_TRACE(cmd);
      const std::vector<uint8_t> file = Make(cmd);
      TPnm src;
      ASSERT_TRUE(ParsePNM(file, src));
      for (bool native : {false, true}) {
        TRead r;
        Read(file, r, native);
        ASSERT_FALSE(r.aborting);
        // Plain grey and colour maps always read as 8 bits.
        const TKQPixelFormat want = plainForm && c.native != kq1g ? kq24RGB
                                    : native                      ? c.native
                                                                  : c.plain;
        ASSERT_EQ(r.bitmap.PixelFormat(), want);
        ASSERT_EQ(r.bitmap.Width(), src.Width);
        ASSERT_EQ(r.bitmap.Height(), src.Height);
        EXPECT_EQ(Compare(r.bitmap, src), "") << "native " << native;
        EXPECT_EQ(r.params.SamplesPerPixel(), src.Depth);
        ASSERT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.back(), src.Kind == '1' ? (src.Height - 1) * 100 / src.Height : 100);
      }
    }
  }
}

TEST(Pnm, HeaderCommentsAndWorkedCases) {
  // Comments before and between the fields, in order and trimmed.
  TRead r;
  Read(Bytes("P2\n# one \n4 #  two\n1\n#three\n15\n0 15 7 30\n"), r);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.params.PXM_Comments(), (std::vector<std::string>{"one", "two", "three"}));
  // 15 -> 255, 7 -> Trunc(7 x 255 / 15) = 119, 30 above maxval clamps to 255.
  const auto* row = static_cast<const uint8_t*>(r.bitmap.Scanline(0));
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[3], 255);
  EXPECT_EQ(row[6], 119);
  EXPECT_EQ(row[9], 255);

  // P4 of width 10: rows of 2 bytes, black as cleared bits.
  TRead b;
  Read({'P', '4', ' ', '1', '0', ' ', '2', '\n', 0x80, 0x40, 0x00, 0xC0}, b);
  ASSERT_FALSE(b.aborting);
  ASSERT_EQ(b.bitmap.PixelFormat(), kq1g);
  const auto* r0 = static_cast<const uint8_t*>(b.bitmap.Scanline(0));
  const auto* r1 = static_cast<const uint8_t*>(b.bitmap.Scanline(1));
  EXPECT_EQ(r0[0], 0x7F);
  EXPECT_EQ(r0[1] & 0xC0, 0x80);
  EXPECT_EQ(r1[0], 0xFF);
  EXPECT_EQ(r1[1] & 0xC0, 0x00);

  // Preview fills the parameters only.
  TRead p;
  Read(Bytes("P6 3 2 65535\n"), p, false, true);
  EXPECT_FALSE(p.aborting);
  EXPECT_EQ(p.params.Width(), 3);
  EXPECT_EQ(p.params.BitsPerSample(), 16);
  EXPECT_EQ(p.bitmap.Width(), 0);
}

TEST(Pnm, BadHeadersAndCutDataAbort) {
  struct TCase {
    const char* name;
    std::string data;
  } cases[] = {
      {"width 0", "P3 0 2 255\n"},
      {"no width", "P5\n"},
      {"maxval 0", "P5 2 2 0\n\x01\x02\x03\x04"},
      {"maxval missing", "P6 2 2"},
      {"maxval not a number", "P2 2 2 abc 1 2 3 4"},
      {"maxval beyond 16 bits", "P5 1 1 65536\n\x01\x02"},
      {"unknown magic", "P7 2 2 255\n1234"},
      {"huge size in a tiny file", "P5 100000 100000 255\n\x01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRead r;
    Read(Bytes(c.data), r);
    EXPECT_TRUE(r.aborting);
  }
  TKQMemStream zero(reinterpret_cast<const uint8_t*>("P3 0 2 255\n"), 11);
  EXPECT_FALSE(KQIsPNMStream(zero));

  // Rows read before the data ends stay.
  for (const std::string& cut : {std::string("P5 2 3 255\n\x0A\x0B\x0C\x0D\x0E"),
                                 std::string("P2 2 3 255\n10 11 12 13 14")}) {
    TRead r;
    Read(Bytes(cut), r);
    EXPECT_TRUE(r.aborting);
    ASSERT_EQ(r.bitmap.Height(), 3);
    EXPECT_EQ(static_cast<const uint8_t*>(r.bitmap.Scanline(1))[3], 13);
  }
}

// Detection keeps only what a header token needs: a comment without a line
// end, or a run of letters, as long as the file holds no more of it.
TEST(Pnm, ProbeHoldsNoLongToken) {
  for (const char* head : {"P6 #", "P6 x"}) {
    SCOPED_TRACE(head);
    std::vector<uint8_t> bytes(size_t(64) << 20, 'x');  // made before the child
    std::memcpy(bytes.data(), head, 4);
    const TChildOutcome o = RunBoundedChild(
        [&] {
          TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
          return KQIsPNMStream(s) ? 1 : 0;
        },
        120);
    ASSERT_TRUE(o.Finished && o.Code == 0) << o.Describe();
    if (PeakFollowsTheHeap()) EXPECT_LT(o.PeakGrowthBytes, int64_t(8) << 20) << o.Describe();
  }
}

// One-byte rows are written and read a block of rows at a time, red and
// blue exchanged five pixels a step with a byte-by-byte tail: narrow widths
// end in every tail and the widest pictures take several blocks. Unpadded
// colour rows (widths a multiple of 4) are read straight into the bitmap,
// whose rows lie bottom-up or top-down; the others go through a block.
TEST(Pnm, ByteRowsRoundTripAtEveryWidth) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {1, 3}, {2, 3}, {5, 4}, {15, 3}, {16, 5}, {17, 2}, {33, 7}, {3000, 70}, {3001, 70}}) {
    for (const auto& [samples, origin] : std::vector<std::pair<int, TKQBitmapOrigin>>{
             {3, kqboBOTTOMLEFT}, {3, kqboTOPLEFT}, {1, kqboBOTTOMLEFT}}) {
      SCOPED_TRACE(testing::Message()
                   << w << " x " << h << " samples " << samples << " origin " << origin);
      TKQBitmap b;
      ToBitmap(MakePicture(w, h), b, false);
      TIOParamsVals params(nullptr);
      params.SetBitsPerSample(8);
      params.SetSamplesPerPixel(samples);
      bool aborting = true;
      const std::vector<uint8_t> file = Write(b, params, &aborting);
      ASSERT_FALSE(aborting);
      const size_t start = DataStart(file);
      ASSERT_EQ(file.size() - start, size_t(w) * h * samples);
      TRead r;
      r.bitmap.SetOrigin(origin);
      ReadBuffered(file, r);
      ASSERT_FALSE(r.aborting);
      ASSERT_EQ(r.bitmap.Origin(), origin);
      ASSERT_EQ(r.bitmap.Width(), w);
      ASSERT_EQ(r.bitmap.Height(), h);
      EXPECT_EQ(r.progress.size(), size_t(h));
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            // The file holds red, green, blue (or grey); the bitmap gets them back.
            const uint8_t stored =
                file[start + (size_t(y) * w + x) * samples + (samples == 3 ? c : 0)];
            if (samples == 3) bad += stored != Sample(b, x, y, c);
            bad += Sample(r.bitmap, x, y, c) != stored;
          }
      EXPECT_EQ(bad, 0);
    }
  }
}

// Data that ends inside a row or inside a later block: the whole rows read
// stay, each with its progress step, and the load fails.
TEST(Pnm, CutByteRowsKeepTheRowsReadAndNoOthers) {
  struct TCase {
    const char* name;
    int rows;      // whole rows kept
    size_t extra;  // bytes of the next row kept
  } cases[] = {
      {"no samples", 0, 0},
      {"inside the first row", 0, 100},
      {"inside the first block", 5, 100},
      {"after whole rows", 30, 0},
      {"inside the second block", 37, 1},
      {"one byte short", 69, 3 * 3000 - 1},
  };
  // Straight into the rows (either order) and through a block.
  for (const auto& [w, origin] : std::vector<std::pair<int, TKQBitmapOrigin>>{
           {3000, kqboBOTTOMLEFT}, {3000, kqboTOPLEFT}, {3001, kqboBOTTOMLEFT}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " width " << w << " origin " << origin);
      TKQBitmap b;
      ToBitmap(MakePicture(w, 70), b, false);
      TIOParamsVals params(nullptr);
      params.SetBitsPerSample(8);
      params.SetSamplesPerPixel(3);
      const std::vector<uint8_t> file = Write(b, params);
      const size_t start = DataStart(file), row = 3 * size_t(w);
      ASSERT_EQ(file.size(), start + 70 * row);
      const size_t keep = start + c.rows * row + c.extra;
      const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(keep));
      for (bool buffered : {false, true}) {
        TRead r;
        r.bitmap.SetOrigin(origin);
        if (buffered)
          ReadBuffered(cut, r);
        else
          Read(cut, r);
        EXPECT_TRUE(r.aborting);
        ASSERT_EQ(r.bitmap.Height(), 70);
        EXPECT_EQ(r.progress.size(), size_t(c.rows));
        for (int y = 0; y < c.rows; ++y)
          ASSERT_EQ(std::memcmp(r.bitmap.Scanline(y), b.Scanline(y), row), 0) << "row " << y;
        // Rows not read stay as the bitmap was made: nothing of the cut row
        // or of rows read into their places on the way.
        const std::vector<uint8_t> zeros(row, 0);
        for (int y = c.rows; y < 70; ++y)
          ASSERT_EQ(std::memcmp(r.bitmap.Scanline(y), zeros.data(), row), 0) << "row " << y;
      }
    }
}

// Rows wait in a block before they go out: a caller that stops the save at
// a progress step still gets the rows up to that step, and no more.
TEST(Pnm, StoppedSaveWritesTheRowsStepped) {
  TKQBitmap b;
  ToBitmap(MakePicture(40, 50), b, false);
  TIOParamsVals params(nullptr);
  params.SetBitsPerSample(8);
  params.SetSamplesPerPixel(3);
  const std::vector<uint8_t> whole = Write(b, params);
  TMemoryStream s;
  bool aborting = false;
  int steps = 0;
  TProgressRec p;
  p.Aborting = &aborting;
  p.fOnProgress = [&](TObject*, int) {
    if (++steps == 7) aborting = true;
  };
  KQEncodePNM(s, &b, params, p);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(steps, 7);
  const size_t bytes = DataStart(whole) + 7 * 3 * 40;
  ASSERT_EQ(s.Size(), int64_t(bytes));
  EXPECT_TRUE(std::equal(s.Memory(), s.Memory() + bytes, whole.begin()));
}

// Samples below 8 bits (and values above maxval, which count as maxval)
// are scaled to 0..255 on the block path too.
TEST(Pnm, ByteRowsScaleFromMaxval) {
  for (const auto& [magic, channels, maxval] :
       std::vector<std::tuple<char, int, int>>{{'6', 3, 100}, {'5', 1, 7}, {'6', 3, 1}}) {
    SCOPED_TRACE(testing::Message() << "P" << magic << " maxval " << maxval);
    const int w = 17, h = 3;
    std::string data = std::string("P") + magic + " 17 3 " + std::to_string(maxval) + "\n";
    std::vector<uint8_t> samples;
    for (int i = 0; i < w * h * channels; ++i)
      samples.push_back(static_cast<uint8_t>(i * 13 % 130));
    std::vector<uint8_t> file(data.begin(), data.end());
    file.insert(file.end(), samples.begin(), samples.end());
    TRead r;
    Read(file, r);
    ASSERT_FALSE(r.aborting);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint32_t v = samples[size_t((y * w + x) * channels + (channels == 3 ? c : 0))];
          bad += Sample(r.bitmap, x, y, c) != std::min<uint32_t>(v, maxval) * 255 / maxval;
        }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(PnmPeer, WrittenFilesPassThePeers) {
  struct TCase {
    const char* name;
    TKQPixelFormat pf;
    int bits, samples;
    const char* magic;
    int maxval;
    std::vector<TRGB> colorMap = {};  // the table of an indexed picture loaded before
  } cases[] = {
      {"bilevel", kq1g, 1, 1, "P4", 1},
      {"grey", kq24RGB, 8, 1, "P5", 255},
      {"grey table", kq24RGB, 8, 1, "P5", 255, {{0, 0, 0}, {90, 90, 90}, {255, 255, 255}}},
      // One sample of a colour table (a GIF loaded, then saved): colour stays.
      {"colour table", kq24RGB, 8, 1, "P6", 255, {{0, 0, 0}, {30, 20, 10}}},
      {"colour", kq24RGB, 8, 3, "P6", 255},
      {"colour as 16 bits", kq24RGB, 16, 3, "P6", 65535},
      {"48-bit colour", kq48RGB, 16, 3, "P6", 65535},
  };
  // The wider picture's rows go out in several blocks.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{23, 7}, {3001, 70}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << " x " << h);
      const TRGBAImage picture = MakePicture(w, h);
      TKQBitmap b;
      ToBitmap(picture, b, false);
      if (c.pf != kq24RGB) b.SetPixelFormat(c.pf);
      TIOParamsVals params(nullptr);
      params.SetBitsPerSample(c.bits);
      params.SetSamplesPerPixel(c.samples);
      if (!c.colorMap.empty())
        params.SetColorMap(c.colorMap.data(), static_cast<int32_t>(c.colorMap.size()));
      params.PXM_Comments() = {"made by a test", "second line"};
      bool aborting = true;
      const std::vector<uint8_t> file = Write(b, params, &aborting);
      ASSERT_FALSE(aborting);
      const std::string text(file.begin(), file.begin() + 40);
      EXPECT_EQ(text.substr(0, 3), std::string(c.magic) + " ");
      EXPECT_NE(text.find("\n# made by a test\n"), std::string::npos);
      WriteFileBytes(dir / "ours.pnm", file);
      EXPECT_TRUE(RunTool("pamfile " + (dir / "ours.pnm") + " >/dev/null 2>&1"));
      const std::vector<uint8_t> back =
          RunCapture("pamtopnm " + (dir / "ours.pnm") + " 2>/dev/null");
      TPnm peer;
      ASSERT_TRUE(ParsePNM(back, peer));
      ASSERT_EQ(peer.MaxVal, c.maxval);
      // Our own reader reads the file as the peer does.
      TRead r;
      Read(file, r, true);
      ASSERT_FALSE(r.aborting);
      EXPECT_EQ(r.params.PXM_Comments(),
                (std::vector<std::string>{"made by a test", "second line"}));
      EXPECT_EQ(Compare(r.bitmap, peer), "");
      // And the peer's samples are the bitmap's.
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int ch = 0; ch < peer.Depth; ++ch) {
            const uint32_t got = peer.Samples[size_t((y * w + x) * peer.Depth + ch)];
            uint32_t want;
            if (c.pf == kq1g)
              want = Sample(b, x, y, 0);
            else if (peer.Depth == 1) {
              const uint8_t* p = picture.At(x, y);
              want = (p[0] * 21 + p[1] * 71 + p[2] * 8) / 100;  // the default grey coefficients
            } else if (c.pf == kq48RGB)
              want = Sample(b, x, y, ch);
            else
              want = Sample(b, x, y, ch) * (c.maxval == 65535 ? 257u : 1u);
            bad += got != want;
          }
      EXPECT_EQ(bad, 0);
    }
}

}  // namespace

namespace {

// A stream that hands out at most 700 bytes a read, as a pipe may.
class PiecewiseStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    return TMemoryStream::Read(Buffer, std::min<int64_t>(Count, 700));
  }
};

}  // namespace

// Every raw kind, its rows longer than one piece, reads from a stream that
// hands out pieces as it reads from memory.
TEST(Pnm, RawRowsReadFromAStreamThatHandsOutPieces) {
  for (const auto& [magic, maxval, rowBytes] : std::vector<std::tuple<std::string, int, int>>{
           {"P4", 1, 500}, {"P5", 255, 3000}, {"P6", 255, 3000}, {"P6", 65535, 6000}}) {
    SCOPED_TRACE(magic + " maxval " + std::to_string(maxval));
    const int w =
        magic == "P4" ? rowBytes * 8 : rowBytes / (magic == "P5" ? 1 : 3) / (maxval > 255 ? 2 : 1);
    const int h = 5;
    std::string head = magic + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (magic != "P4") head += std::to_string(maxval) + "\n";
    std::vector<uint8_t> file = Bytes(head);
    for (int i = 0; i < rowBytes * h; ++i) file.push_back(static_cast<uint8_t>(i * 7 + i / 13));
    TRead whole;
    Read(file, whole);
    ASSERT_FALSE(whole.aborting);
    PiecewiseStream s;
    s.Write(file.data(), static_cast<int64_t>(file.size()));
    s.Seek(0, soBeginning);
    TRead pieces;
    TProgressRec p;
    p.Aborting = &pieces.aborting;
    KQDecodePNM(s, &pieces.bitmap, pieces.params, p, false);
    ASSERT_FALSE(pieces.aborting);
    ASSERT_EQ(pieces.bitmap.PixelFormat(), whole.bitmap.PixelFormat());
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          bad += Sample(pieces.bitmap, x, y, c) != Sample(whole.bitmap, x, y, c);
    EXPECT_EQ(bad, 0);
  }
}
