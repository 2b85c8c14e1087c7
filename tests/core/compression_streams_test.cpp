#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/compression_streams.h"
#include "platform/bound_library.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// Compressible but not trivial: runs of text mixed with pseudo-random bytes.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    v[i] =
        (i / 512) % 3 == 0 ? static_cast<uint8_t>(s >> 24) : static_cast<uint8_t>("pictrel"[i % 7]);
  }
  return v;
}

// What a photograph's bytes are like: a slow ramp under five bits of noise.
std::vector<uint8_t> Noisy(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 777;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(i / 97 + (s >> 27));
  }
  return v;
}

std::vector<uint8_t> PackedBytes(TMemoryStream& m) {
  return {m.Memory(), m.Memory() + m.Size()};
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, TZCompressionLevel level = zcDefault) {
  TMemoryStream out;
  {
    TZCompressionStream z(out, level);
    z.WriteBuffer(in.data(), static_cast<int64_t>(in.size()));
  }
  return PackedBytes(out);
}

std::vector<uint8_t> ReadAll(TStream& s) {
  std::vector<uint8_t> out;
  uint8_t buf[5000];
  for (int64_t n; (n = s.Read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

std::string TempName() {
  char name[] = "/tmp/kqzlibXXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

const auto& WriteFile = kqtest::WriteFileBytes;
const auto& ReadFile = kqtest::ReadFileBytes;

void ExpectZError(const std::function<void()>& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EZLibError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

}  // namespace

TEST(Compression, OutputInflatesWithAPeer) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  const std::vector<uint8_t> data = Sample(300000);
  for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
    TMemoryStream out;
    {
      TZCompressionStream z(out, level);
      // Several writes of odd sizes, across the 64 KB buffer.
      size_t done = 0;
      for (size_t piece : {1u, 70000u, 3u, 100000u}) {
        z.WriteBuffer(data.data() + done, static_cast<int64_t>(piece));
        done += piece;
      }
      z.WriteBuffer(data.data() + done, static_cast<int64_t>(data.size() - done));
      EXPECT_EQ(z.Position(), static_cast<int64_t>(data.size()));
    }
    const std::string in = TempName(), plain = TempName();
    WriteFile(in, PackedBytes(out));
    const std::string cmd = "/usr/bin/python3 -c \"import zlib; open('" + plain +
                            "','wb').write(zlib.decompress(open('" + in + "','rb').read()))\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << level;
    EXPECT_EQ(ReadFile(plain), data) << level;
    unlink(in.c_str());
    unlink(plain.c_str());
  }
}

TEST(Compression, EmptyStreamIsAValidZlibStream) {
  const std::vector<uint8_t> out = Deflate({});
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], 0x78);
  std::vector<uint8_t> back;
  ZDecompressBuffer(out.data(), static_cast<int32_t>(out.size()), back, 0);
  EXPECT_TRUE(back.empty());
}

// Behaves as if libdeflate were missing while it lives.
struct TWithoutLibdeflate {
  explicit TWithoutLibdeflate(bool Missing) { KQDeflateLibrary().SetMissing(Missing); }
  ~TWithoutLibdeflate() { KQDeflateLibrary().SetMissing(false); }
  TWithoutLibdeflate(const TWithoutLibdeflate&) = delete;
  TWithoutLibdeflate& operator=(const TWithoutLibdeflate&) = delete;
};

// Chunks of 32 KB (the smallest: a chunk's dictionary is the whole chunk
// before it) and of an odd size, on three threads, a batch being three
// chunks, made by libdeflate (whole, and in pieces for data that compresses
// little, the chunk's last piece of an odd size) and by zlib alone: at the
// sizes where chunks and batches meet, in writes of odd sizes, the stream zlib inflates with
// its checksum and header checked (python's zlib reports any bytes after the
// end), and it is the same stream on one thread.
TEST(ChunkedCompression, OneZlibStreamWhereverTheChunksMeet) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  const struct {
    bool zlibAlone, noisy;
  } ways[] = {{false, false}, {false, true}, {true, false}};
  for (const auto [zlibAlone, noisy] : ways) {
    TWithoutLibdeflate without(zlibAlone);
    for (const int64_t kChunk : {int64_t(32768), int64_t(40001)})
    for (const int64_t size : {int64_t(0), int64_t(1), int64_t(8191), kChunk - 1, kChunk,
                               kChunk + 1, 3 * kChunk, 3 * kChunk + 1, 7 * kChunk + 5}) {
      for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
        SCOPED_TRACE(std::to_string(size) + " bytes in chunks of " + std::to_string(kChunk) +
                     ", level " + std::to_string(level) + (zlibAlone ? ", zlib alone" : "") +
                     (noisy ? ", noisy" : ""));
        const std::vector<uint8_t> data = (noisy ? Noisy : Sample)(static_cast<size_t>(size));
        std::vector<uint8_t> packed[2];
        for (int32_t threads : {3, 1}) {
          TMemoryStream out;
          TZChunkedCompressionStream z(out, level, threads, kChunk);
          for (int64_t at = 0; at < size;) {
            const int64_t piece = std::min<int64_t>(size - at, 1 + at % 50000);
            z.WriteBuffer(data.data() + at, piece);
            at += piece;
          }
          EXPECT_EQ(z.Position(), size);
          z.Finish();
          packed[threads == 1] = PackedBytes(out);
        }
        EXPECT_EQ(packed[0], packed[1]);
        const std::string in = TempName(), plain = TempName();
        WriteFile(in, packed[0]);
        const std::string cmd = "/usr/bin/python3 -c \"import zlib; d = zlib.decompressobj(); o = "
                                "d.decompress(open('" + in + "','rb').read()); assert d.eof and not "
                                "d.unused_data; open('" + plain + "','wb').write(o)\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(ReadFile(plain), data);
        unlink(in.c_str());
        unlink(plain.c_str());
      }
    }
  }
}

// Raw deflate of Data by zlib in one call, ended as Flush ends it.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& Data, int Level, int Strategy,
                                int Flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, Data.size()) + 64);
  z.next_in = const_cast<Bytef*>(Data.data());
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Raw inflate of all of Data; Ended when the stream ended exactly at its end.
std::vector<uint8_t> RawInflate(const std::vector<uint8_t>& Data, size_t Expected, bool& Ended) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> back(Expected + 16);
  z.next_in = const_cast<Bytef*>(Data.data());
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  Ended = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
  back.resize(z.total_out);
  inflateEnd(&z);
  return back;
}

// The end of a one-block stream, found from its bytes alone: where it is
// found, the block made not final, cut there and followed by an empty
// stored block and a final empty one, inflates to the same data and ends
// exactly there. Where the bytes cannot tell (the fixed codes, several
// blocks, data that is not deflate, cut short) the answer is -1, and nothing
// is read outside the bytes.
TEST(ChunkedCompression, OneBlockEndFromTheBytes) {
  const std::vector<uint8_t> mixed = Sample(8192), flat(6000, 'k');
  std::vector<uint8_t> noise(8192);
  uint32_t seed = 99;
  for (uint8_t& v : noise) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 26);
  std::vector<uint8_t> twoBlocks = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH);
  const std::vector<uint8_t> tail = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FINISH);
  twoBlocks.insert(twoBlocks.end(), tail.begin(), tail.end());
  const std::vector<uint8_t> noCode = {0x05, 0xFF, 0xFF, 0xFF};
  const struct {
    const char* name;
    std::vector<uint8_t> data, deflated;
    bool found;
  } cases[] = {
      {"dynamic codes", mixed, RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"dynamic codes, few matches", noise, RawDeflate(noise, 9, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"stored", mixed, RawDeflate(mixed, 0, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"fixed codes", flat, RawDeflate(flat, 6, Z_FIXED, Z_FINISH), false},
      {"two blocks", mixed, twoBlocks, false},
      {"a header with no codes", {}, noCode, false},
      {"cut short", mixed,
       [&] {
         std::vector<uint8_t> d = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FINISH);
         d.resize(20);
         return d;
       }(),
       false},
      {"nothing", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes, so that a read past them is seen.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.deflated.size()]);
    std::copy(c.deflated.begin(), c.deflated.end(), bytes.get());
    const int64_t end = KQDeflateOneBlockEnd(bytes.get(), c.deflated.size());
    if (!c.found) {
      EXPECT_EQ(end, -1);
      continue;
    }
    ASSERT_GT(end, 0);
    ASSERT_LE(end, int64_t(c.deflated.size()) * 8);
    std::vector<uint8_t> joined(c.deflated.begin(), c.deflated.end());
    joined[0] &= 0xFE;
    joined.resize(static_cast<size_t>((end + 3 + 7) / 8), 0);
    if (end % 8) joined[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
    for (size_t i = static_cast<size_t>((end + 7) / 8); i < joined.size(); ++i) joined[i] = 0;
    for (uint8_t v : {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF}) joined.push_back(v);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> back(c.data.size() + 16);
    z.next_in = joined.data();
    z.avail_in = static_cast<uInt>(joined.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(back, c.data);
  }
}

// The last block of a raw deflate stream, found by inflating it: made not
// final, cut at its end and followed by an empty stored block and a final
// empty one, the stream inflates to the same data and ends exactly there,
// whatever its blocks (dynamic, fixed, stored, several). Bytes that are not
// one whole stream of the expected length give false, and nothing is read
// outside them.
TEST(ChunkedCompression, LastBlockFoundByInflating) {
  const std::vector<uint8_t> mixed = Sample(8192), flat(6000, 'k'), large = Sample(400000);
  std::vector<uint8_t> noise(8192);
  uint32_t seed = 99;
  for (uint8_t& v : noise) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 26);
  std::vector<uint8_t> twice = mixed, twoBlocks = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH);
  twice.insert(twice.end(), mixed.begin(), mixed.end());
  const std::vector<uint8_t> tail = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FINISH);
  twoBlocks.insert(twoBlocks.end(), tail.begin(), tail.end());
  const std::vector<uint8_t> whole = RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_FINISH);
  std::vector<uint8_t> cut = whole, garbled = whole;
  cut.resize(20);
  for (size_t i = 10; i < garbled.size(); i += 7) garbled[i] ^= 0x5A;
  const struct {
    const char* name;
    std::vector<uint8_t> data, deflated;
    bool found;
    int64_t expected = -1;  // data's length unless set
  } cases[] = {
      {"dynamic codes", mixed, whole, true},
      {"dynamic codes, few matches", noise, RawDeflate(noise, 9, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"stored", mixed, RawDeflate(mixed, 0, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"fixed codes", flat, RawDeflate(flat, 6, Z_FIXED, Z_FINISH), true},
      {"two blocks", twice, twoBlocks, true},
      {"many blocks", large, RawDeflate(large, 6, Z_DEFAULT_STRATEGY, Z_FINISH), true},
      {"another length", mixed, whole, false, 8191},
      {"not deflate", {}, {0x07, 0xFF, 0xFF, 0xFF}, false},
      {"garbled", mixed, garbled, false},
      {"cut short", mixed, cut, false},
      {"no final block", mixed, RawDeflate(mixed, 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH), false},
      {"nothing", {}, {}, false},
  };
  // A finder kept over every case, twice round, so that the garbled and cut
  // cases come before good ones: it answers as a fresh one does.
  TKQDeflateLastBlockFinder kept;
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Exactly the bytes, so that a read past them is seen.
      const std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.deflated.size() + 1]);
      std::copy(c.deflated.begin(), c.deflated.end(), bytes.get());
      const int64_t expected = c.expected >= 0 ? c.expected : int64_t(c.data.size());
      TKQDeflateLastBlock last, again;
      const bool found = KQDeflateLastBlock(bytes.get(), c.deflated.size(), expected, last);
      ASSERT_EQ(found, c.found);
      ASSERT_EQ(kept.Find(bytes.get(), c.deflated.size(), expected, again), found);
      if (!found) continue;
      EXPECT_EQ(again.Start, last.Start);
      EXPECT_EQ(again.End, last.End);
      ASSERT_GE(last.Start, 0);
      ASSERT_GT(last.End, last.Start);
      ASSERT_LE(last.End, int64_t(c.deflated.size()) * 8);
      ASSERT_GT(last.End, int64_t(c.deflated.size()) * 8 - 8);
      std::vector<uint8_t> joined(c.deflated.begin(), c.deflated.end());
      ASSERT_TRUE(joined[last.Start / 8] >> (last.Start % 8) & 1);
      joined[last.Start / 8] &= static_cast<uint8_t>(~(1u << (last.Start % 8)));
      joined.resize(static_cast<size_t>((last.End + 3 + 7) / 8), 0);
      if (last.End % 8) joined[last.End / 8] &= static_cast<uint8_t>((1u << (last.End % 8)) - 1);
      for (size_t i = static_cast<size_t>((last.End + 7) / 8); i < joined.size(); ++i)
        joined[i] = 0;
      for (uint8_t v : {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF}) joined.push_back(v);
      bool ended = false;
      EXPECT_EQ(RawInflate(joined, c.data.size(), ended), c.data);
      EXPECT_TRUE(ended);
    }
}

// Pictures as a TIFF strip holds them, RGB rows of Width pixels.
std::vector<uint8_t> Picture(const char* Kind, int Width, int Height) {
  std::vector<uint8_t> px(size_t(Width) * Height * 3);
  uint32_t s = 2024;
  const auto rnd = [&s] { return (s = s * 1664525u + 1013904223u) >> 24; };
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      uint8_t* p = &px[(size_t(y) * Width + x) * 3];
      const std::string k = Kind;
      if (k == "flat") {
        // A page: white, with lines of dark marks.
        const bool ink = y % 40 < 12 && x % 9 < 6 && (x / 9 * 7 + y / 40) % 5 != 0;
        p[0] = p[1] = p[2] = ink ? 20 : 255;
      } else if (k == "smooth") {
        p[0] = static_cast<uint8_t>(x * 255 / Width);
        p[1] = static_cast<uint8_t>(y * 255 / Height);
        p[2] = static_cast<uint8_t>((x + y) * 255 / (Width + Height));
      } else if (k == "noise") {
        p[0] = static_cast<uint8_t>(rnd()), p[1] = static_cast<uint8_t>(rnd()),
        p[2] = static_cast<uint8_t>(rnd());
      } else {
        // A photograph: soft shapes under light, edges, and the sensor's
        // noise of a few levels.
        const double fx = x / double(Width), fy = y / double(Height);
        const double light = 0.55 + 0.3 * std::sin(fx * 5.1 + fy * 2.3) * std::cos(fy * 3.7);
        const bool disc = (fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4) < 0.05;
        const int grain = k == "grainy photo" ? 41 : 7;
        const int n = static_cast<int>(rnd() % grain) - grain / 2;
        for (int c = 0; c < 3; ++c) {
          const double base = disc ? 200 - 60 * c : 60 + 50 * c + 40 * std::sin(fx * 17 + c);
          p[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(base * light) + n, 0, 255));
        }
      }
    }
  return px;
}

// Chunks compressed each by itself cost little against one zlib stream at
// the same level: within a few percent on pages (where a coder that only
// parses greedily, or that starts every few kilobytes afresh, makes files
// several times larger), smooth gradients, photographs and noise. Sizes of
// many chunks and several batches; the stream still inflates to the data.
// With libdeflate there, it made the stream (whole chunks on pages, pieces on
// noise): the streams differ from zlib's alone, which would pass the rest.
TEST(ChunkedCompression, AboutAsSmallAsOneZlibStream) {
  const struct {
    const char* kind;
    int width, height;
    double bound;
  } cases[] = {
      {"flat", 2000, 1000, 1.06},
      {"smooth", 1024, 768, 1.02},
      {"photo", 1200, 800, 1.01},
      {"grainy photo", 1200, 800, 1.02},
      {"noise", 800, 600, 1.002},
  };
  std::vector<uint8_t> made[2][std::size(cases)];
  for (const bool zlibAlone : {false, true}) {
    TWithoutLibdeflate without(zlibAlone);
    for (size_t k = 0; k < std::size(cases); ++k) {
      const auto& c = cases[k];
      SCOPED_TRACE(std::string(c.kind) + (zlibAlone ? ", zlib alone" : ""));
      const std::vector<uint8_t> px = Picture(c.kind, c.width, c.height);
      uLongf zlibSize = compressBound(px.size());
      std::vector<uint8_t> one(zlibSize);
      ASSERT_EQ(compress2(one.data(), &zlibSize, px.data(), px.size(), 6), Z_OK);
      TMemoryStream out;
      {
        TZChunkedCompressionStream z(out, zcDefault, 3);
        for (int y = 0; y < c.height; ++y)
          z.WriteBuffer(px.data() + size_t(y) * c.width * 3, int64_t(c.width) * 3);
      }
      const std::vector<uint8_t> packed = PackedBytes(out);
      EXPECT_LE(double(packed.size()), double(zlibSize) * c.bound)
          << packed.size() << " bytes, zlib " << zlibSize;
      made[zlibAlone][k] = packed;
      TMemoryStream in;
      in.WriteBuffer(packed.data(), int64_t(packed.size()));
      in.SetPosition(0);
      TZDecompressionStream back(in);
      EXPECT_EQ(ReadAll(back), px);
    }
  }
  for (size_t k = 0; k < std::size(cases); ++k)
    EXPECT_NE(made[0][k], made[1][k]) << cases[k].kind << ": libdeflate made none of it";
}

TEST(Compression, ProgressRateAndDirection) {
  TMemoryStream out;
  TZCompressionStream z(out);
  EXPECT_EQ(z.CompressionRate(), 0);
  int progress = 0;
  z.OnProgress = [&](TObject* sender) {
    EXPECT_EQ(sender, &z);
    ++progress;
  };
  const std::vector<uint8_t> data = Sample(1 << 20);
  z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_GT(progress, 0);
  EXPECT_EQ(progress, out.Size() / 65536);
  EXPECT_GT(z.CompressionRate(), 50);
  EXPECT_LT(z.CompressionRate(), 100);
  z.SetPosition(5);  // has no effect
  EXPECT_EQ(z.Size(), 1 << 20);
  uint8_t b;
  ExpectZError([&] { z.Read(&b, 1); }, "Invalid ZStream operation!");
  z.Finish();
  ExpectZError([&] { z.Write(&b, 1); }, "Invalid ZStream operation!");
}

TEST(Compression, DestinationMovedBetweenWritesIsPutBack) {
  const std::vector<uint8_t> data = Sample(200000);
  TMemoryStream out;
  out.WriteBuffer("HEAD", 4);
  {
    TZCompressionStream z(out);
    z.WriteBuffer(data.data(), 100000);
    out.SetPosition(0);  // someone else looks at the destination
    z.WriteBuffer(data.data() + 100000, 100000);
    out.Seek(0, soEnd);
  }
  std::vector<uint8_t> back;
  ZDecompressBuffer(out.Memory() + 4, static_cast<int32_t>(out.Size() - 4), back, 0);
  EXPECT_EQ(back, data);
}

TEST(Decompression, ReadsAPeersDeflateData) {
  const std::vector<uint8_t> data = Sample(150000);
  std::vector<std::vector<uint8_t>> packed;
  uLongf len = compressBound(data.size());
  std::vector<uint8_t> z(len);
  ASSERT_EQ(compress2(z.data(), &len, data.data(), data.size(), 9), Z_OK);
  z.resize(len);
  packed.push_back(z);
  if (kqtest::PeersPresent({"/usr/bin/python3"})) {
    const std::string in = TempName(), out = TempName();
    WriteFile(in, data);
    const std::string cmd = "/usr/bin/python3 -c \"import zlib; open('" + out +
                            "','wb').write(zlib.compress(open('" + in + "','rb').read(), 1))\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    packed.push_back(ReadFile(out));
    unlink(in.c_str());
    unlink(out.c_str());
  }
  for (const auto& p : packed) {
    TMemoryStream src;
    src.WriteBuffer(p.data(), static_cast<int64_t>(p.size()));
    src.SetPosition(0);
    TZDecompressionStream d(src);
    EXPECT_EQ(ReadAll(d), data);
    std::vector<uint8_t> whole;
    ZDecompressBuffer(p.data(), static_cast<int32_t>(p.size()), whole, 0);
    EXPECT_EQ(whole, data);
  }
}

TEST(Decompression, SourceStandsAfterTheDataAtTheEnd) {
  const std::vector<uint8_t> data = Sample(5000);
  const std::vector<uint8_t> packed = Deflate(data);
  TMemoryStream src;
  const std::vector<uint8_t> lead(40, 0xEE);
  src.WriteBuffer(lead.data(), 40);
  src.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
  src.WriteBuffer("TAIL", 4);
  src.SetPosition(40);
  TZDecompressionStream d(src);
  std::vector<uint8_t> got(data.size() + 100);
  EXPECT_EQ(d.Read(got.data(), static_cast<int64_t>(got.size())),
            static_cast<int64_t>(data.size()));
  got.resize(data.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(src.Position(), 40 + static_cast<int64_t>(packed.size()));
  char tail[4];
  src.ReadBuffer(tail, 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");
  EXPECT_EQ(d.Read(got.data(), 10), 0);  // the data has ended
}

TEST(Decompression, SeekRules) {
  const std::vector<uint8_t> data = Sample(40000);
  const std::vector<uint8_t> packed = Deflate(data);
  TMemoryStream src;
  src.WriteBuffer("xx", 2);
  src.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
  src.SetPosition(2);
  TZDecompressionStream d(src);

  EXPECT_EQ(d.Size(), 40000);  // at position 0: inflates all, then rewinds
  EXPECT_EQ(d.Position(), 0);
  std::vector<uint8_t> a(1000), b(1000);
  d.ReadBuffer(a.data(), 1000);
  d.SetPosition(0);
  d.ReadBuffer(b.data(), 1000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(0, std::memcmp(a.data(), data.data(), 1000));

  d.SetPosition(30000);  // forward: read and discarded
  d.ReadBuffer(a.data(), 10);
  EXPECT_EQ(0, std::memcmp(a.data(), data.data() + 30000, 10));
  d.Seek(100, soCurrent);
  d.ReadBuffer(a.data(), 10);
  EXPECT_EQ(0, std::memcmp(a.data(), data.data() + 30110, 10));
  EXPECT_EQ(d.Seek(30120, soBeginning), 30120);  // where it stands: nothing moves

  ExpectZError([&] { d.SetPosition(500); }, "Invalid ZStream operation!");
  ExpectZError([&] { d.Seek(-1, soCurrent); }, "Invalid ZStream operation!");
  ExpectZError([&] { d.Seek(-5, soEnd); }, "Invalid ZStream operation!");
  ExpectZError([&] { d.Size(); }, "Invalid ZStream operation!");
  ExpectZError([&] { d.Write("x", 1); }, "Invalid ZStream operation!");
  EXPECT_THROW(d.SetPosition(50000), EReadError);  // past the data
}

TEST(Decompression, DamagedAndTruncatedData) {
  const std::vector<uint8_t> data = Sample(100000);
  const std::vector<uint8_t> packed = Deflate(data);
  std::vector<uint8_t> noHeader = packed;
  noHeader[0] = 0x12;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } damaged[] = {
      {"no zlib header", noHeader, "data error"},
      // A header asking for a preset dictionary (once an endless loop).
      {"preset dictionary", {0x78, 0x20, 0x14, 0x00, 0xd1, 0x9e, 0x29, 0x18}, "need dictionary"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    TMemoryStream src;
    src.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    src.SetPosition(0);
    TZDecompressionStream d(src);
    ExpectZError([&] { ReadAll(d); }, c.message);
  }
  {
    const size_t cut = packed.size() / 2;
    TMemoryStream src;
    src.WriteBuffer(packed.data(), static_cast<int64_t>(cut));
    src.SetPosition(0);
    TZDecompressionStream d(src);
    const std::vector<uint8_t> got = ReadAll(d);
    ASSERT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  }
}

TEST(DecompressBuffer, GrowthDamageAndLimits) {
  const std::vector<uint8_t> data = Sample(100000);
  const std::vector<uint8_t> packed = Deflate(data);
  const auto size = static_cast<int32_t>(packed.size());
  std::vector<uint8_t> out;
  for (int32_t estimate : {0, 1, 100000, 1000000}) {
    ZDecompressBuffer(packed.data(), size, out, estimate);
    EXPECT_EQ(out, data) << estimate;
  }
  // Data that simply ends early cannot progress.
  ExpectZError([&] { ZDecompressBuffer(packed.data(), size / 2, out, 0); }, "buffer error");
  EXPECT_TRUE(out.empty());
  // Damaged data yields what was decoded before the damage: here a wrong
  // checksum after all of it.
  std::vector<uint8_t> bad = packed;
  bad.back() ^= 0xFF;
  ZDecompressBuffer(bad.data(), size, out, 0);
  EXPECT_EQ(out, data);
  // A small block that inflates hugely stops at the limit.
  const std::vector<uint8_t> bomb = Deflate(std::vector<uint8_t>(50 << 20, 0));
  ZDecompressBuffer(bomb.data(), static_cast<int32_t>(bomb.size()), out, 0, 1 << 20);
  EXPECT_EQ(out.size(), size_t{1} << 20);
  ExpectZError([&] { ZDecompressBuffer(packed.data(), 0, out, 0); }, "buffer error");
}
