#pragma once

// Our own portable-device service. Three kinds of device:
// - cameras and phones that libgphoto2 detects (object identifiers are camera
//   paths, one storage object per storage the camera reports);
// - mounted volumes that hold a folder DCIM at their top, taken from the mount
//   table and browsed with POSIX calls (one storage object: the volume);
// - folders that programs and tests add: a "Directory Browse" camera over the
//   folder (libgphoto2's port disk:DIR), or a device whose storages are the
//   folder's top-level folders.
// Every device has the object "DEVICE" as its root, the storages below it,
// then folders and files. Identifiers are opaque texts. Calls come from one
// thread at a time; a connection lives within one call of the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"

// Result codes in the platform's form.
constexpr int32_t KQ_PD_S_OK = 0;
constexpr int32_t KQ_PD_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t KQ_PD_E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t KQ_PD_E_FILE_NOT_FOUND = static_cast<int32_t>(0x80070002u);
constexpr int32_t KQ_PD_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t KQ_PD_E_NOT_SUPPORTED = static_cast<int32_t>(0x80070032u);
constexpr int32_t KQ_PD_E_DIR_NOT_EMPTY = static_cast<int32_t>(0x80070091u);

// A published identifier (braced text form) with its constant's name.
struct KQ_API TKQPDNamedId {
  const char* Name;
  const char* Id;
};
// The published tables, in the order the library's enumerations follow.
KQ_API const std::vector<TKQPDNamedId>& KQPDObjectFormats();         // 60 formats
KQ_API const std::vector<TKQPDNamedId>& KQPDContentTypes();          // 29 content types
KQ_API const std::vector<TKQPDNamedId>& KQPDFunctionalCategories();  // 9 categories
KQ_API const std::vector<TKQPDNamedId>& KQPDCommandCategories();     // 17 categories
// The identifier of a named constant of those tables; empty when unknown.
KQ_API std::string KQPDIdOf(const std::string& Name);
// The system's message text for a result code.
KQ_API std::string KQPDResultText(int32_t Code);

// What the service reads of one object. Texts are empty and numbers 0 for
// what the object does not have.
struct KQ_API TKQPDObjectValues {
  std::string ParentID, Name, OriginalFileName, PersistentUniqueID;
  std::string Format, ContentType;  // identifiers of the tables above
  bool IsHidden = false, IsSystem = false;
  double DateCreated = 0, DateModified = 0;  // days since 30 December 1899
  uint64_t Size = 0;
};

class KQ_API TKQPDReadStream {
 public:
  virtual ~TKQPDReadStream() = default;
  // Bytes read (0 at the end), -1 on failure.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
};

class KQ_API TKQPDWriteStream {
 public:
  virtual ~TKQPDWriteStream() = default;
  virtual int32_t Write(const void* Buffer, int64_t Count) = 0;
  // The object appears on the device only when this succeeds.
  virtual int32_t Commit() = 0;
};

struct KQ_API TKQPDCategory {
  std::string Category;                   // functional category identifier
  std::vector<std::string> Objects;       // its functional objects
  std::vector<std::string> ContentTypes;  // content type identifiers
};

// An open device.
class KQ_API TKQPDConnection {
 public:
  virtual ~TKQPDConnection() = default;
  // Children of ParentID in the device's order; the empty parent has the one
  // child "DEVICE".
  virtual int32_t EnumObjects(const std::string& ParentID, std::vector<std::string>& IDs) = 0;
  virtual int32_t GetValues(const std::string& ObjectID, TKQPDObjectValues& Values) = 0;
  virtual int32_t OpenRead(const std::string& ObjectID,
                           std::unique_ptr<TKQPDReadStream>& Stream) = 0;
  // A new file Name of Size bytes in the folder or storage ParentID.
  virtual int32_t CreateObject(const std::string& ParentID, const std::string& Name, uint64_t Size,
                               std::unique_ptr<TKQPDWriteStream>& Stream) = 0;
  // One result code per identifier; the call's code is S_OK only when every
  // object was deleted.
  virtual int32_t Delete(const std::vector<std::string>& IDs, bool Recursive,
                         std::vector<int32_t>& Results) = 0;
  virtual std::vector<TKQPDCategory> Categories() = 0;
  // The command category identifier of each supported command.
  virtual std::vector<std::string> Commands() = 0;
};

struct KQ_API TKQPDDeviceDesc {
  std::string ID, FriendlyName, Description, Manufacturer;
  bool Volume = false;  // a mounted volume (a drive)
};

// The devices present now: detected cameras, mounted volumes with DCIM, then
// the added folders.
KQ_API int32_t KQPDEnumDevices(std::vector<TKQPDDeviceDesc>& Devices);
// Opens a device; E_ACCESSDENIED when it cannot be written and ReadOnly is false.
KQ_API int32_t KQPDOpenDevice(const std::string& ID, bool ReadOnly,
                              std::unique_ptr<TKQPDConnection>& Device);

enum TKQPDFolderKind : int {
  kqpdDirectoryBrowse,  // libgphoto2's "Directory Browse" camera on the port disk:Dir
  kqpdFolderStorages,   // Dir's top-level folders are the storages
};
// Adds a folder as a device, listed after the system's; ReadOnly refuses
// writing opens as a write-protected device does.
KQ_INTERNAL void KQPDAddFolderDevice(const std::string& Dir, const std::string& Name,
                                     TKQPDFolderKind Kind, bool ReadOnly = false);
KQ_INTERNAL void KQPDClearFolderDevices();
// Whether libgphoto2's detected cameras are listed (on by default).
KQ_INTERNAL void KQPDSetCamerasDetected(bool Detected);
// The mount table read for volumes; empty for none. Default /proc/self/mounts.
KQ_INTERNAL void KQPDSetMountTable(const std::string& Path);
