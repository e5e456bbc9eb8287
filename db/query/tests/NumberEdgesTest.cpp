// Whole numbers at the edges of 64 bits and their meeting with doubles,
// answered by us and by sqlite3: sums, differences and products whose true
// result fits are exact, those whose result does not raise 30507 (where
// sqlite3 turns to a float); a whole number and a double compare exactly,
// also past 2^53 where the number's nearest double is another number. The
// parameter puts indexes on the columns, so constants reach the keys too.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/core/ORVErrorCodes.h"
#include "db/core/ORVExcept.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/QueryTestTable.h"

namespace {

using query_test::Rows;

// id, a (LARGEINT; INTEGER in sqlite3), f (FLOAT; REAL), the values around
// 2^53 and the ends of 64 bits.
const std::vector<std::string> kRows = {
    "1, 9007199254740993, 9007199254740992.0",
    "2, 9007199254740992, -9007199254740992.0",
    "3, 9007199254740991, 9.2233720368547758e18",
    "4, -9007199254740993, -9.2233720368547758e18",
    "5, 9223372036854775807, 9.2233720368547748e18",
    "6, -9223372036854775807, -9.2233720368547748e18",
    "7, -9223372036854775808, 0.5",
    "8, 0, 9007199254740994.0",
    "9, -1, -0.5",
};

struct NumberEdgesTest : query_test::EmployeeTest {
  NumberEdgesTest() {
    Run("CREATE TABLE n (id INTEGER, a LARGEINT, f FLOAT)");
    Lite("CREATE TABLE n (id INTEGER, a INTEGER, f REAL)");
    if (GetParam()) Run("CREATE INDEX bya ON n (a); CREATE INDEX byf ON n (f)");
    for (const std::string& row : kRows) {
      Run("INSERT INTO n VALUES (" + row + ")");
      Lite("INSERT INTO n VALUES (" + row + ")");
    }
  }

  void Run(const std::string& sql) { Query(sql)->ExecSQL(); }

  // Whole numbers as written, floats to 12 digits (each side writes
  // them its own way).
  static Rows Normalised(Rows rows) {
    for (auto& row : rows)
      for (auto& cell : row) {
        if (cell.find_first_of(".eE") == std::string::npos) continue;
        char* end = nullptr;
        const double v = std::strtod(cell.c_str(), &end);
        if (end != cell.c_str() + cell.size()) continue;
        char text[40];
        std::snprintf(text, sizeof text, "%.12g", v);
        cell = text;
      }
    return rows;
  }

  // The error code of our SELECT (0: none).
  int CodeOfSelect(const std::string& sql) {
    return query_test::CodeOf([&] { Select(sql); });
  }
};

// Each expression over the rows, as sqlite3 gives it; where sqlite3's answer
// over whole numbers is a float, its 64-bit arithmetic overflowed, and ours
// raises 30507 instead.
TEST_P(NumberEdgesTest, SumsDifferencesAndProductsAtTheEdgesOf64Bits) {
  const std::vector<std::string> expressions = {
      // The least number, b, as a column (id 7) and as a literal.
      "a - a", "-1 - a", "0 - a", "0.5 - a", "a - 1", "a + 1", "1 + a", "a - -1", "a + -1", "a - 0",
      "a * 1", "1 * a", "a * -1", "-1 * a", "a * 0", "a * 2", "a + a", "a - a - 1", "a - 1 + 1",
      "a - (a + 1)", "2 - a - 3", "a - 0.5", "a - f", "f - a", "a - -9223372036854775808",
      "-9223372036854775808 - a", "9223372036854775807 + a", "a - 9223372036854775807", "a * a",
  };
  for (const std::string& e : expressions) {
    for (const char* id : {"7", "5", "6", "9", "8"}) {
      const std::string sql = "SELECT " + e + " FROM n WHERE id = " + id;
      SCOPED_TRACE(sql);
      const Rows lite = Lite("SELECT " + e + ", typeof(" + e + ") FROM n WHERE id = " + id);
      ASSERT_EQ(lite.size(), 1u);
      const bool wholeOperands = e.find('.') == std::string::npos && e.find('f') == std::string::npos;
      if (wholeOperands && lite[0][1] == "real") {
        EXPECT_EQ(CodeOfSelect(sql), ORVErArgumentOutOfRangeOrOverflow);
        continue;
      }
      ExpectAsSqlite(sql, "SELECT " + e + " FROM n WHERE id = " + id, true, Normalised);
    }
  }
}

// Every pair of a whole number and a double, in either order and under
// each comparison, in a WHERE: the pairs sqlite3 finds.
TEST_P(NumberEdgesTest, AWholeNumberAndADoubleCompareExactly) {
  for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
    for (const char* pair : {"x.a %s y.f", "y.f %s x.a"}) {
      char condition[32];
      std::snprintf(condition, sizeof condition, pair, op);
      const std::string sql =
          std::string("SELECT x.id, y.id FROM n x, n y WHERE ") + condition + " ORDER BY 1, 2";
      ExpectAsSqlite(sql, sql, true);
    }
  }
}

// Constants meet the columns alike, through an index where there is one.
TEST_P(NumberEdgesTest, ConstantsPast2To53CompareExactly) {
  const std::vector<std::string> conditions = {
      "a > 9007199254740992.0",       "a = 9007199254740992.0",        "a >= 9007199254740992.0",
      "a < 9007199254740992.0",       "a <> -9.223372036854776e18",    "a = -9.223372036854776e18",
      "a > -9.223372036854776e18",    "a < 9.223372036854776e18",      "a >= 9.2233720368547748e18",
      "a <= -9.2233720368547748e18",  "f = 9007199254740993",          "f < 9007199254740993",
      "f > 9007199254740991",         "f >= 9223372036854775807",      "f < -9223372036854775807",
      "f = 9007199254740992",         "a IN (9007199254740992.0, -9.223372036854776e18)",
      "a BETWEEN 9007199254740991.5 AND 9007199254740992.0", "f BETWEEN 9007199254740991 AND 9007199254740993",
      "-9223372036854775808 < f",     "0.5 > a",
  };
  for (const std::string& c : conditions) {
    const std::string sql = "SELECT id FROM n WHERE " + c + " ORDER BY 1";
    ExpectAsSqlite(sql, sql, true);
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, NumberEdgesTest, ::testing::Bool());

}  // namespace
