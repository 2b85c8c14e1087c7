#include <gtest/gtest.h>

#include "core/viewer_options.h"

TEST(ViewerOptions, Defaults) {
  TKQScrollBarParams s;
  EXPECT_EQ(s.LineStep(), -1);
  EXPECT_EQ(s.PageStep(), -1);
  EXPECT_TRUE(s.Tracking());
  TKQMouseWheelParams w(kqmwZoom);
  EXPECT_FALSE(w.InvertDirection);
  EXPECT_EQ(w.Action, kqmwZoom);
  EXPECT_EQ(w.Variation, kqmwPercentage);
  EXPECT_EQ(w.Value, 8);
  EXPECT_EQ(w.ZoomPosition, kqmwCenter);
}

TEST(ViewerOptions, AssignCopiesEveryField) {
  TKQMouseWheelParams src(kqmwNavigate), dst(kqmwNone);
  src.InvertDirection = true;
  src.Variation = kqmwAbsolute;
  src.Value = 3;
  src.ZoomPosition = kqmwMouse;
  dst.Assign(src);
  EXPECT_TRUE(dst.InvertDirection);
  EXPECT_EQ(dst.Action, kqmwNavigate);
  EXPECT_EQ(dst.Variation, kqmwAbsolute);
  EXPECT_EQ(dst.Value, 3);
  EXPECT_EQ(dst.ZoomPosition, kqmwMouse);
}
