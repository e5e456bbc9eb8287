/*
 * Replaces a file by staging its new contents beside it, and reads whole files back. Saving
 * resolves symbolic links first, then copies the mode, writes, syncs, closes, renames and syncs
 * the folder, in that order. The first step that fails sets `error` and `step`, which skip the
 * later steps up to the rename and supply the exception's text.
 */
#include "platform/os/SafeWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

namespace os {
namespace {

// The file a symbolic link points to, so the link stays a link.
std::string ResolveTarget(const std::string& path) {
  // A path that does not exist or is not a link is used as given.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real) return real.get();
  // A dangling link: write where it points.
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return path;
  std::string target(buffer, static_cast<size_t>(n));
  // A relative link target counts from the folder that holds the link, not from the working
  // folder.
  if (target.front() == '/') return target;
  return FolderOf(path) + "/" + target;
}

}  // namespace

void SaveBytesToFileSafely(const std::string& path, std::string_view bytes) {
  const std::string target = ResolveTarget(path);
  auto fail = [&](int error, const std::string& what) {
    throw EWriteError("Cannot save file \"" + path + "\": " + what + ": " + ErrorText(error), error);
  };

  struct stat old {};
  const bool hadOld = ::stat(target.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) fail(EISDIR, "it is a folder");

  std::string temp;
  // A negative result carries the errno with its sign flipped.
  int fd = CreateFileBeside(target, temp);
  if (fd < 0)
    throw EFCreateError("Cannot save file \"" + path + "\": cannot create a new file beside it: " + ErrorText(-fd),
                        -fd);

  int error = 0;
  std::string step;
  try {
    // Best effort: FAT volumes have no permission bits to copy.
    if (hadOld) (void)::fchmod(fd, old.st_mode & 07777);
    // The data must be synced before the rename, or a power loss could leave the new name on
    // incomplete contents.
    if ((error = WriteFully(fd, bytes.data(), bytes.size(), target))) step = "cannot write the new file";
    if (!error && (error = SyncDescriptor(fd, target))) step = "cannot flush the new file";
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // EINTR is not counted as a failure, since Linux has released the descriptor by then; closing
  // again could hit one reused by another thread.
  if (::close(fd) != 0 && !error && errno != EINTR) {
    error = errno;
    step = "cannot close the new file";
  }
  if (!error && (error = RenamePath(temp, target))) step = "cannot replace the old file";
  if (error) {
    ::unlink(temp.c_str());
    fail(error, step);
  }
  // The staging name is gone after the rename, so there is nothing to unlink here.
  if ((error = SyncFolderOf(target, target))) fail(error, "cannot flush its folder");
}

std::string LoadFileBytes(const std::string& path) {
  File file(path, Access::Read, Share::DenyWrite);
  std::string bytes;
  // The size is a hint only: the loop reads to the end, whatever it is now.
  int64_t size = file.Size();
  // The spare byte lets an unchanged file finish in one read: 100 bytes into a buffer of 101 come
  // back short, which ends the loop. A full buffer means there may be more, so it doubles.
  bytes.resize(static_cast<size_t>(size > 0 ? size : 0) + 1);
  size_t done = 0;
  for (;;) {
    done += file.ReadAt(static_cast<int64_t>(done), bytes.data() + done, bytes.size() - done);
    if (done < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace os
