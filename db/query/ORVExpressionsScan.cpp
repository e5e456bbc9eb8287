#include "db/query/ORVExpressionsScan.h"

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVExpressionsFunctions.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVPathCounts.h"
#include "platform/rtl/Strings.h"

namespace {

bool IsBooleanNullTest(const TORVExprNode* node) {
  return dynamic_cast<const TORVExprNodeBoolean*>(node) &&
         (node->Operator == doISNULL || node->Operator == doISNOTNULL);
}

bool IsBetween(const TORVExprNode* node) {
  return dynamic_cast<const TORVExprNodeBoolean*>(node) && node->Operator == doBETWEEN && node->Children.size() == 3;
}

// Whether `node` keeps one value through a scan of the table: a constant,
// a column of an outer query bound to its row, or arithmetic over those.
bool FixedDuringScan(const TORVExprNode* node, int depth = 0) {
  if (!node || depth > 32) return false;
  if (dynamic_cast<const TORVExprNodeConst*>(node)) return true;
  if (const auto* field = dynamic_cast<const TORVExprNodeField*>(node)) return field->FGetFromParent && field->IsBound();
  if (typeid(*node) != typeid(TORVExprNodeArithmetic) || node->Children.empty()) return false;
  for (const TORVExprNodePtr& child : node->Children)
    if (!FixedDuringScan(child.get(), depth + 1)) return false;
  return true;
}

bool ColumnIs(const TORVIndexDef& index, std::int32_t column, const std::string& fieldName) {
  return column < index.GetColumnCount() && SameText(index.GetIndexColumn(column)->FFieldName, fieldName);
}

// An index of another session's temporary objects is not ours to use.
bool IndexUsable(const TORVIndexDef& index, std::int32_t column, std::int32_t sessionID) {
  return column != 0 || !index.FTemporary || index.FSessionID == sessionID;
}

// Whether `value` survives the trip into the field's type and back: only
// then does a key in the index stand for the same comparison.
bool ConvertsLosslessly(const TORVVariant& value, TORVBaseFieldType fieldType) {
  if (value.IsNull() || value.DataType() == fieldType) return true;
  try {
    TORVVariant there;
    there.Assign(value, true);
    there.Cast(fieldType);
    if (there.IsNull()) return false;
    there.Cast(value.DataType());
    return there.Compare(value, true, false, false) == cmprEqual;
  } catch (const Exception&) {
    return false;
  }
}

TORVSearchCondition SearchCondition(TORVDataOperator op, bool descending) {
  switch (op) {
    case doEQ: return scEqual;
    case doGT: return descending ? scLower : scGreater;
    case doLT: return descending ? scGreater : scLower;
    case doGE: return descending ? scLowerEqual : scGreaterEqual;
    case doLE: return descending ? scGreaterEqual : scLowerEqual;
    default: return scNone;
  }
}

void FillScanCondition(const TORVVariant& value, TORVExprNodeField& field, TORVExprScanCondition& condition,
                       TORVExpression* expression, TORVExprNode* node) {
  field.LSource->SetFieldValue(value, field.FFieldNo, condition.KeyRecordBuffer.data());
  ++condition.KeyFieldCount;
  condition.ParentExpressions.push_back(expression);
  condition.ParentExpressionNodes.push_back(node);
}

// The keys of a BETWEEN over a number or date column of the table: each
// bound whose value stays fixed during the scan and converts to the
// column's type unchanged. The node itself stays in the filter (the keys
// take no node along), so a range read through either key or both only
// narrows the records it tests; a bound that cannot be computed now is
// left to the test of each record, as it was.
struct BetweenKeys {
  TORVExprNodeField* field = nullptr;
  TORVVariant bound[2];
  bool usable[2] = {false, false};
};

bool FindBetweenKeys(TORVExprNodeBoolean& node, const TORVIndexDef& index, std::int32_t column, BetweenKeys& keys) {
  if (!IsBetween(&node) || column != 0) return false;
  auto* field = dynamic_cast<TORVExprNodeField*>(node.Children[0].get());
  if (!field || field->FGetFromParent || !field->LSource) return false;
  if (!IsNumericFieldType(field->FBaseFieldType) && !IsDateTimeFieldType(field->FBaseFieldType)) return false;
  if (!ColumnIs(index, column, field->FFieldName)) return false;
  keys.field = field;
  for (int i = 0; i < 2; ++i) {
    TORVExprNode* bound = node.Children[static_cast<size_t>(i) + 1].get();
    if (!FixedDuringScan(bound)) continue;
    try {
      keys.bound[i].Assign(bound->GetDataValue(), true);
    } catch (const Exception&) {
      continue;
    }
    keys.usable[i] = !keys.bound[i].IsNull() && ConvertsLosslessly(keys.bound[i], field->FBaseFieldType);
  }
  return keys.usable[0] || keys.usable[1];
}

TORVExprScanCondition NewCondition(TORVExprNodeField& field, const TORVIndexDef& index, bool partial) {
  TORVExprScanCondition c;
  c.KeyRecordBuffer.assign(static_cast<size_t>(field.LSource->RecordBufferSize()), 0);
  c.IndexID = index.FObjectID;
  c.CreatedFromExpression = true;
  c.PartialCompare = partial;
  return c;
}

// Whether `node` reads field < value or field <= value, on either side.
bool IsBelowComparison(const TORVExprNodeComparison& node, const TORVExprNodeField* field) {
  const TORVDataOperator op = node.FieldIsRight(field) ? ReverseComparisonOperator(node.Operator) : node.Operator;
  return op == doLT || op == doLE;
}

}  // namespace

// --- Comparison ----------------------------------------------------------------------

bool TORVExprNodeComparison::CanUseIndex(std::int32_t indexColumnNo, TORVSearchCondition conditionSearchOperator,
                                         std::int32_t sessionID, const TORVIndexDef& indexDef) {
  TORVExprNodeField* field;
  TORVExprNode* valueNode;
  GetFieldAndValueNodes(field, valueNode);
  if (!field || !valueNode || !field->IsBound()) return false;
  if (!ColumnIs(indexDef, indexColumnNo, field->FFieldName)) return false;
  if (!IndexUsable(indexDef, indexColumnNo, sessionID)) return false;
  if (IsBLOBFieldType(field->FBaseFieldType)) return false;
  const bool text = IsStringFieldType(field->FBaseFieldType);
  if (text && indexDef.GetIndexColumn(indexColumnNo)->FCaseInsensitive != FCaseInsensitive) return false;
  if (FPartialKey) return false;
  if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE && Operator != doLE) return false;
  const TORVVariant& value = valueNode->GetDataValue();
  // An outer row's null matches nothing under three-valued logic, while a
  // null key would find the null keys.
  if (value.IsNull() && F3ValueLogic) return false;
  // A key must hold the whole constant, its terminator included.
  if (text && !value.IsNull()) {
    const std::int32_t unit = IsWideStringFieldType(field->FBaseFieldType) ? 2 : 1;
    if ((value.StrLen() + 1) * unit > field->FFieldSize) return false;
  }
  if (indexColumnNo > 0 && (conditionSearchOperator != scEqual || Operator != doEQ)) return false;
  // Null keys sort first: a scan of the keys below a constant meets them,
  // though under three-valued logic a null is never below anything. An
  // ascending index starts such a scan just above the null keys (see
  // AddAsIndexScanCondition); a descending one is not used for it.
  if (F3ValueLogic && IsBelowComparison(*this, field) && indexDef.GetIndexColumn(0)->FDescending) return false;
  return ConvertsLosslessly(value, field->FBaseFieldType);
}

void TORVExprNodeComparison::AddAsIndexScanCondition(std::vector<TORVExprScanCondition>& scanConditions,
                                                     const TORVIndexDef& indexDef, TORVExpression* expression) {
  TORVExprNodeField* field;
  TORVExprNode* valueNode;
  GetFieldAndValueNodes(field, valueNode);
  if (!field || !valueNode)
    throw EORVException(ORVErPointerNilInExprNodeComparisonAddAsIndexScanCondition, "Pointer is nil");
  if (!field->IsBound()) throw EORVException(ORVErAddAsIndexScanConditionNilIsBound, "Pointer is nil");
  if (indexDef.GetColumnCount() == 0)
    throw EORVException(ORVErInvalidIndexSearchInExprNodeComparisonAddAsIndexScanCondition, "Invalid index for search");
  // Read as field-operator-constant.
  const TORVDataOperator op = FieldIsRight(field) ? ReverseComparisonOperator(Operator) : Operator;
  if (F3ValueLogic && IsBelowComparison(*this, field)) {
    // The keys above the null ones start the range. The two stay together:
    // a bound merges only into a tighter bound of its own side (whose node
    // rejects nulls too), and an equality takes both. The start takes no
    // node along: chosen alone it leaves the comparison to the filter.
    TORVExprScanCondition notNull = NewCondition(*field, indexDef, false);
    notNull.Condition = scGreater;
    field->LSource->SetFieldValue(TORVVariant(), field->FFieldNo, notNull.KeyRecordBuffer.data());
    notNull.KeyFieldCount = 1;
    scanConditions.push_back(std::move(notNull));
  }
  TORVExprScanCondition c = NewCondition(*field, indexDef, FPartialKey);
  c.Condition = SearchCondition(op, indexDef.GetIndexColumn(0)->FDescending);
  FillScanCondition(valueNode->GetDataValue(), *field, c, expression, this);
  scanConditions.push_back(std::move(c));
}

bool TORVExprNodeComparison::FillEqualityKey(const TORVIndexDef& indexDef, std::int32_t sessionID,
                                             std::vector<std::uint8_t>& key) {
  if (Operator != doEQ || FQuantifier != qUNDEFINED || indexDef.GetColumnCount() != 1 ||
      !CanUseIndex(0, scEqual, sessionID, indexDef))
    return false;
  TORVExprNodeField* field;
  TORVExprNode* valueNode;
  GetFieldAndValueNodes(field, valueNode);
  if (!field || !valueNode || !field->LSource) return false;
  key.assign(static_cast<std::size_t>(field->LSource->RecordBufferSize()), 0);
  field->LSource->SetFieldValue(valueNode->GetDataValue(), field->FFieldNo, key.data());
  return true;
}

void TORVExprNodeComparison::ExtendIndexScanCondition(TORVExprScanCondition& scanCondition, const TORVIndexDef&,
                                                      TORVExpression* expression) {
  TORVExprNodeField* field;
  TORVExprNode* valueNode;
  GetFieldAndValueNodes(field, valueNode, false);
  if (field && valueNode) FillScanCondition(valueNode->GetDataValue(), *field, scanCondition, expression, this);
}

bool TORVExprNodeComparison::FieldIsRight(const TORVExprNodeField* field) const {
  return Children.size() == 2 && GetFieldNode(Children[1].get()) == field && CanUseNodeAsField(Children[1].get());
}

// --- IS NULL and IS NOT NULL ------------------------------------------------------------

bool TORVExprNodeBoolean::CanUseIndex(std::int32_t indexColumnNo, TORVSearchCondition conditionSearchOperator,
                                      std::int32_t sessionID, const TORVIndexDef& indexDef) {
  if (Operator == doBETWEEN) {
    BetweenKeys keys;
    return IndexUsable(indexDef, indexColumnNo, sessionID) && FindBetweenKeys(*this, indexDef, indexColumnNo, keys);
  }
  if ((Operator != doISNULL && Operator != doISNOTNULL) || Children.size() != 1) return false;
  auto* field = dynamic_cast<TORVExprNodeField*>(Children[0].get());
  if (!field || !CanUseNodeAsField(field) || !field->IsBound() || IsBLOBFieldType(field->FBaseFieldType))
    return false;
  if (!ColumnIs(indexDef, indexColumnNo, field->FFieldName)) return false;
  if (!IndexUsable(indexDef, indexColumnNo, sessionID)) return false;
  return indexColumnNo == 0 || (Operator == doISNULL && conditionSearchOperator == scEqual);
}

void TORVExprNodeBoolean::AddAsIndexScanCondition(std::vector<TORVExprScanCondition>& scanConditions,
                                                  const TORVIndexDef& indexDef, TORVExpression* expression) {
  if (Operator == doBETWEEN) {
    BetweenKeys keys;
    if (!FindBetweenKeys(*this, indexDef, 0, keys)) return;
    const bool descending = indexDef.GetIndexColumn(0)->FDescending;
    for (int i = 0; i < 2; ++i) {
      if (!keys.usable[i]) continue;
      TORVExprScanCondition c = NewCondition(*keys.field, indexDef, false);
      c.Condition = SearchCondition(i == 0 ? doGE : doLE, descending);
      keys.field->LSource->SetFieldValue(keys.bound[i], keys.field->FFieldNo, c.KeyRecordBuffer.data());
      c.KeyFieldCount = 1;
      scanConditions.push_back(std::move(c));
    }
    ++ORVPathCounts().BetweenIndexKeys;
    return;
  }
  auto* field = Children.empty() ? nullptr : dynamic_cast<TORVExprNodeField*>(Children[0].get());
  if (!field || !field->IsBound())
    throw EORVException(ORVErPointerNilInExprNodeBooleanAddAsIndexScanCondition, "Pointer is nil");
  if (indexDef.GetColumnCount() == 0)
    throw EORVException(ORVErInvalidIndexSearchInExprNodeBooleanAddAsIndexScanCondition, "Invalid index for search");
  TORVExprScanCondition c = NewCondition(*field, indexDef, false);
  // Nulls sort first: IS NOT NULL is everything after the null key.
  const bool descending = indexDef.GetIndexColumn(0)->FDescending;
  c.Condition = Operator == doISNULL ? scEqual : descending ? scLower : scGreater;
  TORVVariant null;
  FillScanCondition(null, *field, c, expression, this);
  scanConditions.push_back(std::move(c));
}

void TORVExprNodeBoolean::ExtendIndexScanCondition(TORVExprScanCondition& scanCondition, const TORVIndexDef&,
                                                   TORVExpression* expression) {
  auto* field = Children.empty() ? nullptr : dynamic_cast<TORVExprNodeField*>(Children[0].get());
  if (!field) return;
  TORVVariant null;
  FillScanCondition(null, *field, scanCondition, expression, this);
}

// --- Expression -------------------------------------------------------------------------

// Calls `f` for each candidate node (comparisons and null tests, through AND
// groups) until it answers true.
template <typename F>
bool TORVExpression::WalkCandidates(TORVExprNode* node, F&& f) {
  if (!node) return false;
  if (dynamic_cast<TORVExprNodeComparison*>(node) || IsBooleanNullTest(node) || IsBetween(node)) return f(node);
  if (dynamic_cast<TORVExprNodeBoolean*>(node) && node->Operator == doAND) {
    for (auto& c : node->Children)
      if (WalkCandidates(c.get(), f)) return true;
  }
  return false;
}

void TORVExpression::CreateIndexScanConditions(const TORVIndexDefs& indexDefs,
                                               std::vector<TORVExprScanCondition>& scanConditions,
                                               std::int32_t sessionID) {
  WalkCandidates(FRootExprNode.get(), [&](TORVExprNode* node) {
    TryCreateIndexScanConditionsFromNode(node, indexDefs, sessionID, scanConditions);
    return false;
  });
}

void TORVExpression::TryCreateIndexScanConditionsFromNode(TORVExprNode* node, const TORVIndexDefs& indexDefs,
                                                          std::int32_t sessionID,
                                                          std::vector<TORVExprScanCondition>& scanConditions) {
  for (std::int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TORVIndexDef& index = *indexDefs.GetIndexDef(i);
    if (node->CanUseIndex(0, scNone, sessionID, index)) node->AddAsIndexScanCondition(scanConditions, index, this);
  }
}

bool TORVExpression::ExtendMultiFieldIndexCondition(TORVExprScanCondition& scanCondition,
                                                    const TORVIndexDef& indexDef) {
  return WalkCandidates(FRootExprNode.get(), [&](TORVExprNode* node) {
    return ExtendMultiFieldIndexConditionFromNode(node, scanCondition, indexDef);
  });
}

bool TORVExpression::ExtendMultiFieldIndexConditionFromNode(TORVExprNode* node, TORVExprScanCondition& scanCondition,
                                                            const TORVIndexDef& indexDef) {
  if (scanCondition.KeyFieldCount >= indexDef.GetColumnCount()) return false;
  if (!node->CanUseIndex(scanCondition.KeyFieldCount, scanCondition.Condition, -1, indexDef)) return false;
  node->ExtendIndexScanCondition(scanCondition, indexDef, this);
  return true;
}

void TORVExpression::RemoveExtractedNodes(std::vector<TORVExprScanCondition>& scanConditions,
                                          std::int32_t scanConditionNo, std::int32_t scanEndConditionNo) {
  for (std::int32_t no : {scanConditionNo, scanEndConditionNo}) {
    if (no < 0 || no > 255 || no >= static_cast<std::int32_t>(scanConditions.size())) continue;
    const TORVExprScanCondition& c = scanConditions[static_cast<size_t>(no)];
    for (size_t i = 0; i < c.ParentExpressions.size(); ++i)
      if (c.ParentExpressions[i] == this) ExtractNode(c.ParentExpressionNodes[i]);
  }
}

void TORVExpression::ExtractNode(TORVExprNode* node) {
  if (!FRootExprNode) return;
  if (FRootExprNode.get() == node) {
    FExtractedNodes.push_back(std::move(FRootExprNode));
  } else if (TORVExprNodePtr taken = FRootExprNode->TakeChild(node)) {
    // Taken only once, though start and end conditions may share a node.
    FExtractedNodes.push_back(std::move(taken));
  }
}

bool TORVExpression::AddExtractedNode(TORVExprNode* node) {
  for (auto it = FExtractedNodes.begin(); it != FExtractedNodes.end(); ++it) {
    if (it->get() != node) continue;
    TORVExprNodePtr owned = std::move(*it);
    FExtractedNodes.erase(it);
    AddNode(std::move(owned));
    return true;
  }
  return false;
}
