#pragma once

// Deflate streams in the zlib format (two-byte header, deflate data,
// Adler-32 trailer; 15-bit window): a write-only stream that compresses into
// a destination stream (and one that compresses its chunks on several
// threads), a read-only stream that inflates from a source stream, and
// whole-buffer inflation. The compressed side always moves
// through a 64 KB buffer owned by the stream; neither stream owns the
// wrapped one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/object.h"
#include "platform/stream.h"

struct z_stream_s;

class EZLibError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EZCompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

enum TZCompressionLevel : int { zcNone, zcFastest, zcDefault, zcMax };

// zlib's text for a result code ("stream error", "data error", ...).
const char* KQZLibMessage(int Code);

class TCustomZStream : public TStream {
 public:
  ~TCustomZStream() override;
  // Called after each 64 KB of compressed data moves.
  TNotifyEvent OnProgress;

 protected:
  explicit TCustomZStream(TStream& Stream);
  void DoProgress();

  TStream* FStream;
  int64_t FStreamPos;
  std::unique_ptr<z_stream_s> FZStream;
  std::vector<uint8_t> FBuffer;
};

class TZCompressionStream final : public TCustomZStream {
 public:
  // WindowBits is accepted for callers that pass it; the stream always uses 15.
  explicit TZCompressionStream(TStream& Dest, TZCompressionLevel CompressionLevel = zcDefault,
                               int32_t WindowBits = 15);
  // Finishes the data (errors are swallowed here: call Finish to see them).
  ~TZCompressionStream() override;

  // Writes the rest of the compressed data; later Writes raise. Idempotent.
  void Finish();

  // EZCompressionError "Invalid ZStream operation!".
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Ignores its arguments: the count of bytes accepted so far.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // (1 - compressed / accepted) x 100; 0 before anything was written.
  float CompressionRate() const;

 private:
  bool fFinished = false;
  bool fInitDone = false;
};

// A zlib stream whose input is cut into chunks of ChunkSize bytes, each
// compressed by itself on up to Threads threads at once, ended on a byte
// boundary by an empty stored block (the last one ends the data), and
// joined into one stream with the combined Adler-32. libdeflate, when
// present, compresses a chunk without the input before it: whole, or in
// pieces of 8 KB when its first piece compresses to more than 85%;
// what it cannot join, and everything without it, zlib compresses with the
// 32 KB before it as its dictionary. The bytes written do not depend on Threads.
// It holds about Threads x (2 x ChunkSize + a coder's state), whatever is
// written through it. Compressed data goes to Dest as each batch of chunks
// is done, through WriteBuffer; a coder that fails raises
// EZCompressionError.
class TZChunkedCompressionStream final : public TStream {
 public:
  static constexpr int64_t kDefaultChunkSize = 262144;
  TZChunkedCompressionStream(TStream& Dest, TZCompressionLevel CompressionLevel, int32_t Threads,
                             int64_t ChunkSize = kDefaultChunkSize);
  // Finishes the data (errors are swallowed here: call Finish to see them).
  ~TZChunkedCompressionStream() override;

  // Compresses what is left and writes the checksum; later Writes raise.
  // Idempotent.
  void Finish();

  // EZCompressionError "Invalid ZStream operation!".
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Ignores its arguments: the count of bytes accepted so far.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  struct TChunk;
  void RunBatch(bool Last);

  TStream& fDest;
  int fLevel;
  bool fFast = false;  // libdeflate makes the pieces
  int32_t fThreads;
  int64_t fChunkSize;
  // The window kept from earlier input (fKept bytes), then the pending input.
  std::vector<uint8_t> fInput;
  int64_t fKept = 0;
  int64_t fPending = 0;
  int64_t fTotalIn = 0;
  unsigned long fAdler = 1;
  bool fHeaderDone = false;
  bool fFinished = false;
  std::vector<std::unique_ptr<TChunk>> fChunks;
};

// libdeflate, bound on first use (tests make it missing).
class TKQBoundLibrary;
TKQBoundLibrary& KQDeflateLibrary();

// The bit just past the end of Size bytes of raw deflate data that are one
// final block, when the bytes alone show where it ends (the code that ends
// the block fits in one place before the zero bits that fill the last
// byte); -1 otherwise (several blocks, a block of the fixed codes, a place
// the bytes do not settle, data that is not deflate).
int64_t KQDeflateOneBlockEnd(const uint8_t* Data, size_t Size);

// Where the last block of Size bytes of raw deflate data begins and where
// it ends, in bits from the first byte's lowest; false when the bytes are
// not one whole deflate stream of Expected bytes (bad data, cut short, a
// different length). It inflates them to find that out.
struct TKQDeflateLastBlock {
  int64_t Start = 0, End = 0;
};
bool KQDeflateLastBlock(const uint8_t* Data, size_t Size, int64_t Expected,
                        TKQDeflateLastBlock& Out);

// The same, keeping its inflater (its state and window) from call to call,
// so that finding the last block of chunk after chunk allocates once.
class TKQDeflateLastBlockFinder {
 public:
  TKQDeflateLastBlockFinder();
  ~TKQDeflateLastBlockFinder();
  TKQDeflateLastBlockFinder(const TKQDeflateLastBlockFinder&) = delete;
  TKQDeflateLastBlockFinder& operator=(const TKQDeflateLastBlockFinder&) = delete;
  bool Find(const uint8_t* Data, size_t Size, int64_t Expected, TKQDeflateLastBlock& Out);

 private:
  std::unique_ptr<z_stream_s> fZ;
  bool fInit = false;
};

class TZDecompressionStream final : public TCustomZStream {
 public:
  explicit TZDecompressionStream(TStream& Source);
  ~TZDecompressionStream() override;

  // Up to Count bytes; fewer only at the end of the data or of the source.
  // Damaged data raises EZDecompressionError with zlib's text ("data error",
  // "need dictionary" for data that asks for a preset dictionary).
  // At the end of the data the source is left just after it.
  int64_t Read(void* Buffer, int64_t Count) override;
  // EZDecompressionError "Invalid ZStream operation!".
  int64_t Write(const void* Buffer, int64_t Count) override;
  // To 0 from the beginning rewinds; forward moves read and discard;
  // 0 from the end reads to the end; anything backward raises
  // "Invalid ZStream operation!". Answers the bytes delivered so far.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The data's end and its checksum have been read (a source that ended
  // before them was cut short).
  bool Complete() const;

 private:
  void Skip(int64_t Count);
  int64_t fStartPos;
  int fLastResult = 0;
};

// Inflates a whole zlib block. Output room starts at OutEstimate bytes (or
// one step: InSize rounded up to 256) and grows a step at a time, never past
// MaxOutSize (output stops there). Damaged data yields the bytes decoded up
// to the damage; data that ends early raises EZDecompressionError "buffer error".
void ZDecompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Out,
                       int32_t OutEstimate, int64_t MaxOutSize = INT32_MAX);
