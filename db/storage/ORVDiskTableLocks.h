// Table and record locks between sessions of this process and of other
// processes that share a database file in multi-user mode.
//
// Each table has a locks file: a direct internal file of 12 x N bytes (N =
// the maximum number of sessions) whose bytes are locked with byte-range
// locks. Stream positions (ORVDiskInternalFiles.h places them in pages):
//   LockType x N + SessionID      the session's table lock of that type
//                                 (types ltIS..ltU; ltU is the record lock)
//   6 x N + 6 x SessionID, 6 bytes the session's locked record {i32 page,
//                                 u16 item}, left in place after unlocking
// ltX has no byte: it is held by keeping the locks file's own file lock.
// Testing compatibility and taking a byte happen under that file lock, so
// they are one step for all processes. Byte locks die with the handle, so a
// crashed process leaves no lock behind.
//
// Compatibility (row held by another session, column asked; 1 = allowed):
//          IS S SIRW XIRW RW U X
//   IS      1 1  1    1   1  1 0
//   S       1 1  1    1   0  1 0
//   SIRW    1 1  1    0   1  1 0
//   XIRW    1 1  0    0   0  1 0
//   RW      1 0  1    0   0  1 0
//   U       1 1  1    1   1  1 0
//   X       0 0  0    0   0  0 0
//
// The manager keeps each session's locks with counts, and whether each is
// backed by a byte (a lock covered by a stronger one of the same session is
// not, until the stronger one goes). Waits use the injectable clock and
// random source; the callers pass the try counts and delays.
// Ownership: the manager borrows the page manager; the table data owns its
// locks file. Threads: the manager's recursive mutex guards its lists and
// is left while it sleeps (unless the caller holds it: NoThreadLock).
// Errors: EORVException 20200-20206, 20234, and 10483/10489-10494 for a
// locks file that is not open.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "db/storage/ORVLockTypes.h"
#include "db/storage/ORVDiskInternalFiles.h"
#include "db/storage/ORVPageFormat.h"

class TORVDiskPageManager;

constexpr int ORVMaxLockTypes = 7;

bool IsLockCompatible(TORVLockType held, TORVLockType asked);
// True when every type compatible with `a` is compatible with `b`.
bool IsLockStronger(TORVLockType a, TORVLockType b);

class TORVTableLocksFile {
 public:
  explicit TORVTableLocksFile(TORVDiskPageManager* pageManager);
  // Adds the file in session -2 and returns its start page; open it once
  // session -2 has committed.
  std::int32_t CreateFile(std::int32_t maxSessionCount);
  void OpenFile(std::int32_t startPageNo);
  void CloseFile() { FHandle.CloseFile(); }
  void DeleteFile() { FHandle.DeleteFile(); }
  bool IsOpened() const { return FHandle.IsOpened(); }

  std::int32_t GetStartPageNo() const;
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  bool LockTable(std::int32_t sessionID, TORVLockType lockType);
  bool UnlockTable(std::int32_t sessionID, TORVLockType lockType);
  bool IsTableLockedByAnyOtherSession(std::int32_t sessionID, TORVLockType lockType);
  bool IsTableLockAllowed(std::int32_t sessionID, TORVLockType lockType, bool allowXIRWAfterSIRW);
  bool LockRecord(std::int32_t sessionID, TORVPageItemID recordID);
  bool UnlockRecord(std::int32_t sessionID, TORVPageItemID recordID);
  bool IsRecordLockedByAnyOtherSession(std::int32_t sessionID, TORVPageItemID recordID);
  bool LockFile();
  bool UnlockFile();

 private:
  void Check(int code) const;
  TORVInternalDBDirectAccessFile FHandle;
  std::int32_t FMaxSessionCount = 0;
};

struct TORVTableLock {
  TORVLockType LockType = ltIS;
  std::int32_t Table = -1;  // start page of the table's locks file
  std::int32_t Count = 0;
  bool Physical = false;
  bool XIRWAfterSIRW = false;
};

class TORVTableLockList {
 public:
  TORVTableLockList() = default;
  int FindLock(TORVLockType lockType, std::int32_t table) const;
  int FindLock(TORVLockType lockType, std::int32_t table, bool xirwAfterSIRW) const;
  bool LockExists(TORVLockType lockType, std::int32_t table) const { return FindLock(lockType, table) >= 0; }
  void AddLock(TORVLockType lockType, std::int32_t table, bool physical, bool xirwAfterSIRW);
  // Counts one release; returns whether a byte-backed item went away.
  bool RemoveLock(TORVLockType lockType, std::int32_t table, bool ignoreCount);
  // A lock of the session on the table, other than `lockType` itself, that
  // is at least as strong.
  bool StrongerLockExists(TORVLockType lockType, std::int32_t table) const;
  void SetPhysicalLock(int index) { FItems[static_cast<std::size_t>(index)].Physical = true; }
  bool IsWeakerNonPhysicalLock(int index, TORVLockType lockType) const;
  std::vector<TORVTableLock>& Items() { return FItems; }

 private:
  std::vector<TORVTableLock> FItems;
};

class TORVDatabaseTableLockManager {
 public:
  TORVDatabaseTableLockManager(std::int32_t maxSessionCount, TORVDiskPageManager* pageManager);

  bool LockTable(std::int32_t sessionID, TORVLockType lockType, TORVTableLocksFile& file, int tryCount, int delayMS,
                 bool noThreadLock, bool allowXIRWAfterSIRW);
  bool UnlockTable(std::int32_t sessionID, TORVLockType lockType, TORVTableLocksFile& file, bool ignoreIfNoLock,
                   bool ignoreCount);
  bool LockRecord(std::int32_t sessionID, TORVTableLocksFile& file, int delayMS, int tryCount,
                  TORVPageItemID recordID);
  bool UnlockRecord(std::int32_t sessionID, TORVTableLocksFile& file, TORVPageItemID recordID);
  bool IsRecordLocked(std::int32_t sessionID, TORVTableLocksFile& file, TORVPageItemID recordID);
  bool AddRWLocksBeforeCommit(std::int32_t sessionID);
  bool ClearTransactionLocks(std::int32_t sessionID);

  TORVTableLockList& SessionLocks(std::int32_t sessionID);

 private:
  bool AddSIRWLocksToULocks(std::int32_t sessionID);
  bool SetPhysicalLockForWeakerLocks(std::int32_t sessionID, TORVLockType lockType, TORVTableLocksFile& file);
  // Sleeps with the section left (unless the caller holds it for us).
  void Pause(int ms, bool leaveSection);

  std::vector<TORVTableLockList> FSessionLockList;
  std::int32_t FMaxSessionCount;
  std::recursive_mutex FCSect;
  TORVDiskPageManager* LPageManager;
};
