// Filters, FindFirst, Locate and Lookup of the dataset against sqlite3 on
// the same rows: equality with significant blanks, a LIKE prefix for
// partial keys and COLLATE NOCASE on ASCII text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/query/tests/DataSetTestTable.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

using namespace dataset_test;

// Runs searches over eight fixed rows that are loaded twice, into a dataset table and into an
// in-memory sqlite3 table. A case pairs the dataset's filter or key with an sqlite WHERE clause;
// Peer returns the names sqlite selects and the test compares them with what the dataset shows.
// Both sides keep insertion order, so the first sqlite name is also the record a filter or Locate
// should land on. The handler, Lookup and two-key checks use results worked out by hand from the
// rows.
struct Song {
  std::string dealcode, viewname;
};

// The rows are near misses of one another: "Song A", "song a" and "SONG A" differ only in case,
// and the code ABC occurs with seven leading blanks, without them and in lower case. Changing a
// row shifts the hand-written expectations below.
const std::vector<Song> Songs = {
    {"       ABC", "Song A"}, {"ABC", "song a"},     {"0000000000", "Song Alpha"}, {"       ABC", "Beta"},
    {"DEALER0001", "beta"},   {"DEALER0001", "Gamma"}, {"abc", "Song B"},          {"0000000000", "SONG A"},
};

struct SearchTest : DataSetFixture {
  SearchTest() {
    CreateTable("SONGS", {{"VIEWNAME", aftString, 40}, {"DEALCODE", aftString, 10}});
    TestTable& t = Table("SONGS");
    t.Open();
    // AppendRecord fills by column position, so the view name comes first here although Song
    // declares dealcode first.
    for (const Song& s : Songs) t.AppendRecord({Variant(s.viewname), Variant(s.dealcode)});
    sqlite3_open(":memory:", &db);
    Sql("CREATE TABLE songs(no INTEGER, viewname TEXT, dealcode TEXT)");
    for (std::size_t i = 0; i < Songs.size(); ++i)
      Sql("INSERT INTO songs VALUES(" + std::to_string(i + 1) + ", '" + Songs[i].viewname + "', '" +
          Songs[i].dealcode + "')");
  }
  ~SearchTest() override { sqlite3_close(db); }

  // ASSERT_EQ needs a function returning void, and a failure leaves only Sql, not its caller.
  void Sql(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // The view names sqlite selects, in insertion order.
  std::vector<std::string> Peer(const std::string& where) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT viewname FROM songs WHERE " + where + " ORDER BY no";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // sqlite3_close refuses a connection with unfinalized statements, so the statement must end
    // here.
    sqlite3_finalize(st);
    return out;
  }
  // Scans from the first record and leaves the dataset at its end; a caller that needs a certain
  // record must move there again.
  static std::vector<std::string> Names(TestTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("VIEWNAME")->AsString());
    return out;
  }
  TestTable& T() { return *tables.front(); }

  sqlite3* db = nullptr;
};

TEST_F(SearchTest, FiltersMatchSqlite) {
  TestTable& t = T();
  struct Case {
    std::string filter;
    TFilterOptions options;
    std::string where;
  };
  // Blanks count even when case does not: 'abc' with foCaseInsensitive finds "song a" and "Song
  // B", but not the two codes padded with blanks. 'NOBODY' covers the empty result.
  const std::vector<Case> cases = {
      {"DEALCODE = '       ABC'", 0, "dealcode = '       ABC'"},
      {"DEALCODE = 'ABC'", 0, "dealcode = 'ABC'"},
      {"DEALCODE = 'abc'", foCaseInsensitive, "dealcode = 'abc' COLLATE NOCASE"},
      {"DEALCODE = 'DEALER0001'", 0, "dealcode = 'DEALER0001'"},
      {"DEALCODE = 'NOBODY'", 0, "dealcode = 'NOBODY'"},
  };
  // Filtered goes on first, so that each SetFilter in the loop takes effect at once.
  t.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    t.SetFilterOptions(c.options);
    t.SetFilter(c.filter);
    std::vector<std::string> want = Peer(c.where);
    EXPECT_EQ(t.RecordCount(), static_cast<int>(want.size()));
    // Setting the filter moved to its first record.
    if (!want.empty()) {
      EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), want.front());
    }
    EXPECT_EQ(Names(t), want);
  }
  // An empty filter shows every record; Filtered off the same.
  t.SetFilter("");
  EXPECT_EQ(t.RecordCount(), static_cast<int>(Songs.size()));
  t.SetFilter("DEALCODE = 'DEALER0001'");
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), static_cast<int>(Songs.size()));
  // FindFirst uses the filter text once; browsing stays unfiltered.
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), "beta");
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), "Gamma");
  // A failed FindNext returns false and stays on the last match.
  EXPECT_FALSE(t.FindNext());
  EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), "Gamma");
  EXPECT_EQ(Names(t).size(), Songs.size());
}

TEST_F(SearchTest, OnFilterRecordDecidesAndAThrowingHandlerIsReported) {
  TestTable& t = T();
  // The hook collects the text of the handler's exception, which does not reach the test itself.
  rtl::ScriptedUserHook hook;
  int calls = 0;
  t.SetOnFilterRecord([&](TDataSet* ds, bool& accept) {
    ++calls;
    std::string name = ds->FieldByName("VIEWNAME")->AsString();
    if (name == "Gamma") throw std::runtime_error("bad record");
    // The prefix test minds case, so "song a" and "SONG A" are refused.
    accept = name.rfind("Song", 0) == 0 || name == "Gamma";
  });
  EXPECT_EQ(Names(t).size(), Songs.size());  // Filtered is off
  t.SetFiltered(true);
  // The handler that throws leaves Accept as it started: true.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Song A", "Song Alpha", "Gamma", "Song B"}));
  EXPECT_GT(calls, 0);
  ASSERT_FALSE(hook.Log.empty());
  EXPECT_NE(hook.Log.front().find("bad record"), std::string::npos);
  EXPECT_EQ(t.RecordCount(), 4);
  // Together with a filter text: both must accept.
  t.SetFilter("DEALCODE = '0000000000'");
  // The text alone selects "Song Alpha" and "SONG A"; the handler then refuses the second.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Song Alpha"}));
  t.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Song Alpha", "SONG A"}));
}

TEST_F(SearchTest, LocateMatchesSqliteAndLeavesTheRecordWhenNothingMatches) {
  TestTable& t = T();
  struct Case {
    std::string value;
    TLocateOptions options;
    std::string where;
  };
  // The partial key that minds case is compared through substr, because sqlite's LIKE ignores the
  // case of ASCII letters.
  const std::vector<Case> cases = {
      {"song a", 0, "viewname = 'song a'"},
      {"SONG A", loCaseInsensitive, "viewname = 'SONG A' COLLATE NOCASE"},
      {"Song A", loPartialKey, "substr(viewname, 1, 6) = 'Song A'"},
      {"song a", loPartialKey | loCaseInsensitive, "viewname LIKE 'song a%'"},
      {"BETA", loCaseInsensitive, "viewname = 'BETA' COLLATE NOCASE"},
      {"Delta", loCaseInsensitive, "viewname = 'Delta' COLLATE NOCASE"},
  };
  int scrolls = 0;
  t.AfterScroll = [&](TDataSet*) { ++scrolls; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting on the last row, "SONG A", makes a wrong move visible when nothing matches.
    t.Last();
    const std::string before = t.FieldByName("VIEWNAME")->AsString();
    std::vector<std::string> want = Peer(c.where);
    // Counting starts after Last, whose own scroll must not be included.
    scrolls = 0;
    EXPECT_EQ(t.Locate("VIEWNAME", Variant(c.value), c.options), !want.empty());
    EXPECT_EQ(t.FieldByName("VIEWNAME")->AsString(), want.empty() ? before : want.front());
    EXPECT_EQ(scrolls, want.empty() ? 0 : 1);
  }
  // Locate ignores a filter that is off, and sees only filtered records
  // when it is on.
  t.SetFilter("DEALCODE = '       ABC'");
  EXPECT_TRUE(t.Locate("VIEWNAME", Variant("Gamma"), 0));
  t.SetFiltered(true);
  // Gamma's code is DEALER0001, so the active filter hides it.
  EXPECT_FALSE(t.Locate("VIEWNAME", Variant("Gamma"), 0));
  EXPECT_TRUE(t.Locate("VIEWNAME", Variant("Beta"), 0));
  EXPECT_EQ(t.RecordCount(), 2);
  t.SetFiltered(false);
  // Two key fields.
  EXPECT_TRUE(t.Locate("VIEWNAME;DEALCODE", VarArrayOf({Variant("Song A"), Variant("       ABC")}), 0));
  // "Song A" and the code "ABC" both exist, but in different records; the keys must match within
  // one.
  EXPECT_FALSE(t.Locate("VIEWNAME;DEALCODE", VarArrayOf({Variant("Song A"), Variant("ABC")}), 0));

  // Lookup neither moves nor scrolls.
  t.First();
  scrolls = 0;
  EXPECT_EQ(VarToStr(t.Lookup("VIEWNAME", Variant("Gamma"), "DEALCODE")), "DEALER0001");
  EXPECT_TRUE(t.Lookup("VIEWNAME", Variant("nobody"), "DEALCODE").IsNull());
  // Several result fields come back as an array in the order named. The exact key 'abc' skips the
  // row with "ABC" and finds "Song B".
  Variant both = t.Lookup("DEALCODE", Variant("abc"), "VIEWNAME;DEALCODE");
  EXPECT_EQ(VarToStr(both.GetElement({0})), "Song B");
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(t.RecNo(), 1);

  t.Close();
  EXPECT_EQ(CodeOf([&] { t.Locate("VIEWNAME", Variant("x"), 0); }), ORVErCannotPerformLOCATEClosedDataset);
}

}  // namespace
