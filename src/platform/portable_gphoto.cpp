// Cameras and phones through libgphoto2. Object identifiers are camera
// paths: a storage is its base folder, a folder its path, a file its folder's
// path followed by "/" and its name.

#include <gphoto2/gphoto2.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bound_library.h"
#include "platform/portable_gphoto.h"

// libgphoto2 and its port library, bound when cameras are first looked for.
namespace kqgphoto {

KQ_BOUND_LIBRARY(Gphoto, "libgphoto2.so.6")
KQ_BOUND_LIBRARY(GphotoPort, "libgphoto2_port.so.12")

inline bool Available() {
  return Gphoto().Available() && GphotoPort().Available();
}

KQ_BOUND_FUNCTION(Gphoto, gp_abilities_list_get_abilities);
KQ_BOUND_FUNCTION(Gphoto, gp_abilities_list_load);
KQ_BOUND_FUNCTION(Gphoto, gp_abilities_list_lookup_model);
KQ_BOUND_FUNCTION(Gphoto, gp_abilities_list_new);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_autodetect);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_file_delete);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_file_get);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_file_get_info);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_folder_list_files);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_folder_list_folders);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_folder_put_file);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_folder_remove_dir);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_get_storageinfo);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_init);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_new);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_set_abilities);
KQ_BOUND_FUNCTION(Gphoto, gp_camera_set_port_info);
KQ_BOUND_FUNCTION(Gphoto, gp_context_new);
KQ_BOUND_FUNCTION(Gphoto, gp_file_append);
KQ_BOUND_FUNCTION(Gphoto, gp_file_get_data_and_size);
KQ_BOUND_FUNCTION(Gphoto, gp_file_new);
KQ_BOUND_FUNCTION(Gphoto, gp_file_set_name);
KQ_BOUND_FUNCTION(Gphoto, gp_list_count);
KQ_BOUND_FUNCTION(Gphoto, gp_list_find_by_name);
KQ_BOUND_FUNCTION(Gphoto, gp_list_get_name);
KQ_BOUND_FUNCTION(Gphoto, gp_list_get_value);
KQ_BOUND_FUNCTION(Gphoto, gp_list_new);
KQ_BOUND_FUNCTION(Gphoto, gp_list_reset);
KQ_BOUND_RELEASE(Gphoto, gp_abilities_list_free);
KQ_BOUND_RELEASE(Gphoto, gp_camera_exit);
KQ_BOUND_RELEASE(Gphoto, gp_camera_unref);
KQ_BOUND_RELEASE(Gphoto, gp_context_unref);
KQ_BOUND_RELEASE(Gphoto, gp_file_unref);
KQ_BOUND_RELEASE(Gphoto, gp_list_free);
KQ_BOUND_FUNCTION(GphotoPort, gp_port_info_list_get_info);
KQ_BOUND_FUNCTION(GphotoPort, gp_port_info_list_load);
KQ_BOUND_FUNCTION(GphotoPort, gp_port_info_list_lookup_path);
KQ_BOUND_FUNCTION(GphotoPort, gp_port_info_list_new);
KQ_BOUND_RELEASE(GphotoPort, gp_port_info_list_free);

}  // namespace kqgphoto

namespace {

const char kGphotoPrefix[] = "gphoto2:";

// The camera drivers and port kinds, loaded once: loading reads every driver
// module.
struct Catalogue {
  std::mutex Lock;
  CameraAbilitiesList* Abilities = nullptr;
  GPPortInfoList* Ports = nullptr;
  bool Loaded = false;
};

Catalogue& Loaded(GPContext* Context) {
  static Catalogue c;
  std::lock_guard<std::mutex> g(c.Lock);
  if (!c.Loaded) {
    c.Loaded = true;
    if (kqgphoto::gp_abilities_list_new(&c.Abilities) < GP_OK ||
        kqgphoto::gp_abilities_list_load(c.Abilities, Context) < GP_OK) {
      if (c.Abilities) kqgphoto::gp_abilities_list_free(c.Abilities);
      c.Abilities = nullptr;
    }
    if (kqgphoto::gp_port_info_list_new(&c.Ports) < GP_OK || kqgphoto::gp_port_info_list_load(c.Ports) < GP_OK) {
      if (c.Ports) kqgphoto::gp_port_info_list_free(c.Ports);
      c.Ports = nullptr;
    }
  }
  return c;
}

struct ContextHolder {
  GPContext* Context = kqgphoto::gp_context_new();
  ~ContextHolder() {
    if (Context) kqgphoto::gp_context_unref(Context);
  }
};

std::string FolderOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return Path.substr(0, slash);
}

std::string NameOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string Join(const std::string& Folder, const std::string& Name) {
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

double DaysOf(time_t t) {
  return 25569.0 + static_cast<double>(t) / 86400.0;
}

class MemoryReadStream final : public TKQPDReadStream {
 public:
  explicit MemoryReadStream(std::vector<char> Data) : fData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(fData.size() - fPos));
    if (n > 0) std::memcpy(Buffer, fData.data() + fPos, static_cast<size_t>(n));
    fPos += static_cast<size_t>(n);
    return n;
  }

 private:
  std::vector<char> fData;
  size_t fPos = 0;
};

class GphotoWriteStream final : public TKQPDWriteStream {
 public:
  GphotoWriteStream(Camera* Cam, GPContext* Context, std::string Folder, std::string Name)
      : fCamera(Cam), fContext(Context), fFolder(std::move(Folder)), fName(std::move(Name)) {}
  int32_t Write(const void* Buffer, int64_t Count) override {
    const char* p = static_cast<const char*>(Buffer);
    fData.insert(fData.end(), p, p + Count);
    return KQ_PD_S_OK;
  }
  int32_t Commit() override {
    CameraFile* file = nullptr;
    if (kqgphoto::gp_file_new(&file) < GP_OK) return KQ_PD_E_FAIL;
    int rc = kqgphoto::gp_file_append(file, fData.data(), static_cast<unsigned long>(fData.size()));
    if (rc >= GP_OK) rc = kqgphoto::gp_file_set_name(file, fName.c_str());
    if (rc >= GP_OK)
      rc = kqgphoto::gp_camera_folder_put_file(fCamera, fFolder.c_str(), fName.c_str(), GP_FILE_TYPE_NORMAL,
                                     file, fContext);
    kqgphoto::gp_file_unref(file);
    return rc >= GP_OK ? KQ_PD_S_OK : KQ_PD_E_FAIL;
  }

 private:
  Camera* fCamera;
  GPContext* fContext;
  std::string fFolder, fName;
  std::vector<char> fData;
};

enum class Kind { Storage, Folder, File, Unknown };

class GphotoDevice final : public TKQPDFileDevice {
 public:
  // DiskRoot: the local folder of a camera on a disk: port, links resolved.
  GphotoDevice(Camera* Cam, std::string Model, bool ReadOnly, std::string DiskRoot)
      : TKQPDFileDevice(ReadOnly),
        fCamera(Cam),
        fModel(std::move(Model)),
        fDiskRoot(std::move(DiskRoot)) {
    CameraStorageInformation* info = nullptr;
    int count = 0;
    if (kqgphoto::gp_camera_get_storageinfo(fCamera, &info, &count, fCtx.Context) >= GP_OK && info) {
      for (int i = 0; i < count; ++i) {
        std::string base = info[i].basedir[0] ? info[i].basedir : "/";
        std::string name;
        if ((info[i].fields & GP_STORAGEINFO_LABEL) && info[i].label[0])
          name = info[i].label;
        else if ((info[i].fields & GP_STORAGEINFO_DESCRIPTION) && info[i].description[0])
          name = info[i].description;
        else
          name = base == "/" ? fModel : NameOf(base);
        fStorages.emplace_back(base, name);
      }
      free(info);
    }
    // A camera that reports no storages holds one.
    if (fStorages.empty()) fStorages.emplace_back("/", fModel);
  }
  ~GphotoDevice() override {
    kqgphoto::gp_camera_exit(fCamera, fCtx.Context);
    kqgphoto::gp_camera_unref(fCamera);
  }

  int32_t EnumObjects(const std::string& ParentID, std::vector<std::string>& IDs) override {
    IDs.clear();
    if (ParentID.empty()) {
      IDs.push_back("DEVICE");
      return KQ_PD_S_OK;
    }
    if (ParentID == "DEVICE") {
      for (auto& s : fStorages) {
        IDs.push_back(s.first);
        fKinds[s.first] = Kind::Storage;
      }
      return KQ_PD_S_OK;
    }
    Kind k = KindOf(ParentID);
    if (k != Kind::Storage && k != Kind::Folder) return KQ_PD_E_FILE_NOT_FOUND;
    // Files before folders: the order in which a camera's own listing walks.
    CameraList* list = nullptr;
    if (kqgphoto::gp_list_new(&list) < GP_OK) return KQ_PD_E_FAIL;
    int rc = kqgphoto::gp_camera_folder_list_files(fCamera, ParentID.c_str(), list, fCtx.Context);
    for (int i = 0; rc >= GP_OK && i < kqgphoto::gp_list_count(list); ++i) {
      const char* name = nullptr;
      if (kqgphoto::gp_list_get_name(list, i, &name) < GP_OK || !name) continue;
      IDs.push_back(Join(ParentID, name));
      fKinds[IDs.back()] = Kind::File;
    }
    if (rc >= GP_OK) {
      kqgphoto::gp_list_reset(list);
      rc = kqgphoto::gp_camera_folder_list_folders(fCamera, ParentID.c_str(), list, fCtx.Context);
      for (int i = 0; rc >= GP_OK && i < kqgphoto::gp_list_count(list); ++i) {
        const char* name = nullptr;
        if (kqgphoto::gp_list_get_name(list, i, &name) < GP_OK || !name) continue;
        IDs.push_back(Join(ParentID, name));
        fKinds[IDs.back()] = Kind::Folder;
      }
    }
    kqgphoto::gp_list_free(list);
    return rc >= GP_OK ? KQ_PD_S_OK : KQ_PD_E_FAIL;
  }

  int32_t GetValues(const std::string& ObjectID, TKQPDObjectValues& V) override {
    V = TKQPDObjectValues{};
    if (ObjectID == "DEVICE") {
      V.Name = "DEVICE";
      V.PersistentUniqueID = "DEVICE";
      V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
      V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
      return KQ_PD_S_OK;
    }
    V.PersistentUniqueID = ObjectID;
    switch (KindOf(ObjectID)) {
      case Kind::Storage:
        V.ParentID = "DEVICE";
        for (auto& s : fStorages)
          if (s.first == ObjectID) V.Name = s.second;
        V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
        V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
        return KQ_PD_S_OK;
      case Kind::Folder:
        V.ParentID = FolderOf(ObjectID);
        V.Name = NameOf(ObjectID);
        V.OriginalFileName = V.Name;
        V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FOLDER");
        V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
        return KQ_PD_S_OK;
      case Kind::File: {
        CameraFileInfo info{};
        if (kqgphoto::gp_camera_file_get_info(fCamera, FolderOf(ObjectID).c_str(), NameOf(ObjectID).c_str(),
                                    &info, fCtx.Context) < GP_OK)
          return KQ_PD_E_FILE_NOT_FOUND;
        V.ParentID = FolderOf(ObjectID);
        V.Name = NameOf(ObjectID);
        V.OriginalFileName = V.Name;
        if (info.file.fields & GP_FILE_INFO_SIZE) V.Size = info.file.size;
        if (info.file.fields & GP_FILE_INFO_MTIME) {
          V.DateModified = DaysOf(info.file.mtime);
          V.DateCreated = V.DateModified;
        }
        std::string mime = (info.file.fields & GP_FILE_INFO_TYPE) ? info.file.type : "";
        KQPDTypeFromMime(mime, V.Name, V.Format, V.ContentType);
        return KQ_PD_S_OK;
      }
      case Kind::Unknown:
        break;
    }
    return KQ_PD_E_FILE_NOT_FOUND;
  }

  int32_t OpenRead(const std::string& ObjectID, std::unique_ptr<TKQPDReadStream>& S) override {
    if (KindOf(ObjectID) != Kind::File) return KQ_PD_E_FILE_NOT_FOUND;
    CameraFile* file = nullptr;
    if (kqgphoto::gp_file_new(&file) < GP_OK) return KQ_PD_E_FAIL;
    int rc = kqgphoto::gp_camera_file_get(fCamera, FolderOf(ObjectID).c_str(), NameOf(ObjectID).c_str(),
                                GP_FILE_TYPE_NORMAL, file, fCtx.Context);
    const char* data = nullptr;
    unsigned long size = 0;
    if (rc >= GP_OK) rc = kqgphoto::gp_file_get_data_and_size(file, &data, &size);
    if (rc >= GP_OK) S = std::make_unique<MemoryReadStream>(std::vector<char>(data, data + size));
    kqgphoto::gp_file_unref(file);
    return rc >= GP_OK ? KQ_PD_S_OK : KQ_PD_E_FAIL;
  }

  int32_t CreateObject(const std::string& ParentID, const std::string& Name, uint64_t,
                       std::unique_ptr<TKQPDWriteStream>& S) override {
    if (fReadOnly) return KQ_PD_E_ACCESSDENIED;
    Kind k = KindOf(ParentID);
    if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos ||
        (k != Kind::Storage && k != Kind::Folder))
      return KQ_PD_E_INVALIDARG;
    // The driver of a local folder writes by name, through a link planted
    // at it: the file goes through the save gate instead, kept inside.
    if (!fDiskRoot.empty())
      return KQPDCreateStorageFile(fDiskRoot, ParentID.substr(1), Name, S);
    S = std::make_unique<GphotoWriteStream>(fCamera, fCtx.Context, ParentID, Name);
    return KQ_PD_S_OK;
  }

 private:
  Kind KindOf(const std::string& ID) {
    if (ID.empty() || ID[0] != '/') return Kind::Unknown;
    for (auto& s : fStorages)
      if (s.first == ID) return Kind::Storage;
    auto it = fKinds.find(ID);
    if (it != fKinds.end()) return it->second;
    // Not met in a listing: ask the camera what its parent folder holds.
    Kind k = Kind::Unknown;
    CameraList* list = nullptr;
    if (kqgphoto::gp_list_new(&list) < GP_OK) return k;
    std::string folder = FolderOf(ID), name = NameOf(ID);
    int index = -1;
    if (kqgphoto::gp_camera_folder_list_files(fCamera, folder.c_str(), list, fCtx.Context) >= GP_OK &&
        kqgphoto::gp_list_find_by_name(list, &index, name.c_str()) >= GP_OK)
      k = Kind::File;
    if (k == Kind::Unknown) {
      kqgphoto::gp_list_reset(list);
      if (kqgphoto::gp_camera_folder_list_folders(fCamera, folder.c_str(), list, fCtx.Context) >= GP_OK &&
          kqgphoto::gp_list_find_by_name(list, &index, name.c_str()) >= GP_OK)
        k = Kind::Folder;
    }
    kqgphoto::gp_list_free(list);
    if (k != Kind::Unknown) fKinds[ID] = k;
    return k;
  }

  int32_t DeleteOne(const std::string& ID, bool Recursive, int Depth) override {
    Kind k = KindOf(ID);
    if (Depth > 256) return KQ_PD_E_FAIL;
    if (k == Kind::File) {
      int rc =
          kqgphoto::gp_camera_file_delete(fCamera, FolderOf(ID).c_str(), NameOf(ID).c_str(), fCtx.Context);
      fKinds.erase(ID);
      return rc >= GP_OK ? KQ_PD_S_OK : KQ_PD_E_ACCESSDENIED;
    }
    if (k != Kind::Folder)
      return k == Kind::Storage ? KQ_PD_E_ACCESSDENIED : KQ_PD_E_FILE_NOT_FOUND;
    std::vector<std::string> children;
    if (EnumObjects(ID, children) != KQ_PD_S_OK) return KQ_PD_E_FAIL;
    if (!children.empty() && !Recursive) return KQ_PD_E_DIR_NOT_EMPTY;
    for (auto& c : children)
      if (DeleteOne(c, true, Depth + 1) != KQ_PD_S_OK) return KQ_PD_E_FAIL;
    int rc = kqgphoto::gp_camera_folder_remove_dir(fCamera, FolderOf(ID).c_str(), NameOf(ID).c_str(),
                                         fCtx.Context);
    fKinds.erase(ID);
    return rc >= GP_OK ? KQ_PD_S_OK : KQ_PD_E_ACCESSDENIED;
  }

  ContextHolder fCtx;
  Camera* fCamera;
  std::string fModel;
  std::string fDiskRoot;
  std::map<std::string, Kind> fKinds;
};

}  // namespace

std::string KQPDGphotoDeviceID(const std::string& Model, const std::string& Port) {
  return kGphotoPrefix + Model + "@" + Port;
}

void KQPDDetectCameras(std::vector<TKQPDDeviceDesc>& Devices) {
  if (!kqgphoto::Available()) return;
  ContextHolder ctx;
  CameraList* list = nullptr;
  if (!ctx.Context || kqgphoto::gp_list_new(&list) < GP_OK) return;
  if (kqgphoto::gp_camera_autodetect(list, ctx.Context) >= GP_OK) {
    for (int i = 0; i < kqgphoto::gp_list_count(list); ++i) {
      const char* model = nullptr;
      const char* port = nullptr;
      if (kqgphoto::gp_list_get_name(list, i, &model) < GP_OK || kqgphoto::gp_list_get_value(list, i, &port) < GP_OK ||
          !model || !port)
        continue;
      if (std::strncmp(port, "disk:", 5) == 0) continue;
      TKQPDDeviceDesc d;
      d.ID = KQPDGphotoDeviceID(model, port);
      d.FriendlyName = model;
      d.Description = model;
      Devices.push_back(d);
    }
  }
  kqgphoto::gp_list_free(list);
}

int32_t KQPDOpenGphotoDevice(const std::string& ID, bool ReadOnly,
                             std::unique_ptr<TKQPDConnection>& Device) {
  Device.reset();
  if (ID.compare(0, std::strlen(kGphotoPrefix), kGphotoPrefix) != 0) return KQ_PD_E_FILE_NOT_FOUND;
  std::string rest = ID.substr(std::strlen(kGphotoPrefix));
  size_t at = rest.find('@');
  if (at == std::string::npos) return KQ_PD_E_FILE_NOT_FOUND;
  std::string model = rest.substr(0, at), port = rest.substr(at + 1);

  if (!kqgphoto::Available()) return KQ_PD_E_FAIL;
  ContextHolder ctx;
  Catalogue& cat = Loaded(ctx.Context);
  std::lock_guard<std::mutex> g(cat.Lock);
  if (!cat.Abilities || !cat.Ports) return KQ_PD_E_FAIL;
  int m = kqgphoto::gp_abilities_list_lookup_model(cat.Abilities, model.c_str());
  CameraAbilities abilities{};
  if (m < GP_OK || kqgphoto::gp_abilities_list_get_abilities(cat.Abilities, m, &abilities) < GP_OK)
    return KQ_PD_E_FILE_NOT_FOUND;
  int p = kqgphoto::gp_port_info_list_lookup_path(cat.Ports, port.c_str());
  GPPortInfo portInfo{};
  if (p < GP_OK || kqgphoto::gp_port_info_list_get_info(cat.Ports, p, &portInfo) < GP_OK)
    return KQ_PD_E_FILE_NOT_FOUND;
  Camera* cam = nullptr;
  if (kqgphoto::gp_camera_new(&cam) < GP_OK) return KQ_PD_E_FAIL;
  if (kqgphoto::gp_camera_set_abilities(cam, abilities) < GP_OK ||
      kqgphoto::gp_camera_set_port_info(cam, portInfo) < GP_OK || kqgphoto::gp_camera_init(cam, ctx.Context) < GP_OK) {
    kqgphoto::gp_camera_unref(cam);
    return KQ_PD_E_FAIL;
  }
  // The folder a disk: port serves, as the driver reads it.
  std::string diskRoot;
  if (port.compare(0, 5, "disk:") == 0) {
    if (char* real = ::realpath(port.c_str() + 5, nullptr)) {
      diskRoot = real;
      std::free(real);
    }
    if (diskRoot.empty()) {
      kqgphoto::gp_camera_exit(cam, ctx.Context);
      kqgphoto::gp_camera_unref(cam);
      return KQ_PD_E_FILE_NOT_FOUND;
    }
  }
  Device = std::make_unique<GphotoDevice>(cam, model, ReadOnly, diskRoot);
  return KQ_PD_S_OK;
}
