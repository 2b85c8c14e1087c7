// The scanner engine against real scanners of the scanner access library:
// its test backend and its PNM-file backend, compared with what scanimage
// gets from the same device with the same options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "acquire/twain_engine.h"
#include "acquire/twain_params.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/sane_binding.h"
#include "platform/twain/sane_source.h"
#include "platform/twain/source_manager.h"
#include "sane_config.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// A PNM image as scanimage and the peers write it.
struct Pnm {
  char kind = 0;  // '4', '5' or '6'
  int width = 0, height = 0, maxval = 1;
  std::vector<uint8_t> data;
  int Channels() const { return kind == '6' ? 3 : 1; }
  int Sample(int x, int y, int c) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * Channels() + c;
    return maxval > 255 ? data[i * 2] << 8 | data[i * 2 + 1] : data[i];
  }
  bool Bit(int x, int y) const {
    return (data[static_cast<size_t>(y) * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
  }
};

bool ParsePnm(const std::vector<uint8_t>& b, Pnm& out) {
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < b.size()) {
      char c = static_cast<char>(b[pos]);
      if (c == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  std::string magic = token();
  if (magic.size() != 2 || magic[0] != 'P') return false;
  out.kind = magic[1];
  out.width = std::atoi(token().c_str());
  out.height = std::atoi(token().c_str());
  if (out.kind != '4') out.maxval = std::atoi(token().c_str());
  ++pos;
  out.data.assign(b.begin() + static_cast<long>(std::min(pos, b.size())), b.end());
  return out.width > 0 && out.height > 0;
}

Pnm ReadPnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  EXPECT_TRUE(ParsePnm(bytes, p)) << "not a PNM image, " << bytes.size() << " bytes";
  return p;
}

// Every pixel of the bitmap against the PNM image; 16-bit samples against
// the words of kq48RGB, or their high bytes in the 8-bit formats.
void ExpectSamePixels(TKQBitmap& b, const Pnm& ref, const std::string& what) {
  ASSERT_EQ(b.Width(), ref.width) << what;
  ASSERT_EQ(b.Height(), ref.height) << what;
  const int shift = ref.maxval > 255 ? 8 : 0;
  int bad = 0;
  for (int y = 0; y < ref.height && bad < 5; ++y)
    for (int x = 0; x < ref.width && bad < 5; ++x) {
      bool same = true;
      switch (b.PixelFormat()) {
        case kq1g: {
          const bool white = (static_cast<uint8_t*>(b.Scanline(y))[x / 8] >> (7 - x % 8)) & 1;
          same = white != ref.Bit(x, y);  // PBM 1 is black
          break;
        }
        case kq8g:
          same = b.GetPixelByte(x, y) == ref.Sample(x, y, 0) >> shift;
          break;
        case kq48RGB: {
          TRGB48 p = b.GetPixelRGB48(x, y);
          const int c3 = ref.Channels() == 3;
          same = p.r == ref.Sample(x, y, 0) && p.g == ref.Sample(x, y, c3) &&
                 p.b == ref.Sample(x, y, 2 * c3);
          break;
        }
        default: {
          TRGB p = b.GetPixelRGB24(x, y);
          const int c3 = ref.Channels() == 3;
          same = p.r == ref.Sample(x, y, 0) >> shift && p.g == ref.Sample(x, y, c3) >> shift &&
                 p.b == ref.Sample(x, y, 2 * c3) >> shift;
        }
      }
      if (!same) {
        ++bad;
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " differs";
      }
    }
}

class TwainSaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(config_ / "dll.conf") << kKQTestSaneBackends;
    setenv("SANE_CONFIG_DIR", config_.Dir().c_str(), 1);
    KQSaneSetLibraryName("libsane.so.1");
    if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
    KQTwainClearRegisteredSources();
    KQTwainClearMessages();
    KQTwainSetUIHook(nullptr);
    KQTwainSetScannersListed(true);
    GlobalSettings().SetIsInsideTwain(false);
  }
  void TearDown() override { KQSaneSetOpenHook(nullptr); }

  // Options that no capability reaches, set whenever the device opens. The
  // test backend keeps its options from one opening to the next: what
  // another test changed is put back first.
  void DeviceOptions(const std::string& device,
                     std::vector<std::pair<std::string, std::string>> options) {
    if (device == "test:0")
      options.insert(options.begin(), {{"hand-scanner", "no"},
                                       {"read-limit", "no"},
                                       {"source", "Flatbed"},
                                       {"test-picture", "Solid black"}});
    KQSaneSetOpenHook([device, options](const std::string& name, TKQSaneHandle& h) {
      if (name != device) return;
      for (auto& [k, v] : options)
        if (v == "yes" || v == "no")
          h.SetNumber(k, v == "yes" ? 1 : 0);
        else if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0]))))
          h.SetNumber(k, std::atof(v.c_str()));
        else
          h.SetText(k, v);
    });
  }
  std::vector<uint8_t> Scanimage(const std::string& device,
                                 const std::vector<std::pair<std::string, std::string>>& options) {
    std::string cmd = "SANE_CONFIG_DIR='" + config_.Dir() + "' scanimage -d " + device;
    for (auto& [k, v] : options) cmd += " --" + k + "='" + v + "'";
    return kqtest::RunCapture(cmd + " --format=pnm 2>/dev/null");
  }
  // Parameters selecting the device, buffered or native or file transfers.
  void Select(TKQTwainParams& p, const std::string& model, const std::string& device) {
    int idx = p.SourceNameToIndex(KQTwainSaneProductName(model, device));
    ASSERT_GE(idx, 0) << device;
    p.SetSelectedSource(idx);
    p.SetVisibleDialog(false);
  }
  static void Mode(TKQTwainParams& p, TKQTransferMode m) {
    p.SetFileTransfer(m == tmFile);
    p.SetBufferedTransfer(m == tmBuffered);
  }

  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqtwainsane"};
};

TEST_F(TwainSaneTest, PnmBackendPagesArriveAsTheFilesHoldThem) {
  KQ_REQUIRE_PEERS("scanimage", "convert", "pgmramp", "pgmtopbm");
  const std::string ppm = dir_ / "page.ppm", pgm = dir_ / "page.pgm", pbm = dir_ / "page.pbm";
  ASSERT_TRUE(kqtest::RunTool("convert -seed 7 -size 37x23 plasma: -depth 8 '" + ppm + "'"));
  ASSERT_TRUE(kqtest::RunTool("pgmramp -diagonal 37 23 > '" + pgm + "'"));
  ASSERT_TRUE(kqtest::RunTool("pgmtopbm -threshold '" + pgm + "' > '" + pbm + "'"));
  struct Case {
    std::string file;
    TKQTransferMode mode;
    bool native;
    TKQPixelFormat expected;
  };
  const Case cases[] = {
      {ppm, tmNative, false, kq24RGB},   {ppm, tmBuffered, false, kq24RGB},
      {ppm, tmFile, false, kq24RGB},     {pgm, tmBuffered, true, kq8g},
      {pgm, tmBuffered, false, kq24RGB}, {pgm, tmNative, true, kq24RGB},
      {pbm, tmBuffered, false, kq1g},    {pbm, tmNative, false, kq1g},
  };
  for (const Case& c : cases) {
    const std::string what = c.file + " mode " + std::to_string(c.mode);
    DeviceOptions("pnm:0", {{"filename", c.file}});
    TKQTwainParams p(nullptr);
    Select(p, "PNM file reader", "pnm:0");
    Mode(p, c.mode);
    TKQBitmap b;
    TIOParamsVals io(nullptr);
    ASSERT_TRUE(KQTW_Acquire(&b, false, &p, c.native, 0, &p.TwainShared, nullptr, &io, nullptr))
        << what;
    EXPECT_EQ(b.PixelFormat(), c.expected) << what;
    ExpectSamePixels(b, ReadPnm(kqtest::ReadFileBytes(c.file)), what);
    if (c.mode != tmFile) EXPECT_EQ(io.Width(), 37) << what;
  }
}

TEST_F(TwainSaneTest, TestBackendPicturesEqualScanimage) {
  KQ_REQUIRE_PEERS("scanimage");
  struct Case {
    std::string mode, depth, picture, threePass;
    bool native;
  };
  const Case cases[] = {
      {"Color", "8", "Color pattern", "no", false}, {"Color", "16", "Color pattern", "no", true},
      {"Color", "16", "Grid", "no", false},         {"Gray", "8", "Grid", "no", true},
      {"Gray", "16", "Color pattern", "no", false}, {"Color", "8", "Color pattern", "yes", false},
      {"Gray", "1", "Grid", "no", false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> opts = {
        {"mode", c.mode}, {"depth", c.depth}, {"test-picture", c.picture}, {"resolution", "25"}};
    if (c.mode == "Color") opts.push_back({"three-pass", c.threePass});
    const std::string what =
        c.mode + " " + c.depth + " " + c.picture + " three-pass " + c.threePass;
    // The single-pass scan is the reference for the three-pass one.
    auto refOpts = opts;
    if (c.mode == "Color") refOpts.back().second = "no";
    Pnm ref = ReadPnm(Scanimage("test:0", refOpts));
    DeviceOptions("test:0", opts);
    TKQTwainParams p(nullptr);
    Select(p, "frontend-tester", "test:0");
    Mode(p, tmBuffered);
    TKQBitmap b;
    ASSERT_TRUE(KQTW_Acquire(&b, false, &p, c.native, 0, &p.TwainShared, nullptr, nullptr, nullptr))
        << what;
    if (c.native && c.depth == "16" && c.mode == "Color") EXPECT_EQ(b.PixelFormat(), kq48RGB);
    ExpectSamePixels(b, ref, what);
  }
}

TEST_F(TwainSaneTest, HandScannerWithReadLimitGivesScanimagesHeightAndPixels) {
  KQ_REQUIRE_PEERS("scanimage");
  const std::vector<std::pair<std::string, std::string>> opts = {
      {"mode", "Gray"},          {"depth", "8"},          {"test-picture", "Color pattern"},
      {"resolution", "20"},      {"hand-scanner", "yes"}, {"read-limit", "yes"},
      {"read-limit-size", "700"}};
  Pnm ref = ReadPnm(Scanimage("test:0", opts));
  for (bool undefined : {true, false}) {
    DeviceOptions("test:0", opts);
    TKQTwainParams p(nullptr);
    Select(p, "frontend-tester", "test:0");
    Mode(p, tmBuffered);
    p.SetUndefinedImageSize(undefined);
    TKQBitmap b;
    ASSERT_TRUE(KQTW_Acquire(&b, false, &p, true, 0, &p.TwainShared, nullptr, nullptr, nullptr));
    ExpectSamePixels(b, ref, undefined ? "undefined size" : "size told after reading");
  }
}

TEST_F(TwainSaneTest, FeederGivesTenPagesToTheCallbackThenNothingPending) {
  DeviceOptions("test:0",
                {{"mode", "Gray"}, {"resolution", "10"}, {"source", "Automatic Document Feeder"}});
  TKQTwainParams p(nullptr);
  Select(p, "frontend-tester", "test:0");
  Mode(p, tmBuffered);
  p.SetFeederEnabled(true);
  int pages = 0;
  std::vector<std::pair<int, int>> dpi;
  TIOParamsVals io(nullptr);
  EXPECT_TRUE(KQTW_Acquire(nullptr, true, &p, false, 0, &p.TwainShared, nullptr, &io,
                           [&](TKQBitmap* b, TObject*&, int32_t x, int32_t y) {
                             ++pages;
                             dpi.push_back({x, y});
                             EXPECT_GT(b->Height(), 0);
                           }));
  EXPECT_EQ(pages, 10);
  EXPECT_EQ(dpi, (std::vector<std::pair<int, int>>(10, {10, 10})));
  EXPECT_EQ(io.DpiX(), 10);
}

TEST_F(TwainSaneTest, CacheMirrorsTheScannersConstraints) {
  DeviceOptions("test:0", {{"mode", "Gray"}, {"depth", "8"}});
  TKQTwainParams p(nullptr);
  Select(p, "frontend-tester", "test:0");
  ASSERT_TRUE(p.GetFromScanner());
  TKQSaneHandle h;
  ASSERT_TRUE(h.Open("test:0"));
  TKQSaneOption res, brx, bry;
  for (auto& o : h.Options()) {
    if (o.Name == "resolution") res = o;
    if (o.Name == "br-x") brx = o;
    if (o.Name == "br-y") bry = o;
  }
  h.Close();
  ASSERT_EQ(res.Constraint, TKQSaneOption::olRange);
  EXPECT_DOUBLE_EQ(p.XResolution()->RangeMin(), res.Min);
  EXPECT_DOUBLE_EQ(p.XResolution()->RangeMax(), res.Max);
  EXPECT_DOUBLE_EQ(p.YResolution()->RangeMax(), res.Max);
  EXPECT_EQ(p.XResolution()->Count(), 0);
  ASSERT_EQ(p.PixelType()->Count(), 2);
  EXPECT_EQ(p.PixelType()->Items(0), 1);
  EXPECT_EQ(p.PixelType()->Items(1), 2);
  EXPECT_EQ(p.PixelType()->CurrentValue(), 1);
  ASSERT_EQ(p.BitDepth()->Count(), 3);
  EXPECT_EQ(p.BitDepth()->Items(0), 1);
  EXPECT_EQ(p.BitDepth()->Items(2), 16);
  EXPECT_EQ(p.BitDepth()->CurrentValue(), 8);
  EXPECT_NEAR(p.PhysicalWidth(), brx.Max / 25.4, 1.0 / 65536);
  EXPECT_NEAR(p.PhysicalHeight(), bry.Max / 25.4, 1.0 / 65536);
  EXPECT_FALSE(p.FeederEnabled());
  EXPECT_TRUE(p.DeviceOnline());
  // The marks are cleared: nothing the user changed.
  EXPECT_TRUE(p.XResolution()->Changed().Empty());
  EXPECT_TRUE(p.PixelType()->Changed().Empty());
}

TEST_F(TwainSaneTest, ChangedCapabilitiesReachTheScanner) {
  TKQTwainParams p(nullptr);
  Select(p, "frontend-tester", "test:0");
  ASSERT_TRUE(p.GetFromScanner());
  p.XResolution()->SetCurrentValue(30);
  p.PixelType()->SetCurrentValue(2);
  p.Update();
  EXPECT_EQ(p.XResolution()->CurrentValue(), 30);
  EXPECT_EQ(p.PixelType()->CurrentValue(), 2);
  // Update keeps the user's marks for the next acquisition.
  EXPECT_TRUE(p.XResolution()->Changed().Contains(kqlCurrentValue));
  Mode(p, tmBuffered);
  p.SetVisibleDialog(false);
  TKQBitmap b;
  TIOParamsVals io(nullptr);
  ASSERT_TRUE(KQTW_Acquire(&b, false, &p, false, 0, &p.TwainShared, nullptr, &io, nullptr));
  EXPECT_EQ(io.DpiX(), 30);
  EXPECT_EQ(io.SamplesPerPixel(), 3);
}

}  // namespace
