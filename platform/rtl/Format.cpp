/*
 * Expands a format string against a list of typed arguments. Run copies the literal text and
 * passes each directive to Directive, which reads index, width and precision, lets Convert render
 * one argument, and pads the result. Star values and converted arguments are drawn from one shared
 * cursor, next_, which an explicit index moves, so the order in which the parts are read decides
 * which argument each one gets. Formatter holds only views of the format and the arguments, so
 * both must outlive it.
 */
#include "platform/rtl/Format.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatFormat.h"
#include "platform/rtl/FormatSettings.h"

std::uint64_t TVarRec::AsUInt64() const {
  switch (kind_) {
    // Narrowing to 32 bits first keeps the argument's width: -1 as Int32 prints in hexadecimal as
    // FFFFFFFF, not as sixteen Fs.
    case Kind::Int32: return static_cast<std::uint32_t>(static_cast<std::int32_t>(int_));
    case Kind::Int64: return static_cast<std::uint64_t>(int_);
    default: return uint_;
  }
}

std::string TVarRec::AsString() const {
  return kind_ == Kind::WideString ? rtl::Utf16ToUtf8(wide_) : string_;
}

namespace {

class Formatter {
 public:
  Formatter(std::string_view format, const TVarRec* args, size_t count)
      : format_(format), args_(args), count_(count) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < format_.size()) {
      size_t percent = format_.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(format_.substr(i));
        break;
      }
      out.append(format_.substr(i, percent - i));
      i = percent + 1;
      // A lone percent sign at the very end fails this test and goes on to Directive, which
      // rejects it.
      if (i < format_.size() && format_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      i = Directive(i, out);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(format_) + "' invalid or incompatible with argument");
  }

  const TVarRec& Next() {
    // An index in the format is not checked when it is set; one past the list is reported here,
    // when the argument is fetched.
    if (next_ >= count_) throw EConvertError("No argument for format '" + std::string(format_) + "'");
    return args_[next_++];
  }

  // A number or "*" at `i`; -1 when there is neither.
  long Number(size_t& i) {
    if (i < format_.size() && format_[i] == '*') {
      ++i;
      const TVarRec& a = Next();
      if (!a.IsInteger()) Invalid();
      return static_cast<long>(a.AsInt64());
    }
    if (i >= format_.size() || !std::isdigit(static_cast<unsigned char>(format_[i]))) return -1;
    long n = 0;
    while (i < format_.size() && std::isdigit(static_cast<unsigned char>(format_[i]))) {
      n = n * 10 + (format_[i++] - '0');
      // Keeps the sum from overflowing and limits the padding that digits in the format can ask
      // for.
      if (n > 1000000) Invalid();
    }
    return n;
  }

  size_t Directive(size_t i, std::string& out) {
    // The first number may be an index or a width, and only a following colon tells. In "%1:-8s"
    // the 1 moves the cursor, n is reset, and 8 is read after the minus; in "%8d" the 8 is kept as
    // the width.
    long n = Number(i);
    if (n >= 0 && i < format_.size() && format_[i] == ':') {
      next_ = static_cast<size_t>(n);
      ++i;
      n = -1;
    }
    bool left = false;
    if (n < 0 && i < format_.size() && format_[i] == '-') {
      left = true;
      ++i;
    }
    long width = n >= 0 ? n : Number(i);
    long precision = -1;
    if (i < format_.size() && format_[i] == '.') {
      ++i;
      precision = Number(i);
      // A point with no number after it means precision 0, so "%.f" prints no decimals.
      if (precision < 0) precision = 0;
    }
    if (i >= format_.size()) Invalid();
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(format_[i++])));
    std::string text = Convert(type, precision);
    // Counted in code points, not bytes, so accented text pads to the same width as plain text.
    // Longer text is never cut to the width.
    size_t length = rtl::Utf8Length(text);
    if (width > 0 && length < static_cast<size_t>(width)) {
      std::string pad(static_cast<size_t>(width) - length, ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
    return i;
  }

  std::string Convert(char type, long precision) {
    // Fetched after the stars have taken theirs, so "%*.*f" uses width, precision and value in
    // that order.
    const TVarRec& a = Next();
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (!a.IsInteger()) Invalid();
        bool negative = false;
        std::uint64_t magnitude;
        if (type == 'd' && a.kind() != TVarRec::Kind::UInt64 && a.AsInt64() < 0) {
          negative = true;
          // Subtracting as unsigned also gives the right magnitude for the lowest 64-bit value,
          // which cannot be negated as signed.
          magnitude = 0ULL - static_cast<std::uint64_t>(a.AsInt64());
        } else {
          magnitude = type == 'd' && a.kind() != TVarRec::Kind::UInt64
                          ? static_cast<std::uint64_t>(a.AsInt64())
                          : a.AsUInt64();
        }
        std::string digits;
        const char* hex = "0123456789ABCDEF";
        unsigned base = type == 'x' ? 16 : 10;
        // The body runs at least once, so zero prints as "0". Digits come out lowest first and are
        // put in front: 26 in hexadecimal gives "A", then "1A".
        do {
          digits.insert(digits.begin(), hex[magnitude % base]);
          magnitude /= base;
        } while (magnitude != 0);
        // Zeros go in before the sign, which does not count as a digit: "%.5d" with -42 gives
        // "-00042".
        if (precision > 0 && digits.size() < static_cast<size_t>(precision))
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        return negative ? "-" + digits : digits;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        // Integers are not converted silently: passing 3 where "%f" expects 3.0 raises the error.
        if (a.kind() != TVarRec::Kind::Double) Invalid();
        double v = a.AsDouble();
        switch (type) {
          case 'e': return FloatToStrF(v, ffExponent, precision < 0 ? 15 : static_cast<int>(precision), 3);
          case 'g': return FloatToStrF(v, ffGeneral, precision < 0 ? 15 : static_cast<int>(precision), 0);
          case 'f': return FloatToStrF(v, ffFixed, 18, precision < 0 ? 2 : static_cast<int>(precision));
          case 'n': return FloatToStrF(v, ffNumber, 18, precision < 0 ? 2 : static_cast<int>(precision));
          default:
            return FloatToStrF(v, ffCurrency, 18,
                               precision < 0 ? FormatSettings.CurrencyDecimals : static_cast<int>(precision));
        }
      }
      case 's': {
        if (a.kind() != TVarRec::Kind::String && a.kind() != TVarRec::Kind::WideString &&
            a.kind() != TVarRec::Kind::Char)
          Invalid();
        std::string s = a.AsString();
        if (precision >= 0) {
          size_t pos = 0;
          // Steps over whole code points to find the byte position of the cut, so a multi-byte
          // character is not split.
          for (long k = 0; k < precision && pos < s.size(); ++k) rtl::NextCodePoint(s, pos);
          s.resize(pos);
        }
        return s;
      }
      default:
        Invalid();
    }
  }

  std::string_view format_;
  const TVarRec* args_;
  size_t count_;
  size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  // The temporary Formatter points into the list's array, which lives until the end of the
  // caller's full expression.
  return Formatter(format, args.begin(), args.size()).Run();
}

std::string Format(std::string_view format, const std::vector<TVarRec>& args) {
  return Formatter(format, args.data(), args.size()).Run();
}
