#include "core/dictionary.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "base/numeric.h"
#include "core/defs.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"

namespace {

// The count stays when no odd number from 3 up to its square root divides
// it; otherwise the next odd number that passes.
uint32_t AdjustBucketCount(uint32_t n) {
  if (n == 0) return 1;  // a table needs at least one bucket
  auto passes = [](uint32_t v) {
    for (uint64_t d = 3; d * d <= v; d += 2)
      if (v % d == 0) return false;
    return true;
  };
  if (passes(n)) return n;
  uint32_t v = (n % 2 == 0) ? n + 1 : n + 2;
  while (!passes(v)) v += 2;
  return v;
}

// A key or text between double quotes, with a backslash before every
// double quote and nothing else changed: the parser turns exactly that pair
// back into a quote and keeps every other backslash, so texts such as
// "C:\new" come back as written.
void AppendJSONString(std::string& out, const std::string& s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A double in its shortest general form. A form with an exponent but no
// point ("1E300") would read back as the bare integer word 0, so it gets a
// point in its mantissa ("1.0E300"); plain forms stay as they are (2.0 is
// written 2 and reads back as the integer 2).
std::string DoubleText(double v) {
  std::string t = KQFloatToStrW(v);
  const size_t e = t.find_first_of("eE");
  if (e != std::string::npos && t.find('.') == std::string::npos) t.insert(e, ".0");
  return t;
}

std::string ClassName(const TObject& o) {
  const char* mangled = typeid(o).name();
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && d != nullptr) ? d : mangled;
  std::free(d);
  return name;
}

void AppendValue(std::string& out, TObject* v);

void AppendList(std::string& out, TObjectList& list) {
  out.push_back('[');
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out.push_back(',');
    AppendValue(out, list.Items(i));
  }
  out.push_back(']');
}

}  // namespace

uint32_t KQDefaultStrHash(const std::string& Key, uint32_t Buckets) {
  uint32_t h = 0;
  for (char16_t u : KQUTF8ToUTF16(Key)) {
    h = (h << 4) + u;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return Buckets == 0 ? 0 : h % Buckets;
}

TKQDictionary::TKQDictionary(uint32_t Buckets, TKQStrHashFunction HashFunction)
    : fBucketCount(Buckets), fHashFunction(HashFunction ? HashFunction : KQDefaultStrHash) {}

TKQDictionary::~TKQDictionary() {
  Clear();
}

void TKQDictionary::InitBuckets() {
  if (fInitDone) return;
  fBucketCount = AdjustBucketCount(fBucketCount);
  fBuckets.resize(fBucketCount);
  fTails.assign(fBucketCount, nullptr);
  fInitDone = true;
}

uint32_t TKQDictionary::BucketOf(const std::string& Key) const {
  // A replaced hash function may answer anything: keep it inside the array.
  return fHashFunction(Key, fBucketCount) % fBucketCount;
}

void TKQDictionary::Clear() {
  // Chains are unlinked one entry at a time, so long chains cannot exhaust
  // the stack through nested destructors.
  for (auto& head : fBuckets) {
    while (head) head = std::move(head->next);
  }
  std::fill(fTails.begin(), fTails.end(), nullptr);
  fIndex.clear();
}

bool TKQDictionary::IsEmpty() const {
  for (const auto& head : fBuckets)
    if (head) return false;
  return true;
}

TKQDictionaryBucket* TKQDictionary::Find(const std::string& Key) {
  InitBuckets();
  const auto it = fIndex.find(Key);
  return it == fIndex.end() ? nullptr : it->second;
}

// A new entry for Key (not yet present) at the end of its bucket's chain.
TKQDictionaryBucket* TKQDictionary::Append(const std::string& Key) {
  InitBuckets();
  const uint32_t b = BucketOf(Key);
  auto entry = std::make_unique<TKQDictionaryBucket>();
  entry->key = Key;
  TKQDictionaryBucket* raw = entry.get();
  if (fTails[b])
    fTails[b]->next = std::move(entry);
  else
    fBuckets[b] = std::move(entry);
  fTails[b] = raw;
  fIndex.emplace(Key, raw);
  return raw;
}

// Takes Key's entry out of its chain; null when absent.
std::unique_ptr<TKQDictionaryBucket> TKQDictionary::Unlink(const std::string& Key) {
  InitBuckets();
  const auto it = fIndex.find(Key);
  if (it == fIndex.end()) return nullptr;
  const uint32_t b = BucketOf(Key);
  std::unique_ptr<TKQDictionaryBucket>* slot = &fBuckets[b];
  TKQDictionaryBucket* prev = nullptr;
  while (*slot && slot->get() != it->second) {
    prev = slot->get();
    slot = &(*slot)->next;
  }
  fIndex.erase(it);
  if (!*slot) return nullptr;
  std::unique_ptr<TKQDictionaryBucket> entry = std::move(*slot);
  *slot = std::move(entry->next);
  if (fTails[b] == entry.get()) fTails[b] = prev;
  return entry;
}

void TKQDictionary::Insert(const std::string& Key, std::unique_ptr<TObject> Value) {
  ValueSlot(Key) = std::move(Value);
}

std::unique_ptr<TObject>& TKQDictionary::ValueSlot(const std::string& Key) {
  TKQDictionaryBucket* b = Find(Key);
  if (!b) b = Append(Key);
  return b->value;
}

void TKQDictionary::Insert(const std::string& Key, const std::string& Value) {
  Insert(Key, std::make_unique<TKQDictionaryValueWideString>(Value));
}
void TKQDictionary::Insert(const std::string& Key, int32_t Value) {
  Insert(Key, std::make_unique<TKQDictionaryValueInteger>(Value));
}
void TKQDictionary::Insert(const std::string& Key, double Value) {
  Insert(Key, std::make_unique<TKQDictionaryValueDouble>(Value));
}
void TKQDictionary::Insert(const std::string& Key, bool Value) {
  Insert(Key, std::make_unique<TKQDictionaryValueBoolean>(Value));
}

TObject* TKQDictionary::Get(const std::string& Key, bool Silent, bool Recursive) {
  if (TKQDictionaryBucket* b = Find(Key)) return b->value.get();
  if (Recursive) {
    TKQStrStrEnumerator e;
    while (GetNext(e)) {
      if (auto* nested = dynamic_cast<TKQDictionary*>(e.item->value.get())) {
        if (TObject* v = nested->Get(Key, true, true)) return v;
      }
    }
  }
  if (Silent) return nullptr;
  throw EKQException("Key \"" + Key + "\" not found");
}

bool TKQDictionary::HasKey(const std::string& Key, bool Recursive) {
  return Get(Key, true, Recursive) != nullptr;
}

std::string TKQDictionary::GetString(const std::string& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* s = dynamic_cast<TKQDictionaryValueWideString*>(v)) return s->value;
  if (auto* i = dynamic_cast<TKQDictionaryValueInteger*>(v)) return std::to_string(i->value);
  if (auto* d = dynamic_cast<TKQDictionaryValueDouble*>(v)) return KQFloatToStrW(d->value);
  if (auto* n = dynamic_cast<TKQDictionary*>(v)) return n->GetString("#text", true);
  throw EInvalidCast();
}

int32_t TKQDictionary::GetInteger(const std::string& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* s = dynamic_cast<TKQDictionaryValueWideString*>(v)) return KQStrToInt(s->value);
  if (auto* i = dynamic_cast<TKQDictionaryValueInteger*>(v)) return i->value;
  if (auto* d = dynamic_cast<TKQDictionaryValueDouble*>(v)) return TruncInt(d->value);
  if (auto* n = dynamic_cast<TKQDictionary*>(v)) return n->GetInteger("#text", true);
  throw EInvalidCast();
}

double TKQDictionary::GetDouble(const std::string& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* s = dynamic_cast<TKQDictionaryValueWideString*>(v)) return KQStrToFloatDef(s->value, 0);
  if (auto* i = dynamic_cast<TKQDictionaryValueInteger*>(v)) return i->value;
  if (auto* d = dynamic_cast<TKQDictionaryValueDouble*>(v)) return d->value;
  if (auto* n = dynamic_cast<TKQDictionary*>(v)) return n->GetDouble("#text", true);
  throw EInvalidCast();
}

bool TKQDictionary::GetBoolean(const std::string& Key, bool Recursive) {
  TObject* v = Get(Key, false, Recursive);
  if (auto* s = dynamic_cast<TKQDictionaryValueWideString*>(v)) return s->value == "true";
  if (auto* i = dynamic_cast<TKQDictionaryValueInteger*>(v)) return i->value != 0;
  if (auto* d = dynamic_cast<TKQDictionaryValueDouble*>(v)) return d->value != 0.0;
  if (auto* b = dynamic_cast<TKQDictionaryValueBoolean*>(v)) return b->value;
  if (auto* n = dynamic_cast<TKQDictionary*>(v)) return n->GetBoolean("#text", true);
  throw EInvalidCast();
}

TKQDictionary* TKQDictionary::GetDictionary(const std::string& Key, bool Recursive) {
  if (auto* d = dynamic_cast<TKQDictionary*>(Get(Key, false, Recursive))) return d;
  throw EInvalidCast();
}

TObjectList* TKQDictionary::GetList(const std::string& Key, bool Recursive) {
  if (auto* l = dynamic_cast<TObjectList*>(Get(Key, false, Recursive))) return l;
  throw EInvalidCast();
}

std::unique_ptr<TObject> TKQDictionary::Extract(const std::string& Key) {
  std::unique_ptr<TKQDictionaryBucket> entry = Unlink(Key);
  return entry ? std::move(entry->value) : nullptr;
}

bool TKQDictionary::Erase(const std::string& Key) {
  return Unlink(Key) != nullptr;
}

bool TKQDictionary::GetNext(TKQStrStrEnumerator& Current) {
  InitBuckets();
  if (Current.item != nullptr && Current.item->next) {
    Current.item = Current.item->next.get();
    return true;
  }
  for (uint32_t b = Current.item != nullptr ? Current.bucket + 1 : Current.bucket; b < fBucketCount;
       ++b) {
    if (fBuckets[b]) {
      Current.bucket = b;
      Current.item = fBuckets[b].get();
      return true;
    }
  }
  Current = TKQStrStrEnumerator{};
  return false;
}

namespace {

void AppendValue(std::string& out, TObject* v) {
  if (auto* s = dynamic_cast<TKQDictionaryValueWideString*>(v)) {
    AppendJSONString(out, s->value);
  } else if (auto* i = dynamic_cast<TKQDictionaryValueInteger*>(v)) {
    out += std::to_string(i->value);
  } else if (auto* d = dynamic_cast<TKQDictionaryValueDouble*>(v)) {
    // JSON has no words for NaN and the infinities.
    out += std::isfinite(d->value) ? DoubleText(d->value) : "null";
  } else if (auto* b = dynamic_cast<TKQDictionaryValueBoolean*>(v)) {
    out += b->value ? "true" : "false";
  } else if (auto* n = dynamic_cast<TKQDictionary*>(v)) {
    out += n->Dump();
  } else if (auto* l = dynamic_cast<TObjectList*>(v)) {
    AppendList(out, *l);
  } else if (v == nullptr) {
    out += "null";
  } else {
    // Other objects are named by their class, quoted so the text stays JSON.
    AppendJSONString(out, ClassName(*v));
  }
}

}  // namespace

void TKQDictionary::DumpTo(std::string& out) {
  out.push_back('{');
  TKQStrStrEnumerator e;
  bool first = true;
  while (GetNext(e)) {
    if (!first) out.push_back(',');
    first = false;
    AppendJSONString(out, e.item->key);
    out.push_back(':');
    AppendValue(out, e.item->value.get());
  }
  out.push_back('}');
}

std::string TKQDictionary::Dump() {
  std::string out;
  DumpTo(out);
  return out;
}

bool TKQDictionary::Parse(const std::string& Text) {
  TKQDictionaryParser parser(Text);
  return parser.Parse(*this);
}

void TKQDictionary::Assign(TKQDictionary& Source) {
  const std::string text = Source.Dump();  // before Clear: Source may be this
  Clear();
  Parse(text);
}
