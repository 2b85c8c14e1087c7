#pragma once

// Row lengths, framework pixel-format facts, bit masks, bit reversal, byte
// swaps and a floating-point power.

#include <cstddef>
#include <cstdint>

#include "core/defs.h"
#include "platform/graphics.h"

// Bytes per row of `width` pixels of `bits` each, padded to `alignment` bits.
// Computed in 64 bits; -1 for a negative width or bit count or an alignment
// that is not a positive multiple of 8.
int64_t KQRowLength(int32_t width, int32_t bits, int32_t alignment);

int32_t KQVclPixelFormatBits(TPixelFormat f);
TKQPixelFormat KQVclToKQPixelFormat(TPixelFormat f);
int64_t KQVclRowLength(int32_t width, TPixelFormat f);

// Consecutive set bits from the lowest set bit (searched among bits 0..30).
int32_t KQBitMaskWidth(uint32_t mask);
// -1 for 0; the bit number of a single bit; else the highest set bit plus 1.
int32_t KQBitMaskTop(uint32_t mask);

void KQReverseBits8(uint8_t& b);
void KQReverseBits32(uint32_t& v);
uint32_t KQSwap16(uint32_t v);
void KQSwap16Array(void* p, size_t n);
void KQSwap32Array(void* p, size_t n);
uint32_t KQSwap32(uint32_t v);
uint64_t KQSwap64(uint64_t v);

double KQPower(double Base, double Exponent);
