// Relational operator trees against SQLite's C API, the same 100,000 rows
// in a file table on both sides, warm cache (each query runs once before
// it is timed, then the best of three counts):
//   1. a filter on an unindexed column with a projection;
//   2. ORDER BY an unindexed column;
//   3. DISTINCT on a string column;
//   4. TOP 10 with an order.
// Every result row is read on both sides. Prints SQLite's time / ours for
// each (above 1: we are faster; the target is at least 0.1). Neither side
// writes to its database file while the queries run (ours builds its
// results in the session's temporary database).
//
// Usage: bench_query_operators
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/QueryTable.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/ORVRelationalAlgebra.h"
#include "platform/data/Fields.h"

namespace {

using bench::SqlCheck;
constexpr int kRows = bench::kQueryRows;

// A select list of plain columns.
std::vector<TORVSelectListItem> Columns(const std::vector<std::string>& names) {
  std::vector<TORVSelectListItem> items;
  for (const auto& n : names) {
    TORVSelectListItem item;
    item.FieldName = n;
    items.push_back(item);
  }
  return items;
}

struct Query {
  const char* what;
  const char* sqlite;
  std::vector<std::string> select;
  std::string where;
  std::string order;
  bool distinct;
  int top;
};

// Builds the tree a SELECT over T runs as, executes it and reads every
// row; the row count.
long RunOurs(TORVDatabase& database, const Query& q) {
  auto table = std::make_unique<TORVTable>();
  table->SetDatabaseName(database.DatabaseName());
  table->SetTableName("T");
  auto base = std::make_unique<TORVAOTable>("T", "", &database, std::move(table));
  auto items = Columns(q.select);
  base->SetResultFields(items, false);
  if (!q.order.empty()) {
    base->FieldExists(q.order, "", false, false, nullptr, true);
    base->SetIndex(q.order, "", "");
  }
  auto root = std::make_unique<TORVAOTableExpr>(std::move(base));
  root->SetFieldNames();
  root->SetResultFields(items, q.distinct);
  if (!q.where.empty()) {
    TORVLexer lexer(q.where, nullptr, false);
    lexer.GetNextCommand();
    TORVExpression where;
    where.ParseForBooleanExpression(&lexer);
    where.ApplyFilterParts(root.get(), nullptr, nullptr, true, false);
  }
  if (q.top >= 0) root->SetTopRowCount(-1, q.top);
  root->Execute(true, nullptr, nullptr);
  long n = 0;
  TORVTable& result = *root->ResultDataset();
  for (root->First(); !root->GetEof(); root->Next()) {
    for (int i = 0; i < result.FieldCount(); ++i) n += static_cast<long>(result.Fields()[i]->AsString().size() > 0);
    ++n;
  }
  return n;
}

long RunSqlite(sqlite3* lite, const Query& q) {
  sqlite3_stmt* st = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, q.sqlite, -1, &st, nullptr), lite);
  long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) n += static_cast<long>(sqlite3_column_bytes(st, i) > 0);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_query_operators.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  ORVMainInitialization();
  const std::vector<bench::QueryRow> rows = bench::QueryRows();

  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/t.sqlite").c_str(), &lite), lite);
  bench::FillSqliteTable(lite, rows);

  {
    TORVDatabase database;
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(folder + "/t.orv");
    database.CreateDatabase();
    database.Open();
    bench::FillOurTable(database, rows, false);

    const std::vector<Query> queries = {
        {"filter on an unindexed column with a projection", "SELECT id, name FROM t WHERE v < 500000",
         {"ID", "NAME"}, "V < 500000", "", false, -1},
        {"ORDER BY an unindexed column", "SELECT id, name FROM t ORDER BY v", {"ID", "NAME"}, "", "V", false, -1},
        {"DISTINCT on a string column", "SELECT DISTINCT grp FROM t", {"GRP"}, "", "", true, -1},
        {"TOP 10 with an order", "SELECT id, name FROM t ORDER BY v LIMIT 10", {"ID", "NAME"}, "", "V", false,
         10},
    };
    std::printf("Operator trees over %d rows of a file table, warm cache (sqlite: 1 thread; ours: 1 thread)\n",
                kRows);
    for (const Query& q : queries) {
      long liteRows = 0, ourRows = 0;
      RunSqlite(lite, q);
      RunOurs(database, q);
      const double liteTime = bench::BestOfThree([&] { liteRows = RunSqlite(lite, q); });
      const double ourTime = bench::BestOfThree([&] { ourRows = RunOurs(database, q); });
      if (liteRows != ourRows)
        std::fprintf(stderr, "%s: results differ (sqlite %ld, ours %ld)\n", q.what, liteRows, ourRows);
      std::printf("%-52s sqlite %8.4f s  ours %8.4f s  ratio %.3f\n", q.what, liteTime, ourTime,
                  liteTime / ourTime);
    }
  }
  sqlite3_close(lite);
  ORVMainFinalization();
  std::filesystem::remove_all(folder);
  return 0;
}
