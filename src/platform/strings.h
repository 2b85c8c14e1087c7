#pragma once

// The item list of list boxes and combo boxes: texts in order, and a
// notification to the control that shows them after every change.
// Indices out of range throw std::out_of_range "List index out of bounds".

#include <functional>
#include <string>
#include <vector>

#include "base/export.h"

class KQ_API TStrings {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int Index) const;
  const std::string& operator[](int Index) const { return Strings(Index); }
  void SetStrings(int Index, const std::string& Value);
  // Answers the new item's index.
  int Add(const std::string& S);
  void Insert(int Index, const std::string& S);
  void Delete(int Index);
  void Clear();
  void Assign(const std::vector<std::string>& Items);
  // First item equal to S ignoring ASCII case, else -1.
  int IndexOf(const std::string& S) const;
  const std::vector<std::string>& Items() const { return items_; }

  // Called after each change, for the owner: Delta is +1 for an item inserted at Index, -1
  // for one deleted there, 0 for one replaced; Index -1 for the whole list.
  std::function<void(int Index, int Delta)> OnChange;

 private:
  void Check(int Index, bool AllowEnd) const;
  void Changed(int Index, int Delta);
  std::vector<std::string> items_;
};
