// The update check and the FTP setup panel of the main window.
//
// The check runs once, 50 ms after the first activation, under the busy
// lock: the update panel shows its log (Memo2) and a marquee while the check
// of UpdateCheck.h talks to the server. When a newer installer arrived, the
// log stays on screen for 2 seconds and the window closes; FormClose hands
// the installer to the desktop's opener.
//
// The setup panel edits the four FTP settings. It holds the busy lock while
// it is open, so it cannot open while a workflow runs, and nothing else
// starts while it is open. "Done" saves FTP.cfg and closes the panel only
// when the save succeeded; "Load Defaults" sets and shows the build-time
// defaults and saves nothing. Closing the window while the panel is open
// drops what was not saved (Main.cpp).
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "app/core/UpdateCheck.h"
#include "lib/controls/AEdit.h"
#include "platform/net/FtpClient.h"
#include "platform/os/Clock.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

using appcore::TBusyHolder;

namespace {

// The time the log of a found update stays on screen before the window
// closes.
constexpr int64_t kUpdateNoticeMs = 2000;

void ShowFtpSettings(QLineEdit* host, QLineEdit* user, TAEdit* password, QLineEdit* folder) {
  host->setText(QString::fromStdString(FTPHostName));
  user->setText(QString::fromStdString(FTPUserName));
  password->setText(QString::fromStdString(FTPPassword));
  folder->setText(QString::fromStdString(FTPRootDir));
}

// Puts `panel` in the middle of `area` and in front of its siblings.
void ShowCentred(QWidget* panel, const QWidget* area) {
  panel->move((area->width() - panel->width()) / 2, (area->height() - panel->height()) / 2);
  panel->show();
  panel->raise();
}

}  // namespace

void TDU3Rorevur::Timer1Timer() {
  c_.Timer1->stop();
  if (closed_ || closeRequested_) return;
  // A workflow that started before the timer fired holds the window: the
  // check follows when it is done.
  if (!EnControls(false, TBusyHolder::UpdateCheck)) {
    c_.Timer1->start();
    return;
  }
  ShowCentred(c_.UCPanel1, client_);
  c_.UCPB1->setRange(0, 0);  // a marquee
  vcl::TApplication::ProcessMessages();
  c_.Memo2->clear();

  // Every way out of the check, an exception included, gives the window
  // back as it was.
  struct Finish {
    TDU3Rorevur* w;
    ~Finish() {
      w->EnControls(true, TBusyHolder::UpdateCheck);
      w->UCPanel1()->hide();
      w->UCPB1()->setRange(0, 100);
      w->UCPB1()->setValue(0);
    }
  };
  {
    Finish finish{this};
    std::unique_ptr<net::FtpClient> ftp =
        seams_.ftpClient ? seams_.ftpClient() : std::make_unique<net::CurlFtpClient>();
    const UpdateCheckResult result =
        CheckForUpdate(*ftp, {appcore::CurrentFtpSettings(), appcore::CurrentFolders()},
                       [this](const std::string& line) { c_.Memo2->appendPlainText(QString::fromStdString(line)); });
    ftp.reset();
    if (result.ForceUpdate) {
      SetForceUpdate(result.NewProg);
      vcl::TApplication::ProcessMessages();  // the log shows before the wait
      os::GetClock().Sleep(kUpdateNoticeMs);
    }
  }
  if (FForceUpdate) close();
}

void TDU3Rorevur::ALabel2DblClick() {
  if (!EnControls(false, TBusyHolder::SetupPanel)) return;
  FLoading = true;
  ShowCentred(c_.SetupPanel, client_);
  ShowFtpSettings(c_.SPE1, c_.SPE2, c_.SPE3, c_.SPE4);
  FLoading = false;
}

void TDU3Rorevur::SPB1Click() {
  if (!busy_.HeldBy(TBusyHolder::SetupPanel)) return;
  std::string* values[4] = {&FTPHostName, &FTPUserName, &FTPPassword, &FTPRootDir};
  const QString edits[4] = {c_.SPE1->text(), c_.SPE2->text(), c_.SPE3->text(), c_.SPE4->text()};
  std::string before[4];
  for (int i = 0; i < 4; ++i) {
    before[i] = *values[i];
    *values[i] = edits[i].toStdString();
  }
  std::string err;
  if (!SaveFTP(err)) {
    // The settings in use stay as they were; the panel stays open for a
    // correction.
    for (int i = 0; i < 4; ++i) *values[i] = before[i];
    seams_.prompter->Prompt(QString::fromStdString(err), Qt::AlignHCenter, dtError, 10);
    return;
  }
  c_.SetupPanel->hide();
  EnControls(true, TBusyHolder::SetupPanel);
}

void TDU3Rorevur::SPB2Click() {
  if (!busy_.HeldBy(TBusyHolder::SetupPanel)) return;
  SetFTPDefaults();
  ShowFtpSettings(c_.SPE1, c_.SPE2, c_.SPE3, c_.SPE4);
}
