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
// The first call of any of them (or Available) loads the library and binds
// every function declared for it; a library that is missing or lacks one of
// them counts as unavailable. A service checks Available before it calls
// into the library and reports itself unavailable otherwise; a call made
// anyway raises EKQServiceUnavailable.

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class EKQServiceUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TKQBoundFunctionBase;

class TKQBoundLibrary {
 public:
  // Names: the files tried in turn; nullptr entries are skipped.
  explicit TKQBoundLibrary(std::initializer_list<const char*> Names);
  ~TKQBoundLibrary() = default;
  TKQBoundLibrary(const TKQBoundLibrary&) = delete;
  TKQBoundLibrary& operator=(const TKQBoundLibrary&) = delete;

  // Loads the library on the first call; whether it and every declared
  // function are there. Any thread.
  bool Available();
  // Whether the library was loaded (without loading it).
  bool Loaded() const { return fState.load(std::memory_order_acquire) == kBound; }
  // The name the library is known by (its first file).
  const std::string& Name() const { return fNames.front(); }

  // Tests: behave as if the library were missing (the functions stay bound
  // when it was loaded already, but Available answers false), or not.
  void SetMissing(bool Missing) { fMissing.store(Missing, std::memory_order_release); }

  // For TKQBoundFunction: declares one function (during static start-up).
  void Declare(TKQBoundFunctionBase* Function);

 private:
  enum : int { kNotTried, kBound, kMissing };
  void Bind();

  std::vector<std::string> fNames;
  std::vector<TKQBoundFunctionBase*> fFunctions;
  std::mutex fLock;
  std::atomic<int> fState{kNotTried};
  std::atomic<bool> fMissing{false};
};

class TKQBoundFunctionBase {
 public:
  TKQBoundFunctionBase(TKQBoundLibrary& Library, const char* Name)
      : fLibrary(Library), fName(Name) {
    Library.Declare(this);
  }
  TKQBoundFunctionBase(const TKQBoundFunctionBase&) = delete;
  TKQBoundFunctionBase& operator=(const TKQBoundFunctionBase&) = delete;

  const char* Name() const { return fName; }

 protected:
  // The address when the library is bound, else nullptr (binds nothing).
  void* BoundAddress() const { return fAddress.load(std::memory_order_acquire); }
  // The bound address; raises EKQServiceUnavailable when it cannot be had.
  void* Address() const {
    void* a = fAddress.load(std::memory_order_acquire);
    if (!a && fLibrary.Available()) a = fAddress.load(std::memory_order_acquire);
    if (!a) throw EKQServiceUnavailable(std::string("The library is unavailable: ") + fName);
    return a;
  }

 private:
  friend class TKQBoundLibrary;
  TKQBoundLibrary& fLibrary;
  const char* fName;
  std::atomic<void*> fAddress{nullptr};
};

template <class Fn>
class TKQBoundFunction;

template <class R, class... A>
class TKQBoundFunction<R (*)(A...)> : public TKQBoundFunctionBase {
 public:
  using TKQBoundFunctionBase::TKQBoundFunctionBase;
  R operator()(A... Args) const {
    return reinterpret_cast<R (*)(A...)>(Address())(std::forward<A>(Args)...);
  }
};

// C functions with a variable argument list (curl's options, av_log).
template <class R, class... A>
class TKQBoundFunction<R (*)(A..., ...)> : public TKQBoundFunctionBase {
 public:
  using TKQBoundFunctionBase::TKQBoundFunctionBase;
  template <class... V>
  R operator()(A... Args, V... More) const {
    return reinterpret_cast<R (*)(A..., ...)>(Address())(std::forward<A>(Args)..., More...);
  }
};

// The same for functions the library's header declares noexcept.
template <class R, class... A>
class TKQBoundFunction<R (*)(A...) noexcept> : public TKQBoundFunction<R (*)(A...)> {
 public:
  using TKQBoundFunction<R (*)(A...)>::TKQBoundFunction;
};
template <class R, class... A>
class TKQBoundFunction<R (*)(A..., ...) noexcept> : public TKQBoundFunction<R (*)(A..., ...)> {
 public:
  using TKQBoundFunction<R (*)(A..., ...)>::TKQBoundFunction;
};

// A function that releases what the library made (a free, a close): while
// the library is not bound nothing of it exists, so the call does nothing
// and answers R() instead of binding or raising. Cleanup paths stay safe
// when the library is missing.
template <class Fn>
class TKQBoundRelease;

template <class R, class... A>
class TKQBoundRelease<R (*)(A...)> : public TKQBoundFunctionBase {
 public:
  using TKQBoundFunctionBase::TKQBoundFunctionBase;
  R operator()(A... Args) const {
    void* a = BoundAddress();
    if (!a) return R();
    return reinterpret_cast<R (*)(A...)>(a)(std::forward<A>(Args)...);
  }
};

// Declares Name(), the library known by the given files (tried in turn).
#define KQ_BOUND_LIBRARY(Name, ...)                \
  inline TKQBoundLibrary& Name() {                 \
    static TKQBoundLibrary library{__VA_ARGS__}; \
    return library;                                \
  }

// Declares Name, an object that calls the function Name of the library
// that Library() answers. In the scope where it is declared it hides the
// library's own declaration, so that no call reaches for the symbol at
// link time.
// (A function's attributes, such as "use the result", do not carry over to
// the template argument; the compiler's note of that is silenced.)
#define KQ_BOUND_FUNCTION(Library, Name)                                     \
  _Pragma("GCC diagnostic push")                                             \
  _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")                 \
  inline const TKQBoundFunction<decltype(&::Name)> Name{Library(), #Name}; \
  _Pragma("GCC diagnostic pop")

// The same for a function that releases what the library made.
#define KQ_BOUND_RELEASE(Library, Name)                                     \
  _Pragma("GCC diagnostic push")                                            \
  _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")                \
  inline const TKQBoundRelease<decltype(&::Name)> Name{Library(), #Name}; \
  _Pragma("GCC diagnostic pop")
