// Update transactions and adding files: what we write must be what the
// peers read, and a failed commit must leave the archive as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/os/FileIO.h"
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

std::vector<std::string> Names(TQuibex& zip) { return ziptest::ItemNames(zip); }

// Builds a small archive of ours with three items and returns its path.
std::string MakeArchive(const TempDir& dir, const std::string& name = "a.zip") {
  Shell("mkdir -p " + dir / "src");
  WriteFile(dir / "src/one.txt", ziptest::SampleBytes(50000, 1));
  WriteFile(dir / "src/two.bin", ziptest::SampleBytes(200000, 2));
  WriteFile(dir / "src/three.txt", "three");
  TQuibex zip;
  zip.FileName = dir / name;
  zip.BaseDir = dir / "src";
  zip.OpenArchive(fmCreate);
  zip.AddFiles(dir / "src/one.txt");
  zip.AddFiles(dir / "src/two.bin");
  zip.AddFiles(dir / "src/three.txt");
  zip.CloseArchive();
  return dir / name;
}

TEST(QBUpdate, CustomerZipHasExactlyTheRecordsAndPayloadsExpected) {
  TempDir dir;
  Shell("mkdir -p " + dir / "ZUQTemp");
  WriteFile(dir / "ZUQTemp/DEALER.DAT", "       ABC");
  WriteFile(dir / "ZUQTemp/song one.mp3", ziptest::SampleBytes(1300000, 7));
  WriteFile(dir / "ZUQTemp/empty.mp3", "");
  WriteFile(dir / "ZUQTemp/Müller.mp3", ziptest::SampleBytes(1000, 3));
  TQuibex zip;
  zip.FileName = dir / "KV-58 Files.zip";
  zip.OpenArchive(fmCreate);
  zip.BaseDir = dir / "ZUQTemp";
  for (const char* name : {"DEALER.DAT", "song one.mp3", "empty.mp3", "Müller.mp3"})
    zip.AddFiles(dir / "ZUQTemp/" + name, 0x28BF);
  // Nothing is visible under the name until the archive is closed.
  EXPECT_FALSE(::FileExists(zip.FileName));
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  std::string out = Python(R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
folder = sys.argv[2]
def deflate(raw):
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    out = b""
    chunks = [raw[i:i + 524288] for i in range(0, len(raw), 524288)]
    for i, chunk in enumerate(chunks):
        out += c.compress(chunk)
        out += c.flush(zlib.Z_FINISH if i == len(chunks) - 1 else zlib.Z_SYNC_FLUSH)
    return out
end = data.rfind(b"PK\x05\x06")
assert end == len(data) - 22, "end record is not the last 22 bytes"
sig, disk, sdisk, n1, n, size, offset, clen = struct.unpack("<IHHHHIIH", data[end:])
assert (disk, sdisk, n1, clen) == (0, 0, n, 0)
assert offset + size == end
p = offset
for k in range(n):
    (sig, made, need, flags, method, t, d, crc, csize, usize, nlen, xlen, klen, dstart, iattr, eattr,
     local) = struct.unpack("<IHHHHHHIIIHHHHHII", data[p:p + 46])
    assert sig == 0x02014B50 and need == 20 and xlen == 0 and klen == 0
    name = data[p + 46:p + 46 + nlen]
    p += 46 + nlen
    ascii = all(b < 0x80 for b in name)
    assert flags == (0 if ascii else 0x800), (name, flags)
    # A UTF-8 name is in an entry made on Unix, with the mode of a file.
    assert (made, eattr) == ((20, 0x20) if ascii else (0x0314, 0o100644 << 16 | 0x20)), (name, made, eattr)
    (lsig, lneed, lflags, lmethod, lt, ld, lcrc, lcsize, lusize, lnlen, lxlen) = struct.unpack(
        "<IHHHHHIIIHH", data[local:local + 30])
    assert lsig == 0x04034B50 and (lneed, lflags, lmethod, lt, ld, lcrc, lcsize, lusize) == (
        need, flags, method, t, d, crc, csize, usize) and lxlen == 0 and data[local + 30:local + 30 + lnlen] == name
    payload = data[local + 30 + nlen:local + 30 + nlen + csize]
    raw = open(folder + "/" + name.decode("utf-8"), "rb").read()
    if raw:
        assert method == 8 and payload == deflate(raw), name
    else:
        assert method == 0 and csize == 0 and usize == 0, name
    assert crc == zlib.crc32(raw) and usize == len(raw)
    print(name.decode("utf-8"))
)",
                           {zip.FileName, dir / "ZUQTemp"});
  EXPECT_EQ(out, "DEALER.DAT\nsong one.mp3\nempty.mp3\nMüller.mp3\n");
  // Extracting gives the sources back.
  Shell("mkdir " + dir / "out");
  TQuibex in;
  in.FileName = zip.FileName;
  in.OpenArchive(0);
  in.BaseDir = dir / "out";
  in.ExtractFiles("*.*", 0x28BF);
  EXPECT_EQ(Shell("diff -r " + dir / "ZUQTemp " + dir / "out", true), "");
}

TEST(QBUpdate, AppendingCopiesNothingAndCommitsToAnExistingArchiveReplaceIt) {
  TempDir dir;
  std::string archive = MakeArchive(dir);
  struct stat before;
  ASSERT_EQ(stat(archive.c_str(), &before), 0);
  TQuibex zip;
  zip.FileName = archive;
  zip.BaseDir = dir / "src";
  zip.OpenArchive();
  int64_t oldDirectory = zip.DMHandle()->CentralDirOffset;
  WriteFile(dir / "src/four.txt", "four");
  zip.AddFiles("four.txt");
  EXPECT_EQ(zip.DMHandle()->CDir[3].LocalHeaderOffset(), oldDirectory);
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.bin", "three.txt", "four.txt"}));
  // The archive is a new file; no staging file is left beside it.
  struct stat after;
  ASSERT_EQ(stat(archive.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(Shell("ls " + dir.Path()), "a.zip\nsrc\n");
  // Replacing an item keeps its place; the directory keeps one entry.
  WriteFile(dir / "src/one.txt", "new one");
  zip.AddFiles(dir / "src/one.txt");
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.bin", "three.txt", "four.txt"}));
  std::string text;
  zip.ExtractToString("one.txt", text);
  EXPECT_EQ(text, "new one");
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(archive), "");
  Shell("cd " + dir / "src" + " && zip -q " + dir / "peer.zip" + " one.txt two.bin three.txt four.txt");
  EXPECT_EQ(PeerContents(archive), PeerContents(dir / "peer.zip"));
}

TEST(QBUpdate, UnicodeNamesGetTheirExtraFieldInBothHeaders) {
  TempDir dir;
  TQuibex zip;
  zip.FileName = dir / "u.zip";
  zip.UnicodeFilenames = true;
  ziptest::BuildArchive(zip, {{"Müller.txt", "data"}});
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  EXPECT_EQ(Python(R"(
import struct, sys
data = open(sys.argv[1], "rb").read()
nlen, xlen = struct.unpack("<HH", data[26:30])
extra = data[30 + nlen:30 + nlen + xlen]
hid, size = struct.unpack("<HH", extra[:4])
name = "Müller.txt"
assert (hid, size) == (0x554E, 2 * len(name) + 8), (hid, size)
assert extra[4:8] == b"NUCX" and struct.unpack("<I", extra[8:12])[0] == len(name)
assert extra[12:] == name.encode("utf-16-le")
c = data.find(b"PK\x01\x02")
cxlen = struct.unpack("<H", data[c + 30:c + 32])[0]
cn = struct.unpack("<H", data[c + 28:c + 30])[0]
assert data[c + 46 + cn:c + 46 + cn + cxlen] == extra
print("ok")
)",
                   {zip.FileName}),
            "ok\n");
}

// What every peer extracts from `archive`: extract_with_peers.sh's lines.
std::vector<std::string> PeerExtraction(const TempDir& dir, const std::string& archive) {
  std::string out = Shell(kv58test::ShellQuote(kv58test::SourceDir() + "/zip/tests/extract_with_peers.sh") + " " +
                          kv58test::ShellQuote(archive) + " " + kv58test::ShellQuote(dir / "peers"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  return lines;
}

// What a peer should extract: a file ("f") or folder ("d"), the owner's
// rights ("rw-"), the path.
struct TExtracted {
  std::string type, rights, path;
};

// The lines PeerExtraction gives when every peer extracts `items` (in path
// order) as they are.
std::vector<std::string> EveryPeerExtracts(const std::vector<TExtracted>& items) {
  std::vector<std::string> lines;
  for (const std::string peer : {"unzip", "unzip-C", "7z", "bsdtar", "python"})
    for (const TExtracted& e : items)
      lines.push_back(peer + "\t" + e.type + "\t" + (peer == "python" ? "-" : e.rights) + "\t" + e.path);
  return lines;
}

// A name that is not ASCII is stored as UTF-8 with the flag, and its entry
// says it was made on Unix, with the mode that its MS-DOS attributes mean:
// unzip decodes the name of an MS-DOS entry in an OEM code page whatever
// the flag says. ASCII entries stay as they always were. Every peer gets
// the names, the folder and the read-only file right.
TEST(QBUpdate, NamesThatAreNotAsciiComeOutRightWithEveryPeer) {
  TempDir dir;
  TQuibex zip;
  zip.FileName = dir / "names.zip";
  ziptest::BuildArchive(zip, {{"plain.mp3", "a"},
                              {"Caf\xC3\xA9 \xC3\x9C" "berraschung Ni\xC3\xB1o.mp3", "b"},
                              {"Gr\xC3\xBC\xC3\x9F" "e/", "", 0x10},
                              {"Gr\xC3\xBC\xC3\x9F" "e/nur lesen \xE6\x97\xA5\xE6\x9C\xAC.txt", "c", 0x21}});
  EXPECT_EQ(PeersRefuse(zip.FileName), "");
  EXPECT_EQ(PeerExtraction(dir, zip.FileName),
            EveryPeerExtracts({{"f", "rw-", "Caf\xC3\xA9 \xC3\x9C" "berraschung Ni\xC3\xB1o.mp3"},
                               {"d", "rwx", "Gr\xC3\xBC\xC3\x9F" "e"},
                               {"f", "r--", "Gr\xC3\xBC\xC3\x9F" "e/nur lesen \xE6\x97\xA5\xE6\x9C\xAC.txt"},
                               {"f", "rw-", "plain.mp3"}}));
  // The entries' bytes: version made by (host, version) and attributes.
  EXPECT_EQ(Python(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.create_system, i.create_version, "%o" % (i.external_attr >> 16), i.external_attr & 0xFFFF)
)",
                   {zip.FileName}),
            "0 20 0 32\n3 20 100644 32\n3 20 40755 16\n3 20 100444 33\n");
}

// An archive written before, with a flagged name in an MS-DOS entry and one
// of a Unix archiver with its own mode: our reader reads both names, and a
// commit rewrites the first so that the peers get it right and keeps the
// second's mode.
TEST(QBUpdate, ACommitMendsTheNamesOfAnOlderArchive) {
  TempDir dir;
  std::string archive = dir / "old.zip";
  Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, system, attr in (("Alt M\u00fcller.mp3", 0, 0x20), ("Skript \u00f6.sh", 3, 0o100755 << 16)):
        info = zipfile.ZipInfo(name)
        info.create_system, info.external_attr = system, attr
        z.writestr(info, b"x")
)",
         {archive});
  const std::string old = "Alt M\xC3\xBCller.mp3", script = "Skript \xC3\xB6.sh";
  TQuibex zip;
  zip.FileName = archive;
  zip.OpenArchive();
  EXPECT_EQ(Names(zip), (std::vector<std::string>{old, script}));
  zip.AddFromString("neu \xC3\xA4.mp3", "n", 0x20, 0);
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(archive), "");
  EXPECT_EQ(PeerExtraction(dir, archive),
            EveryPeerExtracts({{"f", "rw-", old}, {"f", "rwx", script}, {"f", "rw-", "neu \xC3\xA4.mp3"}}));
}

}  // namespace
