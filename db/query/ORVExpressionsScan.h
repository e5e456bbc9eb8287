// Index scan conditions drawn from an expression: for each comparison or
// IS [NOT] NULL test reachable through AND groups that an index can answer,
// a key (a record buffer holding the constant at the field's place) with
// the search condition in the index's order. The engine extends keys of
// multi-column indexes column by column, picks the conditions it scans
// with, and asks the expression to give up the nodes those conditions
// replace; the expression parks them in a list it owns until AddNode gives
// them back, so no node is lost or freed twice.
//
// A constant becomes a key only when it converts to the indexed field's
// type and back unchanged: AGE = 5.5 is never a key of an integer index
// (the truncated 5 would find the wrong rows), and neither is 300 on an
// 8-bit field; such comparisons are evaluated per record.
//
// Ownership: a condition owns its key buffer; it refers to the expression
// and nodes it came from. Threads: one thread per expression.
// Failure: EORVException 20054 / 20055 / 20254 (field or constant missing),
// 20057 / 20255 (index without columns) for broken trees only.
#pragma once

#include <cstdint>
#include <vector>

#include "db/core/ORVTypes.h"

class TORVExpression;
class TORVExprNode;

struct TORVExprScanCondition {
  TORVSearchCondition Condition = scNone;
  std::vector<std::uint8_t> KeyRecordBuffer;
  std::int32_t KeyFieldCount = 0;
  std::int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  // For each key value: the expression and the node it came from.
  std::vector<TORVExpression*> ParentExpressions;
  std::vector<TORVExprNode*> ParentExpressionNodes;
  bool PartialCompare = false;
};
