// The application object: a QApplication whose event dispatch runs every
// handler inside the exception guard, so that no exception crosses Qt's event
// loop. An exception that a handler lets escape is shown in the error box
// (through the user hook's HandleException) and the loop goes on; EAbort is
// silent, as the class library's silent exception is.
//
// Threads: created once, on the main thread, before any widget.
#pragma once

#include <QApplication>
#include <functional>

namespace vcl {

class TApplication : public QApplication {
 public:
  // Sets the application's title (shown on the task bar and in message
  // boxes) and installs the dialog user hook for the libraries below Qt.
  TApplication(int& argc, char** argv, const QString& title);
  ~TApplication() override;

  const QString& Title() const { return title_; }

  // The running application when it is a TApplication, else nullptr.
  static TApplication* Instance();

  // The help hook: shows the help of a context. The program sets none.
  std::function<void(int context)> OnHelp;
  // Hands `context` to OnHelp; false when no hook is set.
  bool HelpContext(int context);

  // Lets pending window events run, as long operations do between steps.
  static void ProcessMessages();

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  class DialogUserHook* hook_;
};

// Runs `handler` inside the guard: an exception it raises is reported through
// the user hook (the error box in the program) and swallowed. Returns false
// when the handler raised. Use it for work that does not arrive through an
// event (start-up steps, callbacks from timers of other libraries).
bool Guard(const std::function<void()>& handler);

}  // namespace vcl
