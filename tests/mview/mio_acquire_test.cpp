// Acquisition straight into the thumbnail viewer: pages of a scripted
// scanner source, of the scanner library's test device through the image-
// acquisition back end, and a modeless scanner connection.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquire/acquire_fixtures.h"
#include "acquire/acquire_params.h"
#include "acquire/sane_config.h"
#include "acquire/twain_params.h"
#include "acquire/wia.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/portable_devices.h"
#include "platform/sane_binding.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "platform/wia/wia_devices.h"
#include "support/application.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/peers.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;

namespace {

// A device whose transfer fails with an exception.
class ThrowingItem final : public kqtest::ScriptedWiaItem {
 public:
  using ScriptedWiaItem::ScriptedWiaItem;
  // Throws when asked about data transfer, so the failure comes from inside a running acquisition,
  // after the device was selected.
  bool HasDataTransfer() override { throw std::runtime_error("device gone"); }
};

// The scratch directory and the form are members, so they exist before SetUp runs and outlast
// TearDown. Each test gets its own pair, and so starts with an empty viewer.
class MIOAcquire : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    kqtest::IsolateAcquisition(config_.Dir());
  }
  // Undoes SetUp in reverse order: acquisition is restored while the library is still started.
  void TearDown() override {
    kqtest::RestoreAcquisition();
    StartedLibrary::TearDown();
  }
  // The component over the viewer, acquiring from the page feeder.
  void Feeder(TPictrelMIO& mio, int Pages, int w, int h, double DpiX, double DpiY) {
    // A test may call Feeder several times with other page counts under the same source name, so
    // the earlier registration is cleared first.
    KQTwainClearRegisteredSources();
    KQTwainRegisterSource(std::make_shared<kqtest::PageFeeder>(Pages, w, h, DpiX, DpiY));
    mio.SetAttachedMView(f_.view);
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(mio.SetAcquireSource(kqaTwain, std::string("Page feeder")));
    mio.TwainParams()->SetVisibleDialog(false);
    mio.TwainParams()->SetBufferedTransfer(false);
  }
  kqtest::TScratchDir config_{"kqsane"};
  FormWithMView f_;
};

TEST_F(MIOAcquire, PagesGoInFromTheSelectedImageWithTheirResolution) {
  TPictrelMIO mio(nullptr);
  // A multi-image owner's scanner parameters start with the feeder on.
  EXPECT_TRUE(mio.TwainParams()->FeederEnabled());
  EXPECT_FALSE(TPictrelIO(nullptr).TwainParams()->FeederEnabled());
  f_.Append(2, 8, 8);
  // With image 1 of two selected, the three pages take indexes 1 to 3 and the old image 1 ends up
  // at 4.
  f_.view->SetSelectedImage(1);
  Feeder(mio, 3, 12, 9, 200, 200);
  std::vector<int32_t> inserted;
  mio.OnAfterAcquireBitmap = [&](TObject* s, int32_t i) {
    EXPECT_EQ(s, &mio);
    inserted.push_back(i);
  };
  ASSERT_TRUE(mio.Acquire());
  EXPECT_EQ(inserted, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(f_.view->ImageCount(), 5);
  ASSERT_EQ(mio.ParamsCount(), 5);
  for (int32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mio.Params(i)->DpiX(), 200);
    EXPECT_EQ(mio.Params(i)->DpiY(), 200);
    EXPECT_EQ(f_.view->ImageDelayTime(i), 100);
    TKQBitmap* b = f_.view->GetTKQBitmap(i);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 12);
    // The last component tells the pages apart: 0, 40 and 80 for images 1, 2 and 3, so pages
    // inserted in the wrong order would fail here.
    EXPECT_EQ(PixelRGB(*b, 3, 3), (TRGB{200, 100, static_cast<uint8_t>(40 * (i - 1))}));
    f_.view->ReleaseBitmap(i, false);
  }
  EXPECT_EQ(f_.view->ImageWidth(4), 8);  // the old second image moved behind them

  // A page the application handles stays out of the viewer.
  TPictrelMIO other(nullptr);
  Feeder(other, 3, 12, 9, 200, 200);
  int seen = 0;
  other.OnAcquireBitmap = [&](TObject*, TKQBitmap*, int32_t dx, int32_t, bool& handled) {
    EXPECT_EQ(dx, 200);
    // Counts first, then compares, so handled is true for the second page only and false for the
    // first and third.
    handled = ++seen == 2;
  };
  inserted.clear();
  other.OnAfterAcquireBitmap = [&](TObject*, int32_t i) { inserted.push_back(i); };
  // With no selection the pages are appended. The viewer holds five images, so the two unhandled
  // pages get 5 and 6; the handled one leaves no gap in the indexes.
  f_.view->DeSelect();
  ASSERT_TRUE(other.Acquire());
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(inserted, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(f_.view->ImageCount(), 7);
}

TEST_F(MIOAcquire, AutoAdjustDPIMakesSquarePixels) {
  struct Case {
    double dpiX, dpiY;
    int32_t w, h;
  };
  // The width stays and the height is scaled by dpiX / dpiY: 20 rows become 20 x 300 / 150 = 40,
  // or 20 x 150 / 300 = 10. Equal resolutions leave the page as it is.
  const Case cases[] = {{300, 150, 30, 40}, {150, 300, 30, 10}, {300, 300, 30, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpiX) + " x " + std::to_string(c.dpiY));
    TPictrelMIO mio(nullptr);
    Feeder(mio, 1, 30, 20, c.dpiX, c.dpiY);
    mio.SetAutoAdjustDPI(true);
    f_.view->DeSelect();
    ASSERT_TRUE(mio.Acquire());
    // The viewer is shared by all rounds and keeps their images, so the page just appended is the
    // last one.
    const int32_t last = f_.view->ImageCount() - 1;
    TKQBitmap* b = f_.view->GetTKQBitmap(last);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), c.w);
    EXPECT_EQ(b->Height(), c.h);
    f_.view->ReleaseBitmap(last, false);
  }
}

TEST_F(MIOAcquire, ModelessConnectionInsertsUntilClosedAndClosesOnce) {
  TPictrelMIO mio(nullptr);
  EXPECT_FALSE(mio.TwainAcquireOpen());  // no viewer
  Feeder(mio, 2, 10, 10, 100, 100);
  int closes = 0;
  mio.OnAcquireClose = [&](TObject* s) {
    EXPECT_EQ(s, &mio);
    ++closes;
  };
  ASSERT_TRUE(mio.TwainAcquireOpen());
  // Both open calls compete for the same connection, so this one is refused while the first is
  // open.
  EXPECT_FALSE(mio.AcquireOpen());  // one at a time
  EXPECT_TRUE(kqtest::WaitUntil([&] { return f_.view->ImageCount() == 2; }, 30000));
  // Acquiring meanwhile answers true and acquires nothing.
  EXPECT_TRUE(mio.Acquire());
  // The condition is never true, so this waits out the whole interval and gives a stray page or
  // close event time to show up.
  kqtest::WaitUntil([] { return false; }, 50);
  EXPECT_EQ(f_.view->ImageCount(), 2);
  EXPECT_EQ(closes, 0);
  // Running out of pages did not close the connection; this call does, and raises the event once.
  // Closing again is harmless and silent.
  mio.TwainAcquireClose();
  EXPECT_EQ(closes, 1);
  mio.TwainAcquireClose();
  EXPECT_EQ(closes, 1);

  // The source's own close: the run is cancelled.
  Feeder(mio, 0, 10, 10, 100, 100);
  // With no pages to deliver, the close event comes without any close call from the test: closes
  // goes from 1 to 2 and the viewer keeps its two images.
  ASSERT_TRUE(mio.AcquireOpen());
  EXPECT_TRUE(kqtest::WaitUntil([&] { return closes == 2; }, 30000));
  kqtest::WaitUntil([] { return false; }, 50);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(f_.view->ImageCount(), 2);
  // Closed, a new connection opens again.
  Feeder(mio, 1, 10, 10, 100, 100);
  ASSERT_TRUE(mio.TwainAcquireOpen());
  EXPECT_TRUE(kqtest::WaitUntil([&] { return f_.view->ImageCount() == 3; }, 30000));
  // Ends a connection that TwainAcquireOpen started, so the two pairs of open and close calls can
  // be mixed.
  mio.AcquireClose();
  EXPECT_EQ(closes, 3);
}

TEST_F(MIOAcquire, FailingBackEndGivesFalseAndTheTestDeviceFeedsTenPages) {
  TPictrelMIO mio(nullptr);
  mio.SetAttachedMView(f_.view);
  TKQWiaDeviceDesc d;
  d.ID = "broken";
  d.Name = "Broken scanner";
  d.Type = 1 << 16;
  auto root = std::make_shared<kqtest::ScriptedWiaItem>(WiaItemTypeFolder | WiaItemTypeRoot);
  root->children.push_back(std::make_shared<ThrowingItem>(WiaItemTypeImage));
  // The lambda holds its own shared pointer to the root, so the item tree lives as long as the
  // registration keeps the lambda.
  KQWiaRegisterDevice(d, [root] { return root; });
  ASSERT_TRUE(mio.SetAcquireSource(kqaWIA, int32_t{0}));
  EXPECT_EQ(mio.SelectedAcquireSource().Name, "Broken scanner");
  mio.AcquireParams()->SetVisibleDialog(false);
  // The exception of ThrowingItem has to be caught inside Acquire and turned into false; if it
  // escaped, the test would fail.
  EXPECT_FALSE(mio.Acquire());
  EXPECT_EQ(f_.view->ImageCount(), 0);

  // The scanner library's test device: its feeder holds ten pages.
  if (!KQSaneLoad()) KQ_MISSING_PREREQUISITE("libsane1 does not load");
  KQWiaClearRegisteredDevices();
  KQWiaSetScannersListed(true);
  // Runs for each device name the hook is given, so other names are left untouched. The resolution
  // of 10 set here is what the last page reports as its DpiX below. The scope object must stay
  // alive until the scan is done.
  kqtest::THookScope open(KQSaneSetOpenHook, [](const std::string& name, TKQSaneHandle& h) {
    if (name != "test:0") return;
    h.SetNumber("hand-scanner", 0);
    h.SetNumber("resolution", 10);
  });
  TPictrelMIO scan(nullptr);
  scan.SetAttachedMView(f_.view);
  TKQWia* wia = scan.WIAParams();
  int32_t i = 0;
  while (i < wia->DevicesInfoCount() && wia->DevicesInfo(i)->ID != "test:0") ++i;
  // The search goes by ID, as other devices may be listed before this one. Without a match i
  // equals the count, and the test stops here before using it as an index.
  ASSERT_LT(i, wia->DevicesInfoCount());
  ASSERT_TRUE(scan.SetAcquireSource(kqaWIA, i));
  scan.AcquireParams()->SetVisibleDialog(false);
  std::vector<int32_t> inserted;
  scan.OnAfterAcquireBitmap = [&](TObject*, int32_t k) { inserted.push_back(k); };
  EXPECT_TRUE(scan.Acquire());
  EXPECT_EQ(inserted.size(), 10u);
  // The failed acquisition above inserted nothing, so the ten pages are the only images and the
  // last has index 9.
  EXPECT_EQ(f_.view->ImageCount(), 10);
  EXPECT_EQ(scan.Params(9)->DpiX(), 10);
  scan.WIAParams()->SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 2);
}

}  // namespace
