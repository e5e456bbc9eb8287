// The operators a SELECT runs as: a tree of relational operators, each with
// at most two inputs, field links naming its columns, an optional filter,
// TOP limit, DISTINCT and result order, and a result table.
//
// TORVAOTable is a leaf over one base table (its filter becomes the table's
// SQL filter, so the engine can scan by index); TORVAOTableExpr computes a
// select list over one input; TORVAOSQLTopRowCount applies TOP n[, first].
// Execute runs bottom-up and materialises every operator that has inputs
// into a temporary table "TEMPORARY_TABLE_{GUID}" of the session's TEMP
// database (or the root's INTO table), so its parent reads an indexed,
// sortable table; afterwards the operator has no inputs. A join read by
// another join may keep its rows in memory instead and its inputs with
// them (see TORVAOJoin). DISTINCT judges a
// temporary result's rows in memory by the bytes its columns store, where
// each column's type allows; otherwise by a unique index
// "TEMPORARY_INDEX_{GUID}" over the full width of the columns.
//
// TOP n, first: only the TOP operator skips rows before `first`; it passes
// its input a plain count limit (first + n - 1), and skipped rows are
// counted among the rows the filter accepted.
//
// Field links (TORVFieldLink): a column of a table, of an input, or an
// expression evaluated on the operator's current row. SetFieldNames makes
// the names unique (NAME, NAME_1, NAME_12, ...); unaliased expressions are
// named "Expr{GUID}".
//
// Ownership: an operator owns its inputs, its filter, the expressions of its
// links and its result table; a TORVAOTable owns the base table given to it
// (not its database). Destroying an operator deletes its temporary result
// table and the temporary indexes it built on base tables.
// Threads: one thread per tree.
// Failure: EORVException: 10303 base table cannot be opened (with the
// engine's message), 10305 column not found, 10306/10307/10376..10378 bad
// column number, 10308/10513 no result table, 10309 link without source,
// 10310/10312/10314 hidden column, 20243 ORDER BY number past the columns,
// 30327 qualifier neither table name nor alias; errors of the table
// component and of expressions (30128 for 7/0 ...) propagate. A failed
// Execute leaves the tree to its owner, whose freeing removes every
// temporary table and index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/core/ORVTypesArrays.h"
#include "db/core/ORVVariant.h"
#include "db/query/ORVExpressions.h"
#include "platform/rtl/StringList.h"

class TORVAO;
class TORVTable;
class TORVDatabase;
class TORVCursor;
class TORVQueryExpression;
class TORVExprNodeAggregated;
class TORVTemporaryTableData;
namespace query {
class DistinctRecords;
struct KeptInput;
struct DirectField;
}

// One item of a select list (also the element of the column lists of
// GROUP BY and joins).
struct TORVSelectListItem {
  TORVSelectListItem() = default;
  // Copies the names and flags; an expression is not copied (lists of
  // columns hold none).
  TORVSelectListItem(const TORVSelectListItem& other);
  TORVSelectListItem& operator=(const TORVSelectListItem& other);
  TORVSelectListItem(TORVSelectListItem&&) = default;
  TORVSelectListItem& operator=(TORVSelectListItem&&) = default;

  std::string TableName;
  bool AllFields = false;  // table.* (or * with an empty TableName)
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  std::unique_ptr<TORVExpression> ValueExpr;
  std::string Pseudonym;
};

class TORVFields {
 public:
  void Append(const TORVSelectListItem& Item) { Items.push_back(Item); }
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(Items.size()); }
  std::vector<TORVSelectListItem> Items;
};

struct TORVFieldLink {
  std::string FieldName;
  std::string DisplayName;
  TORVAdvancedFieldType FieldType = aftUnknown;
  std::int32_t FieldPrecision = 0;
  std::int32_t FieldSize = 0;
  std::uint8_t BLOBCompressionAlgorithm = 0;
  std::uint8_t BLOBCompressionMode = 0;
  std::int32_t BLOBBlockSize = 0;
  TORVAO* AO = nullptr;
  TORVTable* Dataset = nullptr;
  bool IsHidden = false;
  std::int32_t FieldNo = 0;
  bool IsExpression = false;
  bool IsAggregate = false;
  std::unique_ptr<TORVExpression> Expr;
};

// Names split with FillFieldNames; "DESC" for a name in DescFields else
// "ASC"; "NO_CASE" for a name in CaseInsFields else "CASE".
void ConvertIndexFieldNamesToLists(const std::string& IndexFieldNames, const std::string& DescFields,
                                   const std::string& CaseInsFields, TStrings& FieldsList, TStrings& AscDescList,
                                   TStrings& CaseInsList);
// An empty order list, from this thread's spares where one is left, and
// one handed back to them (emptied; null after). A join sets an order on
// each input it merges, and a statement of many small joins would
// otherwise allocate and free three lists for each. Only lists as a new
// one is but for their items go back; any other is freed.
std::unique_ptr<TStringList> TakeOrderList();
void GiveOrderList(std::unique_ptr<TStringList>& List) noexcept;
void ConvertListsToIndexFieldNames(std::string& Fields, std::string& DescFields, std::string& CaseInsFields,
                                   const TStrings& FieldsList, const TStrings& AscDescList,
                                   const TStrings& CaseInsList);

// An operator's result table. A join may never need one (its parent keeps
// its rows in memory): its table is made at the first use that needs the
// object, with the session of its inputs; until then it answers as a table
// that exists (true) and IfMade gives null. A statement of many small joins
// would otherwise make and free a table object of some KB per join that
// nothing opens. A materialised operator's table is made: the reads of its
// rows take it as it is (IfMade).
class TORVResultTable {
 public:
  TORVResultTable();
  ~TORVResultTable();
  TORVResultTable(const TORVResultTable&) = delete;
  TORVResultTable& operator=(const TORVResultTable&) = delete;
  TORVResultTable& operator=(std::unique_ptr<TORVTable> Table) noexcept;
  // A table made at its first use, in session `SessionName`.
  void MakeOnUse(std::string SessionName);
  // (Read for every row: one test of the pointer read anyway.)
  TORVTable* get() const { return table_ ? table_.get() : MadeOnUse(); }
  TORVTable* operator->() const { return get(); }
  TORVTable& operator*() const { return *get(); }
  explicit operator bool() const { return pending_ || table_; }
  void reset() noexcept;
  // The table if it was made; null while it waits for its first use (an
  // unopened table, which no link reads and no index is on).
  TORVTable* IfMade() const { return table_.get(); }
  // The session the table is (or will be) in.
  const std::string& SessionName() const;

 private:
  void Make() const;
  // The table made now if it waits for its first use, else null.
  TORVTable* MadeOnUse() const;
  mutable std::unique_ptr<TORVTable> table_;
  mutable bool pending_ = false;
  std::string session_;
};

class TORVAO {
 public:
  TORVAO(std::unique_ptr<TORVAO> LeftAO, std::unique_ptr<TORVAO> RightAO, const std::string& TableName,
         const std::string& TableAlias);
  // With ResultTableOnUse the result table is made at its first use (see
  // TORVResultTable): for an operator that may never need one (a join).
  TORVAO(std::unique_ptr<TORVAO> LeftAO, std::unique_ptr<TORVAO> RightAO, const std::string& TableName,
         const std::string& TableAlias, bool ResultTableOnUse);
  // A leaf whose result is `ResultDataset` (a base table), without a table
  // of its own made first.
  TORVAO(const std::string& TableName, const std::string& TableAlias, std::unique_ptr<TORVTable> ResultDataset);
  virtual ~TORVAO();
  TORVAO(const TORVAO&) = delete;
  TORVAO& operator=(const TORVAO&) = delete;
  // A statement makes and frees an operator for every table and join it
  // reads; a join is near 2 KB, past the C library's per-thread cache: its
  // blocks come from the engine's memory manager, which keeps them per
  // thread for the next statement (as TORVTable's). Out of memory raises
  // std::bad_alloc.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Object) noexcept;

  // --- Navigation: the result table once materialised, else streamed ---
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalGetEof() { return false; }
  virtual std::int64_t InternalGetRecordCount();
  virtual void First();
  virtual void Next();
  virtual bool GetEof();
  virtual std::int64_t GetRecordCount();

  // --- Set-up ---
  virtual void SetFieldNames();
  virtual void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor);
  // Ignored with DISTINCT; with a requested order it notes how many rows of
  // the order the parent reads (FOrderLimit). A negative FirstRowNo is 1.
  virtual void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount);
  virtual void SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct);
  // How many columns match; their link numbers are appended to FieldNumbers
  // (when given), and they are made visible with Unhide.
  virtual std::int32_t FieldExists(const std::string& FieldName, const std::string& TableName,
                                   bool ScanOnlyVisibleFields, bool UnhideChildrenOnly,
                                   std::vector<std::int32_t>* FieldNumbers, bool Unhide);
  // While on, FieldExists keeps the answers of lookups that change nothing
  // and see hidden links too (neither Unhide nor ScanOnlyVisibleFields)
  // and gives a repeated one from memory: for a tree that its builder
  // asks again and again while it joins more inputs above it. Only while
  // nothing renames, adds or moves the links of this operator or of its
  // inputs; off (the default) forgets them.
  void RememberLookups(bool On);
  virtual void SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                        const std::string& CaseInsensitiveFields);
  // The first filter is taken over, later ones are ANDed to it.
  void SetFilter(std::unique_ptr<TORVExpression> FilterExpr);
  // The INTO target (an empty name: a temporary result).
  void SetResultTable(bool InMemory, bool Immediate, const std::string& DatabaseName, const std::string& TableName);
  void ApplyDistinct(const std::string& DistinctFields);
  // The order requested of a result that exists (its index found or made)
  // becomes its current order now, as Execute would have made it: for an
  // input whose parent held the order back (see TORVAOJoin).
  void ApplyOrder() { InternalSetIndex(true); }

  // --- Locks over the tree (shared locks on the base tables) ---
  bool LockTables();
  bool UnlockTables();
  bool OpenTables();
  bool CloseTables();

  // --- Columns ---
  bool FindFieldInFieldLinks(const std::string& FieldName, std::int32_t& FieldNo) const;
  void AddFieldLink(std::int32_t FieldLinkNo, bool SkipHiddenFields);
  // A copy of the input's link FieldLinkNo (hidden or not) that reads that input.
  void AddFieldLinkFrom(TORVAO* Input, std::int32_t FieldLinkNo);
  // The same for the input's links FieldLinkNos[0 .. Count), or its first
  // Count links when FieldLinkNos is null.
  void AddFieldLinksFrom(TORVAO* Input, const std::int32_t* FieldLinkNos, std::int32_t Count);
  std::string GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy);
  // GetFieldName(FieldNo, false), as a reference to the name where it is
  // kept (valid until the links or the field definitions change).
  const std::string& SourceFieldName(std::int32_t FieldNo);
  std::string GetFieldNameByColumnName(const std::string& ColumnName) const;
  std::string GetFieldNameByColumnNo(std::int32_t ColumnNo);
  std::string GetFieldNameByVisibleNumber(std::int32_t VisibleFieldNo);
  std::int32_t GetFieldNoByVisibleNumber(std::int32_t VisibleFieldNo) const;
  void GetFieldValue(TORVVariant& Value, std::int32_t FieldNo, bool AccessToHidden, bool bCopy);
  TORVAdvancedFieldType GetFieldType(std::int32_t FieldNo) const;
  std::int32_t GetFieldSize(std::int32_t FieldNo) const;
  std::int32_t GetFieldPrecision(std::int32_t FieldNo) const;
  void CopyFieldValue(std::int32_t SrcFieldNo, std::int32_t DestFieldNo);
  bool GetFieldDatsetAndFieldNo(TORVTable*& Dataset, std::int32_t& FieldNo);
  // Reads the rows of this operator's First/Next walk straight off its
  // base table's storage (TORVTable::VisitRecords) when that walk is the
  // table's records one for one (a base table, or a select list or TOP
  // right above one) and nothing evaluated per row reads a table again (no
  // subquery, unless `Subqueries`: a caller that only reads rows while
  // they run, as the storage's walk lets a visitor read the table again):
  // `Row` runs once per record, reading values through
  // GetFieldValue, until it answers false. `Links` (operator, link number) and `Exprs` are what Row
  // reads and evaluates. False, with nothing read, otherwise: the caller
  // walks with First and Next.
  bool VisitBaseRows(const std::function<bool(const TORVPageItemID&)>& Row,
                     const std::vector<std::pair<TORVAO*, std::int32_t>>& Links,
                     std::vector<const TORVExpression*> Exprs, bool Subqueries = false);
  // Runs this operator's whole First/Next walk, `Row` once per row in that
  // order, where the operator can hand its rows out without moving its
  // input tables onto each one: while `Row` runs, each input table shows
  // the row's record (TORVTable::ShowRecord) or is on it, and `Row` reads
  // values through GetFieldValue or the tables' GetActiveRecordBuffer; it
  // must not move or change them. The walk is at its end after it. False,
  // with nothing read, where the operator does not walk so: the caller
  // walks with First and Next.
  virtual bool VisitOwnRows(const std::function<void()>& /*Row*/) { return false; }
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(FFieldLinks.size()); }
  TORVTable* ResultDataset() const { return FResultDataset.get(); }
  TORVAO* LeftAO() const { return FLeftAO.get(); }
  TORVAO* RightAO() const { return FRightAO.get(); }
  TORVExpression* FilterExpr() const { return FFilterExpr.get(); }
  bool IsOrderRequested() const { return FResultIndexFieldsList && FResultIndexFieldsList->Count() > 0; }

  bool FIsRootAO = false;
  bool FIsAOTable = false;
  bool FIsAOGroupBy = false;
  std::unique_ptr<TORVExpression> FFilterExpr;
  std::int64_t FTopRowCount = -1;
  std::int64_t FFirstRowNo = -1;
  bool FHasSetResultFields = false;
  std::string FResultTableName;
  bool FResultInMemory = false;
  bool FResultImmediate = false;
  std::string FResultDatabaseName;
  std::string FTableName;
  std::string FTableAlias;
  // The qualifier this operator's own columns answer to: its alias when it
  // has one, else its table name (t x: x.a, never t.a).
  const std::string& Qualifier() const { return FTableAlias.empty() ? FTableName : FTableAlias; }
  // Whether a qualifier names this operator (case-insensitive).
  bool AnswersTo(const std::string& Qualifier) const;
  bool FIsMaterialized = true;
  TORVResultTable FResultDataset;
  std::vector<std::int32_t> FResultFieldsOrder;
  std::vector<TORVFieldLink> FFieldLinks;
  bool FLeftAONull = false;
  bool FRightAONull = false;
  bool FDistinctApplied = false;
  std::string FDistinctFields;
  std::int32_t FDistinctFieldCount = 0;
  std::vector<std::int32_t> FDistinctFieldsMap;
  // Judges the rows of a DISTINCT result in memory while it is filled,
  // where the result has no unique index for that (none otherwise).
  std::unique_ptr<query::DistinctRecords> FDistinctRecords;
  std::unique_ptr<TStringList> FResultIndexFieldsList;
  std::unique_ptr<TStringList> FResultIndexAscDescFieldsList;
  std::unique_ptr<TStringList> FResultIndexCaseInsFieldsList;
  bool FExpressionsExists = false;
  // A derived table's columns are its items under their own names: a name
  // is looked up among this operator's links alone, never among the other
  // columns its input holds (an alias may bear one of their names).
  bool FNamesItsOwn = false;
  // A materialised operator below the root has let its inputs go: the
  // stored table each of its links came from (qualifier, column name;
  // empty for a computed one), so that a subquery planned again at each
  // outer row still finds a qualified column of a table inside it.
  std::vector<std::pair<std::string, std::string>> FLinkSources;
  // The stored table a link comes from, through plain links and the
  // sources materialised operators kept; false for a computed column.
  bool SourceOfLink(std::int32_t FieldNo, std::pair<std::string, std::string>& Source) const;
  bool FIsLocked = false;
  bool FDisableTempFiles = false;
  TORVVariant FValue;
  std::unique_ptr<TORVAO> FLeftAO;
  std::unique_ptr<TORVAO> FRightAO;
  // Set on a statement's root by a prepared statement that may run again
  // without planning (ORVSQLKeptLookup.h): when the root has copied its
  // rows and lets go of a base-table input, that input's SQL filter and
  // stored field layout go here instead of with it. Null: they go.
  query::KeptInput* FKeepInput = nullptr;

 protected:
  // A base-table operator's SQL filter (taken off its cursor) and stored
  // field layout into `Kept`; nothing for another operator.
  void HandOverInput(query::KeptInput& Kept);
  // The order's index on the result table (made when missing) becomes its
  // current index; 10308 without a result table.
  void InternalSetIndex(bool FreeLists);
  void FreeOrderLists() noexcept;
  // Finds or creates the order's index on `Table`, remembering one it made
  // on a base table so that it goes with this operator.
  std::string FindOrCreateOrderIndex(TORVTable& Table);
  // Errors are ignored: the indexes are temporary and go with the session.
  void DropBuiltIndexes();
  // A temporary result table is deleted through the cursor it has open (or
  // was given back after a loan), which has the table at hand, instead of
  // through a cursor made to find it by name again; the table then names
  // none. Nothing without such a cursor; errors of the delete propagate.
  static void DeleteTemporaryResult(TORVTable& Table);
  void DoMaterialize();
  // Execute's alternative to DoMaterialize: keeps the rows elsewhere than
  // in a result table (see TORVAOJoin), or fills the result table itself
  // as DoMaterialize would; false: DoMaterialize runs.
  virtual bool KeepRowsInMemory() { return false; }
  // The two lists: field names and display names of the projection.
  void CreateTableForMaterialize(std::vector<std::string>& FieldNames, std::vector<std::string>& DisplayNames);
  // The links the result table stores as its columns, in link order (set
  // by CreateTableForMaterialize): the shown ones, but of a statement's
  // select list only those it shows and those its order or DISTINCT names;
  // the other shown links serve conditions and keys while the rows are
  // read, and nothing reads them from the result.
  std::vector<std::int32_t> FStoredLinks;
  // Per link: whether the statement's result reads it once filled.
  std::vector<bool> LinksTheResultReads() const;
  std::string CreateIndexForMaterialize(bool TableExists);
  // Whether every DISTINCT column is of a type DistinctRecords judges.
  bool DistinctJudgedInMemory() const;
  void FillTableForMaterialize();
  void FinalizeMaterialize(const std::vector<std::string>& FieldNames, const std::vector<std::string>& DisplayNames);
  // An order named by a display name sorts by the column behind it.
  void ReplaceInIndexAliasesToFields(const std::vector<std::string>& FieldNames,
                                     const std::vector<std::string>& DisplayNames);
  // One link per output column of the left input (its result-field order
  // once it has set its result fields, else every link).
  void LinkInputColumns(bool SkipHiddenFields);
  // Room for `Count` links, in a list a freed operator left where this
  // operator has none yet (see ORVRelationalAlgebra.cpp); GiveSpareLinks
  // empties the links and leaves their list for the next operator.
  void TakeSpareLinks(std::size_t Count);
  void GiveSpareLinks() noexcept;
  // A link reads as null: its input's null flag is set.
  bool IsNullSide(const TORVFieldLink& Link) const;
  bool DirectAccess() const;

  // Temporary indexes this operator built on tables it does not own.
  struct BuiltIndex {
    TORVTable* Table;
    std::string Name;
  };
  std::vector<BuiltIndex> FBuiltIndexes;
  // The SQL filter handed to a base table's cursor (TORVAOTable).
  std::unique_ptr<TORVQueryExpression> FSQLFilter;

  // TOP under an order that no index of the input gives: instead of
  // sorting the whole input through an index, one pass over it keeps the
  // first rows of the order in memory (a bounded heap of at most the
  // rows TOP can show, each row's sort values and stored values), and the
  // kept rows are written to the result table in order; ties keep the
  // order they were read in, as an index's entries do. The sort values
  // are read through links: this operator's own (its order), or those of
  // a base-table input whose order it takes over (TOP over an ordered
  // table). Results with a BLOB column, DISTINCT, or more rows than fit
  // the memory bound take the index.
  struct SortKey {
    TORVAO* Source;
    std::int32_t LinkNo;
    bool Descending;
    bool CaseInsensitive;
  };
  // How many rows of its order the parent reads (TOP over an ordered
  // input); -1: all.
  std::int64_t FOrderLimit = -1;
  // Set before the inputs run: the sort values of a bounded selection and
  // how many rows of the order it keeps.
  std::vector<SortKey> FTopKeys;
  std::int64_t FTopKeep = 0;
  // Chooses a bounded selection for this operator, before its inputs run.
  void PlanTopSelection();
  // The sort values of `Source`'s order lists as its links; false when a
  // name matches no link or a column is a BLOB.
  bool OrderKeysOf(TORVAO& Source, std::vector<SortKey>& Keys) const;
  // Fills the result table with the kept rows, in order (the bounded
  // selection's FillTableForMaterialize).
  void FillTopRows(std::int64_t Keep);

  // The rows of a result without BLOB columns or TOP, written straight to
  // the result table's cursor from a record buffer of their own (the
  // dataset's buffer ring, state changes and re-reading of each posted row
  // serve no one while the result fills): any temporary result (the
  // statement's or an input's), ordered or not, and an INTO MEMORY built
  // in place. A DISTINCT result (a UNION's too) qualifies where its rows
  // are judged in memory and no offset is asked. False (nothing read) when
  // the result does not qualify; FillTableForMaterialize then fills it.
  bool FillRowsDirect();
  // Copies link SrcFieldNo into field DestFieldNo of `Buffer`, a record
  // buffer of the result table's cursor, as CopyFieldValue copies it into
  // the dataset's active record.
  void CopyFieldValueInto(std::int32_t SrcFieldNo, std::int32_t DestFieldNo, std::uint8_t* Buffer);
  // Rows handed to a temporary result table one at a time, each the
  // operator's current row, its shown links copied as FillRowsDirect
  // copies them by value: for a walk that finds only midway that its rows
  // go to the result table (see TORVAOJoin). Owns the record buffer it
  // lends the result's cursor.
  struct TResultRows {
    TResultRows() = default;
    TResultRows(const TResultRows&) = delete;
    TResultRows& operator=(const TResultRows&) = delete;
    ~TResultRows();
    TORVCursor* Cursor = nullptr;
    std::uint8_t* Buffer = nullptr;
    TORVTemporaryTableData* Appender = nullptr;
    std::vector<std::int32_t> Stored;  // the shown links, in column order
  };
  // Readies `Rows` for the result table just created (CreateTableForMaterialize);
  // false, nothing readied, where FillRowsDirect would not write it
  // (not temporary, a BLOB column, TOP or DISTINCT).
  bool StartResultRows(TResultRows& Rows);
  // Stores the current row; errors of the copy and of the store propagate.
  void AddResultRow(TResultRows& Rows);
  // A statement's ordered temporary result whose records all lie in
  // memory is put in order in place instead of through an index: the
  // record positions are sorted by the order's columns (as the index
  // compares them; ties keep the order the rows came in, as the index's
  // entries do) and the records moved once. The rows are then read as they
  // lie; no index is built, none walked. False (nothing changed) when the
  // result does not qualify: one that went past the temporary engine's
  // memory limit to its record file is ordered by the index as before.
  bool SortRowsInPlace();

 public:
  // The database whose settings the operator follows: that of its first
  // stored table (none for a query without one).
  const TORVDatabase* Database() const;
  // The most bytes of order columns it copies out of the packed rows.
  static constexpr std::uint64_t SortInPlaceMaxKeyBytes = std::uint64_t{256} << 20;
  // A result that is not the statement's is put in order in place too
  // when it has at most this many rows (0: never): a join's input, which
  // its parent merges in that order; no index is built for it.
  std::int64_t FSortInPlaceUpTo = 0;

 protected:


  // INTO MEMORY of a result whose columns are stored as shown (in link
  // order, under their own names, without DISTINCT or order index) is built
  // in place: under a temporary name in the memory database, renamed to the
  // INTO name once it is complete. The rows are copied once, and a failure
  // leaves an earlier table of that name as it was.
  bool CanBuildIntoInPlace() const;
  // Replaces an earlier table of the INTO name by the finished result.
  void TakeIntoName();
  // The INTO name the result takes; empty when not built in place.
  std::string FIntoInPlaceName;

  // While SetResultFields looks up the columns of its list, every operator
  // of its tree has its links indexed, so that FieldExists takes the same
  // time however wide the list: by name (SameTextKey of FieldName and of
  // DisplayName; entries are checked against the link, a renamed link is
  // indexed again under its new name) and by the input column a link
  // carries (in link order). Null outside SetResultFields.
  struct LinkIndex {
    std::unordered_map<std::u32string, std::vector<std::int32_t>> ByName;
    std::map<std::pair<const TORVAO*, std::int32_t>, std::vector<std::int32_t>> ByInputColumn;
  };
  std::unique_ptr<LinkIndex> FLinkIndex;
  // Set by a join whose inputs show all their links: its first
  // FPlainSplit links carry the left input's links in their order, the
  // next ones the right input's, each input link carried by exactly one
  // (links added later are expressions), so the link that carries an
  // input's column is found by its place. -1 otherwise.
  std::int32_t FPlainSplit = -1;
  // Set by a join whose builder knows that no two of its links share a
  // name (case-insensitively): a link found through an input under the
  // name looked up is then the first of that name.
  bool FLinkNamesDistinct = false;
  // RememberLookups: the columns found, by name and qualifier.
  std::unique_ptr<std::unordered_map<std::string, std::vector<std::int32_t>>> FLookups;
  // Adds link FieldNo's names (and, unless NamesOnly, its input column) to
  // FLinkIndex.
  void IndexLink(std::int32_t FieldNo, bool NamesOnly = false);
  // FieldExists of a column name in a join whose links are named apart
  // (FLinkNamesDistinct, FPlainSplit) down to its stored tables, told from
  // its own links and the chain below the one of that name; -1 where the
  // lookup must ask its inputs.
  std::int32_t FindNamedApart(const std::string& FieldName, const std::string& TableName,
                              bool ScanOnlyVisibleFields, bool UnhideChildrenOnly,
                              std::vector<std::int32_t>* FieldNumbers, bool Unhide);
  // Whether a link of this operator is stored under `Name`.
  bool HasLinkNamed(const std::string& Name) const;
  // SetResultFields' lookup of each item: links for expressions, the
  // columns found for names.
  void LookUpResultFields(std::vector<TORVSelectListItem>& FieldRefs);
};

class TORVAOTable : public TORVAO {
 public:
  // Takes the table over and opens it: 10303 with the engine's message
  // when it cannot be opened.
  TORVAOTable(const std::string& TableName, const std::string& TableAlias, TORVDatabase* Database,
              std::unique_ptr<TORVTable> Table);
  ~TORVAOTable() override;

  void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) override;
  void SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) override;
  // Hands a requested order to the parent when no index of the table fits
  // it (the parent sorts its smaller result); 10513 without a table.
  bool TransferIndexToParentIfNeeded(std::unique_ptr<TStringList>& FieldNamesList,
                                     std::unique_ptr<TStringList>& AscDescList,
                                     std::unique_ptr<TStringList>& CaseSensitivityList);

  TORVDatabase* FDatabase = nullptr;
  // Planned to read its order and DISTINCT through an index the table
  // already has, inside the scan of a query around it: an index it would
  // have to make instead (a commit under that scan's page) is refused with
  // 10325.
  bool FOrderFromStoredIndex = false;

 private:
  void InternalSetDistinct();
  // The key of the index that gives the order, then the DISTINCT columns
  // not in it.
  void OrderAndDistinctKey(TStringList& Fields, TStringList& AscDesc, TStringList& CaseIns);
};

class TORVAOTableExpr : public TORVAO {
 public:
  explicit TORVAOTableExpr(std::unique_ptr<TORVAO> Child);

  void InternalFirst() override { FLeftAO->First(); }
  void InternalNext() override { FLeftAO->Next(); }
  bool InternalGetEof() override { return FLeftAO->GetEof(); }
  std::int64_t InternalGetRecordCount() override { return FLeftAO->GetRecordCount(); }
  void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) override;
  void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) override;

 private:
  void ReplacePseudonymsInIndexFields();
  void AddHiddenIndexFields();
};

class TORVAOSQLTopRowCount : public TORVAO {
 public:
  explicit TORVAOSQLTopRowCount(std::unique_ptr<TORVAO> Child);

  void InternalFirst() override { FLeftAO->First(); }
  void InternalNext() override { FLeftAO->Next(); }
  bool InternalGetEof() override { return FLeftAO->GetEof(); }
  std::int64_t InternalGetRecordCount() override { return FLeftAO->GetRecordCount(); }
  void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) override;
};

// --- Grouping ------------------------------------------------------------------------------------

// GROUP BY, aggregates and HAVING over one input. The input is sorted on the
// grouping columns and read once, one group per output row: the aggregates
// of the select list and of the HAVING condition (this operator's filter,
// tested on each group's row) are reset before a group and fed each of its
// rows; the grouping columns are read from the group's last row. The cursor
// looks one row ahead to find where a group ends, and steps back onto the
// group's last row when the next group begins. Nulls form one group.
// Without GROUP BY the whole input is one group and exactly one row
// results, also for an empty input; when every aggregate column is COUNT(*)
// and there is no HAVING, the input's record count is taken without a scan.
// The statement's DISTINCT is applied to the grouped rows (after HAVING).
// GROUP BY may name a select-list alias of a column.
// Grouping a stored table on columns none of its indexes orders reads the
// table once as it lies instead: each row goes to its group's totals
// (groups found by the bytes of their values, else by the comparison
// above), and the groups come out in the order of their values, each read
// with its first row. Past a bound on the number of groups it sorts as
// above after all, but for a grouping run under a query further out.
// Failure: 20245 a GROUP BY name that is neither a column nor an alias of
// one; 20269 a select-list expression over columns outside the grouping;
// 10341 / 10342 a plain select-list column missing or not grouped; 10340
// grouping values that cannot be compared; errors of the aggregates
// (30132..30134) and of the input propagate.
class TORVAOGroupBy : public TORVAO {
 public:
  // FieldRefs: the select list (for aliases); FieldList: the GROUP BY
  // columns (none or empty: one group over all rows).
  TORVAOGroupBy(std::unique_ptr<TORVAO> Child, const std::vector<TORVSelectListItem>& FieldRefs,
                const TORVFields* FieldList);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override { return FEOF; }
  std::int64_t InternalGetRecordCount() override { return FLeftAO ? FLeftAO->GetRecordCount() : 0; }
  void SetResultFields(std::vector<TORVSelectListItem>& FieldRefs, bool bDistinct) override;
  void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) override;

  // --- One row, computed again by a caller that reads it itself ---
  // A subquery run once per outer row needs the one row of a grouping
  // without GROUP BY anew each time, from the same planned input: without a
  // result table to fill, create and delete per run.
  // The link numbers of the columns the result table would show, in its
  // order, when this is such a grouping that a caller may read so: no
  // GROUP BY, HAVING, DISTINCT, order, TOP or INTO, over a stored table
  // alone; each column an expression of aggregates over that table's rows
  // and constants (no subquery, no outer column, no column outside an
  // aggregate) of a whole-number or double type, whose value a result
  // table stores unchanged but for its cast to that type.
  // Empty otherwise. Call after SetResultFields, before Execute.
  std::vector<std::int32_t> OneRowColumns();
  // Execute without a result table: only the input is planned (its
  // filter placed on the table's cursor). The tables are opened and
  // locked by the caller, as for Execute.
  void ExecuteInputOnly(TORVAO* ParentQueryAO, TORVCursor* ParentCursor);
  // Computes the row from the input's rows as they read now (the
  // cursor's filter evaluated again); the columns are then read with
  // GetFieldValue, hidden access allowed. Errors of the aggregates and of
  // the input propagate.
  void ComputeOneRow();

  bool FFirstTimeCalled = false;
  bool FAllFields = true;
  // Link numbers of the grouping columns.
  std::vector<std::int32_t> FFields;
  TORVCompareResult FCompareResult = cmprEqual;
  bool FGroupFinished = false;
  bool FEOF = false;
  // The grouping columns' names joined with ";".
  std::string GroupByFields;

 private:
  // The input's current row against the group's values (10340).
  TORVCompareResult CompareRecords();
  bool IsCountAll();
  // Gives each COUNT(*) the count `Rows`.
  void DoCountAll(std::int64_t Rows);
  void Init();
  void Accumulate();
  // Feeds the rows of one group, leaving the input on its last row.
  void Iterate();
  // The grouping values of the group being read, copied from its first row.
  std::vector<std::unique_ptr<TORVVariant>> FGroupValues;
  TORVVariant FCurrent;

  // --- Reading the input once, unsorted ---
  // Whether the input may be read once; the aggregate nodes found.
  bool CanReadOnce();
  // Reads the input once into the groups' totals; false past the bound.
  bool GatherGroups();
  // Makes group FGroupAt current: its first row and its totals.
  void ShowGroup();
  // Sorts the input after all (too many groups).
  void SortInput();
  bool FReadOnce = false;
  // Run under a query further out, whose scan holds a page of the file: a
  // stored input is not sorted through a new index then (its commit would
  // be refused), and the groups are kept however many they are.
  bool FGroupsUnbounded = false;
  std::vector<TORVExprNodeAggregated*> FAggregates;
  // How ComputeOneRow reads the input, decided at its first call: in one
  // visit of the table's records, each aggregate's argument a stored
  // column read off the record (FOneRowArguments, one per FAggregates
  // entry; none for COUNT(*)), or stepping with First and Next.
  enum class OneRowWalk : std::uint8_t { Undecided, Visit, Steps };
  OneRowWalk FOneRowWalk = OneRowWalk::Undecided;
  std::vector<query::DirectField> FOneRowArguments;
  // Visit where the table's condition runs no subquery and every
  // aggregate is COUNT(*) or takes a stored column; FAggregates filled.
  void DecideOneRowWalk();
  // ComputeOneRow over a copy of the table's records (null flags and
  // fields, FKeptRecordSize bytes each) instead of the table, where a run
  // of an outer statement computes the row, once per outer row: the copy
  // is made at the run's first call and read while the run lasts and the
  // table's records mark (TORVTableData::RecordsMark) stays; only for a
  // Visit walk over a small table whose condition has a direct test and
  // that no other process can write. False, nothing computed, where the
  // table is to be read instead.
  bool ComputeFromKeptRecords();
  // Adds one record (in the stored layout) to every aggregate's total:
  // COUNT(*) counts it, the others read their column through `Argument`.
  void AccumulateRecord(const std::uint8_t* Record, TORVVariant& Argument);
  bool TakeKeptRecords();
  enum class KeptRecords : std::uint8_t { Undecided, Usable, Never };
  KeptRecords FKeptState = KeptRecords::Undecided;
  bool FKeptTested = false;  // the table's condition had a direct test
  std::vector<std::uint8_t> FKeptRecords;
  std::size_t FKeptRecordSize = 0;
  // The run (query::LockedReads::Outermost) the copy was made in (0:
  // none) and the records mark then.
  std::uint64_t FKeptRun = 0;
  std::int32_t FKeptTableState = 0;
  std::uint64_t FKeptDiscards = 0;
  // The copy's records by one integer field, made at the first row whose
  // condition is one comparison of that field (FKeptSortedField, -1 until
  // then and after a new copy): those with the field null in the copy's
  // order, the others as (value, record number) ascending. A row's
  // records are then found by binary search.
  std::int32_t FKeptSortedField = -1;
  std::vector<std::pair<std::int64_t, std::uint32_t>> FKeptSorted;
  std::vector<std::uint32_t> FKeptNullRecords;
  struct Group {
    std::vector<std::unique_ptr<TORVVariant>> Values;
    std::vector<std::uint8_t> FirstRow;  // its bookmark
  };
  std::vector<Group> FGroups;
  std::vector<std::size_t> FGroupOrder;  // groups in the order of their values
  std::size_t FGroupAt = 0;
  // The input's order, kept while the input is read unsorted.
  std::unique_ptr<TStringList> FInputOrder[3];
};

// --- Joins ---------------------------------------------------------------------------------------------
//
// TORVAOJoin joins two inputs: a cross join, an inner join, or a left,
// right or full outer join. Its columns are the left input's followed by the
// right input's. Equality keys (USING, NATURAL, ON or WHERE equalities,
// collected by the SELECT planning) become pairs of key columns; both inputs
// are sorted on them and merged, so each driving row reads only the scanned
// input's group of equal keys, going back to the group's first row (a
// bookmark) when the next driving row has the same key. A null key never
// matches. When the scanned input is much larger than the driving one (a
// table read through its index, looked up by a few keys), each new driving
// key is looked up in the scanned input's index instead, so the rows
// between two groups are never read; the rows and their order are those of
// the merge. Where the index alone can name the key's rows (no filter or
// range on the scanned table) it does, and only those rows are read, each
// once. Conditions that are not key equalities stay as the join
// condition (outer joins) or as the operator's filter (inner joins). Rows of
// an outer join's unmatched side appear once with the other side's columns
// null; a full outer join finishes with the rows of the scanned input that
// no driving row matched. An input known to have no rows (a join's kept
// rows, an empty stored table) leaves the other input unread where the
// join could pair nothing with it. Keys whose types do not share an order (text
// against a number) are compared in their common type by reading the whole
// scanned input for each driving row instead of merging.
//
// Ownership: the join owns its inputs and its condition. Threads: one per
// tree. Failure: EORVException 10328 keys that cannot be compared, 10330 /
// 10332 key lists of different lengths, 10331 / 10332 a key column not found
// exactly once, 10334 both key columns from the same input; errors of the
// inputs and of the condition propagate.

enum TORVJoinType { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

class TORVAOJoin : public TORVAO {
 public:
  // LeftFields / RightFields (may be null) name the key columns pairwise; a
  // pair may be written right input first.
  TORVAOJoin(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild, TORVJoinType JoinType,
             bool IsNatural, const TORVFields* LeftFields, const TORVFields* RightFields,
             std::unique_ptr<TORVExpression> JoinCondition);
  // An inner join (a cross join without keys) whose key columns its
  // builder found already, as pairs of this join's link numbers: the left
  // input's links come first, then the right's, each input's in the order
  // it shows them. A pair may be written right input first. With
  // NamesDistinct the builder knows that no two columns of the inputs
  // share a name, so the links keep the names they take over.
  TORVAOJoin(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild,
             std::vector<std::int32_t> LeftKeyLinks, std::vector<std::int32_t> RightKeyLinks, bool NamesDistinct);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  std::int64_t InternalGetRecordCount() override;
  void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) override;
  // An inner join on keys alone whose driving rows were sorted and looked
  // up at once reads each row's two records by their IDs and shows them.
  bool VisitOwnRows(const std::function<void()>& Row) override;
  ~TORVAOJoin() override;

  TORVJoinType JoinType() const { return FJoinType; }
  // The pairs of key columns the rows are matched on (none for a cross
  // join, which pairs every row with every row).
  std::size_t KeyCount() const { return FFields1.size(); }
  bool IsOuterJoin() const {
    return FJoinType == ajtLeftOuter || FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
  }
  // The condition an outer join tests its pairs with beside its keys
  // (none: the keys alone). Taken away from a plan that is never run,
  // whose builder keeps it as not applied.
  TORVExpression* JoinCondition() const { return FJoinCondition.get(); }
  std::unique_ptr<TORVExpression> TakeJoinCondition() { return std::move(FJoinCondition); }
  // Compares the current rows' keys, left against right; null keys never
  // compare equal (10328 when two values cannot be compared).
  TORVCompareResult CompareRecords();

 private:
  enum class Step : std::uint8_t { NewDriver, Scan, AdvanceDriver, Unmatched, End };

  void LinkColumnsOf(TORVAO* Input);
  void ResolveKeys(const TORVFields& LeftFields, const TORVFields& RightFields);
  // Checks the key pairs (10334) and puts each left input first.
  void OrderKeyPairs();
  // The constructors' common end, once the links and keys are set.
  void FinishSetUp(bool NamesDistinct);
  void PairNaturalColumns();
  bool IsJoinConditionValid();
  // The driving row's keys against the scanned row's, from the driving
  // side's view.
  TORVCompareResult CompareDriverWithScanned();
  void ReadKey(std::int32_t LinkNo, TORVVariant& Value);
  // Moves on to the next output row; false at the end.
  bool Produce();
  void SetNullSide(TORVAO* Side);
  // Whether each driving key can be looked up in the scanned input's index
  // instead of reading the scanned rows below it one by one.
  bool CanSeekScanned();
  // Whether `Input` is known to have no rows without reading it (a join's
  // kept rows, a result table or a stored table that no filter or range
  // restricts).
  static bool KnownEmpty(TORVAO* Input);
  // Whether this join gives no rows since an input it pairs every row of
  // with the other's has none: the other input is then never read.
  bool GivesNoRows();
  // Puts the scanned input on its first row whose key is at or above the
  // driving key (or on its last row); false when the key cannot be set
  // (the merge then goes on reading row by row, which is always right).
  bool SeekScanned();

  // --- The join's modes ---
  // Fixed when the join is made (FinishSetUp):
  // - FJoinType alone tells cross, inner and outer (IsCross, IsInner,
  //   IsOuterJoin). A cross join has no keys; an inner or outer join may
  //   have none either (its ON condition pairs the rows), HasKeys.
  // - FMerge: keys of one order on both sides, no BLOB key, no input cut
  //   by TOP. It implies HasKeys (so never a cross join), and that each
  //   input was asked for its keys' ascending order (FSortNames /
  //   FOrderNames). Without it every scanned row is read again for each
  //   driving row and compared pair by pair (or paired, without keys).
  //   A full outer join planned in a subquery reads a stored input whose
  //   indexes lack its keys' order through a copy (TORVSQLSelect), so its
  //   merge makes no index on a stored table while a scan further out
  //   holds a page.
  // Chosen per run, in Execute (HoldOrders) and InternalFirst, from the
  // inputs' sizes and indexes; all of it needs FMerge and a join type other
  // than full outer, which numbers every scanned row as it reads it:
  // - FHeld[side]: the input's order held back, to be sorted in memory if
  //   the scan allows (else given back, ReleaseHeldOrder). Small: a small
  //   stored table (or a kept join, Kept, which implies Small) sorted in
  //   memory whichever way it is read; not Small: a driving table sorted
  //   only when it is looked up from. Integer keys on both sides.
  // - FRead[side].Valid: a Small held stored table read once (implies
  //   FHeld[side].Small).
  // - FSortedDriver: the driving input's rows sorted in memory and gone to
  //   by bookmark (or kept-row number); implies its order was held.
  // - FScannedInMemory: the scanned input's rows sorted in memory; implies
  //   a Small held order and FSeek of Keys or Groups.
  // - FSeek (TSeek below): how the scanned input meets a driving key.
  //   Groups implies FSortedDriver.
  // - FGroupsExact: the rows found need no compare; implies FSeek Groups
  //   or FScannedInMemory.
  // - FScannedRecordsTable: a stored scanned table's records read once
  //   for a scan without merge (FSeek None, not FMerge).
  // - FKeeping (this join keeps its rows for its parent): only an inner or
  //   cross join (CanKeepRows).
  // AssertModes checks these where the modes are chosen (debug builds).
  enum class TSeek : std::uint8_t {
    // No lookup: without FMerge each driving row reads the scanned input
    // from its first row; with it the merge steps both inputs in order.
    None,
    // The merge, each new driving key sought in the scanned index first
    // (FindNearest): the rows below it are never read. A lookup by key
    // that the index cannot answer falls back to this.
    Nearest,
    // Each new driving key's rows taken at once: their bookmarks from the
    // index (FFound), or the rows sorted in memory (FScannedInMemory).
    Keys,
    // Every driving key looked up before the scan, in the index's order
    // (FindDriverGroups): each sorted driving row takes its key's group.
    Groups,
  };
  bool IsCross() const { return FJoinType == ajtCross; }
  bool IsInner() const { return FJoinType == ajtInner; }
  bool HasKeys() const { return !FFields1.empty(); }
  // FSeek Keys or Groups: the rows of a key are found, not merged to.
  bool LooksUp() const { return FSeek >= TSeek::Keys; }
  void AssertModes() const;

  TORVJoinType FJoinType = ajtCross;
  std::vector<std::int32_t> FFields1;
  std::vector<std::int32_t> FFields2;
  std::unique_ptr<TORVExpression> FJoinCondition;
  TORVCompareResult FCompareResult = cmprEqual;
  bool FEof = false;
  bool FMerge = false;
  std::int64_t FLinkCount = 0;

  // Set when the scan starts: which input drives.
  TORVAO* FDriver = nullptr;
  TORVAO* FScanned = nullptr;
  const std::vector<std::int32_t>* FDriverKeys = nullptr;
  const std::vector<std::int32_t>* FScannedKeys = nullptr;
  Step FStep = Step::End;
  bool FFresh = false;
  // The driving row's key values and the row's before it, in place (one
  // block each, made once per join).
  std::vector<TORVVariant> FDriverKey;
  std::vector<TORVVariant> FPreviousKey;
  bool FHasPrevious = false;
  bool FDriverKeyNull = false;
  std::vector<std::uint8_t> FRightBeginBookmark;
  std::int64_t FGroupPos = 0;
  bool FGroupSet = false;
  std::int64_t FScanPos = 0;
  // Full outer join: the scanned rows some driving row matched.
  std::vector<bool> FMatched;
  TORVVariant FKeyValue;
  // Per input (left, right): the names of its key columns in the order of
  // the index it is sorted by, empty when a column is named twice.
  std::vector<std::string> FSortNames[2];
  // The same, a column named twice named once: the order asked of the input.
  std::vector<std::string> FOrderNames[2];
  TSeek FSeek = TSeek::None;
  std::vector<Variant> FSeekKey;
  std::vector<std::int64_t> FSeekInts;  // the driving key, for rows sorted in memory
  std::vector<std::vector<std::uint8_t>> FFound;  // bookmarks
  std::size_t FFoundAt = 0;
  // Sorted driving rows have their keys looked up at once, in the index's
  // order (FindKeysRecordIDs): each sorted row's key group (-1: a null
  // key), the groups' keys one after another, and each group's records
  // (FGroupIDs up to FGroupEnds[group]). The driving key's records are then
  // FGroupIDs[FFoundBegin ..) in place of FFound (FSeek Groups).
  // The previous driving row's group; whether the index's equality is the
  // merge's (integer keys on both sides), so a row found needs no compare.
  std::int32_t FPreviousGroup = -1;
  bool FGroupsExact = false;
  std::vector<std::int32_t> FDriverGroup;
  std::vector<std::int64_t> FGroupKeys;
  std::size_t FGroupCount = 0;
  std::vector<std::size_t> FGroupEnds;
  std::vector<TORVPageItemID> FGroupIDs;
  std::size_t FFoundBegin = 0, FFoundEnd = 0;
  std::vector<std::uint8_t> FFoundBookmark;
  bool FindDriverGroups();
  std::size_t FoundCount() const {
    return FSeek == TSeek::Groups || FScannedInMemory ? FFoundEnd - FFoundBegin : FFound.size();
  }
  void GotoFound(std::size_t At);

  // A driving input of integer keys looked up in the scanned input's index
  // needs no index of its own: its rows are sorted in memory, in the order
  // that index would give (nulls first, equal keys by record), and visited
  // by bookmark. Execute holds the input's order back (FHeld); should the
  // scan not look up after all, the order is made as before.
  //
  // A stored table of at most kSmallInMemoryRows rows whose order no index
  // gives (of at most its database's SmallIndexedRows rows whatever its
  // indexes), joined on integer keys alone, is held back too (Small), and
  // its rows sorted in memory whichever way it is read: driving, as above; or
  // scanned, its rows' keys and record addresses in the order the index
  // would give (equal keys by record, null keys left out as they never
  // match), each driving key looked up among them. Building a B-tree on
  // pages for a few rows, or setting a cursor on one, costs far more than
  // the rows.
  struct THeldOrder {
    TORVAO* Input = nullptr;
    bool Small = false;
    bool Kept = false;  // a join asked to keep its rows in memory
    std::unique_ptr<TStringList> Fields, AscDesc, CaseIns;
  } FHeld[2];  // left, right
  void HoldOrders();
  void HoldOrder(int Side, bool Small);
  // Whether input Side is a small stored table kept in order in memory.
  bool IsSmallInMemory(int Side, bool IntegerKeys);
  const THeldOrder* HeldOf(const TORVAO* Input) const {
    for (const THeldOrder& held : FHeld)
      if (held.Input && held.Input == Input) return &held;
    return nullptr;
  }
  THeldOrder* HeldOf(const TORVAO* Input) {
    return const_cast<THeldOrder*>(std::as_const(*this).HeldOf(Input));
  }
  bool AnyHeld() const { return FHeld[0].Input || FHeld[1].Input; }
  // Gives the input its order back and makes it (its index found or made).
  void ReleaseHeldOrder(TORVAO* Input);
  // Reads the scanned rows' keys and addresses and sorts them; false when
  // a row gives no record address (the order is then made as before).
  bool SortScannedRows();
  bool FScannedInMemory = false;
  std::vector<std::int64_t> FScannedRowKeys;  // KeyCount() a row, sorted
  std::vector<TORVPageItemID> FScannedIDs;     // the rows' records
  // A small stored input held in order (THeldOrder::Small) is read once
  // when the scan starts, before the driving input is chosen, so that its
  // view is neither counted nor walked again: each row's keys (KeyCount()
  // a row, a null as (false, 0)) and record address, and, while they take
  // at most kKeptDriverBytes, its records (their fields, a record buffer of
  // the table's cursor each), from which the join shows them. Invalid
  // where the table cannot be walked so (then read as before).
  struct TReadInput {
    bool Valid = false;
    std::vector<std::pair<bool, std::int64_t>> Keys;
    std::vector<TORVPageItemID> IDs;
    std::vector<std::uint8_t> Records;
    std::size_t RecordSize = 0;
  } FRead[2];  // left, right
  void ReadHeldInputs();
  // The vectors a join sorts and groups its inputs' rows in come from this
  // thread's spares and go back there when it is freed.
  void TakeSpareVectors();
  void GiveSpareVectors() noexcept;
  template <typename F>
  void ForEachSpareVector(F&& f);
  TReadInput* ReadOf(const TORVAO* Input) {
    TReadInput& read = FRead[Input == FLeftAO.get() ? 0 : 1];
    return Input && read.Valid ? &read : nullptr;
  }
  // The input's rows: those read, else its record count.
  std::int64_t RowsOf(TORVAO* Input);
  // Per sorted scanned row, and per row of FGroupIDs, the row of the
  // scanned input's records read (empty where none were kept).
  std::vector<std::uint32_t> FScannedRows, FGroupRows;
  // The rows [FFoundBegin, FFoundEnd) of FScannedIDs whose keys equal Key.
  void FindScannedRows(const std::int64_t* Key);
  // Reads the driving rows' keys and bookmarks and sorts them; false when
  // a row gives no record address (the order is then made as before).
  bool SortDriverRows();
  void DriverFirst();
  void DriverNext();
  bool DriverEof();
  bool FSortedDriver = false;
  // The driving rows' bookmarks one after another, FDriverBookmarkSize
  // bytes each (one block, not an allocation per row), and the one
  // GotoBookmark is handed.
  std::vector<std::uint8_t> FDriverBookmarks, FDriverBookmark;
  std::size_t FDriverBookmarkSize = 0;
  std::vector<std::uint32_t> FDriverOrder;  // rows of FDriverBookmarks
  // The driving rows' records as SortDriverRows read them (their fields;
  // FDriverRecordSize bytes each, a record buffer of the driving table's
  // cursor), kept for VisitOwnRows (FKeepDriverRecords) where they are few
  // enough; empty otherwise and once shown.
  bool FKeepDriverRecords = false;
  std::vector<std::uint8_t> FDriverRecords;
  std::size_t FDriverRecordSize = 0;
  std::size_t FDriverAt = 0;
  void GotoDriverRow();
  // Whether VisitOwnRows walks the sorted driving rows and the groups of
  // records found for them itself (else it steps through the rows).
  bool WalksOwnGroups() const;

  // --- Rows kept in memory for a parent join ---
  // A join whose parent is a join has no result table of its own where it
  // can do without: its rows are kept as the records of the stored (or
  // materialised) tables below it, one after another in the order it
  // gives them, and a row is shown by showing each table its record
  // (TORVTable::ShowRecord); the parent reads the row's values through its
  // links as it would read the input itself. The parent sorts the kept
  // rows by its keys in memory, as it sorts a small stored table (a kept
  // row's "address" is its number, so equal keys keep the order the rows
  // were made in, as a result table's sort does), or, not merging, steps
  // through them with First and Next. Only an inner or cross join without
  // TOP, DISTINCT or chosen result columns keeps its rows, over tables
  // without BLOB fields, and while they take at most their database's
  // KeptRowsMaxBytes; else it materialises as before and the parent gives
  // it back its order. A walk that passes the bound writes the rows kept
  // so far to the result table and goes on writing the rest there, so the
  // join still runs once.
 public:
  bool KeepsRows() const { return FKeeping; }

 protected:
  bool KeepRowsInMemory() override;

 private:
  struct TKeptTable {
    TORVTable* Table;
    std::size_t Offset;      // of its record in a kept row
    std::size_t FieldsSize;  // the record's fields, copied
  };
  // Whether this join may keep its rows, its parent asking.
  bool CanKeepRows() const;
  // Appends the tables whose records make a row of `Input`; false when a
  // row of it cannot be kept so.
  static bool AddKeptTables(TORVAO* Input, std::vector<TKeptTable>& Tables, std::size_t& RowSize);
  void ShowKeptRow(std::size_t Row);
  void UnshowKept();
  // The keys `KeyNos` (this join's links) of each row `Kept` keeps, in
  // its rows' order, k a row, a null as (false, 0), read off the records
  // in its memory; false, with nothing read, where a key is no stored
  // whole-number field of its tables.
  bool ReadKeptKeys(const TORVAOJoin& Kept, const std::vector<std::int32_t>& KeyNos,
                    std::vector<std::pair<bool, std::int64_t>>& Keys);
  static TORVAOJoin* KeptJoin(TORVAO* Input) {
    TORVAOJoin* join = JoinOf(Input);
    return join && join->FKeeping ? join : nullptr;
  }
  // `Input` as a join when it is one (no class derives from the join: its
  // exact type tells, for less than a cast costs at every level).
  static TORVAOJoin* JoinOf(TORVAO* Input) {
    return Input && !Input->FIsAOTable && typeid(*Input) == typeid(TORVAOJoin) ? static_cast<TORVAOJoin*>(Input)
                                                                                : nullptr;
  }
  // The parent asked this join to keep its rows (set before Execute).
  bool FKeepRows = false;
  bool FKeeping = false;
  std::vector<TKeptTable> FKeptTables;
  std::size_t FKeptRowSize = 0, FKeptCount = 0, FKeptAt = 0;
  std::vector<std::uint8_t> FKeptRows;
  // The inputs that keep their rows, found when the scan starts.
  TORVAOJoin* FKeptDriver = nullptr;
  TORVAOJoin* FKeptScanned = nullptr;

  // A stored table scanned again for each driving row (a cross join, keys
  // that cannot be merged) has its records read once into memory when the
  // scan starts and shown one by one (in the order First and Next give);
  // they go when the join has its rows. Within its database's
  // KeptRowsMaxBytes, else the table is stepped as before.
  bool KeepScannedRecords();
  void ForgetScannedRecords();
  void ScannedFirst();
  void ScannedNext();
  bool ScannedEof();
  TORVTable* FScannedRecordsTable = nullptr;
  std::vector<std::uint8_t> FScannedRecords;
  std::size_t FScannedRecordSize = 0, FScannedRecordAt = 0;
};

// Makes the columns behind link FieldNo of `AO` visible in its inputs, all
// the way down, so that materialised inputs keep what an expression bound
// to the link reads.
void ShowLinkSources(TORVAO& AO, std::int32_t FieldNo);

// --- Set operations --------------------------------------------------------------------------------
// UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL] of two query results.
//
// Columns pair by position (both inputs must then have as many columns:
// 10338 otherwise), by equal names with CORRESPONDING (case-insensitive;
// the left's order), or by the CORRESPONDING BY list (10337 when empty);
// no pair at all raises 10339. An output column takes the left column's
// name and type and the larger of the two sizes; right values are converted
// into it as they are copied. Values compare as TORVVariant.Compare does
// without null logic, case-sensitive: nulls equal nulls.
//
// Rows: UNION ALL is every left row, then every right row. UNION gives each
// distinct row once. INTERSECT gives the left rows that equal some right
// row, EXCEPT the left rows that equal none, duplicates removed. This
// dialect's ALL forms keep the left's repeats whole instead of counting
// them off against the right's: a row m times on the left and n times on
// the right comes m times out of INTERSECT ALL when n >= 1 (else not at
// all) and m times out of EXCEPT ALL when n = 0 (else not at all).
//
// Columns whose values cannot be compared (BLOB, graphic, bytes, GUID) are
// carried by UNION ALL; any other set operation over one raises 10335
// naming both columns (it would have to compare them).
//
// Execution: both inputs run (not as root), the right input's paired
// values of INTERSECT and EXCEPT are read once and sorted in memory, each
// left row is looked up by binary search, and the result is materialised
// (DISTINCT through the result's unique index). The inputs are the
// operator's alone: a condition placed over a set operation filters its
// result, never one input.
enum TORVUnionType { autUnion, autIntersect, autExcept };

class TORVAOUnion : public TORVAO {
 public:
  // Takes both inputs over; FieldList is the CORRESPONDING BY list or null.
  TORVAOUnion(std::unique_ptr<TORVAO> LeftChild, std::unique_ptr<TORVAO> RightChild, TORVUnionType UnionType,
              TORVAO* ParentQueryAO, TORVCursor* ParentCursor, bool IsCorresponding, bool bDistinct,
              const TORVFields* FieldList);
  ~TORVAOUnion() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override { return FEof; }
  void Execute(bool IsRootAO, TORVAO* ParentQueryAO, TORVCursor* ParentCursor) override;
  // Its own columns only: the inputs' names are not the result's.
  std::int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool ScanOnlyVisibleFields,
                           bool UnhideChildrenOnly, std::vector<std::int32_t>* FieldNumbers, bool Unhide) override;

  TORVUnionType FUnionType;
  // Per output column: the left and the right input's link numbers.
  std::vector<std::int32_t> FFields1;
  std::vector<std::int32_t> FFields2;

 private:
  // A result column over the two inputs' links; a column that cannot be
  // compared raises 10335 when the operation Compares.
  void AddFieldToFieldLists(std::int32_t LeftField, std::int32_t RightField, bool Compares);
  // The pair's links read the left (or the right) input.
  void ShowLeftAO();
  void ShowRightAO();
  // Orders two rows of paired values (10335 when they cannot be compared).
  TORVCompareResult CompareRecords(const TORVVariant* const* Left, const TORVVariant* const* Right) const;
  const TORVVariant* const* RightRow(std::int32_t Row) const {
    return FRightKeys.data() + static_cast<size_t>(Row) * FFields2.size();
  }
  void LoadRightKeys();
  bool RightHasLeftRow();
  // Moves the left input to the next row INTERSECT or EXCEPT gives.
  void SeekLeft();

  bool FEof = false;
  bool FShowLeft = true;
  // The right input's paired values, row after row, and the rows' order.
  std::vector<std::unique_ptr<TORVVariant>> FRightValues;
  std::vector<const TORVVariant*> FRightKeys;
  std::vector<std::int32_t> FRightOrder;
  // The current left row's paired values.
  std::vector<std::unique_ptr<TORVVariant>> FLeftKey;
  std::vector<const TORVVariant*> FLeftKeys;
};

namespace query {
// "Expr" and a GUID, unique in the process: the name of an unaliased
// expression.
std::string ExpressionName();

// Appends `value` as bytes to `to` (null flag, type, size, data): values
// of equal bytes are equal values.
void AppendValueBytes(std::string& to, const TORVVariant& value);

// A column that is a stored field of a base table, read from the record
// the table's dataset is at (during TORVTable::VisitRecords, the visited
// one) as GetFieldValue reads it, without the operators' chain of links
// and without a copy: a walk reads such columns at every row.
struct DirectField {
  TORVTable* Dataset = nullptr;  // nullptr: the column is not read so
  std::int32_t FieldNo = -1, Offset = 0, Size = 0;
  TORVBaseFieldType Type = bftUnknown;

  // The stored field behind link `linkNo` of `ao`, when it is a field of
  // `table` (of any table when null) other than a BLOB; else none. Only
  // for links that stand for no null side (a walk of one base table).
  static DirectField Of(TORVAO& ao, std::int32_t linkNo, const TORVTable* table = nullptr);
  explicit operator bool() const { return Dataset != nullptr; }
  // The value, linked to the record's bytes: valid while the dataset
  // stays on that record.
  void Read(TORVVariant& value) const;
  // The same of `record`, a record of the dataset (the one visited).
  void Read(TORVVariant& value, const std::uint8_t* record) const;
  // Whether the field is null in `record` (a record of the dataset).
  // Inline: a walk asks at every record.
  bool IsNull(const std::uint8_t* record) const { return ::CheckNullFlag(FieldNo, record); }
};

// The reads under their tables' locks (TORVSQLCursorCommand::
// ReadUnderTableLocks) under way on this thread, and how many outermost
// ones began: a read nested in another (Depth above 1) runs while the
// outer statement holds its locks, and two nested reads within the same
// outermost one (equal Outermost) belong to one run of that statement.
struct LockedReads {
  static inline thread_local int Depth = 0;
  static inline thread_local std::uint64_t Outermost = 0;
};
// Marks a read under table locks for its scope.
class LockedReadScope {
 public:
  LockedReadScope() {
    if (LockedReads::Depth++ == 0) ++LockedReads::Outermost;
  }
  ~LockedReadScope() { --LockedReads::Depth; }
  LockedReadScope(const LockedReadScope&) = delete;
  LockedReadScope& operator=(const LockedReadScope&) = delete;
};
}  // namespace query
