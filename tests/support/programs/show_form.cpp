// A program that makes an application and shows a form, then prints "shown <0|1>" or
// "refused: <reason>" and "visible <0|1>" and, once the library is shut down, "ended":
// whether a display was there, and that the process lived either way. The form is shown
// by Show, or with "visible" by SetVisible(true), with "control" by TControl::Show.
//
//   kq_show_form [visible|control]

#include <cstdio>
#include <cstring>
#include <exception>

#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"

int main(int argc, char** argv) {
  const char* way = argc > 1 ? argv[1] : "";
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    TForm form(nullptr);
    form.SetBounds(0, 0, 160, 120);
    try {
      if (std::strcmp(way, "visible") == 0)
        form.SetVisible(true);
      else if (std::strcmp(way, "control") == 0)
        static_cast<TControl&>(form).Show();
      else
        form.Show();
      app.ProcessMessages();
      std::printf("shown %d\n", form.Showing() ? 1 : 0);
    } catch (const std::exception& e) {
      std::printf("refused: %s\nvisible %d\n", e.what(), form.Visible() ? 1 : 0);
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
