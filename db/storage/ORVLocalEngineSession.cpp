// The local session (choosing, connecting and creating database data;
// transactions) and the engines' start-up and shut-down.
#include "db/core/ORVExcept.h"
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVLocalEngineFiles.h"
#include "db/storage/ORVMemEngine.h"
#include "db/storage/ORVTempEngine.h"
#include "platform/os/Heap.h"
#include "platform/rtl/Strings.h"

namespace {

constexpr char MemoryDatabaseName[] = "MEMORY";
constexpr char TemporaryDatabaseName[] = "TEMP";

// Gives nullptr for the process databases and for a null pointer, so the disk-only methods below
// also cover a session that is not connected.
TORVDiskDatabaseData* AsDisk(TORVDatabaseData* databaseData) {
  return dynamic_cast<TORVDiskDatabaseData*>(databaseData);
}

// Holding the list lock across both search and insertion keeps two sessions from each missing the
// other's entry and adding the same file twice. The destructor releases it when an exception
// leaves the scope.
class ListLock {
 public:
  ListLock() { DBDataList().Lock(); }
  ~ListLock() { DBDataList().Unlock(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

void CheckInTransaction(const TORVBaseSession& session) {
  if (!session.FInTransaction)
    throw EORVException(ORVErDatabaseNotWithinTransaction,
                        "Database is not within a transaction. Cannot perform operation");
}

}  // namespace

// --- Start-up and shut-down --------------------------------------------------------------------------

void ORVStartLocalEngines() {
  TORVDatabaseDataList& list = DBDataList();
  ListLock lock;
  // The search by name lets start-up run again: an entry already in the list stays, and so do its
  // tables.
  auto named = [&](const char* name) {
    return list.FindIf([&](TORVDatabaseData& entry) { return entry.FDatabaseName == name; }) != nullptr;
  };
  if (!named(MemoryDatabaseName)) list.Add(std::make_unique<TORVMemoryDatabaseData>());
  if (!named(TemporaryDatabaseName)) list.Add(std::make_unique<TORVTemporaryDatabaseData>());
  IsDesignMode = false;
  RegisterBTreeRecordIndex();
  // Every statement builds and frees its result, page runs and key
  // buffers: the next one takes the same heap without faulting it in again.
  os::KeepFreedHeap();
}

// Sessions keep plain pointers to list entries, so they have to be disconnected before the list is
// cleared.
void ORVStopLocalEngines() { DBDataList().Clear(); }

// --- Choosing the database data ------------------------------------------------------------------

bool TORVLocalSession::IsAppropriateDatabaseData(TORVDatabaseData& databaseData) const {
  if (FDatabaseName == MemoryDatabaseName) return AnsiUpperCase(databaseData.FDatabaseName) == MemoryDatabaseName;
  if (FDatabaseName == TemporaryDatabaseName) return AnsiUpperCase(databaseData.FDatabaseName) == TemporaryDatabaseName;
  // Only a database file joins: two names share it when they name the same
  // file, never because they differ only in letter case.
  return AsDisk(&databaseData) && AnsiSameText(databaseData.FSessionName, FSessionName) &&
         ORVIsSameDatabaseFile(databaseData.FDatabaseName, FDatabaseFileName);
}

TORVDatabaseData* TORVLocalSession::FindDatabaseData() {
  return DBDataList().FindIf([this](TORVDatabaseData& entry) { return IsAppropriateDatabaseData(entry); });
}

TORVDatabaseData* TORVLocalSession::CreateDatabaseData() {
  auto databaseData = std::make_unique<TORVDiskDatabaseData>(FDatabaseFileName, FSessionName);
  databaseData->FReadOnly = FReadOnly;
  // Without a setting of the session the engine's own number of slots.
  if (FMaxSessionCount > 0) databaseData->FMaxSessionCount = FMaxSessionCount;
  databaseData->FPassword = FPassword;
  databaseData->FPageSize = FPageSize;
  databaseData->FPageCountInExtent = FPageCountInExtent;
  return DBDataList().Add(std::move(databaseData));
}

TORVDatabaseData* TORVLocalSession::FindOrCreateDatabaseData() {
  // SetConnected already holds this lock when it calls here, so the list's lock has to be
  // re-entrant.
  ListLock lock;
  TORVDatabaseData* databaseData = FindDatabaseData();
  if (databaseData) return databaseData;
  // The process databases come from the start-up, never from a file.
  if (FDatabaseName == MemoryDatabaseName || FDatabaseName == TemporaryDatabaseName)
    throw EORVException(ORVErDatabaseEngineNotInitialized, "Database Engine is not initialized");
  return CreateDatabaseData();
}

// --- Connection -------------------------------------------------------------------------------------

TORVLocalSession::~TORVLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor must not raise.
  }
}

void TORVLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  // The lock spans the whole change, so no session can find a database data between the departure
  // of its last session and its release.
  ListLock lock;
  if (!value) {
    TORVDatabaseData* databaseData = FDatabaseData;
    // A failure leaves the session registered (and connected) so that it
    // can be disconnected again.
    databaseData->DisconnectSession(*this);
    // Cleared before the release, which may destroy the object; the local pointer is what the next
    // line works on.
    FDatabaseData = nullptr;
    // Process databases are left out, so tables in MEMORY outlive the last disconnect.
    if (AsDisk(databaseData)) databaseData->FreeIfNoSessionsConnected();
    return;
  }
  TORVDatabaseData* databaseData = FindOrCreateDatabaseData();
  try {
    databaseData->ConnectSession(*this);
  } catch (...) {
    // A database data made for this session and never opened goes again.
    if (AsDisk(databaseData)) databaseData->FreeIfNoSessionsConnected();
    throw;
  }
  // Set only once ConnectSession has succeeded, so a failed connect leaves the pointer as it was.
  FDatabaseData = databaseData;
  FReadOnly = databaseData->FReadOnly;
  auto* disk = AsDisk(databaseData);
  if (!disk) return;
  const TORVPassword& stored = disk->GetPassword();
  if (disk->GetEncrypted() && !stored.Password.empty() && stored.Password != FPassword.Password)
    throw EORVException(ORVErDatabasePasswordInvalid, "Database password is invalid.");
  FPassword = stored;
  // A session that joins an open file takes over its layout: one that came with FPageSize 4096 and
  // joins a database data with 8192 holds 8192 afterwards.
  FPageSize = disk->FPageSize;
  FPageCountInExtent = disk->FPageCountInExtent;
  FMaxSessionCount = disk->FMaxSessionCount;
}

bool TORVLocalSession::GetSuppressDBHeaderErrors() {
  auto* disk = AsDisk(FDatabaseData);
  return disk && disk->GetSuppressDBHeaderErrors();
}

void TORVLocalSession::SetSuppressDBHeaderErrors(bool value) {
  if (auto* disk = AsDisk(FDatabaseData)) disk->SetSuppressDBHeaderErrors(value);
}

void TORVLocalSession::CreateDatabase() {
  ListLock lock;
  // MEMORY and TEMP are in the list from start-up on, so creating either of them ends here as
  // well.
  if (FindDatabaseData())
    throw EORVException(ORVErCannotCreateDatabase, "Cannot create database. Database is already open");
  TORVDatabaseData* databaseData = CreateDatabaseData();
  try {
    databaseData->CreateDatabase();
  } catch (...) {
    databaseData->FreeIfNoSessionsConnected();
    throw;
  }
  // No session was connected during the creation, so the entry is given up again; using the new
  // file takes a separate connect.
  databaseData->FreeIfNoSessionsConnected();
  FDatabaseData = nullptr;
}

TORVDatabaseData& TORVLocalSession::ConnectedDatabaseData() {
  if (!FDatabaseData) throw EORVException(ORVErPointerNilInCheckedCursor, "Pointer is nil");
  return *FDatabaseData;
}

// Runs the question on the open database, or connects just for it and disconnects afterwards, on
// failure too. A session thus comes out in the connection state it went in with.
template <typename Ask>
auto TORVLocalSession::AskDatabase(Ask ask) {
  if (GetConnected()) return ask(ConnectedDatabaseData());
  SetConnected(true);
  try {
    // The answer is held in a local because the disconnect may free the database data; it must not
    // point into that data.
    auto answer = ask(ConnectedDatabaseData());
    SetConnected(false);
    return answer;
  } catch (...) {
    SetConnected(false);
    throw;
  }
}

void TORVLocalSession::GetTablesList(TStrings& list) {
  AskDatabase([&](TORVDatabaseData& database) {
    database.GetTablesList(list);
    // AskDatabase stores its answer in a variable, which a void result would not allow.
    return true;
  });
}

bool TORVLocalSession::TableExists(const std::string& tableName) {
  return AskDatabase([&](TORVDatabaseData& database) { return database.TableExists(tableName); });
}

// --- Transactions ---------------------------------------------------------------------------------------

void TORVLocalSession::Commit(bool doFlushBuffers) {
  CheckInTransaction(*this);
  ConnectedDatabaseData().Commit(FSessionID, doFlushBuffers);
  // Reached only when the commit did not throw; after a failure the session still counts as in its
  // transaction and can commit again or roll back.
  FInTransaction = false;
}

void TORVLocalSession::Rollback() {
  CheckInTransaction(*this);
  ConnectedDatabaseData().Rollback(FSessionID);
  FInTransaction = false;
}

void TORVLocalSession::FlushBuffers() {
  // An unconnected session is no error here, unlike in Commit and Rollback, which go through
  // ConnectedDatabaseData.
  if (FDatabaseData) FDatabaseData->FlushBuffers();
}

void TORVLocalSession::TruncateDatabase() {
  if (auto* disk = AsDisk(FDatabaseData)) disk->TruncateDatabase();
}

std::int32_t TORVLocalSession::GetDBFileConnectionsCount() {
  auto* disk = AsDisk(FDatabaseData);
  return disk ? disk->GetDBFileConnectionsCount() : 0;
}
