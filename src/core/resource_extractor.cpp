/*
 * Reads the resource tree of a Windows module held in memory and hands out its entries by index,
 * by text or by bookmark. Both constructors fill fData and then run Parse, which builds the list
 * of types and names with file offsets; the lookups work on that list and return pointers into
 * fData, so these live no longer than the extractor. Icon and cursor groups are resolved to their
 * frames by composing a frame's text and searching for it among the single images. Apart from the
 * extractor, a process-wide list under a mutex holds resources that the program registers itself.
 */
#include "core/resource_extractor.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/byte_order.h"
#include "core/streams.h"

namespace {

// Largest module read: resources of a bigger file are not looked at.
constexpr int64_t kMaxModuleBytes = int64_t(1) << 30;
// Numbered entries and group frames are spelled with the same prefix, which is what lets a frame's
// text be looked up directly among the resource names.
constexpr char kIntResource[] = "INTRESOURCE:";
// A group starts with 6 bytes, the frame count in the last two, followed by entries of 14 bytes
// that end in the number of the image resource.
constexpr int kGroupHeader = 6;
constexpr int kGroupEntry = 14;

// The group functions compare against these exact spellings, so changing one here breaks the frame
// lookups. Null makes TypeName keep the numeric text.
const char* StandardTypeName(uint32_t n) {
  switch (n) {
    case 1: return "Cursor";
    case 2: return "Bitmap";
    case 3: return "Icon";
    case 4: return "Menu";
    case 5: return "Dialog";
    case 6: return "String";
    case 7: return "FontDir";
    case 8: return "Font";
    case 9: return "Accelerator";
    case 10: return "RCData";
    case 11: return "MessageTable";
    case 12: return "GroupCursor";
    case 14: return "GroupIcon";
    case 16: return "Version";
    case 17: return "DlgInclude";
    case 19: return "PlugPlay";
    case 20: return "VXD";
    case 21: return "AniCursor";
    case 22: return "AniIcon";
    case 23: return "HTML";
    case 24: return "Manifest";
    default: return nullptr;
  }
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Bounds-checked little-endian reads over the file's bytes.
class TReader {
 public:
  explicit TReader(const std::vector<uint8_t>& d) : d_(d) {}
  bool Has(uint64_t Offset, uint64_t Count) const {
    // Subtracting after the first comparison cannot wrap, whereas Offset + Count could. With 100
    // bytes, offset 90 and count 20, the test is 20 <= 10 and fails.
    return Offset <= d_.size() && Count <= d_.size() - Offset;
  }
  // A read outside the data yields 0 instead of failing, so a caller that must tell the two apart
  // asks Has first.
  uint16_t U16(uint64_t o) const { return Has(o, 2) ? KQGetLE16(d_.data() + o) : 0; }
  uint32_t U32(uint64_t o) const { return Has(o, 4) ? KQGetLE32(d_.data() + o) : 0; }
  // Unchecked, unlike the reads above: the caller must have tested the range with Has.
  const uint8_t* At(uint64_t o) const { return d_.data() + o; }

 private:
  // Held by reference, so the vector must outlive the reader.
  const std::vector<uint8_t>& d_;
};

struct TSection {
  // Parse fills these by position. The section header stores the virtual size before the address,
  // so the order here differs from that of the file.
  uint32_t VirtualAddress, VirtualSize, RawSize, RawPointer;
};

}  // namespace

TKQResourceExtractor::TKQResourceExtractor(const std::string& Filename) {
  try {
    TKQWideFileStream f(Filename, fmOpenRead | fmShareDenyWrite);
    const int64_t size = f.Size();
    if (size <= 0 || size > kMaxModuleBytes) return;
    fData.resize(static_cast<size_t>(size));
    f.ReadBuffer(fData.data(), size);
  } catch (...) {
    // The buffer already has its full size when a read throws, so its partial content is dropped.
    // The exception ends here and the extractor stays empty.
    fData.clear();
    return;
  }
  Parse();
}

TKQResourceExtractor::TKQResourceExtractor(const void* Data, size_t Size) {
  if (!Data || Size == 0 || Size > static_cast<uint64_t>(kMaxModuleBytes)) return;
  const auto* p = static_cast<const uint8_t*>(Data);
  // The bytes are copied, so the caller may release its buffer after construction.
  fData.assign(p, p + Size);
  Parse();
}

TKQResourceExtractor::~TKQResourceExtractor() = default;

// Follows the headers to the section table, then the resource directory, then the tree. Damage in
// the headers ends the parse before fValid is set; later problems leave the module valid with
// fewer resources or none.
void TKQResourceExtractor::Parse() {
  const TReader r(fData);
  // 64 bytes cover the whole DOS header, including the four at 0x3C that give the position of the
  // PE header.
  if (!r.Has(0, 64) || fData[0] != 'M' || fData[1] != 'Z') return;
  const uint64_t pe = r.U32(0x3C);
  // 24 bytes are the signature and the file header, which covers the reads at pe + 6 and pe + 20
  // below.
  if (!r.Has(pe, 24) || std::memcmp(r.At(pe), "PE\0\0", 4) != 0) return;
  const uint32_t sectionCount = r.U16(pe + 6);
  const uint32_t optSize = r.U16(pe + 20);
  const uint64_t opt = pe + 24;
  if (!r.Has(opt, optSize) || optSize < 2) return;
  uint64_t dirs, rvaCount;
  switch (r.U16(opt)) {
    case 0x10B: rvaCount = opt + 92, dirs = opt + 96; break;   // 32-bit
    case 0x20B: rvaCount = opt + 108, dirs = opt + 112; break;  // 64-bit
    default: return;
  }
  const uint64_t sectionTable = opt + optSize;
  if (!r.Has(sectionTable, uint64_t(sectionCount) * 40)) return;
  std::vector<TSection> sections;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t s = sectionTable + uint64_t(i) * 40;
    sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 16), r.U32(s + 20)});
  }
  fValid = true;

  // The resource directory, if the module has one.
  if (rvaCount + 4 > opt + optSize || r.U32(rvaCount) < 3 || dirs + 24 > opt + optSize) return;
  // Resources are directory number 2 at 8 bytes each, so the address is at 16 and the size at 20.
  // That is why at least three directories and 24 bytes were required.
  const uint32_t rsrcRva = r.U32(dirs + 16);
  const uint32_t rsrcDeclared = r.U32(dirs + 20);
  if (rsrcRva == 0 || rsrcDeclared == 0) return;

  // File offset of Count bytes at an address, when a section's stored bytes
  // hold all of them; -1 otherwise.
  auto fileOffset = [&](uint32_t Rva, uint32_t Count) -> int64_t {
    // For a section at address 0x3000 with 0x400 bytes stored at 0x1200, address 0x3010 and count
    // 0x20 give offset 0x1210. Count 0x400 would end at 0x410, past the stored bytes, and gives
    // -1.
    for (const TSection& s : sections) {
      if (Rva < s.VirtualAddress) continue;
      const uint64_t delta = uint64_t(Rva) - s.VirtualAddress;
      // The larger of the two sizes decides whether the address belongs to the section, since
      // either may exceed the other.
      if (delta >= std::max(s.VirtualSize, s.RawSize)) continue;
      if (delta + Count > s.RawSize) return -1;
      const uint64_t off = uint64_t(s.RawPointer) + delta;
      return r.Has(off, Count) ? static_cast<int64_t>(off) : -1;
    }
    return -1;
  };
  // The resource part is what its section stores of the declared size.
  uint32_t rsrcSize = 0;
  int64_t rsrc = -1;
  for (const TSection& s : sections) {
    if (rsrcRva < s.VirtualAddress || rsrcRva - s.VirtualAddress >= s.RawSize) continue;
    // A declared size of 0x500 in a section that stores 0x400 from the same start is cut to 0x400,
    // and the tree is then checked against that.
    rsrcSize = std::min(rsrcDeclared, s.RawSize - (rsrcRva - s.VirtualAddress));
    rsrc = fileOffset(rsrcRva, rsrcSize);
    break;
  }
  if (rsrc < 0) return;
  const uint64_t base = static_cast<uint64_t>(rsrc);
  auto inRsrc = [&](uint64_t Offset, uint64_t Count) {
    return Offset <= rsrcSize && Count <= rsrcSize - Offset;
  };

  // A directory's entries as (id word, data-or-subdirectory word); empty
  // for a directory that is out of bounds or seen before.
  std::set<uint32_t> visited;
  auto entries = [&](uint32_t Offset) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Visiting a directory once bounds the work: many entries pointing at one subdirectory would
    // otherwise expand it again each time.
    if (!inRsrc(Offset, 16) || !visited.insert(Offset).second) return out;
    // Named and numbered entries are counted separately but stored in one run: 2 named and 3
    // numbered make 5 entries, 40 bytes from offset 16.
    const uint32_t count = uint32_t(r.U16(base + Offset + 12)) + r.U16(base + Offset + 14);
    if (!inRsrc(Offset + 16, uint64_t(count) * 8)) return out;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = base + Offset + 16 + uint64_t(i) * 8;
      out.emplace_back(r.U32(e), r.U32(e + 4));
    }
    return out;
  };
  // An entry's text: its name, or "INTRESOURCE:" and its number.
  auto entryText = [&](uint32_t Id, std::string& Text) {
    // The high bit tells a name from a number: 0x00000003 becomes "INTRESOURCE:3", while
    // 0x80000120 points to a name at offset 0x120 of the resource part.
    if (!(Id & 0x80000000u)) {
      Text = kIntResource + std::to_string(Id & 0xFFFF);
      return true;
    }
    const uint32_t at = Id & 0x7FFFFFFFu;
    if (!inRsrc(at, 2)) return false;
    // The name is counted, not terminated: a 16-bit length, then that many UTF-16 units.
    const uint32_t length = r.U16(base + at);
    if (!inRsrc(at + 2, uint64_t(length) * 2)) return false;
    std::u16string s(length, u'\0');
    for (uint32_t i = 0; i < length; ++i) s[i] = char16_t(r.U16(base + at + 2 + uint64_t(i) * 2));
    Text = KQUTF16ToUTF8(s);
    return true;
  };

  // Types, their names, and per name the first language's data: three
  // levels, no deeper.
  for (const auto& [typeId, typeDir] : entries(0)) {
    // At the upper two levels the high bit must be set, marking a subdirectory; an entry that
    // points straight to data is skipped.
    if (!(typeDir & 0x80000000u)) continue;
    TType type;
    if (!entryText(typeId, type.Text)) continue;
    for (const auto& [nameId, nameDir] : entries(typeDir & 0x7FFFFFFFu)) {
      if (!(nameDir & 0x80000000u)) continue;
      TName name{};
      if (!entryText(nameId, name.Text)) continue;
      bool found = false;
      for (const auto& [langId, dataEntry] : entries(nameDir & 0x7FFFFFFFu)) {
        // Here the high bit must be clear, as this level leads to data. A language whose data
        // cannot be located is passed over and the next one tried.
        if ((dataEntry & 0x80000000u) || !inRsrc(dataEntry, 16)) continue;
        const uint32_t rva = r.U32(base + dataEntry);
        const uint32_t size = r.U32(base + dataEntry + 4);
        // GetBuffer reports lengths as int32_t, so a larger size could not be returned.
        if (size > INT32_MAX) continue;
        // Directory and name offsets count from the start of the resource part, but the data's
        // address is relative to the module's image and has to go through the sections.
        const int64_t off = fileOffset(rva, size);
        if (off < 0) continue;
        // Fits 32 bits because both constructors refuse modules above kMaxModuleBytes.
        name.Offset = static_cast<uint32_t>(off);
        name.Size = size;
        found = true;
        break;
      }
      // Names without readable data are left out, so name indices count just those kept. The type
      // itself is added even when no name remains.
      if (found) type.Names.push_back(std::move(name));
    }
    m_typesList.push_back(std::move(type));
  }
}

// ---------------------------------------------------------------- lookups

std::string TKQResourceExtractor::GetResourceTypeStr(int32_t TypeIndex) const {
  if (TypeIndex < 0 || TypeIndex >= TypesCount()) return {};
  return m_typesList[static_cast<size_t>(TypeIndex)].Text;
}

// Turns "INTRESOURCE:14" into "GroupIcon"; a number without a standard name, such as 13, keeps its
// text, as do named types.
std::string TKQResourceExtractor::TypeName(int32_t TypeIndex) const {
  std::string text = GetResourceTypeStr(TypeIndex);
  if (text.rfind(kIntResource, 0) == 0) {
    // A named type may spell the prefix too: only all-digit texts are numbers.
    const char* first = text.data() + sizeof kIntResource - 1;
    const char* last = text.data() + text.size();
    uint32_t n = 0;
    // Requiring the parse to stop at the end rejects "INTRESOURCE:3x", and a number beyond 32 bits
    // sets ec; both keep their text.
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && end == last && first != last)
      if (const char* name = StandardTypeName(n)) return name;
  }
  return text;
}

int32_t TKQResourceExtractor::GetResourceNamesCount(int32_t TypeIndex) const {
  if (TypeIndex < 0 || TypeIndex >= TypesCount()) return 0;
  return static_cast<int32_t>(m_typesList[static_cast<size_t>(TypeIndex)].Names.size());
}

const TKQResourceExtractor::TName* TKQResourceExtractor::Name(int32_t TypeIndex,
                                                              int32_t NameIndex) const {
  // A bad type index has a names count of 0, so this one test covers both indices.
  if (NameIndex < 0 || NameIndex >= GetResourceNamesCount(TypeIndex)) return nullptr;
  return &m_typesList[static_cast<size_t>(TypeIndex)].Names[static_cast<size_t>(NameIndex)];
}

std::string TKQResourceExtractor::GetResourceNameStr(int32_t TypeIndex, int32_t NameIndex) const {
  const TName* n = Name(TypeIndex, NameIndex);
  return n ? n->Text : std::string();
}

// The stored texts are tried first, ignoring case, then the standard names with exact case. "Icon"
// thus finds "INTRESOURCE:3", unless the module has a type actually named that way.
int32_t TKQResourceExtractor::IndexOfType(const std::string& TypeName_) const {
  for (int32_t i = 0; i < TypesCount(); ++i)
    if (SameText(m_typesList[static_cast<size_t>(i)].Text, TypeName_)) return i;
  for (int32_t i = 0; i < TypesCount(); ++i)
    if (TypeName(i) == TypeName_) return i;
  return -1;
}

int32_t TKQResourceExtractor::IndexOfName(int32_t TypeIndex, const std::string& NameStr) const {
  for (int32_t i = 0; i < GetResourceNamesCount(TypeIndex); ++i)
    if (SameText(Name(TypeIndex, i)->Text, NameStr)) return i;
  return -1;
}

// The pointer belongs to the extractor and must not be freed. An empty resource gives a non-null
// pointer with length 0, so test the pointer to learn whether the resource exists.
const void* TKQResourceExtractor::GetBuffer(int32_t TypeIndex, int32_t NameIndex,
                                            int32_t& BufferLength) const {
  BufferLength = 0;
  const TName* n = Name(TypeIndex, NameIndex);
  if (!n) return nullptr;
  BufferLength = static_cast<int32_t>(n->Size);
  return fData.data() + n->Offset;
}

const void* TKQResourceExtractor::GetBuffer(const std::string& TypeStr, const std::string& NameStr,
                                            int32_t& BufferLength) const {
  const int32_t t = IndexOfType(TypeStr);
  const int32_t n = t < 0 ? -1 : IndexOfName(t, NameStr);
  if (n < 0) return nullptr;
  return GetBuffer(t, n, BufferLength);
}

const void* TKQResourceExtractor::GetBuffer(const TKQResourceBookmark* Bookmark,
                                            int32_t& BufferLength) const {
  if (!Bookmark) {
    BufferLength = 0;
    return nullptr;
  }
  // A negative frame index marks a bookmark to the resource itself rather than to a frame of a
  // group.
  if (Bookmark->FrameIndex() < 0)
    return GetBuffer(Bookmark->TypeIndex(), Bookmark->NameIndex(), BufferLength);
  return GetFrameBuffer(Bookmark->TypeIndex(), Bookmark->NameIndex(), Bookmark->FrameIndex(),
                        BufferLength);
}

// ---------------------------------------------------------------- groups

int32_t TKQResourceExtractor::GetFrameCount(int32_t TypeIndex, int32_t NameIndex) const {
  const std::string type = TypeName(TypeIndex);
  if (type != "GroupIcon" && type != "GroupCursor") return 0;
  int32_t length = 0;
  const auto* g = static_cast<const uint8_t*>(GetBuffer(TypeIndex, NameIndex, length));
  if (!g || length < kGroupHeader) return 0;
  // A count beyond the entries the group holds would read past it.
  return std::min<int32_t>(KQGetLE16(g + 4), (length - kGroupHeader) / kGroupEntry);
}

std::string TKQResourceExtractor::GetFrameName(int32_t TypeIndex, int32_t NameIndex,
                                               int32_t FrameIndex) const {
  // Passing this test also proves that the group exists and holds the entry, so the buffer needs
  // no check below. Frame 1 has its number at 6 + 14 + 12 = 32, within the 34 bytes of a two-frame
  // group.
  if (FrameIndex < 0 || FrameIndex >= GetFrameCount(TypeIndex, NameIndex)) return {};
  int32_t length = 0;
  const auto* g = static_cast<const uint8_t*>(GetBuffer(TypeIndex, NameIndex, length));
  return kIntResource +
         std::to_string(KQGetLE16(g + kGroupHeader + kGroupEntry * FrameIndex + 12));
}

const void* TKQResourceExtractor::GetFrameBuffer(int32_t TypeIndex, int32_t NameIndex,
                                                 int32_t FrameIndex, int32_t& BufferLength) const {
  BufferLength = 0;
  const std::string frame = GetFrameName(TypeIndex, NameIndex, FrameIndex);
  if (frame.empty()) return nullptr;
  // The group stores just the numbers of its images; their bytes are separate resources of the
  // matching single type.
  const int32_t t = IndexOfType(TypeName(TypeIndex) == "GroupIcon" ? "Icon" : "Cursor");
  const int32_t n = t < 0 ? -1 : IndexOfName(t, frame);
  return n < 0 ? nullptr : GetBuffer(t, n, BufferLength);
}

// The reverse of GetFrameBuffer: searches the groups for a frame whose text equals this image's
// name. An image shared by several groups yields the first. GroupIndex and GroupFrameIndex are
// written on a match alone.
void TKQResourceExtractor::GetGroupAndFrame(int32_t TypeIndex, int32_t NameIndex,
                                            int32_t& GroupTypeIndex, int32_t& GroupIndex,
                                            int32_t& GroupFrameIndex) const {
  const std::string type = TypeName(TypeIndex);
  if (type != "Icon" && type != "Cursor") return;
  // May be -1 when the module has no groups; the names count is then 0 and the loop does not run.
  GroupTypeIndex = IndexOfType(type == "Icon" ? "GroupIcon" : "GroupCursor");
  const std::string name = GetResourceNameStr(TypeIndex, NameIndex);
  for (int32_t g = 0; g < GetResourceNamesCount(GroupTypeIndex); ++g)
    for (int32_t f = 0; f < GetFrameCount(GroupTypeIndex, g); ++f)
      if (GetFrameName(GroupTypeIndex, g, f) == name) {
        GroupIndex = g;
        GroupFrameIndex = f;
        return;
      }
}

TKQResourceBookmark* TKQResourceExtractor::GetResourceBookmark(int32_t TypeIndex,
                                                               int32_t NameIndex,
                                                               int32_t FrameIndex) {
  // The extractor owns the bookmark and the caller must not delete it. As the list holds pointers,
  // earlier bookmarks keep their address when it grows. The indices are checked when the bookmark
  // is used.
  m_resourceBookmarks.push_back(
      std::make_unique<TKQResourceBookmark>(TypeIndex, NameIndex, FrameIndex));
  return m_resourceBookmarks.back().get();
}

// ---------------------------------------------------------------- program resources

namespace {
struct TProgramResource {
  std::string Type, Name;
  // The bytes are not copied, so they must stay alive for as long as the entry can be found.
  const void* Data;
  int32_t Size;
};
std::mutex gProgramLock;
// A local static is built on first use, so a resource can be registered from another file's static
// initialiser. Callers hold gProgramLock while they use the list.
std::vector<TProgramResource>& ProgramResources() {
  static std::vector<TProgramResource> list;
  return list;
}
}  // namespace

void KQAddProgramResource(const std::string& Type, const std::string& Name, const void* Data,
                          int32_t Size) {
  std::lock_guard<std::mutex> g(gProgramLock);
  auto& list = ProgramResources();
  for (TProgramResource& r : list)
    if (SameText(r.Type, Type) && SameText(r.Name, Name)) {
      // Registering a type and name again, in whatever case, replaces the data, so a pair has one
      // entry.
      r.Data = Data, r.Size = Size;
      return;
    }
  list.push_back({Type, Name, Data, Size});
}

const void* KQFindProgramResource(const std::string& Type, const std::string& Name,
                                  int32_t& Size) {
  // The lock covers the search, not the bytes, which the caller reads after it is released.
  std::lock_guard<std::mutex> g(gProgramLock);
  for (const TProgramResource& r : ProgramResources())
    if (SameText(r.Type, Type) && SameText(r.Name, Name)) {
      Size = r.Size;
      return r.Data;
    }
  return nullptr;
}
