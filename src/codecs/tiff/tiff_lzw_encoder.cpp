/*
 * Packs a strip's bytes into LZW codes over as many calls as the caller needs, the state
 * travelling in the caller's id. Code keeps the longest known string in prefix and hands its code
 * to PutCode once the next byte no longer extends it. From there the bits go through PutByte into
 * a small buffer that Flush writes to the stream. The call with no data must come last: it writes
 * what is pending and frees the state.
 */
#include <memory>

#include "codecs/tiff/tiff_lzw.h"
#include "platform/stream.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
// Past this the table starts again, so that no code needs 13 bits.
constexpr int kLastFree = 4093;
constexpr int kHashSize = 5003;
constexpr int kHashShift = 4;

// The classic hashed LZW: a string is found by (byte, prefix code) in an
// open-addressing table; codes are packed most significant bit first.
struct TLZWEncoder {
  TStream* stream = nullptr;
  uint32_t bits = 0;  // pending bits, the oldest highest
  int bitCount = 0;
  uint8_t out[254];
  int outCount = 0;
  int width = 9;
  int maxCode = 511;
  int nextFree = kFirstFree;
  bool clearFlag = false;
  int prefix = -1;
  int32_t keys[kHashSize];
  uint16_t codes[kHashSize];

  explicit TLZWEncoder(TStream* s) : stream(s) { ClearHash(); }

  void ClearHash() {
    for (int32_t& k : keys) k = -1;
  }

  void Flush() {
    if (outCount && stream) stream->Write(out, outCount);
    outCount = 0;
  }

  void PutByte(uint8_t b) {
    out[outCount++] = b;
    if (outCount == int(sizeof out)) Flush();
  }

  void PutCode(int code) {
    bits = bits << width | uint32_t(code);
    bitCount += width;
    while (bitCount >= 8) {
      bitCount -= 8;
      PutByte(uint8_t(bits >> bitCount));
    }
    // The clear code itself still goes out at the old width; what follows starts at 9 bits.
    // Otherwise the width grows once nextFree reaches maxCode, so after the code written with
    // nextFree at 511 the next one takes 10 bits.
    if (clearFlag) {
      width = 9;
      maxCode = 511;
      clearFlag = false;
    } else if (nextFree >= maxCode && width < 12) {
      ++width;
      maxCode = (1 << width) - 1;
    }
  }

  void Code(const uint8_t* data, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      const int c = data[i];
      if (prefix < 0) {
        prefix = c;
        continue;
      }
      const int32_t key = (int32_t(c) << 12) + prefix;
      int slot = (c << kHashShift) ^ prefix;
      if (keys[slot] == key) {
        prefix = codes[slot];
        continue;
      }
      bool found = false;
      // The step depends on the first slot. Codes 258 to 4093 fill at most 3,836 of the 5,003
      // slots, so an empty one ends the search.
      if (keys[slot] >= 0) {
        const int step = slot == 0 ? 1 : kHashSize - slot;
        do {
          slot -= step;
          if (slot < 0) slot += kHashSize;
          if (keys[slot] == key) {
            found = true;
            break;
          }
        } while (keys[slot] >= 0);
      }
      if (found) {
        prefix = codes[slot];
        continue;
      }
      PutCode(prefix);
      prefix = c;
      if (nextFree > kLastFree) {
        ClearHash();
        nextFree = kFirstFree;
        clearFlag = true;
        PutCode(kClear);
      } else {
        keys[slot] = key;
        codes[slot] = uint16_t(nextFree++);
      }
    }
  }

  void End() {
    if (prefix >= 0) PutCode(prefix);
    PutCode(kEnd);
    if (bitCount > 0) PutByte(uint8_t(bits << (8 - bitCount)));
    bitCount = 0;
    Flush();
  }
};

}  // namespace

void KQTIFFLZWCompress(uint8_t* indata, int32_t inputlen, TStream*& outstream, void*& id) {
  auto* state = static_cast<TLZWEncoder*>(id);
  if (!indata) {
    std::unique_ptr<TLZWEncoder> owned(state);
    id = nullptr;
    if (owned) owned->End();
    return;
  }
  if (!state) {
    state = new TLZWEncoder(outstream);
    id = state;
    state->PutCode(kClear);
  }
  if (inputlen > 0) state->Code(indata, inputlen);
}
