#pragma once

// The one way the library creates or replaces a file by name. Everything a
// writer puts in the stream reaches the name only at Commit, and only then:
// a regular file is written as a temporary file beside it and renamed over
// it (platform/replace_file.h); a file the name's folder cannot take anew is
// written over in place; the process's own descriptors (/dev/stdout,
// /proc/self/fd/N, /proc/thread-self/fd/N) are written through in their mode
// (a log standard output appends to keeps what it held, and what the program
// printed through the C library comes first); devices get the bytes as they
// are; a named pipe is refused before anything is written. A writer that
// fails leaves the name as it was.

#include <exception>
#include <memory>
#include <string>

#include "platform/stream.h"

class TKQReplaceFileStream;
enum class TKQSaveWay;

class TKQSaveFileStream final : public TStream {
 public:
  // EFCreateError "Cannot create file \"FileName\". <reason>" when no file
  // can be made for the name, "... cannot replace a pipe" for a named pipe;
  // nothing is touched then.
  explicit TKQSaveFileStream(const std::string& FileName);
  // Without a Commit, nothing reaches the name.
  ~TKQSaveFileStream() override;
  TKQSaveFileStream(const TKQSaveFileStream&) = delete;
  TKQSaveFileStream& operator=(const TKQSaveFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;

  // Puts what was written in the name's place. EFCreateError with the
  // reason when that cannot be done; the name is as it was then. Later
  // calls do nothing.
  void Commit();
  // EFCreateError with the reason when the file system refused bytes (a
  // full disk), else nullptr.
  std::exception_ptr Failure() const;

  const std::string& FileName() const { return fFileName; }

 private:
  TStream& Data();

  std::string fFileName;
  TKQSaveWay fWay{};
  std::unique_ptr<TKQReplaceFileStream> fFile;
  std::unique_ptr<TMemoryStream> fMemory;  // what an in-place or direct save gets
  bool fDone = false;
};

// Writes FileName through TKQSaveFileStream: Writer fills the stream, and
// the file is committed when it returns. An exception of Writer leaves the
// name as it was and passes on; the stream's errors as TKQSaveFileStream's.
template <typename TWriter>
void KQSaveFile(const std::string& FileName, TWriter&& Writer) {
  TKQSaveFileStream file(FileName);
  Writer(static_cast<TStream&>(file));
  file.Commit();
}

// The gate for savers that report failure by a flag: the file's error is
// kept instead of raised.
class TKQSaveTarget {
 public:
  explicit TKQSaveTarget(const std::string& FileName);
  ~TKQSaveTarget();
  TKQSaveTarget(const TKQSaveTarget&) = delete;
  TKQSaveTarget& operator=(const TKQSaveTarget&) = delete;

  // The stream the writer writes to; nullptr when no file can be made for
  // the name (the save fails then and nothing is touched).
  TStream* Stream();
  // With Aborting clear, puts the file in place, setting Aborting when that
  // cannot be done (or no file could be made) and handing the file's own
  // error to Error when given; with Aborting set, discards what was written
  // (a writer that failed because the disk refused its bytes gets that
  // error in Error).
  void Commit(bool& Aborting, std::exception_ptr* Error = nullptr);

 private:
  std::unique_ptr<TKQSaveFileStream> fFile;
  std::exception_ptr fCreateError;  // why no file could be made
};

// The bytes a writer left in memory saved as FileName through the gate.
// Sets Aborting when the file cannot be written (with Error the file's own
// error is handed back there too); nothing happens when it is already set.
void KQCommitSavedFile(TMemoryStream& Data, const std::string& FileName, bool& Aborting,
                       std::exception_ptr* Error = nullptr);
