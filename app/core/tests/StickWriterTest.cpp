// The stick writer on test sticks (a folder and a sparse FAT image each):
// what the image holds afterwards is judged by fsck.fat, minfo, mdir and
// mcopy, the customer ZIP copied out of it by unzip, 7z and Python's
// zipfile, the titles by mutagen. Waits run on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CustomerZip.h"
#include "app/core/PCommon.h"
#include "app/core/StickWriter.h"
#include "app/core/UpdateCheck.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/core/testing/ZipFixtures.h"
#include "lib/util/ALoadPaths.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"

namespace {

using appcore::TStickJob;
using appcore::TStickOutcome;
using appcore::TStickPhase;
using appcore::TStickResult;
using apptest::ZipTitles;
using mp3test::Lines;
using kv58test::ReadFile;
using kv58test::Shell;
using kv58test::ShellQuote;
using kv58test::TempDir;
using kv58test::WriteFile;
namespace fs = std::filesystem;

// Goes before each tool command. The UTF-8 locale lets mtools pass names such as "Café.mp3"
// through unchanged, the skip variable turns off its own plausibility checks of the image, and the
// sbin folders are where fsck.fat often lies outside a user's PATH.
const std::string kTools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 PATH=\"$PATH:/usr/sbin:/sbin\" ";

// Records what the window would show; tests hook into the polling switch
// and pending events.
struct Recorder : appcore::TStickObserver {
  // Phases, status lines, polling switches and the stick's return all go into one list, so that a
  // test can check their order against each other. Memo lines, percentages and messages are kept
  // apart.
  void PhaseChanged(TStickPhase phase) override { events.push_back(appcore::StickPhaseCaption(phase)); }
  void StatusChanged(const std::string& text) override { events.push_back("status " + text); }
  void MemoLine(const std::string& line) override { memo.push_back(line); }
  void PercentChanged(int percent) override { percents.push_back(percent); }
  void DrivePolling(bool on) override {
    events.push_back(on ? "polling on" : "polling off");
    // The hook runs after the event is recorded and inside the writer's own call, so a test can
    // change the drives at exactly that point of a run.
    if (OnPolling) OnPolling(on);
  }
  void StickReturned(const drives::DriveInfo& d) override { events.push_back(std::string("returned ") + d.Letter); }
  void ShowMessage(const std::string& text, int seconds) override {
    // The display time becomes part of the text, so one comparison checks both: "... (5 s)" for a
    // message about one file, "... (0 s)" for the closing summary.
    messages.push_back(text + " (" + std::to_string(seconds) + " s)");
  }
  std::vector<std::string> events, memo, messages;
  std::vector<int> percents;
  // Empty unless a test sets it; assigning a new Recorder to recorder_ removes it along with the
  // recorded events.
  std::function<void(bool)> OnPolling;
};

// Insert makes the stick and the service that lists it; Run then builds a job from files_, names_
// and folders_ and passes it to a writer that reports to recorder_. Insert must come first,
// because Run uses service_. Afterwards the tests look at the stick from two sides: its folder
// through Root, and its FAT image through Label, Names, CopyOut and ExpectCleanFat.
class StickWriterTest : public mp3test::Mp3Suite {
 protected:
  void SetUp() override {
    // With the fake clock in place the waits for the format and for the stick's return take no
    // real time, and tests can measure them exactly.
    os::SetClock(&clock_);
    for (const char* sub : {"Temp", "data", "music", "sticks"}) fs::create_directories(tmp_ / sub);
    folders_.Temp = tmp_ / "Temp";
    folders_.Data = tmp_ / "data";
    ProgDir = tmp_ / "data";
    sticks_ = std::make_unique<drives::testing::TestSticks>(tmp_ / "sticks");
    // The list is not in name order, so the tests can tell list order from sorted order. Each file
    // is the same audio with its own old title, which makes a replaced title visible.
    for (const char* name : {"b.mp3", "a.mp3", "Caf\xC3\xA9.mp3"}) {
      files_.push_back(tmp_ / (std::string("music/") + name));
      WriteFile(files_.back(), *audio_);
      mp3test::TagWithMutagen(files_.back(), 3, 1, {"TIT2=Old title " + std::string(name), "TPE1=Artist"});
    }
  }
  // Fault rules, clock and ProgDir outlast the fixture. The clock above all must be put back,
  // since clock_ is destroyed with the fixture. This also runs after a failed ASSERT, which may
  // have skipped a test's own clearing of the rules.
  void TearDown() override {
    os::SetFaultRules("");
    os::SetClock(nullptr);
    ProgDir.clear();
  }
  // A stick "s1" of `size` bytes with an old label and an old file.
  char Insert(std::uint64_t size = 64 << 20) {
    sticks_->Make("s1", size, "OLD");
    // Goes into the stick's folder only, not into the image; a test that needs the file in the
    // image as well copies it there with mcopy.
    WriteFile(Root() + "/old.txt", "old");
    sticks_->Describe({{"s1"}});
    service_ = std::make_unique<drives::DriveService>(
        std::make_unique<drives::TestDriveBackend>(sticks_->Description()));
    return service_->List().at(0).Letter;
  }
  std::string Root() { return sticks_->Root("s1"); }
  // The image's volume label, as minfo reads it.
  std::string Label() {
    const std::string info = Mtools("minfo -i " + ShellQuote(Image()));
    const std::size_t at = info.find("disk label=\"");
    // The searched text is 12 characters long, so the label starts at at + 12. It ends at the
    // first blank or quote, because FAT labels are padded with blanks: "OLD        " gives "OLD".
    // A label with a blank inside would be cut there.
    return at == std::string::npos ? "" : info.substr(at + 12, info.find_first_of(" \"", at + 12) - at - 12);
  }
  std::string Image() { return sticks_->Image("s1"); }
  std::string Mtools(const std::string& args) { return Shell(kTools + args); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // The bare listing prints paths such as "::/a.mp3"; what follows the last slash is the name.
    for (const std::string& l : Lines(Mtools("mdir -b -i " + ShellQuote(Image()) + " ::/")))
      names.push_back(l.substr(l.find_last_of('/') + 1));
    // Sorted by byte value, so capitals stand before lower case: "KV-58 Files.zip" comes before
    // "a.mp3". Expected lists must be written in this order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Copies a file out of the image with mcopy.
  std::string CopyOut(const std::string& name) {
    const std::string out = tmp_ / ("out-" + name);
    // With -n mcopy overwrites without asking, so a later case can copy out a file of the same
    // name again.
    Mtools("mcopy -n -i " + ShellQuote(Image()) + " " + ShellQuote("::/" + name) + " " + ShellQuote(out));
    return out;
  }
  TStickResult Run(bool dealer, const std::string& code, char letter) {
    appcore::TStickWriter writer(*service_, recorder_);
    TStickJob job;
    job.Drive = letter;
    job.Files = files_;
    job.Names = names_;
    job.Dealer = dealer;
    job.Code = code;
    job.Folders = folders_;
    return writer.Run(job);
  }
  void ExpectCleanFat(const std::string& type) {
    // With -n fsck.fat only reports and repairs nothing, so the image is judged as the writer left
    // it.
    Shell(kTools + "fsck.fat -n " + ShellQuote(Image()));
    const std::string info = Mtools("minfo -i " + ShellQuote(Image()));
    EXPECT_NE(std::string::npos, info.find("disk label=\"UPDATE__ZUQ\"")) << info;
    // The closing quote is left out of the search because the type is padded with blanks, as in
    // "FAT16   ".
    EXPECT_NE(std::string::npos, info.find("disk type=\"" + type)) << info;
  }

  os::FakeClock clock_;
  TempDir tmp_;
  appcore::TWorkFolders folders_;
  std::unique_ptr<drives::testing::TestSticks> sticks_;
  std::unique_ptr<drives::DriveService> service_;
  std::vector<std::string> files_;
  std::vector<std::string> names_;  // the list's VIEWNAMEs; none: the file names
  Recorder recorder_;
};

TEST_F(StickWriterTest, FormatDriveChoosesTheFatBySizeAndReportsRefusals) {
  // The limit lies at exactly 2 GiB: that size becomes FAT32, one sector of 512 bytes less becomes
  // FAT16, and 8 MiB is small enough for FAT12.
  struct Case {
    std::uint64_t size;
    const char* type;
  } cases[] = {{2147483648ULL, "FAT32"}, {2147483648ULL - 512, "FAT16"}, {8 << 20, "FAT12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fs::create_directories(Root());
    std::vector<std::string> out;
    // Both large images start as FAT32. The one just below 2 GiB must therefore come back as
    // FAT16, which shows that the format writes a new file system and does not only empty the old
    // one.
    drives::MakeFatImage(Image(), c.size, c.size > (1u << 30) ? drives::FatKind::Fat32 : drives::FatKind::Fat12, "OLD",
                         0, out);
    sticks_->Describe({{"s1"}});
    drives::DriveService service(std::make_unique<drives::TestDriveBackend>(sticks_->Description()));
    const char letter = service.List().at(0).Letter;
    TStringList lines;
    const std::int64_t before = clock_.NowMs();
    EXPECT_TRUE(FormatDrive(nullptr, letter, c.size >= 2147483648ULL, "UPDATE__ZUQ", &lines, &service)) << lines.Text();
    // The format waits a fixed two seconds, measured on the fake clock.
    EXPECT_EQ(2000, clock_.NowMs() - before);
    EXPECT_GT(lines.Count(), 0);
    ExpectCleanFat(c.type);
    EXPECT_EQ(c.size, fs::file_size(Image()));
  }
  // A drive that is not removable is not listed, so never formatted.
  sticks_->Make("s1", 8 << 20, "OLD");
  drives::DriveService service(std::make_unique<drives::TestDriveBackend>(sticks_->Description()));
  // The letter is taken while the stick still counts as removable. The next line changes that, so
  // the format is asked for a letter that was valid a moment ago.
  const char letter = service.List().at(0).Letter;
  sticks_->Describe({{"s1", false}});
  const std::string image = ReadFile(Image());
  TStringList lines;
  EXPECT_FALSE(FormatDrive(nullptr, letter, false, "UPDATE__ZUQ", &lines, &service));
  EXPECT_NE(std::string::npos, lines.Text().find("The following error occurred while erasing files:\r\n"));
  // The whole image is compared, so even a single changed byte in the boot sector would show.
  EXPECT_EQ(image, ReadFile(Image()));
}

TEST_F(StickWriterTest, DealerModeWritesTheLayoutJudgedByTheTools) {
  // The title is the code padded on the left with blanks to 10 characters: "ABC" gets 7 of them. A
  // code of 10 characters stays as it is, and one of 12 is not cut. The same text is expected in
  // DEALER.DAT, in the MP3s on the stick and in those inside the ZIP.
  struct Case {
    std::string code, title;
    bool installer;
  } cases[] = {{"ABC", "       ABC", true}, {"0000000000", "0000000000", false},
               {"ABCDEFGHIJKL", "ABCDEFGHIJKL", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The installer is copied to the stick only if it lies in the data folder. The first case puts
    // it there, so the others must remove it again.
    const std::string installer = folders_.Data + "/" + kOwnInstaller;
    if (c.installer) {
      WriteFile(installer, "installer bytes");
    } else {
      fs::remove(installer);
    }
    // A ZIP left in the data folder must not disturb the run, and must be gone when the run ends.
    WriteFile(folders_.Data + "/" + appcore::kCustomerZipName, "left by an earlier run");
    // The events are compared as a whole list, so nothing from the case before may remain in it.
    recorder_ = Recorder();
    const char letter = Insert();
    const TStickResult result = Run(true, c.code, letter);
    ASSERT_EQ(TStickOutcome::Written, result.Outcome) << result.Message;
    EXPECT_TRUE(recorder_.messages.empty());
    const std::string drive = std::string(" drive ") + letter + ":.";
    // Polling is off only around the format. Once it is on again the writer waits for the stick to
    // return, and only then writes: the customer ZIP first, then the MP3s in list order.
    EXPECT_EQ((std::vector<std::string>{"Formatting USB drive, please wait...", "status Erasing old files.",
                                        "polling off", "polling on", std::string("returned ") + letter,
                                        "Preparing USB drive, please wait...",
                                        "status Writing the customer ZIP to" + drive, "Copying files, please wait...",
                                        "status Copying b.mp3 (1 of 3) to" + drive,
                                        "status Copying a.mp3 (2 of 3) to" + drive,
                                        "status Copying Caf\xC3\xA9.mp3 (3 of 3) to" + drive,
                                        "status Finishing the USB stick.",
                                        "status 3 of 3 MP3 files were written to" + drive}),
              recorder_.events);
    // One report after each file, rounded down: 100 / 3 gives 33, 200 / 3 gives 66, and the last
    // file gives 100.
    EXPECT_EQ((std::vector<int>{33, 66, 100}), recorder_.percents);
    EXPECT_EQ("Formatting USB", recorder_.memo.at(0));
    EXPECT_FALSE(fs::exists(folders_.Data + "/" + appcore::kCustomerZipName));

    // 64 MiB lies between the sizes that give FAT12 and FAT32.
    ExpectCleanFat("FAT16");
    std::vector<std::string> names = {"Caf\xC3\xA9.mp3", "DEALER.DAT", "KV-58 Files.zip", "a.mp3", "b.mp3"};
    if (c.installer) names.push_back(kOwnInstaller);
    // Sorted after the installer is added, so the expectation does not depend on where its name
    // falls.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, Names());
    EXPECT_EQ(c.title, ReadFile(CopyOut("DEALER.DAT")));
    if (c.installer) {
      EXPECT_EQ("installer bytes", ReadFile(CopyOut(kOwnInstaller)));
    }
    for (const char* mp3 : {"a.mp3", "Caf\xC3\xA9.mp3"})
      EXPECT_EQ(c.title, mp3test::FirstValue(mp3test::MutagenFrames(CopyOut(mp3)), "TIT2"));

    const std::string zip = CopyOut(appcore::kCustomerZipName);
    // With -qq unzip prints nothing when all is well, so any output is a failure.
    EXPECT_EQ("", Shell("unzip -tqq " + ShellQuote(zip)));
    Shell("7z t " + ShellQuote(zip));
    // Inside the ZIP DEALER.DAT comes first and the MP3s follow in list order under their own
    // names. "testzip None" is Python's answer when no member is damaged.
    EXPECT_EQ((std::vector<std::string>{"testzip None", "DEALER.DAT\t" + c.title, "b.mp3\t" + c.title,
                                        "a.mp3\t" + c.title, "Caf\xC3\xA9.mp3\t" + c.title}),
              ZipTitles(zip));
  }
}

TEST_F(StickWriterTest, EndUserModeWritesTheFilesAsAddedUnderNumberedNames) {
  const char letter = Insert();
  const TStickResult result = Run(false, "ABC", letter);
  ASSERT_EQ(TStickOutcome::Written, result.Outcome) << result.Message;
  ExpectCleanFat("FAT16");
  EXPECT_EQ((std::vector<std::string>{"DEALER.DAT", "KV-58 Files.zip", "ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3"}), Names());
  // Numbers follow the list: b.mp3 becomes ZUQ1.MP3, a.mp3 becomes ZUQ2.MP3. The copies equal
  // their sources byte for byte, so their old titles stay; only the copies in the ZIP carry the
  // code.
  for (std::size_t i = 0; i < files_.size(); ++i)
    EXPECT_EQ(ReadFile(files_[i]), ReadFile(CopyOut("ZUQ" + std::to_string(i + 1) + ".MP3")));
  const std::vector<std::string> listing = ZipTitles(CopyOut(appcore::kCustomerZipName));
  // Entry 0 is the testzip line, 1 is DEALER.DAT and 2 is b.mp3, so a.mp3 is entry 3.
  EXPECT_EQ("a.mp3\t       ABC", listing.at(3));
  // No code: no DEALER.DAT anywhere.
  recorder_ = Recorder();
  // The same stick is written again without a new Insert. The DEALER.DAT of the first run must be
  // gone, so this also shows that the format empties the stick.
  ASSERT_EQ(TStickOutcome::Written, Run(false, "", letter).Outcome);
  EXPECT_EQ((std::vector<std::string>{"KV-58 Files.zip", "ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3"}), Names());
}

TEST_F(StickWriterTest, ChecksRefuseTheListBeforeAnythingIsFormatted) {
  // One stick serves all the cases, which works only because none of them may change it.
  const char letter = Insert();
  // Each name joins b.mp3, a.mp3 and Café.mp3. "A.MP3" clashes with "a.mp3" because FAT does not
  // tell case apart. "dealer.dat" is refused even in end-user mode, for it would meet the
  // DEALER.DAT the program writes.
  struct Case {
    std::string name;  // a fourth file, or "" to delete the first one
    bool dealer;
    std::string problem;
  } cases[] = {{"x:y.mp3", true, "holds one of the characters"},
               {"trail.mp3.", true, "ends with a dot or a blank"},
               {"A.MP3", true, "Two files are named \"A.MP3\""},
               {"a.mp3 ", false, ""},  // end-user mode: only the ZIP holds list names
               {"dealer.dat", false, "is taken on the USB stick"},
               {"", false, "cannot be found"}};
  const std::vector<std::string> list = files_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_ = list;
    if (c.name.empty()) {
      files_[0] = tmp_ / "music/deleted.mp3";
    } else {
      files_.push_back(tmp_ / ("music/" + c.name));
      WriteFile(files_.back(), *audio_);
    }
    // The check is first called by itself. A list it passes ends here, without a run; one it
    // refuses must also stop the writer, with the same problem in its message.
    const std::vector<std::string> problems = appcore::CheckStickFiles(files_, c.dealer);
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty());
      continue;
    }
    recorder_ = Recorder();
    const TStickResult result = Run(c.dealer, "ABC", letter);
    EXPECT_EQ(TStickOutcome::Refused, result.Outcome);
    ASSERT_EQ(1u, recorder_.messages.size());
    EXPECT_NE(std::string::npos, recorder_.messages[0].find(c.problem)) << recorder_.messages[0];
    // A single event, the closing status line, proves that the run stopped before the formatting
    // phase and before polling was touched.
    ASSERT_EQ(1u, recorder_.events.size());
    EXPECT_EQ(0u, recorder_.events[0].find(std::string("status Drive ") + letter + ": was not changed. "))
        << recorder_.events[0];
    // The label is read from the image and old.txt from the folder, so both sides of the test
    // stick are checked.
    EXPECT_EQ("OLD", Label());
    EXPECT_TRUE(fs::exists(Root() + "/old.txt"));
  }
}

TEST_F(StickWriterTest, FormatFailuresAndAStickThatNeverReturnsWriteNothing) {
  const std::string failed = "Format of USB Stick Failed!\r\nDrive = \"D\" (10 s)";
  {
    SCOPED_TRACE("not removable");
    const char letter = Insert();
    // The expected message names drive D, so a different letter would make the comparisons below
    // meaningless.
    ASSERT_EQ('D', letter);
    // Changed after Insert has listed the stick, so the run starts with a letter that the service
    // no longer offers.
    sticks_->Describe({{"s1", false}});
    EXPECT_EQ(TStickOutcome::FormatFailed, Run(true, "ABC", letter).Outcome);
    EXPECT_EQ(std::vector<std::string>{failed}, recorder_.messages);
    EXPECT_EQ("OLD", Label());
    EXPECT_TRUE(fs::exists(Root() + "/old.txt"));
  }
  {
    SCOPED_TRACE("pulled during the wait");
    recorder_ = Recorder();
    const char letter = Insert();
    // The stick vanishes at the moment polling is switched on again: the format has succeeded, but
    // the stick does not come back.
    recorder_.OnPolling = [&](bool on) {
      if (on) sticks_->Describe({});
    };
    const std::int64_t before = clock_.NowMs();
    EXPECT_EQ(TStickOutcome::FormatFailed, Run(true, "ABC", letter).Outcome);
    EXPECT_EQ(std::vector<std::string>{failed}, recorder_.messages);
    EXPECT_GE(clock_.NowMs() - before, appcore::TStickWriter::kReturnTimeoutMs);
    // The upper limit allows for the two seconds that the format itself waits, and 200 ms more.
    EXPECT_LE(clock_.NowMs() - before, appcore::TStickWriter::kReturnTimeoutMs + 2000 + 200);
    // The format did take place, so old.txt is gone, and nothing was written after it.
    EXPECT_TRUE(fs::is_empty(Root()));
  }
}

// A file that fails to copy (not a stick gone or full) is shown as it fails,
// the others are still copied, and the run ends Incomplete with one message
// after those that lists what the stick lacks. A run that wrote every file
// ends on the status line with its count and drive.
TEST_F(StickWriterTest, WriteFailuresAreReportedAndNeverEndAsWritten) {
  struct Case {
    bool dealer;
    // Each rule names an operation, a file and the error to return. The dealer rules include the
    // stick's root folder, because there a file has the same name on the stick as in the music
    // folder. ENOSPC on one file of a stick with room left must end like EIO: that file is
    // reported and the others are copied.
    std::string rules;
    std::vector<std::size_t> failed;  // indices into files_
    // perFile holds the part of each message that names the file: the list's name, followed in
    // end-user mode by the name on the stick in brackets. names is what the image must hold
    // afterwards.
    std::vector<std::string> perFile, names;
    std::string summary;
    std::vector<std::string> listNames = {};  // VIEWNAMEs
  } cases[] = {
      {false, "write:1:ZUQ2.MP3:EIO", {1}, {"\r\nSecond song (ZUQ2.MP3) (5 s)"},
       {"DEALER.DAT", "KV-58 Files.zip", "ZUQ1.MP3", "ZUQ3.MP3"},
       "The USB stick in drive D: is incomplete. This file could not be copied and is not on it:\r\n"
       "Second song (ZUQ2.MP3) (0 s)",
       {"First song", "Second song", "Third song"}},
      {false, "write:1:ZUQ2.MP3:ENOSPC", {1}, {"\r\na.mp3 (ZUQ2.MP3) (5 s)"},
       {"DEALER.DAT", "KV-58 Files.zip", "ZUQ1.MP3", "ZUQ3.MP3"},
       "The USB stick in drive D: is incomplete. This file could not be copied and is not on it:\r\n"
       "a.mp3 (ZUQ2.MP3) (0 s)"},
      {true, "write:1:s1-root/b.mp3:EIO;write:1:s1-root/Caf\xC3\xA9.mp3:EIO", {0, 2}, {"\r\nb.mp3 (5 s)", "\r\nCaf\xC3\xA9.mp3 (5 s)"},
       {"DEALER.DAT", "KV-58 Files.zip", "a.mp3"},
       "The USB stick in drive D: is incomplete. These 2 files could not be copied and are not on it:\r\n"
       "b.mp3\r\nCaf\xC3\xA9.mp3 (0 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    recorder_ = Recorder();
    names_ = c.listNames;
    const char letter = Insert();
    ASSERT_EQ('D', letter);
    // Set after Insert and cleared right after the run, so the faults hit the writer alone and not
    // the making or reading of the stick.
    os::SetFaultRules(c.rules);
    const TStickResult result = Run(c.dealer, "ABC", letter);
    os::SetFaultRules("");
    EXPECT_EQ(TStickOutcome::Incomplete, result.Outcome) << result.Message;
    std::vector<std::string> failed;
    for (std::size_t i : c.failed) failed.push_back(files_[i]);
    // The result names the files by their source paths from the list, not by their names on the
    // stick.
    EXPECT_EQ(failed, result.FailedFiles);
    // One message for each failed file, in list order, and the summary as the last.
    ASSERT_EQ(c.perFile.size() + 1, recorder_.messages.size());
    for (std::size_t i = 0; i < c.perFile.size(); ++i)
      EXPECT_NE(std::string::npos, recorder_.messages[i].find(c.perFile[i])) << recorder_.messages[i];
    EXPECT_EQ(c.summary, recorder_.messages.back());
    EXPECT_EQ(c.summary, result.Message + " (0 s)");
    EXPECT_EQ("status " + std::to_string(3 - c.failed.size()) + " of 3 MP3 files were written to drive D:.",
              recorder_.events.back());
    // The failed file leaves nothing behind, and the numbers do not close up: ZUQ3.MP3 keeps its
    // name although ZUQ2.MP3 is missing.
    EXPECT_EQ(c.names, Names());
    ExpectCleanFat("FAT16");
  }
  names_.clear();
  {
    SCOPED_TRACE("every file written");
    recorder_ = Recorder();
    const TStickResult result = Run(false, "ABC", Insert());
    EXPECT_EQ(TStickOutcome::Written, result.Outcome) << result.Message;
    EXPECT_TRUE(result.FailedFiles.empty());
    EXPECT_TRUE(recorder_.messages.empty());
    EXPECT_EQ("status 3 of 3 MP3 files were written to drive D:.", recorder_.events.back());
  }
  {
    SCOPED_TRACE("the ZIP's close fails");
    recorder_ = Recorder();
    const char letter = Insert();
    // The fault hits the rename that gives the ZIP its final name. Unlike a failed MP3 this ends
    // the run as Failed: the copying phase is not reached, and no ZIP stands under that name.
    os::SetFaultRules("rename:1:KV-58 Files.zip:EIO");
    const TStickResult result = Run(true, "ABC", letter);
    os::SetFaultRules("");
    EXPECT_EQ(TStickOutcome::Failed, result.Outcome);
    ASSERT_EQ(1u, recorder_.messages.size());
    EXPECT_EQ(recorder_.events.end(), std::find(recorder_.events.begin(), recorder_.events.end(),
                                                "Copying files, please wait..."));
    EXPECT_FALSE(fs::exists(Root() + "/" + appcore::kCustomerZipName));
    EXPECT_EQ(0u, recorder_.events.back().find("status Writing the USB stick in drive D: failed: "))
        << recorder_.events.back();
  }
}

}  // namespace

namespace {

// Noise: incompressible, so the customer ZIP is as large as deflate makes it.
std::string Noise(std::size_t bytes, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so file sizes and results can be repeated.
  std::mt19937 noise(seed);
  std::string b(bytes, '\0');
  for (char& c : b) c = static_cast<char>(noise());
  return b;
}

// Before anything is formatted, what the run writes is added up against the
// volume the format will make: a list that does not fit is refused and the
// stick's image stays byte for byte as it was.
TEST_F(StickWriterTest, AListThatDoesNotFitIsRefusedAndTheStickKeepsItsFiles) {
  files_.push_back(tmp_ / "music/big.mp3");
  // The file alone is already larger than the 8 MiB stick, and the ZIP would need about the same
  // room again, since noise does not shrink.
  WriteFile(files_.back(), *audio_ + Noise(8 << 20, 7));
  const char letter = Insert(8 << 20);
  // Puts old.txt into the image too, so that the listing below can show it was kept.
  Mtools("mcopy -i " + ShellQuote(Image()) + " " + ShellQuote(Root() + "/old.txt") + " ::/");
  const std::string before = ReadFile(Image());
  const TStickResult result = Run(false, "ABC", letter);
  EXPECT_EQ(TStickOutcome::Refused, result.Outcome);
  ASSERT_EQ(1u, recorder_.messages.size());
  const std::string& text = recorder_.messages[0];
  EXPECT_EQ(0u, text.find("Nothing on the USB stick was changed; it was not formatted:\r\nThe files need ")) << text;
  EXPECT_NE(std::string::npos, text.find(" MB more than the USB stick in drive D: holds (")) << text;
  EXPECT_EQ(before, ReadFile(Image()));
  Shell(kTools + "fsck.fat -n " + ShellQuote(Image()));
  // The refused run must leave the old listing and label, and no working files in the Temp folder.
  EXPECT_EQ(std::vector<std::string>{"old.txt"}, Names());
  EXPECT_EQ("OLD", Label());
  EXPECT_TRUE(fs::is_empty(folders_.Temp));  // no scratch image left
}

// The check's figures are upper bounds, yet close: the largest list it lets
// through onto a small stick is written whole, and leaves little free.
TEST_F(StickWriterTest, AListTheSpaceCheckPassesAtTheEdgeIsWrittenWhole) {
  const std::uint64_t size = 8 << 20;
  // The layout of the volume that the format would make, worked out beforehand so that
  // CheckStickSpace can be asked without a stick.
  const drives::FatLayout layout = drives::PlanFatLayout(folders_.Temp, size, drives::FatKind::Fat12);
  files_.push_back(tmp_ / "music/edge.mp3");
  WriteFile(files_.back(), "");
  for (bool dealer : {false, true}) {
    SCOPED_TRACE(dealer ? "dealer" : "end user");
    TStickJob job;
    job.Drive = 'D';
    job.Files = files_;
    job.Dealer = dealer;
    job.Code = "ABC";
    job.Folders = folders_;
    std::uint64_t fits = 0, fails = size;
    // Halves the range until the two are neighbours: fits is a size that passes, fails one that
    // does not. The first try is 4194304 bytes; if that is refused the next is 2097152. As 8 MiB
    // is 2 to the power of 23, it takes 23 steps, and fits ends as the largest size that passes.
    while (fails - fits > 1) {
      const std::uint64_t mid = (fits + fails) / 2;
      // Cutting the file to nothing first drops the noise of the round before, so each tried size
      // is all zeros. The file written later is noise, so the check must not count on the data
      // being compressible.
      fs::resize_file(files_.back(), 0);
      fs::resize_file(files_.back(), mid);
      (appcore::CheckStickSpace(job, layout).empty() ? fits : fails) = mid;
    }
    ASSERT_GT(fits, audio_->size());
    // Real audio at the front keeps it an MP3, and the noise fills it up to exactly the size
    // found.
    WriteFile(files_.back(), *audio_ + Noise(fits - audio_->size(), 9));
    recorder_ = Recorder();
    const char letter = Insert(size);
    const TStickResult result = Run(dealer, "ABC", letter);
    ASSERT_EQ(TStickOutcome::Written, result.Outcome) << result.Message;
    ExpectCleanFat("FAT12");
    if (!dealer) {
      EXPECT_EQ(ReadFile(files_.back()), ReadFile(CopyOut("ZUQ4.MP3")));
    }
    const std::string dir = Mtools("mdir -i " + ShellQuote(Image()) + " ::/");
    std::string digits;
    // Reads the figure before " bytes free" on its line. mdir groups the digits with blanks, so
    // only the digits are kept: "12 288" becomes 12288.
    for (std::size_t at = dir.rfind('\n', dir.rfind(" bytes free")) + 1; at < dir.rfind(" bytes free"); ++at)
      if (std::isdigit(static_cast<unsigned char>(dir[at]))) digits += dir[at];
    // Less than 32768 bytes may stay free; more would mean that the check refuses lists that would
    // have fitted.
    EXPECT_LT(std::stoull(digits), 32u << 10) << dir;
  }
}

TEST(StickSpaceTest, LongNamesCountAgainstTheFixedRootFolder) {
  TempDir tmp;
  const drives::FatLayout layout = drives::PlanFatLayout(tmp.Path(), 64 << 20, drives::FatKind::Fat16);
  // The root folder of a FAT16 volume has a fixed size, so it can be full while the volume has
  // space left. The cases below rest on its 512 entries.
  ASSERT_EQ(512u, layout.RootEntries);
  struct Case {
    const char* pattern;
    bool dealer;
    bool fits;
  } cases[] = {
      {"S%03d.MP3", true, true},            // one entry each
      {"s%03d.mp3", true, false},           // a long name keeps the lower case: two each
      {"song number %03d.mp3", false, true},  // end-user mode: ZUQn.MP3 on the stick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TStickJob job;
    job.Drive = 'E';
    job.Dealer = c.dealer;
    job.Code = "ABC";
    // 300 names at one entry each fit into 512, at two each they need 600 and do not. The files
    // are not created; the names alone decide here.
    for (int i = 0; i < 300; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, c.pattern, i);
      job.Files.push_back(tmp / name);
    }
    const std::vector<std::string> problems = appcore::CheckStickSpace(job, layout);
    if (c.fits) {
      EXPECT_TRUE(problems.empty()) << problems.at(0);
    } else {
      // Exactly one problem, so the entries are what is refused and not the space.
      ASSERT_EQ(1u, problems.size());
      EXPECT_NE(std::string::npos, problems[0].find("entries in the top folder of the USB stick in drive E:, which "
                                                     "holds 512 (a long file name takes several)."))
          << problems[0];
    }
  }
}

TEST(StickSpaceTest, SizesReadAsAUserReadsThemRoundedUp) {
  // Units are steps of 1000 and sizes round up to one decimal, so a shown size is not below the
  // real one: 1001 gives 1.1 kB and 12345678 gives 12.4 MB, while 12300000 is exact and stays 12.3
  // MB. 999999 would round to 1000.0 kB and so moves on to 1.0 MB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1.0 kB"},         {1001, "1.1 kB"},        {999999, "1.0 MB"},
      {12345678, "12.4 MB"},    {12300000, "12.3 MB"},   {2000000000, "2.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(text, appcore::ByteCountText(bytes)) << bytes;
}

}  // namespace
