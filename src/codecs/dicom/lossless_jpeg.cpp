/*
 * Decodes Huffman-coded lossless JPEG into 8-bit or 16-bit samples, as DICOM frames use it. Parse
 * walks the markers up to the scan header and collects frame size, tables, predictor and restart
 * interval. The decoder then reads the entropy-coded data through a bit reader: each sample is a
 * prediction from its neighbours plus a Huffman-coded difference, and two row buffers are enough
 * for that. Damage makes the functions return false. The decoder returns true without decoding for
 * JPEG of another frame type, so callers use the frame info function to tell the two apart.
 */
#include "codecs/dicom/lossless_jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/codec_limits.h"
#include "platform/stream.h"

namespace {

struct THuffman {
  std::array<uint8_t, 17> counts{};  // codes of each length 1..16
  std::vector<uint8_t> symbols;
  // Canonical decoding: per length the largest code, the first code and the
  // index of its first symbol.
  std::array<int32_t, 18> maxCode{};
  std::array<int32_t, 17> minCode{};
  std::array<int32_t, 17> firstIndex{};
  // The next 8 bits to (length << 8 | symbol); 0 when the code is longer.
  std::array<uint16_t, 256> lookup{};
  // The number of bits DecodeDifference skips when no code matches.
  int32_t longest = 0;
  // The destination the scan header selects the table by.
  int32_t destination = 0;

  // Assigns codes in canonical order: consecutive within a length, then doubled for the next. Two
  // codes of length 2 and one of length 3 give 00, 01 and 100, so for length 3 minCode is 4 and
  // firstIndex 2. It must run after counts and symbols are filled.
  void Build() {
    int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      firstIndex[len] = k;
      minCode[len] = code;
      code += counts[len];
      k += counts[len];
      // With -1 any bit pattern compares as larger, so the search in DecodeDifference passes over
      // lengths without codes.
      maxCode[len] = counts[len] ? code - 1 : -1;
      if (counts[len]) longest = len;
      code <<= 1;
    }
    maxCode[17] = INT32_MAX;
    lookup.fill(0);
    for (int len = 1; len <= 8; ++len)
      for (int i = 0; i < counts[len]; ++i) {
        // A short code owns every byte that begins with it: the 2-bit code 01 fills entries 64 to
        // 127. The stored length is at least 1, so a filled entry is never 0 and 0 can mean a
        // miss.
        const int32_t c = minCode[len] + i;
        const uint16_t v = static_cast<uint16_t>((len << 8) | symbols[firstIndex[len] + i]);
        for (int32_t j = c << (8 - len); j < (c + 1) << (8 - len); ++j) lookup[j] = v;
      }
  }
};

struct TFrame {
  int32_t precision = 0, lines = 0, width = 0, components = 0;
  bool lossless = false;
};

// Reads entropy-coded bits, taking FF 00 as FF and stopping (zero bits) at
// any marker or at the end of the data.
class TBitReader {
 public:
  TBitReader(const uint8_t* d, int64_t n, int64_t pos) : d_(d), n_(n), pos_(pos) {}
  // The unread bits are left-aligned in acc_. bits must be at least 1, as a shift by 64 is
  // undefined; Get handles 0 itself.
  uint32_t Peek(int bits) {
    Fill();
    return static_cast<uint32_t>(acc_ >> (64 - bits));
  }
  void Skip(int bits) {
    acc_ <<= bits;
    have_ -= bits;
  }
  uint32_t Get(int bits) {
    if (bits == 0) return 0;
    const uint32_t v = Peek(bits);
    Skip(bits);
    return v;
  }
  // After a restart interval: on to just after the next RSTn marker.
  void Restart() {
    // The result is latched before the counters it is computed from are cleared. Buffered bits are
    // dropped, and since Fill never moves past a marker, the search from pos_ still finds the
    // RSTn.
    overran_ = overran_ || Overran();
    pad_ = 0;
    acc_ = 0;
    have_ = 0;
    marker_ = false;
    while (pos_ + 1 < n_ && !(d_[pos_] == 0xFF && d_[pos_ + 1] >= 0xD0 && d_[pos_ + 1] <= 0xD7))
      ++pos_;
    if (pos_ + 1 < n_) pos_ += 2;
  }
  int64_t Position() const { return pos_; }
  // Whether bits past the data (the zeros read after a marker or the end)
  // were taken for codes: a code stream that ended early.
  bool Overran() const { return overran_ || pad_ * 8 > have_; }

 private:
  void Fill() {
    while (have_ <= 56) {
      uint8_t b = 0;
      if (!marker_ && pos_ < n_) {
        b = d_[pos_];
        if (b == 0xFF) {
          if (pos_ + 1 < n_ && d_[pos_ + 1] == 0x00) {
            pos_ += 2;
          } else {
            // pos_ stays on the marker for Restart to find, and zeros are supplied from now on.
            marker_ = true;
            b = 0;
            ++pad_;
          }
        } else {
          ++pos_;
        }
      } else {
        ++pad_;
      }
      // The new byte goes directly below the valid bits; the loop condition keeps the shift
      // between 0 and 56.
      acc_ |= static_cast<uint64_t>(b) << (56 - have_);
      have_ += 8;
    }
  }
  const uint8_t* d_;
  int64_t n_, pos_;
  uint64_t acc_ = 0;
  int have_ = 0;
  bool marker_ = false;
  int64_t pad_ = 0;
  bool overran_ = false;
};

// Reads one Huffman code, the number s of extra bits, and turns those bits into a signed
// difference.
int32_t DecodeDifference(TBitReader& r, const THuffman& t) {
  int32_t s;
  const uint16_t hit = t.lookup[r.Peek(8)];
  if (hit) {
    r.Skip(hit >> 8);
    s = hit & 0xFF;
  } else {
    // Codes of up to 8 bits would have hit the table, so the search starts at 9.
    int len = 9;
    const uint32_t bits = r.Peek(16);
    while (len <= 16 && static_cast<int32_t>(bits >> (16 - len)) > t.maxCode[len]) ++len;
    if (len > 16 || t.maxCode[len] < 0) {
      // No code matches: at least one bit is skipped and the last symbol taken, so damaged data
      // still moves the reader on.
      r.Skip(std::max(t.longest, 1));
      s = t.symbols.empty() ? 0 : t.symbols.back();
    } else {
      r.Skip(len);
      s = t.symbols[t.firstIndex[len] + static_cast<int32_t>(bits >> (16 - len)) - t.minCode[len]];
    }
  }
  if (s == 0) return 0;
  // Category 16 stands for 32768 alone and has no extra bits.
  if (s == 16) return 32768;
  const int32_t v = static_cast<int32_t>(r.Get(s));
  // Values with a leading 0 bit are negative. For s = 3, the bits 101 give 5 and the bits 010 give
  // 2 - 7 = -5.
  return v >= (1 << (s - 1)) ? v : v - ((1 << s) - 1);
}

struct TParsed {
  TFrame frame;
  std::vector<THuffman> tables;
  int32_t predictor = 1, pointTransform = 0, restartInterval = 0;
  // Stays -1 when no scan header was found, which the decoder rejects.
  int64_t scanStart = -1;
  // The table destination of each component of the scan, in scan order.
  std::vector<int32_t> scanTables;
};

// Markers up to the scan header; false on damage.
bool Parse(const uint8_t* d, int64_t n, TParsed& p) {
  if (n < 32) return false;
  // Steps over the two bytes of the start marker.
  int64_t pos = 2;
  while (pos < n) {
    if (d[pos] != 0xFF) return false;
    if (pos + 1 >= n) return false;
    const uint8_t code = d[pos + 1];
    pos += 2;
    // These codes have no length field, so nothing beyond the marker is skipped.
    if (code == 0x00 || code == 0x01 || code == 0xFF || (code >= 0xD0 && code <= 0xD7)) {
      if (code == 0xFF) --pos;  // fill byte: the next FF starts the marker
      continue;
    }
    if (pos + 2 > n) return false;
    // The length includes its own two bytes, hence the minimum of 2.
    const int32_t len = (d[pos] << 8) | d[pos + 1];
    if (len < 2 || pos + len > n) return false;
    const uint8_t* s = d + pos + 2;
    const int32_t sn = len - 2;
    // C4, C8 and CC lie in the frame range but are not frame headers; C4 defines Huffman tables.
    const bool frame =
        (code >= 0xC0 && code <= 0xCF) && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      if (sn < 6) return false;
      p.frame.precision = s[0];
      p.frame.lines = (s[1] << 8) | s[2];
      p.frame.width = (s[3] << 8) | s[4];
      p.frame.components = s[5];
      p.frame.lossless = code == 0xC3;
    } else if (code == 0xC4) {
      int32_t i = 0;
      // One segment may hold several tables, each with a destination byte, 16 counts and its
      // symbols.
      while (sn - i > 17) {
        THuffman t;
        t.destination = s[i] & 0x0F;
        int32_t total = 0;
        for (int k = 1; k <= 16; ++k) total += t.counts[k] = s[i + k];
        // The categories are 0 to 16, so more than 17 symbols cannot be valid. The test on each
        // symbol also bounds the bit counts used in DecodeDifference.
        if (total > 17 || i + 17 + total > sn) return false;
        t.symbols.assign(s + i + 17, s + i + 17 + total);
        for (uint8_t v : t.symbols)
          if (v > 16) return false;
        if (p.tables.size() >= 4) return false;
        t.Build();
        p.tables.push_back(std::move(t));
        i += 17 + total;
      }
    } else if (code == 0xDA) {
      if (sn < 1) return false;
      const int32_t ns = s[0];
      if (1 + 2 * ns + 3 > sn) return false;
      // The high half of a component's second byte selects its table.
      for (int32_t j = 0; j < ns; ++j) p.scanTables.push_back(s[2 + 2 * j] >> 4);
      p.predictor = s[1 + 2 * ns];
      p.pointTransform = s[1 + 2 * ns + 2] & 0x0F;
      p.scanStart = pos + len;
      return true;
    } else if (code == 0xDD) {
      if (sn >= 2) p.restartInterval = (s[0] << 8) | s[1];
    }
    pos += len;
  }
  // Running out of data without a scan is no error here, as the frame information may still be
  // complete.
  return true;
}

}  // namespace

bool KQLosslessJPEGFrameInfo(const uint8_t* Data, int64_t Length, int32_t& Precision,
                             int32_t& Lines, int32_t& SamplesPerLine, int32_t& Components) {
  TParsed p;
  // The output arguments are left unchanged on failure.
  if (!Parse(Data, Length, p) || !p.frame.lossless) return false;
  Precision = p.frame.precision;
  Lines = p.frame.lines;
  SamplesPerLine = p.frame.width;
  Components = p.frame.components;
  return true;
}

bool KQDecodeLosslessJPEG(const uint8_t* Data, int64_t Length, uint16_t* Output16, uint8_t* Output8,
                          int64_t OutputSamples, const TKQProgressEvent& Progress,
                          TObject* Sender) {
  TParsed p;
  if (!Data || !Parse(Data, Length, p)) return false;
  if (!p.frame.lossless) return true;
  if (p.tables.empty() || p.scanStart < 0) return false;
  const TFrame& f = p.frame;
  // Exactly one buffer must be given: Output8 up to 8 bits of precision, Output16 above.
  if (f.precision <= 8 ? (!Output8 || Output16) : (!Output16 || Output8)) return false;
  if (f.precision < 2 || f.precision > 16 || f.components < 1 || f.width < 1 || f.lines < 1)
    return false;
  const int32_t nf = f.components;
  int64_t rowSamples = 0, total = 0;
  // The products are checked for overflow before being compared with the room the caller has.
  if (!KQMul64(f.width, nf, rowSamples) || !KQMul64(rowSamples, f.lines, total) ||
      total > OutputSamples)
    return false;
  // Capping the transform keeps the next shift from going negative. For 12 bits and no transform
  // the initial prediction is 1 << 11 = 2048.
  const int32_t pt = std::min(p.pointTransform, f.precision - 1);
  const int32_t initial = 1 << (f.precision - pt - 1);
  const uint32_t mask = f.precision <= 8 ? 0xFF : 0xFFFF;
  if (Output16) std::memset(Output16, 0, static_cast<size_t>(total) * 2);
  std::vector<const THuffman*> table(static_cast<size_t>(nf));
  for (int32_t c = 0; c < nf; ++c) {
    // Starts with the table at the component's own position, or the first one. The scan's
    // selection then overrides it, and of several tables with one destination the last wins.
    table[c] = &p.tables[static_cast<size_t>(c) < p.tables.size() ? c : 0];
    // The table the scan selects for the component, when one was defined
    // there (colour data often shares one table between Cb and Cr).
    if (static_cast<size_t>(c) < p.scanTables.size())
      for (const THuffman& t : p.tables)
        if (t.destination == p.scanTables[static_cast<size_t>(c)]) table[c] = &t;
  }

  // Work in 32-bit rows, written out shifted back by the point transform.
  std::vector<int32_t> prev(static_cast<size_t>(rowSamples)), cur(prev.size());
  TBitReader bits(Data, Length, p.scanStart);
  const int32_t interval = p.restartInterval;
  int64_t units = 0;  // pixels decoded since the last restart
  bool restartRow = true;
  int32_t lastReport = -1;
  for (int32_t y = 0; y < f.lines; ++y) {
    const bool firstRow = y == 0;
    for (int32_t x = 0; x < f.width; ++x) {
      // Checked before a pixel rather than after, so no marker is looked for behind the last
      // pixel.
      if (interval > 0 && units == interval) {
        bits.Restart();
        units = 0;
        restartRow = true;
      }
      // True for the first pixel of an interval, whose components have no usable neighbours.
      const bool fresh = restartRow && units == 0;
      for (int32_t c = 0; c < nf; ++c) {
        const size_t i = static_cast<size_t>(x) * nf + c;
        int32_t pred;
        if (fresh) {
          pred = initial;
        } else if ((firstRow || restartRow) && x > 0) {
          pred = cur[i - nf];
        } else if (x == 0) {
          pred = prev[i];
        } else {
          const int32_t ra = cur[i - nf], rb = prev[i], rc = prev[i - nf];
          switch (p.predictor) {
            case 1:
              pred = ra;
              break;
            case 2:
              pred = rb;
              break;
            case 3:
              pred = rc;
              break;
            case 4:
              pred = ra + rb - rc;
              break;
            case 5:
              pred = ra + ((rb - rc) >> 1);
              break;
            case 6:
              pred = rb + ((ra - rc) >> 1);
              break;
            case 7:
              pred = (ra + rb) >> 1;
              break;
            default:
              pred = ra;
              break;
          }
        }
        // Sums wrap around as the differences assume: with the 16-bit mask, 65535 + 2 gives 1.
        // Rows hold values before the point transform, because predictions work on those.
        cur[i] = static_cast<int32_t>(
            static_cast<uint32_t>(pred + DecodeDifference(bits, *table[c])) & mask);
      }
      ++units;
    }
    restartRow = false;
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(rowSamples);
    if (Output8)
      for (size_t i = 0; i < cur.size(); ++i)
        Output8[base + i] = static_cast<uint8_t>(cur[i] << pt);
    else
      for (size_t i = 0; i < cur.size(); ++i)
        Output16[base + i] = static_cast<uint16_t>(cur[i] << pt);
    std::swap(prev, cur);
    // Tested after the row is stored, so on failure the output already holds the rows up to here.
    if (bits.Overran()) return false;
    if (Progress) {
      const int32_t v = static_cast<int32_t>(bits.Position() * 100 / std::max<int64_t>(Length, 1));
      if (v != lastReport) {
        lastReport = v;
        Progress(Sender, v);
      }
    }
  }
  return true;
}

bool KQDecodeLosslessJPEG(TStream& Stream, uint16_t* Output16, uint8_t* Output8,
                          int64_t OutputSamples, const TKQProgressEvent& Progress, TObject* Sender,
                          int64_t Length) {
  // Refuses short input before touching the stream; otherwise the whole length is read into
  // memory.
  if (Length < 32) return false;
  std::vector<uint8_t> data(static_cast<size_t>(Length));
  Stream.ReadBuffer(data.data(), Length);
  return KQDecodeLosslessJPEG(data.data(), Length, Output16, Output8, OutputSamples, Progress,
                              Sender);
}
