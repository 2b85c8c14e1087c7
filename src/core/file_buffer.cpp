#include "core/file_buffer.h"
#include "core/store_write_hook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "core/defs.h"
#include "core/streams.h"
#include "platform/system.h"

namespace {

constexpr int64_t kCopyChunk = 1048576;

std::atomic<TKQStoreWriteHook> gWriteHook{nullptr};

// Reads up to Count bytes at Pos into Buffer; what the store does not hold
// stays zero.
void ReadRange(TStream& s, int64_t Pos, uint8_t* Buffer, int64_t Count) {
  if (s.Seek(Pos, soBeginning) != Pos) return;
  KQStreamReadUpTo(s, Buffer, Count);
}

// Every write of a store's bytes: EWriteError when not all of them are
// written (or the test hook refuses them).
void WriteToStore(TStream& s, int64_t Pos, const void* Buffer, int64_t Count) {
  const TKQStoreWriteHook hook = gWriteHook.load(std::memory_order_acquire);
  if (hook && !hook(Pos, Count)) throw EWriteError("Stream write error");
  if (s.Seek(Pos, soBeginning) != Pos) throw EWriteError("Stream write error");
  s.WriteBuffer(Buffer, Count);
}

bool RangeFits(int64_t InPos, int64_t InSize) {
  return InPos >= 0 && InSize >= 0 && InPos <= std::numeric_limits<int64_t>::max() - InSize;
}

// Regions start on this boundary, so that giving one back frees whole blocks.
constexpr int64_t kRegionAlign = 4096;

// A store that is one region of a shared file: positions and size are the
// region's own, and it cannot outgrow the room it was given.
class TRegionStream : public TStream {
 public:
  TRegionStream(std::shared_ptr<TKQSharedFileStore> Store, int64_t Offset, int64_t Size)
      : fStore(std::move(Store)), fOffset(Offset), fCapacity(Size), fSize(Size) {}
  ~TRegionStream() override { fStore->Release(fOffset, fCapacity); }

  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count <= 0 || fPosition >= fSize) return 0;
    const int64_t n = std::min(Count, fSize - fPosition);
    fStore->ReadAt(fOffset + fPosition, Buffer, n);
    fPosition += n;
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Count <= 0 || fPosition >= fCapacity) return 0;
    const int64_t n = std::min(Count, fCapacity - fPosition);
    fStore->WriteAt(fOffset + fPosition, Buffer, n);
    fPosition += n;
    fSize = std::max(fSize, fPosition);
    return n;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPosition : fSize;
    int64_t p = 0;
    if (__builtin_add_overflow(base, Offset, &p) || p < 0) return -1;
    fPosition = p;
    return p;
  }
  int64_t Size() override { return fSize; }
  void SetSize(int64_t NewSize) override {
    if (NewSize < 0 || NewSize > fCapacity) throw EStreamError("Stream size cannot be changed");
    // Bytes that come back into the store read as 0, as in a file.
    if (NewSize > fSize) fStore->WriteZeros(fOffset + fSize, NewSize - fSize);
    fSize = NewSize;
  }

 private:
  std::shared_ptr<TKQSharedFileStore> fStore;
  int64_t fOffset, fCapacity, fSize, fPosition = 0;
};

std::atomic<int64_t> gLoanBytes{0};
std::atomic<int64_t> gLoanPeak{0};

void CountLoan(int64_t Bytes) {
  const int64_t now = gLoanBytes.fetch_add(Bytes) + Bytes;
  int64_t peak = gLoanPeak.load();
  while (now > peak && !gLoanPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

int64_t KQFileLoanBytes() {
  return gLoanBytes.load();
}

int64_t KQFileLoanPeak() {
  return gLoanPeak.load();
}

void KQResetFileLoanPeak() {
  gLoanPeak.store(gLoanBytes.load());
}

void KQSetStoreWriteHook(TKQStoreWriteHook Hook) {
  gWriteHook.store(Hook, std::memory_order_release);
}

// ---------------------------------------------------------------- shared store

TKQSharedFileStore::TKQSharedFileStore(std::string Descriptor) : fDescriptor(std::move(Descriptor)) {}

TKQSharedFileStore::~TKQSharedFileStore() {
  if (fHandle >= 0) ::close(fHandle);
}

bool TKQSharedFileStore::Open() {
  if (fHandle >= 0) return true;
  try {
    fFolder = KQTempFolder();
    std::unique_ptr<TKQTemporaryFileStream> s =
        TKQTemporaryFileStream::CreateUnique(fDescriptor, fFolder, &fFileName);
    if (!s) return false;
    // The descriptor is taken over: the stream object goes, the file stays.
    fHandle = ::dup(s->Handle());
    return fHandle >= 0;
  } catch (...) {
    return false;
  }
}

void TKQSharedFileStore::ZeroRange(int64_t Offset, int64_t Size) {
  if (Size <= 0) return;
  if (::fallocate(fHandle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(Offset),
                  static_cast<off_t>(Size)) == 0)
    return;
  // Without holes the old bytes are overwritten (the room is ours already).
  try {
    WriteZeros(Offset, Size);
  } catch (...) {
  }
}

int64_t TKQSharedFileStore::Acquire(int64_t Size) {
  if (Size < 0 || Size > std::numeric_limits<int64_t>::max() - 2 * kRegionAlign) return -1;
  const int64_t room = (Size + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
  std::lock_guard<std::mutex> lock(fLock);
  if (!Open()) return -1;
  for (auto it = fFree.begin(); it != fFree.end(); ++it) {
    if (it->second < room) continue;
    const int64_t at = it->first, left = it->second - room;
    if (!KQReserveFileSpace(fHandle, at, room, fFolder)) return -1;
    fFree.erase(it);
    if (left > 0) fFree.emplace(at + room, left);
    return at;
  }
  int64_t end = 0;
  if (__builtin_add_overflow(fEnd, room, &end)) return -1;
  if (!KQReserveFileSpace(fHandle, fEnd, room, fFolder)) {
    // A reservation that failed halfway must not keep what it took.
    if (::ftruncate(fHandle, static_cast<off_t>(fEnd)) != 0) {
    }
    return -1;
  }
  const int64_t at = fEnd;
  fEnd = end;
  return at;
}

void TKQSharedFileStore::Release(int64_t Offset, int64_t Size) {
  const int64_t room = (Size + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
  std::lock_guard<std::mutex> lock(fLock);
  if (fHandle < 0 || room <= 0) return;
  // Freed bytes read as 0 when taken again, and their disk room goes back.
  ZeroRange(Offset, room);
  int64_t at = Offset, size = room;
  auto next = fFree.lower_bound(at);
  if (next != fFree.end() && next->first == at + size) {
    size += next->second;
    next = fFree.erase(next);
  }
  if (next != fFree.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == at) {
      at = prev->first;
      size += prev->second;
      fFree.erase(prev);
    }
  }
  if (at + size == fEnd) {
    fEnd = at;
    if (::ftruncate(fHandle, static_cast<off_t>(fEnd)) != 0) {
      // The tail stays as a hole; the next regions are appended after it.
      fEnd = at + size;
      fFree.emplace(at, size);
    }
    return;
  }
  fFree.emplace(at, size);
}

void TKQSharedFileStore::ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
  if (Count > 0 && KQReadAt(fHandle, Buffer, Count, Pos) != Count)
    throw EReadError("Stream read error");
}

void TKQSharedFileStore::WriteAt(int64_t Pos, const void* Buffer, int64_t Count) {
  if (Count > 0 && !KQWriteAt(fHandle, Buffer, Count, Pos)) throw EWriteError("Stream write error");
}

void TKQSharedFileStore::WriteZeros(int64_t Pos, int64_t Count) {
  if (Count <= 0) return;
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
  for (int64_t at = 0; at < Count;) {
    const int64_t n = std::min<int64_t>(Count - at, static_cast<int64_t>(zeros.size()));
    WriteAt(Pos + at, zeros.data(), n);
    at += n;
  }
}

int64_t TKQSharedFileStore::Extent() {
  std::lock_guard<std::mutex> lock(fLock);
  return fEnd;
}

// ---------------------------------------------------------------- file buffer

TKQFileBuffer::TKQFileBuffer() = default;

TKQFileBuffer::~TKQFileBuffer() {
  DeAllocate();
}

bool TKQFileBuffer::AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk) {
  DeAllocate();
  fWriteFailed = false;
  if (InSize < 0) return false;
  try {
    if (UseDisk && fShared) {
      const int64_t at = fShared->Acquire(InSize);
      fFileName = fShared->FileName();
      if (at < 0) return false;
      fSimFile = std::make_unique<TRegionStream>(fShared, at, InSize);
      return true;
    }
    const std::string folder = KQTempFolder();
    if (UseDisk) {
      // Drawing the name and creating the file in one step leaves no window
      // in which another process could take the name.
      std::string name;
      std::unique_ptr<TKQTemporaryFileStream> s =
          TKQTemporaryFileStream::CreateUnique(Descriptor, folder, &name);
      fFileName = name;
      if (!s) return false;
      // The room is reserved now: a sparse file on a full file system would
      // fail at every later write instead.
      if (!KQReserveFileSpace(s->Handle(), 0, InSize, folder)) return false;
      fSimFile = std::move(s);
    } else {
      // A memory store has no file; the name is only formed, never reserved.
      fFileName = folder + Descriptor + "-00000000.tmp";
      auto m = std::make_unique<TMemoryStream>();
      m->SetSize(InSize);
      fSimFile = std::move(m);
    }
    return true;
  } catch (...) {
    fSimFile.reset();
    return false;
  }
}

bool TKQFileBuffer::ReAllocateFile(int64_t NewSize) {
  if (!fSimFile || NewSize < 0) return false;
  try {
    // A file that grows reserves its new room as a new one does.
    const int64_t old = fSimFile->Size();
    if (auto* file = dynamic_cast<THandleStream*>(fSimFile.get()); file && NewSize > old) {
      const std::string folder = fFileName.substr(0, fFileName.rfind('/') + 1);
      return KQReserveFileSpace(file->Handle(), old, NewSize - old, folder);
    }
    fSimFile->SetSize(NewSize);
    return true;
  } catch (...) {
    return false;
  }
}

void TKQFileBuffer::DeAllocate() {
  if (!fSimFile) return;
  UnMapAll();
  // The file was unlinked when it was opened: closing it releases its space.
  fSimFile.reset();
}

int64_t TKQFileBuffer::Size() const {
  return fSimFile ? fSimFile->Size() : 0;
}

void* TKQFileBuffer::Map(int64_t InPos, int64_t InSize, TKQDataAccess DataAccess) {
  if (!RangeFits(InPos, InSize) || !fSimFile) return nullptr;
  // No loan is larger than the store: a range that could never have been
  // stored is refused rather than allocated.
  if (InSize > fSimFile->Size()) return nullptr;
  const size_t n = InSize == 0 ? 1 : static_cast<size_t>(InSize);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[n]());
  if (!buf) return nullptr;
  if (DataAccess.Contains(kqdRead)) {
    try {
      ReadRange(*fSimFile, InPos, buf.get(), InSize);
    } catch (...) {
      return nullptr;
    }
  }
  void* p = buf.get();
  fMapped.push_back(TMapRecord{InPos, InSize, std::move(buf), DataAccess});
  CountLoan(static_cast<int64_t>(n));
  return p;
}

void TKQFileBuffer::Store(int64_t Pos, const void* Buffer, int64_t Count) {
  try {
    WriteToStore(*fSimFile, Pos, Buffer, Count);
  } catch (...) {
    // The store holds what it held before in part, whatever the caller
    // does next.
    fWriteFailed = true;
    throw;
  }
}

void TKQFileBuffer::WriteBack(TMapRecord& r) {
  if (!r.Access.Contains(kqdWrite) || !fSimFile || r.InSize == 0) return;
  Store(r.InPos, r.Buffer.get(), r.InSize);
}

void TKQFileBuffer::UnMap(void* Ptr) {
  auto it = std::find_if(fMapped.begin(), fMapped.end(),
                         [Ptr](const TMapRecord& r) { return r.Buffer.get() == Ptr; });
  if (it == fMapped.end()) throw EKQException("List index out of bounds (-1)");
  TMapRecord r = std::move(*it);
  fMapped.erase(it);
  CountLoan(-std::max<int64_t>(r.InSize, 1));
  WriteBack(r);
}

bool TKQFileBuffer::UnMapAll() {
  bool ok = true;
  while (!fMapped.empty()) {
    TMapRecord r = std::move(fMapped.back());
    fMapped.pop_back();
    CountLoan(-std::max<int64_t>(r.InSize, 1));
    try {
      WriteBack(r);
    } catch (...) {
      // Returning every loan must not stop halfway: the remaining ones are
      // still written and all buffers are freed; the failure is answered.
      ok = false;
    }
  }
  return ok;
}

bool TKQFileBuffer::CopyTo(TKQFileBuffer& Dest, int64_t InPos, int64_t InSize) {
  if (!fSimFile || !Dest.fSimFile || !RangeFits(InPos, InSize)) return false;
  if (!UnMapAll()) return false;
  if (&Dest != this) Dest.UnMapAll();
  if (&Dest == this) return true;
  try {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyChunk]);
    int64_t left = InSize;
    int64_t pos = InPos;
    while (left > 0) {
      const int64_t n = std::min(left, kCopyChunk);
      if (fSimFile->Seek(pos, soBeginning) != pos) return false;
      fSimFile->ReadBuffer(buf.get(), n);
      Dest.Store(pos, buf.get(), n);
      pos += n;
      left -= n;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TKQFileBuffer::CopyTo(TStream& Dest, int64_t InPos, int64_t InSize) {
  if (!fSimFile || !RangeFits(InPos, InSize)) return false;
  if (!UnMapAll()) return false;
  try {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyChunk]);
    if (fSimFile->Seek(InPos, soBeginning) != InPos) return false;
    int64_t left = InSize;
    while (left > 0) {
      const int64_t n = std::min(left, kCopyChunk);
      fSimFile->ReadBuffer(buf.get(), n);
      Dest.WriteBuffer(buf.get(), n);
      left -= n;
    }
    return true;
  } catch (...) {
    return false;
  }
}
