// The client dataset: filters, Locate, order, record numbers and master and
// detail.
#include <gtest/gtest.h>

#include "platform/data/ClientDataSet.h"
#include "platform/data/tests/TestSupport.h"

using namespace datatest;

namespace {

// Rewinds before walking, so the result does not depend on where the cursor stood. The walk leaves
// the dataset at its end, which later checks in a test rely on.
std::vector<std::string> Names(TDataSet& ds) {
  ds.First();
  return Walk(ds);
}

}  // namespace

// Row 1 becomes "Abc'd" and row 2 gets a null INDEX. The other rows keep their number as INDEX,
// and PATH is true on the even rows. AND binds tighter than OR: in INDEX >= 4 AND NOT PATH OR NAME
// = 'r3' the first part gives r5 and the OR adds r3. With the brackets r3 must also pass INDEX >=
// 4 and drops out. A trailing asterisk matches by prefix unless foNoPartialCompare makes it a
// plain character.
TEST(ClientFilter, GrammarOnATable) {
  auto ds = MakeFiles(6);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("Abc'd");
  ds->Post();
  ds->Next();
  ds->Edit();
  ds->FieldByName("INDEX")->Clear();
  ds->Post();
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<std::string> rows;
  } cases[] = {
      {"INDEX = 3", 0, {"r3"}},
      {"PATH", 0, {"r2", "r4", "r6"}},
      {"NOT PATH", 0, {"Abc'd", "r3", "r5"}},
      {"not not path", 0, {"r2", "r4", "r6"}},
      {"INDEX >= 4 AND NOT PATH OR NAME = 'r3'", 0, {"r3", "r5"}},
      {"INDEX >= 4 AND (NOT PATH OR NAME = 'r3')", 0, {"r5"}},
      {"INDEX <> 3", 0, {"Abc'd", "r4", "r5", "r6"}},  // null compares false
      {"INDEX IS NULL", 0, {"r2"}},
      {"[INDEX] < 3 OR \"INDEX\" > 5", 0, {"Abc'd", "r6"}},
      {"NAME = 'Abc''d'", 0, {"Abc'd"}},
      {"NAME = 'abc''D'", foCaseInsensitive, {"Abc'd"}},
      {"NAME = 'abc''D'", 0, {}},
      {"NAME = 'r*'", 0, {"r2", "r3", "r4", "r5", "r6"}},
      {"NAME = 'r*'", foNoPartialCompare, {}},
      {"PATH = TRUE AND INDEX > 3", 0, {"r4", "r6"}},
      {"  ", 0, {"Abc'd", "r2", "r3", "r4", "r5", "r6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Filtering goes off first, because a text set while it is on is parsed at once and would meet
    // the options of the wrong case.
    ds->SetFiltered(false);
    ds->SetFilterOptions(c.options);
    ds->SetFilter(c.filter);
    ds->SetFiltered(true);
    EXPECT_EQ(Names(*ds), c.rows);
    // The count is that of the filtered view, not of the stored records.
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.rows.size()));
  }
}

// With filtering off a bad text is accepted silently, and the parse error comes from
// SetFiltered(true). The list covers a missing operand, an unknown field, an open bracket, an
// unclosed string, trailing words, a wrong operator and a text that is no integer.
TEST(ClientFilter, BadFiltersRaiseWhenSwitchedOnAndKeepTheOldView) {
  auto ds = MakeFiles(3);
  for (const char* bad : {"INDEX =", "NOPE = 1", "(PATH", "NAME = 'x", "INDEX = 1 junk", "INDEX == 1", "AND",
                          "INDEX = 'x'"}) {
    SCOPED_TRACE(bad);
    ds->SetFiltered(false);
    ds->SetFilter(bad);
    EXPECT_THROW(ds->SetFiltered(true), EDatabaseError);
    EXPECT_EQ(ds->RecordCount(), 3);
  }
  // A bad text set while filtering raises and keeps the old filter.
  ds->SetFiltered(false);
  // Of r1 to r3 just r2 has PATH set, so a count of 1 below proves that this filter is still the
  // one at work.
  ds->SetFilter("PATH");
  ds->SetFiltered(true);
  EXPECT_THROW(ds->SetFilter("PATH ="), EDatabaseError);
  EXPECT_EQ(ds->Filter(), "PATH");
  EXPECT_EQ(ds->RecordCount(), 1);
}

// Filter text and handler must both accept a record: NOT PATH leaves r1 and r3, then INDEX > 1
// leaves r3.
TEST(ClientFilter, OnFilterRecordAndRowsThatStopMatching) {
  auto ds = MakeFiles(4);
  ds->SetFilter("NOT PATH");
  ds->SetFiltered(true);
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("INDEX")->AsInteger() > 1; });
  EXPECT_EQ(Names(*ds), std::vector<std::string>{"r3"});
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 1);  // at the end the last record stays current
  // Setting PATH on r3 breaks the filter text, so the posted record leaves the view and nothing is
  // left to show.
  ds->Edit();
  ds->FieldByName("PATH")->SetAsBoolean(true);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->IsEmpty());
  // INDEX 9 with PATH false passes both tests. NAME was never set, so the one visible row reads as
  // an empty string.
  ds->Append();
  ds->FieldByName("INDEX")->SetAsInteger(9);
  ds->FieldByName("PATH")->SetAsBoolean(false);
  ds->Post();
  EXPECT_EQ(Names(*ds), std::vector<std::string>{""});
  // Four original records plus the appended one: filtering hid records but removed none.
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST(ClientLocate, Options) {
  auto ds = MakeFiles(5);
  ds->Edit();
  // The bytes are a capital A umlaut in UTF-8 and the cases search with the small one, so ignoring
  // case has to work beyond ASCII.
  ds->FieldByName("NAME")->SetAsString("\xC3\x84pfel");
  ds->Post();
  ds->SetRecNo(4);
  int scrolls = 0;
  ds->AfterScroll = [&](TDataSet*) { ++scrolls; };
  // Several field names take an array of values in the same order, and every pair must match the
  // same record. The text "4" finds the integer 4, so values are converted to the field's type.
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int recNo;  // 0: not found
  } cases[] = {
      {"NAME", Variant("r3"), 0, 3},
      {"NAME", Variant("R3"), 0, 0},
      {"NAME", Variant("R3"), loCaseInsensitive, 3},
      {"NAME", Variant("\xC3\xA4PF"), loCaseInsensitive | loPartialKey, 1},
      {"NAME", Variant("\xC3\xA4PF"), loPartialKey, 0},
      {"NAME", Variant("r"), loPartialKey, 2},
      {"NAME;INDEX", VarArrayOf({Variant("r5"), Variant(5)}), 0, 5},
      {"NAME;INDEX", VarArrayOf({Variant("r5"), Variant(4)}), 0, 0},
      {"INDEX;PATH", VarArrayOf({Variant("4"), Variant(true)}), 0, 4},
      {"INDEX", Variant(Null), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + VarToStr(c.values.IsArray() ? c.values.GetElement({0}) : c.values));
    // Each case starts from record 2, and the counter is cleared afterwards so that this move is
    // not counted. A hit scrolls once even when it lands on record 2 itself; a miss moves nothing.
    ds->SetRecNo(2);
    scrolls = 0;
    EXPECT_EQ(ds->Locate(c.fields, c.values, c.options), c.recNo != 0);
    EXPECT_EQ(ds->RecNo(), c.recNo != 0 ? c.recNo : 2);
    EXPECT_EQ(scrolls, c.recNo != 0 ? 1 : 0);
  }
  scrolls = 0;
  // Lookup reads NAME from the matching record without moving the cursor, so no scroll is heard
  // and the position stays at 2.
  EXPECT_EQ(ds->Lookup("INDEX", Variant(3), "NAME").AsString(), "r3");
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_THROW(ds->Locate("NOPE", Variant(1), 0), EDatabaseError);
}

TEST(ClientOrder, IndexFieldNamesAndIndexDefs) {
  auto ds = MakeFiles(5);
  ds->SetRecNo(2);
  // Descending turns round both parts of the key: PATH true comes first (r4, r2), then false (r5,
  // r3, r1).
  ds->IndexDefs().Add("ByPathDesc", "PATH;INDEX", ixDescending);
  ds->SetIndexName("ByPathDesc");
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "r2");  // the current record stays
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"r4", "r2", "r5", "r3", "r1"}));
  // Field names replace the named index. False sorts before true, and INDEX is no longer part of
  // the order.
  ds->SetIndexFieldNames("PATH;NAME");
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"r1", "r3", "r5", "r2", "r4"}));
  EXPECT_TRUE(ds->FieldByName("PATH")->IsIndexField());
  EXPECT_FALSE(ds->FieldByName("INDEX")->IsIndexField());
  // The key (true, r0) follows the three false rows and precedes r2, hence position 4.
  ds->Append();
  ds->FieldByName("NAME")->SetAsString("r0");
  ds->FieldByName("PATH")->SetAsBoolean(true);
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 4);  // placed by the order
  // Without an order the records return to the sequence they were added in, so r0 comes last.
  ds->SetIndexFieldNames("");
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5", "r0"}));
  EXPECT_THROW(ds->SetIndexName("Nope"), EDatabaseError);
  EXPECT_THROW(ds->SetIndexFieldNames("NOPE"), EDatabaseError);
}

TEST(ClientMasterDetail, DetailFollowsTheMaster) {
  auto master = MakeFiles(3, "Master");
  TClientDataSet detail;
  detail.FieldDefs().Add("OWNER", ftInteger);
  detail.FieldDefs().Add("NAME", ftString, 10);
  detail.CreateDataSet();
  // Owner n gets n records. The count is read before the record is added, so the suffix runs from
  // 0: d1-0, d2-1, d2-2, d3-3 and so on.
  for (int owner : {1, 2, 2, 3, 3, 3})
    detail.AppendRecord({Variant(owner), Variant("d" + std::to_string(owner) + "-" + std::to_string(detail.RecordCount()))});
  TDataSource source;
  source.SetDataSet(master.get());
  // The detail's index fields are paired with the master fields: records whose OWNER equals the
  // master's current INDEX are shown.
  detail.SetIndexFieldNames("OWNER");
  detail.SetMasterFields("INDEX");
  detail.SetMasterSource(&source);
  EXPECT_EQ(detail.RecordCount(), 1);
  master->Next();
  EXPECT_EQ(Names(detail), (std::vector<std::string>{"d2-1", "d2-2"}));
  master->Last();
  EXPECT_EQ(detail.RecordCount(), 3);
  // A pending edit of the detail is posted when the master moves.
  detail.First();
  detail.Edit();
  detail.FieldByName("NAME")->SetAsString("edited");
  master->First();
  EXPECT_EQ(detail.State(), dsBrowse);
  master->Last();
  EXPECT_EQ(detail.FieldByName("NAME")->AsString(), "edited");
  // A closed master no longer restricts the detail, so all six records are visible again.
  master->Close();
  EXPECT_EQ(detail.RecordCount(), 6);
}

// Filtered stays off, so all five records remain in view while the Find calls stop at r2 and r4. A
// failed FindNext clears Found and leaves the cursor where it was.
TEST(ClientFind, FindFirstAndNextUseTheFilterTextWithoutFiltering) {
  auto ds = MakeFiles(5);
  ds->SetFilter("PATH");
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(ds->RecordCount(), 5);
}

// Closing keeps the records for the next Open, while EmptyDataSet drops them and leaves the
// dataset open. CreateDataSet needs a closed dataset, hence the second Close.
TEST(ClientRecords, EmptyAndReopenKeepOrDropRecords) {
  auto ds = MakeFiles(3);
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->EmptyDataSet();
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  ds->Close();
  ds->CreateDataSet();
  EXPECT_EQ(ds->RecordCount(), 0);
}
