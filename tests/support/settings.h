#pragma once

// Scopes that change one global setting for a test and restore it after.

#include "core/settings.h"

namespace kqtest {

template <typename T>
class TSettingScope {
 public:
  using TGetter = const T& (TKQPictrelGlobalSettings::*)() const;
  using TSetter = void (TKQPictrelGlobalSettings::*)(const T&);
  TSettingScope(TGetter Get, TSetter Set, const T& Value)
      : set_(Set), was_((GlobalSettings().*Get)()) {
    (GlobalSettings().*set_)(Value);
  }
  ~TSettingScope() { (GlobalSettings().*set_)(was_); }
  TSettingScope(const TSettingScope&) = delete;
  TSettingScope& operator=(const TSettingScope&) = delete;

 private:
  TSetter set_;
  T was_;
};

// CMYK and RGB convert by the profile-free arithmetic rule, as the peers that
// know no CMYK profile (ImageMagick, djpeg, netpbm) do.
class TArithmeticCMYK : public TSettingScope<bool> {
 public:
  TArithmeticCMYK()
      : TSettingScope(&TKQPictrelGlobalSettings::UseCMYKProfile,
                      &TKQPictrelGlobalSettings::SetUseCMYKProfile, false) {}
};

// The thread pool takes Threads threads for any picture, as on a machine of
// that many cores, whatever this one has.
class TPoolThreadsScope {
 public:
  explicit TPoolThreadsScope(int32_t Threads)
      : minSize_(GlobalSettings().ImageProcThreadsMinSize()),
        maxThreads_(GlobalSettings().ImageProcMaxThreads()),
        cores_(GlobalSettings().DefaultCoresCount()) {
    GlobalSettings().SetImageProcThreadsMinSize(1);
    GlobalSettings().SetImageProcMaxThreads(Threads);
    GlobalSettings().SetDefaultCoresCount(Threads);
  }
  ~TPoolThreadsScope() {
    GlobalSettings().SetImageProcThreadsMinSize(minSize_);
    GlobalSettings().SetImageProcMaxThreads(maxThreads_);
    GlobalSettings().SetDefaultCoresCount(cores_);
  }
  TPoolThreadsScope(const TPoolThreadsScope&) = delete;
  TPoolThreadsScope& operator=(const TPoolThreadsScope&) = delete;

 private:
  int64_t minSize_;
  int32_t maxThreads_;
  int32_t cores_;
};

}  // namespace kqtest
