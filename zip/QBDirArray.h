// TQBDirArray: the in-memory central directory, an array of TDirItem with a
// parallel list of the items' names lower-cased in ASCII (QBLowerCase), so
// that finding an item by name is a hash lookup. A directory is loaded into
// an array sized once from its entry count. Names that differ only in
// ASCII case are the same name; with two equal names, a lookup answers the
// later item.
//
// Ownership: the array owns its items (and their extra-field data).
// Threads: one thread per array.
// Failure: EQBException with the native numbers 1 to 4 (index out of
// bounds), 58 and 59 (name list out of step with the items).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zip/QBZipRecords.h"

// The items' names lower-cased in ASCII, entry i for item i. The names lie
// one after another in one buffer (an entry is where its name starts and
// how long it is), so a large directory costs few bytes and allocations per
// name; the index for IndexOf is an open-addressing table of entry numbers,
// built at the first lookup and again after a change that moves entries.
class TQBHashedStringList {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  std::string_view operator[](int index) const {
    return std::string_view(bytes_).substr(entries_[index].offset, entries_[index].length);
  }
  // Room for `count` entries holding `bytes` bytes of names in all; memory
  // that is reserved and never used is never touched.
  void Reserve(std::size_t count, std::size_t bytes);
  // Adds `name` lower-cased; returns its index.
  int Add(std::string_view name);
  // The last entry equal to `name` lower-cased; -1 when none.
  int IndexOf(std::string_view name);
  void Update(int index, std::string_view name);
  void Delete(int index);
  void Clear();

 private:
  struct TEntry {
    std::size_t offset;
    std::size_t length;
  };
  std::size_t Slot(std::string_view key) const;
  void Place(int index);
  void Append(std::string_view name);
  // Drops the bytes of replaced and deleted names once they outweigh the rest.
  void Compact();

  std::string bytes_;
  std::vector<TEntry> entries_;
  std::size_t unused_ = 0;  // bytes of bytes_ that no entry refers to
  // Entry numbers by hash, -1 where empty; valid while hashValid_.
  std::vector<int> slots_;
  bool hashValid_ = false;
};

class TQBDirArray {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Grows with default items or shrinks; the name list is not touched.
  void SetCount(int value);
  // Room for `count` items whose names take at most `nameBytes` in all.
  void Reserve(int count, std::size_t nameBytes);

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
