#pragma once

// The store behind bitmaps kept on disk and the image store: one block of
// bytes in a delete-on-close temporary file (or in memory), lent out as
// ordinary heap copies of byte ranges that are read when lent and written
// back when returned.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/stream.h"

// Whether a lent range is read in when lent (kqdRead) and written back when
// returned (kqdWrite).
enum TKQDataAccessItem : int { kqdRead, kqdWrite };
using TKQDataAccess = TKQSet<TKQDataAccessItem, 2>;

// One delete-on-close temporary file holding the stores of many file
// buffers side by side, so that they keep one descriptor between them
// (each processing component keeps its undo entries in one). Regions are
// reserved on the file system when taken and their room given back when
// released. Thread-safe.
class KQ_API TKQSharedFileStore {
 public:
  // The file Descriptor-XXXXXXXX.tmp in the temporary folder, made on the
  // first Acquire.
  explicit TKQSharedFileStore(std::string Descriptor);
  ~TKQSharedFileStore();
  TKQSharedFileStore(const TKQSharedFileStore&) = delete;
  TKQSharedFileStore& operator=(const TKQSharedFileStore&) = delete;

  // A zero-filled region of Size bytes; -1 when the file cannot be made or
  // the file system cannot hold the region.
  int64_t Acquire(int64_t Size);
  void Release(int64_t Offset, int64_t Size);
  // Whole reads and writes at a position of the file; EReadError and
  // EWriteError when fewer bytes move.
  void ReadAt(int64_t Pos, void* Buffer, int64_t Count);
  void WriteAt(int64_t Pos, const void* Buffer, int64_t Count);
  // Count zero bytes at Pos, written (the room stays taken); EWriteError
  // as WriteAt.
  void WriteZeros(int64_t Pos, int64_t Count);
  const std::string& FileName() const { return fFileName; }
  // Bytes of the file in use by regions and between them.
  int64_t Extent();

 private:
  bool Open();
  void ZeroRange(int64_t Offset, int64_t Size);

  std::string fDescriptor, fFileName, fFolder;
  std::mutex fLock;
  int fHandle = -1;
  int64_t fEnd = 0;
  std::map<int64_t, int64_t> fFree;  // offset -> size, disjoint and merged
};

// Bytes on loan (Map) from every store of the process now, and the most on
// loan at once since the last KQResetFileLoanPeak: the memory that work over
// file-held bitmaps takes.
KQ_API int64_t KQFileLoanBytes();
KQ_API int64_t KQFileLoanPeak();
KQ_API void KQResetFileLoanPeak();

class KQ_API TKQFileBuffer : public TObject {
 public:
  TKQFileBuffer();
  ~TKQFileBuffer() override;

  // Creates a store of InSize bytes (zero-filled): with UseDisk a temporary
  // file Descriptor-XXXXXXXX.tmp in the temporary folder, opened
  // delete-on-close (or a region of the shared store when one is set),
  // else a memory stream. The file's room is reserved on the file system
  // at once, so a store that could not be written later is not made. False
  // on any failure (never raises); a negative size fails.
  bool AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk);
  // Later disk stores are regions of Store (null: files of their own).
  void SetSharedStore(std::shared_ptr<TKQSharedFileStore> Store) { fShared = std::move(Store); }
  // Sets the store's size; contents are kept up to the smaller size. False
  // when there is no store or it cannot take the size.
  bool ReAllocateFile(int64_t NewSize);
  bool IsAllocated() const { return fSimFile != nullptr; }
  // Returns every loan and frees the store (the file goes with it).
  void DeAllocate();

  // Lends a buffer of InSize bytes for the range at InPos. With kqdRead the
  // buffer holds the stored bytes (zero beyond the store's end); otherwise
  // it is zero-filled. nullptr without a store, for a negative position or
  // size, a range that does not fit in 64 bits, a size above the store's, or
  // a buffer that cannot be had.
  void* Map(int64_t InPos, int64_t InSize, TKQDataAccess DataAccess);
  // Returns a loan: with kqdWrite its bytes are written to the store first.
  // EKQException "List index out of bounds (-1)" for an address not on loan;
  // a failed write back raises the stream's error (the loan is still freed).
  void UnMap(void* Ptr);
  // Returns every loan, newest first. False when a write back failed (all
  // loans are returned and freed all the same; WriteFailed remembers it).
  bool UnMapAll();
  // A write back to this store has failed since it was allocated: its
  // contents are not what was written.
  bool WriteFailed() const { return fWriteFailed; }
  // WriteFailed, forgotten once asked: a failure is reported once, by the
  // first check after it (the end of the work that made it).
  bool TakeWriteFailed() { return std::exchange(fWriteFailed, false); }
  int32_t MappedCount() const { return static_cast<int32_t>(fMapped.size()); }

  // Copies InSize bytes at InPos into the same place of Dest's store (after
  // returning all loans of both). False when either store is missing or the
  // data cannot be moved; a write to Dest that fails is remembered by Dest
  // (WriteFailed), as a failed write back is.
  bool CopyTo(TKQFileBuffer& Dest, int64_t InPos, int64_t InSize);
  // Copies InSize bytes at InPos to Dest at its current position.
  bool CopyTo(TStream& Dest, int64_t InPos, int64_t InSize);

  // Full name of the temporary file (also set for a memory store, where no
  // file exists); empty before the first allocation.
  const std::string& FileName() const { return fFileName; }
  // Current size of the store; 0 when none.
  int64_t Size() const;

 private:
  struct TMapRecord {
    int64_t InPos;
    int64_t InSize;
    std::unique_ptr<uint8_t[]> Buffer;
    TKQDataAccess Access;
  };
  // Every write of bytes into this store (a loan's write back, a copy
  // into it): a failure is remembered (WriteFailed) and raised on.
  void Store(int64_t Pos, const void* Buffer, int64_t Count);
  void WriteBack(TMapRecord& r);

  std::unique_ptr<TStream> fSimFile;
  std::string fFileName;
  std::vector<TMapRecord> fMapped;
  std::shared_ptr<TKQSharedFileStore> fShared;
  bool fWriteFailed = false;
};
