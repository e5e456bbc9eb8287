/*
 * Tracks, per session and table, whether a lock currently keeps the table from changing and which
 * table state was loaded under it. The lock notifications open and close a lock period,
 * SetIsMostUpdatedLoaded fills in the state within it, and GetWorkTableState reports it for the
 * table on top of the session's work stack. Entries for sessions and tables are created on first
 * use, so even a query may add one.
 */
#include "db/storage/ORVDiskTableStates.h"

#include <algorithm>

// Adding a table may move the others, so a returned reference holds only until the next call for a
// new table.
TORVDTPCTableInfo& TORVDTPCSessionInfo::Table(std::int32_t tableID) {
  for (TORVDTPCTableInfo& info : FTableInfo)
    if (info.TableID == tableID) return info;
  FTableInfo.push_back({});
  FTableInfo.back().TableID = tableID;
  return FTableInfo.back();
}

TORVDTPCSessionInfo& TORVDiskTablePagesCacheManager::Session(std::int32_t sessionID) {
  // The shift makes room for the negative session numbers: -2 maps to 0 and session 0 to 2.
  const std::size_t i = static_cast<std::size_t>(std::max(sessionID + 2, 0));
  if (i >= FSessionInfo.size()) FSessionInfo.resize(i + 1);
  return FSessionInfo[i];
}

void TORVDiskTablePagesCacheManager::TableIsSLocked(std::int32_t sessionID, std::int32_t tableID) {
  TORVDTPCTableInfo& t = Session(sessionID).Table(tableID);
  // The first lock starts a new period, and a state loaded before it may be out of date. A further
  // lock, S or RW, keeps the loaded state.
  if (!t.IsTableLockedFromModification()) t.Clear();
  ++t.TableSLockCount;
}

void TORVDiskTablePagesCacheManager::TableIsRWLocked(std::int32_t sessionID, std::int32_t tableID) {
  TORVDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (!t.IsTableLockedFromModification()) t.Clear();
  ++t.TableRWLockCount;
}

void TORVDiskTablePagesCacheManager::TableIsSUnlocked(std::int32_t sessionID, std::int32_t tableID) {
  TORVDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (t.TableSLockCount > 0) --t.TableSLockCount;
  // The state is dropped only when neither kind of lock is left, since from then on others may
  // change the table.
  if (!t.IsTableLockedFromModification()) t.Clear();
}

void TORVDiskTablePagesCacheManager::TableIsRWUnlocked(std::int32_t sessionID, std::int32_t tableID) {
  TORVDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (t.TableRWLockCount > 0) --t.TableRWLockCount;
  if (!t.IsTableLockedFromModification()) t.Clear();
}

bool TORVDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID) {
  return Session(sessionID).Table(tableID).IsMostUpdatedLoaded;
}

void TORVDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID,
                                                            std::int32_t tableState) {
  TORVDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (t.IsMostUpdatedLoaded) return;
  t.IsMostUpdatedLoaded = true;
  t.TableState = tableState;
}

void TORVDiskTablePagesCacheManager::BeginWorkWithTable(std::int32_t sessionID, std::int32_t tableID) {
  Session(sessionID).FWorkTableIDs.push_back(tableID);
}

void TORVDiskTablePagesCacheManager::EndWorkWithTable(std::int32_t sessionID, std::int32_t tableID) {
  auto& ids = Session(sessionID).FWorkTableIDs;
  // Tables need not end in stack order: ending 5 in the stack 5, 7 leaves 7 current.
  auto it = std::find(ids.begin(), ids.end(), tableID);
  if (it != ids.end()) ids.erase(it);
}

bool TORVDiskTablePagesCacheManager::GetWorkTableState(std::int32_t sessionID, std::int32_t& workTableState) {
  TORVDTPCSessionInfo& s = Session(sessionID);
  if (s.FWorkTableIDs.empty()) return false;
  TORVDTPCTableInfo& t = s.Table(s.FWorkTableIDs.back());
  // Written even when the result is false, so callers must test the result first. With an empty
  // stack it is not touched.
  workTableState = t.TableState;
  return t.IsTableLockedFromModification() && t.IsMostUpdatedLoaded;
}
