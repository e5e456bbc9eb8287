// The data module: opening the catalogue (first start, five attempts, bad
// files), its filter, the row writer and the factory hold messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/core/BusyLock.h"
#include "app/core/DataMod.h"
#include "app/core/PCommon.h"
#include "app/core/testing/FakeHome.h"
#include "app/core/testing/ResultCheck.h"
#include "db/query/ORVMain.h"
#include "platform/rtl/StringList.h"
#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;
using apptest::FakeHome;
using kv58test::ReadFile;
using kv58test::WriteFile;

namespace {

// A fatal failure in SetUp skips the test body but still runs TearDown. The fixture member home_
// is built before SetUp and destroyed after TearDown, and a TDM declared in a test body is gone
// before ORVMainFinalization is called.
class DataModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVMainInitialization();
    std::string err;
    ASSERT_TRUE(GetSetupInfo(err)) << err;
  }
  void TearDown() override { ORVMainFinalization(); }
  std::string Catalogue() const { return home_.Data() + "/mp3s1.orv"; }
  // Moves the dataset's own cursor from First to Eof, so the rows come in dataset order, rows
  // hidden by an active filter are left out, and the cursor ends behind the last row. Position
  // again before reading a current record.
  std::vector<std::string> Rows(TDataSet& ds, const char* field = "VIEWNAME") {
    std::vector<std::string> rows;
    for (ds.First(); !ds.Eof(); ds.Next()) rows.push_back(ds.FieldByName(field)->AsString());
    return rows;
  }
  FakeHome home_;
};

TEST_F(DataModTest, FirstStartCreatesTheCatalogueAndAnEmptyTransferList) {
  ASSERT_FALSE(fs::exists(Catalogue()));
  TDM dm;
  EXPECT_EQ(&dm, DM);
  // Preset so that the empty string expected below proves that a successful open clears the
  // message.
  std::string err = "stale";
  ASSERT_TRUE(dm.OpenDBs(err)) << err;
  EXPECT_EQ("", err);
  EXPECT_TRUE(fs::is_regular_file(Catalogue()));
  EXPECT_EQ("mp3s", dm.MP3sDB1.DatabaseName());
  EXPECT_EQ(Catalogue(), dm.MP3sDB1.DatabaseFileName());
  EXPECT_TRUE(dm.MP3sDB1.Exclusive());
  EXPECT_EQ("Table-mp3s", dm.MP3s1().TableName());
  // This reference is kept across CloseDBs and the second OpenDBs, so the test relies on the same
  // dataset object serving both.
  TDataSet& mp3s = dm.MP3s1().DataSet();
  ASSERT_TRUE(mp3s.Active());
  ASSERT_EQ(3, mp3s.FieldCount());
  EXPECT_EQ(1024, mp3s.FieldByName("VIEWNAME")->Size());
  EXPECT_EQ(1024, mp3s.FieldByName("FILENAME")->Size());
  EXPECT_EQ(10, mp3s.FieldByName("DEALCODE")->Size());
  EXPECT_EQ(0, dm.MP3s1().IndexCount());
  EXPECT_EQ(0, mp3s.RecordCount());
  EXPECT_TRUE(dm.Export1.Active());
  EXPECT_EQ(0, dm.Export1.RecordCount());
  EXPECT_EQ(&mp3s, dm.DSMP3s1.DataSet());
  EXPECT_EQ(&dm.Export1, dm.DSExport1.DataSet());

  ASSERT_TRUE(apptest::Done(appcore::WriteCatalogueRow(mp3s, "a.mp3", "/m/a.mp3", "")));

  dm.CloseDBs();
  EXPECT_FALSE(mp3s.Active());
  EXPECT_FALSE(dm.MP3sDB1.Connected());
  EXPECT_FALSE(dm.Export1.Active());

  // The row is in the file: the next start finds the table and keeps it.
  ASSERT_TRUE(dm.OpenDBs(err)) << err;
  EXPECT_EQ(1, mp3s.RecordCount());
  EXPECT_EQ("/m/a.mp3", mp3s.FieldByName("FILENAME")->AsString());
  TStringList tables;
  dm.MP3sDB1.GetTablesList(tables);
  // Still one table after the second start: opening an existing catalogue must not create another.
  ASSERT_EQ(1, tables.Count());
  EXPECT_EQ("Table-mp3s", tables.Strings(0));
}

// Opens the catalogue in a second process and keeps it open.
void OpenCatalogueForGood() {
  std::string err;
  // The TDM is never deleted, so its database stays open until the process ends.
  if (!(new TDM)->OpenDBs(err)) throw std::runtime_error(err);
}

TEST_F(DataModTest, ACatalogueHeldByAnotherProcessFailsAfterFiveAttemptsAndStaysAsItWas) {
  // The optional lets the test end the holder at a chosen moment: after the TDM below is gone and
  // before the file is compared.
  std::optional<kv58test::HeldByChild> holder(std::in_place, OpenCatalogueForGood);
  ASSERT_TRUE(holder->Held());
  const std::string before = ReadFile(Catalogue());
  {
    // The inner scope destroys the TDM before the last comparison, so anything written while it is
    // torn down would show up too.
    TDM dm;
    std::string err;
    // The single attempts can be seen only in the log; err carries nothing but the final text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dm.OpenDBs(err));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("The table mp3s1.orv could not be opened!", err);
    EXPECT_FALSE(PLoading);
    // The two searches fix the count from both sides: the fifth attempt was made, and no sixth
    // followed.
    EXPECT_NE(std::string::npos, log.find("attempt 5 of 5")) << log;
    EXPECT_EQ(std::string::npos, log.find("attempt 6")) << log;
    EXPECT_FALSE(dm.Export1.Active());
  }
  holder.reset();
  EXPECT_EQ(before, ReadFile(Catalogue()));
}

TEST_F(DataModTest, ADamagedForeignOrFolderCatalogueIsReportedAndNeverWritten) {
  struct Case {
    const char* what;
    // Receives the catalogue's full path and puts the unusable thing there.
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"foreign file", [](const std::string& f) { WriteFile(f, std::string(8192, 'x')); }},
      {"empty file", [](const std::string& f) { WriteFile(f, ""); }},
      {"folder", [](const std::string& f) { fs::create_directory(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all takes a file or a folder and accepts a missing path, so each case starts with
    // nothing left from the one before.
    fs::remove_all(Catalogue());
    c.make(Catalogue());
    const bool folder = fs::is_directory(Catalogue());
    // A folder has no bytes to compare; for that case the check below is that it is still empty.
    const std::string before = folder ? "" : ReadFile(Catalogue());
    TDM dm;
    std::string err;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dm.OpenDBs(err));
    // The text is dropped, but the call is needed: gtest allows one stderr capture at a time, and
    // the next round starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("The table mp3s1.orv could not be opened!", err);
    if (folder)
      EXPECT_TRUE(fs::is_empty(Catalogue()));
    else
      EXPECT_EQ(before, ReadFile(Catalogue()));
    // A journal left beside the catalogue would betray a write that the comparison of the file
    // itself cannot show.
    EXPECT_FALSE(fs::exists(Catalogue() + "-journal"));
  }
}

TEST_F(DataModTest, FilterAndLookupMessages) {
  TDM dm;
  std::string err;
  ASSERT_TRUE(dm.OpenDBs(err)) << err;
  TDataSet& mp3s = dm.MP3s1().DataSet();
  // The dealer code holds a quote to test the escaping, and with ten characters it just fills
  // DEALCODE.
  ASSERT_TRUE(apptest::Done(appcore::WriteCatalogueRow(mp3s, "a.mp3", "/m/a.mp3", "O'Brien123")));
  ASSERT_TRUE(apptest::Done(appcore::WriteCatalogueRow(mp3s, "b.mp3", "/m/b.mp3", "")));

  // Filtered without a filter: opened, unfiltered, with the warning.
  EXPECT_TRUE(dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, err, "", true, DataDir, "mp3s1.orv", "mp3s", dm.DSMP3s1));
  // The return value is true although a message is set, so a caller has to look at err after a
  // success as well.
  EXPECT_EQ("Told to Filter but no Filter given!", err);
  EXPECT_FALSE(mp3s.Filtered());
  EXPECT_EQ(2, mp3s.RecordCount());

  EXPECT_EQ("DEALCODE = 'O''Brien123'", DealCodeFilter("O'Brien123"));
  // The dataset is already open here: the call applies the new filter and replaces the earlier
  // warning with an empty message.
  EXPECT_TRUE(dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, err, DealCodeFilter("O'Brien123"), true, DataDir, "mp3s1.orv",
                         "mp3s", dm.DSMP3s1));
  EXPECT_EQ("", err);
  EXPECT_EQ(std::vector<std::string>{"a.mp3"}, Rows(mp3s));
  // Exact equality: a prefix with a star is not a pattern.
  mp3s.SetFilter(DealCodeFilter("O'Brien*"));
  // Filtering is still on from the call above, so the new text acts at once. "O'Brien*" is not
  // equal to "O'Brien123", and no row is left.
  EXPECT_EQ(0, mp3s.RecordCount());

  // The second form positions on a record, or says why it could not.
  EXPECT_TRUE(dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, err, Variant("B.MP3"), "VIEWNAME", DataDir, "mp3s1.orv", "mp3s",
                         dm.DSMP3s1));
  // "B.MP3" finds "b.mp3", so the lookup ignores case. That row has an empty DEALCODE, so finding
  // it also shows that the filter set above no longer applies.
  EXPECT_EQ("", err);
  EXPECT_EQ("b.mp3", mp3s.FieldByName("VIEWNAME")->AsString());
  EXPECT_TRUE(dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, err, Variant("c.mp3"), "VIEWNAME", DataDir, "mp3s1.orv", "mp3s",
                         dm.DSMP3s1));
  // A failed lookup still returns true: the table is open on its first row, and only err tells
  // that the wanted record is missing.
  EXPECT_EQ("The record [VIEWNAME][c.mp3]\r\n could not be located!\r\nPositioned at first record.", err);
  EXPECT_EQ("a.mp3", mp3s.FieldByName("VIEWNAME")->AsString());
  EXPECT_TRUE(dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, err, Variant(""), "VIEWNAME", DataDir, "mp3s1.orv", "mp3s",
                         dm.DSMP3s1));
  EXPECT_EQ("Bad lookup specified!\r\nPositioned at first record.", err);

  EXPECT_TRUE(dm.EmptyTable(dm.MP3s1(), dm.DSMP3s1, err, "", false));
  EXPECT_EQ(0, mp3s.RecordCount());
  EXPECT_TRUE(mp3s.Active());
}

TEST_F(DataModTest, TheRowWriterRefusesWhatItWouldHaveToCut) {
  TDM dm;
  std::string err;
  ASSERT_TRUE(dm.OpenDBs(err)) << err;
  TDataSet& mp3s = dm.MP3s1().DataSet();
  // One slash and 1023 letters make 1024 bytes, exactly the size of FILENAME, so this is the
  // longest name accepted.
  const std::string longest = "/" + std::string(1023, 'n');
  ASSERT_TRUE(apptest::Done(appcore::WriteCatalogueRow(mp3s, "n.mp3", longest, "")));
  EXPECT_EQ(longest, mp3s.FieldByName("FILENAME")->AsString());

  // 1025 bytes, one too many. The multi-byte case further down reaches the same length with 1022
  // letters and one character of three bytes.
  const std::string tooLong = longest + "3";
  const appcore::TResult refused = appcore::WriteCatalogueRow(mp3s, "t.mp3", tooLong, "");
  EXPECT_FALSE(refused);
  // Position 0 means that the message starts with this text; what follows the line break is left
  // open.
  EXPECT_EQ(0u, refused.Message().find("The file name is longer than the catalogue can hold (1024 bytes):\r\n"));
  // A multi-byte character that would be split counts its bytes too.
  EXPECT_FALSE(appcore::WriteCatalogueRow(mp3s, "t.mp3", std::string(1022, 'n') + "\xE2\x82\xAC", ""));
  // Eleven characters against the ten of DEALCODE: the whole row is refused, not just the code.
  EXPECT_FALSE(appcore::WriteCatalogueRow(mp3s, "t.mp3", "/m/t.mp3", "12345678901"));
  EXPECT_EQ(1, mp3s.RecordCount());
  // A refusal must not leave the dataset in the middle of an insert or edit.
  EXPECT_EQ(dsBrowse, mp3s.State());
}

TEST_F(DataModTest, HoldMessagesAreCopiedOnceWithOneRowEach) {
  kv58test::TempDir app;
  AppDir = app.Path();
  WriteFile(app / "Hold1.mp3", "one");
  WriteFile(app / "Hold3.mp3", "three");
  WriteFile(app / "Hold9.mp3", "not a hold message");
  // A copy that cannot be made: the name is taken by a folder.
  WriteFile(app / "Hold4.mp3", "four");
  // create_directory makes one level only, so ZUQMusic has to exist once SetUp is done.
  fs::create_directory(ZUQMusic + "/Hold4.mp3");
  TDM dm;
  std::string err;
  ASSERT_TRUE(dm.OpenDBs(err)) << err;
  TDataSet& mp3s = dm.MP3s1().DataSet();
  // Only rows of another dealer show: the hold rows are hidden, and still
  // not added twice.
  mp3s.SetFilter(DealCodeFilter("ABC"));
  mp3s.SetFiltered(true);

  const std::vector<std::string> errors = dm.AddHoldMessages();
  // Failures are collected per file: Hold4.mp3 gives the one error and the others are still
  // copied. Numbers without a file, such as Hold2.mp3, give none.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("Hold4.mp3: "));
  // The new rows have an empty dealer code, so a count of zero shows that the caller's filter is
  // still on after the call.
  EXPECT_EQ(0, mp3s.RecordCount());
  mp3s.SetFiltered(false);
  EXPECT_EQ((std::vector<std::string>{"Hold1.mp3", "Hold3.mp3"}), Rows(mp3s));
  EXPECT_EQ((std::vector<std::string>{ZUQMusic + "/Hold1.mp3", ZUQMusic + "/Hold3.mp3"}), Rows(mp3s, "FILENAME"));
  EXPECT_EQ((std::vector<std::string>{"", ""}), Rows(mp3s, "DEALCODE"));
  EXPECT_EQ("three", ReadFile(ZUQMusic + "/Hold3.mp3"));

  // Removed from MUSIC by hand: copied again, but no second row.
  fs::remove(ZUQMusic + "/Hold3.mp3");
  // The result is not checked, since the folder still blocks Hold4.mp3.
  dm.AddHoldMessages();
  EXPECT_EQ("three", ReadFile(ZUQMusic + "/Hold3.mp3"));
  EXPECT_EQ(2, mp3s.RecordCount());
}

TEST(BusyLockTest, OneHolderAtATime) {
  using appcore::TBusyHolder;
  appcore::TBusyLock lock;
  int released = 0;
  // Counts the calls, to show that a refused release does not fire the callback.
  lock.OnReleased = [&] { ++released; };
  EXPECT_FALSE(lock.Busy());
  EXPECT_FALSE(lock.Acquire(TBusyHolder::None));
  EXPECT_TRUE(lock.Acquire(TBusyHolder::Transfer));
  // The holder may acquire again, but this is not counted: the single Release below frees the
  // lock.
  EXPECT_TRUE(lock.Acquire(TBusyHolder::Transfer));
  EXPECT_FALSE(lock.Acquire(TBusyHolder::Preview));
  EXPECT_FALSE(lock.Release(TBusyHolder::Preview));
  EXPECT_FALSE(lock.Release(TBusyHolder::SetupPanel));
  EXPECT_TRUE(lock.HeldBy(TBusyHolder::Transfer));
  EXPECT_EQ(0, released);
  EXPECT_STREQ("transfer", appcore::BusyHolderName(lock.Holder()));
  EXPECT_TRUE(lock.Release(TBusyHolder::Transfer));
  EXPECT_EQ(1, released);
  EXPECT_FALSE(lock.Busy());
  // Releasing a free lock is refused and leaves the counter at 1.
  EXPECT_FALSE(lock.Release(TBusyHolder::Transfer));
  EXPECT_EQ(1, released);
}

}  // namespace
