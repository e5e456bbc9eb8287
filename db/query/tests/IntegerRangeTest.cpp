// Integers that a column's type cannot hold: every path that stores a value
// (INSERT ... VALUES with a literal or a parameter, INSERT ... SELECT,
// UPDATE, the dataset's field assignment, a batch move from another table,
// a restructure that narrows a column, a default) takes the values at and
// just inside each bound of every integer type and refuses those just
// outside with 30509, naming the column and the value, leaving the tables
// as they were; a value is never cut to its low bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/query/tests/TableTestFixture.h"
#include "platform/data/Fields.h"

namespace {

using query_test::CodeOf;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

struct IntegerType {
  const char* sql;
  std::int64_t min, max;
};

const std::vector<IntegerType> kTypes = {
    {"SHORTINT", -128, 127},
    {"SMALLINT", -32768, 32767},
    {"INTEGER", -2147483648LL, 2147483647LL},
    {"BYTE", 0, 255},
    {"WORD", 0, 65535},
    {"CARDINAL", 0, 4294967295LL},
    {"LARGEINT", kInt64Min, kInt64Max},
    {"AUTOINC", -2147483648LL, 2147483647LL},
    {"AUTOINCSHORTINT", -128, 127},
    {"AUTOINCWORD", 0, 65535},
    {"AUTOINCCARDINAL", 0, 4294967295LL},
    {"AUTOINCLARGEINT", kInt64Min, kInt64Max},
};

enum class Path { Values, Parameter, Update, InsertSelect, FieldAssignment, BatchMove, Restructure };

const std::vector<std::pair<Path, const char*>> kPaths = {
    {Path::Values, "INSERT ... VALUES"},       {Path::Parameter, "INSERT with a parameter"},
    {Path::Update, "UPDATE"},                  {Path::InsertSelect, "INSERT ... SELECT from LARGEINT"},
    {Path::FieldAssignment, "field assignment"}, {Path::BatchMove, "batch move from LARGEINT"},
    {Path::Restructure, "ALTER TABLE ... MODIFY from LARGEINT"},
};

// Each bound, one inside it and one outside it, as far as 64 bits reach.
std::vector<std::pair<std::int64_t, bool>> ValuesAround(const IntegerType& type) {
  std::vector<std::pair<std::int64_t, bool>> values = {
      {type.min, true}, {type.min + 1, true}, {type.max - 1, true}, {type.max, true}};
  if (type.min > kInt64Min) values.emplace_back(type.min - 1, false);
  if (type.max < kInt64Max) values.emplace_back(type.max + 1, false);
  // Far outside: the values that came back as -1 and 1 when cut.
  if (type.max < kInt64Max) values.emplace_back(kInt64Max, false);
  if (type.max < 4294967297LL) values.emplace_back(4294967297LL, false);
  return values;
}

struct IntegerRangeTest : query_test::TableFixture {
  std::unique_ptr<TORVQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TORVQuery>();
    q->SetDatabaseName("shop");
    q->SQL().SetText(sql);
    return q;
  }
  void Run(const std::string& sql) { Query(sql)->ExecSQL(); }

  // The values of A of the table as text, in record order.
  std::vector<std::string> Contents(const std::string& table = "T") {
    auto q = Query("SELECT A FROM " + table);
    q->Open();
    std::vector<std::string> values;
    for (q->First(); !q->Eof(); q->Next()) values.push_back(q->Fields()[0]->IsNull() ? "NULL" : q->Fields()[0]->AsString());
    return values;
  }

  // Stores `value` into T.A, a column of type `type`, by `path`.
  void Store(Path path, const std::string& type, std::int64_t value) {
    const std::string text = std::to_string(value);
    switch (path) {
      case Path::Values: Run("INSERT INTO T (A) VALUES (" + text + ")"); break;
      case Path::Parameter: {
        auto q = Query("INSERT INTO T (A) VALUES (:V)");
        q->ParamByName("V").SetValue(Variant(value));
        q->ExecSQL();
        break;
      }
      case Path::Update: Run("UPDATE T SET A = " + text); break;
      case Path::InsertSelect: Run("INSERT INTO T (A) SELECT A FROM WIDE WHERE A = " + text); break;
      case Path::FieldAssignment: {
        TORVTable& t = Table("T");
        t.Open();
        t.Append();
        try {
          t.FieldByName("A")->SetAsLargeInt(value);
          t.Post();
        } catch (...) {
          t.Cancel();
          t.Close();
          throw;
        }
        t.Close();
        break;
      }
      case Path::BatchMove: {
        Run("DELETE FROM WIDE; INSERT INTO WIDE VALUES (" + text + ")");
        TORVTable& source = Table("WIDE");
        TORVTable& t = Table("T");
        t.Open();
        t.BatchMove(&source, bmtAppend);
        t.Close();
        break;
      }
      case Path::Restructure:
        // WIDE's column narrowed to the type, and its value taken from
        // there into T.
        Run("DELETE FROM WIDE; INSERT INTO WIDE VALUES (" + text + ")");
        Run("ALTER TABLE WIDE MODIFY (A " + type + ")");
        Run("INSERT INTO T (A) SELECT A FROM WIDE; ALTER TABLE WIDE MODIFY (A LARGEINT)");
        break;
    }
  }
};

TEST_F(IntegerRangeTest, EveryPathStoresWhatTheTypeHoldsAndRefusesTheRest) {
  for (const IntegerType& type : kTypes) {
    Run(std::string("CREATE TABLE T (A ") + type.sql + ", B INTEGER); CREATE TABLE WIDE (A LARGEINT)");
    for (const auto& [value, fits] : ValuesAround(type))
      Run("INSERT INTO WIDE VALUES (" + std::to_string(value) + ")");
    for (const auto& [path, pathName] : kPaths) {
      for (const auto& [value, fits] : ValuesAround(type)) {
        SCOPED_TRACE(std::string(type.sql) + ", " + pathName + ", " + std::to_string(value));
        // One row to update, its value none of the tested ones; the
        // inserting paths add theirs to it.
        Run("DELETE FROM T; INSERT INTO T (A, B) VALUES (2, 1)");
        const std::vector<std::string> before = Contents();
        std::string message;
        const int code = CodeOf([&, path = path, value = value] { Store(path, type.sql, value); }, &message);
        tables.clear();
        std::vector<std::string> expected = before;
        if (fits && path == Path::Update)
          expected = {std::to_string(value)};
        else if (fits)
          expected.push_back(std::to_string(value));
        EXPECT_EQ(Contents(), expected);
        if (fits) {
          EXPECT_EQ(code, 0) << message;
        } else {
          // ALTER TABLE gives its own error around the range error.
          EXPECT_EQ(code, path == Path::Restructure ? ORVErAlteringTable : ORVErValueOutOfRangeForField) << message;
          EXPECT_NE(message.find("out of range for field 'A'"), std::string::npos) << message;
          EXPECT_NE(message.find(std::to_string(value)), std::string::npos) << message;
          if (path == Path::Restructure) {
            EXPECT_EQ(Contents("WIDE"), std::vector<std::string>{std::to_string(value)});
          }
        }
      }
    }
    tables.clear();
    Run("DROP TABLE T; DROP TABLE WIDE");
  }
}

// A default or bound the column cannot hold is refused with the table (the
// range error inside CREATE TABLE's own).
TEST_F(IntegerRangeTest, ADefaultOrBoundOutsideTheColumnsRangeIsRefused) {
  for (const char* column : {"A SMALLINT DEFAULT 70000", "A SMALLINT MAXVALUE 70000", "A BYTE MINVALUE -1"}) {
    SCOPED_TRACE(column);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(std::string("CREATE TABLE T (") + column + ", B INTEGER)"); }, &message),
              ORVErCreatingTableInExecSQL);
    EXPECT_NE(message.find("is out of range for field 'A'"), std::string::npos) << message;
    EXPECT_FALSE(Table("T").Exists());
  }
  Run("CREATE TABLE T (A SMALLINT DEFAULT 32767, B INTEGER); INSERT INTO T (B) VALUES (1)");
  EXPECT_EQ(Contents(), std::vector<std::string>{"32767"});
}

// Expressions over narrow columns compute in 64 bits, in a WHERE and in a
// result column alike; a result of a wider value than its operands' type
// is neither cut nor refused.
TEST_F(IntegerRangeTest, ArithmeticOverNarrowColumnsStaysExact) {
  Run("CREATE TABLE T (A INTEGER, S SMALLINT, B BYTE); INSERT INTO T VALUES (2147483647, 32767, 255);"
      "INSERT INTO T VALUES (-2147483648, -32768, 0)");
  auto q = Query("SELECT A * 2, A + 1, A - 1, -A, S * S, B * 1000, A * A FROM T WHERE A + 1 > 2147483647 OR "
                 "A - 1 < -2147483648");
  q->Open();
  std::vector<std::vector<std::string>> rows;
  for (q->First(); !q->Eof(); q->Next()) {
    rows.emplace_back();
    for (int i = 0; i < q->FieldCount(); ++i) rows.back().push_back(q->Fields()[i]->AsString());
  }
  const std::vector<std::vector<std::string>> expected = {
      {"4294967294", "2147483648", "2147483646", "-2147483647", "1073676289", "255000", "4611686014132420609"},
      {"-4294967296", "-2147483647", "-2147483649", "2147483648", "1073741824", "0", "4611686018427387904"}};
  EXPECT_EQ(rows, expected);
}

// Every store path converts a float or a Boolean into every integer type
// alike: a float truncated toward zero, a Boolean as 1 or 0.
TEST_F(IntegerRangeTest, FloatsAndBooleansBecomeTheSameIntegerOnEveryPath) {
  struct Conversion {
    const char* literal;
    Variant value;
    const char* source;  // the source table holding the value
    std::int64_t expected;
  };
  const std::vector<Conversion> conversions = {
      {"100.7", Variant(100.7), "SRCF", 100},  {"0.99", Variant(0.99), "SRCF", 0},
      {"2.5", Variant(2.5), "SRCF", 2},        {"-100.7", Variant(-100.7), "SRCF", -100},
      {"-0.5", Variant(-0.5), "SRCF", 0},      {"TRUE", Variant(true), "SRCL", 1},
      {"FALSE", Variant(false), "SRCL", 0},
  };
  enum class Way { Literal, Parameter, Update, InsertSelect, BatchMove };
  const std::vector<std::pair<Way, const char*>> ways = {{Way::Literal, "VALUES"},
                                                         {Way::Parameter, "parameter"},
                                                         {Way::Update, "UPDATE"},
                                                         {Way::InsertSelect, "INSERT ... SELECT"},
                                                         {Way::BatchMove, "batch move"}};
  Run("CREATE TABLE SRCF (A FLOAT); CREATE TABLE SRCL (A BOOLEAN)");
  for (const char* type : {"SHORTINT", "SMALLINT", "INTEGER", "BYTE", "WORD", "CARDINAL", "LARGEINT", "AUTOINC",
                           "AUTOINCSHORTINT", "AUTOINCSMALLINT", "AUTOINCBYTE", "AUTOINCWORD", "AUTOINCLARGEINT"}) {
    Run(std::string("CREATE TABLE T (A ") + type + ", B INTEGER)");
    const bool unsignedType = std::string(type).find("BYTE") != std::string::npos ||
                              std::string(type).find("WORD") != std::string::npos ||
                              std::string(type) == "CARDINAL";
    for (const Conversion& c : conversions) {
      if (unsignedType && c.expected < 0) continue;
      Run(std::string("DELETE FROM SRCF; DELETE FROM SRCL; INSERT INTO ") + c.source + " VALUES (" + c.literal + ")");
      for (const auto& [way, wayName] : ways) {
        SCOPED_TRACE(std::string(type) + ", " + wayName + ", " + c.literal);
        Run("DELETE FROM T");
        switch (way) {
          case Way::Literal: Run(std::string("INSERT INTO T (A) VALUES (") + c.literal + ")"); break;
          case Way::Parameter: {
            auto q = Query("INSERT INTO T (A) VALUES (:V)");
            q->ParamByName("V").SetValue(c.value);
            q->ExecSQL();
            break;
          }
          case Way::Update:
            Run("INSERT INTO T (A, B) VALUES (7, 1)");
            Run(std::string("UPDATE T SET A = ") + c.literal);
            break;
          case Way::InsertSelect: Run(std::string("INSERT INTO T (A) SELECT A FROM ") + c.source); break;
          case Way::BatchMove: {
            TORVTable& t = Table("T");
            t.Open();
            t.BatchMove(&Table(c.source), bmtAppend);
            t.Close();
            tables.clear();
            break;
          }
        }
        EXPECT_EQ(Contents(), std::vector<std::string>{std::to_string(c.expected)});
      }
    }
    Run("DROP TABLE T");
  }
}

// A counter without a maximum stops at its type's top: the row that would
// take the next number is refused with 20160 (the engine's exception, as
// any statement's error reaches its caller) and nothing of it is stored,
// also when the row comes as a parameter.
TEST_F(IntegerRangeTest, AnAutoincCounterStopsAtItsTypesTop) {
  const std::vector<std::pair<const char*, std::int64_t>> types = {
      {"AUTOINCBYTE", 255},        {"AUTOINCSHORTINT", 127},      {"AUTOINCSMALLINT", 32767},
      {"AUTOINCWORD", 65535},      {"AUTOINC", 2147483647},       {"AUTOINCINTEGER", 2147483647},
      {"AUTOINCCARDINAL", 4294967295LL}, {"AUTOINCLARGEINT", kInt64Max},
  };
  for (const auto& [type, top] : types) {
    SCOPED_TRACE(type);
    Run(std::string("CREATE TABLE T (A ") + type + ", B INTEGER)");
    Run("INSERT INTO T (A, B) VALUES (" + std::to_string(top - 1) + ", 1); INSERT INTO T (B) VALUES (2)");
    const std::vector<std::string> full = {std::to_string(top - 1), std::to_string(top)};
    ASSERT_EQ(Contents(), full);
    auto byParameter = [&] {
      auto q = Query("INSERT INTO T (B) VALUES (:p)");
      q->ParamByName("p").SetValue(Variant(3));
      q->ExecSQL();
    };
    std::vector<std::pair<std::string, std::function<void()>>> inserts = {
        {"INSERT INTO T (B) VALUES (3)", [&] { Run("INSERT INTO T (B) VALUES (3)"); }},
        {"INSERT INTO T (B) VALUES (4), (5)", [&] { Run("INSERT INTO T (B) VALUES (4), (5)"); }},
        {"INSERT INTO T (B) SELECT B FROM T", [&] { Run("INSERT INTO T (B) SELECT B FROM T"); }},
        {"INSERT INTO T (B) VALUES (:p)", byParameter},
    };
    for (const auto& [sql, insert] : inserts) {
      std::string message;
      EXPECT_EQ(CodeOf(insert, &message), ORVErAutoincMaxValueExceededField) << sql;
      EXPECT_NE(message.find("Autoinc max value exceeded for field 'A' - Native error: 20160"), std::string::npos)
          << sql << ": " << message;
      EXPECT_EQ(Contents(), full) << sql;
    }
    Run("DROP TABLE T");
  }
}

// AUTOINCCARDINAL holds its whole unsigned range: explicit values and the
// counter past 2^31 alike, read back as they went in.
TEST_F(IntegerRangeTest, AnAutoincCardinalCountsPastTheSignedRange) {
  Run("CREATE TABLE T (A AUTOINCCARDINAL, B INTEGER)");
  Run("INSERT INTO T (A, B) VALUES (2147483647, 1); INSERT INTO T (B) VALUES (2)");
  Run("INSERT INTO T (A, B) VALUES (4294967294, 3)");
  auto q = Query("INSERT INTO T (A, B) VALUES (:a, 4)");
  q->ParamByName("a").SetValue(Variant(std::int64_t{3000000000}));
  q->ExecSQL();
  EXPECT_EQ(Contents(), (std::vector<std::string>{"2147483647", "2147483648", "4294967294", "3000000000"}));
  auto select = Query("SELECT B FROM T WHERE A > 2147483647 ORDER BY A");
  select->Open();
  std::vector<std::string> found;
  for (select->First(); !select->Eof(); select->Next()) found.push_back(select->Fields()[0]->AsString());
  EXPECT_EQ(found, (std::vector<std::string>{"2", "4", "3"}));
  // A counter column that may not be null takes its number from the
  // counter, as every auto-increment column does.
  for (const char* type : {"AUTOINCCARDINAL", "AUTOINCLARGEINT", "AUTOINC"}) {
    SCOPED_TRACE(type);
    Run(std::string("CREATE TABLE P (A ") + type + " NOT NULL, B INTEGER)");
    EXPECT_EQ(CodeOf([&] { Run("INSERT INTO P (B) VALUES (1)"); }), 0);
    EXPECT_EQ(Contents("P"), std::vector<std::string>{"1"});
    Run("DROP TABLE P");
  }
}

// A number past either end of LARGEINT (an integer literal that long is a
// float) is refused alike, as any value outside its column's range: 30509,
// naming the value and the range, as a literal, a parameter or an UPDATE.
TEST_F(IntegerRangeTest, LiteralsPastEitherEndOfLargeintAreRefusedAlike) {
  Run("CREATE TABLE T (A LARGEINT)");
  Run("INSERT INTO T VALUES (-9223372036854775808); INSERT INTO T VALUES (9223372036854775807)");
  const std::vector<std::string> kept = {"-9223372036854775808", "9223372036854775807"};
  ASSERT_EQ(Contents(), kept);
  const std::string range = "out of range for field 'A' (-9223372036854775808 to 9223372036854775807)";
  for (const char* literal : {"-9223372036854775809", "-9223372036854776832", "-9223372036854775808.5e1",
                              "9223372036854775808", "9223372036854776832", "1e30"}) {
    SCOPED_TRACE(literal);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(std::string("INSERT INTO T VALUES (") + literal + ")"); }, &message),
              ORVErValueOutOfRangeForField);
    EXPECT_NE(message.find(range), std::string::npos) << message;
    EXPECT_EQ(Contents(), kept);
    EXPECT_EQ(CodeOf([&] { Run(std::string("UPDATE T SET A = ") + literal); }, &message),
              ORVErValueOutOfRangeForField);
    EXPECT_NE(message.find(range), std::string::npos) << message;
    EXPECT_EQ(Contents(), kept);
  }
  std::string message;
  EXPECT_EQ(CodeOf([&] { Run("INSERT INTO T VALUES (9223372036854775808)"); }, &message),
            ORVErValueOutOfRangeForField);
  EXPECT_NE(message.find("Value 9223372036854775808 is " + range), std::string::npos) << message;
  EXPECT_EQ(CodeOf(
                [&] {
                  auto q = Query("INSERT INTO T VALUES (:v)");
                  q->ParamByName("v").SetValue(Variant(1e19));
                  q->ExecSQL();
                },
                &message),
            ORVErValueOutOfRangeForField);
  EXPECT_NE(message.find("Value 10000000000000000000 is " + range), std::string::npos) << message;
  EXPECT_EQ(Contents(), kept);
}

}  // namespace
