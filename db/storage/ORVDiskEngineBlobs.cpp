#include "db/storage/ORVDiskEngineBlobs.h"

#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngineManagers.h"

namespace {
constexpr int kHandleOffset = 6;  // the cache handle follows the address
}

TORVDiskBlobManager::TORVDiskBlobManager(TORVPageManager* pageManager, const TORVFieldDefs* fieldDefs)
    : LPageManager(pageManager), LFieldDefs(fieldDefs), FBlobPageIndex(pageManager) {}

TORVDiskBlobManager::~TORVDiskBlobManager() = default;

bool TORVDiskBlobManager::HasBlobFields() const {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) return true;
  return false;
}

TORVPageItemID TORVDiskBlobManager::Address(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const {
  const std::uint8_t* p = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset;
  return {LoadLE<std::int32_t>(p), LoadLE<std::uint16_t>(p + 4)};
}

void TORVDiskBlobManager::SetAddress(std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                     const TORVPageItemID& address) const {
  std::uint8_t* p = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset;
  StoreLE(p, address.PageNo);
  StoreLE(p + 4, address.PageItemNo);
}

TORVDiskBLOBCache* TORVDiskBlobManager::Cache(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const {
  const auto handle =
      LoadLE<std::uint32_t>(recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset + kHandleOffset);
  auto it = FBlobCaches.find(handle);
  return it == FBlobCaches.end() ? nullptr : it->second.get();
}

TORVDiskBLOBCache* TORVDiskBlobManager::CreateCache(std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  while (FNextHandle == 0 || FBlobCaches.count(FNextHandle)) ++FNextHandle;
  const std::uint32_t handle = FNextHandle++;
  auto& cache = FBlobCaches[handle];
  cache = std::make_unique<TORVDiskBLOBCache>();
  StoreLE(recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset + kHandleOffset, handle);
  return cache.get();
}

void TORVDiskBlobManager::FreeCache(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force) {
  std::uint8_t* at = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset + kHandleOffset;
  auto it = FBlobCaches.find(LoadLE<std::uint32_t>(at));
  if (it == FBlobCaches.end() || (it->second->Modified && !force)) return;
  FBlobCaches.erase(it);
  StoreLE<std::uint32_t>(at, 0);
}

bool TORVDiskBlobManager::IsNull(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const {
  return CheckNullFlag(fieldNo, recordBuffer);
}

const TORVDiskBLOBCache* TORVDiskBlobManager::ReadBlob(std::int32_t sessionID, std::uint8_t* recordBuffer,
                                                       std::int32_t fieldNo) {
  if (IsNull(recordBuffer, fieldNo)) return nullptr;
  if (TORVDiskBLOBCache* cache = Cache(recordBuffer, fieldNo)) return cache;
  const TORVPageItemID address = Address(recordBuffer, fieldNo);
  if (!ORVHasStoredBlob(address)) return nullptr;
  TORVDiskBLOBCache value;
  InternalReadBlob(sessionID, value, address);
  TORVDiskBLOBCache* cache = CreateCache(recordBuffer, fieldNo);
  *cache = std::move(value);
  return cache;
}

void TORVDiskBlobManager::SetBlob(std::uint8_t* recordBuffer, std::int32_t fieldNo, std::int32_t numBlocks,
                                  std::int64_t uncompressedSize, const std::uint8_t* data, std::int64_t size) {
  FreeCache(recordBuffer, fieldNo, true);
  TORVDiskBLOBCache* cache = CreateCache(recordBuffer, fieldNo);
  cache->NumBlocks = numBlocks;
  cache->UncompressedSize = uncompressedSize;
  cache->Modified = true;
  if (size > 0) cache->BlobData.assign(data, data + size);
  SetNullFlag(uncompressedSize == 0, fieldNo, recordBuffer);
}

void TORVDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(std::int32_t sessionID, std::uint8_t* recordBuffer,
                                                            const std::uint8_t*& data,
                                                            TORVPartialTemporaryBLOBDescriptor& descriptor,
                                                            std::int32_t fieldNo) {
  descriptor = {};
  data = nullptr;
  if (IsNull(recordBuffer, fieldNo)) return;
  const TORVDiskBLOBCache* cache = ReadBlob(sessionID, recordBuffer, fieldNo);
  if (!cache) throw EORVException(20291, "Cannot read BLOB field value");
  descriptor = {cache->NumBlocks, cache->UncompressedSize, static_cast<std::int64_t>(cache->BlobData.size())};
  data = cache->BlobData.empty() ? nullptr : cache->BlobData.data();
}

void TORVDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(std::uint8_t* recordBuffer, const std::uint8_t* data,
                                                            const TORVPartialTemporaryBLOBDescriptor& descriptor,
                                                            std::int32_t fieldNo) {
  SetBlob(recordBuffer, fieldNo, descriptor.NumBlocks, descriptor.UncompressedSize, data, descriptor.CompressedSize);
  SetNullFlag(descriptor.CompressedSize == 0, fieldNo, recordBuffer);
}

void TORVDiskBlobManager::WriteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                    bool deleteOld) {
  TORVDiskBLOBCache* cache = Cache(recordBuffer, fieldNo);
  if (!cache || !cache->Modified) return;
  TORVPageItemID address = Address(recordBuffer, fieldNo);
  if (!deleteOld) address = ORVNoBlobAddress();
  if (ORVHasStoredBlob(address)) {
    InternalDeleteBlob(sessionID, address);
    address = ORVNoBlobAddress();
  }
  if (cache->UncompressedSize > 0) address = InternalWriteBlob(sessionID, *cache);
  SetAddress(recordBuffer, fieldNo, address);
  cache->Modified = false;
  FreeCache(recordBuffer, fieldNo, false);
}

void TORVDiskBlobManager::WriteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer, bool deleteOld) {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) WriteBlob(sessionID, recordBuffer, i, deleteOld);
}

void TORVDiskBlobManager::DeleteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  if (IsNull(recordBuffer, fieldNo)) return;
  const TORVPageItemID address = Address(recordBuffer, fieldNo);
  if (ORVHasStoredBlob(address)) InternalDeleteBlob(sessionID, address);
  if (TORVDiskBLOBCache* cache = Cache(recordBuffer, fieldNo)) cache->Modified = false;
}

void TORVDiskBlobManager::DeleteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) DeleteBlob(sessionID, recordBuffer, i);
}

void TORVDiskBlobManager::ClearBlobInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force) {
  if (recordBuffer) FreeCache(recordBuffer, fieldNo, force);
}

void TORVDiskBlobManager::Empty(std::int32_t sessionID, TORVBaseRecordManager& records) {
  if (!HasBlobFields()) return;
  std::vector<std::uint8_t> record(records.FRecordBufferSize, 0);
  TORVNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  info.RecordBuffer = record.data();
  for (;;) {
    records.GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) break;
    DeleteBlobs(sessionID, record.data());
  }
  FBlobPageIndex.EmptyIndex(sessionID);
}

void TORVDiskBlobManager::Delete(std::int32_t sessionID, TORVBaseRecordManager& records) {
  if (!HasBlobFields()) return;
  Empty(sessionID, records);
  FBlobPageIndex.DropIndex(sessionID);
}

void TORVDiskBlobManager::ReadSmall(std::int32_t sessionID, TORVDiskBLOBCache& cache, const TORVPageItemID& address) {
  TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, address.PageNo, true, ptTableBlob));
  if (!TORVSmallBlobPage(page.Get()).ReadBlob(cache, address)) throw EORVException(20162, "Cannot read BLOB field value");
}

void TORVDiskBlobManager::InternalReadBlob(std::int32_t sessionID, TORVDiskBLOBCache& cache,
                                           const TORVPageItemID& address) {
  if (address.PageItemNo == ORVLargeBlobID) return InternalReadLargeBlob(*LPageManager, sessionID, address, cache);
  if (address.PageItemNo != ORVAmbiguousBlobID) return ReadSmall(sessionID, cache, address);
  // Older files gave small BLOBs ID 255 too: the page decides, and the
  // other kind is tried when the first fails.
  const bool large = IsProbablyLargeBlob(*LPageManager, sessionID, address);
  try {
    large ? InternalReadLargeBlob(*LPageManager, sessionID, address, cache) : ReadSmall(sessionID, cache, address);
  } catch (const EORVException&) {
    large ? ReadSmall(sessionID, cache, address) : InternalReadLargeBlob(*LPageManager, sessionID, address, cache);
  }
}

TORVPageItemID TORVDiskBlobManager::InternalWriteBlob(std::int32_t sessionID, const TORVDiskBLOBCache& cache) {
  const auto size = static_cast<std::int64_t>(cache.BlobData.size());
  const std::int32_t d = LPageManager->PageDataSize();
  if (!IsSmallBlob(size, d)) return InternalWriteLargeBlob(*LPageManager, sessionID, cache);
  const auto entry = static_cast<std::int32_t>(size + ORVBlobHeaderSize);
  std::int32_t pageNo = 0;
  TORVPage* page = FBlobPageIndex.FindPageForNewBlob(sessionID, entry, pageNo)
                       ? LPageManager->GetPage(sessionID, pageNo, true, ptTableBlob)
                       : LPageManager->AddPage(sessionID, ptTableBlob);
  TORVHeldPage held(*LPageManager, page);
  TORVSmallBlobPage blobs(page);
  const std::int32_t end = blobs.EndOfEntries();
  if (end + entry > d)
    throw EORVException(20290,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        "SizeInBlobPageIndex=%d",
                        {static_cast<std::int32_t>(blobs.GetBlobCount()), end, entry, d,
                         FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, page->FPageNo)});
  TORVPageItemID address;
  blobs.AddBlob(cache, address);
  FBlobPageIndex.AddBlob(sessionID, entry, page->FPageNo);
  return address;
}

void TORVDiskBlobManager::DeleteSmall(std::int32_t sessionID, const TORVPageItemID& address) {
  std::int32_t entry = 0;
  bool emptied = false;
  {
    TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, address.PageNo, true, ptTableBlob));
    TORVSmallBlobPage blobs(page.Get());
    entry = blobs.DeleteBlob(address);
    emptied = blobs.GetBlobCount() == 0;
  }
  if (emptied) LPageManager->RemovePage(sessionID, address.PageNo);
  FBlobPageIndex.DeleteBlob(sessionID, entry, address.PageNo);
}

void TORVDiskBlobManager::InternalDeleteBlob(std::int32_t sessionID, const TORVPageItemID& address) {
  if (address.PageItemNo == ORVLargeBlobID) return InternalDeleteLargeBlob(*LPageManager, sessionID, address);
  if (address.PageItemNo != ORVAmbiguousBlobID) return DeleteSmall(sessionID, address);
  const bool large = IsProbablyLargeBlob(*LPageManager, sessionID, address);
  try {
    large ? InternalDeleteLargeBlob(*LPageManager, sessionID, address) : DeleteSmall(sessionID, address);
  } catch (const EORVException&) {
    large ? DeleteSmall(sessionID, address) : InternalDeleteLargeBlob(*LPageManager, sessionID, address);
  }
}
