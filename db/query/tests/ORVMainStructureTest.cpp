// Table structure operations on engine cursors: the corrections of a
// create, the transaction guards, bad names, indexes against a table
// another process holds, the restructure against a Python model (with
// cancel, a failing conversion and crashes at a sample of its writes), the
// recovery of a cut-off swap at the next exclusive open, and the existence
// test that tells absence from failure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainStructure.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

using query_test::CodeOf;
using Rows = std::vector<std::vector<std::string>>;

// Fixture with one temporary database file. The helpers reach the engine through S(), so they work
// only between Open() and CloseDb(). The members are public because the free function MarkedTable
// calls Create and Append from outside.
struct StructureTest : ::testing::Test {
  StructureTest() { ORVMainInitialization(); }
  ~StructureTest() override {
    // The members are destroyed after this body has run, so without the reset the database would
    // outlive ORVMainFinalization.
    db.reset();
    ORVMainFinalization();
  }

  // Gives back a component that is set up but not opened, so that a caller can still point it at
  // another file, as the existence test does, or use it without opening it. The password is in
  // place before the caller creates or opens anything.
  std::unique_ptr<TORVDatabase> Component(const std::string& password = "") {
    auto d = std::make_unique<TORVDatabase>();
    d->SetName("DB");
    d->SetDatabaseName("shop");
    d->SetDatabaseFileName(file);
    d->FPassword = password;
    d->FSilentMode = true;
    return d;
  }
  // Opens the test's database (created when missing).
  void Open(bool exclusive = true, bool multiUser = false) {
    db = Component();
    if (!db->Exists()) db->CreateDatabase();
    // Both flags are set before Open, and the database is created first if its file is missing.
    // Tests that reopen call CloseDb() beforehand, because the old component is let go only after
    // the new one has been built.
    db->FExclusive = exclusive;
    db->FMultiUser = multiUser;
    db->Open();
  }
  void CloseDb() { db.reset(); }
  TORVBaseSession& S() { return *db->Handle(); }
  // Needs an open database, since S() dereferences the handle. The setup keeps the session's
  // address, so it must not be used after CloseDb().
  query::StructureCursorSetup Setup(const std::string& name) {
    query::StructureCursorSetup s;
    s.Session = &S();
    s.TableName = name;
    return s;
  }
  std::unique_ptr<TORVLocalCursor> Cursor(const std::string& name) { return query::NewStructureCursor(Setup(name)); }

  std::vector<std::string> Tables() {
    TStringList list;
    S().GetTablesList(list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    // Sorted by bytes so that a comparison does not depend on the order of the listing: "Other"
    // comes before "T", and "T" before "Unrelated_...".
    std::sort(names.begin(), names.end());
    return names;
  }
  // The plain field and index definitions stay empty here, so the structure comes from the
  // advanced ones alone. With no index list given, the table gets no indexes.
  void Create(const std::string& name, TORVAdvFieldDefs& adv, TORVAdvIndexDefs* indexes = nullptr) {
    TFieldDefs fieldDefs;
    TIndexDefs indexDefs;
    TORVAdvIndexDefs none;
    query::CreateTableFromDefs(*Cursor(name), {fieldDefs, indexDefs, adv, indexes ? *indexes : none}, false);
  }
  Rows Read(const std::string& name) {
    localtest::Table t(S(), name);
    t.Open(true);
    return t.Rows();
  }
  void Append(const std::string& name, const Rows& rows) {
    localtest::Table t(S(), name);
    t.Open(true);
    // A failed ASSERT leaves this helper but not the test that called it. The rows before the
    // failing one stay in the table, and a later Read shows the difference.
    for (const auto& row : rows) ASSERT_EQ(t.Append(row), 0);
  }
  // The table's structure as the component keeps it (with object IDs).
  void LoadDefs(const std::string& name, TORVAdvFieldDefs& adv) {
    auto c = Cursor(name);
    // The definitions are read back from the stored table through a new cursor. A test therefore
    // sees what was saved, not what an earlier cursor still holds in memory.
    query::OpenStructureCursor(*c);
    ConvertORVFieldDefsToAdvFieldDefs(*c->FVisibleFieldDefs, *c->FFieldDefs, *c->FConstraintDefs, adv);
    c->CloseTable();
  }

  // The order of declaration matters: file is built from dir, so dir has to come first. As the
  // later member is destroyed earlier, the directory also outlasts the database.
  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
  std::unique_ptr<TORVDatabase> db;
};

// ID integer, NAME string 20, NOTE string 30, AMOUNT integer.
void ShopFields(TORVAdvFieldDefs& adv) {
  adv.Add("ID", aftInteger);
  adv.Add("NAME", aftString, 20);
  adv.Add("NOTE", aftString, 30);
  adv.Add("AMOUNT", aftInteger);
}

Rows ShopRows(int n) {
  Rows rows;
  // Gives a mix of values with some empty names and negative amounts. Row 3 has 3 % 7 == 3, so its
  // name is empty and its amount is 33 - 40 = -7. Row 4 gets "name 47", as 148 % 101 = 47, and the
  // amount 4.
  for (int i = 0; i < n; ++i)
    rows.push_back({std::to_string(i), i % 7 == 3 ? "" : "name " + std::to_string(i * 37 % 101),
                    "note " + std::to_string(i), std::to_string(i * 11 - 40)});
  return rows;
}

TEST_F(StructureTest, CreateTableCorrectsAndChecksDefinitions) {
  Open();
  // A code of 0 means that the create must succeed, and sizes then lists the stored field sizes in
  // order. With another code, sizes is not looked at.
  struct Case {
    const char* what;
    std::function<void(TFieldDefs&, TORVAdvFieldDefs&)> define;
    int code;
    std::vector<int> sizes;  // of the created engine fields
  };
  const std::vector<Case> cases = {
      {"three strings as the catalogue has them",
       [](TFieldDefs& f, TORVAdvFieldDefs&) {
         f.Add("VIEWNAME", ftString, 1024);
         f.Add("FILENAME", ftString, 1024);
         f.Add("DEALCODE", ftString, 10);
       },
       0,
       {1024, 1024, 10}},
      {"a GUID of size 0 gets 38", [](TFieldDefs& f, TORVAdvFieldDefs&) { f.Add("G", ftGuid, 0); }, 0, {38}},
      {"an integer's size becomes 0", [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("I", aftInteger, 4); }, 0, {0}},
      {"a string of size 0",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("S", aftString, 0); },
       ORVErCannotCreateTableField,
       {}},
      {"bytes of size -1",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("B", aftBytes, -1); },
       ORVErCannotCreateTableField,
       {}},
      {"a field without a name",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("", aftInteger); },
       ORVErIntegerOverflow,
       {}},
      {"ZLIB with mode 0",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("M", aftMemo, 0, false, TCompressionAlgorithm::caZLIB, 0); },
       20257,
       {}},
      {"ZLIB with mode 10",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("M", aftBlob, 0, false, TCompressionAlgorithm::caZLIB, 10); },
       20257,
       {}},
      {"no compression with mode 0",
       [](TFieldDefs&, TORVAdvFieldDefs& a) { a.Add("M", aftBlob, 0, false, TCompressionAlgorithm::caNone, 0); },
       0,
       {0}},
  };
  // The cases share the name T, which works because a refused create must leave nothing behind and
  // an accepted one is deleted at the end of its turn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldDefs fieldDefs;
    TIndexDefs indexDefs;
    TORVAdvFieldDefs adv;
    TORVAdvIndexDefs advIndexes;
    // A case fills either the plain definitions or the advanced ones, so both ways into
    // CreateTableFromDefs are covered while the other list stays empty.
    c.define(fieldDefs, adv);
    auto cursor = Cursor("T");
    EXPECT_EQ(CodeOf([&] { query::CreateTableFromDefs(*cursor, {fieldDefs, indexDefs, adv, advIndexes}, false); }),
              c.code);
    if (c.code != 0) {
      EXPECT_EQ(Tables(), std::vector<std::string>{}) << "nothing is created";
      continue;
    }
    // A second cursor reads the table from the database, so the sizes compared are the corrected
    // ones that were stored. An integer asked for with size 4 must come back with 0.
    auto open = Cursor("T");
    query::OpenStructureCursor(*open);
    // Fatal on purpose: with a different count, the loop below could ask for a field that does not
    // exist.
    ASSERT_EQ(open->FFieldDefs->GetCount(), static_cast<int>(c.sizes.size()));
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(open->FFieldDefs->GetFieldDef(static_cast<int>(i))->FFieldSize, c.sizes[i]);
    EXPECT_EQ(open->GetIndexDefs()->GetCount(), 0);
    EXPECT_EQ(open->FConstraintDefs->GetCount(), 0);
    open->CloseTable();
    query::DeleteTableOn(*Cursor("T"));
  }
}

TEST_F(StructureTest, CreateReplacesAndTheOtherOperationsWork) {
  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  // Rows are put in first, so that an empty result after the second create proves replacement. On
  // a table that was empty anyway, the check would say nothing.
  Append("T", ShopRows(3));
  TORVAdvFieldDefs again;
  ShopFields(again);
  Create("T", again);
  EXPECT_EQ(Read("T"), Rows{}) << "an existing table is replaced";

  Append("T", ShopRows(3));
  query::EmptyTableOn(*Cursor("T"));
  EXPECT_EQ(Read("T"), Rows{});
  Append("T", ShopRows(2));

  // The cursor is kept in a variable because the rename must also update the cursor's own
  // FTableName, not just the name in the database.
  auto renamed = Cursor("T");
  query::RenameTableOn(*renamed, "U");
  EXPECT_EQ(renamed->FTableName, "U");
  EXPECT_EQ(Tables(), std::vector<std::string>{"U"});
  EXPECT_EQ(Read("U"), ShopRows(2));

  auto open = Cursor("U");
  query::OpenStructureCursor(*open);
  query::RenameFieldOn(*open, "NOTE", "REMARK");
  // Describes just the two fields that the indexes below are built on, with the same types as in
  // the table.
  TFieldDefs fieldDefs;
  fieldDefs.Add("ID", ftInteger);
  fieldDefs.Add("NAME", ftString, 20);
  query::AddIndexOn(*open, "BYNAME", "NAME;ID", ixUnique, "ID", "NAME", fieldDefs);
  query::AddIndexOn(*open, "BYID", "ID", 0, "", "", fieldDefs);
  // The counts go 2, 1, 0 on the same open cursor, so its index definitions must follow each
  // change without a reopen.
  EXPECT_EQ(open->GetIndexDefs()->GetCount(), 2);
  query::DeleteIndexOn(*open, "BYID");
  EXPECT_EQ(open->GetIndexDefs()->GetCount(), 1);
  query::DeleteAllIndexesOn(*open);
  EXPECT_EQ(open->GetIndexDefs()->GetCount(), 0);
  open->CloseTable();
  TORVAdvFieldDefs now;
  LoadDefs("U", now);
  EXPECT_NE(now.Find("REMARK"), nullptr);
  EXPECT_EQ(now.Find("NOTE"), nullptr);

  query::DeleteTableOn(*Cursor("U"));
  EXPECT_EQ(Tables(), std::vector<std::string>{});
}

TEST_F(StructureTest, InsideATransactionEachOperationRefuses) {
  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  Append("T", ShopRows(2));
  TFieldDefs fieldDefs;
  fieldDefs.Add("ID", ftInteger);
  // Created here but opened inside the RenameField case. The three index cases after it use it
  // open, so the order of the list must be kept.
  auto open = Cursor("T");
  std::string log;
  TORVAdvFieldDefs wanted;
  // Read before the transaction starts, so that a refused restructure can be put down to its own
  // guard and not to the loading of its definitions.
  LoadDefs("T", wanted);
  TORVAdvIndexDefs wantedIndexes;
  query::RestructureRequest request;
  // The request holds pointers to the wanted fields and indexes, so both must live until the last
  // call that uses it.
  request.Table = Setup("T");
  request.WantedFields = &wanted;
  request.WantedIndexes = &wantedIndexes;
  S().StartTransaction();
  // Here the label is also part of the check: the loop builds the expected message from what, so
  // it must be spelled exactly as the engine names the operation.
  struct Case {
    const char* what;
    std::function<void()> run;
    int code;
  };
  // The table operations, then those on the open table.
  const std::vector<Case> cases = {
      {"CreateTable", [&] { Create("T2", adv); }, ORVErCannotPerformOperationDatabaseTransactionInCreateTableFromDefs},
      {"DeleteTable", [&] { query::DeleteTableOn(*Cursor("T")); },
       ORVErCannotPerformOperationDatabaseTransactionInDeleteTableOn},
      {"RenameTable", [&] { query::RenameTableOn(*Cursor("T"), "U"); },
       ORVErCannotPerformOperationDatabaseTransactionInRenameTableOn},
      {"RestructureTable", [&] { query::RestructureTableOn(request, log); },
       ORVErCannotPerformOperationDatabaseTransactionInRestructureTableOn},
      {"RenameField",
       [&] {
         query::OpenStructureCursor(*open);
         query::RenameFieldOn(*open, "ID", "NO");
       },
       ORVErCannotPerformOperationDatabaseTransactionInRenameFieldOn},
      {"AddIndex", [&] { query::AddIndexOn(*open, "I", "ID", 0, "", "", fieldDefs); },
       ORVErCannotPerformOperationDatabaseTransactionInAddIndexOn},
      {"DeleteIndex", [&] { query::DeleteIndexOn(*open, "I"); },
       ORVErCannotPerformOperationDatabaseTransactionInDeleteIndexOn},
      {"DeleteAllIndexes", [&] { query::DeleteAllIndexesOn(*open); },
       ORVErCannotPerformOperationDatabaseTransactionInDeleteAllIndexesOn},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.run, &message), c.code) << c.what;
    EXPECT_NE(message.find("Cannot perform '" + std::string(c.what) + "' operation on a database in a transaction"),
              std::string::npos)
        << message;
  }
  // Finding the text at position 0 makes this a test for a prefix. The restructure both throws its
  // guard error and writes it to the log, while the loop above sees the exception alone.
  EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: ", 0), 0u) << log;
  S().Rollback();
  open->CloseTable();
  EXPECT_EQ(Tables(), std::vector<std::string>{"T"});
  // The rollback must leave the two rows appended before the transaction, which shows that no
  // refused operation did part of its work.
  EXPECT_EQ(Read("T"), ShopRows(2));
}

TEST_F(StructureTest, BadInputChangesNothing) {
  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  adv.Add("PICTURE", aftBlob);
  Create("T", adv);
  TORVAdvFieldDefs other;
  ShopFields(other);
  // The rename case below aims at "other", which differs from this name in case only, and still
  // expects the "already exists" error. Table names are thus compared without regard to case.
  Create("Other", other);
  // Both rows have ID 1, which is what makes the unique and the primary index over ID fail. The
  // last cell is the empty PICTURE.
  Append("T", {{"1", "a", "b", "2", ""}, {"1", "c", "d", "3", ""}});
  // One byte over the limit of 255, so it is the shortest name that must be refused.
  const std::string longName(256, 'n');
  TFieldDefs fieldDefs;
  fieldDefs.Add("ID", ftInteger);
  fieldDefs.Add("PICTURE", ftBlob);
  auto open = Cursor("T");
  struct Case {
    const char* what;
    std::function<void()> run;
    int code;  // -1: any error
  };
  const std::vector<Case> cases = {
      {"create with a long name",
       [&] {
         TORVAdvFieldDefs a;
         ShopFields(a);
         Create(longName, a);
       },
       ORVErTableNameLonger255Bytes},
      {"rename to a long name", [&] { query::RenameTableOn(*Cursor("T"), longName); }, ORVErTableNameLonger255Bytes},
      {"rename onto an existing table", [&] { query::RenameTableOn(*Cursor("T"), "other"); },
       ORVErTableAlreadyExistsInRenameTable},
      {"rename to an empty name", [&] { query::RenameTableOn(*Cursor("T"), ""); }, -1},
      {"rename a missing table", [&] { query::RenameTableOn(*Cursor("Missing"), "X"); }, ORVErRenameTableNotFound},
      {"an index without a name", [&] { query::AddIndexOn(*open, "", "ID", 0, "", "", fieldDefs); },
       ORVErInvalidIndexNameInAddIndexOn},
      {"an index without fields", [&] { query::AddIndexOn(*open, "I", "", 0, "", "", fieldDefs); },
       ORVErCannotFindIndexFieldInAddIndexOn},
      {"an index on an unknown field", [&] { query::AddIndexOn(*open, "I", "NOPE", 0, "", "", fieldDefs); }, -1},
      {"an index on a BLOB", [&] { query::AddIndexOn(*open, "I", "PICTURE", 0, "", "", fieldDefs); }, -1},
      {"a unique index over a repeated key", [&] { query::AddIndexOn(*open, "I", "ID", ixUnique, "", "", fieldDefs); },
       ORVErConstraintUniqueViolated},
      {"a primary index over a repeated key",
       [&] { query::AddIndexOn(*open, "I", "ID", ixPrimary, "", "", fieldDefs); }, ORVErPrimaryKeyConstraintViolated},
      {"rename a field onto another", [&] { query::RenameFieldOn(*open, "ID", "NAME"); },
       ORVErCannotRenameFieldFieldAlreadyInTableDataRenameField},
  };
  // One cursor stays open through the whole list. An index left behind by a failed case would then
  // show up in the count taken after that case.
  query::OpenStructureCursor(*open);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CodeOf gives 0 when nothing is thrown, so a case marked -1 asks for some error without
    // fixing which one.
    const int code = CodeOf(c.run);
    if (c.code == -1)
      EXPECT_NE(code, 0);
    else
      EXPECT_EQ(code, c.code);
    // Checked after each case rather than once at the end, so that a change is reported under the
    // case that caused it.
    EXPECT_EQ(Tables(), (std::vector<std::string>{"Other", "T"}));
    EXPECT_EQ(open->GetIndexDefs()->GetCount(), 0);
  }
  open->CloseTable();
  EXPECT_EQ(Read("T"), (Rows{{"1", "a", "b", "2", ""}, {"1", "c", "d", "3", ""}}));
}

TEST_F(StructureTest, AddIndexWaitsForATableAnotherProcessHolds) {
  Open(false, true);
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  CloseDb();  // the child must not share this process's open files

  // Held in an optional so that the child can be ended in the middle of the test, before the last
  // attempt to add the index.
  std::optional<query_test::HeldByChild> other;
  other.emplace([&] {
    Open(false, true);
    // Stays open until the child ends (which frees nothing on its way out).
    (new localtest::Table(S(), "T"))->Open(false);
  });
  // Without a child that really holds the table, the refusal below would not come, so the test
  // stops here instead of reporting a misleading failure.
  ASSERT_TRUE(other->Held());
  Open(false, true);
  os::FakeClock clock;
  // The engine's waiting runs on this clock, so the test needs no real delay and SleptMs() tells
  // whether a wait took place. The clock is a local variable and must be taken out again before it
  // goes out of scope.
  os::SetClock(&clock);
  TFieldDefs fieldDefs;
  fieldDefs.Add("ID", ftInteger);
  auto open = Cursor("T");
  // The table has to be opened in shared mode, as the child already has it open. It is AddIndexOn
  // that then asks for exclusive access and fails to get it.
  open->FExclusive = false;
  query::OpenStructureCursor(*open);
  EXPECT_EQ(CodeOf([&] { query::AddIndexOn(*open, "", "ID", 0, "", "", fieldDefs); }),
            ORVErInvalidIndexNameInAddIndexOn);
  EXPECT_EQ(clock.SleptMs(), 0) << "the name is checked before any lock is tried";
  // With a valid name the call reaches the lock. It has to give up after a time, with an error
  // that names the table, instead of waiting forever.
  std::string message;
  EXPECT_EQ(CodeOf([&] { query::AddIndexOn(*open, "I", "ID", 0, "", "", fieldDefs); }, &message),
            ORVErCannotAccessTableExclusiveModeInAddIndexOn);
  EXPECT_NE(message.find("Cannot access table 'T' in exclusive mode. Table is open by another user"),
            std::string::npos);
  EXPECT_GT(clock.SleptMs(), 0) << "it waited on the clock";
  os::SetClock(nullptr);
  // Ends the child and with it the child's hold on the table. The cursor opened earlier is used
  // again, so the failed attempt must have left it usable.
  other.reset();
  // Once the other process has gone the index is built.
  query::AddIndexOn(*open, "I", "ID", 0, "", "", fieldDefs);
  EXPECT_EQ(open->GetIndexDefs()->GetCount(), 1);
  open->CloseTable();
}

// The restructure's expected rows, computed apart from the engine: each
// wanted column takes the old column it came from (by identity, else by
// name) or stays empty.
Rows ModelRestructure(const Rows& rows, const std::vector<std::string>& oldColumns,
                      const std::vector<std::pair<std::string, std::string>>& wanted) {
  // Each wanted pair is a new name and its source column. A source not among the old columns gives
  // an empty cell. The row "3", "", "note 3", "-7" thus becomes "3", "", "-7", "": NOTE is dropped
  // and COLOR has no source. Cells stay text throughout, so a widened integer compares equal.
  std::string script = R"PY(
import json, sys
data = json.loads(sys.stdin.read())
old = data["old"]
out = []
for row in data["rows"]:
    out.append([row[old.index(src)] if src in old else "" for name, src in data["wanted"]])
print(json.dumps(out))
)PY";
  // Escapes quotes and backslashes, nothing else. Control characters would make the JSON invalid,
  // so the cells must not contain any.
  auto quote = [](const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return q + "\"";
  };
  std::string json = "{\"old\":[";
  for (std::size_t i = 0; i < oldColumns.size(); ++i) json += (i ? "," : "") + quote(oldColumns[i]);
  json += "],\"wanted\":[";
  for (std::size_t i = 0; i < wanted.size(); ++i)
    json += (i ? "," : "") + std::string("[") + quote(wanted[i].first) + "," + quote(wanted[i].second) + "]";
  json += "],\"rows\":[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    json += r ? ",[" : "[";
    for (std::size_t i = 0; i < rows[r].size(); ++i) json += (i ? "," : "") + quote(rows[r][i]);
    json += "]";
  }
  json += "]}";
  kv58test::TempDir scratch;
  kv58test::WriteFile(scratch / "model.py", script);
  kv58test::WriteFile(scratch / "in.json", json);
  const std::string out = kv58test::Shell("/usr/bin/python3 " + kv58test::ShellQuote(scratch / "model.py") + " < " +
                                          kv58test::ShellQuote(scratch / "in.json"));
  // The model prints a JSON list of string lists without escapes.
  Rows result;
  // A small reader for just this shape of output. For [["3", ""]] depth goes to 1, then 2. Each
  // closing quote stores a cell, even an empty one. The first ] is met at depth 2 and completes
  // the row; the last one is met at depth 1 and adds nothing. Commas and blanks fall through.
  std::vector<std::string> row;
  std::string cell;
  bool inString = false;
  int depth = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inString) {
      if (c == '\\') cell += out[++i];
      else if (c == '"') {
        inString = false;
        row.push_back(cell);
        cell.clear();
      } else cell += c;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth-- == 2) {
        result.push_back(row);
        row.clear();
      }
    }
  }
  return result;
}

// Removes NOTE, renames NAME to TITLE, widens AMOUNT and adds COLOR.
void WantedShop(TORVAdvFieldDefs& wanted) {
  // Expects definitions that came from LoadDefs. The result is ID, TITLE, AMOUNT, COLOR, in the
  // order the tests and their model rely on.
  wanted.DeleteFieldDef("NOTE");
  // The existing definition is changed in place, so it keeps its identity and the restructure can
  // carry the data of NAME over to TITLE. A deleted and newly added field would come out empty.
  wanted.Find("NAME")->FName = "TITLE";
  wanted.Find("AMOUNT")->FDataType = aftLargeint;
  wanted.Add("COLOR", aftString, 10);
}

TEST_F(StructureTest, RestructureKeepsRenamedDataAndFollowsTheModel) {
  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  const Rows rows = ShopRows(300);
  Append("T", rows);
  TORVAdvFieldDefs wanted;
  LoadDefs("T", wanted);
  WantedShop(wanted);
  // The index uses the new name TITLE, so it can be built only on the restructured table. The old
  // one has no such field.
  TORVAdvIndexDefs indexes;
  indexes.Add("BYTITLE", "TITLE;ID");

  std::vector<int> progress;
  std::vector<std::string> events;
  query::RestructureRequest request;
  request.Table = Setup("T");
  request.WantedFields = &wanted;
  request.WantedIndexes = &indexes;
  // The second argument is the flag for going on. It is left untouched here, so the copy runs to
  // its end.
  request.Progress = [&](int percent, bool&) { progress.push_back(percent); };
  request.BeforeCopy = [&] { events.push_back("before"); };
  request.AfterCopy = [&] { events.push_back("after"); };
  std::string log;
  ASSERT_TRUE(query::RestructureTableOn(request, log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  ASSERT_FALSE(progress.empty());
  // Equal neighbours count as sorted: the same percentage may be reported twice, but it must not
  // fall. The last report is 99, not 100.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 99);

  EXPECT_EQ(Tables(), std::vector<std::string>{"T"}) << "no NEW_ or OLD_ table is left";
  const Rows expected = ModelRestructure(rows, {"ID", "NAME", "NOTE", "AMOUNT"},
                                         {{"ID", "ID"}, {"TITLE", "NAME"}, {"AMOUNT", "AMOUNT"}, {"COLOR", ""}});
  // In index order the rows come sorted; compare as sets by reading them in
  // record order.
  auto c = Cursor("T");
  query::OpenStructureCursor(*c);
  EXPECT_EQ(c->FFieldDefs->GetCount(), 4);
  EXPECT_EQ(c->FFieldDefs->GetFieldDef(1)->FName, "TITLE");
  EXPECT_EQ(c->FFieldDefs->GetFieldDef(2)->FAdvancedFieldType, aftLargeint);
  EXPECT_EQ(c->GetIndexDefs()->GetCount(), 1);
  c->CloseTable();
  const Rows now = Read("T");
  // Must hold before the loop, which indexes expected by the row numbers of now.
  ASSERT_EQ(now.size(), expected.size());
  for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], expected[i]) << i;
}

TEST_F(StructureTest, ACancelOrAFailingConversionLeavesTheTable) {
  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  Rows rows = ShopRows(50);
  // Replaces "name 33", since 20 * 37 % 101 = 33. The marked row also has to come through the
  // cancelled and failed runs unchanged.
  rows[20][1] = "not a number";
  Append("T", rows);
  TORVAdvIndexDefs noIndexes;

  TORVAdvFieldDefs wanted;
  LoadDefs("T", wanted);
  WantedShop(wanted);
  query::RestructureRequest request;
  request.Table = Setup("T");
  request.WantedFields = &wanted;
  request.WantedIndexes = &noIndexes;
  int calls = 0;
  // The first two calls let the copy go on and the third stops it. The count of exactly 3 below
  // shows that no further report follows a cancel, which ends in False and not in an exception.
  request.Progress = [&](int, bool& goOn) { goOn = ++calls < 3; };
  std::string log;
  EXPECT_FALSE(query::RestructureTableOn(request, log));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Tables(), std::vector<std::string>{"T"});
  EXPECT_EQ(Read("T"), rows);

  // NAME to an integer: no name converts, the copy fails at once.
  TORVAdvFieldDefs numbers;
  LoadDefs("T", numbers);
  numbers.Find("NAME")->FDataType = aftInteger;
  // The definition still has the string's length of 20, while an integer field has size 0, so type
  // and size are changed together.
  numbers.Find("NAME")->FSize = 0;
  request.WantedFields = &numbers;
  // The cancelling callback must go: calls already stands at 3, so its next call would stop the
  // copy at once and hide the conversion error.
  request.Progress = nullptr;
  // A failing conversion throws, unlike the cancel above and the refused structure below, which
  // both return False. Callers have to deal with both ways.
  EXPECT_NE(CodeOf([&] { query::RestructureTableOn(request, log); }), 0);
  EXPECT_EQ(Tables(), std::vector<std::string>{"T"});
  EXPECT_EQ(Read("T"), rows);

  // A wanted structure the engine refuses: logged, False, nothing changed.
  TORVAdvFieldDefs bad;
  LoadDefs("T", bad);
  bad.Add("EMPTY", aftString, 0);
  request.WantedFields = &bad;
  // Earlier runs used the same string, and the next check looks at its very beginning.
  log.clear();
  EXPECT_FALSE(query::RestructureTableOn(request, log));
  EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: Cannot create table 'T' ", 0), 0u)
      << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(Tables(), std::vector<std::string>{"T"});
  EXPECT_EQ(Read("T"), rows);
}

// Makes a table of `name` holding one row with `mark`.
void MarkedTable(StructureTest& t, const std::string& name, const std::string& mark) {
  // The mark goes into NAME, so reading T afterwards tells which of the tables has ended up under
  // that name.
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  t.Create(name, adv);
  t.Append(name, {{"1", mark, "", "0"}});
}

TEST_F(StructureTest, AnExclusiveOpenEndsACutOffSwap) {
  const std::string guid = GetTemporaryName("");
  // Both names carry the same suffix, as the two helper tables of one swap do. The swap copies
  // into NEW_, renames T to OLD_, renames NEW_ to T and then deletes OLD_; the cases below are the
  // states between those steps.
  const std::string fresh = "NEW_T_" + guid, old = "OLD_T_" + guid;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> tables;  // name, mark
    std::string mark;                                         // of T afterwards
  };
  // While T exists, it wins and the helper table is dropped. Without T, the finished copy takes
  // the name, and if there is no copy either, the old table gets it back.
  const std::vector<Case> cases = {
      {"the copy never finished", {{"T", "table"}, {fresh, "copy"}}, "table"},
      {"cut off between the renames", {{old, "table"}, {fresh, "copy"}}, "copy"},
      {"cut off before the old table went", {{"T", "copy"}, {old, "table"}}, "copy"},
      {"only the renamed table", {{old, "table"}}, "table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(false);
    for (const auto& [name, mark] : c.tables) MarkedTable(*this, name, mark);
    TORVAdvFieldDefs adv;
    ShopFields(adv);
    // The suffix looks like that of a helper table but the prefix does not, so recovery must leave
    // this table alone.
    Create("Unrelated_{00000000-0000-0000-0000-000000000000}", adv);
    CloseDb();
    Open(false);  // not exclusive: nothing happens
    // The tables of the case and the unrelated one are still there, which shows that a shared open
    // leaves the swap as it was.
    EXPECT_EQ(Tables().size(), c.tables.size() + 1);
    CloseDb();
    Open(true);
    EXPECT_EQ(Tables(), (std::vector<std::string>{"T", "Unrelated_{00000000-0000-0000-0000-000000000000}"}));
    EXPECT_EQ(Read("T"), (Rows{{"1", c.mark, "", "0"}}));
    CloseDb();
    // Removes the closed file, so that the next case's Open creates an empty database and does not
    // meet this case's tables.
    std::remove(file.c_str());
  }
}

TEST_F(StructureTest, ARestructureKilledAtAnyWriteLeavesOneWholeTable) {
  Open(true);
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  const Rows rows = ShopRows(40);
  Append("T", rows);
  // Closed before the file is read, so that the copy taken below is a complete database to start
  // each point of the sweep from.
  CloseDb();
  const Rows restructured = ModelRestructure(
      rows, {"ID", "NAME", "NOTE", "AMOUNT"}, {{"ID", "ID"}, {"TITLE", "NAME"}, {"AMOUNT", "AMOUNT"}, {"COLOR", ""}});
  const std::string original = kv58test::ReadFile(file);
  kv58test::SweepPlan plan;
  // The journal is watched along with the database, so a stop can also fall between a write to one
  // and a write to the other.
  plan.names = {"shop.orv", "shop.orv-journal"};
  plan.ops = {"write", "sync", "truncate"};
  plan.actions = {"kill", "powerloss"};
  plan.stride = 7;  // a sample; the full sweep belongs to the slow runs
  int newTables = 0;
  const int stopped = kv58test::Sweep(
      plan,
      [&] {
        kv58test::WriteFile(file, original);
        // A journal left by the previous point belongs to other file contents and must not be
        // applied to the restored original.
        std::remove((file + "-journal").c_str());
      },
      [&](const std::function<void()>& arm) {
        Open(true);
        TORVAdvFieldDefs wanted;
        LoadDefs("T", wanted);
        WantedShop(wanted);
        TORVAdvIndexDefs none;
        query::RestructureRequest request;
        request.Table = Setup("T");
        request.WantedFields = &wanted;
        request.WantedIndexes = &none;
        std::string log;
        // Armed only after the open and the loading of the definitions, so that the stops fall
        // into the restructure and the close that follows it.
        arm();
        // A restructure that fails without a crash returns False. Thrown as an exception, it
        // cannot pass for a finished run.
        if (!query::RestructureTableOn(request, log)) throw std::runtime_error(log);
        CloseDb();
      },
      [&](const kv58test::SweepPoint& point) {
        SCOPED_TRACE(point.rule);
        // The exclusive open comes first because it completes or undoes a swap that was cut off.
        // The list of tables is right only after that.
        Open(true);
        EXPECT_EQ(Tables(), std::vector<std::string>{"T"});
        const Rows now = Read("T");
        // The table must equal one of the two states in full. A partly copied table or a mixture
        // of old and new columns matches neither.
        EXPECT_TRUE(now == rows || now == restructured) << now.size();
        newTables += now == restructured;
        CloseDb();
      });
  // Guards the sweep itself: with no or few stops, the checks above would pass without having
  // tested much.
  EXPECT_GT(stopped, 10);
  // At least one stop must come late enough for the new table to win. Otherwise the second half of
  // the swap would have gone untested.
  EXPECT_GT(newTables, 0);
}

TEST_F(StructureTest, ExistsTellsAbsenceFromFailure) {
  {
    // Nothing has created the file yet, so this has to stay ahead of Open(). A missing file counts
    // as absence: the answer is False, with no exception and no connection left open.
    auto missing = Component();
    EXPECT_FALSE(query::TableExistsIn(*missing, "T")) << "a missing file";
    EXPECT_FALSE(missing->Connected());
  }

  Open();
  TORVAdvFieldDefs adv;
  ShopFields(adv);
  Create("T", adv);
  CloseDb();
  // The component is handed over unconnected. TableExistsIn opens it for the question and must
  // close it again, whether the answer is True or False.
  auto closed = Component();
  EXPECT_FALSE(query::TableExistsIn(*closed, "Absent"));
  EXPECT_TRUE(query::TableExistsIn(*closed, "T"));
  EXPECT_FALSE(closed->Connected()) << "closed again";
  closed.reset();

  // Another process holds the file exclusively: an error, and the file
  // stays as it was.
  const std::string before = kv58test::ReadFile(file);
  {
    // The child opens the database through its own copy of the fixture, so db stays empty in this
    // process.
    query_test::HeldByChild other([&] { Open(true); });
    ASSERT_TRUE(other.Held());
    auto held = Component();
    // False would be wrong here, since T does exist. A caller who took it for absence might go on
    // to create the table.
    EXPECT_ANY_THROW(query::TableExistsIn(*held, "T"));
    EXPECT_FALSE(held->Connected());
  }
  EXPECT_EQ(kv58test::ReadFile(file), before);

  // A damaged file.
  const std::string damaged = dir / "damaged.orv";
  // The file exists but is cut to at most its first 100 bytes, so this is a failure to read and
  // not the absence tested at the start.
  kv58test::WriteFile(damaged, before.substr(0, 100));
  {
    auto broken = Component();
    broken->SetDatabaseFileName(damaged);
    EXPECT_ANY_THROW(query::TableExistsIn(*broken, "T"));
  }

  // A wrong password.
  const std::string secret = dir / "secret.orv";
  {
    // The block ends before the wrong password is tried, so the component that created the file is
    // gone by then and cannot be the reason for the error.
    auto make = Component("right");
    make->SetDatabaseFileName(secret);
    make->CreateDatabase();
  }
  auto wrong = Component("wrong");
  wrong->SetDatabaseFileName(secret);
  EXPECT_ANY_THROW(query::TableExistsIn(*wrong, "T"));
}

}  // namespace
