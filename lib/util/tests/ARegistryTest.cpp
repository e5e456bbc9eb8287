/*
 * Checks the registry kept in ARegistryStore, as seen through TARegistry and the free functions,
 * and its exchange with files in .reg text. SetUp empties the one shared store and imports
 * kFixture, so each test starts from the same keys. A TARegistry works on that store through a
 * root key and a current key; a path with a leading backslash starts from the root, another one
 * from the current key. Failures come back either as false with an error code or as an exception,
 * and the tests fix which call uses which.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/util/ARegistry.h"
#include "platform/os/SafeWrite.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/rtl/Strings.h"
#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A .reg file as the registry editor writes it: UTF-16LE with a byte-order
// mark and CR LF line ends.
std::string Utf16File(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  // Each UTF-16 unit goes out low byte first, so '[' (0x5B) becomes 5B 00.
  for (char16_t c : rtl::Utf8ToUtf16(text)) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  return bytes;
}

// hex(2), hex(5), hex(7) and hex(b) are the .reg forms for expandable string, big-endian DWORD,
// multiple-string and QWORD values. Blob runs over two lines, joined by the backslash at the line
// end. The order matters: Gone is set and then removed by =-, and the Temp key is made and then
// removed by the minus sign before its name.
const char kFixture[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; the values a version probe reads\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
    "\"CurrentMajorVersionNumber\"=dword:0000000a\r\n"
    "\"CurrentVersion\"=\"6.3\"\r\n"
    "\"Quoted \\\"name\\\"\"=\"C:\\\\Windows\\\\ \\\"x\\\"\"\r\n"
    "\"BigEndian\"=hex(5):01,02,03,04\r\n"
    "\"Quad\"=hex(b):08,07,06,05,04,03,02,01\r\n"
    "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Blob\"=hex:00,01,02,\\\r\n"
    "  03,ff\r\n"
    "\"EmptyBlob\"=hex:\r\n"
    "\"Gone\"=\"soon\"\r\n"
    "\"Gone\"=-\r\n"
    "@=\"default\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
    "\"CurrentVersion\"=\"32-bit view\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\ZUQ Vorlix\\Temp]\r\n"
    "[-HKEY_CURRENT_USER\\Software\\ZUQ Vorlix\\Temp]\r\n";

const char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class ARegistryTest : public testing::Test {
 protected:
  // Clearing comes first because the store is shared by the whole process; a key left behind would
  // mix with the fixture.
  void SetUp() override {
    util::ARegistryStore::Instance().Clear();
    util::ImportRegText(Utf16File(kFixture));
  }
  void TearDown() override { util::ARegistryStore::Instance().Clear(); }
  std::string File(const std::string& name) { return dir_ / name; }
  kv58test::TempDir dir_;
};

TEST_F(ARegistryTest, UnitFunctionsOnTheFixture) {
  EXPECT_TRUE(CheckRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "CurrentMajorVersionNumber"));
  EXPECT_TRUE(CheckRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Blob"));
  EXPECT_FALSE(CheckRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Missing"));
  EXPECT_FALSE(CheckRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Gone"));
  try {
    // A missing value gives false, but a missing key raises. The message joins key and value name
    // with nothing in between, hence NoSuchKeyValue.
    CheckRegistryEntry(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", "Value");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ("Requested Value> SOFTWARE\\NoSuchKeyValue\nreturned the following error:\n"
              "The system cannot find the file specified.",
              e.Message());
  }

  // The bytes 01,02,03,04 are taken most significant first: 0x01020304 = 16909060. ReadDWord in
  // the next test gives the same value unswapped, 0x04030201, so the two calls are not
  // interchangeable.
  EXPECT_EQ(16909060, GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "BigEndian").AsInteger());
  EXPECT_EQ(10, GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "CurrentMajorVersionNumber").AsInteger());
  EXPECT_EQ("6.3", GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "CurrentVersion").AsString());
  EXPECT_EQ(0x0102030405060708, GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Quad").AsInt64());
  EXPECT_EQ("%A%", GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Path").AsString());
  // The value holds the strings a and b; the first one is returned.
  EXPECT_EQ("a", GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Multi").AsString());
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 0xFF}),
            VarToBytes(GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Blob")));
  EXPECT_TRUE(GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "").IsEmpty());
  try {
    // Unlike CheckRegistryEntry, which gives false for the same name, reading a missing value
    // raises.
    GetRegistryEntry(HKEY_LOCAL_MACHINE, kVersionKey, "Missing");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ("The configuration registry key could not be read.", e.Message());
  }
  EXPECT_EQ(KEY_WOW64_64KEY, RegistryViewAccessFlag());
  uint32_t v = 0x11223344;
  EndianFlip(v);
  EXPECT_EQ(0x44332211u, v);
}

TEST_F(ARegistryTest, TypedValuesAndTheirErrors) {
  TARegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kVersionKey, false));
  EXPECT_EQ("C:\\Windows\\ \"x\"", reg.ReadString("Quoted \"name\""));
  EXPECT_EQ("default", reg.ReadString(""));
  EXPECT_EQ("%A%", reg.ReadString("Path"));
  // A missing value does not raise here, while ReadDWord on the same name does, as the table below
  // shows.
  EXPECT_EQ("", reg.ReadString("Missing"));
  EXPECT_EQ(0x04030201u, reg.ReadDWord("BigEndian"));  // as stored
  // Each call must raise ERegistryException with exactly this text. A wrong type and a buffer that
  // is too small share one message. The last entry announces 16 MiB plus one byte, far more than
  // its pointer holds, so the size must be refused before anything is copied.
  struct Raises {
    std::function<void()> read;
    const char* text;
  } raises[] = {
      {[&] { reg.ReadString("CurrentMajorVersionNumber"); }, "Invalid data type for 'CurrentMajorVersionNumber'"},
      {[&] { reg.ReadDWord("CurrentVersion"); }, "Invalid data type for 'CurrentVersion'"},
      {[&] { reg.ReadDWord("Missing"); }, "Failed to get data for 'Missing'"},
      {[&] { reg.ReadFloat("Blob"); }, "Invalid data type for 'Blob'"},
      {[&] { reg.ReadQWord("BigEndian"); }, "Invalid data type for 'BigEndian'"},
      {[&] {
         // Blob holds 5 bytes; a buffer of 2 is refused rather than filled in part.
         char small[2];
         reg.ReadBinaryData("Blob", small, 2);
       },
       "Invalid data type for 'Blob'"},
      {[&] { reg.WriteBinaryData("Huge", "", (16 << 20) + 1); }, "Failed to set data for 'Huge'"},
  };
  for (const Raises& r : raises) {
    try {
      r.read();
      ADD_FAILURE() << r.text;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(r.text, e.Message());
    }
  }

  // The leading backslash starts from the root; without it the key would be made below the open
  // CurrentVersion key. CurrentPath reports the path without that backslash.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Kv58", true));
  EXPECT_EQ("SOFTWARE\\Kv58", reg.CurrentPath());
  reg.WriteString("S", "Grüße");
  reg.WriteExpandString("E", "%HOME%");
  reg.WriteDWord("D", 0xDEADBEEF);
  reg.WriteQWord("Q", 0x123456789ABCDEF0);
  reg.WriteBool("B", true);
  reg.WriteFloat("F", 2.5);
  reg.WriteCurrency("C", Currency::FromScaled(12345));
  reg.WriteDateTime("T", 45000.25);
  const uint8_t bytes[] = {9, 8, 7};
  reg.WriteBinaryData("Bin", bytes, 3);
  EXPECT_EQ("Grüße", reg.ReadString("S"));
  // Five characters and the zero make six units of 2 bytes, 12 in all, although the same text
  // takes 7 bytes in UTF-8.
  EXPECT_EQ(12, reg.GetDataSize("S"));  // UTF-16 with its terminating zero
  EXPECT_EQ(rdExpandString, reg.GetDataType("E"));
  EXPECT_EQ("%HOME%", reg.ReadString("E"));
  EXPECT_EQ(0xDEADBEEFu, reg.ReadDWord("D"));
  EXPECT_EQ(0x123456789ABCDEF0u, reg.ReadQWord("Q"));
  EXPECT_TRUE(reg.ReadBool("B"));
  EXPECT_EQ(2.5, reg.ReadFloat("F"));
  EXPECT_EQ(12345, reg.ReadCurrency("C").Value);
  // ReadDate keeps the time of day, the .25, of a value written by WriteDateTime.
  EXPECT_EQ(45000.25, reg.ReadDate("T"));
  uint8_t back[8] = {};
  EXPECT_EQ(3, reg.ReadBinaryData("Bin", back, sizeof back));
  // A missing value gives 0 and leaves the buffer as it was, so back[0] still holds the 9 from the
  // read before.
  EXPECT_EQ(0, reg.ReadBinaryData("Missing", back, sizeof back));
  EXPECT_EQ(9, back[0]);
  // Written DWORDs come back as little-endian ones; unknown numbers as rdNone.
  EXPECT_EQ(4u, RegDataToType(rdDWord));
  EXPECT_EQ(rdLittleEndianDWord, TypeToRegData(4));
  EXPECT_EQ(rdBigEndianDWord, TypeToRegData(RegDataToType(rdBigEndianDWord)));
  EXPECT_EQ(rdQWord, TypeToRegData(RegDataToType(rdQWord)));
  EXPECT_EQ(rdNone, TypeToRegData(99));

  // Names: renaming needs a free new name and data.
  EXPECT_FALSE(reg.RenameValue("S", "d"));  // "D" exists (case ignored)
  EXPECT_EQ("Grüße", reg.ReadString("S"));
  EXPECT_TRUE(reg.RenameValue("S", "S2"));
  EXPECT_FALSE(reg.ValueExists("S"));
  EXPECT_EQ("Grüße", reg.ReadString("s2"));
  // A value of zero length does exist, since it can be deleted once, but it cannot be renamed
  // because it has no data to carry over.
  reg.WriteBinaryData("Empty", bytes, 0);
  EXPECT_FALSE(reg.RenameValue("Empty", "Other"));
  EXPECT_TRUE(reg.DeleteValue("Empty"));
  EXPECT_FALSE(reg.DeleteValue("Empty"));

  // A key opened read-only refuses writes.
  TARegistry readOnly;
  readOnly.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(readOnly.OpenKeyReadOnly("SOFTWARE\\Kv58"));
  EXPECT_EQ(KEY_READ, readOnly.Access());
  // The refusal comes from the access this object opened the key with, not from the key: reg has
  // the same key open and wrote to it above.
  EXPECT_THROW(readOnly.WriteDWord("D", 1), ERegistryException);
  EXPECT_EQ(0xDEADBEEFu, readOnly.ReadDWord("D"));
}

TEST_F(ARegistryTest, KeysPathsViewsAndMoves) {
  // No root key is set here, so the work is done under HKEY_CURRENT_USER.
  TARegistry reg;
  int error = 0;
  EXPECT_FALSE(reg.OpenKey("Software\\Missing", false, error));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
  ASSERT_TRUE(reg.OpenKey("Software", true));
  ASSERT_TRUE(reg.OpenKey("A\\B\\C", true));  // relative to Software
  EXPECT_EQ("Software\\A\\B\\C", reg.CurrentPath());
  ASSERT_TRUE(reg.OpenKey("\\Software\\A", false));
  EXPECT_TRUE(reg.CreateKey("b2"));
  EXPECT_TRUE(reg.CreateKey("B0"));
  TStringList names;
  reg.GetKeyNames(names);
  EXPECT_EQ("B\nB0\nb2\n", names.Text());  // in name order, case ignored
  TRegKeyInfo info;
  ASSERT_TRUE(reg.GetKeyInfo(info));
  EXPECT_EQ(3, info.NumSubKeys);
  EXPECT_TRUE(reg.HasSubKeys());
  EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\a\\b\\c"));
  // A path of 600 levels, built by a lambda called at once so that deep can be const. Too many
  // levels, or a name of 256 characters, one over the registry's limit of 255, make OpenKey return
  // false, but CreateKey raises.
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 600; ++i) p += "\\k";
    return p;
  }();
  EXPECT_FALSE(reg.OpenKey(deep, true, error));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, error);
  EXPECT_FALSE(reg.OpenKey(std::string(256, 'n'), true, error));
  try {
    reg.CreateKey(std::string(256, 'n'));
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    EXPECT_EQ("Failed to create key " + std::string(256, 'n'), e.Message());
  }

  // Moving: values and subkeys go along; a key never moves into itself.
  ASSERT_TRUE(reg.OpenKey("\\Software\\A\\B", false));
  reg.WriteDWord("X", 7);
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  // The third argument asks for the source to be deleted after the copy. Here the target lies
  // inside the source, so that deletion would take the copy with it; the call must leave A in
  // place and make nothing.
  reg.MoveKey("A", "A\\B\\Inside", true);
  EXPECT_TRUE(reg.KeyExists("A"));
  EXPECT_FALSE(reg.KeyExists("A\\B\\Inside"));
  reg.MoveKey("A", "Moved", true);
  EXPECT_FALSE(reg.KeyExists("A"));
  EXPECT_TRUE(reg.KeyExists("Moved\\B\\C"));
  ASSERT_TRUE(reg.OpenKey("Moved\\B", false));
  EXPECT_EQ(7u, reg.ReadDWord("X"));

  // A key deleted under an open handle.
  TARegistry other;
  ASSERT_TRUE(other.DeleteKey("\\Software\\Moved"));
  // reg still has Moved\B open, but that key is now deleted: looking up a value gives false, and
  // opening a subkey reports ERROR_KEY_DELETED, not ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(reg.ValueExists("X"));
  EXPECT_FALSE(reg.OpenKey("C", false, error));
  EXPECT_EQ(ERROR_KEY_DELETED, error);
  EXPECT_FALSE(other.DeleteKey("\\"));  // a root key stays

  // The 32-bit view reads the redirected key.
  TARegistry view32(KEY_READ | KEY_WOW64_32KEY);
  view32.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(view32.OpenKeyReadOnly(kVersionKey));
  EXPECT_EQ("32-bit view", view32.ReadString("CurrentVersion"));
  // The redirection stays hidden: CurrentPath gives the path that was asked for, without
  // Wow6432Node.
  EXPECT_EQ(kVersionKey, view32.CurrentPath());

  EXPECT_FALSE(reg.RegistryConnect("\\\\server"));
  EXPECT_EQ(ERROR_BAD_NETPATH, reg.LastError());
  EXPECT_EQ("The network path was not found.", util::WinErrorText(reg.LastError()));
  EXPECT_FALSE(TARegistry().KeyExists("\\Software\\ZUQ Vorlix\\Temp"));  // deleted by the fixture
}

TEST_F(ARegistryTest, HiveFilesSaveRestoreLoadAndDamagedInput) {
  TARegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.SaveKey("\\SOFTWARE\\Microsoft", File("ms.reg")));
  const std::string saved = os::LoadFileBytes(File("ms.reg"));
  ASSERT_EQ("\xFF\xFE", saved.substr(0, 2));
  const std::string before = util::ExportRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft");
  EXPECT_NE(std::string::npos, before.find("\"BigEndian\"=hex(5):01,02,03,04\r\n"));
  EXPECT_NE(std::string::npos, before.find("\"Quoted \\\"name\\\"\"=\"C:\\\\Windows\\\\ \\\"x\\\"\"\r\n"));

  // Restored under another key, the tree is the same.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Copy", true));
  // Old is not in the saved file, so its absence afterwards shows that restoring replaces the
  // key's content and does not merge into it.
  reg.WriteDWord("Old", 1);
  ASSERT_TRUE(reg.RestoreKey("\\SOFTWARE\\Copy", File("ms.reg")));
  EXPECT_FALSE(reg.ValueExists("Old"));
  std::string copy = util::ExportRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Copy");
  // Exported text carries the full path in each key header, so the new path is turned back into
  // the old one before comparing.
  EXPECT_EQ(before, StringReplace(copy, "SOFTWARE\\Copy", "SOFTWARE\\Microsoft", rfReplaceAll));

  // Loading mounts a new key under HKLM or HKU only, once.
  TARegistry hives;
  hives.SetRootKey(HKEY_USERS);
  ASSERT_TRUE(hives.LoadKey("Mounted", File("ms.reg")));
  EXPECT_TRUE(hives.KeyExists("\\Mounted\\Windows NT\\CurrentVersion"));
  EXPECT_FALSE(hives.LoadKey("Mounted", File("ms.reg")));
  EXPECT_TRUE(hives.UnLoadKey("Mounted"));
  EXPECT_FALSE(hives.KeyExists("\\Mounted"));
  EXPECT_FALSE(hives.UnLoadKey("Mounted"));
  TARegistry user;
  EXPECT_FALSE(user.LoadKey("Mounted", File("ms.reg")));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, user.LastError());

  // Damaged files: a clear error naming the line, nothing changed.
  struct Case {
    // error is a piece of the expected message, not the whole. In the case with 1200 letters k no
    // backslash separates them from HKEY_CURRENT_USER, so the whole word is taken for an unknown
    // root key. The DWORD case has nine hexadecimal digits where eight fit.
    std::string text, error;
  } cases[] = {
      {"REGEDIT5\r\n", "line 1: the file does not start with"},
      {"REGEDIT4\n[HKEY_NOWHERE\\X]\n", "line 2: \"HKEY_NOWHERE\\X\" does not start with a root key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:01,zz\n", "line 3: \"zz\" is not a hexadecimal byte"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"open\n", "line 3: a quotation mark is missing"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:123456789\n", "line 3: \"123456789\" is not a DWORD"},
      {"REGEDIT4\n\"a\"=\"b\"\n", "line 2: a value outside a key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER" + std::string(600 * 2, 'k') + "]\n", "does not start with a root key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER" + [] {
         std::string p;
         for (int i = 0; i < 600; ++i) p += "\\k";
         return p;
       }() + "]\n",
       "line 2: the key path is too deep"},
      {"", "the file is empty"},
  };
  for (const Case& c : cases) {
    try {
      util::ImportRegText(c.text);
      ADD_FAILURE() << c.error;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.error)) << e.Message();
    }
  }
  EXPECT_FALSE(TARegistry().KeyExists("\\X"));
  os::SaveBytesToFileSafely(File("bad.reg"), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\S]\n\"a\"=hex:1,2,3,4,x\n");
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Copy", false));
  EXPECT_FALSE(reg.RestoreKey("\\SOFTWARE\\Copy", File("bad.reg")));
  EXPECT_EQ(ERROR_BADDB, reg.LastError());
  EXPECT_EQ(copy, util::ExportRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Copy"));
  // If the key could not be opened, the 0 makes the check fail without a read on the wrong key.
  EXPECT_EQ(10u, reg.OpenKey("Windows NT\\CurrentVersion", false) ? reg.ReadDWord("CurrentMajorVersionNumber") : 0);
  // Too large to be a hive file: refused before it is read.
  {
    std::ofstream(File("huge.reg")).close();
    fs::resize_file(File("huge.reg"), 65u << 20);
  }
  EXPECT_FALSE(hives.LoadKey("Huge", File("huge.reg")));
  EXPECT_EQ(ERROR_BADDB, hives.LastError());
  EXPECT_FALSE(hives.LoadKey("None", File("missing.reg")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, hives.LastError());

  // ReplaceKey keeps a backup of what it replaced.
  ASSERT_TRUE(reg.ReplaceKey("\\SOFTWARE\\Copy", File("ms.reg"), File("backup.reg")));
  EXPECT_TRUE(fs::exists(File("backup.reg")));
}

// Binary data is wrapped over lines ending in a backslash; a value name
// holding '=' and '"' must not stop the next line being read as their
// continuation (found by fuzzing: the export did not import again).
TEST_F(ARegistryTest, WrappedBinaryValuesWithAnyNameImportAsExported) {
  TARegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Wrapped", true));
  std::string data(100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  for (const std::string name : {"Name=", "a=\"b", "plain", "\\=\""}) reg.WriteBinaryData(name, data.data(), 100);
  const std::string exported = util::ExportRegText(HKEY_CURRENT_USER, "Software\\Wrapped");
  // Unless a line was really wrapped, the round trip below would prove nothing about
  // continuations.
  ASSERT_NE(std::string::npos, exported.find("\\\r\n  ")) << exported;
  ASSERT_TRUE(reg.DeleteKey("\\Software\\Wrapped"));
  util::ImportRegText(exported);
  EXPECT_EQ(exported, util::ExportRegText(HKEY_CURRENT_USER, "Software\\Wrapped"));
}

TEST_F(ARegistryTest, SearchByNamesGoesDepthFirstAndCanBeCancelled) {
  TARegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE", false));
  std::string value, path;
  // The last argument asks for a whole-name match: with false, version finds CurrentVersion; with
  // true, the same text finds nothing further down. Case is ignored either way.
  ASSERT_TRUE(reg.FindFirst("version", rsKeys, value, path, false));
  EXPECT_EQ("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", path);
  EXPECT_EQ("", value);
  // FindNext takes path before value, the reverse of FindFirst; both are strings, so swapping them
  // would still compile. It goes on from the last hit with the same search text.
  ASSERT_TRUE(reg.FindNext(path, value));
  EXPECT_EQ("\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion", path);
  EXPECT_FALSE(reg.FindNext(path, value));

  ASSERT_TRUE(reg.FindFirst("currentversion", rsValues, value, path, true));
  EXPECT_EQ("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", path);
  EXPECT_EQ("CurrentVersion", value);
  EXPECT_FALSE(reg.FindFirst("version", rsKeys, value, path, true));

  // From a key deeper down the search goes on after it.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Microsoft", false));
  ASSERT_TRUE(reg.FindFirst("CurrentVersion", rsKeys, value, path, true));
  EXPECT_EQ("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", path);
  // This hit lies outside SOFTWARE\Microsoft, so the open key sets where the search begins, not
  // where it ends.
  ASSERT_TRUE(reg.FindNext(path, value));
  EXPECT_EQ("\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion", path);

  // The hook is not handed to reg; constructing it is enough for the search to reach it. The
  // search processes pending events while it runs, and CancelSearch called from there ends it at
  // once: FindFirst gives false after one such call.
  struct CancellingHook : rtl::ScriptedUserHook {
    TARegistry* reg = nullptr;
    void ProcessPendingEvents() override {
      ScriptedUserHook::ProcessPendingEvents();
      reg->CancelSearch();
    }
  } hook;
  hook.reg = &reg;
  EXPECT_FALSE(reg.FindFirst("CurrentVersion", rsKeys, value, path, true));
  EXPECT_EQ(1, hook.PendingEventCalls);
}

}  // namespace
