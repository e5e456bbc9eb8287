#include "db/storage/ORVBaseEngineBitmap.h"

#include <limits>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseEngine.h"

std::int32_t TORVRecordBitmap::CheckedBitNo(std::int64_t bitNo) const {
  if (bitNo < 0 || bitNo > MaxBitNo)
    throw EORVException(ORVErInvalidBitNumber, "Invalid bit number %d. Bit count = %d", {bitNo, GetSize()});
  return static_cast<std::int32_t>(bitNo);
}

void TORVRecordBitmap::SetSize(std::int64_t size) { FBitmap.SetSize(CheckedBitNo(size)); }

bool TORVRecordBitmap::GetOutdated() const { return FTableState != FTableData->TableState(); }

namespace {
// 1 + the set bits before `bitNo`; -1 beyond the bitmap.
std::int64_t RecNoOfBit(const TORVBitsArray& bits, std::int64_t bitNo) {
  if (bitNo < 0 || bitNo >= bits.Size()) return -1;
  auto bit = static_cast<std::int32_t>(bitNo);
  // GetBitPositionByBitNo counts the set bits up to and including the bit.
  std::int64_t setUpToBit = bits.GetBitPositionByBitNo(bit) + 1;
  return 1 + setUpToBit - (bits.GetBit(bit) ? 1 : 0);
}
}  // namespace

std::int64_t TORVRecordBitmap::GetRecNoByRecordID(const TORVPageItemID& recordID) const {
  return RecNoOfBit(FBitmap, FTableData->GetBitmapRecNoByRecordID(recordID));
}

std::int64_t TORVRecordBitmap::GetRecNoByIndexPos(std::int32_t indexID, const TORVKeyPath& indexPos) const {
  return RecNoOfBit(FBitmap, FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos));
}

void TORVRecordBitmap::GetRecordIDByRecNo(TORVPageItemID& recordID, std::int64_t recNo) const {
  std::int32_t bitNo = FBitmap.GetBitNoByBitPosition(CheckedBitNo(recNo - 1));
  FTableData->GetRecordIDByBitmapRecNo(recordID, bitNo);
}

void TORVRecordBitmap::GetIndexPosByRecNo(std::int32_t indexID, TORVKeyPath& indexPos, std::int64_t recNo) const {
  std::int32_t bitNo = FBitmap.GetBitNoByBitPosition(CheckedBitNo(recNo - 1));
  FTableData->GetIndexPositionByBitmapRecNo(indexID, indexPos, bitNo);
}

bool TORVRecordBitmap::IsRecordVisible(const TORVPageItemID& recordID) const {
  std::int64_t bitNo = FTableData->GetBitmapRecNoByRecordID(recordID);
  return bitNo >= 0 && bitNo < GetSize() && FBitmap.GetBit(static_cast<std::int32_t>(bitNo));
}

bool TORVRecordBitmap::IsRecordVisible(std::int32_t indexID, const TORVKeyPath& indexPos) const {
  std::int64_t bitNo = FTableData->GetBitmapRecNoByIndexPosition(indexID, indexPos);
  return bitNo >= 0 && bitNo < GetSize() && FBitmap.GetBit(static_cast<std::int32_t>(bitNo));
}

void TORVRecordBitmap::SetRecordBit(std::int64_t bitNo, bool value) {
  std::int32_t bit = CheckedBitNo(bitNo);
  if (bit >= FBitmap.Size()) FBitmap.SetSize(bit + 1);
  FBitmap.SetBit(bit, value);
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

void TORVRecordBitmap::Clear() {
  FActive = false;
  FBitmap.SetSize(0);
}

bool TORVRecordBitmap::FindRecord(bool restart, bool goForward, TORVPageItemID& foundRecordID,
                                  const TORVPageItemID& curRecordID) const {
  std::int32_t current = restart ? 0 : CheckedBitNo(FTableData->GetBitmapRecNoByRecordID(curRecordID));
  std::int32_t found = 0;
  if (!FBitmap.Find(restart, goForward, found, current)) return false;
  FTableData->GetRecordIDByBitmapRecNo(foundRecordID, found);
  return true;
}

bool TORVRecordBitmap::FindRecord(bool restart, bool goForward, std::int32_t indexID, TORVKeyPath& foundRecordIndexPos,
                                  const TORVKeyPath& curIndexPos) const {
  std::int32_t current = restart ? 0 : CheckedBitNo(FTableData->GetBitmapRecNoByIndexPosition(indexID, curIndexPos));
  std::int32_t found = 0;
  if (!FBitmap.Find(restart, goForward, found, current)) return false;
  FTableData->GetIndexPositionByBitmapRecNo(indexID, foundRecordIndexPos, found);
  return true;
}
