/*
 * Inserts transition frames among a viewer's images and compares them with frames taken straight
 * from the engine, TPictrelProc, at the expected progress. At either end of the list, or beside an
 * image without a picture, a blank stands in for the missing side. Further tests cover refused
 * arguments, pan and zoom, pictures read from a file at need, and the animated change of the
 * visible frame. LockPaintCount is checked along the way, since painting has to be unlocked again
 * after success and after an exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/pictrel_io.h"
#include "mview_test_support.h"
#include "platform/bitmap.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;
using mviewtest::Solid;

namespace {

// TRGB lists blue first, so {0, 0, 255} is red.
constexpr TRGB kRed{0, 0, 255}, kBlue{255, 0, 0};
constexpr TColor kBackground = 0x00FF00;  // a green blank

// Two pictures with a left-to-right ramp, so that effects have something to move.
std::unique_ptr<TKQBitmap> Ramp(int32_t w, int32_t h, TRGB c) {
  auto b = Solid(w, h, c);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    // Green is 6 times the column, 0 to 234 over 40 columns. It rises throughout only up to 43
    // columns: column 43 would give 258, which wraps to 2.
    for (int32_t x = 0; x < w; ++x) row[3 * x + 1] = static_cast<uint8_t>(x * 6);
  }
  return b;
}

// The frame the engine gives at progress between copies of two pictures
// (null: a blank of the other's size).
std::unique_ptr<TKQBitmap> EngineFrame(TKQBitmap* From, TKQBitmap* To, TKQTransitionType Effect,
                                       float Progress) {
  // At least one picture has to be given, as a blank takes its size from the other one. Both
  // bitmaps are declared before the engine, so they outlive it.
  TKQBitmap a, b;
  auto blankLike = [](TKQBitmap& blank, TKQBitmap* like) {
    blank.Allocate(like->Width(), like->Height(), kq24RGB);
    blank.Fill(kBackground);
  };
  if (From)
    a.Assign(From);
  else
    blankLike(a, To);
  if (To)
    b.Assign(To);
  else
    blankLike(b, From);
  TPictrelProc proc(nullptr);
  proc.PrepareTransitionBitmapsEx(a.VclBitmap(), b.VclBitmap(), Effect, TRect{0, 0, 0, 0},
                                  TRect{0, 0, 0, 0}, true, -1, -1, false, kBackground, rfFastLinear,
                                  96, kqttLinear);
  TBitmap frame;
  proc.CreateTransitionBitmap(Progress, &frame);
  auto out = std::make_unique<TKQBitmap>();
  out->CopyFromTBitmap(&frame);
  return out;
}

bool SamePixels(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Compares width x 3 bytes a row, which leaves out any row padding; the pictures have to be
  // kq24RGB.
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), size_t(a.Width()) * 3) != 0) return false;
  return true;
}

TEST(MViewTransitionFrames, FramesAreTheEnginesAtEvenSteps) {
  const auto red = Ramp(40, 30, kRed), blue = Ramp(40, 30, kBlue);
  // Progress of frame i of n = 3: between two images 100 * (i + 1) / (n + 1), so 25, 50, 75,
  // repeating neither image. Before the first image it is 100 * i / n, starting with the blank
  // itself; after the last it is 100 * (i + 1) / n, ending with the blank.
  struct Case {
    const char* name;
    int32_t idx;
    std::vector<float> progress;
    TKQTransitionType effect;
  } cases[] = {
      {"between two images", 1, {25, 50, 75}, kqttCrossDissolve},
      {"before the first from a blank", 0, {0, 100.0f / 3, 200.0f / 3}, kqttCrossDissolve},
      {"after the last to a blank", 2, {100.0f / 3, 200.0f / 3, 100}, kqttCrossDissolve},
      {"a wipe between two images", 1, {25, 50, 75}, kqttLeftRight1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormWithMView f;
    f.view->AppendImage(red.get());
    f.view->AppendImage(blue.get());
    f.view->InsertTransitionFrames(c.idx, 3, c.effect, -1, -1, kBackground, rfFastLinear);
    ASSERT_EQ(f.view->ImageCount(), 5);
    EXPECT_EQ(f.view->LockPaintCount(), 0);
    // Entry idx is the picture before the insertion point and idx + 1 the one after it; the null
    // ends stand for blanks.
    TKQBitmap* pictures[4] = {nullptr, red.get(), blue.get(), nullptr};
    TKQBitmap* from = pictures[c.idx];
    TKQBitmap* to = pictures[c.idx + 1];
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      auto expected = EngineFrame(from, to, c.effect, c.progress[size_t(i)]);
      TKQBitmap* got = f.view->GetTKQBitmap(c.idx + i);
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(SamePixels(*got, *expected));
      f.view->ReleaseBitmap(c.idx + i, false);
    }
  }
}

TEST(MViewTransitionFrames, ProgressMeetsTheEndsOnlyAtABlank) {
  const auto red = Solid(20, 20, kRed), blue = Solid(20, 20, kBlue);
  FormWithMView f;
  f.view->AppendImage(red.get());
  f.view->AppendImage(blue.get());
  // Inserted from back to front, so that new frames do not shift the places still to be filled: 2
  // + 1 + 2 frames and 2 images make 7.
  f.view->InsertTransitionFrames(2, 2, kqttCrossDissolve, -1, -1, kBackground, rfFastLinear);
  f.view->InsertTransitionFrames(1, 1, kqttCrossDissolve, -1, -1, kBackground, rfFastLinear);
  f.view->InsertTransitionFrames(0, 2, kqttCrossDissolve, -1, -1, kBackground, rfFastLinear);
  // blank, 1/2 blank-red, red, 1/2 red-blue, blue, 1/2 blue-blank, blank
  ASSERT_EQ(f.view->ImageCount(), 7);
  auto pixel = [&](int32_t i) {
    TKQBitmap* b = f.view->GetTKQBitmap(i);
    const TRGB p = PixelRGB(*b, 10, 10);
    f.view->ReleaseBitmap(i, false);
    return p;
  };
  EXPECT_EQ(pixel(0), (TRGB{0, 255, 0}));
  // Half of 255 is 127.5, so rounding either way is accepted.
  auto near = [](TRGB a, TRGB b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
  };
  EXPECT_TRUE(near(pixel(1), TRGB{0, 128, 128})) << int(pixel(1).g);
  EXPECT_TRUE(near(pixel(3), TRGB{128, 0, 128}));
  EXPECT_TRUE(near(pixel(5), TRGB{128, 128, 0}));
  EXPECT_EQ(pixel(6), (TRGB{0, 255, 0}));
}

TEST(MViewTransitionFrames, BadArgumentsChangeNothing) {
  const auto red = Solid(20, 20, kRed);
  struct Case {
    // With two images, places 0 to 2 are in range. Pan and zoom is refused at place 0 and with a
    // single frame. A null message means a quiet return, which a frame count of 0 or less gives
    // even for pan and zoom.
    int32_t idx, frames;
    TKQTransitionType effect;
    const char* message;
  } cases[] = {
      {-1, 3, kqttCrossDissolve, "Invalid Index"},
      {3, 3, kqttCrossDissolve, "Invalid Index"},
      {0, 3, kqttPanZoom, "Invalid index for kqttPanZoom"},
      {1, 1, kqttPanZoom, "Invalid frame count for kqttPanZoom"},
      // The engine's own failure passes on with the painting unlocked.
      {1, 2, static_cast<TKQTransitionType>(251), "Unknown Transition!"},
      {1, 0, kqttCrossDissolve, nullptr},
      {1, -4, kqttPanZoom, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.idx) + " " + std::to_string(c.frames));
    FormWithMView f;
    f.view->AppendImage(red.get());
    f.view->AppendImage(red.get());
    int created = 0;
    // Set after the two appends, so it counts only images made by the insertion; 0 shows that none
    // was created and then removed.
    f.view->OnCreateImage = [&](TObject*, int32_t) { ++created; };
    if (c.message) {
      try {
        f.view->InsertTransitionFrames(c.idx, c.frames, c.effect, -1, -1, -1, rfFastLinear);
        ADD_FAILURE() << "no exception";
      } catch (const EKQException& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    } else {
      f.view->InsertTransitionFrames(c.idx, c.frames, c.effect, -1, -1, -1, rfFastLinear);
    }
    EXPECT_EQ(f.view->ImageCount(), 2);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(f.view->LockPaintCount(), 0);
  }
  FormWithMView empty;
  // An empty viewer throws even for index 0 and gains no image.
  EXPECT_THROW(empty.view->InsertTransitionFrames(0, 2, kqttCrossDissolve, 10, 10, -1, rfNone),
               EKQException);
  EXPECT_EQ(empty.view->ImageCount(), 0);
}

TEST(MViewTransitionFrames, PanAndZoomFramesIncludeBothEnds) {
  const auto red = Ramp(40, 30, kRed), blue = Solid(40, 30, kBlue);
  FormWithMView f;
  f.view->AppendImage(red.get());
  f.view->AppendImage(blue.get());
  // The end rectangle is 20 x 15, the same shape as the picture, so it fills 40 x 30 at twice its
  // size.
  f.view->InsertTransitionFramesEx(1, 2, kqttPanZoom, TRect{0, 0, 40, 30}, TRect{10, 5, 30, 20},
                                   false, 40, 30, false, kBackground, rfFastLinear, 0, kqttLinear);
  ASSERT_EQ(f.view->ImageCount(), 4);
  // The first frame is the start rectangle, the whole picture.
  TKQBitmap* first = f.view->GetTKQBitmap(1);
  EXPECT_TRUE(SamePixels(*first, *red));
  f.view->ReleaseBitmap(1, false);
  // The last is the end rectangle enlarged: the ramp's middle columns.
  TKQBitmap* last = f.view->GetTKQBitmap(2);
  // Column 0 now shows about source column 10, green near 60 instead of 0; column 39 shows about
  // column 29, near 174 instead of 234. The margin of 40 leaves room for interpolation.
  EXPECT_GT(PixelRGB(*last, 0, 15).g, PixelRGB(*red, 0, 15).g + 40);
  EXPECT_LT(PixelRGB(*last, 39, 15).g, PixelRGB(*red, 39, 15).g - 40);
  f.view->ReleaseBitmap(2, false);
}

TEST(MViewTransitionFrames, UnreadPicturesAreReadAndImagesWithoutOneAreBlanks) {
  kqtest::TScratchDir dir("kqmviewtf");
  const std::string png = dir / "red.png";
  {
    auto red = Solid(20, 20, kRed);
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(red.get());
    io->SaveToFile(png, -1);
    ASSERT_FALSE(io->Aborting());
  }
  FormWithMView f;
  f.view->AppendImage();
  f.view->SetImageFileName(0, png);
  f.view->AppendImage();  // nothing to read
  // Only the name is set so far; the insertion has to read the file itself, and the picture stays
  // loaded afterwards.
  ASSERT_FALSE(f.view->HasPicture(0));
  f.view->InsertTransitionFrames(1, 1, kqttCrossDissolve, -1, -1, kBackground, rfFastLinear);
  ASSERT_EQ(f.view->ImageCount(), 3);
  EXPECT_TRUE(f.view->HasPicture(0));
  // The red square in the middle of a thumbnail-sized green blank, half way to the blank.
  TKQBitmap* frame = f.view->GetTKQBitmap(1);
  ASSERT_EQ(frame->Width(), f.view->ThumbWidth());
  // The single frame is at 50 percent: red going over to green gives about 128 of each in the
  // middle, while the corner is green on both sides and stays 255.
  const TRGB mid = PixelRGB(*frame, frame->Width() / 2, frame->Height() / 2);
  EXPECT_NEAR(mid.r, 128, 1);
  EXPECT_NEAR(mid.g, 128, 1);
  EXPECT_EQ(PixelRGB(*frame, 1, 1), (TRGB{0, 255, 0}));
  f.view->ReleaseBitmap(1, false);
}

TEST(MViewTransitionFrames, VisibleFrameRunsTheEngineFromTheShownFrameToTheNext) {
  FormWithMView f;
  f.view->AppendImage(Solid(100, 100, kRed).get());
  f.view->AppendImage(Solid(100, 100, kBlue).get());
  f.view->SetDisplayMode(mdSingle);
  f.view->SetTransitionEffect(kqttCrossDissolve);
  // Long enough for the run to be still going when its shots are checked.
  f.view->SetTransitionDuration(60000);
  const int32_t w = f.view->ThumbWidth(), h = f.view->ThumbHeight();
  TKQBitmap before(w, h, kq24RGB), after(w, h, kq24RGB);
  // Painted before the change and again during the run, the two pictures are what the engine's
  // source and target shots have to match.
  f.view->PaintTo(&before);
  f.view->SetVisibleFrame(1);
  EXPECT_EQ(f.view->VisibleFrame(), 1);
  ASSERT_TRUE(f.view->TransitionRunning());
  EXPECT_EQ(f.view->Transition()->Duration(), 60000);
  EXPECT_EQ(f.view->LockPaintCount(), 1);  // the run holds the painting
  f.view->PaintTo(&after);
  TKQBitmap source, target;
  source.CopyFromTBitmap(f.view->Transition()->SourceShot());
  target.CopyFromTBitmap(f.view->Transition()->TargetShot());
  EXPECT_TRUE(SamePixels(source, before));
  EXPECT_TRUE(SamePixels(target, after));
  EXPECT_EQ(PixelRGB(source, w / 2, h / 2), kRed);
  EXPECT_EQ(PixelRGB(target, w / 2, h / 2), kBlue);
  // Stopping gives back the paint lock held by the run.
  f.view->Transition()->Stop();
  EXPECT_FALSE(f.view->TransitionRunning());
  EXPECT_EQ(f.view->LockPaintCount(), 0);
  // Without an effect the frame simply changes.
  f.view->SetTransitionEffect(kqttNone);
  f.view->SetVisibleFrame(0);
  EXPECT_FALSE(f.view->TransitionRunning());
  EXPECT_EQ(f.view->VisibleFrame(), 0);
  // A viewer that ends during a run, while playing, takes its engine along.
  f.view->SetTransitionEffect(kqttFadeOut);
  f.view->SetVisibleFrame(1);
  EXPECT_TRUE(f.view->TransitionRunning());
  // Run and playback are both left active here; the destructor of f then deletes the form and the
  // viewer with it.
  f.view->SetPlaying(true);
  EXPECT_TRUE(f.view->Playing());
}

}  // namespace
