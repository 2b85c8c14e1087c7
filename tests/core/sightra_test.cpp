/*
 * Tests the run-time loading of an optional vision library and the exchange of bitmaps with it.
 * Loading a module yields a root object, which SightraGetLibrary hands out until SightraUnload
 * releases it; without one, GetSightraImage gives null instead of an error. The loaded module and
 * the module search folder belong to the process, so the fixture resets both after each test. Some
 * tests hold a dlopen handle of their own to look inside the module.
 */
#include "core/sightra.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "platform/module.h"
#include "support/files.h"

namespace {

class Sightra : public testing::Test {
 protected:
  void TearDown() override {
    SightraUnload();
    SetDllDirectory("");
  }
  // The module's own count of root references, read through a load of our
  // own that keeps it in memory.
  static int32_t RootReferences(void* module) {
    auto f = reinterpret_cast<int32_t (*)()>(dlsym(module, "sgt_test_root_references"));
    // The -1 keeps a module without this function from passing for one with no references.
    return f ? f() : -1;
  }
};

TEST_F(Sightra, NoModuleGivesNothingAndNoError) {
  kqtest::TScratchDir empty;
  SetDllDirectory(empty.Dir());
  EXPECT_EQ(SightraGetLibrary(), nullptr);
  SightraLoad(empty / "sightra.dll", true);
  EXPECT_EQ(SightraGetLibrary(), nullptr);
  // This module can be present and still offer no entry point; the outcome is the same as for a
  // missing file.
  SightraLoad(KQ_TEST_NO_ENTRY_MODULE, true);
  EXPECT_EQ(SightraGetLibrary(), nullptr);
  TKQBitmap b(2, 2, kq24RGB);
  EXPECT_EQ(b.GetSightraImage(), nullptr);
}

TEST_F(Sightra, LoadsByPathAndUnloadReleasesTheRoot) {
  // This handle keeps the module in memory past SightraUnload, so its count can still be read once
  // it has dropped to 0.
  void* keep = dlopen(KQ_TEST_SIGHTRA_MODULE, RTLD_NOW);
  ASSERT_NE(keep, nullptr);
  SightraLoad(KQ_TEST_SIGHTRA_MODULE, true);
  TKQSightraBase* root = SightraGetLibrary();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(SightraGetLibrary(), root);
  // Two calls of SightraGetLibrary leave the count at 1: asking for the root adds no reference.
  EXPECT_EQ(RootReferences(keep), 1);
  SightraUnload();
  EXPECT_EQ(RootReferences(keep), 0);
  SightraUnload();  // nothing held: nothing happens
  dlclose(keep);
}

TEST_F(Sightra, DefaultNamesAreTriedInOrder) {
  kqtest::TScratchDir dir;
  // The first name holds a module without the entry point, the third the
  // library: the third wins, and the first is let go.
  std::filesystem::copy_file(KQ_TEST_NO_ENTRY_MODULE, dir / "libsightra.so");
  std::filesystem::copy_file(KQ_TEST_SIGHTRA_MODULE, dir / "sightra64.so");
  // A usable library under a later name shows that the search stops at the first success.
  std::filesystem::copy_file(KQ_TEST_SIGHTRA_MODULE, dir / "libkqlib.so");
  SetDllDirectory(dir.Dir());
  ASSERT_NE(SightraGetLibrary(), nullptr);
  const std::string third = dir / "sightra64.so";
  const std::string fourth = dir / "libkqlib.so";
  const std::string first = dir / "libsightra.so";
  // RTLD_NOLOAD loads nothing and returns a handle only for a module already in memory, which
  // tells which file the search kept.
  EXPECT_NE(dlopen(third.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen(fourth.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen(first.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  void* held = dlopen(third.c_str(), RTLD_NOW | RTLD_NOLOAD);
  dlclose(held);  // the NOLOAD checks above counted loads too
  dlclose(held);
  SightraUnload();
  EXPECT_EQ(dlopen(third.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A bitmap with every row byte set from its place.
void FillPattern(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    // The sum wraps at 256; byte 2 of row 1 is 37 + 22 + 3 = 62. Neighboring rows differ, so a
    // swapped row shows.
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(y * 37 + i * 11 + 3);
  }
}

TEST_F(Sightra, ImagesGoThereAndBackByteEqual) {
  SightraLoad(KQ_TEST_SIGHTRA_MODULE, true);
  for (TKQPixelFormat pf : {kq1g, kq8g, kq16g, kq24RGB, kq32f, kq48RGB, kq32RGB, kq8p}) {
    TKQBitmap b(5, 3, pf);
    FillPattern(b);
    std::unique_ptr<TKQSightraImage> img = b.GetSightraImage();
    ASSERT_NE(img, nullptr) << pf;
    // The call converts the bitmap itself: a kq8p one is kq24RGB afterwards, so the row lengths
    // below are those of the new format.
    EXPECT_EQ(b.PixelFormat(), pf == kq8p ? kq24RGB : pf);
    EXPECT_EQ(b.Origin(), kqboTOPLEFT);
    EXPECT_EQ(img->Width(), 5);
    EXPECT_EQ(img->RowLength(), b.RowLen());
    TKQBitmap back;
    back.AssignSightraImage(img.get());
    ASSERT_EQ(back.PixelFormat(), b.PixelFormat()) << pf;
    ASSERT_EQ(back.Height(), 3);
    for (int32_t y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(back.GetScanline(y), b.GetScanline(y), size_t(b.RowLen())))
          << pf << " row " << y;
  }
  TKQBitmap empty;
  EXPECT_EQ(empty.GetSightraImage(), nullptr);
}

TEST_F(Sightra, ALibraryFailureRaises) {
  void* keep = dlopen(KQ_TEST_SIGHTRA_MODULE, RTLD_NOW);
  SightraLoad(KQ_TEST_SIGHTRA_MODULE, true);
  // Both loads name the same file and share one module, so the failure armed through this handle
  // hits the library's next work.
  reinterpret_cast<void (*)()>(dlsym(keep, "sgt_test_fail_next"))();
  TKQBitmap b(2, 2, kq24RGB);
  try {
    b.GetSightraImage();
    FAIL() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Vision library error");
  }
  SightraUnload();
  dlclose(keep);
}

}  // namespace
