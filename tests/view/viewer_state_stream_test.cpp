// The selection record, selection files and the saved-selection stack; the
// viewer state stream and the reset; the processing component's selection
// and layer undo through them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/mask.h"
#include "core/streams.h"
#include "support/files.h"
#include "support/peers.h"
#include "viewer_test_support.h"

namespace {

using kqtest::ReadFileBytes;
using kqtest::TScratchDir;
using viewertest::Offscreen;

// Copies the whole content, wherever the stream's position stands, so the result does not change
// when the stream is written again.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// A black image with the selection counted in bitmap pixels, so the numbers given to Select can be
// compared directly with mask coordinates.
std::unique_ptr<TPictrelView> BitmapView(int32_t w, int32_t h) {
  auto v = Offscreen(100, 80, w, h);
  v->KQBitmap()->Fill(0);
  v->SetSelectionBase(kqsbBitmap);
  return v;
}

// Corners are inclusive, while Select takes an exclusive end: Select(2, 2, 6, 6) gives the box 2,
// 2, 5, 5.
struct TBox {
  int32_t x1, y1, x2, y2;
  bool operator==(const TBox&) const = default;
};
TBox SelBox(TPictrelView& v) {
  return TBox{v.SelX1(), v.SelY1(), v.SelX2(), v.SelY2()};
}
TBox MaskBox(TKQMask* m) {
  return TBox{m->X1(), m->Y1(), m->X2(), m->Y2()};
}

std::vector<uint8_t> SelectionRecord(TPictrelView& v) {
  TMemoryStream s;
  v.SaveSelectionToStream(s);
  return Bytes(s);
}

// ---------------------------------------------------------------- selection record

TEST(ViewerSelectionRecord, SizeAndEmptySelection) {
  auto v = BitmapView(10, 10);
  const std::vector<uint8_t> rec = SelectionRecord(*v);
  // 58 bytes of fields and 10 rows of 4 bytes.
  ASSERT_EQ(rec.size(), 98u);
  // Without polygon points the box starts at byte 41, and each point would move it by 8. The
  // offset is not a multiple of 4, hence memcpy. An empty mask stores the largest int32 as its
  // left edge.
  int32_t x1;
  std::memcpy(&x1, rec.data() + 41, 4);
  EXPECT_EQ(x1, std::numeric_limits<int32_t>::max());
  // Loading it removes a selection.
  v->Select(2, 2, 6, 6);
  ASSERT_TRUE(v->Selected());
  TKQMemStream s(rec.data(), static_cast<int64_t>(rec.size()));
  // An empty record is a valid one: the load succeeds and clears the selection, where a damaged
  // record returns false and leaves it.
  EXPECT_TRUE(v->LoadSelectionFromStream(s, {}));
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->PolySelCount(), 0);
}

TEST(ViewerSelectionRecord, SizeChangeOptions) {
  // The saved box covers 70 to 89 in a 100-pixel mask. In an 80-pixel mask, moving shifts it by 10
  // to 60..79 and keeps all 20 pixels; without the option it stays put and is cut to 70..79.
  struct {
    const char* name;
    TKQRSOptions options;
    TBox box;
  } cases[] = {
      {"move to adapt", TKQRSOptions{kqrsMoveToAdapt}, {60, 60, 79, 79}},
      {"none", TKQRSOptions{}, {70, 70, 79, 79}},
  };
  for (bool polygon : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (polygon ? " with polygon" : " mask only"));
      auto big = BitmapView(100, 100);
      big->Select(70, 70, 90, 90);
      // Dropping the points leaves the selection in the mask alone, so the record takes the path
      // without a polygon. The next check confirms that the box survives.
      if (!polygon) big->AnimPolygonClear(big->SelectionPolygon());
      ASSERT_EQ(SelBox(*big), (TBox{70, 70, 89, 89}));
      const std::vector<uint8_t> rec = SelectionRecord(*big);
      auto small = BitmapView(80, 80);
      TKQMemStream s(rec.data(), static_cast<int64_t>(rec.size()));
      ASSERT_TRUE(small->LoadSelectionFromStream(s, c.options));
      EXPECT_TRUE(small->Selected());
      // The mask must take the size of the receiving image, not the 100 pixels of the record.
      EXPECT_EQ(small->SelectionMask()->Width(), 80);
      EXPECT_EQ(small->SelectionMask()->Height(), 80);
      EXPECT_EQ(MaskBox(small->SelectionMask()), c.box);
    }
  }
}

TEST(ViewerSelectionRecord, SyncLayersFollowsTheLayerPosition) {
  // The selection moves by the saved position minus the present one. In the first row that is +10
  // and +20, so 5..9 becomes 15..19 and 25..29; in the third it is +2 and 0. The last row's
  // difference of 4000000000 does not fit in 32 bits and must still end as no selection. Rows
  // without a selection do not use their box.
  struct {
    int32_t savedX, savedY, nowX, nowY;
    TBox box;
    bool selected;
  } cases[] = {
      {10, 20, 0, 0, {15, 25, 19, 29}, true},
      {0, 0, 10, 20, {0, 0, 0, 0}, false},  // moved out above and left
      {-4, -3, -6, -3, {7, 5, 11, 9}, true},
      {2000000000, 0, -2000000000, 0, {0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.savedX) + "," + std::to_string(c.savedY));
    auto v = BitmapView(50, 50);
    // The position is set before saving because the record carries it; the second position, set
    // after saving, is the one the load compares it with.
    v->CurrentLayer()->PosX = c.savedX;
    v->CurrentLayer()->PosY = c.savedY;
    v->Select(5, 5, 10, 10);
    const std::vector<uint8_t> rec = SelectionRecord(*v);
    v->CurrentLayer()->PosX = c.nowX;
    v->CurrentLayer()->PosY = c.nowY;
    TKQMemStream s(rec.data(), static_cast<int64_t>(rec.size()));
    ASSERT_TRUE(v->LoadSelectionFromStream(s, TKQRSOptions{kqrsSyncLayers}));
    EXPECT_EQ(v->Selected(), c.selected);
    // Following the layer keeps only the mask, not the polygon, even where the selection survives,
    // so the box is read from the mask.
    EXPECT_EQ(v->PolySelCount(), 0);
    if (c.selected) EXPECT_EQ(MaskBox(v->SelectionMask()), c.box);
  }
}

TEST(ViewerSelectionRecord, Stack) {
  auto v = BitmapView(30, 30);
  // With an empty stack, restoring and discarding report false.
  EXPECT_FALSE(v->RestoreSelection(true, {}));
  EXPECT_FALSE(v->DiscardSavedSelection());
  v->Select(1, 1, 5, 5);
  v->SaveSelection();
  v->Select(10, 10, 20, 20);
  v->SaveSelection();
  EXPECT_EQ(v->SavedSelectionsCount(), 2);
  v->DeSelect();
  // False restores the top entry and keeps it, true also removes it. That is why the same box
  // comes back twice before the older one appears. Deselecting in between makes sure each box
  // really comes from the stack.
  EXPECT_TRUE(v->RestoreSelection(false, {}));
  EXPECT_EQ(SelBox(*v), (TBox{10, 10, 19, 19}));
  v->DeSelect();
  EXPECT_TRUE(v->RestoreSelection(true, {}));
  EXPECT_EQ(SelBox(*v), (TBox{10, 10, 19, 19}));
  EXPECT_EQ(v->SavedSelectionsCount(), 1);
  EXPECT_TRUE(v->RestoreSelection(true, {}));
  EXPECT_EQ(SelBox(*v), (TBox{1, 1, 4, 4}));
  v->SaveSelection();
  EXPECT_TRUE(v->DiscardSavedSelection());
  EXPECT_EQ(v->SavedSelectionsCount(), 0);
}

TEST(ViewerSelectionRecord, MergeKeepsTheStrongerValue) {
  auto a = BitmapView(20, 20);
  a->SetSelectionMaskDepth(8);
  a->SelectionMask()->SetRectangle(2, 2, 9, 9, 100);
  // Drawing into the mask directly bypasses the viewer, so the box has to be brought up to date
  // before the record stores it.
  a->SelectionMask()->SyncRect();
  const std::vector<uint8_t> rec8 = SelectionRecord(*a);
  auto b = BitmapView(20, 20);
  b->SetSelectionMaskDepth(8);
  b->SelectionMask()->SetRectangle(6, 6, 12, 12, 160);
  // A single weak pixel inside the strong area. There the record's 100 beats 40, while its
  // neighbour (7, 7) keeps 160 over 100.
  b->SelectionMask()->SetRectangle(8, 8, 8, 8, 40);
  b->SelectionMask()->SyncRect();
  TKQMemStream s(rec8.data(), static_cast<int64_t>(rec8.size()));
  ASSERT_TRUE(b->MergeSelectionFromStream(s));
  // This pointer is used again after the second merge, so merging must change the mask in place.
  TKQMask* m = b->SelectionMask();
  EXPECT_EQ(m->GetPixel(2, 2), 100);
  EXPECT_EQ(m->GetPixel(7, 7), 160);
  EXPECT_EQ(m->GetPixel(8, 8), 100);
  EXPECT_EQ(m->GetPixel(12, 12), 160);
  EXPECT_EQ(m->GetPixel(1, 1), 0);
  EXPECT_EQ(MaskBox(m), (TBox{2, 2, 12, 12}));
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(b->PolySelCount(), 0);
  EXPECT_FALSE(m->Full());
  // A set 1-bit pixel is fully selected in an 8-bit mask.
  auto one = BitmapView(20, 20);
  one->Select(15, 0, 18, 3);
  const std::vector<uint8_t> rec1 = SelectionRecord(*one);
  TKQMemStream s1(rec1.data(), static_cast<int64_t>(rec1.size()));
  ASSERT_TRUE(b->MergeSelectionFromStream(s1));
  for (int32_t x = 15; x < 18; ++x) EXPECT_EQ(m->GetPixel(x, 1), 255) << x;
  // A larger record merges only where the viewer's mask reaches.
  auto wide = BitmapView(40, 40);
  // The selection covers 30 to 39, wholly outside a 20-pixel mask. The merge still succeeds but
  // adds nothing.
  wide->Select(30, 30, 40, 40);
  const std::vector<uint8_t> recw = SelectionRecord(*wide);
  TKQMemStream sw(recw.data(), static_cast<int64_t>(recw.size()));
  auto c = BitmapView(20, 20);
  ASSERT_TRUE(c->MergeSelectionFromStream(sw));
  EXPECT_FALSE(c->Selected());
}

TEST(ViewerSelectionRecord, DamagedRecordsLeaveTheSelection) {
  auto v = BitmapView(10, 10);
  v->Select(2, 2, 6, 6);
  const std::vector<uint8_t> good = SelectionRecord(*v);
  // Each row overwrites one 32-bit field: width at 0, height at 4, point count at 8. Depth and box
  // come after the points, hence the 8 * 4 for four points. The mask is 10 wide, so a right edge
  // of 10 is one past its last column, and a left edge of 7 lies beyond the saved right edge of 5.
  struct {
    const char* name;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"negative width", 0, -1},
      {"huge height", 4, 1 << 30},
      {"points beyond the data", 8, 100000},
      {"negative point count", 8, -2},
      {"depth 4", 37 + 8 * 4, 4},
      {"box beyond the mask", 41 + 8 * 4 + 8, 10},
      {"box reversed", 41 + 8 * 4, 7},
  };
  // The offsets above hold only for a record with exactly four points.
  ASSERT_EQ(v->PolySelCount(), 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = good;
    std::memcpy(d.data() + c.offset, &c.value, 4);
    auto w = BitmapView(10, 10);
    w->Select(1, 1, 3, 3);
    // Loading and merging can share one viewer, because the first attempt must leave it as it was.
    for (int merge = 0; merge < 2; ++merge) {
      TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
      EXPECT_FALSE(merge ? w->MergeSelectionFromStream(s) : w->LoadSelectionFromStream(s, {}));
      EXPECT_EQ(SelBox(*w), (TBox{1, 1, 2, 2}));
      EXPECT_EQ(w->PolySelCount(), 4);
    }
  }
  // Cuts the record at every possible length, starting with an empty stream. Asserting stops at
  // the first bad length instead of repeating the failure for the rest.
  for (size_t n = 0; n < good.size(); ++n) {
    auto w = BitmapView(10, 10);
    w->Select(1, 1, 3, 3);
    TKQMemStream s(good.data(), static_cast<int64_t>(n));
    ASSERT_FALSE(w->LoadSelectionFromStream(s, {})) << n;
    ASSERT_EQ(SelBox(*w), (TBox{1, 1, 2, 2})) << n;
  }
}

TEST(ViewerSelectionRecord, Files) {
  TScratchDir dir;
  auto v = BitmapView(30, 30);
  v->Select(3, 4, 9, 12);
  v->SaveSelectionToFile(dir / "sel.bin");
  // The file holds the bare record, with no header of its own.
  EXPECT_EQ(ReadFileBytes(dir / "sel.bin"), SelectionRecord(*v));
  auto w = BitmapView(30, 30);
  EXPECT_TRUE(w->LoadSelectionFromFile(dir / "sel.bin", {}));
  EXPECT_EQ(SelBox(*w), (TBox{3, 4, 8, 11}));
  w->Select(20, 20, 25, 25);
  EXPECT_TRUE(w->MergeSelectionFromFile(dir / "sel.bin"));
  // The box spans both selections: the upper left corner comes from the file, the lower right one
  // from the viewer.
  EXPECT_EQ(SelBox(*w), (TBox{3, 4, 24, 24}));
  // A missing file throws, unlike damaged content, which returns false.
  EXPECT_THROW(w->LoadSelectionFromFile(dir / "missing.bin", {}), EFOpenError);
}

// ---------------------------------------------------------------- undo

TEST(ViewerStreamsUndo, SelectionAndLayersComeBack) {
  auto v = BitmapView(30, 20);
  v->Select(2, 3, 10, 12);
  TPictrelProc* proc = v->Proc();
  proc->SaveUndo(kquSelection);
  v->Select(15, 1, 20, 5);
  proc->Undo();
  EXPECT_EQ(SelBox(*v), (TBox{2, 3, 9, 11}));

  v->DeSelect();
  v->LayersAdd(5, 4, kq24RGB, 7, 8);
  // The added layer is current, so KQBitmap is now its bitmap and the pixel lands in layer 1.
  v->KQBitmap()->SetPixels(1, 1, TRGB{1, 2, 3});
  v->CurrentLayer()->Name = "upper";
  proc->SaveUndo(kquObjectsAndLayers);
  // Changes a pixel, the position and the number of layers, so that the undo has to bring back all
  // three.
  v->KQBitmap()->SetPixels(1, 1, TRGB{9, 9, 9});
  v->CurrentLayer()->PosX = 0;
  v->LayersAdd(3, 3, kq24RGB);
  proc->Undo();
  ASSERT_EQ(v->LayersCount(), 2);
  EXPECT_EQ(v->Layers(1)->Name, "upper");
  EXPECT_EQ(v->Layers(1)->PosX, 7);
  EXPECT_EQ(v->Layers(1)->Bitmap->Pixels(1, 1), (TRGB{1, 2, 3}));
}

// ---------------------------------------------------------------- viewer state

std::unique_ptr<TPictrelView> StateView() {
  auto v = Offscreen(100, 80, 400, 300);
  // These marks go in before a layer is added, while KQBitmap is still the background. One of them
  // lies at (14, 14), where the round trip looks for it.
  for (int32_t y = 0; y < 300; y += 7) v->KQBitmap()->SetPixels(y, y, TRGB{1, 2, 3});
  v->LayersAdd(40, 30, kq24RGB, 5, 6);
  v->KQBitmap()->SetPixels(3, 3, TRGB{7, 8, 9});
  v->CurrentLayer()->Name = "second";
  // A loaded state leaves the last layer current.
  v->SetSelectionBase(kqsbBitmap);
  v->Select(2, 3, 20, 25);
  v->SetZoom(250);
  // The position comes after the zoom, so that a zoom change cannot move it any more.
  v->SetViewXY(120, 40);
  v->SetDisplayGrid(true);
  v->SetBackgroundStyle(kqbsChessboard);
  return v;
}

TEST(ViewerState, RoundTrip) {
  auto v = StateView();
  ASSERT_EQ(v->ViewX(), 120);
  ASSERT_EQ(v->ViewY(), 40);
  TMemoryStream s;
  v->SaveState(s);
  // Saving writes the selection into the state but must neither leave an entry on the stack nor
  // alter the selection.
  EXPECT_EQ(v->SavedSelectionsCount(), 0);
  EXPECT_EQ(SelBox(*v), (TBox{2, 3, 19, 24}));
  // Writing left the position at the end, and loading reads from the current position.
  s.SetPosition(0);
  // The receiving viewer starts with one small image, so both layers and their pixels can only
  // come from the stream.
  auto w = Offscreen(100, 80, 10, 10);
  w->SetSelectionBase(kqsbBitmap);
  w->LoadState(s);
  EXPECT_EQ(w->Zoom(), 250);
  EXPECT_EQ(w->ZoomY(), 250);
  EXPECT_EQ(w->ViewX(), 120);
  EXPECT_EQ(w->ViewY(), 40);
  EXPECT_TRUE(w->DisplayGrid());
  EXPECT_EQ(w->BackgroundStyle(), kqbsChessboard);
  EXPECT_EQ(w->SavedSelectionsCount(), 0);
  ASSERT_EQ(w->LayersCount(), 2);
  EXPECT_EQ(w->Layers(1)->Name, "second");
  EXPECT_EQ(w->Layers(1)->Bitmap->Pixels(3, 3), (TRGB{7, 8, 9}));
  EXPECT_EQ(w->Layers(0)->Bitmap->Pixels(14, 14), (TRGB{1, 2, 3}));
  EXPECT_TRUE(w->Selected());
  EXPECT_EQ(MaskBox(w->SelectionMask()), (TBox{2, 3, 19, 24}));
  EXPECT_EQ(w->LayersCurrent(), 1);
}

TEST(ViewerState, ZoomsThatCannotBeShownAreIgnored) {
  auto v = StateView();
  TMemoryStream s;
  v->SaveState(s);
  // The horizontal zoom, an 8-byte double, follows the 20-byte head and the selection record. The
  // record's length depends on its points and mask, so it is measured.
  const size_t zoomAt = 20 + SelectionRecord(*v).size();
  for (double bad : {std::nan(""), -5.0, 0.0, HUGE_VAL}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> d = Bytes(s);
    std::memcpy(d.data() + zoomAt, &bad, 8);
    TKQMemStream ms(d.data(), static_cast<int64_t>(d.size()));
    auto w = Offscreen(100, 80, 10, 10);
    // 50 differs from both the default 100 and the saved 250, so the result shows which value was
    // kept.
    w->SetZoom(50);
    w->LoadState(ms);
    EXPECT_EQ(w->ZoomX(), 50);
    // Each axis is judged separately: the vertical zoom is still taken from the stream, and so are
    // the layers after it.
    EXPECT_EQ(w->ZoomY(), 250);
    EXPECT_EQ(w->LayersCount(), 2);
  }
}

TEST(ViewerState, OtherStreamsAndDamageChangeNothing) {
  auto v = StateView();
  TMemoryStream state, layers;
  v->SaveState(state);
  v->LayersSaveToStream(layers, -2);
  std::vector<std::vector<uint8_t>> inputs = {Bytes(layers)};
  const std::vector<uint8_t> full = Bytes(state);
  // Tries every length below 400, where the head, selection and settings lie close together, then
  // every 97th, since one load per byte of the image data would take too long.
  for (size_t n = 0; n < full.size(); n += (n < 400 ? 1 : 97))
    inputs.emplace_back(full.begin(), full.begin() + static_cast<long>(n));
  std::vector<uint8_t> v0 = full;
  // Zeroes the last four bytes of the 20-byte head; the rest of the stream stays intact, and it
  // must still be refused.
  std::memset(v0.data() + 16, 0, 4);
  inputs.push_back(v0);
  for (const auto& d : inputs) {
    auto w = Offscreen(100, 80, 10, 10);
    w->SetSelectionBase(kqsbBitmap);
    w->Select(1, 1, 4, 4);
    TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
    w->LoadState(s);
    // Zoom and selection come before the layers in the stream, so a cut far into the image data
    // shows that nothing is applied until the whole stream has been read.
    ASSERT_EQ(w->LayersCount(), 1) << d.size();
    ASSERT_EQ(w->Zoom(), 100) << d.size();
    ASSERT_EQ(SelBox(*w), (TBox{1, 1, 3, 3})) << d.size();
  }
}

TEST(ViewerState, VersionOneStreamOfThePeer) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  TScratchDir dir;
  const std::string script = kqtest::SourcePath("tests/view/layers_stream_peer.py");
  ASSERT_TRUE(kqtest::RunTool("/usr/bin/python3 " + script + " state " + (dir / "state.bin")));
  const std::vector<uint8_t> bytes = ReadFileBytes(dir / "state.bin");
  // The centring byte follows the 20-byte head, the 78-byte record and 25 bytes of fields.
  ASSERT_EQ(bytes[123], 1);
  for (uint8_t centred : {1, 0}) {
    SCOPED_TRACE(int(centred));
    std::vector<uint8_t> d = bytes;
    d[123] = centred;
    TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
    auto w = Offscreen(100, 80, 10, 10);
    // Right alignment is the result of neither byte value, so both passes must change it: 1
    // centres on both axes, 0 gives left and top.
    w->SetImageHorizAlignment(kqhRight);
    w->LoadState(s);
    EXPECT_EQ(w->ImageHorizAlignment(), centred ? kqhCenter : kqhLeft);
    EXPECT_EQ(w->ImageVertAlignment(), centred ? kqvCenter : kqvTop);
    EXPECT_EQ(w->Zoom(), 150);
    EXPECT_FALSE(w->LegacyBitmap());
    EXPECT_EQ(w->ZoomFilter(), rfHermite);
    EXPECT_TRUE(w->DisplayGrid());
    EXPECT_TRUE(w->SelectionOptions().Contains(kqsoAnimated));
    EXPECT_TRUE(w->SelectionOptions().Contains(kqsoMoveable));
    EXPECT_FALSE(w->SelectionOptions().Contains(kqsoSizeable));
    EXPECT_TRUE(w->MouseInteract().Contains(miSelect));
    EXPECT_TRUE(w->ScrollBarsAlwaysVisible());
    ASSERT_EQ(w->LayersCount(), 2);
    EXPECT_EQ(w->Layers(0)->Name, "back");
  }
}

TEST(ViewerState, ResetState) {
  auto v = StateView();
  // Gives the reset an undo step to drop; the count is asserted first so that the final zero means
  // something.
  v->Proc()->SaveUndo(kquImage);
  ASSERT_EQ(v->Proc()->UndoCount(), 1);
  v->ResetState();
  EXPECT_EQ(v->LayersCount(), 1);
  // The one layer that remains has no image.
  EXPECT_TRUE(v->IsEmpty());
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_TRUE(v->Center());
  EXPECT_EQ(v->Proc()->UndoCount(), 0);
}

TEST(ViewerState, Files) {
  TScratchDir dir;
  auto v = StateView();
  // The overloads taking a path are tried with just the layers and the zoom, as the round trip
  // above compares the content in detail.
  v->SaveState(dir / "s.state");
  auto w = Offscreen(100, 80, 10, 10);
  w->LoadState(dir / "s.state");
  EXPECT_EQ(w->LayersCount(), 2);
  EXPECT_EQ(w->Zoom(), 250);
}

}  // namespace
