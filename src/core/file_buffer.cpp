#include "core/file_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/defs.h"
#include "core/streams.h"

namespace {

constexpr int64_t kCopyChunk = 1048576;

// Reads up to Count bytes at Pos into Buffer; what the store does not hold
// stays zero.
void ReadRange(TStream& s, int64_t Pos, uint8_t* Buffer, int64_t Count) {
  if (s.Seek(Pos, soBeginning) != Pos) return;
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = s.Read(Buffer + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
}

bool RangeFits(int64_t InPos, int64_t InSize) {
  return InPos >= 0 && InSize >= 0 && InPos <= std::numeric_limits<int64_t>::max() - InSize;
}

}  // namespace

TKQFileBuffer::TKQFileBuffer() = default;

TKQFileBuffer::~TKQFileBuffer() {
  DeAllocate();
}

bool TKQFileBuffer::AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk) {
  DeAllocate();
  if (InSize < 0) return false;
  try {
    const std::string folder = KQTempFolder();
    if (UseDisk) {
      // Drawing the name and creating the file in one step leaves no window
      // in which another process could take the name.
      std::string name;
      std::unique_ptr<TKQTemporaryFileStream> s =
          TKQTemporaryFileStream::CreateUnique(Descriptor, folder, &name);
      fFileName = name;
      if (!s) return false;
      s->SetSize(InSize);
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
  return p;
}

void TKQFileBuffer::WriteBack(TMapRecord& r) {
  if (!r.Access.Contains(kqdWrite) || !fSimFile || r.InSize == 0) return;
  if (fSimFile->Seek(r.InPos, soBeginning) != r.InPos) throw EWriteError("Stream write error");
  fSimFile->WriteBuffer(r.Buffer.get(), r.InSize);
}

void TKQFileBuffer::UnMap(void* Ptr) {
  auto it = std::find_if(fMapped.begin(), fMapped.end(),
                         [Ptr](const TMapRecord& r) { return r.Buffer.get() == Ptr; });
  if (it == fMapped.end()) throw EKQException("List index out of bounds (-1)");
  TMapRecord r = std::move(*it);
  fMapped.erase(it);
  WriteBack(r);
}

void TKQFileBuffer::UnMapAll() {
  while (!fMapped.empty()) {
    TMapRecord r = std::move(fMapped.back());
    fMapped.pop_back();
    try {
      WriteBack(r);
    } catch (...) {
      // Returning every loan must not stop halfway: the remaining ones are
      // still written and all buffers are freed.
    }
  }
}

bool TKQFileBuffer::CopyTo(TKQFileBuffer& Dest, int64_t InPos, int64_t InSize) {
  if (!fSimFile || !Dest.fSimFile || !RangeFits(InPos, InSize)) return false;
  UnMapAll();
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
      if (Dest.fSimFile->Seek(pos, soBeginning) != pos) return false;
      Dest.fSimFile->WriteBuffer(buf.get(), n);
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
  UnMapAll();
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
