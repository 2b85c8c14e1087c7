/*
 * Runs browsing, searching, transfers, deletes and picture acquisition against local folders
 * registered as phones, cameras and mounted volumes. A test builds a tree in a scratch folder,
 * registers it through KQPDAddFolderDevice or a mount table, and then constructs a
 * TKQPortableDevices or TKQDcimAcquire to look at it. The registered devices, the mount table,
 * camera detection and the message box hook are shared by the whole process, so the fixture sets
 * them before a test and puts them back after it. Results are checked against the files on disk,
 * against gphoto2's own listing, and against message boxes recorded by the hook. The later tests
 * repeat the same plantings on three kinds of storage to show that uploads and deletes do not
 * leave them.
 */
#include "acquire/portable_devices.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "acquire/dcim_acquire.h"
#include "core/bitmap.h"
#include "io/params.h"
#include "platform/dialogs.h"
#include "platform/portable_devices.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

// Creates each level in turn: "/a/b" starts with an empty part, so the calls are for "/", "/a/"
// and "/a/b/". The results of mkdir are ignored because the upper levels usually exist already; a
// real failure shows only when something is later written into the folder.
void MakeDirs(const std::string& Path) {
  std::string p;
  std::stringstream ss(Path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    p += part + "/";
    ::mkdir(p.c_str(), 0755);
  }
}

// The bytes go out exactly as given, with no terminator or newline, so "outside" reads back as the
// seven bytes that the tests compare against.
void WriteText(const std::string& Name, const std::string& Text) {
  WriteFileBytes(Name, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Image files of the given sizes made by the peers.
void MakeJpeg(const std::string& Name, int W, int H, int Dpi = 72) {
  // The "jpg:" prefix fixes the format whatever the extension is. The single quotes keep the shell
  // from touching spaces and backslashes in the name, which the test with backslashes in a file
  // name relies on. A failed ASSERT returns from this helper only, so the calling test goes on.
  ASSERT_TRUE(RunTool("convert -size " + std::to_string(W) + "x" + std::to_string(H) +
                      " gradient:red-blue -units PixelsPerInch -density " + std::to_string(Dpi) +
                      " 'jpg:" + Name + "'"))
      << Name;
}

// libgphoto2 loads every camera and port driver to read their abilities and
// unloads them again; what their dependencies keep for the process would then
// look leaked to the leak checker. Those dependencies stay loaded here.
void PinDriverDependencies() {
  // RTLD_NODELETE is what keeps the libraries mapped; the handles are dropped on purpose. A
  // library that is not installed just yields a null handle, and repeating the call for every test
  // does no more than raise a reference count.
  for (const char* lib : {"libde265.so.0", "libusb-1.0.so.0"})
    ::dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

// Each test starts with the device sources cleared, an empty scratch folder and a hook that
// records message boxes instead of showing them.
class PortableDevices : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    PinDriverDependencies();
    KQ_REQUIRE_PEERS("convert", "gphoto2", "cjpeg");
    // These settings belong to the process, not to the test. Tests assert exact counts and
    // positions, such as one device at index 0, so whatever the machine or an earlier test
    // provides has to be out of the list first.
    KQPDSetCamerasDetected(false);
    KQPDSetMountTable("");
    KQPDClearFolderDevices();
    // The hook answers IDOK at once, so no test waits for a user, and keeps only the text of the
    // box. It captures this, so it must not outlive the fixture.
    box_.emplace(KQMessageBoxHook, [this](const std::string& Text, const std::string&, uint32_t) {
      boxes_.push_back(Text);
      return IDOK;
    });
  }
  void TearDown() override {
    // The hook goes first because it writes to boxes_ of this fixture. The device sources are put
    // back before the base class shuts the library down.
    box_.reset();
    KQPDClearFolderDevices();
    KQPDSetCamerasDetected(true);
    KQPDSetMountTable("/proc/self/mounts");
    StartedLibrary::TearDown();
  }

  // A phone: storage Phone with DCIM, storage Card without.
  //   Phone/DCIM/IMG_0003.jpeg, notes.txt
  //   Phone/DCIM/100TEST/IMG_0001.JPG (12 x 8, 150 dpi), IMG_0002.JPG (cjpeg)
  //   Phone/DCIM/100TEST/deeper/IMG_0009.JPG
  //   Card/Music/song.txt
  std::string MakePhone() {
    // The folders directly below the root become the device's storages, so the root itself is not
    // an object on the device. The returned identifier is the one the device list gives a folder
    // device: "folder:" followed by the root.
    const std::string root = dir_ / "gadget";
    MakeDirs(root + "/Phone/DCIM/100TEST/deeper");
    MakeDirs(root + "/Card/Music");
    MakeJpeg(root + "/Phone/DCIM/100TEST/IMG_0001.JPG", 12, 8, 150);
    // A second encoder writes this picture, so the tests also load a JPEG that does not come from
    // convert. EXPECT is used since an ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(RunTool("convert -size 20x10 xc:green ppm:- | cjpeg -quality 90 > '" + root +
                        "/Phone/DCIM/100TEST/IMG_0002.JPG'"));
    MakeJpeg(root + "/Phone/DCIM/IMG_0003.jpeg", 5, 5);
    MakeJpeg(root + "/Phone/DCIM/100TEST/deeper/IMG_0009.JPG", 3, 3);
    WriteText(root + "/Phone/DCIM/notes.txt", "not a picture");
    WriteText(root + "/Card/Music/song.txt", "la");
    KQPDAddFolderDevice(root, "Gadget", kqpdFolderStorages);
    return "folder:" + root;
  }

  // The devices of a test live below this folder, so nothing outside it has to be cleaned up.
  TScratchDir dir_{"kqpd"};
  // Declared before box_, and therefore destroyed after it: the hook writes here for as long as it
  // is installed.
  std::vector<std::string> boxes_;
  std::optional<kqtest::THookScope> box_;
};

// Keeps the order of the object list, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> Names(TKQPortableDevices& pd) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < pd.ObjectCount(); ++i) out.push_back(pd.Objects(i).FriendlyName);
  return out;
}

TEST_F(PortableDevices, DirectoryBrowseListsStorageThenWholeTreeAsGphoto2Does) {
  const std::string cam = dir_ / "cam";
  MakeDirs(cam + "/DCIM/100TEST");
  MakeDirs(cam + "/DCIM/101TEST");
  MakeJpeg(cam + "/DCIM/100TEST/IMG_0001.JPG", 4, 4);
  MakeJpeg(cam + "/DCIM/100TEST/IMG_0002.JPG", 4, 4);
  MakeJpeg(cam + "/DCIM/101TEST/IMG_0100.JPG", 4, 4);
  MakeJpeg(cam + "/DCIM/top.jpg", 4, 4);
  KQPDAddFolderDevice(cam, "Camera", kqpdDirectoryBrowse);

  TKQPortableDevices pd;
  ASSERT_EQ(pd.DeviceCount(), 1);
  // The identifier is read from the list rather than composed, because a directory browse camera
  // does not use the "folder:" form.
  const std::string id = pd.Devices(0).ID;
  EXPECT_EQ(pd.Devices(0).FriendlyName, "Camera");
  EXPECT_FALSE(pd.Devices(0).IsDrive);

  // Without recursion, the top of the device holds just its one storage, shown as a folder.
  ASSERT_TRUE(pd.NavigateToFolderID(id, "", false)) << pd.LastError();
  ASSERT_EQ(pd.ObjectCount(), 1);
  EXPECT_EQ(pd.Objects(0).ObjectType, kqwFolder);

  ASSERT_TRUE(pd.NavigateToFolderID(id, "", true)) << pd.LastError();
  std::vector<std::string> files;
  for (int32_t i = 0; i < pd.ObjectCount(); ++i) {
    const TKQWPDObject o = pd.Objects(i);
    if (o.ObjectType == kqwFile) files.push_back(o.ID);
    // Pre-order: every object's folder came before it.
    const std::string parent = o.ID.substr(0, o.ID.rfind('/'));
    // Objects directly below the root have an empty parent: "/DCIM" cuts to "". They are left out
    // since no listed object carries that identifier. For "/DCIM/100TEST" the parent "/DCIM" must
    // be found at a smaller index.
    if (i > 0 && parent.size() > 1) {
      bool seen = false;
      for (int32_t j = 0; j < i; ++j) seen = seen || pd.Objects(j).ID == parent;
      EXPECT_TRUE(seen) << o.ID;
    }
  }
  // gphoto2 walks each folder's files, then its subfolders: our file order.
  const std::string listing =
      CaptureText("gphoto2 --camera 'Directory Browse' --port 'disk:" + cam + "' --list-files");
  std::vector<std::string> expected;
  // A folder line sets the folder for the numbered file lines that follow it. With folder
  // "/DCIM/100TEST", a line starting "#1" and naming IMG_0001.JPG yields
  // "/DCIM/100TEST/IMG_0001.JPG". The root folder is turned into an empty string so that its files
  // do not start with two slashes.
  std::regex folderLine("in folder '([^']*)'"), fileLine("^#[0-9]+ +([^ ]+)");
  std::string folder;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, folderLine)) folder = m[1];
    if (std::regex_search(line, m, fileLine))
      expected.push_back((folder == "/" ? "" : folder) + "/" + std::string(m[1]));
  }
  // Guards the comparison below: if the listing failed or its wording did not fit the expressions,
  // an empty expectation could otherwise agree with an empty result.
  ASSERT_EQ(expected.size(), 4u) << listing;
  EXPECT_EQ(files, expected);
}

TEST_F(PortableDevices, FindFilesOfTypeByExtensionAndDepth) {
  const std::string dev = MakePhone();
  TKQPortableDevices pd;
  const std::string dcim = pd.PathToFolderID(dev, "Phone\\DCIM");
  ASSERT_FALSE(dcim.empty()) << pd.LastError();
  struct Case {
    int32_t depth;
    std::vector<std::string> names;
  };
  // Depth counts the levels below the start folder: 0 stays in DCIM, 1 adds 100TEST, and -1 has no
  // limit and reaches deeper. The result is ordered by file name and not by folder, which is why
  // IMG_0003.jpeg from DCIM itself comes after the two files from 100TEST.
  for (const Case& c :
       {Case{0, {"IMG_0003.jpeg"}}, Case{1, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpeg"}},
        Case{-1, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpeg", "IMG_0009.JPG"}}}) {
    ASSERT_TRUE(pd.FindFilesOfType(dev, dcim, "*.jpg;*.jpeg", c.depth)) << pd.LastError();
    EXPECT_EQ(Names(pd), c.names) << "depth " << c.depth;
  }
  // The same search with another pattern shows that the type filter is not tied to pictures.
  ASSERT_TRUE(pd.FindFilesOfType(dev, dcim, "*.txt", -1));
  EXPECT_EQ(Names(pd), std::vector<std::string>{"notes.txt"});
  // Paths of a folder search start with the folder's identifier.
  EXPECT_EQ(pd.Objects(0).Path, dcim + "\\notes.txt");
}

// Matching ignores case and must cover the whole name, as the table shows.
TEST_F(PortableDevices, NamePatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Without a star the pattern has to equal the name: "img_1" fails on "IMG_1.JPG" since the
  // extension is left over. A star may stand for nothing or for a run of characters, so "*img*"
  // finds the middle of "My_IMG_1.jpg" while "img*" refuses "x_img.jpg".
  for (const Case& c : {Case{"*img*", "My_IMG_1.jpg", true}, Case{"img*", "x_img.jpg", false},
                        Case{"img*", "IMG_9.jpg", true}, Case{"img_1.jpg", "IMG_1.JPG", true},
                        Case{"img_1", "IMG_1.JPG", false}, Case{"*.JPG", "a.jpg", true},
                        Case{"", "a.jpg", false}, Case{"*", "a.jpg", true}, Case{"a", "", false}})
    EXPECT_EQ(KQWPDNameMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;

  const std::string dev = MakePhone();
  TKQPortableDevices pd;
  // An empty folder identifier searches the whole device. "*000*" fits IMG_0001.JPG through the
  // digits 0001, and the folder 100TEST does not fit.
  ASSERT_TRUE(pd.FindFilesByName(dev, "", "*000*", TKQWPDObjectTypes{kqwFile}, -1));
  EXPECT_EQ(Names(pd), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpeg",
                                                 "IMG_0009.JPG"}));
  // With both kinds allowed, folders are results too; "de*" fits just the folder below 100TEST.
  ASSERT_TRUE(pd.FindFilesByName(dev, "", "de*", KQWPDBothKinds(), -1));
  EXPECT_EQ(Names(pd), std::vector<std::string>{"deeper"});
}

TEST_F(PortableDevices, PathToFolderIdIgnoresCaseAndRefusesFiles) {
  const std::string dev = MakePhone();
  TKQPortableDevices pd;
  const std::string a = pd.PathToFolderID(dev, "Phone\\DCIM");
  EXPECT_FALSE(a.empty());
  // Different case and a trailing separator lead to the same identifier, so a looked-up identifier
  // carries the spelling found on the device and not the caller's.
  EXPECT_EQ(pd.PathToFolderID(dev, "phone\\dcim\\"), a);
  EXPECT_EQ(pd.PathToFolderID(dev, "Phone\\DCIM\\100TEST\\deeper"), a + "/100TEST/deeper");
  // The path exists but names a file. It is reported like a missing path, with the caller's own
  // text in the message.
  EXPECT_EQ(pd.PathToFolderID(dev, "Phone\\DCIM\\notes.txt"), "");
  EXPECT_EQ(pd.LastError(), "Unable to locate path: Phone\\DCIM\\notes.txt");
  // An empty path also gives an empty identifier, but it is not an error, and the message of the
  // failed call before it is cleared.
  EXPECT_EQ(pd.PathToFolderID(dev, ""), "");
  EXPECT_EQ(pd.LastError(), "");

  ASSERT_TRUE(pd.NavigateToFolderPath(dev, "Phone\\DCIM"));
  EXPECT_EQ(Names(pd), (std::vector<std::string>{"100TEST", "IMG_0003.jpeg", "notes.txt"}));
  EXPECT_TRUE(pd.ObjectIsFolder(0));
  EXPECT_TRUE(pd.CanNavigateToParent());
  // From Phone\DCIM the parent is the storage Phone, whose only entry is DCIM.
  ASSERT_TRUE(pd.NavigateToParent());
  EXPECT_EQ(Names(pd), std::vector<std::string>{"DCIM"});
  // A path that cannot be found makes the navigation fail with the same message as PathToFolderID.
  EXPECT_FALSE(pd.NavigateToFolderPath(dev, "Phone\\Nothing"));
  EXPECT_EQ(pd.LastError(), "Unable to locate path: Phone\\Nothing");

  // The active device: setting it again keeps the folder, another clears it.
  pd.SetActiveFolderID(a);
  pd.SetActiveDeviceID(dev);
  EXPECT_EQ(pd.ActiveFolderID(), a);
  // Switching to a device that cannot be opened still drops the old folder and its objects, so
  // nothing of the previous device remains to be mistaken for the new one. The failure is then
  // reported through LastError.
  pd.SetActiveDeviceID("folder:/elsewhere");
  EXPECT_EQ(pd.ActiveFolderID(), "");
  EXPECT_FALSE(pd.CanNavigateToParent());
  EXPECT_EQ(pd.ObjectCount(), 0);
  EXPECT_EQ(pd.LastError(), "Unable to open device (-2147024894)");
}

TEST_F(PortableDevices, WalkFollowsNoFolderLinks) {
  const std::string dev = MakePhone();
  const std::string dcim = dir_ / "gadget/Phone/DCIM";
  // This link points back to the folder that holds it, so a walk that followed it would descend
  // into the same tree again and again. The second link leads out of the device altogether.
  ASSERT_EQ(::symlink(dcim.c_str(), (dcim + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", (dcim + "/etc").c_str()), 0);
  TKQPortableDevices pd;
  ASSERT_TRUE(pd.NavigateToFolderID(dev, "", true));
  for (int32_t i = 0; i < pd.ObjectCount(); ++i) {
    EXPECT_EQ(pd.Objects(i).Path.find("loop"), std::string::npos) << pd.Objects(i).Path;
    EXPECT_EQ(pd.Objects(i).Path.find("etc"), std::string::npos) << pd.Objects(i).Path;
  }
  // Objects outside the device's storages are not served.
  TKQWPDObjectAdvancedProps props;
  // Identifiers on this device are plain local paths, so a caller could pass one for a file that
  // is not on the device.
  EXPECT_FALSE(pd.GetObjectAdvancedProps(dev, "/etc/passwd", props));
  // The text begins with a real storage path, so comparing prefixes alone would accept it.
  // Resolved, it climbs from DCIM to the gadget folder, enters Card, and then climbs three levels
  // to the folder above the scratch folder.
  EXPECT_FALSE(pd.GetObjectAdvancedProps(dev, dcim + "/../../Card/../../../etc", props));
}

TEST_F(PortableDevices, TransferAndProperties) {
  const std::string dev = MakePhone();
  const std::string folder = dir_ / "gadget/Phone/DCIM";
  std::vector<uint8_t> blob(2500);
  // The values wrap at 256. Since 7 is odd, 256 successive bytes all differ, which makes lost or
  // shifted data visible in the comparison.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  WriteFileBytes(folder + "/blob.bin", blob);
  TKQPortableDevices pd;

  ASSERT_TRUE(pd.CopyFileFromDevice(dev, folder + "/blob.bin", dir_ / "out.bin"));
  EXPECT_EQ(ReadFileBytes(dir_ / "out.bin"), blob);
  TMemoryStream* stream = new TMemoryStream();
  // Three bytes are already in the stream, so the copy has to append at the current position: 3 +
  // 2500 gives 2503. The position is then back at 0, ready for reading.
  stream->WriteBuffer("abc", 3);
  ASSERT_TRUE(pd.CopyStreamFromDevice(dev, folder + "/blob.bin", stream));
  EXPECT_EQ(stream->Size(), 2503);
  EXPECT_EQ(stream->Position(), 0);
  EXPECT_EQ(std::vector<uint8_t>(stream->Memory() + 3, stream->Memory() + 2503), blob);
  // The stream still belongs to the caller after the copy.
  delete stream;

  TKQWPDObjectAdvancedProps p;
  ASSERT_TRUE(pd.GetObjectAdvancedProps(dev, folder + "/100TEST/IMG_0001.JPG", p));
  // Either format is right here, as it depends on the kind of header convert put into the file.
  EXPECT_TRUE(p.ObjectFormat == _WPD_OBJECT_FORMAT_EXIF ||
              p.ObjectFormat == _WPD_OBJECT_FORMAT_JFIF);
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_IMAGE);
  EXPECT_EQ(p.SizeBytes, ReadFileBytes(folder + "/100TEST/IMG_0001.JPG").size());
  EXPECT_EQ(p.FriendlyName, "IMG_0001.JPG");
  EXPECT_EQ(p.ParentID, folder + "/100TEST");
  EXPECT_GT(p.DateModified, 40000.0);
  // The same structure is used again, so the call must overwrite what the picture left in it.
  ASSERT_TRUE(pd.GetObjectAdvancedProps(dev, folder + "/blob.bin", p));
  EXPECT_EQ(p.ObjectFormat, _WPD_OBJECT_FORMAT_UNSPECIFIED);
  EXPECT_EQ(p.ContentType, _WPD_CONTENT_TYPE_GENERIC_FILE);
  EXPECT_EQ(pd.LookupObjectFriendlyName(dev, folder), "DCIM");

  // Names of identifiers; unknown ones come back as given.
  EXPECT_EQ(KQWPDContentTypeName("{EF2107D5-A52A-4243-A26B-62D4176D7603}"),
            "WPD_CONTENT_TYPE_IMAGE");
  // A well-formed identifier that is not in the table comes back unchanged, as does text that is
  // no identifier at all.
  EXPECT_EQ(KQWPDContentTypeName("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
            "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(KQWPDContentTypeName("not an identifier"), "not an identifier");
  // The hexadecimal digits are accepted in lower case.
  EXPECT_EQ(KQWPDObjectFormatFromGUID("{38010000-ae6c-4804-98ba-c57b46965fe7}"),
            _WPD_OBJECT_FORMAT_EXIF);
  EXPECT_EQ(KQWPDObjectFormatFromGUID(""), _WPD_OBJECT_FORMAT_UNKNOWN);
  EXPECT_EQ(KQPDObjectFormats().size(), 60u);
  EXPECT_EQ(KQPDContentTypes().size(), 29u);

  // A file into the device and back.
  WriteText(dir_ / "up.txt", "uploaded");
  // The target is a folder; the new file takes the last part of the source's name, here up.txt.
  ASSERT_TRUE(pd.CopyFileToDevice(dev, folder, dir_ / "up.txt"));
  EXPECT_EQ(ReadFileBytes(folder + "/up.txt"), ReadFileBytes(dir_ / "up.txt"));
  // A source that cannot be opened raises an exception, unlike a problem on the device side, which
  // returns false.
  EXPECT_THROW(pd.CopyFileToDevice(dev, folder, dir_ / "missing.txt"), EFOpenError);
  // Put in place as every save is: a link planted on the storage where a
  // transfer's temporary file once went is never written through, and a pipe
  // with the upload's name is refused and stays a pipe.
  WriteText(dir_ / "outside.txt", "outside");
  const std::string planted = folder + "/.kq-transfer-up.txt";
  ASSERT_EQ(::symlink((dir_ / "outside.txt").c_str(), planted.c_str()), 0);
  // The text changes so that the second upload can be told from the first, which shows that an
  // existing file is replaced.
  WriteText(dir_ / "up.txt", "uploaded again");
  ASSERT_TRUE(pd.CopyFileToDevice(dev, folder, dir_ / "up.txt"));
  EXPECT_EQ(ReadFileBytes(folder + "/up.txt"), ReadFileBytes(dir_ / "up.txt"));
  EXPECT_EQ(ReadFileBytes(dir_ / "outside.txt"), std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
  ASSERT_EQ(::unlink(planted.c_str()), 0);
  WriteText(dir_ / "piped.txt", "piped");
  // Opening a pipe for writing blocks until someone reads from it, so an upload that simply opened
  // this name would hang here instead of failing.
  ASSERT_EQ(::mkfifo((folder + "/piped.txt").c_str(), 0600), 0);
  EXPECT_FALSE(pd.CopyFileToDevice(dev, folder, dir_ / "piped.txt"));
  struct stat piped;
  ASSERT_EQ(::stat((folder + "/piped.txt").c_str(), &piped), 0);
  EXPECT_TRUE(S_ISFIFO(piped.st_mode));
  ASSERT_EQ(::unlink((folder + "/piped.txt").c_str()), 0);

  // Three deletions at once.
  TStrings ids;
  ids.Add(folder + "/blob.bin");
  ids.Add(folder + "/up.txt");
  ids.Add(folder + "/notes.txt");
  std::string text;
  // The return value is the number of objects deleted, and -1 stands for failure.
  EXPECT_EQ(pd.DeleteFromDevice(dev, ids, false, text), 3);
  EXPECT_EQ(text, "The operation completed successfully.");
  EXPECT_FALSE(FileExists(folder + "/notes.txt"));
  // 100TEST still holds files and recursion is off, so the delete is refused as a whole and the
  // contents stay.
  EXPECT_EQ(pd.DeleteFromDevice(dev, folder + "/100TEST", false, text), -1);
  EXPECT_TRUE(FileExists(folder + "/100TEST/IMG_0001.JPG"));
  EXPECT_EQ(pd.DeleteFromDevice("folder:/nowhere", folder + "/100TEST", true), -1);

  TStrings lines;
  ASSERT_TRUE(pd.EnumDeviceProperties(dev, lines));
  EXPECT_EQ(lines[0], "Category Count: 1");
  EXPECT_EQ(lines[1], "Category 1: WPD_FUNCTIONAL_CATEGORY_STORAGE");
  // The two storages are Phone and Card; the one without DCIM counts as well.
  EXPECT_EQ(lines[2], "Category Objects Count: 2");
  // rfind with position 0 tests only the start of the string, so this asks whether the last line
  // begins with the given text.
  EXPECT_EQ(lines.Strings(lines.Count() - 1).rfind("Supported Commands: WPD_CATEGORY_COMMON,", 0),
            0u);
}

TEST_F(PortableDevices, WriteProtectedDeviceOpensReadOnly) {
  const std::string root = dir_ / "ro";
  MakeDirs(root + "/Card/DCIM");
  WriteText(root + "/Card/DCIM/a.txt", "a");
  // The last argument makes the device write protected. Browsing must still work while changes are
  // refused.
  KQPDAddFolderDevice(root, "Locked", kqpdFolderStorages, true);
  TKQPortableDevices pd;
  std::vector<std::string> log;
  pd.SetOnLog([&](TObject*, const std::string& s) { log.push_back(s); });
  ASSERT_TRUE(pd.NavigateToFolderPath("folder:" + root, "Card\\DCIM"));
  EXPECT_EQ(Names(pd), std::vector<std::string>{"a.txt"});
  // The messages are checked by position, so connecting must report its three steps in this order
  // and before anything else.
  EXPECT_EQ(log[0], "Connecting to: folder:" + root);
  EXPECT_EQ(log[1], "DeviceValues: Valid");
  EXPECT_EQ(log[2], "Connected to: folder:" + root);
  // The delete reports failure, and the check after it makes sure the file was not removed all the
  // same.
  EXPECT_EQ(pd.DeleteFromDevice("folder:" + root, root + "/Card/DCIM/a.txt", false), -1);
  EXPECT_TRUE(FileExists(root + "/Card/DCIM/a.txt"));
}

TEST_F(PortableDevices, CameraFolderSources) {
  MakePhone();
  const std::string cam = dir_ / "cam";
  MakeDirs(cam + "/DCIM/100TEST");
  MakeJpeg(cam + "/DCIM/100TEST/IMG_0001.JPG", 4, 4);
  KQPDAddFolderDevice(cam, "Camera", kqpdDirectoryBrowse);
  // A mounted volume holding DCIM, and one without.
  const std::string vol = dir_ / "CARD_E";
  MakeDirs(vol + "/DCIM/100CANON");
  MakeDirs(dir_ / "usbstick/files");
  // The lines have the layout of /proc/self/mounts: device, mount point, file system type, options
  // and two numbers. Only the first mount point has a DCIM folder; the last line is a mount that
  // is no storage volume.
  WriteText(dir_ / "mounts", "/dev/sdz1 " + vol + " vfat rw 0 0\n/dev/sdz2 " + (dir_ / "usbstick") +
                                 " vfat rw 0 0\nproc /proc proc rw 0 0\n");
  KQPDSetMountTable(dir_ / "mounts");

  TKQDcimAcquire acq(nullptr);
  // The volume, the Phone storage and the camera each hold DCIM. The Card storage and the second
  // volume do not, so they are no sources.
  ASSERT_EQ(acq.SourceCount(), 3);
  EXPECT_EQ(acq.SelectedSource(), 0);
  const TKQPortableDevicesSource volume = acq.Sources(0);
  EXPECT_EQ(volume.Name, "CARD_E");
  EXPECT_TRUE(volume.IsDrive);
  EXPECT_EQ(volume.Path, "CARD_E\\DCIM\\");
  EXPECT_EQ(volume.FolderID, vol + "/DCIM");
  const TKQPortableDevicesSource phone = acq.Sources(1);
  // A phone's source is named by device and storage together, whereas the volume and the camera go
  // by a single name.
  EXPECT_EQ(phone.Name, "Gadget Phone");
  EXPECT_EQ(phone.Path, "Phone\\DCIM\\");
  EXPECT_EQ(phone.DeviceName, "Gadget");
  EXPECT_FALSE(phone.IsDrive);
  EXPECT_EQ(acq.Sources(2).Name, "Camera");
  EXPECT_EQ(acq.Sources(2).FolderID, "/DCIM");
  // An index past the end gives an empty source instead of failing.
  EXPECT_EQ(acq.Sources(3).Name, "");

  EXPECT_EQ(acq.SourceNameToIndex("gadget phone"), 1);
  // The device name alone also finds a source, ignoring case like the full name does.
  EXPECT_EQ(acq.SourceNameToIndex("GADGET"), 1);
  EXPECT_EQ(acq.SourceNameToIndex("camera"), 2);
  // Both "CARD_E" and "Camera" begin with this letter, but a name has to match in full.
  EXPECT_EQ(acq.SourceNameToIndex("C"), -1);
  EXPECT_EQ(acq.SourceNameToIndex(""), -1);
  acq.SetSelectedSource(2);
  EXPECT_EQ(acq.SelectedSource(), 2);
  // There is no source 7, so the call changes nothing and the earlier selection stays.
  acq.SetSelectedSource(7);
  EXPECT_EQ(acq.SelectedSource(), 2);

  KQPDClearFolderDevices();
  KQPDSetMountTable("");
  // The sources have been cleared, so a new object finds none: the selection is -1, and acquiring
  // fails with a message box even though no bitmap was touched.
  TKQDcimAcquire none(nullptr);
  EXPECT_EQ(none.SourceCount(), 0);
  EXPECT_EQ(none.SelectedSource(), -1);
  TKQBitmap bmp;
  EXPECT_FALSE(none.Acquire(&bmp, nullptr));
  EXPECT_EQ(boxes_, std::vector<std::string>{
                        "Error encountered retrieving your images: No device available"});
}

TEST_F(PortableDevices, AcquireStopsAfterFirstImageAndSkipsFilesThatDoNotLoad) {
  MakePhone();
  // Sorted first, and no picture: passed over.
  WriteText(dir_ / "gadget/Phone/DCIM/100TEST/IMG_0000.JPG", "broken");
  TKQDcimAcquire acq(nullptr);
  int streams = 0;
  // Counts how many files were opened, by the message logged for each stream; the comparison adds
  // 1 or 0.
  acq.SetOnLog([&](TObject*, const std::string& s) { streams += s == "Stream: Valid"; });
  TKQBitmap bmp;
  TIOParamsVals params(nullptr);
  ASSERT_TRUE(acq.Acquire(&bmp, &params));
  // Size and resolution identify the picture as IMG_0001.JPG, the first by name that can be
  // loaded.
  EXPECT_EQ(bmp.Width(), 12);
  EXPECT_EQ(bmp.Height(), 8);
  EXPECT_EQ(params.DpiX(), 150);
  // One stream is the broken file and the other IMG_0001.JPG, so the run ended there without
  // opening a third.
  EXPECT_EQ(streams, 2);
  EXPECT_TRUE(boxes_.empty());

  // Every image through the callback; the broken file is nobody's image.
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> progress;
  // This form passes each picture to a callback instead of stopping at the first one.
  ASSERT_TRUE(acq.Acquire([&](TKQBitmap* b, TObject*&, int32_t,
                              int32_t) { sizes.emplace_back(b->Width(), b->Height()); },
                          [&](TObject*, int per) { progress.push_back(per); }));
  // The order is that of the names: IMG_0001, IMG_0002, IMG_0003, IMG_0009. The sizes were chosen
  // to differ so that each picture can be recognised.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{12, 8}, {20, 10}, {5, 5}, {3, 3}}));
  // Five files take part, since the broken one counts too. A first 0 comes before any file, then
  // file i reports i * 100 / 5, which gives 0, 20, 40, 60 and 80.
  EXPECT_EQ(progress, (std::vector<int>{0, 0, 20, 40, 60, 80}));

  // The device holds no such file. Finding nothing is a failure with its own message, distinct
  // from having no device.
  acq.SetAcquireFormats("*.png");
  EXPECT_FALSE(acq.Acquire(&bmp, nullptr));
  EXPECT_EQ(boxes_, std::vector<std::string>{"No images were found on the specified device."});
}

TEST_F(PortableDevices, CopyImagesCopiesAndDeletesEachFileAfterItsCopy) {
  MakePhone();
  const std::string dcim = dir_ / "gadget/Phone/DCIM";
  // A device name with the other separator: only its last part is used here.
  MakeJpeg(dcim + "/100TEST/..\\..\\IMG_0005.JPG", 6, 6);
  // The contents are kept now because the run deletes the files. A backslash is an ordinary
  // character in a local file name, so the fourth entry is a file inside 100TEST and not a path
  // leading up.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> originals;
  for (const char* f : {"100TEST/IMG_0001.JPG", "100TEST/IMG_0002.JPG", "IMG_0003.jpeg",
                        "100TEST/..\\..\\IMG_0005.JPG", "100TEST/deeper/IMG_0009.JPG"})
    originals.emplace_back(f, ReadFileBytes(dcim + "/" + f));

  TKQDcimAcquire acq(nullptr);
  const std::string out = dir_ / "out";
  MakeDirs(out);
  // Sorted by name: the name with separators comes first.
  std::vector<std::string> order = {"100TEST/..\\..\\IMG_0005.JPG", "100TEST/IMG_0001.JPG",
                                    "100TEST/IMG_0002.JPG", "IMG_0003.jpeg",
                                    "100TEST/deeper/IMG_0009.JPG"};
  int calls = 0;
  ASSERT_TRUE(acq.CopyImages(
      out,
      [&](TObject*, int) {
        // At each file's turn the earlier ones are gone and it is still there.
        for (int i = 0; i < calls - 1; ++i) EXPECT_FALSE(FileExists(dcim + "/" + order[i]));
        // Call 0 comes before any file, so call n is the turn of order[n - 1]. At call 3, for
        // instance, the first two files must be gone and the third still present: each delete
        // waits for its own copy, and the next file waits for that delete.
        if (calls > 0) EXPECT_TRUE(FileExists(dcim + "/" + order[calls - 1])) << calls;
        ++calls;
      },
      true));
  // Five files and the one call before them.
  EXPECT_EQ(calls, 6);
  for (auto& [name, bytes] : originals) {
    // Both separators are cut at, so "..\..\IMG_0005.JPG" is expected as IMG_0005.JPG in the
    // output folder and nowhere above it.
    const std::string base = name.substr(name.find_last_of("/\\") + 1);
    EXPECT_EQ(ReadFileBytes(out + "/" + base), bytes) << base;
    EXPECT_FALSE(FileExists(dcim + "/" + name));
  }
  // Exactly the five pictures arrive, with no leftover beside them. The text file matches no
  // picture format, so it is neither copied nor deleted.
  EXPECT_EQ(FolderEntries(out).size(), 5u);
  EXPECT_TRUE(FileExists(dcim + "/notes.txt"));
}

TEST_F(PortableDevices, CopyFailureAndAbortStopTheRun) {
  MakePhone();
  const std::string dcim = dir_ / "gadget/Phone/DCIM";
  TKQDcimAcquire acq(nullptr);
  WriteText(dir_ / "plainfile", "x");
  // The target is a file and not a folder, so the first copy fails. Deleting is switched on, and
  // the originals must survive because none of them was copied.
  EXPECT_FALSE(acq.CopyImages(dir_ / "plainfile", nullptr, true));
  // One box and not one per file: the run ends at the first failure.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("Error encountered retrieving your images: ", 0), 0u) << boxes_[0];
  for (const char* f : {"100TEST/IMG_0001.JPG", "100TEST/IMG_0002.JPG", "IMG_0003.jpeg"})
    EXPECT_TRUE(FileExists(dcim + "/" + f)) << f;

  const std::string out = dir_ / "out";
  MakeDirs(out);
  ASSERT_TRUE(acq.CopyImages(
      out,
      [&](TObject*, int per) {
        // With four pictures the reports are 0, 0, 25 and so on, so the abort is set at the second
        // file's turn. That file is still finished and the third is not started, which leaves two
        // files.
        if (per > 0) acq.SetAborting(true);
      },
      false));
  EXPECT_EQ(FolderEntries(out).size(), 2u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- storages as boundaries

// The three kinds of device whose storages are local folders.
enum TStorageDevice { sdFolderStorages, sdVolume, sdCamera };

// Pairs a device kind with the name that failure traces show for it.
struct TStorageKind {
  const char* Name;
  TStorageDevice Device;
};

const TStorageKind kStorageKinds[] = {
    {"folder storages", sdFolderStorages},
    {"mounted volume", sdVolume},
    {"camera on a local folder", sdCamera},
};

// A device with one storage holding DCIM: its identifier, the storage's
// local folder and how the device names a local path in it.
struct TStorageDeviceSetup {
  // ID is what the library calls take, while Storage is the local folder in which the tests plant
  // and inspect files.
  std::string ID, Storage;
  std::function<std::string(const std::string&)> ObjectID;  // from a path below Storage
};

// Registers the device for the whole process. Callers clear the folder devices and the mount table
// first; the camera case depends on that, as it takes the identifier of the first device in the
// list.
TStorageDeviceSetup MakeStorageDevice(const TStorageKind& Kind, const std::string& Root,
                                      const std::string& MountTable) {
  TStorageDeviceSetup d;
  switch (Kind.Device) {
    case sdFolderStorages:
      // Here the storage lies one level below Root. For the other two kinds Root is itself the
      // storage.
      d.Storage = Root + "/Phone";
      MakeDirs(d.Storage + "/DCIM");
      KQPDAddFolderDevice(Root, "Gadget", kqpdFolderStorages);
      d.ID = "folder:" + Root;
      // The storage path is captured by value, so the function stays usable after d has been
      // returned and copied.
      d.ObjectID = [s = d.Storage](const std::string& p) { return s + p; };
      break;
    case sdVolume:
      d.Storage = Root;
      MakeDirs(d.Storage + "/DCIM");
      WriteText(MountTable, "/dev/sdz1 " + Root + " vfat rw 0 0\n");
      KQPDSetMountTable(MountTable);
      d.ID = "volume:" + Root;
      d.ObjectID = [s = d.Storage](const std::string& p) { return s + p; };
      break;
    case sdCamera: {
      d.Storage = Root;
      MakeDirs(d.Storage + "/DCIM");
      KQPDAddFolderDevice(Root, "Camera", kqpdDirectoryBrowse);
      TKQPortableDevices pd;
      // The identifier is taken from a temporary device list, as it does not follow from the
      // folder's path alone in this code.
      d.ID = pd.Devices(0).ID;
      // The camera names objects from its own root: "/DCIM" stays "/DCIM", where the other kinds
      // put the local storage path in front.
      d.ObjectID = [](const std::string& p) { return p; };
      break;
    }
  }
  return d;
}

// lstat looks at the name itself and does not follow it, so a link whose target is missing is
// still recognised. A name that does not exist gives false.
bool IsLink(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An upload writes the storage's own folder and nothing outside it, whatever
// was planted there: a link at the name is replaced by the file, a second
// name of a file outside gets a file of its own, a link to a folder outside
// takes nothing, and a pipe stays a pipe.
TEST_F(PortableDevices, UploadsStayInTheirStorage) {
  struct TRow {
    const char* Name;
    // Plants what the row is about in the storage's DCIM (Outside: the
    // folder outside the device); the upload goes to DCIM + Folder.
    std::function<void(const std::string& Dcim, const std::string& Outside)> Plant;
    const char* Folder;
    bool Uploads;
  };
  const TRow rows[] = {
      {"a new name", [](const std::string&, const std::string&) {}, "", true},
      {"an earlier file",
       [](const std::string& d, const std::string&) { WriteText(d + "/up.jpg", "earlier"); }, "",
       true},
      {"a link at the name to a file outside",
       [](const std::string& d, const std::string& o) {
         // An ASSERT that fails in here leaves only this lambda; the loop below checks
         // HasFatalFailure for that reason.
         ASSERT_EQ(::symlink((o + "/kept.txt").c_str(), (d + "/up.jpg").c_str()), 0);
       },
       "", true},
      {"a link at the name to a missing file outside",
       [](const std::string& d, const std::string& o) {
         // Writing through this link would create made.txt in the outside folder, which the
         // listing of that folder would reveal.
         ASSERT_EQ(::symlink((o + "/made.txt").c_str(), (d + "/up.jpg").c_str()), 0);
       },
       "", true},
      {"a second name of a file outside",
       [](const std::string& d, const std::string& o) {
         // A hard link shares its contents with kept.txt, and lstat sees a regular file. Writing
         // in place would therefore change the outside file, so the upload has to put a new file
         // under the name.
         ASSERT_EQ(::link((o + "/kept.txt").c_str(), (d + "/up.jpg").c_str()), 0);
       },
       "", true},
      {"a link to a folder outside",
       [](const std::string& d, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), (d + "/out").c_str()), 0);
       },
       "/out", false},
      {"a link to the folder above the storage",
       [](const std::string& d, const std::string&) {
         // The link is resolved from DCIM. With a storage at device/Phone it leads to device, and
         // with a storage at device it leads to the scratch folder itself; both places are checked
         // for a stray up.jpg below.
         ASSERT_EQ(::symlink("../..", (d + "/up").c_str()), 0);
       },
       "/up", false},
      {"a named pipe at the name",
       [](const std::string& d, const std::string&) {
         ASSERT_EQ(::mkfifo((d + "/up.jpg").c_str(), 0600), 0);
       },
       "", false},
  };
  std::vector<uint8_t> picture(3000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31 + 7);
  for (const TStorageKind& kind : kStorageKinds) {
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::string(kind.Name) + ": " + row.Name);
      // Every combination gets its own folder, so what one row plants cannot affect the next. The
      // registrations are cleared as well, since they still name the previous row's folder.
      TScratchDir dir("kqstore");
      KQPDClearFolderDevices();
      KQPDSetMountTable("");
      const std::string outside = dir / "outside", source = dir / "source/up.jpg";
      MakeDirs(outside);
      MakeDirs(dir / "source");
      WriteText(outside + "/kept.txt", "outside");
      WriteFileBytes(source, picture);
      const TStorageDeviceSetup dev = MakeStorageDevice(kind, dir / "device", dir / "mounts");
      const std::string dcim = dev.Storage + "/DCIM";
      row.Plant(dcim, outside);
      // If the planting failed, the row would prove nothing, so the test ends here.
      if (HasFatalFailure()) return;

      TKQPortableDevices pd;
      const bool uploaded =
          pd.CopyFileToDevice(dev.ID, dev.ObjectID("/DCIM" + std::string(row.Folder)), source);
      EXPECT_EQ(uploaded, row.Uploads) << pd.LastError();
      // Nothing outside the storage changed.
      std::vector<std::string> there = FolderEntries(outside);
      std::sort(there.begin(), there.end());
      EXPECT_EQ(there, std::vector<std::string>{"kept.txt"});
      EXPECT_EQ(ReadFileBytes(outside + "/kept.txt"),
                std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
      EXPECT_FALSE(FileExists(dir / "up.jpg"));
      EXPECT_FALSE(FileExists(dir / "device/up.jpg"));
      const std::string name = dcim + row.Folder + "/up.jpg";
      if (row.Uploads) {
        // An upload that wrote through the link would leave it in place, even with the right bytes
        // behind it.
        EXPECT_FALSE(IsLink(name));
        EXPECT_EQ(ReadFileBytes(name), picture);
      } else if (std::string(row.Folder).empty()) {
        // Among the refused rows, only the pipe has an empty Folder. lstat shows what is at the
        // name without opening the pipe.
        struct stat st;
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
      }
      // No temporary file is left beside the name.
      for (const std::string& e : FolderEntries(dcim))
        EXPECT_EQ(e.find(".tmp"), std::string::npos) << e;
    }
  }
}

// A delete removes nothing outside the storage: a path through a link to a
// folder outside names nothing, a link goes itself and never what it points
// to, and a folder emptied for its own removal loses its links, not their
// folders' files.
TEST_F(PortableDevices, DeletesStayInTheirStorage) {
  struct TRow {
    const char* Name;
    std::function<void(const std::string& Dcim, const std::string& Outside)> Plant;
    // Appended to DCIM and then put into the device's own form by ObjectID.
    const char* Object;  // below DCIM
    bool Recursive;
    const char* Gone;  // what the delete removes from DCIM (empty: nothing)
  };
  const TRow rows[] = {
      {"a file through a link to a folder outside",
       [](const std::string& d, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), (d + "/out").c_str()), 0);
       },
       "/out/kept.txt", false, ""},
      {"a folder through a link to a folder outside",
       [](const std::string& d, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), (d + "/out").c_str()), 0);
         // This folder is empty, so removing it through the link would succeed if the path were
         // followed.
         MakeDirs(o + "/inner");
       },
       "/out/inner", true, ""},
      {"a link to a file outside",
       [](const std::string& d, const std::string& o) {
         ASSERT_EQ(::symlink((o + "/kept.txt").c_str(), (d + "/lnk.txt").c_str()), 0);
       },
       "/lnk.txt", false, "lnk.txt"},
      {"a folder holding a link to a folder outside",
       [](const std::string& d, const std::string& o) {
         // The folder holds both a file of its own and a link, so the recursive delete must remove
         // the one and unlink the other without entering it.
         MakeDirs(d + "/sub");
         WriteText(d + "/sub/own.txt", "own");
         ASSERT_EQ(::symlink(o.c_str(), (d + "/sub/out").c_str()), 0);
       },
       "/sub", true, "sub"},
  };
  for (const TStorageKind& kind : kStorageKinds) {
    // The camera's driver lists no links: it deletes none and refuses what holds one.
    if (kind.Device == sdCamera) continue;
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::string(kind.Name) + ": " + row.Name);
      TScratchDir dir("kqstore");
      KQPDClearFolderDevices();
      KQPDSetMountTable("");
      const std::string outside = dir / "outside";
      MakeDirs(outside);
      WriteText(outside + "/kept.txt", "outside");
      const TStorageDeviceSetup dev = MakeStorageDevice(kind, dir / "device", dir / "mounts");
      const std::string dcim = dev.Storage + "/DCIM";
      row.Plant(dcim, outside);
      if (HasFatalFailure()) return;
      // Taken after the planting, so the planted entry is part of the expected state.
      std::vector<std::string> before = FolderEntries(dcim);
      const std::vector<std::string> outsideBefore = FolderEntries(outside);

      TKQPortableDevices pd;
      const int32_t deleted = pd.DeleteFromDevice(
          dev.ID, dev.ObjectID("/DCIM" + std::string(row.Object)), row.Recursive);
      // An empty Gone means that the delete must be refused. Otherwise the result is 1, even for a
      // folder with contents, because it counts the object named in the call and not what was
      // inside.
      EXPECT_EQ(deleted, *row.Gone ? 1 : -1);
      EXPECT_EQ(ReadFileBytes(outside + "/kept.txt"),
                std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
      EXPECT_EQ(FolderEntries(outside), outsideBefore);
      // The entry is there to be found, since the row's Plant made it. What is left must match the
      // folder exactly, which also catches a delete that took too much.
      if (*row.Gone) before.erase(std::find(before.begin(), before.end(), std::string(row.Gone)));
      std::vector<std::string> after = FolderEntries(dcim);
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(after, before);
    }
  }
}

// An upload never leaves its storage while the folder it goes to is swapped
// for a link to a folder outside and back, over and over, by another thread:
// whenever the swap falls between the folder's check and the file's creation
// or rename, the file must still land in the storage's own folder, or not at
// all. The verdict does not depend on where the swaps fall.
TEST_F(PortableDevices, UploadsStayInTheirStorageWhileAFolderIsSwapped) {
  std::vector<uint8_t> picture(2000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13 + 5);
  for (const TStorageKind& kind : kStorageKinds) {
    SCOPED_TRACE(kind.Name);
    TScratchDir dir("kqswap");
    KQPDClearFolderDevices();
    KQPDSetMountTable("");
    const std::string outside = dir / "outside", source = dir / "source/up.jpg";
    MakeDirs(outside);
    MakeDirs(dir / "source");
    WriteText(outside + "/kept.txt", "outside");
    WriteFileBytes(source, picture);
    const TStorageDeviceSetup dev = MakeStorageDevice(kind, dir / "device", dir / "mounts");
    // Both names lie in the same folder, so a swap is a plain rename and happens in one step.
    const std::string folder = dev.Storage + "/DCIM/sub", away = dev.Storage + "/DCIM/sub.away";
    MakeDirs(folder);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      // The flag is read only between rounds. A round that runs through puts the real folder back,
      // so after the join the name is a folder again and the checks can look into it.
      while (!stop.load()) {
        if (::rename(folder.c_str(), away.c_str()) != 0) break;
        const bool linked = ::symlink(outside.c_str(), folder.c_str()) == 0;
        ++swaps;
        if (linked && ::unlink(folder.c_str()) != 0) break;
        if (::rename(away.c_str(), folder.c_str()) != 0) break;
      }
    });
    // Refused uploads are expected here, so they are only counted. Nothing in this loop may return
    // early: destroying a thread that has not been joined would end the process.
    int uploaded = 0;
    for (int i = 0; i < 400; ++i) {
      TKQPortableDevices pd;
      if (pd.CopyFileToDevice(dev.ID, dev.ObjectID("/DCIM/sub"), source)) ++uploaded;
    }
    // The flag must be set before the join, or the thread would go on swapping and the join would
    // not return. The checks wait until the folder stands still.
    stop.store(true);
    swapper.join();
    // Without a single swap the uploads would have met no race and the test would show nothing.
    ASSERT_GT(swaps.load(), 0);
    // A round that broke off halfway could leave the link in place, and the checks below would
    // then read the outside folder by mistake.
    ASSERT_FALSE(IsLink(folder));
    // Nothing reached the folder outside, neither the file nor a temporary one.
    EXPECT_EQ(FolderEntries(outside), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(ReadFileBytes(outside + "/kept.txt"),
              std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    // What did land is whole and in the storage's folder, with no temporary file beside it.
    if (uploaded > 0) EXPECT_EQ(ReadFileBytes(folder + "/up.jpg"), picture);
    // If no upload succeeded, the folder may be empty, and this loop then has nothing to check.
    for (const std::string& e : FolderEntries(folder)) EXPECT_EQ(e, "up.jpg");
  }
}

TEST_F(PortableDevices, DeviceListNamesAndHidesEmptyDevices) {
  MakeDirs(dir_ / "empty");
  MakeDirs(dir_ / "full/Storage");
  // A device whose root has no folder has no storage, yet it is listed as long as empty devices
  // are not hidden.
  KQPDAddFolderDevice(dir_ / "empty", "Nothing", kqpdFolderStorages);
  KQPDAddFolderDevice(dir_ / "full", "", kqpdFolderStorages);
  TKQPortableDevices pd;
  ASSERT_EQ(pd.DeviceCount(), 2);
  // The second device was registered without a name, so its identifier serves as one.
  EXPECT_EQ(pd.Devices(1).FriendlyName, "folder:" + (dir_ / "full"));
  EXPECT_EQ(pd.LookupDeviceFriendlyName("folder:" + (dir_ / "empty")), "Nothing");
  EXPECT_EQ(pd.DeviceIDToIndex("folder:" + (dir_ / "full")), 1);
  EXPECT_EQ(pd.DeviceIDToIndex("folder:/x"), -1);
  // As with sources, an index past the end gives an empty entry.
  EXPECT_EQ(pd.Devices(2).ID, "");
  pd.SetHideEmptyDevices(true);
  // The list is read again after the setting changes. The device without a storage then drops out,
  // and the other moves up from index 1 to 0.
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 1);
  EXPECT_EQ(pd.Devices(0).ID, "folder:" + (dir_ / "full"));
}

}  // namespace
