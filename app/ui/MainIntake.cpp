// MP3 intake, the catalogue and the transfer list of the main window: the
// files added one by one (AddMP3), the command line, dropped files, the
// buttons and grids of both panels, and a stick chosen in the drive box.
//
// The file work (the test, the copies into MUSIC and EXPORT, the dealer
// code from the title) is Mp3Intake.h's; what a list of names or a stick
// asks for is IntakeRules.h's and StickScan.h's. This file asks the
// questions, writes the rows and keeps the grids, the filter and the
// buttons in step. A copy that failed writes no row.
#include <QCoreApplication>

#include "app/core/Catalogue.h"
#include "app/core/DataMod.h"
#include "tags/ID3v2.h"
#include "app/ui/Main.h"
#include "app/core/Mp3Intake.h"
#include "app/core/PCommon.h"
#include "app/core/StickScan.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/controls/ASpin.h"
#include "lib/util/ASpecFldr.h"
#include "platform/data/Fields.h"
#include "platform/drives/Drives.h"
#include "platform/os/FileSystem.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

using appcore::TImportVariant;
using appcore::TIntakeStep;
using appcore::TPrompt;

namespace {

// Runs Body, then Final: also when Body raises, whose exception then goes on
// to the handler's guard.
template <class Body, class Final>
void WithFinally(Body body, Final final) {
  try {
    body();
  } catch (...) {
    final();
    throw;
  }
  final();
}

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

std::string Field(TDataSet& ds, const char* name) { return ds.FieldByName(name)->AsString(); }

// The folder "Select MP3s" opens in: the Music folder, else the home folder.
// Never one that does not exist: the dialog would take its name for a file
// name and open nothing.
QString Mp3Folder() {
  for (TFolderType type : {ftMusic, ftHome}) {
    const std::string folder = AGetSpecialFolderPath(type);
    if (!folder.empty() && DirectoryExists(folder)) return QString::fromStdString(folder);
  }
  return {};
}

}  // namespace

// ---- Shared steps ----

bool TDU3Rorevur::Ask(const TPrompt& Prompt) {
  return seams_.prompter->Prompt(QString::fromStdString(Prompt.Text), Qt::AlignHCenter,
                                 static_cast<TADlgType>(Prompt.Kind), Prompt.Seconds);
}

void TDU3Rorevur::DealerFilter(bool EndUserOnly) {
  TDataSet& mp3s = DM->MP3s1().DataSet();
  mp3s.SetFiltered(false);
  if ((EndUserOnly && Dealer) || DealerCode.empty() || DealerCode == "0000000000") return;
  mp3s.SetFilter(DealCodeFilter(DealerCode));
  mp3s.SetFiltered(true);
}

void TDU3Rorevur::ButtonRule() {
  c_.TB1->setEnabled(TransferListHasRows() && USBDrive != '.');
  c_.TB3->setEnabled(TransferListHasRows());
}

std::vector<std::string> TDU3Rorevur::CommandLineParams() const {
  const QStringList args = QCoreApplication::arguments();
  return ToStrings(args.mid(1));
}

drives::DriveService& TDU3Rorevur::Drives() {
  return seams_.drives ? *seams_.drives : drives::DriveService::Instance();
}

// ---- Tags ----

std::string TDU3Rorevur::GetTitle(const std::string& FileName) {
  c_.TMP1->Close();
  vcl::TApplication::ProcessMessages();
  std::string title = appcore::GetTitle(FileName);
  vcl::TApplication::ProcessMessages();
  return title;
}

void TDU3Rorevur::SetTitle(const std::string& FileName) {
  c_.TMP1->Close();
  vcl::TApplication::ProcessMessages();
  const appcore::TResult titled = appcore::SetTitle(FileName, DealerCode);
  if (!titled) Ask(appcore::ErrorPrompt(titled.Message()));
}

// ---- Adding files ----

void TDU3Rorevur::AddMP3(const std::string& FileName, bool AddToExport) {
  AddFile(FileName, !Dealer, AddToExport);
}

void TDU3Rorevur::AddFile(const std::string& FileName, bool Catalogue, bool Transfer) {
  // The title is read from the file, which the preview may hold open.
  if (Catalogue) {
    c_.TMP1->Close();
    vcl::TApplication::ProcessMessages();
  }
  const appcore::TAddMp3Result added = appcore::PrepareAddMP3(
      {FileName, Catalogue, Transfer, appcore::CurrentFolders()}, [this](const TPrompt& p) { return Ask(p); });
  if (added.Catalogue) {
    c_.CDBG1->SetDataSource(nullptr);
    TDataSet& mp3s = DM->MP3s1().DataSet();
    appcore::TResult stored;
    WithFinally(
        [&] {
          mp3s.SetFiltered(false);
          stored = appcore::StoreCatalogueRow(mp3s, added.ViewName, added.MusicFile, added.DealCode);
        },
        [&] {
          DealerFilter(false);
          AttachGrid(c_.CDBG1);
        });
    if (!stored) {
      Ask(appcore::ErrorPrompt(stored.Message()));
      return;
    }
  }
  if (!added.Transfer) return;
  if (const appcore::TResult stored = appcore::StoreTransferRow(DM->Export1, added.ViewName, added.ExportFile); !stored)
    Ask(appcore::ErrorPrompt(stored.Message()));
}

// ---- The command line and drops ----

void TDU3Rorevur::HandleCommandLine() {
  for (const TIntakeStep& step : appcore::CommandLineSteps(CommandLineParams(), Dealer)) {
    switch (step.Action) {
      case TIntakeStep::ImportZip:
        ImportCustomerZip(step.Path, TImportVariant::CommandLine);
        break;
      case TIntakeStep::AddMp3:
        AddMP3(step.Path, Dealer);
        break;
      case TIntakeStep::NotMp3:
        Ask(appcore::NotMp3Prompt());
        DM->Files1.Close();
        c_.IP->hide();
        AttachGrids();
        break;
    }
  }
}

void TDU3Rorevur::WMDropFiles(const QStringList& Files) {
  const std::vector<std::string> names = ToStrings(Files);
  DetachGrids();
  WithFinally(
      [&] {
        for (const TIntakeStep& step : appcore::DropSteps(names, Dealer)) {
          if (step.Action == TIntakeStep::ImportZip)
            ImportCustomerZip(step.Path, TImportVariant::Drop);
          else
            AddMP3(step.Path, Dealer);
        }
      },
      [&] {
        DealerFilter(true);
        AttachGrids();
        c_.TB1->setEnabled(TransferListHasRows() && USBDrive != '.');
        c_.TB3->setEnabled(TransferListHasRows() && Dealer);
        ShowFirstRowProperties();
      });
}

// ---- The catalogue panel ----

void TDU3Rorevur::CB1Click() {
  DetachGrids();
  WithFinally(
      [&] {
        const QStringList chosen =
            seams_.chooser->ChooseFiles(this, QStringLiteral("Select MP3s"), Mp3Folder(),
                                        QString::fromLatin1(appcore::kMp3DialogFilter), QStringLiteral("mp3"));
        if (chosen.isEmpty()) return;
        DM->MP3s1().DataSet().SetFiltered(false);
        const std::vector<std::string> files = ToStrings(chosen);
        const std::string zip = appcore::CustomerZipBeside(files);
        if (!zip.empty()) {
          ImportCustomerZip(zip, TImportVariant::Dialog);
          return;
        }
        for (const std::string& file : files) AddMP3(file, false);
      },
      [&] {
        DealerFilter(false);
        AttachGrids();
        c_.TB1->setEnabled(TransferListHasRows() && USBDrive != '.');
        ShowFirstRowProperties();
      });
}

void TDU3Rorevur::CB4Click() {
  vcl::TApplication::ProcessMessages();
  // The button is disabled on these rows; a click that slipped through
  // changes nothing.
  if (!CatalogueRowRemovable()) {
    c_.CB4->setEnabled(false);
    return;
  }
  TDataSet& mp3s = DM->MP3s1().DataSet();
  if (!Ask({"Are you SURE you want to permanently erase:\r\n" + Field(mp3s, "VIEWNAME") + "?", TPrompt::Question, 0}))
    return;
  // The copy in MUSIC stays: only the row goes.
  c_.CDBG1->SetDataSource(nullptr);
  WithFinally([&] { mp3s.Delete(); },
              [&] {
                DealerFilter(false);
                AttachGrid(c_.CDBG1);
                c_.CB4->setEnabled(false);
                c_.CSB1->SetEnabledUp(false);
                ButtonRule();
                ShowFirstRowProperties();
              });
}

void TDU3Rorevur::CDBG1CellClick() {
  c_.CB4->setEnabled(CatalogueHasRows() && CatalogueRowRemovable());
  if (!CatalogueHasRows()) return;
  TDataSet& mp3s = DM->MP3s1().DataSet();
  if (Field(mp3s, "VIEWNAME").empty()) return;
  const std::string file = Field(mp3s, "FILENAME");
  c_.CSB1->setEnabled(true);
  c_.CSB1->SetEnabledUp(true);
  c_.CSB1->SetEnabledDown(false);
  c_.TMP1->Close();
  TID3v2 tag;
  const bool read = tag.ReadFromFile(file) && tag.Exists();
  // A row whose copy is gone or unreadable shows no properties, never
  // those of the row clicked before.
  c_.ALabel3->SetCaption(read ? QString::number(tag.MPEGSampRate()) : QStringLiteral("-----"));
  c_.ALabel4->SetCaption(read ? QString::number(tag.MPEGBitRate()) + QStringLiteral("Kbps") : QStringLiteral("-----"));
  c_.ALabel6->SetCaption(read ? QString::fromStdString(tag.MPEGChannels()) : QStringLiteral("-----"));
  c_.TMP1->SetFileName(QString::fromStdString(file));
  c_.TMP1->Open();
}

void TDU3Rorevur::CSB1UpClick() {
  if (!CatalogueHasRows()) return;
  c_.TMP1->Close();
  TDataSet& mp3s = DM->MP3s1().DataSet();
  const std::string view = Field(mp3s, "VIEWNAME");
  if (view.empty()) return;
  const appcore::TCopyResult staged =
      appcore::CopyIntoFolder(Field(mp3s, "FILENAME"), ZUQExport, appcore::TReplace::Always);
  if (!staged) {
    Ask(appcore::CopyFailedPrompt(staged.Message()));
  } else if (const appcore::TResult stored = appcore::StoreTransferRow(DM->Export1, view, staged.Target); !stored) {
    Ask(appcore::ErrorPrompt(stored.Message()));
  }
  ButtonRule();
}

// ---- The transfer list panel ----

void TDU3Rorevur::DB1Click() {
  const QStringList chosen =
      seams_.chooser->ChooseFiles(this, QStringLiteral("Select MP3s"), Mp3Folder(),
                                  QString::fromLatin1(appcore::kMp3DialogFilter), QStringLiteral("mp3"));
  for (const std::string& file : ToStrings(chosen)) {
    AddFile(file, false, true);
    ButtonRule();
  }
}

void TDU3Rorevur::DB2Click() {
  if (TransferListHasRows()) {
    // The staged copy in EXPORT stays: only the row goes.
    c_.DDBG1->SetDataSource(nullptr);
    WithFinally([&] { DM->Export1.Delete(); }, [&] { AttachGrid(c_.DDBG1); });
  }
  c_.DB2->setEnabled(false);
  c_.CSB1->SetEnabledDown(false);
  ButtonRule();
}

void TDU3Rorevur::DDBG1CellClick() {
  if (!TransferListHasRows() || Field(DM->Export1, "VIEWNAME").empty()) return;
  c_.DB2->setEnabled(true);
  c_.CSB1->SetEnabledUp(false);
  c_.CSB1->SetEnabledDown(true);
  c_.TMP1->Close();
  c_.TMP1->SetFileName(QString::fromStdString(Field(DM->Export1, "FILENAME")));
  c_.TMP1->Open();
}

void TDU3Rorevur::DDBG1KeyUp(int& Key, vcl::TShiftState /*Shift*/) {
  if (Key == Qt::Key_Delete && TransferListHasRows() && !Field(DM->Export1, "VIEWNAME").empty()) DB2Click();
}

// ---- A stick chosen in the drive box ----

void TDU3Rorevur::DriveChanged() {
  if (FLoading) return;
  // The stick's questions and copies hold the window like any workflow: a
  // drop, a panel or the player meanwhile would change the lists under
  // them, and a close waits for the end.
  if (!EnControls(false, appcore::TBusyHolder::StickIntake)) return;
  // A drive poll that arrives while the user answers is ignored.
  FLoading = true;
  WithFinally(
      [&] {
        if (USBDrive == '.') return;
        drives::DriveInfo drive;
        try {
          drive = Drives().Find(USBDrive);
        } catch (const drives::EDriveError&) {
          return;  // pulled meanwhile: the next poll reports it
        }
        const appcore::TStickScan scan = appcore::ScanStick(drive, Dealer, DM->Files1);
        if (scan.Ask) vcl::TApplication::ProcessMessages();
        appcore::LoadStick(
            scan, [this](const TPrompt& p) { return Ask(p); },
            [this](const std::string& zip) {
              // The import holds the window as its own workflow, and hands
              // it back to the stick's intake when it ends.
              EnControls(true, appcore::TBusyHolder::StickIntake);
              WithFinally([&] { ImportCustomerZip(zip, TImportVariant::Stick); },
                          [&] { EnControls(false, appcore::TBusyHolder::StickIntake); });
              // A stick's import leaves its search of Temp in Files1: those
              // MP3s replace the stick's and are added here like a stick's.
              return DM->Files1.Active() ? appcore::ListedFiles(DM->Files1) : std::vector<std::string>();
            },
            [this](const std::string& file) { AddMP3(file, Dealer); });
      },
      [&] {
        DM->Files1.Close();
        EnControls(true, appcore::TBusyHolder::StickIntake);
        if (!c_.IP->isVisible()) c_.TB1->setEnabled(c_.USBLED->LEDOn() && TransferListHasRows());
        FLoading = false;
      });
}
