// The temporary page manager: 4096-byte pages without a header, held in
// memory up to a limit and in an unnamed temporary file beyond it. It holds
// the pages of disk tables' temporary indexes and of temporary tables.
//
// Pages are numbered together: while fewer than the limit have been
// numbered the memory page manager holds them (reusing freed numbers);
// after that every new page gets the next number above all earlier ones
// and lives in the file at byte offset number * 4096. File page numbers are
// never reused; the file grows by half again when it is too short.
//
// The limit is a tenth of the free memory in pages, computed in 64 bits and
// capped at ORVMaxTemporaryMemoryPages; tests may set it.
//
// Ownership: owns its memory pages and the file (removed when the manager
// goes). Threads: the table data's lock serialises callers. Errors: the
// memory page manager's for a page number not in use, 10397 / 30482 for a
// file page without a file; os errors of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "db/storage/ORVMemPageManager.h"

namespace os {
class File;
}

// 4 GiB of pages: far above what a tenth of a desktop's memory gives, low
// enough that page numbers and file offsets never overflow.
constexpr std::int64_t ORVMaxTemporaryMemoryPages = std::int64_t{1} << 20;

// A tenth of `freeMemory` in 4096-byte pages, within 1..the cap.
std::int32_t ORVTemporaryMemoryPageLimit(std::int64_t freeMemory);

class TORVTemporaryPageManager : public TORVMemoryPageManager {
 public:
  explicit TORVTemporaryPageManager(bool disableTempFiles);
  ~TORVTemporaryPageManager() override;

  // Pages numbered from now on beyond `pages` go to the file.
  void SetMaxMemoryPageCount(std::int32_t pages) { FMaxMemoryPageCount = pages; }
  std::int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  bool HasPageFile() const { return FTempPageFile != nullptr; }
  std::int64_t FilePageCount() const { return static_cast<std::int64_t>(FFilePages.size()); }

 protected:
  void InternalAddPage(TORVPage* page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TORVPage* page) override;
  void InternalWritePage(TORVPage* page) override;

 private:
  bool IsFilePage(std::int32_t pageNo) const { return FFilePages.count(pageNo) != 0; }
  void CreatePageFile();

  std::unique_ptr<os::File> FTempPageFile;
  std::set<std::int32_t> FFilePages;      // numbers held by the file
  std::int32_t FAllocatedPageCount = 0;   // numbers handed out: the next file page's
  std::int32_t FMaxMemoryPageCount = 0;
  bool FDisableTempFiles;
};
