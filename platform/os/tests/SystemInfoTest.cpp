/*
 * Feeds fixed texts to the os-release and meminfo parsers, then checks the values read from the
 * running system for plausibility only, since they differ between machines.
 */
#include <gtest/gtest.h>

#include "platform/os/SystemInfo.h"

namespace {

TEST(SystemInfoTest, ParsesOsReleaseQuoting) {
  // The commented NAME must not count, and double quotes inside single quotes belong to the value.
  os::OsRelease r = os::ParseOsRelease(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "# NAME=\"commented\"\n"
      "NAME='Debian \"GNU\"'\n"
      "VERSION_ID=\"12\"\n"
      "ID=debian\n");
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", r.PrettyName);
  EXPECT_EQ("Debian \"GNU\"", r.Name);
  EXPECT_EQ("12", r.VersionId);
  // Escaped quotes lose their backslash, and the last line needs no newline.
  EXPECT_EQ("say \"hi\"", os::ParseOsRelease("NAME=\"say \\\"hi\\\"\"").Name);
}

TEST(SystemInfoTest, ParsesMemInfo) {
  struct Case {
    const char* text;
    uint64_t total, available;
  } cases[] = {
      {"MemTotal:       16303428 kB\nMemFree:          612000 kB\nMemAvailable:    9000000 kB\n", 16303428ull * 1024,
       9000000ull * 1024},
      // An older kernel without MemAvailable; no newline at the end.
      {"MemTotal:  2048 kB\nMemFree:  1024 kB", 2048 * 1024, 0},
      // Lines without a number, a key that only starts like one, empty text.
      {"Garbage\nMemTotal: many kB\nMemTotalX: 5 kB\nMemAvailable: 7 kB\n", 0, 7 * 1024},
      {"", 0, 0},
  };
  // Amounts in kB become bytes: 2048 kB gives 2097152. A missing or unreadable amount gives 0.
  for (const Case& c : cases) {
    const os::MemoryInfo m = os::ParseMemoryInfo(c.text);
    EXPECT_EQ(c.total, m.TotalBytes) << c.text;
    EXPECT_EQ(c.available, m.AvailableBytes) << c.text;
  }
}

TEST(SystemInfoTest, ReadsThisMachine) {
  EXPECT_FALSE(os::ReadOsRelease().Name.empty());
  EXPECT_EQ("Linux", os::ReadKernelInfo().SysName);
  os::MemoryInfo memory = os::ReadMemoryInfo();
  EXPECT_GT(memory.TotalBytes, 0u);
  // Holds too where the available amount is not reported and reads 0.
  EXPECT_LE(memory.AvailableBytes, memory.TotalBytes);
  EXPECT_GE(os::ProcessorCount(), 1);
}

}  // namespace
