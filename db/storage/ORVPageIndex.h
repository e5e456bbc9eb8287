// The page indexes of a disk table: B-trees that list the table's record
// pages (value: records on the page) and BLOB pages (value: bytes allocated
// on the page). Key = page number (i32), reference = the value (u16); see
// ORVBTree.h for the page layout. They find a page with room for a new
// item, keep the per-page values, walk the pages in page-number order and
// map record numbers to (page, number on page).
//
// Ownership: the record or BLOB manager owns its page index; the page
// manager is borrowed. The root page number is saved with the table's
// metadata by the owner.
// Threads: the table data's lock serialises callers.
// Failure: EORVException "Index error: invalid page number" 20115-20118
// (no tree), "Index error: invalid position" 20099 / 20101 / 20103 / 20107 /
// 20108, "Invalid page number" 20104 / 20105 / 20110 / 20111 / 20114,
// 20106 (page full), 20112 (page empty), 20113 (record number too large),
// 20292 (counts do not add up); tree and page manager errors pass through.
#pragma once

#include <cstdint>
#include <vector>

#include "db/storage/ORVBTree.h"

class TORVBTreePageIndex {
 public:
  explicit TORVBTreePageIndex(TORVPageManager* pageManager) : LPageManager(pageManager) {}
  virtual ~TORVBTreePageIndex() = default;
  TORVBTreePageIndex(const TORVBTreePageIndex&) = delete;
  TORVBTreePageIndex& operator=(const TORVBTreePageIndex&) = delete;

  void CreateIndex(std::int32_t sessionID);
  void DropIndex(std::int32_t sessionID);
  void EmptyIndex(std::int32_t sessionID);
  void OpenIndex(std::int32_t rootPageNo) {
    ++FChanges;
    FRootPageNo = rootPageNo;
    FHint.Valid = false;
    FDeleteHint.Valid = false;
    ForgetNoRoom();
  }
  std::int32_t RootPageNo() const { return FRootPageNo; }

  bool GetFirstPosition(std::int32_t sessionID, TORVKeyPath& position);
  bool GetLastPosition(std::int32_t sessionID, TORVKeyPath& position);
  bool GetNextPosition(std::int32_t sessionID, TORVKeyPath& position);
  bool GetPriorPosition(std::int32_t sessionID, TORVKeyPath& position);
  // The position of the page's entry; false when the page is not listed.
  bool GetPosition(std::int32_t sessionID, std::int32_t pageNo, TORVKeyPath& position);
  std::uint16_t GetPageValue(std::int32_t sessionID, const TORVKeyPath& position);
  void SetPageValue(std::int32_t sessionID, const TORVKeyPath& position, std::uint16_t value);
  std::int32_t GetPageNo(std::int32_t sessionID, const TORVKeyPath& position);
  // The page numbers of every entry of the leaf of `position`, in order;
  // from entry `first` on, at most `count` of them when count >= 0.
  void GetLeafPageNos(std::int32_t sessionID, const TORVKeyPath& position, std::vector<std::int32_t>& pageNos,
                      int first = 0, int count = -1);
  // A listed page with room, looked for among the entries of the last and
  // the first leaf page only; `found` (when given) receives its entry's
  // position, cleared when there is none. An index whose pages' room does
  // not depend on the item's size (record pages) remembers the entry that
  // took the last item: while only items were added to listed pages since
  // (no page listed or unlisted, no change cancelled, one process), the
  // search would find that entry again as long as it has room, so it is
  // answered from there without walking the tree. Such an index also
  // remembers a search that found no room: entries only fill up and splits
  // only shrink the first and last leaves, so while no value was lowered or
  // set, no page unlisted and no change cancelled, the next search can only
  // find room in a page listed since, and when all of those are full it
  // answers no without reading the two leaves (a bulk load would otherwise
  // read both whole each time a page fills).
  bool FindPageForNewItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t& pageNo,
                          TORVKeyPath* found = nullptr);
  // Lists the page first when it is not listed. `hint`, a position that
  // FindPageForNewItem gave for the page, spares the search when it still
  // names the page's entry (it is checked; any other position is ignored).
  void AddPageItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t pageNo,
                   const TORVKeyPath* hint = nullptr);
  // newItemCount >= 0 is the page's new value, < 0 means itemSize less; a
  // page whose value reaches 0 is unlisted. The entry of the page last
  // changed so is remembered while no page is listed or unlisted, no
  // change is cancelled and one process writes the file: items taken from
  // one page after the other (a statement deleting many records) find
  // their entry without a search through the tree, and so do the pages it
  // empties one after the other (see TLeafHint).
  void DeletePageItem(std::int32_t sessionID, std::int32_t itemSize, std::int32_t pageNo, std::int32_t newItemCount);

  virtual bool CanAddNewItem(std::int32_t value, std::int32_t newItemSize) = 0;

  // Appends the tree's pages and the pages it lists to `pages` (the full
  // check of a file: every page marked used has an owner); raises the
  // tree's integrity errors.
  void AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages);

  TORVPageKeyRef FKeyRef;

 protected:
  TORVBTree Tree(int missingRootCode);
  // Set by indexes whose CanAddNewItem ignores the item's size.
  bool FRemembersRoom = false;

  std::int32_t FRootPageNo = -1;
  TORVPageManager* LPageManager;
  // Counts the changes of the index made through this object, by any
  // session; a hint taken under one count is stale under the next.
  std::uint64_t FChanges = 0;

 private:
  // A remembered entry: for FindPageForNewItem the one that took the last
  // item, for DeletePageItem the one it last changed in place.
  struct TRoomHint {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::int32_t PageNo = -1;
    std::uint64_t Discards = 0;
    TORVKeyPath Position;
  };
  // A search that found no room (see FindPageForNewItem), and the pages
  // listed since.
  struct TNoRoom {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::uint64_t Discards = 0;
    std::vector<std::int32_t> ListedSince;
  };
  // The most pages listed since that are looked up before a search is
  // made again instead.
  static constexpr std::size_t kMaxListedSince = 8;
  void RememberRoom(std::int32_t sessionID, std::int32_t pageNo, const TORVKeyPath& position);
  // `fullPageNo` receives the remembered page when it is still listed
  // there and full, else -1.
  bool HintedRoom(std::int32_t sessionID, std::int32_t itemSize, std::int32_t& pageNo, TORVKeyPath& position,
                  std::int32_t& fullPageNo);
  // Whether a search would find no room, known without one (see TNoRoom);
  // `fullPageNo` is a page known to be full.
  bool KnownNoRoom(std::int32_t sessionID, std::int32_t itemSize, std::int32_t fullPageNo);
  void ForgetNoRoom() {
    FNoRoom.Valid = false;
    FNoRoom.ListedSince.clear();
  }
  TRoomHint FHint;
  TNoRoom FNoRoom;
  // The entry DeletePageItem last changed in place (see there).
  TRoomHint FDeleteHint;
  // The leaf DeletePageItem last took a page's entry out of, and that
  // entry's place there: while it is surely still this tree's leaf (one
  // process writes the file, the same session and root, no change
  // cancelled and no tree page freed since), the next page emptied is
  // looked for there first. A delete of records in key order empties one
  // page after the other, whose entries follow each other in that leaf.
  struct TLeafHint {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::int32_t RootPageNo = -1;
    std::int32_t LeafPageNo = -1;
    int EntryNo = -1;
    std::uint64_t Discards = 0;
    std::uint64_t Freed = 0;
  };
  TLeafHint FLeafHint;
};

class TORVBTreeRecordPageIndex : public TORVBTreePageIndex {
 public:
  explicit TORVBTreeRecordPageIndex(TORVPageManager* pageManager) : TORVBTreePageIndex(pageManager) {
    FRemembersRoom = true;
  }

  bool CanAddNewItem(std::int32_t value, std::int32_t) override { return value < MaxRecordsOnPage; }
  std::uint16_t GetPageRecordCount(std::int32_t sessionID, const TORVKeyPath& position) {
    return GetPageValue(sessionID, position);
  }
  bool FindPageForNewRecord(std::int32_t sessionID, std::int32_t& pageNo, TORVKeyPath* found = nullptr) {
    return FindPageForNewItem(sessionID, 1, pageNo, found);
  }
  void AddRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t addCount,
                 const TORVKeyPath* hint = nullptr) {
    AddPageItem(sessionID, addCount, pageNo, hint);
  }
  void DeleteRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t newItemCount) {
    DeletePageItem(sessionID, 1, pageNo, newItemCount);
  }
  bool GetFirstRecordPage(std::int32_t sessionID, std::int32_t& pageNo);
  bool GetLastRecordPage(std::int32_t sessionID, std::int32_t& pageNo);
  bool GetNextRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, std::int32_t& nextPageNo);
  bool GetPriorRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, std::int32_t& priorPageNo);
  // Both numbers count from 0.
  void GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo, std::int32_t& recNoOnPage);
  void GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t recNoOnPage, std::int64_t& recNo);
  void Validate(std::int32_t sessionID, std::int64_t storedRecordCount);

  std::int32_t MaxRecordsOnPage = 0;

 private:
  bool EdgeRecordPage(std::int32_t sessionID, bool last, std::int32_t& pageNo);
  // The first listed page as GetFirstRecordPage last found it: every open
  // of a table reads its first record. It holds for the same session while
  // the index is unchanged (FChanges, the root) and nothing changed the
  // stored pages where the cache does not show it (a commit's writes, a
  // discard: the page manager's StoreStamp, 0 where another process may
  // write the file, which keeps no hint).
  struct TFirstHint {
    bool Valid = false;
    std::int32_t SessionID = 0;
    std::int32_t RootPageNo = -1;
    std::uint64_t Stamp = 0;
    std::uint64_t Changes = 0;
    std::int32_t PageNo = -1;
  };
  TFirstHint FFirstHint;
  bool NeighbourRecordPage(std::int32_t sessionID, std::int32_t currentPageNo, bool next, std::int32_t& pageNo);
};

class TORVBTreeBlobPageIndex : public TORVBTreePageIndex {
 public:
  using TORVBTreePageIndex::TORVBTreePageIndex;

  bool CanAddNewItem(std::int32_t value, std::int32_t newItemSize) override {
    return value + newItemSize < LPageManager->PageDataSize() - 2;
  }
  bool FindPageForNewBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t& pageNo) {
    return FindPageForNewItem(sessionID, blobSize, pageNo);
  }
  void AddBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t pageNo) {
    AddPageItem(sessionID, blobSize, pageNo);
  }
  void DeleteBlob(std::int32_t sessionID, std::int32_t blobSize, std::int32_t pageNo) {
    DeletePageItem(sessionID, blobSize, pageNo, -1);
  }
  // -1 when the page is not listed.
  std::int32_t GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo);
};
