// One B-tree keyed by random 20-byte strings, ours on memory pages against
// SQLite's (a WITHOUT ROWID table whose primary key is the string: one
// B-tree as well), both in memory with 4096-byte pages and a cache of about
// 4 MB, all inserts in one transaction, then a point lookup of every key
// through a prepared statement on SQLite's side.
//
// Usage: bench_storage_btree [count]   (default 1000000)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/storage/ORVBTree.h"
#include "db/storage/ORVMemPageManager.h"

namespace {

constexpr int kKeySize = 20;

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
};

Timing Ours(const std::vector<std::string>& keys) {
  TORVMemoryPageManager pages(1000);  // 1000 cached pages of 4 KB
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
  if (found != keys.size()) std::fprintf(stderr, "ours: %zu of %zu keys found\n", found, keys.size());
  return t;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

Timing Sqlite(const std::vector<std::string>& keys) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "PRAGMA page_size=4096; PRAGMA cache_size=-4000;"
                     "CREATE TABLE t(k TEXT, id INTEGER, PRIMARY KEY(k, id)) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db);
  Check(sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ? LIMIT 1", -1, &lookup, nullptr), db);
  Timing t;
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
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (const std::string& k : keys) {
    sqlite3_bind_text(lookup, 1, k.data(), kKeySize, SQLITE_STATIC);
    found += sqlite3_step(lookup) == SQLITE_ROW;
    sqlite3_reset(lookup);
  }
  t.lookup = Seconds(start);
  if (found != keys.size()) std::fprintf(stderr, "sqlite: %zu of %zu keys found\n", found, keys.size());
  sqlite3_finalize(insert);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::vector<std::string> keys = RandomKeys(count);
  const Timing ours = Ours(keys);
  const Timing peer = Sqlite(keys);
  std::printf("%zu random %d-byte keys, one B-tree each, 4096-byte pages\n", count, kKeySize);
  std::printf("%-8s %10s %10s %8s\n", "", "ours s", "sqlite s", "ratio");
  std::printf("%-8s %10.3f %10.3f %8.2f\n", "insert", ours.insert, peer.insert, peer.insert / ours.insert);
  std::printf("%-8s %10.3f %10.3f %8.2f\n", "lookup", ours.lookup, peer.lookup, peer.lookup / ours.lookup);
  std::printf("(ratio = sqlite time / our time; above 1 means we are faster)\n");
  return 0;
}
