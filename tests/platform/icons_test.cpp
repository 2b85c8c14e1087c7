// Icon handles, device-independent rows of framework bitmaps, and the
// shell's file icons against Qt's own icon-theme lookup.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPixmap>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/icons.h"

namespace {

TEST(IconRows, DeviceIndependentRowsAtEachDepth) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 2);
  // Top row: red, green, white; bottom row: black, blue, grey.
  const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 255, 255};
  // Each pixel is stored blue, green, red, so 255, 0, 0 here is blue while 0, 0, 255 in the top
  // row is red.
  const uint8_t bottom[9] = {0, 0, 0, 255, 0, 0, 128, 128, 128};
  std::memcpy(b.ScanLine(0), top, 9);
  std::memcpy(b.ScanLine(1), bottom, 9);

  TBitmapInfoHeader info;
  info.biBitCount = 32;
  // Without a buffer the call only fills in the header and returns the bitmap's height. At 32
  // bits, 3 pixels of 4 bytes in 2 rows make 24 bytes.
  ASSERT_EQ(GetDIBits(b, 0, 0, nullptr, info, nullptr), 2);
  EXPECT_EQ(info.biSizeImage, 24u);
  std::vector<uint8_t> bits(info.biSizeImage);
  ASSERT_EQ(GetDIBits(b, 0, 2, bits.data(), info, nullptr), 2);
  // Bottom row first, the fourth byte 0 for a bitmap without alpha.
  EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 128, 128, 128, 0}));

  info.biBitCount = 4;
  TRGBQuad colours[16];
  bits.assign(8, 0);
  // Rows count from the bottom, so row 1 of this two-row bitmap is the top one. Two pixels share a
  // byte, the left one in the high half: 9 and 10 give 0x9A, then 15 and an unused half give 0xF0.
  ASSERT_EQ(GetDIBits(b, 1, 1, bits.data(), info, colours), 1);
  // The top row in the system's 16 colours: red 9, green 10, white 15.
  EXPECT_EQ(bits[0], 0x9A);
  EXPECT_EQ(bits[1], 0xF0);
  EXPECT_EQ(colours[9], (TRGBQuad{0, 0, 255, 0}));

  info.biBitCount = 1;
  bits.assign(8, 0);
  // Rows are padded to 4 bytes, so the top row starts at bits[4]. The leftmost pixel is the
  // highest bit: dark, dark, light is 001 and gives 0x20, while dark, light, light is 011 and
  // gives 0x60.
  ASSERT_EQ(GetDIBits(b, 0, 2, bits.data(), info, colours), 2);
  // Light pixels are 1: black and blue dark, grey light; red dark, green
  // and white light.
  EXPECT_EQ(bits[0], 0x20);
  EXPECT_EQ(bits[4], 0x60);
  info.biBitCount = 8;
  // Eight bits with no colour table yields no rows.
  EXPECT_EQ(GetDIBits(b, 0, 2, bits.data(), info, nullptr), 0);
}

TEST(IconHandles, MadeAndTakenApart) {
  TIconInfo info;
  info.hbmColor = std::make_unique<TBitmap>();
  info.hbmMask = std::make_unique<TBitmap>();
  info.hbmColor->SetPixelFormat(pf32bit);
  info.hbmColor->SetSize(4, 4);
  info.hbmMask->SetPixelFormat(pf1bit);
  info.hbmMask->SetSize(4, 3);
  EXPECT_EQ(CreateIconIndirect(info), nullptr);  // sizes differ
  info.hbmMask->SetSize(4, 4);
  // One marked byte in each bitmap is enough to follow the contents through the handle. Byte 5 is
  // the green of the second pixel, and 0x80 is the leftmost pixel of the mask row.
  info.hbmColor->ScanLine(2)[5] = 77;
  info.hbmMask->ScanLine(1)[0] = 0x80;
  HICON icon = CreateIconIndirect(info);
  ASSERT_NE(icon, nullptr);
  info.hbmColor->ScanLine(2)[5] = 0;  // the icon holds its own copy
  // The bitmaps in a TIconInfo are held by smart pointers and go away with it; the icon handle has
  // to be destroyed explicitly.
  TIconInfo back;
  ASSERT_TRUE(GetIconInfo(icon, back));
  EXPECT_EQ(back.hbmColor->ScanLine(2)[5], 77);
  EXPECT_EQ(back.hbmMask->ScanLine(1)[0], 0x80);
  EXPECT_EQ(back.hbmColor->PixelFormat(), pf32bit);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(nullptr));
  EXPECT_FALSE(GetIconInfo(nullptr, back));
}

// A text file's icon is the theme's icon of its type, as Qt finds it.
TEST(ShellIcons, FileIconMatchesQtThemeLookup) {
  // The process id keeps test runs going on at the same time out of each other's directories.
  const QString root = QDir::tempPath() + "/kqicons-" + QString::number(::getpid());
  const QString theme = root + "/icons/hicolor";
  ASSERT_TRUE(QDir().mkpath(theme + "/32x32/mimetypes"));
  ASSERT_TRUE(QDir().mkpath(theme + "/48x48/mimetypes"));
  {
    // The file closes at the end of this block, so the index is on disk before anything looks it
    // up.
    QFile f(theme + "/index.theme");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "[Icon Theme]\nName=Hicolor\nDirectories=32x32/mimetypes,48x48/mimetypes\n\n"
        "[32x32/mimetypes]\nSize=32\nContext=MimeTypes\nType=Threshold\n\n"
        "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Threshold\n");
  }
  QImage img(32, 32, QImage::Format_ARGB32);
  // Red grows with x and green with y, up to 31 * 8 = 248, so a shifted or flipped picture can't
  // match. Pixels whose x + y divides by 3 are transparent and exercise the mask.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      img.setPixel(x, y, qRgba(x * 8, y * 8, 100, (x + y) % 3 ? 255 : 0));
  // The icon name comes from the MIME database of the machine, so the pictures are saved under
  // whatever name it gives.
  const QString name = QMimeDatabase().mimeTypeForFile("notes.txt").iconName();
  ASSERT_FALSE(name.isEmpty());
  ASSERT_TRUE(img.save(theme + "/32x32/mimetypes/" + name + ".png"));
  // A plain blue picture in the other size shows up at once if the lookup takes 48 instead of the
  // exact 32.
  QImage big(48, 48, QImage::Format_ARGB32);
  big.fill(qRgba(0, 0, 255, 255));
  ASSERT_TRUE(big.save(theme + "/48x48/mimetypes/" + name + ".png"));

  const char* old = std::getenv("XDG_DATA_DIRS");
  // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
  // is later set to the usual default directories.
  const std::string saved = old ? old : "/usr/local/share:/usr/share";
  // The test's directory goes first so that its theme is found ahead of an installed one. No
  // notes.txt is created, so the icon has to follow from the file name. The variable is put back
  // before the first assertion that could leave the test early.
  setenv("XDG_DATA_DIRS", (root.toStdString() + ":" + saved).c_str(), 1);
  HICON icon = KQShellFileIcon("/nowhere/notes.txt");
  setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  ASSERT_NE(icon, nullptr);
  TIconInfo info;
  ASSERT_TRUE(GetIconInfo(icon, info));
  DestroyIcon(icon);

  QIcon::setThemeSearchPaths({root + "/icons"});
  QIcon::setThemeName("hicolor");
  const QImage peer =
      QIcon::fromTheme(name).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  // Both widths are checked first because the loops below read 32 pixels from every row.
  ASSERT_EQ(peer.width(), 32);
  ASSERT_EQ(info.hbmColor->Width(), 32);
  for (int y = 0; y < 32; ++y) {
    const auto* want = reinterpret_cast<const QRgb*>(peer.constScanLine(y));
    const uint8_t* got = info.hbmColor->ScanLine(y);
    const uint8_t* mask = info.hbmMask->ScanLine(y);
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(got[x * 4 + 3], qAlpha(want[x])) << x << "," << y;
      // A set mask bit means transparent, with the leftmost pixel in the highest bit: x = 10 is
      // byte 1, bit 0x20.
      EXPECT_EQ(bool(mask[x >> 3] & (0x80 >> (x & 7))), qAlpha(want[x]) == 0);
      // Colour under a fully transparent pixel is not compared, as it can get lost on the way
      // through a pixmap.
      if (qAlpha(want[x]) == 0) continue;
      ASSERT_EQ(got[x * 4 + 2], qRed(want[x])) << x << "," << y;
      ASSERT_EQ(got[x * 4 + 1], qGreen(want[x]));
      ASSERT_EQ(got[x * 4], qBlue(want[x]));
    }
  }
  QDir(root).removeRecursively();
}

// A theme without the 32-pixel size: the size its index lists first among
// the nearest (comments, blanks and quotes as INI files have them) is scaled
// to 32 as Qt scales it.
TEST(ShellIcons, OtherSizesAreScaledAsQtScalesThem) {
  const QString root = QDir::tempPath() + "/kqicons-scaled-" + QString::number(::getpid());
  const QString theme = root + "/icons/hicolor";
  for (const char* sub : {"/48x48/mimetypes", "/16x16/mimetypes", "/64x64/mimetypes"})
    ASSERT_TRUE(QDir().mkpath(theme + sub));
  {
    QFile f(theme + "/index.theme");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both 48 and 16 are 16 away from 32, and 48 wins because it is listed before 16. 64 comes
    // first in the list but is 32 away, so order alone must not decide.
    f.write(
        "; made by the test\n[Icon Theme]\nName=Hicolor\n"
        "Directories = 64x64/mimetypes, \"48x48/mimetypes\" ,16x16/mimetypes ; the sizes\n\n"
        "[16x16/mimetypes]\nSize=16\n\n[48x48/mimetypes]\nSize = 48\n\n"
        "[64x64/mimetypes]\nSize=64\n");
  }
  const QString name = QMimeDatabase().mimeTypeForFile("notes.txt").iconName();
  QImage big(48, 48, QImage::Format_ARGB32);
  // The alpha varies from pixel to pixel, so the scaling is also checked on partly transparent
  // neighbours.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) big.setPixel(x, y, qRgba(x * 5, 255 - y * 5, 60, (x * y) % 256));
  ASSERT_TRUE(big.save(theme + "/48x48/mimetypes/" + name + ".png"));
  // The sizes that must not be chosen are plain red, so picking either fails the comparison.
  QImage small(16, 16, QImage::Format_ARGB32);
  small.fill(qRgba(255, 0, 0, 255));
  ASSERT_TRUE(small.save(theme + "/16x16/mimetypes/" + name + ".png"));
  ASSERT_TRUE(small.save(theme + "/64x64/mimetypes/" + name + ".png"));

  const char* old = std::getenv("XDG_DATA_DIRS");
  const std::string saved = old ? old : "/usr/local/share:/usr/share";
  setenv("XDG_DATA_DIRS", (root.toStdString() + ":" + saved).c_str(), 1);
  HICON icon = KQShellFileIcon("/nowhere/notes.txt");
  setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  // The icon is already loaded, so the files can go before the assertions that follow.
  QDir(root).removeRecursively();
  ASSERT_NE(icon, nullptr);
  TIconInfo info;
  ASSERT_TRUE(GetIconInfo(icon, info));
  DestroyIcon(icon);
  // Smooth scaling may return another pixel format, so the result is converted back before bytes
  // are compared.
  const QImage want = big.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 32; ++y) {
    // Whole rows are compared, including colour under transparent pixels, which the test above
    // leaves out. This relies on ARGB32 lying in memory as blue, green, red, alpha, as it does on
    // little-endian machines.
    ASSERT_EQ(std::memcmp(info.hbmColor->ScanLine(y), want.constScanLine(y), 32 * 4), 0) << y;
    const auto* px = reinterpret_cast<const QRgb*>(want.constScanLine(y));
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(bool(info.hbmMask->ScanLine(y)[x >> 3] & (0x80 >> (x & 7))), qAlpha(px[x]) == 0);
  }
}

}  // namespace
