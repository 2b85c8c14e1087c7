#include "platform/bound_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "platform/compound_file.h"
#include "platform/file_descriptor.h"
#include "platform/internet.h"
#include "platform/media/audio_capture.h"
#include "platform/media/avi_file.h"
#include "platform/media/dvd_source.h"
#include "platform/media/ffmpeg_bound.h"
#include "platform/metadata_reader.h"
#include "platform/module.h"
#include "platform/portable_gphoto.h"
#include "platform/printer_server.h"
#include "platform/raw_decoder.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/module_files.h"
#include "support/peers.h"

// Declared for the test only: no zlib has it.
extern "C" int kq_zlib_lacks_this(int);

namespace {

KQ_BOUND_LIBRARY(BoundZlib, "libkq-no-such-library.so.7", "libz.so.1")
KQ_BOUND_LIBRARY(BoundNowhere, "libkq-no-such-library.so.7")
KQ_BOUND_LIBRARY(BoundZlibAgain, "libz.so.1")

namespace bound {
KQ_BOUND_FUNCTION(BoundZlib, zlibVersion);
KQ_BOUND_FUNCTION(BoundZlib, crc32);
KQ_BOUND_FUNCTION(BoundNowhere, adler32);
KQ_BOUND_RELEASE(BoundNowhere, deflateEnd);
KQ_BOUND_RELEASE(BoundZlib, inflateEnd);
KQ_BOUND_FUNCTION(BoundZlib, kq_zlib_lacks_this);
KQ_BOUND_FUNCTION(BoundZlibAgain, compressBound);
}  // namespace bound

// A declared function is zeroed memory until it is first called: nothing of
// it for the loader to relocate or for start-up to touch, however many a
// program declares.
TEST(BoundLibrary, DeclaredFunctionsHoldNothingUntilCalled) {
  unsigned char zero[sizeof bound::compressBound] = {};
  EXPECT_EQ(std::memcmp(&bound::compressBound, zero, sizeof zero), 0);
  EXPECT_STREQ(bound::compressBound.FunctionName(), "compressBound");
  EXPECT_EQ(bound::compressBound(1000), compressBound(1000));
  EXPECT_NE(std::memcmp(&bound::compressBound, zero, sizeof zero), 0);
}

// The second name is taken when the first is missing; a library that is
// missing answers unavailable, its calls raise and its releases do nothing.
TEST(BoundLibrary, BindsOnFirstUseOrAnswersUnavailable) {
  EXPECT_FALSE(BoundZlib().Loaded());
  EXPECT_STREQ(bound::zlibVersion(), ZLIB_VERSION);
  EXPECT_TRUE(BoundZlib().Loaded());
  EXPECT_EQ(bound::crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441C2u);

  EXPECT_FALSE(BoundNowhere().Available());
  EXPECT_THROW(bound::adler32(1, nullptr, 0), EKQServiceUnavailable);
  EXPECT_EQ(bound::deflateEnd(nullptr), 0);

  // A function the loaded library lacks raises on its call and names itself;
  // the library's other functions still work.
  try {
    bound::kq_zlib_lacks_this(1);
    ADD_FAILURE() << "no exception";
  } catch (const EKQServiceUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("lacks kq_zlib_lacks_this"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(BoundZlib().Available());
  {
    // The operation that made the call finds the reason afterwards.
    TKQServiceOperation operation;
    EXPECT_THROW(bound::kq_zlib_lacks_this(2), EKQServiceUnavailable);
    EXPECT_NE(KQServiceError().find("lacks kq_zlib_lacks_this"), std::string::npos)
        << KQServiceError();
  }

  BoundZlib().SetMissing(true);
  EXPECT_FALSE(BoundZlib().Available());
  // What the library made is still released while it counts as missing,
  // though the release was never called before.
  EXPECT_EQ(bound::inflateEnd(nullptr), Z_STREAM_ERROR);
  BoundZlib().SetMissing(false);
  EXPECT_TRUE(BoundZlib().Available());
}

// The address space a library's loadable segments span once mapped, read from its program
// headers without mapping it (0 when the file is no 64-bit ELF object).
int64_t LoadSpan(const std::string& File) {
  TFd fd(::open(File.c_str(), O_RDONLY | O_CLOEXEC));
  ElfW(Ehdr) elf{};
  if (fd.Get() < 0 || ::pread(fd.Get(), &elf, sizeof elf, 0) != static_cast<ssize_t>(sizeof elf) ||
      std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_phentsize != sizeof(ElfW(Phdr)))
    return 0;
  std::vector<ElfW(Phdr)> headers(elf.e_phnum);
  const auto bytes = static_cast<ssize_t>(headers.size() * sizeof(ElfW(Phdr)));
  if (::pread(fd.Get(), headers.data(), static_cast<size_t>(bytes),
              static_cast<off_t>(elf.e_phoff)) != bytes)
    return 0;
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  uint64_t from = UINT64_MAX, to = 0;
  for (const ElfW(Phdr) & p : headers) {
    if (p.p_type != PT_LOAD) continue;
    from = std::min<uint64_t>(from, p.p_vaddr & ~(page - 1));
    to = std::max<uint64_t>(to, (p.p_vaddr + p.p_memsz + page - 1) & ~(page - 1));
  }
  return to > from ? static_cast<int64_t>(to - from) : 0;
}

// A library that cannot be mapped for want of address space is not missing:
// the caller that must say so hears out of memory (Present raises
// std::bad_alloc, Available answers false with that reason), and the load
// is tried again once memory is there. A library that is not there is
// missing, whatever the memory.
TEST(BoundLibrary, ALoadThatLacksMemoryIsNotAMissingLibrary) {
  {
    TKQBoundLibrary nowhere({"libkq-no-such-library.so.7"});
    EXPECT_FALSE(nowhere.Present());
    EXPECT_NE(nowhere.Reason().find("is missing"), std::string::npos) << nowhere.Reason();
  }
  // The child is left a little less address space than the library's mapping spans, so the
  // load fails for want of it, yet room for what the process itself maps meanwhile: the thread
  // checker lists the mapped modules into 1.1 MiB of its own on every dlopen, and keeps it.
  Dl_info zlib{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
  const std::string fftw = std::filesystem::path(zlib.dli_fname).parent_path() / "libfftw3f.so.3";
  const int64_t span = LoadSpan(fftw);
  ASSERT_GT(span, int64_t(2) << 20) << fftw;
  const int64_t margin = span - (256 << 10);
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([margin] {
    // A library this program never maps on its own.
    if (HMODULE mapped = KQMappedLibrary("libfftw3f.so.3")) {
      FreeLibrary(mapped);
      std::fprintf(stderr, "libfftw3f.so.3 is mapped already\n");
      return 2;
    }
    TKQBoundLibrary library({"libfftw3f.so.3"});
    bool raised = false, available = true;
    std::string reason, noted;
    // Each call tries the load again, each from what is mapped then: the checker keeps what it
    // read on every dlopen.
    kqtest::LimitAddressSpace(margin);
    try {
      library.Present();
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    kqtest::LimitAddressSpace(margin);
    {
      TKQServiceOperation operation;
      available = library.Available();
      noted = KQServiceError();
    }
    kqtest::LimitAddressSpace(margin);
    reason = library.Reason();
    kqtest::LiftAddressLimit();
    const bool later = library.Present();
    std::fprintf(stderr, "raised %d, available %d, reason '%s', noted '%s', later %d\n", raised,
                 available, reason.c_str(), noted.c_str(), later);
    return raised && !available && reason.find("out of memory") != std::string::npos &&
                   noted == reason && later
               ? 0
               : 1;
  });
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

KQ_OWN_MODULE(OwnNowhere, "libkq-no-such-module.so", "tests")

// A module of our own is looked for beside this program (in the build
// tree), in the folders of the program's run path and of
// PICTREL_MODULE_PATH, always by its full name (never a bare name the
// loader would look for in LD_LIBRARY_PATH first) and never in a folder
// named relative to the current one; missing, it says which module and
// where it looked.
TEST(BoundLibrary, OwnModuleSearchAndMissingReason) {
  const std::string program = KQProgramFileName();
  const std::string beside = program.substr(0, program.rfind('/') + 1);
  {
    kqtest::TScopedEnv env("PICTREL_MODULE_PATH", ".:/opt/a:dec:./mods::../lib/pictrel:/opt/b/");
    const std::vector<std::string> files = KQOwnModuleFiles("libkq_x.so");
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files.front(), beside + "libkq_x.so");
    for (const std::string& f : files) EXPECT_EQ(f.front(), '/') << f;
    EXPECT_EQ(files[files.size() - 2], "/opt/a/libkq_x.so");
    EXPECT_EQ(files.back(), "/opt/b/libkq_x.so");
  }

  KQClearServiceError();
  EXPECT_EQ(KQServiceError(), "");
  EXPECT_FALSE(OwnNowhere().Available());
  const std::string reason = KQServiceError();
  EXPECT_EQ(reason.rfind("The module libkq-no-such-module.so (tests) is missing; looked for " +
                             beside + "libkq-no-such-module.so",
                         0),
            0u)
      << reason;
  EXPECT_EQ(OwnNowhere().Reason(), reason);

  // A file of that name that is no library: the loader's own reason.
  kqtest::TScratchDir dir("kqownmodule");
  kqtest::WriteFileBytes(dir / "libkq_text.so", std::vector<uint8_t>{'n', 'o', '\n'});
  TKQBoundLibrary text({dir / "libkq_text.so"}, "libkq_text.so", "tests");
  EXPECT_FALSE(text.Available());
  EXPECT_EQ(text.Reason().rfind("The module libkq_text.so (tests) does not load: ", 0), 0u)
      << text.Reason();
  // A library that is no module of this release (it carries no interface
  // version): refused, and the reason says so. Refused, nothing of it is
  // mapped.
  HMODULE before = KQMappedLibrary(KQ_TEST_SIGHTRA_MODULE);
  TKQBoundLibrary foreign({KQ_TEST_SIGHTRA_MODULE}, "libkq_sightra.so", "tests");
  EXPECT_FALSE(foreign.Available());
  EXPECT_NE(foreign.Reason().find("names no interface version; this library needs " +
                                  std::to_string(PICTREL_VERSION_MAJOR)),
            std::string::npos)
      << foreign.Reason();
  HMODULE after = KQMappedLibrary(KQ_TEST_SIGHTRA_MODULE);
  if (!before) EXPECT_EQ(after, nullptr);
  FreeLibrary(before);
  FreeLibrary(after);
  // A library that is there answers no reason.
  EXPECT_TRUE(BoundZlib().Available());
  EXPECT_EQ(BoundZlib().Reason(), "");
  EXPECT_EQ(BoundNowhere().Reason().rfind("The library libkq-no-such-library.so.7 is missing", 0),
            0u);
}

// The offsets in a module file of its interface note (the note's header) and
// of the program header of the segment that holds it; npos when not found.
struct TNoteAt {
  size_t note = std::string::npos, segment = std::string::npos;
};
TNoteAt FindNote(const std::vector<uint8_t>& File) {
  TNoteAt at;
  const uint8_t header[] = {8, 0, 0,   0,   4,   0,   0,   0,   1,   0,
                            0, 0, 'P', 'i', 'c', 't', 'r', 'e', 'l', 0};
  const auto found = std::search(File.begin(), File.end(), std::begin(header), std::end(header));
  if (found == File.end() || File.size() < sizeof(ElfW(Ehdr))) return at;
  at.note = static_cast<size_t>(found - File.begin());
  ElfW(Ehdr) elf;
  std::memcpy(&elf, File.data(), sizeof elf);
  for (size_t i = 0; i < elf.e_phnum; ++i) {
    const size_t off = elf.e_phoff + i * sizeof(ElfW(Phdr));
    if (off + sizeof(ElfW(Phdr)) > File.size()) break;
    ElfW(Phdr) p;
    std::memcpy(&p, File.data() + off, sizeof p);
    if (p.p_type == PT_NOTE && at.note >= p.p_offset && at.note - p.p_offset < p.p_filesz)
      at.segment = off;
  }
  return at;
}

// Writes Value over the bytes of File at At.
template <class T>
void Put(std::vector<uint8_t>& File, size_t At, T Value) {
  std::memcpy(File.data() + At, &Value, sizeof Value);
}

// A module file's interface version, read from its note without loading it:
// the version it was built with; none for a library without the note or
// whose note is not ours or does not fit where it lies; for what is no
// library of this machine's kind (or not there) the answer that leaves the
// loader to say why; and what is no regular file is refused without being
// read (a FIFO would wait for a writer). A module of another version,
// bound, is refused before its constructor runs.
TEST(BoundLibrary, ModuleInterfaceIsReadFromTheFile) {
  KQ_REQUIRE_PEERS("cc");
  kqtest::TScratchDir dir("kqinterface");
  const std::string marker = dir / "constructor-ran";
  const std::string source = kqtest::MarkingSource(marker);
  kqtest::WriteFileBytes(dir / "mark.c", std::vector<uint8_t>(source.begin(), source.end()));
  const auto build = [&](const std::string& Out, int Version) {
    return kqtest::RunTool(kqtest::ModuleBuild(dir / "mark.c", dir / Out, Version));
  };
  const int other = PICTREL_VERSION_MAJOR + 1;
  ASSERT_TRUE(build("libkq_same.so", PICTREL_VERSION_MAJOR));
  ASSERT_TRUE(build("libkq_other.so", other));
  ASSERT_TRUE(build("libkq_none.so", -1));
  const std::vector<uint8_t> same = kqtest::ReadFileBytes(dir / "libkq_same.so");
  const TNoteAt at = FindNote(same);
  ASSERT_NE(at.note, std::string::npos);
  ASSERT_NE(at.segment, std::string::npos);
  const size_t version = at.note + 20;  // past the header and the owner
  kqtest::WriteFileBytes(dir / "text.so", std::vector<uint8_t>{'n', 'o', '\n'});
  ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0600), 0);
  ASSERT_TRUE(kqtest::RunTool("mkdir " + (dir / "folder.so")));
  // Copies of the module with one thing changed.
  using TChange = std::function<void(std::vector<uint8_t>&)>;
  const struct {
    const char* file;
    TChange change;  // of a copy of libkq_same.so; none: the file as it is
    int version;
  } rows[] = {
      {"libkq_same.so", {}, PICTREL_VERSION_MAJOR},
      {"libkq_other.so", {}, other},
      {"libkq_none.so", {}, kKQNoInterface},
      {"type.so", [&](auto& f) { Put<uint32_t>(f, at.note + 8, 2); }, kKQNoInterface},
      {"owner.so", [&](auto& f) { f[at.note + 18] = 'x'; }, kKQNoInterface},
      {"negative.so", [&](auto& f) { Put<int32_t>(f, version, -1); }, kKQNoInterface},
      {"version-size.so", [&](auto& f) { Put<uint32_t>(f, at.note + 4, 8); }, kKQNoInterface},
      {"note-past-segment.so", [&](auto& f) { Put<uint32_t>(f, at.note + 4, 0x7FFFFFF0); },
       kKQNoInterface},
      {"segment-past-file.so",
       [&](auto& f) {
         Put<ElfW(Off)>(f, at.segment + offsetof(ElfW(Phdr), p_offset), f.size() - 8);
       },
       kKQNoInterface},
      {"segment-too-large.so",
       [&](auto& f) { Put<ElfW(Xword)>(f, at.segment + offsetof(ElfW(Phdr), p_filesz), 1 << 20); },
       kKQNoInterface},
      {"cut-in-note.so", [&](auto& f) { f.resize(at.note + 14); }, kKQNoInterface},
      {"headers-past-file.so",
       [&](auto& f) { Put<ElfW(Off)>(f, offsetof(ElfW(Ehdr), e_phoff), f.size()); },
       kKQNoInterface},
      {"cut-in-elf-header.so", [&](auto& f) { f.resize(40); }, kKQNotElfModule},
      {"elf32.so", [&](auto& f) { f[EI_CLASS] = ELFCLASS32; }, kKQNotElfModule},
      {"big-endian.so", [&](auto& f) { f[EI_DATA] = ELFDATA2MSB; }, kKQNotElfModule},
      {"text.so", {}, kKQNotElfModule},
      {"absent.so", {}, kKQNoModuleFile},
      {"fifo.so", {}, kKQNotRegularFile},
      {"folder.so", {}, kKQNotRegularFile},
  };
  for (const auto& r : rows) {
    if (!r.change) continue;
    std::vector<uint8_t> copy = same;
    r.change(copy);
    kqtest::WriteFileBytes(dir / r.file, copy);
  }
  for (const auto& r : rows) EXPECT_EQ(KQModuleFileInterface(dir / r.file), r.version) << r.file;
  EXPECT_FALSE(kqtest::FileExists(marker));

  // Bound: refused with the reason, nothing of it run (a FIFO not waited on).
  const struct {
    const char* file;
    std::string why;
  } refusals[] = {
      {"libkq_other.so", "libkq_other.so is of interface version " + std::to_string(other) +
                             "; this library needs " + std::to_string(PICTREL_VERSION_MAJOR)},
      {"owner.so", "owner.so names no interface version"},
      {"fifo.so", "fifo.so is no regular file"},
  };
  for (const auto& r : refusals) {
    TKQBoundLibrary refused({dir / r.file}, r.file, "tests");
    EXPECT_FALSE(refused.Available()) << r.file;
    EXPECT_NE(refused.Reason().find(r.why), std::string::npos) << refused.Reason();
  }
  EXPECT_FALSE(kqtest::FileExists(marker));
  TKQBoundLibrary accepted({dir / "libkq_same.so"}, "libkq_same.so", "tests");
  EXPECT_TRUE(accepted.Available()) << accepted.Reason();
  EXPECT_TRUE(kqtest::FileExists(marker));
}

// The answer KQProcDescriptorsReachable gives for one scope.
class TProcReach {
 public:
  explicit TProcReach(bool Reachable) { KQSetProcDescriptorsReachable(Reachable); }
  ~TProcReach() { KQSetProcDescriptorsReachable(std::nullopt); }
  TProcReach(const TProcReach&) = delete;
  TProcReach& operator=(const TProcReach&) = delete;
};

// The module bound is the file whose note was read, whatever its name named
// before: a module of another release loaded by that name earlier and
// renamed over since is not what a bind finds, nor is an object the loader
// keeps under the name of a descriptor closed since, which the module's file
// now has. Where descriptors have no names (no /proc mounted), a module is
// loaded by the name checked: the object of another release the loader keeps
// under that name is refused by its own note, and a module the process has
// not loaded binds, our own windowing module too.
TEST(BoundLibrary, TheModuleBoundIsTheFileChecked) {
  KQ_REQUIRE_PEERS("cc");
  kqtest::TScratchDir dir("kqswapped");
  const std::string source =
      "int KQTestModuleVersion(void) { return KQ_MODULE_INTERFACE_VERSION; }\n";
  kqtest::WriteFileBytes(dir / "version.c", std::vector<uint8_t>(source.begin(), source.end()));
  const int other = PICTREL_VERSION_MAJOR + 1;
  for (const int v : {PICTREL_VERSION_MAJOR, other})
    ASSERT_TRUE(kqtest::RunTool(
        kqtest::ModuleBuild(dir / "version.c", dir / ("v" + std::to_string(v)), v)));
  const std::string ours = dir / ("v" + std::to_string(PICTREL_VERSION_MAJOR));
  const std::string theirs = dir / ("v" + std::to_string(other));
  using TVersion = int (*)();
  const auto versionOf = [](HMODULE Module) {
    const auto f = reinterpret_cast<TVersion>(GetProcAddress(Module, "KQTestModuleVersion"));
    return f ? f() : -1;
  };
  const std::string refusedText = " is of interface version " + std::to_string(other) +
                                  "; this library needs " + std::to_string(PICTREL_VERSION_MAJOR);

  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "descriptors named through /proc" : "no /proc");
    const TProcReach reach(reachable);
    // Every name fresh: what an earlier round loaded stays loaded.
    const std::string round = reachable ? "fd" : "name";

    // Loaded by its name, then another release renamed over it.
    const std::string name = dir / ("libkq_swap_" + round + ".so");
    ASSERT_TRUE(kqtest::RunTool("cp " + theirs + " " + name));
    HMODULE earlier = LoadLibrary(name);
    ASSERT_NE(earlier, nullptr);
    ASSERT_TRUE(
        kqtest::RunTool("cp " + ours + " " + name + ".new && mv " + name + ".new " + name));
    TKQBoundLibrary swapped({name}, "libkq_swap.so", "tests");
    if (reachable) {
      ASSERT_TRUE(swapped.Available()) << swapped.Reason();
      const auto bound = reinterpret_cast<TVersion>(swapped.Lookup("KQTestModuleVersion"));
      ASSERT_NE(bound, nullptr);
      EXPECT_EQ(bound(), PICTREL_VERSION_MAJOR);
    } else {
      EXPECT_FALSE(swapped.Available());
      EXPECT_NE(swapped.Reason().find(name + refusedText), std::string::npos) << swapped.Reason();
    }
    EXPECT_EQ(versionOf(earlier), other);
    EXPECT_EQ(KQLoadedModuleInterface(earlier), other);
    FreeLibrary(earlier);

    // The loader keeps the name an object was loaded by through a descriptor;
    // once that descriptor is closed, the next file opened gets its number
    // (the lowest free one).
    const std::string freshName = dir / ("libkq_fresh_" + round + ".so");
    ASSERT_TRUE(kqtest::RunTool("cp " + ours + " " + freshName));
    {
      const TFd fd(open(theirs.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(fd.Get(), 0);
      earlier = LoadLibrary("/proc/self/fd/" + std::to_string(fd.Get()));
      ASSERT_NE(earlier, nullptr);
    }
    TKQBoundLibrary fresh({freshName}, "libkq_fresh.so", "tests");
    ASSERT_TRUE(fresh.Available()) << fresh.Reason();
    const auto bound = reinterpret_cast<TVersion>(fresh.Lookup("KQTestModuleVersion"));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound(), PICTREL_VERSION_MAJOR);
    if (!reachable) {
      // Loaded by that name (the loader's record of it), not through a descriptor.
      HMODULE loaded = KQMappedLibrary(freshName);
      EXPECT_NE(loaded, nullptr);
      FreeLibrary(loaded);
    }
    EXPECT_EQ(versionOf(earlier), other);
    FreeLibrary(earlier);
  }

  const std::string program = KQProgramFileName();
  const std::string windowing = program.substr(0, program.rfind('/') + 1) + "libkq_qt.so";
  const TProcReach reach(false);
  // The program named by what it was started as (its run path's $ORIGIN, the folder of the
  // modules beside it) as through /proc.
  EXPECT_EQ(KQProgramFileName(), program);
  EXPECT_EQ(KQModuleFileNameOf(reinterpret_cast<const void*>(&kqtest::WriteFileBytes)), program);
  TKQBoundLibrary module({windowing}, "libkq_qt.so", "windows");
  EXPECT_TRUE(module.Available()) << module.Reason();
  EXPECT_NE(module.Lookup("KQModuleQtHost"), nullptr);
}

// The descriptors this process holds open on File (other threads' own
// descriptors come and go meanwhile).
int DescriptorsOn(const std::string& File) {
  const std::string file = std::filesystem::canonical(File).string();
  int n = 0;
  for (const auto& [fd, target] : kqtest::OpenDescriptors()) n += target == file;
  return n;
}

// Modules are refused as ones that cannot be kept loaded while it lives.
class TKeepMappedRefused {
 public:
  TKeepMappedRefused() = default;

 private:
  kqtest::THookScope refused_{KQSetKeepMappedHook, [](HMODULE) { return false; }};
};

// The descriptor this process holds open on File (a canonical path), or -1.
int DescriptorOf(const std::string& File) {
  for (const auto& [fd, target] : kqtest::OpenDescriptors())
    if (target == File) return fd;
  return -1;
}

// Descriptors held open on every free number below Fd, so that the next file opened gets Fd.
std::vector<TFd> FillBelow(int Fd) {
  std::vector<TFd> held;
  for (;;) {
    TFd next(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (next.Get() < 0 || next.Get() >= Fd) break;
    held.push_back(std::move(next));
  }
  return held;
}

// A program may close or move descriptors it did not open (a daemon closing what it inherited, a
// worker redirecting its own): the descriptor kept for a module bound before then gives its
// number to the next module's file, and the loader still holds that number's name for the
// module before. Each module bound is its own file all the same, and each bound before still
// answers as itself. Run in a child of its own: the numbers closed here stay recorded by the
// library, and no other test's threads open descriptors meanwhile.
TEST(BoundLibrary, EachModuleBindsItsOwnFileWhateverTheProgramDoesWithDescriptors) {
  KQ_REQUIRE_PEERS("cc");
  const std::string names[] = {"libkq_first.so", "libkq_second.so", "libkq_third.so"};
  const kqtest::TChildSharedDir dir("kqfdreuse", [&](const std::string& d) {
    const std::string source = "int KQTestWhich(void) { return KQ_WHICH; }\n";
    kqtest::WriteFileBytes(d + "/which.c", std::vector<uint8_t>(source.begin(), source.end()));
    for (int i = 0; i < 3; ++i)
      if (!kqtest::RunTool(kqtest::ModuleBuild(d + "/which.c", d + "/" + names[i]) +
                           " -DKQ_WHICH=" + std::to_string(i + 1)))
        return false;
    return true;
  });
  ASSERT_TRUE(dir.Made());
  const auto body = [&] {
    using TWhich = int (*)();
    std::vector<TWhich> bound;
    // Binds module I and answers its descriptor kept open.
    const auto bind = [&](int I) {
      const std::string file = dir.Dir() + "/" + names[I];
      TKQBoundLibrary library({file}, names[I].c_str(), "tests");
      EXPECT_TRUE(library.Available()) << library.Reason();
      bound.push_back(reinterpret_cast<TWhich>(library.Lookup("KQTestWhich")));
      return DescriptorOf(std::filesystem::canonical(file).string());
    };

    const int first = bind(0);
    ASSERT_GE(first, 0);
    // Closed: the second module's file is opened at its number.
    ASSERT_EQ(close(first), 0);
    int second = -1;
    {
      const std::vector<TFd> below = FillBelow(first);
      second = bind(1);
    }
    ASSERT_GE(second, 0);
    // A number whose name is held is left for a free one.
    EXPECT_NE(second, first);
    // Moved to the first's number (free again), its own number closed: the third module's file
    // is opened there.
    ASSERT_EQ(dup2(second, first), first);
    ASSERT_EQ(close(second), 0);
    {
      const std::vector<TFd> below = FillBelow(second);
      bind(2);
    }
    ASSERT_EQ(bound.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(bound[i], nullptr) << names[i];
      EXPECT_EQ(bound[i](), i + 1) << names[i];
    }
    close(first);
  };
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] {
    body();
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

// A module refused after it was loaded (it cannot be kept loaded, it lacks a
// function the library calls) is unloaded and leaves no descriptor open,
// whether it was loaded through its descriptor or by its name; one accepted
// keeps its descriptor while the loader knows it by that descriptor's name.
TEST(BoundLibrary, AModuleRefusedAfterLoadingLeavesNoDescriptorOpen) {
  KQ_REQUIRE_PEERS("cc");
  kqtest::TScratchDir dir("kqrefusedfd");
  const std::string source = "int KQTestEntry(void) { return 1; }\n";
  kqtest::WriteFileBytes(dir / "entry.c", std::vector<uint8_t>(source.begin(), source.end()));
  const std::string built = dir / "built.so";
  ASSERT_TRUE(kqtest::RunTool(kqtest::ModuleBuild(dir / "entry.c", built)));
  kqtest::TScopedEnv modulePath("PICTREL_MODULE_PATH", dir.Dir());
  const struct {
    const char* row;
    std::function<bool(const std::string& Module)> bind;  // whether it was accepted
  } rows[] = {
      {"cannot be kept loaded",
       [&](const std::string& Module) {
         bool available = false;
         std::string reason;
         {
           const TKeepMappedRefused refused;
           TKQBoundLibrary library({dir / Module}, Module.c_str(), "tests");
           available = library.Available();
           reason = library.Reason();
         }
         EXPECT_NE(reason.find("cannot be kept loaded"), std::string::npos) << reason;
         return available;
       }},
      {"lacks an entry point",
       [](const std::string& Module) {
         TKQBoundLibrary library(TKQBoundLibrary::TOwnModule{}, Module.c_str(), "tests",
                                 {"KQTestEntry", "KQNoSuchEntry"});
         const bool available = library.Available();
         EXPECT_NE(library.Reason().find("lacks KQNoSuchEntry"), std::string::npos)
             << library.Reason();
         return available;
       }},
      {"accepted",
       [](const std::string& Module) {
         TKQBoundLibrary library(TKQBoundLibrary::TOwnModule{}, Module.c_str(), "tests",
                                 {"KQTestEntry"});
         return library.Available();
       }},
  };
  for (const bool reachable : {true, false}) {
    const TProcReach reach(reachable);
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.row) + (reachable ? ", through /proc" : ", no /proc"));
      const bool accepted = std::string(r.row) == "accepted";
      // A file of its own: a module loaded before would be answered again.
      const std::string module =
          "libkq_fd_" + std::to_string(&r - rows) + (reachable ? "_fd" : "_name") + ".so";
      ASSERT_TRUE(kqtest::RunTool("cp " + built + " " + (dir / module)));
      EXPECT_EQ(r.bind(module), accepted);
      EXPECT_EQ(DescriptorsOn(dir / module), accepted && reachable ? 1 : 0);
    }
  }
}

// The run path a shared object was linked with, read from its own dynamic
// section: the new tag and the old one, $ORIGIN as the loader takes it (the
// folder of the name the object was loaded by, a link's own folder for one
// loaded through a link elsewhere), relative folders as written (the module
// search leaves them out) and the loader's other tokens left out.
TEST(BoundLibrary, RunPathOfTheHoldingObject) {
  KQ_REQUIRE_PEERS("cc");
  kqtest::TScratchDir dir("kqrunpath");
  const std::string source = "int KQRunPathProbe(void) { return 7; }\n";
  kqtest::WriteFileBytes(dir / "probe.c", std::vector<uint8_t>(source.begin(), source.end()));
  ASSERT_TRUE(kqtest::RunTool("mkdir -p " + (dir / "linked") + " && ln -s ../librunlink.so " +
                              (dir / "linked/librunlink.so")));
  const struct {
    const char* tags;
    const char* object;
    const char* loadedBy;  // the name it is loaded by, when not its own
    const char* origin;    // the folder under dir the loader takes for $ORIGIN
  } rows[] = {{"--enable-new-dtags", "librunpath.so", "", ""},
              {"--disable-new-dtags", "librpath.so", "", ""},
              {"--enable-new-dtags", "librunlink.so", "linked/librunlink.so", "/linked"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.tags) + " " + r.object);
    const std::string object = dir / r.object;
    ASSERT_TRUE(kqtest::RunTool("cc -shared -fPIC -o " + object + " " + (dir / "probe.c") +
                                " -Wl," + r.tags +
                                " -Wl,-rpath,'$ORIGIN/mods:/opt/kq-fixed:relative:${ORIGIN}/b:"
                                "/opt/$LIB'"));
    HMODULE h = KQLoadLibraryFile(*r.loadedBy ? dir / r.loadedBy : object);
    ASSERT_NE(h, nullptr);
    const void* probe = GetProcAddress(h, "KQRunPathProbe");
    ASSERT_NE(probe, nullptr);
    // The loader's own $ORIGIN for it.
    char origin[PATH_MAX] = {};
    ASSERT_EQ(dlinfo(h, RTLD_DI_ORIGIN, origin), 0);
    EXPECT_EQ(std::string(origin), dir.Dir() + r.origin);
    const std::vector<std::string> want = {std::string(origin) + "/mods", "/opt/kq-fixed",
                                           "relative", std::string(origin) + "/b"};
    EXPECT_EQ(KQRunPathOf(probe), want);
    FreeLibrary(h);
  }
  EXPECT_TRUE(KQRunPathOf(nullptr).empty());

  // Loaded by a name relative to the current folder (a library path of "."): $ORIGIN is that
  // folder as it was then. Without /proc the name is taken from the current folder while it
  // names the object's file; from another folder, where that name is another file, the
  // $ORIGIN entries are left out rather than taken from there.
  const std::string other =
      "int KQRunPathProbe(void) { return 8; }\nint kqRunPathPad[4096] = {1};\n";
  kqtest::WriteFileBytes(dir / "other.c", std::vector<uint8_t>(other.begin(), other.end()));
  ASSERT_TRUE(kqtest::RunTool(
      "mkdir -p " + (dir / "elsewhere") + " && cc -shared -fPIC -o " + (dir / "librunrel.so") +
      " " + (dir / "probe.c") + " -Wl,-rpath,'$ORIGIN/mods:/opt/kq-fixed' && cc -shared -fPIC -o " +
      (dir / "elsewhere/librunrel.so") + " " + (dir / "other.c") + " -Wl,-rpath,'$ORIGIN/mods'"));
  struct TCurrentFolder {
    const std::filesystem::path before = std::filesystem::current_path();
    ~TCurrentFolder() { std::filesystem::current_path(before); }
  } current;
  std::filesystem::current_path(dir.Dir());
  HMODULE relative = KQLoadLibraryFile("./librunrel.so");
  ASSERT_NE(relative, nullptr);
  const void* probe = GetProcAddress(relative, "KQRunPathProbe");
  ASSERT_NE(probe, nullptr);
  const std::vector<std::string> whole = {dir / "mods", "/opt/kq-fixed"};
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "through /proc" : "no /proc");
    const TProcReach reach(reachable);
    std::filesystem::current_path(dir.Dir());
    EXPECT_EQ(KQRunPathOf(probe), whole);
    std::filesystem::current_path(dir / "elsewhere");
    EXPECT_EQ(KQRunPathOf(probe),
              reachable ? whole : std::vector<std::string>{"/opt/kq-fixed"});
  }
  FreeLibrary(relative);
}

// A module that loads and is accepted but cannot be kept mapped is refused
// with that reason, and nothing of it is called.
TEST(BoundLibrary, ModuleThatCannotBeKeptMappedIsRefused) {
  if (!PICTREL_HAS_RAW_MODULE)
    KQ_MISSING_PREREQUISITE("the build made no raw module (libraw-dev, from scripts/deps)");
  const std::string program = KQProgramFileName();
  const std::string file = program.substr(0, program.rfind('/') + 1) + "libkq_raw.so";
  std::optional<TKeepMappedRefused> refused(std::in_place);
  TKQBoundLibrary raw({file}, "libkq_raw.so", "camera raw files");
  EXPECT_FALSE(raw.Available());
  refused.reset();
  EXPECT_FALSE(raw.Loaded());
  EXPECT_EQ(raw.Reason(), "The module libkq_raw.so (camera raw files) does not load: " + file +
                              " cannot be kept loaded");
  TKQBoundLibrary again({file}, "libkq_raw.so", "camera raw files");
  EXPECT_TRUE(again.Available()) << again.Reason();
}

// The reason belongs to the operation: the outermost operation of a thread
// starts without it, one nested in it keeps what the outer one found, and a
// probe (content detection) records nothing.
TEST(BoundLibrary, ServiceReasonBelongsToTheOperation) {
  EXPECT_FALSE(OwnNowhere().Available());
  ASSERT_NE(KQServiceError(), "");
  {
    TKQServiceOperation operation;
    EXPECT_EQ(KQServiceError(), "");
    {
      TKQServiceProbe probe;
      EXPECT_FALSE(OwnNowhere().Available());
      EXPECT_EQ(KQServiceError(), "");
    }
    EXPECT_FALSE(OwnNowhere().Available());
    TKQServiceOperation nested;
    EXPECT_NE(KQServiceError().find("libkq-no-such-module.so"), std::string::npos);
  }
  // Another thread's operation starts afresh too.
  std::thread([] {
    TKQServiceOperation operation;
    EXPECT_EQ(KQServiceError(), "");
  }).join();
}

bool MappedObject(const char* Part) {
  struct Search {
    const char* part;
    bool found;
  } s{Part, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->part)) s->found = true;
        return 0;
      },
      &s);
  return s.found;
}

// A program maps the service libraries only once it uses the service. In a
// fresh run of this program (earlier tests of this one have bound them).
TEST(BoundLibrary, ServicesAreMappedOnFirstUse) {
  const bool child = std::getenv("KQ_BOUND_LIBRARY_CHILD") != nullptr;
  if (!child) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("KQ_BOUND_LIBRARY_CHILD", "1", 1);
      // The run looks at what is mapped; what the services keep for the
      // process's life is their own tests' matter.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=BoundLibrary.ServicesAreMappedOnFirstUse",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the fresh run's report above";
    return;
  }
  kqtest::TScratchDir dir;
  const std::string compound = dir / "out.cfb";
  struct Service {
    const char* library;  // a part of its file name
    std::function<void()> use;
  };
  const Service services[] = {
      {"libavformat", [] { media::FFmpegAvailable(); }},
      {"libcurl", [] { KQNetAvailable(); }},
      {"libdvdnav", [] { media::TDvdSource().Open("/nonexistent/VIDEO_TS"); }},
      {"libgphoto2",
       [] {
         std::vector<TKQPDDeviceDesc> devices;
         KQPDDetectCameras(devices);
       }},
      {"libgsf",
       [&] {
         KQWriteCompoundFile(compound, {{"one", {1, 2, 3}}});
       }},
      {"libcups", [] { kq_print_server::CancelJob("kq-no-such-queue", 1); }},
      {"libraw_r",
       [] {
         TMemoryStream s;
         s.Write("not a raw file", 14);
         s.Seek(0, soBeginning);
         TKQRawDecoder().Open(s, nullptr);
       }},
      {"libexiv2",
       [] {
         TKQMetadataBlocks blocks;
         blocks.Xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
         TKQMetadataReader().Open(blocks);
       }},
  };
  KQNetStartup();
  for (const Service& s : services) {
    EXPECT_FALSE(MappedObject(s.library)) << s.library << " mapped before use";
    s.use();
    EXPECT_TRUE(MappedObject(s.library)) << s.library << " not mapped by its use";
  }
}

// Without FFmpeg the media layer fails as it does for what it cannot make,
// instead of raising or crashing.
TEST(BoundLibrary, MediaWithoutFFmpegFailsCleanly) {
  kqtest::TScratchDir dir;
  const std::string path = dir / "clip.avi";
  std::vector<uint8_t> rows(size_t(16 * 3 * 8), 0x40);
  {
    media::TAviWriter w;
    ASSERT_EQ(w.Create(path, 25, 1, 0x20424944 /* "DIB " */, 16, 8, 24),
              media::TAviCreateResult::OK);
    ASSERT_TRUE(w.WriteFrame(rows.data(), int64_t(rows.size()), nullptr));
    ASSERT_TRUE(w.Close());
  }
  media::AvCodec().SetMissing(true);
  media::AvDevice().SetMissing(true);
  {
    media::TAviReader r;
    EXPECT_FALSE(r.Open(path));
    media::TAviWriter w;
    EXPECT_EQ(w.Create(dir / "other.avi", 25, 1, 0x20424944, 16, 8, 24),
              media::TAviCreateResult::NoCompressor);
    EXPECT_TRUE(media::ListAudioCaptureDevices().empty());
  }
  media::AvCodec().SetMissing(false);
  media::AvDevice().SetMissing(false);
  media::TAviReader r;
  EXPECT_TRUE(r.Open(path));
}

}  // namespace
