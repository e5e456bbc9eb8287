// The dialogs behind the libraries' questions: the password query and the
// multi-answer message boxes of the ZIP library's events.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "platform/vcl/DialogUserHook.h"
#include "platform/vcl/PasswordDialog.h"

namespace {

// Runs `act` on the modal dialog once it is shown.
void WhenShown(std::function<void(QWidget*)> act) {
  // The call that opens the dialog blocks, so this must be queued before it; the dialog's own
  // event loop then runs the callback. The callback has to close the dialog, or the blocked call
  // does not return.
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    act(dialog);
  });
}

// Compares without the "&" that marks a shortcut key, working on a copy of the button's text.
// Gives null when no button matches.
QPushButton* ButtonWithText(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

TEST(Dialogs, PasswordQueryIsLaidOutInDialogUnitsAndMasksWithStars) {
  QString value = QStringLiteral("old");
  WhenShown([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Password for \"a.txt\"");
    QFontMetrics metrics(dialog->font());
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the font height. With an average of 8 and a height of 16 pixels, 180 by 63 units
    // make 360 by 126 pixels; adding 0.5 before the cast rounds to the nearest pixel.
    double average = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    EXPECT_EQ(dialog->width(), static_cast<int>(180 * average / 4 + 0.5));
    EXPECT_EQ(dialog->height(), static_cast<int>(63 * metrics.height() / 8.0 + 0.5));
    QLineEdit* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 255);
    // The old value comes up selected, so that typing replaces it.
    EXPECT_EQ(edit->selectedText(), "old");
    EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), '*');
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "Enter password: ");
    QPushButton* ok = ButtonWithText(dialog, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->x(), static_cast<int>(38 * average / 4 + 0.5));
    edit->setText("secret");
    ok->click();
  });
  EXPECT_TRUE(vcl::PasswordInputQuery("Password for \"a.txt\"", "Enter password: ", value));
  EXPECT_EQ(value, "secret");
  // Cancel keeps nothing.
  WhenShown([](QWidget* dialog) { ButtonWithText(dialog, "Cancel")->click(); });
  vcl::DialogUserHook hook("KV-58 DU3 Rorevur");
  // Starts non-empty to show that a cancelled query clears the caller's string and does not just
  // leave it alone.
  std::string password = "x";
  EXPECT_FALSE(hook.AskPassword("Password for \"b\"", "Enter password: ", password));
  EXPECT_EQ(password, "");
}

// A prompt naming a file is shown and read out as written: "&" takes no
// key and "<b>" is no markup.
TEST(Dialogs, APasswordPromptIsPlainText) {
  const QString prompt = QStringLiteral("Password of <b>Rock & Roll</b>.pdf:");
  WhenShown([&](QWidget* dialog) {
    auto* label = dialog->findChild<QLabel*>();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The accessible name is what a screen reader speaks; it must keep the "&" and the tags just
    // as the label does.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), prompt);
    ButtonWithText(dialog, "Cancel")->click();
  });
  QString value;
  EXPECT_FALSE(vcl::PasswordInputQuery("Enter Password", prompt, value));
}

TEST(Dialogs, OverwriteFailureAndDiskQuestionsUseTheStandardButtons) {
  vcl::DialogUserHook hook("KV-58 DU3 Rorevur");
  // `answer` is the position of the clicked button in `buttons`, not a fixed number per button:
  // Ignore gives 1 in the list of Abort and Ignore, where Retry gives 1 in the list of three.
  struct Case {
    std::vector<std::string> buttons;
    QMessageBox::StandardButton click;
    int answer;
  };
  std::vector<Case> cases = {
      {{"Yes", "No", "No to All", "Yes to All"}, QMessageBox::NoToAll, 2},
      {{"Yes", "No", "No to All", "Yes to All"}, QMessageBox::YesToAll, 3},
      {{"Abort", "Retry", "Ignore"}, QMessageBox::Retry, 1},
      {{"Abort", "Ignore"}, QMessageBox::Ignore, 1},
      {{"OK", "Cancel"}, QMessageBox::Cancel, 1},
  };
  for (const Case& c : cases) {
    WhenShown([c](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      // Catches a button the caller did not ask for, which the lookup below would miss.
      EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size()));
      // Finds the button by its standard role, so a box with a custom button of the same caption
      // gives null here.
      QAbstractButton* button = box->button(c.click);
      ASSERT_NE(button, nullptr);
      button->click();
    });
    EXPECT_EQ(hook.Choose("Overwrite file \"a\" with \"b\"", c.buttons, 0), c.answer);
  }
}

}  // namespace
