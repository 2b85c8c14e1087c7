#include "platform/icons.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "platform/desktop_files.h"
#include "platform/detail.h"
#include "platform/modules/qt_desktop.h"
#include "platform/modules/qt_module.h"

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

// An index.theme as an INI file: the values of each section's keys, where
// ';' outside quotes starts a comment and a value may be a list of items
// separated by commas (quotes keep commas).
class TIniFile {
 public:
  explicit TIniFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    std::string section;
    for (std::string raw; std::getline(f, raw);) {
      std::string line;
      bool quoted = false;
      for (const char c : raw) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) break;
        line += c;
      }
      line = platform_desktop::Trim(line);
      if (line.empty()) continue;
      if (line[0] == '[') {
        const size_t end = line.find(']');
        section = platform_desktop::Trim(
            line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      values_[section][platform_desktop::Trim(line.substr(0, eq))] =
          platform_desktop::Trim(line.substr(eq + 1));
    }
  }

  std::vector<std::string> List(const std::string& Section, const std::string& Key) const {
    std::vector<std::string> items;
    const std::string* v = Value(Section, Key);
    if (v == nullptr) return items;
    std::string cur;
    bool quoted = false;
    for (const char c : *v) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        items.push_back(platform_desktop::Trim(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    items.push_back(platform_desktop::Trim(cur));
    return items;
  }

  int32_t Int(const std::string& Section, const std::string& Key) const {
    const std::string* v = Value(Section, Key);
    return v ? platform_desktop::ParseInt(*v) : 0;
  }

 private:
  const std::string* Value(const std::string& Section, const std::string& Key) const {
    const auto s = values_.find(Section);
    if (s == values_.end()) return nullptr;
    const auto k = s->second.find(Key);
    return k == s->second.end() ? nullptr : &k->second;
  }
  std::map<std::string, std::map<std::string, std::string>> values_;
};

// The file of icon Name in a theme directory, the size nearest 32 first.
std::string FindInTheme(const std::string& ThemeDir, const std::string& Name) {
  const std::string index = ThemeDir + "/index.theme";
  if (!platform_desktop::Exists(index)) return {};
  const TIniFile theme(index);
  std::string best;
  int bestDistance = INT32_MAX;
  for (const std::string& sub : theme.List("Icon Theme", "Directories")) {
    const int size = theme.Int(sub, "Size");
    const std::string file = ThemeDir + "/" + sub + "/" + Name + ".png";
    const int distance = std::abs(size - 32);
    if (distance < bestDistance && platform_desktop::Exists(file))
      best = file, bestDistance = distance;
  }
  return best;
}

std::string FindIconFile(const std::string& Name) {
  for (const std::string& base : platform_desktop::DataFolders()) {
    const std::string f = FindInTheme(base + "/icons/hicolor", Name);
    if (!f.empty()) return f;
  }
  const std::string pixmap = "/usr/share/pixmaps/" + Name + ".png";
  return platform_desktop::Exists(pixmap) ? pixmap : std::string();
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
    TKQQtModule* module = platform_detail::GuiModule();
    if (module == nullptr) return nullptr;
    TKQQtDesktop& desktop = *module->Desktop();
    platform_desktop::TCollected type;  // name, icon name, generic icon name, comment
    if (!desktop.FileType(FileName.c_str(), &type) || type.Items.size() != 4) return nullptr;
    std::string file;
    for (const std::string& name : {type.Items[1], type.Items[2]}) {
      if (!name.empty()) file = FindIconFile(name);
      if (!file.empty()) break;
    }
    if (file.empty()) return nullptr;
    platform_desktop::TPngPicture img;
    if (!platform_desktop::ReadPng(file, img)) return nullptr;
    if (img.Width != 32 || img.Height != 32) {
      std::vector<uint8_t> scaled(32 * 32 * 4);
      if (!desktop.ScaleSmooth(img.Pixels.data(), img.Width, img.Height, size_t(img.Width) * 4, 32,
                               32, scaled.data()))
        return nullptr;
      img.Width = 32, img.Height = 32;
      img.Pixels = std::move(scaled);
    }
    TIconInfo info;
    info.hbmColor = std::make_unique<TBitmap>();
    info.hbmMask = std::make_unique<TBitmap>();
    info.hbmColor->SetPixelFormat(pf32bit);
    info.hbmColor->SetSize(32, 32);
    info.hbmMask->SetPixelFormat(pf1bit);
    info.hbmMask->SetSize(32, 32);
    for (int y = 0; y < 32; ++y) {
      const uint8_t* src = img.Row(y);
      std::memcpy(info.hbmColor->ScanLine(y), src, 32 * 4);  // blue, green, red, alpha
      uint8_t* m = info.hbmMask->ScanLine(y);
      std::memset(m, 0, 4);
      for (int x = 0; x < 32; ++x)
        if (src[x * 4 + 3] == 0) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return CreateIconIndirect(info);
  } catch (...) {
    return nullptr;
  }
}
