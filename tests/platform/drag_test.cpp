/*
 * Drives drag and drop between two controls on a form with simulated mouse and key input. Presses,
 * moves and releases all go to the source, even when the pointer is over the target, and the
 * handlers append what they receive to one shared log. Each test compares that log, joined into
 * one string, with the expected order of enter, move, leave, drop and end. It also checks that
 * drag source and mouse capture are given up afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_form_fixture.h"
#include "platform/dialogs.h"
#include "platform/drag.h"
#include "support/hook_scope.h"

namespace {

// A source that arms a drag on each press, and a target that logs what reaches it.
class DragTest : public TMemoryFormTest {
 protected:
  void BeforeShow() override {
    source = Add<TCustomControl>({0, 0, 100, 100}, form);
    target = Add<TCustomControl>({200, 0, 300, 100}, form);
    // Reads the flag at press time, so a test can set it just before pressing.
    source->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
      source->BeginDrag(immediate, 5);
    };
    source->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
      log.push_back("up");
    };
    // After an accepted drop x and y are in the target's coordinates; with no target they stay as
    // the mouse gave them, such as 250,50.
    source->OnEndDrag = [this](TObject*, TObject* t, int x, int y) {
      log.push_back(std::string("end ") +
                    (t == target ? "target "
                     : t         ? "? "
                                 : "none ") +
                    std::to_string(x) + "," + std::to_string(y));
    };
    target->OnDragOver = [this](TObject*, TObject* s, int x, int y, TDragState st, bool& accept) {
      // Indexed by the drag state, so the order must match the values of TDragState.
      static const char* names[] = {"enter", "leave", "move"};
      log.push_back(std::string(names[st]) + (s == source ? " " : " ? ") + std::to_string(x) + "," +
                    std::to_string(y));
      accept = accepts;
    };
    target->OnDragDrop = [this](TObject*, TObject* s, int x, int y) {
      log.push_back(std::string("drop") + (s == source ? " " : " ? ") + std::to_string(x) + "," +
                    std::to_string(y));
    };
  }
  std::string Log() const {
    std::string s;
    for (const auto& l : log) s += (s.empty() ? "" : "; ") + l;
    return s;
  }

  TCustomControl* source = nullptr;
  TCustomControl* target = nullptr;
  bool immediate = false;
  bool accepts = true;
  std::vector<std::string> log;
};

TEST_F(DragTest, StartsPastTheThresholdAndDropsOnTheTarget) {
  KQTestHost::MouseDown(source, 10, 10);
  // Already true while the drag is only armed, before the pointer has passed the threshold.
  EXPECT_TRUE(source->Dragging());
  EXPECT_EQ(KQDragSource(), source);
  KQTestHost::MouseMove(source, 15, 15);  // 5 pixels: not yet
  EXPECT_EQ(KQDragTarget(), nullptr);
  // 6 pixels along one axis exceeds the 5 given to BeginDrag; the pointer is still over the
  // source, which becomes the first target.
  KQTestHost::MouseMove(source, 16, 10);
  EXPECT_EQ(KQDragTarget(), source);
  KQTestHost::MouseMove(source, 210, 20);
  KQTestHost::MouseMove(source, 220, 30);
  EXPECT_EQ(KQDragTarget(), target);
  KQTestHost::MouseUp(source, 230, 40);
  EXPECT_FALSE(source->Dragging());
  EXPECT_EQ(KQDragSource(), nullptr);
  EXPECT_EQ(GetCaptureControl(), nullptr);
  // The target starts at x 200, so 210,20 arrives as 10,20. The release gives leave before drop,
  // and no "up".
  EXPECT_EQ(Log(), "enter 10,20; move 20,30; leave 30,40; drop 30,40; end target 30,40");
}

TEST_F(DragTest, EndsWithoutDrop) {
  {
    SCOPED_TRACE("released before the threshold: an ordinary release");
    KQTestHost::MouseDown(source, 10, 10);
    KQTestHost::MouseUp(source, 12, 10);
    EXPECT_FALSE(source->Dragging());
    // The armed drag still reports its end, and then the source gets its normal mouse up.
    EXPECT_EQ(Log(), "end none 12,10; up");
    EXPECT_EQ(GetCaptureControl(), nullptr);
  }
  log.clear();
  {
    SCOPED_TRACE("a target that refuses");
    accepts = false;
    KQTestHost::MouseDown(source, 10, 10);
    KQTestHost::MouseMove(source, 250, 50);
    KQTestHost::MouseUp(source, 250, 50);
    EXPECT_EQ(Log(), "enter 50,50; leave 50,50; end none 250,50");
  }
  log.clear();
  accepts = true;
  {
    SCOPED_TRACE("Escape");
    KQTestHost::MouseDown(source, 10, 10);
    KQTestHost::MouseMove(source, 250, 50);
    source->SetFocus();
    KQTestHost::KeyDown(source, VK_ESCAPE);
    EXPECT_FALSE(source->Dragging());
    EXPECT_EQ(Log(), "enter 50,50; leave 50,50; end none 250,50");
    // Lets go of the button still held after Escape, so the next block starts with a fresh press;
    // the log is cleared after it.
    KQTestHost::MouseUp(source, 250, 50);
  }
  log.clear();
  {
    SCOPED_TRACE("a box opens and takes the release");
    KQTestHost::MouseDown(source, 10, 10);
    KQTestHost::MouseMove(source, 250, 50);
    kqtest::THookScope messageBoxHook(
        KQMessageBoxHook, [](const std::string&, const std::string&, uint32_t) { return IDOK; });
    KQMessageBox("Stop", "", MB_OK);
    messageBoxHook.Restore();
    EXPECT_FALSE(source->Dragging());
    EXPECT_EQ(GetCaptureControl(), nullptr);
    // A negative value would mean the button still counts as down.
    EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
    // The press ends outside: no drop, no click.
    EXPECT_EQ(Log(), "enter 50,50; leave 50,50; end none 250,50; up");
  }
}

TEST_F(DragTest, ImmediateDragEndedByCall) {
  immediate = true;
  KQTestHost::MouseDown(source, 10, 10);
  EXPECT_EQ(KQDragTarget(), source);
  // A second drag is not armed while one runs.
  target->BeginDrag(true);
  EXPECT_FALSE(target->Dragging());
  KQTestHost::MouseMove(source, 250, 50);
  // Drops at the last move position, with no release sent.
  source->EndDrag(true);
  EXPECT_FALSE(source->Dragging());
  EXPECT_EQ(Log(), "enter 50,50; leave 50,50; drop 50,50; end target 50,50");
  // A control freed during a drag ends it quietly.
  source->BeginDrag(true);
  // The fixture's pointer dangles from here on, so nothing later may use it.
  delete source;
  EXPECT_EQ(KQDragSource(), nullptr);
}

}  // namespace
