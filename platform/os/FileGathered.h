// Gathered writes: the buffers of one write taken from several places,
// such as the page images of a run of consecutive pages, each in its own
// buffer, written without first being copied side by side.
// Errors: WriteGatheredAt raises EWriteError as File::WriteAt does.
// Threads: as the File written to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

class File;

// One buffer of a gathered write.
struct WritePart {
  const void* data;
  std::size_t size;
};

// The most buffers one gathered write takes.
constexpr int kMostWriteParts = 64;

// Writes the `count` parts (at most kMostWriteParts) one after the other
// from `offset` on into `file`, all of them, in one gathered write: one
// write for the fault rules however many parts it has (PWriteGathered in
// FileIO.h, the raw layer).
void WriteGatheredAt(File& file, std::int64_t offset, const WritePart* parts, int count);

}  // namespace os
