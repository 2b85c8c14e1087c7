/*
 * Builds whole transfers and copying on the virtual Read, Write and Seek, then supplies those for
 * a stream held in memory and one over a file descriptor. The memory stream keeps size, capacity
 * and position apart: Reserve only enlarges the block, Extend also sets the size, and the caller
 * must fill or zero the bytes gained. The descriptor stream leaves its position to the system,
 * while KQReadAt and KQWriteAt take an explicit offset. Read and Write report short transfers as
 * counts; ReadBuffer and WriteBuffer turn them into exceptions.
 */
#include "platform/stream.h"

#include "platform/memory_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

// Measures by seeking to the end and back, so the position moves for a moment and the answer
// depends on the derived class's Seek.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  constexpr int64_t kChunk = 1 << 16;
  // The buffer is no larger than the copy needs. For 160000 bytes the loop moves 65536, 65536 and
  // 28928. If Source ends early, ReadBuffer throws, and the chunks already written stay in this
  // stream.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(Count, kChunk)));
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = std::min(Count - done, kChunk);
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

namespace {

// Capacities from here on are mapped from the system rather than the heap.
constexpr int64_t kMappedCapacity = int64_t{1} << 20;
// Keeps sizes, positions and their sums far from overflow.
constexpr int64_t kMaxMemoryStream = int64_t{1} << 46;

}  // namespace

TMemoryStream::~TMemoryStream() {
  Clear();
}

bool TMemoryStream::Reserve(int64_t Count) {
  if (Count <= fCapacity) return true;
  if (Count > kMaxMemoryStream) return false;
  // Geometric growth: n writes of a growing stream copy O(n) bytes in all.
  int64_t capacity = std::max<int64_t>({Count, fCapacity + fCapacity / 2, 256});
  // Capacity shrinks only in Clear, so a mapped block stays above this threshold and never reaches
  // the realloc branch. Mapped sizes are rounded up to whole 4096-byte units: 1500000 becomes
  // 1503232.
  if (capacity >= kMappedCapacity) {
    capacity = (capacity + 4095) / 4096 * 4096;
    void* m = fMapped ? KQRemapMemory(fData, static_cast<size_t>(fCapacity),
                                      static_cast<size_t>(capacity))
                      : KQMapMemory(static_cast<size_t>(capacity));
    if (!m) return false;
    // The first step from heap to mapping copies the used bytes by hand, and the heap block is
    // freed only after that.
    if (!fMapped) {
      if (fSize > 0) std::memcpy(m, fData, static_cast<size_t>(fSize));
      std::free(fData);
      fMapped = true;
    }
    fData = static_cast<uint8_t*>(m);
  } else {
    void* m = std::realloc(fData, static_cast<size_t>(capacity));
    // A failed realloc leaves the old block valid, so fData must not be overwritten before this
    // test.
    if (!m) return false;
    fData = static_cast<uint8_t*>(m);
  }
  fCapacity = capacity;
  return true;
}

bool TMemoryStream::Extend(int64_t NewSize) {
  if (!Reserve(NewSize)) return false;
  fSize = NewSize;
  return true;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fPosition < 0 || fPosition >= fSize) return 0;
  const int64_t n = std::min(Count, fSize - fPosition);
  std::memcpy(Buffer, fData + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  // With both values at most 2^46 their sum cannot overflow; Reserve then refuses an end beyond
  // 2^46.
  if (Count <= 0 || fPosition < 0 || fPosition > kMaxMemoryStream || Count > kMaxMemoryStream)
    return 0;
  const int64_t end = fPosition + Count;
  if (end > fSize) {
    // Kept because Extend overwrites fSize. With size 10 and position 14, writing 3 bytes zeroes
    // bytes 10 to 13 and leaves size 17.
    const int64_t oldSize = fSize;
    if (!Extend(end)) return 0;
    // A write past the end leaves a gap that reads as zero.
    if (fPosition > oldSize) std::memset(fData + oldSize, 0, static_cast<size_t>(fPosition - oldSize));
  }
  std::memcpy(fData + fPosition, Buffer, static_cast<size_t>(Count));
  fPosition = end;
  return Count;
}

// The position is not checked here: past the end, Read gives 0 and Write fills the gap; below
// zero, both give 0.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: fPosition = Offset; break;
    case soCurrent: fPosition += Offset; break;
    case soEnd: fPosition = fSize + Offset; break;
  }
  return fPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  const int64_t oldSize = fSize;
  if (!Extend(NewSize)) throw EStreamError("Out of memory while expanding memory stream");
  // Needed even when the capacity was already there, because bytes cut off by an earlier shrink
  // still hold their old contents.
  if (NewSize > oldSize) std::memset(fData + oldSize, 0, static_cast<size_t>(NewSize - oldSize));
  if (fPosition > NewSize) fPosition = NewSize;
}

void TMemoryStream::Clear() {
  // The block must go back to the allocator it came from, so fMapped is read before it is reset.
  if (fMapped)
    KQUnmapMemory(fData, static_cast<size_t>(fCapacity));
  else
    std::free(fData);
  fData = nullptr;
  fSize = fCapacity = 0;
  fMapped = false;
  fPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const int64_t n = Source.Size();
  // Every byte is read over at once: no need to clear them first.
  if (n < 0 || !Reserve(n)) throw EStreamError("Out of memory while expanding memory stream");
  fSize = n;
  fPosition = 0;
  try {
    if (n > 0) Source.ReadBuffer(fData, n);
  } catch (...) {
    // A failed read may have overwritten part of the block, so the stream is left empty rather
    // than half loaded; the former contents are gone.
    fSize = 0;
    throw;
  }
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  if (fSize > 0) Dest.WriteBuffer(fData, fSize);
}

int64_t KQReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset) {
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
    const ssize_t n = ::pread(Handle, p + done, want, static_cast<off_t>(Offset + done));
    // An interrupted call moved nothing, so the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool KQWriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(Count, 1 << 30));
    const ssize_t n = ::pwrite(Handle, p, want, static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, so without this the caller would see a stale value.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    Count -= n;
    Offset += n;
  }
  return true;
}

THandleStream::~THandleStream() {
  if (fHandle >= 0) ::close(fHandle);
}

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fHandle < 0) return 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
    const ssize_t n = ::read(fHandle, p + done, want);
    if (n < 0 && errno == EINTR) continue;
    // End of file and an error both stop the loop, and the bytes already read are still reported.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || fHandle < 0) return 0;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
    const ssize_t n = ::write(fHandle, p + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (fHandle < 0) return -1;
  int whence = SEEK_SET;
  if (Origin == soCurrent) whence = SEEK_CUR;
  else if (Origin == soEnd) whence = SEEK_END;
  const off_t r = ::lseek(fHandle, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t THandleStream::Size() {
  struct stat st;
  // A regular file's size comes from fstat without touching the position. Other descriptors fall
  // back to seeking, which yields -1 for a pipe.
  if (fHandle >= 0 && ::fstat(fHandle, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  return TStream::Size();
}

void THandleStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || fHandle < 0 || ::ftruncate(fHandle, static_cast<off_t>(NewSize)) != 0)
    throw EStreamError("Stream size cannot be changed");
}
