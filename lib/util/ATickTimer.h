// TATickTimer: a timer component with its own hidden object. It runs only
// while Enabled, TimeMS is not 0 and OnTimer is assigned. Without Continuous
// it disables itself before each notification (one shot per enabling); with
// it, it repeats.
//
// The handler runs inside the application's guard; it may destroy the timer
// or its owner. Threads: the user-interface thread, with a QCoreApplication.
// Errors: EOutOfResources "Not enough timers available" when no timer can
// be had.
#pragma once

#include <cstdint>

#include "platform/rtl/Component.h"

namespace util {
class TimerWindow;
}

class TATickTimer : public TComponent {
 public:
  explicit TATickTimer(TComponent* AOwner = nullptr);
  ~TATickTimer() override;

  bool Continuous() const { return FContinuous; }
  void SetContinuous(bool value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t TimeMS() const { return FInterval; }
  void SetTimeMS(uint32_t value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent value);

  // Whether a timer is running now.
  bool Running() const { return qtTimer_ != 0; }

 protected:
  // Called for each tick: Enabled := Continuous, then OnTimer.
  virtual void Timer();

 private:
  void UpdateTimer();
  uint32_t FInterval = 1000;
  util::TimerWindow* FWindowHandle;  // released, never deleted
  TNotifyEvent FOnTimer;
  bool FEnabled = false;
  bool FContinuous = false;
  int qtTimer_ = 0;
};
