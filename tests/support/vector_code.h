#pragma once

// The library's vector code held to a level for one scope (KQLimitVectorCode),
// so that a test can compare a routine's builds: however the scope ends, the
// limit is lifted again for the tests after it.
//
//   const kqtest::TVectorCodeLimit limit(kqvcBaseline);

#include "platform/system.h"

namespace kqtest {

class [[nodiscard]] TVectorCodeLimit {
 public:
  explicit TVectorCodeLimit(TKQVectorCode Highest) { KQLimitVectorCode(Highest); }
  ~TVectorCodeLimit() { KQLimitVectorCode(kqvcAVX512); }
  TVectorCodeLimit(const TVectorCodeLimit&) = delete;
  TVectorCodeLimit& operator=(const TVectorCodeLimit&) = delete;
};

}  // namespace kqtest
