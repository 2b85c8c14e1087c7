/*
 * Checks the digests that TKQDigest::Create hands out against well-known values, feeding input
 * through Update and reading the result with Final, which also ends the input. Hex turns the bytes
 * into text so that a mismatch is readable. The last test switches the shared digest library off
 * and on again, so its order of steps matters to whatever runs later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bound_library.h"
#include "platform/hash.h"

namespace {

// The high half of each byte comes first, so 0xA9 gives "a9", in lower case like the expected
// strings.
std::string Hex(const std::vector<uint8_t>& v) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

}  // namespace

TEST(Digest, KnownValuesOfAbc) {
  struct Case {
    uint32_t alg;
    const char* hex;
  } cases[] = {
      {KQ_CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {KQ_CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {KQ_CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {KQ_CALG_SHA_384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "8"
       "25a7"},
      {KQ_CALG_SHA_512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "e"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    auto d = TKQDigest::Create(c.alg);
    ASSERT_TRUE(d) << c.alg;
    // Input split as "ab" and "c" must give the digest of "abc", so state has to carry over
    // between calls.
    EXPECT_TRUE(d->Update("ab", 2));
    EXPECT_TRUE(d->Update("c", 1));
    std::vector<uint8_t> v;
    ASSERT_TRUE(d->Final(v));
    EXPECT_EQ(Hex(v), c.hex) << c.alg;
    EXPECT_EQ(v.size(), d->Size());
  }
}

TEST(Digest, ReadingTheValueFinishesIt) {
  auto d = TKQDigest::Create(KQ_CALG_MD5);
  ASSERT_TRUE(d);
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(d->Final(first));
  EXPECT_EQ(Hex(first), "d41d8cd98f00b204e9800998ecf8427e");
  // Once read, the digest refuses input, and a second Final repeats the first value.
  EXPECT_FALSE(d->Update("x", 1));
  ASSERT_TRUE(d->Final(second));
  EXPECT_EQ(first, second);
}

TEST(Digest, UnknownAlgorithmsAreRefused) {
  for (uint32_t alg : {0u, 0x8001u, 0x8002u, 0x8009u, 0x6610u})
    EXPECT_FALSE(TKQDigest::Create(alg));
}

TEST(Digest, WithoutTheLibraryNoAlgorithmIsOffered) {
  struct Missing {
    Missing() { KQDigestLibrary().SetMissing(true); }
    ~Missing() { KQDigestLibrary().SetMissing(false); }
  };
  {
    // The guard's destructor brings the library back at the end of this block, before the last
    // check needs it.
    Missing missing;
    for (uint32_t alg :
         {KQ_CALG_MD5, KQ_CALG_SHA1, KQ_CALG_SHA_256, KQ_CALG_SHA_384, KQ_CALG_SHA_512})
      EXPECT_FALSE(TKQDigest::Create(alg)) << alg;
  }
  EXPECT_TRUE(TKQDigest::Create(KQ_CALG_SHA_256));
}
