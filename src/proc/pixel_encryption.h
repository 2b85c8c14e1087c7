#pragma once

// Pixel encryption: the bytes of every row (and of the alpha channel) are
// enciphered in 8-byte blocks with a 128-bit key by a TEA variant of 32
// cycles in which each half-step adds its second key word after the shift
// and xor terms; images encrypted so can only be decrypted with exactly
// this cycle. A short last piece of a row is XORed with the key's first
// bytes. Row padding is left alone, so the image keeps size and format.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/defs.h"

class TKQBitmap;
class TObject;

// kqeaTEA: every block with the key; kqeaTEA2: every block with its own key
// drawn from an xorshift128 generator seeded with the key words.
enum TKQEncryptionAlgorithm : int { kqeaTEA, kqeaTEA2 };

using TKQEncryptionKey = std::array<uint8_t, 16>;

// The key of a pass phrase (UTF-8, taken in the system code page): four
// little-endian words k = k x 8199 + c, x 16399, x 32799, x 65599 per
// character code c. An empty phrase gives the zero key.
TKQEncryptionKey KQPasskeyToKey(const std::string& Passkey);

void KQTEAEncipher(uint32_t& y, uint32_t& z, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);
void KQTEADecipher(uint32_t& y, uint32_t& z, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);

// Enciphers (or deciphers) the bitmap's rows, then its alpha channel in a
// pass that starts over from the key. Any format; progress per row of each
// pass.
void KQApplyEncryption(TKQBitmap* Bitmap, std::span<const uint8_t, 16> Key,
                       TKQEncryptionAlgorithm Algorithm, bool Decrypt, TObject* Sender,
                       const TKQProgressEvent& OnProgress);
