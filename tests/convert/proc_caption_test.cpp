/*
 * Checks captions built from a format and a list of values, including floats written with the
 * library's current decimal separator.
 */
#include "proc/proc_caption.h"

#include <gtest/gtest.h>

#include "core/text_routines.h"

TEST(ProcCaption, PlaceholdersFillInOrder) {
  struct Case {
    std::string format;
    std::string want;
  } cases[] = {
      {"Contrast %f", "Contrast 1.50"}, {"IntensityRGBAll %d, %d, %d", "IntensityRGBAll 1, %d, %d"},
      {"100%% %s", "100% 1.5"},         {"Negative", "Negative"},
      {"Trailing %", "Trailing %"},
  };
  // The single value 1.5 gives 1.50 for %f and 1 for %d; placeholders left without a value stay as
  // written.
  for (const Case& c : cases) EXPECT_EQ(KQFormatCaption(c.format, {1.5}), c.want) << c.format;
  EXPECT_EQ(KQFormatCaption("IntensityRGBAll %d, %d, %d", {-3, 0, 255}),
            "IntensityRGBAll -3, 0, 255");
  EXPECT_EQ(KQFormatCaption("%s: %d", {"Crop", 7}), "Crop: 7");
  EXPECT_EQ(KQFormatCaption("Rotate %f", {-0.126}), "Rotate -0.13");
}

TEST(ProcCaption, FloatsUseTheLibrarySeparator) {
  KQSetDecimalSeparator(',');
  const std::string s = KQFormatCaption("Contrast %f", {1.5});
  // Put back before the check, because the setting outlives this test.
  KQSetDecimalSeparator('.');
  EXPECT_EQ(s, "Contrast 1,50");
}
