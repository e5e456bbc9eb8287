// Folder listings of an FTP server, as they arrive on the data connection,
// turned into entries (a name and whether it is a folder), in the server's
// order.
//
// Formats read:
//   MLSD (RFC 3659)   "fact=value;fact=value; name": facts separated by ';',
//                     one space, then the name (which may hold blanks). The
//                     "type" fact says "file", "dir", "cdir" (the folder
//                     itself) or "pdir" (its parent); cdir and pdir entries
//                     are left out. A line without a type is a file.
//   LIST, Unix form   "drwxr-xr-x 2 owner group 4096 Dec 12 18:59 name":
//                     ten mode characters (the first 'd' for a folder, 'l'
//                     for a link, whose " -> target" is cut off), then
//                     fields up to a month name, a day and a time or year;
//                     the name is the rest of the line after one blank.
//                     Servers that leave out the owner or the group are read
//                     too. "total N" lines are skipped.
//   LIST, DOS form    "12-12-26  06:59PM  <DIR>  name" or
//                     "12-12-26  06:59PM  1234 name": a date, a time, "<DIR>"
//                     or a size, then the name after the blanks.
// Lines end in "\n" or "\r\n". "." and ".." are left out. Lines of no known
// form are skipped, never guessed at: a listing of garbage has no entries.
//
// Names are taken as the server sends them (bytes, no encoding assumed);
// whether a name is safe to use as a local file name is a separate question
// (IsPlainFileName).
//
// Threads: pure functions, any thread. Failure: none; nothing here raises
// beyond std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace net {

struct FtpEntry {
  std::string Name;
  bool IsDirectory = false;
};

std::vector<FtpEntry> ParseMlsdListing(std::string_view text);
// LIST output in the Unix or the DOS form (each line is read in whichever
// form it has).
std::vector<FtpEntry> ParseListListing(std::string_view text);

// True for a name that can stand as a file name inside a local folder: not
// empty, at most 255 bytes, no '/', '\', control character (below 0x20 and
// 0x7F), and not "." or ".." nor holding "..".
bool IsPlainFileName(std::string_view name);

// A name made fit for a log line: control characters shown as "\xNN" and
// the text cut after `maxBytes` bytes with "..." added.
std::string PrintableName(std::string_view name, size_t maxBytes = 80);

}  // namespace net
