#include "db/core/ORVPPM.h"

#include <random>

#include "db/core/ORVCompression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <string>

#include "db/core/tests/CompressionFixtures.h"
#include "platform/rtl/Exceptions.h"

using dbcore_test::DocumentationText;
using dbcore_test::RandomBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& in, int level) {
  Bytes out;
  PPMCompressBuf(in.data(), static_cast<std::int32_t>(in.size()), out, level);
  return out;
}

Bytes Decompress(const Bytes& in, std::size_t size) {
  Bytes out;
  std::int32_t outSize = static_cast<std::int32_t>(size);
  PPMDecompressBuf(in.data(), static_cast<std::int32_t>(in.size()), out, outSize);
  out.resize(static_cast<std::size_t>(outSize));
  return out;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// 7-Zip's PPMd (variant H, the same model family) on the same bytes; its
// container adds about a hundred bytes. It shrinks the heap for small
// inputs, so the heap it really used is returned too.
std::int64_t SevenZipSize(const Bytes& data, int order, int heapMiB, int& usedMiB) {
  std::string in = dbcore_test::ScratchPath("ppm-in.bin");
  std::string archive = dbcore_test::ScratchPath("ppm.7z");
  dbcore_test::WriteFile(in, data);
  std::remove(archive.c_str());
  std::string cmd = "7z a -t7z -m0=PPMd:o=" + std::to_string(order) + ":mem=" + std::to_string(heapMiB) +
                    "m " + archive + " " + in + " >/dev/null";
  if (dbcore_test::Run(cmd) != 0) return -1;
  std::string listing = dbcore_test::ScratchPath("ppm.txt");
  dbcore_test::Run("7z l -slt " + archive + " > " + listing);
  Bytes text = dbcore_test::ReadFile(listing);
  std::string s(text.begin(), text.end());
  usedMiB = heapMiB;
  auto at = s.find(":mem");
  if (at != std::string::npos) {
    std::string rest = s.substr(at + 4);
    int value = std::stoi(rest);
    usedMiB = rest.find_first_not_of("0123456789") < rest.size() &&
                      rest[rest.find_first_not_of("0123456789")] == 'm'
                  ? value
                  : (1 << value) >> 20;
  }
  return static_cast<std::int64_t>(dbcore_test::ReadFile(archive).size());
}

}  // namespace

TEST(PPMTest, HeaderByLevel) {
  struct Case {
    int level;
    std::uint8_t header[4];
  } cases[] = {{0, {0x11, 0x60, 0, 0}}, {1, {0x11, 0x60, 0, 0}}, {6, {0x87, 0x61, 0, 0}},
               {9, {0x3F, 0x66, 0, 0}}, {10, {0x3F, 0x66, 0, 0}}, {-3, {0x11, 0x60, 0, 0}}};
  for (const auto& c : cases) {
    Bytes out = Compress({'x'}, c.level);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(0, std::memcmp(out.data(), c.header, 4)) << "level " << c.level;
  }
}

TEST(PPMTest, SmallRoundTripsAtEveryLevel) {
  Bytes equal(256, 0xAB);
  Bytes one = {0x42};
  Bytes expanding = RandomBytes(1000, 5);  // random bytes grow by more than 5 %
  for (int level = 1; level <= 9; ++level) {
    for (const Bytes* in : {&one, &equal, &expanding})
      EXPECT_EQ(Decompress(Compress(*in, level), in->size()), *in) << "level " << level;
  }
  EXPECT_GT(Compress(expanding, 1).size(), expanding.size() * 105 / 100);
}

TEST(PPMTest, EmptyInputIsHeaderEndMarkAndFlush) {
  Bytes out;
  PPMCompressBuf(nullptr, 0, out, 1);
  ASSERT_GE(out.size(), 8u);  // header + at least the 4 flush bytes
  EXPECT_LE(out.size(), 12u);
  Bytes plain(16);
  EXPECT_EQ(0, PPMDecompressBuffer(out.data(), static_cast<std::int64_t>(out.size()), plain.data(), 16));
  EXPECT_EQ("PPM Decompression error", ErrorOf([&] { Decompress(out, 16); }));
}

TEST(PPMTest, RefusedStreams) {
  Bytes good = Compress({'a', 'b', 'c'}, 3);
  Bytes otherVariant = good;
  otherVariant[1] = static_cast<std::uint8_t>((otherVariant[1] & 0x0F) | (('H' - 'A') << 4));
  EXPECT_EQ("PPM Decompression error", ErrorOf([&] { Decompress(otherVariant, 3); }));
  EXPECT_EQ("PPM DecpmpressBuf: OutSize must be set", ErrorOf([&] { Decompress(good, 0); }));
  EXPECT_EQ("PPM Decompression error", ErrorOf([&] { Decompress(Bytes(good.begin(), good.begin() + 3), 3); }));
}

// The coders stop at their buffer ends (the buffers here have exactly the
// room they are given, so a write past them shows under the sanitizer).
TEST(PPMTest, BoundsAreKept) {
  Bytes text = DocumentationText(20000);
  Bytes packed = Compress(text, 5);
  for (std::size_t room : {std::size_t{0}, std::size_t{3}, std::size_t{4}, packed.size() / 2,
                           packed.size() - 1}) {
    Bytes out(room);
    EXPECT_EQ(0, PPMCompressBuffer(text.data(), static_cast<std::int64_t>(text.size()), out.data(),
                                   static_cast<std::int64_t>(room), 7, 22))
        << room;
  }
  Bytes exact(packed.size());
  EXPECT_EQ(static_cast<std::int64_t>(packed.size()),
            PPMCompressBuffer(text.data(), static_cast<std::int64_t>(text.size()), exact.data(),
                              static_cast<std::int64_t>(exact.size()), 7, 22));
  EXPECT_EQ(exact, packed);
  Bytes shortOut(text.size() - 1);
  EXPECT_EQ(0, PPMDecompressBuffer(packed.data(), static_cast<std::int64_t>(packed.size()),
                                   shortOut.data(), static_cast<std::int64_t>(shortOut.size())));
  // Every cut of the stream fails instead of decoding invented bytes.
  for (std::size_t cut = 4; cut < packed.size(); cut += 97) {
    Bytes out(text.size());
    EXPECT_EQ(0, PPMDecompressBuffer(packed.data(), static_cast<std::int64_t>(cut), out.data(),
                                     static_cast<std::int64_t>(out.size())))
        << cut;
  }
}

// Damaged and random streams never crash and never write past the bound.
TEST(PPMTest, DamagedStreams) {
  Bytes text = DocumentationText(30000);
  Bytes packed = Compress(text, 4);
  Bytes out(text.size());
  for (std::size_t i = 4; i < packed.size(); i += 37) {
    Bytes bad = packed;
    bad[i] ^= static_cast<std::uint8_t>(1 << (i % 8));
    std::int64_t n = PPMDecompressBuffer(bad.data(), static_cast<std::int64_t>(bad.size()), out.data(),
                                         static_cast<std::int64_t>(out.size()));
    EXPECT_LE(n, static_cast<std::int64_t>(out.size()));
  }
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    Bytes noise = RandomBytes(2000, seed);
    noise[0] = static_cast<std::uint8_t>(seed & 0xFF);
    noise[1] = static_cast<std::uint8_t>(0x60 | (seed % 3));  // variant G, small heap
    std::int64_t n = PPMDecompressBuffer(noise.data(), static_cast<std::int64_t>(noise.size()),
                                         out.data(), 5000);
    EXPECT_LE(n, 5000);
  }
}

// Past the text area of a 2 MiB heap the model starts again; both sides
// must do so at the same symbol.
TEST(PPMTest, RestartWhenHeapIsFull) {
  Bytes mixed = RandomBytes(300000, 11);
  Bytes text = DocumentationText(300000);
  mixed.insert(mixed.end(), text.begin(), text.end());
  EXPECT_EQ(Decompress(Compress(mixed, 1), mixed.size()), mixed);
}

// A call takes the heap an earlier call of the same size handed back: after
// a call that filled it and one stopped by damaged input, the stream is the
// one a new heap gives, and it decodes.
TEST(PPMTest, ReusedHeapCodesLikeANewOne) {
  Bytes text = DocumentationText(50000);
  const Bytes first = Compress(text, 1);
  Bytes mixed = RandomBytes(300000, 11);
  Bytes more = DocumentationText(300000);
  mixed.insert(mixed.end(), more.begin(), more.end());
  Compress(mixed, 1);
  EXPECT_EQ(first, Compress(text, 1));
  Bytes bad = first;
  bad[bad.size() / 2] ^= 0x10;
  Bytes out(text.size());
  PPMDecompressBuffer(bad.data(), static_cast<std::int64_t>(bad.size()), out.data(),
                      static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(first, Compress(text, 1));
  EXPECT_EQ(text, Decompress(first, text.size()));
}

// The model's quality against 7-Zip's PPMd at the same order and heap: a
// model fault shows here while round trips still pass.
TEST(PPMTest, SizeCloseToSevenZip) {
  if (dbcore_test::Run("command -v 7z >/dev/null") != 0) GTEST_SKIP() << "7z not installed";
  Bytes text = DocumentationText(1 << 20);
  for (int level : {6, 9}) {
    int order = PPMMaxOrderForLevel(level);
    int used = 0;
    std::int64_t theirs = SevenZipSize(text, order, PPMHeapMiBForLevel(level), used);
    ASSERT_GT(theirs, 0);
    Bytes atLevel = Compress(text, level);
    Bytes same(text.size());
    std::int64_t ours = PPMCompressBuffer(text.data(), static_cast<std::int64_t>(text.size()),
                                          same.data(), static_cast<std::int64_t>(same.size()), order, used);
    EXPECT_LT(std::abs(ours - theirs), theirs / 20) << "level " << level << " heap " << used;
    EXPECT_LT(static_cast<std::int64_t>(atLevel.size()), theirs + theirs / 20) << "level " << level;
    EXPECT_EQ(Decompress(atLevel, text.size()), text);
  }
}

// Each call has its own model and heap: calls on several threads give what
// the same calls give one after another.
TEST(PPMTest, ThreadsCompressAtOnce) {
  Bytes text = DocumentationText(200000);
  Bytes random = RandomBytes(100000, 21);
  Bytes alone[2] = {Compress(text, 4), Compress(random, 2)};
  Bytes together[2];
  std::thread a([&] { together[0] = Compress(text, 4); });
  std::thread b([&] { together[1] = Compress(random, 2); });
  a.join();
  b.join();
  EXPECT_EQ(alone[0], together[0]);
  EXPECT_EQ(alone[1], together[1]);
}

TEST(PPMSlow, LargeRoundTripsAtEveryLevel) {
  Bytes random = RandomBytes(1536 * 1024, 3);
  Bytes text = DocumentationText(1536 * 1024);
  for (int level = 1; level <= 9; ++level) {
    EXPECT_EQ(Decompress(Compress(random, level), random.size()), random) << "level " << level;
    EXPECT_EQ(Decompress(Compress(text, level), text.size()), text) << "level " << level;
  }
}

TEST(PPMSlow, RestartsOnLargeInput) {
  Bytes random = RandomBytes(1536 * 1024, 9);
  Bytes text = DocumentationText(3 << 20);
  EXPECT_EQ(Decompress(Compress(random, 1), random.size()), random);
  EXPECT_EQ(Decompress(Compress(text, 1), text.size()), text);
  EXPECT_EQ(Decompress(Compress(text, 3), text.size()), text);
}

// Stored PPM blocks must stay readable: the coder's output for fixed input
// is pinned (size and CRC of the stream), so a change to the model that
// alters the format shows here.
TEST(PPMTest, StreamFormatIsPinned) {
  static const char* const words[] = {"the", "block", "of", "a", "stream", "is", "read", "and",
                                      "written", "in", "order", "to", "model", "text", "with", "context"};
  std::mt19937 gen(1234);
  Bytes input;
  while (input.size() < 60000) {
    const char* w = words[gen() % 16];
    input.insert(input.end(), w, w + std::strlen(w));
    input.push_back(gen() % 9 == 0 ? '\n' : ' ');
  }
  Bytes noise = RandomBytes(2000, 99);
  input.insert(input.end(), noise.begin(), noise.end());
  struct Pinned {
    int level;
    std::size_t size;
    std::uint32_t crc;
  } pinned[] = {{1, 10529, 0x21A2EBB3}, {5, 9957, 0x4B983971}, {9, 10237, 0xEC998681}};
  for (const auto& p : pinned) {
    Bytes out = Compress(input, p.level);
    EXPECT_EQ(p.size, out.size()) << "level " << p.level;
    EXPECT_EQ(p.crc, CRC32(0, out.data(), static_cast<std::uint32_t>(out.size()))) << "level " << p.level;
    EXPECT_EQ(input, Decompress(out, input.size()));
  }
}
