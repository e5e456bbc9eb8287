// The leaf over a base table, the select-list operator above one input,
// and the TOP operator.
#include <exception>
#include <string>
#include <unordered_set>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "platform/rtl/Strings.h"

// --- TORVAOTable ------------------------------------------------------------------------------------

TORVAOTable::TORVAOTable(const std::string& TableName, const std::string& TableAlias, TORVDatabase* Database,
                         std::unique_ptr<TORVTable> Table)
    : TORVAO(TableName, TableAlias, std::move(Table)), FDatabase(Database) {
  FDisableTempFiles = Database ? Database->DisableTempFiles() : false;
  FIsAOTable = true;
  // The operator reads the table through its cursor: the framework's
  // fields and definitions are made only if something asks for them.
  FResultDataset->FFieldsOnDemand = true;
  try {
    FResultDataset->Open();
  } catch (const std::exception& e) {
    throw EORVException(ORVErOpeningTable, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {TableName, FResultDataset->InMemory() ? 1 : 0, std::string(e.what())});
  }
  const TORVFieldDefs& defs = *FResultDataset->Handle()->FFieldDefs;
  FFieldLinks.reserve(FFieldLinks.size() + static_cast<std::size_t>(defs.GetCount()));
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TORVFieldDef& def = *defs.GetFieldDef(i);
    TORVFieldLink& link = FFieldLinks.emplace_back();
    link.Dataset = FResultDataset.get();
    link.FieldNo = i;
    link.IsHidden = true;
    link.FieldName = def.FName;
    link.FieldType = def.FAdvancedFieldType;
    link.FieldSize = def.FFieldSize;
    link.BLOBCompressionAlgorithm = static_cast<std::uint8_t>(def.FBLOBCompressionAlgorithm);
    link.BLOBCompressionMode = def.FBLOBCompressionMode;
    link.BLOBBlockSize = def.FBLOBBlockSize;
  }
}

TORVAOTable::~TORVAOTable() {
  // The cursor borrows the SQL filter: it lets go of it before it is freed.
  if (FSQLFilter && FResultDataset && FResultDataset->Handle()) {
    try {
      FResultDataset->SetSQLFilter(nullptr, nullptr, nullptr);
    } catch (...) {
    }
  }
}

void TORVAOTable::SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) {
  if (FieldRefs.empty()) {
    TORVAO::SetResultFields(FieldRefs, bDistinct);
    return;
  }
  for (const TORVSelectListItem& item : FieldRefs)
    if (!item.TableName.empty() && !AnswersTo(item.TableName))
      throw EORVException(ORVErInvalidTableNameReference,
                          "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                          {UpperCase(FTableName), UpperCase(FTableAlias), UpperCase(item.TableName)});
  TORVAO::SetResultFields(FieldRefs, bDistinct);
  // The table itself shows the selected columns in order ("*" beside other
  // items too), each under the name it is shown by, so that a repeated
  // column reads as NAME_1.
  TStringList names, aliases;
  for (std::int32_t no : FResultFieldsOrder) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    if (link.IsExpression) continue;
    names.Add(link.FieldName);
    aliases.Add(link.DisplayName);
  }
  if (names.Count() > 0) FResultDataset->ApplyProjection(names, aliases);
}

void TORVAOTable::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  if (FOrderFromStoredIndex && (IsOrderRequested() || FDistinctApplied)) {
    TStringList fields, ascDesc, caseIns;
    OrderAndDistinctKey(fields, ascDesc, caseIns);
    if (!FResultDataset->IndexExists(fields, ascDesc, caseIns))
      throw EORVException(ORVErCannotFindIndex, "Cannot find index %s", {fields.CommaText()});
  }
  if (IsOrderRequested()) InternalSetIndex(!FDistinctApplied);
  if (FDistinctApplied) InternalSetDistinct();
  if (FFilterExpr && FFilterExpr->FRootExprNode) {
    // The engine evaluates the filter on the table's cursor and scans by
    // index where it can.
    FSQLFilter = std::make_unique<TORVQueryExpression>();
    TORVExpression& e = FSQLFilter->FExpression;
    e.FRootExprNode = std::move(FFilterExpr->FRootExprNode);
    e.FCaseInsensitive = FFilterExpr->FCaseInsensitive;
    e.FPartialKey = FFilterExpr->FPartialKey;
    e.F3ValueLogic = FFilterExpr->F3ValueLogic;
    FFilterExpr.reset();
    FSQLFilter->LTableAO = this;
    FResultDataset->SetSQLFilter(FSQLFilter.get(), ParentQueryAO, ParentCursor);
  }
  TORVAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

void TORVAOTable::InternalSetDistinct() {
  TStringList fields, ascDesc, caseIns;
  OrderAndDistinctKey(fields, ascDesc, caseIns);
  FResultDataset->ApplyDistinct(fields, ascDesc, caseIns);
  FreeOrderLists();
}

void TORVAOTable::OrderAndDistinctKey(TStringList& Fields, TStringList& AscDesc, TStringList& CaseIns) {
  if (IsOrderRequested()) {
    Fields.Assign(*FResultIndexFieldsList);
    AscDesc.Assign(*FResultIndexAscDescFieldsList);
    CaseIns.Assign(*FResultIndexCaseInsFieldsList);
  }
  if (!FDistinctApplied) return;
  std::vector<std::string> names;
  FillFieldNames(names, FDistinctFields);
  for (const std::string& name : names) {
    if (Fields.IndexOf(name) >= 0) continue;
    Fields.Add(name);
    AscDesc.Add("ASC");
    CaseIns.Add("CASE");
  }
}

bool TORVAOTable::TransferIndexToParentIfNeeded(std::unique_ptr<TStringList>& FieldNamesList,
                                                std::unique_ptr<TStringList>& AscDescList,
                                                std::unique_ptr<TStringList>& CaseSensitivityList) {
  if (!FResultDataset) throw EORVException(ORVErNilPointerInTransferIndexToParentIfNeeded, "Nil pointer occured");
  if (!IsOrderRequested() || !FResultDataset->IndexName().empty() ||
      FResultDataset->IndexExists(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                  *FResultIndexCaseInsFieldsList))
    return false;
  FieldNamesList = std::move(FResultIndexFieldsList);
  AscDescList = std::move(FResultIndexAscDescFieldsList);
  CaseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
  return true;
}

// --- TORVAOTableExpr --------------------------------------------------------------------------------

TORVAOTableExpr::TORVAOTableExpr(std::unique_ptr<TORVAO> Child) : TORVAO(std::move(Child), nullptr, "", "") {
  FIsMaterialized = false;
  LinkInputColumns(false);
}

void TORVAOTableExpr::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
  TORVAO::SetTopRowCount(FirstRowNo, TopRowCount);
  // The input may stop early, after as many rows as this operator can
  // use; the offset is skipped here alone. A filter here may reject input
  // rows, so the input gets no limit then.
  if (FTopRowCount >= 0 && !FFilterExpr) FLeftAO->SetTopRowCount(-1, FFirstRowNo - 1 + FTopRowCount);
}

void TORVAOTableExpr::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  if (FLeftAO && FLeftAO->FIsAOTable &&
      static_cast<TORVAOTable*>(FLeftAO.get())
          ->TransferIndexToParentIfNeeded(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                          FResultIndexCaseInsFieldsList)) {
    ReplacePseudonymsInIndexFields();
    AddHiddenIndexFields();
  }
  TORVAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

void TORVAOTableExpr::ReplacePseudonymsInIndexFields() {
  for (int i = 0; i < FResultIndexFieldsList->Count(); ++i) {
    const std::string name = FResultIndexFieldsList->Strings(i);
    std::int32_t no = -1;
    if (FindFieldInFieldLinks(name, no) || !FLeftAO->FindFieldInFieldLinks(name, no)) continue;
    const std::string& display = FLeftAO->FFieldLinks[static_cast<size_t>(no)].DisplayName;
    if (!display.empty()) FResultIndexFieldsList->SetStrings(i, UpperCase(display));
  }
}

void TORVAOTableExpr::AddHiddenIndexFields() {
  for (int i = 0; i < FResultIndexFieldsList->Count(); ++i) {
    const std::string name = FResultIndexFieldsList->Strings(i);
    std::int32_t no = -1;
    if (FindFieldInFieldLinks(name, no) || !FLeftAO->FindFieldInFieldLinks(name, no)) continue;
    AddFieldLink(no, false);
    // The sort key becomes a column of the result table, which the
    // projection leaves out of the output.
    FFieldLinks.back().IsHidden = false;
  }
}

// --- TORVAOSQLTopRowCount ---------------------------------------------------------------------------

TORVAOSQLTopRowCount::TORVAOSQLTopRowCount(std::unique_ptr<TORVAO> Child)
    : TORVAO(std::move(Child), nullptr, "", "") {
  FIsMaterialized = false;
  LinkInputColumns(true);
  // The input's shown names may repeat (two tables' "id"); the result
  // table keeps them apart as a projection shows them: "id", "id_1".
  std::unordered_set<std::u32string> given;
  for (TORVFieldLink& link : FFieldLinks) {
    std::string name = link.FieldName;
    for (int k = 1; given.count(SameTextKey(name)); ++k) name = ORVShortName(link.FieldName + "_" + std::to_string(k));
    link.FieldName = name;
    given.insert(SameTextKey(name));
  }
}

void TORVAOSQLTopRowCount::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
  TORVAO::SetTopRowCount(FirstRowNo, TopRowCount);
  // The input gets only a count limit: the offset is skipped here alone.
  if (FTopRowCount >= 0 && !FFilterExpr) FLeftAO->SetTopRowCount(-1, FFirstRowNo - 1 + FTopRowCount);
}
