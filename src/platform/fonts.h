#pragma once

// The fonts the screen offers (fontconfig's families, through Qt).

#include <string>

// Whether a family of that name (case ignored) is installed; false without
// a user-interface application.
bool KQScreenHasFont(const std::string& Family);
