// Tarnwick: the program's start. The library starts before the main window
// exists and shuts down after it is gone, so that the window's viewer never
// outlives the library state it uses.

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/form_demo.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/form.h"
#include "platform/std_controls.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  KQLibraryStartup();
  app.SetTitle(kTarnwickTitle);
  int status = 0;
  try {
    auto form = std::make_unique<TfrmFx>(nullptr);
    form->Show();
    // The window comes up with the keyboard on its first control.
    KQSelectFirst(form.get());
    app.Run();
  } catch (const std::runtime_error& e) {
    // Started where no display is reachable (a remote shell, a service), or
    // where the windowing module (or another the window needs) is missing:
    // the program has nothing to show, so it says why and ends with a
    // failure status instead of aborting.
    if (std::strcmp(e.what(), kKQNoDisplay) != 0 &&
        dynamic_cast<const EKQServiceUnavailable*>(&e) == nullptr)
      throw;
    std::fprintf(stderr, "tarnwick: %s\n", e.what());
    status = 1;
  }
  KQLibraryShutdown();
  return status;
}
