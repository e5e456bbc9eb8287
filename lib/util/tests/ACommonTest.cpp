/*
 * Tests the file, dataset and string helpers against real files in scratch folders, with cp, cmp
 * and find as independent judges where they can do the same job. The search and erase tests share
 * MakeTree, whose links and odd names are the traps. The erase tests also depend on two globals,
 * ProgDir and the user hook, which are set and put back around them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "lib/util/ACommon.h"
#include "lib/util/tests/UtilTestSupport.h"
#include "platform/data/Fields.h"
#include "platform/rtl/UserHook.h"

namespace {

using utiltest::Quote;
using utiltest::ReadBytes;
using utiltest::RunCommand;
using utiltest::TempDir;
using utiltest::WriteBytes;
namespace fs = std::filesystem;

// Makes repeatable test bytes. The product alone would repeat every 256 bytes; the shifted index
// changes the values from one 512-byte stretch to the next, so offset 0 holds 0 and offset 512
// holds 0 ^ 1 = 1. The whole pattern repeats after 128 KiB.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}

// Returns 0 when cmp finds the two files identical, and something else when they differ or cannot
// be read.
int Cmp(const std::string& a, const std::string& b) {
  int status = 0;
  RunCommand("cmp -s " + Quote(a) + " " + Quote(b), &status);
  return status;
}

TEST(FileCopyTest, VerifiedCopyOverAnotherFileMatchesCmp) {
  TempDir dir;
  // The 17 extra bytes leave a partial piece at the end, which a copy loop that counts whole
  // chunks would drop.
  WriteBytes(dir / "src", Pattern(3 * 1024 * 1024 + 17));  // several chunks
  WriteBytes(dir / "dst", "old and shorter");
  // Starts non-empty to prove that a successful copy clears the message.
  std::string err = "stale";
  EXPECT_EQ(0, FileCopy(dir / "src", dir / "dst", false, false, true, true, err));
  EXPECT_EQ("", err);
  EXPECT_EQ(0, Cmp(dir / "src", dir / "dst"));
  // cp makes the same bytes.
  RunCommand("cp " + Quote(dir / "src") + " " + Quote(dir / "bycp"));
  EXPECT_EQ(0, Cmp(dir / "bycp", dir / "dst"));
}

TEST(FileCopyTest, OntoItselfIsRefusedAndLeavesTheFile) {
  TempDir dir;
  const std::string content = Pattern(5000);
  WriteBytes(dir / "a.mp3", content);
  fs::create_symlink(dir / "a.mp3", dir / "link.mp3");
  fs::create_hard_link(dir / "a.mp3", dir / "hard.mp3");
  // Four spellings of one file: the same name, a symbolic link, a hard link and a path with "/./".
  // Comparing names would catch just the first, and opening any of the others for writing could
  // empty the source, so the content is read again after each attempt.
  for (const std::string& dest : {dir / "a.mp3", dir / "link.mp3", dir / "hard.mp3", dir.Path() + "/./a.mp3"}) {
    std::string err;
    EXPECT_EQ(-5, FileCopy(dir / "a.mp3", dest, false, false, true, true, err)) << dest;
    EXPECT_EQ("Error, cannot\r\ncopy file!", err);
    EXPECT_EQ(content, ReadBytes(dir / "a.mp3"));
  }
}

TEST(FileCopyTest, ErrorCodesAndUpperCasedNames) {
  TempDir dir;
  std::string err;
  EXPECT_EQ(-1, FileCopy(dir / "missing", dir / "x", false, false, false, false, err));
  EXPECT_EQ("Error, source file\r\ndoes not exist!", err);
  WriteBytes(dir / "song.mp3", "abc");
  // The source exists here, so the code tells a destination that cannot be created (-4) from a
  // missing source (-1).
  EXPECT_EQ(-4, FileCopy(dir / "song.mp3", dir / "no/such/dir/x", false, false, false, false, err));
  EXPECT_EQ("Error, cannot create\r\ndest file stream!", err);

  // The name part is upper-cased, and verification compares the file that
  // was written, not the name passed.
  fs::create_directory(dir / "out");
  // The second of the four flags upper-cases the name part: zuq1.mp3 is written as ZUQ1.MP3, while
  // the folder "out" keeps its case.
  EXPECT_EQ(0, FileCopy(dir / "song.mp3", dir / "out/zuq1.mp3", false, true, true, true, err));
  EXPECT_TRUE(fs::exists(dir / "out/ZUQ1.MP3"));
  EXPECT_FALSE(fs::exists(dir / "out/zuq1.mp3"));
  // With PathAllCaps the folder is upper-cased too; here it does not exist.
  EXPECT_EQ(-4, FileCopy(dir / "song.mp3", dir / "out/b.mp3", true, false, false, false, err));
}

TEST(FileCompareTest, CodesForSizesAndBytes) {
  TempDir dir;
  std::string a = Pattern(2 * 1024 * 1024 + 5), b = a;
  // Flips one bit in the last but one byte. The sizes stay equal and the difference lies beyond
  // the first two MiB, so the comparison must read on to the final few bytes to find it.
  b[b.size() - 2] ^= 1;
  WriteBytes(dir / "a", a);
  WriteBytes(dir / "b", b);
  WriteBytes(dir / "c", "short");
  std::string err;
  EXPECT_EQ(-9, FileCompare(dir / "a", dir / "b", true, err));
  EXPECT_EQ("Error, files\r\ndifferent!", err);
  // The same differing pair passes when the third argument is false: contents are then not
  // compared.
  EXPECT_EQ(0, FileCompare(dir / "a", dir / "b", false, err));
  EXPECT_EQ(-8, FileCompare(dir / "a", dir / "c", true, err));
  EXPECT_EQ(-1, FileCompare(dir / "x", dir / "a", true, err));
  EXPECT_EQ(-2, FileCompare(dir / "a", dir / "x", true, err));
  EXPECT_EQ("Error, seconds file\r\ndoes not exist!", err);
  EXPECT_EQ(0, FileCompare(dir / "a", dir / "a", true, err));
}

// A tree with mixed-case names, subfolders that do not match "*.mp3", a link
// to a folder outside (must not be followed) and a link loop.
void MakeTree(const TempDir& dir, const std::string& outside) {
  // The folder pop.mp3 fits the mask by name, so a search must tell files from folders by type.
  // The folder "empty" holds nothing but still belongs in the folder list.
  fs::create_directories(dir / "music/Rock/Old");
  fs::create_directories(dir / "music/pop.mp3");
  fs::create_directories(dir / "music/empty");
  for (const char* name : {"music/a.mp3", "music/B.MP3", "music/readme", "music/Rock/c.Mp3", "music/Rock/Old/d.mp3",
                           "music/pop.mp3/e.mp3", "music/.hidden.mp3", "music/Rock/noext"})
    WriteBytes(dir / name, name);
  // This link has a matching name, so it is listed as a file, but x.mp3 behind it must not turn
  // up.
  fs::create_directory_symlink(outside, dir / "music/outside.mp3");
  // Points back to the top of the tree: a search that followed it would go round in circles.
  fs::create_directory_symlink(dir / "music", dir / "music/Rock/loop");
}

TEST(FindAllFilesTest, BreadthFirstSearchAgreesWithFind) {
  TempDir dir, outside;
  WriteBytes(outside / "x.mp3", "x");
  MakeTree(dir, outside.Path());
  TClientDataSet mdb;
  // The search fills a dataset with these two definitions; the one further down differs in the
  // size of NAME, 100 instead of 1024, and stays empty.
  mdb.FieldDefs().Add("NAME", ftString, 1024);
  mdb.FieldDefs().Add("PATH", ftBoolean);
  FindAllFilesMDB(mdb, dir / "music/*.mp3", true);
  std::set<std::string> files, folders;
  for (mdb.First(); !mdb.Eof(); mdb.Next())
    (mdb.FieldByName("PATH")->AsBoolean() ? folders : files).insert(mdb.FieldByName("NAME")->AsString());
  // find -iname lists the same files (links are not followed; a link itself
  // counts as a file when its name matches).
  std::set<std::string> expected;
  // Leaving out directories by type keeps symbolic links in the output, so outside.mp3 is expected
  // among the files.
  std::string out = RunCommand("find " + Quote(dir / "music") + " -iname '*.mp3' ! -type d");
  // Takes one name per line and stops when no line break is left. This works because no name in
  // the tree contains a line break.
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
    expected.insert(out.substr(pos, end - pos));
  EXPECT_EQ(expected, files);
  EXPECT_EQ(1u, files.count(dir / "music/outside.mp3"));
  EXPECT_EQ(0u, files.count(dir / "music/outside.mp3/x.mp3"));
  // Folders are recorded whether or not they match the mask, but neither link to a folder is among
  // them.
  EXPECT_EQ((std::set<std::string>{dir / "music", dir / "music/Rock", dir / "music/Rock/Old", dir / "music/pop.mp3",
                                   dir / "music/empty"}),
            folders);
  // Breadth-first order puts the starting folder in the first record.
  mdb.First();
  EXPECT_EQ(dir / "music", mdb.FieldByName("NAME")->AsString());

  // A dataset of other fields is left alone.
  TClientDataSet other;
  other.FieldDefs().Add("NAME", ftString, 100);
  other.FieldDefs().Add("PATH", ftBoolean);
  other.CreateDataSet();
  FindAllFilesMDB(other, dir / "music/*.mp3", true);
  EXPECT_EQ(0, other.RecordCount());
}

TEST(FindAllFilesTest, FolderNumbersAndPositions) {
  TempDir dir, outside;
  MakeTree(dir, outside.Path());
  int count = 0;
  auto cds = FindAllFiles(dir / "music/*.*", count, true);
  ASSERT_TRUE(cds);
  std::set<int> folderIndexes;
  for (cds->First(); !cds->Eof(); cds->Next()) {
    const bool path = cds->FieldByName("PATH")->AsBoolean();
    // LOCINDEX is 0 for folders and for no file, so it tells the two apart just as PATH does.
    EXPECT_EQ(path, cds->FieldByName("LOCINDEX")->AsInteger() == 0);
    if (path) {
      // The insertion reports false for a number already seen, so two folders sharing an INDEX
      // fail the test.
      EXPECT_TRUE(folderIndexes.insert(cds->FieldByName("INDEX")->AsInteger()).second);
    }
  }
  EXPECT_EQ(5u, folderIndexes.size());  // music, Rock, Old, pop.mp3, empty
  // The count handed back is the highest folder number, not the number of records.
  EXPECT_EQ(*folderIndexes.rbegin(), count);
  // A missing folder gives a null result and also resets the count left by the search before.
  EXPECT_FALSE(FindAllFiles(dir / "nothing/*.*", count, true));
  EXPECT_EQ(0, count);
}

// Plays a user who aborts in the middle of the work: the first two calls do nothing and the third
// sets AbortFunc.
class AbortingHook : public rtl::UserHook {
 public:
  void ProcessPendingEvents() override {
    if (++calls_ == 3) AbortFunc = true;
  }

 private:
  int calls_ = 0;
};

// EraseFiles refuses to work while ProgDir is empty, so each test gets a scratch folder for it.
// TearDown clears the global before prog_ is destroyed, so no later test sees a folder that is
// gone.
class EraseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ProgDir = prog_.Path(); }
  void TearDown() override { ProgDir.clear(); }
  TempDir prog_;
};

TEST_F(EraseFilesTest, ErasesTheTreeButNeverWhatLinksPointTo) {
  TempDir dir, outside;
  WriteBytes(outside / "keep.mp3", "keep");
  MakeTree(dir, outside.Path());
  fs::create_symlink(outside / "keep.mp3", dir / "music/Rock/keep-link");
  TStringList masks;
  masks.Add(dir / "music/*.*");
  // Starts at a value that is no percentage, so the final 100 must have come from the callback.
  int group = -1;
  ASSERT_TRUE(EraseFiles(masks, [&](int percent) { group = percent; }, [](int) {}, true, nullptr));
  EXPECT_TRUE(fs::is_directory(dir / "music"));
  // The mask "*.*" also takes names without a dot, such as readme and noext, and the emptied
  // subfolders go too; the starting folder itself stays.
  EXPECT_TRUE(fs::is_empty(dir / "music"));
  EXPECT_EQ("keep", ReadBytes(outside / "keep.mp3"));
  EXPECT_EQ(100, group);
}

TEST_F(EraseFilesTest, WithoutSubfoldersOnlyTheFolderItself) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  WriteBytes(dir / "a.mp3", "a");
  WriteBytes(dir / "b.txt", "b");
  WriteBytes(dir / "sub/c.mp3", "c");
  TStringList masks;
  // The mask is in upper case and the file in lower case: matching ignores case.
  masks.Add(dir / "*.MP3");
  ASSERT_TRUE(EraseFiles(masks, nullptr, nullptr, false, nullptr));
  EXPECT_FALSE(fs::exists(dir / "a.mp3"));
  EXPECT_TRUE(fs::exists(dir / "b.txt"));
  EXPECT_TRUE(fs::exists(dir / "sub/c.mp3"));
}

TEST_F(EraseFilesTest, RefusesUnsafeMasksAndStopsOnAbort) {
  TempDir dir;
  WriteBytes(dir / "a", "a");
  // Enough "../" to climb from the scratch folder, however deep, to the root.
  std::string up;
  for (char c : dir.Path())
    if (c == '/') up += "../";
  for (const std::string& mask : {std::string("*.*"), std::string("/*.*"), std::string("//*"), dir / (up + "*")}) {
    TStringList masks;
    masks.Add(mask);
    EXPECT_FALSE(EraseFiles(masks, nullptr, nullptr, true, nullptr)) << mask;
  }
  TStringList masks;
  masks.Add(dir / "*.*");
  // With ProgDir empty even a well-formed mask is refused, and the file must still be there.
  ProgDir.clear();
  EXPECT_FALSE(EraseFiles(masks, nullptr, nullptr, true, nullptr));
  EXPECT_TRUE(fs::exists(dir / "a"));

  ProgDir = prog_.Path();
  // Ten files join "a" from above, so eleven are present before the aborted run.
  for (int i = 0; i < 10; ++i) WriteBytes(dir / ("f" + std::to_string(i)), "x");
  AbortingHook hook;
  rtl::SetUserHook(&hook);
  EXPECT_FALSE(EraseFiles(masks, nullptr, nullptr, true, nullptr));
  // The hook is a local object, so the global pointer to it must be dropped before the test
  // returns.
  rtl::SetUserHook(nullptr);
  const auto left = std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator());
  EXPECT_GT(left, 0);  // stopped after a deleted file
  // Fewer than eleven left means that at least one file was deleted before the abort took effect.
  EXPECT_LT(left, 11);
}

TEST(SmallRoutinesTest, Table) {
  // `neg` permits a leading minus and `ds` a leading dollar sign; a sign that is not permitted
  // gives an empty result, as does a number made of zeros alone. With both, the dollar sign comes
  // first: "$-01" becomes "$-1".
  struct Strip {
    const char* in;
    bool neg, ds;
    const char* out;
  };
  for (const Strip& s : {Strip{"00042", false, false, "42"}, Strip{"000", false, false, ""},
                         Strip{"", true, true, ""}, Strip{"-", true, true, ""}, Strip{"-007", true, false, "-7"},
                         Strip{"-007", false, false, ""}, Strip{"$00FF", false, true, "$FF"},
                         Strip{"$00FF", false, false, ""}, Strip{"$-01", true, true, "$-1"}})
    EXPECT_EQ(s.out, StripLZ(s.in, s.neg, s.ds)) << s.in;

  // One optional dollar sign, then at least one hex digit in either case; signs, blanks and the 0x
  // prefix are refused.
  for (const char* yes : {"000", "$1F", "aBc", "0", "$0"}) EXPECT_TRUE(IsHex(yes)) << yes;
  for (const char* no : {"", "$", "-5", "-abc", "0x1F", "12G", " 1"}) EXPECT_FALSE(IsHex(no)) << no;

  std::int32_t v = 7;
  EXPECT_TRUE(HexToInt("$1F", v));
  EXPECT_EQ(31, v);
  // All 32 bits may be used, so FFFFFFFF is taken as the bit pattern of -1. Leading zeros do not
  // count towards the limit: the sixteen digits below still fit.
  EXPECT_TRUE(HexToInt("FFFFFFFF", v));
  EXPECT_EQ(-1, v);
  EXPECT_TRUE(HexToInt("0000000012345678", v));
  EXPECT_EQ(0x12345678, v);
  EXPECT_FALSE(HexToInt("100000000", v));  // needs 33 bits
  // A failed conversion sets the result to 0 instead of leaving the earlier value.
  EXPECT_EQ(0, v);
  EXPECT_FALSE(HexToInt("-5", v));

  EXPECT_TRUE(IsValid("KV-58 (1) ~a_b@c.d!#$%&+=^"));
  for (const char* no : {"", "a/b", "Grüße", "a*b", "a\"b"}) EXPECT_FALSE(IsValid(no)) << no;
  // The explicit length keeps the NUL inside the string; without it the text would end after "a".
  EXPECT_FALSE(IsValid(std::string("a\0b", 3)));

  EXPECT_EQ("   42", IntToAnsiStr(42, 5));
  EXPECT_EQ("-42", IntToAnsiStr(-42, 0));
  // The width is a minimum, filled with blanks on the left: a longer number is never cut.
  EXPECT_EQ("12345", IntToAnsiStr(12345, 3));
  // The root alone becomes empty, as its one slash counts as trailing.
  EXPECT_EQ("", RemoveTrailingPathDelimiters("/"));
  EXPECT_EQ("/a", RemoveTrailingPathDelimiters("/a//"));
  EXPECT_EQ("/a", SED("/a/"));

  std::int32_t i = 0;
  std::uint32_t u = 0;
  ByteToInt(200, i);
  EXPECT_EQ(200, i);
  IntToDWord(-1, u);
  EXPECT_EQ(0xFFFFFFFFu, u);
  // The bits are kept and the sign is not: 0x80000000 becomes the lowest 32-bit integer.
  DWordToInt(0x80000000u, i);
  EXPECT_EQ(INT32_MIN, i);
}

TEST(ClientDataSetHelpersTest, SaveLoadEmpty) {
  TempDir dir;
  TClientDataSet mdb;
  mdb.FieldDefs().Add("NAME", ftString, 1024);
  OpenMDB(mdb);
  mdb.AppendRecord({Variant("one")});
  ASSERT_TRUE(SaveMDB(mdb, dir / "x.xml"));
  CloseMDB(mdb);
  // The dataset was closed after saving, so the one record counted next has come from the file.
  OpenLoadMDB(mdb, dir / "x.xml");
  EXPECT_EQ(1, mdb.RecordCount());
  // With true as the last argument the saved file is deleted along with the records.
  EXPECT_TRUE(EmptyMDB(mdb, dir / "x.xml", true));
  EXPECT_EQ(0, mdb.RecordCount());
  EXPECT_FALSE(fs::exists(dir / "x.xml"));
  std::string err;
  EXPECT_FALSE(SaveMDB(mdb, dir / "no/such/x.xml", &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
