// Two processes that open one database for several users and insert,
// update and delete rows of one indexed table at the same time, each
// statement its own commit (query_shared_writer, one per process). Each
// sees what the other committed before it writes: afterwards the file
// passes the integrity check (each index holds one entry per record), a
// scan in ID order gives exactly the rows the writers' logs say they
// committed, each row is found through both indexes, no ID was taken
// twice, and every page marked used belongs to the table, its indexes and
// BLOBs or the file's own files. Writers killed at a write of the database
// file or at any moment (the other one going on, rolling back what the
// killed one left half done) leave the same: every committed row exactly once, the one
// statement that was running either whole or not at all, and no page the
// killed one took and never committed.
// The suite ending in Slow runs many more seeds and kill points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/tests/EmployeeFixture.h"
#include "db/query/tests/IntegrityCheck.h"
#include "platform/os/Process.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::Rows;

struct Row {
  std::string title, code;
  bool operator==(const Row&) const = default;
};
using Model = std::map<std::int64_t, Row>;

// One logged statement: "I id title code", "U id to title code", "D id",
// "N id" (a duplicate, always refused), "X id title code" (a claim).
struct Statement {
  char kind = 0;
  std::int64_t id = 0, to = 0;
  Row row;

  static Statement Parse(const std::string& text) {
    std::istringstream in(text);
    Statement s;
    in >> s.kind >> s.id;
    if (s.kind == 'U') in >> s.to;
    if (s.kind == 'I' || s.kind == 'U' || s.kind == 'X') in >> s.row.title >> s.row.code;
    return s;
  }
  void ApplyTo(Model& model) const {
    switch (kind) {
      case 'I':
      case 'X':
        model[id] = row;
        break;
      case 'U':
        model.erase(id);
        model[to] = row;
        break;
      case 'D':
        model.erase(id);
        break;
      default:
        break;
    }
  }
};

// What a writer's log says: its committed statements in order, and the one
// that was running when it stopped (none when it ran through).
struct WriterLog {
  std::vector<Statement> committed;
  std::optional<Statement> pending;
  std::string error;
};

WriterLog ReadLog(const std::string& path) {
  WriterLog log;
  std::istringstream in(std::filesystem::exists(path) ? kv58test::ReadFile(path) : std::string());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("B ", 0) == 0) {
      log.pending = Statement::Parse(line.substr(2));
    } else if (line == "C" && log.pending) {
      log.committed.push_back(*log.pending);
      log.pending.reset();
    } else if (line == "R") {
      log.pending.reset();
    } else if (line.rfind("E ", 0) == 0) {
      log.error = line.substr(2);
    }
  }
  return log;
}

class SharedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ORVMainInitialization(); }

  // A new file with the empty table, for each run.
  void NewDatabase() {
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
    auto db = Component(true);
    db->CreateDatabase();
    db->Open();
    for (const char* sql : {"CREATE TABLE songs (ID INTEGER, TITLE VARCHAR(20), CODE VARCHAR(4), DATA BLOB)",
                            "CREATE UNIQUE INDEX BYID ON songs (ID)", "CREATE INDEX BYCODE ON songs (CODE)"})
      Exec(sql);
    db->Close();
  }

  std::unique_ptr<TORVDatabase> Component(bool exclusive) {
    auto db = std::make_unique<TORVDatabase>();
    db->SetDatabaseName("check");
    db->SetDatabaseFileName(file);
    db->SetSilentMode(true);
    db->SetExclusive(exclusive);
    return db;
  }
  void Exec(const std::string& sql) {
    TORVQuery q;
    q.SetDatabaseName("check");
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  Rows Select(const std::string& sql) {
    TORVQuery q;
    q.SetDatabaseName("check");
    q.SQL().SetText(sql);
    q.Open();
    return query_test::ReadAll(q);
  }

  // Runs the two writers with `count` statements each; `faults` (one per
  // writer, empty for none) are KV58_FAULT rules that stop it. With
  // `killAfterMs` >= 0, writer `killRole` is killed that long after the
  // start, wherever it is then.
  void RunWriters(std::uint64_t seed, int count, const std::vector<std::string>& faults = {"", ""},
                  int killAfterMs = -1, int killRole = 0) {
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "query_shared_writer").string();
    std::vector<std::unique_ptr<os::Process>> writers;
    for (int role = 0; role < 2; ++role) {
      std::filesystem::remove(LogName(role));
      writers.push_back(std::make_unique<os::Process>());
      std::vector<std::string> env;
      if (!faults[static_cast<std::size_t>(role)].empty()) env.push_back("KV58_FAULT=" + faults[static_cast<std::size_t>(role)]);
      writers.back()->Start(program, {file, LogName(role), std::to_string(seed), std::to_string(role), std::to_string(count)},
                            {}, env);
    }
    if (killAfterMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
      writers[static_cast<std::size_t>(killRole)]->Kill(9);
    }
    for (int role = 0; role < 2; ++role) {
      os::Process& writer = *writers[static_cast<std::size_t>(role)];
      ASSERT_TRUE(writer.Wait(300000)) << "writer " << role << " of seed " << seed << " hangs";
      const WriterLog log = ReadLog(LogName(role));
      EXPECT_EQ(log.error, "") << "writer " << role << " of seed " << seed;
      const bool killed = writer.ExitCode() == -1 && writer.TermSignal() == 9;
      if (killed) ++kills;
      EXPECT_TRUE(writer.ExitCode() == 0 ||
                  (killed && (!faults[static_cast<std::size_t>(role)].empty() || (killAfterMs >= 0 && role == killRole))))
          << "writer " << role << " of seed " << seed << " ended with " << writer.ExitCode() << " / signal "
          << writer.TermSignal() << ": " << writer.Output();
    }
  }

  // The file as the program finds it (an exclusive open): the integrity
  // check, then the rows against the writers' logs.
  void Check(std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<WriterLog> logs = {ReadLog(LogName(0)), ReadLog(LogName(1))};
    // The two writers' rows do not meet but in the claims, which the unique
    // index gives to one writer alone.
    Model model;
    std::map<std::int64_t, int> claims;
    for (const WriterLog& log : logs)
      for (const Statement& s : log.committed) {
        s.ApplyTo(model);
        if (s.kind == 'X') {
          EXPECT_EQ(++claims[s.id], 1) << "ID " << s.id << " taken by both writers";
        }
      }
    auto db = Component(true);
    db->Open();
    ASSERT_TRUE(db->Connected());
    try {
      query_test::CheckIntegrity(*db->Handle());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "integrity: " << e.what();
    }
    Model found;
    for (const auto& r : Select("SELECT ID, TITLE, CODE FROM songs ORDER BY ID")) {
      const std::int64_t id = std::stoll(r[0]);
      EXPECT_TRUE(found.empty() || found.rbegin()->first < id) << "ID " << id << " out of order or twice";
      found[id] = {r[1], r[2]};
    }
    // The statement a killed writer was running counts either way (a
    // claim only when the other writer did not take the ID).
    std::vector<Model> allowed = {model};
    for (const WriterLog& log : logs) {
      if (!log.pending || (log.pending->kind == 'X' && claims.count(log.pending->id))) continue;
      const std::size_t n = allowed.size();
      for (std::size_t i = 0; i < n; ++i) {
        Model with = allowed[i];
        log.pending->ApplyTo(with);
        allowed.push_back(with);
      }
    }
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), found) != allowed.end())
        << "the rows differ from what the writers committed: " << Describe(found, model);
    // Each row through each index: by code, and by ID.
    for (int c = 0; c <= 9; ++c) {
      const std::string code = "c" + std::to_string(c);
      std::vector<std::int64_t> ids, want;
      for (const auto& r : Select("SELECT ID FROM songs WHERE CODE = '" + code + "'")) ids.push_back(std::stoll(r[0]));
      for (const auto& [id, row] : found)
        if (row.code == code) want.push_back(id);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, want) << "rows of code " << code << " through BYCODE";
    }
    for (const auto& [id, row] : found)
      EXPECT_EQ(Select("SELECT TITLE FROM songs WHERE ID = " + std::to_string(id)), Rows{{row.title}})
          << "ID " << id << " through BYID";
    db->Close();
  }

  static std::string Describe(const Model& found, const Model& model) {
    std::string text;
    for (const auto& [id, row] : found)
      if (!model.count(id) || model.at(id) != row) text += "\n  found " + std::to_string(id) + " " + row.title;
    for (const auto& [id, row] : model)
      if (!found.count(id) || found.at(id) != row) text += "\n  committed " + std::to_string(id) + " " + row.title;
    return text;
  }

  // Seeds [first, last], `count` statements per writer.
  void RunSeeds(std::uint64_t first, std::uint64_t last, int count) {
    for (std::uint64_t seed = first; seed <= last && !HasFailure(); ++seed) {
      NewDatabase();
      RunWriters(seed, count);
      Check(seed);
    }
  }
  // The same, with writers killed at the n-th write of the database file
  // (a statement writes it a few times: n is drawn among them all).
  void RunKills(std::uint64_t first, std::uint64_t last, int count) {
    for (std::uint64_t seed = first; seed <= last && !HasFailure(); ++seed) {
      std::mt19937_64 random(seed);
      std::vector<std::string> faults(2);
      const int killed = static_cast<int>(random() % 3);  // 2: both
      for (int role = 0; role < 2; ++role)
        if (killed == role || killed == 2)
          faults[static_cast<std::size_t>(role)] =
              "write:" + std::to_string(1 + random() % static_cast<std::uint64_t>(count * 3)) + ":shared.orv:kill";
      NewDatabase();
      RunWriters(seed, count, faults);
      Check(seed);
    }
    EXPECT_GT(kills, 0) << "no writer met its kill point";
  }

  // The same, with one writer killed at a moment drawn from the first
  // `windowMs` of the run, the other going on. The window stays well inside
  // the time the writers take on a fast machine, so a kill always lands.
  void RunTimedKills(std::uint64_t first, std::uint64_t last, int count, int windowMs) {
    for (std::uint64_t seed = first; seed <= last && !HasFailure(); ++seed) {
      std::mt19937_64 random(seed);
      const int after = static_cast<int>(20 + random() % static_cast<std::uint64_t>(windowMs));
      NewDatabase();
      RunWriters(seed, count, {"", ""}, after, static_cast<int>(random() % 2));
      Check(seed);
    }
    EXPECT_GT(kills, 0) << "no writer was killed while it ran";
  }

  std::string LogName(int role) const { return dir / ("writer" + std::to_string(role) + ".log"); }

  int kills = 0;  // writers killed at their fault so far
  kv58test::TempDir dir;
  std::string file = dir / "shared.orv";
};

TEST_F(SharedWriteTest, TwoWritersSeeEachOthersCommits) { RunSeeds(1, 6, 150); }

// A writer killed at a write of the file, the other going on; now and then
// both are.
TEST_F(SharedWriteTest, AKilledWriterLosesNothingTheOtherCommitted) { RunKills(1, 3, 150); }

// A writer killed at any moment (inside a commit, an allocation, a BLOB's
// pages), the other going on.
TEST_F(SharedWriteTest, AWriterKilledAtAnyMomentLeavesNoPageBehind) { RunTimedKills(1, 3, 150, 800); }

using SharedWriteSlow = SharedWriteTest;

TEST_F(SharedWriteSlow, ManySeeds) { RunSeeds(100, 159, 300); }

TEST_F(SharedWriteSlow, ManyKills) { RunKills(100, 159, 300); }

TEST_F(SharedWriteSlow, ManyKillsAtAnyMoment) { RunTimedKills(100, 139, 300, 2500); }

}  // namespace
