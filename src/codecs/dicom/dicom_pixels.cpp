// The DICOM reader's pixel data: one frame, native or encapsulated (RLE,
// lossless JPEG, JPEG, JPEG 2000), brought to a display range.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_read_context.h"
#include "codecs/dicom/lossless_jpeg.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "platform/jpeg12.h"
#include "platform/stream.h"

namespace {

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kSequenceEnd = 0xE0DD;
// Fragments a frame sequence may hold before it counts as damaged.
constexpr size_t kMaxFragments = 1 << 20;

struct TFragment {
  int64_t pos, len;
  // The first two bytes of the item: a JPEG or JPEG 2000 code stream's
  // start marker tells where a frame begins when no table does.
  uint8_t head[2];
};

bool IsSyntax(const std::string& ts, std::initializer_list<const char*> list) {
  for (const char* s : list)
    if (ts == s) return true;
  return false;
}

template <typename T>
T Clamp(double v, double hi) {
  if (!(v > 0)) return 0;
  return static_cast<T>(v >= hi ? hi : v);
}

}  // namespace

int64_t KQDecodeDicomRLESegment(const uint8_t* Src, int64_t SrcLen, uint8_t* Buffer, int64_t Count,
                                int64_t* Produced) {
  int64_t in = 0, out = 0;
  while (out < Count && in < SrcLen) {
    const int8_t n = static_cast<int8_t>(Src[in++]);
    if (n >= 0) {
      const int64_t k = std::min<int64_t>(n + 1, SrcLen - in);
      const int64_t put = std::min(k, Count - out);
      std::memcpy(Buffer + out, Src + in, static_cast<size_t>(put));
      out += put;
      in += k;
    } else if (n != -128) {
      if (in >= SrcLen) break;
      const int64_t put = std::min<int64_t>(1 - n, Count - out);
      std::memset(Buffer + out, Src[in++], static_cast<size_t>(put));
      out += put;
    }
  }
  if (Produced) *Produced = out;
  return in;
}

namespace {

// How one frame's samples are stored and delivered, made once from the
// image description: every syntax sizes, checks, locates and reads its
// frames by it.
struct TSampleLayout {
  explicit TSampleLayout(const TDicomReadContext& c);

  int32_t Samples, Allocated, Stored;
  // Where the stored bits sit in their cell: HighBit + 1 - BitsStored.
  int32_t Shift = 0;
  bool Signed, LittleEndian, Palette, YBR422, Planar;
  // The format every coding is delivered in: grey bytes up to 8 stored
  // bits, grey words up to 16 (or above, stretched into them), RGB bytes
  // for three samples; kqnull when no format holds the samples.
  TKQPixelFormat Format = kqnull;
  // More than 16 stored bits: only the stretch of kqdrAdjust brings them
  // into grey words.
  bool Wide = false;

  // Cells one after another as stored: 1, 8, 12 (bit-packed), 16 or 32 bits
  // (the other sizes have no native layout).
  bool NativeCells() const {
    return Allocated == 1 || Allocated == 8 || Allocated == 12 || Allocated == 16 ||
           Allocated == 32;
  }
  // The bits of one frame of Pixels pixels; false when they overflow.
  bool FrameBits(int64_t Pixels, int64_t& Bits) const {
    if (YBR422) return KQMul64((Pixels + 1) / 2, 32, Bits);
    return KQMul64(Pixels, int64_t(Samples) * Allocated, Bits);
  }
  // Count cells from cell First of a frame beginning Bit0 bits into d, into
  // Out at every Stride-th place, each moved down to its stored bits.
  void ReadCells(const uint8_t* d, int64_t Bit0, int64_t First, int64_t Count, uint32_t* Out,
                 int64_t Stride) const;
};

TSampleLayout::TSampleLayout(const TDicomReadContext& c)
    : Samples(c.SamplesPerPixel),
      Allocated(c.BitsAllocated),
      Stored(c.BitsStored),
      Signed(c.PixelRepresentation == 1),
      LittleEndian(c.LittleEndian),
      Palette(c.PhotometricInterpretation == "PALETTE COLOR"),
      YBR422(c.SamplesPerPixel == 3 && c.BitsAllocated == 8 &&
             c.PhotometricInterpretation == "YBR_FULL_422"),
      Planar(c.SamplesPerPixel == 3 && c.PlanarConfiguration == 1) {
  if (c.HighBit >= Stored && c.HighBit < Allocated && Stored >= 1) Shift = c.HighBit + 1 - Stored;
  if (Samples == 1 && Allocated == 1)
    Format = kq1g;
  else if (Samples == 1 && Stored >= 1 && Stored <= 8)
    Format = kq8g;
  else if (Samples == 1 && Stored > 8 && Stored <= 16)
    Format = kq16g;
  else if (Samples == 1 && Stored > 16 && Stored <= 32 && !Palette)
    Format = kq16g, Wide = true;
  else if (Samples == 3 && Stored >= 1 && Stored <= 8)
    Format = kq24RGB;
}

void TSampleLayout::ReadCells(const uint8_t* d, int64_t Bit0, int64_t First, int64_t Count,
                              uint32_t* Out, int64_t Stride) const {
  const int s = Shift;
  switch (Allocated) {
    case 8:
      for (int64_t i = 0; i < Count; ++i) Out[i * Stride] = uint32_t(d[First + i]) >> s;
      return;
    case 16: {
      const uint8_t* p = d + 2 * First;
      for (int64_t i = 0; i < Count; ++i, p += 2)
        Out[i * Stride] = uint32_t(LittleEndian ? KQGetLE16(p) : KQGetBE16(p)) >> s;
      return;
    }
    case 32: {
      // Big-endian pixel data is a run of 16-bit words, each most
      // significant byte first; a 32-bit cell is two of them, its low word
      // first, as in the little-endian syntaxes.
      const uint8_t* p = d + 4 * First;
      for (int64_t i = 0; i < Count; ++i, p += 4)
        Out[i * Stride] =
            (LittleEndian ? KQGetLE32(p)
                          : uint32_t(KQGetBE16(p)) | uint32_t(KQGetBE16(p + 2)) << 16) >>
            s;
      return;
    }
    default: {
      // Bit-packed cells run on across rows and frames, lowest bit first.
      const uint32_t mask = (1u << Allocated) - 1;
      int64_t bit = Bit0 + First * Allocated;
      for (int64_t i = 0; i < Count; ++i, bit += Allocated) {
        const uint8_t* p = d + bit / 8;
        uint32_t v = p[0];
        if (Allocated + bit % 8 > 8) v |= uint32_t(p[1]) << 8;
        Out[i * Stride] = ((v >> (bit % 8)) & mask) >> s;
      }
      return;
    }
  }
}

// The frame decoder over one context, one call.
class TFrameDecoder {
 public:
  TFrameDecoder(TDicomReadContext& c, TIOParamsVals& p, TKQBitmap& b)
      : c_(c), p_(p), b_(b), layout_(c) {}
  void Run(int64_t Start);

 private:
  bool Abort() {
    if (c_.Progress.Aborting) *c_.Progress.Aborting = true;
    return false;
  }
  void Report(int64_t Row, int64_t Rows) {
    if (!c_.Progress.fOnProgress || Rows <= 0) return;
    const int32_t v = static_cast<int32_t>(Row * 100 / Rows);
    if (v == last_) return;
    last_ = v;
    c_.Progress.fOnProgress(c_.Progress.Sender, v);
  }
  bool Allocate(TKQPixelFormat pf, int64_t StoredBytes, int64_t Ratio) {
    if (!KQCheckImageSize(c_.Width, c_.Height,
                          pf == kq1g    ? 1
                          : pf == kq16g ? 16
                                        : 24,
                          StoredBytes, Ratio))
      return Abort();
    if (!b_.Allocate(c_.Width, c_.Height, pf)) return Abort();
    return true;
  }
  // The format of the layout for codings that give bytes or words: 1-bit
  // samples come as bytes; kqnull for samples wider than 16 bits.
  TKQPixelFormat LayoutFormat() const {
    if (layout_.Wide) return kqnull;
    return layout_.Format == kq1g ? kq8g : layout_.Format;
  }
  template <typename T>
  void PutRow(int64_t y, const T* s);
  template <typename T>
  void Deliver(const T* Samples);
  void Stretch(const std::vector<uint32_t>& Samples);
  bool RefuseWide();
  void Bilevel(const uint8_t* d, int64_t Bit0);
  bool EncapsulatedFrame(int64_t Start, std::vector<uint8_t>& Frame);
  void Native(int64_t Start);
  void RLE(const std::vector<uint8_t>& f);
  void Lossless(const std::vector<uint8_t>& f);
  void Jpeg(std::vector<uint8_t>& f, bool J2K);
  void Finish(bool ColourDone);
  void Palette();
  void YBRToRGB();
  void Range8();
  void Range16();
  void Mono1_8();
  void Mono1_16();
  bool Signed() const { return c_.PixelRepresentation == 1; }
  bool IsPalette() const { return c_.PhotometricInterpretation == "PALETTE COLOR"; }
  bool IsYBR() const {
    return c_.PhotometricInterpretation == "YBR_FULL" ||
           c_.PhotometricInterpretation == "YBR_FULL_422";
  }
  bool Window() const {
    return c_.WindowCenter != kKQDicomNoWindow && c_.WindowWidth != kKQDicomNoWindow;
  }
  template <typename T, typename U = T>
  void Range(int32_t Samples, double Max, const U* Source = nullptr);

  TDicomReadContext& c_;
  TIOParamsVals& p_;
  TKQBitmap& b_;
  const TSampleLayout layout_;
  int32_t last_ = -1;
};

// The fragments of the sequence, then the bytes of frame ImageIndex.
bool TFrameDecoder::EncapsulatedFrame(int64_t Start, std::vector<uint8_t>& Frame) {
  TStream& s = *c_.Stream;
  uint8_t h[8];
  s.Seek(Start, soBeginning);
  if (s.Read(h, 8) != 8) return Abort();
  const int64_t botLen = KQGetLE32(h + 4);
  if (!KQRangeInStream(Start + 8, botLen, c_.StreamSize + 1)) return Abort();
  std::vector<uint32_t> offsets;
  const int64_t n = std::min<int64_t>(botLen, 4 * int64_t(c_.FrameCount)) / 4;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t o[4];
    if (s.Read(o, 4) != 4) return Abort();
    offsets.push_back(KQGetLE32(o));
  }
  const int64_t first = Start + 8 + botLen;
  std::vector<TFragment> fragments;
  int64_t pos = first;
  s.Seek(pos, soBeginning);
  while (pos + 8 <= c_.StreamSize && fragments.size() < kMaxFragments) {
    if (s.Read(h, 8) != 8) break;
    const uint16_t g = KQGetLE16(h), e = KQGetLE16(h + 2);
    if (g == kItemGroup && e == kSequenceEnd) break;
    if (g != kItemGroup || e != kItem) return Abort();
    const int64_t len = KQGetLE32(h + 4);
    if (!KQRangeInStream(pos + 8, len, c_.StreamSize + 1)) return Abort();
    TFragment f{pos + 8, len, {0, 0}};
    if (len >= 2 && s.Read(f.head, 2) != 2) return Abort();
    fragments.push_back(f);
    pos += 8 + len;
    s.Seek(pos, soBeginning);
  }
  const size_t k = static_cast<size_t>(p_.ImageIndex());
  const size_t frames = static_cast<size_t>(c_.FrameCount);
  std::vector<TFragment> mine;
  if (fragments.size() == frames) {
    mine.push_back(fragments[k]);  // the items number the frames
  } else if (frames == 1) {
    mine = fragments;  // one frame in several fragments
  } else if (!offsets.empty()) {
    // Tables are not always exact. Tools that leave the item headers out
    // of their sums give the data bytes before each frame; devices write
    // entries a few bytes into their items or short of them. A table that
    // names items exactly in either way is taken so; otherwise each entry
    // stands for the item whose header is nearest, within 8 bytes.
    std::vector<int64_t> headers(fragments.size()), sums(fragments.size());
    for (size_t i = 0, sum = 0; i < fragments.size(); sum += size_t(fragments[i].len), ++i)
      headers[i] = fragments[i].pos - 8 - first, sums[i] = int64_t(sum);
    // The 1-based items the entries name with Slack bytes either side; 0
    // where one names none.
    auto name = [&](const std::vector<int64_t>& At, int64_t Slack) {
      std::vector<size_t> named(offsets.size(), 0);
      for (size_t j = 0; j < offsets.size(); ++j) {
        const int64_t o = offsets[j];
        auto i = std::lower_bound(At.begin(), At.end(), o - Slack);
        int64_t dist = Slack + 1;
        for (; i != At.end() && *i <= o + Slack; ++i)
          if (std::abs(*i - o) < dist)
            dist = std::abs(*i - o), named[j] = static_cast<size_t>(i - At.begin()) + 1;
      }
      return named;
    };
    auto all = [](const std::vector<size_t>& v) {
      return std::find(v.begin(), v.end(), size_t(0)) == v.end();
    };
    std::vector<size_t> item = name(headers, 0);
    if (!all(item)) item = name(sums, 0);
    if (!all(item)) item = name(headers, 8);
    // A table whose entries do not rise from item to item names no frame
    // for certain.
    for (size_t j = 0; j < offsets.size(); ++j)
      if (item[j] == 0 || (j > 0 && item[j] <= item[j - 1])) return Abort();
    if (k >= offsets.size()) return Abort();
    const size_t to = k + 1 < offsets.size() ? item[k + 1] : fragments.size() + 1;
    mine.assign(fragments.begin() + static_cast<ptrdiff_t>(item[k] - 1),
                fragments.begin() + static_cast<ptrdiff_t>(to - 1));
  } else {
    // No table and more items than frames: a JPEG (SOI) or JPEG 2000 (SOC)
    // code stream begins each frame; RLE frames are single items.
    std::vector<size_t> starts;
    const bool rle = c_.TransferSyntax == kKQDicomRLE;
    for (size_t i = 0; i < fragments.size(); ++i)
      if (!rle && fragments[i].len >= 2 && fragments[i].head[0] == 0xFF &&
          (fragments[i].head[1] == 0xD8 || fragments[i].head[1] == 0x4F))
        starts.push_back(i);
    if (starts.size() != frames || starts[0] != 0) return Abort();
    const size_t end = k + 1 < frames ? starts[k + 1] : fragments.size();
    mine.assign(fragments.begin() + static_cast<ptrdiff_t>(starts[k]),
                fragments.begin() + static_cast<ptrdiff_t>(end));
  }
  if (mine.empty()) return Abort();
  int64_t total = 0;
  for (const TFragment& f : mine) total += f.len;
  if (total > kKQMaxImageBytes) return Abort();
  Frame.resize(static_cast<size_t>(total));
  int64_t at = 0;
  for (const TFragment& f : mine) {
    s.Seek(f.pos, soBeginning);
    if (s.Read(Frame.data() + at, f.len) != f.len) return Abort();
    at += f.len;
  }
  return true;
}

void TFrameDecoder::Run(int64_t Start) {
  const std::string& ts = c_.TransferSyntax;
  if (IsSyntax(ts, {"1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102",
                    "1.2.840.10008.1.2.4.103"})) {
    Abort();
    return;
  }
  uint8_t h[4] = {};
  c_.Stream->Seek(Start, soBeginning);
  c_.Stream->Read(h, 4);
  const bool encapsulated = KQGetLE16(h) == kItemGroup && KQGetLE16(h + 2) == kItem;
  if (!encapsulated) {
    Native(Start);
    return;
  }
  std::vector<uint8_t> frame;
  if (!EncapsulatedFrame(Start, frame)) return;
  if (ts == kKQDicomRLE)
    RLE(frame);
  else if (IsSyntax(ts, {kKQDicomJPEGLossless, kKQDicomJPEGLossless14}))
    Lossless(frame);
  else if (IsSyntax(ts, {kKQDicomJPEGBaseline, kKQDicomJPEGExtended}))
    Jpeg(frame, false);
  else if (IsSyntax(ts, {kKQDicomJPEG2000, kKQDicomJPEG2000Lossless}))
    Jpeg(frame, true);
  else
    Abort();  // an encapsulated syntax we do not decode (JPEG-LS, ...)
}

void TFrameDecoder::Native(int64_t Start) {
  const TSampleLayout& L = layout_;
  const int64_t w = c_.Width, h = c_.Height;
  int64_t pixels = 0;
  if (!KQMul64(w, h, pixels) || w <= 0 || h <= 0) {
    Abort();
    return;
  }
  if (!L.NativeCells()) return;  // no layout: nothing decoded
  int64_t frameBits = 0;
  if (!L.FrameBits(pixels, frameBits) || frameBits / 8 > kKQMaxImageBytes) {
    Abort();
    return;
  }
  // Frames follow one another whatever the native syntax (the deflated one
  // too, read here from its inflated data set), bit-packed ones bit after
  // bit. A frame the value or the stream does not hold whole is refused.
  const int64_t k = p_.ImageIndex();
  int64_t bitStart = 0;
  if (!KQMul64(k, frameBits, bitStart)) {
    Abort();
    return;
  }
  const int64_t pos = Start + bitStart / 8, bit0 = bitStart % 8;
  const int64_t bytes = (frameBits + bit0 + 7) / 8;
  const int64_t end = Start == c_.ImagePos && c_.ImageLength >= 0
                          ? std::min(c_.StreamSize, Start + c_.ImageLength)
                          : c_.StreamSize;
  if (pos + bytes > end) {
    Abort();
    return;
  }
  if (L.Format == kqnull) return;
  if (RefuseWide()) return;
  std::vector<uint8_t> d(static_cast<size_t>(bytes), 0);
  c_.Stream->Seek(pos, soBeginning);
  if (c_.Stream->Read(d.data(), bytes) != bytes) {
    Abort();
    return;
  }
  if (L.Format == kq1g) {
    if (Allocate(kq1g, bytes, kKQRatioUncompressed)) Bilevel(d.data(), bit0);
    return;
  }
  const int64_t spp = L.Samples;
  if (L.Wide) {
    std::vector<uint32_t> v(static_cast<size_t>(pixels));
    L.ReadCells(d.data(), bit0, 0, pixels, v.data(), 1);
    Stretch(v);
    return;
  }
  if (!Allocate(L.Format, bytes, kKQRatioUncompressed)) return;
  std::vector<uint32_t> row(static_cast<size_t>(w * spp));
  for (int64_t y = 0; y < h; ++y) {
    if (L.YBR422) {
      // Y0 Y1 Cb Cr for each pair of pixels of the frame.
      for (int64_t x = 0; x < w; ++x) {
        const int64_t i = y * w + x;
        for (int c = 0; c < 3; ++c)
          row[static_cast<size_t>(x * 3 + c)] =
              d[static_cast<size_t>((i / 2) * 4 + (c ? c + 1 : i % 2))];
      }
    } else if (L.Planar) {
      for (int c = 0; c < 3; ++c)
        L.ReadCells(d.data(), bit0, c * pixels + y * w, w, row.data() + c, 3);
    } else {
      L.ReadCells(d.data(), bit0, y * w * spp, w * spp, row.data(), 1);
    }
    PutRow(y, row.data());
    Report(y + 1, h);
  }
  Finish(false);
}

// Samples with more stored bits than grey words hold: kqdrSetBlackWhite
// keeps samples as stored, which no pixel format can, so it is refused.
bool TFrameDecoder::RefuseWide() {
  if (!layout_.Wide || p_.DICOM_Range() != kqdrSetBlackWhite) return false;
  Abort();
  return true;
}

// 1-bit cells, lowest bit first, into kq1g rows (MONOCHROME1: 0 is white).
void TFrameDecoder::Bilevel(const uint8_t* d, int64_t Bit0) {
  const int64_t w = c_.Width, h = c_.Height;
  const uint8_t flip = c_.PhotometricInterpretation == "MONOCHROME1" ? 0xFF : 0;
  int64_t bit = Bit0;
  for (int64_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b_.Scanline(static_cast<int32_t>(y)));
    std::memset(row, 0, static_cast<size_t>((w + 7) / 8));
    for (int64_t x = 0; x < w; ++x, ++bit)
      if ((d[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1)
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
    if (flip)
      for (int64_t x = 0; x < w; x += 8)
        row[x / 8] ^= uint8_t(0xFF << (8 - std::min<int64_t>(8, w - x)));
    Report(y + 1, h);
  }
}

// Samples wider than 16 bits: the range step of kqdrAdjust reads them where
// they are and writes its grey words.
void TFrameDecoder::Stretch(const std::vector<uint32_t>& Samples) {
  if (RefuseWide() || !Allocate(kq16g, int64_t(Samples.size()) * 4, kKQRatioUncompressed)) return;
  Range<uint16_t, uint32_t>(b_.Width(), 65535, Samples.data());
  Report(1, 1);
  Mono1_16();
}

// One row of samples as a coding gives them (components interleaved) into
// the bitmap allocated in the layout's format. An 8-bit sample takes the
// low byte of its cell; the range step keeps its stored bits.
template <typename T>
void TFrameDecoder::PutRow(int64_t y, const T* s) {
  const int64_t w = c_.Width;
  void* row = b_.Scanline(static_cast<int32_t>(y));
  const TKQPixelFormat pf = b_.PixelFormat();
  if (pf == kq16g) {
    auto* r = static_cast<uint16_t*>(row);
    for (int64_t x = 0; x < w; ++x) r[x] = static_cast<uint16_t>(s[x]);
  } else if (pf == kq8g) {
    auto* r = static_cast<uint8_t*>(row);
    for (int64_t x = 0; x < w; ++x) r[x] = static_cast<uint8_t>(s[x]);
  } else {
    auto* r = static_cast<uint8_t*>(row);
    for (int64_t x = 0; x < w; ++x)
      r[3 * x] = static_cast<uint8_t>(s[3 * x + 2]),
            r[3 * x + 1] = static_cast<uint8_t>(s[3 * x + 1]),
            r[3 * x + 2] = static_cast<uint8_t>(s[3 * x]);
  }
}

// A whole frame of samples, rows without gaps.
template <typename T>
void TFrameDecoder::Deliver(const T* Samples) {
  const int64_t h = c_.Height, stride = int64_t(c_.Width) * (b_.PixelFormat() == kq24RGB ? 3 : 1);
  for (int64_t y = 0; y < h; ++y) {
    PutRow(y, Samples + y * stride);
    Report(y + 1, h);
  }
  Finish(false);
}

void TFrameDecoder::RLE(const std::vector<uint8_t>& f) {
  if (f.size() < 64) {
    Abort();
    return;
  }
  const TSampleLayout& L = layout_;
  const int64_t w = c_.Width, h = c_.Height;
  const int64_t pixels = w * h;
  const int32_t spp = L.Samples, ba = L.Allocated;
  // Segment i whole, or the abort flag: a segment that ends early leaves
  // no partial frame.
  auto segment = [&](int i, std::vector<uint8_t>& out, int64_t count) {
    const uint32_t off = KQGetLE32(f.data() + 4 + 4 * i);
    out.assign(static_cast<size_t>(count), 0);
    if (off < 64 || off >= f.size()) return Abort();
    int64_t produced = 0;
    KQDecodeDicomRLESegment(f.data() + off, static_cast<int64_t>(f.size()) - off, out.data(), count,
                            &produced);
    return produced == count || Abort();
  };
  const int64_t stored = static_cast<int64_t>(f.size());
  std::vector<uint8_t> s0;
  if (L.Format == kq1g) {
    if (!Allocate(kq1g, stored, kKQRatioRunLength) || !segment(0, s0, (pixels + 7) / 8)) return;
    Bilevel(s0.data(), 0);
    return;
  }
  // The segments by the allocated size: each sample's bytes, most
  // significant first, sample after sample.
  if (L.Format == kqnull || (ba != 8 && ba != 16 && ba != 32) || RefuseWide()) return;
  const int bytesPerSample = ba / 8;
  if (!L.Wide && !Allocate(L.Format, stored, kKQRatioRunLength)) return;
  std::vector<uint32_t> samples(static_cast<size_t>(pixels * spp), 0);
  for (int c = 0; c < spp; ++c)
    for (int k = 0; k < bytesPerSample; ++k) {
      if (!segment(c * bytesPerSample + k, s0, pixels)) return;
      for (int64_t i = 0; i < pixels; ++i) {
        uint32_t& v = samples[static_cast<size_t>(i * spp + c)];
        v = (v << 8) | s0[static_cast<size_t>(i)];
      }
    }
  if (L.Shift)
    for (uint32_t& v : samples) v >>= L.Shift;
  if (L.Wide)
    Stretch(samples);
  else
    Deliver(samples.data());
}

void TFrameDecoder::Lossless(const std::vector<uint8_t>& f) {
  const TKQPixelFormat pf = LayoutFormat();
  if (pf == kqnull) return;
  const int64_t length = static_cast<int64_t>(f.size());
  // The code stream's precision tells how wide its samples are (8 stored
  // bits are often coded at 16); a frame of another shape is no frame of
  // this data set.
  int32_t precision = 0, lines = 0, columns = 0, components = 0;
  const bool lossless =
      KQLosslessJPEGFrameInfo(f.data(), length, precision, lines, columns, components);
  if (lossless && (lines != c_.Height || columns != c_.Width || components != c_.SamplesPerPixel)) {
    Abort();
    return;
  }
  if (!Allocate(pf, length, kKQRatioTransform)) return;
  const bool wide = lossless ? precision > 8 : pf == kq16g;
  const int64_t samples = int64_t(c_.Width) * c_.Height * c_.SamplesPerPixel;
  std::vector<uint8_t> out8(wide ? 0 : static_cast<size_t>(samples));
  std::vector<uint16_t> out16(wide ? static_cast<size_t>(samples) : 0);
  if (!KQDecodeLosslessJPEG(f.data(), length, wide ? out16.data() : nullptr,
                            wide ? nullptr : out8.data(), samples, c_.Progress.fOnProgress,
                            c_.Progress.Sender)) {
    Abort();
    return;
  }
  if (wide)
    Deliver(out16.data());
  else
    Deliver(out8.data());
}

void TFrameDecoder::Jpeg(std::vector<uint8_t>& f, bool J2K) {
  if (!J2K && c_.SamplesPerPixel == 1 && c_.BitsStored > 8) {
    // 12-bit samples: the 8-bit JPEG library cannot take them.
    if (!Allocate(kq16g, static_cast<int64_t>(f.size()), kKQRatioTransform)) return;
    std::vector<uint16_t> out(size_t(c_.Width) * size_t(c_.Height));
    if (!KQDecodeJPEG12Gray(f.data(), static_cast<int64_t>(f.size()), c_.Width, c_.Height,
                            out.data())) {
      Abort();
      return;
    }
    for (int32_t y = 0; y < c_.Height; ++y)
      std::memcpy(b_.Scanline(y), out.data() + size_t(y) * size_t(c_.Width), size_t(c_.Width) * 2);
    Report(1, 1);
    Finish(false);
    return;
  }
  TKQMemStream in(f.data(), static_cast<int64_t>(f.size()));
  TIOParamsVals params(p_.PictrelIO());
  if (c_.Progress.Aborting) *c_.Progress.Aborting = false;
  if (J2K) {
    params.SetIsNativePixelFormat(true);
    // The samples themselves, at their sign and precision: the range step
    // reads them as native ones.
    TKQJ2000DecodeOptions o;
    o.StoredSamples = true;
    KQDecodeJPEG2000(in, &b_, params, c_.Progress, false, o);
  } else {
    TKQJpegDecodeOptions o;
    o.NativePixelFormat = true;
    // A colour stream without a JFIF or Adobe marker does not say how it is
    // coded: the data set does.
    const std::string& pi = c_.PhotometricInterpretation;
    if (pi == "RGB")
      o.UnmarkedColour = kqjcRGB;
    else if (pi == "YBR_FULL" || pi == "YBR_FULL_422")
      o.UnmarkedColour = kqjcYCbCr;
    KQDecodeJPEG(in, &b_, params, c_.Progress, o);
    // The library fills what a damaged or cut code stream lacks and warns:
    // a frame is whole or refused.
    if (params.JPEG_WarningTot() > 0) {
      Abort();
      return;
    }
  }
  if (c_.Progress.Aborting && *c_.Progress.Aborting) return;
  if (b_.Width() != c_.Width || b_.Height() != c_.Height) {
    Abort();
    return;
  }
  // A grey code stream at another precision than the data set's layout
  // (8 stored bits coded at 16) comes to that layout.
  const TKQPixelFormat want = LayoutFormat(), got = b_.PixelFormat();
  if (want != got && (want == kq8g || want == kq16g) && (got == kq8g || got == kq16g)) {
    std::vector<uint16_t> v(size_t(c_.Width) * size_t(c_.Height));
    for (int32_t y = 0; y < c_.Height; ++y) {
      uint16_t* to = v.data() + size_t(y) * size_t(c_.Width);
      if (got == kq16g)
        std::memcpy(to, b_.Scanline(y), size_t(c_.Width) * 2);
      else
        std::copy_n(static_cast<const uint8_t*>(b_.Scanline(y)), c_.Width, to);
    }
    if (!b_.Allocate(c_.Width, c_.Height, want)) {
      Abort();
      return;
    }
    Deliver(v.data());
    return;
  }
  // The JPEG reader brings YCbCr to RGB itself; a JPEG 2000 code stream
  // holds the components as the data set names them.
  Finish(!J2K);
}

// The photometric interpretation, after any decoding: palette indexes to
// colours, YCbCr to RGB, then the range step and the MONOCHROME1 inversion.
void TFrameDecoder::Finish(bool ColourDone) {
  const TKQPixelFormat pf = b_.PixelFormat();
  if (c_.SamplesPerPixel == 1 && IsPalette() && (pf == kq8g || pf == kq16g)) {
    Palette();
    return;
  }
  if (pf == kq24RGB && !ColourDone && IsYBR()) YBRToRGB();
  if (pf == kq8g || pf == kq24RGB) {
    Range8();
    Mono1_8();
  } else if (pf == kq16g) {
    Range16();
    Mono1_16();
  }
}

// Stored indexes (masked to their bits) through the colour tables:
// kq24RGB for indexes of up to 8 bits, kq48RGB for wider ones.
void TFrameDecoder::Palette() {
  const bool wide = b_.PixelFormat() == kq16g;
  const int32_t w = b_.Width(), h = b_.Height();
  const uint32_t mask = (1u << std::clamp(c_.BitsStored, 1, wide ? 16 : 8)) - 1;
  std::vector<uint16_t> index(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* to = index.data() + size_t(y) * size_t(w);
    if (wide) {
      const auto* row = static_cast<const uint16_t*>(b_.Scanline(y));
      for (int32_t x = 0; x < w; ++x) to[x] = static_cast<uint16_t>(row[x] & mask);
    } else {
      const auto* row = static_cast<const uint8_t*>(b_.Scanline(y));
      for (int32_t x = 0; x < w; ++x) to[x] = static_cast<uint16_t>(row[x] & mask);
    }
  }
  if (!b_.Allocate(w, h, wide ? kq48RGB : kq24RGB)) {
    Abort();
    return;
  }
  auto entry = [](const std::vector<uint16_t>& m, uint16_t v) -> uint16_t {
    return v < m.size() ? m[v] : 0;
  };
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* from = index.data() + size_t(y) * size_t(w);
    if (wide) {
      auto* row = static_cast<uint16_t*>(b_.Scanline(y));
      // kq48RGB words run red, green, blue (kq24RGB bytes the other way).
      for (int32_t x = 0; x < w; ++x)
        row[3 * x] = entry(c_.RMap, from[x]), row[3 * x + 1] = entry(c_.GMap, from[x]),
                row[3 * x + 2] = entry(c_.BMap, from[x]);
    } else {
      auto* row = static_cast<uint8_t*>(b_.Scanline(y));
      for (int32_t x = 0; x < w; ++x)
        row[3 * x] = static_cast<uint8_t>(entry(c_.BMap, from[x]) / 257),
                row[3 * x + 1] = static_cast<uint8_t>(entry(c_.GMap, from[x]) / 257),
                row[3 * x + 2] = static_cast<uint8_t>(entry(c_.RMap, from[x]) / 257);
    }
  }
}

// Y, Cb, Cr (held where red, green and blue go) to RGB.
void TFrameDecoder::YBRToRGB() {
  for (int32_t y = 0; y < b_.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b_.Scanline(y));
    for (int32_t x = 0; x < b_.Width(); ++x) {
      uint8_t* p = row + 3 * size_t(x);
      TRGB c{};
      KQYCbCrToRGB(c, p[2], p[1], p[0]);
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
}

// The range steps over the first Samples samples of each row, read from
// the rows themselves or, for samples wider than the rows', from Source
// (Samples a row, rows without gaps).
template <typename T, typename U>
void TFrameDecoder::Range(int32_t Samples, double Max, const U* Source) {
  const double slope = c_.RescaleSlope, intercept = c_.RescaleIntercept;
  const int32_t h = b_.Height();
  auto from = [&](int32_t y) {
    return Source ? Source + size_t(y) * size_t(Samples)
                  : static_cast<const U*>(static_cast<const void*>(b_.Scanline(y)));
  };
  // A sample's value sits in its stored bits: the bits above them may be
  // zeros (a code stream that stored it unsigned, a packed sample) or
  // anything else (overlay bits), so they are dropped and a signed value is
  // extended from its own high bit.
  const int bits = int(sizeof(U)) * 8;
  const int unused = bits - std::clamp(c_.BitsStored, 1, bits);
  auto value = [&](U raw) -> double {
    using S = std::make_signed_t<U>;
    const U up = static_cast<U>(raw << unused);
    if (!Signed()) return double(static_cast<U>(up >> unused));
    return double(static_cast<S>(up) >> unused);
  };
  if (p_.DICOM_Range() == kqdrSetBlackWhite) {
    const double a = std::ldexp(1.0, std::max(c_.BitsStored, 1) - 1);
    for (int32_t y = 0; y < h; ++y) {
      const U* in = from(y);
      T* row = static_cast<T*>(b_.Scanline(y));
      for (int32_t x = 0; x < Samples; ++x) {
        double s = value(in[x]);
        if (Signed()) s = s < a ? a + s : s - a;
        row[x] = Clamp<T>(std::trunc(s * slope), Max);
      }
    }
    const double offset = Signed() ? a - intercept : -intercept;
    p_.SetDICOM_WindowCenterOffset(offset);
    if (Window()) {
      const double wc = c_.WindowCenter + offset, ww = c_.WindowWidth;
      b_.SetBlackValue(wc - std::nearbyint(ww * 0.5));
      b_.SetWhiteValue(std::trunc(ww * 0.5) + wc);
    } else if (sizeof(T) == 2) {
      b_.AutoCalcBWValues();
    } else {
      const double wc = a * slope;
      const double span = std::ldexp(1.0, p_.BitsPerSample());
      b_.SetBlackValue(wc - std::nearbyint(slope * span * 0.5));
      b_.SetWhiteValue(std::trunc(span * 0.5 * slope) + wc);
    }
    return;
  }
  const bool window = Window();
  const double wc = c_.WindowCenter, ww = c_.WindowWidth;
  const double lo = std::trunc(wc - 0.5 - (ww - 1) / 2), hi = std::trunc(wc - 0.5 + (ww - 1) / 2);
  auto level = [&](U raw) {
    double g = value(raw) * slope + intercept;
    if (window) g = g <= lo ? 0 : g >= hi ? Max : ((g - (wc - 0.5)) / (ww - 1) + 0.5) * Max;
    return g;
  };
  double f = 0;
  for (int32_t y = 0; y < h; ++y) {
    const U* row = from(y);
    for (int32_t x = 0; x < Samples; ++x) f = std::max(f, -level(row[x]));
  }
  double mn = INFINITY, mx = -INFINITY;
  for (int32_t y = 0; y < h; ++y) {
    const U* row = from(y);
    for (int32_t x = 0; x < Samples; ++x) {
      const double l = std::trunc(level(row[x]) + f);
      mn = std::min(mn, l), mx = std::max(mx, l);
    }
  }
  // A flat frame keeps its samples as stored; wider ones than the rows
  // hold become black.
  if (!(mx > mn)) {
    if (Source)
      for (int32_t y = 0; y < h; ++y) std::memset(b_.Scanline(y), 0, size_t(Samples) * sizeof(T));
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    const U* in = from(y);
    T* row = static_cast<T*>(b_.Scanline(y));
    for (int32_t x = 0; x < Samples; ++x)
      row[x] = Clamp<T>(std::trunc((std::trunc(level(in[x]) + f) - mn) / (mx - mn) * Max), Max);
  }
}

void TFrameDecoder::Range8() {
  if (b_.PixelFormat() == kq8g || b_.PixelFormat() == kq24RGB)
    Range<uint8_t>(b_.Width() * (b_.PixelFormat() == kq24RGB ? 3 : 1), 255);
}
void TFrameDecoder::Range16() {
  if (b_.PixelFormat() == kq16g) Range<uint16_t>(b_.Width(), 65535);
}

void TFrameDecoder::Mono1_8() {
  if (c_.PhotometricInterpretation != "MONOCHROME1" || b_.PixelFormat() != kq8g) return;
  for (int32_t y = 0; y < b_.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b_.Scanline(y));
    for (int32_t x = 0; x < b_.Width(); ++x) row[x] = static_cast<uint8_t>(~row[x]);
  }
}

void TFrameDecoder::Mono1_16() {
  if (c_.PhotometricInterpretation != "MONOCHROME1" || b_.PixelFormat() != kq16g) return;
  const bool bw = p_.DICOM_Range() == kqdrSetBlackWhite;
  const int32_t top = (1 << std::clamp(c_.BitsStored, 1, 16)) - 1;
  for (int32_t y = 0; y < b_.Height(); ++y) {
    auto* row = static_cast<uint16_t*>(b_.Scanline(y));
    for (int32_t x = 0; x < b_.Width(); ++x)
      row[x] =
          bw ? static_cast<uint16_t>(std::max(top - row[x], 0)) : static_cast<uint16_t>(~row[x]);
  }
}

}  // namespace

void TDicomReadContext::GetImage(TKQBitmap* DstBitmap, TIOParamsVals& Params, bool Preview) {
  IOParams = &Params;
  Bitmap = DstBitmap;
  Params.SetBitsPerSample(BitsStored);
  Params.SetSamplesPerPixel(SamplesPerPixel);
  Params.SetWidth(Width);
  Params.SetHeight(Height);
  Params.SetOriginalWidth(Width);
  Params.SetOriginalHeight(Height);
  Params.SetImageCount(FrameCount);
  Params.SetDICOM_RescaleIntercept(RescaleIntercept);
  Params.SetDICOM_RescaleSlope(RescaleSlope);
  if (Preview || !DstBitmap) return;
  const int64_t start = ImagePos >= 0 ? ImagePos : ThumbPos;
  if (start < 0) return;
  std::unique_ptr<TKQBitmap> working;
  TKQBitmap* target = DstBitmap;
  if (DstBitmap->Location() == kqTBitmap) {
    working = std::make_unique<TKQBitmap>();
    target = working.get();
  }
  Bitmap = target;
  Params.SetImageIndex(std::clamp(Params.ImageIndex(), 0, FrameCount - 1));
  Params.SetDICOM_WindowCenterOffset(0);
  int32_t index = -1;
  if (const TKQDicomTags* voi =
          Params.DICOM_Tags().GetTagChildren(0x0028, 0x3110) ? &Params.DICOM_Tags() : nullptr) {
    for (const auto& item : *voi->GetTagChildren(0x0028, 0x3110)) {
      if (const TKQDicomTags* t = item->FindNestedTag(0x0028, 0x1050, index)) {
        WindowCenter = KQDicomDSToFloat(t->GetTagString(index), kKQDicomNoWindow);
        break;
      }
    }
    for (const auto& item : *voi->GetTagChildren(0x0028, 0x3110)) {
      if (const TKQDicomTags* t = item->FindNestedTag(0x0028, 0x1051, index)) {
        WindowWidth = KQDicomDSToFloat(t->GetTagString(index), kKQDicomNoWindow);
        break;
      }
    }
  }
  TFrameDecoder(*this, Params, *target).Run(start);
  if (working && working->Width() > 0) {
    if (working->PixelFormat() != kq1g && working->PixelFormat() != kq24RGB)
      working->SetPixelFormat(kq24RGB);
    DstBitmap->Assign(working.get());
  }
}
