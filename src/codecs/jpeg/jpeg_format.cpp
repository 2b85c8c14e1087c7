/*
 * Splitting and joining an ICC profile mirror each other: the split numbers its pieces from 1, and
 * the joiner files each piece under that number, so arrival order does not matter. IsICCChunk
 * guards the joiner, whose reads of bytes 12 and 13 rely on its length check.
 */
#include "codecs/jpeg/jpeg_format.h"

#include <algorithm>
#include <cstring>

namespace kqjpeg {

namespace {
// Eleven letters and the terminating zero, which belongs to the signature and is compared too.
constexpr char kICCSignature[12] = "ICC_PROFILE";
}

bool IsICCChunk(const uint8_t* Payload, int64_t Length) {
  return Payload && Length >= kICCChunkHeader && std::memcmp(Payload, kICCSignature, 12) == 0;
}

bool TICCChunkJoiner::Add(const uint8_t* Payload, int64_t Length) {
  if (!IsICCChunk(Payload, Length)) return false;
  const int32_t seq = Payload[12], count = Payload[13];
  // Number 0 has no place in the profile; taking it as "-1" would write
  // before the first part.
  if (seq == 0) return false;
  // Room up to the highest number seen: if part 3 comes first, slots 1 and 2 stay empty until
  // theirs arrive.
  if (fParts.size() < size_t(seq)) {
    fParts.resize(seq);
    fHave.resize(seq, false);
  }
  fParts[seq - 1].assign(Payload + kICCChunkHeader, Payload + Length);
  // fReceived counts distinct numbers, so a repeated chunk replaces the bytes without bringing the
  // total nearer.
  if (!fHave[seq - 1]) {
    fHave[seq - 1] = true;
    ++fReceived;
  }
  return fReceived == count;
}

std::vector<uint8_t> TICCChunkJoiner::Join() const {
  std::vector<uint8_t> out;
  size_t total = 0;
  for (const auto& p : fParts) total += p.size();
  out.reserve(total);
  for (const auto& p : fParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::vector<uint8_t>> SplitICCProfile(const uint8_t* Profile, int64_t Length) {
  std::vector<std::vector<uint8_t>> chunks;
  if (!Profile || Length <= 0) return chunks;
  // Rounded up: 70,000 bytes make 3 chunks, the last with 6,000.
  const int64_t n = (Length + kICCChunkData - 1) / kICCChunkData;
  if (n > kICCMaxChunks) return chunks;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t from = i * kICCChunkData;
    const int64_t count = std::min<int64_t>(kICCChunkData, Length - from);
    std::vector<uint8_t> c(kICCChunkHeader + count);
    std::memcpy(c.data(), kICCSignature, 12);
    c[12] = static_cast<uint8_t>(i + 1);
    c[13] = static_cast<uint8_t>(n);
    std::memcpy(c.data() + kICCChunkHeader, Profile + from, count);
    chunks.push_back(std::move(c));
  }
  return chunks;
}

}  // namespace kqjpeg
