// Background loads finishing while the user works on the viewer (on the Qt
// host): a finished load reaches the image it was started for or nobody,
// pictures handed out come back whatever happened to their images, and
// neither costs memory round after round.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/form.h"
#include "platform/stream.h"
#include "support/application.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/heap.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace {

// A viewer on a form of the Qt host (offscreen in tests).
struct QtMView : mviewtest::FormWithMView {
  QtMView(int32_t w, int32_t h) : FormWithMView(w, h, whQt) {}
};

// The messages posted so far (finished loads among them) are handled.
void HandleMessages() {
  for (int i = 0; i < 3; ++i) Application->ProcessMessages();
}

// Pixels of a grid over a picture, as an independent decoder sees them.
constexpr int kGrid = 9;
using TGridSample = std::vector<TRGB>;

TGridSample SampleOf(const kqtest::TRGBAImage& im) {
  TGridSample s;
  for (int gy = 0; gy < kGrid; ++gy)
    for (int gx = 0; gx < kGrid; ++gx) {
      const uint8_t* p = im.At((im.w - 1) * gx / (kGrid - 1), (im.h - 1) * gy / (kGrid - 1));
      s.push_back(TRGB{p[2], p[1], p[0]});
    }
  return s;
}

TGridSample SampleOf(TKQBitmap& b) {
  TKQBitmap rgb(&b);
  rgb.RemoveAlphaChannel();
  rgb.SetPixelFormat(kq24RGB);
  TGridSample s;
  for (int gy = 0; gy < kGrid; ++gy)
    for (int gx = 0; gx < kGrid; ++gx)
      s.push_back(mviewtest::PixelRGB(rgb, (rgb.Width() - 1) * gx / (kGrid - 1),
                                      (rgb.Height() - 1) * gy / (kGrid - 1)));
  return s;
}

TGridSample Inverted(TGridSample s) {
  for (TRGB& c : s) c = TRGB{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
  return s;
}

// Equal within what two builds of one JPEG decoder may round differently.
bool SameGrid(const TGridSample& a, const TGridSample& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].r - b[i].r) > 3 || std::abs(a[i].g - b[i].g) > 3 ||
        std::abs(a[i].b - b[i].b) > 3)
      return false;
  return true;
}

void Paint(TKQBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
  }
}

void InvertInPlace(TKQBitmap& b) {
  ASSERT_EQ(b.PixelFormat(), kq24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 3 * b.Width(); ++x) row[x] = uint8_t(255 - row[x]);
  }
}

// What an independent decoder sees of a file: a grid of its pixels, its
// mean colour, and the layout its parameters must tell.
struct TRef {
  TGridSample grid;
  TRGB mean;
  int32_t bits = 8, samples = 3;
};

TRGB MeanOf(const kqtest::TRGBAImage& im) {
  int64_t sum[3] = {0, 0, 0};
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += im.At(x, y)[c];
  const int64_t n = int64_t(im.w) * im.h;
  return TRGB{uint8_t(sum[2] / n), uint8_t(sum[1] / n), uint8_t(sum[0] / n)};
}

TRGB MeanOf(TKQBitmap& b) {
  TKQBitmap rgb(&b);
  rgb.RemoveAlphaChannel();
  rgb.SetPixelFormat(kq24RGB);
  int64_t sum[3] = {0, 0, 0};
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(rgb.GetScanline(y));
    for (int32_t x = 0; x < 3 * rgb.Width(); ++x) sum[x % 3] += row[x];
  }
  const int64_t n = std::max<int64_t>(int64_t(rgb.Width()) * rgb.Height(), 1);
  return TRGB{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
}

bool Near(TRGB a, TRGB b, int Tolerance) {
  return std::abs(a.r - b.r) <= Tolerance && std::abs(a.g - b.g) <= Tolerance &&
         std::abs(a.b - b.b) <= Tolerance;
}

TRGB Inverted(TRGB c) {
  return TRGB{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)};
}

// Large pictures in two folders: JPEGs (noise over a colour of their own),
// a 1-bit PNG, a 16-bit TIFF and an animated GIF, with what djpeg and
// ImageMagick decode of each.
class MViewChannel : public testing::Test {
 protected:
  static constexpr int kW = 2000, kH = 1500;
  static void SetUpTestSuite() {
    if (!kqtest::PeersPresent({"convert", "djpeg"})) return;
    dir_ = new kqtest::TScratchDir("kq_channel");
    made_ = kqtest::RunTool("mkdir -p " + Dir("a") + " " + Dir("b"));
    const std::string size = " -size " + std::to_string(kW) + "x" + std::to_string(kH) + " ";
    auto colour = [](int i) {
      const TRGB c = mviewtest::kSolidColours[i % 8];
      return " xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
             std::to_string(c.b) + ")' ";
    };
    auto jpeg = [&](const std::string& path, int i) {
      made_ = made_ && kqtest::RunTool("convert" + size + colour(i) +
                                       "-attenuate 0.3 +noise Uniform -quality 90 " + path);
    };
    for (int i = 0; i < 5; ++i) jpeg(Dir("a") + "/p" + std::to_string(i) + ".jpg", i);
    made_ = made_ && kqtest::RunTool("convert" + size +
                                     " pattern:checkerboard -monochrome -define png:bit-depth=1 "
                                     "-define png:color-type=0 " +
                                     Dir("a") + "/p5.png");
    made_ = made_ && kqtest::RunTool("convert" + size + colour(3) +
                                     "-attenuate 0.3 +noise Uniform -depth 16 -compress zip " +
                                     Dir("a") + "/d0.tif");
    made_ =
        made_ && kqtest::RunTool("convert" + size + colour(4) + colour(6) +
                                 "-attenuate 0.3 +noise Uniform -delay 20 " + Dir("a") + "/g0.gif");
    for (int i = 0; i < 2; ++i) jpeg(Dir("b") + "/q" + std::to_string(i) + ".jpg", 5 + i);
    jpeg(dir_->Path("other.jpg"), 7);
    for (const std::string& f :
         {Dir("a") + "/p0.jpg", Dir("a") + "/p1.jpg", Dir("a") + "/p2.jpg", Dir("a") + "/p3.jpg",
          Dir("a") + "/p4.jpg", Dir("a") + "/p5.png", Dir("a") + "/d0.tif", Dir("a") + "/g0.gif",
          Dir("b") + "/q0.jpg", Dir("b") + "/q1.jpg", dir_->Path("other.jpg")}) {
      kqtest::TRGBAImage im;
      TRef ref;
      std::string decode = "djpeg -pnm '" + f + "'";
      if (f.ends_with(".png")) {
        decode = "convert '" + f + "' -depth 8 ppm:-";
        ref.bits = ref.samples = 1;
      } else if (f.ends_with(".tif")) {
        decode = "convert '" + f + "' -depth 8 ppm:-";
        ref.bits = 16;
      } else if (f.ends_with(".gif")) {
        decode = "convert '" + f + "[0]' -depth 8 ppm:-";
        ref.samples = 1;
        // As deep as the global colour table the writer chose.
        const std::vector<uint8_t> gif = kqtest::ReadFileBytes(f);
        made_ = made_ && gif.size() > 13 && (gif[10] & 0x80);
        if (made_) ref.bits = (gif[10] & 7) + 1;
      }
      made_ = made_ && kqtest::PeerDecode(decode, im);
      if (!made_) continue;
      ref.grid = SampleOf(im);
      ref.mean = MeanOf(im);
      (*refs_)[f] = ref;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "djpeg");
    ASSERT_TRUE(made_);
  }
  static std::string Dir(const std::string& Name) { return dir_->Path(Name); }

  static kqtest::TScratchDir* dir_;
  static bool made_;
  static std::map<std::string, TRef>* refs_;
};
kqtest::TScratchDir* MViewChannel::dir_ = nullptr;
bool MViewChannel::made_ = false;
std::map<std::string, TRef>* MViewChannel::refs_ = new std::map<std::string, TRef>;

// Each step runs with loads under way (the view was just painted, which
// asks for the visible pictures, and pictures are dropped and asked for
// again until some are), then every load ends and its result is handled.
// A picture held across the step stays its file's; afterwards every image
// shows its own file (an edited one, the edit) and carries its own file's
// parameters, in the full-size store and in the thumbnail store.
TEST_F(MViewChannel, LoadsFinishingAroundEveryStepReachTheirOwnImage) {
  struct TStep {
    const char* name;
    int32_t hold;  // the image whose picture is held across the step
    std::function<void(TPictrelMView&, std::map<std::string, bool>&)> run;
  };
  const std::string other = dir_->Path("other.jpg");
  const std::string a = Dir("a"), b = Dir("b");
  // Image idx is being read when it is given another file: its picture is
  // dropped, asked for, and the loader has taken the request.
  // The loader takes the request while no message is handled here: what it
  // reads can be queued but not stored before the rename, however fast or
  // slow the machine is, so the rename always meets the load under way.
  auto renameWhileLoading = [](TPictrelMView& v, int32_t idx, const std::string& file) {
    v.ReloadImage(idx);
    ASSERT_TRUE(v.RequestImageLoad(idx, 0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (v.FindLoadRequest(idx) >= 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_LT(v.FindLoadRequest(idx), 0);
    v.SetImageFileName(idx, file);
  };
  const std::vector<TStep> steps = {
      {"sort", 1, [](TPictrelMView& v, auto&) { v.Sort(kqsbFilename, false); }},
      {"move", 0, [](TPictrelMView& v, auto&) { v.MoveImage(0, v.ImageCount() - 1); }},
      {"rename", 1,
       [&](TPictrelMView& v, auto&) {
         ASSERT_TRUE(v.ImageFileName(2).ends_with(".jpg"));
         renameWhileLoading(v, 2, other);
       }},
      {"rename a 16-bit TIFF's image", 0,
       [&](TPictrelMView& v, auto&) {
         for (int32_t i = 0; i < v.ImageCount(); ++i)
           if (v.ImageFileName(i).ends_with(".tif")) {
             v.MoveImage(i, 2);  // into view
             return renameWhileLoading(v, 2, other);
           }
         FAIL() << "no TIFF";
       }},
      {"rename to an animated GIF", 0,
       [&](TPictrelMView& v, auto&) { renameWhileLoading(v, 3, a + "/g0.gif"); }},
      {"scroll far and back", 2,
       [](TPictrelMView& v, auto&) {
         v.SetViewY(v.MaximumViewY());
         v.Repaint();
         v.SetViewY(0);
       }},
      {"fill another folder", 3,
       [b](TPictrelMView& v, auto&) {
         v.FillFromDirectory(b, -1, false, "", false, "", false, true, kqdtNone, kqdtNone, kqdtNone,
                             false, false);
       }},
      {"SetImageFromFile", 0,
       [other](TPictrelMView& v, auto&) {
         v.SetImageFileName(0, other);
         EXPECT_TRUE(v.SetImageFromFile(0, other, 0));
       }},
      {"select and edit", 0,
       [](TPictrelMView& v, std::map<std::string, bool>& edited) {
         v.SetSelectedImage(1);
         TKQBitmap* b = v.GetKQBitmap();
         ASSERT_NE(b, nullptr);
         InvertInPlace(*b);
         v.Update();
         edited[v.ImageFileName(1)] = !edited[v.ImageFileName(1)];
         HandleMessages();
         v.SetSelectedImage(0);
       }},
      {"reload", 2,
       [](TPictrelMView& v, std::map<std::string, bool>& edited) {
         for (int32_t i = 0; i < v.ImageCount(); ++i) {
           if (edited[v.ImageFileName(i)]) continue;  // an edit is no file's
           v.ReloadImage(i);
         }
       }},
      {"delete", 0, [](TPictrelMView& v, auto&) { v.DeleteImage(0); }},
      {"snapshot restore", 1,
       [](TPictrelMView& v, auto&) {
         TMemoryStream s;
         v.SaveSnapshot(s, false, false, true);
         s.Seek(0, soBeginning);
         EXPECT_TRUE(v.LoadSnapshot(s));
       }},
      {"clear", 1,
       [a](TPictrelMView& v, std::map<std::string, bool>& edited) {
         v.Clear();
         edited.clear();
         v.FillFromDirectory(a, -1, false, "", false, "", false, true, kqdtNone, kqdtNone, kqdtNone,
                             false, false);
       }},
      {"thumbnail store", 1,
       [](TPictrelMView& v, std::map<std::string, bool>& edited) {
         v.SetStoreType(kqtThumb);
         for (int32_t i = 0; i < v.ImageCount(); ++i)
           if (!edited[v.ImageFileName(i)]) v.ReloadImage(i);
       }},
  };

  QtMView q(330, 250);
  TPictrelMView& v = *q.view;
  v.SetThumbWidth(150);
  v.SetThumbHeight(110);
  v.SetGridWidth(2);
  v.FillFromDirectory(a, -1, false, "", false, "", false, true, kqdtNone, kqdtNone, kqdtNone, false,
                      false);
  ASSERT_EQ(v.ImageCount(), 8);
  std::map<std::string, bool> edited;  // file name: its image holds the inverted picture
  auto expected = [&](const std::string& file) {
    const TGridSample& s = refs_->at(file).grid;
    return edited[file] ? Inverted(s) : s;
  };
  auto expectedMean = [&](const std::string& file) {
    const TRGB m = refs_->at(file).mean;
    return edited[file] ? Inverted(m) : m;
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_LT(step.hold, v.ImageCount());
    v.Repaint();  // loads start for what shows
    const std::string heldFile = v.ImageFileName(step.hold);
    TKQBitmap* held = v.GetTKQBitmap(step.hold);
    ASSERT_NE(held, nullptr);
    const TGridSample heldBefore = SampleOf(*held);
    EXPECT_TRUE(SameGrid(heldBefore, expected(heldFile)));
    // However fast the machine read what shows, the step meets loads.
    ASSERT_TRUE(kqtest::WaitUntil(
        [&] {
          if (v.LoadsUnderWay() > 0) return true;
          if (v.JobsWaiting() == 0) {
            for (int32_t i = 0; i < v.ImageCount(); ++i)
              if (v.IsVisible(i) && !edited[v.ImageFileName(i)]) v.ReloadImage(i);
            v.Repaint();
          }
          return false;
        },
        60000));
    step.run(v, edited);
    // Whatever was under way has come in and is handled.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsRunning() == 0; }, 120000));
    HandleMessages();
    v.Repaint();
    ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsRunning() == 0; }, 120000));
    HandleMessages();
    EXPECT_EQ(SampleOf(*held), heldBefore) << "the held picture changed under its holder";
    EXPECT_TRUE(v.ReleaseBitmap(step.hold, false));
    // Only the current picture, which the viewer holds itself, is out.
    const int32_t current = v.GetKQBitmap() ? 1 : 0;
    EXPECT_EQ(v.HandOutCount(), current);
    const bool thumbs = v.StoreType() == kqtThumb;
    for (int32_t i = 0; i < v.ImageCount(); ++i) {
      const std::string file = v.ImageFileName(i);
      SCOPED_TRACE("image " + std::to_string(i) + " " + file);
      const TRef& ref = refs_->at(file);
      TKQBitmap picture;
      v.CopyToKQBitmap(i, &picture);
      // The held and the current picture are in use and stay as they were.
      const bool kept = i == step.hold || i == v.SelectedImage();
      if (thumbs && !edited[file] && !kept) {
        EXPECT_LE(picture.Width(), 150);
        EXPECT_LE(picture.Height(), 110);
        EXPECT_TRUE(Near(MeanOf(picture), expectedMean(file), 8));
      } else {
        EXPECT_TRUE(SameGrid(SampleOf(picture), expected(file)));
      }
      EXPECT_EQ(v.ImageOriginalWidth(i), kW);
      const TIOParamsVals* p = v.MIO()->Params(i);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->FileName(), file);
      EXPECT_EQ(p->BitsPerSample(), ref.bits);
      EXPECT_EQ(p->SamplesPerPixel(), ref.samples);
    }
  }
}

// The multi-image save writes each image with its own file's parameters
// even when a load of another picture finished for it after it was given
// a file of its own.
TEST_F(MViewChannel, AnImageGivenAFileKeepsThatFilesParameters) {
  QtMView q(330, 250);
  TPictrelMView& v = *q.view;
  v.FillFromDirectory(Dir("a"), -1, false, "", false, "jpg png", false, true, kqdtNone, kqdtNone,
                      kqdtNone, false, false);
  ASSERT_EQ(v.ImageCount(), 6);
  v.MoveImage(5, 0);  // the 1-bit PNG first, where the view shows it
  ASSERT_TRUE(v.ImageFileName(0).ends_with(".png"));
  v.Repaint();
  const std::string other = dir_->Path("other.jpg");
  ASSERT_TRUE(v.SetImageFromFile(0, other, 0));
  // Whatever the PNG's load did meanwhile has come in by now.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsRunning() == 0; }, 60000));
  HandleMessages();
  const TIOParamsVals* p = v.MIO()->Params(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->BitsPerSample(), 8);
  EXPECT_EQ(p->SamplesPerPixel(), 3);
  EXPECT_EQ(p->FileName(), other);
  v.MIO()->SaveToFile(dir_->Path("pages.tif"), false);
  ASSERT_FALSE(v.MIO()->Aborting());
  EXPECT_EQ(kqtest::CaptureText("identify -format '%z' '" + dir_->Path("pages.tif") + "[0]'"), "8");
}

// Rounds of take, replace, give back on big pictures leave the heap where
// the first round left it (within one picture); changes written back to a
// picture whose image was replaced reach that image, those of a deleted
// image are refused.
TEST_F(MViewChannel, HandOutsOfReplacedAndDeletedImages) {
  QtMView q(330, 250);
  TPictrelMView& v = *q.view;
  v.SetThreadPoolSize(0);
  constexpr int32_t w = 4000, h = 3000;
  const std::unique_ptr<TKQBitmap> big[2] = {mviewtest::Solid(w, h, mviewtest::kSolidColours[0]),
                                             mviewtest::Solid(w, h, mviewtest::kSolidColours[1])};
  v.AppendImage(big[0].get());
  v.AppendImage(big[1].get());
  v.DeSelect();
  size_t after1 = 0;
  for (int round = 0; round < 20; ++round) {
    TKQBitmap* out = v.GetTKQBitmap(0);
    ASSERT_NE(out, nullptr);
    v.SetKQBitmap(0, big[round % 2].get());
    EXPECT_TRUE(v.ReleaseBitmap(0, false));
    if (round == 1) after1 = kqtest::HeapInUse();
  }
  EXPECT_LT(kqtest::HeapInUse(), after1 + size_t(w) * h * 3);
  EXPECT_EQ(v.HandOutCount(), 0);

  struct TCase {
    const char* name;
    bool byIndex;
    std::function<void(TPictrelMView&)> between;
    bool saved;   // the release answers True
    TRGB image0;  // what image 0 holds after it
  };
  const TRGB edit{1, 2, 3};
  ASSERT_EQ(v.ImageCount(), 2);
  const std::vector<TCase> cases = {
      {"replaced, by index", true,
       [](TPictrelMView& m) {
         m.SetKQBitmap(0, mviewtest::Solid(64, 48, {9, 9, 9}).get());
       },
       true, edit},
      {"replaced, by bitmap", false,
       [](TPictrelMView& m) {
         m.SetKQBitmap(0, mviewtest::Solid(64, 48, {9, 9, 9}).get());
       },
       true, edit},
      {"moved, by index", true, [](TPictrelMView& m) { m.MoveImage(0, 1); }, true,
       mviewtest::kSolidColours[1]},
      {"deleted, by bitmap", false, [](TPictrelMView& m) { m.DeleteImage(0); }, false,
       mviewtest::kSolidColours[1]},
      {"cleared, by index", true, [](TPictrelMView& m) { m.Clear(); }, false, TRGB{}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    v.Clear();
    v.AppendImage(mviewtest::Solid(64, 48, mviewtest::kSolidColours[0]).get());
    v.AppendImage(mviewtest::Solid(64, 48, mviewtest::kSolidColours[1]).get());
    v.DeSelect();
    TKQBitmap* out = v.GetTKQBitmap(0);
    ASSERT_NE(out, nullptr);
    c.between(v);
    Paint(*out, edit);
    EXPECT_EQ(c.byIndex ? v.ReleaseBitmap(0, true) : v.ReleaseBitmap(out, true), c.saved);
    EXPECT_EQ(v.HandOutCount(), 0);
    if (c.name[0] == 'm') {
      // The moved image took the edit, wherever it is now.
      TKQBitmap b;
      v.CopyToKQBitmap(1, &b);
      EXPECT_EQ(mviewtest::PixelRGB(b, 5, 5), edit);
    }
    if (v.ImageCount() == 0) continue;
    TKQBitmap b;
    v.CopyToKQBitmap(0, &b);
    EXPECT_EQ(mviewtest::PixelRGB(b, 5, 5), c.image0);
  }
}

// A load nobody wants any more stops at its abort flag and makes room for
// the next one at once: the pool empties long before the abandoned
// picture's whole decode would have ended.
TEST_F(MViewChannel, AbandonedLoadsStopAndFreeTheirSlot) {
  const std::string slow = dir_->Path("slow.png");
  ASSERT_TRUE(kqtest::RunTool("/usr/bin/python3 " + kqtest::SourcePath("tests/mview/slow_png.py") +
                              " '" + slow + "' 8000 8000"));
  // What the whole decode of it costs on this machine, now.
  double whole = 0;
  {
    TKQBitmap b;
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&b);
    const auto t0 = std::chrono::steady_clock::now();
    io->LoadFromFileAuto(slow);
    whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(io->Aborting());
    ASSERT_EQ(b.Width(), 8000);
  }
  QtMView q(330, 250);
  TPictrelMView& v = *q.view;
  v.SetThreadPoolSize(1);
  v.SetThumbWidth(60);
  v.SetThumbHeight(60);
  v.AppendImage(slow, true, kqdtNone, kqdtNone, kqdtNone, false);
  v.AppendImage(Dir("a") + "/p0.jpg", true, kqdtNone, kqdtNone, kqdtNone, false);
  // Only the requests below load: painting would ask for every picture.
  v.LockPaint();
  ASSERT_TRUE(v.RequestImageLoad(0));
  // Until the loader takes it, without handling messages.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsWaiting() == 0; }, 20000));
  ASSERT_TRUE(v.RequestImageLoad(1));
  const auto t0 = std::chrono::steady_clock::now();
  v.CancelImageLoad(0);
  // The slot is free: the second load starts while the first is ending.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsWaiting() == 0; }, 20000));
  ASSERT_TRUE(kqtest::WaitUntil([&] { return v.JobsRunning() == 0; }, 120000));
  const double emptied =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Measured against the same machine's whole decode, not a clock.
  EXPECT_LT(emptied, whole / 2) << "whole decode " << whole << " s";
  std::printf("abandoned load: pool empty after %.3f s, whole decode %.3f s\n", emptied, whole);
  HandleMessages();
  EXPECT_EQ(v.ImageWidth(0), 0) << "an abandoned load stored its picture";
  EXPECT_EQ(v.ImageWidth(1), kW);
}

// Files created in shuffled order come in name order, which a later sort by
// file name keeps.
TEST(MViewFill, FolderFillsInFileNameOrder) {
  kqtest::TScratchDir dir("kq_fill_order");
  const std::vector<std::string> names = {"m.bmp",   "B.bmp",  "a.bmp", "z.bmp",
                                          "c10.bmp", "c2.bmp", "Y.bmp", "k.bmp"};
  for (const std::string& n : names)
    kqtest::WriteFileBytes(dir.Path(n), std::vector<uint8_t>{'B', 'M'});
  ASSERT_TRUE(kqtest::RunTool("mkdir " + dir.Path("sub")));
  mviewtest::FormWithMView f;
  TPictrelMView& v = *f.view;
  v.FillFromDirectory(dir.Dir(), -1, true, "", false, "", false, true, kqdtNone, kqdtNone, kqdtNone,
                      false, true);
  std::vector<std::string> got;
  for (int32_t i = 0; i < v.ImageCount(); ++i)
    got.push_back(v.ImageFileName(i).substr(dir.Dir().size() + 1));
  const std::vector<std::string> want = {"sub",   "a.bmp", "B.bmp", "c10.bmp", "c2.bmp",
                                         "k.bmp", "m.bmp", "Y.bmp", "z.bmp"};
  EXPECT_EQ(got, want);
  v.Sort(kqsbFilename);
  for (int32_t i = 0; i < v.ImageCount(); ++i)
    EXPECT_EQ(v.ImageFileName(i).substr(dir.Dir().size() + 1), want[size_t(i)]);
  TKQPictrelMViewSortBy by = kqsbNone;
  bool ascending = false, caseSensitive = true;
  v.ProbeLastSort(by, ascending, caseSensitive);
  EXPECT_EQ(by, kqsbFilename);
  // Filled behind images that sort after the folder's: the list as a whole
  // is in no recorded order; behind ones that sort before, it still is.
  for (const auto& [first, ordered] :
       std::vector<std::pair<std::string, bool>>{{"/zz/last.bmp", false}, {"/", true}}) {
    SCOPED_TRACE(first);
    v.Clear();
    v.AppendImage(mviewtest::Solid(8, 8, mviewtest::kSolidColours[0]).get());
    v.SetImageFileName(0, first);
    v.FillFromDirectory(dir.Dir(), -1, true, "", false, "", false, true, kqdtNone, kqdtNone,
                        kqdtNone, false, false);
    ASSERT_EQ(v.ImageCount(), 9);
    v.ProbeLastSort(by, ascending, caseSensitive);
    EXPECT_EQ(by, ordered ? kqsbFilename : kqsbNone);
  }
  // A limit takes the first names of that order.
  v.Clear();
  v.FillFromDirectory(dir.Dir(), 2, true, "", false, "", false, true, kqdtNone, kqdtNone, kqdtNone,
                      false, false);
  ASSERT_EQ(v.ImageCount(), 2);
  EXPECT_EQ(v.ImageFileName(0), dir.Path("a.bmp"));
  EXPECT_EQ(v.ImageFileName(1), dir.Path("B.bmp"));
}

}  // namespace
