// The record manager of disk tables: records in record pages (see
// ORVDiskEngineRecordPage.h), the pages with records listed in a record-page
// index, records converted between their memory and disk forms.
//
// A record's ID is (page, slot) and stays fixed while the record lives.
// Disk form: the null flags, then each field's stored bytes at its disk
// offset. Memory form: the same flags, each field at its memory offset
// (BLOB fields carry 4 more bytes there for the BLOB cache handle, which
// never reaches the disk).
//
// Ownership: owns the record-page index and its scratch buffer; borrows the
// page manager and the field definitions. Threads: the table data's lock
// serialises callers (the scratch buffers are shared by all calls; a scan
// nested in another's visitor converts into its own).
// Errors: AddRecord answers False instead of raising; the others raise
// EORVException 20143-20148, 20174 and the page manager's errors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/storage/ORVBaseEngineManagers.h"
#include "db/storage/ORVPageIndex.h"

class TORVFieldDefs;

class TORVDiskRecordManager : public TORVBaseRecordManager {
 public:
  TORVDiskRecordManager(TORVPageManager* pageManager, const TORVFieldDefs* fieldDefs, std::int32_t tableID);

  // Sizes of the two forms; M from the page size (20174 when a record does
  // not fit). Record count and table state start at 0.
  void Init(std::int32_t recordBufferSize, std::int32_t diskRecordBufferSize);
  void CreateRecordPageIndex() { FRecordPageIndex.CreateIndex(-2); }
  void OpenRecordPageIndex(std::int32_t rootPageNo) { FRecordPageIndex.OpenIndex(rootPageNo); }
  std::int32_t RecordPageIndexRoot() const { return FRecordPageIndex.RootPageNo(); }

  void Empty(std::int32_t sessionID) override;
  // Empty, then drops the record-page index.
  void Delete(std::int32_t sessionID);
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TORVPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TORVPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& info) override;
  // Walks the record-page index once and each page's slots, handing out
  // the records where they lie in the cached page when the memory and disk
  // layouts agree (no BLOB fields), else converted into a scratch buffer.
  // Of the page a few steps ahead in the walk, the bytes at `readOffsets`
  // that lie far into the first slot are prefetched (the page's first
  // lines arrive with its lookup). A `pretest` runs before the visitor.
  // Pages not cached come in runs of consecutive pages, one read each; a
  // table with more pages than the cache holds is read past the cache
  // (a pass would evict each page before the next pass reaches it), into
  // one run of pages of the manager's own, so a scan costs no more memory
  // than that run and no cache upkeep per page. The last such run serves
  // a scan that goes on `from` one of its records (a filter stopping at
  // each match), and reads of its records by ID, while the file is
  // unchanged (never for files other processes may change).
  TVisitResult VisitRecords(std::int32_t sessionID, bool forward, const TRecordVisitor& visit,
                            std::span<const std::int32_t> readOffsets = {}, const TORVRecordTest* pretest = nullptr,
                            const TORVPageItemID* from = nullptr) override;
  // Each page is looked up once for the IDs in it that follow each other
  // (missed pages read as GetRecordBuffer reads them); the records are
  // handed out in place where the layouts agree, else converted.
  TVisitResult VisitRecordsByID(std::int32_t sessionID, const TRecordIDSource& next,
                                const TRecordVisitor& visit) override;
  // The pages of the first records not cached, up to one read-ahead of
  // them, in one batch of reads (TORVPageManager::ReadPassingPages); for a
  // reader that only reads, past the cache and each page only as far as
  // the last of its records wanted (TORVPageManager::ReadPastCacheAt),
  // where the pages' stamp tells whether they still show the file.
  void ReadRecordsAhead(std::int32_t sessionID, const TORVPageItemID* recordIDs, std::size_t count,
                        bool onlyRead = false) override;
  std::int32_t CompareRecordID(const TORVPageItemID& recordID1, const TORVPageItemID& recordID2) override;
  // Half the record count, kept within 1..count.
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) override;
  // 1-based record numbers in file order.
  void SetRecNo(std::int32_t sessionID, TORVPageItemID& recordID, std::int64_t recNo);
  std::int64_t GetRecNo(std::int32_t sessionID, const TORVPageItemID& recordID);
  // Repair: a new index listing every page of this table found by reading
  // the whole file; the record count is recounted. Unreadable pages and
  // pages of other types or tables are skipped.
  void RebuildRecordPageIndex(std::int32_t sessionID);
  // Raises when the index does not add up to the record count.
  void ValidateRecordPageIndex(std::int32_t sessionID) { FRecordPageIndex.Validate(sessionID, FRecordCount); }
  // The record-page index's pages and the record pages it lists.
  void AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages) {
    FRecordPageIndex.AddOwnedPages(sessionID, pages);
  }

  void MemoryToDisk(const std::uint8_t* memory, std::uint8_t* disk) const { Convert(memory, disk, true); }
  void DiskToMemory(const std::uint8_t* disk, std::uint8_t* memory) const { Convert(disk, memory, false); }

  std::int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  std::int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }

  // Accept record pages whatever their header says (repair of old files).
  bool FAcceptAnyPage = false;

 private:
  void Convert(const std::uint8_t* from, std::uint8_t* to, bool toDisk) const;
  // True when a stored record is a prefix of its memory record: every field
  // at the same offset with the same size, so it is read by one copy.
  // Found at Init (every record read asks), from the field definitions'
  // offsets, which are set before it.
  bool StoredAsInMemory() const { return FStoredAsInMemory; }
  bool FindStoredAsInMemory() const;
  // How Convert fills a record of the other layout, found at Init like
  // StoredAsInMemory: the copies (the null flags, then the fields, runs of
  // fields adjacent on both sides as one) and the bytes between them that
  // stay zero, so that a record is not zero-filled whole before its fields
  // are copied over it (a record is converted three times an UPDATE, and
  // the filling was a sixth of its work). Not valid (Convert fills and
  // copies field by field) when two copies overlap or one does not fit.
  struct TConvertPlan {
    struct Copy {
      std::int32_t From, To, Size;
    };
    std::vector<Copy> Copies;
    std::vector<std::pair<std::int32_t, std::int32_t>> Zeros;  // offset, size
    bool Valid = false;
  };
  TConvertPlan MakeConvertPlan(bool toDisk) const;
  // A page of this table with records; anything else is not read.
  bool IsRecordPageValid(const TORVPage* page) const;
  // Converts the stored record `disk` into the navigation info's buffer
  // (nothing without one).
  void ReadInto(const std::uint8_t* disk, TORVNavigationInfo& info) const;
  // The first or last record of the first or last listed page.
  void ReadEdge(std::int32_t sessionID, TORVNavigationInfo& info, bool last);
  void Step(std::int32_t sessionID, TORVNavigationInfo& info, bool next);
  // Hands the page's records to `visit`, passing over the first `skip`
  // slots in the walk's direction, each converted into `converted` unless
  // that is null (read in place); true when it stopped the scan.
  // (Inline, defined beside its one caller: a scan calls it at every page.)
  inline bool VisitPage(TORVPage* page, bool forward, std::uint8_t* converted, const TRecordVisitor& visit,
                        const TORVRecordTest* pretest, std::int32_t skip);
  // The listed page after (before) `pageNo`, which need not be listed.
  bool NeighbourPage(std::int32_t sessionID, std::int32_t pageNo, bool next, std::int32_t& found);
  // How many of the listed pages from entry `e` of `leaf` on (back when
  // not `forward`) follow each other in the file, up to `most` (at most one
  // read-ahead).
  static std::int32_t RunFrom(const std::vector<std::int32_t>& leaf, std::int32_t e, bool forward,
                              std::int32_t most = ORVReadAheadPages);
  // How many pages from the listed page at entry `e` of `leaf` on a forward
  // scan reads past the cache in one go (at most one read-ahead): its
  // listed pages that follow each other with at most a few pages between,
  // and from the leaf's last one on as many pages more as the read may
  // take, up to the file's end.
  std::int32_t SpanFrom(const std::vector<std::int32_t>& leaf, std::int32_t e);
  // How ReadAheadFrom reads its run: into the cache, passing through it
  // (see TORVPageManager::ReadPassing), or past it (ReadPastCache).
  enum class TRunRead { Cached, Passing, PastCache };
  // Reads the run of listed pages from the listed page `pageNo` on in one
  // go, for steps that are about to read it. The run's length in pages, 0
  // when `pageNo` is not listed.
  std::int32_t ReadAheadFrom(std::int32_t sessionID, std::int32_t pageNo, bool forward,
                             std::int32_t most = ORVReadAheadPages, TRunRead how = TRunRead::Cached);
  // The page `pageNo` of the scan's run past the cache when it holds it,
  // read and still the file's content, else nullptr.
  TORVPage* PastCachePage(std::int32_t pageNo);
  // The page `pageNo` of that run with its buffer, read or not and current
  // or not (for a prefetch hint only), else nullptr.
  const TORVPage* PastRunBuffer(std::int32_t pageNo) const;
  // Reads the run of `count` listed pages from `first` on past the cache.
  void ReadPastCache(std::int32_t sessionID, std::int32_t first, std::int32_t count);
  // The page of the record read ahead past the cache (ReadRecordsAhead),
  // read as far as its slot and still the file's content, else nullptr.
  TORVPage* AheadPage(const TORVPageItemID& recordID);
  // Where slot `slot` of a record page ends, from the page's start.
  std::int64_t SlotEnd(std::int32_t slot) const;
  // A record read by ID that found its page not cached: when the reads
  // that missed before it head one way through the file in small steps (an
  // index range whose records lie in page order, either way), the pages
  // ahead come in one read, in runs that double up to one read-ahead; when
  // they head one way in larger steps (sorted keys looked up), each page
  // is read alone and passing (see TORVPageManager::ReadPassing); a lone
  // miss (a point lookup, records in no page order) reads its page alone
  // into the cache. `pastCache`: the runs of small steps are read past the
  // cache instead (only the outermost visit of the table, see
  // VisitRecordsByID).
  void FollowMiss(std::int32_t sessionID, std::int32_t pageNo, bool pastCache = false);

  TORVBTreeRecordPageIndex FRecordPageIndex;
  TORVPageManager* LPageManager;
  const TORVFieldDefs* LFieldDefs;
  std::int32_t FTableID;
  std::int32_t FMaxRecordsOnPage = 0;
  std::int32_t FDiskRecordBufferSize = 0;
  bool FStoredAsInMemory = false;
  TConvertPlan FToDisk, FToMemory;
  std::vector<std::uint8_t> FTempDiskRecordBuffer;
  std::vector<std::uint8_t> FScanRecordBuffer;  // the outermost scan's, see VisitRecords
  // The outermost scan's place in the record-page index and the page
  // numbers of its leaf, kept with their room from one scan to the next.
  TORVKeyPath FScanPosition;
  std::vector<std::int32_t> FScanLeaf;
  std::int32_t FScanDepth = 0;                   // scans under way, nested in visitors
  std::vector<std::int32_t> FLeafPageNos;  // ReadAheadFrom's scratch
  // The outermost scan's last run read past the cache (see VisitRecords):
  // pages made at its first read, which of them were read, the first
  // page's number, the run's length and the page manager's StoreStamp then.
  struct TPastCacheRun {
    std::vector<std::unique_ptr<TORVPage>> pages;
    bool ok[ORVReadAheadPages] = {};
    std::int32_t first = -1, count = 0;
    std::uint64_t stamp = 0;
  } FPastRun;
  // The records' pages ReadRecordsAhead last read past the cache: pages
  // made at its first read, their numbers (ascending), which were read,
  // how far into each page (in bytes) and the StoreStamp then.
  struct TAheadPages {
    std::vector<std::unique_ptr<TORVPage>> pages;
    std::int32_t pageNos[ORVReadAheadPages] = {};
    bool ok[ORVReadAheadPages] = {};
    std::int32_t count = 0, bytes = 0;
    std::int32_t next = 0;  // where AheadPage looks first
    std::uint64_t stamp = 0;
  } FAhead;
  // FollowMiss's trail: the last page a miss read (the far end of its
  // run), the direction the misses head (+1, -1, 0: none) and how many
  // close ones followed each other that way.
  std::int32_t FMissPageNo = -1;
  std::int32_t FMissDirection = 0;
  std::int32_t FMissStreak = 0;
};
