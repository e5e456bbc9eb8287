// Compressed BLOB chains (TORVCompressedBLOBStream, db/core).
// Input: the 32-byte descriptor as the engine stores it, then the
// underlying stream's bytes. The BLOB is opened (with repair when the
// descriptor's reserved word is odd) and read to its end in pieces of
// 64 KiB.
#include <cstring>
#include <vector>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVExcept.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TORVBLOBDescriptor d{};
  if (size < sizeof d) return 0;
  std::memcpy(&d, data, sizeof d);
  TORVMemoryStream stream;
  stream.WriteBuffer(data + sizeof d, static_cast<std::int64_t>(size - sizeof d));
  try {
    TORVCompressedBLOBStream blob(&stream, d, false, d.Reserved & 1);
    std::vector<std::uint8_t> piece(64 * 1024);
    std::int64_t total = 0;
    for (std::int64_t n; (n = blob.Read(piece.data(), static_cast<std::int64_t>(piece.size()))) > 0;) total += n;
    fuzz::Check(total <= blob.Size(), "more bytes read than the BLOB's size");
  } catch (const Exception&) {
    // Damage is refused with the stream's error codes.
  }
  return 0;
}
