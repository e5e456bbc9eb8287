/*
 * Converts bytes to text and back through format records chosen by number. Each format class fills
 * one static record with pointers to its functions, and a single registry, guarded by a mutex,
 * lists pointers to these records. StrToFormat and FormatToStr both end in Convert, which settles
 * empty input, looks up the record, asks its IsValid and then calls StrTo or ToStr. Registering a
 * record under a number already in use redirects later conversions for that number.
 */
#include "db/core/ORVDecUtilFormats.h"

#include <cstring>
#include <mutex>

#include "platform/rtl/Format.h"

#include "db/core/ORVDecUtil.h"

namespace {

// A negative length means up to the first zero byte.
int EffectiveLength(const char* value, int len) {
  if (value == nullptr) return 0;
  return len < 0 ? static_cast<int>(std::strlen(value)) : len;
}

template <class T>
constexpr TStringFormatInfo MakeInfo(const char* className) {
  // The casts name the pointer-and-length overload explicitly, since TStringFormat_MIME64 also has
  // string_view versions of both functions.
  return TStringFormatInfo{className, T::Format(), &T::Name,
                           static_cast<std::string (*)(const char*, int)>(&T::ToStr),
                           static_cast<std::string (*)(const char*, int)>(&T::StrTo), &T::IsValid};
}

// The conversions that exist only by name: empty input converts to nothing,
// any other input asks for the alphabet, which is not implemented.
template <class T>
std::string Unimplemented(int len) {
  if (len != 0) T::CharTable();
  return {};
}

// Holds borrowed pointers: records are neither copied nor freed here, so a registered record must
// live as long as conversions may run. The lock guards the vector only and is not held while a
// conversion works.
struct Registry {
  std::mutex lock;
  std::vector<TStringFormatClass> classes;
};

Registry& Formats() {
  // Built once, on the first call, and never deleted, so the formats stay usable while other
  // static objects are destroyed at exit.
  static Registry* registry = [] {
    auto* r = new Registry;
    r->classes = {&TStringFormat::Class,        &TStringFormat_HEX::Class, &TStringFormat_HEXL::Class,
                  &TStringFormat_MIME64::Class, &TStringFormat_UU::Class,  &TStringFormat_XX::Class};
    return r;
  }();
  return *registry;
}

// Turns the null result of StringFormat into an exception, so Convert can use the record
// unchecked. An unregistered number ends here; -1 does not, as it is mapped to the default first.
TStringFormatClass CheckedFormat(int format) {
  TStringFormatClass cls = StringFormat(format);
  if (cls == nullptr) throw EStringFormat(Format("String Format \"%d\" not exists.", {format}));
  return cls;
}

}  // namespace

const TStringFormatInfo TStringFormat::Class = MakeInfo<TStringFormat>("TStringFormat");
const TStringFormatInfo TStringFormat_HEX::Class = MakeInfo<TStringFormat_HEX>("TStringFormat_HEX");
const TStringFormatInfo TStringFormat_HEXL::Class = MakeInfo<TStringFormat_HEXL>("TStringFormat_HEXL");
const TStringFormatInfo TStringFormat_MIME64::Class = MakeInfo<TStringFormat_MIME64>("TStringFormat_MIME64");
const TStringFormatInfo TStringFormat_UU::Class = MakeInfo<TStringFormat_UU>("TStringFormat_UU");
const TStringFormatInfo TStringFormat_XX::Class = MakeInfo<TStringFormat_XX>("TStringFormat_XX");

std::string TStringFormat::ToStr(const char* value, int len) {
  return std::string(value, static_cast<std::size_t>(EffectiveLength(value, len)));
}
std::string TStringFormat::StrTo(const char* value, int len) { return ToStr(value, len); }

const char* TStringFormat_HEX::CharTable() { throw Exception("Not Implemented 2"); }
std::string TStringFormat_HEX::ToStr(const char* v, int len) { return Unimplemented<TStringFormat_HEX>(EffectiveLength(v, len)); }
std::string TStringFormat_HEX::StrTo(const char* v, int len) { return Unimplemented<TStringFormat_HEX>(EffectiveLength(v, len)); }
bool TStringFormat_HEX::IsValid(const char* v, int len, bool toStr) {
  // In Convert, decoding non-empty text already raises here, before ToStr is reached; encoding
  // passes this check and raises in StrTo.
  if (toStr && EffectiveLength(v, len) > 0) CharTable();
  return true;
}

const char* TStringFormat_HEXL::CharTable() { RaiseNotImplemented(3); }
std::string TStringFormat_HEXL::ToStr(const char* v, int len) { return Unimplemented<TStringFormat_HEXL>(EffectiveLength(v, len)); }
std::string TStringFormat_HEXL::StrTo(const char* v, int len) { return Unimplemented<TStringFormat_HEXL>(EffectiveLength(v, len)); }
bool TStringFormat_HEXL::IsValid(const char* v, int len, bool toStr) {
  if (toStr && EffectiveLength(v, len) > 0) CharTable();
  return true;
}

const char* TStringFormat_UU::CharTable() { RaiseNotImplemented(5); }
std::string TStringFormat_UU::ToStr(const char* v, int len) { return Unimplemented<TStringFormat_UU>(EffectiveLength(v, len)); }
std::string TStringFormat_UU::StrTo(const char* v, int len) { return Unimplemented<TStringFormat_UU>(EffectiveLength(v, len)); }
// Accepts everything, so in Convert both directions get as far as the conversion itself, which
// raises for non-empty input.
bool TStringFormat_UU::IsValid(const char*, int, bool) { return true; }

const char* TStringFormat_XX::CharTable() { RaiseNotImplemented(6); }
std::string TStringFormat_XX::ToStr(const char* v, int len) { return Unimplemented<TStringFormat_XX>(EffectiveLength(v, len)); }
std::string TStringFormat_XX::StrTo(const char* v, int len) { return Unimplemented<TStringFormat_XX>(EffectiveLength(v, len)); }
bool TStringFormat_XX::IsValid(const char*, int, bool) { return true; }

const char* TStringFormat_MIME64::CharTable() {
  return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
}

bool TStringFormat_MIME64::IsValid(const char* value, int len, bool toStr) {
  if (!toStr) return true;
  len = EffectiveLength(value, len);
  const char* table = CharTable();
  for (int i = 0; i < len; ++i) {
    // The search covers the pad too (index 64), so "=" passes at any position, while a space or
    // line break makes the text invalid.
    if (TableFind(value[i], table, 65) < 0) return false;
  }
  return true;
}

std::string TStringFormat_MIME64::StrTo(const char* value, int len) {
  len = EffectiveLength(value, len);
  const char* table = CharTable();
  const auto* in = reinterpret_cast<const unsigned char*>(value);
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(static_cast<std::size_t>((len + 2) / 3) * 4);
  for (int i = 0; i < len; i += 3) {
    int n = len - i < 3 ? len - i : 3;
    // The bytes fill a 24-bit group from the top, and missing ones stay zero. The single byte 77
    // gives 0x4D0000, whose first two digits are 19 and 16, so the output is "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(in[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(in[i + 1]) << 8;
    if (n > 2) group |= in[i + 2];
    out += table[(group >> 18) & 63];
    out += table[(group >> 12) & 63];
    out += n > 1 ? table[(group >> 6) & 63] : '=';
    out += n > 2 ? table[group & 63] : '=';
  }
  return out;
}

// Standard decoding: digits are gathered four at a time, characters outside
// the alphabet are skipped without counting, and the first pad ends the data.
// A final group of n digits (2 or 3) gives n - 1 bytes; a lone digit gives
// none, since it holds less than a byte.
std::string TStringFormat_MIME64::ToStr(const char* value, int len) {
  len = EffectiveLength(value, len);
  std::string out;
  out.reserve(static_cast<std::size_t>(len) / 4 * 3 + 3);
  std::uint32_t group = 0;
  int digits = 0;
  for (int i = 0; i < len; ++i) {
    char c = value[i];
    if (c == '=') break;
    int d = TableFind(c, CharTable(), 65);
    // Text coming through FormatToStr has already passed IsValid, so this skip matters to direct
    // callers, for example with text broken into lines.
    if (d < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(d);
    if (++digits == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    // Shifts a short group to where a full one would sit, so the same byte positions apply. "TQ"
    // leaves 19 * 64 + 16 = 1232; shifted by 12 bits it is 0x4D0000, and the top byte is 77 again.
    group <<= 6 * (4 - digits);
    out += static_cast<char>(group >> 16);
    if (digits == 3) out += static_cast<char>(group >> 8);
  }
  return out;
}

TStringFormatClass StringFormat(int format) {
  if (format == fmtDEFAULT) format = DefaultStringFormat();
  Registry& r = Formats();
  std::lock_guard<std::mutex> guard(r.lock);
  for (TStringFormatClass cls : r.classes) {
    if (cls->Format == format) return cls;
  }
  return nullptr;
}

namespace {

// Both directions: the checks, then the class's conversion.
std::string Convert(const char* value, int len, int format, bool toStr) {
  // These exits come before the lookup, so empty input gives "" even with an unknown format
  // number.
  if (value == nullptr || format == fmtNONE) return {};
  len = EffectiveLength(value, len);
  if (len == 0) return {};
  TStringFormatClass cls = CheckedFormat(format);
  if (!cls->IsValid(value, len, toStr)) {
    throw EStringFormat(Format(toStr ? "Input is not an valid %s Format." : "Input can not be convert to %s Format.",
                               {cls->Name()}));
  }
  return toStr ? cls->ToStr(value, len) : cls->StrTo(value, len);
}

}  // namespace

std::string StrToFormat(const char* value, int len, int format) { return Convert(value, len, format, false); }

std::string StrToFormat(std::string_view bytes, int format) {
  return StrToFormat(bytes.data(), static_cast<int>(bytes.size()), format);
}

std::string FormatToStr(const char* value, int len, int format) { return Convert(value, len, format, true); }

std::string FormatToStr(std::string_view text, int format) {
  return FormatToStr(text.data(), static_cast<int>(text.size()), format);
}

void RegisterStringFormats(const std::vector<TStringFormatClass>& classes) {
  Registry& r = Formats();
  std::lock_guard<std::mutex> guard(r.lock);
  for (TStringFormatClass cls : classes) {
    // A record numbered -1 could not be found anyway, because StringFormat replaces that number
    // before it searches.
    if (cls == nullptr || cls->Format == fmtDEFAULT) continue;
    bool replaced = false;
    for (TStringFormatClass& slot : r.classes) {
      if (slot->Format == cls->Format) {
        // Overwriting the slot keeps one record per number; if one call lists a number twice, the
        // later record wins.
        slot = cls;
        replaced = true;
        break;
      }
    }
    if (!replaced) r.classes.push_back(cls);
  }
}

// The search stops at the table's zero byte, so a zero `value` is not found and gives -1.
int TableFind(char value, const char* table, int /*len*/) {
  for (int i = 0; table[i] != '\0'; ++i) {
    if (table[i] == value) return i;
  }
  return -1;
}

std::string GetShortClassName(TStringFormatClass cls) {
  std::string name = cls->ClassName;
  auto pos = name.find('_');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}
