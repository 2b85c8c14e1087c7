#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mview/mview_resources.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "support/application.h"
#include "support/files.h"
#include "support/peers.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;

namespace {

constexpr int kFiles = 40;

TRGB ColourOf(int i) {
  return TRGB{100, uint8_t(255 - i * 5), uint8_t(i * 5)};
}

// Forty solid-colour PNGs made once by ImageMagick.
class MViewLoading : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kqtest::HaveTool("convert")) return;
    dir_ = new kqtest::TScratchDir("kq_mview_load");
    // One run writes them all: image i of the list goes to solid<i>.png.
    std::string cmd = "convert -size 150x120";
    for (int i = 0; i < kFiles; ++i) {
      const TRGB c = ColourOf(i);
      cmd += " xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
             std::to_string(c.b) + ")'";
    }
    made_ = kqtest::RunTool(cmd + " +adjoin PNG24:" + dir_->Path("solid%d.png"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert");
    ASSERT_TRUE(made_);
  }
  static std::string File(int i) { return dir_->Path("solid" + std::to_string(i) + ".png"); }

  // A viewer wide enough to show every cell: 10 columns of 4 rows.
  static void Fill(FormWithMView& f, int n) {
    f.view->SetStoreType(kqtThumb);
    f.view->SetGridWidth(-1);
    f.view->LockPaint();
    for (int i = 0; i < n; ++i) {
      f.view->AppendImage();
      f.view->SetImageFileName(i, File(i));
    }
    f.view->UnLockPaint();
  }

  // Runs the event loop until every image with a file has a picture.
  static bool AllLoaded(TPictrelMView& v) {
    return kqtest::WaitUntil(
        [&] {
          for (int32_t i = 0; i < v.ImageCount(); ++i)
            if (!v.ImageFileName(i).empty() && v.ImageWidth(i) == 0) return false;
          return v.JobsRunning() == 0 && v.JobsWaiting() == 0;
        },
        20000);
  }

  static kqtest::TScratchDir* dir_;
  static bool made_;
};
kqtest::TScratchDir* MViewLoading::dir_ = nullptr;
bool MViewLoading::made_ = false;

// The colour of the file an image names, from its picture.
void ExpectOwnColours(TPictrelMView& v) {
  for (int32_t i = 0; i < v.ImageCount(); ++i) {
    const std::string name = v.ImageFileName(i);
    if (name.empty()) {
      EXPECT_EQ(v.ImageWidth(i), 0) << i;
      continue;
    }
    const size_t p = name.find("solid") + 5;
    const int file = std::stoi(name.substr(p));
    TKQBitmap out;
    v.CopyToKQBitmap(i, &out);
    ASSERT_EQ(out.Width(), 100) << i;  // 150 x 120 reduced into the box
    EXPECT_EQ(PixelRGB(out, 50, 40), ColourOf(file)) << "image " << i << " file " << file;
    EXPECT_EQ(v.ImageOriginalWidth(i), 150) << i;
    EXPECT_EQ(v.ImageSourceType(i), kqstDefault) << i;
  }
}

TEST_F(MViewLoading, EveryImageStoresItsOwnColourWithFiveAtOnce) {
  FormWithMView f(1100, 460);
  Fill(f, kFiles);
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(f.view->RequestImageLoad(i)) << i;
  ASSERT_TRUE(AllLoaded(*f.view));
  EXPECT_LE(f.view->MaxLoadsSeen(), 5);
  EXPECT_GE(f.view->MaxLoadsSeen(), 1);
  ExpectOwnColours(*f.view);
}

// Images inserted and removed while their neighbours load: every load
// stores into the image it was started for.
TEST_F(MViewLoading, ListChangesDuringLoadingKeepPicturesWithTheirImages) {
  FormWithMView f(1100, 460);
  Fill(f, kFiles);
  TPictrelMIO* mio = f.view->MIO();
  for (int i = 0; i < kFiles; ++i) f.view->RequestImageLoad(i);
  for (int round = 0; round < 6; ++round) {
    f.view->InsertImageEx(round * 3, imsNever);  // a blank image without a source
    f.view->DeleteImage(round * 5 + 7);
    kqtest::WaitUntil([] { return false; }, 5);
  }
  ASSERT_TRUE(AllLoaded(*f.view));
  EXPECT_EQ(f.view->ImageCount(), kFiles);
  ExpectOwnColours(*f.view);
  // The parameters of each load arrive with their own image.
  kqtest::WaitUntil([] { return false; }, 50);
  ASSERT_EQ(mio->ParamsCount(), kFiles);
  for (int32_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(mio->Params(i)->FileName(), f.view->ImageFileName(i)) << i;
}

TEST_F(MViewLoading, RequestsQueueOnceAndSkipWhatCannotBeLoaded) {
  FormWithMView f(1100, 460);
  f.view->SetThreadPoolSize(0);  // nothing starts: the queue can be inspected
  Fill(f, 4);
  f.view->AppendImage();  // no source
  f.view->AppendImage();
  f.view->SetImageFileName(5, File(0) + "::3");  // a frame: loaded synchronously only
  EXPECT_TRUE(f.view->RequestImageLoad(0));
  EXPECT_TRUE(f.view->RequestImageLoad(1));
  EXPECT_TRUE(f.view->RequestImageLoad(2));
  EXPECT_TRUE(f.view->RequestImageLoad(2, 0));  // moved to the front
  EXPECT_TRUE(f.view->RequestImageLoad(1));     // stays
  EXPECT_EQ(f.view->FindLoadRequest(2), 0);
  EXPECT_EQ(f.view->FindLoadRequest(0), 1);
  EXPECT_EQ(f.view->FindLoadRequest(1), 2);
  EXPECT_FALSE(f.view->RequestImageLoad(4));
  EXPECT_FALSE(f.view->RequestImageLoad(5));
  EXPECT_EQ(f.view->JobsWaiting(), 3);
  f.view->DeleteImage(0);  // the queue follows the images
  EXPECT_EQ(f.view->FindLoadRequest(1), 0);
  EXPECT_EQ(f.view->FindLoadRequest(0), 1);
  EXPECT_EQ(f.view->JobsWaiting(), 2);
  f.view->AbortImageLoading();
  EXPECT_EQ(f.view->JobsWaiting(), 0);
}

TEST_F(MViewLoading, SynchronousLoadsAndWrongImages) {
  FormWithMView f(1100, 460);
  Fill(f, 2);
  f.view->LockPaint();  // painting would load the current image itself
  const std::string junk = dir_->Path("junk.png");
  std::ofstream(junk) << "not a picture at all";
  f.view->AppendImage();
  f.view->SetImageFileName(2, dir_->Path("missing.png"));
  f.view->AppendImage();
  f.view->SetImageFileName(3, junk);
  EXPECT_TRUE(f.view->LoadImageNow(0));
  EXPECT_EQ(f.view->ImageWidth(0), 100);
  // A missing file shows the missing-file icon.
  EXPECT_FALSE(f.view->LoadImageNow(2));
  EXPECT_EQ(f.view->ImageSourceType(2), kqstFileIcon);
  TKQBitmap icon;
  f.view->CopyToKQBitmap(2, &icon);
  TKQBitmap expected;
  ASSERT_TRUE(KQLoadMViewIcon(&expected, 1001));
  EXPECT_EQ(expected.Width(), 180);
  EXPECT_EQ(expected.Height(), 240);
  EXPECT_EQ(icon.Height(), 100);  // reduced like any picture in kqtThumb
  // The application paints its own picture for an unreadable file.
  int calls = 0;
  std::vector<int32_t> asked;
  f.view->OnWrongImage = [&](TObject*, TKQBitmap* out, int32_t idx, bool& handled) {
    ++calls;
    asked.push_back(idx);
    out->Fill(0x0000FF);
    handled = true;
  };
  EXPECT_FALSE(f.view->LoadImageNow(3));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(f.view->ImageSourceType(3), kqstCustomImage);
  TKQBitmap custom;
  f.view->CopyToKQBitmap(3, &custom);
  EXPECT_EQ(PixelRGB(custom, 5, 5), (TRGB{0, 0, 255}));
  // The same through the background loader.
  f.view->AppendImage();
  f.view->SetImageFileName(4, junk);
  f.view->RequestImageLoad(4);
  f.view->RequestImageLoad(1);
  ASSERT_TRUE(AllLoaded(*f.view));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(asked, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(f.view->ImageSourceType(4), kqstCustomImage);
  f.view->OnWrongImage = nullptr;
}

// Requests of images scrolled out of view are dropped at the loader's next
// round, unless MaintainInvisibleImages is -1; look-ahead images stay.
TEST_F(MViewLoading, RequestsOfImagesScrolledAwayAreDropped) {
  for (int32_t maintain : {15, -1}) {
    SCOPED_TRACE(maintain);
    FormWithMView f(330, 130);
    f.view->SetScrollBars(ssNone);
    f.view->SetThreadPoolSize(0);  // requests wait: the queue can be inspected
    f.view->SetMaintainInvisibleImages(maintain);
    Fill(f, 9);
    f.view->SetViewXY(0, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.view->RequestImageLoad(i));
    f.view->SetLookAheadList({1});
    f.view->SetViewXY(0, 216);  // rows 0 and 1 leave the view, row 2 shows
    ASSERT_TRUE(f.view->RequestImageLoad(8));
    const int32_t expected = maintain == -1 ? 4 : 2;  // 1 (ahead) and 8 stay
    EXPECT_TRUE(kqtest::WaitUntil([&] { return f.view->JobsWaiting() == expected; }, 30000));
    if (maintain != -1) {
      EXPECT_EQ(f.view->FindLoadRequest(0), -1);
      EXPECT_GE(f.view->FindLoadRequest(1), 0);
    }
  }
}

// A data folder with an icon for PNG files and a video thumbnailer that
// never ends, ahead of the system's.
class MViewShell : public MViewLoading {
 protected:
  void SetUp() override {
    MViewLoading::SetUp();
    const std::string data = shell_.Path("data");
    std::filesystem::create_directories(data + "/icons/hicolor/256x256/mimetypes");
    std::filesystem::create_directories(data + "/thumbnailers");
    ASSERT_TRUE(kqtest::RunTool("convert -size 256x256 xc:'rgb(200,10,30)' PNG32:" + data +
                                "/icons/hicolor/256x256/mimetypes/image-png.png"));
    std::ofstream(data + "/thumbnailers/a-hang.thumbnailer")
        << "[Thumbnailer Entry]\nExec=sleep 30\nMimeType=video/mp4;\n";
  }
  kqtest::TScratchDir shell_{"kq_mview_shell"};
  kqtest::TScopedEnv data_{"XDG_DATA_DIRS", shell_.Path("data") + ":/usr/share"};
  kqtest::TScopedEnv home_{"XDG_DATA_HOME", shell_.Path("home")};
  kqtest::TScopedEnv cache_{"XDG_CACHE_HOME", shell_.Path("cache")};
};

// A readable file of an unknown format shows its type's icon.
TEST_F(MViewShell, UnknownFormatShowsItsTypeIcon) {
  FormWithMView f(1100, 460);
  f.view->SetStoreType(kqtThumb);
  const std::string junk = shell_.Path("junk.png");
  std::ofstream(junk) << "not a picture at all";
  f.view->AppendImage();
  f.view->SetImageFileName(0, junk);
  ASSERT_TRUE(f.view->RequestImageLoad(0));
  ASSERT_TRUE(AllLoaded(*f.view));
  EXPECT_EQ(f.view->ImageSourceType(0), kqstFileIcon);
  TKQBitmap out;
  f.view->CopyToKQBitmap(0, &out);
  EXPECT_EQ(out.Width(), 100);
  EXPECT_EQ(PixelRGB(out, 50, 50), (TRGB{30, 10, 200}));
  EXPECT_EQ(f.view->IconList()->Count(), 1);  // kept for the next PNG
  EXPECT_EQ(f.view->ImageFileTypeName(0), "PNG image");
}

// The loader thread stuck in a thumbnailer that never ends: abandoning all
// loads still returns after about a second.
TEST_F(MViewShell, AbortReturnsWhileALoadIsStuck) {
  const std::string clip = shell_.Path("clip.mp4");
  std::ofstream(clip) << "not really a clip";
  FormWithMView f(1100, 460);
  f.view->AppendImage();
  f.view->SetImageFileName(0, clip);
  // No painting: it would ask for the picture again (synchronously, as the
  // image is the current one).
  f.view->LockPaint();
  ASSERT_TRUE(f.view->RequestImageLoad(0));
  ASSERT_TRUE(kqtest::WaitUntil([&] { return f.view->JobsRunning() == 1; }, 30000));
  f.view->AbortImageLoading();
  // It gave up on the load rather than waiting for it: the thumbnailer is killed only after
  // ten seconds, and the load is still running.
  EXPECT_EQ(f.view->JobsRunning(), 1);
  EXPECT_EQ(f.view->JobsWaiting(), 0);
  // The abandoned load fails when its thumbnailer is killed: it stores
  // nothing and builds no wrong-image picture.
  int wrong = 0;
  f.view->OnWrongImage = [&](TObject*, TKQBitmap*, int32_t, bool&) { ++wrong; };
  ASSERT_TRUE(kqtest::WaitUntil([&] { return f.view->JobsRunning() == 0; }, 20000));
  EXPECT_EQ(f.view->ImageWidth(0), 0);
  EXPECT_EQ(wrong, 0);
  f.view->OnWrongImage = nullptr;
}

// The two built-in icons are 180 x 240 with alpha.
TEST(MViewResources, BuiltInIcons) {
  for (int32_t id : {1000, 1001}) {
    TKQBitmap b;
    ASSERT_TRUE(KQLoadMViewIcon(&b, id)) << id;
    EXPECT_EQ(b.Width(), 180) << id;
    EXPECT_EQ(b.Height(), 240) << id;
    EXPECT_TRUE(b.HasAlphaChannel()) << id;
  }
  TKQBitmap none;
  EXPECT_FALSE(KQLoadMViewIcon(&none, 1002));
}

// A thumbnail viewer with no owner and no window, as a program that only
// makes thumbnails has it: every requested picture is stored, whether the
// program waits on the viewer's answers without running a message loop or
// runs the library's loop and only then looks.
TEST(MViewWithoutWindow, RequestedPicturesAreStored) {
  KQ_REQUIRE_PEERS("convert");
  constexpr int kJpegs = 50;
  kqtest::TScratchDir dir("kq_mview_nowin");
  auto colour = [](int i) {
    return TRGB{uint8_t(40 + i * 4), uint8_t(230 - i * 4), uint8_t(i * 5)};
  };
  std::string cmd = "convert -size 160x120";
  for (int i = 0; i < kJpegs; ++i) {
    const TRGB c = colour(i);
    cmd += " xc:'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b) + ")'";
  }
  ASSERT_TRUE(kqtest::RunTool(cmd + " +adjoin -quality 95 " + dir.Path("p%d.jpg")));

  struct TCase {
    const char* name;
    bool loop;  // the library's message loop runs while the program waits
  };
  for (const TCase& c : {TCase{"answers, no loop", false}, TCase{"the library's loop", true}}) {
    SCOPED_TRACE(c.name);
    TPictrelMView v(nullptr);
    v.SetStoreType(kqtThumb);
    for (int i = 0; i < kJpegs; ++i) {
      v.AppendImage();
      v.SetImageFileName(i, dir.Path("p" + std::to_string(i) + ".jpg"));
    }
    for (int i = 0; i < kJpegs; ++i) EXPECT_TRUE(v.RequestImageLoad(i)) << i;
    // The deadlines only keep a fault from hanging the run.
    if (c.loop) {
      // Waits on what is under way alone, which stores nothing.
      ASSERT_TRUE(kqtest::WaitUntil(
          [&] { return v.JobsWaiting() == 0 && v.JobsRunning() == 0 && v.LoadsUnderWay() == 0; },
          120000));
      for (int i = 0; i < kJpegs; ++i) EXPECT_NE(v.ImageInfo(i)->image, nullptr) << i;
    } else {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      int stored = 0;
      while (stored < kJpegs && std::chrono::steady_clock::now() < until) {
        stored = 0;
        for (int i = 0; i < kJpegs; ++i) stored += v.ImageWidth(i) > 0;
        if (stored < kJpegs) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_EQ(stored, kJpegs);
    }
    EXPECT_FALSE(v.HandleAllocated());
    for (int i = 0; i < kJpegs; ++i) {
      TKQBitmap b;
      v.CopyToKQBitmap(i, &b);
      ASSERT_EQ(b.Width(), 100) << i;  // 160 x 120 into the 100 x 100 box
      EXPECT_EQ(v.ImageOriginalWidth(i), 160) << i;
      const TRGB got = PixelRGB(b, 50, 37), want = colour(i);
      EXPECT_NEAR(got.r, want.r, 6) << i;
      EXPECT_NEAR(got.g, want.g, 6) << i;
      EXPECT_NEAR(got.b, want.b, 6) << i;
    }
  }
}

}  // namespace
