/*
 * Implements file queries, deletion, renaming, folder listing, path expansion, date conversion and
 * copying on top of Linux system calls. Most questions about a name go through StatOrAbsent, which
 * separates a missing entry from a failed lookup. Date functions share the two civil-calendar
 * routines, with localtime_r and mktime supplying the time zone. A listing starts in FindFirst,
 * keeps its open directory and filter in the search record, and advances through FillRecord until
 * an errno value ends it. CopyFile writes a temporary file completely before renaming it into
 * place.
 */
#include "platform/os/FileSystem.h"

#include "platform/rtl/Wildcard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

namespace os::detail {
// State of one listing, shared by copies of a TSearchRec. The directory closes when the last
// reference goes, and a null dir covers a search whose opendir failed.
struct FindState {
  DIR* dir = nullptr;
  std::string mask;
  int attr = 0;
  ~FindState() {
    if (dir != nullptr) ::closedir(dir);
  }
};
}  // namespace os::detail

namespace {

// stat(2) that tells absence (false) from failure (raised).
bool StatOrAbsent(const std::string& name, struct stat& st, bool follow = true) {
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) == 0) return true;
  // ENOTDIR counts as absence too: a path that runs through a plain file cannot name anything.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw EInOutError("Cannot examine \"" + name + "\": " + os::ErrorText(errno), errno);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. For 1970-01-01 this gives year 1969, era 4, day of era 135080, and 4
  // * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days passed so far in the era, so that dividing by 365 gives the year even on
  // its last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February get back the year that the March-based count took from them.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

const int64_t kDaysTo1970 = -DaysFromCivil(1899, 12, 30);  // 25569

// Splits a TDateTime into local-time seconds since 1970 and milliseconds.
void SplitDateTime(double dateTime, int64_t& seconds, int64_t& milliseconds) {
  // Rounding down keeps the remaining fraction non-negative, also for dates before the epoch.
  double days = std::floor(dateTime);
  int64_t ms = std::llround((dateTime - days) * 86400000.0);
  // A fraction just below 1 can round to 86400000 ms; the division carries that into the next day,
  // and the remainder below becomes midnight.
  int64_t day = static_cast<int64_t>(days) + ms / 86400000;
  ms %= 86400000;
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - kDaysTo1970, y, m, d);
  struct tm t {};
  t.tm_year = static_cast<int>(y - 1900);
  t.tm_mon = static_cast<int>(m) - 1;
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = static_cast<int>(ms / 3600000);
  t.tm_min = static_cast<int>(ms / 60000 % 60);
  t.tm_sec = static_cast<int>(ms / 1000 % 60);
  // Lets mktime decide from the time zone rules whether daylight saving applies on that date.
  t.tm_isdst = -1;
  seconds = std::mktime(&t);
  milliseconds = ms % 1000;
}

// Reads on until an entry passes the mask and the filter, and fills the record only then; on a
// non-zero result the record's previous values remain. FindHandle must be set.
int FillRecord(TSearchRec& rec) {
  os::detail::FindState& state = *rec.FindHandle;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    struct dirent* entry = ::readdir(state.dir);
    if (entry == nullptr) return errno != 0 ? errno : ENOENT;
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !::MatchesMask(name, state.mask)) continue;
    struct stat st {};
    // Looks the name up relative to the open directory, so a changed working folder does not
    // matter, and describes a link itself rather than its target.
    if (::fstatat(::dirfd(state.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we list
      return errno;
    }
    int attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if (name[0] == '.') attr |= faHidden;
    if ((st.st_mode & 0222) == 0 && !S_ISLNK(st.st_mode)) attr |= faReadOnly;
    // Only these three bits can exclude an entry; read-only and archive never do. A hidden folder
    // has 0x12, so a filter of faDirectory (0x10) leaves 0x02 and skips it.
    if (attr & ~state.attr & (faHidden | faSysFile | faDirectory)) continue;
    rec.Name = name;
    rec.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    rec.Attr = attr;
    rec.Time = UnixToDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return 0;
  }
}

}  // namespace

double UnixToDateTime(int64_t seconds, int64_t nanoseconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  ::localtime_r(&t, &local);
  // Day and time come from the local wall clock, not from dividing the seconds, so days of 23 or
  // 25 hours still convert properly. Noon on 1970-01-01 local time gives 25569.5.
  int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday)) + kDaysTo1970;
  double secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + nanoseconds / 1e9;
  return static_cast<double>(days) + secondOfDay / 86400.0;
}

int64_t DateTimeToUnix(double dateTime) {
  int64_t seconds, ms;
  SplitDateTime(dateTime, seconds, ms);
  return seconds;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return StatOrAbsent(name, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st {};
  return StatOrAbsent(name, st) && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name) {
  try {
    struct stat st {};
    // Examines a link itself, so a link whose target is missing can still be deleted.
    if (!StatOrAbsent(name, st, false)) return false;
    if (!S_ISLNK(st.st_mode) && os::FileInUse(name)) {
      errno = EBUSY;
      return false;
    }
  } catch (const EInOutError& e) {
    // Turns the exception into the Boolean form callers expect, with the cause in errno.
    errno = e.ErrorCode();
    return false;
  }
  int error = os::UnlinkPath(name);
  errno = error;
  return error == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  try {
    struct stat st {};
    // Only regular files are checked for use; folders and links go straight to the rename, which
    // also reports a missing old name.
    if (StatOrAbsent(oldName, st, false) && S_ISREG(st.st_mode) && os::FileInUse(oldName)) {
      errno = EBUSY;
      return false;
    }
  } catch (const EInOutError& e) {
    errno = e.ErrorCode();
    return false;
  }
  int error = os::RenamePathNoReplace(oldName, newName);
  errno = error;
  return error == 0;
}

bool CreateDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0; }

bool RemoveDir(const std::string& dir) { return ::rmdir(dir.c_str()) == 0; }

// Creates parents first by calling itself, and stops at the first ancestor that exists. An
// existing non-folder on the way fails the whole call, while folders already created stay.
bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  // Without its trailing slashes, the path's last component is the folder to create and FolderOf
  // yields its parent.
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    errno = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) return false;
  std::string parent = os::FolderOf(path);
  // A parent equal to the path itself, or the working folder, ends the recursion.
  if (parent != path && parent != "." && !ForceDirectories(parent)) return false;
  // Another process may create the folder between the check and mkdir; that counts as success if
  // it is a folder.
  return CreateDir(path) || (errno == EEXIST && DirectoryExists(path));
}

bool FileAge(const std::string& name, double& dateTime) {
  struct stat st {};
  if (!StatOrAbsent(name, st) || S_ISDIR(st.st_mode)) return false;
  dateTime = UnixToDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

int FileSetDate(const std::string& name, double dateTime) {
  int64_t seconds, ms;
  SplitDateTime(dateTime, seconds, ms);
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the second entry, the modification time, is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(ms * 1000000);
  return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0 ? 0 : errno;
}

int64_t FileSize(const std::string& name) {
  struct stat st {};
  if (!StatOrAbsent(name, st) || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  // Ends any search the record still holds, so a record can be reused directly.
  FindClose(rec);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  auto state = std::make_shared<os::detail::FindState>();
  state->mask = slash == std::string::npos ? path : path.substr(slash + 1);
  state->attr = attr;
  if (state->mask.empty()) return ENOENT;
  state->dir = ::opendir(folder.c_str());  // close-on-exec, as glibc opens it
  if (state->dir == nullptr) return errno;
  rec.FindHandle = std::move(state);
  int result = FillRecord(rec);
  // A failed first search keeps no handle, so a following FindNext returns EBADF.
  if (result != 0) FindClose(rec);
  return result;
}

int FindNext(TSearchRec& rec) {
  if (!rec.FindHandle) return EBADF;
  return FillRecord(rec);
}

// Calling this twice or on an unused record does nothing. Copies of the record hold the same
// search, so the directory stays open until they release it too.
void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles and the call is repeated.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw EInOutError("Cannot get the working folder: " + os::ErrorText(errno), errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Works on the text alone, so the name need not exist. "/a/./b//../c" collects a and b, drops b at
// "..", then adds c, giving "/a/c".
std::string ExpandFileName(const std::string& name) {
  std::string full = !name.empty() && name[0] == '/' ? name : GetCurrentDir() + "/" + name;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

int64_t DiskSize(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t DiskFree(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  // f_bavail leaves out blocks reserved for privileged users, and both block counts are in units
  // of f_frsize.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

namespace os {

namespace {

// Asks the kernel only for the fields in kMask and clears the result first, so fields not copied,
// the times among them, read as zero.
int StatxWithoutTimes(int dirFd, const char* path, int flags, struct stat& st) {
  struct statx sx {};
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE;
  if (::statx(dirFd, path, flags, kMask, &sx) != 0) return -1;
  st = {};
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_ino = sx.stx_ino;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  return 0;
}

}  // namespace

// AT_EMPTY_PATH makes statx examine the descriptor itself.
int StatWithoutTimes(int fd, struct stat& st) { return StatxWithoutTimes(fd, "", AT_EMPTY_PATH, st); }

int StatWithoutTimes(const std::string& path, struct stat& st) {
  return StatxWithoutTimes(AT_FDCWD, path.c_str(), 0, st);
}

void CopyFile(const std::string& from, const std::string& to, bool overwrite) {
  // Holding the source with DenyWrite for the whole copy keeps other os::File handles from
  // changing it midway.
  File source(from, Access::Read, Share::DenyWrite);
  struct stat in {}, out {};
  if (::fstat(source.Descriptor(), &in) != 0)
    throw EReadError("Cannot read file \"" + from + "\": " + ErrorText(errno), errno);
  if (StatOrAbsent(to, out)) {
    // Comparing device and inode also recognizes the same file reached through a link or another
    // spelling of its path.
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
      throw EFCreateError("Cannot copy file \"" + from + "\" onto itself", EINVAL);
    if (!overwrite) throw EFCreateError("Cannot create file \"" + to + "\". " + ErrorText(EEXIST), EEXIST);
    if (FileInUse(to)) throw EFCreateError("Cannot create file \"" + to + "\". " + ErrorText(EBUSY), EBUSY);
  }
  // The copy is made beside the target and renamed over it, so a failed copy
  // leaves an existing target as it was.
  std::string temp;
  // Returns a descriptor, or a negated errno value, and puts the new file's path in temp.
  int fd = CreateFileBeside(to, temp);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + to + "\". " + ErrorText(-fd), -fd);
  int error = 0;
  std::string step = "Cannot write file \"" + to + "\": ";
  try {
    std::vector<char> buffer(1 << 20);
    // Reads blocks of up to 1 MiB until ReadAt returns 0 or a write fails. A read error raises
    // instead, and the handler below removes the temporary file.
    for (int64_t offset = 0; !error;) {
      size_t n = source.ReadAt(offset, buffer.data(), buffer.size());
      if (n == 0) break;
      error = WriteFully(fd, buffer.data(), n, to);
      offset += static_cast<int64_t>(n);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::fchmod(fd, in.st_mode & 0777);  // best effort: FAT volumes refuse it
  // Set after the last write, because writing would stamp a new modification time.
  struct timespec times[2] = {in.st_atim, in.st_mtim};
  if (!error && ::futimens(fd, times) != 0) error = errno;
  // Linux has released the descriptor even when close reports EINTR, so that is not counted as a
  // failure.
  if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
  if (!error) {
    // Without overwrite, the rename itself refuses a target that appeared after the earlier check.
    error = overwrite ? RenamePath(temp, to) : RenamePathNoReplace(temp, to);
    step = "Cannot create file \"" + to + "\". ";
  }
  if (error) {
    ::unlink(temp.c_str());
    throw EWriteError(step + ErrorText(error), error);
  }
}

}  // namespace os
