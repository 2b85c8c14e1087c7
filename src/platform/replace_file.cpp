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

// A link stands for the file it points to. Devices and pipes keep the name
// as given (the link behind /dev/stdout may name no file at all); a
// dangling link stands for the file it names, made by the save.
std::string ResolvedTarget(const std::string& FileName) {
  struct stat st;
  if (::lstat(FileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return FileName;
  if (::stat(FileName.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return FileName;
    std::string target = FileName;
    if (char* real = ::realpath(FileName.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    return target;
  }
  std::string path = FileName;
  for (int depth = 0; depth < 40; ++depth) {
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[4096];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    const std::string next(link, static_cast<size_t>(n));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    path = next[0] == '/' || folder.empty() ? next : (folder / next).string();
  }
  return FileName;
}

[[noreturn]] void CannotCreate(const std::string& Target, int Error) {
  throw EFCreateError("Cannot create file \"" + Target + "\". " + std::strerror(Error));
}

}  // namespace

bool TKQReplaceFileStream::Replaceable(const std::string& FileName) {
  struct stat st;
  return ::stat(ResolvedTarget(FileName).c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

TKQReplaceFileStream::TKQReplaceFileStream(const std::string& Target)
    : TKQReplaceFileStream(Target, nullptr) {}

TKQReplaceFileStream::TKQReplaceFileStream(const std::string& Target, bool* InPlace)
    : fTarget(ResolvedTarget(Target)) {
  if (Target.empty()) CannotCreate(Target, ENOENT);
  struct stat st;
  const bool exists = ::stat(fTarget.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) CannotCreate(fTarget, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A file we may not write is not replaced either.
    if (::access(fTarget.c_str(), W_OK) != 0) CannotCreate(fTarget, errno);
    fMode = st.st_mode & 07777;
    // A new file would split the file's other names from it.
    if (InPlace && st.st_nlink > 1) {
      *InPlace = true;
      return;
    }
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
    if (fHandle >= 0 || errno == EEXIST || errno == EINTR) continue;
    // A writable file in a folder that takes no new one (or no new inode).
    const int error = errno;
    if (InPlace && exists && (error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT)) {
      *InPlace = true;
      return;
    }
    CannotCreate(fTarget, error);
  }
  if (fHandle < 0) CannotCreate(fTarget, EEXIST);
  // The replacement belongs to whom the old file belonged, where we may say
  // so; otherwise the old file is written over rather than given away.
  struct stat mine;
  if (exists && ::fstat(fHandle, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      ::fchown(fHandle, st.st_uid, st.st_gid) != 0 && InPlace) {
    Discard();
    *InPlace = true;
  }
}

std::unique_ptr<TKQReplaceFileStream> TKQReplaceFileStream::ForSave(const std::string& FileName, TKQSaveWay& Way) {
  Way = TKQSaveWay::Replace;
  if (!Replaceable(FileName)) {
    Way = TKQSaveWay::Direct;
    return nullptr;
  }
  bool inPlace = false;
  std::unique_ptr<TKQReplaceFileStream> stream(new TKQReplaceFileStream(FileName, &inPlace));
  if (!inPlace) return stream;
  Way = TKQSaveWay::Overwrite;
  return nullptr;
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
    if (KQWriteAt(fHandle, fBuffer.get(), fBufferUsed, fBufferStart))
      fFileSize = std::max(fFileSize, fBufferStart + fBufferUsed);
    else if (fError == 0)
      fError = errno ? errno : EIO;
    fBufferUsed = 0;
  }
  return fError == 0;
}

int64_t TKQReplaceFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fHandle < 0 || fPosition < 0 || !Flush()) return 0;
  const int64_t done = KQReadAt(fHandle, Buffer, Count, fPosition);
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
      if (!KQWriteAt(fHandle, data, Count, fPosition)) {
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

void KQOverwriteFile(const std::string& Target, const void* Data, int64_t Size) {
  const std::string target = ResolvedTarget(Target);
  const int handle = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (handle < 0) CannotCreate(target, errno);
  auto fail = [&](int Error) {
    ::close(handle);
    CannotCreate(target, Error);
  };
  struct stat st;
  if (::fstat(handle, &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) fail(EINVAL);
  // Blocks the file already has are kept as they are; where the file system
  // cannot reserve, the write goes ahead as any plain write would.
  if (Size > 0 && ::fallocate(handle, 0, 0, static_cast<off_t>(Size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    const int error = errno;
    if (::ftruncate(handle, st.st_size) != 0) {
      // What was reserved past the old end stays reserved; the bytes are whole.
    }
    fail(error);
  }
  if (!KQWriteAt(handle, Data, Size, 0)) fail(errno ? errno : EIO);
  if (::ftruncate(handle, static_cast<off_t>(Size)) != 0 || ::fsync(handle) != 0) fail(errno);
  if (::close(handle) != 0) CannotCreate(target, errno);
}
