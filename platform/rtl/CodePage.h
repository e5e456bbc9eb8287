// Text encodings: UTF-8 (our 8-bit strings), UTF-16 (wide strings), and the
// single-byte code pages that stored formats use at their boundary
// (ISO-8859-1 for ID3 text, code page 850 for old ZIP names).
//
// Threads: every function may be called from any thread.
// Failure: EConvertError for invalid UTF-8 (overlong forms, surrogates,
// values above U+10FFFF, cut sequences) or a lone UTF-16 surrogate. Encoding
// into a single-byte code page replaces characters it lacks with "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rtl {

enum class CodePage { Latin1, Cp850 };

bool IsValidUtf8(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Bytes of `page` to text, and back. `exact`, when given, is set to false
// when a character had to be replaced by "?".
std::u16string CodePageToUtf16(std::string_view bytes, CodePage page);
std::string CodePageToUtf8(std::string_view bytes, CodePage page);
std::string Utf16ToCodePage(std::u16string_view text, CodePage page, bool* exact = nullptr);
std::string Utf8ToCodePage(std::string_view text, CodePage page, bool* exact = nullptr);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a character. Invalid bytes count as one character each.
std::string_view Utf8Truncate(std::string_view text, std::size_t maxBytes);

// Number of code points (an invalid byte counts as one).
std::size_t Utf8Length(std::string_view text);

// Decodes the code point at `pos` and advances `pos` past it. Never throws:
// a byte that does not start a valid sequence comes back as 0xDC00 + byte
// (a lone surrogate, which no valid UTF-8 decodes to) and advances by one.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`; 0xDC80..0xDCFF (from NextCodePoint) turns
// back into the original byte, so decoding and encoding is lossless.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace rtl
