#include "platform/portable_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/portable_gphoto.h"
#include "platform/replace_file.h"

namespace {

// Published object formats carry the picture-transfer format code in their
// first group.
#define KQ_PTP_FORMAT(code) "{" code "0000-AE6C-4804-98BA-C57B46965FE7}"

// Made on first use: a program that never browses a device builds none of
// the tables.
const std::vector<TKQPDNamedId>& ObjectFormats() {
  static const std::vector<TKQPDNamedId> table = {
      {"WPD_OBJECT_FORMAT_3GP", KQ_PTP_FORMAT("B984")},
      {"WPD_OBJECT_FORMAT_AAC", KQ_PTP_FORMAT("B903")},
      {"WPD_OBJECT_FORMAT_ABSTRACT_CONTACT", KQ_PTP_FORMAT("BB81")},
      {"WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP", KQ_PTP_FORMAT("BA06")},
      {"WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST", KQ_PTP_FORMAT("BA0B")},
      {"WPD_OBJECT_FORMAT_AIFF", KQ_PTP_FORMAT("3007")},
      {"WPD_OBJECT_FORMAT_ALL", "{C1F62EB2-4BB3-479C-9CFA-05B5F3A57B22}"},
      {"WPD_OBJECT_FORMAT_ASF", KQ_PTP_FORMAT("300C")},
      {"WPD_OBJECT_FORMAT_ASXPLAYLIST", KQ_PTP_FORMAT("BA13")},
      {"WPD_OBJECT_FORMAT_AUDIBLE", KQ_PTP_FORMAT("B904")},
      {"WPD_OBJECT_FORMAT_AVI", KQ_PTP_FORMAT("300A")},
      {"WPD_OBJECT_FORMAT_BMP", KQ_PTP_FORMAT("3804")},
      {"WPD_OBJECT_FORMAT_CIFF", KQ_PTP_FORMAT("3805")},
      {"WPD_OBJECT_FORMAT_DPOF", KQ_PTP_FORMAT("3006")},
      {"WPD_OBJECT_FORMAT_EXECUTABLE", KQ_PTP_FORMAT("3003")},
      {"WPD_OBJECT_FORMAT_EXIF", KQ_PTP_FORMAT("3801")},
      {"WPD_OBJECT_FORMAT_FLAC", KQ_PTP_FORMAT("B906")},
      {"WPD_OBJECT_FORMAT_FLASHPIX", KQ_PTP_FORMAT("3803")},
      {"WPD_OBJECT_FORMAT_GIF", KQ_PTP_FORMAT("3807")},
      {"WPD_OBJECT_FORMAT_HTML", KQ_PTP_FORMAT("3005")},
      {"WPD_OBJECT_FORMAT_ICALENDAR", KQ_PTP_FORMAT("BE03")},
      {"WPD_OBJECT_FORMAT_ICON", "{077232ED-102C-4638-9C22-83F142BFC822}"},
      {"WPD_OBJECT_FORMAT_JFIF", KQ_PTP_FORMAT("3808")},
      {"WPD_OBJECT_FORMAT_JP2", KQ_PTP_FORMAT("380F")},
      {"WPD_OBJECT_FORMAT_JPX", KQ_PTP_FORMAT("3810")},
      {"WPD_OBJECT_FORMAT_M3UPLAYLIST", KQ_PTP_FORMAT("BA11")},
      {"WPD_OBJECT_FORMAT_M4A", "{30ABA7AC-6FFD-4C23-A359-3E9B52F3F1C8}"},
      {"WPD_OBJECT_FORMAT_MHT_COMPILED_HTML", KQ_PTP_FORMAT("BA84")},
      {"WPD_OBJECT_FORMAT_MICROSOFT_EXCEL", KQ_PTP_FORMAT("BA85")},
      {"WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT", KQ_PTP_FORMAT("BA86")},
      {"WPD_OBJECT_FORMAT_MICROSOFT_WFC", KQ_PTP_FORMAT("B104")},
      {"WPD_OBJECT_FORMAT_MICROSOFT_WORD", KQ_PTP_FORMAT("BA83")},
      {"WPD_OBJECT_FORMAT_MP2", KQ_PTP_FORMAT("B983")},
      {"WPD_OBJECT_FORMAT_MP3", KQ_PTP_FORMAT("3009")},
      {"WPD_OBJECT_FORMAT_MP4", KQ_PTP_FORMAT("B982")},
      {"WPD_OBJECT_FORMAT_MPEG", KQ_PTP_FORMAT("300B")},
      {"WPD_OBJECT_FORMAT_MPLPLAYLIST", KQ_PTP_FORMAT("BA12")},
      {"WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION", KQ_PTP_FORMAT("B102")},
      {"WPD_OBJECT_FORMAT_OGG", KQ_PTP_FORMAT("B902")},
      {"WPD_OBJECT_FORMAT_PCD", KQ_PTP_FORMAT("3809")},
      {"WPD_OBJECT_FORMAT_PICT", KQ_PTP_FORMAT("380A")},
      {"WPD_OBJECT_FORMAT_PLSPLAYLIST", KQ_PTP_FORMAT("BA14")},
      {"WPD_OBJECT_FORMAT_PNG", KQ_PTP_FORMAT("380B")},
      {"WPD_OBJECT_FORMAT_PROPERTIES_ONLY", KQ_PTP_FORMAT("3001")},
      {"WPD_OBJECT_FORMAT_SCRIPT", KQ_PTP_FORMAT("3002")},
      {"WPD_OBJECT_FORMAT_TEXT", KQ_PTP_FORMAT("3004")},
      {"WPD_OBJECT_FORMAT_TIFF", KQ_PTP_FORMAT("380D")},
      {"WPD_OBJECT_FORMAT_TIFFEP", KQ_PTP_FORMAT("3802")},
      {"WPD_OBJECT_FORMAT_TIFFIT", KQ_PTP_FORMAT("380E")},
      {"WPD_OBJECT_FORMAT_UNSPECIFIED", KQ_PTP_FORMAT("3000")},
      {"WPD_OBJECT_FORMAT_VCALENDAR1", KQ_PTP_FORMAT("BE02")},
      {"WPD_OBJECT_FORMAT_VCARD2", KQ_PTP_FORMAT("BB82")},
      {"WPD_OBJECT_FORMAT_VCARD3", KQ_PTP_FORMAT("BB83")},
      {"WPD_OBJECT_FORMAT_WAVE", KQ_PTP_FORMAT("3008")},
      {"WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT", KQ_PTP_FORMAT("B881")},
      {"WPD_OBJECT_FORMAT_WMA", KQ_PTP_FORMAT("B901")},
      {"WPD_OBJECT_FORMAT_WMV", KQ_PTP_FORMAT("B981")},
      {"WPD_OBJECT_FORMAT_WPLPLAYLIST", KQ_PTP_FORMAT("BA10")},
      {"WPD_OBJECT_FORMAT_X509V3CERTIFICATE", KQ_PTP_FORMAT("B103")},
      {"WPD_OBJECT_FORMAT_XML", KQ_PTP_FORMAT("BA82")},
  };
  return table;
}

const std::vector<TKQPDNamedId>& ContentTypes() {
  static const std::vector<TKQPDNamedId> table = {
      {"WPD_CONTENT_TYPE_ALL", "{80E170D2-1055-4A3E-B952-82CC4F8A8689}"},
      {"WPD_CONTENT_TYPE_APPOINTMENT", "{0FED060E-8793-4B1E-90C9-48AC389AC631}"},
      {"WPD_CONTENT_TYPE_AUDIO", "{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}"},
      {"WPD_CONTENT_TYPE_AUDIO_ALBUM", "{AA18737E-5009-48FA-AE21-85F24383B4E6}"},
      {"WPD_CONTENT_TYPE_CALENDAR", "{A1FD5967-6023-49A0-9DF1-F8060BE751B0}"},
      {"WPD_CONTENT_TYPE_CERTIFICATE", "{DC3876E8-A948-4060-9050-CBD77E8A3D87}"},
      {"WPD_CONTENT_TYPE_CONTACT", "{EABA8313-4525-4707-9F0E-87C6808E9435}"},
      {"WPD_CONTENT_TYPE_CONTACT_GROUP", "{346B8932-4C36-40D8-9415-1828291F9DE9}"},
      {"WPD_CONTENT_TYPE_DOCUMENT", "{680ADF52-950A-4041-9B41-65E393648155}"},
      {"WPD_CONTENT_TYPE_EMAIL", "{8038044A-7E51-4F8F-883D-1D0623D14533}"},
      {"WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT", "{99ED0160-17FF-4C44-9D98-1D7A6F941921}"},
      {"WPD_CONTENT_TYPE_GENERIC_FILE", "{0085E0A6-8D34-45D7-BC5C-447E59C73D48}"},
      {"WPD_CONTENT_TYPE_GENERIC_MESSAGE", "{E80EAAF8-B2DB-4133-B67E-1BEF4B4A6E5F}"},
      {"WPD_CONTENT_TYPE_IMAGE", "{EF2107D5-A52A-4243-A26B-62D4176D7603}"},
      {"WPD_CONTENT_TYPE_IMAGE_ALBUM", "{75793148-15F5-4A30-A813-54ED8A37E226}"},
      {"WPD_CONTENT_TYPE_MEDIA_CAST", "{5E88B3CC-3E65-4E62-BFFF-229495253AB0}"},
      {"WPD_CONTENT_TYPE_MEMO", "{9CD20ECF-3B50-414F-A641-E473FFE45751}"},
      {"WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM", "{00F0C3AC-A593-49AC-9219-24ABCA5A2563}"},
      {"WPD_CONTENT_TYPE_NETWORK_ASSOCIATION", "{031DA7EE-18C8-4205-847E-89A11261D0F3}"},
      {"WPD_CONTENT_TYPE_PLAYLIST", "{1A33F7E4-AF13-48F5-994E-77369DFE04A3}"},
      {"WPD_CONTENT_TYPE_PROGRAM", "{D269F96A-247C-4BFF-98FB-97F3C49220E6}"},
      {"WPD_CONTENT_TYPE_SECTION", "{821089F5-1D91-4DC9-BE3C-BBB1B35B18CE}"},
      {"WPD_CONTENT_TYPE_TASK", "{63252F2C-887F-4CB6-B1AC-D29855DCEF6C}"},
      {"WPD_CONTENT_TYPE_TELEVISION", "{60A169CF-F2AE-4E21-9375-9677F11C1C6E}"},
      {"WPD_CONTENT_TYPE_UNSPECIFIED", "{28D8D31E-249C-454E-AABC-34883168E634}"},
      {"WPD_CONTENT_TYPE_VIDEO", "{9261B03C-3D78-4519-85E3-02C5E1F50BB9}"},
      {"WPD_CONTENT_TYPE_VIDEO_ALBUM", "{012B0DB7-D4C1-45D6-B081-94B87779614F}"},
      {"WPD_CONTENT_TYPE_WIRELESS_PROFILE", "{0BAC070A-9F5F-4DA4-A8F6-3DE44D68FD6C}"},
      {"WPD_CONTENT_TYPE_FOLDER", "{27E2E392-A111-48E0-AB0C-E17705A05F85}"},
  };
  return table;
}

const std::vector<TKQPDNamedId>& FunctionalCategories() {
  static const std::vector<TKQPDNamedId> table = {
      {"WPD_FUNCTIONAL_CATEGORY_ALL", "{2D8A6512-A74C-448E-BA8A-F4AC07C49399}"},
      {"WPD_FUNCTIONAL_CATEGORY_AUDIO_CAPTURE", "{3F2A1919-C7C2-4A00-855D-F57CF06DEBBB}"},
      {"WPD_FUNCTIONAL_CATEGORY_DEVICE", "{08EA466B-E3A4-4336-A1F3-A44D2B5C438C}"},
      {"WPD_FUNCTIONAL_CATEGORY_NETWORK_CONFIGURATION", "{48F4DB72-7C6A-4AB0-9E1A-470E3CDBF26A}"},
      {"WPD_FUNCTIONAL_CATEGORY_RENDERING_INFORMATION", "{08600BA4-A7BA-4A01-AB0E-0065D0A356D3}"},
      {"WPD_FUNCTIONAL_CATEGORY_SMS", "{0044A0B1-C1E9-4AFD-B358-A62C6117C9CF}"},
      {"WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE", "{613CA327-AB93-4900-B4FA-895BB5874B79}"},
      {"WPD_FUNCTIONAL_CATEGORY_STORAGE", "{23F05BBC-15DE-4C2A-A55B-A9AF5CE412EF}"},
      {"WPD_FUNCTIONAL_CATEGORY_VIDEO_CAPTURE", "{E23E5F6B-7243-43AA-8DF1-0EB3D968A918}"},
  };
  return table;
}

const std::vector<TKQPDNamedId>& CommandCategories() {
  static const std::vector<TKQPDNamedId> table = {
      {"WPD_CATEGORY_COMMON", "{F0422A9C-5DC8-4440-B5BD-5DF28835658A}"},
      {"WPD_CATEGORY_CAPABILITIES", "{0CABEC78-6B74-41C6-9216-2639D1FCE356}"},
      {"WPD_CATEGORY_DEVICE_HINTS", "{0D5FB92B-CB46-4C4F-8343-0BC3D3F17C84}"},
      {"WPD_CATEGORY_MEDIA_CAPTURE", "{59B433BA-FE44-4D8D-808C-6BCB9B0F15E8}"},
      {"WPD_CATEGORY_NETWORK_CONFIGURATION", "{78F9C6FC-79B8-473C-9060-6BD23DD072C4}"},
      {"WPD_CATEGORY_NULL", "{00000000-0000-0000-0000-000000000000}"},
      {"WPD_CATEGORY_OBJECT_ENUMERATION", "{B7474E91-E7F8-4AD9-B400-AD1A4B58EEEC}"},
      {"WPD_CATEGORY_OBJECT_MANAGEMENT", "{EF1E43DD-A9ED-4341-8BCC-186192AEA089}"},
      {"WPD_CATEGORY_OBJECT_PROPERTIES", "{9E5582E4-0814-44E6-981A-B2998D583804}"},
      {"WPD_CATEGORY_OBJECT_PROPERTIES_BULK", "{11C824DD-04CD-4E4E-8C7B-F6EFB794D84E}"},
      {"WPD_CATEGORY_OBJECT_RESOURCES", "{B3A2B22D-A595-4108-BE0A-FC3C965F3D4A}"},
      {"WPD_CATEGORY_SERVICE_CAPABILITIES", "{24457E74-2E9F-44F9-8C57-1D1BCB170B89}"},
      {"WPD_CATEGORY_SERVICE_COMMON", "{322F071D-36EF-477F-B4B5-6F52D734BAEE}"},
      {"WPD_CATEGORY_SERVICE_METHODS", "{2D521CA8-C1B0-4268-A342-CF19321569BC}"},
      {"WPD_CATEGORY_SMS", "{AFC25D66-FE0D-4114-9097-970C93E920D1}"},
      {"WPD_CATEGORY_STILL_IMAGE_CAPTURE", "{4FCD6982-22A2-4B05-A48B-62D38BF27B32}"},
      {"WPD_CATEGORY_STORAGE", "{D8F907A6-34CC-45FA-97FB-D007FA47EC94}"},
  };
  return table;
}

struct FolderDevice {
  std::string Dir, Name;
  TKQPDFolderKind Kind;
  bool ReadOnly;
};

struct ServiceState {
  std::mutex Lock;
  std::vector<FolderDevice> Folders;
  bool CamerasDetected = true;
  std::string MountTable = "/proc/self/mounts";
};

ServiceState& State() {
  static ServiceState s;
  return s;
}

const char kVolumePrefix[] = "volume:";
const char kFolderPrefix[] = "folder:";

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string BaseName(const std::string& Path) {
  std::string p = Path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDirectory(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Kernel and network file systems are never camera volumes, and looking into
// a network mount may block.
bool SkippedFileSystem(const std::string& Type) {
  static constexpr char kSkipped[][12] = {
      "proc",       "sysfs",  "cgroup",      "cgroup2",   "devpts",  "mqueue", "debugfs", "tracefs",
      "securityfs", "pstore", "bpf",         "configfs",  "fusectl", "autofs", "nfs",     "nfs4",
      "cifs",       "smb3",   "binfmt_misc", "hugetlbfs", "overlay", "nsfs"};
  for (const char* s : kSkipped)
    if (Type == s) return true;
  return false;
}

std::vector<TKQPDDeviceDesc> MountedVolumes(const std::string& Table) {
  std::vector<TKQPDDeviceDesc> out;
  if (Table.empty()) return out;
  FILE* f = ::setmntent(Table.c_str(), "r");
  if (!f) return out;
  mntent entry{};
  char buf[4096];
  while (::getmntent_r(f, &entry, buf, sizeof buf)) {
    std::string dir = entry.mnt_dir ? entry.mnt_dir : "";
    std::string type = entry.mnt_type ? entry.mnt_type : "";
    if (dir.empty() || dir[0] != '/' || SkippedFileSystem(type)) continue;
    if (!IsDirectory(dir + (dir.back() == '/' ? "" : "/") + "DCIM")) continue;
    TKQPDDeviceDesc d;
    d.ID = kVolumePrefix + dir;
    if (std::any_of(out.begin(), out.end(), [&](const TKQPDDeviceDesc& o) { return o.ID == d.ID; }))
      continue;
    d.FriendlyName = dir == "/" ? "/" : BaseName(dir);
    d.Description = "Mounted volume (" + type + ")";
    d.Volume = true;
    out.push_back(d);
  }
  ::endmntent(f);
  return out;
}

// ---------------------------------------------------------------- POSIX devices

double DaysOf(const timespec& t) {
  return 25569.0 + (static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9) / 86400.0;
}

class PosixReadStream final : public TKQPDReadStream {
 public:
  explicit PosixReadStream(int fd) : fFd(fd) {}
  ~PosixReadStream() override { ::close(fFd); }
  int64_t Read(void* Buffer, int64_t Count) override {
    for (;;) {
      ssize_t n = ::read(fFd, Buffer, static_cast<size_t>(Count));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fFd;
};

// An object written onto a storage folder the way every save puts a file in
// place: a temporary file of its own renamed over the name when complete, so
// a cut transfer leaves no half object. What the name held (a file, a link)
// is replaced, never written through.
class PosixWriteStream final : public TKQPDWriteStream {
 public:
  explicit PosixWriteStream(std::unique_ptr<TKQReplaceFileStream> File) : fFile(std::move(File)) {}
  int32_t Write(const void* Buffer, int64_t Count) override {
    if (fFailed || fCommitted || Count < 0) return KQ_PD_E_FAIL;
    fFailed = fFile->Write(Buffer, Count) != Count;
    return fFailed ? KQ_PD_E_FAIL : KQ_PD_S_OK;
  }
  int32_t Commit() override {
    if (fFailed || fCommitted) return KQ_PD_E_FAIL;
    try {
      fFile->Commit();
    } catch (const std::exception&) {
      fFailed = true;
      return KQ_PD_E_FAIL;
    }
    fCommitted = true;
    return KQ_PD_S_OK;
  }

 private:
  // Without a commit, its temporary file goes with it.
  std::unique_ptr<TKQReplaceFileStream> fFile;
  bool fFailed = false, fCommitted = false;
};

// Path with every link resolved; empty when it cannot be (missing).
std::string RealPath(const std::string& Path) {
  std::string real;
  if (char* r = ::realpath(Path.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  return real;
}

// Whether the resolved path Real is the resolved folder Folder or lies in it.
bool Within(const std::string& Real, const std::string& Folder, bool Self) {
  if (Real.empty() || Folder.empty()) return false;
  if (Real == Folder) return Self;
  if (Folder == "/") return Real.size() > 1 && Real[0] == '/';
  return Real.size() > Folder.size() + 1 && Real.compare(0, Folder.size(), Folder) == 0 &&
         Real[Folder.size()] == '/';
}

struct MimeEntry {
  char Ext[5];
  char Mime[18];
};
const MimeEntry kMimeByExt[] = {
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"jpe", "image/jpeg"},
    {"png", "image/png"},         {"gif", "image/gif"},         {"bmp", "image/bmp"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},       {"jp2", "image/jp2"},
    {"crw", "image/x-canon-crw"}, {"cr2", "image/x-canon-cr2"}, {"nef", "image/x-nikon-nef"},
    {"dng", "image/x-adobe-dng"}, {"avi", "video/x-msvideo"},   {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},       {"mpe", "video/mpeg"},        {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},   {"wmv", "video/x-ms-wmv"},    {"3gp", "video/3gpp"},
    {"wav", "audio/x-wav"},       {"mp3", "audio/mpeg"},        {"txt", "text/plain"},
    {"htm", "text/html"},         {"html", "text/html"},        {"xml", "text/xml"},
};

std::string LowerExt(const std::string& Name) {
  size_t dot = Name.rfind('.');
  if (dot == std::string::npos || Name.find('/', dot) != std::string::npos) return {};
  std::string e = Name.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Objects of these devices are identified by their absolute paths; only
// paths inside one of the device's storages are served.
class PosixDevice final : public TKQPDFileDevice {
 public:
  // Storages: (path, name).
  PosixDevice(std::vector<std::pair<std::string, std::string>> Storages, bool ReadOnly)
      : TKQPDFileDevice(ReadOnly) {
    fStorages = std::move(Storages);
    for (auto& s : fStorages) fRealStorages.push_back(RealPath(s.first));
  }

  int32_t EnumObjects(const std::string& ParentID, std::vector<std::string>& IDs) override {
    IDs.clear();
    if (ParentID.empty()) {
      IDs.push_back("DEVICE");
      return KQ_PD_S_OK;
    }
    if (ParentID == "DEVICE") {
      for (auto& s : fStorages) IDs.push_back(s.first);
      return KQ_PD_S_OK;
    }
    const std::string real = Resolved(ParentID, true);
    if (real.empty()) return KQ_PD_E_FILE_NOT_FOUND;
    DIR* d = ::opendir(real.c_str());
    if (!d) return errno == EACCES ? KQ_PD_E_ACCESSDENIED : KQ_PD_E_FILE_NOT_FOUND;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = real + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      // A link to a folder is passed over: a walk never leaves the storage
      // nor runs round a loop. A link to a file is listed when the file is
      // the storage's.
      if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            Resolved(ParentID + "/" + name, false).empty())
          continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      IDs.push_back(ParentID + "/" + name);
    }
    ::closedir(d);
    return KQ_PD_S_OK;
  }

  int32_t GetValues(const std::string& ObjectID, TKQPDObjectValues& V) override {
    V = TKQPDObjectValues{};
    if (ObjectID == "DEVICE") {
      V.Name = "DEVICE";
      V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
      V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
      V.PersistentUniqueID = "DEVICE";
      return KQ_PD_S_OK;
    }
    for (auto& s : fStorages) {
      if (s.first != ObjectID) continue;
      V.ParentID = "DEVICE";
      V.Name = s.second;
      V.PersistentUniqueID = ObjectID;
      V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
      V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
      return KQ_PD_S_OK;
    }
    const std::string real = Resolved(ObjectID, false);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0) return KQ_PD_E_FILE_NOT_FOUND;
    V.ParentID = ObjectID.substr(0, ObjectID.rfind('/'));
    V.Name = BaseName(ObjectID);
    V.OriginalFileName = V.Name;
    V.PersistentUniqueID = ObjectID;
    V.IsHidden = !V.Name.empty() && V.Name[0] == '.';
    V.DateCreated = DaysOf(st.st_ctim);
    V.DateModified = DaysOf(st.st_mtim);
    if (S_ISDIR(st.st_mode)) {
      V.ContentType = KQPDIdOf("WPD_CONTENT_TYPE_FOLDER");
      V.Format = KQPDIdOf("WPD_OBJECT_FORMAT_PROPERTIES_ONLY");
    } else {
      V.Size = static_cast<uint64_t>(st.st_size);
      std::string mime;
      std::string ext = LowerExt(V.Name);
      for (const auto& m : kMimeByExt)
        if (ext == m.Ext) mime = m.Mime;
      KQPDTypeFromMime(mime, V.Name, V.Format, V.ContentType);
    }
    return KQ_PD_S_OK;
  }

  int32_t OpenRead(const std::string& ObjectID, std::unique_ptr<TKQPDReadStream>& S) override {
    const std::string real = Resolved(ObjectID, false);
    if (real.empty()) return KQ_PD_E_FILE_NOT_FOUND;
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return KQ_PD_E_FILE_NOT_FOUND;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return KQ_PD_E_INVALIDARG;
    }
    S = std::make_unique<PosixReadStream>(fd);
    return KQ_PD_S_OK;
  }

  int32_t CreateObject(const std::string& ParentID, const std::string& Name, uint64_t,
                       std::unique_ptr<TKQPDWriteStream>& S) override {
    if (fReadOnly) return KQ_PD_E_ACCESSDENIED;
    const int storage = StorageOf(ParentID, true);
    if (storage < 0) return KQ_PD_E_INVALIDARG;
    const std::string& own = fStorages[static_cast<size_t>(storage)].first;
    const std::string inside = ParentID.size() > own.size() ? ParentID.substr(own.size() + 1) : "";
    return KQPDCreateStorageFile(fRealStorages[static_cast<size_t>(storage)], inside, Name, S);
  }

 private:
  // The storage whose identifier Path names or lies under (by its text),
  // or -1. Paths with "." or ".." steps name nothing.
  int StorageOf(const std::string& Path, bool StorageAllowed) const {
    if (Path.find("/../") != std::string::npos || Path.find("/./") != std::string::npos ||
        Path.find("//") != std::string::npos ||
        (Path.size() >= 3 && Path.compare(Path.size() - 3, 3, "/..") == 0) ||
        (Path.size() >= 2 && Path.compare(Path.size() - 2, 2, "/.") == 0))
      return -1;
    for (size_t i = 0; i < fStorages.size(); ++i) {
      const std::string& s = fStorages[i].first;
      if (Path == s) return StorageAllowed ? static_cast<int>(i) : -1;
      if (Path.size() > s.size() + 1 && Path.compare(0, s.size(), s) == 0 && Path[s.size()] == '/')
        return static_cast<int>(i);
    }
    return -1;
  }

  // The object Path names, its links resolved, when that lies in the
  // storage Path names (or is it, when StorageAllowed); else empty. A link
  // on the device to somewhere outside its storage names nothing.
  std::string Resolved(const std::string& Path, bool StorageAllowed) const {
    const int storage = StorageOf(Path, StorageAllowed);
    if (storage < 0) return {};
    std::string real = RealPath(Path);
    return Within(real, fRealStorages[static_cast<size_t>(storage)], StorageAllowed)
               ? real
               : std::string();
  }

  // Every step from the storage's own folder by descriptor, so that no folder on the way can
  // be swapped for a link to somewhere outside between a check and the removal.
  int32_t DeleteOne(const std::string& Path, bool Recursive, int Depth) override {
    const int storage = StorageOf(Path, false);
    if (storage < 0 || Depth > 256) return KQ_PD_E_INVALIDARG;
    const std::string inside = Path.substr(fStorages[static_cast<size_t>(storage)].first.size() + 1);
    const size_t slash = inside.rfind('/');
    const int folder = KQPDOpenStorageFolder(fRealStorages[static_cast<size_t>(storage)],
                                             slash == std::string::npos ? "" : inside.substr(0, slash));
    if (folder < 0) return KQ_PD_E_INVALIDARG;
    const int32_t result =
        DeleteAt(folder, slash == std::string::npos ? inside : inside.substr(slash + 1), Recursive,
                 Depth);
    ::close(folder);
    return result;
  }

  // Removes the entry Name of the open folder Folder (a folder with what it holds when
  // Recursive); a link goes itself, whatever it points to.
  static int32_t DeleteAt(int Folder, const std::string& Name, bool Recursive, int Depth) {
    if (Depth > 256) return KQ_PD_E_INVALIDARG;
    struct stat st {};
    if (::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return KQ_PD_E_FILE_NOT_FOUND;
    if (!S_ISDIR(st.st_mode))
      return ::unlinkat(Folder, Name.c_str(), 0) == 0 ? KQ_PD_S_OK : KQ_PD_E_ACCESSDENIED;
    if (Recursive) {
      const int dir =
          ::openat(Folder, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) {
        std::vector<std::string> children;
        const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr) {
          while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") children.push_back(std::move(name));
          }
          ::closedir(d);
        } else if (listed >= 0) {
          ::close(listed);
        }
        int32_t result = KQ_PD_S_OK;
        for (const std::string& c : children)
          if (DeleteAt(dir, c, true, Depth + 1) != KQ_PD_S_OK) {
            result = KQ_PD_E_FAIL;
            break;
          }
        ::close(dir);
        if (result != KQ_PD_S_OK) return result;
      }
    }
    if (::unlinkat(Folder, Name.c_str(), AT_REMOVEDIR) == 0) return KQ_PD_S_OK;
    return errno == ENOTEMPTY ? KQ_PD_E_DIR_NOT_EMPTY : KQ_PD_E_ACCESSDENIED;
  }

  std::vector<std::string> fRealStorages;  // each storage's folder, links resolved
};

std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

int KQPDOpenStorageFolder(const std::string& Storage, const std::string& Inside) {
  int fd = ::open(Storage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t start = 0; fd >= 0 && start < Inside.size();) {
    size_t end = Inside.find('/', start);
    if (end == std::string::npos) end = Inside.size();
    const std::string step = Inside.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == "." || step == "..") {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    // A link is no step: neither one planted nor one swapped in since a check.
    const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

int32_t KQPDCreateStorageFile(const std::string& Storage, const std::string& Inside,
                              const std::string& Name, std::unique_ptr<TKQPDWriteStream>& S) {
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos)
    return KQ_PD_E_INVALIDARG;
  const int folder = KQPDOpenStorageFolder(Storage, Inside);
  if (folder < 0) return errno == EACCES ? KQ_PD_E_ACCESSDENIED : KQ_PD_E_INVALIDARG;
  const std::string shown = Storage + (Inside.empty() ? "" : "/" + Inside) + "/" + Name;
  std::unique_ptr<TKQReplaceFileStream> file;
  int32_t result = KQ_PD_S_OK;
  try {
    file = TKQReplaceFileStream::ForStorageAt(folder, Name, shown);
  } catch (const std::exception&) {
    // A pipe, a device node or a folder at the name is no object to write.
    struct stat st;
    const bool named = ::fstatat(folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (named && !S_ISREG(st.st_mode)) {
      result = KQ_PD_E_INVALIDARG;
    } else {
      const bool denied = ::faccessat(folder, ".", W_OK, 0) != 0 ||
                          (named && ::faccessat(folder, Name.c_str(), W_OK, 0) != 0);
      result = denied ? KQ_PD_E_ACCESSDENIED : KQ_PD_E_FAIL;
    }
  }
  ::close(folder);
  if (result == KQ_PD_S_OK) S = std::make_unique<PosixWriteStream>(std::move(file));
  return result;
}

const std::vector<TKQPDNamedId>& KQPDObjectFormats() {
  return ObjectFormats();
}
const std::vector<TKQPDNamedId>& KQPDContentTypes() {
  return ContentTypes();
}
const std::vector<TKQPDNamedId>& KQPDFunctionalCategories() {
  return FunctionalCategories();
}
const std::vector<TKQPDNamedId>& KQPDCommandCategories() {
  return CommandCategories();
}

std::string KQPDIdOf(const std::string& Name) {
  for (const auto* table :
       {&ObjectFormats(), &ContentTypes(), &FunctionalCategories(), &CommandCategories()})
    for (const auto& e : *table)
      if (Name == e.Name) return e.Id;
  return {};
}

std::string KQPDResultText(int32_t Code) {
  switch (Code) {
    case KQ_PD_S_OK:
      return "The operation completed successfully.";
    case KQ_PD_E_ACCESSDENIED:
      return "Access is denied.";
    case KQ_PD_E_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case KQ_PD_E_INVALIDARG:
      return "The parameter is incorrect.";
    case KQ_PD_E_NOT_SUPPORTED:
      return "The request is not supported.";
    case KQ_PD_E_DIR_NOT_EMPTY:
      return "The directory is not empty.";
    default:
      return "Unspecified error";
  }
}

void KQPDTypeFromMime(const std::string& Mime, const std::string& Name, std::string& Format,
                      std::string& ContentType) {
  static constexpr struct {
    char first[18], second[26];
  } kFormats[] = {
      {"image/jpeg", "WPD_OBJECT_FORMAT_EXIF"},     {"image/png", "WPD_OBJECT_FORMAT_PNG"},
      {"image/gif", "WPD_OBJECT_FORMAT_GIF"},       {"image/bmp", "WPD_OBJECT_FORMAT_BMP"},
      {"image/x-ms-bmp", "WPD_OBJECT_FORMAT_BMP"},  {"image/tiff", "WPD_OBJECT_FORMAT_TIFF"},
      {"image/jp2", "WPD_OBJECT_FORMAT_JP2"},       {"image/x-canon-crw", "WPD_OBJECT_FORMAT_CIFF"},
      {"video/x-msvideo", "WPD_OBJECT_FORMAT_AVI"}, {"video/mpeg", "WPD_OBJECT_FORMAT_MPEG"},
      {"video/mp4", "WPD_OBJECT_FORMAT_MP4"},       {"video/3gpp", "WPD_OBJECT_FORMAT_3GP"},
      {"video/x-ms-wmv", "WPD_OBJECT_FORMAT_WMV"},  {"audio/x-wav", "WPD_OBJECT_FORMAT_WAVE"},
      {"audio/wav", "WPD_OBJECT_FORMAT_WAVE"},      {"audio/mpeg", "WPD_OBJECT_FORMAT_MP3"},
      {"text/plain", "WPD_OBJECT_FORMAT_TEXT"},     {"text/html", "WPD_OBJECT_FORMAT_HTML"},
      {"text/xml", "WPD_OBJECT_FORMAT_XML"},
  };
  std::string m = Mime;
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Cameras that report no type are judged by the extension.
  if (m.empty() || m == "application/octet-stream") {
    std::string ext = LowerExt(Name);
    for (const auto& e : kMimeByExt)
      if (ext == e.Ext) m = e.Mime;
  }
  Format = KQPDIdOf("WPD_OBJECT_FORMAT_UNSPECIFIED");
  for (const auto& f : kFormats)
    if (m == f.first) Format = KQPDIdOf(f.second);
  const char* type = "WPD_CONTENT_TYPE_GENERIC_FILE";
  if (m.rfind("image/", 0) == 0)
    type = "WPD_CONTENT_TYPE_IMAGE";
  else if (m.rfind("video/", 0) == 0)
    type = "WPD_CONTENT_TYPE_VIDEO";
  else if (m.rfind("audio/", 0) == 0)
    type = "WPD_CONTENT_TYPE_AUDIO";
  else if (m.rfind("text/", 0) == 0)
    type = "WPD_CONTENT_TYPE_DOCUMENT";
  ContentType = KQPDIdOf(type);
}

int32_t TKQPDFileDevice::Delete(const std::vector<std::string>& IDs, bool Recursive,
                                std::vector<int32_t>& Results) {
  Results.clear();
  bool all = true;
  for (const std::string& id : IDs) {
    int32_t r = fReadOnly ? KQ_PD_E_ACCESSDENIED : DeleteOne(id, Recursive, 0);
    Results.push_back(r);
    all = all && r == KQ_PD_S_OK;
  }
  return all ? KQ_PD_S_OK : KQ_PD_E_FAIL;
}

std::vector<TKQPDCategory> TKQPDFileDevice::Categories() {
  TKQPDCategory storage;
  storage.Category = KQPDIdOf("WPD_FUNCTIONAL_CATEGORY_STORAGE");
  for (auto& s : fStorages) storage.Objects.push_back(s.first);
  for (const char* t :
       {"WPD_CONTENT_TYPE_FOLDER", "WPD_CONTENT_TYPE_IMAGE", "WPD_CONTENT_TYPE_VIDEO",
        "WPD_CONTENT_TYPE_AUDIO", "WPD_CONTENT_TYPE_DOCUMENT", "WPD_CONTENT_TYPE_GENERIC_FILE"})
    storage.ContentTypes.push_back(KQPDIdOf(t));
  return {storage};
}

std::vector<std::string> TKQPDFileDevice::Commands() {
  std::vector<std::string> out;
  for (const char* c :
       {"WPD_CATEGORY_COMMON", "WPD_CATEGORY_OBJECT_ENUMERATION", "WPD_CATEGORY_OBJECT_PROPERTIES",
        "WPD_CATEGORY_OBJECT_RESOURCES", "WPD_CATEGORY_OBJECT_RESOURCES",
        "WPD_CATEGORY_OBJECT_MANAGEMENT", "WPD_CATEGORY_CAPABILITIES", "WPD_CATEGORY_STORAGE"})
    out.push_back(KQPDIdOf(c));
  return out;
}

int32_t KQPDEnumDevices(std::vector<TKQPDDeviceDesc>& Devices) {
  Devices.clear();
  ServiceState& s = State();
  std::vector<FolderDevice> folders;
  bool cameras;
  std::string table;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    folders = s.Folders;
    cameras = s.CamerasDetected;
    table = s.MountTable;
  }
  if (cameras) KQPDDetectCameras(Devices);
  for (auto& v : MountedVolumes(table)) Devices.push_back(v);
  for (auto& f : folders) {
    TKQPDDeviceDesc d;
    d.FriendlyName = f.Name;
    if (f.Kind == kqpdDirectoryBrowse) {
      d.ID = KQPDGphotoDeviceID("Directory Browse", "disk:" + f.Dir);
      d.Description = "Directory Browse";
    } else {
      d.ID = kFolderPrefix + f.Dir;
      d.Description = "Folder";
    }
    Devices.push_back(d);
  }
  return KQ_PD_S_OK;
}

int32_t KQPDOpenDevice(const std::string& ID, bool ReadOnly,
                       std::unique_ptr<TKQPDConnection>& Device) {
  Device.reset();
  std::vector<FolderDevice> folders;
  {
    std::lock_guard<std::mutex> g(State().Lock);
    folders = State().Folders;
  }
  bool readOnlyDevice = false;
  std::string root;
  std::vector<std::pair<std::string, std::string>> storages;
  if (StartsWith(ID, kVolumePrefix)) {
    root = StripSlash(ID.substr(std::strlen(kVolumePrefix)));
    if (!IsDirectory(root + "/DCIM")) return KQ_PD_E_FILE_NOT_FOUND;
    storages.emplace_back(root, root == "/" ? "/" : BaseName(root));
    readOnlyDevice = ::access(root.c_str(), W_OK) != 0;
  } else if (StartsWith(ID, kFolderPrefix)) {
    root = StripSlash(ID.substr(std::strlen(kFolderPrefix)));
    auto it = std::find_if(folders.begin(), folders.end(), [&](const FolderDevice& f) {
      return f.Kind == kqpdFolderStorages && StripSlash(f.Dir) == root;
    });
    if (it == folders.end() || !IsDirectory(root)) return KQ_PD_E_FILE_NOT_FOUND;
    readOnlyDevice = it->ReadOnly;
    if (DIR* d = ::opendir(root.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        struct stat st {};
        if (name == "." || name == ".." || ::lstat((root + "/" + name).c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
          continue;
        storages.emplace_back(root + "/" + name, name);
      }
      ::closedir(d);
    }
  } else {
    for (const auto& f : folders)
      if (f.Kind == kqpdDirectoryBrowse &&
          ID == KQPDGphotoDeviceID("Directory Browse", "disk:" + f.Dir))
        readOnlyDevice = f.ReadOnly;
    if (readOnlyDevice && !ReadOnly) return KQ_PD_E_ACCESSDENIED;
    return KQPDOpenGphotoDevice(ID, ReadOnly, Device);
  }
  if (readOnlyDevice && !ReadOnly) return KQ_PD_E_ACCESSDENIED;
  Device = std::make_unique<PosixDevice>(std::move(storages), ReadOnly);
  return KQ_PD_S_OK;
}

void KQPDAddFolderDevice(const std::string& Dir, const std::string& Name, TKQPDFolderKind Kind,
                         bool ReadOnly) {
  std::lock_guard<std::mutex> g(State().Lock);
  State().Folders.push_back({StripSlash(Dir), Name, Kind, ReadOnly});
}

void KQPDClearFolderDevices() {
  std::lock_guard<std::mutex> g(State().Lock);
  State().Folders.clear();
}

void KQPDSetCamerasDetected(bool Detected) {
  std::lock_guard<std::mutex> g(State().Lock);
  State().CamerasDetected = Detected;
}

void KQPDSetMountTable(const std::string& Path) {
  std::lock_guard<std::mutex> g(State().Lock);
  State().MountTable = Path;
}
