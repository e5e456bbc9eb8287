// The item pipeline: our deflate payload equals zlib's raw stream fed the
// same chunks, and the reader checks sizes, CRCs and windows.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/os/FileStream.h"
#include "platform/rtl/Stream.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::Python;
using ziptest::TempDir;

// Runs one source through the compressor and returns the bare payload, without headers. Mode and
// method are both set first because the compressor takes them from the item, and it leaves the
// sizes, CRC and final method in the same item for the caller to check.
std::string Compress(TQuibex& zip, const std::string& source, uint8_t mode, TDirItem& item) {
  TStringStream in(source);
  TStringStream out;
  item.CompressionMode = mode;
  item.CompressionMethod = mode == 0 ? 0 : 8;
  EXPECT_TRUE(zip.InternalCompressFile(in, out, item));
  return out.DataString();
}

TEST(QBPipeline, DeflatePayloadEqualsZlibRawStreamWithSyncFlushedChunks) {
  TempDir dir;
  TQuibex zip;
  zip.Zip64Mode = zmAuto;
  for (int mode : {1, 6, 9}) {
    // These must equal the amounts the compressor reads at a time for each mode. Each chunk but
    // the last ends in a sync flush, so another size would put the flush elsewhere and change the
    // bytes.
    std::size_t chunk = mode == 1 ? 524288 : mode == 6 ? 1048576 : 1572864;
    // Two and a half chunks, 1310720 bytes for mode 1, give two sync flushes and a shorter last
    // piece that finishes the stream.
    std::string source = ziptest::SampleBytes(chunk * 5 / 2, static_cast<uint32_t>(mode));
    ziptest::WriteFile(dir / "src", source);
    TDirItem item;
    std::string ours = Compress(zip, source, static_cast<uint8_t>(mode), item);
    // The window value -15 makes zlib write a raw deflate stream without its header and checksum,
    // as zip items hold it.
    Python(R"(
import sys, zlib
level, chunk = int(sys.argv[2]), int(sys.argv[3])
data = open(sys.argv[1] + "/src", "rb").read()
c = zlib.compressobj(level, zlib.DEFLATED, -15)
out = b""
for i in range(0, len(data), chunk):
    piece = data[i:i + chunk]
    out += c.compress(piece)
    out += c.flush() if i + chunk >= len(data) else c.flush(zlib.Z_SYNC_FLUSH)
open(sys.argv[1] + "/expected", "wb").write(out)
print(zlib.crc32(data))
)",
           {dir.Path(), std::to_string(mode), std::to_string(chunk)});
    EXPECT_TRUE(ours == ziptest::ReadFile(dir / "expected")) << "mode " << mode;
    EXPECT_EQ(item.CentralDir.compSize, ours.size());
    EXPECT_EQ(item.CentralDir.unCompSize, source.size());
    EXPECT_EQ(item.CentralDir.compMethod, 8);
  }
}

TEST(QBPipeline, StoredEmptyAndSingleChunkItems) {
  TQuibex zip;
  TDirItem item;
  // Mode 6 asks for deflate, yet an empty source comes back as stored, with no payload at all.
  EXPECT_EQ(Compress(zip, "", 6, item), "");
  EXPECT_EQ(item.CentralDir.compMethod, 0);
  EXPECT_EQ(item.CentralDir.crc32, 0u);
  EXPECT_EQ(item.CentralDir.compSize, 0u);
  std::string text = ziptest::SampleBytes(3000, 9);
  EXPECT_EQ(Compress(zip, text, 0, item), text);
  EXPECT_EQ(item.CentralDir.compMethod, 0);
  // zmAlways moves both sizes into the Zip64 field; zmDisabled refuses that.
  zip.Zip64Mode = zmAlways;
  Compress(zip, text, 1, item);
  // The value 0xFFFFFFFF in the classic field only points to the Zip64 field; the real size has to
  // be read through UncompressedSize().
  EXPECT_EQ(item.CentralDir.compSize, 0xFFFFFFFFu);
  EXPECT_EQ(item.UncompressedSize(), 3000);
  EXPECT_TRUE(item.bHugeFile);
}

// Python writes an archive; we decompress its items straight from the file.
class QBPipelineRead : public ::testing::Test {
 protected:
  // Builds one deflated item of 300000 bytes and one stored item with the first 5000 of them. The
  // archive stays open during the test because Read() takes its items from zip's directory.
  void SetUp() override {
    Python(R"(
import sys, zipfile, zlib
d = sys.argv[1]
data = bytes((i * 7 + i // 1000) % 251 for i in range(300000))
open(d + "/data", "wb").write(data)
with zipfile.ZipFile(d + "/a.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("deflated"), data, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("stored"), data[:5000], zipfile.ZIP_STORED)
)",
           {dir.Path()});
    zip.FileName = dir / "a.zip";
    zip.OpenArchive(QBModeReadOnly);
    data = ziptest::ReadFile(dir / "data");
  }

  // Decompresses item `index` (possibly altered) from the archive file.
  bool Read(const TDirItem& item, std::string& out, int64_t offset = 0, uint32_t count = 0) {
    // Opens the file a second time, so this reading position is separate from the archiver's; the
    // share mode allows both at once. The decompressor expects the stream at the local header. A
    // count of 0, the default, means the whole item.
    TFileStream archive(dir / "a.zip", fmOpenRead | fmShareDenyNone);
    archive.Seek(item.LocalHeaderOffset(), soFromBeginning);
    TStringStream dest;
    // Works on a copy, so neither the directory entry nor the caller's altered item can change.
    TDirItem copy = item;
    bool ok = zip.InternalDecompressFile(archive, dest, offset, count, copy);
    // Filled in on failure too, so that tests can check how much was written before the refusal.
    out = dest.DataString();
    return ok;
  }

  // Members are destroyed in reverse order, so the folder outlives the archiver that has a file
  // open in it.
  TempDir dir;
  TQuibex zip;
  std::string data;
};

TEST_F(QBPipelineRead, ForeignRawDeflateAndStoredItemsCheckOut) {
  std::string out;
  EXPECT_TRUE(Read(zip.DMHandle()->CDir[0], out));
  EXPECT_TRUE(out == data);
  EXPECT_TRUE(Read(zip.DMHandle()->CDir[1], out));
  EXPECT_EQ(out, data.substr(0, 5000));
}

TEST_F(QBPipelineRead, WindowsGiveExactlyTheirBytes) {
  std::string out;
  for (const TDirItem* item : {&zip.DMHandle()->CDir[0], &zip.DMHandle()->CDir[1]}) {
    int64_t size = item->UncompressedSize();
    for (int64_t offset : {int64_t{0}, int64_t{1}, size / 3, size - 10, size}) {
      for (uint32_t count : {1u, 10u, 70000u}) {
        EXPECT_TRUE(Read(*item, out, offset, count));
        // A window is cut at the end of the item: for the stored one, offset 4990 with count 70000
        // gives 10 bytes. An offset equal to the size gives none and still counts as success.
        int64_t expectedSize = std::max<int64_t>(0, std::min<int64_t>(count, size - offset));
        EXPECT_EQ(out, data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(expectedSize)))
            << item->Name << " " << offset << "+" << count;
      }
    }
  }
}

TEST_F(QBPipelineRead, DamageAndLiesFailTheChecks) {
  std::string out;
  TDirItem item = zip.DMHandle()->CDir[0];
  item.CentralDir.crc32 ^= 1;
  EXPECT_FALSE(Read(item, out));
  // A bomb: more data than the directory declares is never written.
  item = zip.DMHandle()->CDir[0];
  // The output stops at exactly the declared 1000 bytes and the call reports failure. The stored
  // item below shows the same limit with 4000.
  item.CentralDir.unCompSize = 1000;
  EXPECT_FALSE(Read(item, out));
  EXPECT_EQ(out.size(), 1000u);
  item = zip.DMHandle()->CDir[1];
  item.CentralDir.unCompSize = 4000;
  EXPECT_FALSE(Read(item, out));
  EXPECT_EQ(out.size(), 4000u);
  // A compressed size reaching into the directory is cut at its start.
  item = zip.DMHandle()->CDir[1];
  // Both sizes are raised together, so they still agree for a stored item and the failure has to
  // come from the data running out.
  item.CentralDir.compSize = 1000000;
  item.CentralDir.unCompSize = 1000000;
  EXPECT_FALSE(Read(item, out));
  EXPECT_LT(out.size(), 5300u);
  item = zip.DMHandle()->CDir[0];
  item.CompressionMethod = 12;
  EXPECT_FALSE(Read(item, out));
  // An unsupported method shows in two ways: 12 makes the call return false, while 9 raises native
  // 55.
  item.CompressionMethod = 9;
  try {
    Read(item, out);
    FAIL();
  } catch (const EQBException& e) {
    EXPECT_EQ(e.NativeError(), 55);
  }
}

}  // namespace

namespace {

// A memory stream whose first `failures` writes meet a full disk.
class FullDiskStream : public TMemoryStream {
 public:
  explicit FullDiskStream(int failures) : failures_(failures) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (failures_ > 0) {
      --failures_;
      // Leaves half of the data in the stream and its position moved on, so a retry must return to
      // where the write began.
      TMemoryStream::Write(buffer, count / 2);  // a partial write before the failure
      // ENOSPC is what marks this write error as a full disk.
      throw EWriteError("Stream write error", ENOSPC);
    }
    return TMemoryStream::Write(buffer, count);
  }

 private:
  int failures_;
};

TEST(QBPipeline, FullDiskAsksAndRetriesFromTheSamePosition) {
  std::string source = ziptest::SampleBytes(100000, 4);
  TQuibex zip;
  int asked = 0;
  zip.OnDiskFull = [&](TObject*, int volume, const std::string&, bool& cancel) {
    EXPECT_EQ(volume, 1);
    // The counter runs across both compressions: the first question is answered with retry, the
    // second with cancel.
    cancel = ++asked > 1;
  };
  TDirItem item;
  item.CompressionMode = 1;
  item.CompressionMethod = 8;
  TStringStream in(source);
  FullDiskStream retried(1);
  ASSERT_TRUE(zip.InternalCompressFile(in, retried, item));
  // If the retry had gone on behind the partial write, the stream would be longer than the
  // recorded compressed size.
  EXPECT_EQ(retried.Size(), item.CentralDir.compSize);
  TStringStream again(source);
  // More failures than questions, so success is impossible unless the archiver ignores the cancel.
  // The first question here is the second overall and ends the item.
  FullDiskStream cancelled(5);
  EXPECT_FALSE(zip.InternalCompressFile(again, cancelled, item));
  // Without a handler and without spanning a full disk is an error.
  TQuibex plain;
  TStringStream third(source);
  FullDiskStream failing(1);
  try {
    plain.InternalCompressFile(third, failing, item);
    FAIL();
  } catch (const EQBException& e) {
    EXPECT_EQ(e.NativeError(), 65);
  }
}

}  // namespace
