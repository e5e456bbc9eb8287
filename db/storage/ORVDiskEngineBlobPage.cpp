#include "db/storage/ORVDiskEngineBlobPage.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "db/core/ORVExcept.h"

namespace {

EORVException DamagedBlob() {
  return EORVException(ORVErCannotReadBLOBFieldValueInCopyBlobFromRecordBufferToStream, "Cannot read BLOB field value");
}

std::uint16_t NextCandidate(std::uint16_t id) {
  // 255 and 0xFFFF are never handed out: both are read as large BLOBs.
  do id = id >= 0xFFFE ? 0 : static_cast<std::uint16_t>(id + 1);
  while (id == ORVAmbiguousBlobID);
  return id;
}

}  // namespace

void TORVDiskBLOBHeader::Encode(std::uint8_t* out) const {
  StoreLE(out, BlobID);
  StoreLE(out + 2, NumBlocks);
  StoreLE(out + 6, StoredSize);
  StoreLE(out + 14, UncompressedSize);
}

TORVDiskBLOBHeader TORVDiskBLOBHeader::Decode(const std::uint8_t* in) {
  return {LoadLE<std::uint16_t>(in), LoadLE<std::int32_t>(in + 2), LoadLE<std::int64_t>(in + 6),
          LoadLE<std::int64_t>(in + 14)};
}

void TORVPageListLink::Encode(std::uint8_t* out) const {
  StoreLE(out, PageNo);
  StoreLE(out + 4, Offset);
  StoreLE(out + 6, PageCount);
}

TORVPageListLink TORVPageListLink::Decode(const std::uint8_t* in) {
  return {LoadLE<std::int32_t>(in), LoadLE<std::uint16_t>(in + 4), LoadLE<std::int32_t>(in + 6)};
}

std::uint16_t TORVSmallBlobPage::GetBlobCount() const { return LoadLE<std::uint16_t>(GetPageData()); }

void TORVSmallBlobPage::SetBlobCount(std::uint16_t count) { StoreLE(GetPageData(), count); }

std::int32_t TORVSmallBlobPage::BlobHeader(std::int32_t i) const {
  const std::int64_t d = GetPageDataSize();
  std::int64_t pos = 2;
  for (std::int32_t k = 0; k < i; ++k) {
    if (pos + ORVBlobHeaderSize > d) throw DamagedBlob();
    const std::int64_t size = TORVDiskBLOBHeader::Decode(GetPageData() + pos).StoredSize;
    if (size < 0 || size > d) throw DamagedBlob();
    pos += ORVBlobHeaderSize + size;
  }
  if (pos > d) throw DamagedBlob();
  return static_cast<std::int32_t>(pos);
}

std::int32_t TORVSmallBlobPage::Find(std::uint16_t blobID) const {
  const std::int32_t count = GetBlobCount();
  std::int32_t pos = BlobHeader(0);
  for (std::int32_t i = 0; i < count; ++i) {
    if (pos + ORVBlobHeaderSize > GetPageDataSize()) throw DamagedBlob();
    const auto h = TORVDiskBLOBHeader::Decode(GetPageData() + pos);
    if (h.StoredSize < 0 || pos + ORVBlobHeaderSize + h.StoredSize > GetPageDataSize()) throw DamagedBlob();
    if (h.BlobID == blobID) return i;
    pos += ORVBlobHeaderSize + static_cast<std::int32_t>(h.StoredSize);
  }
  return -1;
}

std::uint16_t TORVSmallBlobPage::GetNewBlobID() const {
  std::uint16_t candidate = GetBlobCount();
  if (candidate == ORVAmbiguousBlobID || candidate == ORVLargeBlobID) candidate = NextCandidate(candidate);
  // Each candidate is tried once at most: the IDs a page can hold are far
  // fewer than the candidates.
  for (std::int32_t tries = 0; tries < 0x10000; ++tries) {
    if (Find(candidate) < 0) return candidate;
    candidate = NextCandidate(candidate);
  }
  throw EORVException(ORVErInvalidBlobFieldID, "Invalid blob field ID");
}

void TORVSmallBlobPage::AddBlob(const TORVDiskBLOBCache& cache, TORVPageItemID& address) {
  const std::int32_t end = EndOfEntries();
  const auto size = static_cast<std::int64_t>(cache.BlobData.size());
  if (end + ORVBlobHeaderSize + size > GetPageDataSize())
    throw EORVException(ORVErCannotAddBlob,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        "SizeInBlobPageIndex=%d",
                        {static_cast<std::int32_t>(GetBlobCount()), end,
                         static_cast<std::int32_t>(size + ORVBlobHeaderSize), GetPageDataSize(), -1});
  TORVDiskBLOBHeader h{GetNewBlobID(), cache.NumBlocks, size, cache.UncompressedSize};
  h.Encode(GetPageData() + end);
  if (size) std::memcpy(GetPageData() + end + ORVBlobHeaderSize, cache.BlobData.data(), size);
  SetBlobCount(static_cast<std::uint16_t>(GetBlobCount() + 1));
  SetIsDirty(true);
  address = {GetPageNo(), h.BlobID};
}

std::int32_t TORVSmallBlobPage::DeleteBlob(const TORVPageItemID& address) {
  const std::int32_t i = Find(address.PageItemNo);
  if (i < 0) throw EORVException(ORVErCannotFindBlobField, "Cannot find blob field");
  const std::int32_t pos = BlobHeader(i);
  const std::int32_t entry =
      ORVBlobHeaderSize + static_cast<std::int32_t>(TORVDiskBLOBHeader::Decode(GetPageData() + pos).StoredSize);
  const std::int32_t end = EndOfEntries();
  std::memmove(GetPageData() + pos, GetPageData() + pos + entry, end - pos - entry);
  std::memset(GetPageData() + end - entry, 0, entry);
  SetBlobCount(static_cast<std::uint16_t>(GetBlobCount() - 1));
  SetIsDirty(true);
  return entry;
}

bool TORVSmallBlobPage::ReadBlob(TORVDiskBLOBCache& cache, const TORVPageItemID& address) const {
  const std::int32_t i = Find(address.PageItemNo);
  if (i < 0) return false;
  const std::int32_t pos = BlobHeader(i);
  const auto h = TORVDiskBLOBHeader::Decode(GetPageData() + pos);
  cache.NumBlocks = h.NumBlocks;
  cache.UncompressedSize = h.UncompressedSize;
  cache.Modified = false;
  const std::uint8_t* data = GetPageData() + pos + ORVBlobHeaderSize;
  cache.BlobData.assign(data, data + h.StoredSize);
  return true;
}

namespace {

// The header page's link, checked against the file with the header read
// beside it: the listed pages must exist and the stored size must fit them.
void ReadLinkToBlobDataPageList(TORVPageManager& pm, std::int32_t sessionID, std::int32_t pageNo,
                                TORVDiskBLOBHeader& header, TORVPageListLink& link) {
  TORVHeldPage page(pm, pm.GetPage(sessionID, pageNo, true, ptTableBlob));
  header = TORVDiskBLOBHeader::Decode(page.Data());
  link = TORVPageListLink::Decode(page.Data() + ORVBlobHeaderSize);
  const std::int64_t d = pm.PageDataSize();
  const std::int64_t pages = pm.GetPageCount();
  if (link.PageCount < 2 || link.PageCount >= pages || link.PageNo <= 0 || link.PageNo >= pages ||
      link.Offset > d || header.StoredSize < d - ORVLargeBlobDataOffset ||
      header.StoredSize > link.PageCount * d - ORVLargeBlobDataOffset)
    throw DamagedBlob();
}

// The data pages in order, and the pages that hold the list.
void ReadBlobDataPageList(TORVPageManager& pm, std::int32_t sessionID, const TORVPageListLink& link,
                          std::vector<std::int32_t>& dataPages, std::vector<std::int32_t>& listPages) {
  const std::int32_t d = pm.PageDataSize();
  const std::int32_t pages = pm.GetPageCount();
  std::int32_t pageNo = link.PageNo;
  std::int32_t offset = link.Offset;
  dataPages.reserve(link.PageCount);
  while (static_cast<std::int32_t>(dataPages.size()) < link.PageCount) {
    // A list that loops or leaves the file is damage, not a longer BLOB.
    if (pageNo <= 0 || pageNo >= pages || listPages.size() > static_cast<std::size_t>(link.PageCount))
      throw DamagedBlob();
    listPages.push_back(pageNo);
    TORVHeldPage page(pm, pm.GetPage(sessionID, pageNo, true, ptTableBlob));
    for (std::int32_t at = offset; at + 4 <= d && static_cast<std::int32_t>(dataPages.size()) < link.PageCount;
         at += 4) {
      const auto n = LoadLE<std::int32_t>(page.Data() + at);
      if (n <= 0 || n >= pages) throw DamagedBlob();
      dataPages.push_back(n);
    }
    pageNo = page->Header().NextPageNo();
    offset = 0;
  }
}

// Header, data pages and list pages of the large BLOB at `address`.
void ReadLargeLayout(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address,
                     TORVDiskBLOBHeader& header, std::vector<std::int32_t>& dataPages,
                     std::vector<std::int32_t>& listPages) {
  TORVPageListLink link;
  ReadLinkToBlobDataPageList(pm, sessionID, address.PageNo, header, link);
  ReadBlobDataPageList(pm, sessionID, link, dataPages, listPages);
  if (dataPages.front() != address.PageNo) throw DamagedBlob();
}

// The stored bytes of the large BLOB whose data pages are listed.
std::vector<std::uint8_t> ReadMultiPagesBlob(TORVPageManager& pm, std::int32_t sessionID,
                                             const std::vector<std::int32_t>& dataPages, std::int64_t storedSize) {
  const std::int32_t d = pm.PageDataSize();
  std::vector<std::uint8_t> bytes(storedSize);
  std::int64_t done = 0;
  for (std::size_t i = 0; i < dataPages.size() && done < storedSize; ++i) {
    const std::int32_t from = i == 0 ? ORVLargeBlobDataOffset : 0;
    const std::int64_t n = std::min<std::int64_t>(storedSize - done, d - from);
    TORVHeldPage page(pm, pm.GetPage(sessionID, dataPages[i], true, ptTableBlob));
    std::memcpy(bytes.data() + done, page.Data() + from, n);
    done += n;
  }
  return bytes;
}

void WriteBlobHeader(TORVPage* headerPage, const TORVDiskBLOBCache& cache) {
  TORVDiskBLOBHeader{0, cache.NumBlocks, static_cast<std::int64_t>(cache.BlobData.size()), cache.UncompressedSize}
      .Encode(headerPage->GetPageData());
}

// Writes the stored bytes from offset 32 of the header page `last` on, then
// into new pages from offset 0; returns the data pages in order. `last` is
// left on the last data page, still held, and `end` just after its bytes.
std::vector<std::int32_t> WriteMultiPagesBlob(TORVPageManager& pm, std::int32_t sessionID,
                                              const TORVDiskBLOBCache& cache, TORVPage*& last, std::int32_t& end) {
  const std::int32_t d = pm.PageDataSize();
  const auto size = static_cast<std::int64_t>(cache.BlobData.size());
  const std::uint8_t* src = cache.BlobData.data();
  std::vector<std::int32_t> dataPages{last->FPageNo};
  std::int64_t done = std::min<std::int64_t>(size, d - ORVLargeBlobDataOffset);
  std::memcpy(last->GetPageData() + ORVLargeBlobDataOffset, src, done);
  end = static_cast<std::int32_t>(ORVLargeBlobDataOffset + done);
  while (done < size) {
    pm.PutPage(last);
    last = nullptr;
    last = pm.AddPage(sessionID, ptTableBlob);
    const std::int64_t n = std::min<std::int64_t>(size - done, d);
    std::memcpy(last->GetPageData(), src + done, n);
    done += n;
    end = static_cast<std::int32_t>(n);
    dataPages.push_back(last->FPageNo);
  }
  return dataPages;
}

// Writes the page list from `end` of the held page `last` on, chaining
// further list pages through NextPageNo; releases the pages and returns the
// link. Only a full page moves the list's start to a new page: with 1 to 3
// bytes left the list starts there with no entry and goes on at offset 0 of
// the next list page, as every reader of the format expects the link to
// say.
TORVPageListLink WriteBlobDataPageList(TORVPageManager& pm, std::int32_t sessionID,
                                       const std::vector<std::int32_t>& dataPages, TORVPage*& last,
                                       std::int32_t end) {
  const std::int32_t d = pm.PageDataSize();
  if (end == d) {
    pm.PutPage(last);
    last = nullptr;
    last = pm.AddPage(sessionID, ptTableBlob);
    end = 0;
  }
  const TORVPageListLink link{last->FPageNo, static_cast<std::uint16_t>(end),
                              static_cast<std::int32_t>(dataPages.size())};
  std::size_t i = 0;
  for (;;) {
    for (; end + 4 <= d && i < dataPages.size(); end += 4) StoreLE(last->GetPageData() + end, dataPages[i++]);
    last->FIsDirty = true;
    if (i == dataPages.size()) break;
    TORVPage* next = pm.AddPage(sessionID, ptTableBlob);
    last->Header().SetNextPageNo(next->FPageNo);
    pm.PutPage(last);
    last = next;
    end = 0;
  }
  pm.PutPage(last);
  last = nullptr;
  return link;
}

void WriteLinkToBlobDataPageList(TORVPageManager& pm, std::int32_t sessionID, std::int32_t headerPageNo,
                                 const TORVPageListLink& link) {
  TORVHeldPage header(pm, pm.GetPage(sessionID, headerPageNo, true, ptTableBlob));
  link.Encode(header.Data() + ORVBlobHeaderSize);
  header->FIsDirty = true;
}

}  // namespace

TORVPageItemID InternalWriteLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVDiskBLOBCache& cache) {
  TORVPage* last = nullptr;  // the page being written, still held
  std::int32_t headerPageNo = -1;
  try {
    last = pm.AddPage(sessionID, ptTableBlob);
    headerPageNo = last->FPageNo;
    WriteBlobHeader(last, cache);
    std::int32_t end = 0;
    const std::vector<std::int32_t> dataPages = WriteMultiPagesBlob(pm, sessionID, cache, last, end);
    const TORVPageListLink link = WriteBlobDataPageList(pm, sessionID, dataPages, last, end);
    WriteLinkToBlobDataPageList(pm, sessionID, headerPageNo, link);
  } catch (...) {
    pm.PutPage(last);
    throw;
  }
  return {headerPageNo, ORVLargeBlobID};
}

void InternalReadLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address,
                           TORVDiskBLOBCache& cache) {
  TORVDiskBLOBHeader header;
  std::vector<std::int32_t> dataPages, listPages;
  ReadLargeLayout(pm, sessionID, address, header, dataPages, listPages);
  std::vector<std::uint8_t> bytes = ReadMultiPagesBlob(pm, sessionID, dataPages, header.StoredSize);
  cache.NumBlocks = header.NumBlocks;
  cache.UncompressedSize = header.UncompressedSize;
  cache.Modified = false;
  cache.BlobData = std::move(bytes);
}

std::vector<std::int32_t> LargeBlobPages(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address) {
  TORVDiskBLOBHeader header;
  std::vector<std::int32_t> dataPages, listPages;
  ReadLargeLayout(pm, sessionID, address, header, dataPages, listPages);
  // A damaged list may name pages of other kinds (another table's records
  // or indexes): every listed page must be a BLOB page.
  for (std::int32_t p : dataPages) TORVHeldPage page(pm, pm.GetPage(sessionID, p, true, ptTableBlob));
  // The first list page may be the last data page: each page goes once.
  std::set<std::int32_t> pages(dataPages.begin(), dataPages.end());
  pages.insert(listPages.begin(), listPages.end());
  return {pages.begin(), pages.end()};
}

void InternalDeleteLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address) {
  // Nothing is freed unless every listed page is a BLOB page.
  for (std::int32_t p : LargeBlobPages(pm, sessionID, address)) pm.RemovePage(sessionID, p);
}

bool IsProbablyLargeBlob(TORVPageManager& pm, std::int32_t sessionID, const TORVPageItemID& address) {
  try {
    TORVHeldPage page(pm, pm.GetPage(sessionID, address.PageNo, true, ptTableBlob));
    const auto header = TORVDiskBLOBHeader::Decode(page.Data());
    const auto link = TORVPageListLink::Decode(page.Data() + ORVBlobHeaderSize);
    const std::int64_t d = pm.PageDataSize();
    const std::int64_t c = link.PageCount;
    return (c - 2) * d < header.StoredSize && header.StoredSize < c * d;
  } catch (const EORVException&) {
    return false;
  }
}
