// The acquisition front: device strings, source lists and selection over
// the three back ends, acquisition through each, and the generic settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "acquire/acquire_form.h"
#include "acquire/acquire_params.h"
#include "acquire/dcim_acquire.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "io/pictrel_io.h"
#include "platform/buttons.h"
#include "platform/canvas.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/list_box.h"
#include "platform/portable_devices.h"
#include "platform/sane_binding.h"
#include "platform/strings.h"
#include "platform/twain/source_manager.h"
#include "sane_config.h"
#include "support/application.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/peers.h"
#include "view/pictrel_view.h"

namespace {

// Exercises one acquisition front over three back ends: scanner sources, WIA devices and camera
// folders. The first test checks the text form that names a source. The others start from a
// fixture that isolates the global registries and later restores them. They register scripted
// sources or list SANE devices, attach back ends to a front, then select, configure and acquire
// through it. The last tests repeat this through the component that owns a front and its back
// ends. Registration has to come before a back end first reads its list, because a list already
// read is not refreshed.
TEST(AcquireDeviceString, TextFormsBothWays) {
  // The text has four fields joined by double bars: name, index, interface code and kind code.
  // Name "E:" with index 2 becomes "E:||2||DCM||DRV", and parsing that gives back an equal source.
  const TKQAcquireSource e = KQMakeAcquireSource(kqaDCIM, 2, "E:", kqadDrive);
  EXPECT_EQ(KQAcquireSourceToDeviceString(e), "E:||2||DCM||DRV");
  EXPECT_EQ(KQDeviceStringToAcquireSource("E:||2||DCM||DRV"), e);
  struct Case {
    const char* text;
    TKQAcquireSource expected;
  };
  // Codes are matched in either letter case, and negative indexes and empty names are accepted. An
  // unknown kind code still yields a source, of kind kqadUnknown, while an unknown interface code
  // or an empty text yields the default source without an exception.
  const Case cases[] = {
      {"Scanner||0||twn||scn", {kqaTwain, 0, "Scanner", kqadScanner}},
      {"Cam 2||-3||WIA||cam", {kqaWIA, -3, "Cam 2", kqadCamera}},
      {"||7||DCM||DEV", {kqaDCIM, 7, "", kqadDevice}},
      {"Odd||1||TWN||XYZ", {kqaTwain, 1, "Odd", kqadUnknown}},
      {"A||1||XYZ||SCN", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQDeviceStringToAcquireSource(c.text), c.expected) << c.text;
  // These texts throw instead of giving a default source: an index that is a letter, empty or
  // fractional, and a text with one field too few.
  for (const char* bad :
       {"A||x||TWN||SCN", "||||TWN||SCN", "NoBars0||TWN||SCN", "A||1.5||TWN||SCN"}) {
    // A try block is used so that the exception's message can be compared as well as its type.
    try {
      KQDeviceStringToAcquireSource(bad);
      ADD_FAILURE() << bad << " parsed";
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "Invalid Raw Device String") << bad;
    }
  }
  // The raw string check is looser than the parser: this 12-character text passes it, although the
  // loop above shows that parsing it throws because its index is empty.
  EXPECT_TRUE(KQIsRawDeviceString("||||TWN||SCN"));
  EXPECT_FALSE(KQIsRawDeviceString("|||TWN||SCN"));  // 11 characters
  EXPECT_FALSE(KQIsRawDeviceString("Plain scanner name"));
  // The kind is derived from words in the source name. "DSLR" contains no such word, so it stays
  // unknown.
  EXPECT_EQ(KQTwainSourceDeviceType("Flatbed Scanner 3"), kqadScanner);
  EXPECT_EQ(KQTwainSourceDeviceType("Web Camera"), kqadCamera);
  EXPECT_EQ(KQTwainSourceDeviceType("DSLR"), kqadUnknown);
}

// A scripted scanner source that only has a name.
class NamedSource final : public TKQTwainSource {
 public:
  explicit NamedSource(std::string n) : name_(std::move(n)) {}
  // The identity starts zeroed and gets just a product name, which is what the front lists and
  // searches by.
  TW_IDENTITY Identity() override {
    TW_IDENTITY id{};
    KQTwainSetStr32(id.ProductName, name_);
    return id;
  }
  // The data group is ignored and the rest goes to the shared control handler, so this source can
  // be listed and selected but has no image transfer of its own.
  TW_UINT16 Entry(TW_UINT32, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                  TW_UINT16& CC) override {
    return ControlEntry(DAT, MSG, pData, CC);
  }

 private:
  std::string name_;
};

// Gives each test empty device registries, a message box that answers itself, and one back end of
// each kind. Nothing is registered until a test calls ScriptedBackEnds or lists the SANE scanners.
class AcquireFront : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    kqtest::IsolateAcquisition(config_.Dir());
    // Message boxes are recorded and answered with OK, so a test can count them and does not wait
    // for a user.
    box_.emplace(KQMessageBoxHook, [this](const std::string& Text, const std::string&, uint32_t) {
      boxes_.push_back(Text);
      return IDOK;
    });
  }
  // Undoes SetUp in reverse: the hook goes first and the library stops last.
  void TearDown() override {
    box_.reset();
    // A test may install a dialog callback that captures its own local variables by reference.
    // Clearing it here keeps it from being called after those locals are gone.
    KQSetAcquireSourceDialog(nullptr);
    kqtest::RestoreAcquisition();
    StartedLibrary::TearDown();
  }
  // Back ends: scanner sources "Zeta Scan" and "Alpha Cam", WIA devices
  // "Mid Scanner" and "Beta Camera", and one camera folder "Card".
  void ScriptedBackEnds() {
    // "Zeta Scan" is registered before "Alpha Cam" so that registration order and alphabetical
    // order differ, which lets the list tests tell a sorted list from an unsorted one.
    KQTwainRegisterSource(std::make_shared<NamedSource>("Zeta Scan"));
    KQTwainRegisterSource(std::make_shared<NamedSource>("Alpha Cam"));
    for (auto [id, name, type] : {std::tuple{"w0", "Mid Scanner", 1}, {"w1", "Beta Camera", 2}}) {
      TKQWiaDeviceDesc d;
      d.ID = id;
      d.Name = name;
      // The device kind sits in the high 16 bits of the type value: 1 is a scanner, 2 a camera.
      d.Type = type << 16;
      auto root = std::make_shared<kqtest::ScriptedWiaItem>(WiaItemTypeFolder | WiaItemTypeRoot);
      root->children.push_back(std::make_shared<kqtest::ScriptedWiaItem>(WiaItemTypeImage));
      // The root is kept here and also returned by the factory below, so properties that the front
      // writes to a connected device can be read back through roots_.
      roots_.push_back(root);
      KQWiaRegisterDevice(d, [root] { return root; });
    }
    const std::string card = dir_ / "card";
    ::mkdir(card.c_str(), 0755);
    ::mkdir((card + "/Card").c_str(), 0755);
    ::mkdir((card + "/Card/DCIM").c_str(), 0755);
    // This just records the path. The picture itself is written by the tests that acquire from the
    // folder.
    dcimFile_ = card + "/Card/DCIM/IMG_0001.bmp";
    KQPDAddFolderDevice(card, "Card", kqpdFolderStorages);
  }
  // The front receives addresses of fixture members, which outlive a front declared inside a test
  // body.
  void Attach(TKQAcquireParams& f) {
    f.SetAttachedTwainParams(&twain_);
    f.SetAttachedWIAParams(&wia_);
    f.SetAttachedDCIMParams(&dcim_);
  }

  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqfront"};
  std::vector<std::string> boxes_;
  std::optional<kqtest::THookScope> box_;
  std::vector<std::shared_ptr<kqtest::ScriptedWiaItem>> roots_;
  std::string dcimFile_;
  // These three are constructed before SetUp runs, so they exist before any source is registered
  // and must not have their lists read too early.
  TKQTwainParams twain_{nullptr};
  TKQWia wia_{nullptr};
  TKQDcimAcquire dcim_{nullptr};
};

TEST_F(AcquireFront, SourceListsOrderAndSelection) {
  ScriptedBackEnds();
  TKQAcquireParams f(nullptr);
  Attach(f);
  ASSERT_EQ(dcim_.SourceCount(), 1);
  // The folder's name and its drive flag are taken from the back end, because the expected strings
  // below depend on how it reports the folder.
  const std::string card = dcim_.Sources(0).Name;
  TStrings items;
  // An empty interface set means all three. The first flag chooses bare names over full device
  // strings, and the second turns sorting off here.
  f.FillListWithSources(items, {}, false, false);
  // Indexes restart at 0 for each interface, and the interfaces follow one another as TWN, WIA,
  // DCM.
  const std::vector<std::string> all = {
      "Zeta Scan||0||TWN||SCN", "Alpha Cam||1||TWN||CAM", "Mid Scanner||0||WIA||SCN",
      "Beta Camera||1||WIA||CAM", card + "||0||DCM||" + (dcim_.Sources(0).IsDrive ? "DRV" : "DEV")};
  EXPECT_EQ(items.Items(), all);  // a list control keeps the order
  f.FillListWithSources(items, {}, true);
  std::vector<std::string> names = {"Alpha Cam", "Beta Camera", card, "Mid Scanner", "Zeta Scan"};
  // The expected names are sorted at run time, ignoring case, because the position of the card's
  // name is not known beforehand.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(items.Items(), names);  // a plain list is sorted
  TKQAcquireApis twainOnly;
  twainOnly.Include(kqaTwain);
  // With a single interface in the set the names keep their source order, Zeta before Alpha,
  // although the flag is the same as in the sorted call.
  f.FillListWithSources(items, twainOnly, true);
  EXPECT_EQ(items.Items(), (std::vector<std::string>{"Zeta Scan", "Alpha Cam"}));

  struct Case {
    std::string name;
    TKQAcquireSource found;
    bool set;
    TKQAcquireApi api;
  };
  // A source can be found by bare name in any letter case or by its full device string, and the
  // result carries the registered spelling. "Nowhere" comes last, when a WIA source is selected,
  // and shows that a failed SetSourceByStr leaves no interface selected.
  const Case cases[] = {
      {"Alpha Cam", {kqaTwain, 1, "Alpha Cam", kqadCamera}, true, kqaTwain},
      {"beta camera", {kqaWIA, 1, "Beta Camera", kqadCamera}, true, kqaWIA},
      {card, {kqaDCIM, 0, card, dcim_.Sources(0).IsDrive ? kqadDrive : kqadDevice}, true, kqaDCIM},
      {"Mid Scanner||0||WIA||SCN", {kqaWIA, 0, "Mid Scanner", kqadScanner}, true, kqaWIA},
      {"Nowhere", {}, false, kqaNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.FindSourceByName(c.name), c.found) << c.name;
    EXPECT_EQ(f.SetSourceByStr(c.name), c.set) << c.name;
    EXPECT_EQ(f.SelectedSourceApi(), c.api) << c.name;
    if (c.set) EXPECT_EQ(f.SelectedSource().Name, c.found.Name) << c.name;
  }
  // A location is either an index or a name, so the integer type is spelled out. Unlike
  // SetSourceByStr, a SetSource that fails keeps the interface selected before it, whether the
  // failing call names another interface or the same one.
  ASSERT_TRUE(f.SetSource(kqaTwain, int32_t{0}));
  EXPECT_FALSE(f.SetSource(kqaDCIM, std::string("No such card")));
  EXPECT_EQ(f.SelectedSourceApi(), kqaTwain);  // the previous API stays
  EXPECT_FALSE(f.SetSource(kqaTwain, std::string("No such scanner")));
  EXPECT_EQ(f.SelectedSourceApi(), kqaTwain);
}

TEST_F(AcquireFront, SelectSourceWithoutSourcesSaysSoOnceAndWithThemAsksTheDialog) {
  TKQAcquireParams f(nullptr);
  Attach(f);
  // With nothing registered the call returns false after a single message, and no dialog is asked.
  EXPECT_FALSE(f.SelectSource({}));
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"No acquisition devices could be located on your computer."});
  ScriptedBackEnds();
  // Lists read before the sources came stay as read: fresh back ends.
  TKQTwainParams freshTwain(nullptr);
  TKQDcimAcquire freshDcim(nullptr);
  // The WIA back end stays attached. Its two devices still appear among the five lines offered
  // below.
  f.SetAttachedTwainParams(&freshTwain);
  f.SetAttachedDCIMParams(&freshDcim);
  std::vector<std::string> offered;
  std::string preselected;
  // The callback stands in for the user: it receives the device strings and the preselected one,
  // writes its choice and returns true to accept. Item 3 is "Beta Camera", since the list is in
  // source order.
  KQSetAcquireSourceDialog(
      [&](const std::vector<std::string>& items, const std::string& pre, std::string& chosen) {
        offered = items;
        preselected = pre;
        chosen = items[3];
        return true;
      });
  EXPECT_TRUE(f.SelectSource({}));
  ASSERT_EQ(offered.size(), 5u);
  // With no earlier selection, the first line is the one preselected.
  EXPECT_EQ(preselected, "Zeta Scan||0||TWN||SCN");
  EXPECT_EQ(f.SelectedSourceApi(), kqaWIA);
  EXPECT_EQ(f.SelectedSource().Name, "Beta Camera");
  // The count is still the one from the first call, so the second call showed no message.
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(AcquireFront, OneImageThroughEachBackEndEqualsItsFile) {
  KQ_REQUIRE_PEERS("convert");
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  ScriptedBackEnds();
  const std::string ppm = dir_ / "page.ppm";
  // The fixed seed gives the same picture within a run for all routes. A width of 21 makes 63
  // bytes per 24-bit row, which a BMP pads to 64, so a mistake in row stride would show up as
  // wrong pixels.
  ASSERT_TRUE(kqtest::RunTool("convert -seed 5 -size 21x13 plasma: -depth 8 '" + ppm + "'"));
  ASSERT_TRUE(kqtest::RunTool("convert '" + ppm + "' 'bmp3:" + dcimFile_ + "'"));
  KQTwainSetScannersListed(true);
  KQWiaSetScannersListed(true);
  // The SANE file reader needs a file name before it can scan. The hook sets it whenever that
  // device is opened, through either interface, for as long as this scope lives.
  kqtest::THookScope open(KQSaneSetOpenHook, [&](const std::string& name, TKQSaneHandle& h) {
    if (name == "pnm:0") h.SetText("filename", ppm);
  });
  TKQBitmap reference;
  {
    // The camera folder route supplies the reference, and the two scanner routes are compared with
    // it.
    TKQAcquireParams f(nullptr);
    Attach(f);
    ASSERT_TRUE(f.SetSourceByStr(dcim_.Sources(0).Name));
    ASSERT_TRUE(f.Acquire(&reference, nullptr, nullptr, false));
    ASSERT_EQ(reference.Width(), 21);
  }
  // Each round builds its own back ends, so their lists are read after the SANE scanners were
  // switched on and no selection carries over.
  for (const char* device : {"TWAIN", "WIA"}) {
    TKQTwainParams twain(nullptr);
    TKQWia wia(nullptr);
    TKQAcquireParams f(nullptr);
    f.SetAttachedTwainParams(&twain);
    f.SetAttachedWIAParams(&wia);
    f.SetAttachedDCIMParams(&dcim_);
    if (std::string(device) == "TWAIN") {
      ASSERT_TRUE(f.SetSource(kqaTwain, KQTwainSaneProductName("PNM file reader", "pnm:0")));
      twain.SetVisibleDialog(false);
    } else {
      // The scripted devices share this list, so the reader is searched by ID and not by a fixed
      // index. If it is absent, i ends at the count and SetSource has to fail.
      int32_t i = 0;
      while (i < wia.DevicesInfoCount() && wia.DevicesInfo(i)->ID != "pnm:0") ++i;
      ASSERT_TRUE(f.SetSource(kqaWIA, i));
      f.SetVisibleDialog(false);
    }
    TKQBitmap b;
    ASSERT_TRUE(f.Acquire(&b, nullptr, nullptr, false)) << device;
    ASSERT_EQ(b.Width(), 21) << device;
    ASSERT_EQ(b.Height(), 13) << device;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x)
        ASSERT_EQ(b.GetPixelRGB24(x, y), reference.GetPixelRGB24(x, y)) << device << x << "," << y;
  }
}

TEST_F(AcquireFront, GenericSettingsMapOntoEachBackEnd) {
  ScriptedBackEnds();
  TKQAcquireParams f(nullptr);
  Attach(f);
  // Scanner parameters: rotation, orientation, pixel type, bed in pixels.
  ASSERT_TRUE(f.SetSource(kqaTwain, int32_t{0}));
  // Degrees are matched modulo a full turn: -270 reads as 90 clockwise and -90 as 270. An angle
  // that is no quarter turn, such as 45, reads as no rotation.
  twain_.Rotation()->SetCurrentValue(180);
  EXPECT_EQ(f.Rotation(), kqar180CW);
  const std::pair<double, TKQAcquireRotation> rotations[] = {
      {90, kqar90CW}, {-270, kqar90CW}, {270, kqar270CW}, {-90, kqar270CW}, {45, kqarNone}};
  for (auto [deg, r] : rotations) {
    twain_.Rotation()->SetCurrentValue(deg);
    EXPECT_EQ(f.Rotation(), r) << deg;
  }
  f.SetRotation(kqar270CW);
  EXPECT_EQ(twain_.Rotation()->CurrentValue(), 270);
  // Landscape is 3 and a 90 degree turn is 1 for a scanner source. The WIA table further down has
  // these two the other way round.
  const std::pair<int32_t, TKQAcquireOrientation> orientations[] = {
      {0, kqaoPortrait}, {1, kqaoRotate90}, {2, kqaoRotate180}, {3, kqaoLandscape}};
  for (auto [v, o] : orientations) {
    f.SetOrientation(o);
    EXPECT_EQ(twain_.Orientation()->CurrentValue(), v);
    EXPECT_EQ(f.Orientation(), o);
  }
  for (TKQAcquirePixelType t :
       {kqapMonochrome, kqap8BitGrayScale, kqap16BitGrayScale, kqapFullColor, kqapFullColor16}) {
    f.SetPixelType(t);
    EXPECT_EQ(f.PixelType(), t);
  }
  // This value is also read at the end of the test, to show that camera folder calls left the
  // scanner source alone.
  twain_.XResolution()->SetCurrentValue(300);
  EXPECT_EQ(f.XResolution(), 300);

  // Device properties: flags and the scan frame of a bed 8.5 inches wide at 100 dpi.
  ASSERT_TRUE(f.SetSource(kqaWIA, int32_t{0}));
  // Device 0 is "Mid Scanner". Its root holds the device properties and its one child the image
  // properties, and both references see what the front writes.
  auto& root = *roots_[0];
  auto& item = *std::static_pointer_cast<kqtest::ScriptedWiaItem>(root.children[0]);
  // In this property 1 selects the feeder and 2 the flatbed. Switching the feeder on replaces 2
  // with 1, and switching it off brings 2 back.
  root.props[WIA_DPS_DOCUMENT_HANDLING_SELECT] = int32_t{2};
  f.SetFeederEnabled(true);
  EXPECT_EQ(std::get<int32_t>(root.props[WIA_DPS_DOCUMENT_HANDLING_SELECT]), 1);
  EXPECT_TRUE(f.FeederEnabled());
  f.SetFeederEnabled(false);
  EXPECT_EQ(std::get<int32_t>(root.props[WIA_DPS_DOCUMENT_HANDLING_SELECT]), 2);
  // Bed sizes are in thousandths of an inch: 8500 at 100 dpi makes 850 pixels.
  root.props[WIA_DPS_HORIZONTAL_BED_SIZE] = int32_t{8500};
  root.props[WIA_DPS_VERTICAL_BED_SIZE] = int32_t{11000};
  item.props[WIA_IPS_XRES] = int32_t{100};
  item.props[WIA_IPS_YRES] = int32_t{100};
  item.props[WIA_IPS_XPOS] = int32_t{50};
  item.props[WIA_IPS_XEXTENT] = int32_t{700};
  EXPECT_EQ(f.PhysicalWidthPixels(), 850);
  EXPECT_DOUBLE_EQ(f.AcquireFrameLeft(), 0.5);
  // The right edge is a margin measured from the right side of the bed, in inches: 850 - (50 +
  // 700) leaves 100 pixels, or 1.0.
  EXPECT_DOUBLE_EQ(f.AcquireFrameRight(), 1.0);
  // Changing the right margin keeps the left edge and alters the extent: 850 - 50 - 200 gives 600.
  f.SetAcquireFrameRight(2.0);
  EXPECT_EQ(std::get<int32_t>(item.props[WIA_IPS_XEXTENT]), 600);
  // The stored number runs against the clockwise angle: 90 is written as 3 and 270 as 1. Reading
  // back has to undo the same mapping.
  const std::pair<int32_t, TKQAcquireRotation> wiaRotations[] = {
      {0, kqarNone}, {3, kqar90CW}, {2, kqar180CW}, {1, kqar270CW}};
  for (auto [v, r] : wiaRotations) {
    f.SetRotation(r);
    EXPECT_EQ(std::get<int32_t>(item.props[6157]), v);
    EXPECT_EQ(f.Rotation(), r);
  }
  const std::pair<int32_t, TKQAcquireOrientation> wiaOrientations[] = {
      {0, kqaoPortrait}, {1, kqaoLandscape}, {3, kqaoRotate90}, {2, kqaoRotate180}};
  for (auto [v, o] : wiaOrientations) {
    f.SetOrientation(o);
    EXPECT_EQ(std::get<int32_t>(item.props[6156]), v);
    EXPECT_EQ(f.Orientation(), o);
  }
  f.SetPixelType(kqapFullColor16);
  EXPECT_EQ(f.PixelType(), kqapFullColor16);
  f.SetDuplexEnabled(true);
  // Duplex is added to the flatbed value already there instead of replacing it.
  EXPECT_EQ(std::get<int32_t>(root.props[WIA_DPS_DOCUMENT_HANDLING_SELECT]), 2 | 4);

  // A camera folder: fixed answers, nothing written anywhere.
  ASSERT_TRUE(f.SetSource(kqaDCIM, int32_t{0}));
  // Copies are taken before the setters run, so that a write reaching the previously selected WIA
  // device would show as a difference.
  const auto rootBefore = root.props;
  const auto itemBefore = item.props;
  EXPECT_EQ(f.BitDepth(), 8);
  EXPECT_EQ(f.PixelType(), kqapFullColor);
  EXPECT_TRUE(f.AcquireFrameEnabled());
  f.SetBitDepth(16);
  f.SetPixelType(kqapMonochrome);
  f.SetXResolution(600);
  f.SetFeederEnabled(true);
  f.SetAcquireFrameLeft(1);
  // The 600 set above is dropped: a camera folder has no resolution and answers 0.
  EXPECT_EQ(f.XResolution(), 0);
  EXPECT_EQ(root.props, rootBefore);
  EXPECT_EQ(item.props, itemBefore);
  EXPECT_EQ(twain_.XResolution()->CurrentValue(), 300);
}

TEST_F(AcquireFront, ScannerAndDeviceSettingsOfOneScannerAgree) {
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  KQTwainSetScannersListed(true);
  KQWiaSetScannersListed(true);
  // The test device is opened with an unusual resolution of 123, so matching answers show that
  // both routes read the device and not some default.
  kqtest::THookScope open2(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    if (name == "test:0") h.SetNumber("resolution", 123);
  });
  TKQTwainParams twain(nullptr);
  TKQWia wia(nullptr);
  TKQAcquireParams f(nullptr);
  f.SetAttachedTwainParams(&twain);
  f.SetAttachedWIAParams(&wia);
  ASSERT_TRUE(f.SetSource(kqaTwain, KQTwainSaneProductName("frontend-tester", "test:0")));
  const double viaScanner = f.XResolution();
  // The scripted devices are not registered in this test, so index 0 is the SANE device. The next
  // line confirms it.
  ASSERT_TRUE(f.SetSource(kqaWIA, int32_t{0}));
  ASSERT_EQ(wia.DevicesInfo(0)->ID, "test:0");
  EXPECT_EQ(f.XResolution(), viaScanner);
  EXPECT_EQ(viaScanner, 123);
}

TEST_F(AcquireFront, SourceFormOffersPreselectsAndAnswersTheChosenLine) {
  ScriptedBackEnds();
  TKQAcquireParams f(nullptr);
  Attach(f);
  // The starting values are ones the form would not give, -2 for instead of the -1 of an empty
  // selection, so a hook that did not run is noticed.
  struct Seen {
    std::vector<std::string> items;
    int preselected = -2;
    bool okEnabled = false;
    TModalResult afterEmptyOK = -1;
  } seen;
  enum { kChoose, kNothing } action = kChoose;
  const TKQShowModalHook saved = KQShowModalHook;
  // No dialog callback is installed here, so SelectSource shows its own form. The hook runs in
  // place of the modal loop and acts as the user.
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* form) {
    auto* a = dynamic_cast<TkqxAcquireForm*>(form);
    ASSERT_NE(a, nullptr);
    seen.items = a->lbxSources->Items().Items();
    seen.preselected = a->lbxSources->ItemIndex();
    seen.okEnabled = a->btnOK->Enabled();
    if (action == kChoose) {
      a->lbxSources->SetItemIndex(3);
      // The selection is set from code, so the click handler is called by hand before OK is
      // pressed.
      a->lbxSourcesClick(a->lbxSources);
      a->btnOK->Click();
    } else {
      // OK without a line keeps the dialog open.
      a->lbxSources->SetItemIndex(-1);
      a->btnOK->Click();
      seen.afterEmptyOK = a->ModalResult();
    }
  });
  EXPECT_TRUE(f.SelectSource({}));
  ASSERT_EQ(seen.items.size(), 5u);
  EXPECT_EQ(seen.items[0], "Zeta Scan||0||TWN||SCN");  // the list keeps the front's order
  EXPECT_EQ(seen.preselected, 0);
  EXPECT_TRUE(seen.okEnabled);
  EXPECT_EQ(f.SelectedSource().Name, "Beta Camera");
  action = kNothing;
  EXPECT_FALSE(f.SelectSource({}));
  EXPECT_EQ(seen.afterEmptyOK, mrNone);
  // A dialog left without a choice keeps the earlier selection.
  EXPECT_EQ(f.SelectedSource().Name, "Beta Camera");
  // Puts the earlier hook back for the rest of the test, which works on a form directly without
  // showing it.
  kqtest::THookScope showModal2(KQShowModalHook, saved);

  TkqxAcquireForm form(nullptr);
  for (const char* s : {"A||0||TWN||SCN", "B||1||WIA||CAM"}) form.lbxSources->Items().Add(s);
  form.SetSelectedSource("b||1||wia||cam");  // letter case ignored
  EXPECT_EQ(form.lbxSources->ItemIndex(), 1);
  // The answer is the text held by the list, not the lower-case text that was passed in.
  EXPECT_EQ(form.SelectedSource(), "B||1||WIA||CAM");
  form.SetSelectedSource("C||2||WIA||CAM");  // not in the list: nothing selected, OK off
  // The form is not shown, so its activation handler is called directly to bring the OK button
  // into line with the selection.
  form.FormActivate(&form);
  EXPECT_EQ(form.lbxSources->ItemIndex(), -1);
  EXPECT_FALSE(form.btnOK->Enabled());
  EXPECT_EQ(form.SelectedSource(), "");
  form.UpdateLanguage();
  EXPECT_EQ(form.Caption(), "Select Acquire Device");
}

TEST_F(AcquireFront, SourceLinesShowTheKindsIconAndTheName) {
  // Windows are kept in memory, so the drawn pixels can be read back. The form lives in an inner
  // scope and is gone before the default host returns.
  KQSetWindowHost(whMemory);
  {
    TkqxAcquireForm form(nullptr);
    form.Show();
    TListBox* list = form.lbxSources;
    const char* lines[] = {"no device string at all", "Zeta Scan||0||TWN||SCN",
                           "Odd Thing||1||TWN||---", "Card||0||DCM||DRV", "X||0||XYZ||SCN"};
    for (const char* s : lines) list->Items().Add(s);
    TCanvas& c = *list->Canvas();
    auto row = [](int i) { return TRect{0, 18 * i, 200, 18 * i + 18}; };
    for (int i = 0; i < 5; ++i) {
      // Brush and font are reset before each row, so colours set while drawing one line cannot
      // affect the next.
      c.Brush()->Color = clWhite;
      c.Font()->Color = clBlack;
      form.lbxSourcesDrawItem(list, i, row(i), {});
    }
    auto blankRow = [&](int i, int x0, int x1) {
      for (int y = 18 * i; y < 18 * i + 18; ++y)
        for (int x = x0; x < x1; ++x)
          if (c.Pixels(x, y) != clWhite) return false;
      return true;
    };
    // Collects the 16 by 16 pixels of a row's icon, from x 2 to 17, leaving one pixel free above
    // and below.
    auto iconOf = [&](int i) {
      std::vector<TColor> px;
      for (int y = 18 * i + 1; y < 18 * i + 17; ++y)
        for (int x = 2; x < 18; ++x) px.push_back(c.Pixels(x, y));
      return px;
    };
    // An unparsable line and an unknown interface are drawn blank.
    EXPECT_TRUE(blankRow(0, 0, 200));
    EXPECT_TRUE(blankRow(4, 0, 200));
    // A scanner: its icon and its name after it.
    EXPECT_FALSE(blankRow(1, 2, 18));
    // The name starts beyond the icon, so this range holds text alone.
    EXPECT_FALSE(blankRow(1, 23, 200));
    // A scanner source of unknown kind shows the scanner icon; a drive its own.
    EXPECT_EQ(iconOf(2), iconOf(1));
    EXPECT_NE(iconOf(3), iconOf(1));
  }
  KQSetWindowHost(whDefault);
}

TEST_F(AcquireFront, InputOutputComponentLinksItselfAndAcquiresThroughEachBackEnd) {
  KQ_REQUIRE_PEERS("convert");
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  ScriptedBackEnds();
  const std::string ppm = dir_ / "page.ppm";
  ASSERT_TRUE(kqtest::RunTool("convert -seed 7 -size 19x11 plasma: -depth 8 '" + ppm + "'"));
  ASSERT_TRUE(kqtest::RunTool("convert '" + ppm + "' 'bmp3:" + dcimFile_ + "'"));
  KQTwainSetScannersListed(true);
  KQWiaSetScannersListed(true);
  kqtest::THookScope open3(KQSaneSetOpenHook, [&](const std::string& name, TKQSaneHandle& h) {
    if (name == "pnm:0") h.SetText("filename", ppm);
  });
  // The reference is the BMP loaded as a plain file, without any acquisition.
  TPictrelIO file(nullptr);
  ASSERT_TRUE(file.LoadFromFile(dcimFile_, false));

  // Declared outside the scope below because the table of cases later reuses the index found
  // there.
  int32_t wiaIndex = 0;
  const std::string scanner = KQTwainSaneProductName("PNM file reader", "pnm:0");
  {
    // (its own scope: the device it connects stays open while it lives)
    TPictrelIO io(nullptr);
    TKQAcquireParams* front = io.AcquireParams();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->AttachedTwainParams(), nullptr);  // linked on first use
    // Each back end's own selection reaches the component's front.
    io.DCIMParams()->SetSelectedSource(0);
    EXPECT_EQ(front->SelectedSourceApi(), kqaDCIM);
    EXPECT_EQ(front->AttachedTwainParams(), io.TwainParams());
    EXPECT_EQ(front->AttachedDCIMParams(), io.DCIMParams());
    EXPECT_EQ(front->AttachedWIAParams(), nullptr);  // only when WIA is involved
    EXPECT_EQ(io.SelectedAcquireSource().Api, kqaDCIM);

    while (wiaIndex < io.WIAParams()->DevicesInfoCount() &&
           io.WIAParams()->DevicesInfo(wiaIndex)->ID != "pnm:0")
      ++wiaIndex;
    ASSERT_TRUE(io.WIAParams()->ConnectTo(wiaIndex));
    EXPECT_EQ(front->SelectedSourceApi(), kqaWIA);
    EXPECT_EQ(front->AttachedWIAParams(), io.WIAParams());
    ASSERT_TRUE(io.TwainParams()->SelectSourceByName(scanner));
    EXPECT_EQ(front->SelectedSourceApi(), kqaTwain);

    // The abort flag reaches the front and the camera folders; the device
    // object's progress goes on exactly while the component does not abort.
    std::vector<int> progress;
    io.OnProgress = [&](TObject*, int p) { progress.push_back(p); };
    // Calls the handler that the component put on its WIA object. True tells the device to go on.
    EXPECT_TRUE(io.WIAParams()->OnProgress(40));
    io.SetAborting(true);
    EXPECT_TRUE(front->Aborting());
    EXPECT_TRUE(io.DCIMParams()->Aborting());
    // Aborting changes the answer to false, but the progress value is still passed on, which is
    // why 60 is recorded too.
    EXPECT_FALSE(io.WIAParams()->OnProgress(60));
    EXPECT_EQ(progress, (std::vector<int>{40, 60}));
    // The vector is destroyed before io, so the handler is cleared to keep a late progress call
    // from writing to it.
    io.OnProgress = nullptr;
  }

  struct Case {
    const char* name;
    TKQAcquireApi api;
    TKQAcquireLocation location;
  };
  const Case cases[] = {{"camera folder", kqaDCIM, int32_t{0}},
                        {"scanner", kqaTwain, scanner},
                        {"device", kqaWIA, wiaIndex}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TPictrelIO one(nullptr);
    // A fresh component gets its source in one call, by index or by name, with no back end touched
    // beforehand.
    ASSERT_TRUE(one.SetAcquireSource(k.api, k.location));
    one.AcquireParams()->SetVisibleDialog(false);
    int acquired = 0;
    // The last argument is left as it came, so the image goes on into the component's own bitmap,
    // which is compared below.
    one.OnAcquireBitmap = [&](TObject* s, TKQBitmap*, int32_t, int32_t, bool&) {
      EXPECT_EQ(s, &one);
      ++acquired;
    };
    ASSERT_TRUE(one.Acquire()) << one.TwainParams()->LastErrorStr;
    EXPECT_EQ(acquired, 1);
    TKQBitmap& b = *one.KQBitmap();
    ASSERT_EQ(b.Width(), 19);
    ASSERT_EQ(b.Height(), 11);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x)
        ASSERT_EQ(b.GetPixelRGB24(x, y), file.KQBitmap()->GetPixelRGB24(x, y)) << x << "," << y;
  }
}

// A component makes its front and back ends on first use: the abort flag
// its loads set before then holds for them when they are made.
TEST_F(AcquireFront, AbortFlagSetBeforeTheBackEndsExistReachesThem) {
  TPictrelIO io(nullptr);
  io.SetAborting(true);
  TKQAcquireParams* front = io.AcquireParams();
  ASSERT_NE(front, nullptr);
  EXPECT_TRUE(front->Aborting());
  EXPECT_TRUE(io.DCIMParams()->Aborting());
  // Once the back ends exist, clearing the flag has to reach them as well.
  io.SetAborting(false);
  EXPECT_FALSE(front->Aborting());
  EXPECT_FALSE(io.DCIMParams()->Aborting());
}

TEST_F(AcquireFront, ModelessScannerConnectionDeliversIntoTheComponent) {
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  KQTwainSetScannersListed(true);
  kqtest::THookScope open4(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    if (name != "test:0") return;
    h.SetText("test-picture", "Color pattern");
    // A resolution of 10 keeps the test picture small.
    h.SetNumber("resolution", 10);
  });
  const std::string tester = KQTwainSaneProductName("frontend-tester", "test:0");
  // The test device's picture, acquired once through the front.
  TKQBitmap picture;
  {
    // The inner scope destroys this component before the same device is opened again for the
    // modeless connection.
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.SetAcquireSource(kqaTwain, tester));
    io.TwainParams()->SetVisibleDialog(false);
    ASSERT_TRUE(io.Acquire());
    picture.Assign(io.KQBitmap());
    ASSERT_GT(picture.Width(), 1);
  }
  KQSetWindowHost(whMemory);
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 200);
    auto* view = new TPictrelView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 150, 150);
    form.Show();
    TPictrelIO io(nullptr);
    EXPECT_FALSE(io.TwainAcquireOpen());  // no viewer
    io.SetAttachedPictrel(view);
    ASSERT_TRUE(io.SetAcquireSource(kqaTwain, tester));
    io.TwainParams()->SetVisibleDialog(false);
    int images = 0, closes = 0;
    // Decides what the handler reports back: true keeps the image away from the component's
    // bitmap, false lets it in.
    bool handle = true;
    io.OnAcquireBitmap = [&](TObject*, TKQBitmap*, int32_t, int32_t, bool& handled) {
      ++images;
      handled = handle;
    };
    io.OnAcquireClose = [&](TObject* s) {
      EXPECT_EQ(s, &io);
      ++closes;
    };
    // A 3 by 2 bitmap serves as a marker: if its width is still 3 after an image arrives, the
    // component did not overwrite it.
    io.KQBitmap()->Allocate(3, 2, kq24RGB);
    ASSERT_TRUE(io.TwainAcquireOpen());
    EXPECT_FALSE(io.AcquireOpen());  // a second one while it is open
    // The open call returns before the image is there, so the test waits for the handler with a
    // time limit.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return images == 1; }, 10000));
    EXPECT_EQ(io.KQBitmap()->Width(), 3);  // handled: the bitmap is the application's business
    io.TwainAcquireClose();
    EXPECT_EQ(closes, 1);

    handle = false;
    // The same component can open again after a close.
    ASSERT_TRUE(io.TwainAcquireOpen());
    ASSERT_TRUE(kqtest::WaitUntil([&] { return images == 2; }, 10000));
    TKQBitmap& b = *io.KQBitmap();
    ASSERT_EQ(b.Width(), picture.Width());
    ASSERT_EQ(b.Height(), picture.Height());
    // Comparing every third pixel in both directions is enough to tell the pictures apart and
    // keeps the loop short.
    for (int y = 0; y < b.Height(); y += 3)
      for (int x = 0; x < b.Width(); x += 3)
        ASSERT_EQ(b.GetPixelRGB24(x, y), picture.GetPixelRGB24(x, y)) << x << "," << y;
    // The general close also ends a connection opened by the scanner call, and it is reported
    // once.
    io.AcquireClose();
    EXPECT_EQ(closes, 2);

    // A page of 300 x 150 dpi arrives with square pixels.
    KQTwainSetScannersListed(false);
    // The feeder holds one page of 30 by 20 pixels. Raising 150 dpi to 300 doubles the rows to 40,
    // while the width stays 30.
    KQTwainRegisterSource(std::make_shared<kqtest::PageFeeder>(1, 30, 20, 300, 150));
    TPictrelIO fed(nullptr);
    fed.SetAttachedPictrel(view);
    ASSERT_TRUE(fed.SetAcquireSource(kqaTwain, std::string("Page feeder")));
    fed.TwainParams()->SetVisibleDialog(false);
    fed.TwainParams()->SetBufferedTransfer(false);
    fed.SetAutoAdjustDPI(true);
    int fedCloses = 0;
    fed.OnAcquireClose = [&](TObject*) { ++fedCloses; };
    ASSERT_TRUE(fed.TwainAcquireOpen());
    ASSERT_TRUE(kqtest::WaitUntil([&] { return fed.KQBitmap()->Height() == 40; }, 10000));
    EXPECT_EQ(fed.KQBitmap()->Width(), 30);
    EXPECT_EQ(fed.Params().DpiX(), 300);
    fed.TwainAcquireClose();
    EXPECT_EQ(fedCloses, 1);
  }
  KQSetWindowHost(whDefault);
}

}  // namespace
