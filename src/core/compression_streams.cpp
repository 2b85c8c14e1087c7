#include "core/compression_streams.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/thread_pool.h"
#include "platform/bound_library.h"

namespace {

constexpr size_t kBufferSize = 65536;
constexpr int64_t kSkipPiece = 8192;
constexpr const char* kInvalidOp = "Invalid ZStream operation!";

template <typename E>
int Check(int code) {
  if (code < 0) throw E(KQZLibMessage(code));
  return code;
}

}  // namespace

const char* KQZLibMessage(int Code) {
  switch (Code) {
    case 2:
      return "need dictionary";
    case 1:
      return "stream end";
    case 0:
      return "";
    case -1:
      return "file error";
    case -2:
      return "stream error";
    case -3:
      return "data error";
    case -4:
      return "insufficient memory";
    case -5:
      return "buffer error";
    case -6:
      return "incompatible version";
    default:
      return "";
  }
}

// ---------------------------------------------------------------- base

TCustomZStream::TCustomZStream(TStream& Stream)
    : FStream(&Stream),
      FStreamPos(Stream.Position()),
      FZStream(std::make_unique<z_stream_s>()),
      FBuffer(kBufferSize) {
  std::memset(FZStream.get(), 0, sizeof(z_stream_s));
}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

// ---------------------------------------------------------------- compression

TZCompressionStream::TZCompressionStream(TStream& Dest, TZCompressionLevel CompressionLevel,
                                         int32_t WindowBits)
    : TCustomZStream(Dest) {
  static constexpr int kLevels[] = {0, 1, Z_DEFAULT_COMPRESSION, 9};
  const int level = kLevels[std::clamp<int>(CompressionLevel, zcNone, zcMax)];
  FZStream->next_out = FBuffer.data();
  FZStream->avail_out = kBufferSize;
  Check<EZCompressionError>(deflateInit(FZStream.get(), level));
  fInitDone = true;
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers who need to know call Finish.
  }
  if (fInitDone) deflateEnd(FZStream.get());
}

void TZCompressionStream::Finish() {
  if (fFinished) return;
  fFinished = true;
  FZStream->next_in = nullptr;
  FZStream->avail_in = 0;
  if (FStream->Position() != FStreamPos) FStream->SetPosition(FStreamPos);
  for (;;) {
    const int r = Check<EZCompressionError>(deflate(FZStream.get(), Z_FINISH));
    const size_t used = kBufferSize - FZStream->avail_out;
    if (used > 0) FStream->WriteBuffer(FBuffer.data(), static_cast<int64_t>(used));
    FZStream->next_out = FBuffer.data();
    FZStream->avail_out = kBufferSize;
    if (r == Z_STREAM_END) break;
  }
  FStreamPos = FStream->Position();
}

int64_t TZCompressionStream::Read(void*, int64_t) {
  throw EZCompressionError(kInvalidOp);
}

int64_t TZCompressionStream::Write(const void* Buffer, int64_t Count) {
  if (fFinished) throw EZCompressionError(kInvalidOp);
  if (Count <= 0) return 0;
  if (FStream->Position() != FStreamPos) FStream->SetPosition(FStreamPos);
  auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t left = Count;
  while (left > 0) {
    // zlib counts in 32 bits: feed huge buffers in pieces.
    const auto piece = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
    FZStream->next_in = const_cast<Bytef*>(in);
    FZStream->avail_in = piece;
    while (FZStream->avail_in > 0) {
      Check<EZCompressionError>(deflate(FZStream.get(), Z_NO_FLUSH));
      if (FZStream->avail_out == 0) {
        FStream->WriteBuffer(FBuffer.data(), kBufferSize);
        FZStream->next_out = FBuffer.data();
        FZStream->avail_out = kBufferSize;
        FStreamPos = FStream->Position();
        DoProgress();
      }
    }
    in += piece;
    left -= piece;
  }
  return Count;
}

int64_t TZCompressionStream::Seek(int64_t, TSeekOrigin) {
  return static_cast<int64_t>(FZStream->total_in);
}

float TZCompressionStream::CompressionRate() const {
  if (FZStream->total_in == 0) return 0;
  return static_cast<float>(
      (1.0 - static_cast<double>(FZStream->total_out) / static_cast<double>(FZStream->total_in)) *
      100.0);
}

// ---------------------------------------------------------------- chunked compression

// libdeflate makes the pieces of a chunked stream, several times faster than
// zlib at the same level. It is bound on first use: few programs ever write
// one. Without it zlib makes them.
namespace kqdeflate {

static_assert(LIBDEFLATE_VERSION_MAJOR == 1, "the library's file name follows its major version");
KQ_BOUND_LIBRARY(Deflate, "libdeflate.so.0")

KQ_BOUND_FUNCTION(Deflate, libdeflate_alloc_compressor);
KQ_BOUND_FUNCTION(Deflate, libdeflate_deflate_compress);
KQ_BOUND_FUNCTION(Deflate, libdeflate_deflate_compress_bound);
KQ_BOUND_FUNCTION(Deflate, libdeflate_adler32);
KQ_BOUND_RELEASE(Deflate, libdeflate_free_compressor);

// Whether it is there. Its absence fails nothing, so it leaves no reason in
// KQServiceError (asked as a probe asks).
bool Present() {
  TKQServiceProbe quiet;
  return Deflate().Available();
}

}  // namespace kqdeflate

TKQBoundLibrary& KQDeflateLibrary() {
  return kqdeflate::Deflate();
}

namespace {

// Deflate's window: a chunk may refer this far back into the input before it.
constexpr int64_t kWindow = 32768;

// The input libdeflate compresses at a time: small enough that it makes one
// block of it, which is what lets the pieces be joined without decoding them.
constexpr int64_t kPiece = 8192;

// Bits of a raw deflate stream, first bit lowest; reads nothing past Limit.
struct TBitReader {
  const uint8_t* Data;
  uint64_t Pos, Limit;
  bool Has(uint64_t Count) const { return Pos + Count <= Limit; }
  // Count <= 16 bits, which the caller made sure of with Has.
  uint32_t Take(int Count) {
    uint32_t v = 0;
    for (int i = 0; i < Count; ++i, ++Pos)
      v |= static_cast<uint32_t>((Data[Pos >> 3] >> (Pos & 7)) & 1) << i;
    return v;
  }
};

// A canonical Huffman code by its lengths, for decoding a block's header.
struct THuffman {
  uint16_t Count[16] = {};
  uint16_t Symbol[320] = {};
  // False when the lengths over-subscribe the code.
  bool Build(const uint8_t* Lengths, int N) {
    for (int i = 0; i < N; ++i) ++Count[Lengths[i]];
    Count[0] = 0;
    int left = 1;
    for (int l = 1; l < 16; ++l) {
      left = 2 * left - Count[l];
      if (left < 0) return false;
    }
    uint16_t offset[16] = {};
    for (int l = 1; l < 15; ++l) offset[l + 1] = static_cast<uint16_t>(offset[l] + Count[l]);
    for (int i = 0; i < N; ++i)
      if (Lengths[i]) Symbol[offset[Lengths[i]]++] = static_cast<uint16_t>(i);
    return true;
  }
  // One symbol, a bit at a time; -1 for a code that is not there.
  int Decode(TBitReader& B) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; ++l) {
      if (!B.Has(1)) return -1;
      code |= static_cast<int>(B.Take(1));
      const int count = Count[l];
      if (code - count < first) return Symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// libdeflate's level for a zlib level. Its 6 stops looking for better
// matches where zlib's lazy matching still gains, which on flat pictures
// (documents, masks) makes files more than twice zlib's size; its 7 matches
// zlib's 6 there, at the same speed elsewhere.
int FastLevel(int ZlibLevel) {
  return ZlibLevel < 0 || ZlibLevel == 6 ? 7 : ZlibLevel;
}

}  // namespace

int64_t KQDeflateOneBlockEnd(const uint8_t* Data, size_t Size) {
  if (Size == 0 || !(Data[0] & 1)) return -1;
  const uint64_t total = uint64_t{Size} * 8;
  const int type = (Data[0] >> 1) & 3;
  if (type == 0) {  // stored: the length follows on the next byte
    if (Size < 5) return -1;
    const uint32_t len = Data[1] | Data[2] << 8, nlen = Data[3] | Data[4] << 8;
    return (len ^ 0xFFFF) == nlen && Size == 5 + size_t{len} ? static_cast<int64_t>(total) : -1;
  }
  // A block of the fixed codes ends with seven zero bits, which the zero
  // bits after it hide.
  if (type != 2) return -1;
  TBitReader b{Data, 3, total};
  if (!b.Has(14)) return -1;
  const int hlit = static_cast<int>(b.Take(5)) + 257, hdist = static_cast<int>(b.Take(5)) + 1,
            hclen = static_cast<int>(b.Take(4)) + 4;
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint8_t lengths[320] = {};
  if (hlit > 286 || hdist > 30 || !b.Has(3 * uint64_t(hclen))) return -1;
  for (int i = 0; i < hclen; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(b.Take(3));
  THuffman lengthCode;
  if (!lengthCode.Build(lengths, 19)) return -1;
  std::memset(lengths, 0, sizeof lengths);
  for (int i = 0; i < hlit + hdist;) {
    const int s = lengthCode.Decode(b);
    if (s < 0) return -1;
    if (s < 16) {
      lengths[i++] = static_cast<uint8_t>(s);
      continue;
    }
    int repeat, value = 0;
    if (s == 16) {
      if (i == 0 || !b.Has(2)) return -1;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(b.Take(2));
    } else if (s == 17) {
      if (!b.Has(3)) return -1;
      repeat = 3 + static_cast<int>(b.Take(3));
    } else {
      if (!b.Has(7)) return -1;
      repeat = 11 + static_cast<int>(b.Take(7));
    }
    if (i + repeat > hlit + hdist) return -1;
    while (repeat-- > 0) lengths[i++] = static_cast<uint8_t>(value);
  }
  // The end-of-block code: the canonical code of symbol 256.
  const int L = lengths[256];
  if (L == 0) return -1;
  int count[16] = {};
  for (int i = 0; i < hlit; ++i) ++count[lengths[i]];
  count[0] = 0;
  uint32_t code = 0;
  for (int l = 1; l < L; ++l) code = (code + count[l]) << 1;
  for (int i = 0; i < 256; ++i) code += lengths[i] == L;
  // As it lies in the stream: its first (highest) bit lowest.
  uint32_t eob = 0;
  for (int i = 0; i < L; ++i) eob |= ((code >> (L - 1 - i)) & 1u) << i;
  // The block ends with that code and up to seven zero bits: the one place
  // where the code fits, else the bytes alone cannot tell.
  int64_t found = -1;
  for (int pad = 0; pad < 8; ++pad) {
    const uint64_t end = total - pad;
    if (end < b.Pos + L) break;
    if (pad > 0 && (Data[Size - 1] >> (8 - pad)) != 0) break;
    TBitReader t{Data, end - L, end};
    if (t.Take(L) != eob) continue;
    if (found >= 0) return -1;
    found = static_cast<int64_t>(end);
  }
  return found;
}

TKQDeflateLastBlockFinder::TKQDeflateLastBlockFinder() : fZ(std::make_unique<z_stream_s>()) {}

TKQDeflateLastBlockFinder::~TKQDeflateLastBlockFinder() {
  if (fInit) inflateEnd(fZ.get());
}

bool TKQDeflateLastBlockFinder::Find(const uint8_t* Data, size_t Size, int64_t Expected,
                                     TKQDeflateLastBlock& Out) {
  if (Size == 0 || Size > UINT32_MAX) return false;
  z_stream& z = *fZ;
  if (!fInit) {
    z = z_stream{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    fInit = true;
  } else if (inflateReset(&z) != Z_OK) {
    return false;
  }
  // The data inflated goes nowhere: inflate keeps its own window when the
  // room it writes to is given again.
  uint8_t sink[16384];
  z.next_in = const_cast<Bytef*>(Data);
  z.avail_in = static_cast<uInt>(Size);
  z.avail_out = 0;
  int64_t start = 0;
  for (;;) {
    if (z.avail_out == 0) {
      z.next_out = sink;
      z.avail_out = sizeof sink;
    }
    // Stops at the end of each block, the bits of the last byte it took
    // that it has not used in data_type's low bits, 64 when that block was
    // the last and 128 at a block's end.
    if (inflate(&z, Z_BLOCK) != Z_OK || int64_t(z.total_out) > Expected) return false;
    if (!(z.data_type & 128)) continue;
    const int64_t at = int64_t(Size - z.avail_in) * 8 - (z.data_type & 63);
    if (!(z.data_type & 64)) {
      start = at;
      continue;
    }
    Out = {start, at};
    return int64_t(z.total_out) == Expected;
  }
}

bool KQDeflateLastBlock(const uint8_t* Data, size_t Size, int64_t Expected,
                        TKQDeflateLastBlock& Out) {
  TKQDeflateLastBlockFinder finder;
  return finder.Find(Data, Size, Expected, Out);
}

struct TZChunkedCompressionStream::TChunk {
  z_stream z{};
  bool init = false;
  libdeflate_compressor* fast = nullptr;
  TKQDeflateLastBlockFinder lastBlock;
  std::vector<uint8_t> out;
  size_t used = 0;
  uLong adler = 0;
  int64_t length = 0;
  ~TChunk() {
    if (init) deflateEnd(&z);
    if (fast) kqdeflate::libdeflate_free_compressor(fast);
  }
  TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  // Raw deflate of Length bytes at In, after Dict bytes before it; Last
  // ends the data, else the chunk ends on a byte boundary with an empty
  // stored block, as a sync flush ends it. Fast: libdeflate makes what it
  // can (it takes no dictionary), zlib with the dictionary the rest.
  void Compress(int Level, bool Fast, const uint8_t* In, int64_t Length, int64_t Dict,
                bool Last) {
    length = Length;
    // libdeflate's checksum is the same number, made several times faster.
    adler = Fast ? kqdeflate::libdeflate_adler32(1, In, static_cast<size_t>(Length))
                 : adler32(adler32(0, Z_NULL, 0), In, static_cast<uInt>(Length));
    used = 0;
    if (!Fast) return ZlibPiece(Level, In, Length, Dict, Last);
    // Data that hardly compresses (noise, grainy photographs) gains next
    // to nothing from a long history, and libdeflate takes much longer over
    // it the longer its input: such a chunk goes in pieces, each compressed
    // on its own. The first piece tells.
    if (Length > kPiece && FastPiece(Level, In, kPiece, false) && used * 20 > kPiece * 17) {
      for (int64_t at = kPiece; at < Length;) {
        const int64_t n = std::min(kPiece, Length - at);
        const bool last = Last && at + n == Length;
        if (!FastPiece(Level, In + at, n, last))
          ZlibPiece(Level, In + at, n, std::min(kWindow, Dict + at), last);
        at += n;
      }
      return;
    }
    used = 0;
    if (!FastWhole(Level, In, Length, Last)) ZlibPiece(Level, In, Length, Dict, Last);
  }

 private:
  void Room(size_t Bytes) {
    if (out.size() < used + Bytes) out.resize(used + Bytes);
  }

  // Not the last block after all: the block that begins at bit Start and
  // ends at bit End of what the chunk holds from `used` on loses its final
  // flag and is followed by an empty stored block (three zero bits, zero
  // bits to the byte's end, its empty length), which ends on a byte.
  void Join(int64_t Start, int64_t End) {
    uint8_t* p = out.data() + used;
    p[Start >> 3] = static_cast<uint8_t>(p[Start >> 3] & ~(1u << (Start & 7)));
    const auto endByte = static_cast<size_t>(End >> 3);
    const int endBit = static_cast<int>(End & 7);
    const size_t keep = static_cast<size_t>((End + 3 + 7) >> 3);
    if (endBit) p[endByte] = static_cast<uint8_t>(p[endByte] & ((1u << endBit) - 1));
    for (size_t i = endBit ? endByte + 1 : endByte; i < keep; ++i) p[i] = 0;
    static constexpr uint8_t kEmpty[4] = {0, 0, 0xFF, 0xFF};
    std::memcpy(p + keep, kEmpty, 4);
    used += keep + 4;
  }

  // Length bytes by libdeflate into what the chunk holds; the size written,
  // 0 when it could not.
  size_t Fast(int Level, const uint8_t* In, int64_t Length) {
    if (!fast) {
      fast = kqdeflate::libdeflate_alloc_compressor(FastLevel(Level));
      if (!fast) throw std::bad_alloc();
    }
    const auto n = static_cast<size_t>(Length);
    const size_t bound = kqdeflate::libdeflate_deflate_compress_bound(fast, n);
    // The bound, and the empty stored block that ends a chunk.
    Room(bound + 8);
    return kqdeflate::libdeflate_deflate_compress(fast, In, n, out.data() + used, bound);
  }

  // One piece, joined after what the chunk holds when its bytes show where
  // its one block ends; false when they do not (nothing kept then).
  bool FastPiece(int Level, const uint8_t* In, int64_t Length, bool Last) {
    if (Length <= 0) return false;
    const size_t got = Fast(Level, In, Length);
    if (got == 0) return false;
    if (Last) {
      used += got;
      return true;
    }
    const int64_t end = KQDeflateOneBlockEnd(out.data() + used, got);
    if (end < 0) return false;
    Join(0, end);
    return true;
  }

  // The whole chunk, which libdeflate ends with a final block: that block
  // is found by inflating the chunk block by block. False when that cannot
  // be done (nothing kept then).
  bool FastWhole(int Level, const uint8_t* In, int64_t Length, bool Last) {
    if (Length <= 0) return false;
    const size_t got = Fast(Level, In, Length);
    if (got == 0) return false;
    if (Last) {
      used += got;
      return true;
    }
    TKQDeflateLastBlock last;
    if (!lastBlock.Find(out.data() + used, got, Length, last)) return false;
    Join(last.Start, last.End);
    return true;
  }

  void ZlibPiece(int Level, const uint8_t* In, int64_t Length, int64_t Dict, bool Last) {
    if (!init) {
      Check<EZCompressionError>(
          deflateInit2(&z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
      init = true;
    } else {
      Check<EZCompressionError>(deflateReset(&z));
    }
    if (Dict > 0)
      Check<EZCompressionError>(deflateSetDictionary(&z, In - Dict, static_cast<uInt>(Dict)));
    // Room for the worst case and the flush's marker; grown should it not do.
    Room(deflateBound(&z, static_cast<uLong>(Length)) + 64);
    z.next_in = const_cast<Bytef*>(In);
    z.avail_in = static_cast<uInt>(Length);
    const int flush = Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z.next_out = out.data() + used;
      z.avail_out = static_cast<uInt>(out.size() - used);
      const int r = deflate(&z, flush);
      if (r != Z_BUF_ERROR) Check<EZCompressionError>(r);
      used = out.size() - z.avail_out;
      if (Last && r == Z_STREAM_END) break;
      // A flush that had just filled the room answers "no progress" when
      // asked again: it was complete.
      if (!Last && z.avail_in == 0 && (z.avail_out > 0 || r == Z_BUF_ERROR)) break;
      if (z.avail_out > 0 && r == Z_BUF_ERROR) throw EZCompressionError(KQZLibMessage(r));
      if (z.avail_out == 0) out.resize(out.size() * 2);
    }
  }
};

TZChunkedCompressionStream::TZChunkedCompressionStream(TStream& Dest,
                                                       TZCompressionLevel CompressionLevel,
                                                       int32_t Threads, int64_t ChunkSize)
    : fDest(Dest),
      fThreads(std::max(Threads, 1)),
      // A chunk's dictionary lies wholly in the chunk before it.
      fChunkSize(std::clamp<int64_t>(ChunkSize, kWindow, 1 << 30)) {
  static constexpr int kLevels[] = {0, 1, Z_DEFAULT_COMPRESSION, 9};
  fLevel = kLevels[std::clamp<int>(CompressionLevel, zcNone, zcMax)];
  fFast = kqdeflate::Present();
  fInput.resize(static_cast<size_t>(kWindow + fThreads * fChunkSize));
}

TZChunkedCompressionStream::~TZChunkedCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers who need to know call Finish.
  }
}

void TZChunkedCompressionStream::RunBatch(bool Last) {
  const int64_t count = Last ? std::max<int64_t>((fPending + fChunkSize - 1) / fChunkSize, 1)
                             : fPending / fChunkSize;
  while (fChunks.size() < static_cast<size_t>(count)) fChunks.push_back(std::make_unique<TChunk>());
  const uint8_t* start = fInput.data() + fKept;
  KQRunRowBands(static_cast<int32_t>(count), static_cast<int32_t>(count), fThreads,
                [&](const TKQRowBand& band) {
                  for (int32_t k = band.First; k < band.End; ++k) {
                    const int64_t at = k * fChunkSize;
                    fChunks[static_cast<size_t>(k)]->Compress(
                        fLevel, fFast, start + at, std::min(fChunkSize, fPending - at),
                        k == 0 ? fKept : kWindow, Last && k == count - 1);
                  }
                });
  // The last 32 KB of input stay as the next chunk's dictionary.
  const int64_t keep = std::min(fKept + fPending, kWindow);
  std::memmove(fInput.data(), fInput.data() + fKept + fPending - keep, static_cast<size_t>(keep));
  fKept = keep;
  fPending = 0;
  if (!fHeaderDone) {
    fHeaderDone = true;
    // Deflate with a 32 KB window and no preset dictionary, with the level
    // flags zlib gives its own streams.
    const int level = fLevel < 0 ? 6 : fLevel;
    const int flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint8_t header[2] = {0x78, static_cast<uint8_t>(flags << 6)};
    header[1] = static_cast<uint8_t>(header[1] + (31 - (0x7800 + header[1]) % 31) % 31);
    fDest.WriteBuffer(header, 2);
  }
  for (int64_t k = 0; k < count; ++k) {
    const TChunk& c = *fChunks[static_cast<size_t>(k)];
    fAdler = adler32_combine(fAdler, c.adler, static_cast<z_off_t>(c.length));
    fDest.WriteBuffer(c.out.data(), static_cast<int64_t>(c.used));
  }
}

void TZChunkedCompressionStream::Finish() {
  if (fFinished) return;
  fFinished = true;
  RunBatch(true);
  const uint8_t trailer[4] = {static_cast<uint8_t>(fAdler >> 24), static_cast<uint8_t>(fAdler >> 16),
                              static_cast<uint8_t>(fAdler >> 8), static_cast<uint8_t>(fAdler)};
  fDest.WriteBuffer(trailer, 4);
  fChunks.clear();
  std::vector<uint8_t>().swap(fInput);
}

int64_t TZChunkedCompressionStream::Read(void*, int64_t) {
  throw EZCompressionError(kInvalidOp);
}

int64_t TZChunkedCompressionStream::Write(const void* Buffer, int64_t Count) {
  if (fFinished) throw EZCompressionError(kInvalidOp);
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  const int64_t room = fThreads * fChunkSize;
  for (int64_t left = Count; left > 0;) {
    // A full batch goes only once more input follows: the last chunk of
    // all is compressed by Finish, which ends the data.
    if (fPending == room) RunBatch(false);
    const int64_t n = std::min(left, room - fPending);
    std::memcpy(fInput.data() + fKept + fPending, in, static_cast<size_t>(n));
    fPending += n;
    fTotalIn += n;
    in += n;
    left -= n;
  }
  return Count;
}

int64_t TZChunkedCompressionStream::Seek(int64_t, TSeekOrigin) {
  return fTotalIn;
}

// ---------------------------------------------------------------- decompression

TZDecompressionStream::TZDecompressionStream(TStream& Source)
    : TCustomZStream(Source), fStartPos(FStreamPos) {
  FZStream->next_in = FBuffer.data();
  FZStream->avail_in = 0;
  Check<EZDecompressionError>(inflateInit(FZStream.get()));
}

TZDecompressionStream::~TZDecompressionStream() {
  inflateEnd(FZStream.get());
}

int64_t TZDecompressionStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FStream->Position() != FStreamPos) FStream->SetPosition(FStreamPos);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t room = Count;
  while (room > 0 && fLastResult != Z_STREAM_END) {
    if (FZStream->avail_in == 0) {
      const int64_t got = FStream->Read(FBuffer.data(), kBufferSize);
      if (got <= 0) return Count - room;
      FZStream->next_in = FBuffer.data();
      FZStream->avail_in = static_cast<uInt>(got);
      FStreamPos = FStream->Position();
      DoProgress();
    }
    const auto piece = static_cast<uInt>(std::min<int64_t>(room, 1 << 30));
    FZStream->next_out = out;
    FZStream->avail_out = piece;
    fLastResult = Check<EZDecompressionError>(inflate(FZStream.get(), Z_NO_FLUSH));
    // No dictionary is ever set: inflate would ask again forever.
    if (fLastResult == Z_NEED_DICT) throw EZDecompressionError(KQZLibMessage(Z_NEED_DICT));
    const uInt produced = piece - FZStream->avail_out;
    out += produced;
    room -= produced;
  }
  if (fLastResult == Z_STREAM_END && FZStream->avail_in > 0) {
    // Give back what follows the compressed data, so the caller can read it.
    FStreamPos = FStream->Seek(-static_cast<int64_t>(FZStream->avail_in), soCurrent);
    FZStream->avail_in = 0;
  }
  return Count - room;
}

bool TZDecompressionStream::Complete() const {
  return fLastResult == Z_STREAM_END;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) {
  throw EZDecompressionError(kInvalidOp);
}

void TZDecompressionStream::Skip(int64_t Count) {
  uint8_t buf[kSkipPiece];
  while (Count > 0) {
    const int64_t n = std::min(Count, kSkipPiece);
    ReadBuffer(buf, n);
    Count -= n;
  }
}

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const auto delivered = static_cast<int64_t>(FZStream->total_out);
  if (Origin == soBeginning && Offset == 0) {
    Check<EZDecompressionError>(inflateReset(FZStream.get()));
    FZStream->next_in = FBuffer.data();
    FZStream->avail_in = 0;
    fLastResult = Z_OK;
    FStream->SetPosition(fStartPos);
    FStreamPos = fStartPos;
  } else if (Origin == soCurrent && Offset >= 0) {
    Skip(Offset);
  } else if (Origin == soBeginning && Offset >= delivered) {
    // Moving to where the stream already stands changes nothing.
    Skip(Offset - delivered);
  } else if (Origin == soEnd && Offset == 0) {
    uint8_t buf[kSkipPiece];
    while (Read(buf, kSkipPiece) > 0) {
    }
  } else {
    throw EZDecompressionError(kInvalidOp);
  }
  return static_cast<int64_t>(FZStream->total_out);
}

// ---------------------------------------------------------------- whole buffers

void ZDecompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Out,
                       int32_t OutEstimate, int64_t MaxOutSize) {
  Out.clear();
  const int64_t inSize = std::max<int32_t>(InSize, 0);
  const int64_t step = std::max<int64_t>((inSize + 255) / 256 * 256, 256);
  const int64_t cap = std::max<int64_t>(MaxOutSize, 0);
  z_stream z{};
  z.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  z.avail_in = static_cast<uInt>(inSize);
  Check<EZDecompressionError>(inflateInit(&z));
  try {
    int64_t room = std::min<int64_t>(OutEstimate > 0 ? OutEstimate : step, cap);
    Out.resize(static_cast<size_t>(room));
    for (;;) {
      z.next_out = Out.data() + z.total_out;
      z.avail_out = static_cast<uInt>(Out.size() - z.total_out);
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END || r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR) break;
      if (r < 0) throw EZDecompressionError(KQZLibMessage(r));
      if (static_cast<int64_t>(z.total_out) >= cap) break;
      room = std::min<int64_t>(static_cast<int64_t>(z.total_out) + step, cap);
      Out.resize(static_cast<size_t>(room));
    }
  } catch (...) {
    inflateEnd(&z);
    Out.clear();
    Out.shrink_to_fit();
    throw;
  }
  const int endResult = inflateEnd(&z);
  Out.resize(static_cast<size_t>(z.total_out));
  Out.shrink_to_fit();
  if (endResult < 0) {
    Out.clear();
    throw EZDecompressionError(KQZLibMessage(endResult));
  }
}
