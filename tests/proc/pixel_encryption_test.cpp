// Pixel encryption: key derivation, the cipher, and round trips over the
// pixel formats in memory and in a file.

#include "proc/pixel_encryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/bitmap.h"
#include "proc/pictrel_proc.h"

namespace {

// Reads word i, 0 to 3, from key bytes 4i to 4i + 3, lowest byte first: E9 00 00 00 gives 0xE9.
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t Word(const TKQEncryptionKey& k, int i) {
  return uint32_t{k[4 * i]} | uint32_t{k[4 * i + 1]} << 8 | uint32_t{k[4 * i + 2]} << 16 |
         uint32_t{k[4 * i + 3]} << 24;
}

size_t RowBytes(TKQBitmap& b) {
  // A started byte counts as whole: 70 pixels at 1 bit give (70 + 7) / 8 = 9 bytes.
  return (size_t(b.Width()) * b.BitCount() + 7) / 8;
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) {
    // Each GetRow is paired with a FreeRow, and the bytes are copied out in between because the
    // pointer is not used after the row is released.
    const auto* r = static_cast<const uint8_t*>(b.GetRow(y));
    v.insert(v.end(), r, r + RowBytes(b));
    b.FreeRow(y);
  }
  return v;
}

void FillRandom(TKQBitmap& b, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetRow(y));
    for (size_t i = 0; i < RowBytes(b); ++i) r[i] = static_cast<uint8_t>(rng());
    b.FreeRow(y);
  }
}

}  // namespace

TEST(PixelEncryption, PasskeyToKey) {
  struct Case {
    std::string phrase;
    uint32_t k[4];
  } cases[] = {
      {"ab", {795401, 1590801, 3181601, 6363201}},
      {"", {0, 0, 0, 0}},
      {"\xC3\xA9", {0xE9, 0xE9, 0xE9, 0xE9}},  // é is one byte, 233, in the system code page
  };
  for (const Case& c : cases) {
    const TKQEncryptionKey key = KQPasskeyToKey(c.phrase);
    // Words are compared one at a time so that a failure names the one that differs.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Word(key, i), c.k[i]) << c.phrase << " word " << i;
  }
}

TEST(PixelEncryption, DecipherInvertsEncipher) {
  std::mt19937 rng(11);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t y0 = rng(), z0 = rng(), k0 = rng(), k1 = rng(), k2 = rng(), k3 = rng();
    // The cipher works in place on y and z, so the plain pair is kept in y0 and z0 for the
    // comparison.
    uint32_t y = y0, z = z0;
    KQTEAEncipher(y, z, k0, k1, k2, k3);
    // Without this, a pair of functions that both did nothing would pass the round trip.
    EXPECT_FALSE(y == y0 && z == z0);
    KQTEADecipher(y, z, k0, k1, k2, k3);
    ASSERT_EQ(y, y0);
    ASSERT_EQ(z, z0);
  }
}

TEST(PixelEncryption, RoundTripsEveryFormatInMemoryAndFile) {
  struct Case {
    TKQPixelFormat format;
    int w, h;
    bool alpha;
  } cases[] = {{kq24RGB, 13, 7, true},
               {kq1g, 70, 5, false},
               {kq8p, 9, 4, false},
               {kq48RGB, 5, 3, true},
               {kq32f, 6, 6, false}};
  for (const Case& c : cases) {
    for (TKQLocation location : {kqMemory, kqFile}) {
      for (TKQEncryptionAlgorithm alg : {kqeaTEA, kqeaTEA2}) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.format << " location " << location << " mode " << alg);
        TKQBitmap b;
        // Set before the location, so that even these tiny pictures go to a file; the assertion on
        // Location() below proves that the file runs do not quietly stay in memory.
        if (location == kqFile) b.SetMinFileSize(0);
        b.SetLocation(location);
        ASSERT_TRUE(b.Allocate(c.w, c.h, c.format));
        ASSERT_EQ(b.Location(), location);
        FillRandom(b, 5);
        // AlphaChannel() is asked for only where the case wants alpha, which lets the later
        // HasAlphaChannel() check notice one added by Encrypt.
        if (c.alpha) FillRandom(*b.AlphaChannel(), 6);
        const std::vector<uint8_t> px = Bytes(b);
        const std::vector<uint8_t> alpha =
            c.alpha ? Bytes(*b.AlphaChannel()) : std::vector<uint8_t>{};
        auto proc = TPictrelProc::CreateFromBitmap(&b);
        proc->Encrypt("pass phrase", alg);
        EXPECT_NE(Bytes(b), px);
        EXPECT_EQ(b.HasAlphaChannel(), c.alpha);  // none is created
        if (c.alpha) {
          EXPECT_NE(Bytes(*b.AlphaChannel()), alpha);
        }
        // The other mode does not restore the pixels.
        TKQBitmap copy(&b);
        // Works on a copy, because b must stay encrypted for the matching Decrypt below.
        TPictrelProc::CreateFromBitmap(&copy)->Decrypt("pass phrase",
                                                       alg == kqeaTEA ? kqeaTEA2 : kqeaTEA);
        EXPECT_NE(Bytes(copy), px);
        proc->Decrypt("pass phrase", alg);
        EXPECT_EQ(Bytes(b), px);
        if (c.alpha) {
          EXPECT_EQ(Bytes(*b.AlphaChannel()), alpha);
        }
        EXPECT_EQ(b.PixelFormat(), c.format);
      }
    }
  }
}

TEST(PixelEncryption, BlocksAndTheShortPiece) {
  // A 3-pixel kq24RGB row: one block (bytes 0..7) and one XORed byte.
  TKQBitmap b(3, 2, kq24RGB);
  for (int y = 0; y < 2; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanline(y));
    // Values run from 1 to 137 in steps of 17, so all nine bytes differ and a misplaced one shows.
    for (int i = 0; i < 9; ++i) r[i] = static_cast<uint8_t>(i * 17 + 1);  // both rows alike
  }
  const TKQEncryptionKey key = KQPasskeyToKey("key");
  KQApplyEncryption(&b, key, kqeaTEA, false, nullptr, {});
  const auto* r0 = static_cast<const uint8_t*>(b.GetScanline(0));
  const auto* r1 = static_cast<const uint8_t*>(b.GetScanline(1));
  uint32_t y = 0, z = 0;
  uint8_t plain[8];
  for (int i = 0; i < 8; ++i) plain[i] = static_cast<uint8_t>(i * 17 + 1);
  // The expected block is loaded with memcpy just as the result is below, so both sides use the
  // same byte order.
  std::memcpy(&y, plain, 4);
  std::memcpy(&z, plain + 4, 4);
  KQTEAEncipher(y, z, Word(key, 0), Word(key, 1), Word(key, 2), Word(key, 3));
  uint32_t gy, gz;
  std::memcpy(&gy, r0, 4);
  std::memcpy(&gz, r0 + 4, 4);
  EXPECT_EQ(gy, y);
  EXPECT_EQ(gz, z);
  // The ninth byte has no full block, so it is 137 XORed with the first key byte.
  EXPECT_EQ(r0[8], (8 * 17 + 1) ^ key[0]);
  // Equal blocks stay equal with one key for all...
  EXPECT_EQ(std::memcmp(r0, r1, 9), 0);

  // ...and differ when each block draws its own.
  TKQBitmap c(3, 2, kq24RGB);
  for (int y2 = 0; y2 < 2; ++y2) {
    auto* r = static_cast<uint8_t*>(c.GetScanline(y2));
    for (int i = 0; i < 9; ++i) r[i] = static_cast<uint8_t>(i * 17 + 1);
  }
  KQApplyEncryption(&c, key, kqeaTEA2, false, nullptr, {});
  // Only the 8 block bytes are compared: the ninth is XORed with key[0] in this mode too, and is
  // therefore alike in both rows.
  EXPECT_NE(std::memcmp(c.GetScanline(0), c.GetScanline(1), 8), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(c.GetScanline(1))[8], (8 * 17 + 1) ^ key[0]);
}

TEST(PixelEncryption, OperationUndoAndProgress) {
  TKQBitmap b(8, 4, kq24RGB);
  FillRandom(b, 9);
  const std::vector<uint8_t> px = Bytes(b);
  TComponent owner(nullptr);
  TPictrelProc proc(&owner);
  proc.SetAttachedKQBitmap(&b);
  std::vector<int> progress;
  proc.OnProgress = [&](TObject*, int p) { progress.push_back(p); };
  proc.Encrypt("x", kqeaTEA2);
  // Four rows give a report at the start and one after each quarter.
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100}));
  // AutoUndo is never set here, so this also relies on it being on by default. It is fatal because
  // the next lines use entry 0.
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.GetUndoCaption(0), "Encrypt");
  proc.Undo();
  EXPECT_EQ(Bytes(b), px);
}
