// The clipboard over Qt: registered names, the packed bitmap as a BMP file,
// and the open/empty/close discipline.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/clipboard.h"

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
  std::vector<uint8_t> dib(40 + 4, 0);
  dib[0] = 40, dib[4] = 1, dib[8] = 1, dib[12] = 1, dib[14] = 24, dib[40] = 0x11;
  const uint32_t raw = RegisterClipboardFormat("PICTREL RAW FORMAT");
  ASSERT_TRUE(KQOpenClipboard());
  EXPECT_FALSE(OpenClipboard());  // already open
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(SetClipboardData(CF_DIB, std::vector<uint8_t>(10, 0)));
  ASSERT_TRUE(SetClipboardData(CF_DIB, dib));
  ASSERT_TRUE(SetClipboardData(raw, {1, 2, 3}));
  CloseClipboard();
  EXPECT_FALSE(SetClipboardData(raw, {1}));  // closed

  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(m, nullptr);
  const QByteArray bmp = m->data("image/bmp");
  ASSERT_EQ(bmp.size(), 14 + 44);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(static_cast<uint8_t>(bmp[10]), 54);  // pixels right after the header

  std::vector<uint8_t> back;
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_TRUE(GetClipboardData(CF_DIB, back));
  EXPECT_EQ(back, dib);
  EXPECT_EQ(KQClipboardFormatByName("PICTREL RAW FORMAT"), raw);
  EXPECT_EQ(KQClipboardFormatByName("PNG"), 0u);
}
