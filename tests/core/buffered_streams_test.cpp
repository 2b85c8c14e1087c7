/*
 * Checks the buffered read and write streams over in-memory streams filled with known bytes, and
 * over a few wrapped streams that count calls, deliver in pieces or overstate their size. Random
 * scripts hold reads and seeks against a small model of the position; the later tests fix single
 * rules with worked numbers. The rules are where positions are clamped, when OverPosition is set,
 * how many calls reach the wrapped stream, and when buffered data is handed over. Several tests
 * use an inner block, because the destructor does part of the work: it puts a read source back, or
 * writes out what is still held.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/buffered_streams.h"
#include "core/defs.h"
#include "core/streams.h"

namespace {

// The factor 7 is odd, so 256 neighbouring bytes all differ, and the i >> 8 term shifts each
// further block by one. Byte 0 is 0 and byte 256 is 1, so data taken from 256 bytes too far does
// not compare equal.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return v;
}

// The caller owns the result. The position goes back to 0 because the write leaves it at the end.
TMemoryStream* NewMemory(const std::vector<uint8_t>& data) {
  auto* m = new TMemoryStream;
  m->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  m->SetPosition(0);
  return m;
}

// Counts the calls that reach the wrapped stream.
class CountingStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    ++reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    writes.push_back(Count);
    return TMemoryStream::Write(Buffer, Count);
  }
  int reads = 0;
  std::vector<int64_t> writes;
};

// Claims more bytes than its reads ever deliver.
class LyingStream : public TStream {
 public:
  explicit LyingStream(std::vector<uint8_t> d) : data(std::move(d)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // A position past the real data makes the difference negative; the outer max turns that into a
    // read of 0 bytes.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, Real() - pos));
    if (n > 0) std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Only seeks from the end lie. With 100 real bytes, Seek(0, soEnd) lands on 1100.
    pos = Origin == soBeginning ? Offset
          : Origin == soCurrent ? pos + Offset
                                : Real() + 1000 + Offset;
    return pos;
  }
  int64_t Real() const { return static_cast<int64_t>(data.size()); }
  std::vector<uint8_t> data;
  int64_t pos = 0;
};

}  // namespace

// The model: where a seek lands, given the caller's origin and the data size.
TEST(BufferedReadStream, ScriptsReadWhatDirectReadsGive) {
  const std::vector<uint8_t> data = Pattern(50000);
  const int64_t size = static_cast<int64_t>(data.size());
  // The fixed seed repeats the same scripts on each run, so a failing step can be met again.
  std::mt19937 gen(20240611);
  struct Config {
    int32_t bufferSize;
    int64_t start;
    bool relative;
  };
  // The rows include a one-byte buffer, a buffer larger than the 50000 bytes of data, and a start
  // 10 bytes before the end.
  const Config configs[] = {{1, 0, false},       {7, 0, false},      {4096, 0, false},
                            {8192, 1234, false}, {8192, 1234, true}, {3, 49990, true},
                            {65536, 0, true},    {100, 40000, true}};
  for (const Config& cfg : configs) {
    for (int script = 0; script < 20; ++script) {
      std::unique_ptr<TMemoryStream> base(NewMemory(data));
      base->SetPosition(cfg.start);
      TKQBufferedReadStream b(*base, cfg.bufferSize, cfg.relative);
      // In relative mode the caller's position 0 is where the wrapped stream stood. The model
      // keeps absolute positions and subtracts origin wherever it compares with the stream.
      const int64_t origin = cfg.relative ? cfg.start : 0;
      int64_t pos = cfg.start;  // absolute, as the model sees it
      ASSERT_EQ(b.Position(), pos - origin);
      ASSERT_EQ(b.Size(), size - origin);
      for (int step = 0; step < 60; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 5)(gen);
        if (op <= 2) {
          // Single bytes, short reads, long reads.
          const int64_t want = op == 0   ? 1
                               : op == 1 ? std::uniform_int_distribution<int64_t>(0, 40)(gen)
                                         : std::uniform_int_distribution<int64_t>(0, 20000)(gen);
          // The extra byte keeps the vector from being empty when want is 0.
          std::vector<uint8_t> got(static_cast<size_t>(want) + 1, 0xAB);
          const int64_t n = b.Read(got.data(), want);
          const int64_t expected = std::min(want, size - pos);
          ASSERT_EQ(n, expected) << "read " << want << " at " << pos;
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + pos));
          // A read sets the flag only when it asks for more than is left. With 10 bytes left,
          // reading 10 leaves it clear and reading 11 sets it.
          EXPECT_EQ(b.OverPosition(), want > size - pos);
          pos += n;
        } else {
          // Operations 3 to 5 become origins 0 to 2, so the cast relies on the three origins
          // having those values.
          const TSeekOrigin o = static_cast<TSeekOrigin>(op - 3);
          const int64_t off = std::uniform_int_distribution<int64_t>(-30000, 30000)(gen);
          int64_t target = o == soBeginning ? origin + off
                           : o == soCurrent ? pos + off
                                            : size + off;
          // Seeks are clamped, not refused. With origin 40000, an offset of -30000 from the
          // beginning gives 10000, is raised to 40000, and the caller sees 0.
          target = std::max(target, origin);
          // Unlike a read that ends exactly at the end, a seek that lands exactly there sets the
          // flag.
          const bool over = target >= size;
          target = std::min(target, size);
          ASSERT_EQ(b.Seek(off, o), target - origin) << "seek " << off << " from " << o;
          EXPECT_EQ(b.OverPosition(), over);
          pos = target;
        }
      }
    }
  }
}

TEST(BufferedReadStream, EndOfDataSetsOverPosition) {
  std::unique_ptr<TMemoryStream> ten(NewMemory(Pattern(10)));
  TKQBufferedReadStream b(*ten, 8192, false);
  uint8_t buf[16];
  EXPECT_EQ(b.Read(buf, 15), 10);
  EXPECT_TRUE(b.OverPosition());
  EXPECT_EQ(b.Read(buf, 1), 0);
  EXPECT_TRUE(b.OverPosition());

  std::unique_ptr<TMemoryStream> hundred(NewMemory(Pattern(100)));
  TKQBufferedReadStream h(*hundred, 8192, false);
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t position;
    bool over;
  };
  // The rows run in order on one stream, and the soCurrent rows depend on the row before: 1 from
  // 99 gives 100, and -500 from 100 is clamped to 0. Reordering them changes the expected values.
  const Case cases[] = {{0, soEnd, 100, true},        {-26, soEnd, 74, false},
                        {-5, soBeginning, 0, false},  {200, soBeginning, 100, true},
                        {99, soBeginning, 99, false}, {1, soCurrent, 100, true},
                        {10, soEnd, 100, true},       {-500, soCurrent, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(h.Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
    EXPECT_EQ(h.OverPosition(), c.over) << c.offset << " from " << c.origin;
  }
}

TEST(BufferedReadStream, RelativeModeStartsAtTheWrappedPosition) {
  const std::vector<uint8_t> data = Pattern(100);
  std::unique_ptr<TMemoryStream> m(NewMemory(data));
  m->SetPosition(40);
  TKQBufferedReadStream b(*m, 8192, true);
  EXPECT_EQ(b.Position(), 0);
  // 100 bytes less the 40 before the start. Position 10 is therefore byte 50 of the data.
  EXPECT_EQ(b.Size(), 60);
  EXPECT_EQ(b.Seek(10, soBeginning), 10);
  uint8_t byte = 0;
  EXPECT_EQ(b.Read(&byte, 1), 1);
  EXPECT_EQ(byte, data[50]);
  // Nothing before the caller's position 0 is reachable.
  EXPECT_EQ(b.Seek(-5, soBeginning), 0);
  EXPECT_EQ(b.Seek(-1000, soCurrent), 0);
  EXPECT_EQ(b.Read(&byte, 1), 1);
  EXPECT_EQ(byte, data[40]);
}

TEST(BufferedReadStream, FreeingLeavesTheWrappedStreamAfterWhatWasConsumed) {
  std::unique_ptr<TMemoryStream> m(NewMemory(Pattern(30000)));
  m->SetPosition(17);
  {
    // The block ends the stream's life before the last check. The fill took the source to 8209,
    // and the destructor must bring it back to 17 + 3 = 20, dropping what was read ahead.
    TKQBufferedReadStream b(*m, 8192, false);
    uint8_t buf[3];
    b.ReadBuffer(buf, 3);
    EXPECT_EQ(m->Position(), 17 + 8192);  // the fill moved it
  }
  EXPECT_EQ(m->Position(), 20);
}

TEST(BufferedReadStream, InBufferReadsAndSeeksCostNoCallsOnTheWrappedStream) {
  CountingStream c;
  const std::vector<uint8_t> data = Pattern(1000);
  c.WriteBuffer(data.data(), 1000);
  c.SetPosition(0);
  TKQBufferedReadStream b(c, 512, false);
  // Taken right after construction, so the equality below also requires that the constructor has
  // already filled the buffer.
  const int afterFill = c.reads;
  uint8_t buf[100];
  for (int i = 0; i < 100; ++i) b.ReadBuffer(buf, 1);
  b.Seek(10, soBeginning);
  b.ReadBuffer(buf, 100);
  EXPECT_EQ(c.reads, afterFill);
  // Byte 600 lies outside the 512 buffered ones, so the seek itself refills, with one call.
  b.Seek(600, soBeginning);
  EXPECT_EQ(c.reads, afterFill + 1);
}

TEST(BufferedReadStream, LongReadsGoStraightToTheCaller) {
  CountingStream c;
  const std::vector<uint8_t> data = Pattern(5000);
  c.WriteBuffer(data.data(), 5000);
  c.SetPosition(0);
  TKQBufferedReadStream b(c, 512, false);
  std::vector<uint8_t> got(5000, 0);
  // Leaves 502 bytes in the buffer. The next read of 3000 takes those and fetches the other 2498
  // in one call, where going through the buffer would take five fills.
  b.ReadBuffer(got.data(), 10);
  const int afterFill = c.reads;
  // The buffered rest, then one call for the rest of the read.
  b.ReadBuffer(got.data() + 10, 3000);
  EXPECT_EQ(c.reads, afterFill + 1);
  // Short reads refill the buffer from where the long one ended.
  b.ReadBuffer(got.data() + 3010, 5);
  EXPECT_EQ(c.reads, afterFill + 2);
  // 3015 bytes are consumed, so 1985 are left of the 4000 asked for.
  EXPECT_EQ(b.Read(got.data() + 3015, 4000), 1985);
  EXPECT_TRUE(b.OverPosition());
  EXPECT_EQ(got, data);
}

// A stream that hands out at most 700 bytes a call, as a pipe may.
class PiecewiseStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    return TMemoryStream::Read(Buffer, std::min<int64_t>(Count, 700));
  }
};

// A long read takes the pieces until the data ends, as the buffer's fills
// do: a stream that delivers in pieces is not a cut one.
TEST(BufferedReadStream, LongReadsTakeAStreamsPiecesUntilItEnds) {
  PiecewiseStream p;
  const std::vector<uint8_t> data = Pattern(5000);
  p.WriteBuffer(data.data(), 5000);
  p.SetPosition(0);
  TKQBufferedReadStream b(p, 512, false);
  std::vector<uint8_t> got(5000, 0);
  // The buffer holds at most 512 of these bytes; the rest, at 700 a call, needs at least four
  // calls. Stopping at the first short one would return too few.
  EXPECT_EQ(b.Read(got.data(), 3000), 3000);
  EXPECT_FALSE(b.OverPosition());
  EXPECT_EQ(b.Read(got.data() + 3000, 4000), 2000);
  EXPECT_TRUE(b.OverPosition());
  EXPECT_EQ(got, data);
}

TEST(BufferedReadStream, AWrappedStreamThatDeliversLessEndsTheData) {
  const std::vector<uint8_t> data = Pattern(100);
  LyingStream l(data);
  ASSERT_EQ(l.Size(), 1100);
  TKQBufferedReadStream b(l, 64, false);
  std::vector<uint8_t> got(2000, 0);
  // Only real bytes come out, and the read ends instead of looping.
  EXPECT_EQ(b.Read(got.data(), 500), 100);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
  EXPECT_TRUE(b.OverPosition());
  uint8_t byte;
  EXPECT_EQ(b.Read(&byte, 1), 0);
  EXPECT_TRUE(b.OverPosition());
}

TEST(BufferedStreams, MisuseRaises) {
  TMemoryStream m;
  TKQBufferedReadStream r(m, 16, false);
  TKQBufferedWriteStream w(m, 16);
  uint8_t b = 0;
  // The exception is caught by hand because its text is checked too; ADD_FAILURE is reached only
  // when nothing was thrown.
  try {
    r.Write(&b, 1);
    ADD_FAILURE();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "TKQBufferedReadStream cannot write!");
  }
  try {
    w.Read(&b, 1);
    ADD_FAILURE();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "TKQBufferedWriteStream cannot read!");
  }
}

TEST(BufferedWriteStream, WritesWholeBuffersAndFlushesOnSeekAndFree) {
  CountingStream dest;
  const std::vector<uint8_t> data = Pattern(10);
  {
    TKQBufferedWriteStream w(dest, 4);
    // Two whole buffers of 4 go out at once and 2 bytes stay behind until the destructor writes
    // them.
    EXPECT_EQ(w.Write(data.data(), 10), 10);
    EXPECT_EQ(dest.writes, (std::vector<int64_t>{4, 4}));
    EXPECT_EQ(dest.Size(), 8);
  }
  EXPECT_EQ(dest.writes, (std::vector<int64_t>{4, 4, 2}));
  ASSERT_EQ(dest.Size(), 10);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dest.Memory()));

  TMemoryStream d2;
  d2.WriteBuffer("abc", 3);
  TKQBufferedWriteStream w(d2, 8192);
  w.WriteBuffer(data.data(), 5);
  // This must come before the Position call, which flushes: 3 bytes were there and 5 are still
  // held, making 8 afterwards.
  EXPECT_EQ(d2.Size(), 3);
  EXPECT_EQ(w.Position(), 8);  // the seek flushed first
  EXPECT_EQ(d2.Size(), 8);
  EXPECT_EQ(w.Size(), 8);
}

TEST(BufferedWriteStream, AFullDiskIsReported) {
  // On Linux /dev/full can be opened, but writing to it fails as on a full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TKQWideFileStream full("/dev/full", fmOpenWrite);
  const std::vector<uint8_t> data = Pattern(100);
  {
    TKQBufferedWriteStream w(full, 16);
    // 100 bytes do not fit in a buffer of 16, so the failure shows within Write itself.
    EXPECT_THROW(w.Write(data.data(), 100), EWriteError);
  }
  {
    TKQBufferedWriteStream w(full, 8192);
    EXPECT_EQ(w.Write(data.data(), 100), 100);  // still waiting in the buffer
    EXPECT_THROW(w.Flush(), EWriteError);
    // One more byte makes sure that something is waiting for the seek to flush, whatever the
    // failed flush left behind.
    w.WriteBuffer(data.data(), 1);
    EXPECT_THROW(w.Seek(0, soCurrent), EWriteError);
  }
}
