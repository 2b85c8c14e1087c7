// Loads of images stored as resources of a module file or of the program.

#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/resource_extractor.h"
#include "core/streams.h"
#include "io/pictrel_io.h"

namespace {

// The resource's bytes, kept alive by Holder (nullptr for the program's own
// resources, which live as long as the program).
const void* FindResource(const std::string& Module, const std::string& Type,
                         const std::string& Name, int32_t& Length,
                         std::shared_ptr<TKQResourceExtractor>& Holder) {
  Length = 0;
  if (Module.empty()) return KQFindProgramResource(Type, Name, Length);
  Holder = std::make_shared<TKQResourceExtractor>(Module);
  return Holder->GetBuffer(Type, Name, Length);
}

}  // namespace

void TPictrelIO::LoadFromResource(const std::string& ModulePath, const std::string& ResourceType,
                                  const std::string& ResourceName, int32_t Format) {
  TLoadNotice notice(*this);
  std::shared_ptr<TKQResourceExtractor> holder;
  int32_t length = 0;
  const void* buffer = FindResource(ModulePath, ResourceType, ResourceName, length, holder);
  // A background load reads the bytes later: the module's copy goes with
  // the thread.
  if (buffer && MustRunAsync()) {
    StartThread(kqLoadSaveStreamFTRetBool, [this, holder, buffer, length, Format] {
      fParams->SetIsResource(true);
      LoadFromBuffer(buffer, length, Format);
      fParams->SetIsResource(false);
    });
    return;
  }
  fParams->SetIsResource(true);
  LoadFromBuffer(buffer, length, Format);
  fParams->SetIsResource(false);
}

bool TKQBitmap::LoadFromResource(const std::string& Module, const std::string& ResName,
                                 const std::string& ResType, int32_t FileType) {
  std::shared_ptr<TKQResourceExtractor> holder;
  int32_t length = 0;
  const void* buffer = FindResource(Module, ResType, ResName, length, holder);
  if (!buffer || length <= 0) return false;
  TKQMemStream stream(buffer, length);
  return Read(stream, FileType, nullptr);
}

bool TKQBitmap::LoadFromResource(const std::string& Module, int32_t ResID,
                                 const std::string& ResType, int32_t FileType) {
  return LoadFromResource(Module, "INTRESOURCE:" + std::to_string(ResID), ResType, FileType);
}
