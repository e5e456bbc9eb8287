// The hidden object behind the library's timers: it receives Qt's timer
// events on the user-interface thread and hands each timer id to its owner's
// callback inside the application's exception guard, so a handler's
// exception reaches the error box and never Qt's event loop.
//
// Creating the first one also starts watching for the end of the session
// (WatchSessionEnd).
//
// Ownership: made and released by one timer class; Release() instead of
// delete, so an object released from inside its own callback is deleted
// only once the event has been handled. Threads: the user-interface thread.
#pragma once

#include <QObject>
#include <functional>

namespace util {

class TimerWindow : public QObject {
 public:
  explicit TimerWindow(std::function<void(int timerId)> callback);

  // Qt's timer id (> 0), or 0 when no timer could be had.
  int Start(int intervalMs);
  void Kill(int timerId);

  // Stops every timer, drops the callback and deletes the object now, or
  // after the event it is handling.
  void Release();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  ~TimerWindow() override = default;
  std::function<void(int)> callback_;
  int dispatching_ = 0;
  bool released_ = false;
};

// From the first call on, SIGTERM and SIGHUP (the end of the session: the
// desktop logging out, the system shutting down, the terminal closing) end
// every running event loop through a self-pipe, so main() returns 0 after its
// normal clean-up. A session end on Linux cannot be cancelled, so nothing
// else asks the program first. Needs a QCoreApplication.
void WatchSessionEnd();

}  // namespace util
