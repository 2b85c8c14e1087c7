#include "platform/icons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

struct TKQIcon {
  TBitmap Color;
  TBitmap Mask;
};

namespace {

void CopyBitmap(const TBitmap& Source, TBitmap& Dest) {
  auto& src = const_cast<TBitmap&>(Source);
  Dest.SetPixelFormat(src.PixelFormat());
  Dest.SetSize(src.Width(), src.Height());
  if (src.ColorTableSize() > 0) {
    std::vector<TRGBQuad> table(static_cast<size_t>(src.ColorTableSize()));
    src.GetColorTable(0, static_cast<int32_t>(table.size()), table.data());
    Dest.SetColorTable(0, static_cast<int32_t>(table.size()), table.data());
  }
  const size_t n = static_cast<size_t>(std::min(src.BytesPerLine(), Dest.BytesPerLine()));
  for (int32_t y = 0; y < src.Height(); ++y) std::memcpy(Dest.ScanLine(y), src.ScanLine(y), n);
}

// Blue, green, red and the fourth byte of pixel x of a row.
TRGBQuad PixelAt(TPixelFormat f, const uint8_t* row, int32_t x, const TRGBQuad* table) {
  switch (f) {
    case pf1bit:
      return table[(row[x >> 3] >> (7 - (x & 7))) & 1];
    case pf8bit:
      return table[row[x]];
    case pf15bit:
    case pf16bit: {
      const uint16_t v = static_cast<uint16_t>(row[x * 2] | (row[x * 2 + 1] << 8));
      const bool six = f == pf16bit;
      const int r = six ? (v >> 11) & 31 : (v >> 10) & 31;
      const int g = six ? ((v >> 5) & 63) * 255 / 63 : ((v >> 5) & 31) * 255 / 31;
      const int b = v & 31;
      return TRGBQuad{static_cast<uint8_t>(b * 255 / 31), static_cast<uint8_t>(g),
                      static_cast<uint8_t>(r * 255 / 31), 0};
    }
    case pf24bit:
      return TRGBQuad{row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
    default:
      return TRGBQuad{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
  }
}

// The system's 16-colour table.
constexpr std::array<TRGBQuad, 16> kVGA = {{
    {0, 0, 0, 0},
    {0, 0, 128, 0},
    {0, 128, 0, 0},
    {0, 128, 128, 0},
    {128, 0, 0, 0},
    {128, 0, 128, 0},
    {128, 128, 0, 0},
    {192, 192, 192, 0},
    {128, 128, 128, 0},
    {0, 0, 255, 0},
    {0, 255, 0, 0},
    {0, 255, 255, 0},
    {255, 0, 0, 0},
    {255, 0, 255, 0},
    {255, 255, 0, 0},
    {255, 255, 255, 0},
}};

uint8_t NearestVGA(TRGBQuad c) {
  int best = 0, bestD = INT32_MAX;
  for (int i = 0; i < 16; ++i) {
    const int d = (c.rgbRed - kVGA[i].rgbRed) * (c.rgbRed - kVGA[i].rgbRed) +
                  (c.rgbGreen - kVGA[i].rgbGreen) * (c.rgbGreen - kVGA[i].rgbGreen) +
                  (c.rgbBlue - kVGA[i].rgbBlue) * (c.rgbBlue - kVGA[i].rgbBlue);
    if (d < bestD) best = i, bestD = d;
  }
  return static_cast<uint8_t>(best);
}

std::vector<QString> IconBaseDirs() {
  std::vector<QString> dirs;
  const QString home = QDir::homePath();
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  dirs.push_back(
      (dataHome && *dataHome ? QString::fromLocal8Bit(dataHome) : home + "/.local/share") +
      "/icons");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const QString list = dataDirs && *dataDirs ? QString::fromLocal8Bit(dataDirs)
                                             : QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& d : list.split(':', Qt::SkipEmptyParts)) dirs.push_back(d + "/icons");
  return dirs;
}

// The file of icon Name in a theme directory, the size nearest 32 first.
QString FindInTheme(const QString& ThemeDir, const QString& Name) {
  const QString index = ThemeDir + "/index.theme";
  if (!QFile::exists(index)) return {};
  QSettings theme(index, QSettings::IniFormat);
  const QStringList subdirs = theme.value("Icon Theme/Directories").toStringList();
  QString best;
  int bestDistance = INT32_MAX;
  for (const QString& sub : subdirs) {
    const int size = theme.value(sub + "/Size", 0).toInt();
    const QString file = ThemeDir + "/" + sub + "/" + Name + ".png";
    const int distance = std::abs(size - 32);
    if (distance < bestDistance && QFile::exists(file)) best = file, bestDistance = distance;
  }
  return best;
}

QString FindIconFile(const QString& Name) {
  for (const QString& base : IconBaseDirs()) {
    const QString f = FindInTheme(base + "/hicolor", Name);
    if (!f.isEmpty()) return f;
  }
  const QString pixmap = "/usr/share/pixmaps/" + Name + ".png";
  return QFile::exists(pixmap) ? pixmap : QString();
}

}  // namespace

HICON CreateIconIndirect(const TIconInfo& Info) {
  if (!Info.hbmColor || !Info.hbmMask || Info.hbmColor->Empty() ||
      Info.hbmColor->Width() != Info.hbmMask->Width() ||
      Info.hbmColor->Height() != Info.hbmMask->Height())
    return nullptr;
  auto icon = std::make_unique<TKQIcon>();
  CopyBitmap(*Info.hbmColor, icon->Color);
  CopyBitmap(*Info.hbmMask, icon->Mask);
  return icon.release();
}

bool GetIconInfo(HICON Icon, TIconInfo& Info) {
  if (!Icon) return false;
  Info.fIcon = true;
  Info.xHotspot = static_cast<uint32_t>(Icon->Color.Width() / 2);
  Info.yHotspot = static_cast<uint32_t>(Icon->Color.Height() / 2);
  Info.hbmColor = std::make_unique<TBitmap>();
  Info.hbmMask = std::make_unique<TBitmap>();
  CopyBitmap(Icon->Color, *Info.hbmColor);
  CopyBitmap(Icon->Mask, *Info.hbmMask);
  return true;
}

bool DestroyIcon(HICON Icon) {
  if (!Icon) return false;
  delete Icon;
  return true;
}

int32_t GetDIBits(TBitmap& Bitmap, uint32_t StartScan, uint32_t Lines, void* Bits,
                  TBitmapInfoHeader& Info, TRGBQuad* Colors) {
  const int32_t depth = Info.biBitCount;
  if (depth != 1 && depth != 4 && depth != 24 && depth != 32) return 0;
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const int64_t rowBytes = ((int64_t(w) * depth + 31) / 32) * 4;
  Info.biSize = sizeof(TBitmapInfoHeader);
  Info.biWidth = w;
  Info.biHeight = h;
  Info.biPlanes = 1;
  Info.biCompression = 0;
  Info.biSizeImage = static_cast<uint32_t>(rowBytes * h);
  Info.biClrUsed = 0;
  const TPixelFormat f = Bitmap.PixelFormat();
  std::array<TRGBQuad, 256> table{};
  Bitmap.GetColorTable(0, 256, table.data());
  std::array<TRGBQuad, 2> bw = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  if (f == pf1bit) bw = {table[0], table[1]};
  if (Colors && depth == 1) std::copy(bw.begin(), bw.end(), Colors);
  if (Colors && depth == 4) std::copy(kVGA.begin(), kVGA.end(), Colors);
  if (!Bits) return h;
  if (StartScan >= static_cast<uint32_t>(h)) return 0;
  const uint32_t lines = std::min<uint32_t>(Lines, static_cast<uint32_t>(h) - StartScan);
  auto* out = static_cast<uint8_t*>(Bits);
  for (uint32_t i = 0; i < lines; ++i) {
    const int32_t y = h - 1 - static_cast<int32_t>(StartScan + i);
    const uint8_t* src = Bitmap.ScanLine(y);
    uint8_t* dst = out + static_cast<size_t>(i) * static_cast<size_t>(rowBytes);
    std::memset(dst, 0, static_cast<size_t>(rowBytes));
    if (depth == 1 && f == pf1bit) {
      std::memcpy(dst, src, static_cast<size_t>((w + 7) / 8));
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      const TRGBQuad c = PixelAt(f, src, x, table.data());
      switch (depth) {
        case 1: {
          const int grey = (c.rgbRed * 30 + c.rgbGreen * 59 + c.rgbBlue * 11) / 100;
          if (grey >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          break;
        }
        case 4:
          dst[x >> 1] |= (x & 1) ? NearestVGA(c) : static_cast<uint8_t>(NearestVGA(c) << 4);
          break;
        case 24:
          dst[x * 3] = c.rgbBlue, dst[x * 3 + 1] = c.rgbGreen, dst[x * 3 + 2] = c.rgbRed;
          break;
        default:
          dst[x * 4] = c.rgbBlue, dst[x * 4 + 1] = c.rgbGreen, dst[x * 4 + 2] = c.rgbRed;
          dst[x * 4 + 3] = f == pf32bit ? c.rgbReserved : 0;
          break;
      }
    }
  }
  return static_cast<int32_t>(lines);
}

HICON KQShellFileIcon(const std::string& FileName) {
  try {
    const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(QString::fromStdString(FileName));
    QString file;
    for (const QString& name : {mime.iconName(), mime.genericIconName()}) {
      if (!name.isEmpty()) file = FindIconFile(name);
      if (!file.isEmpty()) break;
    }
    if (file.isEmpty()) return nullptr;
    QImage img(file);
    if (img.isNull()) return nullptr;
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (img.width() != 32 || img.height() != 32)
      img = img.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    TIconInfo info;
    info.hbmColor = std::make_unique<TBitmap>();
    info.hbmMask = std::make_unique<TBitmap>();
    info.hbmColor->SetPixelFormat(pf32bit);
    info.hbmColor->SetSize(32, 32);
    info.hbmMask->SetPixelFormat(pf1bit);
    info.hbmMask->SetSize(32, 32);
    for (int y = 0; y < 32; ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      uint8_t* c = info.hbmColor->ScanLine(y);
      uint8_t* m = info.hbmMask->ScanLine(y);
      std::memset(m, 0, 4);
      for (int x = 0; x < 32; ++x) {
        c[x * 4] = static_cast<uint8_t>(qBlue(src[x]));
        c[x * 4 + 1] = static_cast<uint8_t>(qGreen(src[x]));
        c[x * 4 + 2] = static_cast<uint8_t>(qRed(src[x]));
        c[x * 4 + 3] = static_cast<uint8_t>(qAlpha(src[x]));
        if (qAlpha(src[x]) == 0) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
    return CreateIconIndirect(info);
  } catch (...) {
    return nullptr;
  }
}
