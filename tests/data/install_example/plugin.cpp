// A plug-in of a user's: a shared object that holds the library and exports
// one function of its own, which loads a picture.
#include "io/pictrel_io.h"
#include "library/library_startup.h"

extern "C" __attribute__((visibility("default"))) int PluginLoads(const char* File) {
  KQLibraryStartup();
  int ok;
  {
    TPictrelIO io(nullptr);
    ok = io.LoadFromFileAuto(File) ? 1 : 0;
  }
  KQLibraryShutdown();
  return ok;
}
