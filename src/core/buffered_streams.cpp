#include "core/buffered_streams.h"

#include <algorithm>
#include <cstring>

#include "core/defs.h"

// ------------------------------------------------------------------ TKQBufferedReadStream

TKQBufferedReadStream::TKQBufferedReadStream(TStream& InputStream, int32_t BufferSize,
                                             bool UseRelativePosition)
    : fStream(&InputStream), fBufferSize(std::max<int32_t>(BufferSize, 1)) {
  fSize = std::max<int64_t>(InputStream.Size(), 0);
  const int64_t pos = std::clamp<int64_t>(InputStream.Position(), 0, fSize);
  fRelativePosition = UseRelativePosition ? pos : 0;
  fPosition = pos;
  // No larger than what the wrapped stream holds: a small file keeps the
  // heap small (the size is fixed here, reads never pass it).
  fBufferSize = static_cast<int32_t>(std::clamp<int64_t>(fSize, 1, fBufferSize));
  fMemory.reset(new uint8_t[static_cast<size_t>(fBufferSize)]);
  Fill();
}

TKQBufferedReadStream::~TKQBufferedReadStream() {
  try {
    fStream->SetPosition(fPosition);
  } catch (...) {
    // A wrapped stream that refuses to seek back leaves its position where the last fill did.
  }
}

void TKQBufferedReadStream::Fill() {
  fPositionBuf = 0;
  fBufferFilled = 0;
  fStream->SetPosition(fPosition);
  const int64_t want = std::min<int64_t>(fSize - fPosition, fBufferSize);
  if (want <= 0) return;
  const int64_t got = fStream->Read(fMemory.get(), want);
  fBufferFilled = static_cast<int32_t>(std::clamp<int64_t>(got, 0, want));
}

int64_t TKQBufferedReadStream::Read(void* Buffer, int64_t Count) {
  fOverPosition = false;
  if (fSize - fPosition < Count) {
    Count = fSize - fPosition;
    fOverPosition = true;
  }
  if (Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (Count == 1) {
    if (fPositionBuf >= fBufferFilled) Fill();
    if (fPositionBuf >= fBufferFilled) {
      fOverPosition = true;  // the wrapped stream delivered less than its size
      return 0;
    }
    *out = fMemory[fPositionBuf++];
    ++fPosition;
    return 1;
  }
  int64_t done = 0;
  while (Count > 0) {
    if (fPositionBuf >= fBufferFilled && Count >= fBufferSize) {
      // A read of a buffer or more goes straight to the caller's memory,
      // sparing a copy through the buffer (which stays empty).
      fPositionBuf = fBufferFilled = 0;
      fStream->SetPosition(fPosition);
      // A stream that delivers in pieces (a pipe) is read until it gives
      // nothing more, as the buffer's fills would.
      while (Count > 0) {
        const int64_t got = std::clamp<int64_t>(fStream->Read(out + done, Count), 0, Count);
        if (got == 0) break;
        fPosition += got;
        done += got;
        Count -= got;
      }
      if (Count > 0) fOverPosition = true;
      break;
    }
    if (fPositionBuf >= fBufferFilled) {
      Fill();
      // Only bytes the wrapped stream delivered are handed out; when it
      // delivers nothing more the data ends here.
      if (fBufferFilled == 0) {
        fOverPosition = true;
        break;
      }
    }
    const int64_t n = std::min<int64_t>(Count, fBufferFilled - fPositionBuf);
    std::memcpy(out + done, fMemory.get() + fPositionBuf, static_cast<size_t>(n));
    fPositionBuf += static_cast<int32_t>(n);
    fPosition += n;
    done += n;
    Count -= n;
  }
  return done;
}

int64_t TKQBufferedReadStream::Write(const void*, int64_t) {
  throw EKQException("TKQBufferedReadStream cannot write!");
}

int64_t TKQBufferedReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  fOverPosition = false;
  int64_t base;
  if (!KQSeekBase(Origin, fRelativePosition, fPosition, fSize, base)) {
    base = fPosition;
    Offset = 0;
  }
  int64_t target;
  if (__builtin_add_overflow(base, Offset, &target)) target = Offset < 0 ? 0 : fSize;
  // In relative mode nothing before the caller's position 0 is reachable.
  if (target < fRelativePosition) target = fRelativePosition;
  if (target >= fSize) {
    target = fSize;
    fOverPosition = true;
  }
  const int64_t d = target - fPosition + fPositionBuf;
  if (d >= 0 && d <= fBufferFilled) {
    fPositionBuf = static_cast<int32_t>(d);
    fPosition = target;
  } else {
    fPosition = target;
    Fill();
  }
  return fPosition - fRelativePosition;
}

// ------------------------------------------------------------------ TKQBufferedWriteStream

TKQBufferedWriteStream::TKQBufferedWriteStream(TStream& InputStream, int32_t BufferSize)
    : fStream(&InputStream), fBufferSize(std::max<int32_t>(BufferSize, 1)) {
  fMemory.reset(new uint8_t[static_cast<size_t>(fBufferSize)]);
}

TKQBufferedWriteStream::~TKQBufferedWriteStream() {
  try {
    Flush();
  } catch (...) {
    // Destructors cannot report; Flush() before destruction does.
  }
}

void TKQBufferedWriteStream::Flush() {
  if (fBufferPos == 0) return;
  const int64_t want = fBufferPos;
  const int64_t got = fStream->Write(fMemory.get(), want);
  // The waiting bytes are dropped either way, so a retry cannot duplicate data.
  fBufferPos = 0;
  if (got != want) throw EWriteError("Stream write error");
}

int64_t TKQBufferedWriteStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = std::min<int64_t>(fBufferSize - fBufferPos, Count - done);
    std::memcpy(fMemory.get() + fBufferPos, in + done, static_cast<size_t>(n));
    fBufferPos += static_cast<int32_t>(n);
    done += n;
    if (fBufferPos == fBufferSize) Flush();
  }
  return Count;
}

int64_t TKQBufferedWriteStream::Read(void*, int64_t) {
  throw EKQException("TKQBufferedWriteStream cannot read!");
}

int64_t TKQBufferedWriteStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  Flush();
  return fStream->Seek(Offset, Origin);
}
