// Record pages of disk tables and the stored form of a table's most-updated
// values.
//
// Record page (page type 10; the header's ObjectID is the table's ID). With
// D the page data size, R the disk record size and M the slots per page:
//
//   offset 0              ceil(M/8) bytes   slot bitmap: bit s (byte s/8,
//                                           least significant bit first)
//                                           set = slot s holds a record
//   offset ceil(M/8)+s*R  R bytes           slot s
//   the rest                                unused
//
// M = Trunc((D - 1) / (R + 0.125)): each slot costs R bytes and one bit.
// A deleted slot keeps its bytes; only its bit is cleared.
//
// Most-updated file content (little-endian, 12 + 8*n bytes):
//   0        i32       n, the table's field count
//   4        8*n       i64 per field: last autoincrement value (0 for other
//                      fields)
//   4+8n     i32       TableState, the table's change counter
//   8+8n     u32       low 32 bits of the record count
//
// Ownership: TORVSmallRecordPage borrows its page; the caller gets and puts
// it. Threads: none of its own locking (the table data's lock serialises
// callers). Errors: EORVException 20140, 20141, 20143, 20144, 20146, 20174;
// 20164 for most-updated content of the wrong size.
#pragma once

#include <cstdint>
#include <vector>

#include "db/core/ORVTypes.h"
#include "db/storage/ORVPageCache.h"

// The slots per page for a disk record of `diskRecordSize` bytes; 0 when a
// record does not fit.
std::int32_t ORVMaxRecordsOnPage(std::int32_t pageDataSize, std::int32_t diskRecordSize);
// As above, raising 20174 when a record does not fit a page.
std::int32_t ORVCheckedMaxRecordsOnPage(std::int32_t pageDataSize, std::int32_t diskRecordSize);

class TORVSmallRecordPage : public TORVPageController {
 public:
  // Raises 20140 when the bitmap and `maxRecords` slots exceed the page.
  // (Inline: a scan makes one at every page.)
  TORVSmallRecordPage(TORVPage* page, std::int32_t maxRecords, std::int32_t recordSize)
      : TORVPageController(page),
        FRecordBufferSize(recordSize),
        FMaxRecordsOnPage(maxRecords),
        FRecordDataOffset((maxRecords + 7) / 8) {
    if (maxRecords <= 0 || recordSize <= 0 ||
        FRecordDataOffset + static_cast<std::int64_t>(maxRecords) * recordSize > GetPageDataSize())
      InvalidGeometry();
  }

  bool FindUnusedRecordSlot(std::uint16_t& slot) const;
  std::int64_t GetRecordCount() const;
  // Lowest free slot; 20141 when the page is full. Marks the page dirty.
  void AddRecord(const std::uint8_t* diskRecord, TORVPageItemID& recordID);
  // False when the slot holds no record.
  bool UpdateRecord(const std::uint8_t* diskRecord, const TORVPageItemID& recordID);
  // The slot of the record, for the caller to write the whole record into,
  // with the page marked dirty; nullptr (and nothing marked) when the slot
  // holds no record.
  std::uint8_t* RecordToUpdate(const TORVPageItemID& recordID);
  bool DeleteRecord(const TORVPageItemID& recordID);
  bool GetRecordBuffer(const TORVPageItemID& recordID, std::uint8_t* diskRecord) const;
  // The stored bytes of the record in its slot, or nullptr when the slot
  // holds none; valid while the page is held.
  const std::uint8_t* RecordData(const TORVPageItemID& recordID) const {
    return ValidSlot(recordID) && IsUsed(recordID.PageItemNo) ? Slot(recordID.PageItemNo) : nullptr;
  }
  void GetFirstRecordID(TORVPageItemID& recordID) const;  // 20143 on an empty page
  void GetLastRecordID(TORVPageItemID& recordID) const;   // 20144 on an empty page
  bool GetNextRecordID(TORVPageItemID& recordID) const;
  bool GetPriorRecordID(TORVPageItemID& recordID) const;
  // The n-th used slot (0-based); 20146 when there are not that many.
  void GetRecordID(std::int64_t n, TORVPageItemID& recordID) const;
  // Number of used slots before the record's slot.
  std::int64_t GetRecNoOnPage(const TORVPageItemID& recordID) const;

  std::int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  // Whether slot 0..M-1 holds a record (inline: a scan asks at every slot).
  bool IsUsed(std::int32_t slot) const { return IsUsedIn(GetPageData(), slot); }
  // The bytes of slot 0..M-1, used or not.
  std::uint8_t* Slot(std::int32_t slot) const {
    return SlotIn(GetPageData(), FMaxRecordsOnPage, FRecordBufferSize, slot);
  }
  // The same in a record page's data of M slots of R bytes, for a walk
  // through many pages of one table, whose geometry was checked once
  // (ORVCheckedMaxRecordsOnPage): no controller is made per page.
  static bool IsUsedIn(const std::uint8_t* data, std::int32_t slot) { return (data[slot / 8] >> (slot % 8)) & 1; }
  static std::uint8_t* SlotIn(std::uint8_t* data, std::int32_t maxRecords, std::int32_t recordSize,
                              std::int32_t slot) {
    return data + (maxRecords + 7) / 8 + static_cast<std::int64_t>(slot) * recordSize;
  }

 private:
  [[noreturn]] static void InvalidGeometry();
  void SetUsed(std::int32_t slot, bool used);
  // Slots outside 0..M-1 count as unused, so a damaged ID never reaches
  // outside the page.
  bool ValidSlot(const TORVPageItemID& recordID) const {
    return recordID.PageItemNo < static_cast<std::uint32_t>(FMaxRecordsOnPage);
  }

  std::int32_t FRecordBufferSize;
  std::int32_t FMaxRecordsOnPage;
  std::int32_t FRecordDataOffset;
};

struct TORVMostUpdatedValues {
  std::vector<std::int64_t> LastAutoincValues;  // one per field
  std::int32_t TableState = 0;
  std::int64_t RecordCount = 0;  // stored modulo 2^32

  std::vector<std::uint8_t> Encode() const;
  // Raises 20164 when the bytes are not exactly one entry per field of a
  // table with `fieldCount` fields (a negative `fieldCount` accepts any).
  static TORVMostUpdatedValues Decode(const std::uint8_t* data, std::int64_t size, std::int32_t fieldCount = -1);
};
