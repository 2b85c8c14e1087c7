#pragma once

// What the system's own dialogs (message boxes, file, colour and font dialogs) take from the
// library above the platform: how it writes a file's size, for the file lists' size column, and
// the language the program shows, for the dialogs' own words. The library installs both at
// start-up; without them the lists write sizes as the windowing system does and the dialogs
// speak the environment's language.

#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"

// "728 KB": a file's size as the program writes sizes.
using TKQSizeTextHook = std::function<std::string(int64_t Bytes)>;
extern KQ_TEST_HOOK TKQSizeTextHook KQSizeTextHook;
// The code of the language the program shows ("de", "ja", "pt_BR"); empty for the
// environment's.
using TKQDialogLanguageHook = std::function<std::string()>;
extern KQ_TEST_HOOK TKQDialogLanguageHook KQDialogLanguageHook;

// The hooks' answers; empty without them.
std::string KQFileSizeText(int64_t Bytes);
std::string KQDialogLanguage();
