// Pixel encryption with the TEA variant.

#include "proc/pixel_encryption.h"

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/random.h"
#include "platform/codepage.h"

namespace {

// Turns a pass phrase into a 16-byte key and runs a block cipher over a bitmap's rows in place.
// KQApplyEncryption calls Pass once for the image and once more for an alpha channel if there is
// one; Pass walks the rows top down and hands each 8-byte block to KQTEAEncipher or KQTEADecipher.
// Word and PutWord fix the byte order, so data and keys read the same on any host. Decryption must
// visit the same blocks in the same order.
constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Pass(TKQBitmap* b, std::span<const uint8_t, 16> key, TKQEncryptionAlgorithm algorithm,
          bool decrypt, TObject* Sender, const TKQProgressEvent& OnProgress) {
  const int32_t h = b->Height();
  // Rounds up to whole bytes, in 64 bits so wide rows cannot overflow. Three 24-bit pixels give 9
  // bytes: one block and a last piece of one byte.
  const int64_t rowBytes = (int64_t{b->Width()} * b->BitCount() + 7) / 8;
  const uint32_t k[4] = {Word(&key[0]), Word(&key[4]), Word(&key[8]), Word(&key[12])};
  TKQRandomGenerator rng(k[0], k[1], k[2], k[3]);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = 0; y < h; ++y) {
    if (auto* row = static_cast<uint8_t*>(b->GetRow(y))) {
      int64_t i = 0;
      for (; i + 8 <= rowBytes; i += 8) {
        uint32_t bk[4] = {k[0], k[1], k[2], k[3]};
        // The four draws come before the choice of direction, so both directions use up the
        // generator alike and block n gets the same key in each.
        if (algorithm == kqeaTEA2)
          for (uint32_t& w : bk) w = rng.NextDWORD();
        uint32_t vy = Word(row + i), vz = Word(row + i + 4);
        if (decrypt)
          KQTEADecipher(vy, vz, bk[0], bk[1], bk[2], bk[3]);
        else
          KQTEAEncipher(vy, vz, bk[0], bk[1], bk[2], bk[3]);
        PutWord(row + i, vy);
        PutWord(row + i + 4, vz);
      }
      // The short last piece: XOR is its own inverse.
      for (int64_t j = 0; i < rowBytes; ++i, ++j) row[i] ^= key[static_cast<size_t>(j)];
    }
    b->FreeRow(y);
    progress.Value(static_cast<double>(y) / h * 100);
  }
}

}  // namespace

TKQEncryptionKey KQPasskeyToKey(const std::string& Passkey) {
  std::string bytes;
  KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, Passkey, bytes);
  uint32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
  // The unsigned type matters: code 0xE9 must add 233, where a signed char would add -23 and give
  // another key.
  for (unsigned char c : bytes) {
    k0 = k0 * 8199u + c;
    k1 = k1 * 16399u + c;
    k2 = k2 * 32799u + c;
    k3 = k3 * 65599u + c;
  }
  TKQEncryptionKey key{};
  PutWord(&key[0], k0);
  PutWord(&key[4], k1);
  PutWord(&key[8], k2);
  PutWord(&key[12], k3);
  return key;
}

void KQTEAEncipher(uint32_t& y, uint32_t& z, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) {
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += kDelta;
    // The second half-step uses the y just changed here, which is why deciphering has to undo z
    // first. Both rely on unsigned arithmetic wrapping at 32 bits.
    y += (((((z << 4) + k0) ^ z) + sum) ^ (z >> 5)) + k1;
    z += (((((y << 4) + k2) ^ y) + sum) ^ (y >> 5)) + k3;
  }
}

void KQTEADecipher(uint32_t& y, uint32_t& z, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) {
  // This is 32 times kDelta modulo 2^32, the sum at which enciphering ends; the loop walks it back
  // to zero.
  uint32_t sum = 0xC6EF3720u;
  for (int i = 0; i < 32; ++i) {
    z -= (((((y << 4) + k2) ^ y) + sum) ^ (y >> 5)) + k3;
    y -= (((((z << 4) + k0) ^ z) + sum) ^ (z >> 5)) + k1;
    sum -= kDelta;
  }
}

void KQApplyEncryption(TKQBitmap* Bitmap, std::span<const uint8_t, 16> Key,
                       TKQEncryptionAlgorithm Algorithm, bool Decrypt, TObject* Sender,
                       const TKQProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  Pass(Bitmap, Key, Algorithm, Decrypt, Sender, OnProgress);
  if (TKQBitmap* alpha = Bitmap->AlphaChannelOpt())
    Pass(alpha, Key, Algorithm, Decrypt, Sender, OnProgress);
}
