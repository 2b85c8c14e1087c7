/*
 * Carries numbered formats to and from the desktop clipboard by turning each number into a MIME
 * type and converting the bytes where that type needs it. One shared state records whether the
 * clipboard is open and holds the blocks waiting to go out. Placing needs OpenClipboard first,
 * while reading does not check for it; CloseClipboard makes the single hand-over to the desktop.
 * Once the state is marked emptied, readers look only at the pending blocks, so a caller reads
 * back its own data before the desktop has it.
 */
#include "platform/clipboard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/text_encoding.h"
#include "platform/desktop_files.h"
#include "platform/detail.h"
#include "platform/modules/qt_desktop.h"
#include "platform/modules/qt_module.h"

namespace {

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr int64_t kFileHeaderSize = 14;

using TBytes = std::vector<uint8_t>;

// A name's index here is its format number minus 0xC000, so entries are only ever appended;
// removing or reordering them would change numbers already given out.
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
  // Only an answer of exactly one item counts as data; Out is left untouched otherwise.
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
  // The fixed offsets read as far as byte 19 without a check, so the caller must pass at least a
  // 40-byte header, which SetClipboardData ensures.
  const uint32_t biSize = Le32(dib.data());
  const uint16_t bits = static_cast<uint16_t>(dib[14] | (dib[15] << 8));
  const uint32_t compression = Le32(dib.data() + 16);
  uint32_t colours = dib.size() >= 36 ? Le32(dib.data() + 32) : 0;
  // A colour count of 0 means a full palette at 8 bits or fewer: 8 bits give 256 entries.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  // File header, info header and 4 bytes per palette entry come before the pixels. A 40-byte
  // header with 256 colours gives 14 + 40 + 1024 = 1078.
  uint64_t offBits = kFileHeaderSize + static_cast<uint64_t>(biSize) + 4ull * colours;
  // Bit-field bitmaps with the 40-byte header keep three 4-byte masks after it, so without a
  // palette the pixels start at 14 + 40 + 12 = 66.
  if (compression == 3 && biSize == 40) offBits += 12;
  // A palette count larger than the block would point past the end, so the offset stops at the
  // file's size.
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

// UTF-16 units (to the first zero unit or the block's end) as UTF-8.
TBytes Utf16BlockToUtf8(const TBytes& block) {
  // Counts whole units only: a lone last byte of an odd-sized block is ignored.
  size_t units = 0;
  while (2 * units + 1 < block.size() && (block[2 * units] | block[2 * units + 1]) != 0) ++units;
  const std::string utf8 = KQUTF16LEToUTF8(block.data(), units);
  return TBytes(utf8.begin(), utf8.end());
}

// UTF-8 as UTF-16 units with their zero terminator.
TBytes Utf8ToUtf16Block(const TBytes& utf8) {
  // A byte-order mark in front is no text.
  const size_t bom =
      utf8.size() >= 3 && utf8[0] == 0xEF && utf8[1] == 0xBB && utf8[2] == 0xBF ? 3 : 0;
  const std::u16string units = KQUTF8ToUTF16Replacing(
      std::string_view(reinterpret_cast<const char*>(utf8.data()) + bom, utf8.size() - bom));
  TBytes out;
  out.reserve((units.size() + 1) * 2);
  for (const char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  // The terminator is written even for empty text, which gives a block of two zero bytes; "A"
  // gives 41 00 00 00.
  out.insert(out.end(), {0, 0});
  return out;
}

// Tried in this order when reading a bitmap, and the first type present is the one used. Placing
// uses only image/bmp.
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
  // Letters and digits stay, in lower case, and other characters become hyphens: "My Format"
  // travels as application/x-kq-my-format.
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
    // Blocks the calling thread; ten failed tries take at least 200 ms.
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
  // When nothing was emptied or placed, the desktop's content is left as it is.
  if (s.emptied) {
    if (TKQQtDesktop* cb = SystemClipboard()) {
      // These entries only point at the type names and bytes held in pending, so pending must stay
      // unchanged until SetClipboard returns.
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
  // The first placement without emptying copies the desktop's blocks into pending, because the
  // hand-over on closing sends pending alone. Setting emptied afterwards keeps later placements
  // from copying again and makes readers see the merged set.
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
  // CF_TEXT and CF_UNICODETEXT share text/plain, so whichever is placed last replaces the other.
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
    // Dropping the 14 bytes leaves the packed bitmap starting at its info header, as
    // SetClipboardData took it. Data without the BM mark is passed on whole.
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
  // Asking registers the name, so it keeps its number even when the answer is 0.
  const uint32_t f = RegisterClipboardFormat(Name);
  return f != 0 && IsClipboardFormatAvailable(f) ? f : 0;
}
