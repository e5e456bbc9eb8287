// Columns of queries further out, drawn at random and held against sqlite3:
// scalar, EXISTS and IN subqueries nested up to three levels below the
// outermost query, over single tables, comma joins and inner, left, right
// and full joins whose ON conditions may name any level around them; each column
// reference picks a level, a table and a column, and is written qualified
// or, where the nearest level that has the name has it once, unqualified.
// The tables hold nulls. A FROM list may read derived tables that
// deduplicate, group, order or unite a table's rows (correlated with the
// levels around them or not), an IN subquery may do the same, and an
// aggregate may count distinct values: operators that must not index a
// stored table while the scan around them holds a page, so the file's
// integrity is checked after each statement. Each seed makes its own
// tables and statements; the normal suite runs two seeds of 150
// statements, with and without indexes on the keys, the slow one twenty
// more of 250.
//
// The statements keep to what both dialects answer alike:
// - no NOT over a condition and no NOT IN (our two-valued null logic makes
//   such a test of a null true, sqlite3's gives null): NOT EXISTS only;
// - an IN probe tested for null first (ours finds a null among nulls);
// - a scalar subquery is an aggregate without GROUP BY, one row always
//   (sqlite3 takes the first of several rows, we refuse them), and every
//   aggregate reads a column of its own query (an aggregate of outer
//   columns alone aggregates the outer rows in sqlite3, we refuse it);
// - no division, small numbers (no overflow), no CAST and no text;
// - no subquery inside an ON condition, which our parser does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "db/query/tests/EmployeeFixture.h"
#include "db/query/testing/SmallQueries.h"

namespace {

using query_test::Rows;

struct TableShape {
  const char* Name;
  std::vector<const char*> Columns;
  std::vector<bool> NeverNull;
};

// o is the outermost query's table; all four may appear at any level. K of o
// and i is never null (an IN probe); z is o's alone, w j's alone, m and v
// shared, so that an unqualified name binds near or far.
const std::vector<TableShape> kTables = {
    {"o", {"K", "Z", "M"}, {true, false, false}},
    {"i", {"K", "V", "M"}, {true, false, false}},
    {"j", {"K", "V", "W"}, {false, false, false}},
    {"q", {"K", "V"}, {false, false}},
};

// One table read at a level: its shape, the name its columns answer to.
struct Read {
  const TableShape* Table;
  std::string Qualifier;
  std::string Text;  // a derived table's query (empty: the table itself)
};

// A derived table's columns: a table's key and its second column.
const TableShape kDerived = {"", {"K", "V"}, {false, false}};
using Level = std::vector<Read>;

class Generator {
 public:
  Generator(std::uint32_t seed, std::string suffix) : rng_(seed), suffix_(std::move(suffix)) {}

  std::string Statement() {
    next_ = 0;
    std::vector<Level> scope{{{&kTables[0], Name(kTables[0]), ""}}};
    const std::string from = " FROM " + Name(kTables[0]);
    switch (Pick(3)) {
      case 0: return "SELECT " + scope[0][0].Qualifier + ".k, " + Scalar(scope) + from;
      case 1: return "SELECT " + scope[0][0].Qualifier + ".k" + from + " WHERE " + Predicate(scope);
      default:
        return "SELECT " + scope[0][0].Qualifier + ".k, " + Scalar(scope) + from + " WHERE " + Predicate(scope);
    }
  }

 private:
  static constexpr size_t kDeepest = 4;  // levels, the outermost included

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::string Name(const TableShape& t) const { return t.Name + suffix_; }
  std::string Constant() { return std::to_string(Pick(7) - 1); }
  static std::string Lower(const char* name) {
    std::string s = name;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // A column of some level's table, as the text names it; `level` -1 lets
  // the reference pick (its own level more often than the others). Of the
  // innermost level only the first `joined` tables are picked (all when
  // negative): an ON condition sees the tables joined so far, though a
  // bare name is looked up among all of its level.
  std::string Column(const std::vector<Level>& scope, int level = -1, bool neverNull = false, int joined = -1) {
    for (int tries = 0;; ++tries) {
      const size_t at = level >= 0 ? static_cast<size_t>(level)
                        : Chance(45)  ? scope.size() - 1
                                      : static_cast<size_t>(Pick(static_cast<int>(scope.size())));
      const int reads = at == scope.size() - 1 && joined >= 0 ? joined : static_cast<int>(scope[at].size());
      const Read& read = scope[at][static_cast<size_t>(Pick(reads))];
      const size_t c = static_cast<size_t>(Pick(static_cast<int>(read.Table->Columns.size())));
      if (neverNull && !read.Table->NeverNull[c]) {
        if (tries < 50) continue;
        return scope[0][0].Qualifier + ".k";
      }
      const std::string column = Lower(read.Table->Columns[c]);
      if (Chance(40) && BindsBare(scope, at, read, read.Table->Columns[c])) return column;
      return read.Qualifier + "." + column;
    }
  }

  // Whether the bare name finds `read` at `at`: the nearest level that has
  // the name is that one, and has it once.
  static bool BindsBare(const std::vector<Level>& scope, size_t at, const Read& read, const char* column) {
    for (size_t l = scope.size(); l-- > 0;) {
      int owners = 0;
      const Read* owner = nullptr;
      for (const Read& r : scope[l]) {
        for (const char* c : r.Table->Columns)
          if (std::string(c) == column) {
            ++owners;
            owner = &r;
          }
      }
      if (owners == 0) continue;
      return l == at && owners == 1 && owner == &read;
    }
    return false;
  }

  static const char* Comparison(int n) {
    static const char* const ops[] = {"=", "<", ">", "<=", ">=", "<>"};
    return ops[n];
  }

  // A condition of the innermost level: comparisons of its columns and
  // those around it, null tests, and subqueries one level further in.
  std::string Atom(std::vector<Level>& scope, bool subqueries) {
    const int kinds = subqueries && scope.size() < kDeepest ? 6 : 4;
    auto column = [&] { return Column(scope); };
    switch (Pick(kinds)) {
      case 0:
      case 1: return column() + " " + Comparison(Pick(6)) + " " + column();
      case 2: return column() + " " + Comparison(Pick(6)) + " " + Constant();
      case 3: return column() + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 4: return Predicate(scope);
      default: return Column(scope) + " " + Comparison(Pick(6)) + " " + Scalar(scope);
    }
  }

  std::string Condition(std::vector<Level>& scope, bool subqueries) {
    std::string c = Atom(scope, subqueries);
    if (Chance(45)) c += (Chance(70) ? " AND " : " OR ") + Atom(scope, subqueries);
    return c;
  }

  // A FROM list for a new innermost level, pushed onto `scope`, and its
  // WHERE (empty for none).
  std::string From(std::vector<Level>& scope, std::string& where) {
    // The tables first, then the joins' conditions over them.
    scope.emplace_back();
    Level& level = scope.back();
    const int shape = Pick(10);
    const int tables = shape < 4 ? 1 : shape < 8 ? 2 : 3;
    for (int n = 0; n < tables; ++n) {
      const std::string qualifier = "a" + std::to_string(++next_);
      if (Chance(25)) {
        level.push_back({&kDerived, qualifier, Derived(scope)});
        continue;
      }
      const TableShape& t = kTables[static_cast<size_t>(Pick(static_cast<int>(kTables.size())))];
      level.push_back({&t, qualifier, ""});
    }
    auto named = [&](size_t n) {
      const Read& read = level[n];
      return (read.Text.empty() ? Name(*read.Table) : "(" + read.Text + ")") + " " + read.Qualifier;
    };
    auto someColumn = [&](const Read& read) {
      return read.Qualifier + "." +
             Lower(read.Table->Columns[static_cast<size_t>(Pick(static_cast<int>(read.Table->Columns.size())))]);
    };
    std::string from = named(0);
    for (size_t n = 1; n < level.size(); ++n) {
      // A comma join only alone: ours does not see a table of a comma
      // list in a later ON condition.
      const int kind = Pick(level.size() == 2 ? 5 : 4);
      if (kind == 4) {
        from += ", " + named(n);
        if (Chance(70)) where = level[n].Qualifier + ".k = " + someColumn(level[0]);
        continue;
      }
      static const char* const joins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
      from += joins[kind] + named(n);
      std::string on;
      if (Pick(4) == 0) {
        // Keyed by a column of an outer level alone.
        on = level[n].Qualifier + ".k " + Comparison(Pick(2) * 4) + " " +
             Column(scope, Pick(static_cast<int>(scope.size()) - 1));
      } else {
        on = level[n].Qualifier + ".k = " + someColumn(level[static_cast<size_t>(Pick(static_cast<int>(n)))]);
      }
      // Every further term names a column of the join's own tables:
      // sqlite3 3.40 drops the rows a RIGHT JOIN keeps when the join to its
      // left has a term of none of them that is false.
      if (Chance(65)) {
        const int joined = static_cast<int>(n) + 1;
        const std::string own = Column(scope, static_cast<int>(scope.size()) - 1, false, joined);
        switch (Pick(3)) {
          case 0: on += " AND " + own + " " + Comparison(Pick(6)) + " " + Column(scope, -1, false, joined); break;
          case 1: on += " AND " + own + " " + Comparison(Pick(6)) + " " + Constant(); break;
          default: on += " AND " + own + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        }
      }
      from += " ON " + on;
    }
    if (Chance(75)) {
      const std::string own = Condition(scope, true);
      where = where.empty() ? own : where + " AND " + own;
    }
    return from;
  }

  // A base table read inside a derived table or an IN subquery, under an
  // alias of its own (its name may qualify a column further out), and the
  // qualified names of its key and its second column.
  struct Inner {
    std::string From, Key, Second;
  };
  Inner InnerTable() {
    const TableShape& t = kTables[static_cast<size_t>(Pick(static_cast<int>(kTables.size())))];
    const std::string alias = "d" + std::to_string(++next_);
    return {Name(t) + " " + alias, alias + ".k", alias + "." + Lower(t.Columns[1])};
  }

  // A column of a level around the one being made (all but the last of
  // `scope`), always qualified: the query it stands in has tables the
  // scope does not know.
  std::string OuterColumn(const std::vector<Level>& scope) {
    const Level& level = scope[static_cast<size_t>(Pick(static_cast<int>(scope.size()) - 1))];
    const Read& read = level[static_cast<size_t>(Pick(static_cast<int>(level.size())))];
    return read.Qualifier + "." +
           Lower(read.Table->Columns[static_cast<size_t>(Pick(static_cast<int>(read.Table->Columns.size())))]);
  }

  // A derived table of columns k and v over one base table (two for a
  // set operation): deduplicated, grouped, ordered or united, perhaps
  // filtered by a column of a level around it. It shows k and v alone: a
  // bare name of a column of the tables it reads binds further out.
  std::string Derived(const std::vector<Level>& scope) {
    const Inner t = InnerTable();
    std::string where;
    if (Chance(40)) where = " WHERE " + t.Second + " " + Comparison(Pick(6)) + " " + OuterColumn(scope);
    const std::string key = t.Key + " AS k";
    // v may be computed from a column around it.
    const std::string outer = Chance(25) ? " + " + OuterColumn(scope) : "";
    const std::string columns = key + ", " + t.Second;
    switch (Pick(5)) {
      case 0: return "SELECT DISTINCT " + columns + outer + " AS v FROM " + t.From + where;
      case 1: {
        static const char* const aggregates[] = {"MIN(", "MAX(", "COUNT(", "SUM(", "COUNT(DISTINCT "};
        return "SELECT " + key + ", " + aggregates[Pick(5)] + t.Second + ")" + outer + " AS v FROM " + t.From +
               where + " GROUP BY " + t.Key;
      }
      case 2: return "SELECT " + columns + outer + " AS v FROM " + t.From + where + " ORDER BY " + t.Second;
      default: {
        const Inner u = InnerTable();
        static const char* const operations[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
        return "SELECT " + columns + outer + " AS v FROM " + t.From + where + operations[Pick(4)] + "SELECT " + u.Key +
               ", " + u.Second + " FROM " + u.From;
      }
    }
  }

  // An aggregate of the innermost level's columns, perhaps with columns
  // around it.
  std::string Aggregate(std::vector<Level>& scope) {
    const int own = static_cast<int>(scope.size()) - 1;
    std::string argument = Column(scope, own);
    if (Chance(30)) argument += (Chance(50) ? " + " : " - ") + Column(scope);
    std::string a;
    switch (Pick(6)) {
      case 0: a = "COUNT(*)"; break;
      case 1: a = "COUNT(" + argument + ")"; break;
      case 5: a = "COUNT(DISTINCT " + argument + ")"; break;
      case 2: a = "MIN(" + argument + ")"; break;
      case 3: a = "MAX(" + argument + ")"; break;
      default: a = "SUM(" + argument + ")";
    }
    if (Chance(20)) a += " + " + Column(scope, Pick(own));
    return a;
  }

  std::string Scalar(std::vector<Level>& scope) {
    std::string where;
    std::vector<Level> inner = scope;
    const std::string from = From(inner, where);
    return "(SELECT " + Aggregate(inner) + " FROM " + from + (where.empty() ? "" : " WHERE " + where) + ")";
  }

  std::string Predicate(std::vector<Level>& scope) {
    std::string where;
    std::vector<Level> inner = scope;
    const std::string from = From(inner, where);
    const std::string rest = " FROM " + from + (where.empty() ? "" : " WHERE " + where) + ")";
    switch (Pick(4)) {
      case 0: return "EXISTS (SELECT 1" + rest;
      case 1: return "NOT EXISTS (SELECT 1" + rest;
      case 2: {
        // A column never null may still be null-extended by an outer join.
        const std::string probe = Column(scope, -1, Chance(50));
        const std::string column = Column(inner, static_cast<int>(inner.size()) - 1);
        std::string select = "SELECT " + column + rest.substr(0, rest.size() - 1);
        // Deduplicated, grouped, ordered or united with another table's keys.
        switch (Pick(6)) {
          case 0: select = "SELECT DISTINCT " + select.substr(7); break;
          case 1: select += " GROUP BY " + column; break;
          case 2: select += " ORDER BY " + column; break;
          case 3: {
            const Inner u = InnerTable();
            select += (Chance(50) ? " UNION SELECT " : " UNION ALL SELECT ") + u.Key + " FROM " + u.From;
            break;
          }
          default: break;
        }
        return "(" + probe + " IS NOT NULL AND " + probe + " IN (" + select + "))";
      }
      default: return Column(scope) + " " + Comparison(Pick(6)) + " " + Scalar(scope);
    }
  }

  std::mt19937 rng_;
  std::string suffix_;
  int next_ = 0;
};

struct OuterColumnsRandomTest : query_test::EmployeeTest {
  static Rows Normalised(Rows rows) {
    for (auto& row : rows)
      for (auto& cell : row) cell = query_testing::NormaliseNumber(cell);
    return rows;
  }

  // The four tables of a seed, named with its number, the keys indexed
  // when the test's parameter says so; small numbers, a null in one cell of
  // five where the column takes one.
  void MakeTables(std::uint32_t seed, const std::string& suffix) {
    std::mt19937 rng(seed * 7919u + 1);
    for (const TableShape& t : kTables) {
      std::vector<query_test::BothColumn> columns;
      for (const char* c : t.Columns) columns.push_back({c, ftInteger});
      Rows rows;
      const int count = 3 + static_cast<int>(rng() % 5);
      for (int r = 0; r < count; ++r) {
        std::vector<std::string> row;
        for (size_t c = 0; c < t.Columns.size(); ++c)
          row.push_back(!t.NeverNull[c] && rng() % 5 == 0 ? "" : std::to_string(static_cast<int>(rng() % 8) - 2));
        rows.push_back(row);
      }
      MakeInBoth(t.Name + suffix, columns, rows, GetParam() ? "K" : "");
    }
  }

  void Run(std::uint32_t firstSeed, std::uint32_t seeds, int statements) {
    for (std::uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
      const std::string suffix = "_" + std::to_string(seed);
      MakeTables(seed, suffix);
      Generator generate(seed, suffix);
      for (int n = 0; n < statements; ++n) {
        const std::string sql = generate.Statement();
        ExpectAsSqlite(sql, sql, false, Normalised);
        ExpectFileSound(sql);
        if (HasFailure()) return;
      }
    }
    EXPECT_TRUE(TempTables().empty());
  }
};

TEST_P(OuterColumnsRandomTest, StatementsDrawnAtRandomGiveWhatSqliteGives) { Run(1, 2, 150); }

struct OuterColumnsRandomSlow : OuterColumnsRandomTest {};

TEST_P(OuterColumnsRandomSlow, StatementsDrawnAtRandomGiveWhatSqliteGives) { Run(100, 20, 250); }

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, OuterColumnsRandomTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, OuterColumnsRandomSlow, ::testing::Bool());

}  // namespace
