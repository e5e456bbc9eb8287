/*
 * Opens, shares and closes the engine session of one database file, and does the file-level work
 * of creating, deleting, renaming and truncating that file. Open resolves the session component,
 * then either takes over a handle another component has open or builds one from the current
 * settings and connects it, looping over wrong passwords and offering repair on the way. FHandle
 * is the shared state: non-null means connected, and FAcquiredHandle decides whether Close may
 * disconnect it. Close must disconnect the datasets before the handle goes. File operations need a
 * closed component.
 */
#include "db/query/ORVMainDatabase.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainStructure.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskJournal.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/data/DBError.h"
#include "platform/os/FileSystem.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/UserHook.h"

namespace {

constexpr char NeedRepairText[] = "Database file was not correctly closed last time. Do you want to repair it?";
constexpr char NeedConvertText[] =
    "Database file you are opening is of old format. It will be converted to the current Orvalite Database "
    "format now. It is recommended to make a backup of the database before continuing.";
constexpr char RepairFailedText[] =
    "Cannot convert database to the new format. Please contact the vendor of the program for help.";

// The header version of the database file the engine session has open; the
// current version when it has no disk database open.
double OpenFileVersion(TORVBaseSession& handle) {
  auto* local = dynamic_cast<TORVLocalSession*>(&handle);
  auto* disk = local ? dynamic_cast<TORVDiskDatabaseData*>(local->FDatabaseData) : nullptr;
  if (!disk || !disk->DiskPageManager()) return ORVDBVersion;
  return disk->DiskPageManager()->GetDbHeader().Version;
}

// The journal beside a database file goes with it, so that no journal is
// left to be rolled into another file of the old name.
std::string JournalOf(const std::string& fileName) { return TORVDiskJournal::NameFor(fileName); }

}  // namespace

// An owner that is itself a session is used directly; any other owner, or none, gets the global
// default Session. FreeNotification makes Notification run when that session is freed, which keeps
// FSession from dangling.
TORVDatabase::TORVDatabase(TComponent* Owner) : TComponent(Owner) {
  auto* ownerSession = dynamic_cast<TORVSession*>(Owner);
  FSession = ownerSession ? ownerSession : ::Session;
  if (FSession) {
    FSessionName = FSession->FSessionName;
    FSession->FreeNotification(this);
    FSession->AddDatabase(this);
  }
}

TORVDatabase::~TORVDatabase() {
  // Set before anything else, so that a session change during teardown does not look up and join a
  // new session in SetSessionName.
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; the engine session is freed below in
    // any case.
  }
  // Close may have stopped halfway, so the list and the handle are dropped here without relying on
  // it.
  FDataSets.clear();
  FHandle.reset();
  // The global session list can be gone already at program exit; the session is then left alone.
  if (Sessions && FSession) FSession->RemoveDatabase(this);
}

// --- Properties ------------------------------------------------------------------------------------------

void TORVDatabase::SetConnected(bool Value) {
  // While properties are being streamed in, the file name or password may not have arrived yet.
  // The wish is only remembered, and Loaded opens the database once everything is set.
  if (HasState(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value)
    Open();
  else
    Close();
}

std::string TORVDatabase::CurrentVersion() const { return "7.94 "; }

void TORVDatabase::SetDatabaseName(const std::string& Value) {
  if (HasState(csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (Value == FDatabaseName) return;
  CheckInactive();
  // Validation comes before the assignment, so a duplicate name raises and leaves the old name in
  // place.
  ValidateName(Value);
  FDatabaseName = Value;
}

void TORVDatabase::SetDatabaseFileName(const std::string& Value) {
  if (HasState(csLoading)) {
    FDatabaseFileName = Value;
    return;
  }
  if (Value == FDatabaseFileName) return;
  // Unlike the database name, which is refused on an open component, a new file name closes the
  // component first.
  SetConnected(false);
  FDatabaseFileName = Value;
}

void TORVDatabase::SetSessionName(const std::string& Value) {
  if (HasState(csLoading)) {
    FSessionName = Value;
    return;
  }
  CheckInactive();
  if (Value == FSessionName) return;
  FSessionName = Value;
  if (!FDestroying) CheckSessionName(false);
}

void TORVDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // Turning the setting off takes effect at once when nobody counts on the connection. With
  // FRefCount at 1 or more the database stays open.
  if (!Value && FRefCount == 0) Close();
}

bool TORVDatabase::Exists() const { return FileExists(FDatabaseFileName); }

bool TORVDatabase::InTransaction() const { return FHandle && FHandle->FInTransaction; }

void TORVDatabase::SetHandle(std::shared_ptr<TORVBaseSession> Value) {
  // The parameter holds its own reference, so passing the handle this component already has is
  // fine: Close then sees two owners and does not disconnect it. A null Value just closes.
  if (Connected()) Close();
  if (!Value) return;
  CheckDatabaseName();
  // The session must be resolved and active before its FHandle is compared with the one the
  // incoming handle was made under.
  CheckSessionName(true);
  if (Value->FSessionHandle != FSession->FHandle)
    DatabaseError("Database handle owned by a different session", this);
  FHandle = std::move(Value);
  FSession->DBNotification(dbOpen, this);
  // Marks the handle as foreign, so Close drops the reference without going through DestroyHandle.
  FAcquiredHandle = true;
}

void TORVDatabase::Loaded() {
  TComponent::Loaded();
  if (StartDisconnected) return;
  if (FStreamedConnected)
    Open();
  else
    CheckSessionName(false);
}

void TORVDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Other components being freed also arrive here; only the removal of this component's own
  // session matters.
  if (Operation != opRemove || AComponent != FSession) return;
  // The session is going: it is partly torn down, so nothing is asked of it.
  const bool wasDefault = FSession == ::Session || !::Session;
  // Cleared before Close, which tests FSession and then skips the dbClose notification.
  FSession = nullptr;
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a notification; the engine session is
    // freed in any case.
    FHandle.reset();
  }
  if (!wasDefault) SetSessionName("");
}

// --- Guards ------------------------------------------------------------------------------------------------

void TORVDatabase::CheckDatabaseName() {
  if (FDatabaseName.empty() && !FTemporary) DatabaseError("Database name missing", this);
}

void TORVDatabase::CheckActive() {
  if (!FHandle) DatabaseError("Cannot perform this operation on a closed database", this);
}

void TORVDatabase::CheckConnected() {
  if (FHandle) DatabaseError("Cannot perform this operation on an open database", this);
}

void TORVDatabase::CheckInactive() {
  if (FHandle) DatabaseError("Cannot perform this operation on an open database", this);
}

void TORVDatabase::ValidateName(const std::string& Name) {
  // An empty name cannot clash, and without a session there is no list to search.
  if (Name.empty() || !FSession) return;
  query::SessionLock lock(*FSession);
  TORVDatabase* other = FSession->FindDatabase(Name);
  // Two components may carry the same name only when both have HandleShared set; one sharing and
  // one not is still a duplicate.
  if (!other || other == this || (other->FHandleShared && FHandleShared)) return;
  if (!other->FTemporary || other->FRefCount > 0) DatabaseErrorFmt("Duplicate database name '%s'", {Name}, this);
  // Its destructor also takes it off the session's list, which frees the name for this component.
  delete other;  // a temporary namesake no dataset holds
}

void TORVDatabase::CheckSessionName(bool Required) {
  // An optional lookup that finds nothing leaves the present session in place.
  TORVSession* s = Required ? Sessions->GetSessionByName(FSessionName) : Sessions->FindSession(FSessionName);
  if (s && s != FSession) {
    if (FSession) {
      // The component leaves the old session's list and notifications before joining the new one,
      // so it is never registered with both.
      FSession->RemoveDatabase(this);
      FSession->RemoveFreeNotification(this);
    }
    FSession = s;
    s->FreeNotification(this);
    s->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      // The move to the new session has already happened, so keeping the name would leave two
      // components with it there. The component ends up unnamed in the new session and the error
      // goes on to the caller.
      FDatabaseName.clear();
      throw;
    }
  }
  if (Required && FSession) FSession->SetActive(true);
}

void TORVDatabase::CheckFileOperation() {
  CheckDatabaseName();
  CheckSessionName(true);
}

// --- Engine sessions ----------------------------------------------------------------------------------

void TORVDatabase::CreateHandle() {
  auto handle = std::make_shared<TORVLocalSession>();
  handle->FDatabaseName = FDatabaseName;
  handle->FDatabaseFileName = FDatabaseFileName;
  handle->FPassword = {FPassword, FCryptoAlgorithm};
  handle->FPageSize = FPageSize;
  handle->FPageCountInExtent = FPageCountInExtent;
  handle->FMaxSessionCount = FMaxConnections;
  handle->FReadOnly = FReadOnly;
  handle->FExclusive = FExclusive;
  handle->FMultiUser = FMultiUser;
  if (FMultiUser) handle->FSessionName = FSessionName;
  handle->FSessionHandle = FSession ? FSession->FHandle : nullptr;
  FHandle = std::move(handle);
  // A handle made here is the component's own, so Close goes through DestroyHandle and may
  // disconnect it.
  FAcquiredHandle = false;
}

void TORVDatabase::DestroyHandle() {
  // Moving the pointer out closes the component at once and keeps FHandle from being counted. With
  // two components sharing, the first to close sees a count of 2 and just lets go; the second sees
  // 1 and disconnects.
  std::shared_ptr<TORVBaseSession> handle = std::move(FHandle);
  // An engine session that other components still use stays connected for
  // them; the last one disconnects it.
  if (handle && handle.use_count() == 1) handle->SetConnected(false);
}

bool TORVDatabase::OpenFromExistingDB() {
  FHandle = FSession->FindDatabaseHandle(FDatabaseName);
  FAcquiredHandle = FHandle != nullptr;
  return FAcquiredHandle;
}

void TORVDatabase::ConnectHandle() {
  FHandle->SetConnected(true);
  // In silent mode or at design time the flagged file stays connected as it is and no question is
  // asked.
  if (!FHandle->FRepairNeeded || FSilentMode || IsDesignMode) return;
  bool doRepair = false;
  // A header version below the oldest one the engine handles needs conversion; from that version
  // on, only the unfinished writes are in question. Both lead to the same rebuild below.
  if (OpenFileVersion(*FHandle) < ORVOldestVersion)
    DoOnNeedConvert(doRepair);
  else
    DoOnNeedRepair(doRepair);
  if (!doRepair) return;
  // Copied now because DestroyHandle empties FHandle. The handle must go since the in-place repair
  // needs a closed component.
  const std::string reason = FHandle->FRepairReason;
  DestroyHandle();
  const bool noRequest = FNoRequestAutoRepair;
  // Opens made during the rebuild must not ask for a repair again. The caller's setting is put
  // back on both the success and the failure path.
  FNoRequestAutoRepair = true;
  // The repair log starts with the cause when the engine knows it.
  std::string log = reason.empty() ? std::string() : reason + ".\n";
  try {
    RepairDatabase(log);
  } catch (...) {
    FNoRequestAutoRepair = noRequest;
    // Whatever the repair raised is replaced by this error code, which Open does not take for a
    // wrong password, so its loop ends here.
    throw EORVException(ORVErCannotConvertDatabaseNewFormat, reason.empty()
                                                                 ? std::string(RepairFailedText)
                                                                 : std::string(RepairFailedText) + " " + reason + ".");
  }
  FNoRequestAutoRepair = noRequest;
  if (!log.empty()) rtl::GetUserHook().Inform(log);
  // The repaired file is opened through a fresh engine session, and FRepairNeeded is not looked at
  // a second time.
  CreateHandle();
  FHandle->SetConnected(true);
}

bool TORVDatabase::GetPassword() {
  // A handler replaces the built-in question, also in silent mode. It has to set the new password
  // on the component itself; Continue only says whether to try again.
  if (OnPassword) {
    bool Continue = false;
    OnPassword(this, Continue);
    return Continue;
  }
  if (FSilentMode) return false;
  std::string password;
  if (!rtl::GetUserHook().AskPassword("", ORVPasswordPrompt, password)) return false;
  FPassword = password;
  return true;
}

void TORVDatabase::DoOnNeedRepair(bool& DoRepair) {
  DoRepair = false;
  // The answer stays no while a rebuild runs or when the caller has switched the question off.
  if (FNoRequestAutoRepair) return;
  if (OnNeedRepair) {
    OnNeedRepair(this, DoRepair);
    return;
  }
  const std::string reason = FHandle ? FHandle->FRepairReason : std::string();
  DoRepair = rtl::GetUserHook().Confirm(reason.empty() ? std::string(NeedRepairText) : reason + ".\n" + NeedRepairText, true);
}

void TORVDatabase::DoOnNeedConvert(bool& DoRepair) {
  DoRepair = false;
  if (FNoRequestAutoRepair) return;
  // The user is told, not asked: conversion follows unless FNoRequestAutoRepair is set, and
  // OnNeedRepair is not consulted.
  rtl::GetUserHook().Inform(NeedConvertText);
  DoRepair = true;
}

// --- Open and close -------------------------------------------------------------------------------------

void TORVDatabase::Open() {
  if (FHandle) return;
  CheckDatabaseName();
  CheckSessionName(true);
  // No file check, password loop or repair offer is needed here, because the other component's
  // engine session is already connected. This component's own settings are not refreshed from it.
  if (FHandleShared && OpenFromExistingDB()) {
    // The engine session is shared from now on: whichever component lets
    // go last disconnects it.
    FAcquiredHandle = false;
    return;
  }
  query::SessionLock lock(*FSession);
  // A temporary database may have no file yet, so the check is skipped for it.
  if (!FTemporary && !Exists()) DatabaseErrorFmt("Database file '%s' does not exist", {FDatabaseFileName}, this);
  // Each pass builds a new handle with the current FPassword. The loop ends with a connected
  // handle, with any other error, or with the original password error when no new password is
  // given.
  for (;;) {
    std::exception_ptr wrongPassword;
    try {
      CreateHandle();
      ConnectHandle();
    } catch (const EORVException& e) {
      FHandle.reset();  // the engine session disconnects as it goes
      if (e.NativeError != ORVErCannotEncryptPasswordControlBlock) throw;
      wrongPassword = std::current_exception();
    } catch (...) {
      FHandle.reset();
      throw;
    }
    if (!wrongPassword) break;
    // Asked outside the handler: the question may take a while.
    if (!GetPassword()) std::rethrow_exception(wrongPassword);
  }
  // What the file really has replaces what was asked for, so a later reopen or rebuild starts from
  // the true values.
  FReadOnly = FHandle->FReadOnly;
  if (auto* local = dynamic_cast<TORVLocalSession*>(FHandle.get())) {
    FCryptoAlgorithm = local->FPassword.CryptoAlgorithm;
    FPageSize = local->FPageSize;
    FPageCountInExtent = local->FPageCountInExtent;
  }
  // Zero means the engine reports no limit of its own, so the configured value, 500 by default,
  // stays.
  if (FHandle->FMaxSessionCount > 0) FMaxConnections = FHandle->FMaxSessionCount;
  // An exclusive open is the first moment no one can be using what a
  // restructure cut off by a crash left behind.
  if (FExclusive && !FReadOnly) {
    try {
      query::RecoverRestructures(*FHandle);
    } catch (...) {
      // The file is connected by now, so a failed recovery has to disconnect it to leave the
      // component closed.
      DestroyHandle();
      throw;
    }
  }
  FSession->DBNotification(dbOpen, this);
}

void TORVDatabase::Close() {
  if (!FHandle) return;
  // Sent while the handle still exists. FSession is null when Close runs because the session
  // itself is being freed.
  if (FSession) FSession->DBNotification(dbClose, this);
  CloseDataSets();
  // A handle set from outside is only released. The flag is cleared first so that it does not
  // carry over to the next handle.
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
    FHandle.reset();
  } else {
    DestroyHandle();
  }
  FRefCount = 0;
}

void TORVDatabase::CloseDataSets() {
  // Compares pointers without touching the dataset.
  auto stillListed = [this](query::DataSetLink* d) {
    return std::find(FDataSets.begin(), FDataSets.end(), d) != FDataSets.end();
  };
  // A dataset still holding the database after its Disconnect is made to
  // let go, so that every pass removes one entry and the loop ends.
  auto disconnect = [&](query::DataSetLink* d) {
    d->Disconnect();
    if (stillListed(d)) {
      d->ReleaseDatabase();
      std::erase(FDataSets, d);
    }
  };
  // Queries go before the other datasets. The search restarts on each pass because disconnecting
  // changes FDataSets and invalidates the iterator.
  for (;;) {
    auto query = std::find_if(FDataSets.begin(), FDataSets.end(), [](query::DataSetLink* d) { return d->IsQuery(); });
    if (query == FDataSets.end()) break;
    disconnect(*query);
  }
  while (!FDataSets.empty()) disconnect(FDataSets.back());
}

// --- File operations ------------------------------------------------------------------------------------

void TORVDatabase::CreateDatabase() {
  CheckFileOperation();
  CheckConnected();
  query::SessionLock lock(*FSession);
  // This handle serves only to create the file. It is released again at the end, so the component
  // is closed afterwards and needs Open before use.
  CreateHandle();
  if (!FHandle) DatabaseError("Cannot create database", this);
  try {
    FHandle->CreateDatabase();
  } catch (...) {
    FHandle.reset();
    throw;
  }
  DestroyHandle();
}

void TORVDatabase::DeleteDatabase() {
  CheckFileOperation();
  CheckConnected();
  // The journal first: a journal left without its file could roll old
  // pages into a new file of the same name.
  for (const std::string& name : {JournalOf(FDatabaseFileName), FDatabaseFileName}) {
    // A missing file is no error, so deleting a database that has no journal, or no file at all,
    // succeeds.
    if (!FileExists(name)) continue;
    if (!DeleteFile(name))
      DatabaseErrorFmt("Cannot delete the file '%s': %s", {name, os::ErrorText(errno)}, this);
  }
}

void TORVDatabase::RenameDatabase(const std::string& NewDatabaseFileName) {
  CheckFileOperation();
  CheckConnected();
  const std::string oldJournal = JournalOf(FDatabaseFileName);
  const std::string newJournal = JournalOf(NewDatabaseFileName);
  // A journal at the new name belongs to no file there yet: it would roll
  // its pages into the renamed file, so the rename is refused.
  if (FileExists(newJournal) || FileExists(NewDatabaseFileName))
    DatabaseErrorFmt("Cannot rename the database file to '%s': the file exists", {NewDatabaseFileName}, this);
  if (!RenameFile(FDatabaseFileName, NewDatabaseFileName))
    DatabaseErrorFmt("Cannot rename the database file '%s' to '%s': %s",
                     {FDatabaseFileName, NewDatabaseFileName, os::ErrorText(errno)}, this);
  if (FileExists(oldJournal) && !RenameFile(oldJournal, newJournal)) {
    // Saved at once, since the rename back can overwrite errno before the message is built.
    const int error = errno;
    // Without its journal the file must not go on under the new name.
    RenameFile(NewDatabaseFileName, FDatabaseFileName);
    DatabaseErrorFmt("Cannot rename the journal '%s': %s", {oldJournal, os::ErrorText(error)}, this);
  }
  // Reached only when the file and its journal, if there was one, both carry the new name; every
  // failure above keeps the old name.
  FDatabaseFileName = NewDatabaseFileName;
}

void TORVDatabase::TruncateDatabase() {
  CheckFileOperation();
  CheckConnected();
  // Truncation works through a connected engine session, so the component opens for the moment and
  // is closed again whether it succeeds or fails.
  Open();
  try {
    if (auto* local = dynamic_cast<TORVLocalSession*>(FHandle.get())) local->TruncateDatabase();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

std::int32_t TORVDatabase::GetDBFileConnectionsCount() {
  CheckFileOperation();
  CheckActive();
  auto* local = dynamic_cast<TORVLocalSession*>(FHandle.get());
  // Connections are counted only by a local engine session; any other kind gives 0.
  return local ? local->GetDBFileConnectionsCount() : 0;
}

void TORVDatabase::FlushBuffers() {
  CheckFileOperation();
  CheckActive();
  FHandle->FlushBuffers();
}

void TORVDatabase::GetTablesList(TStrings& List) {
  // Remembered so that a component that was open before the call stays open.
  const bool wasConnected = Connected();
  try {
    if (!wasConnected) Open();
    FHandle->GetTablesList(List);
  } catch (...) {
    // The list keeps what it got.
  }
  if (!wasConnected) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TORVDatabase::TableExists(const std::string& TableName) {
  if (!Connected()) Open();
  return FHandle && FHandle->TableExists(TableName);
}

// --- Transactions ---------------------------------------------------------------------------------------

void TORVDatabase::StartTransaction() {
  CheckActive();
  // Transactions do not nest: a second start raises before the engine is reached.
  if (FHandle->FInTransaction) DatabaseError("Database is already within a transaction");
  FHandle->StartTransaction();
}

void TORVDatabase::Commit(bool DoFlushBuffers) {
  CheckActive();
  // Whether a transaction is running is left to the engine session; here only an open handle is
  // required.
  FHandle->Commit(DoFlushBuffers);
}

void TORVDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}
