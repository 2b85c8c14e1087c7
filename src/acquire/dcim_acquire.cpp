#include "acquire/dcim_acquire.h"

#include <stdexcept>

#include "acquire/acquire_params.h"
#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/text_routines.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "platform/component.h"
#include "platform/dialogs.h"
#include "platform/stream.h"

namespace {

// A failure with a reason: ends the acquisition with the error box.
class EDcimFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void ErrorBox(const std::string& Text) {
  KQMessageBox(Text, "Error", MB_OK | MB_ICONERROR);
}

// The last name of a device file name, or empty when that name could reach
// outside the destination folder.
std::string LocalName(const std::string& Filename) {
  size_t cut = Filename.find_last_of("\\/");
  std::string name = cut == std::string::npos ? Filename : Filename.substr(cut + 1);
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace

TKQDcimAcquire::TKQDcimAcquire(TComponent* Owner) : fOwner(Owner) {}
TKQDcimAcquire::~TKQDcimAcquire() = default;

TKQPortableDevices& TKQDcimAcquire::PortableDevices() {
  if (!fPortableDevices) {
    fPortableDevices = std::make_unique<TKQPortableDevices>();
    fPortableDevices->SetOnLog(fOnLog);
  }
  return *fPortableDevices;
}

void TKQDcimAcquire::SetOnLog(TKQPortableDeviceLogEvent Value) {
  fOnLog = std::move(Value);
  if (fPortableDevices) fPortableDevices->SetOnLog(fOnLog);
}

bool TKQDcimAcquire::BuildSources() {
  if (fSourcesInitialized) return true;
  try {
    TKQPortableDevices& pd = PortableDevices();
    fSources.clear();
    if (!pd.RefreshDevices()) return false;
    const int32_t devices = pd.DeviceCount();
    for (int32_t d = 0; d < devices; ++d) {
      const TKQPortableDevice device = pd.Devices(d);
      if (!pd.NavigateToFolderID(device.ID, "", false, TKQWPDObjectTypes{kqwFolder})) continue;
      std::vector<TKQWPDObject> storages;
      for (int32_t i = 0; i < pd.ObjectCount(); ++i) storages.push_back(pd.Objects(i));
      for (const TKQWPDObject& storage : storages) {
        const std::string path = storage.FriendlyName + "\\DCIM\\";
        const std::string folder = pd.PathToFolderID(device.ID, path);
        if (folder.empty()) continue;
        TKQPortableDevicesSource s;
        s.Name = storages.size() < 2 ? device.FriendlyName
                                     : device.FriendlyName + " " + storage.FriendlyName;
        s.Path = path;
        s.DeviceID = device.ID;
        s.DeviceName = device.FriendlyName;
        s.FolderID = folder;
        s.IsDrive = device.IsDrive;
        fSources.push_back(s);
      }
    }
    fSourcesInitialized = true;
    return true;
  } catch (const std::exception&) {
    fSourcesInitialized = false;
    return false;
  }
}

bool TKQDcimAcquire::Refresh() {
  fSourcesInitialized = false;
  return BuildSources();
}

int32_t TKQDcimAcquire::SourceCount() {
  BuildSources();
  return static_cast<int32_t>(fSources.size());
}

TKQPortableDevicesSource TKQDcimAcquire::Sources(int32_t Index) {
  BuildSources();
  if (Index < 0 || Index >= static_cast<int32_t>(fSources.size())) return {};
  return fSources[static_cast<size_t>(Index)];
}

int32_t TKQDcimAcquire::SelectedSource() {
  BuildSources();
  int32_t result = fSources.empty() ? -1 : 0;
  if (!fSelectedDeviceID.empty()) {
    const std::string device = KQLowerCaseA(fSelectedDeviceID);
    const std::string folder = KQLowerCaseA(fSelectedFolderID);
    for (size_t i = 0; i < fSources.size(); ++i)
      if (KQLowerCaseA(fSources[i].DeviceID) == device &&
          KQLowerCaseA(fSources[i].FolderID) == folder) {
        result = static_cast<int32_t>(i);
        break;
      }
  }
  return result;
}

void TKQDcimAcquire::SetSelectedSource(int32_t Index) {
  KQAnnounceAcquireApi(fOwner, kqaDCIM);
  BuildSources();
  if (Index < 0 || Index >= static_cast<int32_t>(fSources.size())) return;
  fSelectedDeviceID = fSources[static_cast<size_t>(Index)].DeviceID;
  fSelectedFolderID = fSources[static_cast<size_t>(Index)].FolderID;
}

int32_t TKQDcimAcquire::SourceNameToIndex(const std::string& sName) {
  BuildSources();
  if (sName.empty()) return -1;
  const std::string name = KQLowerCaseA(sName);
  for (size_t i = 0; i < fSources.size(); ++i)
    if (KQLowerCaseA(fSources[i].Name) == name || KQLowerCaseA(fSources[i].DeviceName) == name)
      return static_cast<int32_t>(i);
  if (sName.size() <= 2 || sName.compare(1, 2, ":\\") == 0) {
    const std::string drive = KQUpperCaseA(sName.substr(0, 1)) + ":";
    for (size_t i = 0; i < fSources.size(); ++i)
      if (fSources[i].Name.compare(0, drive.size(), drive) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TKQDcimAcquire::Acquire(TKQBitmap* DestBitmap, TObject* DestIOParamsVals) {
  return AcquireEx(false, DestBitmap, DestIOParamsVals, nullptr, "", false, nullptr);
}

bool TKQDcimAcquire::Acquire(TKQMultiCallBack OnGetImage, TKQProgressEvent OnProgress) {
  TKQBitmap scratch;
  return AcquireEx(true, &scratch, nullptr, std::move(OnGetImage), "", false,
                   std::move(OnProgress));
}

bool TKQDcimAcquire::CopyImages(const std::string& sDestPath, TKQProgressEvent OnProgress,
                                bool bDeleteFromSource) {
  TKQBitmap scratch;
  return AcquireEx(true, &scratch, nullptr, nullptr, sDestPath, bDeleteFromSource,
                   std::move(OnProgress));
}

bool TKQDcimAcquire::ProcessFile(const TKQWPDObject& Object, TKQBitmap* Bitmap,
                                 TObject*& DestIOParamVals, const TKQMultiCallBack& OnGetImage,
                                 const std::string& sDestPath, bool bDeleteFromSource) {
  TKQPortableDevices& pd = PortableDevices();
  TIOParamsVals params(nullptr);
  bool loaded = false;
  if (Bitmap) {
    TMemoryStream* data = nullptr;
    std::unique_ptr<TMemoryStream> owned;
    const bool copied = pd.CopyStreamFromDevice(fSelectedDeviceID, Object.ID, data);
    owned.reset(data);
    if (copied && owned) loaded = Bitmap->Read(*owned, 0, &params);
    // A file that did not load is nobody's image: the caller's bitmap and
    // parameters keep what they held.
    if (loaded) {
      if (auto* dest = dynamic_cast<TIOParamsVals*>(DestIOParamVals)) dest->Assign(params);
      if (OnGetImage) OnGetImage(Bitmap, DestIOParamVals, params.DpiX(), params.DpiY());
    }
  }
  bool copiedToFolder = false;
  if (!sDestPath.empty()) {
    std::string target = sDestPath;
    if (target.back() != '/') target += '/';
    const std::string name = LocalName(Object.Filename);
    target += name;
    if (name.empty() || !pd.CopyFileFromDevice(fSelectedDeviceID, Object.ID, target))
      throw EDcimFailure("Unable to copy to: " + target);
    copiedToFolder = true;
    if (bDeleteFromSource) pd.DeleteFromDevice(fSelectedDeviceID, Object.ID, true);
  }
  return loaded || copiedToFolder;
}

bool TKQDcimAcquire::AcquireEx(bool bMultiple, TKQBitmap* DestBitmap, TObject* DestIOParamVals,
                               TKQMultiCallBack OnGetImage, const std::string& sDestPath,
                               bool bDeleteFromSource, TKQProgressEvent OnProgress) {
  if (!BuildSources()) return false;
  std::unique_ptr<TKQBitmap> scratch;
  if (!DestBitmap && OnGetImage) {
    scratch = std::make_unique<TKQBitmap>();
    DestBitmap = scratch.get();
  }
  fAborting = false;
  const auto progress = [&](int per) {
    if (bMultiple && OnProgress) OnProgress(this, per);
  };
  try {
    if (fSelectedDeviceID.empty() && !fSources.empty()) SetSelectedSource(0);
    if (fSelectedDeviceID.empty()) throw EDcimFailure("No device available");
    progress(0);
    std::string formats = fAcquireFormats;
    if (formats.empty()) formats = SupportedExtensionsFilter(true, true, true);
    TKQPortableDevices& pd = PortableDevices();
    if (!pd.FindFilesOfType(fSelectedDeviceID, fSelectedFolderID, formats, -1))
      throw EDcimFailure("Cannot access device");
    std::vector<TKQWPDObject> files;
    for (int32_t i = 0; i < pd.ObjectCount(); ++i) files.push_back(pd.Objects(i));
    if (files.empty()) {
      ErrorBox("No images were found on the specified device.");
      return false;
    }
    bool any = false;
    for (size_t i = 0; i < files.size(); ++i) {
      progress(static_cast<int>(Round(static_cast<double>(i) * 100.0 / files.size())));
      if (ProcessFile(files[i], DestBitmap, DestIOParamVals, OnGetImage, sDestPath,
                      bDeleteFromSource))
        any = true;
      if (any && !bMultiple) break;
      if (fAborting) break;
    }
    return any;
  } catch (const std::exception& e) {
    ErrorBox(std::string("Error encountered retrieving your images: ") + e.what());
    return false;
  }
}
