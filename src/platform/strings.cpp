/*
 * Keeps a list of strings in a vector and reports each modification through OnChange. Every
 * modifying method changes the items first and then calls Changed, so a handler sees the new list.
 * Index and Delta tell what happened: Delta 1 is an insertion, -1 a removal, 0 a replacement, and
 * Index -1 means the whole list.
 */
#include "platform/strings.h"

#include <stdexcept>

namespace {

// Folds only A to Z, so bytes outside ASCII must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void TStrings::Check(int Index, bool AllowEnd) const {
  // Index equal to Count passes only with AllowEnd, which lets Insert append.
  if (Index < 0 || Index > Count() || (Index == Count() && !AllowEnd))
    throw std::out_of_range("List index out of bounds");
}

void TStrings::Changed(int Index, int Delta) {
  if (OnChange) OnChange(Index, Delta);
}

const std::string& TStrings::Strings(int Index) const {
  Check(Index, false);
  return items_[static_cast<size_t>(Index)];
}

void TStrings::SetStrings(int Index, const std::string& Value) {
  Check(Index, false);
  items_[static_cast<size_t>(Index)] = Value;
  Changed(Index, 0);
}

int TStrings::Add(const std::string& S) {
  items_.push_back(S);
  Changed(Count() - 1, 1);
  return Count() - 1;
}

void TStrings::Insert(int Index, const std::string& S) {
  Check(Index, true);
  items_.insert(items_.begin() + Index, S);
  Changed(Index, 1);
}

void TStrings::Delete(int Index) {
  Check(Index, false);
  items_.erase(items_.begin() + Index);
  Changed(Index, -1);
}

void TStrings::Clear() {
  items_.clear();
  Changed(-1, 0);
}

void TStrings::Assign(const std::vector<std::string>& Items) {
  items_ = Items;
  Changed(-1, 0);
}

// Searches from the front, so among duplicates the lowest index wins.
int TStrings::IndexOf(const std::string& S) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(items_[static_cast<size_t>(i)], S)) return i;
  return -1;
}
