/*
 * Builds expression nodes by hand, without a parser or a cursor, and checks the values, types and
 * error codes they give. Small builders wrap constants in nodes, a parent node takes ownership of
 * them, and Eval or GetDataValue computes the result from the children upward. Most tests build a
 * new tree for each check; the row-after-row test keeps its trees and changes the constants
 * beneath them. Errors are compared by code through CodeOf. The last tests cover the transfer of
 * nodes between owners and the lookups of type and operator names.
 */
#include <gtest/gtest.h>

#include "db/query/tests/QueryTestTable.h"

#include <cmath>
#include <limits>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesRoutines.h"
#include "db/query/ORVExpressionsFunctions.h"

namespace {

using query_test::CodeOf;

TORVExprNodePtr Int(std::int32_t v) {
  auto n = std::make_unique<TORVExprNodeConst>();
  n->Value.SetDataAsSignedInt32(v);
  return n;
}
TORVExprNodePtr Dbl(double v) {
  auto n = std::make_unique<TORVExprNodeConst>();
  n->Value.SetDataAsDouble(v);
  return n;
}
// The value is given its varchar type before the text is stored.
TORVExprNodePtr Str(const std::string& v) {
  auto n = std::make_unique<TORVExprNodeConst>();
  n->Value.Clear(bftVarchar);
  n->Value.SetDataAsAnsiString(v);
  return n;
}
// A constant whose Value is never set evaluates to null.
TORVExprNodePtr Null() { return std::make_unique<TORVExprNodeConst>(); }
TORVExprNodePtr Bool(bool v) {
  auto n = std::make_unique<TORVExprNodeConst>();
  n->Value.SetDataAsBoolean(v);
  return n;
}

// "null", "true"/"false", or the value's text.
std::string Eval(TORVExprNode& node) {
  // Null is tested before the type, because a null value may still carry one. The reference is to
  // the node's own value, so the text is returned as a copy.
  TORVVariant& v = node.GetDataValue();
  if (v.IsNull()) return "null";
  if (v.DataType() == bftLogical) return v.GetDataAsBoolean() ? "true" : "false";
  return v.GetDataAsAnsiString();
}

TEST(ORVExpressionsNodeTest, BooleanNullLogic) {
  auto bin = [](TORVDataOperator op, TORVExprNodePtr a, TORVExprNodePtr b) {
    return std::make_unique<TORVExprNodeBoolean>(op, std::move(a), std::move(b), nullptr, true, false);
  };
  // A false operand settles AND and a true one settles OR whatever the null stands for. In the
  // next two checks the other operand decides nothing, so the result is null.
  EXPECT_EQ(Eval(*bin(doAND, Bool(false), Null())), "false");
  EXPECT_EQ(Eval(*bin(doOR, Bool(true), Null())), "true");
  EXPECT_EQ(Eval(*bin(doAND, Bool(true), Null())), "null");
  EXPECT_EQ(Eval(*bin(doOR, Bool(false), Null())), "null");
  // IN finds "b" at the list's "B", so letter case does not count with these flags.
  auto in = std::make_unique<TORVExprNodeBoolean>(doIN, Str("b"), Str("A"), Str("B"), true, false);
  EXPECT_EQ(Eval(*in), "true");
  // A null in the list is passed over: 5 is not 1, and the answer is false rather than null. Only
  // a null on the left, as in the next check, makes IN null.
  EXPECT_EQ(Eval(*std::make_unique<TORVExprNodeBoolean>(doIN, Int(5), Int(1), Null(), true, false)), "false");
  EXPECT_EQ(Eval(*std::make_unique<TORVExprNodeBoolean>(doIN, Null(), Int(1), nullptr, true, false)), "null");
  EXPECT_EQ(Eval(*std::make_unique<TORVExprNodeBoolean>(doBETWEEN, Int(2), Int(1), Int(3), true, false)), "true");
  // A null bound makes BETWEEN null, although 2 lies below the other bound.
  EXPECT_EQ(Eval(*std::make_unique<TORVExprNodeBoolean>(doBETWEEN, Int(2), Null(), Int(3), true, false)), "null");
  // Comparisons are never null: under three-valued logic a null is false.
  TORVExprNodeComparison eq(doEQ, Null(), Int(1), true, false, false);
  EXPECT_EQ(Eval(eq), "false");
  TORVExprNodeComparison ne(doNE, Null(), Int(1), true, false, false);
  EXPECT_EQ(Eval(ne), "false");
  // With the first flag off, a null is ordered instead of refused: it sorts below the text "x", so
  // "less than" is true.
  TORVExprNodeComparison lt2(doLT, Null(), Str("x"), false, false, false);
  EXPECT_EQ(Eval(lt2), "true");
}

// Case-sensitive equality of texts is exact: a text and its prefix (either
// order), or the same text behind leading blanks, are different texts.
TEST(ORVExpressionsNodeTest, TextEqualityIsExactOnPrefixesAndLeadingBlanks) {
  // The pairs differ in length, in a character or only in leading blanks, so a comparison that
  // stops at the shorter text or trims its input gives a wrong answer in at least one row.
  const struct {
    const char* left;
    const char* right;
    bool equal;
  } cases[] = {{"DEALER42", "DEALER42", true},
               {"DEALER4", "DEALER42", false},
               {"DEALER42", "DEALER4", false},
               {"D", "E", false},
               {"  DEALER42", "DEALER42", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    TORVExprNodeComparison eq(doEQ, Str(c.left), Str(c.right), true, false, false);
    EXPECT_EQ(Eval(eq), c.equal ? "true" : "false");
    TORVExprNodeComparison ne(doNE, Str(c.left), Str(c.right), true, false, false);
    EXPECT_EQ(Eval(ne), c.equal ? "false" : "true");
  }
}

TEST(ORVExpressionsNodeTest, Like) {
  // The children's order matters: the tested value first, the pattern second.
  auto like = [](TORVExprNodePtr v, TORVExprNodePtr p, std::string esc = {}) {
    auto n = std::make_unique<TORVExprNodeBoolean>(doLIKE, false, false, esc);
    n->AddChild(std::move(v));
    n->AddChild(std::move(p));
    return Eval(*n);
  };
  // A null value is matched as an empty text would be: "%" accepts it and "a%" does not. A null
  // pattern gives null.
  EXPECT_EQ(like(Null(), Str("%")), "true");
  EXPECT_EQ(like(Null(), Str("a%")), "false");
  EXPECT_EQ(like(Str("a"), Null()), "null");
  // The pattern is a\%b once the C++ escape is resolved, so its percent sign is a literal
  // character and "axb" fails.
  EXPECT_EQ(like(Str("a%b"), Str("a\\%b"), "\\"), "true");
  EXPECT_EQ(like(Str("axb"), Str("a\\%b"), "\\"), "false");
  // Each accented letter is two bytes in UTF-8, and "_" has to take the whole character, not one
  // byte.
  EXPECT_EQ(like(Str("\xC3\xA9t\xC3\xA9"), Str("_t_")), "true");
  EXPECT_EQ(CodeOf([&] { like(Int(1), Int(1)); }), ORVErNonStringArgumentFunction);
  // Constant patterns with "%" only at their ends match by a plain search:
  // the same answers as the general matcher.
  for (const char* text : {"abc", "xabcx", "ab", "cab", "\xC3\xA9" "abc", "ABC", "a%c"})
    for (const char* pattern : {"%abc%", "abc%", "%abc", "abc", "%", "%%", "a%c", "%ab_%", "%\xC3\xA9%"})
      EXPECT_EQ(like(Str(text), Str(pattern)), IsStrMatchPattern(text, pattern, false, 0, false) ? "true" : "false")
          << text << " LIKE " << pattern;
}

TEST(ORVExpressionsNodeTest, NumericFunctionsRefuseWhatHasNoValue) {
  auto fn = [](TORVDataOperator op, TORVExprNodePtr a, TORVExprNodePtr b = nullptr) {
    return std::make_unique<TORVExprNodeArithmetic>(op, std::move(a), std::move(b), true, false);
  };
  EXPECT_EQ(CodeOf([&] { fn(doLOG, Int(0))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  EXPECT_EQ(CodeOf([&] { fn(doSQRT, Int(-1))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  EXPECT_EQ(CodeOf([&] { fn(doASIN, Int(2))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  // e to the power 1000 is beyond the largest double, about 1.8e308.
  EXPECT_EQ(CodeOf([&] { fn(doEXP, Int(1000))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  // 3e9 is an ordinary double but exceeds 2147483647, the largest signed 32-bit integer; -3e9 in
  // the next check is below the smallest.
  EXPECT_EQ(CodeOf([&] { fn(doROUND, Dbl(3e9))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  EXPECT_EQ(CodeOf([&] { fn(doCEIL, Dbl(-3e9))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  EXPECT_EQ(CodeOf([&] { fn(doMUL, Dbl(1e308), Dbl(10))->GetDataValue(); }), ORVErArgumentOutOfRangeOrOverflow);
  // Functions differ on null: COS raises an error, while ABS passes the null through.
  EXPECT_EQ(CodeOf([&] { fn(doCOS, Null())->GetDataValue(); }), ORVErValueNullInCheckDataForNull);
  EXPECT_EQ(Eval(*fn(doABS, Null())), "null");
  // That LOG of 0 throws is checked above; this looks only at the message, which must name the
  // function.
  try {
    fn(doLOG, Int(0))->GetDataValue();
  } catch (const EORVException& e) {
    EXPECT_NE(e.Message().find("'LOG'"), std::string::npos) << e.Message();
  }
}

// Whole totals handed over after a walk keep their count in 64 bits: a
// SUM over 2^32 rows is not taken for one over none, and a COUNT past
// 2^31 - 1 rows is an overflow, never a wrapped count.
TEST(ORVExpressionsNodeTest, WholeTotalsOfManyRows) {
  TORVExprNodeAggregated sum(doSUM), count(doCOUNTALL);
  // The second argument is the row count and the third the total. Cut to 32 bits, a count of 2^32
  // would be 0, and the SUM would look like one over no rows.
  sum.SetWholeTotals(0, std::int64_t{1} << 32, 7);
  sum.LoadTotals(0);
  EXPECT_EQ(Eval(sum), "7");
  count.SetWholeTotals(0, std::numeric_limits<std::int32_t>::max(), 0);
  count.LoadTotals(0);
  EXPECT_EQ(Eval(count), "2147483647");
  // The overflow is reported when the totals are handed over, before any LoadTotals. The largest
  // 32-bit count, just above, is still accepted.
  EXPECT_EQ(CodeOf([&] { count.SetWholeTotals(1, std::int64_t{1} << 32, 0); }), ORVErIntegerOverflow);
}

// Nodes keep their value's buffer from row to row: each evaluation still
// gives that row's value, a null between values, another type or size.
TEST(ORVExpressionsNodeTest, ValuesReadRowAfterRowAreEachRowsOwn) {
  auto x = std::make_unique<TORVExprNodeConst>();
  auto y = std::make_unique<TORVExprNodeConst>();
  auto flag = std::make_unique<TORVExprNodeConst>();
  // These references are taken before the nodes move into their parents. Moving a unique_ptr
  // leaves the node where it is, so the test can go on changing the values inside the finished
  // trees.
  TORVVariant& xv = x->Value;
  TORVVariant& yv = y->Value;
  TORVVariant& fv = flag->Value;
  auto sum = std::make_unique<TORVExprNodeArithmetic>(doADD, std::move(x), std::move(y), true, false);
  TORVExprNode& sumNode = *sum;
  // The cast now owns the sum, while sumNode still reaches it, so each row evaluates the same
  // addition directly and through the cast.
  TORVExprNodeCast wide(std::move(sum), nullptr, aftLargeint);
  auto choice = TORVExprNodeCase::CreateSearchedCase();
  auto cx = std::make_unique<TORVExprNodeConst>();
  auto cy = std::make_unique<TORVExprNodeConst>();
  TORVVariant& cxv = cx->Value;
  TORVVariant& cyv = cy->Value;
  choice->AddWhenExpression(std::move(flag));
  choice->AddResultExpression(std::move(cx));
  choice->SetElseResultExpression(std::move(cy));
  TORVExprNodeCast narrow(Int(0), nullptr, aftLargeint);
  TORVVariant& nv = narrow.Children[0]->Value;
  // The text's form picks the type: "null" is a null integer, a leading quote marks text, a
  // leading u an unsigned 32-bit number, and more than 10 characters a 64-bit one.
  // "10000000000000" has 14 characters and so becomes 64-bit.
  auto set = [](TORVVariant& v, const std::string& text) {
    v.Clear();
    if (text == "null") v.Clear(bftSignedInt32);
    else if (text[0] == '\'') v.SetDataAsAnsiString(text.substr(1));
    else if (text[0] == 'u') v.SetDataAsUnsignedInt32(static_cast<std::uint32_t>(std::stoul(text.substr(1))));
    else if (text.size() > 10) v.SetDataAsSignedInt64(std::stoll(text));
    else v.SetDataAsSignedInt32(std::stoi(text));
  };
  struct Row {
    const char *x, *y, *sum, *flag, *caseX, *caseY, *chosen;
  };
  // The order of the rows matters, as each changes a type, a length or a null against the row
  // before. A value left over from "-3", for instance, would show in the unsigned row that
  // follows.
  const std::vector<Row> rows = {
      {"5", "1", "6", "1", "'abc", "7", "abc"},
      {"null", "1", "null", "0", "'abc", "null", "null"},
      {"7", "1", "8", "0", "'abc", "9", "9"},
      {"-3", "null", "null", "1", "'x", "9", "x"},
      {"u4000000000", "1", "4000000001", "1", "null", "9", "null"},
      {"-2", "4", "2", "1", "'a longer text than before", "9", "a longer text than before"},
      {"10000000000000", "5", "10000000000005", "0", "null", "-1", "-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.x) + " + " + r.y);
    set(xv, r.x);
    set(yv, r.y);
    EXPECT_EQ(Eval(sumNode), r.sum);
    EXPECT_EQ(Eval(wide), r.sum);
    fv.SetDataAsBoolean(r.flag[0] == '1');
    set(cxv, r.caseX);
    set(cyv, r.caseY);
    EXPECT_EQ(Eval(*choice), r.chosen);
    set(nv, r.x);
    // Adding 1 to the pointer skips the u mark, which is no part of the expected number.
    EXPECT_EQ(Eval(narrow), r.x[0] == 'u' ? r.x + 1 : r.x);
    if (std::string(r.x) != "null") {
      EXPECT_EQ(narrow.Value.DataType(), bftSignedInt64);
    }
  }
}

// Numbers of different types compare as their common type orders them,
// read in place or converted alike.
TEST(ORVExpressionsNodeTest, NumbersCompareAcrossTheirTypes) {
  // Every listed value, up to 9007199254740992 = 2^53, is exact as a double, so passing it as one
  // loses nothing before the conversion to its kind.
  auto num = [](const std::string& kind, double v) {
    auto n = std::make_unique<TORVExprNodeConst>();
    if (kind == "i32") n->Value.SetDataAsSignedInt32(static_cast<std::int32_t>(v));
    if (kind == "i64") n->Value.SetDataAsSignedInt64(static_cast<std::int64_t>(v));
    if (kind == "u32") n->Value.SetDataAsUnsignedInt32(static_cast<std::uint32_t>(v));
    if (kind == "i16") n->Value.SetDataAsSignedInt16(static_cast<std::int16_t>(v));
    if (kind == "dbl") n->Value.SetDataAsDouble(v);
    return TORVExprNodePtr(std::move(n));
  };
  struct Case {
    const char *a;
    double x;
    const char* b;
    double y;
    const char* lt;  // x < y, x = y, x > y
  };
  // Taken as unsigned 32-bit, -1 would be 4294967295 and exceed 4000000000; the expected "greater"
  // rules that conversion out.
  const std::vector<Case> cases = {
      {"i32", -5, "i64", 3, "true false false"},      {"u32", 4000000000.0, "i32", -1, "false false true"},
      {"i16", 7, "u32", 7, "false true false"},       {"i64", 3, "dbl", 2.5, "false false true"},
      {"dbl", 2.5, "i32", 3, "true false false"},     {"dbl", -0.5, "dbl", -0.25, "true false false"},
      {"i64", 9007199254740992.0, "dbl", 9007199254740992.0, "false true false"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (TORVDataOperator op : {doLT, doEQ, doGT}) {
      // The comparison takes ownership of its operands, so each operator gets newly built ones.
      TORVExprNodeComparison cmp(op, num(c.a, c.x), num(c.b, c.y), true, false, false);
      got += std::string(got.empty() ? "" : " ") + Eval(cmp);
    }
    EXPECT_EQ(got, c.lt) << c.a << " " << c.x << " " << c.b << " " << c.y;
  }
}

TEST(ORVExpressionsNodeTest, OwnershipAndTypes) {
  auto root = std::make_unique<TORVExprNodeBoolean>(doAND, true, false);
  root->AddChild(Bool(true));
  root->AddChild(Int(3));
  TORVExprNode* second = root->Children[1].get();
  // TakeChild hands ownership to the caller and shortens Children. The raw pointer taken before
  // shows that it is the same node and not a copy.
  TORVExprNodePtr taken = root->TakeChild(second);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(root->Children.size(), 1u);
  root.reset();
  EXPECT_EQ(Eval(*taken), "3");  // a node taken out survives its old parent

  TORVExprNodeArithmetic add(doADD, Int(1), Dbl(2.5), true, false);
  EXPECT_EQ(add.GetDataType(), aftDouble);
  TORVExprNodeArithmetic empty(doADD, true, false);
  // Without operands there is nothing to derive a type from, so asking for it raises an error.
  EXPECT_EQ(CodeOf([&] { empty.GetDataType(); }), ORVErCannotDetermineExpressionTypeInExprNodeGetDataType);
  TORVExprNodeBoolean noChildren(doAND, true, false);
  EXPECT_FALSE(noChildren.IsAggregated());
  EXPECT_TRUE(noChildren.CanBeUsedInGroupBy("A"));
}

TEST(ORVExpressionsNodeTest, Names) {
  struct {
    const char* name;
    TORVAdvancedFieldType type;
  } types[] = {{"varchar", aftString}, {"VARCHAR2", aftString}, {"STRING", aftString}, {"FLOAT", aftDouble},
               {"INT64", aftLargeint}, {"BIT", aftBoolean}, {"MONEY", aftCurrency}, {"GUID", aftGuid},
               {"INT", aftUnknown}, {"NUMERIC", aftUnknown}, {"DECIMAL", aftUnknown}, {"TEXT", aftUnknown}};
  // The lookup ignores case, as "varchar" shows. INT, NUMERIC, DECIMAL and TEXT are expected to be
  // unknown to it.
  for (auto& t : types) EXPECT_EQ(GetFieldType(t.name), t.type) << t.name;
  EXPECT_EQ(GetOperatorName(doSUBSTRING), "unknown");
  EXPECT_EQ(GetOperatorName(doNOTLIKE), "NOT LIKE");
  EXPECT_EQ(GetOperatorName(doCOUNTALL), "COUNT(*)");
  // Reversing swaps the operands: a >= b is the same as b <= a. Inverting negates: not (a > b) is
  // a <= b. An operator that is no comparison inverts to doUNDEFINED.
  EXPECT_EQ(ReverseComparisonOperator(doGE), doLE);
  EXPECT_EQ(InvertComparisonOperator(doGT), doLE);
  EXPECT_EQ(InvertComparisonOperator(doADD), doUNDEFINED);
  std::vector<std::string> names;
  // Names are trimmed and put in upper case. The empty entry between the two semicolons is kept,
  // so later names hold their positions.
  FillFieldNames(names, " a ; b;;c");
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "", "C"}));
}

}  // namespace
