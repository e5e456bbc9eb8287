// Selecting files to add, changing items, Zip64, merging, repairing and
// self-extractors, judged by the peers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::NativeOf;
using ziptest::PeerContents;
using ziptest::PeersRefuse;
using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// The order in which files are added is not fixed for a mask, so callers compare sorted names.
// std::string sorts by byte value: "." comes before capitals and capitals before small letters, as
// in ".hidden.txt", "B.TXT", "a.txt". Expected lists must be written in that order.
std::vector<std::string> SortedNames(TQuibex& zip) {
  std::vector<std::string> names = ziptest::ItemNames(zip);
  std::sort(names.begin(), names.end());
  return names;
}

// Entries are chosen to trip up the masks: a folder named like a text file, a name in capitals,
// one without a dot, a hidden one, and links to a file and to a folder. The "/" of TempDir binds
// before "+", so the blank inside "src/sub/deep " is what separates the two arguments of mkdir.
void MakeTree(const TempDir& dir) {
  Shell("mkdir -p " + dir / "src/sub/deep " + dir / "src/notes.txt");
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/B.TXT", "b");
  WriteFile(dir / "src/noext", "n");
  WriteFile(dir / "src/sub/c.txt", "c");
  WriteFile(dir / "src/sub/d.bin", ziptest::SampleBytes(5000, 3));
  WriteFile(dir / "src/sub/deep/e.txt", "e");
  WriteFile(dir / "src/.hidden.txt", "h");
  // A link to a folder above: following it would never end.
  Shell("ln -s .. " + dir / "src/sub/loop && ln -s a.txt " + dir / "src/link.txt");
}

TEST(QBAdd, MasksSelectAsATableSays) {
  struct Case {
    const char* mask;
    int attr;
    bool recurse;
    const char* exclusion;
    std::vector<std::string> names;
  };
  // Clearing the folder bit 0x10 gives 0x28AF. With it the folder notes.txt stays out although its
  // name matches "*.txt"; rows with the full 0x28BF list it as "notes.txt/". Clearing 0x02 as well
  // drops ".hidden.txt".
  const int files = 0x28BF & ~0x10;
  std::vector<Case> cases = {
      {"*.txt", files, true, "",
       {".hidden.txt", "B.TXT", "a.txt", "link.txt", "sub/c.txt", "sub/deep/e.txt"}},
      {"*.txt", files, false, "", {".hidden.txt", "B.TXT", "a.txt", "link.txt"}},
      {"*.txt", 0x28BF, true, "",
       {".hidden.txt", "B.TXT", "a.txt", "link.txt", "notes.txt/", "sub/c.txt", "sub/deep/e.txt"}},
      {"*.txt", files & ~0x02, false, "", {"B.TXT", "a.txt", "link.txt"}},
      {"*.", files, true, "", {"noext"}},
      {"*.*", 0x28BF, true, "*.bin",
       {".hidden.txt", "B.TXT", "a.txt", "link.txt", "noext", "notes.txt/", "sub/", "sub/c.txt", "sub/deep/",
        "sub/deep/e.txt"}},
      {"sub/*.txt", files, true, "", {"sub/c.txt", "sub/deep/e.txt"}},
      {"sub/d.bin", files, true, "", {"sub/d.bin"}},
      {"./a.txt", files, true, "", {"a.txt"}},
      {"sub/../noext", files, true, "", {"noext"}},
  };
  // Each row gets a new tree, because the archive is created inside the searched folder and would
  // otherwise be found by the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask + std::string(" attr ") + std::to_string(c.attr));
    TempDir dir;
    MakeTree(dir);
    TQuibex zip;
    // The archive itself lies in the searched folder.
    zip.FileName = dir / "src/self.zip";
    zip.BaseDir = dir / "src";
    zip.Options.Recurse = c.recurse;
    zip.OpenArchive(fmCreate);
    zip.AddFiles(c.mask, c.attr, c.exclusion);
    // The "*.*" row would match self.zip too, so its absence from the list shows that the archive
    // does not add itself. "sub/loop" is likewise absent, while the link to a file, "link.txt", is
    // expected.
    EXPECT_EQ(SortedNames(zip), c.names);
    zip.CloseArchive();
    EXPECT_EQ(PeersRefuse(zip.FileName), "");
  }
  // A full path inside BaseDir is stored by its path below it; one outside
  // it keeps its full path without the leading "/".
  TempDir dir;
  MakeTree(dir);
  TQuibex zip;
  zip.FileName = dir / "x.zip";
  zip.BaseDir = dir / "src";
  zip.OpenArchive(fmCreate);
  zip.AddFiles(dir / "src/sub/d.bin", 0x28BF);
  zip.AddFiles(dir / "src/a.txt", 0x28BF);
  WriteFile(dir / "outside.txt", "o");
  zip.AddFiles(dir / "outside.txt", 0x28BF);
  // substr(1) cuts the leading slash: "/tmp/t/outside.txt" would become "tmp/t/outside.txt". Where
  // that name sorts depends on the location of the temporary folder, so the expected list has to
  // be sorted at run time.
  std::vector<std::string> expected = {"a.txt", "sub/d.bin", (dir / "outside.txt").substr(1)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedNames(zip), expected);
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
}

// The customer pattern from relative folders: BaseDir "rel/Temp" and each
// file named by its path from the working folder. Those masks are taken in
// BaseDir and find nothing; that is an error, never an empty archive.
TEST(QBAdd, MasksThatFindNothingRaiseAndAddNothing) {
  TempDir dir;
  // The working folder belongs to the whole process. It is saved here and set back at the end, so
  // that later tests do not run from inside this temporary folder.
  const std::string cwd = GetCurrentDir();
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  Shell("mkdir -p rel/Temp");
  WriteFile("rel/Temp/DEALER.DAT", "ABC");
  WriteFile("rel/Temp/a.mp3", "a");
  TQuibex zip;
  zip.FileName = "rel/KV-58 Files.zip";
  zip.BaseDir = "rel/Temp";
  zip.OpenArchive(fmCreate);
  // Taken in BaseDir, the first mask means rel/Temp/rel/Temp/DEALER.DAT, which does not exist,
  // although the same path is valid from the working folder.
  for (const char* mask : {"rel/Temp/DEALER.DAT", "rel/Temp/a.mp3", "*.wav", "missing/*.*"}) {
    SCOPED_TRACE(mask);
    try {
      zip.AddFiles(mask, 0x28BF);
      // Reached when AddFiles returns normally, which would hide from the caller that nothing was
      // added.
      ADD_FAILURE() << "nothing found, no error";
    } catch (const EQBException& e) {
      EXPECT_EQ(15, e.NativeError());
      EXPECT_NE(std::string::npos, e.Message().find(mask)) << e.Message();
    }
  }
  // An excluded file is not there to add either.
  EXPECT_EQ(15, NativeOf([&] { zip.AddFiles("a.mp3", 0x28BF, "*.mp3"); }));
  // After five failed calls the archive is still open and empty, and the adds below go into that
  // same archive.
  EXPECT_EQ(zip.FileCount(), 0);
  // Taken in BaseDir, the names find their files.
  zip.AddFiles("DEALER.DAT", 0x28BF);
  zip.AddFiles("a.mp3", 0x28BF);
  EXPECT_EQ(SortedNames(zip), (std::vector<std::string>{"DEALER.DAT", "a.mp3"}));
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(dir / "rel/KV-58 Files.zip"), "");
  ASSERT_EQ(0, ::chdir(cwd.c_str()));
}

TEST(QBAdd, MemorySourcesOverwriteModesAndStoredItems) {
  TempDir dir;
  TQuibex zip;
  zip.FileName = dir / "m.zip";
  zip.OpenArchive(fmCreate);
  // An empty source is stored, not compressed: method 0 and compressed size 0 are checked below,
  // before this item gets replaced.
  zip.AddFromString("empty.txt", "", 0x20, 0);
  zip.AddFromString("dir\\text.txt", "text", 0x20, 0);
  std::string bytes = ziptest::SampleBytes(100000, 9);
  zip.AddFromBuffer("buffer.bin", bytes.data(), static_cast<int64_t>(bytes.size()), 0x20, 0);
  TStringStream stream("0123456789");
  stream.Seek(4, soFromBeginning);
  // The window is five bytes from position 2, "23456", whatever the current position. The stream
  // stands at 4 before the call and must stand there again afterwards.
  zip.AddFromStream("window.txt", stream, true, 2, 5, 0x20, 0);
  EXPECT_EQ(stream.Position(), 4);
  // Without a window the entire stream is taken from its start, not from the current position 4,
  // so the item holds all ten digits.
  zip.AddFromStream("whole.txt", stream, false, 0, 0, 0x20, 0);
  const TQBDirArray& dir0 = zip.DMHandle()->CDir;
  EXPECT_EQ(dir0[0].CentralDir.compMethod, 0);
  EXPECT_EQ(dir0[0].CentralDir.compSize, 0u);
  EXPECT_EQ(dir0[1].Name, "dir/text.txt");
  // omPrompt: a declined question adds nothing and raises nothing.
  zip.Options.OverwriteMode = omPrompt;
  {
    // Each question takes the next scripted answer. The first add of "empty.txt" gets "No" and
    // leaves the size at 0; the second gets "Yes to All" and replaces the item.
    rtl::ScriptedUserHook hook;
    hook.Choices = {"No", "Yes to All"};
    zip.AddFromString("empty.txt", "replacement", 0x20, 0);
    EXPECT_EQ(zip.DMHandle()->CDir[0].UncompressedSize(), 0);
    zip.AddFromString("empty.txt", "replacement", 0x20, 0);
    // "Yes to All" is remembered by changing the option itself, so a caller who wants questions
    // again must set omPrompt again.
    EXPECT_EQ(zip.Options.OverwriteMode, omAlways);
    // ASSERT rather than EXPECT, since the next line indexes the log and must not run on an empty
    // one.
    ASSERT_EQ(hook.Log.size(), 2u);
    EXPECT_EQ(hook.Log[0], "choose: Overwrite file \"empty.txt\" with \"empty.txt\"");
  }
  // omNever keeps the item.
  zip.Options.OverwriteMode = omNever;
  zip.AddFromString("whole.txt", "other", 0x20, 0);
  // NoCompressionMasks store their files.
  WriteFile(dir / "song.mp3", bytes);
  zip.BaseDir = dir.Path();
  // The mask matches without regard to case, so song.mp3 is stored with method 0. The same 100000
  // bytes in buffer.bin are deflated, which shows that the mask and not the data decides.
  zip.NoCompressionMasks.Add("*.MP3");
  zip.AddFiles("song.mp3");
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  // The listing follows directory order, so it also shows that the replaced "empty.txt" kept its
  // first place and that "whole.txt" still has its old text.
  EXPECT_EQ(Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        data = z.read(i)
        print(i.filename, i.compress_type, data if i.filename.endswith(".txt") else len(data))
)",
                   {zip.FileName}),
            "empty.txt 8 b'replacement'\ndir/text.txt 8 b'text'\nbuffer.bin 8 100000\nwindow.txt 8 b'23456'\n"
            "whole.txt 8 b'0123456789'\nsong.mp3 0 100000\n");
}

TEST(QBChange, ArchivesInMemoryAndInACallersStreamChangeInPlace) {
  TempDir dir;
  TQuibex zip;
  zip.FileName = dir / "mem.zip";
  zip.SetInMemory(true);
  zip.OpenArchive();
  zip.AddFromString("a.txt", "a", 0x20, 0);
  zip.AddFromString("b.txt", ziptest::SampleBytes(30000, 2), 0x20, 0);
  zip.DeleteFiles("a.txt");
  zip.RenameFile("b.txt", "c.txt");
  // Adding, deleting and renaming so far have touched memory alone; nothing may appear under
  // FileName yet.
  EXPECT_FALSE(::FileExists(zip.FileName));
  zip.SetInMemory(false);  // written out, safely, and opened from disk
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  EXPECT_EQ(Shell("unzip -Z1 " + zip.FileName), "c.txt\n");

  // Declared before the TQuibex that works on it, so it is destroyed after it. The stream stays
  // the caller's and is read once the archive is closed.
  TMemoryStream stream;
  TQuibex custom;
  custom.OpenArchive(stream, true);
  custom.AddFromString("x.txt", "x", 0x20, 0);
  custom.AddFromString("x.txt", "replaced", 0x20, 0);
  custom.AddFromString("y.txt", "y", 0x20, 0);
  custom.CloseArchive();
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  // ReadBuffer starts at the current position, so the stream must be rewound before its full size
  // can be read.
  stream.Seek(0, soFromBeginning);
  stream.ReadBuffer(bytes.data(), stream.Size());
  WriteFile(dir / "custom.zip", bytes);
  EXPECT_EQ(PeersRefuse(dir / "custom.zip"), "");
  EXPECT_EQ(Shell("unzip -p " + dir / "custom.zip x.txt"), "replaced");
}

TEST(QBChange, DeleteRenameAndUpdateGiveWhatThePeersGive) {
  TempDir dir;
  MakeTree(dir);
  // zip follows links unless told otherwise, so the links are removed before the peer archives the
  // same tree.
  Shell("rm " + dir / "src/sub/loop " + dir / "src/link.txt");
  Shell("cd " + dir / "src" + " && zip -q -r " + dir / "peer.zip" + " .");
  TQuibex zip;
  zip.FileName = dir / "ours.zip";
  zip.BaseDir = dir / "src";
  zip.OpenArchive(fmCreate);
  zip.AddFiles("*.*");
  zip.CloseArchive();
  zip.OpenArchive();
  // Every step is done once by this library and once by a peer tool, then compared. Until the last
  // call our archive is still open, so a change must already be complete on disk when the method
  // returns.
  auto same = [&](const std::string& what) {
    EXPECT_EQ(PeersRefuse(zip.FileName), "") << what;
    EXPECT_EQ(PeerContents(zip.FileName), PeerContents(dir / "peer.zip")) << what;
  };
  same("as made");
  zip.DeleteFiles("a.txt");
  Shell("zip -q -d " + dir / "peer.zip a.txt");
  same("delete");
  zip.DeleteFiles("sub/d.bin");
  Shell("7z d -bd " + dir / "peer.zip sub/d.bin >/dev/null");
  same("7z d");
  zip.RenameFile("noext", "renamed.txt");
  Shell("7z rn -bd " + dir / "peer.zip noext renamed.txt >/dev/null");
  same("rename");
  // A folder takes its contents along.
  zip.RenameFile("sub/", "moved");
  // 7z renames just the entries it is given, so the folder and each item below it need their own
  // pair. sub/d.bin was deleted above and has none.
  Shell("7z rn -bd " + dir / "peer.zip sub/ moved/ sub/c.txt moved/c.txt sub/deep/ moved/deep/ sub/deep/e.txt "
        "moved/deep/e.txt >/dev/null");
  same("rename folder");
  WriteFile(dir / "src/B.TXT", "newer b");
  // A date far ahead makes the file clearly newer than its item; ZIP times in DOS format step by
  // two seconds, so a rewrite moments later could look unchanged.
  Shell("touch -d '2030-01-01' " + dir / "src/B.TXT");
  // The source folder still has a.txt, noext and sub, which the archive has deleted or renamed.
  // The peer refreshes B.TXT alone, so the two match if UpdateFiles does not add the others again.
  zip.UpdateFiles("*.*");
  Shell("cd " + dir / "src" + " && zip -q " + dir / "peer.zip B.TXT");
  same("update");
  // Attributes and comments change the directory only.
  zip.ChangeFilesComment("B.TXT", "the comment");
  // The mask is in small letters but must reach B.TXT; the listing below shows 0x21 as decimal 33.
  zip.ChangeFilesAttr("*.txt", 0x21);
  zip.SetComment("archive comment");
  EXPECT_EQ(NativeOf([&] { zip.ChangeFilesAttr("nothing*", 0x20); }), 31);
  EXPECT_EQ(NativeOf([&] { zip.RenameFile("nothing", "x"); }), 30);
  zip.CloseArchive();
  same("attributes");
  std::vector<std::string> listing = ziptest::PythonListing(zip.FileName);
  EXPECT_EQ(listing.back(), "comment:" + ziptest::Hex("archive comment"));
  bool sawComment = false;
  // The flag starts false, so a listing without a B.TXT line fails the test as well. Attribute and
  // comment are matched together as neighbouring fields, the comment in hex.
  for (const std::string& line : listing)
    if (line.rfind("B.TXT\t", 0) == 0) {
      sawComment = line.find("\t33\t" + ziptest::Hex("the comment")) != std::string::npos;
    }
  EXPECT_TRUE(sawComment);
}

// 65535 is the largest value of the 16-bit item count in the classic end record, and it is
// reserved to point to the Zip64 record. This makes it the smallest count that needs Zip64.
TEST(QBChange, Zip64ForManyItemsAndForZmAlways) {
  TempDir dir;
  {
    TQuibex zip;
    zip.FileName = dir / "many.zip";
    zip.SetCompressionMode(0);
    zip.OpenArchive(fmCreate);
    zip.BeginUpdate();
    for (int i = 0; i < 65535; ++i) zip.AddFromString("f" + std::to_string(i), std::to_string(i), 0x20, 0);
    zip.EndUpdate();
    zip.CloseArchive();
    EXPECT_EQ(PeersRefuse(zip.FileName), "");
    EXPECT_EQ(Python("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {zip.FileName}),
              "65535\n");
  }
  {
    TQuibex zip;
    zip.FileName = dir / "always.zip";
    zip.Zip64Mode = zmAlways;
    ziptest::BuildArchive(zip, {{"a.txt", ziptest::SampleBytes(70000, 5)}, {"folder\\", "", 0x10}, {"empty", ""}});
    EXPECT_EQ(PeersRefuse(zip.FileName), "");
    // And it can be changed again.
    zip.OpenArchive();
    zip.DeleteFiles("empty");
    zip.RenameFile("a.txt", "b.txt");
    zip.CloseArchive();
    EXPECT_EQ(PeersRefuse(zip.FileName), "");
    EXPECT_EQ(Shell("unzip -Z1 " + zip.FileName), "b.txt\nfolder/\n");
  }
}

TEST(QBChange, AFourGigabyteSourceWithoutZip64FailsAndLeavesTheArchive) {
  TempDir dir;
  // truncate makes a sparse file, so the source takes almost no disk space. Its size is
  // 4294967296, one more than a 32-bit size field can hold.
  Shell("mkdir " + dir / "src && truncate -s 4G " + dir / "src/huge.bin && echo small > " + dir / "src/s.txt");
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.BaseDir = dir / "src";
  zip.OpenArchive(fmCreate);
  zip.AddFiles("s.txt");
  zip.CloseArchive();
  std::string before = ReadFile(zip.FileName);
  zip.OpenArchive();
  std::vector<int> natives;
  // The failure arrives through this handler, and fxaAbort ends the add without an exception
  // leaving AddFiles. One call with 43 is expected, for the one file.
  zip.OnProcessFileFailure = [&](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                 const std::string&, TQBAction& action) {
    natives.push_back(native);
    action = fxaAbort;
  };
  zip.AddFiles("huge.bin");
  EXPECT_EQ(natives, std::vector<int>{43});
  EXPECT_EQ(zip.DMHandle()->CDir.Count(), 1);
  zip.CloseArchive();
  // Compared byte for byte after closing, so neither the failed add nor the close may leave a
  // trace in the file.
  EXPECT_EQ(ReadFile(zip.FileName), before);
}

TEST(QBChange, MergeAppendsTheOtherArchiveAndSkipsOnlyDeclinedNames) {
  TempDir dir;
  // zip -A corrects the offsets in other.sfx for the length of the stub put in front of the
  // archive.
  Shell("mkdir " + dir / "src && cd " + dir / "src" + " && echo one > one.txt && echo two > two.txt && "
        "echo other > three.txt && zip -q " + dir / "other.zip two.txt three.txt && cat /usr/bin/unzipsfx " +
        dir / "other.zip > " + dir / "other.sfx && zip -q -A " + dir / "other.sfx");
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.BaseDir = dir / "src";
  ziptest::BuildArchive(zip, {{"one.txt", "mine\n"}, {"two.txt", "mine\n"}});
  zip.OpenArchive();
  zip.Options.OverwriteMode = omPrompt;
  rtl::ScriptedUserHook hook;
  // One answer is enough: two.txt is the one name both archives share. Declining it keeps "mine",
  // while three.txt is appended without a question.
  hook.Choices = {"No"};
  // The other archive has a stub in front.
  zip.MergeWith(dir / "other.sfx");
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  EXPECT_EQ(Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(" ".join(i.filename + "=" + z.read(i).decode().strip() for i in z.infolist()))
)",
                   {zip.FileName}),
            "one.txt=mine two.txt=mine three.txt=other\n");
}

TEST(QBChange, RepairKeepsTimesAttributesAndFoldersAndReplacesByRename) {
  TempDir dir;
  Shell("mkdir -p " + dir / "src/folder && cd " + dir / "src" + " && echo one > one.txt && echo two > folder/two.txt" +
        " && touch -d '2011-03-04 05:06:08' one.txt && zip -q -r " + dir / "a.zip one.txt folder");
  // Cut the directory off.
  std::string bytes = ReadFile(dir / "a.zip");
  // This signature opens the first directory entry. Cutting there leaves the local headers and
  // data, from which the repair has to rebuild the directory.
  std::size_t directory = bytes.find("PK\x01\x02");
  WriteFile(dir / "a.zip", bytes.substr(0, directory));
  struct stat before;
  stat((dir / "a.zip").c_str(), &before);
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.RepairArchive();
  struct stat after;
  stat((dir / "a.zip").c_str(), &after);
  // A new inode number shows that another file took over the name; rewriting the damaged file in
  // place would have kept the old number.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  EXPECT_EQ(Shell("unzip -Z1 " + zip.FileName), "one.txt\nfolder/\nfolder/two.txt\n");
  EXPECT_NE(Shell("unzip -Z -l " + zip.FileName).find("11-Mar-04 05:06"), std::string::npos);
  // Repair works on a closed archive, as in the first call, and raises 37 on an open one. The open
  // before it must succeed for that code to appear, so the repaired file is also shown to open.
  EXPECT_EQ(NativeOf([&] {
              zip.OpenArchive();
              zip.RepairArchive();
            }),
            37);
}

TEST(QBChange, MakeSFXWritesARunnableSelfExtractor) {
  TempDir dir;
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  // No stub is set yet, which gives 17; a stub path that does not exist gives 18 below.
  EXPECT_EQ(NativeOf([&] { zip.MakeSFX(dir / "x"); }), 17);
  zip.SFXStub = dir / "missing";
  EXPECT_EQ(NativeOf([&] { zip.MakeSFX(dir / "x"); }), 18);
  zip.SFXStub = "/usr/bin/unzipsfx";
  ziptest::BuildArchive(zip, {{"hello.txt", "hello"}, {"sub\\x.txt", ziptest::SampleBytes(80000, 1)}});
  zip.MakeSFX(dir / "sfx");
  EXPECT_EQ(PeersRefuse(dir / "sfx"), "");
  EXPECT_NE(Shell(dir / "sfx -t").find("No errors detected"), std::string::npos);
  // The extractor writes into its working folder, hence the cd into an empty one. The item added
  // as "sub\x.txt" must come out as a file x.txt in a real folder sub.
  Shell("mkdir " + dir / "out && cd " + dir / "out && " + dir / "sfx >/dev/null");
  EXPECT_EQ(ReadFile(dir / "out/hello.txt"), "hello");
  EXPECT_EQ(ReadFile(dir / "out/sub/x.txt"), ziptest::SampleBytes(80000, 1));
  TQuibex split;
  split.FileName = dir / "s.zip";
  // The stub is set so that its own errors, 17 and 18, cannot hide the one for splitting.
  split.SFXStub = "/usr/bin/unzipsfx";
  split.SetSpanningMode(smSplitting);
  EXPECT_EQ(NativeOf([&] { split.MakeSFX(dir / "x"); }), 49);
  // A self-extractor has its stub already.
  zip.FileName = dir / "sfx";
  EXPECT_EQ(NativeOf([&] { zip.MakeSFX(dir / "sfx2"); }), 50);
}

}  // namespace

namespace {

TEST(QBZip64Slow, ASourceOverFourGigabytesWithZmAutoIsReadByThePeers) {
  TempDir dir;
  // 4295000000 is 32704 bytes above 2^32, so under zmAuto the size no longer fits the classic
  // 32-bit field.
  Shell("mkdir " + dir / "src && truncate -s 4295000000 " + dir / "src/huge.bin && echo small > " +
        dir / "src/s.txt");
  TQuibex zip;
  zip.FileName = dir / "a.zip";
  zip.BaseDir = dir / "src";
  zip.Zip64Mode = zmAuto;
  zip.OpenArchive(fmCreate);
  zip.AddFiles("s.txt");
  zip.AddFiles("huge.bin");
  zip.AddFiles("s.txt");  // replaced behind the huge item: copied past it
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  // Sizes come from the directory without reading the data again. "small" and its newline make 6
  // bytes, and s.txt must still be listed first, and once, after being replaced.
  EXPECT_EQ(Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(" ".join(f"{i.filename}:{i.file_size}" for i in z.infolist()))
)",
                   {zip.FileName}),
            "s.txt:6 huge.bin:4295000000\n");
}

}  // namespace
