// Names and files of the ZIP library: the mask matcher, the conversion of
// item names between our UTF-8 strings and the bytes stored in an archive,
// the rule that turns a file path into a stored name, the rule that turns a
// stored name into a safe path below a target folder, and the few file
// questions the archiver asks (attributes, DOS times, removable drives).
//
// Stored names use "/" as separator. On Linux ":" is an ordinary character
// and there are no drives: spFullPathWithDrive acts as spFullPath.
//
// Threads: any, except SetRemovableDriveProbe (call it before archivers
// run). Failure: nothing throws unless stated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "zip/QBOptions.h"

// Wildcards "*" and "?" (one character); other characters compare equal,
// after ASCII lower-casing when `ignoreCase`. A pattern "*.*" matches any
// name, also one without a dot.
bool IsStrMatchPattern(std::string_view str, std::string_view pattern, bool ignoreCase);
inline bool QBIsStrMatchPattern(std::string_view str, std::string_view pattern, bool ignoreCase) {
  return IsStrMatchPattern(str, pattern, ignoreCase);
}

// ASCII letters only, as the name index compares.
std::string QBLowerCase(std::string_view s);
std::string QBUpperCase(std::string_view s);

// The bytes to store for `name`: ASCII as it is (false), any other name as
// UTF-8 cut to at most 255 bytes at a character boundary (true: the caller
// sets flag bit 11, and the directory writes the entry as made on Unix:
// TDirItem::UseUnixHost).
bool PatchFileNameForWrite(const std::string& name, std::string& stored);
// The name of stored bytes: valid UTF-8 with a byte of 0x80 or more is read
// as UTF-8 (true); anything else in code page 850 (false). Pure ASCII comes
// back unchanged either way.
bool PatchFileNameForRead(std::string_view stored, std::string& name);

// The stored name of a file: `fileName` resolved against `baseDir` (and
// `currentDir`, the process's working folder when empty), then cut by
// `mode`. Never starts with "/"; "\" becomes "/".
std::string GetZipFileName(const std::string& fileName, const std::string& baseDir,
                           TQBStorePathMode mode, const std::string& currentDir = {});
std::string GetFullFileName(const std::string& baseDir, const std::string& fileName,
                            const std::string& currentDir = {});

// Windows attributes of a path from stat: 0x10 folder, 0x20 other entries,
// 0x01 when no write bit is set; -1 when it does not exist, 4 when it
// exists but cannot be examined.
int32_t QBGetFileAttr(const std::string& name);
// Clears or sets the write bits by the read-only attribute (the only one
// Linux keeps); true on success.
bool QBSetFileAttr(const std::string& name, int32_t attr);
// The DOS date-time (time in the low 16 bits, date in the high) of a file's
// modification time, -1 when it cannot be read.
int64_t QBFileAge(const std::string& name);

// Removes the folder `dir` with its subfolders when none of them holds
// anything but folders; true when it is gone (also when it was not there).
bool DelTreeIfNoFiles(const std::string& dir);
// No drive of this system is a floppy.
bool IsFloppyDrive(const std::string& fileName);
// Whether `fileName` lies on a removable drive: the block device under its
// mount reports `removable` 1 in sysfs. A missing file is judged by its
// nearest existing folder.
bool IsRemovableDrive(const std::string& fileName);
// Replaces the sysfs probe (tests); an empty function restores it.
void SetRemovableDriveProbe(std::function<bool(const std::string&)> probe);

namespace zip {

// DOS date-time of local time and back (2-second resolution; a value that
// is not a valid date gives the Unix epoch).
uint32_t UnixToDosDateTime(int64_t unixSeconds);
int64_t DosDateTimeToUnix(uint32_t dosDateTime);

// The path below a target folder that a stored name may take: "\" and "/"
// both separate; leading separators and a drive prefix ("C:") are dropped,
// "." components vanish. False for a name with a ".." component (it would
// leave the target) or one that is left empty.
bool SafeRelativeName(std::string_view stored, std::string& relative);

}  // namespace zip
