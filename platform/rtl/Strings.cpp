/*
 * Compares, converts, trims, searches, quotes and parses UTF-8 and UTF-16 text, and turns integers
 * and booleans into text and back. Utf8Reader and Utf16Reader hand out code points, which lets
 * Compare, Fold and Replace serve both encodings from one template. Case-insensitive matching
 * rests on the folding of rtl::FoldCase, so the comparisons, SameTextKey and the case-blind
 * replacement agree on which characters are equal. Integer parsing goes through ParseInteger,
 * which reports failure by its result; the Try, Def and throwing functions differ in what they do
 * with that.
 */
#include "platform/rtl/Strings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"

namespace rtl {

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Values above the Unicode range are what Utf8Reader makes of invalid bytes; they pass through
  // unchanged and stay distinct from each other.
  if (c > 0x10FFFF) return c;
  // This ICU call maps one code point to one, so U+00DF does not become equal to "ss".
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

char32_t ToUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace rtl

namespace {

// Code points of UTF-8 text; invalid bytes come after every character.
struct Utf8Reader {
  std::string_view s;
  size_t pos = 0;
  bool Done() const { return pos >= s.size(); }
  char32_t Next() {
    size_t start = pos;
    char32_t c = rtl::NextCodePoint(s, pos);
    // A result in this range that used up a single byte of 0x80 or more marks an invalid byte. It
    // is moved above 0x10FFFF: byte 0xFF becomes 0x1100FF, which sorts after any real character.
    if (c >= 0xDC80 && c <= 0xDCFF && pos == start + 1 && static_cast<unsigned char>(s[start]) >= 0x80)
      return 0x110000 + static_cast<unsigned char>(s[start]);
    return c;
  }
};

// Code points of UTF-16 text; a lone surrogate stands for itself.
struct Utf16Reader {
  std::u16string_view s;
  size_t pos = 0;
  bool Done() const { return pos >= s.size(); }
  char32_t Next() {
    // The caller has to check Done() first, as nothing here guards the index. The pair D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t c = s[pos++];
    if (c >= 0xD800 && c <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[pos++] - 0xDC00);
    return c;
  }
};

// The first character that differs after folding decides. With `caseSensitive`, so does the first
// that differs in case alone, before later characters are seen: "Ac" comes before "ab" because A
// is below a, although b is below c. Text that is a prefix of the other sorts first.
template <typename Reader>
int Compare(Reader a, Reader b, bool caseSensitive) {
  while (!a.Done() && !b.Done()) {
    char32_t ca = a.Next(), cb = b.Next();
    if (ca == cb) continue;
    char32_t fa = rtl::FoldCase(ca), fb = rtl::FoldCase(cb);
    if (fa != fb) return fa < fb ? -1 : 1;
    if (caseSensitive) return ca < cb ? -1 : 1;
  }
  if (a.Done() && b.Done()) return 0;
  return a.Done() ? -1 : 1;
}

std::string MapUtf8(std::string_view s, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) rtl::AppendUtf8(out, map(rtl::NextCodePoint(s, pos)));
  return out;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // Undoes the pairing in Utf16Reader: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
    // D83D and lower ten bits DE00.
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

std::u16string MapUtf16(std::u16string_view s, char32_t (*map)(char32_t)) {
  std::u16string out;
  out.reserve(s.size());
  for (Utf16Reader r{s}; !r.Done();) AppendUtf16(out, map(r.Next()));
  return out;
}

// The cast turns a negative char into a huge number, so UTF-8 bytes of 0x80 and up are kept, while
// control characters and NUL are trimmed along with spaces. The result points into the memory of
// `s`.
template <typename View>
View TrimView(View s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<std::uint32_t>(s[b]) <= ' ') ++b;
  if (right)
    while (e > b && static_cast<std::uint32_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Folded code points with the offset where each starts (plus the end).
template <typename Reader, typename View>
void Fold(View s, std::vector<char32_t>& folded, std::vector<size_t>& offsets) {
  Reader r{s};
  while (!r.Done()) {
    offsets.push_back(r.pos);
    folded.push_back(rtl::FoldCase(r.Next()));
  }
  // With this entry `offsets` is one longer than `folded`, so the position just past a match at
  // the end of the text has an offset too.
  offsets.push_back(s.size());
}

template <typename Reader, typename String, typename View>
String Replace(View s, View oldPattern, View newPattern, TReplaceFlags flags) {
  if (oldPattern.empty()) return String(s);
  String out;
  if (!(flags & rfIgnoreCase)) {
    size_t from = 0;
    while (true) {
      size_t hit = s.find(oldPattern, from);
      if (hit == View::npos) break;
      out.append(s.substr(from, hit - from));
      out.append(newPattern);
      // The search resumes after the replaced part and does not look into the replacement: "aa" to
      // "b" in "aaa" gives "ba".
      from = hit + oldPattern.size();
      if (!(flags & rfReplaceAll)) break;
    }
    out.append(s.substr(from));
    return out;
  }
  std::vector<char32_t> text, pattern;
  std::vector<size_t> textAt, patternAt;
  Fold<Reader>(s, text, textAt);
  Fold<Reader>(oldPattern, pattern, patternAt);
  size_t copied = 0;  // bytes (units) of `s` already in `out`
  for (size_t i = 0; i + pattern.size() <= text.size();) {
    // Matching runs on folded code points but copying on the original units, because a character
    // and its folded form can differ in length. For U+00E4 in "x", U+00C4, "y" the UTF-8 offsets
    // are 0, 1, 3, 4: the match at 1 copies byte 0 and goes on from byte 3.
    if (std::equal(pattern.begin(), pattern.end(), text.begin() + static_cast<long>(i))) {
      out.append(s.substr(copied, textAt[i] - copied));
      out.append(newPattern);
      i += pattern.size();
      copied = textAt[i];
      if (!(flags & rfReplaceAll)) break;
    } else {
      ++i;
    }
  }
  out.append(s.substr(copied));
  return out;
}

// Accepts leading blanks, one sign and a "$" or "0x" prefix, then digits up to the very end, so
// trailing blanks fail. On failure `value` keeps what it held.
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  using U = std::make_unsigned_t<T>;
  // Decimal values must fit the type; hexadecimal ones its unsigned range.
  std::uint64_t limit = base == 16 ? std::numeric_limits<U>::max()
                        : negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) +
                                         (std::is_signed_v<T> ? 1 : 0)
                                   : std::numeric_limits<T>::max();
  // For an unsigned type a minus sign leaves zero as the sole value, so "-0" parses and "-1" does
  // not.
  if (negative && !std::is_signed_v<T>) limit = 0;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int c = static_cast<unsigned char>(text[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && std::isxdigit(c)) digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    else return false;
    // Tests for overflow before multiplying. For int, "2147483648" reaches 214748364 with digit 8
    // to come: (2147483647 - 8) / 10 is 214748363, so it fails; with a minus sign the limit is one
    // higher and it passes. The first test keeps `limit - digit` from wrapping below zero.
    if (digit > limit || magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  U bits = static_cast<U>(magnitude);
  // Negating in the unsigned type works for the lowest value too, whose magnitude does not fit T.
  // Hexadecimal covers the full bit range, so "$FFFFFFFF" read as a 32-bit int is -1.
  if (negative) bits = static_cast<U>(U(0) - bits);
  value = static_cast<T>(bits);
  return true;
}

[[noreturn]] void NotInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

int AnsiCompareStr(std::string_view a, std::string_view b) { return Compare(Utf8Reader{a}, Utf8Reader{b}, true); }
int AnsiCompareText(std::string_view a, std::string_view b) { return Compare(Utf8Reader{a}, Utf8Reader{b}, false); }
bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }
bool AnsiSameText(std::string_view a, std::string_view b) { return SameText(a, b); }
int CompareStr(std::string_view a, std::string_view b) { return AnsiCompareStr(a, b); }
int CompareText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b); }
bool SameText(std::string_view a, std::string_view b) {
  // ASCII letters fold by themselves: the common prefix of ASCII text is
  // compared bytewise, the rest (if any) as characters.
  // Names compared here often share long prefixes: equal bytes go on
  // without folding, and a letter folds inline.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    // The bytes before `i` were ASCII and equal after folding, so `i` starts a character in both
    // strings and decoding can begin here. The lengths may differ, since characters that fold
    // alike can take different numbers of bytes.
    if ((ca | cb) >= 0x80) return AnsiCompareText(a.substr(i), b.substr(i)) == 0;
    if (ca == cb) continue;
    // The unsigned subtraction wraps for anything below 'A', so one comparison tests both ends of
    // the range.
    auto fold = [](unsigned c) { return c - 'A' < 26u ? c + 32 : c; };
    if (fold(ca) != fold(cb)) return false;
  }
  return a.size() == b.size();
}
// Folds ASCII letters as SameText does, so ASCII strings that it calls equal hash alike; equal
// hashes do not prove equal text. Zero is kept for text with a non-ASCII byte, which may fold to
// the same characters as other bytes do; setting the low bit keeps the remaining results away from
// zero.
std::uint64_t SameTextAsciiHash(std::string_view s) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return 0;
    hash = (hash ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 1099511628211ULL;
  }
  return hash | 1;
}

// Two keys are equal exactly when SameText holds for their sources, because both rest on the same
// folded sequence. An ASCII byte is a whole character, so the loop may advance the reader itself.
std::u32string SameTextKey(std::string_view s) {
  // Names are looked up by this key many times per statement: one
  // allocation, and ASCII folded without decoding.
  std::u32string key;
  key.reserve(s.size());
  for (Utf8Reader r{s}; !r.Done();) {
    const unsigned char c = static_cast<unsigned char>(s[r.pos]);
    if (c < 0x80) {
      key += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++r.pos;
    } else {
      key += rtl::FoldCase(r.Next());
    }
  }
  return key;
}
int WideCompareStr(std::u16string_view a, std::u16string_view b) { return Compare(Utf16Reader{a}, Utf16Reader{b}, true); }
int WideCompareText(std::u16string_view a, std::u16string_view b) { return Compare(Utf16Reader{a}, Utf16Reader{b}, false); }
bool WideSameText(std::u16string_view a, std::u16string_view b) { return WideCompareText(a, b) == 0; }

std::string AnsiUpperCase(std::string_view s) { return MapUtf8(s, rtl::ToUpper); }
std::string AnsiLowerCase(std::string_view s) { return MapUtf8(s, rtl::ToLower); }
std::u16string WideUpperCase(std::u16string_view s) { return MapUtf16(s, rtl::ToUpper); }
std::u16string WideLowerCase(std::u16string_view s) { return MapUtf16(s, rtl::ToLower); }

// Changes ASCII letters alone, unlike AnsiUpperCase, so the bytes of longer UTF-8 characters and
// the length of the text stay the same.
std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string Trim(std::string_view s) { return std::string(TrimView(s, true, true)); }
std::string TrimLeft(std::string_view s) { return std::string(TrimView(s, true, false)); }
std::string TrimRight(std::string_view s) { return std::string(TrimView(s, false, true)); }
std::u16string Trim(std::u16string_view s) { return std::u16string(TrimView(s, true, true)); }
std::u16string TrimLeft(std::u16string_view s) { return std::u16string(TrimView(s, true, false)); }
std::u16string TrimRight(std::u16string_view s) { return std::u16string(TrimView(s, false, true)); }

int Pos(std::string_view sub, std::string_view s) { return PosEx(sub, s, 1); }

// Positions count from 1, in bytes, and 0 means not found: "b" in "abcb" with offset 3 searches
// from index 2, hits index 3 and returns 4. An empty `sub` or an offset outside the text also
// gives 0.
int PosEx(std::string_view sub, std::string_view s, int offset) {
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t hit = s.find(sub, static_cast<size_t>(offset - 1));
  return hit == std::string_view::npos ? 0 : static_cast<int>(hit + 1);
}

int Pos(std::u16string_view sub, std::u16string_view s) {
  if (sub.empty()) return 0;
  size_t hit = s.find(sub);
  return hit == std::u16string_view::npos ? 0 : static_cast<int>(hit + 1);
}

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags) {
  return Replace<Utf8Reader, std::string>(s, oldPattern, newPattern, flags);
}

std::u16string StringReplace(std::u16string_view s, std::u16string_view oldPattern,
                             std::u16string_view newPattern, TReplaceFlags flags) {
  return Replace<Utf16Reader, std::u16string>(s, oldPattern, newPattern, flags);
}

std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    // A quote inside is doubled so that the closing one can be told apart: it's becomes 'it''s'.
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

std::string AnsiDequotedStr(std::string_view s, char quote) {
  if (s.empty() || s[0] != quote) return std::string(s);
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != quote) {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == quote) {
      out += quote;
      ++i;
    } else {
      return out;  // the closing quote; anything after it is dropped
    }
  }
  return std::string(s);  // never closed: not a quoted string
}

namespace {

// The digits of `value` written backwards ending at `end`, two at a time;
// the first one.
char* DecimalDigits(std::uint64_t value, char* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Two digits per division: 12345 writes 45, then 23, and leaves 1 for the single-digit branch.
  // The caller provides room for up to 20 characters before `end`, and no terminator is written.
  while (value >= 100) {
    const std::uint64_t pair = value % 100;
    value /= 100;
    end -= 2;
    end[0] = kPairs[2 * pair];
    end[1] = kPairs[2 * pair + 1];
  }
  if (value >= 10) {
    end -= 2;
    end[0] = kPairs[2 * value];
    end[1] = kPairs[2 * value + 1];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace

// Written into a buffer on the stack and copied once: a number's text is
// read row after row (a field's value as text).
namespace {

// The text of `value` ending at `end`; its first character.
char* SignedDigits(std::int64_t value, char* end) {
  // The magnitude is taken in unsigned arithmetic because negating the lowest int64 as a signed
  // value would overflow.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char* first = DecimalDigits(magnitude, end);
  if (value < 0) *--first = '-';
  return first;
}

}  // namespace

std::string IntToStr(std::int64_t value) {
  char text[24];
  char* const end = text + sizeof text;
  return std::string(SignedDigits(value, end), end);
}
void IntToStr(std::int64_t value, std::string& text) {
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* first = SignedDigits(value, end);
  // Sized, then written: the digits of one field's values most often keep
  // the text's length, which assign would not take as its fast case.
  const auto n = static_cast<std::size_t>(end - first);
  text.resize(n);
  std::memcpy(text.data(), first, n);
}
std::string UIntToStr(std::uint64_t value) {
  char text[24];
  char* const end = text + sizeof text;
  return std::string(DecimalDigits(value, end), end);
}

std::string IntToHex(std::int64_t value, int digits) {
  static const char* const kHex = "0123456789ABCDEF";
  // A negative value appears as its 64-bit pattern, so -1 gives sixteen F's whatever `digits`
  // says. `digits` is a minimum width: IntToHex(10, 4) gives "000A".
  std::uint64_t v = static_cast<std::uint64_t>(value);
  std::string out;
  // The body runs once even for zero, which would otherwise give no digit.
  do {
    out.insert(out.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
  return out;
}

bool TryStrToInt(std::string_view s, int& value) { return ParseInteger(s, value); }
bool TryStrToInt64(std::string_view s, std::int64_t& value) { return ParseInteger(s, value); }
bool TryStrToUInt64(std::string_view s, std::uint64_t& value) { return ParseInteger(s, value); }

int StrToInt(std::string_view s) {
  int v;
  if (!ParseInteger(s, v)) NotInteger(s);
  return v;
}
int StrToIntDef(std::string_view s, int defaultValue) {
  int v;
  return ParseInteger(s, v) ? v : defaultValue;
}
std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!ParseInteger(s, v)) NotInteger(s);
  return v;
}
std::int64_t StrToInt64Def(std::string_view s, std::int64_t defaultValue) {
  std::int64_t v;
  return ParseInteger(s, v) ? v : defaultValue;
}
std::uint64_t StrToUInt64(std::string_view s) {
  std::uint64_t v;
  if (!ParseInteger(s, v)) NotInteger(s);
  return v;
}

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  // Both forms can be read back by TryStrToBool, where a nonzero number counts as true.
  return value ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& value) {
  // Trimming here allows blanks after a number, which ParseInteger alone refuses.
  std::string_view t = TrimView(s, true, true);
  if (SameText(t, "True")) {
    value = true;
    return true;
  }
  if (SameText(t, "False")) {
    value = false;
    return true;
  }
  std::int64_t n;
  if (ParseInteger(t, n)) {
    value = n != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid boolean value");
  return v;
}

bool StrToBoolDef(std::string_view s, bool defaultValue) {
  bool v;
  return TryStrToBool(s, v) ? v : defaultValue;
}
