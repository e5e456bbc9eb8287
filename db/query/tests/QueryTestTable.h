// A small table in memory for the expression tests: fixed columns, records
// in the engine's record layout (null flags first, then each field at its
// offset), cells given as text and converted to the column's type.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressions.h"
#include "platform/rtl/Strings.h"
#include "platform/testing/TestSupport.h"

namespace query_test {

// Runs `f` and returns the NativeError of an EORVException it throws, or 0 when it returns
// normally. `message` is written only when such an exception is caught; exceptions of other types
// pass through to the caller.
template <typename F>
int CodeOf(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EORVException& e) {
    if (message) *message = e.Message();
    return e.NativeError;
  }
  return 0;
}

using kv58test::HeldByChild;

struct Column {
  std::string name;
  TORVAdvancedFieldType type;
  TORVBaseFieldType base;
  std::int32_t size;  // bytes in the record (text: characters + 1)
};

using Cell = std::optional<std::string>;

class Table : public TORVExprRecordSource {
 public:
  // Lays the fields out first, because SetFieldValue needs `offsets_` to fill the records. The
  // null flags take one bit a column, rounded up to whole bytes: four columns of sizes 11, 41, 4
  // and 1 give (4 + 7) / 8 = 1 byte of flags, offsets 1, 12, 53 and 57, and a record of 58 bytes.
  // Each row must have a cell for every column, since `row[i]` is not checked.
  Table(std::vector<Column> columns, const std::vector<std::vector<Cell>>& rows) : columns_(std::move(columns)) {
    std::int32_t offset = static_cast<std::int32_t>((columns_.size() + 7) / 8);
    for (auto& c : columns_) {
      offsets_.push_back(offset);
      offset += c.size;
    }
    size_ = offset;
    for (const auto& row : rows) {
      std::vector<std::uint8_t> b(static_cast<size_t>(size_), 0);
      for (size_t i = 0; i < columns_.size(); ++i) {
        TORVVariant v(bftVarchar);
        if (row[i]) v.SetDataAsAnsiString(*row[i]);
        SetFieldValue(v, static_cast<std::int32_t>(i), b.data());
      }
      records_.push_back(std::move(b));
    }
  }

  bool FindField(std::string_view name, TORVExprFieldBinding& b) const override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!SameText(columns_[i].name, name)) continue;
      b = {static_cast<std::int32_t>(i), offsets_[i], columns_[i].type, columns_[i].base, columns_[i].size};
      return true;
    }
    return false;
  }
  // Stays on the first record; Filter moves through the others by handing their buffers to the
  // expression. The pointer is into `records_`, so it lives no longer than the table.
  const std::uint8_t* CurrentRecordBuffer() const override { return records_.empty() ? nullptr : records_[0].data(); }
  bool IsFieldNull(std::int32_t no, const std::uint8_t* buffer) const override { return CheckNullFlag(no, buffer); }
  std::string ReadBlob(std::int32_t, const std::uint8_t*) override { return {}; }
  std::int32_t RecordBufferSize() const override { return size_; }
  void SetFieldValue(const TORVVariant& value, std::int32_t no, std::uint8_t* buffer) override {
    const auto i = static_cast<size_t>(no);
    // Cleared before the null test, so a null field is all zeros and a shorter text leaves no
    // bytes of a longer one behind it.
    std::memset(buffer + offsets_[i], 0, static_cast<size_t>(columns_[i].size));
    SetNullFlag(value.IsNull(), no, buffer);
    if (value.IsNull()) return;
    // The cast works on a copy because `value` is the caller's and const.
    TORVVariant v;
    v.Assign(value, true);
    v.Cast(columns_[i].base);
    v.CopyDataToAddress(buffer + offsets_[i], columns_[i].size);
  }

  // The numbers (from 1) of the records that pass.
  std::string Filter(TORVExpression& e) {
    // Records 1 and 3 passing give "1,3"; none passing, or an empty table, gives an empty string.
    std::string out;
    for (size_t i = 0; i < records_.size(); ++i) {
      e.AssignCursorBuffer(records_[i].data(), false);
      if (e.GetResult()) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
    }
    return out;
  }
  std::string Filter(const std::string& text, TORVParseOptions options = {}) {
    // Parsed against this table, whose FindField supplies the offsets that the records are then
    // read by.
    TORVExpression e;
    e.ParseForFilter(this, text, options);
    return Filter(e);
  }

  const std::vector<Column>& Columns() const { return columns_; }
  std::int32_t Offset(size_t column) const { return offsets_[column]; }
  const std::vector<std::vector<std::uint8_t>>& Records() const { return records_; }

 private:
  std::vector<Column> columns_;
  std::vector<std::int32_t> offsets_;
  std::int32_t size_ = 0;
  std::vector<std::vector<std::uint8_t>> records_;
};

// DEALCODE (10 characters), VIEWNAME (40), AGE (32-bit), SMALL (8-bit).
inline Table Catalogue() {
  // Filter reports records by position, so reordering these rows changes its results. Records 1
  // and 4 share a DEALCODE, and each column is null in one record: DEALCODE and AGE in the third,
  // VIEWNAME and SMALL in the fourth.
  return Table({{"DEALCODE", aftString, bftVarchar, 11},
                {"VIEWNAME", aftString, bftVarchar, 41},
                {"AGE", aftInteger, bftSignedInt32, 4},
                {"SMALL", aftShortint, bftSignedInt8, 1}},
               {{"0000000000", "Song A", "5", "5"},
                {"0000000001", "song b", "30", "44"},
                {std::nullopt, "ABBA", std::nullopt, "-5"},
                {"0000000000", std::nullopt, "300", std::nullopt},
                {"ab00000000", "Abc", "-5", "6"}});
}

}  // namespace query_test
