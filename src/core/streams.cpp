#include "core/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/byte_order.h"
#include "core/settings.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace {

std::string SystemMessage(int err) {
  return std::system_category().message(err);
}

// The name as the user would see it in a message: absolute, without "." and "..".
std::string ExpandFileName(const std::string& name) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(std::filesystem::path(name), ec);
  if (ec) return name;
  return p.lexically_normal().string();
}

std::string FileErrorText(const char* what, const std::string& name, int err) {
  return std::string(what) + " \"" + ExpandFileName(name) + "\". " + SystemMessage(err);
}

// Refuses folders, which POSIX lets open() open for reading, and pipes and
// sockets, which cannot seek and would block a load. The descriptor was
// opened non-blocking so that a pipe without a writer cannot hang the
// open; a device gets its blocking mode back. OpenFlags are the flags the
// descriptor was opened with (-1: asked of it). A regular file with bytes
// opened for reading keeps the flag, which reads of such a file ignore, for
// a system call less. Answers what fstat told.
struct stat RefuseNonFiles(int fd, const std::string& name, bool creating, int OpenFlags = -1) {
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    err = ESPIPE;
  } else if (OpenFlags < 0 || (OpenFlags & O_ACCMODE) != O_RDONLY || !S_ISREG(st.st_mode) ||
             st.st_size == 0) {
    const int fl = OpenFlags >= 0 ? OpenFlags : ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    if (creating) throw EFCreateError(FileErrorText("Cannot create file", name, err), err);
    throw EFOpenError(FileErrorText("Cannot open file", name, err), err);
  }
  return st;
}

// The read buffer of a file stream: pieces this large and larger go straight
// to the caller's memory.
constexpr int64_t kReadBufferSize = 64 * 1024;

uint32_t DrawTempNumber() {
  // From the system for every name: names do not repeat between runs and
  // threads share no generator.
  return KQRandomNumber() % 2147483647u;
}

std::string TempName(const std::string& Prefix, const std::string& Folder) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", DrawTempNumber());
  return Folder + Prefix + "-" + hex + ".tmp";
}

// Draws names until one is created exclusively; returns its descriptor.
int CreateExclusive(const std::string& Prefix, const std::string& Folder, std::string& name) {
  constexpr int kAttempts = 10000;  // a folder full of our names must not hang us
  for (int i = 0; i < kAttempts; ++i) {
    name = TempName(Prefix, Folder);
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno == EINTR || errno == EEXIST) continue;
    break;
  }
  throw EInOutError("Unable to create " + name);
}

bool AddOverflows(int64_t a, int64_t b, int64_t& r) {
  return __builtin_add_overflow(a, b, &r);
}

// --------------------------------------------------------------- stream layout

void WriteInt32(TStream& s, int64_t v) {
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) throw EWriteError("Stream write error");
  const uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[4];
  KQPutLE32(b, u);
  s.WriteBuffer(b, 4);
}

bool ReadInt32(TStream& s, int32_t& v) {
  uint8_t b[4];
  if (s.Read(b, 4) != 4) return false;
  v = static_cast<int32_t>(KQGetLE32(b));
  return true;
}

// Reads exactly n bytes, growing the result only as data actually arrives,
// so a corrupt count cannot make us allocate more than the stream holds.
bool ReadBounded(TStream& s, int64_t n, std::string& out) {
  out.clear();
  constexpr int64_t kFirstChunk = 65536;
  while (static_cast<int64_t>(out.size()) < n) {
    const int64_t have = static_cast<int64_t>(out.size());
    const int64_t chunk = std::min(n - have, std::max(kFirstChunk, have));
    out.resize(static_cast<size_t>(have + chunk));
    const int64_t got = s.Read(out.data() + have, chunk);
    if (got != chunk) {
      out.clear();
      return false;
    }
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ TKQWideFileStream

TKQWideFileStream::TKQWideFileStream(const std::string& FileName, uint16_t Mode)
    : fFileName(FileName) {
  if (Mode == fmCreate) {
    // Through the save gate's rules for names that are no plain file.
    const int fd = KQOpenCreated(FileName);
    if (fd < 0) {
      const int err = errno;
      throw EFCreateError(FileErrorText("Cannot create file", FileName, err), err);
    }
    RefuseNonFiles(fd, FileName, true);
    fHandle = fd;
    return;
  }
  const int access = Mode & 3;
  const int share = Mode & 0xF0;
  if (access == 3 || share > fmShareDenyNone)
    throw EFOpenError(FileErrorText("Cannot open file", FileName, EINVAL), EINVAL);
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  const int fd = ::open(FileName.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    throw EFOpenError(FileErrorText("Cannot open file", FileName, err), err);
  }
  const struct stat st = RefuseNonFiles(fd, FileName, false, flags);
  fHandle = fd;
  // Only a file that can seek: devices, and the kernel's regular-looking
  // files that show no size (/proc), keep the descriptor's own reads and
  // positions.
  if (access == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    fBuffered = true;
    fSize = st.st_size;
  }
}

bool TKQWideFileStream::Fill() {
  if (!fBuffer) {
    // A small file gets a buffer of its own size, read in one call.
    fCapacity = std::clamp<int64_t>(fSize, 1, kReadBufferSize);
    fBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(fCapacity));
  }
  // What the file held at the open in one read; a file that grew since is
  // read on by whole buffers.
  const int64_t want = fPosition < fSize ? std::min(fCapacity, fSize - fPosition) : fCapacity;
  fBufferStart = fPosition;
  fBufferLength = KQReadAt(fHandle, fBuffer.get(), want, fPosition);
  if (fBufferLength <= 0) return false;
  fSize = std::max(fSize, fBufferStart + fBufferLength);
  return true;
}

int64_t TKQWideFileStream::Read(void* Buffer, int64_t Count) {
  if (!fBuffered) return THandleStream::Read(Buffer, Count);
  if (Count <= 0 || fHandle < 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t inBuffer = fBufferStart + fBufferLength - fPosition;
    if (fPosition >= fBufferStart && inBuffer > 0) {
      const int64_t n = std::min(inBuffer, Count - done);
      std::memcpy(out + done, fBuffer.get() + (fPosition - fBufferStart), static_cast<size_t>(n));
      done += n;
      fPosition += n;
      continue;
    }
    if (Count - done >= kReadBufferSize) {
      // Large pieces are read where they go, without a copy.
      const int64_t n = KQReadAt(fHandle, out + done, Count - done, fPosition);
      done += n;
      fPosition += n;
      if (n > 0) fSize = std::max(fSize, fPosition);
      break;
    }
    if (!Fill()) break;
  }
  return done;
}

int64_t TKQWideFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!fBuffered) return THandleStream::Seek(Offset, Origin);
  if (fHandle < 0) return -1;
  int64_t base = 0;
  if (!KQSeekBase(Origin, 0, fPosition, fSize, base) || base + Offset < 0) return -1;
  fPosition = base + Offset;
  return fPosition;
}

int64_t TKQWideFileStream::Size() {
  return fBuffered ? fSize : THandleStream::Size();
}

// ------------------------------------------------------------------ TKQTemporaryFileStream

TKQTemporaryFileStream::TKQTemporaryFileStream(const std::string& FileName) {
  int fd = ::open(FileName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Take over a name reserved by KQUniqueTempFileName: an empty private
    // regular file of ours with no other link. Anything else is not ours to reuse.
    fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                    st.st_size != 0 || st.st_nlink != 1 || (st.st_mode & 077) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) throw EInOutError("Unable to create " + FileName);
  // Without a name the file lives only as long as its descriptor, also
  // when the process ends abnormally.
  if (::unlink(FileName.c_str()) != 0) {
    ::close(fd);
    throw EInOutError("Unable to create " + FileName);
  }
  fHandle = fd;
}

std::unique_ptr<TKQTemporaryFileStream> TKQTemporaryFileStream::CreateUnique(
    const std::string& Prefix, const std::string& Folder, std::string* FileName) {
  std::string name;
  const int fd = CreateExclusive(Prefix, Folder, name);
  // Unlinked before anything that can fail (an allocation for the stream
  // or the caller's copy of the name): a name left behind would outlive us.
  if (::unlink(name.c_str()) != 0) {
    ::close(fd);
    throw EInOutError("Unable to create " + name);
  }
  std::unique_ptr<TKQTemporaryFileStream> s;
  try {
    s.reset(new TKQTemporaryFileStream(TAdopt{}, fd));
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (FileName) *FileName = name;
  return s;
}

// ------------------------------------------------------------------ TKQMemStream

TKQMemStream::TKQMemStream(const void* Ptr, int64_t Size)
    : fMemory(static_cast<const uint8_t*>(Ptr)), fSize(Ptr && Size > 0 ? Size : 0) {}

int64_t TKQMemStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fPosition < 0 || fPosition >= fSize) return 0;
  const int64_t n = std::min(Count, fSize - fPosition);
  std::memcpy(Buffer, fMemory + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TKQMemStream::Write(const void*, int64_t) {
  return 0;
}

int64_t TKQMemStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (!KQSeekBase(Origin, 0, fPosition, fSize, base)) return fPosition;
  int64_t r;
  if (!AddOverflows(base, Offset, r)) fPosition = r;
  return fPosition;
}

// ------------------------------------------------------------------ TKQBoundedStream

int64_t TKQBoundedStream::Read(void* Buffer, int64_t Count) {
  const int64_t left = fLimit - fBase.Position();
  if (Count <= 0 || left <= 0) return 0;
  return fBase.Read(Buffer, std::min(Count, left));
}

int64_t TKQBoundedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The end is the view's end, not Base's.
  if (Origin == soEnd) return fBase.Seek(Size() + Offset, soBeginning);
  return fBase.Seek(Offset, Origin);
}

// ------------------------------------------------------------------ TNulStream

int64_t TNulStream::Read(void*, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t r;
  if (AddOverflows(fposition, Count, r)) return 0;
  fposition = r;
  if (fposition >= fsize) fsize = fposition;
  return Count;
}

int64_t TNulStream::Write(const void* Buffer, int64_t Count) {
  return Read(const_cast<void*>(Buffer), Count);
}

int64_t TNulStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t r;
  switch (Origin) {
    case soBeginning:
      fposition = Offset;
      break;
    case soCurrent:
      if (AddOverflows(fposition, Offset, r)) return fposition;
      fposition = r;
      break;
    case soEnd:
      if (!AddOverflows(fsize, Offset, r)) fposition = r;
      return fposition;
    default:
      return fposition;
  }
  if (fposition >= fsize) fsize = fposition;
  return fposition;
}

// ------------------------------------------------------------------ names and files

std::string KQChooseTempFolder(const std::vector<std::string>& Candidates) {
  auto writable = [](const std::string& f) {
    struct stat st;
    return ::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(f.c_str(), W_OK | X_OK) == 0;
  };
  std::string firstWritable;
  for (const std::string& f : Candidates) {
    if (!writable(f)) continue;
    if (!KQFolderIsInMemory(f)) return f;
    if (firstWritable.empty()) firstWritable = f;
  }
  if (!firstWritable.empty()) return firstWritable;
  return Candidates.empty() ? std::string("/tmp") : Candidates.front();
}

std::string KQTempFolder() {
  std::string folder = GlobalSettings().DefTempPath();
  if (folder.empty()) {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
      folder = env;
    } else {
      // Images too large for memory go to temporary files: a /tmp held in
      // memory would take that memory after all. The machine's folders do
      // not change while we run, so they are looked at once.
      static const std::string chosen = KQChooseTempFolder({"/tmp", "/var/tmp"});
      folder = chosen;
    }
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string KQGetTempFileName() {
  return KQUniqueTempFileName("kqtemp", KQTempFolder());
}

std::string KQUniqueTempFileName(const std::string& Prefix, const std::string& Folder) {
  std::string name;
  ::close(CreateExclusive(Prefix, Folder, name));
  return name;
}

bool KQFileExists(const std::string& FileName) {
  struct stat st;
  if (GlobalSettings().UseDefaultFileExists())
    return ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  if (::lstat(FileName.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    return ::stat(FileName.c_str(), &target) != 0 || !S_ISDIR(target.st_mode);
  }
  return !S_ISDIR(st.st_mode);
}

bool KQFileExistsW(const std::string& FileName) {
  return KQFileExists(FileName);
}

// ------------------------------------------------------------------ string layout

void KQWriteAnsiString(TStream& Stream, const std::string& S) {
  WriteInt32(Stream, static_cast<int64_t>(S.size()));
  Stream.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

bool KQReadAnsiString(TStream& Stream, std::string& S) {
  S.clear();
  int32_t n;
  if (!ReadInt32(Stream, n) || n < 0) return false;
  std::string raw;
  if (!ReadBounded(Stream, n, raw)) return false;
  S = KQAnsiToUTF8(raw);
  return true;
}

void KQWriteWideString(TStream& Stream, const std::string& S) {
  const std::u16string w = KQUTF8ToUTF16(S);
  WriteInt32(Stream, static_cast<int64_t>(w.size()));
  std::string bytes(w.size() * 2, '\0');
  for (size_t i = 0; i < w.size(); ++i) {
    bytes[2 * i] = static_cast<char>(w[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(w[i] >> 8);
  }
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool KQReadWideString(TStream& Stream, std::string& S) {
  S.clear();
  int32_t n;
  if (!ReadInt32(Stream, n) || n < 0) return false;
  std::string raw;
  if (!ReadBounded(Stream, int64_t{n} * 2, raw)) return false;
  S = KQUTF16LEToUTF8(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<size_t>(n));
  return true;
}

void KQWriteStringList(TStream& Stream, const std::vector<std::string>& List) {
  WriteInt32(Stream, static_cast<int64_t>(List.size()));
  for (const std::string& s : List) KQWriteAnsiString(Stream, s);
}

bool KQReadStringList(TStream& Stream, std::vector<std::string>& List) {
  List.clear();
  int32_t n;
  if (!ReadInt32(Stream, n) || n < 0) return false;
  // No reserve(n): every string costs at least 4 bytes of stream, so the
  // loop ends with the data, whatever the count claims.
  for (int32_t i = 0; i < n; ++i) {
    std::string s;
    if (!KQReadAnsiString(Stream, s)) return false;
    List.push_back(std::move(s));
  }
  return true;
}

int64_t KQStreamReadUpTo(TStream& Stream, void* Buffer, int64_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t got = 0;
  while (got < Count) {
    const int64_t n = Stream.Read(p + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

bool KQStreamWriteOrAbort(TStream& Stream, bool& Aborting, const void* Buffer, int64_t Count) {
  if (Count <= 0) return true;
  int64_t written = 0;
  try {
    written = Stream.Write(Buffer, Count);
  } catch (...) {
    written = -1;
  }
  if (written == Count) return true;
  Aborting = true;
  return false;
}
