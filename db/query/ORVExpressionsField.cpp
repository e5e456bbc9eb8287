/*
 * Turns a column name into a place to read from, and reads the value there for each row. A node is
 * bound either to a record source, and then takes bytes from a record buffer at a kept offset, or
 * to a query operator, and then asks the operator or goes straight to the base table's active
 * record. The search in CanBeAssigned leaves its findings in FGetFromParent, FOuterHops and
 * FScanOnlyVisibleFieldsInAO, which a later AssignAO or AssignCursor follows. Thread-local state,
 * set by scope objects and put back when they end, tells the binding which operator tree it is in
 * and whether a select list is being bound.
 */
#include "db/query/ORVExpressionsField.h"

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "platform/rtl/Strings.h"

TORVExprNodeField::TORVExprNodeField(TORVExprRecordSource* source, std::string fieldName, std::string tableName)
    : TORVExprNode(true, false), FTableName(std::move(tableName)), FFieldName(std::move(fieldName)) {
  if (source) AssignCursor(source, nullptr, nullptr);
}

TORVVariant& TORVExprNodeField::GetDataValue() {
  if (LAO) {
    if (FDirectRead == DirectRead::Undecided) DecideDirectRead();
    // A false answer from ReadDirect sends just this read through the operator. The decision stays
    // Yes, so the direct way is tried again at the next row.
    if (FDirectRead == DirectRead::Yes && ReadDirect()) return Value;
    LAO->GetFieldValue(Value, FFieldNo, true, false);
    return Value;
  }
  const std::uint8_t* record = LRecordBuffer;
  if (!record) record = RecordToRead();
  // The type is set before the null test, so that a null still carries the field's type.
  Value.Clear(FBaseFieldType);
  if (LSource->IsFieldNull(FFieldNo, record)) return Value;
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
    const std::string bytes = LSource->ReadBlob(FFieldNo, record);
    if (FBaseFieldType == bftClob) {
      Value.Clear(bftVarchar);
      Value.SetDataAsAnsiString(bytes);
    } else {
      // Two bytes make one UTF-16 unit, the low byte first: 41 00 gives 0x0041, "A". The halved
      // size drops an odd last byte.
      std::u16string text(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      Value.Clear(bftWideVarchar);
      Value.SetDataAsWideString(text);
    }
    return Value;
  }
  // The value links the record's bytes: nothing is copied per record.
  Value.SetData(record + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, false);
  return Value;
}

const std::uint8_t* TORVExprNodeField::RecordToRead() {
  if (LOuterBuffer) {
    // A row further out, read where its node holds it at every read; the
    // record last read (the bound one at first) while the node holds none.
    if (*LOuterBuffer) LOuterRecord = *LOuterBuffer;
    if (LOuterRecord) return LOuterRecord;
  }
  if (!LSource || FFieldNo < 0) throw EORVException(ORVErDatasetAONotAssigned, "Dataset and AO not assigned");
  // The record found is remembered where the next read looks first: in LRecordBuffer for an
  // ordinary binding, which then skips this method, but in LOuterRecord for a row further out,
  // whose LRecordBuffer must stay empty.
  const std::uint8_t* record = LSource->CurrentRecordBuffer();
  (LOuterBuffer ? LOuterRecord : LRecordBuffer) = record;
  return record;
}

void TORVExprNodeField::DecideDirectRead() {
  // Set before the walk, so that each early return below leaves a settled answer and later reads
  // do not walk the links again.
  FDirectRead = DirectRead::No;
  TORVAO* ao = LAO;
  std::int32_t no = FFieldNo;
  for (;;) {
    if (no < 0 || no >= ao->FieldCount()) return;
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
    if (link.IsExpression) return;
    if (link.Dataset) break;
    // A second input: a join may show a null side, a set operation
    // switches between its inputs.
    if (!link.AO || ao->RightAO()) return;
    ao = link.AO;
    no = link.FieldNo;
  }
  const query::DirectField direct = query::DirectField::Of(*LAO, FFieldNo);
  if (!direct) return;
  // The link kept for checking is the first one, on LAO itself, not the last one the walk reached:
  // ReadDirect compares it with the operator's present link at each read.
  const TORVFieldLink& first = LAO->FFieldLinks[static_cast<size_t>(FFieldNo)];
  LDirectLinkAO = first.AO;
  LDirectLinkDataset = first.Dataset;
  FDirectLinkFieldNo = first.FieldNo;
  LDirectTable = direct.Dataset;
  FDirectFieldNo = direct.FieldNo;
  FDirectOffset = direct.Offset;
  FDirectSize = direct.Size;
  FDirectType = direct.Type;
  FDirectRead = DirectRead::Yes;
}

bool TORVExprNodeField::ReadDirect() {
  if (FFieldNo >= LAO->FieldCount()) return false;
  const TORVFieldLink& first = LAO->FFieldLinks[static_cast<size_t>(FFieldNo)];
  if (first.AO != LDirectLinkAO || first.Dataset != LDirectLinkDataset || first.FieldNo != FDirectLinkFieldNo ||
      first.IsExpression)
    return false;
  // As the table's GetFieldValue: no record, a null of no type; the value
  // copied into the node's own buffer, which it keeps from row to row.
  if (LDirectTable->Bof() && LDirectTable->Eof()) {
    Value.Clear();
    return true;
  }
  const std::uint8_t* record = LDirectTable->GetActiveRecordBuffer();
  // The table has rows but no active buffer: the read is left to the operator's own way.
  if (!record) return false;
  if (::CheckNullFlag(FDirectFieldNo, record))
    query::SetNullOf(Value, FDirectType);
  else
    query::SetFixed(Value, record + FDirectOffset, FDirectSize, FDirectType);
  return true;
}

namespace {

thread_local bool bindingSelectList = false;

// The table operator that reads the outer query's cursor, where the outer
// row being bound to is that cursor's: its names qualify the columns.
TORVAO* NamesOfOuterCursor(const TORVExprRecordSource* source) {
  // The two sources are compared by their cursor, since two adapters may wrap the same one.
  // Without a match the result is null, and SourceHas then accepts a qualified column by its name
  // alone.
  const TORVOuterRow* row = query::CurrentOuterRow();
  const auto* a = dynamic_cast<const TORVCursorRecordSource*>(source);
  const auto* b = row ? dynamic_cast<const TORVCursorRecordSource*>(row->Source) : nullptr;
  return a && b && a->LCursor == b->LCursor ? row->SourceNames : nullptr;
}

}  // namespace

namespace {
thread_local TORVAO* levelTree = nullptr;
}  // namespace

// The former tree is saved and put back by the destructor, so scopes may nest, one per query
// level, but must end in the reverse order of their start.
query::QueryLevelScope::QueryLevelScope(TORVAO* tree) : saved_(levelTree) { levelTree = tree; }
query::QueryLevelScope::~QueryLevelScope() { levelTree = saved_; }
TORVAO* query::QueryLevelScope::Tree() { return levelTree; }

query::SelectListBinding::SelectListBinding(bool on) : saved_(bindingSelectList) { bindingSelectList = on; }
query::SelectListBinding::~SelectListBinding() { bindingSelectList = saved_; }
bool query::SelectListBinding::Active() { return bindingSelectList; }

bool TORVExprNodeField::BindToRowAround() {
  TORVExprFieldBinding b;
  for (int hops = 0;; ++hops) {
    const TORVOuterRow* row = RowBeyond(hops);
    if (!row) break;
    if (RowHas(*row, FScanOnlyVisibleFieldsInAO, b)) {
      FGetFromParent = true;
      // AssignOuterRow finds its row by FOuterHops, so the count must be stored before the call.
      FOuterHops = hops;
      AssignOuterRow();
      return true;
    }
  }
  // Left unbound, it is still the outer query's column.
  if (!query::LeaveColumnForOuterQuery(FTableName, FFieldName)) return false;
  // The node is marked as the outer query's though it has no source yet. The true answer keeps
  // AssignAO from raising "not found"; reading the node before it is bound raises.
  FGetFromParent = true;
  return true;
}

bool TORVExprNodeField::SourceHas(TORVExprRecordSource& source, TORVAO* names, TORVExprFieldBinding& b) const {
  // FindField knows nothing of tables, so a qualifier is checked afterwards against the operator's
  // names. The binding may therefore be filled in even when the answer is false.
  if (!source.FindField(FFieldName, b)) return false;
  return FTableName.empty() || !names || names->FieldExists(FFieldName, FTableName, false, false, nullptr, false) > 0;
}

const TORVOuterRow* TORVExprNodeField::RowBeyond(int hops) {
  const TORVOuterRow* row = query::CurrentOuterRow();
  for (int i = 0; row && i < hops; ++i) row = row->Outer;
  return row;
}

bool TORVExprNodeField::RowHas(const TORVOuterRow& row, bool scanOnlyVisible, TORVExprFieldBinding& b) const {
  // Exactly one match counts, so a name the operator has twice is not taken from this row. The
  // binding stays untouched here, since an operator's column is bound by TryAssignAO.
  if (row.AO) return row.AO->FieldExists(FFieldName, FTableName, scanOnlyVisible, false, nullptr, false) == 1;
  return row.Source && SourceHas(*row.Source, row.SourceNames, b);
}

void TORVExprNodeField::BindToSource(TORVExprRecordSource& source, const TORVExprFieldBinding& b) {
  // LAO is cleared because GetDataValue looks at it first: a left-over operator would be read
  // instead of the source.
  LAO = nullptr;
  LSource = &source;
  FFieldNo = b.FieldNo;
  FFieldOffsetInBuffer = b.Offset;
  FFieldType = b.FieldType;
  FBaseFieldType = b.BaseFieldType;
  FFieldSize = b.Size;
  LRecordBuffer = source.CurrentRecordBuffer();
}

void TORVExprNodeField::AssignOuterRow() {
  // The old binding is dropped first, so that a failed search leaves the node unbound instead of
  // reading from an earlier place.
  LSource = nullptr;
  LRecordBuffer = nullptr;
  LAO = nullptr;
  const TORVOuterRow* row = RowBeyond(FOuterHops);
  TORVExprFieldBinding b;
  if (row && row->AO && TryAssignAO(row->AO)) return;
  if (!row || !row->Source || !SourceHas(*row->Source, row->SourceNames, b))
    throw EORVException(ORVErFieldNotFoundInAssignAO, "Field '%s' not found", {FTableName + "." + FFieldName});
  BindToSource(*row->Source, b);
  // LRecordBuffer stays empty, so that each read finds the row anew.
  LOuterRecord = LRecordBuffer;
  LRecordBuffer = nullptr;
  LOuterBuffer = row->Buffer;
}

void TORVExprNodeField::AssignCursor(TORVExprRecordSource* source, void* parentQueryAO,
                                     TORVExprRecordSource* parentSource) {
  FDirectRead = DirectRead::Undecided;
  LOuterBuffer = nullptr;
  if (!source) throw EORVException(ORVErValueNullInAssignCursor, "Value is Null");
  // A row further out comes from the chain of outer rows, so neither of the sources passed in is
  // asked.
  if (FGetFromParent && FOuterHops > 0) {
    AssignOuterRow();
    return;
  }
  TORVExprFieldBinding b;
  TORVExprRecordSource* found = nullptr;
  if (FGetFromParent) {
    // For an outer column the parent's cursor is tried before the parent's operator; the query's
    // own source is not searched, though it may have a column of the same name.
    if (parentSource && SourceHas(*parentSource, NamesOfOuterCursor(parentSource), b)) {
      found = parentSource;
    } else if (parentQueryAO) {
      LSource = nullptr;
      LRecordBuffer = nullptr;
      TryAssignAO(static_cast<TORVAO*>(parentQueryAO));
      return;
    }
  } else if (source->FindField(FFieldName, b)) {
    found = source;
  } else if (parentSource && SourceHas(*parentSource, NamesOfOuterCursor(parentSource), b)) {
    found = parentSource;
  }
  if (!found) {
    // An outer column that finds no place raises nothing here, which lets AssignAO test IsBound
    // and go on searching. A column of the query's own raises.
    if (FGetFromParent) return;
    throw EORVException(ORVErFieldNotFoundInAssignCursor, "Field '%s' not found", {FFieldName});
  }
  BindToSource(*found, b);
}

void TORVExprNodeField::AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) {
  // A row further out is read where its node holds it.
  if (LOuterBuffer) return;
  // Only the buffer of the side the column belongs to is taken: a call for the query's own rows
  // leaves outer columns on their record, and the other way round.
  if (applyToParentQueryFields == FGetFromParent) LRecordBuffer = buffer;
}

TORVAdvancedFieldType TORVExprNodeField::GetDataType() {
  if (FFieldType == aftUnknown)
    throw EORVException(ORVErCannotDetermineExpressionTypeInExprNodeFieldGetDataType,
                        "Cannot determine expression type");
  return FFieldType;
}

bool TORVExprNodeField::CanBeUsedInGroupBy(const std::string& groupByFields) {
  // An outer query's column holds one value for all the groups.
  if (FGetFromParent) return true;
  std::vector<std::string> names;
  FillFieldNames(names, groupByFields);
  // Bound to the grouping operator, the column goes by that operator's
  // name of it (over a join, a second C0 is C0_1).
  for (const auto& n : names)
    if (SameText(n, FFieldName) || (LAO && FFieldNo >= 0 && SameText(n, FFieldNameInAO))) return true;
  return false;
}

bool TORVExprNodeField::TryAssignAO(TORVAO* ao) {
  if (!ao) return false;
  std::vector<std::int32_t> numbers;
  // The checks come before any member changes, so after a false answer the caller can try another
  // operator with the node as it was.
  if (ao->FieldExists(FFieldName, FTableName, FScanOnlyVisibleFieldsInAO, false, &numbers, false) < 1 ||
      numbers.empty())
    return false;
  const std::int32_t no = numbers.front();
  // A materialised input keeps only its visible columns: what this node
  // reads through the operator's link must be among them.
  ShowLinkSources(*ao, no);
  FDirectRead = DirectRead::Undecided;
  LAO = ao;
  LSource = nullptr;
  LRecordBuffer = nullptr;
  FFieldNo = no;
  FFieldNameInAO = ao->GetFieldNameByColumnNo(no);
  FFieldOffsetInBuffer = 0;
  FFieldType = ao->GetFieldType(no);
  FBaseFieldType = FFieldType == aftUnknown ? bftUnknown : AdvancedFieldTypeToBaseFieldType(FFieldType);
  FFieldSize = ao->GetFieldSize(no);
  FFieldPrecision = ao->GetFieldPrecision(no);
  return true;
}

void TORVExprNodeField::AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource) {
  FDirectRead = DirectRead::Undecided;
  LSource = nullptr;
  LRecordBuffer = nullptr;
  LAO = nullptr;
  LOuterBuffer = nullptr;
  if (FGetFromParent && FOuterHops > 0) {
    AssignOuterRow();
    return;
  }
  // The query's own operator goes before the outer one, so an inner column hides an outer one of
  // the same name.
  if (TryAssignAO(ao) || TryAssignAO(parentQueryAO)) return;
  if (FGetFromParent && parentSource) {
    // The parent source is passed as both sources: AssignCursor refuses a null first one, and
    // looks only at the second for an outer column.
    AssignCursor(parentSource, parentQueryAO, parentSource);
    if (IsBound()) return;
  }
  if (query::SelectListBinding::Active() && BindToRowAround()) return;
  if (!IsBound())
    throw EORVException(ORVErFieldNotFoundInAssignAO, "Field '%s' not found", {FTableName + "." + FFieldName});
}

bool TORVExprNodeField::CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                                      TORVExprRecordSource* parentSource) {
  // Findings of an earlier search are reset, since the same node may be offered to several
  // operators in turn.
  FGetFromParent = false;
  FOuterHops = 0;
  bool found = ao && ao->FieldExists(FFieldName, FTableName, forHavingClause, false, nullptr, false) == 1;
  // A column of another operator of this query's tree is no outer one: the
  // condition waits for an operator that has both.
  if (TORVAO* tree = query::QueryLevelScope::Tree(); !found && tree && tree != ao &&
      tree->FieldExists(FFieldName, FTableName, forHavingClause, false, nullptr, false) > 0)
    return false;
  if (!found && parentQueryAO &&
      parentQueryAO->FieldExists(FFieldName, FTableName, forHavingClause, false, nullptr, false) == 1)
    found = FGetFromParent = true;
  TORVExprFieldBinding b;
  if (!found && parentSource && SourceHas(*parentSource, NamesOfOuterCursor(parentSource), b))
    found = FGetFromParent = true;
  // Then the rows of the queries further out, the nearest first.
  for (int hops = 1; !found; ++hops) {
    // The count starts at 1 because row 0 is the outer query's own, already covered by
    // parentQueryAO and parentSource above.
    const TORVOuterRow* row = RowBeyond(hops);
    if (!row) break;
    if (RowHas(*row, forHavingClause, b)) {
      found = FGetFromParent = true;
      FOuterHops = hops;
    }
  }
  // Kept so that TryAssignAO later looks the name up with the same visibility as this search.
  if (found) FScanOnlyVisibleFieldsInAO = forHavingClause;
  return found;
}
