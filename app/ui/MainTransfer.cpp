// "Transfer MP3s" of the main window: the stick writer (StickWriter.h) runs
// under the window's busy lock, and the progress panel IP shows it: the
// phase by its colour and caption, the memo IPM, the percentage PBI and the
// status line SBI, which keeps how the run ended until the next workflow.
// Messages go through the prompter; the clean-up (panel hidden, grids
// attached, lock given back, dealer filter) runs whatever happened. The
// panel of a complete run stays in view a moment longer, on a timer: the
// window is the user's again at once.
#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "app/core/StickWriter.h"
#include "lib/controls/ADriveComboBox.h"
#include "lib/controls/AMediaPlayer.h"
#include "platform/data/Fields.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

using appcore::TBusyHolder;
using appcore::TStickPhase;

namespace {

// How long the panel of a complete run stays in view after it.
constexpr int kDoneShownMs = 2000;

// The panel's colours per phase, as the class library stores them.
constexpr vcl::TColor kPhaseRed = 0x0000FF;
constexpr vcl::TColor kPhaseYellow = 0x00FFFF;
constexpr vcl::TColor kPhaseLime = 0x00FF00;

vcl::TColor PhaseColor(TStickPhase Phase) {
  switch (Phase) {
    case TStickPhase::Formatting:
      return kPhaseRed;
    case TStickPhase::Preparing:
      return kPhaseYellow;
    case TStickPhase::Copying:
      return kPhaseLime;
  }
  return kPhaseRed;
}

// One memo line per line of the text; a bare line break is one empty line.
void AddMemoText(QPlainTextEdit& Memo, const std::string& Text) {
  QString s = QString::fromStdString(Text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  Memo.appendPlainText(s);
}

// Centres the progress panel on the client area and brings it to the
// front. Where the area is lower than the panel (dealer mode), the memo
// gives up the difference, so the bar and the status line stay in view.
void ShowProgressPanel(TDU3Rorevur& w) {
  constexpr int kHeight = 421, kMemoHeight = 300, kMemoTop = 60, kGap = 8, kBarHeight = 18, kStatusHeight = 20;
  const QWidget* area = w.IP()->parentWidget();
  const int shrink = std::max(0, kHeight - area->height());
  const int height = kHeight - shrink;
  const int memoBottom = kMemoTop + kMemoHeight - shrink;
  w.IPM()->setGeometry(w.IPM()->x(), kMemoTop, w.IPM()->width(), kMemoHeight - shrink);
  w.PBI()->setGeometry(w.PBI()->x(), memoBottom + kGap, w.PBI()->width(), kBarHeight);
  w.SBI()->setGeometry(w.SBI()->x(), memoBottom + 2 * kGap + kBarHeight, w.SBI()->width(), kStatusHeight);
  w.IP()->setGeometry(std::max(0, (area->width() - w.IP()->width()) / 2), std::max(0, (area->height() - height) / 2),
                      w.IP()->width(), height);
  w.IP()->raise();
  w.IP()->show();
}

// Shows the run on the window's progress panel.
class PanelObserver : public appcore::TStickObserver {
 public:
  PanelObserver(TDU3Rorevur& Window, char Drive) : w_(Window), drive_(Drive) {}

  void PhaseChanged(TStickPhase Phase) override {
    // The caption and colour come first: the panel never shows those of an
    // earlier run or phase, not even for its first paint.
    w_.IP()->Color = PhaseColor(Phase);
    w_.SetProgressCaption(QString::fromLatin1(appcore::StickPhaseCaption(Phase)));
    // The panel appears with the first phase: a list the checks refuse
    // shows only its message.
    if (!w_.IP()->isVisible()) ShowProgressPanel(w_);
    // Painted now: the format that follows may hold the event loop for a
    // long time.
    w_.IP()->repaint();
  }
  void StatusChanged(const std::string& Text) override { w_.SBI()->showMessage(QString::fromStdString(Text)); }
  void MemoCleared() override { w_.IPM()->clear(); }
  void MemoLine(const std::string& Line) override { AddMemoText(*w_.IPM(), Line); }
  void PercentChanged(int Percent) override { w_.PBI()->setValue(Percent); }
  void DrivePolling(bool On) override { w_.USBCB()->SetPolling(On); }
  void StickReturned(const drives::DriveInfo& Drive) override {
    // Selecting the drive sets USBDrive through the combo box's change.
    w_.USBCB()->UpdateList();
    w_.USBCB()->SetDrive(QChar::fromLatin1(Drive.Letter));
  }
  void ShowMessage(const std::string& Text, int Seconds) override {
    // The format's failure is announced by sound too: the user may have
    // turned away during the wait.
    if (Text == appcore::FormatFailedText(drive_)) QApplication::beep();
    w_.Seams().prompter->Prompt(QString::fromStdString(Text), Qt::AlignHCenter, dtError,
                                static_cast<unsigned>(Seconds));
  }
  void ProcessPendingEvents() override { vcl::TApplication::ProcessMessages(); }

 private:
  TDU3Rorevur& w_;
  char drive_;
};

}  // namespace

void TDU3Rorevur::TB1Click() {
  // One transfer at a time, and none while another workflow holds the window.
  if (busy_.Busy()) return;
  TakeProgressPanel();
  vcl::TApplication::ProcessMessages();
  if (!EnControls(false, TBusyHolder::Transfer)) return;

  // The job is fixed now: the list, the drive, the mode and the code do not
  // change under the run.
  appcore::TStickJob job;
  job.Drive = USBDrive;
  job.Dealer = Dealer;
  job.Code = DealerCode;
  job.Folders = appcore::CurrentFolders();
  bool keepPanel = false;
  auto cleanUp = [this, &keepPanel] {
    if (keepPanel) {
      panelHide_->start(kDoneShownMs);
    } else {
      c_.IP->hide();
    }
    AttachGrids();
    EnControls(true, TBusyHolder::Transfer);
    if (DM && DM->MP3s1().Active()) DealerFilter(true);
  };
  try {
    c_.USBCB->SetPolling(true);
    DetachGrids();
    c_.TMP1->Close();
    c_.TMP1->SetFileName(QString());
    if (DM && DM->Export1.Active()) {
      TDataSet& list = DM->Export1;
      const int at = list.RecNo();
      for (list.First(); !list.Eof(); list.Next()) {
        job.Files.push_back(list.FieldByName("FILENAME")->AsString());
        job.Names.push_back(list.FieldByName("VIEWNAME")->AsString());
      }
      if (at > 0) list.SetRecNo(at);
    }
    vcl::TApplication::ProcessMessages();
    c_.PBI->setValue(0);

    PanelObserver observer(*this, job.Drive);
    appcore::TStickWriter writer(Drives(), observer);
    const appcore::TStickResult result = writer.Run(job);
    if (result.Outcome == appcore::TStickOutcome::Written || result.Outcome == appcore::TStickOutcome::Incomplete)
      c_.TPB1->setValue(0);
    // A run that wrote everything ends without a message: its status line
    // ("N of N MP3 files were written to drive X:.") is what the user sees.
    keepPanel = result.Outcome == appcore::TStickOutcome::Written;
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}
