#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace {

TEST(Module, WindowsNamesAreLookedForAsSharedObjects) {
  using V = std::vector<std::string>;
  EXPECT_EQ(KQModuleFileCandidates("x.dll"), (V{"libx.so", "x.so"}));
  EXPECT_EQ(KQModuleFileCandidates("/opt/a/Kq.DLL"), (V{"/opt/a/libKq.so", "/opt/a/Kq.so"}));
  EXPECT_EQ(KQModuleFileCandidates("libz.so.1"), (V{"libz.so.1"}));
  EXPECT_EQ(KQModuleFileCandidates(""), V{});
  SetDllDirectory("/srv/mods");
  EXPECT_EQ(KQModuleFileCandidates("x.dll"),
            (V{"/srv/mods/libx.so", "/srv/mods/x.so", "libx.so", "x.so"}));
  EXPECT_EQ(KQModuleFileCandidates("/opt/x.dll"), (V{"/opt/libx.so", "/opt/x.so"}));
  SetDllDirectory("");
}

TEST(Module, LoadsBindsAndReleases) {
  HMODULE m = LoadLibrary(KQ_TEST_SIGHTRA_MODULE);
  ASSERT_NE(m, nullptr);
  void* entry = GetProcAddress(m, "sgt_Library_create");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetProcAddress(m, "no_such_export"), nullptr);
  EXPECT_EQ(KQModuleFileNameOf(entry), std::filesystem::canonical(KQ_TEST_SIGHTRA_MODULE).string());
  EXPECT_TRUE(FreeLibrary(m));

  // A bare Windows name found in the folder the caller set.
  kqtest::TScratchDir dir;
  std::filesystem::copy_file(KQ_TEST_SIGHTRA_MODULE, dir / "visionx.so");
  EXPECT_EQ(LoadLibrary("visionx.dll"), nullptr);
  SetDllDirectory(dir.Dir());
  m = LoadLibrary("visionx.dll");
  SetDllDirectory("");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "sgt_Library_create"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));

  EXPECT_EQ(LoadLibrary(dir / "missing.dll"), nullptr);
  kqtest::WriteFileBytes(dir / "notelf.so", {'n', 'o', 't'});
  EXPECT_EQ(LoadLibrary(dir / "notelf.so"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(KQModuleFileNameOf(nullptr), "");
  // A function linked into this program (the library may be a shared object).
  EXPECT_EQ(KQModuleFileNameOf(reinterpret_cast<const void*>(&kqtest::WriteFileBytes)),
            KQProgramFileName());
}

// Found only among what the process has mapped, by its file's name.
TEST(Module, MappedLibraryAnswersOnlyWhatIsMapped) {
  const auto mapped = [](const std::string& Name) {
    HMODULE h = KQMappedLibrary(Name);
    if (h) FreeLibrary(h);
    return h != nullptr;
  };
  EXPECT_TRUE(mapped("libc.so.6"));
  EXPECT_FALSE(mapped("libc.so"));
  EXPECT_FALSE(mapped(""));
  EXPECT_FALSE(mapped("libkq-not-a-library.so.1"));
  // A library loaded at run time is found by its name while it is loaded.
  HMODULE loaded = LoadLibrary(KQ_TEST_SIGHTRA_MODULE);
  ASSERT_NE(loaded, nullptr);
  const std::string path = KQ_TEST_SIGHTRA_MODULE;
  EXPECT_TRUE(mapped(path.substr(path.rfind('/') + 1)));
  FreeLibrary(loaded);
}

}  // namespace
