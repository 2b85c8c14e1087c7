// Screen captures of the component on the in-memory window host.

#include <gtest/gtest.h>

#include "core/settings.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/controls.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/monitors.h"

namespace {

// Fixture that runs each capture against the in-memory host. The library is started before the
// host is switched, and teardown undoes both in reverse order, so the default host is back before
// the library's own teardown runs.
class Capture : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQSetWindowHost(whMemory);
  }
  void TearDown() override {
    KQSetWindowHost(whDefault);
    StartedLibrary::TearDown();
  }
};

// Steps three bytes per pixel, so it fits only 24-bit bitmaps such as captures deliver; x = 50
// reads at byte 150 of the row. Neither coordinate is range-checked here.
const uint8_t* Pixel(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.GetScanline(y)) + 3 * x;
}

// Bytes lie in memory as blue, green, red, so pure red (255, 0, 0) matches the bytes 0, 0, 255.
bool IsColour(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  return p[2] == r && p[1] == g && p[0] == b;
}

TEST_F(Capture, PrimaryMonitorWithoutCursor) {
  TPictrelIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  // A resolution set beforehand shows that the capture overwrites it with the system's.
  io.Params().SetDpi(300);
  io.CaptureFromScreen(kqcsPrimary, -1);
  const TRect m = KQMonitorRect(0);
  EXPECT_EQ(io.KQBitmap()->Width(), m.Right - m.Left);
  EXPECT_EQ(io.KQBitmap()->Height(), m.Bottom - m.Top);
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq24RGB);
  EXPECT_EQ(io.Params().DpiX(), GlobalSettings().SystemDPIX());
  EXPECT_EQ(io.Params().DpiY(), GlobalSettings().SystemDPIY());
  EXPECT_EQ(finished, 1);
}

TEST_F(Capture, ForegroundClientAreaAndTheArrow) {
  TPictrelIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };

  // No active form: the bitmap stays, the finish is still notified.
  ASSERT_TRUE(io.KQBitmap()->Allocate(7, 5, kq8g));
  io.CaptureFromScreen(kqcsForegroundWindowClient, -1);
  EXPECT_EQ(io.KQBitmap()->Width(), 7);
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq8g);
  EXPECT_EQ(finished, 1);

  TForm form(nullptr);
  form.SetBounds(40, 30, 200, 120);
  form.SetColor(static_cast<TColor>(0x0000FF));  // red
  form.Show();
  KQTestHost::ProcessPaints();
  const TRect client{form.ClientOrigin().X, form.ClientOrigin().Y,
                     form.ClientOrigin().X + form.ClientWidth(),
                     form.ClientOrigin().Y + form.ClientHeight()};

  io.CaptureFromScreen(kqcsForegroundWindowClient, -1);
  // The reference is kept across the captures below, so the later checks rely on each capture
  // refilling this same bitmap object.
  TKQBitmap& b = *io.KQBitmap();
  ASSERT_EQ(b.Width(), form.ClientWidth());
  ASSERT_EQ(b.Height(), form.ClientHeight());
  for (int32_t y = 0; y < b.Height(); y += 7)
    for (int32_t x = 0; x < b.Width(); x += 7)
      ASSERT_TRUE(IsColour(Pixel(b, x, y), 255, 0, 0)) << x << "," << y;

  // The arrow's tip (its hot spot) lands on the mouse position.
  ASSERT_TRUE(SetCursorPos(client.Left + 50, client.Top + 40));
  // The bitmap starts at the client origin, so a mouse at client.Left + 50, client.Top + 40 puts
  // the tip at pixel (50, 40).
  io.CaptureFromScreen(kqcsForegroundWindowClient, crDefault);
  EXPECT_TRUE(IsColour(Pixel(b, 50, 40), 0, 0, 0));
  EXPECT_TRUE(IsColour(Pixel(b, 49, 39), 255, 255, 255)) << "the rim, up-left of the tip";
  EXPECT_TRUE(IsColour(Pixel(b, 45, 35), 255, 0, 0));

  // The whole window: its frame and client area at their places on the screen.
  io.CaptureFromScreen(kqcsForegroundWindow, -1);
  EXPECT_EQ(b.Width(), form.Width());
  EXPECT_EQ(b.Height(), form.Height());
  // Subtracting the form's position (40, 30) turns screen coordinates into window ones; the extra
  // 1 steps inside the client area.
  EXPECT_TRUE(IsColour(Pixel(b, client.Left - 40 + 1, client.Top - 30 + 1), 255, 0, 0));
  io.CaptureFromScreen(kqcsScreen, -1);
  EXPECT_TRUE(IsColour(Pixel(b, client.Left + 3, client.Top + 3), 255, 0, 0));
  EXPECT_FALSE(IsColour(Pixel(b, 0, 0), 255, 0, 0));
  // One finish per capture: the one without a form, two of the client area, the window and the
  // screen.
  EXPECT_EQ(finished, 5);
  SetCursorPos(0, 0);
}

}  // namespace
