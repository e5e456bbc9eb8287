// The database components' dialogs: the wait dialog TfrmWait of long
// database operations, the password dialog TORVPassDialog, and the
// program's user hook that shows them (ORVDialogUserHook).
//
// Wait dialog: Show(message) arms a 500 ms timer; the window appears then
// unless it was closed meanwhile or the progress is already past 50 %.
// ShowNow() shows it at once instead (a repair).
// While it shows, every other window of the program is disabled. Abort
// (also Enter and Escape) sets Terminated, which the operation reads at its
// next progress report. Background Mode hides it and minimises the
// program's windows; restoring one of them shows the dialog again (after
// the same 500 ms). Close() hides it and frees it: keep it in a QPointer,
// which is cleared with it.
//
// Password dialog: "Database authentication" with a masked edit ("*");
// PasswordDialog() stores the typed text in the database component's
// Password on OK and leaves it alone on Cancel or the close box.
//
// ORVDialogUserHook is the program's user hook (vcl::DialogUserHook) with
// the wait dialog for Progress and the password dialog for the database's
// password question (prompt ORVPasswordPrompt); other password questions
// keep the plain password query.
//
// Threads: user-interface thread only. Failure: nothing throws; a handler
// that raises is reported by the application's guard.
#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "platform/vcl/DialogUserHook.h"
#include "platform/vcl/Forms.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class TORVDatabase;

class TfrmWait : public vcl::TForm {
 public:
  explicit TfrmWait(QWidget* parent = nullptr);
  ~TfrmWait() override;

  // Sets the message and arms the timer; the window does not show yet.
  void Show(const QString& Message);
  // Shows the window now, without waiting for the timer; nothing while it
  // is closed or in background mode (restoring brings it back).
  void ShowNow();
  // The progress bar's position, 0..100.
  void SetPosition(int Position);
  // Hides the dialog, restores the program's windows and frees the dialog
  // (later, from the event loop).
  void Close();

  QLabel* lMessage;
  vcl::TButton* btnCancel;
  QProgressBar* pb;
  vcl::TButton* btnBgMode;
  QTimer* ShowTimer;

  std::vector<QPointer<QWidget>> EWindowList;  // disabled while the dialog shows
  QPointer<QWidget> EActiveWindow;
  bool IsShown = false;
  bool IsClosed = false;
  bool Terminated = false;
  bool InBackground = false;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ShowFormOnTimer();
  void FormShow();
  void FormHide();
  void btnCancelClick();
  void btnBgModeClick();
  void Restore();
  void StopWatchingRestore();

  std::vector<QPointer<QWidget>> minimised_;  // windows background mode minimised
};

class TORVPassDialog : public vcl::TForm {
 public:
  explicit TORVPassDialog(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Pass;
  vcl::TButton* cbOk;
  vcl::TButton* cbCancel;
  QLabel* lbName;
  TORVDatabase* FDataBase = nullptr;

 private:
  void cbOkClick();
};

// Asks for the password of `Database` with `Name` above the edit; true on
// OK (the database's Password then holds the typed text).
bool PasswordDialog(TORVDatabase* Database, const std::string& Name);

class ORVDialogUserHook : public vcl::DialogUserHook {
 public:
  explicit ORVDialogUserHook(QString title);
  ~ORVDialogUserHook() override;

  bool AskPassword(const std::string& caption, const std::string& prompt, std::string& password) override;
  // The wait dialog: a caption shows it (through Show) or changes its
  // message, the position follows, Abort answers continueWork = false, and
  // an empty caption closes it.
  void Progress(const std::string& caption, int percentDone, bool& continueWork) override;
  // Shows the open wait dialog at once (TfrmWait::ShowNow).
  void ShowProgressNow() override;

  TfrmWait* frmWait() const { return frmWait_; }

 private:
  QPointer<TfrmWait> frmWait_;
};
