#include "db/query/ORVExpressionsCursor.h"

#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/core/ORVMemory.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsNode.h"
#include "platform/rtl/Strings.h"

#include <cstring>

bool TORVCursorRecordSource::FindField(std::string_view name, TORVExprFieldBinding& binding) const {
  if (!LCursor || !LCursor->FFieldDefs) return false;
  const std::string n(name);
  std::int32_t no = LCursor->FFieldDefs->GetDefNumberByName(n);
  if (no < 0 && LCursor->FVisibleFieldDefs) {
    const std::int32_t visible = LCursor->FVisibleFieldDefs->GetDefNumberByName(n);
    if (visible >= 0) no = LCursor->FVisibleFieldDefs->GetFieldDef(visible)->FFieldNoReference;
  }
  if (no < 0) return false;
  const TORVFieldDef* def = LCursor->FFieldDefs->GetFieldDef(no);
  binding = {no, def->FMemoryOffset, def->FAdvancedFieldType, def->FBaseFieldType, def->FMemoryDataSize};
  return true;
}

const std::uint8_t* TORVCursorRecordSource::CurrentRecordBuffer() const { return LCursor->FCurrentRecordBuffer; }

bool TORVCursorRecordSource::IsFieldNull(std::int32_t fieldNo, const std::uint8_t* buffer) const {
  return TORVCursor::CheckNullFlag(fieldNo, buffer);
}

std::string TORVCursorRecordSource::ReadBlob(std::int32_t fieldNo, const std::uint8_t* buffer) {
  // The cursor opens BLOBs of its current record buffer: point it at ours
  // for the read, and close the stream again whatever happens.
  std::uint8_t* saved = LCursor->FCurrentRecordBuffer;
  LCursor->FCurrentRecordBuffer = const_cast<std::uint8_t*>(buffer);
  std::string text;
  try {
    if (TORVStream* stream = LCursor->InternalCreateBlobStream(false, false, false, bomRead, fieldNo)) {
      stream->SetPosition(0);
      text.resize(static_cast<size_t>(stream->Size()));
      if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
  } catch (...) {
    try {
      LCursor->InternalCloseBLOB(fieldNo);
    } catch (...) {
    }
    LCursor->FCurrentRecordBuffer = saved;
    throw;
  }
  LCursor->InternalCloseBLOB(fieldNo);
  LCursor->FCurrentRecordBuffer = saved;
  return text;
}

std::int32_t TORVCursorRecordSource::RecordBufferSize() const { return LCursor->FRecordBufferSize; }

void TORVCursorRecordSource::SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* buffer) {
  LCursor->SetFieldValue(value, fieldNo, buffer, true);
}

TORVExprRecordSource* TORVQueryExpression::Source(TORVCursor* cursor) {
  if (!cursor) return nullptr;
  if (!FSource || FSource->LCursor != cursor) FSource = std::make_unique<TORVCursorRecordSource>(cursor);
  return FSource.get();
}

void TORVQueryExpression::ParseForFilter(TORVCursor* cursor, const std::string& filterText,
                                         TORVParseOptions options) {
  FExpression.ParseForFilter(Source(cursor), filterText, options);
}

void TORVQueryExpression::ParseForLocate(TORVCursor* cursor, const std::string& keyFields, const Variant& keyValues,
                                         TORVParseOptions options) {
  FExpression.ParseForLocate(Source(cursor), keyFields, keyValues, options);
}

void TORVQueryExpression::ParseForIsAnyRecordMatchCondition(TORVCursor* cursor, const std::string& fieldName,
                                                            const TORVVariant& value, TORVDataOperator op) {
  FExpression.ParseForIsAnyRecordMatchCondition(Source(cursor), fieldName, op, value);
}

bool TORVQueryExpression::ParseForDefaultValueExpression(const std::string& text) {
  return FExpression.ParseForDefaultValueExpression(text);
}

void TORVQueryExpression::AssignCursor(TORVCursor* cursor, void* parentQueryAO, TORVCursor* parentCursor) {
  TORVExprRecordSource* parent = nullptr;
  if (parentCursor) {
    FParentSource = std::make_unique<TORVCursorRecordSource>(parentCursor);
    parent = FParentSource.get();
  }
  FExpression.AssignCursor(Source(cursor), parentQueryAO, parent);
}

void TORVQueryExpression::AssignCursorBuffer(const std::uint8_t* recordBuffer, bool applyToParentQueryFields) {
  FExpression.AssignCursorBuffer(recordBuffer, applyToParentQueryFields);
}

namespace {

void AddReadOffsets(const TORVExprNode& node, std::vector<std::int32_t>& offsets) {
  if (const auto* field = dynamic_cast<const TORVExprNodeField*>(&node);
      field && field->LSource && !field->FGetFromParent)
    offsets.push_back(field->FFieldOffsetInBuffer);
  for (const TORVExprNodePtr& child : node.Children)
    if (child) AddReadOffsets(*child, offsets);
}

}  // namespace

void TORVQueryExpression::GetReadOffsets(std::vector<std::int32_t>& offsets) {
  if (FExpression.FRootExprNode) AddReadOffsets(*FExpression.FRootExprNode, offsets);
}

TORVRecordTest TORVQueryExpression::GetRecordTest() {
  auto* comparison = dynamic_cast<TORVExprNodeComparison*>(FExpression.FRootExprNode.get());
  if (!comparison || comparison->FQuantifier != TORVExprNodeComparison::qUNDEFINED || comparison->FPartialKey ||
      (comparison->Operator != doEQ && comparison->Operator != doNE) || comparison->Children.size() != 2)
    return {};
  auto* field = dynamic_cast<TORVExprNodeField*>(comparison->Children[0].get());
  auto* constant = dynamic_cast<TORVExprNodeConst*>(comparison->Children[1].get());
  auto isText8 = [](TORVBaseFieldType t) { return t == bftVarchar || t == bftChar; };
  // Only a field read straight from the record buffer, whose null flag is
  // the cursor's, reads as the field node reads it.
  if (!field || !constant || field->LAO || field->FGetFromParent || field->FFieldNo < 0 ||
      !dynamic_cast<TORVCursorRecordSource*>(field->LSource) || !isText8(field->FBaseFieldType) ||
      constant->Value.IsNull() || !isText8(constant->Value.DataType()))
    return {};
  std::string text(constant->Value.pData(), static_cast<size_t>(constant->Value.DataSize()));
  std::string folded = comparison->FCaseInsensitive ? LowerCase(text) : std::string();
  FFieldEqualsText = {field->FFieldNo,       field->FFieldOffsetInBuffer, field->FFieldSize,
                      std::move(text),       std::move(folded),           comparison->Operator == doNE,
                      comparison->FCaseInsensitive};
  auto test = [](const void* context, const std::uint8_t* record) {
    const auto& t = *static_cast<const TFieldEqualsText*>(context);
    // A null field is left to the expression (its three-valued logic).
    if (TORVCursor::CheckNullFlag(t.FieldNo, record)) return TORVRecordTestResult::Unknown;
    const char* field = reinterpret_cast<const char*>(record) + t.Offset;
    const std::optional<bool> equal =
        t.CaseInsensitive ? query::EqualAsciiIgnoringCase(field, static_cast<size_t>(t.Size), t.FoldedConstant.data(),
                                                          t.FoldedConstant.size(), true)
                          : query::EqualText8(field, static_cast<size_t>(t.Size), t.Constant.data(),
                                              t.Constant.size(), false);
    if (!equal) return TORVRecordTestResult::Unknown;
    return *equal != t.Negate ? TORVRecordTestResult::Yes : TORVRecordTestResult::No;
  };
  return {test, &FFieldEqualsText};
}

void TORVQueryExpression::AddNode(TORVExprNode* node) { FExpression.AddExtractedNode(node); }

namespace {

// The engine's condition for one drawn by the expression.
void ToEngineCondition(const TORVExprScanCondition& from, TORVBaseExpression* self, const TORVExpression* own,
                       TORVScanSearchCondition& to) {
  to.ClearKeyRecordBuffer();
  to.Condition = from.Condition;
  to.KeyRecordBufferSize = static_cast<std::int32_t>(from.KeyRecordBuffer.size());
  to.KeyRecordBuffer = static_cast<std::uint8_t*>(MemoryManager->GetMem(to.KeyRecordBufferSize));
  std::memcpy(to.KeyRecordBuffer, from.KeyRecordBuffer.data(), from.KeyRecordBuffer.size());
  to.KeyFieldCount = from.KeyFieldCount;
  to.IndexID = from.IndexID;
  to.CreatedFromExpression = from.CreatedFromExpression;
  to.PartialCompare = from.PartialCompare;
  to.ParentExpressions.clear();
  for (TORVExpression* e : from.ParentExpressions) to.ParentExpressions.push_back(e == own ? self : nullptr);
  to.ParentExpressionNodes = from.ParentExpressionNodes;
}

}  // namespace

void TORVQueryExpression::CreateIndexScanConditions(TORVIndexDefs& indexDefs,
                                                    TORVScanSearchConditionArray& scanConditions,
                                                    std::int32_t sessionID) {
  std::vector<TORVExprScanCondition> drawn;
  FExpression.CreateIndexScanConditions(indexDefs, drawn, sessionID);
  for (const TORVExprScanCondition& c : drawn) {
    TORVScanSearchCondition condition;
    ToEngineCondition(c, this, &FExpression, condition);
    scanConditions.AddCondition(condition);
  }
}

bool TORVQueryExpression::ExtendMultiFieldIndexCondition(TORVScanSearchCondition& scanCondition,
                                                         TORVIndexDef& indexDef) {
  // The expression extends a condition of its own form: the key buffer
  // goes there and back; the parents so far stay the engine's.
  if (!scanCondition.KeyRecordBuffer) return false;
  TORVExprScanCondition c;
  c.Condition = scanCondition.Condition;
  c.KeyRecordBuffer.assign(scanCondition.KeyRecordBuffer,
                           scanCondition.KeyRecordBuffer + scanCondition.KeyRecordBufferSize);
  c.KeyFieldCount = scanCondition.KeyFieldCount;
  c.IndexID = scanCondition.IndexID;
  if (!FExpression.ExtendMultiFieldIndexCondition(c, indexDef)) return false;
  std::memcpy(scanCondition.KeyRecordBuffer, c.KeyRecordBuffer.data(), c.KeyRecordBuffer.size());
  scanCondition.KeyFieldCount = c.KeyFieldCount;
  for (size_t i = 0; i < c.ParentExpressionNodes.size(); ++i) {
    scanCondition.ParentExpressions.push_back(this);
    scanCondition.ParentExpressionNodes.push_back(c.ParentExpressionNodes[i]);
  }
  return true;
}

void TORVQueryExpression::RemoveExtractedNodes(TORVScanSearchConditionArray& scanConditions,
                                               std::int32_t scanConditionNo, std::int32_t scanEndConditionNo) {
  for (std::int32_t no : {scanConditionNo, scanEndConditionNo}) {
    if (no < 0 || no > 255 || no >= scanConditions.Count()) continue;
    const TORVScanSearchCondition& c = *scanConditions.Items[static_cast<size_t>(no)];
    for (size_t i = 0; i < c.ParentExpressions.size() && i < c.ParentExpressionNodes.size(); ++i)
      if (c.ParentExpressions[i] == this) FExpression.ExtractNode(c.ParentExpressionNodes[i]);
  }
}

void RegisterExpressionServices() {
  SetExpressionServices({[] { return std::unique_ptr<TORVBaseExpression>(new TORVQueryExpression()); },
                         [](const TORVVariant& value) { return query::IsNonConstantExpression(value); }});
}
