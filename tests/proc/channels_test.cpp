/*
 * Checks how a picture's channels are taken out as grey bitmaps, rearranged and shifted, and how a
 * region grown from a seed point gets a new colour or alpha. The tests build tiny bitmaps, run
 * TPictrelProc or the KQApply worker beneath it, then read the same bitmap back, since the edits
 * happen in place. Counters hooked to OnFinishWork separate calls that ran from calls refused
 * early. Undo captions are read from a proc attached to a FakeProcView, which has to stay alive
 * until the last check on that proc.
 */
#include "proc/channels.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "convert/fake_proc_view.h"
#include "core/color_models.h"
#include "core/mask.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"
#include "support/hook_scope.h"

using namespace proctest;

namespace {

// Pixel (x, y) holds (10x + y, 100 + x, 200 - y).
void Pattern(TKQBitmap& b, int32_t w, int32_t h) {
  // Pixels go in row by row. The largest page used here is 12 x 3, whose highest red is 10 * 11 +
  // 2 = 112, so no byte wraps and each column and row can be told apart.
  std::vector<TRGB> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back(RGB(static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + x),
                       static_cast<uint8_t>(200 - y)));
  Fill24(b, w, h, px);
}

// Lists one colour byte of every pixel, row by row. pos follows the member order of TRGB, which
// starts with blue: 0 is blue, 1 is green and anything else is red.
std::vector<uint8_t> Channel(TKQBitmap& b, int pos) {
  std::vector<uint8_t> v;
  for (const TRGB& c : Pixels24(b)) v.push_back(pos == 0 ? c.b : (pos == 1 ? c.g : c.r));
  return v;
}

// A grey bitmap as its levels (all three bytes must agree).
std::vector<uint8_t> GreyLevels(TKQBitmap* b) {
  std::vector<uint8_t> v;
  // A null picture gives an empty list, so comparing it with real levels fails the test instead of
  // crashing it.
  if (!b) return v;
  for (const TRGB& c : Pixels24(*b)) {
    EXPECT_TRUE(c.r == c.g && c.g == c.b);
    v.push_back(c.r);
  }
  return v;
}

}  // namespace

TEST(Channels, ExtractRGB) {
  TKQBitmap b;
  Pattern(b, 5, 3);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  // The pictures are extracted while this array is being initialised, so all six calls have
  // finished before the loop starts. Each case owns its picture.
  struct Case {
    const char* name;
    std::unique_ptr<TKQBitmap> got;
    int pos;
  } cases[] = {
      {"kqcRed", proc->GetRGBChannel(kqcRed), 2},
      {"kqcBlue", proc->GetRGBChannel(kqcBlue), 0},
      {"integer 2", proc->GetRGBChannel(2), 2},
      {"integer 0", proc->GetRGBChannel(0), 0},
      {"integer 1", proc->GetRGBChannel(1), 1},
      {"integer 9 reads as red", proc->GetRGBChannel(9), 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.name;
    EXPECT_EQ(c.got->PixelFormat(), kq24RGB) << c.name;
    EXPECT_EQ(GreyLevels(c.got.get()), Channel(b, c.pos)) << c.name;
  }
  // One notification for each of the six calls above.
  EXPECT_EQ(finished, 6);
  // An integer above 2 falls back to red, but a negative one gives no picture, nor does an enum
  // value outside the channels. Both calls still notify, which takes the count from 6 to 8.
  EXPECT_EQ(proc->GetRGBChannel(-1), nullptr);
  EXPECT_EQ(proc->GetRGBChannel(static_cast<TKQChannel>(7)), nullptr);
  EXPECT_EQ(finished, 8);

  TKQBitmap r, g, bl;
  proc->GetRGBChannelAll(&r, &g, &bl);
  EXPECT_EQ(GreyLevels(&r), Channel(b, 2));
  EXPECT_EQ(GreyLevels(&g), Channel(b, 1));
  EXPECT_EQ(GreyLevels(&bl), Channel(b, 0));

  // With automatic conversion off, a grey page cannot be read as colours. The getters then return
  // null without notifying, unlike the bad channel numbers above.
  TKQBitmap grey(2, 2, kq8g);
  auto refused = TPictrelProc::CreateFromBitmap(&grey);
  refused->SetAutoConvertFormat(false);
  int refusedFinished = 0;
  refused->OnFinishWork = [&](TObject*) { ++refusedFinished; };
  EXPECT_EQ(refused->GetRGBChannel(kqcRed), nullptr);
  EXPECT_EQ(refused->GetHSVChannel(0), nullptr);
  EXPECT_EQ(refusedFinished, 0);
}

// A getter that has no room for its grey pictures (or for the conversion
// of a grey page it would make first) is refused before anything changes:
// the page keeps its bytes and format and no finish notification comes.
TEST(Channels, ExtractionWithoutRoomIsRefusedFirst) {
  // The name must be the method's own, because the expected message is built from it.
  // GetRGBChannel appears twice to cover its enum and integer overloads.
  struct TCase {
    const char* name;
    std::function<void(TPictrelProc&)> get;
  };
  TKQBitmap r, g, bl;
  const TCase cases[] = {
      {"GetRGBChannel", [](TPictrelProc& p) { p.GetRGBChannel(kqcGreen); }},
      {"GetRGBChannel", [](TPictrelProc& p) { p.GetRGBChannel(1); }},
      {"GetHSVChannel", [](TPictrelProc& p) { p.GetHSVChannel(2); }},
      {"GetRGBChannelAll", [&](TPictrelProc& p) { p.GetRGBChannelAll(&r, &g, &bl); }},
      {"GetHSVChannelAll", [&](TPictrelProc& p) { p.GetHSVChannelAll(&r, &g, &bl); }},
  };
  for (const TCase& c : cases)
    for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
      SCOPED_TRACE(std::string(c.name) + (format == kq8g ? ", kq8g" : ", kq24RGB"));
      TKQBitmap b;
      Pattern(b, 6, 4);
      b.SetPixelFormat(format);
      // Taken after the format change, so it holds what the page looks like just before the
      // refused call.
      const std::vector<TRGB> before = Pixels24(b);
      auto proc = TPictrelProc::CreateFromBitmap(&b);
      int finished = 0;
      proc->OnFinishWork = [&](TObject*) { ++finished; };
      // Both hooks report zero bytes, leaving neither memory nor disk to fall back on. They go in
      // only once the page and proc exist, so that the getter alone meets the shortage.
      kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
      kqtest::THookScope freeDisk(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
      // Stays empty if nothing is thrown, and the comparison below then fails.
      std::string message;
      try {
        c.get(*proc);
      } catch (const EKQException& e) {
        message = e.what();
      }
      // Restored by hand rather than at the end of the scope, because the second call below needs
      // room.
      availableMemory.Restore();
      freeDisk.Restore();
      EXPECT_EQ(message, std::string(c.name) + " refused: its images would exceed the memory available");
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(b.PixelFormat(), format);
      EXPECT_TRUE(Pixels24(b) == before);
      // With room the same call runs and finishes.
      c.get(*proc);
      // One notification even for the getters that fill three pictures.
      EXPECT_EQ(finished, 1);
    }
  // An empty picture has no channel to take: nothing is raised or made.
  TKQBitmap empty;
  auto proc = TPictrelProc::CreateFromBitmap(&empty);
  EXPECT_EQ(proc->GetRGBChannel(kqcRed), nullptr);
  EXPECT_EQ(proc->GetHSVChannel(1), nullptr);
  for (const TCase& c : cases) EXPECT_NO_THROW(c.get(*proc)) << c.name;
}

TEST(Channels, ExtractHSV) {
  TKQBitmap b;
  Fill24(b, 3, 1, {RGB(255, 0, 0), RGB(0, 0, 255), RGB(10, 20, 30)});
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<uint8_t> want[3];
  // Hue runs to 359 and the other two to 99. Each is stretched to a byte with truncating division:
  // hue 240 gives 61200 / 359 = 170, and a full 99 gives 255.
  for (const TRGB& c : Pixels24(b)) {
    int32_t h, s, v;
    KQRGBToHSV(c, h, s, v);
    want[0].push_back(static_cast<uint8_t>(h * 255 / 359));
    want[1].push_back(static_cast<uint8_t>(s * 255 / 99));
    want[2].push_back(static_cast<uint8_t>(v * 255 / 99));
  }
  EXPECT_EQ(want[0][1], 170);  // blue: hue 240
  EXPECT_EQ(GreyLevels(proc->GetHSVChannel(0).get()), want[0]);
  // An index past 2 reads as hue.
  EXPECT_EQ(GreyLevels(proc->GetHSVChannel(5).get()), want[0]);
  EXPECT_EQ(GreyLevels(proc->GetHSVChannel(1).get()), want[1]);
  EXPECT_EQ(GreyLevels(proc->GetHSVChannel(2).get()), want[2]);
  TKQBitmap h, s, v;
  proc->GetHSVChannelAll(&h, &s, &v);
  EXPECT_EQ(GreyLevels(&h), want[0]);
  EXPECT_EQ(GreyLevels(&s), want[1]);
  EXPECT_EQ(GreyLevels(&v), want[2]);
}

TEST(Channels, DisposeRGBIsImageMagicksSwap) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqdispose");
  TKQBitmap b, want;
  ASSERT_TRUE(FromMagick("-size 33x21 -seed 4 plasma:fractal", 33, 21, b));
  // Saved before the channels are swapped, since DisposeChannels overwrites b and ImageMagick must
  // start from the same pixels.
  WritePPM(b, dir / "p.ppm");
  ASSERT_TRUE(FromMagick(dir / "p.ppm" + " -separate -swap 0,2 -combine", 33, 21, want));
  TPictrelProc::CreateFromBitmap(&b)->DisposeChannels("RGB");
  EXPECT_EQ(Pixels24(b), Pixels24(want));
}

// The three letters name the sources of blue, green and red, in that order, in either case; 0
// stands for an empty channel. So BGR changes nothing, while 0GR clears blue and turns (10, 20,
// 30) into (10, 20, 0).
TEST(Channels, DisposeCodes) {
  const TRGB in = RGB(10, 20, 30);
  struct Case {
    const char* code;
    TRGB want;
  } cases[] = {
      {"BGR", in},
      {"bgr", in},
      {"RGB", RGB(30, 20, 10)},
      {"0GR", RGB(10, 20, 0)},
      {"000", RGB(0, 0, 0)},
      {"RRRx", RGB(10, 10, 10)},  // letters after the third are ignored
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, 1, 1, {in});
    TPictrelProc::CreateFromBitmap(&b)->DisposeChannels(c.code);
    EXPECT_EQ(b.GetPixelRGB24(0, 0), c.want) << c.code;

    TKQBitmap w(1, 1, kq48RGB);
    // TRGB48 starts with red, unlike TRGB. The values are the 8-bit pixel times 100, so dividing
    // the result by 100 lets both depths share one expected colour.
    w.SetPixelRGB48(0, 0, TRGB48{1000, 2000, 3000});
    KQApplyDisposeChannels(&w, c.code, nullptr, nullptr);
    const TRGB48 got = w.GetPixelRGB48(0, 0);
    EXPECT_EQ((TRGB{static_cast<uint8_t>(got.b / 100), static_cast<uint8_t>(got.g / 100),
                    static_cast<uint8_t>(got.r / 100)}),
              c.want)
        << c.code << " kq48RGB";
  }
  // Codes that name no three sources are refused; the worker changes nothing.
  for (const char* code : {"RG", "", "RGX", "R1B"}) {
    TKQBitmap b;
    Fill24(b, 1, 1, {in});
    // The method throws on a bad code, whereas the worker called directly below returns quietly. X
    // and 1 are no sources; the only digit accepted is 0.
    EXPECT_THROW(TPictrelProc::CreateFromBitmap(&b)->DisposeChannels(code), EKQException) << code;
    EXPECT_EQ(b.GetPixelRGB24(0, 0), in) << code;
    TKQBitmap w(1, 1, kq48RGB);
    w.SetPixelRGB48(0, 0, TRGB48{1000, 2000, 3000});
    KQApplyDisposeChannels(&w, code, nullptr, nullptr);
    EXPECT_EQ(w.GetPixelRGB48(0, 0), (TRGB48{1000, 2000, 3000})) << code;
  }
}

TEST(Channels, Shift) {
  struct Case {
    const char* name;
    // A fill of -1 repeats the nearest edge pixel into the uncovered area. Other values are cut to
    // the channel's width, so 300 becomes 44 in a byte.
    int32_t dx, dy, fill;
    // The red of output pixel (x, y) from the input pattern.
    int (*red)(int x, int y);
  } cases[] = {
      {"right 10, fill 0", 10, 0, 0, [](int x, int y) { return x < 10 ? 0 : 10 * (x - 10) + y; }},
      {"right 10, repeat", 10, 0, -1, [](int x, int y) { return x < 10 ? y : 10 * (x - 10) + y; }},
      {"up 1, fill 7", 0, -1, 7, [](int x, int y) { return y == 2 ? 7 : 10 * x + y + 1; }},
      {"far beyond, repeat", INT32_MIN, INT32_MAX, -1, [](int, int) { return 10 * 11 + 0; }},
      {"far beyond, fill 300", INT32_MAX, INT32_MIN, 300, [](int, int) { return 300 & 255; }},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    Pattern(b, 12, 3);
    TPictrelProc::CreateFromBitmap(&b)->ShiftChannel(c.dx, c.dy, kqcRed, c.fill);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 12; ++x) {
        const TRGB p = b.GetPixelRGB24(x, y);
        ASSERT_EQ(p.r, c.red(x, y)) << c.name << " at " << x << "," << y;
        // Green and blue must stay where they were.
        ASSERT_EQ(p.g, 100 + x) << c.name;
        ASSERT_EQ(p.b, 200 - y) << c.name;
      }
  }

  TKQBitmap w(3, 1, kq48RGB);
  for (int x = 0; x < 3; ++x)
    w.SetPixelRGB48(x, 0, TRGB48{1, static_cast<uint16_t>(1000 * (x + 1)), 5});
  // In 16-bit channels the fill keeps its low 16 bits, so 65536 + 9 writes 9. Pixel 2 receives the
  // 2000 of pixel 1.
  TPictrelProc::CreateFromBitmap(&w)->ShiftChannel(1, 0, kqcGreen, 65536 + 9);
  EXPECT_EQ(w.GetPixelRGB48(0, 0), (TRGB48{1, 9, 5}));
  EXPECT_EQ(w.GetPixelRGB48(2, 0), (TRGB48{1, 2000, 5}));

  // Not a channel: no undo entry, no notification.
  FakeProcView* view = new FakeProcView();
  TPictrelProc& proc = *new TPictrelProc(view);
  proc.SetAttachedPictrel(view);
  int finished = 0;
  proc.OnFinishWork = [&](TObject*) { ++finished; };
  proc.ShiftChannel(1, 2, static_cast<TKQChannel>(3), 0);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  proc.ShiftChannel(1, 2, kqcBlue, -1);
  // The caption lists dx, dy, the channel's number (blue is 0) and the fill.
  EXPECT_EQ(proc.GetUndoCaption(0), "ShiftChannel 1, 2, 0, -1");
  proc.DisposeChannels("rgb");
  // Index 0 is the newest entry, and the code is kept as it was typed.
  EXPECT_EQ(proc.GetUndoCaption(0), "DisposeChannels rgb");
  delete view;
}

// Starting at the seed, the connected pixels within the tolerance of its colour are repainted. In
// the square, (1, 1) is reached through (0, 1) although z lies between it and the seed's row. a
// and z differ by 190 in red and 10 in the others, so a tolerance of 200 takes in both.
TEST(Casting, CastColorRepaintsTheRegion) {
  const TRGB a = RGB(10, 10, 10), z = RGB(200, 0, 0), paint = RGB(1, 2, 3);
  // Two by two: a z / a a.
  const std::vector<TRGB> square{a, z, a, a};
  struct Case {
    const char* name;
    int32_t w;
    std::vector<TRGB> in;
    int32_t x, y, tolerance;
    std::vector<TRGB> want;
  } cases[] = {
      {"flat, tolerance 0", 4, {a, a, a, a}, 0, 0, 0, {paint, paint, paint, paint}},
      {"connected region", 2, square, 0, 0, 0, {paint, z, paint, paint}},
      {"one-pixel region", 2, square, 1, 0, 0, {a, paint, a, a}},
      {"tolerance spans all", 2, square, 1, 1, 200, {paint, paint, paint, paint}},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, c.w, static_cast<int32_t>(c.in.size()) / c.w, c.in);
    TPictrelProc::CreateFromBitmap(&b)->CastColor(c.x, c.y, paint, c.tolerance);
    EXPECT_EQ(Pixels24(b), c.want) << c.name;
  }
  // A seed outside the picture has an empty region: nothing is painted.
  TKQBitmap b;
  Fill24(b, 2, 2, square);
  // Column 4 is past the width of 2. Tolerance 255 would accept any colour, so only the seed's
  // position can keep the picture unchanged.
  EXPECT_NO_THROW(TPictrelProc::CreateFromBitmap(&b)->CastColor(4, 0, paint, 255));
  EXPECT_EQ(Pixels24(b), square);
}

TEST(Casting, CastAlphaAndFeathering) {
  TKQBitmap b;
  Fill24(b, 3, 2,
         {RGB(0, 0, 0), RGB(0, 0, 0), RGB(90, 90, 90), RGB(0, 0, 0), RGB(90, 90, 90),
          RGB(90, 90, 90)});
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> got;
  proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  // Only the low byte of the alpha counts: 256 + 40 stores 40. The bitmap gains its alpha channel
  // here, with the three connected black pixels at 40 and the rest opaque at 255.
  proc->CastAlpha(0, 0, 256 + 40, 0);
  EXPECT_EQ(got, (std::vector<int>{0, 50, 100}));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_FALSE(b.AlphaChannel()->Full());
  const int want[2][3] = {{40, 40, 255}, {40, 255, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Alpha(x, y), want[y][x]) << x << "," << y;

  // Without an alpha channel feathering only records the undo step.
  FakeProcView* view = new FakeProcView();
  TPictrelProc& owned = *new TPictrelProc(view);
  owned.SetAttachedPictrel(view);
  int finished = 0;
  owned.OnFinishWork = [&](TObject*) { ++finished; };
  owned.FeatherAlphaEdges(3);
  EXPECT_EQ(owned.UndoCount(), 1);
  // The caption's wording differs from the method's name.
  EXPECT_EQ(owned.GetUndoCaption(0), "FeatherEdges 3");
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(owned.WorkingBitmap()->HasAlphaChannel());
  owned.CastAlpha(0, 0, 7, 0);
  EXPECT_EQ(owned.GetUndoCaption(0), "CastAlpha 0, 0, 7, 0");
  delete view;
}

// With a selection the seed is a point of the selection's copy, and only
// selected pixels change.
TEST(Casting, SeedInsideTheSelectionCopy) {
  FakeProcView* view = new FakeProcView();
  TKQBitmap* img = view->GetKQBitmap();
  img->Fill(0);
  img->SetPixelRGB24(0, 0, RGB(9, 9, 9));  // outside the selection
  TPictrelProc proc(nullptr);
  proc.SetAttachedPictrel(view);
  // Both corners are included, so the selection covers columns 2 to 5 and rows 1 to 4.
  view->Mask().SetRectangle(2, 1, 5, 4, 1);
  view->selected = true;
  // Seed (0, 0) means picture pixel (2, 1). Read as a picture position it would hit the lone (9,
  // 9, 9) pixel, and at tolerance 0 the black selection would stay unpainted.
  proc.CastColor(0, 0, RGB(50, 60, 70), 0);
  for (int32_t y = 0; y < img->Height(); ++y)
    for (int32_t x = 0; x < img->Width(); ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 4;
      const TRGB want = inside ? RGB(50, 60, 70) : (x == 0 && y == 0 ? RGB(9, 9, 9) : RGB(0, 0, 0));
      EXPECT_EQ(img->GetPixelRGB24(x, y), want) << x << "," << y;
    }
  delete view;
}
