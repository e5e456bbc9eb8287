// Dealer code and mode switch, the unlock panels, the preview player and
// About.
//
// The password panel APP1 holds the busy lock (as the unlock holder) from
// the moment it opens; after the pass phrase the dealer-code panel keeps that
// hold until it closes. In dealer mode the dealer-code panel opens with the
// window enabled and holds nothing, so a workflow can start under it: while
// anyone but the unlock panels holds the lock, the panels' buttons and the
// "Remove Dealer Code" box do nothing (a new code or an emptied transfer list
// must not land in the middle of a transfer).
#include <QCheckBox>
#include <QImage>
#include <QImageReader>
#include <QProgressBar>
#include <QStringList>
#include <algorithm>
#include <climits>

#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "app/core/Secrets.h"
#include "lib/controls/ABtn.h"
#include "lib/controls/ADialogs.h"
#include "lib/controls/AEdit.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/util/ACommon.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

using appcore::TBusyHolder;

namespace {

const char* const kNoDealerCode = "0000000000";

// The About box's fixed values and the libraries the program is built on.
const char* const kProgName = "KV-58 DU3 Rorevur";
const char* const kCompanyName = "ZUQ Vorlix";
const char* const kProgVersion = "1.00";
const char* const kLogoFile = "ZUQ 64x64.bmp";

QStringList AboutNotes() {
  return {
      QStringLiteral("KV-58 DU3 Rorevur: GPL-3.0-or-later"),
      QStringLiteral("Qt 6 (Widgets, Multimedia, D-Bus, Print Support): LGPL-3.0"),
      QStringLiteral("poppler (PDF rendering): GPL-2.0 or GPL-3.0"),
      QStringLiteral("libcurl (FTP): curl licence (MIT style)"),
      QStringLiteral("OpenSSL (TLS, through libcurl): Apache-2.0"),
      QStringLiteral("libmpg123 (MP3 decoding): LGPL-2.1"),
      QStringLiteral("zlib: zlib licence"),
      QStringLiteral("bzip2 (libbz2): bzip2 licence (BSD style)"),
      QStringLiteral("ICU: Unicode licence"),
      QStringLiteral("pugixml: MIT"),
  };
}

// The logo, or a null image when the file is missing, unreadable or not a
// bitmap: the About box then shows no logo.
QImage LoadLogo(const std::string& FileName) {
  QImageReader reader(QString::fromStdString(FileName), "BMP");
  reader.setDecideFormatFromContent(false);
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace

bool TDU3Rorevur::PanelMayAct() const { return !busy_.Busy() || busy_.HeldBy(TBusyHolder::Unlock); }

void TDU3Rorevur::CentrePanel(QWidget* Panel) {
  // Centred in the window's outer size, as the panels' positions count in
  // the client area from the window's left and top.
  Panel->move((kWidth - Panel->width()) / 2, (outerHeight_ - Panel->height()) / 2);
  Panel->raise();
}

void TDU3Rorevur::ShowDealerCodePanel() {
  CentrePanel(c_.DCP1);
  c_.DCP1->show();
  c_.DCE1->SetText(QString::fromStdString(DealerCode));
  c_.DCB2->setEnabled(!DealerCode.empty());
  c_.DCE1->setFocus();
}

void TDU3Rorevur::ShowPasswordPanel(bool Pass) {
  if (!EnControls(false, TBusyHolder::Unlock)) return;
  CentrePanel(c_.APP1);
  c_.APP1->show();
  c_.APE1->SetText(QString());
  FPass = Pass;
  c_.APE1->setFocus();
}

void TDU3Rorevur::SaveSetupOrSay() {
  std::string err;
  if (!DM || !DM->SaveSetup(err))
    seams_.prompter->Prompt(QString::fromStdString(DM ? err : std::string("The data module is missing.")),
                            Qt::AlignHCenter, dtError, 0);
}

void TDU3Rorevur::CatalogueFilterOff() {
  if (DM && DM->MP3s1().Active()) DM->MP3s1().DataSet().SetFiltered(false);
}

void TDU3Rorevur::TI1DblClick() {
  if (Dealer)
    ShowDealerCodePanel();  // the window stays enabled
  else
    ShowPasswordPanel(true);
}

void TDU3Rorevur::TI2DblClick() {
  if (c_.TCB1->isVisible()) {
    c_.TCB1->setChecked(false);
    c_.TCB1->hide();
    return;
  }
  ShowPasswordPanel(false);
}

void TDU3Rorevur::APB1Click() {
  if (!PanelMayAct()) return;
  c_.APP1->hide();
  EnControls(true, TBusyHolder::Unlock);
}

void TDU3Rorevur::APB2Click() {
  if (!PanelMayAct()) return;
  c_.APP1->hide();
  const std::string text = c_.APE1->Text().toStdString();
  // The typed secret does not stay in the edit.
  c_.APE1->SetText(QString());
  if (FPass) {
    if (kv58::SecretMatches(cPassWord, text)) {
      // The window stays locked until the dealer-code panel closes.
      ShowDealerCodePanel();
      return;
    }
  } else if (kv58::SecretMatches(cCustPass, text)) {
    c_.TCB1->setChecked(false);
    c_.TCB1->show();
    c_.TCB1->raise();
  }
  EnControls(true, TBusyHolder::Unlock);
}

void TDU3Rorevur::DCE1Change() { c_.DCB2->setEnabled(!c_.DCE1->Text().trimmed().isEmpty()); }

void TDU3Rorevur::DCB1Click() {
  if (!PanelMayAct() || c_.APP1->isVisible()) return;
  c_.DCP1->hide();
  EnControls(true, TBusyHolder::Unlock);
}

void TDU3Rorevur::DCB2Click() {
  if (!PanelMayAct() || c_.APP1->isVisible()) return;
  const std::string code = c_.DCE1->Text().trimmed().toStdString();
  if (code.empty()) return;
  DealerCode = DealerCodeNormalForm(code);
  Dealer = true;
  c_.TCB1->setChecked(false);
  c_.TCB1->hide();
  SaveSetupOrSay();
  c_.DCP1->hide();
  EnControls(true, TBusyHolder::Unlock);
  // Caption, dealer manual, height 457 centred on the screen, and the
  // dealer's buttons in place of the catalogue.
  DealerLayout();
}

void TDU3Rorevur::TCB1Click() {
  if (!PanelMayAct()) {
    // The box stays as it was until the workflow ends.
    c_.TCB1->setChecked(false);
    return;
  }
  CatalogueFilterOff();
  DealerCode = kNoDealerCode;
  c_.TCB1->setChecked(false);
  c_.TCB1->hide();
  if (Dealer) {
    Dealer = false;
    SaveSetupOrSay();
    EndUserLayout();
    // The dealer's transfer list and its staged copies go.
    if (DM) {
      EmptyMDB(DM->Export1, std::string(), true);
      AttachGrids();
    }
    EraseFolder(ZUQExport);
    c_.TB1->setEnabled(false);
    c_.TB3->setEnabled(false);
  } else {
    SaveSetupOrSay();
  }
  vcl::TApplication::ProcessMessages();
}

// The player's buttons: Play and Pause hold the window as the preview's
// holder, Stop gives the preview's hold back. The preview cannot take the
// lock from a workflow (the command is vetoed), nor give back one it does
// not hold.
void TDU3Rorevur::TMP1BtnClick(int Button, bool& DoDefault) {
  if (Button == btStop) {
    if (busy_.Busy() && !busy_.HeldBy(TBusyHolder::Preview))
      DoDefault = false;
    else
      EnControls(true, TBusyHolder::Preview);
    return;
  }
  if (!busy_.HeldBy(TBusyHolder::Preview) && !EnControls(false, TBusyHolder::Preview)) {
    DoDefault = false;
    return;
  }
  if (Button == btPlay && c_.TMP1->Mode() != mpPaused) {
    c_.TPB1->setValue(0);
    // A range of 0 to 0 would show a busy bar, not a position.
    c_.TPB1->setMaximum(static_cast<int>(std::clamp<int64_t>(c_.TMP1->Length(), 1, INT_MAX)));
  }
}

void TDU3Rorevur::TMP1Notify() {
  if (c_.TMP1->Mode() != mpStopped) return;
  EnControls(true, TBusyHolder::Preview);
  c_.TPB1->setValue(0);
}

void TDU3Rorevur::TMP1Timer() {
  if (c_.TMP1->Mode() != mpPlaying) return;
  c_.TPB1->setValue(static_cast<int>(std::clamp<int64_t>(c_.TMP1->Position(), 0, c_.TPB1->maximum())));
  c_.TPB1->repaint();
}

void TDU3Rorevur::About1Click() {
  const QStringList notes = AboutNotes();
  const QImage logo = LoadLogo(RemoveTrailingPathDelimiters(AppDir) + "/" + kLogoFile);
  vcl::TApplication::ProcessMessages();
  AboutDlg(QString(), QString(), QString::fromLatin1(kProgName), QString::fromLatin1(kCompanyName),
           QString::fromLatin1(kProgVersion), notes, logo);
}
