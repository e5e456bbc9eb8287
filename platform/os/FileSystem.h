// The class library's file-system functions, global as it has them, plus
// copying and temporary files (namespace os).
//
// Paths use '/'. Dates are TDateTime values as doubles: days since
// 1899-12-30 with the time of day as the fraction, in local time.
//
// Errors: the Boolean functions return false and leave errno set, as their
// callers expect; a question whose answer cannot be had for another reason
// than absence (no permission to look, an I/O error) raises EInOutError
// rather than answering "absent", so no caller creates a file over one it
// could not see. Threads: any thread; no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct stat;

// Attribute bits of TSearchRec::Attr and FindFirst's filter.
constexpr int faReadOnly = 0x01;   // no write permission bit
constexpr int faHidden = 0x02;     // names starting with '.'
constexpr int faSysFile = 0x04;    // never set on Linux
constexpr int faVolumeID = 0x08;   // never set on Linux
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;    // every entry that is not a folder
constexpr int faAnyFile = 0x3F;

namespace os::detail {
struct FindState;
}

struct TSearchRec {
  std::string Name;  // the entry's name, without its folder
  int64_t Size = 0;
  int Attr = 0;
  double Time = 0;   // modification time as TDateTime (local time)
  std::shared_ptr<os::detail::FindState> FindHandle;
};

// A regular file (or a link to one) exists at `name`. Raises EInOutError when
// the answer cannot be had.
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);

// Removes a file (a symbolic link itself, never what it points to). Refused
// (false, errno EBUSY) while a handle of os::File holds the file, as Windows
// refuses to delete an open file.
bool DeleteFile(const std::string& name);
// Renames a file or folder. Fails (errno EEXIST) when `newName` exists, and
// (EBUSY) while a handle holds the file.
bool RenameFile(const std::string& oldName, const std::string& newName);

// Creates a folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& dir);
bool CreateDir(const std::string& dir);
bool RemoveDir(const std::string& dir);  // an empty folder only

// The modification time of a file; false when it does not exist.
bool FileAge(const std::string& name, double& dateTime);
// Sets the modification time; 0 or the errno value.
int FileSetDate(const std::string& name, double dateTime);
// The size of a file in bytes; -1 when it does not exist.
int64_t FileSize(const std::string& name);

// Lists the entries of a folder that match `path`'s name part, a mask with
// '*' and '?' compared case-insensitively, where "*.*" matches every name and
// a trailing ".*" also matches names without an extension. Files are always
// listed; folders and hidden entries only when `attr` includes faDirectory /
// faHidden. "." and ".." are never listed, and symbolic links are listed as
// files (never followed), so a recursive search cannot leave its tree or
// loop. Returns 0 with the first entry in `rec`, or an errno value (ENOENT
// when nothing matches). FindNext returns 0 or ENOENT at the end. FindClose
// releases the search (also done by TSearchRec's destructor).
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

std::string GetCurrentDir();
// An absolute form of `name`: joined to the working folder when relative,
// with "." and ".." and repeated '/' removed; links are not resolved.
std::string ExpandFileName(const std::string& name);

// Total and free bytes of the volume holding `path` (free: what this user may
// use); -1 when it cannot be examined.
int64_t DiskSize(const std::string& path);
int64_t DiskFree(const std::string& path);

// Date conversions between time_t and TDateTime (local time).
double UnixToDateTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t DateTimeToUnix(double dateTime);

namespace os {

// Copies a file's bytes and modification time to `to`, which must not exist
// unless `overwrite` is set. Copying a file onto itself is refused. A failed
// copy removes what it wrote; the copy is not synced (the caller flushes the
// volume when it is done). Raises EInOutError (EFOpenError, EFCreateError,
// EReadError, EWriteError).
void CopyFile(const std::string& from, const std::string& to, bool overwrite);

// stat(2) and fstat(2) without the file's times: `st` gets the type and
// mode, the size, the links and owner, the device and the inode; its times
// stay zero. 0, or -1 with errno set. The database's commit paths ask these
// of its file and journal: on a file system with fine-grained timestamps, a
// stat that reports the times makes the next write stamp a new change time,
// and every sync after it then writes the inode as well, one more round trip
// to the device for each of a commit's two syncs.
int StatWithoutTimes(int fd, struct stat& st);
int StatWithoutTimes(const std::string& path, struct stat& st);

}  // namespace os
