#include "db/core/ORVZlib.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr std::size_t kMaxOutput = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void Raise(int code) { throw ECompressionError("error " + std::to_string(code)); }

}  // namespace

void ZLIBCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out, int level) {
  z_stream zs{};
  int rc = deflateInit(&zs, level);
  if (rc < 0) Raise(rc);
  // deflateBound is the worst case for this level, so one call finishes.
  out.resize(deflateBound(&zs, static_cast<uLong>(std::max(inSize, 0))));
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  zs.avail_in = static_cast<uInt>(std::max(inSize, 0));
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&zs, Z_FINISH);
  std::size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    out.clear();
    Raise(rc < 0 ? rc : Z_BUF_ERROR);
  }
  out.resize(written);
}

bool ZLIBDecompressBuf(const void* in, std::int32_t inSize, std::int32_t expectedSize,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  if (inSize <= 0) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  zs.avail_in = static_cast<uInt>(inSize);
  // With an expected size one spare byte shows data that run longer. No
  // deflate stream expands more than 1032 times, so a block that claims
  // more than that gets no more room than its data could fill.
  std::size_t limit = expectedSize > 0 ? static_cast<std::size_t>(expectedSize) + 1 : kMaxOutput;
  std::size_t mostPossible = static_cast<std::size_t>(inSize) * 1032 + 1024;
  std::size_t first = expectedSize > 0 ? limit : static_cast<std::size_t>(inSize) * 4 + 1024;
  out.resize(std::min(first, mostPossible));
  bool ok = false;
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ok = expectedSize <= 0 || zs.total_out <= static_cast<uLong>(expectedSize);
      break;
    }
    if (rc < 0 && rc != Z_BUF_ERROR) break;
    if (zs.avail_out != 0) break;  // input ended before the stream did
    if (out.size() >= limit || out.size() >= mostPossible) break;
    out.resize(std::min({out.size() * 2, limit, mostPossible}));
  }
  std::size_t written = zs.total_out;
  inflateEnd(&zs);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}
