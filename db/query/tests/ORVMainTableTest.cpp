// The table component: the catalogue's road as the program walks it, the
// existence test, names and index selection, key search and ranges against
// Python's bisect, master and detail, the component's structure operations
// with their progress events, and LASTAUTOINC through a table per node.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVExpressions.h"
#include "db/query/ORVLexer.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/QueryTestTable.h"
#include "platform/data/DBError.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/TestSupport.h"

namespace {

using kv58test::ErrorOf;
using query_test::CodeOf;

// Runs the table component against a database file in a temporary directory and checks the answers
// against literals, a Python model or a second way of asking the same thing. Database sets up the
// component named "shop", and the tables made by Table find it through that name, not through a
// pointer. A test usually declares fields and indexes, calls CreateTable, opens the table and
// works on it. Initialization and finalization of the engine enclose each test, and tables and
// database must be gone before the finalization.
struct TableTest : ::testing::Test {
  TableTest() { ORVMainInitialization(); }
  ~TableTest() override {
    // Tables go before the database they work on. Left to the members' own destruction, both would
    // outlive the finalization, since members are destroyed after this body has run.
    tables.clear();
    db.reset();
    ORVMainFinalization();
  }

  // The database component "shop" for the test's file, created when
  // missing, not open.
  TORVDatabase& Database(const std::string& password = "") {
    // A second call destroys the earlier component, so references taken from it no longer hold.
    db = std::make_unique<TORVDatabase>();
    db->SetName("DB");
    db->SetDatabaseName("shop");
    db->SetDatabaseFileName(file);
    db->FPassword = password;
    // Keeps the wait dialog away; the structure test switches this off to see it.
    db->FSilentMode = true;
    if (!db->Exists()) db->CreateDatabase();
    return *db;
  }
  // The vector holds pointers, so a reference handed out earlier stays good when further tables
  // are added. Tests rely on this when they use two tables at once.
  TORVTable& Table(const std::string& name) {
    tables.push_back(std::make_unique<TORVTable>());
    TORVTable& t = *tables.back();
    t.SetDatabaseName("shop");
    t.SetTableName(name);
    return t;
  }

  // Stands first because file is built from it, and because members are destroyed in reverse
  // order, which puts it after the components.
  kv58test::TempDir dir;
  std::string file = dir / "shop.orv";
  std::unique_ptr<TORVDatabase> db;
  std::vector<std::unique_ptr<TORVTable>> tables;
};

// Reads in the table's current order and within its filter or range. The cursor is moved and not
// put back.
std::vector<std::vector<std::string>> ReadAll(TORVTable& t) {
  std::vector<std::vector<std::string>> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.Fields()[i]->AsString());
    rows.push_back(row);
  }
  return rows;
}

TEST_F(TableTest, TheCataloguesRoadThroughTheComponents) {
  Database().SetExclusive(true);
  using Rows = std::vector<std::vector<std::string>>;
  // The expected end state is derived from these rows: the first is deleted and the third gets
  // another DEALCODE.
  const Rows rows = {{"Beyoncé - Halo", "/m/Beyoncé - Halo.mp3", "0000000000"},
                     {"Die Ärzte - Junge", "/m/Die Ärzte - Junge.mp3", "DEALER0001"},
                     {"Motörhead - Ace", "/m/Motörhead.mp3", "DEALER0001"}};
  {
    TORVTable& t = Table("Table-mp3s");
    t.FieldDefs().Add("VIEWNAME", ftString, 1024);
    t.FieldDefs().Add("FILENAME", ftString, 1024);
    t.FieldDefs().Add("DEALCODE", ftString, 10);
    t.SetExclusive(true);
    EXPECT_FALSE(t.Exists());
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
    // The table has no index at this point, so removing all of them and choosing the empty name
    // must both pass without an error.
    t.DeleteAllIndexes();
    t.SetIndexName("");
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (int i = 0; i < 3; ++i) t.Fields()[i]->SetAsString(row[i]);
      t.Post();
    }
    // Two of the three rows carry this code. The filter is taken off again before the searches,
    // which need the whole table.
    t.SetFilter("DEALCODE = 'DEALER0001'");
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 2);
    t.SetFiltered(false);
    // Folding ASCII letters alone would miss this row: Ö has to match ö as well.
    ASSERT_TRUE(t.Locate("VIEWNAME", Variant("MOTÖRHEAD - ACE"), loCaseInsensitive));
    t.Edit();
    t.FieldByName("DEALCODE")->SetAsString("DEALER0002");
    t.Post();
    // With options 0 the text is given exactly as stored.
    ASSERT_TRUE(t.Locate("VIEWNAME", Variant("Beyoncé - Halo"), 0));
    t.Delete();
    t.Close();
  }
  // A second component on the same name starts with no records of its own, so it shows what the
  // first one stored.
  TORVTable& again = Table("Table-mp3s");
  again.SetExclusive(true);
  again.Open();
  EXPECT_EQ(ReadAll(again), (Rows{rows[1], {rows[2][0], rows[2][1], "DEALER0002"}}));
}

TEST_F(TableTest, ExistsTellsAbsenceFromFailure) {
  TORVTable& t = Table("T");
  // Without a database name there is nowhere to look, and the answer is a plain false, not an
  // error.
  t.SetDatabaseName("");
  EXPECT_FALSE(t.Exists()) << "no database name";
  t.SetDatabaseName("shop");
  {
    // Lives only in this block, so that its name "shop" is free again when Database sets up the
    // real one.
    TORVDatabase missing;
    missing.SetDatabaseName("shop");
    missing.SetDatabaseFileName(dir / "missing.orv");
    EXPECT_FALSE(t.Exists()) << "a missing file";
  }
  Database();
  EXPECT_FALSE(t.Exists()) << "an absent table";
  t.FieldDefs().Add("ID", ftInteger);
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  db->Close();
  // The database is closed, so the test has to open it by itself, and the next check wants that
  // undone.
  EXPECT_TRUE(t.Exists());
  EXPECT_FALSE(db->Connected()) << "a closed database is closed again";

  // Another process holds the file exclusively.
  const std::string before = kv58test::ReadFile(file);
  {
    // The lambda opens the file in the other process, so db in this one stays as it was.
    query_test::HeldByChild other([&] {
      db->SetExclusive(true);
      db->Open();
    });
    ASSERT_TRUE(other.Held());
    // Answering false here would tell a caller that the table is absent and may be created, though
    // it is there and merely out of reach.
    EXPECT_ANY_THROW(t.Exists());
  }
  EXPECT_EQ(kv58test::ReadFile(file), before);

  // A damaged file and a wrong password.
  kv58test::WriteFile(dir / "damaged.orv", before.substr(0, 100));
  db->SetDatabaseFileName(dir / "damaged.orv");
  EXPECT_ANY_THROW(t.Exists());
  db->SetDatabaseFileName(dir / "secret.orv");
  db->FPassword = "right";
  db->CreateDatabase();
  // The file was created with the other password, so opening it has to fail, and the failure must
  // reach the caller.
  db->FPassword = "wrong";
  EXPECT_ANY_THROW(t.Exists());
}

TEST_F(TableTest, NamesAndIndexSelection) {
  Database();
  TORVTable& t = Table("T");
  t.FieldDefs().Add("A", ftInteger);
  t.FieldDefs().Add("B", ftString, 10);
  t.IndexDefs().Add("BYAB", "A;B", 0);
  t.CreateTable();
  // Both lists are emptied so that what follows has to come from the stored table and not from
  // what was declared for creating it.
  t.IndexDefs().Clear();
  t.FieldDefs().Clear();

  // An index is chosen either by its name or by its fields: setting one empties the other, as the
  // checks after both calls show.
  t.SetIndexFieldNames("A;B");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "A;B");
  t.SetIndexName("BYAB");
  EXPECT_EQ(t.IndexFieldNames(), "");
  t.Open();
  EXPECT_EQ(t.IndexFieldCount(), 2);
  EXPECT_EQ(t.GetIndexField(1)->FieldName(), "B");
  // The index has two fields, numbered 0 and 1, so 2 is the first number outside.
  EXPECT_NE(ErrorOf([&] { t.GetIndexField(2); }).find("Field index out of range"), std::string::npos);
  t.SetIndexName("");
  // Without an index name the open cursor goes back to no index, which its handle shows as -1.
  EXPECT_EQ(t.Handle()->FIndexID, -1);
  EXPECT_NE(ErrorOf([&] { t.SetTableName("U"); }).find("open dataset"), std::string::npos);
  t.SetTableName("T");  // the same name: nothing happens, even on an open table
  // On an open table the field list is matched with the indexes at once, so an unknown field
  // raises here and not at the next open.
  EXPECT_NE(ErrorOf([&] { t.SetIndexFieldNames("NOPE"); }), "");
  t.Close();
  // The name can be changed again now that the table is closed. An empty one is accepted and is
  // refused only by Open.
  t.SetTableName("");
  EXPECT_NE(ErrorOf([&] { t.Open(); }).find("Missing TableName property"), std::string::npos);
}

// Keys (A, B) in the index order; the Python model answers each query with
// bisect on the sorted keys.
TEST_F(TableTest, KeySearchAndRangesFollowBisect) {
  Database();
  TORVTable& t = Table("K");
  t.FieldDefs().Add("A", ftInteger);
  t.FieldDefs().Add("B", ftString, 10);
  t.IndexDefs().Add("BYAB", "A;B", 0);
  t.CreateTable();
  t.SetIndexName("BYAB");
  t.Open();
  std::vector<std::pair<int, std::string>> keys;
  // A takes the multiples of 3 from 0 to 66, each two or three times, and the letters keep the 60
  // pairs distinct. The gaps between the multiples give searches that miss.
  for (int i = 0; i < 60; ++i) keys.push_back({(i * 7) % 23 * 3, std::string(1, static_cast<char>('a' + i % 5))});
  for (const auto& [a, b] : keys) {
    t.Append();
    t.FieldByName("A")->SetAsInteger(a);
    t.FieldByName("B")->SetAsString(b);
    t.Post();
  }
  // Queries: FindKey on A alone, FindNearest (plain, exclusive), SetRange.
  std::string input = "keys";
  // Each key travels as one word, such as 15:e; the leading word "keys" is skipped by the model.
  for (const auto& [a, b] : keys) input += " " + std::to_string(a) + ":" + b;
  // A plain search finds the first key not below q, an exclusive one the first key above q, and
  // past the end both stay on the last key. For q = 4 that is a miss for find, 6:a for near, and 7
  // keys in the range 4 to 13: two with 6, three with 9 and two with 12.
  const std::string script = R"PY(
import bisect, sys
words = sys.stdin.read().split()
keys = sorted((int(w.split(":")[0]), w.split(":")[1]) for w in words[1:])
a = [k[0] for k in keys]
out = []
for q in range(-2, 72):
    i = bisect.bisect_left(a, q)
    out.append("find %d %s" % (q, "%d:%s" % keys[i] if i < len(a) and a[i] == q else "-"))
    out.append("near %d %d:%s" % ((q,) + (keys[i] if i < len(a) else keys[-1])))
    j = bisect.bisect_right(a, q)
    out.append("nearx %d %d:%s" % ((q,) + (keys[j] if j < len(a) else keys[-1])))
    out.append("range %d %d" % (q, bisect.bisect_right(a, q + 9) - bisect.bisect_left(a, q)))
print("\n".join(out))
)PY";
  kv58test::WriteFile(dir / "model.py", script);
  kv58test::WriteFile(dir / "keys.txt", input);
  const std::string expected = kv58test::Shell("/usr/bin/python3 " + kv58test::ShellQuote(dir / "model.py") + " < " +
                                               kv58test::ShellQuote(dir / "keys.txt"));
  auto current = [&] { return t.FieldByName("A")->AsString() + ":" + t.FieldByName("B")->AsString(); };
  std::string ours;
  // The queries begin below the lowest key, 0, and end beyond the highest, 66, so both ends of the
  // index are covered.
  for (int q = -2; q < 72; ++q) {
    const std::string before = current();
    // One value for an index of two fields: the search looks at A alone and stops at the smallest
    // B.
    const bool found = t.FindKey({Variant(q)});
    ours += "find " + std::to_string(q) + " " + (found ? current() : "-") + "\n";
    if (!found) {
      EXPECT_EQ(current(), before) << "a miss leaves the record where it was";
    }
    t.FindNearest({Variant(q)});
    ours += "near " + std::to_string(q) + " " + current() + "\n";
    // From here on the assignment goes to the key buffer and not to the record, until GotoNearest
    // uses it.
    t.SetKey();
    t.FieldByName("A")->SetAsInteger(q);
    t.SetKeyExclusive(true);
    // B has no value in the buffer. Counting one field keeps it out of the comparison.
    t.SetKeyFieldCount(1);
    t.GotoNearest();
    ours += "nearx " + std::to_string(q) + " " + current() + "\n";
    // Both bounds belong to the range, which is why the model uses bisect_left for the lower and
    // bisect_right for the upper one.
    t.SetRange({Variant(q)}, {Variant(q + 9)});
    ours += "range " + std::to_string(q) + " " + std::to_string(t.RecordCount()) + "\n";
    // The next round has to search the whole table again, not the records of this range.
    t.CancelRange();
  }
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(t.RecordCount(), 60);

  // The same range twice: the second does not read the table again.
  int scrolls = 0;
  t.AfterScroll = [&](TDataSet*) { ++scrolls; };
  t.SetRange({Variant(9)}, {Variant(30)});
  const int afterFirst = scrolls;
  // Shows that the first call did move the cursor; without this the equal counts below would prove
  // nothing.
  EXPECT_GT(afterFirst, 0);
  t.SetRange({Variant(9)}, {Variant(30)});
  EXPECT_EQ(scrolls, afterFirst);
  t.CancelRange();

  // EditKey, then Cancel, keeps the lookup values from before.
  ASSERT_TRUE(t.FindKey({Variant(0), Variant(std::string("a"))}));
  t.EditKey();
  EXPECT_EQ(t.KeyFieldCount(), 2);
  // Changes the key buffer, not the stored record. If Cancel kept it, GotoKey would look for 66
  // instead of 0.
  t.FieldByName("A")->SetAsInteger(66);
  t.Cancel();
  EXPECT_EQ(t.State(), dsBrowse);
  ASSERT_TRUE(t.GotoKey());
  EXPECT_EQ(current(), "0:a");
  // The table is back in browse state, where the key settings cannot be asked for.
  EXPECT_NE(ErrorOf([&] { t.KeyFieldCount(); }).find("Dataset not in edit or insert mode"), std::string::npos);
  t.SetIndexName("");
  EXPECT_NE(ErrorOf([&] { t.FindKey({Variant(1)}); }).find("No index currently active"), std::string::npos);
}

TEST_F(TableTest, KeysSoughtInOneBatchFindWhatEachFindsAlone) {
  // Signed integer columns of three sizes and a descending and a
  // two-column index beside them, over enough rows for leaves of many
  // pages: one value repeated past a leaf's end, nulls, negatives. The
  // keys come in any order, repeated, below, between and past the stored
  // ones, and past what a column can hold.
  Database();
  TORVTable& t = Table("N");
  t.FieldDefs().Add("A", ftInteger);
  t.FieldDefs().Add("S", ftSmallint);
  t.FieldDefs().Add("L", ftLargeint);
  t.IndexDefs().Add("BYA", "A", 0);
  t.IndexDefs().Add("BYS", "S", 0);
  t.IndexDefs().Add("BYL", "L", 0);
  t.IndexDefs().Add("BYADESC", "A", ixDescending);
  t.IndexDefs().Add("BYAS", "A;S", 0);
  t.CreateTable();
  t.Open();
  // Puts all 3000 rows into one commit.
  db->StartTransaction();
  for (int i = 0; i < 3000; ++i) {
    // Every 53rd row is null. Of the first 900 rows the other 883 hold 500; later rows run in
    // steps of 3 from -600 to 1497 and do not hit 500 again.
    const Variant a = i % 53 == 7 ? Variant::Null() : Variant(i < 900 ? 500 : i % 700 * 3 - 600);
    t.AppendRecord({a, Variant(static_cast<std::int16_t>(i % 400 - 200)),
                    Variant(static_cast<std::int64_t>(i % 600) * 10000000000LL - 3000000000000LL)});
  }
  db->Commit();
  // 500 is the long run of equal values; -600 and 1497 are the ends of A, with -601 and 1500 just
  // outside; 4 lies between stored values; 2000000000 fits the column but is not stored.
  std::vector<std::int64_t> keys = {500, -600, -601, 1497, 1500, 4, 3, 500, -3, 0, 0, 1200, 2000000000};
  for (std::int64_t k = 1500; k > -700; k -= 37) keys.push_back(k);
  // Steps of seven stored distances, so each of these keys occurs in L, while nearly all are too
  // wide for the other columns.
  for (std::int64_t k = -3000000000000LL; k < 3000000000000LL; k += 7 * 10000000000LL) keys.push_back(k);
  // Too wide for 32 bits and no value of L either; 70000 fits 32 bits but not 16.
  keys.push_back(1LL << 40);
  keys.push_back(70000);
  // The order matters: BYADESC removes keys for the rest of the loop, so BYL, which needs the wide
  // ones, has to come before it. BYAS runs with the shortened list.
  for (const char* index : {"BYA", "BYS", "BYL", "BYADESC", "BYAS"}) {
    t.SetIndexName(index);
    // A descending index takes key buffers, which refuse a value the
    // column cannot hold.
    const bool descending = std::string(index) == "BYADESC";
    if (descending)
      keys.erase(std::remove_if(keys.begin(), keys.end(), [](std::int64_t k) { return k < INT32_MIN || k > INT32_MAX; }),
                 keys.end());
    std::vector<Variant> values;
    for (std::int64_t k : keys) values.emplace_back(k);
    std::vector<std::size_t> ends;
    std::vector<TORVPageItemID> ids;
    // All IDs come in one list, and ends[i] tells where those of key i stop. For BYA the list
    // starts with 883 IDs for 500, then three for -600 and none for -601, so ends begins 883, 886,
    // 886.
    ASSERT_TRUE(t.FindKeysRecordIDs(values, keys.size(), ends, ids)) << index;
    ASSERT_EQ(ends.size(), keys.size()) << index;
    const bool small = std::string(index) == "BYS";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A key's IDs begin where those of the key before it end. Equal positions mean that nothing
      // was found.
      const std::size_t from = i > 0 ? ends[i - 1] : 0;
      std::vector<TORVPageItemID> found(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids.begin() + static_cast<std::ptrdiff_t>(ends[i]));
      // Says whether the column behind the index can hold the key: 16 bits for BYS, 64 for BYL, 32
      // for the others. A key that does not fit must come back empty and is not compared further.
      const bool fits = small ? keys[i] >= INT16_MIN && keys[i] <= INT16_MAX
                              : std::string(index) == "BYL" || (keys[i] >= INT32_MIN && keys[i] <= INT32_MAX);
      if (!fits) {
        EXPECT_TRUE(found.empty()) << index << " " << keys[i];
        continue;
      }
      std::vector<TBookmark> alone;
      // The search for a single key is the measure for the batch.
      ASSERT_TRUE(t.FindKeyBookmarks({Variant(keys[i])}, alone)) << index;
      std::vector<TORVPageItemID> expected;
      for (const TBookmark& b : alone) {
        TORVPageItemID id{};
        // The record's ID is taken from the first bytes of the bookmark. Copying them avoids
        // reading raw bytes through a pointer of another type.
        std::memcpy(&id, b.data(), sizeof id);
        expected.push_back(id);
      }
      // Has to stop on a difference, as the loop below indexes both lists with one counter. The
      // comparison goes by position, so equal keys must come in the same order both ways.
      ASSERT_EQ(found.size(), expected.size()) << index << " " << keys[i];
      // The IDs are packed: their fields are read by value, never bound to
      // a reference.
      for (std::size_t j = 0; j < found.size(); ++j) {
        EXPECT_EQ(std::int32_t{found[j].PageNo}, std::int32_t{expected[j].PageNo}) << index << " " << keys[i];
        EXPECT_EQ(int{found[j].PageItemNo}, int{expected[j].PageItemNo}) << index << " " << keys[i];
      }
    }
  }
}

TEST_F(TableTest, MasterAndDetail) {
  Database();
  TORVTable& orders = Table("ORDERS");
  orders.FieldDefs().Add("ID", ftInteger);
  orders.CreateTable();
  TORVTable& items = Table("ITEMS");
  items.FieldDefs().Add("ORDERID", ftInteger);
  items.FieldDefs().Add("N", ftInteger);
  items.FieldDefs().Add("NOTE", ftMemo);
  // ORDERID comes first because the link to the master works on the leading field of the index.
  items.IndexDefs().Add("BYORDER", "ORDERID;N", 0);
  items.CreateTable();
  orders.Open();
  items.Open();
  for (int id : {1, 2, 3}) orders.AppendRecord({Variant(id)});
  for (auto [order, n] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 7}})
    items.AppendRecord({Variant(order), Variant(n)});
  // The link is set up while the detail is closed and takes effect with its next open.
  items.Close();

  TDataSource source;
  source.SetDataSet(&orders);
  items.SetIndexName("BYORDER");
  items.SetMasterSource(&source);
  // Names the master's field; its partner in the detail is the first field of BYORDER, whose name
  // may differ.
  items.SetMasterFields("ID");
  items.Open();
  std::vector<int> counts;
  // Each step of the master moves the detail's range, so RecordCount gives the items of the
  // current order: one for 1, three for 2, one for 3.
  for (orders.First(); !orders.Eof(); orders.Next()) counts.push_back(items.RecordCount());
  EXPECT_EQ(counts, (std::vector<int>{1, 3, 1}));

  // A new detail record takes the master's key.
  orders.First();
  items.Append();
  // Nothing was assigned yet; the value comes from the master's current record.
  EXPECT_EQ(items.FieldByName("ORDERID")->AsInteger(), 1);
  items.FieldByName("N")->SetAsInteger(9);
  items.Post();
  // The record with N = 9 has the master's key and so falls into the visible range, next to the
  // one that was there.
  EXPECT_EQ(items.RecordCount(), 2);

  // The master may not follow its own detail.
  TDataSource back;
  back.SetDataSet(&items);
  // items already follows orders, so this link would close the ring.
  EXPECT_NE(ErrorOf([&] { orders.SetMasterSource(&back); }).find("Circular datalinks are not allowed"),
            std::string::npos);
  // The data sources are locals and go before the fixture's tables, so the detail is closed while
  // its source still exists.
  items.Close();
}

TEST_F(TableTest, StructureOperationsThroughTheComponent) {
  Database();
  TORVTable& t = Table("T");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 20);
  t.FieldDefs().Add("G", ftGuid, 0);
  t.CreateTable();
  t.Open();
  // The size was given as 0. The text form has 32 digits, 4 hyphens and 2 braces, which makes 38.
  EXPECT_EQ(t.FieldByName("G")->Size(), 38);
  // Two values for three columns: G stays without one.
  for (int i = 0; i < 30; ++i) t.AppendRecord({Variant(i), Variant("n" + std::to_string(i))});
  t.AddIndex("BYNAME", "NAME", 0);
  // Reads the indexes from the table again, so the count shows what is stored.
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 1);
  t.DeleteIndex("BYNAME");
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 0);

  // RenameField closes the table also when it fails, and keeps Exclusive.
  t.Close();
  EXPECT_NE(CodeOf([&] { t.RenameField("NOPE", "X"); }), 0);
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exclusive());
  t.RenameField("NAME", "TITLE");

  // Restructure: the wait dialog stands in for handlers that are not set
  // (unless the database is silent).
  db->FSilentMode = false;
  rtl::ScriptedUserHook hook;
  rtl::SetUserHook(&hook);
  // Reading the structure also fills the restructure lists, so EXTRA is added to the present
  // columns and does not replace them.
  t.FieldDefs().Update();
  t.RestructureFieldDefs().Add("EXTRA", aftString, 5);
  EXPECT_TRUE(t.RestructureTable());
  // Stops the test on an empty log, where front and back would be undefined.
  ASSERT_FALSE(hook.Log.empty());
  EXPECT_EQ(hook.Log.front(), "progress: Restructure Table... 0");
  EXPECT_EQ(hook.Log.back(), "progress:  100");

  // With handlers the dialog stays away; a cancel leaves the table.
  hook.Log.clear();
  std::vector<std::string> events;
  t.BeforeRestructure = [&](TObject*) { events.push_back("before"); };
  t.AfterRestructure = [&](TObject*) { events.push_back("after"); };
  // Clearing the flag asks for the cancel. RestructureTable then returns false, and the event
  // after it is raised all the same.
  t.OnRestructureProgress = [&](TObject*, int, bool& goOn) { goOn = false; };
  // Marks the definitions as out of date, so that Update reads the structure again.
  t.FieldDefs().Updated = false;
  t.FieldDefs().Update();
  t.RestructureFieldDefs().Add("MORE", aftInteger);
  EXPECT_FALSE(t.RestructureTable());
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(hook.Log.empty());
  // The hook is a local of this test, so the global pointer to it must not outlive it.
  rtl::SetUserHook(nullptr);

  // The page-index repair opens the table in repair mode and leaves it.
  t.ValidateAndRepairMostUpdatedAndRecordPageIndex();
  EXPECT_FALSE(t.IsRecordLocked()) << "no cursor";
  t.Open();
  // ID, TITLE, G and EXTRA: the finished restructure arrived, the cancelled MORE did not.
  EXPECT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.Fields()[1]->FieldName(), "TITLE");
  EXPECT_EQ(t.Fields()[3]->FieldName(), "EXTRA");
  EXPECT_EQ(t.RecordCount(), 30);
  t.First();
  // The records kept their values through the renaming and the restructure.
  EXPECT_EQ(t.FieldByName("TITLE")->AsString(), "n0");
  t.Close();

  t.RenameTable("U");
  // The component takes over the new name, so the calls after it reach the renamed table.
  EXPECT_EQ(t.TableName(), "U");
  t.EmptyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  // Called on an open table, which the deletion has to close by itself.
  t.DeleteTable();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exists());
}

// The restructure lists are the structure as last read, whatever was done
// to the table's advanced definitions since, and survive the close.
TEST_F(TableTest, RestructureListsHoldTheStructureLastRead) {
  Database();
  TORVTable& t = Table("R");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 20);
  t.IndexDefs().Add("BYNAME", "NAME", 0);
  t.CreateTable();
  // Reduces a definition list to its names, in order, so that lists can be compared whole.
  auto names = [](const TORVAdvFieldDefs& defs) {
    std::vector<std::string> list;
    for (std::int32_t i = 0; i < defs.Count(); ++i) list.push_back(defs[i]->FName);
    return list;
  };
  const std::vector<std::string> stored{"ID", "NAME"};

  // Read by an open, let go by the close.
  t.Open();
  t.Close();
  EXPECT_EQ(names(t.RestructureFieldDefs()), stored);
  ASSERT_EQ(t.RestructureIndexDefs().Count(), 1);
  EXPECT_EQ(t.RestructureIndexDefs()[0]->FName, "BYNAME");
  EXPECT_EQ(t.AdvFieldDefs().Count(), 0) << "the close lets the advanced definitions go";

  // A change of the advanced definitions after the read stays out.
  t.Open();
  // Changes the component's own definitions and leaves the stored table alone, so the restructure
  // list must not show it.
  t.AdvFieldDefs().Add("LATER", aftInteger);
  t.AdvIndexDefs().Clear();
  EXPECT_EQ(names(t.RestructureFieldDefs()), stored);
  EXPECT_EQ(t.RestructureIndexDefs().Count(), 1);
  t.Close();

  // The caller's changes hold until the next read, which replaces them.
  t.RestructureFieldDefs().Add("EXTRA", aftString, 5);
  // Without this Update would take the definitions as current and read nothing, and EXTRA would
  // stay in the list.
  t.FieldDefs().Updated = false;
  t.FieldDefs().Update();
  EXPECT_EQ(names(t.RestructureFieldDefs()), stored);
  // Added again because the read has just dropped it.
  t.RestructureFieldDefs().Add("EXTRA", aftString, 5);
  EXPECT_TRUE(t.RestructureTable());
  t.Open();
  EXPECT_EQ(names(t.RestructureFieldDefs()), (std::vector<std::string>{"ID", "NAME", "EXTRA"}));
  // BYNAME was not mentioned in the change and has to come through it.
  EXPECT_EQ(t.IndexDefs().Count(), 1);
}

TEST_F(TableTest, ATableReadThroughItsCursorMakesItsDefinitionsWhenAsked) {
  Database();
  {
    TORVTable& t = Table("P");
    t.FieldDefs().Add("ID", ftInteger, 0, true);
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("TAG", ftGuid);
    t.FieldDefs().Add("NOTE", ftMemo);
    t.IndexDefs().Add("BYNAME", "NAME", 0);
    t.CreateTable();
    t.Open();
    // Each column holds a value, so a field built wrongly on demand shows up as a different text.
    t.AppendRecord({Variant(7), Variant("seven"), Variant("{00000000-0000-0000-0000-000000000007}"),
                    Variant("a note")});
    t.Close();
  }
  // Each reads what a caller may ask of an open table.
  const std::vector<std::pair<std::string, std::function<std::string(TORVTable&)>>> asks{
      {"field definitions",
       [](TORVTable& t) {
         std::string s;
         for (int i = 0; i < t.FieldDefs().Count(); ++i) {
           const TFieldDef& d = t.FieldDefs()[i];
           s += d.Name + ":" + std::to_string(d.DataType) + ":" + std::to_string(d.Size) + ":" +
                std::to_string(d.Required) + ";";
         }
         return s;
       }},
      {"fields and values",
       [](TORVTable& t) {
         // The count is asked for first, so it alone has to bring the fields into being.
         std::string s = std::to_string(t.FieldCount()) + ";";
         for (TField* f : t.Fields()) s += f->FieldName() + "=" + f->AsString() + ";";
         return s + t.FieldByName("NOTE")->AsString();
       }},
      {"index definitions",
       [](TORVTable& t) { return t.IndexDefs().Count() == 1 ? t.IndexDefs()[0].Name + ":" + t.IndexDefs()[0].Fields : "?"; }},
      {"advanced and restructure lists",
       [](TORVTable& t) {
         std::string s;
         for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i)
           s += t.AdvFieldDefs()[i]->FName + ":" + std::to_string(t.AdvFieldDefs()[i]->FRequired) + ";";
         s += std::to_string(t.RestructureFieldDefs().Count()) + ":" + std::to_string(t.AdvIndexDefs().Count()) +
              ":" + std::to_string(t.RestructureIndexDefs().Count());
         return s;
       }},
      {"a projection's fields",
       [](TORVTable& t) {
         TStringList names, aliases;
         // The two lists run side by side: NAME gets the alias N, and the empty entry gives ID
         // none. The order is turned round against the table's.
         names.Add("NAME");
         names.Add("ID");
         aliases.Add("N");
         aliases.Add("");
         t.ApplyProjection(names, aliases);
         std::string s;
         for (TField* f : t.Fields()) s += f->FieldName() + "=" + f->AsString() + ";";
         return s + std::to_string(t.IndexDefs().Count());
       }},
      {"an index chosen",
       [](TORVTable& t) {
         // Chosen after the open, when a table on demand may not have made its index definitions
         // yet.
         t.SetIndexName("BYNAME");
         return t.FieldByName("NAME")->AsString() + ":" + t.GetIndexField(0)->FieldName();
       }},
  };
  // Every question gets two fresh tables, since an earlier question could already have made what
  // the next one is meant to call for.
  for (const auto& [what, ask] : asks) {
    SCOPED_TRACE(what);
    TORVTable& eager = Table("P");
    eager.Open();
    const std::string expected = ask(eager);
    TORVTable& later = Table("P");
    // Has to be set before Open, which is where the building of fields and definitions is put off.
    later.FFieldsOnDemand = true;
    later.Open();
    EXPECT_EQ(ask(later), expected);
    // A close forgets what was left for later; the next open starts again.
    later.Close();
    later.Open();
    // The same question on the second open shows that nothing stale is left from the first.
    EXPECT_EQ(ask(later), expected);
  }
}

TEST_F(TableTest, LastAutoincReadsThroughATablePerNode) {
  Database();
  TORVTable& t = Table("T");
  t.FieldDefs().Add("ID", ftAutoInc);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.CreateTable();
  t.Open();
  // ID is not assigned, so the values come from the counter.
  for (const char* name : {"a", "b", "c"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.Post();
  }
  const std::int64_t last = t.LastAutoincValue("ID");
  // No index is chosen, so the last record is the one appended last and carries the newest ID.
  t.Last();
  EXPECT_EQ(last, t.FieldByName("ID")->AsInteger());
  auto evaluate = [&](const std::string& text) {
    TORVExpression e;
    // The expression gets the names of database and session, not the table t, and has to reach T
    // through them while t is still open.
    e.FDatabaseName = "shop";
    e.FSessionName = t.SessionName();
    TORVLexer lexer(text, nullptr, false);
    // An EXPECT, because ASSERT returns without a value and the lambda has to return one.
    EXPECT_TRUE(lexer.GetNextCommand());
    e.ParseForValueExpression(&lexer);
    return e.GetValue(true)->GetDataAsSignedInt64();
  };
  EXPECT_EQ(evaluate("LASTAUTOINC(T, ID)"), last);
  // An unknown field has to raise this very code; any error would not do.
  EXPECT_EQ(CodeOf([&] { evaluate("LASTAUTOINC(T, NOPE)"); }), ORVErFieldNotFoundInTORVExprNodeSystem);
  t.Close();
}

}  // namespace
