/*
 * Checks how TParams turns SQL text into a statement with "?" marks plus a parameter list, and how
 * values get into that list and out again. The first test runs each row of a table through
 * ParseSQL twice, without and then with rebuilding the list. The second fills parameters from
 * dataset fields and copies them by name into another TParams.
 */
#include <gtest/gtest.h>

#include "platform/data/ClientDataSet.h"
#include "platform/data/Params.h"
#include "platform/data/tests/TestSupport.h"

TEST(Params, ParseSQL) {
  struct Case {
    const char* sql;
    const char* parsed;
    // Distinct names in order of first appearance. Case does not count, so ":A + :a" gives two
    // marks but one entry, spelled "A"; quoted text gives none.
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM T WHERE A = :A AND B=:b2", "SELECT * FROM T WHERE A = ? AND B=?", {"A", "b2"}},
      {"WHERE N = ':x' OR M = \":y\"", "WHERE N = ':x' OR M = \":y\"", {}},
      {"WHERE N = 'it''s :x' AND K = :k", "WHERE N = 'it''s :x' AND K = ?", {"k"}},
      {"SELECT '12::30', a::b", "SELECT '12::30', a:b", {}},
      {"WHERE X = :\"my name\" + :A + :a", "WHERE X = ? + ? + ?", {"my name", "A"}},
      {"WHERE X = :", "WHERE X = :", {}},
      {"WHERE X = 'open", "WHERE X = 'open", {}},
      {"WHERE X = :\xC3\xA4n", "WHERE X = ?", {"\xC3\xA4n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    // With false the list must stay as it was, so this entry survives; with true it must go, even
    // when the statement names no parameter.
    params.CreateParam(ftString, "stale", ptInput);
    EXPECT_EQ(params.ParseSQL(c.sql, false), c.parsed);
    EXPECT_EQ(params.Count(), 1);
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(Params, ValuesByNameAndFromFields) {
  TParams params;
  params.ParseSQL("UPDATE T SET A = :NAME, B = :INDEX WHERE C = :PATH", true);
  EXPECT_THROW(params.ParamByName("nope"), EDatabaseError);
  auto ds = datatest::MakeFiles(2);
  // Moves to record 2, hence "r2" and 2 below.
  ds->Next();
  params.ParamByName("name").AssignField(*ds->FieldByName("NAME"));
  params.ParamByName("INDEX").AssignField(*ds->FieldByName("INDEX"));
  params.ParamByName("PATH").SetAsBoolean(true);
  EXPECT_EQ(params[0].DataType, ftString);
  EXPECT_EQ(params[0].AsString(), "r2");
  EXPECT_EQ(params[1].AsInteger(), 2);
  EXPECT_EQ(params[1].ParamType, ptInput);

  TParams other;
  other.CreateParam(ftUnknown, "INDEX", ptOutput);
  other.CreateParam(ftUnknown, "ELSE", ptInput);
  // Values are paired by name: INDEX takes the 2 but keeps its own ptOutput, and ELSE, with no
  // partner, stays null.
  other.AssignValues(params);
  EXPECT_EQ(other[0].AsInteger(), 2);
  EXPECT_EQ(other[0].ParamType, ptOutput);
  EXPECT_TRUE(other[1].IsNull());
  Variant both = params.ParamValues("NAME;PATH");
  EXPECT_EQ(both.GetElement({0}).AsString(), "r2");
  EXPECT_TRUE(both.GetElement({1}).AsBoolean());
  params.ParamByName("NAME").SetAsBlob(std::string("a\0b", 3));
  EXPECT_EQ(params.ParamByName("NAME").AsBlob(), std::string("a\0b", 3));
}
