/*
 * Scales the value so that the wanted digit becomes the units digit, rounds to an integer and
 * scales back. The tolerance, scaled alike, is added or subtracted first to decide near-ties.
 */
#include "db/core/ORVDecimalRounding.h"

#include <cmath>
#include <cstdlib>

bool IsNAN(long double value) { return std::isnan(value) || std::isinf(value); }

long double DecimalRound(long double value, int ndfd, double maxRelErr, tDecimalRoundingCtrl ctrl) {
  if (IsNAN(value) || ctrl == drNone) return value;
  const long double p = std::pow(10.0L, std::abs(ndfd));
  const long double err = std::fabs(value * maxRelErr);
  const long double s = ndfd >= 0 ? value * p : value / p;
  const long double e = ndfd >= 0 ? err * p : err / p;
  auto r = [](long double x) { return std::nearbyint(x); };  // ties to even
  long double i = 0;
  switch (ctrl) {
    case drHalfEven: {
      // 2.5 less the tolerance rounds to 2, which is even and stays; 3.5 gives 3, which is odd, so
      // the upper side, 4, is taken.
      long double a = r(s - e);
      i = std::fmod(a, 2.0L) == 0 ? a : r(s + e);
      break;
    }
    case drHalfPos: i = r(s + e); break;
    case drHalfNeg: i = r(s - e); break;
    case drHalfDown: i = r(std::fabs(s) - e); break;
    case drHalfUp: i = r(std::fabs(s) + e); break;
    // Without the tolerance an exact 3 would become the tie 2.5 and round to 2.
    case drRndNeg: i = r(s + e - 0.5L); break;
    case drRndPos: i = r(s - e + 0.5L); break;
    case drRndDown: i = r(std::fabs(s) + e - 0.5L); break;
    case drRndUp: i = r(std::fabs(s) - e + 0.5L); break;
    case drNone: break;
  }
  long double result = ndfd >= 0 ? i / p : i * p;
  // These four rules worked on the absolute value, so the sign is put back here.
  const bool magnitude = ctrl == drHalfDown || ctrl == drHalfUp || ctrl == drRndDown || ctrl == drRndUp;
  return magnitude && value < 0 ? -result : result;
}

long double DecimalRoundDbl(double value, int ndfd, tDecimalRoundingCtrl ctrl) {
  return DecimalRound(value, ndfd, DecimalRoundDblMaxRelErr, ctrl);
}
