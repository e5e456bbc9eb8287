/*
 * Converts text between UTF-8, UTF-16 and two single-byte pages by way of code points.
 * SequenceLength alone decides what well-formed UTF-8 is: Utf8ToUtf16 throws where it reports 0,
 * while NextCodePoint, and through it Utf8Truncate and Utf8Length, step over the bad byte and go
 * on. Single-byte text passes through ByteToChar one way and CharToByte the other. The only shared
 * state is the code page 850 table, filled at first use and only read afterwards.
 */
#include "platform/rtl/CodePage.h"

#include <unicode/ucnv.h>

#include <array>

#include "platform/rtl/Exceptions.h"

namespace rtl {

namespace {

// Length of a well-formed sequence at `pos`, 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t pos, char32_t& cp) {
  // `pos` must lie inside `s`. When the result is 0, `cp` may be unset or half built, so callers
  // test the length first.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they end in the 0 branch.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    // Each trailing byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  // `min` catches the longer overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

[[noreturn]] void InvalidUtf8(std::size_t pos) {
  throw EConvertError("Invalid UTF-8 text at byte " + std::to_string(pos));
}

// The 128 upper characters of code page 850, read once from ICU.
const std::array<char16_t, 128>& Cp850Upper() {
  // A local static is initialised once even with several threads; if the lambda throws, the next
  // call tries again.
  static std::array<char16_t, 128> table = [] {
    std::array<char16_t, 128> t{};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("ibm-850", &status);
    if (U_FAILURE(status)) throw EConvertError("Code page 850 is not available");
    for (int i = 0; i < 128; ++i) {
      char byte = static_cast<char>(0x80 + i);
      UChar out[4];
      // ICU calls return at once when `status` already holds an error, so without this reset one
      // failed byte would spoil the rest.
      status = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(conv, out, 4, &byte, 1, &status);
      t[i] = (U_SUCCESS(status) && n == 1) ? out[0] : u'\uFFFD';
    }
    ucnv_close(conv);
    return t;
  }();
  return table;
}

// Latin-1 bytes equal their code points, so only code page 850 needs the table.
char16_t ByteToChar(unsigned char b, CodePage page) {
  if (b < 0x80 || page == CodePage::Latin1) return b;
  return Cp850Upper()[b - 0x80];
}

// The byte for `c` in `page`, or -1.
int CharToByte(char32_t c, CodePage page) {
  if (c < 0x80) return static_cast<int>(c);
  if (page == CodePage::Latin1) return c <= 0xFF ? static_cast<int>(c) : -1;
  const auto& t = Cp850Upper();
  for (int i = 0; i < 128; ++i)
    if (t[i] == c) return 0x80 + i;
  return -1;
}

}  // namespace

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  char32_t cp;
  std::size_t n = SequenceLength(text, pos, cp);
  // Bytes below 0x80 decode as themselves, so the result here lies in 0xDC80..0xDCFF; a cut E2 82
  // comes back as 0xDCE2, then 0xDC82.
  if (n == 0) return 0xDC00 + static_cast<unsigned char>(text[pos++]);
  pos += n;
  return cp;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c >= 0xDC80 && c <= 0xDCFF) {
    // Tested before the three-byte branch, whose range includes these values.
    out += static_cast<char>(c - 0xDC00);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  char32_t cp;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = SequenceLength(text, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: UTF-16 needs no more units than UTF-8 has bytes.
  out.reserve(text.size());
  char32_t cp;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = SequenceLength(text, pos, cp);
    if (n == 0) InvalidUtf8(pos);
    pos += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins the two halves again; `++i` consumes the low one.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      throw EConvertError("Invalid UTF-16 text: lone surrogate at position " + std::to_string(i));
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string CodePageToUtf16(std::string_view bytes, CodePage page) {
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i] = ByteToChar(static_cast<unsigned char>(bytes[i]), page);
  return out;
}

std::string CodePageToUtf8(std::string_view bytes, CodePage page) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) AppendUtf8(out, ByteToChar(static_cast<unsigned char>(b), page));
  return out;
}

std::string Utf16ToCodePage(std::u16string_view text, CodePage page, bool* exact) {
  std::string out;
  out.reserve(text.size());
  if (exact) *exact = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;  // a supplementary character: no single-byte page has it
    // After a pair `c` still holds the high half, so the pair gives one "?", as a lone surrogate
    // does.
    int b = (c >= 0xD800 && c <= 0xDFFF) ? -1 : CharToByte(c, page);
    if (b < 0) {
      if (exact) *exact = false;
      b = '?';
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view text, CodePage page, bool* exact) {
  // Invalid UTF-8 throws before `exact` is written; only characters the page lacks become "?".
  return Utf16ToCodePage(Utf8ToUtf16(text), page, exact);
}

std::string_view Utf8Truncate(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // `next` runs ahead while `pos` stays on the last boundary that fits: "a€" has four bytes, so
    // a limit of 3 returns "a".
    std::size_t next = pos;
    NextCodePoint(text, next);
    if (next > maxBytes) break;
    pos = next;
  }
  return text.substr(0, pos);
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) NextCodePoint(text, pos);
  return n;
}

}  // namespace rtl
