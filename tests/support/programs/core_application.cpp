// A program that makes Qt's application without widgets itself, then the library's application:
// it shows a form, draws text and runs each standard dialog, printing "shown <0|1>",
// "answered" or "refused: <reason>" for each and,
// once the library is shut down, "ended". The library's windows have no widgets application to
// be shown in.
//
//   kq_core_application

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "proc/pictrel_proc.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    try {
      TForm form(nullptr);
      form.SetBounds(0, 0, 160, 120);
      form.Show();
      app.ProcessMessages();
      std::printf("form shown %d\n", form.Showing() ? 1 : 0);
    } catch (const std::exception& e) {
      std::printf("form refused: %s\n", e.what());
    }
    try {
      TKQBitmap b(60, 24, kq24RGB);
      for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xFF, b.Width() * 3);
      TPictrelProc::CreateFromBitmap(&b)->TextOut(2, 2, "Pictrel", "DejaVu Sans", 12, 0, {}, 0,
                                                  true, false);
      std::printf("text drawn\n");
    } catch (const std::exception& e) {
      std::printf("text refused: %s\n", e.what());
    }
    // No user could answer a dialog either.
    TColor colour = clRed;
    std::vector<TColor> custom;
    TFont font;
    std::string file;
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"message", [] { KQMessageBox("Text", "Caption", MB_OKCANCEL); }},
        {"colour", [&] { KQColorDialog(colour, custom); }},
        {"palette", [&] { KQPaletteDialog({clRed, clBlue}, colour); }},
        {"font", [&] { KQFontDialog(font); }},
        {"file", [&] { KQFileDialog(false, "Open", "", file); }},
        {"printer", [] { KQPrinterSetupDialog(); }},
    };
    for (const auto& [name, run] : dialogs) {
      try {
        run();
        std::printf("%s answered\n", name);
      } catch (const std::exception& e) {
        std::printf("%s refused: %s\n", name, e.what());
      }
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
