// Touch gestures: real touch events of Qt's test touch device on the
// offscreen platform reach a control as gesture messages, and the same
// translator runs for points injected on the in-memory host.

#include "platform/gestures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/application.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/std_controls.h"

namespace {

// Keeps every gesture record it receives; asks for Config when notified.
class TGestureProbe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Copies, because the handle each record is read through is closed as soon as the message has
  // been handled.
  std::vector<GESTUREINFO> records;
  int notifies = 0;
  // Handed to SetGestureConfig at each notification while setConfig is true; otherwise the probe
  // leaves the gesture settings alone.
  std::vector<GESTURECONFIG> config;
  bool setConfig = false;

  // Zoom, pan and rotate records of one touch arrive mixed. Picking out one kind in order of
  // arrival lets a test index them as begin, updates and end.
  std::vector<GESTUREINFO> Of(uint32_t Id) const {
    std::vector<GESTUREINFO> r;
    for (const GESTUREINFO& g : records)
      if (g.dwID == Id) r.push_back(g);
    return r;
  }
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_GESTURENOTIFY) {
      // The notification precedes the records of a touch sequence, so settings made here already
      // apply to that sequence.
      ++notifies;
      if (setConfig)
        SetGestureConfig(Handle(), 0, static_cast<uint32_t>(config.size()), config.data(),
                         sizeof(GESTURECONFIG));
    } else if (m.Msg == WM_GESTURE) {
      // The record is fetched and its handle closed while the message is still being delivered.
      // The early return keeps the message from the base WndProc, which would otherwise get a
      // handle that is already closed.
      GESTUREINFO g;
      if (GetGestureInfo(m.LParam, g)) records.push_back(g);
      CloseGestureInfoHandle(m.LParam);
      m.Result = 0;
      return;
    }
    TCustomControl::WndProc(m);
  }
};

// Sets up a shown form with a probe on the chosen host. The host is selected before the form is
// made and restored only after the form is deleted, so the window lives and dies on the same host.
struct ProbeOnForm {
  explicit ProbeOnForm(TKQWindowHost Host) {
    KQSetWindowHost(Host);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 500, 400);
    probe = new TGestureProbe(form);
    // Form and probe both start at the origin, so positions in the records can be compared
    // directly with the points a test touches.
    probe->SetBounds(0, 0, 480, 380);
    probe->SetParent(form);
    form->Show();
  }
  ~ProbeOnForm() {
    delete form;
    KQSetWindowHost(whDefault);
  }
  TForm* form;
  TGestureProbe* probe;
};

// KQGestureRotateAngle unpacks radians from a rotate record; degrees make the expected values
// readable.
double Degrees(uint64_t Arg) {
  return KQGestureRotateAngle(Arg) * 180 / std::numbers::pi;
}

class QtTouch : public testing::Test {
 protected:
  void SetUp() override {
    f_ = std::make_unique<ProbeOnForm>(whQt);
    widget_ = KQQtWidget(f_->probe);
    ASSERT_NE(widget_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_->window()));
    // Made on first use and then shared by the tests of this fixture, so they do not each register
    // another device with Qt.
    if (!device_) device_ = QTest::createTouchDevice();
  }
  void TearDown() override { f_.reset(); }
  std::unique_ptr<ProbeOnForm> f_;
  QWidget* widget_ = nullptr;
  static inline QPointingDevice* device_ = nullptr;
};

TEST_F(QtTouch, PinchGivesZoomRecordsOfTheFingerDistance) {
  // Each statement sends one touch event holding both fingers: Qt's sequence object delivers it
  // when the temporary is destroyed at the semicolon.
  QTest::touchEvent(widget_, device_).press(0, QPoint(100, 150)).press(1, QPoint(200, 150));
  QTest::touchEvent(widget_, device_).move(0, QPoint(75, 150)).move(1, QPoint(225, 150));
  QTest::touchEvent(widget_, device_).move(0, QPoint(50, 150)).move(1, QPoint(250, 150));
  QTest::touchEvent(widget_, device_).release(0, QPoint(50, 150)).release(1, QPoint(250, 150));
  EXPECT_EQ(f_->probe->notifies, 1);
  const auto zoom = f_->probe->Of(GID_ZOOM);
  // The begin record carries the starting distance, 200 - 100 = 100, then come 225 - 75 = 150 and
  // 250 - 50 = 200, and the lift gives the end. The begin waits for movement, since a plain
  // two-finger tap gives no zoom record at all.
  ASSERT_EQ(zoom.size(), 4u);
  EXPECT_EQ(zoom[0].dwFlags, GF_BEGIN);
  EXPECT_EQ(zoom[0].ullArguments, 100u);
  EXPECT_EQ(zoom[1].ullArguments, 150u);
  EXPECT_EQ(zoom[2].ullArguments, 200u);
  EXPECT_EQ(zoom[3].dwFlags, GF_END);
  EXPECT_EQ(zoom[2].x, 150);
  EXPECT_EQ(zoom[2].y, 150);
  EXPECT_EQ(zoom[2].hwndTarget, f_->probe->Handle());
  // The centroid stayed: the pan records stand still; nothing turned.
  for (const GESTUREINFO& p : f_->probe->Of(GID_PAN)) EXPECT_EQ(p.x, 150);
  for (const GESTUREINFO& r : f_->probe->Of(GID_ROTATE))
    EXPECT_NEAR(Degrees(r.ullArguments), 0, 0.1);
}

TEST_F(QtTouch, TwoFingerDragPansByTheCentroidAndAQuarterTurnRotates) {
  QTest::touchEvent(widget_, device_).press(0, QPoint(100, 100)).press(1, QPoint(140, 100));
  QTest::touchEvent(widget_, device_).move(0, QPoint(130, 160)).move(1, QPoint(170, 160));
  QTest::touchEvent(widget_, device_).release(0, QPoint(130, 160)).release(1, QPoint(170, 160));
  auto pan = f_->probe->Of(GID_PAN);
  ASSERT_GE(pan.size(), 2u);
  EXPECT_EQ(pan.front().dwFlags, GF_BEGIN);
  // The position is the midpoint of the two fingers: (100 + 140) / 2 = 120 at the press and (130 +
  // 170) / 2 = 150 after the move.
  EXPECT_EQ(pan.front().x, 120);
  EXPECT_EQ(pan.front().y, 100);
  EXPECT_EQ(pan[1].x, 150);
  EXPECT_EQ(pan[1].y, 160);

  // Drops the drag's records, so the rotate records read below belong to the turn alone.
  f_->probe->records.clear();
  // A counter-clockwise quarter turn around (200, 200) in three steps.
  const QPoint c(200, 200);
  QTest::touchEvent(widget_, device_).press(0, c + QPoint(-50, 0)).press(1, c + QPoint(50, 0));
  for (int step = 1; step <= 3; ++step) {
    const double a = step * std::numbers::pi / 6;
    // Screen y grows downwards, so the negative sine makes the turn counter-clockwise. From (50,
    // 0) the offset goes to (43, -25) after 30 degrees and ends at (0, -50). The fingers stay
    // opposite each other, which keeps their midpoint near c.
    const QPoint d(static_cast<int>(std::lround(50 * std::cos(a))),
                   static_cast<int>(std::lround(-50 * std::sin(a))));
    QTest::touchEvent(widget_, device_).move(0, c - d).move(1, c + d);
  }
  QTest::touchEvent(widget_, device_).release(0, c + QPoint(0, 50)).release(1, c + QPoint(0, -50));
  const auto rot = f_->probe->Of(GID_ROTATE);
  ASSERT_GE(rot.size(), 3u);
  EXPECT_NEAR(Degrees(rot.front().ullArguments), 0, 0.1);
  // The last record is the end of the gesture, so the full turn is read from the one before it. A
  // counter-clockwise turn counts as positive.
  EXPECT_NEAR(Degrees(rot[rot.size() - 2].ullArguments), 90, 0.5);
}

TEST_F(QtTouch, TapsAndTheWantedList) {
  // Two fingers down and up where they were: a two-finger tap.
  QTest::touchEvent(widget_, device_).press(0, QPoint(100, 100)).press(1, QPoint(160, 100));
  QTest::touchEvent(widget_, device_).release(0, QPoint(100, 100)).release(1, QPoint(160, 100));
  auto tap = f_->probe->Of(GID_TWOFINGERTAP);
  ASSERT_EQ(tap.size(), 1u);
  EXPECT_EQ(tap[0].x, 130);
  // A two-finger tap reports the distance between the fingers, 160 - 100 = 60, and their midpoint
  // as its position.
  EXPECT_EQ(tap[0].ullArguments, 60u);
  EXPECT_TRUE(f_->probe->Of(GID_ZOOM).empty());

  // A finger held while a second taps: press and tap.
  QTest::touchEvent(widget_, device_).press(0, QPoint(100, 100));
  QTest::touchEvent(widget_, device_).move(0, QPoint(100, 100)).press(1, QPoint(130, 140));
  QTest::touchEvent(widget_, device_).move(0, QPoint(100, 100)).release(1, QPoint(130, 140));
  QTest::touchEvent(widget_, device_).release(0, QPoint(100, 100));
  auto pt = f_->probe->Of(GID_PRESSANDTAP);
  ASSERT_EQ(pt.size(), 1u);
  EXPECT_EQ(pt[0].x, 100);
  // The upper 32 bits hold the distance from the held finger to the tapping one: 30 across and 40
  // down make 50. The position is that of the held finger.
  EXPECT_EQ(pt[0].ullArguments >> 32, 50u);

  // Asking for pan only drops the pinch's zoom records.
  f_->probe->records.clear();
  // Takes effect with the next touch, when the probe is notified again and passes the list on.
  f_->probe->setConfig = true;
  f_->probe->config = {GESTURECONFIG{GID_PAN, GC_PAN, 0}};
  QTest::touchEvent(widget_, device_).press(0, QPoint(100, 150)).press(1, QPoint(200, 150));
  QTest::touchEvent(widget_, device_).move(0, QPoint(50, 150)).move(1, QPoint(250, 150));
  QTest::touchEvent(widget_, device_).release(0, QPoint(50, 150)).release(1, QPoint(250, 150));
  EXPECT_TRUE(f_->probe->Of(GID_ZOOM).empty());
  EXPECT_TRUE(f_->probe->Of(GID_ROTATE).empty());
  EXPECT_FALSE(f_->probe->Of(GID_PAN).empty());
}

TEST_F(QtTouch, TouchpadPinchAndPanFromNativeGestures) {
  // The pointer position stays fixed, so only the value and the delta can change the records.
  // sendEvent delivers at once, and the results can be checked without running the event loop.
  auto send = [&](Qt::NativeGestureType type, double value, QPointF delta) {
    const QPointF at(120, 80);
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at,
                          widget_->mapTo(widget_->window(), at), widget_->mapToGlobal(at), value,
                          delta);
    QCoreApplication::sendEvent(widget_, &e);
  };
  send(Qt::BeginNativeGesture, 0, {});
  send(Qt::ZoomNativeGesture, 0.5, {});
  send(Qt::ZoomNativeGesture, -0.2, {});
  send(Qt::PanNativeGesture, 0, {10, -30});
  send(Qt::EndNativeGesture, 0, {});
  EXPECT_EQ(f_->probe->notifies, 1);
  const auto zoom = f_->probe->Of(GID_ZOOM);
  ASSERT_EQ(zoom.size(), 4u);
  EXPECT_EQ(zoom[0].dwFlags, GF_BEGIN);
  // A touchpad reports no finger distance, so the zoom starts from 1000 and each value is a
  // relative change: 1000 x 1.5 = 1500, then 1500 x 0.8 = 1200.
  EXPECT_EQ(zoom[0].ullArguments, 1000u);
  EXPECT_EQ(zoom[1].ullArguments, 1500u);
  EXPECT_EQ(zoom[2].ullArguments, 1200u);
  EXPECT_EQ(zoom[3].dwFlags, GF_END);
  EXPECT_EQ(zoom[1].x, 120);
  EXPECT_EQ(zoom[1].y, 80);
  const auto pan = f_->probe->Of(GID_PAN);
  ASSERT_EQ(pan.size(), 3u);
  EXPECT_EQ(pan[0].dwFlags, GF_BEGIN);
  EXPECT_EQ(pan[0].x, 120);
  // The delta is added to the pointer position: 120 + 10 = 130 and 80 - 30 = 50.
  EXPECT_EQ(pan[1].x, 130);
  EXPECT_EQ(pan[1].y, 50);
  EXPECT_EQ(pan[2].dwFlags, GF_END);
  // Pan and zoom records of one touchpad sequence share its instance number.
  EXPECT_EQ(pan[0].dwInstanceID, zoom[0].dwInstanceID);
}

// Two fingers drag down 60 pixels in 20 ms and leave (3 pixels per millisecond).
void FlickDown(TWinControl* c, uint32_t RestMs = 0) {
  // The clock is frozen at each step, so the speed is exact: 30 pixels in every 10 ms. The empty
  // point list lifts both fingers, RestMs after the last move. The clock stays frozen on return,
  // and the calling test has to release it.
  KQFreezeTickCount(1000);
  KQTestHost::Touch(c, {{0, 100, 100}, {1, 140, 100}});
  KQFreezeTickCount(1010);
  KQTestHost::Touch(c, {{0, 100, 130}, {1, 140, 130}});
  KQFreezeTickCount(1020);
  KQTestHost::Touch(c, {{0, 100, 160}, {1, 140, 160}});
  KQFreezeTickCount(1020 + RestMs);
  KQTestHost::Touch(c, {});
}

TEST(MemoryTouch, AFastPanGlidesOnWhenTheWindowAsks) {
  ProbeOnForm f(whMemory);
  f.probe->setConfig = true;
  f.probe->config = {GESTURECONFIG{GID_PAN, GC_PAN | GC_PAN_WITH_INERTIA, 0}};
  FlickDown(f.probe);
  ASSERT_TRUE(KQGestureGliding(f.probe));
  // The glide is carried on from the message loop, so messages have to be processed until it
  // stops.
  EXPECT_TRUE(Application->ProcessMessagesUntil([&] { return !KQGestureGliding(f.probe); }, 30000));
  const auto pan = f.probe->Of(GID_PAN);
  ASSERT_GE(pan.size(), 6u);
  EXPECT_EQ(pan[0].dwFlags, GF_BEGIN);
  // The lift sent no end: the glide follows, the first record with the speed.
  size_t i = 0;
  while (i < pan.size() && !(pan[i].dwFlags & GF_INERTIA)) ++i;
  ASSERT_LT(i, pan.size());
  for (size_t k = 0; k < i; ++k) EXPECT_FALSE(pan[k].dwFlags & GF_END);
  // The speed sits in the upper 32 bits, with y in the top word and x in the word below it, in
  // pixels per second. 60 pixels down in 20 ms make 3000 and 0.
  EXPECT_EQ(pan[i].ullArguments >> 48, 3000u);
  EXPECT_EQ(pan[i].ullArguments >> 32 & 0xFFFF, 0u);
  // The fingers left at 160, and the first glide step adds 16 ms at 3 pixels per millisecond,
  // which is 48. The next step runs at nine tenths of that speed.
  EXPECT_EQ(pan[i].y, 160 + 48);
  EXPECT_EQ(pan[i + 1].y, 251);  // 208 + 3 x 0.9 x 16
  EXPECT_EQ(pan[i + 1].ullArguments, 0u);
  // The end that the lift held back arrives here, on the last glide record, which carries both
  // flags.
  EXPECT_EQ(pan.back().dwFlags, GF_INERTIA | GF_END);
  EXPECT_EQ(pan[pan.size() - 2].dwFlags, GF_INERTIA);
  for (size_t k = i + 1; k < pan.size(); ++k) EXPECT_GE(pan[k].y, pan[k - 1].y);
  EXPECT_EQ(pan.back().dwInstanceID, pan[0].dwInstanceID);
  KQUnfreezeTickCount();
}

// The table holds drags that must end at the lift itself, because inertia was not asked for or
// because a rest of 150 ms used up the speed. The two blocks after it cut short a glide that has
// begun.
TEST(MemoryTouch, NoGlide) {
  struct TCase {
    const char* name;
    uint32_t want;
    uint32_t rest;
  } cases[] = {
      {"not asked for", GC_PAN, 0},
      {"the fingers rested before leaving", GC_PAN | GC_PAN_WITH_INERTIA, 150},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeOnForm f(whMemory);
    f.probe->setConfig = true;
    f.probe->config = {GESTURECONFIG{GID_PAN, c.want, 0}};
    FlickDown(f.probe, c.rest);
    EXPECT_FALSE(KQGestureGliding(f.probe));
    const auto pan = f.probe->Of(GID_PAN);
    ASSERT_FALSE(pan.empty());
    EXPECT_EQ(pan.back().dwFlags, GF_END);
    for (const GESTUREINFO& g : pan) EXPECT_FALSE(g.dwFlags & GF_INERTIA);
  }
  {
    SCOPED_TRACE("a new touch stops a glide");
    ProbeOnForm f(whMemory);
    f.probe->setConfig = true;
    f.probe->config = {GESTURECONFIG{GID_PAN, GC_PAN | GC_PAN_WITH_INERTIA, 0}};
    FlickDown(f.probe);
    ASSERT_TRUE(KQGestureGliding(f.probe));
    // A single finger is enough to stop the glide, and its closing record is sent at once, without
    // waiting for the message loop.
    KQTestHost::Touch(f.probe, {{0, 10, 10}});
    EXPECT_FALSE(KQGestureGliding(f.probe));
    EXPECT_EQ(f.probe->Of(GID_PAN).back().dwFlags, GF_INERTIA | GF_END);
    KQTestHost::Touch(f.probe, {});
  }
  {
    SCOPED_TRACE("a window freed while gliding");
    auto f = std::make_unique<ProbeOnForm>(whMemory);
    f->probe->setConfig = true;
    f->probe->config = {GESTURECONFIG{GID_PAN, GC_PAN | GC_PAN_WITH_INERTIA, 0}};
    FlickDown(f->probe);
    // The form and its probe go while a glide step is still due. Processing messages afterwards
    // gives a leftover step the chance to run, and it must not reach the freed window.
    f.reset();
    Application->ProcessMessagesFor(50);
  }
  KQUnfreezeTickCount();
}

TEST(MemoryTouch, TouchpadReportsWithoutBeginStartASequence) {
  ProbeOnForm f(whMemory);
  f.probe->setConfig = true;
  f.probe->config = {GESTURECONFIG{GID_ZOOM, GC_ZOOM, 0}};
  // An end with no open sequence is refused and sends nothing. The zoom that follows opens the
  // sequence itself, so it causes the notification and the begin record as well as its own update.
  EXPECT_FALSE(KQTouchpadGestureInput(f.probe, kqtgEnd, 0, 0, 0));
  EXPECT_TRUE(KQTouchpadGestureInput(f.probe, kqtgZoom, 10, 10, 1.0));
  // Pan was not asked for.
  EXPECT_FALSE(KQTouchpadGestureInput(f.probe, kqtgPan, 10, 10, 0, 5, 5));
  EXPECT_TRUE(KQTouchpadGestureInput(f.probe, kqtgEnd, 10, 10, 0));
  EXPECT_EQ(f.probe->notifies, 1);
  const auto zoom = f.probe->Of(GID_ZOOM);
  ASSERT_EQ(zoom.size(), 3u);
  // The zoom starts at 1000, and a change of 1.0 doubles it.
  EXPECT_EQ(zoom[1].ullArguments, 2000u);
  EXPECT_TRUE(f.probe->Of(GID_PAN).empty());
  EXPECT_FALSE(KQTouchpadGestureInput(nullptr, kqtgZoom, 0, 0, 0.1));
}

TEST(MemoryTouch, InjectedPointsGoThroughTheSameTranslator) {
  ProbeOnForm f(whMemory);
  f.probe->setConfig = true;
  f.probe->config = {GESTURECONFIG{GID_PAN, GC_PAN | GC_PAN_WITH_SINGLE_FINGER_VERTICALLY, 0}};
  // One finger pans vertically only, as asked.
  EXPECT_FALSE(KQTestHost::Touch(f.probe, {{1, 50, 50}}));
  // The return value tells whether the points gave a gesture: a finger that has only come down
  // gives none yet, while its movement and its lift do.
  EXPECT_TRUE(KQTestHost::Touch(f.probe, {{1, 80, 90}}));
  EXPECT_TRUE(KQTestHost::Touch(f.probe, {}));
  const auto pan = f.probe->Of(GID_PAN);
  ASSERT_EQ(pan.size(), 3u);
  EXPECT_EQ(pan[0].dwFlags, GF_BEGIN);
  // The finger moved from (50, 50) to (80, 90). With only vertical panning asked for, x is held at
  // 50 while y follows.
  EXPECT_EQ(pan[1].x, 50);
  EXPECT_EQ(pan[1].y, 90);
  EXPECT_EQ(pan[2].dwFlags, GF_END);
  // A handle is readable only while its message is delivered.
  GESTUREINFO g;
  EXPECT_FALSE(GetGestureInfo(1, g));
  EXPECT_FALSE(KQTestHost::Touch(nullptr, {{1, 0, 0}}));
}

TEST(GestureArguments, RotateEncodingRoundTrips) {
  // The angle is packed into 16 bits, so the trip loses a little. With 360 degrees either way
  // spread over 65535 steps, one step is about 0.00019 radians, just inside the tolerance.
  for (double deg : {-360.0, -90.0, 0.0, 45.0, 90.0, 359.0}) {
    const double rad = deg * std::numbers::pi / 180;
    EXPECT_NEAR(KQGestureRotateAngle(KQGestureRotateArgument(rad)), rad, 2e-4) << deg;
  }
  // 100 radians is far beyond what the argument can hold; it stops at the largest value and does
  // not wrap round to a small angle.
  EXPECT_EQ(KQGestureRotateArgument(100), 65535u);  // held at two turns
}

}  // namespace
