// The group-by operator: groups of a sorted input, aggregates fed row by
// row, one output row per group.
#include <algorithm>
#include <exception>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "platform/rtl/Strings.h"

namespace {

bool Contains(const std::vector<std::int32_t>& list, std::int32_t no) {
  return std::find(list.begin(), list.end(), no) != list.end();
}

}  // namespace

TORVAOGroupBy::TORVAOGroupBy(std::unique_ptr<TORVAO> Child, const std::vector<TORVSelectListItem>& FieldRefs,
                             const TORVFields* FieldList)
    : TORVAO(std::move(Child), nullptr, "", "") {
  FIsAOGroupBy = true;
  FIsMaterialized = false;
  FAllFields = !FieldList || FieldList->ItemCount() == 0;
  // Every input column is carried, hidden until the grouping or the select
  // list shows it.
  for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) {
    AddFieldLink(i, false);
    FFieldLinks.back().IsHidden = true;
  }
  if (FAllFields) return;
  for (std::int32_t k = 0; k < FieldList->ItemCount(); ++k) {
    const TORVSelectListItem& item = FieldList->Items[static_cast<size_t>(k)];
    std::vector<std::int32_t> found;
    std::int32_t n = FieldExists(item.FieldName, item.TableName, false, false, &found, true);
    if (n == 0 && item.TableName.empty()) {
      // GROUP BY may name a select-list alias of a column.
      for (const TORVSelectListItem& ref : FieldRefs) {
        if (ref.Pseudonym.empty() || !SameText(ref.Pseudonym, item.FieldName)) continue;
        if (ref.ValueExpr && ref.ValueExpr->IsAggregated()) break;
        if (!ref.FieldName.empty()) n = FieldExists(ref.FieldName, ref.TableName, false, false, &found, true);
        break;
      }
    }
    if (n == 0 || found.empty())
      throw EORVException(20245,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, "
                          "FieldExists = %d",
                          {item.TableName, item.FieldName, k, n});
    FFields.push_back(found.front());
    GroupByFields += (GroupByFields.empty() ? "" : ";") + FFieldLinks[static_cast<size_t>(found.front())].FieldName;
  }
  FLeftAO->SetIndex(GroupByFields, "", "");
}

void TORVAOGroupBy::SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) {
  // A plain column shows one value per group: it must be a grouping column.
  auto checkGrouped = [&](const std::string& TableName, const std::string& FieldName, std::int32_t no) {
    if (Contains(FFields, no) || FFieldLinks[static_cast<size_t>(no)].IsExpression) return;
    throw EORVException(10342,
                        "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                        "FieldNo = %d, Found field name = '%s'",
                        {TableName, FieldName, no, FFieldLinks[static_cast<size_t>(no)].FieldName});
  };
  for (const TORVSelectListItem& item : FieldRefs) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? "*" : item.FieldName;
    std::vector<std::int32_t> found;
    if (FieldExists(name, item.TableName, false, false, &found, false) == 0)
      throw EORVException(10341, "Cannot find field %s in table %s", {name, item.TableName});
    if (!item.AllFields) found.resize(1);
    for (std::int32_t no : found) checkGrouped(item.TableName, name, no);
  }
  if (FieldRefs.empty())
    for (std::int32_t no = 0; no < FieldCount(); ++no) checkGrouped("", "*", no);
  TORVAO::SetResultFields(FieldRefs, bDistinct);
  for (std::int32_t no : FResultFieldsOrder) {
    TORVFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    if (!link.IsExpression || !link.Expr || link.Expr->CanBeUsedInGroupBy(GroupByFields)) continue;
    throw EORVException(20269,
                        "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                        "expression is not aggregate, but it uses fields not included into group fields",
                        {link.FieldName, link.DisplayName});
  }
}

// --- Steps --------------------------------------------------------------------------------------------

void TORVAOGroupBy::Init() {
  if (FFilterExpr) FFilterExpr->Init();
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr) link.Expr->Init();
}

void TORVAOGroupBy::Accumulate() {
  if (FFilterExpr) FFilterExpr->Accumulate();
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr) link.Expr->Accumulate();
}

bool TORVAOGroupBy::IsCountAll() {
  // A HAVING condition may hold other aggregates, and is tested on the
  // accumulated row: the rows are scanned then.
  if (FFilterExpr && !FFilterExpr->IsEmpty()) return false;
  bool any = false;
  for (TORVFieldLink& link : FFieldLinks) {
    if (!link.IsExpression || !link.Expr || !link.Expr->IsAggregated()) continue;
    if (!link.Expr->IsAggregatedCountAll()) return false;
    any = true;
  }
  return any;
}

void TORVAOGroupBy::DoCountAll() {
  const auto count = static_cast<std::int32_t>(FLeftAO->GetRecordCount());
  for (TORVFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.Expr && link.Expr->IsAggregatedCountAll()) link.Expr->SetCountAll(count);
}

TORVCompareResult TORVAOGroupBy::CompareRecords() {
  FCompareResult = cmprEqual;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(FFields[i])];
    try {
      FLeftAO->GetFieldValue(FCurrent, link.FieldNo, true, false);
      // Nulls compare equal: they form one group.
      FCompareResult = FCurrent.Compare(*FGroupValues[i], false, false, false);
    } catch (const std::exception& e) {
      throw EORVException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {link.FieldName, link.FieldName, std::string(e.what())});
    }
    if (FCompareResult != cmprEqual) break;
  }
  return FCompareResult;
}

void TORVAOGroupBy::Iterate() {
  FGroupValues.resize(FFields.size());
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (!FGroupValues[i]) FGroupValues[i] = std::make_unique<TORVVariant>();
    FLeftAO->GetFieldValue(FCurrent, FFieldLinks[static_cast<size_t>(FFields[i])].FieldNo, true, false);
    FGroupValues[i]->Assign(FCurrent, true);
  }
  TORVTable& input = *FLeftAO->FResultDataset;
  FGroupFinished = false;
  while (!FGroupFinished) {
    Accumulate();
    // The look-ahead: at the end the cursor stays on the last row; on the
    // first row of the next group it steps back onto this group's last.
    input.Next();
    if (input.Eof()) {
      FGroupFinished = true;
    } else if (CompareRecords() != cmprEqual) {
      input.Prior();
      FGroupFinished = true;
    }
  }
}

// --- Navigation ---------------------------------------------------------------------------------------

void TORVAOGroupBy::InternalFirst() {
  FEOF = false;
  FLeftAO->First();
  FFirstTimeCalled = true;
  InternalNext();
}

void TORVAOGroupBy::InternalNext() {
  const bool first = FFirstTimeCalled;
  FFirstTimeCalled = false;
  if (FAllFields) {
    if (!first) {
      FEOF = true;
      return;
    }
    if (IsCountAll()) {
      DoCountAll();
      return;
    }
    Init();
    for (FLeftAO->First(); !FLeftAO->GetEof(); FLeftAO->Next()) Accumulate();
    FLeftAO->First();
    return;
  }
  // The input stands on the last row of the group just given: the next
  // row starts the next group.
  if (!first) FLeftAO->Next();
  if (FLeftAO->GetEof()) {
    FEOF = true;
    return;
  }
  Init();
  Iterate();
}
