// The dataset components on the catalogue database against SQLite's C API,
// in the same run:
//   open and close: the catalogue database opened exclusively through
//   TORVDatabase and closed again, 1000 times; SQLite opens its file
//   (sqlite3_open_v2), reads sqlite_master and closes it as often;
//   scan: First to Eof over 100,000 rows reading FieldByName().AsString
//   of three 40-byte string fields; SQLite steps a prepared SELECT and
//   copies the three texts;
//   Locate: 1,000 Locates on the unindexed VIEWNAME of the catalogue
//   layout over 10,000 rows; SQLite runs a full-scan SELECT per probe;
//   BLOB: 64 MiB written into a new record (posted, one commit) and read
//   back through the BLOB stream; SQLite writes and reads the same bytes
//   with incremental BLOB I/O (sqlite3_blob_write / _read) in one
//   transaction. Both sides sync their commit (SQLite's default FULL).
// Prints each time, the ratio SQLite / ours (above 1: we are faster) and
// the fsync/fdatasync calls one run of either side makes;
// the target is at most 2 times SQLite's time, a ratio of at least 0.5.
// Both run on this thread.
//
// Usage: bench_dataset [rounds]   (default 1000)
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDataSet.h"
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

// The dataset over one table of the database component, as the table
// component opens it.
class BenchTable : public TORVDataSet {
 public:
  BenchTable(const std::string& databaseName, const std::string& tableName) : TableName(tableName) {
    SetDatabaseName(databaseName);
  }
  ~BenchTable() override { CloseForDestruction(); }
  std::string TableName;

 protected:
  std::unique_ptr<TORVCursor> CreateHandle() override {
    auto cursor = std::make_unique<TORVLocalCursor>();
    cursor->FSession = FDatabase->Handle().get();
    cursor->FTableName = TableName;
    TORVFieldDefs fields;
    TORVIndexDefs indexes;
    TORVConstraintDefs constraints;
    cursor->OpenTableByFieldDefs(fields, indexes, constraints);
    return cursor;
  }
};

std::string Text(const char* prefix, int i, std::size_t width) {
  std::string s(prefix);
  s.append(std::to_string(i));
  s.resize(width, 'x');
  return s;
}

sqlite3* OpenSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    Fail("sqlite3_open_v2");
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sql);
  return st;
}

// A workload's best time of three runs and the fsync/fdatasync calls one
// run makes (both sides run in this process, so the count covers SQLite's).
struct Timed {
  double seconds;
  double syncs;
};

Timed Measure(const std::function<void()>& f) {
  const long before = bench::syncCalls;
  const double seconds = bench::BestOfThree(f);
  return {seconds, static_cast<double>(bench::syncCalls - before) / 3};
}

void Row(const std::string& name, const Timed& ours, const Timed& theirs) {
  std::printf("%-40s %10.4f %10.4f %8.2f   syncs %g / %g\n", name.c_str(), ours.seconds, theirs.seconds,
              theirs.seconds / ours.seconds, ours.syncs, theirs.syncs);
}

// A new database file `name`.orv in `dir`, open exclusively, holding the
// table `table` of the given fields.
std::unique_ptr<TORVDatabase> NewDatabase(const std::string& dir, const std::string& name, const std::string& table,
                                          const std::vector<std::pair<std::string, TORVAdvancedFieldType>>& fields,
                                          int size = 0) {
  auto database = std::make_unique<TORVDatabase>();
  database->SetDatabaseName(name);
  database->SetDatabaseFileName(dir + "/" + name + ".orv");
  database->FExclusive = true;
  database->CreateDatabase();
  database->Open();
  TORVFieldDefs defs;
  if (fields.empty())
    localtest::CatalogueFields(defs);
  for (const auto& [field, type] : fields) localtest::AddField(defs, field, type, type == aftString ? size : 0);
  localtest::Table(*database->Handle(), table).Create(defs);
  return database;
}

// Three 40-byte strings, 100,000 rows.
void Scan(const std::string& dir) {
  constexpr int Rows = 100000;
  auto database = NewDatabase(dir, "scan", "SCAN", {{"A", aftString}, {"B", aftString}, {"C", aftString}}, 40);
  BenchTable table("scan", "SCAN");
  table.Open();
  database->StartTransaction();
  for (int i = 0; i < Rows; ++i)
    table.AppendRecord({Variant(Text("a", i, 40)), Variant(Text("b", i, 40)), Variant(Text("c", i, 40))});
  database->Commit();
  sqlite3* db = OpenSqlite(dir + "/scan.sqlite");
  Exec(db, "CREATE TABLE scan (A TEXT, B TEXT, C TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO scan VALUES (?, ?, ?)");
  for (int i = 0; i < Rows; ++i) {
    std::string a = Text("a", i, 40), b = Text("b", i, 40), c = Text("c", i, 40);
    sqlite3_bind_text(insert, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, c.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");

  std::size_t oursBytes = 0, theirBytes = 0;
  const Timed ours = Measure([&] {
    oursBytes = 0;
    for (table.First(); !table.Eof(); table.Next())
      oursBytes += table.FieldByName("A")->AsString().size() + table.FieldByName("B")->AsString().size() +
                   table.FieldByName("C")->AsString().size();
  });
  sqlite3_stmt* select = Prepare(db, "SELECT A, B, C FROM scan");
  const Timed theirs = Measure([&] {
    theirBytes = 0;
    sqlite3_reset(select);
    while (sqlite3_step(select) == SQLITE_ROW)
      for (int col = 0; col < 3; ++col)
        theirBytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, col))).size();
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (oursBytes != theirBytes || oursBytes != std::size_t{Rows} * 120) Fail("scan read different rows");
  Row("scan 100,000 rows, 3 x AsString", ours, theirs);
}

// The catalogue layout, 10,000 rows, 1,000 probes on VIEWNAME.
void Locates(const std::string& dir) {
  constexpr int Rows = 10000, Probes = 1000;
  auto database = NewDatabase(dir, "locate", TableName, {});
  BenchTable table("locate", TableName);
  table.Open();
  auto name = [](int i) { return "Artist " + std::to_string(i) + " - Title " + std::to_string(i * 7919 % Rows); };
  database->StartTransaction();
  for (int i = 0; i < Rows; ++i)
    table.AppendRecord({Variant(name(i)), Variant("/music/" + std::to_string(i) + ".mp3"), Variant("0000000000")});
  database->Commit();
  sqlite3* db = OpenSqlite(dir + "/locate.sqlite");
  Exec(db, "CREATE TABLE mp3s (VIEWNAME TEXT, FILENAME TEXT, DEALCODE TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO mp3s VALUES (?, ?, '0000000000')");
  for (int i = 0; i < Rows; ++i) {
    std::string v = name(i), f = "/music/" + std::to_string(i) + ".mp3";
    sqlite3_bind_text(insert, 1, v.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, f.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");

  // Probes spread over the table; every tenth misses.
  auto probe = [&](int k) { return k % 10 == 9 ? std::string("missing") : name(k * 37 % Rows); };
  int oursFound = 0, theirFound = 0;
  const Timed ours = Measure([&] {
    oursFound = 0;
    for (int k = 0; k < Probes; ++k) oursFound += table.Locate("VIEWNAME", Variant(probe(k)), 0);
  });
  sqlite3_stmt* select = Prepare(db, "SELECT rowid FROM mp3s WHERE VIEWNAME = ? LIMIT 1");
  const Timed theirs = Measure([&] {
    theirFound = 0;
    for (int k = 0; k < Probes; ++k) {
      std::string v = probe(k);
      sqlite3_reset(select);
      sqlite3_bind_text(select, 1, v.c_str(), -1, SQLITE_TRANSIENT);
      theirFound += sqlite3_step(select) == SQLITE_ROW;
    }
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (oursFound != theirFound || oursFound != Probes * 9 / 10) Fail("locate found different records");
  Row("1,000 Locates on VIEWNAME, 10,000 rows", ours, theirs);
}

// 64 MiB written into a new record, then read.
void Blob(const std::string& dir) {
  constexpr std::int64_t Size = 64ll << 20, Chunk = 1 << 20;
  std::string chunk(static_cast<std::size_t>(Chunk), '\0');
  std::uint32_t seed = 7;
  chunk = bench::SampleFileBytes(static_cast<std::size_t>(Chunk), seed);
  auto database = NewDatabase(dir, "blob", "BLOBS", {{"ID", aftInteger}, {"DATA", aftBlob}});
  BenchTable table("blob", "BLOBS");
  table.Open();
  std::string back(static_cast<std::size_t>(Chunk), '\0');
  std::int64_t oursRead = 0;
  const Timed ours = Measure([&] {
    table.Append();
    {
      auto stream = table.CreateBlobStream(table.FieldByName("DATA"), bmWrite);
      for (std::int64_t at = 0; at < Size; at += Chunk) stream->WriteBuffer(chunk.data(), Chunk);
    }
    table.Post();
    auto stream = table.CreateBlobStream(table.FieldByName("DATA"), bmRead);
    oursRead = 0;
    for (std::int64_t n; (n = stream->Read(back.data(), Chunk)) > 0;) oursRead += n;
  });
  sqlite3* db = OpenSqlite(dir + "/blob.sqlite");
  Exec(db, "CREATE TABLE blobs (ID INTEGER PRIMARY KEY, DATA BLOB)");
  std::int64_t theirRead = 0;
  const Timed theirs = Measure([&] {
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO blobs (DATA) VALUES (zeroblob(67108864))");
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
    sqlite3_finalize(insert);
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "blobs", "DATA", sqlite3_last_insert_rowid(db), 1, &blob) != SQLITE_OK)
      Fail("sqlite3_blob_open");
    for (std::int64_t at = 0; at < Size; at += Chunk)
      if (sqlite3_blob_write(blob, chunk.data(), static_cast<int>(Chunk), static_cast<int>(at)) != SQLITE_OK)
        Fail("sqlite3_blob_write");
    sqlite3_blob_close(blob);
    Exec(db, "COMMIT");
    if (sqlite3_blob_open(db, "main", "blobs", "DATA", sqlite3_last_insert_rowid(db), 0, &blob) != SQLITE_OK)
      Fail("sqlite3_blob_open");
    theirRead = 0;
    for (std::int64_t at = 0; at < Size; at += Chunk) {
      if (sqlite3_blob_read(blob, back.data(), static_cast<int>(Chunk), static_cast<int>(at)) != SQLITE_OK)
        Fail("sqlite3_blob_read");
      theirRead += Chunk;
    }
    sqlite3_blob_close(blob);
  });
  sqlite3_close(db);
  if (oursRead != Size || theirRead != Size) Fail("blob sizes differ");
  Row("64 MiB BLOB written, then read", ours, theirs);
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

  const Timed oursTime = Measure([&] { OpenCloseOurs(ours, rounds); });
  const Timed sqliteTime = Measure([&] { OpenCloseSqlite(theirs, rounds); });

  std::printf("bench_dataset: one thread each; only the BLOB workload writes, and both sides sync its commit\n");
  std::printf("%-40s %10s %10s %8s   %s\n", "", "ours, s", "sqlite, s", "ratio", "syncs per run, ours / sqlite");
  Row("open exclusive + close, " + std::to_string(rounds) + "x", oursTime, sqliteTime);
  Scan(dir);
  Locates(dir);
  Blob(dir);
  ORVMainFinalization();
  std::filesystem::remove_all(dir);
  return 0;
}
