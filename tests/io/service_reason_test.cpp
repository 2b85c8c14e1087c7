// The reason a missing service gives belongs to the operation that needed
// it: content detection that merely tries a module records nothing, and
// every load starts without the reason of an earlier one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "platform/bound_library.h"
#include "platform/raw_decoder.h"
#include "support/dng_files.h"
#include "support/files.h"
#include "support/library.h"

using namespace kqtest;

namespace {

using ServiceReason = StartedLibrary;

// In order, with the raw decoder's module taken away: what each load
// answers and which module its reason names (nullptr: no reason).
struct TReasonCase {
  const char* file;
  bool loads;
  const char* names;
};

TEST_F(ServiceReason, EachLoadAnswersWithItsOwnReason) {
  TScratchDir dir("kqreason");
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7919) >> 3);
  WriteFileBytes(dir / "noise.dat", noise);
  WriteFileBytes(dir / "camera.dng", MakeDNG(DngLayout{}));
  {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 6, kq24RGB));
    io.SaveToFile(dir / "plain.png", -1);
    ASSERT_FALSE(io.Aborting());
  }
  const TReasonCase cases[] = {
      {"noise.dat", false, nullptr},  // detection tried the raw module: not its reason
      {"camera.dng", false, "libkq_raw.so"},
      {"plain.png", true, nullptr},  // the earlier reason is gone
      {"camera.dng", false, "libkq_raw.so"},
      {"noise.dat", false, nullptr},
  };
  KQRawModule().SetMissing(true);
  for (const TReasonCase& c : cases) {
    SCOPED_TRACE(c.file);
    TPictrelIO io(nullptr);
    EXPECT_EQ(io.LoadFromFileAuto(dir / c.file), c.loads);
    const std::string reason = KQServiceError();
    if (c.names)
      EXPECT_NE(reason.find(std::string("The module ") + c.names), std::string::npos) << reason;
    else
      EXPECT_EQ(reason, "");
  }
  KQRawModule().SetMissing(false);
  TPictrelIO io(nullptr);
  EXPECT_TRUE(io.LoadFromFileAuto(dir / "camera.dng"));
  EXPECT_EQ(KQServiceError(), "");
}

}  // namespace
