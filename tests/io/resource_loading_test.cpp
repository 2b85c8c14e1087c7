/*
 * Checks that a PNG stored as a module resource loads with the same pixels as the file it came
 * from. The fixture builds a module in a scratch folder and reads the reference picture from
 * there. Tests then load through the bitmap or TPictrelIO, also in the background, or from data
 * registered at run time, and compare rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/bitmap.h"
#include "core/resource_extractor.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/resource_modules.h"

namespace {

class ResourceLoading : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS(KQ_RESOURCE_MODULE_PEERS);
    dll_ = kqtest::BuildResourceModule(dir_);
    ASSERT_FALSE(dll_.empty());
    ASSERT_TRUE(expected_.Read(dir_.Path("logo.png")));
  }
  // A failed ASSERT leaves only this helper, not the calling test; the size checks come first so
  // the loop stays within both pictures.
  void ExpectLogo(TKQBitmap& b) {
    ASSERT_EQ(b.Width(), 8);
    ASSERT_EQ(b.Height(), 6);
    ASSERT_EQ(b.PixelFormat(), expected_.PixelFormat());
    // 24 bytes are one row's 8 pixels at 3 bytes each, without any row padding.
    for (int32_t y = 0; y < 6; ++y)
      EXPECT_EQ(0, std::memcmp(b.GetScanline(y), expected_.GetScanline(y), 24)) << y;
  }
  kqtest::TScratchDir dir_{"kqresio"};
  std::string dll_;
  TKQBitmap expected_;
};

TEST_F(ResourceLoading, APngResourceLoadsPixelEqual) {
  TKQBitmap b;
  ASSERT_TRUE(b.LoadFromResource(dll_, "LOGO", "RCData", 8));
  ExpectLogo(b);
  TKQBitmap byContent;
  // Name case must not matter, and RCData is resource type 10, so both spellings reach one entry.
  ASSERT_TRUE(byContent.LoadFromResource(dll_, "logo", "INTRESOURCE:10", 0));
  ExpectLogo(byContent);
  EXPECT_FALSE(b.LoadFromResource(dll_, "NOSUCH", "RCData", 8));
  EXPECT_FALSE(b.LoadFromResource(dir_.Path("logo.png"), "LOGO", "RCData", 8));

  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  int finishes = 0;
  io->OnFinishWork = [&](TObject*) { ++finishes; };
  // Type precedes name here, the reverse of the bitmap's own call.
  io->LoadFromResource(dll_, "RCData", "LOGO", 8);
  EXPECT_FALSE(io->Aborting());
  EXPECT_FALSE(io->Params().IsResource());
  EXPECT_EQ(finishes, 1);
  ExpectLogo(target);
  io->LoadFromResource(dll_, "RCData", "NOSUCH", 8);
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->Params().IsResource());
}

// A background load reads the module's bytes after the call returned.
TEST_F(ResourceLoading, ABackgroundLoadKeepsTheModuleBytes) {
  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  io->LoadFromResource(dll_, "RCData", "LOGO", 0);
  // Wait first: until the load ends, neither the flag nor the pixels are settled.
  io->WaitThreads(false);
  EXPECT_FALSE(io->Aborting());
  ExpectLogo(target);
}

TEST_F(ResourceLoading, TheProgramsOwnResources) {
  const std::vector<uint8_t> png = kqtest::ReadFileBytes(dir_.Path("logo.png"));
  KQAddProgramResource("RCData", "INTRESOURCE:1000", png.data(), int32_t(png.size()));
  TKQBitmap b;
  // The integer 1000 must match the text key INTRESOURCE:1000.
  ASSERT_TRUE(b.LoadFromResource("", 1000, "RCData", 8));
  ExpectLogo(b);
  EXPECT_FALSE(b.LoadFromResource("", 1001, "RCData", 8));
  KQAddProgramResource("RCData", "INTRESOURCE:1000", nullptr, 0);
}

}  // namespace
