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
  out.clear();
  // One pass that grows the output as it fills, so a block that claims a
  // large size gets room only as its data really decode to it. With an
  // expected size one spare byte shows data that run longer.
  std::size_t limit = expectedSize > 0 ? static_cast<std::size_t>(expectedSize) + 1 : kMaxOutput;
  std::size_t size = static_cast<std::size_t>(std::max(inSize, 0));
  out.resize(std::min(limit, std::max<std::size_t>(size * 10, 65536)));
  bz_stream bs{};
  int rc = BZ2_bzDecompressInit(&bs, 0, 0);
  if (rc != BZ_OK) throw EBZDecompressionError("error " + std::to_string(rc));
  bs.next_in = static_cast<char*>(const_cast<void*>(in));
  bs.avail_in = static_cast<unsigned int>(size);
  std::size_t written = 0;
  for (;;) {
    bs.next_out = reinterpret_cast<char*>(out.data() + written);
    bs.avail_out = static_cast<unsigned int>(out.size() - written);
    rc = BZ2_bzDecompress(&bs);
    written = out.size() - bs.avail_out;
    if (rc != BZ_OK) break;
    if (bs.avail_out != 0) {  // input ended before the stream did
      rc = BZ_UNEXPECTED_EOF;
      break;
    }
    if (out.size() >= limit) {
      rc = BZ_OUTBUFF_FULL;
      break;
    }
    out.resize(std::min(out.size() * 2, limit));
  }
  BZ2_bzDecompressEnd(&bs);
  if (rc == BZ_STREAM_END && expectedSize > 0 && written > static_cast<std::size_t>(expectedSize))
    rc = BZ_OUTBUFF_FULL;
  if (rc != BZ_STREAM_END) {
    out.clear();
    throw EBZDecompressionError("error " + std::to_string(rc));
  }
  out.resize(written);
}
