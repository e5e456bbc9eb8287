/*
 * Runs a timer whose state follows from the properties: setters store a value and call
 * UpdateTimer, which stops the timer and starts it anew if the conditions hold. A tick comes back
 * through Timer.
 */
#include "lib/util/ATickTimer.h"

#include <algorithm>
#include <climits>

#include "lib/util/TimerWindow.h"
#include "platform/rtl/Exceptions.h"

TATickTimer::TATickTimer(TComponent* AOwner)
    : TComponent(AOwner), FWindowHandle(new util::TimerWindow([this](int) { Timer(); })) {}

TATickTimer::~TATickTimer() {
  // Cleared first, so that UpdateTimer only stops the timer.
  FEnabled = false;
  UpdateTimer();
  FWindowHandle->Release();
}

void TATickTimer::SetContinuous(bool value) {
  if (value == FContinuous) return;
  FContinuous = value;
  UpdateTimer();
}

void TATickTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void TATickTimer::SetTimeMS(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void TATickTimer::SetOnTimer(TNotifyEvent value) {
  // Handlers cannot be compared: every assignment counts as a change.
  FOnTimer = std::move(value);
  UpdateTimer();
}

void TATickTimer::UpdateTimer() {
  FWindowHandle->Kill(qtTimer_);
  qtTimer_ = 0;
  if (FInterval != 0 && FEnabled && FOnTimer && !HasState(csDesigning)) {
    // The cap keeps intervals above INT_MAX from turning negative in the cast.
    qtTimer_ = FWindowHandle->Start(static_cast<int>(std::min<uint32_t>(FInterval, INT_MAX)));
    if (qtTimer_ == 0) throw EOutOfResources("Not enough timers available");
  }
}

void TATickTimer::Timer() {
  // Done before the handler runs, so a one-shot handler can enable the timer again.
  SetEnabled(FContinuous);
  // A copy: the handler may destroy this timer, and with it the original.
  TNotifyEvent handler = FOnTimer;
  if (handler) handler(this);
}
