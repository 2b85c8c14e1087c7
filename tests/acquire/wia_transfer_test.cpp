// Banded transfers of image-acquisition devices: the scanner library's PNM
// and test backends, and scripted devices (a band script, a camera).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "acquire/wia.h"
#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "io/params.h"
#include "platform/sane_binding.h"
#include "platform/wia/wia_dialog_hooks.h"
#include "sane_config.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"

namespace {

// A header-less 24-bit DIB at 100 dpi whose pixel (x, y) is (x, y, 7) in red,
// green and blue.
std::vector<uint8_t> Dib(int w, int h) {
  // TRGB is filled blue first, hence the 7 in front. Coordinates are cut to a byte, so row 348
  // carries green 348 - 256 = 92.
  return kqtest::PackedDib24(
      w, h,
      [](int x, int y) {
        return TRGB{7, static_cast<uint8_t>(y), static_cast<uint8_t>(x)};
      },
      100);
}

// One call of the data callback as a script step: the message code, the progress to report and the
// bytes to hand over.
struct Message {
  int32_t msg, percent;
  std::vector<uint8_t> bytes;
};

WIA_DATA_CALLBACK_HEADER Header(const TKQWiaGuid& format, size_t size) {
  // The record is 4 bytes of size, 16 of GUID, 4 of data size and 4 of page count, 28 in all.
  return WIA_DATA_CALLBACK_HEADER{28, format, static_cast<int32_t>(size), 1};
}

Message HeaderMessage(const TKQWiaGuid& format, size_t size) {
  WIA_DATA_CALLBACK_HEADER h = Header(format, size);
  std::vector<uint8_t> b(28);
  std::memcpy(b.data(), &h, 28);
  return {IT_MSG_DATA_HEADER, 0, b};
}

// An image item that plays a script of band messages, and counts deletions.
class BandItem final : public kqtest::ScriptedWiaItem {
 public:
  BandItem() : ScriptedWiaItem(WiaItemTypeImage | WiaItemTypeFile) {}
  bool HasDataTransfer() override { return true; }
  // Plays the script in order and stops at the first answer other than WIA_S_OK, returning
  // WIA_S_FALSE. That is how a refusal or a cancel by the receiver ends the run, with the later
  // messages never sent.
  int32_t GetBandedData(TKQWiaDataCallback& cb) override {
    int32_t offset = 0;
    for (auto& m : script) {
      const auto n = static_cast<int32_t>(m.bytes.size());
      if (cb.BandedDataCallback(m.msg, 0, m.percent, offset, n, 0, 0,
                                m.bytes.empty() ? nullptr : m.bytes.data()) != WIA_S_OK)
        return WIA_S_FALSE;
      // Only data moves the offset, and a new page does not reset it: in a run of 14,000-byte
      // pages the second page is sent at offset 14000.
      if (m.msg == IT_MSG_DATA) offset += n;
    }
    return WIA_S_OK;
  }
  // Only counts. The item stays in its root's list, so a test can still look at it after the
  // deletion.
  bool Delete() override {
    ++deleted;
    return true;
  }
  std::vector<Message> script;
  int deleted = 0;
};

// A camera whose root makes a new picture item on TAKE_PICTURE and reports
// it with an event at the SYNCHRONIZE call numbered EventAt (0: never).
class CameraRoot final : public TKQWiaDeviceItem {
 public:
  int32_t ItemType() override { return WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice; }
  // Returns a copy of the list, so a picture taken later is seen only when the children are asked
  // for again.
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> Children() override { return pictures; }
  bool ReadProperty(uint32_t Id, TKQWiaValue& Value) override {
    if (Id != WIA_IPA_ITEM_NAME) return false;
    Value = std::string("Camera");
    return true;
  }
  bool WriteProperty(uint32_t, const TKQWiaValue&) override { return false; }
  bool PropertyAttributes(uint32_t, TKQWiaPropertyAttributes&) override { return false; }
  bool DeviceCommand(uint32_t Command, std::shared_ptr<TKQWiaDeviceItem>&) override {
    if (Command == WIA_CMD_TAKE_PICTURE) {
      auto p = std::make_shared<BandItem>();
      // The height is 3 plus the pictures already held, so the first is 4 x 3 and the second 4 x
      // 4. This lets a test tell which one was transferred, and it must be computed before the
      // push below.
      const std::vector<uint8_t> dib = Dib(4, 3 + static_cast<int>(pictures.size()));
      p->script = {HeaderMessage(WiaImgFmt_MEMORYBMP, dib.size()),
                   {IT_MSG_DATA, 100, dib},
                   {IT_MSG_TERMINATION, 100, {}}};
      pictures.push_back(p);
      return true;
    }
    if (Command == WIA_CMD_SYNCHRONIZE) {
      // Counted before the comparison, so calls are numbered from 1 and an EventAt of 0 never
      // matches. The event is fired from inside the command, before the caller gets its answer.
      if (++syncs == EventAt) KQWiaFireEvent(WIA_EVENT_ITEM_CREATED);
      return true;
    }
    return false;
  }
  std::vector<std::shared_ptr<TKQWiaDeviceItem>> pictures;
  int syncs = 0;
  int EventAt = 0;
};

// Hooks, registered devices and the listing switch are set through free functions and not on a
// wrapper, so each test starts from known values and clears its devices afterwards.
class WiaTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(config_ / "dll.conf") << kKQTestSaneBackends;
    setenv("SANE_CONFIG_DIR", config_.Dir().c_str(), 1);
    KQSaneSetLibraryName("libsane.so.1");
    KQWiaClearRegisteredDevices();
    KQWiaSetScannersListed(true);
  }
  void TearDown() override {
    KQWiaClearRegisteredDevices();
    KQWiaSetScannersListed(true);
  }
  kqtest::THookScope dialog_{KQWiaSetAcquireDialogHook, nullptr};
  kqtest::THookScope open_{KQSaneSetOpenHook, nullptr};
  // A scanner-like device of one band item; the wrapper is connected to it.
  std::shared_ptr<BandItem> ScriptedScanner(TKQWia& wia) {
    KQWiaSetScannersListed(false);
    auto item = std::make_shared<BandItem>();
    // CameraRoot serves here only as a folder for the item. The descriptor's type is left at its
    // default, unlike in the camera test.
    auto root = std::make_shared<CameraRoot>();
    root->pictures.push_back(item);
    TKQWiaDeviceDesc d;
    d.ID = "scripted";
    d.Name = "Scripted scanner";
    KQWiaRegisterDevice(d, [root] { return root; });
    // An EXPECT because a fatal ASSERT needs a function returning void, and this one returns the
    // item.
    EXPECT_TRUE(wia.ConnectTo(0));
    // With picture taking on, a transfer could make the root add a new picture and fetch that one
    // in place of the scripted item.
    wia.SetTakePicture(false);
    return item;
  }
  // Looks a device up by id, since its position depends on what the backends list. Gives -1 when
  // it is not there.
  int32_t IndexOf(TKQWia& wia, const std::string& id) {
    for (int32_t i = 0; i < wia.DevicesInfoCount(); ++i)
      if (wia.DevicesInfo(i)->ID == id) return i;
    return -1;
  }

  kqtest::TScratchDir config_{"kqsane"};
  kqtest::TScratchDir dir_{"kqwia"};
};

TEST_F(WiaTransferTest, PnmPageArrivesAsThePpmHoldsIt) {
  KQ_REQUIRE_PEERS("convert");
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  const std::string ppm = dir_ / "page.ppm";
  // The fixed seed makes the picture repeatable. At 37 pixels a row has 111 bytes, not a multiple
  // of four, so confusing padded with unpadded rows would show.
  ASSERT_TRUE(kqtest::RunTool("convert -seed 3 -size 37x23 plasma: -depth 8 '" + ppm + "'"));
  // The hook acts when the device is opened, so it must be in place before ConnectTo. It points
  // the pnm backend at the picture and leaves other devices alone.
  kqtest::THookScope open(KQSaneSetOpenHook, [&](const std::string& name, TKQSaneHandle& h) {
    if (name == "pnm:0") h.SetText("filename", ppm);
  });
  TKQWia wia(nullptr);
  const int32_t idx = IndexOf(wia, "pnm:0");
  ASSERT_GE(idx, 0);
  ASSERT_TRUE(wia.ConnectTo(idx));
  TKQBitmap b;
  wia.ProcessingBitmap = &b;
  ASSERT_TRUE(wia.Transfer(nullptr, false));
  EXPECT_EQ(wia.TransferFormat(), kqtfRawBitmap);
  // The PPM's samples, after its three header lines.
  std::vector<uint8_t> bytes = kqtest::ReadFileBytes(ppm);
  size_t pos = 0;
  // The increment also runs after the third newline, so pos ends on the first sample. For the
  // header "P6", "37 23", "255" that is 3 + 6 + 4 = 13.
  for (int lines = 0; lines < 3; ++pos)
    if (bytes[pos] == '\n') ++lines;
  ASSERT_EQ(b.Width(), 37);
  ASSERT_EQ(b.Height(), 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      // PPM rows run from the top without padding, three bytes a pixel in red, green, blue order:
      // pixel (2, 1) starts 39 x 3 = 117 bytes after pos. TRGB takes blue first, hence the
      // reversed indexes.
      const uint8_t* s = &bytes[pos + (static_cast<size_t>(y) * 37 + x) * 3];
      ASSERT_EQ(b.GetPixelRGB24(x, y), (TRGB{s[2], s[1], s[0]})) << x << "," << y;
    }
}

TEST_F(WiaTransferTest, FeederRunGivesTenPagesOfTheTestBackend) {
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  kqtest::THookScope open2(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    if (name != "test:0") return;
    // A hand scanner does not know its page height beforehand, so that mode is switched off. The
    // low resolution keeps the pages small and is the dx checked below.
    h.SetNumber("hand-scanner", 0);
    h.SetNumber("resolution", 10);
  });
  TKQWia wia(nullptr);
  ASSERT_EQ(IndexOf(wia, "test:0"), 0);
  ASSERT_TRUE(wia.ConnectTo(0));
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1));
  // Zero pages asks for all of them, so the run goes on until the feeder is empty, which the test
  // backend reports after ten.
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 0));
  TKQBitmap b;
  wia.ProcessingBitmap = &b;
  int pages = 0;
  wia.OnGetPage = [&](TKQBitmap* bmp, TObject*&, int32_t dx, int32_t) {
    ++pages;
    // Each page arrives in the same bitmap, so a handler that wants to keep a page has to copy it
    // before returning.
    EXPECT_EQ(bmp, &b);
    EXPECT_EQ(dx, 10);
  };
  EXPECT_TRUE(wia.Transfer(nullptr, true));
  EXPECT_EQ(pages, 10);
  wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 2);
}

TEST_F(WiaTransferTest, BandsAreGatheredIntoPages) {
  const std::vector<uint8_t> dib = Dib(13, 349);  // 40 + 40 x 349 = 14,000 bytes
  ASSERT_EQ(dib.size(), 14000u);
  // The first band holds the 40-byte header and 249 rows, the second the last 100 rows, so a page
  // is complete only when both are joined.
  const std::vector<uint8_t> first(dib.begin(), dib.begin() + 10000),
      rest(dib.begin() + 10000, dib.end());
  struct Case {
    const char* what;
    std::vector<Message> script;
    bool result;
    std::vector<int32_t> pages;  // datalen of each page delivered
  };
  // A page is delivered when a new page or the termination follows its data. Data without a header
  // is passed over: the transfer still succeeds but yields no page. A short header or a cancel
  // makes the transfer fail, and no partly received page is delivered.
  const Case cases[] = {
      {"header and two bands",
       {HeaderMessage(WiaImgFmt_MEMORYBMP, 14000),
        {IT_MSG_DATA, 70, first},
        {IT_MSG_DATA, 100, rest},
        {IT_MSG_TERMINATION, 100, {}}},
       true,
       {14000}},
      {"bands without a header",
       {{IT_MSG_DATA, 70, first}, {IT_MSG_TERMINATION, 100, {}}},
       true,
       {}},
      {"three feeder pages",
       {HeaderMessage(WiaImgFmt_MEMORYBMP, 14000),
        {IT_MSG_DATA, 100, dib},
        {IT_MSG_NEW_PAGE, 0, {}},
        HeaderMessage(WiaImgFmt_MEMORYBMP, 14000),
        {IT_MSG_DATA, 100, dib},
        {IT_MSG_NEW_PAGE, 0, {}},
        HeaderMessage(WiaImgFmt_MEMORYBMP, 14000),
        {IT_MSG_DATA, 100, dib},
        {IT_MSG_TERMINATION, 100, {}}},
       true,
       {14000, 14000, 14000}},
      // A header shorter than its record stops the transfer: nothing is read from it.
      {"short header",
       {{IT_MSG_DATA_HEADER, 0, std::vector<uint8_t>(12, 0)},
        {IT_MSG_DATA, 100, dib},
        {IT_MSG_TERMINATION, 100, {}}},
       false,
       {}},
      {"cancelled at 40%",
       {HeaderMessage(WiaImgFmt_MEMORYBMP, 14000),
        {IT_MSG_DATA, 20, first},
        {IT_MSG_DATA, 40, rest},
        {IT_MSG_TERMINATION, 100, {}}},
       false,
       {}},
  };
  for (const Case& c : cases) {
    TKQWia wia(nullptr);
    auto item = ScriptedScanner(wia);
    item->script = c.script;
    TKQBitmap b;
    wia.ProcessingBitmap = &b;
    std::vector<int32_t> pages;
    wia.OnGetPage = [&](TKQBitmap* bmp, TObject*& io, int32_t dx, int32_t dy) {
      pages.push_back(static_cast<int32_t>(bmp->RowLen() * bmp->Height()));
      EXPECT_EQ(io, nullptr);  // left as none: no copy, no failure
      EXPECT_EQ(dx, 100);
      EXPECT_EQ(dy, 100);
      // The last pixel of the last row, which is right only if the second band was joined in the
      // correct place. Its green is 348 cut to a byte, 92.
      EXPECT_EQ(bmp->GetPixelRGB24(12, 348), (TRGB{7, static_cast<uint8_t>(348), 12}));
    };
    // Refuses only at 40 percent, a figure that just the cancelled script reports. The 20 percent
    // before it passes.
    wia.OnProgress = [](int32_t per) { return per != 40; };
    EXPECT_EQ(wia.Transfer(nullptr, false), c.result) << c.what;
    std::vector<int32_t> expected;
    // Only the number of pages is taken from the case. The handler measures pixel bytes, 40 x 349
    // = 13,960, which is the 14,000 of the transfer less its 40-byte header.
    for (size_t i = 0; i < c.pages.size(); ++i) expected.push_back(40 * 349);
    EXPECT_EQ(pages, expected) << c.what;
    if (!c.pages.empty()) EXPECT_EQ(wia.TransferFormat(), kqtfRawBitmap) << c.what;
    // The item was asked for a bitmap in memory.
    EXPECT_EQ(std::get<TKQWiaGuid>(item->props[WIA_IPA_FORMAT]), WiaImgFmt_MEMORYBMP);
    EXPECT_EQ(std::get<int32_t>(item->props[WIA_IPA_TYMED]), TYMED_CALLBACK);
    // Each pass registers a device of its own and connects to index 0, so the old one has to go
    // first.
    KQWiaClearRegisteredDevices();
  }
}

TEST_F(WiaTransferTest, SavedTransferBufferKeepsTheJpegBytes) {
  KQ_REQUIRE_PEERS("convert", "cmp");
  const std::string jpg = dir_ / "page.jpg";
  ASSERT_TRUE(kqtest::RunTool("convert -size 16x8 gradient:red-blue '" + jpg + "'"));
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(jpg);
  TKQWia wia(nullptr);
  auto item = ScriptedScanner(wia);
  item->script = {HeaderMessage(WiaImgFmt_JPEG, bytes.size()),
                  {IT_MSG_DATA, 100, bytes},
                  {IT_MSG_TERMINATION, 100, {}}};
  wia.SetTransferFormat(kqtfJpeg);
  // The extension follows the format of the transfer: asked for x.tif, the wrapper writes x.jpg,
  // which is compared below.
  wia.SetSaveTransferBufferAs(dir_ / "x.tif");
  TKQBitmap b;
  wia.ProcessingBitmap = &b;
  TIOParamsVals pageParams(nullptr);
  // Handing over a parameter object through io has the page's parameters filled in. It is declared
  // outside the handler so that it is still there to check after the transfer.
  wia.OnGetPage = [&](TKQBitmap*, TObject*& io, int32_t, int32_t) { io = &pageParams; };
  ASSERT_TRUE(wia.Transfer(nullptr, true));
  EXPECT_EQ(std::get<TKQWiaGuid>(item->props[WIA_IPA_FORMAT]), WiaImgFmt_JPEG);
  // The second argument of Transfer decides this: true asks for the multipage medium, while the
  // band test passes false and gets TYMED_CALLBACK.
  EXPECT_EQ(std::get<int32_t>(item->props[WIA_IPA_TYMED]), TYMED_MULTIPAGE_CALLBACK);
  // A byte for byte match shows that the received JPEG was saved as it came and not encoded again,
  // though it was also decoded into the bitmap.
  EXPECT_TRUE(kqtest::RunTool("cmp '" + jpg + "' '" + (dir_ / "x.jpg") + "'"));
  EXPECT_EQ(b.Width(), 16);
  EXPECT_EQ(pageParams.Width(), 16);
  EXPECT_EQ(pageParams.Height(), 8);
  EXPECT_EQ(wia.TransferFormat(), kqtfJpeg);
}

TEST_F(WiaTransferTest, CameraTakesWaitsForTheEventAndDeletesTheNewestPicture) {
  KQWiaSetScannersListed(false);
  struct Case {
    int eventAt;
    int syncs;
  };
  // With an event at the third call the wait ends after 3 synchronize calls. Without one it gives
  // up after 50, and the transfer still goes ahead with the new picture.
  for (Case c : {Case{3, 3}, Case{0, 50}}) {
    auto root = std::make_shared<CameraRoot>();
    root->EventAt = c.eventAt;
    TKQWiaDeviceDesc d;
    d.ID = "camera";
    d.Name = "Scripted camera";
    // WIA keeps the device type in the high word, where 2 is a digital camera.
    d.Type = 2 << 16;
    KQWiaRegisterDevice(d, [root] { return root; });
    TKQWia wia(nullptr);
    ASSERT_TRUE(wia.ConnectTo(0));
    EXPECT_FALSE(wia.TakePicture());  // cameras start without
    std::shared_ptr<TKQWiaDeviceItem> older;
    // Sent straight to the root, past the wrapper, to stand for a picture taken earlier.
    // CameraRoot does not use the item argument.
    root->DeviceCommand(WIA_CMD_TAKE_PICTURE, older);  // a picture already on the camera
    // Makes the wrapper read the children again, so the 4 x 3 picture is already known when the
    // transfer takes its own.
    wia.UpdateItems();
    wia.SetTakePicture(true);
    wia.SetDeleteTakenPicture(true);
    TKQBitmap b;
    wia.ProcessingBitmap = &b;
    ASSERT_TRUE(wia.Transfer(nullptr, false));
    EXPECT_EQ(root->syncs, c.syncs);
    EXPECT_EQ(wia.LastEvent(), c.eventAt ? kqeItemCreated : kqeNone);
    // The newest picture (4 x 4) was transferred and deleted; the older one stays.
    EXPECT_EQ(b.Height(), 4);
    ASSERT_EQ(root->pictures.size(), 2u);
    // The cast holds because this root puts only BandItem objects in its list.
    EXPECT_EQ(static_cast<BandItem*>(root->pictures[0].get())->deleted, 0);
    EXPECT_EQ(static_cast<BandItem*>(root->pictures[1].get())->deleted, 1);
    KQWiaClearRegisteredDevices();
  }
}

TEST_F(WiaTransferTest, EventsAndTheAcquisitionDialog) {
  TKQWia wia(nullptr);
  auto item = ScriptedScanner(wia);
  int told = 0;
  wia.OnItemsTreeUpdated = [&](TObject*) { ++told; };
  KQWiaFireEvent(WIA_EVENT_TREE_UPDATED);
  EXPECT_EQ(wia.LastEvent(), kqeTreeUpdated);
  KQWiaFireEvent(WiaImgFmt_BMP);  // not an event of ours
  EXPECT_EQ(wia.LastEvent(), kqeTreeUpdated);
  KQWiaFireEvent(WIA_EVENT_ITEM_DELETED);
  EXPECT_EQ(wia.LastEvent(), kqeItemDeleted);
  // One call each for the updated tree and the deleted item. The unknown GUID neither called the
  // handler nor replaced the last event.
  EXPECT_EQ(told, 2);

  kqtest::THookScope acquireDialog(
      KQWiaSetAcquireDialogHook,
      [](const std::vector<std::shared_ptr<TKQWiaDeviceItem>>&,
         std::vector<std::shared_ptr<TKQWiaDeviceItem>>&) { return false; });
  EXPECT_FALSE(wia.ShowAcquireDialog(true));
  ASSERT_EQ(wia.Device()->Children.size(), 1u);  // the tree is rebuilt
  kqtest::THookScope acquireDialog2(KQWiaSetAcquireDialogHook,
                                    [](const std::vector<std::shared_ptr<TKQWiaDeviceItem>>& items,
                                       std::vector<std::shared_ptr<TKQWiaDeviceItem>>& chosen) {
                                      // The device has one item, so choosing it twice gives two
                                      // children, which can only come from the dialog's choice and
                                      // not from a rebuilt tree.
                                      chosen = {items[0], items[0]};
                                      return true;
                                    });
  EXPECT_TRUE(wia.ShowAcquireDialog(false));
  ASSERT_EQ(wia.Device()->Children.size(), 2u);
  EXPECT_EQ(wia.Device()->Children[1]->This, item);
  // Both children stand for the same device item, so deleting through one of them must raise its
  // counter to exactly 1.
  wia.DeleteItem(wia.Device()->Children[0].get());
  EXPECT_EQ(item->deleted, 1);
}

}  // namespace
