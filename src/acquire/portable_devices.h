#pragma once

// TKQPortableDevices: browses portable devices (cameras, phones, players and
// removable volumes): the device list, a folder's objects or a whole subtree,
// searches by extension or name pattern, folder paths to object identifiers,
// and the object operations (copies to and from the device, deletion,
// extended properties, capability listing). Every operation opens the device,
// works and closes it again. Nothing is raised: operations answer a Boolean,
// an index, a count or a text, keep the reason of a failure in LastError and
// write progress lines through OnLog. One thread at a time.
//
// Device paths separate folders with "\" and begin with a storage's name
// (Phone\DCIM is the folder DCIM of the storage Phone); names compare
// case-insensitively.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/object.h"

class TMemoryStream;
class TStrings;
class TKQPDConnection;

struct KQ_API TKQPortableDevice {
  std::string ID, FriendlyName, Description, Manufacturer;
  bool IsDrive = false;
};

enum TKQWPDObjectType : int { kqwFile, kqwFolder };
using TKQWPDObjectTypes = TKQSet<TKQWPDObjectType, 2>;
inline TKQWPDObjectTypes KQWPDBothKinds() {
  return TKQWPDObjectTypes{kqwFile, kqwFolder};
}

struct KQ_API TKQWPDObject {
  std::string ID, FriendlyName, Filename, Path;
  TKQWPDObjectType ObjectType = kqwFile;
};

using TKQPortableDeviceLogEvent = std::function<void(TObject* Sender, const std::string& sMsg)>;

// The published object formats, then _WPD_OBJECT_FORMAT_UNKNOWN.
enum TWPDObjectFormat : int {
  _WPD_OBJECT_FORMAT_3GP,
  _WPD_OBJECT_FORMAT_AAC,
  _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT,
  _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP,
  _WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST,
  _WPD_OBJECT_FORMAT_AIFF,
  _WPD_OBJECT_FORMAT_ALL,
  _WPD_OBJECT_FORMAT_ASF,
  _WPD_OBJECT_FORMAT_ASXPLAYLIST,
  _WPD_OBJECT_FORMAT_AUDIBLE,
  _WPD_OBJECT_FORMAT_AVI,
  _WPD_OBJECT_FORMAT_BMP,
  _WPD_OBJECT_FORMAT_CIFF,
  _WPD_OBJECT_FORMAT_DPOF,
  _WPD_OBJECT_FORMAT_EXECUTABLE,
  _WPD_OBJECT_FORMAT_EXIF,
  _WPD_OBJECT_FORMAT_FLAC,
  _WPD_OBJECT_FORMAT_FLASHPIX,
  _WPD_OBJECT_FORMAT_GIF,
  _WPD_OBJECT_FORMAT_HTML,
  _WPD_OBJECT_FORMAT_ICALENDAR,
  _WPD_OBJECT_FORMAT_ICON,
  _WPD_OBJECT_FORMAT_JFIF,
  _WPD_OBJECT_FORMAT_JP2,
  _WPD_OBJECT_FORMAT_JPX,
  _WPD_OBJECT_FORMAT_M3UPLAYLIST,
  _WPD_OBJECT_FORMAT_M4A,
  _WPD_OBJECT_FORMAT_MHT_COMPILED_HTML,
  _WPD_OBJECT_FORMAT_MICROSOFT_EXCEL,
  _WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT,
  _WPD_OBJECT_FORMAT_MICROSOFT_WFC,
  _WPD_OBJECT_FORMAT_MICROSOFT_WORD,
  _WPD_OBJECT_FORMAT_MP2,
  _WPD_OBJECT_FORMAT_MP3,
  _WPD_OBJECT_FORMAT_MP4,
  _WPD_OBJECT_FORMAT_MPEG,
  _WPD_OBJECT_FORMAT_MPLPLAYLIST,
  _WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION,
  _WPD_OBJECT_FORMAT_OGG,
  _WPD_OBJECT_FORMAT_PCD,
  _WPD_OBJECT_FORMAT_PICT,
  _WPD_OBJECT_FORMAT_PLSPLAYLIST,
  _WPD_OBJECT_FORMAT_PNG,
  _WPD_OBJECT_FORMAT_PROPERTIES_ONLY,
  _WPD_OBJECT_FORMAT_SCRIPT,
  _WPD_OBJECT_FORMAT_TEXT,
  _WPD_OBJECT_FORMAT_TIFF,
  _WPD_OBJECT_FORMAT_TIFFEP,
  _WPD_OBJECT_FORMAT_TIFFIT,
  _WPD_OBJECT_FORMAT_UNSPECIFIED,
  _WPD_OBJECT_FORMAT_VCALENDAR1,
  _WPD_OBJECT_FORMAT_VCARD2,
  _WPD_OBJECT_FORMAT_VCARD3,
  _WPD_OBJECT_FORMAT_WAVE,
  _WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT,
  _WPD_OBJECT_FORMAT_WMA,
  _WPD_OBJECT_FORMAT_WMV,
  _WPD_OBJECT_FORMAT_WPLPLAYLIST,
  _WPD_OBJECT_FORMAT_X509V3CERTIFICATE,
  _WPD_OBJECT_FORMAT_XML,
  _WPD_OBJECT_FORMAT_UNKNOWN
};

// The published content types, then _WPD_CONTENT_TYPE_UNKNOWN.
enum TWPDContentType : int {
  _WPD_CONTENT_TYPE_ALL,
  _WPD_CONTENT_TYPE_APPOINTMENT,
  _WPD_CONTENT_TYPE_AUDIO,
  _WPD_CONTENT_TYPE_AUDIO_ALBUM,
  _WPD_CONTENT_TYPE_CALENDAR,
  _WPD_CONTENT_TYPE_CERTIFICATE,
  _WPD_CONTENT_TYPE_CONTACT,
  _WPD_CONTENT_TYPE_CONTACT_GROUP,
  _WPD_CONTENT_TYPE_DOCUMENT,
  _WPD_CONTENT_TYPE_EMAIL,
  _WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT,
  _WPD_CONTENT_TYPE_GENERIC_FILE,
  _WPD_CONTENT_TYPE_GENERIC_MESSAGE,
  _WPD_CONTENT_TYPE_IMAGE,
  _WPD_CONTENT_TYPE_IMAGE_ALBUM,
  _WPD_CONTENT_TYPE_MEDIA_CAST,
  _WPD_CONTENT_TYPE_MEMO,
  _WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM,
  _WPD_CONTENT_TYPE_NETWORK_ASSOCIATION,
  _WPD_CONTENT_TYPE_PLAYLIST,
  _WPD_CONTENT_TYPE_PROGRAM,
  _WPD_CONTENT_TYPE_SECTION,
  _WPD_CONTENT_TYPE_TASK,
  _WPD_CONTENT_TYPE_TELEVISION,
  _WPD_CONTENT_TYPE_UNSPECIFIED,
  _WPD_CONTENT_TYPE_VIDEO,
  _WPD_CONTENT_TYPE_VIDEO_ALBUM,
  _WPD_CONTENT_TYPE_WIRELESS_PROFILE,
  _WPD_CONTENT_TYPE_FOLDER,
  _WPD_CONTENT_TYPE_UNKNOWN
};

struct KQ_API TKQWPDObjectAdvancedProps {
  std::string ObjectID, ParentID, FriendlyName, Filename, PersistentUniqueID;
  TWPDObjectFormat ObjectFormat = _WPD_OBJECT_FORMAT_UNKNOWN;
  TWPDContentType ContentType = _WPD_CONTENT_TYPE_UNKNOWN;
  bool IsHidden = false, IsSystem = false;
  double DateCreated = 0, DateModified = 0;  // days since 30 December 1899
  uint64_t SizeBytes = 0;
};

class KQ_API TKQPortableDevices : public TObject {
 public:
  TKQPortableDevices();
  ~TKQPortableDevices() override;
  TKQPortableDevices(const TKQPortableDevices&) = delete;
  TKQPortableDevices& operator=(const TKQPortableDevices&) = delete;

  const std::string& ActiveDeviceID() const { return fActiveDeviceID; }
  void SetActiveDeviceID(const std::string& Value);
  const std::string& ActiveFolderID() const { return fActiveFolderID; }
  void SetActiveFolderID(const std::string& Value);
  int32_t DeviceCount();
  int32_t ObjectCount();
  TKQPortableDevice Devices(int32_t Index);
  TKQWPDObject Objects(int32_t Index);
  const std::string& LastError() const { return fLastError; }
  const TKQPortableDeviceLogEvent& OnLog() const { return fOnLog; }
  void SetOnLog(TKQPortableDeviceLogEvent Value) { fOnLog = std::move(Value); }
  bool CanNavigateToParent() const;
  bool Sorted() const { return fSorted; }
  void SetSorted(bool Value) { fSorted = Value; }
  bool HideEmptyDevices() const { return fHideEmptyDevices; }
  void SetHideEmptyDevices(bool Value) { fHideEmptyDevices = Value; }

  bool RefreshDevices();
  int32_t DeviceIDToIndex(const std::string& sDeviceID);
  std::string LookupDeviceFriendlyName(const std::string& sDeviceID);

  bool NavigateToFolderID(const std::string& sDeviceID, const std::string& sFolderID,
                          bool bIncludeSubFolders = false,
                          TKQWPDObjectTypes GetTypes = KQWPDBothKinds());
  // The forms without a device take every argument, so that a call with a
  // device and a text never lands here.
  bool NavigateToFolderID(const std::string& sFolderID, bool bIncludeSubFolders,
                          TKQWPDObjectTypes GetTypes);
  bool NavigateToFolderPath(const std::string& sDeviceID, const std::string& sPath,
                            bool bIncludeSubFolders = false,
                            TKQWPDObjectTypes GetTypes = KQWPDBothKinds());
  bool NavigateToFolderPath(const std::string& sPath, bool bIncludeSubFolders,
                            TKQWPDObjectTypes GetTypes);
  bool NavigateToParent();
  bool FindFilesOfType(const std::string& sDeviceID, const std::string& sFolderID,
                       const std::string& sFileExtensions, int32_t iMaxDepth = 0);
  bool FindFilesOfType(const std::string& sFolderID, const std::string& sFileExtensions,
                       int32_t iMaxDepth = 0);
  bool FindFilesByName(const std::string& sDeviceID, const std::string& sFolderID,
                       const std::string& sSearchText,
                       TKQWPDObjectTypes GetTypes = KQWPDBothKinds(), int32_t iMaxDepth = 0);
  bool FindFilesByName(const std::string& sFolderID, const std::string& sSearchText,
                       TKQWPDObjectTypes GetTypes = KQWPDBothKinds(), int32_t iMaxDepth = 0);
  std::string PathToFolderID(const std::string& sDeviceID, const std::string& sPath);
  std::string PathToFolderID(const std::string& sPath) { return PathToFolderID("", sPath); }

  int32_t ObjectIDToIndex(const std::string& sObjectID);
  bool ObjectIsFolder(int32_t Index);
  bool ObjectIsFolder(const std::string& sObjectID);

  // Transfer and properties.
  bool CopyFileFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                          const std::string& sDestFilename);
  // Creates the stream when ssDestStream holds none (the caller owns it);
  // appends and rewinds to 0.
  bool CopyStreamFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                            TMemoryStream*& ssDestStream);
  // EFOpenError when the local file cannot be opened.
  bool CopyFileToDevice(const std::string& sDeviceID, const std::string& sFolderID,
                        const std::string& sSourceFilename);
  // The number of objects deleted when all were, else -1.
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                           bool bDeleteSubObjects, std::string& sResultText);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const TStrings& ssObjectIDs,
                           bool bDeleteSubObjects, std::string& sResultText);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                           bool bDeleteSubObjects);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const TStrings& ssObjectIDs,
                           bool bDeleteSubObjects);
  bool GetObjectAdvancedProps(const std::string& sDeviceID, const std::string& sObjectID,
                              TKQWPDObjectAdvancedProps& DestProps);
  bool GetObjectAdvancedProps(const std::string& sObjectID, TKQWPDObjectAdvancedProps& DestProps);
  bool GetObjectAdvancedProps(int32_t Index, TKQWPDObjectAdvancedProps& DestProps);
  std::string LookupObjectFriendlyName(const std::string& sDeviceID, const std::string& sObjectID);
  std::string LookupObjectFriendlyName(const std::string& sObjectID) {
    return LookupObjectFriendlyName("", sObjectID);
  }
  bool EnumDeviceProperties(const std::string& sDeviceID, TStrings& ssDest);

 private:
  void Log(const std::string& s);
  void ClearObjects();
  bool RefreshIfStale();
  bool EnsureDevices();
  bool Walk(TKQPDConnection& Device, const std::string& ParentID, const std::string& ParentPath,
            int32_t Depth, int32_t MaxDepth, TKQWPDObjectTypes Types, const std::string& Pattern,
            const std::string& Extensions);
  bool Search(const std::string& sDeviceID, const std::string& sFolderID, TKQWPDObjectTypes Types,
              int32_t MaxDepth, const std::string& Pattern, const std::string& Extensions);
  void SortObjects();

  std::vector<TKQPortableDevice> fDevices;
  std::vector<TKQWPDObject> fObjects;
  bool fDevicesInitialized = false;
  bool fObjectsInitialized = false;
  bool fSorted = true;
  TKQPortableDeviceLogEvent fOnLog;
  std::string fLastError;
  std::string fActiveDeviceID;
  std::string fActiveFolderID;
  bool fHideEmptyDevices = false;
};

// Opens a device, logging as the browser does; false (LastError set) when it
// cannot be opened. A device refused for writing is opened read-only.
KQ_API bool KQWPDOpenDevice(const std::string& DeviceID, std::unique_ptr<TKQPDConnection>& Device,
                            std::string& LastError,
                            const std::function<void(const std::string&)>& Log);
KQ_API std::string KQWPDRootObjectID(TKQPDConnection& Device);
KQ_API void KQWPDReadObject(TKQPDConnection& Device, const std::string& ObjectID,
                            TKQWPDObject& Object);
KQ_API bool KQWPDIsFolder(const std::string& ContentType);
// Pattern: "*text*" or "*text" contains, "text*" begins, else equals (case-insensitive).
KQ_API bool KQWPDNameMatches(const std::string& Pattern, const std::string& Text);
KQ_API bool KQWPDFindFolderByPath(TKQPDConnection& Device, const std::string& ParentID,
                                  const std::string& TargetPath, const std::string& ParentPath,
                                  std::string& FoundID,
                                  const std::function<void(const std::string&)>& Log);

KQ_API TWPDObjectFormat KQWPDObjectFormatFromGUID(const std::string& s);
KQ_API TWPDContentType KQWPDContentTypeFromGUID(const std::string& s);
KQ_API std::string KQWPDFunctionalCategoryName(const std::string& s);
KQ_API std::string KQWPDCommandCategoryName(const std::string& s);
KQ_API std::string KQWPDContentTypeName(const std::string& s);
