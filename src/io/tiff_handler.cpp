// The TIFF document: reading, pages and tags.

#include "io/tiff_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/drawing_routines.h"
#include "core/streams.h"

namespace {

constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagJPEGInterchange = 513;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagFreeOffsets = 288;
// Nested directories deeper than this are not followed (EXIF -> interoperability is 2).
constexpr int32_t kMaxDepth = 4;

struct TPieceTag {
  uint16_t Offsets, Counts;
  bool HDPhotoOnly;
};
constexpr TPieceTag kPieceTags[] = {{273, 279, false},
                                    {324, 325, false},
                                    {513, 514, false},
                                    {48320, 48321, true},
                                    {48322, 48323, true}};

bool IsSubIFDTag(uint32_t tag) {
  return tag == 34665 || tag == 34853 || tag == 40965;
}

int32_t TypeSize(uint16_t type) {
  return type <= ttLongOffset ? KQTIFFTypeSize(type) : 0;
}

}  // namespace

// What one read shares: the stream, where the header lies, and how many
// bytes may still be read into the document. A sound file uses each byte
// once; the budget of twice its size leaves room for blocks that share
// bytes and stops directories and blocks that overlap over and over.
struct TKQTIFFHandler::TReadState {
  TStream& Stream;
  int64_t Base = 0;
  int64_t Size = 0;  // bytes from the header to the end
  int64_t Budget = 0;
  std::unordered_set<int64_t> Seen;  // directories read, pages and nested

  // Reads n bytes at Pos (relative) into Into when they lie in the stream
  // and the budget allows; false (nothing allocated) otherwise.
  bool ReadBlock(int64_t Pos, int64_t n, std::vector<uint8_t>& Into) {
    if (Pos < 0 || n < 0 || Pos > Size || n > Size - Pos || n > Budget) return false;
    Budget -= n;
    Into.resize(static_cast<size_t>(n));
    if (n == 0) return true;
    Stream.Seek(Base + Pos, soBeginning);
    const int64_t got = std::max<int64_t>(Stream.Read(Into.data(), n), 0);
    if (got < n) std::memset(Into.data() + got, 0, static_cast<size_t>(n - got));
    return true;
  }
};

TKQTIFFHandler::TKQTIFFHandler() = default;

TKQTIFFHandler::TKQTIFFHandler(const std::string& FileName) {
  ReadFile(FileName);
}

TKQTIFFHandler::TKQTIFFHandler(TStream& Stream) {
  ReadStream(Stream);
}

TKQTIFFHandler::~TKQTIFFHandler() = default;

void TKQTIFFHandler::FreeData() {
  fPages.clear();
}

bool TKQTIFFHandler::ReadFile(const std::string& FileName) {
  return InsertTIFFFile(FileName, -2);
}

bool TKQTIFFHandler::ReadStream(TStream& Stream) {
  FreeData();
  return InsertTIFFStream(Stream, 0);
}

std::unique_ptr<TStream> TKQTIFFHandler::OpenForReading(const std::string& FileName) {
  try {
    return std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool TKQTIFFHandler::InsertTIFFFile(const std::string& FileName, int32_t pageIndex) {
  std::unique_ptr<TStream> file = OpenForReading(FileName);
  if (!file) return false;
  // The whole file in memory: the pieces are read in any order, and the
  // document holds all of it anyway.
  TMemoryStream data;
  data.LoadFromStream(*file);
  file.reset();
  data.Seek(0, soBeginning);
  if (pageIndex == -2) {
    FreeData();
    pageIndex = 0;
  }
  return InsertTIFFStream(data, pageIndex);
}

bool TKQTIFFHandler::InsertTIFFStream(TStream& Stream, int32_t pageIndex) {
  const int64_t base = Stream.Position();
  uint8_t h[8];
  if (Stream.Read(h, 8) != 8) return false;
  bool bigEndian;
  if (h[0] == 'I' && h[1] == 'I')
    bigEndian = false;
  else if (h[0] == 'M' && h[1] == 'M')
    bigEndian = true;
  else
    return false;
  const uint16_t version = static_cast<uint16_t>(KQGetUInt(h + 2, 2, !bigEndian));
  if (version == 43) return false;  // BigTIFF: 64-bit offsets this document cannot hold
  if (!fPages.empty() && (bigEndian != fBigEndian || version != fVersion)) return false;
  fBigEndian = bigEndian;
  fVersion = version;

  TReadState st{Stream, base, std::max<int64_t>(Stream.Size() - base, 0), 0, {}};
  st.Budget = 2 * st.Size;
  if (pageIndex < 0 || pageIndex > GetPagesCount()) pageIndex = GetPagesCount();
  int64_t pos = KQGetUInt(h + 4, 4, !bigEndian);
  while (pos != 0 && pos < st.Size && st.Seen.insert(pos).second) {
    TPage page;
    const uint32_t next = ReadDirectory(st, pos, page, 0);
    ReadPieces(st, page);
    SortPage(page);
    fPages.insert(fPages.begin() + pageIndex++, std::move(page));
    pos = next;
  }
  return true;
}

uint32_t TKQTIFFHandler::ReadDirectory(TReadState& st, int64_t Pos, TPage& Page, int32_t Depth) {
  const bool little = !fBigEndian;
  std::vector<uint8_t> raw;
  if (!st.ReadBlock(Pos, std::min<int64_t>(2, st.Size - Pos), raw) || raw.size() < 2) return 0;
  int64_t count = KQGetUInt(raw.data(), 2, little);
  // Entries past the end of the stream are not there; neither is the next offset then.
  const int64_t fit = (st.Size - Pos - 2) / 12;
  const bool complete = count <= fit && (st.Size - Pos - 2 - count * 12) >= 4;
  count = std::min(count, fit);
  if (!st.ReadBlock(Pos + 2, count * 12 + (complete ? 4 : 0), raw)) return 0;
  Page.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * 12;
    TEntry e;
    e.Tag = static_cast<uint16_t>(KQGetUInt(p, 2, little));
    e.Type = static_cast<uint16_t>(KQGetUInt(p + 2, 2, little));
    const uint64_t n = KQGetUInt(p + 4, 4, little);
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) break;  // corrupt count
    e.Count = static_cast<uint32_t>(n);
    std::memcpy(e.Field, p + 8, 4);
    const int64_t len = static_cast<int64_t>(n) * TypeSize(e.Type);
    if (len > 4) {
      if (!st.ReadBlock(static_cast<int64_t>(KQGetUInt(p + 8, 4, little)), len, e.Data)) break;
      std::memset(e.Field, 0, 4);
    }
    if (IsSubIFDTag(e.Tag)) {
      // The pointer becomes the directory it points to; one that cannot be
      // followed is dropped rather than written back pointing nowhere.
      const int64_t sub = (e.Type == ttLong || e.Type == ttLongOffset) && e.Count == 1
                              ? static_cast<int64_t>(KQGetUInt(e.Field, 4, little))
                              : 0;
      if (sub == 0 || Depth >= kMaxDepth || sub >= st.Size || !st.Seen.insert(sub).second) continue;
      e.Kind = ekSubIFD;
      e.Sub = std::make_unique<TPage>();
      ReadDirectory(st, sub, *e.Sub, Depth + 1);
      SortPage(*e.Sub);
      std::memset(e.Field, 0, 4);
    } else if (e.Tag == kTagSubIFDs || e.Tag == kTagFreeOffsets) {
      // Offsets into the old layout that the document does not carry.
      continue;
    }
    Page.push_back(std::move(e));
  }
  return complete ? static_cast<uint32_t>(KQGetUInt(raw.data() + count * 12, 4, little)) : 0;
}

void TKQTIFFHandler::ReadPieces(TReadState& st, TPage& Page) {
  auto find = [&Page](uint16_t tag) -> TEntry* {
    for (TEntry& e : Page)
      if (e.Tag == tag) return &e;
    return nullptr;
  };
  for (TEntry& e : Page) {
    if (e.Kind != ekValue || !IsPieceTag(e.Tag)) continue;
    TEntry* counts = nullptr;
    for (const TPieceTag& t : kPieceTags)
      if (t.Offsets == e.Tag) counts = find(t.Counts);
    const bool usable = e.Type == ttShort || e.Type == ttLong || e.Type == ttLongOffset;
    const uint32_t n = usable ? e.Count : 0;
    e.Pieces.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      const int64_t offset = static_cast<int64_t>(ValueAt(e, k));
      int64_t size = counts && k < counts->Count ? static_cast<int64_t>(ValueAt(*counts, k)) : 0;
      // A block cut by the end of the stream keeps what is there, and its
      // count says so; one that is not there at all becomes empty.
      size = std::clamp<int64_t>(std::min(size, st.Size - offset), 0, st.Budget);
      if (!st.ReadBlock(offset, size, e.Pieces[k])) size = 0;
      if (counts && k < counts->Count && static_cast<int64_t>(ValueAt(*counts, k)) != size)
        PutValueAt(*counts, k, static_cast<uint64_t>(size));
    }
    e.Kind = ekPieces;
    e.Type = ttLong;
    e.Count = n;
    e.Data.clear();
    e.Data.shrink_to_fit();
    std::memset(e.Field, 0, 4);
  }
  // Old-style JPEG: the interchange stream is the image; its strips and
  // tables are rebuilt from it when written.
  TEntry* comp = find(kTagCompression);
  if (comp && comp->Kind == ekValue && comp->Count >= 1 && ValueAt(*comp, 0) == 6 &&
      find(kTagStripOffsets) && find(kTagJPEGInterchange)) {
    std::erase_if(Page, [](const TEntry& e) {
      return e.Tag == kTagStripOffsets || e.Tag == 519 || e.Tag == 520 || e.Tag == 521;
    });
  }
}

bool TKQTIFFHandler::IsPieceTag(uint16_t tag) const {
  for (const TPieceTag& t : kPieceTags)
    if (t.Offsets == tag && (!t.HDPhotoOnly || fVersion == 444)) return true;
  return false;
}

void TKQTIFFHandler::SortPage(TPage& page) {
  std::stable_sort(page.begin(), page.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
}

uint64_t TKQTIFFHandler::ValueAt(const TEntry& e, uint32_t index) const {
  const int32_t size = TypeSize(e.Type);
  if (index >= e.Count || size == 0 || size > 4) return 0;
  return KQGetUInt(e.Bytes() + static_cast<size_t>(index) * size, size, !fBigEndian);
}

void TKQTIFFHandler::PutValueAt(TEntry& e, uint32_t index, uint64_t v) const {
  const int32_t size = TypeSize(e.Type);
  if (index >= e.Count || size == 0 || size > 4) return;
  KQPutUInt(e.Bytes() + static_cast<size_t>(index) * size, v, size, !fBigEndian);
}

TKQTIFFHandler::TEntry TKQTIFFHandler::Clone(const TEntry& e) {
  TEntry c;
  c.Tag = e.Tag;
  c.Type = e.Type;
  c.Count = e.Count;
  c.Kind = e.Kind;
  std::memcpy(c.Field, e.Field, 4);
  c.Data = e.Data;
  c.Pieces = e.Pieces;
  if (e.Sub) {
    c.Sub = std::make_unique<TPage>();
    c.Sub->reserve(e.Sub->size());
    for (const TEntry& s : *e.Sub) c.Sub->push_back(Clone(s));
  }
  return c;
}

// Pages.

TKQTIFFHandler::TPage* TKQTIFFHandler::PageAt(int32_t pageIndex) {
  return pageIndex >= 0 && pageIndex < GetPagesCount() ? &fPages[pageIndex] : nullptr;
}

void TKQTIFFHandler::DeletePage(int32_t pageIndex) {
  if (PageAt(pageIndex)) fPages.erase(fPages.begin() + pageIndex);
}

void TKQTIFFHandler::ExchangePage(int32_t Index1, int32_t Index2) {
  if (PageAt(Index1) && PageAt(Index2)) std::swap(fPages[Index1], fPages[Index2]);
}

void TKQTIFFHandler::MovePage(int32_t CurIndex, int32_t NewIndex) {
  if (!PageAt(CurIndex) || !PageAt(NewIndex) || CurIndex == NewIndex) return;
  TPage page = std::move(fPages[CurIndex]);
  fPages.erase(fPages.begin() + CurIndex);
  fPages.insert(fPages.begin() + NewIndex, std::move(page));
}

int32_t TKQTIFFHandler::InsertPage(int32_t pageIndex) {
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) pageIndex = GetPagesCount();
  fPages.insert(fPages.begin() + pageIndex, TPage{});
  return pageIndex;
}

int32_t TKQTIFFHandler::InsertPage(int32_t pageIndex, const TKQTIFFHandler& sourceHandler,
                                   int32_t sourcePage) {
  const int32_t index = InsertPage(pageIndex);
  for (int32_t i = 0; i < sourceHandler.GetTagsCount(sourcePage); ++i)
    CopyTag(sourcePage, i, sourceHandler, index);
  return index;
}

// Tags.

const TKQTIFFHandler::TEntry* TKQTIFFHandler::At(int32_t pageIndex, int32_t tagIndex) const {
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) return nullptr;
  const TPage& page = fPages[pageIndex];
  return tagIndex >= 0 && tagIndex < static_cast<int32_t>(page.size()) ? &page[tagIndex] : nullptr;
}

int32_t TKQTIFFHandler::GetTagsCount(int32_t pageIndex) const {
  return pageIndex >= 0 && pageIndex < GetPagesCount()
             ? static_cast<int32_t>(fPages[pageIndex].size())
             : 0;
}

int32_t TKQTIFFHandler::GetTagCode(int32_t pageIndex, int32_t tagIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  return e ? e->Tag : -1;
}

TKQTagType TKQTIFFHandler::GetTagType(int32_t pageIndex, int32_t tagIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  return e && e->Type <= ttLongOffset ? static_cast<TKQTagType>(e->Type) : ttUnknown;
}

int32_t TKQTIFFHandler::GetTagLength(int32_t pageIndex, int32_t tagIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  return e ? static_cast<int32_t>(e->Count) : 0;
}

int32_t TKQTIFFHandler::GetTagLengthInBytes(int32_t pageIndex, int32_t tagIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  return e ? static_cast<int32_t>(std::min<int64_t>(int64_t(e->Count) * TypeSize(e->Type),
                                                    std::numeric_limits<int32_t>::max()))
           : 0;
}

int32_t TKQTIFFHandler::FindTag(int32_t pageIndex, int32_t tagCode) const {
  for (int32_t i = 0; i < GetTagsCount(pageIndex); ++i)
    if (fPages[pageIndex][i].Tag == tagCode) return i;
  return -1;
}

std::string TKQTIFFHandler::GetTagDescription(int32_t pageIndex, int32_t tagIndex) const {
  return TagDescription(GetTagCode(pageIndex, tagIndex));
}

int64_t TKQTIFFHandler::GetInteger(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e || e->Kind != ekValue || arrayIndex < 0) return 0;
  const uint64_t v = ValueAt(*e, static_cast<uint32_t>(arrayIndex));
  switch (e->Type) {
    case ttByte:
    case ttAscii:
    case ttUndefined:
    case ttShort:
    case ttSShort:
      return static_cast<int64_t>(v);
    case ttLong:
    case ttSLong:
      return static_cast<int32_t>(v);
    case ttSByte:
      return static_cast<int8_t>(v);
    default:
      return 0;
  }
}

double TKQTIFFHandler::GetFloat(int32_t pageIndex, int32_t tagIndex, int32_t arrayIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  const int32_t size = e ? TypeSize(e->Type) : 0;
  if (!e || e->Kind != ekValue || arrayIndex < 0 || static_cast<uint32_t>(arrayIndex) >= e->Count ||
      size == 0)
    return 0;
  const bool little = !fBigEndian;
  const uint8_t* p = e->Bytes() + static_cast<size_t>(arrayIndex) * size;
  switch (e->Type) {
    case ttRational:
    case ttSRational:
      return KQTIFFRationalValue(KQGetUInt(p, 4, little) | (KQGetUInt(p + 4, 4, little) << 32),
                                 e->Type);
    case ttFloat: {
      const uint32_t bits = static_cast<uint32_t>(KQGetUInt(p, 4, little));
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      const uint64_t bits = KQGetUInt(p, 8, little);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return 0;
  }
}

std::string TKQTIFFHandler::GetString(int32_t pageIndex, int32_t tagIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e || e->Kind != ekValue) return {};
  const size_t len =
      std::min<size_t>(size_t(e->Count) * TypeSize(e->Type), e->Data.empty() ? 4 : e->Data.size());
  std::string s(reinterpret_cast<const char*>(e->Bytes()), len);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

TKQTagValue TKQTIFFHandler::GetValue(int32_t pageIndex, int32_t tagIndex,
                                     int32_t arrayIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e || e->Kind != ekValue) return {};
  switch (e->Type) {
    case ttAscii:
      return GetString(pageIndex, tagIndex);
    case ttRational:
    case ttSRational:
    case ttFloat:
    case ttDouble:
      return GetFloat(pageIndex, tagIndex, arrayIndex);
    case ttUnknown:
    case ttLongOffset:
      return {};
    default:
      if (e->Type > ttLongOffset) return {};
      return GetInteger(pageIndex, tagIndex, arrayIndex);
  }
}

const uint8_t* TKQTIFFHandler::GetValueRAW(int32_t pageIndex, int32_t tagIndex,
                                           int32_t arrayIndex) const {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e || e->Kind != ekValue || arrayIndex < 0 || static_cast<uint32_t>(arrayIndex) >= e->Count)
    return nullptr;
  return e->Bytes() + static_cast<size_t>(arrayIndex) * TypeSize(e->Type);
}

void TKQTIFFHandler::SetValue(int32_t pageIndex, int32_t tagCode, TKQTagType tagType,
                              const TKQTagValue& value) {
  if (tagType == ttUnknown || tagType > ttLongOffset) return;
  if (tagType == ttAscii) {
    std::string text;
    if (const std::string* s = std::get_if<std::string>(&value)) text = *s;
    text.push_back('\0');
    SetValueRAW(pageIndex, tagCode, ttAscii, static_cast<int32_t>(text.size()), text.data());
    return;
  }
  double number = 0;
  if (const int64_t* i = std::get_if<int64_t>(&value)) number = double(*i);
  if (const double* d = std::get_if<double>(&value)) number = *d;
  const int64_t whole = std::isfinite(number)
                            ? static_cast<int64_t>(std::trunc(std::clamp(number, -9.2e18, 9.2e18)))
                            : 0;
  const bool little = !fBigEndian;
  uint8_t buf[8] = {};
  switch (tagType) {
    case ttByte:
    case ttSByte:
    case ttUndefined:
      buf[0] = static_cast<uint8_t>(whole);
      break;
    case ttShort:
    case ttSShort:
      KQPutUInt(buf, static_cast<uint64_t>(whole), 2, little);
      break;
    case ttRational:
    case ttSRational: {
      // Fractions of 1/10000 within what the numerator holds.
      const double scaled = std::isfinite(number) ? std::trunc(number * 10000) : 0;
      const int64_t num =
          tagType == ttRational
              ? static_cast<int64_t>(std::clamp(scaled, 0.0, 4294967295.0))
              : static_cast<int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
      KQPutUInt(buf, static_cast<uint64_t>(num), 4, little);
      KQPutUInt(buf + 4, 10000, 4, little);
      break;
    }
    case ttFloat: {
      const float f = static_cast<float>(number);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      KQPutUInt(buf, bits, 4, little);
      break;
    }
    case ttDouble: {
      uint64_t bits;
      std::memcpy(&bits, &number, 8);
      KQPutUInt(buf, bits, 8, little);
      break;
    }
    default:  // LONG, SLONG, IFD
      KQPutUInt(buf, static_cast<uint64_t>(whole), 4, little);
      break;
  }
  SetValueRAW(pageIndex, tagCode, tagType, 1, buf);
}

void TKQTIFFHandler::SetValueRAW(int32_t pageIndex, int32_t tagCode, TKQTagType tagType,
                                 int32_t dataNum, const void* buffer) {
  TPage* page = PageAt(pageIndex);
  if (!page || tagCode < 0 || tagCode > 0xFFFF || dataNum < 0 || IsSubIFDTag(tagCode) ||
      IsPieceTag(static_cast<uint16_t>(tagCode)))
    return;
  if (const int32_t old = FindTag(pageIndex, tagCode); old >= 0) DeleteTag(pageIndex, old);
  TEntry e;
  e.Tag = static_cast<uint16_t>(tagCode);
  e.Type = static_cast<uint16_t>(tagType);
  e.Count = static_cast<uint32_t>(dataNum);
  const size_t len = size_t(dataNum) * TypeSize(e.Type);
  if (len > 4) e.Data.assign(len, 0);
  if (buffer && len) std::memcpy(e.Bytes(), buffer, len);
  page->push_back(std::move(e));
}

void TKQTIFFHandler::CopyTag(int32_t srcPageIndex, int32_t srcTagIndex,
                             const TKQTIFFHandler& source, int32_t dstPageIndex) {
  const TEntry* e = source.At(srcPageIndex, srcTagIndex);
  TPage* page = PageAt(dstPageIndex);
  if (!e || !page || source.fBigEndian != fBigEndian) return;
  // Cloned first: the source may be this very page.
  TEntry copy = Clone(*e);
  if (const int32_t old = FindTag(dstPageIndex, copy.Tag); old >= 0) DeleteTag(dstPageIndex, old);
  page->push_back(std::move(copy));
}

void TKQTIFFHandler::ChangeTagCode(int32_t pageIndex, int32_t tagIndex, int32_t newCode) {
  const TEntry* e = At(pageIndex, tagIndex);
  if (!e || e->Kind != ekValue || newCode < 0 || newCode > 0xFFFF || IsSubIFDTag(newCode) ||
      IsPieceTag(static_cast<uint16_t>(newCode)) || IsPieceTag(e->Tag))
    return;
  fPages[pageIndex][tagIndex].Tag = static_cast<uint16_t>(newCode);
}

void TKQTIFFHandler::DeleteTag(int32_t pageIndex, int32_t tagIndex) {
  if (!At(pageIndex, tagIndex)) return;
  TPage& page = fPages[pageIndex];
  page.erase(page.begin() + tagIndex);
}

std::string TKQTIFFHandler::TagDescription(int32_t tagCode) {
  struct TName {
    int32_t Code;
    const char* Name;
  };
  static constexpr TName kNames[] = {
      {254, "NewSubfileType"},
      {255, "SubfileType"},
      {256, "ImageWidth"},
      {257, "ImageLength"},
      {258, "BitsPerSample"},
      {259, "Compression"},
      {262, "PhotometricInterpretation"},
      {263, "Thresholding"},
      {264, "CellWidth"},
      {265, "CellHeight"},
      {266, "FillOrder"},
      {269, "DocumentName"},
      {270, "ImageDescription"},
      {271, "Manufacturer"},
      {272, "Model"},
      {273, "StripOffsets"},
      {274, "Orientation"},
      {277, "SamplesPerPixel"},
      {278, "RowsPerStrip"},
      {279, "StripByteCounts"},
      {280, "MinSampleValue"},
      {281, "MaxSampleValue"},
      {282, "XResolution"},
      {283, "YResolution"},
      {284, "PlanarConfiguration"},
      {285, "PageName"},
      {286, "XPosition"},
      {287, "YPosition"},
      {288, "FreeOffsets"},
      {289, "FreeByteCounts"},
      {290, "GratResponseUnit"},
      {291, "GrayResponseCurve"},
      {292, "T4Options"},
      {293, "T6Options"},
      {296, "ResolutionUnit"},
      {297, "PageNumber"},
      {301, "TransferFunction"},
      {305, "Software"},
      {306, "DateTime"},
      {315, "Artist"},
      {316, "HostComputer"},
      {317, "Predictor"},
      {318, "WhitePoint"},
      {319, "PrimaryChromaticities"},
      {320, "ColorMap"},
      {321, "HalftoneHints"},
      {322, "TileWidth"},
      {323, "TileLength"},
      {324, "TileOffsets"},
      {325, "TileByteCounts"},
      {326, "BadFaxLines"},
      {327, "CleanFaxData"},
      {328, "ConsecutiveBadFaxLines"},
      {330, "SubIFDs"},
      {332, "InkSet"},
      {333, "InkNames"},
      {334, "NumberOfInks"},
      {336, "DotRange"},
      {337, "TargetPrinter"},
      {338, "ExtraSamples"},
      {339, "SampleFormat"},
      {340, "SMinSampleValue"},
      {341, "SMaxSampleValue"},
      {342, "TransferRange"},
      {347, "JPEGTables"},
      {512, "JPEGProc"},
      {513, "JPEGInterchangeFormat"},
      {514, "JPEGInterchangeFormatLength"},
      {515, "JPEGRestartInterval"},
      {517, "JPEGLosslessPredictors"},
      {518, "JPEGPointTransforms"},
      {519, "JPEGQTables"},
      {520, "JPEGDCTables"},
      {521, "JPEGACTables"},
      {529, "YCbCrCoefficients"},
      {530, "YCbCrSubSampling"},
      {531, "YCbCrPositioning"},
      {532, "ReferenceBlackWhite"},
      {700, "XMP"},
      {32932, "Imaging Wang annot."},
      {33432, "Copyright"},
      {33723, "IPTC info"},
      {34377, "PhotoshopTags"},
      {34665, "Sub EXIF"},
      {34675, "ICC Color Profile"},
      {34853, "GPS IFD"},
      {37398, "EP Standard"},
      {40965, "Interoperability IFD"},
      {50706, "DNGVersion"},
  };
  for (const TName& n : kNames)
    if (n.Code == tagCode) return n.Name;
  return "Unknown";
}
