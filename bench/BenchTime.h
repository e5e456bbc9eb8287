// Timing for the benchmarks that print ratios against a peer in one run.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// The best of three runs of `f`, in seconds.
inline double BestOfThree(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace bench
