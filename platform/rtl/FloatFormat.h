// Floating-point and currency numbers as text, with the decimal and
// thousands separators of `FormatSettings`.
//
// FloatToStr writes at most 15 significant digits without trailing zeros, in
// fixed form when the decimal exponent is between -5 and 14, otherwise as
// "1.5E20" / "1E-5" (no "+", no leading exponent zeros). Infinities and NaN
// are "INF", "-INF" and "NAN".
//
// Threads: as `FormatSettings`. Failure: EConvertError for text that is not
// a number ("'x' is not a valid floating point value"); EOverflow for a
// currency amount out of range.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Types.h"

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

std::string FloatToStr(double value);
// ffGeneral: `precision` significant digits, the shorter form; `digits` is the
//   minimum number of exponent digits.
// ffExponent: "d.ddd" with `precision` digits, "E", sign, at least `digits`
//   exponent digits.
// ffFixed / ffNumber: `digits` decimals (ffNumber with thousands separators);
//   the general form when the integer part has more than `precision` digits.
// ffCurrency: as ffNumber with the currency symbol placed by CurrencyFormat
//   and NegCurrFormat.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);

double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue);
bool TryStrToFloat(std::string_view text, double& value);

// General currency text: up to four decimals, trailing zeros dropped, no
// symbol ("1.5", "-0.0001", "100").
std::string CurrToStr(Currency value);
Currency StrToCurr(std::string_view text);
bool TryStrToCurr(std::string_view text, Currency& value);

namespace rtl {
// Fixed-point text of `value` with `decimals` decimals, exact to the binary
// value (as printf's %f), with the settings' separators; `thousands` inserts
// thousands separators.
std::string FixedText(double value, int decimals, bool thousands);
}  // namespace rtl
