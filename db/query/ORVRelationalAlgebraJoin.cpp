// The join operator: cross, inner and outer joins of two inputs, merged on
// sorted keys where the keys allow it.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <utility>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVStoredForms.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "db/storage/ORVSpareVectors.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/rtl/Strings.h"

namespace {

// Keys of two types can be merged when both sides sort in one order that
// the comparison agrees with: numbers with numbers, texts with texts, dates
// and times with each other, or the same type.
int OrderClass(TORVAdvancedFieldType type) {
  if (IsNumericFieldType(type)) return -1;
  if (IsStringFieldType(type)) return -2;
  if (IsDateTimeFieldType(type)) return -3;
  return static_cast<int>(type);
}

// A driving key of type `from` set into a key of the scanned column's type
// `to` keeps its value exactly, so the lookup lands where the merge would.
bool KeepsValue(TORVAdvancedFieldType from, TORVAdvancedFieldType to) {
  const TORVBaseFieldType a = AdvancedFieldTypeToBaseFieldType(from);
  const TORVBaseFieldType b = AdvancedFieldTypeToBaseFieldType(to);
  return a == b || (IsIntegerFieldType(a) && b == bftSignedInt64);
}

// The lookup costs a descent of the index where the merge reads the rows
// in between: it pays once the scanned input has this many times the
// driving input's rows.
constexpr std::int64_t kSeekRatio = 2;
// Driving keys sorted in memory are looked up all at once, the scanned
// index's leaves walked once in key order, and only the records found are
// read: that is cheaper than a merge stepping both inputs row by row
// through their indexes as soon as the scanned input is no smaller.
constexpr std::int64_t kBatchSeekRatio = 1;
// The most driving rows sorted in memory when an index of the driving
// table gives their order already (about 150 bytes a row while the join
// runs; a larger table is walked through its index instead).
constexpr std::int64_t kSortedOverIndexRows = 1 << 16;
// The most rows of a stored table without an index of the join's order
// that are sorted in memory instead of through a temporary index (about 24
// bytes a row while the join runs).
constexpr std::int64_t kSmallInMemoryRows = 1 << 16;

// The most memory a sorted driving input's records are kept in.
constexpr std::uint64_t kKeptDriverBytes = 1 << 20;

// Sorts `items` by the unsigned key `key` gives, keeping the order of equal
// keys: a counting pass for each byte in which the keys differ, least
// significant first (keys of a narrow range, such as record IDs, take a
// few passes).
template <typename T, typename Key>
void SortStableByKey(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  std::uint64_t differ = 0;
  const std::uint64_t first = key(items.front());
  for (const T& item : items) differ |= key(item) ^ first;
  std::vector<T> other(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    if (((differ >> shift) & 0xFF) == 0) continue;
    std::size_t at[257] = {};
    for (const T& item : items) ++at[((key(item) >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) at[b + 1] += at[b];
    for (const T& item : items) other[at[(key(item) >> shift) & 0xFF]++] = item;
    items.swap(other);
  }
}

// A record's address as one number in the order of (page, item): the order
// an index gives rows of equal keys.
std::uint64_t AddressOf(const TORVPageItemID& id) {
  const std::uint64_t page = static_cast<std::uint32_t>(id.PageNo) ^ 0x80000000u;
  return page << 16 | id.PageItemNo;
}

// Rows of one integer key, fewer than kOneKeyRows, sort as single 128-bit
// numbers: the key with its sign flipped, above the record's address and
// the row's number. A step of the sort is then one compare and one move
// instead of a call through the entries' compare, in the same order (by
// key, equal keys by record: no two rows share a record).
using TOneKeySortKey = unsigned __int128;
constexpr std::size_t kOneKeyRows = std::size_t{1} << 16;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// More driving rows than this that come in the order of their records (a
// walk of a table, kept rows) take a stable radix sort of their one key,
// fewer sort as numbers (SortDriverRows).
constexpr std::size_t kFewDriverRows = 64;

TOneKeySortKey OneKeySortKey(std::uint64_t high, std::uint64_t address, std::size_t row) {
  return static_cast<TOneKeySortKey>(high) << 64 | (address << 16 | row);
}
std::int64_t KeyOfSortKey(TOneKeySortKey value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value >> 64) ^ kSignBit);
}
std::uint32_t RowOfSortKey(TOneKeySortKey value) { return static_cast<std::uint32_t>(value & 0xFFFF); }

// The sort keys of a join's few rows lie on the stack; more take a vector.
class TOneKeySortKeys {
 public:
  explicit TOneKeySortKeys(std::size_t n) {
    if (n > kOnStack) large_.resize(n);
    data_ = n > kOnStack ? large_.data() : small_;
  }
  TOneKeySortKeys(const TOneKeySortKeys&) = delete;
  TOneKeySortKeys& operator=(const TOneKeySortKeys&) = delete;
  TOneKeySortKey* data() { return data_; }

 private:
  static constexpr std::size_t kOnStack = 64;
  TOneKeySortKey small_[kOnStack];
  std::vector<TOneKeySortKey> large_;
  TOneKeySortKey* data_;
};

// Sorts `Count` rows of one integer key (`Keys`, a null as (false, 0)) by
// key and record (`IDs`; none: the rows are numbered), null keys left out,
// into `RowKeys`, `RowIDs` and, when `RowsRead`, each row's number there.
void SortOneKeyRows(const std::pair<bool, std::int64_t>* Keys, const TORVPageItemID* IDs, std::size_t Count,
                    bool RowsRead, std::vector<std::int64_t>& RowKeys, std::vector<TORVPageItemID>& RowIDs,
                    std::vector<std::uint32_t>& Rows) {
  TOneKeySortKeys room(Count);
  TOneKeySortKey* sorted = room.data();
  std::size_t n = 0;
  for (std::size_t r = 0; r < Count; ++r)
    if (Keys[r].first)
      sorted[n++] = OneKeySortKey(static_cast<std::uint64_t>(Keys[r].second) ^ kSignBit,
                                  AddressOf(IDs ? IDs[r] : TORVPageItemID{static_cast<std::int32_t>(r), 0}), r);
  std::sort(sorted, sorted + n);
  RowKeys.resize(n);
  RowIDs.resize(n);
  Rows.resize(RowsRead ? n : 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t row = RowOfSortKey(sorted[i]);
    RowKeys[i] = KeyOfSortKey(sorted[i]);
    RowIDs[i] = IDs ? IDs[row] : TORVPageItemID{static_cast<std::int32_t>(row), 0};
    if (RowsRead) Rows[i] = row;
  }
  ++ORVPathCounts().OneKeyRowSorts;
}

bool IsBlobLike(TORVAdvancedFieldType type) {
  const TORVBaseFieldType base = AdvancedFieldTypeToBaseFieldType(type);
  return base == bftBlob || base == bftClob || base == bftWideClob || base == bftBytes || base == bftVarBytes;
}

// Whether the links `nos` of `links` are all of whole-number types.
bool AreIntegerLinks(const std::vector<TORVFieldLink>& links, const std::vector<std::int32_t>& nos) {
  return std::all_of(nos.begin(), nos.end(), [&](std::int32_t no) {
    return IsIntegerFieldType(AdvancedFieldTypeToBaseFieldType(links[static_cast<size_t>(no)].FieldType));
  });
}

// The size of a record buffer of `table`'s cursor and of the fields at its
// start, where its records can be copied and shown (ShowRecord): an open
// table without BLOB fields (a record comes without its BLOB handles).
bool ShowableRecordSizes(TORVTable* table, std::size_t& Size, std::size_t& Fields) {
  const TORVCursor* cursor = table && table->Active() ? table->Handle() : nullptr;
  if (!cursor || !cursor->FFieldDefs || cursor->FBookmarkOffset <= 0 ||
      cursor->FBookmarkOffset > cursor->FRecordBufferSize)
    return false;
  const TORVFieldDefs& defs = *cursor->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) return false;
  Size = static_cast<std::size_t>(cursor->FRecordBufferSize);
  Fields = static_cast<std::size_t>(cursor->FBookmarkOffset);
  return true;
}

// The rows a walk's vectors are made room for before it starts: a small
// table's rows then take no growth of them.
constexpr std::size_t kWalkRows = 16;

// A join sorts, groups and keeps its inputs' rows in a few vectors of each
// kind, taken from the thread's spares for a scope (Borrowed) or for the
// join's life (Take, Give); a join running inside another's scope takes
// vectors of its own.
using storage::Borrowed;
using storage::SpareVectors;

// Empties a join's rows read of an input, keeping the vectors' room.
template <typename Read>
void ResetRead(Read& read) {
  read.Valid = false;
  read.Keys.clear();
  read.IDs.clear();
  read.Records.clear();
  read.RecordSize = 0;
}

// A key column's integer in a walk of one stored table: off the visited
// `Record` where `Field` is a stored integer field of it, else as a value
// read into `Value` (through `Field`, or `ReadValue` where there is none).
// False for a null.
template <typename ReadValue>
bool WalkKey(const query::DirectField& Field, const std::uint8_t* Record, TORVVariant& Value, ReadValue&& readValue,
             std::int64_t& Key) {
  if (Field && Record && IsIntegerFieldType(Field.Type)) {
    if (Field.IsNull(Record)) return false;
    Key = dbcore::LoadInteger(Field.Type, Record + Field.Offset);
    return true;
  }
  if (Field)
    Field.Read(Value);
  else
    readValue(Value);
  if (Value.IsNull()) return false;
  Key = Value.AsInt64();
  return true;
}

// Whether `input` asks for the ascending order of the key columns `names`
// alone, as the join asked it in its constructor.
bool AsksKeyOrder(const TORVAO& input, const std::vector<std::string>& names) {
  if (names.empty() || !input.IsOrderRequested() || !input.FResultIndexAscDescFieldsList ||
      !input.FResultIndexCaseInsFieldsList)
    return false;
  const TStringList& fields = *input.FResultIndexFieldsList;
  if (fields.Count() != static_cast<int>(names.size())) return false;
  // The names come as the join set them, mostly byte for byte.
  for (int i = 0; i < fields.Count(); ++i) {
    const std::string field = fields.Strings(i), order = input.FResultIndexAscDescFieldsList->Strings(i);
    const std::string& name = names[static_cast<size_t>(i)];
    if ((field != name && !SameText(field, name)) || (order != "ASC" && !SameText(order, "ASC"))) return false;
  }
  return true;
}

}  // namespace

void ShowLinkSources(TORVAO& AO, std::int32_t FieldNo) {
  TORVAO* ao = &AO;
  // A chain of links never loops, but a corrupt tree must not hang.
  for (int depth = 0; ao && depth < 100000; ++depth) {
    if (FieldNo < 0 || FieldNo >= ao->FieldCount()) return;
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(FieldNo)];
    if (!link.AO || link.AO == ao || link.IsExpression || link.Dataset) return;
    TORVAO* input = link.AO;
    if (link.FieldNo < 0 || link.FieldNo >= input->FieldCount()) return;
    input->FFieldLinks[static_cast<size_t>(link.FieldNo)].IsHidden = false;
    FieldNo = link.FieldNo;
    ao = input;
  }
}

TORVAOJoin::TORVAOJoin(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild, TORVJoinType JoinType,
                       bool IsNatural, const TORVFields* LeftFields, const TORVFields* RightFields,
                       std::unique_ptr<TORVExpression> JoinCondition)
    : TORVAO(std::move(LeftChild), std::move(RightChild), "", "", true),
      FJoinType(JoinType),
      FJoinCondition(std::move(JoinCondition)) {
  FIsMaterialized = false;
  TakeSpareVectors();
  const TORVFields none;
  const TORVFields& left = LeftFields ? *LeftFields : none;
  const TORVFields& right = RightFields ? *RightFields : none;
  if (FJoinType != ajtCross && !IsNatural && left.ItemCount() != right.ItemCount())
    throw EORVException(ORVErDifferentListLengthsInTORVAOJoin, "Error - different list lengths. L1 = %d, L2 = %d",
                        {left.ItemCount(), right.ItemCount()});
  auto shown = [](const TORVAO& input) {
    return input.FHasSetResultFields && !input.FResultFieldsOrder.empty() ? input.FResultFieldsOrder.size()
                                                                           : input.FFieldLinks.size();
  };
  TakeSpareLinks(shown(*FLeftAO) + shown(*FRightAO));
  LinkColumnsOf(FLeftAO.get());
  LinkColumnsOf(FRightAO.get());
  if (FJoinType != ajtCross) {
    if (IsNatural)
      PairNaturalColumns();
    else
      ResolveKeys(left, right);
  }
  FinishSetUp(false);
}

TORVAOJoin::TORVAOJoin(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild,
                       std::vector<std::int32_t> LeftKeyLinks, std::vector<std::int32_t> RightKeyLinks,
                       bool NamesDistinct)
    : TORVAO(std::move(LeftChild), std::move(RightChild), "", "", true),
      FJoinType(LeftKeyLinks.empty() ? ajtCross : ajtInner) {
  FIsMaterialized = false;
  TakeSpareVectors();
  if (LeftKeyLinks.size() != RightKeyLinks.size())
    throw EORVException(ORVErDifferentListLengthsInTORVAOJoin, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<std::int32_t>(LeftKeyLinks.size()), static_cast<std::int32_t>(RightKeyLinks.size())});
  TakeSpareLinks(static_cast<size_t>(FLeftAO->FieldCount() + FRightAO->FieldCount()));
  LinkColumnsOf(FLeftAO.get());
  LinkColumnsOf(FRightAO.get());
  FFields1 = std::move(LeftKeyLinks);
  FFields2 = std::move(RightKeyLinks);
  // As a lookup of each key column would: shown here and all the way down.
  for (const std::vector<std::int32_t>* keys : {&FFields1, &FFields2})
    for (std::int32_t no : *keys) {
      if (no < 0 || no >= FieldCount())
        throw EORVException(ORVErInvalidFieldNumberInGetFieldName,
                            "Invalid field number - FieldNo = %d, FieldCount = %d", {no, FieldCount()});
      FFieldLinks[static_cast<size_t>(no)].IsHidden = false;
      ShowLinkSources(*this, no);
    }
  OrderKeyPairs();
  FinishSetUp(NamesDistinct);
}

void TORVAOJoin::FinishSetUp(bool NamesDistinct) {
  // Decided after the natural columns were paired: a natural join with a
  // common column is keyed, one without any is a cross join.
  if (FJoinType == ajtInner && FFields1.empty() && !FJoinCondition) FJoinType = ajtCross;
  if (IsCross()) {
    FFields1.clear();
    FFields2.clear();
  }
  FMerge = HasKeys();
  for (size_t i = 0; i < FFields1.size(); ++i) {
    const TORVAdvancedFieldType t1 = FFieldLinks[static_cast<size_t>(FFields1[i])].FieldType;
    const TORVAdvancedFieldType t2 = FFieldLinks[static_cast<size_t>(FFields2[i])].FieldType;
    if (IsBlobLike(t1) || IsBlobLike(t2) || OrderClass(t1) != OrderClass(t2)) FMerge = false;
  }
  // An input limited by TOP keeps its own order, which picks its rows.
  if (FLeftAO->FTopRowCount >= 0 || FRightAO->FTopRowCount >= 0) FMerge = false;
  if (FMerge) {
    // Each input sorted ascending, case-sensitively, on its key columns; a
    // column named twice sorts once (the order is the same).
    for (TORVAO* input : {FLeftAO.get(), FRightAO.get()}) {
      const std::vector<std::int32_t>& keys = input == FLeftAO.get() ? FFields1 : FFields2;
      const int side = input == FLeftAO.get() ? 0 : 1;
      std::vector<std::string>& names = FOrderNames[side];
      names.clear();
      for (std::int32_t no : keys) {
        const std::string name = input->GetFieldName(FFieldLinks[static_cast<size_t>(no)].FieldNo, true);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); }))
          names.push_back(name);
      }
      std::string fields;
      for (const std::string& name : names) fields += (fields.empty() ? "" : ";") + name;
      input->SetIndex(fields, "", "");
      // A small result merges as well in place as through an index;
      // larger ones keep the index, which a driving key can be looked up in.
      if (!input->FIsAOTable) input->FSortInPlaceUpTo = kSmallInMemoryRows;
      if (names.size() == keys.size()) FSortNames[side] = names;
    }
  }
  FDriverKey = std::vector<TORVVariant>(FFields1.size());
  FPreviousKey = std::vector<TORVVariant>(FFields1.size());
  // Distinct names are taken over as their sources give them, and stay.
  if (!NamesDistinct) SetFieldNames();
  FLinkNamesDistinct = NamesDistinct;
}

void TORVAOJoin::LinkColumnsOf(TORVAO* Input) {
  // An input that chose its columns (a derived table) shows those alone.
  if (Input->FHasSetResultFields && !Input->FResultFieldsOrder.empty()) {
    FPlainSplit = -1;
    AddFieldLinksFrom(Input, Input->FResultFieldsOrder.data(),
                      static_cast<std::int32_t>(Input->FResultFieldsOrder.size()));
  } else {
    // The left input's links come first: they end where the right's begin.
    if (Input == FLeftAO.get()) FPlainSplit = FieldCount() == 0 ? Input->FieldCount() : -1;
    AddFieldLinksFrom(Input, nullptr, Input->FieldCount());
  }
}

void TORVAOJoin::ResolveKeys(const TORVFields& LeftFields, const TORVFields& RightFields) {
  const char kInvalid[] =
      "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
  auto resolve = [&](const TORVFields& list, int code, std::vector<std::int32_t>& to) {
    for (std::int32_t i = 0; i < list.ItemCount(); ++i) {
      const TORVSelectListItem& item = list.Items[static_cast<size_t>(i)];
      std::vector<std::int32_t> numbers;
      const std::int32_t n = FieldExists(item.FieldName, item.TableName, false, false, &numbers, true);
      if (n != 1 || numbers.empty()) throw EORVException(code, kInvalid, {item.TableName, item.FieldName, i, n});
      to.push_back(numbers.front());
    }
  };
  resolve(LeftFields, ORVErInvalidFieldJoinOperation, FFields1);
  resolve(RightFields, ORVErDifferentListLengthsInResolveKeys, FFields2);
  if (FFields1.size() != FFields2.size())
    throw EORVException(ORVErDifferentListLengthsInResolveKeys, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<std::int32_t>(FFields1.size()), static_cast<std::int32_t>(FFields2.size())});
  OrderKeyPairs();
}

void TORVAOJoin::OrderKeyPairs() {
  for (size_t i = 0; i < FFields1.size(); ++i) {
    const TORVFieldLink& l1 = FFieldLinks[static_cast<size_t>(FFields1[i])];
    const TORVFieldLink& l2 = FFieldLinks[static_cast<size_t>(FFields2[i])];
    if (l1.AO == l2.AO)
      throw EORVException(ORVErBothJoinFieldsSameTable,
                          "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
                          {l1.FieldName, l2.FieldName, FFields1[i], FFields2[i]});
    // A pair written right input first.
    if (l1.AO != FLeftAO.get()) std::swap(FFields1[i], FFields2[i]);
  }
}

void TORVAOJoin::PairNaturalColumns() {
  for (std::int32_t r = 0; r < FieldCount(); ++r) {
    if (FFieldLinks[static_cast<size_t>(r)].AO != FRightAO.get()) continue;
    for (std::int32_t l = 0; l < FieldCount(); ++l) {
      const TORVFieldLink& left = FFieldLinks[static_cast<size_t>(l)];
      if (left.AO != FLeftAO.get() || !SameText(left.FieldName, FFieldLinks[static_cast<size_t>(r)].FieldName))
        continue;
      FFields1.push_back(l);
      FFields2.push_back(r);
      for (std::int32_t no : {l, r}) {
        FFieldLinks[static_cast<size_t>(no)].IsHidden = false;
        ShowLinkSources(*this, no);
      }
      break;
    }
  }
}

TORVAOJoin::~TORVAOJoin() {
  // The tables below show records of this join's memory.
  UnshowKept();
  ForgetScannedRecords();
  GiveSpareVectors();
}

// Every vector a join takes from the spares and hands back: one list, so the
// two directions cannot drift apart.
template <typename F>
void TORVAOJoin::ForEachSpareVector(F&& f) {
  for (TReadInput& read : FRead) {
    f(read.Keys);
    f(read.IDs);
    f(read.Records);
  }
  f(FScannedRowKeys);
  f(FGroupKeys);
  f(FScannedIDs);
  f(FGroupIDs);
  f(FScannedRows);
  f(FGroupRows);
  f(FDriverOrder);
  f(FGroupEnds);
  f(FDriverGroup);
  f(FDriverBookmarks);
  f(FKeptRows);
  f(FKeptTables);
  f(FDriverRecords);
  for (int side = 0; side < 2; ++side) {
    f(FSortNames[side]);
    f(FOrderNames[side]);
  }
}

void TORVAOJoin::TakeSpareVectors() {
  ForEachSpareVector([](auto& v) { SpareVectors<typename std::decay_t<decltype(v)>::value_type>::Take(v); });
}

void TORVAOJoin::GiveSpareVectors() noexcept {
  for (THeldOrder& held : FHeld) {
    GiveOrderList(held.Fields);
    GiveOrderList(held.AscDesc);
    GiveOrderList(held.CaseIns);
  }
  ForEachSpareVector([](auto& v) { SpareVectors<typename std::decay_t<decltype(v)>::value_type>::Give(v); });
}

void TORVAOJoin::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  if (FJoinCondition) FJoinCondition->AssignAO(this, ParentQueryAO, parentSource.get());
  UnshowKept();
  FKeeping = false;
  HoldOrders();
  // Once this join has its rows (in its result table or its memory), the
  // inputs' kept rows are no longer shown: their tables read as before (a
  // materialised join has let its inputs go).
  struct Unshow {
    TORVAOJoin& join;
    ~Unshow() {
      join.ForgetScannedRecords();
      for (TORVAO* input : {join.FLeftAO.get(), join.FRightAO.get()})
        if (TORVAOJoin* kept = KeptJoin(input)) kept->UnshowKept();
    }
  } unshow{*this};
  TORVAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

// --- Rows kept in memory for a parent join -----------------------------------------------------------

bool TORVAOJoin::CanKeepRows() const {
  if (!(IsInner() || IsCross()) || FIsRootAO || FTopRowCount >= 0 || FDistinctApplied || FHasSetResultFields ||
      !FResultTableName.empty())
    return false;
  return std::none_of(FFieldLinks.begin(), FFieldLinks.end(),
                      [](const TORVFieldLink& link) { return link.IsExpression || !link.AO || link.Dataset; });
}

bool TORVAOJoin::AddKeptTables(TORVAO* Input, std::vector<TKeptTable>& Tables, std::size_t& RowSize) {
  if (!Input) return false;
  if (TORVAOJoin* kept = KeptJoin(Input)) {
    for (const TKeptTable& t : kept->FKeptTables) {
      Tables.push_back({t.Table, RowSize, t.FieldsSize});
      RowSize += t.Table->Handle()->FRecordBufferSize;
    }
    return true;
  }
  // A stored table, or an input with a result table its links read.
  if (!Input->FIsAOTable && !Input->FIsMaterialized) return false;
  TORVTable* table = Input->FResultDataset.get();
  std::size_t size = 0, fields = 0;
  if (!ShowableRecordSizes(table, size, fields)) return false;
  Tables.push_back({table, RowSize, fields});
  RowSize += size;
  return true;
}

bool TORVAOJoin::KeepRowsInMemory() {
  if (!FKeepRows) return false;
  const TORVDatabase* database = Database();
  const std::uint64_t maxBytes = database ? database->KeptRowsMaxBytes() : TORVDatabase::kKeptRowsMaxBytes;
  if (maxBytes == 0) return false;
  std::vector<TKeptTable> tables;
  SpareVectors<TKeptTable>::Take(tables);
  tables.reserve(8);
  std::size_t rowSize = 0;
  if (!AddKeptTables(FLeftAO.get(), tables, rowSize) || !AddKeptTables(FRightAO.get(), tables, rowSize) ||
      rowSize == 0)
    return false;
  std::vector<std::uint8_t> rows;
  SpareVectors<std::uint8_t>::Take(rows);
  // Room for a small join's rows at once (most are): growing row by row
  // would reallocate several times.
  rows.reserve(std::min<std::size_t>(maxBytes, kWalkRows * rowSize));
  std::size_t count = 0;
  // Past the bound the rows go to the result table instead, in the same
  // walk: those kept so far first, then each as the walk hands it out.
  bool created = false, spilling = false;
  std::vector<std::string> fieldNames, displayNames;
  TResultRows result;
  auto spill = [&] {
    CreateTableForMaterialize(fieldNames, displayNames);
    created = true;
    // Should the table not take rows so, the walk stops and the table is
    // filled afterwards, as without the rows kept.
    if (!StartResultRows(result)) return;
    // The walk's current row is shown again once the kept ones are written.
    std::vector<TRecordBuffer> shown;
    for (const TKeptTable& t : tables) shown.push_back(t.Table->ShownRecord());
    struct Reshow {
      const std::vector<TKeptTable>& tables;
      const std::vector<TRecordBuffer>& shown;
      ~Reshow() {
        for (std::size_t i = 0; i < tables.size(); ++i) tables[i].Table->ShowRecord(shown[i]);
      }
    } reshow{tables, shown};
    for (std::size_t r = 0; r < count; ++r) {
      for (const TKeptTable& t : tables) t.Table->ShowRecord(rows.data() + r * rowSize + t.Offset);
      AddResultRow(result);
    }
    std::vector<std::uint8_t>().swap(rows);
    spilling = true;
  };
  // Each row the result table would take: its tables' records as they
  // show them now.
  bool taking = true;
  auto take = [&] {
    if (!taking) return;
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) return;
    if (!spilling && (count + 1) * rowSize > maxBytes) {
      spill();
      taking = spilling;
    }
    if (spilling) {
      AddResultRow(result);
      return;
    }
    if (!taking) return;
    rows.resize((count + 1) * rowSize);
    std::uint8_t* row = rows.data() + count * rowSize;
    for (const TKeptTable& t : tables) {
      const std::uint8_t* record = t.Table->GetActiveRecordBuffer();
      if (!record) {
        taking = false;
        return;
      }
      std::memcpy(row + t.Offset, record, t.FieldsSize);
    }
    ++count;
  };
  if (!VisitOwnRows(take))
    for (First(); taking && !GetEof(); Next()) take();
  if (created) {
    // The rest of DoMaterialize: this join has its result table.
    if (!spilling) FillTableForMaterialize();
    FinalizeMaterialize(fieldNames, displayNames);
    return true;
  }
  if (!taking) return false;
  FKeptTables = std::move(tables);
  FKeptRowSize = rowSize;
  FKeptRows = std::move(rows);
  FKeptCount = count;
  FKeptAt = 0;
  FKeeping = true;
  ++ORVPathCounts().JoinRowsKept;
  return true;
}

void TORVAOJoin::ShowKeptRow(std::size_t Row) {
  std::uint8_t* row = FKeptRows.data() + Row * FKeptRowSize;
  for (const TKeptTable& t : FKeptTables) t.Table->ShowRecord(row + t.Offset);
}

bool TORVAOJoin::ReadKeptKeys(const TORVAOJoin& Kept, const std::vector<std::int32_t>& KeyNos,
                              std::vector<std::pair<bool, std::int64_t>>& Keys) {
  struct TKeyField {
    query::DirectField Field;
    std::size_t Offset;  // of its table's record in a kept row
  };
  Borrowed<TKeyField> fieldsRoom;
  std::vector<TKeyField>& fields = *fieldsRoom;
  fields.reserve(KeyNos.size());
  for (std::int32_t no : KeyNos) {
    const query::DirectField field = query::DirectField::Of(*this, no);
    if (!field || !IsIntegerFieldType(field.Type) || field.Size < 1 || field.Size > 8) return false;
    const auto table = std::find_if(Kept.FKeptTables.begin(), Kept.FKeptTables.end(),
                                    [&](const TKeptTable& t) { return t.Table == field.Dataset; });
    // The field and its null flag lie within the fields a kept row copies.
    if (table == Kept.FKeptTables.end() || field.Offset < 0 ||
        static_cast<std::size_t>(field.Offset + field.Size) > table->FieldsSize ||
        static_cast<std::size_t>(field.FieldNo / 8) >= table->FieldsSize)
      return false;
    fields.push_back({field, table->Offset});
  }
  Keys.reserve(Keys.size() + Kept.FKeptCount * fields.size());
  for (std::size_t r = 0; r < Kept.FKeptCount; ++r) {
    const std::uint8_t* row = Kept.FKeptRows.data() + r * Kept.FKeptRowSize;
    for (const TKeyField& f : fields) {
      const std::uint8_t* record = row + f.Offset;
      if (f.Field.IsNull(record))
        Keys.emplace_back(false, 0);
      else
        Keys.emplace_back(true, dbcore::LoadInteger(f.Field.Type, record + f.Field.Offset));
    }
  }
  return true;
}

void TORVAOJoin::UnshowKept() {
  if (!FKeeping) return;
  for (const TKeptTable& t : FKeptTables) t.Table->ShowRecord(nullptr);
}

bool TORVAOJoin::VisitOwnRows(const std::function<void()>& Row) {
  // Only a join that plans to sort its driving rows (Execute held their
  // order back) may look them up at once; conditions beyond the keys and
  // filters are evaluated on moved tables.
  if (FKeeping || !IsInner() || !HasKeys() || !AnyHeld() || (FJoinCondition && !FJoinCondition->IsEmpty()) ||
      (FFilterExpr && !FFilterExpr->IsEmpty()))
    return false;
  // The sort in First keeps the driving records for the walk below.
  FKeepDriverRecords = true;
  {
    struct Reset {
      bool& keep;
      ~Reset() { keep = false; }
    } reset{FKeepDriverRecords};
    First();
  }
  if (!WalksOwnGroups()) {
    for (; !GetEof(); Next()) Row();
    return true;
  }
  // An input keeping its rows shows them itself: its result table, never
  // opened, may not even be made.
  TORVTable* driver = FKeptDriver ? FDriver->FResultDataset.IfMade() : FDriver->FResultDataset.get();
  TORVTable* scanned = FKeptScanned ? FScanned->FResultDataset.IfMade() : FScanned->FResultDataset.get();
  // The rows in the order Produce gives them: each sorted driving row with
  // the records of its key, the driving record read once for them all. A
  // record that cannot be read so is gone to by bookmark, as Produce goes;
  // an input's kept row is shown by its number.
  struct Unshow {
    TORVTable* driver;
    TORVTable* scanned;
    std::vector<std::uint8_t>& kept;
    ~Unshow() {
      if (driver) driver->ShowRecord(nullptr);
      if (scanned) scanned->ShowRecord(nullptr);
      std::vector<std::uint8_t>().swap(kept);
    }
  } unshow{driver, scanned, FDriverRecords};
  const bool kept = FDriverRecords.size() == FDriverOrder.size() * FDriverRecordSize && FDriverRecordSize > 0;
  // The scanned records read once, where they were kept.
  TReadInput* scannedRead = ReadOf(FScanned);
  std::uint8_t* scannedRecords = scannedRead && scannedRead->RecordSize > 0 && !FKeptScanned &&
                                               FGroupRows.size() == FGroupIDs.size()
                                           ? scannedRead->Records.data()
                                           : nullptr;
  std::vector<std::uint8_t> driverRecord, scannedRecord;
  // The records found come in key order, which the sorted keys visit
  // ascending (a repeated key goes back over its own group only): the
  // engine is told of the next ones a batch at a time, so that it can read
  // the pages they lie in at once.
  constexpr std::size_t kAhead = 64;
  std::size_t aheadTo = 0;
  // The driving rows come in key order, scattered over the kept records
  // and the bookmarks: those of a few rows on are asked for ahead of their
  // use, so that each row does not wait on memory.
  constexpr std::size_t kPrefetchRows = 4;
  for (FDriverAt = 0; FDriverAt < FDriverOrder.size(); ++FDriverAt) {
    if (!FKeptDriver && FDriverAt + kPrefetchRows < FDriverOrder.size()) {
      const std::uint32_t next = FDriverOrder[FDriverAt + kPrefetchRows];
      __builtin_prefetch(FDriverBookmarks.data() + next * FDriverBookmarkSize);
      if (kept) __builtin_prefetch(FDriverRecords.data() + next * FDriverRecordSize);
    }
    const std::int32_t group = FDriverGroup[FDriverAt];
    if (group < 0) continue;
    FFoundBegin = group > 0 ? FGroupEnds[static_cast<std::size_t>(group) - 1] : 0;
    FFoundEnd = FGroupEnds[static_cast<std::size_t>(group)];
    if (FFoundBegin == FFoundEnd) continue;
    const std::uint32_t row = FDriverOrder[FDriverAt];
    if (FKeptDriver) {
      FKeptDriver->ShowKeptRow(row);
    } else {
      TORVPageItemID id{};
      std::memcpy(&id, FDriverBookmarks.data() + row * FDriverBookmarkSize, sizeof id);
      driver->ShowRecord(nullptr);
      if (kept)
        driver->ShowRecord(FDriverRecords.data() + row * FDriverRecordSize);
      else if (driver->ReadRecordOfID(id, driverRecord))
        driver->ShowRecord(driverRecord.data());
      else
        GotoDriverRow();
    }
    for (std::size_t at = FFoundBegin; at < FFoundEnd; ++at) {
      if (FKeptScanned) {
        FKeptScanned->ShowKeptRow(static_cast<std::size_t>(FGroupIDs[at].PageNo));
        Row();
        continue;
      }
      if (scannedRecords) {
        scanned->ShowRecord(scannedRecords + FGroupRows[at] * scannedRead->RecordSize);
        Row();
        continue;
      }
      scanned->ShowRecord(nullptr);
      if (at >= aheadTo) {
        aheadTo = std::min(at + kAhead, FGroupIDs.size());
        scanned->ReadRecordsAhead(FGroupIDs.data() + at, aheadTo - at);
      }
      if (scanned->ReadRecordOfID(FGroupIDs[at], scannedRecord))
        scanned->ShowRecord(scannedRecord.data());
      else
        GotoFound(at - FFoundBegin);
      Row();
    }
  }
  FStep = Step::End;
  FEof = true;
  return true;
}

bool TORVAOJoin::WalksOwnGroups() const {
  // Two inputs, each with its own result table (made or not).
  return FSeek == TSeek::Groups && FGroupsExact && FDriver && FScanned && FDriver != FScanned &&
         FDriver->FResultDataset && FScanned->FResultDataset;
}

// --- A driving input sorted in memory ----------------------------------------------------------------

void TORVAOJoin::HoldOrders() {
  // A run before this one held them: the inputs ask for their order again.
  for (THeldOrder& held : FHeld)
    if (TORVAO* input = std::exchange(held.Input, nullptr)) {
      // Nor is it small or kept any longer: the loops below read Kept
      // before they know whether the side is held again.
      held.Small = held.Kept = false;
      input->FResultIndexFieldsList = std::move(held.Fields);
      input->FResultIndexAscDescFieldsList = std::move(held.AscDesc);
      input->FResultIndexCaseInsFieldsList = std::move(held.CaseIns);
    }
  FSortedDriver = false;
  FScannedInMemory = false;
  // An input join keeps its rows in memory where this join can read them
  // so: sorted here by integer keys, or stepped through in the order made.
  const bool sortsInMemory = FMerge && FJoinType != ajtFullOuter;
  const bool integerKeys = FMerge && AreIntegerLinks(FFieldLinks, FFields1) && AreIntegerLinks(FFieldLinks, FFields2);
  for (int side = 0; side < 2; ++side) {
    TORVAOJoin* join = JoinOf(side == 0 ? FLeftAO.get() : FRightAO.get());
    if (!join) continue;
    join->FKeepRows = false;
    if (!join->CanKeepRows()) continue;
    // Rows sorted on every key, a column named twice among them, lie in
    // the order of its columns named once.
    if (sortsInMemory && integerKeys && AsksKeyOrder(*join, FOrderNames[side])) {
      HoldOrder(side, true);
      FHeld[side].Kept = true;
      join->FKeepRows = true;
    } else if (!join->IsOrderRequested()) {
      join->FKeepRows = true;
    }
  }
  if (!FMerge || FJoinType == ajtFullOuter) return;
  for (int side = 0; side < 2; ++side)
    if (!FHeld[side].Input && IsSmallInMemory(side, integerKeys)) {
      HoldOrder(side, true);
      ++ORVPathCounts().SmallInputsInMemory;
    }
  // A stored table beside an input join keeping its rows is sorted in
  // memory too should it drive: the kept rows are looked up in memory.
  for (int side = 0; side < 2; ++side) {
    TORVAO* input = side == 0 ? FLeftAO.get() : FRightAO.get();
    if (FHeld[1 - side].Kept && !FHeld[side].Input && input->FIsAOTable && input->FResultDataset &&
        input->FResultDataset->Active() && !input->FDistinctApplied && input->FTopRowCount < 0 && integerKeys &&
        input->GetRecordCount() <= kSortedOverIndexRows && AsksKeyOrder(*input, FSortNames[side]))
      HoldOrder(side, false);
  }
  if (!FLeftAO->FIsAOTable || !FRightAO->FIsAOTable) return;
  // The input InternalFirst will let drive, judged by the tables' sizes
  // (neither has a filter to shrink it; InternalFirst judges again).
  const std::int64_t leftCount = FLeftAO->GetRecordCount(), rightCount = FRightAO->GetRecordCount();
  const bool leftDrives = FJoinType == ajtRightOuter  ? false
                          : FJoinType == ajtLeftOuter ? true
                                                      : leftCount <= rightCount;
  TORVAO* driver = leftDrives ? FLeftAO.get() : FRightAO.get();
  if (HeldOf(driver)) return;
  const std::int64_t driverCount = leftDrives ? leftCount : rightCount;
  if ((leftDrives ? rightCount : leftCount) < kBatchSeekRatio * std::max<std::int64_t>(driverCount, 1)) return;
  const std::vector<std::string>& names = FSortNames[leftDrives ? 0 : 1];
  if (driver->FFilterExpr || driver->FDistinctApplied || driver->FTopRowCount >= 0 || !driver->FResultDataset) return;
  // Every row of the table, as the index would hold them.
  const TORVCursor* cursor = driver->FResultDataset->Handle();
  if (!cursor || cursor->IsViewRestricted() || driver->FResultDataset->Filtered()) return;
  // Only the ascending order of the integer keys the join asked for.
  if (!AreIntegerLinks(FFieldLinks, leftDrives ? FFields1 : FFields2) || !AsksKeyOrder(*driver, names)) return;
  const TStringList& fields = *driver->FResultIndexFieldsList;
  // An index that gives the order already costs nothing to make, but its
  // walk costs more than a sort of the rows read in table order; only a
  // large table keeps to it, for the sort's memory.
  if (driverCount > kSortedOverIndexRows &&
      driver->FResultDataset->IndexExists(fields, *driver->FResultIndexAscDescFieldsList,
                                          *driver->FResultIndexCaseInsFieldsList))
    return;
  HoldOrder(leftDrives ? 0 : 1, false);
}

bool TORVAOJoin::IsSmallInMemory(int Side, bool IntegerKeys) {
  TORVAO* input = Side == 0 ? FLeftAO.get() : FRightAO.get();
  // A column named twice among the keys sorts as the column named once.
  const std::vector<std::string>& names = FOrderNames[Side];
  if (!input->FIsAOTable || input->FDistinctApplied || input->FTopRowCount >= 0 || !input->FResultDataset ||
      !input->FResultDataset->Active())
    return false;
  // Integer keys on both sides: a key looked up in memory finds the rows
  // the merge's compare would, and no others.
  if (!IntegerKeys || !AsksKeyOrder(*input, names)) return false;
  // The table's own rows, before the filters placed on it narrow its view.
  const std::int64_t rows = input->GetRecordCount();
  if (rows > kSmallInMemoryRows) return false;
  const TORVDatabase* database = input->FResultDataset->Database();
  if (rows <= (database ? database->SmallIndexedRows() : TORVDatabase::kSmallIndexedRows)) return true;
  const TStringList& fields = *input->FResultIndexFieldsList;
  return !input->FResultDataset->IndexExists(fields, *input->FResultIndexAscDescFieldsList,
                                             *input->FResultIndexCaseInsFieldsList);
}

void TORVAOJoin::HoldOrder(int Side, bool Small) {
  TORVAO* input = Side == 0 ? FLeftAO.get() : FRightAO.get();
  THeldOrder& held = FHeld[Side];
  held.Input = input;
  held.Small = Small;
  held.Kept = false;
  held.Fields = std::move(input->FResultIndexFieldsList);
  held.AscDesc = std::move(input->FResultIndexAscDescFieldsList);
  held.CaseIns = std::move(input->FResultIndexCaseInsFieldsList);
}

void TORVAOJoin::ReleaseHeldOrder(TORVAO* Input) {
  THeldOrder* held = HeldOf(Input);
  if (!held) return;
  if (Input == FDriver) FSortedDriver = false;
  if (Input == FScanned) FScannedInMemory = false;
  held->Input = nullptr;
  held->Small = held->Kept = false;
  Input->FResultIndexFieldsList = std::move(held->Fields);
  Input->FResultIndexAscDescFieldsList = std::move(held->AscDesc);
  Input->FResultIndexCaseInsFieldsList = std::move(held->CaseIns);
  Input->ApplyOrder();
}

void TORVAOJoin::ReadHeldInputs() {
  for (int side = 0; side < 2; ++side) {
    TReadInput& read = FRead[side];
    ResetRead(read);
    TORVAO* input = side == 0 ? FLeftAO.get() : FRightAO.get();
    const THeldOrder* held = HeldOf(input);
    if (!held || !held->Small || !input->FIsAOTable || !input->FResultDataset) continue;
    TORVTable& table = *input->FResultDataset;
    if (static_cast<std::size_t>(table.BookmarkSize()) < sizeof(TORVPageItemID)) continue;
    const std::vector<std::int32_t>& keyNos = side == 0 ? FFields1 : FFields2;
    const std::size_t k = keyNos.size();
    Borrowed<query::DirectField> directRoom;
    Borrowed<std::pair<TORVAO*, std::int32_t>> linksRoom;
    std::vector<query::DirectField>& direct = *directRoom;
    std::vector<std::pair<TORVAO*, std::int32_t>>& links = *linksRoom;
    direct.reserve(k);
    links.reserve(k);
    for (std::int32_t no : keyNos) {
      direct.push_back(query::DirectField::Of(*this, no, &table));
      links.emplace_back(this, no);
    }
    // Stored whole-number key fields (most keys) are read off each record
    // as WalkKey reads them, without asking again at every row.
    const bool integerFields = std::all_of(direct.begin(), direct.end(), [](const query::DirectField& field) {
      return field && IsIntegerFieldType(field.Type);
    });
    const TORVCursor* handle = table.Handle();
    const std::size_t size = handle ? static_cast<std::size_t>(std::max(handle->FRecordBufferSize, 0)) : 0;
    const std::size_t fields = handle ? static_cast<std::size_t>(std::max(handle->FBookmarkOffset, 0)) : 0;
    bool records = fields > 0 && fields <= size;
    read.Keys.reserve(kWalkRows * k);
    read.IDs.reserve(kWalkRows);
    if (records) read.Records.reserve(kWalkRows * size);
    const bool walked = input->VisitBaseRows(
        [&](const TORVPageItemID& id) {
          const std::uint8_t* record = table.GetActiveRecordBuffer();
          if (records) {
            if (!record || read.Records.size() + size > kKeptDriverBytes) {
              records = false;
              std::vector<std::uint8_t>().swap(read.Records);
            } else {
              // The bytes past the fields stay zero.
              const std::size_t at = read.Records.size();
              read.Records.resize(at + size);
              std::memcpy(read.Records.data() + at, record, fields);
            }
          }
          if (integerFields && record) {
            for (const query::DirectField& field : direct)
              if (field.IsNull(record))
                read.Keys.emplace_back(false, 0);
              else
                read.Keys.emplace_back(true, dbcore::LoadInteger(field.Type, record + field.Offset));
          } else {
            for (std::size_t i = 0; i < k; ++i) {
              std::int64_t key = 0;
              const bool value = WalkKey(
                  direct[i], record, FKeyValue, [&](TORVVariant& v) { ReadKey(keyNos[i], v); }, key);
              read.Keys.emplace_back(value, key);
            }
          }
          read.IDs.push_back(id);
          return true;
        },
        links, {});
    if (!walked) {
      ResetRead(read);
      continue;
    }
    read.Valid = true;
    read.RecordSize = records ? size : 0;
  }
}

std::int64_t TORVAOJoin::RowsOf(TORVAO* Input) {
  if (const TReadInput* read = ReadOf(Input)) return static_cast<std::int64_t>(read->IDs.size());
  return Input->GetRecordCount();
}

bool TORVAOJoin::SortScannedRows() {
  FScannedInMemory = false;
  FScannedRowKeys.clear();
  FScannedIDs.clear();
  FScannedRows.clear();
  const std::size_t k = FScannedKeys->size();
  TORVTable& table = *FScanned->FResultDataset;
  // Kept rows are numbered, not addressed.
  const auto bookmarkSize = FKeptScanned ? sizeof(TORVPageItemID) : static_cast<std::size_t>(table.BookmarkSize());
  if (k == 0 || bookmarkSize < sizeof(TORVPageItemID)) return false;
  // The rows read once, each its row number there where its record is kept.
  const TReadInput* read = ReadOf(FScanned);
  const std::size_t expected = read ? read->IDs.size() : FKeptScanned ? FKeptScanned->FKeptCount : kWalkRows;
  // The rows of one integer key read once, or kept, sort as numbers.
  if (k == 1 && expected < kOneKeyRows && (read || FKeptScanned)) {
    auto sorted = [&](const std::pair<bool, std::int64_t>* keys, const TORVPageItemID* ids, bool rowsRead) {
      SortOneKeyRows(keys, ids, expected, rowsRead, FScannedRowKeys, FScannedIDs, FScannedRows);
      FFoundBookmark.assign(bookmarkSize, 0);
      return FScannedInMemory = true;
    };
    if (read) return sorted(read->Keys.data(), read->IDs.data(), read->RecordSize > 0);
    Borrowed<std::pair<bool, std::int64_t>> keptRoom;
    if (ReadKeptKeys(*FKeptScanned, *FScannedKeys, *keptRoom)) return sorted((*keptRoom).data(), nullptr, false);
  }
  Borrowed<std::int64_t> keysRoom;
  Borrowed<TORVPageItemID> idsRoom;
  Borrowed<query::DirectField> directRoom;
  std::vector<std::int64_t>& keys = *keysRoom;
  std::vector<TORVPageItemID>& ids = *idsRoom;
  std::vector<query::DirectField>& direct = *directRoom;
  keys.reserve(expected * k);
  ids.reserve(expected);
  bool walking = false;
  auto take = [&](const TORVPageItemID& id) {
    const std::size_t at = keys.size();
    const std::uint8_t* record = walking ? table.GetActiveRecordBuffer() : nullptr;
    for (size_t i = 0; i < k; ++i) {
      std::int64_t key = 0;
      const std::int32_t no = (*FScannedKeys)[i];
      // A null key matches no driving key: the row is never looked up.
      if (!WalkKey(walking ? direct[i] : query::DirectField{}, record, FKeyValue,
                   [&](TORVVariant& v) { ReadKey(no, v); }, key)) {
        keys.resize(at);
        return;
      }
      keys.push_back(key);
    }
    ids.push_back(id);
  };
  Borrowed<std::uint32_t> readRowsRoom;
  std::vector<std::uint32_t>& readRows = *readRowsRoom;
  bool walked = true;
  if (read) {
    readRows.reserve(expected);
    for (std::size_t r = 0; r < read->IDs.size(); ++r) {
      const auto* key = read->Keys.data() + r * k;
      if (std::any_of(key, key + k, [](const auto& value) { return !value.first; })) continue;
      for (std::size_t i = 0; i < k; ++i) keys.push_back(key[i].second);
      ids.push_back(read->IDs[r]);
      readRows.push_back(static_cast<std::uint32_t>(r));
    }
  } else if (FKeptScanned) {
    Borrowed<std::pair<bool, std::int64_t>> keptRoom;
    std::vector<std::pair<bool, std::int64_t>>& kept = *keptRoom;
    if (ReadKeptKeys(*FKeptScanned, *FScannedKeys, kept)) {
      for (std::size_t r = 0; r < FKeptScanned->FKeptCount; ++r) {
        const auto* key = kept.data() + r * k;
        if (std::any_of(key, key + k, [](const auto& value) { return !value.first; })) continue;
        for (std::size_t i = 0; i < k; ++i) keys.push_back(key[i].second);
        ids.push_back(TORVPageItemID{static_cast<std::int32_t>(r), 0});
      }
    } else {
      for (std::size_t r = 0; r < FKeptScanned->FKeptCount; ++r) {
        FKeptScanned->ShowKeptRow(r);
        take(TORVPageItemID{static_cast<std::int32_t>(r), 0});
      }
    }
  } else {
    Borrowed<std::pair<TORVAO*, std::int32_t>> linksRoom;
    std::vector<std::pair<TORVAO*, std::int32_t>>& links = *linksRoom;
    direct.reserve(k);
    links.reserve(k);
    for (std::int32_t no : *FScannedKeys) {
      direct.push_back(query::DirectField::Of(*this, no, &table));
      links.emplace_back(this, no);
    }
    walking = true;
    walked = FScanned->VisitBaseRows(
        [&](const TORVPageItemID& id) {
          take(id);
          return true;
        },
        links, {});
    walking = false;
  }
  if (!walked) {
    keys.clear();
    ids.clear();
    for (FScanned->First(); !FScanned->GetEof(); FScanned->Next()) {
      const std::vector<std::uint8_t> bookmark = table.GetBookmark();
      if (bookmark.size() != bookmarkSize) return false;
      TORVPageItemID id{};
      std::memcpy(&id, bookmark.data(), sizeof id);
      take(id);
    }
  }
  // In key order, equal keys by record, as the index would hold them.
  struct TEntry {
    std::int64_t first;
    std::uint64_t address;
    std::uint32_t row;
  };
  Borrowed<TEntry> entriesRoom;
  std::vector<TEntry>& entries = *entriesRoom;
  entries.resize(ids.size());
  for (std::size_t r = 0; r < entries.size(); ++r)
    entries[r] = {keys[r * k], AddressOf(ids[r]), static_cast<std::uint32_t>(r)};
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    if (a.first != b.first) return a.first < b.first;
    for (std::size_t i = 1; i < k; ++i) {
      const std::int64_t x = keys[a.row * k + i], y = keys[b.row * k + i];
      if (x != y) return x < y;
    }
    return a.address < b.address;
  });
  FScannedRowKeys.reserve(keys.size());
  FScannedIDs.reserve(ids.size());
  const bool records = read && read->RecordSize > 0;
  if (records) FScannedRows.reserve(ids.size());
  for (const TEntry& e : entries) {
    const std::int64_t* key = keys.data() + e.row * k;
    FScannedRowKeys.insert(FScannedRowKeys.end(), key, key + k);
    FScannedIDs.push_back(ids[e.row]);
    if (records) FScannedRows.push_back(readRows[e.row]);
  }
  FFoundBookmark.assign(bookmarkSize, 0);
  FScannedInMemory = true;
  return true;
}

void TORVAOJoin::FindScannedRows(const std::int64_t* Key) {
  // The run of rows whose keys equal Key, by binary search over the rows'
  // numbers (halved by hand: clang 14 cannot take libstdc++ 12's iota_view).
  const std::size_t k = FScannedKeys->size();
  if (k == 1) {
    const std::int64_t* keys = FScannedRowKeys.data();
    const auto [begin, end] = std::equal_range(keys, keys + FScannedIDs.size(), *Key);
    FFoundBegin = static_cast<std::size_t>(begin - keys);
    FFoundEnd = static_cast<std::size_t>(end - keys);
    return;
  }
  const auto keyOf = [&](std::size_t row) { return FScannedRowKeys.data() + row * k; };
  const auto partitionPoint = [&](auto before) {
    std::size_t low = 0, high = FScannedIDs.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (before(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  FFoundBegin = partitionPoint([&](std::size_t row) {
    return std::lexicographical_compare(keyOf(row), keyOf(row) + k, Key, Key + k);
  });
  FFoundEnd = partitionPoint([&](std::size_t row) {
    return !std::lexicographical_compare(Key, Key + k, keyOf(row), keyOf(row) + k);
  });
}

bool TORVAOJoin::SortDriverRows() {
  FSortedDriver = false;
  FDriverBookmarks.clear();
  FDriverOrder.clear();
  const std::size_t k = FDriverKeys->size();
  // A kept driver's rows are in memory: its result table, never opened,
  // may not even be made (then it has neither cursor nor record).
  TORVTable* const driverTable = FKeptDriver ? FDriver->FResultDataset.IfMade() : FDriver->FResultDataset.get();
  // The driving records' fields too, for VisitOwnRows, while they are at
  // hand: it shows them without reading them again. Only while they take
  // little memory beside the cache (a wide driving table is read again by
  // record).
  std::vector<std::uint8_t>().swap(FDriverRecords);
  const TORVCursor* handle = driverTable ? driverTable->Handle() : nullptr;
  FDriverRecordSize = handle ? static_cast<std::size_t>(std::max(handle->FRecordBufferSize, 0)) : 0;
  const std::size_t fieldsSize = handle ? static_cast<std::size_t>(std::max(handle->FBookmarkOffset, 0)) : 0;
  const auto driverRows = static_cast<std::uint64_t>(std::max<std::int64_t>(RowsOf(FDriver), 0));
  TReadInput* read = ReadOf(FDriver);
  // Kept rows are in memory already; rows read once have their records
  // there where they took little memory.
  bool keepRecords = !FKeptDriver && FKeepDriverRecords && fieldsSize > 0 && fieldsSize <= FDriverRecordSize &&
                     driverRows * FDriverRecordSize <= kKeptDriverBytes &&
                     (!read || read->RecordSize == FDriverRecordSize);
  if (keepRecords && !read) FDriverRecords.reserve(static_cast<std::size_t>(driverRows * FDriverRecordSize));
  // A bookmark is the record's address followed by a flag byte; kept rows
  // are numbered instead, each shown to read its keys (GotoDriverRow shows
  // the row of its number).
  const auto bookmarkSize = FKeptDriver ? sizeof(TORVPageItemID) : static_cast<std::size_t>(driverTable->BookmarkSize());
  if (bookmarkSize < sizeof(TORVPageItemID)) return false;
  FDriverBookmarkSize = bookmarkSize;
  auto addressBookmarks = [&](const TORVPageItemID* ids, std::size_t n) {
    FDriverBookmarks.assign(n * bookmarkSize, 0);
    for (std::size_t r = 0; r < n; ++r) std::memcpy(FDriverBookmarks.data() + r * bookmarkSize, ids + r, sizeof *ids);
  };
  // Rows of one integer key sort as numbers: null keys first, by record,
  // in no group; then the values, one group each. Kept rows (no IDs) are
  // addressed by their numbers.
  auto sortOneKey = [&](const std::pair<bool, std::int64_t>* keys, const TORVPageItemID* ids, std::size_t n) {
    FDriverGroup.clear();
    FGroupKeys.clear();
    FGroupCount = 0;
    TOneKeySortKeys room(n);
    TOneKeySortKey* sorted = room.data();
    std::size_t nulls = 0;
    for (std::size_t r = 0; r < n; ++r) nulls += keys[r].first ? 0 : 1;
    for (std::size_t r = 0, atNull = 0, atValue = nulls; r < n; ++r) {
      const std::uint64_t address = AddressOf(ids ? ids[r] : TORVPageItemID{static_cast<std::int32_t>(r), 0});
      if (keys[r].first)
        sorted[atValue++] = OneKeySortKey(static_cast<std::uint64_t>(keys[r].second) ^ kSignBit, address, r);
      else
        sorted[atNull++] = OneKeySortKey(0, address, r);
    }
    std::sort(sorted, sorted + nulls);
    std::sort(sorted + nulls, sorted + n);
    FDriverOrder.resize(n);
    FDriverGroup.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      FDriverOrder[i] = RowOfSortKey(sorted[i]);
      if (i < nulls) {
        FDriverGroup[i] = -1;
        continue;
      }
      if (i == nulls || (sorted[i] >> 64) != (sorted[i - 1] >> 64)) {
        FGroupKeys.push_back(KeyOfSortKey(sorted[i]));
        ++FGroupCount;
      }
      FDriverGroup[i] = static_cast<std::int32_t>(FGroupCount - 1);
    }
    ++ORVPathCounts().OneKeyRowSorts;
    return FSortedDriver = true;
  };
  if (k == 1 && read && read->IDs.size() <= kFewDriverRows) {
    if (keepRecords) FDriverRecords = std::move(read->Records);
    addressBookmarks(read->IDs.data(), read->IDs.size());
    return sortOneKey(read->Keys.data(), read->IDs.data(), read->IDs.size());
  }
  if (k == 1 && FKeptDriver && FKeptDriver->FKeptCount <= kFewDriverRows) {
    Borrowed<std::pair<bool, std::int64_t>> keptRoom;
    if (ReadKeptKeys(*FKeptDriver, *FDriverKeys, *keptRoom))
      return sortOneKey((*keptRoom).data(), nullptr, FKeptDriver->FKeptCount);
  }
  // The rows' keys, k a row, a null as (false, 0): nulls sort first; those
  // of rows read once where they were read.
  Borrowed<std::pair<bool, std::int64_t>> ownKeysRoom;
  Borrowed<TORVPageItemID> ownIDsRoom;
  std::vector<std::pair<bool, std::int64_t>>& ownKeys = *ownKeysRoom;
  std::vector<TORVPageItemID>& ownIDs = *ownIDsRoom;
  if (!read) {
    const std::size_t expected = FKeptDriver ? FKeptDriver->FKeptCount : kWalkRows;
    ownKeys.reserve(expected * k);
    ownIDs.reserve(expected);
  }
  // In the walk of the table's records a key column is read off the record
  // visited, as GetFieldValue reads it (no null side stands in a walk).
  Borrowed<query::DirectField> directRoom;
  std::vector<query::DirectField>& direct = *directRoom;
  bool walking = false;
  auto take = [&](const TORVPageItemID& id) {
    const std::uint8_t* record = driverTable ? driverTable->GetActiveRecordBuffer() : nullptr;
    if (keepRecords) {
      if (record) {
        const std::size_t at = FDriverRecords.size();
        FDriverRecords.resize(at + FDriverRecordSize);
        std::memcpy(FDriverRecords.data() + at, record, fieldsSize);
      } else {
        keepRecords = false;
        std::vector<std::uint8_t>().swap(FDriverRecords);
      }
    }
    for (size_t i = 0; i < k; ++i) {
      std::int64_t key = 0;
      const std::int32_t no = (*FDriverKeys)[i];
      const bool value = WalkKey(walking ? direct[i] : query::DirectField{}, walking ? record : nullptr, FKeyValue,
                                 [&](TORVVariant& v) { ReadKey(no, v); }, key);
      ownKeys.emplace_back(value, key);
    }
    ownIDs.push_back(id);
  };
  bool walked = true;
  if (read) {
    if (keepRecords) FDriverRecords = std::move(read->Records);
  } else if (FKeptDriver) {
    if (ReadKeptKeys(*FKeptDriver, *FDriverKeys, ownKeys)) {
      for (std::size_t r = 0; r < FKeptDriver->FKeptCount; ++r)
        ownIDs.push_back(TORVPageItemID{static_cast<std::int32_t>(r), 0});
    } else {
      for (std::size_t r = 0; r < FKeptDriver->FKeptCount; ++r) {
        FKeptDriver->ShowKeptRow(r);
        take(TORVPageItemID{static_cast<std::int32_t>(r), 0});
      }
    }
  } else {
    Borrowed<std::pair<TORVAO*, std::int32_t>> linksRoom;
    std::vector<std::pair<TORVAO*, std::int32_t>>& links = *linksRoom;
    direct.reserve(k);
    links.reserve(k);
    for (std::int32_t no : *FDriverKeys) {
      direct.push_back(query::DirectField::Of(*this, no, driverTable));
      links.emplace_back(this, no);
    }
    walking = true;
    walked = FDriver->VisitBaseRows(
        [&](const TORVPageItemID& id) {
          take(id);
          return true;
        },
        links, {});
    walking = false;
  }
  const std::vector<std::pair<bool, std::int64_t>>& keys = read ? read->Keys : ownKeys;
  const std::vector<TORVPageItemID>& ids = read ? read->IDs : ownIDs;
  if (FKeptDriver) {
  } else if (walked) {
    addressBookmarks(ids.data(), ids.size());
  } else {
    // A walk that could not be made visited nothing: the rows are stepped
    // through instead.
    ownKeys.clear();
    ownIDs.clear();
    if (keepRecords) FDriverRecords.clear();
    for (FDriver->First(); !FDriver->GetEof(); FDriver->Next()) {
      const std::vector<std::uint8_t> bookmark = driverTable->GetBookmark();
      if (bookmark.size() != bookmarkSize) return false;
      TORVPageItemID id{};
      std::memcpy(&id, bookmark.data(), sizeof id);
      take(id);
      FDriverBookmarks.insert(FDriverBookmarks.end(), bookmark.begin(), bookmark.end());
    }
  }
  if (k == 1 && ids.size() <= kFewDriverRows) return sortOneKey(keys.data(), ids.data(), ids.size());
  // Each row's keys, then its record; the first key is held in the entry
  // itself, where most compares end.
  // The record's address is one number in the order of (page, item), so
  // that an entry is small to move and quick to compare.
  struct TEntry {
    std::int64_t first;
    std::uint64_t address;
    std::uint32_t row;
    bool firstNotNull;
    std::vector<std::pair<bool, std::int64_t>>::const_iterator Keys(
        const std::vector<std::pair<bool, std::int64_t>>& all, std::size_t k) const {
      return all.cbegin() + static_cast<std::ptrdiff_t>(row * k);
    }
  };
  Borrowed<TEntry> entriesRoom;
  std::vector<TEntry>& entries = *entriesRoom;
  entries.reserve(ids.size());
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::pair<bool, std::int64_t>& at = keys[r * k];
    const std::uint64_t page = static_cast<std::uint32_t>(ids[r].PageNo) ^ 0x80000000u;
    entries.push_back({at.second, page << 16 | ids[r].PageItemNo, static_cast<std::uint32_t>(r), at.first});
  }
  // Rows that came in the order of their records (a walk of the table)
  // with one key need only a stable sort of that key: nulls first, then
  // the values by their bits, with the sign's flipped.
  if (k == 1 && entries.size() > kFewDriverRows &&
      std::is_sorted(entries.begin(), entries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.address < b.address; })) {
    const auto values =
        std::stable_partition(entries.begin(), entries.end(), [](const TEntry& e) { return !e.firstNotNull; });
    std::vector<TEntry> sorted(values, entries.end());
    SortStableByKey(sorted,
                    [](const TEntry& e) { return static_cast<std::uint64_t>(e.first) ^ (std::uint64_t{1} << 63); });
    std::copy(sorted.begin(), sorted.end(), values);
  } else {
    std::sort(entries.begin(), entries.end(), [&keys, k](const TEntry& a, const TEntry& b) {
      if (a.first != b.first || a.firstNotNull != b.firstNotNull)
        return a.firstNotNull != b.firstNotNull ? b.firstNotNull : a.first < b.first;
      if (k > 1) {
        const auto ak = a.Keys(keys, k), bk = b.Keys(keys, k);
        for (std::size_t i = 1; i < k; ++i)
          if (ak[static_cast<std::ptrdiff_t>(i)] != bk[static_cast<std::ptrdiff_t>(i)])
            return ak[static_cast<std::ptrdiff_t>(i)] < bk[static_cast<std::ptrdiff_t>(i)];
      }
      return a.address < b.address;
    });
  }
  FDriverOrder.reserve(entries.size());
  for (const TEntry& e : entries) FDriverOrder.push_back(e.row);
  // Rows of equal keys follow each other: one group each, nulls in none.
  FDriverGroup.clear();
  FGroupKeys.clear();
  FGroupCount = 0;
  FDriverGroup.reserve(entries.size());
  FGroupKeys.reserve(entries.size() * k);
  const TEntry* previous = nullptr;
  for (const TEntry& e : entries) {
    const auto ek = e.Keys(keys, k);
    if (std::any_of(ek, ek + static_cast<std::ptrdiff_t>(k), [](const auto& key) { return !key.first; })) {
      FDriverGroup.push_back(-1);
      continue;
    }
    if (!previous || !std::equal(ek, ek + static_cast<std::ptrdiff_t>(k), previous->Keys(keys, k))) {
      for (std::size_t i = 0; i < k; ++i) FGroupKeys.push_back(ek[static_cast<std::ptrdiff_t>(i)].second);
      ++FGroupCount;
    }
    FDriverGroup.push_back(static_cast<std::int32_t>(FGroupCount - 1));
    previous = &e;
  }
  FSortedDriver = true;
  return true;
}

bool TORVAOJoin::FindDriverGroups() {
  FGroupEnds.clear();
  FGroupIDs.clear();
  FGroupRows.clear();
  if (!FSortedDriver || FGroupCount == 0) return false;
  const auto bookmarkSize =
      FKeptScanned ? sizeof(TORVPageItemID) : static_cast<std::size_t>(FScanned->FResultDataset->BookmarkSize());
  if (bookmarkSize < sizeof(TORVPageItemID)) return false;
  if (FScannedInMemory) {
    // Both inputs sorted in memory: each group's rows are found there.
    const std::size_t k = FScannedKeys->size();
    if (FGroupKeys.size() != FGroupCount * k) return false;
    // Each scanned row has one key: the groups' rows are at most all of them.
    FGroupEnds.reserve(FGroupCount);
    FGroupIDs.reserve(FScannedIDs.size());
    if (!FScannedRows.empty()) FGroupRows.reserve(FScannedRows.size());
    const std::int64_t* rowKeys = FScannedRowKeys.data();
    const std::size_t rowCount = FScannedIDs.size();
    const bool rows = !FScannedRows.empty();
    std::size_t at = 0;
    for (std::size_t g = 0; g < FGroupCount; ++g) {
      if (k == 1) {
        // The groups' keys ascend as the rows' do: each group's rows lie
        // past the last group's, and one pass over the rows (no longer
        // than their sort) finds them all.
        const std::int64_t key = FGroupKeys[g];
        while (at < rowCount && rowKeys[at] < key) ++at;
        FFoundBegin = at;
        while (at < rowCount && rowKeys[at] == key) ++at;
        FFoundEnd = at;
      } else {
        FindScannedRows(FGroupKeys.data() + g * k);
      }
      for (std::size_t row = FFoundBegin; row < FFoundEnd; ++row) {
        FGroupIDs.push_back(FScannedIDs[row]);
        if (rows) FGroupRows.push_back(FScannedRows[row]);
      }
      FGroupEnds.push_back(FGroupIDs.size());
    }
    SpareVectors<std::int64_t>::Give(FGroupKeys);
  } else if (FKeptScanned) {
    return false;
  } else {
    try {
      TORVTable& scanned = *FScanned->FResultDataset;
      // The driving keys are integers (HoldOrders): one column's are
      // sought as they are, and as values where the index takes no integers.
      bool found = FGroupKeys.size() == FGroupCount &&
                   scanned.FindIntegerKeysRecordIDs(FGroupKeys, FGroupEnds, FGroupIDs);
      if (!found) {
        const std::vector<Variant> values(FGroupKeys.begin(), FGroupKeys.end());
        found = scanned.FindKeysRecordIDs(values, FGroupCount, FGroupEnds, FGroupIDs);
      }
      // The keys are no longer needed once their records are known.
      SpareVectors<std::int64_t>::Give(FGroupKeys);
      if (!found) return false;
    } catch (const std::exception&) {
      // Each key is sought alone then, as without the batch.
      FGroupEnds.clear();
      FGroupIDs.clear();
      return false;
    }
  }
  if (FGroupEnds.size() != FGroupCount) return false;
  FFoundBookmark.assign(bookmarkSize, 0);
  FPreviousGroup = -1;
  // The driving keys are integers (SortDriverRows) set into the scanned
  // column without a change of value (CanSeekScanned): an integer column's
  // index then finds equal values and no others.
  FGroupsExact = AreIntegerLinks(FFieldLinks, *FScannedKeys);
  return true;
}

void TORVAOJoin::GotoFound(std::size_t At) {
  const bool groups = FSeek == TSeek::Groups;
  if (FKeptScanned && (groups || FScannedInMemory)) {
    const TORVPageItemID& id = groups ? FGroupIDs[FFoundBegin + At] : FScannedIDs[FFoundBegin + At];
    FKeptScanned->ShowKeptRow(static_cast<std::size_t>(id.PageNo));
    return;
  }
  if (!groups && FScannedInMemory) {
    std::memcpy(FFoundBookmark.data(), &FScannedIDs[FFoundBegin + At], sizeof(TORVPageItemID));
    FScanned->FResultDataset->GotoBookmark(FFoundBookmark);
    return;
  }
  if (!groups) {
    FScanned->FResultDataset->GotoBookmark(FFound[At]);
    return;
  }
  std::memcpy(FFoundBookmark.data(), &FGroupIDs[FFoundBegin + At], sizeof(TORVPageItemID));
  FScanned->FResultDataset->GotoBookmark(FFoundBookmark);
}

void TORVAOJoin::DriverFirst() {
  if (!FSortedDriver) {
    FDriver->First();
    return;
  }
  FDriverAt = 0;
  if (FDriverAt < FDriverOrder.size()) GotoDriverRow();
}

void TORVAOJoin::GotoDriverRow() {
  if (FKeptDriver) {
    FKeptDriver->ShowKeptRow(FDriverOrder[FDriverAt]);
    return;
  }
  const auto at = FDriverBookmarks.cbegin() + static_cast<std::ptrdiff_t>(FDriverOrder[FDriverAt] * FDriverBookmarkSize);
  FDriverBookmark.assign(at, at + static_cast<std::ptrdiff_t>(FDriverBookmarkSize));
  FDriver->FResultDataset->GotoBookmark(FDriverBookmark);
}

void TORVAOJoin::DriverNext() {
  if (!FSortedDriver) {
    FDriver->Next();
    return;
  }
  if (++FDriverAt < FDriverOrder.size()) GotoDriverRow();
}

bool TORVAOJoin::DriverEof() { return FSortedDriver ? FDriverAt >= FDriverOrder.size() : FDriver->GetEof(); }

// --- Keys -------------------------------------------------------------------------------------------

void TORVAOJoin::ReadKey(std::int32_t LinkNo, TORVVariant& Value) { GetFieldValue(Value, LinkNo, true, false); }

TORVCompareResult TORVAOJoin::CompareRecords() {
  FLeftAONull = FRightAONull = false;
  FCompareResult = cmprEqual;
  TORVVariant left;
  for (size_t i = 0; i < FFields1.size(); ++i) {
    if (FLeftAO->GetEof())
      left.Clear();
    else
      ReadKey(FFields1[i], left);
    ReadKey(FFields2[i], FKeyValue);
    TORVCompareResult r = cmprEqual;
    try {
      r = left.Compare(FKeyValue, true, false, false);
    } catch (const std::exception& e) {
      throw EORVException(ORVErCannotCompareValuesFieldsInAOJoinCompareRecords,
                          "Cannot compare values for fields: %s, %s. Error: %s",
                          {FFieldLinks[static_cast<size_t>(FFields1[i])].FieldName,
                           FFieldLinks[static_cast<size_t>(FFields2[i])].FieldName, std::string(e.what())});
    }
    if (r != cmprEqual) {
      FCompareResult = r;
      break;
    }
  }
  return FCompareResult;
}

TORVCompareResult TORVAOJoin::CompareDriverWithScanned() {
  for (size_t i = 0; i < FDriverKey.size(); ++i) {
    const std::int32_t scannedNo = (*FScannedKeys)[i];
    ReadKey(scannedNo, FKeyValue);
    TORVCompareResult r = cmprEqual;
    try {
      r = FDriverKey[i].Compare(FKeyValue, true, false, false);
    } catch (const std::exception& e) {
      throw EORVException(ORVErCannotCompareValuesFieldsInAOJoinCompareRecords,
                          "Cannot compare values for fields: %s, %s. Error: %s",
                          {FFieldLinks[static_cast<size_t>((*FDriverKeys)[i])].FieldName,
                           FFieldLinks[static_cast<size_t>(scannedNo)].FieldName, std::string(e.what())});
    }
    if (r != cmprEqual) return FCompareResult = r;
  }
  return FCompareResult = cmprEqual;
}

bool TORVAOJoin::IsJoinConditionValid() {
  if (!FJoinCondition || FJoinCondition->IsEmpty()) return true;
  const bool leftNull = FLeftAONull, rightNull = FRightAONull;
  FLeftAONull = FRightAONull = false;
  const bool valid = FJoinCondition->GetResult();
  FLeftAONull = leftNull;
  FRightAONull = rightNull;
  return valid;
}

void TORVAOJoin::SetNullSide(TORVAO* Side) {
  FLeftAONull = Side == FLeftAO.get();
  FRightAONull = Side == FRightAO.get();
}

// --- Lookup of the scanned input ---------------------------------------------------------------------

bool TORVAOJoin::CanSeekScanned() {
  // The full outer join numbers the scanned rows as it reads them all.
  if (!FMerge || FJoinType == ajtFullOuter) return false;
  if (FScannedInMemory) return true;
  const std::vector<std::string>& names = FSortNames[FScanned == FLeftAO.get() ? 0 : 1];
  // (A table not made yet is not open.)
  TORVTable* table = FScanned->FResultDataset.IfMade();
  if (names.empty() || !FScanned->FIsMaterialized || !table || !table->Active() || table->IndexName().empty() ||
      table->IndexFieldCount() < static_cast<int>(names.size()))
    return false;
  for (size_t i = 0; i < FDriverKey.size(); ++i)
    if (!KeepsValue(FFieldLinks[static_cast<size_t>((*FDriverKeys)[i])].FieldType,
                    FFieldLinks[static_cast<size_t>((*FScannedKeys)[i])].FieldType))
      return false;
  try {
    for (size_t i = 0; i < names.size(); ++i)
      if (!SameText(table->GetIndexField(static_cast<int>(i))->FieldName(), names[i])) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A driving input whose order Execute held back is sorted in memory and
  // looked up at once (SortDriverRows, FindDriverGroups).
  const std::int64_t ratio = HeldOf(FDriver) ? kBatchSeekRatio : kSeekRatio;
  return RowsOf(FScanned) >= ratio * std::max<std::int64_t>(RowsOf(FDriver), 1);
}

bool TORVAOJoin::SeekScanned() {
  if (FSeek == TSeek::Groups) {
    const std::int32_t group = FDriverGroup[FDriverAt];
    FFoundBegin = group > 0 ? FGroupEnds[static_cast<std::size_t>(group) - 1] : 0;
    FFoundEnd = group >= 0 ? FGroupEnds[static_cast<std::size_t>(group)] : FFoundBegin;
    return true;
  }
  if (FScannedInMemory) {
    FSeekInts.resize(FDriverKey.size());
    for (size_t i = 0; i < FDriverKey.size(); ++i) FSeekInts[i] = FDriverKey[i].AsInt64();
    FindScannedRows(FSeekInts.data());
    return true;
  }
  // The index's fields come in the order of the key pairs (a column named
  // twice leaves no names, and no lookup).
  FSeekKey.resize(FDriverKey.size());
  for (size_t i = 0; i < FDriverKey.size(); ++i) FDriverKey[i].GetDataAsVariant(FSeekKey[i]);
  try {
    if (FSeek == TSeek::Keys) {
      if (FScanned->FResultDataset->FindKeyBookmarks(FSeekKey, FFound)) return true;
      // The index cannot answer alone: the nearest key and the rows after it.
      FSeek = TSeek::Nearest;
    }
    FScanned->FResultDataset->FindNearest(FSeekKey);
  } catch (const std::exception&) {
    // The merge reads on from the scanned input's first row instead.
    FSeek = TSeek::None;
    return false;
  }
  return true;
}

// --- Navigation -------------------------------------------------------------------------------------

void TORVAOJoin::InternalFirst() {
  if (FKeeping) {
    FKeptAt = 0;
    if (FKeptCount > 0) ShowKeptRow(0);
    return;
  }
  if (GivesNoRows()) {
    // Nothing of the other input is read: it would pair with no row.
    FDriver = FLeftAO.get();
    FScanned = FRightAO.get();
    FDriverKeys = &FFields1;
    FScannedKeys = &FFields2;
    FKeptDriver = KeptJoin(FDriver);
    FKeptScanned = KeptJoin(FScanned);
    FLeftAONull = FRightAONull = false;
    FSortedDriver = FScannedInMemory = FGroupsExact = false;
    FSeek = TSeek::None;
    for (TReadInput& read : FRead) ResetRead(read);
    ForgetScannedRecords();
    FMatched.clear();
    FLinkCount = 0;
    FStep = Step::End;
    FEof = true;
    AssertModes();
    return;
  }
  // An input asked to keep its rows that could not has a result table:
  // it gets its order there.
  for (THeldOrder& held : FHeld)
    if (held.Input && held.Kept && !KeptJoin(held.Input)) ReleaseHeldOrder(held.Input);
  ReadHeldInputs();
  // A right outer join is driven by its right input, a left outer join by
  // its left one; the other joins by the smaller input.
  bool leftDrives = true;
  if (FJoinType == ajtRightOuter)
    leftDrives = false;
  else if (FJoinType == ajtInner || FJoinType == ajtFullOuter)
    leftDrives = RowsOf(FLeftAO.get()) <= RowsOf(FRightAO.get());
  FDriver = leftDrives ? FLeftAO.get() : FRightAO.get();
  FScanned = leftDrives ? FRightAO.get() : FLeftAO.get();
  FDriverKeys = leftDrives ? &FFields1 : &FFields2;
  FScannedKeys = leftDrives ? &FFields2 : &FFields1;
  FKeptDriver = KeptJoin(FDriver);
  FKeptScanned = KeptJoin(FScanned);
  FLeftAONull = FRightAONull = false;
  // An input that held its order back gets it when it is scanned or when
  // the scan merges instead of looking up, unless it is a small table
  // kept in order in memory; a driving one looked up from is sorted here.
  FScannedInMemory = false;
  if (THeldOrder* held = HeldOf(FScanned); held && !(held->Small && SortScannedRows())) ReleaseHeldOrder(FScanned);
  const bool seek = CanSeekScanned();
  if (THeldOrder* held = HeldOf(FDriver); held && !((seek || held->Small) && SortDriverRows()))
    ReleaseHeldOrder(FDriver);
  // Integer keys found in memory are equal keys: no row needs a compare.
  FGroupsExact = FScannedInMemory;
  FFound.clear();
  FFoundAt = 0;
  FSeek = seek ? TSeek::Keys : TSeek::None;
  if (seek && FindDriverGroups()) FSeek = TSeek::Groups;
  AssertModes();
  // VisitOwnRows, which asks for the driving records, walks the groups
  // found itself: no input is put on its first row here, and no row made.
  if (FKeepDriverRecords && WalksOwnGroups()) {
    FStep = Step::End;
    FEof = true;
    return;
  }
  KeepScannedRecords();
  AssertModes();
  DriverFirst();
  // Rows found in memory are gone to one by one: the scan has no start.
  if (!FScannedInMemory) ScannedFirst();
  FScanPos = 0;
  FMatched.clear();
  FHasPrevious = false;
  FGroupSet = false;
  FRightBeginBookmark.clear();
  FLinkCount = 0;
  FStep = Step::NewDriver;
  FEof = !Produce();
}

void TORVAOJoin::AssertModes() const {
#ifndef NDEBUG
  assert(!FMerge || (HasKeys() && !IsCross()));
  assert(!IsCross() || !HasKeys());
  const bool chooses = FMerge && FJoinType != ajtFullOuter;
  for (int side = 0; side < 2; ++side) {
    const THeldOrder& held = FHeld[side];
    assert(!held.Input || chooses);
    assert(!held.Kept || (held.Input && held.Small));
    assert(!FRead[side].Valid || (held.Input && held.Small && held.Input->FIsAOTable));
  }
  assert(FSeek == TSeek::None || chooses);
  assert(!FSortedDriver || HeldOf(FDriver));
  assert(!FScannedInMemory || (HeldOf(FScanned) && HeldOf(FScanned)->Small && LooksUp()));
  assert(FSeek != TSeek::Groups || FSortedDriver);
  assert(!FGroupsExact || FSeek == TSeek::Groups || FScannedInMemory);
  assert(!FScannedRecordsTable || (!FMerge && FSeek == TSeek::None));
  assert(!FKeeping || IsInner() || IsCross());
#endif
}

bool TORVAOJoin::KnownEmpty(TORVAO* Input) {
  if (const TORVAOJoin* kept = KeptJoin(Input)) return kept->FKeptCount == 0;
  // Counting a filtered or ranged view reads the table: that is left to
  // the join's own reading.
  if (!Input->FIsMaterialized || !Input->FResultDataset || !Input->FResultDataset->Active() ||
      Input->FResultDataset->Filtered())
    return false;
  const TORVCursor* cursor = Input->FResultDataset->Handle();
  return cursor && !cursor->IsViewRestricted() && Input->GetRecordCount() == 0;
}

bool TORVAOJoin::GivesNoRows() {
  const bool leftEmpty = KnownEmpty(FLeftAO.get());
  switch (FJoinType) {
    case ajtLeftOuter:
      return leftEmpty;
    case ajtRightOuter:
      return KnownEmpty(FRightAO.get());
    case ajtFullOuter:
      return leftEmpty && KnownEmpty(FRightAO.get());
    default:
      return leftEmpty || KnownEmpty(FRightAO.get());
  }
}

bool TORVAOJoin::KeepScannedRecords() {
  ForgetScannedRecords();
  // Only a scan that reads the whole scanned input again for each driving
  // row, without bookmarks or lookups: a stored table's records read once.
  if (FMerge || FSeek != TSeek::None || FScannedInMemory || !FScanned->FIsAOTable || RowsOf(FDriver) < 2)
    return false;
  TORVTable* table = FScanned->FResultDataset.get();
  std::size_t size = 0, fields = 0;
  if (!ShowableRecordSizes(table, size, fields)) return false;
  const TORVDatabase* database = table->Database();
  const std::uint64_t maxBytes = database ? database->KeptRowsMaxBytes() : TORVDatabase::kKeptRowsMaxBytes;
  std::vector<std::uint8_t> records;
  bool fits = true;
  const bool walked = FScanned->VisitBaseRows(
      [&](const TORVPageItemID&) {
        const std::uint8_t* record = table->GetActiveRecordBuffer();
        if (!record || records.size() + size > maxBytes) return fits = false;
        records.resize(records.size() + size);
        std::memcpy(records.data() + records.size() - size, record, fields);
        return true;
      },
      {}, {});
  if (!walked || !fits) return false;
  FScannedRecords = std::move(records);
  FScannedRecordSize = size;
  FScannedRecordsTable = table;
  return true;
}

void TORVAOJoin::ForgetScannedRecords() {
  // Once the join has its result table its inputs are gone, and with them
  // the table.
  if (FScannedRecordsTable && FScanned && (FScanned == FLeftAO.get() || FScanned == FRightAO.get()))
    FScannedRecordsTable->ShowRecord(nullptr);
  FScannedRecordsTable = nullptr;
  std::vector<std::uint8_t>().swap(FScannedRecords);
}

void TORVAOJoin::ScannedFirst() {
  if (!FScannedRecordsTable) {
    FScanned->First();
    return;
  }
  FScannedRecordAt = 0;
  if (!ScannedEof()) FScannedRecordsTable->ShowRecord(FScannedRecords.data());
}

void TORVAOJoin::ScannedNext() {
  if (!FScannedRecordsTable) {
    FScanned->Next();
    return;
  }
  if (ScannedEof()) return;
  ++FScannedRecordAt;
  if (!ScannedEof()) FScannedRecordsTable->ShowRecord(FScannedRecords.data() + FScannedRecordAt * FScannedRecordSize);
}

bool TORVAOJoin::ScannedEof() {
  if (!FScannedRecordsTable) return FScanned->GetEof();
  return FScannedRecordAt * FScannedRecordSize >= FScannedRecords.size();
}

void TORVAOJoin::InternalNext() {
  if (!FKeeping) {
    FEof = !Produce();
  } else if (FKeptAt < FKeptCount && ++FKeptAt < FKeptCount) {
    ShowKeptRow(FKeptAt);
  }
}

bool TORVAOJoin::InternalGetEof() { return FKeeping ? FKeptAt >= FKeptCount : FEof; }

std::int64_t TORVAOJoin::InternalGetRecordCount() {
  if (FKeeping) return static_cast<std::int64_t>(FKeptCount);
  if (IsCross()) return FLeftAO->GetRecordCount() * FRightAO->GetRecordCount();
  return 0;
}

bool TORVAOJoin::Produce() {
  FLeftAONull = FRightAONull = false;
  for (;;) {
    switch (FStep) {
      case Step::End:
        return false;
      case Step::AdvanceDriver:
        DriverNext();
        FStep = Step::NewDriver;
        break;
      case Step::NewDriver: {
        if (DriverEof()) {
          if (FJoinType != ajtFullOuter) {
            FStep = Step::End;
            return false;
          }
          // The scanned rows no driving row matched, each once.
          ScannedFirst();
          FScanPos = 0;
          FFresh = true;
          FStep = Step::Unmatched;
          break;
        }
        FLinkCount = 0;
        FDriverKeyNull = false;
        if (FSeek == TSeek::Groups) {
          // The sorted row's group tells a null key, and a key repeated
          // from the row before, without reading the key: a new key takes
          // its group's records, a repeated one reads them again.
          const std::int32_t group = FDriverGroup[FDriverAt];
          FDriverKeyNull = group < 0;
          if (!FDriverKeyNull && group != FPreviousGroup) SeekScanned();
          FPreviousGroup = group;
          FFoundAt = 0;
          FFresh = true;
          FStep = Step::Scan;
          break;
        }
        for (size_t i = 0; i < FDriverKey.size(); ++i) {
          ReadKey((*FDriverKeys)[i], FKeyValue);
          FDriverKey[i].Assign(FKeyValue, true);
          if (FDriverKey[i].IsNull()) FDriverKeyNull = true;
        }
        if (FMerge) {
          // A driving row with the key of the one before reads the same
          // group again from its first row; a higher key goes on from where
          // the scan stopped, since every row before it had a lower key.
          bool same = FHasPrevious && !FDriverKeyNull;
          for (size_t i = 0; same && i < FDriverKey.size(); ++i)
            same = FDriverKey[i].Compare(FPreviousKey[i], true, false, false) == cmprEqual;
          if (same) {
            if (LooksUp()) {
              FFoundAt = 0;
            } else if (FGroupSet) {
              FScanned->FResultDataset->GotoBookmark(FRightBeginBookmark);
              FScanPos = FGroupPos;
            }
          } else {
            FGroupSet = false;
            FFound.clear();
            FFoundAt = 0;
            // A null key matches nothing: the scanned input stays where it is.
            if (FSeek != TSeek::None && !FDriverKeyNull && !SeekScanned()) {
              // The merge reads on from the first row instead: rows below
              // the key are passed over.
              FScanned->First();
              FScanPos = 0;
            }
          }
          for (size_t i = 0; i < FDriverKey.size(); ++i) FPreviousKey[i].Assign(FDriverKey[i], true);
          FHasPrevious = true;
        } else {
          ScannedFirst();
          FScanPos = 0;
        }
        FFresh = true;
        FStep = Step::Scan;
        break;
      }
      case Step::Scan: {
        if (LooksUp()) {
          // The rows of the driving key, each read once, straight from the
          // index's answer; the index's equality may be the wider one (its
          // case rules), so each row is compared as the merge would.
          const bool done = FDriverKeyNull || FFoundAt >= FoundCount();
          if (!done) {
            GotoFound(FFoundAt++);
            if ((FGroupsExact || CompareDriverWithScanned() == cmprEqual) && IsJoinConditionValid()) {
              ++FLinkCount;
              return true;
            }
            break;
          }
          FStep = Step::AdvanceDriver;
          if (FLinkCount == 0 && IsOuterJoin()) {
            SetNullSide(FScanned);
            return true;
          }
          break;
        }
        if (!FFresh) {
          ScannedNext();
          ++FScanPos;
        }
        FFresh = false;
        bool done = ScannedEof() || (HasKeys() && FDriverKeyNull);
        bool match = false;
        if (!done) {
          if (!HasKeys()) {
            match = true;
          } else {
            const TORVCompareResult r = CompareDriverWithScanned();
            if (!FMerge) {
              match = r == cmprEqual;
            } else if (r == cmprLower || r == cmprLeftNull || r == cmprBothNull) {
              done = true;
            } else if (r == cmprEqual) {
              if (!FGroupSet) {
                FRightBeginBookmark = FScanned->FResultDataset->GetBookmark();
                FGroupPos = FScanPos;
                FGroupSet = !FRightBeginBookmark.empty();
              }
              match = true;
            }
          }
        }
        if (match && IsJoinConditionValid()) {
          ++FLinkCount;
          if (FJoinType == ajtFullOuter) {
            if (FMatched.size() <= static_cast<size_t>(FScanPos)) FMatched.resize(static_cast<size_t>(FScanPos) + 1);
            FMatched[static_cast<size_t>(FScanPos)] = true;
          }
          return true;
        }
        if (!done) break;
        FStep = Step::AdvanceDriver;
        if (FLinkCount == 0 && IsOuterJoin()) {
          SetNullSide(FScanned);
          return true;
        }
        break;
      }
      case Step::Unmatched: {
        if (!FFresh) {
          ScannedNext();
          ++FScanPos;
        }
        FFresh = false;
        if (ScannedEof()) {
          FStep = Step::End;
          return false;
        }
        if (static_cast<size_t>(FScanPos) < FMatched.size() && FMatched[static_cast<size_t>(FScanPos)]) break;
        SetNullSide(FDriver);
        return true;
      }
    }
  }
}
