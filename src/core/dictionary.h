#pragma once

// The library's tree of named values: a string-keyed hash table whose values
// are typed boxes (text, integer, double, Boolean), nested dictionaries or
// lists. It writes itself as compact JSON and reads JSON or a simple subset
// of XML (elements become nested dictionaries, so one lookup serves both).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/export.h"
#include "platform/object.h"

// The framework's invalid-cast error: a value of another type than asked for.
class KQ_API EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

// An owning list of objects (value boxes, dictionaries or lists).
class KQ_API TObjectList : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TObject* Items(int32_t i) const { return fItems.at(static_cast<size_t>(i)).get(); }
  void Add(std::unique_ptr<TObject> Item) { fItems.push_back(std::move(Item)); }
  void Clear() { fItems.clear(); }

 private:
  std::vector<std::unique_ptr<TObject>> fItems;
};

class KQ_API TKQDictionaryValueWideString : public TObject {
 public:
  explicit TKQDictionaryValueWideString(std::string v) : value(std::move(v)) {}
  std::string value;
};
class KQ_API TKQDictionaryValueInteger : public TObject {
 public:
  explicit TKQDictionaryValueInteger(int32_t v) : value(v) {}
  int32_t value;
};
class KQ_API TKQDictionaryValueDouble : public TObject {
 public:
  explicit TKQDictionaryValueDouble(double v) : value(v) {}
  double value;
};
class KQ_API TKQDictionaryValueBoolean : public TObject {
 public:
  explicit TKQDictionaryValueBoolean(bool v) : value(v) {}
  bool value;
};

// One entry; destroying it destroys its value.
class KQ_API TKQDictionaryBucket : public TObject {
 public:
  std::string key;
  std::unique_ptr<TObject> value;
  std::unique_ptr<TKQDictionaryBucket> next;
};

// Position of an enumeration: a fresh one is (0, null).
struct KQ_API TKQStrStrEnumerator {
  uint32_t bucket = 0;
  TKQDictionaryBucket* item = nullptr;
};

// The bucket of a key among Buckets.
using TKQStrHashFunction = uint32_t (*)(const std::string& Key, uint32_t Buckets);
// The ELF hash over the key's UTF-16 code units.
KQ_API uint32_t KQDefaultStrHash(const std::string& Key, uint32_t Buckets);

class KQ_API TKQDictionary : public TObject {
 public:
  static constexpr uint32_t kDefaultBuckets = 103;

  explicit TKQDictionary(uint32_t Buckets = kDefaultBuckets,
                         TKQStrHashFunction HashFunction = KQDefaultStrHash);
  ~TKQDictionary() override;

  // Destroys every entry; the bucket array stays.
  void Clear();
  bool IsEmpty() const;

  // Takes ownership. An existing key keeps its entry; its old value is destroyed.
  void Insert(const std::string& Key, std::unique_ptr<TObject> Value);
  void Insert(const std::string& Key, const std::string& Value);
  void Insert(const std::string& Key, const char* Value) { Insert(Key, std::string(Value)); }
  void Insert(const std::string& Key, int32_t Value);
  void Insert(const std::string& Key, double Value);
  void Insert(const std::string& Key, bool Value);

  // The value of Key; with Recursive, nested dictionaries (not lists) are
  // searched in enumeration order. Missing: null when Silent, else
  // EKQException "Key \"<key>\" not found".
  TObject* Get(const std::string& Key, bool Silent, bool Recursive);
  bool HasKey(const std::string& Key, bool Recursive = false);

  // Typed reads; a missing key raises, a list or a Boolean read as another
  // type raises EInvalidCast, a dictionary answers with its "#text" entry.
  std::string GetString(const std::string& Key, bool Recursive = false);
  // Text is converted strictly (EConvertError), a double truncated.
  int32_t GetInteger(const std::string& Key, bool Recursive = false);
  // Text is read leniently ("2,5" and "2.5" alike; 0 when no number).
  double GetDouble(const std::string& Key, bool Recursive = false);
  // Text is true exactly when it is "true".
  bool GetBoolean(const std::string& Key, bool Recursive = false);
  TKQDictionary* GetDictionary(const std::string& Key, bool Recursive = false);
  TObjectList* GetList(const std::string& Key, bool Recursive = false);

  // Unlinks and destroys the entry; false when absent.
  bool Erase(const std::string& Key);
  // Unlinks the entry and hands its value to the caller; null when absent.
  std::unique_ptr<TObject> Extract(const std::string& Key);
  // The value slot of Key, found with one lookup; a missing key gets a new
  // entry with an empty slot at the end of its chain, which the caller
  // fills (the parser adds repeated keys this way without moving them).
  std::unique_ptr<TObject>& ValueSlot(const std::string& Key);

  // Advances to the next entry (bucket order, then insertion order); at the
  // end answers false and resets the enumerator, so it starts over.
  bool GetNext(TKQStrStrEnumerator& Current);

  // Compact JSON: no blanks; a backslash goes before every double quote of
  // texts and keys, and nothing else is escaped (other backslashes and
  // control characters are written as they are, as the parser reads them).
  std::string Dump();
  // Merges JSON or XML text into this dictionary; false on a syntax error
  // (what was read before it stays).
  bool Parse(const std::string& Text);
  // A deep copy through JSON text.
  void Assign(TKQDictionary& Source);

  uint32_t BucketCount() const { return fBucketCount; }

 private:
  void InitBuckets();
  TKQDictionaryBucket* Find(const std::string& Key);
  TKQDictionaryBucket* Append(const std::string& Key);
  std::unique_ptr<TKQDictionaryBucket> Unlink(const std::string& Key);
  uint32_t BucketOf(const std::string& Key) const;
  void DumpTo(std::string& out);

  bool fInitDone = false;
  uint32_t fBucketCount;
  // The chains keep the enumeration order; beside them an index answers
  // lookups at once and the tail of each chain takes new keys, so filling a
  // dictionary costs time in proportion to its entries, not their square.
  std::vector<std::unique_ptr<TKQDictionaryBucket>> fBuckets;
  std::vector<TKQDictionaryBucket*> fTails;
  std::unordered_map<std::string, TKQDictionaryBucket*> fIndex;
  TKQStrHashFunction fHashFunction;
};

enum TKQDictionaryParserLang : int { kqplJSON, kqplXML };

// One parse of one text: JSON when it starts with "{", XML when with "<",
// else an error from the start. Repeated keys and elements become lists.
class KQ_API TKQDictionaryParser : public TObject {
 public:
  explicit TKQDictionaryParser(std::string Text);

  // Fills MergeWith; false on a syntax error.
  bool Parse(TKQDictionary& MergeWith);
  // Into a new dictionary (returned even after an error; see Aborted).
  std::unique_ptr<TKQDictionary> Parse();

  bool Aborted() const { return fAbort; }
  TKQDictionaryParserLang Lang() const { return fLang; }

 private:
  bool AtEnd() const { return fPos >= fText.size(); }
  char NextNonBlank();
  char PeekNonBlank();
  std::string QuotedString();
  std::string Word();
  void Fail() { fAbort = true; }
  bool Enter();
  void Leave() { --fDepth; }

  void ParseObject(TKQDictionary& d);
  std::unique_ptr<TObject> ParseValue();
  std::unique_ptr<TObjectList> ParseArray();
  std::unique_ptr<TObject> BareWordValue(const std::string& word);

  void ParseElementContent(TKQDictionary& d);
  std::unique_ptr<TKQDictionary> ParseAttributes();

  std::string fText;
  size_t fPos = 0;
  bool fAbort = false;
  TKQDictionaryParserLang fLang = kqplJSON;
  int fDepth = 0;
};
