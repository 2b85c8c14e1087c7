// The DICOM tag list: setters against dcmtk's dictionary, descriptions, the
// stream form in all its versions, and bad streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_read_context.h"
#include "codecs/dicom_test_support.h"
#include "core/defs.h"
#include "io/dicom_tags.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

// Installs the dictionary lookup before each test, so that no test depends on another one having
// run first.
class DicomTags : public testing::Test {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

// Bytes copies the stream's memory from its start, so the position left behind by SaveToStream
// does not matter.
std::vector<uint8_t> Saved(const TKQDicomTags& t) {
  TMemoryStream s;
  t.SaveToStream(s);
  return Bytes(s);
}

// An empty vector skips the write and gives the loader a stream of length zero, which the
// truncation test uses for its first cut. Writing leaves the position at the end, hence the seek.
// The list is not cleared here.
void Load(TKQDicomTags& t, const std::vector<uint8_t>& b) {
  TMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s.Seek(0, soBeginning);
  t.LoadFromStream(s);
}

TEST_F(DicomTags, SettersStoreTheRepresentationsOfDcmtksDictionary) {
  const char* kDic = "/usr/share/libdcmtk17/dicom.dic";
  if (!FileExists(kDic)) KQ_MISSING_PREREQUISITE(std::string("dcmtk's ") + kDic);
  std::ifstream in(kDic);
  // Both halves of the tag must be four plain hex digits, so rows that stand for a range of tags
  // do not match and are skipped.
  static const std::regex row(R"(^\(([0-9A-Fa-f]{4}),([0-9A-Fa-f]{4})\)\t(\w\w)\t.*)");
  std::string line;
  std::smatch m;
  int numbers = 0, texts = 0, bytes = 0;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, row)) continue;
    const auto g = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
    const auto e = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
    const std::string vr = m[3];
    // Tags unknown to our own dictionary are passed over, so the test covers the overlap of both
    // dictionaries. The counts at the end keep that overlap from shrinking to nothing unnoticed.
    if (!KQFindDICOMDictionaryEntry(g, e)) continue;
    TKQDicomTags t;
    // dcmtk writes xs for "US or SS". The sign of the value decides here: 1 has to be stored as US
    // and -1 as SS. The type is looked up by tag and the common check below is bypassed.
    if (vr == "xs") {
      t.SetTagNumeric(g, e, 1, false);
      EXPECT_EQ(t.GetTag(g, e)->DataType, dvUS) << line;
      t.SetTagNumeric(g, e, -1, true);
      EXPECT_EQ(t.GetTag(g, e)->DataType, dvSS) << line;
      ++numbers;
      continue;
    }
    const TKQDicomTagType theirs = KQDicomVRFromString(vr.c_str());
    switch (theirs) {
      case dvFD:
      case dvFL:
      case dvSL:
      case dvSS:
      case dvUL:
      case dvUS:
        t.SetTagNumeric(g, e, 2, false);
        ++numbers;
        break;
      case dvOB:
        t.SetTagByteBuffer(g, e, "abc", 3, false);
        ++bytes;
        break;
      // No setter is tried for these two, and continue also leaves the counters and the check
      // after the switch alone.
      case dvUR:
      case dvUnknown:
        continue;
      default:
        // What is neither numeric, OB nor text, such as OW, is skipped.
        if (!KQDicomIsTextVR(theirs)) continue;
        t.SetTagString(g, e, "1", false);
        ++texts;
        break;
    }
    // The list is new for each row, so index 0 is the element just set. The assertion has to stop
    // the test, as GetTag(0) is dereferenced next.
    ASSERT_EQ(t.Count(), 1) << line;
    EXPECT_EQ(t.GetTag(0)->DataType, theirs) << line;
  }
  // Lower bounds, so that a changed dictionary format which matches few rows fails instead of
  // passing with nothing checked.
  EXPECT_GT(numbers, 300);
  EXPECT_GT(texts, 2000);
  EXPECT_GT(bytes, 20);
}

TEST_F(DicomTags, SpecCasesOfTheSetters) {
  TKQDicomTags t;
  t.SetTagString(0x0008, 0x0018, "1.2.3", false);  // UI: padded with a zero byte
  const TKQDicomTag* ui = t.GetTag(0x0008, 0x0018);
  EXPECT_EQ(ui->DataType, dvUI);
  // Five characters and one pad byte make the length 6. Data holds a seventh byte, a zero after
  // the value that DataLen does not count.
  EXPECT_EQ(ui->DataLen, 6);
  EXPECT_EQ(ui->Data, (std::vector<uint8_t>{'1', '.', '2', '.', '3', 0, 0}));
  t.SetTagNumeric(0x0028, 0x0106, -5, false);  // US or SS
  EXPECT_EQ(t.GetTag(0x0028, 0x0106)->DataType, dvSS);
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0106, 0), -5);
  try {
    // A person name cannot take a number. FAIL returns from the test, so a setter that does not
    // throw cannot slip through.
    t.SetTagNumeric(0x0010, 0x0010, 1, false);
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Tag 0010,0010 cannot be a number");
  }

  TKQDicomTags order;
  // Element 0011 goes in before 0010, and index 0 must still be 0010: the list sorts by element
  // within a group.
  order.SetTagNumeric(0x0028, 0x0011, 1, false);
  order.SetTagNumeric(0x0028, 0x0010, 1, false);
  EXPECT_EQ(order.GetTag(0)->Element, 0x0010);
  TKQDicomTags groups;
  groups.AddTag(0x0008, 0x0020, dvDA, {}, -1);
  groups.AddTag(0x7FE0, 0x0010, dvOW, {}, -1);
  // Added last but expected in the middle, which shows that AddTag sorts by group as well.
  groups.AddTag(0x0020, 0x000D, dvUI, {}, -1);
  EXPECT_EQ(groups.GetTag(0)->Group, 0x0008);
  EXPECT_EQ(groups.GetTag(1)->Group, 0x0020);
  EXPECT_EQ(groups.GetTag(2)->Group, 0x7FE0);
  groups.DeleteGroup(0x0020);
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups.IndexOf(0x0020, 0x000D), -1);
}

TEST_F(DicomTags, DescriptionsAndTheirSources) {
  TKQDicomTags t;
  t.SetTagString(0x0010, 0x0010, "Doe", false);
  // Starts with a value that neither lookup below should give, so a call that leaves source
  // untouched is noticed.
  TKQDicomTagSource source = dsDeprecated;
  EXPECT_EQ(t.GetTagDescription(0, source), KQFindDICOMDictionaryEntry(0x0010, 0x0010)->Name);
  EXPECT_EQ(source, dsStandard);
  EXPECT_FALSE(t.GetTagDescription(0x0010, 0x0010).empty());
  // Group 0009 is odd and therefore private: the description is empty, yet the source is still
  // reported.
  EXPECT_EQ(t.GetTagDescription(0x0009, 0x0010, source), "");
  EXPECT_EQ(source, dsProprietary);
  // The list has one element; an index past its end gives an empty text.
  EXPECT_EQ(t.GetTagDescription(5), "");
}

TEST_F(DicomTags, TwoItemSequenceRoundTripsWithItsNesting) {
  TKQDicomTags t;
  std::vector<std::unique_ptr<TKQDicomTags>> items;
  for (const char* center : {"40", "50"}) {
    auto item = std::make_unique<TKQDicomTags>();
    item->SetTagString(0x0028, 0x1050, center, false);
    items.push_back(std::move(item));
  }
  std::vector<std::unique_ptr<TKQDicomTags>> inner;
  inner.push_back(std::make_unique<TKQDicomTags>());
  inner[0]->SetTagNumeric(0x0028, 0x0010, 7, false);
  // The inner item must be attached before items is moved into t on the next line, because
  // items[1] cannot be used after that move. The finished tree is 0028,3110, its second item,
  // 0040,A730, and an item with the value 7.
  items[1]->AddTag(0x0040, 0xA730, dvSQ, {}, 0, std::move(inner));
  t.AddTag(0x0028, 0x3110, dvSQ, {}, 0, std::move(items));
  t.SetTagString(0x0010, 0x0010, "Doe", false);
  t.AddTag(0x0009, 0x1001, dvUN, {}, -1);

  TKQDicomTags back;
  Load(back, Saved(t));
  EXPECT_EQ(FlattenTags(back).size(), FlattenTags(t).size());
  const auto a = FlattenTags(t), b = FlattenTags(back);
  // Bounded by both sizes, since the size check above does not stop the test when it fails.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    EXPECT_EQ(a[i].Depth, b[i].Depth) << i;
    EXPECT_EQ(a[i].Group, b[i].Group) << i;
    EXPECT_EQ(a[i].Element, b[i].Element) << i;
    EXPECT_EQ(a[i].VR, b[i].VR) << i;
    EXPECT_EQ(a[i].Value, b[i].Value) << i;
  }
  ASSERT_NE(back.GetTagChildren(0x0028, 0x3110), nullptr);
  const auto& kids = *back.GetTagChildren(0x0028, 0x3110);
  ASSERT_EQ(kids.size(), 2u);
  int32_t index = -1;
  // The search goes down two sequences. It returns the list that holds the tag and puts the
  // position within that list into index, so both are needed to read the 7.
  EXPECT_EQ(back.FindNestedTag(0x0028, 0x0010, index, kids)->GetTagNumeric(index, 0), 7);
  // Here the search starts at one item, and the tag lies directly in it, so the item itself comes
  // back.
  EXPECT_EQ(back.FindNestedTag(0x0028, 0x1050, index, kids[1].get()), kids[1].get());
  // Values read get their zero byte after them.
  EXPECT_EQ(back.GetTag(0x0010, 0x0010)->Data.size(), 5u);

  // Loading adds to what the list holds.
  Load(back, Saved(t));
  EXPECT_EQ(back.Count(), 2 * t.Count());
}

// Cuts each int to one byte. Numbers of several bytes must be spelled out by the caller, low byte
// first.
std::vector<uint8_t> Le(std::initializer_list<int> Bytes) {
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

// One element record as the older versions store it.
std::vector<uint8_t> Record(uint16_t g, uint16_t e, uint8_t vr, const std::string& value) {
  // Tag (4 bytes), representation (1) and filler (7) put the value length at offset 12; four more
  // filler bytes put the value at offset 20. The bad-stream test patches the length by these
  // offsets.
  std::vector<uint8_t> r = {uint8_t(g), uint8_t(g >> 8), uint8_t(e), uint8_t(e >> 8), vr};
  r.resize(r.size() + 7, 0xEE);  // padding and an old memory address
  const auto n = static_cast<uint32_t>(value.size());
  for (int k = 0; k < 4; ++k) r.push_back(uint8_t(n >> (8 * k)));
  r.resize(r.size() + 4, 0xEE);
  r.insert(r.end(), value.begin(), value.end());
  return r;
}

TEST_F(DicomTags, OlderVersionsLoad) {
  TKQDicomTags t;
  // A lone zero byte is a complete version 0 stream: an empty list with no count after it.
  Load(t, Le({0}));
  EXPECT_EQ(t.Count(), 0);

  // Version 1: no item-list count after the value.
  std::vector<uint8_t> v1 = Le({1, 2, 0, 0, 0});
  for (const auto& r : {Record(0x0010, 0x0010, dvPN, "Doe "), Record(0x0008, 0x0060, dvCS, "MR")})
    v1.insert(v1.end(), r.begin(), r.end());
  Load(t, v1);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_EQ(t.GetTagString(0x0008, 0x0060), "MR");
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "Doe ");

  // Version 2: a one-byte item-list count; one item holding a version-0 list.
  std::vector<uint8_t> v2 = Le({2, 1, 0, 0, 0});
  const auto sq = Record(0x0028, 0x3110, dvSQ, "");
  v2.insert(v2.end(), sq.begin(), sq.end());
  // First the item count, then the item's own stream, which is the single version byte of an empty
  // list. Items are stored in the same form as the outer list.
  v2.push_back(1);
  v2.push_back(0);
  TKQDicomTags t2;
  Load(t2, v2);
  ASSERT_NE(t2.GetTagChildren(0x0028, 0x3110), nullptr);
  EXPECT_EQ(t2.GetTagChildren(0x0028, 0x3110)->size(), 1u);
}

TEST_F(DicomTags, BadStreamsRaiseTheReadError) {
  TKQDicomTags t;
  t.SetTagString(0x0010, 0x0010, "Doe", false);
  std::vector<std::unique_ptr<TKQDicomTags>> items;
  items.push_back(std::make_unique<TKQDicomTags>());
  items[0]->SetTagNumeric(0x0028, 0x0010, 7, false);
  t.AddTag(0x0028, 0x3110, dvSQ, {}, 0, std::move(items));
  const std::vector<uint8_t> whole = Saved(t);
  // Tries each proper prefix, from no bytes up to one byte short of the whole, so a cut inside a
  // count, a header, a value or a nested item must raise the same error.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TKQDicomTags back;
    EXPECT_THROW(Load(back, std::vector<uint8_t>(whole.begin(), whole.begin() + cut)), EReadError)
        << cut;
  }

  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hugeValue = Le({3, 1, 0, 0, 0});
  auto r = Record(0x0010, 0x0010, dvPN, "");
  // Offsets 12 to 15 of a record are its length, low byte first, so these bytes read as
  // 0x7FFFFFFF.
  r[12] = r[13] = r[14] = 0xFF;
  r[15] = 0x7F;  // a 2 GB value in a tiny stream
  hugeValue.insert(hugeValue.end(), r.begin(), r.end());
  std::vector<uint8_t> deep;
  for (int level = 0; level < 70; ++level) {
    // Each level is a version 3 list with one sequence element and a four-byte item count of 1;
    // the next level's version byte then begins that item.
    deep.insert(deep.end(), {3, 1, 0, 0, 0});
    const auto sqr = Record(0x0028, 0x3110, dvSQ, "");
    deep.insert(deep.end(), sqr.begin(), sqr.end());
    deep.insert(deep.end(), {1, 0, 0, 0});
  }
  // Closes the innermost item as an empty version 0 list. The bytes are complete this way, so the
  // error must come from the depth and not from a short stream.
  deep.push_back(0);
  const TCase cases[] = {
      {"element count beyond the data", Le({3, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"negative element count", Le({3, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"value beyond the data", hugeValue},
      {"item lists 70 deep", deep},
      {"unknown version", Le({4, 0, 0, 0, 0})},
  };
  for (const TCase& c : cases) {
    TKQDicomTags back;
    EXPECT_THROW(Load(back, c.bytes), EReadError) << c.name;
  }
}

TEST_F(DicomTags, DcmdumpsElementsSurviveTheStream) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmdump");
  TScratchDir dir("kqdicomtags");
  ASSERT_TRUE(SampleDicomFile(dir.Dir(), ""));
  TMemoryStream s;
  const std::vector<uint8_t> file = ReadFileBytes(dir / "a.dcm");
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  s.Seek(0, soBeginning);
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  // The progress record keeps a pointer to this flag, so the flag has to live as long as the
  // reading does.
  bool aborting = false;
  progress.Aborting = &aborting;
  TDicomReadContext context(s, progress);
  context.ReadHeader();
  context.ReadTags(params);
  ASSERT_GT(params.DICOM_Tags().Count(), 10);

  TKQDicomTags back;
  Load(back, Saved(params.DICOM_Tags()));
  std::vector<TDumpedElement> theirs =
      ParseDcmdump(CaptureText("dcmdump -q +L -Un " + (dir / "a.dcm")));
  // The size check below expects our tag list to hold no Pixel Data, while dcmdump prints that
  // element.
  std::erase_if(theirs, [](const TDumpedElement& e) { return e.Group == 0x7FE0; });
  const std::vector<TDumpedElement> ours = FlattenTags(back);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].Depth, theirs[i].Depth) << i;
    EXPECT_EQ(ours[i].Group, theirs[i].Group) << i;
    EXPECT_EQ(ours[i].Element, theirs[i].Element) << i;
    // Values of other representations are not compared, just their place and tag.
    if (theirs[i].VR == "UI" || theirs[i].VR == "PN" || theirs[i].VR == "US")
      EXPECT_EQ(ours[i].Value, theirs[i].Value) << i;
  }
}

}  // namespace
