// The player against an independent renderer of the same EMF file
// (emf2svg-conv, then rsvg-convert): shapes, pens and text may differ only on
// a small share of pixels (edge rules and smoothing, glyphs).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/metafile.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/metafiles.h"
#include "support/peers.h"

namespace {

using kqtest::TMetafileShape;

// RGB bytes of a picture file through ImageMagick's PPM, flattened on white.
bool ReadPicture(const std::string& file, int w, int h, std::vector<uint8_t>& rgb) {
  const std::vector<uint8_t> ppm =
      kqtest::RunCapture("convert '" + file + "' -background white -flatten -depth 8 ppm:-");
  const size_t need = size_t(w) * h * 3;
  if (ppm.size() < need) return false;
  int pw = 0, ph = 0;
  if (std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d", &pw, &ph) != 2 ||
      pw != w || ph != h)
    return false;
  rgb.assign(ppm.end() - static_cast<std::ptrdiff_t>(need), ppm.end());
  return true;
}

// Share of pixels whose channels differ by more than 48 from the player's.
// The player draws the picture at pw x ph; the first w x h pixels count.
double DifferingShare(const std::vector<uint8_t>& file, const std::vector<uint8_t>& ref, int w,
                      int h, int pw, int ph) {
  TMemoryStream m;
  m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  m.SetPosition(0);
  TMetafile meta;
  meta.LoadFromStream(m);
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(pw, ph);
  TCanvas c(&b);
  c.Brush()->Color = clWhite;
  c.FillRect(TRect{0, 0, pw, ph});
  meta.Draw(c, TRect{0, 0, pw, ph});
  int differ = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = ref.data() + (size_t(y) * w + x) * 3;
      bool d = false;
      for (int k = 0; k < 3; ++k) d = d || std::abs(int(p[3 * x + 2 - k]) - int(q[k])) > 48;
      differ += d;
    }
  }
  return static_cast<double>(differ) / (w * h);
}

// The renderers smooth stretched pictures and draw wide pens centred on
// the outline and fill hatches solid, so the scene keeps to one-pixel pens
// and plain colours;
// wide pens and pictures are checked pixel for pixel elsewhere.
// Edges differ by the renderers' rules (GDI leaves a pen-less fill's last
// row and column, SVG smooths), so the scene is large against its edges.
constexpr int kW = 960, kH = 480;
const std::vector<TMetafileShape> kScene = {
    {TMetafileShape::kRect, 40, 40, 280, 200, 0x0000FF, 0, 0, true},
    {TMetafileShape::kRect, 360, 40, 600, 200, 0x80000000u, 0x000000, 1, false},
    {TMetafileShape::kEllipse, 680, 40, 920, 280, 0x00FF00, 0x800000, 1, false},
    {TMetafileShape::kPolygon, 80, 280, 320, 440, 0xFF0000, 0, 0, true},
    {TMetafileShape::kEllipse, 400, 280, 560, 440, 0xFF0000, 0, 0, true},
    {TMetafileShape::kText, 640, 340, 0, 80, 0, 0x000000}};

TEST(MetafileReference, EmfAgainstEmf2svgAndRsvg) {
  KQ_REQUIRE_PEERS("emf2svg-conv", "rsvg-convert", "convert");
  kqtest::TScratchDir dir("kqmeta");
  const std::vector<uint8_t> emf = kqtest::MakeEMF(kW, kH, kScene);
  kqtest::WriteFileBytes(dir / "s.emf", emf);
  ASSERT_TRUE(kqtest::RunTool("emf2svg-conv -i " + (dir / "s.emf") + " -o " + (dir / "s.svg") +
                              " && rsvg-convert -b white " + (dir / "s.svg") + " -o " +
                              (dir / "s.png")));
  std::vector<uint8_t> ref;
  // The converter sizes the picture by the bounds (inclusive): one less.
  ASSERT_TRUE(ReadPicture(dir / "s.png", kW - 1, kH - 1, ref));
  const double share = DifferingShare(emf, ref, kW - 1, kH - 1, kW, kH);
  EXPECT_LT(share, 0.02);
  RecordProperty("share", std::to_string(share));
}

}  // namespace
