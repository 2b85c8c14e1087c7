#pragma once

// Inside the portable-device service: the libgphoto2 devices, and helpers
// both device kinds share.

#include <memory>
#include <string>
#include <vector>

#include "platform/portable_devices.h"

// Appends the cameras libgphoto2 detects (mass-storage ports, which the mount
// table lists as volumes, are left out).
void KQPDDetectCameras(std::vector<TKQPDDeviceDesc>& Devices);
// The identifier of the camera Model on Port.
std::string KQPDGphotoDeviceID(const std::string& Model, const std::string& Port);
int32_t KQPDOpenGphotoDevice(const std::string& ID, bool ReadOnly,
                             std::unique_ptr<TKQPDConnection>& Device);
// Format and content type identifiers of a file from its MIME type, or from
// its name when the type says nothing.
void KQPDTypeFromMime(const std::string& Mime, const std::string& Name, std::string& Format,
                      std::string& ContentType);

// A new file Name in the local folder Folder of a storage whose own folder,
// links resolved, is Storage: put in place through the save gate when the
// stream commits, replacing what the name held (a link is replaced, never
// followed). E_INVALIDARG when Folder, links resolved, is not Storage or in
// it, or the name holds a folder, pipe or device; E_ACCESSDENIED when the
// folder or the file may not be written.
int32_t KQPDCreateStorageFile(const std::string& Storage, const std::string& Folder,
                              const std::string& Name, std::unique_ptr<TKQPDWriteStream>& S);

// What both device kinds share: storages as (identifier, name), a write lock,
// deletion object by object, and the capabilities of a file store.
class TKQPDFileDevice : public TKQPDConnection {
 public:
  TKQPDFileDevice(bool ReadOnly) : fReadOnly(ReadOnly) {}
  int32_t Delete(const std::vector<std::string>& IDs, bool Recursive,
                 std::vector<int32_t>& Results) override;
  std::vector<TKQPDCategory> Categories() override;
  std::vector<std::string> Commands() override;

 protected:
  virtual int32_t DeleteOne(const std::string& ID, bool Recursive, int Depth) = 0;
  std::vector<std::pair<std::string, std::string>> fStorages;
  bool fReadOnly;
};
