/*
 * Converts doubles and currency amounts to text and back, reading separators and currency layout
 * from the global FormatSettings during each call. On the way out, FloatToStrF picks a layout: the
 * general and exponent forms build on Digits, which leaves the rounding to snprintf, while the
 * fixed and money forms go through rtl::FixedText. On the way in, the float and currency parsers
 * share ParseFloat and differ in how they report failure. Currency is an integer scaled by 10000,
 * so writing it needs no double, although parsing it passes through one.
 */
#include "platform/rtl/FloatFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"

Currency Currency::FromDouble(double amount) {
  double scaled = std::round(amount * 10000.0);
  // The negated less-than also rejects NaN, for which a comparison is false. The bound is 2^63,
  // the first value the cast below could not hold.
  if (!(std::fabs(scaled) < 9.2233720368547758e18))
    throw EOverflow("Floating point overflow: " + std::to_string(amount) + " is out of the currency range");
  return Currency{static_cast<std::int64_t>(scaled)};
}

namespace {

// Significant digits of |value| rounded to `precision` (1..17) and the
// decimal exponent of the first one: value = d.ddd x 10^exponent.
void Digits(double value, int precision, std::string& digits, int& exponent) {
  char buf[64];
  // The exponent is read after rounding, so a carry is already included: 9.996 at precision 3
  // prints as 1.00e+01 and gives digits "100" with exponent 1.
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(value));
  std::string s = buf;
  size_t e = s.find('e');
  exponent = std::atoi(s.c_str() + e + 1);
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
}

std::string Special(double value) {
  // NaN must be tested first, because it is not less than zero and would otherwise come out as
  // "INF".
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string ExponentText(int exponent, bool alwaysSign, int minDigits) {
  std::string out = "E";
  if (exponent < 0) out += '-';
  else if (alwaysSign) out += '+';
  std::string n = std::to_string(std::abs(exponent));
  if (static_cast<int>(n.size()) < minDigits) n.insert(0, minDigits - n.size(), '0');
  return out + n;
}

// Rounds to the wanted digits, drops trailing zeros, then places the decimal point by the
// exponent. Precision is capped at 15, so binary noise such as the tail of 0.1 does not show.
std::string GeneralText(double value, int precision, int expDigits) {
  if (value == 0) return "0";
  precision = std::clamp(precision, 1, 15);
  std::string digits;
  int exponent;
  Digits(value, precision, digits, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = std::signbit(value) ? "-" : "";
  const char dec = FormatSettings.DecimalSeparator;
  // At precision 15, exponents -4 to 14 are written out in full: 0.0001 stays "0.0001", while
  // 0.00001 becomes "1E-5".
  if (exponent < -4 || exponent >= precision) {
    out += digits[0];
    if (digits.size() > 1) out += dec + digits.substr(1);
    return out + ExponentText(exponent, false, expDigits);
  }
  if (exponent < 0) {
    out += '0';
    out += dec;
    // For 0.00123 the digits are "123" and the exponent is -3, so two zeros follow the separator.
    out.append(-exponent - 1, '0');
    return out + digits;
  }
  // A whole number whose trailing zeros were dropped gets them back: 1200 has digits "12" and
  // exponent 3, so two zeros are added.
  if (static_cast<int>(digits.size()) <= exponent + 1) {
    out += digits;
    out.append(exponent + 1 - digits.size(), '0');
    return out;
  }
  return out + digits.substr(0, exponent + 1) + dec + digits.substr(exponent + 1);
}

std::string ExponentFormText(double value, int precision, int expDigits) {
  precision = std::clamp(precision, 1, 17);
  std::string digits;
  int exponent;
  Digits(value, precision, digits, exponent);
  if (value == 0) exponent = 0;
  // Negative zero is written without a sign. Unlike the general form, trailing zeros stay, so the
  // number of digits is always the precision.
  std::string out = std::signbit(value) && value != 0 ? "-" : "";
  out += digits[0];
  if (digits.size() > 1) out += FormatSettings.DecimalSeparator + digits.substr(1);
  return out + ExponentText(exponent, true, std::clamp(expDigits, 0, 4));
}

std::string Group(const std::string& integerDigits) {
  char sep = FormatSettings.ThousandSeparator;
  if (sep == 0) return integerDigits;
  std::string out;
  int n = static_cast<int>(integerDigits.size());
  for (int i = 0; i < n; ++i) {
    // n - i is the count of digits still to come, so 1234567 gets a separator before the 2 and
    // before the 5.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += integerDigits[i];
  }
  return out;
}

// Accepts blanks around, a sign, digits with the settings' decimal separator
// (or "."), and an exponent; nothing else.
bool ParseFloat(std::string_view text, double& value) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  std::string s(text.substr(b, e - b));
  if (s.empty()) return false;
  // from_chars knows only the point. Thousands separators are not removed, so grouped text is
  // normally refused.
  for (char& c : s)
    if (c == FormatSettings.DecimalSeparator) c = '.';
  // from_chars does not take a leading plus, so it is skipped here. "+-5" has to be refused
  // explicitly, or it would then read as -5.
  size_t start = s[0] == '+' ? 1 : 0;
  if (start == 1 && (s.size() == 1 || s[1] == '-')) return false;
  // from_chars takes neither hex nor "inf"/"nan" in general format when we
  // check the first character is a digit or a point.
  size_t first = start + (s[start] == '-' ? 1 : 0);
  if (first >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[first])) || s[first] == '.'))
    return false;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), value);
  // from_chars leaves the value untouched when it is out of range, so strtod is asked which side
  // was passed: 1e400 gives infinity, 1e-400 gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is fine; overflow is an error.
    double approx = std::strtod(s.c_str() + start, nullptr);
    if (std::isinf(approx)) return false;
    value = approx;
    return ptr == s.data() + s.size();
  }
  // Parsing stops at the first character that does not fit, so text such as "12abc" is caught only
  // by checking that the end was reached.
  return ec == std::errc() && ptr == s.data() + s.size();
}

std::string CurrencyText(double value, int digits) {
  // Formats the magnitude only, since the place of the minus sign or brackets comes from the
  // pattern.
  std::string number = rtl::FixedText(std::fabs(value), digits, true);
  const std::string& sym = FormatSettings.CurrencyString;
  if (!(value < 0)) {
    switch (FormatSettings.CurrencyFormat) {
      case 1: return number + sym;
      case 2: return sym + " " + number;
      case 3: return number + " " + sym;
      default: return sym + number;
    }
  }
  // In a pattern "$" stands for the currency symbol and "1" for the number. With NegCurrFormat 8,
  // symbol "EUR" and a point as separator, -12.5 at two digits becomes "-12.50 EUR".
  static const char* const kNegative[16] = {
      "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
      "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  std::string out;
  for (const char* p = kNegative[std::clamp(FormatSettings.NegCurrFormat, 0, 15)]; *p; ++p) {
    if (*p == '$') out += sym;
    else if (*p == '1') out += number;
    else out += *p;
  }
  return out;
}

}  // namespace

namespace rtl {

std::string FixedText(double value, int decimals, bool thousands) {
  if (!std::isfinite(value)) return Special(value);
  decimals = std::clamp(decimals, 0, 18);
  // The largest double has 309 integer digits; with sign, point, 18 decimals and the terminator
  // that makes 330 characters, so the clamp above keeps the text within the buffer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  // With zero decimals there is no point; substr then takes the whole text and no separator is
  // added.
  size_t point = s.find('.');
  std::string integer = s.substr(0, point);
  std::string out = negative ? "-" : "";
  out += thousands ? Group(integer) : integer;
  if (point != std::string::npos) out += FormatSettings.DecimalSeparator + s.substr(point + 1);
  return out;
}

}  // namespace rtl

std::string FloatToStr(double value) { return FloatToStrF(value, ffGeneral, 15, 0); }

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  if (!std::isfinite(value)) return Special(value);
  switch (format) {
    case ffExponent:
      return ExponentFormText(value, precision, digits);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      // The integer part has floor(log10) + 1 digits, so at precision 18 the switch to the general
      // form comes at 1E18. Zero is kept out because it has no logarithm.
      if (value != 0 && std::floor(std::log10(std::fabs(value))) >= std::clamp(precision, 1, 18))
        return GeneralText(value, precision, 0);
      if (format == ffCurrency) return CurrencyText(value, digits);
      return rtl::FixedText(value, digits, format == ffNumber);
    }
    case ffGeneral:
    default:
      return GeneralText(value, precision, digits);
  }
}

bool TryStrToFloat(std::string_view text, double& value) {
  double v;
  if (!ParseFloat(text, v)) return false;
  // Copied only on success: ParseFloat may already have stored a number when it rejects what
  // follows it, and the caller's variable must keep its old value.
  value = v;
  return true;
}

double StrToFloat(std::string_view text) {
  double v;
  if (!ParseFloat(text, v))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view text, double defaultValue) {
  double v;
  return ParseFloat(text, v) ? v : defaultValue;
}

// The magnitude is negated as unsigned because the lowest 64-bit value has no positive signed
// counterpart.
std::string CurrToStr(Currency value) {
  // Exact: split the scaled integer, never through a double.
  unsigned long long magnitude = value.Value < 0 ? 0ULL - static_cast<unsigned long long>(value.Value)
                                                 : static_cast<unsigned long long>(value.Value);
  std::string out = value.Value < 0 ? "-" : "";
  out += std::to_string(magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    // Leading zeros carry the place value: a fraction of 50 becomes "0050" and then "005". The
    // trimming loop must end, because a nonzero fraction has a nonzero digit.
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += FormatSettings.DecimalSeparator + f;
  }
  return out;
}

bool TryStrToCurr(std::string_view text, Currency& value) {
  double v;
  if (!ParseFloat(text, v)) return false;
  // Times 10000 this limit is still below the bound in FromDouble, so an amount too large returns
  // false here and does not raise EOverflow.
  if (!(std::fabs(v) < 922337203685477.0)) return false;
  value = Currency::FromDouble(v);
  return true;
}

Currency StrToCurr(std::string_view text) {
  Currency c;
  if (!TryStrToCurr(text, c))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return c;
}
