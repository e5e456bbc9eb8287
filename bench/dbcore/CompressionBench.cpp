// Prints our speed and size against the peers, as ratios, in one run:
//   PPM level 6 (order 8, 25 MiB) vs 7z -m0=PPMd:o=8:mem=25m on 4 MiB of text
//   zlib and bzip2 through the dispatch vs the libraries called directly
//   4 KiB reads of a 16 MiB zlib mode 6 BLOB vs inflating its blocks
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "db/core/ORVCompressedBLOBStream.h"
#include "db/core/ORVCompression.h"
#include "db/core/tests/CompressionFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dbcore_test::Run;

// The best of seven runs, in seconds.
double Time(const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 7; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Row(const char* what, double ours, double theirs, const char* unit) {
  std::printf("%-44s ours %9.3f  peer %9.3f %s  ratio %.3f\n", what, ours, theirs, unit, ours / theirs);
}

void PpmAgainstSevenZip(const Bytes& text) {
  std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm/kv58-bench" : "/tmp/kv58-bench";
  std::filesystem::create_directories(dir);
  dbcore_test::WriteFile(dir + "/text.bin", text);
  std::string archive = dir + "/text.7z";
  double theirPack = Time([&] {
    std::filesystem::remove(archive);
    Run("7z a -t7z -m0=PPMd:o=8:mem=25m " + archive + " " + dir + "/text.bin >/dev/null");
  });
  double theirUnpack = Time([&] { Run("7z x -y -o" + dir + "/out " + archive + " >/dev/null"); });
  double theirSize = static_cast<double>(std::filesystem::file_size(archive));
  Bytes packed, plain;
  double ourPack = Time([&] { ORVInternalCompressBuffer(acaPPM, 6, text.data(), static_cast<std::int32_t>(text.size()), packed); });
  double ourUnpack = Time([&] {
    std::int32_t size = static_cast<std::int32_t>(text.size());
    ORVInternalDecompressBuffer(acaPPM, packed.data(), static_cast<std::int32_t>(packed.size()), size, plain);
  });
  if (plain != text) std::printf("PPM ROUND TRIP FAILED\n");
  Row("PPM level 6 size (bytes; 7z includes container)", static_cast<double>(packed.size()), theirSize, "B ");
  double mb = static_cast<double>(text.size()) / 1e6;
  Row("PPM level 6 compress speed (MB/s)", mb / ourPack, mb / theirPack, "MB/s");
  Row("PPM level 6 decompress speed (MB/s)", mb / ourUnpack, mb / theirUnpack, "MB/s");
  std::filesystem::remove_all(dir);
}

void DispatchAgainstLibraries(const Bytes& text) {
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  Bytes out, plain;
  double ours = Time([&] { ORVInternalCompressBuffer(acaZLIB, 6, text.data(), n, out); });
  Bytes direct(compressBound(n));
  double theirs = Time([&] {
    uLongf size = direct.size();
    compress2(direct.data(), &size, text.data(), n, 6);
  });
  Row("zlib 6 compress (s)", ours, theirs, "s ");
  ours = Time([&] {
    std::int32_t size = n;
    ORVInternalDecompressBuffer(acaZLIB, out.data(), static_cast<std::int32_t>(out.size()), size, plain);
  });
  Bytes back(text.size());
  theirs = Time([&] {
    uLongf size = back.size();
    uncompress(back.data(), &size, out.data(), out.size());
  });
  Row("zlib inflate (s)", ours, theirs, "s ");
  ours = Time([&] { ORVInternalCompressBuffer(acaBZIP, 9, text.data(), n, out); });
  Bytes bz(text.size() + text.size() / 100 + 601);
  theirs = Time([&] {
    unsigned int size = static_cast<unsigned int>(bz.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &size,
                             reinterpret_cast<char*>(const_cast<std::uint8_t*>(text.data())), n, 9, 0, 0);
  });
  Row("bzip2 9 compress (s)", ours, theirs, "s ");
  ours = Time([&] {
    std::int32_t size = n;
    ORVInternalDecompressBuffer(acaBZIP, out.data(), static_cast<std::int32_t>(out.size()), size, plain);
  });
  theirs = Time([&] {
    unsigned int size = static_cast<unsigned int>(back.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size, reinterpret_cast<char*>(out.data()),
                               static_cast<unsigned int>(out.size()), 0, 0);
  });
  Row("bzip2 decompress (s)", ours, theirs, "s ");
}

void BlobReads() {
  Bytes data = dbcore_test::DocumentationText(16 << 20);
  TMemoryStream stream;
  TORVBLOBDescriptor d{};
  d.CompressionAlgorithm = acaZLIB;
  d.CompressionMode = 6;
  {
    TORVCompressedBLOBStream blob(&stream, d, true, false);
    blob.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    d = blob.BLOBDescriptor();
  }
  Bytes piece(4096);
  double ours = Time([&] {
    TORVCompressedBLOBStream blob(&stream, d, false, false);
    while (blob.Read(piece.data(), 4096) > 0) {
    }
  });
  Bytes plain(static_cast<std::size_t>(d.BlockSize));
  double theirs = Time([&] {
    std::int64_t at = d.StartPosition;
    for (std::int64_t i = 0; i < d.NumBlocks; ++i) {
      TORVCompressedStreamBlockHeader h;
      std::memcpy(&h, stream.Memory() + at, sizeof h);
      uLongf size = plain.size();
      uncompress(plain.data(), &size, stream.Memory() + at + sizeof h, static_cast<uLong>(h.CompressedSize));
      at += h.OffsetToNextHeader;
    }
  });
  Row("16 MiB zlib BLOB in 4 KiB reads (s)", ours, theirs, "s ");
}

}  // namespace

int main() {
  Bytes text = dbcore_test::DocumentationText(4 << 20);
  PpmAgainstSevenZip(text);
  DispatchAgainstLibraries(text);
  BlobReads();
  return 0;
}
