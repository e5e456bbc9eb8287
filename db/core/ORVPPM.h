// The PPM block compressor: prediction by partial matching after PPMd
// variant G (PPMII: a context tree with information inheritance, secondary
// escape estimation, binary contexts, a sub-allocator of 12-byte units and a
// carry-less range coder). The block-compression dispatch (ORVCompression.h)
// is its only caller.
//
// Stream format:
//   offset 0, 4 bytes, little-endian header: bits 0-3 maximum order - 1,
//     bits 4-11 model heap in MiB - 1, bits 12-15 the variant letter minus
//     'A' (6, "G"), bits 16-31 zero.
//   offset 4: range-coder output: the coded bytes, then an escape out of the
//     order-0 context as the end mark, then 4 bytes of the coder's low
//     register, top byte first.
// There is no length field; the caller keeps the plain size (the BLOB block
// header does) and passes it to the decompressor as the output bound.
//
// Levels 1-9 (other values are clamped) choose maximum order and heap:
//   level  1  2  3  4  5  6  7   8   9
//   order  2  3  4  5  7  8  10  13  16
//   MiB    2  3  7  16 22 25 40  100 100
// When the heap is full the model starts again from nothing.
//
// Ownership: every call builds its own model on a zeroed heap of its own;
// the caller owns the returned vectors. A finished call keeps its heap for
// the next call of the same heap size, which zeroes what was written before
// use (at most two heaps of up to 40 MiB, that is levels 1-7, stay mapped
// for the life of the process); larger heaps are unmapped before the call
// returns.
// Threads: any number of threads may call at once; the kept heaps are the
// only shared state, taken and handed back under a lock.
// Failure: PPMCompressBuffer and PPMDecompressBuffer return 0 (bad arguments,
// no memory for the heap, the output bound reached, a stream that is not
// variant G, damaged or cut short). PPMCompressBuf and PPMDecompressBuf raise
// `Exception` with "PPM Compression error", "PPM Decompression error" or
// "PPM DecpmpressBuf: OutSize must be set".
#pragma once

#include <cstdint>
#include <vector>

// Model parameters of a compression level (clamped to 1..9).
int PPMMaxOrderForLevel(int level);
int PPMHeapMiBForLevel(int level);

// Compresses `inSize` bytes into `out`, which holds `outCapacity` bytes.
// `maxOrder` 2..16, `heapMiB` 1..256. Returns the bytes written (header
// included), or 0 when the output does not fit or the arguments are bad.
std::int64_t PPMCompressBuffer(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out,
                               std::int64_t outCapacity, int maxOrder, int heapMiB);

// Decodes a whole stream into `out` (at most `outCapacity` bytes). Returns
// the bytes decoded; 0 when the stream is refused, damaged, needs bytes
// past `inSize`, or would decode more than `outCapacity` bytes.
std::int64_t PPMDecompressBuffer(const std::uint8_t* in, std::int64_t inSize, std::uint8_t* out,
                                 std::int64_t outCapacity);

// Compresses at a level (0..9 and beyond are clamped). `out` is resized to
// the compressed size; it grows as needed when the data expand.
void PPMCompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out,
                    int compressionMode);

// Decompresses; `outSize` is the expected plain size on entry (> 0) and the
// decoded size on return. `out` holds `outSize` bytes afterwards.
void PPMDecompressBuf(const void* in, std::int32_t inSize, std::vector<std::uint8_t>& out,
                      std::int32_t& outSize);
