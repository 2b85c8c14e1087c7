#include "platform/system.h"

#include <fcntl.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "base/language_codes.h"
#include "platform/detail.h"
#include "platform/memory_map.h"
#include "platform/modules/qt_module.h"

int GetSystemMetrics(int index) {
  // The sizes of the classic desktop theme that the library's layouts assume.
  switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 13;
    case SM_REMOTESESSION:
      return 0;
    default:
      return 0;
  }
}

bool KQGetOSVersion(uint32_t& PlatformId, uint32_t& Major, uint32_t& Minor) {
  PlatformId = Major = Minor = 0;
  return false;
}

TKQScreenInfo KQGetScreenInfo() {
  TKQScreenInfo info{32, 96, 96};
  if (TKQQtModule* host = platform_detail::GuiHost()) {
    int depth = 0;
    double dpiX = 0, dpiY = 0;
    if (host->PrimaryScreen(&depth, &dpiX, &dpiY)) {
      info.BitsPerPixel = depth > 0 ? depth : 32;
      const int dx = static_cast<int>(dpiX + 0.5);
      const int dy = static_cast<int>(dpiY + 0.5);
      if (dx > 0) info.DpiX = dx;
      if (dy > 0) info.DpiY = dy;
    }
  }
  return info;
}

namespace {
std::atomic<int> gVectorLimit{kqvcAVX512};

// What the processor offers and the system lets programs use, read by CPUID
// when first asked. The compiler's __builtin_cpu_supports would link the
// runtime's processor table, whose constructor runs a dozen CPUID leaves in
// every program that loads the library, before main; each one leaves a
// virtual machine.
struct TKQProcessorFeatures {
  bool mmx = false;
  std::array<bool, 5> runs{true, false, false, false, false};
};

const TKQProcessorFeatures& ProcessorFeatures() {
  static const TKQProcessorFeatures features = [] {
    TKQProcessorFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.mmx = (d & bit_MMX) != 0;
    f.runs[kqvcSSSE3] = (c & bit_SSSE3) != 0;
    // AVX registers are usable only when the system saves them (XCR0: SSE
    // and AVX state; AVX-512 also the mask and upper registers).
    uint64_t xcr0 = 0;
    if (c & bit_OSXSAVE) {
      uint32_t lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
    }
    const bool avx = (c & bit_AVX) != 0 && (xcr0 & 0x6) == 0x6;
    f.runs[kqvcAVX] = avx;
    unsigned b7 = 0;
    if (avx && __get_cpuid_max(0, nullptr) >= 7) {
      unsigned a7 = 0, c7 = 0, d7 = 0;
      __cpuid_count(7, 0, a7, b7, c7, d7);
    }
    f.runs[kqvcAVX2] = avx && (b7 & bit_AVX2) != 0;
    constexpr unsigned kAvx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    f.runs[kqvcAVX512] = avx && (xcr0 & 0xE0) == 0xE0 && (b7 & kAvx512) == kAvx512;
#endif
    return f;
  }();
  return features;
}
}  // namespace

bool KQProcessorRuns(TKQVectorCode Code) {
  if (Code < kqvcBaseline || Code > kqvcAVX512) return false;
  return ProcessorFeatures().runs[static_cast<size_t>(Code)] &&
         Code <= gVectorLimit.load(std::memory_order_relaxed);
}

void KQLimitVectorCode(TKQVectorCode Highest) {
  gVectorLimit.store(std::clamp<int>(Highest, kqvcBaseline, kqvcAVX512), std::memory_order_relaxed);
}

bool KQProcessorHasMMX() {
  return ProcessorFeatures().mmx;
}

namespace {

std::mutex gBeepLock;
std::function<void(uint32_t)>& BeepHook() {
  static std::function<void(uint32_t)> hook;
  return hook;
}

}  // namespace

void KQSetBeepHook(std::function<void(uint32_t Type)> Hook) {
  std::lock_guard<std::mutex> lock(gBeepLock);
  BeepHook() = std::move(Hook);
}

void MessageBeep(uint32_t Type) {
  std::function<void(uint32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gBeepLock);
    hook = BeepHook();
  }
  if (hook) {
    hook(Type);
    return;
  }
  // Only a widgets application can sound the desktop's bell.
  if (TKQQtModule* host = platform_detail::GuiHost()) host->Beep();
}

namespace {

std::mutex& RoomHooksLock() {
  static std::mutex m;
  return m;
}
std::function<int64_t(const std::string&)>& FreeDiskHook() {
  static std::function<int64_t(const std::string&)> h;
  return h;
}
std::function<int64_t()>& AvailableMemoryHook() {
  static std::function<int64_t()> h;
  return h;
}
std::function<int(int, int64_t, int64_t)>& ReserveHook() {
  static std::function<int(int, int64_t, int64_t)> h;
  return h;
}

// A hook's current value, taken under the lock and called outside it.
template <typename F>
F Copy(const F& Hook) {
  std::lock_guard<std::mutex> lock(RoomHooksLock());
  return Hook;
}

// MemAvailable of /proc/meminfo, in bytes; -1 when it cannot be read.
// Plain reads and parsing: bitmaps ask as they allocate, and a stream would
// make the first one in a process set up the C++ locale machinery.
int64_t ReadMemAvailable() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[8192];
    size_t size = 0;
    for (ssize_t got;
         size < sizeof text - 1 && (got = ::read(fd, text + size, sizeof text - 1 - size)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      size += static_cast<size_t>(got);
    }
    ::close(fd);
    text[size] = '\0';
    static constexpr char kKey[] = "MemAvailable:";
    for (const char* line = text; line && *line;) {
      if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
        const char* p = line + sizeof kKey - 1;
        while (*p == ' ' || *p == '\t') ++p;
        int64_t kb = 0;
        bool digits = false;
        for (; *p >= '0' && *p <= '9'; ++p, digits = true)
          kb = kb > INT64_MAX / 10240 ? INT64_MAX / 1024 : kb * 10 + (*p - '0');
        if (digits) return kb >= INT64_MAX / 1024 ? INT64_MAX : kb * 1024;
        break;
      }
      line = std::strchr(line, '\n');
      if (line) ++line;
    }
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page <= 0) return -1;
  return static_cast<int64_t>(pages) * page;
}

// The system's figure, read again only after 100 ms: bitmaps ask for it on
// every large allocation.
int64_t CachedMemAvailable() {
  static std::atomic<int64_t> value{-2};
  static std::atomic<int64_t> stamp{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t v = value.load(std::memory_order_relaxed);
  if (v == -2 || now - stamp.load(std::memory_order_relaxed) >= 100) {
    v = ReadMemAvailable();
    value.store(v, std::memory_order_relaxed);
    stamp.store(now, std::memory_order_relaxed);
  }
  return v;
}

// Room left under the address-space limit; -1 without a limit.
int64_t AddressSpaceLeft() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (got < 1 || page <= 0) return -1;
  const int64_t used = static_cast<int64_t>(pages) * page;
  const auto limit = static_cast<int64_t>(std::min<rlim_t>(rl.rlim_cur, INT64_MAX));
  return std::max<int64_t>(limit - used, 0);
}

}  // namespace

int64_t KQFreeDiskBytes(const std::string& Folder) {
  if (auto hook = Copy(FreeDiskHook())) return hook(Folder);
  struct statvfs st {};
  if (statvfs(Folder.c_str(), &st) != 0) return -1;
  const auto blocks = static_cast<unsigned long long>(st.f_bavail);
  const auto size = static_cast<unsigned long long>(st.f_frsize);
  if (size != 0 && blocks > static_cast<unsigned long long>(INT64_MAX) / size) return INT64_MAX;
  return static_cast<int64_t>(blocks * size);
}

void KQSetFreeDiskHook(std::function<int64_t(const std::string& Folder)> Hook) {
  std::lock_guard<std::mutex> lock(RoomHooksLock());
  FreeDiskHook() = std::move(Hook);
}

int64_t KQAvailableMemoryBytes() {
  if (auto hook = Copy(AvailableMemoryHook())) return hook();
  const int64_t sys = CachedMemAvailable();
  const int64_t left = AddressSpaceLeft();
  // Kept blocks are given back whenever a mapping needs their room.
  const auto kept = static_cast<int64_t>(KQKeptMemoryBytes());
  if (sys < 0) return left < 0 ? left : left + kept;
  return (left < 0 ? sys : std::min(sys, left)) + kept;
}

uint32_t KQRandomNumber() {
  uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
    return value;
  static std::atomic<uint32_t> count{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(::getpid()) * 2654435761u ^
         count.fetch_add(1, std::memory_order_relaxed);
}

void KQSetAvailableMemoryHook(std::function<int64_t()> Hook) {
  std::lock_guard<std::mutex> lock(RoomHooksLock());
  AvailableMemoryHook() = std::move(Hook);
}

bool KQFolderIsInMemory(const std::string& Folder) {
  struct statfs st {};
  if (statfs(Folder.c_str(), &st) != 0) return false;
  return st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC;
}

bool KQReserveFileSpace(int Handle, int64_t Offset, int64_t Size, const std::string& Folder) {
  int64_t end = 0;
  if (Handle < 0 || Offset < 0 || Size < 0 || __builtin_add_overflow(Offset, Size, &end))
    return false;
  struct stat st {};
  if (::fstat(Handle, &st) != 0) return false;
  if (Size == 0) return true;
  // The system call itself, not posix_fallocate: where a file system
  // cannot reserve, the latter writes every block, which for a large image
  // takes as long as writing it.
  const auto hook = Copy(ReserveHook());
  const int err =
      hook ? hook(Handle, Offset, Size)
           : (::fallocate(Handle, 0, static_cast<off_t>(Offset), static_cast<off_t>(Size)) == 0
                  ? 0
                  : errno);
  if (err == 0) {
    // A stand-in hook reserves nothing: the length is what it would give.
    return st.st_size >= end || hook == nullptr ||
           ::ftruncate(Handle, static_cast<off_t>(end)) == 0;
  }
  if (err != EOPNOTSUPP && err != EINVAL && err != ENODEV && err != ENOSYS) return false;
  // No reservation on this file system: its free room decides, then the
  // file is lengthened (sparse) as before.
  const int64_t freeBytes = KQFreeDiskBytes(Folder);
  if (freeBytes >= 0 && Size > freeBytes) return false;
  return st.st_size >= end || ::ftruncate(Handle, static_cast<off_t>(end)) == 0;
}

void KQSetReserveFileSpaceHook(std::function<int(int Handle, int64_t Offset, int64_t Size)> Hook) {
  std::lock_guard<std::mutex> lock(RoomHooksLock());
  ReserveHook() = std::move(Hook);
}
