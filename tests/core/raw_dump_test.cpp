/*
 * Saves bitmaps as raw dumps and loads them back from a buffer, a seekable stream and a stream
 * that cannot seek, then compares pixels, palette, adjustments and alpha. MakeBitmap builds the
 * patterned source, Dump turns it into bytes, and ExpectSameBitmap judges the result. Further
 * tests fix the byte offsets of the layout, then cut dumps short or damage single fields. Those
 * loads must be refused, without altering the target or asking for more memory than the dump's own
 * size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/raw_dump.h"
#include "platform/stream.h"

namespace {

// Records the largest pixel block the bitmap asks for.
class TCountingBitmap : public TKQBitmap {
 public:
  int64_t largest = 0;

 protected:
  // The size is noted before the request is passed on, so a request that fails is counted as well.
  void* AllocateBlock(int64_t Size, TKQMemoryAllocator Allocator) override {
    largest = std::max(largest, Size);
    return TKQBitmap::AllocateBlock(Size, Allocator);
  }
  void* AllocateFragment(int64_t Size) override {
    largest = std::max(largest, Size);
    return TKQBitmap::AllocateFragment(Size);
  }
};

// A stream that cannot tell its size, as a decompressing source.
class TSequentialStream : public TStream {
 public:
  explicit TSequentialStream(std::vector<uint8_t> data) : fData(std::move(data)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // A request beyond the end is shortened to what is left. At the end n is 0, and the reader
    // sees 0 bytes instead of an exception.
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(fData.size()) - fPos);
    if (n <= 0) return 0;
    std::memcpy(Buffer, fData.data() + fPos, static_cast<size_t>(n));
    fPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Asking for the current position is the one seek that works. A loader that tries to learn the
  // size by seeking to the end gets an exception.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == soCurrent && Offset == 0) return fPos;
    throw EStreamError("not seekable");
  }

 private:
  std::vector<uint8_t> fData;
  int64_t fPos = 0;
};

// The cast keeps the low eight bits. Neighbouring bytes differ by 7 and neighbouring rows by 31,
// so a shifted byte or a swapped row shows up in a comparison; the salt keeps colour and alpha
// data apart.
uint8_t PatternByte(int32_t row, int64_t i, int salt) {
  return static_cast<uint8_t>(row * 31 + i * 7 + salt);
}

// RowLen counts the padding too, so the padding bytes also carry the pattern and must survive a
// round trip.
void FillRows(TKQBitmap& b, int salt) {
  for (int32_t r = 0; r < b.Height(); ++r) {
    auto* p = static_cast<uint8_t*>(b.Scanline(r));
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = PatternByte(r, i, salt);
  }
}

// A bitmap of the format with a pattern, adjustments and optionally alpha.
std::unique_ptr<TKQBitmap> MakeBitmap(TKQPixelFormat f, int32_t w, int32_t h, bool alpha,
                                      int32_t alignment = 32) {
  // The alignment has to be set before Allocate lays out the rows: 3 pixels of 24 bits take 12
  // bytes at 32 bits and 9 bytes at 8.
  auto b = std::make_unique<TKQBitmap>();
  b->SetBitAlignment(alignment);
  // This is an EXPECT because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_TRUE(b->Allocate(w, h, f));
  FillRows(*b, f);
  for (int32_t i = 0; i < b->PaletteLength(); ++i)
    b->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  b->SetPaletteUsed(f == kq8p ? 200 : 256);
  b->SetBlackValue(0.25);
  b->SetWhiteValue(1e6);
  for (int i = 0; i < 4; ++i) b->SetChannelOffset(i, i * 10 - 5);
  b->SetEnableChannelOffset(true);
  b->SetContrast(-12);
  b->SetFull(f == kq24RGB);
  // AlphaChannel() creates the channel on first use, so it is called only when alpha is wanted.
  // Merely reading through it would change the bitmap.
  if (alpha) {
    FillRows(*b->AlphaChannel(), 99);
    b->AlphaChannel()->SetFull(true);
  }
  return b;
}

// The buffer is sized by KQCalcRAWSize beforehand, so the saver must write exactly that many
// bytes. The null stream selects the buffer as the destination.
std::vector<uint8_t> Dump(TKQBitmap& b) {
  std::vector<uint8_t> buf(static_cast<size_t>(KQCalcRAWSize(b)));
  KQSaveRAWToBufferOrStream(b, buf.data(), nullptr, false);
  return buf;
}

// Dimensions, format and row length are asserted before any bytes are compared, since memcmp would
// otherwise read past the shorter row. A failed ASSERT leaves only this helper; the calling test
// goes on.
void ExpectSameBitmap(TKQBitmap& a, TKQBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  ASSERT_EQ(a.RowLen(), b.RowLen());
  EXPECT_EQ(a.BitAlignment(), b.BitAlignment());
  for (int32_t r = 0; r < a.Height(); ++r)
    EXPECT_EQ(0, std::memcmp(a.Scanline(r), b.Scanline(r), static_cast<size_t>(a.RowLen())))
        << "row " << r;
  ASSERT_EQ(a.PaletteLength(), b.PaletteLength());
  for (int32_t i = 0; i < a.PaletteLength(); ++i) EXPECT_EQ(a.Palette(i), b.Palette(i));
  EXPECT_EQ(a.PaletteUsed(), b.PaletteUsed());
  EXPECT_EQ(a.Full(), b.Full());
  EXPECT_EQ(a.BlackValue(), b.BlackValue());
  EXPECT_EQ(a.WhiteValue(), b.WhiteValue());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.ChannelOffset(i), b.ChannelOffset(i));
  EXPECT_EQ(a.EnableChannelOffset(), b.EnableChannelOffset());
  EXPECT_EQ(a.Contrast(), b.Contrast());
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
  if (a.HasAlphaChannel()) {
    TKQBitmap* x = a.AlphaChannelOpt();
    TKQBitmap* y = b.AlphaChannelOpt();
    ASSERT_EQ(x->RowLen(), y->RowLen());
    for (int32_t r = 0; r < x->Height(); ++r)
      EXPECT_EQ(0, std::memcmp(x->Scanline(r), y->Scanline(r), static_cast<size_t>(x->RowLen())));
    EXPECT_EQ(x->Full(), y->Full());
  }
}

// memcpy is used because fields can lie at odd offsets: the alignment field of a dump with 256
// palette entries starts at byte 839. The caller must leave four bytes from at onwards.
void PutInt(std::vector<uint8_t>& d, size_t at, int32_t v) {
  std::memcpy(d.data() + at, &v, 4);
}

}  // namespace

TEST(RawDump, EveryFormatRoundTripsThroughBufferAndStream) {
  for (int f = kq1g; f <= kq32RGB; ++f) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " alpha " << alpha);
      // A width of 13 leaves the last byte of a one-bit row partly used, and makes 24-bit rows
      // need padding: 39 bytes become 40.
      auto src = MakeBitmap(static_cast<TKQPixelFormat>(f), 13, 5, alpha);
      const std::vector<uint8_t> dump = Dump(*src);

      TKQBitmap fromBuffer;
      ASSERT_TRUE(KQLoadRAWFromBufferOrStream(fromBuffer, dump.data(),
                                              static_cast<int64_t>(dump.size()), nullptr));
      ExpectSameBitmap(*src, fromBuffer);

      TMemoryStream m;
      // The lead puts the dump at offset 4, so saving and loading must work from the current
      // position and not from the start of the stream.
      m.WriteBuffer("lead", 4);
      KQSaveRAWToBufferOrStream(*src, nullptr, &m, true);
      EXPECT_EQ(m.Size(), 4 + static_cast<int64_t>(dump.size()));
      EXPECT_EQ(0, std::memcmp(m.Memory() + 4, dump.data(), dump.size()));
      // With bytes after the dump, the position check below proves that the loader stops at the
      // dump's end.
      m.WriteBuffer("tail", 4);
      m.SetPosition(4);
      TKQBitmap fromStream;
      ASSERT_TRUE(KQLoadRAWFromBufferOrStream(fromStream, nullptr, 0, &m));
      ExpectSameBitmap(*src, fromStream);
      EXPECT_EQ(m.Position(), 4 + static_cast<int64_t>(dump.size()));

      TSequentialStream seq(dump);
      TKQBitmap fromSequential;
      ASSERT_TRUE(KQLoadRAWFromBufferOrStream(fromSequential, nullptr, 0, &seq));
      ExpectSameBitmap(*src, fromSequential);
    }
  }
}

TEST(RawDump, LayoutOfKnownBitmaps) {
  auto rgb = MakeBitmap(kq24RGB, 3, 2, false);
  // 76 bytes besides palette and rows, plus two rows of 9 bytes padded to 12: 76 + 24 = 100.
  EXPECT_EQ(KQCalcRAWSize(*rgb), 100);
  std::vector<uint8_t> d = Dump(*rgb);
  ASSERT_EQ(d.size(), 100u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 12), "TKQBITMAPRAW");
  EXPECT_EQ(d.back(), 0);                // no alpha
  EXPECT_FALSE(rgb->HasAlphaChannel());  // asking did not create one

  auto rgba = MakeBitmap(kq24RGB, 3, 2, true);
  d = Dump(*rgba);
  // Alpha adds two rows of 3 bytes padded to 4, and one byte for its Full: 100 + 8 + 1 = 109.
  ASSERT_EQ(d.size(), 109u);
  EXPECT_EQ(d[99], 1);     // the alpha flag after the rows
  EXPECT_EQ(d.back(), 1);  // the alpha channel's Full

  auto pal = MakeBitmap(kq8p, 4, 4, false);
  d = Dump(*pal);
  int32_t width = 0;
  // The width follows 20 leading bytes and 256 palette entries of 3 bytes: 20 + 768 = 788.
  std::memcpy(&width, d.data() + 788, 4);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(d[20 + 3 * 7], 7);  // entry 7's blue

  auto packed = MakeBitmap(kq24RGB, 3, 2, false, 8);
  TKQBitmap back;
  d = Dump(*packed);
  EXPECT_EQ(d.size(), 18u + 76u);  // rows of 9 bytes, not re-padded
  ASSERT_TRUE(KQLoadRAWFromBufferOrStream(back, d.data(), static_cast<int64_t>(d.size()), nullptr));
  EXPECT_EQ(back.BitAlignment(), 8);
  EXPECT_EQ(back.RowLen(), 9);
}

TEST(RawDump, VersionsAndAlphaReplacement) {
  auto src = MakeBitmap(kq8g, 6, 3, false);
  std::vector<uint8_t> d = Dump(*src);
  PutInt(d, 12, 7);
  // The target differs in size and format and has alpha, so the load must replace everything and
  // drop the old channel.
  auto target = MakeBitmap(kq24RGB, 2, 2, true);
  ASSERT_TRUE(
      KQLoadRAWFromBufferOrStream(*target, d.data(), static_cast<int64_t>(d.size()), nullptr));
  ExpectSameBitmap(*src, *target);
  EXPECT_FALSE(target->HasAlphaChannel());  // the dump has none

  PutInt(d, 12, -1);
  EXPECT_FALSE(
      KQLoadRAWFromBufferOrStream(*target, d.data(), static_cast<int64_t>(d.size()), nullptr));

  // An empty bitmap is a valid dump without palette or rows. Success and an empty result go
  // together here, so IsEmpty alone does not mean failure.
  TKQBitmap empty, loaded;
  const std::vector<uint8_t> e = Dump(empty);
  EXPECT_EQ(e.size(), 76u);
  EXPECT_TRUE(
      KQLoadRAWFromBufferOrStream(loaded, e.data(), static_cast<int64_t>(e.size()), nullptr));
  EXPECT_TRUE(loaded.IsEmpty());
}

TEST(RawDump, TruncatedDumpsAreRefusedAndChangeNothing) {
  auto src = MakeBitmap(kq8p, 5, 4, true);
  const std::vector<uint8_t> d = Dump(*src);
  // The lengths run from 0 to one byte short of the whole. At the last one only the alpha
  // channel's Full byte is missing, and the load must still leave the target as it was.
  for (size_t len = 0; len < d.size(); ++len) {
    SCOPED_TRACE(len);
    auto target = MakeBitmap(kq24RGB, 2, 3, false);
    auto reference = MakeBitmap(kq24RGB, 2, 3, false);
    EXPECT_FALSE(
        KQLoadRAWFromBufferOrStream(*target, d.data(), static_cast<int64_t>(len), nullptr));
    ExpectSameBitmap(*reference, *target);

    TMemoryStream m;
    m.WriteBuffer(d.data(), static_cast<int64_t>(len));
    m.SetPosition(0);
    EXPECT_FALSE(KQLoadRAWFromBufferOrStream(*target, nullptr, 0, &m));
    TSequentialStream seq(std::vector<uint8_t>(d.begin(), d.begin() + static_cast<long>(len)));
    EXPECT_FALSE(KQLoadRAWFromBufferOrStream(*target, nullptr, 0, &seq));
  }
}

TEST(RawDump, CorruptedFieldsAreRefusedBeforeAllocating) {
  auto src = MakeBitmap(kq8p, 5, 4, true);
  const std::vector<uint8_t> good = Dump(*src);
  const size_t n = 256;
  const size_t w = 20 + 3 * n;  // width
  const size_t rows = w + 55;
  const size_t alphaFlag = rows + 8 * 4;  // five bytes padded to eight, four rows
  // Guards the offsets worked out above: 20 + 768 = 788 for the width, 843 for the rows, 875 for
  // the flag. If the layout moves, this fails before the cases damage the wrong fields.
  ASSERT_EQ(good[alphaFlag], 1);
  struct Case {
    const char* what;
    size_t at;
    int size;  // 1 or 4 bytes
    int32_t value;
  } cases[] = {
      {"signature", 0, 1, 'X'},
      {"negative palette", 16, 4, -1},
      {"palette beyond 256", 16, 4, 257},
      {"huge palette", 16, 4, 0x7FFFFFFF},
      {"negative width", w, 4, -5},
      {"huge width", w, 4, 0x7FFFFFFF},
      {"huge height", w + 4, 4, 0x7FFFFFFF},
      {"zero height with pixels", w + 4, 4, 0},
      {"format byte", w + 8, 1, 11},
      {"full byte", w + 9, 1, 2},
      {"channel offset flag", w + 46, 1, 7},
      {"alignment zero", w + 51, 4, 0},
      {"alignment not bytes", w + 51, 4, 12},
      {"alignment huge", w + 51, 4, 1 << 30},
      {"alpha flag", alphaFlag, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> d = good;
    if (c.size == 1)
      d[c.at] = static_cast<uint8_t>(c.value);
    else
      PutInt(d, c.at, c.value);
    TCountingBitmap target;
    EXPECT_FALSE(
        KQLoadRAWFromBufferOrStream(target, d.data(), static_cast<int64_t>(d.size()), nullptr));
    // A width of 0x7FFFFFFF would ask for gigabytes, so this bound shows that sizes are checked
    // against the data before any block is requested.
    EXPECT_LE(target.largest, static_cast<int64_t>(d.size()));
    EXPECT_TRUE(target.IsEmpty());
    TSequentialStream seq(d);
    TCountingBitmap target2;
    EXPECT_FALSE(KQLoadRAWFromBufferOrStream(target2, nullptr, 0, &seq));
    // The same bound holds where the stream cannot say how much data is left.
    EXPECT_LE(target2.largest, static_cast<int64_t>(d.size()));
  }
  TKQBitmap b;
  EXPECT_FALSE(KQLoadRAWFromBufferOrStream(b, nullptr, 0, nullptr));
}
