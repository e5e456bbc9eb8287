// The operators' columns: field links from a select list, column lookup by
// name and qualifier, and reading or copying column values (their naming
// is in ORVRelationalAlgebraNames.cpp).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVSpareVectors.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Strings.h"

namespace {

// Whether the expression reads a column whose type is not known yet (one
// a derived table computes from a column left for the outer query).
bool ReadsUntypedColumn(const TORVExprNode* Node, int Depth = 0) {
  if (!Node || Depth > 1000) return false;
  if (const auto* field = dynamic_cast<const TORVExprNodeField*>(Node)) return field->FFieldType == aftUnknown;
  return std::any_of(Node->Children.begin(), Node->Children.end(),
                     [&](const TORVExprNodePtr& child) { return ReadsUntypedColumn(child.get(), Depth + 1); });
}

[[noreturn]] void InvalidFieldNo(int code, std::int32_t fieldNo, std::int32_t count) {
  throw EORVException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
}

// Up to this many links an operator's names are compared one by one: a
// hashed key per name costs more than the comparisons for a usual table,
// and a query that runs again and again (a prepared lookup) names its
// columns on every open.
constexpr std::int32_t kLinksComparedDirectly = 16;

using SpareLookupLists = storage::SpareVectors<std::int32_t, &TORVPathCounts::SpareLookupListsTaken>;

}  // namespace

std::string query::ExpressionName() { return "Expr" + GUIDToString(CreateCountedGUID()); }

bool TORVAO::AnswersTo(const std::string& Qualifier) const { return SameText(Qualifier, this->Qualifier()); }

void TORVAO::IndexLink(std::int32_t FieldNo, bool NamesOnly) {
  const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
  std::vector<std::int32_t>& byField = FLinkIndex->ByName[SameTextKey(link.FieldName)];
  if (byField.empty() || byField.back() != FieldNo) byField.push_back(FieldNo);
  std::vector<std::int32_t>& byDisplay = FLinkIndex->ByName[SameTextKey(link.DisplayName)];
  if (byDisplay.empty() || byDisplay.back() != FieldNo) byDisplay.push_back(FieldNo);
  if (!NamesOnly && link.AO && !link.IsExpression && !link.Dataset)
    FLinkIndex->ByInputColumn[{link.AO, link.FieldNo}].push_back(FieldNo);
}

bool TORVAO::HasLinkNamed(const std::string& Name) const {
  auto named = [&](std::int32_t i) { return SameText(FFieldLinks[static_cast<size_t>(i)].FieldName, Name); };
  if (FLinkIndex) {
    const auto it = FLinkIndex->ByName.find(SameTextKey(Name));
    return it != FLinkIndex->ByName.end() && std::any_of(it->second.begin(), it->second.end(), named);
  }
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (named(i)) return true;
  return false;
}

void TORVAO::LookUpResultFields(std::vector<TORVSelectListItem>& FieldRefs) {
  if (FieldRefs.empty()) {
    FieldExists("*", "", false, false, &FResultFieldsOrder, true);
  } else {
    for (TORVSelectListItem& item : FieldRefs) {
      const std::string name = item.AllFields ? "*" : item.FieldName;
      if (item.IsExpression && item.ValueExpr && (!item.ValueExpr->IsAggregated() || FIsAOGroupBy)) {
        TORVFieldLink link;
        link.Expr = std::move(item.ValueExpr);
        const std::size_t left = query::ColumnsLeftForOuterQuery();
        {
          const query::SelectListBinding binding;
          link.Expr->AssignAO(this, nullptr, nullptr);
        }
        if (FIsAOGroupBy && link.Expr->FRootExprNode) query::RefuseAggregatesOfOuterRows(*link.Expr->FRootExprNode, *this);
        link.FieldName = item.Pseudonym.empty() ? query::ExpressionName() : item.Pseudonym;
        link.DisplayName = link.FieldName;
        // Shown by its alias, stored under a name of its own: the alias may
        // be a column's name (SELECT -c2 AS c1 ... beside c1).
        for (int counter = 1; HasLinkNamed(link.FieldName); ++counter)
          link.FieldName = link.DisplayName + "_" + std::to_string(counter);
        // A column left for the outer query has no type yet: nor has the
        // expression, nor one over a derived table's column computed from
        // it (a subquery planned alone types it later).
        if (query::ColumnsLeftForOuterQuery() == left &&
            !(left > 0 && ReadsUntypedColumn(link.Expr->FRootExprNode.get()))) {
          link.FieldType = link.Expr->GetDataType();
          link.FieldSize = link.Expr->GetDataSize();
          link.FieldPrecision = link.Expr->GetPrecision();
        }
        link.AO = this;
        link.IsExpression = true;
        link.IsAggregate = link.Expr->IsAggregated();
        FExpressionsExists = true;
        FResultFieldsOrder.push_back(FieldCount());
        // Operators above refer to the computed column by its name.
        if (!FIsAOGroupBy) {
          item.IsExpression = false;
          item.FieldName = link.FieldName;
        }
        FFieldLinks.push_back(std::move(link));
        if (FLinkIndex) IndexLink(FieldCount() - 1);
        continue;
      }
      const size_t before = FResultFieldsOrder.size();
      const std::int32_t n = FieldExists(name, item.TableName, false, false, &FResultFieldsOrder, true);
      if (n == 0) throw EORVException(ORVErCannotFindFieldInLookUpResultFields, "Cannot find field %s", {name});
      if (name == "*") continue;
      // An ambiguous unqualified column takes its first match.
      FResultFieldsOrder.resize(before + 1);
      TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(FResultFieldsOrder.back()));
      link.DisplayName = item.Pseudonym.empty() ? name : item.Pseudonym;
      if (FLinkIndex) IndexLink(FResultFieldsOrder.back(), true);
    }
  }
}

void TORVAO::SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) {
  {
    // Every operator of the tree without an index gets one for the
    // lookups, and loses it again afterwards. A short list of columns is
    // looked up faster than the indexes of a wide tree are built.
    std::vector<TORVAO*> indexed;
    struct Drop {
      std::vector<TORVAO*>& aos;
      ~Drop() {
        for (TORVAO* ao : aos) ao->FLinkIndex.reset();
      }
    } drop{indexed};
    const bool wide = FieldRefs.empty() || FieldRefs.size() > static_cast<size_t>(kLinksComparedDirectly) ||
                      std::any_of(FieldRefs.begin(), FieldRefs.end(), [](const auto& item) { return item.AllFields; });
    for (std::vector<TORVAO*> pending{this}; wide && !pending.empty();) {
      TORVAO* ao = pending.back();
      pending.pop_back();
      if (!ao->FLinkIndex && ao->FieldCount() > kLinksComparedDirectly) {
        indexed.push_back(ao);
        ao->FLinkIndex = std::make_unique<LinkIndex>();
        for (std::int32_t i = 0; i < ao->FieldCount(); ++i) ao->IndexLink(i);
      }
      for (TORVAO* input : {ao->LeftAO(), ao->RightAO()})
        if (input) pending.push_back(input);
    }
    LookUpResultFields(FieldRefs);
  }
  std::string distinct;
  for (std::int32_t no : FResultFieldsOrder) {
    TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(no));
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    if (bDistinct) distinct += (distinct.empty() ? "" : ";") + link.FieldName;
  }
  if (bDistinct) ApplyDistinct(distinct);
  FHasSetResultFields = true;
}

void TORVAO::RememberLookups(bool On) {
  if (!On)
    FLookups.reset();
  else if (!FLookups)
    FLookups = std::make_unique<std::unordered_map<std::string, std::vector<std::int32_t>>>();
}

std::int32_t TORVAO::FindNamedApart(const std::string& FieldName, const std::string& TableName,
                                    bool ScanOnlyVisibleFields, bool UnhideChildrenOnly,
                                    std::vector<std::int32_t>* FieldNumbers, bool Unhide) {
  // Each level of a join chain would otherwise ask both its inputs, down to
  // the stored tables, for every column a statement names.
  auto namedApart = [](const TORVAO& ao) {
    return ao.FLinkNamesDistinct && ao.FPlainSplit >= 0 && !ao.FNamesItsOwn && !ao.FLookups && !ao.FIsAOTable;
  };
  if (!namedApart(*this) || FieldName == "*" || (!TableName.empty() && AnswersTo(TableName))) return -1;
  std::int32_t top = -1;
  for (std::int32_t i = 0; i < FieldCount() && top < 0; ++i)
    if (SameText(FFieldLinks[static_cast<size_t>(i)].FieldName, FieldName)) top = i;
  if (top < 0 || (ScanOnlyVisibleFields && FFieldLinks[static_cast<size_t>(top)].IsHidden)) return -1;
  // Down the links that carry it, each where its join's plain split puts
  // it (the one link a lookup through the inputs finds), to the stored
  // table's link of that name: the table's qualifier decides.
  TORVAO* ao = this;
  std::int32_t no = top;
  for (int depth = 0;; ++depth) {
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
    if (depth > 0 && !SameText(link.FieldName, FieldName)) return -1;
    if (ao->FIsAOTable) {
      if (!link.Dataset || ao->FLeftAO || ao->FRightAO || ao->FLookups) return -1;
      if (!TableName.empty() && !ao->AnswersTo(TableName)) return 0;
      break;
    }
    if (depth > 100000 || link.IsExpression || link.Dataset || !link.AO || link.FieldNo < 0 ||
        link.FieldNo >= link.AO->FieldCount())
      return -1;
    const bool left = link.AO == ao->FLeftAO.get();
    if (left ? !(link.FieldNo < ao->FPlainSplit && no == link.FieldNo)
             : !(link.AO == ao->FRightAO.get() && no == ao->FPlainSplit + link.FieldNo))
      return -1;
    TORVAO* input = link.AO;
    if (!input->FIsAOTable && !namedApart(*input)) return -1;
    if (!TableName.empty() && !input->FIsAOTable && input->AnswersTo(TableName)) return -1;
    ao = input;
    no = link.FieldNo;
  }
  if (Unhide) {
    ao = this;
    no = top;
    for (;;) {
      TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(no)];
      if (ao != this || !UnhideChildrenOnly) link.IsHidden = false;
      if (ao->FIsAOTable) break;
      ao = link.AO;
      no = link.FieldNo;
    }
  }
  if (FieldNumbers) FieldNumbers->push_back(top);
  return 1;
}

std::int32_t TORVAO::FieldExists(const std::string& FieldName, const std::string& TableName,
                                 bool ScanOnlyVisibleFields, bool UnhideChildrenOnly,
                                 std::vector<std::int32_t>* FieldNumbers, bool Unhide) {
  if (FIsAOTable && !TableName.empty() && !AnswersTo(TableName)) return 0;
  if (const std::int32_t told = FindNamedApart(FieldName, TableName, ScanOnlyVisibleFields, UnhideChildrenOnly,
                                               FieldNumbers, Unhide);
      told >= 0)
    return told;
  // Without Unhide the lookup changes nothing, and without
  // ScanOnlyVisibleFields its answer does not depend on what is hidden.
  std::string memoKey;
  if (FLookups && !Unhide && !ScanOnlyVisibleFields) {
    memoKey.reserve(FieldName.size() + TableName.size() + 1);
    memoKey.append(FieldName).push_back('\0');
    memoKey.append(TableName);
    const auto it = FLookups->find(memoKey);
    if (it != FLookups->end()) {
      if (FieldNumbers) FieldNumbers->insert(FieldNumbers->end(), it->second.begin(), it->second.end());
      return static_cast<std::int32_t>(it->second.size());
    }
  }
  // The numbers found go straight to the caller's list, after what it
  // holds, unless they are remembered.
  std::vector<std::int32_t> own;
  std::vector<std::int32_t>& found = FieldNumbers && memoKey.empty() ? *FieldNumbers : own;
  const size_t base = found.size();
  auto take = [&](std::int32_t no, bool unhide) {
    if (std::find(found.begin() + static_cast<std::ptrdiff_t>(base), found.end(), no) != found.end()) return;
    found.push_back(no);
    if (unhide && Unhide && !UnhideChildrenOnly) FFieldLinks[static_cast<size_t>(no)].IsHidden = false;
  };
  // The links of this operator that carry the input's columns `columns`.
  auto takeInputColumns = [&](TORVAO* input, const std::vector<std::int32_t>& columns, bool unhide) {
    for (std::int32_t column : columns) {
      auto carries = [&](std::int32_t i) {
        const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        return link.AO == input && !link.IsExpression && !link.Dataset && link.FieldNo == column;
      };
      auto visit = [&](std::int32_t i) {
        if (!carries(i) || (ScanOnlyVisibleFields && FFieldLinks[static_cast<size_t>(i)].IsHidden)) return;
        take(i, unhide);
      };
      if (FPlainSplit >= 0 && column >= 0) {
        const bool left = input == FLeftAO.get();
        const std::int64_t at = std::int64_t{left ? 0 : FPlainSplit} + column;
        // The one link that carries it, unless it carries something else
        // now (a result table's column): then none does, as a walk finds.
        if ((left ? column < FPlainSplit : input == FRightAO.get()) && at < FieldCount() &&
            carries(static_cast<std::int32_t>(at))) {
          visit(static_cast<std::int32_t>(at));
          continue;
        }
      }
      if (FLinkIndex) {
        const auto it = FLinkIndex->ByInputColumn.find({input, column});
        if (it != FLinkIndex->ByInputColumn.end())
          for (std::int32_t i : it->second) visit(i);
      } else {
        for (std::int32_t i = 0; i < FieldCount(); ++i) visit(i);
      }
    }
  };
  if (FieldName != "*") {
    // Each level of a join tree asks its inputs: a list per level, the
    // thread's spares' room.
    std::vector<std::int32_t> columns;
    SpareLookupLists::Take(columns);
    for (TORVAO* input : {FLeftAO.get(), FRightAO.get()}) {
      if (!input || FNamesItsOwn) continue;
      columns.clear();
      input->FieldExists(FieldName, TableName, false, false, &columns, Unhide);
      takeInputColumns(input, columns, true);
    }
    SpareLookupLists::Give(columns);
    // Inputs let go: the tables they read answer through the links' kept
    // sources.
    if (!FLinkSources.empty() && !TableName.empty() && !AnswersTo(TableName))
      for (size_t i = 0; i < FLinkSources.size() && i < FFieldLinks.size(); ++i) {
        const TORVFieldLink& link = FFieldLinks[i];
        if (link.Dataset && !(ScanOnlyVisibleFields && link.IsHidden) && SameText(FLinkSources[i].second, FieldName) &&
            SameText(FLinkSources[i].first, TableName))
          take(static_cast<std::int32_t>(i), true);
      }
    // Where links are named apart, a link found through an input under
    // this name is the one link of the name: nothing to look for.
    auto namedSo = [&](std::int32_t no) { return SameText(FFieldLinks[static_cast<size_t>(no)].FieldName, FieldName); };
    const bool named =
        FLinkNamesDistinct && std::any_of(found.begin() + static_cast<std::ptrdiff_t>(base), found.end(), namedSo);
    if (!named && (TableName.empty() || AnswersTo(TableName))) {
      // The first link of that name; a column's own name goes before a name
      // it is shown by (SELECT a AS b, b: the second b is the column b).
      std::int32_t first[2] = {-1, -1};  // by field name, by display name
      auto consider = [&](std::int32_t i) {
        const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        if (ScanOnlyVisibleFields && link.IsHidden) return;
        if (SameText(link.FieldName, FieldName)) {
          if (first[0] < 0 || i < first[0]) first[0] = i;
        } else if (SameText(link.DisplayName, FieldName)) {
          if (first[1] < 0 || i < first[1]) first[1] = i;
        }
      };
      if (FLinkIndex) {
        const auto it = FLinkIndex->ByName.find(SameTextKey(FieldName));
        if (it != FLinkIndex->ByName.end())
          for (std::int32_t i : it->second) consider(i);
      } else {
        for (std::int32_t i = 0; i < FieldCount() && first[0] < 0; ++i) consider(i);
      }
      if (first[0] >= 0 || first[1] >= 0) take(first[0] >= 0 ? first[0] : first[1], true);
    }
  } else if (FNamesItsOwn) {
    // Its items, in their order.
    if (TableName.empty() || AnswersTo(TableName))
      for (std::int32_t i = 0; i < FieldCount(); ++i)
        if (!ScanOnlyVisibleFields || !FFieldLinks[static_cast<size_t>(i)].IsHidden) take(i, true);
  } else {
    for (TORVAO* input : {FLeftAO.get(), FRightAO.get()}) {
      if (!input) continue;
      std::vector<std::int32_t> columns;
      input->FieldExists("*", TableName, false, false, &columns, Unhide);
      takeInputColumns(input, columns, !(FIsAOGroupBy && input == FLeftAO.get()));
      if (input == FLeftAO.get() && !FIsAOTable && SameText(TableName, FTableName))
        for (std::int32_t i = 0; i < FieldCount(); ++i)
          if (FFieldLinks[static_cast<size_t>(i)].IsExpression) take(i, true);
    }
    if (!FLeftAO && !FIsAOTable && SameText(TableName, FTableName))
      for (std::int32_t i = 0; i < FieldCount(); ++i)
        if (FFieldLinks[static_cast<size_t>(i)].IsExpression) take(i, true);
    if (FIsAOTable)
      for (std::int32_t i = 0; i < FieldCount(); ++i) take(i, true);
  }
  const auto count = static_cast<std::int32_t>(found.size() - base);
  if (&found == &own) {
    if (FieldNumbers) FieldNumbers->insert(FieldNumbers->end(), own.begin(), own.end());
    if (!memoKey.empty()) FLookups->emplace(std::move(memoKey), std::move(own));
  }
  return count;
}

const std::string& TORVAO::SourceFieldName(std::int32_t FieldNo) {
  // GetFieldName's walk down the links, without a copy at each level.
  TORVAO* ao = this;
  for (;;) {
    if (FieldNo < 0 || FieldNo >= ao->FieldCount())
      InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldName, FieldNo, ao->FieldCount());
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(FieldNo)];
    if (link.Dataset) {
      if (link.Dataset == ao->FResultDataset.IfMade() && !ao->FIsAOTable) return link.FieldName;
      const TORVCursor* cursor = link.Dataset->Handle();
      if (!cursor || !cursor->FFieldDefs || link.FieldNo >= cursor->FFieldDefs->GetCount()) return link.FieldName;
      return cursor->FFieldDefs->GetFieldDef(link.FieldNo)->FName;
    }
    // A derived table's columns go by the names of its select list: the
    // stored column behind an alias is not seen under its own name.
    if (link.IsExpression || !link.AO || ao->FNamesItsOwn) return link.FieldName;
    FieldNo = link.FieldNo;
    ao = link.AO;
  }
}

bool TORVAO::FindFieldInFieldLinks(const std::string& FieldName, std::int32_t& FieldNo) const {
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (SameText(link.FieldName, FieldName) || SameText(link.DisplayName, FieldName)) {
      FieldNo = i;
      return true;
    }
  }
  return false;
}

void TORVAO::AddFieldLink(std::int32_t FieldLinkNo, bool SkipHiddenFields) {
  const TORVFieldLink& source = FLeftAO->FFieldLinks.at(static_cast<size_t>(FieldLinkNo));
  if (FLeftAO->FHasSetResultFields && source.IsHidden && SkipHiddenFields) return;
  AddFieldLinkFrom(FLeftAO.get(), FieldLinkNo);
}

void TORVAO::AddFieldLinkFrom(TORVAO* Input, std::int32_t FieldLinkNo) { AddFieldLinksFrom(Input, &FieldLinkNo, 1); }

void TORVAO::AddFieldLinksFrom(TORVAO* Input, const std::int32_t* FieldLinkNos, std::int32_t Count) {
  if (Count <= 0) return;
  // Made in place, room for all made first (growing as a vector grows: links
  // are also added one at a time): a join copies every link of both inputs.
  // (A link of this operator's own must not move while it is copied.)
  const size_t size = FFieldLinks.size(), count = static_cast<size_t>(Count);
  if (FFieldLinks.capacity() < size + count) FFieldLinks.reserve(std::max(size + count, size * 2 + 1));
  const bool shownNames = Input->FHasSetResultFields;
  for (size_t k = 0; k < count; ++k) {
    const std::int32_t no = FieldLinkNos ? FieldLinkNos[k] : static_cast<std::int32_t>(k);
    const TORVFieldLink& source = Input->FFieldLinks.at(static_cast<size_t>(no));
    TORVFieldLink& link = FFieldLinks.emplace_back();
    link.AO = Input;
    link.FieldNo = no;
    link.IsHidden = source.IsHidden;
    link.FieldName = shownNames && !source.DisplayName.empty() ? source.DisplayName : source.FieldName;
    link.FieldType = source.FieldType;
    link.FieldSize = source.FieldSize;
    link.FieldPrecision = source.FieldPrecision;
    link.BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = source.BLOBCompressionMode;
    link.BLOBBlockSize = source.BLOBBlockSize;
  }
}

void TORVAO::LinkInputColumns(bool SkipHiddenFields) {
  if (FLeftAO->FHasSetResultFields) {
    const std::vector<std::int32_t> order = FLeftAO->FResultFieldsOrder;
    for (std::int32_t no : order) AddFieldLink(no, true);
  } else {
    for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddFieldLink(i, SkipHiddenFields);
  }
}

// --- Name lookups -----------------------------------------------------------------------------------

std::string TORVAO::GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldName, FieldNo, FieldCount());
  const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
  if (link.Dataset) {
    if (link.Dataset == FResultDataset.IfMade() && !FIsAOTable) return link.FieldName;
    const TORVCursor* cursor = link.Dataset->Handle();
    if (!cursor || !cursor->FFieldDefs || link.FieldNo >= cursor->FFieldDefs->GetCount()) return link.FieldName;
    return cursor->FFieldDefs->GetFieldDef(link.FieldNo)->FName;
  }
  if (ApplyOrderBy || link.IsExpression || !link.AO) return link.FieldName;
  return link.AO->GetFieldName(link.FieldNo, false);
}

std::string TORVAO::GetFieldNameByColumnName(const std::string& ColumnName) const {
  std::int32_t no = -1;
  return FindFieldInFieldLinks(ColumnName, no) ? FFieldLinks[static_cast<size_t>(no)].FieldName : std::string();
}

std::string TORVAO::GetFieldNameByColumnNo(std::int32_t ColumnNo) {
  if (ColumnNo < 0 || ColumnNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldName, ColumnNo, FieldCount());
  return FFieldLinks[static_cast<size_t>(ColumnNo)].FieldName;
}

std::string TORVAO::GetFieldNameByVisibleNumber(std::int32_t VisibleFieldNo) {
  std::vector<std::int32_t> visible = FResultFieldsOrder;
  if (visible.empty())
    for (std::int32_t i = 0; i < FieldCount(); ++i)
      if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) visible.push_back(i);
  if (VisibleFieldNo < 0 || VisibleFieldNo >= static_cast<std::int32_t>(visible.size()))
    throw EORVException(ORVErInvalidFieldNumberORDERClause, "Invalid field number in ORDER BY clause: %d",
                        {VisibleFieldNo + 1});
  return FFieldLinks[static_cast<size_t>(visible[static_cast<size_t>(VisibleFieldNo)])].DisplayName;
}

std::int32_t TORVAO::GetFieldNoByVisibleNumber(std::int32_t VisibleFieldNo) const {
  if (FResultFieldsOrder.empty() || VisibleFieldNo < 0 ||
      VisibleFieldNo >= static_cast<std::int32_t>(FResultFieldsOrder.size()))
    return VisibleFieldNo;
  return FResultFieldsOrder[static_cast<size_t>(VisibleFieldNo)];
}

TORVAdvancedFieldType TORVAO::GetFieldType(std::int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldType, FieldNo, FieldCount());
  return FFieldLinks[static_cast<size_t>(FieldNo)].FieldType;
}

std::int32_t TORVAO::GetFieldSize(std::int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldSize, FieldNo, FieldCount());
  return FFieldLinks[static_cast<size_t>(FieldNo)].FieldSize;
}

std::int32_t TORVAO::GetFieldPrecision(std::int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInGetFieldPrecision, FieldNo, FieldCount());
  return FFieldLinks[static_cast<size_t>(FieldNo)].FieldPrecision;
}

// --- Values -----------------------------------------------------------------------------------------

bool TORVAO::IsNullSide(const TORVFieldLink& Link) const {
  return (Link.AO && Link.AO == FLeftAO.get() && FLeftAONull) ||
         (Link.AO && Link.AO == FRightAO.get() && FRightAONull);
}

bool TORVAO::DirectAccess() const { return true; }

void TORVAO::GetFieldValue(TORVVariant& Value, std::int32_t FieldNo, bool AccessToHidden, bool bCopy) {
  if (FieldNo < 0 || FieldNo >= FieldCount())
    InvalidFieldNo(ORVErInvalidFieldNumberInAOGetFieldValue, FieldNo, FieldCount());
  TORVFieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
  if (!link.IsExpression) Value.Clear();
  if (!link.Dataset && !link.AO && !link.IsExpression)
    throw EORVException(ORVErInvalidFieldLink, "Invalid field link: table name = %s, FieldNo = %d",
                        {FTableName, FieldNo});
  if (link.IsHidden && !AccessToHidden)
    throw EORVException(ORVErCannotAccessHiddenFieldInGetFieldValue,
                        "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                        "FieldNo = %d",
                        {FTableName, link.FieldName, link.DisplayName, FieldNo});
  if (link.IsExpression) {
    // Copied into the value's own buffer, which a caller reading row after
    // row keeps.
    TORVVariant* v = link.Expr ? link.Expr->GetValue(true) : nullptr;
    if (v)
      query::CopyValue(Value, *v);
    else
      Value.Clear();
    return;
  }
  if (link.Dataset) {
    if (link.Dataset->Bof() && link.Dataset->Eof()) return;
    link.Dataset->GetFieldValue(Value, link.FieldNo, DirectAccess());
    return;
  }
  if (IsNullSide(link)) return;
  link.AO->GetFieldValue(Value, link.FieldNo, AccessToHidden, bCopy);
}

bool TORVAO::GetFieldDatsetAndFieldNo(TORVTable*& Dataset, std::int32_t& FieldNo) {
  TORVAO* ao = this;
  for (;;) {
    if (FieldNo < 0 || FieldNo >= ao->FieldCount()) return false;
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(FieldNo)];
    if (link.Dataset) {
      Dataset = link.Dataset;
      FieldNo = link.FieldNo;
      return true;
    }
    if (!link.AO || link.IsExpression || ao->IsNullSide(link)) return false;
    FieldNo = link.FieldNo;
    ao = link.AO;
  }
}

query::DirectField query::DirectField::Of(TORVAO& ao, std::int32_t linkNo, const TORVTable* table) {
  TORVTable* dataset = nullptr;
  if (!ao.GetFieldDatsetAndFieldNo(dataset, linkNo) || !dataset || (table && dataset != table) ||
      !dataset->Handle())
    return {};
  const TORVFieldDefs* defs = dataset->Handle()->FFieldDefs.get();
  if (!defs || linkNo < 0 || linkNo >= defs->GetCount()) return {};
  const TORVFieldDef& def = *defs->GetFieldDef(linkNo);
  if (IsBLOBFieldType(def.FBaseFieldType)) return {};
  return {dataset, linkNo, def.FMemoryOffset, def.FMemoryDataSize, def.FBaseFieldType};
}

void query::DirectField::Read(TORVVariant& value) const {
  // An empty dataset has no record: its columns read as null, as
  // GetFieldValue gives them.
  if (Dataset->Bof() && Dataset->Eof()) {
    value.Clear();
    return;
  }
  Read(value, Dataset->GetActiveRecordBuffer());
}

void query::DirectField::Read(TORVVariant& value, const std::uint8_t* record) const {
  if (IsNull(record))
    value.Clear(Type);
  else
    value.SetData(record + Offset, Size, Type, false);
}

void TORVAO::CopyFieldValue(std::int32_t SrcFieldNo, std::int32_t DestFieldNo) {
  const TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(SrcFieldNo));
  TORVTable* source = nullptr;
  std::int32_t sourceNo = SrcFieldNo;
  if (!link.IsHidden && !link.IsExpression && GetFieldDatsetAndFieldNo(source, sourceNo) &&
      !(source->Bof() && source->Eof())) {
    // Record buffer to record buffer.
    source->CopyFieldValue(sourceNo, DirectAccess(), FResultDataset.get(), DestFieldNo);
    return;
  }
  GetFieldValue(FValue, SrcFieldNo, true, false);
  FResultDataset->SetFieldValue(FValue, DestFieldNo, true);
  FValue.Clear();
}

void TORVAO::ApplyDistinct(const std::string& DistinctFields) {
  std::vector<std::string> names;
  FillFieldNames(names, DistinctFields);
  FDistinctApplied = !names.empty();
  if (!FDistinctApplied) return;
  FDistinctFields = DistinctFields;
  FDistinctFieldCount = static_cast<std::int32_t>(names.size());
  // The keys are the result's columns: a hidden link of the same name (a
  // base column an output expression is named after) is no key.
  FDistinctFieldsMap.assign(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    std::int32_t found = -1;
    for (std::int32_t no : FResultFieldsOrder)
      if (SameText(FFieldLinks.at(static_cast<size_t>(no)).FieldName, names[i])) {
        found = no;
        break;
      }
    for (std::int32_t k = 0; k < FieldCount() && found < 0; ++k)
      if (SameText(FFieldLinks[static_cast<size_t>(k)].FieldName, names[i])) found = k;
    FDistinctFieldsMap[i] = std::max(found, 0);
  }
}
