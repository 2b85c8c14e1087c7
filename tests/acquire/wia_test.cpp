/*
 * Exercises the device wrapper short of transferring pages: listing and connecting, the item tree,
 * properties and their attributes, thumbnails and item type flags. Two kinds of device feed it.
 * The SANE backends are set up in a scratch configuration directory and compared with scanimage's
 * listing or with the test backend's known values, while a scripted item lets a test plant
 * properties and read back what the wrapper wrote. The scripted tests register their device first
 * and then use the wrapper without calling ConnectTo, relying on device zero being connected.
 * Registered devices and the scanner listing switch outlive a wrapper, so the fixture resets both
 * around each test.
 */
#include "acquire/wia.h"
#include "platform/wia/wia_dialog_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "platform/sane_binding.h"
#include "sane_config.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"

namespace {

using ScriptedItem = kqtest::ScriptedWiaItem;

// Records the tree as text, with two spaces in front of child lines, so a test can check both
// order and depth by comparing strings.
struct Tree : TKQWiaTreeNodes {
  std::vector<std::string> lines;
  void* Add(const std::string& Text, TKQWiaItem*) override {
    lines.push_back(Text);
    // The line count after the push serves as the node handle, so it is at least 1 and never null.
    // It is not a real address and must not be dereferenced.
    return reinterpret_cast<void*>(lines.size());
  }
  void* AddChild(void* Parent, const std::string& Text, TKQWiaItem*) override {
    lines.push_back("  " + Text);
    return reinterpret_cast<void*>(lines.size());
  }
};

class WiaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(config_ / "dll.conf") << kKQTestSaneBackends;
    // The SANE library reads this variable to find dll.conf, so it has to be set before a test
    // loads the library or lists devices.
    setenv("SANE_CONFIG_DIR", config_.Dir().c_str(), 1);
    KQWiaClearRegisteredDevices();
    KQWiaSetScannersListed(true);
  }
  void TearDown() override {
    KQWiaClearRegisteredDevices();
    KQWiaSetScannersListed(true);
  }
  kqtest::THookScope select_{KQWiaSetSelectHook, nullptr};
  // A scripted scanner alone: a root folder with one image item.
  std::shared_ptr<ScriptedItem> OneScriptedScanner() {
    // With the SANE scanners off the list, the scripted device is the only one and so sits at
    // index 0.
    KQWiaSetScannersListed(false);
    auto root =
        std::make_shared<ScriptedItem>(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice);
    auto image = std::make_shared<ScriptedItem>(WiaItemTypeImage | WiaItemTypeFile);
    root->children.push_back(image);
    root->props[WIA_IPA_ITEM_NAME] = std::string("Scripted");
    image->props[WIA_IPA_ITEM_NAME] = std::string("Page");
    TKQWiaDeviceDesc d;
    d.ID = "scripted:0";
    d.Name = "Scripted Scanner";
    // The lambda shares ownership of the root and hands out the same one at each open, so the
    // image returned here is the very item the wrapper works on.
    KQWiaRegisterDevice(d, [root] { return root; });
    return image;
  }
  void RequireSane() {
    KQ_REQUIRE_PEERS("scanimage");
    if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  }

  kqtest::TScratchDir config_{"kqsane"};
};

TEST_F(WiaTest, DevicesAreTheScannersAndDeviceZeroIsLeftConnected) {
  RequireSane();
  // scanimage gets the same configuration directory, so both sides see the same backends. It
  // prints one "id|vendor model" line per device.
  std::string listing =
      kqtest::CaptureText("SANE_CONFIG_DIR='" + config_.Dir() + "' scanimage -f '%d|%v %m%n'");
  // Splits at the first bar: "test:0|Noname frontend-tester" gives "test:0" and "Noname
  // frontend-tester". A line without a bar gives no match.
  std::regex line(R"(([^|\n]*)\|([^\n]*))");
  std::vector<std::string> ids, names;
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it) {
    ids.push_back((*it)[1]);
    names.push_back((*it)[2]);
  }
  ASSERT_FALSE(ids.empty()) << listing;
  // Two devices of one model (the test backend's two) are told apart by their ids.
  std::vector<std::string> expected = names;
  // Duplicates are counted in the untouched names, because counting in expected would make the
  // second of two twins look unique once the first had its id added.
  for (size_t i = 0; i < ids.size(); ++i)
    if (std::count(names.begin(), names.end(), names[i]) > 1) expected[i] += " (" + ids[i] + ")";
  TKQWia wia(nullptr);
  ASSERT_EQ(wia.DevicesInfoCount(), static_cast<int32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(wia.DevicesInfo(static_cast<int32_t>(i))->ID, ids[i]);
    EXPECT_EQ(wia.DevicesInfo(static_cast<int32_t>(i))->Name, expected[i]);
    EXPECT_EQ(wia.SourceNameToIndex(expected[i]), static_cast<int32_t>(i));
  }
  ASSERT_NE(wia.Device(), nullptr);
  EXPECT_EQ(wia.ConnectedDeviceIndex(), 0);
  EXPECT_TRUE(wia.TakePicture());

  // A failed connect also drops the connection held before it, so the device is null afterwards
  // and not still device zero.
  EXPECT_FALSE(wia.ConnectTo(5));
  EXPECT_EQ(wia.Device(), nullptr);
  kqtest::THookScope select(KQWiaSetSelectHook,
                            [](const std::vector<TKQWiaDeviceDesc>&) { return std::string(); });
  // Reconnects first, so that the null device below can only come from the cancelled dialog. An
  // empty id from the hook means cancel.
  ASSERT_TRUE(wia.ConnectTo(0));
  EXPECT_FALSE(wia.ConnectToUsingDialog());
  EXPECT_EQ(wia.Device(), nullptr);
  // The hook answers with an id, not an index. Choosing the last id shows that it is looked up in
  // the device list.
  kqtest::THookScope select2(KQWiaSetSelectHook,
                             [&](const std::vector<TKQWiaDeviceDesc>&) { return ids.back(); });
  EXPECT_TRUE(wia.ConnectToUsingDialog());
  EXPECT_EQ(wia.ConnectedDeviceIndex(), static_cast<int32_t>(ids.size()) - 1);
}

TEST_F(WiaTest, ScannerTreeFormatAndResolutionMirrorTheDevice) {
  RequireSane();
  TKQWia wia(nullptr);
  ASSERT_TRUE(wia.ConnectTo(0));
  Tree tree;
  wia.FillTreeView(tree, true);
  ASSERT_EQ(tree.lines.size(), 3u);  // the root and the two scan sources of the test device
  // The "(test:0)" belongs to the device name, which needs its id because the backend has two
  // devices of one model. The type flags follow in the second pair of parentheses.
  EXPECT_EQ(tree.lines[0], "Noname frontend-tester (test:0) (  Folder Root Device )");
  EXPECT_EQ(tree.lines[1], "  Flatbed (  Image File Transfer )");
  EXPECT_EQ(tree.lines[2], "  Automatic Document Feeder (  Image File Transfer )");

  const std::string bmp = "{b96b3cab-0728-11d3-9d7b-0000f81ef32e}";
  EXPECT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, bmp, nullptr));
  TKQVariant v = wia.GetItemProperty(WIA_IPA_FORMAT, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(v));
  EXPECT_EQ(std::get<std::string>(v), bmp);

  // The test device's resolution is a range of whole dpi.
  TKQWiaAttrib attrib;
  std::unique_ptr<TKQWiaValues> values;
  // Written before the attributes are read, since the normal value checked below is the current
  // setting of 150.
  ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, 150, nullptr));
  wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
  ASSERT_NE(values, nullptr);
  EXPECT_TRUE(attrib.Contains(kqwaRange));
  EXPECT_TRUE(attrib.Contains(kqwaWrite));
  EXPECT_EQ(std::get<int32_t>(values->min), 1);
  EXPECT_EQ(std::get<int32_t>(values->max), 1200);
  EXPECT_EQ(std::get<int32_t>(values->step), 1);
  EXPECT_EQ(std::get<int32_t>(values->normal), 150);
  EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPS_XRES, nullptr)), 150);

  // The scan area in pixels: at 254 dpi one pixel is a tenth of a millimetre,
  // which the test device's whole-millimetre steps keep exactly.
  ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, 254, nullptr));
  // 254 pixels per 25.4 mm make 10 per millimetre, so these are 10, 20, 50 and 30 mm. At 150 dpi,
  // 100 pixels would be 16.93 mm and could not survive whole-millimetre steps.
  struct Geometry {
    uint32_t id;
    int32_t px;
  } geometry[] = {
      {WIA_IPS_XPOS, 100}, {WIA_IPS_YPOS, 200}, {WIA_IPS_XEXTENT, 500}, {WIA_IPS_YEXTENT, 300}};
  for (auto& g : geometry) EXPECT_TRUE(wia.SetItemProperty(g.id, g.px, nullptr)) << g.id;
  // Read back in a second loop, so that a later write which disturbs an earlier value is noticed.
  for (auto& g : geometry)
    EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(g.id, nullptr)), g.px) << g.id;
  // SANE describes the scan area by its corners, so keeping the width of 500 while the left edge
  // goes from 10 to 30 mm means the right edge must go from 60 to 80 mm.
  EXPECT_TRUE(wia.SetItemProperty(WIA_IPS_XPOS, 300, nullptr));
  EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPS_XEXTENT, nullptr)), 500);
  EXPECT_FALSE(wia.SetItemProperty(WIA_IPS_XPOS, -1, nullptr));

  // Document handling follows the scan source.
  EXPECT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
  EXPECT_EQ(std::get<int32_t>(wia.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT)), 1);
  EXPECT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 2));
  EXPECT_EQ(std::get<int32_t>(wia.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT)), 2);
}

TEST_F(WiaTest, GuidShapedTextIsWrittenAsGuidOtherTextAsText) {
  auto image = OneScriptedScanner();
  TKQWia wia(nullptr);
  const std::string bmp = "{b96b3cab-0728-11d3-9d7b-0000f81ef32e}";
  // With a null item the value lands in the image's properties, where the test can see which type
  // was stored.
  ASSERT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, bmp, nullptr));
  ASSERT_TRUE(std::holds_alternative<TKQWiaGuid>(image->props[WIA_IPA_FORMAT]));
  EXPECT_TRUE(std::get<TKQWiaGuid>(image->props[WIA_IPA_FORMAT]) == WiaImgFmt_BMP);
  // The same property now takes plain text, so the stored type follows from the shape of the text
  // and not from the property id.
  ASSERT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, std::string("abc"), nullptr));
  EXPECT_EQ(std::get<std::string>(image->props[WIA_IPA_FORMAT]), "abc");
}

TEST_F(WiaTest, ListAttributesAreBoundedByTheValuesSent) {
  auto image = OneScriptedScanner();
  // A list arrives as its count, the normal value, then the items. {3, 150, 75, 150, 300} holds
  // three items after the normal 150. A count of 9 with two items sent gives 2, and a negative
  // count or a missing item part gives 0.
  struct Case {
    std::vector<int32_t> ints;
    int32_t count;
    std::vector<int32_t> items;
  } cases[] = {
      {{3, 150, 75, 150, 300}, 3, {75, 150, 300}},
      {{9, 150, 75, 150}, 2, {75, 150}},  // a count beyond the values sent
      {{-4, 150, 75}, 0, {}},
      {{3}, 0, {}},
  };
  TKQWia wia(nullptr);
  for (const Case& c : cases) {
    image->attributes[WIA_IPS_XRES] = {WIA_PROP_READ | WIA_PROP_LIST, c.ints, {}};
    TKQWiaAttrib attrib;
    std::unique_ptr<TKQWiaValues> values;
    wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
    EXPECT_TRUE(attrib.Contains(kqwaList));
    EXPECT_EQ(values->count, c.count);
    // Has to stop the test on a mismatch, because the loop below indexes fValues by the expected
    // size.
    ASSERT_EQ(values->fValues.size(), c.items.size());
    for (size_t k = 0; k < c.items.size(); ++k)
      EXPECT_EQ(std::get<int32_t>(values->fValues[k]), c.items[k]);
  }
}

TEST_F(WiaTest, ThumbnailRowsArePaddedAndBottomUp) {
  auto image = OneScriptedScanner();
  // Three pixels take 9 bytes, padded to 12 so that rows start on a multiple of four. The 0xEE
  // filler would show up in the comparison if padding were taken for pixels.
  std::vector<uint8_t> rows = {// bottom row: three pixels and three bytes of padding
                               1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                               // top row
                               11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  image->props[WIA_IPC_THUMBNAIL] = rows;
  image->props[WIA_IPC_THUMB_WIDTH] = int32_t{3};
  image->props[WIA_IPC_THUMB_HEIGHT] = int32_t{2};
  TKQWia wia(nullptr);
  TKQBitmap bmp;
  ASSERT_TRUE(wia.GetItemThumbnail(nullptr, &bmp));
  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  // Scanline 0 is the top row, which starts at byte 12 of the array because the bottom row is
  // stored first.
  auto* top = static_cast<uint8_t*>(bmp.Scanline(0));
  auto* bottom = static_cast<uint8_t*>(bmp.Scanline(1));
  EXPECT_EQ(std::vector<uint8_t>(top, top + 9),
            std::vector<uint8_t>(rows.begin() + 12, rows.begin() + 21));
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 9),
            std::vector<uint8_t>(rows.begin(), rows.begin() + 9));

  // An array shorter than its padded rows is refused.
  rows.resize(rows.size() - 1);
  // Two rows of 12 need 24 bytes. At 23 only a padding byte is missing, and the array is still
  // refused.
  image->props[WIA_IPC_THUMBNAIL] = rows;
  EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &bmp));
}

TEST_F(WiaTest, ItemTypesFromFlags) {
  TKQWiaItemType t =
      KQWiaItemTypeFromFlags(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeRemoved);
  EXPECT_TRUE(t.Contains(witFolder));
  EXPECT_TRUE(t.Contains(witRoot));
  EXPECT_TRUE(t.Contains(witRemoved));
  EXPECT_TRUE(t.Contains(witMask));
  EXPECT_FALSE(t.Contains(witFree));
  // witMask has come with the set flags above, and a flag word of zero must leave it out.
  EXPECT_FALSE(KQWiaItemTypeFromFlags(0).Contains(witMask));
}

}  // namespace
