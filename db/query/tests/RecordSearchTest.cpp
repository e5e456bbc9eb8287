// The record search on real tables, driven by the query engine's
// expressions: a memory table and a disk table with an integer index, a
// case-insensitive string index (keys cut at 20 bytes, names sharing a
// longer prefix) and a two-column index. Filters, ranges, Locate and
// FindKey must give exactly the rows, in the same order, as a brute-force
// scan of the table, whichever way the engine answers them (an index range
// scan or reading every record, with the cursor's record bitmap or without
// one); and the engine takes the index only where the cost rule says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/query/ORVMain.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/ORVBaseEngine.h"
#include "db/storage/ORVPageCache.h"
#include "db/storage/ORVSearchConditions.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variant.h"
#include "platform/testing/TestSupport.h"

namespace {

using localtest::AddField;
using localtest::Table;
using query_test::CodeOf;
using Ids = std::vector<int>;

constexpr std::int32_t ID = 0, K = 1, NAME = 2, CODE = 3, N = 4;
const std::string LongPrefix = "The Very Long Shared Prefix Band - ";

// One record as the test wrote it.
struct Model {
  int id = 0, k = 0, n = 0;
  std::string name, code;
};

std::vector<Model> MakeModels(int count) {
  std::mt19937 rng(11);
  const std::string prefixes[] = {LongPrefix, "Die Ärzte - ", "abba - ", "ABBA - "};
  std::vector<Model> models;
  for (int i = 0; i < count; ++i) {
    Model m;
    m.id = i;
    m.k = static_cast<int>(rng() % 60);
    std::string song = "Song " + std::to_string(rng() % 25);
    if (rng() % 2) song = AnsiUpperCase(song);
    m.name = prefixes[rng() % 4] + song;
    m.code = "DEALER000" + std::to_string(rng() % 10);
    m.n = static_cast<int>(rng() % 20);
    models.push_back(m);
  }
  return models;
}

// The three indexes and how each orders (and keys) two records over its
// first `columns` columns.
struct IndexModel {
  const char* name;
  std::vector<std::string> fields;
  bool caseInsensitive;
  int Compare(const Model& a, const Model& b, int columns) const {
    for (int i = 0; i < columns; ++i) {
      int c = 0;
      if (fields[static_cast<std::size_t>(i)] == "K") c = (a.k > b.k) - (a.k < b.k);
      else if (fields[static_cast<std::size_t>(i)] == "CODE") c = AnsiCompareStr(a.code, b.code);
      else c = caseInsensitive ? AnsiCompareText(a.name, b.name) : AnsiCompareStr(a.name, b.name);
      if (c != 0) return c;
    }
    return 0;
  }
};
const IndexModel IK{"IK", {"K"}, false};
const IndexModel IN{"IN", {"NAME"}, true};
const IndexModel IC{"IC", {"CODE", "K"}, false};

bool Holds(TORVSearchCondition condition, int c) {
  switch (condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

struct RecordSearchTest : ::testing::TestWithParam<const char*> {
  RecordSearchTest() {
    ORVMainInitialization();
    disk = std::string(GetParam()) == "disk";
    session = disk ? localtest::NewSession("search", dir / "search.orv") : localtest::NewSession("MEMORY", "");
    if (disk) session->CreateDatabase();
    session->SetConnected(true);
    TORVFieldDefs defs;
    AddField(defs, "ID", aftInteger);
    AddField(defs, "K", aftInteger);
    AddField(defs, "NAME", aftString, 60);
    AddField(defs, "CODE", aftString, 10);
    AddField(defs, "N", aftInteger);
    Table(*session, TableName).Create(defs);
    t = std::make_unique<Table>(*session, TableName);
    t->Open();
    models = MakeModels(static_cast<int>(live));
    session->StartTransaction();
    for (const Model& m : models)
      EXPECT_EQ(t->Append({std::to_string(m.id), std::to_string(m.k), m.name, m.code, std::to_string(m.n)}), 0);
    session->Commit(false);
    for (const IndexModel* index : {&IK, &IN, &IC}) AddIndex(*index);
  }
  ~RecordSearchTest() override {
    t.reset();
    if (!disk) Table(*session, TableName).cursor.DeleteTable();
  }

  void AddIndex(const IndexModel& index) { t->AddIndex(index.name, index.fields, index.caseInsensitive); }
  TORVLocalCursor& C() { return t->cursor; }
  int Id() { return std::stoi(t->Str(ID)); }
  void Order(const char* indexName) {
    C().SetIndexName(indexName);
    C().DisableRecordBitmap();
  }

  // The cursor's walk, with its record bitmap.
  Ids Walk(bool forward) {
    Ids ids;
    if (forward) C().InternalFirst();
    else C().InternalLast();
    while (C().GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK) ids.push_back(Id());
    return ids;
  }
  // The same walk by the search alone, without a bitmap: each step goes on
  // from the record found last.
  Ids WalkWithoutBitmap(bool forward) {
    Ids ids;
    if (forward) C().InternalFirst();
    else C().InternalLast();
    TORVPageItemID found{0, 0};
    for (bool restart = true;
         C().FTableData->FindRecord(C(), nullptr, false, nullptr, found, forward, restart, nullptr);
         restart = false) {
      C().CurrentRecordID = found;
      C().FirstPosition = C().LastPosition = false;
      if (C().GetRecordBuffer(grmCurrent) != grrOK) {
        ADD_FAILURE() << "found record unreadable";
        break;
      }
      ids.push_back(Id());
    }
    return ids;
  }
  // The brute-force answer: the whole table in the cursor's order (read
  // with no restriction), thinned by the predicate.
  Ids Expected(const std::function<bool(const Model&)>& pass, bool forward = true) {
    Ids ids;
    for (int id : all)
      if (pass(models[static_cast<std::size_t>(id)])) ids.push_back(id);
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // Reads the unrestricted order of the cursor's index into `all`.
  void ReadAll() {
    all = Walk(true);
    ASSERT_EQ(all.size(), live);
  }
  // Every walk of the current view against the oracle.
  void ExpectView(const std::function<bool(const Model&)>& pass, const std::string& what) {
    for (bool forward : {true, false}) {
      const Ids expected = Expected(pass, forward);
      EXPECT_EQ(Walk(forward), expected) << what << (forward ? " forward" : " backward");
      EXPECT_EQ(WalkWithoutBitmap(forward), expected) << what << " without bitmap" << (forward ? "" : " backward");
    }
    EXPECT_EQ(C().GetRecordCount(), static_cast<std::int64_t>(Expected(pass).size())) << what;
  }

  // A key buffer holding `m`'s values of the index's first columns.
  std::vector<std::uint8_t> Key(const Model& m) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(C().FRecordBufferSize), 0);
    C().InternalInitKeyBuffer(key.data());
    TORVVariant k, name, code;
    k.SetDataAsAnsiString(std::to_string(m.k));
    name.SetDataAsAnsiString(m.name);
    code.SetDataAsAnsiString(m.code);
    C().SetFieldValue(k, K, key.data(), true);
    C().SetFieldValue(name, NAME, key.data(), true);
    C().SetFieldValue(code, CODE, key.data(), true);
    return key;
  }

  static constexpr char TableName[] = "SEARCHED";
  kv58test::TempDir dir;
  bool disk = false;
  std::unique_ptr<TORVLocalSession> session;
  std::unique_ptr<Table> t;
  std::vector<Model> models;
  std::size_t live = 300;  // records not deleted
  Ids all;
};

struct FilterCase {
  std::string text;
  bool caseInsensitive;
  std::function<bool(const Model&)> pass;
};

std::vector<FilterCase> Filters() {
  const std::string song7 = AnsiLowerCase(LongPrefix) + "SONG 7";
  const std::string song12 = AnsiUpperCase(LongPrefix) + "song 12";
  return {
      {"K = 17", false, [](const Model& m) { return m.k == 17; }},
      {"K > 50", false, [](const Model& m) { return m.k > 50; }},
      {"K >= 5", false, [](const Model& m) { return m.k >= 5; }},
      {"K >= 20 AND K < 25", false, [](const Model& m) { return m.k >= 20 && m.k < 25; }},
      {"K > 40 AND N < 10", false, [](const Model& m) { return m.k > 40 && m.n < 10; }},
      {"K > 10 AND K > 55", false, [](const Model& m) { return m.k > 55; }},
      {"K >= 30 AND K <= 30", false, [](const Model& m) { return m.k == 30; }},
      {"K = 17 AND K > 20", false, [](const Model&) { return false; }},
      {"K = 5 OR CODE = 'DEALER0001'", false, [](const Model& m) { return m.k == 5 || m.code == "DEALER0001"; }},
      {"N = 3", false, [](const Model& m) { return m.n == 3; }},
      {"CODE = 'DEALER0003'", false, [](const Model& m) { return m.code == "DEALER0003"; }},
      // Text equality tested in the record: a shorter or longer constant,
      // inequality, and letter case.
      {"CODE <> 'DEALER0003'", false, [](const Model& m) { return m.code != "DEALER0003"; }},
      {"CODE = 'DEALER000'", false, [](const Model&) { return false; }},
      {"CODE = 'DEALER00033'", false, [](const Model&) { return false; }},
      {"CODE = 'dealer0003'", true, [](const Model& m) { return m.code == "DEALER0003"; }},
      {"CODE <> 'dealer0003'", true, [](const Model& m) { return m.code != "DEALER0003"; }},
      {"CODE = 'DEALER0003' AND K > 30", false, [](const Model& m) { return m.code == "DEALER0003" && m.k > 30; }},
      {"K = 12 AND CODE = 'DEALER0004'", false, [](const Model& m) { return m.code == "DEALER0004" && m.k == 12; }},
      {"CODE >= 'DEALER0007' AND N > 15", false, [](const Model& m) { return m.code >= "DEALER0007" && m.n > 15; }},
      {"NAME = '" + song7 + "'", true, [=](const Model& m) { return AnsiSameText(m.name, song7); }},
      {"NAME = '" + song7 + "'", false, [=](const Model& m) { return m.name == song7; }},
      {"NAME <> '" + song7 + "'", true, [=](const Model& m) { return !AnsiSameText(m.name, song7); }},
      {"NAME = 'DIE ÄRZTE - SONG 3'", true, [](const Model& m) { return AnsiSameText(m.name, "Die Ärzte - Song 3"); }},
      // Keys cut at 20 bytes: the records sharing the cut prefix decide
      // the strict comparisons.
      {"NAME > '" + song12 + "'", true, [=](const Model& m) { return AnsiCompareText(m.name, song12) > 0; }},
      {"NAME >= '" + song12 + "' AND K < 30", true,
       [=](const Model& m) { return AnsiCompareText(m.name, song12) >= 0 && m.k < 30; }},
      {"NAME = 'abba - song 3' AND CODE = 'DEALER0002'", true,
       [](const Model& m) { return AnsiSameText(m.name, "abba - song 3") && m.code == "DEALER0002"; }},
  };
}

// Every filter in each of the orders (index names, "" physical order).
void ExpectFilters(RecordSearchTest& test, std::initializer_list<const char*> orders) {
  for (const char* order : orders) {
    test.Order(order);
    test.ReadAll();
    for (const FilterCase& f : Filters()) {
      SCOPED_TRACE(f.text + " in order " + order);
      test.C().ActivateFilters(f.text, {.CaseInsensitive = f.caseInsensitive});
      test.ExpectView(f.pass, f.text + " in order " + order);
      test.C().DeactivateFilters();
    }
  }
}

// A view of the test's database filled whole at its first step, or
// searched on from each record.
struct FilledOnFirstStep {
  FilledOnFirstStep(RecordSearchTest& test, std::int64_t records) : database(*test.C().FTableData->FDatabaseData) {
    database.FViewFilledOnFirstStep = records;
  }
  ~FilledOnFirstStep() { database.FViewFilledOnFirstStep = saved; }
  TORVDatabaseData& database;
  const std::int64_t saved = database.FViewFilledOnFirstStep;
};

TEST_P(RecordSearchTest, FiltersGiveTheRowsOfABruteForceScan) {
  ExpectFilters(*this, {"", "IK", "IN", "IC"});
  {
    const FilledOnFirstStep searched(*this, 0);
    ExpectFilters(*this, {""});
  }
  // Without any index every filter reads the records.
  Order("");
  C().DeleteAllIndexes();
  ExpectFilters(*this, {""});
}

// Deleted slots and moved keys: the bitmap numbers records by their slots,
// and the index entries of edited records move.
TEST_P(RecordSearchTest, FiltersAfterDeletesAndEdits) {
  Order("");
  for (Model& m : models) {
    if (m.id % 5 != 1 && m.id % 7 != 3) continue;
    ASSERT_TRUE(C().Locate("ID", Variant(m.id), {})) << m.id;
    // The record's ID into the buffer's bookmark, as the dataset keeps it.
    std::memcpy(t->buffer + C().FBookmarkOffset, &C().CurrentRecordID, sizeof(TORVPageItemID));
    t->buffer[C().FBookmarkOffset + sizeof(TORVPageItemID)] = 0;
    if (m.id % 5 == 1) {
      ASSERT_EQ(t->Delete(), 0);
      --live;
    } else {
      m.k += 7;
      m.code = "DEALER0003";
      ASSERT_EQ(t->Edit({{K, std::to_string(m.k)}, {CODE, m.code}}), 0);
    }
  }
  ExpectFilters(*this, {"", "IK", "IC"});
  const FilledOnFirstStep searched(*this, 0);
  ExpectFilters(*this, {""});
}

// Text comparisons a scan answers in the record, without the expression
// tree, agree with the tree (which answers the same filter joined with a
// true condition): with a null, an empty and a lower-case code and names
// past ASCII among the records.
TEST_P(RecordSearchTest, TextTestsInTheRecordAgreeWithTheExpression) {
  Order("");
  C().DeleteAllIndexes();
  session->StartTransaction();
  ASSERT_EQ(t->Append({"1000", "1", "Nobody"}), 0);
  ASSERT_EQ(t->Append({"1001", "1", "nobody", ""}), 0);
  ASSERT_EQ(t->Append({"1002", "1", "ÄRZTE", "dealer0003"}), 0);
  session->Commit(false);
  for (const char* text : {"CODE = 'DEALER0003'", "CODE <> 'DEALER0003'", "CODE = ''", "CODE <> ''",
                           "NAME = 'ärzte'", "NAME <> 'NOBODY'"}) {
    for (const bool caseInsensitive : {false, true}) {
      const std::string what = std::string(text) + (caseInsensitive ? " ignoring case" : "");
      C().ActivateFilters(std::string("(") + text + ") AND (1 = 1)", {.CaseInsensitive = caseInsensitive});
      const Ids expected = Walk(true);
      C().ActivateFilters(text, {.CaseInsensitive = caseInsensitive});
      EXPECT_EQ(Walk(true), expected) << what;
      EXPECT_EQ(C().GetRecordCount(), static_cast<std::int64_t>(expected.size())) << what;
      C().DeactivateFilters();
    }
  }
}

// A cursor going back to physical order from an index's order with a
// filter: the bitmap it filled by index positions is set up afresh.
TEST_P(RecordSearchTest, ABitmapOfAnIndexOrderIsNotReusedInPhysicalOrder) {
  C().ActivateFilters("K > 50", {});
  const auto pass = [](const Model& m) { return m.k > 50; };
  for (const char* order : {"IK", "", "IC", "", "IN", "IK"}) {
    C().DeactivateFilters();
    Order(order);
    ReadAll();
    C().ActivateFilters("K > 50", {});
    ExpectView(pass, std::string("K > 50 in order ") + order);
  }
}

TEST_P(RecordSearchTest, RangesGiveTheRowsOfABruteForceScan) {
  struct RangeCase {
    const IndexModel* index;
    Model start, end;
    int startColumns, endColumns;
    bool startOpen, endOpen;
  };
  Model k10, k20, song1, song3, c2, c4;
  k10.k = 10;
  k20.k = 20;
  song1.name = AnsiLowerCase(LongPrefix) + "song 1";
  song3.name = AnsiUpperCase(LongPrefix) + "SONG 3";
  c2.code = "DEALER0002";
  c4.code = "DEALER0004";
  c4.k = 30;
  const RangeCase cases[] = {
      {&IK, k10, k20, 1, 1, false, false},  {&IK, k10, k20, 1, 1, false, true}, {&IN, song1, song3, 1, 1, false, false},
      {&IC, c2, c4, 1, 2, false, false},    {&IC, c2, c4, 1, 1, false, true},   {&IC, c4, c4, 2, 1, true, true},
  };
  const std::pair<const char*, std::function<bool(const Model&)>> filters[] = {
      {"", [](const Model&) { return true; }},
      {"N < 10", [](const Model& m) { return m.n < 10; }},
      {"K > 25", [](const Model& m) { return m.k > 25; }},
  };
  for (const RangeCase& r : cases) {
    Order(r.index->name);
    ReadAll();
    std::vector<std::uint8_t> start = Key(r.start), end = Key(r.end);
    for (bool startExclusive : {false, true}) {
      for (bool endExclusive : {false, true}) {
        for (const auto& [filter, pass] : filters) {
          C().ApplyRange(r.startOpen ? nullptr : start.data(), r.endOpen ? nullptr : end.data(), r.startColumns,
                         r.endColumns, startExclusive, endExclusive);
          if (*filter) C().ActivateFilters(filter, {});
          auto inRange = [&, &pass = pass](const Model& m) {
            if (!r.startOpen && !Holds(startExclusive ? scGreater : scGreaterEqual,
                                       r.index->Compare(m, r.start, r.startColumns)))
              return false;
            if (!r.endOpen &&
                !Holds(endExclusive ? scLower : scLowerEqual, r.index->Compare(m, r.end, r.endColumns)))
              return false;
            return pass(m);
          };
          ExpectView(inRange, std::string("range on ") + r.index->name + " with " + filter +
                                  (startExclusive ? " (start" : " [start") + (endExclusive ? " end)" : " end]"));
          C().DeactivateFilters();
          C().ResetRange();
          C().DisableRecordBitmap();
        }
      }
    }
  }
}

TEST_P(RecordSearchTest, LocateFindsTheFirstMatchOfTheCursorsOrder) {
  struct LocateCase {
    std::string fields;
    Variant values;
    TORVParseOptions options;
    std::function<bool(const Model&)> pass;
  };
  const std::string song7 = AnsiUpperCase(LongPrefix) + "song 7";
  const std::string exact = models[40].name;
  const LocateCase cases[] = {
      {"NAME", Variant(song7), {.CaseInsensitive = true}, [=](const Model& m) { return AnsiSameText(m.name, song7); }},
      {"NAME", Variant(exact), {}, [=](const Model& m) { return m.name == exact; }},
      {"NAME", Variant(std::string("abba - s")), {.CaseInsensitive = true, .PartialKey = true},
       [](const Model& m) { return AnsiSameText(m.name.substr(0, 8), "abba - s"); }},
      {"NAME", Variant(std::string("nobody")), {.CaseInsensitive = true}, [](const Model&) { return false; }},
      {"K", Variant(17), {}, [](const Model& m) { return m.k == 17; }},
      {"N", Variant(3), {}, [](const Model& m) { return m.n == 3; }},
      {"CODE;K", VarArrayOf({Variant(std::string("DEALER0003")), Variant(12)}), {},
       [](const Model& m) { return m.code == "DEALER0003" && m.k == 12; }},
  };
  for (const char* order : {"", "IK", "IN", "IC"}) {
    Order(order);
    ReadAll();
    for (const char* filter : {"", "N >= 10"}) {
      if (*filter) C().ActivateFilters(filter, {});
      for (const LocateCase& l : cases) {
        const Ids expected = Expected([&](const Model& m) { return l.pass(m) && (!*filter || m.n >= 10); });
        C().InternalLast();  // Locate starts at the first record whatever the position
        const bool found = C().Locate(l.fields, l.values, l.options);
        ASSERT_EQ(found, !expected.empty()) << l.fields << " in order " << order << " " << filter;
        if (found) {
          EXPECT_EQ(Id(), expected.front()) << l.fields << " in order " << order << " " << filter;
        }
      }
      C().DeactivateFilters();
    }
  }
}

TEST_P(RecordSearchTest, FindKeyFindsTheFirstKeyOfTheIndexOrder) {
  const TORVSearchCondition conditions[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  struct KeyCase {
    const IndexModel* index;
    Model key;
    int columns;
  };
  std::vector<KeyCase> cases;
  for (int i : {0, 77, 150}) {
    Model m = models[static_cast<std::size_t>(i)];
    cases.push_back({&IK, m, 1});
    cases.push_back({&IN, m, 1});
    cases.push_back({&IC, m, 1});
    cases.push_back({&IC, m, 2});
  }
  Model past;
  past.k = 1000;
  past.name = "zzz";
  past.code = "ZZZ";
  cases.push_back({&IK, past, 1});
  cases.push_back({&IC, past, 2});
  for (const KeyCase& c : cases) {
    Order(c.index->name);
    ReadAll();
    std::vector<std::uint8_t> key = Key(c.key);
    C().FKeyBuffer = key.data();
    C().FKeyFieldCount = c.columns;
    for (const char* filter : {"", "N >= 10"}) {
      if (*filter) C().ActivateFilters(filter, {});
      for (TORVSearchCondition condition : conditions) {
        const Ids expected = Expected([&](const Model& m) {
          return Holds(condition, c.index->Compare(m, c.key, c.columns)) && (!*filter || m.n >= 10);
        });
        const std::string what = std::string(c.index->name) + " key " + std::to_string(c.key.id) + "/" +
                                 std::to_string(c.columns) + " condition " + std::to_string(condition) + " " + filter;
        C().InternalFirst();
        const bool found = C().FindKey(condition);
        ASSERT_EQ(found, !expected.empty()) << what;
        if (!found) continue;
        ASSERT_EQ(C().GetRecordBuffer(grmCurrent), grrOK);
        EXPECT_EQ(Id(), expected.front()) << what;
      }
      C().DeactivateFilters();
    }
    C().FKeyBuffer = nullptr;
  }
  // A key lookup needs the cursor's index.
  Order("");
  std::vector<std::uint8_t> key = Key(models[0]);
  C().FKeyBuffer = key.data();
  C().FKeyFieldCount = 1;
  EXPECT_EQ(CodeOf([&] { C().FindKey(scEqual); }), ORVErNoActiveIndexSetKey);
  C().FKeyBuffer = nullptr;
}

// A search through an index leaves the cursor's bitmap active (it visited
// the whole range); reading the records in order does not. That shows which
// way the engine chose for a filter K > a, and the choice must follow the
// costs of the two ways with the engine's own estimates.
TEST_P(RecordSearchTest, TheScanFollowsTheCostRule) {
  // Only an index range fills the bitmap at the first step then.
  const FilledOnFirstStep searched(*this, 0);
  TORVTableData& table = *C().FTableData;
  TORVIndex& ik = *table.FIndexManager->OpenIndex(table.FIndexManager->FIndexDefs->GetIndexDefByName("IK")->FObjectID);
  const double pageData = table.FPageManager->PageDataSize();
  const double entry = pageData / std::max(ik.GetMaxEntriesPerPage(), 1) + 2;
  const double recordSize = table.FFieldManager->FFieldDefs->GetDiskRecordBufferSize();
  const std::int64_t count = table.FRecordManager->FRecordCount;
  struct Case {
    const char* order;
    const char* extra;  // a further test on every record the index finds
    bool readRecords;
  };
  const Case cases[] = {{"", "", false}, {"", " AND N < 100", true}, {"IN", "", false}};
  for (const Case& c : cases) {
    Order(c.order);
    int indexScans = 0, fullScans = 0;
    for (int a = 0; a < 57; a += 3) {
      Model bound;
      bound.k = a;
      std::vector<std::uint8_t> key = Key(bound);
      TORVScanSearchCondition condition(true);
      condition.Condition = scGreater;
      condition.KeyRecordBuffer = key.data();
      condition.KeyRecordBufferSize = static_cast<std::int32_t>(key.size());
      condition.KeyFieldCount = 1;
      condition.IndexID = ik.FIndexDef->FObjectID;
      const std::int64_t n = ik.GetApproxRangeRecordCount(-2, count, &condition, &condition);
      const bool otherIndex = *c.order != 0;
      const double indexCost = IndexScanCost(n, entry, pageData, recordSize, c.readRecords, otherIndex);
      C().InternalFirst();
      const std::int64_t approx = std::max<std::int64_t>(
          0, table.FRecordManager->GetApproximateRecNo(table.SessionIDOf(&C()), C().CurrentRecordID));
      const double fullCost = FullScanCost(count - approx, otherIndex, recordSize, pageData);
      const bool expectIndex = indexCost < std::min(fullCost, static_cast<double>(count));

      C().ActivateFilters("K > " + std::to_string(a) + c.extra, {});
      ASSERT_TRUE(t->First()) << "K > " << a << c.extra << " " << Walk(true).size() << " " << C().GetRecordCount();
      EXPECT_EQ(C().FRecordBitmap->FActive, expectIndex)
          << "K > " << a << c.extra << " in order '" << c.order << "': about " << n << " records, index " << indexCost
          << " against " << fullCost;
      (expectIndex ? indexScans : fullScans)++;
      C().DeactivateFilters();
    }
    // Without a further test the records found need not be read, so the
    // index wins; with one, the widest ranges are read in order.
    EXPECT_GT(indexScans, 0) << c.order << c.extra;
    if (c.readRecords) {
      EXPECT_GT(fullScans, 0) << c.order << c.extra;
    }
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Engines, RecordSearchTest, ::testing::Values("memory", "disk"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
