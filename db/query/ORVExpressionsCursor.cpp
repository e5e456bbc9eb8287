/*
 * Ties expressions to table cursors: binds names to fields, reads their values from record
 * buffers, and turns a filter into index conditions or a quick test of raw records.
 * TORVQueryExpression wraps its cursor in a record source and hands that to FExpression. For the
 * quick test, GetRecordTest compiles the tree into FDirectTest, a vector whose nodes name their
 * children by index, and returns a function with a pointer to it. The test answers Yes, No or
 * Unknown, the last leaving the record to the expression. It is valid until the next
 * GetRecordTest, which rebuilds or refreshes the vector.
 */
#include "db/query/ORVExpressionsCursor.h"

#include "db/core/ORVAsciiWords.h"
#include "db/core/ORVExcept.h"
#include "db/storage/ORVBaseCursor.h"
#include "db/storage/ORVBaseDefs.h"
#include "db/storage/ORVBaseEngineConditions.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPathCounts.h"
#include "db/core/ORVMemory.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsNode.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/Strings.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

// Looks the name up among the physical fields first, then among the visible ones, whose reference
// leads back to a physical field. The binding therefore carries a physical number and offset
// whichever list matched; ReadBlob depends on that.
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
  // The field is bound by its physical number (FindField), which is the
  // cursor's visible number only where no projection hides or moves
  // fields: a local cursor opens it by the physical number, another by the
  // visible field on it.
  auto* local = dynamic_cast<TORVLocalCursor*>(LCursor);
  std::int32_t visible = fieldNo;
  if (!local && LCursor->FVisibleFieldDefs) {
    // Stays -1 when no visible field refers to the physical one.
    visible = -1;
    for (std::int32_t i = 0; i < LCursor->FVisibleFieldDefs->GetCount() && visible < 0; ++i)
      if (LCursor->FVisibleFieldDefs->GetFieldDef(i)->FFieldNoReference == fieldNo) visible = i;
  }
  // Captures by reference and is used on both the normal and the failing path, so the stream is
  // closed by the same number it was opened with.
  auto close = [&] { local ? local->CloseBLOBOfField(fieldNo) : LCursor->InternalCloseBLOB(visible); };
  // The cursor opens BLOBs of its current record buffer: point it at ours
  // for the read, and close the stream again whatever happens.
  std::uint8_t* saved = LCursor->FCurrentRecordBuffer;
  LCursor->FCurrentRecordBuffer = const_cast<std::uint8_t*>(buffer);
  std::string text;
  try {
    TORVStream* stream = local ? local->CreateBlobReadStreamOfField(fieldNo)
                               : LCursor->InternalCreateBlobStream(false, false, false, bomRead, visible);
    if (stream) {
      stream->SetPosition(0);
      text.resize(static_cast<size_t>(stream->Size()));
      if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
  } catch (...) {
    // An error while closing is dropped so that the first one reaches the caller, and the cursor
    // gets its own buffer back before the rethrow.
    try {
      close();
    } catch (...) {
    }
    LCursor->FCurrentRecordBuffer = saved;
    throw;
  }
  close();
  LCursor->FCurrentRecordBuffer = saved;
  return text;
}

std::int32_t TORVCursorRecordSource::RecordBufferSize() const { return LCursor->FRecordBufferSize; }

void TORVCursorRecordSource::SetFieldValue(const TORVVariant& value, std::int32_t fieldNo, std::uint8_t* buffer) {
  LCursor->SetFieldValue(value, fieldNo, buffer, true);
}

// Bound field nodes keep a plain pointer to their source, so the wrapper is kept as long as the
// cursor is the same. Another cursor destroys it, and fields bound through it must be bound again
// before they are read. The names are set on each call, since LTableAO may have changed in
// between. A null cursor gives null and leaves the old wrapper in place.
TORVExprRecordSource* TORVQueryExpression::Source(TORVCursor* cursor) {
  if (!cursor) return nullptr;
  if (!FSource || FSource->LCursor != cursor) FSource = std::make_unique<TORVCursorRecordSource>(cursor);
  FSource->LNames = LTableAO;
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
    // Held in a member because the expression goes on using the parent source after this call
    // returns.
    FParentSource = std::make_unique<TORVCursorRecordSource>(parentCursor);
    parent = FParentSource.get();
  }
  FExpression.AssignCursor(Source(cursor), parentQueryAO, parent);
}

void TORVQueryExpression::AssignCursorBuffer(const std::uint8_t* recordBuffer, bool applyToParentQueryFields) {
  FExpression.AssignCursorBuffer(recordBuffer, applyToParentQueryFields);
}

namespace {

// Collects the buffer offsets of the fields read from this expression's own record, through the
// whole tree. A field taken from the parent query is left out, as its offset belongs to another
// record's buffer. A field used twice is listed twice.
void AddReadOffsets(const TORVExprNode& node, std::vector<std::int32_t>& offsets) {
  if (const auto* field = dynamic_cast<const TORVExprNodeField*>(&node);
      field && field->LSource && !field->FGetFromParent)
    offsets.push_back(field->FFieldOffsetInBuffer);
  for (const TORVExprNodePtr& child : node.Children)
    if (child) AddReadOffsets(*child, offsets);
}

}  // namespace

// Appends to the caller's list without clearing it; an expression with no root adds nothing.
void TORVQueryExpression::GetReadOffsets(std::vector<std::int32_t>& offsets) {
  if (FExpression.FRootExprNode) AddReadOffsets(*FExpression.FRootExprNode, offsets);
}

namespace {

bool IsText8(TORVBaseFieldType t) { return t == bftVarchar || t == bftChar; }

// Widens a field to 64 bits by the sign of its type: the byte FF is -1 as a signed and 255 as an
// unsigned integer. A type not listed is read as 8 bytes, so callers must have checked that the
// field is a whole number.
std::int64_t LoadInteger(TORVBaseFieldType t, const std::uint8_t* p) {
  switch (t) {
    case bftSignedInt8: return rtl::LoadLE<std::int8_t>(p);
    case bftSignedInt16: return rtl::LoadLE<std::int16_t>(p);
    case bftSignedInt32: return rtl::LoadLE<std::int32_t>(p);
    case bftUnsignedInt8: return rtl::LoadLE<std::uint8_t>(p);
    case bftUnsignedInt16: return rtl::LoadLE<std::uint16_t>(p);
    case bftUnsignedInt32: return rtl::LoadLE<std::uint32_t>(p);
    default: return rtl::LoadLE<std::int64_t>(p);
  }
}

// The operator with its sides exchanged: `c < f` is `f > c`.
TORVDataOperator Mirrored(TORVDataOperator op) {
  switch (op) {
    case doLT: return doGT;
    case doGT: return doLT;
    case doLE: return doGE;
    case doGE: return doLE;
    default: return op;
  }
}

}  // namespace

// Appends the node and what lies below it to the program, parents before children, so the root is
// entry 0: `a = 1 AND b < 5` becomes an AND with children 1 and 2, then two leaves. One part that
// cannot be compiled fails the whole. On false the program may be half built, and the caller must
// discard it.
bool TORVQueryExpression::CompileDirect(TORVExprNode* node, std::vector<TDirectNode>& program, int depth) {
  if (depth > kMaxDirectDepth) return false;
  if (auto* boolean = ExactNode<TORVExprNodeBoolean>(node)) {
    const TORVDataOperator op = boolean->Operator;
    if (op == doIN || op == doNOTIN) return CompileIntegerIn(*boolean, program);
    if (op != doAND && op != doOR && op != doNOT) return false;
    if (boolean->Children.empty() || (op == doNOT && boolean->Children.size() != 1)) return false;
    // The node is reached by index, not by reference, because compiling the children grows the
    // vector and may move its entries.
    const std::size_t at = program.size();
    program.emplace_back();
    program[at].Kind = op == doAND ? TDirectNode::kAnd : op == doOR ? TDirectNode::kOr : TDirectNode::kNot;
    for (const TORVExprNodePtr& child : boolean->Children) {
      // The child's entry will be the next one appended, so its index is the size before the
      // recursive call.
      const auto childAt = static_cast<std::uint32_t>(program.size());
      if (!child || !CompileDirect(child.get(), program, depth + 1)) return false;
      program[at].Children.push_back(childAt);
    }
    return true;
  }
  auto* comparison = ExactNode<TORVExprNodeComparison>(node);
  if (!comparison || comparison->FQuantifier != TORVExprNodeComparison::qUNDEFINED || comparison->FPartialKey ||
      comparison->Children.size() != 2)
    return false;
  TORVDataOperator op = comparison->Operator;
  if (op != doEQ && op != doNE && op != doLT && op != doLE && op != doGT && op != doGE) return false;
  // The other side is a constant, or an outer query's column: the test is
  // made when a scan starts, while the outer row stays where it is, so its
  // value is one number for the whole scan.
  auto valueOf = [](TORVExprNode* node) -> const TORVVariant* {
    if (auto* constant = ExactNode<TORVExprNodeConst>(node)) return &constant->Value;
    auto* outer = ExactNode<TORVExprNodeField>(node);
    // The outer column must be bound and hold a whole number; RefreshLoneComparison repeats these
    // checks before it reads the column again.
    if (!outer || !outer->FGetFromParent || !outer->IsBound() || !IsIntegerFieldType(outer->FBaseFieldType))
      return nullptr;
    try {
      return &outer->GetDataValue();
    } catch (const std::exception&) {
      // Left to the expression, which raises if it reads the column.
      return nullptr;
    }
  };
  // The field is looked for on the left first. If that side, or the value across from it, does not
  // fit, the right side is tried with the operator turned: `5 < f` is compiled as f greater than
  // 5.
  auto* field = ExactNode<TORVExprNodeField>(comparison->Children[0].get());
  // A column of the outer query can serve as the value but not as the field, since it does not lie
  // in the record being tested.
  if (field && field->FGetFromParent) field = nullptr;
  const TORVVariant* value = field ? valueOf(comparison->Children[1].get()) : nullptr;
  const bool fieldLeft = field && value;
  if (!fieldLeft) {
    field = ExactNode<TORVExprNodeField>(comparison->Children[1].get());
    if (field && field->FGetFromParent) field = nullptr;
    value = field ? valueOf(comparison->Children[0].get()) : nullptr;
    op = Mirrored(op);
  }
  // Only a field read straight from the record buffer, whose null flag is
  // the cursor's, reads as the field node reads it.
  if (!field || !value || field->LAO || field->FFieldNo < 0 ||
      !field->LSource || typeid(*field->LSource) != typeid(TORVCursorRecordSource))
    return false;
  if (!IsText8(field->FBaseFieldType) && !IsIntegerFieldType(field->FBaseFieldType)) return false;
  // A null on either side settles the comparison without its data (the
  // node compares nulls before types): the answers for a null field and,
  // when the value is null, for a field that is not, as the node gives
  // them with its own operator, sides and logic.
  const TORVVariant nullField(field->FBaseFieldType);
  // Works out at compile time what a null comes to, so RunLeaf can return the answer without
  // comparing. It uses the operator and sides as written, not the mirrored ones, because the
  // comparison node would see them so.
  auto answer = [&](const TORVVariant& fieldValue) {
    const TORVCompareResult c =
        fieldLeft ? fieldValue.Compare(*value, comparison->F3ValueLogic, comparison->FCaseInsensitive, false)
                  : value->Compare(fieldValue, comparison->F3ValueLogic, comparison->FCaseInsensitive, false);
    return TORVExprNodeComparison::Holds(comparison->Operator, c, comparison->F3ValueLogic)
               ? TORVRecordTestResult::Yes
               : TORVRecordTestResult::No;
  };
  TDirectNode leaf;
  leaf.Operator = op;
  leaf.FieldType = field->FBaseFieldType;
  leaf.FieldNo = field->FFieldNo;
  leaf.Offset = field->FFieldOffsetInBuffer;
  leaf.Size = field->FFieldSize;
  leaf.IfNull = answer(nullField);
  if (value->IsNull()) {
    leaf.Kind = TDirectNode::kNullValue;
    // Zero stands for whatever the field holds. The null on the other side settles the compare
    // before types or data count, so an integer serves for a text field too.
    TORVVariant someField(bftSignedInt32);
    someField.SetDataAsSignedInt32(0);
    leaf.IfNotNull = answer(someField);
  } else if (IsText8(field->FBaseFieldType) && IsText8(value->DataType()) && (op == doEQ || op == doNE)) {
    // Equality of 8-bit texts, as the comparison node's own fast path.
    leaf.Kind = TDirectNode::kText;
    leaf.CaseInsensitive = comparison->FCaseInsensitive;
    // The bytes are copied, so the leaf does not depend on the node's value staying as it is.
    leaf.Constant.assign(value->pData(), static_cast<size_t>(value->DataSize()));
    // The text ends at its first zero byte, if it has one: a constant of four bytes, `ab` and two
    // zeros, has length 2.
    leaf.ConstantLength = strnlen(leaf.Constant.data(), leaf.Constant.size());
    // Folded once here rather than for each record.
    if (leaf.CaseInsensitive) leaf.FoldedConstant = LowerCase(leaf.Constant);
  } else if (IsIntegerFieldType(field->FBaseFieldType) && IsIntegerFieldType(value->DataType()) &&
             leaf.Size >= 1 && leaf.Size <= 8) {
    leaf.Kind = TDirectNode::kInteger;
    leaf.Number = value->AsInt64();
  } else {
    // Mixed types, such as a text field against a number, and texts compared for order stay with
    // the expression.
    return false;
  }
  program.push_back(std::move(leaf));
  return true;
}

// Compiles IN and NOT IN to a single leaf that carries its list of numbers, instead of one
// comparison for each element. The leaf is appended only when the whole list has been accepted, so
// a refusal adds nothing to the program.
bool TORVQueryExpression::CompileIntegerIn(TORVExprNodeBoolean& in, std::vector<TDirectNode>& program) {
  // A whole-number field read straight from the record buffer against a
  // list of whole-number constants: the list holds the field's value
  // exactly where the node's compare finds it equal.
  auto* field = in.Children.size() >= 2 ? ExactNode<TORVExprNodeField>(in.Children[0].get()) : nullptr;
  if (!field || field->FGetFromParent || field->LAO || field->FFieldNo < 0 || !field->LSource ||
      typeid(*field->LSource) != typeid(TORVCursorRecordSource) || !IsIntegerFieldType(field->FBaseFieldType) ||
      field->FFieldSize < 1 || field->FFieldSize > 8)
    return false;
  TDirectNode leaf;
  leaf.Kind = TDirectNode::kIntegerIn;
  leaf.Operator = in.Operator;
  leaf.FieldType = field->FBaseFieldType;
  leaf.FieldNo = field->FFieldNo;
  leaf.Offset = field->FFieldOffsetInBuffer;
  leaf.Size = field->FFieldSize;
  // Child 0 is the field; the list starts at child 1.
  for (std::size_t i = 1; i < in.Children.size(); ++i) {
    auto* constant = ExactNode<TORVExprNodeConst>(in.Children[i].get());
    // One null or one element that is not a whole number refuses the list: `f IN (1, NULL)` is
    // left to the expression, where the null can have its say.
    if (!constant || constant->Value.IsNull() || !IsIntegerFieldType(constant->Value.DataType())) return false;
    leaf.Numbers.push_back(constant->Value.AsInt64());
  }
  program.push_back(std::move(leaf));
  return true;
}

namespace {

// The first `n` bytes at a and b are alike (n small: a constant's).
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  // Goes by words of 8 bytes and then by single bytes, so nothing past n is read: for n = 11 it
  // compares one word and three bytes.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (orv_ascii::LoadWord(a + i) != orv_ascii::LoadWord(b + i)) return false;
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Tests one record against one leaf. The order of the checks matters: the null flag comes first,
// because a null field's bytes mean nothing, and a null value next, because such a leaf has no
// number or text to compare with.
TORVRecordTestResult TORVQueryExpression::RunLeaf(const TDirectNode& n, const std::uint8_t* record) {
  using R = TORVRecordTestResult;
  if (TORVCursor::CheckNullFlag(n.FieldNo, record)) return n.IfNull;
  if (n.Kind == TDirectNode::kNullValue) return n.IfNotNull;
  if (n.Kind == TDirectNode::kIntegerIn) {
    const std::int64_t v = LoadInteger(n.FieldType, record + n.Offset);
    const bool found = std::find(n.Numbers.begin(), n.Numbers.end(), v) != n.Numbers.end();
    // The comparison with doNOTIN turns the answer round: 7 in the list (3, 7) is found, which is
    // Yes for IN and No for NOT IN.
    return found != (n.Operator == doNOTIN) ? R::Yes : R::No;
  }
  if (n.Kind == TDirectNode::kText) {
    const char* field = reinterpret_cast<const char*>(record) + n.Offset;
    bool equal;
    if (n.CaseInsensitive) {
      const std::optional<bool> e = query::EqualAsciiIgnoringCase(field, static_cast<size_t>(n.Size),
                                                                  n.FoldedConstant.data(), n.FoldedConstant.size(), true);
      // No answer from the case-blind compare means it could not decide on these bytes; the
      // expression then does.
      if (!e) return R::Unknown;
      equal = *e;
    } else {
      // As EqualText8: the field holds the constant's bytes and ends where
      // the constant does (or with its last byte).
      const std::size_t length = n.ConstantLength, size = static_cast<std::size_t>(n.Size);
      // The length is checked before the byte after the text is read, so a constant as long as the
      // field does not read beyond it. With the constant `ab` and a field of 5 bytes, `ab`
      // followed by a zero matches, whatever comes after; `abc` fails at its third byte.
      equal = length <= size && (length == size || field[length] == '\0') &&
              SameBytes(field, n.Constant.data(), length);
    }
    return equal != (n.Operator == doNE) ? R::Yes : R::No;
  }
  const std::int64_t v = LoadInteger(n.FieldType, record + n.Offset);
  bool r = false;
  // The operator has the field on its left, as CompileDirect mirrored it where needed. Only six
  // operators get that far, so the default is doGE.
  switch (n.Operator) {
    case doEQ: r = v == n.Number; break;
    case doNE: r = v != n.Number; break;
    case doLT: r = v < n.Number; break;
    case doLE: r = v <= n.Number; break;
    case doGT: r = v > n.Number; break;
    default: r = v >= n.Number; break;
  }
  return r ? R::Yes : R::No;
}

// Walks the compiled tree from entry `at`, for programs that are nested or start with NOT;
// GetRecordTest picks simpler loops for the rest.
TORVRecordTestResult TORVQueryExpression::RunDirect(const std::vector<TDirectNode>& program, std::uint32_t at,
                                                    const std::uint8_t* record) {
  using R = TORVRecordTestResult;
  const TDirectNode& n = program[at];
  switch (n.Kind) {
    case TDirectNode::kAnd:
    case TDirectNode::kOr: {
      // A child that decides settles it; an undecided one leaves it to the
      // expression unless a later child decides.
      const R decides = n.Kind == TDirectNode::kOr ? R::Yes : R::No;
      R result = n.Kind == TDirectNode::kOr ? R::No : R::Yes;
      for (const std::uint32_t child : n.Children) {
        const TDirectNode& c = program[child];
        // Leaves are run directly, which saves a recursive call for each.
        const R r = c.IsLeaf() ? RunLeaf(c, record) : RunDirect(program, child, record);
        if (r == decides) return r;
        // Unknown is remembered, not returned, since a later child may still decide. Under AND,
        // Yes, Unknown, No gives No, while Yes, Unknown, Yes gives Unknown.
        if (r == R::Unknown) result = R::Unknown;
      }
      return result;
    }
    // Unknown stays Unknown under NOT: an undecided record is no more decided when the question is
    // reversed.
    case TDirectNode::kNot: {
      const R r = RunDirect(program, n.Children[0], record);
      return r == R::Unknown ? r : r == R::Yes ? R::No : R::Yes;
    }
    default: return RunLeaf(n, record);
  }
}

// The context is the vector, and its only leaf is looked up on each call, so a number changed by
// RefreshLoneComparison is seen without a new test function.
TORVRecordTestResult TORVQueryExpression::TestLoneLeaf(const void* context, const std::uint8_t* record) {
  return RunLeaf(static_cast<const std::vector<TDirectNode>*>(context)->front(), record);
}

// Notes what the lone leaf was made from, so that the next scan can replace just the outer value.
// It applies only between a field of this record and an outer column. Each early return leaves the
// note empty, and the next GetRecordTest then compiles again.
void TORVQueryExpression::KeepLoneComparison() {
  FLoneComparison = {};
  auto* comparison = ExactNode<TORVExprNodeComparison>(FExpression.FRootExprNode.get());
  if (!comparison || FDirectTest.size() != 1 || comparison->Children.size() != 2) return;
  const TDirectNode& leaf = FDirectTest.front();
  if (leaf.Kind != TDirectNode::kInteger && leaf.Kind != TDirectNode::kNullValue) return;
  // The sides as CompileDirect took them: the field, and an outer column.
  auto* left = ExactNode<TORVExprNodeField>(comparison->Children[0].get());
  auto* right = ExactNode<TORVExprNodeField>(comparison->Children[1].get());
  // Equal flags mean that both columns come from this record or both from the outer one. Two field
  // nodes are required, so a comparison with a constant is not noted.
  if (!left || !right || left->FGetFromParent == right->FGetFromParent) return;
  TORVExprNodeField* field = left->FGetFromParent ? right : left;
  TORVExprNodeField* outer = left->FGetFromParent ? left : right;
  if (field->FFieldNo != leaf.FieldNo) return;
  const TORVVariant* value = nullptr;
  try {
    value = &outer->GetDataValue();
  } catch (const std::exception&) {
    return;
  }
  // The column has been read a second time since the leaf was made; the note is kept only if it
  // still agrees with the leaf on being null.
  if (value->IsNull() != (leaf.Kind == TDirectNode::kNullValue)) return;
  TLoneComparison& k = FLoneComparison;
  k.Left = left;
  k.Right = right;
  k.FieldLeft = field == left;
  k.Operator = comparison->Operator;
  k.ThreeValued = comparison->F3ValueLogic;
  k.CaseInsensitive = comparison->FCaseInsensitive;
  k.FieldSource = field->LSource;
  k.FieldNo = field->FFieldNo;
  k.Offset = field->FFieldOffsetInBuffer;
  k.Size = field->FFieldSize;
  k.FieldType = field->FBaseFieldType;
  k.OuterNull = leaf.Kind == TDirectNode::kNullValue;
  k.OuterType = value->DataType();
  // A null pointer here is what tells RefreshLoneComparison that nothing is noted.
  k.Comparison = comparison;
}

// Reuses the compiled leaf when only the outer row has moved: for a condition such as `i.Id =
// o.Id`, going from outer value 3 to 4 changes one number. Anything else that differs from the
// note gives false, and the caller compiles anew. The leaf is not touched until all the checks
// have passed.
bool TORVQueryExpression::RefreshLoneComparison() {
  const TLoneComparison& k = FLoneComparison;
  // The noted pointers are only compared with the current ones, never followed, since the nodes
  // they named may be gone.
  if (!k.Comparison || FDirectTest.size() != 1 || FExpression.FRootExprNode.get() != k.Comparison) return false;
  // Each node is checked for its class and its content again: a node
  // freed and another made at its address is then the same as it.
  auto* comparison = ExactNode<TORVExprNodeComparison>(FExpression.FRootExprNode.get());
  if (!comparison || comparison->Children.size() != 2 || comparison->Children[0].get() != k.Left ||
      comparison->Children[1].get() != k.Right || comparison->Operator != k.Operator ||
      comparison->F3ValueLogic != k.ThreeValued || comparison->FCaseInsensitive != k.CaseInsensitive ||
      comparison->FQuantifier != TORVExprNodeComparison::qUNDEFINED || comparison->FPartialKey)
    return false;
  auto* field = ExactNode<TORVExprNodeField>(comparison->Children[k.FieldLeft ? 0 : 1].get());
  auto* outer = ExactNode<TORVExprNodeField>(comparison->Children[k.FieldLeft ? 1 : 0].get());
  if (!field || !outer || field->FGetFromParent || !outer->FGetFromParent || !outer->IsBound() ||
      !IsIntegerFieldType(outer->FBaseFieldType) || field->LAO || field->LSource != k.FieldSource ||
      field->FFieldNo != k.FieldNo || field->FFieldOffsetInBuffer != k.Offset || field->FFieldSize != k.Size ||
      field->FBaseFieldType != k.FieldType)
    return false;
  const TORVVariant* value = nullptr;
  try {
    value = &outer->GetDataValue();
  } catch (const std::exception&) {
    return false;
  }
  // A change between null and not null needs another kind of leaf, so it cannot be handled by a
  // new number.
  if (value->IsNull() != k.OuterNull || value->DataType() != k.OuterType) return false;
  // With a null outer value there is nothing to update, as the leaf's stored answers do not depend
  // on it.
  if (!k.OuterNull) {
    FDirectTest.front().Number = value->AsInt64();
    // FIntegerComparison holds its own copy of the number and must be kept in step. A negative
    // field number marks it as not set.
    if (FIntegerComparison.FieldNo >= 0) FIntegerComparison.Number = FDirectTest.front().Number;
  }
  return true;
}

// Gives a function and a context for testing raw records, or an empty test when the expression
// cannot be compiled. The context points at this object's FDirectTest, so the object must outlive
// the test. Call it again when a scan starts: outer columns are read here and not while records
// are tested.
TORVRecordTest TORVQueryExpression::GetRecordTest() {
  if (RefreshLoneComparison()) {
    ++ORVPathCounts().LoneComparisonReuses;
    return {&TestLoneLeaf, &FDirectTest};
  }
  // Both the note and the program are emptied first: CompileDirect appends, and the root has to be
  // entry 0.
  FLoneComparison = {};
  FDirectTest.clear();
  FIntegerComparison = {};
  if (!FExpression.FRootExprNode || !CompileDirect(FExpression.FRootExprNode.get(), FDirectTest)) {
    // Drops whatever was compiled before the part that failed.
    FDirectTest.clear();
    return {};
  }
  auto test = [](const void* context, const std::uint8_t* record) {
    return RunDirect(*static_cast<const std::vector<TDirectNode>*>(context), 0, record);
  };
  // The usual filter, comparisons under one AND or OR, runs as a loop over
  // them: each is then a child of the root, in the order written.
  const TDirectNode& root = FDirectTest.front();
  // With only leaves after the root, each of them is its child and the vector's order is the order
  // written: `a = 1 AND b = 2 AND c = 3` is four entries. A nested AND, OR or NOT is no leaf and
  // sends the program to RunDirect.
  const bool flat = (root.Kind == TDirectNode::kAnd || root.Kind == TDirectNode::kOr) &&
                    std::all_of(FDirectTest.begin() + 1, FDirectTest.end(), [](const TDirectNode& n) { return n.IsLeaf(); });
  auto flatTest = [](const void* context, const std::uint8_t* record) {
    using R = TORVRecordTestResult;
    const auto& program = *static_cast<const std::vector<TDirectNode>*>(context);
    const bool any = program.front().Kind == TDirectNode::kOr;
    const R decides = any ? R::Yes : R::No;
    R result = any ? R::No : R::Yes;
    // Gives the same answers as RunDirect for this shape, but steps through the entries in a row
    // without looking up child indexes.
    for (auto leaf = program.begin() + 1; leaf != program.end(); ++leaf) {
      const R r = RunLeaf(*leaf, record);
      if (r == decides) return r;
      if (r == R::Unknown) result = R::Unknown;
    }
    return result;
  };
  // A lone comparison, the usual correlated condition, is its leaf.
  if (root.IsLeaf()) {
    // Called only now because it reads the finished leaf from FDirectTest.
    KeepLoneComparison();
    if (root.Kind == TDirectNode::kInteger || root.Kind == TDirectNode::kNullValue) {
      FIntegerComparison = {root.Operator, root.FieldType, root.FieldNo,   root.Offset,
                            root.Kind == TDirectNode::kNullValue, root.Number, root.IfNull, root.IfNotNull};
      // A null value's leaf may stand on a text field.
      if (!IsIntegerFieldType(root.FieldType)) FIntegerComparison = {};
    }
    return {&TestLoneLeaf, &FDirectTest};
  }
  // The plus turns a lambda without captures into a plain function pointer; all they need reaches
  // them through the context.
  return {flat ? +flatTest : +test, &FDirectTest};
}

void TORVQueryExpression::AddNode(TORVExprNode* node) { FExpression.AddExtractedNode(node); }

namespace {

// The engine's condition for one drawn by the expression.
void ToEngineCondition(const TORVExprScanCondition& from, TORVBaseExpression* self, const TORVExpression* own,
                       TORVScanSearchCondition& to) {
  // The target's old key buffer is cleared before its pointer is overwritten.
  to.ClearKeyRecordBuffer();
  to.Condition = from.Condition;
  to.KeyRecordBufferSize = static_cast<std::int32_t>(from.KeyRecordBuffer.size());
  // The key gets memory of its own, because the source condition lives only in the caller's local
  // list.
  to.KeyRecordBuffer = static_cast<std::uint8_t*>(MemoryManager->GetMem(to.KeyRecordBufferSize));
  std::memcpy(to.KeyRecordBuffer, from.KeyRecordBuffer.data(), from.KeyRecordBuffer.size());
  to.KeyFieldCount = from.KeyFieldCount;
  to.IndexID = from.IndexID;
  to.CreatedFromExpression = from.CreatedFromExpression;
  to.PartialCompare = from.PartialCompare;
  to.ParentExpressions.clear();
  // The engine knows this wrapper, not the inner expression, so the inner one is replaced by self.
  // A parent that is some other expression becomes null rather than being dropped, which keeps
  // this list in step with ParentExpressionNodes.
  for (TORVExpression* e : from.ParentExpressions) to.ParentExpressions.push_back(e == own ? self : nullptr);
  to.ParentExpressionNodes = from.ParentExpressionNodes;
}

}  // namespace

// FExpression draws the conditions in its own form first; each is then converted and added after
// those the array already holds.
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

// Tries to add this expression's part to a key that another condition has begun, so one scan can
// use more fields of the index. All work is done on a copy, and false leaves the engine's
// condition as it was.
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
  // The key is written back into the existing buffer, so the extension may fill in fields of the
  // key but must not make it longer.
  std::memcpy(scanCondition.KeyRecordBuffer, c.KeyRecordBuffer.data(), c.KeyRecordBuffer.size());
  scanCondition.KeyFieldCount = c.KeyFieldCount;
  // The copy started with no parents, so its nodes are those this call contributed. Expression and
  // node are appended as a pair, since RemoveExtractedNodes matches the two lists by index.
  for (size_t i = 0; i < c.ParentExpressionNodes.size(); ++i) {
    scanCondition.ParentExpressions.push_back(this);
    scanCondition.ParentExpressionNodes.push_back(c.ParentExpressionNodes[i]);
  }
  return true;
}

// Takes out of the expression the nodes that the chosen start and end conditions already stand
// for, so they are not tested again on each record.
void TORVQueryExpression::RemoveExtractedNodes(TORVScanSearchConditionArray& scanConditions,
                                               std::int32_t scanConditionNo, std::int32_t scanEndConditionNo) {
  for (std::int32_t no : {scanConditionNo, scanEndConditionNo}) {
    // A negative number stands for no condition, as when a scan is bounded on one side only;
    // numbers outside the array are passed over too.
    if (no < 0 || no > 255 || no >= scanConditions.Count()) continue;
    const TORVScanSearchCondition& c = *scanConditions.Items[static_cast<size_t>(no)];
    // A condition may have been built by several expressions. Only nodes listed with this one as
    // parent are extracted; null and foreign parents are left alone.
    for (size_t i = 0; i < c.ParentExpressions.size() && i < c.ParentExpressionNodes.size(); ++i)
      if (c.ParentExpressions[i] == this) FExpression.ExtractNode(c.ParentExpressionNodes[i]);
  }
}

// Hands over two functions, one that makes an expression and one that tells whether a value is a
// non-constant expression, so that callers can use both through TORVBaseExpression without naming
// the class defined here.
void RegisterExpressionServices() {
  SetExpressionServices({[] { return std::unique_ptr<TORVBaseExpression>(new TORVQueryExpression()); },
                         [](const TORVVariant& value) { return query::IsNonConstantExpression(value); }});
}
