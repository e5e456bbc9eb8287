// Whole-buffer bzip2 compression (the bzip2 file format), called only by the
// block-compression dispatch.
//
// Threads: any. Failure: EBZCompressionError / EBZDecompressionError ("error
// %d" with the library's code); a damaged stream, a block size outside 1..9
// and output beyond the expected size all raise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Exceptions.h"

class EBZCompressionError : public Exception {
 public:
  using Exception::Exception;
};
class EBZDecompressionError : public Exception {
 public:
  using Exception::Exception;
};

// `blockSize` in units of 100 KB, 1 to 9.
void BZCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out, int blockSize);

// `expectedSize` > 0 bounds the output; 0 lets it grow (up to 2 GiB - 1).
void BZDecompressBuf(const void* in, std::int32_t inSize, std::int32_t expectedSize,
                     std::vector<std::uint8_t>& out);
