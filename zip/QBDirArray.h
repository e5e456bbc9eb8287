// TQBDirArray: the in-memory central directory, an array of TDirItem with a
// parallel list of the items' names lower-cased in ASCII (QBLowerCase), so
// that finding an item by name is a hash lookup. Names that differ only in
// ASCII case are the same name; with two equal names, a lookup answers the
// later item.
//
// Ownership: the array owns its items (and their extra-field data).
// Threads: one thread per array.
// Failure: EQBException with the native numbers 1 to 4 (index out of
// bounds), 58 and 59 (name list out of step with the items).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "zip/QBZipRecords.h"

// A list of strings whose IndexOf is a hash lookup (rebuilt lazily after a
// change that moves indexes).
class TQBHashedStringList {
 public:
  int Count() const { return static_cast<int>(strings_.size()); }
  const std::string& operator[](int index) const { return strings_[index]; }
  int Add(const std::string& s);
  int IndexOf(const std::string& s);
  void Update(int index, const std::string& value);
  void Delete(int index);
  void Clear();

 private:
  std::vector<std::string> strings_;
  std::unordered_map<std::string, int> hash_;
  // Built at the first lookup: loading a directory never waits for it.
  bool hashValid_ = false;
};

class TQBDirArray {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Grows with default items or shrinks; the name list is not touched.
  void SetCount(int value);
  void Reserve(int count) { items_.reserve(static_cast<std::size_t>(count)); }

  TDirItem GetItem(int index) const;   // native 2
  TDirItem& GetItemPtr(int index);     // native 3
  const TDirItem& operator[](int index) const { return items_[index]; }
  TDirItem& operator[](int index) { return items_[index]; }
  // Replaces item `index` (native 1) and its name in the list (native 58
  // when the list is not at least `index` long).
  void SetItem(int index, const TDirItem& item);

  void Clear();
  void Assign(const TQBDirArray& other);
  void Append(const TQBDirArray& other);
  void DeleteItem(int index);  // native 4
  void ClearTags();
  bool FileExists(const std::string& fileName, int& itemNo);
  // Renames item `index`, keeping the name list in step (native 59 when the
  // item's current name sits at another index of the list).
  void SetItemName(int index, const std::string& name);
  // Appends an item whose name is already set, with its name at the same
  // index of the list: loading a directory never consults the list, so
  // empty or repeated names cannot upset it.
  void AppendItem(TDirItem&& item);

 private:
  std::vector<TDirItem> items_;
  TQBHashedStringList names_;
};
