#include "core/compression_streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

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
