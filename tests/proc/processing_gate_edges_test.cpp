// Pictures an operation has nothing to work on, and a selection whose copy
// cannot be made: each ends at the gate, before the undo entry, with no
// conversion and no finish notification. A virtual bitmap (its pixels come
// from an event) is refused with its text; a picture without pixels is left
// as it is quietly; a selection without room for its copy raises out of
// memory.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/fake_proc_view.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "platform/system.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"

namespace {

// An operation and the name SCOPED_TRACE shows when a check fails. run gets its processor from the
// test, so one entry serves many pictures.
struct TOpCase {
  const char* name;
  std::function<void(TPictrelProc&)> run;
};

// Operations that work within a selection. The selection test expects each of them to run out of
// memory, so an entry that needs no copy of the selected box would fail there. The list is built
// on the first call and then shared.
const std::vector<TOpCase>& Ops() {
  static const std::vector<TOpCase> all = {
      {"Negative", [](TPictrelProc& p) { p.Negative(); }},
      {"Blur", [](TPictrelProc& p) { p.Blur(2); }},
      {"Median", [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"Contrast", [](TPictrelProc& p) { p.Contrast(30); }},
      {"HistAutoEqualize", [](TPictrelProc& p) { p.HistAutoEqualize(); }},
      {"Wave", [](TPictrelProc& p) { p.Wave(3, 9, 0, false); }},
  };
  return all;
}

// Geometry: the whole picture, selection aside.
const std::vector<TOpCase>& WholeOps() {
  // These join the virtual bitmap test alone. Had one gone ahead, the size check there would show
  // it: Rotate by 90 turns 23 x 17 into 17 x 23, and Resample gives 31 x 19.
  static const std::vector<TOpCase> all = {
      {"MakeTile", [](TPictrelProc& p) { p.MakeTile(2, 2); }},
      {"Rotate", [](TPictrelProc& p) { p.Rotate(90, kqrBilinear); }},
      {"Resample", [](TPictrelProc& p) { p.Resample(31, 19, rfTriangle, false); }},
  };
  return all;
}

// The outcome of one operation, held by value so that it can be checked after the processor is
// gone.
struct TRun {
  std::string message;  // empty when nothing was raised
  int32_t undo = 0, finishes = 0;
};

// Runs Op and turns a raised EKQException into text; an exception of another type passes through
// and fails the test. The finish handler counts into this call's r, so once this has returned, p
// needs a new handler before it runs anything else.
TRun RunOp(TPictrelProc& p, const TOpCase& Op) {
  TRun r;
  p.OnFinishWork = [&](TObject*) { ++r.finishes; };
  try {
    Op.run(p);
  } catch (const EKQException& e) {
    r.message = e.what();
  }
  // Read after the catch, so an entry left behind by an operation that raised is counted too.
  r.undo = p.UndoCount();
  return r;
}

TEST(ProcessingGateEdges, VirtualBitmapIsRefusedBeforeAnything) {
  std::vector<TOpCase> ops = Ops();
  ops.insert(ops.end(), WholeOps().begin(), WholeOps().end());
  for (TKQPixelFormat f : {kq8g, kq24RGB, kq32RGB, kq48RGB})
    for (const TOpCase& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " format " + std::to_string(int(f)));
      TKQBitmap v;
      v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, TRGB& out) {
        out = TRGB{uint8_t(x * 9), uint8_t(y * 13), 7};
      };
      ASSERT_TRUE(v.Allocate(23, 17, f));
      TPictrelProc p(nullptr);
      p.SetAttachedKQBitmap(&v);
      // Undo is switched on so that a count of 0 means the operation was stopped before its entry,
      // not that recording was off.
      p.SetAutoUndo(true);
      const TRun r = RunOp(p, op);
      EXPECT_EQ(r.message, kKQVirtualBitmapText);
      EXPECT_EQ(r.undo, 0);
      EXPECT_EQ(r.finishes, 0);
      EXPECT_TRUE(v.IsVirtual());
      EXPECT_EQ(v.PixelFormat(), f);
      EXPECT_EQ(v.Width(), 23);
      EXPECT_EQ(v.Height(), 17);
      p.SetAttachedKQBitmap(nullptr);
    }
}

TEST(ProcessingGateEdges, PictureWithoutPixelsIsLeftAlone) {
  for (TKQPixelFormat f : {kq1g, kq8g, kq24RGB})
    for (const TOpCase& op : Ops()) {
      SCOPED_TRACE(std::string(op.name) + " format " + std::to_string(int(f)));
      TKQBitmap b;
      // Zero width with a height of 5 gives a picture that has a format but no pixels.
      b.Allocate(0, 5, f);
      ASSERT_TRUE(b.IsEmpty());
      // With no pixels to compare, a changed format is the visible trace a conversion would leave.
      const TKQPixelFormat before = b.PixelFormat();
      TPictrelProc p(nullptr);
      p.SetAttachedKQBitmap(&b);
      p.SetAutoUndo(true);
      const TRun r = RunOp(p, op);
      EXPECT_EQ(r.message, "");
      EXPECT_EQ(r.undo, 0);
      EXPECT_EQ(r.finishes, 0);
      EXPECT_EQ(b.PixelFormat(), before);
      EXPECT_TRUE(b.IsEmpty());
      p.SetAttachedKQBitmap(nullptr);
    }
}

// No room anywhere: the selection's box cannot be copied.
TEST(ProcessingGateEdges, SelectionWithoutRoomForItsCopyRaisesOutOfMemory) {
  const int32_t W = 60, H = 40;
  for (bool autoUndo : {false, true})
    for (const TOpCase& op : Ops()) {
      SCOPED_TRACE(std::string(op.name) + (autoUndo ? " with undo" : ""));
      auto* view = new FakeProcView();
      TKQBitmap& b = *view->GetKQBitmap();
      ASSERT_TRUE(b.Allocate(W, H, kq24RGB));
      for (int32_t y = 0; y < H; ++y) {
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        // Neighbouring bytes differ by 7, wrapping at 256, so a shifted or partly processed row
        // would not match.
        for (int32_t x = 0; x < W * 3; ++x) row[x] = uint8_t(x * 7 + y);
      }
      TKQMask& m = view->Mask();
      m.AllocateBits(W, H, 1);
      // The rectangle stops short of the picture's edges, so the selection is a true part of it.
      m.SetRectangle(1, 1, W - 2, H - 2, 1);
      m.SyncRect();
      view->selected = true;
      std::vector<std::vector<uint8_t>> before;
      for (int32_t y = 0; y < H; ++y) {
        const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
        before.emplace_back(row, row + W * 3);
      }
      // Declared outside the block because the processor and the hooks end at its closing brace,
      // before the checks.
      TRun r;
      {
        TPictrelProc p(nullptr);
        p.SetAttachedPictrel(view);
        p.SetAutoUndo(autoUndo);
        p.SetUndoLocation(kqMemory);
        // Memory and disk both report one byte free, and reserving file space fails with ENOSPC,
        // so the copy fits neither in memory nor in a file.
        kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{1}; });
        kqtest::THookScope freeDisk(KQSetFreeDiskHook,
                                    [](const std::string&) { return int64_t{1}; });
        kqtest::THookScope reserveFileSpace(KQSetReserveFileSpaceHook,
                                            [](int, int64_t, int64_t) { return ENOSPC; });
        r = RunOp(p, op);
      }
      EXPECT_EQ(r.message, kKQOutOfMemoryText);
      EXPECT_EQ(r.undo, 0);
      EXPECT_EQ(r.finishes, 0);
      // The view is asked again, in case its bitmap is no longer the one b refers to.
      TKQBitmap& a = *view->GetKQBitmap();
      // The format is settled first, because the loop reads W x 3 bytes from a row.
      ASSERT_EQ(a.PixelFormat(), kq24RGB);
      for (int32_t y = 0; y < H; ++y) {
        const auto* row = static_cast<const uint8_t*>(a.GetScanline(y));
        ASSERT_EQ(std::vector<uint8_t>(row, row + W * 3), before[size_t(y)]) << "row " << y;
      }
      // The view goes last, once the processor attached to it is destroyed.
      delete view;
    }
}

}  // namespace
