#include "zip/QBDirArray.h"

#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"

int TQBHashedStringList::Add(const std::string& s) {
  strings_.push_back(s);
  int index = Count() - 1;
  if (hashValid_) hash_[s] = index;
  return index;
}

int TQBHashedStringList::IndexOf(const std::string& s) {
  if (!hashValid_) {
    hash_.clear();
    hash_.reserve(strings_.size());
    for (int i = 0; i < Count(); ++i) hash_[strings_[i]] = i;
    hashValid_ = true;
  }
  auto it = hash_.find(s);
  return it == hash_.end() ? -1 : it->second;
}

void TQBHashedStringList::Update(int index, const std::string& value) {
  strings_[index] = value;
  hashValid_ = false;
}

void TQBHashedStringList::Delete(int index) {
  strings_.erase(strings_.begin() + index);
  hashValid_ = false;
}

void TQBHashedStringList::Clear() {
  strings_.clear();
  hash_.clear();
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
  if (index < 0 || index >= Count()) throw EQBException(2, nullptr);
  return items_[index];
}

TDirItem& TQBDirArray::GetItemPtr(int index) {
  if (index < 0 || index >= Count()) throw EQBException(3, nullptr);
  return items_[index];
}

void TQBDirArray::SetItem(int index, const TDirItem& item) {
  if (index < 0 || index >= Count()) throw EQBException(1, nullptr);
  std::string key = QBLowerCase(item.Name);
  if (index < names_.Count())
    names_.Update(index, key);
  else if (index == names_.Count())
    names_.Add(key);
  else
    throw EQBException(58, nullptr);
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
  SetCount(base + other.Count());
  for (int i = 0; i < other.Count(); ++i) SetItem(base + i, other.items_[i]);
}

void TQBDirArray::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw EQBException(4, nullptr);
  // Entry i of the list is item i's name: a lookup could pick a namesake.
  if (index < names_.Count()) names_.Delete(index);
  items_.erase(items_.begin() + index);
}

void TQBDirArray::ClearTags() {
  for (TDirItem& item : items_) item.Tagged = false;
}

bool TQBDirArray::FileExists(const std::string& fileName, int& itemNo) {
  itemNo = names_.IndexOf(QBLowerCase(fileName));
  return itemNo >= 0;
}

void TQBDirArray::SetItemName(int index, const std::string& name) {
  TDirItem& item = GetItemPtr(index);
  int i = names_.IndexOf(QBLowerCase(item.Name));
  if (i < 0)
    names_.Add(QBLowerCase(name));
  else if (i != index)
    throw EQBException(59, nullptr);
  else
    names_.Update(i, QBLowerCase(name));
  item.Name = name;
}

void TQBDirArray::AppendItem(TDirItem&& item) {
  names_.Add(QBLowerCase(item.Name));
  items_.push_back(std::move(item));
}
