// A program that makes Qt's widgets application itself and shows the library's form with a
// viewer, with or without the library's application ("with-application" makes one). Before any
// dialog it prints Qt's words for the viewer's scroll-bar menu and QLocale's default before the
// library started and after the form was shown, one a line:
//
//   scroll <text>
//   default before <name>
//   default after <name>
//
//   kq_own_application [with-application]

#include <QApplication>
#include <QLocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "view/pictrel_view.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  const QByteArray before = QLocale().name().toUtf8();
  const bool withApplication = argc > 1 && std::strcmp(argv[1], "with-application") == 0;
  KQLibraryStartup();
  {
    std::unique_ptr<TApplication> app;
    if (withApplication) app = std::make_unique<TApplication>(argc, argv);
    KQSetWindowHost(whQt);
    TForm form(nullptr);
    form.SetClientSize(160, 120);
    auto* view = new TPictrelView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 150, 110);
    form.Show();
    QApplication::processEvents();
    std::printf("scroll %s\n",
                QCoreApplication::translate("QScrollBar", "Scroll here").toUtf8().constData());
    std::printf("default before %s\n", before.constData());
    std::printf("default after %s\n", QLocale().name().toUtf8().constData());
  }
  KQLibraryShutdown();
  return 0;
}
