// Scanners of the scanner library's test backend as a user meets them
// through the acquisition front: one device shared by the scanner and the
// image-acquisition back ends in any order, the generic settings reaching
// it through either, every acquisition equal to scanimage's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquire/acquire_params.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "platform/module.h"
#include "platform/sane_binding.h"
#include "platform/sane_page.h"
#include "platform/strings.h"
#include "platform/thread.h"
#include "platform/twain/source_manager.h"
#include "scanimage_peer.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace {

using kqtest::TScanOptions;

void BaseOptions(const std::string& name, TKQSaneHandle& h) {
  kqtest::TestScannerBase(name, h, 50);
}

const TScanOptions kBase = {{"test-picture", "Color pattern"}, {"source", "Flatbed"}};

class ScannerBackEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("scanimage");
    if (!kqtest::UseTestScanners(config_.Dir(), 50, scanners_))
      KQ_MISSING_PREREQUISITE("libsane1 does not load");
  }
  void TearDown() override {
    scanners_.reset();
    kqtest::RestoreAcquisition();
  }
  std::optional<kqtest::TTestScannerHooks> scanners_;

  kqtest::TPnm Scan(const std::string& device, TScanOptions options) {
    options.insert(options.begin(), kBase.begin(), kBase.end());
    if (device == "test:1") options[0].second = "Grid";
    return kqtest::ScanimagePnm(config_.Dir(), device, options);
  }
  // The component's source by the name its back end gives the device.
  static void Select(TPictrelIO& io, TKQAcquireApi api, const std::string& device) {
    const std::string name = api == kqaTwain ? KQTwainSaneProductName("frontend-tester", device)
                                             : "Noname frontend-tester (" + device + ")";
    ASSERT_TRUE(io.SetAcquireSource(api, name)) << name;
    ASSERT_EQ(io.AcquireParams()->SelectedSource().Name, name);
    io.AcquireParams()->SetVisibleDialog(false);
  }

  kqtest::TScratchDir config_{"kqsane"};
};

TEST_F(ScannerBackEnds, ListingThenEitherBackEndInAnyOrderEqualsScanimage) {
  TPictrelIO io(nullptr);
  TKQAcquireParams& f = *io.AcquireParams();
  TStrings lines;
  f.FillListWithSources(lines, {}, false);
  const std::vector<std::string> all = lines.Items();
  for (const std::string wanted :
       {"frontend-tester (test:0)||0||TWN||---", "frontend-tester (test:1)||1||TWN||---",
        "Noname frontend-tester (test:0)||0||WIA||SCN",
        "Noname frontend-tester (test:1)||1||WIA||SCN"})
    EXPECT_NE(std::find(all.begin(), all.end(), wanted), all.end()) << wanted;
  // Listing leaves no device open.
  EXPECT_FALSE(KQSaneDeviceInUse("test:0"));

  struct Step {
    TKQAcquireApi api;
    std::string device;
  };
  const Step steps[] = {{kqaTwain, "test:0"},
                        {kqaWIA, "test:0"},
                        {kqaTwain, "test:0"},
                        {kqaWIA, "test:1"},
                        {kqaTwain, "test:1"}};
  for (const Step& s : steps) {
    const std::string what = (s.api == kqaTwain ? "scanner " : "device ") + s.device;
    Select(io, s.api, s.device);
    f.SetXResolution(20);
    f.SetYResolution(20);
    f.SetPixelType(kqapFullColor);
    ASSERT_TRUE(io.Acquire()) << what << ": " << io.TwainParams()->LastErrorStr;
    kqtest::ExpectSamePixels(*io.KQBitmap(),
                             Scan(s.device, {{"mode", "Color"}, {"resolution", "20"}}), what);
    EXPECT_EQ(io.Params().DpiX(), 20) << what;
    EXPECT_FALSE(KQSaneDeviceInUse(s.device)) << what;
  }
}

TEST_F(ScannerBackEnds, GenericSettingsReachTheScannerThroughEitherBackEnd) {
  struct Case {
    const char* what;
    TKQAcquirePixelType type;
    int dpi;
    bool frame;
    TScanOptions options;  // scanimage's, besides the resolution
  };
  const Case cases[] = {
      {"colour", kqapFullColor, 20, false, {{"mode", "Color"}, {"depth", "8"}}},
      {"colour 16", kqapFullColor16, 15, false, {{"mode", "Color"}, {"depth", "16"}}},
      {"grey", kqap8BitGrayScale, 20, false, {{"mode", "Gray"}, {"depth", "8"}}},
      {"grey 16", kqap16BitGrayScale, 15, false, {{"mode", "Gray"}, {"depth", "16"}}},
      {"black and white", kqapMonochrome, 30, false, {{"mode", "Gray"}, {"depth", "1"}}},
      // Half an inch in, a quarter down, 30 x 25 pixels.
      {"frame",
       kqapFullColor,
       20,
       true,
       {{"mode", "Color"},
        {"depth", "8"},
        {"l", "12.7"},
        {"t", "6.35"},
        {"x", "38.1"},
        {"y", "31.75"}}},
  };
  for (TKQAcquireApi api : {kqaTwain, kqaWIA})
    for (const Case& c : cases) {
      const std::string what = std::string(api == kqaTwain ? "scanner: " : "device: ") + c.what;
      TPictrelIO io(nullptr);
      Select(io, api, "test:0");
      TKQAcquireParams& f = *io.AcquireParams();
      f.SetPixelType(c.type);
      EXPECT_EQ(f.PixelType(), c.type) << what;
      f.SetXResolution(c.dpi);
      f.SetYResolution(c.dpi);
      if (c.frame) {
        f.SetAcquireFrameEnabled(true);
        f.SetAcquireFrameLeft(0.5);
        f.SetAcquireFrameTop(0.25);
        // The scanner's frame is its far corner, the device's its margins to
        // the bed's far edges (7.874 inches, 157 pixels at 20 dpi).
        f.SetAcquireFrameRight(api == kqaTwain ? 2.0 : 5.85);
        f.SetAcquireFrameBottom(api == kqaTwain ? 1.5 : 6.35);
      }
      ASSERT_TRUE(io.Acquire()) << what;
      TScanOptions options = c.options;
      options.push_back({"resolution", std::to_string(c.dpi)});
      kqtest::ExpectSamePixels(*io.KQBitmap(), Scan("test:0", options), what);
    }
}

TEST_F(ScannerBackEnds, ScannerBitDepthIsBitsPerSample) {
  TPictrelIO io(nullptr);
  Select(io, kqaTwain, "test:0");
  TKQAcquireParams& f = *io.AcquireParams();
  TKQTwainParams& t = *io.TwainParams();
  // Read from a colour scanner at 8 bits.
  kqtest::THookScope open(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    BaseOptions(name, h);
    h.SetText("mode", "Color");
  });
  ASSERT_TRUE(t.GetFromScanner());
  EXPECT_EQ(t.PixelType()->CurrentValue(), 2);
  EXPECT_EQ(t.BitDepth()->CurrentValue(), 8);
  EXPECT_EQ(f.PixelType(), kqapFullColor);
  // Written as (2, 16): 48-bit colour arrives in the native format.
  f.SetPixelType(kqapFullColor16);
  f.SetXResolution(10);
  f.SetYResolution(10);
  io.SetNativePixelFormat(true);
  ASSERT_TRUE(io.Acquire(false));
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq48RGB);
  kqtest::ExpectSamePixels(
      *io.KQBitmap(), Scan("test:0", {{"mode", "Color"}, {"depth", "16"}, {"resolution", "10"}}),
      "48-bit colour");
  EXPECT_EQ(io.Params().BitsPerSample(), 16);
  // Black and white takes no other depth.
  ASSERT_TRUE(t.GetFromScanner());
  t.PixelType()->SetCurrentValue(0);
  t.BitDepth()->SetCurrentValue(8);
  t.Update();
  EXPECT_EQ(t.PixelType()->CurrentValue(), 0);
  EXPECT_EQ(t.BitDepth()->CurrentValue(), 1);
}

TEST_F(ScannerBackEnds, DevicePropertiesMapOntoTheScannerOrAreAbsent) {
  TKQWia wia(nullptr);
  const int32_t index = wia.SourceNameToIndex("Noname frontend-tester (test:0)");
  ASSERT_GE(index, 0);
  ASSERT_TRUE(wia.ConnectTo(index));
  EXPECT_FALSE(KQSaneDeviceInUse("test:0"));  // a connection holds nothing
  // The test backend has no brightness, contrast or threshold.
  for (uint32_t id : {WIA_IPS_BRIGHTNESS, WIA_IPS_CONTRAST, WIA_IPS_THRESHOLD}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(wia.GetItemProperty(id, nullptr))) << id;
    EXPECT_FALSE(wia.SetItemProperty(id, 10, nullptr)) << id;
  }
  TKQWiaAttrib attrib;
  std::unique_ptr<TKQWiaValues> values;
  wia.GetItemPropertyAttrib(WIA_IPA_DEPTH, nullptr, attrib, values);
  EXPECT_TRUE(attrib.Contains(kqwaWrite));
  std::vector<int32_t> depths;
  for (auto& v : values->fValues) depths.push_back(std::get<int32_t>(v));
  EXPECT_EQ(depths, (std::vector<int32_t>{1, 8, 16, 24, 48}));
  // Bits per pixel pick the layout; colour at one bit does not exist.
  struct Case {
    int32_t depth;
    bool ok;
    int32_t bits, channels;
  };
  for (const Case& c : std::initializer_list<Case>{{24, true, 8, 3},
                                                   {16, true, 16, 1},
                                                   {1, true, 1, 1},
                                                   {48, true, 16, 3},
                                                   {3, false, 16, 3}}) {
    EXPECT_EQ(wia.SetItemProperty(WIA_IPA_DEPTH, c.depth, nullptr), c.ok) << c.depth;
    EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPA_BITS_PER_CHANNEL, nullptr)), c.bits);
    EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPA_CHANNELS_PER_PIXEL, nullptr)),
              c.channels);
  }
  EXPECT_FALSE(KQSaneDeviceInUse("test:0"));
  // What the connection set is put back on the scanner when it opens again:
  // another user found the scanner in grey.
  {
    auto h = KQSaneUseDevice("test:0");
    ASSERT_TRUE(h);
    std::string mode;
    h->GetText("mode", mode);
    EXPECT_EQ(mode, "Gray");  // the opening's base options
  }
  EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPA_DEPTH, nullptr)), 48);
}

TEST_F(ScannerBackEnds, DeviceTurnsPagesForRotationAndOrientation) {
  TPictrelIO io(nullptr);
  Select(io, kqaWIA, "test:0");
  TKQAcquireParams& f = *io.AcquireParams();
  const kqtest::TPnm upright = Scan("test:0", {{"mode", "Color"}, {"resolution", "10"}});
  struct Case {
    TKQAcquireRotation rotation;
    TKQAcquireOrientation orientation;
    int turnsCW;
  };
  const Case cases[] = {{kqarNone, kqaoPortrait, 0},  {kqar90CW, kqaoPortrait, 1},
                        {kqar180CW, kqaoPortrait, 2}, {kqar270CW, kqaoPortrait, 3},
                        {kqarNone, kqaoLandscape, 3}, {kqar90CW, kqaoRotate90, 2},
                        {kqar180CW, kqaoRotate180, 0}};
  for (const Case& c : cases) {
    const std::string what =
        "rotation " + std::to_string(c.rotation) + " orientation " + std::to_string(c.orientation);
    f.SetPixelType(kqapFullColor);
    f.SetXResolution(10);
    f.SetRotation(c.rotation);
    f.SetOrientation(c.orientation);
    EXPECT_EQ(f.Rotation(), c.rotation) << what;
    EXPECT_EQ(f.Orientation(), c.orientation) << what;
    ASSERT_TRUE(io.Acquire()) << what;
    kqtest::ExpectSamePixels(*io.KQBitmap(), kqtest::TurnedPnm(upright, c.turnsCW), what);
  }
}

// A device asked for JPEG sends a baseline JPEG file of the scanned page: one grey component
// for grey and black-and-white pages (1 black), three for colour, 16-bit samples by their high
// byte, the resolution in dots per inch; it decodes as scanimage's page through cjpeg does.
TEST_F(ScannerBackEnds, JpegTransfersHoldTheScannedPage) {
  KQ_REQUIRE_PEERS("djpeg", "cjpeg");
  struct Case {
    TKQAcquirePixelType type;
    TScanOptions options;
    int components;
  } cases[] = {
      {kqapFullColor, {{"mode", "Color"}, {"depth", "8"}}, 3},
      {kqap16BitGrayScale, {{"mode", "Gray"}, {"depth", "16"}}, 1},
      {kqapMonochrome, {{"mode", "Gray"}, {"depth", "1"}}, 1},
  };
  for (Case& c : cases) {
    const std::string what = c.options[0].second + " " + c.options[1].second;
    TPictrelIO io(nullptr);
    Select(io, kqaWIA, "test:0");
    TKQAcquireParams& f = *io.AcquireParams();
    f.SetPixelType(c.type);
    f.SetXResolution(10);
    f.SetYResolution(10);
    io.WIAParams()->SetTransferFormat(kqtfJpeg);
    io.WIAParams()->SetSaveTransferBufferAs(config_ / "page.tif");
    ASSERT_TRUE(io.Acquire()) << what;
    EXPECT_EQ(io.WIAParams()->TransferFormat(), kqtfJpeg) << what;
    const std::vector<uint8_t> jpeg = kqtest::ReadFileBytes(config_ / "page.jpg");
    // JFIF: units 1 (dots per inch), then the two densities.
    ASSERT_GT(jpeg.size(), 20u) << what;
    EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5)) << what;
    EXPECT_EQ(jpeg[13], 1) << what;
    EXPECT_EQ(jpeg[14] * 256 + jpeg[15], 10) << what;
    EXPECT_EQ(jpeg[16] * 256 + jpeg[17], 10) << what;

    kqtest::TPnm got;
    ASSERT_TRUE(
        kqtest::ParsePNM(kqtest::RunCapture("djpeg -pnm '" + (config_ / "page.jpg") + "'"), got))
        << what;
    c.options.push_back({"resolution", "10"});
    const kqtest::TPnm ref = Scan("test:0", c.options);
    ASSERT_EQ(got.Width, ref.Width) << what;
    ASSERT_EQ(got.Height, ref.Height) << what;
    ASSERT_EQ(got.Depth, c.components) << what;
    ASSERT_EQ(ref.Depth, c.components) << what;
    // The scanned page at 8 bits (high bytes; bits as 0 and 255) through cjpeg at the same
    // quality decodes to the same samples.
    std::string pnm = (c.components == 3 ? "P6\n" : "P5\n") + std::to_string(ref.Width) + " " +
                      std::to_string(ref.Height) + "\n255\n";
    for (uint16_t v : ref.Samples)
      pnm += static_cast<char>(ref.MaxVal == 1 ? v * 255 : ref.MaxVal > 255 ? v >> 8 : v);
    kqtest::WriteFileBytes(config_ / "page.pnm", std::vector<uint8_t>(pnm.begin(), pnm.end()));
    kqtest::TPnm want;
    ASSERT_TRUE(kqtest::ParsePNM(
        kqtest::RunCapture("cjpeg -quality 90 '" + (config_ / "page.pnm") + "' | djpeg -pnm"),
        want))
        << what;
    EXPECT_EQ(got.Samples, want.Samples) << what;
  }
}

TEST_F(ScannerBackEnds, OneOpenDeviceIsSharedAndClosedWithItsLastUse) {
  int opens = 0;
  kqtest::THookScope open2(KQSaneSetOpenHook, [&](const std::string& name, TKQSaneHandle& h) {
    ++opens;
    BaseOptions(name, h);
  });
  auto a = KQSaneUseDevice("test:0");
  auto b = KQSaneUseDevice("test:0");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(opens, 1);
  a.reset();
  EXPECT_TRUE(KQSaneDeviceInUse("test:0"));
  b.reset();
  EXPECT_FALSE(KQSaneDeviceInUse("test:0"));
  EXPECT_TRUE(KQSaneUseDevice("test:0"));
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(KQSaneUseDevice("no-such:0"), nullptr);
}

// A page whose job was stopped is cancelled only once the scanner sent data, and a job stopped
// before its page starts never starts it: a back end reading on a thread of its own may cancel
// that thread asynchronously, and a cancel while the thread sets up leaves a lock held for good.
TEST(SanePage, AStoppedJobStartsNoPageAndCancelsOnlyAfterData) {
  using TCalls = const char* (*)();
  using TForget = void (*)();
  // The scanner library this process bound, and its test back end, stay mapped while the
  // stand-in is bound in their place: what they keep for the process would otherwise show as
  // lost once they were unloaded.
  for (const char* kept : {"libsane.so.1", "/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1"})
    (void)LoadLibrary(kept);
  KQSaneSetLibraryName(KQ_TEST_SCANNER_STANDIN_MODULE);
  struct TBack {
    ~TBack() { KQSaneSetLibraryName("libsane.so.1"); }
  } back;
  ASSERT_TRUE(KQSaneLoad());
  HMODULE standin = LoadLibrary(KQ_TEST_SCANNER_STANDIN_MODULE);
  ASSERT_NE(standin, nullptr);
  const auto calls = reinterpret_cast<TCalls>(GetProcAddress(standin, "kq_standin_calls"));
  const auto forget = reinterpret_cast<TForget>(GetProcAddress(standin, "kq_standin_forget"));
  ASSERT_TRUE(calls && forget);
  struct Case {
    const char* what;
    bool stopBeforeStart, stopBeforeRead, started, read;
    const char* calls;
  } cases[] = {
      {"not stopped", false, false, true, true, "start read read read read read "},
      {"stopped before the page", true, false, false, false, ""},
      {"stopped after the start", false, true, true, false, "start read cancel "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<TKQSaneHandle> device = KQSaneUseDevice("standin:0");
    ASSERT_NE(device, nullptr);
    TKQSaneHandle& h = *device;
    forget();
    TKQJobScope job([] {});
    if (c.stopBeforeStart) KQStopBackgroundWork();
    TKQSanePage page;
    TKQSaneParameters params;
    const bool started = KQSaneStartPage(h, page, params);
    EXPECT_EQ(started, c.started);
    if (started) {
      if (c.stopBeforeRead) KQStopBackgroundWork();
      EXPECT_EQ(KQSaneReadPage(h, page, params), c.read);
      if (c.read) EXPECT_EQ(page.Rows.size(), 64u);
    }
    EXPECT_EQ(std::string(calls()), c.calls);
  }
  FreeLibrary(standin);
}

TEST(SanePage, TurningMovesEveryPixelAtEveryDepth) {
  struct Layout {
    int depth, channels;
  };
  for (Layout l : {Layout{1, 1}, Layout{8, 3}, Layout{16, 1}})
    for (int turns : {1, 2, 3, 4, -1}) {
      TKQSanePage in;
      in.Width = 5;
      in.Height = 3;
      in.Depth = l.depth;
      in.Channels = l.channels;
      in.Rows.assign(in.RowBytes() * in.Height, 0);
      const int bytes = l.depth == 1 ? 0 : l.depth / 8 * l.channels;
      // Pixel (x, y): its bytes, or its bit, from x and y.
      auto pixel = [&](const TKQSanePage& p, int x, int y) {
        const uint8_t* row = p.Rows.data() + p.RowBytes() * y;
        if (l.depth == 1) return std::vector<uint8_t>{uint8_t((row[x / 8] >> (7 - x % 8)) & 1)};
        return std::vector<uint8_t>(row + x * bytes, row + (x + 1) * bytes);
      };
      for (int y = 0; y < in.Height; ++y)
        for (int x = 0; x < in.Width; ++x) {
          uint8_t* row = in.Rows.data() + in.RowBytes() * y;
          if (l.depth == 1)
            row[x / 8] |= uint8_t(((x * 7 + y * 3) % 2) << (7 - x % 8));
          else
            for (int b = 0; b < bytes; ++b) row[x * bytes + b] = uint8_t(x * 40 + y * 10 + b);
        }
      TKQSanePage out = in;
      KQSaneTurnPage(out, turns);
      const int t = ((turns % 4) + 4) % 4;
      ASSERT_EQ(out.Width, t % 2 ? in.Height : in.Width);
      ASSERT_EQ(out.Height, t % 2 ? in.Width : in.Height);
      for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
          // Back through the turns, last first: a clockwise quarter turn of
          // a picture h high takes (x, y) from (y, h - 1 - x).
          int sx = x, sy = y;
          for (int k = t - 1; k >= 0; --k) {
            const int h = k % 2 ? in.Width : in.Height;
            const int nx = sy, ny = h - 1 - sx;
            sx = nx;
            sy = ny;
          }
          EXPECT_EQ(pixel(out, x, y), pixel(in, sx, sy))
              << l.depth << " bits, " << turns << " turns, at " << x << "," << y;
        }
    }
}

TEST(SaneSettings, SavedTextRoundTripsAndForeignTextIsRefused) {
  TKQSaneSettings s;
  s.RecordText("mode", "Color");
  s.RecordNumber("resolution", 37.5);
  s.RecordNumber("mode", 2);  // a later value replaces the earlier one
  s.RecordText("source", "Automatic Document Feeder");
  TKQSaneSettings back;
  ASSERT_TRUE(back.Load(s.Save()));
  EXPECT_EQ(back, s);
  EXPECT_EQ(s.Save(), "resolution\tn\t37.5\nmode\tn\t2\nsource\tt\tAutomatic Document Feeder\n");
  for (const char* bad : {"resolution\tn\tfast\n", "mode\tx\tColor\n", "\tt\tColor\n",
                          "mode\tt\tColor", "no tabs at all\n"}) {
    TKQSaneSettings kept = s;
    EXPECT_FALSE(kept.Load(bad)) << bad;
    EXPECT_EQ(kept, s) << bad;
  }
  // Texts that cannot stand in a line are not kept.
  s.RecordText("mode", "two\nlines");
  EXPECT_FALSE(s.Has("mode"));
}

}  // namespace
