// The MP3 catalogue's workload on our engine against SQLite's C API, with
// the program's table (VIEWNAME and FILENAME strings of 1024 bytes,
// DEALCODE of 10, no index; one record per 4 KiB page on our side) and a
// rowid table of three TEXT columns with prepared statements on SQLite's.
// Both sides run on one thread; SQLite keeps synchronous=FULL.
//   1. appends, each committed at once, with the syncs per commit: SQLite
//      with its rollback journal (journal_mode=DELETE, like for like) and,
//      on a line of its own, with its write-ahead log (one sync a commit);
//   2. a filter on DEALCODE with its record count and a walk of its
//      records: cold (the first query of a fresh session) and warm (the
//      median of 50); then Locates on VIEWNAME ignoring case (90 % hits),
//      the median of 5 rounds; with the default cache on both sides;
//   3. the same filter with our page cache capped at 1000 pages, against a
//      plain pread of the file's pages;
//   4. the peak memory (VmHWM) of fresh processes (this program run again,
//      so no parent's memory is counted) that build a catalogue of 100,000
//      records in one transaction, and that open it, filter and Locate:
//      both sides at their default caches and at 1000 pages each.
//
// Usage: bench_storage_catalogue [records [cache pages]]   (default 10000,
// and our engine's default cache)
//        bench_storage_catalogue --reads [records]   (the filter and Locate
// lines alone, on catalogues built in one transaction)
//        bench_storage_catalogue --cache-sweep [records]   (how the default
// cache size is chosen; see CacheSweep)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

namespace {

using localtest::Table;

constexpr char TableName[] = "Table-mp3s";
constexpr int kLocates = 100, kWarmFilters = 50, kLocateRounds = 5;
constexpr std::size_t kBigCatalogue = 100000;
constexpr std::int32_t kCappedPages = 1000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  std::string viewName, fileName, dealCode;
};

// Row i of the catalogue, made from i alone, so that a process builds a
// catalogue one row at a time without holding it all.
Row CatalogueRow(std::size_t i) {
  std::uint64_t x = (i + 58) * 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<unsigned>(x >> 16);
  };
  static const std::string folder = "/home/dealer/.local/share/kv58mp3man/Music/Catalogue/Incoming/";
  char name[64];
  std::snprintf(name, sizeof name, "Artist %03u - Title %04zu", next() % 1000, i);
  char code[16];
  std::snprintf(code, sizeof code, "DEALER%04u", next() % 20);
  return {name, folder + "MUSIC/" + name + ".mp3", next() % 2 ? "0000000000" : code};
}

// The names to Locate in a catalogue of `count` rows: 90 % existing ones at
// random positions, upper-cased (the search ignores case), then misses.
std::vector<std::string> LocateNames(std::size_t count, int howMany) {
  std::vector<std::string> names;
  std::uint64_t x = 7;
  for (int i = 0; i < howMany; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::string name =
        i % 10 == 9 ? "Nobody - Nothing " + std::to_string(i) : CatalogueRow((x >> 33) % count).viewName;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

constexpr char kFilterCode[] = "DEALER0005";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// --- Ours ---------------------------------------------------------------------------------------

// A session of the file whose cache holds `cachePages` pages (-1: the
// engine's default).
std::unique_ptr<TORVLocalSession> Session(const std::string& file, std::int32_t cachePages = -1) {
  auto session = localtest::NewSession("mp3s", file, {.SessionName = "Default", .Exclusive = true});
  if (cachePages > 0) {
    auto* databaseData = dynamic_cast<TORVDiskDatabaseData*>(session->FindOrCreateDatabaseData());
    Check(databaseData != nullptr, "disk database data");
    databaseData->FCacheCapacity = cachePages;
  }
  return session;
}

void CreateCatalogue(const std::string& file) {
  auto session = Session(file);
  session->CreateDatabase();
  session->SetConnected(true);
  TORVFieldDefs defs;
  localtest::CatalogueFields(defs);
  Table(*session, TableName).Create(defs);
}

// What a filter or a round of Locates saw, compared between the engines.
struct Answer {
  double seconds = 0;
  std::int64_t count = 0, walked = 0, found = 0;
};

// The filter with its count and a walk reading every field.
Answer FilterOurs(Table& t) {
  Answer a;
  auto start = std::chrono::steady_clock::now();
  t.cursor.ActivateFilters(std::string("DEALCODE = '") + kFilterCode + "'", {});
  a.count = t.cursor.GetRecordCount();
  std::size_t bytes = 0;
  for (bool ok = t.First(); ok; ok = t.Next()) {
    ++a.walked;
    bytes += t.Str(0).size() + t.Str(1).size() + t.Str(2).size();
  }
  t.cursor.DeactivateFilters();
  a.seconds = Seconds(start);
  Check(bytes > 0, "walk");
  return a;
}

Answer LocateOurs(Table& t, const std::vector<std::string>& names) {
  Answer a;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& name : names) a.found += t.cursor.Locate("VIEWNAME", Variant(name), {.CaseInsensitive = true});
  a.seconds = Seconds(start);
  return a;
}

// --- SQLite ----------------------------------------------------------------------------------------

void SqlCheck(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) { SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

// `journal` "DELETE" or "WAL"; `cachePages` > 0 sets the cache size.
sqlite3* OpenSqlite(const std::string& file, bool create, const char* journal = "DELETE", std::int32_t cachePages = -1) {
  sqlite3* db = nullptr;
  SqlCheck(sqlite3_open(file.c_str(), &db), db);
  if (cachePages > 0) Exec(db, "PRAGMA cache_size=" + std::to_string(cachePages));
  if (create) Exec(db, "PRAGMA page_size=4096;");
  Exec(db, std::string("PRAGMA synchronous=FULL; PRAGMA journal_mode=") + journal);
  if (create) Exec(db, "CREATE TABLE t(viewname TEXT, filename TEXT, dealcode TEXT);");
  return db;
}

void InsertSqlite(sqlite3* db, sqlite3_stmt* insert, const Row& row) {
  sqlite3_bind_text(insert, 1, row.viewName.data(), static_cast<int>(row.viewName.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, row.fileName.data(), static_cast<int>(row.fileName.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, row.dealCode.data(), static_cast<int>(row.dealCode.size()), SQLITE_STATIC);
  SqlCheck(sqlite3_step(insert), db);
  sqlite3_reset(insert);
}

// Fills the open SQLite catalogue with `count` records in one transaction.
void BuildSqlite(sqlite3* db, std::size_t count) {
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr), db);
  Exec(db, "BEGIN");
  for (std::size_t i = 0; i < count; ++i) InsertSqlite(db, insert, CatalogueRow(i));
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
}

struct SqliteReader {
  explicit SqliteReader(sqlite3* db) : db(db) {
    SqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE dealcode = ?", -1, &count, nullptr), db);
    SqlCheck(sqlite3_prepare_v2(db, "SELECT viewname, filename, dealcode FROM t WHERE dealcode = ? ORDER BY rowid",
                                -1, &walk, nullptr),
             db);
    SqlCheck(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE viewname = ?1 COLLATE NOCASE LIMIT 1", -1, &locate,
                                nullptr),
             db);
  }
  ~SqliteReader() {
    for (auto* s : {count, walk, locate}) sqlite3_finalize(s);
  }
  Answer Filter() {
    Answer a;
    auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(count, 1, kFilterCode, -1, SQLITE_STATIC);
    SqlCheck(sqlite3_step(count), db);
    a.count = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    sqlite3_bind_text(walk, 1, kFilterCode, -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      ++a.walked;
      for (int c = 0; c < 3; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(walk, c));
    }
    sqlite3_reset(walk);
    a.seconds = Seconds(start);
    Check(bytes > 0, "sqlite walk");
    return a;
  }
  Answer Locate(const std::vector<std::string>& names) {
    Answer a;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      sqlite3_bind_text(locate, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      a.found += sqlite3_step(locate) == SQLITE_ROW;
      sqlite3_reset(locate);
    }
    a.seconds = Seconds(start);
    return a;
  }
  sqlite3* db;
  sqlite3_stmt *count = nullptr, *walk = nullptr, *locate = nullptr;
};

// --- Reads measured on both sides ---------------------------------------------------------------

struct Reads {
  Answer cold, warm, locate;
};

// Cold: the first filter of a fresh session; warm: the median of
// kWarmFilters more; Locate: the median of kLocateRounds rounds.
template <typename Filter, typename Locate>
Reads Measure(Filter filter, Locate locate) {
  Reads r;
  r.cold = filter();
  std::vector<double> times;
  for (int i = 0; i < kWarmFilters; ++i) {
    r.warm = filter();
    times.push_back(r.warm.seconds);
  }
  r.warm.seconds = Median(times);
  times.clear();
  for (int i = 0; i < kLocateRounds; ++i) {
    r.locate = locate();
    times.push_back(r.locate.seconds);
  }
  r.locate.seconds = Median(times);
  return r;
}

Reads ReadOurs(const std::string& file, const std::vector<std::string>& names, std::int32_t cachePages) {
  auto session = Session(file, cachePages);
  session->SetConnected(true);
  Table t(*session, TableName);
  t.Open(true);
  return Measure([&] { return FilterOurs(t); }, [&] { return LocateOurs(t, names); });
}

Reads ReadSqlite(const std::string& file, const std::vector<std::string>& names) {
  sqlite3* db = OpenSqlite(file, false);
  Reads r;
  {
    SqliteReader reader(db);
    r = Measure([&] { return reader.Filter(); }, [&] { return reader.Locate(names); });
  }
  sqlite3_close(db);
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

// --- Peak memory of a fresh process ---------------------------------------------------------------

// This process's high-water mark of resident memory, KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The child's work (argv: --peak ours|sqlite build|read FILE CACHEPAGES):
// builds a catalogue of kBigCatalogue records in one transaction, or opens
// it, filters and makes 10 Locates; prints its peak memory.
int PeakChild(const std::string& side, const std::string& task, const std::string& file, std::int32_t cachePages) {
  const bool build = task == "build";
  if (side == "ours") {
    ORVMainInitialization();
    if (build) CreateCatalogue(file);
    auto session = Session(file, cachePages);
    session->SetConnected(true);
    Table t(*session, TableName);
    t.Open(true);
    if (build) {
      session->StartTransaction();
      for (std::size_t i = 0; i < kBigCatalogue; ++i) {
        const Row row = CatalogueRow(i);
        Check(t.Append({row.viewName, row.fileName, row.dealCode}) == 0, "append");
      }
      session->Commit(true);
    } else {
      FilterOurs(t);
      LocateOurs(t, LocateNames(kBigCatalogue, 10));
    }
  } else {
    sqlite3* db = OpenSqlite(file, build, "DELETE", cachePages);
    if (build) {
      BuildSqlite(db, kBigCatalogue);
    } else {
      SqliteReader reader(db);
      reader.Filter();
      reader.Locate(LocateNames(kBigCatalogue, 10));
    }
    sqlite3_close(db);
  }
  std::printf("%ld\n", PeakKiB());
  return 0;
}

// Runs this program again as a peak-memory child; its peak, KiB.
long PeakOfFreshProcess(const std::string& side, const std::string& task, const std::string& file,
                        std::int32_t cachePages) {
  const std::string out =
      bench::RunSelf("--peak " + side + " " + task + " '" + file + "' " + std::to_string(cachePages));
  long kib = -1;
  Check(std::sscanf(out.c_str(), "%ld", &kib) == 1, "peak child's output");
  return kib;
}

// --- Appends, each committed at once ------------------------------------------------------------

struct Appends {
  double seconds = 0;
  long syncs = 0;
};

Appends AppendOurs(const std::string& file, std::size_t count, std::int32_t cachePages) {
  CreateCatalogue(file);
  auto session = Session(file, cachePages);
  session->SetConnected(true);
  Table t(*session, TableName);
  t.Open(true);
  const long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const Row row = CatalogueRow(i);
    Check(t.Append({row.viewName, row.fileName, row.dealCode}) == 0, "append");
  }
  return {Seconds(start), bench::syncCalls - syncs};
}

Appends AppendSqlite(const std::string& file, std::size_t count, const char* journal) {
  sqlite3* db = OpenSqlite(file, true, journal);
  sqlite3_stmt* insert = nullptr;
  SqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr), db);
  const long syncs = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) InsertSqlite(db, insert, CatalogueRow(i));
  Appends a{Seconds(start), bench::syncCalls - syncs};
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return a;
}

// Fills a new catalogue with `count` records in one transaction.
void BuildOurs(const std::string& file, std::size_t count) {
  CreateCatalogue(file);
  auto session = Session(file);
  session->SetConnected(true);
  Table t(*session, TableName);
  t.Open(true);
  session->StartTransaction();
  for (std::size_t i = 0; i < count; ++i) {
    const Row row = CatalogueRow(i);
    Check(t.Append({row.viewName, row.fileName, row.dealCode}) == 0, "append");
  }
  session->Commit(true);
}

// How the default cache size is chosen: our reads of a catalogue of
// `count` records at several cache sizes, and the peak memory of a fresh
// process that opens it, filters and Locates; the smallest size that keeps
// the cold and warm filter and the Locates within 5 % of their best.
int CacheSweep(std::size_t count) {
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-cache-sweep-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/sweep.orv";
  BuildOurs(file, count);
  const std::vector<std::string> names = LocateNames(count, kLocates);
  const std::vector<std::int32_t> caps = {1000, 2000, 4000, 8000, 10000, 11000, 12288, 16384, 24576};
  std::vector<Reads> reads;
  std::printf("catalogue of %zu records (%llu bytes); our reads by cache size\n", count,
              static_cast<unsigned long long>(std::filesystem::file_size(file)));
  std::printf("%8s %12s %12s %12s %12s\n", "pages", "cold s", "warm s", "Locate s", "peak KiB");
  for (std::int32_t cap : caps) {
    reads.push_back(ReadOurs(file, names, cap));
    const long peak = PeakOfFreshProcess("ours", "read", file, cap);
    std::printf("%8d %12.4f %12.4f %12.4f %12ld\n", cap, reads.back().cold.seconds, reads.back().warm.seconds,
                reads.back().locate.seconds, peak);
  }
  auto best = [&](auto get) {
    double b = 1e9;
    for (const Reads& r : reads) b = std::min(b, get(r));
    return b;
  };
  const double cold = best([](const Reads& r) { return r.cold.seconds; });
  const double warm = best([](const Reads& r) { return r.warm.seconds; });
  const double locate = best([](const Reads& r) { return r.locate.seconds; });
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (reads[i].cold.seconds <= cold * 1.05 && reads[i].warm.seconds <= warm * 1.05 &&
        reads[i].locate.seconds <= locate * 1.05) {
      std::printf("smallest cache within 5%% of the best on all three: %d pages\n", caps[i]);
      break;
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}

void RatioLine(const char* what, double ours, double theirs, const char* target) {
  std::printf("%-40s %10.4f %10.4f %8.2f  %s\n", what, ours, theirs, theirs / ours, target);
}

// The reads alone (filter and Locate, default caches), on catalogues built
// in one transaction each: for profiling the read side without the minutes
// the committed appends take.
int ReadsOnly(std::size_t count) {
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-catalogue-reads-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ours = dir + "/reads.orv", theirs = dir + "/reads.sqlite";
  BuildOurs(ours, count);
  sqlite3* db = OpenSqlite(theirs, true);
  BuildSqlite(db, count);
  sqlite3_close(db);
  const std::vector<std::string> names = LocateNames(count, kLocates);
  const Reads oursReads = ReadOurs(ours, names, -1);
  const Reads sqliteReads = ReadSqlite(theirs, names);
  Check(oursReads.warm.count == sqliteReads.warm.count && oursReads.warm.walked == sqliteReads.warm.walked &&
            oursReads.locate.found == sqliteReads.locate.found,
        "both engines give the same answers");
  std::printf("catalogue of %zu records (ours %llu bytes, sqlite %llu)\n", count,
              static_cast<unsigned long long>(std::filesystem::file_size(ours)),
              static_cast<unsigned long long>(std::filesystem::file_size(theirs)));
  std::printf("%-40s %10s %10s %8s\n", "", "ours", "sqlite", "ratio");
  RatioLine("filter + count + walk, cold, s", oursReads.cold.seconds, sqliteReads.cold.seconds, "");
  RatioLine("filter + count + walk, warm median, s", oursReads.warm.seconds, sqliteReads.warm.seconds,
            "(target >= 1.0)");
  RatioLine("Locate, median of 5 rounds, s", oursReads.locate.seconds, sqliteReads.locate.seconds, "(target >= 1.0)");
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 6 && std::strcmp(argv[1], "--peak") == 0)
    return PeakChild(argv[2], argv[3], argv[4], static_cast<std::int32_t>(std::strtol(argv[5], nullptr, 10)));
  if (argc >= 2 && std::strcmp(argv[1], "--reads") == 0)
    return ReadsOnly(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000);
  if (argc >= 2 && std::strcmp(argv[1], "--cache-sweep") == 0)
    return CacheSweep(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000);
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const std::int32_t cachePages = argc > 2 ? static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)) : -1;
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-catalogue-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ours = dir + "/mp3s1.orv", theirs = dir + "/mp3s1.sqlite", theirsWal = dir + "/wal.sqlite";
  const std::vector<std::string> names = LocateNames(count, kLocates);

  // 1. Appends, each committed at once.
  const Appends oursAppend = AppendOurs(ours, count, cachePages);
  const Appends sqliteAppend = AppendSqlite(theirs, count, "DELETE");
  const Appends walAppend = AppendSqlite(theirsWal, count, "WAL");

  // 2. Filter and Locate, default caches (or ours as asked).
  const Reads oursReads = ReadOurs(ours, names, cachePages);
  const Reads sqliteReads = ReadSqlite(theirs, names);
  // 3. Our cache capped at 1000 pages.
  const Reads cappedReads = ReadOurs(ours, names, kCappedPages);
  const double pread = PreadAllPages(ours);
  const auto oursSize = std::filesystem::file_size(ours), sqliteSize = std::filesystem::file_size(theirs);

  std::printf("catalogue of %zu records; filter on DEALCODE = '%s' (%lld records), %d Locates on VIEWNAME\n", count,
              kFilterCode, static_cast<long long>(oursReads.warm.count), kLocates);
  if (cachePages > 0) std::printf("our cache: %d pages\n", cachePages);
  Check(oursReads.warm.count == sqliteReads.warm.count && oursReads.warm.walked == sqliteReads.warm.walked &&
            oursReads.locate.found == sqliteReads.locate.found && oursReads.cold.walked == oursReads.warm.walked,
        "both engines give the same answers");
  std::printf("(both sides 1 thread; sqlite synchronous=FULL; ratio = sqlite time / our time, above 1 we are faster)\n");
  std::printf("%-40s %10s %10s %8s\n", "", "ours", "sqlite", "ratio");
  RatioLine("appends, each committed, s", oursAppend.seconds, sqliteAppend.seconds, "(rollback journal)");
  std::printf("%-40s %10.2f %10.2f\n", "  syncs per commit", double(oursAppend.syncs) / count,
              double(sqliteAppend.syncs) / count);
  RatioLine("appends, each committed, s", oursAppend.seconds, walAppend.seconds, "(sqlite's write-ahead log)");
  std::printf("%-40s %10.2f %10.2f\n", "  syncs per commit", double(oursAppend.syncs) / count,
              double(walAppend.syncs) / count);
  RatioLine("filter + count + walk, cold, s", oursReads.cold.seconds, sqliteReads.cold.seconds, "");
  RatioLine("filter + count + walk, warm median, s", oursReads.warm.seconds, sqliteReads.warm.seconds,
            "(target >= 1.0)");
  RatioLine("Locate, median of 5 rounds, s", oursReads.locate.seconds, sqliteReads.locate.seconds, "(target >= 1.0)");
  std::printf("%-40s %10.4f %10s    cold %.4f\n", "filter, our cache 1000 pages, warm, s", cappedReads.warm.seconds, "",
              cappedReads.cold.seconds);
  std::printf("%-40s %10.4f %10s %8.2f  (our capped filter / pread)\n", "pread of every page of the file, s", pread, "",
              cappedReads.warm.seconds / pread);
  std::printf("%-40s %10llu %10llu\n", "file size, bytes", static_cast<unsigned long long>(oursSize),
              static_cast<unsigned long long>(sqliteSize));

  // 4. Peak memory of fresh processes with 100,000 records.
  const std::string bigOurs = dir + "/big.orv", bigTheirs = dir + "/big.sqlite";
  const long oursBuild = PeakOfFreshProcess("ours", "build", bigOurs, cachePages);
  const long sqliteBuild = PeakOfFreshProcess("sqlite", "build", bigTheirs, -1);
  const long oursRead = PeakOfFreshProcess("ours", "read", bigOurs, cachePages);
  const long sqliteRead = PeakOfFreshProcess("sqlite", "read", bigTheirs, -1);
  const long oursCapped = PeakOfFreshProcess("ours", "read", bigOurs, kCappedPages);
  const long sqliteCapped = PeakOfFreshProcess("sqlite", "read", bigTheirs, kCappedPages);
  std::printf("\npeak memory of a fresh process with %zu records, KiB (VmHWM):\n", kBigCatalogue);
  std::printf("%-40s %10s %10s %8s\n", "", "ours", "sqlite", "ours/sq");
  std::printf("%-40s %10ld %10ld %8.2f\n", "  building, one transaction, defaults", oursBuild, sqliteBuild,
              double(oursBuild) / sqliteBuild);
  std::printf("%-40s %10ld %10ld %8.2f\n", "  open, filter, 10 Locates, defaults", oursRead, sqliteRead,
              double(oursRead) / sqliteRead);
  std::printf("%-40s %10ld %10ld %8.2f  (target <= 2.0)\n", "  the same, caches of 1000 pages", oursCapped,
              sqliteCapped, double(oursCapped) / sqliteCapped);
  std::filesystem::remove_all(dir);
  return 0;
}
