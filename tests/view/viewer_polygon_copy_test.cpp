// The viewer's polygon copies over its image, and its layer list.

#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "view/pictrel_view.h"

namespace {

void Solid(TBitmap& b, int32_t w, int32_t h, TColor c) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(&b, false);
  wrap.Fill(static_cast<double>(c));
}

// A triangle of a red picture goes into the viewer's black image, which
// grows to hold it, and comes back into a white bitmap through the same
// triangle; both keep the image where the viewer held it.
TEST(ViewerPolygonCopy, TrianglesGoInAndOut) {
  TPictrelView v(nullptr);
  TKQBitmap* image = v.GetKQBitmap();
  image->Allocate(10, 10, kq24RGB);
  image->Fill(0);
  const TKQLocation where = image->Location();
  TBitmap red;
  Solid(red, 20, 20, clRed);
  const TPoint tri[] = {{2, 2}, {14, 2}, {2, 14}};
  v.CopyFromPolygon(&red, tri, 3, TRect{1, 1, 0, 0});
  EXPECT_EQ(image->Location(), where);
  EXPECT_EQ(image->Width(), 13);
  EXPECT_EQ(image->Height(), 13);
  EXPECT_EQ(image->Pixels(2, 2).r, 255);
  EXPECT_EQ(image->Pixels(8, 8).r, 0);  // beyond the hypotenuse
  EXPECT_EQ(image->Pixels(0, 0).r, 0);

  TBitmap white;
  Solid(white, 4, 4, clWhite);
  const TPoint into[] = {{1, 1}, {9, 1}, {1, 9}};
  v.CopyToPolygon(&white, into, 3, TPoint{1, 1});
  EXPECT_EQ(image->Location(), where);
  EXPECT_EQ(white.Width(), 9);  // widened to the polygon's extent
  TKQBitmap out;
  out.EncapsulateTBitmap(&white, false);
  EXPECT_EQ(out.Pixels(2, 2), (TRGB{0, 0, 255}));      // the viewer's red
  EXPECT_EQ(out.Pixels(0, 0), (TRGB{255, 255, 255}));  // outside the polygon
  // Too few points copy nothing.
  v.CopyFromPolygon(&red, tri, 2, TRect{0, 0, 0, 0});
  EXPECT_EQ(image->Width(), 13);
}

TEST(ViewerPolygonCopy, LayersListIsTheLayersInOrder) {
  TPictrelView v(nullptr);
  v.LayersAdd(4, 4, kq24RGB);
  v.LayersAdd(5, 5, kq24RGB);
  const std::vector<TKQLayer*>& list = v.LayersList();
  ASSERT_EQ(static_cast<int32_t>(list.size()), v.LayersCount());
  for (int32_t i = 0; i < v.LayersCount(); ++i) EXPECT_EQ(list[size_t(i)], v.Layers(i));
}

}  // namespace
