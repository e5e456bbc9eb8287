/*
 * Runs the settings, dealer-code and start-up folder functions of PCommon against real files in
 * scratch folders. Those functions share global variables such as DataDir, Dealer and FTPHostName,
 * so a test sets the globals, calls a load or save, then looks at both the globals and the bytes
 * on disk. Python scripts serve as a second reader and writer, which keeps a mistake made alike in
 * load and save from passing. Steps inside a test often build on the file the step before left, so
 * their order matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/core/PCommon.h"
#include "lib/util/tests/UtilTestSupport.h"
#include "platform/data/ClientDataSet.h"
#include "platform/os/FileIO.h"

namespace {

using utiltest::Quote;
using utiltest::ReadBytes;
using utiltest::RunCommand;
using utiltest::TempDir;
using utiltest::WriteBytes;
namespace fs = std::filesystem;

// An independent transcription of the cipher: reads FTP.cfg into four
// lines, or writes one from four values with fixed start positions.
const char* kPythonCipher = R"PY(
import sys
KEY = b"YzcmcHjboni,TuzynyLvjnyfe!CyrspohRwpqltxsrziobzmcfweesmtgrrblhdhti<7"
L = len(KEY)
def crypt(buf, s, sign):
    out, p = bytearray(), s
    for b in buf:
        out.append((b + sign * (p + KEY[p - 1])) % 256)
        p = 1 if p + 1 > L else p + 1
    return bytes(out)
if sys.argv[1] == "read":
    data = open(sys.argv[2], "rb").read()
    assert len(data) == 208
    for r in range(4):
        rec = data[r * 52:(r + 1) * 52]
        plain = crypt(rec[2:], rec[1], -1)
        assert plain[rec[0]:] == bytes(50 - rec[0]), "padding"
        print(plain[:rec[0]].decode("utf-8"))
else:
    out = bytearray()
    for i, v in enumerate(sys.argv[3:7]):
        raw = v.encode("utf-8")
        s = 1 + (i * 29) % (L - 1)
        out += bytes([len(raw), s]) + crypt(raw + bytes(50 - len(raw)), s, 1)
    open(sys.argv[2], "wb").write(out)
)PY";

// Points DataDir at a scratch folder for each test. The other settings are plain globals that
// TearDown does not reset, so a test must set the ones its checks depend on.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataDir = dir_.Path();
    WriteBytes(dir_ / "cipher.py", kPythonCipher);
  }
  void TearDown() override { DataDir.clear(); }
  // Runs the cipher script and returns what it printed. The arguments go to the shell as they are,
  // so callers quote paths themselves. Standard error is merged in, so a failed assertion in the
  // script shows its traceback in the test's message.
  std::string Python(const std::string& args) {
    int status = 0;
    std::string out = RunCommand("/usr/bin/python3 " + Quote(dir_ / "cipher.py") + " " + args + " 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    return out;
  }
  TempDir dir_;
};

TEST_F(SettingsTest, FtpFileAgreesWithAnIndependentCipher) {
  std::string err;
  ASSERT_TRUE(LoadFTP(err)) << err;  // missing: the defaults are written first
  // Four records of 52 bytes: a length byte, a start byte and 50 bytes of value with padding, so 4
  // * 52 = 208.
  EXPECT_EQ(208u, fs::file_size(dir_ / "FTP.cfg"));
  const std::string first = ReadBytes(dir_ / "FTP.cfg");

  FTPHostName = "ftp.kv58.example";
  FTPUserName = "händler@kv58.example";
  // At 50 bytes the value fills its record and leaves no padding for the script to check.
  FTPPassword = std::string(50, 'p');  // the longest value
  FTPRootDir = "";
  ASSERT_TRUE(SaveFTP(err)) << err;
  // The script prints one value per line, so the empty root folder shows as the second of the two
  // closing line breaks.
  EXPECT_EQ("ftp.kv58.example\nhändler@kv58.example\n" + std::string(50, 'p') + "\n\n",
            Python("read " + Quote(dir_ / "FTP.cfg")));
  EXPECT_NE(first, ReadBytes(dir_ / "FTP.cfg"));

  // The opposite direction: the script writes and LoadFTP reads. Its start positions are 1, 30, 59
  // and 21, so the loader has to use the start byte of each record.
  Python("write " + Quote(dir_ / "FTP.cfg") + " host.example user ÄÖÜ€ /updates");
  ASSERT_TRUE(LoadFTP(err)) << err;
  EXPECT_EQ("host.example", FTPHostName);
  EXPECT_EQ("user", FTPUserName);
  // Three umlauts of two bytes and a euro sign of three make a length byte of 9 for 4 characters.
  EXPECT_EQ("ÄÖÜ€", FTPPassword);  // the length byte counts bytes
  EXPECT_EQ("/updates", FTPRootDir);
}

TEST_F(SettingsTest, FtpEdgeCases) {
  std::string err;
  FTPHostName = "h";
  FTPUserName = "u";
  FTPPassword = std::string(51, 'x');  // one byte too many
  FTPRootDir = "/";
  // Content that no save would produce: finding it again shows that the refusal came before the
  // file was touched.
  WriteBytes(dir_ / "FTP.cfg", "old");
  EXPECT_FALSE(SaveFTP(err));
  EXPECT_NE(std::string::npos, err.find("50 bytes"));
  // The message names the setting, never shows the password.
  EXPECT_EQ(0u, err.find("FTP Password")) << err;
  EXPECT_EQ(std::string::npos, err.find("xxx")) << err;
  EXPECT_EQ("old", ReadBytes(dir_ / "FTP.cfg"));

  // Files of another size keep the defaults and stay as they are.
  for (std::size_t size : {0u, 1u, 207u, 209u, 4096u}) {
    WriteBytes(dir_ / "FTP.cfg", std::string(size, 'z'));
    // A value that is neither the default nor in the file: the load must put the default back even
    // though it returns false.
    FTPHostName = "changed";
    EXPECT_FALSE(LoadFTP(err)) << size;
    EXPECT_EQ("updates.kv58.example", FTPHostName);
    EXPECT_EQ(size, fs::file_size(dir_ / "FTP.cfg"));
  }

  // A length byte above 50 reads 50 bytes; a start byte outside the key
  // keeps that value's default.
  Python("write " + Quote(dir_ / "FTP.cfg") + " " + std::string(50, 'h') + " user pass dir");
  std::string bytes = ReadBytes(dir_ / "FTP.cfg");
  // The first record's length byte. The host name was written with 50 bytes, so a length cut from
  // 200 to 50 gives it back whole.
  bytes[0] = static_cast<char>(200);
  // The second record's start byte. Positions in the key count from 1, so 0 lies outside it; the
  // load still succeeds and the records after it are read normally.
  bytes[52 + 1] = 0;
  WriteBytes(dir_ / "FTP.cfg", bytes);
  ASSERT_TRUE(LoadFTP(err)) << err;
  EXPECT_EQ(std::string(50, 'h'), FTPHostName);
  EXPECT_EQ("kv58", FTPUserName);
  EXPECT_EQ("pass", FTPPassword);

  // Without a data folder nothing is written anywhere.
  const std::string saved = DataDir;
  DataDir.clear();
  EXPECT_FALSE(SaveFTP(err));
  EXPECT_FALSE(LoadFTP(err));
  DataDir = saved;

  // A failing write is reported and leaves the old file.
  os::SetFaultRules("write:1:FTP.cfg:ENOSPC");
  // Differs from the value in the file, so a write that got through would change the bytes. The
  // comparison below also covers the two bytes edited above, which the load must not have
  // repaired.
  FTPUserName = "new";
  EXPECT_FALSE(SaveFTP(err));
  os::SetFaultRules("");
  EXPECT_EQ(bytes, ReadBytes(dir_ / "FTP.cfg"));
}

// Lists the NAME attribute of each ROW with an XML parser of its own. repr puts quotes round the
// values, so leading blanks and empty rows stay visible.
std::string Rows(const std::string& file) {
  return RunCommand("/usr/bin/python3 -c " +
                    Quote("import sys, xml.etree.ElementTree as E\n"
                          "for r in E.parse(sys.argv[1]).getroot().iter('ROW'): print(repr(r.get('NAME')))") +
                    " " + Quote(file));
}

TEST_F(SettingsTest, SetupFileRowsAndRecovery) {
  TClientDataSet ds;
  std::string err;
  Dealer = true;
  DealerCode = "  ABC12345";
  USBForceDrive = 'E';
  ASSERT_TRUE(LoadSetup(ds, err)) << err;  // missing: written from the current values
  // The row order is the format: dealer mode, dealer code, forced drive. The load tells them apart
  // by position.
  EXPECT_EQ("'TRUE'\n'  ABC12345'\n'E'\n", Rows(dir_ / "setup1.xml"));

  // Other values in memory, so the checks below pass only if the load really read the file.
  Dealer = false;
  DealerCode = "0000000000";
  USBForceDrive = 0;
  ASSERT_TRUE(LoadSetup(ds, err)) << err;
  EXPECT_TRUE(Dealer);
  EXPECT_EQ("  ABC12345", DealerCode);
  EXPECT_EQ('E', USBForceDrive);

  // "true" in lower case is end-user mode; an empty third row is no drive.
  Dealer = false;
  DealerCode = "x";
  USBForceDrive = 0;
  ASSERT_TRUE(SaveSetup(ds, err));
  std::string xml = ReadBytes(dir_ / "setup1.xml");
  // The save writes upper case, so the file is edited by hand. The 7 characters are FALSE with its
  // two quotes.
  xml.replace(xml.find("\"FALSE\""), 7, "\"true\"");
  WriteBytes(dir_ / "setup1.xml", xml);
  // Set to true first, so that false afterwards can only come from the load.
  Dealer = true;
  ASSERT_TRUE(LoadSetup(ds, err));
  EXPECT_FALSE(Dealer);
  EXPECT_EQ(0, USBForceDrive);

  // Two rows: rewritten from the current values.
  xml = ReadBytes(dir_ / "setup1.xml");
  // Cuts the last row, from its opening to the end of its closing "/>"; the 2 takes in those two
  // characters. Searching from the end avoids the ROWDATA tag, which begins with the same letters.
  xml.erase(xml.rfind("<ROW"), xml.find("/>", xml.rfind("<ROW")) + 2 - xml.rfind("<ROW"));
  WriteBytes(dir_ / "setup1.xml", xml);
  DealerCode = "current";
  ASSERT_TRUE(LoadSetup(ds, err));
  EXPECT_EQ("'FALSE'\n'current'\n''\n", Rows(dir_ / "setup1.xml"));

  // Unparsable: reported, the values and the file stay.
  WriteBytes(dir_ / "setup1.xml", "<DATAPACKET><broken");
  Dealer = true;
  EXPECT_FALSE(LoadSetup(ds, err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(Dealer);
  EXPECT_EQ("<DATAPACKET><broken", ReadBytes(dir_ / "setup1.xml"));

  // A failed save is reported.
  os::SetFaultRules("rename:1:setup1.xml:EROFS");
  EXPECT_FALSE(SaveSetup(ds, err));
  os::SetFaultRules("");
  EXPECT_NE(std::string::npos, err.find("setup1.xml")) << err;
}

TEST(DealerCodeTest, FileAndNormalForm) {
  TempDir dir;
  struct Case {
    std::string bytes;
    bool ok;
    std::string code;
  };
  // Reading stops at a zero byte, cuts to ten characters and pads with blanks on the left: "
  // 12345" has 6 characters and gets 4 more blanks. An empty file is therefore valid and gives ten
  // blanks. Control characters, markup, non-ASCII bytes and a file of 1 MiB are refused. The
  // zero-byte case needs its explicit length, or the string would end at AB.
  const Case cases[] = {
      {" 12345", true, "     12345"},
      {"ABCDEFGHIJKL", true, "ABCDEFGHIJ"},
      {"ABC", true, "       ABC"},
      {std::string("AB\0C", 4), true, "        AB"},
      {"", true, "          "},
      {"AB\x01", false, ""},
      {"<x/>", false, ""},
      {"Gr\xC3\xBC\xC3\x9F", false, ""},
      {std::string(1024 * 1024, 'A'), false, ""},
  };
  for (const Case& c : cases) {
    WriteBytes(dir / "DEALER.DAT", c.bytes);
    std::string code = "unchanged";
    const appcore::TResult read = ReadDealerFile(dir / "DEALER.DAT", code);
    EXPECT_EQ(c.ok, read.Ok()) << c.bytes.substr(0, 20);
    // A refused file leaves the caller's code as it was.
    EXPECT_EQ(c.ok ? c.code : "unchanged", code);
    EXPECT_EQ(c.ok, read.Message().empty()) << read.Message();
  }
  std::string code;
  EXPECT_FALSE(ReadDealerFile(dir / "missing", code));
  // Writing pads a short code as reading does but does not shorten a long one; the cut to ten
  // happens on reading.
  ASSERT_TRUE(WriteDealerFile(dir / "DEALER.DAT", "ABC"));
  EXPECT_EQ("       ABC", ReadBytes(dir / "DEALER.DAT"));
  ASSERT_TRUE(WriteDealerFile(dir / "DEALER.DAT", "ABCDEFGHIJKL"));
  EXPECT_EQ("ABCDEFGHIJKL", ReadBytes(dir / "DEALER.DAT"));  // written whole

  std::string s = "x";
  // The zero byte ends the text, so 0x43 is dropped. Both conversions replace the old content of
  // their target, even with an empty input.
  BytesToStr({0x41, 0x42, 0x00, 0x43}, s);
  EXPECT_EQ("AB", s);
  BytesToStr({}, s);
  EXPECT_EQ("", s);
  std::vector<std::uint8_t> bytes{1};
  StrToBytes("", bytes);
  EXPECT_TRUE(bytes.empty());
  StrToBytes("€", bytes);
  EXPECT_EQ((std::vector<std::uint8_t>{0xE2, 0x82, 0xAC}), bytes);
}

// Gives each test a home folder of its own, so GetSetupInfo builds its folder tree there and not
// in the user's real Documents.
class SetupInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = ::getenv("HOME");
    // Copied before HOME is changed, since setenv may invalidate the pointer getenv returned.
    oldHome_ = home ? home : "";
    ::setenv("HOME", home_.Path().c_str(), 1);
    // These variables can name folders outside HOME and would lead the lookup away from the
    // scratch home.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR"})
      ::unsetenv(var);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    AppDir = SysDir = DataDir = ProgDir = ZUQTemp = ZUQMusic = ZUQExport = "";
  }
  TempDir home_;
  std::string oldHome_;
};

TEST_F(SetupInfoTest, FoldersAndDefaults) {
  fs::create_directory(home_ / "Documents");
  // Old text and dealer mode are set beforehand to show that a successful start clears the message
  // and puts the defaults back.
  std::string err = "stale";
  Dealer = true;
  ASSERT_TRUE(GetSetupInfo(err)) << err;
  EXPECT_EQ("", err);
  const std::string data = home_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur/Database";
  EXPECT_EQ(data, DataDir);
  EXPECT_EQ(data + "/Temp", ZUQTemp);
  EXPECT_EQ(data + "/MUSIC", ZUQMusic);
  EXPECT_EQ(data + "/EXPORT", ZUQExport);
  for (const std::string& f : {ZUQTemp, ZUQMusic, ZUQExport}) EXPECT_TRUE(fs::is_directory(f)) << f;
  EXPECT_FALSE(Dealer);
  EXPECT_EQ("0000000000", DealerCode);
  EXPECT_EQ('.', USBDrive);
  EXPECT_EQ(0, USBForceDrive);
  EXPECT_EQ("updates.kv58.example", FTPHostName);
  EXPECT_EQ("kv58", FTPUserName);
  EXPECT_EQ("", FTPPassword);
  EXPECT_EQ("/", FTPRootDir);
}

// What a killed run left: staged MP3s in Temp and staging files of its
// writes (the customer ZIP in Documents, copies in EXPORT). The next start
// removes them, and nothing else.
TEST_F(SetupInfoTest, StartRemovesWhatACrashedRunLeft) {
  fs::create_directory(home_ / "Documents");
  std::string err;
  ASSERT_TRUE(GetSetupInfo(err)) << err;
  fs::create_directories(ZUQTemp + "/sub");
  WriteBytes(ZUQTemp + "/ZUQ1.MP3", "staged");
  WriteBytes(ZUQTemp + "/sub/x.mp3", "staged");
  // A process that is gone: a child that has ended.
  const pid_t gone = ::fork();
  // _exit leaves the child without running exit handlers or flushing the output buffers it shares
  // a copy of with the test. The wait that follows reaps it; until then its process number would
  // still exist.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The staging name carries the number of the process that wrote it, here one that has ended.
  const std::string dead = ".~kv58." + std::to_string(gone) + ".0123abcd";
  const std::string docs = home_ / "Documents";
  WriteBytes(docs + "/" + dead, "half a zip");
  WriteBytes(docs + "/KV-58 Files.zip.~new0badf00d", "half a zip of an earlier version");
  WriteBytes(docs + "/KV-58 Files.zip", "the user's");
  // Contains the staging mark but does not start with it and carries no process number, so it has
  // to survive.
  WriteBytes(docs + "/letter.~kv58.txt", "the user's");
  WriteBytes(ZUQExport + "/" + dead, "half a copy");
  WriteBytes(ZUQExport + "/a.mp3", "a copy");
  WriteBytes(DataDir + "/" + dead, "half a setup file");

  // The second call plays the next start.
  ASSERT_TRUE(GetSetupInfo(err)) << err;
  EXPECT_TRUE(fs::is_directory(ZUQTemp));
  EXPECT_TRUE(fs::is_empty(ZUQTemp));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(docs))
    if (e.is_regular_file()) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"KV-58 Files.zip", "letter.~kv58.txt"}), left);
  EXPECT_FALSE(fs::exists(ZUQExport + "/" + dead));
  EXPECT_TRUE(fs::exists(ZUQExport + "/a.mp3"));
  EXPECT_FALSE(fs::exists(DataDir + "/" + dead));
}

TEST_F(SetupInfoTest, AnUnmakeableDocumentsFolderGivesTheMessageAndNothingMore) {
  std::string err;
  // A plain file where a parent folder would be, so nothing can be created beneath it.
  WriteBytes(home_ / "file", "");
  const std::string documents = home_ / "file/Documents";
  ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  EXPECT_FALSE(GetSetupInfo(err));
  ::unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ("The Documents Directory,\r\n" + documents + "\r\ndoes Not exist!", err);
  // The home folder still holds just that one file, so the failed start created nothing there.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(home_.Path()), fs::directory_iterator()));
  EXPECT_EQ("", ZUQTemp);

  // A Temp folder that cannot be made.
  fs::create_directories(home_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur/Database");
  // A file already has the name Temp, so making the folder fails with EEXIST.
  WriteBytes(home_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur/Database/Temp", "a file");
  EXPECT_FALSE(GetSetupInfo(err));
  EXPECT_EQ("Could not create the Temp Folder!\r\n" +
                std::string(home_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur/Database/Temp") +
                ": " + os::ErrorText(EEXIST),
            err);
}

TEST_F(SetupInfoTest, EraseFolderKeepsWhatLinksPointTo) {
  fs::create_directory(home_ / "Documents");
  std::string err;
  ASSERT_TRUE(GetSetupInfo(err)) << err;
  TempDir outside;
  WriteBytes(outside / "precious.mp3", "keep");
  fs::create_directories(ZUQTemp + "/sub/deeper");
  WriteBytes(ZUQTemp + "/a.mp3", "a");
  WriteBytes(ZUQTemp + "/sub/deeper/b.MP3", "b");
  // One link to a file, deep in the tree, and one to a folder at the top: erasing must remove the
  // links themselves and not follow them.
  fs::create_symlink(outside / "precious.mp3", ZUQTemp + "/sub/link.mp3");
  fs::create_directory_symlink(outside.Path(), ZUQTemp + "/dirlink");
  // A closing slash is accepted, and the folder itself stays.
  EraseFolder(ZUQTemp + "/");
  EXPECT_TRUE(fs::is_directory(ZUQTemp));
  EXPECT_TRUE(fs::is_empty(ZUQTemp));
  EXPECT_EQ("keep", ReadBytes(outside / "precious.mp3"));
  // A folder that does not exist yet is created empty.
  EraseFolder(ZUQTemp + "/new");
  EXPECT_TRUE(fs::is_directory(ZUQTemp + "/new"));
}

}  // namespace
