// The aggregate node: running totals of SUM, AVG, MIN, MAX, COUNT and
// COUNT(*) over the rows of a group.
#include <limits>

#include "db/core/ORVExcept.h"
#include "db/core/ORVStoredForms.h"
#include "db/query/ORVExpressionsNode.h"
#include "db/query/ORVRelationalAlgebra.h"

namespace {

bool IsFloatType(TORVAdvancedFieldType type) {
  return type == aftSingle || type == aftDouble || type == aftExtended || type == aftCurrency;
}

bool IsFloatType(TORVBaseFieldType type) {
  return type == bftSingle || type == bftDouble || type == bftExtended || type == bftCurrency;
}

// Marked noreturn so that AddRow can raise from the middle of its type check and go on as if the
// argument were numeric.
[[noreturn]] void NonNumeric(int code, const char* function) {
  throw EORVException(code, "Non-numeric argument in numeric operator '%s'", {std::string(function)});
}

// The bytes of an integer of `type` that SUM adds in 64 bits; 0 for other
// types.
std::int32_t WholeSize(TORVBaseFieldType type) {
  switch (type) {
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: return 2;
    case bftSignedInt32: case bftUnsignedInt32: return 4;
    case bftSignedInt64: return 8;
    default: return 0;
  }
}

[[noreturn]] void SumOverflow() {
  throw EORVException(ORVErArgumentOutOfRangeOrOverflow, "Argument out of range or result overflow in function '%s'",
                      {GetOperatorName(doSUM)});
}

// Adds a whole number to SUM's 64-bit integer total in its own bytes;
// false, with nothing done, for other types. A total past 64 bits is an
// overflow, as a sum of whole numbers is in an expression, never a wrapped
// total.
bool AddToWholeTotal(TORVVariant& total, const TORVVariant& value) {
  // The total is changed in place through pData, so it must be a 64-bit integer that the variant
  // holds itself. A float total, or one linked to other data, is left to the caller's general Add.
  if (total.DataType() != bftSignedInt64 || total.DataSize() < 8 || total.IsDataLinked()) return false;
  const std::int32_t size = WholeSize(value.DataType());
  if (size == 0 || value.DataSize() < size) return false;
  std::int64_t sum = 0;
  // The check comes before the store: on overflow the exception leaves the old total unchanged.
  if (__builtin_add_overflow(dbcore::LoadLE<std::int64_t>(total.pData()),
                             dbcore::LoadInteger(value.DataType(), value.pData()), &sum))
    SumOverflow();
  dbcore::StoreLE(total.pData(), sum);
  return true;
}

}  // namespace

TORVExprNodeAggregated::TORVExprNodeAggregated(TORVDataOperator op) : TORVExprNode(op, true, false) {}

TORVExprNodeAggregated::TORVExprNodeAggregated(TORVDataOperator op, TORVExprNodePtr node, bool distinct)
    : TORVExprNode(op, std::move(node), true, false), distinct(distinct) {}

bool TORVExprNodeAggregated::SeenOrder::operator()(const std::unique_ptr<TORVVariant>& a,
                                                   const std::unique_ptr<TORVVariant>& b) const {
  // The set takes two values as the same when neither compares lower than the other, so this order
  // alone decides what DISTINCT counts as a duplicate.
  return a->Compare(*b, false, false, false) == cmprLower;
}

// Keeps a copy of the value, since the row it came from moves on, and lets the set's insert tell
// whether it was new. The values 5, 5, 7 give true, false, true.
bool TORVExprNodeAggregated::FirstOccurrence(SeenSet& seen, const TORVVariant& value) {
  auto copy = std::make_unique<TORVVariant>();
  copy->Assign(value, true);
  return seen.insert(std::move(copy)).second;
}

// Only a grouping source is accepted. The caller's third argument is ignored and the base is given
// false in its place.
bool TORVExprNodeAggregated::CanBeAssigned(TORVAO* ao, TORVAO* parentQueryAO, bool,
                                           TORVExprRecordSource* parentSource) {
  if (!ao || !ao->FIsAOGroupBy) return false;
  return TORVExprNode::CanBeAssigned(ao, parentQueryAO, false, parentSource);
}

// Resets the node's own running totals but leaves FGroups alone; LoadTotals depends on that, as it
// calls this before it reads a group.
void TORVExprNodeAggregated::Init() {
  count = 0;
  Value.Clear();
  AvgSum.Clear();
  FSeen.clear();
}

void TORVExprNodeAggregated::Accumulate() { AddRow(count, Value, AvgSum, FSeen); }

// Adds a row to one group's totals instead of the node's own. Groups are created up to the index
// asked for, so group 3 on an empty list makes 0 to 3, the earlier ones empty. With a null
// argument AddRow reads the child node.
void TORVExprNodeAggregated::AccumulateInto(std::size_t group, const TORVVariant* argument) {
  while (FGroups.size() <= group) FGroups.emplace_back();
  Totals& totals = FGroups[group];
  AddRow(totals.Count, totals.Value, totals.AvgSum, totals.Seen, argument);
}

// Tells whether a row count and a 64-bit sum say all there is to a group's total, so that
// SetWholeTotals can set it without AddRow. DISTINCT fails because it needs the set of seen
// values; AVG, MIN and MAX fail at the last test.
bool TORVExprNodeAggregated::TotalsAreWhole(TORVBaseFieldType type, std::int32_t size) const {
  if (Operator == doCOUNTALL) return true;
  if (distinct || Children.size() != 1) return false;
  // A first value of another type, or of fewer bytes, AddRow keeps as
  // the type it has.
  if (Operator == doSUM) return WholeSize(type) != 0 && size >= WholeSize(type);
  return Operator == doCOUNT;
}

void TORVExprNodeAggregated::WholeSumOverflow() { SumOverflow(); }

// Counts are kept in 32 bits: 2147483647 rows pass and one more raises, where a bare cast would
// wrap.
std::int32_t TORVExprNodeAggregated::CountValue(std::int64_t rows) {
  if (rows > std::numeric_limits<std::int32_t>::max()) throw EORVException(ORVErIntegerOverflow, "Integer overflow");
  return static_cast<std::int32_t>(rows);
}

// Replaces a group's totals rather than adding to them. For the counting operators the sum is
// ignored. For SUM the count only tells whether there was a value: with 0 the total is left as it
// is, so a new group's SUM stays null instead of becoming 0.
void TORVExprNodeAggregated::SetWholeTotals(std::size_t group, std::int64_t count, std::int64_t sum) {
  while (FGroups.size() <= group) FGroups.emplace_back();
  Totals& totals = FGroups[group];
  if (Operator != doSUM) {
    totals.Count = CountValue(count);
    return;
  }
  // As AddRow leaves a sum of whole numbers: a 64-bit integer of its own.
  if (count > 0) {
    totals.Value.Clear(bftSignedInt64);
    totals.Value.SetDataAsSignedInt64(sum);
  }
}

std::int32_t TORVExprNodeAggregated::WholeBytes(TORVBaseFieldType type) { return WholeSize(type); }

// Sets only Value, which suits the operators whose result is Value itself; GetDataValue rebuilds
// it for COUNT and AVG from the other totals.
void TORVExprNodeAggregated::SetValueTotals(std::size_t group, const TORVVariant& value) {
  while (FGroups.size() <= group) FGroups.emplace_back();
  FGroups[group].Value.Assign(value, true);
}

// Copies a group's totals into the node's own fields, where GetDataValue reads them. A group that
// was never added to gives the state after Init: a count of 0 and a null value. The set of seen
// values is not needed for the result and is not copied.
void TORVExprNodeAggregated::LoadTotals(std::size_t group) {
  Init();
  if (group >= FGroups.size()) return;
  const Totals& totals = FGroups[group];
  count = totals.Count;
  Value.Assign(totals.Value, true);
  AvgSum.Assign(totals.AvgSum, true);
}

// The one place where a row is added, for the node's own totals and for a group's alike; the
// caller passes the state by reference. Nulls are skipped except by COUNT(*): over 3, null, 4 SUM
// is 7, COUNT is 2 and AVG is 7 / 2 = 3.5.
void TORVExprNodeAggregated::AddRow(std::int32_t& total, TORVVariant& value, TORVVariant& avgSum, SeenSet& seen,
                                    const TORVVariant* argument) {
  if (Operator == doCOUNTALL) {
    ++total;
    return;
  }
  if (Children.empty()) UnknownOperator(ORVErUnknownOperatorInAccumulate);
  const TORVVariant& v = argument ? *argument : Children[0]->GetDataValue();
  switch (Operator) {
    case doSUM:
    case doAVG: {
      if (v.IsNull()) return;
      if (!v.IsNumericDataType())
        NonNumeric(Operator == doSUM ? ORVErSumOfNonNumeric : ORVErAvgOfNonNumeric, Operator == doSUM ? "SUM" : "AVG");
      // Tested after the null and type checks, so neither a null nor a non-numeric value enters
      // the set.
      if (distinct && !FirstOccurrence(seen, v)) return;
      // AVG keeps its sum apart from Value, because GetDataValue overwrites Value with the
      // quotient.
      TORVVariant& sum = Operator == doSUM ? value : avgSum;
      if (sum.IsNull()) {
        // AVG divides a double. SUM keeps a float type and adds integers in
        // 64 bits, so a sum past 2^31 stays right.
        const TORVBaseFieldType type =
            Operator == doAVG ? bftDouble : IsFloatType(v.DataType()) ? v.DataType() : bftSignedInt64;
        sum.Assign(v, true);
        if (sum.DataType() != type) sum.Cast(type);
      } else if (Operator == doAVG || !AddToWholeTotal(sum, v)) {
        sum.Add(v);
      }
      // Counts only the rows that were added, which makes it the divisor for AVG.
      if (Operator == doAVG) ++total;
      return;
    }
    case doMIN:
    case doMAX:
      if (v.IsNull()) return;
      // The first value that is not null is taken without a compare. Later ones must be strictly
      // better, so a tie keeps the earlier: MIN over 5, 3, 3 assigns twice.
      if (value.IsNull() || v.Compare(value, true, true, false) == (Operator == doMIN ? cmprLower : cmprGreater))
        value.Assign(v, true);
      return;
    case doCOUNT:
      if (v.IsNull()) return;
      if (distinct && !FirstOccurrence(seen, v)) return;
      ++total;
      return;
    default:
      UnknownOperator(ORVErUnknownOperatorInAccumulate);
  }
}

// COUNT and AVG build Value anew on each call, so it may be read between rows. For the others the
// reference returned is the running total itself, and a caller that changes it changes the total.
// AVG over no rows stays a null double, which also avoids a division by zero.
TORVVariant& TORVExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(count);
      break;
    case doAVG:
      Value.Clear(bftDouble);
      if (count > 0 && !AvgSum.IsNull()) Value.SetDataAsDouble(AvgSum.GetDataAsDouble() / count);
      break;
    default:
      break;
  }
  return Value;
}

// Must agree with what AddRow builds: SUM keeps a float type and turns whole numbers into 64-bit
// ones, so a sum over a 32-bit column is declared aftLargeint.
TORVAdvancedFieldType TORVExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    case doAVG:
      return aftDouble;
    case doSUM: {
      const TORVAdvancedFieldType type = TORVExprNode::GetDataType();
      return IsFloatType(type) ? type : aftLargeint;
    }
    default:
      return TORVExprNode::GetDataType();
  }
}

std::int32_t TORVExprNodeAggregated::GetDataSize() {
  // The result is one of the argument's own values, so it needs the argument's size.
  if ((Operator == doMIN || Operator == doMAX) && !Children.empty()) return Children[0]->GetDataSize();
  return TORVExprNode::GetDataSize();
}
