#pragma once

// Read-ahead and write-behind buffers in front of any stream, so that codecs
// reading and writing small pieces pay a memory copy instead of a system call.
// Neither wrapper owns the stream it wraps; the wrapped stream must outlive it.

#include <cstdint>
#include <memory>

#include "platform/stream.h"

class TKQBufferedReadStream : public TStream {
 public:
  // The wrapped stream's size is taken once, here. With UseRelativePosition
  // the wrapped stream's current position becomes position 0 of this stream
  // and nothing before it can be reached.
  TKQBufferedReadStream(TStream& InputStream, int32_t BufferSize, bool UseRelativePosition);
  // Leaves the wrapped stream positioned just after what was consumed.
  ~TKQBufferedReadStream() override;

  // Cuts the count at the end of the data and then sets OverPosition.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EKQException "TKQBufferedReadStream cannot write!".
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Clamps to 0 .. size; reaching the end (even exactly) sets OverPosition.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Size as seen by the caller, without moving anything.
  int64_t Size() override { return fSize - fRelativePosition; }

  // The last Read or Seek met the end of the data.
  bool OverPosition() const { return fOverPosition; }

 private:
  void Fill();

  TStream* fStream;
  int32_t fBufferSize;
  std::unique_ptr<uint8_t[]> fMemory;
  int64_t fPosition = 0;      // absolute in the wrapped stream
  int32_t fPositionBuf = 0;   // index in the buffer of the byte at fPosition
  int32_t fBufferFilled = 0;  // bytes the last fill delivered
  int64_t fSize = 0;
  int64_t fRelativePosition = 0;
  bool fOverPosition = false;
};

class TKQBufferedWriteStream : public TStream {
 public:
  TKQBufferedWriteStream(TStream& InputStream, int32_t BufferSize);
  // Flushes what waits. A failure there cannot be reported from a destructor:
  // callers that must know call Flush first.
  ~TKQBufferedWriteStream() override;

  // Returns Count; raises EWriteError when a flush on the way is refused.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Raises EKQException "TKQBufferedWriteStream cannot read!".
  int64_t Read(void* Buffer, int64_t Count) override;
  // Flushes, then forwards to the destination.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // Writes the waiting bytes to the destination; EWriteError when it takes fewer.
  void Flush();

 private:
  TStream* fStream;
  std::unique_ptr<uint8_t[]> fMemory;
  int32_t fBufferSize;
  int32_t fBufferPos = 0;
};
