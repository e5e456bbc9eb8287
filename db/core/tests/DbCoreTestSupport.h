// Helpers shared by the tests of the database foundation.
#pragma once

#include <cstdint>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"

namespace dbcore_test {

// Runs `f` and returns the NativeError of the EORVException it raises, or 0.
template <typename F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const EORVException& e) {
    return e.NativeError;
  }
  return 0;
}

// A memory stream holding `bytes`, positioned at its start.
inline void FillStream(TORVMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
}

}  // namespace dbcore_test
