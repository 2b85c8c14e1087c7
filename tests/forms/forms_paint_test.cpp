// Dialogs taken through layout changes and sheet switches on the Qt host
// (offscreen), grabbed as a user would see them: the screen shows what a
// fresh paint of the form shows (no pixel left unpainted keeps what was
// there before), and where no control lies each form, sheet and bare panel
// shows its own colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/print_forms.h"
#include "forms_support.h"
#include "platform/application.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/graphics.h"
#include "platform/host_qt.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"

#include "proc/pictrel_proc.h"
#include "support/library.h"
#include "support/hook_scope.h"
#include "support/library.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* File, int Line);
extern "C" void AnnotateIgnoreReadsEnd(const char* File, int Line);
#endif

namespace {

// Qt's threads are not instrumented, so ThreadSanitizer cannot see them hand
// over the window's pixels and would weigh every word of a grab as a race.
struct TUnweighedReads {
#if defined(__SANITIZE_THREAD__)
  TUnweighedReads() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  }
  ~TUnweighedReads() {
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#else
  ~TUnweighedReads() {}
#endif
};

// Containers whose client area is their colour wherever no child lies.
bool PlainContainer(TWinControl* c) {
  if (dynamic_cast<TForm*>(c) != nullptr || dynamic_cast<TTabSheet*>(c) != nullptr) return true;
  auto* panel = dynamic_cast<TPanel*>(c);
  return panel != nullptr && panel->BevelOuter() == bvNone && panel->BevelInner() == bvNone &&
         panel->Caption().empty();
}

class StalePaintFinder {
 public:
  StalePaintFinder(TForm* Form, std::vector<std::string>& Out, std::string Where)
      : form_(Form), out_(Out), where_(std::move(Where)) {}

  void Check() {
    QWidget* w = KQQtWidget(form_);
    ASSERT_NE(w, nullptr);
    // What the window shows (the host's copy of it) against the form painted
    // afresh now: a pixel that no paint reached shows what was there before.
    // Paint still on its way (a busy machine delays it) gets more rounds of the loop: a pixel
    // that no paint will reach differs in every round, so only a real fault uses them all.
    int differ = 0;
    QPoint first;
    QImage fresh;
    for (int attempt = 0; attempt < 40; ++attempt) {
      Application->ProcessMessagesFor(150);
      std::vector<QRgb> again;
      {
        TUnweighedReads unweighed;
        const QImage shot =
            w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        fresh = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        width_ = shot.width();
        height_ = shot.height();
        shot_ = Pixels(shot);
        again = Pixels(fresh);
        ASSERT_FALSE(shot.isNull());
        ASSERT_EQ(shot.size(), fresh.size());
      }
      differ = 0;
      for (int y = 0; y < height_; ++y) {
        const QRgb* a = shot_.data() + static_cast<size_t>(y) * width_;
        const QRgb* b = again.data() + static_cast<size_t>(y) * width_;
        for (int x = 0; x < width_; ++x)
          if ((a[x] & 0xFFFFFF) != (b[x] & 0xFFFFFF) && differ++ == 0) first = {x, y};
      }
      if (differ == 0) break;
    }
    if (differ > 0)
      out_.push_back(where_ + ": " + std::to_string(differ) +
                     " pixels on the screen that a fresh paint does not show, the first at " +
                     std::to_string(first.x()) + "," + std::to_string(first.y()));
    Visit(form_);
  }

 private:
  // The image's pixels copied out before they are compared.
  static std::vector<QRgb> Pixels(const QImage& Image) {
    std::vector<QRgb> out(static_cast<size_t>(Image.width()) * Image.height());
    for (int y = 0; y < Image.height(); ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * Image.width(), Image.constScanLine(y),
                  static_cast<size_t>(Image.width()) * sizeof(QRgb));
    return out;
  }

  void Visit(TWinControl* C) {
    if (PlainContainer(C)) Look(C);
    for (int i = 0; i < C->ControlCount(); ++i)
      if (auto* w = dynamic_cast<TWinControl*>(C->Controls(i)); w != nullptr && w->Showing())
        Visit(w);
  }

  void Look(TWinControl* C) {
    const TPoint o{C->ClientOrigin().X - form_->ClientOrigin().X,
                   C->ClientOrigin().Y - form_->ClientOrigin().Y};
    // The children's rectangles marked once, so that each pixel costs one look
    // (dialogs with many controls on many sheets, under the slower sanitizers).
    const int32_t cw = std::max<int32_t>(C->ClientWidth(), 0);
    const int32_t ch = std::max<int32_t>(C->ClientHeight(), 0);
    std::vector<uint8_t> covered(static_cast<size_t>(cw) * ch, 0);
    for (int i = 0; i < C->ControlCount(); ++i) {
      if (!C->Controls(i)->Showing()) continue;
      const TRect r = C->Controls(i)->BoundsRect();
      const int32_t left = std::clamp(r.Left, 0, cw), right = std::clamp(r.Right, 0, cw);
      for (int32_t y = std::clamp(r.Top, 0, ch); y < std::clamp(r.Bottom, 0, ch); ++y)
        std::fill(covered.begin() + static_cast<size_t>(y) * cw + left,
                  covered.begin() + static_cast<size_t>(y) * cw + std::max(left, right), 1);
    }
    const TColor want = ColorToRGB(C->Color());
    const QRgb face = qRgb(want & 0xFF, (want >> 8) & 0xFF, (want >> 16) & 0xFF);
    int stale = 0;
    TPoint first{};
    for (int32_t y = 0; y < ch; ++y) {
      if (o.Y + y < 0 || o.Y + y >= height_) continue;
      const QRgb* row = shot_.data() + static_cast<size_t>(o.Y + y) * width_;
      const uint8_t* mask = covered.data() + static_cast<size_t>(y) * cw;
      for (int32_t x = 0; x < cw; ++x) {
        if (o.X + x < 0 || o.X + x >= width_) continue;
        if (mask[x] || (row[o.X + x] & 0xFFFFFF) == (face & 0xFFFFFF)) continue;
        if (stale++ == 0) first = {x, y};
      }
    }
    if (stale > 0)
      out_.push_back(where_ + ": " + std::to_string(stale) + " stale pixels in " +
                     (C->Name().empty() ? typeid(*C).name() : C->Name()) + ", the first at " +
                     std::to_string(first.X) + "," + std::to_string(first.Y));
  }

  TForm* form_;
  std::vector<std::string>& out_;
  std::string where_;
  std::vector<QRgb> shot_;
  int width_ = 0, height_ = 0;
};

class DialogPaint : public formstest::TFormsTest {
 protected:
  void SetUp() override {
    TFormsTest::SetUp();
    KQSetWindowHost(whQt);
    GlobalSettings().SetMsgLanguage(msGerman);
  }
  void TearDown() override {
    KQSetWindowHost(whDefault);
    TFormsTest::TearDown();
  }
};

TEST_F(DialogPaint, PreviewsSheetSwitchesAndALayoutChangeLeaveNothingBehind) {
  TKQBitmap image;
  image.Allocate(60, 40, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&image);
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) {
    auto* d = dynamic_cast<TfPreviews*>(f);
    ASSERT_NE(d, nullptr);
    StalePaintFinder find(f, problems, "previews");
    find.Check();
    // Every sheet after the one before, as a user turns the tabs.
    for (TTabSheet* t : d->Tabs) {
      if (t == nullptr || !t->TabVisible()) continue;
      d->PageControl1->SetActivePage(t);
      d->PageControl1Change(d->PageControl1);
      find.Check();
    }
    // The form made larger and smaller again.
    const int32_t w = f->Width(), h = f->Height();
    f->SetBounds(f->Left(), f->Top(), w + 60, h + 40);
    find.Check();
    f->SetBounds(f->Left(), f->Top(), w, h);
    find.Check();
  });
  proc->DoPreviews(TPreviewEffects{peAll});
  ExpectNoProblems();
}

TEST_F(DialogPaint, PrintDialogSizeChangesLeaveNothingBehind) {
  formstest::TPrintSetup setup{"kq_dialog_paint"};
  kqtest::THookScope showModal2(KQShowModalHook, [&](TForm* f) {
    auto* d = dynamic_cast<TKQPrintFormBase*>(f);
    ASSERT_NE(d, nullptr);
    StalePaintFinder find(f, problems, "print");
    find.Check();
    // The poster size brings the pages edits; the first size takes them away.
    for (int size : {5, 0, 5}) {
      d->cmbPrintSize->SetItemIndex(size);
      d->cmbPrintSizeChange(d->cmbPrintSize);
      find.Check();
    }
  });
  setup.io.DoPrintPreviewDialog(kqdtDialog, "Job", false, "");
  ExpectNoProblems();
}

}  // namespace
