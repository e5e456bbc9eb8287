/*
 * Makes GUIDs from random bytes and converts them to and from text. Bytes come from the installed
 * source or, when there is none, from one shared random device. D1, D2 and D3 are assembled with
 * the high byte first, in the order their digits appear in the text, while D4 is kept as plain
 * bytes, so formatting and parsing are inverses.
 */
#include "platform/rtl/Guid.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/rtl/Exceptions.h"

namespace rtl {

namespace {

// A function-local static is built on first use, so a source can be installed even while other
// globals are being initialised.
RandomBytesSource& Source() {
  static RandomBytesSource source;
  return source;
}

void DefaultRandomBytes(std::uint8_t* out, std::size_t count) {
  static std::mutex mutex;
  static std::random_device device;
  // The device is shared by all threads and the standard does not promise that concurrent calls on
  // it work.
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(device());
}

}  // namespace

void SetRandomBytesSource(RandomBytesSource source) { Source() = std::move(source); }

void RandomBytes(std::uint8_t* out, std::size_t count) {
  if (Source()) Source()(out, count);
  else DefaultRandomBytes(out, count);
}

}  // namespace rtl

namespace {

// Hex digits per group: 32 in all, for 16 bytes. Each count is even, which lets the parser step by
// whole bytes.
constexpr int kGroups[] = {8, 4, 4, 4, 12};

}  // namespace

std::string GUIDToString(const TGUID& g) {
  // Every temporary table and index is named by one: written digit by
  // digit, as "{%08X-%04X-%04X-%02X%02X-%02X...}" would.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Braces, 32 digits and four dashes make 38. The dashes are already in place, so a bare ++at
  // steps over one.
  std::string text(38, '-');
  std::size_t at = 0;
  auto put = [&](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) text[at++] = kHex[(value >> (4 * i)) & 0xF];
  };
  text[at++] = '{';
  put(g.D1, 8);
  ++at;
  put(g.D2, 4);
  ++at;
  put(g.D3, 4);
  ++at;
  put(g.D4[0], 2);
  put(g.D4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) put(g.D4[static_cast<std::size_t>(i)], 2);
  text[at] = '}';
  return text;
}

TGUID StringToGUID(std::string_view text) {
  auto fail = [&]() -> TGUID { throw EConvertError("'" + std::string(text) + "' is not a valid GUID value"); };
  // The fixed length keeps every later index in range: the groups and dashes end at index 36, just
  // before the closing brace.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return fail();
  std::uint8_t bytes[16];
  size_t pos = 1, b = 0;
  for (int group = 0; group < 5; ++group) {
    if (group > 0 && text[pos++] != '-') return fail();
    for (int i = 0; i < kGroups[group]; i += 2) {
      int hi = std::isxdigit(static_cast<unsigned char>(text[pos])), lo = std::isxdigit(static_cast<unsigned char>(text[pos + 1]));
      // Checked before stoi, which would also accept a sign or leading blanks, such as "+5".
      // Lower-case digits pass.
      if (!hi || !lo) return fail();
      bytes[b++] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(pos, 2)), nullptr, 16));
      pos += 2;
    }
  }
  TGUID g;
  // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
  g.D1 = static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  g.D2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.D3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  return g;
}

bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

TGUID CreateGUID() {
  std::uint8_t r[16];
  rtl::RandomBytes(r, sizeof r);
  TGUID g;
  g.D1 = static_cast<std::uint32_t>(r[0]) << 24 | r[1] << 16 | r[2] << 8 | r[3];
  g.D2 = static_cast<std::uint16_t>(r[4] << 8 | r[5]);
  // The high nibble is replaced: 0xAB becomes 0x4B, so the third text group starts with 4.
  g.D3 = static_cast<std::uint16_t>(((r[6] & 0x0F) | 0x40) << 8 | r[7]);  // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = r[8 + i];
  g.D4[0] = static_cast<std::uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

TGUID CreateCountedGUID() {
  thread_local const TGUID base = CreateGUID();
  thread_local std::uint64_t counter = 0;
  TGUID guid = base;
  std::uint64_t tail = 0;
  // Copying through memcpy treats the eight bytes as one integer without alignment or aliasing
  // trouble. The counter is raised first, so the base itself is not handed out.
  std::memcpy(&tail, guid.D4.data(), sizeof tail);
  tail += ++counter;
  std::memcpy(guid.D4.data(), &tail, sizeof tail);
  return guid;
}
