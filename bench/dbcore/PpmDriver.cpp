// kv58ppm: PPM level 6 (order 8, 25 MiB) as a command-line program, so that
// bench_dbcore can time our side as a whole process that starts cold (heap
// mapped anew, code and tables not yet in cache), exactly as it times 7z.
//
//   kv58ppm c PLAIN PACKED   PACKED = plain size (u32, little-endian), then
//                            the PPM stream
//   kv58ppm d PACKED PLAIN
//
// One thread, no syncs; exit code 0 on success, 1 with the error on
// standard error otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/core/ORVCompression.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::fseek(f, 0, SEEK_END);
  Bytes data(static_cast<std::size_t>(std::max(0L, std::ftell(f))));
  std::fseek(f, 0, SEEK_SET);
  const bool whole = std::fread(data.data(), 1, data.size(), f) == data.size();
  std::fclose(f);
  if (!whole) throw std::runtime_error("cannot read " + path);
  return data;
}

void Save(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

void Compress(const std::string& from, const std::string& to) {
  const Bytes plain = Load(from);
  Bytes packed;
  if (!ORVInternalCompressBuffer(acaPPM, 6, plain.data(), static_cast<std::int32_t>(plain.size()), packed))
    throw std::runtime_error("compression failed");
  Bytes out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(plain.size() >> (8 * i));
  out.insert(out.end(), packed.begin(), packed.end());
  Save(to, out.data(), out.size());
}

void Decompress(const std::string& from, const std::string& to) {
  const Bytes packed = Load(from);
  if (packed.size() < 4) throw std::runtime_error("not a kv58ppm file");
  std::int32_t size = static_cast<std::int32_t>(packed[0] | packed[1] << 8 | packed[2] << 16 |
                                                static_cast<std::uint32_t>(packed[3]) << 24);
  Bytes plain;
  if (!ORVInternalDecompressBuffer(acaPPM, packed.data() + 4, static_cast<std::int32_t>(packed.size() - 4), size, plain))
    throw std::runtime_error("decompression failed");
  Save(to, plain.data(), plain.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "c" && argc == 4) {
      Compress(argv[2], argv[3]);
      return 0;
    }
    if (command == "d" && argc == 4) {
      Decompress(argv[2], argv[3]);
      return 0;
    }
    std::fprintf(stderr, "usage: kv58ppm c PLAIN PACKED | d PACKED PLAIN\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv58ppm: %s\n", e.what());
  }
  return 1;
}
