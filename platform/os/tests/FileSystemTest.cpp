/*
 * Exercises the file system calls against real files in a temporary folder: mask matching,
 * searches, dates, stat, folders, renames, paths, copies and temporary files. The calls report
 * failure in different ways, and the tests pin down which: an error code as the result, false or
 * -1, or an exception. Text helpers set up and read back the contents, so that a check does not
 * rest only on the call under test. The copy test also sets a process-wide fault rule and has to
 * clear it before going on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/rtl/Wildcard.h"

#include <cmath>
#include <set>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/os/KnownFolders.h"
#include "platform/os/tests/TestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Case is ignored, and a final ".*" also matches a name without a dot, so "hold.*" takes "hold"
// but not "holdx". A "?" stands for exactly one character, even one of several bytes such as "Ä",
// and does not match an empty name.
TEST(MaskTest, MatchesAsTheClassLibrarySearchesDo) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"README", "*.*", true},        {".hidden", "*.*", true},      {"ZUQ1.MP3", "*.mp3", true},
      {"a.mp3.bak", "*.mp3", false},  {"x.mp3", "?.MP3", true},      {"xy.mp3", "?.mp3", false},
      {"Hold1.mp3", "hold?.*", true}, {"hold", "hold.*", true},      {"hold.txt", "hold.*", true},
      {"holdx", "hold.*", false},     {"abc", "a*c", true},          {"abcd", "a*c", false},
      {"aXbXc", "a*b*c", true},       {"Ärger.mp3", "?rger.mp3", true}, {"mp3s1.orv", "MP3S?.ORV", true},
      {"", "?", false},               {"anything", "*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.matches, ::MatchesMask(c.name, c.mask)) << c.name << " vs " << c.mask;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class FileSystemTest : public ::testing::Test {
 protected:
  ostest::TempDir dir_;
};

TEST_F(FileSystemTest, FindListsMatchingEntriesWithTheirAttributes) {
  ostest::WriteText(dir_ / "A.MP3", "12345");
  ostest::WriteText(dir_ / "b.mp3", "");
  ostest::WriteText(dir_ / ".c.mp3", "x");
  ostest::WriteText(dir_ / "notes.txt", "x");
  ::chmod((dir_ / "b.mp3").c_str(), 0444);
  ASSERT_TRUE(CreateDir(dir_ / "sub.mp3"));
  // The link points at a folder, so a search that followed it would report faDirectory instead of
  // faArchive.
  ASSERT_EQ(0, ::symlink("/", (dir_ / "root.mp3").c_str()));

  // Runs a whole search, where 0 means an entry was found, and checks the attributes of the known
  // names on the way. The names go into a set because a folder gives its entries in no fixed
  // order.
  auto list = [&](const std::string& mask, int attr) -> std::set<std::string> {
    std::set<std::string> found;
    TSearchRec rec;
    for (int r = FindFirst(dir_ / mask, attr, rec); r == 0; r = FindNext(rec)) {
      found.insert(rec.Name);
      if (rec.Name == "A.MP3") {
        EXPECT_EQ(5, rec.Size);
        EXPECT_EQ(faArchive, rec.Attr);
        double age = 0;
        EXPECT_TRUE(FileAge(dir_ / "A.MP3", age));
        EXPECT_DOUBLE_EQ(age, rec.Time);
      }
      if (rec.Name == "b.mp3") {
        EXPECT_EQ(faArchive | faReadOnly, rec.Attr);
      }
      if (rec.Name == ".c.mp3") {
        EXPECT_EQ(faArchive | faHidden, rec.Attr);
      }
      if (rec.Name == "sub.mp3") {
        EXPECT_EQ(faDirectory, rec.Attr);
      }
      if (rec.Name == "root.mp3") {
        EXPECT_EQ(faArchive, rec.Attr);  // a link is never followed
      }
    }
    FindClose(rec);
    return found;
  };
  // The attribute argument adds to the plain files rather than filtering them: with 0 the
  // read-only b.mp3 is still listed, while the hidden file and the folder are left out. Below,
  // faDirectory brings in sub.mp3 but still not .c.mp3.
  EXPECT_EQ((std::set<std::string>{"A.MP3", "b.mp3", "root.mp3"}), list("*.mp3", 0));
  EXPECT_EQ((std::set<std::string>{"A.MP3", "b.mp3", "root.mp3", ".c.mp3", "sub.mp3"}), list("*.mp3", faAnyFile));
  EXPECT_EQ((std::set<std::string>{"A.MP3", "b.mp3", "root.mp3", "notes.txt", "sub.mp3"}), list("*.*", faDirectory));
  TSearchRec rec;
  // No match and a missing folder give the same result, ENOENT, returned directly and not only
  // through errno.
  EXPECT_EQ(ENOENT, FindFirst(dir_ / "*.wav", faAnyFile, rec));
  EXPECT_EQ(ENOENT, FindFirst(dir_ / "missing/*.*", faAnyFile, rec));
}

TEST_F(FileSystemTest, ExistenceSizeAndDates) {
  const std::string file = dir_ / "f.dat";
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(-1, FileSize(file));
  ostest::WriteText(file, "abc");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir_.Path()));
  EXPECT_TRUE(DirectoryExists(dir_.Path()));
  EXPECT_FALSE(DirectoryExists(file));
  // A path that goes through a plain file counts as not existing.
  EXPECT_FALSE(FileExists(file + "/below"));
  EXPECT_EQ(3, FileSize(file));

  // 2024-02-29 13:45:30.250, local time.
  const double when = 45351 + (13 * 3600 + 45 * 60 + 30.25) / 86400.0;
  ASSERT_EQ(0, FileSetDate(file, when));
  double age = 0;
  ASSERT_TRUE(FileAge(file, age));
  // Half a millisecond is allowed, so the quarter second has to survive the trip through the
  // file's time stamp.
  EXPECT_NEAR(when, age, 0.0005 / 86400);
  struct tm t {};
  time_t seconds = DateTimeToUnix(when);
  ::localtime_r(&seconds, &t);
  EXPECT_EQ(2024 - 1900, t.tm_year);
  EXPECT_EQ(1, t.tm_mon);
  EXPECT_EQ(29, t.tm_mday);
  EXPECT_EQ(13, t.tm_hour);
  // Day 36526 is 2000-01-01 and 06:00 is a quarter of a day, hence 36526.25. The month stays 0,
  // which is January, and tm_isdst of -1 lets mktime work out daylight saving time itself.
  struct tm y2k {};
  y2k.tm_year = 100;
  y2k.tm_mday = 1;
  y2k.tm_hour = 6;
  y2k.tm_isdst = -1;
  EXPECT_DOUBLE_EQ(36526.25, UnixToDateTime(std::mktime(&y2k)));
  EXPECT_FALSE(FileAge(dir_ / "missing", age));
}

// The commit paths' stat: what stat(2) says of type, size and identity, of
// a descriptor and of a path, and an error for a missing path.
TEST_F(FileSystemTest, StatWithoutTimesAgreesWithStat) {
  const std::string file = dir_ / "s.dat";
  ostest::WriteText(file, "12345");
  struct stat want {}, byPath {}, byFd {};
  ASSERT_EQ(0, ::stat(file.c_str(), &want));
  ASSERT_EQ(0, os::StatWithoutTimes(file, byPath));
  os::File handle(file, os::Access::Read, os::Share::DenyNone);
  ASSERT_EQ(0, os::StatWithoutTimes(handle.Descriptor(), byFd));
  for (const struct stat* got : {&byPath, &byFd}) {
    EXPECT_EQ(want.st_mode, got->st_mode);
    EXPECT_EQ(5, got->st_size);
    EXPECT_EQ(want.st_dev, got->st_dev);
    EXPECT_EQ(want.st_ino, got->st_ino);
  }
  struct stat folder {};
  ASSERT_EQ(0, os::StatWithoutTimes(dir_.Path(), folder));
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  // Unlike FindFirst, this call returns -1 and leaves the reason in errno.
  EXPECT_EQ(-1, os::StatWithoutTimes(dir_ / "missing", folder));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileSystemTest, FoldersRenamesAndDeletes) {
  // Missing parents are created and a trailing slash is accepted. A folder that is already there
  // is a success here, but a failure for CreateDir below.
  EXPECT_TRUE(ForceDirectories(dir_ / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(dir_ / "a/b/c"));
  EXPECT_TRUE(ForceDirectories(dir_ / "a/b"));
  ostest::WriteText(dir_ / "a/file", "x");
  EXPECT_FALSE(ForceDirectories(dir_ / "a/file/d"));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(CreateDir(dir_ / "a"));
  EXPECT_FALSE(RemoveDir(dir_ / "a/b"));  // not empty
  EXPECT_TRUE(RemoveDir(dir_ / "a/b/c"));

  ostest::WriteText(dir_ / "a/other", "y");
  // rename(2) by itself would replace the target; RenameFile must refuse and leave both files
  // alone.
  EXPECT_FALSE(RenameFile(dir_ / "a/file", dir_ / "a/other"));  // the target exists
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("y", ostest::ReadText(dir_ / "a/other"));
  EXPECT_TRUE(RenameFile(dir_ / "a/file", dir_ / "a/moved"));
  EXPECT_TRUE(DeleteFile(dir_ / "a/moved"));
  EXPECT_FALSE(DeleteFile(dir_ / "a/moved"));
  EXPECT_FALSE(DeleteFile(dir_ / "a/b"));  // a folder
  ASSERT_EQ(0, ::symlink((dir_ / "a/other").c_str(), (dir_ / "link").c_str()));
  EXPECT_TRUE(DeleteFile(dir_ / "link"));  // the link goes, its target stays
  EXPECT_TRUE(FileExists(dir_ / "a/other"));
}

TEST_F(FileSystemTest, PathsAndVolumes) {
  const struct {
    const char* in;
    // Dots and doubled or trailing slashes are resolved, and ".." at the root stays at the root.
    const char* out;
  } cases[] = {{"/a/./b/../c", "/a/c"}, {"//x//y/", "/x/y"}, {"/..", "/"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(c.out, ExpandFileName(c.in)) << c.in;
  EXPECT_EQ(GetCurrentDir() + "/x", ExpandFileName("x"));
  EXPECT_EQ(os::WorkingFolder(), GetCurrentDir());
  EXPECT_GT(DiskSize(dir_.Path()), 0);
  EXPECT_GE(DiskFree(dir_.Path()), 0);
  EXPECT_LE(DiskFree(dir_.Path()), DiskSize(dir_.Path()));
  EXPECT_EQ(-1, DiskSize(dir_ / "missing"));
}

TEST_F(FileSystemTest, CopyKeepsBytesAndDateAndRefusesItself) {
  const std::string from = dir_ / "from.mp3", to = dir_ / "to.mp3";
  std::string bytes(3 << 20, '\0');
  // The pattern repeats every 256 bytes and takes every byte value, zero included, so a copy that
  // treated the data as text would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ostest::WriteText(from, bytes);
  ASSERT_EQ(0, FileSetDate(from, 40000.5));
  os::CopyFile(from, to, false);
  EXPECT_EQ(bytes, ostest::ReadText(to));
  double age = 0;
  ASSERT_TRUE(FileAge(to, age));
  EXPECT_NEAR(40000.5, age, 1e-6);
  EXPECT_THROW(os::CopyFile(from, to, false), EFCreateError);
  // Copying a file onto itself is refused even when overwriting is allowed; the source is read
  // back to show it was not emptied.
  EXPECT_THROW(os::CopyFile(from, from, true), EFCreateError);
  EXPECT_EQ(bytes, ostest::ReadText(from));
  ostest::WriteText(to, "old");
  // The first write goes through and the second fails, so the error comes in the middle of the
  // copy. The old target must survive, and the listing below shows that no partial file stays
  // behind.
  os::SetFaultRules("write:2:to.mp3:EIO");
  EXPECT_THROW(os::CopyFile(from, to, true), EWriteError);
  os::SetFaultRules("");
  EXPECT_EQ("old", ostest::ReadText(to));  // a failed copy leaves the target as it was
  EXPECT_EQ((std::vector<std::string>{"from.mp3", "to.mp3"}), ostest::ListFolder(dir_.Path()));
}

TEST_F(FileSystemTest, TempFilesAreNewAndUnique) {
  std::string a = os::CreateTempFile(dir_.Path(), "ORV"), b = os::CreateTempFile(dir_.Path(), "ORV");
  EXPECT_NE(a, b);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(0u, a.rfind(dir_ / "ORV", 0));
  EXPECT_EQ(0, FileSize(a));
  EXPECT_THROW(os::CreateTempFile(dir_ / "missing"), EFCreateError);
  // Without a folder argument the file is not tied to dir_, so the test removes it itself.
  std::string c = os::CreateTempFile();
  EXPECT_TRUE(FileExists(c));
  ::unlink(c.c_str());
}

}  // namespace
