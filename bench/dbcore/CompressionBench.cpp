// Prints our time against the peers' (ratio = peer time / ours, above 1:
// we are faster), in one run:
//   PPM level 6 (order 8, 25 MiB) vs 7z -m0=PPMd:o=8:mem=25m on 4 MiB of
//   text, 5 rounds in turns, in this process and as processes (with and
//   without transparent huge pages), and the sizes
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
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/prctl.h>

#include "bench/BenchTime.h"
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

// One row: the peer's time over ours (above 1: we are faster).
void Row(const char* what, double ours, double theirs, const char* peer, const char* target = "") {
  std::printf("%-40s ours %8.3f s  %s %8.3f s  ratio %.2f%s\n", what, ours, peer, theirs, theirs / ours, target);
}

// Rounds of ours and the peer in turns (the first of a pair alternating):
// the median ratio (peer / ours) with its range, and each side's median.
struct Paired {
  double ratio, low, high, ours, theirs;
};
Paired InTurns(const std::function<void()>& ours, const std::function<void()>& peer, int rounds) {
  std::vector<double> ratios, a, b;
  for (int r = 0; r < rounds; ++r) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (r + k) % 2 == 0;
      t[oursNow ? 0 : 1] = bench::CpuSeconds(oursNow ? ours : peer);
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    ratios.push_back(t[1] / t[0]);
  }
  for (auto* v : {&ratios, &a, &b}) std::sort(v->begin(), v->end());
  const std::size_t mid = ratios.size() / 2;
  return {ratios[mid], ratios.front(), ratios.back(), a[mid], b[mid]};
}

// Three comparisons. In this process, ours as the database calls it: the
// model heap of one call is kept for the next, so after the first round ours
// maps and faults in nothing. As processes, both sides start cold (heap
// mapped anew, page faults, loading) and read and write their files: ours
// is the kv58ppm driver built beside this program. As processes again with
// huge pages refused to both. 7z's files and ours are in /dev/shm, so
// without a disk.
void PpmAgainstSevenZip(const Bytes& text) {
  std::string pattern = (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                        "/kv58-ppmbench.XXXXXX";
  if (!mkdtemp(pattern.data())) return;
  const std::string dir = pattern;
  dbcore_test::WriteFile(dir + "/text.bin", text);
  std::string archive = dir + "/text.7z";
  const std::string driver =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kv58ppm").string();
  Bytes packed, plain;
  const int rounds = 5;
  auto sevenZipAdd = [&] {
    std::filesystem::remove(archive);
    Run("7z a -t7z -m0=PPMd:o=8:mem=25m -mmt=1 " + archive + " " + dir + "/text.bin >/dev/null");
  };
  auto sevenZipExtract = [&] { Run("7z x -y -mmt=1 -o" + dir + "/out " + archive + " >/dev/null"); };
  Paired pack = InTurns(
      [&] { ORVInternalCompressBuffer(acaPPM, 6, text.data(), static_cast<std::int32_t>(text.size()), packed); },
      sevenZipAdd, rounds);
  Paired unpack = InTurns(
      [&] {
        std::int32_t size = static_cast<std::int32_t>(text.size());
        ORVInternalDecompressBuffer(acaPPM, packed.data(), static_cast<std::int32_t>(packed.size()), size, plain);
      },
      sevenZipExtract, rounds);
  if (plain != text) std::printf("PPM ROUND TRIP FAILED\n");
  auto driverPack = [&] { Run(driver + " c " + dir + "/text.bin " + dir + "/text.kv58ppm"); };
  auto driverUnpack = [&] { Run(driver + " d " + dir + "/text.kv58ppm " + dir + "/back.bin"); };
  Paired packCold = InTurns(driverPack, sevenZipAdd, rounds);
  Paired unpackCold = InTurns(driverUnpack, sevenZipExtract, rounds);
  // The same with transparent huge pages refused to both sides (the setting
  // is inherited by the processes this one starts): as on a system where
  // they are switched off or memory is too fragmented to give them.
  const bool noHuge = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
  Paired packSmall{}, unpackSmall{};
  if (noHuge) {
    packSmall = InTurns(driverPack, sevenZipAdd, rounds);
    unpackSmall = InTurns(driverUnpack, sevenZipExtract, rounds);
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  }
  if (dbcore_test::ReadFile(dir + "/back.bin") != text) std::printf("PPM DRIVER ROUND TRIP FAILED\n");
  const double theirSize = static_cast<double>(std::filesystem::file_size(archive));
  std::printf("PPM order 8, 25 MiB, on %zu bytes of text, against 7z PPMd (1 thread, 0 syncs; its files in %s), CPU time\n",
              text.size(), dir.c_str());
  std::printf("  size: ours %zu bytes, 7z %.0f bytes with its container (%.4f)\n", packed.size(), theirSize,
              static_cast<double>(packed.size()) / theirSize);
  auto print = [&](const char* name, const Paired& p) {
    std::printf("  %-10s ours %.3f s, 7z %.3f s: ratio %.2f, median of %d rounds in turns, range %.2f-%.2f (target >= 1.0)\n",
                name, p.ours, p.theirs, p.ratio, rounds, p.low, p.high);
  };
  std::printf("  ours in this process, its heap kept between calls:\n");
  print("compress", pack);
  print("decompress", unpack);
  std::printf("  ours as a process too (kv58ppm: 1 thread, 0 syncs), each run starting cold:\n");
  print("compress", packCold);
  print("decompress", unpackCold);
  if (noHuge) {
    std::printf("  as processes, huge pages off for both sides:\n");
    print("compress", packSmall);
    print("decompress", unpackSmall);
  }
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
  Row("zlib 6 compress", ours, theirs, "zlib (1 thread)");
  ours = Time([&] {
    std::int32_t size = n;
    ORVInternalDecompressBuffer(acaZLIB, out.data(), static_cast<std::int32_t>(out.size()), size, plain);
  });
  Bytes back(text.size());
  theirs = Time([&] {
    uLongf size = back.size();
    uncompress(back.data(), &size, out.data(), out.size());
  });
  Row("zlib inflate", ours, theirs, "zlib (1 thread)");
  ours = Time([&] { ORVInternalCompressBuffer(acaBZIP, 9, text.data(), n, out); });
  Bytes bz(text.size() + text.size() / 100 + 601);
  theirs = Time([&] {
    unsigned int size = static_cast<unsigned int>(bz.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &size,
                             reinterpret_cast<char*>(const_cast<std::uint8_t*>(text.data())), n, 9, 0, 0);
  });
  Row("bzip2 9 compress", ours, theirs, "bzip2 (1 thread)");
  ours = Time([&] {
    std::int32_t size = n;
    ORVInternalDecompressBuffer(acaBZIP, out.data(), static_cast<std::int32_t>(out.size()), size, plain);
  });
  theirs = Time([&] {
    unsigned int size = static_cast<unsigned int>(back.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size, reinterpret_cast<char*>(out.data()),
                               static_cast<unsigned int>(out.size()), 0, 0);
  });
  Row("bzip2 decompress", ours, theirs, "bzip2 (1 thread)");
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
  Row("16 MiB zlib BLOB in 4 KiB reads", ours, theirs, "zlib uncompress per block (1 thread)");
}

}  // namespace

int main() {
  Bytes text = dbcore_test::DocumentationText(4 << 20);
  PpmAgainstSevenZip(text);
  DispatchAgainstLibraries(text);
  BlobReads();
  return 0;
}
