#pragma once

// What the program's heap holds at a moment, for tests that bound the
// memory a long piece of work keeps: under a sanitizer its count of live
// allocations (freed memory waits in its quarantine, so the resident size
// would say little), otherwise malloc's own count.

#include <cstddef>

namespace kqtest {

size_t HeapInUse();

}  // namespace kqtest
