/*
 * Opens the real modal dialogs and examines them from inside while they are running. TimedDlg and
 * AboutDlg block until they are closed, so each test queues a step with OnModal first and only
 * then calls the dialog. The step runs in the dialog's own event loop, finds child widgets by
 * object name, and presses a button unless the countdown is to do so. Findings come back through
 * locals captured by reference, which stay alive because the blocking call has not yet returned.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include "lib/controls/ABtn.h"
#include "lib/controls/ADialogs.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/tests/ControlsTestUtil.h"

namespace {

// Runs `step` on the modal dialog once it is shown.
void OnModal(std::function<void(QWidget*)> step) {
  // The timer must be running before the dialog blocks; it keeps ticking in the nested event loop
  // until a modal widget exists.
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, step] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      // Stopping first makes the step run once, even if it processes events itself. deleteLater is
      // needed because this lambda, which holds the step, belongs to the timer being removed.
      poll->stop();
      poll->deleteLater();
      step(w);
    }
  });
  poll->start(5);
}

// Returns nullptr when no descendant has both this object name and this type.
template <class T>
T* Child(QWidget* w, const char* name) {
  return w->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

TEST(TimedDlgTest, SizesItselfToTheTextAndTheCaption) {
  const QString msg = "Short\nA much longer second line of the message";
  // An ASSERT inside the lambda leaves only the lambda, so this flag tells the test body that the
  // step got through its checks.
  bool checked = false;
  OnModal([&](QWidget* dlg) {
    auto* label = Child<TALabel>(dlg, "Message");
    ASSERT_NE(label, nullptr);
    QFont bold = dlg->font();
    bold.setBold(true);
    const vcl::TRect text = vcl::MeasureText(bold, msg, Qt::AlignHCenter | Qt::TextExpandTabs);
    EXPECT_GE(dlg->width(), label->x() + text.Width() + 5);
    // A second lower bound that does not depend on the message: the caption's width plus 250.
    EXPECT_GE(dlg->width(), vcl::MeasureText(dlg->font(), "Error", 0).Width() + 250);
    EXPECT_EQ(dlg->windowTitle(), "Error");
    auto* ok = Child<TATimedBtn>(dlg, "DefaultButton");
    EXPECT_EQ(ok->Caption(), "&OK");
    EXPECT_EQ(ok->width(), 100);
    EXPECT_GE(dlg->height(), ok->y() + ok->height() + 5);
    checked = true;
    ok->click();
  });
  EXPECT_TRUE(TimedDlg(msg, Qt::AlignHCenter, dtError, 0));
  EXPECT_TRUE(checked);
}

TEST(TimedDlgTest, CountdownPressesYes) {
  // Holds each caption once per change, sampled every 20 ms. With 2 seconds the button goes from
  // "- 2" to "- 1" and is then pressed, without showing "- 0".
  QStringList captions;
  OnModal([&](QWidget* dlg) {
    auto* yes = Child<TATimedBtn>(dlg, "DefaultButton");
    // Owned by the dialog, so sampling ends before the button pointer can dangle.
    auto* watch = new QTimer(dlg);
    QObject::connect(watch, &QTimer::timeout, [yes, &captions] {
      if (captions.isEmpty() || captions.back() != yes->Caption()) captions << yes->Caption();
    });
    watch->start(20);
  });
  EXPECT_TRUE(TimedDlg("Carry on?", Qt::AlignLeft, dtQuestion, 2));
  EXPECT_EQ(captions, (QStringList{"&Yes - 2", "&Yes - 1"}));
}

TEST(TimedDlgTest, NoAnswersFalse) {
  OnModal([](QWidget* dlg) { Child<TABtn>(dlg, "NoButton")->click(); });
  EXPECT_FALSE(TimedDlg("Delete?", Qt::AlignLeft, dtQuestion, 0));
  OnModal([](QWidget* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); });  // Escape presses No
  EXPECT_FALSE(TimedDlg("Delete?", Qt::AlignLeft, dtQuestion, 0));
}

TEST(TimedDlgTest, EscapeLeavesAnOkDialogOpenAndMarkupStaysText) {
  // Without a No button Escape has nothing to press, so the step must still click OK to end the
  // call.
  bool openAfterEscape = false;
  QString shown;
  OnModal([&](QWidget* dlg) {
    QTest::keyClick(dlg, Qt::Key_Escape);
    openAfterEscape = dlg->isVisible();
    shown = Child<TALabel>(dlg, "Message")->Caption();
    EXPECT_EQ(Child<TALabel>(dlg, "Message")->textFormat(), Qt::PlainText);
    Child<TATimedBtn>(dlg, "DefaultButton")->click();
  });
  EXPECT_TRUE(TimedDlg("<b>x</b>", Qt::AlignLeft, dtInformation, 0));
  EXPECT_TRUE(openAfterEscape);
  EXPECT_EQ(shown, "<b>x</b>");
}

// File names in questions and messages keep their "&": it is drawn, read
// out and measured as a character.
TEST(TimedDlgTest, AnAmpersandIsACharacterNotAnAccelerator) {
  // "&&&" is the hardest case: under mnemonic rules a doubled ampersand draws as one, so the label
  // would come out too narrow.
  for (const QString& msg : {QStringLiteral("Replace \"Rock & Roll.mp3\"?"), QStringLiteral("Erase Q&A: what?.mp3"),
                            QStringLiteral("&&&")}) {
    SCOPED_TRACE(msg.toStdString());
    OnModal([&](QWidget* dlg) {
      auto* label = Child<TALabel>(dlg, "Message");
      EXPECT_FALSE(label->ShowAccelChar());
      EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), msg);
      // The label is as wide as the text with every "&" in it.
      QFont bold = dlg->font();
      bold.setBold(true);
      EXPECT_GE(label->width(), QFontMetrics(bold).horizontalAdvance(msg));
      Child<TABtn>(dlg, "NoButton")->click();
    });
    EXPECT_FALSE(TimedDlg(msg, Qt::AlignLeft, dtQuestion, 0));
  }
}

TEST(TimedDlgTest, HugeAndControlCharacterTextsDoNotHang) {
  OnModal([](QWidget* dlg) { Child<TATimedBtn>(dlg, "DefaultButton")->click(); });
  EXPECT_TRUE(TimedDlg(QString(100000, 'x') + "\x01\x1b[31m\r\n<script>", Qt::AlignLeft, dtWarning, 0));
}

TEST(AboutDlgTest, LinkOnlyWithAnAddress) {
  controls_test::LinkCatcher catcher;
  // Starts as true so that the check below fails if the step never ran.
  bool hadLink = true;
  OnModal([&](QWidget* dlg) {
    hadLink = Child<TALinkLabel>(dlg, "Link") != nullptr;
    EXPECT_EQ(Child<TALabel>(dlg, "ProgName")->Caption(), "KV-58 DU3 Rorevur");
    EXPECT_EQ(Child<QPlainTextEdit>(dlg, "Notes")->toPlainText(), "Qt 6: LGPL-3.0\nzlib: zlib licence");
    dlg->findChild<TABtn*>()->click();
  });
  EXPECT_TRUE(AboutDlg("", "", "KV-58 DU3 Rorevur", "ZUQ Vorlix", "1.00",
                       {"Qt 6: LGPL-3.0", "zlib: zlib licence"}, QImage()));
  EXPECT_FALSE(hadLink);

  OnModal([&](QWidget* dlg) {
    auto* link = Child<TALinkLabel>(dlg, "Link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Caption(), "kv58.example");
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
    dlg->findChild<TABtn*>()->click();
  });
  // The link shows the second argument and opens the first.
  AboutDlg("https://kv58.example/", "kv58.example", "P", "C", "1", {}, QImage());
  EXPECT_EQ(catcher.opened, QStringList{"https://kv58.example/"});
}
