// The storage engine against its peers, in one run:
//  1. commits: N commits of one changed page each against SQLite committing
//     one row per transaction (journal_mode=DELETE, synchronous=FULL), both
//     in the same folder, with the fdatasync/fsync calls each one made;
//  2. the same commits through a handle opened for several users, of one
//     changed page and of one added page (the added page's allocation is
//     listed for the next open should the process die), against the same
//     SQLite commits;
//  3. a warm pass over 20,000 pages through the page cache at capacity 1000
//     against plain pread of the same pages.
// Usage: bench_storage [commits] [folder]   (defaults: 10000, ./bench-storage)
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SyncCount.h"
#include "db/storage/ORVDiskPageManager.h"

namespace {

// Elapsed time comes from the steady clock, so a change to the system time during a run cannot
// distort it.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Accepts the success codes of open, exec and prepare as well as the ROW and DONE codes of
// sqlite3_step, so one helper serves them all. The error text belongs to the most recent call on
// this handle, so check right after the call.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Totals for one side. Run adds to both fields, so the blocks of one comparison share a Result,
// and a new comparison needs a fresh one.
struct Result {
  double seconds = 0;
  long syncs = 0;
};

// Our side: one page changed and committed per step.
class OurCommits {
 public:
  // Starts from a new file and commits sixteen pages before any timing, so Run measures changes to
  // existing pages only.
  explicit OurCommits(const std::string& path) {
    std::filesystem::remove(path);
    pm_.CreateAndOpenDatabase(path, {}, 8, 4096);
    for (int i = 0; i < 16; ++i) {
      TORVPage* p = pm_.AddPage(ORVEngineSessionID, ptTableRecord);
      pages_.push_back(p->FPageNo);
      pm_.PutPage(p);
    }
    pm_.ApplyChanges(ORVEngineSessionID);
  }
  void Run(int commits, Result& r) {
    // The counter keeps growing and also counts the other side's calls, so only the difference
    // across this block is added.
    const long syncs = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    // n_ is a member, so the next block continues the page and row sequence where this one
    // stopped.
    for (int i = 0; i < commits; ++i, ++n_) {
      // Goes round the sixteen pages in turn: step 17 takes index 1.
      TORVPage* p = pm_.GetPage(0, pages_[static_cast<std::size_t>(n_) % pages_.size()], false, ptTableRecord);
      // Fifty row slots, 60 bytes apart. The last starts at 49 * 60 = 2940 and ends before 2998,
      // within the 4096-byte page.
      std::memcpy(p->GetPageData() + (n_ % 50) * 60, kRow, 58);
      // The bytes were written through a plain pointer, so the page is marked as changed here,
      // before it is handed back and committed.
      p->FIsDirty = true;
      pm_.PutPage(p);
      pm_.ApplyChanges(0);
    }
    r.seconds += Seconds(start);
    r.syncs += bench::syncCalls - syncs;
  }
  // Both engines store this text. It has 57 characters, and the length 58 used with it includes
  // the terminating null; a shorter text needs a smaller length, or the copies read past its end.
  static constexpr const char* kRow = "one row of about sixty bytes: song title and file name ..";

 private:
  TORVDiskPageManager pm_;
  std::vector<std::int32_t> pages_;
  int n_ = 0;
};

// Our side through a multi-user handle: one page changed, or one page
// added, and committed per step.
class OurMultiUserCommits {
 public:
  // The file is created with one committed page, closed, and opened again with multiUser set. The
  // page number is kept across the reopening for Run to use.
  OurMultiUserCommits(const std::string& path, bool add) : add_(add) {
    std::filesystem::remove(path);
    pm_.CreateAndOpenDatabase(path, {}, 8, 4096);
    TORVPage* p = pm_.AddPage(ORVEngineSessionID, ptTableRecord);
    page_ = p->FPageNo;
    pm_.PutPage(p);
    pm_.ApplyChanges(ORVEngineSessionID);
    pm_.CloseDatabase();
    bool multiUser = true, repair = false, readOnly = false;
    pm_.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  }
  void Run(int commits, Result& r) {
    const long syncs = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commits; ++i, ++n_) {
      // When adding, each step takes a new page and the file grows; otherwise every step changes
      // the same page.
      TORVPage* p = add_ ? pm_.AddPage(0, ptTableRecord) : pm_.GetPage(0, page_, false, ptTableRecord);
      std::memcpy(p->GetPageData() + (n_ % 50) * 60, OurCommits::kRow, 58);
      p->FIsDirty = true;
      pm_.PutPage(p);
      pm_.ApplyChanges(0);
    }
    r.seconds += Seconds(start);
    r.syncs += bench::syncCalls - syncs;
  }

 private:
  TORVDiskPageManager pm_;
  bool add_;
  std::int32_t page_ = -1;
  int n_ = 0;
};

// SQLite's side: one row inserted per transaction.
class SqliteCommits {
 public:
  explicit SqliteCommits(const std::string& path) {
    std::filesystem::remove(path);
    Check(sqlite3_open(path.c_str(), &db_), db_);
    Check(sqlite3_exec(db_, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                            "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
                       nullptr, nullptr, nullptr),
          db_);
    // Prepared once, so the timed loop does not include parsing the SQL.
    Check(sqlite3_prepare_v2(db_, "INSERT INTO t(v) VALUES (?)", -1, &insert_, nullptr), db_);
  }
  ~SqliteCommits() {
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void Run(int commits, Result& r) {
    const long syncs = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commits; ++i) {
      // SQLITE_STATIC makes SQLite use the text without copying it, which holds because kRow is a
      // literal that lives as long as the program.
      sqlite3_bind_text(insert_, 1, OurCommits::kRow, 58, SQLITE_STATIC);
      // No BEGIN is issued, so SQLite commits each insert as its own transaction.
      Check(sqlite3_step(insert_), db_);
      // A stepped statement must be reset before a value can be bound to it again.
      sqlite3_reset(insert_);
    }
    r.seconds += Seconds(start);
    r.syncs += bench::syncCalls - syncs;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

constexpr int kPassPages = 20000;

// Writes the pages, reopens the file, then times both ways of reading in alternate passes and
// returns the fastest of five rounds for each.
void CachedPass(const std::string& path, double& cacheSeconds, double& preadSeconds) {
  std::filesystem::remove(path);
  std::vector<std::int32_t> pages;
  {
    // This manager lives in an inner scope, so it is destroyed before the file is opened again for
    // reading.
    TORVDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 8, 4096);
    for (int i = 0; i < kPassPages; ++i) {
      TORVPage* p = pm.AddPage(ORVEngineSessionID, ptTableRecord);
      p->GetPageData()[0] = static_cast<std::uint8_t>(i);
      pages.push_back(p->FPageNo);
      pm.PutPage(p);
    }
    pm.ApplyChanges(ORVEngineSessionID);
  }
  // The pass visits twenty times as many pages as this capacity.
  TORVDiskPageManager pm(1000);
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> buffer(4096);
  long sum = 0;
  // Larger than any real pass, so the first round always replaces it.
  cacheSeconds = preadSeconds = 1e9;
  for (int round = 0; round < 5; ++round) {  // the first rounds warm the OS cache
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t no : pages) {
      TORVPage* p = pm.GetPage(0, no, false, ptTableRecord);
      sum += p->GetPageData()[0];
      pm.PutPage(p);
    }
    cacheSeconds = std::min(cacheSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    for (std::int32_t no : pages) {
      // A failed open also ends here, since pread on descriptor -1 returns -1.
      if (::pread(fd, buffer.data(), 4096, pm.GetPageOffset(no)) != 4096) throw std::runtime_error("short read");
      sum += buffer[40];
    }
    preadSeconds = std::min(preadSeconds, Seconds(start));
  }
  ::close(fd);
  // Using the sum in a visible effect keeps the compiler from dropping the reads that feed it.
  if (sum == 42) std::printf(" ");
}

}  // namespace

int main(int argc, char** argv) {
  const int commits = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::string folder = argc > 2 ? argv[2] : "bench-storage";
  std::filesystem::create_directories(folder);
  try {
    // Ours and SQLite's alternate in blocks, so both meet the same disk
    // conditions.
    const auto alternate = [commits](auto& ours, SqliteCommits& peer, Result& a, Result& b) {
      // Ten turns for 10000 commits, 1000 each. Below ten commits the division gives 0, and the
      // minimum of 1 keeps the loop advancing.
      const int block = std::max(commits / 10, 1);
      for (int done = 0; done < commits; done += block) {
        // The last block may be shorter: 25 commits go in blocks of 2, and the thirteenth does 1.
        ours.Run(std::min(block, commits - done), a);
        peer.Run(std::min(block, commits - done), b);
      }
    };
    const auto report = [commits](const Result& ours, const Result& peer, const char* goal) {
      std::printf("  storage engine  %8.0f commits/s  %6.2f syncs per commit\n", commits / ours.seconds,
                  static_cast<double>(ours.syncs) / commits);
      std::printf("  SQLite          %8.0f commits/s  %6.2f syncs per commit  (1 thread)\n", commits / peer.seconds,
                  static_cast<double>(peer.syncs) / commits);
      // Above 1 means the storage engine was faster: 2 s for SQLite against 1 s gives 2.00.
      std::printf("  ratio SQLite time / ours (1 thread each, syncs per commit above%s): %.2f\n", goal,
                  peer.seconds / ours.seconds);
    };
    Result ours, peer;
    {
      // Both handles close at the end of this scope, outside the timed loops; the totals outlive
      // them for the report.
      OurCommits a(folder + "/commits.orv");
      SqliteCommits b(folder + "/commits.sqlite");
      alternate(a, b, ours, peer);
    }
    std::printf("Commits of one change (%d each), in %s:\n", commits, folder.c_str());
    report(ours, peer, "; goal >= 1.0");

    // Both rounds use the same file names, which works because the constructors remove the old
    // file first.
    for (const bool add : {false, true}) {
      Result mine, theirs;
      {
        OurMultiUserCommits a(folder + "/shared.orv", add);
        SqliteCommits b(folder + "/shared.sqlite");
        alternate(a, b, mine, theirs);
      }
      std::printf("\nMulti-user commits of one %s page (%d each):\n", add ? "added" : "changed", commits);
      report(mine, theirs, "");
    }

    double cache = 0, pread = 0;
    CachedPass(folder + "/pass.orv", cache, pread);
    std::printf("\nWarm pass over %d pages, cache capacity 1000:\n", kPassPages);
    // For example, 30 ms for pread against 45 ms for the cache gives 0.67, just at the goal.
    std::printf("  page cache %.1f ms, pread %.1f ms (1 thread each, no syncs: reads only), ratio pread / cache "
                "(goal >= 0.67: at most 1.5 times pread's time): %.2f\n",
                cache * 1e3, pread * 1e3, pread / cache);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_storage: %s\n", e.what());
    return 1;
  }
  // Reached only after a complete run; the catch branch returns earlier and leaves the files in
  // place.
  std::filesystem::remove_all(folder);
  return 0;
}
