#include "db/core/ORVBZip2.h"

#include <bzlib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr std::size_t kMaxOutput = std::numeric_limits<std::int32_t>::max();

}  // namespace

void BZCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out, int blockSize) {
  std::size_t size = static_cast<std::size_t>(std::max(inSize, 0));
  out.resize(size + size / 100 + 601);
  unsigned int outSize = static_cast<unsigned int>(out.size());
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outSize,
                                    static_cast<char*>(const_cast<void*>(in)),
                                    static_cast<unsigned int>(size), blockSize, 0, 0);
  if (rc < 0) {
    out.clear();
    throw EBZCompressionError("error " + std::to_string(rc));
  }
  out.resize(outSize);
}

void BZDecompressBuf(const void* in, std::int32_t inSize, std::int32_t expectedSize,
                     std::vector<std::uint8_t>& out) {
  std::size_t size = static_cast<std::size_t>(std::max(inSize, 0));
  // With an expected size one spare byte shows data that run longer.
  std::size_t capacity = expectedSize > 0 ? static_cast<std::size_t>(expectedSize) + 1
                                          : std::max<std::size_t>(size * 10, 65536);
  for (;;) {
    out.resize(capacity);
    unsigned int outSize = static_cast<unsigned int>(out.size());
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outSize,
                                        static_cast<char*>(const_cast<void*>(in)),
                                        static_cast<unsigned int>(size), 0, 0);
    if (rc == BZ_OK && (expectedSize <= 0 || outSize <= static_cast<unsigned int>(expectedSize))) {
      out.resize(outSize);
      return;
    }
    bool grow = rc == BZ_OUTBUFF_FULL && expectedSize <= 0 && capacity < kMaxOutput;
    if (!grow) {
      out.clear();
      throw EBZDecompressionError("error " + std::to_string(rc == BZ_OK ? BZ_OUTBUFF_FULL : rc));
    }
    capacity = std::min(capacity * 2, kMaxOutput);
  }
}
