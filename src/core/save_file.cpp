/*
 * Holds back what a writer produces until a commit puts it under the file name. The stream
 * forwards its calls to a replacement file or, when there is none, to a memory buffer, and stops
 * responding after its one commit. TKQSaveTarget wraps it for savers that report by flag, and
 * KQCommitSavedFile sends finished bytes through that wrapper.
 */
#include "core/save_file.h"

#include "platform/replace_file.h"

TKQSaveFileStream::TKQSaveFileStream(const std::string& FileName) : fFileName(FileName) {
  fFile = TKQReplaceFileStream::ForSave(FileName, fWay);
  if (!fFile) fMemory = std::make_unique<TMemoryStream>();
}

TKQSaveFileStream::~TKQSaveFileStream() = default;

// Until Commit exactly one of the two holders is set; afterwards both are empty, so callers must
// test fDone first.
TStream& TKQSaveFileStream::Data() {
  if (fFile) return *fFile;
  return *fMemory;
}

int64_t TKQSaveFileStream::Read(void* Buffer, int64_t Count) {
  return fDone ? 0 : Data().Read(Buffer, Count);
}

int64_t TKQSaveFileStream::Write(const void* Buffer, int64_t Count) {
  return fDone ? 0 : Data().Write(Buffer, Count);
}

int64_t TKQSaveFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return fDone ? -1 : Data().Seek(Offset, Origin);
}

int64_t TKQSaveFileStream::Size() {
  return fDone ? 0 : Data().Size();
}

void TKQSaveFileStream::SetSize(int64_t NewSize) {
  if (fDone) throw EStreamError("Stream size cannot be changed");
  Data().SetSize(NewSize);
}

std::exception_ptr TKQSaveFileStream::Failure() const {
  return fFile ? fFile->Failure() : nullptr;
}

void TKQSaveFileStream::Commit() {
  if (fDone) return;
  // Set before the work, so a commit that throws is not tried again by a later call.
  fDone = true;
  if (fFile) {
    // The temporary file goes on every path: committed, or removed.
    std::unique_ptr<TKQReplaceFileStream> file = std::move(fFile);
    file->Commit();
  } else {
    std::unique_ptr<TMemoryStream> data = std::move(fMemory);
    KQPutInPlace(fWay, fFileName, data->Memory(), data->Size());
  }
}

TKQSaveTarget::TKQSaveTarget(const std::string& FileName) {
  try {
    fFile = std::make_unique<TKQSaveFileStream>(FileName);
  } catch (const std::exception&) {
    fCreateError = std::current_exception();
  }
}

TKQSaveTarget::~TKQSaveTarget() = default;

TStream* TKQSaveTarget::Stream() {
  return fFile.get();
}

void TKQSaveTarget::Commit(bool& Aborting, std::exception_ptr* Error) {
  if (!fFile) {
    if (!Aborting && Error) *Error = fCreateError;
    Aborting = true;
    return;
  }
  // Taking the stream out makes this a one-time call: a second one takes the branch above and sets
  // Aborting. On return the local is destroyed, which discards anything uncommitted.
  std::unique_ptr<TKQSaveFileStream> file = std::move(fFile);
  if (Aborting) {
    // A writer that failed because the disk refused its bytes failed on
    // the file: that error is the caller's as much as a failed commit.
    if (Error && file->Failure()) *Error = file->Failure();
    return;
  }
  try {
    file->Commit();
  } catch (const std::exception&) {
    Aborting = true;
    if (Error) *Error = std::current_exception();
  }
}

void KQCommitSavedFile(TMemoryStream& Data, const std::string& FileName, bool& Aborting,
                       std::exception_ptr* Error) {
  if (Aborting) return;
  TKQSaveTarget target(FileName);
  try {
    if (TStream* out = target.Stream()) out->WriteBuffer(Data.Memory(), Data.Size());
  } catch (const std::exception&) {
    // The exception is not kept here; Commit, seeing Aborting set, fetches the file's own error
    // through Failure().
    Aborting = true;
  }
  target.Commit(Aborting, Error);
}
