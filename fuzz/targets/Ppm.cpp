// PPM streams (ORVPPM, db/core).
// Input: a 2-byte little-endian output bound, then a PPM stream. With the
// bound's top bit set the other 15 bits count 64-byte units (up to 2 MiB),
// so that a stream can decode enough to fill its model's heap. The stream
// is decoded within the bound; what decodes is compressed again at a level
// taken from the bound and must decode back equal.
#include <algorithm>
#include <vector>

#include "db/core/ORVPPM.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t declared = data[0] | (data[1] << 8);
  const std::int64_t bound = declared & 0x8000 ? (declared & 0x7FFF) * 64 : declared;
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(bound) + 1);
  const std::int64_t n = PPMDecompressBuffer(data + 2, static_cast<std::int64_t>(size - 2), plain.data(), bound);
  fuzz::Check(n >= 0 && n <= bound, "decoded past the bound");
  if (n <= 0) return 0;
  const int level = 1 + bound % 3;  // the small models: quick, still every code path of the coder
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(n) * 2 + 64);
  const std::int64_t p = PPMCompressBuffer(plain.data(), n, packed.data(), static_cast<std::int64_t>(packed.size()),
                                           PPMMaxOrderForLevel(level), PPMHeapMiBForLevel(level));
  fuzz::Check(p > 0, "decoded bytes do not compress");
  std::vector<std::uint8_t> back(static_cast<std::size_t>(n));
  fuzz::Check(PPMDecompressBuffer(packed.data(), p, back.data(), n) == n &&
                  std::equal(back.begin(), back.end(), plain.begin()),
              "a compressed copy decodes to other bytes");
  return 0;
}
