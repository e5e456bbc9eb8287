/*
 * Pairs each running Qt timer id with its TATimer in the shared object's running_ map. Start asks
 * the hidden window for an id and stores the pair, Dispatch looks the id up when the event comes
 * and calls the handler, and Stop removes the pair. Construction takes a reference to the shared
 * object and destruction gives it back.
 */
#include "lib/util/ATimer.h"

#include "lib/util/TimerWindow.h"

TATimerHandler* ATimerHandler = nullptr;

namespace {

uint32_t nextTimerId = 1;

void AddTimer() {
  if (ATimerHandler == nullptr) ATimerHandler = new TATimerHandler;
  ++ATimerHandler->RefCount;
}

void RemoveTimer() {
  if (ATimerHandler == nullptr) return;
  if (ATimerHandler->RefCount > 0) --ATimerHandler->RefCount;
  if (ATimerHandler->RefCount == 0) {
    delete ATimerHandler;
    ATimerHandler = nullptr;
  }
}

}  // namespace

TATimerHandler::TATimerHandler() : FWindowHandle(new util::TimerWindow([this](int id) { Dispatch(id); })) {}

TATimerHandler::~TATimerHandler() { FWindowHandle->Release(); }

void TATimerHandler::Dispatch(int qtTimerId) {
  auto it = running_.find(qtTimerId);
  if (it == running_.end()) return;
  TATimer* timer = it->second;
  if (timer->AutoDisable) timer->Stop(true);
  // A copy: the handler may destroy the timer, and with it the original.
  TNotifyEvent handler = timer->FOnTimer;
  if (handler) handler(timer);
}

TATimer::TATimer() { Initialize(1000, nullptr); }

TATimer::TATimer(uint32_t AInterval, TNotifyEvent AOnTimer) { Initialize(AInterval, std::move(AOnTimer)); }

void TATimer::Initialize(uint32_t interval, TNotifyEvent onTimer) {
  FId = nextTimerId++;
  AutoDisable = false;
  FEnabled = false;
  FInterval = interval;
  FOnTimer = std::move(onTimer);
  AddTimer();
}

TATimer::~TATimer() {
  // Stopping comes before RemoveTimer, which may delete the shared object that Stop needs to kill
  // the Qt timer.
  if (FEnabled || qtTimer_ != 0) Stop(true);
  RemoveTimer();
}

bool TATimer::Start() {
  if (FInterval == 0 || ATimerHandler == nullptr) return false;
  // Stop(false) leaves FEnabled alone, so when a restart gets no new id, Enabled still has its
  // earlier value.
  if (qtTimer_ != 0) Stop(false);
  // Qt takes a signed int, so 3000000000 ms is cut to 2147483647 instead of turning negative.
  const int id = ATimerHandler->FWindowHandle->Start(static_cast<int>(std::min<uint32_t>(FInterval, INT32_MAX)));
  if (id == 0) return false;
  qtTimer_ = id;
  ATimerHandler->running_[id] = this;
  FEnabled = true;
  ++ATimerHandler->ActiveCount;
  return true;
}

bool TATimer::Stop(bool Disable) {
  // Enabled is cleared even when nothing runs and the result is false.
  if (Disable) FEnabled = false;
  if (qtTimer_ == 0 || ATimerHandler == nullptr) return false;
  ATimerHandler->FWindowHandle->Kill(qtTimer_);
  ATimerHandler->running_.erase(qtTimer_);
  qtTimer_ = 0;
  if (ATimerHandler->ActiveCount > 0) --ATimerHandler->ActiveCount;
  return true;
}

void TATimer::SetEnabled(bool value) {
  if (value) Start();
  else Stop(true);
}

void TATimer::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  if (!FEnabled) return;
  if (value != 0) Start();
  else Stop(false);
}

void TATimer::SetOnTimer(TNotifyEvent value) {
  FOnTimer = std::move(value);
  if (!FEnabled) return;
  if (!FOnTimer) Stop(false);
  else if (qtTimer_ == 0) Start();
}
