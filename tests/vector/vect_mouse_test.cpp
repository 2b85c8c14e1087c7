// Inserting and editing objects with scripted mouse and keyboard input on
// in-memory host windows: drag insertion of every kind, clicks, squares,
// pictures keeping their aspect, drag-length, polylines and angles, grips,
// polyline points, hover cursors, the automatic object undo and in-place
// text editing.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/bitmap.h"
#include "platform/edit.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "proc/pictrel_proc.h"
#include "vect_fixture.h"
#include "vector/text_control.h"
#include "view/layers.h"

namespace {

// A test gets its own form and viewer and writes its mouse script in bitmap coordinates, which SX
// and SY turn into client points at the moment of use. The usual order is to choose a mode, add
// and select objects, paint, send the input and then compare rectangles or counters. newObjects
// counts the OnNewObject events, which tells a finished insertion from one still pending.
class VectMouseTest : public testing::Test {
 protected:
  // The form owns the viewer, so v is a borrowed pointer that is good only as long as f is.
  // Editing on new text is switched off so that putting a text object ends with the release; the
  // tests of the editor switch it on themselves.
  void SetUp() override {
    f = std::make_unique<FormWithVect>();
    v = f->view;
    v->OnNewObject = [this](TObject*, int32_t) { ++newObjects; };
    v->SetObjEditOnNewText(false);
  }
  // Simulated key states outlive the form, so they are cleared here to keep one test's held key
  // out of the next.
  void TearDown() override { KQResetKeyState(); }
  // Client point of a bitmap point.
  int32_t SX(int32_t bx) { return v->Layers(0)->ConvXBmp2Scr(bx); }
  // The conversion runs afresh on each call. A client point stored before SetZoom would no longer
  // lie on the same bitmap point afterwards.
  int32_t SY(int32_t by) { return v->Layers(0)->ConvYBmp2Scr(by); }
  // Sends a press, a move to the halfway point, a move to the end and a release. The modifiers in
  // s go with all four, while ssLeft is added for the two moves because the button is down by
  // then. The halfway step matters to tests that refuse some positions: it is a move of its own
  // and may be accepted where the last one is not.
  void Drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TShiftState s = {}) {
    KQTestHost::MouseDown(v, SX(x1), SY(y1), mbLeft, s);
    KQTestHost::MouseMove(v, SX((x1 + x2) / 2), SY((y1 + y2) / 2), s + TShiftState{ssLeft});
    KQTestHost::MouseMove(v, SX(x2), SY(y2), s + TShiftState{ssLeft});
    KQTestHost::MouseUp(v, SX(x2), SY(y2), mbLeft, s);
  }
  void Click(int32_t x, int32_t y, TShiftState s = {}) {
    KQTestHost::Click(v, SX(x), SY(y), mbLeft, s);
  }
  void Mode(TKQMouseInteractVtItems m) { v->SetMouseInteractVt(TKQMouseInteractVt{m}); }
  TRect Rect(int32_t h) { return v->GetObjRect(h); }
  // Index order follows insertion, so the highest index is the object added last. At least one
  // object must exist.
  int32_t Last() { return v->GetObjFromIndex(v->ObjectsCount() - 1); }
  // Adds a box from code, not by mouse, and returns its handle. With a clear brush a press in the
  // middle would be measured to the outline, so the solid brush is what lets the drags start
  // inside.
  int32_t Box(TRect r) {
    const int32_t h = v->AddNewObject(kqkBOX, r, clWhite, true);
    v->GetObj(h)->PenWidth = 1;
    v->GetObj(h)->BrushStyle = bsSolid;  // grabbed anywhere inside
    return h;
  }
  // Needed between changing objects from code and sending the next input, so that the mouse meets
  // the objects as they are now drawn.
  void Paint() {
    v->Update();
    KQTestHost::ProcessPaints();
  }

  std::unique_ptr<FormWithVect> f;
  VectProbe* v = nullptr;
  int newObjects = 0;
};

// ------------------------------------------------------------ insertion

TEST_F(VectMouseTest, DragInsertsEachKindWithTheDraggedRectangle) {
  // The eight cases share one viewer, so the objects pile up and Last() picks out the newest.
  struct Case {
    TKQMouseInteractVtItems mode;
    TKQVObjectKind kind;
  } cases[] = {{miPutLine, kqkLINE},       {miPutLineLabel, kqkLINELABEL},
               {miPutRuler, kqkRULER},     {miPutBox, kqkBOX},
               {miPutEllipse, kqkELLIPSE}, {miPutBitmap, kqkBITMAP},
               {miPutText, kqkTEXT},       {miPutMemo, kqkMEMO}};
  for (const Case& c : cases) {
    Mode(c.mode);
    // The counter runs on through the loop, so the test looks at its growth. Should no object be
    // added, the assertion stops here, before Last() returns the object of the previous case.
    const int before = newObjects;
    Drag(10, 12, 40, 30);
    ASSERT_EQ(newObjects, before + 1) << c.kind;
    const int32_t h = Last();
    EXPECT_EQ(v->GetObjKind(h), c.kind);
    EXPECT_EQ(Rect(h), (TRect{10, 12, 40, 30})) << c.kind;
    EXPECT_TRUE(v->IsSelObject(h));
    EXPECT_EQ(v->SelObjectsCount(), 1);
    // The insertion is over after the release although the mouse mode stays set.
    EXPECT_EQ(v->Inserting(), kqkNONE);
  }
}

TEST_F(VectMouseTest, ClicksTakeTheTemplateSize) {
  Mode(miPutBox);
  // The template is a 20 by 10 rectangle at the origin. A click moves it so that its top left
  // corner is at the pointer, giving 50 + 20 = 70 and 40 + 10 = 50.
  v->Template().x1 = 0;
  v->Template().y1 = 0;
  v->Template().x2 = 20;
  v->Template().y2 = 10;
  Click(50, 40);
  EXPECT_EQ(Rect(Last()), (TRect{50, 40, 70, 50}));
  // Now the pointer marks the middle: half of 20 and half of 10 are taken off, so the box starts
  // at 50 - 10 = 40 and 40 - 5 = 35.
  v->SetCenterNewObjects(true);
  Click(50, 40);
  EXPECT_EQ(Rect(Last()), (TRect{40, 35, 60, 45}));
}

TEST_F(VectMouseTest, CtrlDragsSquaresAndNonSizeableTemplatesLandAtTheRelease) {
  Mode(miPutBox);
  // The longer side wins in both directions. This drag is 30 wide and 10 high and gives a square
  // of 30; the next is 10 wide and 40 high and gives one of 40.
  Drag(10, 10, 40, 20, {ssCtrl});
  EXPECT_EQ(Rect(Last()), (TRect{10, 10, 40, 40}));
  Drag(10, 10, 20, 50, {ssCtrl});
  EXPECT_EQ(Rect(Last()), (TRect{10, 10, 50, 50}));

  // Without kqvsSizeable the drag can't set a size. The object keeps the template's 20 by 10 and
  // its top left corner goes to the release point (60, 50), not to the press point.
  v->Template().Style.Exclude(kqvsSizeable);
  v->Template().x1 = v->Template().y1 = 0;
  v->Template().x2 = 20;
  v->Template().y2 = 10;
  Drag(10, 10, 60, 50);
  EXPECT_EQ(Rect(Last()), (TRect{60, 50, 80, 60}));
}

TEST_F(VectMouseTest, AltKeepsThePicturesAspect) {
  Mode(miPutBitmap);
  // The template's picture has to be set before the drag, as its 40 by 20 pixels supply the
  // proportion. The drag is 40 wide and 50 high; the width is kept and the height becomes 40 * 20
  // / 40 = 20, so the bottom is at 30.
  v->SetObjBitmap(kKQVTemplate, SolidPicture(40, 20, 0x00FF00).get());
  Drag(10, 10, 50, 60, {ssAlt});
  EXPECT_EQ(Rect(Last()), (TRect{10, 10, 50, 30}));
}

TEST_F(VectMouseTest, DragLengthMeasuresAndAddsNothing) {
  Mode(miDragLen);
  // A length can't be negative, so -1 would show that the event did not come.
  double measured = -1;
  v->OnDragLenEnd = [&](TObject*, double value) { measured = value; };
  Drag(10, 10, 40, 50);
  EXPECT_EQ(v->ObjectsCount(), 0);
  EXPECT_EQ(newObjects, 0);
  // Both end pixels count: 40 - 10 + 1 = 31 across and 50 - 10 + 1 = 41 down, about 51.4 in
  // length. Plain differences would give 50.
  EXPECT_NEAR(measured, std::hypot(31.0, 41.0), 1e-9);
}

// The band inverts the pixels beneath it, so drawing the same band a second time brings them back.
// That works only if press and move points are the same in both calls.
TEST_F(VectMouseTest, NotPenRubberBandDrawnTwiceLeavesTheScreenAsBefore) {
  Paint();
  auto* screen = const_cast<TBitmap*>(KQTestHost::ScreenImage(v));
  ASSERT_NE(screen, nullptr);
  // Copies the screen row by row, four bytes a pixel. A copy is needed because the screen image
  // itself changes with the drawing.
  auto snapshot = [&] {
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < screen->Height(); ++y)
      px.insert(px.end(), screen->ScanLine(y), screen->ScanLine(y) + 4 * screen->Width());
    return px;
  };
  const std::vector<uint8_t> before = snapshot();
  // The two corners are set directly instead of by mouse events, so that no other drawing can
  // alter the screen between the snapshots.
  v->SetPressAt(SX(10), SY(10));
  v->SetVMove(SX(50), SY(40));
  // The flag is also the expected answer: after the first drawing the screen must differ from the
  // snapshot, after the second it must be equal to it.
  for (bool erase : {false, true}) {
    v->DrawInsertingBox(erase);
    KQTestHost::ProcessPaints();
    EXPECT_EQ(snapshot() == before, erase);
  }
}

// ------------------------------------------------------------ polylines and angles

TEST_F(VectMouseTest, PolylinesPointByPointAndTheirEndings) {
  // The object exists from the first click, so its handle can be taken while the insertion is
  // still going on.
  Mode(miPutPolyLine);
  Click(10, 10);
  Click(10, 10);  // the same point again
  ASSERT_EQ(v->Inserting(), kqkPOLYLINE);
  const int32_t h = Last();
  EXPECT_EQ(v->GetObjPolylinePointsCount(h), 1);
  Click(50, 10);
  Click(50, 50);
  // The double click adds its own point before it ends the polyline, which makes four: (10, 10),
  // (50, 10), (50, 50) and (13, 12). The repeated first click added none.
  KQTestHost::DoubleClick(v, SX(13), SY(12));
  EXPECT_EQ(v->Inserting(), kqkNONE);
  EXPECT_EQ(v->GetObjPolylinePointsCount(h), 4);
  EXPECT_EQ(newObjects, 1);
  EXPECT_FALSE(v->GetObj(h)->PolyClosed);  // kqcmManual

  // The last point decides the closing. (13, 12) is 3 and 2 pixels from the start and closes the
  // polyline; (15, 12) is 5 pixels off across and leaves it open.
  struct Case {
    int32_t lastX;
    bool closed;
  } near[] = {{13, true}, {15, false}};
  v->SetPolylineClosingMode(kqcmOnNearFinish);
  for (const Case& c : near) {
    Click(10, 10);
    Click(50, 10);
    Click(50, 50);
    KQTestHost::DoubleClick(v, SX(c.lastX), SY(12));
    EXPECT_EQ(v->GetObj(Last())->PolyClosed, c.closed) << c.lastX;
  }
}

TEST_F(VectMouseTest, EscapeFinishesAPolylineUnlessManual) {
  Mode(miPutPolyLine);
  // The manual mode must come second. Escape leaves that polyline unfinished, and the clicks of a
  // further case would go on adding points to it.
  for (TKQPolylineEndingMode m : {kqemDoubleClick, kqemManual}) {
    v->SetPolylineEndingMode(m);
    Click(10, 10);
    Click(40, 20);
    KQTestHost::KeyPress(v, VK_ESCAPE);
    EXPECT_EQ(v->Inserting(), m == kqemManual ? kqkPOLYLINE : kqkNONE) << m;
  }
  // Cancelling ends what Escape could not.
  v->CancelInteracts();
  EXPECT_EQ(v->Inserting(), kqkNONE);
}

TEST_F(VectMouseTest, FreehandDragAddsPointsAndMouseUpEnds) {
  Mode(miPutPolyLine);
  // In this mode the moves with the button down place points. The press gives the first and the
  // two moves the others; the release is at the last move's point and adds no fourth.
  v->SetPolylineEndingMode(kqemMouseUp);
  KQTestHost::MouseDown(v, SX(10), SY(10));
  KQTestHost::MouseMove(v, SX(20), SY(15), {ssLeft});
  KQTestHost::MouseMove(v, SX(30), SY(25), {ssLeft});
  KQTestHost::MouseUp(v, SX(30), SY(25));
  EXPECT_EQ(v->Inserting(), kqkNONE);
  EXPECT_EQ(v->GetObjPolylinePointsCount(Last()), 3);
  EXPECT_EQ(newObjects, 1);
}

TEST_F(VectMouseTest, AnglesTakeThreeClicks) {
  Mode(miPutAngle);
  Click(10, 40);
  ASSERT_EQ(v->ObjectsCount(), 1);
  const int32_t h = Last();
  // The first click already creates the object with one placed point. OnNewObject waits for the
  // third, so newObjects stays 0 until the angle is complete.
  EXPECT_EQ(PlacedAnglePoints(v->GetObj(h)->AnglePoints), 1);
  KQTestHost::MouseMove(v, SX(30), SY(30));  // the rubber angle follows
  Click(40, 40);
  EXPECT_EQ(PlacedAnglePoints(v->GetObj(h)->AnglePoints), 2);
  EXPECT_EQ(newObjects, 0);
  Click(40, 10);
  EXPECT_EQ(PlacedAnglePoints(v->GetObj(h)->AnglePoints), 3);
  EXPECT_EQ(newObjects, 1);
  EXPECT_EQ(v->Inserting(), kqkNONE);
  EXPECT_EQ(v->GetObj(h)->AnglePoints[2], (TPoint{40, 10}));
}

// ------------------------------------------------------------ editing

TEST_F(VectMouseTest, RightGripWithAspectDrivesTheHeight) {
  // The picture is made larger than the fixture's 120 by 90 so that the drag to x = 130 stays
  // inside it.
  v->KQBitmap()->Allocate(200, 150, kq24RGB);
  v->KQBitmap()->Fill(0);
  Mode(miObjectSelect);
  const int32_t h = Box({10, 10, 110, 60});
  v->GetObj(h)->AspectRatio = true;
  v->AddSelObject(h);
  Paint();
  // The press is on the middle of the right side, (10 + 60) / 2 = 35. The width grows from 100 to
  // 120, and at 2 to 1 the height must go from 50 to 60, so the bottom moves to 70 although the
  // pointer stayed level.
  Drag(110, 35, 130, 35);
  EXPECT_EQ(Rect(h), (TRect{10, 10, 130, 70}));
}

TEST_F(VectMouseTest, MoveResizeHandlerAndOutOfBitmapMoving) {
  Mode(miObjectSelect);
  const int32_t h = Box({90, 60, 105, 75});
  v->AddSelObject(h);
  Paint();
  // The handler gets the step by reference and may change it. Setting both parts to 0 cancels the
  // move.
  v->OnObjectMoveResize = [](TObject*, int32_t, int32_t, int32_t& dx, int32_t& dy) { dx = dy = 0; };
  Drag(97, 67, 107, 77);
  EXPECT_EQ(Rect(h), (TRect{90, 60, 105, 75}));
  v->OnObjectMoveResize = nullptr;
  v->SetAllowOutOfBitmapMoving(false);
  // Written out because Drag would first stop halfway at (107, 77), a step of 10 that still fits
  // into the picture and would be accepted. A single step of 20 would put the right side at 125,
  // and it is refused whole, not cut to what fits.
  KQTestHost::MouseDown(v, SX(97), SY(67));
  KQTestHost::MouseMove(v, SX(117), SY(87), {ssLeft});  // would leave the 120 x 90 image
  KQTestHost::MouseUp(v, SX(117), SY(87));
  EXPECT_EQ(Rect(h), (TRect{90, 60, 105, 75}));
  // A step of -5 stays inside and is carried out, so the setting blocks only the moves that leave
  // the picture.
  Drag(97, 67, 92, 62);
  EXPECT_EQ(Rect(h), (TRect{85, 55, 100, 70}));
  v->SetAllowOutOfBitmapMoving(true);
  Drag(92, 62, 112, 82);
  EXPECT_EQ(Rect(h), (TRect{105, 75, 120, 90}));
}

TEST_F(VectMouseTest, ClickOnASelectedObjectLeavesItAloneSelected) {
  Mode(miObjectSelect);
  const int32_t a = Box({10, 10, 30, 30}), b = Box({50, 10, 70, 30});
  v->AddSelObject(a);
  v->AddSelObject(b);
  Paint();
  // The press keeps both objects selected, as it could start a drag of the two together. Only the
  // release without a move reduces the selection to the one clicked.
  Click(20, 20);
  EXPECT_EQ(v->SelObjectsCount(), 1);
  EXPECT_TRUE(v->IsSelObject(a));
}

TEST_F(VectMouseTest, ConstrainedLineEndSnapsInBitmapCoordinates) {
  Mode(miObjectSelect);
  v->SetZoom(200);
  const int32_t h = v->AddNewObject(kqkLINE, {10, 10, 40, 12}, clWhite, true);
  v->AddSelObject(h);
  Paint();
  // Without Ctrl the line would run from (22, 33) to (40, 12), 18 across and 21 down, and fail the
  // three conditions below. At 200 % a snap made in client pixels could also be one bitmap pixel
  // off the diagonal after conversion.
  Drag(10, 10, 22, 33, {ssCtrl});
  const TRect r = Rect(h);
  const int32_t dx = std::abs(r.Right - r.Left), dy = std::abs(r.Bottom - r.Top);
  EXPECT_TRUE(dx == dy || dx == 0 || dy == 0) << r.Left << "," << r.Top;
}

TEST_F(VectMouseTest, PolylinePointsAreRemovedInsertedAndFollowThePointer) {
  // The rectangle given here is empty because SetObjPolylinePoints supplies the real shape.
  const int32_t h = v->AddNewObject(kqkPOLYLINE, {0, 0, 0, 0}, clWhite, true);
  v->SetObjPolylinePoints(h, {{10, 10}, {60, 10}, {60, 60}});
  v->AddSelObject(h);
  Mode(miEditPolyline);
  Paint();
  Click(60, 35);  // on the segment (60, 10)-(60, 60)
  ASSERT_EQ(v->GetObjPolylinePointsCount(h), 4);
  // The new point goes between points 1 and 2 and takes index 2; the old last point moves up to 3.
  EXPECT_EQ(v->GetObjPolylinePoints(h, 2), (TPoint{60, 35}));
  Paint();
  Click(60, 35, {ssCtrl});
  ASSERT_EQ(v->GetObjPolylinePointsCount(h), 3);
  Paint();
  // This removal leaves (10, 10) and (60, 10), the least a polyline may have, so the next Ctrl
  // click is ignored.
  Click(60, 60, {ssCtrl});
  Paint();
  Click(60, 10, {ssCtrl});  // two points are the least
  EXPECT_EQ(v->GetObjPolylinePointsCount(h), 2);

  // A polyline stretched to twice its base: the dragged point follows the pointer.
  const int32_t s = v->AddNewObject(kqkPOLYLINE, {0, 0, 0, 0}, clWhite, true);
  // The base is 20 by 20 and the rectangle 40 by 40, so the stored point (25, 25) is shown at (50,
  // 50). The pointer's position has to be mapped back through that factor of 2 before it is
  // stored.
  v->SetObjPolylinePoints(s, {{5, 5}, {25, 5}, {25, 25}});
  v->SetObjRect(s, {10, 10, 50, 50});
  v->UnSelAllObjects();
  v->AddSelObject(s);
  Paint();
  Drag(50, 50, 40, 60);
  // The points now appear at (10, 10), (50, 10) and (40, 60). The second one still holds the right
  // side at 50 while the dragged one sets the bottom.
  EXPECT_EQ(Rect(s), (TRect{10, 10, 50, 60}));
}

TEST_F(VectMouseTest, HoverCursors) {
  v->SetAutoCursors(true);
  Mode(miObjectSelect);
  const int32_t h = Box({20, 20, 80, 60});
  v->AddSelObject(h);
  Paint();
  // Opposite corners share a cursor. The side cases use the middles, x = (20 + 80) / 2 = 50 and y
  // = (20 + 60) / 2 = 40, and the last one is inside the box, away from its grips.
  struct Case {
    int32_t x, y;
    TCursor cursor;
  } cases[] = {{20, 20, 1786}, {80, 60, 1786}, {80, 20, 1788},
               {20, 40, 1789}, {50, 60, 1787}, {50, 40, 1790}};
  for (const Case& c : cases) {
    KQTestHost::MouseMove(v, SX(c.x), SY(c.y));
    EXPECT_EQ(v->ShownCursor(), c.cursor) << c.x << "," << c.y;
  }
  const int32_t p = v->AddNewObject(kqkPOLYLINE, {0, 0, 0, 0}, clWhite, true);
  v->SetObjPolylinePoints(p, {{10, 70}, {100, 70}});
  // The box is still selected from the first half and would otherwise take part in the editing.
  v->UnSelAllObjects();
  v->AddSelObject(p);
  Mode(miEditPolyline);
  Paint();
  KQTestHost::MouseMove(v, SX(10), SY(70));
  EXPECT_EQ(v->ShownCursor(), 1790);
  // Over a point the cursor depends on Ctrl, the key that removes points; over the segment, where
  // a click inserts one, it is a third cursor.
  KQTestHost::MouseMove(v, SX(100), SY(70), {ssCtrl});
  EXPECT_EQ(v->ShownCursor(), 1792);
  KQTestHost::MouseMove(v, SX(50), SY(70));
  EXPECT_EQ(v->ShownCursor(), 1791);
}

TEST_F(VectMouseTest, RightButtonEmptyViewerAndThePressPointChangeNothing) {
  Mode(miPutBox);
  KQTestHost::MouseDown(v, SX(10), SY(10), mbRight);
  KQTestHost::MouseMove(v, SX(40), SY(40), {ssRight});
  KQTestHost::MouseUp(v, SX(40), SY(40), mbRight);
  EXPECT_EQ(v->ObjectsCount(), 0);
  Mode(miObjectSelect);
  const int32_t h = Box({10, 10, 30, 30});
  v->AddSelObject(h);
  Paint();
  KQTestHost::MouseDown(v, SX(20), SY(20));
  // The move event comes with a step of zero, which must not shift or resize the object.
  KQTestHost::MouseMove(v, SX(20), SY(20), {ssLeft});
  KQTestHost::MouseUp(v, SX(20), SY(20));
  EXPECT_EQ(Rect(h), (TRect{10, 10, 30, 30}));

  // A picture of 1 by 1 stands for no picture. Nothing can be inserted into it, so the count stays
  // at the one box added earlier.
  v->KQBitmap()->Allocate(1, 1, kq24RGB);  // an empty viewer
  v->Update();
  Mode(miPutBox);
  Drag(10, 10, 40, 40);
  EXPECT_EQ(v->ObjectsCount(), 1);
}

TEST_F(VectMouseTest, AClickThatChangesNothingDropsItsUndoSnapshot) {
  Mode(miObjectSelect);
  const int32_t h = Box({10, 10, 30, 30});
  Paint();
  // Switched on after the box was added, so the count starts from 0 with the mouse actions.
  v->SetObjAutoUndo(true);
  v->SetObjUndoLimit(5);
  // The press takes the snapshot before it is known whether anything will change. Nothing lies at
  // (100, 80), so the release takes it back.
  Click(100, 80);
  EXPECT_EQ(v->ObjUndoCount(), 0);
  // The drag sends two moves but leaves one snapshot, since it belongs to the press. The box
  // shifts by 10 and 5.
  Drag(20, 20, 30, 25);  // a move keeps its snapshot
  EXPECT_EQ(v->ObjUndoCount(), 1);
  EXPECT_EQ(Rect(h), (TRect{20, 15, 40, 35}));

  // In shared mode the snapshots go to the image processor's own undo list, which is why the count
  // is compared with its value beforehand.
  v->SetObjUndoMode(kqumShared);
  const int32_t before = v->Proc()->UndoCount();
  Click(100, 80);
  EXPECT_EQ(v->Proc()->UndoCount(), before);
  Drag(30, 25, 35, 25);
  EXPECT_EQ(v->Proc()->UndoCount(), before + 1);
}

// ------------------------------------------------------------ in-place editing

class VectTextEditTest : public VectMouseTest {
 protected:
  // The negative lfHeight asks for characters 16 units high, not a cell of 16. The solid brush
  // lets a double click land anywhere in the rectangle.
  int32_t Text(TRect r, const std::u16string& s) {
    const int32_t h = v->AddNewObject(kqkTEXT, r, clBlack, true);
    v->SetObjText(h, s);
    v->GetObj(h)->LogFont->lfHeight = -16;
    v->GetObj(h)->BrushStyle = bsSolid;
    return h;
  }
  // A key event carries a key code and a character. For a letter the code is that of the capital,
  // so 'x' is sent as key 'X' with the character 'x'.
  void Type(TWinControl* c, const std::u16string& s) {
    for (char16_t ch : s) KQTestHost::KeyPress(c, static_cast<uint16_t>(std::toupper(ch)), {}, ch);
  }
};

TEST_F(VectTextEditTest, DoubleClickAndF2OpenTheEditorWhichFollowsTheZoom) {
  Mode(miObjectSelect);
  const int32_t h = Text({10, 10, 70, 30}, u"abc");
  Paint();
  KQTestHost::DoubleClick(v, SX(14), SY(18));
  ASSERT_EQ(v->ObjTextEditMode(), h);
  EXPECT_TRUE(v->TextEdit()->Visible());
  EXPECT_EQ(v->TextEdit()->Text(), "abc");
  // 70 - 10 = 60 bitmap pixels at 100 %; at 150 % the editor must become 90 wide and start at the
  // new client position of x = 10.
  EXPECT_EQ(v->TextEdit()->Width(), 60);
  v->SetZoom(150);  // no scroll bars: the control keeps its size
  KQTestHost::ProcessPaints();
  ASSERT_EQ(v->ObjTextEditMode(), h);
  EXPECT_EQ(v->TextEdit()->Width(), 90);
  EXPECT_EQ(v->TextEdit()->Left(), SX(10));
  v->CancelInteracts();
  EXPECT_FALSE(v->TextEdit()->Visible());
  EXPECT_EQ(v->ObjTextEditMode(), -1);
  // The key goes to the viewer, as the editor is hidden by now, and reopens the same object
  // without the mouse.
  KQTestHost::KeyPress(v, VK_F2);
  EXPECT_EQ(v->ObjTextEditMode(), h);
}

TEST_F(VectTextEditTest, NewTextOpensTheEditorOnRelease) {
  // Reverses the fixture's setting, so the release of the insertion goes straight on to the
  // editor.
  v->SetObjEditOnNewText(true);
  int activated = 0;
  v->OnActivateTextEdit = [&](TObject*) { ++activated; };
  Mode(miPutText);
  Drag(10, 10, 60, 30);
  EXPECT_EQ(v->ObjTextEditMode(), Last());
  EXPECT_TRUE(v->TextEdit()->Visible());
  EXPECT_EQ(activated, 1);
  Mode(miPutMemo);  // a new mode cancels the editing
  EXPECT_EQ(v->ObjTextEditMode(), -1);
  Drag(10, 40, 60, 80);
  EXPECT_EQ(v->ObjTextEditMode(), Last());
  EXPECT_TRUE(v->MemoEdit()->Visible());
}

TEST_F(VectTextEditTest, NonEditableObjectsStaySelectedAndMinusOneClears) {
  const int32_t h = Text({10, 10, 70, 30}, u"abc");
  v->GetObj(h)->TextEditable = false;
  // The object is selected even though editing it is refused; the mode then reads -1, the value
  // for no editing.
  v->SetObjTextEditMode(h);
  EXPECT_EQ(v->ObjTextEditMode(), -1);
  EXPECT_TRUE(v->IsSelObject(h));
  v->GetObj(h)->TextEditable = true;
  v->SetObjTextEditMode(h);
  EXPECT_EQ(v->ObjTextEditMode(), h);
  v->SetObjTextEditMode(-1);
  EXPECT_EQ(v->ObjTextEditMode(), -1);
  EXPECT_EQ(v->SelObjectsCount(), 0);
}

TEST_F(VectTextEditTest, EscapeRestoresEnterKeeps) {
  const int32_t h = Text({10, 10, 70, 30}, u"abc");
  struct Case {
    uint16_t key;
    std::u16string result;
  } cases[] = {{VK_ESCAPE, u"abc"}, {VK_RETURN, u"abcxy"}};
  for (const Case& c : cases) {
    v->SetObjTextEditMode(h);
    TEdit* e = v->TextEdit();
    // Puts the caret behind "abc" so that the typed letters are appended.
    e->SetSelStart(3);
    Type(e, u"xy");
    ASSERT_EQ(e->Text(), "abcxy");
    int viewKeys = 0;
    // Keys handled by the editor must not reach the viewer as well, or Escape and Enter would act
    // twice. The handler refers to a local of this loop and is removed before that goes out of
    // scope.
    v->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++viewKeys; };
    KQTestHost::KeyPress(e, c.key);
    v->OnKeyDown = nullptr;
    EXPECT_EQ(v->ObjTextEditMode(), -1) << c.key;
    EXPECT_EQ(v->GetObjText(h), c.result) << c.key;
    EXPECT_EQ(viewKeys, 0);
    // Enter has changed the text in its case; each case has to start from "abc".
    v->SetObjText(h, u"abc");
  }
}

TEST_F(VectTextEditTest, AutoSizeAtTwoHundredPercent) {
  v->SetZoom(200);
  const int32_t h = Text({10, 10, 20, 30}, u"");
  v->GetObj(h)->TextAutoSize = true;
  v->SetObjTextEditMode(h);
  TEdit* e = v->TextEdit();
  Type(e, u"Wide");
  TCanvas& c = *v->Canvas();
  // The editor's font is already enlarged for the zoom, so the widths below are in client pixels
  // and are halved to get bitmap pixels.
  c.Font()->Assign(e->Font());
  const int32_t w = c.TextWidth("Wide"), m = c.TextWidth("M");
  // While typing, room for one more M is kept behind the text. With w = 50 and m = 14 the right
  // side would be at 10 + 32 = 42, and after the editing ends at 10 + 25 = 35.
  EXPECT_EQ(Rect(h).Right, 10 + (w + m) / 2);
  v->CancelInteracts();
  EXPECT_EQ(Rect(h).Right, 10 + w / 2);
}

TEST_F(VectTextEditTest, MemoEscapeKeepsTypingAndDropsUnusedFormats) {
  const int32_t h = v->AddNewObject(kqkMEMO, {10, 10, 100, 60}, clBlack, true);
  v->SetObjText(h, u"");
  v->SetObjTextEditMode(h);
  ASSERT_EQ(v->ObjTextEditMode(), h);
  TKQTextControl* m = v->MemoEdit();
  EXPECT_TRUE(m->Visible());
  // A format nobody uses.
  TKQCharInfo spare{};
  // No character refers to this entry, so it must be gone once the text is stored in the object.
  m->TextFormat().push_back(spare);
  Type(m, u"hi");
  KQTestHost::KeyPress(m, VK_ESCAPE);
  EXPECT_EQ(v->ObjTextEditMode(), -1);
  // In a memo Escape closes the editor and keeps the text, unlike in the single-line editor.
  EXPECT_EQ(v->GetObjText(h), u"hi");
  const TKQVObject& o = *v->GetObj(h);
  ASSERT_NE(o.TextFormat, nullptr);
  for (size_t i = 0; i < o.TextFormat->size(); ++i) {
    bool used = false;
    // TextFormatRef holds one index into TextFormat for each character. An entry counts as used if
    // either of the two letters refers to it.
    for (int32_t k = 0; k < 2; ++k) used |= o.TextFormatRef[k] == static_cast<int32_t>(i);
    EXPECT_TRUE(used) << i;
  }
}

TEST_F(VectTextEditTest, MaxTextLengthLimitsBothEditors) {
  // Zero means no limit, and a negative value is read back as 0 and has the same effect. A limit
  // of 3 cuts "abcdef" to "abc" as it is typed.
  struct Case {
    TKQVObjectKind kind;
    int32_t max;
    std::u16string result;
  } cases[] = {
      {kqkTEXT, 3, u"abc"},    {kqkMEMO, 3, u"abc"},     {kqkTEXT, 0, u"abcdef"},
      {kqkMEMO, 0, u"abcdef"}, {kqkTEXT, -2, u"abcdef"}, {kqkMEMO, -2, u"abcdef"},
  };
  for (const Case& c : cases) {
    v->SetMaxTextLength(c.max);
    EXPECT_EQ(v->MaxTextLength(), std::max(c.max, 0)) << c.max;
    const int32_t h = v->AddNewObject(c.kind, {10, 10, 100, 60}, clBlack, true);
    v->SetObjText(h, u"");
    v->SetObjTextEditMode(h);
    ASSERT_EQ(v->ObjTextEditMode(), h);
    // The two editors are different classes, so one branch is cast to give the expression their
    // common base.
    TWinControl* e = c.kind == kqkMEMO ? static_cast<TWinControl*>(v->MemoEdit()) : v->TextEdit();
    Type(e, u"abcdef");
    v->CancelInteracts();
    EXPECT_EQ(v->GetObjText(h), c.result) << c.kind << " " << c.max;
    v->RemoveObject(h);
  }
}

TEST_F(VectTextEditTest, MemoInsertingFormatIsReadAndSet) {
  // Asking with no memo open is allowed and gives an object with left alignment, not a null
  // pointer.
  const std::unique_ptr<TKQMemoEditCharInfo> none = v->MemoEditingGetCharInfo();
  EXPECT_EQ(none->Align, kqjLeft);
  const int32_t h = v->AddNewObject(kqkMEMO, {10, 10, 100, 60}, clBlack, true);
  v->SetObjText(h, u"");
  v->SetObjTextEditMode(h);
  ASSERT_EQ(v->ObjTextEditMode(), h);
  int moved = 0;
  v->SetOnTextEditCursorMoved([&](TObject*) { ++moved; });
  TKQMemoEditCharInfo info;
  info.Font.Name = "DejaVu Sans";
  info.Font.SetHeight(-20);
  info.Font.Style = TFontStyles{fsBold};
  info.Font.Color = 0x0000FF;
  info.Align = kqjRight;
  // With no characters in the memo this sets the format for the text to come, and the Q typed
  // later takes it on.
  v->MemoEditingSetCharInfo(info);
  const std::unique_ptr<TKQMemoEditCharInfo> got = v->MemoEditingGetCharInfo();
  EXPECT_EQ(got->Font.Name, "DejaVu Sans");
  EXPECT_TRUE(got->Font.Style.Contains(fsBold));
  EXPECT_EQ(got->Font.Color, TColor{0x0000FF});
  EXPECT_EQ(got->Align, kqjRight);
  Type(v->MemoEdit(), u"Q");
  KQTestHost::Click(v->MemoEdit(), 60, 5);  // the caret moves by the mouse
  // Typing a letter and clicking together give one event.
  EXPECT_EQ(moved, 1);
  v->CancelInteracts();
  const TKQVObject& o = *v->GetObj(h);
  ASSERT_NE(o.TextFormat, nullptr);
  const TKQCharInfo& ci = *(*o.TextFormat)[static_cast<size_t>(o.TextFormatRef[0])];
  // Bold was the one style asked for, and it is kept in the lowest bit.
  EXPECT_EQ(ci.style & 1, 1);
  EXPECT_EQ(ci.align, kqjRight);
}

}  // namespace
