/*
 * Runs the dialogs behind a long database operation and its password question, all on the thread
 * that does the work. Progress reports reach the hook, which creates the wait dialog at the first
 * caption and then pumps the event loop. The show timer and the button clicks get their turn
 * there, and a click on Abort comes back as a flag read after the pumping. However the wait dialog
 * appears or disappears, its show and hide events do the disabling and enabling of the other
 * windows, paired through IsShown. The password dialogs are modal and live on the stack.
 */
#include "db/ui/ORVDialogs.h"

#include <QApplication>
#include <algorithm>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "db/query/ORVMainDatabase.h"
#include "platform/vcl/PasswordDialog.h"

namespace {

constexpr int ShowDelayMS = 500;
constexpr int ShowLimitPercent = 50;

}  // namespace

// --- Wait dialog -----------------------------------------------------------------------------------------

TfrmWait::TfrmWait(QWidget* parent) : vcl::TForm(parent) {
  // CustomizeWindowHint drops the default title bar buttons, so the window has a title but no
  // close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Please Wait..."));
  setAccessibleName(QStringLiteral("Please Wait..."));
  setCursor(Qt::WaitCursor);
  setFixedSize(312, 118);

  lMessage = new QLabel(QStringLiteral("Wait..."), this);
  lMessage->setGeometry(0, 0, 312, 49);
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);
  lMessage->setTextFormat(Qt::PlainText);

  pb = new QProgressBar(this);
  pb->setGeometry(16, 64, 281, 16);
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);
  pb->setAccessibleName(QStringLiteral("Progress"));

  btnCancel = new vcl::TButton(this);
  btnCancel->SetCaption(QStringLiteral("Abort"));
  btnCancel->setAccessibleName(QStringLiteral("Abort"));
  btnCancel->setGeometry(104, 89, 75, 25);
  btnCancel->SetDefault(true);
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject*) { btnCancelClick(); };

  btnBgMode = new vcl::TButton(this);
  btnBgMode->SetCaption(QStringLiteral("Background Mode"));
  btnBgMode->setAccessibleName(QStringLiteral("Background Mode"));
  btnBgMode->setGeometry(192, 88, 105, 25);
  btnBgMode->OnClick = [this](TObject*) { btnBgModeClick(); };

  ShowTimer = new QTimer(this);
  ShowTimer->setSingleShot(true);
  ShowTimer->setInterval(ShowDelayMS);
  connect(ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });
  vcl::CentreOnScreen(this);
}

// A dialog destroyed while showing must enable the other windows here, because the base destructor
// can no longer reach this class's hideEvent.
TfrmWait::~TfrmWait() {
  StopWatchingRestore();
  if (IsShown) FormHide();
}

void TfrmWait::Show(const QString& Message) {
  lMessage->setText(Message);
  Terminated = false;
  btnCancel->setFocus();
  // A dialog already on screen keeps the windows it disabled.
  if (!isVisible()) IsShown = false;
  // Starting a running timer restarts its full delay, so repeated calls put off the appearance.
  IsClosed = false;
  ShowTimer->start();
}

void TfrmWait::ShowNow() {
  if (IsClosed || InBackground || isVisible()) return;
  show();
  btnCancel->setFocus();
}

void TfrmWait::SetPosition(int Position) { pb->setValue(std::clamp(Position, 0, 100)); }

void TfrmWait::ShowFormOnTimer() {
  ShowTimer->stop();
  // The percentage is tested once, when the timer fires: at 50 the window appears, at 51 it stays
  // hidden until ShowNow or another Show.
  if (pb->value() <= ShowLimitPercent) ShowNow();
  QApplication::processEvents();
}

void TfrmWait::showEvent(QShowEvent* e) {
  vcl::TForm::showEvent(e);
  FormShow();
}

void TfrmWait::hideEvent(QHideEvent* e) {
  vcl::TForm::hideEvent(e);
  FormHide();
}

void TfrmWait::FormShow() {
  ShowTimer->stop();
  // A second show event must not rebuild the list: the windows are disabled by then, would be
  // skipped below, and would never be enabled again.
  if (IsShown) return;
  EActiveWindow = QApplication::activeWindow();
  // The class library's dialog also hooked the main window's messages
  // without handling any; nothing of that is observable, so it is left out.
  EWindowList.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Windows that are already disabled are left out, so FormHide does not enable something that
    // another part of the program had disabled.
    if (w == this || !w->isVisible() || !w->isEnabled()) continue;
    w->setEnabled(false);
    EWindowList.emplace_back(w);
  }
  IsShown = true;
}

void TfrmWait::FormHide() {
  ShowTimer->stop();
  if (!IsShown) return;
  // A window may have been destroyed while the dialog showed; its QPointer is then null.
  for (const QPointer<QWidget>& w : EWindowList)
    if (w) w->setEnabled(true);
  EWindowList.clear();
  if (EActiveWindow && EActiveWindow != this) EActiveWindow->activateWindow();
  IsShown = false;
}

// Only sets the flag. The dialog stays open until the operation sees it and the hook gets an empty
// caption.
void TfrmWait::btnCancelClick() { Terminated = true; }

void TfrmWait::btnBgModeClick() {
  // The program goes to the background; restoring any of its windows
  // brings the dialog back.
  hide();
  // The hide above has already enabled the windows through FormHide, so they are usable when the
  // user restores one.
  minimised_.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible()) continue;
    minimised_.emplace_back(w);
  }
  InBackground = true;
  for (const QPointer<QWidget>& w : minimised_) {
    w->installEventFilter(this);
    w->showMinimized();
  }
  QApplication::processEvents();
}

bool TfrmWait::eventFilter(QObject* watched, QEvent* e) {
  if (InBackground && e->type() == QEvent::WindowStateChange) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Minimising also sends this event, hence the test of the new state. Restore waits for the
    // event loop because it changes filters and windows while this event is still being delivered.
    // If several calls queue up, the first clears InBackground and the others return.
    if (w && !(w->windowState() & Qt::WindowMinimized)) QTimer::singleShot(0, this, [this] { Restore(); });
  }
  return vcl::TForm::eventFilter(watched, e);
}

void TfrmWait::Restore() {
  if (!InBackground) return;
  // The filters go first, so that showNormal below does not trigger another restore.
  StopWatchingRestore();
  for (const QPointer<QWidget>& w : minimised_)
    if (w && (w->windowState() & Qt::WindowMinimized)) w->showNormal();
  minimised_.clear();
  if (!IsClosed) Show(lMessage->text());
  QApplication::processEvents();
}

// Leaves minimised_ filled, since Restore and Close still walk it afterwards.
void TfrmWait::StopWatchingRestore() {
  InBackground = false;
  for (const QPointer<QWidget>& w : minimised_)
    if (w) w->removeEventFilter(this);
}

void TfrmWait::Close() {
  if (InBackground) {
    StopWatchingRestore();
    for (const QPointer<QWidget>& w : minimised_)
      if (w) w->showNormal();
    minimised_.clear();
  }
  ShowTimer->stop();
  hide();
  // Deletion waits for the event loop; until then this flag keeps ShowNow from bringing the window
  // back.
  IsClosed = true;
  deleteLater();
}

// --- Password dialog -------------------------------------------------------------------------------------

TORVPassDialog::TORVPassDialog(QWidget* parent) : vcl::TForm(parent) {
  setWindowTitle(QStringLiteral("Database authentication"));
  setAccessibleName(QStringLiteral("Database authentication"));
  setFixedSize(216, 118);

  lbName = new QLabel(this);
  lbName->setGeometry(8, 8, 193, 16);
  lbName->setAlignment(Qt::AlignCenter);
  lbName->setTextFormat(Qt::PlainText);

  Label1 = new QLabel(QStringLiteral("Password:"), this);
  Label1->move(8, 36);
  Label1->adjustSize();

  Pass = new QLineEdit(this);
  Pass->setGeometry(72, 32, 130, 21);
  Pass->setAccessibleName(QStringLiteral("Password"));
  vcl::SetStarMask(Pass);
  Label1->setBuddy(Pass);

  cbOk = new vcl::TButton(this);
  cbOk->SetCaption(QStringLiteral("OK"));
  cbOk->setAccessibleName(QStringLiteral("OK"));
  cbOk->setGeometry(8, 72, 75, 25);
  cbOk->SetDefault(true);
  cbOk->SetModalResult(vcl::mrOk);
  cbOk->OnClick = [this](TObject*) { cbOkClick(); };

  cbCancel = new vcl::TButton(this);
  cbCancel->SetCaption(QStringLiteral("Cancel"));
  cbCancel->setAccessibleName(QStringLiteral("Cancel"));
  cbCancel->setGeometry(128, 72, 75, 25);
  cbCancel->SetCancel(true);
  cbCancel->SetModalResult(vcl::mrCancel);

  vcl::CentreOnScreen(this);
  Pass->setFocus();
}

void TORVPassDialog::cbOkClick() {
  // FDataBase is null when the hook asks; AskPassword then reads the edit itself.
  if (FDataBase) FDataBase->FPassword = Pass->text().toStdString();
}

bool PasswordDialog(TORVDatabase* Database, const std::string& Name) {
  TORVPassDialog dialog(QApplication::activeWindow());
  dialog.Pass->clear();
  dialog.FDataBase = Database;
  dialog.lbName->setText(QString::fromStdString(Name));
  // The password has been stored by cbOkClick by the time this returns.
  return dialog.ShowModal() == vcl::mrOk;
}

// --- The program's user hook ----------------------------------------------------------------------------

ORVDialogUserHook::ORVDialogUserHook(QString title) : vcl::DialogUserHook(std::move(title)) {}

ORVDialogUserHook::~ORVDialogUserHook() {
  if (frmWait_) frmWait_->Close();
  // Close only queues the deletion, so the pointer is still set here; deleting the object also
  // discards its queued deletion.
  delete frmWait_.data();  // not later: the event loop may be gone
}

bool ORVDialogUserHook::AskPassword(const std::string& caption, const std::string& prompt, std::string& password) {
  if (prompt != ORVPasswordPrompt) return vcl::DialogUserHook::AskPassword(caption, prompt, password);
  TORVPassDialog dialog(QApplication::activeWindow());
  dialog.lbName->setText(QString::fromStdString(caption));
  if (dialog.ShowModal() != vcl::mrOk) return false;
  password = dialog.Pass->text().toStdString();
  return true;
}

void ORVDialogUserHook::Progress(const std::string& caption, int percentDone, bool& continueWork) {
  if (caption.empty()) {
    if (frmWait_) frmWait_->Close();
    // Cleared at once, so the next caption creates a new dialog even if the old one still awaits
    // deletion.
    frmWait_ = nullptr;
    return;
  }
  const QString message = QString::fromStdString(caption);
  if (!frmWait_) {
    frmWait_ = new TfrmWait();
    frmWait_->Show(message);
  } else if (frmWait_->lMessage->text() != message) {
    // Changes the label without calling Show, which would restart the timer and clear a pending
    // Abort.
    frmWait_->lMessage->setText(message);
  }
  // Set before the events run, so a timer firing there judges the current percentage.
  frmWait_->SetPosition(percentDone);
  QApplication::processEvents();
  // The pointer is tested again because the events just processed may have destroyed the dialog.
  // continueWork is never set to true here.
  if (frmWait_ && frmWait_->Terminated) continueWork = false;
}

void ORVDialogUserHook::ShowProgressNow() {
  if (frmWait_) frmWait_->ShowNow();
}
