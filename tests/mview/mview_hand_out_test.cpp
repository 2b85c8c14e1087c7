#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/stream.h"
#include "support/application.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"

using mviewtest::FormWithMView;

namespace {

constexpr int kHandOutFiles = 6;

TRGB HandOutColour(int i) {
  return mviewtest::kSolidColours[i % 8];
}

// What a picture holds, to compare hand-outs of one image with each other.
struct TPictureSum {
  int32_t w = 0, h = 0;
  uint64_t sum = 0;
  TRGB centre{};
  bool operator==(const TPictureSum&) const = default;
};

TPictureSum SumOf(TKQBitmap& b) {
  TPictureSum s{b.Width(), b.Height(), 0, {}};
  if (b.IsEmpty() || b.PixelFormat() != kq24RGB) return s;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 3 * b.Width(); ++x) s.sum = s.sum * 31 + row[x];
  }
  s.centre = mviewtest::PixelRGB(b, b.Width() / 2, b.Height() / 2);
  return s;
}

bool NearColour(TRGB a, TRGB b) {
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

// Large JPEGs whose background loads are still running when the user
// interface asks for their pictures: every hand-out stays the picture of its
// file until it is given back, whatever finishes meanwhile.
TEST(MViewHandOuts, PicturesHandedOutWhileLoadsFinishStayValid) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kq_handout");
  // Noise makes the decoder work; a solid colour underneath tells the files apart.
  std::string cmd = "convert -size 1600x1200";
  for (int i = 0; i < kHandOutFiles; ++i) {
    const TRGB c = HandOutColour(i);
    cmd += " xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b) + ")'";
  }
  ASSERT_TRUE(kqtest::RunTool(cmd + " -attenuate 0.15 +noise Uniform -quality 85 +adjoin " +
                              dir.Path("big%d.jpg")));

  // Two cells show; the rest stay hidden below.
  FormWithMView f(260, 140);
  TPictrelMView& v = *f.view;
  v.SetStoreType(kqtThumb);
  v.SetThumbWidth(120);
  v.SetThumbHeight(120);
  v.FillFromDirectory(dir.Path(""));
  ASSERT_EQ(v.ImageCount(), kHandOutFiles);
  auto fileOf = [&](int32_t idx) {
    const std::string name = v.ImageFileName(idx);
    return std::stoi(name.substr(name.rfind("big") + 3));
  };
  TKQBitmap screen;
  screen.Allocate(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  std::map<int32_t, std::vector<TPictureSum>> seen;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Pictures dropped, then the visible ones requested again by painting.
    for (int32_t i = 0; i < v.ImageCount(); ++i) v.ReloadImage(i);
    v.PaintTo(&screen);
    const int32_t visible = round % 2, hidden = kHandOutFiles - 1 - round % 3;
    TKQBitmap* a = v.GetTKQBitmap(visible);
    TKQBitmap* b = v.GetTKQBitmap(hidden);
    ASSERT_TRUE(a && b);
    TKQBitmap copy;
    v.CopyToKQBitmap(visible == 0 ? 1 : 0, &copy);
    seen[visible == 0 ? 1 : 0].push_back(SumOf(copy));
    v.MIO()->PrintImagesToFile(dir.Path("sheet.png"), 90, 240, 240, 2, 2, 0, 0, false, 0, 0, false,
                               false, false, 0xFFFFFF, 0, 0);
    v.GetImageToFile(round % kHandOutFiles, dir.Path("one.png"));
    // The loads started by painting finish while the hand-outs are held.
    kqtest::WaitUntil([&] { return v.JobsRunning() == 0 && v.JobsWaiting() == 0; }, 20000);
    seen[visible].push_back(SumOf(*a));
    seen[hidden].push_back(SumOf(*b));
    v.ReleaseBitmap(visible, false);
    v.ReleaseBitmap(hidden, false);
    const kqtest::TRGBImage one = kqtest::ParsePNMRGB(
        kqtest::RunCapture("convert '" + dir.Path("one.png") + "' -depth 8 -type TrueColor ppm:-"));
    ASSERT_EQ(one.w, 120);
    const TRGB mid{one.At(60, one.h / 2, 2), one.At(60, one.h / 2, 1), one.At(60, one.h / 2, 0)};
    EXPECT_TRUE(NearColour(mid, HandOutColour(fileOf(round % kHandOutFiles))));
  }
  for (auto& [idx, sums] : seen) {
    SCOPED_TRACE("image " + std::to_string(idx));
    EXPECT_TRUE(NearColour(sums.front().centre, HandOutColour(fileOf(idx))));
    EXPECT_EQ(sums.front().w, 120);
    for (const TPictureSum& s : sums) EXPECT_EQ(s, sums.front());
  }
}

// Every path that replaces or drops a picture leaves a bitmap handed out
// before it as it was until it is given back.
TEST(MViewHandOuts, ReplacingOrDroppingAPictureKeepsItsHandOut) {
  struct TCase {
    const char* name;
    std::function<void(TPictrelMView&)> change;
  };
  const std::vector<TCase> cases = {
      {"replaced",
       [](TPictrelMView& v) {
         v.SetKQBitmap(0, mviewtest::Solid(30, 30, {0, 255, 0}).get());
       }},
      {"deleted", [](TPictrelMView& v) { v.DeleteImage(0); }},
      {"cleared", [](TPictrelMView& v) { v.Clear(); }},
      {"snapshot restored",
       [](TPictrelMView& v) {
         TMemoryStream snapshot;
         v.SaveSnapshot(snapshot, false, false, false);
         snapshot.Seek(0, soBeginning);
         ASSERT_TRUE(v.LoadSnapshot(snapshot));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormWithMView f;
    mviewtest::AppendSolidImages(f.view, 3, 30, 30);
    f.view->SetSelectedImage(1);
    TKQBitmap* out = f.view->GetTKQBitmap(0);
    ASSERT_NE(out, nullptr);
    c.change(*f.view);
    ASSERT_EQ(out->Width(), 30);
    EXPECT_EQ(mviewtest::PixelRGB(*out, 15, 15), mviewtest::kSolidColours[0]);
  }
}

}  // namespace
