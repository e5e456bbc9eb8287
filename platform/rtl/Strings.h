// String functions on UTF-8 `std::string` and UTF-16 `std::u16string`.
//
// Order: strings compare character by character (code point by code point),
// each character ranked by (simple case fold, code point); the
// case-insensitive compares rank by the case fold alone. The order never
// depends on the process locale, and because the rank is per character a
// cut-off prefix never reverses the order of two strings. The Ansi and plain
// names (AnsiCompareStr, CompareStr, ...) give this same order. Bytes that
// are not valid UTF-8 rank after every character, by byte value.
//
// Case mapping: AnsiUpperCase/AnsiLowerCase and the Wide ones map each code
// point by ICU's simple mapping (the length in code points never changes);
// UpperCase/LowerCase touch ASCII letters only.
//
// Positions (Pos, PosEx) count bytes (UTF-16 units for wide strings) from 1;
// 0 means not found.
//
// Threads: every function may be called from any thread.
// Failure: EConvertError from the StrToX functions for text that is not a
// number ("'x' is not a valid integer value"); nothing else throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// --- Order and comparison ---------------------------------------------------
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameStr(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// A key two strings share exactly when SameText (and AnsiSameText) finds
// them the same: each character case-folded, a byte that starts no UTF-8
// sequence kept apart from every character. For hashing names.
std::u32string SameTextKey(std::string_view s);
// A cheap hash for telling short lists of names apart without comparing
// them: two ASCII strings that SameText finds the same hash alike; 0 (never
// the hash of an ASCII string) for a string with any other byte, which may
// match an ASCII one (the Kelvin sign folds to "k") and must be compared.
std::uint64_t SameTextAsciiHash(std::string_view s);
int WideCompareStr(std::u16string_view a, std::u16string_view b);
int WideCompareText(std::u16string_view a, std::u16string_view b);
bool WideSameText(std::u16string_view a, std::u16string_view b);

// --- Case ---------------------------------------------------------------------
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

namespace rtl {
// The simple case fold, upper and lower case of one code point.
char32_t FoldCase(char32_t c);
char32_t ToUpper(char32_t c);
char32_t ToLower(char32_t c);
}  // namespace rtl

// --- Trimming, searching, replacing -------------------------------------------
// Trim removes characters up to and including the blank (controls too).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::u16string Trim(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);

int Pos(std::string_view sub, std::string_view s);
int PosEx(std::string_view sub, std::string_view s, int offset = 1);
int Pos(std::u16string_view sub, std::u16string_view s);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = unsigned;  // rfReplaceAll | rfIgnoreCase
// Replaces the first (or with rfReplaceAll every) occurrence of `oldPattern`.
// rfIgnoreCase matches by simple case fold. An empty pattern changes nothing.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags);
std::u16string StringReplace(std::u16string_view s, std::u16string_view oldPattern,
                             std::u16string_view newPattern, TReplaceFlags flags);

// --- Quoting ------------------------------------------------------------------
// 'text' with inner quotes doubled.
std::string QuotedStr(std::string_view s);
std::string AnsiQuotedStr(std::string_view s, char quote);
// The inverse of AnsiQuotedStr: when `s` starts with `quote` and has a
// closing one, the text between with doubled quotes undoubled; otherwise `s`
// unchanged.
std::string AnsiDequotedStr(std::string_view s, char quote);

// --- Numbers and Booleans -------------------------------------------------------
// Integers accept blanks before, a sign, decimal digits or hexadecimal after
// "$" or "0x"; nothing after the digits; the value must fit the type.
std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);
// IntToStr's text into `text`, reusing its storage (a value read row after
// row makes no string of its own).
void IntToStr(std::int64_t value, std::string& text);
// Capital hexadecimal with at least `digits` digits. Negative values show
// their two's complement of 64 bits.
std::string IntToHex(std::int64_t value, int digits);
int StrToInt(std::string_view s);
int StrToIntDef(std::string_view s, int defaultValue);
bool TryStrToInt(std::string_view s, int& value);
std::int64_t StrToInt64(std::string_view s);
std::int64_t StrToInt64Def(std::string_view s, std::int64_t defaultValue);
bool TryStrToInt64(std::string_view s, std::int64_t& value);
std::uint64_t StrToUInt64(std::string_view s);
bool TryStrToUInt64(std::string_view s, std::uint64_t& value);

// "True"/"False" when `useBoolStrs`, else "-1"/"0".
std::string BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" in any case, or a number (0 is false).
bool StrToBool(std::string_view s);
bool StrToBoolDef(std::string_view s, bool defaultValue);
bool TryStrToBool(std::string_view s, bool& value);
