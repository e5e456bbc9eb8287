/*
 * Keeps directory items and, beside them, a list of their lower-cased names that is searched by
 * hash. Changes to an item go through methods that change the name entry of the same index,
 * because a lookup's answer is used directly as an item index. The hash table is disposable: most
 * changes to the list only mark it stale, and the next IndexOf rebuilds it. Replaced names stay in
 * the shared buffer until Compact finds enough waste to repack.
 */
#include "zip/QBDirArray.h"

#include <functional>

#include "zip/QBErrorCodes.h"
#include "zip/QBExcept.h"

namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact and non-ASCII
// letters compare case-sensitively.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

void TQBHashedStringList::Reserve(std::size_t count, std::size_t bytes) {
  entries_.reserve(count);
  bytes_.reserve(bytes);
}

// Entries hold offsets, not pointers, so they survive the buffer moving as it grows.
void TQBHashedStringList::Append(std::string_view name) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + name.size());
  for (std::size_t i = 0; i < name.size(); ++i) bytes_[at + i] = LowerAscii(name[i]);
  entries_.push_back({at, name.size()});
}

// The mask replaces a modulo and works only while the table size is a power of two, which IndexOf
// ensures.
std::size_t TQBHashedStringList::Slot(std::string_view key) const {
  return std::hash<std::string_view>()(key) & (slots_.size() - 1);
}

// Later entries of one name take the slot of earlier ones: IndexOf answers
// the last.
void TQBHashedStringList::Place(int index) {
  const std::string_view key = (*this)[index];
  // Linear probing with wrap-around; it ends because a table at most half full has an empty slot.
  for (std::size_t s = Slot(key);; s = (s + 1) & (slots_.size() - 1)) {
    if (slots_[s] < 0 || (*this)[slots_[s]] == key) {
      slots_[s] = index;
      return;
    }
  }
}

// With 16 slots the eighth name is still placed; the ninth would need 18, so the table is marked
// stale instead.
int TQBHashedStringList::Add(std::string_view name) {
  Append(name);
  const int index = Count() - 1;
  // The table stays at most half full.
  if (hashValid_ && entries_.size() * 2 <= slots_.size())
    Place(index);
  else
    hashValid_ = false;
  return index;
}

int TQBHashedStringList::IndexOf(std::string_view name) {
  if (!hashValid_) {
    // Nine entries need 18 slots, so the size doubles from 16 to 32.
    std::size_t size = 16;
    while (size < entries_.size() * 2) size *= 2;
    slots_.assign(size, -1);
    // Ascending order matters: the later of two equal names must be placed last to win the slot.
    for (int i = 0; i < Count(); ++i) Place(i);
    hashValid_ = true;
  }
  std::string key(name);
  for (char& c : key) c = LowerAscii(c);
  for (std::size_t s = Slot(key);; s = (s + 1) & (slots_.size() - 1)) {
    if (slots_[s] < 0) return -1;
    if ((*this)[slots_[s]] == key) return slots_[s];
  }
}

void TQBHashedStringList::Update(int index, std::string_view name) {
  // The new name goes behind the others; the old one's bytes lie unused.
  unused_ += entries_[index].length;
  Append(name);
  entries_[index] = entries_.back();
  entries_.pop_back();
  hashValid_ = false;
  Compact();
}

void TQBHashedStringList::Delete(int index) {
  unused_ += entries_[index].length;
  // Later entries move down by one, which makes the numbers stored in the slots wrong.
  entries_.erase(entries_.begin() + index);
  hashValid_ = false;
  Compact();
}

void TQBHashedStringList::Compact() {
  // Repacking waits for at least 4096 wasted bytes that also make up half the buffer: 5000 of
  // 10000 triggers it, 4999 does not.
  if (unused_ < 4096 || unused_ < bytes_.size() / 2) return;
  std::string packed;
  packed.reserve(bytes_.size() - unused_);
  for (TEntry& e : entries_) {
    const std::size_t at = packed.size();
    packed.append(bytes_, e.offset, e.length);
    e.offset = at;
  }
  bytes_ = std::move(packed);
  unused_ = 0;
}

void TQBHashedStringList::Clear() {
  bytes_.clear();
  entries_.clear();
  slots_.clear();
  unused_ = 0;
  hashValid_ = false;
}

void TQBDirArray::SetCount(int value) {
  if (value <= 0) {
    items_.clear();
    items_.shrink_to_fit();
    return;
  }
  items_.resize(static_cast<std::size_t>(value));
}

TDirItem TQBDirArray::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EQBException(QBNativeGetItemIndex, nullptr);
  return items_[index];
}

TDirItem& TQBDirArray::GetItemPtr(int index) {
  if (index < 0 || index >= Count()) throw EQBException(QBNativeGetItemPtrIndex, nullptr);
  return items_[index];
}

// The name list is changed first, so when it is too short the exception leaves the item as it was.
void TQBDirArray::SetItem(int index, const TDirItem& item) {
  if (index < 0 || index >= Count()) throw EQBException(QBNativeSetItemIndex, nullptr);
  if (index < names_.Count())
    names_.Update(index, item.Name);
  else if (index == names_.Count())
    names_.Add(item.Name);
  else
    throw EQBException(QBNativeSetItemNameList, nullptr);
  items_[index] = item;
}

void TQBDirArray::Clear() {
  items_.clear();
  names_.Clear();
}

void TQBDirArray::Assign(const TQBDirArray& other) {
  if (this == &other) return;
  items_ = other.items_;
  names_ = other.names_;
}

void TQBDirArray::Append(const TQBDirArray& other) {
  int base = Count();
  // The items must exist before SetItem, which rejects an index at or beyond Count.
  SetCount(base + other.Count());
  for (int i = 0; i < other.Count(); ++i) SetItem(base + i, other.items_[i]);
}

void TQBDirArray::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw EQBException(QBNativeDeleteDirItemIndex, nullptr);
  // Entry i of the list is item i's name: a lookup could pick a namesake.
  if (index < names_.Count()) names_.Delete(index);
  items_.erase(items_.begin() + index);
}

void TQBDirArray::ClearTags() {
  for (TDirItem& item : items_) item.Tagged = false;
}

bool TQBDirArray::FileExists(const std::string& fileName, int& itemNo) {
  itemNo = names_.IndexOf(fileName);
  return itemNo >= 0;
}

void TQBDirArray::SetItemName(int index, const std::string& name) {
  TDirItem& item = GetItemPtr(index);
  // The list is searched by the old name, so item.Name may change only at the end. Of two items
  // with equal names the lookup finds the later one, and renaming the earlier therefore throws.
  int i = names_.IndexOf(item.Name);
  if (i < 0)
    names_.Add(name);
  else if (i != index)
    throw EQBException(QBNativeSetItemNameNameList, nullptr);
  else
    names_.Update(i, name);
  item.Name = name;
}

void TQBDirArray::Reserve(int count, std::size_t nameBytes) {
  items_.reserve(static_cast<std::size_t>(count));
  names_.Reserve(static_cast<std::size_t>(count), nameBytes);
}

void TQBDirArray::AppendItem(TDirItem&& item) {
  // The name is copied before the move below empties the item.
  names_.Add(item.Name);
  items_.push_back(std::move(item));
}
