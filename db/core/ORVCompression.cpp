#include "db/core/ORVCompression.h"

#include <zlib.h>

#include "db/core/ORVBZip2.h"
#include "db/core/ORVPPM.h"
#include "db/core/ORVZlib.h"

const char* const ORVCompressionAlgorithmNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

namespace {

// Runs one wrapper: an exception or a false result leaves no output.
template <class Run>
bool Guarded(std::vector<std::uint8_t>& out, Run&& run) {
  try {
    if (run()) return !out.empty();
  } catch (...) {
  }
  out.clear();
  return false;
}

}  // namespace

bool ORVInternalCompressBuffer(TORVCompressionAlgorithm algorithm, std::uint8_t mode, const void* in,
                               std::int32_t inSize, std::vector<std::uint8_t>& out) {
  out.clear();
  if (algorithm == acaNone || inSize <= 0) return false;
  return Guarded(out, [&] {
    switch (algorithm) {
      case acaZLIB:
        ZLIBCompressBuf(in, inSize, out, mode);
        return true;
      case acaBZIP:
        BZCompressBuf(in, inSize, out, mode);
        return true;
      case acaPPM:
        PPMCompressBuf(in, inSize, out, mode);
        return true;
      default:
        return false;
    }
  });
}

bool ORVInternalDecompressBuffer(TORVCompressionAlgorithm algorithm, const void* in, std::int32_t inSize,
                                 std::int32_t& outSize, std::vector<std::uint8_t>& out) {
  std::int32_t expected = outSize;
  outSize = 0;
  out.clear();
  if (algorithm == acaNone || inSize <= 0) return false;
  bool ok = Guarded(out, [&] {
    switch (algorithm) {
      case acaZLIB:
        return ZLIBDecompressBuf(in, inSize, expected, out);
      case acaBZIP:
        BZDecompressBuf(in, inSize, expected, out);
        return true;
      case acaPPM: {
        std::int32_t size = expected;
        PPMDecompressBuf(in, inSize, out, size);
        out.resize(static_cast<std::size_t>(size));
        return true;
      }
      default:
        return false;
    }
  });
  if (ok) outSize = static_cast<std::int32_t>(out.size());
  return ok;
}

std::uint32_t CRC32(std::uint32_t crc, const void* buffer, std::uint32_t len) {
  if (len == 0) return crc;
  // zlib inverts on entry and exit; inverting around it leaves the raw
  // register, at zlib's speed.
  uLong r = crc32(~static_cast<uLong>(crc) & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), len);
  return ~static_cast<std::uint32_t>(r);
}

TORVCompressionAlgorithm GetCompressionAlgorithm(std::u16string_view name) {
  for (int a = 0; a < 4; ++a) {
    std::string_view candidate = ORVCompressionAlgorithmNames[a];
    if (candidate.size() != name.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < name.size() && equal; ++i) {
      char16_t c = name[i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      equal = c == static_cast<char16_t>(candidate[i]);
    }
    if (equal) return static_cast<TORVCompressionAlgorithm>(a);
  }
  return acaNone;
}

std::string ORVCompressionGetLastError() { return {}; }
