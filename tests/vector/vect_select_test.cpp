// Selection list, hit tests of objects under the mouse, and grips.

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "core/bitmap.h"
#include "platform/canvas.h"
#include "vect_fixture.h"

namespace {

// One row of the distance table: how the object is set up, the point asked about and the distance
// expected. A result of -1 means that the kind has no distance.
struct DistanceCase {
  const char* name;
  TKQVObjectKind kind;
  TRect rect;
  int32_t pen;
  TBrushStyle brush;
  bool innerSelectable;
  TPoint at;
  double expected;
};

TEST(VectSelect, DistancePerKind) {
  auto v = OffscreenVect();
  // Half the pen is taken off the distance to a line: 4 pixels away with pen 5 leaves about 2, and
  // 3 pixels away with pen 9 leaves 0, not a negative number. A ruler gives the full 4 whatever
  // its pen. For a box with a clear brush the distance is to the nearest side, 10 from the middle
  // of a height of 20.
  const DistanceCase cases[] = {
      {"line", kqkLINE, {10, 10, 50, 10}, 1, bsClear, false, {30, 14}, 4},
      {"line pen 5", kqkLINE, {10, 10, 50, 10}, 5, bsClear, false, {30, 14}, 2},
      {"line pen 9 covers", kqkLINE, {10, 10, 50, 10}, 9, bsClear, false, {30, 13}, 0},
      {"label line", kqkLINELABEL, {10, 10, 50, 10}, 1, bsClear, false, {30, 14}, 4},
      {"label box", kqkLINELABEL, {10, 10, 50, 10}, 1, bsClear, false, {70, 25}, 0},
      {"box outline", kqkBOX, {10, 10, 50, 30}, 1, bsClear, false, {30, 20}, 10},
      {"box filled", kqkBOX, {10, 10, 50, 30}, 1, bsSolid, false, {30, 20}, 0},
      {"box inner selectable", kqkBOX, {10, 10, 50, 30}, 1, bsClear, true, {30, 20}, 0},
      {"box outside", kqkBOX, {10, 10, 50, 30}, 1, bsSolid, false, {30, 36}, 6},
      {"picture inside", kqkBITMAP, {10, 10, 50, 30}, 1, bsClear, false, {30, 20}, 0},
      {"picture outside", kqkBITMAP, {10, 10, 50, 30}, 1, bsClear, false, {30, 40}, 10},
      {"text inside", kqkTEXT, {10, 10, 50, 30}, 1, bsClear, false, {30, 20}, 0},
      {"text outside", kqkTEXT, {10, 10, 50, 30}, 1, bsClear, false, {60, 20}, 10},
      {"ruler ignores pen", kqkRULER, {10, 10, 50, 10}, 5, bsClear, false, {30, 14}, 4},
      {"none", kqkNONE, {10, 10, 50, 30}, 1, bsClear, false, {90, 90}, -1},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t h = v->AddNewObject(c.kind, c.rect, 0, false);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = c.pen;
    o.BrushStyle = c.brush;
    // Set by hand because nothing is painted here. It matters to the label case, whose point (70,
    // 25) is far from the line but inside this box.
    o.DrawnLabelBox = TRect{60, 20, 80, 30};
    v->SetObjBoxInnerSelectable(c.innerSelectable);
    EXPECT_NEAR(v->ObjectDistance(o, c.at.X, c.at.Y), c.expected, 0.5);
  }
  // The setting belongs to the viewer, not to the object, so the last case would otherwise affect
  // the tests below.
  v->SetObjBoxInnerSelectable(false);
  // Ellipses and arcs: near the outline, far from it at the centre unless filled.
  for (TKQVObjectKind kind : {kqkELLIPSE, kqkARC}) {
    SCOPED_TRACE(kind);
    TKQVObject& o = *v->GetObj(v->AddNewObject(kind, TRect{10, 10, 50, 30}, 0, false));
    // (30, 10) is the top of the outline and (30, 20) the centre, 10 pixels from the nearest part
    // of it.
    EXPECT_LT(v->ObjectDistance(o, 30, 10), 2);
    EXPECT_GT(v->ObjectDistance(o, 30, 20), 5);
    o.BrushStyle = bsSolid;
    // One line covers both kinds: filling gives an ellipse an inside with distance 0, while an arc
    // has none and keeps its distance.
    EXPECT_EQ(v->ObjectDistance(o, 30, 20) == 0, kind == kqkELLIPSE);
    o.BrushStyle = bsClear;
    v->SetObjBoxInnerSelectable(true);
    EXPECT_EQ(v->ObjectDistance(o, 30, 20) == 0, kind == kqkELLIPSE);
    v->SetObjBoxInnerSelectable(false);
  }
  // A copy is changed, so the stored object keeps its valid kind.
  TKQVObject odd = *v->GetObj(0);
  odd.Kind = static_cast<TKQVObjectKind>(77);
  EXPECT_EQ(v->ObjectDistance(odd, 0, 0), -1);

  // Polylines: open, closed and filled; the stored points are mapped.
  const int32_t p = v->AddNewObject(kqkPOLYLINE, TRect{0, 0, 0, 0}, 0, false);
  v->SetObjPolylinePoints(p, {{0, 0}, {20, 0}, {20, 20}});
  TKQVObject& po = *v->GetObj(p);
  EXPECT_NEAR(v->ObjectDistance(po, 10, 3), 3, 1e-9);
  // Both sides are 15 away from (5, 15). Closing adds the diagonal from (20, 20) to (0, 0), which
  // is nearer: 10 / sqrt(2) = sqrt(50), about 7.07.
  EXPECT_NEAR(v->ObjectDistance(po, 5, 15), 15, 1e-9);  // open: no closing side
  po.PolyClosed = true;
  EXPECT_NEAR(v->ObjectDistance(po, 5, 15), std::sqrt(50.0), 1e-9);
  // Inside the triangle but not filled, the point is measured to the nearest side, 5 away. With a
  // solid brush the same point gives 0.
  EXPECT_NEAR(v->ObjectDistance(po, 15, 5), 5, 1e-9);
  po.BrushStyle = bsSolid;
  EXPECT_EQ(v->ObjectDistance(po, 15, 5), 0);
  // The stored points stay as they are and are scaled when measured, so the side at x = 20 is now
  // at x = 40 and the point below lies on it.
  v->SetObjRect(p, TRect{0, 0, 40, 20});  // stretched twice across
  po.BrushStyle = bsClear;
  po.PolyClosed = false;
  EXPECT_NEAR(v->ObjectDistance(po, 40, 10), 0, 1e-9);

  // Angles: the open polyline through the placed points.
  const int32_t a = v->AddNewObject(kqkANGLE, TRect{0, 0, 0, 0}, 0, false);
  v->SetObjAnglePoints(a, {{10, 10}, {30, 10}, {30, 30}});
  EXPECT_NEAR(v->ObjectDistance(*v->GetObj(a), 20, 13), 3, 1e-9);
  // A closing side from (30, 30) to (10, 10) would be about 14 away; the expected 20 shows that an
  // angle has none.
  EXPECT_NEAR(v->ObjectDistance(*v->GetObj(a), 10, 30), 20, 1e-9);  // open: no closing side
}

TEST(VectSelect, PictureAlphaDecides) {
  FormWithVect f;
  VectProbe* v = f.view;
  TKQBitmap pic(10, 10, kq24RGB);
  pic.Fill(0);
  TKQBitmap* alpha = pic.AlphaChannel();
  for (int y = 0; y < 10; ++y) {
    auto* row = static_cast<uint8_t*>(alpha->GetScanline(y));
    // The left five columns are transparent and the right five opaque.
    for (int x = 0; x < 10; ++x) row[x] = x < 5 ? 0 : 255;
  }
  // The 10 by 10 picture fills 20 by 20 pixels, so a picture column is two pixels wide. x = 12
  // falls on column 1, which is transparent, and x = 26 on column 8, which is opaque.
  const int32_t h = v->AddNewObject(kqkBITMAP, TRect{10, 10, 29, 29}, 0, false);
  v->SetObjBitmap(h, &pic);
  v->SetMaxSelectionDistance(5);
  KQTestHost::ProcessPaints();
  double d = 0;
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(12), v->YBmp2Scr(20), true, d), -3);  // transparent
  // A transparent spot is treated as 1000 away, far beyond the limit of 5, so the picture is
  // missed although the pointer is within its rectangle.
  EXPECT_EQ(d, 1000);
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(26), v->YBmp2Scr(20), true, d), h);
  // With the alpha ignored, the whole rectangle counts again.
  v->SetObjBitmapHandleTransparencyOnSel(false);
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(12), v->YBmp2Scr(20), true, d), h);
}

TEST(VectSelect, HitTestPicksUpperNearestAndHonoursLimits) {
  // Held in an optional so that emplace can replace the form by a fresh one halfway. Pointers
  // taken from the old form are dead after that, which is why the later parts fetch their own.
  std::optional<FormWithVect> f(std::in_place);
  VectProbe* v = f->view;
  const int32_t back = v->AddNewObject(kqkBOX, TRect{10, 10, 50, 40}, 0, false);
  const int32_t front = v->AddNewObject(kqkBOX, TRect{30, 20, 70, 60}, 0, false);
  v->GetObj(back)->BrushStyle = bsSolid;
  v->GetObj(front)->BrushStyle = bsSolid;
  KQTestHost::ProcessPaints();
  // A starting value that no distance can have, to show that the call writes the result.
  double d = -5;
  // (40, 30) is inside both boxes and the distance is 0 for both; the one added later lies above
  // and wins.
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(40), v->YBmp2Scr(30), true, d), front);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(15), v->YBmp2Scr(15), true, d), back);
  // Unselectable objects are skipped only when asked; hidden ones always.
  v->GetObj(front)->Style = TKQVStyle{kqvsVisible};
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(40), v->YBmp2Scr(30), true, d), back);
  EXPECT_EQ(v->FindObjectAt(v->XBmp2Scr(40), v->YBmp2Scr(30), d), front);
  v->GetObj(front)->Style = TKQVStyle{kqvsSelectable};
  EXPECT_EQ(v->FindObjectAt(v->XBmp2Scr(40), v->YBmp2Scr(30), d), back);

  // The distance limit is in client pixels: 5 at 200 % is 2.5 bitmap pixels.
  f.emplace();
  VectProbe* w = f->view;
  const int32_t line = w->AddNewObject(kqkLINE, TRect{10, 10, 60, 10}, 0, false);
  w->SetZoom(200);
  KQTestHost::ProcessPaints();
  w->SetMaxSelectionDistance(5);
  // The pointer is 4 bitmap pixels below the line, more than 2.5, so there is no hit. At y = 12 it
  // is 2 pixels off and the line is found.
  EXPECT_EQ(w->HitTestObjects(w->XBmp2Scr(30), w->YBmp2Scr(14), true, d), -3);
  EXPECT_NEAR(d, 4, 1e-9);  // the distance found is kept
  EXPECT_EQ(w->HitTestObjects(w->XBmp2Scr(30), w->YBmp2Scr(12), true, d), line);
  // A limit of -1 means any distance will do, so the miss above becomes a hit.
  w->SetMaxSelectionDistance(-1);
  EXPECT_EQ(w->HitTestObjects(w->XBmp2Scr(30), w->YBmp2Scr(14), true, d), line);
  // Nothing at all: -3 and the largest distance.
  f.emplace();
  VectProbe* e = f->view;
  EXPECT_EQ(e->HitTestObjects(5, 5, true, d), -3);
  EXPECT_EQ(d, 2147483647.0);
}

TEST(VectSelect, AnchoredObjectsOfAnotherLayerAreSkipped) {
  FormWithVect f;
  VectProbe* v = f.view;
  // The second layer is 30 by 20 at (60, 50) and so covers x 60 to 89 and y 50 to 69.
  v->LayersAdd(30, 20, kq24RGB, 60, 50);
  v->Update();
  KQTestHost::ProcessPaints();
  ASSERT_EQ(v->LayersCount(), 2);
  // The coordinates of an anchored object are relative to its layer: this box begins at (0, 0) and
  // still lies under (70, 60) of the picture.
  const int32_t onTop = v->AddNewObject(kqkBOX, TRect{0, 0, 29, 19}, 0, false);
  v->GetObj(onTop)->Layer = 1;
  v->GetObj(onTop)->BrushStyle = bsSolid;
  const int32_t below = v->AddNewObject(kqkBOX, TRect{0, 0, 99, 79}, 0, false);
  v->GetObj(below)->BrushStyle = bsSolid;
  double d = 0;
  // Over the small layer only its own objects count, though the other lies above.
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(70), v->YBmp2Scr(60), true, d), onTop);
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(10), v->YBmp2Scr(10), true, d), below);
  v->SetObjAnchorToLayers(false);
  // Without anchoring the layers no longer matter and the order of the objects decides, which puts
  // the one added later in front.
  EXPECT_EQ(v->HitTestObjects(v->XBmp2Scr(70), v->YBmp2Scr(60), true, d), below);
}

TEST(VectSelect, SelectionListOperations) {
  auto v = OffscreenVect();
  int fired = 0;
  // Counts the selection events, which don't match the changes of the list one to one.
  v->OnSelectObject = [&](TObject*) { ++fired; };
  const int32_t a = v->AddNewObject(kqkBOX, TRect{0, 0, 10, 10}, 0, false);
  const int32_t locked = v->AddNewObject(kqkBOX, TRect{0, 0, 10, 10}, 0, false);
  v->GetObj(locked)->Style = TKQVStyle{kqvsVisible};
  v->AddSelObject(locked);  // not selectable: nothing joins, but the event comes
  EXPECT_EQ(v->SelObjectsCount(), 0);
  EXPECT_EQ(fired, 1);
  v->AddSelObject(a);
  v->AddSelObject(a);  // already selected: nothing
  EXPECT_EQ(v->SelObjectsCount(), 1);
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(v->IsSelObject(a));
  EXPECT_EQ(v->GetSelObjects(0), a);
  // An index outside the list gives -1 and no error, unlike a wrong object handle, which raises
  // one.
  EXPECT_EQ(v->GetSelObjects(1), -1);
  EXPECT_EQ(v->GetSelObjects(-1), -1);
  v->UnSelObject(locked);  // not selected: no event
  EXPECT_EQ(fired, 2);
  v->UnSelObject(a);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(v->SelObjectsCount(), 0);

  // Select all: only objects wholly within 0..1000000.
  const int32_t negative = v->AddNewObject(kqkBOX, TRect{-5, 0, 10, 10}, 0, false);
  const int32_t beyond = v->AddNewObject(kqkBOX, TRect{10, 10, 1000001, 20}, 0, false);
  // The corners are given in reverse and put in order before the check. The limit itself is
  // allowed: 1000000 passes and 1000001 does not.
  const int32_t edge = v->AddNewObject(kqkLINE, TRect{1000000, 1000000, 0, 0}, 0, false);
  v->SelAllObjects();
  EXPECT_TRUE(v->IsSelObject(a));
  EXPECT_TRUE(v->IsSelObject(edge));  // lines are ordered first
  EXPECT_FALSE(v->IsSelObject(negative));
  EXPECT_FALSE(v->IsSelObject(beyond));
  EXPECT_FALSE(v->IsSelObject(locked));
  EXPECT_TRUE(v->IsSelObject(kKQVLast));  // -2: the last record
  v->UnSelAllObjects();
  EXPECT_EQ(v->SelObjectsCount(), 0);
  ExpectKQError([&] { v->AddSelObject(99); }, "Invalid object index");
}

TEST(VectSelect, SelectAtPointShiftAndPressRules) {
  FormWithVect f;
  VectProbe* v = f.view;
  std::vector<int32_t> selectedEvents, deselectedEvents;
  // The two lists record what the user's actions report, in order, apart from the selection
  // itself.
  v->OnUserSelectObject = [&](TObject*, int32_t h) { selectedEvents.push_back(h); };
  v->OnUserDeselectObject = [&](TObject*, int32_t h) { deselectedEvents.push_back(h); };
  const int32_t a = v->AddNewObject(kqkBOX, TRect{10, 10, 30, 30}, 0, false);
  const int32_t b = v->AddNewObject(kqkBOX, TRect{50, 10, 70, 30}, 0, false);
  v->GetObj(a)->BrushStyle = bsSolid;
  v->GetObj(b)->BrushStyle = bsSolid;
  v->SetMaxSelectionDistance(5);  // else the nearest object is hit from anywhere
  KQTestHost::ProcessPaints();
  // Client points inside a, inside b and on empty space, converted after painting.
  const int32_t ax = v->XBmp2Scr(20), ay = v->YBmp2Scr(20);
  const int32_t bx = v->XBmp2Scr(60), by = v->YBmp2Scr(20);
  const int32_t ex = v->XBmp2Scr(40), ey = v->YBmp2Scr(60);
  // The handles come in the order in which they joined, so {b, a} below also checks that Shift
  // appends.
  const auto selection = [&] {
    std::vector<int32_t> r;
    for (int32_t i = 0; i < v->SelObjectsCount(); ++i) r.push_back(v->GetSelObjects(i));
    return r;
  };

  // The last argument tells a press (true) from a release (false). The viewer starts with
  // selection on press, so a press on an unselected object acts at once.
  v->SelectAtPoint({}, ax, ay, true);
  EXPECT_EQ(selection(), (std::vector<int32_t>{a}));
  EXPECT_EQ(selectedEvents, (std::vector<int32_t>{a}));
  v->SelectAtPoint({}, bx, by, true);
  EXPECT_EQ(selection(), (std::vector<int32_t>{b}));
  EXPECT_EQ(deselectedEvents, (std::vector<int32_t>{a}));
  v->SelectAtPoint(TShiftState{ssShift}, ax, ay, true);
  EXPECT_EQ(selection(), (std::vector<int32_t>{b, a}));
  // A press on a selected object waits for the release.
  v->SelectAtPoint({}, bx, by, true);
  // The flag remembers that the press found its object already selected and left the selection
  // alone, so that a drag could move both. The release acts on it and clears it.
  EXPECT_TRUE(v->SelectOnMouseDownWasSelected());
  EXPECT_EQ(selection(), (std::vector<int32_t>{b, a}));
  v->SelectAtPoint({}, bx, by, false);  // the release leaves it alone selected
  EXPECT_FALSE(v->SelectOnMouseDownWasSelected());
  EXPECT_EQ(selection(), (std::vector<int32_t>{b}));
  // Shift on a selected object deselects it; on empty space keeps the rest.
  v->SelectAtPoint(TShiftState{ssShift}, ax, ay, false);
  EXPECT_EQ(selection(), (std::vector<int32_t>{b, a}));
  v->SelectAtPoint(TShiftState{ssShift}, bx, by, false);
  EXPECT_EQ(selection(), (std::vector<int32_t>{a}));
  v->SelectAtPoint(TShiftState{ssShift}, ex, ey, false);
  EXPECT_EQ(selection(), (std::vector<int32_t>{a}));
  deselectedEvents.clear();
  // A click on empty space without Shift clears the selection and reports each object let go, here
  // a.
  v->SelectAtPoint({}, ex, ey, false);
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(deselectedEvents, (std::vector<int32_t>{a}));
  // Without select-on-press a press on a selected object acts at once.
  v->SetSelectOnMouseDown(false);
  v->SelectAtPoint({}, ax, ay, true);
  // With the setting off the press no longer waits: the plain press has selected a and the Shift
  // press removes it immediately.
  v->SelectAtPoint(TShiftState{ssShift}, ax, ay, true);
  EXPECT_TRUE(selection().empty());
}

TEST(VectSelect, GripAtPointOrderAndDowngrades) {
  FormWithVect f;
  VectProbe* v = f.view;
  const int32_t box = v->AddNewObject(kqkBOX, TRect{20, 20, 60, 40}, 0, false);
  v->GetObj(box)->BrushStyle = bsSolid;
  v->AddSelObject(box);
  KQTestHost::ProcessPaints();
  // Takes bitmap coordinates and hands back the result of GripAtPoint, with the grip written to g.
  const auto at = [&](int32_t bx, int32_t by, TKQVGripping& g) {
    return v->GripAtPoint(v->XBmp2Scr(bx), v->YBmp2Scr(by), g);
  };
  struct Case {
    TPoint p;
    TKQVGripping grip;
  } cases[] = {
      {{20, 20}, kqgrTopLeft},
      {{60, 40}, kqgrBottomRight},
      {{30, 30}, kqgrTranslation},
      {{60, 20}, kqgrTopRight},
      {{20, 40}, kqgrBottomLeft},
      {{20, 30}, kqgrLeft},
      {{60, 30}, kqgrRight},
      {{40, 20}, kqgrUpper},
      {{40, 40}, kqgrBottom},
      {{16, 16}, kqgrTopLeft},
      {{24, 20}, kqgrTopLeft},  // grips are 5 each side, right edge
                                // out
      {{25, 20}, kqgrTranslation},
      {{90, 70}, kqgrNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.X << "," << c.p.Y);
    // No case expects this value, so a grip left unwritten would show, also where none is found.
    TKQVGripping g = kqgrAngle2;
    // The result is a position in the selection list, not an object handle: the label and the
    // angle further down are later objects, but alone in the selection they give 0 too. -4 means
    // no grip.
    EXPECT_EQ(at(c.p.X, c.p.Y, g), c.grip == kqgrNone ? -4 : 0);
    EXPECT_EQ(g, c.grip);
  }
  TKQVGripping g = kqgrNone;
  // A corner that may not resize turns into a grip for moving. With kqvsMoveable gone as well, the
  // same corner yields nothing.
  v->GetObj(box)->Style = TKQVStyle{kqvsSelectable, kqvsMoveable, kqvsVisible};
  EXPECT_EQ(at(20, 20, g), 0);
  EXPECT_EQ(g, kqgrTranslation);  // not sizeable
  v->GetObj(box)->Style = TKQVStyle{kqvsSelectable, kqvsVisible};
  EXPECT_EQ(at(20, 20, g), -4);
  EXPECT_EQ(g, kqgrNone);  // neither

  // With the central grip only the diamond moves.
  v->GetObj(box)->Style = TKQVStyle{kqvsSelectable, kqvsMoveable, kqvsSizeable, kqvsVisible};
  v->SetUseCentralGrip(true);
  // (30, 30) is inside the box but off its centre (40, 30), so with the central grip it no longer
  // moves the object.
  EXPECT_EQ(at(30, 30, g), -4);
  EXPECT_EQ(at(40, 30, g), 0);
  EXPECT_EQ(g, kqgrTranslation);
  v->SetUseCentralGrip(false);
  v->UnSelAllObjects();

  // Lines have only their two ends; line labels also their label box.
  const int32_t label = v->AddNewObject(kqkLINELABEL, TRect{20, 50, 60, 50}, 0, false);
  v->GetObj(label)->DrawnLabelBox = TRect{70, 60, 90, 70};
  v->AddSelObject(label);
  EXPECT_EQ(at(40, 50, g), 0);
  EXPECT_EQ(g, kqgrTranslation);  // on the line, not the middle grip
  EXPECT_EQ(at(80, 65, g), 0);
  // The label's box counts as the bottom right grip even in its middle, so dragging the label
  // takes the second end of the line along.
  EXPECT_EQ(g, kqgrBottomRight);
  v->UnSelAllObjects();

  const int32_t angle = v->AddNewObject(kqkANGLE, TRect{0, 0, 0, 0}, 0, false);
  v->SetObjAnglePoints(angle, {{10, 10}, {40, 10}, {40, 50}});
  v->AddSelObject(angle);
  // The third point is hit at (41, 49), one pixel off, to show the tolerance. (25, 30) is 15
  // pixels from the nearer side of the angle and still takes hold of the whole of it.
  for (auto [p, grip] :
       {std::pair{TPoint{10, 10}, kqgrAngle0}, std::pair{TPoint{40, 10}, kqgrAngle1},
        std::pair{TPoint{41, 49}, kqgrAngle2}, std::pair{TPoint{25, 30}, kqgrTranslation}}) {
    EXPECT_EQ(at(p.X, p.Y, g), 0);
    EXPECT_EQ(g, grip);
  }
}

// Draws the selection's grips on a white picture of the client area.
struct GripProbe {
  // The canvas lives only inside the constructor, so the drawing is finished before the pixels are
  // read. On a white ground, a pixel that is not white was drawn.
  explicit GripProbe(TPictrelVect& v) : pic(v.GetClientWidth(), v.GetClientHeight(), kq24RGB) {
    pic.Fill(static_cast<double>(0xFFFFFF));
    TCanvas c(pic.VclBitmap());
    v.DrawSelectionGrips(&c);
  }
  // The comparison is exact, so even a faint tint counts as drawn.
  bool White(int32_t x, int32_t y) {
    const TRGB p = pic.Pixels(x, y);
    return p.r == 255 && p.g == 255 && p.b == 255;
  }
  TRGB At(int32_t x, int32_t y) { return pic.Pixels(x, y); }
  TKQBitmap pic;
};

TEST(VectSelect, DrawnGripsSitAtTheirPlaces) {
  FormWithVect f;
  VectProbe* v = f.view;
  const int32_t box = v->AddNewObject(kqkBOX, TRect{20, 20, 60, 40}, 0, false);
  v->AddSelObject(box);
  KQTestHost::ProcessPaints();
  const int32_t x1 = v->XBmp2Scr(20), y1 = v->YBmp2Scr(20), x2 = v->XBmp2Scr(60),
                y2 = v->YBmp2Scr(40);
  const int32_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
  // The four corners come first, then the middles of the four sides.
  const TPoint places[8] = {{x1, y1}, {x2, y2}, {x2, y1}, {x1, y2},
                            {x1, my}, {x2, my}, {mx, y1}, {mx, y2}};
  {
    // A probe keeps the picture of the moment it is made, so each block makes a new one after the
    // settings have changed.
    GripProbe probe(*v);  // circles of the pale grip brush, translucent
    for (const TPoint& p : places) {
      SCOPED_TRACE(testing::Message() << p.X << "," << p.Y);
      const TRGB c = probe.At(p.X, p.Y);
      EXPECT_EQ(c.r, 255);
      // The brush covers the white with a weight of 180 in 255: (186 * 180 + 255 * 75) / 255 is
      // about 206 for blue. Red stays at 255.
      EXPECT_NEAR(c.b, (0xBA * 180 + 255 * 75) / 255, 3);
      EXPECT_TRUE(probe.White(p.X - 5, p.Y - 5));  // a circle leaves the corner
    }
    EXPECT_TRUE(probe.White(mx, my));
    // A spot on the way between two grips: the corner's reaches 5 pixels and the next one is
    // centred 20 further on.
    EXPECT_TRUE(probe.White(x1 + 10, y1 + 3));
  }
  v->SetObjGripShape(kqgsBox);
  v->SetUseCentralGrip(true);
  {
    GripProbe probe(*v);
    for (const TPoint& p : places) EXPECT_FALSE(probe.White(p.X - 5, p.Y - 5));
    // The centre is taken from the full width, both end pixels included.
    const int32_t cx = x1 + (x2 - x1 + 1) / 2, cy = y1 + (y2 - y1 + 1) / 2;
    EXPECT_FALSE(probe.White(cx, cy));         // the diamond
    // Four pixels aside and four up is outside the slanted edge of the diamond, while four
    // straight up is still within it.
    EXPECT_TRUE(probe.White(cx - 4, cy - 4));  // beside its tips
    EXPECT_FALSE(probe.White(cx, cy - 4));
  }
  v->SetUseCentralGrip(false);
  // A picture replaces the shapes and sets the grip size.
  TPicture picture;
  const auto red = SolidPicture(20, 11, static_cast<double>(0x0000FF));  // TColor red
  picture.SetBitmap(red->VclBitmap());
  v->SetObjGripImage(&picture);
  // The size is half the picture's width, 20 / 2 = 10.
  EXPECT_EQ(v->ObjGripSize(), 10);
  {
    GripProbe probe(*v);
    const TRGB c = probe.At(x1, y1);
    EXPECT_EQ(std::tie(c.r, c.g, c.b), std::make_tuple(uint8_t{255}, uint8_t{0}, uint8_t{0}));
    // The picture is centred on the corner: 10 pixels to the left and 11 / 2 = 5 upwards. The row
    // above that, at -6, must be untouched.
    EXPECT_FALSE(probe.White(x1 - 10, y1 - 5));
    EXPECT_TRUE(probe.White(x1 - 10, y1 - 6));
  }
  v->SetObjGripImage(nullptr);
  // The picture had changed the size, so it is set again along with the return to the shapes.
  v->SetObjGripSize(5);
  // The object can be selected but asks for hidden grips, so all eight places must stay white.
  v->GetObj(box)->Style = TKQVStyle{kqvsSelectable, kqvsVisible, kqvsHideGrips};
  {
    GripProbe probe(*v);
    for (const TPoint& p : places) EXPECT_TRUE(probe.White(p.X, p.Y));
  }
}

TEST(VectSelect, PolylinePointAndSegmentLookups) {
  FormWithVect f;
  VectProbe* v = f.view;
  const int32_t p = v->AddNewObject(kqkPOLYLINE, TRect{0, 0, 0, 0}, 0, false);
  v->SetObjPolylinePoints(p, {{10, 10}, {50, 10}, {50, 40}});
  v->Update();
  KQTestHost::ProcessPaints();
  // The lookup works on selected polylines only, so the same point gives -1 until AddSelObject.
  EXPECT_EQ(v->PolylinePointAt(v->XBmp2Scr(50), v->YBmp2Scr(10)), -1);  // not selected
  v->AddSelObject(p);
  TKQBitmap canvas(v->GetClientWidth(), v->GetClientHeight(), kq24RGB);
  // Drawing fills DrawnPoints, which the lookups compare with. It goes to a bitmap as large as the
  // client area, so its coordinates are those of the mouse.
  ASSERT_TRUE(v->DrawObject(v->GetObj(p), p, &canvas, false, true, 1, false, 0, false, false));
  const TKQVObject& o = *v->GetObj(p);
  ASSERT_EQ(o.DrawnPointsCount, 3);
  const TPoint d1 = o.DrawnPoints[1];
  // A point is hit up to 3 pixels away along either axis; 4 is too far.
  EXPECT_EQ(v->PolylinePointAt(d1.X + 3, d1.Y - 3), 1);
  EXPECT_EQ(v->PolylinePointAt(d1.X + 4, d1.Y), -1);
  const TPoint d0 = o.DrawnPoints[0];
  // A segment has the number of its first point, so 0 runs from point 0 to point 1.
  EXPECT_EQ(v->PolylineSegmentAt(d0.X + 5, d0.Y + 1), 0);
  EXPECT_EQ(v->PolylineSegmentAt(d1.X - 1, d1.Y + 10), 1);
  EXPECT_EQ(v->PolylineSegmentAt(d0.X + 10, d0.Y + 10), -1);
  v->SetObjPolylineClosed(p, true);
  // Drawn again because the polyline was closed after the last drawing.
  v->DrawObject(v->GetObj(p), p, &canvas, false, true, 1, false, 0, false, false);
  const TPoint d2 = o.DrawnPoints[2];
  // The closing side runs from the last point to the first and takes the last point's number, 2.
  EXPECT_EQ(v->PolylineSegmentAt((d0.X + d2.X) / 2, (d0.Y + d2.Y) / 2), 2);
}

}  // namespace

namespace {

TEST(VectSelect, PictureGripsOnTheZoomedPixelEdge) {
  FormWithVect f;
  VectProbe* v = f.view;
  const int32_t h = v->AddNewObject(kqkBITMAP, TRect{10, 10, 30, 20}, 0, false);
  v->AddSelObject(h);
  v->SetZoom(200);
  KQTestHost::ProcessPaints();
  TKQVGripping g = kqgrNone;
  // At 200 % a bitmap pixel is two client pixels wide. The picture's last pixel, 30, ends one
  // before the start of pixel 31, and that outer edge is where the grip is centred.
  const int32_t fx = v->XBmp2Scr(31) - 1, fy = v->YBmp2Scr(21) - 1;
  // If both positions were the same, the test could not tell the outer edge from the start of the
  // pixel.
  ASSERT_NE(fx, v->XBmp2Scr(30));
  EXPECT_EQ(v->GripAtPoint(fx + 4, fy + 4, g), 0);
  EXPECT_EQ(g, kqgrBottomRight);
  // This is 6 client pixels before the outer edge and so out of the grip's reach of 5. A grip
  // centred on the start of pixel 30 would still have covered it.
  EXPECT_EQ(v->GripAtPoint(v->XBmp2Scr(30) - 5, v->YBmp2Scr(20) - 5, g), 0);
  EXPECT_EQ(g, kqgrTranslation);  // inside the picture, no longer its corner grip
}

}  // namespace
