// Merging and flattening layers: the merge core against vips' "over", the
// list and pair merges, flattening against the viewer's own painting and
// ImageMagick's layer merge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
#include "core/icc_profile.h"
#include "core/render_ops.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "view/layer_merge.h"
#include "viewer_test_support.h"

namespace {

using kqtest::TRGBAImage;
using kqtest::TScratchDir;

// A layer over its own bitmap (w x h, kq24RGB) with a pattern; alpha from
// alphaFn when given.
struct TTestLayer {
  TKQLayer layer{nullptr, new TKQBitmap(), true};
  TTestLayer(int32_t w, int32_t h, int seed, bool alpha) {
    TKQBitmap* b = layer.Bitmap;
    b->Allocate(w, h, kq24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        b->SetPixels(
            x, y,
            TRGB{static_cast<uint8_t>(seed * 40 + 9 * x), static_cast<uint8_t>(7 * y + seed),
                 static_cast<uint8_t>(250 - 11 * x - seed)});
        if (alpha) b->SetAlpha(x, y, static_cast<uint8_t>((37 * x + 53 * y + seed * 17) % 256));
      }
  }
};

TRGBAImage Rgba(TKQBitmap* b) {
  return kqtest::FromBitmap(*b);
}

// The layer as vips should see it: transparency bound, opacity and mask
// folded into its alpha.
TRGBAImage Folded(TKQLayer& L, TKQBitmap* mask) {
  TRGBAImage img = Rgba(L.Bitmap);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = img.At(x, y);
      int a = std::min<int>(p[3], L.Transparency);
      if (mask) a = std::min<int>(a, mask->Pixels(x, y).r);
      p[3] = static_cast<uint8_t>(std::clamp(static_cast<int>(a * L.Opacity + 0.5), 0, 255));
    }
  img.hasAlpha = true;
  return img;
}

// Channel and alpha differences above 1 as text; empty when within 1.
std::string WithinOne(const TRGBAImage& a, const TRGBAImage& b) {
  if (a.w != b.w || a.h != b.h) return "size differs";
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
        // Colour under a fully transparent result is not defined.
        if (c < 3 && a.At(x, y)[3] == 0 && b.At(x, y)[3] == 0) continue;
        if (d > 1)
          return "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                 std::to_string(c) + ": " + std::to_string(a.At(x, y)[c]) + " vs " +
                 std::to_string(b.At(x, y)[c]);
      }
  return "";
}

TEST(ViewerLayerMerge, CoreAgainstVipsOver) {
  KQ_REQUIRE_PEERS("vips", "convert");
  TScratchDir dir;
  struct {
    const char* name;
    bool lowerAlpha, upperAlpha;
    int32_t transparency;
    double opacity;
    bool mask, oneBit;
    int32_t x, y;
    bool alphaRemoved;
  } cases[] = {
      {"opaque over opaque", false, false, 255, 1.0, false, false, 3, 2, true},
      {"opacity 0.5", false, false, 255, 0.5, false, false, 0, 0, true},
      {"transparency bound", true, true, 90, 1.0, false, false, 5, 1, false},
      {"alpha over alpha", true, true, 255, 0.8, false, false, 2, 4, false},
      {"mask layer", true, true, 255, 1.0, true, false, 4, 3, false},
      {"1-bit upper", false, false, 255, 0.7, false, true, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestLayer lower(16, 12, 1, c.lowerAlpha), upper(9, 7, 2, c.upperAlpha);
    upper.layer.PosX = c.x;
    upper.layer.PosY = c.y;
    upper.layer.Transparency = c.transparency;
    upper.layer.Opacity = c.opacity;
    if (c.oneBit) {
      TKQBitmap* b = upper.layer.Bitmap;
      b->SetPixelFormat(kq1g);
    }
    std::unique_ptr<TTestLayer> mask;
    if (c.mask) {
      mask = std::make_unique<TTestLayer>(9, 7, 3, false);
      mask->layer.Bitmap->SetPixelFormat(kq8g);
      mask->layer.PosX = c.x;
      mask->layer.PosY = c.y;
    }
    TKQBitmap dest;
    ASSERT_TRUE(KQMergeLayers(&lower.layer, &upper.layer, mask ? &mask->layer : nullptr, false,
                              0x102030, rfNone, &dest));
    ASSERT_EQ(dest.Width(), 16);
    ASSERT_EQ(dest.Height(), 12);
    EXPECT_EQ(!dest.HasAlphaChannel(), c.alphaRemoved);
    TKQBitmap maskGrey;
    if (mask) {
      maskGrey.Assign(mask->layer.Bitmap);
      maskGrey.SetPixelFormat(kq24RGB);
    }
    TKQBitmap upperRgb;
    upperRgb.Assign(upper.layer.Bitmap);
    upperRgb.SetPixelFormat(kq24RGB);
    TKQLayer view(nullptr, &upperRgb, true);
    view.FreeBitmapOnDestroy = false;
    view.Transparency = c.transparency;
    view.Opacity = c.opacity;
    TRGBAImage low = Rgba(lower.layer.Bitmap);
    low.hasAlpha = true;
    kqtest::WritePAM(dir / "a.pam", low, true);
    kqtest::WritePAM(dir / "b.pam", Folded(view, mask ? &maskGrey : nullptr), true);
    ASSERT_TRUE(kqtest::RunTool("vips composite2 " + (dir / "a.pam") + " " + (dir / "b.pam") + " " +
                                (dir / "o.png") + " over --x " + std::to_string(c.x) + " --y " +
                                std::to_string(c.y)));
    TRGBAImage expect;
    ASSERT_TRUE(kqtest::PeerDecode("convert " + (dir / "o.png") + " -alpha on pam:-", expect));
    EXPECT_EQ(WithinOne(Rgba(&dest), expect), "");
  }
}

TEST(ViewerLayerMerge, CoreGeometry) {
  struct {
    const char* name;
    int32_t x1, y1, x2, y2;
    bool cropped, cropFlag;
    int32_t w, h;
  } cases[] = {
      {"side by side", 0, 0, 10, 0, false, false, 20, 8},
      {"negative upper", 0, 0, -4, -3, false, false, 14, 11},
      {"negative lower", -2, 0, 3, 0, false, false, 15, 8},
      {"cropped upper on layer 0", 0, 0, 6, 5, true, false, 10, 8},
      {"cropped upper negative", 0, 0, -5, -5, true, false, 10, 8},
      {"away from layer 0", 5, 7, 9, 8, false, true, 14, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestLayer lower(10, 8, 1, false), upper(10, 8, 2, false);
    lower.layer.PosX = c.x1;
    lower.layer.PosY = c.y1;
    upper.layer.PosX = c.x2;
    upper.layer.PosY = c.y2;
    upper.layer.Cropped = c.cropped;
    TKQBitmap dest;
    ASSERT_TRUE(
        KQMergeLayers(&lower.layer, &upper.layer, nullptr, c.cropFlag, 0x00FF00, rfNone, &dest));
    EXPECT_EQ(dest.Width(), c.w);
    EXPECT_EQ(dest.Height(), c.h);
  }
  // Side by side: the area covered by neither is the background, transparent.
  TTestLayer lower(10, 8, 1, false), upper(10, 4, 2, false);
  upper.layer.PosX = 10;
  TKQBitmap dest;
  ASSERT_TRUE(KQMergeLayers(&lower.layer, &upper.layer, nullptr, false, 0x00FF00, rfNone, &dest));
  ASSERT_TRUE(dest.HasAlphaChannel());
  EXPECT_EQ(dest.Pixels(15, 6), (TRGB{0, 0xFF, 0}));
  EXPECT_EQ(dest.Alpha(15, 6), 0);
  EXPECT_EQ(dest.Alpha(15, 2), 255);
  EXPECT_EQ(dest.Pixels(15, 2), upper.layer.Bitmap->Pixels(5, 2));
  EXPECT_EQ(dest.Pixels(3, 6), lower.layer.Bitmap->Pixels(3, 6));
  // A result beyond the bitmap limits is refused, the destination untouched.
  upper.layer.PosX = 2000000;
  TKQBitmap keep(3, 3, kq24RGB);
  EXPECT_FALSE(KQMergeLayers(&lower.layer, &upper.layer, nullptr, false, 0, rfNone, &keep));
  EXPECT_EQ(keep.Width(), 3);
}

TEST(ViewerLayerMerge, OperationsAndOtherFormats) {
  TTestLayer lower(6, 5, 1, false), upper(6, 5, 2, false);
  upper.layer.Operation = kqlMul;
  TKQBitmap dest;
  ASSERT_TRUE(KQMergeLayers(&lower.layer, &upper.layer, nullptr, false, 0, rfNone, &dest));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      TRGB d = lower.layer.Bitmap->Pixels(x, y);
      KQApplyRenderOperation(upper.layer.Bitmap->Pixels(x, y), d, kqlMul, y);
      ASSERT_EQ(dest.Pixels(x, y), d) << x << "," << y;
    }
  // A 48-bit upper layer is merged from a converted copy and stays as it was.
  TTestLayer deep(6, 5, 3, false);
  deep.layer.Bitmap->SetPixelFormat(kq48RGB);
  TKQBitmap reference;
  reference.Assign(deep.layer.Bitmap);
  reference.SetPixelFormat(kq24RGB);
  ASSERT_TRUE(KQMergeLayers(&lower.layer, &deep.layer, nullptr, false, 0, rfNone, &dest));
  EXPECT_EQ(deep.layer.Bitmap->PixelFormat(), kq48RGB);
  EXPECT_EQ(dest.Pixels(2, 3), reference.Pixels(2, 3));
  // A resized upper layer is used at its displayed size.
  upper.layer.Operation = kqlNormal;
  upper.layer.ResizedWidth = 12;
  upper.layer.ResizedHeight = 10;
  ASSERT_TRUE(KQMergeLayers(&lower.layer, &upper.layer, nullptr, false, 0, rfNone, &dest));
  EXPECT_EQ(dest.Width(), 12);
  EXPECT_EQ(dest.Height(), 10);
  EXPECT_EQ(upper.layer.Bitmap->Width(), 6);
}

// ---------------------------------------------------------------- viewer operations

std::unique_ptr<TPictrelView> Stack() {
  auto v = std::make_unique<TPictrelView>(nullptr);
  v->SetLegacyBitmap(false);
  v->KQBitmap()->Allocate(20, 16, kq24RGB);
  v->KQBitmap()->Fill(0x0000FF);
  v->CurrentLayer()->Name = "base";
  v->LayersAdd(8, 6, kq24RGB, 4, 3);
  v->KQBitmap()->Fill(0xFF0000);
  v->CurrentLayer()->Name = "one";
  v->LayersAdd(5, 5, kq24RGB, 10, 9);
  v->KQBitmap()->Fill(0x00FF00);
  v->CurrentLayer()->Name = "two";
  v->LayersAdd(5, 5, kq8g);
  v->KQBitmap()->Fill(255);
  v->CurrentLayer()->IsMask = true;
  v->CurrentLayer()->PosX = 10;
  v->CurrentLayer()->PosY = 9;
  v->CurrentLayer()->Name = "mask";
  v->LayersAdd(3, 3, kq24RGB, 1, 1);
  v->CurrentLayer()->Name = "three";
  return v;
}

std::string Names(TPictrelView& v) {
  std::string r;
  for (int32_t i = 0; i < v.LayersCount(); ++i) r += (i ? " " : "") + v.Layers(i)->Name;
  return r;
}

TEST(ViewerLayerMerge, PairAndListMerges) {
  {
    auto v = Stack();
    v->LayersMerge(1, 2, false);
    EXPECT_EQ(Names(*v), "base  two mask three");
    EXPECT_EQ(v->LayersCurrent(), 1);
    TKQLayer* m = v->Layers(1);
    EXPECT_EQ(m->PosX, 4);
    EXPECT_EQ(m->PosY, 3);
    EXPECT_EQ(m->Bitmap->Width(), 11);
    EXPECT_EQ(m->Bitmap->Pixels(0, 0), (TRGB{0xFF, 0, 0}));
    EXPECT_EQ(m->Bitmap->Pixels(8, 7), (TRGB{0, 0xFF, 0}));
    EXPECT_EQ(v->KQBitmap(), m->Bitmap);
  }
  {
    auto v = Stack();
    v->LayersMerge(2, 1, true);
    EXPECT_EQ(Names(*v), "base  three");
  }
  {
    // The whole stack; masks only as masks.
    auto v = Stack();
    v->LayersMerge(TKQArrayOfInteger{});
    EXPECT_EQ(v->LayersCount(), 1);
    EXPECT_EQ(v->Layers(0)->Bitmap->Width(), 20);
    EXPECT_EQ(v->Layers(0)->Bitmap->Pixels(5, 4), (TRGB{0xFF, 0, 0}));
    EXPECT_EQ(v->Layers(0)->Bitmap->Pixels(12, 11), (TRGB{0, 0xFF, 0}));
  }
  {
    auto v = Stack();
    v->LayersMerge(TKQArrayOfInteger{3});
    EXPECT_EQ(v->LayersCount(), 5);
    v->LayersMerge(TKQArrayOfInteger{1, 4});
    EXPECT_EQ(Names(*v), "base  two mask");
    EXPECT_EQ(v->LayersCurrent(), 1);
  }
  auto v = Stack();
  EXPECT_THROW(v->LayersMerge(1, 9, false), std::out_of_range);
}

// A merge down holds the two layers and one result at its peak, whether the
// lower layer is held by the framework (the legacy bitmap) or by the
// library: the merged layer is painted straight into its new bitmap.
TEST(ViewerLayerMerge, MergeDownPeakIsTheLayersAndOneResult) {
  constexpr int32_t kW = 2400, kH = 2400;
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "framework-held lower layer" : "library-held lower layer");
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
        [legacy] {
          TPictrelView v(nullptr);
          v.SetLegacyBitmap(legacy);
          v.KQBitmap()->Allocate(kW, kH, kq24RGB);
          v.KQBitmap()->Fill(0x0000FF);
          v.LayersAdd(kW, kH, kq24RGB, 0, 0);
          v.KQBitmap()->Fill(0x00FF00);
          v.LayersMerge(0, 1, true);
          if (v.LayersCount() != 1) return 1;
          TKQBitmap* m = v.Layers(0)->Bitmap;
          if (m->Width() != kW || m->Height() != kH) return 2;
          if (!(m->Pixels(kW - 1, kH - 1) == TRGB{0, 0xFF, 0})) return 3;
          return 0;
        },
        60, int64_t(2) << 30);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe() << " (1: count, 2: size, 3: pixels)";
    // Two 24-bit layers and a 24-bit result with its alpha channel, with
    // room for the sanitizer's shadow, the allocator's own and the worker
    // threads' stacks (a viewer without a window measures about 16 MiB of
    // them); a second result-sized picture (25 MiB with its shadow) is well
    // past it.
    const int64_t layers = int64_t{kW} * kH * 3 * 2, result = int64_t{kW} * kH * 4;
    if (kqtest::PeakFollowsTheHeap())
      EXPECT_LE(o.PeakGrowthBytes, (layers + result) * 9 / 8 + (int64_t(16) << 20)) << o.Describe();
  }
}

TEST(ViewerLayerMerge, DrawToEqualsTheBackBufferAtZoom100) {
  auto v = viewertest::Offscreen(20, 16, 20, 16);
  v->KQBitmap()->Fill(0x336699);
  v->LayersAdd(8, 6, kq24RGB, 4, 3);
  v->KQBitmap()->Fill(0xFF8000);
  v->CurrentLayer()->Opacity = 0.5;
  v->LayersAdd(5, 5, kq24RGB, 12, 9);
  v->KQBitmap()->Fill(0x00FF00);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) v->KQBitmap()->SetAlpha(x, y, static_cast<uint8_t>(50 * x));
  v->SetZoom(100);
  v->Update();
  TKQBitmap shown(20, 16, kq24RGB);
  v->PaintToEx(&shown, nullptr, nullptr, true, false);
  TKQBitmap flat(20, 16, kq24RGB);
  flat.Fill(static_cast<double>(ColorToRGB(v->Background())));
  v->LayersDrawTo(&flat);
  EXPECT_EQ(kqtest::Diff(Rgba(&flat), Rgba(&shown), false), "");
  EXPECT_EQ(v->Zoom(), 100);
}

// Layers made one size, and the stack flattened, keep what is not pixels:
// the layer's colour profile and the fourth byte of its kq32RGB pixels (zero
// where the layer grew); a 24-bit destination of another size keeps its
// profile, and the merged picture keeps the bottom layer's.
TEST(ViewerLayerMerge, ResizedLayersAndFlattenedPicturesKeepTheirProfileAndPadBytes) {
  TPictrelView v(nullptr);
  v.SetBackground(0x204060);
  v.KQBitmap()->Allocate(20, 12, kq24RGB);
  v.KQBitmap()->Fill(0x336699);
  v.KQBitmap()->ColorProfile()->Assign_sRGBProfile();
  const std::vector<uint8_t> baseProfile = v.KQBitmap()->ColorProfileOpt()->Raw();
  v.LayersAdd(8, 6, kq32RGB);
  TKQBitmap* top = v.Layers(1)->Bitmap;
  for (int32_t y = 0; y < 6; ++y) {
    auto* row = static_cast<uint8_t*>(top->GetScanline(y));
    for (int32_t x = 0; x < 8; ++x) {
      const uint8_t px[4] = {static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 * y), 5, 0x77};
      std::copy(px, px + 4, row + 4 * x);
    }
  }
  top->ColorProfile()->Assign_AdobeRGB1998();
  const std::vector<uint8_t> topProfile = top->ColorProfileOpt()->Raw();
  ASSERT_FALSE(topProfile.empty());
  ASSERT_NE(topProfile, baseProfile);

  v.SetLayersSync(true);
  TKQBitmap* synced = v.Layers(1)->Bitmap;
  ASSERT_EQ(synced->Width(), 20);
  ASSERT_EQ(synced->Height(), 12);
  EXPECT_EQ(synced->PixelFormat(), kq32RGB);
  ASSERT_NE(synced->ColorProfileOpt(), nullptr);
  EXPECT_EQ(synced->ColorProfileOpt()->Raw(), topProfile);
  const auto* kept = static_cast<const uint8_t*>(synced->GetScanline(2)) + 4 * 3;
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + 4), (std::vector<uint8_t>{30, 40, 5, 0x77}));
  EXPECT_EQ(static_cast<const uint8_t*>(synced->GetScanline(10))[4 * 15 + 3], 0);
  v.SetLayersSync(false);

  TKQBitmap flat(4, 4, kq24RGB);
  flat.ColorProfile()->Assign_AdobeRGB1998();
  v.LayersDrawTo(&flat);
  EXPECT_EQ(flat.Width(), 20);
  EXPECT_EQ(flat.Height(), 12);
  ASSERT_NE(flat.ColorProfileOpt(), nullptr);
  EXPECT_EQ(flat.ColorProfileOpt()->Raw(), topProfile);

  v.LayersMergeAll();
  EXPECT_EQ(v.LayersCount(), 1);
  ASSERT_NE(v.KQBitmap()->ColorProfileOpt(), nullptr);
  EXPECT_EQ(v.KQBitmap()->ColorProfileOpt()->Raw(), baseProfile);
}

// Rows of a bitmap served from another bitmap in memory, counted; the row
// FailRow cannot be had at its FailAt-th read (every read from FailAt 1 on
// when Always). Painting draws through Render, which reads the same rows
// and raises for one it cannot have.
class TRowProvider : public TKQVirtualBitmapProvider {
 public:
  TRowProvider(const TKQBitmap& Source, int32_t FailRow, int FailAt, bool Always)
      : fFailRow(FailRow), fFailAt(FailAt), fAlways(Always) {
    fSource.Assign(const_cast<TKQBitmap*>(&Source));
  }
  void* GetSegment(TKQBitmap*, int32_t Row, int32_t Col, int32_t) override {
    const int reads = ++fReads[Row];
    if (Row == fFailRow && (fAlways ? reads >= fFailAt : reads == fFailAt)) return nullptr;
    auto* row = static_cast<uint8_t*>(fSource.GetScanline(Row));
    return fSource.PixelFormat() == kq1g ? row : row + int64_t{Col} * 3;
  }
  void Render(TKQBitmap*, int32_t, int32_t, uint8_t** Rows, int32_t X1, int32_t Y1, int32_t X2,
              int32_t Y2, const int32_t* Cols, const int32_t* SrcRows, int32_t, TKQRenderOperation,
              double) override {
    for (int32_t y = Y1; y <= Y2; ++y) {
      const auto* row = static_cast<const uint8_t*>(GetSegment(nullptr, SrcRows[y - Y1], 0, 0));
      if (!row) throw std::runtime_error("row cannot be had");
      for (int32_t x = X1; x <= X2; ++x) {
        const int32_t c = Cols[x - X1];
        const uint8_t bit = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        reinterpret_cast<TRGB*>(Rows[y])[x] = fSource.PixelFormat() == kq1g
                                                  ? TRGB{bit, bit, bit}
                                                  : reinterpret_cast<const TRGB*>(row)[c];
      }
    }
  }

 private:
  TKQBitmap fSource;
  std::map<int32_t, int> fReads;
  int32_t fFailRow;
  int fFailAt;
  bool fAlways;
};

// Every way of merging or flattening the stack's layers 0 .. Top, the
// pair ways merging Top into the layer below it. A way that answers
// whether it merged gives its answer, the others true; Dest, when the way
// writes there, holds its picture (else the stack's bottom layer does).
struct TMergeWay {
  const char* name;
  bool answers;
  bool intoDest;
  std::function<bool(TPictrelView&, TKQBitmap& Dest, int32_t Top)> run;
  // Reads each layer twice (its flattened picture and its own copy).
  bool readsTwice = false;
};
const TMergeWay kMergeWays[] = {
    {"merge into a bitmap", true, true,
     [](TPictrelView& v, TKQBitmap& d, int32_t top) { return v.LayersMergeTo(top - 1, top, &d); }},
    {"merge down", false, false,
     [](TPictrelView& v, TKQBitmap&, int32_t top) {
       v.LayersMerge(top - 1, top, true);
       return true;
     }},
    {"merge down keeping the upper layer", false, false,
     [](TPictrelView& v, TKQBitmap&, int32_t top) {
       v.LayersMerge(top - 1, top, false);
       return true;
     }},
    {"merge a list", false, false,
     [](TPictrelView& v, TKQBitmap&, int32_t top) {
       TKQArrayOfInteger list;
       for (int32_t i = 0; i <= top; ++i) list.push_back(i);
       v.LayersMerge(list);
       return true;
     }},
    {"merge every layer", false, false,
     [](TPictrelView& v, TKQBitmap&, int32_t) {
       v.LayersMerge(TKQArrayOfInteger{});
       return true;
     }},
    {"draw to a bitmap", true, true,
     [](TPictrelView& v, TKQBitmap& d, int32_t) { return v.LayersDrawTo(&d); }},
    {"merge all", false, false,
     [](TPictrelView& v, TKQBitmap&, int32_t) {
       v.LayersMergeAll();
       return true;
     }},
    // Dest gets the document's merged picture read back. A save that fails
    // must leave no file behind: one it left, or a document that cannot be
    // read back, makes Dest 1 x 1.
    {"save as a layered document", true, true,
     [](TPictrelView& v, TKQBitmap& d, int32_t) {
       const TScratchDir dir("kq_psd");
       const std::string path = dir / "layers.psd";
       TPictrelIO io(nullptr);
       io.SetAttachedPictrel(&v);
       io.SaveToFilePSD(path);
       const bool saved = !io.Aborting();
       io.SetAttachedPictrel(nullptr);
       if (!saved && !std::filesystem::exists(path)) return false;
       TPictrelIO in(nullptr);
       in.SetAttachedKQBitmap(&d);
       if (!saved || !in.LoadFromFilePSD(path)) d.Allocate(1, 1, kq24RGB);
       return saved;
     },
     true},
};

// Makes b's rows unreadable: held in a file whose store lost its bytes.
void LoseRows(TKQBitmap* b) {
  b->SetMinFileSize(0);
  b->SetLocation(kqFile);
  ASSERT_EQ(b->Location(), kqFile);
  b->WriteBackRows();
  ASSERT_TRUE(b->FileStore().UnMapAll());
  ASSERT_TRUE(b->FileStore().ReAllocateFile(0));
}

// Every way of merging or flattening layers, over layers whose rows may
// fail when read: a layer that cannot be read whole is never merged or
// flattened as if it were clear where it failed (or read through a null
// row): each way fails and changes nothing. One that can be is read once
// (a pixel event runs once per pixel) and gives what the same layer held
// in memory gives.
TEST(ViewerLayerMerge, EveryWayOfMergingReadsEachRowOnceOrChangesNothing) {
  enum TKind {
    kFileLost,         // 24-bit layer in a file whose store lost its bytes
    kGreyFileLost,     // the same, grey: read through a converted copy
    kBitsFileLost,     // the same, 1-bit
    kAlphaFileLost,    // its alpha channel's store lost
    kMaskFileLost,     // the mask layer over it lost
    kProviderFails,    // a provider whose row 2 cannot be had
    kProviderOnce,     // a provider whose row 2 fails when read a second time
    kBitsProviderOnce  // the same, 1-bit
  };
  struct TKindCase {
    const char* name;
    TKind kind;
    bool fails;
  };
  const TKindCase kinds[] = {
      {"24-bit file lost", kFileLost, true},
      {"grey file lost", kGreyFileLost, true},
      {"1-bit file lost", kBitsFileLost, true},
      {"alpha channel lost", kAlphaFileLost, true},
      {"mask layer lost", kMaskFileLost, true},
      {"provider failing", kProviderFails, true},
      {"provider failing on a second read", kProviderOnce, false},
      {"1-bit provider failing on a second read", kBitsProviderOnce, false},
  };
  // The stack: a base, a layer in memory, the layer of the kind (8 x 6 at 2,
  // 3, with an alpha channel for the alpha case) and, for the mask case, a
  // mask layer over it. A list that merges the first two before it comes to
  // the third must not keep that half of the work.
  const auto stack = [](TKind kind, bool inMemory, TPictrelView& v) {
    v.SetLegacyBitmap(false);
    v.KQBitmap()->Allocate(20, 12, kq24RGB);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 20; ++x)
        v.KQBitmap()->SetPixels(x, y, TRGB{uint8_t(9 * x), uint8_t(20 * y), 90});
    const TKQPixelFormat pf = kind == kGreyFileLost                                ? kq8g
                              : kind == kBitsFileLost || kind == kBitsProviderOnce ? kq1g
                                                                                   : kq24RGB;
    v.LayersAdd(6, 5, kq24RGB, 10, 1);
    v.KQBitmap()->Fill(0x4080C0);
    v.LayersAdd(8, 6, pf, 2, 3);
    v.CurrentLayer()->Name = "kind";
    TKQBitmap* top = v.Layers(2)->Bitmap;
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        if (pf == kq24RGB) top->SetPixels(x, y, TRGB{uint8_t(30 * x), 77, uint8_t(40 * y)});
        if (pf == kq8g)
          top->SetPixels(x, y, TRGB{uint8_t(30 * x), uint8_t(30 * x), uint8_t(30 * x)});
        if (pf == kq1g)
          top->SetPixels(x, y, (x + y) % 3 == 0 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
      }
    if (kind == kAlphaFileLost)
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) top->SetAlpha(x, y, uint8_t(30 * x + 10 * y));
    if (kind == kMaskFileLost) {
      v.LayersAdd(8, 6, kq8g, 2, 3);
      v.CurrentLayer()->IsMask = true;
      v.CurrentLayer()->Name = "kind";
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
          v.KQBitmap()->SetPixels(x, y, TRGB{uint8_t(200 - 20 * y), 0, 0});
    }
    v.SetLayersCurrent(0);
    if (inMemory) return;
    switch (kind) {
      case kFileLost:
      case kGreyFileLost:
      case kBitsFileLost:
        LoseRows(top);
        break;
      case kAlphaFileLost:
        LoseRows(top->AlphaChannel());
        break;
      case kMaskFileLost:
        LoseRows(v.Layers(3)->Bitmap);
        break;
      case kProviderFails:
      case kProviderOnce:
      case kBitsProviderOnce:
        top->SetVirtualBitmapProvider(std::make_unique<TRowProvider>(
            *top, 2, kind == kProviderFails ? 1 : 2, kind == kProviderFails));
        break;
    }
  };
  // The stack's layers and the destination; the layer of the kind and its
  // mask are not read (a read would count, or fail), only found in place.
  struct TState {
    std::vector<TRGBAImage> layers;
    TRGBAImage dest;
  };
  const auto state = [](TPictrelView& v, TKQBitmap& d) {
    TState st;
    for (int32_t i = 0; i < v.LayersCount(); ++i)
      st.layers.push_back(v.Layers(i)->Name == "kind" ? TRGBAImage{} : Rgba(v.Layers(i)->Bitmap));
    st.dest = Rgba(&d);
    return st;
  };
  const auto same = [](const TState& a, const TState& b) {
    ASSERT_EQ(a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i)
      EXPECT_EQ(kqtest::Diff(a.layers[i], b.layers[i], true), "") << "layer " << i;
    EXPECT_EQ(kqtest::Diff(a.dest, b.dest, true), "");
  };
  for (const TKindCase& k : kinds)
    for (const TMergeWay& w : kMergeWays) {
      SCOPED_TRACE(std::string(k.name) + ", " + w.name);
      TPictrelView model(nullptr);
      stack(k.kind, true, model);
      TKQBitmap modelDest(20, 12, kq24RGB), d(20, 12, kq24RGB);
      modelDest.Fill(0x123456);
      d.Fill(0x123456);
      EXPECT_TRUE(w.run(model, modelDest, 2));
      TPictrelView v(nullptr);
      stack(k.kind, false, v);
      TKQBitmap* top = v.Layers(2)->Bitmap;
      const TState before = state(v, d);
      const bool merged = w.run(v, d, 2);
      const bool readOnce = k.kind == kProviderOnce || k.kind == kBitsProviderOnce;
      const bool fails = k.fails || (w.readsTwice && readOnce);
      if (w.answers) EXPECT_EQ(merged, !fails);
      if (fails) {
        same(state(v, d), before);
        EXPECT_EQ(v.Layers(2)->Bitmap, top);
      } else {
        same(state(v, d), state(model, modelDest));
      }
    }
}

// Every way of merging a layer down or flattening the stack gives the
// picture the view shows at 100 %: the layer's opacity, transparency,
// alpha, render operation, rotation and visibility count alike, for every
// pixel format. Merging rounds where painting blends in 256ths: within 2.
TEST(ViewerLayerMerge, EveryWayGivesThePictureTheViewShows) {
  struct TCase {
    const char* name;
    TKQPixelFormat format;
    std::function<void(TKQLayer&)> set;
  };
  const TCase cases[] = {
      {"24-bit, opacity 0.5", kq24RGB, [](TKQLayer& l) { l.Opacity = 0.5; }},
      {"24-bit, transparency 100", kq24RGB, [](TKQLayer& l) { l.Transparency = 100; }},
      {"24-bit, opacity 0.5 over an alpha channel", kq24RGB,
       [](TKQLayer& l) {
         for (int32_t y = 0; y < l.Bitmap->Height(); ++y)
           for (int32_t x = 0; x < l.Bitmap->Width(); ++x)
             l.Bitmap->SetAlpha(x, y, static_cast<uint8_t>(120 + 16 * x));
         l.Opacity = 0.5;
       }},
      {"24-bit, multiply", kq24RGB, [](TKQLayer& l) { l.Operation = kqlMul; }},
      {"24-bit, rotated 90", kq24RGB, [](TKQLayer& l) { l.SetRotate(90); }},
      {"24-bit, rotated 30, opacity 0.5", kq24RGB,
       [](TKQLayer& l) {
         l.SetRotate(30);
         l.Opacity = 0.5;
       }},
      {"24-bit, hidden", kq24RGB, [](TKQLayer& l) { l.Visible = false; }},
      {"8-bit grey, opacity 0.5", kq8g, [](TKQLayer& l) { l.Opacity = 0.5; }},
      {"8-bit grey, multiply", kq8g, [](TKQLayer& l) { l.Operation = kqlMul; }},
      {"8-bit grey, rotated 90", kq8g, [](TKQLayer& l) { l.SetRotate(90); }},
      {"32-bit with alpha, screen, transparency 200", kq32RGB,
       [](TKQLayer& l) {
         for (int32_t y = 0; y < l.Bitmap->Height(); ++y)
           for (int32_t x = 0; x < l.Bitmap->Width(); ++x)
             l.Bitmap->SetAlpha(x, y, static_cast<uint8_t>(255 - 20 * y));
         l.Operation = kqlScreen;
         l.Transparency = 200;
       }},
      {"48-bit, exclusion", kq48RGB, [](TKQLayer& l) { l.Operation = kqlExclusion; }},
      {"CMYK, multiply, opacity 0.5", kqCMYK,
       [](TKQLayer& l) {
         l.Operation = kqlMul;
         l.Opacity = 0.5;
       }},
  };
  // Layer 0 a gradient over all of the 20 x 16 image; layer 1, 8 x 6 at
  // (5, 4), another gradient in the case's format, inside it however turned.
  const auto stack = [](const TCase& c) {
    auto v = viewertest::Offscreen(20, 16, 20, 16);
    v->SetLegacyBitmap(false);
    v->KQBitmap()->Allocate(20, 16, kq24RGB);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 20; ++x)
        v->KQBitmap()->SetPixels(x, y, TRGB{uint8_t(40 + 9 * x), uint8_t(200 - 8 * y), 90});
    v->LayersAdd(8, 6, kq24RGB, 5, 4);
    TKQBitmap* top = v->KQBitmap();
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x)
        top->SetPixels(x, y, TRGB{uint8_t(30 * x), uint8_t(60 + 25 * y), 220});
    top->SetPixelFormat(c.format);
    c.set(*v->Layers(1));
    v->SetZoom(100);
    v->Update();
    return v;
  };
  const auto within2 = [](TKQBitmap& got, const TRGBAImage& want) -> std::string {
    const TRGBAImage g = Rgba(&got);
    if (g.w != want.w || g.h != want.h)
      return "size " + std::to_string(g.w) + " x " + std::to_string(g.h);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x)
        for (int k = 0; k < 3; ++k)
          if (std::abs(int(g.At(x, y)[k]) - int(want.At(x, y)[k])) > 2)
            return "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                   std::to_string(k) + ": " + std::to_string(g.At(x, y)[k]) + " shown " +
                   std::to_string(want.At(x, y)[k]);
    return "";
  };
  for (const TCase& c : cases) {
    TRGBAImage shown;
    {
      auto v = stack(c);
      TKQBitmap screen(20, 16, kq24RGB);
      v->PaintToEx(&screen, nullptr, nullptr, true, false);
      shown = Rgba(&screen);
    }
    for (const TMergeWay& w : kMergeWays) {
      SCOPED_TRACE(std::string(c.name) + ", " + w.name);
      auto v = stack(c);
      TKQBitmap d;
      ASSERT_TRUE(w.run(*v, d, 1));
      TKQBitmap* got = w.intoDest ? &d : v->Layers(0)->Bitmap;
      // The bottom layer covers the image opaquely: so does what is made of it.
      EXPECT_FALSE(got->HasAlphaChannel() && !got->AlphaChannelOpt()->Full());
      EXPECT_EQ(within2(*got, shown), "");
    }
  }
}

// A layer whose pixels a pixel event gives is asked once per pixel by a
// merge, and once per pixel painted by a flattening.
TEST(ViewerLayerMerge, APixelEventIsAskedOncePerPixel) {
  for (const TMergeWay& w : kMergeWays) {
    // A save reads each layer for its own record as well.
    if (w.readsTwice) continue;
    SCOPED_TRACE(w.name);
    const auto make = [](TPictrelView& v, int64_t* asked) {
      v.SetLegacyBitmap(false);
      v.KQBitmap()->Allocate(20, 12, kq24RGB);
      v.KQBitmap()->Fill(0x336699);
      v.LayersAdd(8, 6, kq24RGB, 2, 3);
      TKQBitmap* top = v.Layers(1)->Bitmap;
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
          top->SetPixels(x, y, TRGB{uint8_t(30 * x), 77, uint8_t(40 * y)});
      if (asked)
        top->OnRenderVirtualPixel = [asked](TObject*, int32_t x, int32_t y, TRGB& out) {
          ++*asked;
          out = TRGB{uint8_t(30 * x), 77, uint8_t(40 * y)};
        };
      v.SetLayersCurrent(0);
    };
    TPictrelView model(nullptr), v(nullptr);
    int64_t asked = 0;
    make(model, nullptr);
    make(v, &asked);
    TKQBitmap modelDest(20, 12, kq24RGB), d(20, 12, kq24RGB);
    EXPECT_TRUE(w.run(model, modelDest, 1));
    EXPECT_TRUE(w.run(v, d, 1));
    EXPECT_EQ(asked, 8 * 6);
    EXPECT_EQ(v.LayersCount(), model.LayersCount());
    EXPECT_EQ(kqtest::Diff(Rgba(v.Layers(0)->Bitmap), Rgba(model.Layers(0)->Bitmap), true), "");
    EXPECT_EQ(kqtest::Diff(Rgba(&d), Rgba(&modelDest), true), "");
  }
}

// A flattening that would leave a layer out (one the paint skips, or an
// empty current layer the paint stops at) fails and changes nothing.
TEST(ViewerLayerMerge, AFlatteningThatWouldLeaveALayerOutChangesNothing) {
  struct TCase {
    const char* name;
    std::function<void(TPictrelView&)> spoil;
  };
  const TCase cases[] = {
      {"a layer whose alpha channel is another size",
       [](TPictrelView& v) {
         delete v.Layers(1)->Bitmap->SetAlphaChannel(new TKQBitmap(3, 3, kq8g));
       }},
      {"an empty current layer", [](TPictrelView& v) { v.LayersAdd(0, 0, kq24RGB, 0, 0); }},
  };
  struct TWay {
    const char* name;
    std::function<void(TPictrelView&, TKQBitmap& Dest)> run;
  };
  const TWay ways[] = {
      {"draw to a bitmap", [](TPictrelView& v, TKQBitmap& d) { v.LayersDrawTo(&d); }},
      {"merge all", [](TPictrelView& v, TKQBitmap&) { v.LayersMergeAll(); }},
  };
  for (const TCase& c : cases)
    for (const TWay& w : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + w.name);
      TPictrelView v(nullptr);
      v.SetLegacyBitmap(false);
      v.KQBitmap()->Allocate(20, 12, kq24RGB);
      v.KQBitmap()->Fill(0x336699);
      v.LayersAdd(8, 6, kq24RGB, 2, 3);
      v.KQBitmap()->Fill(0x4080C0);
      c.spoil(v);
      const int32_t count = v.LayersCount();
      // The spoilt layer is not read: its alpha channel may not fit it.
      const TRGBAImage base = Rgba(v.Layers(0)->Bitmap);
      TKQBitmap* top = v.Layers(1)->Bitmap;
      TKQBitmap d(20, 12, kq24RGB);
      d.Fill(0x010203);
      const TRGBAImage dest = Rgba(&d);
      w.run(v, d);
      EXPECT_EQ(v.LayersCount(), count);
      EXPECT_EQ(kqtest::Diff(Rgba(v.Layers(0)->Bitmap), base, true), "");
      EXPECT_EQ(v.Layers(1)->Bitmap, top);
      EXPECT_EQ(kqtest::Diff(Rgba(&d), dest, true), "");
    }
}

// A layered document holds the layers as its merged picture draws them:
// a view that keeps its layers one size grows them all to the grown
// current picture before they are written, not only for the merged one.
TEST(ViewerLayerMerge, ALayeredDocumentHoldsTheLayersItsMergedPictureDraws) {
  TPictrelView v(nullptr);
  v.SetLegacyBitmap(false);
  v.KQBitmap()->Allocate(20, 12, kq24RGB);
  v.KQBitmap()->Fill(0x336699);
  v.LayersAdd(20, 12, kq24RGB, 0, 0);
  v.KQBitmap()->Fill(0x4080C0);
  v.SetLayersSync(true);
  v.KQBitmap()->Allocate(30, 20, kq24RGB);
  v.KQBitmap()->Fill(0x102030);
  const TScratchDir dir("kq_psd");
  const std::string path = dir / "layers.psd";
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(&v);
  io.SaveToFilePSD(path);
  ASSERT_FALSE(io.Aborting());
  io.SetAttachedPictrel(nullptr);
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  TKQBitmap merged;
  TIOParamsVals params(nullptr);
  TKQPSDLayers layers;
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  KQDecodePSD(s, &merged, params, p, true, &layers);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(layers.size(), 2u);
  for (const TKQPSDLayer& l : layers) {
    EXPECT_EQ(l.Bitmap->Width(), 30) << l.Name;
    EXPECT_EQ(l.Bitmap->Height(), 20) << l.Name;
  }
}

// A merged layer stands in the lower layer's place with its colour profile,
// whichever way the layers are merged.
TEST(ViewerLayerMerge, AMergedLayerKeepsTheLowerLayersProfile) {
  struct TWay {
    const char* name;
    std::function<void(TPictrelView&)> run;
  };
  const TWay ways[] = {
      {"merge down", [](TPictrelView& v) { v.LayersMerge(0, 1, true); }},
      {"merge down keeping the upper layer", [](TPictrelView& v) { v.LayersMerge(0, 1, false); }},
      {"merge every layer", [](TPictrelView& v) { v.LayersMerge(TKQArrayOfInteger{}); }},
      {"merge all", [](TPictrelView& v) { v.LayersMergeAll(); }},
  };
  for (const TWay& w : ways)
    for (const bool legacy : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (legacy ? ", framework-held" : ""));
      TPictrelView v(nullptr);
      v.SetLegacyBitmap(legacy);
      v.KQBitmap()->Allocate(20, 16, kq24RGB);
      v.KQBitmap()->Fill(0x404040);
      v.KQBitmap()->ColorProfile()->Assign_AdobeRGB1998();
      const std::vector<uint8_t> profile = v.KQBitmap()->ColorProfileOpt()->Raw();
      ASSERT_FALSE(profile.empty());
      v.LayersAdd(8, 6, kq24RGB, 2, 3);
      v.KQBitmap()->Fill(0xC0C0C0);
      w.run(v);
      TKQBitmap* b = v.Layers(0)->Bitmap;
      ASSERT_NE(b->ColorProfileOpt(), nullptr);
      EXPECT_EQ(b->ColorProfileOpt()->Raw(), profile);
    }
}

TEST(ViewerLayerMerge, MergeAllAgainstImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  TScratchDir dir;
  auto v = std::make_unique<TPictrelView>(nullptr);
  v->SetLegacyBitmap(false);
  v->SetBackground(0x204060);
  kqtest::TRGBAImage base = kqtest::MakePicture(24, 18);
  base.hasAlpha = false;
  kqtest::ToBitmap(base, *v->KQBitmap(), false);
  kqtest::TRGBAImage top = kqtest::MakePicture(10, 8, 0, 3);
  for (size_t i = 3; i < top.px.size(); i += 4) top.px[i] = 255;
  v->LayersAdd(10, 8, kq24RGB, -6, -4);
  kqtest::ToBitmap(top, *v->KQBitmap(), false);
  TPictrelView navigator(nullptr);
  v->SetNavigator(&navigator);
  v->LayersMergeAll();
  EXPECT_EQ(v->LayersCount(), 1);
  EXPECT_EQ(v->Navigator(), &navigator);
  kqtest::WritePAM(dir / "a.pam", base, false);
  kqtest::WritePAM(dir / "b.pam", top, false);
  TRGBAImage expect;
  ASSERT_TRUE(kqtest::PeerDecode("convert -background '#604020' -page +0+0 " + (dir / "a.pam") +
                                     " -page -6-4 " + (dir / "b.pam") +
                                     " -layers merge +repage -flatten -alpha off pam:-",
                                 expect));
  EXPECT_EQ(v->KQBitmap()->Width(), 30);
  EXPECT_EQ(v->KQBitmap()->Height(), 22);
  EXPECT_EQ(kqtest::Diff(Rgba(v->KQBitmap()), expect, false), "");
}

}  // namespace
