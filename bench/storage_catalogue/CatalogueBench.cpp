// The MP3 catalogue's workload on our engine against SQLite's C API, with
// the program's table (VIEWNAME and FILENAME strings of 1024 bytes,
// DEALCODE of 10, no index; one record per 4 KiB page on our side) and a
// rowid table of three TEXT columns with prepared statements on SQLite's:
//   1. appends, each committed at once (SQLite: one transaction per row,
//      synchronous=FULL, journal_mode=DELETE), with the syncs per append;
//   2. a filter on DEALCODE with its record count and a walk of its records,
//      and Locates on VIEWNAME ignoring case (90 % hits), with the default
//      cache;
//   3. the same filter with the page cache capped at 1000 pages, against a
//      plain pread of the file's pages;
//   4. the peak memory of a process that builds and reads a catalogue of
//      100,000 records (one transaction on each side), beside SQLite's.
//
// Usage: bench_storage_catalogue [records]   (default 10000)
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "db/query/ORVMain.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

// --- Counting the syncs of both engines -------------------------------------------------

namespace {
std::atomic<long> syncCount{0};
}

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  ++syncCount;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
  ++syncCount;
  return real(fd);
}

namespace {

using localtest::Table;

constexpr char TableName[] = "Table-mp3s";
constexpr int kLocates = 100;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Row {
  std::string viewName, fileName, dealCode;
};

std::vector<Row> Catalogue(std::size_t count) {
  std::mt19937 rng(58);
  const std::string folder = "/home/dealer/.local/share/kv58mp3man/Music/Catalogue/Incoming/";
  std::vector<Row> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Artist %03u - Title %04zu", static_cast<unsigned>(rng() % 1000), i);
    char code[16];
    std::snprintf(code, sizeof code, "DEALER%04u", static_cast<unsigned>(rng() % 20));
    rows[i] = {name, folder + "MUSIC/" + name + ".mp3", rng() % 2 ? "0000000000" : code};
  }
  return rows;
}

// The names to Locate: 90 % existing ones at random positions, upper-cased
// (the search ignores case), then misses.
std::vector<std::string> LocateNames(const std::vector<Row>& rows) {
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int i = 0; i < kLocates; ++i) {
    std::string name = i % 10 == 9 ? "Nobody - Nothing " + std::to_string(i) : rows[rng() % rows.size()].viewName;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

constexpr char kFilterCode[] = "DEALER0005";

// --- Ours ---------------------------------------------------------------------------------------

std::unique_ptr<TORVLocalSession> Session(const std::string& file) {
  return localtest::NewSession("mp3s", file, {.SessionName = "Default", .Exclusive = true});
}

void CreateCatalogue(const std::string& file) {
  auto session = Session(file);
  session->CreateDatabase();
  session->SetConnected(true);
  TORVFieldDefs defs;
  localtest::CatalogueFields(defs);
  Table(*session, TableName).Create(defs);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

struct Reads {
  double filter = 0, locate = 0;
  std::int64_t count = 0, walked = 0, found = 0;
};

// The filter with its count and a walk reading every field, then the
// Locates, on an open table.
Reads ReadOurs(Table& t, const std::vector<std::string>& names) {
  Reads r;
  auto start = std::chrono::steady_clock::now();
  t.cursor.ActivateFilters(std::string("DEALCODE = '") + kFilterCode + "'", {});
  r.count = t.cursor.GetRecordCount();
  std::size_t bytes = 0;
  for (bool ok = t.First(); ok; ok = t.Next()) {
    ++r.walked;
    bytes += t.Str(0).size() + t.Str(1).size() + t.Str(2).size();
  }
  t.cursor.DeactivateFilters();
  r.filter = Seconds(start);
  Check(bytes > 0, "walk");
  start = std::chrono::steady_clock::now();
  for (const std::string& name : names) r.found += t.cursor.Locate("VIEWNAME", Variant(name), {.CaseInsensitive = true});
  r.locate = Seconds(start);
  return r;
}

// --- SQLite ----------------------------------------------------------------------------------------

void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

sqlite3* OpenSqlite(const std::string& file, bool create) {
  sqlite3* db = nullptr;
  SqlCheck(sqlite3_open(file.c_str(), &db), db);
  SqlCheck(sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), db);
  if (create) {
    SqlCheck(sqlite3_exec(db,
                          "PRAGMA page_size=4096;"
                          "CREATE TABLE t(viewname TEXT, filename TEXT, dealcode TEXT);",
                          nullptr, nullptr, nullptr),
             db);
  }
  return db;
}

void InsertSqlite(sqlite3* db, sqlite3_stmt* insert, const Row& row) {
  sqlite3_bind_text(insert, 1, row.viewName.data(), static_cast<int>(row.viewName.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, row.fileName.data(), static_cast<int>(row.fileName.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, row.dealCode.data(), static_cast<int>(row.dealCode.size()), SQLITE_STATIC);
  SqlCheck(sqlite3_step(insert), db);
  sqlite3_reset(insert);
}

Reads ReadSqlite(sqlite3* db, const std::vector<std::string>& names) {
  Reads r;
  sqlite3_stmt *count = nullptr, *walk = nullptr, *locate = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE dealcode = ?", -1, &count, nullptr), db);
  SqlCheck(sqlite3_prepare_v2(db, "SELECT viewname, filename, dealcode FROM t WHERE dealcode = ? ORDER BY rowid", -1,
                              &walk, nullptr),
           db);
  SqlCheck(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE viewname = ?1 COLLATE NOCASE LIMIT 1", -1, &locate,
                              nullptr),
           db);
  auto start = std::chrono::steady_clock::now();
  sqlite3_bind_text(count, 1, kFilterCode, -1, SQLITE_STATIC);
  SqlCheck(sqlite3_step(count), db);
  r.count = sqlite3_column_int64(count, 0);
  sqlite3_bind_text(walk, 1, kFilterCode, -1, SQLITE_STATIC);
  std::size_t bytes = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    ++r.walked;
    for (int c = 0; c < 3; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(walk, c));
  }
  r.filter = Seconds(start);
  Check(bytes > 0, "sqlite walk");
  start = std::chrono::steady_clock::now();
  for (const std::string& name : names) {
    sqlite3_bind_text(locate, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    r.found += sqlite3_step(locate) == SQLITE_ROW;
    sqlite3_reset(locate);
  }
  r.locate = Seconds(start);
  for (auto* s : {count, walk, locate}) sqlite3_finalize(s);
  return r;
}

// --- Plain reads of the file's pages ------------------------------------------------------------

double PreadAllPages(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "open for pread");
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  std::vector<char> page(4096);
  volatile char sink = 0;
  const double seconds = bench::BestOfThree([&] {
    for (std::int64_t offset = 0; offset + 4096 <= size; offset += 4096) {
      Check(::pread(fd, page.data(), page.size(), offset) == 4096, "pread");
      sink = static_cast<char>(sink + page[100]);
    }
  });
  ::close(fd);
  return seconds;
}

// --- Peak memory in a child process -----------------------------------------------------------------

template <typename Body>
long PeakKiBOfChild(Body body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child");
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-catalogue-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ours = dir + "/mp3s1.orv", theirs = dir + "/mp3s1.sqlite";
  const std::vector<Row> rows = Catalogue(count);
  const std::vector<std::string> names = LocateNames(rows);

  // 1. Appends, each committed at once.
  CreateCatalogue(ours);
  double oursAppend = 0, sqliteAppend = 0;
  long oursSyncs = 0, sqliteSyncs = 0;
  {
    auto session = Session(ours);
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    syncCount = 0;
    auto start = std::chrono::steady_clock::now();
    for (const Row& row : rows) Check(t.Append({row.viewName, row.fileName, row.dealCode}) == 0, "append");
    oursAppend = Seconds(start);
    oursSyncs = syncCount;
  }
  {
    sqlite3* db = OpenSqlite(theirs, true);
    sqlite3_stmt* insert = nullptr;
    SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr), db);
    syncCount = 0;
    auto start = std::chrono::steady_clock::now();
    for (const Row& row : rows) InsertSqlite(db, insert, row);
    sqliteAppend = Seconds(start);
    sqliteSyncs = syncCount;
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  // 2. Filter and Locate, default cache.
  Reads oursReads, sqliteReads, cappedReads;
  {
    auto session = Session(ours);
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    ReadOurs(t, names);  // warm the cache as the program's session would be
    oursReads = ReadOurs(t, names);
  }
  {
    sqlite3* db = OpenSqlite(theirs, false);
    ReadSqlite(db, names);
    sqliteReads = ReadSqlite(db, names);
    sqlite3_close(db);
  }
  // 3. The cache capped at 1000 pages.
  {
    auto session = Session(ours);
    auto* databaseData = dynamic_cast<TORVDiskDatabaseData*>(session->FindOrCreateDatabaseData());
    Check(databaseData != nullptr, "disk database data");
    databaseData->FCacheCapacity = 1000;
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    ReadOurs(t, names);
    cappedReads = ReadOurs(t, names);
  }
  const double pread = PreadAllPages(ours);
  const auto oursSize = std::filesystem::file_size(ours), sqliteSize = std::filesystem::file_size(theirs);

  std::printf("catalogue of %zu records; filter on DEALCODE = '%s' (%lld records), %d Locates on VIEWNAME\n", count,
              kFilterCode, static_cast<long long>(oursReads.count), kLocates);
  Check(oursReads.count == sqliteReads.count && oursReads.walked == sqliteReads.walked &&
            oursReads.found == sqliteReads.found,
        "both engines give the same answers");
  std::printf("%-34s %12s %12s %8s\n", "", "ours", "sqlite", "ratio");
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "appends per second, each committed", count / oursAppend,
              count / sqliteAppend, sqliteAppend / oursAppend);
  std::printf("%-34s %12.2f %12.2f\n", "syncs per append", double(oursSyncs) / count, double(sqliteSyncs) / count);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "filter + count + walk, s", oursReads.filter, sqliteReads.filter,
              sqliteReads.filter / oursReads.filter);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "Locate, s", oursReads.locate, sqliteReads.locate,
              sqliteReads.locate / oursReads.locate);
  std::printf("%-34s %12.4f\n", "filter, cache of 1000 pages, s", cappedReads.filter);
  std::printf("%-34s %12.4f %12s %8.2f  (ours / pread)\n", "pread of every page of the file, s", pread, "",
              cappedReads.filter / pread);
  std::printf("%-34s %12llu %12llu\n", "file size, bytes", static_cast<unsigned long long>(oursSize),
              static_cast<unsigned long long>(sqliteSize));
  std::printf("(ratio = sqlite time / our time; above 1 means we are faster)\n");

  // 4. Peak memory with 100,000 records: of a process that builds the
  // catalogue (one transaction on each side), and of one that opens it,
  // filters and Locates, as the program does at every start.
  const std::vector<Row> big = Catalogue(100000);
  const std::vector<std::string> bigNames(names.begin(), names.begin() + 10);
  const std::string bigOurs = dir + "/big.orv", bigTheirs = dir + "/big.sqlite";
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const long oursBuild = PeakKiBOfChild([&] {
    CreateCatalogue(bigOurs);
    auto session = Session(bigOurs);
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    session->StartTransaction();
    for (const Row& row : big) Check(t.Append({row.viewName, row.fileName, row.dealCode}) == 0, "append");
    session->Commit(true);
  });
  const long sqliteBuild = PeakKiBOfChild([&] {
    sqlite3* db = OpenSqlite(bigTheirs, true);
    sqlite3_stmt* insert = nullptr;
    SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr), db);
    SqlCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const Row& row : big) InsertSqlite(db, insert, row);
    SqlCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  });
  const long oursRead = PeakKiBOfChild([&] {
    auto session = Session(bigOurs);
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    ReadOurs(t, bigNames);
  });
  const long sqliteRead = PeakKiBOfChild([&] {
    sqlite3* db = OpenSqlite(bigTheirs, false);
    ReadSqlite(db, bigNames);
    sqlite3_close(db);
  });
  std::printf("peak memory with 100,000 records, KiB (each process starts from this one's %ld KiB):\n",
              self.ru_maxrss);
  std::printf("%-34s %12ld %12ld\n", "  building, one transaction", oursBuild, sqliteBuild);
  std::printf("%-34s %12ld %12ld\n", "  opening, filter, 10 Locates", oursRead, sqliteRead);
  std::filesystem::remove_all(dir);
  return 0;
}
