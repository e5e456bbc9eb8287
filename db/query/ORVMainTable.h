// TORVTable: the dataset component of one named table of a database. It
// adds to TORVDataSet (ORVMainDataSet.h) the table's name and existence,
// the making of its engine cursor and definitions, the current index chosen
// by name or by field list, master-detail linking, key search and ranges,
// the structure operations (run through ORVMainStructure.h), the record
// moves into and out of other tables and datasets (copy, import, export,
// batch move), the SQL script export and the progress events of the long
// operations.
//
// Index selection: IndexName and IndexFieldNames share one store; the one
// not set reads empty. Key search and ranges fill the six key buffers of
// the base class; each buffer ends at the cursor's key offset with its
// header: a modified flag (byte), an exclusive flag (byte) and a key field
// count (i32, 0 = every field of the current index), unaligned. The re-read
// after a search or a range change holds a shared table lock (900 tries
// 100 ms apart on os::GetClock()) and goes on without it when it cannot be
// had.
//
// Master-detail: with MasterSource and MasterFields set, the table shows
// the records whose leading index fields equal the master's fields, and a
// new record takes them.
//
// Ownership: the table owns its master link and its wait-dialog state; the
// master's data source is borrowed. Threads: the user-interface thread.
// Failure: EDatabaseError for the framework's checks ("Missing TableName
// property", "Circular datalinks are not allowed", "No index currently
// active", "Field index out of range"...); EORVException with the codes
// named below and the engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/query/ORVMainDataSet.h"
#include "db/query/ORVMainStructure.h"
#include "platform/data/DataSource.h"

class TORVLocalCursor;
class TStream;

// What TORVTable::ExportToSQL writes; the table owns one.
//   Structure            DROP TABLE (with AddDropTable) and CREATE TABLE
//   AddDropTable         with Structure, start with DROP TABLE
//   BlobSettings         with Structure, the BLOB fields' block size and
//                        compression
//   Data                 one INSERT per record
//   FieldNamesInInserts  name the fields in every INSERT
class TORVExportToSqlOptions : public TObject {
 public:
  // Copies the five flags of another options object; any other source
  // (or none) raises EConvertError "Cannot assign a ... to a
  // TORVExportToSqlOptions".
  void Assign(const TObject* Source);

  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

class TORVTable : public TORVDataSet {
 public:
  explicit TORVTable(TComponent* Owner = nullptr);
  ~TORVTable() override;

  // A statement makes a table object for every table it reads and for its
  // results, and frees them all at its end. At over 2 KB each would be a
  // large request to the C library, which first merges every small block
  // freed since; the engine's memory manager keeps such blocks per thread
  // for the next ones (ORVMemory.h). Out of memory raises std::bad_alloc.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Object) noexcept;

  // --- Names and existence ------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // A changed name (compared case-sensitively) needs a closed table.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool Temporary() const { return FTemporary; }
  // True sets DatabaseName to "TEMP".
  void SetTemporary(bool Value);
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  // False for an empty DatabaseName, a missing database file or an absent
  // table; any other failure (a locked, damaged or password-protected file
  // that cannot be opened) raises.
  bool Exists();
  void CheckBlankTableName() const;
  // 30510 before a change of the table's rows or structure (create, drop,
  // empty, rename, restructure, indexes) in a database opened read-only.
  void CheckWritable() const;
  // The same for a table of Database that no component opened yet.
  static void CheckWritable(const TORVDatabase* Database, const std::string& TableName);

  // --- Cursor ----------------------------------------------------------------------------
  // A new cursor opened on the table (steps of the table's own definitions,
  // temporary and in-memory tables made from the component's).
  std::unique_ptr<TORVLocalCursor> GetHandle();
  // Checks and rebuilds the table's page index by opening it in repair mode.
  void ValidateAndRepairMostUpdatedAndRecordPageIndex();
  bool IsRecordLocked();
  std::int64_t LastAutoincValue(std::int32_t FieldIndex);
  std::int64_t LastAutoincValue(const std::string& FieldName);

  // --- Index selection -------------------------------------------------------------------
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
  int IndexFieldCount() const { return FIndexFieldCount; }
  // "Field index out of range"; "Cannot access index field '%s'".
  TField* GetIndexField(int Index);
  void SetIndexField(int Index, TField* Value);
  // 10311 / 10514 / 10319 "Nil pointer occured" without a cursor.
  std::string FindOrCreateIndex(const TStrings& FieldNamesList, const TStrings& AscDescList,
                                const TStrings& CaseSensitivityList, bool& IsCreated);
  bool IndexExists(const TStrings& FieldNamesList, const TStrings& AscDescList, const TStrings& CaseSensitivityList);
  void ApplyDistinct(const TStrings& FieldNamesList, const TStrings& AscDescList,
                     const TStrings& CaseSensitivityList);
  void ApplyDistinct(TORVDataSet* DataSet);
  // Reads every record of the open table as stored, straight off the
  // storage (see TORVCursor::VisitRecords), for a reader of field values
  // alone: while `Row` runs, GetFieldValue reads the visited record (the
  // current record and the record buffers stay as they are), until it
  // answers false. A filtered or ranged table hands out the records its
  // view holds, as First and Next find them. False, with nothing read, when
  // the table cannot be read so (not browsing, an index order, DISTINCT, a
  // BLOB field, an engine without the walk): the caller steps with First
  // and Next. `FieldNos`: the
  // physical fields `Row` reads (a prefetch hint). `Row` must not move or
  // change this table.
  bool VisitRecords(const std::function<bool(const TORVPageItemID&)>& Row, const std::vector<std::int32_t>& FieldNos);
  // The bookmark of the record of that ID, as GetBookmark gives it.
  TBookmark BookmarkOf(const TORVPageItemID& RecordID) const;
  // Reads the record of that ID into `Into` without moving the table (see
  // TORVCursor::ReadRecordOfID). False, with nothing read, when the table
  // is not browsing, has a BLOB field (the record comes without its BLOB
  // handles), shows a record (a VisitRecords walk's, or ShowRecord's), or
  // its cursor cannot read so: the caller goes to the record's bookmark
  // instead.
  bool ReadRecordOfID(const TORVPageItemID& RecordID, std::vector<std::uint8_t>& Into);
  // Before ReadRecordOfID of the `Count` records `RecordIDs`, in that
  // order, to be read and not changed: lets the engine load them at once (a
  // hint; see TORVCursor::ReadRecordsAhead).
  void ReadRecordsAhead(const TORVPageItemID* RecordIDs, std::size_t Count);
  // While `Record` (a record buffer of the table's cursor whose fields are
  // set, as ReadRecordOfID sets them; nothing after them is read) is set,
  // GetFieldValue and GetActiveRecordBuffer read it as they read a visited
  // record (see VisitRecords), and the table must not be moved or changed;
  // nullptr ends it.
  void ShowRecord(TRecordBuffer Record) { FVisitedRecord = Record; }
  // The record ShowRecord shows (nullptr: none).
  TRecordBuffer ShownRecord() const { return FVisitedRecord; }
  TRecordBuffer GetActiveRecordBuffer() const override;

  // --- Master-detail ----------------------------------------------------------------------
  TDataSource* MasterSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }
  // "Circular datalinks are not allowed".
  void SetMasterSource(TDataSource* Value);
  TDataSource* GetDataSource() const override { return MasterSource(); }
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& Value) { MasterLink().SetFieldNames(Value); }

  // --- Key search and ranges ----------------------------------------------------------------
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  // Bookmarks of every record whose key in the current index equals
  // KeyValues, in index order, found in the index alone: no record is read
  // and the table stays where it is (GotoBookmark reads one). False where
  // the index cannot answer alone (a filter, range or distinct view):
  // FindKey and Next walk the records then.
  bool FindKeyBookmarks(const std::vector<Variant>& KeyValues, std::vector<TBookmark>& Bookmarks);
  // The same for `Count` keys at once, KeyValues holding their values one
  // key after another: key i's records are IDs[Ends[i - 1] .. Ends[i])
  // (from 0 for the first), by record ID (a bookmark is the ID followed by
  // a zero flag byte). The table is held for 64 keys at a time, and within
  // that keys in the index's ascending order are each sought from where
  // the one before ended, not from the index's root. Integer keys of one
  // column over a signed integer column in ascending order take no key
  // buffers: the whole batch walks the index once, each key sought on the
  // leaf where the one before ended (a value the column cannot hold finds
  // nothing). False, both empty, as FindKeyBookmarks.
  bool FindKeysRecordIDs(const std::vector<Variant>& KeyValues, std::size_t Count, std::vector<std::size_t>& Ends,
                         std::vector<TORVPageItemID>& IDs);
  // That walk alone, for keys of one integer column: false, both empty,
  // where the index takes no integer keys so (FindKeysRecordIDs then sets
  // key buffers).
  bool FindIntegerKeysRecordIDs(std::span<const std::int64_t> Keys, std::vector<std::size_t>& Ends,
                                std::vector<TORVPageItemID>& IDs);
  bool GotoKey();
  void GotoNearest();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void ApplyRange();
  void CancelRange();
  // In dsSetKey only ("Dataset not in edit or insert mode"); 10282..10285
  // without a cursor.
  bool KeyExclusive();
  void SetKeyExclusive(bool Value);
  int KeyFieldCount();
  void SetKeyFieldCount(int Value);
  // In dsSetKey they end the key editing: Post keeps the values, Cancel
  // restores those from before.
  void Post() override;
  void Cancel() override;

  // --- Structure operations -------------------------------------------------------------------
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields = "", const std::string& CaseInsFields = "");
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();
  // Rebuilds the table with RestructureFieldDefs and RestructureIndexDefs;
  // see RestructureTableOn.
  bool RestructureTable(std::string& Log);
  bool RestructureTable();

  // --- Copying to another table (ORVMainTableCopy.cpp) -----------------------------------------
  // Copies the table with its structure into NewTableName of the own
  // database (DestDatabaseFileName empty), of the in-memory database
  // ("MEMORY") or of another file, opened for the copy through a database
  // component "TempDb{GUID}" with DestDatabasePassword and freed on every
  // path. A copy onto the table itself (same file by device and inode, or
  // both in memory; names case-insensitive) is refused with 30447, also
  // with OverwriteExistingTable. An existing destination is deleted with
  // OverwriteExistingTable, else 30448 (10515 in memory); one whose
  // existence cannot be read raises. 20297 for a field definition without
  // a field object; 30450 when the create fails. With IgnoreErrors these
  // (but 20297 and an unreadable existence) become a line of Log (no line
  // end) and False. Records that cannot be copied are logged and skipped
  // and still give True; a cancel through the progress event gives False.
  // Afterwards the table is back at its bookmark when it was open, else
  // closed.
  bool CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                 const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                 bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int MinProgress,
                 int MaxProgress);
  // The full form without IgnoreErrors or overwrite, with indexes; log and
  // result are dropped.
  void CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName = "",
                 const std::string& DestDatabasePassword = "");

  // --- Import, export and batch move (ORVMainTableCopy.cpp) -------------------------------------
  // Makes this (closed) table from SourceTable's structure and fills it
  // with its records: a TORVDataSet source gives its advanced definitions
  // (temporary indexes left out); any other its FieldDefs and the
  // definitions of aIndexDefs that name fields (one without fields adds
  // "Cannot import index '%s'. Index type is not supported, index skipped"
  // to Log, without a line end), the first unnamed one called
  // "idxPrimaryKey". Records are copied under the table-data lock with
  // IgnoreErrors; failures go to Log. True only when Log did not grow. The
  // table is closed afterwards.
  bool ImportTable(TDataSet* SourceTable, std::string& Log, TIndexDefs* aIndexDefs);
  bool ImportTable(TDataSet* SourceTable);
  // Fills DestinationTable, whose table CreateTablePointer creates from the
  // definitions given to it (a TORVDataSet gets this table's advanced field
  // definitions, any other its FieldDefs), with this table's records; the
  // destination's required flags are cleared first. A failed create or
  // open of the destination is logged and gives False; records are copied
  // under the table-data lock with IgnoreErrors. True only when Log did not
  // grow. The table is back at its bookmark when it was open, else closed.
  bool ExportTable(TDataSet* DestinationTable, const std::function<void()>& CreateTablePointer, std::string& Log);
  bool ExportTable(TDataSet* DestinationTable, const std::function<void()>& CreateTablePointer);
  // Appends, updates, deletes or synchronises this table's records from
  // SourceTableOrQuery, records matched through a key index of this table
  // (DstTableIndexNameToIdentifyEqualRecords, else the primary index, else
  // an index over the shared fields that are not BLOBs, found or created),
  // which is current while the move runs. bmtCopy, or a table that does not
  // exist, recreates this table from the source's definitions first.
  // bmtSynchronize then deletes the records the source lacks. A failed
  // insert is dropped; a failed update or delete passes on. On every path
  // the index, master source, controls and bookmarks of both are restored
  // and created indexes deleted. 30447 when the source is this table's own
  // table (bmtCopy would empty it first); an existence that cannot be read
  // raises.
  void BatchMove(TORVDataSet* SourceTableOrQuery, TORVBatchMoveType MoveType,
                 const std::string& DstTableIndexNameToIdentifyEqualRecords = "");

  // --- Script export (ORVMainTableSql.cpp) -----------------------------------------------------
  TORVExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }
  void SetExportToSqlOptions(const TORVExportToSqlOptions& Value) { FExportToSqlOptions.Assign(&Value); }
  // Writes the table as an SQL script (see ExportToSqlOptions) in UTF-8 to
  // Stream, at its position. The table must be closed ("Cannot perform this
  // operation on an open dataset"); it is opened for the export and closed
  // again, also on failure, when what was written stays in the stream.
  // Names that are not plain identifiers or that are reserved words are
  // written in single quotes; numbers never depend on the locale.
  void ExportToSQL(TStream& Stream);
  // The script into FileName, written whole through the safe-write helper:
  // a failure leaves an old file of that name as it was.
  void ExportToSQL(const std::string& FileName);
  // The script as text.
  std::u16string ExportToSQL();

  // --- Progress events of the long operations --------------------------------------------------
  void InternalBeforeProgress(TORVProgressOperation Operation, TObject* Sender);
  void InternalOnProgress(TORVProgressOperation Operation, TObject* Sender, int PercentDone, bool& Continue);
  void InternalAfterProgress(TORVProgressOperation Operation, TObject* Sender);
#define KV58_PROGRESS_FAMILY(Word)                                                        \
  void InternalBefore##Word(TObject* Sender) {                                            \
    InternalBeforeProgress(TORVProgressOperation::Word, Sender);                          \
  }                                                                                       \
  void InternalOn##Word##Progress(TObject* Sender, int PercentDone, bool& Continue) {     \
    InternalOnProgress(TORVProgressOperation::Word, Sender, PercentDone, Continue);       \
  }                                                                                       \
  void InternalAfter##Word(TObject* Sender) { InternalAfterProgress(TORVProgressOperation::Word, Sender); }
  KV58_PROGRESS_FAMILY(Copy)
  KV58_PROGRESS_FAMILY(Import)
  KV58_PROGRESS_FAMILY(Export)
  KV58_PROGRESS_FAMILY(Restructure)
  KV58_PROGRESS_FAMILY(BatchMove)
#undef KV58_PROGRESS_FAMILY

  TORVDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport,
      BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TORVProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
      OnBatchMoveProgress;

  // --- Provider hooks -------------------------------------------------------------------------
  std::string PSGetTableName() override { return FTableName; }
  void PSSetCommandText(const std::string& CommandText);
  std::string PSGetKeyFields() override;
  TIndexDef* PSGetDefaultOrder() override;
  std::vector<TIndexDef> PSGetIndexDefs(TIndexOptions Types) override;
  void PSSetParams(TParams& Params) override;

  void DataEvent(TDataEvent Event, std::intptr_t Info) override;

  std::string FTableName;
  bool FExclusive = false;
  bool FTemporary = false;
  std::string FIndexName;
  bool FFieldsIndex = false;
  // Made when a master source or master fields are first set: most
  // tables (every table a statement reads) never have a master.
  std::unique_ptr<TMasterDataLink> FMasterLink;
  TMasterDataLink& MasterLink();
  bool FDisableTempFiles = false;
  TORVWaitProgress frmWait;
  TORVExportToSqlOptions FExportToSqlOptions;
  bool FIsRepairing = false;

 protected:
  // The record VisitRecords is at, read by GetFieldValue; nullptr outside.
  TRecordBuffer FVisitedRecord = nullptr;
  std::unique_ptr<TORVCursor> CreateHandle() override;
  void PrepareCursor() override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DoOnNewRecord() override;

 private:
  // The structure operations' cursor (exclusive unless `exclusive` is
  // false), closed.
  std::unique_ptr<TORVLocalCursor> StructureCursor(bool Exclusive = true);
  // The open table's cursor, or a new one from GetHandle in `Temporary`.
  TORVCursor& IndexCursor(std::unique_ptr<TORVLocalCursor>& Temporary);
  bool SilentProgress() const;
  // The record copy of the import and export: under the table-data lock of
  // this table's cursor, between the operation's Before and After events
  // (both also on failure), with IgnoreErrors; what it could not copy is
  // added to Log as "Error <Verb> table. Cannot copy data due to error: ...".
  void CopyUnderTableLock(TDataSet* Source, TDataSet* Destination, TORVProgressOperation Operation,
                          const char* Verb, std::string& Log);
  void SetIndex(const std::string& Value, bool FieldsIndex);
  std::string GetIndexParams(const std::string& IndexName, bool FieldsIndex);
  void AddMissingFieldDefs();
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void SetDefaultBlobFieldsValues();
  // Key buffers.
  std::uint8_t* KeyHeader(std::uint8_t* Buffer) const;
  void SetKeyBuffer(TKeyIndex KeyIndex, bool Clear);
  void PostKeyBuffer(bool Commit);
  void SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values);
  bool SetCursorRange();
  void CheckSetKeyMode() const;
  // Hands the lookup buffer and its key field count to the cursor.
  void HandKeyToCursor(TORVCursor& Cursor);
  // Runs `reread` under the shared table lock, or without it when it cannot
  // be had; the lock goes also when `reread` fails.
  template <typename Reread>
  void UnderSharedLock(Reread reread);
};

namespace query {

// Makes LASTAUTOINC read through a read-only TORVTable per expression node
// (ORVExpressionsFunctions.h); the dataset layer's start-up calls it.
void RegisterLastAutoincTable();

}  // namespace query
