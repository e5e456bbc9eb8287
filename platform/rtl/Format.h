// Checked printf-style formatting in the class library's style.
//
//   Format("%s has %d items", {name, count})
//
// A directive is "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision may be "*" (taken from the next argument, an
// integer). "%%" is a percent sign. Types:
//   d  signed decimal; precision = minimum digits (zero-padded)
//   u  unsigned decimal (a negative argument is read as unsigned of its width)
//   x  hexadecimal in capitals; precision = minimum digits
//   e  scientific "-d.ddddE+ddd"; precision = significant digits (default 15)
//   f  fixed; precision = decimals (default 2)
//   g  general, the shorter of fixed and scientific (default 15 digits)
//   n  fixed with thousands separators (default 2 decimals)
//   m  money: as n with the currency symbol (default CurrencyDecimals)
//   s  string (a char, a UTF-8 or UTF-16 string); precision = maximum
//      characters. Widths and precisions of strings count code points.
// The index "%1:s" picks argument 1 (from 0); later directives continue after
// it. The width pads with blanks on the left, or on the right after "-".
// Decimal and thousands separators come from `FormatSettings`.
//
// Threads: as `FormatSettings`. Failure: EConvertError ("Format '%s' invalid
// or incompatible with argument", "No argument for format '%s'") for a bad
// directive, an argument of the wrong type, or too few arguments. Extra
// arguments are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// One argument of Format: an integer of any width, a floating-point number,
// a character, or a UTF-8 or UTF-16 string. A bool is refused at compile time
// (write BoolToStr).
class TVarRec {
 public:
  enum class Kind { Int32, Int64, UInt64, Double, Char, String, WideString };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>)
  TVarRec(T value) {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      kind_ = Kind::Int32;
      int_ = value;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4) {
      kind_ = Kind::Int32;
      int_ = value;
    } else if constexpr (std::is_signed_v<T> || sizeof(T) == 4) {
      kind_ = Kind::Int64;
      int_ = static_cast<std::int64_t>(value);
    } else {
      kind_ = Kind::UInt64;
      uint_ = value;
    }
  }
  TVarRec(bool) = delete;
  TVarRec(double value) : kind_(Kind::Double), double_(value) {}
  TVarRec(float value) : kind_(Kind::Double), double_(value) {}
  TVarRec(long double value) : kind_(Kind::Double), double_(static_cast<double>(value)) {}
  TVarRec(char value) : kind_(Kind::Char), string_(1, value) {}
  TVarRec(const char* value) : kind_(Kind::String), string_(value ? value : "") {}
  TVarRec(std::string value) : kind_(Kind::String), string_(std::move(value)) {}
  TVarRec(std::string_view value) : kind_(Kind::String), string_(value) {}
  TVarRec(const char16_t* value) : kind_(Kind::WideString), wide_(value ? value : u"") {}
  TVarRec(std::u16string value) : kind_(Kind::WideString), wide_(std::move(value)) {}
  TVarRec(char16_t value) : kind_(Kind::WideString), wide_(1, value) {}

  Kind kind() const { return kind_; }
  bool IsInteger() const { return kind_ == Kind::Int32 || kind_ == Kind::Int64 || kind_ == Kind::UInt64; }
  std::int64_t AsInt64() const { return kind_ == Kind::UInt64 ? static_cast<std::int64_t>(uint_) : int_; }
  std::uint64_t AsUInt64() const;  // two's complement of the argument's width
  double AsDouble() const { return double_; }
  std::string AsString() const;    // UTF-8; for Char, String and WideString

 private:
  Kind kind_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double double_ = 0;
  std::string string_;
  std::u16string wide_;
};

std::string Format(std::string_view format, std::initializer_list<TVarRec> args);
std::string Format(std::string_view format, const std::vector<TVarRec>& args);
