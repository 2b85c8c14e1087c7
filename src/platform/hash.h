#pragma once

// Message digests for the hash stream. Algorithms are named by the 16-bit
// identifiers the library's callers use (MD5 0x8003, SHA-1 0x8004, SHA-256
// 0x800C, SHA-384 0x800D, SHA-512 0x800E).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t KQ_CALG_MD5 = 0x8003;
constexpr uint32_t KQ_CALG_SHA1 = 0x8004;
constexpr uint32_t KQ_CALG_SHA_256 = 0x800C;
constexpr uint32_t KQ_CALG_SHA_384 = 0x800D;
constexpr uint32_t KQ_CALG_SHA_512 = 0x800E;

class TKQBoundLibrary;
// The digest library, bound on the first digest; while it is missing no
// algorithm is offered (tests make it missing).
TKQBoundLibrary& KQDigestLibrary();

// One running digest. Reading the value finishes it: later Updates fail and
// later reads give the same value again.
class TKQDigest {
 public:
  // Null for an algorithm identifier this platform does not offer.
  static std::unique_ptr<TKQDigest> Create(uint32_t AlgId);
  ~TKQDigest();
  TKQDigest(const TKQDigest&) = delete;
  TKQDigest& operator=(const TKQDigest&) = delete;

  // False once the value has been read, or when the library refuses the data.
  bool Update(const void* Data, size_t Count);
  // Size of the value in bytes.
  size_t Size() const;
  // The digest; false when it cannot be produced.
  bool Final(std::vector<uint8_t>& Value);

 private:
  struct TImpl;
  explicit TKQDigest(std::unique_ptr<TImpl> Impl);
  std::unique_ptr<TImpl> fImpl;
};
