#include "support/heap.h"

#include <cstddef>

// The sanitizers keep their own heap and count it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KQ_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KQ_SANITIZER_HEAP 1
#endif
#endif

#ifdef KQ_SANITIZER_HEAP
// The runtime's own count (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace kqtest {

size_t HeapInUse() {
#ifdef KQ_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace kqtest
