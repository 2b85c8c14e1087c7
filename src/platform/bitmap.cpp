#include "platform/bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

TPixelFormat Normalize(TPixelFormat f) {
  switch (f) {
    case pf1bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit:
      return f;
    case pfDevice:
      return pf32bit;
    default:
      return pf8bit;  // pf4bit, pfCustom: no 4-bit form exists here
  }
}

int32_t TableSizeOf(TPixelFormat f) {
  return f == pf1bit ? 2 : (f == pf8bit ? 256 : 0);
}

int32_t DepthOf(TPixelFormat f) {
  switch (f) {
    case pf1bit:
      return 1;
    case pf8bit:
      return 8;
    case pf15bit:
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    default:
      return 32;
  }
}

// Rows are padded to 32 bits.
int64_t RowBytes(int32_t w, TPixelFormat f) {
  return (int64_t{w} * DepthOf(f) + 31) / 32 * 4;
}

using TTable = std::array<TRGBQuad, 256>;

void DefaultTable(TTable& t, TPixelFormat f) {
  t.fill(TRGBQuad{0, 0, 0, 0});
  if (f == pf1bit) t[1] = TRGBQuad{255, 255, 255, 0};
}

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using TPixels = std::unique_ptr<uint8_t, FreeBytes>;

// New pixels are zero: from calloc rather than cleared, since a large block
// then comes as pages the system has just zeroed, and pages that no one
// draws on are never touched at all (a control's surface before its first
// paint, or a hidden control's). Conversions write only the pixels, so their
// rows' padding stays zero as well.
TPixels NewPixels(int32_t w, int32_t h, TPixelFormat f) {
  const int64_t bpl = RowBytes(w, f);
  // A row's bits must stay countable in 32 bits (painters address them so).
  if (w > (std::numeric_limits<int32_t>::max() - 31) / DepthOf(f) ||
      bpl > std::numeric_limits<int64_t>::max() / h ||
      static_cast<uint64_t>(bpl * h) > std::numeric_limits<size_t>::max())
    throw EOutOfResources("Out of system resources");
  void* p = std::calloc(static_cast<size_t>(bpl * h), 1);
  if (!p) throw EOutOfResources("Out of system resources");
  return TPixels(static_cast<uint8_t*>(p));
}

// Colours in conversions are 0x00RRGGBB words.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r << 16 | g << 8 | b;
}
constexpr uint32_t RedOf(uint32_t c) {
  return c >> 16 & 0xFF;
}
constexpr uint32_t GreenOf(uint32_t c) {
  return c >> 8 & 0xFF;
}
constexpr uint32_t BlueOf(uint32_t c) {
  return c & 0xFF;
}
// Brightness as the 1-bit threshold weighs it.
constexpr uint32_t GreyOf(uint32_t c) {
  return (RedOf(c) * 11 + GreenOf(c) * 16 + BlueOf(c) * 5) / 32;
}
// 5 and 6 bits widen to 8 by repeating their top bits.
constexpr uint32_t Widen5(uint32_t v) {
  return v << 3 | v >> 2;
}
constexpr uint32_t Widen6(uint32_t v) {
  return v << 2 | v >> 4;
}

// One row of any format as colours.
void RowToRgb(const uint8_t* src, TPixelFormat f, int32_t w, const uint32_t* palette,
              uint32_t* out) {
  switch (f) {
    case pf1bit:
      for (int32_t x = 0; x < w; ++x) out[x] = palette[src[x >> 3] >> (7 - (x & 7)) & 1];
      break;
    case pf8bit:
      for (int32_t x = 0; x < w; ++x) out[x] = palette[src[x]];
      break;
    case pf15bit:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = src[2 * x] | uint32_t{src[2 * x + 1]} << 8;
        out[x] = Rgb(Widen5(p >> 10 & 31), Widen5(p >> 5 & 31), Widen5(p & 31));
      }
      break;
    case pf16bit:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = src[2 * x] | uint32_t{src[2 * x + 1]} << 8;
        out[x] = Rgb(Widen5(p >> 11 & 31), Widen6(p >> 5 & 63), Widen5(p & 31));
      }
      break;
    case pf24bit:
      for (int32_t x = 0; x < w; ++x) out[x] = Rgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
      break;
    default:  // the fourth byte does not count
      for (int32_t x = 0; x < w; ++x) out[x] = Rgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
      break;
  }
}

// Colours to one row of a format without a colour table; the 5- and 6-bit
// channels keep their top bits.
void RgbToRow(const uint32_t* in, TPixelFormat f, int32_t w, uint8_t* dst) {
  switch (f) {
    case pf15bit:
    case pf16bit: {
      const bool five = f == pf15bit;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = in[x];
        const uint32_t p = five ? (RedOf(c) >> 3) << 10 | (GreenOf(c) >> 3) << 5 | BlueOf(c) >> 3
                                : (RedOf(c) >> 3) << 11 | (GreenOf(c) >> 2) << 5 | BlueOf(c) >> 3;
        dst[2 * x] = static_cast<uint8_t>(p);
        dst[2 * x + 1] = static_cast<uint8_t>(p >> 8);
      }
      break;
    }
    case pf24bit:
      for (int32_t x = 0; x < w; ++x) {
        dst[3 * x] = static_cast<uint8_t>(BlueOf(in[x]));
        dst[3 * x + 1] = static_cast<uint8_t>(GreenOf(in[x]));
        dst[3 * x + 2] = static_cast<uint8_t>(RedOf(in[x]));
      }
      break;
    default:
      for (int32_t x = 0; x < w; ++x) {
        dst[4 * x] = static_cast<uint8_t>(BlueOf(in[x]));
        dst[4 * x + 1] = static_cast<uint8_t>(GreenOf(in[x]));
        dst[4 * x + 2] = static_cast<uint8_t>(RedOf(in[x]));
        dst[4 * x + 3] = 0xFF;
      }
      break;
  }
}

// The colours of up to 256 distinct values, numbered in the order they are
// first met.
class TColourNumbers {
 public:
  TColourNumbers() { keys_.fill(kEmpty); }
  // The number of c; false when c would be the 257th colour.
  bool Find(uint32_t c, uint8_t& number) {
    uint32_t slot = (c * 2654435761u) >> (32 - kBits);
    while (keys_[slot] != kEmpty && keys_[slot] != c) slot = (slot + 1) & (kSlots - 1);
    if (keys_[slot] == kEmpty) {
      if (count_ == 256) return false;
      keys_[slot] = c;
      numbers_[slot] = static_cast<uint8_t>(count_);
      order_[count_++] = c;
    }
    number = numbers_[slot];
    return true;
  }
  int32_t Count() const { return count_; }
  uint32_t Colour(int32_t i) const { return order_[i]; }

 private:
  static constexpr int kBits = 10;
  static constexpr uint32_t kSlots = 1u << kBits;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  std::array<uint32_t, kSlots> keys_;
  std::array<uint8_t, kSlots> numbers_{};
  std::array<uint32_t, 256> order_{};
  int32_t count_ = 0;
};

TRGBQuad QuadOf(uint32_t c) {
  return TRGBQuad{static_cast<uint8_t>(BlueOf(c)), static_cast<uint8_t>(GreenOf(c)),
                  static_cast<uint8_t>(RedOf(c)), 0};
}

// Converts w x h pixels of format from (colour table fromTable) into the
// zeroed rows of to; fills toTable for the 1- and 8-bit forms.
//   1 bit: a pixel is white (1) where its brightness is at least half,
//          black (0) otherwise.
//   8 bit: up to 256 colours are kept exactly, numbered in the order they
//          are first met (row by row); with more, every colour goes to the
//          nearest level of a 6 x 6 x 6 cube (entries 0 .. 215, red slowest),
//          and entries 216 .. 255 keep the 217th to 256th colours met.
//          A 1-bit picture keeps its two entries and its pixels.
void Convert(const uint8_t* from, TPixelFormat fromFormat, const TTable& fromTable, uint8_t* to,
             TPixelFormat toFormat, TTable& toTable, int32_t w, int32_t h) {
  const int64_t fromBpl = RowBytes(w, fromFormat), toBpl = RowBytes(w, toFormat);
  std::array<uint32_t, 256> palette{};
  for (int32_t i = 0; i < TableSizeOf(fromFormat); ++i)
    palette[i] = Rgb(fromTable[i].rgbRed, fromTable[i].rgbGreen, fromTable[i].rgbBlue);
  std::vector<uint32_t> rgb(static_cast<size_t>(w));
  const auto fromRow = [&](int32_t y) { return from + y * fromBpl; };
  const auto toRow = [&](int32_t y) { return to + y * toBpl; };

  if (toFormat == pf1bit) {
    toTable.fill(TRGBQuad{0, 0, 0, 0});
    toTable[1] = TRGBQuad{255, 255, 255, 0};
    std::array<uint8_t, 256> white{};
    for (int i = 0; i < 256; ++i) white[i] = GreyOf(palette[i]) >= 128;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* dst = toRow(y);
      if (fromFormat == pf8bit) {
        const uint8_t* src = fromRow(y);
        for (int32_t x = 0; x < w; ++x)
          dst[x >> 3] |= static_cast<uint8_t>(white[src[x]] << (7 - (x & 7)));
      } else {
        RowToRgb(fromRow(y), fromFormat, w, palette.data(), rgb.data());
        for (int32_t x = 0; x < w; ++x)
          dst[x >> 3] |= static_cast<uint8_t>((GreyOf(rgb[x]) >= 128) << (7 - (x & 7)));
      }
    }
    return;
  }

  if (toFormat == pf8bit) {
    toTable.fill(TRGBQuad{0, 0, 0, 0});
    if (fromFormat == pf1bit) {
      toTable[0] = QuadOf(palette[0]);
      toTable[1] = QuadOf(palette[1]);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = fromRow(y);
        uint8_t* dst = toRow(y);
        for (int32_t x = 0; x < w; ++x) dst[x] = src[x >> 3] >> (7 - (x & 7)) & 1;
      }
      return;
    }
    TColourNumbers numbers;
    bool exact = true;
    for (int32_t y = 0; y < h && exact; ++y) {
      RowToRgb(fromRow(y), fromFormat, w, palette.data(), rgb.data());
      uint8_t* dst = toRow(y);
      for (int32_t x = 0; x < w && exact; ++x) exact = numbers.Find(rgb[x], dst[x]);
    }
    for (int32_t i = 0; i < numbers.Count(); ++i) toTable[i] = QuadOf(numbers.Colour(i));
    if (exact) return;
    const auto level = [](uint32_t v) { return (v * 5 + 127) / 255; };
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t g = 0; g < 6; ++g)
        for (uint32_t b = 0; b < 6; ++b)
          toTable[(r * 6 + g) * 6 + b] = QuadOf(Rgb(r * 51, g * 51, b * 51));
    for (int32_t y = 0; y < h; ++y) {
      RowToRgb(fromRow(y), fromFormat, w, palette.data(), rgb.data());
      uint8_t* dst = toRow(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = rgb[x];
        dst[x] =
            static_cast<uint8_t>((level(RedOf(c)) * 6 + level(GreenOf(c))) * 6 + level(BlueOf(c)));
      }
    }
    return;
  }

  DefaultTable(toTable, toFormat);
  for (int32_t y = 0; y < h; ++y) {
    RowToRgb(fromRow(y), fromFormat, w, palette.data(), rgb.data());
    RgbToRow(rgb.data(), toFormat, w, toRow(y));
  }
}

}  // namespace

// Handle numbers are taken from one counter and never come back.
static uint32_t NewHandleNumber() {
  static std::atomic<uint32_t> next{0};
  uint32_t n = next.fetch_add(1, std::memory_order_relaxed) + 1;
  // After 2^32 bitmaps the counter wraps; 0 stays reserved for "none".
  while (n == 0) n = next.fetch_add(1, std::memory_order_relaxed) + 1;
  return n;
}

struct TBitmap::Impl {
  TPixels bits;  // null while the bitmap is empty
  uint32_t handle = NewHandleNumber();
  int32_t w = 0;
  int32_t h = 0;
  TPixelFormat pf = pf32bit;
  TTable table{};

  // Whether the pixels may have been written since they were made: only
  // then does a size change copy them over.
  bool written = false;
};

TBitmap::TBitmap() : d(std::make_unique<Impl>()) {
  DefaultTable(d->table, d->pf);
}

TBitmap::~TBitmap() = default;

int32_t TBitmap::Width() const {
  return d->w;
}
int32_t TBitmap::Height() const {
  return d->h;
}
bool TBitmap::Empty() const {
  return d->w == 0 || d->h == 0;
}
TPixelFormat TBitmap::PixelFormat() const {
  return d->pf;
}
int64_t TBitmap::BytesPerLine() const {
  return d->bits ? RowBytes(d->w, d->pf) : 0;
}
uint32_t TBitmap::Handle() const {
  return d->handle;
}

void TBitmap::SetWidth(int32_t Value) {
  SetSize(Value, d->h);
}
void TBitmap::SetHeight(int32_t Value) {
  SetSize(d->w, Value);
}

void TBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  if (NewWidth == d->w && NewHeight == d->h) return;
  if (NewWidth == 0 || NewHeight == 0) {
    d->bits.reset();
    d->written = false;
  } else {
    TPixels n = NewPixels(NewWidth, NewHeight, d->pf);
    if (d->bits && d->written) {
      const int64_t oldBpl = RowBytes(d->w, d->pf), newBpl = RowBytes(NewWidth, d->pf);
      const int32_t rows = std::min(NewHeight, d->h);
      const size_t bytes = static_cast<size_t>(std::min(oldBpl, newBpl));
      for (int32_t y = 0; y < rows; ++y)
        std::memcpy(n.get() + y * newBpl, d->bits.get() + y * oldBpl, bytes);
    }
    d->bits = std::move(n);
  }
  d->w = NewWidth;
  d->h = NewHeight;
  d->handle = NewHandleNumber();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  Value = Normalize(Value);
  if (Value == d->pf) return;
  TTable table = d->table;
  if (TableSizeOf(Value) == 0 || TableSizeOf(d->pf) == 0) DefaultTable(table, Value);
  if (d->bits) {
    // Made whole before anything changes, so a failure leaves the bitmap as it was.
    TPixels n = NewPixels(d->w, d->h, Value);
    Convert(d->bits.get(), d->pf, d->table, n.get(), Value, table, d->w, d->h);
    d->bits = std::move(n);
    d->written = true;
  }
  d->pf = Value;
  d->table = table;
}

uint8_t* TBitmap::ScanLine(int32_t Row) {
  if (Row < 0 || Row >= d->h || !d->bits)
    throw EInvalidGraphicOperation("Scan line index out of range");
  d->written = true;
  return d->bits.get() + Row * RowBytes(d->w, d->pf);
}

int32_t TBitmap::ColorTableSize() const {
  return TableSizeOf(d->pf);
}

int32_t TBitmap::GetColorTable(int32_t Start, int32_t Count, TRGBQuad* Colors) const {
  const int32_t n = TableSizeOf(d->pf);
  if (Start < 0 || Start >= n || Count <= 0 || !Colors) return 0;
  Count = std::min(Count, n - Start);
  std::copy_n(d->table.begin() + Start, Count, Colors);
  return Count;
}

int32_t TBitmap::SetColorTable(int32_t Start, int32_t Count, const TRGBQuad* Colors) {
  const int32_t n = TableSizeOf(d->pf);
  if (Start < 0 || Start >= n || Count <= 0 || !Colors) return 0;
  Count = std::min(Count, n - Start);
  std::copy_n(Colors, Count, d->table.begin() + Start);
  return Count;
}
