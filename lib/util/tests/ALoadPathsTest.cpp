/*
 * Checks how special folders are found and how the program's folders are made, inside a temporary
 * home so that the real account is not touched. Env takes the place of the process environment:
 * each test says which variables exist and passes the lookup to AGetSpecialFolderPath or
 * LoadPathsDocs. LoadPathsDocs gives its paths in globals and its message in err, so the fixture
 * empties those globals after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "lib/util/ACommon.h"
#include "lib/util/ALoadPaths.h"
#include "lib/util/ASpecFldr.h"
#include "lib/util/tests/UtilTestSupport.h"
#include "platform/os/KnownFolders.h"

namespace {

using utiltest::TempDir;
namespace fs = std::filesystem;

// The lambda holds its own copy of the map, so it can outlive the call. A name that is not listed
// reads as unset, whatever the real environment holds.
os::Environment Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(ASpecFldrTest, EveryFolderTypeUnderAFakeHome) {
  TempDir home;
  fs::create_directory(home / "tmp");
  // TMPDIR points at this link, while ftTemp is expected as the canonical path, so the link has to
  // be resolved.
  fs::create_directory_symlink(home / "tmp", home / "tmplink");
  // $HOME has to be expanded and the closing slash cut. Alarms and ring tones follow this music
  // setting too.
  utiltest::WriteBytes(home / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik/\"\n");
  // XDG_CONFIG_HOME is the home folder itself, which is why user-dirs.dirs is read from there and
  // ftStartup is autostart directly below it.
  auto env = Env({{"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.Path()}, {"TMPDIR", home / "tmplink"}});
  const std::string h = home.Path();
  const std::map<TFolderType, std::string> expected = {
      {ftDocs, h + "/Documents"}, {ftShareDocs, ""}, {ftPics, h + "/Pictures"}, {ftSharePics, ""},
      {ftMusic, h + "/Musik"}, {ftShareMusic, ""}, {ftVideo, h + "/Videos"}, {ftShareVideo, ""},
      {ftCamera, h + "/Pictures"}, {ftShareCamera, ""}, {ftAlarms, h + "/Musik"}, {ftShareAlarms, ""},
      {ftDownloads, h + "/Downloads"}, {ftShareDownloads, ""}, {ftRingTones, h + "/Musik"},
      {ftShareRingTones, ""}, {ftStartup, h + "/autostart"}, {ftCommonStartup, "/etc/xdg/autostart"},
      {ftFonts, h + "/.local/share/fonts"}, {ftRecycle, h + "/.local/share/Trash/files"}, {ftHome, h},
      {ftTemp, fs::canonical(home / "tmp").string()}, {ftProgPath, os::ExecutableFolder()},
      {ftProgDataLoc, h + "/.local/share"}, {ftProgData, h}, {ftDesktop, h + "/Desktop"},
      {ftPublic, h + "/Public"}, {ftSystem, "/usr/bin"}, {ftSystemX86, ""}, {ftProgramFiles, "/opt"},
      {ftProgramFilesX86, ""}};
  ASSERT_EQ(31u, expected.size());
  for (const auto& [type, path] : expected) EXPECT_EQ(path, AGetSpecialFolderPath(type, env)) << GetFolderID(type);
  EXPECT_EQ("PublicMusic", GetFolderID(ftShareMusic));
  EXPECT_EQ("LocalAppData", GetFolderID(ftProgDataLoc));

  // A folder at the root comes back empty.
  EXPECT_EQ("", AGetSpecialFolderPath(ftDocs, Env({{"HOME", "/"}, {"XDG_DOCUMENTS_DIR", "/"}})));
}

// home_ must stay declared before env_, because members are initialised in that order and env_
// reads home_.Path().
class LoadPathsTest : public ::testing::Test {
 protected:
  void TearDown() override { AppDir = SysDir = DataDir = ProgDir = ""; }
  TempDir home_;
  os::Environment env_ = Env({{"HOME", home_.Path()}});
};

TEST_F(LoadPathsTest, CreatesTheProgramFoldersLevelByLevel) {
  // Documents is the one folder made beforehand; the company, project and Database levels and the
  // whole .local/share branch have to come from the call.
  fs::create_directory(home_ / "Documents");
  // The old text shows that a successful call clears err.
  std::string err = "stale";
  ASSERT_TRUE(LoadPathsDocs("ZUQ Vorlix", "KV-58 DU3 Rorevur", err, env_)) << err;
  EXPECT_EQ("", err);
  EXPECT_EQ(home_ / "Documents/ZUQ Vorlix/KV-58 DU3 Rorevur", SysDir);
  EXPECT_EQ(SysDir + "/Database", DataDir);
  EXPECT_EQ(home_ / ".local/share/ZUQ Vorlix/KV-58 DU3 Rorevur", ProgDir);
  EXPECT_EQ(os::WorkingFolder(), AppDir);
  EXPECT_TRUE(fs::is_directory(DataDir));
  EXPECT_TRUE(fs::is_directory(ProgDir));
  // Run again: the folders exist, nothing fails.
  EXPECT_TRUE(LoadPathsDocs("ZUQ Vorlix", "KV-58 DU3 Rorevur", err, env_));
}

// A fresh account has no Documents folder: it is made, with its parents,
// wherever XDG_DOCUMENTS_DIR or user-dirs.dirs puts it; only one that
// cannot be made gives the message, and then nothing is made.
TEST_F(LoadPathsTest, AMissingDocumentsFolderIsMadeWhenItCanBe) {
  // A plain file cannot hold a folder, so the path of the last case, below this file, cannot be
  // made.
  utiltest::WriteBytes(home_ / "file", "in the way");
  fs::create_directory(home_ / "conf");
  utiltest::WriteBytes(home_ / "conf/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs/Mine\"\n");
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::string documents;
    bool made;
  };
  const std::string h = home_.Path();
  const std::vector<Case> cases = {
      {"unset", {{"HOME", h}}, h + "/Documents", true},
      {"variable", {{"HOME", h}, {"XDG_DOCUMENTS_DIR", h + "/a/b/Dokumente"}}, h + "/a/b/Dokumente", true},
      {"user-dirs.dirs", {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/conf"}}, h + "/Docs/Mine", true},
      {"under a file", {{"HOME", h}, {"XDG_DOCUMENTS_DIR", h + "/file/Documents"}}, h + "/file/Documents", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_EQ(c.made, LoadPathsDocs("ZUQ Vorlix", "KV-58 DU3 Rorevur", err, Env(c.vars)));
    if (c.made) {
      EXPECT_EQ("", err);
      EXPECT_EQ(c.documents + "/ZUQ Vorlix/KV-58 DU3 Rorevur", SysDir);
      EXPECT_TRUE(fs::is_directory(SysDir + "/Database"));
    } else {
      EXPECT_EQ("The Documents Directory,\r\n" + c.documents + "\r\ndoes Not exist!", err);
      // The cases share the globals, and DataDir still held the path of the case before, so a
      // failing call has to empty it.
      EXPECT_EQ("", DataDir);
      EXPECT_TRUE(fs::is_regular_file(home_ / "file"));
    }
  }
}

TEST_F(LoadPathsTest, FailuresGiveTheMessageAndCreateNothing) {
  std::string err;
  EXPECT_FALSE(LoadPathsDocs("ZUQ Vorlix", "", err, env_));
  EXPECT_EQ("You MUST provide a Project Name!\r\nPlease correct this problem, Then retry.", err);

  // A company folder that cannot be made (a file is in its way).
  fs::create_directory(home_ / "Documents");
  utiltest::WriteBytes(home_ / "Documents/ZUQ Vorlix", "in the way");
  EXPECT_FALSE(LoadPathsDocs("ZUQ Vorlix", "P", err, env_));
  EXPECT_EQ("Directory " + home_ / "Documents/ZUQ Vorlix" +
                "\r\ndoes Not exist And I am Unable to Create it!\r\nPlease correct this problem, Then retry.",
            err);
}

// ProgDir is tried in turn under the local data folder, the settings folder and Public; a plain
// file in the way blocks the first and later the second.
TEST_F(LoadPathsTest, CompanyFolderFallsBackToPublic) {
  fs::create_directory(home_ / "Documents");
  fs::create_directories(home_ / ".local");
  fs::create_directory(home_ / "Public");
  // No local data folder: the settings folder is used.
  utiltest::WriteBytes(home_ / ".local/share", "a file where the data folder should be");
  std::string err;
  ASSERT_TRUE(LoadPathsDocs("C", "P", err, env_)) << err;
  EXPECT_EQ(home_ / ".config/C/P", ProgDir);
  // A company folder that cannot be made there moves to Public.
  AppDir = SysDir = DataDir = ProgDir = "";
  // The first call left C/P as folders here. They must go before a plain file can take the name C.
  fs::remove_all(home_ / ".config");
  fs::create_directories(home_ / ".config");
  utiltest::WriteBytes(home_ / ".config/C", "in the way");
  ASSERT_TRUE(LoadPathsDocs("C", "P", err, env_)) << err;
  EXPECT_EQ(home_ / "Public/C/P", ProgDir);
}

}  // namespace
