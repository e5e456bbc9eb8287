// The operators' columns: field links from a select list, column lookup by
// name and qualifier, naming, and reading or copying column values.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/rtl/CodePage.h"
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

// A name's SameText key as bytes: the UTF-8 of its case-folded characters,
// so equal keys are equal names. An ASCII name is folded as it is, a
// short one without an allocation.
std::string FoldedNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      key.clear();
      for (const char32_t folded : SameTextKey(name)) rtl::AppendUtf8(key, folded);
      return key;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

// A hash of a name's SameText key (FoldedNameKey's bytes): names equal
// ignoring case hash alike. An ASCII name is hashed as it is folded,
// without a copy.
std::uint64_t FoldedNameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      hash = 0xcbf29ce484222325ull;
      for (const char k : FoldedNameKey(name)) hash = (hash ^ static_cast<unsigned char>(k)) * 0x100000001b3ull;
      return hash;
    }
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

// One byte of an ASCII name into FoldedNameHash's hash.
std::uint64_t FoldedHashStep(std::uint64_t hash, char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
  return (hash ^ byte) * 0x100000001b3ull;
}

// The links of one starting name while SetFieldNames names them apart: the
// first link, the name's length and folded hash, how many of its names are
// taken and the suffixes that made them.
struct NameGroup {
  std::uint64_t Hash = 0;
  size_t Link = 0, Length = 0;
  int Next = 1;
  bool Ascii = true;
  std::string Suffixes;
};

// What the thread's last naming made of each of its links: the name it
// started from and whether it was hidden, whether a link before it bore
// that name in the first pass, and its names (with their folded hashes)
// after the first pass and after both.
struct NamedLink {
  std::string Source, FirstPass, Final;
  std::uint64_t FirstPassHash = 0, FinalHash = 0;
  bool Hidden = false, Taken = false;
};

struct NamingScratch {
  std::vector<std::uint64_t> Hashes;
  std::vector<std::int32_t> Table, GroupTable;
  std::vector<NameGroup> Groups;
  // The last naming's links: the first `NamedCount` (the rest keep their
  // strings' room for the next), and the first shown link of them whose
  // name was taken in the first pass (none: SIZE_MAX).
  std::vector<NamedLink> Named;
  size_t NamedCount = 0;
  size_t FirstShownTaken = SIZE_MAX;
};

// "Expr" and a GUID, unique in the process.
std::string ExpressionName() { return "Expr" + GUIDToString(CreateCountedGUID()); }

}  // namespace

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
        link.FieldName = item.Pseudonym.empty() ? ExpressionName() : item.Pseudonym;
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
    std::vector<std::int32_t> columns;
    for (TORVAO* input : {FLeftAO.get(), FRightAO.get()}) {
      if (!input || FNamesItsOwn) continue;
      columns.clear();
      input->FieldExists(FieldName, TableName, false, false, &columns, Unhide);
      takeInputColumns(input, columns, true);
    }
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

void TORVAO::SetFieldNames() {
  // NAME, NAME_1, NAME_12, NAME_123, ...: hidden links first, then the rest;
  // each link against the names of the links before it. The links before
  // are found through a table of link numbers by a hash of the folded name
  // (no key string or set node made per name), so most operators, whose
  // names are unique already, learn it in one pass, and a select list of
  // thousands of columns is named in linear time.
  //
  // A link's names depend only on the links up to it: where this list
  // begins as the thread's last named one did (the same names to start
  // from, hidden alike), it is named alike that far. A join of a chain
  // begins with its left input's links, and a statement's joins are named
  // one after the other, so each takes over its input's names and names
  // the rest. Where a link's name was free in the first pass, whether it is
  // hidden changes nothing (it keeps its name, and no shown link met a
  // taken one there).
  //
  // Every join of a statement names its links: the tables are kept for the
  // next one instead of allocated each time (nothing here names another
  // operator meanwhile).
  thread_local NamingScratch scratch;
  const size_t count = FFieldLinks.size();
  std::vector<NamedLink>& named = scratch.Named;
  const bool remember = count >= 2;
  if (remember && named.size() < count) named.resize(count);
  const size_t kept = remember ? std::min(scratch.NamedCount, count) : 0;
  size_t same = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = SourceFieldName(static_cast<std::int32_t>(i));
    TORVFieldLink& link = FFieldLinks[i];
    if (same == i && i < kept && !name.empty()) {
      NamedLink& before = named[i];
      if (before.Source == name && (before.Hidden == link.IsHidden || !before.Taken)) {
        before.Hidden = link.IsHidden;
        if (link.FieldName != before.Final) link.FieldName = before.Final;
        ++same;
        continue;
      }
    }
    if (remember) {
      // What is kept stays true of the links up to `same` alone until this
      // naming is complete (a throw leaves no half-made record behind).
      if (i == same) scratch.NamedCount = same;
      // An expression's name is made anew each time: it starts no run.
      named[i].Source = name;
      named[i].Hidden = link.IsHidden;
    }
    if (&name != &link.FieldName) link.FieldName = name;
    if (link.FieldName.empty()) link.FieldName = ExpressionName();
  }
  if (!remember) return;
  ORVPathCounts().NamesOfLastNaming += same;
  if (scratch.FirstShownTaken >= same) scratch.FirstShownTaken = SIZE_MAX;
  if (same == count) {
    scratch.NamedCount = count;
    return;
  }
  std::vector<std::uint64_t>& hashes = scratch.Hashes;
  std::vector<std::int32_t>& table = scratch.Table;
  std::vector<NameGroup>& groups = scratch.Groups;
  std::vector<std::int32_t>& groupTable = scratch.GroupTable;
  hashes.resize(count);
  for (size_t i = 0; i < same; ++i) hashes[i] = named[i].FirstPassHash;
  for (size_t i = same; i < count; ++i) hashes[i] = FoldedNameHash(FFieldLinks[i].FieldName);
  size_t size = 32;
  while (size < 2 * count) size *= 2;
  table.resize(size);
  const size_t mask = size - 1;
  // The names the pass compares with: the links taken over bear their final
  // names, and in the first pass stand for those they had after it.
  bool firstPass = true;
  auto nameOf = [&](size_t k) -> const std::string& {
    return firstPass && k < same ? named[k].FirstPass : FFieldLinks[k].FieldName;
  };
  // Whether a link before `i` bears its name; its place in the table if not.
  auto takenBefore = [&](size_t i, size_t& place) {
    for (place = hashes[i] & mask; table[place] >= 0; place = (place + 1) & mask) {
      const auto k = static_cast<size_t>(table[place]);
      if (hashes[k] != hashes[i]) continue;
      // Mostly spelt alike: bytes first.
      const std::string &a = nameOf(k), &b = FFieldLinks[i].FieldName;
      if ((a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) || SameText(a, b)) return true;
    }
    return false;
  };
  // The links of one starting name (equal ignoring case) of a pass try the
  // same names in turn (NAME, NAME_1, NAME_12, ...), and a name once taken
  // stays taken in the pass: each link of the name goes on from the first
  // one its predecessors of that name did not find taken. (A group begins
  // after the links taken over: its first names are tried again, as the
  // plain walk tries them.)
  auto groupOf = [&](size_t i) -> NameGroup& {
    const std::string_view name = FFieldLinks[i].FieldName;
    size_t place = hashes[i] & mask;
    for (; groupTable[place] >= 0; place = (place + 1) & mask) {
      NameGroup& group = groups[static_cast<size_t>(groupTable[place])];
      if (group.Hash == hashes[i] && group.Length == name.size() &&
          SameText(std::string_view(FFieldLinks[group.Link].FieldName).substr(0, group.Length), name))
        return group;
    }
    groupTable[place] = static_cast<std::int32_t>(groups.size());
    NameGroup& group = groups.emplace_back();
    group.Hash = hashes[i];
    group.Link = i;
    group.Length = name.size();
    group.Ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return group;
  };
  // One pass over the links after those taken over: with `hiddenOnly` only
  // hidden links are renamed. Whether a shown link bore a name taken before
  // it (in the first pass only those can still share a name with a link
  // before them afterwards).
  auto makeUnique = [&](bool hiddenOnly) {
    std::fill(table.begin(), table.end(), -1);
    // The links taken over, each at the first free place of its hash (a
    // name borne twice is found either way).
    for (size_t k = 0; k < same; ++k) {
      size_t place = hashes[k] & mask;
      while (table[place] >= 0) place = (place + 1) & mask;
      table[place] = static_cast<std::int32_t>(k);
    }
    groups.clear();
    bool grouping = false;
    bool shownTaken = false;
    for (size_t i = same; i < count; ++i) {
      TORVFieldLink& link = FFieldLinks[i];
      size_t place = 0;
      const bool taken = takenBefore(i, place);
      if (hiddenOnly) named[i].Taken = taken;
      if ((!hiddenOnly || link.IsHidden) && taken) {
        if (!grouping) {
          groupTable.assign(size, -1);
          grouping = true;
        }
        NameGroup& group = groupOf(i);
        // The names before `next` were taken: the link starts from the
        // last of them (its own spelling of the name, then the suffixes),
        // and an ASCII name's hash goes on over the bytes appended.
        link.FieldName += group.Suffixes;
        std::uint64_t hash = group.Ascii ? group.Hash : 0;
        for (const char c : group.Suffixes) hash = FoldedHashStep(hash, c);
        int counter = group.Next;
        auto tryNext = [&] {
          char digits[16] = {'_', '1'};
          const std::string_view suffix(
              digits, counter == 1 ? 2 : static_cast<size_t>(std::to_chars(digits, digits + 16, counter).ptr - digits));
          // A byte at a time: a name grows by one or two bytes a try.
          for (const char c : suffix) link.FieldName.push_back(c);
          if (group.Ascii) {
            for (const char c : suffix) hash = FoldedHashStep(hash, c);
            hashes[i] = hash;
          } else {
            hashes[i] = FoldedNameHash(link.FieldName);
          }
        };
        for (tryNext(); takenBefore(i, place); tryNext()) ++counter;
        group.Next = counter + 1;
        group.Suffixes.assign(link.FieldName, group.Length);
      } else if (hiddenOnly && !link.IsHidden && taken && !shownTaken) {
        shownTaken = true;
        if (scratch.FirstShownTaken == SIZE_MAX) scratch.FirstShownTaken = i;
      }
      table[place] = static_cast<std::int32_t>(i);
    }
    return shownTaken;
  };
  // Names the first pass leaves alike are those of shown links that met a
  // name taken before them: without one, the second pass would rename
  // nothing. (Names unique from the start pass through the first unchanged.)
  makeUnique(true);
  for (size_t i = same; i < count; ++i) {
    named[i].FirstPass = FFieldLinks[i].FieldName;
    named[i].FirstPassHash = hashes[i];
  }
  if (scratch.FirstShownTaken != SIZE_MAX) {
    firstPass = false;
    for (size_t k = 0; k < same; ++k) hashes[k] = named[k].FinalHash;
    makeUnique(false);
  }
  for (size_t i = same; i < count; ++i) {
    named[i].Final = FFieldLinks[i].FieldName;
    named[i].FinalHash = hashes[i];
  }
  scratch.NamedCount = count;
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
