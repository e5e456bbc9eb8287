// The BLOB manager of disk tables: stores BLOB field values in BLOB pages
// (ORVDiskEngineBlobPage.h) and keeps, per record buffer and BLOB field
// read or set, a BLOB cache with the stored bytes until it is written or
// cleared.
//
// A BLOB field takes 10 bytes in a memory record: the 6-byte address, then
// a 32-bit handle of its cache (0: none). Handles index the manager's table
// of live caches; a handle that is not in the table counts as no cache, so
// a stale or copied buffer never reaches freed memory.
//
// Ownership: owns the caches and the BLOB-page index; borrows the page
// manager, the record manager (to walk the table's records in Empty) and
// the field definitions. Threads: the table data's lock serialises callers.
// Errors: EORVException 20162, 20171, 20172, 20248, 20290, 20291 and the
// page manager's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "db/storage/ORVDiskEngineBlobPage.h"
#include "db/storage/ORVPageIndex.h"

class TORVFieldDefs;
class TORVBaseRecordManager;
class TORVStream;
struct TORVBLOBDescriptor;

// A stored value's sizes, for copies between tables without recompression.
struct TORVPartialTemporaryBLOBDescriptor {
  std::int32_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t CompressedSize = 0;  // the stored size
};

class TORVDiskBlobManager {
 public:
  TORVDiskBlobManager(TORVPageManager* pageManager, TORVBaseRecordManager* recordManager,
                      const TORVFieldDefs* fieldDefs);
  ~TORVDiskBlobManager();
  TORVDiskBlobManager(const TORVDiskBlobManager&) = delete;
  TORVDiskBlobManager& operator=(const TORVDiskBlobManager&) = delete;

  void CreateBlobPageIndex() { FBlobPageIndex.CreateIndex(-2); }
  void OpenBlobPageIndex(std::int32_t rootPageNo) { FBlobPageIndex.OpenIndex(rootPageNo); }
  std::int32_t BlobPageIndexRoot() const { return FBlobPageIndex.RootPageNo(); }

  // The field's value: its cache, read from the pages first when needed;
  // nullptr for a null field or one without a stored BLOB.
  const TORVDiskBLOBCache* ReadBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo);
  // Writes the field's stored bytes to `stream` and sets the descriptor's
  // block count and plain size; a null field writes nothing and gives 0.
  // 20162 when a non-null field has no value.
  void CopyBlobFromRecordBufferToStream(std::int32_t sessionID, std::uint8_t* recordBuffer, TORVStream& stream,
                                        TORVBLOBDescriptor& descriptor, std::int32_t fieldNo);
  // Sets a new value to be written by WriteBlob: the stored bytes are the
  // whole of `storedBytes`, the counts the descriptor's. A plain size of 0
  // makes the field null. 20248 when the stream yields fewer bytes than its
  // size; the field keeps its value then.
  void CopyBlobFromStreamToRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo,
                                        const TORVBLOBDescriptor& descriptor, TORVStream& storedBytes);
  // The stored bytes of a field (owned by its cache, valid until the cache
  // is cleared) and their sizes; a null field gives zeros and nullptr.
  // 20291 when a non-null field has no value.
  void GetDirectBlobInfoFromRecordBuffer(std::int32_t sessionID, std::uint8_t* recordBuffer, const std::uint8_t*& data,
                                         TORVPartialTemporaryBLOBDescriptor& descriptor, std::int32_t fieldNo);
  // Sets stored bytes taken from another table as the field's new value.
  void SetDirectBlobInfoFromRecordBuffer(std::uint8_t* recordBuffer, const std::uint8_t* data,
                                         const TORVPartialTemporaryBLOBDescriptor& descriptor, std::int32_t fieldNo);
  // Stores a modified value and frees its cache; a null field stores none
  // (its address is cleared). `deleteOld`: the address in the buffer is
  // this record's own stored BLOB, replaced by the new value or by null (an
  // update); an insert passes False, since a copied record's address names
  // another record's BLOB.
  void WriteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo, bool deleteOld);
  void WriteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer, bool deleteOld);
  // Deletes the stored BLOB the address names; the buffer keeps the address.
  void DeleteBlob(std::int32_t sessionID, std::uint8_t* recordBuffer, std::int32_t fieldNo);
  void DeleteBlobs(std::int32_t sessionID, std::uint8_t* recordBuffer);
  // Frees the field's cache unless it holds an unwritten value and `force`
  // is False.
  void ClearBlobInRecordBuffer(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force);
  // Deletes every stored BLOB of the table's records and empties the index.
  void Empty(std::int32_t sessionID);
  // Empty, then drops the index.
  void Delete(std::int32_t sessionID);

  // The BLOB-page index's pages, the small-BLOB pages it lists and the
  // pages of every record's large BLOBs.
  void AddOwnedPages(std::int32_t sessionID, std::vector<std::int32_t>& pages);

  std::size_t CacheCount() const { return FBlobCacheList.size(); }
  bool HasBlobFields() const;

 private:
  // The field's address, and its cache when the handle names a listed one.
  void GetBlobInfo(const std::uint8_t* recordBuffer, std::int32_t fieldNo, TORVPageItemID& address,
                   TORVDiskBLOBCache*& cache) const;
  void SetBlobInfo(std::uint8_t* recordBuffer, std::int32_t fieldNo, const TORVPageItemID& address) const;
  TORVDiskBLOBCache* CreateBlobCache(std::uint8_t* recordBuffer, std::int32_t fieldNo);
  void FreeBlobCache(std::uint8_t* recordBuffer, std::int32_t fieldNo, bool force);
  // Replaces the field's cache (modified or not) with `value`, to be
  // written by WriteBlob, and sets its null flag.
  void SetNewBlobValue(std::uint8_t* recordBuffer, std::int32_t fieldNo, TORVDiskBLOBCache value, bool isNull);
  bool IsNull(const std::uint8_t* recordBuffer, std::int32_t fieldNo) const;
  static void StreamToBlobCache(TORVStream& stream, TORVDiskBLOBCache& cache);
  static void BlobCacheToStream(const TORVDiskBLOBCache& cache, TORVStream& stream);

  // Calls `visit` with each record of the table in turn (one buffer).
  void ForEachRecord(std::int32_t sessionID, const std::function<void(std::uint8_t*)>& visit);
  void InternalReadBlob(std::int32_t sessionID, TORVDiskBLOBCache& cache, const TORVPageItemID& address);
  TORVPageItemID InternalWriteBlob(std::int32_t sessionID, const TORVDiskBLOBCache& cache);
  TORVPageItemID InternalWriteSmallBlob(std::int32_t sessionID, const TORVDiskBLOBCache& cache);
  void InternalDeleteBlob(std::int32_t sessionID, const TORVPageItemID& address);
  void InternalReadSmallBlob(std::int32_t sessionID, TORVDiskBLOBCache& cache, const TORVPageItemID& address);
  void InternalDeleteSmallBlob(std::int32_t sessionID, const TORVPageItemID& address);

  TORVPageManager* LPageManager;
  const TORVFieldDefs* LFieldDefs;
  TORVBaseRecordManager* LRecordManager;
  std::map<std::uint32_t, std::unique_ptr<TORVDiskBLOBCache>> FBlobCacheList;
  TORVBTreeBlobPageIndex FBlobPageIndex;
  std::uint32_t FNextHandle = 1;
};
