// Compacting a database file of about 100 MB in which every second record
// was deleted: our CompactDatabase (in place: a copy into "<file>.tmp",
// which commits once per row, synced once and renamed over the file)
// against SQLite's C API running VACUUM on the same rows in the same run
// (synchronous=FULL, journal_mode=DELETE). Prints SQLite's time / ours
// (above 1: we are faster; the target is at least 0.5), both output sizes
// and both fdatasync counts.
//
// Usage: bench_rebuild [ROWS]   (default 90,000 rows of ~1.1 KB)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/ShopFixture.h"
#include "platform/data/Fields.h"

namespace {

// Builds the same rows once through SQLite and once through the database component, deletes half
// of them, then times only the compaction on each side. Rows come from functions of the row number
// alone, so no data has to be shared between the two sides. Each side returns an Outcome whose
// clock and sync count start after the load and the deletes are committed, and main prints the two
// side by side. Both work in one temporary folder, removed at the end.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A successful sqlite3_step reports SQLITE_ROW or SQLITE_DONE rather than SQLITE_OK, so all three
// pass. Anything else ends the process, which is why callers carry on without testing a result.
void SqlCheck(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  std::exit(1);
}

void Exec(sqlite3* db, const std::string& sql) { SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

// Row i: its key, a name and a payload of 800..1200 bytes.
std::string Name(int i) { return "track " + std::to_string(i) + " of the catalogue"; }
std::string Payload(int i) {
  // The length varies with i but is repeatable: i = 1 gives 800 + 7919 % 400 = 1119 bytes, i = 2
  // gives 800 + 15838 % 400 = 1038.
  std::string p(static_cast<std::size_t>(800 + (i * 7919) % 400), '\0');
  // The multiplication spreads neighbouring row numbers over distant seeds, so adjacent payloads
  // do not resemble each other. The shifts below would keep a zero state at zero.
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  for (char& c : p) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return p;
}

// The seconds and syncs cover the compaction alone; `before` is the file size after the deletes,
// not after the load.
struct Outcome {
  double seconds;
  long syncs;
  std::uintmax_t before;
  std::uintmax_t after;
};

Outcome Sqlite(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  SqlCheck(sqlite3_open(file.c_str(), &db), db);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, data BLOB)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO songs VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  for (int i = 1; i <= rows; ++i) {
    const std::string name = Name(i), data = Payload(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    SqlCheck(sqlite3_step(insert), db);
    // A stepped statement has to be reset before the next row's values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  // Runs outside the transaction above, so it commits by itself; VACUUM cannot run inside an open
  // transaction. IDs start at 1, so 90,000 rows leave the 45,000 odd ones.
  Exec(db, "DELETE FROM songs WHERE id % 2 = 0");
  const std::uintmax_t before = std::filesystem::file_size(file);
  // The counter runs on through the load, so only its difference across the VACUUM counts.
  const long syncs = bench::syncCalls;
  const auto t0 = std::chrono::steady_clock::now();
  Exec(db, "VACUUM");
  const double seconds = Seconds(t0);
  const long used = bench::syncCalls - syncs;
  sqlite3_close(db);
  return {seconds, used, before, std::filesystem::file_size(file)};
}

Outcome Ours(const std::string& file, int rows) {
  auto db = std::make_unique<TORVDatabase>();
  db->SetDatabaseName("bench");
  db->SetDatabaseFileName(file);
  db->SetSilentMode(true);
  db->CreateDatabase();
  {
    TORVTable t;
    query_test::CreateSongs(t, "bench", false);
    db->Open();
    db->StartTransaction();
    t.Open();
    query_test::AppendSongs(t, rows, [](int i) { return query_test::Song{Name(i), Payload(i)}; });
    db->Commit();
    db->StartTransaction();
    query_test::DeleteSongs(t, 2);
    db->Commit();
    t.Close();
    // Table and database are both closed before the size is read and the compaction starts; the
    // block also destroys the table while its database still exists.
    db->Close();
  }
  const std::uintmax_t before = std::filesystem::file_size(file);
  const long syncs = bench::syncCalls;
  const auto t0 = std::chrono::steady_clock::now();
  db->CompactDatabase();
  const double seconds = Seconds(t0);
  return {seconds, bench::syncCalls - syncs, before, std::filesystem::file_size(file)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 90000;
  ORVMainInitialization();
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_rebuild.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> folderName(base.begin(), base.end());
  folderName.push_back('\0');
  if (!mkdtemp(folderName.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderName.data();
  const Outcome lite = Sqlite(folder + "/songs.sqlite", rows);
  const Outcome ours = Ours(folder + "/songs.orv", rows);
  std::printf("compact %d rows, half deleted (1 thread each; syncs sqlite %ld, ours %ld)  sqlite VACUUM %8.3f s  "
              "ours %8.3f s  ratio %.2f (target >= 0.50)\n",
              rows, lite.syncs, ours.syncs, lite.seconds, ours.seconds, lite.seconds / ours.seconds);
  std::printf("  sizes before/after              sqlite %ju / %ju bytes  ours %ju / %ju bytes\n", lite.before,
              lite.after, ours.before, ours.after);
  std::printf("  fdatasync/fsync calls           sqlite %ld  ours %ld\n", lite.syncs, ours.syncs);
  ORVMainFinalization();
  std::filesystem::remove_all(folder);
  return 0;
}
