/*
 * Keeps a dataset's field and index definitions in order and finds them by name or by field list.
 * TFieldDefs::Add tests each new name with IndexOf, which compares names while the list is short
 * and uses a hash map once it is longer. The items, their ASCII hashes and the filled map describe
 * the same positions, so Add, Clear and Assign change them together. Update has the dataset refill
 * a list and then sets Updated, which a change to the field definitions clears again.
 */
#include "platform/data/Defs.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Strings.h"

using namespace data;

// The loop also runs with start equal to the length, where substr is still valid and gives an
// empty piece. For "A;" it takes "A", drops the empty piece at 2, and start becomes 3, which ends
// it.
std::vector<std::string> data::SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) result.push_back(std::move(name));
    start = end + 1;
  }
  return result;
}

// --- Field definitions ------------------------------------------------------

namespace {
// Lists up to this long are searched by comparing names: cheaper than
// making a hash key per name, as every open of a table fills its list.
constexpr int kComparedDirectly = 16;
}  // namespace

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
  // The IndexOf call above may have hashed the list, so hashed_ is read only after it. Count()
  // does not include the new item yet and is therefore its position.
  if (hashed_) byName_.emplace(SameTextKey(name), Count());
  asciiHashes_.push_back(SameTextAsciiHash(name));
  auto def = std::make_unique<TFieldDef>();
  def->Name = name;
  def->DataType = type;
  def->Size = type == ftGuid ? 38 : size;
  def->Required = required;
  def->FieldNo = Count() + 1;
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

void TFieldDefs::Clear() {
  items_.clear();
  byName_.clear();
  hashed_ = false;
  asciiHashes_.clear();
  Changed();
}

// Once filled, the map stays in use until Clear or Assign, and Add keeps it up to date.
void TFieldDefs::HashNames() const {
  if (hashed_) return;
  byName_.clear();
  for (size_t i = 0; i < items_.size(); ++i) byName_.try_emplace(SameTextKey(items_[i]->Name), static_cast<int>(i));
  hashed_ = true;
}

TFieldDef& TFieldDefs::operator[](int index) {
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return *items_[static_cast<size_t>(index)];
}

const TFieldDef& TFieldDefs::operator[](int index) const {
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return *items_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(const std::string& name) const {
  if (!hashed_ && Count() <= kComparedDirectly) {
    const std::uint64_t hash = SameTextAsciiHash(name);
    for (size_t i = 0; i < items_.size(); ++i) {
      // Different hashes rule a name out only when both are nonzero; a zero on either side decides
      // nothing, so SameText has to compare.
      if (hash != 0 && asciiHashes_[i] != 0 && hash != asciiHashes_[i]) continue;
      if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
    }
    return -1;
  }
  HashNames();
  const auto it = byName_.find(SameTextKey(name));
  return it == byName_.end() ? -1 : it->second;
}

int TFieldDefs::IndexOf(const std::string& name, int hint) const {
  // Names are unique (Add refuses a repeat), so the hint's is the one.
  if (hint >= 0 && hint < Count() && SameText(items_[static_cast<size_t>(hint)]->Name, name)) return hint;
  return IndexOf(name);
}

TFieldDef* TFieldDefs::Find(const std::string& name) {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return items_[static_cast<size_t>(i)].get();
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  // Clearing items_ below would otherwise empty the source too.
  if (&other == this) return;
  items_.clear();
  byName_ = other.byName_;
  hashed_ = other.hashed_;
  asciiHashes_ = other.asciiHashes_;
  for (const auto& def : other.items_) items_.push_back(std::make_unique<TFieldDef>(*def));
  Changed();
}

void TFieldDefs::Update() {
  if (Updated || !dataSet_) return;
  dataSet_->InitFieldDefs();
  // Set last, because Add and Clear reset the flag through Changed while the list is refilled. If
  // the refill raises, this line is not reached.
  Updated = true;
}

void TFieldDefs::Changed() { Updated = false; }

// --- Index definitions ------------------------------------------------------

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  auto def = std::make_unique<TIndexDef>();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  items_.push_back(std::move(def));
  return *items_.back();
}

TIndexDef& TIndexDefs::operator[](int index) {
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return *items_[static_cast<size_t>(index)];
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& name) {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {name}, dataSet_);
  return items_[static_cast<size_t>(i)].get();
}

namespace {
// Compares the first n names in order, ignoring case; n must not exceed the length of either list.
bool SameFieldList(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!SameText(a[i], b[i])) return false;
  return true;
}
}  // namespace

// Two passes let an exact match win wherever it stands: for "A;B" an index on "A;B" is returned
// even when one on "A;B;C" comes first. One on "B;A" does not match, as order counts.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  // The case option must agree both ways: a request for a case-sensitive index skips the
  // case-insensitive ones too.
  auto usable = [&](const TIndexDef& d) {
    return (d.Options & ixExpression) == 0 && ((d.Options & ixCaseInsensitive) != 0) == caseInsensitive;
  };
  for (const auto& d : items_) {
    std::vector<std::string> have = SplitFieldNames(d->Fields);
    if (usable(*d) && have.size() == wanted.size() && SameFieldList(have, wanted, wanted.size())) return d.get();
  }
  for (const auto& d : items_) {
    std::vector<std::string> have = SplitFieldNames(d->Fields);
    if (usable(*d) && have.size() > wanted.size() && SameFieldList(have, wanted, wanted.size())) return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (!d) d = GetIndexForFields(fields, true);
  if (!d) DatabaseErrorFmt(SNoFieldIndexes, {fields}, dataSet_);
  return *d;
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& def : other.items_) items_.push_back(std::make_unique<TIndexDef>(*def));
}

void TIndexDefs::Update() {
  if (Updated || !dataSet_) return;
  dataSet_->UpdateIndexDefs();
  Updated = true;
}
