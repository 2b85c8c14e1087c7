// The list controls on the Qt host (offscreen): each paints into its widget,
// and popups are frameless tool windows of the form that come and go.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "platform/combo_box.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/list_box.h"
#include "platform/menus.h"
#include "platform/page_control.h"
#include "platform/splitter.h"
#include "platform_env.h"

namespace {

TEST(QtListControls, EveryControlPaintsAndPopupsAreFramelessWindowsOfTheForm) {
  // The host is chosen before the form exists, and the inner block destroys the form before the
  // default host returns.
  KQSetWindowHost(whQt);
  {
    TForm form(nullptr);
    form.SetBounds(50, 50, 420, 300);
    auto* combo = new TComboBox(&form);
    combo->SetParent(&form);
    combo->SetBounds(10, 10, 150, 21);
    combo->Items().Assign({"One", "Two", "Three"});
    combo->SetItemIndex(1);
    auto* list = new TCheckListBox(&form);
    list->SetParent(&form);
    list->SetBounds(10, 40, 150, 80);
    list->Items().Assign({"Red", "Green"});
    list->SetChecked(1, true);
    auto* pages = new TPageControl(&form);
    pages->SetParent(&form);
    pages->SetBounds(170, 10, 240, 150);
    for (const char* caption : {"Colour", "Size"}) {
      auto* s = new TTabSheet(&form);
      s->SetPageControl(pages);
      s->SetCaption(caption);
    }
    auto* splitter = new TSplitter(&form);
    splitter->SetParent(&form);
    splitter->SetAlign(alBottom);
    splitter->SetHeight(4);
    auto* menu = new TPopupMenu(&form);
    menu->Items()->Add("Add");
    form.SetPopupMenu(menu);
    form.Show();
    // Qt delivers the paint events through its event loop, so nothing can be expected on the
    // widgets until it has run.
    QApplication::processEvents();

    for (TWinControl* c : {static_cast<TWinControl*>(combo), static_cast<TWinControl*>(list),
                           static_cast<TWinControl*>(pages), static_cast<TWinControl*>(splitter)}) {
      QWidget* w = KQQtWidget(c);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->isVisible());
      // Painted: the widget shows more than one colour (frames, text, tabs).
      const QImage img = w->grab().toImage();
      // The search stops at the first pixel that differs from the top left one. The splitter is
      // let off because a bare strip may well be one colour.
      bool varied = false;
      for (int y = 0; y < img.height() && !varied; ++y)
        for (int x = 0; x < img.width() && !varied; ++x) varied = img.pixel(x, y) != img.pixel(0, 0);
      EXPECT_TRUE(varied || c == splitter);
      // An empty dirty rectangle means that the painting has used up what was marked for
      // redrawing.
      EXPECT_TRUE(c->DirtyRect().Right <= c->DirtyRect().Left);
    }

    combo->SetFocus();
    KQTestHost::KeyPress(combo, VK_F4);
    ASSERT_TRUE(combo->DroppedDown());
    QApplication::processEvents();
    QWidget* drop = KQQtWidget(combo->DropDownWindow());
    ASSERT_NE(drop, nullptr);
    EXPECT_TRUE(drop->isWindow());
    EXPECT_TRUE(drop->isVisible());
    EXPECT_TRUE(drop->windowFlags() & Qt::FramelessWindowHint);
    // The popup is a window of its own, yet still has the form as its parent. Its geometry is
    // therefore in screen coordinates, like the Left and Top compared below.
    EXPECT_EQ(drop->parentWidget(), KQQtWidget(&form));
    EXPECT_EQ(drop->geometry().topLeft(),
              QPoint(combo->DropDownWindow()->Left(), combo->DropDownWindow()->Top()));
    // The list is painted: the window colour round the highlighted row.
    const QImage shot = drop->grab().toImage();
    // Row 1 is highlighted, so the pixel at 5, 3 should show the plain window colour. TColor keeps
    // red in the low byte and QRgb in the high one, so the two are swapped: 0x0000FF becomes
    // 0xFF0000.
    const TColor window = ColorToRGB(clWindow);
    EXPECT_EQ(shot.pixel(5, 3) & 0xFFFFFF,
              static_cast<QRgb>(((window & 0xFF) << 16) | (window & 0xFF00) | ((window >> 16) & 0xFF)));
    // The highlight starts on the chosen item 1, Down moves it to 2, and Return picks it and
    // closes the list.
    KQTestHost::KeyPress(combo, VK_DOWN);
    KQTestHost::KeyPress(combo, VK_RETURN);
    // The widget is read after closing, so the popup must be hidden here and not destroyed.
    EXPECT_FALSE(drop->isVisible());
    EXPECT_EQ(combo->ItemIndex(), 2);

    // This point lies below the list and the pages and above the splitter, so the click reaches
    // the form itself and opens its menu.
    KQTestHost::Click(&form, 300, 250, mbRight);
    ASSERT_TRUE(menu->IsOpen());
    QWidget* mw = KQQtWidget(menu->PopupWindow());
    ASSERT_NE(mw, nullptr);
    EXPECT_TRUE(mw->isVisible());
    // The key is sent to the combo box, but the open menu takes it.
    KQTestHost::KeyPress(combo, VK_ESCAPE);
    EXPECT_FALSE(mw->isVisible());
  }
  // The host and the key state are shared by the whole process, so both are reset for the tests
  // that follow.
  KQSetWindowHost(whDefault);
  KQResetKeyState();
}

// What the screen holds for an open popup (the window's flushed backing store), not a fresh
// render of the widget: the list and the menu must reach it, not a blank window.
TEST(QtListControls, OpenPopupsReachTheScreen) {
  KQSetWindowHost(whQt);
  {
    TForm form(nullptr);
    form.SetBounds(50, 50, 320, 200);
    auto* combo = new TComboBox(&form);
    combo->SetParent(&form);
    combo->SetBounds(10, 10, 150, 21);
    combo->Items().Assign({"One", "Two", "Three"});
    combo->SetItemIndex(1);
    auto* menu = new TPopupMenu(&form);
    menu->Items()->Add("Open");
    menu->Items()->Add("-");
    menu->Items()->Add("Close");
    form.Show();
    QApplication::processEvents();

    struct Case {
      const char* name;
      // Opens the popup and returns its window, so that the list and the menu go through the same
      // checks.
      std::function<TWinControl*()> open;
      std::function<void()> close;
    };
    const Case cases[] = {
        {"combo list",
         [&] {
           combo->SetDroppedDown(true);
           return static_cast<TWinControl*>(combo->DropDownWindow());
         },
         [&] { combo->SetDroppedDown(false); }},
        {"popup menu",
         [&] {
           menu->Popup(150, 120);
           return static_cast<TWinControl*>(menu->PopupWindow());
         },
         [&] { menu->CloseMenu(); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TWinControl* popup = c.open();
      ASSERT_NE(popup, nullptr);
      // The popup has to be painted and flushed before the screen is read.
      QApplication::processEvents();
      QWidget* w = KQQtWidget(popup);
      ASSERT_NE(w, nullptr);
      ASSERT_TRUE(w->isVisible());
      ASSERT_NE(w->screen(), nullptr);
      // Both pictures are brought to one format without alpha, since images in different formats
      // do not compare as equal.
      const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(
          QImage::Format_RGB32);
      const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(shown.size(), QSize(popup->Width(), popup->Height()));
      EXPECT_EQ(shown, painted);
      // Something drawn: a border, text, a highlight round the window colour.
      int dark = 0, light = 0;
      // Grey values below 96 count as dark. A blank light window fails for having no dark pixels,
      // and a black one fails because light must outnumber dark.
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) (qGray(shown.pixel(x, y)) < 96 ? dark : light)++;
      EXPECT_GT(dark, 0);
      EXPECT_GT(light, dark);
      c.close();
      QApplication::processEvents();
      EXPECT_FALSE(w->isVisible());
    }
  }
  KQSetWindowHost(whDefault);
  KQResetKeyState();
}

}  // namespace
