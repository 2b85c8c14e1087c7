#pragma once

// The library's one start-up and shut-down. Start-up is reference counted:
// only the first call builds the process-wide state, and only the shut-down
// that balances the last start-up tears it down, each unit's hook in a
// fixed order. Concurrent calls are serialised.

#include "base/export.h"

KQ_API void KQLibraryStartup();
KQ_API void KQLibraryShutdown();

// The utilities unit's own hooks: the settings object, the word tables.
KQ_API void KQUtilsStartup();
KQ_API void KQUtilsShutdown();

// Start-ups not yet balanced by a shut-down.
KQ_API int KQLibraryStartupCount();
