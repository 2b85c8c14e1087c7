#include "support/library.h"

#include "core/library_startup.h"

namespace kqtest {

void StartedLibrary::SetUp() {
  KQLibraryStartup();
}

void StartedLibrary::TearDown() {
  KQLibraryShutdown();
}

}  // namespace kqtest
