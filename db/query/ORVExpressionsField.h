// The field node and the record source it reads: a column of the current
// record, found by name when the node is bound and read from a record
// buffer at every evaluation; or a column of a query operator
// (ORVRelationalAlgebra.h), read from the operator's current row.
//
// TORVExprRecordSource is what a field node needs of a storage engine
// cursor: field lookup by name (case-insensitive), the current record
// buffer, the null flags and whole-text reads of CLOB fields. The cursor
// adapter of the expression object fills it.
//
// Ownership: the node refers to its source and buffer, it owns neither;
// both must outlive the binding. Threads: one thread per tree.
// Failure: EORVException 30115 "Field '%s' not found" when binding (30197
// "Field '%s' not found" with "table.field" binding to an operator), 30202
// "Value is Null" when bound without a source, 30196 when read unbound,
// 30284 "Cannot determine expression type" for an unbound type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/query/ORVExpressionsNode.h"

class TORVTable;

struct TORVExprFieldBinding {
  std::int32_t FieldNo = -1;
  std::int32_t Offset = 0;
  TORVAdvancedFieldType FieldType = aftUnknown;
  TORVBaseFieldType BaseFieldType = bftUnknown;
  // Bytes of the field's data in the record buffer.
  std::int32_t Size = 0;
};

class TORVExprRecordSource {
 public:
  virtual ~TORVExprRecordSource() = default;
  // Looks the name up among the physical fields, then the visible ones
  // (case ignored); false when absent.
  virtual bool FindField(std::string_view name, TORVExprFieldBinding& binding) const = 0;
  virtual const std::uint8_t* CurrentRecordBuffer() const = 0;
  virtual bool IsFieldNull(std::int32_t fieldNo, const std::uint8_t* buffer) const = 0;
  // The whole stored text of a CLOB (8-bit) or wide CLOB (UTF-16 bytes)
  // field of `buffer`.
  virtual std::string ReadBlob(std::int32_t fieldNo, const std::uint8_t* buffer) = 0;
  // Index keys: the size of a record buffer, and storing a value (converted
  // to the field's type; null sets the null flag) into one.
  virtual std::int32_t RecordBufferSize() const = 0;
  virtual void SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* buffer) = 0;
};

class TORVExprNodeField : public TORVExprNode {
 public:
  // With a source the node binds at once, so an unknown column fails here.
  TORVExprNodeField(TORVExprRecordSource* source, std::string fieldName, std::string tableName);

  TORVVariant& GetDataValue() override;
  void AssignCursor(TORVExprRecordSource* source, void* parentQueryAO, TORVExprRecordSource* parentSource) override;
  void AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) override;
  void AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource) override;
  bool CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                     TORVExprRecordSource* parentSource) override;
  TORVAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override { return FFieldSize; }
  std::int32_t GetPrecision() override { return FFieldPrecision; }
  bool CanBeUsedInGroupBy(const std::string& groupByFields) override;
  // Binds to the first column of `ao` that the names match; false when none.
  bool TryAssignAO(TORVAO* ao);

  bool IsBound() const { return LSource != nullptr || LAO != nullptr; }

  TORVExprRecordSource* LSource = nullptr;
  const std::uint8_t* LRecordBuffer = nullptr;
  std::string FTableName;
  std::string FFieldName;
  std::int32_t FFieldNo = -1;
  std::int32_t FFieldOffsetInBuffer = 0;
  TORVAdvancedFieldType FFieldType = aftUnknown;
  TORVBaseFieldType FBaseFieldType = bftUnknown;
  std::int32_t FFieldSize = 0;
  std::int32_t FFieldPrecision = 0;
  // The operator bound to, and its name of the column.
  TORVAO* LAO = nullptr;
  std::string FFieldNameInAO;
  bool FScanOnlyVisibleFieldsInAO = false;
  // The field belongs to an outer query (a correlated reference).
  bool FGetFromParent = false;
  // Found that many rows beyond the outer query's (query::CurrentOuterRow),
  // 0 for the query's own columns and the outer query's.
  int FOuterHops = 0;

 private:
  // The row FOuterHops beyond the outer query's; none when there is none.
  static const TORVOuterRow* RowBeyond(int hops);
  // Whether the row has the column; a cursor's row binds it into `b`.
  bool RowHas(const TORVOuterRow& row, bool scanOnlyVisible, TORVExprFieldBinding& b) const;
  // Whether the cursor's row has the column, by its name and, for a
  // qualified column, by the table `names` reads (any when unknown).
  bool SourceHas(TORVExprRecordSource& source, TORVAO* names, TORVExprFieldBinding& b) const;
  // Binds to the row FOuterHops beyond; throws when it lacks the column.
  void AssignOuterRow();
  // A select-list column the query lacks: bound to the nearest row around
  // it that has it, or left unbound for the outer query; false when
  // neither.
  bool BindToRowAround();
  void BindToSource(TORVExprRecordSource& source, const TORVExprFieldBinding& b);
  // A column of a row further out than the outer query's is read from the
  // record its subquery node holds for it at each read (LRecordBuffer is
  // then empty, so that only such a read, or a first one, takes the way
  // through RecordToRead).
  std::uint8_t* const* LOuterBuffer = nullptr;
  const std::uint8_t* LOuterRecord = nullptr;
  // The record a read without LRecordBuffer reads.
  const std::uint8_t* RecordToRead();
  // A column of LAO that is a stored field (not a BLOB) of a base table,
  // reached through operators of one input each (none shows a null side
  // or switches its inputs), is read straight off that table's active
  // record, as the operators' chain of links would read it. Decided at the
  // first read after binding; the first link is checked at every read, so
  // an operator that redirects its columns to its result table is read
  // through the chain again.
  enum class DirectRead : std::uint8_t { Undecided, Yes, No };
  void DecideDirectRead();
  bool ReadDirect();
  DirectRead FDirectRead = DirectRead::Undecided;
  TORVTable* LDirectTable = nullptr;
  std::int32_t FDirectFieldNo = -1, FDirectOffset = 0, FDirectSize = 0;
  TORVBaseFieldType FDirectType = bftUnknown;
  // LAO's link of this column when decided.
  const TORVAO* LDirectLinkAO = nullptr;
  const TORVTable* LDirectLinkDataset = nullptr;
  std::int32_t FDirectLinkFieldNo = -1;
};
