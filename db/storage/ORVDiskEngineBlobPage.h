// BLOB pages of disk tables: small BLOBs sharing a page, and large BLOBs
// with pages of their own found through a page list.
//
// A BLOB is kept as the compressed BLOB stream produced it: its stored
// bytes, block count and plain size. Its address (TORVPageItemID) is
// (page P, ID n) for a small BLOB, (header page P, 0xFFFF) for a large one;
// page 0 or -1 means no stored BLOB. ID 255 was once given to small BLOBs
// too, so an address with ID 255 is told apart by looking at the page.
//
// BLOB header (22 bytes, packed): BlobID u16 · NumBlocks i32 ·
//   stored size i64 · UncompressedSize i64.
// Small BLOB page (type 11): u16 BLOB count at data offset 0, then the
//   entries packed from offset 2, each a header and its stored bytes.
//   Deleting an entry moves the following bytes down. IDs are unique on a
//   page and never 255 or 0xFFFF.
// Large BLOB (all pages type 11): the header page holds the header at data
//   offset 0, the page-list link at 22 and the first D - 32 stored bytes
//   from 32; further data pages hold D bytes each from offset 0. The page
//   list (i32 page numbers of all data pages, header page first) starts in
//   the last data page right after the stored bytes, or at offset 0 of a
//   new page when that page is exactly full; a list page holds
//   (D - offset) / 4 entries (none when 1 to 3 bytes are left) and its
//   header's NextPageNo names the page that continues it. Files of earlier
//   versions started the list on a new page whenever fewer than 4 bytes
//   were left; the link names the start either way, so both read alike.
// Page-list link (10 bytes): first list page i32 · offset in it u16 ·
//   number of data pages i32.
//
// Ownership: TORVSmallBlobPage borrows its page. The large-BLOB functions
// get and put their pages themselves. Threads: none of their own locking.
// Errors: EORVException 20162 for a BLOB whose stored sizes do not fit its
// page or the file, 20171, 20172, 20290; page reads raise the page
// manager's errors.
#pragma once

#include <cstdint>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/storage/ORVPageCache.h"

constexpr std::uint16_t ORVLargeBlobID = 0xFFFF;
constexpr std::uint16_t ORVAmbiguousBlobID = 255;
constexpr int ORVBlobHeaderSize = 22;
constexpr int ORVPageListLinkSize = 10;
constexpr int ORVLargeBlobDataOffset = ORVBlobHeaderSize + ORVPageListLinkSize;

struct TORVDiskBLOBHeader {
  std::uint16_t BlobID = 0;
  std::int32_t NumBlocks = 0;
  std::int64_t StoredSize = 0;
  std::int64_t UncompressedSize = 0;
  void Encode(std::uint8_t* out) const;
  static TORVDiskBLOBHeader Decode(const std::uint8_t* in);
};

struct TORVPageListLink {
  std::int32_t PageNo = -1;
  std::uint16_t Offset = 0;
  std::int32_t PageCount = 0;
  void Encode(std::uint8_t* out) const;
  static TORVPageListLink Decode(const std::uint8_t* in);
};

// A BLOB's value in memory: what the compressed BLOB stream needs to read it
// back, and whether it still has to be written.
struct TORVDiskBLOBCache {
  std::int32_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  bool Modified = false;
  std::vector<std::uint8_t> BlobData;  // the stored bytes
};

// Small when the entry and the page's count fit one page with room to spare.
inline bool IsSmallBlob(std::int64_t storedSize, std::int32_t pageDataSize) {
  return storedSize + ORVBlobHeaderSize + 2 < pageDataSize;
}
inline bool ORVHasStoredBlob(const TORVPageItemID& address) { return address.PageNo > 0; }
inline TORVPageItemID ORVNoBlobAddress() { return {-1, ORVLargeBlobID}; }

class TORVSmallBlobPage : public TORVPageController {
 public:
  explicit TORVSmallBlobPage(TORVPage* page) : TORVPageController(page) {}

  std::uint16_t GetBlobCount() const;
  void SetBlobCount(std::uint16_t count);
  // Data offset of entry i, and of its stored bytes. Raises 20162 when the
  // entries before it do not fit the page.
  std::int32_t BlobHeader(std::int32_t i) const;
  std::int32_t BlobData(std::int32_t i) const { return BlobHeader(i) + ORVBlobHeaderSize; }
  // Data offset just after the last entry.
  std::int32_t EndOfEntries() const { return BlobHeader(GetBlobCount()); }
  // The lowest free ID from the count on; 20172 when none is left.
  std::uint16_t GetNewBlobID() const;
  // Appends the entry; 20290 when it does not fit. Marks the page dirty.
  void AddBlob(const TORVDiskBLOBCache& cache, TORVPageItemID& address);
  // Removes the entry with the address's ID (none: 20171); returns the
  // space it took.
  std::int32_t DeleteBlob(const TORVPageItemID& address);
  // False when no entry has the ID.
  bool ReadBlob(TORVDiskBLOBCache& cache, const TORVPageItemID& address) const;

 private:
  // Entry index of the ID, -1 when none.
  std::int32_t Find(std::uint16_t blobID) const;
};

// Stores the cache's bytes as a large BLOB; returns its address.
TORVPageItemID InternalWriteLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVDiskBLOBCache& cache);
// Reads a large BLOB; sizes and page counts are checked against the file
// before anything is allocated (20162).
void InternalReadLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address,
                           TORVDiskBLOBCache& cache);
// Removes every data and list page of a large BLOB; a listed page that is
// not a BLOB page raises 20153 before any page is removed.
void InternalDeleteLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address);
// The data and list pages of a large BLOB, each once; raises as a read does.
std::vector<std::int32_t> LargeBlobPages(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address);
// For an address with ID 255: True when the page reads as the header page of
// a large BLOB ((C - 2) * D < S < C * D for C listed pages and S stored
// bytes); a failed read counts as False.
bool IsProbablyLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address);
