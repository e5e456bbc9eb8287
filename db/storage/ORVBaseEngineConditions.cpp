/*
 * Copies and frees search conditions and keeps the numbered list of them. Assign makes the deep
 * copy that AddCondition stores, so the caller's condition and the list's never share a key
 * buffer, while expressions and nodes stay shared pointers that must outlive both.
 */
#include "db/storage/ORVBaseEngineConditions.h"

#include <cstring>

#include "db/core/ORVExcept.h"
#include "db/core/ORVMemory.h"

void TORVScanSearchCondition::ClearKeyRecordBuffer() {
  // An external buffer is only forgotten, as its provider frees it.
  if (!FExternalKeyRecordBuffer) MemoryManager->FreeAndNillMem(KeyRecordBuffer);
  KeyRecordBuffer = nullptr;
}

void TORVScanSearchCondition::Assign(const TORVScanSearchCondition& source) {
  // Without this test, assigning a condition to itself would free the key buffer it is about to
  // copy.
  if (&source == this) return;
  Condition = source.Condition;
  ClearKeyRecordBuffer();
  // This must follow the clearing, which still needs the old flag to decide whether to free. From
  // here on the buffer is this condition's own and is freed with it.
  FExternalKeyRecordBuffer = false;
  if (source.KeyRecordBuffer && source.KeyRecordBufferSize > 0) {
    KeyRecordBuffer = static_cast<std::uint8_t*>(MemoryManager->GetMem(source.KeyRecordBufferSize));
    std::memcpy(KeyRecordBuffer, source.KeyRecordBuffer, source.KeyRecordBufferSize);
  }
  KeyRecordBufferSize = source.KeyRecordBufferSize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  Expression = source.Expression;
  CreatedFromExpression = source.CreatedFromExpression;
  PartialCompare = source.PartialCompare;
  ParentExpressions = source.ParentExpressions;
  ParentExpressionNodes = source.ParentExpressionNodes;
}

void TORVScanSearchConditionArray::AddExpression(TORVBaseExpression* expression) {
  auto condition = std::make_unique<TORVScanSearchCondition>();
  condition->Expression = expression;
  Items.push_back(std::move(condition));
}

void TORVScanSearchConditionArray::AddCondition(const TORVScanSearchCondition& scanSearchCondition) {
  if (!scanSearchCondition.Expression && scanSearchCondition.IndexID == -1)
    throw EORVException(ORVErInvalidScanCondition, "Invalid scan condition - indexID = %d, count = %d",
                        {scanSearchCondition.IndexID, Count()});
  auto condition = std::make_unique<TORVScanSearchCondition>();
  condition->Assign(scanSearchCondition);
  // The condition is appended after the copy succeeded, so an exception leaves the list unchanged.
  Items.push_back(std::move(condition));
}

void TORVScanSearchConditionArray::Delete(std::int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count())
    throw EORVException(ORVErInvalidItemNumber, "Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, Count()});
  if (!Items[itemNo]) throw EORVException(ORVErNilPointerInDelete, "Nil pointer occured");
  // Later conditions move down one number: after deleting item 1 of three, the former item 2 is
  // item 1.
  Items.erase(Items.begin() + itemNo);
}
