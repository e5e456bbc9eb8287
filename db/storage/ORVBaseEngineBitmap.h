// The record bitmap of a cursor: one bit per record slot, set when the
// record passes the cursor's view (range, filters, distinct), so that
// counting and numbering a restricted view are bit counts. Bits are
// numbered by record address (through the table data's mapping) or, for an
// index-based bitmap, by index position. Record numbers over a bitmap are
// 1-based: the number of a set bit is the count of set bits up to and
// including it.
//
// The bitmap is valid while FActive and while its FTableState equals the
// record manager's table state (GetOutdated otherwise).
//
// Only the bits from the lowest one ever set to the highest are stored
// (FBitmap holds bits FirstStoredBit() onwards); the others of the size
// are clear without taking memory. A disk table numbers its records by
// page across the whole file, so a small table's bits lie far from 0 and
// a bitmap sized for the file would otherwise be cleared and searched
// over every page of it. Setting a bit below the stored ones moves them.
//
// Ownership: the cursor owns its bitmap; the table data is borrowed.
// Threads: the owning cursor's thread, under the table data's lock.
// Failure: EORVException from the bit array (bit numbers past 2^31 - 1
// raise 10394 and neighbours) and from the table data's mapping.
#pragma once

#include <cstdint>

#include "db/core/ORVTypes.h"
#include "db/core/ORVTypesArrays.h"

class TORVTableData;
// A position in a B-tree index; the B-tree defines it.
class TORVKeyPath;

class TORVRecordBitmap {
 public:
  // The largest bit number a bitmap holds.
  static constexpr std::int64_t MaxBitNo = 0x7FFFFFFE;

  explicit TORVRecordBitmap(TORVTableData* tableData) : FTableData(tableData) {}

  std::int64_t GetSize() const { return FSize; }
  void SetSize(std::int64_t size);
  bool GetOutdated() const;
  // Set bits.
  std::int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
  // -1 when the record's bit lies beyond the bitmap.
  std::int64_t GetRecNoByRecordID(const TORVPageItemID& recordID) const;
  std::int64_t GetRecNoByIndexPos(std::int32_t indexID, const TORVKeyPath& indexPos) const;
  // The recNo-th set bit (1-based); 10428 past the set bits.
  void GetRecordIDByRecNo(TORVPageItemID& recordID, std::int64_t recNo) const;
  void GetIndexPosByRecNo(std::int32_t indexID, TORVKeyPath& indexPos, std::int64_t recNo) const;
  bool IsRecordVisible(const TORVPageItemID& recordID) const;
  bool IsRecordVisible(std::int32_t indexID, const TORVKeyPath& indexPos) const;
  // By record address an index-based bitmap is deactivated instead; the
  // bitmap grows to cover a bit beyond its size.
  void ShowRecord(const TORVPageItemID& recordID);
  void HideRecord(const TORVPageItemID& recordID);
  void ShowRecord(std::int32_t indexID, const TORVKeyPath& indexPos);
  void HideRecord(std::int32_t indexID, const TORVKeyPath& indexPos);
  // By index position when the bitmap is index-based, else by record ID.
  bool IsRecordVisible(std::int32_t indexID, const TORVKeyPath& indexPos, const TORVPageItemID& recordID) const;
  void ShowRecord(std::int32_t indexID, const TORVKeyPath& indexPos, const TORVPageItemID& recordID);
  void HideRecord(std::int32_t indexID, const TORVKeyPath& indexPos, const TORVPageItemID& recordID);
  void SetAllBits();
  // Inactive, size 0.
  void Clear();
  // The next set bit from the current record's bit in the direction (from
  // the first or last bit with restart).
  bool FindRecord(bool restart, bool goForward, TORVPageItemID& foundRecordID, const TORVPageItemID& curRecordID) const;
  bool FindRecord(bool restart, bool goForward, std::int32_t indexID, TORVKeyPath& foundRecordIndexPos,
                  const TORVKeyPath& curIndexPos) const;
  // The bit number of FBitmap's bit 0.
  std::int32_t FirstStoredBit() const { return FFirstBit; }

  // The stored bits (see above): bit i is the bitmap's bit FirstStoredBit() + i.
  TORVBitsArray FBitmap;
  TORVTableData* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  std::int32_t FTableState = -1;

 private:
  std::int32_t CheckedBitNo(std::int64_t bitNo) const;
  void SetRecordBit(std::int64_t bitNo, bool value);
  // The stored bits start at `firstBit` (below the lowest set one).
  void MoveStoredBits(std::int32_t firstBit);
  std::int32_t StoredEnd() const { return FFirstBit + FBitmap.Size(); }
  // 1 + the set bits before `bitNo`; -1 beyond the bitmap.
  std::int64_t RecNoOfBit(std::int64_t bitNo) const;

  std::int32_t FFirstBit = 0;
  std::int32_t FSize = 0;
};
