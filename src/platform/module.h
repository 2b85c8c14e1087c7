#pragma once

// Libraries bound at run time, over the system's dynamic loader. Names keep
// the form the library asks for ("x.dll"); such a name is looked for as
// "libx.so" and then "x.so" (in the folder it names, if any). A bare name is
// looked for first in the folder set by SetDllDirectory, then in the
// system's search order.

#include <functional>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/file_descriptor.h"

using HMODULE = void*;

// The module, or nullptr when no candidate file loads. Each successful load
// is counted: FreeLibrary balances one.
// KeepMapped leaves the code in memory after the last FreeLibrary (for
// libraries whose threads may still run it).
// Error, when given and nothing loads, receives the loader's reason for a
// candidate file that is there but does not load (a library it needs is
// missing, it is no library); it is left as it is when no file is there.
HMODULE LoadLibrary(const std::string& FileName, bool KeepMapped = false,
                    std::string* Error = nullptr);
// Exactly the file Name (a path, or a bare name in the system's search
// order), without the forms and the folder LoadLibrary adds: for the
// library's own modules, which no caller's folder may stand in for.
HMODULE KQLoadLibraryFile(const std::string& Name, bool KeepMapped = false,
                          std::string* Error = nullptr);
// The exported symbol, or nullptr (also for a nullptr module).
void* GetProcAddress(HMODULE Module, const std::string& ProcName);
// Releases one load; false for nullptr or when the system refuses.
bool FreeLibrary(HMODULE Module);
// Keeps a loaded module's code in memory after its last FreeLibrary, as
// KeepMapped does: for a module loaded without it, once it has been
// checked and accepted (one refused is unloaded whole).
bool KQKeepLibraryMapped(HMODULE Module);
// Tests: a hook asked first by KQKeepLibraryMapped; false makes it fail
// (an empty hook removes it).
KQ_TEST_HOOK void KQSetKeepMappedHook(std::function<bool(HMODULE Module)> Hook);
// The library Name (a soname) when the process has mapped it already (balance with
// FreeLibrary), else nullptr; maps nothing. Looked up by the file name or path the
// loader recorded (a library loaded by another file name is not found by its soname).
HMODULE KQMappedLibrary(const std::string& Name);

// The full file name of the module that holds Address (a function or data
// of it), absolute and with links resolved; empty when none does. Taken
// from the loader's and the kernel's own records (the main program from
// /proc/self/exe). Where no /proc is mounted, the name the program was
// started by (a module's relative name taken from the current folder) is
// taken while that file holds the very program headers loaded, never in a
// privileged program.
std::string KQModuleFileNameOf(const void* Address);
// FileName in the folder of the module that holds Address: a module of
// our own built beside the library (or the program holding it). Empty when
// no module holds Address.
std::string KQFileBesideModuleOf(const void* Address, const std::string& FileName);
// The run path the module that holds Address was linked with (its
// DT_RUNPATH, else its DT_RPATH), in order as written (relative entries
// too: KQOwnModuleFiles drops them with those of its other sources), $ORIGIN
// taken as the loader takes it, the folder of the name the module was
// loaded by (a link's own folder, not its target's; not in a privileged
// program). Neither
// the environment's library path nor the system's folders: only what the
// module itself names. Empty when it names none.
std::vector<std::string> KQRunPathOf(const void* Address);
// Whether Address is the copy the loader made of an exported variable Name for the object that
// holds Address (a copy relocation of a program linked against a shared library), as opposed to
// that object's own definition of the name. False when no object holds Address.
bool KQIsCopyOfVariable(const void* Address, const char* Name);
// The interface version a module file of ours carries (the note of
// platform/modules/module_interface.c), read from the file's program headers
// without loading it, so that none of its code runs before it is accepted;
// kKQNoModuleFile when the file cannot be opened, kKQNotRegularFile when it
// is no regular file (a FIFO, a device, a folder: nothing a module can be,
// and a FIFO would wait for a writer), kKQNotElfModule when it is no ELF
// object of this machine's kind (the loader then says why it does not
// load), kKQNoInterface when it carries no version.
enum : int {
  kKQNoModuleFile = -1,
  kKQNotElfModule = -2,
  kKQNoInterface = -3,
  kKQNotRegularFile = -4
};
int KQModuleFileInterface(const std::string& FileName);
// The same, read from the open file Fd (its offsets, not its position).
int KQModuleFileInterface(int Fd);
// The interface version a loaded module carries: its note as mapped in
// memory (kKQNoInterface without one). For an object the loader answered,
// which may have been in the process before the file was read.
int KQLoadedModuleInterface(HMODULE Module);

// A module file of ours, opened once (without waiting on a FIFO): its
// interface version is read from that descriptor and the module is loaded
// from the same descriptor, so that the file checked is the file loaded
// whatever its name comes to name meanwhile (a package upgrade renaming
// another release over it).
class TKQModuleFile {
 public:
  explicit TKQModuleFile(std::string Name);
  // Closes the descriptor unless the object loaded through it is still in the process.
  ~TKQModuleFile();
  TKQModuleFile(const TKQModuleFile&) = delete;
  TKQModuleFile& operator=(const TKQModuleFile&) = delete;
  // As KQModuleFileInterface; kKQNoModuleFile also when it could not be
  // opened for another reason (OpenError says which).
  int Interface() const { return interface_; }
  // Why a file that is there could not be opened; empty when it is not there
  // (or was opened).
  const std::string& OpenError() const { return openError_; }
  // Loads it (unpinned, as KQLoadLibraryFile without KeepMapped); nullptr
  // with the loader's reason, naming the file, in Error when it does not
  // load. The loader may answer an object already in the process: check it
  // (KQLoadedModuleInterface). While the object loaded stays in the process
  // (accepted, or answered for another user too), the descriptor stays open:
  // the loader keeps the name it was loaded by, which a later descriptor of
  // that number would otherwise share; one refused and unloaded has its
  // descriptor closed with this object. Whatever the program does with its
  // descriptors (closing one the library kept, putting another file on it),
  // the object bound is this file's: a number whose name the loader holds for
  // another object is left for one it does not hold, and an object of another
  // file answered all the same is refused with the reason. Where the
  // process's descriptors have no names (no /proc), the file is loaded by
  // its name instead.
  HMODULE Load(std::string* Error);

 private:
  std::string name_;
  TFd fd_;
  int interface_ = kKQNoModuleFile;
  std::string openError_;
  bool loadedByDescriptor_ = false;
};
// The file name of the running program (as KQModuleFileNameOf takes it);
// empty when it cannot be named.
std::string KQProgramFileName();

// A folder searched for bare names before the system's search order; an
// empty text removes it.
void SetDllDirectory(const std::string& Folder);

// The files tried for a name, in order.
std::vector<std::string> KQModuleFileCandidates(const std::string& FileName);
