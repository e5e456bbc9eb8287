// The database's long operations killed, or cut off by a power failure, at
// every write, sync, rename, truncate and unlink of the database file, its
// journal and a rebuild's new file: a restructure of a table with rows and
// two indexes (a field added, dropped and retyped; an index added and
// dropped), a compact, a repair, a change of password and one of the file
// settings, and a transaction of several posts committed at once.
//
// After each stop the database opens as the program opens it (exclusively),
// passes the integrity check, and holds exactly the state before the
// operation or exactly the state after it (tables, their fields, indexes
// and rows, the password and the file settings), never a mix; no table of
// a cut-off restructure ("NEW_..." or "OLD_...") is left. Beside the file
// stays at most its journal once it was opened: the exclusive open removes
// the ".tmp" file (and its journal) of a cut-off rebuild.
// The suite ending in Slow sweeps every point; the other a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/IntegrityCheck.h"
#include "db/query/tests/ShopFixture.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The password a change of password sets.
const char kNewPassword[] = "n3w";

// One operation as the program runs it, in the sweep's child: `arm` is
// called once the database is ready, just before the operation.
struct Operation {
  std::string name;
  std::function<void(const std::string& file, const std::function<void()>& arm)> run;
  bool rebuild = false;  // writes a new file beside the database
};

std::unique_ptr<TORVDatabase> Component(const std::string& file, const std::string& name,
                                        const std::string& password = "") {
  auto db = std::make_unique<TORVDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(file);
  db->FPassword = password;
  db->SetSilentMode(true);
  db->SetExclusive(true);
  return db;
}

void Must(bool done, const std::string& what, const std::string& log) {
  if (!done) throw std::runtime_error(what + " failed: " + log);
}

// A restructure of SONGS: `change` edits the wanted field and index lists.
Operation Restructure(const std::string& name,
                      const std::function<void(TORVAdvFieldDefs&, TORVAdvIndexDefs&)>& change) {
  return {name, [change, name](const std::string& file, const std::function<void()>& arm) {
            auto db = Component(file, "shop");
            db->Open();
            TORVTable t;
            t.SetDatabaseName("shop");
            t.SetTableName("SONGS");
            t.FieldDefs().Update();
            t.IndexDefs().Update();
            change(t.RestructureFieldDefs(), t.RestructureIndexDefs());
            std::string log;
            arm();
            Must(t.RestructureTable(log), name, log);
            db->Close();
          }};
}

// A rebuild of the closed database component.
Operation Rebuild(const std::string& name, const std::function<bool(TORVDatabase&, std::string&)>& rebuild) {
  return {name, [rebuild, name](const std::string& file, const std::function<void()>& arm) {
            auto db = Component(file, "shop");
            std::string log;
            arm();
            Must(rebuild(*db, log), name, log);
          },
          true};
}

// One SQL statement on the opened database.
Operation Statement(const std::string& sql) {
  return {sql, [sql](const std::string& file, const std::function<void()>& arm) {
            auto db = Component(file, "shop");
            db->Open();
            {
              TORVQuery q;
              q.SetDatabaseName("shop");
              q.SQL().SetText(sql);
              arm();
              q.ExecSQL();
            }
            db->Close();
          }};
}

std::vector<Operation> Operations() {
  return {
      Restructure("add a field", [](TORVAdvFieldDefs& f, TORVAdvIndexDefs&) { f.Add("RATING", aftInteger); }),
      Restructure("drop a field", [](TORVAdvFieldDefs& f, TORVAdvIndexDefs&) { f.DeleteFieldDef("GENRE"); }),
      Restructure("retype a field",
                  [](TORVAdvFieldDefs& f, TORVAdvIndexDefs&) { f.Find("YEAR")->FDataType = aftLargeint; }),
      Restructure("add an index", [](TORVAdvFieldDefs&, TORVAdvIndexDefs& i) { i.Add("BYGENRE", "GENRE;ID"); }),
      Restructure("drop an index", [](TORVAdvFieldDefs&, TORVAdvIndexDefs& i) { i.DeleteIndexDef("BYTITLE"); }),
      Rebuild("compact", [](TORVDatabase& db, std::string&) { return db.CompactDatabase(); }),
      Rebuild("repair", [](TORVDatabase& db, std::string& log) { return db.RepairDatabase(log); }),
      Rebuild("change the password",
              [](TORVDatabase& db, std::string& log) { return db.ChangePassword(kNewPassword, log); }),
      Rebuild("change the settings",
              [](TORVDatabase& db, std::string& log) {
                return db.ChangeDatabaseSettings(log, false, 9, 4, 8192, craRijndael_128, "");
              }),
      // Rows with BLOBs found by the primary index, deleted by record ID;
      // rows changed on the key the statement found them by.
      Statement("DELETE FROM SONGS WHERE ID >= 10 AND ID < 45"),
      Statement("UPDATE SONGS SET ID = ID + 1000, TITLE = 'moved' WHERE ID >= 10 AND ID < 45"),
      {"a transaction of several posts",
       [](const std::string& file, const std::function<void()>& arm) {
         auto db = Component(file, "shop");
         db->Open();
         TORVTable songs, notes;
         songs.SetDatabaseName("shop");
         songs.SetTableName("SONGS");
         notes.SetDatabaseName("shop");
         notes.SetTableName("NOTES");
         songs.Open();
         notes.Open();
         arm();
         db->StartTransaction();
         for (int id : {1001, 1002}) {
           songs.Append();
           songs.FieldByName("ID")->SetAsInteger(id);
           songs.FieldByName("TITLE")->SetAsString("added " + std::to_string(id));
           songs.FieldByName("DATA")->SetAsString(std::string(5000, 'n'));
           songs.Post();
         }
         songs.First();
         songs.Edit();
         songs.FieldByName("TITLE")->SetAsString("edited");
         songs.Post();
         songs.Next();
         songs.Delete();
         notes.Append();
         notes.FieldByName("TEXT")->SetAsString("fourth");
         notes.Post();
         db->Commit();
         songs.Close();
         notes.Close();
         db->Close();
       }},
  };
}

class DatabaseCrashSweep : public ::testing::Test {
 protected:
  DatabaseCrashSweep() { ORVMainInitialization(); }
  ~DatabaseCrashSweep() override { ORVMainFinalization(); }

  // SONGS (ID, TITLE, GENRE, YEAR, DATA a BLOB; a primary index and one on
  // TITLE) with 60 rows of which every third is deleted, and NOTES with
  // three rows.
  void Fill() {
    auto db = Component(file, "shop");
    db->CreateDatabase();
    db->Open();
    TORVTable t;
    query_test::CreateSongs(t, "shop", true);
    t.Open();
    query_test::AppendSongs(t, 60, [](int i) {
      return query_test::Song{"song " + std::to_string(i * 37 % 61),
                              std::string(static_cast<std::size_t>(i * 97 % 6000), static_cast<char>('a' + i % 26)),
                              i % 4 ? "rock" : "jazz", 1950 + i};
    });
    query_test::DeleteSongs(t, 3);
    t.Close();
    query_test::CreateNotes("shop");
    db->Close();
  }

  // What the program finds in the file: its password and settings, each
  // table's fields, indexes and rows (as a sorted bag), after the
  // integrity check. A file that does not open or fails the check gives
  // the reason instead.
  std::string State() {
    std::string message;
    for (const std::string& password : {std::string(), std::string(kNewPassword)}) {
      auto db = Component(file, "check", password);
      try {
        db->Open();
      } catch (const EORVException& e) {
        message = e.what();
        if (e.NativeError == ORVErCannotEncryptPasswordControlBlock) continue;  // the other password
        return "does not open: " + message;
      } catch (const std::exception& e) {
        return "does not open: " + std::string(e.what());
      }
      if (!db->Connected()) return "does not open";
      std::string state;
      try {
        query_test::CheckIntegrity(*db->Handle());
        state = "password '" + password + "', pages " + std::to_string(db->FPageSize) + " in extents of " +
                std::to_string(db->FPageCountInExtent) + ", connections " + std::to_string(db->FMaxConnections) +
                ", cipher " + std::to_string(static_cast<int>(db->FCryptoAlgorithm)) + "\n";
        TStringList names;
        db->Handle()->GetTablesList(names);
        std::vector<std::string> tables;
        for (int i = 0; i < names.Count(); ++i) tables.push_back(names.Strings(i));
        std::sort(tables.begin(), tables.end());
        for (const std::string& name : tables) state += Table(name);
      } catch (const std::exception& e) {
        return "fails its check: " + std::string(e.what());
      }
      db->Close();
      return state;
    }
    return "opens with neither password: " + message;
  }

  // A long value (a BLOB) as its size and a hash of its bytes.
  static std::string Shown(const std::string& value) {
    if (value.size() <= 40) return value;
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : value) hash = (hash ^ c) * 1099511628211ull;
    return std::to_string(value.size()) + " bytes #" + std::to_string(hash);
  }

  static std::string Table(const std::string& name) {
    TORVTable t;
    t.SetDatabaseName("check");
    t.SetTableName(name);
    t.FieldDefs().Update();
    t.IndexDefs().Update();
    std::string text = "table " + name + "\n";
    for (int i = 0; i < t.FieldDefs().Count(); ++i)
      text += "  field " + t.FieldDefs()[i].Name + " " + std::to_string(static_cast<int>(t.FieldDefs()[i].DataType)) +
              " " + std::to_string(t.FieldDefs()[i].Size) + "\n";
    for (int i = 0; i < t.IndexDefs().Count(); ++i)
      text += "  index " + t.IndexDefs()[i].Name + " " + t.IndexDefs()[i].Fields + " " +
              std::to_string(t.IndexDefs()[i].Options) + "\n";
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row = " ";
      for (int f = 0; f < t.FieldCount(); ++f)
        row += " " + (t.Fields()[f]->IsNull() ? std::string("NULL") : Shown(t.Fields()[f]->AsString()));
      rows.push_back(row + "\n");
    }
    t.Close();
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) text += row;
    return text;
  }

  // The files beside the database other than the database and its journal.
  std::set<std::string> Leftovers() {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name != "shop.orv" && name != "shop.orv-journal") names.insert(name);
    }
    return names;
  }

  // Sweeps the operations over their points: all of them at every write,
  // sync, rename, truncate and unlink of the database, its journal and a
  // rebuild's new file with every kind of stop; or a sample (a restructure
  // of each kind of change, a compact, a change of password and the
  // transaction, killed at every 97th write, sync and rename of the files
  // they write most).
  void SweepAll(bool full) {
    const int stride = full ? 1 : 97;
    const std::vector<std::string> actions =
        full ? std::vector<std::string>{"kill", "powerloss", "torn"} : std::vector<std::string>{"kill"};
    const std::set<std::string> sample = {"add a field",
                                          "drop an index",
                                          "compact",
                                          "change the password",
                                          "a transaction of several posts",
                                          "DELETE FROM SONGS WHERE ID >= 10 AND ID < 45",
                                          "UPDATE SONGS SET ID = ID + 1000, TITLE = 'moved' WHERE ID >= 10 AND ID < 45"};
    Fill();
    const std::string original = kv58test::ReadFile(file);
    const std::string before = State();
    ASSERT_EQ(before.rfind("password '',", 0), 0u) << before;
    auto restore = [&] {
      for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) fs::remove(e.path());
      kv58test::WriteFile(file, original);
    };
    for (const Operation& op : Operations()) {
      if (!full && !sample.count(op.name)) continue;
      SCOPED_TRACE(op.name);
      restore();
      ASSERT_EQ(kv58test::RunInChild([&] { op.run(file, [] {}); }, op.name), kv58test::ChildEnd::Finished);
      const std::string after = State();
      ASSERT_EQ(Leftovers(), std::set<std::string>{});
      const bool changes = op.name != "compact" && op.name != "repair";
      if (changes) {
        ASSERT_NE(after, before);
      }
      std::vector<std::string> names = {"shop.orv"};
      if (full) names.push_back("shop.orv-journal");
      if (op.rebuild) names.push_back("shop.orv.tmp");
      if (op.rebuild && full) names.push_back("shop.orv.tmp-journal");
      const std::vector<std::string> kinds = full ? std::vector<std::string>{"write", "sync", "rename", "truncate", "unlink"}
                                                  : std::vector<std::string>{"write", "sync", "rename"};
      const kv58test::SweepPlan plan{names, kinds, actions, stride};
      int olds = 0, news = 0;
      const int stops = kv58test::Sweep(
          plan, restore, [&](const std::function<void()>& arm) { op.run(file, arm); },
          [&](const kv58test::SweepPoint& point) {
            SCOPED_TRACE(point.rule);
            for (const std::string& name : Leftovers())
              EXPECT_TRUE(name == "shop.orv.tmp" || name == "shop.orv.tmp-journal") << "left " << name;
            const std::string state = State();
            if (point.end == kv58test::ChildEnd::Finished) {
              EXPECT_EQ(state, after);
            } else {
              EXPECT_TRUE(state == before || state == after) << state;
            }
            olds += state == before;
            news += state == after;
            // The exclusive open removed what a cut-off rebuild left.
            EXPECT_EQ(Leftovers(), std::set<std::string>{});
          });
      EXPECT_GT(stops, 0);
      if (changes && full) {
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 0);
      }
    }
  }

  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
};

TEST_F(DatabaseCrashSweep, SampleOfThePoints) { SweepAll(false); }

// Power cuts that tear what was not synced, at two points of a
// restructure: between commits, after the file grew for the copy; and
// while the journal of a finished commit is emptied.
TEST_F(DatabaseCrashSweep, TornPointsOfARestructure) {
  Fill();
  const std::string original = kv58test::ReadFile(file);
  const std::string before = State();
  auto restore = [&] {
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) fs::remove(e.path());
    kv58test::WriteFile(file, original);
  };
  const Operation op = Operations().front();
  ASSERT_EQ(op.name, "add a field");
  restore();
  ASSERT_EQ(kv58test::RunInChild([&] { op.run(file, [] {}); }, op.name), kv58test::ChildEnd::Finished);
  const std::string after = State();
  for (const std::string rule : {"write:48:shop.orv:torn", "sync:5:shop.orv-journal:torn"}) {
    restore();
    EXPECT_EQ(kv58test::RunInChild([&] { op.run(file, [&] { os::SetFaultRules(rule); }); }, rule),
              kv58test::ChildEnd::Stopped)
        << rule;
    const std::string state = State();
    EXPECT_TRUE(state == before || state == after) << rule << ": " << state;
  }
}

class DatabaseCrashSweepSlow : public DatabaseCrashSweep {};

TEST_F(DatabaseCrashSweepSlow, EveryPoint) { SweepAll(true); }

}  // namespace
