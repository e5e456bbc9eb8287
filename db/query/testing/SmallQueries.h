// Small ad-hoc queries for tests and benchmarks that hold our answers
// against sqlite3's: a table t1 of 30 rows with five INTEGER columns a..e
// (some cells null), and SELECTs drawn from a seed, each of a kind a user
// types once: CASE over scalar subqueries, correlated subqueries, EXISTS,
// BETWEEN, arithmetic over all five columns, ORDER BY column positions.
//
// The texts keep to what both dialects answer alike: no NOT over a
// comparison that may meet a null (ours is then true, sqlite3's null), no
// division by a column (ours raises on zero, sqlite3 gives null), and an
// ORDER BY over every output column, so the order is fixed up to equal
// rows. Numbers are compared through NormaliseNumbers (an average is a
// double on both sides but written differently).
//
// Header only; no state: the caller owns its tables and engines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace query_testing {

constexpr int kSmallRows = 30;

// The rows of t1, a..e per row, "" a null cell; the same seed gives the
// same rows.
inline std::vector<std::vector<std::string>> SmallTableRows(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kSmallRows; ++i) {
    std::vector<std::string> row;
    for (int c = 0; c < 5; ++c)
      row.push_back(rng() % 9 == 0 ? "" : std::to_string(static_cast<int>(rng() % 200) - 20));
    rows.push_back(row);
  }
  return rows;
}

// The INSERT statements that fill t1 with `rows`, one per row.
inline std::vector<std::string> SmallTableInserts(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> inserts;
  for (const auto& row : rows) {
    std::string values;
    for (const std::string& cell : row) values += (values.empty() ? "" : ", ") + (cell.empty() ? "NULL" : cell);
    inserts.push_back("INSERT INTO t1 VALUES (" + values + ")");
  }
  return inserts;
}

// Draws SELECT texts over t1 from a seed.
class SmallQueryMaker {
 public:
  explicit SmallQueryMaker(std::uint32_t seed) : rng_(seed) {}

  std::string Next() {
    const int columns = 1 + Pick(3);
    std::string list, order;
    for (int i = 0; i < columns; ++i) {
      list += (i ? ", " : "") + Expression(0);
      order += (i ? ", " : "") + std::to_string(i + 1) + (Pick(3) == 0 ? " DESC" : "");
    }
    std::string sql = "SELECT " + list + " FROM t1";
    if (Pick(3) != 0) sql += " WHERE " + Condition(0);
    return sql + " ORDER BY " + order;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  std::string Column() { return std::string(1, static_cast<char>('a' + Pick(5))); }
  std::string Number() { return std::to_string(Pick(150) - 10); }

  std::string Aggregate() {
    static const char* kinds[] = {"avg", "max", "min", "sum", "count"};
    return std::string(kinds[Pick(5)]) + "(" + Column() + ")";
  }

  // An uncorrelated scalar subquery.
  std::string Scalar() {
    std::string sql = "(SELECT " + Aggregate() + " FROM t1";
    if (Pick(2)) sql += " WHERE " + Column() + " > " + Number();
    return sql + ")";
  }

  // A subquery tied to the outer row.
  std::string Correlated() {
    const std::string c = Column(), d = Column();
    switch (Pick(3)) {
      case 0:
        return "(SELECT count(*) FROM t1 AS x WHERE x." + c + " < t1." + d + ")";
      case 1:
        return "(SELECT max(x." + c + ") FROM t1 AS x WHERE x." + d + " > t1." + d + ")";
      default:
        return "(SELECT sum(x." + c + ") FROM t1 AS x WHERE x." + d + " = t1." + c + ")";
    }
  }

  std::string Sum() {
    std::string sql = Column();
    static const char* ops[] = {" + ", " - ", " * "};
    for (int n = 1 + Pick(4); n > 0; --n) sql += ops[Pick(3)] + (Pick(3) ? Column() : Number());
    return sql;
  }

  std::string Expression(int depth) {
    switch (depth > 1 ? Pick(3) : Pick(8)) {
      case 0:
        return Column();
      case 1:
        return Sum();
      case 2:
        return "(a + b + c + d + e)";
      case 3:
        return Correlated();
      case 4:
        return Column() + " * 2 - " + Scalar();
      case 5:
      case 6:
        return "CASE WHEN " + Condition(depth + 1) + " THEN " + Expression(depth + 1) + " ELSE " +
               Expression(depth + 1) + " END";
      default:
        return "(" + Expression(depth + 1) + ") / " + std::to_string(1 + Pick(7));
    }
  }

  std::string Condition(int depth) {
    switch (depth > 1 ? Pick(4) : Pick(9)) {
      case 0:
        return Column() + " > " + Number();
      case 1:
        return Column() + " BETWEEN " + Number() + " AND " + Number();
      case 2:
        return Column() + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      case 3:
        return Column() + " > " + Scalar();
      case 4:
        return Column() + " < " + Correlated();
      case 5:
        return std::string(Pick(2) ? "" : "NOT ") + "EXISTS (SELECT * FROM t1 AS x WHERE x." + Column() + " = t1." +
               Column() + (Pick(2) ? " AND x." + Column() + " > " + Number() : std::string()) + ")";
      case 6:
        return Sum() + " < " + Sum();
      case 7:
        return "(" + Condition(depth + 1) + " AND " + Condition(depth + 1) + ")";
      default:
        return "(" + Condition(depth + 1) + " OR " + Condition(depth + 1) + ")";
    }
  }

  std::mt19937 rng_;
};

// A cell as both sides compare it: a number written as the shortest of 12
// significant digits, else the text as it stands.
inline std::string NormaliseNumber(const std::string& cell) {
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  if (cell.empty() || end != cell.c_str() + cell.size()) return cell;
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", value == 0 ? 0.0 : value);
  return text;
}

}  // namespace query_testing
