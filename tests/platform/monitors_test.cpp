/*
 * Checks monitor rectangles against Qt's primary screen, then feeds each monitor's corners back to
 * the point lookup.
 */
#include "platform/monitors.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace {

TEST(Monitors, MonitorZeroIsThePrimaryScreenAndPointsFindTheirMonitor) {
  ASSERT_GE(KQMonitorCount(), 1);
  const TRect m0 = KQMonitorRect(0);
  const QRect g = QGuiApplication::primaryScreen()->geometry();
  // TRect's right and bottom are exclusive, while QRect::right() is left + width - 1, hence the
  // sums.
  EXPECT_EQ(m0, (TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}));
  // An index out of range, below or above, answers with monitor 0.
  EXPECT_EQ(KQMonitorRect(-1), m0);
  EXPECT_EQ(KQMonitorRect(KQMonitorCount()), m0);
  for (int i = 0; i < KQMonitorCount(); ++i) {
    const TRect r = KQMonitorRect(i);
    EXPECT_EQ(KQMonitorFromPoint(TPoint{r.Left, r.Top}), i);
    EXPECT_EQ(KQMonitorFromPoint(TPoint{r.Right - 1, r.Bottom - 1}), i);
  }
  // Far outside every monitor: the nearest one answers.
  if (KQMonitorCount() == 1) {
    EXPECT_EQ(KQMonitorFromPoint(TPoint{m0.Left - 100000, m0.Top}), 0);
  }
}

}  // namespace
