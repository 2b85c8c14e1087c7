#include "vector/text_format.h"

#include <algorithm>
#include <cstring>

#include "platform/clipboard.h"
#include "platform/codepage.h"

std::string KQCharInfoName(const TKQCharInfo& Info) {
  const std::string_view raw(reinterpret_cast<const char*>(Info.name + 1), Info.name[0]);
  std::string out;
  KQCodePageToUTF8(KQ_SYSTEM_CODEPAGE, raw, out);
  return out;
}

void KQSetCharInfoName(TKQCharInfo& Info, const std::string& Name) {
  std::string bytes;
  KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, Name, bytes);
  const size_t n = std::min<size_t>(bytes.size(), 255);
  std::memset(Info.name, 0, sizeof Info.name);
  Info.name[0] = static_cast<uint8_t>(n);
  std::memcpy(Info.name + 1, bytes.data(), n);
}

TFontStyles KQCharInfoStyle(const TKQCharInfo& Info) {
  TFontStyles s;
  for (int b = 0; b < 4; ++b)
    if (Info.style & (1u << b)) s.Include(static_cast<TFontStyle>(b));
  return s;
}

uint8_t KQFontStylesByte(TFontStyles Style) {
  uint8_t b = 0;
  for (int i = 0; i < 4; ++i)
    if (Style.Contains(static_cast<TFontStyle>(i))) b |= static_cast<uint8_t>(1u << i);
  return b;
}

void KQNormalizeCharInfo(TKQCharInfo& Info) {
  std::memset(Info.name + 1 + Info.name[0], 0, sizeof Info.name - 1 - Info.name[0]);
  std::memset(Info.pad1, 0, sizeof Info.pad1);
  std::memset(Info.pad2, 0, sizeof Info.pad2);
  Info.style &= 0x0F;
  if (Info.brushStyle > bsDiagCross) Info.brushStyle = bsSolid;
  if (Info.align > kqjJustify) Info.align = kqjLeft;
}

bool KQSameCharFormat(const TKQCharInfo& A, const TKQCharInfo& B) {
  constexpr size_t skip = sizeof A.refcount;
  return std::memcmp(reinterpret_cast<const uint8_t*>(&A) + skip,
                     reinterpret_cast<const uint8_t*>(&B) + skip, sizeof A - skip) == 0;
}

uint32_t KQTextMemoClipboardFormat() {
  return RegisterClipboardFormat(kKQTextMemoClipboardFormatName);
}

void KQTextControlInitialize() {
  KQTextMemoClipboardFormat();
}

void KQTextControlFinalize() {}

namespace {

void PutLe32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// The record in its stored byte order, whatever the machine's.
void StoreRecord(const TKQCharInfo& r, uint8_t* p) {
  std::memset(p, 0, kKQCharInfoSize);
  PutLe32(p, r.refcount);
  std::memcpy(p + 4, r.name, sizeof r.name);
  PutLe32(p + 260, r.height);
  p[264] = r.style;
  PutLe32(p + 268, r.color);
  PutLe32(p + 272, r.brushColor);
  p[276] = r.brushStyle;
  p[277] = r.align;
}

TKQCharInfo LoadRecord(const uint8_t* p) {
  TKQCharInfo r;
  r.refcount = Le32(p);
  std::memcpy(r.name, p + 4, sizeof r.name);
  r.height = Le32(p + 260);
  r.style = p[264];
  r.color = Le32(p + 268);
  r.brushColor = Le32(p + 272);
  r.brushStyle = p[276];
  r.align = p[277];
  KQNormalizeCharInfo(r);
  return r;
}

}  // namespace

std::vector<uint8_t> KQWriteTextMemoBlock(const std::u16string& Text,
                                          const std::vector<TKQCharInfo>& Formats) {
  const size_t n = std::min(Text.size(), Formats.size());
  std::vector<uint8_t> block(2 * n + 2 + kKQCharInfoSize * n, 0);
  for (size_t k = 0; k < n; ++k) {
    block[2 * k] = static_cast<uint8_t>(Text[k] & 0xFF);
    block[2 * k + 1] = static_cast<uint8_t>(Text[k] >> 8);
    StoreRecord(Formats[k], block.data() + 2 * n + 2 + kKQCharInfoSize * k);
  }
  return block;
}

void KQReadTextMemoBlock(const uint8_t* Data, size_t Size, std::u16string& Text,
                         std::vector<TKQCharInfo>& Formats) {
  Text.clear();
  Formats.clear();
  if (Data == nullptr) return;
  size_t n = 0;
  while (2 * n + 1 < Size && (Data[2 * n] | Data[2 * n + 1]) != 0) ++n;
  // Records start after the terminator; a block without one holds none.
  const size_t recordsAt = 2 * n + 2;
  if (recordsAt > Size) return;
  const size_t records = std::min(n, (Size - recordsAt) / kKQCharInfoSize);
  Text.reserve(records);
  Formats.reserve(records);
  for (size_t k = 0; k < records; ++k) {
    Text.push_back(static_cast<char16_t>(Data[2 * k] | (Data[2 * k + 1] << 8)));
    Formats.push_back(LoadRecord(Data + recordsAt + kKQCharInfoSize * k));
  }
}
