// DICOM data sets: the dictionary against dcmtk's, the tag list's setters,
// and files made by dump2dcm from text dumps (every transfer syntax we read
// the data set of, bare sets, undefined lengths, nesting) read into the tag
// list dcmdump prints and into the context's image description; mutated and
// cut files end without a crash.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_read_context.h"
#include "codecs/dicom_test_support.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

class DicomTest : public testing::Test {
 protected:
  // Runs before each test because the setters take a tag's representation from the installed
  // lookup, and a file in implicit encoding stores none of its own. DicomDS below only parses
  // text, so it does without this fixture.
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

// The empty check lets a cut of zero bytes through without handing the stream a possibly null
// pointer. The rewind matters because callers read from the current position, which after writing
// is the end.
void Fill(TMemoryStream& s, const std::vector<uint8_t>& Bytes) {
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(0, soBeginning);
}

// ------------------------------------------------------------ dictionary

// Entries are made on first lookup: threads that race to the same entries,
// each in its own order, must all get the one entry made whole from its row.
TEST_F(DicomTest, DictionaryFirstLookupsFromManyThreadsAgree) {
  constexpr int kThreads = 4;
  const int32_t n = kKQDicomDictionaryCount;
  // Sized in full before the threads start, so each thread writes only to its own inner vector and
  // nothing reallocates. That is why the test itself needs no lock.
  std::vector<std::vector<const TKQDicomDictionaryEntry*>> found(
      kThreads, std::vector<const TKQDicomDictionaryEntry*>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int32_t k = 0; k < n; ++k) {
        // Odd threads walk the rows backwards. With n = 5, threads 0 and 2 begin at row 0 while 1
        // and 3 begin at row 4, so first lookups of a row come from different threads at different
        // times.
        const int32_t i = t % 2 ? n - 1 - k : k;
        const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[i];
        found[t][i] = KQFindDICOMDictionaryEntry(r.Group, r.Element);
      }
    });
  // All threads must have ended before found is read below.
  for (std::thread& t : threads) t.join();
  for (int32_t i = 0; i < n; ++i) {
    const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[i];
    const TKQDicomDictionaryEntry* e = found[0][i];
    ASSERT_NE(e, nullptr) << "row " << i;
    // Compares addresses, not contents: two equal entries made by two threads would still fail.
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(found[t][i], e) << "row " << i;
    ASSERT_EQ(e->Group, r.Group) << "row " << i;
    ASSERT_EQ(e->Element, r.Element) << "row " << i;
    // Both sides are char pointers, so this checks that the name points into the shared name table
    // at the row's offset, not merely that the text is the same.
    ASSERT_EQ(e->Name, kKQDicomDictionaryNames + r.NameOffset) << "row " << i;
    ASSERT_EQ(e->VR, r.VR) << "row " << i;
    ASSERT_EQ(e->Source, r.Source) << "row " << i;
  }
}

// The lookup searches the stored rows and answers the entry made from the same
// row: every entry must be found at its own address, again on a second call.
TEST_F(DicomTest, DictionaryIsAscendingAndUniqueAndFindsEachEntry) {
  const std::span<const TKQDicomDictionaryEntry> all = KQDicomDictionaryEntries();
  ASSERT_GT(all.size(), 4000u);
  for (size_t i = 0; i < all.size(); ++i) {
    const TKQDicomDictionaryEntry& b = all[i];
    if (i > 0) {
      const TKQDicomDictionaryEntry& a = all[i - 1];
      // Strict order by group, then element. An equal pair fails as well, which is how the same
      // test proves that no tag occurs twice.
      ASSERT_TRUE(a.Group < b.Group || (a.Group == b.Group && a.Element < b.Element))
          << "row " << i;
    }
    ASSERT_EQ(KQFindDICOMDictionaryEntry(b.Group, b.Element), &b) << "row " << i;
    // Only null is ruled out. An empty name is valid, as (0043,1002) shows in the next test.
    ASSERT_NE(b.Name, nullptr) << "row " << i;
  }
  EXPECT_EQ(KQDicomDictionaryEntries().data(), all.data());
}

TEST_F(DicomTest, DictionaryLookups) {
  struct TCase {
    uint16_t g, e;
    bool found;
    TKQDicomTagType vr;
    const char* name;
  };
  // Rows with found set to false carry a placeholder vr and name that are not compared, since the
  // loop moves on when the lookup gives null. Group 0019 has the general name "Group Length",
  // while group 0000 has a name of its own.
  const TCase cases[] = {
      {0x0000, 0x0000, true, dvUL, "Command Group Length"},
      {0x0002, 0x0010, true, dvUI, "Transfer Syntax UID"},
      {0x0028, 0x0011, true, dvUS, "Columns"},
      {0x0028, 0x0106, true, dvUSorSS, "Smallest Image Pixel Value"},
      {0x0028, 0x1201, true, dvOW, "Red Palette Color Lookup Table Data"},
      {0x0028, 0x3110, true, dvSQ, "Softcopy VOI LUT Sequence"},
      {0x0019, 0x0000, true, dvUL, "Group Length"},
      {0x0043, 0x1002, true, dvSS, ""},
      {0x7FE0, 0x0010, true, dvOW, "Pixel Data"},
      {0xFFFE, 0xE000, true, dvUnknown, "Item"},
      {0xFFFE, 0xE0DD, true, dvUnknown, "Sequence Delimitation Item"},
      {0xFFFF, 0xFFFF, true, dvUSorSS, ""},
      {0x0009, 0x0001, false, dvUnknown, ""},
      {0x0028, 0xFFFF, false, dvUnknown, ""},
  };
  for (const TCase& c : cases) {
    const TKQDicomDictionaryEntry* e = KQFindDICOMDictionaryEntry(c.g, c.e);
    ASSERT_EQ(e != nullptr, c.found) << std::hex << c.g << "," << c.e;
    if (!e) continue;
    EXPECT_EQ(e->VR, c.vr) << std::hex << c.g << "," << c.e;
    EXPECT_STREQ(e->Name, c.name);
  }
  // These two are dereferenced without a null check, so both tags have to stay in the dictionary.
  EXPECT_EQ(KQFindDICOMDictionaryEntry(0x0000, 0x0001)->Source, dsDeprecated);
  EXPECT_EQ(KQFindDICOMDictionaryEntry(0x0043, 0x1001)->Source, dsProprietary);
}

// Every single-tag row of dcmtk's dictionary with one representation.
TEST_F(DicomTest, DictionaryAgreesWithDcmtk) {
  const char* kDic = "/usr/share/libdcmtk17/dicom.dic";
  if (!FileExists(kDic)) KQ_MISSING_PREREQUISITE(std::string("dcmtk's ") + kDic);
  std::ifstream in(kDic);
  // The whole line must match: exactly four hex digits for group and for element, then a tab and a
  // two-letter code. Tag ranges, private tags with a creator and comment lines therefore drop out.
  static const std::regex row(R"(^\(([0-9A-Fa-f]{4}),([0-9A-Fa-f]{4})\)\t(\w\w)\t.*)");
  std::string line;
  int compared = 0, unknownCodes = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, m, row)) continue;
    const auto g = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
    const auto e = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
    std::string vr = m[3];
    // A code of dcmtk's own for offsets within a DICOMDIR, which are stored as UL.
    if (vr == "up") vr = "UL";
    const TKQDicomDictionaryEntry* ours = KQFindDICOMDictionaryEntry(g, e);
    // A tag missing from our dictionary is no failure: the test checks agreement, not
    // completeness. The floor on compared at the end keeps this from hiding a wholesale loss.
    if (!ours) continue;
    // Representations that have no value in TKQDicomTagType. The dictionary must list such tags as
    // dvUN, and they are counted apart from the real comparisons.
    if (vr == "UC" || vr == "OD" || vr == "OL" || vr == "OV" || vr == "SV" || vr == "UV") {
      EXPECT_EQ(ours->VR, dvUN) << line;
      ++unknownCodes;
      continue;
    }
    const TKQDicomTagType theirs = KQDicomVRFromString(vr.c_str());
    // A code that KQDicomVRFromString does not know, such as dcmtk's xs for US or SS, names no
    // single representation to compare with.
    if (theirs == dvUnknown) continue;
    EXPECT_EQ(ours->VR, theirs) << line;
    ++compared;
  }
  // Without these floors a dictionary file in another layout, where no line matches the pattern,
  // would pass with nothing compared.
  EXPECT_GT(compared, 3000);
  EXPECT_GT(unknownCodes, 10);
}

// ------------------------------------------------------------ tag list

TEST_F(DicomTest, RepresentationCodes) {
  // Relies on the enumerators from dvAE to dvUT being adjacent and each having its own code. A
  // value inserted between them without a code breaks the round trip.
  for (int v = dvAE; v <= dvUT; ++v) {
    const char* code = KQDicomVRToString(static_cast<TKQDicomTagType>(v));
    EXPECT_EQ(KQDicomVRFromString(code), v) << code;
  }
  EXPECT_STREQ(KQDicomVRToString(dvUSorSS), "??");
  EXPECT_STREQ(KQDicomVRToString(dvUnknown), "??");
  EXPECT_EQ(KQDicomVRFromString("UC"), dvUnknown);
  EXPECT_EQ(KQDicomVRFromString("u"), dvUnknown);
}

TEST_F(DicomTest, SettersTakeTheDictionaryRepresentation) {
  TKQDicomTags t;
  t.SetTagNumeric(0x0028, 0x0010, 512.9, false);  // US, truncated
  t.SetTagNumeric(0x0028, 0x0106, -3, false);     // US or SS by sign
  t.SetTagNumeric(0x0028, 0x0107, 70000, false);  // saturates at the US range
  t.SetTagNumeric(0x0009, 0x0001, 1.25, false);   // no entry: FD
  t.SetTagNumeric(0x0018, 0x9306, 2.5, false);    // FD
  EXPECT_EQ(t.GetTag(0x0028, 0x0010)->DataType, dvUS);
  EXPECT_EQ(t.GetTagString(0x0028, 0x0010), "512");
  // The dictionary leaves this tag open between US and SS. The negative value selects SS; the
  // positive 70000 in the next tag goes to US and is held at its maximum, 65535.
  EXPECT_EQ(t.GetTag(0x0028, 0x0106)->DataType, dvSS);
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0106, 0), -3);
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0107, 0), 65535);
  EXPECT_EQ(t.GetTag(0x0009, 0x0001)->DataType, dvFD);
  EXPECT_EQ(t.GetTagNumeric(0x0009, 0x0001, 0), 1.25);
  EXPECT_EQ(t.GetTagNumeric(0x0018, 0x9306, 0), 2.5);
  // For an absent tag the third argument comes back, so callers choose their own default.
  EXPECT_EQ(t.GetTagNumeric(0x0010, 0x0010, -7), -7);  // absent

  try {
    // With true as the last argument a setter throws when the dictionary's representation cannot
    // hold that kind of value. FAIL leaves the test if no exception comes.
    t.SetTagNumeric(0x0008, 0x0020, 1, true);
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Tag 0008,0020 cannot be a number");
  }
  try {
    t.SetTagByteBuffer(0x0028, 0x0010, "ab", 2, true);
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Tag 0028,0010 cannot be a byte string");
  }
  try {
    t.SetTagString(0x0028, 0x0010, "ab", true);
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Tag 0028,0010 cannot be a string");
  }
  t.SetTagByteBuffer(0x0002, 0x0001, "\x01\x02\x03", 3, false);
  const TKQDicomTag* b = t.GetTag(0x0002, 0x0001);
  EXPECT_EQ(b->DataType, dvOB);
  // Values are padded to an even length, so three bytes count as 4. Data holds one zero more,
  // which DataLen does not include, hence five bytes in the next check.
  EXPECT_EQ(b->DataLen, 4);
  EXPECT_EQ(b->Data, (std::vector<uint8_t>{1, 2, 3, 0, 0}));
  t.SetTagString(0x0010, 0x0010, "Doe", false);
  EXPECT_EQ(t.GetTag(0x0010, 0x0010)->DataLen, 4);
  // Text is padded with a space instead of a zero, and GetTagString returns the padding too.
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "Doe ");
}

TEST_F(DicomTest, ReplacingKeepsOneInstanceAndOrder) {
  TKQDicomTags t;
  t.AddTag(0x0028, 0x0010, dvUS, {1, 0}, 2);
  t.AddTag(0x0028, 0x0010, dvUS, {2, 0}, 2);
  // No data with a length of -1 is stored as length 0. The lower group also has to land in front
  // of the two tags already added.
  t.AddTag(0x0008, 0x0020, dvDA, {}, -1);
  // AddTag keeps repeated tags, giving 3. The setter below replaces both copies of (0028,0010)
  // with one, which brings the count to 2.
  ASSERT_EQ(t.Count(), 3);
  EXPECT_EQ(t.GetTag(0)->Group, 0x0008);
  EXPECT_EQ(t.GetTag(0)->DataLen, 0);
  t.SetTagNumeric(0x0028, 0x0010, 7, true);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_EQ(t.GetTagString(0x0028, 0x0010), "7");
}

// A data set out of order and with repeated elements (what made reading
// quadratic) reads into the order AddTag one by one would give: ascending,
// repeated elements in the order of the file, items sorted the same way.
TEST_F(DicomTest, ElementsOutOfOrderAndRepeatedReadInOrder) {
  std::vector<uint8_t> d;
  auto put16 = [&](uint32_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Explicit short form: tag, the two letters LO, a 16-bit length, then the value. Values passed
  // in must have an even length, as no padding is added.
  auto element = [&](uint16_t g, uint16_t e, const std::string& v) {
    put16(g), put16(e), d.push_back('L'), d.push_back('O'), put16(uint32_t(v.size()));
    d.insert(d.end(), v.begin(), v.end());
  };
  const int n = 3000;
  // Highest element first, from 0x1BB7 down to 0x1000, so that each one belongs in front of all
  // those read before it, the worst case for inserting one at a time.
  for (int k = n - 1; k >= 0; --k) element(0x0009, static_cast<uint16_t>(0x1000 + k), "ab");
  for (int k = 0; k < 3; ++k) element(0x0011, 0x1001, "v" + std::to_string(k));
  // A sequence of undefined length whose one item lists two elements backwards.
  put16(0x0013), put16(0x1002), d.insert(d.end(), {'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  put16(0xFFFE), put16(0xE000), d.insert(d.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  element(0x0015, 0x1002, "bb");
  element(0x0015, 0x1001, "aa");
  // Undefined lengths are closed from the inside out: first the item delimiter (FFFE,E00D), then
  // the sequence delimiter (FFFE,E0DD), each with a length of zero.
  put16(0xFFFE), put16(0xE00D), d.insert(d.end(), {0, 0, 0, 0});
  put16(0xFFFE), put16(0xE0DD), d.insert(d.end(), {0, 0, 0, 0});
  TMemoryStream s;
  Fill(s, d);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // The null bitmap goes with the final true, which asks for a preview: tags and image description
  // are read, but no pixels are decoded.
  KQDecodeDICOM(s, params, nullptr, progress, true);
  const TKQDicomTags& t = params.DICOM_Tags();
  // 3000 single elements, three repeats of (0011,1001) and one sequence. The two elements inside
  // the item belong to the item's own list and do not count here.
  ASSERT_EQ(t.Count(), n + 4);
  for (int k = 0; k < n; ++k) ASSERT_EQ(t.GetTag(k)->Element, 0x1000 + k) << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t.GetTagString(n + k), "v" + std::to_string(k));
  const auto* items = t.GetTagChildren(0x0013, 0x1002);
  ASSERT_TRUE(items && items->size() == 1);
  // Written second in the item but sorted first, so items are ordered like the top level.
  EXPECT_EQ((*items)[0]->GetTag(0)->Element, 0x1001);
  EXPECT_EQ((*items)[0]->GetTagString(1), "bb");
}

TEST_F(DicomTest, FindNestedTagSearchesDepthFirst) {
  TKQDicomTags t;
  std::vector<std::unique_ptr<TKQDicomTags>> items;
  items.push_back(std::make_unique<TKQDicomTags>());
  items.push_back(std::make_unique<TKQDicomTags>());
  items[1]->SetTagString(0x0028, 0x1050, "40", false);
  // Taken before items is moved into the tag. The move hands over the owning pointers and leaves
  // the lists where they are, so this address stays valid.
  auto* second = items[1].get();
  t.AddTag(0x0028, 0x3110, dvSQ, {}, 0, std::move(items));
  t.SetTagString(0x0028, 0x1051, "80", false);
  // Neither a real index nor the -1 that means not found, so the checks prove that the call writes
  // it.
  int32_t index = -5;
  EXPECT_EQ(t.FindNestedTag(0x0028, 0x1050, index), second);
  // The index counts within the list returned, here the second item, and not within t.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(t.FindNestedTag(0x0028, 0x1051, index), &t);
  EXPECT_EQ(t.FindNestedTag(0x0010, 0x0010, index), nullptr);
  EXPECT_EQ(index, -1);
  ASSERT_NE(t.GetTagChildren(0x0028, 0x3110), nullptr);
  EXPECT_EQ(t.GetTagChildren(0x0028, 0x3110)->size(), 2u);
  EXPECT_EQ(t.GetTagChildren(0x0028, 0x1051), nullptr);

  TKQDicomTags copy;
  copy.Assign(&t);
  // The copy must carry the nested item lists as well, not just the top-level tags.
  EXPECT_NE(copy.FindNestedTag(0x0028, 0x1050, index), nullptr);
}

// DS is decimal text with values separated by backslashes, and just the first is converted:
// "40\60" gives 40. When nothing can be parsed the second argument is returned, 9 in the last two
// checks.
TEST(DicomDS, FirstValueWithEitherDecimalPoint) {
  EXPECT_EQ(KQDicomDSToFloat("40\\60", 0), 40);
  EXPECT_EQ(KQDicomDSToFloat(" -12.5 ", 0), -12.5);
  EXPECT_EQ(KQDicomDSToFloat("2,5", 0), 2.5);
  EXPECT_EQ(KQDicomDSToFloat("", 9), 9);
  EXPECT_EQ(KQDicomDSToFloat("abc", 9), 9);
}

// ------------------------------------------------------------ files by dump2dcm

struct TDumpCase {
  const char* name;
  const char* options;
  bool meta;           // written as a file (preamble, meta group)
  const char* syntax;  // expected (0002,0010)
};

// Options of dump2dcm: +te, +ti, +tb and +td choose explicit, implicit, big-endian and deflated
// encoding, -e writes undefined lengths, and -F writes the data set alone. Without a meta group
// there is no transfer syntax to read, so the bare cases expect an empty one.
const TDumpCase kDumpCases[] = {
    {"explicit", "", true, "1.2.840.10008.1.2.1"},
    {"implicit", "+ti", true, "1.2.840.10008.1.2"},
    {"big_endian", "+tb", true, "1.2.840.10008.1.2.2"},
    {"deflated", "+td", true, "1.2.840.10008.1.2.1.99"},
    {"undefined_lengths", "-e", true, "1.2.840.10008.1.2.1"},
    {"bare_explicit", "-F +te", false, ""},
    {"bare_implicit", "-F +ti", false, ""},
};

class DicomDumpTest : public DicomTest, public testing::WithParamInterface<TDumpCase> {};

TEST_P(DicomDumpTest, TagListAndContextAsDcmdumpSays) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmdump");
  const TDumpCase& c = GetParam();
  TScratchDir dir("kqdicom");
  ASSERT_TRUE(SampleDicomFile(dir.Dir(), c.options));
  const std::vector<uint8_t> bytes = ReadFileBytes(dir / "a.dcm");
  TMemoryStream s;
  Fill(s, bytes);
  EXPECT_EQ(KQIsDICOMStream(s), c.meta);
  // The probe has to put the stream back, since the context below starts reading from the current
  // position.
  EXPECT_EQ(s.Position(), 0);

  TIOParamsVals params(nullptr);
  TProgressRec progress;
  bool aborting = false;
  progress.Aborting = &aborting;
  TDicomReadContext context(s, progress);
  // ReadHeader must come first: it settles the encoding that ReadTags needs to parse the elements.
  context.ReadHeader();
  context.ReadTags(params);
  // Implicit follows the missing file header, not the encoding named in the case: it is false for
  // the +ti file, whose meta group names its syntax, and true even for the bare +te set.
  EXPECT_EQ(context.Implicit, !c.meta);
  EXPECT_EQ(context.TransferSyntax, c.syntax);
  EXPECT_EQ(context.LittleEndian, std::string(c.syntax) != "1.2.840.10008.1.2.2");
  EXPECT_EQ(context.Width, 4);
  EXPECT_EQ(context.Height, 3);
  EXPECT_EQ(context.FrameCount, 2);
  EXPECT_EQ(context.SamplesPerPixel, 1);
  EXPECT_EQ(context.BitsAllocated, 8);
  EXPECT_EQ(context.BitsStored, 6);
  EXPECT_EQ(context.BytesPerChannel, 1);
  EXPECT_EQ(context.PixelRepresentation, 1);
  EXPECT_EQ(context.PhotometricInterpretation, "PALETTE COLOR");
  EXPECT_EQ(context.WindowCenter, 40);
  EXPECT_EQ(context.WindowWidth, 80.5);
  EXPECT_EQ(context.RescaleIntercept, -1024);
  EXPECT_EQ(context.RescaleSlope, 2.5);
  // The map's size comes from BitsAllocated, 2^8 = 256 entries, and not from the palette in the
  // file. Entries past the ones supplied stay 0, as RMap[4] shows.
  ASSERT_EQ(context.RMap.size(), 256u);
  EXPECT_EQ(context.RMap[0], 0);
  EXPECT_EQ(context.RMap[1], 0x1111);
  EXPECT_EQ(context.RMap[3], 0xFFFF);
  EXPECT_EQ(context.RMap[4], 0);
  EXPECT_TRUE(context.GMap.empty());
  ASSERT_GT(context.ImagePos, 0);
  // 4 x 3 pixels x 2 frames x 1 sample x 1 byte = 24.
  EXPECT_EQ(context.ImageLength, 24);
  // Pixel Data starts where the reader stopped.
  uint8_t first[3] = {};
  // Uses context.Stream and not s, because ImagePos is a position in the stream the context reads
  // from. In the deflated case the bytes of s at that point are still compressed.
  context.Stream->Seek(context.ImagePos, soBeginning);
  context.Stream->Read(first, 3);
  EXPECT_EQ(first[2], 2);

  // The element list dcmdump prints, nesting included.
  const std::string dump = CaptureText("dcmdump -q +L -Un " + (dir / "a.dcm"));
  std::vector<TDumpedElement> theirs = ParseDcmdump(dump);
  // Our tag list leaves out Pixel Data, where the reader stops, so it is removed from dcmdump's
  // list before the sizes are compared.
  std::erase_if(theirs, [](const TDumpedElement& e) { return e.Group == 0x7FE0; });
  const std::vector<TDumpedElement> ours = FlattenTags(params.DICOM_Tags());
  ASSERT_EQ(ours.size(), theirs.size()) << dump;
  for (size_t i = 0; i < ours.size(); ++i) {
    const TDumpedElement &a = ours[i], &b = theirs[i];
    ASSERT_EQ(a.Depth, b.Depth) << i;
    ASSERT_EQ(a.Group, b.Group) << i;
    ASSERT_EQ(a.Element, b.Element) << i;
    std::string vr = b.VR;
    if (vr == "UC" || vr == "OD" || vr == "OL" || vr == "OV" || vr == "SV" || vr == "UV") vr = "UN";
    if (vr != "UN" && a.VR != "??") EXPECT_EQ(a.VR, vr) << std::hex << a.Group << "," << a.Element;
    // Only text and integer values are compared. Floats and binary data can be printed differently
    // by the two programs.
    const bool text = b.VR == "UI" || b.VR == "CS" || b.VR == "DA" || b.VR == "PN" ||
                      b.VR == "DS" || b.VR == "IS" || b.VR == "LO" || b.VR == "US" ||
                      b.VR == "SS" || b.VR == "UL";
    if (text) EXPECT_EQ(a.Value, b.Value) << std::hex << a.Group << "," << a.Element;
  }
  // US-or-SS takes the representation written, or without one the pixel
  // representation's.
  const TKQDicomTag* smallest = params.DICOM_Tags().GetTag(0x0028, 0x0106);
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(smallest->DataType, dvSS);
  // Joins the bytes low first: 0xFB and 0xFF give 0xFFFB, which is -5 as a signed 16-bit value.
  // The big-endian file has to give the same bytes.
  EXPECT_EQ(static_cast<int16_t>(smallest->Data[0] | (smallest->Data[1] << 8)), -5);
  // Values of a big-endian file are held little-endian; an implicit file
  // gives an unknown element no representation.
  if (std::string(c.options).find("ti") == std::string::npos)
    EXPECT_EQ(params.DICOM_Tags().GetTagNumeric(0x0029, 0x1001, 0), 1.5);
  EXPECT_FALSE(aborting);
}

TEST_P(DicomDumpTest, PreviewFillsSizeAndCountOnly) {
  KQ_REQUIRE_PEERS("dump2dcm");
  const TDumpCase& c = GetParam();
  TScratchDir dir("kqdicom");
  ASSERT_TRUE(SampleDicomFile(dir.Dir(), c.options));
  TMemoryStream s;
  Fill(s, ReadFileBytes(dir / "a.dcm"));
  TIOParamsVals params(nullptr);
  // Deliberately past the two frames in the file: the preview must leave the requested index as it
  // is, neither resetting nor limiting it.
  params.SetImageIndex(5);
  TKQBitmap bitmap;
  TProgressRec progress;
  bool aborting = false;
  progress.Aborting = &aborting;
  KQDecodeDICOM(s, params, &bitmap, progress, true);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(params.Width(), 4);
  EXPECT_EQ(params.Height(), 3);
  EXPECT_EQ(params.ImageCount(), 2);
  EXPECT_EQ(params.ImageIndex(), 5);
  // Reports the bits stored, 6, and not the 8 allocated.
  EXPECT_EQ(params.BitsPerSample(), 6);
  EXPECT_EQ(bitmap.Width(), 0);
  s.Seek(0, soBeginning);
  EXPECT_EQ(KQDICOMImageCount(s), 2);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(KQDICOMFileImageCount(dir / "a.dcm"), 2);
  // A file that cannot be opened counts as zero images and raises no exception.
  EXPECT_EQ(KQDICOMFileImageCount(dir / "missing.dcm"), 0);
}

// The case names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Dumps, DicomDumpTest, testing::ValuesIn(kDumpCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ hand-made streams

// Explicit little-endian elements after a preamble.
struct TBuilder {
  // 128 zero bytes and then DICM, so the first element starts at offset 132.
  std::vector<uint8_t> b = std::vector<uint8_t>(128, 0);
  TBuilder() { b.insert(b.end(), {'D', 'I', 'C', 'M'}); }
  void U16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  // Low half first, and U16 writes its low byte first: 0x12345678 becomes 78 56 34 12.
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  // The length field has 16 bits, so a value must stay below 65536 bytes; it should also be even,
  // since nothing is padded here.
  void Short(uint16_t g, uint16_t e, const char* vr, const std::vector<uint8_t>& v) {
    U16(g), U16(e), b.push_back(uint8_t(vr[0])), b.push_back(uint8_t(vr[1])),
        U16(uint32_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
  }
  // Long form: two reserved zero bytes, then a 32-bit length. Only the header is written, so the
  // caller appends the len bytes of the value, or passes 0xFFFFFFFF and goes on with items.
  void Long(uint16_t g, uint16_t e, const char* vr, uint32_t len) {
    U16(g), U16(e), b.push_back(uint8_t(vr[0])), b.push_back(uint8_t(vr[1])), U16(0), U32(len);
  }
};

// The header and data set of bytes read into a context.
struct TReadDataSet {
  TMemoryStream s;
  TIOParamsVals params{nullptr};
  TProgressRec progress;
  // Declared after s and progress, which it is built on, so that it is destroyed before them.
  std::unique_ptr<TDicomReadContext> context;
  explicit TReadDataSet(const std::vector<uint8_t>& Bytes) {
    Fill(s, Bytes);
    context = std::make_unique<TDicomReadContext>(s, progress);
    context->ReadHeader();
    context->ReadTags(params);
  }
};

TEST_F(DicomTest, NewLongFormCodesAreKeptAsUN) {
  TBuilder f;
  // The UID has 19 characters; the closing zero makes the length even.
  f.Short(0x0002, 0x0010, "UI", {'1', '.', '2', '.', '8', '4', '0', '.', '1', '0',
                                 '0', '0', '8', '.', '1', '.', '2', '.', '1', 0});
  // UC and OV have the 12-byte header. Read as short form, the reserved zeros would pass for the
  // length and the reader would lose its place, so the Height of 5 from the last element proves
  // that both were stepped over correctly.
  f.Long(0x0008, 0x0119, "UC", 4);
  f.b.insert(f.b.end(), {'a', 'b', 'c', 'd'});
  f.Long(0x0009, 0x1001, "OV", 8);
  for (int i = 0; i < 8; ++i) f.b.push_back(uint8_t(i));
  f.Short(0x0028, 0x0010, "US", {5, 0});
  TReadDataSet r(f.b);
  TIOParamsVals& params = r.params;
  TDicomReadContext& context = *r.context;
  const TKQDicomTags& t = params.DICOM_Tags();
  ASSERT_EQ(t.Count(), 4);
  EXPECT_EQ(t.GetTag(0x0008, 0x0119)->DataType, dvUN);
  EXPECT_EQ(t.GetTagString(0x0008, 0x0119), "abcd");
  EXPECT_EQ(t.GetTag(0x0009, 0x1001)->DataType, dvUN);
  EXPECT_EQ(t.GetTag(0x0009, 0x1001)->DataLen, 8);
  EXPECT_EQ(context.Height, 5);
}

TEST_F(DicomTest, DeepNestingAndHugePalettesStayBounded) {
  TBuilder f;
  // Taken literally, 32 bits would ask for a palette of 2^32 entries. The map must stop at 65536,
  // and the two entries given, 1 and 2, still land at its start.
  f.Short(0x0028, 0x0100, "US", {32, 0});
  f.Long(0x0028, 0x1201, "OW", 4);
  f.b.insert(f.b.end(), {1, 0, 2, 0});
  // 200 nested undefined-length sequences, never closed.
  for (int i = 0; i < 200; ++i) {
    f.Long(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
    f.U16(0xFFFE), f.U16(0xE000), f.U32(0xFFFFFFFF);
  }
  TReadDataSet r(f.b);
  TIOParamsVals& params = r.params;
  TDicomReadContext& context = *r.context;
  EXPECT_EQ(context.RMap.size(), 65536u);
  EXPECT_EQ(context.RMap[1], 2);
  int depth = 0;
  const TKQDicomTags* t = &params.DICOM_Tags();
  // Follows the first item of each sequence down and ends at a list without one. It counts on a
  // non-null result holding at least one item.
  while (const auto* items = t->GetTagChildren(0x0040, 0xA730)) {
    t = (*items)[0].get();
    ++depth;
  }
  // Of the 200 levels written, at most 40 may be kept, which bounds the recursion whatever the
  // file claims.
  EXPECT_LE(depth, 40);
}

// The final false asks for a full decode, so the pixel path runs too. Nothing is caught, so an
// escaping exception fails the calling test; aborting is not checked, since damaged input may well
// set it.
void DecodeQuietly(const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  Fill(s, Bytes);
  TIOParamsVals params(nullptr);
  TKQBitmap bitmap;
  TProgressRec progress;
  bool aborting = false;
  progress.Aborting = &aborting;
  KQDecodeDICOM(s, params, &bitmap, progress, false);
}

// Every cut of a file, and single bytes changed, read without a crash or
// an allocation beyond the stream.
TEST_F(DicomTest, CutAndMutatedFilesEndCleanly) {
  KQ_REQUIRE_PEERS("dump2dcm");
  TScratchDir dir("kqdicom");
  // The two layouts reach different code: -e the search for delimiters, +tb the byte swapping. The
  // second round writes a.dcm again in the same directory.
  for (const char* opts : {"-e", "+tb"}) {
    ASSERT_TRUE(SampleDicomFile(dir.Dir(), opts));
    const std::vector<uint8_t> bytes = ReadFileBytes(dir / "a.dcm");
    // Starts with an empty stream and goes on in steps of 7, so the early cuts end inside the
    // preamble or the DICM mark and later ones inside headers and values.
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
      DecodeQuietly(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    // Skips the 128 preamble bytes, whose content is free, and begins with the DICM mark itself.
    for (size_t at = 128; at < bytes.size(); at += 3) {
      for (uint8_t v : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x7F)}) {
        // A fresh copy for each change, so that exactly one position is altered at a time.
        std::vector<uint8_t> m = bytes;
        m[at] = v;
        DecodeQuietly(m);
      }
    }
  }
}

}  // namespace
