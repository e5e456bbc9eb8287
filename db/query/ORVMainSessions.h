// Sessions of the dataset components: the process-wide session list
// `Sessions`, the default session `Session` ("Default"), the session
// component TORVSession, and the engine's current-session handle.
//
// Every database component (ORVMainDatabase.h) belongs to one session,
// found by its SessionName (empty: the default session; names compare
// ignoring case). A dataset that names no database component gets a
// temporary one from its session (DoOpenDatabase): silent, reference
// counted, kept open when the session's KeepConnections is on, freed when
// the last dataset lets go otherwise, by DropConnections or when the
// session stops.
//
// Start-up and shut-down: ORVMainInitialization / ORVMainFinalization
// (ORVMain.h) create and free `Sessions` with the default session.
//
// Ownership: a session with an owner belongs to it; an ownerless session
// belongs to the session list, whose CloseAll (at shut-down) frees every
// session still listed; deleting a session earlier is allowed. A session
// owns the temporary database components it creates; other database
// components are only listed. Handles: the default session uses the
// engine's current-session handle, other sessions own a handle of their own.
//
// Threads: the session list guards itself (its lock is held for each
// operation); FCSect, one process-wide re-entrant lock, guards starting and
// stopping sessions, the auto-name numbers, session lookups while a
// database component opens, and removal of database components.
// Failure: EDatabaseError with the session's name in front for misuse;
// EORVException 20002 "Invalid session name '%s'" and 20007 "Database
// Engine is not initialized".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/storage/ORVBaseSession.h"
#include "platform/rtl/Component.h"

class TORVDatabase;
class TORVSession;
class TStrings;

enum TORVDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
using TORVDatabaseNotifyEvent = std::function<void(TORVDatabaseEvent DBEvent, TORVDatabase* Param)>;

// The session lock.
extern std::recursive_mutex FCSect;
// The engine's current-session handle; not owned.
extern TORVSessionComponentManager* CurrentSessionManager;
extern bool Initialized;
// When true, components being loaded ignore their stored Active / Connected
// state. Nothing in the program sets it.
extern bool StartDisconnected;

void InitializeORVEngine();
void FinalizeORVEngine();
TORVSession* ORVDefaultSession();
// 20007 "Database Engine is not initialized" before InitializeORVEngine.
TORVSessionComponentManager* ORVGetCurrentSession();
void ORVSetCurrentSession(TORVSessionComponentManager* Handle);
std::unique_ptr<TORVSessionComponentManager> ORVStartSession();
void ORVCloseSession(std::unique_ptr<TORVSessionComponentManager>& Handle);

class TORVSessionList {
 public:
  TORVSessionList() = default;
  // CloseAll.
  ~TORVSessionList();
  TORVSessionList(const TORVSessionList&) = delete;
  TORVSessionList& operator=(const TORVSessionList&) = delete;

  // The first session added becomes the default one.
  void AddSession(TORVSession* S);
  void RemoveSession(TORVSession* S);
  // Frees every session, the last first.
  void CloseAll();
  int GetCount();
  TORVSession* GetSession(int Index);
  TORVSession* GetCurrentSession();
  // Empty Name: the default session; otherwise ignoring case; nullptr
  // when none.
  TORVSession* FindSession(const std::string& Name);
  // As FindSession; 20002 "Invalid session name '%s'" when none.
  TORVSession* GetSessionByName(const std::string& Name);
  void GetSessionNames(TStrings& List);
  // The named session (a new ownerless one when none), made active.
  TORVSession* OpenSession(const std::string& Name);
  void SetCurrentSession(TORVSession* S);

  std::recursive_mutex FLock;
  std::vector<TORVSession*> FSessions;  // not owned (see the heading)
  std::vector<bool> FSessionNumbers;    // numbers taken by auto-named sessions
};

// The session list: made by ORVMainInitialization, freed by
// ORVMainFinalization. The holder itself is never destroyed: a process that
// ends without finalization (exit() on an error path) leaves the list to
// the system like its open files, since closing sessions then would reach
// engine globals that static destruction has already freed.
extern std::unique_ptr<TORVSessionList>& Sessions;
// The default session; owned by Sessions.
extern TORVSession* Session;

class TORVSession : public TComponent {
 public:
  // Raises (and is not created) when Owner already holds an auto-named
  // session.
  explicit TORVSession(TComponent* Owner = nullptr);
  ~TORVSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  void SetName(const std::string& Value) override;

  // Makes the handle current, activating the session first when needed.
  TORVSessionComponentManager* GetHandle();
  void MakeCurrent() { GetHandle(); }
  // Enters FCSect and makes the session current.
  void LockSession();
  void UnlockSession();

  void AddDatabase(TORVDatabase* D);
  void RemoveDatabase(TORVDatabase* D);
  void DBNotification(TORVDatabaseEvent Event, TORVDatabase* Param);
  // Ignoring case, among the named and the temporary components.
  TORVDatabase* FindDatabase(const std::string& Name);
  TORVDatabase* DoFindDatabase(const std::string& Name, TComponent* Owner);
  // The named database component (a temporary one when none), opened and
  // its reference count raised. A temporary one that fails to open is freed.
  TORVDatabase* DoOpenDatabase(const std::string& Name, TComponent* Owner);
  TORVDatabase* OpenDatabase(const std::string& Name) { return DoOpenDatabase(Name, nullptr); }
  // Lowers the reference count; at 0 without KeepConnection a temporary
  // component is freed and another one closed.
  void CloseDatabase(TORVDatabase* D);
  // The engine session of a component of that name that shares it.
  std::shared_ptr<TORVBaseSession> FindDatabaseHandle(const std::string& Name);
  // Frees the temporary components no dataset holds.
  void DropConnections();
  void GetDatabaseNames(TStrings& List);
  // Empty for an empty DatabaseName.
  void GetTableNames(const std::string& DatabaseName, TStrings& List);
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TORVDatabase* Databases(int Index) const { return FDatabases.at(static_cast<std::size_t>(Index)); }

  TORVSessionComponentManager* FHandle = nullptr;
  std::unique_ptr<TORVSessionComponentManager> FOwnHandle;  // sessions other than the default
  std::vector<TORVDatabase*> FDatabases;
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int FSessionNumber = -1;
  TORVDatabaseNotifyEvent OnDBNotify;
  TNotifyEvent OnStartup;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // DoFindDatabase for a caller that holds the session's lock.
  TORVDatabase* FindDatabaseLocked(const std::string& Name, TComponent* Owner) const;
  void StartSession(bool Value);
  void CheckInactive();
  void UpdateAutoSessionName();
  void SetSessionNames();
  void ValidateAutoSession(TComponent* AOwner, bool AllSessions);
};

namespace query {

// Holds a session's lock (LockSession / UnlockSession) for a scope.
class SessionLock {
 public:
  explicit SessionLock(TORVSession& session) : session_(session) { session_.LockSession(); }
  ~SessionLock() { session_.UnlockSession(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  TORVSession& session_;
};

// The session start-up and shut-down of ORVMainInitialization /
// ORVMainFinalization.
void StartSessions();
void StopSessions();

}  // namespace query
