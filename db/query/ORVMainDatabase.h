// TORVDatabase: the component that names one database file and owns the
// engine session (TORVLocalSession) through which the datasets of that
// database reach it.
//
// Open: a missing file raises "Database file '%s' does not exist" (a test
// that fails for another reason than absence raises that failure). A file
// that needs a password is retried as long as OnPassword, or else the user
// hook's AskPassword, gives a new one (nothing is asked in SilentMode).
// A file whose header shows unfinished writes or an old format is offered
// for repair or conversion (the hook's Confirm / Inform; never in
// SilentMode); a failed repair raises 20238. After an open, ReadOnly,
// the cipher, the page size, pages per extent and MaxConnections hold what
// the file has. An exclusive open first ends the table restructures a
// crash cut off (ORVMainStructure.h). A failed open leaves the component closed and no engine
// session holding the file.
//
// Engine sessions are shared: a component with HandleShared set takes over
// the engine session of another open component of the same name, and the
// engine session is disconnected and freed when the last component that
// uses it lets go, whichever closes first. A handle set from outside
// (SetHandle) is never disconnected by the component.
//
// File operations: DeleteDatabase and RenameDatabase take the file's
// journal ("<file>-journal") along, raise when the file cannot be removed
// or renamed, and never replace an existing file.
//
// Passwords are UTF-8 bytes. Datasets that use the component register in
// FDataSets (query::DataSetLink); Close disconnects them.
//
// Ownership: the component owns its engine session together with the
// components sharing it; it borrows its session component and its datasets.
// Threads: Open and CreateDatabase hold the session lock throughout;
// otherwise the caller's thread. Failure: EDatabaseError with the
// component's name in front for misuse (see the texts at each operation),
// EORVException from the engine, EInOutError from the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVSecurity.h"
#include "db/query/ORVMainSessions.h"
#include "db/storage/ORVBaseSession.h"
#include "platform/rtl/Component.h"

class TStrings;

// The prompt of the database's password question (the user hook's
// AskPassword); the dialogs of db/ui know the question by it.
constexpr char ORVPasswordPrompt[] = "Password:";

using TORVPasswordEvent = std::function<void(TObject* Sender, bool& Continue)>;
using TORVProgressEvent = std::function<void(TObject* Sender, int PercentDone, bool& Continue)>;
using TORVOnNeedRepairEvent = std::function<void(TObject* Sender, bool& DoRepair)>;

namespace query {

// What a database component needs of a dataset that uses it.
class DataSetLink {
 public:
  virtual ~DataSetLink() = default;
  // Closes the dataset and lets go of the database; the dataset leaves
  // FDataSets unless it still holds the database for another reason.
  virtual void Disconnect() = 0;
  // Drops every remaining hold on the database without calling back (the
  // database is closing under it).
  virtual void ReleaseDatabase() = 0;
  virtual bool IsQuery() const { return false; }
};

}  // namespace query

class TORVDatabase : public TComponent {
 public:
  explicit TORVDatabase(TComponent* Owner = nullptr);
  ~TORVDatabase() override;

  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  // The engine's version: "7.94 ".
  std::string CurrentVersion() const;
  const std::string& DatabaseName() const { return FDatabaseName; }
  // "Cannot perform this operation on an open database"; "Duplicate
  // database name '%s'" (an unused temporary namesake is freed instead).
  void SetDatabaseName(const std::string& Value);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // Closes first.
  void SetDatabaseFileName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Plain settings, read at the next open.
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value) { FHandleShared = Value; }
  std::int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(std::int32_t Value) { FMaxConnections = Value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool Value) { FSilentMode = Value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  // The most rows of a stored table of this database that a join sorts in
  // memory even where an index gives the order it needs: setting a cursor
  // on the index costs more than reading and sorting this many rows, and
  // only a larger table gains from looking its keys up instead of reading
  // all of it. Read by each join as it plans; tests set -1 to send every
  // such table through its index.
  static constexpr std::int64_t kSmallIndexedRows = 256;
  std::int64_t SmallIndexedRows() const { return FSmallIndexedRows; }
  void SetSmallIndexedRows(std::int64_t Value) { FSmallIndexedRows = Value; }
  // The most memory a join over this database's tables keeps its rows in
  // for its parent, and the most a scan keeps the scanned table's records
  // in; 0 keeps none (tests lower it to see the rows spill to the result
  // table).
  static constexpr std::uint64_t kKeptRowsMaxBytes = std::uint64_t{8} << 20;
  std::uint64_t KeptRowsMaxBytes() const { return FKeptRowsMaxBytes; }
  void SetKeptRowsMaxBytes(std::uint64_t Value) { FKeptRowsMaxBytes = Value; }
  // The most rows of an ordered result of a query over this database's
  // tables that are sorted in place (their positions take 20 bytes a row
  // while they are sorted); a larger one is ordered by an index.
  static constexpr std::int64_t kSortInPlaceMaxRows = std::int64_t{1} << 22;
  std::int64_t SortInPlaceMaxRows() const { return FSortInPlaceMaxRows; }
  void SetSortInPlaceMaxRows(std::int64_t Value) { FSortInPlaceMaxRows = Value; }
  // How many groups a grouping over this database's tables may form
  // reading its input once before it sorts the input instead.
  static constexpr std::size_t kMaxGroupsReadOnce = 16384;
  std::size_t MaxGroupsReadOnce() const { return FMaxGroupsReadOnce; }
  void SetMaxGroupsReadOnce(std::size_t Value) { FMaxGroupsReadOnce = Value; }
  // The bytes of row images a DISTINCT result over this database's tables
  // keeps in memory to judge new rows; rows beyond them are read back from
  // the result table when a hash matches.
  static constexpr std::size_t kDistinctKeptBytes = std::size_t{32} << 20;
  std::size_t DistinctKeptBytes() const { return FDistinctKeptBytes; }
  void SetDistinctKeptBytes(std::size_t Value) { FDistinctKeptBytes = Value; }
  // True when DatabaseFileName names a file; EInOutError when that cannot
  // be told.
  bool Exists() const;
  bool InTransaction() const;
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  query::DataSetLink* DataSets(int Index) const { return FDataSets.at(static_cast<std::size_t>(Index)); }
  bool Temporary() const { return FTemporary; }
  int RefCount() const { return FRefCount; }
  TORVSession* Session() const { return FSession; }

  // The engine session; empty when closed.
  const std::shared_ptr<TORVBaseSession>& Handle() const { return FHandle; }
  // Closes, then uses `Value` (which must belong to this component's
  // session: "Database handle owned by a different session") without ever
  // disconnecting it.
  void SetHandle(std::shared_ptr<TORVBaseSession> Value);

  void Open();
  void Close();
  // Disconnects every dataset; always ends.
  void CloseDataSets();

  // The file operations; each starts with the name and session checks and
  // needs a closed component.
  void CreateDatabase();
  // Raises when the file exists and cannot be removed.
  void DeleteDatabase();
  // Refuses an existing NewDatabaseFileName.
  void RenameDatabase(const std::string& NewDatabaseFileName);
  void TruncateDatabase();
  // Open component only.
  std::int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  // Opens for the moment when closed; every failure is swallowed (List
  // keeps what it got).
  void GetTablesList(TStrings& List);
  // Opens when closed (and stays open).
  bool TableExists(const std::string& TableName);
  // "Database is already within a transaction".
  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  void Rollback();

  // --- Rebuilds (ORVMainRebuild.cpp) ----------------------------------------------------
  // Each copies every table into a new file (InternalCopyDatabase) and
  // needs a closed component. The in-place forms build "<file>.tmp" and
  // rename it over the file after syncing it, while the old file is still
  // held exclusively (no other process can open it between the copy and
  // the rename); the old file is untouched until that rename, and a
  // failure or a cancel removes the ".tmp" this rebuild made; one that a
  // killed rebuild left goes at the file's next exclusive open. 20303 when
  // the target's folder has less free space than the file's size.
  //
  // Compacts into NewDatabaseFileName (replacing a file of that name; the
  // database file itself is refused). False is never returned: a failure
  // raises 30456 "Operation CompactDatabase failed: <log>" and removes the
  // new file.
  bool CompactDatabase(const std::string& NewDatabaseFileName);
  bool CompactDatabase();
  // Copies what can be read (IgnoreErrors: tables and records that cannot
  // be copied are logged and left out); True when the new file is made.
  bool RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log);
  // In place; Log says what was left out ("Unknown error" for a failure
  // that left no line). Open runs it for a file that needs repair.
  virtual bool RepairDatabase(std::string& Log);
  // Rewrites the file under NewPassword (empty: unencrypted) and
  // NewCryptoAlgorithm; Password and the cipher follow. False after a
  // cancel.
  bool ChangePassword(const std::string& NewPassword, std::string& Log);
  bool ChangePassword(const std::string& NewPassword, TORVCryptoAlgorithm NewCryptoAlgorithm, std::string& Log);
  // 20274 for NewMaxConnections <= 0; a page size or extent the file
  // format cannot hold is refused before anything is written.
  bool ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, std::int32_t NewMaxConnections,
                              std::int32_t NewPageCountInExtent, std::int32_t NewPageSize,
                              TORVCryptoAlgorithm NewCryptoAlgorithm, const std::string& NewPassword);
  // Writes ExeDbFileName as the stub followed by the database file, as a
  // new file synced and renamed into place with the stub's file mode: a
  // failure leaves no partial file. Refuses while this process has the
  // database connected for writing or another process holds it.
  void MakeExecutableDatabase(const std::string& ExeStubFileName, const std::string& ExeDbFileName);
  // The copy under every rebuild. Does not remove the new file on failure
  // (the operations above do).
  bool InternalCopyDatabase(const std::string& NewDatabaseFileName, std::string& Log, bool IgnoreErrors,
                            const std::string& NewPassword, TORVCryptoAlgorithm NewCryptoAlgorithm,
                            std::int32_t NewPageSize, std::int32_t NewPageCountInExtent,
                            std::int32_t NewMaxConnections, const TNotifyEvent& BeforeEvent,
                            const TORVProgressEvent& ProgressEvent, const TNotifyEvent& AfterEvent);

  // Guards.
  void CheckDatabaseName();
  void CheckActive();
  void CheckConnected();
  void CheckInactive();
  void ValidateName(const std::string& Name);
  void CheckSessionName(bool Required);

  // Settings read at the next open.
  bool FExclusive = false;
  std::string FPassword;  // UTF-8 bytes
  bool FHandleShared = false;
  std::int32_t FMaxConnections = 500;
  bool FMultiUser = false;
  bool FSilentMode = false;
  bool FDisableTempFiles = false;
  TORVCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
  std::int32_t FPageSize = 4096;
  std::int32_t FPageCountInExtent = 8;
  bool FNoRequestAutoRepair = false;
  // Made by the SQL layer for a database file a statement names, under a
  // drawn name: messages name the file.
  bool FNamedByStatement = false;
  // Read by each join as it plans.
  std::int64_t FSmallIndexedRows = kSmallIndexedRows;
  // Read by each statement's operators as they run.
  std::uint64_t FKeptRowsMaxBytes = kKeptRowsMaxBytes;
  std::int64_t FSortInPlaceMaxRows = kSortInPlaceMaxRows;
  std::size_t FMaxGroupsReadOnce = kMaxGroupsReadOnce;
  std::size_t FDistinctKeptBytes = kDistinctKeptBytes;

  std::string FCurrentVersion;
  std::vector<query::DataSetLink*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FAcquiredHandle = false;
  bool FReadOnly = false;
  int FRefCount = 0;
  std::shared_ptr<TORVBaseSession> FHandle;
  TORVSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDatabaseFileName;

  TORVPasswordEvent OnPassword;
  TNotifyEvent BeforeRepair;
  TORVProgressEvent OnRepairProgress;
  TNotifyEvent AfterRepair;
  TNotifyEvent BeforeCompact;
  TORVProgressEvent OnCompactProgress;
  TNotifyEvent AfterCompact;
  TNotifyEvent BeforeChangePassword;
  TORVProgressEvent OnChangePasswordProgress;
  TNotifyEvent AfterChangePassword;
  TNotifyEvent AfterChangeDatabaseSettings;
  TORVProgressEvent OnChangeDatabaseSettingsProgress;
  TNotifyEvent BeforeChangeDatabaseSettings;
  TORVOnNeedRepairEvent OnNeedRepair;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TORVSession;

  void CreateHandle();
  void DestroyHandle();
  bool OpenFromExistingDB();
  // Connects the new engine session and offers the repair it needs.
  void ConnectHandle();
  bool GetPassword();
  void DoOnNeedRepair(bool& DoRepair);
  void DoOnNeedConvert(bool& DoRepair);
  void CheckFileOperation();
  // The rebuilds' shared body (ORVMainRebuild.cpp): InternalCopyDatabase
  // that reports whether it created the new file and runs `Publish` after
  // a successful copy while this file is still held exclusively.
  struct RebuildRun;
  bool CopyDatabase(RebuildRun& Run);
  bool RebuildInPlace(RebuildRun& Run);
  bool RebuildNamed(RebuildRun& Run);
  // The built-in progress handlers' wait dialog (the hook's Progress).
  std::string FWaitCaption;

  bool FDestroying = false;
};
