// Decimal rounding of binary floating-point values for the SQL function
// ROUND: a value is rounded to a number of decimal digits (negative: to
// tens, hundreds, ...) by one of nine rules, with a relative tolerance that
// lets a value stored just beside a decimal half (2.675) count as that half.
// The arithmetic is x87 80-bit.
//
// Threads: pure functions. Failure: none (NaN and infinities come back
// unchanged).
#pragma once

enum tDecimalRoundingCtrl {
  drNone,      // no rounding
  drHalfEven,  // halves to even
  drHalfPos,   // halves toward plus infinity
  drHalfNeg,   // halves toward minus infinity
  drHalfDown,  // halves toward zero
  drHalfUp,    // halves away from zero
  drRndNeg,    // floor
  drRndPos,    // ceiling
  drRndDown,   // toward zero
  drRndUp      // away from zero
};

constexpr double DecimalRoundDblMaxRelErr = 5.481726184209375e-16;

long double DecimalRound(long double value, int ndfd, double maxRelErr, tDecimalRoundingCtrl ctrl);
long double DecimalRoundDbl(double value, int ndfd, tDecimalRoundingCtrl ctrl);
// NaN, and the infinities (whose x87 mantissa is not zero either).
bool IsNAN(long double value);
