/*
 * Each draw advances the shared seed once and scales the full 32-bit state.
 */
#include "platform/rtl/Random.h"

#include <chrono>

std::uint32_t RandSeed = 0;

namespace {
std::uint32_t Step() {
  RandSeed = RandSeed * 134775813u + 1u;
  return RandSeed;
}
}  // namespace

void Randomize() {
  auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  RandSeed = static_cast<std::uint32_t>(ticks ^ (ticks >> 32));
}

int Random(int range) {
  if (range <= 0) return 0;
  // Multiplying in 64 bits scales by the high bits: state 0x80000000 with range 6 gives 3.
  return static_cast<int>((static_cast<std::uint64_t>(Step()) * static_cast<std::uint32_t>(range)) >> 32);
}

double Random() { return Step() * (1.0 / 4294967296.0); }
