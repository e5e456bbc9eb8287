// "Transfer MP3s" in the main window, offscreen, onto test sticks (a folder
// and a sparse FAT image each, through the drive service's test backend):
// the progress panel's phases, the lock while the run goes on, the messages
// of the failures, and the window as it was afterwards. What the stick holds
// is judged by mdir and fsck.fat; the stick writer's own tests judge the
// files in detail. Waits run on a fake clock.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/StickWriter.h"
#include "app/core/testing/FakeHome.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/ui/tests/WindowFixture.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ADriveComboBox.h"
#include "lib/controls/AMediaPlayer.h"
#include "platform/data/Fields.h"
#include "platform/drives/Drives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/media/MediaDevice.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"
#include "platform/vcl/Forms.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using kv58test::ReadFile;
using kv58test::Shell;
using kv58test::ShellQuote;
using kv58test::WriteFile;

namespace {

const std::string kTools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 PATH=\"$PATH:/usr/sbin:/sbin\" ";

// The window with the intake's hooks counted and the transfer reachable.
class Window : public TDU3Rorevur {
 public:
  using TDU3Rorevur::TDU3Rorevur;
  using TDU3Rorevur::TB1Click;
  int drops = 0, driveChanges = 0;

 protected:
  void WMDropFiles(const QStringList&) override { ++drops; }
  void DriveChanged() override { ++driveChanges; }
};

// What the window showed while a run went on, sampled whenever the run let
// pending events through.
struct Watch {
  std::vector<std::string> phases;  // colour and caption, at each change
  std::vector<int> percents;        // PBI, at each change
  bool pollingWentOff = false;
  std::set<std::string> whileFormatting;  // colour and caption while the drive's polling was off
  std::set<std::string> statuses;         // the panel's status line, as seen
  bool alwaysLocked = true;         // the transfer held the lock, the grids detached
  bool panelInView = true;          // the whole panel inside the client area
  std::function<void(const std::string& phase)> During;  // called at every sample
};

class TransferWindowTest : public apptest::WindowTest {
 protected:
  static void SetUpTestSuite() {
    kv58test::TempDir dir;
    mp3test::MakeMp3(dir / "base.mp3", "44.1", 1, "-b 128");
    audio_ = new std::string(ReadFile(dir / "base.mp3"));
  }
  static void TearDownTestSuite() { delete audio_; }

  void SetUp() override {
    WindowTest::SetUp();
    os::SetClock(&clock_);
    sticks_.emplace(home_ / "sticks");
    fs::create_directories(home_ / "music");
    for (const char* name : {"b.mp3", "a.mp3", "c.mp3"}) {
      files_.push_back(home_ / (std::string("music/") + name));
      WriteFile(files_.back(), *audio_);
    }
    ::setenv("KV58_TEST_DRIVES", sticks_->Description().c_str(), 1);
    service_ = drives::DriveService::CreateDefault();
  }
  void TearDown() override {
    Close();
    os::SetFaultRules("");
    os::SetClock(nullptr);
    ::unsetenv("KV58_TEST_DRIVES");
    WindowTest::TearDown();
  }
  void Close() {
    w_.reset();
    dm_.reset();
  }

  // Starts the window in the mode, fills the transfer list (VIEWNAME "Song "
  // and the file's name), inserts a stick "s1" of `size` bytes (label OLD,
  // one old file, in its folder and its image) and selects it.
  void Start(bool dealer, const std::string& code, std::uint64_t size = 16 << 20) {
    Close();
    Setup(dealer, code);
    sticks_->Make("s1", size, "OLD");
    WriteFile(sticks_->Root("s1") + "/old.txt", "old");
    Shell(kTools + "mcopy -i " + ShellQuote(Image()) + " " + ShellQuote(sticks_->Root("s1") + "/old.txt") + " ::/");
    sticks_->Describe({{"s1"}});
    app::TSeams seams = Seams();
    seams.drives = service_.get();
    seams.deviceFactory = [] { return std::make_unique<media::ClockDevice>(); };
    w_ = std::make_unique<Window>(seams);
    dm_ = std::make_unique<TDM>();
    w_->show();
    for (int i = 0; i < 200 && w_->Initialising(); ++i) QTest::qWait(5);
    ASSERT_FALSE(w_->Initialising());
    for (const std::string& f : files_) {
      dm_->Export1.Append();
      dm_->Export1.FieldByName("VIEWNAME")->SetAsString("Song " + fs::path(f).filename().string());
      dm_->Export1.FieldByName("FILENAME")->SetAsString(f);
      dm_->Export1.Post();
    }
    w_->USBCB()->UpdateList();
    letter_ = service_->List().at(0).Letter;
    w_->USBCB()->SetDrive(QChar::fromLatin1(letter_));
    ASSERT_EQ(letter_, USBDrive);
    ASSERT_TRUE(w_->TB1()->isEnabled());
    prompter_->prompts.clear();
    w_->driveChanges = 0;
  }

  // Clicks "Transfer MP3s" and samples the window while the run goes on.
  Watch Transfer(std::function<void(const std::string& phase)> during = {}) {
    Watch watch;
    watch.During = std::move(during);
    QTimer sampler;
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      if (!w_->IP()->isVisible()) return;
      const std::string phase =
          QString::number(w_->IP()->Color, 16).toStdString() + " " + w_->IPL1()->text().toStdString();
      if (watch.phases.empty() || watch.phases.back() != phase) watch.phases.push_back(phase);
      if (watch.percents.empty() || watch.percents.back() != w_->PBI()->value())
        watch.percents.push_back(w_->PBI()->value());
      watch.statuses.insert(w_->SBI()->currentMessage().toStdString());
      if (!w_->USBCB()->Polling()) {
        watch.pollingWentOff = true;
        watch.whileFormatting.insert(phase);
      }
      if (!w_->BusyLock().HeldBy(TBusyHolder::Transfer) || w_->DDBG1()->DataSource() || w_->CDBG1()->DataSource() ||
          w_->DP1()->isEnabled())
        watch.alwaysLocked = false;
      if (!w_->ClientArea()->rect().contains(w_->IP()->geometry())) watch.panelInView = false;
      if (watch.During) watch.During(phase);
    });
    sampler.start();
    QTest::mouseClick(w_->TB1(), Qt::LeftButton);
    sampler.stop();
    return watch;
  }

  // The window as every run leaves it: unlocked, grids back, the drive
  // selected and polled; the panel hidden, or kept in view a moment after a
  // complete run.
  void ExpectWindowBack(bool panelKept = false) {
    EXPECT_EQ(panelKept, w_->IP()->isVisible());
    EXPECT_FALSE(w_->BusyLock().Busy());
    EXPECT_TRUE(w_->DP1()->isEnabled());
    EXPECT_EQ(USBDrive != '.', w_->TB1()->isEnabled());
    EXPECT_EQ(&dm_->DSExport1, w_->DDBG1()->DataSource());
    EXPECT_EQ(&dm_->DSMP3s1, w_->CDBG1()->DataSource());
    EXPECT_TRUE(w_->USBCB()->Polling());
    EXPECT_EQ(3, dm_->Export1.RecordCount());
  }

  std::string Image() { return sticks_->Image("s1"); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const std::string& l : mp3test::Lines(Shell(kTools + "mdir -b -i " + ShellQuote(Image()) + " ::/")))
      names.push_back(l.substr(l.find_last_of('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Label() {
    const std::string info = Shell(kTools + "minfo -i " + ShellQuote(Image()));
    const std::size_t at = info.find("disk label=\"");
    return at == std::string::npos ? "" : info.substr(at + 12, info.find_first_of(" \"", at + 12) - at - 12);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const apptest::Prompt& p : prompter_->prompts) {
      EXPECT_EQ(dtError, p.kind);
      texts.push_back(p.text.toStdString() + " (" + std::to_string(p.seconds) + " s)");
    }
    return texts;
  }

  static inline std::string* audio_ = nullptr;
  apptest::FakeHome home_;
  os::FakeClock clock_;
  std::optional<drives::testing::TestSticks> sticks_;
  std::unique_ptr<drives::DriveService> service_;
  std::vector<std::string> files_;
  std::unique_ptr<Window> w_;
  char letter_ = '.';
};

const std::vector<std::string> kPhases = {"ff Formatting USB drive, please wait...",
                                          "ffff Preparing USB drive, please wait...",
                                          "ff00 Copying files, please wait..."};

TEST_F(TransferWindowTest, ATransferShowsItsPhasesKeepsEverythingElseOutAndWritesTheStick) {
  struct Case {
    bool dealer;
    std::string code;
    std::vector<std::string> names;
  } cases[] = {
      {false, "ABC", {"DEALER.DAT", "KV-58 Files.zip", "ZUQ1.MP3", "ZUQ2.MP3", "ZUQ3.MP3"}},
      {true, "0000000000", {"DEALER.DAT", "KV-58 Files.zip", "a.mp3", "b.mp3", "c.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Start(c.dealer, c.code);
    bool injected = false;
    const Watch watch = Transfer([&](const std::string& phase) {
      if (phase != kPhases[2] || injected) return;
      injected = true;
      // Once, while files are copied: a drop, a drive change, the player's
      // Stop and a second click change nothing.
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(QString::fromStdString(files_[0]))});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w_.get(), &enter);
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w_.get(), &drop);
      w_->USBCB()->SetDrive(QChar::fromLatin1(letter_));
      w_->TMP1()->Stop();
      w_->TB1Click();
    });
    EXPECT_EQ(kPhases, watch.phases);
    EXPECT_TRUE(watch.alwaysLocked);
    EXPECT_TRUE(watch.panelInView);
    EXPECT_TRUE(watch.pollingWentOff);
    EXPECT_EQ((std::vector<int>{0, 33, 66, 100}), watch.percents);
    EXPECT_TRUE(injected);
    EXPECT_EQ(0, w_->drops);
    EXPECT_EQ(0, w_->driveChanges);
    EXPECT_EQ(std::vector<std::string>{}, Messages());
    EXPECT_EQ("Formatting USB", w_->IPM()->toPlainText().split(QLatin1Char('\n')).at(0).toStdString());
    EXPECT_EQ(std::set<std::string>{kPhases[0]}, watch.whileFormatting);
    // The status line follows the run past its erasing, and names the files
    // as the list does.
    const std::string drive = std::string(" drive ") + letter_ + ":.";
    EXPECT_EQ(1u, watch.statuses.count("Writing the customer ZIP to" + drive));
    EXPECT_EQ(1u, watch.statuses.count("Copying Song a.mp3 (2 of 3) to" + drive));
    // The run's last words stay on the panel's status line, and the panel
    // a moment in view, with the window already the user's.
    const std::string done = std::string("3 of 3 MP3 files were written to drive ") + letter_ + ":.";
    EXPECT_EQ(done, w_->SBI()->currentMessage().toStdString());
    ExpectWindowBack(true);
    EXPECT_EQ(letter_, USBDrive);
    // Again in the same window at once: the next run takes the panel, which
    // starts from the formatting caption, not the last run's.
    const Watch again = Transfer();
    EXPECT_EQ(kPhases, again.phases);
    EXPECT_EQ(std::set<std::string>{kPhases[0]}, again.whileFormatting);
    EXPECT_EQ(std::vector<std::string>{}, Messages());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w_->IP()->isVisible(); }, 10000));
    ExpectWindowBack();
    EXPECT_EQ(done, w_->SBI()->currentMessage().toStdString());

    Shell(kTools + "fsck.fat -n " + ShellQuote(Image()));
    EXPECT_EQ("UPDATE__ZUQ", Label());
    EXPECT_EQ(c.names, Names());
  }
}

TEST_F(TransferWindowTest, FailuresGiveTheirMessageAndUnlockTheWindow) {
  const std::string formatFailed = "Format of USB Stick Failed!\r\nDrive = \"D\" (10 s)";
  struct Case {
    const char* name;
    std::function<void()> before;                     // after the start, before the click
    std::function<void(const std::string&)> during;  // while the run goes on
    std::string message;                              // a part of the one message shown
    enum { Untouched, Emptied, Listed } stick;
    std::vector<std::string> names;  // Listed: what the stick holds
    std::string status;              // the start of the status line the run ends on
    std::string earlier = {};        // a part of a message shown before that one
    std::uint64_t size = 16 << 20;
  };
  const std::string formatFailedStatus = "Format of USB Stick Failed! Drive = \"D\"";
  bool wentOff = false;
  const Case cases[] = {
      {"a list file deleted before the run",
       [&] { fs::remove(files_[1]); },
       {},
       "Nothing on the USB stick was changed; it was not formatted:",
       Case::Untouched,
       {},
       "Drive D: was not changed. \""},
      {"the drive no longer removable",
       [&] {
         sticks_->Describe({{"s1", false}});
       },
       {},
       formatFailed,
       Case::Untouched,
       {},
       formatFailedStatus},
      {"the stick pulled while waiting for its return",
       [&] { wentOff = false; },
       [&](const std::string&) {
         if (!w_->USBCB()->Polling()) wentOff = true;
         if (wentOff && w_->USBCB()->Polling()) sticks_->Describe({});
       },
       formatFailed,
       Case::Emptied,
       {},
       formatFailedStatus},
      {"a write error on one file: shown, then what the stick lacks",
       [] { os::SetFaultRules("write:1:ZUQ2.MP3:EIO"); },
       {},
       "The USB stick in drive D: is incomplete. This file could not be copied and is not on it:\r\n"
       "Song a.mp3 (ZUQ2.MP3) (0 s)",
       Case::Listed,
       {"DEALER.DAT", "KV-58 Files.zip", "ZUQ1.MP3", "ZUQ3.MP3"},
       "2 of 3 MP3 files were written to drive D:.",
       "\r\nSong a.mp3 (ZUQ2.MP3) (5 s)"},
      {"a stick too small for the files: refused before the format",
       [&] {
         std::mt19937 noise(7);
         std::string bytes(5 << 20, '\0');
         for (char& b : bytes) b = static_cast<char>(noise());
         WriteFile(files_[2], *audio_ + bytes);
       },
       {},
       "MB more than the USB stick in drive D: holds (",
       Case::Untouched,
       {},
       "Drive D: was not changed. The files need ",
       {},
       8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : files_) WriteFile(f, *audio_);
    Start(false, "ABC", c.size);
    ASSERT_EQ('D', letter_);
    c.before();
    Transfer(c.during);
    os::SetFaultRules("");
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(c.earlier.empty() ? 1u : 2u, messages.size());
    EXPECT_NE(std::string::npos, messages.back().find(c.message)) << messages.back();
    if (!c.earlier.empty()) {
      EXPECT_NE(std::string::npos, messages[0].find(c.earlier)) << messages[0];
    }
    ExpectWindowBack();
    const std::string status = w_->SBI()->currentMessage().toStdString();
    EXPECT_EQ(0u, status.find(c.status)) << status;
    if (c.stick == Case::Untouched) {
      EXPECT_EQ("OLD", Label());
      EXPECT_TRUE(fs::exists(sticks_->Root("s1") + "/old.txt"));
      Shell(kTools + "fsck.fat -n " + ShellQuote(Image()));
      EXPECT_EQ(std::vector<std::string>{"old.txt"}, Names());
    } else if (c.stick == Case::Emptied) {
      EXPECT_TRUE(fs::is_empty(sticks_->Root("s1")));
    } else if (c.stick == Case::Listed) {
      EXPECT_EQ(c.names, Names());
    }
  }
}

}  // namespace
