/*
 * Translates between a cursor's record numbers, its record addresses or index positions, and the
 * bits that mark visible records. The table data maps an address or position to a bit number,
 * which is shifted by FFirstBit to reach FBitmap; a bit that is found takes the way back. Changes
 * to single records go through SetRecordBit, which widens the stored range on demand. FSize,
 * FFirstBit and FBitmap have to change together, since the stored range must stay within the size
 * and whatever lies outside it counts as clear.
 */
#include "db/storage/ORVBaseEngineBitmap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseEngine.h"

// MaxBitNo is one below the largest 32-bit integer, so the bit + 1 in SetRecordBit cannot
// overflow. A negative number from the table data's mapping is rejected here as well.
std::int32_t TORVRecordBitmap::CheckedBitNo(std::int64_t bitNo) const {
  if (bitNo < 0 || bitNo > MaxBitNo)
    throw EORVException(ORVErInvalidBitNumber, "Invalid bit number %d. Bit count = %d", {bitNo, GetSize()});
  return static_cast<std::int32_t>(bitNo);
}

// Shrinking cuts off stored bits past the new size, while growing only raises FSize, because the
// added bits are clear and need no storage.
void TORVRecordBitmap::SetSize(std::int64_t size) {
  FSize = CheckedBitNo(size);
  // Nothing stored survives when the new size ends at or below the first stored bit. With
  // FFirstBit at 128, a size of 100 empties the storage and a size of 130 keeps two bits.
  if (FSize <= FFirstBit) {
    FBitmap.SetSize(0);
    FFirstBit = 0;
  } else if (StoredEnd() > FSize) {
    FBitmap.SetSize(FSize - FFirstBit);
  }
}

// None of the methods here writes FTableState, so showing or hiding records does not make an
// outdated bitmap current again.
bool TORVRecordBitmap::GetOutdated() const { return FTableState != FTableData->TableState(); }

std::int64_t TORVRecordBitmap::RecNoOfBit(std::int64_t bitNo) const {
  if (bitNo < 0 || bitNo >= FSize) return -1;
  // No bit is set below the stored range, so the record would be number 1.
  if (bitNo < FFirstBit) return 1;
  if (bitNo >= StoredEnd()) return 1 + GetRecordCount();
  auto bit = static_cast<std::int32_t>(bitNo - FFirstBit);
  // GetBitPositionByBitNo counts the set bits up to and including the bit.
  std::int64_t setUpToBit = FBitmap.GetBitPositionByBitNo(bit) + 1;
  // A set bit is included in setUpToBit and must not be counted twice. With bits 64 and 66 set,
  // bit 66 gives 1 + 2 - 1 = 2; the clear bit 65 gives 1 + 1 - 0 = 2, the number of the next
  // visible record.
  return 1 + setUpToBit - (FBitmap.GetBit(bit) ? 1 : 0);
}

std::int64_t TORVRecordBitmap::GetRecNoByRecordID(const TORVPageItemID& recordID) const {
  return RecNoOfBit(FTableData->GetBitmapRecNoByRecordID(recordID));
}

std::int64_t TORVRecordBitmap::GetRecNoByIndexPos(std::int32_t indexID, const TORVKeyPath& indexPos) const {
  return RecNoOfBit(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos));
}

void TORVRecordBitmap::GetRecordIDByRecNo(TORVPageItemID& recordID, std::int64_t recNo) const {
  // Record numbers start at 1 and bit positions at 0, so record number 0 becomes -1 and raises the
  // bit number error.
  std::int32_t bitNo = FFirstBit + FBitmap.GetBitNoByBitPosition(CheckedBitNo(recNo - 1));
  FTableData->GetRecordIDByBitmapRecNo(recordID, bitNo);
}

void TORVRecordBitmap::GetIndexPosByRecNo(std::int32_t indexID, TORVKeyPath& indexPos, std::int64_t recNo) const {
  std::int32_t bitNo = FFirstBit + FBitmap.GetBitNoByBitPosition(CheckedBitNo(recNo - 1));
  FTableData->GetIndexPositionByBitmapRecNo(indexID, indexPos, bitNo);
}

bool TORVRecordBitmap::IsRecordVisible(const TORVPageItemID& recordID) const {
  std::int64_t bitNo = FTableData->GetBitmapRecNoByRecordID(recordID);
  // The range test comes first because FBitmap can only be asked about stored bits. A number
  // outside the range, -1 included, means not visible rather than an error.
  return bitNo >= FFirstBit && bitNo < StoredEnd() && FBitmap.GetBit(static_cast<std::int32_t>(bitNo - FFirstBit));
}

bool TORVRecordBitmap::IsRecordVisible(std::int32_t indexID, const TORVKeyPath& indexPos) const {
  std::int64_t bitNo = FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos);
  return bitNo >= FFirstBit && bitNo < StoredEnd() && FBitmap.GetBit(static_cast<std::int32_t>(bitNo - FFirstBit));
}

// Rebuilds the storage from a list of the set bits, kept as absolute numbers while FFirstBit
// changes. The new start must not lie above a set bit, or its new index would be negative.
void TORVRecordBitmap::MoveStoredBits(std::int32_t firstBit) {
  std::vector<std::int32_t> set;
  set.reserve(static_cast<std::size_t>(FBitmap.NonZeroBitCount()));
  std::int32_t bit = 0;
  for (bool restart = true; FBitmap.Find(restart, true, bit, bit); restart = false) set.push_back(FFirstBit + bit);
  // The end of the range stays where it was, but at least one bit is stored.
  const std::int32_t end = std::max(StoredEnd(), firstBit + 1);
  // Emptying the array first drops the bits held at their old offsets; the loop below sets only
  // the ones that belong there.
  FBitmap.SetSize(0);
  FFirstBit = firstBit;
  FBitmap.SetSize(end - firstBit);
  for (const std::int32_t b : set) FBitmap.SetBit(b - firstBit, true);
}

void TORVRecordBitmap::SetRecordBit(std::int64_t bitNo, bool value) {
  std::int32_t bit = CheckedBitNo(bitNo);
  // The size grows even when the bit is being cleared, so a hidden record beyond the end still
  // gets a record number instead of -1.
  if (bit >= FSize) FSize = bit + 1;
  if (!value && (bit < FFirstBit || bit >= StoredEnd())) return;  // clear already
  if (FBitmap.Size() == 0) {
    // Words start at multiples of 64, as a search reads them.
    FFirstBit = bit & ~63;
    FBitmap.SetSize(bit - FFirstBit + 1);
  } else if (bit < FFirstBit) {
    // Room below as large as the span stored: a bitmap filled downwards
    // (a backward scan) moves its bits a logarithmic number of times, not
    // once per word.
    const std::int32_t room = std::max(FFirstBit - bit, StoredEnd() - FFirstBit);
    // Rounding down keeps the start on a word boundary and never above the new bit. With bits 640
    // to 703 stored, setting bit 600 needs 40 more, takes 64 and starts at 576.
    MoveStoredBits(std::max(0, FFirstBit - room) & ~63);
  } else if (bit >= StoredEnd()) {
    FBitmap.SetSize(bit - FFirstBit + 1);
  }
  FBitmap.SetBit(bit - FFirstBit, value);
}

// Every bit up to FSize must be stored here, since one left outside the range would read as clear.
void TORVRecordBitmap::SetAllBits() {
  if (FFirstBit != 0 || FBitmap.Size() != FSize) {
    FBitmap.SetSize(0);
    FFirstBit = 0;
    FBitmap.SetSize(FSize);
  }
  FBitmap.SetAllBits();
}

void TORVRecordBitmap::ShowRecord(const TORVPageItemID& recordID) {
  if (FIndexBased)
    Clear();
  else
    SetRecordBit(FTableData->GetBitmapRecNoByRecordID(recordID), true);
}

void TORVRecordBitmap::HideRecord(const TORVPageItemID& recordID) {
  if (FIndexBased)
    Clear();
  else
    SetRecordBit(FTableData->GetBitmapRecNoByRecordID(recordID), false);
}

void TORVRecordBitmap::ShowRecord(std::int32_t indexID, const TORVKeyPath& indexPos) {
  SetRecordBit(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos), true);
}

void TORVRecordBitmap::HideRecord(std::int32_t indexID, const TORVKeyPath& indexPos) {
  SetRecordBit(FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos), false);
}

bool TORVRecordBitmap::IsRecordVisible(std::int32_t indexID, const TORVKeyPath& indexPos,
                                       const TORVPageItemID& recordID) const {
  return FIndexBased ? IsRecordVisible(indexID, indexPos) : IsRecordVisible(recordID);
}

void TORVRecordBitmap::ShowRecord(std::int32_t indexID, const TORVKeyPath& indexPos, const TORVPageItemID& recordID) {
  if (FIndexBased)
    ShowRecord(indexID, indexPos);
  else
    ShowRecord(recordID);
}

void TORVRecordBitmap::HideRecord(std::int32_t indexID, const TORVKeyPath& indexPos, const TORVPageItemID& recordID) {
  if (FIndexBased)
    HideRecord(indexID, indexPos);
  else
    HideRecord(recordID);
}

// FIndexBased and FTableState keep their values; a bit set afterwards grows the size again but
// does not set FActive.
void TORVRecordBitmap::Clear() {
  FActive = false;
  FBitmap.SetSize(0);
  FFirstBit = 0;
  FSize = 0;
}

// With restart the current record is not mapped at all, so curRecordID need not name a record.
// When nothing is found, foundRecordID is left as it was.
bool TORVRecordBitmap::FindRecord(bool restart, bool goForward, TORVPageItemID& foundRecordID,
                                  const TORVPageItemID& curRecordID) const {
  std::int32_t current = restart ? 0 : CheckedBitNo(FTableData->GetBitmapRecNoByRecordID(curRecordID));
  std::int32_t found = 0;
  if (!FBitmap.Find(restart, goForward, found, current - FFirstBit)) return false;
  FTableData->GetRecordIDByBitmapRecNo(foundRecordID, FFirstBit + found);
  return true;
}

bool TORVRecordBitmap::FindRecord(bool restart, bool goForward, std::int32_t indexID, TORVKeyPath& foundRecordIndexPos,
                                  const TORVKeyPath& curIndexPos) const {
  std::int32_t current = restart ? 0 : CheckedBitNo(FTableData->GetBitmapRecNoByIndexPosition(indexID, curIndexPos));
  std::int32_t found = 0;
  if (!FBitmap.Find(restart, goForward, found, current - FFirstBit)) return false;
  FTableData->GetIndexPositionByBitmapRecNo(indexID, foundRecordIndexPos, FFirstBit + found);
  return true;
}
