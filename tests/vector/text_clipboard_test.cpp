// Formatted text on the clipboard: the private block and its record layout,
// copy, cut and paste between controls, plain-text paste, and blocks from
// elsewhere that are short or damaged.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "support/files.h"
#include "support/peers.h"
#include "text_control_fixture.h"
#include "vect_fixture.h"

namespace {

// The bytes CF_UNICODETEXT is expected to hold: little-endian units, then a two-byte zero. For
// example "l" gives 6C 00 00 00, and an empty text gives the terminator alone.
std::vector<uint8_t> Utf16Block(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// The values are picked to show layout errors: negative numbers for the sign, colours with
// differing bytes for the byte order, a brush colour with the top bit set, and a letter beyond
// ASCII in the name.
TKQCharInfo SampleRecord() {
  TKQCharInfo r;
  r.refcount = -7;
  KQSetCharInfoName(r, "Caf\u00e9 Sans");
  r.height = -13;
  r.style = 0x05;
  r.color = 0x00123456;
  r.brushColor = static_cast<TColor>(0x80FEDCBA);
  r.brushStyle = bsBDiagonal;
  r.align = kqjJustify;
  return r;
}

// Python's struct reads the block independently of the library's own reader, so a mistake shared
// by writer and reader would still show.
TEST(TextMemoBlock, RecordReadsBackFieldByFieldWithPythonStruct) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  kqtest::TScratchDir dir("textmemo");
  const std::vector<uint8_t> block = KQWriteTextMemoBlock(u"Z", {SampleRecord()});
  // Two bytes for Z, two for the terminator and one 280-byte record make 284.
  ASSERT_EQ(block.size(), 282u + 2u);
  kqtest::WriteFileBytes(dir / "block", block);
  // With '<' struct adds no padding, so the gaps are spelled out as 3x and 2x. The fields fall at
  // 0 count, 4 name (length byte first), 260 height, 264 style, 268 colour, 272 brush colour, 276
  // brush style and 277 alignment.
  const std::string script =
      "import struct,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "assert struct.calcsize('<i256si B3x i i B B 2x')==280\n"
      "c,name,h,st,col,bc,bs,al=struct.unpack('<i256si B3x i i B B 2x',b[4:284])\n"
      "print(struct.unpack('<H',b[0:2])[0],struct.unpack('<H',b[2:4])[0],c,"
      "name[1:1+name[0]].decode('cp1252'),h,st,col,bc,bs,al)\n";
  kqtest::WriteFileBytes(dir / "read.py", std::vector<uint8_t>(script.begin(), script.end()));
  const std::string out =
      kqtest::CaptureText("/usr/bin/python3 " + (dir / "read.py") + " " + (dir / "block"));
  // 90 is Z and 0 its terminator; the brush colour 0x80FEDCBA reads as -2130780998 because the
  // field is signed.
  EXPECT_EQ(out, "90 0 -7 Caf\u00e9 Sans -13 5 1193046 -2130780998 5 3\n");
}

TEST(TextMemoBlock, ReaderKeepsWithinTheBlock) {
  const std::vector<uint8_t> full = KQWriteTextMemoBlock(u"abc", std::vector(3, SampleRecord()));
  // Three characters and a terminator take 8 bytes, three records 840.
  ASSERT_EQ(full.size(), 848u);
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::u16string text;
  };
  // Keeps the first n bytes. A character counts only if its whole record is there: 847 bytes lose
  // the third record by one byte and leave "ab".
  auto cut = [&](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + n); };
  std::vector<uint8_t> noTerminator = {'a', 0, 'b', 0};
  noTerminator.resize(600, 'x');  // text runs to the end: no room for records after it
  const Case cases[] = {
      {"whole", full, u"abc"},
      {"one byte short of the last record", cut(847), u"ab"},
      {"first record only", cut(8 + 280), u"a"},
      {"text and terminator only", cut(8), u""},
      {"half a character", cut(1), u""},
      {"empty", {}, u""},
      {"no terminator", noTerminator, u""},
  };
  for (const Case& c : cases) {
    std::u16string text;
    std::vector<TKQCharInfo> formats;
    KQReadTextMemoBlock(c.block.data(), c.block.size(), text, formats);
    EXPECT_EQ(text, c.text) << c.name;
    // Text and formats must stay the same length, one record for each character read.
    EXPECT_EQ(formats.size(), text.size()) << c.name;
  }
}

TEST(TextMemoBlock, ValuesOutsideTheirTypesTakeTheDefaults) {
  std::vector<uint8_t> block = KQWriteTextMemoBlock(u"a", {SampleRecord()});
  // Skips the letter and the terminator, so the indexes below are offsets within the record.
  uint8_t* rec = block.data() + 4;
  // 0xF6 is expected to come back as 0x06: the high bits go and the two known styles stay.
  rec[264] = 0xF6;  // style: unknown high bits with italic and underline
  rec[276] = 200;   // brush style
  rec[277] = 9;     // alignment
  rec[4] = 3;       // a short name, with bytes after it that must not count
  std::u16string text;
  std::vector<TKQCharInfo> formats;
  KQReadTextMemoBlock(block.data(), block.size(), text, formats);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].style, 0x06);
  EXPECT_EQ(formats[0].brushStyle, bsSolid);
  EXPECT_EQ(formats[0].align, kqjLeft);
  EXPECT_EQ(KQCharInfoName(formats[0]), "Caf");
  TKQCharInfo clean = SampleRecord();
  KQSetCharInfoName(clean, "Caf");
  clean.style = 0x06;
  clean.brushStyle = bsSolid;
  clean.align = kqjLeft;
  EXPECT_TRUE(KQSameCharFormat(formats[0], clean));
}

class TextClipboard : public TextControlTest {};

TEST_F(TextClipboard, CopyPlacesUnicodeTextAndThePrivateBlock) {
  Type(u"x\ny");
  Key(VK_HOME, kCtrl);
  Key(VK_RIGHT, kShift);
  Key('B', kCtrl);  // x bold: two records on the clipboard
  Key(VK_END, kCtrlShift);
  Key('C', kCtrl);
  std::vector<uint8_t> unicode, block;
  ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, unicode));
  // The public text gets CR LF for the line break, while the private block keeps the single line
  // feed.
  EXPECT_EQ(unicode, Utf16Block(u"x\r\ny"));
  ASSERT_TRUE(GetClipboardData(KQClipboardFormatByName("PICTREL TEXTMEMO"), block));
  ASSERT_EQ(block.size(), 848u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8),
            (std::vector<uint8_t>{'x', 0, 10, 0, 'y', 0, 0, 0}));
  // The records start at byte 8, after three characters and the terminator, and the style is at
  // 264 in each.
  EXPECT_EQ(block[8 + 264], 1);        // x bold
  EXPECT_EQ(block[8 + 280 + 264], 0);  // the line feed plain
  // The counts go along as they stand.
  EXPECT_EQ(block[8], 1);
  // The bold record serves one character; the plain one is shared by the line feed and y, hence 2.
  EXPECT_EQ(block[8 + 280], 2);
  EXPECT_EQ(memo->Text(), u"x\ny");  // copy leaves the text

  // A second control pastes the characters with their formats.
  TKQTextControl* other = NewControl({10, 220, 310, 280});
  // A font of its own makes the pasted formats tell apart from those the second control gives to
  // typed text.
  other->DefaultFont()->Name = "DejaVu Serif";
  other->Init();
  other->SetFocus();
  Type(u"<>", other);
  KQTestHost::KeyPress(other, VK_LEFT);
  KQTestHost::KeyPress(other, 'V', kCtrl);
  EXPECT_EQ(other->Text(), u"<x\ny>");
  // The paste landed between < and >, so character i of the first control is i + 1 here.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(KQSameCharFormat(FormatOf(1 + i, other), FormatOf(i))) << i;
  }
  EXPECT_EQ(KQCharInfoName(FormatOf(0, other)), "DejaVu Serif");
  ExpectCountsMatch(other);
}

TEST_F(TextClipboard, CutMovesTheSelectionAndMessagesRunTheShortcuts) {
  Type(u"hello");
  Key(VK_HOME, kCtrl);
  Key(VK_RIGHT, kShift, 2);
  // Takes "he" away; the paste at the end then turns "llo" into "llohe".
  memo->Perform(WM_CUT, 0, 0);
  EXPECT_EQ(memo->Text(), u"llo");
  Key(VK_END, kCtrl);
  memo->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(memo->Text(), u"llohe");
  Key(VK_HOME, kCtrl);
  Key(VK_RIGHT, kShift);
  memo->Perform(WM_COPY, 0, 0);
  std::vector<uint8_t> unicode;
  ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, unicode));
  EXPECT_EQ(unicode, Utf16Block(u"l"));
  ExpectCountsMatch();
}

TEST_F(TextClipboard, CutKeepsTheTextWhenTheClipboardCannotBeHad) {
  Type(u"keep");
  Key(VK_HOME, kCtrl);
  Key(VK_END, kCtrlShift);
  ASSERT_TRUE(OpenClipboard());  // someone else holds it
  // The cut must not delete the selection when its copy could not be placed, or the text would be
  // lost.
  Key('X', kCtrl);
  CloseClipboard();
  EXPECT_EQ(memo->Text(), u"keep");
}

TEST_F(TextClipboard, PasteOfNothingKeepsTheSelection) {
  Type(u"keep");
  ASSERT_TRUE(KQOpenClipboard());
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  Key(VK_HOME, kCtrl);
  // Everything is selected, so a paste that removed the selection before finding the clipboard
  // empty would leave no text.
  Key(VK_END, kCtrlShift);
  Key('V', kCtrl);
  EXPECT_EQ(memo->Text(), u"keep");
}

TEST_F(TextClipboard, PlainTextPasteDropsCarriageReturns) {
  // One carriage return stands before a line feed and one alone; both must go, and the lone one
  // does not become a line break.
  PlaceOnClipboard(CF_UNICODETEXT, Utf16Block(u"p\r\nq\r\u00e9"));
  Type(u"ab");
  Key(VK_LEFT);
  Key('V', kCtrl);
  EXPECT_EQ(memo->Text(), u"ap\nq\u00e9b");
  // Pasted characters take the inserting format.
  EXPECT_EQ(memo->TextFormat().size(), 1u);
  ExpectCountsMatch();
}

TEST_F(TextClipboard, PasteStopsAtMaxLengthAndAtTheBlocksEnd) {
  memo->SetMaxLength(3);
  PlaceOnClipboard(CF_UNICODETEXT, Utf16Block(u"abcde"));
  Key('V', kCtrl);
  EXPECT_EQ(memo->Text(), u"abc");
  // Five characters against a limit of three leave d and e over, and two beeps are expected.
  EXPECT_EQ(beeps, 2);
  // Zero lifts the limit; otherwise the full control could not take the X below.
  memo->SetMaxLength(0);

  // A block cut inside its second record pastes the first character only.
  std::vector<uint8_t> block = KQWriteTextMemoBlock(u"XY", {SampleRecord(), SampleRecord()});
  // The block shrinks from 566 bytes to 466. The first record ends at 286, so the second keeps
  // only 180 of its 280 bytes.
  block.resize(block.size() - 100);
  PlaceOnClipboard(KQTextMemoClipboardFormat(), block);
  Key('V', kCtrl);
  EXPECT_EQ(memo->Text(), u"abcX");
  // The height of SampleRecord shows that X brought its own format along.
  EXPECT_EQ(FormatOf(3).height, -13);
  ExpectCountsMatch();
}

}  // namespace
