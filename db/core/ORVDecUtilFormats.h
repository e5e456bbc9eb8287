// String formats: conversions between bytes and a text form, chosen by a
// format number. Only the plain copy (1) and Base64 (4196, the default)
// convert anything; hexadecimal, UU and XX keep their numbers and names but
// raise "Not implemented n" for non-empty input.
//
// A format is a class without instances: its operations are static, and the
// registry holds one TStringFormatClass record per class.
//
//   ToStr(value, len)   text in the format -> bytes
//   StrTo(value, len)   bytes -> text in the format
// A negative `len` means: up to the first zero byte.
//
// Base64 text (TStringFormat_MIME64): the RFC 4648 alphabet with "=" pads
// and no line breaks. Decoding skips characters outside the alphabet and
// ends the data at the first pad, as every standard decoder does; a final
// group of one digit (6 bits) yields no byte.
//
// Threads: the registry is filled on first use (thread-safe); registering
// further formats belongs to start-up, before other threads exist.
// Failure: EStringFormat for an unknown format number or input that the
// format cannot convert; Exception "Not implemented n" for the formats that
// convert nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"

class EStringFormat : public Exception {
 public:
  using Exception::Exception;
};

constexpr int fmtDEFAULT = -1;
constexpr int fmtNONE = 0;
constexpr int fmtCOPY = 1;
constexpr int fmtHEX = 16;
constexpr int fmtHEXL = 1016;
constexpr int fmtMIME64 = 4196;
constexpr int fmtUU = 21845;
constexpr int fmtXX = 22616;

// The registry's record of one format class.
struct TStringFormatInfo {
  const char* ClassName;
  int Format;
  std::string (*Name)();
  std::string (*ToStr)(const char* value, int len);
  std::string (*StrTo)(const char* value, int len);
  bool (*IsValid)(const char* value, int len, bool toStr);
};
using TStringFormatClass = const TStringFormatInfo*;

class TStringFormat {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string Name() { return "copy Input to Output"; }
  static int Format() { return fmtCOPY; }
  static bool IsValid(const char*, int, bool) { return true; }
  static const TStringFormatInfo Class;
};

class TStringFormat_HEX : public TStringFormat {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string Name() { return "Hexadecimal"; }
  static int Format() { return fmtHEX; }
  static bool IsValid(const char* value, int len, bool toStr);
  [[noreturn]] static const char* CharTable();
  static const TStringFormatInfo Class;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string Name() { return "Hexadecimal lowercase"; }
  static int Format() { return fmtHEXL; }
  static bool IsValid(const char* value, int len, bool toStr);
  [[noreturn]] static const char* CharTable();
  static const TStringFormatInfo Class;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string ToStr(std::string_view text) { return ToStr(text.data(), static_cast<int>(text.size())); }
  static std::string StrTo(std::string_view bytes) { return StrTo(bytes.data(), static_cast<int>(bytes.size())); }
  static std::string Name() { return "MIME Base 64"; }
  static int Format() { return fmtMIME64; }
  static bool IsValid(const char* value, int len, bool toStr);
  // The 64 digits, then the pad character.
  static const char* CharTable();
  static const TStringFormatInfo Class;
};

class TStringFormat_UU : public TStringFormat {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string Name() { return "UU Coding"; }
  static int Format() { return fmtUU; }
  static bool IsValid(const char* value, int len, bool toStr);
  [[noreturn]] static const char* CharTable();
  static const TStringFormatInfo Class;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  static std::string ToStr(const char* value, int len);
  static std::string StrTo(const char* value, int len);
  static std::string Name() { return "XX Coding"; }
  static int Format() { return fmtXX; }
  static bool IsValid(const char* value, int len, bool toStr);
  [[noreturn]] static const char* CharTable();
  static const TStringFormatInfo Class;
};

// The registered class with that number (-1: the default), or nullptr.
TStringFormatClass StringFormat(int format);
// Bytes to text in `format`; format 0 or empty input gives "". Raises
// EStringFormat for an unknown number or input the format refuses.
std::string StrToFormat(const char* value, int len, int format);
std::string StrToFormat(std::string_view bytes, int format);
// Text in `format` to bytes; as StrToFormat, and the text must consist of
// the format's alphabet only.
std::string FormatToStr(const char* value, int len, int format);
std::string FormatToStr(std::string_view text, int format);
// Adds classes, or replaces a registered class of the same number in its
// place; a class numbered -1 is ignored.
void RegisterStringFormats(const std::vector<TStringFormatClass>& classes);
inline int DefaultStringFormat() { return fmtMIME64; }
// Index of `value` in the zero-terminated `table`, or -1. `len` is unused.
int TableFind(char value, const char* table, int len);
// "TStringFormat_MIME64" gives "MIME64": everything up to the first "_"
// dropped.
std::string GetShortClassName(TStringFormatClass cls);
