/*
 * Decides page by page whether a temporary page lives in memory or in the file, and keeps the
 * numbers of file pages in FFilePages. InternalAddPage makes that choice once; removing, reading
 * and writing look the number up there and either pass the page to TORVMemoryPageManager or work
 * on the file. The file itself is created by the first page that needs it.
 */
#include "db/storage/ORVTempEnginePages.h"

#include <algorithm>
#include <cstdio>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"
#include "platform/os/File.h"
#include "platform/os/KnownFolders.h"

std::int32_t ORVTemporaryMemoryPageLimit(std::int64_t freeMemory) {
  // With 409,600 bytes free a tenth is 40,960, which makes 10 pages; a negative or very small
  // amount still ends as 1.
  const std::int64_t pages = std::max<std::int64_t>(freeMemory, 0) / 10 / ORVMemoryPageSize;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(pages, 1, ORVMaxTemporaryMemoryPages));
}

TORVTemporaryPageManager::TORVTemporaryPageManager(bool disableTempFiles)
    : FMaxMemoryPageCount(ORVTemporaryMemoryPageLimit(MemoryManager->GetFreeMemorySize())),
      FDisableTempFiles(disableTempFiles) {}

TORVTemporaryPageManager::~TORVTemporaryPageManager() = default;

void TORVTemporaryPageManager::CreatePageFile() {
  const std::string path = os::CreateTempFile({}, "kv58pages");
  FTempPageFile = std::make_unique<os::File>(path, os::Access::ReadWrite, os::Share::Exclusive);
  // Unnamed from the start: nothing is left behind, whatever ends the process.
  std::remove(path.c_str());
}

void TORVTemporaryPageManager::InternalAddPage(TORVPage* page) {
  if (FDisableTempFiles || FAllocatedPageCount < FMaxMemoryPageCount) {
    TORVMemoryPageManager::InternalAddPage(page);
    // The memory manager may hand back a freed number, so the count only ever rises to the highest
    // number plus one and a later file page cannot collide with a memory page.
    FAllocatedPageCount = std::max(FAllocatedPageCount, page->FPageNo + 1);
    return;
  }
  if (!FTempPageFile) CreatePageFile();
  const std::int32_t pageNo = FAllocatedPageCount++;
  const std::int64_t needed = std::int64_t{FAllocatedPageCount} * ORVMemoryPageSize;
  // For 101 pages needed is 413,696 bytes and the file grows to 620,544, so pages up to number 150
  // need no further resize.
  if (FTempPageFile->Size() < needed) FTempPageFile->SetSize(needed * 3 / 2);
  FFilePages.insert(pageNo);
  page->FPageNo = pageNo;
  page->AllocPageBuffer();
  ++FPageCount;
}

void TORVTemporaryPageManager::InternalRemovePage(std::int32_t pageNo) {
  if (IsFilePage(pageNo)) {
    FFilePages.erase(pageNo);
    --FPageCount;
    return;
  }
  TORVMemoryPageManager::InternalRemovePage(pageNo);
}

bool TORVTemporaryPageManager::InternalReadPage(TORVPage* page) {
  if (!IsFilePage(page->FPageNo)) return TORVMemoryPageManager::InternalReadPage(page);
  if (!FTempPageFile)
    throw EORVException(ORVErCannotReadTemporaryPage, "Cannot read temporary page %d: no page file", {page->FPageNo});
  if (!page->FPageBuffer) page->AllocPageBuffer();
  FTempPageFile->ReadExactAt(std::int64_t{page->FPageNo} * ORVMemoryPageSize, page->FPageBuffer, ORVMemoryPageSize);
  return true;
}

void TORVTemporaryPageManager::InternalWritePage(TORVPage* page) {
  if (!IsFilePage(page->FPageNo)) return TORVMemoryPageManager::InternalWritePage(page);
  if (!FTempPageFile) throw EORVException(ORVErInternalWritePageNilTempPageFile, "Page allocation not released");
  FTempPageFile->WriteAt(std::int64_t{page->FPageNo} * ORVMemoryPageSize, page->FPageBuffer, ORVMemoryPageSize);
}
