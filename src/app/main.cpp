// Tarnwick: the program's start. The library starts before the main window
// exists and shuts down after it is gone, so that the window's viewer never
// outlives the library state it uses.

#include <memory>

#include "app/form_demo.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/std_controls.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  KQLibraryStartup();
  app.SetTitle(kTarnwickTitle);
  {
    auto form = std::make_unique<TfrmFx>(nullptr);
    form->Show();
    // The window comes up with the keyboard on its first control.
    KQSelectFirst(form.get());
    app.Run();
  }
  KQLibraryShutdown();
  return 0;
}
