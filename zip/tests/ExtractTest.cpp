// Extracting and testing items: contents and times equal the sources, the
// target folder confines every archive name, and a failed item never
// replaces an existing file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/Stream.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

struct Failure {
  std::string name;
  int native;
};

// An archiver on `archive` that extracts into `target` and records the
// per-item failures (ignoring them, so the run goes on).
struct Extractor {
  TQuibex zip;
  std::vector<Failure> failures;
  // The handler is set before the archive opens, and it captures this, so an Extractor has to stay
  // at the address where it was built for the failures to land in its list. OpenArchive(0) opens
  // an existing archive; an exception from it leaves the constructor.
  Extractor(const std::string& archive, const std::string& target) {
    zip.FileName = archive;
    zip.BaseDir = target;
    zip.OnProcessFileFailure = [this](TObject*, const std::string& name, TQBProcessOperation, int native, int,
                                      const std::string&, TQBAction& action) {
      failures.push_back({name, native});
      action = fxaIgnore;
    };
    zip.OpenArchive(0);
  }
};

// Gives the names in byte order whatever the locale, without the folder itself, so equal trees
// give equal strings and an empty folder gives an empty one.
std::string Listing(const std::string& folder) {
  return Shell("cd " + folder + " && find . -mindepth 1 | LC_ALL=C sort");
}

TEST(QBExtract, PeerArchivesExtractToTheirSourcesWithTimesAndReadOnly) {
  TempDir dir;
  Shell("mkdir -p " + dir / "src/sub/deeper " + dir / "src/empty");
  WriteFile(dir / "src/a.txt", ziptest::SampleBytes(70000, 1));
  WriteFile(dir / "src/sub/b.bin", ziptest::SampleBytes(1300000, 2));
  WriteFile(dir / "src/sub/deeper/c.txt", "tiny");
  WriteFile(dir / "src/zero", "");
  Shell("touch -d '2021-06-05 04:03:02' " + dir / "src/sub/b.bin");
  chmod((dir / "src/sub/deeper/c.txt").c_str(), 0444);
  // The same tree as written by zip, by 7z, and as a self-extracting file. The last is the
  // unzipsfx stub simply put before z.zip, so the offsets stored in the archive are too small by
  // the length of the stub and the reader has to allow for it.
  Shell("cd " + dir / "src" + " && zip -q -r -9 " + dir / "z.zip" + " . && 7z a -tzip -bd " + dir / "s.zip" +
        " . >/dev/null && cat /usr/bin/unzipsfx " + dir / "z.zip" + " > " + dir / "sfx");
  for (const char* archive : {"z.zip", "s.zip", "sfx"}) {
    std::string out = dir / (std::string("out-") + archive);
    Shell("mkdir " + out);
    Extractor x(dir / archive, out);
    x.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_TRUE(x.failures.empty()) << archive;
    EXPECT_EQ(Listing(out), Listing(dir / "src")) << archive;
    EXPECT_EQ(Shell("diff -r " + dir / "src" + " " + out, true), "") << archive;
    struct stat st;
    ASSERT_EQ(stat((out + "/sub/b.bin").c_str(), &st), 0);
    struct stat source;
    stat((dir / "src/sub/b.bin").c_str(), &source);
    // The classic ZIP time field counts in steps of two seconds, so a difference of up to two is
    // accepted.
    EXPECT_LE(std::abs(static_cast<long>(st.st_mtime - source.st_mtime)), 2) << archive;
    ASSERT_EQ(stat((out + "/sub/deeper/c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << archive;
  }
  // Testing reads every item and finds nothing wrong.
  Extractor x(dir / "z.zip", dir.Path());
  x.zip.TestFiles("*.*");
  EXPECT_TRUE(x.failures.empty());
}

// Names that climb above the target, with either kind of slash, are refused with 19. The others
// are made relative and extracted: /abs loses its leading slash, C:\drive.txt its drive, and
// dot/./y its dot step.
TEST(QBExtract, ArchiveNamesStayInsideTheTarget) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["../x", "/abs", "a/../../b", "..\\x", "C:\\drive.txt", "ok/fine.txt", "dot/./y"]:
        z.writestr(zipfile.ZipInfo(name), "data of " + name)
)",
         {dir / "evil.zip"});
  // The target sits one level down, so an item written to the parent, as ../x would be, shows up
  // in the listing of t.
  Shell("mkdir -p " + dir / "t/target");
  Extractor x(dir / "evil.zip", dir / "t/target");
  x.zip.ExtractFiles("*.*");
  std::vector<std::string> refused;
  for (const Failure& f : x.failures) {
    EXPECT_EQ(f.native, 19) << f.name;
    refused.push_back(f.name);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"../x", "a/../../b", "..\\x"}));
  EXPECT_EQ(Listing(dir / "t"), "./target\n./target/abs\n./target/dot\n./target/dot/y\n./target/drive.txt\n"
                                "./target/ok\n./target/ok/fine.txt\n");
  EXPECT_EQ(ReadFile(dir / "t/target/abs"), "data of /abs");

  // A name the handler chose may point anywhere.
  TempDir elsewhere;
  x.zip.OnExtractFile = [&](TObject*, std::string& name, uint32_t&, const std::string&) {
    if (name == "ok/fine.txt") name = elsewhere / "moved.txt";
  };
  x.zip.ExtractFiles("ok/fine.txt", QBAllAttributes);
  EXPECT_EQ(ReadFile(elsewhere / "moved.txt"), "data of ok/fine.txt");
}

TEST(QBExtract, LinksAreNeitherCreatedNorWrittenThrough) {
  TempDir dir;
  // With -y, zip stores the link itself, and the data of such an item is the path the link points
  // to.
  Shell("mkdir " + dir / "src && cd " + dir / "src" + " && echo data > f.txt && ln -s /etc/passwd link && zip -q -y " +
        dir / "l.zip" + " f.txt link");
  // The target already holds a link named f.txt that leads to a file outside. Writing through it
  // would change outside.txt, so the extraction has to put a regular file in place of the link.
  Shell("mkdir " + dir / "out && echo precious > " + dir / "outside.txt && ln -s " + dir / "outside.txt" + " " +
        dir / "out/f.txt");
  Extractor x(dir / "l.zip", dir / "out");
  x.zip.ExtractFiles("*.*");
  EXPECT_TRUE(x.failures.empty());
  struct stat st;
  // lstat looks at the entry itself, where stat would follow a link and report the file behind it.
  ASSERT_EQ(lstat((dir / "out/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "out/link"), "/etc/passwd");
  ASSERT_EQ(lstat((dir / "out/f.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "out/f.txt"), "data\n");
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "precious\n");
}

// A file and a folder of one name ("a/b" and "a/b/"), in either order: the
// first to arrive wins, the later one is reported by what clashes, and the
// other items land as unzip lands them.
TEST(QBExtract, AFileAndAFolderOfOneNameClashAndTheRestIsExtracted) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, data in [("x.txt", "x"), ("a/b", "file b"), ("a/b/", ""), ("a/b/c", "in b"), ("y.txt", "y")]:
        z.writestr(name, data)
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for name, data in [("x.txt", "x"), ("a/b/", ""), ("a/b/d", "in b"), ("a/b", "file b"), ("y.txt", "y")]:
        z.writestr(name, data)
)",
         {dir / "file-first.zip", dir / "folder-first.zip"});
  struct Case {
    const char* archive;
    std::vector<std::string> clashes;  // the items that clash, in order
    std::vector<int> natives;
  };
  // 70 means a file stands where a folder is needed, 71 the reverse. In the first archive the file
  // a/b is written first, so both the folder entry a/b/ and a/b/c fail; in the second only the
  // late file a/b does.
  const Case cases[] = {
      {"file-first.zip", {"a/b/", "a/b/c"}, {70, 70}},
      {"folder-first.zip", {"a/b"}, {71}},
  };
  for (const Case& c : cases) {
    const std::string peer = dir / (std::string("unzip-") + c.archive);
    const std::string ours = dir / (std::string("ours-") + c.archive);
    Shell("mkdir " + peer + " " + ours + " && unzip -q -o " + dir / c.archive + " -d " + peer, true);

    // The default answer goes on with the next item; the question names
    // the item and the path on disk that stands in its way.
    {
      // The hook stands in for the user, taking answers from Choices and writing each question to
      // Log. One Ignore is queued per clash, and the log must hold just as many questions, so a
      // further question fails the test.
      rtl::ScriptedUserHook hook;
      for (std::size_t i = 0; i < c.clashes.size(); ++i) hook.Choices.push_back("Ignore");
      TQuibex zip;
      zip.FileName = dir / c.archive;
      zip.BaseDir = ours;
      zip.OpenArchive(0);
      zip.ExtractFiles("*.*");
      ASSERT_EQ(hook.Log.size(), c.clashes.size()) << c.archive;
      const std::string folder = ours + "/a/b";
      for (std::size_t i = 0; i < c.clashes.size(); ++i) {
        const std::string expected =
            "choose: Cannot extract \"" + c.clashes[i] + "\": \"" + folder + "\" is a " +
            (c.natives[i] == 70 ? "file, and a folder" : "folder, and a file") + " of the same name is needed";
        // Only the start of the question is compared. What follows is left open, except that it
        // must not suggest a full disk, as the question for a damaged item does.
        EXPECT_EQ(hook.Log[i].substr(0, expected.size()), expected) << c.archive;
        EXPECT_EQ(hook.Log[i].find("disk is full"), std::string::npos) << hook.Log[i];
      }
    }
    EXPECT_EQ(Listing(ours), Listing(peer)) << c.archive;
    EXPECT_EQ(Shell("diff -r " + peer + " " + ours, true), "") << c.archive;

    // A handler sees each clash with its own number; nothing else fails.
    Shell("rm -rf " + ours + " && mkdir " + ours);
    // This run starts from an empty folder, since leftovers of the run before could decide the
    // clashes instead of the order in the archive.
    Extractor x(dir / c.archive, ours);
    x.zip.ExtractFiles("*.*");
    ASSERT_EQ(x.failures.size(), c.clashes.size()) << c.archive;
    for (std::size_t i = 0; i < c.clashes.size(); ++i) {
      EXPECT_EQ(x.failures[i].name, c.clashes[i]);
      EXPECT_EQ(x.failures[i].native, c.natives[i]);
    }
    EXPECT_EQ(Listing(ours), Listing(peer)) << c.archive;
  }

  // Without a user interface (the silent default) the run goes on as well.
  const std::string quiet = dir / "quiet";
  Shell("mkdir " + quiet);
  TQuibex zip;
  zip.FileName = dir / "file-first.zip";
  zip.BaseDir = quiet;
  zip.OpenArchive(0);
  zip.ExtractFiles("*.*");
  EXPECT_EQ(Listing(quiet), Listing(dir / "unzip-file-first.zip"));
}

// Builds an archive with one intact item and one whose data is damaged, and puts an old bad.txt in
// the target folder, so each test can see whether a failure touches that file.
class QBExtractDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("good.txt", "good " * 1000)
    z.writestr("bad.txt", "bad " * 5000)
)",
           {dir / "a.zip"});
    std::string data = ReadFile(dir / "a.zip");
    // The search starts at 4 to step over the signature of the first local header at offset 0, and
    // so finds the header of bad.txt.
    std::size_t second = data.find("PK\x03\x04", 4);
    // A local header has 30 fixed bytes and then the name, 7 bytes for bad.txt, which puts the
    // changed byte 40 bytes past the name. The exclusive or with a nonzero value always changes
    // it.
    data[second + 30 + 7 + 40] ^= 0x55;  // inside bad.txt's deflate data
    WriteFile(dir / "a.zip", data);
    Shell("mkdir " + dir / "out");
    WriteFile(dir / "out/bad.txt", "old contents");
  }
  TempDir dir;
};

TEST_F(QBExtractDamaged, AFailedItemLeavesTheOldFile) {
  Extractor x(dir / "a.zip", dir / "out");
  x.zip.ExtractFiles("*.*");
  ASSERT_EQ(x.failures.size(), 1u);
  EXPECT_EQ(x.failures[0].name, "bad.txt");
  EXPECT_EQ(x.failures[0].native, 8);
  EXPECT_EQ(ReadFile(dir / "out/bad.txt"), "old contents");
  EXPECT_EQ(Listing(dir / "out"), "./bad.txt\n./good.txt\n");
  x.failures.clear();
  x.zip.TestFiles("*.*");
  ASSERT_EQ(x.failures.size(), 1u);

  // With this option the damaged item counts as extracted: no failure is reported and the old
  // contents are replaced.
  x.zip.ExtractCorruptedFiles = true;
  x.failures.clear();
  x.zip.ExtractFiles("bad.txt", QBAllAttributes);
  EXPECT_TRUE(x.failures.empty());
  EXPECT_NE(ReadFile(dir / "out/bad.txt"), "old contents");
}

TEST_F(QBExtractDamaged, DefaultFailureQuestionAndCancelKeepOldFiles) {
  rtl::ScriptedUserHook hook;
  // Retry runs the damaged item again, which fails and asks again; Abort then ends the run. That
  // makes two questions in the log.
  hook.Choices = {"Retry", "Abort"};
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.BaseDir = dir / "out";
  zip.OpenArchive(0);
  zip.ExtractFiles("*.*");
  ASSERT_EQ(hook.Log.size(), 2u);
  EXPECT_EQ(hook.Log[0].rfind("choose: ", 0), 0u);
  EXPECT_NE(hook.Log[0].find("File processing error, possibly disk is full"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "out/bad.txt"), "old contents");

  // A cancel in the middle of an item keeps the old file too.
  WriteFile(dir / "out/good.txt", "older");
  // Cancel is raised only in the phase where data is processed, so the item has begun when it
  // stops. The old file stays, and the listing shows no partial one beside it.
  zip.OnFileProgress = [](TObject*, const std::string&, double, TQBProcessOperation, TQBProgressPhase phase,
                          bool& cancel) { cancel = phase == ppProcess; };
  zip.ExtractFiles("good.txt", QBAllAttributes);
  EXPECT_EQ(ReadFile(dir / "out/good.txt"), "older");
  EXPECT_EQ(Listing(dir / "out"), "./bad.txt\n./good.txt\n");
}

TEST(QBExtract, OverwriteModes) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("a.txt", (2020, 1, 1, 0, 0, 0)), "new a")
    z.writestr(zipfile.ZipInfo("b.txt", (2020, 1, 1, 0, 0, 0)), "new b")
)",
         {dir / "a.zip"});
  Shell("mkdir " + dir / "out");
  auto reset = [&] {
    for (const char* name : {"a.txt", "b.txt"}) {
      // The reset before left a.txt read-only, so the files are made writable before they are
      // rewritten. On the first call they do not exist yet; chmod then fails, which is ignored.
      chmod((dir / "out/" + name).c_str(), 0644);
      WriteFile(dir / "out/" + name, "old");
    }
    chmod((dir / "out/a.txt").c_str(), 0444);
  };
  reset();
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.BaseDir = dir / "out";
  zip.OpenArchive(0);
  zip.ExtractFiles("*.*");  // default: replace, also read-only files
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "new a");

  reset();
  zip.Options.ReplaceReadOnly = false;
  zip.ExtractFiles("*.*");
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "old");
  EXPECT_EQ(ReadFile(dir / "out/b.txt"), "new b");
  zip.Options.ReplaceReadOnly = true;

  reset();
  zip.Options.OverwriteMode = omNever;
  zip.ExtractFiles("*.*");
  EXPECT_EQ(ReadFile(dir / "out/b.txt"), "old");
  zip.Options.OverwriteMode = omIfNewer;  // the files are newer than 2020
  zip.ExtractFiles("*.*");
  EXPECT_EQ(ReadFile(dir / "out/b.txt"), "old");
  // The modes speak of the archive item: it is from 2020 and thus older than the file on disk, so
  // omIfOlder writes it and omIfNewer did not.
  zip.Options.OverwriteMode = omIfOlder;
  zip.ExtractFiles("*.*");
  EXPECT_EQ(ReadFile(dir / "out/b.txt"), "new b");

  reset();
  rtl::ScriptedUserHook hook;
  // a.txt gets No, and b.txt gets Yes to All, which replaces the file and also turns the option
  // into omAlways for later runs.
  hook.Choices = {"No", "Yes to All"};
  zip.Options.OverwriteMode = omPrompt;
  zip.ExtractFiles("*.*");
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "old");
  EXPECT_EQ(ReadFile(dir / "out/b.txt"), "new b");
  EXPECT_EQ(zip.Options.OverwriteMode, omAlways);
  EXPECT_EQ(hook.Log[0], "choose: Overwrite file \"" + dir / "out/a.txt" + "\" with \"a.txt\"");
}

TEST(QBExtract, ToStreamBufferAndString) {
  TempDir dir;
  std::string text = ziptest::SampleBytes(200000, 5);
  WriteFile(dir / "t.txt", text);
  Shell("cd " + dir.Path() + " && zip -q a.zip t.txt");
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.OpenArchive(0);
  TStringStream stream;
  zip.ExtractToStream("T.TXT", stream);
  EXPECT_TRUE(stream.DataString() == text);
  std::string s;
  zip.ExtractToString("t.txt", s);
  EXPECT_TRUE(s == text);
  char buffer[100];
  ASSERT_EQ(zip.ExtractToBuffer("t.txt", buffer, 150000, 100), 100);
  EXPECT_EQ(std::string(buffer, 100), text.substr(150000, 100));
  // The third argument is the start within the unpacked item and the fourth the size wanted. From
  // 199990 on only 10 of the 200000 bytes remain, so the returned count is 10 instead of 100.
  EXPECT_EQ(zip.ExtractToBuffer("t.txt", buffer, 199990, 100), 10);
  EXPECT_EQ(std::string(buffer, 10), text.substr(199990));
  try {
    zip.ExtractToString("missing", s);
    FAIL();
  } catch (const EQBException& e) {
    EXPECT_EQ(e.NativeError(), 15);
  }
}

TEST(QBExtract, Deflate64IsRefusedAndOtherMethodsFail) {
  TempDir dir;
  WriteFile(dir / "f.txt", ziptest::SampleBytes(50000, 6));
  Shell("cd " + dir.Path() + " && 7z a -tzip -mm=Deflate64 -bd d64.zip f.txt >/dev/null && 7z a -tzip -mm=BZip2 -bd "
        "bz.zip f.txt >/dev/null && mkdir out");
  // Deflate64 is recognised and gets its own number, 55, while BZip2 ends in the general number 8.
  // Both fail per item after the archive has opened, and neither leaves a file.
  Extractor d64(dir / "d64.zip", dir / "out");
  d64.zip.ExtractFiles("*.*");
  ASSERT_EQ(d64.failures.size(), 1u);
  EXPECT_EQ(d64.failures[0].native, 55);
  Extractor bz(dir / "bz.zip", dir / "out");
  bz.zip.ExtractFiles("*.*");
  ASSERT_EQ(bz.failures.size(), 1u);
  EXPECT_EQ(bz.failures[0].native, 8);
  EXPECT_EQ(Listing(dir / "out"), "");
}

// Every truncation and a few lies in the directory: errors, never a crash,
// never a file outside the target.
TEST(QBExtract, DamagedArchivesNeverEscapeOrCrash) {
  TempDir dir;
  // Bytes 42 to 45 of a central directory entry hold the offset of the item's local header. The
  // script gives the second item the offset of the first, and the third item 0x7FFFFFF0, far past
  // the end of the file.
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/small.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "alpha " * 40)
    z.writestr("d/b.txt", "beta")
    z.writestr("../up.txt", "up")
# Two central entries for one local header, and one pointing past the end.
data = bytearray(open(sys.argv[1] + "/small.zip", "rb").read())
cd = data.find(b"PK\x01\x02")
second = data.find(b"PK\x01\x02", cd + 4)
data[second + 42:second + 46] = data[cd + 42:cd + 46]
third = data.find(b"PK\x01\x02", second + 4)
data[third + 42:third + 46] = (0x7FFFFFF0).to_bytes(4, "little")
open(sys.argv[1] + "/lies.zip", "wb").write(bytes(data))
)",
         {dir.Path()});
  Shell("mkdir -p " + dir / "box/out");
  std::string data = ReadFile(dir / "small.zip");
  std::vector<std::string> archives = {dir / "lies.zip"};
  // Cuts go from an empty file upwards in steps of three bytes; the complete archive is not among
  // them.
  for (std::size_t size = 0; size < data.size(); size += 3) {
    std::string name = dir / ("t" + std::to_string(size) + ".zip");
    WriteFile(name, data.substr(0, size));
    archives.push_back(name);
  }
  for (const std::string& archive : archives) {
    TQuibex zip;
    zip.FileName = archive;
    zip.BaseDir = dir / "box/out";
    zip.OnProcessFileFailure = [](TObject*, const std::string&, TQBProcessOperation, int, int, const std::string&,
                                  TQBAction& action) { action = fxaIgnore; };
    // A damaged archive may be refused on opening or item by item, and both outcomes pass. An
    // exception of another type would leave the test and fail it.
    try {
      zip.OpenArchive(0);
      zip.ExtractFiles("*.*");
      zip.TestFiles("*.*");
    } catch (const EQBException&) {
    }
  }
  EXPECT_EQ(Shell("cd " + dir / "box" + " && find . -mindepth 1 -maxdepth 1"), "./out\n");
}

// An item over 4 GiB (a sparse source): Zip64 sizes and offsets, read back
// through the Zip64 fields.
TEST(QBExtractSlow, ItemOverFourGiB) {
  TempDir dir;
  // 4300 MiB are 4508876800 bytes, above the 32-bit limit of 4294967295, and the tail line adds 5
  // more. The second zip call adds s.txt to the same archive, behind the big item.
  Shell("truncate -s 4300M " + dir / "big && echo tail >> " + dir / "big && cd " + dir.Path() +
        " && zip -q -1 huge.zip big && echo small > s.txt && zip -q huge.zip s.txt");
  Extractor x(dir / "huge.zip", dir.Path());
  EXPECT_EQ(x.zip.DMHandle()->CDir[0].UncompressedSize(), 4300LL * 1048576 + 5);
  EXPECT_GT(x.zip.DMHandle()->CDir[1].LocalHeaderOffset(), 0);
  x.zip.TestFiles("*.*");
  EXPECT_TRUE(x.failures.empty());
  std::string s;
  x.zip.ExtractToString("s.txt", s);
  EXPECT_EQ(s, "small\n");
  char buffer[5];
  EXPECT_EQ(x.zip.ExtractToBuffer("big", buffer, 4300LL * 1048576, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "tail\n");
}

}  // namespace

namespace {

TEST(QBExtract, SelectionByMasksFoldersAndConfirmation) {
  TempDir dir;
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["a.txt", "b.mp3", "sub/c.txt", "sub/d.mp3", "noext", "sub/deep/e.txt"]:
        z.writestr(name, name)
)",
         {dir / "m.zip"});
  // Each case gets an empty folder and a new archiver, so options, masks and handlers set in one
  // cannot reach the next. The result is the sorted file paths on one line, each followed by a
  // space.
  auto extracted = [&](const std::function<void(TQuibex&)>& run) {
    Shell("rm -rf " + dir / "out && mkdir " + dir / "out");
    TQuibex zip;
    zip.FileName = dir / "m.zip";
    zip.BaseDir = dir / "out";
    zip.OpenArchive(0);
    run(zip);
    return Shell("cd " + dir / "out" + " && find . -type f | LC_ALL=C sort | tr '\\n' ' '");
  };
  EXPECT_EQ(extracted([](TQuibex& z) {
              // Without arguments, ExtractFiles works from the two mask lists. A bare *.txt also
              // matches in subfolders, so sub/deep/e.txt is left out by the exclusion mask alone.
              z.FileMasks.Add("*.txt");
              z.ExclusionMasks.Add("sub/deep/*");
              z.ExtractFiles();
            }),
            "./a.txt ./sub/c.txt ");
  EXPECT_EQ(extracted([](TQuibex& z) { z.ExtractFiles("*.mp3", QBAllAttributes, "b*"); }), "./sub/d.mp3 ");
  EXPECT_EQ(extracted([](TQuibex& z) {
              // Without recursion the mask takes c.txt from sub itself but not e.txt from
              // sub/deep.
              z.Options.Recurse = false;
              z.ExtractFiles("sub/*.txt");
            }),
            "./sub/c.txt ");
  // A mask ending in a dot picks names without an extension.
  EXPECT_EQ(extracted([](TQuibex& z) { z.ExtractFiles("*."); }), "./noext ");
  EXPECT_EQ(extracted([](TQuibex& z) {
              // The folder part of the name is dropped, so d.mp3 lands beside b.mp3.
              z.Options.CreateDirs = false;
              z.ExtractFiles("*.mp3");
            }),
            "./b.mp3 ./d.mp3 ");
  EXPECT_EQ(extracted([](TQuibex& z) {
              z.OnConfirmProcessFile = [](TObject*, const std::string& name, TQBProcessOperation, bool& confirm) {
                confirm = name != "a.txt";
              };
              z.ExtractFiles("?.txt");  // the name part matches in subfolders too
            }),
            "./sub/c.txt ./sub/deep/e.txt ");
}

TEST(QBExtract, InMemoryArchives) {
  TempDir dir;
  TQuibex zip;
  zip.SetInMemory(true);
  zip.OpenArchive();
  // A new archive in memory has no bytes yet, hence 0. The 22 further down is the ZIP end record,
  // all that an empty archive file consists of.
  EXPECT_EQ(zip.Size(), 0);
  EXPECT_EQ(ziptest::NativeOf([&] { zip.OpenArchive(0); }), 28);
  zip.CloseArchive();
  zip.OpenArchive();
  // Leaving memory mode while the archive is open turns it into a file, so FileName has to be set
  // first; a blank one gives 29.
  EXPECT_EQ(ziptest::NativeOf([&] { zip.SetInMemory(false); }), 29);
  zip.FileName = dir / "kept.zip";
  zip.SetInMemory(false);  // the memory archive becomes the file
  EXPECT_TRUE(zip.Active());
  EXPECT_EQ(zip.Size(), 22);
  zip.CloseArchive();

  EXPECT_EQ(Shell("ls " + dir.Path()), "kept.zip\n");
}

}  // namespace
