#pragma once

// The previews dialog opened by TPictrelProc::DoPreviews on the in-memory
// host; the ShowModal hook plays the user.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/word_tables.h"
#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/memory_map.h"
#include "platform/system.h"
#include "proc/fourier.h"
#include "proc/graph_filter.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"

namespace previewstest {

// A deterministic picture: every pixel different enough that a wrong offset shows.
inline void Paint(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<uint8_t>(y * 5);
      row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * 3);
    }
  }
}

inline bool SamePixels(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const int64_t n = static_cast<int64_t>(a.Width()) * 3;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), n) != 0) return false;
  return true;
}

inline TRGB PixelAt(TKQBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = static_cast<uint8_t*>(b.GetScanline(y)) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

class Previews : public ::testing::Test {
 protected:
  void SetUp() override {
    KQSetWindowHost(whMemory);
    savedLanguage = GlobalSettings().MsgLanguage();
    GlobalSettings().SetMsgLanguage(msEnglish);
    BuildWordTables();
    KQPreviewsUnitInitialize();
    KQCreateFilterPresets();
    image.Allocate(100, 80, kq24RGB);
    Paint(image);
    proc = TPictrelProc::CreateFromBitmap(&image);
  }
  void TearDown() override {
    modal_.reset();
    KQPreviewsUnitFinalize();
    KQFreeFilterPresets();
    KQResetKeyState();
    GlobalSettings().SetMsgLanguage(savedLanguage);
    KQSetWindowHost(whDefault);
  }
  // Opens the dialog; Act plays the user and leaves the form open (Cancel) or clicks a button.
  bool Run(TPreviewEffects pe, std::function<void(TfPreviews&)> Act) {
    hookCalls = 0;
    modal_.emplace(KQShowModalHook, [&, Act](TForm* f) {
      ++hookCalls;
      auto* d = dynamic_cast<TfPreviews*>(f);
      ASSERT_NE(d, nullptr);
      Act(*d);
    });
    return proc->DoPreviews(pe);
  }
  static void Page(TfPreviews& d, int Tag) {
    d.PageControl1->SetActivePage(d.Tabs[Tag]);
    d.PageControl1Change(d.PageControl1);
  }
  // A viewer holding a copy of the image, for openings through a view.
  std::unique_ptr<TPictrelView> Viewer() {
    auto v = std::make_unique<TPictrelView>(nullptr);
    v->SetBounds(0, 0, 200, 150);
    v->KQBitmap()->Assign(&image);
    v->Update();
    return v;
  }
  // A copy of the image with the given operation applied directly.
  std::unique_ptr<TKQBitmap> Direct(const std::function<void(TPictrelProc&)>& Op) {
    auto b = std::make_unique<TKQBitmap>();
    b->Assign(&image);
    auto p = TPictrelProc::CreateFromBitmap(b.get());
    Op(*p);
    return b;
  }

  TMsgLanguage savedLanguage = msSystem;
  TKQBitmap image;
  std::unique_ptr<TPictrelProc> proc;
  int hookCalls = 0;
  std::optional<kqtest::THookScope> modal_;
};

// The dialog in its real modal loop on the Qt host (offscreen), worked with
// Qt's mouse and key events; error boxes are collected.
class PreviewsQt : public Previews {
 protected:
  void SetUp() override {
    Previews::SetUp();
    KQSetWindowHost(whQt);
    box_.emplace(KQMessageBoxHook,
                 [this](const std::string& Text, const std::string&, uint32_t Flags) {
                   boxes.push_back(Text);
                   EXPECT_EQ(Flags, MB_OK | MB_ICONERROR);
                   return IDOK;
                 });
  }
  void TearDown() override {
    Unhook();
    box_.reset();
    proc->OnPreview = nullptr;
    Previews::TearDown();
  }
  // No memory and no temporary folder until Unhook.
  void NoRoom() {
    memory_.emplace(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
    disk_.emplace(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
  }
  // Gives back the memory, the temporary folder and the FFT library.
  void Unhook() {
    memory_.reset();
    disk_.reset();
    map_.reset();
    KQFftwLibrary().SetMissing(false);
  }
  std::optional<kqtest::THookScope> box_, memory_, disk_, map_;
  // Opens the dialog on Pages; Play runs once it shows and Ready says its
  // page is made. The opener's answer.
  bool RunQt(TPreviewEffects Pages, const std::function<bool(TfPreviews&)>& Ready,
             const std::function<void(TfPreviews&)>& Play) {
    TfPreviews* form = nullptr;
    proc->OnPreview = [&](TObject*, TObject* f) { form = dynamic_cast<TfPreviews*>(f); };
    bool played = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (played || !form || !form->Visible() || !Ready(*form)) return;
      QWidget* w = KQQtWidget(form);
      if (!w || !w->isVisible()) return;
      played = true;
      poll.stop();
      Play(*form);
      // Whatever Play left, the loop ends.
      if (form->ModalResult() == mrNone) form->SetModalResult(mrCancel);
    });
    poll.start(20);
    const bool result = proc->DoPreviews(Pages);
    EXPECT_TRUE(played) << "the dialog never came up";
    return result;
  }
  static void Press(TWinControl* Button) {
    QWidget* w = KQQtWidget(Button);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  }

  std::vector<std::string> boxes;
};

// The visible part of the source stretched to the displayed size, as the
// preview starts from.
inline std::unique_ptr<TKQBitmap> VisiblePart(TfPreviews& d) {
  TPictrelView* v = d.Pictrel1;
  int32_t xd, yd, dxd, dyd, xs, ys, dxs, dys;
  v->GetRenderRectangles(xd, yd, dxd, dyd, xs, ys, dxs, dys);
  int32_t w = v->ExtentX(), h = v->ExtentY();
  d.ExtendToResult(w, h, xs, ys, dxs, dys);
  auto b = std::make_unique<TKQBitmap>();
  b->Allocate(w, h, kq24RGB);
  v->KQBitmap()->StretchRectTo(b.get(), 0, 0, w, h, xs, ys, dxs, dys,
                               GlobalSettings().DefaultPreviewsZoomFilter(), 255, 1);
  return b;
}

}  // namespace previewstest
