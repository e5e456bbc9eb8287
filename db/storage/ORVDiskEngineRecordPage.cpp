/*
 * Stores fixed-size records in the slots of one page and turns a table's counters into bytes and
 * back. The bitmap at the start of the page data alone decides which slots hold records: adding
 * sets the lowest clear bit, deleting clears one, and counting and stepping go by the bits. A
 * record ID is the page number with the slot number, so a record keeps its ID while others come
 * and go. The slot count must be the same each time a page is used, because the bitmap's length
 * fixes where slot 0 begins.
 */
#include "db/storage/ORVDiskEngineRecordPage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "db/core/ORVExcept.h"

std::int32_t ORVMaxRecordsOnPage(std::int32_t pageDataSize, std::int32_t diskRecordSize) {
  // The 1 taken off the page size pays for rounding the bitmap up to whole bytes. With 4000 bytes
  // and records of 100, 3999 / 100.125 gives 39 slots: 5 bytes of bitmap and 3900 of records,
  // which fit.
  if (diskRecordSize <= 0 || pageDataSize <= 1) return 0;
  return static_cast<std::int32_t>(std::trunc((pageDataSize - 1) / (diskRecordSize + 0.125)));
}

std::int32_t ORVCheckedMaxRecordsOnPage(std::int32_t pageDataSize, std::int32_t diskRecordSize) {
  std::int32_t m = ORVMaxRecordsOnPage(pageDataSize, diskRecordSize);
  // A record size of zero or less also yields 0 and so raises the same error.
  if (m == 0)
    throw EORVException(ORVErCannotCreateTableInORVCheckedMaxRecordsOnPage,
                        "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
  return m;
}

void TORVSmallRecordPage::InvalidGeometry() {
  throw EORVException(ORVErInvalidNumberRecordsPage, "Invalid number of records on page");
}

// Slot 10 is bit 2 of byte 1. Neither the range is checked nor the page marked dirty here; the
// callers do both.
void TORVSmallRecordPage::SetUsed(std::int32_t slot, bool used) {
  std::uint8_t& b = GetPageData()[slot / 8];
  if (used)
    b = static_cast<std::uint8_t>(b | (1u << (slot % 8)));
  else
    b = static_cast<std::uint8_t>(b & ~(1u << (slot % 8)));
}

bool TORVSmallRecordPage::FindUnusedRecordSlot(std::uint16_t& slot) const {
  // A byte of the bitmap at a time: a page being filled has its used slots
  // first, and a full byte holds no free one.
  const std::uint8_t* bits = GetPageData();
  for (std::int32_t s = 0; s < FMaxRecordsOnPage; s += 8) {
    const std::uint8_t b = bits[s / 8];
    if (b == 0xFF) continue;
    // The number of set bits below the first clear one is the free slot's place in the byte:
    // 00000111 at s = 8 gives slot 11.
    const std::int32_t free = s + std::countr_one(b);
    // Only the last byte can lead past the end. With 20 slots, a third byte of 00001111 gives 16 +
    // 4 = 20, so the page is full.
    if (free >= FMaxRecordsOnPage) return false;
    slot = static_cast<std::uint16_t>(free);
    return true;
  }
  return false;
}

std::int64_t TORVSmallRecordPage::GetRecordCount() const {
  // A byte of the bitmap at a time; bits past the last slot do not count.
  const std::uint8_t* bits = GetPageData();
  std::int64_t n = 0;
  // With 20 slots, two bytes are counted whole and the third through the mask 00001111.
  const std::int32_t whole = FMaxRecordsOnPage / 8;
  for (std::int32_t i = 0; i < whole; ++i) n += std::popcount(bits[i]);
  if (const std::int32_t rest = FMaxRecordsOnPage % 8; rest != 0)
    n += std::popcount(static_cast<std::uint8_t>(bits[whole] & ((1u << rest) - 1)));
  return n;
}

// The slot is looked for first, so a full page is left untouched and not marked dirty. The
// caller's buffer must hold at least FRecordBufferSize bytes.
void TORVSmallRecordPage::AddRecord(const std::uint8_t* diskRecord, TORVPageItemID& recordID) {
  std::uint16_t slot = 0;
  if (!FindUnusedRecordSlot(slot))
    throw EORVException(ORVErCannotAddRecordPage, "Cannot add record to page. Page is full");
  SetUsed(slot, true);
  std::memcpy(Slot(slot), diskRecord, FRecordBufferSize);
  SetIsDirty(true);
  recordID = {GetPageNo(), slot};
}

bool TORVSmallRecordPage::UpdateRecord(const std::uint8_t* diskRecord, const TORVPageItemID& recordID) {
  if (!ValidSlot(recordID) || !IsUsed(recordID.PageItemNo)) return false;
  std::memcpy(Slot(recordID.PageItemNo), diskRecord, FRecordBufferSize);
  SetIsDirty(true);
  return true;
}

std::uint8_t* TORVSmallRecordPage::RecordToUpdate(const TORVPageItemID& recordID) {
  if (!ValidSlot(recordID) || !IsUsed(recordID.PageItemNo)) return nullptr;
  SetIsDirty(true);
  return Slot(recordID.PageItemNo);
}

bool TORVSmallRecordPage::DeleteRecord(const TORVPageItemID& recordID) {
  if (!ValidSlot(recordID) || !IsUsed(recordID.PageItemNo)) return false;
  SetUsed(recordID.PageItemNo, false);
  SetIsDirty(true);
  return true;
}

// On False the caller's buffer is left as it was.
bool TORVSmallRecordPage::GetRecordBuffer(const TORVPageItemID& recordID, std::uint8_t* diskRecord) const {
  if (!ValidSlot(recordID) || !IsUsed(recordID.PageItemNo)) return false;
  std::memcpy(diskRecord, Slot(recordID.PageItemNo), FRecordBufferSize);
  return true;
}

void TORVSmallRecordPage::GetFirstRecordID(TORVPageItemID& recordID) const {
  for (std::int32_t s = 0; s < FMaxRecordsOnPage; ++s)
    if (IsUsed(s)) {
      recordID = {GetPageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
  throw EORVException(ORVErRecordNotFoundInGetFirstRecordID, "Record not found. PageNo=%d, PageRecordCount=%d",
                      {GetPageNo(), static_cast<std::int32_t>(GetRecordCount())});
}

void TORVSmallRecordPage::GetLastRecordID(TORVPageItemID& recordID) const {
  for (std::int32_t s = FMaxRecordsOnPage - 1; s >= 0; --s)
    if (IsUsed(s)) {
      recordID = {GetPageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
  throw EORVException(ORVErRecordNotFoundInGetLastRecordID, "Record not found");
}

// The ID is both start and result, and stays unchanged on False. Its slot need not be in use, so a
// walk can go on from a record just deleted.
bool TORVSmallRecordPage::GetNextRecordID(TORVPageItemID& recordID) const {
  for (std::int32_t s = recordID.PageItemNo + 1; s < FMaxRecordsOnPage; ++s)
    if (IsUsed(s)) {
      recordID = {GetPageNo(), static_cast<std::uint16_t>(s)};
      return true;
    }
  return false;
}

bool TORVSmallRecordPage::GetPriorRecordID(TORVPageItemID& recordID) const {
  // An ID past the last slot is pulled back, so the search starts at the last slot. From slot 0
  // the start is -1 and the result is False.
  std::int32_t from = std::min<std::int32_t>(recordID.PageItemNo, FMaxRecordsOnPage) - 1;
  for (std::int32_t s = from; s >= 0; --s)
    if (IsUsed(s)) {
      recordID = {GetPageNo(), static_cast<std::uint16_t>(s)};
      return true;
    }
  return false;
}

void TORVSmallRecordPage::GetRecordID(std::int64_t n, TORVPageItemID& recordID) const {
  for (std::int32_t s = 0; s < FMaxRecordsOnPage && n >= 0; ++s)
    if (IsUsed(s) && n-- == 0) {
      recordID = {GetPageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
  throw EORVException(ORVErStepNextPageRecordUnreadable, "Record not found");
}

// The reverse of GetRecordID: with slots 1, 4 and 6 in use, slot 6 gives 2.
std::int64_t TORVSmallRecordPage::GetRecNoOnPage(const TORVPageItemID& recordID) const {
  std::int64_t n = 0;
  std::int32_t end = std::min<std::int32_t>(recordID.PageItemNo, FMaxRecordsOnPage);
  for (std::int32_t s = 0; s < end; ++s) n += IsUsed(s);
  return n;
}

std::vector<std::uint8_t> TORVMostUpdatedValues::Encode() const {
  const auto n = static_cast<std::int32_t>(LastAutoincValues.size());
  std::vector<std::uint8_t> out(12 + 8 * static_cast<std::size_t>(n));
  StoreLE(out.data(), n);
  for (std::int32_t i = 0; i < n; ++i) StoreLE(out.data() + 4 + 8 * i, LastAutoincValues[i]);
  StoreLE(out.data() + 4 + 8 * n, TableState);
  // The cast keeps the low 32 bits: a count of 4294967301 is stored as 5.
  StoreLE(out.data() + 8 + 8 * n, static_cast<std::uint32_t>(RecordCount));
  return out;
}

TORVMostUpdatedValues TORVMostUpdatedValues::Decode(const std::uint8_t* data, std::int64_t size,
                                                    std::int32_t fieldCount) {
  const auto bad = [] { return EORVException(ORVErInvalidTableHeaderData, "Invalid table header data"); };
  if (size < 12) throw bad();
  const auto n = LoadLE<std::int32_t>(data);
  // The count is checked against the size before anything is allocated.
  if (n < 0 || (size - 12) / 8 != n || (size - 12) % 8 != 0 || (fieldCount >= 0 && n != fieldCount)) throw bad();
  TORVMostUpdatedValues v;
  v.LastAutoincValues.resize(n);
  for (std::int32_t i = 0; i < n; ++i) v.LastAutoincValues[i] = LoadLE<std::int64_t>(data + 4 + 8 * i);
  v.TableState = LoadLE<std::int32_t>(data + 4 + 8 * n);
  // Read as unsigned, so a count of 2^31 or more does not come back negative.
  v.RecordCount = LoadLE<std::uint32_t>(data + 8 + 8 * n);
  return v;
}
