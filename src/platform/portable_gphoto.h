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

// The folder Inside ("" for the storage itself, else names joined by "/") of
// the storage whose own folder is Storage, opened step by step from the
// storage's folder, each step a folder and never a link: what a check found
// cannot be swapped for a way outside before the folder is used. -1 with
// errno set (EINVAL for an empty, "." or ".." step, ELOOP or ENOTDIR for a
// link or a file on the way).
int KQPDOpenStorageFolder(const std::string& Storage, const std::string& Inside);

// A new file Name in the folder Inside of a storage whose own folder is
// Storage (as KQPDOpenStorageFolder opens it): put in place through the save
// gate when the stream commits, every step taken from that folder's
// descriptor, replacing what the name held (a link is replaced, never
// followed). E_INVALIDARG when the folder cannot be reached that way (a link
// on the way) or the name holds a folder, pipe or device; E_ACCESSDENIED
// when the folder or the file may not be written.
int32_t KQPDCreateStorageFile(const std::string& Storage, const std::string& Inside,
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
