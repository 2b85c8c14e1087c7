// Reading portable anymaps. The header is read token by token from the
// stream itself, so the raw rows start right after its one delimiter;
// sample values are scaled from the maximum value exactly (integer
// arithmetic gives the true truncation of v / maxval x range).

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "codecs/pnm/pnm_codec.h"
#include "core/row_source.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"
#include "proc/point_ops.h"

namespace {

struct THeader {
  char Kind = 0;  // '1' .. '6'
  int64_t Width = -1, Height = -1, MaxVal = -1;
};

// The header fields, comments gathered on the way. False when the magic is
// not one of P1..P6.
bool ReadHeader(TStream& s, TIOParamsVals& params, THeader& h) {
  int field = 0;
  while (s.Position() < s.Size()) {
    const std::string t = KQReadPNMToken(s);
    if (t.empty()) break;
    if (t[0] == '#') {
      params.PXM_Comments().push_back(t.substr(1));
      continue;
    }
    if (field == 0) {
      if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
      h.Kind = t[1];
      if (h.Kind == '1' || h.Kind == '4') h.MaxVal = 1;
    } else if (field == 1) {
      h.Width = KQPNMTokenNumber(t);
    } else if (field == 2) {
      h.Height = KQPNMTokenNumber(t);
      if (h.Kind == '1' || h.Kind == '4') break;
    } else {
      h.MaxVal = KQPNMTokenNumber(t);
      break;
    }
    ++field;
  }
  return h.Kind != 0;
}

// A sample scaled from 0..maxval to 0..range; above maxval counts as maxval.
inline uint32_t Scale(uint32_t v, uint32_t maxval, uint32_t range) {
  return static_cast<uint32_t>(uint64_t(std::min(v, maxval)) * range / maxval);
}

// The next plain number; false at the end of the data.
bool PlainNumber(TStream& s, uint32_t& v) {
  const std::string t = KQReadPNMToken(s);
  if (t.empty()) return false;
  const int64_t n = KQPNMTokenNumber(t);
  // A token that is no number reads as 0, one beyond 32 bits as the maximum.
  v = n < 0 ? (t.find_first_not_of("0123456789") == std::string::npos ? UINT32_MAX : 0)
            : static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
  return true;
}

bool ReadAll(TStream& s, void* buffer, int64_t count) {
  return KQStreamReadUpTo(s, buffer, count) == count;
}

// Rows are read a block of about this many bytes at a time (at least one
// row): few calls, and reads that pass a buffering stream's buffer by.
constexpr int64_t kDirectBlockBytes = 256 * 1024;
// Rows that need a block of their own (grey, scaled, padded or not in
// memory) use a smaller one: its pages are touched afresh.
constexpr int64_t kStagedBlockBytes = 64 * 1024;

int64_t BlockRows(int64_t blockBytes, int64_t rowBytes, int32_t rowsLeft) {
  return std::clamp<int64_t>((blockBytes + rowBytes - 1) / rowBytes, 1, rowsLeft);
}

// Exchanges rows a and b of n pixels, red and blue exchanged on the way.
void ExchangeSwapRB(uint8_t* a, uint8_t* b, int32_t n) {
  constexpr int32_t kChunk = 1024;
  uint8_t keep[3 * kChunk];
  for (int32_t x = 0; x < n; x += kChunk) {
    const int32_t m = std::min(kChunk, n - x);
    std::memcpy(keep, a + 3 * int64_t(x), size_t(3 * m));
    KQCopySwapRB(a + 3 * int64_t(x), b + 3 * int64_t(x), m);
    KQCopySwapRB(b + 3 * int64_t(x), keep, m);
  }
}

// Raw colour rows of one byte a sample at 255, read straight into rows
// y.. of a bitmap in memory whose rows are unpadded and lie one after the
// other (either way round); answers the whole rows read, -1 when the rows
// do not lie so. After a short read the rows not read are zero again, as
// they were before the read.
int64_t ReadRowsInPlace(TStream& s, TKQBitmap& bitmap, int32_t y, int32_t W, int64_t& got,
                        int64_t& want) {
  const int64_t rowBytes = 3 * int64_t(W);
  if (bitmap.Location() != kqMemory || bitmap.IsVirtual() || bitmap.RowLen() != rowBytes) return -1;
  const int64_t k = BlockRows(kDirectBlockBytes, rowBytes, bitmap.Height() - y);
  auto* first = static_cast<uint8_t*>(bitmap.Scanline(y));
  auto* last = static_cast<uint8_t*>(bitmap.Scanline(static_cast<int32_t>(y + k - 1)));
  if (!first || !last) return -1;
  const auto span = static_cast<uintptr_t>((k - 1) * rowBytes);
  const auto f = reinterpret_cast<uintptr_t>(first), l = reinterpret_cast<uintptr_t>(last);
  const bool down = l - f == span;
  if (!down && f - l != span) return -1;
  uint8_t* base = down ? first : last;
  want = k * rowBytes;
  got = KQStreamReadUpTo(s, base, want);
  const int64_t full = got / rowBytes;
  if (down) {
    KQSwapRBInPlace(base, static_cast<int32_t>(full * W));
    if (got > full * rowBytes)
      std::memset(base + full * rowBytes, 0, size_t(got - full * rowBytes));
    return full;
  }
  // Rows of the file landed in reverse order: file row i belongs where
  // file row k - 1 - i landed.
  for (int64_t i = 0; i < full; ++i) {
    const int64_t t = k - 1 - i;
    uint8_t* from = base + i * rowBytes;
    uint8_t* to = base + t * rowBytes;
    if (t == i)
      KQSwapRBInPlace(from, W);
    else if (t > i && t < full)
      ExchangeSwapRB(from, to, W);
    else if (t > i)
      KQCopySwapRB(to, from, W);
  }
  // The rows not read lie first; what the read left there is not theirs.
  if (full < k) std::memset(base, 0, size_t(std::min(got, (k - full) * rowBytes)));
  return full;
}

// Raw rows of one byte a sample (P5, P6 up to 255), a block of rows per
// read, into the bitmap's rows: red and blue exchanged, grey made RGB.
// Only whole rows reach the bitmap. False when the data ends early.
bool ReadByteRows(TStream& s, TKQBitmap& bitmap, int32_t W, int32_t H, bool colour, uint32_t maxval,
                  TProgressRec& Progress, TKQProgressSteps& progress) {
  const int64_t rowBytes = int64_t(W) * (colour ? 3 : 1);
  std::unique_ptr<uint8_t[]> block;
  uint8_t scale[256];
  for (uint32_t v = 0; v < 256; ++v) scale[v] = static_cast<uint8_t>(Scale(v, maxval, 255));
  for (int32_t y = 0; y < H;) {
    int64_t want = 0, got = 0;
    int64_t rows = colour && maxval == 255 ? ReadRowsInPlace(s, bitmap, y, W, got, want) : -1;
    if (rows < 0) {
      const int64_t k = BlockRows(kStagedBlockBytes, rowBytes, H - y);
      if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(size_t(k * rowBytes));
      want = k * rowBytes;
      got = KQStreamReadUpTo(s, block.get(), want);
      rows = got / rowBytes;
      for (int64_t r = 0; r < rows; ++r) {
        uint8_t* src = block.get() + r * rowBytes;
        auto* row = static_cast<uint8_t*>(bitmap.Scanline(static_cast<int32_t>(y + r)));
        if (maxval != 255)
          for (int64_t i = 0; i < rowBytes; ++i) src[i] = scale[src[i]];
        if (colour) {
          KQCopySwapRB(row, src, W);
        } else {
          for (int32_t x = 0; x < W; ++x, row += 3) row[0] = row[1] = row[2] = src[x];
        }
      }
    }
    for (int64_t r = 0; r < rows; ++r) {
      ++y;
      ++Progress.val;
      progress.Step(Progress.val);
    }
    if (got < want) return false;
  }
  return true;
}

// The header checked against the data there is, and the parameters of the
// picture; false when the file is refused.
bool ReadImageHeader(TStream& Stream, TIOParamsVals& IOParams, THeader& h) {
  IOParams.PXM_Comments().clear();
  if (!ReadHeader(Stream, IOParams, h) || h.Width <= 0 || h.Height <= 0) return false;
  const bool raw = h.Kind >= '4';
  const bool bilevel = h.Kind == '1' || h.Kind == '4';
  const bool colour = h.Kind == '3' || h.Kind == '6';
  // The scaling divides by the maximum value; raw samples hold at most 16 bits.
  if (h.MaxVal <= 0 || (raw && h.MaxVal > 65535)) return false;
  const bool wide = raw && !bilevel && h.MaxVal > 255;
  const int channels = colour ? 3 : 1;
  // The fewest stored bits a pixel can take, for the size check.
  const int64_t storedBits =
      raw ? (bilevel ? 1 : channels * (wide ? 16 : 8)) : (bilevel ? 8 : channels * 16);
  const int64_t remaining = KQStreamRemaining(Stream);
  if (!KQCheckImageSize(h.Width, h.Height, storedBits, remaining, kKQRatioUncompressed))
    return false;
  const auto W = static_cast<int32_t>(h.Width), H = static_cast<int32_t>(h.Height);
  IOParams.FreeColorMap();
  IOParams.SetWidth(W);
  IOParams.SetOriginalWidth(W);
  IOParams.SetHeight(H);
  IOParams.SetOriginalHeight(H);
  IOParams.SetDpiX(GlobalSettings().DefaultDPIX());
  IOParams.SetDpiY(GlobalSettings().DefaultDPIY());
  IOParams.SetBitsPerSample(bilevel ? 1 : wide ? 16 : 8);
  IOParams.SetSamplesPerPixel(channels);
  return true;
}

// Raw grey or colour rows of one byte a sample, as the load puts them into
// a kq24RGB bitmap, read a block at a time.
class TPnmRowSource final : public TKQRowSource {
 public:
  TPnmRowSource(TStream& Stream, int32_t W, int32_t H, bool Colour, uint32_t MaxVal)
      : TKQRowSource(W, H, kq24RGB), fStream(Stream), fColour(Colour) {
    fFileRowBytes = int64_t(W) * (Colour ? 3 : 1);
    fBlockRows = BlockRows(kStagedBlockBytes, fFileRowBytes, H);
    // A row handed out where it lies may be read to the bitmap's row length,
    // up to 3 bytes past the file's row.
    fBlock.resize(static_cast<size_t>(fBlockRows * fFileRowBytes + 4));
    for (uint32_t v = 0; v < 256; ++v) fScale[v] = static_cast<uint8_t>(Scale(v, MaxVal, 255));
    fScaled = MaxVal != 255;
  }

 protected:
  const uint8_t* ReadRow(uint8_t* Row) override {
    if (fAt == fHeld) {
      const int64_t want = std::min<int64_t>(fBlockRows, Height() - fRowsRead) * fFileRowBytes;
      const int64_t got = KQStreamReadUpTo(fStream, fBlock.data(), want);
      fHeld = got / fFileRowBytes;
      fAt = 0;
      if (fHeld == 0) return nullptr;
    }
    uint8_t* src = fBlock.data() + fAt * fFileRowBytes;
    ++fAt;
    ++fRowsRead;
    if (fScaled)
      for (int64_t i = 0; i < fFileRowBytes; ++i) src[i] = fScale[src[i]];
    const int32_t W = Width();
    if (fColour) {
      // Red first is the file's own order: the row is handed out where it lies.
      if (fRedFirst) return src;
      KQCopySwapRB(Row, src, W);
    } else {
      for (int32_t x = 0; x < W; ++x) Row[3 * x] = Row[3 * x + 1] = Row[3 * x + 2] = src[x];
    }
    return Row;
  }
  bool SwitchToRedFirst() override {
    fRedFirst = true;
    return true;
  }

 private:
  TStream& fStream;
  bool fColour, fScaled = false, fRedFirst = false;
  int64_t fFileRowBytes = 0, fBlockRows = 1;
  std::vector<uint8_t> fBlock;
  int64_t fHeld = 0, fAt = 0;  // whole rows in the block, rows of it taken
  int64_t fRowsRead = 0;
  uint8_t fScale[256];
};

}  // namespace

std::unique_ptr<TKQRowSource> KQPNMRowSource(TStream& Stream, TIOParamsVals& IOParams) {
  try {
    THeader h;
    if (!ReadImageHeader(Stream, IOParams, h)) return nullptr;
    // Plain numbers, bilevel and 16-bit samples go through the whole load.
    if ((h.Kind != '5' && h.Kind != '6') || h.MaxVal > 255) return nullptr;
    return std::make_unique<TPnmRowSource>(Stream, static_cast<int32_t>(h.Width),
                                           static_cast<int32_t>(h.Height), h.Kind == '6',
                                           static_cast<uint32_t>(h.MaxVal));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void KQDecodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    THeader h;
    if (!ReadImageHeader(Stream, IOParams, h)) {
      aborting = true;
      return;
    }
    const bool raw = h.Kind >= '4';
    const bool bilevel = h.Kind == '1' || h.Kind == '4';
    const bool colour = h.Kind == '3' || h.Kind == '6';
    const bool wide = raw && !bilevel && h.MaxVal > 255;
    const int channels = colour ? 3 : 1;
    const auto W = static_cast<int32_t>(h.Width), H = static_cast<int32_t>(h.Height);
    const auto maxval = static_cast<uint32_t>(h.MaxVal);
    if (Preview) return;
    if (!Bitmap) {
      aborting = true;
      return;
    }
    TKQPixelFormat pf = kq24RGB;
    if (bilevel)
      pf = kq1g;
    else if (wide && IOParams.IsNativePixelFormat())
      pf = colour ? kq48RGB : kq16g;
    if (KQImageByteSize(W, H, KQPixelFormatBits[pf]) < 0 || !Bitmap->Allocate(W, H, pf)) {
      aborting = true;
      return;
    }
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    Progress.val = 0;
    bool ended = false;
    const int64_t rowSamples = int64_t(W) * channels;
    const bool byteRows = raw && !bilevel && !wide;
    std::vector<uint8_t> buf(static_cast<size_t>(raw && !bilevel && wide ? rowSamples * 2 : 0));
    {
      TKQAccessGuard access(Bitmap, TKQDataAccess{kqdWrite});
      if (byteRows)
        ended = !ReadByteRows(Stream, *Bitmap, W, H, colour, maxval, Progress, progress);
      for (int32_t y = 0; y < H && !ended && !byteRows; ++y) {
        auto* row = static_cast<uint8_t*>(Bitmap->Scanline(y));
        switch (h.Kind) {
          case '1': {
            // "0" is white (a set bit), "1" black; every other byte is skipped.
            std::memset(row, 0, static_cast<size_t>((W + 7) / 8));
            for (int32_t x = 0; x < W;) {
              uint8_t c;
              if (Stream.Read(&c, 1) != 1) {
                ended = true;
                break;
              }
              if (c == '0') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
              if (c == '0' || c == '1') ++x;
            }
            break;
          }
          case '2':
          case '3':
            for (int32_t x = 0; x < W && !ended; ++x) {
              uint32_t v[3] = {0, 0, 0};
              for (int c = 0; c < channels; ++c)
                if (!PlainNumber(Stream, v[c])) ended = true;
              uint8_t* p = row + 3 * int64_t(x);
              if (colour) {
                p[2] = static_cast<uint8_t>(Scale(v[0], maxval, 255));
                p[1] = static_cast<uint8_t>(Scale(v[1], maxval, 255));
                p[0] = static_cast<uint8_t>(Scale(v[2], maxval, 255));
              } else {
                p[0] = p[1] = p[2] = static_cast<uint8_t>(Scale(v[0], maxval, 255));
              }
            }
            break;
          case '4':
            ended = !ReadAll(Stream, row, (W + 7) / 8);
            break;
          default: {
            // Two bytes a sample; one-byte rows went through ReadByteRows.
            ended = !ReadAll(Stream, buf.data(), static_cast<int64_t>(buf.size()));
            if (ended) break;
            if (pf == kq24RGB) {
              for (int32_t x = 0; x < W; ++x) {
                uint8_t* p = row + 3 * int64_t(x);
                for (int c = 0; c < channels; ++c) {
                  const uint8_t* q = &buf[size_t(2 * (int64_t(x) * channels + c))];
                  const auto v =
                      static_cast<uint8_t>(Scale(uint32_t(q[0] << 8 | q[1]), maxval, 255));
                  if (colour)
                    p[2 - c] = v;
                  else
                    p[0] = p[1] = p[2] = v;
                }
              }
            } else {
              // kq16g, or kq48RGB with red, green, blue words.
              auto* w16 = reinterpret_cast<uint16_t*>(row);
              for (int64_t i = 0; i < rowSamples; ++i) {
                const uint8_t* q = &buf[size_t(2 * i)];
                w16[i] = static_cast<uint16_t>(Scale(uint32_t(q[0] << 8 | q[1]), maxval, 65535));
              }
            }
            break;
          }
        }
        if (ended) break;
        ++Progress.val;
        if (h.Kind != '1' || y + 1 < H) progress.Step(Progress.val);
      }
    }
    if (h.Kind == '4') KQInvertBitmap(Bitmap);
    // Data that ends before the last row: the rows read stay, the load fails.
    if (ended) aborting = true;
  } catch (const std::exception&) {
    aborting = true;
  }
}
