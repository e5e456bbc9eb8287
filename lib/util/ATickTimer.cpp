#include "lib/util/ATickTimer.h"

#include <algorithm>
#include <climits>

#include "lib/util/TimerWindow.h"
#include "platform/rtl/Exceptions.h"

TATickTimer::TATickTimer(TComponent* owner)
    : TComponent(owner), window_(new util::TimerWindow([this](int) { Timer(); })) {}

TATickTimer::~TATickTimer() {
  enabled_ = false;
  UpdateTimer();
  window_->Release();
}

void TATickTimer::SetContinuous(bool value) {
  if (value == continuous_) return;
  continuous_ = value;
  UpdateTimer();
}

void TATickTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TATickTimer::SetTimeMS(uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TATickTimer::SetOnTimer(TNotifyEvent value) {
  // Handlers cannot be compared: every assignment counts as a change.
  onTimer_ = std::move(value);
  UpdateTimer();
}

void TATickTimer::UpdateTimer() {
  window_->Kill(qtTimer_);
  qtTimer_ = 0;
  if (interval_ != 0 && enabled_ && onTimer_ && !HasState(csDesigning)) {
    qtTimer_ = window_->Start(static_cast<int>(std::min<uint32_t>(interval_, INT_MAX)));
    if (qtTimer_ == 0) throw EOutOfResources("Not enough timers available");
  }
}

void TATickTimer::Timer() {
  SetEnabled(continuous_);
  // A copy: the handler may destroy this timer, and with it the original.
  TNotifyEvent handler = onTimer_;
  if (handler) handler(this);
}
