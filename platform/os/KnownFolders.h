// The folders the program keeps its files in, and temporary files.
//
// Known folders follow the desktop's conventions: the XDG base directories
// and user folders, from the environment first and then from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), with the usual
// defaults under $HOME. Every folder is returned without a trailing '/'.
// They are computed from an Environment so tests can give a fake one.
//
// Errors: the folder functions do not fail (a missing HOME falls back to the
// password database, then to "/"); CreateTempFile raises EFCreateError.
// Threads: any thread; Environment lookups must be safe for the caller's use.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace os {

// Looks up an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's real environment.
Environment SystemEnvironment();

class KnownFolders {
 public:
  explicit KnownFolders(Environment env = SystemEnvironment());

  std::string Home() const;
  // XDG_DOCUMENTS_DIR, default ~/Documents.
  std::string Documents() const;
  // The user's application data: XDG_DATA_HOME, default ~/.local/share.
  std::string Data() const;
  // Settings: XDG_CONFIG_HOME, default ~/.config.
  std::string Config() const;
  // Files shared with other users: XDG_PUBLICSHARE_DIR, default ~/Public.
  std::string Public() const;
  // The other user folders of user-dirs.dirs, with their usual defaults
  // (~/Pictures, ~/Music, ~/Videos, ~/Downloads, ~/Desktop).
  std::string Pictures() const;
  std::string Music() const;
  std::string Videos() const;
  std::string Downloads() const;
  std::string Desktop() const;
  // TMPDIR when it names a folder, else /tmp.
  std::string Temp() const;

 private:
  std::string UserDir(const std::string& key, const std::string& fallback) const;
  Environment env_;
};

// The folder of the running executable.
std::string ExecutableFolder();
// The working folder (GetCurrentDir without a trailing '/').
std::string WorkingFolder();

// Creates a new, empty file with a unique name "<prefix><random>.tmp" in
// `folder` (the system temp folder when empty) and returns its path. The
// caller removes it.
std::string CreateTempFile(const std::string& folder = {}, const std::string& prefix = "kv58");

}  // namespace os
