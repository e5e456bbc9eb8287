// Page validation by table state, for several processes sharing a file.
//
// Each process caches pages; before a cached page is used in multi-user
// mode its State is normally read back from the file and the page re-read
// when it changed. While a session holds a shared (ltS) or read-write
// (ltRW) lock on the table it works on, no other process can change that
// table, so a page already validated under the table's current state needs
// no disk access. This class keeps, per session, the lock counts and the
// table state loaded in the current lock period, and the stack of tables
// the session works on; the pages keep one table state per session.
//
// Ownership: owned by the disk page manager. Threads: used under the
// database data's critical section. Errors: none.
#pragma once

#include <cstdint>
#include <vector>

struct TORVDTPCTableInfo {
  std::int32_t TableID = 0;
  std::int32_t TableSLockCount = 0;
  std::int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  std::int32_t TableState = -1;

  void Clear() {
    IsMostUpdatedLoaded = false;
    TableState = -1;
  }
  bool IsTableLockedFromModification() const { return TableSLockCount > 0 || TableRWLockCount > 0; }
};

class TORVDTPCSessionInfo {
 public:
  TORVDTPCTableInfo& Table(std::int32_t tableID);

  std::vector<TORVDTPCTableInfo> FTableInfo;
  std::vector<std::int32_t> FWorkTableIDs;  // a stack: the last is current
};

class TORVDiskTablePagesCacheManager {
 public:
  void TableIsSLocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsRWLocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsSUnlocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsRWUnlocked(std::int32_t sessionID, std::int32_t tableID);
  bool GetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID);
  // Records the state of this lock period; only the first load counts.
  void SetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID, std::int32_t tableState);
  void BeginWorkWithTable(std::int32_t sessionID, std::int32_t tableID);
  void EndWorkWithTable(std::int32_t sessionID, std::int32_t tableID);
  // The current work table's state; true when the session holds an S or
  // RW lock on it and loaded its state in this lock period.
  bool GetWorkTableState(std::int32_t sessionID, std::int32_t& workTableState);

 private:
  TORVDTPCSessionInfo& Session(std::int32_t sessionID);
  std::vector<TORVDTPCSessionInfo> FSessionInfo;  // index SessionID + 2
};
