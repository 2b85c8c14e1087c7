#include "platform/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/detail.h"

namespace {

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr int64_t kFileHeaderSize = 14;

std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

struct TOpenState {
  bool open = false;
  bool emptied = false;
  std::unique_ptr<QMimeData> pending;
};
TOpenState& State() {
  static TOpenState s;
  return s;
}

QClipboard* SystemClipboard() {
  if (!platform_detail::RequireGuiHost()) return nullptr;
  return QGuiApplication::clipboard();
}

// What readers see: what this caller placed since emptying, else the system's.
const QMimeData* Current() {
  TOpenState& s = State();
  if (s.emptied) return s.pending.get();
  QClipboard* cb = SystemClipboard();
  return cb ? cb->mimeData() : nullptr;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A packed bitmap with the file header in front that makes it a BMP file.
QByteArray DibToBmpFile(const std::vector<uint8_t>& dib) {
  const uint32_t biSize = Le32(dib.data());
  const uint16_t bits = static_cast<uint16_t>(dib[14] | (dib[15] << 8));
  const uint32_t compression = Le32(dib.data() + 16);
  uint32_t colours = dib.size() >= 36 ? Le32(dib.data() + 32) : 0;
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  uint64_t offBits = kFileHeaderSize + static_cast<uint64_t>(biSize) + 4ull * colours;
  if (compression == 3 && biSize == 40) offBits += 12;
  offBits = std::min<uint64_t>(offBits, kFileHeaderSize + dib.size());
  QByteArray out(static_cast<qsizetype>(kFileHeaderSize + dib.size()), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<uint32_t>(std::min<uint64_t>(out.size(), 0xFFFFFFFFu)));
  PutLe32(p + 10, static_cast<uint32_t>(offBits));
  std::memcpy(p + kFileHeaderSize, dib.data(), dib.size());
  return out;
}

// UTF-16 units (to the first zero unit or the block's end) as UTF-8.
QByteArray Utf16BlockToUtf8(const std::vector<uint8_t>& block) {
  QString text;
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    text += QChar(u);
  }
  return text.toUtf8();
}

// UTF-8 as UTF-16 units with their zero terminator.
std::vector<uint8_t> Utf8ToUtf16Block(const QByteArray& utf8) {
  const QString text = QString::fromUtf8(utf8);
  std::vector<uint8_t> out;
  out.reserve((static_cast<size_t>(text.size()) + 1) * 2);
  for (QChar c : text) {
    out.push_back(static_cast<uint8_t>(c.unicode() & 0xFF));
    out.push_back(static_cast<uint8_t>(c.unicode() >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

const char* const kBmpTypes[] = {"image/bmp", "image/x-bmp", "image/x-ms-bmp"};

}  // namespace

uint32_t RegisterClipboardFormat(const std::string& Name) {
  if (Name.empty()) return 0;
  auto& names = Names();
  const std::string key = Lower(Name);
  for (size_t i = 0; i < names.size(); ++i)
    if (Lower(names[i]) == key) return kFirstRegistered + static_cast<uint32_t>(i);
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
  if (Lower(name) == "png") return "image/png";
  std::string t = "application/x-kq-";
  for (char c : Lower(name)) t += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return t;
}

bool OpenClipboard() {
  TOpenState& s = State();
  if (s.open || !SystemClipboard()) return false;
  s.open = true;
  s.emptied = false;
  s.pending.reset();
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
    if (QClipboard* cb = SystemClipboard()) cb->setMimeData(s.pending.release());
  }
  s.emptied = false;
  s.pending.reset();
}

bool EmptyClipboard() {
  TOpenState& s = State();
  if (!s.open) return false;
  s.emptied = true;
  s.pending = std::make_unique<QMimeData>();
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
    auto copy = std::make_unique<QMimeData>();
    if (const QMimeData* cur = Current())
      for (const QString& f : cur->formats()) copy->setData(f, cur->data(f));
    s.pending = std::move(copy);
    s.emptied = true;
  }
  QByteArray bytes;
  if (Format == CF_DIB)
    bytes = DibToBmpFile(Data);
  else if (Format == CF_UNICODETEXT)
    bytes = Utf16BlockToUtf8(Data);
  else
    bytes =
        QByteArray(reinterpret_cast<const char*>(Data.data()), static_cast<qsizetype>(Data.size()));
  s.pending->setData(QString::fromStdString(type), bytes);
  return true;
}

bool IsClipboardFormatAvailable(uint32_t Format) {
  const QMimeData* m = Current();
  if (!m) return false;
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes)
      if (m->hasFormat(QString::fromLatin1(t))) return true;
    return false;
  }
  const std::string type = ClipboardFormatMimeType(Format);
  return !type.empty() && m->hasFormat(QString::fromStdString(type));
}

bool GetClipboardData(uint32_t Format, std::vector<uint8_t>& Data) {
  Data.clear();
  const QMimeData* m = Current();
  if (!m) return false;
  QByteArray bytes;
  bool found = false;
  if (Format == CF_DIB) {
    for (const char* t : kBmpTypes) {
      if (m->hasFormat(QString::fromLatin1(t))) {
        bytes = m->data(QString::fromLatin1(t));
        found = true;
        break;
      }
    }
    if (found && bytes.size() >= kFileHeaderSize && bytes[0] == 'B' && bytes[1] == 'M')
      bytes.remove(0, kFileHeaderSize);
  } else {
    const std::string type = ClipboardFormatMimeType(Format);
    if (!type.empty() && m->hasFormat(QString::fromStdString(type))) {
      bytes = m->data(QString::fromStdString(type));
      found = true;
    }
  }
  if (!found) return false;
  if (Format == CF_UNICODETEXT) {
    Data = Utf8ToUtf16Block(bytes);
    return true;
  }
  Data.assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
              reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
  return true;
}

uint32_t KQClipboardFormatByName(const std::string& Name) {
  const uint32_t f = RegisterClipboardFormat(Name);
  return f != 0 && IsClipboardFormatAvailable(f) ? f : 0;
}
