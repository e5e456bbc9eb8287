/*
 * Puts questions, messages and progress from code below the user interface on screen as modal Qt
 * dialogs. Each QMessageBox is built on the stack, runs its own event loop and is gone when the
 * method returns, while the progress dialog lives in progress_ from one call to the next. The
 * boxes take the active window as parent and show their text as plain text.
 */
#include "platform/vcl/DialogUserHook.h"

#include <QApplication>
#include <QMessageBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

#include "platform/vcl/MessageButtons.h"
#include "platform/vcl/PasswordDialog.h"

namespace vcl {

DialogUserHook::DialogUserHook(QString title) : title_(std::move(title)) {}
DialogUserHook::~DialogUserHook() = default;

bool DialogUserHook::AskPassword(const std::string& caption, const std::string& prompt,
                                 std::string& password) {
  QString answer;
  bool ok = PasswordInputQuery(QString::fromStdString(caption), QString::fromStdString(prompt), answer,
                               QApplication::activeWindow());
  password = ok ? answer.toStdString() : std::string();
  return ok;
}

bool DialogUserHook::Confirm(const std::string& text, bool defaultAnswer) {
  QMessageBox box(QMessageBox::Question, title_, QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(defaultAnswer ? QMessageBox::Yes : QMessageBox::No);
  // Escape or closing the box counts as No in Qt, even when defaultAnswer is true and Enter means
  // Yes.
  return box.exec() == QMessageBox::Yes;
}

int DialogUserHook::Choose(const std::string& text, const std::vector<std::string>& buttons,
                           int defaultButton) {
  QMessageBox box(QMessageBox::Question, title_, QString::fromStdString(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  // Known answers are Qt's standard buttons, so Escape and the button roles
  // mean what the user expects; others are plain action buttons.
  std::vector<QPushButton*> added;
  // added grows in step with buttons, so a position in one is the same position in the other; the
  // search after exec relies on this.
  for (const std::string& caption : buttons) {
    QMessageBox::StandardButton standard = StandardButtonFor(caption);
    added.push_back(standard != QMessageBox::NoButton
                        ? box.addButton(standard)
                        : box.addButton(QString::fromStdString(caption), QMessageBox::ActionRole));
  }
  // An index out of range, such as -1, leaves the default button to Qt, and is also what comes
  // back if nothing was chosen.
  if (defaultButton >= 0 && defaultButton < static_cast<int>(added.size()))
    box.setDefaultButton(added[static_cast<size_t>(defaultButton)]);
  box.exec();
  for (size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  return defaultButton;  // closed without a choice
}

void DialogUserHook::Inform(const std::string& text) {
  QMessageBox box(QMessageBox::Information, title_, QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void DialogUserHook::Progress(const std::string& caption, int percentDone, bool& continueWork) {
  // An empty caption ends the progress display; the next call with text builds a new dialog.
  if (caption.empty()) {
    progress_.reset();
    return;
  }
  if (!progress_) {
    progress_ = std::make_unique<QProgressDialog>(QString::fromStdString(caption), QStringLiteral("Abort"), 0,
                                                  100, QApplication::activeWindow());
    progress_->setWindowTitle(title_);
    // The caption may name a file: plain text, never markup.
    auto* label = new QLabel(progress_.get());
    label->setTextFormat(Qt::PlainText);
    progress_->setLabel(label);
    progress_->setWindowModality(Qt::ApplicationModal);
    progress_->setMinimumDuration(0);
  }
  progress_->setLabelText(QString::fromStdString(caption));
  // At 100, the maximum, Qt by default resets and hides the dialog; the object stays for later
  // calls until an empty caption arrives.
  progress_->setValue(percentDone);
  // Lets a press on Abort arrive before it is tested; continueWork is only ever cleared here, so
  // the caller must set it to true beforehand.
  QApplication::processEvents();
  if (progress_->wasCanceled()) continueWork = false;
}

void DialogUserHook::ProcessPendingEvents() { QApplication::processEvents(); }

void DialogUserHook::HandleException(const std::exception& e) {
  // Plain text: a message may hold file names or SQL with '<' in them.
  QMessageBox box(QMessageBox::Critical, title_, QString::fromUtf8(e.what()), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setAccessibleName("Error");
  box.exec();
}

}  // namespace vcl
