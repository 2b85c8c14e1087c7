#include "platform/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/system.h"

namespace {

constexpr int64_t kBufferSize = 256 * 1024;
// The buffer starts this small and doubles as bytes arrive, so that a small
// file's save takes a little of the heap instead of mapping (and unmapping)
// the whole buffer: a tiny picture's file fits in a page the heap already
// holds, where a larger first buffer reaches into fresh pages (a fault each).
constexpr int64_t kFirstBufferSize = 1024;
// Blocks this large go straight to the file: a codec that writes its own
// large blocks gains nothing from a copy, and every page of the buffer
// first touched costs the process a page fault.
constexpr int64_t kDirectWriteSize = 64 * 1024;

// The folder that holds Path ("." for a bare name) and its last name, as
// the standard library's path would split it.
void SplitPath(const std::string& Path, std::string& Folder, std::string& Name) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) {
    Folder = ".";
    Name = Path;
    return;
  }
  Name = Path.substr(slash + 1);
  size_t end = slash;
  while (end > 0 && Path[end - 1] == '/') --end;
  Folder = end == 0 ? Path.substr(0, 1) : Path.substr(0, end);
}

// The umask without changing it (umask() would race with other threads).
// Read with one call into the stack: the line comes second in the file,
// and a save should not pay for a stdio stream and its buffer.
mode_t CurrentUmask() {
  mode_t mask = 022;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mask;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return mask;
  text[n] = '\0';
  const char* c = std::strstr(text, "\nUmask:");
  if (!c) return mask;
  c += 7;
  while (*c == ' ' || *c == '\t') ++c;
  unsigned value = 0;
  int digits = 0;
  for (; *c >= '0' && *c <= '7' && digits < 6; ++c, ++digits)
    value = value * 8 + static_cast<unsigned>(*c - '0');
  return digits > 0 ? static_cast<mode_t>(value & 0777) : mask;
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

[[noreturn]] void CannotCreate(const std::string& Target, const std::string& Reason,
                               int Error = 0) {
  throw EFCreateError("Cannot create file \"" + Target + "\". " + Reason, Error);
}

[[noreturn]] void CannotCreate(const std::string& Target, int Error) {
  CannotCreate(Target, std::string(std::strerror(Error)), Error);
}

// Opening a named pipe for writing waits for a reader, and what it takes
// cannot be taken back: a save never goes there.
[[noreturn]] void CannotReplacePipe(const std::string& Target) {
  CannotCreate(Target, std::string("cannot replace a pipe"));
}

// SIGPIPE held on the calling thread while it lives: a write to a pipe whose reader left fails
// with EPIPE instead of ending the process, and the signal that write raised is taken back
// (one pending before is left as it was).
class TPipeSignalHold {
 public:
  TPipeSignalHold() {
    sigemptyset(&fPipe);
    sigaddset(&fPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &fPipe, &fOld);
    fWasPending = Pending();
  }
  ~TPipeSignalHold() {
    if (!fWasPending && Pending()) {
      const timespec now{};
      while (::sigtimedwait(&fPipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
  }
  TPipeSignalHold(const TPipeSignalHold&) = delete;
  TPipeSignalHold& operator=(const TPipeSignalHold&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t fPipe, fOld;
  bool fWasPending = false;
};

// One of the process's own descriptors taken for a write through it: a copy of its own (the
// offset and append mode are shared), after the C library's streams were flushed, so that
// what the program printed comes before the file. An output whose reader left fails the
// flush, never the process. -1 with errno.
int TakeOwnDescriptor(int Own) {
  const int savedErrno = errno;
  {
    TPipeSignalHold hold;
    std::fflush(nullptr);
  }
  errno = savedErrno;
  return ::fcntl(Own, F_DUPFD_CLOEXEC, 0);
}

// Writes all Size bytes of Data through a descriptor that may be a pipe or a device: SIGPIPE
// held, so that a reader that left is a failed write (EPIPE). False with errno when not every
// byte went.
bool WriteWhole(int Handle, const void* Data, int64_t Size) {
  TPipeSignalHold hold;
  const auto* p = static_cast<const uint8_t*>(Data);
  int64_t left = Size;
  while (left > 0) {
    const ssize_t n = ::write(Handle, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

bool AllDigits(const std::string& Text) {
  return !Text.empty() && Text.size() < 10 &&
         std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether Folder (links resolved) lists this process's descriptors:
// /proc/<pid>/fd, or /proc/<pid>/task/<tid>/fd of one of its threads, which
// share them (/proc/thread-self/fd).
bool IsOwnDescriptorFolder(const std::string& Folder) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  if (Folder == own + "/fd") return true;
  const std::string task = own + "/task/";
  if (Folder.size() <= task.size() + 3 || Folder.compare(0, task.size(), task) != 0 ||
      Folder.compare(Folder.size() - 3, 3, "/fd") != 0)
    return false;
  return AllDigits(Folder.substr(task.size(), Folder.size() - 3 - task.size()));
}

// The descriptor of this process that FileName reaches through its links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N), or -1.
// Such a name stands for what the descriptor holds open, not for the file
// it names: a log that standard output appends to is written on, never
// replaced.
int OwnDescriptor(const std::string& FileName) {
  std::string path = FileName;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
    // The folder with its own links resolved: /dev/fd and /proc/self are links.
    if (char* real = ::realpath(parent.c_str(), nullptr)) {
      const bool ours = IsOwnDescriptorFolder(real);
      std::free(real);
      if (ours && AllDigits(name)) return std::stoi(name);
    }
    char link[4096];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return -1;
    const std::string next(link, static_cast<size_t>(n));
    path = next[0] == '/' ? next : (std::filesystem::path(parent) / next).string();
  }
  return -1;
}

// Temporary files of a save are named "." + the target's name + "." + a
// slot number + ".tmp" beside it, and are locked (flock) while their save
// runs. A save takes the first slot that is free or whose file a dead save
// left (the lock free), so a dead save's file is found by its name, not by
// reading the folder, and goes with the next save that reaches its slot:
// the next save at all, unless saves of the same target run at once.
constexpr int kTemporarySlots = 8;

std::string SlotName(const std::string& Folder, const std::string& Stem, int Slot) {
  return Folder + "/" + Stem + std::to_string(Slot) + ".tmp";
}

// Removes Name when it is a temporary file a dead save left: a regular file
// whose lock nobody holds, still under that name. False when it is some
// running save's (or no file of ours), so that its slot is passed over.
bool RemoveIfDead(int At, const std::string& Name) {
  const int fd = ::openat(At, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat held, named;
  bool removed = false;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(At, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    removed = ::unlinkat(At, Name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

// Gives the unnamed file Handle the name Name in its folder.
bool LinkUnnamed(int Handle, int At, const std::string& Name) {
  const std::string self = "/proc/self/fd/" + std::to_string(Handle);
  if (::linkat(AT_FDCWD, self.c_str(), At, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  if (::linkat(Handle, "", At, Name.c_str(), AT_EMPTY_PATH) == 0) return true;
  errno = error;
  return false;
}

// What tests set in place of the system's answer: -1 none, else 0 or 1.
std::atomic<int> gProcReachableSet{-1};

}  // namespace

bool KQProcDescriptorsReachable() {
  const int set = gProcReachableSet.load(std::memory_order_relaxed);
  if (set >= 0) return set != 0;
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

void KQSetProcDescriptorsReachable(std::optional<bool> Reachable) {
  gProcReachableSet.store(Reachable ? int{*Reachable} : -1, std::memory_order_relaxed);
}

bool TKQReplaceFileStream::Replaceable(const std::string& FileName) {
  if (OwnDescriptor(FileName) >= 0) return false;
  struct stat st;
  return ::stat(ResolvedTarget(FileName).c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

TKQReplaceFileStream::TKQReplaceFileStream(const std::string& Target)
    : TKQReplaceFileStream(Target, nullptr, nullptr) {}

TKQReplaceFileStream::TKQReplaceFileStream(const std::string& Target, bool* InPlace,
                                           const TKnownTarget* Known, int At,
                                           const std::string& Entry)
    : fTarget(Known ? Target : ResolvedTarget(Target)), fAt(At) {
  if (Target.empty()) CannotCreate(Target, ENOENT);
  fEntry = fAt == AT_FDCWD ? fTarget : Entry;
  struct stat st {};
  const bool exists = Known ? Known->Exists : ::stat(fTarget.c_str(), &st) == 0;
  if (Known && exists) st = Known->Stat;
  if (exists) {
    if (!S_ISREG(st.st_mode)) CannotCreate(fTarget, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A file we may not write is not replaced either.
    if (::faccessat(fAt, fEntry.c_str(), W_OK, 0) != 0) CannotCreate(fTarget, errno);
    fMode = st.st_mode & 07777;
    // A new file would split the file's other names from it.
    if (InPlace && st.st_nlink > 1) {
      *InPlace = true;
      return;
    }
  } else {
    fMode = 0666 & ~CurrentUmask();
  }
  std::string name;
  SplitPath(fEntry, fFolder, name);
  fStem = "." + name + ".";
  // Where the file system has unnamed files, the new file gets its name
  // only when it is complete: a save that dies leaves nothing behind.
  // (Where it has none, or refuses one, the named file below meets the
  // same refusals with its own answers.)
  // It is named through /proc (no privilege needed there).
  if (KQProcDescriptorsReachable())
    fHandle = ::openat(fAt, fFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fHandle >= 0) {
    fUnnamed = true;
    ::flock(fHandle, LOCK_EX | LOCK_NB);
  }
  // The slots first, then drawn names should every slot be some running
  // save's.
  int reclaims = 0;
  for (int attempt = 0; attempt < kTemporarySlots + 100 && fHandle < 0; ++attempt) {
    const int slot = attempt < kTemporarySlots ? attempt : -1;
    fTemp = slot >= 0 ? SlotName(fFolder, fStem, slot)
                      : fFolder + "/" + fStem + std::to_string(KQRandomNumber()) + ".tmp";
    fHandle =
        ::openat(fAt, fTemp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fHandle >= 0) {
      // Locked before anything else may take it for a dead save's; a name
      // already taken that way is given up. Where the file system has no
      // locks, nobody else can lock it either: it is kept unlocked.
      struct stat own;
      const bool taken = ::flock(fHandle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (taken || ::fstat(fHandle, &own) != 0 || own.st_nlink == 0) {
        ::close(fHandle);
        fHandle = -1;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EEXIST) {
      // A dead save's file gives its slot to this save (tried again).
      if (slot >= 0 && reclaims < kTemporarySlots && RemoveIfDead(fAt, fTemp))
        ++reclaims, --attempt;
      continue;
    }
    // A writable file in a folder that takes no new one (or no new inode).
    const int error = errno;
    if (InPlace && exists &&
        (error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT)) {
      *InPlace = true;
      return;
    }
    CannotCreate(fTarget, error);
  }
  if (fHandle < 0) CannotCreate(fTarget, EEXIST);
  // The replacement belongs to whom the old file belonged, where we may say
  // so; otherwise the old file is written over rather than given away.
  struct stat mine;
  if (exists && ::fstat(fHandle, &mine) == 0 &&
      (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      ::fchown(fHandle, st.st_uid, st.st_gid) != 0 && InPlace) {
    Discard();
    *InPlace = true;
  }
}

std::unique_ptr<TKQReplaceFileStream> TKQReplaceFileStream::ForSave(const std::string& FileName,
                                                                    TKQSaveWay& Way) {
  Way = TKQSaveWay::Replace;
  // A name that is no link is what it names: one lstat tells the rest.
  TKnownTarget known;
  const bool named = ::lstat(FileName.c_str(), &known.Stat) == 0;
  const bool link = named && S_ISLNK(known.Stat.st_mode);
  known.Exists = named;
  if (link ? !Replaceable(FileName) : named && !S_ISREG(known.Stat.st_mode)) {
    // Refused before the writer runs, so that a named pipe is never opened.
    struct stat st;
    if (OwnDescriptor(FileName) < 0 && ::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      CannotReplacePipe(FileName);
    Way = TKQSaveWay::Direct;
    return nullptr;
  }
  bool inPlace = false;
  std::unique_ptr<TKQReplaceFileStream> stream(
      new TKQReplaceFileStream(FileName, &inPlace, link ? nullptr : &known));
  if (!inPlace) return stream;
  Way = TKQSaveWay::Overwrite;
  return nullptr;
}

std::unique_ptr<TKQReplaceFileStream> TKQReplaceFileStream::ForStorage(const std::string& Target) {
  TKnownTarget known;
  known.Exists = ::lstat(Target.c_str(), &known.Stat) == 0;
  // The rename puts the new file in the link's place.
  if (known.Exists && S_ISLNK(known.Stat.st_mode)) known.Exists = false;
  if (known.Exists && S_ISFIFO(known.Stat.st_mode)) CannotReplacePipe(Target);
  return std::unique_ptr<TKQReplaceFileStream>(new TKQReplaceFileStream(Target, nullptr, &known));
}

std::unique_ptr<TKQReplaceFileStream> TKQReplaceFileStream::ForStorageAt(
    int Folder, const std::string& Name, const std::string& Shown) {
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos)
    CannotCreate(Shown, EINVAL);
  const int at = ::fcntl(Folder, F_DUPFD_CLOEXEC, 0);
  if (at < 0) CannotCreate(Shown, errno);
  TKnownTarget known;
  known.Exists = ::fstatat(at, Name.c_str(), &known.Stat, AT_SYMLINK_NOFOLLOW) == 0;
  // The rename puts the new file in the link's place.
  if (known.Exists && S_ISLNK(known.Stat.st_mode)) known.Exists = false;
  try {
    if (known.Exists && S_ISFIFO(known.Stat.st_mode)) CannotReplacePipe(Shown);
    return std::unique_ptr<TKQReplaceFileStream>(
        new TKQReplaceFileStream(Shown, nullptr, &known, at, Name));
  } catch (...) {
    // A stream that was made owns the descriptor; one that threw never took it.
    ::close(at);
    throw;
  }
}

TKQReplaceFileStream::~TKQReplaceFileStream() {
  Discard();
  if (fAt != AT_FDCWD) ::close(fAt);
}

void TKQReplaceFileStream::Discard() {
  if (fHandle < 0) return;
  ::close(fHandle);
  fHandle = -1;
  if (!fUnnamed) ::unlinkat(fAt, fTemp.c_str(), 0);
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
  // body was written, rows one after another): a copy into the buffer. A
  // block goes to the file even then, after the waiting bytes: copied, it
  // would make the buffer's fresh pages for nothing.
  const bool joins = fBufferUsed > 0 && fPosition >= fBufferStart && fPosition <= bufferEnd;
  if (Count >= kDirectWriteSize || !(joins && fPosition + Count <= fBufferStart + kBufferSize)) {
    if (!Flush()) return 0;
    if (Count >= kDirectWriteSize) {
      if (!KQWriteAt(fHandle, data, Count, fPosition)) {
        fError = errno ? errno : EIO;
        return 0;
      }
      fPosition += Count;
      fFileSize = std::max(fFileSize, fPosition);
      return Count;
    }
    fBufferStart = fPosition;
  }
  const int64_t end = fPosition - fBufferStart + Count;
  if (end > fBufferCapacity) {
    int64_t capacity = std::max(fBufferCapacity, kFirstBufferSize);
    while (capacity < end) capacity *= 2;
    // Left uninitialised: only the bytes copied in are ever written out.
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    if (fBufferUsed > 0) std::memcpy(grown.get(), fBuffer.get(), static_cast<size_t>(fBufferUsed));
    fBuffer = std::move(grown);
    fBufferCapacity = capacity;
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
  return fBufferUsed > 0 ? std::max(fFileSize, fBufferStart + fBufferUsed) : fFileSize;
}

void TKQReplaceFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || fHandle < 0 || !Flush() ||
      ::ftruncate(fHandle, static_cast<off_t>(NewSize)) != 0)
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
  // An unnamed file is named beside the target and renamed over it: no
  // link can take the place of an existing file in one step.
  // It takes a slot as a named file would, so that a save killed between
  // the link and the rename leaves a file the next save finds.
  int reclaims = 0;
  for (int attempt = 0; ok && fUnnamed && fTemp.empty() && attempt < kTemporarySlots + 100;
       ++attempt) {
    const int slot = attempt < kTemporarySlots ? attempt : -1;
    const std::string name =
        slot >= 0 ? SlotName(fFolder, fStem, slot)
                  : fFolder + "/" + fStem + std::to_string(KQRandomNumber()) + ".tmp";
    if (LinkUnnamed(fHandle, fAt, name))
      fTemp = name;
    else if (errno != EEXIST)
      ok = false, error = errno;
    else if (slot >= 0 && reclaims < kTemporarySlots && RemoveIfDead(fAt, name))
      ++reclaims, --attempt;
  }
  if (ok && fTemp.empty()) ok = false, error = EEXIST;
  // The lock is held until the rename, so that no other save takes the
  // named file for a dead one's.
  if (ok && ::renameat(fAt, fTemp.c_str(), fAt, fEntry.c_str()) != 0) ok = false, error = errno;
  // The data reached the disk with fsync: a late close error changes nothing.
  ::close(fHandle);
  fHandle = -1;
  if (!ok) {
    if (!fTemp.empty()) ::unlinkat(fAt, fTemp.c_str(), 0);
    CannotCreate(fTarget, error ? error : EIO);
  }
  // The rename itself reaches the disk only with the folder.
  const int dir = ::openat(fAt, fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int KQOpenCreated(const std::string& FileName) {
  if (const int own = OwnDescriptor(FileName); own >= 0) return TakeOwnDescriptor(own);
  struct stat st;
  if (::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) CannotReplacePipe(FileName);
  return ::open(FileName.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
}

void KQWriteDirect(const std::string& Target, const void* Data, int64_t Size) {
  int handle = -1;
  if (const int own = OwnDescriptor(Target); own >= 0) {
    handle = TakeOwnDescriptor(own);
    if (handle < 0) CannotCreate(Target, errno);
  } else {
    // Without waiting: a pipe that nobody reads fails the open, one that is
    // read is refused all the same.
    handle = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
      const int error = errno;
      struct stat st;
      if (::stat(Target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) CannotReplacePipe(Target);
      CannotCreate(Target, error);
    }
    struct stat st;
    const bool fstatOk = ::fstat(handle, &st) == 0;
    const int flags = ::fcntl(handle, F_GETFL);
    if (!fstatOk || S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
        flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const bool pipe = fstatOk && S_ISFIFO(st.st_mode);
      const int error = !fstatOk || flags < 0 ? errno : EINVAL;
      ::close(handle);
      if (pipe) CannotReplacePipe(Target);
      CannotCreate(Target, error);
    }
  }
  if (!WriteWhole(handle, Data, Size)) {
    const int error = errno;
    ::close(handle);
    CannotCreate(Target, error);
  }
  if (::close(handle) != 0 && errno != EINTR) CannotCreate(Target, errno);
}

bool KQAppendToFile(const std::string& Target, const void* Data, int64_t Size) {
  int handle = -1;
  if (const int own = OwnDescriptor(Target); own >= 0) {
    handle = TakeOwnDescriptor(own);
  } else {
    // Without waiting: a pipe nobody reads (any more) fails the open with ENXIO.
    handle = ::open(Target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                    0666);
    const int flags = handle >= 0 ? ::fcntl(handle, F_GETFL) : -1;
    if (handle >= 0 && (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
      ::close(handle);
      handle = -1;
    }
  }
  if (handle < 0) return false;
  // A reader that leaves between the open and the write fails the write.
  const bool whole = WriteWhole(handle, Data, Size);
  ::close(handle);
  return whole;
}

void KQPutInPlace(TKQSaveWay Way, const std::string& Target, const void* Data, int64_t Size) {
  if (Way == TKQSaveWay::Overwrite)
    KQOverwriteFile(Target, Data, Size);
  else
    KQWriteDirect(Target, Data, Size);
}

void KQSaveFileBytes(const std::string& FileName, const void* Data, int64_t Size) {
  TKQSaveWay way{};
  std::unique_ptr<TKQReplaceFileStream> file = TKQReplaceFileStream::ForSave(FileName, way);
  if (!file) {
    KQPutInPlace(way, FileName, Data, Size);
    return;
  }
  if (file->Write(Data, Size) != Size) {
    if (std::exception_ptr failure = file->Failure()) std::rethrow_exception(failure);
    CannotCreate(FileName, "the data could not be written");
  }
  file->Commit();
}
