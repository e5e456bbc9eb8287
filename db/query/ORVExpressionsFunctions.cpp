/*
 * Evaluates the function nodes of an expression tree: arithmetic, text, dates, CAST, CASE and
 * COALESCE, decoded BLOBs and system values. GetDataValue runs the children it needs, builds the
 * result in the node's own Value and returns a reference to it, which holds until that node runs
 * again. GetDataType and GetDataSize describe the result as a column, but sizing is not passive:
 * for CONCAT and CASE it wraps children in casts to the common type, which later evaluations then
 * run through, and for some nodes it evaluates a size operand. Whole-number arithmetic takes an
 * exact 64-bit path that raises on overflow; other types go through the variant's own arithmetic.
 */
#include "db/query/ORVExpressionsFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "db/core/ORVConst.h"
#include "db/core/ORVConverts.h"
#include "db/core/ORVDecUtilFormats.h"
#include "db/core/ORVDecimalRounding.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVStoredForms.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/Strings.h"

namespace {

// The SQL name of a numeric function, for error messages (the operator
// names of the dialect call most functions "unknown").
std::string FunctionName(TORVDataOperator op) {
  // The names stand in the order of the operators from doABS to doSQRT, as the operator's distance
  // from doABS is the index. An operator added within that range needs its name at the same place.
  static constexpr TReservedWord names[] = {rwABS, rwACOS, rwASIN, rwATAN, rwCEIL, rwCOS, rwEXP, rwFLOOR,
                                            rwLOG, rwPOWER, rwRAND, rwROUND, rwSIGN, rwSIN, rwSQR, rwSQRT};
  if (op >= doABS && op <= doSQRT) return std::string(ORVSQLReservedWords[names[op - doABS]]);
  return GetOperatorName(op);
}

[[noreturn]] void BadResult(TORVDataOperator op) {
  throw EORVException(ORVErArgumentOutOfRangeOrOverflow, "Argument out of range or result overflow in function '%s'",
                      {FunctionName(op)});
}

using query::IsWholeNumber;

// Leaves out the 64-bit types, which GetDataType reports as they are; the remaining whole numbers
// are reported widened to 64 bits.
bool IsNarrowWholeNumber(TORVAdvancedFieldType t) {
  return t != aftLargeint && t != aftAutoIncLargeint && IsWholeNumber(AdvancedFieldTypeToBaseFieldType(t));
}

// Byte offset of the code point `index` (from 0) of UTF-8 text, clipped.
size_t Utf8Offset(const std::string& s, size_t index) {
  size_t i = 0;
  // Each step passes one lead byte and the continuation bytes (10xxxxxx) after it. For the bytes
  // 61 C3 A9 62 and index 2, the first step ends at 1 and the second at 3, the offset of "b". An
  // index past the end gives the size of the text.
  while (i < s.size() && index > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --index;
  }
  return i;
}

// Characters [start, start + count) of a text, by code point (UTF-8) or by
// unit (UTF-16).
std::string CutText(const std::string& s, size_t start, size_t count) {
  size_t a = Utf8Offset(s, start);
  // The second offset is counted from the first, hence the sum. For "aéb" with start 1 and count
  // 1, a is 1, "é" takes 2 bytes, b is 3, and the cut is bytes 1 and 2.
  size_t b = a + Utf8Offset(s.substr(a), count);
  return s.substr(a, b - a);
}

// Keeps `count` characters from `start`, counted from 0, and the value's type. The start must not
// be negative, as it is cast to an unsigned size; both callers see to that. A null stays as it is.
void CutValue(TORVVariant& v, std::int64_t start, std::int64_t count) {
  if (v.IsNull()) return;
  const TORVBaseFieldType t = v.DataType();
  if (count < 0) count = 0;
  if (v.IsWideStringDataType()) {
    std::u16string s = v.GetDataAsWideString();
    size_t a = std::min(static_cast<size_t>(start), s.size());
    s = s.substr(a, static_cast<size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(s.size() - a))));
    // The text has been copied out by now, because clearing the value drops it.
    v.Clear(t);
    v.SetDataAsWideString(s);
  } else {
    std::string s = CutText(v.GetDataAsAnsiString(), static_cast<size_t>(start), static_cast<size_t>(count));
    v.Clear(t);
    v.SetDataAsAnsiString(s);
  }
}

// Counts in the units CutValue cuts by, code points for 8-bit text and UTF-16 units for wide text,
// so a count from here can be passed to it as a length.
std::int64_t CharCount(const TORVVariant& v) {
  if (v.IsWideStringDataType()) return static_cast<std::int64_t>(v.GetDataAsWideString().size());
  return static_cast<std::int64_t>(query::CodePointCount(v.GetDataAsAnsiString()));
}

bool IsCast(const TORVExprNode* node) { return dynamic_cast<const TORVExprNodeCast*>(node) != nullptr; }

TORVLastAutoincOpener& LastAutoincOpener() {
  // Built at first use, so it can be set during start-up whatever the order in which other static
  // objects are made. It is empty until SetLastAutoincOpener fills it.
  static TORVLastAutoincOpener opener;
  return opener;
}

}  // namespace

// --- Arithmetic ------------------------------------------------------------------------

double TORVExprNodeArithmetic::ArgAsDouble(size_t i) { return Child(i).GetDataAsDouble(); }

void TORVExprNodeArithmetic::SetDouble(double v) {
  // Errors of the mathematical functions show in their result: the square root of -1 or the arc
  // cosine of 2 is NaN, and EXP(1000) is infinite. This one test refuses them, so the cases that
  // call it need no range checks of their own.
  if (!std::isfinite(v)) BadResult(Operator);
  Value.Clear(bftDouble);
  Value.SetDataAsDouble(v);
}

void TORVExprNodeArithmetic::SetRoundedInt(long double v) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. CEIL of
  // 2147483647.5 gives 2147483648, one past the range, and raises.
  if (!(v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()))
    BadResult(Operator);
  Value.Clear(bftSignedInt32);
  Value.SetDataAsSignedInt32(static_cast<std::int32_t>(v));
}

// Answers false, with Value untouched, when some operand is no whole number, so the caller can go
// another way. On true, Value holds the 64-bit result or a 64-bit null. Negated marks the terms to
// subtract and is read for sums.
bool TORVExprNodeArithmetic::WholeNumberResult(TORVVariant* const* Args, const bool* Negated, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (!IsWholeNumber(Args[i]->DataType())) return false;
  std::int64_t result = 0;
  bool null = false;
  for (size_t i = 0; i < Count; ++i) {
    const TORVVariant& arg = *Args[i];
    if (arg.IsNull()) {
      // The result is null from here on, and an overflow among the later operands no longer
      // raises; one met before the null has already done so.
      null = true;
      continue;
    }
    // Read as it lies: a whole number's bytes widen exactly.
    const std::int64_t x = arg.DataType() != bftSignedInt64 || arg.DataSize() >= 8
                               ? dbcore::LoadInteger(arg.DataType(), arg.pData())
                               : arg.GetDataAsSignedInt64();
    // A term of a sum that is subtracted is subtracted as it is: its
    // negation alone may not fit (0 - b, b the least 64-bit integer).
    const bool minus = Negated[i];
    bool overflow = false;
    // The first operand starts the result. A minus or a square is finished here, and negating the
    // least 64-bit integer counts as an overflow, since its positive counterpart does not fit.
    if (i == 0) {
      result = x;
      if (Operator == doSUB) overflow = __builtin_sub_overflow(std::int64_t{0}, x, &result);
      if (Operator == doSQR) overflow = __builtin_mul_overflow(x, x, &result);
    } else if (Operator == doADD) {
      overflow = minus ? __builtin_sub_overflow(result, x, &result) : __builtin_add_overflow(result, x, &result);
    } else {
      overflow = __builtin_mul_overflow(result, x, &result);
    }
    if (overflow && !null) BadResult(minus ? doSUB : Operator);
  }
  // A result of the type the value holds goes into its own buffer, which a
  // null keeps for the next row.
  if (null) {
    query::SetNullOf(Value, bftSignedInt64);
    return true;
  }
  if (Value.DataType() != bftSignedInt64) Value.Clear(bftSignedInt64);
  query::SetFixed(Value, &result, sizeof result, bftSignedInt64);
  return true;
}

namespace {

// "x - y" is parsed as the sum of x and the negation of y: a term of a sum
// after its first that is such a negation (a minus of one operand) is
// read from under it and subtracted. A minus the statement writes itself
// (-y first, x - -y) stays a negation of its own. The operator and operand
// count rule out nearly every other term before the type test, which
// would compare class names on every row.
bool IsSubtrahend(const TORVExprNode& term) {
  return term.Operator == doSUB && term.Children.size() == 1 && ExactNode<TORVExprNodeArithmetic>(&term);
}

}  // namespace

// The cases fall in two groups. The sums, products, negation, square and division break out of the
// switch to the test for finite results at the end; the others return on their own, those with a
// floating-point result after SetDouble has tested it.
TORVVariant& TORVExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
    case doMUL:
    case doSUB:
    case doSQR: {
      // Each operand once; a value stays its node's until that node runs
      // again. A chain of one operator is one node of its operands; a sum's
      // terms after a minus are read from under it and subtracted.
      constexpr size_t kFew = 8;
      // Up to eight operands are held on the stack, so that an ordinary sum allocates nothing for
      // them per row.
      TORVVariant* few[kFew];
      bool fewNegated[kFew];
      std::vector<TORVVariant*> many;
      std::unique_ptr<bool[]> manyNegated;
      const size_t count = Children.size();
      if (count > kFew) {
        many.resize(count);
        // An array of bool rather than a vector, because std::vector<bool> packs its items into
        // bits and cannot give the bool pointer that WholeNumberResult takes.
        manyNegated = std::make_unique<bool[]>(count);
      }
      TORVVariant** args = count > kFew ? many.data() : few;
      bool* negated = count > kFew ? manyNegated.get() : fewNegated;
      const bool sum = Operator == doADD;
      for (size_t i = 0; i < count; ++i) {
        TORVExprNode* term = Children[i].get();
        // For 5 - 3, held as 5 plus the negation of 3, the operands become 5 and 3 with the second
        // marked, and the result is 5 - 3 = 2. The negation node itself is not run.
        negated[i] = sum && i > 0 && IsSubtrahend(*term);
        args[i] = &(negated[i] ? term->Children[0].get() : term)->GetDataValue();
      }
      // Whole numbers never wrap: exact in 64 bits, or an error.
      if (WholeNumberResult(args, negated, count)) return Value;
      // The whole numbers that lead a mixed chain (b + b + 0.5) are summed
      // or multiplied exactly too, before the first other operand: at their
      // own width they would wrap.
      size_t whole = 0;
      if (Operator == doADD || Operator == doMUL)
        while (whole < count && IsWholeNumber(args[whole]->DataType()) && !args[whole]->IsNull()) ++whole;
      // With 32-bit b = 2000000000, b + b + 0.5 has two leading whole numbers: their sum
      // 4000000000 is formed in 64 bits and 0.5 is added below. A single leading whole number
      // gains nothing from this and is simply assigned.
      if (whole >= 2) WholeNumberResult(args, negated, whole);
      else Value.Assign(*args[0], true);
      if (Operator == doSUB) {
        Value.InvertValue();
      } else if (Operator == doSQR) {
        Value.Mul(*args[0]);
      } else {
        // Continues after the operands already in Value: the leading whole numbers, or operand 0
        // alone when there were fewer than two.
        for (size_t i = std::max<size_t>(whole, 1); i < count; ++i) {
          if (Operator == doMUL) Value.Mul(*args[i]);
          else if (negated[i]) Value.Sub(*args[i]);
          else Value.Add(*args[i]);
        }
      }
      break;
    }
    case doDIV:
      Value.Assign(Child(0), true);
      Value.Division(Child(1));
      break;
    case doABS: {
      Value.Assign(Child(0), true);
      if (!Value.IsNull()) {
        TORVVariant zero(bftSignedInt32);
        zero.SetDataAsSignedInt32(0);
        // The sign is tested and turned on the value itself and not on a double, which could not
        // hold each 64-bit integer exactly. A null passes through unchanged.
        if (Value.Compare(zero, true, false, false) == cmprLower) Value.InvertValue();
      }
      return Value;
    }
    case doACOS: SetDouble(std::acos(ArgAsDouble(0))); return Value;
    case doASIN: SetDouble(std::asin(ArgAsDouble(0))); return Value;
    case doATAN: SetDouble(std::atan(ArgAsDouble(0))); return Value;
    case doCOS: SetDouble(std::cos(ArgAsDouble(0))); return Value;
    case doSIN: SetDouble(std::sin(ArgAsDouble(0))); return Value;
    case doEXP: SetDouble(std::exp(ArgAsDouble(0))); return Value;
    case doLOG: {
      const double x = ArgAsDouble(0);
      // Zero and negative arguments are refused before the logarithm is taken. A NaN passes this
      // test and is caught in SetDouble.
      if (x <= 0) BadResult(Operator);
      SetDouble(std::log(x));
      return Value;
    }
    case doSQRT: SetDouble(std::sqrt(ArgAsDouble(0))); return Value;
    case doPOWER: {
      // The base is read in a statement of its own, because C++ does not fix the order in which
      // the arguments of one call are evaluated.
      const double x = ArgAsDouble(0);
      SetDouble(std::pow(x, ArgAsDouble(1)));
      return Value;
    }
    case doCEIL: SetRoundedInt(std::ceil(static_cast<long double>(ArgAsDouble(0)))); return Value;
    case doFLOOR: SetRoundedInt(std::floor(static_cast<long double>(ArgAsDouble(0)))); return Value;
    case doRAND: {
      const std::int32_t n = Child(0).GetDataAsSignedInt32();
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(Random(n));
      return Value;
    }
    case doSIGN: {
      const double x = ArgAsDouble(0);
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(x < 0 ? -1 : x > 0 ? 1 : 0);
      return Value;
    }
    case doROUND: {
      const double x = ArgAsDouble(0);
      // With one operand the result is a 32-bit integer, with ties going to the even neighbour:
      // 2.5 gives 2 and 3.5 gives 4. With a digit count the result is a double; GetDataType makes
      // the same distinction.
      if (Children.size() == 1) {
        SetRoundedInt(DecimalRoundDbl(x, 0, drHalfEven));
        return Value;
      }
      const std::int32_t digits = Child(1).GetDataAsSignedInt32();
      tDecimalRoundingCtrl mode = drHalfEven;
      if (Children.size() > 2) {
        const std::int32_t word = Child(2).GetDataAsSignedInt32();
        // The rounding mode arrives as the number of a reserved word and is mapped by its distance
        // from rwHALFEVEN, so the words and the modes must be declared in the same order. A number
        // outside the range raises before the cast.
        if (word < rwHALFEVEN || word > rwRNDUP) BadResult(Operator);
        mode = static_cast<tDecimalRoundingCtrl>(drHalfEven + (word - rwHALFEVEN));
      }
      SetDouble(static_cast<double>(DecimalRoundDbl(x, digits, mode)));
      return Value;
    }
    default:
      UnknownOperator(ORVErGetDataValueRound);
  }
  // Floating-point sums and products may leave the finite range.
  if (!Value.IsNull()) {
    const TORVBaseFieldType t = Value.DataType();
    // Only these types are tested here, as whole numbers have raised on overflow earlier. A double
    // of 1e308 multiplied by 10 becomes infinite and is refused.
    if ((t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency) &&
        !std::isfinite(Value.GetDataAsExtended()))
      throw EORVException(ORVErArgumentOutOfRangeOrOverflow,
                          "Argument out of range or result overflow in function '%s'", {GetOperatorName(Operator)});
  }
  return Value;
}

TORVAdvancedFieldType TORVExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doADD: case doMUL: case doSUB: case doSQR: {
      // Whole numbers of up to 32 bits may leave their range: the result
      // has 64.
      const TORVAdvancedFieldType t =
          Operator == doSQR ? Children[0]->GetDataType() : TORVExprNode::GetDataType();
      // Agrees with WholeNumberResult, whose results are 64-bit whatever the width of the
      // operands; the declared type must change together with it.
      return IsNarrowWholeNumber(t) ? aftLargeint : t;
    }
    case doABS: return Children[0]->GetDataType();
    case doACOS: case doASIN: case doATAN: case doCOS: case doSIN: case doEXP: case doLOG: case doPOWER:
    case doSQRT:
      return aftDouble;
    case doCEIL: case doFLOOR: case doRAND: case doSIGN: return aftInteger;
    case doROUND: return Children.size() == 1 ? aftInteger : aftDouble;
    default: return TORVExprNode::GetDataType();
  }
}

// --- String functions ------------------------------------------------------------------

// UPPER, LOWER and the TRIMs of 8-bit and wide text alike.
template <typename S>
S TORVExprNodeStringFunction::MapText(const S& s) const {
  // Decided at compile time: each instance holds just the calls that fit its text type, as the
  // others would not compile.
  if constexpr (std::is_same_v<S, std::u16string>) {
    if (Operator == doUPPER) return WideUpperCase(s);
    if (Operator == doLOWER) return WideLowerCase(s);
  } else {
    if (Operator == doUPPER) return AnsiUpperCase(s);
    if (Operator == doLOWER) return AnsiLowerCase(s);
  }
  // Whatever is neither TRIM nor LTRIM is trimmed on the right, so only the five operators listed
  // in GetDataValue may come here.
  return Operator == doTRIM ? Trim(s) : Operator == doLTRIM ? TrimLeft(s) : TrimRight(s);
}

// Loads the first operand into Value as text, turning other types into 8-bit text. False means
// null, and Value is then a null of a text type that the caller may return as it is.
bool TORVExprNodeStringFunction::InitStringValue() {
  Value.Assign(Child(0), true);
  if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
  return !Value.IsNull();
}

TORVVariant& TORVExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT: {
      InitStringValue();
      // A run of 8-bit texts of the value's own type is joined in one
      // string and stored once: adding them one at a time copies the
      // growing text each time, quadratic in a long chain. A null adds
      // nothing, as Add does.
      std::string text;
      bool joining = false;
      for (size_t i = 1; i < Children.size(); ++i) {
        TORVVariant& next = Child(i);
        const TORVBaseFieldType t = Value.DataType();
        // While a run is being joined, Value still holds only its beginning, but its type and its
        // not being null hold for the whole run. A null beginning or an operand of another type
        // goes through Add.
        if ((t == bftChar || t == bftVarchar) && next.DataType() == t && !Value.IsNull()) {
          if (!joining) text = Value.GetDataAsAnsiString();
          joining = true;
          if (!next.IsNull()) text += next.GetDataAsAnsiString();
          continue;
        }
        // The joined text must be back in Value before Add works on it. The size includes the
        // terminator: "ab" is stored with 3 bytes.
        if (joining) Value.SetData(text.c_str(), static_cast<std::int32_t>(text.size() + 1), t, true);
        joining = false;
        Value.Add(next);
      }
      if (joining) Value.SetData(text.c_str(), static_cast<std::int32_t>(text.size() + 1), Value.DataType(), true);
      return Value;
    }
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      if (!InitStringValue()) return Value;
      // Noted before Value is cleared, so that the result keeps the operand's own text type.
      const TORVBaseFieldType t = Value.DataType();
      if (Value.IsWideStringDataType()) {
        std::u16string s = MapText(Value.GetDataAsWideString());
        Value.Clear(t);
        Value.SetDataAsWideString(s);
      } else {
        std::string s = MapText(Value.GetDataAsAnsiString());
        Value.Clear(t);
        Value.SetDataAsAnsiString(s);
      }
      return Value;
    }
    case doLENGTH: {
      // The length of a null is 0 here, not null.
      std::int64_t n = 0;
      if (InitStringValue()) n = CharCount(Value);
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(static_cast<std::int32_t>(n));
      return Value;
    }
    case doPOS: {
      TORVVariant a, b;
      a.Assign(Child(0), true);
      b.Assign(Child(1), true);
      std::int32_t pos = 0;
      if (a.IsWideStringDataType() || b.IsWideStringDataType()) {
        // A null counts as empty text on either side. An empty text to look for gives 0; the
        // search alone would report a match at the first character.
        std::u16string sa = a.IsNull() ? u"" : a.GetDataAsWideString(), sb = b.IsNull() ? u"" : b.GetDataAsWideString();
        size_t p = sa.empty() ? std::u16string::npos : sb.find(sa);
        pos = p == std::u16string::npos ? 0 : static_cast<std::int32_t>(p + 1);
      } else {
        std::string sa = a.IsNull() ? "" : a.GetDataAsAnsiString(), sb = b.IsNull() ? "" : b.GetDataAsAnsiString();
        size_t p = sa.empty() ? std::string::npos : sb.find(sa);
        // The search finds a byte offset, which is turned into a character position. For "b" in
        // "éb" the offset is 2, one character lies before it, and the result is 2.
        pos = p == std::string::npos ? 0 : static_cast<std::int32_t>(query::CodePointCount(sb.substr(0, p)) + 1);
      }
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(pos);
      return Value;
    }
    case doSUBSTRING: {
      // Start and length are read first: a null one raises.
      const std::int64_t start = Child(1).GetDataAsSignedInt32();
      std::int64_t count = -1;
      if (Children.size() > 2) count = Child(2).GetDataAsSignedInt32();
      if (!InitStringValue()) return Value;
      // Without a length operand the length of the whole text stands in, and CutValue clips it to
      // what is left: 'hello' from 2 asks for 5 characters and gets 'ello'. A negative length that
      // was given stays negative and takes nothing.
      if (count < 0 && Children.size() <= 2) count = CharCount(Value);
      // Like the run-time library's Copy: a start before the text begins at
      // its first character; a negative length takes nothing.
      CutValue(Value, std::max<std::int64_t>(start, 1) - 1, count);
      return Value;
    }
    default:
      UnknownOperator(ORVErGetDataValueSubstring);
  }
}

TORVAdvancedFieldType TORVExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH: case doPOS: return aftInteger;
    case doUPPER: case doLOWER: case doTRIM: case doLTRIM: case doRTRIM: case doSUBSTRING: {
      const TORVAdvancedFieldType t = Children[0]->GetDataType();
      if (IsStringFieldType(t)) return t;
      const TORVBaseFieldType b = AdvancedFieldTypeToBaseFieldType(t);
      // A CLOB is reported as the string type of its width, as the result is a string cut or
      // mapped from its text.
      return b == bftClob ? aftString : b == bftWideClob ? aftWideString : t;
    }
    default: return TORVExprNode::GetDataType();
  }
}

std::int32_t TORVExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      const TORVAdvancedFieldType t = GetDataType();
      std::int32_t size = 0;
      for (auto& c : Children) {
        // Replaces the child in the tree itself, so later evaluations join texts of one type. A
        // child that is already a cast is left alone, which keeps repeated calls from stacking
        // casts.
        if (c->GetDataType() != t && !IsCast(c.get()))
          c = std::make_unique<TORVExprNodeCast>(std::move(c), nullptr, t);
        size += c->GetDataSize();
      }
      return size;
    }
    case doUPPER: case doLOWER: case doTRIM: case doLTRIM: case doRTRIM: return Children[0]->GetDataSize();
    case doSUBSTRING: {
      std::int32_t size = Children[0]->GetDataSize();
      // The source states no size, so the length operand is evaluated for one, or 4096 is taken
      // where there is none.
      if (size == 0 && IsStringFieldType(GetDataType()))
        size = Children.size() > 2 ? Child(2).GetDataAsSignedInt32() : 4096;
      return size;
    }
    default: return 0;
  }
}

// --- Date functions ----------------------------------------------------------------------

TORVExprNodeDateFunction::TORVExprNodeDateFunction(TORVDataOperator op) : TORVExprNode(op, true, false) {}

// The constructor for the functions that take a format. TODATE and TOSTRING use DateFormater
// without testing it, so nodes of those operators must be made here.
TORVExprNodeDateFunction::TORVExprNodeDateFunction(TORVDataOperator op, const std::string& formatStr,
                                                   TORVExprNodePtr node)
    : TORVExprNode(op, std::move(node), true, false), DateFormater(std::make_unique<TDateFormater>(formatStr)) {}

TORVExprNodeDateFunction::TORVExprNodeDateFunction(TORVExprNodePtr extractSource,
                                                   TORVDateTimeExtractField extractField)
    : TORVExprNode(doEXTRACT, std::move(extractSource), true, false), ExtractDateTimeField(extractField) {}

TORVVariant& TORVExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    // The clock is read at each evaluation, so the rows of one query may show different times.
    case doSYSDATE: Value.Clear(bftDateTime); Value.SetDataAsTDateTime(Now()); return Value;
    case doCURRENT_DATE: Value.Clear(bftDate); Value.SetDataAsTDate(Now()); return Value;
    case doCURRENT_TIME: Value.Clear(bftTime); Value.SetDataAsTTime(Now()); return Value;
    case doTODATE: {
      Value.Clear(bftDateTime);
      TORVVariant& s = Child(0);
      if (s.IsNull()) return Value;
      const TDateTime x = DateFormater->ToDate(s.GetDataAsAnsiString());
      Value.SetDataAsTDateTime(x);
      // The type follows the parts present: 0.25 has no day and becomes the time 06:00, 45000 has
      // no fraction and becomes a date, and 45000.25 stays a date with time. Zero meets both tests
      // and ends as a date.
      if (std::trunc(x) == 0) Value.Cast(bftTime);
      if (x - std::trunc(x) == 0) Value.Cast(bftDate);
      return Value;
    }
    case doTOSTRING: {
      Value.Clear(bftVarchar);
      TORVVariant& d = Child(0);
      if (!d.IsNull()) Value.SetDataAsAnsiString(DateFormater->ToString(d.GetDataAsTDateTime()));
      return Value;
    }
    case doEXTRACT: {
      Value.Clear(bftUnsignedInt16);
      TORVVariant& d = Child(0);
      if (d.IsNull()) return Value;
      Word parts[4] = {0, 0, 0, 0};
      // Relies on the fields being declared as year, month, day and then the time fields from the
      // hour on. The distance from the first field of each group is the index into parts, in the
      // order DecodeDate and DecodeTime fill it.
      if (ExtractDateTimeField <= dtefDay) {
        DecodeDate(d.GetDataAsTDate(), parts[0], parts[1], parts[2]);
        Value.SetDataAsUnsignedInt16(parts[ExtractDateTimeField - dtefYear]);
      } else {
        DecodeTime(d.GetDataAsTTime(), parts[0], parts[1], parts[2], parts[3]);
        Value.SetDataAsUnsignedInt16(parts[ExtractDateTimeField - dtefHour]);
      }
      return Value;
    }
    default:
      UnknownOperator(ORVErGetDataValueExtract);
  }
}

TORVAdvancedFieldType TORVExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE: return aftDateTime;
    case doCURRENT_DATE: return aftDate;
    case doCURRENT_TIME: return aftTime;
    case doTODATE: return DateFormater->GetDataType();
    case doTOSTRING: return aftString;
    case doEXTRACT: return aftWord;
    default:
      UnknownOperator(ORVErUnknownOperatorInGetDataType);
  }
}

std::int32_t TORVExprNodeDateFunction::GetDataSize() {
  return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

// --- CAST ------------------------------------------------------------------------------------

TORVExprNodeCast::TORVExprNodeCast(TORVExprNodePtr node, TORVExprNodePtr castSizeNode,
                                   TORVAdvancedFieldType castType)
    : TORVExprNode(doCAST, std::move(node), true, false), FCastType(castType) {
  // The size is kept as child 1, so code that walks the children reaches it too. The flag must be
  // tested before child 1 is read.
  if (castSizeNode) {
    FHasCastSize = true;
    AddChild(std::move(castSizeNode));
  }
}

TORVVariant& TORVExprNodeCast::GetDataValue() {
  const TORVBaseFieldType target = AdvancedFieldTypeToBaseFieldType(FCastType);
  // A whole number widened to 64 bits (a CASE result of a column beside
  // sums) is exact: no conversion buffer per row.
  if (target == bftSignedInt64) {
    const TORVVariant& from = Child(0);
    const TORVBaseFieldType type = from.DataType();
    if (IsWholeNumber(type) && type != bftSignedInt64) {
      if (from.IsNull()) {
        query::SetNullOf(Value, bftSignedInt64);
      } else {
        // A narrower whole number fits in 64 bits, so this step has no overflow to check.
        const std::int64_t wide = dbcore::LoadInteger(type, from.pData());
        if (Value.DataType() != bftSignedInt64) Value.Clear(bftSignedInt64);
        query::SetFixed(Value, &wide, sizeof wide, bftSignedInt64);
      }
      return Value;
    }
  }
  Value.Assign(Child(0), true);
  Value.Cast(target);
  if (IsStringFieldType(target) && !Value.IsNull()) {
    // The limit counts characters, not bytes: 'hello' cast to a size of 3 gives 'hel', and shorter
    // text is not padded. Without a size, text is cut at 4096 characters.
    const std::int64_t n = FHasCastSize ? Child(1).GetDataAsSignedInt32() : 4096;
    if (CharCount(Value) > n) CutValue(Value, 0, n);
  }
  return Value;
}

std::int32_t TORVExprNodeCast::GetDataSize() {
  if (FHasCastSize) return Child(1).GetDataAsSignedInt32();
  if (!IsStringFieldType(AdvancedFieldTypeToBaseFieldType(FCastType))) return 0;
  const TORVAdvancedFieldType t = Children[0]->GetDataType();
  switch (t) {
    case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
    case aftBlob: case aftGraphic:
      return Children[0]->GetDataSize();
    // A whole number's size is that of its longest decimal text, sign included: -128 takes 4
    // characters, -32768 takes 6, -2147483648 takes 11, and the unsigned 65535 takes 5.
    case aftShortint: case aftAutoIncShortint: return 4;
    case aftSmallint: case aftAutoIncSmallint: return 6;
    case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
    case aftLargeint: case aftAutoIncLargeint: return 20;
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftCardinal: case aftAutoIncCardinal: return 10;
    case aftSingle: case aftDouble: case aftExtended: return 26;
    case aftBoolean: return 5;
    case aftCurrency: return 21;
    case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
    // The same limit at which GetDataValue cuts text when no size is given; the two must agree.
    case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
    case aftGuid: return 38;
    default:
      throw EORVException(ORVErUnsupportedDataTypeInGetDataSize, "Unsupported data type '%s'", {AftToStr(t)});
  }
}

// --- CASE and COALESCE ---------------------------------------------------------------------

std::unique_ptr<TORVExprNodeCase> TORVExprNodeCase::CreateSimpleCase(TORVExprNodePtr inputExpression) {
  std::unique_ptr<TORVExprNodeCase> node(new TORVExprNodeCase());
  node->FInputExpression = node->Adopt(std::move(inputExpression));
  return node;
}

std::unique_ptr<TORVExprNodeCase> TORVExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TORVExprNodeCase>(new TORVExprNodeCase());
}

std::unique_ptr<TORVExprNodeCase> TORVExprNodeCase::CreateCoalesce(std::vector<TORVExprNodePtr> nodes) {
  std::unique_ptr<TORVExprNodeCase> node(new TORVExprNodeCase());
  node->FIsCoalesceExpression = true;
  for (auto& n : nodes) node->FCoalesceNodes.push_back(node->Adopt(std::move(n)));
  return node;
}

// Operands are remembered by their position among the children, not by pointer: CastTo may put a
// cast in a child's place, and the position then still leads to the same operand.
size_t TORVExprNodeCase::Adopt(TORVExprNodePtr node) {
  AddChild(std::move(node));
  return Children.size() - 1;
}

// Conditions and results are paired by their order of arrival, so each condition needs its result
// added in the same turn.
void TORVExprNodeCase::AddWhenExpression(TORVExprNodePtr node) { FWhenExpressions.push_back(Adopt(std::move(node))); }

void TORVExprNodeCase::AddResultExpression(TORVExprNodePtr node) {
  FResultExpressions.push_back(Adopt(std::move(node)));
}

void TORVExprNodeCase::SetElseResultExpression(TORVExprNodePtr node) { FElseResultExpression = Adopt(std::move(node)); }

std::vector<size_t> TORVExprNodeCase::ResultPositions() const {
  if (FIsCoalesceExpression) return FCoalesceNodes;
  // Only the operands that can become the result are listed. The input and the conditions are left
  // out, so they affect neither the type nor the size and are not cast.
  std::vector<size_t> positions = FResultExpressions;
  if (FElseResultExpression != kNone) positions.push_back(FElseResultExpression);
  return positions;
}

TORVVariant& TORVExprNodeCase::GetDataValue() {
  // The result is copied into the node's own buffer, kept from row to row;
  // no result is a null of no type.
  if (FIsCoalesceExpression) {
    // Stops at the first operand that is not null; those after it are not evaluated.
    for (size_t i : FCoalesceNodes) {
      TORVVariant& v = Child(i);
      if (!v.IsNull()) {
        query::CopyValue(Value, v);
        return Value;
      }
    }
    Value.Clear();
    return Value;
  }
  const bool simple = FInputExpression != kNone;
  TORVVariant input;
  // The input is evaluated once and held apart while the conditions run, however many there are.
  if (simple) input.Assign(Child(FInputExpression), true);
  for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
    // Conditions run in order up to the first hit, and only that one's result is evaluated. A
    // condition can thus guard its result, as a test for zero guards a division.
    TORVVariant& w = Child(FWhenExpressions[i]);
    // A searched CASE skips a condition that is unknown, as SQL does.
    const bool hit = simple ? input.Compare(w, false, true, false) == cmprEqual : !w.IsNull() && w.GetDataAsBoolean();
    if (hit) {
      if (i < FResultExpressions.size())
        query::CopyValue(Value, Child(FResultExpressions[i]));
      else
        Value.Clear();
      return Value;
    }
  }
  if (FElseResultExpression != kNone)
    query::CopyValue(Value, Child(FElseResultExpression));
  else
    Value.Clear();
  return Value;
}

TORVAdvancedFieldType TORVExprNodeCase::GetDataType() {
  const std::vector<size_t> positions = ResultPositions();
  TORVAdvancedFieldType t = aftUnknown;
  for (size_t k = 0; k < positions.size(); ++k) {
    const TORVAdvancedFieldType c = Children[positions[k]]->GetDataType();
    // The first type is taken as it is, since aftUnknown is no type to find a common one with;
    // each further one is then merged into the type so far.
    t = k == 0 ? c : GetCommonDataType(t, c, false);
  }
  return t;
}

void TORVExprNodeCase::CastTo(size_t i, TORVAdvancedFieldType type) {
  TORVExprNodePtr& c = Children[i];
  // An operand that is already a cast keeps its own target type, so calling GetDataSize again adds
  // no second cast.
  if (c->GetDataType() == type || IsCast(c.get())) return;
  c = std::make_unique<TORVExprNodeCast>(std::move(c), nullptr, type);
}

std::int32_t TORVExprNodeCase::GetDataSize() {
  const TORVAdvancedFieldType t = GetDataType();
  std::int32_t size = 0;
  for (size_t i : ResultPositions()) {
    if (t != aftUnknown) CastTo(i, t);
    // One result is returned per row, so the largest size is enough, where CONCAT has to add them
    // up.
    size = std::max(size, Children[i]->GetDataSize());
  }
  return size;
}

// --- MIMETOBIN -------------------------------------------------------------------------------

TORVVariant& TORVExprNodeBlob::GetDataValue() {
  // Set first, so that a null text and a text that decodes to nothing both return a null of BLOB
  // type.
  Value.Clear(bftBlob);
  TORVVariant& text = Child(0);
  if (text.IsNull()) return Value;
  const std::string bytes = TStringFormat_MIME64::ToStr(text.GetDataAsAnsiString());
  // Nothing decoded is a null BLOB, not an error.
  if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

// --- LASTAUTOINC and ROWNUM ------------------------------------------------------------------

void SetLastAutoincOpener(TORVLastAutoincOpener opener) { LastAutoincOpener() = std::move(opener); }

TORVExprNodeSystem::TORVExprNodeSystem(TORVDataOperator op, bool inMemory, std::string columnName,
                                       std::string tableName, const std::string& databaseName,
                                       const std::string& sessionName)
    : TORVExprNode(op, true, false),
      FTableName(std::move(tableName)),
      FColumnName(std::move(columnName)),
      FInMemory(inMemory) {
  // Without a registered opener the node is still made, and it is the first read that raises. With
  // one, an unknown column fails here.
  if (op == doLASTAUTOINC && LastAutoincOpener()) {
    FTable = LastAutoincOpener()(sessionName, databaseName, FTableName, FInMemory, FColumnName);
    if (!FTable) throw EORVException(ORVErFieldNotFoundInTORVExprNodeSystem, "Field '%s' not found", {FColumnName});
    FFieldType = FTable->FieldType();
  }
}

TORVVariant& TORVExprNodeSystem::GetDataValue() {
  switch (Operator) {
    case doLASTAUTOINC:
      if (!FTable) throw EORVException(ORVErFieldNotFoundInTORVExprNodeSystem, "Field '%s' not found", {FColumnName});
      Value.Clear(AdvancedFieldTypeToBaseFieldType(FFieldType));
      // Asked of the table at each evaluation, so a value generated in between shows in the next
      // read.
      Value.SetDataAsSignedInt64(FTable->LastAutoincValue());
      return Value;
    case doROWNUM:
      // Counts evaluations of this node, starting at 1, and nothing here resets the count.
      // Evaluating the node twice for one row would move the number on by two.
      ++FRowNumValue;
      Value.Clear(bftSignedInt32);
      Value.SetDataAsSignedInt32(FRowNumValue);
      return Value;
    default:
      UnknownOperator(ORVErGetDataValueRownum);
  }
}

TORVAdvancedFieldType TORVExprNodeSystem::GetDataType() {
  return Operator == doLASTAUTOINC ? FFieldType : Operator == doROWNUM ? aftInteger : aftUnknown;
}
