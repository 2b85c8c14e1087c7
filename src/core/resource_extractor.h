#pragma once

// TKQResourceExtractor: the resources of an executable or library file
// (Portable Executable), read as data without running it. Types and names
// are held as text: a named one by its name, a numbered one as
// "INTRESOURCE:" and the number. Icon and cursor groups resolve into their
// frames. Every pointer handed out points into the extractor's copy of the
// file and stays valid while the extractor lives.
//
// A file that is not a module gives an invalid extractor: every lookup on
// it answers as for a missing resource.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

// Designates one resource (FrameIndex < 0) or one frame of a group.
class TKQResourceBookmark : public TObject {
 public:
  TKQResourceBookmark(int32_t TypeIndex, int32_t NameIndex, int32_t FrameIndex)
      : m_TypeIndex(TypeIndex), m_NameIndex(NameIndex), m_FrameIndex(FrameIndex) {}
  int32_t TypeIndex() const { return m_TypeIndex; }
  int32_t NameIndex() const { return m_NameIndex; }
  int32_t FrameIndex() const { return m_FrameIndex; }

 private:
  int32_t m_TypeIndex, m_NameIndex, m_FrameIndex;
};

class TKQResourceExtractor : public TObject {
 public:
  explicit TKQResourceExtractor(const std::string& Filename);
  // Over a module already in memory (copied).
  TKQResourceExtractor(const void* Data, size_t Size);
  ~TKQResourceExtractor() override;

  bool IsValid() const { return fValid; }
  int32_t TypesCount() const { return static_cast<int32_t>(m_typesList.size()); }

  // The type's text; empty outside the list.
  std::string GetResourceTypeStr(int32_t TypeIndex) const;
  // The type's text with a standard number replaced by its name ("Icon").
  std::string TypeName(int32_t TypeIndex) const;
  int32_t GetResourceNamesCount(int32_t TypeIndex) const;
  std::string GetResourceNameStr(int32_t TypeIndex, int32_t NameIndex) const;
  // The type whose text equals TypeName ignoring case, else the first whose
  // TypeName is TypeName; -1 for none.
  int32_t IndexOfType(const std::string& TypeName) const;

  // The resource's bytes and BufferLength its size; nullptr (length 0) when
  // it does not exist.
  const void* GetBuffer(int32_t TypeIndex, int32_t NameIndex, int32_t& BufferLength) const;
  // By type and name text (the name ignoring case); nullptr when either is
  // not present, BufferLength then left as it was.
  const void* GetBuffer(const std::string& TypeStr, const std::string& NameStr,
                        int32_t& BufferLength) const;
  const void* GetBuffer(const TKQResourceBookmark* Bookmark, int32_t& BufferLength) const;

  // Frames of an icon ("GroupIcon") or cursor ("GroupCursor") group: their
  // count (0 for other types), the frame's name text (empty for other
  // types or a frame outside the group), and its bytes.
  int32_t GetFrameCount(int32_t TypeIndex, int32_t NameIndex) const;
  std::string GetFrameName(int32_t TypeIndex, int32_t NameIndex, int32_t FrameIndex) const;
  const void* GetFrameBuffer(int32_t TypeIndex, int32_t NameIndex, int32_t FrameIndex,
                             int32_t& BufferLength) const;
  // For an "Icon" or "Cursor" resource: the group and frame that name it.
  // Nothing is set for other types.
  void GetGroupAndFrame(int32_t TypeIndex, int32_t NameIndex, int32_t& GroupTypeIndex,
                        int32_t& GroupIndex, int32_t& GroupFrameIndex) const;

  // A bookmark owned by the extractor.
  TKQResourceBookmark* GetResourceBookmark(int32_t TypeIndex, int32_t NameIndex,
                                           int32_t FrameIndex);

 private:
  struct TName {
    std::string Text;
    uint32_t Offset;  // in fData
    uint32_t Size;
  };
  struct TType {
    std::string Text;
    std::vector<TName> Names;
  };

  void Parse();
  const TName* Name(int32_t TypeIndex, int32_t NameIndex) const;
  int32_t IndexOfName(int32_t TypeIndex, const std::string& NameStr) const;

  std::vector<uint8_t> fData;
  bool fValid = false;
  std::vector<TType> m_typesList;
  std::vector<std::unique_ptr<TKQResourceBookmark>> m_resourceBookmarks;
};

// Resources built into the program itself (what a module path of "" or a
// module handle of 0 reaches): type and name as texts like the extractor's.
// The bytes are not copied and must outlive their use.
void KQAddProgramResource(const std::string& Type, const std::string& Name, const void* Data,
                          int32_t Size);
const void* KQFindProgramResource(const std::string& Type, const std::string& Name,
                                  int32_t& Size);
