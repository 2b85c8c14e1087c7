// The dialogs' tests measure and draw text, which needs the application
// (the forms run on the in-memory host unless a test says otherwise).

#include "support/application.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_dialogs", false);

}  // namespace
