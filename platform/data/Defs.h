// Field and index definitions of a dataset: what its records hold and which
// orders it knows, independent of the field objects.
//
// Update() asks the dataset to refill the definitions from its storage
// (TDataSet::InitFieldDefs, TDataSet::UpdateIndexDefs) unless they are up to
// date; a change to the list marks them changed and tells the dataset.
//
// Ownership: a dataset owns its definition lists; the lists own their items.
// Threads: the dataset's thread. Failure: EDatabaseError ("Field 'X' not
// found", "Index 'X' not found", "No index for fields 'X'",
// "Duplicate field name 'X'").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/FieldType.h"

class TDataSet;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;  // no default field is made for it
  int FieldNo = 0;      // 1-based, set by Add
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index);
  const TFieldDef& operator[](int index) const;
  // Ignoring case; -1 when absent. The names of a long list are hashed
  // (when first looked up), so a lookup takes the same time however many
  // definitions there are; a short list, as most tables have, is searched
  // by comparing. A definition's Name is not changed once it was added.
  int IndexOf(const std::string& name) const;
  // The same, trying position `hint` first: a caller that walks the
  // definitions in order finds each without making its hash key.
  int IndexOf(const std::string& name, int hint) const;
  TFieldDef* Find(const std::string& name);    // raises "Field 'X' not found"
  void Assign(const TFieldDefs& other);

  bool Updated = false;
  // Refills from the dataset (InitFieldDefs) unless Updated.
  void Update();
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void Changed();
  // Fills byName_ unless it is filled.
  void HashNames() const;
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  // SameTextKey of each name -> its first position, once hashed_.
  mutable std::unordered_map<std::u32string, int> byName_;
  mutable bool hashed_ = false;
  // SameTextAsciiHash of each name, for the search of a short list.
  std::vector<std::uint64_t> asciiHashes_;
  friend class TDataSet;
};

enum TIndexOption : unsigned {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32
};
using TIndexOptions = unsigned;

struct TIndexDef {
  std::string Name;
  std::string Fields;       // "A;B"
  std::string DescFields;   // fields sorted descending
  std::string CaseInsFields;
  TIndexOptions Options = 0;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options = 0);
  void Clear() { items_.clear(); Updated = false; }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int index);
  int IndexOf(const std::string& name) const;   // ignoring case; -1 when absent
  TIndexDef* Find(const std::string& name);     // raises "Index 'X' not found"
  // An index whose fields are exactly `fields`, else one whose fields begin
  // with them; nullptr when none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // As GetIndexForFields, raising "No index for fields 'X'" when none.
  TIndexDef& FindIndexForFields(const std::string& fields);
  void Assign(const TIndexDefs& other);

  bool Updated = false;
  // Refills from the dataset (UpdateIndexDefs) unless Updated.
  void Update();

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

namespace data {
// Splits "A;B; C" into its names (blanks around each trimmed, empty ones
// dropped).
std::vector<std::string> SplitFieldNames(const std::string& names);
}  // namespace data
