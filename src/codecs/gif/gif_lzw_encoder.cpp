// GIF LZW encoding with an open-addressed hash of (index, prefix code)
// pairs, clearing the table when all 4,096 codes are taken.

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "platform/stream.h"

namespace {

// Turns a frame's palette indexes into a GIF code stream: the entry point writes the code size
// byte, puts interlaced rows in file order, and hands one run of pixels to the encoder. Run finds
// the longest known string and passes its code to Output, which packs bits into bytes; these
// gather in a sub-block that Flush writes. An empty frame still gets a clear code, an end code and
// the zero block.
constexpr int kHashSize = 5003;  // prime, about 120% of 4,096
constexpr int kMaxBits = 12;
constexpr int kMaxMaxCode = 1 << kMaxBits;
constexpr int kHashShift = 4;  // 5003 doubled 4 times reaches 65,536: shift 8 - 4

class TEncoder {
 public:
  TEncoder(TStream& s, int initBits) : fStream(s), fInitBits(initBits) {
    fBits = initBits;
    fMaxCode = (1 << fBits) - 1;
    fClear = 1 << (initBits - 1);
    fEnd = fClear + 1;
    fFree = fClear + 2;
  }

  void Run(const uint8_t* pixels, int64_t count) {
    ClearHash();
    Output(fClear);
    if (count > 0) {
      int ent = pixels[0];
      for (int64_t n = 1; n < count; ++n) {
        const int c = pixels[n];
        // The prefix code stays below 4,096, so it fills the low 12 bits and no two pairs share a
        // key.
        const int32_t key = (int32_t(c) << kMaxBits) + ent;
        // At most 4,095 (255 << 4 is 4,080, and the prefix has 12 bits), so the first probe is
        // inside the table.
        int i = (c << kHashShift) ^ ent;
        if (fHash[i] == key) {
          ent = fCode[i];
          continue;
        }
        if (fHash[i] >= 0) {
          // The table size is prime, so this step reaches every slot; at most 4,096 are taken, so
          // the search ends at a match or a free slot, which i then names for the new pair.
          const int d = i == 0 ? 1 : kHashSize - i;
          bool found = false;
          do {
            i -= d;
            if (i < 0) i += kHashSize;
            if (fHash[i] == key) {
              found = true;
              break;
            }
          } while (fHash[i] >= 0);
          if (found) {
            ent = fCode[i];
            continue;
          }
        }
        Output(ent);
        ent = c;
        if (fFree < kMaxMaxCode) {
          fCode[i] = static_cast<uint16_t>(fFree++);
          fHash[i] = key;
        } else {
          // The pair that found no code is not stored: c simply starts the first string after the
          // clear.
          ClearHash();
          fFree = fClear + 2;
          fClearPending = true;
          Output(fClear);
        }
      }
      Output(ent);
    }
    Output(fEnd);
  }

 private:
  void ClearHash() {
    for (int32_t& h : fHash) h = -1;
  }
  void Output(int code) {
    fAcc |= uint32_t(code) << fAccBits;
    fAccBits += fBits;
    while (fAccBits >= 8) {
      Byte(static_cast<uint8_t>(fAcc & 0xFF));
      fAcc >>= 8;
      fAccBits -= 8;
    }
    // Checked after the code is packed, so a clear still goes out at the old width. With 3-bit
    // codes, free code 8 exceeds 7 at the third code after a clear, and the fourth takes 4 bits,
    // in step with the decoder.
    if (fFree > fMaxCode || fClearPending) {
      if (fClearPending) {
        fBits = fInitBits;
        fMaxCode = (1 << fBits) - 1;
        fClearPending = false;
      } else {
        ++fBits;
        // The free code never exceeds 4,096, so the width stays at 12.
        fMaxCode = fBits == kMaxBits ? kMaxMaxCode : (1 << fBits) - 1;
      }
    }
    if (code == fEnd) {
      while (fAccBits > 0) {
        Byte(static_cast<uint8_t>(fAcc & 0xFF));
        fAcc >>= 8;
        fAccBits -= 8;
      }
      Flush();
      const uint8_t zero = 0;
      fStream.WriteBuffer(&zero, 1);
    }
  }
  void Byte(uint8_t b) {
    fPacket[fPacketLen++] = b;
    if (fPacketLen >= 254) Flush();
  }
  void Flush() {
    if (fPacketLen == 0) return;
    fBlock[0] = static_cast<uint8_t>(fPacketLen);
    fStream.WriteBuffer(fBlock, fPacketLen + 1);
    fPacketLen = 0;
  }

  TStream& fStream;
  int fInitBits;
  int fBits = 0;
  int fMaxCode = 0;
  int fClear = 0;
  int fEnd = 0;
  int fFree = 0;
  bool fClearPending = false;
  uint32_t fAcc = 0;
  int fAccBits = 0;
  // The size byte followed by up to 254 bytes of one sub-block.
  uint8_t fBlock[256] = {};
  uint8_t* fPacket = fBlock + 1;
  int fPacketLen = 0;
  int32_t fHash[kHashSize];
  // Left unset until used: an entry is read only where fHash holds the matching key.
  uint16_t fCode[kHashSize];
};

}  // namespace

void KQGIFLZWCompress(TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced,
                      uint8_t* FData, int32_t BitsPerPixel) {
  if (!Stream) return;
  const int codeSize = BitsPerPixel < 2 ? 2 : (BitsPerPixel > 8 ? 8 : BitsPerPixel);
  const uint8_t size = static_cast<uint8_t>(codeSize);
  Stream->WriteBuffer(&size, 1);
  const int64_t count = (Width > 0 && Height > 0 && FData) ? int64_t(Width) * Height : 0;
  const uint8_t* pixels = FData;
  std::vector<uint8_t> fileOrder;
  if (Interlaced && count > 0) {
    // Rows in the order the passes store them.
    fileOrder.resize(static_cast<size_t>(count));
    std::vector<int32_t> rows(static_cast<size_t>(Height));
    KQGIFInterlaceOrder(Height, rows.data());
    const size_t w = static_cast<size_t>(Width);
    for (int32_t i = 0; i < Height; ++i)
      std::copy_n(FData + static_cast<size_t>(rows[static_cast<size_t>(i)]) * w, w,
                  fileOrder.data() + static_cast<size_t>(i) * w);
    pixels = fileOrder.data();
  }
  // On the heap because the two tables take about 30 KB.
  auto encoder = std::make_unique<TEncoder>(*Stream, codeSize + 1);
  encoder->Run(pixels, count);
}
