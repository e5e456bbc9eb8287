#include "db/core/ORVCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "db/core/tests/CompressionFixtures.h"
#include "platform/rtl/tests/PythonOracle.h"

using dbcore_test::DocumentationText;
using dbcore_test::RandomBytes;
using dbcore_test::ReadFile;
using dbcore_test::ScratchPath;
using dbcore_test::WriteFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pack(TORVCompressionAlgorithm a, int mode, const Bytes& in) {
  Bytes out;
  EXPECT_TRUE(ORVInternalCompressBuffer(a, static_cast<std::uint8_t>(mode), in.data(),
                                        static_cast<std::int32_t>(in.size()), out))
      << ORVCompressionAlgorithmNames[a] << " mode " << mode;
  return out;
}

// Decompresses with an expected size (0: none); empty on failure.
Bytes Unpack(TORVCompressionAlgorithm a, const Bytes& in, std::int32_t expected) {
  Bytes out;
  std::int32_t size = expected;
  bool ok = ORVInternalDecompressBuffer(a, in.data(), static_cast<std::int32_t>(in.size()), size, out);
  EXPECT_EQ(ok, size > 0);
  EXPECT_EQ(static_cast<std::size_t>(size), out.size());
  return ok ? out : Bytes{};
}

}  // namespace

TEST(CRC32Test, RawRegisterWithoutInversion) {
  EXPECT_EQ(0xCA6598D0u, CRC32(0, "abc", 3));
  EXPECT_EQ(0x12345678u, CRC32(0x12345678u, "abc", 0));
  // Python: zlib.crc32(d) ^ zlib.crc32(bytes(len(d))) is the raw register
  // started at 0; a chained call continues it.
  Bytes data = RandomBytes(100000, 4);
  WriteFile(ScratchPath("crc.bin"), data);
  auto lines = rtl_test::RunPython(
      "import zlib\n"
      "d = open(\"" + ScratchPath("crc.bin") + "\", \"rb\").read()\n"
      "for n in (1, 7, 4096, len(d)):\n"
      "    print(zlib.crc32(d[:n]) ^ zlib.crc32(bytes(n)))\n");
  std::size_t sizes[] = {1, 7, 4096, data.size()};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::stoul(lines[i]), CRC32(0, data.data(), static_cast<std::uint32_t>(sizes[i])));
  std::uint32_t split = CRC32(CRC32(0, data.data(), 1000), data.data() + 1000, 99000);
  EXPECT_EQ(CRC32(0, data.data(), 100000), split);
}

// Every length around the folding's 64- and 16-byte steps, at each
// alignment and from registers with high and low bits set, gives zlib's
// value (zlib's inversions undone), whichever way the processor computes it.
TEST(CRC32Test, EqualsZlibAtEveryLengthAndAlignment) {
  const Bytes data = RandomBytes(4096 + 8, 11);
  for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x80000001u, 0x1234ABCDu})
    for (std::size_t offset = 0; offset < 4; ++offset)
      for (std::uint32_t len = 0; len <= 4096; ++len) {
        const std::uint8_t* p = data.data() + offset;
        const std::uint32_t zlib = ~static_cast<std::uint32_t>(crc32(~start & 0xFFFFFFFFu, p, len));
        ASSERT_EQ(zlib, CRC32(start, p, len)) << "length " << len << " offset " << offset << " from " << start;
      }
}

TEST(CompressionDispatchTest, NamesAndEmptyInput) {
  EXPECT_EQ(acaZLIB, GetCompressionAlgorithm(u"zlib"));
  EXPECT_EQ(acaBZIP, GetCompressionAlgorithm(u"Bzip"));
  EXPECT_EQ(acaPPM, GetCompressionAlgorithm(u"PPM"));
  EXPECT_EQ(acaNone, GetCompressionAlgorithm(u"LZMA"));
  EXPECT_EQ(acaNone, GetCompressionAlgorithm(u""));
  EXPECT_EQ("", ORVCompressionGetLastError());
  Bytes out = {1};
  for (auto a : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    EXPECT_FALSE(ORVInternalCompressBuffer(a, 5, "", 0, out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(ORVInternalCompressBuffer(acaNone, 5, "abc", 3, out));
  EXPECT_FALSE(ORVInternalCompressBuffer(acaBZIP, 0, "abc", 3, out));  // bzip2 has no block size 0
  EXPECT_FALSE(ORVInternalCompressBuffer(acaZLIB, 10, "abc", 3, out));
  EXPECT_TRUE(out.empty());
}

// Every mode of ours reads in Python, and Python's streams read in ours.
TEST(CompressionDispatchTest, ZlibAndBzip2AgainstPython) {
  Bytes text = DocumentationText(150000);
  std::string src = ScratchPath("plain.bin");
  WriteFile(src, text);
  for (int mode = 0; mode <= 9; ++mode) {
    WriteFile(ScratchPath("z" + std::to_string(mode)), Pack(acaZLIB, mode, text));
    if (mode > 0) WriteFile(ScratchPath("b" + std::to_string(mode)), Pack(acaBZIP, mode, text));
  }
  auto lines = rtl_test::RunPython(
      "import zlib, bz2\n"
      "d = open(\"" + src + "\", \"rb\").read()\n"
      "p = \"" + ScratchPath("") + "\"\n"
      "for m in range(10):\n"
      "    print(zlib.decompress(open(p + \"z%d\" % m, \"rb\").read()) == d)\n"
      "    open(p + \"pz%d\" % m, \"wb\").write(zlib.compress(d, m))\n"
      "    if m:\n"
      "        print(bz2.decompress(open(p + \"b%d\" % m, \"rb\").read()) == d)\n"
      "        open(p + \"pb%d\" % m, \"wb\").write(bz2.compress(d, m))\n");
  for (const auto& line : lines) EXPECT_EQ("True", line);
  EXPECT_EQ(19u, lines.size());
  const std::int32_t size = static_cast<std::int32_t>(text.size());
  for (int mode = 0; mode <= 9; ++mode) {
    Bytes z = ReadFile(ScratchPath("pz" + std::to_string(mode)));
    EXPECT_EQ(text, Unpack(acaZLIB, z, size));
    EXPECT_EQ(text, Unpack(acaZLIB, z, 0));
    if (mode == 0) continue;
    Bytes b = ReadFile(ScratchPath("pb" + std::to_string(mode)));
    EXPECT_EQ(text, Unpack(acaBZIP, b, size));
    EXPECT_EQ(text, Unpack(acaBZIP, b, 0));
  }
}

// A block that decodes to more than its expected size fails instead of
// growing the output: a hostile block cannot make us allocate without
// bound. Fewer bytes than expected are reported as they are.
TEST(CompressionDispatchTest, ExpectedSizeBoundsTheOutput) {
  Bytes zeros(1 << 20);
  for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
    Bytes packed = Pack(a, 6, zeros);
    EXPECT_TRUE(Unpack(a, packed, (1 << 20) - 1).empty()) << ORVCompressionAlgorithmNames[a];
    EXPECT_EQ(zeros, Unpack(a, packed, 1 << 20));
    EXPECT_EQ(zeros, Unpack(a, packed, (1 << 20) + 5));
  }
  EXPECT_TRUE(Unpack(acaPPM, Pack(acaPPM, 6, zeros), 0).empty());  // PPM needs the size
}

// Cut, bit-flipped and random blocks fail cleanly (or, where no check
// catches the damage, stay inside the expected size).
TEST(CompressionDispatchTest, DamagedBlocks) {
  Bytes text = DocumentationText(40000);
  const std::int32_t size = static_cast<std::int32_t>(text.size());
  for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
    Bytes packed = Pack(a, 9, text);
    for (std::size_t cut = 1; cut < packed.size(); cut += packed.size() / 13 + 1) {
      EXPECT_TRUE(Unpack(a, Bytes(packed.begin(), packed.begin() + cut), size).empty());
      // A claimed size far beyond the data gets room only as data decode.
      EXPECT_TRUE(Unpack(a, Bytes(packed.begin(), packed.begin() + cut), 0x7FFFFFFF).empty());
    }
    for (std::size_t i = 0; i < packed.size(); i += packed.size() / 17 + 1) {
      Bytes bad = packed;
      bad[i] ^= 0x10;
      Bytes out = Unpack(a, bad, size);
      EXPECT_LE(out.size(), text.size());
      if (a != acaPPM) {
        EXPECT_TRUE(out.empty());  // both formats carry a checksum
      }
    }
    for (std::uint32_t seed = 0; seed < 10; ++seed)
      EXPECT_LE(Unpack(a, RandomBytes(3000, seed), size).size(), text.size());
  }
}
