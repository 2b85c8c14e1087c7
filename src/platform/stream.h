#pragma once

// The framework's stream base and its in-memory stream. The library's own
// streams (files, buffering, compression, hashing) derive from TStream.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/object.h"

enum TSeekOrigin : int { soBeginning, soCurrent, soEnd };

// Where a seek from Origin counts from, given the stream's Start, Current
// position and End; false for an origin outside the three.
inline bool KQSeekBase(TSeekOrigin Origin, int64_t Start, int64_t Current, int64_t End,
                       int64_t& Base) {
  switch (Origin) {
    case soBeginning: Base = Start; return true;
    case soCurrent: Base = Current; return true;
    case soEnd: Base = End; return true;
  }
  return false;
}

class KQ_API EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // SystemError: the errno value the system gave for the failure, so that
  // a caller can say why in the user's words (0 when no system call failed).
  EStreamError(const std::string& What, int SystemError)
      : std::runtime_error(What), fSystemError(SystemError) {}
  int SystemError() const { return fSystemError; }

 private:
  int fSystemError = 0;
};
class KQ_API EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class KQ_API EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class KQ_API EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class KQ_API EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// The run-time library's input/output error (a temporary file that cannot be made).
class KQ_API EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KQ_API TStream : public TObject {
 public:
  // Reads up to Count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes up to Count bytes; returns how many were written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position; soEnd adds the (zero or negative) offset to the size.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

  // Whole transfers: EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position (Count 0: all of Source from its start).
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A growable stream held in memory. Its capacity grows geometrically; large
// capacities are mapped from the system (see memory_map.h), so growing moves
// no bytes. Bytes a write skips over and a larger SetSize adds read as zero.
class KQ_API TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return fSize; }
  // EStreamError when the memory cannot be had.
  void SetSize(int64_t NewSize) override;
  void Clear();

  uint8_t* Memory() { return fData; }
  const uint8_t* Memory() const { return fData; }
  void LoadFromStream(TStream& Source);
  void SaveToStream(TStream& Dest);

 private:
  // Makes room for Count bytes; false when the memory cannot be had.
  bool Reserve(int64_t Count);
  // Sets the size without clearing what lies beyond the old one.
  bool Extend(int64_t NewSize);

  uint8_t* fData = nullptr;
  int64_t fSize = 0;
  int64_t fCapacity = 0;
  bool fMapped = false;  // fData comes from KQMapMemory, else from malloc
  int64_t fPosition = 0;
};

// Whole transfers at a position of an open file descriptor (the
// descriptor's own position is left alone), retried when interrupted.
// KQReadAt answers the bytes read, fewer than Count only at the end of the
// file or on an error. KQWriteAt answers whether all Count bytes were
// written; when not, errno says why (ENOSPC when the system took none).
KQ_API int64_t KQReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset);
KQ_API bool KQWriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset);

// A stream over an open POSIX file descriptor, which it owns and closes.
// Write returns the bytes that reached the file: a full disk gives a short count.
class KQ_API THandleStream : public TStream {
 public:
  explicit THandleStream(int Handle) : fHandle(Handle) {}
  ~THandleStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // -1 when the system refuses the position (negative, or not seekable).
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // The position is kept; EStreamError when the file cannot take the size.
  void SetSize(int64_t NewSize) override;

  int Handle() const { return fHandle; }

 protected:
  THandleStream() = default;
  int fHandle = -1;
};
