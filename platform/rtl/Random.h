// The general pseudo-random generator: a 32-bit linear congruential
// generator (RandSeed = RandSeed * 134775813 + 1) whose sequences are
// reproducible from a seed. Not for secrets (use rtl::RandomBytes).
//
// Threads: one thread (RandSeed is process-wide state).
// Failure: nothing throws; Random(n) with n <= 0 gives 0.
#pragma once

#include <cstdint>

extern std::uint32_t RandSeed;

// Seeds RandSeed from the clock.
void Randomize();
// 0 <= result < range.
int Random(int range);
// 0 <= result < 1.
double Random();
