// The memory page manager: 4096-byte pages without a page header, kept in
// process memory. It is the page store of memory tables' indexes and of
// the temporary indexes of disk tables, and the B-tree's test bed.
//
// Page numbers are reused: a new page takes the lowest free number. A
// page's buffer lives as long as the manager; pages read from it work on
// the stored buffer directly, so a committed write is a no-op unless the
// page object had to take a private (enlarged) copy.
//
// Changes are made in place and cannot be undone: cancelling a session's
// changes stores them like ApplyChanges. Giving back the pages the session
// added would free pages a tree still links to; the owner of the tree
// (an index rebuilt after a rollback, or a memory table whose records are
// not transactional either) frees what it no longer uses.
//
// Stream form (little-endian): allocated page count i32, last allocated page
// number i32, growth step i32, page size u16, page header size u16, page
// count i32, the allocation map in the bit array's stream form, then every
// covered page (page size bytes each) in page-number order.
//
// Ownership: the manager owns every page buffer.
// Threads: none of its own; the table data serialises callers.
// Failure: EORVException 10392 / 10393 "Page allocation not released" for a
// read or write of a number not in use; 10362-10368 (save) and 10369-10375
// (load) for short stream transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVPageCache.h"

class TStream;

constexpr int ORVMemoryPageSize = 4096;

class TORVMemoryPageManager : public TORVPageManager {
 public:
  explicit TORVMemoryPageManager(std::int32_t cacheCapacity = -1);
  ~TORVMemoryPageManager() override;

  // Stores the changes: pages changed in place cannot be restored.
  void CancelChanges(std::int32_t sessionID) override;

  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);

  std::int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  bool IsPageAllocated(std::int32_t pageNo) const;

 protected:
  void InternalAddPage(TORVPage* page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TORVPage* page) override;
  void InternalWritePage(TORVPage* page) override;

 private:
  void CheckAllocated(std::int32_t pageNo, int nativeError) const;
  std::uint8_t* NewBuffer() const;

  TORVBitsArray FAllocatedPageMap;
  std::int32_t FAllocatedPageCount = 0;
  std::int32_t FAllocateBy = 50;
  std::int32_t LastAllocatedPageNo = -1;
  std::vector<std::unique_ptr<std::uint8_t[]>> FDataPtrs;
};
