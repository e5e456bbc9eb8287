// The main window's test fixture, shared by the window tests of every
// workflow: a scripted message box, a recording desktop opener, a scripted
// file chooser, and a fixture that starts the window as the program does
// (window, then data module, then show and the first activation) under
// the engine's initialisation. The update check that follows the first
// activation meets an FTP client with no server behind it (it logs the
// failed connection and ends at once) unless a test sets ftpClient_. Each
// test brings its own FakeHome.
//
// Threads: the test's (the user-interface thread). Failure: gtest
// assertions.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "db/query/ORVMain.h"
#include "platform/data/ClientDataSet.h"
#include "platform/net/FtpClient.h"
#include "platform/net/testing/OfflineFtp.h"

namespace apptest {

struct Prompt {
  QString text;
  TADlgType kind;
  unsigned seconds;
};

// Records every message and answers questions with `answer`; `onPrompt`
// runs while each message shows (a look at the window, or a user acting
// meanwhile).
class ScriptedPrompter : public app::Prompter {
 public:
  bool Prompt(const QString& Text, Qt::Alignment, TADlgType Kind, unsigned Seconds) override {
    if (onPrompt) onPrompt();
    prompts.push_back({Text, Kind, Seconds});
    return answer;
  }
  std::vector<apptest::Prompt> prompts;
  bool answer = true;
  std::function<void()> onPrompt;
};

class RecordingOpener : public app::Opener {
 public:
  bool Open(const QString& FileName) override {
    opened << FileName;
    return true;
  }
  QStringList opened;
};

// Hands out the next prepared choice (empty: cancelled).
class ScriptedChooser : public app::FileChooser {
 public:
  QStringList ChooseFiles(QWidget*, const QString& Title, const QString& Folder, const QString& Filter,
                          const QString&) override {
    titles << Title;
    folders << Folder;
    filters << Filter;
    if (choices.empty()) return {};
    QStringList next = choices.front();
    choices.erase(choices.begin());
    return next;
  }
  std::vector<QStringList> choices;
  QStringList titles, folders, filters;
};

// The update check's client in window tests (platform/net/testing).
using OfflineFtp = kv58test::OfflineFtp;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ORVMainInitialization(); }
  void TearDown() override {
    dm_.reset();
    ORVMainFinalization();
  }

  app::TSeams Seams() {
    app::TSeams s;
    s.prompter = prompter_;
    s.opener = opener_;
    s.chooser = chooser_;
    s.ftpClient = ftpClient_;
    return s;
  }

  // Starts a window of type W as the program does and waits for the first
  // activation.
  template <class W = TDU3Rorevur>
  std::unique_ptr<W> Start() {
    return Start<W>(Seams());
  }
  // The same with seams of the test's own (drives, the player's device).
  template <class W = TDU3Rorevur>
  std::unique_ptr<W> Start(app::TSeams seams) {
    auto w = std::make_unique<W>(std::move(seams));
    dm_ = std::make_unique<TDM>();
    w->show();
    for (int i = 0; i < 200 && w->Initialising(); ++i) QTest::qWait(5);
    QCoreApplication::processEvents();
    return w;
  }

  // Writes setup1.xml for the next start.
  void Setup(bool dealer, const std::string& code) {
    std::string err;
    ASSERT_TRUE(GetSetupInfo(err)) << err;
    Dealer = dealer;
    DealerCode = code;
    TClientDataSet ds;
    ds.FieldDefs().Add("NAME", ftString, 1024);
    ASSERT_TRUE(SaveSetup(ds, err)) << err;
  }

  std::shared_ptr<ScriptedPrompter> prompter_ = std::make_shared<ScriptedPrompter>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<ScriptedChooser> chooser_ = std::make_shared<ScriptedChooser>();
  std::function<std::unique_ptr<net::FtpClient>()> ftpClient_ = [] { return std::make_unique<OfflineFtp>(); };
  std::unique_ptr<TDM> dm_;
};

}  // namespace apptest
