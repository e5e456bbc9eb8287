// Block compression for the engine: one dispatch pair that compresses or
// decompresses a whole buffer with zlib, bzip2 or the PPM coder, selected by
// an algorithm and a mode byte, and the CRC-32 that checks BLOB blocks and
// database pages.
//
// Mode byte per algorithm: zlib, the deflate level (0 stores, 9 best);
// bzip2, the block size in 100 KB (1 to 9; 0 fails); PPM, the model level
// (ORVPPM.h; clamped to 1..9).
//
// Ownership: output vectors belong to the caller.
// Threads: any; the routines share no state.
// Failure: the dispatch never raises: every failure (bad mode, damaged
// data, output beyond the expected size, no memory) is a false result with
// an empty output. Callers raise their own engine errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TORVCompressionAlgorithm : std::uint8_t { acaNone, acaZLIB, acaBZIP, acaPPM };
enum TORVCompressionLevel : std::uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

#pragma pack(push, 1)
// How a BLOB field is compressed (cursors, table definitions).
struct TORVCompression {
  TORVCompressionAlgorithm CompressionAlgorithm;
  std::uint8_t CompressionMode;
  TORVCompressionLevel CompressionLevel;
};
#pragma pack(pop)
static_assert(sizeof(TORVCompression) == 3);

// "NONE", "ZLIB", "BZIP", "PPM", in enumeration order.
extern const char* const ORVCompressionAlgorithmNames[4];

// Compresses `inSize` bytes; `out` holds the compressed bytes. False for
// acaNone, an empty input or any failure.
bool ORVInternalCompressBuffer(TORVCompressionAlgorithm algorithm, std::uint8_t mode, const void* in,
                               std::int32_t inSize, std::vector<std::uint8_t>& out);

// Decompresses; `outSize` is the expected plain size on entry (0 when not
// known; PPM needs it) and the produced size on return. A block that would
// decode to more than a given expected size fails.
bool ORVInternalDecompressBuffer(TORVCompressionAlgorithm algorithm, const void* in, std::int32_t inSize,
                                 std::int32_t& outSize, std::vector<std::uint8_t>& out);

// Reflected CRC-32 (polynomial 0xEDB88320) without initial or final
// inversion: callers start from 0. CRC32(0, "abc") = 0xCA6598D0.
std::uint32_t CRC32(std::uint32_t crc, const void* buffer, std::uint32_t len);

// The algorithm whose name equals `name` in upper case; acaNone otherwise.
TORVCompressionAlgorithm GetCompressionAlgorithm(std::u16string_view name);

// Always empty: no compression routine records an error text.
std::string ORVCompressionGetLastError();
