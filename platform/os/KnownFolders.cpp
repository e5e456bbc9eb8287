/*
 * Finds the user's standard folders, the program's own folder and the working folder, and creates
 * uniquely named temporary files. KnownFolders asks its Environment function for each variable on
 * every call and caches no result, so changes show at once. Folders such as Documents are looked
 * up in the environment, then in user-dirs.dirs under Config, then as a default name under Home.
 * The folder methods only build paths; they do not create the folders.
 */
#include "platform/os/KnownFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace os {
namespace {

// Stops at one character, so the root stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A variable that is set, non-empty and absolute (the XDG rules ignore
// relative values).
std::optional<std::string> AbsoluteVariable(const Environment& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return WithoutTrailingSlash(*value);
}

}  // namespace

Environment SystemEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copies the value, so the result does not depend on getenv's storage, which a later change to
    // the environment may overwrite.
    return std::string(value);
  };
}

KnownFolders::KnownFolders(Environment env) : env_(std::move(env)) {}

// Tries HOME first, then the password database entry of the real user ID, and finally the root, so
// the result is always an absolute path.
std::string KnownFolders::Home() const {
  if (auto home = AbsoluteVariable(env_, "HOME")) return *home;
  struct passwd entry {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
  // strings it yields lie in buffer and are copied before that goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/')
    return WithoutTrailingSlash(result->pw_dir);
  return "/";
}

std::string KnownFolders::Config() const {
  if (auto dir = AbsoluteVariable(env_, "XDG_CONFIG_HOME")) return *dir;
  return Home() + "/.config";
}

std::string KnownFolders::Data() const {
  if (auto dir = AbsoluteVariable(env_, "XDG_DATA_HOME")) return *dir;
  return Home() + "/.local/share";
}

std::string KnownFolders::Temp() const {
  struct stat st {};
  // Unlike the XDG variables, TMPDIR counts only if it names an existing folder.
  if (auto dir = AbsoluteVariable(env_, "TMPDIR"))
    if (::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *dir;
  return "/tmp";
}

std::string KnownFolders::Documents() const { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string KnownFolders::Public() const { return UserDir("XDG_PUBLICSHARE_DIR", "Public"); }
std::string KnownFolders::Pictures() const { return UserDir("XDG_PICTURES_DIR", "Pictures"); }
std::string KnownFolders::Music() const { return UserDir("XDG_MUSIC_DIR", "Music"); }
std::string KnownFolders::Videos() const { return UserDir("XDG_VIDEOS_DIR", "Videos"); }
std::string KnownFolders::Downloads() const { return UserDir("XDG_DOWNLOAD_DIR", "Downloads"); }
std::string KnownFolders::Desktop() const { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }

// user-dirs.dirs holds shell assignments such as
//   XDG_DOCUMENTS_DIR="$HOME/Documents"
// whose value is "$HOME/..." or an absolute path, in double quotes.
std::string KnownFolders::UserDir(const std::string& key, const std::string& fallback) const {
  if (auto dir = AbsoluteVariable(env_, key)) return *dir;
  const std::string home = Home();
  // A missing or unreadable file yields no lines, which leads to the fallback.
  std::ifstream file(Config() + "/user-dirs.dirs");
  std::string line, found;
  while (std::getline(file, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The comparison includes the equals sign, so a longer name that starts with the key does not
    // match. Comment lines fail it as well.
    if (start == std::string::npos || line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    // The length check keeps a single quote character from passing as both the opening and the
    // closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // Expands "$HOME" only as a whole component: with home "/home/u", "$HOME/Docs" becomes
    // "/home/u/Docs", while "$HOMEX/Docs" is skipped as not absolute.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) value = home + value.substr(5);
    else if (value.empty() || value[0] != '/') continue;
    found = WithoutTrailingSlash(value);  // the last assignment wins, as in a shell
  }
  return found.empty() ? home + "/" + fallback : found;
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return WorkingFolder();
  return FolderOf(std::string(buffer.data(), static_cast<size_t>(n)));
}

std::string WorkingFolder() { return WithoutTrailingSlash(GetCurrentDir()); }

// Returns the path of an empty, closed file that stays on disk; the caller must remove it.
std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  const std::string dir = folder.empty() ? KnownFolders().Temp() : WithoutTrailingSlash(folder);
  for (int attempt = 0;; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%04x.tmp", static_cast<unsigned>(::arc4random()),
                  static_cast<unsigned>(::arc4random() & 0xFFFF));
    std::string path = dir + "/" + prefix + name;
    // O_EXCL makes the check and the creation one step, so an existing file or link is never
    // opened, and 0600 limits access to the owner.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a name collision is retried, for up to 101 tries in all; other errors, such as a
    // missing folder, raise at once.
    if (errno != EEXIST || attempt == 100)
      throw EFCreateError("Cannot create a temporary file in \"" + dir + "\". " + ErrorText(errno), errno);
  }
}

}  // namespace os
