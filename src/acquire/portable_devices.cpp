#include "acquire/portable_devices.h"

#include <algorithm>
#include <cstdio>

#include "core/save_file.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "platform/portable_devices.h"
#include "platform/strings.h"

namespace {

using TLog = std::function<void(const std::string&)>;

std::string Lower(const std::string& s) {
  return KQLowerCaseA(s);
}

std::string WithBackslash(const std::string& s) {
  return !s.empty() && s.back() == '\\' ? s : s + "\\";
}

std::string Formatted(const char* Format, int32_t Code) {
  char buf[160];
  std::snprintf(buf, sizeof buf, Format, Code);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- unit routines

bool KQWPDOpenDevice(const std::string& DeviceID, std::unique_ptr<TKQPDConnection>& Device,
                     std::string& LastError, const TLog& Log) {
  Device.reset();
  if (Log) Log("Connecting to: " + DeviceID);
  // The client information goes with every open; our service needs none of
  // it, but the trace stays the same.
  if (Log) Log("DeviceValues: Valid");
  int32_t hr = KQPDOpenDevice(DeviceID, false, Device);
  if (hr == KQ_PD_E_ACCESSDENIED) hr = KQPDOpenDevice(DeviceID, true, Device);
  if (hr != KQ_PD_S_OK || !Device) {
    Device.reset();
    if (Log) Log("PortableDev.Open Failure: " + std::to_string(hr));
    LastError = Formatted("Unable to open device (%d)", hr);
    return false;
  }
  if (Log) Log("Connected to: " + DeviceID);
  return true;
}

std::string KQWPDRootObjectID(TKQPDConnection& Device) {
  std::vector<std::string> ids;
  if (Device.EnumObjects("", ids) == KQ_PD_S_OK && !ids.empty()) return ids.front();
  return "DEVICE";
}

bool KQWPDIsFolder(const std::string& ContentType) {
  return ContentType == KQPDIdOf("WPD_CONTENT_TYPE_FOLDER") ||
         ContentType == KQPDIdOf("WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
}

void KQWPDReadObject(TKQPDConnection& Device, const std::string& ObjectID, TKQWPDObject& Object) {
  Object = TKQWPDObject{};
  Object.ID = ObjectID;
  TKQPDObjectValues v;
  if (Device.GetValues(ObjectID, v) != KQ_PD_S_OK) return;
  Object.Filename = KQTrimA(v.OriginalFileName).empty() ? ObjectID : v.OriginalFileName;
  Object.FriendlyName = v.Name;
  Object.ObjectType = KQWPDIsFolder(v.ContentType) ? kqwFolder : kqwFile;
}

bool KQWPDNameMatches(const std::string& Pattern, const std::string& Text) {
  if (Pattern.empty() || Text.empty()) return false;
  std::string p = Lower(Pattern);
  const bool leading = p.front() == '*';
  if (leading) p.erase(0, 1);
  const bool trailing = !p.empty() && p.back() == '*';
  if (trailing) p.pop_back();
  const std::string t = Lower(Text);
  // A pattern of stars alone matches every name.
  if (leading) return t.find(p) != std::string::npos;
  if (trailing) return t.compare(0, p.size(), p) == 0;
  return t == p;
}

namespace {

bool FindFolder(TKQPDConnection& Device, const std::string& Parent, const std::string& Target,
                const std::string& ParentPath, std::string& FoundID, const TLog& Log, int Depth) {
  std::vector<std::string> ids;
  int32_t hr = Device.EnumObjects(Parent, ids);
  if (hr != KQ_PD_S_OK) {
    if (Log) Log("EnumObjects Failure: " + std::to_string(hr));
    return false;
  }
  if (Log) Log("Enumerate Folder: " + Parent);
  const std::string target = Lower(Target);
  for (const std::string& id : ids) {
    TKQWPDObject o;
    KQWPDReadObject(Device, id, o);
    if (o.ObjectType != kqwFolder) continue;
    const std::string path = WithBackslash(ParentPath + o.FriendlyName);
    const std::string lower = Lower(path);
    if (lower == target) {
      FoundID = id;
      return true;
    }
    // Each step consumes at least one name of the target, so the depth is
    // bounded by the target; the cap guards against names that are empty.
    if (Depth < 256 && target.compare(0, lower.size(), lower) == 0) {
      if (Log) Log("Process sub-folder...");
      if (FindFolder(Device, id, Target, path, FoundID, Log, Depth + 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool KQWPDFindFolderByPath(TKQPDConnection& Device, const std::string& ParentID,
                           const std::string& TargetPath, const std::string& ParentPath,
                           std::string& FoundID, const TLog& Log) {
  return FindFolder(Device, ParentID, TargetPath, ParentPath, FoundID, Log, 0);
}

// ---------------------------------------------------------------- identifier tables

namespace {

// An identifier's braced text form, upper-cased; empty when it does not parse.
std::string CanonicalGuid(const std::string& s) {
  std::string t = KQTrimA(s);
  if (t.size() == 36) t = "{" + t + "}";
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return {};
  for (size_t i = 1; i < 37; ++i) {
    const char c = t[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  return KQUpperCaseA(t);
}

int IndexIn(const std::vector<TKQPDNamedId>& Table, const std::string& s) {
  const std::string g = CanonicalGuid(s);
  if (g.empty()) return -1;
  for (size_t i = 0; i < Table.size(); ++i)
    if (CanonicalGuid(Table[i].Id) == g) return static_cast<int>(i);
  return -1;
}

std::string NameIn(const std::vector<TKQPDNamedId>& Table, const std::string& s) {
  int i = IndexIn(Table, s);
  return i < 0 ? s : Table[static_cast<size_t>(i)].Name;
}

}  // namespace

TWPDObjectFormat KQWPDObjectFormatFromGUID(const std::string& s) {
  int i = IndexIn(KQPDObjectFormats(), s);
  return i < 0 ? _WPD_OBJECT_FORMAT_UNKNOWN : static_cast<TWPDObjectFormat>(i);
}

TWPDContentType KQWPDContentTypeFromGUID(const std::string& s) {
  int i = IndexIn(KQPDContentTypes(), s);
  return i < 0 ? _WPD_CONTENT_TYPE_UNKNOWN : static_cast<TWPDContentType>(i);
}

std::string KQWPDFunctionalCategoryName(const std::string& s) {
  return NameIn(KQPDFunctionalCategories(), s);
}
std::string KQWPDCommandCategoryName(const std::string& s) {
  return NameIn(KQPDCommandCategories(), s);
}
std::string KQWPDContentTypeName(const std::string& s) {
  return NameIn(KQPDContentTypes(), s);
}

// ---------------------------------------------------------------- TKQPortableDevices

TKQPortableDevices::TKQPortableDevices() = default;
TKQPortableDevices::~TKQPortableDevices() = default;

void TKQPortableDevices::Log(const std::string& s) {
  if (fOnLog) fOnLog(this, s);
}

void TKQPortableDevices::ClearObjects() {
  fObjects.clear();
}

void TKQPortableDevices::SetActiveDeviceID(const std::string& Value) {
  if (Value == fActiveDeviceID) return;
  fActiveDeviceID = Value;
  fActiveFolderID.clear();
  fObjectsInitialized = false;
}

void TKQPortableDevices::SetActiveFolderID(const std::string& Value) {
  if (Value == fActiveFolderID) return;
  fActiveFolderID = Value;
  fObjectsInitialized = false;
}

bool TKQPortableDevices::CanNavigateToParent() const {
  return !fActiveFolderID.empty() && fActiveFolderID != "DEVICE";
}

bool TKQPortableDevices::EnsureDevices() {
  if (!fDevicesInitialized || fDevices.empty()) return RefreshDevices();
  return true;
}

int32_t TKQPortableDevices::DeviceCount() {
  EnsureDevices();
  return static_cast<int32_t>(fDevices.size());
}

TKQPortableDevice TKQPortableDevices::Devices(int32_t Index) {
  EnsureDevices();
  if (Index < 0 || Index >= static_cast<int32_t>(fDevices.size())) return {};
  return fDevices[static_cast<size_t>(Index)];
}

bool TKQPortableDevices::RefreshIfStale() {
  if (fObjectsInitialized) return true;
  return NavigateToFolderID(fActiveDeviceID, fActiveFolderID, false, KQWPDBothKinds());
}

int32_t TKQPortableDevices::ObjectCount() {
  RefreshIfStale();
  return static_cast<int32_t>(fObjects.size());
}

TKQWPDObject TKQPortableDevices::Objects(int32_t Index) {
  RefreshIfStale();
  if (Index < 0 || Index >= static_cast<int32_t>(fObjects.size())) return {};
  return fObjects[static_cast<size_t>(Index)];
}

bool TKQPortableDevices::RefreshDevices() {
  fLastError.clear();
  ClearObjects();
  fDevices.clear();
  fDevicesInitialized = true;
  fObjectsInitialized = false;
  try {
    std::vector<TKQPDDeviceDesc> found;
    int32_t hr = KQPDEnumDevices(found);
    if (hr != KQ_PD_S_OK)
      throw std::runtime_error(Formatted("Failed to refresh device list (%d)", hr));
    Log("Device count: " + std::to_string(found.size()));
    if (!found.empty()) Log("Enumerate devices");
    for (const TKQPDDeviceDesc& d : found) {
      const std::string id = KQTrimA(d.ID);
      Log("Device ID: " + id);
      if (id.empty()) continue;
      if (fHideEmptyDevices) {
        std::unique_ptr<TKQPDConnection> dev;
        std::string ignored;
        if (!KQWPDOpenDevice(id, dev, ignored, [this](const std::string& s) { Log(s); })) continue;
        std::vector<std::string> children;
        if (dev->EnumObjects(KQWPDRootObjectID(*dev), children) != KQ_PD_S_OK || children.empty())
          continue;
      }
      TKQPortableDevice rec;
      rec.ID = id;
      rec.FriendlyName = KQTrimA(d.FriendlyName);
      Log("FriendlyName: " + rec.FriendlyName);
      rec.Description = KQTrimA(d.Description);
      Log("DeviceDescription: " + rec.Description);
      rec.Manufacturer = KQTrimA(d.Manufacturer);
      Log("DeviceManufacturer: " + rec.Manufacturer);
      // A mounted volume is what the platform calls a drive.
      rec.IsDrive = rec.FriendlyName.find(":\\") != std::string::npos || d.Volume;
      if (rec.FriendlyName.empty()) rec.FriendlyName = rec.ID;
      fDevices.push_back(rec);
    }
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception: (") + e.what() + ")");
    fLastError = e.what();
    return false;
  }
}

int32_t TKQPortableDevices::DeviceIDToIndex(const std::string& sDeviceID) {
  EnsureDevices();
  for (size_t i = 0; i < fDevices.size(); ++i)
    if (fDevices[i].ID == sDeviceID) return static_cast<int32_t>(i);
  return -1;
}

std::string TKQPortableDevices::LookupDeviceFriendlyName(const std::string& sDeviceID) {
  int32_t i = DeviceIDToIndex(sDeviceID);
  return i < 0 ? std::string() : fDevices[static_cast<size_t>(i)].FriendlyName;
}

bool TKQPortableDevices::Walk(TKQPDConnection& Device, const std::string& ParentID,
                              const std::string& ParentPath, int32_t Depth, int32_t MaxDepth,
                              TKQWPDObjectTypes Types, const std::string& Pattern,
                              const std::string& Extensions) {
  std::vector<std::string> ids;
  int32_t hr = Device.EnumObjects(ParentID, ids);
  if (hr != KQ_PD_S_OK) {
    Log("EnumObjects Failure: " + std::to_string(hr));
    fLastError = Formatted("Unable to enumerate objects (%d)", hr);
    return Depth != 0;
  }
  Log("Enumerate Folder: " + ParentID);
  bool result = true;
  for (const std::string& id : ids) {
    TKQWPDObject o;
    KQWPDReadObject(Device, id, o);
    o.Path = ParentPath.empty() ? o.FriendlyName : WithBackslash(ParentPath) + o.FriendlyName;
    bool pass = Types.Contains(o.ObjectType);
    if (pass && !Extensions.empty()) pass = KQFileExtInList(o.Filename, Extensions);
    if (pass && !Pattern.empty())
      pass = KQWPDNameMatches(Pattern, o.ObjectType == kqwFile ? o.Filename : o.FriendlyName);
    if (pass) fObjects.push_back(o);
    // Depth is capped as well: a device whose folders contain themselves
    // would otherwise be walked for ever.
    if (o.ObjectType == kqwFolder && (MaxDepth == -1 || Depth < MaxDepth) && Depth < 256) {
      Log(Formatted("Process sub-folder at depth %d", Depth + 1));
      result = Walk(Device, id, o.Path, Depth + 1, MaxDepth, Types, Pattern, Extensions);
    }
  }
  return result;
}

void TKQPortableDevices::SortObjects() {
  std::stable_sort(fObjects.begin(), fObjects.end(),
                   [](const TKQWPDObject& a, const TKQWPDObject& b) {
                     if (a.ObjectType != b.ObjectType) return a.ObjectType == kqwFolder;
                     return Lower(a.FriendlyName) < Lower(b.FriendlyName);
                   });
}

bool TKQPortableDevices::NavigateToFolderID(const std::string& sDeviceID,
                                            const std::string& sFolderID, bool bIncludeSubFolders,
                                            TKQWPDObjectTypes GetTypes) {
  fLastError.clear();
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  fActiveFolderID = sFolderID;
  fObjectsInitialized = true;
  ClearObjects();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(fActiveDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  const std::string parent = sFolderID.empty() ? KQWPDRootObjectID(*dev) : sFolderID;
  bool result = Walk(*dev, parent, sFolderID, 0, bIncludeSubFolders ? -1 : 0, GetTypes, "", "");
  dev.reset();
  if (fSorted && !bIncludeSubFolders) SortObjects();
  return result;
}

bool TKQPortableDevices::NavigateToFolderID(const std::string& sFolderID, bool bIncludeSubFolders,
                                            TKQWPDObjectTypes GetTypes) {
  return NavigateToFolderID("", sFolderID, bIncludeSubFolders, GetTypes);
}

bool TKQPortableDevices::NavigateToFolderPath(const std::string& sDeviceID,
                                              const std::string& sPath, bool bIncludeSubFolders,
                                              TKQWPDObjectTypes GetTypes) {
  if (sPath.empty()) return false;
  fLastError.clear();
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  std::string found;
  {
    std::unique_ptr<TKQPDConnection> dev;
    if (!KQWPDOpenDevice(fActiveDeviceID, dev, fLastError,
                         [this](const std::string& s) { Log(s); }))
      return false;
    KQWPDFindFolderByPath(*dev, KQWPDRootObjectID(*dev), WithBackslash(sPath), "", found,
                          [this](const std::string& s) { Log(s); });
  }
  if (found.empty()) {
    fLastError = "Unable to locate path: " + sPath;
    return false;
  }
  return NavigateToFolderID(fActiveDeviceID, found, bIncludeSubFolders, GetTypes);
}

bool TKQPortableDevices::NavigateToFolderPath(const std::string& sPath, bool bIncludeSubFolders,
                                              TKQWPDObjectTypes GetTypes) {
  return NavigateToFolderPath("", sPath, bIncludeSubFolders, GetTypes);
}

bool TKQPortableDevices::NavigateToParent() {
  if (fActiveFolderID.empty()) return false;
  TKQWPDObjectAdvancedProps props;
  if (!GetObjectAdvancedProps(fActiveDeviceID, fActiveFolderID, props)) return false;
  return NavigateToFolderID(fActiveDeviceID, props.ParentID, false, KQWPDBothKinds());
}

bool TKQPortableDevices::Search(const std::string& sDeviceID, const std::string& sFolderID,
                                TKQWPDObjectTypes Types, int32_t MaxDepth,
                                const std::string& Pattern, const std::string& Extensions) {
  fLastError.clear();
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  fActiveFolderID = sFolderID;
  fObjectsInitialized = true;
  ClearObjects();
  if (fActiveDeviceID.empty()) return false;
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(fActiveDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  const std::string parent = sFolderID.empty() ? KQWPDRootObjectID(*dev) : sFolderID;
  bool result = Walk(*dev, parent, sFolderID, 0, MaxDepth, Types, Pattern, Extensions);
  dev.reset();
  // Large result lists stay in the device's order.
  if (fSorted && fObjects.size() < 5000) SortObjects();
  return result;
}

bool TKQPortableDevices::FindFilesOfType(const std::string& sDeviceID, const std::string& sFolderID,
                                         const std::string& sFileExtensions, int32_t iMaxDepth) {
  return Search(sDeviceID, sFolderID, TKQWPDObjectTypes{kqwFile}, iMaxDepth, "", sFileExtensions);
}

bool TKQPortableDevices::FindFilesOfType(const std::string& sFolderID,
                                         const std::string& sFileExtensions, int32_t iMaxDepth) {
  return FindFilesOfType("", sFolderID, sFileExtensions, iMaxDepth);
}

bool TKQPortableDevices::FindFilesByName(const std::string& sDeviceID, const std::string& sFolderID,
                                         const std::string& sSearchText, TKQWPDObjectTypes GetTypes,
                                         int32_t iMaxDepth) {
  return Search(sDeviceID, sFolderID, GetTypes, iMaxDepth, sSearchText, "");
}

bool TKQPortableDevices::FindFilesByName(const std::string& sFolderID,
                                         const std::string& sSearchText, TKQWPDObjectTypes GetTypes,
                                         int32_t iMaxDepth) {
  return FindFilesByName("", sFolderID, sSearchText, GetTypes, iMaxDepth);
}

std::string TKQPortableDevices::PathToFolderID(const std::string& sDeviceID,
                                               const std::string& sPath) {
  fLastError.clear();
  if (sPath.empty()) return {};
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(fActiveDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return {};
  std::string found;
  if (!KQWPDFindFolderByPath(*dev, KQWPDRootObjectID(*dev), WithBackslash(sPath), "", found,
                             [this](const std::string& s) { Log(s); }))
    fLastError = "Unable to locate path: " + sPath;
  return found;
}

int32_t TKQPortableDevices::ObjectIDToIndex(const std::string& sObjectID) {
  RefreshIfStale();
  for (size_t i = 0; i < fObjects.size(); ++i)
    if (fObjects[i].ID == sObjectID) return static_cast<int32_t>(i);
  return -1;
}

bool TKQPortableDevices::ObjectIsFolder(int32_t Index) {
  RefreshIfStale();
  return Index >= 0 && Index < static_cast<int32_t>(fObjects.size()) &&
         fObjects[static_cast<size_t>(Index)].ObjectType == kqwFolder;
}

bool TKQPortableDevices::ObjectIsFolder(const std::string& sObjectID) {
  return ObjectIsFolder(ObjectIDToIndex(sObjectID));
}

// ---------------------------------------------------------------- transfer and properties

bool TKQPortableDevices::CopyFileFromDevice(const std::string& sDeviceID,
                                            const std::string& sObjectID,
                                            const std::string& sDestFilename) {
  fLastError.clear();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(sDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  Log("Content: Valid");
  std::unique_ptr<TKQPDReadStream> in;
  if (dev->OpenRead(sObjectID, in) != KQ_PD_S_OK || !in) return false;
  Log("Stream: Valid");
  TKQSaveFileStream out(sDestFilename);
  char buf[1024];
  for (;;) {
    int64_t n = in->Read(buf, sizeof buf);
    if (n <= 0) break;
    out.WriteBuffer(buf, n);
  }
  out.Commit();
  return true;
}

bool TKQPortableDevices::CopyStreamFromDevice(const std::string& sDeviceID,
                                              const std::string& sObjectID,
                                              TMemoryStream*& ssDestStream) {
  fLastError.clear();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(sDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  Log("Content: Valid");
  std::unique_ptr<TKQPDReadStream> in;
  if (dev->OpenRead(sObjectID, in) != KQ_PD_S_OK || !in) return false;
  Log("Stream: Valid");
  if (!ssDestStream) ssDestStream = new TMemoryStream();
  ssDestStream->Seek(0, soEnd);
  char buf[1024];
  for (;;) {
    int64_t n = in->Read(buf, sizeof buf);
    if (n <= 0) break;
    ssDestStream->WriteBuffer(buf, n);
  }
  ssDestStream->SetPosition(0);
  return true;
}

bool TKQPortableDevices::CopyFileToDevice(const std::string& sDeviceID,
                                          const std::string& sFolderID,
                                          const std::string& sSourceFilename) {
  fLastError.clear();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(sDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  Log("Copying " + sSourceFilename + " to folder: " + sFolderID);
  TKQWideFileStream in(sSourceFilename, fmOpenRead | fmShareDenyWrite);
  const std::string name = KQExtractFileNameW(sSourceFilename);
  std::unique_ptr<TKQPDWriteStream> out;
  if (dev->CreateObject(sFolderID, name, static_cast<uint64_t>(in.Size()), out) != KQ_PD_S_OK ||
      !out)
    return false;
  Log("Stream: Valid");
  char buf[1024];
  for (;;) {
    int64_t n = in.Read(buf, sizeof buf);
    if (n < 0) n = 0;
    Log("Bytes read: " + std::to_string(n));
    if (n == 0) break;
    int32_t hr = out->Write(buf, n);
    if (hr != KQ_PD_S_OK) Log("Write failure: " + std::to_string(hr));
  }
  if (out->Commit() == KQ_PD_S_OK) {
    Log("File copied");
    return true;
  }
  Log("Commit failure!");
  return false;
}

namespace {

int32_t DeleteObjects(std::string& LastError, const TLog& Log, const std::string& DeviceID,
                      const std::string& ObjectID, const std::vector<std::string>* IDs,
                      bool Recursive, std::string& ResultText) {
  LastError.clear();
  ResultText.clear();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(DeviceID, dev, LastError, Log)) return -1;
  std::vector<std::string> ids = IDs ? *IDs : std::vector<std::string>{ObjectID};
  if (Log) Log("Deleting file: " + ObjectID);
  std::vector<int32_t> results;
  int32_t hr = dev->Delete(ids, Recursive, results);
  int32_t result = hr == KQ_PD_S_OK ? static_cast<int32_t>(results.size()) : -1;
  if (!results.empty()) {
    ResultText = KQPDResultText(results.front());
    if (Log) Log("Delete: " + ResultText);
  }
  return result;
}

}  // namespace

int32_t TKQPortableDevices::DeleteFromDevice(const std::string& sDeviceID,
                                             const std::string& sObjectID, bool bDeleteSubObjects,
                                             std::string& sResultText) {
  return DeleteObjects(
      fLastError, [this](const std::string& s) { Log(s); }, sDeviceID, sObjectID, nullptr,
      bDeleteSubObjects, sResultText);
}

int32_t TKQPortableDevices::DeleteFromDevice(const std::string& sDeviceID,
                                             const TStrings& ssObjectIDs, bool bDeleteSubObjects,
                                             std::string& sResultText) {
  return DeleteObjects(
      fLastError, [this](const std::string& s) { Log(s); }, sDeviceID, "", &ssObjectIDs.Items(),
      bDeleteSubObjects, sResultText);
}

int32_t TKQPortableDevices::DeleteFromDevice(const std::string& sDeviceID,
                                             const std::string& sObjectID, bool bDeleteSubObjects) {
  std::string ignored;
  return DeleteFromDevice(sDeviceID, sObjectID, bDeleteSubObjects, ignored);
}

int32_t TKQPortableDevices::DeleteFromDevice(const std::string& sDeviceID,
                                             const TStrings& ssObjectIDs, bool bDeleteSubObjects) {
  std::string ignored;
  return DeleteFromDevice(sDeviceID, ssObjectIDs, bDeleteSubObjects, ignored);
}

bool TKQPortableDevices::GetObjectAdvancedProps(const std::string& sDeviceID,
                                                const std::string& sObjectID,
                                                TKQWPDObjectAdvancedProps& DestProps) {
  DestProps = TKQWPDObjectAdvancedProps{};
  if (sDeviceID.empty()) return false;
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(sDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  TKQPDObjectValues v;
  if (dev->GetValues(sObjectID, v) != KQ_PD_S_OK) return false;
  DestProps.ObjectID = sObjectID;
  DestProps.ParentID = v.ParentID;
  DestProps.FriendlyName = v.Name;
  DestProps.Filename = v.OriginalFileName;
  DestProps.PersistentUniqueID = v.PersistentUniqueID;
  DestProps.ObjectFormat = KQWPDObjectFormatFromGUID(v.Format);
  DestProps.ContentType = KQWPDContentTypeFromGUID(v.ContentType);
  DestProps.IsHidden = v.IsHidden;
  DestProps.IsSystem = v.IsSystem;
  DestProps.DateCreated = v.DateCreated;
  DestProps.DateModified = v.DateModified;
  DestProps.SizeBytes = v.Size;
  return true;
}

bool TKQPortableDevices::GetObjectAdvancedProps(const std::string& sObjectID,
                                                TKQWPDObjectAdvancedProps& DestProps) {
  return GetObjectAdvancedProps(fActiveDeviceID, sObjectID, DestProps);
}

bool TKQPortableDevices::GetObjectAdvancedProps(int32_t Index,
                                                TKQWPDObjectAdvancedProps& DestProps) {
  RefreshIfStale();
  std::string id;
  if (Index >= 0 && Index < static_cast<int32_t>(fObjects.size()))
    id = fObjects[static_cast<size_t>(Index)].ID;
  return GetObjectAdvancedProps(fActiveDeviceID, id, DestProps);
}

std::string TKQPortableDevices::LookupObjectFriendlyName(const std::string& sDeviceID,
                                                         const std::string& sObjectID) {
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  if (fActiveDeviceID.empty()) return {};
  std::unique_ptr<TKQPDConnection> dev;
  std::string ignored;
  if (!KQWPDOpenDevice(fActiveDeviceID, dev, ignored, [this](const std::string& s) { Log(s); }))
    return {};
  TKQPDObjectValues v;
  if (dev->GetValues(sObjectID, v) != KQ_PD_S_OK) return {};
  return v.Name;
}

bool TKQPortableDevices::EnumDeviceProperties(const std::string& sDeviceID, TStrings& ssDest) {
  ssDest.Clear();
  std::unique_ptr<TKQPDConnection> dev;
  if (!KQWPDOpenDevice(sDeviceID, dev, fLastError, [this](const std::string& s) { Log(s); }))
    return false;
  const std::vector<TKQPDCategory> categories = dev->Categories();
  ssDest.Add("Category Count: " + std::to_string(categories.size()));
  for (size_t i = 0; i < categories.size(); ++i) {
    const TKQPDCategory& c = categories[i];
    ssDest.Add("Category " + std::to_string(i + 1) + ": " +
               KQWPDFunctionalCategoryName(c.Category));
    ssDest.Add("Category Objects Count: " + std::to_string(c.Objects.size()));
    for (size_t j = 0; j < c.Objects.size(); ++j)
      ssDest.Add("Category Object " + std::to_string(j + 1) + ": " + c.Objects[j]);
    std::string types;
    for (size_t j = 0; j < c.ContentTypes.size(); ++j) {
      if (j) types += ',';
      types += KQWPDContentTypeName(c.ContentTypes[j]);
    }
    ssDest.Add("Content types: " + types);
  }
  std::string commands;
  const std::vector<std::string> cmds = dev->Commands();
  for (size_t i = 0; i < cmds.size(); ++i)
    commands += (i ? "," : "") + KQWPDCommandCategoryName(cmds[i]);
  ssDest.Add("Supported Commands: " + commands);
  return true;
}
