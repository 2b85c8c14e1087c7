// The library's one set of text conversions, read against Python's codecs:
// UTF-16 with halves of pairs alone, Windows-1252 over all its bytes, and
// the paths that hand text to other programs (the clipboard).

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "base/text_encoding.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "support/peers.h"
#include "support/text_cases.h"

namespace {

std::string Hex(const std::string& s) {
  std::string out;
  for (const char c : s) {
    static const char kHex[] = "0123456789abcdef";
    out += kHex[static_cast<uint8_t>(c) >> 4];
    out += kHex[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// The UTF-8 the clipboard offers other programs for UTF-16 placed here.
std::string ClipboardUtf8Of(const std::string& Utf16LE) {
  std::vector<uint8_t> block(Utf16LE.begin(), Utf16LE.end());
  block.insert(block.end(), {0, 0});
  EXPECT_TRUE(KQOpenClipboard());
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
  CloseClipboard();
  const QByteArray b = QGuiApplication::clipboard()->mimeData()->data("text/plain");
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

// A half of a pair on its own becomes U+FFFD on every path, as Python reads
// it, never the 3-byte form of the half itself.
TEST(TextEncoding, Utf16ToUtf8AsPythonReadsIt) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  std::vector<std::string> bytes;
  for (const std::u16string& t : kqtest::Utf16EdgeCases()) bytes.push_back(kqtest::Utf16LEBytes(t));
  const std::vector<std::string> want = kqtest::PythonDecoded("utf-16-le", bytes);
  ASSERT_EQ(want.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const std::u16string& t = kqtest::Utf16EdgeCases()[i];
    SCOPED_TRACE(Hex(bytes[i]));
    EXPECT_EQ(Hex(KQUTF16ToUTF8(t)), Hex(want[i]));
    EXPECT_EQ(Hex(KQUTF16LEToUTF8(reinterpret_cast<const uint8_t*>(bytes[i].data()), t.size())),
              Hex(want[i]));
    EXPECT_EQ(Hex(ClipboardUtf8Of(bytes[i])), Hex(want[i]));
    EXPECT_TRUE(KQIsValidUTF8(want[i]));
    // Back to UTF-16: what Python read, with each lone half as U+FFFD.
    std::u16string back;
    for (size_t k = 0; k < t.size();) {
      const char32_t cp = KQNextUTF16(t.data(), t.size(), k);
      KQAppendUTF16(back, KQIsSurrogate(cp) ? kKQReplacementChar : cp);
    }
    EXPECT_EQ(KQUTF8ToUTF16(want[i]), back);
  }
}

// Every byte of the system code page as Python's cp1252 reads it (the five
// bytes it leaves undefined become U+FFFD), and back.
TEST(TextEncoding, Cp1252AsPythonReadsIt) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  std::vector<std::string> bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(std::string(1, static_cast<char>(b)));
  bytes.push_back("\x80 5");  // the euro sign in a text
  const std::vector<std::string> want = kqtest::PythonDecoded("cp1252", bytes);
  ASSERT_EQ(want.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(Hex(bytes[i]));
    const bool undefined = want[i] == "\xEF\xBF\xBD";
    for (const uint16_t page : {uint16_t{0}, uint16_t{1252}}) {
      std::string utf8, back;
      EXPECT_EQ(KQCodePageToUTF8(page, bytes[i], utf8), !undefined);
      EXPECT_EQ(Hex(utf8), Hex(want[i]));
      if (undefined) continue;
      EXPECT_TRUE(KQUTF8ToCodePage(page, want[i], back));
      EXPECT_EQ(Hex(back), Hex(bytes[i]));
    }
    // Strings of the library read as 8-bit texts: an undefined byte is its C1 control.
    const auto b = static_cast<uint8_t>(bytes[i][0]);
    std::string c1;
    KQAppendUTF8(c1, b);
    if (b >= 0x80) {
      EXPECT_EQ(Hex(KQAnsiToUTF8(bytes[i])), Hex(undefined ? c1 : want[i]));
    }
  }
}

// The UTF-8 reader and the UTF-16 writer over the code points where a rule
// shows: what is not UTF-8 is one U+FFFD a byte, and a surrogate or a value
// past U+10FFFF has no form to write.
TEST(TextEncoding, Utf8SequencesAndCodePoints) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},                  // U+10FFFF
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // an encoded half
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong
      {"\xE2\x82", {0xFFFD, 0xFFFD}},                          // cut short
      {"a\x80z", {u'a', 0xFFFD, u'z'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(KQUTF8ToUTF16Replacing(c.utf8), c.utf16);
    EXPECT_EQ(KQIsValidUTF8(c.utf8), c.utf16.find(0xFFFD) == std::u16string::npos);
  }
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string utf8;
    std::u16string utf16;
    KQAppendUTF8(utf8, bad);
    KQAppendUTF16(utf16, bad);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD") << uint32_t{bad};
    EXPECT_EQ(utf16, u"\xFFFD") << uint32_t{bad};
  }
}
