// Operations at the edges of what they take: a seed outside the picture, a
// code or window outside its range, an empty mask, an empty raw dump, a
// rectangle beside the picture, a frame of no pixels. Each row is one call
// and the state it leaves: the picture's bytes, format and size, its alpha
// channel, the undo entries and finish notifications of the processing
// component, the exception's text and what the call answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acquire/media_decoders.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/raw_dump.h"
#include "proc/pictrel_proc.h"
#include "viewer_test_support.h"

namespace {

struct TState {
  std::vector<uint8_t> bytes;  // the pixels' bytes of every row, top row first
  TKQPixelFormat format = kqnull;
  int32_t width = 0, height = 0;
  bool alpha = false;
  int32_t undo = 0, finishes = 0;
  std::string error;   // the exception's text; empty when none came
  bool answer = true;  // what a call that answers said
};

// Bytes every pixel of which differs from its neighbours.
std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) v.push_back(static_cast<uint8_t>(x * 37 + y * 11 + c * 5));
  return v;
}

void Paint(TKQBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, kq24RGB));
  const std::vector<uint8_t> v = Pattern(w, h);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(b.Scanline(y), v.data() + 3 * static_cast<size_t>(w) * y, 3 * size_t(w));
}

// The state of b over what the call left in s.
TState Look(TKQBitmap& b, TState s = {}) {
  s.format = b.PixelFormat();
  s.width = b.Width();
  s.height = b.Height();
  s.alpha = b.HasAlphaChannel();
  s.bytes.clear();
  if (!b.IsEmpty()) {
    const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      s.bytes.insert(s.bytes.end(), row, row + n);
    }
  }
  return s;
}

// A kq24RGB picture of w x h holding Pattern, and the rest as given.
TState Patterned(int32_t w, int32_t h, int32_t undo, int32_t finishes, std::string error = {}) {
  return {Pattern(w, h), kq24RGB, w, h, false, undo, finishes, std::move(error), true};
}

// Pattern of w x h with the channels of the rectangle x1..x2 - 1, y1..y2 - 1
// inverted, as a Negative of that selection leaves it, with its undo entry
// and finish notification.
TState NegativeOf(int32_t w, int32_t h, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TState s = Patterned(w, h, 1, 1);
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        uint8_t& v = s.bytes[(static_cast<size_t>(y) * w + x) * 3 + c];
        v = static_cast<uint8_t>(255 - v);
      }
  return s;
}

// An empty picture in a pixel format, and nothing else.
TState Empty(TKQPixelFormat Format) {
  return {{}, Format, 0, 0, false, 0, 0, {}, true};
}

// Op on a 5 x 4 picture through the processing component, undo on.
TState OnPicture(const std::function<void(TPictrelProc&)>& Op) {
  TKQBitmap b;
  Paint(b, 5, 4);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.SetAutoUndo(true);
  proc.SetUndoLocation(kqMemory);
  TState s;
  proc.OnFinishWork = [&](TObject*) { ++s.finishes; };
  try {
    Op(proc);
  } catch (const EKQException& e) {
    s.error = e.what();
  }
  s.undo = proc.UndoCount();
  proc.SetAttachedKQBitmap(nullptr);
  return Look(b, s);
}

// Op on a viewer of a 300 x 200 picture (selection in bitmap pixels), then
// a Negative of what it leaves selected.
TState SelectedThenNegative(const std::function<void(TPictrelView&)>& Op) {
  auto v = viewertest::Offscreen(300, 200, 300, 200);
  Paint(*v->KQBitmap(), 300, 200);
  v->SetSelectionBase(kqsbBitmap);
  Op(*v);
  TPictrelProc* proc = v->Proc();
  proc->SetAutoUndo(true);
  TState s;
  proc->OnFinishWork = [&](TObject*) { ++s.finishes; };
  proc->Negative();
  s.undo = proc->UndoCount();
  return Look(*v->KQBitmap(), s);
}

// A 3 x 2 picture through a masked copy with an empty 6 x 4 mask; the copy
// back comes from a 2 x 2 box with an alpha channel.
TState EmptyMaskCopy(int Kind) {
  TKQBitmap source, dest;
  Paint(source, 6, 4);
  Paint(dest, 3, 2);
  TKQMask mask;
  mask.AllocateBits(6, 4, 1);
  TState s;
  if (Kind == 0) s.answer = source.CopyWithMask1(&dest, &mask, static_cast<TColor>(0x00FF00));
  if (Kind == 1) s.answer = source.CopyWithMask1(&dest, &mask);
  if (Kind == 2) {
    TKQBitmap box(2, 2, kq24RGB);
    box.AlphaChannel()->Fill(9);
    s.answer = box.CopyWithMask2(&dest, &mask);
  }
  return Look(dest, s);
}

// A raw dump of an empty picture in Format, loaded into a 5 x 4 kq24RGB
// picture with an alpha channel.
TState EmptyDumpLoaded(TKQPixelFormat Format) {
  TKQBitmap empty;
  (void)empty.Allocate(0, 0, Format);
  std::vector<uint8_t> dump(static_cast<size_t>(KQCalcRAWSize(empty)));
  KQSaveRAWToBufferOrStream(empty, dump.data(), nullptr, false);
  TKQBitmap b;
  Paint(b, 5, 4);
  b.AlphaChannel()->Fill(7);
  TState s;
  s.answer = KQLoadRAWFromBufferOrStream(b, dump.data(), static_cast<int64_t>(dump.size()), nullptr);
  return Look(b, s);
}

// A frame of 0 x 0 of a subtype, decoded into a 5 x 4 grey picture.
TState NoPixelsDecoded(const char* SubType) {
  TKQBitmap b(5, 4, kq8g);
  const uint8_t data[4] = {1, 2, 3, 4};
  TState s;
  s.answer = KQMFFindDecoder(SubType)->Decode(0, 0, 0, data, sizeof data, &b);
  return Look(b, s);
}

}  // namespace

TEST(OperationEdges, EachCallLeavesItsState) {
  const std::string kParameter = " refused: a parameter is out of its range";
  const TRGB paint{1, 2, 3};
  struct TCase {
    std::string name;
    std::function<TState()> run;
    TState want;
  };
  std::vector<TCase> cases = {
      // A seed outside has an empty region: both casts run and change no
      // pixel (no alpha channel made), with an undo entry and a finish.
      {"colour cast from right of the picture",
       [&] { return OnPicture([&](TPictrelProc& p) { p.CastColor(5, 0, paint, 40); }); },
       Patterned(5, 4, 1, 1)},
      {"colour cast from above the picture",
       [&] { return OnPicture([&](TPictrelProc& p) { p.CastColor(2, -1, paint, 255); }); },
       Patterned(5, 4, 1, 1)},
      {"alpha cast from below the picture",
       [] { return OnPicture([](TPictrelProc& p) { p.CastAlpha(2, 4, 9, 255); }); },
       Patterned(5, 4, 1, 1)},
      {"alpha cast from left of the picture",
       [] { return OnPicture([](TPictrelProc& p) { p.CastAlpha(-1, 0, 9, 40); }); },
       Patterned(5, 4, 1, 1)},
      // Codes and windows outside their ranges are refused as such, before
      // anything changes.
      {"channels coded G", [] { return OnPicture([](TPictrelProc& p) { p.DisposeChannels("G"); }); },
       Patterned(5, 4, 0, 0, "DisposeChannels" + kParameter)},
      {"channels coded xyz?",
       [] { return OnPicture([](TPictrelProc& p) { p.DisposeChannels("xyz?"); }); },
       Patterned(5, 4, 0, 0, "DisposeChannels" + kParameter)},
      {"channels of no code",
       [] { return OnPicture([](TPictrelProc& p) { p.DisposeChannels(""); }); },
       Patterned(5, 4, 0, 0, "DisposeChannels" + kParameter)},
      {"local threshold, window 1",
       [] {
         return OnPicture([](TPictrelProc& p) { p.ConvertToBWLocalThreshold(1, kqtMean, 0); });
       },
       Patterned(5, 4, 0, 0, "ConvertToBWLocalThreshold" + kParameter)},
      {"local threshold, window 0",
       [] {
         return OnPicture([](TPictrelProc& p) { p.ConvertToBWLocalThreshold(0, kqtMedian, 0); });
       },
       Patterned(5, 4, 0, 0, "ConvertToBWLocalThreshold" + kParameter)},
      {"local threshold, window -3",
       [] {
         return OnPicture(
             [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(-3, kqtMeanMinMax, 0); });
       },
       Patterned(5, 4, 0, 0, "ConvertToBWLocalThreshold" + kParameter)},
      // A white point has to be a pixel of the picture.
      {"white at a point right of the picture",
       [] { return OnPicture([](TPictrelProc& p) { p.WhiteBalance_WhiteAt(5, 1); }); },
       Patterned(5, 4, 0, 0, "WhiteBalance_WhiteAt refused: its point lies outside the picture")},
      // Masked copies do nothing with an empty mask.
      {"masked copy over a background, empty mask", [] { return EmptyMaskCopy(0); },
       Patterned(3, 2, 0, 0)},
      {"masked copy, empty mask", [] { return EmptyMaskCopy(1); }, Patterned(3, 2, 0, 0)},
      {"masked copy back, empty mask", [] { return EmptyMaskCopy(2); }, Patterned(3, 2, 0, 0)},
      // A rectangle whose corners clamp to one edge holds no pixel: the
      // selection stays as it was, and the Negative inverts what it holds.
      {"rectangle right of and below the picture, after a selection",
       [] {
         return SelectedThenNegative([](TPictrelView& v) {
           v.Select(10, 10, 20, 20);
           v.Select(500, 500, 600, 600);
         });
       },
       NegativeOf(300, 200, 10, 10, 20, 20)},
      {"rectangle left of and above the picture, after a selection",
       [] {
         return SelectedThenNegative([](TPictrelView& v) {
           v.Select(10, 10, 20, 20);
           v.Select(-100, -100, -50, -50);
         });
       },
       NegativeOf(300, 200, 10, 10, 20, 20)},
      {"rectangle right of the picture, rows inside it, added",
       [] {
         return SelectedThenNegative([](TPictrelView& v) {
           v.Select(10, 10, 20, 20);
           v.Select(300, 5, 400, 50, kqspAdd);
         });
       },
       NegativeOf(300, 200, 10, 10, 20, 20)},
      {"rectangle right of and below the picture, no selection",
       [] { return SelectedThenNegative([](TPictrelView& v) { v.Select(500, 500, 600, 600); }); },
       NegativeOf(300, 200, 0, 0, 300, 200)},
      {"rectangle over the corner", [] {
         return SelectedThenNegative([](TPictrelView& v) { v.Select(290, 190, 600, 600); });
       },
       NegativeOf(300, 200, 290, 190, 300, 200)},
  };
  // An empty dump gives an empty picture in its own format, without alpha.
  for (const TKQPixelFormat f : {kq1g, kq8p, kq8g, kq16g, kq24RGB, kq48RGB, kq32RGB})
    cases.push_back({"empty raw dump of format " + std::to_string(f),
                     [f] { return EmptyDumpLoaded(f); }, Empty(f)});
  // A frame of no pixels is an empty kq24RGB picture, and decoded.
  for (const char* subtype : {"RGB24", "YUY2", "I420", "NV12", "RGB32"})
    cases.push_back({std::string("0 x 0 frame of ") + subtype,
                     [subtype] { return NoPixelsDecoded(subtype); }, Empty(kq24RGB)});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TState got = c.run();
    EXPECT_EQ(got.error, c.want.error);
    EXPECT_EQ(got.answer, c.want.answer);
    EXPECT_EQ(got.format, c.want.format);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.alpha, c.want.alpha);
    EXPECT_EQ(got.undo, c.want.undo);
    EXPECT_EQ(got.finishes, c.want.finishes);
    EXPECT_TRUE(got.bytes == c.want.bytes);
  }
}
