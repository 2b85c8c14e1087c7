#pragma once

// Libraries the platform binds at run time, when a service first needs
// them: the media, internet, colour-management, device, document and print
// libraries each pull dozens of others into the process, which a program
// that only reads and writes images should not pay for at start-up.
//
// A library is declared once, by the files it may have (sonames, tried in
// turn through the loader of module.h); each function the platform calls is
// declared beside it with the function's own name and type, so that calls
// read as calls of the library:
//
//   KQ_BOUND_LIBRARY(Curl, "libcurl.so.4")
//   namespace {
//   KQ_BOUND_FUNCTION(Curl, curl_easy_init);   // curl_easy_init() calls it
//   }
//
// The first call of any of them (or Available) loads the library; each
// function is looked up in it when first called. The declarations are
// constants the compiler lays down: a program pays nothing at start-up for
// the hundreds it declares. A service checks Available before it calls
// into the library and reports itself unavailable otherwise; a call made
// anyway (or of a function the library lacks) raises EKQServiceUnavailable.

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"

class KQ_API EKQServiceUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TKQBoundFunctionBase;

// Why a service the last operation needed is missing: the text names the
// library or module and, for a module of our own, the folders it was looked
// for in. Each entry that reads or writes a file or stream (a load, a save,
// reading parameters only, a metadata query) starts with it empty, so a
// caller reads it after an operation failed (a load that set Aborting, a
// query that answered empty) and finds that operation's reason or none.
// Per thread: the reason of the last operation the calling thread started;
// what other threads load or save meanwhile neither clears nor replaces it
// (a load run in the background keeps its reason on its own thread).
KQ_API std::string KQServiceError();
KQ_API void KQClearServiceError();

// The extent of one operation that may need services (a load, a save, a
// query): the outermost one of a thread clears KQServiceError.
class KQ_API TKQServiceOperation {
 public:
  TKQServiceOperation();
  ~TKQServiceOperation();
  TKQServiceOperation(const TKQServiceOperation&) = delete;
  TKQServiceOperation& operator=(const TKQServiceOperation&) = delete;
};

// The extent of a probe that asks whether content is of some kind (content
// detection): a service it finds missing says so to the probe only, not in
// KQServiceError, since the content need not be of that kind at all.
class KQ_API TKQServiceProbe {
 public:
  TKQServiceProbe();
  ~TKQServiceProbe();
  TKQServiceProbe(const TKQServiceProbe&) = delete;
  TKQServiceProbe& operator=(const TKQServiceProbe&) = delete;
};

class KQ_API TKQBoundLibrary {
 public:
  // Names: the files tried in turn; nullptr entries are skipped.
  explicit TKQBoundLibrary(std::initializer_list<const char*> Names);
  // A module of our own: Files the candidates in turn (KQOwnModuleFiles),
  // Purpose what it serves ("camera raw files"), for the failure's text. A
  // module that is missing writes one line to the standard error, once,
  // when an operation (not a probe) first needs it.
  TKQBoundLibrary(std::vector<std::string> Files, const char* Module, const char* Purpose);
  // The same, the candidates found by KQOwnModuleFiles(Module) when the
  // module is first needed: a program that never needs it pays nothing for
  // the search at start-up. Entries: the functions the library calls in it;
  // a file that lacks one is refused when it is bound, with the reason.
  struct TOwnModule {};
  TKQBoundLibrary(TOwnModule, const char* Module, const char* Purpose,
                  std::initializer_list<const char*> Entries = {});
  ~TKQBoundLibrary() = default;
  TKQBoundLibrary(const TKQBoundLibrary&) = delete;
  TKQBoundLibrary& operator=(const TKQBoundLibrary&) = delete;

  // Loads the library on the first call; whether it and every declared
  // function are there. Any thread. A load that failed for want of memory
  // (the system refused to map the library) answers false with that reason
  // and is tried again on the next call: the library is not missing.
  bool Available();
  // As Available, but a load that failed for want of memory raises
  // std::bad_alloc instead of answering false: for callers that must report
  // running out of memory as such, never as a missing library.
  bool Present();
  // Whether the library was loaded (without loading it).
  bool Loaded() const { return fState.load(std::memory_order_acquire) == kBound; }
  // The name the library is known by (its first file; a module's own name).
  const std::string& Name() const { return fModule.empty() ? fNames.front() : fModule; }
  // Why the library is unavailable; empty while it is not known to be.
  std::string Reason();

  // Tests: behave as if the library were missing (functions called before
  // stay bound and releases still work when it was loaded already, but
  // Available answers false and other calls raise), or not.
  void SetMissing(bool Missing) { fMissing.store(Missing, std::memory_order_release); }

  // For TKQBoundFunction: the address of Name in the bound library, nullptr
  // when the library is not bound or lacks it.
  void* Lookup(const char* Name);
  // For TKQBoundFunction: raises EKQServiceUnavailable for a call of Name
  // that cannot be made (the library missing, or lacking Name), the reason
  // noted for the operation as Available notes it.
  [[noreturn]] void FailCall(const char* Name);

 private:
  enum : int { kNotTried, kBound, kMissing };
  void Bind();
  std::string MissingText() const;

  std::vector<std::string> fNames;
  bool fFindOwnFiles = false;  // fNames from KQOwnModuleFiles, on first Bind
  std::string fModule, fPurpose;
  std::vector<const char*> fEntries;  // what a module of ours must export
  std::string fLoadError;               // the loader's text for a file that is there but fails
  bool fLeftOut = false;                // a module of ours that this build did not make
  bool fReported = false;               // its absence written to the standard error
  std::atomic<void*> fHandle{nullptr};  // the loaded library, once bound
  std::mutex fLock;
  std::atomic<int> fState{kNotTried};
  std::atomic<bool> fMissing{false};
};

// A bound function holds nothing but the address once found: its library
// and name are template arguments, so that the hundreds a program declares
// lie in zeroed memory that start-up neither relocates nor touches.
class KQ_API TKQBoundFunctionBase {
 public:
  constexpr TKQBoundFunctionBase() = default;
  TKQBoundFunctionBase(const TKQBoundFunctionBase&) = delete;
  TKQBoundFunctionBase& operator=(const TKQBoundFunctionBase&) = delete;

 protected:
  // The address when the library is bound, else nullptr (binds nothing).
  void* BoundAddress(TKQBoundLibrary& (*Library)(), const char* Name) const {
    void* a = fAddress.load(std::memory_order_acquire);
    return a ? a : Remember(Library().Lookup(Name));
  }
  // The bound address; raises EKQServiceUnavailable when it cannot be had.
  void* Address(TKQBoundLibrary& (*Library)(), const char* Name) const {
    void* a = fAddress.load(std::memory_order_acquire);
    if (a) return a;
    TKQBoundLibrary& library = Library();
    if (library.Present()) a = Remember(library.Lookup(Name));
    if (!a) library.FailCall(Name);
    return a;
  }

 private:
  void* Remember(void* Address) const {
    if (Address) fAddress.store(Address, std::memory_order_release);
    return Address;
  }

  mutable std::atomic<void*> fAddress{nullptr};
};

template <class Fn, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundFunction;

template <class R, class... A, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundFunction<R (*)(A...), Library, Name> : public TKQBoundFunctionBase {
 public:
  constexpr TKQBoundFunction() = default;
  static constexpr const char* FunctionName() { return Name; }
  R operator()(A... Args) const {
    return reinterpret_cast<R (*)(A...)>(Address(Library, Name))(std::forward<A>(Args)...);
  }
  // Binds it now, raising as a call would: a later call then allocates
  // nothing before the function runs.
  void Bind() const { Address(Library, Name); }
};

// C functions with a variable argument list (curl's options, av_log).
template <class R, class... A, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundFunction<R (*)(A..., ...), Library, Name> : public TKQBoundFunctionBase {
 public:
  constexpr TKQBoundFunction() = default;
  static constexpr const char* FunctionName() { return Name; }
  template <class... V>
  R operator()(A... Args, V... More) const {
    return reinterpret_cast<R (*)(A..., ...)>(Address(Library, Name))(std::forward<A>(Args)...,
                                                                      More...);
  }
};

// The same for functions the library's header declares noexcept.
template <class R, class... A, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundFunction<R (*)(A...) noexcept, Library, Name>
    : public TKQBoundFunction<R (*)(A...), Library, Name> {};
template <class R, class... A, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundFunction<R (*)(A..., ...) noexcept, Library, Name>
    : public TKQBoundFunction<R (*)(A..., ...), Library, Name> {};

// A function that releases what the library made (a free, a close): while
// the library is not bound nothing of it exists, so the call does nothing
// and answers R() instead of binding or raising. Cleanup paths stay safe
// when the library is missing.
template <class Fn, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundRelease;

template <class R, class... A, TKQBoundLibrary& (*Library)(), const char* Name>
class TKQBoundRelease<R (*)(A...), Library, Name> : public TKQBoundFunctionBase {
 public:
  constexpr TKQBoundRelease() = default;
  static constexpr const char* FunctionName() { return Name; }
  R operator()(A... Args) const {
    void* a = BoundAddress(Library, Name);
    if (!a) return R();
    return reinterpret_cast<R (*)(A...)>(a)(std::forward<A>(Args)...);
  }
};

// Declares Name(), the library known by the given files (tried in turn).
#define KQ_BOUND_LIBRARY(Name, ...)              \
  inline TKQBoundLibrary& Name() {               \
    static TKQBoundLibrary library{__VA_ARGS__}; \
    return library;                              \
  }

// The files tried for a module of our own (File, "libkq_x.so"), in order:
// in the installed module folder relative to the installed shared library
// (fixed at build time, so that a moved prefix still works); beside a
// program or test built in the build tree, when it lies there; in
// the folders of the run path of the library, or of the program or shared
// object holding the static library (the package gives it the module
// folder, as the installed program carries it relative to its own place),
// each file named in full so that the environment's library path never
// comes first; in the folders PICTREL_MODULE_PATH lists (separated by ':'),
// for tests and packagers, unless the program is privileged. Relative
// folders of the run path or the variable are left out. The holder's
// place comes from the loader's and the kernel's records, never from the
// current folder or the name a program was started by.
KQ_API std::vector<std::string> KQOwnModuleFiles(const char* File);

// Declares Name(), a module of our own (File, "libkq_x.so"), which serves
// Purpose ("camera raw files"); the rest are the names of the functions the
// library calls in it.
#define KQ_OWN_MODULE(Name, File, Purpose, ...)                                    \
  inline TKQBoundLibrary& Name() {                                                 \
    static TKQBoundLibrary library{TKQBoundLibrary::TOwnModule{}, File, Purpose,   \
                                   {__VA_ARGS__}};                                 \
    return library;                                                                \
  }

// Declares Name, an object that calls the function Name of the library
// that Library() answers. In the scope where it is declared it hides the
// library's own declaration, so that no call reaches for the symbol at
// link time.
// (A function's attributes, such as "use the result", do not carry over to
// the template argument; the compiler's note of that is silenced.)
// clang-format off
#define KQ_BOUND_DECLARE(Kind, Library, Name)                                 \
  inline constexpr char Name##_bound_name[] = #Name;                          \
  _Pragma("GCC diagnostic push")                                              \
  _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")                  \
  inline constinit const Kind<decltype(&::Name), &Library, Name##_bound_name> \
      Name{};                                                                 \
  _Pragma("GCC diagnostic pop")
#define KQ_BOUND_FUNCTION(Library, Name) KQ_BOUND_DECLARE(TKQBoundFunction, Library, Name)
// The same for a function that releases what the library made.
#define KQ_BOUND_RELEASE(Library, Name) KQ_BOUND_DECLARE(TKQBoundRelease, Library, Name)
// clang-format on
