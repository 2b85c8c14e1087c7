#pragma once

// Pieces of the input/output tests: a small external format made for the
// tests, a started library with it registered, and a fake viewer that is a
// message target. The general helpers come from tests/support.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "io/pictrel_io.h"
#include "platform/component.h"
#include "platform/messages.h"
#include "support/application.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using kqtest::FileExists;
using kqtest::HaveTool;
using kqtest::ReadFileBytes;
using kqtest::RunTool;
using kqtest::WaitUntil;
using kqtest::WriteFileBytes;

class TTempDir : public kqtest::TScratchDir {
 public:
  TTempDir() : TScratchDir("kqio") {}
};

// The library started for the duration of one test, with the test formats.
class StartedLibrary : public kqtest::StartedLibrary {
 protected:
  void SetUp() override;
};

// "KQT": a test format registered at run time. "KQT1", 32-bit width and
// height, then the rows top-down as blue, green, red. Its reader validates
// sizes against the stream and reports progress per row.
constexpr TIOFileType kTestFileType = 9001;
// "KQW": the same layout; its reader first waits until ReleaseGate().
constexpr TIOFileType kGateFileType = 9002;
void RegisterTestFormats();
std::vector<uint8_t> MakeTestImage(int32_t Width, int32_t Height, uint8_t Seed);
void ArmGate();
void ReleaseGate();
// Whether the gated reader has started waiting.
bool GateReached();

// A viewer stand-in: a component with a window that counts the messages it
// receives and the thread they arrive on.
class TFakeView : public TComponent, public TMessageTarget, public TKQViewLink {
 public:
  TFakeView() : TComponent(nullptr) {}
  ~TFakeView() override;

  TComponent* ViewComponent() override { return this; }
  void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) override;
  void RemoveBitmapChangeEvent(void* Handle) override;
  TKQBitmap* GetKQBitmap() override { return &bitmap; }
  TBitmap* GetBitmap() override { return nullptr; }
  void Update() override { ++updates; }
  void ImageChange() override {}
  TColor Background() const override { return background; }
  void SetBackground(TColor Value) override { background = Value; }
  bool IsPictrelView() const override { return true; }
  bool IsMultiView() const override { return false; }
  int32_t DPIX() const override { return dpix; }
  int32_t DPIY() const override { return dpiy; }
  void SetDPIX(int32_t Value) override { dpix = Value; }
  void SetDPIY(int32_t Value) override { dpiy = Value; }
  void SetDPI(int32_t X, int32_t Y) override {
    if (X) dpix = X;
    if (Y) dpiy = Y;
  }
  void LockUpdate() override {}
  void UnLockUpdateEx() override {}
  void UnLockUpdate() override {}
  bool HasParent() const override { return true; }
  bool HandleAllocated() const override { return true; }
  void HandleNeeded() override {}
  HWND Handle() const override { return TMessageTarget::Handle(); }
  void WndProc(TMessage& Message) override;

  TKQBitmap bitmap;
  TColor background = 0;
  int32_t dpix = 96, dpiy = 96;
  int updates = 0;
  // Counted on the user-interface thread only.
  int progressMessages = 0, finishMessages = 0, updateMessages = 0;
  bool offMainThread = false;
  int listeners = 0;

 private:
  std::vector<std::pair<int, TKQBitmapChangeEvent>> listeners_;
  int nextHandle_ = 1;
};
