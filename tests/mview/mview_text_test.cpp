/*
 * Checks two text helpers of the viewer: the display name made from a path, and the macro that
 * stands for an automatic text choice.
 */
#include <gtest/gtest.h>

#include "mview/mview_text.h"

namespace {

TEST(MViewText, DisplayNamesOfPaths) {
  const struct {
    const char* path;
    // The .lnk suffix goes in either case of letters, but only with this flag set and only at the
    // very end of the name.
    bool strip;
    const char* name;
  } cases[] = {
      {"/pictures/holiday.jpg", true, "holiday.jpg"},
      {"/pictures/Shortcut.LNK", true, "Shortcut"},
      {"/pictures/Shortcut.lnk", false, "Shortcut.lnk"},
      {"/pictures/a.lnk.jpg", true, "a.lnk.jpg"},  // ".lnk" not at the end
      {"/pictures/", true, "/pictures/"},          // no name part: the whole path
      {"kqf_drives_folder", true, "This PC"},
  };
  for (const auto& c : cases) EXPECT_EQ(KQDisplayNameOfPath(c.path, c.strip), c.name) << c.path;
}

TEST(MViewText, PlaceholdersOfTheAutomaticTexts) {
  EXPECT_EQ(KQDefaultTextPlaceholder(kqdtNone), "");
  EXPECT_EQ(KQDefaultTextPlaceholder(kqdtFilename), "$KQM_FILENAME$");
  EXPECT_EQ(KQDefaultTextPlaceholder(kqdtFileCreateDateAndSize), "$KQM_FILECREATEDATE_AND_SIZE$");
  EXPECT_EQ(KQDefaultTextPlaceholder(kqdtFileType), "$KQM_FILETYPE$");
}

}  // namespace
