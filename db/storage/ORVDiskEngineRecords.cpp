#include "db/storage/ORVDiskEngineRecords.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseExpression.h"
#include "db/storage/ORVDiskEngineRecordPage.h"
#include "db/storage/ORVLentVector.h"

TORVDiskRecordManager::TORVDiskRecordManager(TORVPageManager* pageManager, const TORVFieldDefs* fieldDefs,
                                             std::int32_t tableID)
    : FRecordPageIndex(pageManager), LPageManager(pageManager), LFieldDefs(fieldDefs), FTableID(tableID) {}

void TORVDiskRecordManager::Init(std::int32_t recordBufferSize, std::int32_t diskRecordBufferSize) {
  FMaxRecordsOnPage = ORVCheckedMaxRecordsOnPage(LPageManager->PageDataSize(), diskRecordBufferSize);
  FRecordBufferSize = recordBufferSize;
  FDiskRecordBufferSize = diskRecordBufferSize;
  FStoredAsInMemory = FindStoredAsInMemory();
  FToDisk = MakeConvertPlan(true);
  FToMemory = MakeConvertPlan(false);
  FTempDiskRecordBuffer.assign(diskRecordBufferSize, 0);
  FRecordPageIndex.MaxRecordsOnPage = FMaxRecordsOnPage;
  FRecordCount = 0;
  FTableState = 0;
}

TORVDiskRecordManager::TConvertPlan TORVDiskRecordManager::MakeConvertPlan(bool toDisk) const {
  TConvertPlan plan;
  const std::int32_t size = toDisk ? FDiskRecordBufferSize : FRecordBufferSize;
  std::vector<TConvertPlan::Copy> copies{{0, 0, LFieldDefs->NullFlagsSize()}};
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i) {
    const TORVFieldDef* f = LFieldDefs->GetFieldDef(i);
    copies.push_back({toDisk ? f->FMemoryOffset : f->FDiskOffset, toDisk ? f->FDiskOffset : f->FMemoryOffset,
                      f->FDiskDataSize});
  }
  std::erase_if(copies, [](const TConvertPlan::Copy& c) { return c.Size == 0; });
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.To < b.To; });
  std::int32_t covered = 0;
  for (const TConvertPlan::Copy& c : copies) {
    if (c.From < 0 || c.Size < 0 || c.To < covered || c.To + c.Size > size) return plan;
    if (c.To > covered) plan.Zeros.emplace_back(covered, c.To - covered);
    TConvertPlan::Copy* last = plan.Copies.empty() ? nullptr : &plan.Copies.back();
    if (last && last->To + last->Size == c.To && last->From + last->Size == c.From)
      last->Size += c.Size;
    else
      plan.Copies.push_back(c);
    covered = c.To + c.Size;
  }
  if (covered < size) plan.Zeros.emplace_back(covered, size - covered);
  plan.Valid = true;
  return plan;
}

// Copies the null flags and each field's stored bytes between its memory
// and disk offsets; every other byte of the target is zero. A stored
// record of the memory layout (see VisitRecords) is copied whole: it was
// written the same way, its gaps zero.
void TORVDiskRecordManager::Convert(const std::uint8_t* from, std::uint8_t* to, bool toDisk) const {
  if (!toDisk && StoredAsInMemory()) {
    std::memcpy(to, from, static_cast<std::size_t>(FDiskRecordBufferSize));
    std::memset(to + FDiskRecordBufferSize, 0, static_cast<std::size_t>(FRecordBufferSize - FDiskRecordBufferSize));
    return;
  }
  if (const TConvertPlan& plan = toDisk ? FToDisk : FToMemory; plan.Valid) {
    for (const auto& [at, count] : plan.Zeros) std::memset(to + at, 0, static_cast<std::size_t>(count));
    for (const TConvertPlan::Copy& c : plan.Copies)
      std::memcpy(to + c.To, from + c.From, static_cast<std::size_t>(c.Size));
    return;
  }
  std::memset(to, 0, toDisk ? FDiskRecordBufferSize : FRecordBufferSize);
  std::memcpy(to, from, LFieldDefs->NullFlagsSize());
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i) {
    const TORVFieldDef* f = LFieldDefs->GetFieldDef(i);
    const std::int32_t src = toDisk ? f->FMemoryOffset : f->FDiskOffset;
    const std::int32_t dst = toDisk ? f->FDiskOffset : f->FMemoryOffset;
    std::memcpy(to + dst, from + src, f->FDiskDataSize);
  }
}

void TORVDiskRecordManager::Empty(std::int32_t sessionID) {
  std::int32_t pageNo = 0;
  if (FRecordPageIndex.GetFirstRecordPage(sessionID, pageNo)) {
    std::vector<std::int32_t> pages{pageNo};
    while (FRecordPageIndex.GetNextRecordPage(sessionID, pages.back(), pageNo)) pages.push_back(pageNo);
    for (std::int32_t p : pages) LPageManager->RemovePage(sessionID, p);
  }
  FTableState = 0;
  FRecordPageIndex.EmptyIndex(sessionID);
  FRecordCount = 0;
}

void TORVDiskRecordManager::Delete(std::int32_t sessionID) {
  Empty(sessionID);
  FRecordPageIndex.DropIndex(sessionID);
}

bool TORVDiskRecordManager::AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                                      TORVPageItemID& recordID) {
  try {
    std::int32_t pageNo = 0;
    TORVKeyPath position;
    TORVPage* page = FRecordPageIndex.FindPageForNewRecord(sessionID, pageNo, &position)
                         ? LPageManager->GetPage(sessionID, pageNo, true, ptTableRecord)
                         : LPageManager->AddPage(sessionID, ptTableRecord);
    TORVHeldPage held(*LPageManager, page);
    page->Header().SetObjectID(FTableID);
    MemoryToDisk(recordBuffer, FTempDiskRecordBuffer.data());
    TORVSmallRecordPage(page, FMaxRecordsOnPage, FDiskRecordBufferSize).AddRecord(FTempDiskRecordBuffer.data(),
                                                                                 recordID);
    ++FRecordCount;
    ++FTableState;
    FRecordPageIndex.AddRecord(sessionID, page->FPageNo, 1, &position);
    return true;
  } catch (const Exception&) {
    // The caller cancels the session's changes: the page and the index may
    // disagree until then.
    return false;
  }
}

bool TORVDiskRecordManager::UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                                         const TORVPageItemID& recordID) {
  TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, true, ptTableRecord));
  // A record ID naming another table's page (a damaged index or a stale
  // ID) changes nothing there.
  if (!IsRecordPageValid(page.Get())) return false;
  // A page first changed here is copied as stored before it changes, so
  // that the commit need not read it again for its journal.
  if (!page.Get()->FIsDirty) LPageManager->KeepStoredImage(sessionID, page.Get());
  // Converted straight into its slot (the conversion writes every byte of
  // the stored record): no copy in between.
  std::uint8_t* slot =
      TORVSmallRecordPage(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize).RecordToUpdate(recordID);
  if (!slot) return false;
  MemoryToDisk(recordBuffer, slot);
  ++FTableState;
  return true;
}

bool TORVDiskRecordManager::DeleteRecord(std::int32_t sessionID, const TORVPageItemID& recordID) {
  std::int64_t left = 0;
  {
    TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, true, ptTableRecord));
    if (!IsRecordPageValid(page.Get())) return false;  // never another table's page
    TORVSmallRecordPage rp(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
    if (!rp.DeleteRecord(recordID)) return false;
    left = rp.GetRecordCount();
  }
  --FRecordCount;
  ++FTableState;
  if (left == 0) {
    LPageManager->RemovePage(sessionID, recordID.PageNo);
    // Nothing of an emptied page but its header and slot bitmap is read
    // again before the commit frees it (the slots are all unused), so its
    // image goes back: with one record per page, a delete of thousands of
    // records would otherwise hold thousands of page images until then.
    LPageManager->ReleaseRemovedImage(sessionID, recordID.PageNo,
                                      LPageManager->PageHeaderSize() + (FMaxRecordsOnPage + 7) / 8);
  }
  FRecordPageIndex.DeleteRecord(sessionID, recordID.PageNo, static_cast<std::int32_t>(left));
  return true;
}

bool TORVDiskRecordManager::IsRecordPageValid(const TORVPage* page) const {
  if (FAcceptAnyPage) return true;
  const TORVDiskPageHeader h = page->Header();
  return h.State() <= 0x7FFFFFFD && h.PageType() == ptTableRecord && h.ObjectID() == FTableID;
}

void TORVDiskRecordManager::ReadInto(const std::uint8_t* disk, TORVNavigationInfo& info) const {
  if (info.RecordBuffer) DiskToMemory(disk, info.RecordBuffer);
}

void TORVDiskRecordManager::ReadEdge(std::int32_t sessionID, TORVNavigationInfo& info, bool last) {
  std::int32_t pageNo = 0;
  if (!(last ? FRecordPageIndex.GetLastRecordPage(sessionID, pageNo)
             : FRecordPageIndex.GetFirstRecordPage(sessionID, pageNo))) {
    info.GetRecordResult = grrError;
    return;
  }
  TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, true, ptAnyPage));
  if (!IsRecordPageValid(page.Get())) {
    info.GetRecordResult = grrError;
    return;
  }
  TORVSmallRecordPage rp(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
  if (last)
    rp.GetLastRecordID(info.RecordID);
  else
    rp.GetFirstRecordID(info.RecordID);
  rp.GetRecordBuffer(info.RecordID, FTempDiskRecordBuffer.data());
  ReadInto(FTempDiskRecordBuffer.data(), info);
  info.GetRecordResult = grrOK;
  info.FirstPosition = info.LastPosition = false;
}

bool TORVDiskRecordManager::NeighbourPage(std::int32_t sessionID, std::int32_t pageNo, bool next,
                                          std::int32_t& found) {
  TORVKeyPath position;
  if (FRecordPageIndex.GetPosition(sessionID, pageNo, position))
    return next ? FRecordPageIndex.GetNextRecordPage(sessionID, pageNo, found)
                : FRecordPageIndex.GetPriorRecordPage(sessionID, pageNo, found);
  // The page left the index (its last record was deleted meanwhile): go on
  // from the nearest listed page in that direction.
  std::int32_t p = 0;
  bool any = next ? FRecordPageIndex.GetFirstRecordPage(sessionID, p) : FRecordPageIndex.GetLastRecordPage(sessionID, p);
  while (any) {
    if (next ? p > pageNo : p < pageNo) {
      found = p;
      return true;
    }
    any = next ? FRecordPageIndex.GetNextRecordPage(sessionID, p, p) : FRecordPageIndex.GetPriorRecordPage(sessionID, p, p);
  }
  return false;
}

std::int32_t TORVDiskRecordManager::RunFrom(const std::vector<std::int32_t>& leaf, std::int32_t e, bool forward,
                                            std::int32_t most) {
  const std::int32_t n = static_cast<std::int32_t>(leaf.size());
  const std::int32_t step = forward ? 1 : -1;
  const std::int32_t pageNo = leaf[static_cast<std::size_t>(e)];
  most = std::min(most, ORVReadAheadPages);
  std::int32_t run = 1;
  while (run < most && e + run * step >= 0 && e + run * step < n &&
         leaf[static_cast<std::size_t>(e + run * step)] == pageNo + run * step)
    ++run;
  return run;
}

std::int32_t TORVDiskRecordManager::SpanFrom(const std::vector<std::int32_t>& leaf, std::int32_t e) {
  // A listed page this close after the one before is read with the pages
  // between (an index page among the records, a page of another table):
  // a few pages cost less to copy than a read of their own.
  constexpr std::int32_t kGap = 4;
  const std::int32_t n = static_cast<std::int32_t>(leaf.size());
  const std::int32_t pageNo = leaf[static_cast<std::size_t>(e)];
  std::int32_t last = pageNo;
  std::int32_t j = e + 1;
  for (; j < n; ++j) {
    const std::int32_t next = leaf[static_cast<std::size_t>(j)];
    if (next <= last || next - last > kGap + 1 || next - pageNo >= ORVReadAheadPages) break;
    last = next;
  }
  // The leaf's last listed page: the next leaf's pages most often follow
  // in the file, and the walk finds those the run holds there.
  if (j == n) last = std::max(last, std::min(pageNo + ORVReadAheadPages, LPageManager->GetPageCount()) - 1);
  return last - pageNo + 1;
}

std::int32_t TORVDiskRecordManager::ReadAheadFrom(std::int32_t sessionID, std::int32_t pageNo, bool forward,
                                                  std::int32_t most, TRunRead how) {
  TORVKeyPath position;
  if (!FRecordPageIndex.GetPosition(sessionID, pageNo, position)) return 0;
  // Only the entries the run may take, not the whole leaf.
  most = std::clamp(most, 1, ORVReadAheadPages);
  const std::int32_t at = position.Items.back().EntryNo;
  const std::int32_t from = forward ? at : std::max(at - most + 1, 0);
  FRecordPageIndex.GetLeafPageNos(sessionID, position, FLeafPageNos, from, most);
  const std::int32_t e = at - from;
  if (at < 0 || e >= static_cast<std::int32_t>(FLeafPageNos.size()) || FLeafPageNos[static_cast<std::size_t>(e)] != pageNo)
    return 0;
  const std::int32_t run = RunFrom(FLeafPageNos, e, forward, most);
  const std::int32_t first = forward ? pageNo : pageNo - run + 1;
  if (how == TRunRead::PastCache)
    ReadPastCache(sessionID, first, run);
  else if (how == TRunRead::Passing)
    LPageManager->ReadPassing(sessionID, first, run);
  else
    // Steps are no scan: what they read stays cached by use, as GetPage's.
    LPageManager->ReadAhead(sessionID, first, run, true);
  return run;
}

void TORVDiskRecordManager::FollowMiss(std::int32_t sessionID, std::int32_t pageNo, bool pastCache) {
  // Misses this close are dense: a range's records may skip a page (an
  // index page between record pages, records outside the range), and a
  // read of the pages between costs less than a read of its own.
  constexpr std::int32_t kNear = 4;
  // Misses up to one read-ahead apart, one way, are still a walk in page
  // order (a join looking up sorted keys): each wanted page is read alone,
  // since the pages between would cost more than the calls they save, and
  // read passing, so that a walk through more pages than the cache holds
  // keeps what the cache held.
  constexpr std::int32_t kFar = ORVReadAheadPages;
  // The first run of a dense streak: a short range reads little it does
  // not need.
  constexpr std::int32_t kFirstRun = 4;
  const std::int64_t d = static_cast<std::int64_t>(pageNo) - FMissPageNo;
  const std::int64_t gap = d < 0 ? -d : d;
  const std::int32_t direction = FMissPageNo < 0 || d == 0 || gap > kFar ? 0 : d > 0 ? 1 : -1;
  const bool dense = direction != 0 && gap <= kNear;
  FMissStreak = !dense ? 0 : direction == FMissDirection ? FMissStreak + 1 : 1;
  FMissDirection = direction;
  FMissPageNo = pageNo;
  if (direction == 0) return;
  if (FMissStreak < 2) {
    LPageManager->ReadPassing(sessionID, pageNo, 1);
    return;
  }
  const std::int32_t most = std::min(ORVReadAheadPages, kFirstRun << std::min(FMissStreak - 2, 8));
  if (const std::int32_t run =
          ReadAheadFrom(sessionID, pageNo, direction > 0, most, pastCache ? TRunRead::PastCache : TRunRead::Passing);
      run > 1)
    FMissPageNo = pageNo + (run - 1) * direction;
}

void TORVDiskRecordManager::ReadRecordsAhead(std::int32_t sessionID, const TORVPageItemID* recordIDs,
                                             std::size_t count, bool onlyRead) {
  std::int32_t pageNos[ORVReadAheadPages];
  std::int32_t n = 0;
  // The pages are trusted only while the store stays as it was read (0:
  // others may change it behind the cache).
  const std::uint64_t stamp = onlyRead && FMaxRecordsOnPage > 0 ? LPageManager->StoreStamp() : 0;
  std::int32_t lastSlot = 0;
  for (std::size_t i = 0; i < count && n < ORVReadAheadPages; ++i) {
    const std::int32_t pageNo = recordIDs[i].PageNo;
    // A page of the scan's run past the cache serves the read from there.
    if (pageNo < 0 || (FPastRun.stamp != 0 && PastCachePage(pageNo))) continue;
    if (stamp != 0) {
      // A read ahead past the cache skips what the session finds cached
      // (its own changes among it) and reads each page once.
      if (LPageManager->IsCached(sessionID, pageNo)) continue;
      lastSlot = std::max<std::int32_t>(lastSlot, recordIDs[i].PageItemNo);
    }
    pageNos[n++] = pageNo;
  }
  try {
    if (stamp != 0) {
      // A page of one wide record is read up to its record's end: half a
      // page or less of copying for a record of a few wanted fields.
      std::sort(pageNos, pageNos + n);
      n = static_cast<std::int32_t>(std::unique(pageNos, pageNos + n) - pageNos);
      const std::int64_t bytes = SlotEnd(lastSlot);
      while (FAhead.pages.size() < static_cast<std::size_t>(n))
        FAhead.pages.push_back(std::make_unique<TORVPage>(LPageManager));
      TORVPage* pages[ORVReadAheadPages];
      for (std::int32_t i = 0; i < n; ++i) pages[i] = FAhead.pages[static_cast<std::size_t>(i)].get();
      std::copy(pageNos, pageNos + n, FAhead.pageNos);
      FAhead.count = 0;
      FAhead.bytes = static_cast<std::int32_t>(std::min<std::int64_t>(bytes, LPageManager->PageSize()));
      FAhead.stamp = stamp;
      LPageManager->ReadPastCacheAt(sessionID, pageNos, n, FAhead.bytes, pages, FAhead.ok);
      FAhead.count = n;
      FAhead.next = 0;
      return;
    }
    LPageManager->ReadPassingPages(sessionID, pageNos, n);
  } catch (const std::exception&) {
    // Only a hint: each record's own read reads and reports its page.
  }
}

void TORVDiskRecordManager::Step(std::int32_t sessionID, TORVNavigationInfo& info, bool next) {
  TORVPageItemID id = info.RecordID;
  bool found = false;
  {
    TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, id.PageNo, true, ptAnyPage));
    if (IsRecordPageValid(page.Get())) {
      TORVSmallRecordPage rp(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
      found = next ? rp.GetNextRecordID(id) : rp.GetPriorRecordID(id);
      if (found) {
        if (!rp.GetRecordBuffer(id, FTempDiskRecordBuffer.data()))
          throw EORVException(next ? ORVErStepNextRecordUnreadable : ORVErStepPriorRecordUnreadable,
                              "Record not found");
      }
    }
    // A page that is no longer one of this table's: the walk goes on from
    // the nearest listed page in its direction, both ways.
  }
  if (!found) {
    std::int32_t pageNo = 0;
    if (NeighbourPage(sessionID, id.PageNo, next, pageNo)) {
      if (!LPageManager->IsCached(sessionID, pageNo)) ReadAheadFrom(sessionID, pageNo, next);
      TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, true, ptTableRecord));
      TORVSmallRecordPage rp(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize);
      if (next)
        rp.GetFirstRecordID(id);
      else
        rp.GetLastRecordID(id);
      if (!rp.GetRecordBuffer(id, FTempDiskRecordBuffer.data()))
        throw EORVException(next ? ORVErStepNextPageRecordUnreadable : ORVErStepPriorPageRecordUnreadable,
                            "Record not found");
      found = true;
    }
  }
  if (!found) {
    info.GetRecordResult = next ? grrEOF : grrBOF;
    return;
  }
  info.RecordID = id;
  ReadInto(FTempDiskRecordBuffer.data(), info);
  info.GetRecordResult = grrOK;
  info.FirstPosition = info.LastPosition = false;
}

void TORVDiskRecordManager::GetRecordBuffer(std::int32_t sessionID, TORVNavigationInfo& info) {
  int edge = -1;
  if (!ORVNavigationStart(info, FRecordCount, edge)) return;
  if (edge >= 0) {
    ReadEdge(sessionID, info, edge == 1);
    return;
  }
  if (info.GetRecordMode != grmCurrent) {
    Step(sessionID, info, info.GetRecordMode == grmNext);
    return;
  }
  // A record a scan past the cache just handed out (a filter's match) is
  // read from the scan's run, where the file is unchanged since: not from
  // the file once more.
  TORVPage* past = nullptr;
  if (!LPageManager->IsCached(sessionID, info.RecordID.PageNo) &&
      !(past = FPastRun.stamp != 0 ? PastCachePage(info.RecordID.PageNo) : nullptr) &&
      !(past = FAhead.count != 0 ? AheadPage(info.RecordID) : nullptr))
    FollowMiss(sessionID, info.RecordID.PageNo);
  const TORVHeldPage held(*LPageManager,
                          past ? nullptr : LPageManager->GetPage(sessionID, info.RecordID.PageNo, true, ptAnyPage));
  TORVPage* page = past ? past : held.Get();
  // Straight from the page: no copy of the stored record in between.
  const std::uint8_t* disk =
      IsRecordPageValid(page)
          ? TORVSmallRecordPage(page, FMaxRecordsOnPage, FDiskRecordBufferSize).RecordData(info.RecordID)
          : nullptr;
  if (disk) {
    ReadInto(disk, info);
    info.GetRecordResult = grrOK;
    info.FirstPosition = info.LastPosition = false;
  } else {
    info.GetRecordResult = grrError;
  }
}

// True when every field lies at the same offset with the same size in
// both forms, so a stored record reads as a memory one.
bool TORVDiskRecordManager::FindStoredAsInMemory() const {
  if (FDiskRecordBufferSize > FRecordBufferSize) return false;
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i) {
    const TORVFieldDef* f = LFieldDefs->GetFieldDef(i);
    if (f->FMemoryOffset != f->FDiskOffset || f->FMemoryDataSize != f->FDiskDataSize) return false;
  }
  return true;
}

TORVBaseRecordManager::TVisitResult TORVDiskRecordManager::VisitRecords(std::int32_t sessionID, bool forward,
                                                                        const TRecordVisitor& visit,
                                                                        std::span<const std::int32_t> readOffsets,
                                                                        const TORVRecordTest* pretest,
                                                                        const TORVPageItemID* from) {
  const bool inPlace = StoredAsInMemory();
  // A visitor may scan this table again while it still reads the record
  // it was handed (a filter's subquery over the same table): that inner
  // scan converts into a buffer of its own.
  std::vector<std::uint8_t> nested;
  std::uint8_t* converted = nullptr;
  if (!inPlace) {
    std::vector<std::uint8_t>& buffer = FScanDepth == 0 ? FScanRecordBuffer : nested;
    buffer.assign(static_cast<std::size_t>(FRecordBufferSize), 0);
    converted = buffer.data();
  }
  struct TDepth {
    std::int32_t& depth;
    explicit TDepth(std::int32_t& d) : depth(d) { ++depth; }
    ~TDepth() { --depth; }
  } const depth(FScanDepth);
  if (FRecordCount == 0) return TVisitResult::Ended;
  // The index is read a leaf at a time: its page numbers, then the pages.
  // (The path and the page numbers in room lent for the walk.)
  TORVLentVector<TORVKeyPathItem, TORVLentUse::WalkPath> pathRoom;
  TORVKeyPath position;
  position.Items.swap(pathRoom.Items);
  struct GiveBack {
    TORVKeyPath& path;
    std::vector<TORVKeyPathItem>& room;
    ~GiveBack() { path.Items.swap(room); }
  } const giveBack{position, pathRoom.Items};
  bool listed = false;
  if (from) {
    // Where the record's page left the index, the steps know where to go on.
    if (!FRecordPageIndex.GetPosition(sessionID, from->PageNo, position)) return TVisitResult::Unsupported;
    listed = true;
  } else {
    listed = forward ? FRecordPageIndex.GetFirstPosition(sessionID, position)
                     : FRecordPageIndex.GetLastPosition(sessionID, position);
  }
  // The records fill at least this many pages.
  const std::int64_t pages = (FRecordCount + FMaxRecordsOnPage - 1) / FMaxRecordsOnPage;
  const bool keep = pages <= LPageManager->CacheCapacity();
  // Past the cache only for the outermost scan of this table: a nested
  // one would read over the run the outer one is visiting. The run read
  // before serves only a scan that goes on from its records.
  const bool pastCache = !keep && FScanDepth == 1;
  // Such a scan reads its records into a run of its own: the pages it reads
  // through the cache are the record-page index's (one per hundreds of
  // records), which it keeps by use as any walk does. Dropped, each leaf
  // would be read again at each step the walk takes in it, and again by
  // the next walk.
  const TORVPageManager::TScanScope scan(*LPageManager, keep || pastCache);
  if (!from || FPastRun.stamp == 0) FPastRun.count = 0;
  // A visit waits on memory for the fields it reads at every record: the
  // page's first lines (header, slot bitmap, the first record's start)
  // arrive with the page's entry, nothing else does. The lines of the
  // fields read in every slot of the page a few entries ahead are
  // prefetched (each line once; the near fields of the first slot come
  // with the page). Only in place, where the memory offsets are the
  // stored ones.
  // The lines are listed when a page that far ahead first exists: a walk
  // of a few pages (a small table, a step on from a record) never needs
  // them, and listing them costs a pass over every slot of a page.
  constexpr std::int32_t kNearBytes = 128, kPagesAhead = 3, kLine = 64, kMaxFields = 8;
  std::vector<std::int32_t> prefetch;
  bool prefetchListed = !inPlace || readOffsets.empty();
  auto listPrefetch = [&] {
    prefetchListed = true;
    const std::int32_t firstSlot = (FMaxRecordsOnPage + 7) / 8;
    const std::int64_t dataBytes = firstSlot + std::int64_t{FMaxRecordsOnPage} * FDiskRecordBufferSize;
    std::vector<bool> seen(static_cast<std::size_t>(dataBytes / kLine + 1));
    std::int32_t fields = 0;
    for (const std::int32_t offset : readOffsets) {
      if (offset < 0 || offset >= FDiskRecordBufferSize || fields++ == kMaxFields) continue;
      for (std::int32_t slot = offset < kNearBytes ? 1 : 0; slot < FMaxRecordsOnPage; ++slot) {
        const std::int32_t at = firstSlot + slot * FDiskRecordBufferSize + offset;
        if (seen[static_cast<std::size_t>(at / kLine)]) continue;
        seen[static_cast<std::size_t>(at / kLine)] = true;
        prefetch.push_back(at);
      }
    }
  };
  // The slots of the first page that lie before `from` in the walk.
  std::int32_t skip = !from ? 0 : forward ? from->PageItemNo + 1 : FMaxRecordsOnPage - from->PageItemNo;
  TORVLentVector<std::int32_t, TORVLentUse::LeafPageNos> leafRoom;
  std::vector<std::int32_t>& leaf = leafRoom.Items;
  for (; listed; listed = forward ? FRecordPageIndex.GetNextPosition(sessionID, position)
                                  : FRecordPageIndex.GetPriorPosition(sessionID, position)) {
    FRecordPageIndex.GetLeafPageNos(sessionID, position, leaf);
    TORVKeyPathItem& item = position.Items.back();
    const std::int32_t n = static_cast<std::int32_t>(leaf.size());
    const std::int32_t step = forward ? 1 : -1;
    for (std::int32_t e = item.EntryNo; forward ? e < n : e >= 0; e += step) {
      const std::int32_t pageNo = leaf[static_cast<std::size_t>(e)];
      const std::int32_t a = e + kPagesAhead * step;
      if (!prefetchListed && a >= 0 && a < n) listPrefetch();
      if (!prefetch.empty() && a >= 0 && a < n) {
        const std::int32_t ahead = leaf[static_cast<std::size_t>(a)];
        // A hint only: the run's buffer is prefetched whether or not it
        // still holds the file's page.
        if (const TORVPage* p = pastCache ? PastRunBuffer(ahead) : nullptr)
          for (const std::int32_t offset : prefetch) __builtin_prefetch(p->GetPageData() + offset);
        else
          LPageManager->PrefetchPageBytes(sessionID, ahead, prefetch.data(), prefetch.size());
      }
      // The session's cached copy first: it may be newer than the file.
      TORVPage* cached =
          LPageManager->IsCached(sessionID, pageNo) ? LPageManager->GetCachedPage(sessionID, pageNo, true) : nullptr;
      TORVPage* past = !cached && pastCache ? PastCachePage(pageNo) : nullptr;
      if (!cached && !past) {
        // The run of listed pages that follow each other in the file from
        // here comes in one read (forward past the cache: with the few
        // pages between them, see SpanFrom).
        const std::int32_t run = pastCache && forward ? SpanFrom(leaf, e) : RunFrom(leaf, e, forward);
        const std::int32_t first = forward ? pageNo : pageNo - run + 1;
        if (pastCache) {
          ReadPastCache(sessionID, first, run);
          past = PastCachePage(pageNo);
        } else {
          LPageManager->ReadAhead(sessionID, first, run);
        }
      }
      // A page the run could not read is read (and reported) by GetPage.
      if (!cached && !past) cached = LPageManager->GetPage(sessionID, pageNo, true, ptAnyPage);
      const TORVHeldPage held(*LPageManager, cached);
      if (VisitPage(past ? past : held.Get(), forward, converted, visit, pretest, skip)) return TVisitResult::Stopped;
      skip = 0;
    }
    item.EntryNo = forward ? std::max(n - 1, 0) : 0;
  }
  return TVisitResult::Ended;
}

TORVBaseRecordManager::TVisitResult TORVDiskRecordManager::VisitRecordsByID(std::int32_t sessionID,
                                                                            const TRecordIDSource& next,
                                                                            const TRecordVisitor& visit) {
  std::vector<std::uint8_t> converted;
  if (!StoredAsInMemory()) converted.assign(static_cast<std::size_t>(FRecordBufferSize), 0);
  // Counted as a scan: one nested in a visitor must not read over the run
  // past the cache whose page this visit may be handing out.
  struct TDepth {
    std::int32_t& depth;
    explicit TDepth(std::int32_t& d) : depth(d) { ++depth; }
    ~TDepth() { --depth; }
  } const depth(FScanDepth);
  TORVRecordIDBatch ids = next();
  std::size_t at = 0;
  while (at < ids.size()) {
    const std::int32_t pageNo = ids[at].PageNo;
    TORVPage* past = nullptr;
    if (!LPageManager->IsCached(sessionID, pageNo) &&
        !(past = FPastRun.stamp != 0 ? PastCachePage(pageNo) : nullptr)) {
      // The outermost visit reads a streak of pages in file order past the
      // cache, as a scan past the cache does: none of them is listed in the
      // cache, held and dropped again. A visit nested in its visitor would
      // read over the run the outer one is reading from.
      FollowMiss(sessionID, pageNo, FScanDepth == 1);
      past = FPastRun.stamp != 0 ? PastCachePage(pageNo) : nullptr;
    }
    const TORVHeldPage held(*LPageManager, past ? nullptr : LPageManager->GetPage(sessionID, pageNo, true, ptAnyPage));
    TORVPage* page = past ? past : held.Get();
    // The table's geometry was checked at Init: the page's slots are read
    // as VisitPage reads them, with no controller made per record.
    std::uint8_t* const data = IsRecordPageValid(page) ? page->GetPageData() : nullptr;
    const std::int32_t m = FMaxRecordsOnPage;
    do {
      const TORVPageItemID id = ids[at];
      const std::int32_t slot = id.PageItemNo;
      const std::uint8_t* record = data && slot < m && TORVSmallRecordPage::IsUsedIn(data, slot)
                                       ? TORVSmallRecordPage::SlotIn(data, m, FDiskRecordBufferSize, slot)
                                       : nullptr;
      if (record && !converted.empty()) {
        DiskToMemory(record, converted.data());
        record = converted.data();
      }
      if (!visit(id, record)) return TVisitResult::Stopped;
      if (++at == ids.size()) {
        ids = next();
        at = 0;
      }
    } while (at < ids.size() && ids[at].PageNo == pageNo);
  }
  return TVisitResult::Ended;
}

const TORVPage* TORVDiskRecordManager::PastRunBuffer(std::int32_t pageNo) const {
  const std::int32_t i = pageNo - FPastRun.first;
  if (i < 0 || i >= FPastRun.count) return nullptr;
  const TORVPage* page = FPastRun.pages[static_cast<std::size_t>(i)].get();
  return page->FPageBuffer ? page : nullptr;
}

TORVPage* TORVDiskRecordManager::PastCachePage(std::int32_t pageNo) {
  const std::int32_t i = pageNo - FPastRun.first;
  if (i < 0 || i >= FPastRun.count || !FPastRun.ok[i] || FPastRun.stamp != LPageManager->StoreStamp()) return nullptr;
  return FPastRun.pages[static_cast<std::size_t>(i)].get();
}

std::int64_t TORVDiskRecordManager::SlotEnd(std::int32_t slot) const {
  return LPageManager->PageHeaderSize() + (FMaxRecordsOnPage + 7) / 8 +
         (static_cast<std::int64_t>(slot) + 1) * FDiskRecordBufferSize;
}

TORVPage* TORVDiskRecordManager::AheadPage(const TORVPageItemID& recordID) {
  const std::int32_t* begin = FAhead.pageNos;
  const std::int32_t* end = begin + FAhead.count;
  // The records are mostly read in the order of their pages: the one
  // after the last page found first.
  const std::int32_t* at = begin + std::min(FAhead.next, FAhead.count);
  if (at == end || *at != recordID.PageNo) at = std::lower_bound(begin, end, recordID.PageNo);
  if (at == end || *at != recordID.PageNo || !FAhead.ok[at - begin]) return nullptr;
  // Only a slot the read reached, of a file unchanged since.
  if (recordID.PageItemNo >= FMaxRecordsOnPage || SlotEnd(recordID.PageItemNo) > FAhead.bytes ||
      FAhead.stamp != LPageManager->StoreStamp())
    return nullptr;
  FAhead.next = static_cast<std::int32_t>(at - begin) + 1;
  return FAhead.pages[static_cast<std::size_t>(at - begin)].get();
}

void TORVDiskRecordManager::ReadPastCache(std::int32_t sessionID, std::int32_t first, std::int32_t count) {
  count = std::min(count, ORVReadAheadPages);
  while (FPastRun.pages.size() < static_cast<std::size_t>(count))
    FPastRun.pages.push_back(std::make_unique<TORVPage>(LPageManager));
  TORVPage* pages[ORVReadAheadPages];
  for (std::int32_t i = 0; i < count; ++i) pages[i] = FPastRun.pages[static_cast<std::size_t>(i)].get();
  // Stamped before the read: a change the read overlaps does not pass.
  FPastRun.stamp = LPageManager->StoreStamp();
  FPastRun.first = first;
  FPastRun.count = count;
  LPageManager->ReadPastCache(sessionID, first, count, pages, FPastRun.ok);
}

bool TORVDiskRecordManager::VisitPage(TORVPage* page, bool forward, std::uint8_t* converted,
                                      const TRecordVisitor& visit, const TORVRecordTest* pretest, std::int32_t skip) {
  // A listed page that is not one of this table's holds nothing to read
  // (as in Step, the walk goes on with the next listed page).
  if (!IsRecordPageValid(page)) return false;
  // The table's geometry was checked at Init.
  std::uint8_t* data = page->GetPageData();
  const std::int32_t m = FMaxRecordsOnPage;
  for (std::int32_t k = std::max(skip, 0); k < m; ++k) {
    const std::int32_t slot = forward ? k : m - 1 - k;
    // A byte of the slot bitmap without a used slot is passed in one step
    // (a page of a small table is mostly empty slots).
    if (data[slot / 8] == 0) {
      k += forward ? 7 - slot % 8 : slot % 8;
      continue;
    }
    if (!TORVSmallRecordPage::IsUsedIn(data, slot)) continue;
    const std::uint8_t* disk = TORVSmallRecordPage::SlotIn(data, m, FDiskRecordBufferSize, slot);
    if (converted) {
      DiskToMemory(disk, converted);
      disk = converted;
    }
    if (pretest && pretest->Test(pretest->Context, disk) == TORVRecordTestResult::No) continue;
    if (!visit(TORVPageItemID{page->FPageNo, static_cast<std::uint16_t>(slot)}, disk)) return true;
  }
  return false;
}

std::int32_t TORVDiskRecordManager::CompareRecordID(const TORVPageItemID& a, const TORVPageItemID& b) {
  if (a.PageNo != b.PageNo) return a.PageNo > b.PageNo ? 1 : -1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo > b.PageItemNo ? 1 : -1;
  return 0;
}

std::int64_t TORVDiskRecordManager::GetApproximateRecNo(std::int32_t, const TORVPageItemID&) {
  return FRecordCount <= 0 ? 0 : std::max<std::int64_t>(1, FRecordCount / 2);
}

void TORVDiskRecordManager::SetRecNo(std::int32_t sessionID, TORVPageItemID& recordID, std::int64_t recNo) {
  std::int32_t pageNo = 0, onPage = 0;
  FRecordPageIndex.GetRecordByRecNo(sessionID, recNo - 1, pageNo, onPage);
  TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, pageNo, true, ptTableRecord));
  TORVSmallRecordPage(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize).GetRecordID(onPage, recordID);
}

std::int64_t TORVDiskRecordManager::GetRecNo(std::int32_t sessionID, const TORVPageItemID& recordID) {
  std::int64_t onPage = 0;
  {
    TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, recordID.PageNo, true, ptTableRecord));
    onPage = TORVSmallRecordPage(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize).GetRecNoOnPage(recordID);
  }
  std::int64_t recNo = 0;
  FRecordPageIndex.GetRecNoByRecord(sessionID, recordID.PageNo, static_cast<std::int32_t>(onPage), recNo);
  return recNo + 1;
}

void TORVDiskRecordManager::RebuildRecordPageIndex(std::int32_t sessionID) {
  FRecordPageIndex.CreateIndex(sessionID);
  FRecordCount = 0;
  const std::int32_t pages = LPageManager->GetPageCount();
  for (std::int32_t p = 1; p < pages; ++p) {
    std::int64_t count = 0;
    try {
      TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, p, true, ptTableRecord));
      if (!IsRecordPageValid(page.Get())) continue;
      count = TORVSmallRecordPage(page.Get(), FMaxRecordsOnPage, FDiskRecordBufferSize).GetRecordCount();
    } catch (const EORVException&) {
      continue;  // not a record page, or not readable: not part of the table
    }
    if (count == 0) continue;
    FRecordPageIndex.AddRecord(sessionID, p, static_cast<std::int32_t>(count));
    FRecordCount += count;
  }
}
