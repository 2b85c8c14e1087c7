// The thumbnail viewer under the user's hands: clicks, drags, keys,
// touches and drags out of the viewer, injected through the in-memory host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "mview_test_support.h"
#include "platform/application.h"
#include "platform/gestures.h"
#include "platform/input.h"
#include "support/driven_clock.h"
#include "support/files.h"

using mviewtest::FormWithMView;

namespace {

// Cells are 100 x 100 with 4-pixel gaps: the centre of image k in a grid of n columns.
int32_t CX(int32_t k, int32_t n) {
  // An offset of 54 is the 4-pixel gap plus half a cell, and the pitch of 104 is a cell plus its
  // gap. Image 5 in four columns lies in column 1, so x is 54 + 104 = 158. The result is a client
  // coordinate only while the view is scrolled to 0,0.
  return 54 + 104 * (k % n);
}
int32_t CY(int32_t k, int32_t n) {
  // Integer division gives the row: image 10 in four columns is in row 2, so y is 54 + 208 = 262.
  return 54 + 104 * (k / n);
}

std::string List(TPictrelMView& v) {
  std::string s;
  // Indices are joined in the order the viewer lists them, without sorting, so the expected
  // strings below check the order as well as the members.
  for (int32_t i : v.MultiSelectedImagesList()) s += (s.empty() ? "" : " ") + std::to_string(i);
  return s;
}

// A viewer of n images in a grid of cols columns, multi-selection on.
struct Grid : FormWithMView {
  // The default width of 430 holds four columns, which take 4 + 4 * 104 = 420 pixels. A test that
  // asks for other columns passes a width to match.
  Grid(int32_t n, int32_t cols, int32_t w = 430, int32_t h = 500) : FormWithMView(w, h) {
    view->SetGridWidth(cols);
    Append(n);
    view->SetEnableMultiSelect(true);
    view->DeSelect();  // appending made the last image current and scrolled to it
    // CX and CY ignore scrolling, so the clicks of a test land on the intended images only from
    // this origin.
    view->SetViewXY(0, 0);
    KQTestHost::ProcessPaints();
  }
  // Key state is not held by the viewer, so a modifier left down by one grid would reach the next
  // one. Resetting it here keeps the blocks of a test independent.
  ~Grid() { KQResetKeyState(); }
  void Click(int32_t k, TShiftState s = {}) {
    // The column count is asked from the viewer, not remembered from the constructor, so the click
    // follows the layout in force.
    const int32_t n = view->CalcGridWidth();
    KQTestHost::Click(view, CX(k, n), CY(k, n), mbLeft, s);
  }
};

// Each block builds its own Grid, so selection, anchor and options start afresh and no block
// depends on the one before it.
TEST(MViewMouse, ClicksSelect) {
  {
    SCOPED_TRACE("Shift extends from the anchor as an index range");
    Grid g(8, 4);
    g.Click(2);
    g.Click(5, {ssShift});
    // The range runs by index, not by position: 2 and 3 end the first row, 4 and 5 begin the
    // second.
    EXPECT_EQ(List(*g.view), "2 3 4 5");
    EXPECT_EQ(g.view->SelectedImage(), 5);
  }
  {
    SCOPED_TRACE("Shift with kqmoRegionOnShift selects the grid rectangle");
    Grid g(12, 4);
    g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoRegionOnShift});
    g.Click(1);
    g.Click(10, {ssShift});
    // Image 1 is at column 1, row 0 and image 10 at column 2, row 2. The rectangle between them
    // covers columns 1 to 2 of three rows, listed row by row.
    EXPECT_EQ(List(*g.view), "1 2 5 6 9 10");
    EXPECT_EQ(g.view->SelectedImage(), 10);
  }
  {
    SCOPED_TRACE("Ctrl toggles; the last one stays with kqmoLeaveOneSelected");
    Grid g(8, 4);
    g.Click(1);
    g.Click(3, {ssCtrl});
    EXPECT_EQ(List(*g.view), "1 3");
    g.Click(3, {ssCtrl});
    EXPECT_EQ(List(*g.view), "1");
    // Toggling off the current image leaves no current one, even though image 1 is still selected.
    // Selection and current image are separate states.
    EXPECT_EQ(g.view->SelectedImage(), -1);
    g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoLeaveOneSelected});
    g.Click(1, {ssCtrl});
    EXPECT_EQ(List(*g.view), "1");
    g.view->SetMultiSelectionOptions({});
    // With the option cleared, the same Ctrl click that was refused above empties the selection.
    g.Click(1, {ssCtrl});
    EXPECT_EQ(List(*g.view), "");
  }
  {
    SCOPED_TRACE("a plain click on a member of a multi-selection selects it alone");
    Grid g(8, 4);
    g.Click(1);
    g.Click(2, {ssCtrl});
    g.Click(2);
    EXPECT_EQ(List(*g.view), "2");
  }
  {
    SCOPED_TRACE("kqmoOptimizeForDragging keeps the selection on the press, not the release");
    Grid g(8, 4);
    g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoOptimizeForDragging});
    g.Click(1);
    g.Click(2, {ssCtrl});
    g.Click(3, {ssCtrl});
    // Press and release are sent apart so that the state between them can be checked. A drag
    // started from this press would still carry all three images; the release without a move
    // reduces them to the one clicked.
    KQTestHost::MouseDown(g.view, CX(2, 4), CY(2, 4));
    EXPECT_EQ(List(*g.view), "1 2 3");
    KQTestHost::MouseUp(g.view, CX(2, 4), CY(2, 4));
    EXPECT_EQ(List(*g.view), "2");
    EXPECT_EQ(g.view->SelectedImage(), 2);
  }
  {
    SCOPED_TRACE("the press of a double click selects nothing of its own");
    Grid g(8, 4);
    // Ctrl makes an extra toggle visible: the first press switches image 2 on, and if the second
    // press toggled too, the list would end up empty.
    KQTestHost::DoubleClick(g.view, CX(2, 4), CY(2, 4), mbLeft, {ssCtrl});
    EXPECT_EQ(List(*g.view), "2");
  }
  {
    SCOPED_TRACE("hand scrolling with mmiScroll");
    Grid g(40, 4);
    g.view->SetMouseInteract(TKQMMouseInteract{mmiScroll});
    int changes = 0;
    g.view->OnViewChange = [&](TObject*, int) { ++changes; };
    KQTestHost::MouseDown(g.view, 200, 300);
    // The pointer goes from y 300 to 180, and the content follows it up, so ViewY grows from 0 by
    // 120.
    KQTestHost::MouseMove(g.view, 190, 180, {ssLeft});
    KQTestHost::MouseUp(g.view, 190, 180);
    EXPECT_EQ(g.view->ViewY(), 120);
    EXPECT_GT(changes, 0);
    // The interaction set holds mmiScroll alone, so the press that starts the scrolling must not
    // select the image beneath it.
    EXPECT_EQ(g.view->SelectedImage(), -1);
  }
  {
    SCOPED_TRACE("a right click selects with kqmoSelectOnRightClick");
    Grid g(8, 4);
    // The same click is made before and after setting the option, which shows that the option, not
    // the button, causes the selection.
    KQTestHost::Click(g.view, CX(6, 4), CY(6, 4), mbRight);
    EXPECT_EQ(g.view->SelectedImage(), -1);
    g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoSelectOnRightClick});
    KQTestHost::Click(g.view, CX(6, 4), CY(6, 4), mbRight);
    EXPECT_EQ(g.view->SelectedImage(), 6);
  }
}

TEST(MViewMouse, RegionDragSelectsWhatThePicturesMeet) {
  Grid g(8, 4);
  g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoRegion});
  g.view->SetCheckThumbBoundsOnSelect(true);
  // x 105 and 106 lie in the gap between columns 0 and 1 (pictures end at 103 and start at 108).
  KQTestHost::MouseDown(g.view, 105, 50);
  // The rectangle from x 105 to 106 spans two rows but touches no picture. With the bounds check
  // on, crossing the cells' surroundings is not enough to select.
  KQTestHost::MouseMove(g.view, 106, 150, {ssLeft});
  EXPECT_EQ(List(*g.view), "");
  // At x 110 the rectangle enters column 1, whose pictures start at 108. Its y range of 50 to 150
  // meets rows 0 and 1, hence images 1 and 5.
  KQTestHost::MouseMove(g.view, 110, 150, {ssLeft});
  EXPECT_EQ(List(*g.view), "1 5");
  // Column 2 spans x 212 to 311, so 300 reaches it, while column 3 starts at 316 and stays out.
  KQTestHost::MouseMove(g.view, 300, 150, {ssLeft});
  EXPECT_EQ(List(*g.view), "1 2 5 6");
  // Back to a smaller rectangle: what it left is deselected.
  KQTestHost::MouseMove(g.view, 110, 60, {ssLeft});
  EXPECT_EQ(List(*g.view), "1");
  KQTestHost::MouseUp(g.view, 110, 60);
  EXPECT_EQ(List(*g.view), "1");
}

TEST(MViewMouse, EventsOnlyForTheUser) {
  Grid g(8, 4);
  std::vector<std::string> log;
  g.view->OnImageSelect = [&](TObject*, int32_t i) { log.push_back("+" + std::to_string(i)); };
  g.view->OnImageDeselect = [&](TObject*, int32_t i) { log.push_back("-" + std::to_string(i)); };
  g.view->OnAfterEvent = [&](TObject*, TKQAfterEvent e) {
    if (e == kqaeMouseDown) log.push_back("down");
    if (e == kqaeMouseUp) log.push_back("up");
  };
  // These four calls change the selection from code, and the log must still be empty after them.
  // The handlers are already attached, so a stray event would be caught.
  g.view->SetSelectedImage(2);
  g.view->SelectImage(3);
  g.view->UnSelectImage(3);
  g.view->DeSelect();
  EXPECT_TRUE(log.empty());
  g.Click(1);
  g.Click(4, {ssCtrl});
  g.Click(1, {ssCtrl});
  std::string s;
  for (const auto& l : log) s += l + " ";
  // A selection is reported before the after-event of the press, but the Ctrl click that removes
  // image 1 reports it between "down" and "up". The removal therefore waits for the release.
  EXPECT_EQ(s, "+1 down up +4 down up down -1 up ");
  // A refusing handler stops the selection of a press and its release.
  g.view->OnSelectionChanging = [](TObject*, bool& allow) { allow = false; };
  g.Click(6);
  // Image 4 is what the three clicks above left selected. The refused click must neither add image
  // 6 nor clear image 4.
  EXPECT_EQ(List(*g.view), "4");
}

TEST(MViewMouse, EdgeScrollingGoesOnWhileTheButtonStaysDown) {
  Grid g(30, 3, 330, 500);
  // The press is inside the view and the move below goes past its bottom edge, which starts the
  // scrolling. Ten rows take 1044 pixels, so there is room to go on.
  KQTestHost::MouseDown(g.view, 50, 450);
  ASSERT_EQ(g.view->ViewY(), 0);
  KQTestHost::MouseMove(g.view, 50, 530, {ssLeft});
  const int32_t first = g.view->ViewY();
  // The first step comes with the move itself and is half the distance past the edge, but at least
  // 10. With a client height of 500 it would be max(10, 15) = 15.
  EXPECT_EQ(first, std::max(10, (530 - g.view->ClientHeight()) / 2));
  // A generous limit: the wait ends as soon as the view has moved, and a
  // loaded machine runs the scroll timer late.
  Application->ProcessMessagesUntil([&] { return g.view->ViewY() >= first + 60; }, 30000);
  EXPECT_GE(g.view->ViewY(), first + 60);
  KQTestHost::MouseUp(g.view, 50, 530);
  // Messages already queued at the release are let through first. Only then is the position taken
  // and compared again after a further 50 ms.
  Application->ProcessMessagesFor(20);
  const int32_t stopped = g.view->ViewY();
  Application->ProcessMessagesFor(50);
  EXPECT_EQ(g.view->ViewY(), stopped);
}

TEST(MViewCheckboxes, ClicksToggleWithoutSelecting) {
  Grid g(8, 4);
  g.view->SetCheckboxes(kqcbAlways);
  KQTestHost::ProcessPaints();
  std::vector<int32_t> clicked;
  g.view->OnCheckboxClick = [&](TObject*, int32_t idx, bool& c) {
    clicked.push_back(idx);
    // The handler receives the state the click gives the box. The only click made while it is
    // attached checks image 1, so true is expected.
    EXPECT_TRUE(c);
  };
  // Image 0 becomes current first, so that a box click on image 1 that wrongly selected would
  // show.
  g.Click(0);
  // The box of image 1 sits 4 pixels into its cell's top-left corner.
  const int32_t bx = 108 + 4 + 6, by = 4 + 4 + 6;
  KQTestHost::Click(g.view, bx, by);
  EXPECT_TRUE(g.view->ImageChecked(1));
  EXPECT_EQ(clicked, std::vector<int32_t>{1});
  EXPECT_EQ(g.view->SelectedImage(), 0);
  EXPECT_EQ(g.view->CheckedCount(), 1);
  // With kqmoSelectOnMouseUp the release clicks the box.
  g.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoSelectOnMouseUp});
  // The handler expects a checked box, and the next click unchecks it, so it has to be detached
  // before that.
  g.view->OnCheckboxClick = nullptr;
  // The box must keep its state through the press and change on the release, the reverse of which
  // would pass unnoticed with a single Click call.
  KQTestHost::MouseDown(g.view, bx, by);
  EXPECT_TRUE(g.view->ImageChecked(1));
  KQTestHost::MouseUp(g.view, bx, by);
  EXPECT_FALSE(g.view->ImageChecked(1));
  EXPECT_EQ(g.view->SelectedImage(), 0);
  g.view->CheckAll();
  EXPECT_EQ(g.view->CheckedCount(), 8);
  // A bottom-right box: the cell's corner less the margins.
  g.view->SetCheckboxPos(kqcpBottomRight);
  const TRect r = g.view->CheckboxRect(TRect{4, 4, 104, 104}, false);
  EXPECT_EQ(r.Right, 104 - 4);
  EXPECT_EQ(r.Bottom, 104 - 4);
}

TEST(MViewCheckboxes, HoverShowsTheEmptyBoxUnderTheMouseOnly) {
  Grid g(8, 4);
  g.view->SetCheckboxes(kqcbShowOnHover);
  g.view->SetImageChecked(3, true);
  g.view->Invalidate();
  KQTestHost::ProcessPaints();
  // Inside a box: white when drawn, the black blank picture when not.
  auto boxShown = [&](int32_t k) {
    // The probe reads row 18, which is the cell's top at 4, the margin of 4 and 10 more. Its x is
    // 7 pixels into cell k, for example 115 for image 1, and each pixel has 4 bytes. It works for
    // the first row of an unscrolled view only.
    const uint8_t* p = g.view->Surface()->ScanLine(4 + 4 + 10) + 4 * (4 + 104 * k + 4 + 3);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  };
  EXPECT_FALSE(boxShown(0));
  EXPECT_FALSE(boxShown(1));
  EXPECT_TRUE(boxShown(3));                 // checked boxes always show
  // The two rows of images end near y 208, so this point is inside the viewer but over no image.
  KQTestHost::MouseMove(g.view, 420, 480);  // where the pointer comes in
  KQTestHost::MouseMove(g.view, CX(1, 4), CY(1, 4));
  EXPECT_TRUE(boxShown(1));
  EXPECT_FALSE(boxShown(0));
  KQTestHost::MouseMove(g.view, CX(2, 4), CY(2, 4));
  KQTestHost::ProcessPaints();
  EXPECT_FALSE(boxShown(1));
  EXPECT_TRUE(boxShown(2));
}

TEST(MViewMouse, HintDescribesTheImageUnderTheMouse) {
  Grid g(2, 4);
  kqtest::TScratchDir scratch("mview_hint");
  const std::string dir = scratch.Dir();
  g.view->SetImageFileName(0, dir);
  g.view->ImageInfo(0)->SourceType = kqstFolderIcon;
  g.view->SetImageFileName(1, "/no/such/picture.png");
  std::string hint;
  g.view->BuildThumbnailHint(0, hint);
  // The folder line and the two dates.
  ASSERT_EQ(hint.rfind("Folder: " + dir, 0), 0u) << hint;
  EXPECT_NE(hint.find("\r\nCreated: "), std::string::npos) << hint;
  EXPECT_NE(hint.find("\r\nModified: "), std::string::npos) << hint;
  EXPECT_EQ(hint.find("Dimensions"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("Size"), std::string::npos) << hint;
  // The same string is passed again. The check for "File:" at position 0 holds only if the call
  // replaces the old text and does not append to it.
  g.view->BuildThumbnailHint(1, hint);
  EXPECT_EQ(hint.rfind("File: picture.png", 0), 0u) << hint;
  g.view->SetShowThumbnailHint(true);
  KQTestHost::MouseMove(g.view, CX(1, 4), CY(1, 4));
  EXPECT_EQ(g.view->Hint(), hint);
}

TEST(MViewKeyboard, ArrowsAndPages) {
  {
    SCOPED_TRACE("Shift+Right extends, Right alone moves on and anchors");
    Grid g(12, 4);
    g.Click(1);
    KQTestHost::KeyPress(g.view, VK_RIGHT, {ssShift});
    EXPECT_EQ(List(*g.view), "1 2");
    EXPECT_EQ(g.view->SelectedImage(), 2);
    // Without Shift the range is dropped and the anchor moves along to image 3. The Shift click on
    // 5 below proves it, since the old anchor would have given 1 to 5.
    KQTestHost::KeyPress(g.view, VK_RIGHT);
    EXPECT_EQ(List(*g.view), "3");
    g.Click(5, {ssShift});
    EXPECT_EQ(List(*g.view), "3 4 5");
  }
  {
    SCOPED_TRACE("right to left: Left moves on");
    Grid g(12, 4);
    g.view->SetBiDiMode(bdRightToLeft);
    g.view->SetSelectedImage(1);
    KQTestHost::KeyPress(g.view, VK_LEFT);
    EXPECT_EQ(g.view->SelectedImage(), 2);
  }
  {
    SCOPED_TRACE("edges and pages");
    // Two rows need 4 + 2 * 104 = 212 pixels, so a height of 230 shows them whole with a strip of
    // the third.
    Grid g(10, 4, 430, 230);  // two whole rows on a page
    g.view->SetSelectedImage(2);
    KQTestHost::KeyPress(g.view, VK_UP);
    EXPECT_EQ(g.view->SelectedImage(), 2);
    KQTestHost::KeyPress(g.view, VK_DOWN);
    EXPECT_EQ(g.view->SelectedImage(), 6);
    // Image 6 is in column 2, and the last row holds only images 8 and 9, so the target index 10
    // does not exist and the key does nothing.
    KQTestHost::KeyPress(g.view, VK_DOWN);  // no image below in the last row
    EXPECT_EQ(g.view->SelectedImage(), 6);
    g.view->SetSelectedImage(1);
    // A page is two rows of four images, so the index moves by 8, from 1 to 9.
    KQTestHost::KeyPress(g.view, VK_NEXT);
    EXPECT_EQ(g.view->SelectedImage(), 9);
    EXPECT_EQ(g.view->GetImageVisibility(9), 2);
    KQTestHost::KeyPress(g.view, VK_HOME);
    EXPECT_EQ(g.view->SelectedImage(), 0);
    EXPECT_EQ(g.view->ViewY(), 0);
    KQTestHost::KeyPress(g.view, VK_END);
    EXPECT_EQ(g.view->SelectedImage(), 9);
  }
  {
    SCOPED_TRACE("nothing moves while playing or without mkiMoveSelected");
    Grid g(4, 4);
    g.view->SetSelectedImage(1);
    g.view->SetPlaying(true);  // playing drops the selection and shows frames itself
    // Both values are read after playing starts, because starting it changes the selection. The
    // key press is then compared with this state, not with image 1.
    const int32_t selected = g.view->SelectedImage(), frame = g.view->VisibleFrame();
    KQTestHost::KeyPress(g.view, VK_RIGHT);
    EXPECT_EQ(g.view->SelectedImage(), selected);
    EXPECT_EQ(g.view->VisibleFrame(), frame);
    g.view->SetPlaying(false);
    // Stopping brings back the selection that playing dropped.
    EXPECT_EQ(g.view->SelectedImage(), 1);
    g.view->SetKeyInteract({});
    KQTestHost::KeyPress(g.view, VK_RIGHT);
    EXPECT_EQ(g.view->SelectedImage(), 1);
  }
  {
    SCOPED_TRACE("one key-up event per release");
    Grid g(4, 4);
    int ups = 0;
    // The comparison adds 1 for a key-up and 0 for other after-events, so two presses must give
    // exactly 2.
    g.view->OnAfterEvent = [&](TObject*, TKQAfterEvent e) { ups += e == kqaeKeyUp; };
    KQTestHost::KeyPress(g.view, VK_RIGHT);
    KQTestHost::KeyPress(g.view, 'A');
    EXPECT_EQ(ups, 2);
  }
}

void Pinch(TWinControl* c, double From, double To) {
  // The fingers lie evenly around x 200, so the centre stays put and only their distance changes.
  // From 100 to 206 they move from 150 and 250 to 97 and 303. The empty touch list at the end
  // lifts both.
  KQTestHost::Touch(c, {{0, 200 - From / 2, 75}, {1, 200 + From / 2, 75}});
  KQTestHost::Touch(c, {{0, 200 - To / 2, 75}, {1, 200 + To / 2, 75}});
  KQTestHost::Touch(c, {});
}

TEST(MViewGestures, PinchPanAndHandledGestures) {
  // Each pan's touches come in the same millisecond: no speed, so no glide after them.
  kqtest::TDrivenClock clock;
  Grid g(40, 4);
  g.view->SetZoom(50);
  g.view->Gestures().Zoom().SetEnabled(true);
  Pinch(g.view, 100, 206);  // 50 x 2.06 = 103: snapped to 100
  EXPECT_EQ(g.view->Zoom(), 100);
  g.view->SetZoom(50);
  g.view->Gestures().Zoom().SnapValues = false;
  Pinch(g.view, 100, 206);
  EXPECT_NEAR(g.view->Zoom(), 103, 1e-9);

  // A touch-pad pinch: 50 x 1.06 = 53.
  g.view->SetZoom(50);
  KQTouchpadGestureInput(g.view, kqtgBegin, 100, 100, 0);
  KQTouchpadGestureInput(g.view, kqtgZoom, 100, 100, 0.06);
  KQTouchpadGestureInput(g.view, kqtgEnd, 100, 100, 0);
  EXPECT_NEAR(g.view->Zoom(), 53, 1e-9);

  g.view->SetZoom(100);
  g.view->Gestures().Zoom().SetEnabled(false);
  g.view->Gestures().Pan().SetEnabled(true);
  g.view->Gestures().Pan().BoundingBox = TRect{0, 0, 50, 50};
  KQTestHost::Touch(g.view, {{0, 200, 300}});
  KQTestHost::Touch(g.view, {{0, 200, 100}});  // 200 up: stops at the box
  KQTestHost::Touch(g.view, {});
  EXPECT_EQ(g.view->ViewY(), 50);
  // The pan goes on from the 50 reached above, so 200 more pixels give 250. At zoom 100 the ten
  // rows are 1044 pixels high, so the end of the content does not limit it.
  g.view->Gestures().Pan().BoundingBox = KQ_GESTURE_UNBOUNDED;
  KQTestHost::Touch(g.view, {{0, 200, 300}});
  KQTestHost::Touch(g.view, {{0, 200, 100}});
  KQTestHost::Touch(g.view, {});
  EXPECT_EQ(g.view->ViewY(), 250);

  int records = 0;
  g.view->OnPictrelGesture = [&](TObject*, TKQGestureFlags, TKQGestureID, TSmallPoint, int32_t,
                                 int32_t, int32_t, int32_t, bool& handled) {
    ++records;
    // Marking the gesture as handled keeps the viewer from panning itself: the finger travels 50
    // pixels and ViewY stays at 250.
    handled = true;
  };
  KQTestHost::Touch(g.view, {{0, 200, 300}});
  KQTestHost::Touch(g.view, {{0, 200, 250}});
  KQTestHost::Touch(g.view, {});
  EXPECT_GT(records, 0);
  EXPECT_EQ(g.view->ViewY(), 250);
}

TEST(MViewGestures, AFlickGlidesOnUnlessInertiaIsOff) {
  for (bool inertia : {true, false}) {
    SCOPED_TRACE(inertia ? "inertia" : "no inertia");
    Grid g(40, 4, 430, 230);  // a small view: every glide step repaints it
    g.view->Gestures().Pan().SetEnabled(true);
    g.view->Gestures().Pan().Inertia = inertia;
    // Two fingers up 60 pixels in 20 ms.
    kqtest::TDrivenClock clock(1000);
    // Both fingers keep a distance of 40 pixels throughout, so the movement is a pan without any
    // pinch in it.
    KQTestHost::Touch(g.view, {{0, 180, 200}, {1, 220, 200}});
    clock.Advance(10);
    KQTestHost::Touch(g.view, {{0, 180, 170}, {1, 220, 170}});
    clock.Advance(10);
    KQTestHost::Touch(g.view, {{0, 180, 140}, {1, 220, 140}});
    KQTestHost::Touch(g.view, {});
    // Without inertia the condition should already hold and the wait ends at once. ViewY is then
    // exactly the 60 pixels the fingers travelled, while a glide carries it well beyond.
    Application->ProcessMessagesUntil([&] { return !KQGestureGliding(g.view); }, 30000);
    if (inertia)
      EXPECT_GT(g.view->ViewY(), 200);
    else
      EXPECT_EQ(g.view->ViewY(), 60);
  }
}

TEST(MViewDragging, EdgeScrollSpeedsUpAndFreezes) {
  Grid g(400, 4);
  g.view->VScrollBarParams().SetLineStep(2);
  // Starting from the bottom of 100 rows leaves far more room than the 120 pixels the ticks below
  // scroll up.
  g.view->SetViewY(g.view->MaximumViewY());
  const int32_t start = g.view->ViewY();
  g.view->KQBeginDrag(true, 0);
  EXPECT_TRUE(g.view->Dragging());
  TTimer* t = g.view->DragScrollTimer();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Enabled());
  EXPECT_EQ(t->Interval(), 250);
  const TPoint top = g.view->ClientToScreen({200, 10});
  SetCursorPos(top.X, top.Y);
  std::vector<int> intervals;
  for (int i = 1; i <= 60; ++i) {
    // The handler is called directly, so the steps do not depend on real time and each call counts
    // as one tick.
    t->OnTimer(t);
    intervals.push_back(t->Interval());
    EXPECT_EQ(g.view->ViewY(), start - 2 * i);
  }
  // The list counts from 0, so entry 3 is the fourth tick. The pace changes on the fifth, from 250
  // to 188, and is 141 by the tenth, each about three quarters of the one before.
  EXPECT_EQ(intervals[3], 250);
  EXPECT_EQ(intervals[4], 188);
  EXPECT_EQ(intervals[9], 141);
  // Ticks 50 and 60 have the same interval: the pace stops increasing instead of shrinking towards
  // zero.
  EXPECT_EQ(intervals[49], intervals[59]);
  // Away from the edges: no scroll, the slow pace again.
  const TPoint mid = g.view->ClientToScreen({200, 200});
  SetCursorPos(mid.X, mid.Y);
  t->OnTimer(t);
  EXPECT_EQ(t->Interval(), 250);
  g.view->KQEndDrag();
  EXPECT_FALSE(g.view->Dragging());
  EXPECT_FALSE(t->Enabled());
}

TEST(MViewDragging, AViewerDroppedByTheUserTakesClicksAgain) {
  Grid g(8, 4);
  g.view->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) {
    // The drag does not begin at once but after 5 pixels of movement. The move from image 1 to
    // image 3 covers 208, so it does begin.
    g.view->KQBeginDrag(false, 5);
  };
  KQTestHost::MouseDown(g.view, CX(1, 4), CY(1, 4));
  KQTestHost::MouseMove(g.view, CX(3, 4), CY(3, 4), {ssLeft});
  KQTestHost::MouseUp(g.view, CX(3, 4), CY(3, 4));
  EXPECT_FALSE(g.view->Dragging());
  EXPECT_FALSE(g.view->DragScrollTimer()->Enabled());
  // Otherwise the click below would start another drag from its press.
  g.view->OnMouseDown = nullptr;
  g.Click(6);
  EXPECT_EQ(g.view->SelectedImage(), 6);
}

}  // namespace
