// The library installed into a scratch prefix and used by programs outside
// the source tree: one built with the CMake package, one with the
// pkg-config file. Each loads a 12-bit JPEG DICOM (dcmtk), a DNG and a JPEG
// tagged by exiftool to the pixels this build decodes, and answers metadata
// queries with exiftool's values; without the module folder each fails,
// naming the missing module.
//
// Runs as the ctest entry "install", which names the build tree to install
// (KQ_INSTALL_BUILD) and its C++ compiler (KQ_INSTALL_CXX); elsewhere the
// test is skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "support/dng_files.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

using PictrelInstall = StartedLibrary;

// Runs a shell command; its output (both streams) and whether it succeeded.
struct TInstallRun {
  bool ok;
  std::string output;
};
TInstallRun InstallRun(const std::string& Command) {
  std::string out = CaptureText("(" + Command + ") 2>&1; echo \"[exit $?]\"");
  const std::string tail = "[exit 0]\n";
  const bool ok =
      out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  return {ok, out};
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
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
};

const TInstallPicture kInstallPictures[] = {
    {"twelve.dcm", "libkq_jpeg12.so"},
    {"camera.dng", "libkq_raw.so"},
    {"tagged.jpg", nullptr},
};

// Query paths of the tagged JPEG and the exiftool tag whose value each
// answers (rationals as exiftool prints them, the rest as numbers).
const std::pair<const char*, const char*> kInstallQueries[] = {
    {"/app1/ifd/{ushort=271}", "Make"},         {"/app1/ifd/{ushort=272}", "Model"},
    {"/app1/ifd/{ushort=274}", "Orientation#"}, {"/app1/ifd/exif/{ushort=33434}", "ExposureTime"},
    {"/app1/ifd/exif/{ushort=34855}", "ISO"},
};

}  // namespace

TEST_F(PictrelInstall, ExamplesBuiltAgainstTheInstalledPackage) {
  const char* build = std::getenv("KQ_INSTALL_BUILD");
  const char* cxx = std::getenv("KQ_INSTALL_CXX");
  if (!build || !cxx)
    KQ_MISSING_PREREQUISITE(
        "KQ_INSTALL_BUILD and KQ_INSTALL_CXX name the build folder and its compiler (the ctest "
        "entry \"install\" sets them)");
  KQ_REQUIRE_PEERS("cmake", "ninja", "pkg-config", "dump2dcm", "dcmcjpeg", "convert", "exiftool");
  TScratchDir dir("kqinstall");
  const std::string prefix = dir / "prefix";
  const TInstallRun install =
      InstallRun("cmake --install " + Quoted(build) + " --prefix " + Quoted(prefix));
  ASSERT_TRUE(install.ok) << install.output;
  for (const char* f :
       {"include/pictrel/io/pictrel_io.h", "include/pictrel/core/bitmap.h",
        "lib/pictrel/libkq_jpeg12.so", "lib/pictrel/libkq_raw.so", "lib/pictrel/libkq_metadata.so",
        "bin/tarnwick", "lib/cmake/Pictrel/PictrelConfig.cmake", "lib/pkgconfig/pictrel.pc"})
    EXPECT_TRUE(FileExists(prefix + "/" + f)) << f;

  // The example's sources in a folder of their own, and its two builds.
  const std::string src = dir / "src";
  ASSERT_TRUE(RunTool("mkdir -p " + src + " && cp " +
                      Quoted(SourcePath("tests/data/install_example/CMakeLists.txt")) + " " +
                      Quoted(SourcePath("tests/data/install_example/example.cpp")) + " " + src));
  // lld only to keep the link of the large sanitizer archive short.
  const std::string linker = HaveTool("ld.lld") ? " -fuse-ld=lld" : "";
  const TInstallRun cmake = InstallRun(
      "cmake -S " + src + " -B " + (dir / "cmake") + " -G Ninja -DCMAKE_PREFIX_PATH=" + prefix +
      " -DCMAKE_CXX_COMPILER=" + Quoted(cxx) + " -DCMAKE_EXE_LINKER_FLAGS=" + Quoted(linker) +
      " && cmake --build " + (dir / "cmake"));
  ASSERT_TRUE(cmake.ok) << cmake.output;
  const TInstallRun pc =
      InstallRun("export PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig; " + Quoted(cxx) +
                 " -std=c++20 " + (src + "/example.cpp") + " -o " + (dir / "pc-example") + linker +
                 " -Wl,-rpath," + prefix + "/lib $(pkg-config --cflags --libs pictrel)");
  ASSERT_TRUE(pc.ok) << pc.output;
  // The headers need no include folder but their own.
  const TInstallRun alone = InstallRun(Quoted(cxx) + " -std=c++20 -fsyntax-only -I" + prefix +
                                       "/include/pictrel " + src + "/example.cpp");
  EXPECT_TRUE(alone.ok) << alone.output;
  const std::string examples[] = {dir / "cmake/example", dir / "pc-example"};

  // The pictures.
  ASSERT_TRUE(MakeTwelveBitDicom(dir, dir / "twelve.dcm"));
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  ASSERT_TRUE(RunTool("convert -size 20x12 gradient:red-blue -type TrueColor " +
                      (dir / "tagged.jpg") +
                      " && exiftool -q -overwrite_original -Make=Velk '-Model=TW 1' "
                      "-Orientation#=6 -ExposureTime=1/250 -ISO=200 " +
                      (dir / "tagged.jpg")));
  std::string queries, expected;
  for (const auto& [path, tag] : kInstallQueries) {
    queries += std::string(" '") + path + "'";
    const std::string value =
        CaptureText("exiftool -s3 -" + std::string(tag) + " " + (dir / "tagged.jpg"));
    expected += std::string(path) + "=" + value;
  }

  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    for (const TInstallPicture& p : kInstallPictures) {
      SCOPED_TRACE(p.name);
      const std::string picture = dir / p.name, pixels = dir / "pixels", saved = dir / "saved.bmp";
      const bool tagged = p.module == nullptr;
      std::remove(pixels.c_str());
      std::remove(saved.c_str());
      const TInstallRun run = InstallRun("env -u PICTREL_MODULE_PATH " + example + " " + picture +
                                         " " + pixels + " " + saved + (tagged ? queries : ""));
      ASSERT_TRUE(run.ok) << run.output;
      int32_t width = 0, height = 0;
      const std::vector<uint8_t> want = InstallPixels(picture, width, height);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(ReadFileBytes(pixels) == want) << "pixels differ from this build's";
      TPictrelIO back(nullptr);
      ASSERT_TRUE(back.LoadFromFileAuto(saved));
      EXPECT_EQ(back.KQBitmap()->Width(), width);
      EXPECT_EQ(back.KQBitmap()->Height(), height);
      if (tagged) EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    }
  }

  // Without the module folder: each picture that needs a module, and the
  // metadata queries, fail with the module's name.
  ASSERT_EQ(std::rename((prefix + "/lib/pictrel").c_str(), (dir / "moved").c_str()), 0);
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    for (const TInstallPicture& p : kInstallPictures) {
      SCOPED_TRACE(p.name);
      const bool tagged = p.module == nullptr;
      const TInstallRun run =
          InstallRun("env -u PICTREL_MODULE_PATH " + example + " " + (dir / p.name) + " " +
                     (dir / "pixels") + " " + (dir / "saved.bmp") + (tagged ? queries : ""));
      EXPECT_FALSE(run.ok) << run.output;
      // The caller's reason and the library's own line.
      const std::string reason = std::string(tagged ? "has no answer: " : "does not load: ") +
                                 "The module " + (tagged ? "libkq_metadata.so" : p.module);
      EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("pictrel: The module "), std::string::npos) << run.output;
    }
  }
  // The folder named by the environment variable.
  const std::string rest =
      " " + (dir / "camera.dng") + " " + (dir / "pixels") + " " + (dir / "saved.bmp");
  const TInstallRun named =
      InstallRun("PICTREL_MODULE_PATH=" + (dir / "moved") + " " + examples[0] + rest);
  EXPECT_TRUE(named.ok) << named.output;
  // The prefix moved elsewhere: a program of its bin folder finds the
  // modules from its own place.
  const std::string moved = dir / "relocated";
  ASSERT_EQ(std::rename(prefix.c_str(), moved.c_str()), 0);
  ASSERT_EQ(std::rename((dir / "moved").c_str(), (moved + "/lib/pictrel").c_str()), 0);
  ASSERT_TRUE(RunTool("cp " + examples[0] + " " + moved + "/bin/example"));
  // (A shared library is found through the library path; its modules from
  // its own place.)
  const TInstallRun relocated = InstallRun("env -u PICTREL_MODULE_PATH LD_LIBRARY_PATH=" + moved +
                                           "/lib " + moved + "/bin/example" + rest);
  EXPECT_TRUE(relocated.ok) << relocated.output;
}
