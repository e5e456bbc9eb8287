/*
 * Collects system facts from /etc, /proc and system calls. The two Parse functions work on text
 * alone, and their Read counterparts fetch that text and pass it on. Failures lead to a second
 * source where there is one, and otherwise to empty or zero fields.
 */
#include "platform/os/SystemInfo.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace os {
namespace {

std::string Unquote(const std::string& value) {
  // Single-quoted text is taken literally, backslashes included.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    // The backslash is dropped and the next character kept, so \" gives a plain quote. The bound
    // leaves out the closing quote: a backslash right before it stays in the result.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

OsRelease ParseOsRelease(const std::string& text) {
  OsRelease release;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    // An empty line has no '=', so line[0] is read only when there is a character.
    if (eq == std::string::npos || line[0] == '#') continue;
    // The split is at the first '=', so a value may hold more of them. If a key is repeated, the
    // last line wins.
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    // Trailing blanks and '\r' have to go first, or they would hide the closing quote.
    value = Unquote(value);
    if (key == "NAME") release.Name = value;
    else if (key == "VERSION_ID") release.VersionId = value;
    else if (key == "PRETTY_NAME") release.PrettyName = value;
  }
  return release;
}

OsRelease ReadOsRelease() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    // The first file that opens decides, even if it holds none of the keys.
    return ParseOsRelease(text.str());
  }
  return {};
}

KernelInfo ReadKernelInfo() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  // The values are positional and must follow the field order of KernelInfo, where NodeName comes
  // last, unlike in utsname.
  return {names.sysname, names.release, names.version, names.machine, names.nodename};
}

MemoryInfo ParseMemoryInfo(std::string_view text) {
  MemoryInfo info;
  while (!text.empty()) {
    // A last line without "\n" gives npos, which is clamped to the text's size; remove_prefix must
    // not be given more than that.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    uint64_t kib = 0;
    // from_chars skips no blanks, hence the trimming above, and it stops at " kB". "MemTotal:
    // 16384 kB" gives 16384, stored as 16777216 bytes. A number too large for 64 bits is an error,
    // and its line is skipped.
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (error != std::errc() || rest == value.data()) continue;
    if (key == "MemTotal") info.TotalBytes = kib * 1024;
    else if (key == "MemAvailable") info.AvailableBytes = kib * 1024;
  }
  return info;
}

MemoryInfo ReadMemoryInfo() {
  // Plain system calls, not a stream: the engine reads this when it sets
  // its cache limits, and a file stream would page in the C++ library's
  // whole locale machinery for two numbers. The file is about 1.5 KiB; the
  // two lines wanted are near its head.
  char text[8192];
  size_t size = 0;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // One read may return less than the whole file, so reading goes on until the end, an error or
    // a full buffer.
    while (size < sizeof text) {
      const ssize_t n = ::read(fd, text + size, sizeof text - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  MemoryInfo info = ParseMemoryInfo(std::string_view(text, size));
  // A zero total means the file was unreadable or had no usable MemTotal. The substitute for
  // available memory adds free and buffer memory, without the page cache. Both counts are in units
  // of mem_unit bytes.
  if (info.TotalBytes == 0) {
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
      info.TotalBytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
      info.AvailableBytes = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    }
  }
  return info;
}

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because it reflects limits on this process: pinned to 2 of 8
  // processors, it gets 2. If the call fails, as it does when the kernel's mask is larger than
  // cpu_set_t, the online count is used.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace os
