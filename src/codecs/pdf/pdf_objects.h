#pragma once

// A small model of PDF 1.4 values, each writing its own syntax, and the
// routines that lay a list of them out as a whole file: header, numbered
// indirect objects, cross-reference table and trailer.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStream;
class TKQTemporaryFileStream;

class TKQPDFObject {
 public:
  TKQPDFObject() = default;
  virtual ~TKQPDFObject() = default;
  TKQPDFObject(const TKQPDFObject&) = delete;
  TKQPDFObject& operator=(const TKQPDFObject&) = delete;

  // Writes the value's syntax; Position becomes the stream's position first.
  virtual void Write(TStream& Stream) = 0;

  int32_t Index = 0;      // object number once registered, 0 before
  int64_t Position = 0;   // where it was last written (its "obj" line once registered)
  bool DontFree = false;  // an array or dictionary holding it does not free it
};

class TKQPDFRefObject final : public TKQPDFObject {
 public:
  TKQPDFRefObject(int32_t ObjNumber, int32_t GenNumber)
      : ObjectNumber(ObjNumber), GenerationNumber(GenNumber) {}
  void Write(TStream& Stream) override;
  int32_t ObjectNumber, GenerationNumber;
};

class TKQPDFBooleanObject final : public TKQPDFObject {
 public:
  explicit TKQPDFBooleanObject(bool vv) : Value(vv) {}
  void Write(TStream& Stream) override;
  bool Value;
};

class TKQPDFNumericObject final : public TKQPDFObject {
 public:
  explicit TKQPDFNumericObject(double vv) : Value(vv) {}
  void Write(TStream& Stream) override;
  double Value;
};

class TKQPDFStringObject final : public TKQPDFObject {
 public:
  explicit TKQPDFStringObject(std::string vv) : Value(std::move(vv)) {}
  void Write(TStream& Stream) override;
  std::string Value;
};

// A name, held without its leading "/".
class TKQPDFNameObject final : public TKQPDFObject {
 public:
  explicit TKQPDFNameObject(std::string vv) : Value(std::move(vv)) {}
  void Write(TStream& Stream) override;
  std::string Value;
};

// Owns its items (except those with DontFree).
class TKQPDFArrayObject final : public TKQPDFObject {
 public:
  TKQPDFArrayObject() = default;
  ~TKQPDFArrayObject() override;
  void Write(TStream& Stream) override;
  void Add(TKQPDFObject* Item) { Items.push_back(Item); }
  std::vector<TKQPDFObject*> Items;
};

// Entries in insertion order; owns its values (except those with DontFree).
class TKQPDFDictionaryObject final : public TKQPDFObject {
 public:
  TKQPDFDictionaryObject() = default;
  ~TKQPDFDictionaryObject() override;
  void Write(TStream& Stream) override;
  // Appends the entry Key (without "/").
  void Add(const std::string& Key, TKQPDFObject* Value) { items.emplace_back(Key, Value); }
  // The value of Key, nullptr when absent.
  TKQPDFObject* Find(const std::string& Key) const;
  // Replaces the value of Key (the old one freed), appending when absent.
  void Set(const std::string& Key, TKQPDFObject* Value);
  std::vector<std::pair<std::string, TKQPDFObject*>> items;
};

// A stream: its bytes, held in memory or moved to a temporary file, and its
// dictionary, whose Length is made right when it is written.
class TKQPDFStreamObject final : public TKQPDFObject {
 public:
  TKQPDFStreamObject();
  // Its own copy of Length bytes.
  TKQPDFStreamObject(const void* Data, int64_t Length);
  ~TKQPDFStreamObject() override;
  void Write(TStream& Stream) override;
  // Moves the bytes into a delete-on-close temporary file. Once only.
  void FlushToCache();
  void SetData(std::vector<uint8_t> Data);
  int64_t length() const { return fLength; }
  TKQPDFDictionaryObject dict;

 private:
  std::vector<uint8_t> fData;
  int64_t fLength = 0;
  std::unique_ptr<TKQTemporaryFileStream> fCache;
};

using TKQPDFObjectList = std::vector<TKQPDFObject*>;

// Appends Obj to a document's list; its Index becomes the new count.
void KQPDFAddObject(TKQPDFObjectList& List, TKQPDFObject* Obj);
// << /Type /Catalog >>, registered.
TKQPDFDictionaryObject* KQPDFCreateCatalog(TKQPDFObjectList& List);
// A page: /Type /Page, /Resources (when given), /MediaBox, /Contents;
// registered and appended to PageList.
TKQPDFDictionaryObject* KQPDFCreatePage(TKQPDFObjectList& List,
                                        std::vector<TKQPDFDictionaryObject*>& PageList,
                                        TKQPDFDictionaryObject* Resources, int32_t ContentsNumber,
                                        TKQPDFArrayObject* MediaBox);
// The page tree over PageList, registered; every page gets /Parent and the
// first object of List (the catalog) /Pages.
TKQPDFDictionaryObject* KQPDFCreatePages(TKQPDFObjectList& List,
                                         std::vector<TKQPDFDictionaryObject*>& PageList);

void KQPDFWriteHeader(TStream& Stream);
void KQPDFWriteObjects(TStream& Stream, const TKQPDFObjectList& List);
void KQPDFWriteXRefAndTrailer(TStream& Stream, const TKQPDFObjectList& List, int32_t InfoIndex);
