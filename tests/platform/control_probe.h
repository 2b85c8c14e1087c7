/*
 * The probe's overrides append each message, mouse event and key to public vectors, which a test
 * reads after driving the window and empties with Clear. A raw message is stored before the base
 * class dispatches it, so whatever its handlers record comes after it. ProbeForm supplies the
 * shown parent window and selects the host.
 */
#pragma once

// A control that records what reaches it, for the window layer's tests.

#include <string>
#include <thread>
#include <vector>

#include "platform/controls.h"

struct ProbeMessage {
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
  // The thread that ran WndProc, so tests can check where posted messages are delivered.
  std::thread::id thread;
};

struct ProbeMouse {
  std::string kind;  // "down", "up", "move", "click", "dblclick"
  // Moves and clicks carry no button of their own and are stored as mbLeft; clicks also have an
  // empty shift state and the point 0, 0.
  TMouseButton button;
  TShiftState shift;
  int x, y;
};

class TProbe : public TCustomControl {
 public:
  // A classStyle of ~0u keeps the class style the base chose, because 0 is itself a style a test
  // may ask for.
  explicit TProbe(TComponent* owner = nullptr, uint32_t style = 0, uint32_t exStyle = 0,
                  uint32_t classStyle = ~0u)
      : TCustomControl(owner), style_(style), exStyle_(exStyle), classStyle_(classStyle) {}

  std::vector<ProbeMessage> messages;
  std::vector<ProbeMouse> mouse;
  std::vector<std::string> keys;  // "down 37", "up 37", "press a"
  int paints = 0;
  TRect lastPaintClip{0, 0, 0, 0};
  TColor paintColor = clRed;
  std::thread::id createdOn;
  bool handleWheel = false;

  std::vector<ProbeMessage> Of(uint32_t msg) const {
    std::vector<ProbeMessage> r;
    for (const auto& m : messages)
      if (m.msg == msg) r.push_back(m);
    return r;
  }
  // Leaves the paint count, last clip and creation thread alone, so those still cover the probe's
  // whole life.
  void Clear() {
    messages.clear();
    mouse.clear();
    keys.clear();
  }

  void WndProc(TMessage& m) override {
    messages.push_back({m.Msg, m.WParam, m.LParam, std::this_thread::get_id()});
    TCustomControl::WndProc(m);
  }
  void CreateHandle() override {
    createdOn = std::this_thread::get_id();
    TCustomControl::CreateHandle();
  }

 protected:
  void CreateParams(TCreateParams& p) override {
    TCustomControl::CreateParams(p);
    // The two window styles are added to the base's, while a given class style replaces the base's
    // outright.
    p.Style |= style_;
    p.ExStyle |= exStyle_;
    if (classStyle_ != ~0u) p.WindowClass.style = classStyle_;
  }
  void Paint() override {
    ++paints;
    lastPaintClip = Canvas()->ClipRect();
    Canvas()->Brush()->Color = paintColor;
    Canvas()->FillRect(ClientRect());
  }
  void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
    mouse.push_back({"down", b, s, x, y});
    TCustomControl::MouseDown(b, s, x, y);
  }
  void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
    mouse.push_back({"up", b, s, x, y});
    TCustomControl::MouseUp(b, s, x, y);
  }
  void MouseMove(TShiftState s, int x, int y) override {
    mouse.push_back({"move", mbLeft, s, x, y});
    TCustomControl::MouseMove(s, x, y);
  }
  void Click() override {
    mouse.push_back({"click", mbLeft, {}, 0, 0});
    TCustomControl::Click();
  }
  void DblClick() override {
    mouse.push_back({"dblclick", mbLeft, {}, 0, 0});
    TCustomControl::DblClick();
  }
  bool DoMouseWheel(TShiftState s, int delta, TPoint pos) override {
    TCustomControl::DoMouseWheel(s, delta, pos);
    // The base's answer is dropped, so the test alone decides whether the wheel counts as handled.
    return handleWheel;
  }
  void KeyDown(uint16_t& key, TShiftState s) override {
    // Alt is written before Shift, as in "down 49 alt shift"; Control is not written at all.
    keys.push_back("down " + std::to_string(key) + (s.Contains(ssAlt) ? " alt" : "") +
                   (s.Contains(ssShift) ? " shift" : ""));
  }
  void KeyUp(uint16_t& key, TShiftState) override { keys.push_back("up " + std::to_string(key)); }
  void KeyPress(char& key) override { keys.push_back(std::string("press ") + key); }

 private:
  uint32_t style_, exStyle_, classStyle_;
};

// A shown form with a probe child, on the host the test asks for.
struct ProbeForm {
  explicit ProbeForm(TKQWindowHost host, uint32_t style = 0, uint32_t exStyle = 0,
                     uint32_t classStyle = ~0u);
  ~ProbeForm();
  class TForm* form;
  TProbe* probe;
};
