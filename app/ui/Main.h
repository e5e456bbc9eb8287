// TDU3Rorevur, the program's main window: a fixed-size window whose
// components sit at absolute positions in a client area of 655 x 701
// (end-user mode) or 655 x 390 (dealer mode), with the menu "Manuals" and
// "About". Every control carries its component name as object name and
// accessible name.
//
// Life cycle: the constructor is FormCreate (folders and defaults through
// GetSetupInfo). The first show opens the catalogue of the data module (DM,
// which must exist by then) before the window appears; a folder or
// catalogue failure (a second running copy holds the catalogue) then shows
// its message for 10 seconds with no window behind it, closes the window
// and leaves it hidden; nothing else runs. The first activation runs once,
// from a queued call after the first show: it reads the settings, lays the
// window out for its mode, adds the factory hold messages, filters the
// catalogue and starts the drive polling and the update check.
// Closing (FormClose) closes the player, detaches the grids and hands a
// downloaded installer to the Opener; destruction is FormDestroy.
//
// Busy lock: EnControls(false, holder) takes the window's lock for one
// workflow and disables its controls; EnControls(true, holder) gives it
// back and enables them, and does nothing when another holder has it.
// While it is held: drops are refused, a drive change sets only USBDrive,
// the drive label and the LED, the player and the panels cannot take or
// give back the lock, panels do not open, and a close request waits until
// the holder gives the lock back (the preview and the setup and unlock
// panels, which hold no work under way, give it up to the close).
//
// The workflows (the command line, drops, a stick chosen, the panels, the
// transfer, the customer ZIP, the update check) are the protected virtual
// functions below, grouped by the source file that holds them; tests
// override them to watch or replace one.
//
// Ownership: widgets by Qt parents; the seams are shared with the caller;
// the data module is not owned (global DM). Threads: the user-interface
// thread. Failure: handlers run inside the application's guard.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/BusyLock.h"
#include "app/core/IntakeRules.h"
#include "app/ui/Seams.h"
#include "lib/util/ASecurity.h"
#include "platform/vcl/Controls.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTimer;
class TABtn;
class TADBGrid;
class TADriveComboBox;
class TAEdit;
class TALabel;
class TALed;
class TAMediaPlayer;
class TASpinBtns;
namespace appcore {
struct TPrompt;
}
namespace drives {
class DriveService;
}
namespace vcl {
class TButton;
class TPanel;
}

// A picture that reports double clicks (TI1, TI2), inside the guard.
class TImage : public QLabel {
 public:
  explicit TImage(QWidget* parent) : QLabel(parent) {}
  std::function<void()> OnDblClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent*) override;
};

class TDU3Rorevur : public QMainWindow {
 public:
  // The outer width, fixed in both modes, and the client area's width.
  static constexpr int kWidth = 679;
  static constexpr int kClientWidth = 655;
  static constexpr int kEndUserHeight = 768;
  static constexpr int kDealerHeight = 457;
  static constexpr int kEndUserClientHeight = 701;
  static constexpr int kDealerClientHeight = 390;

  explicit TDU3Rorevur(app::TSeams Seams = app::TSeams::Default(), QWidget* Parent = nullptr);
  ~TDU3Rorevur() override;

  // The first activation's work (once; later calls do nothing).
  void FormActivate();
  // Takes (false) or gives back (true) the busy lock for `Holder` and sets
  // the controls; false when another holder has the lock.
  bool EnControls(bool Value, appcore::TBusyHolder Holder);
  const appcore::TBusyLock& BusyLock() const { return busy_; }

  // The layouts of the two modes: caption, height, the dealer manual's menu
  // entry and the panels of the mode.
  void DealerLayout();
  void EndUserLayout();
  // The layout of the mode in Dealer.
  void ModeLayout();

  // The outer height of the current layout and the client area's size.
  int OuterHeight() const { return outerHeight_; }
  QWidget* ClientArea() const { return client_; }

  bool Initialising() const { return FInit; }
  bool Loading() const { return FLoading; }
  bool StartClose() const { return FStartClose; }
  const std::string& StartError() const { return StartErr; }
  // The progress panel's caption, in the largest face that fits it.
  void SetProgressCaption(const QString& Caption);
  // Set by the update check when an installer was downloaded.
  void SetForceUpdate(const std::string& NewProg);

  app::TSeams& Seams() { return seams_; }

  // The components that tests and the window's helpers reach, by the names
  // they carry as object and accessible names (the captions and labels
  // that nothing outside the window changes have none). The window owns
  // them (Qt parents).
  TImage* TI1() const { return c_.TI1; }
  TImage* TI2() const { return c_.TI2; }
  TALed* USBLED() const { return c_.USBLED; }
  TALabel* USBDriveLabel() const { return c_.USBDriveLabel; }
  TALabel* ALabel2() const { return c_.ALabel2; }
  TADriveComboBox* USBCB() const { return c_.USBCB; }
  TALabel* ALabel3() const { return c_.ALabel3; }
  TALabel* ALabel4() const { return c_.ALabel4; }
  TALabel* ALabel6() const { return c_.ALabel6; }
  vcl::TButton* TB1() const { return c_.TB1; }
  vcl::TButton* TB3() const { return c_.TB3; }
  QCheckBox* TCB1() const { return c_.TCB1; }
  TAMediaPlayer* TMP1() const { return c_.TMP1; }
  QProgressBar* TPB1() const { return c_.TPB1; }
  vcl::TPanel* DP1() const { return c_.DP1; }
  vcl::TButton* DB1() const { return c_.DB1; }
  vcl::TButton* DB2() const { return c_.DB2; }
  TADBGrid* DDBG1() const { return c_.DDBG1; }
  vcl::TPanel* CP1() const { return c_.CP1; }
  vcl::TButton* CB1() const { return c_.CB1; }
  vcl::TButton* CB4() const { return c_.CB4; }
  TASpinBtns* CSB1() const { return c_.CSB1; }
  TADBGrid* CDBG1() const { return c_.CDBG1; }
  vcl::TPanel* DCP1() const { return c_.DCP1; }
  TAEdit* DCE1() const { return c_.DCE1; }
  vcl::TButton* DCB1() const { return c_.DCB1; }
  vcl::TButton* DCB2() const { return c_.DCB2; }
  vcl::TPanel* APP1() const { return c_.APP1; }
  TAEdit* APE1() const { return c_.APE1; }
  TABtn* APB1() const { return c_.APB1; }
  TABtn* APB2() const { return c_.APB2; }
  vcl::TPanel* UCPanel1() const { return c_.UCPanel1; }
  QPlainTextEdit* Memo2() const { return c_.Memo2; }
  QProgressBar* UCPB1() const { return c_.UCPB1; }
  vcl::TPanel* SetupPanel() const { return c_.SetupPanel; }
  QLineEdit* SPE1() const { return c_.SPE1; }
  QLineEdit* SPE2() const { return c_.SPE2; }
  TAEdit* SPE3() const { return c_.SPE3; }
  QLineEdit* SPE4() const { return c_.SPE4; }
  TABtn* SPB1() const { return c_.SPB1; }
  TABtn* SPB2() const { return c_.SPB2; }
  vcl::TPanel* IP() const { return c_.IP; }
  QLabel* IPL1() const { return c_.IPL1; }
  QPlainTextEdit* IPM() const { return c_.IPM; }
  QProgressBar* PBI() const { return c_.PBI; }
  QStatusBar* SBI() const { return c_.SBI; }
  QTimer* Timer1() const { return c_.Timer1; }
  QMenu* Manual1() const { return c_.Manual1; }
  QAction* KV58Manual1() const { return c_.KV58Manual1; }
  QAction* DU3RorevurManual1() const { return c_.DU3RorevurManual1; }
  QAction* DU3RorevurDealerManual1() const { return c_.DU3RorevurDealerManual1; }
  QAction* About1() const { return c_.About1; }

 protected:
  // Workflows, wired to their controls; each runs inside the guard, and
  // the busy lock has been honoured before it is called. Each group lives
  // in its own source file, named beside it.
  //
  // MP3 intake, the catalogue and the transfer list (MainIntake.cpp).
  // Tests FileName and adds it to the catalogue or, with AddToExport, to
  // the transfer list (the import of a customer ZIP calls it too).
  void AddMP3(const std::string& FileName, bool AddToExport);
  // The dealer code in FileName's title (10 characters, else empty), and
  // the window's dealer code written into it (a message when that fails);
  // both close the preview player first, which may hold the file.
  std::string GetTitle(const std::string& FileName);
  void SetTitle(const std::string& FileName);
  // The command line, once, from the first activation.
  virtual void HandleCommandLine();
  // The program's arguments without its own name.
  virtual std::vector<std::string> CommandLineParams() const;
  // Dropped files, while the window is not busy.
  virtual void WMDropFiles(const QStringList& Files);
  // A drive was chosen or removed while the window is not busy (after
  // USBDrive, the label and the LED were set).
  virtual void DriveChanged();
  virtual void DB1Click();
  virtual void DB2Click();
  virtual void CB1Click();
  virtual void CB4Click();
  virtual void CSB1UpClick();
  virtual void DDBG1CellClick();
  virtual void DDBG1KeyUp(int& Key, vcl::TShiftState Shift);
  virtual void CDBG1CellClick();
  // The customer ZIP (MainCustomerZip.cpp).
  virtual void TB3Click();
  // The window's one import entry point (the command line, drops, "Add New
  // MP3s" and a stick call it): the variant's steps around the import,
  // under the busy lock.
  virtual void ImportCustomerZip(const std::string& ZipFileName, appcore::TImportVariant Variant);
  // "Transfer MP3s" (MainTransfer.cpp).
  virtual void TB1Click();
  // The update check, 50 ms after the first activation, and the FTP setup
  // panel (MainUpdate.cpp).
  virtual void Timer1Timer();
  virtual void ALabel2DblClick();
  virtual void SPB1Click();
  virtual void SPB2Click();
  // Dealer code and mode switch, unlock panels, the preview player and
  // About (MainDealer.cpp). The double clicks open panels (not while busy).
  virtual void TI1DblClick();
  virtual void TI2DblClick();
  virtual void TCB1Click();
  virtual void DCE1Change();
  virtual void DCB1Click();
  virtual void DCB2Click();
  virtual void APB1Click();
  virtual void APB2Click();
  virtual void TMP1Notify();
  virtual void TMP1Timer();
  virtual void About1Click();
  // The manuals (MainManuals.cpp).
  virtual void KV58Manual1Click();
  virtual void DU3RorevurManual1Click();
  virtual void DU3RorevurDealerManual1Click();

  // The catalogue's first row's properties in ALabel3, ALabel4, ALabel6.
  void ShowFirstRowProperties();
  // Attaches both grids to their sources; they show VIEWNAME only.
  void AttachGrids();
  void DetachGrids();
  // A workflow begins: the panel a complete transfer left in view goes at
  // once, and the status line with how that transfer ended.
  void TakeProgressPanel();
  // Attaches one grid (CDBG1 or DDBG1) to its source.
  void AttachGrid(TADBGrid* Grid);

  void setVisible(bool Visible) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void CreateComponents();
  void CreateMenu();
  void WireEvents();
  // Registers (or not) the window for dropped files.
  void DragAcceptFiles(bool Accept);
  void FormCreate();
  void FormClose();
  void FormDestroy();
  void USBCBChange();
  void TMP1BtnClick(int Button, bool& DoDefault);
  void SetHeight(int OuterHeight, int ClientHeight);
  void CentreOnScreen();
  // The start-up steps that can fail: the folder set-up's result and the
  // catalogue's opening, once; false when start-up has ended.
  bool OpenForStart();
  // Ends start-up: shows a failure for 10 seconds and closes the window.
  void FailStart(const std::string& Message);
  bool TransferListHasRows() const;
  bool CatalogueHasRows() const;
  // "Remove MP3" may remove the current catalogue row: it names a file
  // that is not one of the factory hold messages.
  bool CatalogueRowRemovable() const;

  // The helpers of the workflow files.
  // MainIntake.cpp:
  // Shows an intake message; false only when a question was answered No.
  bool Ask(const appcore::TPrompt& Prompt);
  // The catalogue's dealer filter: off, then on for a dealer code that is
  // set (with EndUserOnly: in end-user mode only).
  void DealerFilter(bool EndUserOnly);
  // TB1 (rows and a stick) and TB3 (rows).
  void ButtonRule();
  // Tests FileName and writes its copies and rows: the catalogue's
  // (Catalogue) and the transfer list's (Transfer).
  void AddFile(const std::string& FileName, bool Catalogue, bool Transfer);
  drives::DriveService& Drives();
  // MainDealer.cpp:
  // Whether the panels' buttons may act: the lock is free or held by the
  // unlock panels themselves.
  bool PanelMayAct() const;
  // Centres a panel in the window and brings it to the front.
  void CentrePanel(QWidget* Panel);
  // The dealer-code panel with the current code.
  void ShowDealerCodePanel();
  // The password panel, asking for the pass phrase (Pass) or the code;
  // it takes the busy lock as the unlock holder.
  void ShowPasswordPanel(bool Pass);
  // SaveSetup; a failure is shown.
  void SaveSetupOrSay();
  void CatalogueFilterOff();
  // MainManuals.cpp:
  // Sets PDF to FileName and shows the manuals window, modally.
  void ShowManual(const char* FileName);

  // Every component, created by CreateComponents and CreateMenu.
  struct TComponents {
    TImage* TI1 = nullptr;
    TImage* TI2 = nullptr;
    TALed* USBLED = nullptr;
    TALabel* ALabel1 = nullptr;
    TALabel* USBDriveLabel = nullptr;
    TALabel* ALabel2 = nullptr;
    TADriveComboBox* USBCB = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    TALabel* ALabel3 = nullptr;
    TALabel* ALabel4 = nullptr;
    TALabel* ALabel6 = nullptr;
    vcl::TButton* TB1 = nullptr;
    vcl::TButton* TB3 = nullptr;
    QCheckBox* TCB1 = nullptr;
    TAMediaPlayer* TMP1 = nullptr;
    QProgressBar* TPB1 = nullptr;
    vcl::TPanel* DP1 = nullptr;
    QLabel* Label1 = nullptr;
    vcl::TButton* DB1 = nullptr;
    vcl::TButton* DB2 = nullptr;
    TADBGrid* DDBG1 = nullptr;
    vcl::TPanel* CP1 = nullptr;
    QLabel* Label2 = nullptr;
    vcl::TButton* CB1 = nullptr;
    vcl::TButton* CB4 = nullptr;
    TASpinBtns* CSB1 = nullptr;
    TADBGrid* CDBG1 = nullptr;
    vcl::TPanel* DCP1 = nullptr;
    QLabel* Label3 = nullptr;
    TAEdit* DCE1 = nullptr;
    vcl::TButton* DCB1 = nullptr;
    vcl::TButton* DCB2 = nullptr;
    vcl::TPanel* APP1 = nullptr;
    TALabel* ALabel7 = nullptr;
    TAEdit* APE1 = nullptr;
    TABtn* APB1 = nullptr;
    TABtn* APB2 = nullptr;
    vcl::TPanel* UCPanel1 = nullptr;
    TALabel* ALabel5 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QProgressBar* UCPB1 = nullptr;
    vcl::TPanel* SetupPanel = nullptr;
    QLineEdit* SPE1 = nullptr;
    QLineEdit* SPE2 = nullptr;
    TAEdit* SPE3 = nullptr;
    QLineEdit* SPE4 = nullptr;
    TABtn* SPB1 = nullptr;
    TABtn* SPB2 = nullptr;
    vcl::TPanel* IP = nullptr;
    QLabel* IPL1 = nullptr;
    QPlainTextEdit* IPM = nullptr;
    QProgressBar* PBI = nullptr;
    QStatusBar* SBI = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* Manual1 = nullptr;
    QAction* KV58Manual1 = nullptr;
    QAction* DU3RorevurManual1 = nullptr;
    QAction* DU3RorevurDealerManual1 = nullptr;
    QAction* About1 = nullptr;
  };
  TComponents c_;
  app::TSeams seams_;
  TASecurity security_;
  appcore::TBusyLock busy_;
  QWidget* client_ = nullptr;
  int outerHeight_ = kEndUserHeight;
  // Hides the progress panel that a complete transfer left in view, unless
  // a workflow holds the window by then; a workflow that starts before
  // takes the panel at once (EnControls).
  QTimer* panelHide_ = nullptr;

  bool FInit = true;
  bool FLoading = true;
  bool FStartClose = false;
  std::string StartErr;
  bool FForceUpdate = false;
  std::string FNewProg;
  bool FPass = false;
  bool activationQueued_ = false;
  bool catalogueOpened_ = false;
  bool closeRequested_ = false;
  bool closed_ = false;
};
