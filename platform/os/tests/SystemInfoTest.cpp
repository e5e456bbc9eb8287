#include <gtest/gtest.h>

#include "platform/os/SystemInfo.h"

namespace {

TEST(SystemInfoTest, ParsesOsReleaseQuoting) {
  os::OsRelease r = os::ParseOsRelease(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "# NAME=\"commented\"\n"
      "NAME='Debian \"GNU\"'\n"
      "VERSION_ID=\"12\"\n"
      "ID=debian\n");
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", r.PrettyName);
  EXPECT_EQ("Debian \"GNU\"", r.Name);
  EXPECT_EQ("12", r.VersionId);
  EXPECT_EQ("say \"hi\"", os::ParseOsRelease("NAME=\"say \\\"hi\\\"\"").Name);
}

TEST(SystemInfoTest, ReadsThisMachine) {
  EXPECT_FALSE(os::ReadOsRelease().Name.empty());
  EXPECT_EQ("Linux", os::ReadKernelInfo().SysName);
  os::MemoryInfo memory = os::ReadMemoryInfo();
  EXPECT_GT(memory.TotalBytes, 0u);
  EXPECT_LE(memory.AvailableBytes, memory.TotalBytes);
  EXPECT_GE(os::ProcessorCount(), 1);
}

}  // namespace
