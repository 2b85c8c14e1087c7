/*
 * Codes bilevel rows as T.4 and T.6 bits, one row per call. Each entry point seeds a bit writer
 * with the caller's pending bits, has Line1D or Line2D append the codes, then flushes whole bytes
 * and hands back the remainder. The 2-D coders compare a row with the one before it, so rows must
 * come in order with the same pending bits and RefRow passed each time. A null row closes the data
 * in all but the modified Huffman coder, which keeps nothing between calls.
 */
#include <algorithm>
#include <cstring>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/ccitt_tables.h"
#include "core/streams.h"

using namespace kqccitt;

namespace {

constexpr uint32_t kEndOfLine = 0x001;  // 12 bits

// Codes into a buffer that grows as needed, starting with the pending bits
// of the previous call.
struct TBitWriter {
  std::vector<uint8_t> bytes;
  // Bits used in bytes, the pending ones included.
  int64_t count = 0;
  bool lsbFirst;

  TBitWriter(int32_t fillOrder, int32_t pendingBits, uint8_t pendingByte)
      : lsbFirst(fillOrder == 2) {
    bytes.reserve(64);
    if (pendingBits > 0 && pendingBits < 8) {
      bytes.push_back(pendingByte);
      count = pendingBits;
    }
  }
  // Sends the low length bits of code, highest first, in either fill order; only the place within
  // the byte differs. Code 0x1 of length 4 in an empty writer gives 0x10, or 0x08 with lsbFirst.
  void Put(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i, ++count) {
      if ((count & 7) == 0) bytes.push_back(0);
      if ((code >> i) & 1)
        bytes.back() |= lsbFirst ? uint8_t(1 << (count & 7)) : uint8_t(0x80 >> (count & 7));
    }
  }
  // Moving the count is enough, since Put starts each byte at zero.
  void PadToByte() { count = (count + 7) & ~int64_t(7); }
  // Writes the whole bytes; what is left becomes the pending bits.
  void Flush(TStream& stream, bool& aborting, int32_t& pendingBits, uint8_t& pendingByte) {
    // With 13 bits, one byte is written and 5 bits are kept. They keep their places in the byte,
    // so the next call must use the same fill order.
    const int64_t whole = count >> 3;
    KQStreamWriteOrAbort(stream, aborting, bytes.data(), whole);
    pendingBits = int32_t(count & 7);
    pendingByte = pendingBits ? bytes[size_t(whole)] : 0;
  }
};

// Entries from 64 on are make-up codes. A run of 200 is entry 66 (192) and then entry 8. The
// terminating code is sent even for a remainder of 0, because it is what ends the run.
void PutRun(TBitWriter& w, int colour, int64_t run) {
  while (run >= 64) {
    const int64_t makeUp = run <= 2560 ? run / 64 : 40;  // 40 x 64 = 2560
    const TRunCode& c = RunCode(colour, int(63 + makeUp));
    w.Put(c.code, c.length);
    run -= makeUp * 64;
  }
  const TRunCode& c = RunCode(colour, int(run));
  w.Put(c.code, c.length);
}

// Encoder input rows: a set bit is black.
const auto IsBlackOf = IsBlack<true>;
const auto NextChangeOf = NextChange<true>;

// Runs alternate from white; a row that starts black starts with white 0.
void Line1D(TBitWriter& w, const uint8_t* row, int32_t width) {
  int64_t a = 0;
  int colour = kWhite;
  while (a < width) {
    int64_t end = a;
    while (end < width && int(IsBlackOf(row, end)) == colour) ++end;
    PutRun(w, colour, end - a);
    a = end;
    colour ^= 1;
  }
}

void Line2D(TBitWriter& w, const uint8_t* row, const uint8_t* ref, int32_t width) {
  // Vertical codes VL3 .. VR3.
  static constexpr struct {
    uint8_t length;
    uint8_t code;
  } kVertical[7] = {{7, 0x02}, {6, 0x02}, {3, 0x2}, {1, 0x1}, {3, 0x3}, {6, 0x03}, {7, 0x03}};
  // Starts on an imaginary white pixel before the row, so that a change at pixel 0 can be found.
  int64_t a0 = -1;
  int colour = kWhite;
  while (a0 < width) {
    const int64_t a1 = NextChangeOf(row, a0 + 1, width, colour ^ 1);
    const int64_t b1 = NextChangeOf(ref, a0 + 1, width, colour ^ 1);
    const int64_t b2 = NextChangeOf(ref, b1 + 1, width, -1);
    // A pass moves a0 below b2 and keeps the colour, as the current run goes on.
    if (b2 < a1) {
      w.Put(0x1, 4);  // pass
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      // The table index is the offset plus 3: a1 = 10 and b1 = 12 pick entry 1, VL2.
      const auto& v = kVertical[a1 - b1 + 3];
      w.Put(v.code, v.length);
      a0 = a1;
      colour ^= 1;
    } else {
      const int64_t a2 = NextChangeOf(row, a1 + 1, width, -1);
      w.Put(0x1, 3);  // horizontal
      // Without the maximum, the first run would count the imaginary pixel: a0 = -1 and a1 = 5
      // must give 5, not 6.
      PutRun(w, colour, a1 - std::max<int64_t>(a0, 0));
      PutRun(w, colour ^ 1, a2 - a1);
      a0 = a2;
    }
  }
}

// Rounded up to 32 bits, so width 33 takes 8 bytes. The 2-D coders compare this size with RefRow
// to tell whether a reference is there.
size_t RefBytes(int32_t width) {
  return size_t((int64_t(width) + 31) / 32 * 4);
}

void KeepAsReference(std::vector<uint8_t>& ref, const uint8_t* row, int32_t width) {
  ref.assign(RefBytes(width), 0);
  std::memcpy(ref.data(), row, size_t((int64_t(width) + 7) / 8));
}

}  // namespace

void KQCCITTEncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag) {
  if (!Row || Width <= 0) return;
  TBitWriter w(FillOrder, 0, 0);
  Line1D(w, Row, Width);
  w.PadToByte();
  int32_t bits = 0;
  uint8_t byte = 0;
  w.Flush(Stream, AbortFlag, bits, byte);
}

void KQCCITTEncodeRow1D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, int32_t& PendingBits, uint8_t& PendingByte) {
  TBitWriter w(FillOrder, PendingBits, PendingByte);
  if (!Row) {
    w.PadToByte();
  } else if (Width > 0) {
    // Readers of compression 3 find each row by its end of line.
    w.Put(kEndOfLine, 12);
    Line1D(w, Row, Width);
  }
  w.Flush(Stream, AbortFlag, PendingBits, PendingByte);
}

void KQCCITTEncodeRow2D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte) {
  TBitWriter w(FillOrder, PendingBits, PendingByte);
  if (!Row) {
    w.Put(kEndOfLine, 12);
    w.PadToByte();
    RefRow.clear();
  } else if (Width > 0) {
    w.Put(kEndOfLine, 12);
    // Without a fitting reference the row is sent 1-D under tag bit 1; tag bit 0 announces 2-D
    // code.
    if (RefRow.size() != RefBytes(Width)) {
      w.Put(1, 1);
      Line1D(w, Row, Width);
    } else {
      w.Put(0, 1);
      Line2D(w, Row, RefRow.data(), Width);
    }
    // Only after coding, since Line2D still needs the previous row.
    KeepAsReference(RefRow, Row, Width);
  }
  w.Flush(Stream, AbortFlag, PendingBits, PendingByte);
}

void KQCCITTEncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte) {
  TBitWriter w(FillOrder, PendingBits, PendingByte);
  if (!Row) {
    w.Put(kEndOfLine, 12);
    w.Put(kEndOfLine, 12);
    w.PadToByte();
    RefRow.clear();
  } else if (Width > 0) {
    // The first row is coded against an all-white line; clear bits are white here.
    if (RefRow.size() != RefBytes(Width)) RefRow.assign(RefBytes(Width), 0);
    Line2D(w, Row, RefRow.data(), Width);
    KeepAsReference(RefRow, Row, Width);
  }
  w.Flush(Stream, AbortFlag, PendingBits, PendingByte);
}
