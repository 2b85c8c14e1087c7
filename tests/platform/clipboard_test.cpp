// The clipboard over Qt: registered names, the packed bitmap as a BMP file,
// and the open/empty/close discipline.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/clipboard.h"

// Registered formats get numbers from 0xC000 up, and the same name in another case gives the same
// number. The MIME type of a private name is a fixed prefix plus the name in lower case with
// hyphens for spaces, while PNG has its standard type. An empty name yields 0.
TEST(Clipboard, FormatsAndMimeTypes) {
  const uint32_t raw = RegisterClipboardFormat("PICTREL RAW FORMAT");
  EXPECT_GE(raw, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat("pictrel raw format"), raw);
  EXPECT_EQ(ClipboardFormatMimeType(raw), "application/x-kq-pictrel-raw-format");
  EXPECT_EQ(ClipboardFormatMimeType(RegisterClipboardFormat("PNG")), "image/png");
  EXPECT_EQ(ClipboardFormatMimeType(CF_DIB), "image/bmp");
  EXPECT_EQ(ClipboardFormatMimeType(CF_ENHMETAFILE), "image/emf");  // the file bytes
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
}

TEST(Clipboard, PackedBitmapTravelsAsBmpFile) {
  // A 40-byte header and one row: a single 24-bit pixel takes 3 bytes, padded to 4. The header
  // bytes set are its size, width 1, height 1, one plane and 24 bits; byte 40 is the pixel's blue.
  std::vector<uint8_t> dib(40 + 4, 0);
  dib[0] = 40, dib[4] = 1, dib[8] = 1, dib[12] = 1, dib[14] = 24, dib[40] = 0x11;
  const uint32_t raw = RegisterClipboardFormat("PICTREL RAW FORMAT");
  ASSERT_TRUE(KQOpenClipboard());
  EXPECT_FALSE(OpenClipboard());  // already open
  ASSERT_TRUE(EmptyClipboard());
  // Ten bytes cannot hold the 40-byte header, so the data is refused; the clipboard stays open and
  // usable.
  EXPECT_FALSE(SetClipboardData(CF_DIB, std::vector<uint8_t>(10, 0)));
  ASSERT_TRUE(SetClipboardData(CF_DIB, dib));
  ASSERT_TRUE(SetClipboardData(raw, {1, 2, 3}));
  CloseClipboard();
  EXPECT_FALSE(SetClipboardData(raw, {1}));  // closed

  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(m, nullptr);
  const QByteArray bmp = m->data("image/bmp");
  // The BMP file adds a 14-byte file header to the 44 packed bytes. Its byte 10 starts the pixel
  // offset, 14 + 40 = 54. Reading back below drops the file header again.
  ASSERT_EQ(bmp.size(), 14 + 44);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(static_cast<uint8_t>(bmp[10]), 54);  // pixels right after the header

  std::vector<uint8_t> back;
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_TRUE(GetClipboardData(CF_DIB, back));
  EXPECT_EQ(back, dib);
  EXPECT_EQ(KQClipboardFormatByName("PICTREL RAW FORMAT"), raw);
  // The lookup goes by what the clipboard holds: PNG was not placed here, so it gives 0.
  EXPECT_EQ(KQClipboardFormatByName("PNG"), 0u);
}

// Text another program placed, whatever its bytes, reads as the UTF-16 Qt
// makes of it. (UTF-16 placed here is read against Python's codec in
// text_encoding_test.cpp: a lone half travels as U+FFFD, where Qt writes "?".)
TEST(Clipboard, TextConvertsAsQtConvertsIt) {
  // Some literals are split because a hex escape would swallow a following letter such as b. The
  // malformed cases include a stray byte, truncated sequences, an overlong form, an encoded
  // surrogate and a value above U+10FFFF. The explicit length keeps the embedded zero.
  const std::string utf8Cases[] = {"plain",
                                   "\xC3\xA9\xE2\x82\xAC",
                                   "\xF0\x9F\x98\x80",
                                   "\xEF\xBB\xBF"
                                   "bom",
                                   "a\xFF"
                                   "b",
                                   "\xC3",
                                   "\xE2\x82",
                                   "\xE2\x82x",
                                   "\xC0\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80",
                                   std::string("a\0b", 3),
                                   "\x80\x80z",
                                   "a\xEF\xBB\xBF",
                                   "\xEF\xBB\xBF"};
  for (const std::string& c : utf8Cases) {
    auto* m = new QMimeData;
    m->setData("text/plain", QByteArray(c.data(), static_cast<qsizetype>(c.size())));
    // The clipboard takes ownership of the object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(m);
    const QString want = QString::fromUtf8(QByteArray(c.data(), static_cast<qsizetype>(c.size())));
    std::vector<uint8_t> units;
    // Expected bytes are UTF-16 with the low byte first, ended by a zero unit: U+00E9 gives E9 00,
    // then 00 00.
    for (QChar u : want)
      units.insert(units.end(), {uint8_t(u.unicode() & 0xFF), uint8_t(u.unicode() >> 8)});
    units.insert(units.end(), {0, 0});
    std::vector<uint8_t> got;
    ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, got)) << c;
    EXPECT_EQ(got, units) << c;
  }
}

// Placing without emptying first keeps what another program placed.
TEST(Clipboard, PlacingWithoutEmptyingAddsToTheContent) {
  auto* m = new QMimeData;
  m->setData("text/plain", "words");
  m->setData("application/x-other", QByteArray("\x00\x01\x02", 3));
  // This replaces whatever an earlier test left, so the private format is known to be absent
  // below.
  QGuiApplication::clipboard()->setMimeData(m);
  const uint32_t raw = RegisterClipboardFormat("PICTREL RAW FORMAT");
  ASSERT_TRUE(KQOpenClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(raw));
  ASSERT_TRUE(SetClipboardData(raw, {7, 8}));
  EXPECT_TRUE(IsClipboardFormatAvailable(raw));  // seen before the clipboard closes
  CloseClipboard();
  // The content is fetched anew: m belongs to the clipboard and may be gone once other content is
  // set.
  const QMimeData* now = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->data("text/plain"), "words");
  EXPECT_EQ(now->data("application/x-other"), QByteArray("\x00\x01\x02", 3));
  std::vector<uint8_t> back;
  ASSERT_TRUE(GetClipboardData(raw, back));
  EXPECT_EQ(back, (std::vector<uint8_t>{7, 8}));
  ASSERT_TRUE(GetClipboardData(CF_TEXT, back));
  // CF_TEXT comes back as the bare bytes, without the terminator that the UTF-16 form carries.
  EXPECT_EQ(std::string(back.begin(), back.end()), "words");
}
