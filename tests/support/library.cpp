/*
 * Starts the library before each test of the fixture and shuts it down afterwards.
 */
#include "support/library.h"

#include "library/library_startup.h"

namespace kqtest {

void StartedLibrary::SetUp() {
  KQLibraryStartup();
}

void StartedLibrary::TearDown() {
  KQLibraryShutdown();
}

}  // namespace kqtest
