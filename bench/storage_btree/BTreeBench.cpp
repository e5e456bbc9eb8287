// Random 20-byte string keys, ours against SQLite, 4096-byte pages and a
// cache of about 4 MB (1000 pages) on both sides, all inserts in one
// transaction, then a point lookup of every key:
//   1. the bare B-tree: ours on memory pages against SQLite's WITHOUT ROWID
//      table whose primary key is the string (one B-tree as well), both in
//      memory;
//   2. a table: a disk table of two fields, KEY (String of 20) and ID (an
//      Integer payload, the key's number), with an index on KEY, filled
//      through the local cursor, against a rowid table (k TEXT, id INTEGER)
//      with an index on k in a file (synchronous=FULL, journal_mode=DELETE;
//      our commit is durable too). A lookup is what the dataset layer does
//      for a key: FindKey on the index, then the record read, whose ID must
//      be the key's number (SQLite: SELECT id ... WHERE k = ?, prepared).
// Our lookups run on a cursor that holds the file alone, so SQLite's run
// inside one read transaction too (BEGIN ... COMMIT around all of them):
// in autocommit every statement would take the file lock and check for
// changes, which our exclusive cursor never needs. Both sides use one
// thread; the table's inserts print each side's fsync/fdatasync calls.
// Each side's table runs in a fresh process of this program, the sides
// taking turns over three rounds (the first side changing each round), and
// the lines give the medians with the range of the rounds' ratios: on a
// shared machine one side may otherwise meet a slow spell the other misses.
//
// Usage: bench_storage_btree [count]   (default 1000000)
//        bench_storage_btree --table ours|sqlite count   (one side's table;
//          prints its insert and lookup seconds and its syncs)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "db/query/ORVMain.h"
#include "db/storage/ORVBTree.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVMemPageManager.h"
#include "db/storage/tests/LocalEngineTestSupport.h"

namespace {

constexpr int kKeySize = 20;
constexpr std::int32_t kCachePages = 1000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> RandomKeys(std::size_t count) {
  std::mt19937_64 rng(42);
  std::vector<std::string> keys(count);
  for (auto& k : keys) {
    k.resize(kKeySize);
    for (char& c : k) c = static_cast<char>('a' + rng() % 26);
  }
  return keys;
}

struct Timing {
  double insert = 0, lookup = 0;
  long insertSyncs = 0;
};

Timing Ours(const std::vector<std::string>& keys) {
  TORVMemoryPageManager pages(kCachePages);
  TORVRecordKeyRef keyRef;
  keyRef.AddPart(0, bftVarchar, 1, kKeySize + 1, kKeySize + 1, false, false);
  keyRef.FReferenceSize = 6;
  const std::int32_t root = TORVBTree::CreateRoot(0, &pages, &keyRef);
  TORVBTree tree(&pages, &keyRef, root);
  std::vector<std::uint8_t> record(1 + kKeySize + 1, 0), key(static_cast<std::size_t>(keyRef.FShortKeySize));
  auto makeKey = [&](const std::string& k) {
    std::memcpy(record.data() + 1, k.data(), kKeySize);
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  };
  Timing t;
  auto start = std::chrono::steady_clock::now();
  std::uint8_t ref[6] = {};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    makeKey(keys[i]);
    StoreLE(ref, static_cast<std::int32_t>(i / 65536));
    StoreLE(ref + 4, static_cast<std::uint16_t>(i % 65536));
    tree.InsertLeafEntry(0, key.data(), ref);
  }
  pages.ApplyChanges(0);
  t.insert = Seconds(start);
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  TORVKeyPath position;
  for (const std::string& k : keys) {
    makeKey(k);
    found += tree.FindByCondition(0, true, key.data(), scEqual, position);
  }
  t.lookup = Seconds(start);
  if (found != keys.size()) std::fprintf(stderr, "ours (tree): %zu of %zu keys found\n", found, keys.size());
  return t;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Opens `file` with 4096-byte pages and a cache of about 4 MB, runs
// `setup`, then inserts (k, id) for every key in one transaction and looks
// every key up with `lookupSql`, whose id must be the key's number.
Timing Sqlite(const char* file, const char* setup, const char* lookupSql, const std::vector<std::string>& keys,
              const char* who) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file, &db), db);
  Check(sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA cache_size=-4000;", nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db);
  Check(sqlite3_prepare_v2(db, lookupSql, -1, &lookup, nullptr), db);
  Timing t;
  const long syncsBefore = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_text(insert, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i));
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  t.insert = Seconds(start);
  t.insertSyncs = bench::syncCalls - syncsBefore;
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_text(lookup, 1, keys[i].data(), kKeySize, SQLITE_STATIC);
    found += sqlite3_step(lookup) == SQLITE_ROW && sqlite3_column_int64(lookup, 0) == static_cast<sqlite3_int64>(i);
    sqlite3_reset(lookup);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  t.lookup = Seconds(start);
  if (found != keys.size()) std::fprintf(stderr, "%s: %zu of %zu keys found\n", who, found, keys.size());
  sqlite3_finalize(insert);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  return t;
}

// --- The table ---------------------------------------------------------------------------------

void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

constexpr std::int32_t KEY = 0, ID = 1;

Timing OursTable(const std::string& file, const std::vector<std::string>& keys) {
  auto session = localtest::NewSession("keys", file, {.Exclusive = true});
  session->CreateDatabase();
  auto* data = dynamic_cast<TORVDiskDatabaseData*>(session->FindOrCreateDatabaseData());
  if (!data) Fail("disk database data");
  data->FCacheCapacity = kCachePages;
  session->SetConnected(true);
  {
    TORVFieldDefs defs;
    localtest::AddField(defs, "KEY", aftString, kKeySize);
    localtest::AddField(defs, "ID", aftInteger);
    localtest::Table(*session, "KEYS").Create(defs);
  }
  localtest::Table t(*session, "KEYS");
  t.Open(true);
  t.AddIndex("BYKEY", {"KEY"});

  Timing timing;
  const long syncsBefore = bench::syncCalls;
  auto start = std::chrono::steady_clock::now();
  session->StartTransaction();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (t.Append({keys[i], std::to_string(i)}) != 0) Fail("append");
  session->Commit(false);
  timing.insert = Seconds(start);
  timing.insertSyncs = bench::syncCalls - syncsBefore;

  t.cursor.SetIndexName("BYKEY");
  std::vector<std::uint8_t> key(static_cast<std::size_t>(t.cursor.FRecordBufferSize), 0);
  TORVVariant value, id;
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    t.cursor.InternalInitKeyBuffer(key.data());
    value.SetDataAsAnsiString(keys[i]);
    t.cursor.SetFieldValue(value, KEY, key.data(), true);
    t.cursor.FKeyBuffer = key.data();
    t.cursor.FKeyFieldCount = 1;
    const bool hit = t.cursor.FindKey(scEqual) && t.cursor.GetRecordBuffer(grmCurrent) == grrOK;
    t.cursor.FKeyBuffer = nullptr;
    if (!hit) continue;
    t.cursor.GetFieldValue(id, ID, false);
    found += !id.IsNull() && id.AsInt64() == static_cast<std::int64_t>(i);
  }
  timing.lookup = Seconds(start);
  if (found != keys.size()) std::fprintf(stderr, "ours (table): %zu of %zu keys found\n", found, keys.size());
  return timing;
}

// One side's table in a fresh file of its own.
Timing TableSide(const std::string& side, const std::vector<std::string>& keys) {
  if (side != "ours" && side != "sqlite") Fail("side: ours or sqlite");
  const std::string dir = std::filesystem::temp_directory_path() / ("kv58-btree-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Timing t = side == "ours" ? OursTable(dir + "/keys.orv", keys)
                                  : Sqlite((dir + "/keys.sqlite").c_str(),
                                           "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
                                           "CREATE TABLE t(k TEXT, id INTEGER); CREATE INDEX tk ON t(k);",
                                           "SELECT id FROM t WHERE k = ?", keys, "sqlite (table)");
  std::filesystem::remove_all(dir);
  return t;
}

// Runs this program again for one side's table.
Timing TableInFreshProcess(const std::string& side, std::size_t count) {
  const std::string out = bench::RunSelf("--table " + side + " " + std::to_string(count));
  Timing t;
  if (std::sscanf(out.c_str(), "%lf %lf %ld", &t.insert, &t.lookup, &t.insertSyncs) != 3) Fail("table child's output");
  return t;
}

double Median(std::array<double, 3> v) {
  std::sort(v.begin(), v.end());
  return v[1];
}

// One line: both times, the ratio beside its target, and for writes the
// syncs of each side; for rounds, the range of their ratios.
void Line(const char* what, double ours, double theirs, double target, long oursSyncs = -1, long theirSyncs = -1,
          const std::array<double, 3>* roundRatios = nullptr) {
  std::printf("%-14s %10.3f %10.3f %8.2f  (target >= %.1f)", what, ours, theirs, theirs / ours, target);
  if (roundRatios)
    std::printf("  rounds %.2f-%.2f", *std::min_element(roundRatios->begin(), roundRatios->end()),
                *std::max_element(roundRatios->begin(), roundRatios->end()));
  if (oursSyncs >= 0) std::printf("  ours %ld syncs, sqlite %ld syncs", oursSyncs, theirSyncs);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ORVMainInitialization();
  if (argc == 4 && std::strcmp(argv[1], "--table") == 0) {
    const Timing t = TableSide(argv[2], RandomKeys(std::strtoul(argv[3], nullptr, 10)));
    std::printf("%.6f %.6f %ld\n", t.insert, t.lookup, t.insertSyncs);
    return 0;
  }
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::vector<std::string> keys = RandomKeys(count);
  const Timing ours = Ours(keys);
  const Timing peer = Sqlite(":memory:", "CREATE TABLE t(k TEXT, id INTEGER, PRIMARY KEY(k, id)) WITHOUT ROWID;",
                             "SELECT id FROM t WHERE k = ? LIMIT 1", keys, "sqlite (tree)");
  std::array<Timing, 3> oursTable, peerTable;
  for (std::size_t round = 0; round < 3; ++round) {
    if (round % 2 == 0) oursTable[round] = TableInFreshProcess("ours", count);
    peerTable[round] = TableInFreshProcess("sqlite", count);
    if (round % 2 == 1) oursTable[round] = TableInFreshProcess("ours", count);
  }
  std::array<double, 3> oursInsert, peerInsert, oursLookup, peerLookup, insertRatio, lookupRatio;
  for (std::size_t r = 0; r < 3; ++r) {
    oursInsert[r] = oursTable[r].insert;
    peerInsert[r] = peerTable[r].insert;
    oursLookup[r] = oursTable[r].lookup;
    peerLookup[r] = peerTable[r].lookup;
    insertRatio[r] = peerInsert[r] / oursInsert[r];
    lookupRatio[r] = peerLookup[r] / oursLookup[r];
  }
  std::printf("%zu random %d-byte keys, 4096-byte pages, caches of %d pages\n", count, kKeySize, kCachePages);
  std::printf("%-14s %10s %10s %8s  (1 thread each)\n", "", "ours s", "sqlite s", "ratio");
  Line("tree insert", ours.insert, peer.insert, 1.0, 0, 0);  // in memory
  Line("tree lookup", ours.lookup, peer.lookup, 1.0);
  Line("table insert", Median(oursInsert), Median(peerInsert), 1.0, oursTable[0].insertSyncs,
       peerTable[0].insertSyncs, &insertRatio);
  Line("table lookup", Median(oursLookup), Median(peerLookup), 1.0, -1, -1, &lookupRatio);
  std::printf("(tree: one B-tree in memory; table: a file, one index on the key, lookup reads the record;\n"
              " table: medians of 3 rounds, each side in a fresh process, taking turns;\n"
              " sqlite: 1 thread, synchronous=FULL, rollback journal, lookups in one read transaction;\n"
              " ours: 1 thread, the commit syncs journal and file)\n");
  std::printf("(ratio = sqlite time / our time; above 1 means we are faster)\n");
  return 0;
}
