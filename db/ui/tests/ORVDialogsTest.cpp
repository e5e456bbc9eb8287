// The wait and password dialogs on Qt's offscreen platform, alone and as
// the program's user hook.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/ui/ORVDialogs.h"
#include "platform/testing/TestSupport.h"

namespace {

// Past the 500 ms of the wait dialog, with room for a loaded machine.
constexpr int PastShowDelayMS = 800;

// Runs `act` on the modal dialog once it is shown.
void WhenShown(std::function<void(QWidget*)> act) {
  // The zero timer fires only when an event loop runs, and here that is the loop of the modal
  // dialog itself. WhenShown must therefore be called before the call that opens the dialog, since
  // that call blocks until the dialog is answered.
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    act(dialog);
  });
}

// Deferred deletion only posts an event, and a test body runs outside any exec() loop that would
// deliver it. The null receiver covers the pending deletions of all objects.
void FreeClosedDialogs() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A dialog that records whether it ever showed.
struct WaitDialog {
  // The lambda holds `this`, so the dialog and its timer must not outlive this struct; the
  // destructor closes the dialog and delivers its deletion first.
  WaitDialog() : dialog(new TfrmWait) {
    QObject::connect(dialog->ShowTimer, &QTimer::timeout, [this] { fired = true; });
  }
  ~WaitDialog() {
    // A test may have closed and freed the dialog already, in which case the QPointer is null.
    if (dialog) dialog->Close();
    FreeClosedDialogs();
  }
  QPointer<TfrmWait> dialog;
  // Set when the timer runs out, which is not the same as being shown: past 50 % the timer fires
  // and the dialog stays hidden.
  bool fired = false;
};

TEST(WaitDialog, LayoutAndTheHalfSecondRule) {
  {
    WaitDialog w;
    EXPECT_EQ(w.dialog->windowTitle(), "Please Wait...");
    EXPECT_EQ(w.dialog->size(), QSize(312, 118));
    EXPECT_EQ(w.dialog->lMessage->text(), "Wait...");
    EXPECT_EQ(w.dialog->btnCancel->text(), "Abort");
    EXPECT_EQ(w.dialog->btnCancel->geometry(), QRect(104, 89, 75, 25));
    EXPECT_TRUE(w.dialog->btnCancel->Default());
    EXPECT_TRUE(w.dialog->btnCancel->Cancel());
    EXPECT_EQ(w.dialog->btnBgMode->text(), "Background Mode");
    EXPECT_EQ(w.dialog->pb->geometry(), QRect(16, 64, 281, 16));
    EXPECT_TRUE(w.dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    // Closed within the half second: never shown.
    w.dialog->Show("Copying table");
    // 100 ms here and 700 ms after Close make 800 ms, so a timer still running would have fired by
    // the time `fired` is checked.
    QTest::qWait(100);
    w.dialog->Close();
    QTest::qWait(PastShowDelayMS - 100);
    EXPECT_FALSE(w.fired);
  }
  {
    // Past 50 % when the half second is over: not shown.
    WaitDialog w;
    w.dialog->Show("Copying table");
    // 51 is the first whole percentage past the limit. The next test stops at 50 and does get its
    // dialog, so the two together fix the boundary.
    w.dialog->SetPosition(51);
    QTest::qWait(PastShowDelayMS);
    EXPECT_TRUE(w.fired);
    EXPECT_FALSE(w.dialog->isVisible());
  }
}

TEST(WaitDialog, ShowsDisablesTheOtherWindowsAndFreesItself) {
  QWidget main;
  main.show();
  WaitDialog w;
  w.dialog->Show("Copying table");
  w.dialog->SetPosition(50);
  QTest::qWait(PastShowDelayMS);
  ASSERT_TRUE(w.dialog->isVisible());
  EXPECT_FALSE(main.isEnabled());
  EXPECT_EQ(w.dialog->lMessage->text(), "Copying table");

  // Abort and Escape ask the operation to stop; the dialog stays.
  w.dialog->btnCancel->click();
  EXPECT_TRUE(w.dialog->Terminated);
  // Show on a dialog that is already open clears the earlier request to stop, so that Escape can
  // be tested from a fresh state.
  w.dialog->Show("Again");
  EXPECT_FALSE(w.dialog->Terminated);
  QTest::keyClick(w.dialog, Qt::Key_Escape);
  EXPECT_TRUE(w.dialog->Terminated);
  EXPECT_TRUE(w.dialog->isVisible());

  w.dialog->Close();
  // The other windows come back with Close itself, before the deferred deletion runs.
  EXPECT_TRUE(main.isEnabled());
  FreeClosedDialogs();
  EXPECT_TRUE(w.dialog.isNull());  // the owner's pointer goes with it
}

TEST(WaitDialog, BackgroundModeAndRestore) {
  QWidget main;
  main.show();
  WaitDialog w;
  w.dialog->Show("Repairing");
  QTest::qWait(PastShowDelayMS);
  ASSERT_TRUE(w.dialog->isVisible());
  w.dialog->btnBgMode->click();
  EXPECT_FALSE(w.dialog->isVisible());
  EXPECT_TRUE(main.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(main.isEnabled());
  EXPECT_FALSE(w.dialog->Terminated);  // the operation goes on
  // Restoring the main window is what brings the dialog back; no call on the dialog is made. The
  // wait gives it time to appear, and it then disables the main window again.
  main.showNormal();
  QTest::qWait(PastShowDelayMS);
  EXPECT_TRUE(w.dialog->isVisible());
  EXPECT_FALSE(main.isEnabled());
}

TEST(WaitDialog, TheUserHookDrivesIt) {
  ORVDialogUserHook hook("KV-58 DU3 Rorevur");
  bool go = true;
  hook.Progress("Copying table", 0, go);
  // A QPointer, because the hook lets go of the dialog later and the test still has to see it
  // destroyed.
  QPointer<TfrmWait> dialog = hook.frmWait();
  ASSERT_FALSE(dialog.isNull());
  hook.Progress("Copying table", 10, go);
  EXPECT_EQ(dialog->pb->value(), 10);
  QTest::qWait(PastShowDelayMS);
  EXPECT_TRUE(dialog->isVisible());
  dialog->btnCancel->click();
  // The click alone does not reach the operation: `go` turns false in the next Progress call,
  // which passes the request on to the caller.
  hook.Progress("Copying table", 20, go);
  EXPECT_FALSE(go);
  // An empty text ends the operation. The hook forgets its dialog at once, while the object itself
  // lives until the deferred deletion is delivered.
  hook.Progress("", 0, go);
  EXPECT_EQ(hook.frmWait(), nullptr);
  FreeClosedDialogs();
  EXPECT_TRUE(dialog.isNull());
}

// A repair asks for its dialog at once; every other operation keeps the
// half second. Background Mode is not undone by the repair's next report.
TEST(WaitDialog, ShownAtOnceWhenTheOperationAsks) {
  QWidget main;
  main.show();
  ORVDialogUserHook hook("KV-58 DU3 Rorevur");
  bool go = true;
  hook.Progress("Compacting Database...", 0, go);
  QPointer<TfrmWait> dialog = hook.frmWait();
  ASSERT_FALSE(dialog.isNull());
  QTest::qWait(100);
  EXPECT_FALSE(dialog->isVisible()) << "not before the half second";
  // The empty text is what closes the dialog, whatever the position: the test above ends with 0,
  // this one with 100.
  hook.Progress("", 100, go);
  FreeClosedDialogs();

  hook.Progress("Repairing Database...", 0, go);
  // Comes after Progress because that call creates the dialog; without one, ShowProgressNow does
  // nothing, as the end of this test checks.
  hook.ShowProgressNow();
  dialog = hook.frmWait();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(main.isEnabled());
  hook.ShowProgressNow();
  // The 50 % rule decides only whether a waiting dialog appears. It does not hide one already on
  // screen, so 80 changes nothing here.
  hook.Progress("Repairing Database...", 80, go);
  EXPECT_TRUE(dialog->isVisible()) << "past 50 % it stays";
  EXPECT_TRUE(go);

  dialog->btnBgMode->click();
  hook.ShowProgressNow();
  hook.Progress("Repairing Database...", 90, go);
  EXPECT_FALSE(dialog->isVisible()) << "background mode holds";
  main.showNormal();
  QTest::qWait(PastShowDelayMS);
  hook.ShowProgressNow();
  EXPECT_TRUE(dialog->isVisible()) << "restored";

  hook.Progress("", 100, go);
  EXPECT_TRUE(main.isEnabled());
  hook.ShowProgressNow();  // no dialog: nothing
  EXPECT_EQ(hook.frmWait(), nullptr);
  FreeClosedDialogs();
  EXPECT_TRUE(dialog.isNull());
}

// Set up and torn down in the constructor and destructor, so databases local to a test body are
// destroyed before ORVMainFinalization runs.
struct PasswordDialogTest : ::testing::Test {
  PasswordDialogTest() { ORVMainInitialization(); }
  ~PasswordDialogTest() override { ORVMainFinalization(); }
};

TEST_F(PasswordDialogTest, OkStoresThePasswordCancelKeepsIt) {
  TORVDatabase db;
  db.FPassword = "old";
  WhenShown([](QWidget* dialog) {
    auto* form = dynamic_cast<TORVPassDialog*>(dialog);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Database authentication");
    EXPECT_EQ(form->size(), QSize(216, 118));
    EXPECT_EQ(form->Label1->text(), "Password:");
    EXPECT_EQ(form->lbName->text(), "mp3s");
    EXPECT_EQ(form->Pass->text(), "");
    EXPECT_EQ(form->Pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->Pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, form->Pass), '*');
    EXPECT_TRUE(form->cbOk->Default());
    QTest::keyClicks(form->Pass, "secret");
    form->cbOk->click();
  });
  EXPECT_TRUE(PasswordDialog(&db, "mp3s"));
  EXPECT_EQ(db.FPassword, "secret");

  // The typed text must be dropped on Cancel. The password is compared only after the close box
  // has been tried as well, so one check at the end covers both ways out.
  WhenShown([](QWidget* dialog) {
    auto* form = dynamic_cast<TORVPassDialog*>(dialog);
    QTest::keyClicks(form->Pass, "typed");
    form->cbCancel->click();
  });
  EXPECT_FALSE(PasswordDialog(&db, ""));
  WhenShown([](QWidget* dialog) {
    QTest::keyClicks(dynamic_cast<TORVPassDialog*>(dialog)->Pass, "typed");
    dialog->close();  // the close box
  });
  EXPECT_FALSE(PasswordDialog(&db, ""));
  EXPECT_EQ(db.FPassword, "secret");
}

TEST_F(PasswordDialogTest, TheDatabaseAsksThroughTheUserHook) {
  kv58test::TempDir dir;
  {
    // The creating database lives in its own scope and is gone before a second object opens the
    // same file.
    TORVDatabase create;
    create.SetDatabaseName("mp3s");
    create.SetDatabaseFileName(dir / "mp3s1.orv");
    create.FPassword = "secret";
    create.CreateDatabase();
  }
  ORVDialogUserHook hook("KV-58 DU3 Rorevur");
  rtl::UserHook* previous = rtl::SetUserHook(&hook);
  TORVDatabase db;
  db.SetDatabaseName("mp3s");
  db.SetDatabaseFileName(dir / "mp3s1.orv");
  int asked = 0;
  // A named std::function, since a lambda held in `auto` could not refer to itself. The first call
  // raises `asked` to 1, types "wrong" and queues itself for the next dialog; the second raises it
  // to 2, types "secret" and queues nothing.
  std::function<void(QWidget*)> answer = [&](QWidget* dialog) {
    auto* form = dynamic_cast<TORVPassDialog*>(dialog);
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(form->Pass, ++asked == 1 ? "wrong" : "secret");
    form->cbOk->click();
    if (asked == 1) WhenShown(answer);
  };
  WhenShown(answer);
  db.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(db.FPassword, "secret");
  db.Close();

  // Other password questions keep the plain query.
  WhenShown([](QWidget* dialog) {
    // A null cast is the expected result: this question must not come up in the database's own
    // password form.
    EXPECT_EQ(dynamic_cast<TORVPassDialog*>(dialog), nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Password for \"a.txt\"");
    dialog->close();
  });
  std::string password;
  EXPECT_FALSE(hook.AskPassword("Password for \"a.txt\"", "Enter password: ", password));
  // The hook is a local object, so the earlier one has to be back in place before it is destroyed.
  rtl::SetUserHook(previous);
}

}  // namespace
