// A program that makes an application and shows a form, then prints "shown <0|1>" or
// "refused: <reason>" and, once the library is shut down, "ended": whether a display was
// there, and that the process lived either way.
//
//   kq_show_form

#include <cstdio>
#include <exception>

#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"

int main(int argc, char** argv) {
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    try {
      TForm form(nullptr);
      form.SetBounds(0, 0, 160, 120);
      form.Show();
      app.ProcessMessages();
      std::printf("shown %d\n", form.Showing() ? 1 : 0);
    } catch (const std::exception& e) {
      std::printf("refused: %s\n", e.what());
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
