/*
 * Grants and releases table and record locks for the sessions of one process while other processes
 * compete for the same database file. A request first meets the session's lock list, which may
 * settle it without touching the file; otherwise the locks file checks compatibility and takes a
 * byte, both under its file lock. A release runs the other way: the list counts it down, weaker
 * locks that the departing one covered get bytes of their own, and then its byte is freed. The
 * locks file must be opened before use, because the session count that fixes the byte positions is
 * derived from its size.
 */
#include "db/storage/ORVDiskTableLocks.h"

#include <algorithm>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskPageManager.h"
#include "platform/os/Clock.h"

namespace {

constexpr bool kCompatible[ORVMaxLockTypes][ORVMaxLockTypes] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0}};

// 4500 tries of 20 ms bound an unlock to about 90 seconds of sleeping. The commit values are
// passed to LockTable, which varies the length of each sleep.
constexpr int kUnlockTries = 4500;
constexpr int kUnlockDelay = 20;  // ms
constexpr int kCommitTries = 900;
constexpr int kCommitDelay = 100;  // ms

}  // namespace

bool IsLockCompatible(TORVLockType held, TORVLockType asked) { return kCompatible[held][asked]; }

// Compares two columns of the matrix, so the answer depends on what the other sessions may hold. A
// type is as strong as itself, and two types can be unordered: ltXIRW tolerates a held ltS that
// ltRW refuses, while ltRW tolerates a held ltSIRW that ltXIRW refuses. ltX tolerates nothing and
// is therefore stronger than every type.
bool IsLockStronger(TORVLockType a, TORVLockType b) {
  for (int t = 0; t < ORVMaxLockTypes; ++t)
    if (IsLockCompatible(static_cast<TORVLockType>(t), a) && !IsLockCompatible(static_cast<TORVLockType>(t), b))
      return false;
  return true;
}

// ---- locks file

TORVTableLocksFile::TORVTableLocksFile(TORVDiskPageManager* pageManager) : FHandle(pageManager, ptTableLocksFile) {}

// Each caller passes its own code, so the error number tells which method met the closed file.
void TORVTableLocksFile::Check(int code) const {
  if (!FHandle.IsOpened()) throw EORVException(code, "Nil pointer occured");
}

std::int32_t TORVTableLocksFile::CreateFile(std::int32_t maxSessionCount) {
  return FHandle.CreateFile(12 * maxSessionCount);
}

void TORVTableLocksFile::OpenFile(std::int32_t startPageNo) {
  FHandle.OpenFile(startPageNo);
  // Inverts the size computed in CreateFile: 120 bytes give 10 sessions. The rows are laid out
  // with the count the file was created with, so processes that open the same file agree on the
  // positions.
  FMaxSessionCount = FHandle.FileSize() / 12;
}

std::int32_t TORVTableLocksFile::GetStartPageNo() const {
  Check(ORVErNilPointerInGetStartPageNo);
  return FHandle.StartPageNo();
}

bool TORVTableLocksFile::LockTable(std::int32_t s, TORVLockType t) {
  Check(ORVErNilPointerInLockTable);
  // A session number past the end would land in the next type's row and lock another session's
  // byte. With 10 sessions, session 3 asking for ltRW (4) gets byte 43.
  if (s < 0 || s >= FMaxSessionCount)
    throw EORVException(ORVErCannotSetTableLockInTableLocksFileLockTable,
                        "Cannot set table lock. Try to repair the database or increase number of allowed connections");
  if (t == ltX) return false;
  return FHandle.LockByte(t * FMaxSessionCount + s);
}

bool TORVTableLocksFile::UnlockTable(std::int32_t s, TORVLockType t) {
  Check(ORVErNilPointerInUnlockTable);
  // Unlike LockTable, an invalid session number is reported as false here and not thrown.
  if (t == ltX || s < 0 || s >= FMaxSessionCount) return false;
  return FHandle.UnlockByte(t * FMaxSessionCount + s);
}

bool TORVTableLocksFile::IsTableLockedByAnyOtherSession(std::int32_t s, TORVLockType t) {
  Check(ORVErNilPointerInIsTableLockedByAnyOtherSession);
  if (t == ltX) return false;
  const std::int32_t row = t * FMaxSessionCount;
  // Skips the session's own byte by testing the regions on either side of it. With 10 sessions,
  // session 3 and ltRW, these are bytes 40 to 42 and 44 to 49.
  return FHandle.IsRegionLocked(row, s) || FHandle.IsRegionLocked(row + s + 1, FMaxSessionCount - s - 1);
}

// Asks, for each type that conflicts with the wanted one, whether another session holds it; the
// session's own locks do not count. The flag lets ltXIRW through although others hold ltSIRW. A
// foreign ltX is not noticed here, as it has no byte, but it keeps the caller from getting the
// file lock that must be held around this call.
bool TORVTableLocksFile::IsTableLockAllowed(std::int32_t s, TORVLockType t, bool allowXIRWAfterSIRW) {
  for (int h = 0; h < ORVMaxLockTypes; ++h) {
    const auto held = static_cast<TORVLockType>(h);
    if (IsLockCompatible(held, t) || (allowXIRWAfterSIRW && t == ltXIRW && held == ltSIRW)) continue;
    if (IsTableLockedByAnyOtherSession(s, held)) return false;
  }
  return true;
}

bool TORVTableLocksFile::LockRecord(std::int32_t s, TORVPageItemID recordID) {
  Check(ORVErNilPointerInLockRecord);
  // The byte is taken before the record number is written, and the manager holds the file lock
  // around both. Another session that checks under the file lock therefore does not meet a locked
  // byte with the previous record's number.
  if (!FHandle.LockByte(ltU * FMaxSessionCount + s)) return false;
  std::uint8_t raw[6];
  StoreLE(raw, recordID.PageNo);
  StoreLE(raw + 4, recordID.PageItemNo);
  FHandle.WriteBuffer(raw, 6, 6 * FMaxSessionCount + 6 * s);
  return true;
}

bool TORVTableLocksFile::UnlockRecord(std::int32_t s, TORVPageItemID) {
  Check(ORVErNilPointerInUnlockRecord);
  return FHandle.UnlockByte(ltU * FMaxSessionCount + s);
}

bool TORVTableLocksFile::IsRecordLockedByAnyOtherSession(std::int32_t s, TORVPageItemID recordID) {
  Check(ORVErNilPointerInIsRecordLockedByAnyOtherSession);
  const std::int32_t row = ltU * FMaxSessionCount;
  // Without a foreign ltU byte there is no record to compare, which spares reading the record
  // numbers.
  if (!FHandle.IsRegionLocked(row, s) && !FHandle.IsRegionLocked(row + s + 1, FMaxSessionCount - s - 1))
    return false;
  for (std::int32_t i = 0; i < FMaxSessionCount; ++i) {
    // A record number outlives its lock, so it counts only while that session's byte is locked.
    // With 10 sessions, session 3 has its number at byte 60 + 18 = 78.
    if (i == s || !FHandle.IsByteLocked(row + i)) continue;
    std::uint8_t raw[6];
    FHandle.ReadBuffer(raw, 6, 6 * FMaxSessionCount + 6 * i);
    if (LoadLE<std::int32_t>(raw) == recordID.PageNo && LoadLE<std::uint16_t>(raw + 4) == recordID.PageItemNo)
      return true;
  }
  return false;
}

bool TORVTableLocksFile::LockFile() { return FHandle.LockFile(); }
bool TORVTableLocksFile::UnlockFile() { return FHandle.UnlockFile(); }

// ---- lock list

int TORVTableLockList::FindLock(TORVLockType lockType, std::int32_t table) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].LockType == lockType && FItems[i].Table == table) return static_cast<int>(i);
  return -1;
}

// Also matches the flag, which lets LockRecord tell an ltXIRW obtained without the ltSIRW
// exemption from one that was marked with it.
int TORVTableLockList::FindLock(TORVLockType lockType, std::int32_t table, bool xirwAfterSIRW) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].LockType == lockType && FItems[i].Table == table && FItems[i].XIRWAfterSIRW == xirwAfterSIRW)
      return static_cast<int>(i);
  return -1;
}

void TORVTableLockList::AddLock(TORVLockType lockType, std::int32_t table, bool physical, bool xirwAfterSIRW) {
  const int i = FindLock(lockType, table);
  // There is one item per type and table. A repeated lock only raises the count, and the physical
  // and xirwAfterSIRW arguments of the repeated call are ignored.
  if (i >= 0) {
    ++FItems[static_cast<std::size_t>(i)].Count;
    return;
  }
  FItems.push_back({lockType, table, 1, physical, xirwAfterSIRW});
}

bool TORVTableLockList::RemoveLock(TORVLockType lockType, std::int32_t table, bool ignoreCount) {
  const int i = FindLock(lockType, table);
  if (i < 0) throw EORVException(ORVErCannotRemoveTableLock, "Cannot remove table lock. Lock not found");
  TORVTableLock& item = FItems[static_cast<std::size_t>(i)];
  // With a count of 2 the first release leaves 1 and returns false, and the second erases the
  // item. ignoreCount erases it whatever the count. False thus means that there is no byte to
  // free, either because the lock is still in use or because it had none.
  if (--item.Count > 0 && !ignoreCount) return false;
  const bool physical = item.Physical;
  FItems.erase(FItems.begin() + i);
  return physical;
}

bool TORVTableLockList::StrongerLockExists(TORVLockType lockType, std::int32_t table) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const TORVTableLock& item) {
    // The type itself must be excluded because IsLockStronger is true for equal types.
    return item.Table == table && item.LockType != lockType && IsLockStronger(item.LockType, lockType);
  });
}

bool TORVTableLockList::IsWeakerNonPhysicalLock(int index, TORVLockType lockType) const {
  const TORVTableLock& item = FItems[static_cast<std::size_t>(index)];
  return IsLockStronger(lockType, item.LockType) && !item.Physical;
}

// ---- manager

TORVDatabaseTableLockManager::TORVDatabaseTableLockManager(std::int32_t maxSessionCount,
                                                           TORVDiskPageManager* pageManager)
    : FSessionLockList(static_cast<std::size_t>(std::max(maxSessionCount, 0))),
      FMaxSessionCount(maxSessionCount),
      LPageManager(pageManager) {}

// The list vector gets its size in the constructor, so the returned reference stays valid while a
// caller sleeps in Pause and other threads use their own lists.
TORVTableLockList& TORVDatabaseTableLockManager::SessionLocks(std::int32_t sessionID) {
  if (sessionID < 0 || sessionID >= FMaxSessionCount)
    throw EORVException(ORVErCannotSetTableLockInTableLocksFileLockTable,
                        "Cannot set table lock. Try to repair the database or increase number of allowed connections");
  return FSessionLockList[static_cast<std::size_t>(sessionID)];
}

// Gives up one level of the recursive mutex, so the calling thread must hold it when leaveSection
// is true. Other threads get in during the sleep only if that was its sole level.
void TORVDatabaseTableLockManager::Pause(int ms, bool leaveSection) {
  if (leaveSection) FCSect.unlock();
  os::GetClock().Sleep(ms);
  if (leaveSection) FCSect.lock();
}

bool TORVDatabaseTableLockManager::LockTable(std::int32_t s, TORVLockType t, TORVTableLocksFile& file, int tryCount,
                                             int delayMS, bool noThreadLock, bool allowXIRWAfterSIRW) {
  // In exclusive mode nothing is recorded in the list, and UnlockTable returns early in the same
  // way.
  if (LPageManager->IsExclusive()) return true;
  std::unique_lock<std::recursive_mutex> guard(FCSect, std::defer_lock);
  if (!noThreadLock) guard.lock();
  TORVTableLockList& list = SessionLocks(s);
  const std::int32_t table = file.GetStartPageNo();
  if (list.LockExists(t, table)) {
    if (t == ltSIRW) return false;  // one SIRW per session and table
    list.AddLock(t, table, true, allowXIRWAfterSIRW);
    return true;
  }
  // The stronger lock already keeps out whatever this one would, so it is only listed, without a
  // byte. SetPhysicalLockForWeakerLocks gives it one when the stronger lock goes.
  if (list.StrongerLockExists(t, table)) {
    list.AddLock(t, table, false, true);
    return true;
  }
  for (int attempt = 0; attempt < tryCount; ++attempt) {
    if (file.LockFile()) {
      bool granted = false;
      try {
        if (file.IsTableLockAllowed(s, t, allowXIRWAfterSIRW)) {
          // Throwing here leads to the catch block, which gives back the file lock; otherwise
          // every other session would stay shut out of this table.
          if (t != ltX && !file.LockTable(s, t))
            throw EORVException(ORVErCannotSetTableLockInDatabaseTableLockManagerLockTable, "Cannot set table lock");
          list.AddLock(t, table, true, allowXIRWAfterSIRW);
          granted = true;
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      if (!(granted && t == ltX)) file.UnlockFile();  // ltX is the file lock itself
      if (granted) return true;
    }
    // Sleeps half the delay plus a random part, for example 50 ms plus a draw bounded by 50 for a
    // delay of 100, so that sessions competing for the lock do not keep retrying in step.
    const int half = delayMS / 2;
    Pause(static_cast<int>(os::GetRandom().Next(static_cast<std::uint64_t>(std::max(half, 0)))) + half, !noThreadLock);
  }
  return false;
}

bool TORVDatabaseTableLockManager::SetPhysicalLockForWeakerLocks(std::int32_t s, TORVLockType t,
                                                                 TORVTableLocksFile& file) {
  // For ltX the session already owns the file lock, so it must not be taken again here nor
  // released at the end; UnlockTable does that.
  if (t != ltX) {
    bool taken = false;
    for (int attempt = 0; attempt < kUnlockTries && !taken; ++attempt) {
      taken = file.LockFile();
      if (!taken) Pause(kUnlockDelay, true);
    }
    if (!taken) return false;
  }
  TORVTableLockList& list = SessionLocks(s);
  const std::int32_t table = file.GetStartPageNo();
  bool result = true;
  for (int i = 0; i < static_cast<int>(list.Items().size()); ++i) {
    // The caller has already removed the departing lock from the list, so what matches here are
    // the session's locks that it covered on this table.
    if (list.Items()[static_cast<std::size_t>(i)].Table != table || !list.IsWeakerNonPhysicalLock(i, t)) continue;
    result = file.LockTable(s, list.Items()[static_cast<std::size_t>(i)].LockType);
    list.SetPhysicalLock(i);
  }
  if (t != ltX) file.UnlockFile();
  return result;
}

bool TORVDatabaseTableLockManager::UnlockTable(std::int32_t s, TORVLockType t, TORVTableLocksFile& file,
                                               bool ignoreIfNoLock, bool ignoreCount) {
  if (LPageManager->IsExclusive()) return true;
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  TORVTableLockList& list = SessionLocks(s);
  const std::int32_t table = file.GetStartPageNo();
  // Without ignoreIfNoLock a missing lock goes on to RemoveLock, which throws.
  if (!list.LockExists(t, table) && ignoreIfNoLock) return true;
  if (!list.RemoveLock(t, table, ignoreCount)) return true;
  bool result = false;
  // The covered locks must get their bytes before the stronger one is freed. In the opposite order
  // another session could take a conflicting lock in between.
  if (SetPhysicalLockForWeakerLocks(s, t, file)) {
    for (int attempt = 0; attempt < kUnlockTries; ++attempt) {
      // Letting go of the file lock is the whole release of ltX, so there is nothing to wait for
      // and one attempt is enough.
      if (t == ltX) {
        result = file.UnlockFile();
        break;
      }
      if (file.LockFile()) {
        if (!file.UnlockTable(s, t)) {
          file.UnlockFile();
          throw EORVException(ORVErCannotUnlockTableInUnlockTable, "Cannot unlock table");
        }
        file.UnlockFile();
        result = true;
        break;
      }
      Pause(kUnlockDelay, true);
    }
  }
  // The lock is still held in the file, so it returns to the list, with a count of 1 whatever it
  // was before.
  if (!result) list.AddLock(t, table, true, false);
  return result;
}

bool TORVDatabaseTableLockManager::LockRecord(std::int32_t s, TORVTableLocksFile& file, int delayMS, int tryCount,
                                              TORVPageItemID recordID) {
  // Taken before the mutex, so time spent waiting for other threads uses up the caller's allowance
  // too.
  const std::int64_t start = os::GetClock().NowMs();
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  TORVTableLockList& list = SessionLocks(s);
  const std::int32_t table = file.GetStartPageNo();
  if (list.LockExists(ltU, table)) return false;  // one record lock per session and table
  // Either lock already keeps other sessions from changing the table, so the record lock is listed
  // without a byte. An ltXIRW marked with the ltSIRW exemption does not qualify and goes through
  // the file.
  if (list.LockExists(ltX, table) || list.FindLock(ltXIRW, table, false) >= 0) {
    list.AddLock(ltU, table, false, false);
    return true;
  }
  for (int attempt = 0; attempt < tryCount; ++attempt) {
    if (file.LockFile()) {
      bool locked = false;
      try {
        if (!file.IsRecordLockedByAnyOtherSession(s, recordID)) {
          if (!file.LockRecord(s, recordID)) throw EORVException(ORVErCannotLockRecord, "Cannot lock record");
          list.AddLock(ltU, table, true, false);
          locked = true;
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      file.UnlockFile();
      if (locked) return true;
    }
    Pause(delayMS, true);
    // Limits the elapsed time as well as the tries: with a delay of 100 and 5 tries it gives up
    // once 500 ms have passed, even if slow attempts used that up early.
    if (os::GetClock().NowMs() - start >= std::int64_t{delayMS} * tryCount) break;
  }
  return false;
}

bool TORVDatabaseTableLockManager::UnlockRecord(std::int32_t s, TORVTableLocksFile& file, TORVPageItemID recordID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  TORVTableLockList& list = SessionLocks(s);
  const std::int32_t table = file.GetStartPageNo();
  if (!list.LockExists(ltU, table)) return false;
  // A record lock that was covered by a table lock has no byte, so removing it from the list is
  // all there is to do.
  if (!list.RemoveLock(ltU, table, true)) return true;
  for (int attempt = 0; attempt < kUnlockTries; ++attempt) {
    if (file.LockFile()) {
      if (!file.UnlockRecord(s, recordID)) {
        file.UnlockFile();
        throw EORVException(ORVErCannotUnlockRecord, "Cannot unlock record");
      }
      file.UnlockFile();
      return true;
    }
    Pause(kUnlockDelay, true);
  }
  return false;
}

bool TORVDatabaseTableLockManager::IsRecordLocked(std::int32_t s, TORVTableLocksFile& file,
                                                  TORVPageItemID recordID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return file.IsRecordLockedByAnyOtherSession(s, recordID);
}

// Gives each table that the session holds under ltXIRW an ltRW lock as well, or fails as a whole.
// Tables already under ltRW or ltX are skipped, as only these two are at least as strong as ltRW.
bool TORVDatabaseTableLockManager::AddRWLocksBeforeCommit(std::int32_t s) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  TORVTableLockList& list = SessionLocks(s);
  if (list.Items().empty()) return true;
  // Collected as copies because LockTable appends to the list, which may move its items.
  std::vector<TORVTableLock> wanted;
  for (const TORVTableLock& item : list.Items()) {
    if (item.LockType != ltXIRW) continue;
    const bool covered = std::any_of(list.Items().begin(), list.Items().end(), [&](const TORVTableLock& other) {
      return other.Table == item.Table && IsLockStronger(other.LockType, ltRW);
    });
    if (!covered) wanted.push_back(item);
  }
  bool ok = true;
  for (const TORVTableLock& item : wanted) {
    TORVTableLocksFile file(LPageManager);
    file.OpenFile(item.Table);
    // The mutex is already held here, hence noThreadLock; it stays held during the sleeps, so
    // other threads wait for the manager meanwhile.
    ok = LockTable(s, ltRW, file, kCommitTries, kCommitDelay, true, item.XIRWAfterSIRW);
    file.CloseFile();
    if (!ok) break;
  }
  if (ok) return true;
  // After a failure each ltRW item of the session is released once, including one held before this
  // call. An item counted more than once survives that and leads to the exception below.
  std::vector<std::int32_t> rwTables;
  for (const TORVTableLock& item : list.Items())
    if (item.LockType == ltRW) rwTables.push_back(item.Table);
  for (std::int32_t table : rwTables) {
    TORVTableLocksFile file(LPageManager);
    file.OpenFile(table);
    UnlockTable(s, ltRW, file, false, false);
    file.CloseFile();
  }
  for (const TORVTableLock& item : list.Items())
    if (item.LockType == ltRW) throw EORVException(ORVErSomeTableLocksStillExist, "Some table locks still exist");
  return false;
}

// Records that stay locked after the transaction keep their table from
// being changed under them by an SIRW lock.
bool TORVDatabaseTableLockManager::AddSIRWLocksToULocks(std::int32_t s) {
  TORVTableLockList& list = SessionLocks(s);
  std::vector<std::int32_t> recordTables;
  for (const TORVTableLock& item : list.Items())
    if (item.LockType == ltU) recordTables.push_back(item.Table);
  for (std::int32_t table : recordTables) {
    TORVTableLocksFile file(LPageManager);
    file.OpenFile(table);
    bool ok = true;
    // Under the session's own ltX, ltXIRW or ltRW the new lock is merely listed as covered. It
    // gets its byte when ClearTransactionLocks releases the stronger lock.
    if (list.LockExists(ltX, table) || !list.LockExists(ltSIRW, table))
      ok = LockTable(s, ltSIRW, file, kCommitTries, kCommitDelay, true, false);
    file.CloseFile();
    if (!ok) return false;
  }
  return true;
}

bool TORVDatabaseTableLockManager::ClearTransactionLocks(std::int32_t s) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  // Must come before the releases, or another session could change the table between the two
  // steps. On failure the transaction locks are left as they are.
  if (!AddSIRWLocksToULocks(s)) return false;
  TORVTableLockList& list = SessionLocks(s);
  std::vector<TORVTableLock> transaction;
  for (const TORVTableLock& item : list.Items())
    if (item.LockType == ltXIRW || item.LockType == ltRW) transaction.push_back(item);
  for (const TORVTableLock& item : transaction) {
    TORVTableLocksFile file(LPageManager);
    file.OpenFile(item.Table);
    // ignoreCount ends the lock however often the transaction took it. Locks of other types stay
    // with the session.
    UnlockTable(s, item.LockType, file, false, true);
    file.CloseFile();
  }
  return true;
}
