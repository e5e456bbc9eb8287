/*
 * Turns a folder type into a path or into a name, by two separate routes. For a path, a switch
 * picks a fixed folder or one derived from the given environment, and the result is then trimmed
 * and length-checked. The name comes from a table indexed by the enum value, so it needs no
 * environment.
 */
#include "lib/util/ASpecFldr.h"

#include <stdlib.h>

#include <memory>

namespace {

// Removes one trailing '/' unless it follows another.
void TrailingCut(std::string& path) {
  const std::size_t n = path.size();
  if (n > 0 && path[n - 1] == '/' && (n == 1 || path[n - 2] != '/')) path.pop_back();
}

std::string LongTempPath(const std::string& temp) {
  // realpath with a null buffer allocates its result with malloc, hence free as the deleter. It
  // gives null when the path cannot be resolved, for example because it does not exist; the
  // unresolved path is then kept.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(temp.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : temp;
}

std::string RawFolder(TFolderType type, const os::KnownFolders& known) {
  switch (type) {
    case ftDocs: return known.Documents();
    case ftPics:
    case ftCamera: return known.Pictures();
    case ftMusic:
    case ftAlarms:
    case ftRingTones: return known.Music();
    case ftVideo: return known.Videos();
    case ftDownloads: return known.Downloads();
    case ftStartup: return known.Config() + "/autostart";
    case ftCommonStartup: return "/etc/xdg/autostart";
    case ftFonts: return known.Data() + "/fonts";
    case ftRecycle: return known.Data() + "/Trash/files";
    case ftHome: return known.Home();
    case ftTemp: return LongTempPath(known.Temp());
    case ftProgPath: return os::ExecutableFolder();
    case ftProgDataLoc: return known.Data();
    case ftProgData: return known.Config();
    case ftDesktop: return known.Desktop();
    case ftPublic: return known.Public();
    case ftSystem: return "/usr/bin";
    case ftProgramFiles: return "/opt";
    default: return {};  // no Linux counterpart
  }
}

}  // namespace

std::string AGetSpecialFolderPath(TFolderType FolderType, const os::Environment& env) {
  std::string result = RawFolder(FolderType, os::KnownFolders(env));
  if (result.size() > 2) TrailingCut(result);
  // Checked after the cut: "/a/" has 3 characters, becomes "/a" and so comes back empty.
  if (result.size() < 3) return {};
  TrailingCut(result);
  return result;
}

std::string AGetSpecialFolderPath(TFolderType FolderType) {
  return AGetSpecialFolderPath(FolderType, os::SystemEnvironment());
}

std::string GetFolderID(TFolderType FolderType) {
  static const char* const kNames[] = {
      "Documents", "PublicDocuments", "Pictures", "PublicPictures", "Music", "PublicMusic", "Videos",
      "PublicVideos", "Pictures", "PublicPictures", "Music", "PublicMusic", "Downloads", "PublicDownloads",
      "Ringtones", "PublicRingtones", "Startup", "CommonStartup", "Fonts", "RecycleBinFolder", "Profile",
      "Documents", "Documents", "LocalAppData", "RoamingAppData", "Desktop", "Public", "System", "SystemX86",
      "ProgramFiles", "ProgramFilesX86"};
  // Catches a missing or extra name, but not two swapped ones: the table must follow the enum's
  // order, as ftCamera (8) picks the ninth entry.
  static_assert(sizeof kNames / sizeof kNames[0] == ftProgramFilesX86 + 1);
  const int index = static_cast<int>(FolderType);
  return index >= 0 && index <= ftProgramFilesX86 ? kNames[index] : "";
}
