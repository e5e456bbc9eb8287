// The bounded selection of TOP under an order: one pass over the input
// keeps the first rows of the order, which are then written in order. A
// whole ordered result sorted in memory and written in order, and rows
// written straight to the result's cursor. The bytes of a value, by which
// DISTINCT and grouping find equal values.
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

#include "db/core/ORVStoredForms.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/query/ORVRelationalAlgebraDistinct.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVLentVector.h"
#include "db/storage/ORVPathCounts.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVMemEngine.h"
#include "db/storage/ORVTempEngine.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

namespace {

// The memory a selection may keep, counted from the columns' declared
// sizes; a larger one sorts through an index instead.
constexpr std::int64_t kTopSelectionBytes = std::int64_t{32} << 20;

std::int64_t ValueBytes(const TORVFieldLink& link) {
  const std::int64_t size = std::max<std::int32_t>(link.FieldSize, 8);
  return (link.FieldType == aftWideString ? 2 * size : size) + 32;
}

// A field of a result's row copied byte for byte from the record a walk
// hands out (FillRowsDirect); no Source for one copied by value.
struct RecordCopy {
  TORVTable* Source = nullptr;
  query::StoredBytes Bytes;
  // An 8-bit text whose bytes past its end need not be copied: a
  // temporary result's row is all zeros after InternalInitRecord (no
  // defaults) and its value ends at its first zero byte.
  bool Text = false;
};

// Copies field `c` of `record` into `row`: its null flag and, unless null,
// its value, a text's bytes only up to its end. Returns the bytes written
// at c.Bytes.ToOffset: none for a null value, except that when `ZeroNull`
// (a row not cleared beforehand) a null fixed-size value is written as its
// zeros. It runs for every field of every row: inline, and a template so
// that each caller's loop keeps only the branches it takes.
template <bool ZeroNull>
inline std::int32_t CopyRecordField(const RecordCopy& c, const std::uint8_t* record, std::uint8_t* row) {
  const bool null = TORVCursor::CheckNullFlag(c.Bytes.From, record);
  SetNullFlag(null, c.Bytes.To, row);
  const std::uint8_t* from = record + c.Bytes.FromOffset;
  std::uint8_t* at = row + c.Bytes.ToOffset;
  if (c.Text) {
    const std::size_t size =
        null ? 0 : strnlen(reinterpret_cast<const char*>(from), static_cast<std::size_t>(c.Bytes.Size));
    std::memcpy(at, from, size);
    return static_cast<std::int32_t>(size);
  }
  if (null) {
    if constexpr (!ZeroNull) return 0;
    std::memset(at, 0, static_cast<std::size_t>(c.Bytes.Size));
  } else if (c.Bytes.Size == 4) {  // most fixed-size fields are integers: copied without a call
    std::memcpy(at, from, 4);
  } else {
    std::memcpy(at, from, static_cast<std::size_t>(c.Bytes.Size));
  }
  return c.Bytes.Size;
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
                           std::vector<const TORVExpression*> Exprs, bool Subqueries) {
  TORVAO* walked = this;
  if (!FIsAOTable) {
    if (!FLeftAO || FRightAO || FIsMaterialized || !FLeftAO->FIsAOTable ||
        (!dynamic_cast<TORVAOTableExpr*>(this) && !dynamic_cast<TORVAOSQLTopRowCount*>(this)))
      return false;
    walked = FLeftAO.get();
  }
  TORVTable* table = walked->FResultDataset.get();
  if (!table) return false;
  // The fields read, as a hint to the walk. A subquery may read this very
  // table while the walk lends out its storage's buffers: the storage lets
  // a visitor scan the table again (the inner scan reads into buffers of
  // its own), and the subquery reads the visited row through the table's
  // shown record, but only callers that read rows and nothing more ask so.
  TORVLentVector<std::int32_t, TORVLentUse::ReadFields> lent;
  std::vector<std::int32_t>& fieldNos = lent.Items;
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
      plain = Subqueries;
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
  const std::vector<std::int32_t>& stored = FStoredLinks;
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
  // In a walk of the base table's records a sort value that is a field of
  // that table is read as GetFieldValue reads it, but linked to the record
  // rather than copied: most rows are compared and passed over, and a row
  // kept copies its values (capture). No operator of such a walk stands
  // for a null side.
  std::vector<query::DirectField> direct;
  for (const SortKey& key : FTopKeys) direct.push_back(query::DirectField::Of(*key.Source, key.LinkNo));
  bool walking = false;
  auto readKey = [&](size_t k) {
    if (walking && direct[k])
      direct[k].Read(*scratch[k]);
    else
      FTopKeys[k].Source->GetFieldValue(*scratch[k], FTopKeys[k].LinkNo, true, false);
  };
  // Once the selection is full, most rows of a walk come after the last
  // one kept: their sort fields are compared with its values where they
  // lie in the record, in the order Compare gives them (nulls first), and
  // such a row is passed over without reading a value. A key whose kept
  // value is of another type leaves the row to the compare below.
  const TORVTable* walkedTable = nullptr;
  for (const query::DirectField& d : direct) {
    walkedTable = d && (!walkedTable || walkedTable == d.Dataset) ? d.Dataset : nullptr;
    if (!walkedTable) break;
  }
  // The sort values of the last row kept (null data: a null value;
  // `usable` false: one of another type), taken again whenever it changes.
  struct LastKey {
    const char* Data;
    std::int32_t Size;
  };
  std::vector<LastKey> last(keyCount);
  bool usable = false;
  auto takeLast = [&] {
    usable = true;
    for (size_t k = 0; k < keyCount; ++k) {
      const TORVVariant& kept = cell(heap.front().Slot, k);
      usable = usable && (kept.IsNull() || kept.DataType() == direct[k].Type);
      last[k] = {kept.IsNull() ? nullptr : kept.pData(), kept.DataSize()};
    }
  };
  // -1: the record's keys come before the last row's; 1: after; 0: equal.
  auto compareStored = [&](const std::uint8_t* record) {
    for (size_t k = 0; k < keyCount; ++k) {
      const query::DirectField& d = direct[k];
      const bool recordNull = d.IsNull(record), keptNull = last[k].Data == nullptr;
      const int r = recordNull || keptNull ? (recordNull == keptNull ? 0 : recordNull ? -1 : 1)
                                           : CompareSizedValuesForOrder(record + d.Offset, d.Size, last[k].Data,
                                                                        last[k].Size, d.Type,
                                                                        FTopKeys[k].CaseInsensitive);
      if (r != 0) return FTopKeys[k].Descending ? -r : r;
    }
    return 0;
  };
  std::int64_t seq = 0;
  auto take = [&] {
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) return;
    if (walking && walkedTable && usable && compareStored(walkedTable->GetActiveRecordBuffer()) >= 0) {
      ++seq;
      return;
    }
    for (size_t k = 0; k < keyCount; ++k) readKey(k);
    if (static_cast<std::int64_t>(heap.size()) < Keep) {
      const size_t slot = heap.size();
      for (size_t c = 0; c < width; ++c) cells.emplace_back();
      errors.emplace_back();
      capture(slot);
      heap.push_back({slot, seq++});
      std::push_heap(heap.begin(), heap.end(), before);
      if (static_cast<std::int64_t>(heap.size()) == Keep) takeLast();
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
    takeLast();
  };
  if (Keep > 0) {
    // The rows straight off the base table where they can be read so (in
    // the order First and Next give them, so ties keep the same rows).
    std::vector<std::pair<TORVAO*, std::int32_t>> links;
    for (const SortKey& key : FTopKeys) links.emplace_back(key.Source, key.LinkNo);
    for (const std::int32_t no : stored) links.emplace_back(this, no);
    walking = true;
    const bool visited = VisitBaseRows(
        [&](const TORVPageItemID&) {
          take();
          return true;
        },
        links, {FFilterExpr.get()});
    walking = false;
    for (const std::unique_ptr<TORVVariant>& v : scratch) v->Clear();
    if (!visited)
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

// --- Rows written straight to the result's cursor ---------------------------------------------------

void TORVAO::CopyFieldValueInto(std::int32_t SrcFieldNo, std::int32_t DestFieldNo, std::uint8_t* Buffer) {
  // The result table being filled is made and open.
  TORVCursor& to = *FResultDataset.IfMade()->Handle();
  const TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(SrcFieldNo));
  TORVTable* source = nullptr;
  std::int32_t sourceNo = SrcFieldNo;
  if (!link.IsHidden && !link.IsExpression && GetFieldDatsetAndFieldNo(source, sourceNo) &&
      !(source->Bof() && source->Eof()) && source->Handle()) {
    TORVCursor& from = *source->Handle();
    // During a visit the active record lies in the storage's buffers: the
    // cursor is not left pointing there.
    query::CursorBufferScope reading(from, source->GetActiveRecordBuffer());
    to.FCurrentRecordBuffer = Buffer;
    from.CopyFieldValue(sourceNo, DirectAccess(), to, DestFieldNo);
    return;
  }
  // An expression's value goes from its node to the row without a copy.
  if (link.IsExpression && link.Expr) {
    if (TORVVariant* v = link.Expr->GetValue(true)) {
      to.SetFieldValue(*v, DestFieldNo, Buffer, true);
      return;
    }
  }
  GetFieldValue(FValue, SrcFieldNo, true, false);
  to.SetFieldValue(FValue, DestFieldNo, Buffer, true);
  // A small value's buffer serves the next row; a large one is let go.
  constexpr std::int32_t kKeptValueBytes = 64;
  if (FValue.DataSize() > kKeptValueBytes) FValue.Clear();
}

TORVAO::TResultRows::~TResultRows() {
  if (Cursor && Buffer) Cursor->FreeRecordBuffer(Buffer);
}

bool TORVAO::StartResultRows(TResultRows& Rows) {
  TORVTable* table = FResultDataset.get();
  TORVCursor* to = table ? table->Handle() : nullptr;
  if (!to || !to->FFieldDefs || !table->Temporary() || !FTopKeys.empty() || FTopRowCount >= 0 || FOrderLimit >= 0 ||
      FDistinctApplied)
    return false;
  std::vector<std::int32_t> stored = FStoredLinks;
  const TORVFieldDefs& defs = *to->FFieldDefs;
  if (stored.empty() || defs.GetCount() != static_cast<std::int32_t>(stored.size())) return false;
  for (std::int32_t f = 0; f < defs.GetCount(); ++f)
    if (IsBLOBFieldType(defs.GetFieldDef(f)->FBaseFieldType)) return false;
  auto* local = dynamic_cast<TORVLocalCursor*>(to);
  auto* appender = local ? dynamic_cast<TORVTemporaryTableData*>(local->FTableData) : nullptr;
  Rows.Cursor = to;
  Rows.Buffer = to->AllocateRecordBuffer();
  Rows.Appender = appender && appender->CanAppendRecords() ? appender : nullptr;
  Rows.Stored = std::move(stored);
  return true;
}

void TORVAO::AddResultRow(TResultRows& Rows) {
  TORVCursor& to = *Rows.Cursor;
  query::CursorBufferScope scope(to, Rows.Buffer);
  to.InternalInitRecord(Rows.Buffer, true);
  for (size_t d = 0; d < Rows.Stored.size(); ++d)
    CopyFieldValueInto(Rows.Stored[d], static_cast<std::int32_t>(d), Rows.Buffer);
  if (!(Rows.Appender && Rows.Appender->AppendRecord(to))) query::InsertThroughCursor(to, Rows.Buffer);
}

bool TORVAO::FillRowsDirect() {
  TORVTable& table = *FResultDataset;
  TORVCursor* handle = table.Handle();
  // A DISTINCT result is judged here only in memory (DistinctRecords) and
  // without an offset: the offset counts distinct rows alone.
  if (!handle || !handle->FFieldDefs || !FTopKeys.empty() || FTopRowCount >= 0 || FOrderLimit >= 0 ||
      (FDistinctApplied && (!FDistinctRecords || FFirstRowNo > 0)))
    return false;
  query::DistinctRecords* judged = FDistinctApplied ? FDistinctRecords.get() : nullptr;
  // A temporary result, the statement's or an input's for its parent,
  // ordered or not: no one sees the table before it is full.
  const bool result = table.Temporary();
  const bool intoMemory = !FIntoInPlaceName.empty() && !IsOrderRequested();
  if (!result && !intoMemory) return false;
  TORVCursor& to = *handle;
  const std::vector<std::int32_t>& stored = FStoredLinks;
  const TORVFieldDefs& defs = *to.FFieldDefs;
  if (stored.empty() || defs.GetCount() != static_cast<std::int32_t>(stored.size())) return false;
  for (std::int32_t f = 0; f < defs.GetCount(); ++f)
    if (IsBLOBFieldType(defs.GetFieldDef(f)->FBaseFieldType)) return false;

  struct Buffer {
    TORVCursor& cursor;
    std::uint8_t* data = cursor.AllocateRecordBuffer();
    ~Buffer() { cursor.FreeRecordBuffer(data); }
  } row{to};
  query::CursorBufferScope scope(to, row.data);
  // A temporary result that stores a record as its post would is appended
  // to without the post's work per row.
  auto* toLocal = dynamic_cast<TORVLocalCursor*>(&to);
  auto* appender = toLocal ? dynamic_cast<TORVTemporaryTableData*>(toLocal->FTableData) : nullptr;
  if (appender && !appender->CanAppendRecords()) appender = nullptr;
  // So is a memory table built in place (INTO MEMORY).
  auto* toMemory = toLocal && !appender ? dynamic_cast<TORVMemoryTableData*>(toLocal->FTableData) : nullptr;
  if (toMemory && !toMemory->CanAppendRecords()) toMemory = nullptr;
  // A row DISTINCT finds among those taken goes no further.
  auto store = [&] {
    if (judged && judged->Contains(row.data)) return;
    const bool appended = appender ? appender->AppendRecord(to) : toMemory && toMemory->AppendRecord(to);
    if (!appended) query::InsertThroughCursor(to, row.data);
    if (judged) judged->TakeLast();
  };
  // Whether the result takes the current row: it passes the filter and
  // is not one of the first rows skipped.
  std::int64_t accepted = 0;
  auto accept = [&] {
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) return false;
    ++accepted;
    return FFirstRowNo <= 0 || accepted >= FFirstRowNo;
  };
  auto take = [&] {
    if (!accept()) return;
    to.InternalInitRecord(row.data, true);
    for (size_t d = 0; d < stored.size(); ++d)
      CopyFieldValueInto(stored[d], static_cast<std::int32_t>(d), row.data);
    store();
  };
  // In a walk of one table's records, the fields CopyFieldValue would copy
  // byte for byte (same type and size, no BLOB) are found once and copied
  // straight from the record the walk hands out; the rest go as above.
  const bool clearedRows = appender && to.FTemporary;
  std::vector<RecordCopy> copies(stored.size());
  for (size_t d = 0; d < stored.size(); ++d) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(stored[d])];
    TORVTable* source = nullptr;
    std::int32_t no = stored[d];
    if (link.IsHidden || link.IsExpression || !GetFieldDatsetAndFieldNo(source, no)) continue;
    auto* from = dynamic_cast<TORVLocalCursor*>(source->Handle());
    const TORVFieldDefs* fromDefs =
        from ? (DirectAccess() ? from->FFieldDefs.get() : from->FVisibleFieldDefs.get()) : nullptr;
    const TORVFieldDefs* toVisible = to.FVisibleFieldDefs.get();
    if (!fromDefs || !from->FFieldDefs || !toVisible || no < 0 || no >= fromDefs->GetCount() ||
        static_cast<std::int32_t>(d) >= toVisible->GetCount())
      continue;
    const std::int32_t fromNo = DirectAccess() ? no : fromDefs->GetFieldDef(no)->FFieldNoReference;
    const std::int32_t toNo = toVisible->GetFieldDef(static_cast<std::int32_t>(d))->FFieldNoReference;
    const query::StoredBytes bytes = query::StoredBytesOf(*from->FFieldDefs, fromNo, defs, toNo);
    if (bytes.From >= 0)
      copies[d] = {source, bytes,
                   clearedRows && dbcore::IsText8Type(from->FFieldDefs->GetFieldDef(fromNo)->FBaseFieldType)};
  }
  // Calls put(d, copy, record) for each field of the row, with the record
  // its copy reads: its source's active one, found once for the fields of
  // one source; null for a field copied by value or a source with no
  // record. False when a put is.
  auto eachField = [&](auto&& put) {
    TORVTable* source = nullptr;
    const std::uint8_t* record = nullptr;
    for (size_t d = 0; d < copies.size(); ++d) {
      const RecordCopy& c = copies[d];
      if (c.Source != source) {
        source = c.Source;
        record = source && !(source->Bof() && source->Eof()) ? source->GetActiveRecordBuffer() : nullptr;
      }
      if (!put(d, c, record)) return false;
    }
    return true;
  };
  // A row whose every field is copied from a record goes to the result as
  // the bytes copied (its extents), the rest of the row left as it was: the
  // result takes it as zero, so a wide column's zeros after a short value
  // are neither cleared here nor searched for when the row is packed.
  // DISTINCT judges the whole row, so it is made in full.
  bool byExtents =
      !judged && clearedRows && std::all_of(copies.begin(), copies.end(), [](const RecordCopy& c) { return c.Source; });
  const std::int32_t flagBytes = (defs.GetCount() + 7) / 8;
  std::vector<TORVTemporaryRecordManager::TExtent> extents;
  // Every field null, as a new row (most rows have a byte of flags).
  auto allNull = [flagBytes](std::uint8_t* flags) {
    if (flagBytes == 1)
      flags[0] = 0xFF;
    else
      std::memset(flags, 0xFF, static_cast<std::size_t>(flagBytes));
  };
  auto appendByExtents = [&] {
    allNull(row.data);
    extents.assign(1, {0, flagBytes});
    const bool copied = eachField([&](size_t, const RecordCopy& c, const std::uint8_t* record) {
      if (!record) return false;
      const std::int32_t size = CopyRecordField<false>(c, record, row.data);
      if (size == 0) return true;  // null or empty: the row's zeros
      // Fields that follow each other in the row make one extent: the
      // result packs the row in one pass over fewer extents.
      if (extents.back().End == c.Bytes.ToOffset)
        extents.back().End += size;
      else
        extents.push_back({c.Bytes.ToOffset, c.Bytes.ToOffset + size});
      return true;
    });
    // Not taken (extents out of order, a bitmap to keep): this and later
    // rows go whole.
    return copied && (byExtents = appender->AppendRecordOfExtents(to, extents));
  };
  // A row whose fields follow each other from the flags on, every one of
  // a fixed size but a last text, is the record of its first bytes (up to
  // the last value's end) and zeros: it is written straight into the
  // result's record cache, a null fixed-size value as its zeros.
  bool inPlace = byExtents;
  for (size_t d = 0; inPlace && d < copies.size(); ++d) {
    const std::int32_t after = d == 0 ? flagBytes : copies[d - 1].Bytes.ToOffset + copies[d - 1].Bytes.Size;
    inPlace = copies[d].Bytes.ToOffset == after && (!copies[d].Text || d + 1 == copies.size());
  }
  auto appendInPlace = [&] {
    std::uint8_t* out = appender->RecordPrefixRoom(to);
    // Bound for the record file: so are all later rows.
    if (!out) return inPlace = false;
    allNull(out);
    std::int32_t length = flagBytes;
    return eachField([&](size_t, const RecordCopy& c, const std::uint8_t* record) {
             if (!record) return false;
             length = c.Bytes.ToOffset + CopyRecordField<true>(c, record, out);
             return true;
           }) &&
           appender->AppendRecordPrefix(to, length);
  };
  auto takeVisited = [&] {
    if (!accept()) return;
    if (inPlace && appendInPlace()) return;
    if (byExtents && appendByExtents()) return;
    to.InternalInitRecord(row.data, true);
    eachField([&](size_t d, const RecordCopy& c, const std::uint8_t* record) {
      if (record)
        CopyRecordField<false>(c, record, row.data);
      else
        CopyFieldValueInto(stored[d], static_cast<std::int32_t>(d), row.data);
      return true;
    });
    store();
  };
  // A temporary result reads a base table's rows (a range's or a
  // filter's too) straight off the storage, in the order First and Next
  // give them: a filtered table is then tested in one pass rather than
  // searched again from each row it passed. So does a table filled under
  // another name when it is not the table read (a walk must not see its
  // own table change); a table operator's own dataset is stepped.
  auto fillsAnother = [&] {
    const auto* read = FLeftAO && FLeftAO->FResultDataset
                           ? dynamic_cast<TORVLocalCursor*>(FLeftAO->FResultDataset->Handle())
                           : nullptr;
    return read && toLocal && read->FTableData && read->FTableData != toLocal->FTableData;
  };
  std::vector<std::pair<TORVAO*, std::int32_t>> links;
  for (const std::int32_t no : stored) links.emplace_back(this, no);
  if (FIsAOTable || !(result || fillsAnother()) || !VisitBaseRows(
                                   [&](const TORVPageItemID&) {
                                     takeVisited();
                                     return true;
                                   },
                                   links, {FFilterExpr.get()}, result)) {
    // An operator that shows its input tables' records reads them as a
    // walk's; only into a temporary result, which no input reads.
    if (!FIsAOTable && result && VisitOwnRows(takeVisited)) return true;
    for (First(); !GetEof(); Next()) take();
  }
  return true;
}

// --- An ordered result sorted in place ----------------------------------------------------------------

namespace {

// The order of the 64-bit image of an integer, date or time value is the
// order CompareValueBuffersForOrder gives the values of that type; false
// for other types.
bool OrderedImage(TORVBaseFieldType type, const std::uint8_t* data, std::uint64_t& image) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  auto load = [data](auto value) {
    std::memcpy(&value, data, sizeof value);
    return value;
  };
  switch (type) {
    case bftSignedInt8: image = static_cast<std::uint64_t>(std::int64_t{load(std::int8_t{})}) ^ kSign; return true;
    case bftSignedInt16: image = static_cast<std::uint64_t>(std::int64_t{load(std::int16_t{})}) ^ kSign; return true;
    case bftSignedInt32:
    case bftDate:
    case bftTime: image = static_cast<std::uint64_t>(std::int64_t{load(std::int32_t{})}) ^ kSign; return true;
    case bftSignedInt64: image = static_cast<std::uint64_t>(load(std::int64_t{})) ^ kSign; return true;
    case bftUnsignedInt8: image = load(std::uint8_t{}); return true;
    case bftUnsignedInt16: image = load(std::uint16_t{}); return true;
    case bftUnsignedInt32: image = load(std::uint32_t{}); return true;
    default: return false;
  }
}

}  // namespace

bool TORVAO::SortRowsInPlace() {
  TORVTable& table = *FResultDataset;
  auto* cursor = dynamic_cast<TORVLocalCursor*>(table.Handle());
  auto* data = cursor ? dynamic_cast<TORVTemporaryTableData*>(cursor->FTableData) : nullptr;
  if (!(FIsRootAO || FSortInPlaceUpTo > 0) || !table.Temporary() || !data || !cursor->FFieldDefs ||
      !IsOrderRequested() || !data->FIndexManager || !data->FIndexManager->FOpenIndexList.empty())
    return false;
  TORVTemporaryRecordManager& records = data->Records();
  const std::int64_t count = records.FRecordCount;
  if (!records.AllRecordsCached() || (!FIsRootAO && count > FSortInPlaceUpTo)) return false;
  const TORVDatabase* database = Database();
  if (count > (database ? database->SortInPlaceMaxRows() : TORVDatabase::kSortInPlaceMaxRows) ||
      count >= std::int64_t{0xFFFFFFFF})
    return false;

  // The order's columns as its index would take them: the table's first
  // field of each name, descending (or case-insensitive) where any entry
  // of that name says so.
  // Key: where the value sits in the record; in the row's compact key, a
  // null flag byte at KeyOffset and the value's bytes after it.
  struct Column {
    std::int32_t FieldNo, Offset, Size, KeyOffset;
    TORVBaseFieldType Type;
    bool Descending, CaseInsensitive;
  };
  std::vector<Column> columns;
  std::int32_t keySize = 0;
  const TORVFieldDefs& defs = *cursor->FFieldDefs;
  const TStringList& names = *FResultIndexFieldsList;
  // Each entry's field; entries of one name find the same field (field
  // names are distinct as SameText tells them apart), so the flags of a
  // name are those of its field's entries.
  const int orderEntries = names.Count();
  std::vector<std::int32_t> entryField(static_cast<size_t>(orderEntries), -1);
  for (int i = 0; i < orderEntries; ++i) {
    const std::string name = names.Strings(i);
    // A name spelled as the table spells it is the field; others are compared.
    std::int32_t& fieldNo = entryField[static_cast<size_t>(i)];
    for (std::int32_t f = 0; f < defs.GetCount() && fieldNo < 0; ++f)
      if (defs.GetDef(f)->FName == name) fieldNo = f;
    for (std::int32_t f = 0; f < defs.GetCount() && fieldNo < 0; ++f)
      if (SameText(defs.GetDef(f)->FName, name)) fieldNo = f;
    if (fieldNo < 0) return false;
  }
  auto flagged = [&](const TStringList* list, std::int32_t fieldNo, const char* flag) {
    for (int i = 0; i < orderEntries && list && i < list->Count(); ++i)
      if (entryField[static_cast<size_t>(i)] == fieldNo && list->Strings(i) == flag) return true;
    return false;
  };
  for (int i = 0; i < orderEntries; ++i) {
    const std::int32_t fieldNo = entryField[static_cast<size_t>(i)];
    const TORVFieldDef& def = *defs.GetFieldDef(fieldNo);
    // Bytes have no terminator for the value compare to stop at.
    if (IsBLOBFieldType(def.FBaseFieldType) || def.FBaseFieldType == bftBytes || def.FBaseFieldType == bftVarBytes)
      return false;
    columns.push_back({fieldNo, def.FMemoryOffset, def.FMemoryDataSize, keySize, def.FBaseFieldType,
                       flagged(FResultIndexAscDescFieldsList.get(), fieldNo, "DESC"),
                       flagged(FResultIndexCaseInsFieldsList.get(), fieldNo, "NO_CASE")});
    keySize += 1 + def.FMemoryDataSize;
  }
  if (columns.empty()) return false;
  // The records are kept packed: each row's order columns are copied out
  // once, so the compares read fixed places. Too large a copy takes the
  // index path.
  const size_t rowKey = static_cast<size_t>(keySize);
  if (rowKey != 0 && static_cast<std::uint64_t>(count) > SortInPlaceMaxKeyBytes / rowKey) return false;
  std::vector<std::uint8_t> keys(static_cast<size_t>(count) * rowKey + 1);  // + a stop for the last text
  {
    std::vector<std::uint8_t> record(static_cast<size_t>(records.FRecordBufferSize));
    for (std::int64_t r = 0; r < count; ++r) {
      records.ReadRecord(record.data(), r);
      std::uint8_t* key = keys.data() + static_cast<size_t>(r) * rowKey;
      for (const Column& c : columns) {
        key[c.KeyOffset] = TORVCursor::CheckNullFlag(c.FieldNo, record.data()) ? 1 : 0;
        std::memcpy(key + c.KeyOffset + 1, record.data() + c.Offset, static_cast<size_t>(c.Size));
      }
    }
  }
  const std::uint8_t* base = keys.data();

  // Each row's first sort value as an ordered 64-bit image where its type
  // has one (nulls ranked apart, first, or last when descending): most
  // compares end there; equal images, and types without one, compare the
  // values as the index does. Ties keep the order the rows came in.
  struct Entry {
    std::uint64_t Image;
    std::uint32_t Row;
    std::uint32_t Rank;
  };
  const Column& first = columns[0];
  const std::uint8_t zeros[8] = {};
  std::uint64_t probe = 0;
  const bool imaged = OrderedImage(first.Type, zeros, probe);
  std::vector<Entry> entries(static_cast<size_t>(count));
  for (size_t r = 0; r < entries.size(); ++r) {
    const std::uint8_t* key = base + r * rowKey;
    Entry& entry = entries[r];
    entry = {0, static_cast<std::uint32_t>(r), 0};
    if (!imaged) continue;
    const bool isNull = key[first.KeyOffset] != 0;
    if (!isNull) OrderedImage(first.Type, key + first.KeyOffset + 1, entry.Image);
    if (first.Descending) entry.Image = ~entry.Image;
    entry.Rank = isNull != first.Descending ? 0 : 1;
  }
  const size_t firstCompared = imaged ? 1 : 0;
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    if (a.Image != b.Image) return a.Image < b.Image;
    const std::uint8_t* x = base + a.Row * rowKey;
    const std::uint8_t* y = base + b.Row * rowKey;
    for (size_t k = firstCompared; k < columns.size(); ++k) {
      const Column& c = columns[k];
      int r = CompareValueBuffersForOrder(x + c.KeyOffset + 1, y + c.KeyOffset + 1, c.Type, c.Type,
                                          x[c.KeyOffset] != 0, y[c.KeyOffset] != 0, -1, c.CaseInsensitive);
      if (c.Descending) r = -r;
      if (r != 0) return r < 0;
    }
    return a.Row < b.Row;
  });
  std::vector<std::uint32_t> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].Row;
  std::vector<Entry>().swap(entries);
  std::vector<std::uint8_t>().swap(keys);
  records.ReorderRecords(order);
  // The rows lie in order: no index sorts them again.
  FreeOrderLists();
  ++ORVPathCounts().ResultsSortedInPlace;
  return true;
}
