#pragma once

// The separate vision library, bound at run time. Its module exports
// "sgt_Library_create", which hands out the root object; the root creates
// images over memory the caller owns. The interfaces are plain abstract
// classes: the module is built with the same compiler and runs in our
// process. Results are 0 for success, anything else a failure.
//
// Only this header is shared with a module that implements the library.

#include <cstdint>
#include <string>

#include "base/export.h"

// An image of the vision library.
class KQ_API TKQSightraImage {
 public:
  virtual ~TKQSightraImage() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Channels() const = 0;
  virtual uint32_t DataType() const = 0;
  virtual int64_t RowLength() const = 0;
  virtual const uint8_t* Row(int32_t i) const = 0;
  // The alpha image, or nullptr.
  virtual TKQSightraImage* AlphaImage() const = 0;
};

// The library's root object, reference counted.
class KQ_API TKQSightraBase {
 public:
  virtual int32_t AddRef() = 0;
  // Drops one reference; the object goes with the last.
  virtual int32_t Release() = 0;
  // An image of Width x Height over the caller's rows (top-down, RowLength
  // bytes apart from Row0); the caller frees the image (delete) before the
  // memory and before the module is unloaded.
  virtual int32_t CreateImage(int32_t Width, int32_t Height, uint32_t DataType, int32_t Channels,
                              int64_t RowLength, void* Row0, TKQSightraImage** Image) = 0;

 protected:
  ~TKQSightraBase() = default;
};

// The module's entry point.
extern "C" using TKQSightraCreate = int32_t (*)(TKQSightraBase** Root);
inline constexpr char kSightraEntryPoint[] = "sgt_Library_create";

inline constexpr uint32_t kSightraType8 = 0;
inline constexpr uint32_t kSightraType16 = 2;
inline constexpr uint32_t kSightraTypeFloat = 5;
inline constexpr uint32_t kSightraTypeBit = 0xA0000001;

// The root object, loading the library under its default names first when
// it is not held; nullptr (and no error) when it cannot be loaded.
KQ_API TKQSightraBase* SightraGetLibrary();
// Loads the library: DLLName, or when empty the default names in order
// ("sightra.dll", "sightra32.dll", "sightra64.dll", "kqlib.dll",
// "kqlib32.dll", "kqlib64.dll"). Nothing when a module is already held,
// unless ForceUnload releases it first.
KQ_API void SightraLoad(const std::string& DLLName, bool ForceUnload);
// Releases the root object and the module.
KQ_API void SightraUnload();
// The same for the second slot, which nothing of ours fills.
KQ_API void SightraUnloadSecondary();

// A recognition language: its code and English name.
struct TSightraLanguages {
  const char* Code;
  const char* DisplayName;
};
inline constexpr int kSightraLanguageCount = 65;
extern KQ_API const TSightraLanguages SightraLanguages[kSightraLanguageCount];
