// The scanner engine against real scanners of the scanner access library:
// its test backend and its PNM-file backend, compared with what scanimage
// gets from the same device with the same options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "acquire/twain_engine.h"
#include "acquire/twain_log.h"
#include "acquire/twain_params.h"
#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/sane_binding.h"
#include "platform/twain/sane_source.h"
#include "platform/twain/source_manager.h"
#include "sane_config.h"
#include "scanimage_peer.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"

namespace {

// A failed parse is recorded but p is returned all the same, so the caller goes on to compare
// whatever it holds.
kqtest::TPnm ReadPnm(const std::vector<uint8_t>& bytes) {
  kqtest::TPnm p;
  EXPECT_TRUE(kqtest::ParsePNM(bytes, p)) << "not a PNM image, " << bytes.size() << " bytes";
  return p;
}

using kqtest::ExpectSamePixels;

// Loads the scanner library on a configuration of its own and runs acquisitions without any
// dialog. DeviceOptions sets what the engine itself can't reach, Select picks the device and Mode
// the kind of transfer.
class TwainSaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the library can read it.
    std::ofstream(config_ / "dll.conf") << kKQTestSaneBackends;
    // The library looks for dll.conf in this folder when it starts, so the variable has to be set
    // before KQSaneLoad.
    setenv("SANE_CONFIG_DIR", config_.Dir().c_str(), 1);
    KQSaneSetLibraryName("libsane.so.1");
    if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
    // Registered sources and queued messages belong to the process and not to the fixture, so what
    // an earlier test left is cleared.
    KQTwainClearRegisteredSources();
    KQTwainClearMessages();
    KQTwainSetScannersListed(true);
    GlobalSettings().SetIsInsideTwain(false);
  }

  // Options that no capability reaches, set whenever the device opens. The
  // test backend keeps its options from one opening to the next: what
  // another test changed is put back first.
  void DeviceOptions(const std::string& device,
                     std::vector<std::pair<std::string, std::string>> options) {
    // Put in front because the hook sets the options in order and the last one wins: for the
    // feeder test, source goes to Flatbed here and then to Automatic Document Feeder.
    if (device == "test:0")
      options.insert(options.begin(), {{"hand-scanner", "no"},
                                       {"read-limit", "no"},
                                       {"source", "Flatbed"},
                                       {"test-picture", "Solid black"}});
    // The hook keeps its own copies of the name and the options, since it runs later, when the
    // device opens. A further call replaces the hook of the case before.
    open_.emplace(KQSaneSetOpenHook, [device, options](const std::string& name, TKQSaneHandle& h) {
      if (name != device) return;
      // The form of the text decides the type: "yes" becomes 1 and "no" 0, "25" goes as the number
      // 25, and "Gray" as text. A text option whose value began with a digit would be sent as a
      // number.
      for (auto& [k, v] : options)
        if (v == "yes" || v == "no")
          h.SetNumber(k, v == "yes" ? 1 : 0);
        else if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0]))))
          h.SetNumber(k, std::atof(v.c_str()));
        else
          h.SetText(k, v);
    });
  }
  std::vector<uint8_t> Scanimage(const std::string& device, const kqtest::TScanOptions& options) {
    return kqtest::Scanimage(config_.Dir(), device, options);
  }
  // Parameters selecting the device, buffered or native or file transfers.
  void Select(TKQTwainParams& p, const std::string& model, const std::string& device) {
    // The index is looked up by product name, so the test doesn't rest on the order of the
    // sources. A failed ASSERT leaves this function but not the calling test.
    int idx = p.SourceNameToIndex(KQTwainSaneProductName(model, device));
    ASSERT_GE(idx, 0) << device;
    p.SetSelectedSource(idx);
    // With the dialog off, the acquisition runs through without a user.
    p.SetVisibleDialog(false);
  }
  static void Mode(TKQTwainParams& p, TKQTransferMode m) {
    // Native transfer has no flag of its own: tmNative clears both, which also undoes an earlier
    // choice.
    p.SetFileTransfer(m == tmFile);
    p.SetBufferedTransfer(m == tmBuffered);
  }

  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqtwainsane"};
  // Holds the source's user interface hook at null for the length of a test.
  kqtest::THookScope ui_{KQTwainSetUIHook, nullptr};
  std::optional<kqtest::THookScope> open_;
};

// The files are the reference themselves: what the backend reads from a page must come out of the
// engine unchanged in each kind of transfer.
TEST_F(TwainSaneTest, PnmBackendPagesArriveAsTheFilesHoldThem) {
  KQ_REQUIRE_PEERS("scanimage", "convert", "pgmramp", "pgmtopbm");
  const std::string ppm = dir_ / "page.ppm", pgm = dir_ / "page.pgm", pbm = dir_ / "page.pbm";
  // The fixed seed makes the same picture on each run. A width of 37 is awkward on purpose of the
  // check: a one-bit row takes 5 bytes with 3 bits to spare, and a grey row of 37 bytes is padded
  // to 40 where rows align to 4, so a slip in row length would shift the pixels.
  ASSERT_TRUE(kqtest::RunTool("convert -seed 7 -size 37x23 plasma: -depth 8 '" + ppm + "'"));
  ASSERT_TRUE(kqtest::RunTool("pgmramp -diagonal 37 23 > '" + pgm + "'"));
  ASSERT_TRUE(kqtest::RunTool("pgmtopbm -threshold '" + pgm + "' > '" + pbm + "'"));
  struct Case {
    std::string file;
    TKQTransferMode mode;
    bool native;
    TKQPixelFormat expected;
  };
  // The third value asks for the scanner's own pixel format. Grey stays 8-bit with it in a
  // buffered transfer, but arrives as 24-bit colour without it or in a native transfer; a one-bit
  // page stays one-bit without it.
  const Case cases[] = {
      {ppm, tmNative, false, kq24RGB},   {ppm, tmBuffered, false, kq24RGB},
      {ppm, tmFile, false, kq24RGB},     {pgm, tmBuffered, true, kq8g},
      {pgm, tmBuffered, false, kq24RGB}, {pgm, tmNative, true, kq24RGB},
      {pbm, tmBuffered, false, kq1g},    {pbm, tmNative, false, kq1g},
  };
  for (const Case& c : cases) {
    const std::string what = c.file + " mode " + std::to_string(c.mode);
    // The PNM backend takes its page from the filename option, which no capability can set, so the
    // open hook does it.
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
    // The width in the io parameters is checked for native and buffered transfers; a file transfer
    // is judged by its pixels alone.
    if (c.mode != tmFile) EXPECT_EQ(io.Width(), 37) << what;
  }
}

// Each case is scanned by scanimage and by the engine with the same options. The cases cover
// colour and grey at 8 and 16 bits, one-bit grey, and colour in three passes.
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
    // Pushed last so that the reference below can change it through back(). Grey cases don't get
    // it.
    if (c.mode == "Color") opts.push_back({"three-pass", c.threePass});
    const std::string what =
        c.mode + " " + c.depth + " " + c.picture + " three-pass " + c.threePass;
    // The single-pass scan is the reference for the three-pass one.
    auto refOpts = opts;
    // The guard matters: in a grey case the last option is the resolution, and it would be
    // overwritten with "no".
    if (c.mode == "Color") refOpts.back().second = "no";
    kqtest::TPnm ref = ReadPnm(Scanimage("test:0", refOpts));
    DeviceOptions("test:0", opts);
    TKQTwainParams p(nullptr);
    Select(p, "frontend-tester", "test:0");
    Mode(p, tmBuffered);
    TKQBitmap b;
    ASSERT_TRUE(KQTW_Acquire(&b, false, &p, c.native, 0, &p.TwainShared, nullptr, nullptr, nullptr))
        << what;
    // With native pixels asked for, 16-bit colour must keep its full depth at 48 bits a pixel and
    // not be cut down to 24.
    if (c.native && c.depth == "16" && c.mode == "Color") EXPECT_EQ(b.PixelFormat(), kq48RGB);
    ExpectSamePixels(b, ref, what);
  }
}

// A hand scanner can't tell its height before the scan ends, and the read limit hands the data
// over in small pieces. The engine must still put the pieces together into the picture scanimage
// gets.
TEST_F(TwainSaneTest, HandScannerWithReadLimitGivesScanimagesHeightAndPixels) {
  KQ_REQUIRE_PEERS("scanimage");
  const std::vector<std::pair<std::string, std::string>> opts = {
      {"mode", "Gray"},          {"depth", "8"},          {"test-picture", "Color pattern"},
      {"resolution", "20"},      {"hand-scanner", "yes"}, {"read-limit", "yes"},
      {"read-limit-size", "700"}};
  kqtest::TPnm ref = ReadPnm(Scanimage("test:0", opts));
  // Both ways of dealing with the unknown height are tried, with the size declared undefined and
  // with it told after reading. They have to give the same pixels.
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

// The null bitmap and the true flag after it ask for many images, which come through the callback,
// one call a page. The end of the paper must close the run as a success and not as an error.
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
  // The test backend's feeder is empty after ten pages.
  EXPECT_EQ(pages, 10);
  // The first 10 is the number of entries and the inner pair the resolution: ten pages, each
  // reported at 10 by 10 dpi.
  EXPECT_EQ(dpi, (std::vector<std::pair<int, int>>(10, {10, 10})));
  EXPECT_EQ(io.DpiX(), 10);
}

// Compares what GetFromScanner stored in the parameters with the options read straight from the
// device.
TEST_F(TwainSaneTest, CacheMirrorsTheScannersConstraints) {
  DeviceOptions("test:0", {{"mode", "Gray"}, {"depth", "8"}});
  TKQTwainParams p(nullptr);
  Select(p, "frontend-tester", "test:0");
  ASSERT_TRUE(p.GetFromScanner());
  // Copies, so that they can still be used once the handle is let go at the end of the block.
  TKQSaneOption res, brx, bry;
  {
    auto h = KQSaneUseDevice("test:0");
    ASSERT_TRUE(h);
    for (auto& o : h->Options()) {
      if (o.Name == "resolution") res = o;
      if (o.Name == "br-x") brx = o;
      if (o.Name == "br-y") bry = o;
    }
  }
  // Min and Max mean something just for a range, so the test stops here if the device gives a
  // list.
  ASSERT_EQ(res.Constraint, TKQSaneOption::olRange);
  EXPECT_DOUBLE_EQ(p.XResolution()->RangeMin(), res.Min);
  EXPECT_DOUBLE_EQ(p.XResolution()->RangeMax(), res.Max);
  // The device's one resolution option serves both directions, so Y is checked against the same
  // maximum.
  EXPECT_DOUBLE_EQ(p.YResolution()->RangeMax(), res.Max);
  // A range has limits and no listed values, so the count stays at 0.
  EXPECT_EQ(p.XResolution()->Count(), 0);
  auto items = [](TKQIntegerList* l) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < l->Count(); ++i) v.push_back(l->Items(i));
    return v;
  };
  // Black and white is grey at one bit; the depths are bits per sample.
  EXPECT_EQ(items(p.PixelType()), (std::vector<int32_t>{0, 1, 2}));
  // Grey mode at a depth of 8 is pixel type 1, grey; at one bit it would count as black and white,
  // type 0.
  EXPECT_EQ(p.PixelType()->CurrentValue(), 1);
  EXPECT_EQ(items(p.BitDepth()), (std::vector<int32_t>{8, 16}));
  EXPECT_EQ(p.BitDepth()->CurrentValue(), 8);
  // SANE gives the bed in millimetres and TWAIN in inches: 200 mm would be 7.874 inches. The
  // tolerance is one step of TWAIN's FIX32 numbers, 1/65536.
  EXPECT_NEAR(p.PhysicalWidth(), brx.Max / 25.4, 1.0 / 65536);
  EXPECT_NEAR(p.PhysicalHeight(), bry.Max / 25.4, 1.0 / 65536);
  EXPECT_FALSE(p.FeederEnabled());
  EXPECT_TRUE(p.DeviceOnline());
  // The marks are cleared: nothing the user changed.
  EXPECT_TRUE(p.XResolution()->Changed().Empty());
  EXPECT_TRUE(p.PixelType()->Changed().Empty());
}

// Changes two values in the parameters, sends them with Update, and then checks that a scan really
// used them.
TEST_F(TwainSaneTest, ChangedCapabilitiesReachTheScanner) {
  TKQTwainParams p(nullptr);
  Select(p, "frontend-tester", "test:0");
  ASSERT_TRUE(p.GetFromScanner());
  p.XResolution()->SetCurrentValue(30);
  p.PixelType()->SetCurrentValue(2);
  p.Update();
  // Read after Update, so the values have been through the scanner and were accepted.
  EXPECT_EQ(p.XResolution()->CurrentValue(), 30);
  EXPECT_EQ(p.PixelType()->CurrentValue(), 2);
  // Update keeps the user's marks for the next acquisition.
  EXPECT_TRUE(p.XResolution()->Changed().Contains(kqlCurrentValue));
  Mode(p, tmBuffered);
  p.SetVisibleDialog(false);
  TKQBitmap b;
  TIOParamsVals io(nullptr);
  ASSERT_TRUE(KQTW_Acquire(&b, false, &p, false, 0, &p.TwainShared, nullptr, &io, nullptr));
  // The resolution and the three samples a pixel come from the image that arrived, not from the
  // parameters.
  EXPECT_EQ(io.DpiX(), 30);
  EXPECT_EQ(io.SamplesPerPixel(), 3);
}

// One single acquisition and one through the callback are logged, because they run through
// different steps and write different lines. The sizes are chosen so that the image needs more
// than one strip.
TEST_F(TwainSaneTest, LogOfColourBufferedAcquisitionsHoldsEveryKindOfLine) {
  DeviceOptions("test:0", {{"mode", "Color"}, {"resolution", "60"}});
  const std::string log = dir_ / "twain.log";
  TKQTwainParams p(nullptr);
  // Set before the source is selected, so that the log holds the first openings too.
  p.SetLogFile(log);
  Select(p, "frontend-tester", "test:0");
  Mode(p, tmBuffered);
  // 60 dpi over a frame of 3 by 3 inches gives about 180 by 180 pixels. At 3 bytes a pixel a row
  // is 540 bytes and the image 97200, more than one strip of 65536. The first strip can hold 121
  // whole rows and the second the rest, so the log gets both a TWRC_SUCCESS and a TWRC_XFERDONE
  // line.
  p.XResolution()->SetCurrentValue(60);
  p.SetAcquireFrameEnabled(true);
  p.SetAcquireFrameRight(3);
  p.SetAcquireFrameBottom(3);
  p.Update();  // sends, then reads the frame back
  TKQBitmap b;
  ASSERT_TRUE(KQTW_Acquire(&b, false, &p, false, 0, &p.TwainShared, nullptr, nullptr, nullptr));
  // The width shows that the frame took effect; the limit of 170 leaves room for rounding on the
  // way to the scanner and back.
  EXPECT_GT(b.Width(), 170);
  int images = 0;
  // The second run takes the multi-image path, which writes the KQTW_XferReadyMulti lines. The
  // flatbed gives one page, so the callback runs once.
  ASSERT_TRUE(KQTW_Acquire(nullptr, true, &p, false, 0, &p.TwainShared, nullptr, nullptr,
                           [&](TKQBitmap*, TObject*&, int32_t, int32_t) { ++images; }));
  EXPECT_EQ(images, 1);
  KQTW_SetLogFile("");
  const std::vector<std::string> entries = kqtest::Entries(log);
  // A colour image of about 180 x 180 comes in strips of at most 64 KB: two.
  const char* const kinds[] = {
      "Twain log. Core version 6.0.1 4 5 2015",
      "KQTW_Acquire",
      "  KQTW_Acquire : end",
      "CreateProxyWindow",
      "DestroyProxyWindow",
      "KQTW_LoadSourceManager",
      "KQTW_UnloadSourceManager",
      "KQTW_OpenSourceManager",
      "  KQTW_OpenSourceManager : Ok",
      "KQTW_OpenSource",
      "  KQTW_OpenSource : Ok",
      "KQTW_SetCapabilities",
      "  KQTW_SetCapabilities : ICAP_PIXELTYPE",
      "  KQTW_SetCapabilities : ICAP_XRESOLUTION",
      "  KQTW_SetCapabilities : ICAP_PIXELFLAVOR",
      "  KQTW_SetCapabilities : TWSX_MEMORY - ICAP_XFERMECH",
      "  KQTW_SetCapabilities : CAP_INDICATORS",
      "  KQTW_SetCapabilities : SETACQUIREFRAME",
      "  KQTW_SetCapabilities : end",
      "GetCapability : $",
      "  GetCapability : Ok",
      "  GetCapability : FAILED!",
      "SetIntegerAsUINT16Capability",
      "  SetIntegerAsUINT16Capability : ok",
      "SetDoubleAsFIX32Capability",
      "  SetDoubleAsFIX32Capability : ok",
      "SetOneUINT16Capability",
      "  SetOneUINT16Capability : ok",
      "SetOnBoolCapability",
      "  SetOnBoolCapability : Ok",
      "GetUINT16asInteger",
      "  GetUINT16asInteger : ok",
      "GetFix32asDouble",
      "  GetFix32asDouble : ok",
      "GetOnFIX32asDouble",
      "  GetOneFIX32asDouble : ok",
      "GetAcquireFrame",
      "  GetAcquireFrame : ok",
      "SetAcquireFrame",
      "  SetAcquireFrame : end",
      "KQTW_DS : ",
      "KQTW_EnableSource",
      "  KQTW_EnableSource : ShowUI=0 hParent=",
      "  KQTW_EnableSource : Ok",
      "KQTW_ModalEventLoop",
      "KQTW_ModalEventLoop : event.msg=$",
      "KQTW_ModalEventLoop : end",
      "KQTW_MessageHook",
      "KQTW_MessageHook : state>=5",
      "KQTW_MessageHook : event.msg=$0101",
      "  KQTW_MessageHook : processed MSG_XFERREADY",
      "KQTW_MessageHook : end",
      "KQTW_XferReady",
      "KQTW_XferReady.ImageInfo",
      "  KQTW_XferReady.ImageInfo : end",
      "  KQTW_XferReady : buffered transfer mode",
      "  KQTW_XferReady : DAT_SETUPMEMXFER Ok",
      "  KQTW_XferReady : DAT_IMAGEMEMXFER Ok",
      "  KQTW_XferReady : TWRC_SUCCESS begin",
      "  KQTW_XferReady : TWRC_XFERDONE begin",
      "  KQTW_XferReady : TWRC_SUCCESS or TWRC_XFERDONE end",
      "  KQTW_XferReady : end",
      "KQTW_XferReadyMulti",
      "  KQTW_XferReadyMulti : getting another image",
      "KQTW_XferReadyMulti.ImageInfo",
      "  KQTW_XferReadyMulti.ImageInfo : end",
      "  KQTW_XferReadyMulti : buffered transfer mode",
      "  KQTW_XferReadyMulti : DAT_IMAGEMEMXFER Ok",
      "  KQTW_XferReadyMulti : TWRC_XFERDONE begin",
      "  KQTW_XferReadyMulti : end",
      "CopyBuffer compression=0 BytesPerRow=",
      "CopyBuffer : Ok",
      "KQTW_AbortAllPendingXfers",
      "  KQTW_AbortAllPendingXfers : Ok",
      "KQTW_DisableSource",
      "  KQTW_DisableSource : Ok",
      "KQTW_CloseSource",
      "  KQTW_CloseSource : Ok",
      "KQTW_CloseSourceManager",
      "  KQTW_CloseSourceManager : Ok",
      "KQTW_EmptyMessageQueue",
      "  KQTW_EmptyMessageQueue : end",
  };
  // rfind from position 0 matches only at the start of an entry. One match is enough for each
  // kind; neither the order of the lines nor their number is checked.
  for (const char* kind : kinds)
    EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                           [&](const std::string& e) { return e.rfind(kind, 0) == 0; }),
              entries.end())
        << "no line \"" << kind << "\"";
}

}  // namespace
