// The conditions a record search works on: an expression condition (a
// whole filter, evaluated record by record) or an index condition (the
// first KeyFieldCount columns of an index compared with the key values in
// KeyRecordBuffer, a memory record of the table with its null flags).
// Condition numbers are positions in the array.
//
// Ownership: a condition owns its key buffer (a MemoryManager block) unless
// it was created with an external one; expressions and expression nodes
// are only referred to. The array owns its conditions.
// Threads: one thread per object.
// Failure: EORVException 10388 for a condition with neither expression nor
// index, 10413 / 10414 for a bad item number.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/core/ORVTypes.h"

class TORVBaseExpression;
class TORVExprNode;

class TORVScanSearchCondition {
 public:
  explicit TORVScanSearchCondition(bool externalKeyRecordBuffer = false)
      : FExternalKeyRecordBuffer(externalKeyRecordBuffer) {}
  ~TORVScanSearchCondition() { ClearKeyRecordBuffer(); }
  TORVScanSearchCondition(const TORVScanSearchCondition&) = delete;
  TORVScanSearchCondition& operator=(const TORVScanSearchCondition&) = delete;

  // Frees an owned key buffer.
  void ClearKeyRecordBuffer();
  // A copy that owns a copy of the source's key buffer.
  void Assign(const TORVScanSearchCondition& source);

  TORVBaseExpression* Expression = nullptr;
  TORVSearchCondition Condition = scNone;
  std::uint8_t* KeyRecordBuffer = nullptr;
  std::int32_t KeyRecordBufferSize = 0;
  std::int32_t KeyFieldCount = 0;
  std::int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  std::vector<TORVBaseExpression*> ParentExpressions;
  std::vector<TORVExprNode*> ParentExpressionNodes;
  bool FExternalKeyRecordBuffer;
  bool PartialCompare = false;
};

class TORVScanSearchConditionArray {
 public:
  // A new expression condition.
  void AddExpression(TORVBaseExpression* expression);
  // Appends a copy; 10388 "Invalid scan condition - indexID = %d, count =
  // %d" for a condition with neither expression nor index.
  void AddCondition(const TORVScanSearchCondition& scanSearchCondition);
  void Delete(std::int32_t itemNo);
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }

  std::vector<std::unique_ptr<TORVScanSearchCondition>> Items;
};
