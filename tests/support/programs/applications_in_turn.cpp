// A program that makes applications one after another, each asking for windows and text after
// the one before found them refused: first without the windowing module (made missing), then
// with it (text on another thread before and after the main thread started the windowing
// system), then with no display (QT_QPA_PLATFORM=xcb, DISPLAY unset), then offscreen again. It
// prints "<step> shown <0|1>", "<step> drawn", "<step> refused: <reason>" or, for a service
// found missing (EKQServiceUnavailable), "<step> refused, missing: <reason>" for each and, once
// the library is shut down, "ended".
//
//   kq_applications_in_turn

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "core/bitmap.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "proc/pictrel_proc.h"

namespace {

void Step(const char* Name, const std::function<void()>& Run) {
  try {
    Run();
  } catch (const EKQServiceUnavailable& e) {
    std::printf("%s refused, missing: %s\n", Name, e.what());
  } catch (const std::exception& e) {
    std::printf("%s refused: %s\n", Name, e.what());
  }
}

void ShowForm(TApplication& App, const char* Name) {
  Step(Name, [&] {
    TForm form(nullptr);
    form.SetBounds(0, 0, 160, 120);
    form.Show();
    App.ProcessMessages();
    std::printf("%s shown %d\n", Name, form.Showing() ? 1 : 0);
  });
}

void DrawText(const char* Name) {
  Step(Name, [&] {
    TKQBitmap b(60, 24, kq24RGB);
    for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xFF, b.Width() * 3);
    TPictrelProc::CreateFromBitmap(&b)->TextOut(2, 2, "Pictrel", "DejaVu Sans", 12, 0, {}, 0,
                                                true, false);
    std::printf("%s drawn\n", Name);
  });
}

// On a thread of its own, the main thread waiting for it.
void DrawTextElsewhere(const char* Name) {
  std::thread([Name] { DrawText(Name); }).join();
}

}  // namespace

int main(int argc, char** argv) {
  KQLibraryStartup();
  platform_detail::GuiModuleLibrary().SetMissing(true);
  {
    TApplication app(argc, argv);
    ShowForm(app, "no module: form");
    DrawTextElsewhere("no module: other thread's text");
  }
  platform_detail::GuiModuleLibrary().SetMissing(false);
  {
    TApplication app(argc, argv);
    DrawTextElsewhere("module: other thread's text first");
    DrawText("module: text");
    DrawTextElsewhere("module: other thread's text then");
    ShowForm(app, "module: form");
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DISPLAY");
  {
    TApplication app(argc, argv);
    ShowForm(app, "no display: form");
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  {
    TApplication app(argc, argv);
    ShowForm(app, "offscreen: form");
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
