// Time, sleeping and random numbers for the waits and retries of the engine
// and the application, behind interfaces so tests can replace them: with a
// FakeClock a 90-second retry loop runs at once, because sleeping only moves
// the fake time forward.
//
// The clock and the random source in force are process-wide, like the user
// hook; SetClock / SetRandom do not take ownership, and the caller keeps the
// object alive until it installs another one or nullptr (the system's).
// Threads: the system clock and random source may be used from any thread;
// FakeClock and FakeRandom are thread-safe too. Nothing here fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>

namespace os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds from an arbitrary start.
  virtual int64_t NowMs() = 0;
  // Sleeps `ms` milliseconds (nothing for ms <= 0).
  virtual void Sleep(int64_t ms) = 0;
};

class SystemClock : public Clock {
 public:
  int64_t NowMs() override;
  void Sleep(int64_t ms) override;
};

// Time stands still until code sleeps or the test advances it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t startMs = 0) : now_(startMs) {}
  int64_t NowMs() override { return now_.load(); }
  void Sleep(int64_t ms) override;
  void Advance(int64_t ms) { now_ += ms; }
  // The sum of all sleeps, for tests that check a back-off.
  int64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int64_t> slept_{0};
};

class Random {
 public:
  virtual ~Random() = default;
  // A number in [0, range); 0 when range is 0.
  virtual uint64_t Next(uint64_t range) = 0;
};

// Seeded from the system's entropy.
class SystemRandom : public Random {
 public:
  SystemRandom();
  uint64_t Next(uint64_t range) override;

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// A fixed sequence from a seed, the same on every run.
class FakeRandom : public Random {
 public:
  explicit FakeRandom(uint64_t seed = 1) : state_(seed) {}
  uint64_t Next(uint64_t range) override;

 private:
  std::atomic<uint64_t> state_;
};

Clock& GetClock();
Clock* SetClock(Clock* clock);  // returns the previous one (nullptr: system)
Random& GetRandom();
Random* SetRandom(Random* random);

}  // namespace os
