// The bounded selection of TOP under an order: one pass over the input
// keeps the first rows of the order, which are then written in order. The
// bytes of a value, by which DISTINCT and grouping find equal values.
#include <algorithm>
#include <deque>
#include <exception>

#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "platform/rtl/StringList.h"

namespace {

// The memory a selection may keep, counted from the columns' declared
// sizes; a larger one sorts through an index instead.
constexpr std::int64_t kTopSelectionBytes = std::int64_t{32} << 20;

std::int64_t ValueBytes(const TORVFieldLink& link) {
  const std::int64_t size = std::max<std::int32_t>(link.FieldSize, 8);
  return (link.FieldType == aftWideString ? 2 * size : size) + 32;
}

}  // namespace

void query::AppendValueBytes(std::string& to, const TORVVariant& value) {
  const bool null = value.IsNull();
  to += static_cast<char>(null ? 0 : 1);
  to += static_cast<char>(value.DataType());
  if (null) return;
  const std::int32_t size = value.DataSize();
  to.append(reinterpret_cast<const char*>(&size), sizeof size);
  if (size > 0) to.append(value.pData(), static_cast<size_t>(size));
}

bool TORVAO::OrderKeysOf(TORVAO& Source, std::vector<SortKey>& Keys) const {
  Keys.clear();
  const TStringList& names = *Source.FResultIndexFieldsList;
  for (int i = 0; i < names.Count(); ++i) {
    std::int32_t no = -1;
    if (!Source.FindFieldInFieldLinks(names.Strings(i), no)) return false;
    if (IsBLOBFieldType(Source.FFieldLinks[static_cast<size_t>(no)].FieldType)) return false;
    const bool desc = i < Source.FResultIndexAscDescFieldsList->Count() &&
                      Source.FResultIndexAscDescFieldsList->Strings(i) == "DESC";
    const bool noCase = i < Source.FResultIndexCaseInsFieldsList->Count() &&
                        Source.FResultIndexCaseInsFieldsList->Strings(i) == "NO_CASE";
    Keys.push_back({&Source, no, desc, noCase});
  }
  return !Keys.empty();
}

void TORVAO::PlanTopSelection() {
  FTopKeys.clear();
  FTopKeep = 0;
  if (FIsAOTable || !FLeftAO || FDistinctApplied) return;
  const std::int64_t offset = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  TORVAO* source = nullptr;
  if (IsOrderRequested() && FTopRowCount >= 0) {
    // This operator's own order under its own TOP.
    source = this;
    FTopKeep = offset + FTopRowCount;
  } else if (IsOrderRequested() && FOrderLimit >= 0) {
    // Its parent reads the first rows of its order only.
    source = this;
    FTopKeep = FOrderLimit;
  } else if (!IsOrderRequested() && FTopRowCount >= 0 && FLeftAO->FIsAOTable && FLeftAO->IsOrderRequested() &&
             !FLeftAO->FDistinctApplied && FLeftAO->FResultDataset && FLeftAO->FResultDataset->Active() &&
             FLeftAO->FResultDataset->IndexName().empty() &&
             !FLeftAO->FResultDataset->IndexExists(*FLeftAO->FResultIndexFieldsList,
                                                   *FLeftAO->FResultIndexAscDescFieldsList,
                                                   *FLeftAO->FResultIndexCaseInsFieldsList)) {
    // TOP over a base table in an order none of its indexes gives: the
    // table is read as stored and this operator sorts.
    source = FLeftAO.get();
    FTopKeep = offset + FTopRowCount;
  }
  if (!source) return;
  std::vector<SortKey> keys;
  if (!OrderKeysOf(*source, keys)) return;
  std::int64_t width = 0;
  for (const SortKey& key : keys) width += ValueBytes(key.Source->FFieldLinks[static_cast<size_t>(key.LinkNo)]);
  for (const TORVFieldLink& link : FFieldLinks) {
    if (link.IsHidden) continue;
    if (IsBLOBFieldType(link.FieldType)) return;
    width += ValueBytes(link);
  }
  if (FTopKeep > kTopSelectionBytes / width) return;
  FTopKeys = std::move(keys);
  // The rows are written in order: no index sorts them again.
  source->FreeOrderLists();
}

bool TORVAO::VisitBaseRows(const std::function<bool(const TORVPageItemID&)>& Row,
                           const std::vector<std::pair<TORVAO*, std::int32_t>>& Links,
                           std::vector<const TORVExpression*> Exprs) {
  TORVAO* walked = this;
  if (!FIsAOTable) {
    if (!FLeftAO || FRightAO || FIsMaterialized || !FLeftAO->FIsAOTable ||
        (!dynamic_cast<TORVAOTableExpr*>(this) && !dynamic_cast<TORVAOSQLTopRowCount*>(this)))
      return false;
    walked = FLeftAO.get();
  }
  TORVTable* table = walked->FResultDataset.get();
  if (!table) return false;
  // The fields read, as a hint to the walk; a subquery may read this very
  // table, whose walk lends out its storage's buffers.
  std::vector<std::int32_t> fieldNos;
  auto addField = [&](TORVAO* ao, std::int32_t no) {
    TORVTable* dataset = nullptr;
    if (ao->GetFieldDatsetAndFieldNo(dataset, no) && dataset == table) fieldNos.push_back(no);
  };
  for (const auto& [ao, no] : Links) {
    const TORVFieldLink& link = ao->FFieldLinks.at(static_cast<size_t>(no));
    if (link.IsExpression)
      Exprs.push_back(link.Expr.get());
    else
      addField(ao, no);
  }
  bool plain = true;
  auto walk = [&](auto& self, const TORVExprNode* node) -> void {
    if (!node || !plain) return;
    if (dynamic_cast<const TORVExprNodeSubquery*>(node)) {
      plain = false;
      return;
    }
    if (const auto* field = dynamic_cast<const TORVExprNodeField*>(node); field && field->LAO)
      addField(field->LAO, field->FFieldNo);
    for (const TORVExprNodePtr& child : node->Children) self(self, child.get());
  };
  for (const TORVExpression* expr : Exprs)
    if (expr) walk(walk, expr->FRootExprNode.get());
  return plain && table->VisitRecords(Row, fieldNos);
}

void TORVAO::FillTopRows(std::int64_t Keep) {
  TORVTable& table = *FResultDataset;
  std::vector<std::int32_t> stored;
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) stored.push_back(i);
  const size_t keyCount = FTopKeys.size();
  const size_t width = keyCount + stored.size();
  // Slot s holds a kept row's sort values, then its stored values, at
  // cells [s * width, (s + 1) * width) (a deque: the values never move);
  // a value that failed to compute is raised only if its row is written.
  std::deque<TORVVariant> cells;
  auto cell = [&](size_t slot, size_t i) -> TORVVariant& { return cells[slot * width + i]; };
  std::vector<std::exception_ptr> errors;
  struct Kept {
    size_t Slot;
    std::int64_t Seq;
  };
  std::vector<Kept> heap;
  // The order of sort values a and b (of one row each): -1, 0 or 1.
  auto compareKeys = [&](auto&& a, auto&& b) {
    for (size_t k = 0; k < keyCount; ++k) {
      const TORVCompareResult r = a(k).Compare(b(k), false, FTopKeys[k].CaseInsensitive, false);
      if (r != cmprEqual) return (r == cmprLower) != FTopKeys[k].Descending ? -1 : 1;
    }
    return 0;
  };
  auto before = [&](const Kept& a, const Kept& b) {
    const int c = compareKeys([&](size_t k) -> TORVVariant& { return cell(a.Slot, k); },
                              [&](size_t k) -> TORVVariant& { return cell(b.Slot, k); });
    return c != 0 ? c < 0 : a.Seq < b.Seq;
  };
  std::vector<std::unique_ptr<TORVVariant>> scratch;
  for (size_t k = 0; k < keyCount; ++k) scratch.push_back(std::make_unique<TORVVariant>());
  TORVVariant value;
  auto capture = [&](size_t slot) {
    for (size_t k = 0; k < keyCount; ++k) cell(slot, k).Assign(*scratch[k], true);
    errors[slot] = nullptr;
    try {
      for (size_t i = 0; i < stored.size(); ++i) {
        GetFieldValue(value, stored[i], true, false);
        cell(slot, keyCount + i).Assign(value, true);
      }
    } catch (...) {
      errors[slot] = std::current_exception();
    }
  };
  std::int64_t seq = 0;
  auto take = [&] {
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) return;
    for (size_t k = 0; k < keyCount; ++k)
      FTopKeys[k].Source->GetFieldValue(*scratch[k], FTopKeys[k].LinkNo, true, false);
    if (static_cast<std::int64_t>(heap.size()) < Keep) {
      const size_t slot = heap.size();
      for (size_t c = 0; c < width; ++c) cells.emplace_back();
      errors.emplace_back();
      capture(slot);
      heap.push_back({slot, seq++});
      std::push_heap(heap.begin(), heap.end(), before);
      return;
    }
    // Only a row before the last one kept enters; on a tie the row read
    // first stays.
    const size_t worst = heap.front().Slot;
    const std::int64_t rowSeq = seq++;
    if (compareKeys([&](size_t k) -> TORVVariant& { return *scratch[k]; },
                    [&](size_t k) -> TORVVariant& { return cell(worst, k); }) >= 0)
      return;
    std::pop_heap(heap.begin(), heap.end(), before);
    capture(heap.back().Slot);
    heap.back().Seq = rowSeq;
    std::push_heap(heap.begin(), heap.end(), before);
  };
  if (Keep > 0) {
    // The rows straight off the base table where they can be read so (in
    // the order First and Next give them, so ties keep the same rows).
    std::vector<std::pair<TORVAO*, std::int32_t>> links;
    for (const SortKey& key : FTopKeys) links.emplace_back(key.Source, key.LinkNo);
    for (const std::int32_t no : stored) links.emplace_back(this, no);
    if (!VisitBaseRows(
            [&](const TORVPageItemID&) {
              take();
              return true;
            },
            links, {FFilterExpr.get()}))
      for (First(); !GetEof(); Next()) take();
  }
  std::sort_heap(heap.begin(), heap.end(), before);
  std::int64_t skip = FTopRowCount >= 0 && FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  std::int64_t written = 0;
  for (const Kept& kept : heap) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (FTopRowCount >= 0 && written >= FTopRowCount) break;
    if (errors[kept.Slot]) std::rethrow_exception(errors[kept.Slot]);
    table.Append();
    try {
      for (size_t i = 0; i < stored.size(); ++i)
        table.SetFieldValue(cell(kept.Slot, keyCount + i), static_cast<std::int32_t>(i), true);
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    ++written;
  }
  FTopRowCount = -1;
}
