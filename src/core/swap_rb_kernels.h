#pragma once

// The red and blue swap of 24-bit pixels for SSSE3, in color_helpers_ssse3.cpp
// (compiled with that set's flags); KQCopySwapRB picks it at run time.

#include <cstdint>

namespace kq_swap_rb {
// Five pixels per 16-byte register: the sixteenth byte (the next pixel's
// first) passes through unchanged and the next group writes it again, so
// the stores must go in ascending order and every load of a step comes
// before its stores (Dest may be Source). Answers the pixels done; the
// caller finishes the last few, which a 16-byte load would overrun.
int32_t CopySwapRBSsse3(uint8_t* d, const uint8_t* s, int32_t n);
}  // namespace kq_swap_rb
