/*
 * Reads the resources of a Windows module and checks them against wrestool, against the icon file
 * that went into the module, and against deliberately damaged copies. The fixture builds the
 * module once for the suite, and the tests open it by path or from bytes in memory. Resources are
 * reached by type and name or by index, and group icons and cursors lead on to their frames and
 * back. Files that are no modules must give empty answers, and damaged ones must still end with
 * fewer resources.
 */
#include "core/resource_extractor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include "core/byte_order.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/resource_modules.h"

namespace {

using kqtest::ReadFileBytes;

// The scratch directory and the module path are static, so all tests share one build and must not
// change the module file. Damage is done to copies in memory.
class ResourceExtractor : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tools nothing is built and dir_ stays null. SetUp then stops each test before it
    // can use either member.
    if (!kqtest::MissingPeers({KQ_RESOURCE_MODULE_PEERS}).empty()) return;
    dir_ = std::make_unique<kqtest::TScratchDir>("kqres");
    dll_ = kqtest::BuildResourceModule(*dir_);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // The tools are checked first; otherwise a missing one would be reported as a failed build.
    KQ_REQUIRE_PEERS(KQ_RESOURCE_MODULE_PEERS);
    ASSERT_FALSE(dll_.empty()) << "the resource module could not be built";
  }
  // A null pointer gives an empty vector, whatever n holds, so a failed lookup can be compared
  // like any other result.
  static std::vector<uint8_t> Bytes(const void* p, int32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return p ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
  }
  static std::unique_ptr<kqtest::TScratchDir> dir_;
  static std::string dll_;
};
std::unique_ptr<kqtest::TScratchDir> ResourceExtractor::dir_;
std::string ResourceExtractor::dll_;

// wrestool's listing: types, names, sizes and bytes agree.
TEST_F(ResourceExtractor, ListsWhatThePeerListsWithTheSameBytes) {
  TKQResourceExtractor x(dll_);
  ASSERT_TRUE(x.IsValid());
  std::istringstream listing(kqtest::CaptureText("wrestool -l " + dll_));
  // Groups 1 and 3 catch an opening quote, which tells a text from a number. An unquoted type 14
  // is looked up as INTRESOURCE:14, a quoted one under its plain text.
  const std::regex line(R"(--type=('?)([^' ]+)'? --name=('?)([^' ]+)'? .*size=(\d+)\])");
  int listed = 0;
  for (std::string l; std::getline(listing, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, line)) << l;
    const std::string type = m[1].length() ? m[2].str() : "INTRESOURCE:" + m[2].str();
    const std::string name = m[3].length() ? m[4].str() : "INTRESOURCE:" + m[4].str();
    int32_t length = -1;
    const void* p = x.GetBuffer(type, name, length);
    ASSERT_NE(p, nullptr) << l;
    EXPECT_EQ(length, std::stoi(m[5].str())) << l;
    const std::string quote = m[1].length() ? "'" : "";
    const std::string nquote = m[3].length() ? "'" : "";
    EXPECT_EQ(Bytes(p, length), kqtest::RunCapture("wrestool -x --raw --type=" + quote + m[2].str() +
                                                   quote + " --name=" + nquote + m[4].str() +
                                                   nquote + " " + dll_))
        << l;
    ++listed;
  }
  int ours = 0;
  // The loop above proves that each listed resource is found. Equal totals prove the reverse, that
  // the extractor reports none that wrestool does not know.
  for (int32_t t = 0; t < x.TypesCount(); ++t) ours += x.GetResourceNamesCount(t);
  EXPECT_EQ(listed, 8);
  EXPECT_EQ(ours, listed);

  const int32_t groups = x.IndexOfType("GroupIcon");
  ASSERT_GE(groups, 0);
  EXPECT_EQ(x.GetResourceTypeStr(groups), "INTRESOURCE:14");
  EXPECT_EQ(x.IndexOfType("INTRESOURCE:14"), groups);
  EXPECT_EQ(x.TypeName(groups), "GroupIcon");
  EXPECT_EQ(x.IndexOfType("rcdata"), -1);  // names match exactly, texts ignoring case
  EXPECT_GE(x.IndexOfType("RCData"), 0);
  EXPECT_EQ(x.IndexOfType("intresource:10"), x.IndexOfType("RCData"));
  int32_t length = 1234;
  EXPECT_EQ(x.GetBuffer("RCData", "NOSUCH", length), nullptr);
  // A lookup by name that fails leaves length untouched, while the failed lookup by index below
  // sets it to 0. Callers should test the pointer, not the length.
  EXPECT_EQ(length, 1234);
  EXPECT_NE(x.GetBuffer("RCData", "logo", length), nullptr);
  EXPECT_EQ(x.GetBuffer(-1, 0, length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(ResourceExtractor, GroupsResolveIntoTheirFrames) {
  TKQResourceExtractor x(dll_);
  const int32_t groups = x.IndexOfType("GroupIcon");
  ASSERT_EQ(x.GetResourceNamesCount(groups), 1);
  ASSERT_EQ(x.GetFrameCount(groups, 0), 3);
  // Index 3 is one past the last of the three frames and gives an empty name.
  EXPECT_EQ(x.GetFrameName(groups, 0, 3), "");
  // Frame 2 is the third image of the icon file the group was made from.
  const std::vector<uint8_t> ico = ReadFileBytes(dir_->Path("three.ico"));
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  // An icon file has a 6-byte header and 16-byte entries, with the image size at byte 8 of an
  // entry and its offset at byte 12. The third entry starts at 38, so these are read at 46 and 50.
  const uint32_t size = KQGetLE32(ico.data() + 6 + 2 * 16 + 8);
  const uint32_t offset = KQGetLE32(ico.data() + 6 + 2 * 16 + 12);
  // The sum is taken in 64 bits, since two 32-bit values could wrap round and pass the check.
  ASSERT_LE(uint64_t(offset) + size, ico.size());
  int32_t length = 0;
  const void* frame = x.GetFrameBuffer(groups, 0, 2, length);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(Bytes(frame, length),
            std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + size));
  TKQResourceBookmark* mark = x.GetResourceBookmark(groups, 0, 2);
  int32_t markLength = 0;
  // The pointers are compared, so the bookmark must lead to the very same bytes in memory and not
  // to an equal copy.
  EXPECT_EQ(x.GetBuffer(mark, markLength), frame);
  EXPECT_EQ(markLength, length);

  // Back from the frame's own resource to the group.
  const int32_t icons = x.IndexOfType("Icon");
  int32_t gt = -1, g = -1, f = -1;
  // Frames are resources of their own, found here by the name that the group gives for frame 1.
  // The outputs start at -1, so a search without a match fails below.
  for (int32_t n = 0; n < x.GetResourceNamesCount(icons); ++n)
    if (x.GetResourceNameStr(icons, n) == x.GetFrameName(groups, 0, 1))
      x.GetGroupAndFrame(icons, n, gt, g, f);
  EXPECT_EQ(gt, groups);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(f, 1);
  // The odd start value shows that a resource which is no frame leaves the outputs as they were.
  gt = g = f = -7;
  x.GetGroupAndFrame(x.IndexOfType("RCData"), 0, gt, g, f);
  EXPECT_EQ(gt, -7);

  const int32_t cursors = x.IndexOfType("GroupCursor");
  ASSERT_EQ(x.GetFrameCount(cursors, 0), 1);
  const void* cur = x.GetFrameBuffer(cursors, 0, 0, length);
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(KQGetLE16(static_cast<const uint8_t*>(cur)), 1);  // the hot spot leads
  EXPECT_EQ(x.GetFrameCount(x.IndexOfType("RCData"), 0), 0);
}

TEST_F(ResourceExtractor, FilesThatAreNotModulesAreInvalid) {
  kqtest::WriteFileBytes(dir_->Path("empty.dll"), {});
  // A picture, a missing file and an empty file are among the names. The constructor must accept
  // each of them and report the failure through IsValid.
  for (const std::string& name :
       {dir_->Path("logo.png"), std::string(KQ_TEST_SIGHTRA_MODULE), dir_->Path("missing.dll"),
        dir_->Path("empty.dll")}) {
    TKQResourceExtractor x(name);
    EXPECT_FALSE(x.IsValid()) << name;
    EXPECT_EQ(x.TypesCount(), 0);
    int32_t length = 5;
    EXPECT_EQ(x.GetBuffer("RCData", "LOGO", length), nullptr);
    EXPECT_EQ(x.GetFrameCount(0, 0), 0);
    EXPECT_EQ(x.IndexOfType("GroupIcon"), -1);
  }
}

// Damaged modules: every prefix and a table of planted faults read without
// going outside the file, and a directory that points back at itself ends.
TEST_F(ResourceExtractor, DamagedModulesStayInBounds) {
  const std::vector<uint8_t> good = ReadFileBytes(dll_);
  // The prefix lengths are 0, 97, 194 and so on, so the cut falls in headers, directory and data
  // alike.
  for (size_t n = 0; n < good.size(); n += 97) {
    TKQResourceExtractor x(good.data(), n);
    for (int32_t t = 0; t < x.TypesCount(); ++t)
      for (int32_t i = 0; i < x.GetResourceNamesCount(t); ++i) {
        int32_t length = 0;
        const auto* p = static_cast<const uint8_t*>(x.GetBuffer(t, i, length));
        if (p && length > 0) {
          // The volatile variable keeps the read from being optimised away, so the last byte of
          // the reported range is really touched.
          volatile uint8_t last = p[length - 1];
          (void)last;
        }
      }
  }
  // The resource directory: find it through the section named .rsrc.
  const uint32_t pe = KQGetLE32(good.data() + 0x3C);
  // The word at 0x3C gives the PE signature's offset. The signature and file header take 24 bytes,
  // and the size of the optional header, stored at pe + 20, leads past it to the section table.
  const uint32_t sections = pe + 24 + KQGetLE16(good.data() + pe + 20);
  uint32_t rsrc = 0;
  for (uint32_t s = sections; s + 40 <= good.size(); s += 40)
    if (std::memcmp(good.data() + s, ".rsrc", 5) == 0) {
      // Byte 20 of a 40-byte section entry is the data's offset in the file, which is what an
      // index into these bytes needs.
      rsrc = KQGetLE32(good.data() + s + 20);
      break;
    }
  ASSERT_NE(rsrc, 0u);
  // The root directory has a 16-byte header, with the count of numbered entries at byte 14. Each
  // entry is a name and an offset, and the offset's top bit marks a subdirectory. So 0x80000000
  // means the subdirectory at offset 0, the root itself.
  struct Fault {
    const char* name;
    uint32_t at;
    uint32_t value;
  } faults[] = {
      {"first type points at the root", rsrc + 16 + 4, 0x80000000u},
      {"huge entry count", rsrc + 14, 0xFFFF},
      {"subdirectory past the end", rsrc + 16 + 4, 0xFFFFFFF0u},
      {"name string past the end", rsrc + 16, 0xFFFFFFF0u},
      {"section table offset", 0x3C, 0xFFFFFF00u},
  };
  for (const Fault& f : faults) {
    std::vector<uint8_t> bad = good;
    // Four bytes are written for every fault, so the entry count 0xFFFF also clears the first two
    // bytes of the first entry.
    KQPutLE32(bad.data() + f.at, f.value);
    TKQResourceExtractor x(bad.data(), bad.size());
    int32_t names = 0;
    for (int32_t t = 0; t < x.TypesCount(); ++t) names += x.GetResourceNamesCount(t);
    // The whole module has 8 resources, and each fault must cost at least one. Some may still be
    // readable, so zero is not demanded.
    EXPECT_LT(names, 8) << f.name;
  }
}

}  // namespace
