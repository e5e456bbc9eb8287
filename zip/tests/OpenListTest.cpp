// Opening archives that peers made and listing them: our listing must equal
// Python's infolist().
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/Stream.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/QBStrFunc.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::Python;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// Walks the archive with FindFirst and FindNext and writes one tab-separated line per item, in the
// format and order of ziptest::PythonListing. Comments go in as hex, so a tab or line break inside
// one cannot upset the comparison. The archive comment is the last line, and the test with 70000
// items relies on that place.
std::vector<std::string> OurListing(TQuibex& zip) {
  std::vector<std::string> lines;
  TQBDirArray& dir = zip.DMHandle()->CDir;
  TQBArchiveItem f;
  for (bool found = zip.FindFirst("*.*", f, QBAllAttributes); found; found = zip.FindNext(f)) {
    // The search result splits a name into StoredPath and FileName, so the full stored name is
    // taken from the directory entry instead.
    const TDirItem& item = dir[f.Handle.ItemNo];
    lines.push_back(item.Name + "\t" + std::to_string(f.CompressedSize) + "\t" + std::to_string(f.UncompressedSize) +
                    "\t" + std::to_string(f.LastModFileDate) + "\t" + std::to_string(f.LastModFileTime) + "\t" +
                    std::to_string(static_cast<uint32_t>(f.CRC)) + "\t" + std::to_string(f.ExternalFileAttributes) +
                    "\t" + ziptest::Hex(f.Comment));
  }
  lines.push_back("comment:" + ziptest::Hex(zip.Comment()));
  return lines;
}

void ExpectListingMatchesPython(const std::string& archive) {
  TQuibex zip;
  zip.FileName = archive;
  zip.OpenArchive(0);
  EXPECT_EQ(OurListing(zip), ziptest::PythonListing(archive)) << archive;
}

using ziptest::NativeOf;

// A small tree of files to archive.
void MakeTree(const TempDir& dir) {
  // The blank at the end of "deeper " separates the two mkdir arguments, since "/" binds tighter
  // than "+". The empty folder gives the archives an item that no file implies.
  Shell("mkdir -p " + dir / "src/sub/deeper " + dir / "src/empty");
  WriteFile(dir / "src/a.txt", ziptest::SampleBytes(70000, 1));
  WriteFile(dir / "src/sub/b.bin", ziptest::SampleBytes(1300000, 2));
  WriteFile(dir / "src/sub/deeper/c.txt", "tiny");
  WriteFile(dir / "src/zero", "");
  // The read-only mode gives one file other external attributes than its neighbours, so the
  // listing comparison has a difference to catch.
  chmod((dir / "src/sub/deeper/c.txt").c_str(), 0444);
}

TEST(QBOpenList, ZipToolArchivesAtEveryLevelWithFoldersAndComments) {
  TempDir dir;
  MakeTree(dir);
  for (const char* level : {"-0", "-1", "-6", "-9"}) {
    std::string archive = dir / (std::string("z") + level + ".zip");
    Shell("cd " + dir / "src" + " && zip -q -r " + level + " " + archive + " .");
    // With -c, zip reads a one-line comment for the named item from standard input; -z in the next
    // command does the same for the whole archive. Both change the archive just made, so the
    // listing is compared after all three runs.
    Shell("cd " + dir / "src" + " && printf 'first item note\\n' | zip -q -c " + archive + " a.txt");
    Shell("printf 'archive note' | zip -q -z " + archive);
    ExpectListingMatchesPython(archive);
  }
  // From standard input: a data descriptor follows the data.
  std::string piped = dir / "piped.zip";
  Shell("cat " + dir / "src/a.txt" + " | zip -q " + piped + " -");
  ExpectListingMatchesPython(piped);
}

TEST(QBOpenList, SevenZipAndPythonArchives) {
  TempDir dir;
  MakeTree(dir);
  Shell("cd " + dir / "src" + " && 7z a -tzip -bd " + dir / "seven.zip" + " . >/dev/null");
  ExpectListingMatchesPython(dir / "seven.zip");

  // Each archive brings its own difficulty. force_zip64 puts Zip64 data on an item of just 5000
  // bytes. In names.zip the name is cleared after the item is written but before the directory is,
  // so only the central name is empty. In cp850.zip the 8-byte name is padded with underscores to
  // the 21 bytes of the placeholder, which keeps the offsets and lengths in the file right, and it
  // is replaced in the local and the central header.
  Python(R"(
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "/utf8.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Müller/日本.txt", "x" * 1000)
    z.writestr("plain.txt", "")
    z.writestr(zipfile.ZipInfo("dir/"), "")
with zipfile.ZipFile(d + "/z64.zip", "w") as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        f.write(b"y" * 5000)
    z.writestr("after.txt", "after")
zipfile.ZipFile(d + "/empty.zip", "w").close()
with zipfile.ZipFile(d + "/names.zip", "w") as z:
    # Two items whose central names are empty (their local names are not).
    for text in ("one", "two"):
        info = zipfile.ZipInfo("a")
        with z.open(info, "w") as f:
            f.write(text.encode())
        info.filename = ""
    z.writestr("later.txt", "three")
with zipfile.ZipFile(d + "/cp850.zip", "w") as z:
    z.writestr("placeholder-ascii.txt", "oem")
data = bytearray(open(d + "/cp850.zip", "rb").read())
# An unflagged name in code page 850 ("Müll.txt" has the same length).
name = "Müll.txt".encode("cp850").ljust(len("placeholder-ascii.txt"), b"_")
for start in [i for i in range(len(data)) if data.startswith(b"placeholder-ascii.txt", i)]:
    data[start:start + len(name)] = name
open(d + "/cp850.zip", "wb").write(data)
)",
         {dir.Path()});
  for (const char* name : {"utf8.zip", "z64.zip", "empty.zip", "names.zip", "cp850.zip"})
    ExpectListingMatchesPython(dir / name);
}

// The classic end record counts items in 16 bits, at most 65535, so 70000 items need the Zip64
// records. The second half rewrites that directory and lets Python compare the result.
TEST(QBOpenList, SeventyThousandItemsUseZip64EndRecords) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(70000):
        z.writestr("f%05d" % i, "")
)",
         {dir / "many.zip"});
  TQuibex zip;
  zip.FileName = dir / "many.zip";
  zip.OpenArchive(0);
  EXPECT_TRUE(zip.DMHandle()->FZip64);
  EXPECT_EQ(zip.FileCount(), 70000);
  TQBArchiveItem f;
  ASSERT_TRUE(zip.FindFirst("f69999", f, QBAllAttributes));
  // Item numbers start at 0, so the last of 70000 items is 69999.
  EXPECT_EQ(f.Handle.ItemNo, 69999);
  zip.CloseArchive();
  // Writing the directory again (a new comment) keeps what peers read.
  std::vector<std::string> before = ziptest::PythonListing(dir / "many.zip");
  // Setting a comment is enough to have the directory written again. The archive must be closed
  // before Python lists it, because the new end of the file is complete only then.
  zip.OpenArchive(QBModeReadWrite);
  zip.SetComment("seventy thousand");
  zip.CloseArchive();
  std::vector<std::string> after = ziptest::PythonListing(dir / "many.zip");
  EXPECT_EQ(after.back(), "comment:" + ziptest::Hex("seventy thousand"));
  // The comment line is the one difference expected, so it is dropped from both listings before
  // they are compared.
  before.pop_back();
  after.pop_back();
  // Comparing inside EXPECT_TRUE keeps a failure from printing two lists of 70000 lines.
  EXPECT_TRUE(before == after);
}

TEST(QBOpenList, StubsInFrontWithAndWithoutAdjustedOffsets) {
  TempDir dir;
  MakeTree(dir);
  Shell("cd " + dir / "src" + " && zip -q -r " + dir / "a.zip" + " .");
  // Plain concatenation leaves the offsets counting from the start of a.zip, so they are too small
  // by the length of the stub. zip -A then corrects them in the second copy, and the reader must
  // arrive at the same positions for both.
  Shell("cat /usr/bin/unzipsfx " + dir / "a.zip" + " > " + dir / "sfx");
  Shell("cp " + dir / "sfx" + " " + dir / "sfx-adjusted && zip -q -A " + dir / "sfx-adjusted");
  int64_t stub = static_cast<int64_t>(ziptest::ReadFile("/usr/bin/unzipsfx").size());
  for (const char* name : {"sfx", "sfx-adjusted"}) {
    TQuibex zip;
    zip.FileName = dir / name;
    zip.OpenArchive(0);
    EXPECT_EQ(zip.DMHandle()->StubSize, stub) << name;
    TQuibex plain;
    plain.FileName = dir / "a.zip";
    plain.OpenArchive(0);
    // The loop below indexes both directories with one counter, so unequal counts have to stop the
    // test here.
    ASSERT_EQ(zip.DMHandle()->CDir.Count(), plain.DMHandle()->CDir.Count());
    // LocalHeaderOffset() counts from the start of the file whichever way the archive stored it: a
    // header at 0 in a.zip is expected at the stub's length in both copies.
    for (int i = 0; i < plain.DMHandle()->CDir.Count(); ++i)
      EXPECT_EQ(zip.DMHandle()->CDir[i].LocalHeaderOffset(), plain.DMHandle()->CDir[i].LocalHeaderOffset() + stub);
  }
}

TEST(QBOpenList, OpeningErrorsAndCreatingAnEmptyArchive) {
  TempDir dir;
  TQuibex zip;
  // The component's name becomes the prefix of the error text checked below.
  zip.SetName("Archiver");
  zip.FileName = dir / "missing.zip";
  try {
    zip.OpenArchive(0);
    FAIL();
  } catch (const EQBException& e) {
    // The native code is padded to five digits, so 12 appears as 00012.
    EXPECT_EQ(std::string(e.what()), "Archiver: File \"" + dir / "missing.zip" + "\" not found - Native error: 00012");
  }
  // A stick is no exception while spanning was not asked for.
  SetRemovableDriveProbe([](const std::string&) { return true; });
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 12);
  // The probe is shared by all archivers in the process, so the default is put back before the
  // next case.
  SetRemovableDriveProbe(nullptr);
  zip.FileName = dir.Path() + "/";
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 10);
  // Without a mode argument the same folder path fails with 9 instead of 10, so the two calls run
  // into different checks.
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(); }), 9);
  // The failed openings above left the archive closed, and counting files needs an open one.
  EXPECT_EQ(NativeOf([&] { zip.FileCount(); }), 13);

  // Created archives appear under their name only when closed; an old file
  // of that name stays until then.
  std::string target = dir / "new.zip";
  WriteFile(target, "old contents");
  zip.FileName = target;
  zip.OpenArchive(0xFF00);
  EXPECT_EQ(ziptest::ReadFile(target), "old contents");
  // The spanning mode is fixed while an archive is open. The refusal must leave the archive
  // usable, because it is closed normally right after.
  EXPECT_THROW(zip.SetSpanningMode(smSplitting), Exception);
  zip.CloseArchive();
  std::string bytes = ziptest::ReadFile(target);
  // An empty archive is just the end record: the 4-byte signature and 18 zero bytes for the
  // counts, size, offset and comment length, 22 bytes in all. The length is passed explicitly for
  // the signature so that its bytes are taken by count.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // A listing with one name shows that no temporary file was left beside the archive.
  EXPECT_EQ(Shell("ls " + dir.Path()), "new.zip\n");
  ExpectListingMatchesPython(target);

  // A caller's stream.
  TMemoryStream memory;
  // With true the archive is created in the stream, and the 22-byte end record is there while it
  // is still open. With false, below, the archive already in the stream is read.
  zip.OpenArchive(memory, true);
  EXPECT_EQ(memory.Size(), 22);
  zip.CloseArchive();
  zip.OpenArchive(memory, false);
  EXPECT_EQ(zip.FileCount(), 0);
  // Locals are destroyed in reverse order, so the stream would go before the archiver that still
  // uses it.
  zip.CloseArchive();  // before the caller's stream goes
}

TEST(QBOpenList, SettingsAndCounts) {
  TQuibex zip;
  EXPECT_EQ(zip.CompressionLevel(), clFastest);
  EXPECT_EQ(zip.CompressionMethod(), 8);
  // Modes run up to 9; 10 raises native 5 and so never reaches the settings checked next.
  EXPECT_EQ(NativeOf([&] { zip.SetCompressionMode(10); }), 5);
  // Level, mode and method are views of one setting: mode 5 reads back as clNormal, clMax as mode
  // 9, and mode 0 also switches the method from 8 (deflate) to 0 (stored).
  zip.SetCompressionMode(5);
  EXPECT_EQ(zip.CompressionLevel(), clNormal);
  zip.SetCompressionLevel(clMax);
  EXPECT_EQ(zip.CompressionMode(), 9);
  zip.SetCompressionMode(0);
  EXPECT_EQ(zip.CompressionMethod(), 0);
  zip.SetCurrentVersion("1.0");
  // The version cannot be changed: the setter accepts "1.0" and the value stays as it was, with
  // its trailing blank.
  EXPECT_EQ(zip.CurrentVersion(), "6.80 ");

  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", "a")
    z.mkdir("d")
    z.writestr("d/b.txt", "b")
)",
         {dir / "c.zip"});
  zip.FileName = dir / "c.zip";
  zip.OpenArchive(0);
  // The archive has three items, but FileCount() leaves the folder out.
  EXPECT_EQ(zip.FileCount(), 2);
  TQBArchiveItem f;
  // The search ignores case by default and takes a path in its mask; the hit then comes back split
  // into name and folder.
  ASSERT_TRUE(zip.FindFirst("d/B.TXT", f, QBAllAttributes));
  EXPECT_EQ(f.FileName, "b.txt");
  EXPECT_EQ(f.StoredPath, "d");
  // Folders only pass a search that asks for them.
  int found = 0;
  // The mask 0x20 lacks the folder bit 0x10, so "d/" is passed over and two files remain.
  for (bool ok = zip.FindFirst("*", f, 0x20); ok; ok = zip.FindNext(f)) ++found;
  EXPECT_EQ(found, 2);
}

}  // namespace

namespace {

// Rewrites bytes of a file in place.
void Patch(const std::string& path, std::size_t at, const std::string& bytes) {
  // Rewrites the whole file. Its length stays the same only while the new bytes fit before the
  // end: std::string::replace would lengthen the data past that, and throws when the start itself
  // lies beyond it.
  std::string data = ziptest::ReadFile(path);
  data.replace(at, bytes.size(), bytes);
  WriteFile(path, data);
}

TEST(QBDirectory, RebuildFromLocalHeadersWhenTheEndRecordIsGone) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("empty.txt", "")
    z.mkdir("d")
    z.writestr("d/x.txt", "x" * 3000)
)",
         {dir / "a.zip"});
  std::string data = ziptest::ReadFile(dir / "a.zip");
  // Central headers start with PK\x01\x02, so cutting at the first one leaves the local headers
  // and their data, with no directory and no end record.
  WriteFile(dir / "cut.zip", data.substr(0, data.find("PK\x01\x02")));
  TQuibex zip;
  zip.FileName = dir / "cut.zip";
  zip.OpenArchive(0);
  TQBDirArray& items = zip.DMHandle()->CDir;
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items[0].Name, "empty.txt");
  // Local headers hold no external attributes, so the rebuild has to supply them: 0x20 for a file
  // and 0x10 for a folder. Size 0 alone must not make an item a folder.
  EXPECT_EQ(items[0].CentralDir.externalAttr, 0x20u);  // an empty file is no folder
  EXPECT_EQ(items[1].CentralDir.externalAttr, 0x10u);
  EXPECT_EQ(items[2].UncompressedSize(), 3000);
  // With no directory in the file, its offset is the point where the item data ends, here the file
  // size.
  EXPECT_EQ(zip.DMHandle()->CentralDirOffset, static_cast<int64_t>(ziptest::ReadFile(dir / "cut.zip").size()));
  zip.CloseArchive();

  EXPECT_TRUE(zip.IsValidArchiveFile());  // its items test good
  zip.OpenCorruptedArchives = false;
  // The same file is refused with native 48 once rebuilding is switched off. The option is
  // switched on again below so that native 35 stands for a rebuild that found no items.
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 48);
  zip.OpenCorruptedArchives = true;
  WriteFile(dir / "none.zip", "no archive here");
  zip.FileName = dir / "none.zip";
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 35);
  EXPECT_FALSE(zip.IsValidArchiveFile());
  zip.FileName = dir / "a.zip";
  EXPECT_TRUE(zip.IsValidArchiveFile());
  // A damaged item without an end record: not an archive.
  std::string damaged = ziptest::ReadFile(dir / "cut.zip");
  // The cut file ends with the deflated data of d/x.txt, so the third byte from the end lies
  // inside it. XOR with a nonzero value is certain to change the byte.
  damaged[damaged.size() - 3] ^= 0x5A;  // in the last item's data
  WriteFile(dir / "bad.zip", damaged);
  zip.FileName = dir / "bad.zip";
  EXPECT_FALSE(zip.IsValidArchiveFile());
}

TEST(QBDirectory, RebuildReadsDataDescriptors) {
  TempDir dir;
  // Written to a stream that cannot seek: sizes and CRC follow the data.
  Python(R"(
import sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1], "wb") as out:
    with zipfile.ZipFile(Unseekable(out), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("-", ("data " * 4000).encode())
)",
         {dir / "piped.zip"});
  std::string data = ziptest::ReadFile(dir / "piped.zip");
  // The cut removes the central directory, the one other place with the sizes and CRC, so the
  // rebuild must get them from the descriptor behind the data.
  WriteFile(dir / "cut.zip", data.substr(0, data.find("PK\x01\x02")));
  TQuibex zip;
  zip.FileName = dir / "cut.zip";
  zip.OpenArchive(0);
  ASSERT_EQ(zip.DMHandle()->CDir.Count(), 1);
  const TDirItem& item = zip.DMHandle()->CDir[0];
  EXPECT_EQ(item.Name, "-");
  // Bit 3 of the flags (value 8) says that a data descriptor follows the data.
  EXPECT_TRUE(item.CentralDir.genPurposeFlag & 8);
  EXPECT_EQ(item.UncompressedSize(), 20000);
  TQuibex good;
  good.FileName = dir / "piped.zip";
  good.OpenArchive(0);
  // The uncut archive supplies the expected values through its own directory, so none has to be
  // written into the test.
  EXPECT_EQ(item.CentralDir.crc32, good.DMHandle()->CDir[0].CentralDir.crc32);
  EXPECT_EQ(item.CompressedSize(), good.DMHandle()->CDir[0].CompressedSize());
}

TEST(QBDirectory, EndRecordCandidatesAndDamagedDirectories) {
  TempDir dir;
  // A comment holding a fake end record that fails the checks: skipped.
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", "a")
    z.comment = b"note PK\x05\x06" + b"\xff" * 18 + b" end"
)",
         {dir / "fake.zip"});
  {
    TQuibex zip;
    zip.FileName = dir / "fake.zip";
    zip.OpenArchive(0);
    // The signature and the 18 bytes of 0xFF make up a full 22-byte record. It lies behind the
    // real one, so a search from the end meets it first and has to go on.
    ASSERT_EQ(zip.DMHandle()->CDir.Count(), 1);
    EXPECT_EQ(zip.DMHandle()->CDir[0].Name, "a.txt");
    EXPECT_EQ(zip.Comment().substr(0, 5), "note ");
  }

  // A count of 0xFFFF without Zip64 records is damage: rebuilt.
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", "a")
    z.writestr("b.txt", "b")
)",
         {dir / "count.zip"});
  std::string data = ziptest::ReadFile(dir / "count.zip");
  // The archive has no comment, so the end record is exactly its last 22 bytes.
  std::size_t end = data.size() - 22;
  // Offset 8 holds the item count for this disk and offset 10 the total, two bytes each, so four
  // bytes set both.
  Patch(dir / "count.zip", end + 8, "\xff\xff\xff\xff");
  TQuibex zip;
  zip.FileName = dir / "count.zip";
  zip.OpenArchive(0);
  EXPECT_EQ(zip.DMHandle()->CDir.Count(), 2);
  zip.CloseArchive();

  // More entries than the directory's size can hold: rebuilt, or refused
  // (native 57) when damaged archives are not opened.
  WriteFile(dir / "many.zip", data);
  // The bytes 10 27 are 10000 in little-endian order. That many central headers of at least 46
  // bytes need 460000 bytes, while the real directory of two short names takes 102.
  Patch(dir / "many.zip", end + 8, std::string("\x10\x27\x10\x27", 4));
  zip.FileName = dir / "many.zip";
  zip.OpenArchive(0);
  EXPECT_EQ(zip.DMHandle()->CDir.Count(), 2);
  zip.CloseArchive();
  zip.OpenCorruptedArchives = false;
  EXPECT_EQ(NativeOf([&] { zip.OpenArchive(0); }), 57);
}

TEST(QBDirectory, EveryTruncationOpensOrFailsCleanly) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "alpha " * 40)
    z.mkdir("d")
    z.writestr("d/b.txt", "beta")
    z.comment = b"c"
)",
         {dir / "small.zip"});
  std::string data = ziptest::ReadFile(dir / "small.zip");
  // Tries each length from 0 up to one byte short of the whole, so the cut falls once at every
  // position in headers, data, directory and end record.
  for (std::size_t size = 0; size < data.size(); ++size) {
    WriteFile(dir / "t.zip", data.substr(0, size));
    TQuibex zip;
    zip.FileName = dir / "t.zip";
    try {
      zip.OpenArchive(0);
      // A rebuild may lose items, but it must not find more than the three that were written.
      EXPECT_LE(zip.DMHandle()->CDir.Count(), 3) << size;
    } catch (const EQBException& e) {
      // Native 35 and 57 are the two refusals allowed; another code fails the check, and another
      // exception type is not caught here and fails the test.
      EXPECT_TRUE(e.NativeError() == 35 || e.NativeError() == 57) << size << ": " << e.what();
    }
  }
}

}  // namespace

namespace {

TEST(QBClose, AFailedPublishIsRaisedAfterTheArchiveIsReleased) {
  TempDir dir;
  WriteFile(dir / "x.zip", "old archive");
  TQuibex zip;
  zip.FileName = dir / "x.zip";
  zip.OpenArchive(0xFF00);
  // Makes the first rename to x.zip fail with EIO. Closing publishes the new archive by that
  // rename, so the old file must still be whole afterwards.
  os::SetFaultRules("rename:1:x.zip:EIO");
  EXPECT_THROW(zip.CloseArchive(), EInOutError);
  // The rules are global, so they are cleared before other file work is done.
  os::SetFaultRules("");
  // The error must not leave the archive half open, or the second CloseArchive() would try to
  // publish again.
  EXPECT_FALSE(zip.Active());
  EXPECT_EQ(ziptest::ReadFile(dir / "x.zip"), "old archive");
  EXPECT_EQ(Shell("ls " + dir.Path()), "x.zip\n");  // no staging file left
  zip.CloseArchive();                               // nothing left to close
}

// A Unicode name field ("NU", 0x554E) gives the item's name; one whose
// declared length passes its block is ignored and the plain name used, and
// so is Info-ZIP's Unicode path field (0x7075), which this library does not
// read, even when its length passes the extra data.
TEST(QBOpenList, UnicodeNameFieldWinsWhenWhole) {
  // The name has 12 UTF-16 units in 24 bytes. The first case declares 12, the second declares 13,
  // and the third still declares 12 with the last unit cut off, so both of the latter run past
  // their block. The fourth declares 200 bytes but carries 10.
  const struct {
    const char* extra;  // Python: the extra bytes, from `wide` (the UTF-16 name)
    const char* name;
  } cases[] = {
      {"nu(len(wide) // 2, wide)", "Grüße/日本.txt"},
      {"nu(len(wide) // 2 + 1, wide)", "plain.txt"},
      {"nu(len(wide) // 2, wide[:-2])", "plain.txt"},
      {"struct.pack('<HHBI', 0x7075, 200, 1, 0) + 'x.txt'.encode()", "plain.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The text is split so that the case's expression becomes the Python source after "info.extra
    // = ", where it can use wide and nu.
    Python(std::string(R"(
import sys, struct, zipfile
wide = "Grüße/日本.txt".encode("utf-16-le")
def nu(count, utf16):
    data = b"NUCX" + struct.pack("<I", count) + utf16
    return struct.pack("<HH", 0x554E, len(data)) + data
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("plain.txt")
    info.extra = )") + c.extra + R"(
    z.writestr(info, "x")
)",
           {dir / "nu.zip"});
    TQuibex zip;
    zip.FileName = dir / "nu.zip";
    zip.OpenArchive(0);
    EXPECT_EQ(zip.DMHandle()->CDir[0].Name, c.name) << c.extra;
  }
}

// Exposes the event triggers to check their defaults.
class EventProbe : public TQuibex {
 public:
  using TQBBaseArchiver::DoOnDiskFull;
  using TQBBaseArchiver::DoOnPassword;
  using TQBBaseArchiver::DoOnProcessFileFailure;
  using TQBBaseArchiver::DoOnRequestLastVolume;
};

TEST(QBEvents, DefaultsAskThroughTheUserHook) {
  // The hook is not handed to the archiver, so it takes effect by existing; it must live as long
  // as the default handlers may ask.
  rtl::ScriptedUserHook hook;
  EventProbe zip;
  std::string password;
  bool skip = false;
  // Answers are used up in order. The empty second one means that the user gave no password, which
  // turns into skip.
  hook.Passwords = {"secret", ""};
  zip.DoOnPassword("a.txt", password, skip);
  EXPECT_EQ(password, "secret");
  EXPECT_FALSE(skip);
  zip.DoOnPassword("a.txt", password, skip);
  EXPECT_TRUE(skip);
  EXPECT_EQ(hook.Log[0], "password: Password for \"a.txt\": Enter password: ");

  // Starting from fxaRetry makes the change to fxaAbort visible. Native 45 is a cancelled request,
  // so asking the user again would make no sense.
  TQBAction action = fxaRetry;
  zip.DoOnProcessFileFailure("a", poExtract, 45, 24, "cancelled", action);
  EXPECT_EQ(action, fxaAbort);  // without asking
  hook.Choices = {"Ignore", "Retry"};
  zip.DoOnProcessFileFailure("a", poExtract, 61, 36, "too long", action);
  EXPECT_EQ(action, fxaIgnore);
  zip.DoOnProcessFileFailure("a", poExtract, 8, 4, "bad", action);
  EXPECT_EQ(action, fxaRetry);
  EXPECT_EQ(hook.Log.back(), "choose: bad. File processing error, possibly disk is full");

  bool cancel = false;
  // With no handler and no spanning, a full disk raises native 65 instead of asking.
  EXPECT_EQ(NativeOf([&] { zip.DoOnDiskFull(0, "x.zip", cancel); }), 65);
  zip.FileName = "/nonexistent/x.zip";
  std::string name;
  zip.DoOnRequestLastVolume(name, cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(name, "/nonexistent/x.zip");
  // Two password prompts and two choices make four entries; the cancelled item, the full disk and
  // the last-volume request added none.
  EXPECT_EQ(hook.Log.size(), 4u);  // nothing asked without spanning
}

}  // namespace
