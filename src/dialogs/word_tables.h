#pragma once

// Fills the word table of the user-interface languages at library start-up.

#include <cstdint>

// English first, then each translation in TMsgLanguage order, each by
// ascending index. The rows of msSystem and msUser stay empty. Raises nothing.
void BuildWordTables();

// The complete English row (indices 0 to 461).
void BuildWordTableEnglish();

// The English text of a word index ("" outside 0..461), without the table.
const char* KQEnglishWord(int32_t Index);
