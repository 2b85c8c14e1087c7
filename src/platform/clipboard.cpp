#include "platform/clipboard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/desktop_files.h"
#include "platform/detail.h"
#include "platform/modules/qt_desktop.h"
#include "platform/modules/qt_module.h"

namespace {

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr int64_t kFileHeaderSize = 14;

using TBytes = std::vector<uint8_t>;

std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

// Blocks under MIME types, in the order they were placed.
class TBlocks {
 public:
  bool Has(const std::string& Type) const { return Find(Type) != nullptr; }
  const TBytes* Find(const std::string& Type) const {
    for (const auto& [t, bytes] : blocks_)
      if (t == Type) return &bytes;
    return nullptr;
  }
  // A type placed again keeps its place.
  void Set(const std::string& Type, TBytes Bytes) {
    for (auto& [t, bytes] : blocks_)
      if (t == Type) {
        bytes = std::move(Bytes);
        return;
      }
    blocks_.emplace_back(Type, std::move(Bytes));
  }
  const std::vector<std::pair<std::string, TBytes>>& All() const { return blocks_; }

 private:
  std::vector<std::pair<std::string, TBytes>> blocks_;
};

struct TOpenState {
  bool open = false;
  bool emptied = false;  // pending, not the system's content, is what readers see
  TBlocks pending;
};
TOpenState& State() {
  static TOpenState s;
  return s;
}

TKQQtDesktop* SystemClipboard() {
  TKQQtModule* m = platform_detail::GuiHost();
  return m ? m->Desktop() : nullptr;
}

// What readers see: what this caller placed since emptying, else the system's.
bool CurrentHas(const std::string& Type) {
  TOpenState& s = State();
  if (s.emptied) return s.pending.Has(Type);
  TKQQtDesktop* cb = SystemClipboard();
  return cb != nullptr && cb->ClipboardHas(Type.c_str());
}

bool CurrentData(const std::string& Type, TBytes& Out) {
  TOpenState& s = State();
  if (s.emptied) {
    const TBytes* b = s.pending.Find(Type);
    if (b != nullptr) Out = *b;
    return b != nullptr;
  }
  TKQQtDesktop* cb = SystemClipboard();
  platform_desktop::TCollected got;
  if (cb == nullptr || !cb->ClipboardData(Type.c_str(), &got) || got.Items.size() != 1)
    return false;
  Out.assign(got.Items[0].begin(), got.Items[0].end());
  return true;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A packed bitmap with the file header in front that makes it a BMP file.
TBytes DibToBmpFile(const TBytes& dib) {
  const uint32_t biSize = Le32(dib.data());
  const uint16_t bits = static_cast<uint16_t>(dib[14] | (dib[15] << 8));
  const uint32_t compression = Le32(dib.data() + 16);
  uint32_t colours = dib.size() >= 36 ? Le32(dib.data() + 32) : 0;
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  uint64_t offBits = kFileHeaderSize + static_cast<uint64_t>(biSize) + 4ull * colours;
  if (compression == 3 && biSize == 40) offBits += 12;
  offBits = std::min<uint64_t>(offBits, kFileHeaderSize + dib.size());
  TBytes out(static_cast<size_t>(kFileHeaderSize) + dib.size(), 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<uint32_t>(std::min<uint64_t>(out.size(), 0xFFFFFFFFu)));
  PutLe32(p + 10, static_cast<uint32_t>(offBits));
  std::memcpy(p + kFileHeaderSize, dib.data(), dib.size());
  return out;
}

void PutUtf8(uint32_t cp, TBytes& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 units (to the first zero unit or the block's end) as UTF-8; a lone
// half of a surrogate pair becomes '?'.
TBytes Utf16BlockToUtf8(const TBytes& block) {
  std::vector<char16_t> units;
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  TBytes out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      PutUtf8(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      out.push_back('?');
    } else {
      PutUtf8(u, out);
    }
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at p (its code point in cp),
// 0 when none starts there.
size_t Utf8Sequence(const uint8_t* p, size_t left, uint32_t& cp) {
  const uint8_t b = p[0];
  size_t n = 0;
  uint32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b < 0xE0)
    n = 2, cp = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b < 0xF0)
    n = 3, cp = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b < 0xF5)
    n = 4, cp = b & 0x07, min = 0x10000;
  else
    return 0;
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return n;
}

// UTF-8 as UTF-16 units with their zero terminator; each byte that starts no
// well-formed sequence becomes U+FFFD.
TBytes Utf8ToUtf16Block(const TBytes& utf8) {
  TBytes out;
  out.reserve((utf8.size() + 1) * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  // A byte-order mark in front is no text.
  size_t i = utf8.size() >= 3 && utf8[0] == 0xEF && utf8[1] == 0xBB && utf8[2] == 0xBF ? 3 : 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(utf8.data() + i, utf8.size() - i, cp);
    if (n == 0) {
      unit(0xFFFD);
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return out;
}

const char* const kBmpTypes[] = {"image/bmp", "image/x-bmp", "image/x-ms-bmp"};

}  // namespace

uint32_t RegisterClipboardFormat(const std::string& Name) {
  if (Name.empty()) return 0;
  auto& names = Names();
  const std::string key = platform_desktop::Lower(Name);
  for (size_t i = 0; i < names.size(); ++i)
    if (platform_desktop::Lower(names[i]) == key)
      return kFirstRegistered + static_cast<uint32_t>(i);
  names.push_back(Name);
  return kFirstRegistered + static_cast<uint32_t>(names.size() - 1);
}

std::string ClipboardFormatName(uint32_t Format) {
  const auto& names = Names();
  if (Format < kFirstRegistered || Format - kFirstRegistered >= names.size()) return {};
  return names[Format - kFirstRegistered];
}

std::string ClipboardFormatMimeType(uint32_t Format) {
  if (Format == CF_DIB) return "image/bmp";
  if (Format == CF_ENHMETAFILE) return "image/emf";
  if (Format == CF_TEXT || Format == CF_UNICODETEXT) return "text/plain";
  const std::string name = ClipboardFormatName(Format);
  if (name.empty()) return {};
  if (platform_desktop::Lower(name) == "png") return "image/png";
  std::string t = "application/x-kq-";
  for (char c : platform_desktop::Lower(name))
    t += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return t;
}

bool OpenClipboard() {
  TOpenState& s = State();
  if (s.open || !SystemClipboard()) return false;
  s.open = true;
  s.emptied = false;
  s.pending = {};
  return true;
}

bool KQOpenClipboard() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard()) return true;
    if (!SystemClipboard()) return false;  // waiting cannot help
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ClipboardIsOpen() {
  return State().open;
}

void CloseClipboard() {
  TOpenState& s = State();
  if (!s.open) return;
  s.open = false;
  if (s.emptied) {
    if (TKQQtDesktop* cb = SystemClipboard()) {
      std::vector<TKQQtClipboardBlock> blocks;
      for (const auto& [type, bytes] : s.pending.All())
        blocks.push_back({type.c_str(), bytes.data(), bytes.size()});
      cb->SetClipboard(blocks.data(), blocks.size());
    }
  }
  s.emptied = false;
  s.pending = {};
}

bool EmptyClipboard() {
  TOpenState& s = State();
  if (!s.open) return false;
  s.emptied = true;
  s.pending = {};
  return true;
}

bool SetClipboardData(uint32_t Format, const std::vector<uint8_t>& Data) {
  TOpenState& s = State();
  if (!s.open) return false;
  const std::string type = ClipboardFormatMimeType(Format);
  if (type.empty()) return false;
  if (Format == CF_DIB && Data.size() < 40) return false;
  if (!s.emptied) {
    // Placing without emptying adds to what is there.
    TBlocks copy;
    platform_desktop::TCollected types;
    if (TKQQtDesktop* cb = SystemClipboard(); cb != nullptr && cb->ClipboardTypes(&types))
      for (const std::string& name : types.Items) {
        platform_desktop::TCollected bytes;
        cb->ClipboardData(name.c_str(), &bytes);
        copy.Set(name, bytes.Items.empty() ? TBytes{}
                                           : TBytes(bytes.Items[0].begin(), bytes.Items[0].end()));
      }
    s.pending = std::move(copy);
    s.emptied = true;
  }
  if (Format == CF_DIB)
    s.pending.Set(type, DibToBmpFile(Data));
  else if (Format == CF_UNICODETEXT)
    s.pending.Set(type, Utf16BlockToUtf8(Data));
  else
    s.pending.Set(type, Data);
  return true;
}

bool IsClipboardFormatAvailable(uint32_t Format) {
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes)
      if (CurrentHas(t)) return true;
    return false;
  }
  const std::string type = ClipboardFormatMimeType(Format);
  return !type.empty() && CurrentHas(type);
}

bool GetClipboardData(uint32_t Format, std::vector<uint8_t>& Data) {
  Data.clear();
  TBytes bytes;
  bool found = false;
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes) {
      if (CurrentHas(t)) {
        found = CurrentData(t, bytes);
        break;
      }
    }
    if (found && bytes.size() >= kFileHeaderSize && bytes[0] == 'B' && bytes[1] == 'M')
      bytes.erase(bytes.begin(), bytes.begin() + kFileHeaderSize);
  } else {
    const std::string type = ClipboardFormatMimeType(Format);
    found = !type.empty() && CurrentData(type, bytes);
  }
  if (!found) return false;
  if (Format == CF_UNICODETEXT) {
    Data = Utf8ToUtf16Block(bytes);
    return true;
  }
  Data = std::move(bytes);
  return true;
}

uint32_t KQClipboardFormatByName(const std::string& Name) {
  const uint32_t f = RegisterClipboardFormat(Name);
  return f != 0 && IsClipboardFormatAvailable(f) ? f : 0;
}
