/*
 * Turns file paths into stored archive names and stored names back into paths, and answers
 * questions about files with direct POSIX calls. On the way in, GetZipFileName leans on
 * GetFullFileName for absolute paths and PatchFileNameForWrite picks the bytes; on the way out,
 * PatchFileNameForRead decodes them and SafeRelativeName confines the result. The removable-drive
 * probe, guarded by a mutex, is the one state the functions share. Times pass through the
 * process's local time zone in both directions.
 */
#include "zip/QBStrFunc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/os/FileIO.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Paths.h"

namespace {

char32_t AsciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Decoding first lets "?" consume a whole character instead of one byte of it. NextCodePoint
// advances pos itself, which is why the loop has no step.
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(rtl::NextCodePoint(s, pos));
  return out;
}

// Walks both ranges in step and recurses at a "*", trying the shortest stretch first. For "a.txt"
// against "*.txt" the try at "a" fails on ".", and the try one character later matches to the end.
bool Match(const char32_t* s, const char32_t* sEnd, const char32_t* p, const char32_t* pEnd, bool ignoreCase) {
  for (;;) {
    // A closing "*" takes whatever is left, even nothing, so this test comes before the
    // end-of-string test; otherwise "ab" would fail against "ab*".
    if (pEnd - p == 1 && *p == U'*') return true;
    if (s == sEnd) return p == pEnd;
    if (p == pEnd) return false;
    if (*p == U'*') {
      for (const char32_t* t = s; t < sEnd; ++t)
        if (Match(t, sEnd, p + 1, pEnd, ignoreCase)) return true;
      return false;
    }
    if (*p != U'?') {
      char32_t a = *p, b = *s;
      if (ignoreCase) {
        a = AsciiLower(a);
        b = AsciiLower(b);
      }
      if (a != b) return false;
    }
    ++p;
    ++s;
  }
}

std::mutex probeMutex;
std::function<bool(const std::string&)> removableProbe;

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Climbs to the nearest path that stat accepts, then asks sysfs about the device holding it. The
// climb ends when a path is its own parent.
bool SysfsRemovable(const std::string& fileName) {
  std::string path = fileName.empty() ? "." : fileName;
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    std::string parent = os::FolderOf(path);
    if (parent == path) return false;
    path = parent;
  }
  std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // A partition has no "removable" of its own: its disk, one level up, has.
  for (const char* rel : {"/removable", "/../removable"}) {
    std::string value = ReadFirstLine(dev + rel);
    // An empty line means the attribute could not be read here, so the next candidate is tried;
    // the first one with a value decides.
    if (!value.empty()) return value == "1";
  }
  return false;
}

}  // namespace

bool IsStrMatchPattern(std::string_view str, std::string_view pattern, bool ignoreCase) {
  if (pattern == "*.*" || pattern == "*") return true;
  std::u32string s = CodePoints(str), p = CodePoints(pattern);
  return Match(s.data(), s.data() + s.size(), p.data(), p.data() + p.size(), ignoreCase);
}

std::string QBLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string QBUpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool PatchFileNameForWrite(const std::string& name, std::string& stored) {
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) {
    stored = name;
    return false;
  }
  // Cutting at a character boundary keeps the stored bytes valid UTF-8, which PatchFileNameForRead
  // needs to recognise them again.
  stored = std::string(rtl::Utf8Truncate(name, 255));
  return true;
}

bool PatchFileNameForRead(std::string_view stored, std::string& name) {
  bool high = false;
  for (unsigned char c : stored) high = high || c >= 0x80;
  if (!high) {
    name.assign(stored);  // ASCII reads the same in every code page
    return false;
  }
  // UTF-8 must be tried first, because code page 850 gives a character to any byte. C3 A9 is read
  // as one UTF-8 character, while a lone 82 is invalid UTF-8 and falls through to the code page.
  if (rtl::IsValidUtf8(stored)) {
    name.assign(stored);
    return true;
  }
  name = rtl::CodePageToUtf8(stored, rtl::CodePage::Cp850);
  return false;
}

// With current folder "/home/u", base "sub" and file "a.txt" give "/home/u/sub/a.txt". An absolute
// file name ignores the base.
std::string GetFullFileName(const std::string& baseDir, const std::string& fileName, const std::string& currentDir) {
  std::string current = currentDir.empty() ? GetCurrentDir() : currentDir;
  std::string base = IncludeTrailingPathDelimiter(baseDir.empty() ? current : baseDir);
  if (!base.empty() && base[0] != '/') base = IncludeTrailingPathDelimiter(current) + base;
  // The folder form keeps its trailing delimiter; GetZipFileName relies on that when it compares
  // prefixes.
  if (fileName.empty()) return IncludeTrailingPathDelimiter(ExpandFileName(base));
  if (fileName[0] == '/') return ExpandFileName(fileName);
  return ExpandFileName(base + fileName);
}

// With base "/data", the file "docs/a.txt" is stored as "a.txt" without path, "docs/a.txt"
// relative and "data/docs/a.txt" with full path.
std::string GetZipFileName(const std::string& fileName, const std::string& baseDir, TQBStorePathMode mode,
                           const std::string& currentDir) {
  std::string base = GetFullFileName(baseDir, "", currentDir);
  std::string full = GetFullFileName(base, fileName, currentDir);
  // One trailing separator goes, then one trailing dot, so "docs/" is stored as "docs". A caller
  // that wants a folder's slash has to add it afterwards.
  if (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
  if (!full.empty() && full.back() == '.') full.pop_back();
  switch (mode) {
    case spNoPath:
      full = ExtractFileName(full);
      break;
    case spRelativePath:
      // Since base ends in "/", a file in "/data2" is not taken to lie below "/data". A file
      // outside the base keeps its full path, less the leading slash.
      if (full.compare(0, base.size(), base) == 0) full = full.substr(base.size());
      break;
    case spFullPath:
    case spFullPathWithDrive:
      break;
  }
  std::size_t start = (!full.empty() && (full[0] == '/' || full[0] == '\\')) ? 1 : 0;
  std::string result = full.substr(start);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

int32_t QBGetFileAttr(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? -1 : 4;
  int32_t attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= 0x01;
  return attr;
}

bool QBSetFileAttr(const std::string& name, int32_t attr) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  // 07777 drops the file type but keeps the set-id and sticky bits, so chmod does not lose them.
  mode_t mode = st.st_mode & 07777;
  if (attr & 0x01) {
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // The umask can be read only by setting it, so it is put back at once. With umask 022, mode
    // 0444 becomes 0644; a file that already has some write bit keeps its mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode |= (S_IWUSR | S_IWGRP | S_IWOTH) & ~mask;
  }
  return ::chmod(name.c_str(), mode) == 0;
}

int64_t QBFileAge(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return zip::UnixToDosDateTime(st.st_mtime);
}

bool IsFloppyDrive(const std::string&) { return false; }

bool IsRemovableDrive(const std::string& fileName) {
  // The probe is copied under the lock and called outside it, so a slow probe blocks nobody and
  // one that calls SetRemovableDriveProbe does not deadlock.
  std::function<bool(const std::string&)> probe;
  {
    std::lock_guard<std::mutex> lock(probeMutex);
    probe = removableProbe;
  }
  return probe ? probe(fileName) : SysfsRemovable(fileName);
}

void SetRemovableDriveProbe(std::function<bool(const std::string&)> probe) {
  std::lock_guard<std::mutex> lock(probeMutex);
  removableProbe = std::move(probe);
}

namespace zip {

// 2024-03-15 13:45:30 gives date (44 << 9) | (3 << 5) | 15 = 0x586F and time (13 << 11) | (45 <<
// 5) | 15 = 0x6DAF, together 0x586F6DAF.
uint32_t UnixToDosDateTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1 << 21) | (1 << 16);  // 1980-01-01
  // The year field has seven bits counted from 1980, so 2107 is its last value; a later year would
  // spill out of the field. Month, day and time stay as they were.
  if (tm.tm_year > 207) tm.tm_year = 207;
  uint32_t date = ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
  uint32_t time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
  return (date << 16) | time;
}

int64_t DosDateTimeToUnix(uint32_t dosDateTime) {
  struct tm tm = {};
  uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // -1 makes mktime work out whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  // A DOS value of 0 has month 0 and so tm_mon -1; mktime would quietly normalise that into an
  // earlier year.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1) return 0;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// "C:\docs\.\a.txt" becomes "docs/a.txt". Only whole components are compared with "..", so "a..b"
// is an ordinary name.
bool SafeRelativeName(std::string_view stored, std::string& relative) {
  std::string name(stored);
  for (char& c : name)
    if (c == '\\') c = '/';
  std::size_t start = 0;
  // Dropping one prefix can expose another, so this repeats: "/C:/D:/x" ends as "x". A colon
  // counts as a drive only before a separator or the end, so "C:x" stays whole.
  for (;;) {
    while (start < name.size() && name[start] == '/') ++start;
    bool drive = start + 1 < name.size() && name[start + 1] == ':' &&
                 ((name[start] >= 'A' && name[start] <= 'Z') || (name[start] >= 'a' && name[start] <= 'z')) &&
                 (start + 2 == name.size() || name[start + 2] == '/');
    if (!drive) break;
    start += 2;
  }
  relative.clear();
  std::size_t pos = start;
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    std::string_view part(name.data() + pos, end - pos);
    // relative may already hold the earlier components here, so its content counts only when the
    // result is true.
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    pos = end + 1;
  }
  return !relative.empty();
}

}  // namespace zip

// Lists the whole folder before touching anything, so a file directly inside prevents all removal
// below it. A false from deeper down can come after empty sibling folders are already gone.
bool DelTreeIfNoFiles(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  std::vector<std::string> subfolders;
  if (DIR* d = ::opendir(dir.c_str())) {
    bool onlyFolders = true;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      // lstat does not follow links, so a link to a folder counts as content and its target is
      // never entered.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        subfolders.push_back(path);
      else
        onlyFolders = false;
    }
    ::closedir(d);
    if (!onlyFolders) return false;
  } else {
    return false;
  }
  for (const std::string& sub : subfolders)
    if (!DelTreeIfNoFiles(sub)) return false;
  return RemoveDir(dir);
}
