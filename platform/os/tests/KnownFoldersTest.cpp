/*
 * Checks how the user's folders are worked out from an environment passed in as a function, so
 * that the real variables of the process do not matter. Values come from variables, from a
 * user-dirs.dirs file in the configuration folder, or from defaults under the home folder.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/os/KnownFolders.h"
#include "platform/os/tests/TestSupport.h"

namespace {

// The map is captured by value, so the function stays valid after this call returns. An unset
// variable gives nullopt, which is distinct from one set to an empty string.
os::Environment FakeEnvironment(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(KnownFoldersTest, DefaultsUnderHome) {
  ostest::TempDir home;
  // The slash at the end of HOME must not show up in the results.
  os::KnownFolders folders(FakeEnvironment({{"HOME", home.Path() + "/"}}));
  EXPECT_EQ(home.Path(), folders.Home());
  EXPECT_EQ(home / "Documents", folders.Documents());
  EXPECT_EQ(home / "Public", folders.Public());
  EXPECT_EQ(home / "Pictures", folders.Pictures());
  EXPECT_EQ(home / "Music", folders.Music());
  EXPECT_EQ(home / "Videos", folders.Videos());
  EXPECT_EQ(home / "Downloads", folders.Downloads());
  EXPECT_EQ(home / "Desktop", folders.Desktop());
  EXPECT_EQ(home / ".local/share", folders.Data());
  EXPECT_EQ(home / ".config", folders.Config());
  EXPECT_EQ("/tmp", folders.Temp());
}

TEST(KnownFoldersTest, UserDirsFileAndEnvironment) {
  ostest::TempDir home;
  ostest::WriteText(home / "user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                    "XDG_PUBLICSHARE_DIR=\"/srv/public/\"\n"
                    "XDG_MUSIC_DIR=\"relative\"\n"
                    "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
  os::KnownFolders folders(FakeEnvironment({{"HOME", home.Path()},
                                            {"XDG_CONFIG_HOME", home.Path()},
                                            {"XDG_DATA_HOME", "/data/"},
                                            {"TMPDIR", home.Path()}}));
  EXPECT_EQ(home / "Dokumente", folders.Documents());
  EXPECT_EQ(home / "Öffentlich", folders.Public());  // the last assignment wins
  EXPECT_EQ(home / "Music", folders.Music());           // a relative value is ignored
  EXPECT_EQ("/data", folders.Data());
  EXPECT_EQ(home.Path(), folders.Temp());

  // The same file is still read, but a variable outranks it: Documents is now "/docs" and not
  // "Dokumente". A relative data folder and a TMPDIR that does not exist fall back to the
  // defaults.
  os::KnownFolders overridden(FakeEnvironment({{"HOME", home.Path()},
                                                {"XDG_CONFIG_HOME", home.Path()},
                                                {"XDG_DOCUMENTS_DIR", "/docs"},
                                                {"XDG_DATA_HOME", "relative/ignored"},
                                                {"TMPDIR", "/no/such/folder"}}));
  EXPECT_EQ("/docs", overridden.Documents());
  EXPECT_EQ(home / ".local/share", overridden.Data());
  EXPECT_EQ("/tmp", overridden.Temp());
}

TEST(KnownFoldersTest, ProcessFolders) {
  std::string exe = os::ExecutableFolder();
  EXPECT_FALSE(exe.empty());
  EXPECT_NE('/', exe.back());
  // The helper program's path must begin with this test's own folder.
  EXPECT_EQ(std::string(OS_TEST_PEER).rfind(exe, 0), 0u);
  // Even without HOME a home folder is found.
  EXPECT_FALSE(os::KnownFolders(FakeEnvironment({})).Home().empty());
}

}  // namespace
