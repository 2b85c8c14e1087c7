#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

constexpr int64_t kBufferSize = 256 * 1024;

// The umask without changing it (umask() would race with other threads).
mode_t CurrentUmask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// A link stands for the file it points to.
std::string ResolvedTarget(const std::string& FileName) {
  struct stat st;
  if (::lstat(FileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(FileName.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return FileName;
}

[[noreturn]] void CannotCreate(const std::string& Target, int Error) {
  throw EFCreateError("Cannot create file \"" + Target + "\". " + std::strerror(Error));
}

bool WriteAllAt(int Handle, const uint8_t* Data, int64_t Size, int64_t Offset) {
  while (Size > 0) {
    const ssize_t n = ::pwrite(Handle, Data, static_cast<size_t>(std::min<int64_t>(Size, 1 << 30)),
                               static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    Data += n;
    Size -= n;
    Offset += n;
  }
  return true;
}

}  // namespace

bool TKQReplaceFileStream::Replaceable(const std::string& FileName) {
  struct stat st;
  return ::stat(ResolvedTarget(FileName).c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

TKQReplaceFileStream::TKQReplaceFileStream(const std::string& Target)
    : fTarget(ResolvedTarget(Target)) {
  if (Target.empty()) CannotCreate(Target, ENOENT);
  struct stat st;
  if (::stat(fTarget.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) CannotCreate(fTarget, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A file we may not write is not replaced either.
    if (::access(fTarget.c_str(), W_OK) != 0) CannotCreate(fTarget, errno);
    fMode = st.st_mode & 07777;
  } else {
    fMode = 0666 & ~CurrentUmask();
  }
  const std::filesystem::path path(fTarget);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  const std::string prefix = folder + "/." + path.filename().string() + ".";
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fHandle < 0; ++attempt) {
    fTemp = prefix + std::to_string(random()) + ".tmp";
    fHandle = ::open(fTemp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fHandle < 0 && errno != EEXIST && errno != EINTR) CannotCreate(fTarget, errno);
  }
  if (fHandle < 0) CannotCreate(fTarget, EEXIST);
}

TKQReplaceFileStream::~TKQReplaceFileStream() {
  Discard();
}

void TKQReplaceFileStream::Discard() {
  if (fHandle < 0) return;
  ::close(fHandle);
  fHandle = -1;
  ::unlink(fTemp.c_str());
}

bool TKQReplaceFileStream::Flush() {
  if (fBufferUsed > 0) {
    if (WriteAllAt(fHandle, fBuffer.get(), fBufferUsed, fBufferStart))
      fFileSize = std::max(fFileSize, fBufferStart + fBufferUsed);
    else if (fError == 0)
      fError = errno ? errno : EIO;
    fBufferUsed = 0;
  }
  return fError == 0;
}

int64_t TKQReplaceFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fHandle < 0 || fPosition < 0 || !Flush()) return 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pread(fHandle, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)),
                              static_cast<off_t>(fPosition + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  fPosition += done;
  return done;
}

int64_t TKQReplaceFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || fHandle < 0 || fPosition < 0 || fError != 0) return 0;
  const auto* data = static_cast<const uint8_t*>(Buffer);
  const int64_t bufferEnd = fBufferStart + fBufferUsed;
  // Within or right after the waiting bytes (a header patched after its
  // body was written, rows one after another): a copy into the buffer.
  const bool joins = fBufferUsed > 0 && fPosition >= fBufferStart && fPosition <= bufferEnd;
  if (!(joins && fPosition + Count <= fBufferStart + kBufferSize)) {
    if (!Flush()) return 0;
    if (Count >= kBufferSize) {
      if (!WriteAllAt(fHandle, data, Count, fPosition)) {
        fError = errno ? errno : EIO;
        return 0;
      }
      fPosition += Count;
      fFileSize = std::max(fFileSize, fPosition);
      return Count;
    }
    if (!fBuffer) fBuffer = std::make_unique<uint8_t[]>(kBufferSize);
    fBufferStart = fPosition;
  }
  std::memcpy(fBuffer.get() + (fPosition - fBufferStart), data, static_cast<size_t>(Count));
  fPosition += Count;
  fBufferUsed = std::max(fBufferUsed, fPosition - fBufferStart);
  return Count;
}

int64_t TKQReplaceFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (!KQSeekBase(Origin, 0, fPosition, Size(), base)) return -1;
  if (base + Offset < 0) return -1;
  fPosition = base + Offset;
  return fPosition;
}

int64_t TKQReplaceFileStream::Size() {
  return std::max(fFileSize, fBufferStart + fBufferUsed);
}

void TKQReplaceFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || fHandle < 0 || !Flush() || ::ftruncate(fHandle, static_cast<off_t>(NewSize)) != 0)
    throw EStreamError("Stream size cannot be changed");
  fFileSize = NewSize;
}

std::exception_ptr TKQReplaceFileStream::Failure() const {
  if (fError == 0) return nullptr;
  try {
    CannotCreate(fTarget, fError);
  } catch (...) {
    return std::current_exception();
  }
}

void TKQReplaceFileStream::Commit() {
  if (fHandle < 0) CannotCreate(fTarget, EBADF);
  bool ok = Flush();
  int error = fError;
  if (ok && (::fchmod(fHandle, fMode) != 0 || ::fsync(fHandle) != 0)) ok = false, error = errno;
  if (::close(fHandle) != 0 && ok) ok = false, error = errno;
  fHandle = -1;
  if (ok && ::rename(fTemp.c_str(), fTarget.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(fTemp.c_str());
    CannotCreate(fTarget, error ? error : EIO);
  }
  // The rename itself reaches the disk only with the folder.
  const std::filesystem::path path(fTarget);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}
