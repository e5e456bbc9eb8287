// The operator base: construction, navigation, set-up, bottom-up execution,
// materialisation into a result table, and the locks over the tree.
#include "db/query/ORVRelationalAlgebra.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainStructure.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVPathCounts.h"
#include "db/query/ORVRelationalAlgebraDistinct.h"
#include "db/query/ORVSQLKeptLookup.h"
#include "db/storage/ORVSpareVectors.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/rtl/Strings.h"

TORVSelectListItem::TORVSelectListItem(const TORVSelectListItem& other) { *this = other; }

TORVSelectListItem& TORVSelectListItem::operator=(const TORVSelectListItem& other) {
  if (this == &other) return *this;
  TableName = other.TableName;
  AllFields = other.AllFields;
  FieldName = other.FieldName;
  IsExpression = other.IsExpression;
  IsDuplicatedField = other.IsDuplicatedField;
  ValueExpr.reset();
  Pseudonym = other.Pseudonym;
  return *this;
}

// --- Order lists ------------------------------------------------------------------------------------

void ConvertIndexFieldNamesToLists(const std::string& IndexFieldNames, const std::string& DescFields,
                                   const std::string& CaseInsFields, TStrings& FieldsList, TStrings& AscDescList,
                                   TStrings& CaseInsList) {
  // Names split as FillFieldNames splits them, without a list of the names
  // made first: an order is mostly one or two names, with no descending or
  // case-insensitive one (an empty list there names one empty name).
  std::vector<std::string> desc, caseIns;
  if (!DescFields.empty()) FillFieldNames(desc, DescFields);
  if (!CaseInsFields.empty()) FillFieldNames(caseIns, CaseInsFields);
  auto contains = [](const std::vector<std::string>& list, const std::string& text, const std::string& name) {
    return text.empty() ? name.empty() : std::find(list.begin(), list.end(), name) != list.end();
  };
  FieldsList.Clear();
  AscDescList.Clear();
  CaseInsList.Clear();
  // Made once: a join sets an order on each input it merges.
  static const std::string kDesc("DESC"), kAsc("ASC"), kNoCase("NO_CASE"), kCase("CASE");
  const std::string_view all(IndexFieldNames);
  for (size_t start = 0;;) {
    const size_t end = all.find(';', start);
    const std::string name =
        UpperCase(Trim(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    FieldsList.Add(name);
    AscDescList.Add(contains(desc, DescFields, name) ? kDesc : kAsc);
    CaseInsList.Add(contains(caseIns, CaseInsFields, name) ? kNoCase : kCase);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

namespace {

constexpr std::size_t kSpareOrderListsMax = 96;
// A list of few items only: a larger one's room is freed with it.
constexpr std::size_t kSpareOrderListItemsMax = 16;

std::vector<std::unique_ptr<TStringList>>& SpareOrderLists() {
  thread_local std::vector<std::unique_ptr<TStringList>> spares;
  return spares;
}

// Whether `List` is what a new list is once emptied: nobody set a
// property or an event on it, nor left it in an update.
bool IsPlainList(const TStringList& List) {
  static const TStringList plain;
  return !List.Sorted() && List.CaseSensitive() == plain.CaseSensitive() && List.Duplicates == plain.Duplicates &&
         !List.OnChange && !List.OnChanging && List.UpdateCount() == 0 &&
         List.NameValueSeparator == plain.NameValueSeparator && List.Delimiter == plain.Delimiter &&
         List.QuoteChar == plain.QuoteChar && List.StrictDelimiter == plain.StrictDelimiter &&
         List.LineBreak == plain.LineBreak;
}

// A statement's joins copy every link of their inputs into link lists of
// some KB each, past the C library's per-thread cache: the lists of freed
// operators are kept, emptied, for the next joins. A leaf's few links are
// not worth keeping.
using SpareLinkLists = storage::SpareVectors<TORVFieldLink, &TORVPathCounts::SpareLinkListsTaken, 8>;

}  // namespace

void TORVAO::TakeSpareLinks(std::size_t Count) {
  SpareLinkLists::Take(FFieldLinks);
  FFieldLinks.reserve(Count);
}

void TORVAO::GiveSpareLinks() noexcept { SpareLinkLists::Give(FFieldLinks); }

std::unique_ptr<TStringList> TakeOrderList() {
  std::vector<std::unique_ptr<TStringList>>& spares = SpareOrderLists();
  if (spares.empty()) return std::make_unique<TStringList>();
  std::unique_ptr<TStringList> list = std::move(spares.back());
  spares.pop_back();
  ++ORVPathCounts().SpareOrderListsTaken;
  return list;
}

void GiveOrderList(std::unique_ptr<TStringList>& List) noexcept {
  std::unique_ptr<TStringList> list = std::move(List);
  if (!list) return;
  try {
    std::vector<std::unique_ptr<TStringList>>& spares = SpareOrderLists();
    if (spares.size() >= kSpareOrderListsMax || list->Count() > static_cast<int>(kSpareOrderListItemsMax) ||
        !IsPlainList(*list))
      return;
    list->Clear();
    spares.push_back(std::move(list));
  } catch (...) {
    // Freed as it would be without the spares.
  }
}

void ConvertListsToIndexFieldNames(std::string& Fields, std::string& DescFields, std::string& CaseInsFields,
                                   const TStrings& FieldsList, const TStrings& AscDescList,
                                   const TStrings& CaseInsList) {
  Fields.clear();
  DescFields.clear();
  CaseInsFields.clear();
  auto append = [](std::string& to, const std::string& name) { to += (to.empty() ? "" : ";") + name; };
  for (int i = 0; i < FieldsList.Count(); ++i) {
    const std::string name = FieldsList.Strings(i);
    append(Fields, name);
    if (i < AscDescList.Count() && AscDescList.Strings(i) == "DESC") append(DescFields, name);
    if (i < CaseInsList.Count() && CaseInsList.Strings(i) == "NO_CASE") append(CaseInsFields, name);
  }
}

// --- Construction and destruction -------------------------------------------------------------------

void* TORVAO::operator new(std::size_t Size) { return ORVNewObjectBlock(Size); }

void TORVAO::operator delete(void* Object) noexcept { ORVDeleteObjectBlock(Object); }

TORVAO::TORVAO(std::unique_ptr<TORVAO> LeftAO, std::unique_ptr<TORVAO> RightAO, const std::string& TableName,
               const std::string& TableAlias)
    : TORVAO(std::move(LeftAO), std::move(RightAO), TableName, TableAlias, false) {}

TORVAO::TORVAO(std::unique_ptr<TORVAO> LeftAO, std::unique_ptr<TORVAO> RightAO, const std::string& TableName,
               const std::string& TableAlias, bool ResultTableOnUse)
    : FTableName(TableName), FTableAlias(TableAlias), FLeftAO(std::move(LeftAO)), FRightAO(std::move(RightAO)) {
  for (TORVAO* input : {FLeftAO.get(), FRightAO.get()}) {
    if (!input) continue;
    FDisableTempFiles = FDisableTempFiles || input->FDisableTempFiles;
  }
  const TORVAO* session = FLeftAO && FLeftAO->FResultDataset     ? FLeftAO.get()
                          : FRightAO && FRightAO->FResultDataset ? FRightAO.get()
                                                                 : nullptr;
  if (ResultTableOnUse) {
    FResultDataset.MakeOnUse(session ? session->FResultDataset.SessionName() : std::string());
    return;
  }
  FResultDataset = std::make_unique<TORVTable>();
  if (session) FResultDataset->SetSessionName(session->FResultDataset.SessionName());
}

TORVResultTable::TORVResultTable() = default;
TORVResultTable::~TORVResultTable() = default;

TORVResultTable& TORVResultTable::operator=(std::unique_ptr<TORVTable> Table) noexcept {
  table_ = std::move(Table);
  pending_ = false;
  return *this;
}

void TORVResultTable::MakeOnUse(std::string SessionName) {
  table_.reset();
  pending_ = true;
  session_ = std::move(SessionName);
}

void TORVResultTable::reset() noexcept {
  table_.reset();
  pending_ = false;
}

const std::string& TORVResultTable::SessionName() const {
  static const std::string none;
  return table_ ? table_->SessionName() : pending_ ? session_ : none;
}

TORVTable* TORVResultTable::MadeOnUse() const {
  if (pending_) Make();
  return table_.get();
}

void TORVResultTable::Make() const {
  auto table = std::make_unique<TORVTable>();
  table->SetSessionName(session_);
  table_ = std::move(table);
  pending_ = false;
  ++ORVPathCounts().ResultTablesMade;
}

TORVAO::TORVAO(const std::string& TableName, const std::string& TableAlias, std::unique_ptr<TORVTable> ResultDataset)
    : FTableName(TableName), FTableAlias(TableAlias) {
  FResultDataset = std::move(ResultDataset);
}

const TORVDatabase* TORVAO::Database() const {
  if (FIsAOTable) return static_cast<const TORVAOTable*>(this)->FDatabase;
  for (const TORVAO* input : {FLeftAO.get(), FRightAO.get()})
    if (const TORVDatabase* database = input ? input->Database() : nullptr) return database;
  return nullptr;
}

TORVAO::~TORVAO() {
  // The base table's cursor borrows the SQL filter, and temporary indexes
  // live on tables below: the tables go first, in this order.
  if (FIsAOTable && FIsLocked && FResultDataset && FResultDataset->Active()) {
    try {
      FResultDataset->Handle()->UnlockTable(ltS, true);
    } catch (...) {
    }
  }
  for (TORVFieldLink& link : FFieldLinks) link.Expr.reset();
  DropBuiltIndexes();
  // A table never made was never opened: nothing to close or delete.
  if (TORVTable* table = FResultDataset.IfMade()) {
    try {
      DeleteTemporaryResult(*table);
    } catch (...) {
      // Deleted by name below, as any other way would.
    }
    try {
      table->Close();
      if (table->Temporary() && !table->TableName().empty()) table->DeleteTable();
    } catch (...) {
    }
  }
  FResultDataset.reset();
  FLeftAO.reset();
  FRightAO.reset();
  FreeOrderLists();
  GiveSpareLinks();
}

void TORVAO::DeleteTemporaryResult(TORVTable& Table) {
  if (!Table.Temporary() || Table.TableName().empty()) return;
  std::unique_ptr<TORVCursor> cursor = Table.Active() ? Table.CloseKeepingHandle() : std::move(Table.FExternalHandle);
  if (!cursor) return;
  query::DeleteTableOn(*cursor);
  Table.SetTableName("");
}

// --- Navigation -------------------------------------------------------------------------------------

std::int64_t TORVAO::InternalGetRecordCount() {
  return FIsMaterialized && FResultDataset && FResultDataset->Active() ? FResultDataset->RecordCount() : 0;
}

void TORVAO::First() {
  if (FIsMaterialized)
    FResultDataset.IfMade()->First();
  else
    InternalFirst();
}

void TORVAO::Next() {
  if (FIsMaterialized)
    FResultDataset.IfMade()->Next();
  else
    InternalNext();
}

bool TORVAO::GetEof() { return FIsMaterialized ? FResultDataset.IfMade()->Eof() : InternalGetEof(); }

std::int64_t TORVAO::GetRecordCount() {
  return FIsMaterialized ? FResultDataset.IfMade()->RecordCount() : InternalGetRecordCount();
}

// --- Set-up -----------------------------------------------------------------------------------------

void TORVAO::SetFilter(std::unique_ptr<TORVExpression> FilterExpr) {
  if (!FilterExpr) return;
  if (!FFilterExpr)
    FFilterExpr = std::move(FilterExpr);
  else
    FFilterExpr->AddAndMoveNodesFromExpression(*FilterExpr);
}

void TORVAO::SetResultTable(bool InMemory, bool Immediate, const std::string& DatabaseName,
                            const std::string& TableName) {
  FResultInMemory = InMemory;
  FResultImmediate = Immediate;
  FResultDatabaseName = DatabaseName;
  FResultTableName = TableName;
}

void TORVAO::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
  if (FDistinctApplied) return;
  if (IsOrderRequested()) {
    FOrderLimit = TopRowCount + (FirstRowNo > 1 ? FirstRowNo - 1 : 0);
    return;
  }
  FTopRowCount = TopRowCount;
  FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

void TORVAO::SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsensitiveFields) {
  FreeOrderLists();
  FResultIndexFieldsList = TakeOrderList();
  FResultIndexAscDescFieldsList = TakeOrderList();
  FResultIndexCaseInsFieldsList = TakeOrderList();
  ConvertIndexFieldNamesToLists(IndexFieldNames, DescFields, CaseInsensitiveFields, *FResultIndexFieldsList,
                                *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList);
  if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

void TORVAO::FreeOrderLists() noexcept {
  GiveOrderList(FResultIndexFieldsList);
  GiveOrderList(FResultIndexAscDescFieldsList);
  GiveOrderList(FResultIndexCaseInsFieldsList);
}

// --- Execution --------------------------------------------------------------------------------------

void TORVAO::Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) {
  FIsRootAO = IsRootAO;
  std::unique_ptr<TORVCursorRecordSource> parentSource;
  if (ParentCursor) parentSource = std::make_unique<TORVCursorRecordSource>(ParentCursor);
  if (!FIsAOTable && FFilterExpr) FFilterExpr->AssignAO(this, ParentQueryAO, parentSource.get());
  // A result table needs a column: an operator whose rows nobody reads a
  // column of (COUNT(*) over a join) stores its first, read through from
  // the base table before the inputs run.
  if ((FLeftAO || FRightAO) && !FIsMaterialized && FieldCount() > 0 &&
      std::all_of(FFieldLinks.begin(), FFieldLinks.end(), [](const TORVFieldLink& link) { return link.IsHidden; })) {
    FFieldLinks.front().IsHidden = false;
    ShowLinkSources(*this, 0);
  }
  PlanTopSelection();
  if (FLeftAO) FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
  if (FRightAO) FRightAO->Execute(false, ParentQueryAO, ParentCursor);
  // TOP under an order: the input is read in that order, so the first rows
  // copied are the right ones.
  if (FTopRowCount > 0 && IsOrderRequested() && FLeftAO && FLeftAO->FResultDataset)
    FLeftAO->FResultDataset->SetIndexName(FindOrCreateOrderIndex(*FLeftAO->FResultDataset));
  if ((FLeftAO || FRightAO) && !KeepRowsInMemory()) DoMaterialize();
  if (IsOrderRequested()) InternalSetIndex(true);
}

void TORVAO::DropBuiltIndexes() {
  for (const BuiltIndex& built : FBuiltIndexes) {
    try {
      if (built.Table->IndexName() == built.Name) built.Table->SetIndexName("");
      if (built.Table->Handle()) built.Table->Handle()->DeleteIndex(built.Name);
    } catch (...) {
    }
  }
  FBuiltIndexes.clear();
}

std::string TORVAO::FindOrCreateOrderIndex(TORVTable& Table) {
  bool created = false;
  const std::string name = Table.FindOrCreateIndex(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                                   *FResultIndexCaseInsFieldsList, created);
  if (created && (FIsAOTable || &Table != FResultDataset.get())) FBuiltIndexes.push_back({&Table, name});
  return name;
}

void TORVAO::InternalSetIndex(bool FreeLists) {
  if (!FResultDataset) throw EORVException(ORVErNilPointerInInternalSetIndex, "Nil pointer occured");
  if (FResultDataset->IndexName().empty() && IsOrderRequested())
    FResultDataset->SetIndexName(FindOrCreateOrderIndex(*FResultDataset));
  if (FreeLists) FreeOrderLists();
}

void TORVAO::DoMaterialize() {
  if (FIsMaterialized) return;
  std::vector<std::string> fieldNames, displayNames;
  CreateTableForMaterialize(fieldNames, displayNames);
  if (FIntoInPlaceName.empty()) {
    FillTableForMaterialize();
  } else {
    try {
      FillTableForMaterialize();
      TakeIntoName();
    } catch (...) {
      // The half-built table goes; an earlier one of the INTO name stays.
      TORVTable& table = *FResultDataset;
      if (table.TableName() != FIntoInPlaceName) {
        try {
          table.DeleteTable();
        } catch (...) {
        }
      }
      throw;
    }
  }
  FinalizeMaterialize(fieldNames, displayNames);
}

bool TORVAO::CanBuildIntoInPlace() const {
  if (!FIsRootAO || FResultImmediate || !FResultInMemory || FResultTableName.empty() || FDistinctApplied ||
      IsOrderRequested())
    return false;
  // The order shows every visible link, in link order, under its own name.
  size_t next = 0;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (link.IsHidden) continue;
    if (next >= FResultFieldsOrder.size() || FResultFieldsOrder[next] != i) return false;
    if (!link.DisplayName.empty() && !SameText(link.DisplayName, link.FieldName)) return false;
    ++next;
  }
  return next == FResultFieldsOrder.size();
}

void TORVAO::TakeIntoName() {
  TORVTable& table = *FResultDataset;
  table.Close();
  TORVTable earlier;
  earlier.SetSessionName(table.SessionName());
  earlier.SetInMemory(true);
  earlier.SetTableName(FIntoInPlaceName);
  if (earlier.Exists()) earlier.DeleteTable();
  table.RenameTable(FIntoInPlaceName);
  table.Open();
}

namespace {

TORVAdvancedFieldType PlainType(TORVAdvancedFieldType type) {
  switch (type) {
    case aftAutoInc:
    case aftAutoIncInteger:
      return aftInteger;
    case aftAutoIncSmallint:
      return aftSmallint;
    case aftAutoIncShortint:
      return aftShortint;
    case aftAutoIncWord:
      return aftWord;
    case aftAutoIncByte:
      return aftByte;
    case aftAutoIncCardinal:
      return aftCardinal;
    case aftAutoIncLargeint:
      return aftLargeint;
    default:
      return type;
  }
}

// The rows a DISTINCT result has judged, each as the bytes of its values:
// rows of equal bytes store equal values. It
// stops growing past a bound (rows then go to the index alone), and keeps
// nothing for BLOB values.
class DistinctRowsSeen {
 public:
  void StartRow() { row_.clear(); }
  void AddValue(const TORVVariant& value) {
    if (value.IsBlobDataType()) usable_ = false;
    query::AppendValueBytes(row_, value);
  }
  bool Contains() const { return usable_ && rows_.count(row_) > 0; }
  void Remember() {
    if (!usable_ || bytes_ > kMaxBytes) return;
    if (rows_.insert(row_).second) bytes_ += row_.size() + 32;
  }

 private:
  static constexpr size_t kMaxBytes = size_t{32} << 20;
  std::unordered_set<std::string> rows_;
  std::string row_;
  size_t bytes_ = 0;
  bool usable_ = true;
};

// The bytes an index key keeps of each column: the whole value, so keys of
// long texts sharing a prefix stay apart.
std::string FullIndexedSizes(const TORVTable& table, const std::string& fields) {
  std::vector<std::string> names;
  FillFieldNames(names, fields);
  std::string sizes;
  for (size_t i = 0; i < names.size(); ++i) {
    std::int32_t size = 20;
    if (const TORVAdvFieldDef* def = const_cast<TORVTable&>(table).AdvFieldDefs().Find(names[i]))
      size = std::max(size, def->FDataType == aftWideString ? def->FSize * 2 : def->FSize);
    sizes += (i ? ";" : "") + std::to_string(size);
  }
  return sizes;
}

bool IsIdentityProjection(TORVTable& table, const std::vector<std::string>& names,
                          const std::vector<std::string>& aliases) {
  TORVCursor* cursor = table.Handle();
  if (!cursor || !cursor->FFieldDefs) return false;
  const TORVFieldDefs& stored = *cursor->FFieldDefs;
  const TORVFieldDefs* shown = cursor->FVisibleFieldDefs.get();
  const auto count = static_cast<std::int32_t>(names.size());
  if (count != stored.GetCount() || aliases.size() != names.size()) return false;
  if (shown && shown->GetCount() != stored.GetCount()) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string& name = stored.GetDef(i)->FName;
    if (names[static_cast<size_t>(i)] != name) return false;
    if (shown && (shown->GetFieldDef(i)->FFieldNoReference != i || shown->GetDef(i)->FName != name)) return false;
    const std::string& alias = aliases[static_cast<size_t>(i)];
    if (!alias.empty() && alias != name) return false;
  }
  return true;
}

void ApplyProjectionTo(TORVTable& table, const std::vector<std::string>& names,
                       const std::vector<std::string>& aliases) {
  TStringList nameList, aliasList;
  nameList.SetCapacity(static_cast<int>(names.size()));
  aliasList.SetCapacity(static_cast<int>(aliases.size()));
  for (const std::string& name : names) nameList.Add(name);
  for (const std::string& alias : aliases) aliasList.Add(alias);
  table.ApplyProjection(nameList, aliasList);
}

}  // namespace

void TORVAO::CreateTableForMaterialize(std::vector<std::string>& FieldNames, std::vector<std::string>& DisplayNames) {
  TORVTable& table = *FResultDataset;
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.AdvFieldDefs().Clear();
  table.AdvIndexDefs().Clear();
  // Auto-increment columns become plain numbers: a result holds the values
  // read, never new ones.
  auto addColumn = [&](const TORVFieldLink& link) {
    TORVAdvFieldDef* def = table.AdvFieldDefs().AddFieldDef();
    def->FName = link.FieldName;
    def->FDataType = PlainType(link.FieldType);
    def->FSize = link.FieldSize;
    def->FBLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
    def->FBLOBCompressionMode = link.BLOBCompressionMode;
    if (link.BLOBBlockSize > 0) def->FBLOBBlockSize = link.BLOBBlockSize;
  };
  FIntoInPlaceName.clear();
  FStoredLinks.clear();
  FStoredLinks.reserve(FFieldLinks.size());
  if (!FResultFieldsOrder.empty()) {
    FieldNames.reserve(FResultFieldsOrder.size());
    DisplayNames.reserve(FResultFieldsOrder.size());
    if (CanBuildIntoInPlace()) {
      FIntoInPlaceName = FResultTableName;
    } else if (!(FIsRootAO && FResultImmediate)) {
      FResultTableName.clear();
      FResultDatabaseName.clear();
    }
    for (std::int32_t no : FResultFieldsOrder) {
      const TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(no));
      if (link.IsHidden)
        throw EORVException(ORVErCannotAccessHiddenFieldInCreateTableForMaterialize,
                            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                            "FieldNo = %d",
                            {FTableName, link.FieldName, link.DisplayName, no});
      if (!link.DisplayName.empty()) {
        FieldNames.push_back(link.FieldName);
        DisplayNames.push_back(link.DisplayName);
      }
    }
    const std::vector<bool> kept = FIsRootAO ? LinksTheResultReads() : std::vector<bool>(FFieldLinks.size(), true);
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      if (link.IsHidden || !kept[static_cast<size_t>(i)]) continue;
      FStoredLinks.push_back(i);
      addColumn(link);
    }
  } else {
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TORVFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      if (link.IsHidden) continue;
      FStoredLinks.push_back(i);
      addColumn(link);
      FieldNames.push_back(link.FieldName);
      DisplayNames.emplace_back();
    }
  }
  if (FTopRowCount >= 0 && IsOrderRequested()) table.SetIndexName(CreateIndexForMaterialize(false));
  if (!FResultTableName.empty()) {
    table.SetTemporary(false);
    table.SetDatabaseName(FResultDatabaseName);
    table.SetInMemory(FResultInMemory);
    if (FIntoInPlaceName.empty()) {
      table.SetTableName(FResultTableName);
    } else {
      do {
        table.SetTableName(GetTemporaryName("TEMPORARY_TABLE_"));
      } while (table.Exists());
    }
  } else {
    table.SetTemporary(true);
    table.SetInMemory(false);
    table.SetDisableTempFiles(FDisableTempFiles);
    do {
      table.SetTableName(GetTemporaryName("TEMPORARY_TABLE_"));
    } while (table.Exists());
  }
  FDistinctRecords.reset();
  const bool judgedInMemory = FDistinctApplied && table.Temporary() && DistinctJudgedInMemory();
  if (FDistinctApplied && !judgedInMemory)
    table.AdvIndexDefs().Add(GetTemporaryName("TEMPORARY_INDEX_"), FDistinctFields, ixUnique, false, "", "",
                             FullIndexedSizes(table, FDistinctFields));
  // A temporary result is filled through its cursor: its field
  // definitions, fields and index list are read when first asked for, so
  // its create does not make the component's field definitions either.
  table.FFieldsOnDemand = table.Temporary();
  table.CreateTable();
  table.Open();
  if (judgedInMemory) {
    // Inputs already materialised tell how many rows may come.
    std::int64_t expected = 0;
    for (TORVAO* input : {FLeftAO.get(), FRightAO.get()})
      if (input && input->FIsMaterialized && !input->FIsAOTable && input->FResultDataset &&
          input->FResultDataset->Active())
        expected += input->FResultDataset->RecordCount();
    FDistinctRecords = std::make_unique<query::DistinctRecords>();
    const TORVDatabase* database = Database();
    FDistinctRecords->KeptBytes = database ? database->DistinctKeptBytes() : TORVDatabase::kDistinctKeptBytes;
    FDistinctRecords->Start(table, FDistinctFields, expected);
  }
}

std::vector<bool> TORVAO::LinksTheResultReads() const {
  std::vector<bool> read(FFieldLinks.size(), false);
  for (std::int32_t no : FResultFieldsOrder) read.at(static_cast<size_t>(no)) = true;
  bool others = false;
  for (size_t i = 0; i < FFieldLinks.size() && !others; ++i) others = !read[i] && !FFieldLinks[i].IsHidden;
  if (!others) return read;
  // The order's index and DISTINCT's find their columns by name: every
  // link that bears one of those names stays, whether by its own name or
  // by the one it shows.
  std::vector<std::string> names;
  if (IsOrderRequested())
    for (int i = 0; i < FResultIndexFieldsList->Count(); ++i) names.push_back(FResultIndexFieldsList->Strings(i));
  if (FDistinctApplied) {
    std::vector<std::string> distinct;
    FillFieldNames(distinct, FDistinctFields);
    names.insert(names.end(), distinct.begin(), distinct.end());
  }
  auto bears = [](const std::string& linkName, const std::string& name) {
    return !linkName.empty() && SameText(linkName, name);
  };
  for (size_t i = 0; i < FFieldLinks.size() && !names.empty(); ++i) {
    const TORVFieldLink& link = FFieldLinks[i];
    if (read[i] || link.IsHidden) continue;
    for (const std::string& name : names)
      if (bears(link.FieldName, name) || bears(link.DisplayName, name)) {
        read[i] = true;
        break;
      }
  }
  return read;
}

bool TORVAO::DistinctJudgedInMemory() const {
  std::vector<std::string> names;
  FillFieldNames(names, FDistinctFields);
  for (const std::string& name : names) {
    // The result's column of that name: the first shown link of it.
    const TORVFieldLink* column = nullptr;
    for (const TORVFieldLink& link : FFieldLinks)
      if (!link.IsHidden && SameText(link.FieldName, name)) {
        column = &link;
        break;
      }
    if (!column || !query::DistinctRecords::Judges(AdvancedFieldTypeToBaseFieldType(PlainType(column->FieldType))))
      return false;
  }
  return !names.empty();
}

std::string TORVAO::CreateIndexForMaterialize(bool TableExists) {
  std::string fields, desc, caseIns;
  ConvertListsToIndexFieldNames(fields, desc, caseIns, *FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                *FResultIndexCaseInsFieldsList);
  const std::string name = GetTemporaryName("TEMPORARY_INDEX_");
  TORVTable& table = *FResultDataset;
  if (!TableExists) {
    table.AdvIndexDefs().Add(name, fields, 0, false, desc, caseIns, FullIndexedSizes(table, fields));
  } else {
    // The table is this operator's own: the index goes straight to its
    // cursor, keyed on the full width of its columns.
    TORVIndexDef def;
    FillORVIndexDef(def, name, fields, 0, false, desc, caseIns, FullIndexedSizes(table, fields), table.FieldDefs());
    table.Handle()->InternalInitFieldDefs();
    table.Handle()->AddIndex(def);
    table.IndexDefs().Updated = false;
  }
  return name;
}

void TORVAO::FillTableForMaterialize() {
  if (!FTopKeys.empty()) {
    FillTopRows(FTopKeep);
    return;
  }
  if (FillRowsDirect()) {
    FDistinctRecords.reset();
    return;
  }
  TORVTable& table = *FResultDataset;
  std::vector<std::unique_ptr<TORVVariant>> previous;
  if (FDistinctApplied)
    for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) previous.push_back(std::make_unique<TORVVariant>());
  TORVVariant current;
  // The distinct rows the result's unique index has judged, as the bytes
  // of their values: a row met again byte for byte is passed over without
  // offering it to the index, which still judges every other row.
  DistinctRowsSeen seen;
  // Rows the filter (and DISTINCT) accepted: the first row number counts
  // these, so an offset is the same whatever the filter removes.
  std::int64_t accepted = 0;
  std::int64_t written = 0;
  // Rows judged in memory are judged by what the result stores, after
  // their values are copied in. Where many rows repeat, their values'
  // bytes are looked up first, sparing the copy of a repeat; where few
  // do, that look-up costs more than it spares. Counted per run of rows.
  query::DistinctRecords* judged = FDistinctApplied ? FDistinctRecords.get() : nullptr;
  constexpr std::int64_t kRowsPerVerdict = 1024;
  bool lookUpFirst = true;
  std::int64_t judgedRows = 0, repeats = 0;
  for (First(); !GetEof(); Next()) {
    if (FTopRowCount >= 0 && written >= FTopRowCount) break;
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) continue;
    const bool offered = FDistinctApplied && (!judged || lookUpFirst);
    if (judged && ++judgedRows % kRowsPerVerdict == 0) lookUpFirst = repeats * 4 > judgedRows;
    if (offered) {
      bool allEqual = true;
      seen.StartRow();
      for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) {
        GetFieldValue(current, FDistinctFieldsMap[static_cast<size_t>(i)], true, false);
        // Neighbours equal as values are repeats for the index; what the
        // result stores may still tell them apart, so rows judged in
        // memory skip only a repeat of the same bytes.
        if (!judged) {
          if (allEqual && current.Compare(*previous[static_cast<size_t>(i)], false, false, false) != cmprEqual)
            allEqual = false;
          previous[static_cast<size_t>(i)]->Assign(current, true);
        }
        seen.AddValue(current);
      }
      if (allEqual && written > 0 && !judged) continue;
      if (seen.Contains()) {
        ++repeats;
        continue;
      }
    }
    ++accepted;
    if (FFirstRowNo > 0 && accepted < FFirstRowNo) continue;
    table.Append();
    try {
      for (size_t d = 0; d < FStoredLinks.size(); ++d) CopyFieldValue(FStoredLinks[d], static_cast<std::int32_t>(d));
      bool accept = true;
      if (judged) {
        accept = !judged->Contains(table.GetActiveRecordBuffer());
      } else if (FDistinctApplied) {
        TORVCursor& cursor = *table.Handle();
        cursor.FCurrentRecordBuffer = table.GetActiveRecordBuffer();
        accept = cursor.CheckConstraints(true);
      }
      if (accept) {
        table.Post();
        ++written;
        if (judged) judged->TakeLast();
      } else {
        table.Cancel();
        --accepted;
        ++repeats;
      }
      if (offered) seen.Remember();
    } catch (...) {
      table.Cancel();
      throw;
    }
  }
  if (FTopRowCount >= 0) FTopRowCount = -1;
  FDistinctRecords.reset();
}

void TORVAO::ReplaceInIndexAliasesToFields(const std::vector<std::string>& FieldNames,
                                           const std::vector<std::string>& DisplayNames) {
  for (int i = 0; i < FResultIndexFieldsList->Count(); ++i) {
    const std::string name = FResultIndexFieldsList->Strings(i);
    // Mostly the order names a column as the result spells it.
    if (std::any_of(FieldNames.begin(), FieldNames.end(), [&](const std::string& n) { return SameText(n, name); }))
      continue;
    for (size_t k = 0; k < DisplayNames.size(); ++k)
      if (SameText(DisplayNames[k], name)) {
        FResultIndexFieldsList->SetStrings(i, UpperCase(FieldNames[k]));
        break;
      }
  }
}

void TORVAO::FinalizeMaterialize(const std::vector<std::string>& FieldNames,
                                 const std::vector<std::string>& DisplayNames) {
  TORVTable& table = *FResultDataset;
  if (IsOrderRequested() && FTopRowCount < 0 && !FDistinctApplied && table.IndexName().empty()) {
    ReplaceInIndexAliasesToFields(FieldNames, DisplayNames);
    if (!SortRowsInPlace()) table.SetIndexName(CreateIndexForMaterialize(true));
  }
  // A projection that shows every stored column in order under its own
  // name changes nothing but costs a close and an open of the table.
  if (IsIdentityProjection(table, FieldNames, DisplayNames))
    table.First();
  else
    ApplyProjectionTo(table, FieldNames, DisplayNames);
  // The qualified names its stored columns (the only ones read from then
  // on) answer to through the inputs, kept for the lookups that come after
  // them.
  if (!FIsRootAO && !FIsAOTable && (FLeftAO || FRightAO)) {
    FLinkSources.assign(FFieldLinks.size(), {});
    for (const std::int32_t no : FStoredLinks)
      if (!SourceOfLink(no, FLinkSources[static_cast<size_t>(no)])) FLinkSources[static_cast<size_t>(no)] = {};
  }
  auto redirect = [&](TORVFieldLink& link, std::int32_t fieldNo) {
    link.AO = nullptr;
    link.Expr.reset();
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Dataset = &table;
    link.FieldNo = fieldNo;
  };
  if (FIsRootAO && !FResultFieldsOrder.empty()) {
    for (size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
      TORVFieldLink& link = FFieldLinks.at(static_cast<size_t>(FResultFieldsOrder[i]));
      if (link.IsHidden)
        throw EORVException(ORVErCannotAccessHiddenFieldInFinalizeMaterialize,
                            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                            "FieldNo = %d",
                            {FTableName, link.FieldName, link.DisplayName, FResultFieldsOrder[i]});
      redirect(link, static_cast<std::int32_t>(i));
    }
  } else {
    for (size_t d = 0; d < FStoredLinks.size(); ++d)
      redirect(FFieldLinks[static_cast<size_t>(FStoredLinks[d])], static_cast<std::int32_t>(d));
  }
  FIsMaterialized = true;
  DropBuiltIndexes();
  if (FKeepInput && FLeftAO && !FRightAO) FLeftAO->HandOverInput(*FKeepInput);
  FLeftAO.reset();
  FRightAO.reset();
}

bool TORVAO::SourceOfLink(std::int32_t FieldNo, std::pair<std::string, std::string>& Source) const {
  const TORVAO* ao = this;
  for (int depth = 0; depth < 100000; ++depth) {
    if (FieldNo < 0 || FieldNo >= ao->FieldCount()) return false;
    const TORVFieldLink& link = ao->FFieldLinks[static_cast<size_t>(FieldNo)];
    // A derived table's column answers to its alias and the name its
    // select list gives it: the tables it reads are not seen outside.
    if (ao->FNamesItsOwn || (ao->FIsAOTable && !link.IsExpression)) {
      Source = {ao->Qualifier(), link.FieldName};
      return !Source.first.empty();
    }
    if (link.IsExpression) return false;
    if (link.Dataset) {
      if (static_cast<size_t>(FieldNo) >= ao->FLinkSources.size()) return false;
      Source = ao->FLinkSources[static_cast<size_t>(FieldNo)];
      return !Source.first.empty();
    }
    // A link left unstored by a materialised operator still names the
    // input it let go.
    if (!link.AO || (link.AO != ao->FLeftAO.get() && link.AO != ao->FRightAO.get())) return false;
    ao = link.AO;
    FieldNo = link.FieldNo;
  }
  return false;
}

void TORVAO::HandOverInput(query::KeptInput& Kept) {
  if (!FIsAOTable || !FSQLFilter || !FResultDataset || !FResultDataset->Handle()) return;
  const TORVCursor& cursor = *FResultDataset->Handle();
  if (!cursor.FFieldDefs) return;
  Kept.TableName = FResultDataset->TableName();
  Kept.Fields.clear();
  for (std::int32_t i = 0; i < cursor.FFieldDefs->GetCount(); ++i) {
    const TORVFieldDef& def = *cursor.FFieldDefs->GetFieldDef(i);
    Kept.Fields.push_back({def.FName, def.FBaseFieldType, def.FMemoryOffset, def.FMemoryDataSize});
  }
  FResultDataset->SetSQLFilter(nullptr, nullptr, nullptr);
  Kept.Filter = std::move(FSQLFilter);
}

// --- Locks ------------------------------------------------------------------------------------------

bool TORVAO::LockTables() {
  if (FIsAOTable) {
    FIsLocked = FResultDataset->Active() && FResultDataset->Handle()->LockTable(ltS, 2, 20, true);
    return FIsLocked;
  }
  for (TORVAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input && !input->LockTables()) return false;
  return true;
}

bool TORVAO::UnlockTables() {
  if (FIsAOTable) {
    if (!FIsLocked || !FResultDataset->Active()) return true;
    FIsLocked = !FResultDataset->Handle()->UnlockTable(ltS, true);
    return !FIsLocked;
  }
  for (TORVAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input && !input->UnlockTables()) return false;
  return true;
}

bool TORVAO::OpenTables() {
  if (FIsAOTable) {
    try {
      FResultDataset->Open();
      return true;
    } catch (...) {
      try {
        FResultDataset->Close();
      } catch (...) {
      }
      return false;
    }
  }
  for (TORVAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input && !input->OpenTables()) return false;
  return true;
}

bool TORVAO::CloseTables() {
  if (FIsAOTable) {
    try {
      FResultDataset->Close();
      return true;
    } catch (...) {
      return false;
    }
  }
  for (TORVAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input && !input->CloseTables()) return false;
  return true;
}
