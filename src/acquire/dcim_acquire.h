#pragma once

// TKQDcimAcquire: acquires the image files that cameras, phones and memory
// cards keep under a folder "DCIM". Every storage of a portable device with a
// folder DCIM directly under it is one source. An acquisition finds the
// matching files of the source's DCIM folder and its subfolders and, file by
// file, loads each into a bitmap, hands it to a callback, copies it into a
// local folder and optionally deletes it from the device. Failures show one
// error message box (KQMessageBox) and answer false. User-interface thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquire/portable_devices.h"
#include "io/acquire_objects.h"
#include "base/export.h"
#include "core/defs.h"

class TComponent;
class TKQBitmap;

struct KQ_API TKQPortableDevicesSource {
  std::string Name, Path, DeviceID, DeviceName, FolderID;
  bool IsDrive = false;
};

class KQ_API TKQDcimAcquire : public TObject {
 public:
  explicit TKQDcimAcquire(TComponent* Owner);
  ~TKQDcimAcquire() override;
  TKQDcimAcquire(const TKQDcimAcquire&) = delete;
  TKQDcimAcquire& operator=(const TKQDcimAcquire&) = delete;

  const std::string& AcquireFormats() const { return fAcquireFormats; }
  void SetAcquireFormats(const std::string& Value) { fAcquireFormats = Value; }
  bool Aborting() const { return fAborting; }
  void SetAborting(bool Value) { fAborting = Value; }
  int32_t SelectedSource();
  void SetSelectedSource(int32_t Index);
  int32_t SourceCount();
  TKQPortableDevicesSource Sources(int32_t Index);
  const TKQPortableDeviceLogEvent& OnLog() const { return fOnLog; }
  void SetOnLog(TKQPortableDeviceLogEvent Value);

  bool Refresh();
  int32_t SourceNameToIndex(const std::string& sName);
  // One image into DestBitmap; DestIOParamsVals (a TIOParamsVals or nullptr)
  // takes a copy of its parameters.
  bool Acquire(TKQBitmap* DestBitmap, TObject* DestIOParamsVals);
  bool Acquire(TKQMultiCallBack OnGetImage, TKQProgressEvent OnProgress);
  bool CopyImages(const std::string& sDestPath, TKQProgressEvent OnProgress,
                  bool bDeleteFromSource);
  bool AcquireEx(bool bMultiple, TKQBitmap* DestBitmap, TObject* DestIOParamVals,
                 TKQMultiCallBack OnGetImage, const std::string& sDestPath, bool bDeleteFromSource,
                 TKQProgressEvent OnProgress);

  // The browser, created on first use.
  TKQPortableDevices& PortableDevices();

 private:
  bool BuildSources();
  bool ProcessFile(const TKQWPDObject& Object, TKQBitmap* Bitmap, TObject*& DestIOParamVals,
                   const TKQMultiCallBack& OnGetImage, const std::string& sDestPath,
                   bool bDeleteFromSource);

  TComponent* fOwner;
  std::string fAcquireFormats;
  bool fAborting = false;
  std::string fSelectedDeviceID;
  std::string fSelectedFolderID;
  bool fSourcesInitialized = false;
  std::vector<TKQPortableDevicesSource> fSources;
  TKQPortableDeviceLogEvent fOnLog;
  std::unique_ptr<TKQPortableDevices> fPortableDevices;
};
