#include "db/query/ORVExpressionsScan.h"

#include <gtest/gtest.h>

#include "db/core/ORVVariant.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseDefs.h"

namespace {

using query_test::Catalogue;
using query_test::Table;

struct IndexColumn {
  const char* name;
  bool descending = false;
  bool caseInsensitive = false;
};

void AddIndex(TORVIndexDefs& defs, std::int32_t id, std::vector<IndexColumn> columns) {
  TORVIndexDef* d = defs.AddCreated();
  d->FName = "I" + std::to_string(id);
  d->FObjectID = id;
  d->SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    TORVIndexColumn* c = d->GetIndexColumn(static_cast<std::int32_t>(i));
    c->FFieldName = columns[i].name;
    c->FDescending = columns[i].descending;
    c->FCaseInsensitive = columns[i].caseInsensitive;
  }
}

// What a scan of index `index` with `c` visits: records whose key columns
// compare with the key as the condition says, in the index's order (nulls
// first, descending columns reversed).
bool KeyMatches(const Table& t, const std::vector<std::uint8_t>& record, const TORVIndexDef& index,
                const TORVExprScanCondition& c) {
  for (std::int32_t j = 0; j < c.KeyFieldCount; ++j) {
    const TORVIndexColumn* col = index.GetIndexColumn(j);
    TORVExprFieldBinding b;
    t.FindField(col->FFieldName, b);
    const auto* a = record.data() + b.Offset;
    const auto* k = c.KeyRecordBuffer.data() + b.Offset;
    int order = CompareValueBuffersForOrder(a, k, b.BaseFieldType, b.BaseFieldType, CheckNullFlag(b.FieldNo, record.data()),
                                            CheckNullFlag(b.FieldNo, c.KeyRecordBuffer.data()), -1, col->FCaseInsensitive);
    if (col->FDescending) order = -order;
    bool ok = false;
    switch (c.Condition) {
      case scEqual: ok = order == 0; break;
      case scLower: ok = order < 0; break;
      case scGreater: ok = order > 0; break;
      case scLowerEqual: ok = order <= 0; break;
      case scGreaterEqual: ok = order >= 0; break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

// Filters through the first condition drawn from the expression, with the
// next one as the end of its range when it is of the same index, the way
// the engine does: the conditions' nodes leave the expression, the rest is
// evaluated on the records the keys find, and the nodes go back.
std::string ScanWithIndex(Table& t, TORVExpression& e, const TORVIndexDefs& defs) {
  std::vector<TORVExprScanCondition> conditions;
  e.CreateIndexScanConditions(defs, conditions, 1);
  if (conditions.empty()) return t.Filter(e);
  const std::int32_t end = conditions.size() > 1 && conditions[1].IndexID == conditions[0].IndexID ? 1 : -1;
  const size_t used = end > 0 ? 2 : 1;
  const TORVIndexDef* index = nullptr;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetIndexDef(i)->FObjectID == conditions[0].IndexID) index = defs.GetIndexDef(i);
  for (size_t no = 0; no < used; ++no)
    while (e.ExtendMultiFieldIndexCondition(conditions[no], *index)) {
    }
  e.RemoveExtractedNodes(conditions, 0, end);
  std::string out;
  for (size_t i = 0; i < t.Records().size(); ++i) {
    const auto& record = t.Records()[i];
    if (!KeyMatches(t, record, *index, conditions[0])) continue;
    if (end > 0 && !KeyMatches(t, record, *index, conditions[1])) continue;
    e.AssignCursorBuffer(record.data(), false);
    if (e.IsEmpty() || e.GetResult()) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
  }
  for (size_t no = 0; no < used; ++no)
    for (TORVExprNode* node : conditions[no].ParentExpressionNodes) e.AddExtractedNode(node);
  EXPECT_EQ(e.ExtractedNodeCount(), 0u);
  return out;
}

// The same rows with and without each index.
TEST(ORVExpressionsScanTest, IndexesNeverChangeTheRows) {
  Table t = Catalogue();
  std::vector<std::vector<IndexColumn>> indexes = {
      {{"AGE"}}, {{"AGE", true}}, {{"SMALL"}}, {{"DEALCODE"}}, {{"DEALCODE", false, true}},
      {{"VIEWNAME", false, true}}, {{"VIEWNAME", true, true}}, {{"DEALCODE"}, {"AGE"}}, {{"DEALCODE"}, {"SMALL"}}};
  const char* filters[] = {
      "AGE = 5", "AGE = 5.5", "AGE = -5.5", "AGE < 5.5", "AGE >= 5.5", "AGE > 5", "5 < AGE", "AGE <= 30",
      "AGE < 10", "AGE > -5.5 AND AGE < 100", "AGE > -1", "AGE > -2147483646 - 1", "SMALL = 300", "SMALL = 44", "SMALL = -5", "SMALL < 300",
      "SMALL > 5", "SMALL < 9", "10 > AGE", "AGE <= 5 AND AGE > -3", "AGE IS NULL", "AGE IS NOT NULL", "DEALCODE IS NULL", "DEALCODE = '0000000000'",
      "DEALCODE = 'AB00000000'", "DEALCODE = '0000000000' AND AGE = 300", "DEALCODE = '0000000000' AND AGE > 6",
      "DEALCODE = '0000000000' AND SMALL IS NULL", "DEALCODE = '00000000000000000000000'",
      "VIEWNAME = 'Song A'", "UPPER(VIEWNAME) = 'SONG A'", "UPPER(VIEWNAME) = 'Song A'", "LOWER(VIEWNAME) = 'abba'",
      "VIEWNAME = ''", "VIEWNAME <> 'Abc'", "VIEWNAME > 'b'", "VIEWNAME LIKE 'so%'",
      "AGE = 5 OR AGE = 30", "NOT (AGE = 5)", "AGE = 5 AND SMALL = 5 AND DEALCODE = '0000000000'"};
  for (const char* filter : filters) {
    for (bool caseInsensitive : {false, true}) {
      const std::string expected = t.Filter(filter, {.CaseInsensitive = caseInsensitive});
      for (const auto& columns : indexes) {
        TORVIndexDefs defs;
        AddIndex(defs, 7, columns);
        TORVExpression e;
        e.ParseForFilter(&t, filter, {.CaseInsensitive = caseInsensitive});
        EXPECT_EQ(ScanWithIndex(t, e, defs), expected) << filter << " on " << columns[0].name;
        EXPECT_EQ(t.Filter(e), expected) << filter << ": the expression is whole again";
      }
    }
  }
}

TEST(ORVExpressionsScanTest, ConditionsDrawn) {
  Table t = Catalogue();
  TORVIndexDefs defs;
  AddIndex(defs, 1, {{"AGE"}});
  AddIndex(defs, 2, {{"DEALCODE"}, {"AGE"}});
  AddIndex(defs, 3, {{"VIEWNAME", false, true}});
  AddIndex(defs, 4, {{"SMALL", true}});
  auto draw = [&](const char* filter, TORVParseOptions options = {}) {
    TORVExpression e;
    e.ParseForFilter(&t, filter, options);
    std::vector<TORVExprScanCondition> conditions;
    e.CreateIndexScanConditions(defs, conditions, 1);
    std::string out;
    static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
    for (auto& c : conditions) {
      for (std::int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetIndexDef(i)->FObjectID == c.IndexID)
          while (e.ExtendMultiFieldIndexCondition(c, *defs.GetIndexDef(i))) {
          }
      out += (out.empty() ? "" : " ") + std::to_string(c.IndexID) + names[c.Condition] + std::to_string(c.KeyFieldCount);
    }
    return out;
  };
  EXPECT_EQ(draw("AGE > 5"), "1>1");
  EXPECT_EQ(draw("5 < AGE"), "1>1");
  EXPECT_EQ(draw("AGE >= 5 AND DEALCODE = '0000000000'"), "1>=1 2=1");
  EXPECT_EQ(draw("DEALCODE = '0000000000' AND AGE = 5"), "2=2 1=1");
  EXPECT_EQ(draw("DEALCODE = '0000000000' AND AGE > 5"), "2=1 1>1");
  EXPECT_EQ(draw("AGE > -1"), "1>1");      // a negative literal is a constant
  EXPECT_EQ(draw("AGE = -(5)"), "");       // an expression is not
  EXPECT_EQ(draw("AGE = 5.5"), "");        // 5.5 is no key of an integer index
  EXPECT_EQ(draw("SMALL = 300"), "");      // nor 300 of an 8-bit one
  EXPECT_EQ(draw("SMALL > 5"), "4<1");     // descending
  // Below a constant: from just above the null keys, which a null is never
  // below; a descending index has its null keys elsewhere and is not used.
  EXPECT_EQ(draw("AGE < 10"), "1>1 1<1");
  EXPECT_EQ(draw("10 >= AGE"), "1>1 1<=1");
  EXPECT_EQ(draw("SMALL < 5"), "");
  EXPECT_EQ(draw("AGE IS NOT NULL"), "1>1");
  EXPECT_EQ(draw("AGE = 1 OR AGE = 2"), "");
  EXPECT_EQ(draw("NOT (AGE = 1)"), "");
  EXPECT_EQ(draw("AGE <> 1"), "");
  EXPECT_EQ(draw("UPPER(VIEWNAME) = 'ABC'"), "3=1");
  EXPECT_EQ(draw("UPPER(VIEWNAME) = 'Abc'"), "");
  EXPECT_EQ(draw("VIEWNAME = 'Abc'"), "");  // a case-sensitive compare, a case-insensitive index
  EXPECT_EQ(draw("VIEWNAME = 'Abc'", {.CaseInsensitive = true}), "3=1");
  EXPECT_EQ(draw("VIEWNAME = 'AB*'", {.CaseInsensitive = true, .PartialKey = true}), "");
  EXPECT_EQ(draw(("VIEWNAME = '" + std::string(41, 'a') + "'").c_str(), {.CaseInsensitive = true}), "");
}

TEST(ORVExpressionsScanTest, NodesAreParkedAndGivenBack) {
  Table t = Catalogue();
  TORVIndexDefs defs;
  AddIndex(defs, 1, {{"AGE"}});
  TORVExpression e;
  e.ParseForFilter(&t, "AGE = 5", {});
  std::vector<TORVExprScanCondition> conditions;
  e.CreateIndexScanConditions(defs, conditions, 1);
  ASSERT_EQ(conditions.size(), 1u);
  e.RemoveExtractedNodes(conditions, 0, 0);  // start and end share the node
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.ExtractedNodeCount(), 1u);
  EXPECT_TRUE(e.AddExtractedNode(conditions[0].ParentExpressionNodes[0]));
  EXPECT_FALSE(e.AddExtractedNode(conditions[0].ParentExpressionNodes[0]));
  EXPECT_EQ(t.Filter(e), "1");

  // The last conjunct taken leaves an empty AND; the expression is empty.
  e.ParseForFilter(&t, "AGE = 5 AND AGE = 5", {});
  conditions.clear();
  e.CreateIndexScanConditions(defs, conditions, 1);
  ASSERT_EQ(conditions.size(), 2u);
  e.RemoveExtractedNodes(conditions, 0, 1);
  EXPECT_TRUE(e.IsEmpty());
  // Parked nodes are freed with the expression (checked by the sanitizer).
}

}  // namespace
