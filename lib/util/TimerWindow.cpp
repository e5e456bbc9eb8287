#include "lib/util/TimerWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>
#include <cerrno>

#include "platform/vcl/Application.h"

namespace util {

TimerWindow::TimerWindow(std::function<void(int)> callback) : callback_(std::move(callback)) {
  WatchSessionEnd();
}

int TimerWindow::Start(int intervalMs) { return startTimer(intervalMs, Qt::PreciseTimer); }

void TimerWindow::Kill(int timerId) {
  if (timerId > 0) killTimer(timerId);
}

void TimerWindow::Release() {
  callback_ = nullptr;
  released_ = true;
  // Qt stops an object's timers when it is deleted; until then none fires
  // because the callback is gone.
  if (dispatching_ == 0) delete this;
}

void TimerWindow::timerEvent(QTimerEvent* event) {
  if (!callback_) return;
  ++dispatching_;
  // A copy, so the callback survives its owner releasing this object.
  std::function<void(int)> callback = callback_;
  const int id = event->timerId();
  vcl::Guard([&] { callback(id); });
  if (--dispatching_ == 0 && released_) deleteLater();
}

namespace {

int sessionPipe[2] = {-1, -1};

void OnSessionEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(sessionPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void WatchSessionEnd() {
  static bool installed = false;
  if (installed || QCoreApplication::instance() == nullptr) return;
  if (::pipe2(sessionPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  installed = true;
  // The notifier belongs to the application object and goes with it.
  auto* notifier = new QSocketNotifier(sessionPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buffer[16];
    while (::read(sessionPipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::exit(0);
    // When the signal came while no event loop ran (a wait that lets events
    // run), the exit would be lost: it is repeated until the loops are gone.
    auto* again = new QTimer(QCoreApplication::instance());
    QObject::connect(again, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    again->start(100);
  });
  struct sigaction action {};
  action.sa_handler = OnSessionEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace util
