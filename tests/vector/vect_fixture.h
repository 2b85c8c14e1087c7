#pragma once

// Vector layers for the tests: one without a window (geometry from the
// control size) and one inside a form of the in-memory host. VectProbe opens
// the viewer state that the mouse would set.

#include <gtest/gtest.h>

#include <memory>

#include "core/bitmap.h"
#include "platform/clipboard.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "vector/pictrel_vect.h"

class VectProbe : public TPictrelVect {
 public:
  using TPictrelVect::Dispatch;
  using TPictrelVect::DoBeforeVectorialChange;
  using TPictrelVect::DoVectorialChanged;
  using TPictrelVect::TPictrelVect;
  void SetPolySelecting(bool v) { fPolySelecting = v; }
  void SetMouseAt(int32_t x, int32_t y) {
    fMMoveX = x;
    fMMoveY = y;
  }
  void SetPressAt(int32_t x, int32_t y) {
    fHSX0 = x;
    fHSY0 = y;
  }
  void SetPolygon(std::vector<TPoint> pts) { fHPolySel->Points = std::move(pts); }
  TKQVObject& Template() { return fNewObj; }
  // As a line insertion in drag-length mode does while dragging.
  void SetHintOn(bool v) { fShowHint = v; }
  // Whether an object went through the drawing cache.
  bool CacheMade() const { return fCacheBitmap != nullptr; }
};

inline std::unique_ptr<VectProbe> OffscreenVect(int32_t clientW = 200, int32_t clientH = 150,
                                                int32_t imageW = 100, int32_t imageH = 80) {
  auto v = std::make_unique<VectProbe>(nullptr);
  v->SetOffScreenPaint(true);
  v->SetBounds(0, 0, clientW, clientH);
  v->KQBitmap()->Allocate(imageW, imageH, kq24RGB);
  v->Update();
  return v;
}

struct FormWithVect {
  // On the in-memory host unless another is named (whQt: offscreen in tests).
  explicit FormWithVect(int32_t w = 240, int32_t h = 160, TKQWindowHost Host = whMemory) {
    KQSetWindowHost(Host);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, w + 20, h + 20);
    view = new VectProbe(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, w, h);
    view->SetParent(form);
    view->KQBitmap()->Allocate(120, 90, kq24RGB);
    view->KQBitmap()->Fill(0);
    form->Show();
    view->Update();
    KQTestHost::ProcessPaints();
  }
  ~FormWithVect() {
    delete form;
    KQSetWindowHost(whDefault);
  }
  FormWithVect(const FormWithVect&) = delete;
  FormWithVect& operator=(const FormWithVect&) = delete;
  TForm* form = nullptr;
  VectProbe* view = nullptr;
};

// A small kq24RGB picture of one colour.
inline std::unique_ptr<TKQBitmap> SolidPicture(int32_t w, int32_t h, double value) {
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  b->Fill(value);
  return b;
}

// Puts one block of a format alone on the clipboard.
inline void PlaceOnClipboard(uint32_t Format, const std::vector<uint8_t>& Data) {
  ASSERT_TRUE(KQOpenClipboard());
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(SetClipboardData(Format, Data));
  CloseClipboard();
}

// Expects Call to raise EKQException with Message.
template <typename F>
void ExpectKQError(F Call, const char* Message) {
  try {
    Call();
    ADD_FAILURE() << "no exception, expected " << Message;
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), Message);
  }
}
