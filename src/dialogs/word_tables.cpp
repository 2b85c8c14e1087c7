#include "dialogs/word_tables.h"

// The translated rows join here, in TMsgLanguage order after English, as
// their texts arrive; until then the lookup answers those languages in English.
void BuildWordTables() {
  BuildWordTableEnglish();
}
