// TATimer: a light timer for periodic or one-shot notifications on the
// user-interface thread. Any number of them share one hidden object, the
// global ATimerHandler, which exists while at least one TATimer does and
// counts the live timers (RefCount) and the running ones (ActiveCount).
//
// The handler runs inside the application's guard (its exception goes to
// the error box). A timer with AutoDisable stops before its handler runs, so
// the handler may start it again. A handler may destroy its own timer, its
// owner or the last timer (and with it the shared object).
//
// Threads: the user-interface thread, with a QCoreApplication. Errors: Start
// returns false when no timer could be had; nothing raises.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/rtl/Object.h"

namespace util {
class TimerWindow;
}

class TATimer;

class TATimerHandler : public TObject {
 public:
  TATimerHandler();
  ~TATimerHandler() override;
  uint32_t RefCount = 0;     // live TATimer objects
  uint32_t ActiveCount = 0;  // running timers

 private:
  friend class TATimer;
  void Dispatch(int qtTimerId);
  util::TimerWindow* FWindowHandle;                  // released, never deleted
  std::unordered_map<int, TATimer*> running_;  // Qt's timer id -> timer
};

// The shared object; nullptr while no TATimer exists.
extern TATimerHandler* ATimerHandler;

class TATimer : public TObject {
 public:
  TATimer();  // 1000 ms, no handler
  TATimer(uint32_t AInterval, TNotifyEvent AOnTimer);
  ~TATimer() override;
  TATimer(const TATimer&) = delete;
  TATimer& operator=(const TATimer&) = delete;

  // False when the interval is 0 or no timer could be had (Enabled then
  // stays as it was); a running timer is stopped first.
  bool Start();
  // Kills the running timer; with `Disable`, Enabled becomes false.
  bool Stop(bool Disable);

  uint32_t Id() const { return FId; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }
  // A new non-zero interval restarts an enabled timer; 0 stops it while
  // Enabled stays true.
  void SetInterval(uint32_t value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  // Clearing the handler stops an enabled timer (Enabled stays true);
  // assigning one to an enabled, stopped timer starts it again.
  void SetOnTimer(TNotifyEvent value);

  bool AutoDisable = false;

 private:
  friend class TATimerHandler;
  void Initialize(uint32_t interval, TNotifyEvent onTimer);
  uint32_t FId = 0;
  bool FEnabled = false;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  int qtTimer_ = 0;  // 0 while not running
};
