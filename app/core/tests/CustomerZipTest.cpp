// Customer ZIPs: the title writer, the writer judged by unzip, 7z, Python's
// zipfile and mutagen, the import of archives made by those tools and of
// crafted ones, and the failure paths (old archive kept, nothing imported
// in part).
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/CustomerZip.h"
#include "app/core/StickScan.h"
#include "app/core/PCommon.h"
#include "app/core/testing/FakeHome.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/core/testing/ResultCheck.h"
#include "app/core/testing/ZipFixtures.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"
#include "platform/testing/TestSupport.h"

namespace {

using apptest::kMakeZip;
using apptest::Tree;
using apptest::ZipListing;

using appcore::ImportCustomerZip;
using appcore::TCustomerZipImport;
using appcore::TCustomerZipProgress;
using appcore::TCustomerZipStage;
using appcore::TTitleResult;
using kv58test::Python;
using mp3test::Lines;
using kv58test::ReadFile;
using kv58test::Shell;
using kv58test::ShellQuote;
using kv58test::TempDir;
using kv58test::WriteFile;
namespace fs = std::filesystem;

// What a title-only save must keep, as mutagen reads it: the tag's version,
// every frame but TIT2, the ID3v1 block but its title, and an MD5
// of the audio between the tags.
const char* kAllButTitle = R"PY(
import hashlib, sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
data = open(sys.argv[1], "rb").read()
v1 = data[-128:] if data[-128:-125] == b"TAG" else b""
print(t.version)
for f in sorted(repr(f) for k, f in t.items() if not k.startswith("TIT2")):
    print(f)
print((v1[:3] + v1[33:]).hex())
print(hashlib.md5(data[t.size:len(data) - len(v1)]).hexdigest())
)PY";

// A ZIP of stored entries written byte by byte, as a tool on another
// system may write one: MS-DOS entries, names as given (sub\Kilo.mp3).
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  std::string local, central;
  for (const auto& [name, data] : entries) {
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto offset = static_cast<std::uint32_t>(local.size());
    // Version needed, flags, method (stored), time, date (2026-01-01), CRC,
    // sizes, name length, extra length: the same in both headers.
    std::string fields;
    for (const std::uint32_t half : {20u, 0u, 0u, 0u, 0x5C21u}) put(fields, half, 2);
    put(fields, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), size)), 4);
    put(fields, size, 4);
    put(fields, size, 4);
    put(fields, static_cast<std::uint32_t>(name.size()), 2);
    put(fields, 0, 2);
    local += std::string("PK\x03\x04") + fields + name + data;
    central += "PK\x01\x02";
    put(central, 20, 2);  // made by MS-DOS
    central += fields;
    put(central, 0, 6);     // comment length, disk, internal attributes
    put(central, 0x20, 4);  // archive bit
    put(central, offset, 4);
    central += name;
  }
  std::string end = "PK\x05\x06";
  put(end, 0, 4);  // this disk, the directory's disk
  put(end, static_cast<std::uint32_t>(entries.size()), 2);
  put(end, static_cast<std::uint32_t>(entries.size()), 2);
  put(end, static_cast<std::uint32_t>(central.size()), 4);
  put(end, static_cast<std::uint32_t>(local.size()), 4);
  put(end, 0, 2);
  return local + central + end;
}

std::string Title(const std::string& path) {
  for (const std::string& line : Lines(mp3test::Oracle("read " + ShellQuote(path))))
    if (line.rfind("TIT2\t", 0) == 0) return line.substr(5);
  return "<none>";
}

class CustomerZipTest : public mp3test::Mp3Suite {
 protected:
  void SetUp() override {
    Shell("mkdir -p " + ShellQuote(tmp_ / "Temp") + " " + ShellQuote(tmp_ / "data") + " " +
          ShellQuote(tmp_ / "music/sub") + " " + ShellQuote(tmp_ / "out"));
    folders_.Temp = tmp_ / "Temp";
    DataDir = tmp_ / "data";  // the setup file of an adopted dealer code
    ProgDir = tmp_ / "data";  // the erase routines refuse to run without it
    DealerCode = "0000000000";
    // Three tagged MP3s, listed out of alphabetical order; one name is not
    // ASCII.
    for (const char* name : {"b.mp3", "a.mp3", "Caf\xC3\xA9.mp3"}) {
      files_.push_back(tmp_ / (std::string("music/") + name));
      WriteFile(files_.back(), *audio_);
      mp3test::TagWithMutagen(files_.back(), 3, 1, {"TIT2=Old title", "TPE1=Artist"});
    }
    zip_ = tmp_ / "out/KV-58 Files.zip";
  }
  void TearDown() override {
    os::SetFaultRules("");
    DataDir.clear();
    ProgDir.clear();
    DealerCode = "0000000000";
  }
  appcore::TResult Write(const std::vector<std::string>& files, const std::string& code, const std::string& zip,
                         const appcore::TCustomerZipProgressEvent& progress = {}) {
    return appcore::WriteCustomerZip({files, code, zip, folders_}, progress);
  }
  // Imports as the window does: a dealer code found becomes the program's.
  TCustomerZipImport Import(const std::string& archive) {
    return ImportCustomerZip(
        {archive, folders_, [this](const std::string& code) { return AdoptDealerCode(strings_, code); }, DealerCode},
        files1_);
  }
  // The file names Files1 lists, relative to Temp, sorted.
  std::vector<std::string> Found() {
    std::vector<std::string> names;
    if (!files1_.Active()) return names;
    for (files1_.First(); !files1_.Eof(); files1_.Next())
      names.push_back(fs::relative(files1_.FieldByName("NAME")->AsString(), folders_.Temp).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  appcore::TWorkFolders folders_;
  std::vector<std::string> files_;
  std::string zip_;
  TClientDataSet strings_, files1_;
};

TEST_F(CustomerZipTest, TitleWriterWritesThePaddedCodeAndReportsItsFailures) {
  const std::string file = tmp_ / "music/a.mp3";
  struct Case {
    std::string code, title;
  } cases[] = {{"ABC", "       ABC"}, {"0000000000", "0000000000"}, {"ABCDEFGHIJKL", "ABCDEFGHIJKL"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TTitleResult::Written, appcore::WriteTitleCode(file, c.code));
    EXPECT_EQ(c.title, Title(file));
  }
  // Nothing but the title changes: every other frame, the ID3v1 block but
  // its title, and the audio (mutagen's view).
  const std::string rich = tmp_ / "music/rich.mp3";
  WriteFile(rich, *audio_);
  mp3test::TagWithMutagen(rich, 3, 1,
                          {"TIT2=Old title", "TPE1=Artist", "TALB=Album", "TRCK=3/12", "TCON=(13)", "TYER=1999",
                           "COMM=one|first comment", "COMM=two|second comment"});
  mp3test::Oracle("v1 " + ShellQuote(rich));
  const std::string before = Python(kAllButTitle, {rich});
  EXPECT_EQ(TTitleResult::Written, appcore::WriteTitleCode(rich, "DEAL42"));
  EXPECT_EQ(before, Python(kAllButTitle, {rich}));
  EXPECT_EQ("    DEAL42", Title(rich));

  EXPECT_EQ(TTitleResult::CannotRead, appcore::WriteTitleCode(tmp_ / "music/missing.mp3", "ABC"));
  const std::string bytes = ReadFile(file);
  os::SetFaultRules("rename:1:a.mp3:EIO");
  EXPECT_EQ(TTitleResult::NoHeaders, appcore::WriteTitleCode(file, "XYZ"));
  os::SetFaultRules("");
  EXPECT_EQ(bytes, ReadFile(file));
  EXPECT_EQ("Error, no headers in MP3 file!", appcore::TitleResultText(TTitleResult::NoHeaders));
  EXPECT_EQ("Error, cannot read MP3 file!", appcore::TitleResultText(TTitleResult::CannotRead));
}

TEST_F(CustomerZipTest, RoundTripKeepsCodeFilesAndTitles) {
  struct Case {
    std::string code;      // written
    std::string imported;  // DealerCode after the import (it was "0000000000")
  } cases[] = {{"ABC", "       ABC"},
               {"0000000000", "0000000000"},
               {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
               {"", "0000000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("code \"" + c.code + "\"");
    std::vector<std::string> steps;
    const appcore::TResult written = Write(files_, c.code, zip_, [&](const TCustomerZipProgress& p) {
      steps.push_back(std::to_string(static_cast<int>(p.Stage)) + ":" + std::to_string(p.Index) + "/" +
                      std::to_string(p.Count));
      if (p.Stage == TCustomerZipStage::Staged) {
        EXPECT_EQ(TTitleResult::Written, p.Title) << p.FileName;
      }
    });
    ASSERT_TRUE(apptest::Done(written));
    EXPECT_EQ((std::vector<std::string>{"0:0/3", "1:1/3", "1:2/3", "1:3/3", "2:1/3", "2:2/3", "2:3/3"}), steps);
    EXPECT_EQ("", Shell("unzip -tqq " + ShellQuote(zip_)));
    Shell("7z t " + ShellQuote(zip_));
    const std::string title = DealerCodeWritten(c.code);
    std::vector<std::string> expected = {"testzip None"};
    if (!c.code.empty()) expected.push_back("DEALER.DAT\t0\t8\t" + title);
    expected.push_back("b.mp3\t0\t8\t" + title);
    expected.push_back("a.mp3\t0\t8\t" + title);
    expected.push_back("Caf\xC3\xA9.mp3\t1\t8\t" + title);
    EXPECT_EQ(expected, ZipListing(zip_));
    EXPECT_EQ(std::vector<std::string>{"KV-58 Files.zip"}, Tree(tmp_ / "out"));
    const std::vector<std::string> staged = {"Caf\xC3\xA9.mp3", "a.mp3", "b.mp3"};  // sorted
    std::vector<std::string> stagedBytes;
    for (const std::string& name : staged) stagedBytes.push_back(ReadFile(folders_.Temp + "/" + name));

    DealerCode = "0000000000";
    std::string err;
    ASSERT_TRUE(SaveSetup(strings_, err)) << err;
    const TCustomerZipImport result = Import(zip_);
    ASSERT_TRUE(apptest::Done(result));
    EXPECT_EQ(!c.code.empty(), result.HadDealerFile);
    EXPECT_EQ("", result.DealerError);
    EXPECT_EQ(c.imported, DealerCode);
    EXPECT_EQ(c.imported, apptest::SavedDealerCode());
    EXPECT_EQ(staged, Found());
    for (std::size_t i = 0; i < staged.size(); ++i) {
      EXPECT_EQ(stagedBytes[i], ReadFile(folders_.Temp + "/" + staged[i]));
      EXPECT_EQ(title, Title(folders_.Temp + "/" + staged[i]));
    }
    // The sources are untouched.
    EXPECT_EQ("Old title", Title(files_[0]));
  }
}

TEST_F(CustomerZipTest, AFailedExportKeepsTheOldArchiveAndLeavesNoStagingFile) {
  WriteFile(zip_, "the earlier archive");
  struct Case {
    std::string what;
    std::string rules;                 // fault rules
    bool missingSource = false;        // a list file deleted before the run
    bool progressRaises = false;       // the callback stops at the second addition
  } cases[] = {
      {"write of the archive", "write:2:KV-58 Files.zip:EIO"},
      {"disk full", "write:4:KV-58 Files.zip:ENOSPC"},
      {"flush at close", "sync:1:KV-58 Files.zip:EIO"},
      {"rename at close", "rename:1:KV-58 Files.zip:EROFS"},
      {"DEALER.DAT", "rename:1:DEALER.DAT:EIO"},
      {"missing source", "", true},
      {"callback", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> list = files_;
    if (c.missingSource) list.push_back(tmp_ / "music/gone.mp3");
    os::SetFaultRules(c.rules);
    EXPECT_FALSE(Write(list, "ABC", zip_, [&](const TCustomerZipProgress& p) {
      if (c.progressRaises && p.Stage == TCustomerZipStage::Added && p.Index == 2) throw Exception("stopped");
    }));
    os::SetFaultRules("");
    EXPECT_EQ("the earlier archive", ReadFile(zip_));
    EXPECT_EQ(std::vector<std::string>{"KV-58 Files.zip"}, Tree(tmp_ / "out"));
  }
  // Bad jobs are refused with their message before anything is written.
  const std::string copyFailure = "Cannot copy \"" + tmp_ / "music/gone.mp3" + "\" into the Temp folder:\r\n";
  struct Refusal {
    std::vector<std::string> list;
    std::string zip, temp, message;  // an empty message: starts with copyFailure
  } refusals[] = {
      {{files_[0], tmp_ / "B.MP3"}, zip_, folders_.Temp,
       "Two files are named \"B.MP3\"; a customer ZIP holds each name once."},
      {{tmp_ / "x?.mp3"}, zip_, folders_.Temp,
       "The file name \"x?.mp3\" holds '*' or '?', which a customer ZIP cannot carry."},
      {{tmp_ / "dealer.dat"}, zip_, folders_.Temp, "A file named DEALER.DAT cannot go into a customer ZIP."},
      {{tmp_ / "music/"}, zip_, folders_.Temp, "\"" + tmp_ / "music/" + "\" is not a file name."},
      {files_, "", folders_.Temp, "The customer ZIP has no file name."},
      {files_, zip_, "", "The Temp folder is not set."},
      {{files_[0], tmp_ / "music/gone.mp3"}, zip_, folders_.Temp, ""},
  };
  const std::string temp = folders_.Temp;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    fs::remove_all(temp);
    fs::create_directories(temp);
    WriteFile(temp + "/keep", "");
    appcore::TWorkFolders folders;
    folders.Temp = r.temp;
    const appcore::TResult result = appcore::WriteCustomerZip({r.list, "ABC", r.zip, folders});
    ASSERT_FALSE(result.Ok());
    if (r.message.empty()) {
      EXPECT_EQ(0u, result.Message().rfind(copyFailure, 0)) << result.Message();
    } else {
      EXPECT_EQ(r.message, result.Message());
      EXPECT_EQ(std::vector<std::string>{"keep"}, Tree(temp));
    }
    EXPECT_EQ("the earlier archive", ReadFile(zip_));
    EXPECT_EQ(std::vector<std::string>{"KV-58 Files.zip"}, Tree(tmp_ / "out"));
  }
}

TEST_F(CustomerZipTest, ImportsArchivesOfOtherTools) {
  // Each tool packs an MP3 in a subfolder and, but for the last, a
  // DEALER.DAT at the root.
  fs::create_directories(tmp_ / "pack/sub");
  WriteFile(tmp_ / "pack/sub/x.mp3", *audio_);
  WriteFile(tmp_ / "pack/top.MP3", *audio_);
  WriteFile(tmp_ / "pack/notes.txt", "not an MP3");
  struct Case {
    std::string tool, dealer, code;
  } cases[] = {{"python", "ABC", "       ABC"},
               {"zip", "0000000000", "0000000000"},
               {"7z", "  DEAL 42", "   DEAL 42"},
               {"zip", "", "   KEPT123"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.dealer);
    const std::string archive = tmp_ / ("peer-" + c.tool + ".zip");
    fs::remove(archive);
    fs::remove(tmp_ / "pack/DEALER.DAT");
    if (!c.dealer.empty()) WriteFile(tmp_ / "pack/DEALER.DAT", c.dealer);
    if (c.tool == "python") {
      std::vector<std::string> args = {archive, "sub/x.mp3=" + tmp_ / "pack/sub/x.mp3",
                                       "top.MP3=" + tmp_ / "pack/top.MP3", "notes.txt=" + tmp_ / "pack/notes.txt"};
      if (!c.dealer.empty()) args.push_back("DEALER.DAT=" + tmp_ / "pack/DEALER.DAT");
      Python(kMakeZip, args);
    } else if (c.tool == "zip") {
      Shell("cd " + ShellQuote(tmp_ / "pack") + " && zip -qr " + ShellQuote(archive) + " .");
    } else {
      Shell("cd " + ShellQuote(tmp_ / "pack") + " && 7z a -bd " + ShellQuote(archive) + " . >/dev/null");
    }
    DealerCode = "   KEPT123";
    WriteFile(folders_.Temp + "/left over.mp3", "from before");
    const TCustomerZipImport result = Import(archive);
    ASSERT_TRUE(apptest::Done(result));
    EXPECT_EQ(!c.dealer.empty(), result.HadDealerFile);
    EXPECT_EQ(c.code, DealerCode);
    EXPECT_EQ((std::vector<std::string>{"sub/x.mp3", "top.MP3"}), Found());
    EXPECT_EQ(*audio_, ReadFile(folders_.Temp + "/sub/x.mp3"));
  }
}

TEST_F(CustomerZipTest, AccentedNamesComeOutRightWithEveryPeerAndOldArchivesStillImport) {
  // unzip reads the name of an MS-DOS entry in an OEM code page despite the
  // UTF-8 flag: the peers must all get the names as written.
  const std::string accented = "Caf\xC3\xA9 \xC3\x9C" "berraschung Ni\xC3\xB1o.mp3";
  files_.push_back(tmp_ / ("music/" + accented));
  WriteFile(files_.back(), *audio_);
  mp3test::TagWithMutagen(files_.back(), 3, 1, {"TIT2=Old title"});
  ASSERT_TRUE(apptest::Done(Write(files_, "ABC", zip_)));
  const std::vector<std::string> names = {accented, "Caf\xC3\xA9.mp3", "DEALER.DAT", "a.mp3", "b.mp3"};
  std::vector<std::string> expected;
  for (const std::string peer : {"unzip", "unzip-C", "7z", "bsdtar", "python"})
    for (const std::string& name : names) expected.push_back(peer + "\tf\t" + (peer == "python" ? "-" : "rw-") + "\t" + name);
  EXPECT_EQ(expected, Lines(Shell(ShellQuote(kv58test::SourceDir() + "/zip/tests/extract_with_peers.sh") + " " +
                                  ShellQuote(zip_) + " " + ShellQuote(tmp_ / "peers"))));

  // A customer ZIP as the program wrote it before: MS-DOS entries, the
  // names that are not ASCII flagged as UTF-8. It imports as the new one does.
  const std::string old = tmp_ / "old.zip";
  std::vector<std::string> words = {old};
  for (const std::string& name : names) words.push_back(name + "=" + folders_.Temp + "/" + name);
  Python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for word in sys.argv[2:]:
        name, source = word.split("=", 1)
        info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
        info.create_system, info.external_attr = 0, 0x20
        z.writestr(info, open(source, "rb").read(), zipfile.ZIP_DEFLATED)
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    assert (i.create_system, i.flag_bits & 0x800) == (0, 0 if i.filename.isascii() else 0x800), i.filename
)PY",
         words);
  for (const std::string& archive : {old, zip_}) {
    SCOPED_TRACE(archive);
    DealerCode = "0000000000";
    ASSERT_TRUE(apptest::Done(Import(archive)));
    EXPECT_EQ("       ABC", DealerCode);
    EXPECT_EQ((std::vector<std::string>{accented, "Caf\xC3\xA9.mp3", "a.mp3", "b.mp3"}), Found());
  }
}

// The dealer orders the transfer list before making the archive; the import
// lists its MP3s in the archive's entry order (a subfolder's at their place
// in it), never in the file system's or by name.
TEST_F(CustomerZipTest, TheImportListsTheMp3sInTheArchivesOrder) {
  std::vector<std::string> ordered;
  for (const char* name : {"Zeta.mp3", "Alpha.mp3", "Mid.mp3", "Beta.mp3", "Gamma.mp3", "Delta.mp3"}) {
    ordered.push_back(tmp_ / (std::string("music/") + name));
    WriteFile(ordered.back(), *audio_);
  }
  ASSERT_TRUE(apptest::Done(Write(ordered, "ABC", zip_)));
  const std::string made = tmp_ / "made.zip";
  Python(kMakeZip, {made, "Zeta.mp3=" + files_[0], "DEALER.DAT:ABC", "sub/Mid.mp3=" + files_[0],
                    "Alpha.mp3=" + files_[1], "sub/Beta.mp3=" + files_[2], "Delta.mp3=" + files_[0]});
  // Folders given with backslashes unpack into them, and keep their place too.
  const std::string backslashes = tmp_ / "backslashes.zip";
  WriteFile(backslashes, StoredZip({{"Zulu.mp3", *audio_},
                                    {"DEALER.DAT", "ABC"},
                                    {"sub\\Kilo.mp3", *audio_},
                                    {"sub\\deeper\\Echo.mp3", *audio_},
                                    {"Alpha.mp3", *audio_}}));
  const struct {
    std::string archive;
    std::vector<std::string> expected;
  } cases[] = {
      {zip_, {"Zeta.mp3", "Alpha.mp3", "Mid.mp3", "Beta.mp3", "Gamma.mp3", "Delta.mp3"}},
      {made, {"Zeta.mp3", "sub/Mid.mp3", "Alpha.mp3", "sub/Beta.mp3", "Delta.mp3"}},
      {backslashes, {"Zulu.mp3", "sub/Kilo.mp3", "sub/deeper/Echo.mp3", "Alpha.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(apptest::Done(Import(c.archive)));
    std::vector<std::string> listed;
    for (const std::string& file : appcore::ListedFiles(files1_))
      listed.push_back(fs::relative(file, folders_.Temp).string());
    EXPECT_EQ(c.expected, listed);
  }
}

TEST_F(CustomerZipTest, ABadDealerFileKeepsTheCodeAndTheMp3sAreStillFound) {
  const std::string cases[] = {std::string(1 << 20, 'A'), std::string("AB\x01" "C"), "Caf\xC3\xA9", "\"ABC\""};
  for (const std::string& dealer : cases) {
    SCOPED_TRACE(dealer.substr(0, 10));
    const std::string archive = tmp_ / "bad-dealer.zip";
    WriteFile(tmp_ / "dealer.bin", dealer);
    Python(kMakeZip, {archive, "DEALER.DAT=" + tmp_ / "dealer.bin", "a.mp3=" + files_[1]});
    DealerCode = "   KEPT123";
    const TCustomerZipImport result = Import(archive);
    ASSERT_TRUE(apptest::Done(result));
    EXPECT_TRUE(result.HadDealerFile);
    EXPECT_FALSE(result.CodeChanged);
    EXPECT_NE("", result.DealerError);
    EXPECT_EQ("   KEPT123", DealerCode);
    EXPECT_EQ(std::vector<std::string>{"a.mp3"}, Found());
  }
}

TEST_F(CustomerZipTest, HostileArchivesWriteNothingOutsideTempAndNoLink) {
  const std::string outside = tmp_ / "outside";
  const std::string cases[] = {"../x.mp3:evil", "/" + outside.substr(1) + "/x.mp3:evil", "C:x.mp3:evil",
                               "a/../../x.mp3:evil", "link.mp3@" + outside, "link2.mp3@/etc/passwd"};
  for (const std::string& entry : cases) {
    SCOPED_TRACE(entry);
    fs::remove_all(outside);
    fs::create_directories(outside);
    const std::string archive = tmp_ / "hostile.zip";
    Python(kMakeZip, {archive, "good.mp3=" + files_[1], entry});
    DealerCode = "   KEPT123";
    if (const TCustomerZipImport result = Import(archive); result) {
      // Taken in: then inside Temp, and plain files only.
      for (const std::string& name : Tree(folders_.Temp)) EXPECT_NE('@', name[0]) << name;
    } else {
      // Refused: nothing of it stays.
      EXPECT_NE(std::string::npos, result.Message().find("hostile.zip")) << result.Message();
      EXPECT_EQ(std::vector<std::string>{}, Tree(folders_.Temp));
      EXPECT_FALSE(files1_.Active());
    }
    EXPECT_EQ(std::vector<std::string>{}, Tree(outside));
    EXPECT_FALSE(fs::exists(tmp_ / "x.mp3"));
    EXPECT_FALSE(fs::exists(tmp_ / "music/x.mp3"));
    EXPECT_EQ("   KEPT123", DealerCode);
  }
}

TEST_F(CustomerZipTest, AnArchiveThatFailsIsNotImportedInPart) {
  // The archive cut at five points (its directory is rebuilt from the local
  // headers, with fewer files); a text file with a stray local-header
  // signature; a damaged entry between two good ones; an entry claiming
  // 4 GB; a missing archive.
  const std::string good = tmp_ / "good.zip";
  Python(kMakeZip, {good, "DEALER.DAT:ABC", "a.mp3=" + files_[1], "b.mp3=" + files_[0], "c.mp3=" + files_[2]});
  const std::string bytes = ReadFile(good);
  const std::size_t end = bytes.size() - 22;  // no archive comment
  ASSERT_EQ(0, bytes.compare(end, 4, "PK\x05\x06"));
  const std::size_t directory = static_cast<unsigned char>(bytes[end + 16]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(bytes[end + 17])) << 8 |
                                static_cast<std::size_t>(static_cast<unsigned char>(bytes[end + 18])) << 16;
  const std::size_t second = bytes.find("b.mp3");  // the local header's name
  std::vector<std::string> names;
  auto add = [&](const std::string& name, const std::string& content) {
    WriteFile(tmp_ / name, content);
    names.push_back(name);
  };
  add("no-end-record.zip", bytes.substr(0, end));
  add("cut-before-directory.zip", bytes.substr(0, directory));
  add("cut-in-directory.zip", bytes.substr(0, directory + 60));
  add("cut-in-end-record.zip", bytes.substr(0, end + 10));
  add("cut-in-data.zip", bytes.substr(0, second + 300));
  add("text.zip", "A text that mentions PK\x03\x04 and is not an archive.\n");

  std::string damaged = bytes;
  damaged[second + 200] = static_cast<char>(damaged[second + 200] ^ 0x55);
  add("damaged.zip", damaged);

  std::string huge = bytes;
  // Every header of b.mp3 claims 0xFFFFFFF0 bytes (local: offset 22, central:
  // offset 24 from the signature).
  for (std::size_t at = 0; (at = huge.find("b.mp3", at)) != std::string::npos; at += 5) {
    if (at >= 46 && huge.compare(at - 46, 4, "PK\x01\x02") == 0)
      huge.replace(at - 46 + 24, 4, "\xF0\xFF\xFF\xFF");
    else if (at >= 30 && huge.compare(at - 30, 4, "PK\x03\x04") == 0)
      huge.replace(at - 30 + 22, 4, "\xF0\xFF\xFF\xFF");
  }
  add("huge.zip", huge);
  std::string renamed = bytes;
  renamed.replace(second, 5, "x.mp3");  // the local header names b.mp3 otherwise
  add("renamed.zip", renamed);
  names.push_back("missing.zip");
  // What the user reads: in words, never the archiver's code.
  const std::map<std::string, std::string> says = {
      {"text.zip", "It is not a ZIP archive, or it is damaged."},
      {"no-end-record.zip", "It is damaged or incomplete"},
      {"damaged.zip", "the file \"b.mp3\" in it does not match its recorded size or check sum"},
      {"renamed.zip", "the file \"b.mp3\" in it is stored under another name in its own header"},
      {"missing.zip", "The archive cannot be found or opened."},
  };

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    DealerCode = "   KEPT123";
    std::string err;
    ASSERT_TRUE(SaveSetup(strings_, err)) << err;
    WriteFile(folders_.Temp + "/stale.mp3", "x");
    testing::internal::CaptureStderr();
    const TCustomerZipImport result = Import(tmp_ / name);
    const std::string log = testing::internal::GetCapturedStderr();
    if (result) {
      ADD_FAILURE() << "imported";
    } else {
      const std::string& message = result.Message();
      EXPECT_NE(std::string::npos, message.find(tmp_ / name)) << message;
      EXPECT_NE(std::string::npos, message.find("Nothing was imported.")) << message;
      EXPECT_EQ(std::string::npos, message.find("Native error")) << message;
      if (says.count(name)) {
        EXPECT_NE(std::string::npos, message.find(says.at(name))) << message;
        // The archiver's own words, with its native number, are in the log.
        if (name != "no-end-record.zip") {
          EXPECT_NE(std::string::npos, log.find("kv58: customer ZIP \"" + tmp_ / name + "\"")) << log;
          EXPECT_NE(std::string::npos, log.find("Native error")) << log;
        }
      }
    }
    EXPECT_EQ(std::vector<std::string>{}, Tree(folders_.Temp));
    EXPECT_EQ("   KEPT123", DealerCode);
    EXPECT_EQ("   KEPT123", apptest::SavedDealerCode());
    EXPECT_FALSE(files1_.Active());
  }
  // The undamaged archive imports whole.
  ASSERT_TRUE(apptest::Done(Import(good)));
  EXPECT_EQ((std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}), Found());
}

// The search for the MP3s fails after the archive's code was taken: the
// import fails whole, and the old code is in force and saved again.
TEST_F(CustomerZipTest, AnImportThatFailsAfterTakingTheCodePutsTheOldOneBack) {
  const std::string archive = tmp_ / "c.zip";
  Python(kMakeZip, {archive, "DEALER.DAT:NEW12", "a.mp3=" + files_[1]});
  DealerCode = "   OLD1234";
  std::string err;
  ASSERT_TRUE(SaveSetup(strings_, err)) << err;
  files1_.BeforePost = [](TDataSet*) { throw EDatabaseError("The list of found files is broken."); };
  const TCustomerZipImport result = Import(archive);
  files1_.BeforePost = nullptr;
  ASSERT_FALSE(result.Ok());
  EXPECT_NE(std::string::npos, result.Message().find("The list of found files is broken.")) << result.Message();
  EXPECT_NE(std::string::npos, result.Message().find("Nothing was imported.")) << result.Message();
  EXPECT_FALSE(result.CodeChanged);
  EXPECT_EQ("   OLD1234", DealerCode);
  DealerCode.clear();
  ASSERT_TRUE(LoadSetup(strings_, err)) << err;
  EXPECT_EQ("   OLD1234", DealerCode);
  EXPECT_FALSE(files1_.Active());
  EXPECT_TRUE(fs::is_empty(folders_.Temp));
  // With the list whole again the same archive goes in.
  DealerCode = "   OLD1234";
  ASSERT_TRUE(apptest::Done(Import(archive)));
  EXPECT_EQ("     NEW12", DealerCode);
}

TEST_F(CustomerZipTest, AnArchiveWithoutMp3sGivesAnEmptyList) {
  const std::string archive = tmp_ / "none.zip";
  Python(kMakeZip, {archive, "readme.txt:hello", "sub/notes.txt:more"});
  ASSERT_TRUE(apptest::Done(Import(archive)));
  EXPECT_TRUE(files1_.Active());
  EXPECT_EQ(0, files1_.RecordCount());
}

}  // namespace
