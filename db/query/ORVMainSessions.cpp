/*
 * Keeps the process-wide list of sessions and, within each session, the databases opened through
 * it. StartSessions has to come first, because it makes the list and the first session, which
 * becomes the default. Starting a session gives it a manager handle: the default session borrows
 * the engine's, another owns its own, and one global pointer marks the manager that is current.
 * DoOpenDatabase then finds or creates a database and counts its users, and CloseDatabase counts
 * them back. FCSect covers starting and stopping a session, while the list's own FLock covers the
 * set of sessions.
 */
#include <algorithm>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainSessions.h"
#include "platform/data/DBError.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

// Recursive because a thread can take it again while holding it: StartSession on a session that is
// not the default activates the default one, which enters StartSession a second time.
std::recursive_mutex FCSect;
TORVSessionComponentManager* CurrentSessionManager = nullptr;
bool Initialized = false;
bool StartDisconnected = false;
// A reference to a heap object that is not destroyed at exit, so the pointer can still be tested
// during static destruction; StopSessions empties it explicitly.
std::unique_ptr<TORVSessionList>& Sessions = *new std::unique_ptr<TORVSessionList>;
TORVSession* Session = nullptr;

namespace {

// The default session's handle, made by InitializeORVEngine.
std::unique_ptr<TORVSessionComponentManager> DefaultSessionManager;

constexpr char DefaultSessionName[] = "Default";

}  // namespace

// --- The engine's current session -------------------------------------------------------------------

void InitializeORVEngine() {
  if (Initialized) return;
  Initialized = true;
  DefaultSessionManager = std::make_unique<TORVSessionComponentManager>();
  CurrentSessionManager = DefaultSessionManager.get();
}

void FinalizeORVEngine() {
  if (!Initialized) return;
  Initialized = false;
  // Cleared before the reset so that the global does not point at a destroyed manager. A current
  // manager belonging to another session is left alone.
  if (CurrentSessionManager == DefaultSessionManager.get()) CurrentSessionManager = nullptr;
  DefaultSessionManager.reset();
}

TORVSession* ORVDefaultSession() { return Session; }

TORVSessionComponentManager* ORVGetCurrentSession() {
  if (!Initialized) throw EORVException(ORVErDatabaseEngineNotInitialized, "Database Engine is not initialized");
  return CurrentSessionManager;
}

void ORVSetCurrentSession(TORVSessionComponentManager* Handle) { CurrentSessionManager = Handle; }

std::unique_ptr<TORVSessionComponentManager> ORVStartSession() {
  return std::make_unique<TORVSessionComponentManager>();
}

void ORVCloseSession(std::unique_ptr<TORVSessionComponentManager>& Handle) {
  if (CurrentSessionManager == Handle.get()) CurrentSessionManager = nullptr;
  Handle.reset();
}

// --- The session list -----------------------------------------------------------------------------------

TORVSessionList::~TORVSessionList() { CloseAll(); }

void TORVSessionList::AddSession(TORVSession* S) {
  std::lock_guard lock(FLock);
  // Whichever session enters an empty list becomes the default; StartSessions relies on this by
  // adding its session right after making the list.
  if (FSessions.empty()) S->FDefault = true;
  FSessions.push_back(S);
}

void TORVSessionList::RemoveSession(TORVSession* S) {
  std::lock_guard lock(FLock);
  std::erase(FSessions, S);
}

// Deleting a session calls RemoveSession on this same thread, which takes FLock again, so that
// lock must be recursive. Working from the back leaves the session added first, normally the
// default, until last, so the others can still reach its handle while they stop.
void TORVSessionList::CloseAll() {
  std::lock_guard lock(FLock);
  // Each session takes itself out of the list as it goes.
  while (!FSessions.empty()) delete FSessions.back();
}

int TORVSessionList::GetCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FSessions.size());
}

// A negative index turns into a huge unsigned value, so at() rejects it with std::out_of_range
// just like one past the end.
TORVSession* TORVSessionList::GetSession(int Index) {
  std::lock_guard lock(FLock);
  return FSessions.at(static_cast<std::size_t>(Index));
}

TORVSession* TORVSessionList::GetCurrentSession() {
  std::lock_guard lock(FLock);
  for (TORVSession* s : FSessions)
    if (s->FHandle == CurrentSessionManager) return s;
  return nullptr;
}

// An empty name stands for the default session, which is null before StartSessions has finished.
// Other names are compared without regard to case.
TORVSession* TORVSessionList::FindSession(const std::string& Name) {
  if (Name.empty()) return Session;
  std::lock_guard lock(FLock);
  for (TORVSession* s : FSessions)
    if (AnsiSameText(s->FSessionName, Name)) return s;
  return nullptr;
}

TORVSession* TORVSessionList::GetSessionByName(const std::string& Name) {
  TORVSession* s = FindSession(Name);
  if (!s) throw EORVException(ORVErInvalidSessionName, "Invalid session name '%s'", {Name});
  return s;
}

void TORVSessionList::GetSessionNames(TStrings& List) {
  std::lock_guard lock(FLock);
  List.BeginUpdate();
  try {
    List.Clear();
    for (TORVSession* s : FSessions) List.Add(s->FSessionName);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

TORVSession* TORVSessionList::OpenSession(const std::string& Name) {
  // Held over both search and creation, so two threads asking for the same new name cannot each
  // create it. SetActive takes FCSect under this lock, so code holding FCSect should not wait for
  // FLock.
  std::lock_guard lock(FLock);
  TORVSession* s = FindSession(Name);
  if (!s) {
    auto created = std::make_unique<TORVSession>(nullptr);
    created->SetSessionName(Name);
    s = created.release();  // the list owns ownerless sessions
  }
  s->SetActive(true);
  return s;
}

void TORVSessionList::SetCurrentSession(TORVSession* S) { ORVSetCurrentSession(S->FHandle); }

// --- The session component ------------------------------------------------------------------------------

TORVSession::TORVSession(TComponent* Owner) : TComponent(Owner) {
  // Must precede AddSession: if it throws, the destructor does not run for the half-built object,
  // and a registered pointer would stay in the list.
  ValidateAutoSession(Owner, false);
  Sessions->AddSession(this);
}

TORVSession::~TORVSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not raise; the databases were closed as far as
    // they could be.
  }
  // Gives the automatic number back for reuse.
  if (FSessionNumber >= 0 && Sessions) {
    std::lock_guard lock(FCSect);
    Sessions->FSessionNumbers[static_cast<std::size_t>(FSessionNumber)] = false;
  }
  if (Sessions) Sessions->RemoveSession(this);
  if (Session == this) Session = nullptr;
  // Components that are still listed learn of the end through their free
  // notification (Notification, opRemove).
}

void TORVSession::SetActive(bool Value) {
  // While properties are being loaded the value is only stored; Loaded applies it once the
  // component is complete.
  if (HasState(csLoading)) {
    FStreamedActive = Value;
    return;
  }
  if (Active() != Value) StartSession(Value);
}

void TORVSession::Loaded() {
  TComponent::Loaded();
  // The sibling databases get the session name before the session is activated below.
  if (FAutoSessionName) SetSessionNames();
  if (FStreamedActive && !StartDisconnected) SetActive(true);
}

void TORVSession::StartSession(bool Value) {
  std::lock_guard lock(FCSect);
  if (Value) {
    // Runs before the name check, so a name set by the handler still counts.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) DatabaseError("Session name missing", this);
    if (!FDefault && Session) Session->SetActive(true);
    // The default session only borrows the engine's manager, while another session owns one
    // through FOwnHandle. In both cases FHandle is the plain pointer the rest of the code uses.
    if (FDefault) {
      InitializeORVEngine();
      FHandle = ORVGetCurrentSession();
    } else {
      FOwnHandle = ORVStartSession();
      FHandle = FOwnHandle.get();
    }
    return;
  }
  // The databases below are closed with this session's manager as the current one.
  ORVSetCurrentSession(FHandle);
  for (int i = static_cast<int>(FDatabases.size()) - 1; i >= 0; --i) {
    // Closing one database may remove others too. With three listed, if handling index 2 leaves
    // just one, index 1 is skipped here and index 0 is still handled.
    if (i >= static_cast<int>(FDatabases.size())) continue;
    TORVDatabase* d = FDatabases[static_cast<std::size_t>(i)];
    if (d->FTemporary)
      delete d;  // takes itself out of FDatabases
    else
      d->Close();
  }
  if (FDefault) {
    FinalizeORVEngine();
  } else {
    ORVCloseSession(FOwnHandle);
    // ORVCloseSession has just cleared the current manager, since it was this session's, so the
    // default session's handle takes its place.
    if (Session) ORVSetCurrentSession(Session->FHandle);
  }
  FHandle = nullptr;
}

void TORVSession::CheckInactive() {
  if (Active()) DatabaseError("Cannot perform this operation on an active session", this);
}

void TORVSession::SetSessionName(const std::string& Value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  // Finding this session itself is no conflict, so a change of case alone is accepted. An empty
  // name passes too, but StartSession refuses it later.
  if (!Value.empty() && Sessions) {
    TORVSession* other = Sessions->FindSession(Value);
    if (other && other != this) DatabaseErrorFmt("Duplicate session name '%s'", {Value}, this);
  }
  FSessionName = Value;
}

void TORVSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    // Checked before a number is claimed, so a refusal leaves the number table unchanged.
    ValidateAutoSession(Owner(), true);
    {
      std::lock_guard lock(FCSect);
      std::vector<bool>& numbers = Sessions->FSessionNumbers;
      // Takes the lowest free number: flags {true, false, true} give 1, while {true, true} give 2
      // and the table grows by one.
      auto free = std::find(numbers.begin(), numbers.end(), false);
      FSessionNumber = static_cast<int>(free - numbers.begin());
      if (free == numbers.end())
        numbers.push_back(true);
      else
        *free = true;
    }
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    if (FSessionNumber >= 0) {
      std::lock_guard lock(FCSect);
      Sessions->FSessionNumbers[static_cast<std::size_t>(FSessionNumber)] = false;
      FSessionNumber = -1;
    }
    FAutoSessionName = false;
  }
}

void TORVSession::UpdateAutoSessionName() {
  // Lets SetSessionName through its ban on manual changes; it is reset on both the normal and the
  // failing path so that the ban returns. With owner Form1 and number 0 the name becomes Form1_1.
  FUpdatingAutoSessionName = true;
  try {
    const std::string base = Owner() ? Owner()->Name() : Name();
    SetSessionName(base + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  SetSessionNames();
}

void TORVSession::SetName(const std::string& Value) {
  TComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TORVSession::SetSessionNames() {
  if (!Owner()) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i)
    if (auto* d = dynamic_cast<TORVDatabase*>(Owner()->Components(i)))
      if (!AnsiSameText(d->FSessionName, FSessionName)) d->SetSessionName(FSessionName);
}

// With AllSessions true, another session under the same owner is enough to refuse; with false,
// only one that has automatic naming enabled. A session without an owner passes.
void TORVSession::ValidateAutoSession(TComponent* AOwner, bool AllSessions) {
  if (!AOwner) return;
  for (int i = 0; i < AOwner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TORVSession*>(AOwner->Components(i));
    if (!other || other == this) continue;
    if (AllSessions)
      DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module",
                    this);
    if (other->FAutoSessionName)
      DatabaseErrorFmt("Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
                       "enabled",
                       {other->Name()}, this);
  }
}

void TORVSession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (!FAutoSessionName || Operation != opInsert || AComponent == this) return;
  if (auto* d = dynamic_cast<TORVDatabase*>(AComponent)) {
    if (d->FSession == this) return;
    // Leaves the old session's list first, so the database is not listed in two sessions at once.
    if (d->FSession) d->FSession->RemoveDatabase(d);
    d->FSession = this;
    d->FSessionName = FSessionName;
    FreeNotification(d);
    AddDatabase(d);
  }
}

TORVSessionComponentManager* TORVSession::GetHandle() {
  if (FHandle)
    ORVSetCurrentSession(FHandle);
  else
    SetActive(true);
  return FHandle;
}

void TORVSession::LockSession() {
  FCSect.lock();
  try {
    MakeCurrent();
  } catch (...) {
    // A failed call leaves nothing locked, so the caller must call UnlockSession only after
    // LockSession has returned normally.
    FCSect.unlock();
    throw;
  }
}

void TORVSession::UnlockSession() { FCSect.unlock(); }

void TORVSession::AddDatabase(TORVDatabase* D) {
  FDatabases.push_back(D);
  DBNotification(dbAdd, D);
}

void TORVSession::RemoveDatabase(TORVDatabase* D) {
  {
    std::lock_guard lock(FCSect);
    std::erase(FDatabases, D);
  }
  // Sent after this hold of the lock has ended, and also when the database was not in the list.
  DBNotification(dbRemove, D);
}

void TORVSession::DBNotification(TORVDatabaseEvent Event, TORVDatabase* Param) {
  if (OnDBNotify) OnDBNotify(Event, Param);
}

TORVDatabase* TORVSession::FindDatabase(const std::string& Name) {
  query::SessionLock lock(*this);
  return FindDatabaseLocked(Name, nullptr);
}

TORVDatabase* TORVSession::DoFindDatabase(const std::string& Name, TComponent* Owner) {
  query::SessionLock lock(*this);
  return FindDatabaseLocked(Name, Owner);
}

// The caller must hold the session lock. The first pass prefers a handle-sharing database of the
// same owner, even if another with that name stands earlier in the list; a null Owner goes
// straight to the second pass.
TORVDatabase* TORVSession::FindDatabaseLocked(const std::string& Name, TComponent* Owner) const {
  if (Owner)
    for (TORVDatabase* d : FDatabases)
      if (d->Owner() == Owner && d->FHandleShared && AnsiSameText(d->FDatabaseName, Name)) return d;
  for (TORVDatabase* d : FDatabases)
    if ((!d->FDatabaseName.empty() || d->FTemporary) && AnsiSameText(d->FDatabaseName, Name)) return d;
  return nullptr;
}

TORVDatabase* TORVSession::DoOpenDatabase(const std::string& Name, TComponent* Owner) {
  // Every table a statement opens comes here: the lookup runs under this
  // one hold of the lock.
  query::SessionLock lock(*this);
  TORVDatabase* d = FindDatabaseLocked(Name, Owner);
  bool created = false;
  if (!d) {
    d = new TORVDatabase(this);  // owned by the session
    created = true;
    try {
      d->SetDatabaseName(Name);
    } catch (...) {
      delete d;
      throw;
    }
    // With this set, the temporary database outlives its last user, until DropConnections or the
    // end of the session removes it.
    d->FKeepConnection = FKeepConnections;
    d->FTemporary = true;
    d->FSilentMode = true;
  }
  try {
    d->Open();
  } catch (...) {
    if (created) delete d;
    throw;
  }
  // Counted only after Open succeeds, so a failed call needs no CloseDatabase and a successful one
  // needs exactly one.
  ++d->FRefCount;
  return d;
}

void TORVSession::CloseDatabase(TORVDatabase* D) {
  if (D->FRefCount > 0) --D->FRefCount;
  // After two opens, the first close leaves a count of 1 and returns here; the second reaches 0
  // and goes on. D may be deleted below, so callers must not use it afterwards.
  if (D->FRefCount != 0 || D->FKeepConnection) return;
  if (!D->FTemporary)
    D->Close();
  else if (!D->FDestroying)
    delete D;
}

std::shared_ptr<TORVBaseSession> TORVSession::FindDatabaseHandle(const std::string& Name) {
  for (TORVDatabase* d : FDatabases)
    if (d->FHandle && d->FHandleShared && AnsiSameText(d->FDatabaseName, Name)) return d->FHandle;
  return nullptr;
}

void TORVSession::DropConnections() {
  for (int i = static_cast<int>(FDatabases.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(FDatabases.size())) continue;
    TORVDatabase* d = FDatabases[static_cast<std::size_t>(i)];
    // Only temporary databases without users go, including those held open by FKeepConnection.
    if (d->FTemporary && d->FRefCount == 0) delete d;
  }
}

void TORVSession::GetDatabaseNames(TStrings& List) {
  TStringList names;
  names.SetSorted(true);
  for (TORVDatabase* d : FDatabases) names.Add(d->FDatabaseName);
  List.Assign(names);
}

void TORVSession::GetTableNames(const std::string& DatabaseName, TStrings& List) {
  List.BeginUpdate();
  try {
    List.Clear();
    if (!DatabaseName.empty()) {
      TORVDatabase* d = OpenDatabase(DatabaseName);
      try {
        d->FHandle->GetTablesList(List);
      } catch (...) {
        // Gives back the use counted by the open, which would otherwise keep the database from
        // closing. An empty database name just yields an empty list.
        CloseDatabase(d);
        throw;
      }
      CloseDatabase(d);
    }
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

// --- Start-up and shut-down -------------------------------------------------------------------------

namespace query {

void StartSessions() {
  if (Sessions) return;
  // The list must exist before the session is built, because the TORVSession constructor registers
  // itself through Sessions.
  Sessions = std::make_unique<TORVSessionList>();
  auto session = std::make_unique<TORVSession>(nullptr);
  session->SetSessionName(DefaultSessionName);
  Session = session.release();  // the list owns it
}

void StopSessions() {
  if (!Sessions) return;
  // Must run while Sessions is still set. reset() nulls the pointer before destroying the list, so
  // session destructors run from there would skip RemoveSession and the loop in CloseAll would
  // meet deleted sessions again.
  Sessions->CloseAll();
  Sessions.reset();
  Session = nullptr;
}

}  // namespace query
