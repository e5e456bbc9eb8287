// The dataset framework, exercised through the client dataset: states and
// their errors, the buffer ring with links, editing and its events,
// bookmarks, fields and their native buffers, calculated and lookup fields.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/tests/TestSupport.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/tests/PythonOracle.h"

using namespace datatest;

namespace {

// Turns a raised EDatabaseError into its text so that tests can compare whole messages. If nothing
// is raised, the marker text makes the comparison fail with a readable difference; exceptions of
// other types pass through to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

// The dataset is open but has no records, so Delete fails for want of a record while Post and the
// assignment fail because of the state. Each message starts with the component's name and a colon.
TEST(DataSetState, WrongStatesRaiseWithTheComponentName) {
  auto ds = MakeFiles(0);
  EXPECT_EQ(ErrorOf([&] { ds->Post(); }), "Files1: Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->SetAsString("x"); }), "Files1: Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Files1: Cannot perform this operation on an empty dataset");
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NOPE"); }), "Files1: Field 'NOPE' not found");
  EXPECT_EQ(ErrorOf([&] { ds->CreateDataSet(); }), "Files1: Cannot perform this operation on an open dataset");
  // Fields can be attached to a closed dataset only, as the set of fields must be fixed before
  // opening.
  TStringField extra;
  extra.SetFieldName("EXTRA");
  EXPECT_EQ(ErrorOf([&] { extra.SetDataSet(ds.get()); }), "Files1: Cannot perform this operation on an open dataset");
  ds->Close();
  EXPECT_EQ(ErrorOf([&] { ds->Next(); }), "Files1: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { ds->Edit(); }), "Files1: Cannot perform this operation on a closed dataset");
  // An owned component carries its owner's name.
  TComponent form;
  form.SetName("DM");
  auto* owned = new TClientDataSet(&form);
  owned->SetName("Export1");
  EXPECT_EQ(ErrorOf([&] { owned->Next(); }), "DM.Export1: Cannot perform this operation on a closed dataset");
}

TEST(DataSetState, EventsComeInTheirOrder) {
  auto ds = MakeFiles(2);
  std::vector<std::string> log;
  // The name is captured by value because it is a parameter of this lambda and is gone once the
  // handler has been returned. The log is captured by reference so that all handlers write to the
  // same list.
  auto on = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeEdit = on("BeforeEdit");
  ds->AfterEdit = on("AfterEdit");
  ds->BeforePost = on("BeforePost");
  ds->AfterPost = on("AfterPost");
  ds->BeforeInsert = on("BeforeInsert");
  ds->AfterInsert = on("AfterInsert");
  ds->OnNewRecord = on("OnNewRecord");
  ds->BeforeScroll = on("BeforeScroll");
  ds->AfterScroll = on("AfterScroll");
  ds->BeforeCancel = on("BeforeCancel");
  ds->AfterCancel = on("AfterCancel");
  ds->BeforeDelete = on("BeforeDelete");
  ds->AfterDelete = on("AfterDelete");
  ds->BeforeClose = on("BeforeClose");
  ds->AfterClose = on("AfterClose");
  ds->BeforeOpen = on("BeforeOpen");
  ds->AfterOpen = on("AfterOpen");

  // The handlers were attached after the dataset was opened, so that first opening is not in the
  // log. The expected list below follows these calls one by one. Insert scrolls between
  // BeforeInsert and AfterScroll, whereas Cancel reports no scroll at all. Reopening reports
  // AfterScroll without a BeforeScroll, since there was no record to leave.
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  ds->Delete();
  ds->Close();
  ds->Open();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeInsert",
                                           "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                                           "BeforeCancel", "AfterCancel", "BeforeDelete", "BeforeScroll",
                                           "AfterDelete", "AfterScroll", "BeforeClose", "AfterClose", "BeforeOpen",
                                           "AfterOpen", "AfterScroll"}));
  // Insert was cancelled and Delete took the renamed first record, so r2 is what remains after
  // closing and reopening.
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "r2");
}

// Moving away from a record ends its edit: a modified one is posted, an unmodified one is
// cancelled. The first Next thus drops the empty edit and moves to r2, which is the record changed
// afterwards.
TEST(DataSetState, CheckBrowseModePostsChangesAndCancelsUntouchedEdits) {
  auto ds = MakeFiles(2);
  ds->Edit();
  ds->Next();  // unchanged: cancelled
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("changed");
  ds->First();  // changed: posted
  ds->Next();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
  ds->Append();
  ds->First();  // a new record nobody filled is dropped
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSetState, AFailedOpenEndsInactive) {
  auto ds = MakeFiles(3);
  ds->Close();
  // A closed dataset takes the faulty text without complaint, even when filtering is switched on.
  // It is parsed at Open, which must then undo its work and leave the dataset inactive, so that a
  // corrected filter can be opened straight away.
  ds->SetFilter("INDEX = ");
  ds->SetFiltered(true);
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), dsInactive);
  ds->SetFilter("INDEX = 2");
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 1);

  ds->Close();
  // An exception from the event handler stops the opening as well and reaches the caller.
  ds->BeforeOpen = [](TDataSet*) { throw EDatabaseError("refused"); };
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
}

// A required field left null makes Post fail, and OnPostError then decides what happens. After a
// failure the dataset stays in insert state with the record still pending, which is why the same
// append can be posted twice further down and needs a Cancel at the end.
TEST(DataSetState, ErrorEventsChooseFailAbortOrRetry) {
  auto ds = MakeFiles(1);
  ds->FieldByName("NAME")->Required = true;
  ds->Append();
  int calls = 0;
  ds->OnPostError = [&](TDataSet* d, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.Message(), "Field 'NAME' must have a value");
    // Asking for a retry just on the first call keeps a repeated failure from looping without end.
    // Filling NAME removes the cause, so the second attempt succeeds and the handler is not called
    // again.
    if (++calls == 1) {
      d->FieldByName("NAME")->SetAsString("filled");
      action = daRetry;
    }
  };
  ds->Post();
  EXPECT_EQ(calls, 1);  // retried once, then posted
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Append();
  // daAbort replaces the database error with EAbort. With no handler, as in the next Post, the
  // original error reaches the caller.
  ds->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(ds->Post(), EAbort);
  ds->OnPostError = nullptr;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 2);
}

// Navigation over 0, 1, fewer and more records than the ring holds, with a
// link that asks for four buffers.
TEST(DataSetRing, NavigatesEveryRingFill) {
  // The link asks for four buffers, so the counts cover an empty ring, a partly filled one, an
  // exactly filled one and one that has to slide over the records.
  for (int rows : {0, 1, 3, 4, 11}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    auto ds = MakeFiles(rows);
    TDataSource source;
    source.SetDataSet(ds.get());
    RecordingLink link;
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    ds->First();
    std::vector<std::string> expected;
    for (int i = 1; i <= rows; ++i) expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(Walk(*ds), expected);
    EXPECT_TRUE(ds->Eof());
    EXPECT_LE(link.RecordCount(), 4);
    // The link sees as many records as exist, up to the four buffers it asked for.
    EXPECT_EQ(link.RecordCount(), std::min(rows, 4));

    // Backwards from the end.
    std::vector<std::string> back;
    // On an empty dataset Bof is already true after Last, so the loop body never runs. With a
    // single record Last leaves Bof false, and that record is still collected once.
    for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(ds->FieldByName("NAME")->AsString());
    EXPECT_EQ(back, std::vector<std::string>(expected.rbegin(), expected.rend()));

    // The link's window holds the records around the active one, in order.
    ds->First();
    // With 11 rows this moves 5 records on from the first, to record 6.
    ds->MoveBy(rows / 2);
    if (rows > 0) {
      EXPECT_EQ(ds->RecNo(), rows / 2 + 1);
      int active = link.ActiveRecord();
      for (int i = 0; i < link.RecordCount(); ++i) {
        // Field reads follow the link's active record, so each buffer can be inspected without
        // moving the dataset. Buffer i must hold the row lying i - active places from the current
        // one: with 11 rows and active at 3, buffer 0 would hold INDEX 6 + 0 - 3 = 3.
        link.SetActiveRecord(i);
        EXPECT_EQ(ds->FieldByName("INDEX")->AsInteger(), rows / 2 + 1 + i - active);
      }
      // Put back before navigating on, or later reads would take their values from the last buffer
      // inspected.
      link.SetActiveRecord(active);
    }
    // MoveBy returns the distance really covered, not the one asked for: with 11 rows it gives -5
    // here and then 10. The max in the last check keeps the expected value at 0 for an empty
    // dataset.
    EXPECT_EQ(ds->MoveBy(-100), -(rows / 2));
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->MoveBy(100), std::max(rows - 1, 0));
  }
}

// The link is attached before the source has a dataset, so it hears nothing until SetDataSet
// reports "active". The next list follows Next, Edit, the assignment and Post in order, with
// "update" coming before the state returns to browsing.
TEST(DataSetRing, LinksHearStateAndScrollsAndDisableControlsHoldsThem) {
  auto ds = MakeFiles(3);
  TDataSource source;
  RecordingLink link;
  link.SetDataSource(&source);
  source.SetDataSet(ds.get());
  EXPECT_EQ(link.log, std::vector<std::string>{"active"});
  link.log.clear();
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  ds->Post();
  EXPECT_EQ(link.log, (std::vector<std::string>{"scrolled 1", "editing", "record -", "record NAME", "update",
                                               "not editing", "changed"}));
  link.log.clear();
  // Moves made while controls are disabled are not queued. EnableControls sends one "changed" in
  // place of the two scrolls.
  ds->DisableControls();
  ds->First();
  ds->Next();
  EXPECT_TRUE(link.log.empty());
  ds->EnableControls();
  EXPECT_EQ(link.log, std::vector<std::string>{"changed"});
  link.log.clear();
  ds->Close();
  EXPECT_EQ(link.log, std::vector<std::string>{"inactive"});
}

// Detail already follows master through ms. Letting master follow ds would close the loop, and
// pointing ms at detail would make detail its own master. Both are refused at the moment of
// linking, with a message that names no component.
TEST(DataSetRing, CircularLinksAreRefused) {
  auto master = MakeFiles(2, "M");
  auto detail = MakeFiles(2, "D");
  TDataSource ms, ds;
  ms.SetDataSet(master.get());
  detail->SetMasterSource(&ms);
  ds.SetDataSet(detail.get());
  EXPECT_EQ(ErrorOf([&] { master->SetMasterSource(&ds); }), "Circular datalinks are not allowed");
  EXPECT_EQ(ErrorOf([&] { ms.SetDataSet(detail.get()); }), "Circular datalinks are not allowed");
}

// A bookmark stands for a record, not a position. One record inserted in front shifts r3 from 3 to
// 4, and deleting the last record does not touch it.
TEST(DataSetBookmarks, SurviveOtherRecordsChanges) {
  auto ds = MakeFiles(5);
  ds->SetRecNo(3);
  TBookmark third = ds->GetBookmark();
  ds->First();
  ds->Insert();
  ds->FieldByName("NAME")->SetAsString("new first");
  ds->Post();
  ds->Last();
  ds->Delete();
  ds->GotoBookmark(third);
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "r3");
  EXPECT_EQ(ds->RecNo(), 4);
  // Despite its name this is the bookmark of r3, now the fourth record. The comparison is negative
  // because the bookmark of the first record comes before it.
  TBookmark first = ds->GetBookmark();
  ds->First();
  EXPECT_LT(ds->CompareBookmarks(ds->GetBookmark(), first), 0);
  ds->GotoBookmark(third);
  // Once its own record is gone the bookmark turns invalid, and going to it raises instead of
  // landing on a neighbour.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(third));
  EXPECT_EQ(ErrorOf([&] { ds->GotoBookmark(third); }), "Files1: Record not found or changed by another user");
}

TEST(DataSetEditing, InsertGoesBeforeTheCurrentRecordAndRecNoIsMinusOneMeanwhile) {
  auto ds = MakeFiles(3);
  ds->SetRecNo(2);
  // Until Post the new record has no number and is not counted, so RecNo is -1 and the count stays
  // 3. Posting puts it before r2, which gives it number 2.
  ds->Insert();
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
  ds->FieldByName("NAME")->SetAsString("between");
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 2);
  ds->First();
  EXPECT_EQ(Walk(*ds), (std::vector<std::string>{"r1", "between", "r2", "r3"}));
  // Cancelling an insert goes back to the record it stood before.
  ds->SetRecNo(3);
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "r2");
}

// The handler runs while the field already reads as the new value. If it throws, the old value is
// restored and OnChange is not called, so one change is counted for two assignments.
TEST(DataSetFields, OnValidateSeesTheNewValueAndCanRefuseIt) {
  auto ds = MakeFiles(1);
  TField* name = ds->FieldByName("NAME");
  std::string seen;
  name->OnValidate = [&](TField* f) {
    seen = f->AsString();
    if (seen == "bad") throw EDatabaseError("no");
  };
  int changes = 0;
  name->OnChange = [&](TField*) { ++changes; };
  ds->Edit();
  name->SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_THROW(name->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(name->AsString(), "good");
  EXPECT_EQ(changes, 1);
  ds->Post();
}

// Blanks around a number are accepted, other characters are not. A value outside the 32-bit range,
// such as 2 to the power of 40, raises with the allowed limits in the message instead of being
// truncated.
TEST(DataSetFields, ConversionsAndTheirErrors) {
  auto ds = MakeFiles(1);
  ds->Edit();
  TField* index = ds->FieldByName("INDEX");
  TField* path = ds->FieldByName("PATH");
  index->SetAsString(" 42 ");
  EXPECT_EQ(index->AsInteger(), 42);
  EXPECT_EQ(index->AsString(), "42");
  EXPECT_DOUBLE_EQ(index->AsFloat(), 42.0);
  EXPECT_EQ(ErrorOf([&] { index->SetAsString("4x"); }), "'4x' is not a valid value for field 'INDEX'");
  EXPECT_EQ(ErrorOf([&] { index->SetAsLargeInt(1ll << 40); }),
            "1099511627776 is not a valid value for field 'INDEX'. The allowed range is -2147483648 to 2147483647");
  path->SetAsString("true");
  EXPECT_EQ(path->AsString(), "True");
  // The buffer must have the field's native width, which for a boolean is 16 bits. True is stored
  // as -1, with every bit set, and not as 1.
  std::int16_t native = 0;
  ASSERT_TRUE(path->GetData(&native));
  EXPECT_EQ(native, -1);
  // A null boolean reads as empty text and as false, so IsNull is needed to tell it from a stored
  // false.
  path->Clear();
  EXPECT_TRUE(path->IsNull());
  EXPECT_EQ(path->AsString(), "");
  EXPECT_FALSE(path->AsBoolean());
  EXPECT_TRUE(path->AsVariant().IsNull());
  EXPECT_EQ(ErrorOf([&] { ds->FieldByName("NAME")->AsInteger(); }), "Cannot access field 'NAME' as type Integer");
  ds->Cancel();
}

// An integer's text is its variant's at every width and sign, limits
// included; a null one reads empty.
TEST(DataSetFields, IntegersReadAsTextAtTheirLimits) {
  TClientDataSet ds;
  const std::pair<const char*, TFieldType> fields[] = {
      {"S", ftSmallint}, {"W", ftWord}, {"I", ftInteger}, {"L", ftLargeint}};
  for (const auto& [name, type] : fields) ds.FieldDefs().Add(name, type);
  ds.CreateDataSet();
  ds.Append();
  // Both ends of each range are tried. The 32-bit minimum is written as a subtraction because the
  // literal 2147483648 does not fit in an int.
  struct Case {
    const char* field;
    std::int64_t value;
  } cases[] = {{"S", -32768}, {"S", 32767}, {"W", 65535}, {"W", 0}, {"I", -2147483647 - 1}, {"I", 2147483647},
               {"L", std::numeric_limits<std::int64_t>::min()}, {"L", std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    TField* field = ds.FieldByName(c.field);
    // The 64-bit setter serves all four field types, so one table can hold every width.
    field->SetAsLargeInt(c.value);
    EXPECT_EQ(field->AsString(), std::to_string(c.value)) << c.field;
    EXPECT_EQ(field->AsString(), VarToStr(field->AsVariant())) << c.field;
    field->Clear();
    EXPECT_EQ(field->AsString(), "") << c.field;
  }
  ds.Cancel();
}

// The size of S counts UTF-8 bytes and that of W counts UTF-16 units. In S, an a and two accented
// letters make 5 bytes; cutting at 4 would split the last letter, so 3 bytes are kept. Two euro
// signs take 6 bytes, and just the first fits whole.
TEST(DataSetFields, StringsAreCutAtWholeCharacters) {
  TClientDataSet ds;
  ds.FieldDefs().Add("S", ftString, 4);
  ds.FieldDefs().Add("W", ftWideString, 3);
  ds.CreateDataSet();
  ds.Append();
  struct Case {
    std::string in, out;
  } cases[] = {{"abcdef", "abcd"}, {"a\xC3\xA9\xC3\xA9", "a\xC3\xA9"}, {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC"},
               {"ab\xF0\x9F\x98\x80", "ab"}, {"", ""}};
  for (const Case& c : cases) {
    ds.FieldByName("S")->SetAsString(c.in);
    EXPECT_EQ(ds.FieldByName("S")->AsString(), c.out) << c.in;
  }
  ds.FieldByName("W")->SetAsString("ab\xF0\x9F\x98\x80");  // a surrogate pair does not fit in the last unit
  EXPECT_EQ(ds.FieldByName("W")->AsString(), "ab");
  // Five bytes in UTF-8 but three UTF-16 units, so the text fits W exactly.
  ds.FieldByName("W")->SetAsString("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ds.FieldByName("W")->AsWideString(), u"\u00e9t\u00e9");
  // Read once more after posting, to see that the text survives the way from the edit buffer into
  // the stored record.
  ds.Post();
  EXPECT_EQ(ds.FieldByName("W")->AsString(), "\xC3\xA9t\xC3\xA9");
}

// AsString hands out text the field keeps until its next read as text: a
// walk sees each row's own value (long ones, nulls after long ones), copies
// keep theirs, and a field set from its own text keeps it.
TEST(DataSetFields, TextReadRowAfterRowIsEachRowsValue) {
  TClientDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 40);
  ds.FieldDefs().Add("N", ftInteger);
  ds.CreateDataSet();
  const std::string longName = "a name longer than any short string";
  ds.AppendRecord({Variant(longName), Variant(-123456789)});
  // The null row directly follows the long one, so text left over from the previous read would
  // show up here.
  ds.AppendRecord({Null, Null});
  ds.AppendRecord({Variant("short"), Variant(7)});
  std::vector<std::string> names, numbers;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    names.push_back(ds.FieldByName("NAME")->AsString());
    numbers.push_back(ds.FieldByName("N")->AsString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{longName, "", "short"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"-123456789", "", "7"}));
  ds.First();
  ds.Edit();
  TField* name = ds.FieldByName("NAME");
  // Both operands read the same kept text, and the result is a new string before the setter runs.
  // The name has 35 characters, so doubled it makes 70 and is cut to the field's 40.
  name->SetAsString(name->AsString() + name->AsString());
  EXPECT_EQ(name->AsString(), (longName + longName).substr(0, 40));
  // The argument may be the field's own kept text, so the setter must not destroy it before it has
  // been copied.
  name->SetAsString(name->AsString());
  EXPECT_EQ(name->AsString(), (longName + longName).substr(0, 40));
  ds.Cancel();
  EXPECT_EQ(name->AsString(), longName);
}

// The native forms are the contract with the storage engine: check them
// byte for byte, with Python's date ordinals as the oracle for day numbers.
TEST(DataSetFields, NativeDateAndTimeBuffers) {
  TClientDataSet ds;
  ds.FieldDefs().Add("D", ftDate);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("TS", ftTimeStamp);
  ds.CreateDataSet();
  // Python's ordinal counts days with 1 January of year 1 as day 1, and the native day number is
  // expected to match it. The dates span both ends of the supported years and the zero day of
  // TDateTime.
  std::vector<std::string> want = rtl_test::RunPython(
      "import datetime\n"
      "for y,m,d in [(1899,12,30),(1,1,1),(2026,12,12),(9999,12,31)]: print(datetime.date(y,m,d).toordinal())");
  struct Day {
    Word y, m, d;
  } days[] = {{1899, 12, 30}, {1, 1, 1}, {2026, 12, 12}, {9999, 12, 31}};
  ds.Append();
  for (size_t i = 0; i < 4; ++i) {
    // A time of day is included on purpose: the date field has to drop it, while the date and time
    // field has to keep it.
    TDateTime value = ComposeDateTime(EncodeDate(days[i].y, days[i].m, days[i].d), EncodeTime(13, 45, 30, 250));
    ds.FieldByName("D")->SetAsDateTime(value);
    std::int32_t day = 0;
    ds.FieldByName("D")->GetData(&day);
    EXPECT_EQ(std::to_string(day), want[i]);
    ds.FieldByName("DT")->SetAsDateTime(value);
    // The native date and time is a double counting milliseconds: day number times 86400000 plus
    // the time of day. 13:45:30.250 is 49530250 ms, so on day 1 the value is 135930250.
    double ms = 0;
    ds.FieldByName("DT")->GetData(&ms);
    EXPECT_DOUBLE_EQ(ms, (std::stod(want[i]) * 86400000.0) + ((13 * 60 + 45) * 60 + 30) * 1000.0 + 250);
    // Converting milliseconds back to days can round. The tolerance of 1e-9 days is about 0.09 ms,
    // still below one millisecond.
    EXPECT_NEAR(ds.FieldByName("DT")->AsDateTime(), value, 1e-9);
  }
  // A time is held as milliseconds since midnight: 01:02:03.004 gives 3723004.
  ds.FieldByName("T")->SetAsDateTime(EncodeTime(1, 2, 3, 4));
  std::int32_t ms = 0;
  ds.FieldByName("T")->GetData(&ms);
  EXPECT_EQ(ms, ((1 * 60 + 2) * 60 + 3) * 1000 + 4);
  ds.FieldByName("TS")->SetAsDateTime(EncodeDateTime(2026, 2, 3, 4, 5, 6, 7));
  TSQLTimeStamp ts;
  ds.FieldByName("TS")->GetData(&ts);
  EXPECT_EQ(ts.Year, 2026);
  EXPECT_EQ(ts.Month, 2);
  EXPECT_EQ(ts.Day, 3);
  EXPECT_EQ(ts.Hour, 4);
  EXPECT_EQ(ts.Second, 6);
  // Fractions holds milliseconds here, so 7 ms is stored as 7.
  EXPECT_EQ(ts.Fractions, 7u);
  // Before 1899: the fraction counts forward from midnight of the day.
  ds.FieldByName("DT")->SetAsDateTime(-1.25);
  // Day -1 is 29 December 1899 and .25 is 06:00 on it. Read as a plain negative number it would be
  // 18:00 on the 28th, so a conversion that ignores the sign rule fails here.
  EXPECT_DOUBLE_EQ(ds.FieldByName("DT")->AsDateTime(), -1.25);
  ds.Post();
}

// The cancelled edit leaves changed text behind in a record buffer, and a new record that took
// over such a buffer without clearing it would show that text.
TEST(DataSetFields, NewRecordsStartAllNullAndZero) {
  auto ds = MakeFiles(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("dirty");
  ds->Cancel();
  ds->Append();
  for (TField* f : ds->Fields()) EXPECT_TRUE(f->IsNull()) << f->FieldName();
  char raw[21];
  std::memset(raw, 'x', sizeof raw);
  // GetData reports a null by returning false, so callers have to test the result before they use
  // the buffer.
  EXPECT_FALSE(ds->FieldByName("NAME")->GetData(raw));
  ds->Cancel();
}

TEST(DataSetFields, CalculatedAndLookupFields) {
  // Declared before the main dataset and so destroyed after it, because the lookup field keeps a
  // plain pointer to it.
  auto dealers = std::make_unique<TClientDataSet>();
  dealers->FieldDefs().Add("CODE", ftInteger);
  dealers->FieldDefs().Add("CITY", ftString, 20);
  dealers->CreateDataSet();
  dealers->AppendRecord({Variant(2), Variant("Oslo")});
  dealers->AppendRecord({Variant(4), Variant("Rome")});

  TClientDataSet ds;
  ds.SetName("Files1");
  ds.FieldDefs().Add("NAME", ftString, 20);
  ds.FieldDefs().Add("INDEX", ftInteger);
  // The fields are built by hand here, as calculated and lookup fields do not come from the field
  // definitions. All of them are attached before CreateDataSet, since an open dataset refuses new
  // fields.
  auto* name = new TStringField(&ds);
  name->SetFieldName("NAME");
  name->SetSize(20);
  name->SetDataSet(&ds);
  auto* index = new TIntegerField(&ds);
  index->SetFieldName("INDEX");
  index->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  auto* city = new TStringField(&ds);
  city->SetFieldName("CITY");
  city->SetFieldKind(fkLookup);
  // The value of INDEX in this dataset is searched for in CODE of the other one, and CITY of the
  // record found becomes the field's value.
  city->LookupDataSet = dealers.get();
  city->KeyFields = "INDEX";
  city->LookupKeyFields = "CODE";
  city->LookupResultField = "CITY";
  city->SetDataSet(&ds);
  int calcs = 0;
  ds.OnCalcFields = [&](TDataSet* d) {
    ++calcs;
    TField* i = d->FieldByName("INDEX");
    // A null INDEX yields a null result, so that no computed number appears for a missing value.
    if (i->IsNull())
      d->FieldByName("TWICE")->Clear();
    else
      d->FieldByName("TWICE")->SetAsInteger(2 * i->AsInteger());
  };
  ds.CreateDataSet();
  // Just the stored fields NAME and INDEX are given. Codes 2 and 4 exist among the dealers, so
  // rows 1 and 3 get an empty city.
  for (int i = 1; i <= 4; ++i) ds.AppendRecord({Variant("n"), Variant(i)});
  ds.First();
  std::vector<std::string> got;
  for (; !ds.Eof(); ds.Next()) got.push_back(twice->AsString() + "/" + city->AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"2/", "4/Oslo", "6/", "8/Rome"}));
  EXPECT_GT(calcs, 0);
  // Recomputed while editing, as the data changes.
  ds.First();
  ds.Edit();
  // No Post is needed: changing INDEX to 4 at once gives 2 * 4 = 8 and finds the city for code 4.
  index->SetAsInteger(4);
  EXPECT_EQ(twice->AsInteger(), 8);
  EXPECT_EQ(city->AsString(), "Rome");
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError);  // calculated fields are read-only outside OnCalcFields
  ds.Cancel();
  // Lookup of a missing key is null, and a lookup field without its data is refused at open.
  EXPECT_TRUE(dealers->Lookup("CODE", Variant(99), "CITY").IsNull());
  ds.Close();
  // The dataset is closed first because the lookup settings are checked at the next Open, which
  // refuses a lookup field that lacks its result field.
  city->LookupResultField.clear();
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "Files1: Lookup information for field 'CITY' is incomplete");
}

TEST(DataSetDefs, FieldListsAndIndexesForFields) {
  auto ds = MakeFiles(1);
  std::vector<TField*> list;
  // Names are separated by semicolons, blanks around them are skipped and case is ignored. The
  // result keeps the order of the request, not that of the dataset.
  ds->GetFieldList(list, "PATH; name");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), "PATH");
  EXPECT_EQ(list[1]->FieldName(), "NAME");
  // Several names give a variant array with one element for each name, in the order asked for.
  Variant values = ds->FieldValues("NAME;INDEX");
  EXPECT_EQ(values.GetElement({0}).AsString(), "r1");
  EXPECT_EQ(values.GetElement({1}).AsInteger(), 1);

  TIndexDefs& defs = ds->IndexDefs();
  defs.Add("ByNameIndex", "NAME;INDEX");
  defs.Add("ByIndex", "INDEX");
  // An index fits when its leading fields match. INDEX is second in ByNameIndex, so ByIndex is
  // chosen; NAME comes first there, so that index serves it alone.
  EXPECT_EQ(defs.FindIndexForFields("INDEX").Name, "ByIndex");
  EXPECT_EQ(defs.FindIndexForFields("name").Name, "ByNameIndex");
  EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("PATH"); }), "Files1: No index for fields 'PATH'");
  EXPECT_EQ(ErrorOf([&] { ds->FieldDefs().Add("name", ftString, 3); }), "Files1: Duplicate field name 'name'");
}

// Short lists are searched by comparing names, long ones through a hash:
// both find names in any case (also where only one spelling is ASCII),
// refuse repeats and survive a copy.
TEST(DataSetDefs, FieldNamesAreFoundAndRepeatsRefusedAtEveryLength) {
  for (int count : {1, 16, 17, 40}) {
    SCOPED_TRACE(count);
    TFieldDefs defs;
    for (int i = 0; i < count; ++i) defs.Add(i == 0 ? "Äpfel" : "Field" + std::to_string(i), ftInteger);
    EXPECT_EQ(defs.IndexOf("äPFEL"), 0);
    // With a count of 1 the sole name is the umlaut one and Field0 was never added, hence -1.
    // Otherwise the last name sits at count - 1.
    EXPECT_EQ(defs.IndexOf("FIELD" + std::to_string(count - 1)), count == 1 ? -1 : count - 1);
    EXPECT_EQ(defs.IndexOf("Field" + std::to_string(count)), -1);
    EXPECT_THROW(defs.Add("ÄPFEL", ftString, 3), EDatabaseError);
    // The refused Add must leave the list as it was, or the positions checked next would be off by
    // one.
    EXPECT_EQ(defs.Count(), count);
    defs.Add("Later", ftInteger);
    EXPECT_EQ(defs.IndexOf("LATER"), count);
    // An ASCII name is searched here with a sign outside ASCII, so both spellings must lead to the
    // same entry, whichever way the list is searched.
    defs.Add("k", ftInteger);
    EXPECT_EQ(defs.IndexOf("\u212A"), count + 1) << "the Kelvin sign folds to k";
    EXPECT_THROW(defs.Add("\u212A", ftInteger), EDatabaseError);
    // The copy must find names and refuse repeats by itself, so its search data has to be filled
    // along with the entries.
    TFieldDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.IndexOf("later"), count);
    EXPECT_THROW(copy.Add("later", ftInteger), EDatabaseError);
    // Clearing has to drop the search data too, or the old name would still be found and adding it
    // again would be refused.
    defs.Clear();
    EXPECT_EQ(defs.IndexOf("Äpfel"), -1);
    defs.Add("Äpfel", ftInteger);
    EXPECT_EQ(defs.IndexOf("äpfel"), 0);
  }
}

// With nothing defined, CreateDataSet and Open fail for different reasons and say so. A blob
// definition can be added, but CreateDataSet refuses it and the dataset stays inactive.
TEST(DataSetDefs, UnsupportedOrEmptyDefinitionsAreRefused) {
  TClientDataSet ds;
  ds.SetName("C");
  EXPECT_EQ(ErrorOf([&] { ds.CreateDataSet(); }), "C: Cannot create a dataset without field definitions");
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "C: Missing data provider or data packet");
  ds.FieldDefs().Add("B", ftBlob);
  EXPECT_EQ(ErrorOf([&] { ds.CreateDataSet(); }), "C: Field type Blob of field 'B' is not supported by the client dataset");
  EXPECT_FALSE(ds.Active());
}

TEST(DataSetDefs, UpdateAsksTheDataSetOnceUntilTheDefinitionsChange) {
  // The overrides count how often the definitions are asked for and add nothing, so the numbers
  // reflect just the calls made by Update.
  struct Counting : TClientDataSet {
    int fieldQueries = 0, indexQueries = 0;
    void InternalInitFieldDefs() override { ++fieldQueries; }
    void UpdateIndexDefs() override { ++indexQueries; }
  } ds;
  ds.FieldDefs().Add("A", ftInteger);
  // Adding a definition leaves the list out of date, so the first Update asks the dataset and the
  // second finds nothing to do. Neither opens the dataset.
  ds.FieldDefs().Update();
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.fieldQueries, 1);
  EXPECT_FALSE(ds.Active());
  ds.FieldDefs().Add("B", ftInteger);  // a change makes the next Update ask again
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.fieldQueries, 2);
  // Index definitions keep their own up-to-date mark, so the field queries above do not count for
  // them.
  ds.IndexDefs().Update();
  ds.IndexDefs().Update();
  EXPECT_EQ(ds.indexQueries, 1);
}
