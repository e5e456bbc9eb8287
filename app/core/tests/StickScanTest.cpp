// The scan of a selected stick on the test drive backend: the caption, the
// MP3s found below its root in name order, the question only for names
// not written by this program, the customer ZIP at its root, and searches
// that never leave the stick or hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CustomerZip.h"
#include "app/core/PCommon.h"
#include "app/core/StickScan.h"
#include "app/core/testing/ResultCheck.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/testing/TestSupport.h"

namespace {

using kv58test::WriteFile;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Each test gets a fresh temporary folder with one 8 MiB stick labelled MYSTICK, and drive_ as the
// service lists it. Put places files on the stick, the test runs ScanStick on drive_ with files1_
// as its result table, and Relative cuts the root off the found paths, so that expectations do not
// depend on where the temporary folder lies.
class StickScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "sticks");
    sticks_ = std::make_unique<drives::testing::TestSticks>(tmp_ / "sticks");
    sticks_->Make("s1", 8 << 20, "MYSTICK");
    sticks_->Describe({{"s1"}});
    // The service can only list the stick once it is made and described; with nothing listed,
    // at(0) below would throw and end the test in SetUp.
    service_ = std::make_unique<drives::DriveService>(
        std::make_unique<drives::TestDriveBackend>(sticks_->Description()));
    drive_ = service_->List().at(0);
    root_ = sticks_->Root("s1");
  }
  void Put(const std::string& name) {
    // The parent folders come first, so that "deep/er/A.MP3" can be put on an empty stick.
    fs::create_directories(fs::path(root_ / fs::path(name)).parent_path());
    WriteFile(root_ + "/" + name, "audio of " + name);
  }
  // The found files relative to the root.
  Names Relative(const Names& files) {
    Names out;
    for (const std::string& f : files) out.push_back(fs::relative(f, root_).string());
    return out;
  }

  // Declared first and so destroyed last, after the sticks and the service that work on paths
  // inside it.
  kv58test::TempDir tmp_;
  std::unique_ptr<drives::testing::TestSticks> sticks_;
  std::unique_ptr<drives::DriveService> service_;
  drives::DriveInfo drive_;
  std::string root_;
  TClientDataSet files1_;
};

TEST_F(StickScanTest, CaptionsOfADriveAndOfNone) {
  EXPECT_EQ(appcore::DriveCaption(drive_.Letter, drive_.Label), std::string("Drive> ") + drive_.Letter + ", Label> MYSTICK");
  // A dot in place of the letter stands for no drive.
  EXPECT_EQ(appcore::DriveCaption('.', ""), "No USB drive assigned!");
  EXPECT_STREQ(appcore::StickQuestionText(), "There are MP3s on this USB.\r\nWould you like to load them?");
}

TEST_F(StickScanTest, OnlyProgramWrittenNamesRaiseNoQuestion) {
  // The program's names count in any case and any folder, and "notes.txt" is passed over as no
  // MP3. The order goes by file name without the folder, ignoring case: "sub/Zuq3.Mp3" comes last
  // although "sub" sorts before "ZUQ". Digits compare as characters, so "zuq10.mp3" stands before
  // "ZUQ2.MP3".
  for (const char* name : {"ZUQ1.MP3", "ZUQ2.MP3", "zuq10.mp3", "sub/Zuq3.Mp3", "notes.txt"}) Put(name);
  appcore::TStickScan scan = appcore::ScanStick(drive_, false, files1_);
  EXPECT_EQ(scan.Caption, std::string("Drive> ") + drive_.Letter + ", Label> MYSTICK");
  EXPECT_EQ(Relative(scan.Found), (Names{"ZUQ1.MP3", "zuq10.mp3", "ZUQ2.MP3", "sub/Zuq3.Mp3"}));
  EXPECT_FALSE(scan.Ask);
  EXPECT_TRUE(scan.ToLoad.empty());
  EXPECT_EQ(scan.CustomerZip, "");

  // Any other name asks; then the others are loaded in name order.
  for (const char* name : {"b.mp3", "deep/er/A.MP3", "c.mp3.txt", "Café.mp3", "sub/c.mp3"}) Put(name);
  // Four of the five new files are MP3s; "c.mp3.txt" only looks like one. With the four from
  // before this makes 8 in Found, while ToLoad holds the new four alone. "c.mp3" precedes
  // "Café.mp3" because the dot sorts before the "a".
  scan = appcore::ScanStick(drive_, true, files1_);
  EXPECT_TRUE(scan.Ask);
  EXPECT_EQ(Relative(scan.ToLoad), (Names{"deep/er/A.MP3", "b.mp3", "sub/c.mp3", "Café.mp3"}));
  EXPECT_EQ(scan.Found.size(), 8u);
  // Files1 holds what the search found, filtered to the files.
  EXPECT_TRUE(files1_.Filtered());
  // The first scan left 4 records in the same table; 8 and not 12 shows that a scan replaces what
  // the one before it found.
  EXPECT_EQ(files1_.RecordCount(), 8);
}

TEST_F(StickScanTest, LoadingAsksOnceAndAddsInNameOrderOnlyOnYes) {
  for (const char* name : {"ZUQ1.MP3", "b.mp3", "A.mp3"}) Put(name);
  const appcore::TStickScan scan = appcore::ScanStick(drive_, false, files1_);
  for (const bool yes : {false, true}) {
    std::vector<appcore::TPrompt> asked;
    Names added;
    // The same scan is answered first with no, then with yes, so only the answer can make the
    // difference. The import callback may be null here because the scan found no customer ZIP.
    const Names loaded = appcore::LoadStick(
        scan,
        [&](const appcore::TPrompt& p) {
          asked.push_back(p);
          return yes;
        },
        nullptr, [&](const std::string& file) { added.push_back(fs::relative(file, root_).string()); });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, appcore::StickQuestionText());
    EXPECT_EQ(asked[0].Kind, appcore::TPrompt::Question);
    EXPECT_EQ(asked[0].Seconds, 0u);
    EXPECT_EQ(added, yes ? (Names{"A.mp3", "b.mp3"}) : Names{});
    EXPECT_EQ(loaded.size(), added.size());
  }
  // A stick of this program's names asks nothing and loads nothing.
  fs::remove(root_ + "/b.mp3");
  fs::remove(root_ + "/A.mp3");
  bool askedAgain = false;
  // The question callback sets the flag and answers yes, so a question asked by mistake would not
  // be hidden by a refusal.
  EXPECT_TRUE(appcore::LoadStick(
                  appcore::ScanStick(drive_, false, files1_),
                  [&](const appcore::TPrompt&) { return askedAgain = true; }, nullptr,
                  [](const std::string&) { FAIL(); })
                  .empty());
  EXPECT_FALSE(askedAgain);
}

TEST_F(StickScanTest, LinksLoopsAndPipesAreNeitherFollowedNorListed) {
  Put("real.mp3");
  Put("sub/inner.mp3");
  // This link leads from "sub" back to the root, so a search that followed it would go round
  // through sub/loop/sub/loop without finding an end of its own.
  ASSERT_EQ(::symlink("..", (root_ + "/sub/loop").c_str()), 0);
  ASSERT_EQ(::symlink("loop.mp3", (root_ + "/loop.mp3").c_str()), 0);  // a link to itself
  ASSERT_EQ(::symlink("real.mp3", (root_ + "/link.mp3").c_str()), 0);
  // This link leads to the folder that holds "outside.mp3" and also the stick itself; following it
  // would list files that are not on the stick.
  ASSERT_EQ(::symlink(tmp_.Path().c_str(), (root_ + "/outside").c_str()), 0);
  WriteFile(tmp_ / "outside.mp3", "not on the stick");
  // A pipe with an MP3's name: opening it to read would block until something writes to it, so it
  // must be left out by its file type.
  ASSERT_EQ(::mkfifo((root_ + "/pipe.mp3").c_str(), 0600), 0);
  const appcore::TStickScan scan = appcore::ScanStick(drive_, false, files1_);
  EXPECT_EQ(Relative(scan.Found), (Names{"sub/inner.mp3", "real.mp3"}));
  EXPECT_TRUE(scan.Ask);
}

TEST_F(StickScanTest, NoDriveOrAMissingRootFindsNothing) {
  // A default DriveInfo counts as no drive, which the caption shows.
  drives::DriveInfo none;
  appcore::TStickScan scan = appcore::ScanStick(none, false, files1_);
  EXPECT_EQ(scan.Caption, "No USB drive assigned!");
  EXPECT_TRUE(scan.Found.empty());
  EXPECT_FALSE(scan.Ask);
  drives::DriveInfo gone = drive_;
  // The drive still has its letter and label, but its root folder does not exist, as when a stick
  // is pulled before the scan.
  gone.Root = tmp_ / "gone";
  scan = appcore::ScanStick(gone, false, files1_);
  EXPECT_TRUE(scan.Found.empty());
  EXPECT_FALSE(scan.Ask);
}

// End-user mode finds the customer ZIP at the root; importing it gives the
// MP3s to load in place of the stick's own files.
TEST_F(StickScanTest, TheCustomerZipAtTheRootIsFoundInEndUserModeAndItsMp3sLoaded) {
  Put("loose.mp3");
  // The right name in the wrong place: a ZIP in a subfolder is not taken, even in end-user mode.
  Put("sub/KV-58 Files.zip");
  appcore::TStickScan scan = appcore::ScanStick(drive_, false, files1_);
  EXPECT_EQ(scan.CustomerZip, "");

  fs::create_directories(tmp_ / "Temp");
  fs::create_directories(tmp_ / "data");
  fs::create_directories(tmp_ / "src");
  appcore::TWorkFolders folders;
  folders.Temp = tmp_ / "Temp";
  // These two are not members of the fixture and keep their values after the test, so they are
  // cleared at its end.
  DataDir = tmp_ / "data";
  ProgDir = tmp_ / "data";
  for (const char* name : {"y.mp3", "ZUQ5.mp3", "x.mp3"}) WriteFile(tmp_ / (std::string("src/") + name), name);
  // The ZIP is written under another mix of upper and lower case than the usual "KV-58 Files.zip".
  // The scan must still find it, and report the path as it is spelled on the stick.
  ASSERT_TRUE(apptest::Done(appcore::WriteCustomerZip(
      {{tmp_ / "src/y.mp3", tmp_ / "src/ZUQ5.mp3", tmp_ / "src/x.mp3"}, "", root_ + "/kv-58 files.ZIP", folders})));

  scan = appcore::ScanStick(drive_, true, files1_);
  EXPECT_EQ(scan.CustomerZip, "");  // dealer mode imports nothing
  scan = appcore::ScanStick(drive_, false, files1_);
  EXPECT_EQ(scan.CustomerZip, root_ + "/kv-58 files.ZIP");
  EXPECT_TRUE(scan.Ask);

  // Yes: the archive's MP3s are loaded in place of the stick's own.
  TClientDataSet strings;
  Names imported, added;
  // On yes, LoadStick hands the ZIP's path to the import callback, which unpacks it and returns
  // the files then listed in files1_. Those are what gets added, in place of scan.ToLoad.
  appcore::LoadStick(
      scan, [](const appcore::TPrompt&) { return true; },
      [&](const std::string& zip) {
        imported.push_back(zip);
        appcore::ImportCustomerZip(
            {zip, folders, [&](const std::string& code) { return AdoptDealerCode(strings, code); }, DealerCode},
            files1_);
        return appcore::FoundFiles(files1_);
      },
      [&](const std::string& file) { added.push_back(fs::relative(file, folders.Temp).string()); });
  EXPECT_EQ(imported, Names{root_ + "/kv-58 files.ZIP"});
  // The paths are relative to the Temp folder, so the loaded files are the unpacked ones. They
  // come in name order although y was packed before x; "ZUQ5.mp3" is left out as a name of this
  // program, and the stick's "loose.mp3" is not loaded.
  EXPECT_EQ(added, (Names{"x.mp3", "y.mp3"}));
  DataDir.clear();
  ProgDir.clear();
}

}  // namespace
