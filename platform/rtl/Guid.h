// GUIDs and their 38-character text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (upper-case hexadecimal; D4's first two bytes form the fourth group).
//
// CreateGUID makes a random (version 4) GUID from 16 bytes of the random
// source. The source defaults to std::random_device; platform/os installs
// the system's, tests may install a fixed one.
//
// Threads: CreateGUID may be called from any thread; SetRandomBytesSource
// only at start-up or in tests, before other threads use it.
// Failure: StringToGUID raises EConvertError for text that is not a GUID.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};
  friend auto operator<=>(const TGUID&, const TGUID&) = default;
};

std::string GUIDToString(const TGUID& guid);
TGUID StringToGUID(std::string_view text);
bool IsEqualGUID(const TGUID& a, const TGUID& b);
TGUID CreateGUID();
// A GUID for names made many times a second (temporary tables, unnamed
// columns): a random GUID drawn once per thread, its last eight bytes
// counted up at each call. Unique in the process; among processes as
// unlikely to meet as random GUIDs. Asking the system for random bytes
// at every name would cost more than the rest of making it.
TGUID CreateCountedGUID();

namespace rtl {

// Fills `count` bytes at `out` with unpredictable bytes.
using RandomBytesSource = std::function<void(std::uint8_t* out, std::size_t count)>;
// Installs a source; an empty function restores the default.
void SetRandomBytesSource(RandomBytesSource source);
void RandomBytes(std::uint8_t* out, std::size_t count);

}  // namespace rtl
