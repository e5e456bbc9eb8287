#include "db/core/ORVCompression.h"

#include <immintrin.h>
#include <zlib.h>

#include "db/core/ORVBZip2.h"
#include "db/core/ORVCpuFeatures.h"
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

namespace {

std::uint32_t CRC32Table(std::uint32_t crc, const std::uint8_t* buffer, std::uint32_t len) {
  if (len == 0) return crc;
  // zlib inverts on entry and exit; inverting around it leaves the raw
  // register.
  uLong r = crc32(~static_cast<uLong>(crc) & 0xFFFFFFFFu, buffer, len);
  return ~static_cast<std::uint32_t>(r);
}

// Below this the folding's set-up costs more than the table saves.
constexpr std::uint32_t kFoldMinimum = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane x moved forward over the distance whose residues k holds, with
// the lane that lies there added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds the buffer 64 bytes at a time with carry-less multiplication
// (the reflected polynomial's residues of x^(512+-32) and x^(128+-32)
// move a 128-bit lane forward over the data after it), then hands the one
// 16-byte lane left and the tail under 16 bytes to the table: the folded
// lane has the CRC of everything folded into it, so the two give the same
// register as the table over the whole buffer. Loads are unaligned.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t CRC32Fold(std::uint32_t crc, const std::uint8_t* p,
                                                                  std::uint32_t len) {
  const __m128i by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  len -= 64;
  for (; len >= 64; p += 64, len -= 64) {
    x0 = Fold(x0, by4, Load(p));
    x1 = Fold(x1, by4, Load(p + 16));
    x2 = Fold(x2, by4, Load(p + 32));
    x3 = Fold(x3, by4, Load(p + 48));
  }
  x0 = Fold(x0, by1, x1);
  x0 = Fold(x0, by1, x2);
  x0 = Fold(x0, by1, x3);
  for (; len >= 16; p += 16, len -= 16) x0 = Fold(x0, by1, Load(p));
  alignas(16) std::uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
  return CRC32Table(CRC32Table(0, lane, 16), p, len);
}

}  // namespace

std::uint32_t CRC32(std::uint32_t crc, const void* buffer, std::uint32_t len) {
  static const bool fold = dbcore::CpuFeatures().Pclmul;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  if (fold && len >= kFoldMinimum) return CRC32Fold(crc, p, len);
  return CRC32Table(crc, p, len);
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
