#include "core/settings.h"
#include "platform/application.h"
#include "platform/form.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.SetTitle("Demo Dunmere from Velk");
  GlobalSettings();
  auto* form = new TForm(&app);
  form->SetCaption("Tarnwick");
  form->SetClientSize(800, 600);
  form->Show();
  app.Run();
  return 0;
}
