// Facts about the machine for the program's About and support texts.
//
// Errors: none raised; a fact that cannot be read is empty or 0.
// Threads: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

struct OsRelease {
  std::string Name;        // NAME, e.g. "Debian GNU/Linux"
  std::string VersionId;   // VERSION_ID, e.g. "12"
  std::string PrettyName;  // PRETTY_NAME
};

// /etc/os-release (or /usr/lib/os-release).
OsRelease ReadOsRelease();
// The os-release format: KEY=value lines, values optionally in single or
// double quotes, with backslash escapes inside double quotes.
OsRelease ParseOsRelease(const std::string& text);

struct KernelInfo {
  std::string SysName;  // "Linux"
  std::string Release;  // "6.1.0-13-amd64"
  std::string Version;
  std::string Machine;  // "x86_64"
  std::string NodeName;
};
KernelInfo ReadKernelInfo();

struct MemoryInfo {
  uint64_t TotalBytes = 0;
  uint64_t AvailableBytes = 0;  // what can be had without swapping
};
// From /proc/meminfo; without it, from sysinfo(2).
MemoryInfo ReadMemoryInfo();
// The /proc/meminfo format: "Key:   value kB" lines; MemTotal and
// MemAvailable are taken, other lines and lines without a number skipped.
MemoryInfo ParseMemoryInfo(std::string_view text);

// Processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace os
