/*
 * Evaluates the base, constant, comparison and Boolean expression nodes, and supplies the operator
 * names, operator swaps and text helpers they lean on. The base node passes binding, aggregation
 * and type questions down to its children, and results flow back up: a comparison reduces its two
 * child values to a compare result that Holds turns into true or false, and a Boolean node
 * combines its children as null, false or true. Field nodes must be bound through AssignCursor or
 * AssignAO before PatchWideStrings can adapt a constant to them. Text equality tries the query
 * helpers first; they may decline to answer, and the general variant compare then decides. Two
 * lookups, GetFieldAndValueNodes and GetFieldAndConstNodes, pick out the field and the value of a
 * condition and can change the node's case handling while doing so.
 */
#include "db/query/ORVExpressionsNode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "db/core/ORVAsciiWords.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVStoredForms.h"
#include "db/core/ORVTypesRoutines.h"
#include "db/query/ORVExpressionsField.h"
#include "db/query/ORVExpressionsFunctions.h"
#include "platform/rtl/Strings.h"

// --- Base -----------------------------------------------------------------------

TORVExprNode::TORVExprNode(bool caseInsensitive, bool partialKey)
    : FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

TORVExprNode::TORVExprNode(TORVDataOperator op, bool caseInsensitive, bool partialKey)
    : Operator(op), FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

// The constructors with nodes delegate to the one with one node fewer, so children land in
// argument order. A null node is skipped rather than stored: with node1 null and node2 given,
// node2 becomes child 0. Code that walks Children can therefore count on non-null entries from
// here.
TORVExprNode::TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, bool caseInsensitive, bool partialKey)
    : TORVExprNode(op, caseInsensitive, partialKey) {
  if (node1) AddChild(std::move(node1));
}

TORVExprNode::TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2, bool caseInsensitive,
                           bool partialKey)
    : TORVExprNode(op, std::move(node1), caseInsensitive, partialKey) {
  if (node2) AddChild(std::move(node2));
}

TORVExprNode::TORVExprNode(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2,
                           TORVExprNodePtr node3, bool caseInsensitive, bool partialKey)
    : TORVExprNode(op, std::move(node1), std::move(node2), caseInsensitive, partialKey) {
  if (node3) AddChild(std::move(node3));
}

TORVExprNode::~TORVExprNode() {
  // Deep trees (long AND chains are flat; nesting is bounded by the parser)
  // free child by child in order.
  for (auto& c : Children) c.reset();
}

void TORVExprNode::PatchWideStrings() {
  for (auto& c : Children) c->PatchWideStrings();
}

// One aggregate anywhere below is enough, so the walk stops at the first child that reports one; a
// node without children answers false.
bool TORVExprNode::IsAggregated() {
  return std::any_of(Children.begin(), Children.end(), [](auto& c) { return c->IsAggregated(); });
}

// Carries the start of a group down to aggregates buried in an expression: in SUM(A) + 1 the
// addition holds no total of its own, yet the SUM below it must be reset. Accumulate reaches them
// the same way for each row.
void TORVExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TORVExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TORVExprNode::AssignAO(TORVAO* ao, TORVAO* parentQueryAO, TORVExprRecordSource* parentSource) {
  for (auto& c : Children) c->AssignAO(ao, parentQueryAO, parentSource);
}

bool TORVExprNode::CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool forHavingClause,
                                 TORVExprRecordSource* parentSource) {
  for (auto& c : Children)
    if (!c->CanBeAssigned(ao, parentQueryAO, forHavingClause, parentSource)) return false;
  return true;
}

void TORVExprNode::AssignCursor(TORVExprRecordSource* source, void* parentQueryAO,
                                TORVExprRecordSource* parentSource) {
  for (auto& c : Children) c->AssignCursor(source, parentQueryAO, parentSource);
}

void TORVExprNode::AssignCursorBuffer(const std::uint8_t* buffer, bool applyToParentQueryFields) {
  for (auto& c : Children) c->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

TORVAdvancedFieldType TORVExprNode::GetDataType() {
  TORVAdvancedFieldType t = aftUnknown;
  for (size_t i = 0; i < Children.size(); ++i) {
    TORVAdvancedFieldType c = Children[i]->GetDataType();
    // The first child's type seeds the fold, so aftUnknown takes part in it only when a child
    // itself reports that type. A single child's type passes through unchanged.
    t = i == 0 ? c : GetCommonDataType(t, c, false);
  }
  if (t == aftUnknown)
    throw EORVException(ORVErCannotDetermineExpressionTypeInExprNodeGetDataType, "Cannot determine expression type");
  return t;
}

std::int32_t TORVExprNode::GetDataSize() {
  if (!IsStringFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return 0;
  // The sum is an upper bound for operators that join text: a CONCAT over children of sizes 10 and
  // 5 answers 15. Other operators answer 0 even when their result is a string, unless a derived
  // class overrides this.
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  std::int32_t size = 0;
  for (auto& c : Children) size += c->GetDataSize();
  return size;
}

// Every child must qualify, so a node without children is accepted unless its class overrides
// this.
bool TORVExprNode::CanBeUsedInGroupBy(const std::string& groupByFields) {
  return std::all_of(Children.begin(), Children.end(),
                     [&](auto& c) { return c->CanBeUsedInGroupBy(groupByFields); });
}

bool TORVExprNode::CanUseNodeAsField(const TORVExprNode* node) {
  if (auto* f = dynamic_cast<const TORVExprNodeField*>(node)) return !f->FGetFromParent;
  if (auto* s = dynamic_cast<const TORVExprNodeStringFunction*>(node)) {
    // Just one level of wrapping is looked through: UPPER(NAME) counts as a field,
    // UPPER(LOWER(NAME)) does not, because the child of the outer function is then no field node.
    if ((s->Operator == doUPPER || s->Operator == doLOWER) && !s->Children.empty())
      if (auto* f = dynamic_cast<const TORVExprNodeField*>(s->Children[0].get())) return !f->FGetFromParent;
  }
  return false;
}

// A field of an outer query counts as a constant here. FGetFromParent splits the field nodes
// between this test and CanUseNodeAsField, so a plain field node passes exactly one of the two.
bool TORVExprNode::CanUseNodeAsConst(const TORVExprNode* node) {
  if (dynamic_cast<const TORVExprNodeConst*>(node)) return true;
  auto* f = dynamic_cast<const TORVExprNodeField*>(node);
  return f && f->FGetFromParent;
}

TORVExprNodePtr TORVExprNode::TakeChild(const TORVExprNode* node) {
  for (auto it = Children.begin(); it != Children.end(); ++it) {
    // Matches by address, not by content. The pointer is moved out before the erase, since erasing
    // the slot would otherwise destroy the node; the children after it shift down one place and
    // keep their order.
    if (it->get() == node) {
      TORVExprNodePtr taken = std::move(*it);
      Children.erase(it);
      return taken;
    }
  }
  return nullptr;
}

void TORVExprNode::UnknownOperator(int code) const {
  throw EORVException(code, "Unknown operator: '%s'", {GetOperatorName(Operator)});
}

// --- Constant ---------------------------------------------------------------------

TORVAdvancedFieldType TORVExprNodeConst::GetDataType() { return BaseFieldTypeToAdvancedFieldType(Value.DataType()); }

void TORVExprNodeConst::SetParameterValue(const TORVVariant& value) {
  Value.Assign(value, true);
  // The typed null lets GetDataType answer with an integer type instead of deriving one from
  // bftUnknown. A null that already carries a type keeps it.
  if (Value.IsNull() && Value.DataType() == bftUnknown) Value.Clear(bftSignedInt32);
}

std::int32_t TORVExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  // A wide text answers twice its StrLen, so a length of 3 gives 6, where the same length in 8-bit
  // text gives 3.
  return Value.IsWideStringDataType() ? 2 * Value.StrLen() : Value.StrLen();
}

bool TORVExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.GetDataAsWideString();
    // "ab%" qualifies: its first "%" is at index 2, the last one. "a%b%" fails because its first
    // "%" is at index 1, and a lone "%" fails on length, as no prefix would remain to compare.
    return s.size() >= 2 && s.find(u'%') == s.size() - 1 && s.find(u'_') == std::u16string::npos;
  }
  std::string s = Value.GetDataAsAnsiString();
  return s.size() >= 2 && s.find('%') == s.size() - 1 && s.find('_') == std::string::npos;
}

void TORVExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  const TORVBaseFieldType t = Value.DataType();
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.GetDataAsWideString();
    s.pop_back();
    Value.Clear(t);
    Value.SetDataAsWideString(s);
  } else {
    std::string s = Value.GetDataAsAnsiString();
    // The last character, not the last byte.
    size_t n = s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n - 1]) & 0xC0) == 0x80) --n;
    // The loop above has stepped back over UTF-8 continuation bytes (10xxxxxx), so n ends just
    // past the last character's lead byte and n - 1 removes that byte too. For the bytes 61 C3 A9,
    // n goes from 3 to 2 and the text is cut to the single byte 61; cutting one byte alone would
    // leave a broken sequence.
    s.resize(n > 0 ? n - 1 : 0);
    Value.Clear(t);
    Value.SetDataAsAnsiString(s);
  }
}

// Whether the text equals its image under a case mapping.
bool TORVExprNodeConst::IsCaseImage(bool upper) const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.GetDataAsWideString();
    // Text without letters, such as "123", equals both of its images, so IsUpperCase and
    // IsLowerCase can both be true of one constant.
    return s == (upper ? WideUpperCase(s) : WideLowerCase(s));
  }
  std::string s = Value.GetDataAsAnsiString();
  return s == (upper ? AnsiUpperCase(s) : AnsiLowerCase(s));
}

// --- Comparison ------------------------------------------------------------------------

TORVExprNodeComparison::TORVExprNodeComparison(TORVDataOperator op, TORVExprNodePtr left, TORVExprNodePtr right,
                                               bool threeValueLogic, bool caseInsensitive, bool partialKey)
    : TORVExprNode(op, std::move(left), std::move(right), caseInsensitive, partialKey), F3ValueLogic(threeValueLogic) {
  // The result has its logical type from construction on, before the first evaluation stores a
  // value.
  Value.SetDataType(bftLogical);
}

// Looks at direct children only, so a field wrapped in UPPER or LOWER is not adapted. The field
// must be bound first, or the method leaves the constant alone. Once the constant is 8-bit text,
// equality with a CHAR or VARCHAR field can take the bytewise path in GetDataValue, which wide
// text never enters.
void TORVExprNodeComparison::PatchWideStrings() {
  TORVExprNodeField* field = nullptr;
  TORVExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = dynamic_cast<TORVExprNodeField*>(c.get())) field = f;
    if (auto* k = dynamic_cast<TORVExprNodeConst*>(c.get())) constant = k;
  }
  if (!field || !constant || !field->IsBound()) return;
  if (IsStringFieldType(field->FBaseFieldType) && !IsWideStringFieldType(field->FBaseFieldType) &&
      constant->Value.IsWideStringDataType())
    constant->Value.Cast(bftVarchar);
}

TORVVariant& TORVExprNodeComparison::GetDataValue() {
  if (FQuantifier != qUNDEFINED) {
    // x op ANY | ALL (subquery): the parser puts the subquery on the right.
    auto* subquery = Children.size() == 2 ? dynamic_cast<TORVExprNodeSubquery*>(Children[1].get()) : nullptr;
    if (!subquery) UnknownOperator(ORVErUnknownOperatorInQuantifiedCompare);
    TORVVariant probe;
    // The left value is copied so that the probe stands on its own while the subquery runs,
    // instead of referring to the child's Value.
    probe.Assign(Child(0), true);
    query::SetLogical(Value, subquery->QuantifiedCompare(Operator, FQuantifier, probe));
    return Value;
  }
  // Both references can be held together because each belongs to a different child node;
  // evaluating the right side does not reuse the left child's Value.
  TORVVariant& left = Child(0);
  TORVVariant& right = Child(1);
  // Equality of two 8-bit texts, case-sensitive (equality of their bytes:
  // the fixed order ranks each code point apart) or ignoring ASCII case,
  // needs no collation: the filters' and Locates' hot path.
  if ((Operator == doEQ || Operator == doNE) && !FPartialKey && !left.IsNull() && !right.IsNull() &&
      (left.DataType() == bftVarchar || left.DataType() == bftChar) &&
      (right.DataType() == bftVarchar || right.DataType() == bftChar)) {
    // An empty answer is not "unequal": it means the helper could not decide, for instance on a
    // byte past ASCII while ignoring case. Control then falls through to the general compare
    // below.
    if (const std::optional<bool> equal =
            query::EqualText8(left.pData(), static_cast<size_t>(left.DataSize()), right.pData(),
                              static_cast<size_t>(right.DataSize()), FCaseInsensitive)) {
      query::SetLogical(Value, Operator == doEQ ? *equal : !*equal);
      return Value;
    }
  }
  const TORVCompareResult c = CompareNumbers(left, right);
  switch (Operator) {
    case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE:
      break;
    default:
      UnknownOperator(ORVErUnknownOperatorInQuantifiedCompare);
  }
  query::SetLogical(Value, Holds(Operator, c, F3ValueLogic));
  return Value;
}

TORVCompareResult TORVExprNodeComparison::CompareNumbers(const TORVVariant& left, const TORVVariant& right) const {
  // Two whole numbers, or a whole number and a double, neither null, order
  // exactly: every whole type widens exactly to 64 bits, and a whole number
  // meets a double as a number, not as its nearest double. The rest (nulls,
  // texts, dates, conversions) goes through the general compare.
  auto order = [](auto a, auto b) { return a < b ? cmprLower : b < a ? cmprGreater : cmprEqual; };
  auto integer = [](const TORVVariant& v) { return dbcore::LoadInteger(v.DataType(), v.pData()); };
  auto real = [](const TORVVariant& v) {
    double d;
    std::memcpy(&d, v.pData(), 8);
    return d;
  };
  const TORVBaseFieldType lt = left.DataType(), rt = right.DataType();
  const bool lw = query::IsWholeNumber(lt), rw = query::IsWholeNumber(rt), ld = lt == bftDouble, rd = rt == bftDouble;
  // The size tests guard the 8-byte reads that follow. 8 * ld is 8 for a double and 0 otherwise,
  // so the first test binds only doubles, and the 64-bit integers are checked separately. A value
  // that fails a test goes to the general compare.
  if ((lw || ld) && (rw || rd) && !left.IsNull() && !right.IsNull() && left.DataSize() >= 8 * ld &&
      right.DataSize() >= 8 * rd && (lt != bftSignedInt64 || left.DataSize() >= 8) &&
      (rt != bftSignedInt64 || right.DataSize() >= 8)) {
    // Exactness shows on large numbers: 9007199254740993 against the double 9007199254740992.0 is
    // greater here, while converting the integer to a double first would make the two equal.
    if (lw && rw) return order(integer(left), integer(right));
    if (lw) return order(dbcore::CompareIntegerWithDouble(integer(left), real(right)), 0);
    // The helper takes the integer first, so with the double on the left its answer is about the
    // swapped pair. Passing 0 as the left argument of order turns it back: for 2.5 against 3 the
    // helper finds 3 greater, 0 is below that positive answer, and the result is cmprLower.
    if (rw) return order(0, dbcore::CompareIntegerWithDouble(integer(right), real(left)));
    return order(real(left), real(right));
  }
  return left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
}

bool TORVExprNodeComparison::Holds(TORVDataOperator op, TORVCompareResult c, bool threeValueLogic) {
  switch (op) {
    case doEQ: return c == cmprEqual;
    // A compare result that is neither lower, equal nor greater makes <> false under three-valued
    // logic and true without it. The other operators name the results they accept, so such a
    // result fails them in both modes.
    case doNE: return threeValueLogic ? (c == cmprLower || c == cmprGreater) : c != cmprEqual;
    case doGT: return c == cmprGreater;
    case doLT: return c == cmprLower;
    case doGE: return c == cmprEqual || c == cmprGreater;
    case doLE: return c == cmprEqual || c == cmprLower;
    default: return false;
  }
}

// Looks through whatever string function is on top, not just UPPER and LOWER, and takes its first
// child. The answer is null when that child, or the unwrapped node itself, is no field.
TORVExprNodeField* TORVExprNodeComparison::GetFieldNode(TORVExprNode* node) {
  if (auto* s = dynamic_cast<TORVExprNodeStringFunction*>(node))
    return s->Children.empty() ? nullptr : dynamic_cast<TORVExprNodeField*>(s->Children[0].get());
  return dynamic_cast<TORVExprNodeField*>(node);
}

void TORVExprNodeComparison::GetFieldAndConstNodes(TORVExprNodeField*& fieldNode, TORVExprNodeConst*& constNode,
                                                   bool checkCase) {
  TORVExprNode* valueNode = nullptr;
  GetFieldAndValueNodes(fieldNode, valueNode, checkCase);
  constNode = dynamic_cast<TORVExprNodeConst*>(valueNode);
  // A value that is an outer query's field is no constant, so the field is cleared as well and the
  // caller sees either both nodes or neither.
  if (!constNode) fieldNode = nullptr;
}

// Finds one field of this query and one value, in either order. Both outputs are cleared first and
// set only at the very end, so every early return leaves them null; two fields of this query or
// two constants end that way.
void TORVExprNodeComparison::GetFieldAndValueNodes(TORVExprNodeField*& fieldNode, TORVExprNode*& valueNode,
                                                   bool checkCase) {
  fieldNode = nullptr;
  valueNode = nullptr;
  if (Children.size() != 2) return;
  TORVExprNode* constant = nullptr;
  TORVExprNode* field = nullptr;
  for (auto& c : Children) {
    if (CanUseNodeAsConst(c.get())) constant = c.get();
    if (CanUseNodeAsField(c.get())) field = c.get();
  }
  if (!constant || !field || constant == field) return;
  auto* k = dynamic_cast<TORVExprNodeConst*>(constant);
  // An outer query's field gives its value when a scan starts: it must be
  // bound to its row by then.
  if (!k && !static_cast<TORVExprNodeField*>(constant)->IsBound()) return;
  if (field->Operator == doUPPER || field->Operator == doLOWER) {
    if (checkCase) {
      // The case of an outer row's text is not known in advance.
      if (!k || (field->Operator == doUPPER ? !k->IsUpperCase() : !k->IsLowerCase())) return;
      // UPPER(NAME) = 'ABC' is answered as NAME = 'ABC' ignoring case, so the wrapper is dropped
      // from the result and this node turns case-insensitive. A constant 'Abc' was turned away
      // above: no upper-cased text equals it, yet the comparison without the wrapper would accept
      // "ABC". The flag stays set on the node after the call; with checkCase off it is not
      // touched.
      FCaseInsensitive = true;
    }
  }
  fieldNode = GetFieldNode(field);
  valueNode = constant;
}

// --- Boolean ---------------------------------------------------------------------

TORVExprNodeBoolean::TORVExprNodeBoolean(TORVDataOperator op, bool caseInsensitive, bool partialKey,
                                         std::string escapeStr)
    : TORVExprNode(op, caseInsensitive, partialKey), EscapeStr(std::move(escapeStr)) {}

TORVExprNodeBoolean::TORVExprNodeBoolean(TORVDataOperator op, TORVExprNodePtr node1, TORVExprNodePtr node2,
                                         TORVExprNodePtr node3, bool caseInsensitive, bool partialKey)
    : TORVExprNode(op, std::move(node1), std::move(node2), std::move(node3), caseInsensitive, partialKey) {}

// Every branch leaves its answer in r, which starts as null, so a branch that breaks early on a
// null operand needs no further assignment. Only the end of the method writes Value.
TORVVariant& TORVExprNodeBoolean::GetDataValue() {
  int r = -1;  // -1 null, 0 false, 1 true
  switch (Operator) {
    case doNOT: {
      const int v = query::LogicalOf(Child(0));
      r = v < 0 ? -1 : v == 0;
      break;
    }
    case doAND:
    case doOR: {
      // Stops at the first child that decides; a null child leaves the
      // result null unless a later one decides.
      const int decides = Operator == doOR;
      // Starts from the answer that holds when no child decides, so an AND without children is
      // true and an OR without children is false. For NULL AND FALSE, r goes from 1 to -1 and then
      // to 0; for NULL AND TRUE it stays at -1, because a child that does not decide leaves r
      // alone.
      r = !decides;
      for (size_t i = 0; i < Children.size(); ++i) {
        const int v = query::LogicalOf(Child(i));
        if (v < 0) {
          r = -1;
        } else if (v == decides) {
          r = decides;
          break;
        }
      }
      break;
    }
    case doISNULL: r = Child(0).IsNull(); break;
    case doISNOTNULL: r = !Child(0).IsNull(); break;
    case doIN:
    case doNOTIN: {
      if (auto* subquery = Children.size() == 2 ? dynamic_cast<TORVExprNodeSubquery*>(Children[1].get()) : nullptr) {
        // Membership as Locate finds it: never null.
        TORVVariant probe;
        // The copy keeps the probe independent of child 0 while the subquery runs.
        probe.Assign(Child(0), true);
        const bool found = subquery->IsValueIn(probe);
        r = Operator == doIN ? found : !found;
        break;
      }
      TORVVariant& v = Child(0);
      if (v.IsNull()) break;
      bool found = false;
      // List items are evaluated one at a time and the loop ends at the first match, so items
      // after it are never computed.
      for (size_t i = 1; i < Children.size() && !found; ++i) found = v.Compare(Child(i), true, true, false) == cmprEqual;
      r = Operator == doIN ? found : !found;
      break;
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      TORVVariant& v = Child(0);
      if (v.IsNull()) break;
      TORVVariant& low = Child(1);
      // A null low bound ends the test before the high bound is evaluated. With both bounds
      // present the range is inclusive: 5 BETWEEN 5 AND 10 compares equal to the low bound and
      // lower than the high one, which gives true.
      if (low.IsNull()) break;
      const TORVCompareResult a = v.Compare(low, true, true, false);
      TORVVariant& high = Child(2);
      if (high.IsNull()) break;
      const TORVCompareResult b = v.Compare(high, true, true, false);
      const bool in = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
      r = Operator == doBETWEEN ? in : !in;
      break;
    }
    case doLIKE:
    case doNOTLIKE: r = Like(); break;
    case doEXISTS: {
      auto* subquery = Children.empty() ? nullptr : dynamic_cast<TORVExprNodeSubquery*>(Children[0].get());
      if (!subquery) UnknownOperator(ORVErGetDataValueNilSubquery);
      r = subquery->Exists();
      break;
    }
    default:
      UnknownOperator(ORVErGetDataValueNilSubquery);
  }
  // The result buffer stays between evaluations; a null only sets the flag.
  if (r < 0) Value.SetNull();
  else query::SetLogical(Value, r == 1);
  return Value;
}

// Decides whether the pattern can be matched by plain byte search. Anything that needs folding, an
// escape character, wide text or a pattern computed per row stays General.
void TORVExprNodeBoolean::AnalyseLikePattern() {
  // Set before any return, so an early exit leaves the shape decided and Like does not analyse
  // again.
  FLikeShape = LikeShape::General;
  auto* k = dynamic_cast<TORVExprNodeConst*>(Children[1].get());
  if (!k || FCaseInsensitive || !EscapeStr.empty() || k->Value.IsNull()) return;
  const TORVBaseFieldType t = k->Value.DataType();
  if (t != bftVarchar && t != bftChar) return;
  std::string p = k->Value.GetDataAsAnsiString();
  const bool lead = !p.empty() && p.front() == '%';
  // The leading "%" is removed before the end is examined, so a single "%" is not counted twice:
  // it becomes Suffix with an empty literal, which every text satisfies. "%ab%" shrinks to "ab%"
  // and then to "ab", giving Contains.
  if (lead) p.erase(0, 1);
  const bool trail = !p.empty() && p.back() == '%';
  if (trail) p.pop_back();
  // A wildcard left inside, as in "a%b" or "a_c", cannot be expressed by one literal search.
  if (p.find_first_of("%_") != std::string::npos) return;
  FLikeLiteral = std::move(p);
  FLikeShape = lead && trail ? LikeShape::Contains : lead ? LikeShape::Suffix : trail ? LikeShape::Prefix
                                                                                   : LikeShape::Exact;
}

int TORVExprNodeBoolean::Like() {
  if (FLikeShape == LikeShape::Unknown) AnalyseLikePattern();
  TORVVariant& value = Child(0);
  // A known shape is still used only for null or 8-bit values. Wide text goes on to the general
  // matcher, and a value that is no string reaches the type check there and raises the error.
  if (FLikeShape != LikeShape::General && (value.IsNull() || value.DataType() == bftVarchar ||
                                           value.DataType() == bftChar)) {
    std::string_view text;
    // Text ends at its first zero byte or, without one, at DataSize, so the read stays inside the
    // value. A null value is left as empty text, here and in the general matcher.
    if (!value.IsNull()) text = std::string_view(value.pData(), strnlen(value.pData(), static_cast<size_t>(value.DataSize())));
    const std::string_view lit = FLikeLiteral;
    bool match = false;
    switch (FLikeShape) {
      case LikeShape::Exact: match = text == lit; break;
      case LikeShape::Prefix: match = text.substr(0, lit.size()) == lit; break;
      // The size test must come first: with a shorter text the unsigned subtraction would wrap and
      // substr would throw. Prefix needs no such test, since substr shortens its count to what the
      // text holds.
      case LikeShape::Suffix: match = text.size() >= lit.size() && text.substr(text.size() - lit.size()) == lit; break;
      default: match = text.find(lit) != std::string_view::npos; break;
    }
    return Operator == doLIKE ? match : !match;
  }
  TORVVariant& pattern = Child(1);
  // Only a null pattern makes the result null, for LIKE and NOT LIKE alike. A null constant
  // arrives here because AnalyseLikePattern leaves it General.
  if (pattern.IsNull()) return -1;
  // A null value borrows the pattern's type, so it passes the string checks and picks the matcher
  // that suits the pattern.
  const TORVBaseFieldType vt = value.IsNull() ? pattern.DataType() : value.DataType();
  const TORVBaseFieldType common = GetCommonDataType(vt, pattern.DataType(), false);
  if (!IsStringFieldType(common) || !IsStringFieldType(pattern.DataType()) || !IsStringFieldType(vt))
    throw EORVException(ORVErNonStringArgumentFunction, "Non-string argument in function '%s'", {std::string("LIKE")});
  const bool hasEscape = !EscapeStr.empty();
  const char32_t escape = hasEscape ? query::FirstCodePoint(EscapeStr) : 0;
  const bool text8 = (vt == bftChar || vt == bftVarchar) && (pattern.DataType() == bftChar || pattern.DataType() == bftVarchar);
  bool match;
  if (IsWideStringFieldType(common)) {
    match = IsWideStrMatchPattern(value.IsNull() ? std::u16string() : value.GetDataAsWideString(),
                                  pattern.GetDataAsWideString(), hasEscape, escape, FCaseInsensitive);
  } else if (text8) {
    // Stored 8-bit text ends with a zero: match in place.
    match = IsStrMatchPattern(value.IsNull() ? "" : value.pData(), pattern.pData(), hasEscape, escape,
                              FCaseInsensitive);
  } else {
    match = IsStrMatchPattern(value.IsNull() ? std::string() : value.GetDataAsAnsiString(),
                              pattern.GetDataAsAnsiString(), hasEscape, escape, FCaseInsensitive);
  }
  return Operator == doLIKE ? match : !match;
}

// --- Names ---------------------------------------------------------------------------

TORVAdvancedFieldType GetFieldType(std::string_view typeName) {
  // The table is searched with an upper-cased name and an exact comparison, so its entries must be
  // in upper case to be found; the first matching row wins.
  const std::string name = UpperCase(typeName);
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.SqlName == name) return row.AdvancedFieldType;
  return aftUnknown;
}

std::string GetOperatorName(TORVDataOperator op) {
  switch (op) {
    case doEQ: return "=";
    case doNE: return "<>";
    case doGT: return ">";
    case doLT: return "<";
    case doGE: return ">=";
    case doLE: return "<=";
    case doNOT: return "NOT";
    case doAND: return "AND";
    case doOR: return "OR";
    case doLIKE: return "LIKE";
    case doNOTLIKE: return "NOT LIKE";
    case doISNULL: return "IS NULL";
    case doISNOTNULL: return "IS NOT NULL";
    case doADD: return "+";
    case doSUB: return "-";
    case doMUL: return "*";
    case doDIV: return "/";
    case doCONCAT: return "||";
    case doUPPER: return "UPPER";
    case doLOWER: return "LOWER";
    case doTRIM: return "TRIM";
    case doLTRIM: return "LTRIM";
    case doRTRIM: return "RTRIM";
    case doSUM: return "SUM";
    case doAVG: return "AVG";
    case doMIN: return "MIN";
    case doMAX: return "MAX";
    case doCOUNT: return "COUNT";
    case doCOUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

// For swapping the two sides: 5 < AGE says the same as AGE > 5. Equality and inequality are
// symmetric and stay as they are. Other operators give doUNDEFINED, which callers must be ready
// for.
TORVDataOperator ReverseComparisonOperator(TORVDataOperator op) {
  switch (op) {
    case doEQ: case doNE: return op;
    case doGT: return doLT;
    case doLT: return doGT;
    case doGE: return doLE;
    case doLE: return doGE;
    default: return doUNDEFINED;
  }
}

// For negating a comparison: NOT (A < B) becomes A >= B, with the operands left in place. The pair
// are opposites when the compare gives lower, equal or greater; for any other result Holds answers
// false to both < and >=.
TORVDataOperator InvertComparisonOperator(TORVDataOperator op) {
  switch (op) {
    case doEQ: return doNE;
    case doNE: return doEQ;
    case doGT: return doLE;
    case doLT: return doGE;
    case doGE: return doLT;
    case doLE: return doGT;
    default: return doUNDEFINED;
  }
}

void FillFieldNames(std::vector<std::string>& list, std::string_view fieldNames) {
  list.clear();
  size_t start = 0;
  while (true) {
    size_t end = fieldNames.find(';', start);
    // When no separator is left, npos serves as the length and takes the rest. " id;Name" gives
    // "ID" and "NAME", "A;" gives "A" and an empty name, and an empty input gives one empty name.
    std::string_view part = fieldNames.substr(start, end == std::string_view::npos ? end : end - start);
    list.push_back(UpperCase(Trim(part)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

namespace query {

using orv_ascii::FoldAsciiCapitals;
using orv_ascii::kHigh;
using orv_ascii::NonzeroBytes;

std::optional<bool> EqualAsciiIgnoringCase(const char* a, size_t na, const char* b, size_t nb, bool bFolded) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while both texts have them: the first byte
    // that decides (past ASCII in either, a difference after folding, or
    // the end of both) is the lowest flagged one.
    for (; i + 8 <= na && i + 8 <= nb; i += 8) {
      // On a little-endian machine the first byte in memory is the lowest of the word, which is
      // what lets the lowest flag stand for the earliest byte in the text.
      const std::uint64_t wa = orv_ascii::LoadWord(a + i), wb = orv_ascii::LoadWord(b + i);
      const std::uint64_t pastAscii = (wa | wb) & kHigh;
      const std::uint64_t differ = NonzeroBytes(FoldAsciiCapitals(wa) ^ (bFolded ? wb : FoldAsciiCapitals(wb)));
      const std::uint64_t bothEnd = ~NonzeroBytes(wa | wb) & kHigh;
      const std::uint64_t decides = pastAscii | differ | bothEnd;
      if (decides == 0) continue;
      // Isolates the lowest set bit. Flags above it belong to bytes after the deciding one,
      // possibly past the end of the text, and must not influence the answer.
      const std::uint64_t first = decides & (~decides + 1);
      if (pastAscii & first) return std::nullopt;
      // With a byte past ASCII ruled out, the deciding flag is either a difference or the common
      // end. One text ending before the other shows as a difference, since zero meets a nonzero
      // byte.
      return (differ & first) == 0;
    }
  }
  for (;; ++i) {
    // Reading zero past either size makes the two ways of ending a text alike: "ab" in 2 bytes
    // equals "ab" padded with zeros to 4. It also guarantees that the loop stops, as both sides
    // are zero beyond the longer size.
    const unsigned ca = i < na ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned cb = i < nb ? static_cast<unsigned char>(b[i]) : 0u;
    if ((ca | cb) >= 0x80) return std::nullopt;
    if (ca == cb) {
      if (ca == 0) return true;
      continue;
    }
    // Folds b again even when bFolded is set, which changes nothing for small letters. "Ab"
    // against "aC" passes the first byte (65 + 32 = 97) and answers false at the second.
    const unsigned fa = ca >= 'A' && ca <= 'Z' ? ca + 32u : ca, fb = cb >= 'A' && cb <= 'Z' ? cb + 32u : cb;
    if (fa != fb) return false;
  }
}

std::optional<bool> EqualText8(const char* left, size_t leftSize, const char* right, size_t rightSize,
                               bool caseInsensitive) {
  if (caseInsensitive) return EqualAsciiIgnoringCase(left, leftSize, right, rightSize);
  const size_t n = strnlen(right, rightSize);
  // The length test keeps memcmp inside the left text, and the last one rejects a longer left
  // text: "ab" in a zero-padded 4-byte field equals "ab" because left[2] is zero, while "abc" does
  // not.
  return n <= leftSize && std::memcmp(left, right, n) == 0 && (n == leftSize || left[n] == '\0');
}

char32_t FirstCodePoint(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  // n is the number of continuation bytes the lead byte announces. It is 0 for ASCII and also for
  // a byte that cannot lead a sequence; both are returned as they stand, as is a lead byte whose
  // text ends too soon.
  size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (n == 0 || text.size() <= n) return c;
  // The mask keeps the lead byte's payload bits: 5 for n = 1, 4 for n = 2, 3 for n = 3. For C3 A9
  // that gives 3, and 3 * 64 + 0x29 makes 0xE9.
  char32_t cp = c & (0x3F >> n);
  for (size_t i = 1; i <= n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

size_t CodePointCount(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so the two bytes C3 A9 count once.
  // Nothing is validated, and a zero byte counts like any other.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace query
