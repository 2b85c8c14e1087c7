#pragma once

// A stream that computes a message digest of everything written to it.
// Buffered, it first collects the bytes in memory (and is then readable,
// seekable and storable) and hashes them when the digest is asked for.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

class TKQDigest;

class TKQHashStream final : public TStream {
 public:
  // AlgId: 0x8003 MD5, 0x8004 SHA-1, 0x800C SHA-256, 0x800D SHA-384,
  // 0x800E SHA-512; another raises EKQException "Unable to create Crypto Hash".
  explicit TKQHashStream(uint32_t AlgId, bool Buffered = false);
  ~TKQHashStream() override;

  // Unbuffered: EKQException "Read error. Hash stream not Buffered, please create Buffered
  // stream.".
  int64_t Read(void* Buffer, int64_t Count) override;
  // Unbuffered, after the digest was read: EKQException "Unable to add hash data".
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Unbuffered: EKQException "Seek error. Hash stream not Buffered, please create Buffered
  // stream.".
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // The digest in lower-case hexadecimal. Reading it finishes the digest: a
  // second call of a buffered stream raises "Unable to add hash data", of an
  // unbuffered one gives the same text.
  std::string GetHash();

  // Buffered only (else EKQException "<Op> error. Hash stream not Buffered, ...").
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);

 private:
  std::unique_ptr<TMemoryStream> fMemStream;
  std::unique_ptr<TKQDigest> fDigest;
};
