// The library installed into scratch prefixes, in both kinds (the static
// archive and the shared library, linked from this build's objects), and
// used by programs outside the source tree: one built with the CMake
// package (tests/data/install_example), one with the README's own lines.
// The example loads a 12-bit JPEG DICOM (dcmtk), a DNG and a JPEG tagged by
// exiftool to the pixels this build decodes, and answers metadata queries
// with exiftool's values; without the module folder each fails, naming the
// missing module. Programs started by name find the modules from the
// loader's facts only, never from the current folder or their own folder.
//
// Runs as the ctest entry "install", which names the build tree to install
// (KQ_INSTALL_BUILD) and its C++ compiler (KQ_INSTALL_CXX); elsewhere the
// test is skipped.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "platform/form.h"
#include "proc/pictrel_proc.h"
#include "support/dng_files.h"
#include "support/files.h"
#include "support/library.h"
#include "support/module_files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// The installed module folder: one per major release, so that releases of
// another major version installed in the same prefix keep their own.
const std::string kModuleFolder = "lib/pictrel-" + std::to_string(PICTREL_VERSION_MAJOR);

// Runs a shell command (bash); its output (both streams) and whether it
// succeeded.
struct TInstallRun {
  bool ok;
  std::string output;
};
TInstallRun InstallRun(const std::string& Command) {
  std::string out =
      CaptureText("bash -c " + ShellQuoted("(" + Command + ") 2>&1; echo \"[exit $?]\""));
  const std::string tail = "[exit 0]\n";
  const bool ok =
      out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  return {ok, out};
}

// The pixel file the example writes, made here from this build's load.
std::vector<uint8_t> InstallPixels(const std::string& Picture, int32_t& Width, int32_t& Height) {
  TPictrelIO io(nullptr);
  if (!io.LoadFromFileAuto(Picture)) return {};
  TKQBitmap& b = *io.KQBitmap();
  Width = b.Width();
  Height = b.Height();
  const std::string head = std::to_string(b.Width()) + " " + std::to_string(b.Height()) + " " +
                           std::to_string(b.BitCount()) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  const size_t row = (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.Scanline(y));
    out.insert(out.end(), p, p + row);
  }
  return out;
}

// A 16 x 24 grey picture of 12-bit samples as DICOM's extended JPEG.
bool MakeTwelveBitDicom(const TScratchDir& Dir, const std::string& Out) {
  std::string dump =
      "(0008,0016) UI =SecondaryCaptureImageStorage\n(0028,0002) US 1\n"
      "(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 16\n(0028,0011) US 24\n"
      "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
      "(7fe0,0010) OW ";
  char word[8];
  for (int i = 0; i < 16 * 24; ++i) {
    std::snprintf(word, sizeof word, "%s%04x", i ? "\\" : "", ((i * 29) ^ (i / 16 * 77)) & 0xFFF);
    dump += word;
  }
  dump += "\n";
  WriteFileBytes(Dir / "native.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  return RunTool("dump2dcm -q " + (Dir / "native.dump") + " " + (Dir / "native.dcm")) &&
         RunTool("dcmcjpeg +ee +q 95 " + (Dir / "native.dcm") + " " + Out);
}

struct TInstallPicture {
  const char* name;
  const char* module;  // the module its load needs
  const char* saved;   // what the example saves it as
};

// JPEG 2000 saves bind the system's library at run time (no program links it).
const TInstallPicture kInstallPictures[] = {
    {"twelve.dcm", "libkq_jpeg12.so", "saved.jp2"},
    {"camera.dng", "libkq_raw.so", "saved.bmp"},
    {"tagged.jpg", nullptr, "saved.bmp"},
};

// Query paths of the tagged JPEG and the exiftool tag whose value each
// answers (rationals as exiftool prints them, the rest as numbers).
const std::pair<const char*, const char*> kInstallQueries[] = {
    {"/app1/ifd/{ushort=271}", "Make"},         {"/app1/ifd/{ushort=272}", "Model"},
    {"/app1/ifd/{ushort=274}", "Orientation#"}, {"/app1/ifd/exif/{ushort=33434}", "ExposureTime"},
    {"/app1/ifd/exif/{ushort=34855}", "ISO"},
};

// One installed kind of the library and the example built against it.
struct TInstallKind {
  std::string name;  // "static" or "shared"
  std::string prefix;
  std::string example;
};

// Everything the tests share, made once: the prefixes, the examples and
// the pictures. Failure holds what went wrong (empty when all is there).
struct TInstallation {
  std::unique_ptr<TScratchDir> dir;
  std::string build, cxx, linker, failure;
  std::vector<TInstallKind> kinds;
  std::string queries, expected;  // the query arguments, exiftool's answers
};

std::string CacheValue(const std::string& Build, const std::string& Name) {
  const std::vector<uint8_t> bytes = ReadFileBytes(Build + "/CMakeCache.txt");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(Name + ":", 0) == 0) return line.substr(line.find('=') + 1);
  return {};
}

void Install(TInstallation& I) {
  TScratchDir& dir = *I.dir;
  const auto fail = [&I](const std::string& What, const TInstallRun& Run) {
    I.failure = What + ":\n" + Run.output;
  };
  // The build's own kind, installed whole; beside it the other kind made
  // from the same objects (the shared library of a static build, the
  // archive of a shared one), with the headers and the modules.
  const bool sharedBuild = CacheValue(I.build, "KQ_SHARED") == "ON";
  TInstallKind own{sharedBuild ? "shared" : "static", dir / (sharedBuild ? "shared" : "static"),
                   ""};
  TInstallRun run =
      InstallRun("cmake --install " + ShellQuoted(I.build) + " --prefix " + own.prefix);
  if (!run.ok) return fail("install", run);
  I.kinds.push_back(own);
  {
    const std::string other = sharedBuild ? "static" : "shared";
    const std::string prefix = dir / other;
    run = InstallRun("cmake --build " + ShellQuoted(I.build) + " --target " +
                     (sharedBuild ? "pictrel_internal" : "pictrel_shared") + " && " +
                     "for c in headers modules " + other + "_kind; do cmake --install " +
                     ShellQuoted(I.build) + " --prefix " + prefix +
                     " --component $c || exit 1; done");
    if (!run.ok) return fail("install of the " + other + " kind", run);
    I.kinds.push_back({other, prefix, ""});
  }

  // The example's sources in a folder of their own, built against each kind.
  const std::string src = dir / "src";
  if (!RunTool("mkdir -p " + src + " && cp " +
               ShellQuoted(SourcePath("tests/data/install_example/CMakeLists.txt")) + " " +
               ShellQuoted(SourcePath("tests/data/install_example/example.cpp")) + " " +
               ShellQuoted(SourcePath("tests/data/install_example/plugin.cpp")) + " " + src))
    return fail("copy of the example", {false, ""});
  for (TInstallKind& k : I.kinds) {
    const std::string out = dir / ("build-" + k.name);
    run =
        InstallRun("cmake -S " + src + " -B " + out + " -G Ninja -DCMAKE_PREFIX_PATH=" + k.prefix +
                   " -DCMAKE_CXX_COMPILER=" + ShellQuoted(I.cxx) + " -DCMAKE_EXE_LINKER_FLAGS=" +
                   ShellQuoted(I.linker) + " -DCMAKE_MODULE_LINKER_FLAGS=" + ShellQuoted(I.linker) +
                   " && cmake --build " + out);
    if (!run.ok) return fail("example against the " + k.name + " kind", run);
    k.example = out + "/example";
  }

  // The pictures.
  if (!MakeTwelveBitDicom(dir, dir / "twelve.dcm")) return fail("dcmtk", {false, ""});
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  if (!RunTool("convert -size 20x12 gradient:red-blue -type TrueColor " + (dir / "tagged.jpg") +
               " && exiftool -q -overwrite_original -Make=Velk '-Model=TW 1' "
               "-Orientation#=6 -ExposureTime=1/250 -ISO=200 " +
               (dir / "tagged.jpg")))
    return fail("tagged picture", {false, ""});
  std::vector<uint8_t> noise(3000);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteFileBytes(dir / "noise.dat", noise);
  for (const auto& [path, tag] : kInstallQueries) {
    I.queries += std::string(" '") + path + "'";
    const std::string value =
        CaptureText("exiftool -s3 -" + std::string(tag) + " " + (dir / "tagged.jpg"));
    I.expected += std::string(path) + "=" + value;
  }
}

const TInstallation& Installation() {
  static TInstallation installation = [] {
    TInstallation I;
    I.build = std::getenv("KQ_INSTALL_BUILD");
    I.cxx = std::getenv("KQ_INSTALL_CXX");
    I.dir = std::make_unique<TScratchDir>("kqinstall");
    // lld only to keep the links of the large sanitizer archive short.
    I.linker = HaveTool("ld.lld") ? "-fuse-ld=lld" : "";
    Install(I);
    return I;
  }();
  return installation;
}

class PictrelInstall : public StartedLibrary {
 protected:
  // The installation, or nullptr when the test cannot run (skipped, or
  // failed with the reason).
  const TInstallation* Installed() {
    if (!std::getenv("KQ_INSTALL_BUILD") || !std::getenv("KQ_INSTALL_CXX")) {
      [] {
        KQ_MISSING_PREREQUISITE(
            "KQ_INSTALL_BUILD and KQ_INSTALL_CXX name the build folder and its compiler (the "
            "ctest entry \"install\" sets them)");
      }();
      return nullptr;
    }
    [] {
      KQ_REQUIRE_PEERS("cmake", "ninja", "pkg-config", "dump2dcm", "dcmcjpeg", "convert",
                       "exiftool", "objdump", "nm", "cc");
    }();
    if (HasFatalFailure() || IsSkipped()) return nullptr;
    const TInstallation& I = Installation();
    [&I] { ASSERT_EQ(I.failure, ""); }();
    return HasFatalFailure() ? nullptr : &I;
  }
};

// Moves a folder elsewhere for one scope.
class TMovedFolder {
 public:
  TMovedFolder(const std::string& From, const std::string& To) : from_(From), to_(To) {
    moved_ = std::rename(from_.c_str(), to_.c_str()) == 0;
  }
  ~TMovedFolder() {
    if (moved_) std::rename(to_.c_str(), from_.c_str());
  }
  bool Moved() const { return moved_; }

 private:
  std::string from_, to_;
  bool moved_ = false;
};

// Each kind: every picture loads to this build's pixels and saves, the
// queries answer exiftool's values; without the module folder each fails
// with the module's name (the caller's reason and the library's own line;
// the queries name the metadata module), and the folder named by the
// environment variable stands in for it.
TEST_F(PictrelInstall, ExamplesFindTheInstalledModules) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TScratchDir& dir = *I->dir;
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    for (const char* f : {"include/pictrel/io/pictrel_io.h", "include/pictrel/base/version.h",
                          "lib/cmake/Pictrel/PictrelConfig.cmake", "lib/pkgconfig/pictrel.pc"})
      EXPECT_TRUE(FileExists(k.prefix + "/" + f)) << f;
    for (const char* m : {"libkq_jpeg12.so", "libkq_raw.so", "libkq_metadata.so", "libkq_qt.so"})
      EXPECT_TRUE(FileExists(k.prefix + "/" + kModuleFolder + "/" + m)) << m;
    EXPECT_FALSE(FileExists(k.prefix + "/lib/pictrel")) << "a folder no major version owns";
    // Libraries bound on first use are no program's start-up dependency.
    const std::string needed = CaptureText("ldd " + k.example);
    for (const char* bound : {"libopenjp2", "libdeflate", "libfftw3", "libcrypto"})
      EXPECT_EQ(needed.find(bound), std::string::npos) << bound << " in\n" << needed;
    for (const TInstallPicture& p : kInstallPictures) {
      SCOPED_TRACE(p.name);
      const std::string picture = dir / p.name, pixels = dir / "pixels", saved = dir / p.saved;
      const bool tagged = p.module == nullptr;
      std::remove(pixels.c_str());
      std::remove(saved.c_str());
      const TInstallRun run = InstallRun("env -u PICTREL_MODULE_PATH " + k.example + " " + picture +
                                         " " + pixels + " " + saved + (tagged ? I->queries : ""));
      ASSERT_TRUE(run.ok) << run.output;
      int32_t width = 0, height = 0;
      const std::vector<uint8_t> want = InstallPixels(picture, width, height);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(ReadFileBytes(pixels) == want) << "pixels differ from this build's";
      TPictrelIO back(nullptr);
      ASSERT_TRUE(back.LoadFromFileAuto(saved));
      EXPECT_EQ(back.KQBitmap()->Width(), width);
      EXPECT_EQ(back.KQBitmap()->Height(), height);
      if (tagged) EXPECT_NE(run.output.find(I->expected), std::string::npos) << run.output;
    }

    TMovedFolder away(k.prefix + "/" + kModuleFolder, dir / "moved");
    ASSERT_TRUE(away.Moved());
    for (const TInstallPicture& p : kInstallPictures) {
      SCOPED_TRACE(p.name);
      const bool tagged = p.module == nullptr;
      const TInstallRun run =
          InstallRun("env -u PICTREL_MODULE_PATH " + k.example + " " + (dir / p.name) + " " +
                     (dir / "pixels") + " " + (dir / "saved.bmp") + (tagged ? I->queries : ""));
      EXPECT_FALSE(run.ok) << run.output;
      const std::string reason = std::string(tagged ? "has no answer: " : "does not load: ") +
                                 "The module " + (tagged ? "libkq_metadata.so" : p.module);
      EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("pictrel: The module "), std::string::npos) << run.output;
    }
    const TInstallRun named =
        InstallRun("PICTREL_MODULE_PATH=" + (dir / "moved") + " " + k.example + " " +
                   (dir / "camera.dng") + " " + (dir / "pixels") + " " + (dir / "saved.bmp"));
    EXPECT_TRUE(named.ok) << named.output;
  }
}

// With the modules away, a file that is no picture fails without naming a
// module (content detection only tried the raw one), and each load answers
// its own reason: a later successful load none.
TEST_F(PictrelInstall, ServiceReasonBelongsToTheLoad) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TScratchDir& dir = *I->dir;
  struct TRow {
    const char* file;
    const char* answer;  // what the example prints for it
  };
  const TRow rows[] = {
      {"noise.dat", "failed []"},
      {"camera.dng", "failed [The module libkq_raw.so"},
      {"tagged.jpg", "loaded []"},
      {"noise.dat", "failed []"},
  };
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    TMovedFolder away(k.prefix + "/" + kModuleFolder, dir / "moved");
    ASSERT_TRUE(away.Moved());
    // Alone, the non-image file names no module anywhere (nor in the
    // library's line on the standard error).
    const TInstallRun alone =
        InstallRun("env -u PICTREL_MODULE_PATH " + k.example + " --each " + (dir / "noise.dat"));
    ASSERT_TRUE(alone.ok) << alone.output;
    EXPECT_NE(alone.output.find("noise.dat: failed []"), std::string::npos) << alone.output;
    EXPECT_EQ(alone.output.find("module"), std::string::npos) << alone.output;
    std::string files;
    for (const TRow& r : rows) files += " " + (dir / r.file);
    const TInstallRun each =
        InstallRun("env -u PICTREL_MODULE_PATH " + k.example + " --each" + files);
    ASSERT_TRUE(each.ok) << each.output;
    size_t at = 0;
    for (const TRow& r : rows) {
      SCOPED_TRACE(r.file);
      const std::string line = (dir / r.file) + ": " + r.answer;
      at = each.output.find(line, at);
      ASSERT_NE(at, std::string::npos) << each.output;
      ++at;
    }
  }
}

// A program started by name through PATH, with a decoy of its name in the
// current folder and a bogus libkq_raw.so there, in ./pictrel, in pictrel/
// and ../lib/pictrel/ (and the module folder's name) of the program's own
// folder, and in a folder
// LD_LIBRARY_PATH names: the installed module decodes the raw file and the
// bogus one never loads (its constructor would leave a marker file).
TEST_F(PictrelInstall, ModulesNeverComeFromTheCurrentOrTheProgramsFolder) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TScratchDir& dir = *I->dir;
  const std::string marker = dir / "bogus-module-ran";
  const std::string bogusSource = dir / "bogus.c";
  const std::string text = MarkingSource(marker);
  WriteFileBytes(bogusSource, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string bogus = dir / "libbogus.so";
  ASSERT_TRUE(RunTool(ModuleBuild(bogusSource, bogus)));

  // Where the program is started from, relative to its tree.
  const char* const fromFolders[] = {"work", "bin"};
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string tree = dir / ("decoy-" + k.name);
    ASSERT_TRUE(RunTool("mkdir -p " + tree + "/bin/pictrel " + tree + "/lib/pictrel " + tree +
                        "/" + kModuleFolder + " " + tree + "/work/pictrel " + tree +
                        "/ldpath && cp " + k.example + " " + tree + "/bin/example"));
    for (const std::string& at : {std::string("/bin/pictrel/"), std::string("/lib/pictrel/"),
                                 "/" + kModuleFolder + "/", std::string("/work/"),
                                 std::string("/work/pictrel/"), std::string("/ldpath/")})
      ASSERT_TRUE(RunTool("cp " + bogus + " " + tree + at + "libkq_raw.so"));
    // The decoy: a file of the program's name in the current folder.
    WriteFileBytes(tree + "/work/example", {'#', '!', '\n'});
    for (const char* from : fromFolders) {
      SCOPED_TRACE(from);
      std::remove(marker.c_str());
      const TInstallRun run =
          InstallRun("cd " + tree + "/" + from + " && env -u PICTREL_MODULE_PATH PATH=" + tree +
                     "/bin:$PATH LD_LIBRARY_PATH=" + tree + "/ldpath example " +
                     (dir / "camera.dng") + " " + (dir / "pixels") + " " + (dir / "saved.bmp"));
      EXPECT_TRUE(run.ok) << run.output;
      EXPECT_FALSE(FileExists(marker)) << "a bogus module in reach of " << from << " was loaded";
    }
  }
}

// Broken modules in the folder PICTREL_MODULE_PATH names, the installed
// ones away: one of another major release (its interface version), one
// that carries none and one of this release lacking a function the library
// calls are refused when bound, and the load's reason says why. The first
// two are refused before they are loaded: their constructors never run.
TEST_F(PictrelInstall, BrokenModuleIsRefusedWithItsReason) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TScratchDir& dir = *I->dir;
  const int version = PICTREL_VERSION_MAJOR + 1;
  const std::string marker = dir / "refused-module-ran";
  const std::string constructor = MarkingSource(marker);
  const std::string partial =
      "void* KQModuleRawOpen(void) { return 0; }\nvoid KQModuleRawClose(void) {}\n";
  const struct {
    const char* folder;
    std::string source;
    int version;  // its note's; -1 none
    std::string why;
    bool runs;  // its constructor runs
  } rows[] = {
      {"other-release", constructor, version,
       "is of interface version " + std::to_string(version) + "; this library needs " +
           std::to_string(PICTREL_VERSION_MAJOR),
       false},
      {"no-version", constructor, -1,
       "names no interface version; this library needs " + std::to_string(PICTREL_VERSION_MAJOR),
       false},
      {"partial-module", constructor + partial, PICTREL_VERSION_MAJOR, "lacks KQModuleRawDevelop",
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder);
    const std::string folder = dir / r.folder;
    ASSERT_TRUE(RunTool("mkdir -p " + folder));
    WriteFileBytes(folder + "/module.c", std::vector<uint8_t>(r.source.begin(), r.source.end()));
    ASSERT_TRUE(RunTool(ModuleBuild(folder + "/module.c", folder + "/libkq_raw.so", r.version)));
    for (const TInstallKind& k : I->kinds) {
      SCOPED_TRACE(k.name);
      TMovedFolder away(k.prefix + "/" + kModuleFolder, dir / "moved");
      ASSERT_TRUE(away.Moved());
      std::remove(marker.c_str());
      const TInstallRun run =
          InstallRun("PICTREL_MODULE_PATH=" + folder + " " + k.example + " " + (dir / "camera.dng") +
                     " " + (dir / "pixels") + " " + (dir / "saved.bmp"));
      EXPECT_FALSE(run.ok) << run.output;
      EXPECT_NE(run.output.find("does not load: The module libkq_raw.so (camera raw files) does "
                                "not load: " +
                                folder + "/libkq_raw.so " + r.why),
                std::string::npos)
          << run.output;
      EXPECT_EQ(FileExists(marker), r.runs) << run.output;
    }
  }
}

// A program built from the installed headers alone makes an application and
// shows a form holding a viewer on the windowing system (offscreen here);
// text drawn without an application is refused with its fixed error, and
// with one it is drawn; where no display is reachable, or no windowing
// module is installed, showing the form raises its fixed error, the form is
// not shown and the program goes on.
TEST_F(PictrelInstall, ProgramFromTheHeadersShowsAFormWithAViewer) {
  const TInstallation* I = Installed();
  if (!I) return;
  const std::string source = R"(#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "proc/pictrel_proc.h"
#include "core/bitmap.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"
#include "view/pictrel_view.h"

// How many bytes of a white picture the text changed, or the error.
std::string Text() {
  TKQBitmap b(60, 24, kq24RGB);
  for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xFF, b.Width() * 3);
  try {
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    proc->TextOut(2, 2, "Pictrel", "DejaVu Sans", 12, 0, {}, 0, true, false);
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
  int changed = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const unsigned char*>(b.Scanline(y));
    for (int x = 0; x < b.Width() * 3; ++x) changed += row[x] != 0xFF;
  }
  return "changed " + std::to_string(changed);
}

bool QtMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libQt6Widgets") != std::string::npos) return true;
  return false;
}

int main(int argc, char** argv) {
  KQLibraryStartup();
  std::printf("text alone: %s\n", Text().c_str());
  {
    TApplication app(argc, argv);
    std::printf("text with the application: %s\n", Text().c_str());
    TForm form(nullptr);
    form.SetClientSize(160, 120);
    auto* view = new TPictrelView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 150, 110);
    try {
      form.Show();
      app.ProcessMessages();
      std::printf("shown %d %d on Qt %d\n", form.Showing() ? 1 : 0, view->Showing() ? 1 : 0,
                  QtMapped() ? 1 : 0);
    } catch (const std::exception& e) {
      std::printf("refused: %s\nshowing %d\n", e.what(), form.Showing() ? 1 : 0);
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
)";
  const std::string noDisplay = kKQNoDisplay;
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("form-" + k.name);
    ASSERT_TRUE(RunTool("mkdir -p " + folder));
    WriteFileBytes(folder + "/form.cpp", std::vector<uint8_t>(source.begin(), source.end()));
    const TInstallRun build = InstallRun(
        "cd " + folder + " && export PKG_CONFIG_PATH=" + k.prefix + "/lib/pkgconfig && " +
        ShellQuoted(I->cxx) + " " + I->linker +
        " -std=c++20 form.cpp -o form $(pkg-config --cflags --libs pictrel) -Wl,-rpath," +
        k.prefix + "/lib");
    ASSERT_TRUE(build.ok) << build.output;
    const TInstallRun shown =
        InstallRun("env -u PICTREL_MODULE_PATH QT_QPA_PLATFORM=offscreen " + folder + "/form");
    EXPECT_TRUE(shown.ok) << shown.output;
    EXPECT_NE(shown.output.find(std::string("text alone: refused: ") + kKQTextNeedsApplication),
              std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("text with the application: changed "), std::string::npos)
        << shown.output;
    EXPECT_EQ(shown.output.find("text with the application: changed 0\n"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("shown 1 1 on Qt 1\n"), std::string::npos) << shown.output;
    // Where the form cannot be shown it is refused and not shown, and the
    // program goes on: no X server on that display (no other platform asked
    // for), or no windowing module, which the refusal names (the display is
    // fine). Text with the application is refused alike (it has the
    // application it would need).
    const struct {
      const char* label;
      const char* environment;
      bool moduleAway;
      std::string why;  // how the refusal starts
    } refusing[] = {
        {"no X server", "-u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:93", false, noDisplay},
        {"no windowing module", "QT_QPA_PLATFORM=offscreen", true,
         "The module libkq_qt.so (windows, dialogs, fonts, printing and the clipboard) is "
         "missing; looked for "},
    };
    for (const auto& r : refusing) {
      SCOPED_TRACE(r.label);
      std::unique_ptr<TMovedFolder> away;
      if (r.moduleAway) {
        away = std::make_unique<TMovedFolder>(k.prefix + "/" + kModuleFolder, I->dir->Path("moved"));
        ASSERT_TRUE(away->Moved());
      }
      const TInstallRun refused = InstallRun("env -u PICTREL_MODULE_PATH " +
                                             std::string(r.environment) + " " + folder + "/form");
      EXPECT_TRUE(refused.ok) << refused.output;
      EXPECT_NE(refused.output.find("text with the application: refused: " + r.why),
                std::string::npos)
          << refused.output;
      const size_t form = refused.output.find("\nrefused: " + r.why);
      ASSERT_NE(form, std::string::npos) << refused.output;
      EXPECT_EQ(refused.output.find("\nshowing 0\n", form),
                refused.output.find('\n', form + 1))
          << refused.output;
      EXPECT_NE(refused.output.find("ended\n"), std::string::npos) << refused.output;
    }
  }
}

// A program built from the installed headers that shows a form, draws text with an
// application, shows a form holding a viewer, or runs the component's open or save picture
// dialog, by its argument; what it saw is printed, and "ended" once the library is shut down.
const char kWindowProgram[] = R"(#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "proc/pictrel_proc.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"
#include "view/pictrel_view.h"

int main(int argc, char** argv) {
  const std::string shape = argc > 1 ? argv[1] : "";
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    try {
      if (shape == "text") {
        TKQBitmap b(60, 24, kq24RGB);
        for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xFF, b.Width() * 3);
        TPictrelProc::CreateFromBitmap(&b)->TextOut(2, 2, "Pictrel", "DejaVu Sans", 12, 0, {}, 0,
                                                    true, false);
        const auto* row = static_cast<const unsigned char*>(b.Scanline(10));
        int changed = 0;
        for (int x = 0; x < b.Width() * 3; ++x) changed += row[x] != 0xFF;
        std::printf("text drawn %d\n", changed > 0 ? 1 : 0);
      } else if (shape == "open" || shape == "save") {
        TPictrelIO io(nullptr);
        const std::string name = shape == "open" ? io.ExecuteOpenDialog("Open", 0, -1, false)
                                                 : io.ExecuteSaveDialog("Save", 0, -1, false);
        std::printf("chosen [%s]\n", name.c_str());
      } else {
        TForm form(nullptr);
        form.SetClientSize(160, 120);
        TPictrelView* view = nullptr;
        if (shape == "view") {
          view = new TPictrelView(&form);
          view->SetParent(&form);
          view->SetBounds(0, 0, 150, 110);
        }
        form.Show();
        app.ProcessMessages();
        std::printf("shown %d %d\n", form.Showing() ? 1 : 0, !view || view->Showing() ? 1 : 0);
      }
    } catch (const std::exception& e) {
      std::printf("refused: %s\n", e.what());
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
)";

// A program that makes Qt's application itself, shows a widget of its own and then the
// library's form with a viewer, and draws text.
const char kOwnApplicationProgram[] = R"(#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <cstring>

#include "proc/pictrel_proc.h"
#include "core/bitmap.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"
#include "view/pictrel_view.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QLabel label("own");
  label.show();
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    TForm form(nullptr);
    form.SetClientSize(160, 120);
    auto* view = new TPictrelView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 150, 110);
    form.Show();
    app.ProcessMessages();
    TKQBitmap b(60, 24, kq24RGB);
    TPictrelProc::CreateFromBitmap(&b)->TextOut(2, 2, "Pictrel", "DejaVu Sans", 12, 0, {}, 0,
                                                true, false);
    std::printf("shown %d %d beside %d\n", form.Showing() ? 1 : 0, view->Showing() ? 1 : 0,
                label.isVisible() ? 1 : 0);
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
)";

// Builds Source against the kind into Folder/Name with the flags the kind's pkg-config file
// gives (and Extra); the build's output when it fails.
TInstallRun BuildFromPackage(const TInstallation& I, const TInstallKind& K,
                             const std::string& Folder, const std::string& Name, const char* Source,
                             const std::string& Extra = "") {
  const std::string text = Source;
  if (!RunTool("mkdir -p " + Folder)) return {false, "mkdir " + Folder};
  WriteFileBytes(Folder + "/" + Name + ".cpp", std::vector<uint8_t>(text.begin(), text.end()));
  return InstallRun("cd " + Folder + " && export PKG_CONFIG_PATH=" + K.prefix +
                    "/lib/pkgconfig && " + ShellQuoted(I.cxx) + " " + I.linker + " -std=c++20 " +
                    Name + ".cpp -o " + Name + " $(pkg-config --cflags --libs pictrel) " + Extra +
                    " -Wl,-rpath," + K.prefix + "/lib");
}

// Every program that has shown a form or a viewer, drawn text with an application, or made
// Qt's application itself ends with status 0, run after run: Qt's pooled threads are ended
// while Qt's own static objects still exist.
TEST_F(PictrelInstall, ProgramsThatShowWindowsEndWithStatusZero) {
  const TInstallation* I = Installed();
  if (!I) return;
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("ending-" + k.name);
    TInstallRun build = BuildFromPackage(*I, k, folder, "window", kWindowProgram);
    ASSERT_TRUE(build.ok) << build.output;
    build = BuildFromPackage(*I, k, folder, "own", kOwnApplicationProgram,
                             "$(pkg-config --cflags --libs Qt6Widgets) -fPIC");
    ASSERT_TRUE(build.ok) << build.output;
    const struct {
      const char* program;
      const char* shown;  // what each run prints
    } rows[] = {
        {"window form", "shown 1 1"},
        {"window text", "text drawn 1"},
        {"window view", "shown 1 1"},
        {"own", "shown 1 1 beside 1"},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.program);
      // Each run under a generous deadline, so that a hang at exit fails instead of stalling.
      const TInstallRun runs = InstallRun(
          "cd " + folder +
          " && for i in $(seq 10); do timeout -s KILL 300 env -u PICTREL_MODULE_PATH "
          "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen ./" +
          r.program + " >out.txt 2>&1; rc=$?; if [ $rc != 0 ] || ! grep -qx '" + r.shown +
          "' out.txt || ! grep -qx ended out.txt; then echo \"run $i ended with $rc:\"; "
          "tail -c 2000 out.txt; fi; done");
      EXPECT_EQ(runs.output, "[exit 0]\n");
    }
  }
}

// A program built from the installed headers that lists the scanners through
// the component's acquisition front, chooses one by its device string and scans
// without its dialog, puts a button on a form and clicks it, and prints the
// scan on a page of the file printer. Arguments: the text that names the
// scanner, the PDF to print into.
const char kAcquirePrintProgram[] = R"(#include <cstdio>
#include <set>
#include <string>

#include "acquire/acquire_params.h"
#include "acquire/twain_params.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/form.h"
#include "platform/printer.h"
#include "platform/std_controls.h"
#include "platform/strings.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  KQLibraryStartup();
  {
    TApplication app(argc, argv);
    TPictrelIO io(nullptr);
    TKQAcquireParams* front = io.AcquireParams();
    TStrings sources;
    front->FillListWithSources(sources, TKQAcquireApis{kqaTwain}, false);
    std::string chosen;
    for (int i = 0; i < sources.Count(); ++i) {
      std::printf("source %s\n", sources[i].c_str());
      if (chosen.empty() && sources[i].find(argv[1]) != std::string::npos) chosen = sources[i];
    }
    const bool set = front->SetSourceByStr(chosen);
    front->SetVisibleDialog(false);
    std::printf("chosen %d [%s] dialog %d\n", set ? 1 : 0, front->SelectedSource().Name.c_str(),
                io.TwainParams()->VisibleDialog() ? 1 : 0);
    if (set && io.Acquire()) {
      TKQBitmap& b = *io.KQBitmap();
      std::set<uint32_t> colours;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const TRGB p = b.GetPixelRGB24(x, y);
          colours.insert(uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b);
        }
      std::printf("scanned %d x %d, %zu colours\n", b.Width(), b.Height(), colours.size());

      TForm form(nullptr);
      form.SetClientSize(200, 80);
      auto* button = new TButton(&form);
      button->SetParent(&form);
      button->SetBounds(8, 8, 120, 25);
      button->SetCaption("Scan again");
      int clicks = 0;
      button->OnClick = [&clicks](TObject*) { ++clicks; };
      form.Show();
      app.ProcessMessages();
      button->Click();
      std::printf("button %d clicked %d\n", button->Showing() ? 1 : 0, clicks);

      TPrinter* printer = Printer();
      printer->SetPrinter(printer->FilePrinterIndex(), true);
      printer->SetResolution(72);
      printer->SetOutputFile(argv[2]);
      if (printer->BeginDoc()) {
        io.PrintImage(printer->Canvas(), 1, 1, 1, 1, kqvpCenter, kqhpCenter, kqsFitToPage, 0, 0,
                      1);
        std::printf("printed %d\n", printer->EndDoc() ? 1 : 0);
      } else {
        std::printf("not printed: %s\n", printer->LastError().c_str());
      }
    } else {
      std::printf("not scanned: %s\n", io.TwainParams()->LastErrorStr.c_str());
    }
  }
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
)";

// The scanner library's test device (configured as a colour pattern a few
// centimetres wide), listed, chosen without a dialog and scanned by a program
// built from each installed kind: the picture has scanimage's size for the same
// device and more than one colour; the form shows the program's button, which
// clicks; the file printer writes one page with the picture on it.
TEST_F(PictrelInstall, ProgramFromTheHeadersScansChoosesAndPrints) {
  const TInstallation *I = Installed();
  if (!I)
    return;
  KQ_REQUIRE_PEERS("scanimage", "pdfinfo", "pdftoppm");
  const std::string folder = I->dir->Path("acquire-print");
  const std::string sane = folder + "/sane";
  ASSERT_TRUE(RunTool("mkdir -p " + sane));
  const std::string dll = "test\n";
  const std::string conf =
      "number_of_devices 2\nmode Color\ndepth 8\nresolution 30\n"
      "test-picture \"Color pattern\"\ntl_x 0\ntl_y 0\nbr_x 50\nbr_y 40\n";
  WriteFileBytes(sane + "/dll.conf",
                 std::vector<uint8_t>(dll.begin(), dll.end()));
  WriteFileBytes(sane + "/test.conf",
                 std::vector<uint8_t>(conf.begin(), conf.end()));
  const std::vector<uint8_t> peer =
      RunCapture("SANE_CONFIG_DIR=" + ShellQuoted(sane) +
                 " scanimage -d test:1 --format=pnm");
  TPnm scan;
  ASSERT_TRUE(ParsePNM(peer, scan)) << "scanimage gave no picture";
  ASSERT_GT(scan.Width, 10);
  ASSERT_GT(scan.Height, 10);
  for (const TInstallKind &k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string kindFolder = folder + "/" + k.name;
    const TInstallRun build =
        BuildFromPackage(*I, k, kindFolder, "acquire", kAcquirePrintProgram,
                         "-Wall -Wextra -Werror");
    ASSERT_TRUE(build.ok) << build.output;
    const std::string pdf = kindFolder + "/page.pdf";
    const TInstallRun run = InstallRun(
        "cd " + kindFolder +
        " && timeout -s KILL 300 env -u PICTREL_MODULE_PATH -u DISPLAY "
        "-u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen SANE_CONFIG_DIR=" +
        ShellQuoted(sane) + " ./acquire '(test:1)' " + ShellQuoted(pdf));
    ASSERT_TRUE(run.ok) << run.output;
    // Both devices are listed by their device strings; the second is chosen.
    for (const char *device : {"(test:0)||0||TWN||", "(test:1)||1||TWN||"})
      EXPECT_NE(run.output.find(device), std::string::npos) << device << "\n"
                                                            << run.output;
    EXPECT_NE(run.output.find("chosen 1 [frontend-tester (test:1)] dialog 0\n"),
              std::string::npos)
        << run.output;
    const std::string scanned = "scanned " + std::to_string(scan.Width) +
                                " x " + std::to_string(scan.Height) + ", ";
    const size_t at = run.output.find(scanned);
    ASSERT_NE(at, std::string::npos) << scanned << "\n" << run.output;
    EXPECT_GT(std::atoi(run.output.c_str() + at + scanned.size()), 1)
        << run.output;
    EXPECT_NE(run.output.find("button 1 clicked 1\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("printed 1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ended\n"), std::string::npos) << run.output;
    EXPECT_NE(
        CaptureText("pdfinfo " + ShellQuoted(pdf)).find("Pages:           1\n"),
        std::string::npos);
    // The page holds the picture: coloured dots, not only white paper.
    const TRGBImage page =
        ParsePNMRGB(RunCapture("pdftoppm -r 36 " + ShellQuoted(pdf)));
    ASSERT_GT(page.w, 0);
    int coloured = 0;
    for (size_t i = 0; i + 2 < page.px.size(); i += 3)
      coloured +=
          !(page.px[i] == page.px[i + 1] && page.px[i + 1] == page.px[i + 2]);
    EXPECT_GT(coloured, 100);
  }
}

// A program built from the installed headers whose own std::thread calls exit() while the
// component loads the pictures named by its arguments in the background. A static object it
// makes after the library's start-up (so destroyed before any handler the library could
// register with atexit) reports how many loads still run when it goes.
const char kExitFromThreadProgram[] = R"(#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"

namespace {
TPictrelIO* gIO = nullptr;
struct TLate {
  ~TLate() {
    std::printf("loads at static end: %d\n", gIO->ThreadsCount());
    std::fflush(stdout);
  }
};
}  // namespace

int main(int argc, char** argv) {
  KQLibraryStartup();
  static TKQBitmap picture;
  gIO = new TPictrelIO(nullptr);
  gIO->SetAttachedKQBitmap(&picture);
  gIO->SetAsyncMode(true);
  for (int i = 1; i < argc; ++i) gIO->LoadFromFile(argv[i], -1);
  static TLate late;
  std::thread([] { std::exit(0); }).join();
  return 1;
}
)";

// exit() from a program's own thread reaches the library's end, in either kind: a program linked
// with the shared library calls the library's exit() ahead of the C library's, one linked with
// the archive holds it. The loads are stopped before the statics the program made after start-up
// go, and the program ends with status 0.
TEST_F(PictrelInstall, ExitFromAProgramsThreadStopsTheLoadsBeforeItsStatics) {
  const TInstallation* I = Installed();
  if (!I) return;
  const std::string pictures = I->dir->Path("exit-pictures");
  ASSERT_TRUE(RunTool("mkdir -p " + pictures));
  // Large enough that the loads are still running when the thread calls exit().
  std::string names;
  for (int i = 0; i < 8; ++i) {
    const std::string name = pictures + "/p" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(RunTool("convert -size 2400x1800 xc:gray -seed " + std::to_string(i) +
                        " +noise Random " + name));
    names += " " + name;
  }
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("exit-" + k.name);
    const TInstallRun build = BuildFromPackage(*I, k, folder, "exiting", kExitFromThreadProgram);
    ASSERT_TRUE(build.ok) << build.output;
    const TInstallRun runs = InstallRun(
        "cd " + folder +
        " && for i in $(seq 5); do timeout -s KILL 300 env -u PICTREL_MODULE_PATH ./exiting" +
        names +
        " >out.txt 2>&1; rc=$?; if [ $rc != 0 ] || ! grep -qx 'loads at static end: 0' out.txt; "
        "then echo \"run $i ended with $rc:\"; tail -c 2000 out.txt; fi; done");
    EXPECT_EQ(runs.output, "[exit 0]\n");
  }
}

// Where no display is reachable, showing a form with a viewer raises the fixed error and the
// program goes on: no display named, a forwarded display whose port nobody listens on (by name
// and by address), a platform the windowing system does not have, a frame buffer or a card that
// is not there, a compositor's socket nobody listens on. The open and save picture dialogs raise
// it alike instead of answering as if the user cancelled. Displays that are there still show: an
// X server on a local socket and over the network.
TEST_F(PictrelInstall, ShowingWithoutAReachableDisplayRaisesItsError) {
  const TInstallation* I = Installed();
  if (!I) return;
  KQ_REQUIRE_PEERS("Xvfb");
  const std::string folder = I->dir->Path("displays");
  ASSERT_TRUE(RunTool("mkdir -p " + folder));
  // An X display number whose port is held by a socket that never listens: connections to it are
  // refused, and nothing else can take it meanwhile.
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  int stale = -1;
  for (int n = 40; n < 400 && stale < 0; ++n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(6000 + n));
    if (bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) stale = n;
  }
  ASSERT_GE(stale, 0);
  // A compositor's socket file that nobody listens on any more.
  const std::string wayland = folder + "/wayland-stale";
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(wayland.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, wayland.data(), wayland.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  std::vector<std::pair<std::string, std::string>> refusing = {
      {"no display named", "-u QT_QPA_PLATFORM"},
      {"forwarded display by name",
       "-u QT_QPA_PLATFORM DISPLAY=localhost:" + std::to_string(stale)},
      {"forwarded display by address",
       "-u QT_QPA_PLATFORM DISPLAY=127.0.0.1:" + std::to_string(stale) + ".0"},
      {"forwarded display with X asked for",
       "QT_QPA_PLATFORM=xcb DISPLAY=localhost:" + std::to_string(stale)},
      {"unknown platform", "QT_QPA_PLATFORM=bogus"},
      {"frame buffer that is not there", "QT_QPA_PLATFORM=linuxfb:fb=" + folder + "/fb0"},
      {"compositor nobody listens for", "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=" + wayland},
  };
  // A machine with a graphics card may well show on it.
  if (!FileExists("/dev/dri")) refusing.push_back({"no graphics card", "QT_QPA_PLATFORM=eglfs"});
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string kindFolder = folder + "/" + k.name;
    const TInstallRun build = BuildFromPackage(*I, k, kindFolder, "window", kWindowProgram);
    ASSERT_TRUE(build.ok) << build.output;
    const std::string program =
        "timeout -s KILL 300 env -u PICTREL_MODULE_PATH -u WAYLAND_DISPLAY -u DISPLAY ";
    for (const auto& [label, environment] : refusing) {
      SCOPED_TRACE(label);
      const TInstallRun run = InstallRun(program + environment + " " + kindFolder + "/window view");
      EXPECT_TRUE(run.ok) << run.output;
      EXPECT_NE(run.output.find(std::string("refused: ") + kKQNoDisplay + "\n"), std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("ended\n"), std::string::npos) << run.output;
    }
    for (const char* dialog : {"open", "save"}) {
      SCOPED_TRACE(dialog);
      const TInstallRun run =
          InstallRun(program + "-u QT_QPA_PLATFORM " + kindFolder + "/window " + dialog);
      EXPECT_TRUE(run.ok) << run.output;
      EXPECT_NE(run.output.find(std::string("refused: ") + kKQNoDisplay + "\n"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("ended\n"), std::string::npos) << run.output;
    }
    // An X server listening on its local socket and on the network; -noreset, as a server reset
    // between the program's reach check and its windowing connection would refuse the latter.
    const TInstallRun shown = InstallRun(
        "d=" + kindFolder +
        "; Xvfb -displayfd 3 -noreset -screen 0 320x240x24 -listen tcp 3>$d/display "
        "2>$d/xvfb.log & xvfb=$!; trap 'kill $xvfb' EXIT; for i in $(seq 300); do [ -s "
        "$d/display ] && break; sleep 0.1; done; n=$(head -n1 $d/display); "
        // The keyboard library under Qt's X connection reads a name with strndup past its end.
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:strict_string_checks=0\"; for display in :$n "
        "127.0.0.1:$n.0; do echo \"on $display\"; " +
        program +
        "QT_QPA_PLATFORM=xcb DISPLAY=$display "
        "$d/window view || exit 1; done");
    EXPECT_TRUE(shown.ok) << shown.output;
    const size_t network = shown.output.find("on 127.0.0.1:");
    EXPECT_NE(shown.output.find("shown 1 1\n"), std::string::npos) << shown.output;
    EXPECT_NE(network, std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("shown 1 1\n", network), std::string::npos) << shown.output;
  }
  close(held);
}

// The exported Application as programs meet it. A program that reads it, compiled position
// independent or not (then the loader gives it a copy of the variable, which the library must
// write), sees the application while it exists. A program with a variable of its own of that
// name and another type: the shared kind's loader binds the library's exported name to it, and
// in the static kind it takes the place of the library's weak definition; either way the
// library neither takes it for an application (a language change reaches no stranger's object,
// an application can be made) nor writes into it.
TEST_F(PictrelInstall, ProgramsMeetTheApplicationVariableAsTheyDefineIt) {
  const TInstallation* I = Installed();
  if (!I) return;
  const char source[] = R"(#include <cstdio>
#include <exception>

#include "core/settings.h"
#include "library/library_startup.h"
#include "platform/application.h"

#ifdef OWN_VARIABLE
long OwnApplication();
#define SEEN(app) std::printf("own %ld\n", OwnApplication())
#else
#define SEEN(app) std::printf("read %d\n", Application == (app) ? 1 : 0)
#endif

int main(int argc, char** argv) {
  KQLibraryStartup();
  GlobalSettings().SetMsgLanguage(GlobalSettings().MsgLanguage());
  std::printf("language set\n");
  try {
    TApplication app(argc, argv);
    std::printf("application made\n");
    SEEN(&app);
  } catch (const std::exception& e) {
    std::printf("refused: %s\n", e.what());
  }
  SEEN(nullptr);
  KQLibraryShutdown();
  std::printf("ended\n");
  return 0;
}
)";
  const std::string own = "long Application = 1;\nlong OwnApplication() { return Application; }\n";
  const struct {
    const char* label;
    const char* flags;
    bool copied;  // the program holds a copy of the library's variable (the shared kind)
    const char* printed;
  } rows[] = {
      {"a reader", "", false, "application made\nread 1\nread 1\n"},
      {"a reader not position independent", "-fno-pic -fno-pie -no-pie", true,
       "application made\nread 1\nread 1\n"},
      {"its own variable", "-DOWN_VARIABLE own.cpp", false,
       "application made\nown 1\nown 1\n"},
      {"its own variable, not position independent",
       "-DOWN_VARIABLE own.cpp -fno-pic -fno-pie -no-pie", false,
       "application made\nown 1\nown 1\n"},
  };
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("application-variable-" + k.name);
    ASSERT_TRUE(RunTool("mkdir -p " + folder));
    WriteFileBytes(folder + "/own.cpp", std::vector<uint8_t>(own.begin(), own.end()));
    int n = 0;
    for (const auto& r : rows) {
      SCOPED_TRACE(r.label);
      const std::string name = "program" + std::to_string(n++);
      const TInstallRun build = BuildFromPackage(*I, k, folder, name, source, r.flags);
      ASSERT_TRUE(build.ok) << build.output;
      if (r.copied && k.name == "shared")
        EXPECT_NE(CaptureText("readelf -rW " + folder + "/" + name + " | grep _COPY"), "")
            << "no copy of the library's variable";
      // The second definition of the name is what the row is about: the sanitizer's check of
      // one definition per name would end the program at its start.
      const TInstallRun run = InstallRun(
          "env -u PICTREL_MODULE_PATH QT_QPA_PLATFORM=offscreen "
          "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_odr_violation=0\" " +
          folder + "/" + name);
      EXPECT_TRUE(run.ok) << run.output;
      // A reader sees the application, then none once it has gone; its own variable holds its
      // value throughout.
      EXPECT_NE(run.output.find(std::string("language set\n") + r.printed + "ended\n"),
                std::string::npos)
          << run.output;
    }
  }
}

// A program built from the installed headers alone takes the first frame
// of a tagged JPEG, TIFF, PNG, GIF and HD Photo without its pixels and
// queries their metadata: the answers come, and the process maps neither
// the windowing module nor any Qt library (its own /proc/self/maps). Asked
// for the pixels of the JPEG, TIFF, PNG and GIF, it decodes them whole and
// still maps no library of the windowing system under Qt either.
TEST_F(PictrelInstall, MetadataQueriesMapNoWindowingLibrary) {
  const TInstallation* I = Installed();
  if (!I) return;
  KQ_REQUIRE_PEERS("JxrEncApp");
  const std::string source = R"src(#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "library/library_startup.h"

// Whether a mapped file's name starts with Name.
static bool Mapped(const char* Name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, std::strlen(Name), Name) == 0)
      return true;
  }
  return false;
}

// Pairs of a picture and a query path: "<picture> <path>=<text>" each;
// after "pixels" the frames are decoded too ("<picture> <width>x<height>").
int main(int argc, char** argv) {
  KQLibraryStartup();
  const bool pixels = argc > 1 && std::strcmp(argv[1], "pixels") == 0;
  for (int i = pixels ? 2 : 1; i + 1 < argc; i += 2) {
    TKQWICReader reader;
    TKQBitmap frame;
    bool aborting = false;
    if (reader.Open(argv[i], 0)) reader.GetFrame(0, pixels ? &frame : nullptr, nullptr, &aborting);
    const tagPROPVARIANT v = reader.QueryMetadata(argv[i + 1]);
    std::printf("%s %s=%s\n", argv[i], argv[i + 1],
                v.vt == VT_LPSTR || v.vt == VT_LPWSTR ? v.pszVal.c_str() : "(none)");
    if (pixels) std::printf("%s %dx%d%s\n", argv[i], frame.Width(), frame.Height(),
                            aborting ? " aborted" : "");
  }
  std::printf("windowing module %d, Qt %d, metadata module %d\n", Mapped("libkq_qt.so"),
              Mapped("libQt6"), Mapped("libkq_metadata.so"));
  // What the windowing module would bring.
  for (const char* gui : {"libX11", "libxcb", "libEGL", "libGL", "libxkbcommon", "libfontconfig",
                          "libfreetype", "libharfbuzz", "libicu"})
    if (Mapped(gui)) std::printf("maps %s\n", gui);
  KQLibraryShutdown();
  return 0;
}
)src";
  const TScratchDir& dir = *I->dir;
  const std::string folder = dir / "queries";
  ASSERT_TRUE(RunTool("mkdir -p " + folder));
  const auto in = [&folder](const char* Name) { return folder + "/" + Name; };
  // PNG and GIF apart: writing them takes the picture down to fewer colours.
  const std::string gradient = "convert -size 10x6 gradient:red-blue -type TrueColor -write ";
  ASSERT_TRUE(RunTool(gradient + in("t.jpg") + " -write " + in("t.tif") + " " + in("t.bmp") +
                      " && " + gradient + in("t.png") + " " + in("t.gif") + " && JxrEncApp -i " +
                      in("t.bmp") + " -o " + in("t.jxr") + " >/dev/null 2>&1"));
  ASSERT_TRUE(RunTool("exiftool -q -q -overwrite_original -XMP-dc:Title=Harbour " + in("t.jpg") +
                      " " + in("t.tif") + " " + in("t.png") + " " + in("t.gif") + " " +
                      in("t.jxr") + " && exiftool -q -q -overwrite_original -EXIF:Make=Velk " +
                      in("t.jpg") + " " + in("t.tif") + " " + in("t.png") + " " + in("t.jxr")));
  const struct {
    const char* picture;
    const char* path;
    const char* answer;
  } rows[] = {
      {"t.jpg", "/app1/ifd/{ushort=271}", "Velk"}, {"t.jpg", "/xmp/dc:title", "Harbour"},
      {"t.tif", "/ifd/{ushort=271}", "Velk"},      {"t.tif", "/ifd/xmp/dc:title", "Harbour"},
      {"t.png", "/ifd/{ushort=271}", "Velk"},      {"t.png", "/ifd/xmp/dc:title", "Harbour"},
      {"t.gif", "/xmp/dc:title", "Harbour"},       {"t.jxr", "/ifd/{ushort=271}", "Velk"},
      {"t.jxr", "/ifd/xmp/dc:title", "Harbour"},
  };
  std::string arguments;
  for (const auto& r : rows) arguments += " " + in(r.picture) + " '" + r.path + "'";
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string program = folder + "/queries-" + k.name;
    WriteFileBytes(folder + "/queries.cpp", std::vector<uint8_t>(source.begin(), source.end()));
    const TInstallRun build = InstallRun(
        "cd " + folder + " && export PKG_CONFIG_PATH=" + k.prefix + "/lib/pkgconfig && " +
        ShellQuoted(I->cxx) + " " + I->linker + " -std=c++20 queries.cpp -o " + program +
        " $(pkg-config --cflags --libs pictrel) -Wl,-rpath," + k.prefix + "/lib");
    ASSERT_TRUE(build.ok) << build.output;
    const TInstallRun run = InstallRun("env -u PICTREL_MODULE_PATH " + program + arguments);
    ASSERT_TRUE(run.ok) << run.output;
    for (const auto& r : rows)
      EXPECT_NE(run.output.find(in(r.picture) + " " + r.path + "=" + r.answer + "\n"),
                std::string::npos)
          << r.picture << " " << r.path << "\n"
          << run.output;
    EXPECT_NE(run.output.find("windowing module 0, Qt 0, metadata module 1\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("maps "), std::string::npos) << run.output;
    // The pixels of the four the library has codecs for.
    std::string decoded = " pixels";
    for (const auto& r : rows)
      if (!std::string(r.picture).ends_with(".jxr"))
        decoded += " " + in(r.picture) + " '" + r.path + "'";
    const TInstallRun pixels = InstallRun("env -u PICTREL_MODULE_PATH " + program + decoded);
    ASSERT_TRUE(pixels.ok) << pixels.output;
    for (const auto& r : rows) {
      if (std::string(r.picture).ends_with(".jxr")) continue;
      EXPECT_NE(pixels.output.find(in(r.picture) + " " + r.path + "=" + r.answer + "\n" +
                                   in(r.picture) + " 10x6\n"),
                std::string::npos)
          << r.picture << "\n"
          << pixels.output;
    }
    EXPECT_NE(pixels.output.find("windowing module 0, Qt 0, metadata module 1\n"),
              std::string::npos)
        << pixels.output;
    EXPECT_EQ(pixels.output.find("maps "), std::string::npos) << pixels.output;
  }
}

// The installed program, started by name from another folder where no
// display is reachable (the X platform asked for, DISPLAY unset, or naming
// no server): it says why and ends with a failure status, not Qt's abort.
// Where no /proc is mounted (a sandbox), the static kind's program still
// finds its windowing module through its run path, relative to its own
// place, and is refused the same way. Without its module folder it names
// the module missing (not the display, which is fine), with the same status.
TEST_F(PictrelInstall, InstalledProgramWithoutADisplayEndsWithItsReason) {
  const TInstallation* I = Installed();
  if (!I) return;
  const std::string elsewhere = I->dir->Path("elsewhere");
  ASSERT_TRUE(RunTool("mkdir -p " + elsewhere));
  // A mount namespace of its own with /proc covered, where the system lets one be made.
  const std::string withoutProc = "unshare -rm --propagation private sh -c ";
  const bool hideProc = RunTool(withoutProc + "'mount -t tmpfs kq-no-proc /proc' 2>/dev/null");
  size_t programs = 0;
  for (const TInstallKind& k : I->kinds) {
    if (!FileExists(k.prefix + "/bin/tarnwick")) continue;
    ++programs;
    SCOPED_TRACE(k.name);
    for (const char* display : {"-u DISPLAY", "DISPLAY=:93"}) {
      SCOPED_TRACE(display);
      const TInstallRun run =
          InstallRun("cd " + elsewhere + " && env -u PICTREL_MODULE_PATH -u WAYLAND_DISPLAY " +
                     display + " QT_QPA_PLATFORM=xcb PATH=" + k.prefix + "/bin:$PATH tarnwick");
      EXPECT_NE(run.output.find(std::string("tarnwick: ") + kKQNoDisplay + "\n"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("[exit 1]"), std::string::npos) << run.output;
    }
    // The shared kind's program needs /proc to find the library itself ($ORIGIN in its run path
    // is the loader's to take).
    if (k.name == "static" && hideProc) {
      SCOPED_TRACE("no /proc");
      const TInstallRun run = InstallRun(
          "cd " + elsewhere + " && " + withoutProc +
          ShellQuoted("mount -t tmpfs kq-no-proc /proc && exec env -u PICTREL_MODULE_PATH -u "
                      "WAYLAND_DISPLAY -u DISPLAY QT_QPA_PLATFORM=xcb " +
                      k.prefix + "/bin/tarnwick"));
      EXPECT_NE(run.output.find(std::string("tarnwick: ") + kKQNoDisplay + "\n"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("[exit 1]"), std::string::npos) << run.output;
    }
    SCOPED_TRACE("no module folder");
    TMovedFolder away(k.prefix + "/" + kModuleFolder, k.prefix + "/modules-away");
    ASSERT_TRUE(away.Moved());
    const TInstallRun run =
        InstallRun("cd " + elsewhere +
                   " && timeout -s KILL 120 env -u PICTREL_MODULE_PATH QT_QPA_PLATFORM=offscreen "
                   "PATH=" +
                   k.prefix + "/bin:$PATH tarnwick");
    EXPECT_NE(run.output.find("tarnwick: The module libkq_qt.so (windows, dialogs, fonts, printing "
                              "and the clipboard) is missing"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(kKQNoDisplay), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[exit 1]"), std::string::npos) << run.output;
  }
  EXPECT_GT(programs, 0u) << "no installed program";
}

// The kind of that name the build installed, or nullptr.
const TInstallKind* FindKind(const TInstallation& I, const std::string& Name) {
  for (const TInstallKind& k : I.kinds)
    if (k.name == Name) return &k;
  return nullptr;
}

// A user's plug-in holding the static archive of Static (the example's
// plugin.cpp, built with the package's pkg-config line and PluginFlags into
// Folder/Plugin), and a program, Folder/host, that loads the plug-in its
// first argument names by dlopen and has it load the picture its second
// names. Before them Decoys runs in Folder, where libkq_raw.so is a bogus
// module of this release that makes Marker when any of its code runs. The
// build's output when it fails.
TInstallRun BuildPluginAndHost(const TInstallation& I, const TInstallKind& Static,
                               const std::string& Folder, const std::string& Marker,
                               const std::string& Decoys, const std::string& Plugin,
                               const std::string& PluginFlags) {
  if (!RunTool("mkdir -p " + Folder)) return {false, "mkdir " + Folder};
  const std::string bogus = MarkingSource(Marker);
  WriteFileBytes(Folder + "/bogus.c", std::vector<uint8_t>(bogus.begin(), bogus.end()));
  const std::string host =
      "#include <dlfcn.h>\n#include <stdio.h>\nint main(int argc, char** argv) {\n"
      "  void* h = dlopen(argv[1], RTLD_NOW);\n  if (!h) { puts(dlerror()); return 2; }\n"
      "  int (*loads)(const char*) = (int (*)(const char*))dlsym(h, \"PluginLoads\");\n"
      "  return loads && loads(argv[2]) ? 0 : 1;\n}\n";
  WriteFileBytes(Folder + "/host.c", std::vector<uint8_t>(host.begin(), host.end()));
  return InstallRun(
      "cd " + Folder + " && export PKG_CONFIG_PATH=" + Static.prefix + "/lib/pkgconfig && " +
      ModuleBuild("bogus.c", "libkq_raw.so") + " && " + Decoys + " && " + ShellQuoted(I.cxx) + " " +
      I.linker + " -std=c++20 -shared -fPIC -o " + Plugin + " " +
      ShellQuoted(SourcePath("tests/data/install_example/plugin.cpp")) + " " + PluginFlags +
      " $(pkg-config --cflags --libs pictrel) && " + ShellQuoted(I.cxx) + " " + I.linker +
      " -x c host.c -x none -o host -ldl $(pkg-config --libs pictrel | grep -o -- "
      "'-fsanitize=[^ ]*')");
}

// A shared object of a user's (a plug-in) that holds the static archive,
// built with the package's pkg-config line and with its CMake package,
// loaded by dlopen from a folder holding bogus modules beside it, in its
// pictrel/ folder and named by LD_LIBRARY_PATH: it finds the installed
// module through its own run path (the program that loads it names no
// module folder) and never loads a bogus one; it exports none of the
// archive's symbols, only its own function.
TEST_F(PictrelInstall, SharedObjectHoldingTheArchiveFindsNoModuleBesideItself) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TInstallKind* kind = FindKind(*I, "static");
  if (!kind) KQ_MISSING_PREREQUISITE("the build installs no static archive");
  const TScratchDir& dir = *I->dir;
  const std::string folder = dir / "plugin", marker = dir / "plugin-bogus-ran";
  const TInstallRun build =
      BuildPluginAndHost(*I, *kind, folder, marker, "mkdir -p pictrel && cp libkq_raw.so pictrel/",
                         "libplugin.so", "");
  ASSERT_TRUE(build.ok) << build.output;
  // The archive's own definitions (strong global symbols): none may be
  // among a plug-in's exports.
  const std::string archive = kind->prefix + "/lib/libpictrel.a";
  const std::string ours = folder + "/ours.txt";
  ASSERT_TRUE(RunTool("nm --defined-only -g " + archive +
                      " 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u > " +
                      ours));
  const std::string plugins[] = {folder + "/libplugin.so", dir / "build-static/libplugin.so"};
  for (const std::string& plugin : plugins) {
    SCOPED_TRACE(plugin);
    const std::string exported =
        CaptureText("nm -D --defined-only " + plugin + " | awk '{print $NF}' | sort -u");
    EXPECT_NE(exported.find("PluginLoads\n"), std::string::npos) << exported;
    EXPECT_EQ(CaptureText("nm -D --defined-only " + plugin +
                          " | awk '{print $NF}' | sort -u | comm -12 - " + ours + " | head -20"),
              "")
        << "symbols of the archive exported by the plug-in";
    std::remove(marker.c_str());
    const TInstallRun run =
        InstallRun("cd " + folder + " && env -u PICTREL_MODULE_PATH LD_LIBRARY_PATH=" + folder +
                   " ./host " + plugin + " " + (dir / "camera.dng"));
    EXPECT_TRUE(run.ok) << run.output;
    EXPECT_FALSE(FileExists(marker)) << "a bogus module beside the shared object was loaded";
  }
}

// A plug-in holding the static archive whose run path names its modules by
// $ORIGIN, loaded through a link in another folder: the loader takes $ORIGIN
// as the link's folder, and so does the library. The installed module the
// run path names there loads; bogus ones in the folder of the link's target
// (its mods/ and pictrel/) and beside the link are never loaded.
TEST_F(PictrelInstall, PluginLoadedThroughALinkFindsModulesWhereTheLoaderLooks) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TInstallKind* kind = FindKind(*I, "static");
  if (!kind) KQ_MISSING_PREREQUISITE("the build installs no static archive");
  const TScratchDir& dir = *I->dir;
  const std::string folder = dir / "linked-plugin", marker = dir / "linked-plugin-bogus-ran";
  const TInstallRun build = BuildPluginAndHost(
      *I, *kind, folder, marker,
      "mkdir -p real/mods real/pictrel link/pictrel && for d in real/mods real/pictrel "
      "link/pictrel link; do cp libkq_raw.so $d/ || exit 1; done && ln -s " +
          kind->prefix + "/" + kModuleFolder + " link/mods && ln -s ../real/libplugin.so link/libplugin.so",
      "real/libplugin.so", "-Wl,-rpath,'$ORIGIN/mods'");
  ASSERT_TRUE(build.ok) << build.output;
  std::remove(marker.c_str());
  const TInstallRun run = InstallRun("cd " + folder + " && env -u PICTREL_MODULE_PATH ./host " +
                                     folder + "/link/libplugin.so " + (dir / "camera.dng"));
  EXPECT_TRUE(run.ok) << run.output;
  EXPECT_FALSE(FileExists(marker)) << "a bogus module was loaded";
}

// The README's program (its source) and the line that builds it with
// pkg-config, as the README gives them; empty ones when it holds neither.
struct TReadmeProgram {
  std::string source, command;
  std::string plugin;  // the line that builds a plug-in (plugin.cpp)
};
TReadmeProgram ReadmeProgram() {
  const std::vector<uint8_t> bytes = ReadFileBytes(SourcePath("README.md"));
  const std::string readme(bytes.begin(), bytes.end());
  const size_t program = readme.find("```cpp\n", readme.find("## Using the library"));
  if (program == std::string::npos) return {};
  const size_t end = readme.find("```\n", program + 7);
  if (end == std::string::npos) return {};
  const size_t line = readme.find("    c++ ", end);
  if (line == std::string::npos) return {};
  const size_t plugin = readme.find("    c++ -std=c++20 -shared ", line);
  return {readme.substr(program + 7, end - program - 7),
          readme.substr(line + 4, readme.find('\n', line) - line - 4),
          plugin == std::string::npos
              ? std::string()
              : readme.substr(plugin + 4, readme.find('\n', plugin) - plugin - 4)};
}

// One prefix that gets both kinds in turn: the kind installed last is the one
// its package files describe, and a program built through the CMake package
// or with the README's pkg-config line links it (of a static build: the
// shared library after the shared kind went over a whole static install, the
// archive when the static install comes again, though the shared kind's
// files are still there; of a shared build the other way round).
TEST_F(PictrelInstall, KindInstalledLastIsTheKindThePackageGives) {
  const TInstallation* I = Installed();
  if (!I) return;
  const bool sharedBuild = CacheValue(I->build, "KQ_SHARED") == "ON";
  const std::string prefix = I->dir->Path("one-prefix");
  const std::string install = "cmake --install " + ShellQuoted(I->build) + " --prefix " + prefix;
  const TReadmeProgram readme = ReadmeProgram();
  ASSERT_NE(readme.command.find("pkg-config"), std::string::npos) << readme.command;
  const struct {
    const char* label;
    std::string command;
    bool shared;
  } steps[] = {
      {"whole install", install, sharedBuild},
      {"other kind over it",
       install + (sharedBuild ? " --component static_kind" : " --component shared_kind"),
       !sharedBuild},
      {"whole install again", install, sharedBuild},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE(step.label);
    TInstallRun run = InstallRun(step.command);
    ASSERT_TRUE(run.ok) << run.output;
    const std::vector<uint8_t> config =
        ReadFileBytes(prefix + "/lib/cmake/Pictrel/PictrelConfig.cmake");
    const std::vector<uint8_t> pc = ReadFileBytes(prefix + "/lib/pkgconfig/pictrel.pc");
    const std::string configText(config.begin(), config.end()), pcText(pc.begin(), pc.end());
    EXPECT_NE(configText.find(step.shared ? "SHARED IMPORTED" : "STATIC IMPORTED"),
              std::string::npos)
        << configText;
    // Only the static kind's programs link the libraries it calls.
    EXPECT_EQ(pcText.find("zlib") == std::string::npos, step.shared) << pcText;
    if (i == 0) continue;
    // The example through the CMake package, in a build folder of its own.
    const std::string out = I->dir->Path("one-prefix-build-" + std::to_string(i));
    run = InstallRun("cmake -S " + I->dir->Path("src") + " -B " + out +
                     " -G Ninja -DCMAKE_PREFIX_PATH=" + prefix + " -DCMAKE_CXX_COMPILER=" +
                     ShellQuoted(I->cxx) + " -DCMAKE_EXE_LINKER_FLAGS=" + ShellQuoted(I->linker) +
                     " -DCMAKE_MODULE_LINKER_FLAGS=" + ShellQuoted(I->linker) +
                     " && cmake --build " + out + " --target example");
    ASSERT_TRUE(run.ok) << run.output;
    // The README's program through the prefix's pkg-config file.
    WriteFileBytes(out + "/resave.cpp",
                   std::vector<uint8_t>(readme.source.begin(), readme.source.end()));
    run = InstallRun("cd " + out + " && c++() { " + ShellQuoted(I->cxx) +
                     " \"$@\"; } && export PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig && " +
                     readme.command);
    ASSERT_TRUE(run.ok) << readme.command << "\n" << run.output;
    for (const char* program : {"example", "resave"}) {
      SCOPED_TRACE(program);
      const std::string needed = CaptureText("objdump -p " + out + "/" + program +
                                             " | awk '$1 == \"NEEDED\" {print $2}'");
      EXPECT_EQ(needed.find("libpictrel.so." + std::to_string(PICTREL_VERSION_MAJOR) + "\n") !=
                    std::string::npos,
                step.shared)
          << needed;
    }
  }
}

// The names the library's headers mark as staying inside it: a test's seam
// (KQ_TEST_HOOK) or a declaration an installed header keeps hidden
// (KQ_INTERNAL). Read from the sources, so that a new seam is checked as
// soon as it carries its mark.
std::set<std::string> MarkedInside() {
  std::set<std::string> names;
  std::istringstream in(CaptureText("grep -rhE '\\b(KQ_TEST_HOOK|KQ_INTERNAL)\\b' --include=*.h " +
                                    ShellQuoted(SourcePath("src"))));
  for (std::string line; std::getline(in, line);) {
    if (line.find("#define") != std::string::npos) continue;
    // The declared name: the last word before the parameters or the ";".
    const size_t end = line.find_first_of("(;");
    if (end == std::string::npos) continue;
    size_t at = end;
    while (at > 0 && line[at - 1] == ' ') --at;
    size_t from = at;
    while (from > 0 && (std::isalnum(static_cast<unsigned char>(line[from - 1])) ||
                        line[from - 1] == '_'))
      --from;
    if (from < at) names.insert(line.substr(from, at - from));
  }
  return names;
}

// The shared library carries its major version in its name, exports none of
// the test seams nor the program's globals, and still runs a program from a
// prefix moved elsewhere (the modules found from the library's own place).
TEST_F(PictrelInstall, SharedLibraryIsVersionedAndExportsItsInterface) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TInstallKind* shared = FindKind(*I, "shared");
  ASSERT_NE(shared, nullptr);
  const std::string major = std::to_string(PICTREL_VERSION_MAJOR);
  const std::string lib = shared->prefix + "/lib/libpictrel.so." + PICTREL_VERSION_STRING;
  ASSERT_TRUE(FileExists(lib));
  EXPECT_TRUE(FileExists(shared->prefix + "/lib/libpictrel.so." + major));
  EXPECT_TRUE(FileExists(shared->prefix + "/lib/libpictrel.so"));
  const std::string soname =
      CaptureText("objdump -p " + lib + " | awk '$1 == \"SONAME\" {print $2}'");
  EXPECT_EQ(soname, "libpictrel.so." + major + "\n");
  EXPECT_NE(CaptureText("objdump -p " + shared->example + " | grep NEEDED")
                .find("libpictrel.so." + major),
            std::string::npos);

  const std::string exported = CaptureText("nm -D --defined-only -C " + lib + " | cut -c20-");
  std::set<std::string> names;
  std::istringstream in(exported);
  for (std::string line; std::getline(in, line);) names.insert(line.substr(0, line.find('(')));
  EXPECT_GT(names.count("KQLibraryStartup"), 0u) << "the interface is exported";
  EXPECT_GT(names.count("TPictrelIO::LoadFromFileAuto"), 0u);
  const std::set<std::string> inside = MarkedInside();
  EXPECT_GT(inside.count("KQSetStoreWriteHook"), 0u) << "the marks are read";
  EXPECT_GT(inside.count("KQMetadataModule"), 0u) << "the marks are read";
  for (const std::string& seam : inside)
    EXPECT_EQ(names.count(seam), 0u) << seam << " is exported";
  // Nor does an installed header declare one (base/export.h defines the marks).
  EXPECT_EQ(CaptureText("grep -rn KQ_TEST_HOOK " + shared->prefix +
                        "/include/pictrel | grep -v '#define KQ_TEST_HOOK'"),
            "");
  for (const std::string& n : names)
    EXPECT_FALSE(n.rfind("std::", 0) == 0 || n.rfind("QList<", 0) == 0) << n << " is exported";

  // The prefix moved: the program finds the library through the library
  // path and the library its modules from its own place.
  const std::string moved = I->dir->Path("moved-shared");
  {
    TMovedFolder away(shared->prefix, moved);
    ASSERT_TRUE(away.Moved());
    const TInstallRun run = InstallRun(
        "env -u PICTREL_MODULE_PATH LD_LIBRARY_PATH=" + moved + "/lib " + shared->example + " " +
        I->dir->Path("camera.dng") + " " + I->dir->Path("pixels") + " " +
        I->dir->Path("saved.bmp") + " && LD_LIBRARY_PATH=" + moved + "/lib ldd " + shared->example +
        " | grep libpictrel");
    EXPECT_TRUE(run.ok) << run.output;
    EXPECT_NE(run.output.find(moved + "/lib/libpictrel.so." + major), std::string::npos)
        << run.output;
  }
}

// The installed shared library keeps the interface of the release baseline
// in abi/ (scripts/abi-check: libabigail's abidiff over the library's exported
// symbols and the types its installed headers define): a change that breaks a
// program built against the baseline's headers comes with a new major version
// and soname, an addition with a new minor version (the check's own cases on
// a small library: abi_check_test.cpp). The package files follow the version:
// a project asking for the previous major release does not get this one.
TEST_F(PictrelInstall, SharedLibraryKeepsTheReleasedInterface) {
  const TInstallation* I = Installed();
  if (!I) return;
  KQ_REQUIRE_PEERS("abidw", "abidiff", "objcopy");
  const TInstallKind* shared = FindKind(*I, "shared");
  ASSERT_NE(shared, nullptr);
  const std::string lib = shared->prefix + "/lib/libpictrel.so." + PICTREL_VERSION_STRING;
  ASSERT_TRUE(FileExists(lib));
  const TInstallRun run = InstallRun(
      "/usr/bin/python3 " + ShellQuoted(SourcePath("scripts/abi-check")) + " check " +
      ShellQuoted(SourcePath("abi")) + " " + lib + " " + shared->prefix + "/include/pictrel");
  EXPECT_TRUE(run.ok) << run.output;
  // The same library under headers whose class gained a member, as
  // TPictrelVect once did under the same soname: refused, naming the class.
  const std::string changed = I->dir->Path("abi-changed-headers");
  ASSERT_TRUE(RunTool("rm -rf " + changed + " && cp -r " + shared->prefix + "/include/pictrel " +
                      changed));
  const std::string vect = changed + "/vector/pictrel_vect.h";
  const std::vector<uint8_t> bytes = ReadFileBytes(vect);
  std::string header(bytes.begin(), bytes.end());
  const std::string opening = "class KQ_API TPictrelVect : public TPictrelView {\n public:\n";
  const size_t at = header.find(opening);
  ASSERT_NE(at, std::string::npos);
  header.insert(at + opening.size(), "  int32_t AddedAfterTheRelease = 0;\n");
  WriteFileBytes(vect, std::vector<uint8_t>(header.begin(), header.end()));
  const TInstallRun refused =
      InstallRun("/usr/bin/python3 " + ShellQuoted(SourcePath("scripts/abi-check")) + " check " +
                 ShellQuoted(SourcePath("abi")) + " " + lib + " " + changed);
  EXPECT_FALSE(refused.ok) << refused.output;
  EXPECT_NE(refused.output.find("changed incompatibly"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("'class TPictrelVect'"), std::string::npos) << refused.output;

  const int major = PICTREL_VERSION_MAJOR;
  const struct {
    std::string request;
    bool compatible;
  } requests[] = {
      {PICTREL_VERSION_STRING, true},
      {std::to_string(major) + ".0", true},
      {std::to_string(major - 1) + ".0.1", false},
      {std::to_string(major + 1) + ".0", false},
  };
  const std::string versionFile = shared->prefix + "/lib/cmake/Pictrel/PictrelConfigVersion.cmake";
  for (const auto& r : requests) {
    SCOPED_TRACE(r.request);
    const std::string probe = I->dir->Path("version-request.cmake");
    const std::string text = "set(CMAKE_SIZEOF_VOID_P " + std::to_string(sizeof(void*)) +
                             ")\nset(PACKAGE_FIND_VERSION " + r.request +
                             ")\nstring(REGEX MATCH \"^[0-9]+\" PACKAGE_FIND_VERSION_MAJOR " +
                             r.request + ")\ninclude(" + versionFile +
                             ")\nmessage(\"compatible=${PACKAGE_VERSION_COMPATIBLE}\")\n";
    WriteFileBytes(probe, std::vector<uint8_t>(text.begin(), text.end()));
    const TInstallRun answer = InstallRun("cmake -P " + probe);
    ASSERT_TRUE(answer.ok) << answer.output;
    EXPECT_NE(answer.output.find(r.compatible ? "compatible=TRUE" : "compatible=FALSE"),
              std::string::npos)
        << answer.output;
  }
  EXPECT_EQ(CaptureText("PKG_CONFIG_PATH=" + shared->prefix +
                        "/lib/pkgconfig pkg-config --modversion pictrel"),
            std::string(PICTREL_VERSION_STRING) + "\n");
}

// Every non-inline member of the installed headers' classes and every
// function they declare is exported, whatever header a source of the library
// happened to include first: the static archive's symbols of theirs, built
// from the same objects, are all among the shared library's. The variables a
// program may set (and hold its own copy of) are the ones the library leaves
// open to the program's definition.
TEST_F(PictrelInstall, SharedLibraryExportsEveryMemberOfItsInstalledClasses) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TInstallKind* shared = FindKind(*I, "shared");
  const TInstallKind* installedArchive = FindKind(*I, "static");
  const std::string archive = installedArchive ? installedArchive->prefix + "/lib/libpictrel.a"
                                               : I->build + "/libpictrel_internal.a";
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(FileExists(archive)) << archive;
  const TInstallRun run =
      InstallRun("/usr/bin/python3 " + ShellQuoted(SourcePath("scripts/check_exports")) + " " +
                 shared->prefix + "/include/pictrel " + ShellQuoted(archive) + " " +
                 shared->prefix + "/lib/libpictrel.so." + PICTREL_VERSION_STRING);
  EXPECT_TRUE(run.ok) << run.output;

  // The inline functions of the installed headers call only what the library
  // exports: all of them, emitted (-fkeep-inline-functions, GCC's, the
  // README's compiler) into a plug-in that may leave no name undefined. An
  // inline member calling one the library keeps hidden would link here only
  // within the library itself.
  KQ_REQUIRE_PEERS("g++");
  const std::string folder = I->dir->Path("inline-functions");
  const std::string include = shared->prefix + "/include/pictrel";
  ASSERT_TRUE(RunTool("mkdir -p " + folder + " && cd " + include +
                      " && find . -name '*.h' | sort | sed 's|^./\\(.*\\)|#include \"\\1\"|' > " +
                      folder + "/all.cpp"));
  EXPECT_GT(ReadFileBytes(folder + "/all.cpp").size(), 1000u) << "the headers are listed";
  // (The link's own exit status, not that of the filters of its messages.)
  const auto link = [&](const std::string& Source) {
    return InstallRun("export PKG_CONFIG_PATH=" + shared->prefix + "/lib/pkgconfig; g++ " +
                      "-std=c++20 -fPIC -shared -fkeep-inline-functions -o " + Source + ".so " +
                      Source + " $(pkg-config --cflags --libs pictrel) -Wl,-z,defs 2>&1 | " +
                      "c++filt | grep -v 'more undefined references' | sort -u; " +
                      "exit ${PIPESTATUS[0]}");
  };
  const TInstallRun inlines = link(folder + "/all.cpp");
  EXPECT_TRUE(inlines.ok) << inlines.output;
  // The same link refuses an inline function that calls a name the library
  // keeps inside.
  const std::string planted =
      "#include \"platform/metadata_reader.h\"\n"
      "inline TKQBoundLibrary& Planted() { return KQMetadataModule(); }\n";
  WriteFileBytes(folder + "/planted.cpp", std::vector<uint8_t>(planted.begin(), planted.end()));
  const TInstallRun refused = link(folder + "/planted.cpp");
  EXPECT_FALSE(refused.ok) << refused.output;
  EXPECT_NE(refused.output.find("KQMetadataModule()"), std::string::npos) << refused.output;
}

// Whether Text names a path under Folder (or Folder itself): Folder followed
// by a separator or by anything that cannot continue a file name.
bool NamesPathUnder(const std::string& Text, const std::string& Folder) {
  for (size_t at = Text.find(Folder); at != std::string::npos; at = Text.find(Folder, at + 1)) {
    const size_t end = at + Folder.size();
    if (end == Text.size()) return true;
    const char c = Text[end];
    if (c == '/' || !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return true;
  }
  return false;
}

// What a sanitizer build's own records hold, which its compiler may leave
// unmapped: a source file's name alone (where a check or a variable lies)
// and the name of an unnamed type, which says where it was declared.
bool SanitizerRecord(const std::string& Text, const std::string& Folder) {
  for (const char* kind : {"(lambda at ", "(unnamed struct at ", "(unnamed union at ",
                           "(unnamed enum at ", "(anonymous namespace at ",
                           "(anonymous struct at ", "(anonymous union at "})
    if (Text.find(kind + Folder) != std::string::npos) return true;
  if (Text.rfind(Folder + "/", 0) != 0 || Text.find_first_of(" \t:'\"") != std::string::npos)
    return false;
  for (const char* ext : {".cpp", ".c", ".h", ".cxx", ".hxx"}) {
    const size_t n = std::strlen(ext);
    if (Text.size() > n && Text.compare(Text.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// What is installed carries no path of the machine that built it: no string
// of the static archive, the shared library, the modules or the program
// names the source or the build folder (file names of assertions and
// diagnostics, debug information, the build's own module folder). A
// sanitizer build's own records of source files may keep them; everything
// else, folders above all, may not.
TEST_F(PictrelInstall, InstalledFilesHoldNoPathOfTheBuild) {
  const TInstallation* I = Installed();
  if (!I) return;
  KQ_REQUIRE_PEERS("strings");
  const bool sanitized = CacheValue(I->build, "KQ_SANITIZE") == "ON" ||
                         CacheValue(I->build, "KQ_TSAN") == "ON" ||
                         CacheValue(I->build, "KQ_FUZZ") == "ON";
  std::vector<std::string> folders;
  for (const std::string& f : {CacheValue(I->build, "CMAKE_HOME_DIRECTORY"), I->build}) {
    ASSERT_FALSE(f.empty());
    folders.push_back(std::filesystem::weakly_canonical(f).string());
  }
  const TInstallKind* shared = FindKind(*I, "shared");
  ASSERT_NE(shared, nullptr);
  std::vector<std::string> files = {shared->prefix + "/lib/libpictrel.so." +
                                    PICTREL_VERSION_STRING};
  if (const TInstallKind* archive = FindKind(*I, "static"))
    files.push_back(archive->prefix + "/lib/libpictrel.a");
  for (const TInstallKind& k : I->kinds) {
    // The program holds the library and finds the modules through its run
    // path, which named the build folder until it was installed.
    if (FileExists(k.prefix + "/bin/tarnwick")) files.push_back(k.prefix + "/bin/tarnwick");
    for (const char* m : {"libkq_jpeg12.so", "libkq_raw.so", "libkq_metadata.so", "libkq_qt.so"})
      if (FileExists(k.prefix + "/" + kModuleFolder + "/" + m))
        files.push_back(k.prefix + "/" + kModuleFolder + "/" + m);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(FileExists(file));
    std::string grep;
    for (const std::string& f : folders) grep += " -e " + ShellQuoted(f);
    const std::string found =
        CaptureText("strings -a " + ShellQuoted(file) + " | grep -F" + grep + " | sort -u");
    std::istringstream in(found);
    int named = 0;
    std::string first;
    for (std::string line; std::getline(in, line);)
      for (const std::string& f : folders)
        if (NamesPathUnder(line, f) && !(sanitized && SanitizerRecord(line, f))) {
          if (named++ == 0) first = line;
          break;
        }
    EXPECT_EQ(named, 0) << "strings naming the build's folders, the first: " << first;
  }
}

// The README's program, built with the README's own pkg-config line
// against each kind, runs (the shared kind through the line's run path) and
// loads a raw file through the installed module, also once the pkg-config
// folder is gone (a run-time installation). The shared kind's pkg-config
// file needs no other package's: it builds with the system's pkg-config
// files hidden (zlib's and libpng's among them) and names no folder of
// theirs.
TEST_F(PictrelInstall, ReadmeLinesBuildAProgramThatRuns) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TReadmeProgram readme = ReadmeProgram();
  const std::string &source = readme.source, &command = readme.command;
  ASSERT_NE(command.find("pkg-config"), std::string::npos) << command;
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("readme-" + k.name);
    ASSERT_TRUE(RunTool("mkdir -p " + folder));
    WriteFileBytes(folder + "/resave.cpp", std::vector<uint8_t>(source.begin(), source.end()));
    const std::string pkgconfig =
        (k.name == "shared" ? "export PKG_CONFIG_LIBDIR=" : "export PKG_CONFIG_PATH=") + k.prefix +
        "/lib/pkgconfig";
    if (k.name == "shared") {
      const TInstallRun flags = InstallRun(pkgconfig + " && pkg-config --cflags --libs pictrel");
      ASSERT_TRUE(flags.ok) << flags.output;
      EXPECT_EQ(flags.output.find("png"), std::string::npos) << flags.output;
    }
    // The README's "c++" is this build's compiler (the sanitizers' run-time
    // libraries are the compiler's own). It links with the system's default
    // linker, as a user's program does: against the shared kind GNU ld also
    // checks the library's own references; against the static kind, where the
    // package's flags ask for it, it packs the archive's relative relocations
    // (DT_RELR), which the loader then applies as the program runs below.
    const TInstallRun build = InstallRun("cd " + folder + " && c++() { " + ShellQuoted(I->cxx) +
                                         " \"$@\"; } && " + pkgconfig + " && " + command);
    ASSERT_TRUE(build.ok) << command << "\n" << build.output;
    if (k.name == "static") {
      const TInstallRun flags = InstallRun(pkgconfig + " && pkg-config --libs pictrel");
      ASSERT_TRUE(flags.ok) << flags.output;
      if (flags.output.find("pack-relative-relocs") != std::string::npos)
        EXPECT_NE(CaptureText("readelf -dW " + folder + "/resave | grep -w RELR"), "")
            << flags.output;
      // A build that lays out its code by the start-up order installs an
      // archive whose start-up functions the default linker lays out in the
      // order's sequence, in a few pages; unsorted, they lie in the
      // archive's member order, spread among the rest of the library's code.
      const char* order = std::getenv("KQ_INSTALL_ORDER");
      if (order && *order) {
        std::map<std::string, std::pair<unsigned long long, int>> defined;
        std::istringstream symbols(CaptureText("nm --defined-only " + folder + "/resave"));
        for (std::string line; std::getline(symbols, line);) {
          std::istringstream fields(line);
          std::string address, type, name;
          if (!(fields >> address >> type >> name) ||
              address.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
          auto& d = defined[name];
          d = {std::stoull(address, nullptr, 16), d.second + 1};
        }
        // Variables a start writes (in data or zeroed space, not the
        // relocated constants), every definition: names of an unnamed
        // namespace recur. objdump's lines: "address flags section<TAB>size name".
        std::multimap<std::string, unsigned long long> variables;
        std::istringstream table(CaptureText("objdump -t " + folder + "/resave"));
        for (std::string line; std::getline(table, line);) {
          const size_t tab = line.find('\t');
          if (tab == std::string::npos) continue;
          const std::string head = line.substr(0, tab);
          const std::string section = head.substr(head.find_last_of(' ') + 1);
          std::istringstream tail(line.substr(tab + 1));
          std::string size, name;
          if ((section != ".bss" && section != ".data" && section != ".data1") ||
              !(tail >> size >> name) || head.find_first_not_of("0123456789abcdef") < 16)
            continue;
          variables.emplace(name, std::stoull(head.substr(0, 16), nullptr, 16));
        }
        std::vector<unsigned long long> placed;
        std::ifstream names(order);
        for (std::string name; placed.size() < 40 && std::getline(names, name);) {
          const auto d = defined.find(name);
          if (name.rfind("_Z", 0) == 0 && d != defined.end() && d->second.second == 1)
            placed.push_back(d->second.first);
        }
        ASSERT_EQ(placed.size(), 40u);
        // They follow one another in a few pages, constructors and
        // destructors too, which the order names by their complete-object
        // aliases (unsorted: some half ascending, over megabytes).
        int ascending = 0;
        for (size_t i = 1; i < placed.size(); ++i) ascending += placed[i] > placed[i - 1];
        EXPECT_GE(ascending, 38);
        const auto [lowest, highest] = std::minmax_element(placed.begin(), placed.end());
        EXPECT_LT(*highest - *lowest, 64u * 1024) << "the first start-up functions are spread out";

        // The variables the order names (registration slots, guards) share a
        // page or two instead of a fresh zeroed page each over the library's
        // some 400 KB of them.
        std::vector<unsigned long long> slots;
        std::ifstream again(order);
        for (std::string name; std::getline(again, name);) {
          const auto [first, last] = variables.equal_range(name);
          for (auto it = first; it != last; ++it) slots.push_back(it->second);
        }
        ASSERT_GE(slots.size(), 40u);
        const auto [low, high] = std::minmax_element(slots.begin(), slots.end());
        EXPECT_LT(*high - *low, 16u * 1024) << "the start-up order's variables are spread out";
      }
    }
    TMovedFolder away(k.prefix + "/lib/pkgconfig", folder + "/pkgconfig");
    ASSERT_TRUE(away.Moved());
    const TInstallRun run =
        InstallRun("env -u PICTREL_MODULE_PATH -u LD_LIBRARY_PATH " + folder + "/resave " +
                   I->dir->Path("camera.dng") + " " + folder + "/out.png");
    EXPECT_TRUE(run.ok) << run.output;
    TPictrelIO back(nullptr);
    EXPECT_TRUE(back.LoadFromFileAuto(folder + "/out.png"));

    // The installed modules away and PICTREL_MODULE_PATH naming a folder of
    // bogus ones: a copy of the program takes them, a set-user-ID copy
    // (another user's) never lets its caller's environment choose its code.
    if (getuid() != 0) KQ_MISSING_PREREQUISITE("only root makes a set-user-ID program of another user");
    const std::string open = folder + "/open", marker = open + "/bogus-ran";
    const std::string bogus = MarkingSource(marker);
    ASSERT_TRUE(RunTool("mkdir -p " + open + " && chmod 1777 " + open));
    WriteFileBytes(open + "/bogus.c", std::vector<uint8_t>(bogus.begin(), bogus.end()));
    ASSERT_TRUE(RunTool(ModuleBuild(open + "/bogus.c", open + "/libkq_raw.so") + " && " + "cp " +
                        folder + "/resave " + open + "/resave-suid && chown nobody " + open +
                        "/resave-suid && chmod 4755 " + open + "/resave-suid && " + "chmod o+x " +
                        I->dir->Path("") + " " + folder));
    TMovedFolder modules(k.prefix + "/" + kModuleFolder, folder + "/modules-away");
    ASSERT_TRUE(modules.Moved());
    for (const char* program : {"/resave", "/open/resave-suid"}) {
      SCOPED_TRACE(program);
      std::remove(marker.c_str());
      const TInstallRun decoyed =
          InstallRun("env -u LD_LIBRARY_PATH PICTREL_MODULE_PATH=" + open + " " + folder + program +
                     " " + I->dir->Path("camera.dng") + " " + open + "/out.png");
      EXPECT_FALSE(decoyed.ok) << decoyed.output;
      EXPECT_EQ(FileExists(marker), std::string(program) == "/resave") << decoyed.output;
      // Neither copy points at the variable: the plain one took the folder it
      // names, the set-user-ID one ignores it. (What the set-user-ID copy says
      // cannot be read here: the loader does not search the run path of a
      // privileged program, and the sanitizers end one at its start.)
      EXPECT_EQ(decoyed.output.find("PICTREL_MODULE_PATH"), std::string::npos) << decoyed.output;
    }
  }
}

// Each kind's prefix moved elsewhere: the README's line builds the program
// through the moved prefix's pkg-config file (the file names the prefix from
// its own place), and the program runs with the pkg-config folder left out,
// as a run-time installation has it: the run path the line adds is the
// resolved folder, not one reached through lib/pkgconfig. The static kind
// loads the picture through a module found on that run path.
TEST_F(PictrelInstall, ReadmeLineBuildsFromAMovedPrefix) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TReadmeProgram readme = ReadmeProgram();
  ASSERT_NE(readme.command.find("pkg-config"), std::string::npos) << readme.command;
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string moved = I->dir->Path("elsewhere-" + k.name);
    const std::string folder = I->dir->Path("moved-readme-" + k.name);
    ASSERT_TRUE(RunTool("mkdir -p " + folder));
    WriteFileBytes(folder + "/resave.cpp",
                   std::vector<uint8_t>(readme.source.begin(), readme.source.end()));
    TMovedFolder away(k.prefix, moved);
    ASSERT_TRUE(away.Moved());
    // (The static kind's file requires zlib's and libpng's from the system's folders.)
    const std::string pc = (k.name == "shared" ? "export PKG_CONFIG_LIBDIR=" : "export PKG_CONFIG_PATH=") +
                           moved + "/lib/pkgconfig";
    const TInstallRun flags = InstallRun(pc + " && pkg-config --variable=libdir pictrel");
    ASSERT_TRUE(flags.ok) << flags.output;
    EXPECT_NE(flags.output.find(moved + "/"), std::string::npos) << flags.output;
    const TInstallRun build = InstallRun("cd " + folder + " && c++() { " + ShellQuoted(I->cxx) +
                                         " \"$@\"; } && " + pc + " && " + readme.command);
    ASSERT_TRUE(build.ok) << readme.command << "\n" << build.output;
    // The run path's folders, one a line ("Library runpath: [a:b]").
    const std::string runpath = CaptureText("readelf -dW " + folder +
                                            "/resave | sed -n 's/.*R.*PATH.*\\[\\(.*\\)\\]/\\1/p'"
                                            " | tr ':' '\\n'");
    const std::string wanted = std::filesystem::canonical(moved).string() +
                               (k.name == "shared" ? "/lib" : "/" + kModuleFolder);
    EXPECT_NE(("\n" + runpath).find("\n" + wanted + "\n"), std::string::npos) << runpath;
    TMovedFolder noPkgConfig(moved + "/lib/pkgconfig", folder + "/pkgconfig");
    ASSERT_TRUE(noPkgConfig.Moved());
    std::remove((folder + "/out.png").c_str());
    const TInstallRun run =
        InstallRun("env -u PICTREL_MODULE_PATH -u LD_LIBRARY_PATH " + folder + "/resave " +
                   I->dir->Path("camera.dng") + " " + folder + "/out.png");
    EXPECT_TRUE(run.ok) << run.output;
    TPictrelIO back(nullptr);
    EXPECT_TRUE(back.LoadFromFileAuto(folder + "/out.png"));
  }
}

// The README's plug-in line keeps the library's inline members inside the
// plug-in: built with every inline function of the installed headers
// emitted (GCC's -fkeep-inline-functions; g++ is the README's c++), the
// plug-in exports no function but its own, against either kind. Without
// the line's visibility flags the same plug-in exports the library's inline
// members, each a weak definition another object in the process would bind.
TEST_F(PictrelInstall, ReadmePluginLineExportsNoInlineMemberOfTheLibrary) {
  const TInstallation* I = Installed();
  if (!I) return;
  KQ_REQUIRE_PEERS("g++");
  const TReadmeProgram readme = ReadmeProgram();
  ASSERT_NE(readme.plugin.find("-fvisibility-inlines-hidden"), std::string::npos)
      << readme.plugin;
  const std::string plugin = SourcePath("tests/data/install_example/plugin.cpp");
  std::string without = readme.plugin;
  for (const std::string flag : {" -fvisibility=hidden", " -fvisibility-inlines-hidden"})
    if (without.find(flag) != std::string::npos) without.erase(without.find(flag), flag.size());
  for (const TInstallKind& k : I->kinds) {
    SCOPED_TRACE(k.name);
    const std::string folder = I->dir->Path("readme-plugin-" + k.name);
    const std::string include = k.prefix + "/include/pictrel";
    // The example plug-in after every installed header.
    ASSERT_TRUE(RunTool("mkdir -p " + folder + " && (cd " + include +
                        " && find . -name '*.h' | sort | sed 's|^./\\(.*\\)|#include \"\\1\"|') > " +
                        folder + "/plugin.cpp && cat " + ShellQuoted(plugin) + " >> " + folder +
                        "/plugin.cpp"));
    // The functions a plug-in built by Line exports (nm -D: T strong, W weak),
    // but the C++ library's (std, __gnu_cxx), whose headers give them default
    // visibility whatever the flags.
    const auto exported = [&](const std::string& Line) -> std::string {
      const TInstallRun build = InstallRun(
          "cd " + folder + " && rm -f libplugin.so && c++() { g++ -fkeep-inline-functions " +
          "\"$@\"; } && export PKG_CONFIG_PATH=" + k.prefix + "/lib/pkgconfig && " + Line);
      if (!build.ok) return "build failed: " + build.output;
      return CaptureText("nm -D --defined-only " + folder +
                         "/libplugin.so | awk '($2 == \"T\" || $2 == \"W\") && "
                         "$3 !~ /^_ZN?K?(St|Sa|9__gnu_cxx)/ {print $3}' | sort");
    };
    EXPECT_EQ(exported(readme.plugin), "PluginLoads\n") << readme.plugin;
    const std::string open = exported(without);
    EXPECT_NE(open.find("_ZN10TPictrelIO"), std::string::npos) << open.substr(0, 2000);
  }
}

// Only the public headers are installed (none of the platform's insides or
// the modules' private interface, no empty folder), and each compiles alone
// with nothing but the package's flags.
TEST_F(PictrelInstall, InstalledHeadersCompileAlone) {
  const TInstallation* I = Installed();
  if (!I) return;
  const TInstallKind& k = I->kinds.front();
  const std::string include = k.prefix + "/include/pictrel";
  const std::string listed =
      CaptureText("cat " + ShellQuoted(I->build + "/install/headers.txt") + " | sort");
  const std::string installed =
      CaptureText("cd " + include + " && find . -type f | sed 's|^./||' | sort");
  EXPECT_EQ(installed, listed);
  // (The scanner engine and its source manager stay inside: the acquisition
  // front a program uses declares neither.)
  for (const char* inside :
       {"platform/detail.h", "platform/host_qt.h", "platform/modules/raw_module.h",
        "codecs/jpeg2000/jpeg2000_library.h", "acquire/twain_engine.h",
        "platform/twain/source_manager.h", "platform/sane_binding.h"})
    EXPECT_FALSE(FileExists(include + "/" + inside)) << inside;
  EXPECT_EQ(CaptureText("find " + include + " -type d -empty"), "");

  // (No exceptions: every installed header compiles alone, without a
  // warning a user's -Wall -Wextra -Werror would stop on.)
  const TInstallRun alone =
      InstallRun("export PKG_CONFIG_PATH=" + k.prefix +
                 "/lib/pkgconfig; flags=$(pkg-config --cflags pictrel); "
                 "cd " +
                 include +
                 " && status=0; for h in $(find . -name '*.h' | sed 's|^./||' | sort); do "
                 "echo \"#include \\\"$h\\\"\" | " +
                 ShellQuoted(I->cxx) +
                 " -std=c++20 -fsyntax-only -Wall -Wextra -Werror $flags -x c++ - || "
                 "{ echo \"FAILED $h\"; status=1; }; done; "
                 "exit $status");
  EXPECT_TRUE(alone.ok) << alone.output;
  // And each after X11's header, whose macros (GrayScale, DoRed, ...) would
  // stand in for any name of ours they share. Two names the library keeps
  // are set aside as a program using both must: X11's Screen type, and its
  // KeyPress macro (a control's handler).
  if (!FileExists("/usr/include/X11/Xlib.h")) {
    // The checks after this one still run.
    [] { KQ_MISSING_PREREQUISITE("X11's header X11/Xlib.h (libx11-dev, from scripts/deps)"); }();
  } else {
    const TInstallRun afterX11 =
        InstallRun("export PKG_CONFIG_PATH=" + k.prefix +
                   "/lib/pkgconfig; flags=$(pkg-config --cflags pictrel); "
                   "cd " +
                   include +
                   " && status=0; for h in $(find . -name '*.h' | sed 's|^./||' | sort); do "
                   "printf '#define Screen XScreen\\n#include <X11/Xlib.h>\\n#undef Screen\\n"
                   "#undef KeyPress\\n#include \"%s\"\\n' \"$h\" | " +
                   ShellQuoted(I->cxx) +
                   " -std=c++20 -fsyntax-only $flags -x c++ - || "
                   "{ echo \"FAILED $h\"; status=1; }; done; "
                   "exit $status");
    EXPECT_TRUE(afterX11.ok) << afterX11.output;
  }

  // What public members hand out is a complete type a program can use and
  // destroy.
  const std::string use = R"(#include "acquire/video_graph.h"
#include "proc/pictrel_proc.h"
#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "core/sightra.h"
#include "proc/ft_image.h"
#include "core/cmyk_lab.h"
#include "core/dictionary.h"
#include "core/mask.h"
#include "io/pictrel_io.h"
int Use(TKQBitmap& Bitmap, TPictrelProc& Proc) {
  auto canvas = Bitmap.CreateROICanvas(TRect{0, 0, 2, 2}, false, false, false);
  auto image = Bitmap.GetSightraImage();
  auto spectrum = Proc.FTCreateImage(kqitGrayscale, 8, 8);
  return (canvas ? 1 : 0) + (image ? image->Width() : 0) + (spectrum ? spectrum->FFTN() : 0);
}
// Types the bitmap and the parameters hand out by pointer or value, and
// the video graph the component hands out.
int UseHandedOut(TKQBitmap& Bitmap, TPictrelIO& IO) {
  TKQCIELab lab = Bitmap.GetPixelCIELab(0, 0);
  TKQMask* mask = Bitmap.AdjustmentsMask();
  IO.Params().Dict().Insert("key", "value");
  return lab.L + (mask ? mask->Width() : 0) + static_cast<int>(sizeof(*IO.DShowParams()));
}
)";
  TScratchDir dir("kqmembers");
  WriteFileBytes(dir / "use-members.cpp", std::vector<uint8_t>(use.begin(), use.end()));
  const TInstallRun members =
      InstallRun("export PKG_CONFIG_PATH=" + k.prefix + "/lib/pkgconfig; " + ShellQuoted(I->cxx) +
                 " -std=c++20 -fsyntax-only -Wall -Wextra -Werror $(pkg-config --cflags pictrel) " +
                 ShellQuoted(dir / "use-members.cpp"));
  EXPECT_TRUE(members.ok) << members.output;
}

}  // namespace
