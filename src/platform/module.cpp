#include "platform/module.h"

// What is read here by hand, and why the system's interfaces do not serve:
// - Which object holds an address is the loader's answer (dladdr1), asked in one place; the
//   kernel's map of memory is read only for what the loader does not record about an object it
//   placed: its file's device and inode as the map shows them (a layered file system shows the
//   file below there, not what fstat says) and the resolved name of one loaded by a relative name.
// - $ORIGIN is taken from the name the loader keeps, not from dlinfo(RTLD_DI_ORIGIN): that copies
//   the loader's field into the caller's buffer unchecked, with no size given, and the field is
//   unset for the program until its own run path needs it and a marker where the current folder
//   could not be read when the object was loaded; asking it could crash.
// - The run path is read from the object's dynamic section: the loader offers its search list
//   (RTLD_DI_SERINFO) only merged with the environment's path and the system's folders, which a
//   module search of our own must not take.
// - A copy relocation is found in the object's relocation table: no interface tells whether a
//   variable was copied into the program, and the relocation types come from <elf.h>.
// - Our interface note is read with a walk of a few lines, both from a file not yet loaded (so
//   that none of its code runs first) and from the memory of one loaded; an ELF library would add
//   a dependency for the file case alone and reads no loaded image.
// - A module is loaded through its open descriptor's name under /proc: the loader has no call
//   that takes a descriptor, and keeps that name after the descriptor is closed.

#include "platform/detail.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace {

std::mutex gDirLock;
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::string& DllDirectory() {
  static auto* const value = new std::string();
  return *value;
}

// The segments of Type among a module's program headers, in order: for a
// loaded module's (its run path) and a module file's (its notes).
std::vector<const ElfW(Phdr)*> SegmentsOf(std::span<const ElfW(Phdr)> Headers, ElfW(Word) Type) {
  std::vector<const ElfW(Phdr)*> found;
  for (const ElfW(Phdr)& p : Headers)
    if (p.p_type == Type) found.push_back(&p);
  return found;
}

bool EndsWithDll(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0;
}

// A loaded object as the loader records it: its entry, its load address and its program headers
// (empty when the loader lists none for it).
struct TLoadedObject {
  const link_map* map = nullptr;
  uintptr_t base = 0;
  std::span<const ElfW(Phdr)> headers;
};

// The loader's entry Map with the program headers the loader lists for it.
TLoadedObject LoadedObject(const link_map* Map) {
  TLoadedObject found{Map, Map ? Map->l_addr : 0, {}};
  if (!Map) return found;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* f = static_cast<TLoadedObject*>(Data);
        if (Info->dlpi_addr != f->map->l_addr || Info->dlpi_name != f->map->l_name) return 0;
        f->headers = {Info->dlpi_phdr, static_cast<size_t>(Info->dlpi_phnum)};
        return 1;
      },
      &found);
  return found;
}

// The loaded object that holds Address, as the loader places an address (the answer dladdr
// gives); no entry when none holds it. Every question here of the object at an address is put
// through this one rule; the kernel's map of memory is asked only about an object it placed.
TLoadedObject LoadedObjectAt(const void* Address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!Address || !dladdr1(Address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
    return {};
  return LoadedObject(map);
}

// Whether the file address VAddr lies in one of the segments the object's headers load.
bool SegmentHolds(std::span<const ElfW(Phdr)> Headers, uintptr_t VAddr) {
  for (const ElfW(Phdr)* p : SegmentsOf(Headers, PT_LOAD))
    if (VAddr >= p->p_vaddr && VAddr - p->p_vaddr < p->p_memsz) return true;
  return false;
}

// Where an address read from the object's dynamic section lies in memory, or 0 when it lies in
// none of its segments: the loader rewrites these addresses in place where the dynamic section
// is writable; where it is not, they are the file's own.
uintptr_t InMemory(const TLoadedObject& Object, uintptr_t Address) {
  if (!Address) return 0;
  if (!Object.base ||
      (Address >= Object.base && SegmentHolds(Object.headers, Address - Object.base)))
    return Address;
  return SegmentHolds(Object.headers, Address) ? Address + Object.base : 0;
}

// Whether the file Name holds the program headers Headers, those of an object the process has
// loaded: a name taken from what the object was started or loaded by, which may name another
// file since (the current folder changed, the file replaced), is taken only while it names that
// object's file.
bool FileHoldsHeaders(const std::string& Name, std::span<const ElfW(Phdr)> Headers) {
  if (Name.empty() || Headers.empty()) return false;
  const TFd fd(open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ElfW(Ehdr) elf{};
  if (pread(fd.Get(), &elf, sizeof elf, 0) != static_cast<ssize_t>(sizeof elf) ||
      std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_phentsize != sizeof(ElfW(Phdr)) ||
      elf.e_phnum != Headers.size() || elf.e_phoff > static_cast<uint64_t>(INT64_MAX))
    return false;
  std::vector<ElfW(Phdr)> headers(Headers.size());  // fewer than 65536
  const size_t bytes = headers.size() * sizeof(ElfW(Phdr));
  return pread(fd.Get(), headers.data(), bytes, static_cast<off_t>(elf.e_phoff)) ==
             static_cast<ssize_t>(bytes) &&
         std::memcmp(headers.data(), Headers.data(), bytes) == 0;
}

// Name resolved (absolute, links resolved) where it still names the file of the loaded object
// with Headers; else empty. Not in a privileged program: the name is its caller's to choose.
std::string ResolvedLoadedName(const char* Name, std::span<const ElfW(Phdr)> Headers) {
  if (!Name || !*Name || getauxval(AT_SECURE) != 0) return {};
  char resolved[PATH_MAX];
  if (!realpath(Name, resolved) || !FileHoldsHeaders(resolved, Headers)) return {};
  return resolved;
}

}  // namespace

std::vector<std::string> KQModuleFileCandidates(const std::string& FileName) {
  std::vector<std::string> names;
  if (FileName.empty()) return names;
  const size_t slash = FileName.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
  const std::string base = FileName.substr(dir.size());
  if (EndsWithDll(base)) {
    const std::string stem = base.substr(0, base.size() - 4);
    names = {dir + "lib" + stem + ".so", dir + stem + ".so"};
  } else {
    names = {FileName};
  }
  if (!dir.empty()) return names;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(gDirLock);
    folder = DllDirectory();
  }
  if (folder.empty()) return names;
  if (folder.back() != '/') folder += '/';
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(folder + n);
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

HMODULE KQLoadLibraryFile(const std::string& Name, bool KeepMapped, std::string* Error) {
  const int flags = RTLD_NOW | RTLD_LOCAL | (KeepMapped ? RTLD_NODELETE : 0);
  if (Name.empty()) return nullptr;
  if (void* h = dlopen(Name.c_str(), flags)) return h;
  const char* e = dlerror();
  if (!Error || !e) return nullptr;
  // A bare name found in the search path names itself in the reason only
  // when it was not found there.
  const bool there = Name.find('/') != std::string::npos
                         ? ::access(Name.c_str(), F_OK) == 0
                         : std::strncmp(e, (Name + ":").c_str(), Name.size() + 1) != 0;
  if (there) *Error = e;
  return nullptr;
}

HMODULE LoadLibrary(const std::string& FileName, bool KeepMapped, std::string* Error) {
  for (const std::string& name : KQModuleFileCandidates(FileName))
    if (HMODULE h = KQLoadLibraryFile(name, KeepMapped, Error)) return h;
  return nullptr;
}

void* GetProcAddress(HMODULE Module, const std::string& ProcName) {
  if (!Module) return nullptr;
  return dlsym(Module, ProcName.c_str());
}

bool FreeLibrary(HMODULE Module) {
  return Module && dlclose(Module) == 0;
}

namespace {
std::function<bool(HMODULE)>& KeepMappedHook() {
  static auto* const hook = new std::function<bool(HMODULE)>();
  return *hook;
}
}  // namespace

void KQSetKeepMappedHook(std::function<bool(HMODULE Module)> Hook) {
  KeepMappedHook() = std::move(Hook);
}

bool KQKeepLibraryMapped(HMODULE Module) {
  if (KeepMappedHook() && !KeepMappedHook()(Module)) return false;
  link_map* map = nullptr;
  if (!Module || dlinfo(Module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
  // Loading it again by the name it was mapped under finds the same object
  // and only adds the flag; that extra load is released at once.
  void* again = dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
  if (!again) return false;
  dlclose(again);
  return true;
}

HMODULE KQMappedLibrary(const std::string& Name) {
  if (Name.empty()) return nullptr;
  // The loader's list of mapped objects first: asked by a bare name, the
  // loader searches the library path and opens the file, which every
  // program would pay at start-up for a library it has not mapped.
  struct TSearch {
    const std::string* name;
    std::string path;
  } search{&Name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* s = static_cast<TSearch*>(Data);
        const char* path = Info->dlpi_name;
        if (!path || !*path) return 0;
        const char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        if (*s->name != base && *s->name != path) return 0;
        s->path = path;
        return 1;
      },
      &search);
  if (search.path.empty()) return nullptr;
  return dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

namespace {

// One line of the process's map of its memory: the file mapped there as the kernel names it
// (empty for none, or a name that is no path) and the file's device and inode as the kernel
// shows them.
struct TMapping {
  std::string path, device;
  unsigned long long inode = 0;
};

// The mapping that holds Address, from the process's map of its memory.
std::optional<TMapping> MappingAt(const void* Address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return std::nullopt;
  const auto a = reinterpret_cast<uintptr_t>(Address);
  std::optional<TMapping> found;
  char line[PATH_MAX + 128];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0;
    unsigned long long inode = 0;
    char device[32] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %31s %llu %n", &from, &to, device, &inode, &pathAt) < 4)
      continue;
    if (a < from || a >= to) continue;
    found.emplace();
    found->device = device;
    found->inode = inode;
    std::string path = line + pathAt;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    if (!path.empty() && path.front() == '/') found->path = path;
    break;
  }
  std::fclose(maps);
  return found;
}

// The kernel's mapping of the loaded object Map's file (that of its dynamic section, which
// every object has and which lies in what is mapped from its file).
std::optional<TMapping> MappingOf(const link_map* Map) {
  if (!Map || !Map->l_ld) return std::nullopt;
  return MappingAt(Map->l_ld);
}

// The file of the loaded object Map as the kernel names it (always absolute).
std::string MappedFileOf(const link_map* Map) {
  const std::optional<TMapping> m = MappingOf(Map);
  return m ? m->path : std::string();
}

// The file name the loader holds for the object at Address, as it takes its $ORIGIN: the name
// the object was loaded by, links not resolved (an object loaded through a link in another
// folder has the link's folder); the program's from the kernel's link to it, as the loader reads
// it. Empty when no object holds Address.
std::string LoadedFileNameOf(const void* Address) {
  const TLoadedObject object = LoadedObjectAt(Address);
  const link_map* map = object.map;
  if (!map) return {};
  // The loader names the main program by what it was started as (argv[0], possibly a bare name
  // found through PATH).
  if (!map->l_name || !*map->l_name) return KQProgramFileName();
  // A name relative to the folder current when the object was loaded, which may have changed
  // since: the kernel's name of the mapping instead (its links resolved). Without /proc, the
  // name from the current folder while it still names the object's file.
  if (map->l_name[0] != '/') {
    std::string mapped = KQProcDescriptorsReachable() ? MappedFileOf(map) : std::string();
    return mapped.empty() ? ResolvedLoadedName(map->l_name, object.headers) : mapped;
  }
  return map->l_name;
}

}  // namespace

std::string KQModuleFileNameOf(const void* Address) {
  std::string name = LoadedFileNameOf(Address);
  if (name.empty()) return {};
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved)) name = resolved;
  return name;
}

std::vector<std::string> KQRunPathOf(const void* Address) {
  // The loaded object whose segments hold Address, and its program headers.
  const TLoadedObject object = LoadedObjectAt(Address);
  if (!object.map || object.headers.empty() || !object.map->l_ld) return {};
  const ElfW(Dyn)* dyn = object.map->l_ld;
  uintptr_t strings = 0;
  const ElfW(Xword) none = ~ElfW(Xword)(0);
  ElfW(Xword) runpath = none, rpath = none;
  for (; dyn->d_tag != DT_NULL; ++dyn) {
    if (dyn->d_tag == DT_STRTAB) strings = dyn->d_un.d_ptr;
    if (dyn->d_tag == DT_RUNPATH) runpath = dyn->d_un.d_val;
    if (dyn->d_tag == DT_RPATH) rpath = dyn->d_un.d_val;
  }
  const ElfW(Xword) offset = runpath != none ? runpath : rpath;
  strings = InMemory(object, strings);
  if (!strings || offset == none) return {};
  const std::string list = reinterpret_cast<const char*>(strings + offset);
  const std::string self = LoadedFileNameOf(Address);
  const std::string origin = self.substr(0, self.rfind('/'));
  // A privileged program's own place may be a link its caller made: the
  // loader trusts no $ORIGIN there, nor do we.
  const bool secure = getauxval(AT_SECURE) != 0;
  std::vector<std::string> folders;
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    std::string folder = list.substr(from, to - from);
    from = to + 1;
    bool relative = false;
    for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
      for (size_t at = folder.find(token); at != std::string::npos; at = folder.find(token, at)) {
        relative = true;
        folder.replace(at, std::strlen(token), origin);
        at += origin.size();
      }
    }
    if (relative && (secure || self.empty())) continue;
    // None naming what the loader alone knows ($LIB, $PLATFORM).
    if (folder.empty() || folder.find('$') != std::string::npos) continue;
    folders.push_back(folder);
  }
  return folders;
}

namespace {

// The loader's relocation type that copies a shared library's variable into a program.
#if defined(__x86_64__)
constexpr unsigned kCopyRelocation = R_X86_64_COPY;
#elif defined(__aarch64__)
constexpr unsigned kCopyRelocation = R_AARCH64_COPY;
#elif defined(__i386__)
constexpr unsigned kCopyRelocation = R_386_COPY;
#elif defined(__arm__)
constexpr unsigned kCopyRelocation = R_ARM_COPY;
#elif defined(__powerpc64__)
constexpr unsigned kCopyRelocation = R_PPC64_COPY;
#elif defined(__riscv)
constexpr unsigned kCopyRelocation = R_RISCV_COPY;
#elif defined(__s390x__)
constexpr unsigned kCopyRelocation = R_390_COPY;
#else
#error "the copy relocation of this processor is not known"
#endif

#if defined(__LP64__)
inline unsigned RelocationType(ElfW(Xword) Info) {
  return ELF64_R_TYPE(Info);
}
inline size_t RelocationSymbol(ElfW(Xword) Info) {
  return ELF64_R_SYM(Info);
}
#else
inline unsigned RelocationType(ElfW(Word) Info) {
  return ELF32_R_TYPE(Info);
}
inline size_t RelocationSymbol(ElfW(Word) Info) {
  return ELF32_R_SYM(Info);
}
#endif

}  // namespace

bool KQIsCopyOfVariable(const void* Address, const char* Name) {
  if (!Address || !Name) return false;
  const TLoadedObject object = LoadedObjectAt(Address);
  const link_map* map = object.map;
  if (!map || !map->l_ld || object.headers.empty()) return false;
  const uintptr_t base = object.base;
  uintptr_t strings = 0, symbols = 0, table = 0;
  size_t tableSize = 0, entrySize = 0;
  bool rela = false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_STRTAB:
        strings = d->d_un.d_ptr;
        break;
      case DT_SYMTAB:
        symbols = d->d_un.d_ptr;
        break;
      case DT_RELA:
        table = d->d_un.d_ptr;
        rela = true;
        break;
      case DT_RELASZ:
        tableSize = d->d_un.d_val;
        break;
      case DT_RELAENT:
        entrySize = d->d_un.d_val;
        break;
      case DT_REL:
        if (!rela) table = d->d_un.d_ptr;
        break;
      case DT_RELSZ:
        if (!rela) tableSize = d->d_un.d_val;
        break;
      case DT_RELENT:
        if (!rela) entrySize = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  strings = InMemory(object, strings);
  symbols = InMemory(object, symbols);
  table = InMemory(object, table);
  if (!strings || !symbols || !table || !entrySize) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(Address);
  for (size_t off = 0; off + entrySize <= tableSize; off += entrySize) {
    const auto* r = reinterpret_cast<const ElfW(Rel)*>(table + off);
    if (RelocationType(r->r_info) != kCopyRelocation || base + r->r_offset != at) continue;
    const auto* sym = reinterpret_cast<const ElfW(Sym)*>(symbols) + RelocationSymbol(r->r_info);
    return std::strcmp(reinterpret_cast<const char*>(strings + sym->st_name), Name) == 0;
  }
  return false;
}

namespace {

// The version in the notes of one note segment (aligned at Align bytes), or
// kKQNoInterface: owner "Pictrel" (with its terminator), type 1, a 32-bit
// version. Sizes that run past the segment end the search.
int NoteVersion(std::span<const unsigned char> Notes, uint64_t Align) {
  static const char kOwner[] = "Pictrel";
  const size_t align = Align == 8 ? 8 : 4;
  const auto padded = [align](uint32_t Size) { return (size_t{Size} + align - 1) & ~(align - 1); };
  for (size_t at = 0; Notes.size() - at >= sizeof(ElfW(Nhdr));) {
    ElfW(Nhdr) note;
    std::memcpy(&note, Notes.data() + at, sizeof note);
    at += sizeof note;
    const size_t name = padded(note.n_namesz), desc = padded(note.n_descsz);
    if (name > Notes.size() - at || desc > Notes.size() - at - name) break;
    if (note.n_type == 1 && note.n_namesz == sizeof kOwner && note.n_descsz == 4 &&
        std::memcmp(Notes.data() + at, kOwner, sizeof kOwner) == 0) {
      int32_t v;
      std::memcpy(&v, Notes.data() + at + name, sizeof v);
      return v >= 0 ? v : kKQNoInterface;
    }
    at += name + desc;
  }
  return kKQNoInterface;
}

// Ours holds a few notes; a segment far larger is no module of ours.
constexpr uint64_t kNoteSegmentLimit = 65536;

// Opened for reading only, without waiting for a FIFO's writer or taking a
// terminal; kKQNoModuleFile, kKQNotRegularFile or 0 in Status.
TFd OpenModuleFile(const std::string& Name, int& Status, int* Error = nullptr) {
  TFd fd(open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.Get() < 0) {
    if (Error) *Error = errno;
    Status = kKQNoModuleFile;
  } else if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Status = kKQNotRegularFile;
  } else {
    Status = 0;
  }
  return fd;
}

// The name through which the loader opens the file of descriptor Fd.
std::string DescriptorName(int Fd) {
  return "/proc/self/fd/" + std::to_string(Fd);
}

// Whether the loaded object Module is the file open at Fd: a mapping of each shows the same
// device and inode in the process's map. (Compared as the map shows them, not as stat does: a
// layered file system shows the file below in the map.)
bool ObjectIsFile(HMODULE Module, int Fd) {
  link_map* map = nullptr;
  if (!Module || dlinfo(Module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) {
    dlerror();
    return false;
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* view = mmap(nullptr, page, PROT_READ, MAP_PRIVATE, Fd, 0);
  if (view == MAP_FAILED) return false;
  const std::optional<TMapping> object = MappingOf(map), file = MappingAt(view);
  munmap(view, page);
  return object && file && object->inode != 0 && object->device == file->device &&
         object->inode == file->inode;
}

// Whether the loader would answer the name of descriptor Fd with an object of another file: it
// keeps the name an object was loaded by and answers that name with it, before it opens
// anything, long after the descriptor was closed and its number given to another file.
bool NameHeldByAnotherObject(int Fd) {
  void* held = dlopen(DescriptorName(Fd).c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!held) {
    dlerror();  // nothing loaded by that name or of that file: no reason for a later caller
    return false;
  }
  const bool other = !ObjectIsFile(held, Fd);
  dlclose(held);
  return other;
}

// More numbers than there are modules of ours to have taken names.
constexpr size_t kDescriptorMoves = 64;

}  // namespace

int KQModuleFileInterface(int Fd) {
  const auto readAt = [Fd](void* To, size_t Size, uint64_t At) {
    return At <= static_cast<uint64_t>(INT64_MAX) &&
           pread(Fd, To, Size, static_cast<off_t>(At)) == static_cast<ssize_t>(Size);
  };
  ElfW(Ehdr) elf{};
  const unsigned char machineClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const unsigned char byteOrder =
      __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  const bool elfObject =
      readAt(&elf, sizeof elf, 0) && std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 &&
      elf.e_ident[EI_CLASS] == machineClass && elf.e_ident[EI_DATA] == byteOrder &&
      elf.e_phentsize == sizeof(ElfW(Phdr)) && elf.e_phnum != PN_XNUM;
  if (!elfObject) return kKQNotElfModule;
  std::vector<ElfW(Phdr)> headers(elf.e_phnum);  // fewer than 65535
  if (!readAt(headers.data(), headers.size() * sizeof(ElfW(Phdr)), elf.e_phoff)) headers.clear();
  for (const ElfW(Phdr)* p : SegmentsOf(headers, PT_NOTE)) {
    if (p->p_filesz > kNoteSegmentLimit) continue;
    std::vector<unsigned char> notes(p->p_filesz);
    if (!readAt(notes.data(), notes.size(), p->p_offset)) continue;
    const int version = NoteVersion(notes, p->p_align);
    if (version != kKQNoInterface) return version;
  }
  return kKQNoInterface;
}

int KQModuleFileInterface(const std::string& FileName) {
  int status = 0;
  const TFd fd = OpenModuleFile(FileName, status);
  return status != 0 ? status : KQModuleFileInterface(fd.Get());
}

int KQLoadedModuleInterface(HMODULE Module) {
  link_map* map = nullptr;
  if (!Module || dlinfo(Module, RTLD_DI_LINKMAP, &map) != 0 || !map) return kKQNoInterface;
  const TLoadedObject object = LoadedObject(map);
  // Only notes that lie within what the loader mapped readable from the file.
  const auto mapped = [&object](const ElfW(Phdr)& Note) {
    for (const ElfW(Phdr)* p : SegmentsOf(object.headers, PT_LOAD))
      if ((p->p_flags & PF_R) != 0 && Note.p_vaddr >= p->p_vaddr &&
          Note.p_vaddr - p->p_vaddr <= p->p_filesz &&
          Note.p_memsz <= p->p_filesz - (Note.p_vaddr - p->p_vaddr))
        return true;
    return false;
  };
  for (const ElfW(Phdr)* p : SegmentsOf(object.headers, PT_NOTE)) {
    if (p->p_memsz > kNoteSegmentLimit || !mapped(*p)) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(object.base + p->p_vaddr);
    const int version = NoteVersion({at, static_cast<size_t>(p->p_memsz)}, p->p_align);
    if (version != kKQNoInterface) return version;
  }
  return kKQNoInterface;
}

TKQModuleFile::TKQModuleFile(std::string Name) : name_(std::move(Name)) {
  int error = 0;
  fd_ = OpenModuleFile(name_, interface_, &error);
  // Not there is for the caller to list among the places looked in; any
  // other reason (no permission, a folder on the way that is a file) is the
  // file's.
  if (interface_ == kKQNoModuleFile && error != ENOENT && error != 0)
    openError_ = name_ + ": " + std::strerror(error);
  if (interface_ == 0) interface_ = KQModuleFileInterface(fd_.Get());
}

HMODULE TKQModuleFile::Load(std::string* Error) {
  if (fd_.Get() < 0 || interface_ == kKQNotRegularFile) return nullptr;
  // Without /proc (a chroot, a sandbox) the descriptor has no name the loader can open: the
  // file is loaded by the name checked, and the note the caller reads again from the object
  // loaded refuses another release put there meanwhile.
  // (A bare name is the file opened in the current folder, not one the loader would search for.)
  if (!KQProcDescriptorsReachable())
    return KQLoadLibraryFile(name_.find('/') == std::string::npos ? "./" + name_ : name_, false,
                             Error);
  // The loader opens the descriptor's own file through its name, whatever the file's name names
  // now; an object of that file already loaded is found by its device and inode, as under any
  // name. A number whose name the loader holds for another object (the program closed a
  // descriptor it did not open, or put another file on it) is left for one whose name it does
  // not hold.
  {
    std::vector<TFd> taken;  // held until a number is found, so that each try is another number
    while (NameHeldByAnotherObject(fd_.Get())) {
      TFd moved(taken.size() < kDescriptorMoves ? fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0) : -1);
      if (moved.Get() < 0) {
        if (Error) *Error = name_ + ": no descriptor whose name the loader does not hold already";
        return nullptr;
      }
      taken.push_back(std::move(fd_));
      fd_ = std::move(moved);
    }
  }
  const std::string byDescriptor = DescriptorName(fd_.Get());
  if (void* h = dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // Another thread may have moved descriptors since the name was found free: only the
    // object of the file checked is taken.
    if (ObjectIsFile(h, fd_.Get())) {
      loadedByDescriptor_ = true;
      return h;
    }
    dlclose(h);
    if (Error) *Error = name_ + ": the loader answered another object for it";
    return nullptr;
  }
  const char* e = dlerror();
  if (Error && e) {
    // The reason names the file, not the descriptor.
    std::string text = e;
    for (size_t at = text.find(byDescriptor); at != std::string::npos;
         at = text.find(byDescriptor, at + name_.size()))
      text.replace(at, byDescriptor.size(), name_);
    *Error = text;
  }
  return nullptr;
}

TKQModuleFile::~TKQModuleFile() {
  if (!loadedByDescriptor_) return;
  // The loader keeps the descriptor's name for as long as it keeps an object by it (one
  // accepted, or one another user holds too): the descriptor stays open as long, so that no
  // later file of its number shares that name. A module refused and unloaded is done with.
  if (void* h = dlopen(DescriptorName(fd_.Get()).c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
    dlclose(h);
    fd_.Release();
  } else {
    dlerror();  // not loaded: no reason for a later caller to find
  }
}

std::string KQFileBesideModuleOf(const void* Address, const std::string& FileName) {
  const std::string self = KQModuleFileNameOf(Address);
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + FileName;
}

std::string KQProgramFileName() {
  char buf[PATH_MAX];
  const ssize_t n =
      KQProcDescriptorsReachable() ? readlink("/proc/self/exe", buf, sizeof buf - 1) : -1;
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  // Without /proc (a chroot, a sandbox): the name the program was started by, while it names
  // the program's file (the current folder may have changed since).
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  if (!headers) return {};
  return ResolvedLoadedName(reinterpret_cast<const char*>(getauxval(AT_EXECFN)),
                            {headers, static_cast<size_t>(getauxval(AT_PHNUM))});
}

void SetDllDirectory(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gDirLock);
  DllDirectory() = Folder;
}

namespace platform_detail {

void* NextDefinition(const char* Name) {
  return dlsym(RTLD_NEXT, Name);
}

}  // namespace platform_detail
