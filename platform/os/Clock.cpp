/*
 * Supplies time, sleeping and random numbers through two process-wide atomic pointers. A null
 * pointer selects a system object built on first use, so installing or restoring a source is one
 * exchange that hands back the previous pointer. Both random sources draw 64 bits and scale them
 * with the same reduction.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <thread>

namespace os {
namespace {

std::atomic<Clock*> installedClock{nullptr};
std::atomic<Random*> installedRandom{nullptr};

// The high half of the product is below `range`: value 2^63 with range 10 gives 5, and range 0
// gives 0.
uint64_t Reduce(uint64_t value, uint64_t range) {
  // The multiply-shift reduction: unbiased enough for back-off jitter and
  // free of the low-bit patterns of a plain modulo.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(value) * range) >> 64);
}

}  // namespace

int64_t SystemClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::Sleep(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void FakeClock::Sleep(int64_t ms) {
  if (ms <= 0) return;
  now_ += ms;
  slept_ += ms;
}

SystemRandom::SystemRandom() : engine_(std::random_device{}()) {}

uint64_t SystemRandom::Next(uint64_t range) {
  // Each draw changes the engine's state, so threads take turns.
  std::lock_guard<std::mutex> lock(mutex_);
  return Reduce(engine_(), range);
}

uint64_t FakeRandom::Next(uint64_t range) {
  // splitmix64 over an atomic counter.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return Reduce(z ^ (z >> 31), range);
}

Clock& GetClock() {
  static SystemClock system;
  Clock* clock = installedClock.load();
  return clock != nullptr ? *clock : system;
}

Clock* SetClock(Clock* clock) { return installedClock.exchange(clock); }

Random& GetRandom() {
  static SystemRandom system;
  Random* random = installedRandom.load();
  return random != nullptr ? *random : system;
}

Random* SetRandom(Random* random) { return installedRandom.exchange(random); }

}  // namespace os
