// Whole-buffer zlib compression (zlib format: 2-byte header, deflate data,
// Adler-32 trailer), called only by the block-compression dispatch.
//
// Threads: any. Failure: ZLIBCompressBuf raises ECompressionError ("error "
// and zlib's code); ZLIBDecompressBuf returns false (damaged or cut data, or
// more output than the expected size) and leaves `out` empty.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Exceptions.h"

class ECompressionError : public Exception {
 public:
  using Exception::Exception;
};

// `level` 0 (stored blocks) to 9. `out` holds exactly the compressed bytes.
void ZLIBCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out, int level);

// `expectedSize` > 0 bounds the output: data that would decode to more fail.
// 0 lets the output grow (up to 2 GiB - 1).
bool ZLIBDecompressBuf(const void* in, std::int32_t inSize, std::int32_t expectedSize,
                       std::vector<std::uint8_t>& out);
