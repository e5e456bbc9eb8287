// The table component against SQLite's C API, the same rows on both sides:
//   1. 10,000 FindKey on a 100,000-row table indexed on K (SQLite: a
//      prepared SELECT * ... WHERE k = ? on an index), reading the record;
//   2. 10,000 SetRange over 100 keys with its RecordCount (SQLite: SELECT
//      count(*) ... WHERE k BETWEEN ? AND ?);
//   3. RestructureTable adding a column to 100,000 rows in "MEMORY"
//      (SQLite: the rebuild in one transaction in an in-memory database);
//   4. the same on a disk table of 2,000 rows (SQLite: a transaction per
//      copied row, synchronous=FULL, journal_mode=DELETE), with both sides'
//      fdatasync counts;
//   5. CopyTable of 100,000 rows of three 40-byte texts with one index into
//      "MEMORY" (SQLite: into an attached :memory: database, a prepared
//      SELECT feeding a prepared INSERT row by row, one transaction);
//   6. CopyTable of 2,000 such rows into another file, a commit per row
//      (SQLite: a transaction per row, synchronous=FULL,
//      journal_mode=DELETE), with both sides' fdatasync counts;
//   7. ExportToSQL with data of the 100,000 rows into memory (SQLite: the
//      sqlite3 shell's .dump of the same table to /dev/null, the shell's
//      start included).
// Prints SQLite's time / ours for each (above 1: we are faster) and, for the
// workloads that write (3 to 6), both sides' fsync/fdatasync counts. Both
// sides run on one thread.
//
// Usage: bench_table
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Stream.h"

namespace {

// Fills identical rows into SQLite and into our table component, times one operation on both sides
// and prints the ratio. main runs the workloads one after another in one temporary folder; each
// finishes and closes the SQLite side before it sets up ours. Filling the tables stays outside the
// timed stretches, and sync figures are differences of the shared counter bench::syncCalls taken
// around them. The order of the calls matters: ScriptExport reads the two files that
// CopyIntoMemory leaves in the folder.
constexpr int kRows = 100000;
constexpr int kProbes = 10000;
constexpr int kDiskRows = 2000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One check serves exec, prepare and step: the first two report SQLITE_OK, while a successful step
// reports SQLITE_ROW or SQLITE_DONE. Other codes end the process, so no time is printed for a
// failed statement.
void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) { SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

// Multiplying by 7919 modulo the prime 100003 scatters the numbers without repeats for k below
// 100003: k = 13 gives 102947 % 100003 = 2944. The largest product here, 99999 * 7919, still fits
// in an int.
std::string NameOf(int k) { return "name of record " + std::to_string(k * 7919 % 100003); }

// Keys 0..rows-1 in a shuffled order, so the index is built as it grows.
std::vector<int> Keys(int rows) {
  std::vector<int> keys(rows);
  for (int i = 0; i < rows; ++i) keys[i] = i;
  // The generator is seeded afresh with a constant, so two calls with the same row count return
  // the same order, and both engines receive identical insert sequences.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(58));
  return keys;
}

// One workload's line; `sqliteSyncs` and `ourSyncs` are the fsync/fdatasync
// calls each side made, or -1 where the workload writes nothing.
void Report(const char* what, double sqlite, double ours, long sqliteSyncs = -1, long ourSyncs = -1) {
  // The ratio is SQLite's time over ours: 0.300 s against 0.100 s prints 3.00.
  std::printf("%-58s sqlite %8.3f s  ours %8.3f s  ratio %.2f", what, sqlite, ours, sqlite / ours);
  // The first count alone decides whether syncs are printed, so callers pass both counts or
  // neither.
  if (sqliteSyncs >= 0) std::printf("  sqlite %ld syncs, ours %ld syncs", sqliteSyncs, ourSyncs);
  std::printf("\n");
}

// --- SQLite ------------------------------------------------------------------------------

sqlite3* SqliteWithRows(const std::string& file, int rows, bool index) {
  sqlite3* db = nullptr;
  SqlCheck(sqlite3_open(file.c_str(), &db), db);
  Exec(db, "CREATE TABLE kv (k INTEGER, name TEXT, v INTEGER)");
  // The index exists before the first row, so its upkeep is part of each insert, as it is in
  // OurTable.
  if (index) Exec(db, "CREATE INDEX byk ON kv (k)");
  // One transaction around the fill avoids a commit, with its syncs, per row.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO kv VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  for (int k : Keys(rows)) {
    const std::string name = NameOf(k);
    sqlite3_bind_int(insert, 1, k);
    // SQLITE_TRANSIENT makes SQLite take its own copy. The binding survives the reset below, while
    // name is destroyed at the end of each pass.
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, k * 3);
    SqlCheck(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  // The connection is handed over open; the caller has to close it.
  return db;
}

// --- Ours ---------------------------------------------------------------------------------

std::unique_ptr<TORVTable> OurTable(const std::string& databaseName, int rows, bool index) {
  // Builds the counterpart of SqliteWithRows and returns the table still open. The database named
  // here must already be set up by the caller, unless the name is "MEMORY".
  auto t = std::make_unique<TORVTable>();
  t->SetDatabaseName(databaseName);
  t->SetTableName("KV");
  t->FieldDefs().Add("K", ftInteger);
  t->FieldDefs().Add("NAME", ftString, 40);
  t->FieldDefs().Add("V", ftInteger);
  // The definition has to be in place before CreateTable, which builds the table from these lists.
  if (index) t->IndexDefs().Add("BYK", "K", 0);
  t->CreateTable();
  // Makes K the active order, on which KeySearch's FindKey and SetRange depend.
  if (index) t->SetIndexName("BYK");
  t->Open();
  TORVDatabase* database = t->Database();
  // An explicit transaction is used when the table belongs to a connected database with a file
  // behind it. Otherwise the rows are posted one by one without it.
  const bool transaction = database && database->Connected() && !database->DatabaseFileName().empty();
  if (transaction) database->StartTransaction();
  for (int k : Keys(rows)) {
    t->Append();
    // Fields are addressed by position, in the order they were added to FieldDefs: 0 is K, 1 is
    // NAME, 2 is V.
    t->Fields()[0]->SetAsInteger(k);
    t->Fields()[1]->SetAsString(NameOf(k));
    t->Fields()[2]->SetAsInteger(k * 3);
    t->Post();
  }
  if (transaction) database->Commit();
  return t;
}

void KeySearch(const std::string& folder) {
  std::mt19937 rng(7);
  std::vector<int> probes(kProbes);
  // Probes lie in 0..99999, all of which are stored keys, so every lookup should hit. Both engines
  // use this same list.
  for (int& p : probes) p = static_cast<int>(rng() % kRows);

  sqlite3* lite = SqliteWithRows(folder + "/kv.sqlite", kRows, true);
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* count = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "SELECT * FROM kv WHERE k = ?", -1, &find, nullptr), lite);
  SqlCheck(sqlite3_prepare_v2(lite, "SELECT count(*) FROM kv WHERE k BETWEEN ? AND ?", -1, &count, nullptr), lite);
  // Sums name lengths and range counts. Our side builds the same sum, which proves the answers
  // equal in total and keeps the results in use.
  long checksum = 0;
  auto start = std::chrono::steady_clock::now();
  for (int k : probes) {
    sqlite3_bind_int(find, 1, k);
    if (sqlite3_step(find) == SQLITE_ROW) checksum += sqlite3_column_bytes(find, 1);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(find);
  }
  const double liteFind = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int k : probes) {
    sqlite3_bind_int(count, 1, k);
    // BETWEEN includes both ends, so k to k + 99 spans 100 keys. Near the top fewer exist: k =
    // 99950 finds the 50 keys up to 99999.
    sqlite3_bind_int(count, 2, k + 99);
    if (sqlite3_step(count) == SQLITE_ROW) checksum += sqlite3_column_int(count, 0);
    sqlite3_reset(count);
  }
  const double liteRange = Seconds(start);
  // Both statements must be finalized first, since sqlite3_close refuses to close a connection
  // that still has open ones.
  sqlite3_finalize(find);
  sqlite3_finalize(count);
  sqlite3_close(lite);

  TORVDatabase database;
  database.SetDatabaseName("bench");
  database.SetDatabaseFileName(folder + "/kv.orv");
  database.CreateDatabase();
  database.SetExclusive(true);
  database.Open();
  // The table finds its database by the name set above. Being declared after it, the table is also
  // destroyed before it.
  auto t = OurTable("bench", kRows, true);
  long ours = 0;
  start = std::chrono::steady_clock::now();
  for (int k : probes)
    if (t->FindKey({Variant(k)})) ours += static_cast<long>(t->Fields()[1]->AsString().size());
  const double ourFind = Seconds(start);
  start = std::chrono::steady_clock::now();
  // The ranges run after all the finds, so no FindKey above is made while a range is set.
  for (int k : probes) {
    t->SetRange({Variant(k)}, {Variant(k + 99)});
    ours += t->RecordCount();
  }
  const double ourRange = Seconds(start);
  t->Close();
  // A mismatch is reported on stderr but does not stop the run; the times below are still printed.
  if (ours != checksum) std::fprintf(stderr, "results differ: sqlite %ld, ours %ld\n", checksum, ours);
  Report("10,000 FindKey on 100,000 indexed rows", liteFind, ourFind);
  Report("10,000 SetRange + RecordCount on 100,000 indexed rows", liteRange, ourRange);
}

void RestructureInMemory() {
  sqlite3* lite = SqliteWithRows(":memory:", kRows, false);
  // Read after the fill, so the difference taken later covers the rebuild alone.
  long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  // SQLite's side spells the rebuild out as create, copy, drop and rename. Inside one transaction
  // the swap takes effect as a whole, and existing rows get NULL in the new column.
  Exec(lite, "BEGIN");
  Exec(lite, "CREATE TABLE kv2 (k INTEGER, name TEXT, v INTEGER, extra INTEGER)");
  Exec(lite, "INSERT INTO kv2 SELECT k, name, v, NULL FROM kv");
  Exec(lite, "DROP TABLE kv");
  Exec(lite, "ALTER TABLE kv2 RENAME TO kv");
  Exec(lite, "COMMIT");
  const double liteTime = Seconds(start);
  const long liteSyncs = bench::syncCalls - syncs;
  sqlite3_close(lite);

  auto t = OurTable("MEMORY", kRows, false);
  // The table is closed and its new column declared before the clock starts, so the timing covers
  // just RestructureTable.
  t->Close();
  t->FieldDefs().Updated = false;
  t->FieldDefs().Update();
  t->RestructureFieldDefs().Add("EXTRA", aftInteger);
  syncs = bench::syncCalls;
  start = std::chrono::steady_clock::now();
  if (!t->RestructureTable()) std::fprintf(stderr, "our restructure failed\n");
  const double ourTime = Seconds(start);
  const long ourSyncs = bench::syncCalls - syncs;
  // Removes the in-memory table after both readings are taken, so its cost is in neither figure.
  t->DeleteTable();
  Report("RestructureTable adding a column, 100,000 rows in MEMORY", liteTime, ourTime, liteSyncs, ourSyncs);
}

void RestructureOnDisk(const std::string& folder) {
  sqlite3* lite = SqliteWithRows(folder + "/small.sqlite", kDiskRows, false);
  // Set after the fill and outside a transaction, because SQLite does not change the journal mode
  // within one.
  Exec(lite, "PRAGMA synchronous=FULL");
  Exec(lite, "PRAGMA journal_mode=DELETE");
  long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  Exec(lite, "CREATE TABLE kv2 (k INTEGER, name TEXT, v INTEGER, extra INTEGER)");
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(lite, "SELECT k, name, v FROM kv", -1, &read, nullptr), lite);
  SqlCheck(sqlite3_prepare_v2(lite, "INSERT INTO kv2 VALUES (?, ?, ?, NULL)", -1, &insert, nullptr), lite);
  // The rows are first collected in memory so that the SELECT is finished before the inserts
  // begin. This reading is part of the timed work.
  std::vector<std::string> names;
  std::vector<std::pair<int, int>> numbers;
  while (sqlite3_step(read) == SQLITE_ROW) {
    numbers.push_back({sqlite3_column_int(read, 0), sqlite3_column_int(read, 2)});
    // The pointer from sqlite3_column_text is valid just until the next step, so the text is
    // copied into a string here.
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)));
  }
  sqlite3_finalize(read);
  for (std::size_t i = 0; i < names.size(); ++i) {
    sqlite3_bind_int(insert, 1, numbers[i].first);
    // SQLITE_STATIC saves a copy: names is not changed again and outlives the statement.
    sqlite3_bind_text(insert, 2, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, numbers[i].second);
    // No BEGIN is open here, so each step commits by itself. With the CREATE TABLE before and the
    // swap after, the 2,000 rows make 2,002 transactions.
    SqlCheck(sqlite3_step(insert), lite);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Drop and rename share a transaction, so the file never holds a state without a table named kv.
  Exec(lite, "BEGIN");
  Exec(lite, "DROP TABLE kv");
  Exec(lite, "ALTER TABLE kv2 RENAME TO kv");
  Exec(lite, "COMMIT");
  const double liteTime = Seconds(start);
  const long liteSyncs = bench::syncCalls - syncs;
  sqlite3_close(lite);

  TORVDatabase database;
  database.SetDatabaseName("small");
  database.SetDatabaseFileName(folder + "/small.orv");
  database.CreateDatabase();
  database.SetExclusive(true);
  database.Open();
  // OurTable fills the rows in one transaction; the clock starts well after that.
  auto t = OurTable("small", kDiskRows, false);
  t->Close();
  t->FieldDefs().Updated = false;
  t->FieldDefs().Update();
  t->RestructureFieldDefs().Add("EXTRA", aftInteger);
  syncs = bench::syncCalls;
  start = std::chrono::steady_clock::now();
  if (!t->RestructureTable()) std::fprintf(stderr, "our restructure failed\n");
  const double ourTime = Seconds(start);
  const long ourSyncs = bench::syncCalls - syncs;
  Report("RestructureTable adding a column, 2,000 rows on disk", liteTime, ourTime, liteSyncs, ourSyncs);
}

// --- Copy and script export --------------------------------------------------------------

// A 40-byte text: the key's digits padded with letters.
std::string Text40(int k, char tag) {
  // The remainder is below 1000003 and so has at most seven digits, which keeps the padding count
  // on the next line positive.
  std::string text = std::to_string(k * 7919 % 1000003);
  text.insert(0, 12 - text.size(), '0');
  // Twelve digits, the tag and 28 more characters make 41, and the cut below drops the last one.
  // For k = 1 and tag 'a' the result is "000000007919a padding text of forty byte".
  text += std::string(1, tag) + " padding text of forty bytes";
  return text.substr(0, 40);
}

std::unique_ptr<TORVTable> OurTextTable(const std::string& databaseName, int rows) {
  // Unlike OurTable, this returns the table closed, and it never selects BYA as the active order;
  // the index is still defined for the copy to carry.
  auto t = std::make_unique<TORVTable>();
  t->SetDatabaseName(databaseName);
  t->SetTableName("TEXTS");
  t->FieldDefs().Add("A", ftString, 40);
  t->FieldDefs().Add("B", ftString, 40);
  t->FieldDefs().Add("C", ftString, 40);
  t->IndexDefs().Add("BYA", "A", 0);
  t->CreateTable();
  t->Open();
  TORVDatabase* database = t->Database();
  const bool transaction = database && !database->DatabaseFileName().empty();
  if (transaction) database->StartTransaction();
  for (int k : Keys(rows)) {
    t->Append();
    // The three texts of a row differ just in the tag after the digits. SqliteTextTable derives
    // the same tags from the column number.
    t->Fields()[0]->SetAsString(Text40(k, 'a'));
    t->Fields()[1]->SetAsString(Text40(k, 'b'));
    t->Fields()[2]->SetAsString(Text40(k, 'c'));
    t->Post();
  }
  if (transaction) database->Commit();
  t->Close();
  return t;
}

void SqliteTextTable(sqlite3* db, const char* schema, int rows) {
  Exec(db, std::string("CREATE TABLE ") + schema + "texts (a TEXT, b TEXT, c TEXT)");
  // SQLite takes the schema prefix on the index name, not on the table after ON; the table is
  // looked up in the index's own schema.
  Exec(db, std::string("CREATE INDEX ") + schema + "bya ON texts (a)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + schema + "texts VALUES (?, ?, ?)").c_str(), -1,
                              &insert, nullptr),
           db);
  for (int k : Keys(rows)) {
    for (int c = 0; c < 3; ++c) {
      const std::string text = Text40(k, static_cast<char>('a' + c));
      // Parameters count from 1, hence c + 1. The text lives for one pass of this inner loop, so
      // SQLite has to copy it before the step.
      sqlite3_bind_text(insert, c + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    SqlCheck(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

// Copies `from` into `to` (a table of the same columns made beforehand) a
// row at a time: a prepared SELECT feeding a prepared INSERT; with
// `transactionPerRow` each INSERT commits alone, else one transaction.
void SqliteCopyRows(sqlite3* db, const std::string& from, const std::string& to, bool transactionPerRow) {
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, ("SELECT a, b, c FROM " + from).c_str(), -1, &read, nullptr), db);
  SqlCheck(sqlite3_prepare_v2(db, ("INSERT INTO " + to + " VALUES (?, ?, ?)").c_str(), -1, &insert, nullptr), db);
  // Without this BEGIN the connection stays in autocommit mode, and each INSERT below becomes a
  // transaction of its own.
  if (!transactionPerRow) Exec(db, "BEGIN");
  while (sqlite3_step(read) == SQLITE_ROW) {
    // The column pointers belong to the SELECT's current row and expire at its next step, so the
    // values are bound as copies.
    for (int c = 0; c < 3; ++c)
      sqlite3_bind_text(insert, c + 1, reinterpret_cast<const char*>(sqlite3_column_text(read, c)),
                        sqlite3_column_bytes(read, c), SQLITE_TRANSIENT);
    SqlCheck(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  if (!transactionPerRow) Exec(db, "COMMIT");
  sqlite3_finalize(read);
  sqlite3_finalize(insert);
}

void CopyIntoMemory(const std::string& folder) {
  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/texts.sqlite").c_str(), &lite), lite);
  SqliteTextTable(lite, "", kRows);
  Exec(lite, "ATTACH DATABASE ':memory:' AS mem");
  long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  // Creating the target table and its index is inside the timed part, since CopyTable also has to
  // make its target.
  Exec(lite, "CREATE TABLE mem.texts (a TEXT, b TEXT, c TEXT)");
  Exec(lite, "CREATE INDEX mem.bya ON texts (a)");
  SqliteCopyRows(lite, "main.texts", "mem.texts", false);
  const double liteTime = Seconds(start);
  const long liteSyncs = bench::syncCalls - syncs;
  sqlite3_close(lite);

  TORVDatabase database;
  database.SetDatabaseName("texts");
  database.SetDatabaseFileName(folder + "/texts.orv");
  database.CreateDatabase();
  database.SetExclusive(true);
  database.Open();
  // Source rows are committed and the table closed before the clock starts. Both source files stay
  // in the folder for ScriptExport.
  auto t = OurTextTable("texts", kRows);
  syncs = bench::syncCalls;
  start = std::chrono::steady_clock::now();
  t->CopyTable("COPY", "MEMORY");
  const double ourTime = Seconds(start);
  const long ourSyncs = bench::syncCalls - syncs;
  Report("CopyTable into MEMORY, 100,000 rows of 3 x 40 bytes", liteTime, ourTime, liteSyncs, ourSyncs);
}

void CopyIntoAnotherFile(const std::string& folder) {
  sqlite3* lite = nullptr;
  SqlCheck(sqlite3_open((folder + "/few.sqlite").c_str(), &lite), lite);
  SqliteTextTable(lite, "", kDiskRows);
  SqlCheck(sqlite3_exec(lite, ("ATTACH DATABASE '" + folder + "/dest.sqlite' AS dest").c_str(), nullptr, nullptr,
                        nullptr),
           lite);
  // These settings belong to one schema each, so the main file and the attached one are both named
  // explicitly.
  Exec(lite, "PRAGMA main.synchronous=FULL");
  Exec(lite, "PRAGMA dest.synchronous=FULL");
  Exec(lite, "PRAGMA main.journal_mode=DELETE");
  Exec(lite, "PRAGMA dest.journal_mode=DELETE");
  long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  Exec(lite, "CREATE TABLE dest.texts (a TEXT, b TEXT, c TEXT)");
  Exec(lite, "CREATE INDEX dest.bya ON texts (a)");
  // Passing true gives 2,000 separate commits, set against CopyTable's commit per row.
  SqliteCopyRows(lite, "main.texts", "dest.texts", true);
  const double liteTime = Seconds(start);
  const long liteSyncs = bench::syncCalls - syncs;
  sqlite3_close(lite);

  {
    // The target file is created ahead of the timing in a scope of its own, so this object is gone
    // when CopyTable opens the file by its path.
    TORVDatabase dest;
    dest.SetDatabaseName("dest");
    dest.SetDatabaseFileName(folder + "/dest.orv");
    dest.CreateDatabase();
  }
  TORVDatabase database;
  database.SetDatabaseName("few");
  database.SetDatabaseFileName(folder + "/few.orv");
  database.CreateDatabase();
  database.Open();
  auto t = OurTextTable("few", kDiskRows);
  syncs = bench::syncCalls;
  start = std::chrono::steady_clock::now();
  // The target is given as a file path, not a database name. The table can keep its name because
  // it goes into a different file.
  t->CopyTable("TEXTS", folder + "/dest.orv");
  const double ourTime = Seconds(start);
  const long ourSyncs = bench::syncCalls - syncs;
  Report("CopyTable of 2,000 rows into another file", liteTime, ourTime, liteSyncs, ourSyncs);
}

void ScriptExport(const std::string& folder) {
  // The shell's .dump of the table CopyIntoMemory made, output discarded.
  const std::string command = "sqlite3 " + folder + "/texts.sqlite .dump > /dev/null";
  auto start = std::chrono::steady_clock::now();
  // A nonzero status, as when the sqlite3 shell is not installed, ends the run here; its time
  // would measure nothing useful.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  const double liteTime = Seconds(start);

  // There is no CreateDatabase here: the file and its TEXTS table already exist from
  // CopyIntoMemory, whose own database object has been destroyed by now.
  TORVDatabase database;
  database.SetDatabaseName("texts");
  database.SetDatabaseFileName(folder + "/texts.orv");
  database.SetExclusive(true);
  database.Open();
  TORVTable t;
  t.SetDatabaseName("texts");
  t.SetTableName("TEXTS");
  t.ExportToSqlOptions().Data = true;
  // The script is gathered in memory, so our time includes no output file, much as the shell's
  // output is discarded.
  TStringStream script;
  start = std::chrono::steady_clock::now();
  t.ExportToSQL(script);
  const double ourTime = Seconds(start);
  // No sync counts are passed, so the line ends after the ratio.
  Report("ExportToSQL with data, 100,000 rows (sqlite3 .dump)", liteTime, ourTime);
}

}  // namespace

int main() {
  ORVMainInitialization();
  // An unset or empty TMPDIR falls back to /tmp.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_table.XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable array with a
  // terminating null, which a vector<char> provides.
  std::vector<char> folderName(base.begin(), base.end());
  folderName.push_back('\0');
  if (!mkdtemp(folderName.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderName.data();
  std::printf("bench_table: sqlite (the library and the sqlite3 shell) and ours each on 1 thread; ratio = sqlite time /\n"
              "our time, above 1 we are faster; syncs: the fsync/fdatasync calls, shown where the tables change\n");
  KeySearch(folder);
  RestructureInMemory();
  RestructureOnDisk(folder);
  CopyIntoMemory(folder);
  CopyIntoAnotherFile(folder);
  ScriptExport(folder);
  // The workloads' databases and tables are local to their functions, so they are all destroyed
  // before this runs.
  ORVMainFinalization();
  std::filesystem::remove_all(folder);
  return 0;
}
