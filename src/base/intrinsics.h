#pragma once

// The x86 vector intrinsics, for the kernels that choose AVX2 or AVX-512 as
// the processor runs. GCC 12's AVX-512 header passes an undefined vector
// through the unmasked forms (casts, extracts, conversions), which its own
// flow analysis then reports as uninitialised in every caller; GCC 13's
// header no longer does. Every source takes them through here, so that the
// first inclusion in a unity group is the quiet one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
