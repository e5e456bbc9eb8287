// The main window's update check and FTP setup panel, offscreen under a
// fake home: the check against a real vsftpd over TLS (this version's
// installer kept, a newer one closing the window and reaching the opener),
// the window held while the check runs, and the setup panel's saves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "app/core/testing/FakeHome.h"
#include "app/ui/tests/WindowFixture.h"
#include "lib/controls/AEdit.h"
#include "lib/controls/ALabel.h"
#include "platform/net/testing/FtpTestServer.h"
#include "platform/os/Clock.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"
#include "platform/vcl/Controls.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using apptest::FakeHome;

namespace {

class UpdateWindowTest : public apptest::WindowTest {
 protected:
  void TearDown() override {
    os::SetClock(nullptr);
    WindowTest::TearDown();
  }

  // Saves the FTP settings the next start reads.
  static void SaveSettings(const std::string& host, const std::string& user, const std::string& folder) {
    FTPHostName = host;
    FTPUserName = user;
    FTPPassword = "";
    FTPRootDir = folder;
    std::string err;
    ASSERT_TRUE(SaveFTP(err)) << err;
  }
  // Waits until the update check has run and given the window back (or
  // closed it).
  static void WaitForCheck(TDU3Rorevur& w) {
    for (int i = 0; i < 4000 && w.isVisible() && (w.Memo2()->toPlainText().isEmpty() || w.BusyLock().Busy()); ++i)
      QTest::qWait(5);
  }
  static std::string Log(TDU3Rorevur& w) { return w.Memo2()->toPlainText().toStdString(); }
  // The panel's offset inside the client area when centred.
  static QPoint Centred(TDU3Rorevur& w, QWidget* panel) {
    return {(w.ClientArea()->width() - panel->width()) / 2, (w.ClientArea()->height() - panel->height()) / 2};
  }

  os::FakeClock clock_;
};

TEST_F(UpdateWindowTest, OwnInstallerIsKeptThenANewerOneClosesTheWindowAndGoesToTheOpener) {
  FakeHome home;
  kv58test::TempDir scratch;
  kv58test::FtpTestServer server(scratch / "server");
  server.Start();
  ::setenv("KV58_FTP_CAFILE", server.CaFile().c_str(), 1);
  os::SetClock(&clock_);
  ftpClient_ = {};  // the program's own client
  Setup(false, "0000000000");
  // No remote folder: the anonymous login starts in the site, and its
  // absolute path under a deep scratch folder may pass the settings' 50 bytes.
  SaveSettings(server.Host(), "anonymous", "");
  kv58test::WriteFile(server.SiteDir() + "/KV58Man01_00.exe", std::string(50000, 'o'));

  // This version's installer: fetched, kept, the window stays.
  {
    auto w = Start();
    WaitForCheck(*w);
    EXPECT_EQ(Log(*w),
              "Connecting to Server...\nChecking for Updates...\nFile Found> KV58Man01_00.exe\nNo Files Found on Site!");
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->BusyLock().Busy());
    EXPECT_TRUE(w->DP1()->isEnabled());
    EXPECT_FALSE(w->UCPanel1()->isVisible());
    EXPECT_EQ(100, w->UCPB1()->maximum());  // no longer a marquee
    EXPECT_EQ(0, clock_.SleptMs());
    EXPECT_EQ(std::string(50000, 'o'), kv58test::ReadFile(home.Data() + "/KV58Man01_00.exe"));
    w->close();
    EXPECT_TRUE(opener_->opened.isEmpty());
  }

  // A newer installer: downloaded, the old one and FTP.cfg deleted, a
  // 2-second notice, the window closes and hands the installer over.
  dm_.reset();
  fs::remove(server.SiteDir() + "/KV58Man01_00.exe");
  kv58test::WriteFile(server.SiteDir() + "/KV58Man01_02.exe", std::string(70000, 'n'));
  {
    auto w = Start();
    WaitForCheck(*w);
    EXPECT_FALSE(w->isVisible());
    const std::string stars(40, '*');
    EXPECT_EQ(Log(*w), "Connecting to Server...\nChecking for Updates...\nFile Found> KV58Man01_02.exe\n" + stars +
                           "\nNew program update found!\nThe program will install after download.\n" + stars);
    EXPECT_EQ(2000, clock_.SleptMs());
    ASSERT_EQ(1, opener_->opened.size());
    EXPECT_EQ(home.Data() + "/KV58Man01_02.exe", opener_->opened[0].toStdString());
    EXPECT_EQ(std::string(70000, 'n'), kv58test::ReadFile(home.Data() + "/KV58Man01_02.exe"));
    EXPECT_FALSE(fs::exists(home.Data() + "/KV58Man01_00.exe"));
    EXPECT_FALSE(fs::exists(home.Data() + "/FTP.cfg"));
  }
  ::unsetenv("KV58_FTP_CAFILE");
}

// An FTP client whose Connect reports what the window looks like meanwhile.
class WatchedFtp : public apptest::OfflineFtp {
 public:
  explicit WatchedFtp(std::function<void()> onConnect) : onConnect_(std::move(onConnect)) {}
  int Connect() override {
    onConnect_();
    return 0;
  }

 private:
  std::function<void()> onConnect_;
};

TEST_F(UpdateWindowTest, TheCheckHoldsTheWindowAndAFailureGivesItBack) {
  FakeHome home;
  Setup(false, "0000000000");
  TDU3Rorevur* window = nullptr;
  std::string during;
  ftpClient_ = [&] {
    return std::make_unique<WatchedFtp>([&] {
      TDU3Rorevur& w = *window;
      during = std::string(appcore::BusyHolderName(w.BusyLock().Holder())) +
               " panel=" + (w.UCPanel1()->isVisible() ? "shown" : "hidden") +
               " at=" + std::to_string(w.UCPanel1()->x()) + "," + std::to_string(w.UCPanel1()->y()) +
               " marquee=" + (w.UCPB1()->maximum() == 0 ? "yes" : "no") +
               " DP1=" + (w.DP1()->isEnabled() ? "enabled" : "disabled") + " log=" + Log(w);
    });
  };
  auto w = std::make_unique<TDU3Rorevur>(Seams());
  window = w.get();
  dm_ = std::make_unique<TDM>();
  // A workflow that holds the window when the timer fires delays the
  // check until it ends.
  w->show();
  for (int i = 0; i < 200 && w->Initialising(); ++i) QTest::qWait(5);
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  // The check's timer fires and, finding the window held, waits again:
  // twice seen is proof that it was put off, not that it was slow.
  QSignalSpy fired(w->Timer1(), &QTimer::timeout);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired.count() >= 2; }, 10000));
  EXPECT_TRUE(during.empty());
  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
  WaitForCheck(*w);

  const QPoint centre = Centred(*w, w->UCPanel1());
  EXPECT_EQ(during, "update check panel=shown at=" + std::to_string(centre.x()) + "," + std::to_string(centre.y()) +
                        " marquee=yes DP1=disabled log=Connecting to Server...");
  EXPECT_EQ(Log(*w), "Connecting to Server...\nNo update server in this test.");
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_TRUE(w->DP1()->isEnabled());
  EXPECT_FALSE(w->UCPanel1()->isVisible());
  EXPECT_EQ(0, w->UCPB1()->value());
  EXPECT_TRUE(prompter_->prompts.empty());  // nothing in a dialog
}

class SetupPanelTest : public UpdateWindowTest {
 protected:
  std::unique_ptr<TDU3Rorevur> Open(FakeHome& home) {
    Setup(false, "0000000000");
    SaveSettings("old.example.org", "olduser", "/old");
    auto w = Start();
    WaitForCheck(*w);
    cfg_ = kv58test::ReadFile(home.Data() + "/FTP.cfg");
    QTest::mouseDClick(w->ALabel2(), Qt::LeftButton);
    return w;
  }
  static std::string Edits(TDU3Rorevur& w) {
    return (w.SPE1()->text() + "|" + w.SPE2()->text() + "|" + w.SPE3()->text() + "|" + w.SPE4()->text()).toStdString();
  }
  static std::string Loaded() {
    FTPHostName = FTPUserName = FTPPassword = FTPRootDir = "unread";
    std::string err;
    if (!LoadFTP(err)) return err;
    return FTPHostName + "|" + FTPUserName + "|" + FTPPassword + "|" + FTPRootDir;
  }
  std::string cfg_;
};

TEST_F(SetupPanelTest, DoneSavesAndLoadDefaultsSavesNothing) {
  FakeHome home;
  auto w = Open(home);
  ASSERT_TRUE(w->SetupPanel()->isVisible());
  EXPECT_EQ(Centred(*w, w->SetupPanel()), w->SetupPanel()->pos());
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::SetupPanel));
  EXPECT_FALSE(w->DP1()->isEnabled());
  EXPECT_EQ(Edits(*w), "old.example.org|olduser||/old");

  QTest::mouseClick(w->SPB2(), Qt::LeftButton);
  EXPECT_EQ(Edits(*w), "updates.kv58.example|kv58||/");
  EXPECT_EQ(cfg_, kv58test::ReadFile(home.Data() + "/FTP.cfg"));
  EXPECT_TRUE(w->SetupPanel()->isVisible());

  w->SPE1()->setText(QStringLiteral("ftp.händler.example:2121"));
  w->SPE3()->setText(QStringLiteral("geheim"));
  QTest::mouseClick(w->SPB1(), Qt::LeftButton);
  EXPECT_FALSE(w->SetupPanel()->isVisible());
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_TRUE(w->DP1()->isEnabled());
  EXPECT_TRUE(prompter_->prompts.empty());
  EXPECT_EQ(Loaded(), "ftp.händler.example:2121|kv58|geheim|/");
}

TEST_F(SetupPanelTest, AFailedSaveKeepsThePanelAndTheFile) {
  FakeHome home;
  auto w = Open(home);
  ASSERT_TRUE(w->SetupPanel()->isVisible());
  // 26 characters, 52 bytes: more than FTP.cfg holds.
  w->SPE2()->setText(QString(26, QChar(0xFC)));
  QTest::mouseClick(w->SPB1(), Qt::LeftButton);
  ASSERT_EQ(1u, prompter_->prompts.size());
  EXPECT_TRUE(prompter_->prompts[0].text.startsWith(QStringLiteral("FTP User Name"))) << prompter_->prompts[0].text.toStdString();
  EXPECT_EQ(dtError, prompter_->prompts[0].kind);

  // A write that fails.
  w->SPE2()->setText(QStringLiteral("newuser"));
  os::SetFaultRules("write:1:FTP.cfg:EIO");
  QTest::mouseClick(w->SPB1(), Qt::LeftButton);
  os::SetFaultRules("");
  ASSERT_EQ(2u, prompter_->prompts.size());
  EXPECT_TRUE(prompter_->prompts[1].text.startsWith(QStringLiteral("Cannot save the FTP settings"))) << prompter_->prompts[1].text.toStdString();

  // Each time the panel stays, the window held, the settings as they were.
  EXPECT_TRUE(w->SetupPanel()->isVisible());
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::SetupPanel));
  EXPECT_EQ("olduser", FTPUserName);
  EXPECT_EQ(cfg_, kv58test::ReadFile(home.Data() + "/FTP.cfg"));

  // Closing the window drops the unsaved edits.
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_EQ(cfg_, kv58test::ReadFile(home.Data() + "/FTP.cfg"));
}

TEST_F(SetupPanelTest, DoesNotOpenWhileAWorkflowHoldsTheWindow) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  WaitForCheck(*w);
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  QTest::mouseDClick(w->ALabel2(), Qt::LeftButton);
  EXPECT_FALSE(w->SetupPanel()->isVisible());
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Transfer));
  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
}

}  // namespace
