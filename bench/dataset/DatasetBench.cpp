// The dataset components on the catalogue database against SQLite's C API,
// in the same run:
//   open and close: the catalogue database opened exclusively through
//   TORVDatabase and closed again, 1000 times; SQLite opens its file
//   (sqlite3_open_v2), reads sqlite_master and closes it as often.
// Prints each time and the ratio SQLite / ours (above 1: we are faster).
// Neither side syncs (nothing is written); both run on this thread.
//
// Usage: bench_dataset [rounds]   (default 1000)
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchTime.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

namespace {

constexpr char TableName[] = "Table-mp3s";

void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// The program's catalogue file with its table and no records.
void CreateCatalogue(const std::string& file) {
  TORVDatabase db;
  db.SetDatabaseName("mp3s");
  db.SetDatabaseFileName(file);
  db.FExclusive = true;
  db.CreateDatabase();
  db.Open();
  TORVFieldDefs defs;
  localtest::CatalogueFields(defs);
  localtest::Table(*db.Handle(), TableName).Create(defs);
}

void CreateSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    Fail("sqlite3_open_v2");
  if (sqlite3_exec(db, "CREATE TABLE mp3s (VIEWNAME TEXT, FILENAME TEXT, DEALCODE TEXT)", nullptr, nullptr,
                   nullptr) != SQLITE_OK)
    Fail("create table");
  sqlite3_close(db);
}

void OpenCloseOurs(const std::string& file, int rounds) {
  TORVDatabase db;
  db.SetDatabaseName("mp3s");
  db.SetDatabaseFileName(file);
  db.FExclusive = true;
  for (int i = 0; i < rounds; ++i) {
    db.Open();
    db.Close();
  }
}

void OpenCloseSqlite(const std::string& file, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("sqlite3_open_v2");
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master", -1, &read, nullptr) != SQLITE_OK) Fail("prepare");
    int names = 0;
    while (sqlite3_step(read) == SQLITE_ROW) ++names;
    if (names != 1) Fail("sqlite_master");
    sqlite3_finalize(read);
    sqlite3_close(db);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-dataset-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ours = dir + "/mp3s1.orv", theirs = dir + "/mp3s1.sqlite";
  CreateCatalogue(ours);
  CreateSqlite(theirs);

  const double oursTime = bench::BestOfThree([&] { OpenCloseOurs(ours, rounds); });
  const double sqliteTime = bench::BestOfThree([&] { OpenCloseSqlite(theirs, rounds); });

  std::printf("bench_dataset: the catalogue database, one thread each, no syncs on either side\n");
  std::printf("%-40s %10s %10s %8s\n", "", "ours, s", "sqlite, s", "ratio");
  std::printf("%-40s %10.4f %10.4f %8.2f\n", ("open exclusive + close, " + std::to_string(rounds) + "x").c_str(),
              oursTime, sqliteTime, sqliteTime / oursTime);
  ORVMainFinalization();
  std::filesystem::remove_all(dir);
  return 0;
}
