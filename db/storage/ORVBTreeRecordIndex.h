// The B-tree record index: the engine's implementation of TORVIndex. Leaf
// entries hold a record's short key and its record ID (6 bytes); the tree
// lives in the page manager the index manager names (the temporary one for
// temporary indexes) at the definition's root page (-1: no tree).
//
// Positions are TORVKeyPath values; a position handed out stays valid only
// while the tree is unchanged (the position cache is keyed by the table
// state for that reason).
//
// Ownership: the index owns its definition copy and key reference; the
// index manager, its table data and page managers are borrowed.
// Threads: one operation at a time, under the table data's lock (the key
// reference carries per-operation compare settings).
// Failure: EORVException "Invalid page number" 20119-20127 / 20293 (no
// tree), 20053 (grmCurrent), 20068 / 20069 (empty position), 20070 / 20071
// (missing neighbour), 20027 / 20250 (entry to delete not found), 20074 /
// 20075 (record numbers), 20077 (no search state), 20078 (restart of a
// started scan), 20032 (leaf links that loop), 30319 / 30320 (a primary or
// unique index built over equal keys); key and tree errors pass through.
#pragma once

#include <cstdint>
#include <memory>

#include "db/storage/ORVBTree.h"
#include "db/storage/ORVBaseEngineManagers.h"

class TORVIndexPositionCache {
 public:
  TORVKeyPath Position;
  std::int32_t IndexID = -1;
  TORVPageItemID RecordID{0, 0};
  std::int32_t TableState = -1;
};

struct TORVBTreeSearchInfo {
  bool GoForward = true;
  bool Started = false;
  std::unique_ptr<TORVKeyPath> EndKeyPath;  // null: the range has no end
  // A range whose end is sought at the first step: its start condition,
  // which lives as long as the search that holds this state.
  const TORVScanSearchCondition* PendingEnd = nullptr;
  TORVKeyPath CurrentKeyPath;
  // The end path of an earlier search, kept for the next one's.
  std::unique_ptr<TORVKeyPath> SpareEndKeyPath;

  // As new, keeping the room the paths have grown (a lookup that reuses
  // one info allocates nothing).
  void Reset() {
    GoForward = true;
    Started = false;
    if (EndKeyPath) SpareEndKeyPath = std::move(EndKeyPath);
    PendingEnd = nullptr;
    CurrentKeyPath.Clear();
    CurrentKeyPath.PositionType = kppUnknown;
    CurrentKeyPath.IndexState = 0;
  }
};

class TORVBTreeRecordIndex : public TORVIndex {
 public:
  explicit TORVBTreeRecordIndex(TORVBaseIndexManager* indexManager) : TORVIndex(indexManager) {}

  void CreateIndex(TORVCursor* cursor, const TORVIndexDef& indexDef) override;
  void DropIndex(std::int32_t sessionID) override;
  void EmptyIndex(std::int32_t sessionID) override;
  void OpenIndex(const TORVIndexDef& indexDef) override;
  void RebuildTemporaryIndex(TORVCursor* cursor) override;
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                       TORVIndexPositionCache* indexPositionCache) override;
  void GetClosestRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
                              TORVIndexPositionCache* indexPositionCache) override;
  TORVKeyPath* CreateIndexPosition() override { return new TORVKeyPath(); }
  void FreeIndexPosition(TORVKeyPath*& position) override {
    delete position;
    position = nullptr;
  }
  bool GetIndexPosition(std::int32_t sessionID, const TORVPageItemID& recordID, TORVKeyPath& position,
                        const std::uint8_t* recordBuffer) override;
  std::int32_t CompareRecordPositionsInIndex(const TORVKeyPath& position1, const TORVKeyPath& position2) override;
  std::int64_t GetRecNoByRecordID(std::int32_t sessionID, const TORVPageItemID& recordID,
                                  const std::uint8_t* recordBuffer) override;
  TORVPageItemID GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) override;
  void ApplyDistinctToRecordBitmap(std::int32_t sessionID, TORVRecordBitmap& bitmap,
                                   std::int32_t distinctFieldCount) override;
  TORVBTreeSearchInfo* CreateSearchInfo() override { return new TORVBTreeSearchInfo(); }
  void FreeSearchInfo(TORVBTreeSearchInfo*& searchInfo) override {
    delete searchInfo;
    searchInfo = nullptr;
  }
  bool FindRecord(std::int32_t sessionID, bool restart, bool goForward, TORVScanSearchCondition* startScanCondition,
                  TORVScanSearchCondition* endScanCondition, std::uint8_t* recordBuffer, TORVPageItemID& recordID,
                  TORVBTreeSearchInfo* searchInfo) override;
  // One descent to the key's first entry (none when it lies on the leaf
  // where `resume` stands, past the key before), then the entries after it
  // while they compare equal: no second descent for the range's far end.
  bool FindKeyEntries(std::int32_t sessionID, const TORVScanSearchCondition& condition,
                      std::vector<TORVPageItemID>& ids, TORVKeyPath* resume = nullptr) override;
  // Sorted keys walk the tree about once (TORVBTree::FindEqualEntries).
  bool FindIntegerKeyEntries(std::int32_t sessionID, std::span<const std::int64_t> keys,
                             std::vector<std::size_t>& ends, std::vector<TORVPageItemID>& ids) override;
  bool VisitRangeRecordIDs(std::int32_t sessionID, TORVScanSearchCondition* startScanCondition,
                           TORVScanSearchCondition* endScanCondition,
                           const std::function<bool(TORVRecordIDBatch)>& visit) override;
  std::int32_t CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                           std::int32_t indexFieldCount) override;
  std::int32_t CompareConditions(const TORVScanSearchCondition& condition1,
                                 const TORVScanSearchCondition& condition2) override;
  std::int64_t GetApproxRangeRecordCount(std::int32_t sessionID, std::int64_t tableRecordCount,
                                         TORVScanSearchCondition* rangeCondition1,
                                         TORVScanSearchCondition* rangeCondition2) override;
  bool CanInsertRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer) override;
  bool CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecordBuffer,
                       const std::uint8_t* newRecordBuffer) override;
  void InsertRecord(TORVCursor* cursor) override;
  void DeleteRecord(TORVCursor* cursor) override;
  void UpdateRecord(TORVCursor* cursor, bool beforeNewRecordIsStored) override;
  std::int32_t GetMaxEntriesPerPage() override;
  void GetRecordIDByIndexPosition(std::int32_t sessionID, const TORVKeyPath& position,
                                  TORVPageItemID& recordID) override;

  // Levels from the root down to the leaves.
  std::int32_t GetDepth(std::int32_t sessionID);

  TORVRecordKeyRef& KeyRef() { return FKeyRef; }
  // The tree, for diagnostics; raises `missingRootCode` without one.
  TORVBTree Tree(int missingRootCode);

 private:
  void BuildKeyRef();
  TORVPageManager* PageManager() const;
  TORVPageItemID RecordIDAt(std::int32_t sessionID, const TORVKeyPath& position);
  // Searches with the condition's key over its leading columns; the
  // compare settings are restored afterwards.
  bool FindByScanCondition(std::int32_t sessionID, const TORVScanSearchCondition& condition, bool first,
                           bool partialCompare, TORVKeyPath& position, std::int32_t keyFieldCount = -1);
  // Sets searchInfo.EndKeyPath: the last entry (first, going backwards)
  // that meets the end condition (null: the start condition); false when
  // none does.
  bool FindEnd(std::int32_t sessionID, const TORVScanSearchCondition& startScanCondition,
               const TORVScanSearchCondition* endScanCondition, bool goForward, TORVBTreeSearchInfo& searchInfo);
  void ReadRecord(std::int32_t sessionID, TORVNavigationInfo& navigationInfo);
  // Reads the record at the position and remembers it in the cache.
  void ReadAt(std::int32_t sessionID, TORVNavigationInfo& navigationInfo, std::int32_t tableState,
              TORVIndexPositionCache* indexPositionCache, const TORVKeyPath& position);
  static void RanOff(TORVNavigationInfo& navigationInfo, bool forward);

  TORVRecordKeyRef FKeyRef;
  // The leaf the last delete took its entry from (see DeleteRecord).
  struct TDeleteHint {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::int32_t RootPageNo = -1;
    std::int32_t PageNo = -1;
    int EntryNo = -1;  // where the entry was
    std::uint64_t Discards = 0;
    std::uint64_t Freed = 0;
  };
  TDeleteHint FDeleteHint;
};

// Makes the B-tree record index the engine's index for every table.
void RegisterBTreeRecordIndex();
