// Dialogs taken through layout changes and sheet switches on the Qt host
// (offscreen), grabbed as a user would see them: the screen shows what a
// fresh paint of the form shows (no pixel left unpainted keeps what was
// there before), and where no control lies each form, sheet and bare panel
// shows its own colour.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "core/settings.h"
#include "dialogs/previews.h"
#include "dialogs/print_forms.h"
#include "platform/application.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/graphics.h"
#include "platform/host_qt.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"
#include "forms_support.h"
#include "support/library.h"

namespace {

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
    // Paint still on its way gets a little more time.
    int differ = 0;
    QPoint first;
    QImage fresh;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Application->ProcessMessagesFor(150);
      shot_ = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
      fresh = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_FALSE(shot_.isNull());
      ASSERT_EQ(shot_.size(), fresh.size());
      differ = 0;
      for (int y = 0; y < shot_.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shot_.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(fresh.constScanLine(y));
        for (int x = 0; x < shot_.width(); ++x)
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
  void Visit(TWinControl* C) {
    if (PlainContainer(C)) Look(C);
    for (int i = 0; i < C->ControlCount(); ++i)
      if (auto* w = dynamic_cast<TWinControl*>(C->Controls(i)); w != nullptr && w->Showing())
        Visit(w);
  }

  void Look(TWinControl* C) {
    const TPoint o{C->ClientOrigin().X - form_->ClientOrigin().X,
                   C->ClientOrigin().Y - form_->ClientOrigin().Y};
    std::vector<TRect> children;
    for (int i = 0; i < C->ControlCount(); ++i)
      if (C->Controls(i)->Showing()) children.push_back(C->Controls(i)->BoundsRect());
    const TColor want = ColorToRGB(C->Color());
    const QRgb face = qRgb(want & 0xFF, (want >> 8) & 0xFF, (want >> 16) & 0xFF);
    int stale = 0;
    TPoint first{};
    for (int32_t y = 0; y < C->ClientHeight(); ++y) {
      if (o.Y + y < 0 || o.Y + y >= shot_.height()) continue;
      const auto* row = reinterpret_cast<const QRgb*>(shot_.constScanLine(o.Y + y));
      for (int32_t x = 0; x < C->ClientWidth(); ++x) {
        if (o.X + x < 0 || o.X + x >= shot_.width()) continue;
        if ((row[o.X + x] & 0xFFFFFF) == (face & 0xFFFFFF)) continue;
        bool covered = false;
        for (const TRect& r : children)
          if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) {
            covered = true;
            break;
          }
        if (covered) continue;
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
  QImage shot_;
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
  KQShowModalHook = [&](TForm* f) {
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
  };
  proc->DoPreviews(TPreviewEffects{peAll});
  ExpectNoProblems();
}

TEST_F(DialogPaint, PrintDialogSizeChangesLeaveNothingBehind) {
  formstest::TPrintSetup setup{"kq_dialog_paint"};
  KQShowModalHook = [&](TForm* f) {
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
  };
  setup.io.DoPrintPreviewDialog(kqdtDialog, "Job", false, "");
  ExpectNoProblems();
}

}  // namespace
