/*
 * Moves BLOB field values between record buffers, caches in memory and BLOB pages. A record holds
 * an address and a cache handle: reading turns the address into a cache, while setting a value
 * puts a modified cache behind the handle and leaves the address alone. WriteBlob later stores
 * that cache and puts the resulting address in the buffer, so a new value reaches the pages only
 * through it. Stored size decides between a page shared with other BLOBs, whose space the
 * BLOB-page index tracks, and pages of its own. Emptying the table and listing its pages both walk
 * the records, since only they name the large BLOBs.
 */
#include "db/storage/ORVDiskEngineBlobs.h"

#include <cstring>
#include <functional>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngineManagers.h"

namespace {
// The page number takes bytes 0 to 3 and the item number bytes 4 and 5, so the handle fills bytes
// 6 to 9.
constexpr int kHandleOffset = 6;  // the cache handle follows the address
}

TORVDiskBlobManager::TORVDiskBlobManager(TORVPageManager* pageManager, TORVBaseRecordManager* recordManager,
                                         const TORVFieldDefs* fieldDefs)
    : LPageManager(pageManager), LFieldDefs(fieldDefs), LRecordManager(recordManager), FBlobPageIndex(pageManager) {}

TORVDiskBlobManager::~TORVDiskBlobManager() = default;

// Lets Empty, Delete and AddOwnedPages return before they touch the index or walk the records of a
// table without BLOB fields.
bool TORVDiskBlobManager::HasBlobFields() const {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) return true;
  return false;
}

void TORVDiskBlobManager::GetBlobInfo(const std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                      TORVPageItemID& address, TORVDiskBLOBCache*& cache) const {
  const std::uint8_t* p = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset;
  address = {LoadLE<std::int32_t>(p), LoadLE<std::uint16_t>(p + 4)};
  // The handle is looked up, not followed as a pointer. CreateBlobCache never hands out 0, so a
  // zeroed handle finds no entry.
  auto it = FBlobCacheList.find(LoadLE<std::uint32_t>(p + kHandleOffset));
  cache = it == FBlobCacheList.end() ? nullptr : it->second.get();
}

// Writes the 6 address bytes only. The handle after them must survive, because WriteBlob still
// frees the cache through it after setting the address.
void TORVDiskBlobManager::SetBlobInfo(std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                      const TORVPageItemID& address) const {
  std::uint8_t* p = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset;
  StoreLE(p, address.PageNo);
  StoreLE(p + 4, address.PageItemNo);
}

// Skips 0 and every handle still in the table, which matters once the 32-bit counter wraps: after
// 0xFFFFFFFF come 0, which is passed over, and 1, which is passed over too while its cache lives.
// The new handle overwrites the one in the buffer, so callers first make sure that the field has
// no listed cache; otherwise the old one would stay in the table with this buffer no longer
// leading to it.
TORVDiskBLOBCache* TORVDiskBlobManager::CreateBlobCache(std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  while (FNextHandle == 0 || FBlobCacheList.count(FNextHandle)) ++FNextHandle;
  const std::uint32_t handle = FNextHandle++;
  auto& cache = FBlobCacheList[handle];
  cache = std::make_unique<TORVDiskBLOBCache>();
  StoreLE(recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset + kHandleOffset, handle);
  return cache.get();
}

// Without force, a modified cache stays listed and keeps its handle, so an unwritten value is not
// lost. The handle is zeroed only when an entry is really erased.
void TORVDiskBlobManager::FreeBlobCache(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force) {
  std::uint8_t* at = recordBuffer + LFieldDefs->GetFieldDef(fieldNo)->FMemoryOffset + kHandleOffset;
  auto it = FBlobCacheList.find(LoadLE<std::uint32_t>(at));
  if (it == FBlobCacheList.end() || (it->second->Modified && !force)) return;
  FBlobCacheList.erase(it);
  StoreLE<std::uint32_t>(at, 0);
}

void TORVDiskBlobManager::SetNewBlobValue(std::uint8_t* recordBuffer, std::int32_t fieldNo, TORVDiskBLOBCache value,
                                          bool isNull) {
  // Forced, since the new value replaces even an unwritten one. The address is left as it is: an
  // update's WriteBlob needs it to find and delete the BLOB stored before.
  FreeBlobCache(recordBuffer, fieldNo, true);
  *CreateBlobCache(recordBuffer, fieldNo) = std::move(value);
  SetNullFlag(isNull, fieldNo, recordBuffer);
}

bool TORVDiskBlobManager::IsNull(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const {
  return CheckNullFlag(fieldNo, recordBuffer);
}

const TORVDiskBLOBCache* TORVDiskBlobManager::ReadBlob(std::int32_t sessionID, std::uint8_t* recordBuffer,
                                                       std::int32_t fieldNo) {
  if (IsNull(recordBuffer, fieldNo)) return nullptr;
  TORVPageItemID address;
  TORVDiskBLOBCache* cache = nullptr;
  GetBlobInfo(recordBuffer, fieldNo, address, cache);
  // The cache goes before the address, as it may hold a newer value that is not yet written. With
  // neither, the result is nullptr, which the copying callers turn into an error for a non-null
  // field.
  if (cache || !ORVHasStoredBlob(address)) return cache;
  // Read into a local value first: if the read raises, no empty cache is left behind the handle to
  // pass for the field's value.
  TORVDiskBLOBCache value;
  InternalReadBlob(sessionID, value, address);
  cache = CreateBlobCache(recordBuffer, fieldNo);
  *cache = std::move(value);
  return cache;
}

void TORVDiskBlobManager::StreamToBlobCache(TORVStream& stream, TORVDiskBLOBCache& cache) {
  cache.BlobData.resize(static_cast<std::size_t>(stream.Size()));
  const auto size = static_cast<std::int64_t>(cache.BlobData.size());
  // The whole stream is taken, wherever its position stood. An empty stream is valid and skips the
  // read.
  stream.SetPosition(0);
  if (size > 0 && stream.Read(cache.BlobData.data(), size) != size)
    throw EORVException(ORVErInvalidBlobFieldSize, "Invalid blob field size");
}

// Writes at the stream's current position, without rewinding or truncating it; an empty value
// writes nothing.
void TORVDiskBlobManager::BlobCacheToStream(const TORVDiskBLOBCache& cache, TORVStream& stream) {
  if (!cache.BlobData.empty()) stream.Write(cache.BlobData.data(), static_cast<std::int64_t>(cache.BlobData.size()));
}

void TORVDiskBlobManager::CopyBlobFromRecordBufferToStream(std::int32_t sessionID, std::uint8_t* recordBuffer,
                                                           TORVStream& stream, TORVBLOBDescriptor& descriptor,
                                                           std::int32_t fieldNo) {
  // Set before the null test, so a null field returns zeros and not what the caller's descriptor
  // held.
  descriptor.NumBlocks = 0;
  descriptor.UncompressedSize = 0;
  if (IsNull(recordBuffer, fieldNo)) return;
  const TORVDiskBLOBCache* cache = ReadBlob(sessionID, recordBuffer, fieldNo);
  if (!cache)
    throw EORVException(ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream,
                        "Cannot read BLOB field value");
  BlobCacheToStream(*cache, stream);
  descriptor.NumBlocks = cache->NumBlocks;
  descriptor.UncompressedSize = cache->UncompressedSize;
}

void TORVDiskBlobManager::CopyBlobFromStreamToRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                                           const TORVBLOBDescriptor& descriptor,
                                                           TORVStream& storedBytes) {
  // Read before the old value goes, so a short stream leaves the field as
  // it was.
  TORVDiskBLOBCache value{static_cast<std::int32_t>(descriptor.NumBlocks), descriptor.UncompressedSize, true, {}};
  StreamToBlobCache(storedBytes, value);
  // The plain size alone decides null: with an UncompressedSize of 0 the field becomes null even
  // if the stream held bytes, and WriteBlob then stores none of them.
  SetNewBlobValue(recordBuffer, fieldNo, std::move(value), descriptor.UncompressedSize == 0);
}

void TORVDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(std::int32_t sessionID, std::uint8_t* recordBuffer,
                                                            const std::uint8_t*& data,
                                                            TORVPartialTemporaryBLOBDescriptor& descriptor,
                                                            std::int32_t fieldNo) {
  descriptor = {};
  data = nullptr;
  if (IsNull(recordBuffer, fieldNo)) return;
  const TORVDiskBLOBCache* cache = ReadBlob(sessionID, recordBuffer, fieldNo);
  if (!cache)
    throw EORVException(ORVErCannotReadBLOBFieldValueInGetDirectBlobInfoFromRecordBuffer,
                        "Cannot read BLOB field value");
  descriptor = {cache->NumBlocks, cache->UncompressedSize, static_cast<std::int64_t>(cache->BlobData.size())};
  // data() of an empty vector may be non-null, so zero stored bytes are given as nullptr
  // explicitly.
  data = cache->BlobData.empty() ? nullptr : cache->BlobData.data();
}

void TORVDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(std::uint8_t* recordBuffer, const std::uint8_t* data,
                                                            const TORVPartialTemporaryBLOBDescriptor& descriptor,
                                                            std::int32_t fieldNo) {
  // The bytes are copied into the new cache, so the source's cache may be cleared afterwards.
  // Modified is set to make WriteBlob store them.
  TORVDiskBLOBCache value{descriptor.NumBlocks, descriptor.UncompressedSize, true, {}};
  if (descriptor.CompressedSize > 0) value.BlobData.assign(data, data + descriptor.CompressedSize);
  // Here the stored size decides null, not the plain size as in CopyBlobFromStreamToRecordBuffer.
  SetNewBlobValue(recordBuffer, fieldNo, std::move(value), descriptor.CompressedSize == 0);
}

void TORVDiskBlobManager::WriteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                    bool deleteOld) {
  TORVPageItemID address;
  TORVDiskBLOBCache* cache = nullptr;
  GetBlobInfo(recordBuffer, fieldNo, address, cache);
  if (IsNull(recordBuffer, fieldNo)) {
    // A null field stores no BLOB, however it became null (its null flag
    // set, as SQL's SET f = NULL and a cleared field do, or an empty value
    // written): an update frees the one the record stored before; an
    // insert's address names another record's BLOB and is only dropped.
    if (deleteOld && ORVHasStoredBlob(address)) InternalDeleteBlob(sessionID, address);
    // Cleared so that the buffer no longer names a BLOB that was just deleted or that belongs to
    // another record.
    SetBlobInfo(recordBuffer, fieldNo, ORVNoBlobAddress());
    if (cache) cache->Modified = false;
    FreeBlobCache(recordBuffer, fieldNo, true);
    return;
  }
  if (!cache || !cache->Modified) return;
  // Must come before the delete below, which would otherwise remove the BLOB of the record this
  // one was copied from.
  if (!deleteOld) address = ORVNoBlobAddress();
  // The old BLOB goes first, so the index already counts its space as free when a page is sought
  // for the new value.
  if (ORVHasStoredBlob(address)) {
    InternalDeleteBlob(sessionID, address);
    address = ORVNoBlobAddress();
  }
  // A plain size of 0 stores no BLOB, and the address stays at page -1.
  if (cache->UncompressedSize > 0) address = InternalWriteBlob(sessionID, *cache);
  SetBlobInfo(recordBuffer, fieldNo, address);
  // Cleared before the unforced free, which would keep a cache still marked as modified.
  cache->Modified = false;
  FreeBlobCache(recordBuffer, fieldNo, false);
}

void TORVDiskBlobManager::WriteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer, bool deleteOld) {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) WriteBlob(sessionID, recordBuffer, i, deleteOld);
}

void TORVDiskBlobManager::DeleteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo) {
  // WriteBlob leaves a null field without an address, so there is nothing to delete.
  if (IsNull(recordBuffer, fieldNo)) return;
  TORVPageItemID address;
  TORVDiskBLOBCache* cache = nullptr;
  GetBlobInfo(recordBuffer, fieldNo, address, cache);
  if (ORVHasStoredBlob(address)) InternalDeleteBlob(sessionID, address);
  // The cache stays listed, but a later WriteBlob no longer stores it and an unforced clear can
  // free it.
  if (cache) cache->Modified = false;
}

void TORVDiskBlobManager::DeleteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i)
    if (IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType)) DeleteBlob(sessionID, recordBuffer, i);
}

// A null buffer is accepted here and does nothing; FreeBlobCache reads the buffer without a test.
void TORVDiskBlobManager::ClearBlobInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force) {
  if (recordBuffer) FreeBlobCache(recordBuffer, fieldNo, force);
}

// Every call of the visitor gets the same buffer, overwritten by the next record, so it must copy
// what it wants to keep. The walk ends at the first result other than grrOK.
void TORVDiskBlobManager::ForEachRecord(std::int32_t sessionID, const std::function<void(std::uint8_t*)>& visit) {
  std::vector<std::uint8_t> record(LRecordManager->FRecordBufferSize, 0);
  TORVNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  info.RecordBuffer = record.data();
  for (;;) {
    LRecordManager->GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) break;
    visit(record.data());
  }
}

// Needs the records still readable, as their addresses lead to the BLOBs. The index is emptied
// last because each small-BLOB delete updates it. The stored records are not rewritten and still
// hold the old addresses afterwards.
void TORVDiskBlobManager::Empty(std::int32_t sessionID) {
  if (!HasBlobFields()) return;
  ForEachRecord(sessionID, [&](std::uint8_t* record) { DeleteBlobs(sessionID, record); });
  FBlobPageIndex.EmptyIndex(sessionID);
}

void TORVDiskBlobManager::AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages) {
  if (!HasBlobFields()) return;
  FBlobPageIndex.AddOwnedPages(sessionID, pages);
  ForEachRecord(sessionID, [&](std::uint8_t* record) {
    for (std::int32_t i = 0; i < LFieldDefs->GetCount(); ++i) {
      if (!IsBLOBFieldType(LFieldDefs->GetFieldDef(i)->FBaseFieldType) || IsNull(record, i)) continue;
      TORVPageItemID address;
      TORVDiskBLOBCache* cache = nullptr;
      GetBlobInfo(record, i, address, cache);
      if (!ORVHasStoredBlob(address)) continue;
      // Small BLOBs are passed over: the index has already given their pages, and several records
      // can share one, which would list it repeatedly. A large BLOB with 3 data pages and 1 list
      // page adds 4 numbers.
      if (address.PageItemNo == ORVLargeBlobID ||
          (address.PageItemNo == ORVAmbiguousBlobID && IsProbablyLargeBlob(*LPageManager, sessionID, address))) {
        const std::vector<std::int32_t> large = LargeBlobPages(*LPageManager, sessionID, address);
        pages.insert(pages.end(), large.begin(), large.end());
      }
    }
  });
}

void TORVDiskBlobManager::Delete(std::int32_t sessionID) {
  if (!HasBlobFields()) return;
  // Before DropIndex, since deleting small BLOBs still needs the index.
  Empty(sessionID);
  FBlobPageIndex.DropIndex(sessionID);
}

void TORVDiskBlobManager::InternalReadSmallBlob(std::int32_t sessionID, TORVDiskBLOBCache& cache,
                                                const TORVPageItemID& address) {
  TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, address.PageNo, true, ptTableBlob));
  // ReadBlob answers False for an ID that is not on the page. Raising here also lets
  // InternalReadBlob go on to the large kind for ID 255.
  if (!TORVSmallBlobPage(page.Get()).ReadBlob(cache, address))
    throw EORVException(ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream,
                        "Cannot read BLOB field value");
}

void TORVDiskBlobManager::InternalReadBlob(std::int32_t sessionID, TORVDiskBLOBCache& cache,
                                           const TORVPageItemID& address) {
  const auto readSmall = [&] { InternalReadSmallBlob(sessionID, cache, address); };
  const auto readLarge = [&] { InternalReadLargeBlob(*LPageManager, sessionID, address, cache); };
  if (address.PageItemNo == ORVLargeBlobID) return readLarge();
  if (address.PageItemNo != ORVAmbiguousBlobID) return readSmall();
  // Older files gave small BLOBs ID 255 too: the page decides, and the
  // other kind is tried when the first fails.
  const bool large = IsProbablyLargeBlob(*LPageManager, sessionID, address);
  // Only an EORVException leads to the second attempt; an error from that one goes to the caller.
  try {
    large ? readLarge() : readSmall();
  } catch (const EORVException&) {
    large ? readSmall() : readLarge();
  }
}

TORVPageItemID TORVDiskBlobManager::InternalWriteBlob(std::int32_t sessionID, const TORVDiskBLOBCache& cache) {
  // With 4096 data bytes, for example, 4071 stored bytes are small (4071 + 22 + 2 = 4095), while
  // 4072 reach 4096 and are written as a large BLOB.
  if (IsSmallBlob(static_cast<std::int64_t>(cache.BlobData.size()), LPageManager->PageDataSize()))
    return InternalWriteSmallBlob(sessionID, cache);
  return InternalWriteLargeBlob(*LPageManager, sessionID, cache);
}

TORVPageItemID TORVDiskBlobManager::InternalWriteSmallBlob(std::int32_t sessionID, const TORVDiskBLOBCache& cache) {
  const std::int32_t d = LPageManager->PageDataSize();
  // Header included: 100 stored bytes make an entry of 122. The page search, the fit test and the
  // index all use this figure, and must agree on it.
  const auto entry = static_cast<std::int32_t>(cache.BlobData.size() + ORVBlobHeaderSize);
  std::int32_t pageNo = 0;
  TORVPage* page = FBlobPageIndex.FindPageForNewBlob(sessionID, entry, pageNo)
                       ? LPageManager->GetPage(sessionID, pageNo, true, ptTableBlob)
                       : LPageManager->AddPage(sessionID, ptTableBlob);
  TORVHeldPage held(*LPageManager, page);
  TORVSmallBlobPage blobs(page);
  const std::int32_t end = blobs.EndOfEntries();
  // Tests the page itself, not just the index's account of it. With 4096 data bytes and entries of
  // 1000 and 2000, the end is 2 + 3000 = 3002: an entry of 1094 just fits, one of 1095 raises.
  if (end + entry > d)
    throw EORVException(ORVErCannotAddBlob,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        "SizeInBlobPageIndex=%d",
                        {static_cast<std::int32_t>(blobs.GetBlobCount()), end, entry, d,
                         FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, page->FPageNo)});
  TORVPageItemID address;
  // AddBlob fills in the address, including the new ID. The index is charged only once the entry
  // is on the page.
  blobs.AddBlob(cache, address);
  FBlobPageIndex.AddBlob(sessionID, entry, page->FPageNo);
  return address;
}

void TORVDiskBlobManager::InternalDeleteSmallBlob(std::int32_t sessionID, const TORVPageItemID& address) {
  std::int32_t entry = 0;
  bool emptied = false;
  {
    TORVHeldPage page(*LPageManager, LPageManager->GetPage(sessionID, address.PageNo, true, ptTableBlob));
    TORVSmallBlobPage blobs(page.Get());
    // The size comes from the page, because the address does not carry it; the index needs it to
    // give the space back.
    entry = blobs.DeleteBlob(address);
    emptied = blobs.GetBlobCount() == 0;
  }
  // Done after the block above has ended its hold on the page. The index is then updated by page
  // number alone, so it does not matter that the page may be gone.
  if (emptied) LPageManager->RemovePage(sessionID, address.PageNo);
  FBlobPageIndex.DeleteBlob(sessionID, entry, address.PageNo);
}

void TORVDiskBlobManager::InternalDeleteBlob(std::int32_t sessionID, const TORVPageItemID& address) {
  if (address.PageItemNo == ORVLargeBlobID) return InternalDeleteLargeBlob(*LPageManager, sessionID, address);
  if (address.PageItemNo != ORVAmbiguousBlobID) return InternalDeleteSmallBlob(sessionID, address);
  // ID 255 does not tell the kind, so the page's look picks which delete is tried first, as in
  // InternalReadBlob, and the other follows if that raises.
  const bool large = IsProbablyLargeBlob(*LPageManager, sessionID, address);
  try {
    large ? InternalDeleteLargeBlob(*LPageManager, sessionID, address) : InternalDeleteSmallBlob(sessionID, address);
  } catch (const EORVException&) {
    large ? InternalDeleteSmallBlob(sessionID, address) : InternalDeleteLargeBlob(*LPageManager, sessionID, address);
  }
}
