/*
 * Tests the Windows version decision on made-up inputs, then the live probe and the environment
 * helpers on the running Linux system. DecideWinVersion works from a TRawVersionInputs value
 * alone, so systems that are not at hand can be described by the NT and Win9x builders. The live
 * tests take their expected values from free, uname and env. Those that need a known variable set
 * it first and remove it at the end.
 */
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lib/util/AEnvVars.h"
#include "platform/os/Process.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/StringList.h"

namespace {

using In = TRawVersionInputs;

// Describes an NT-family system whose extended version call worked, 64-bit unless told otherwise.
// Registry values keep their defaults, and cases that need them set them afterwards.
In NT(uint32_t major, uint32_t minor, int productType, In::TArch arch = In::paX64) {
  In in;
  in.Platform = In::plNT;
  in.Major = major;
  in.Minor = minor;
  in.ProductType = productType;
  in.Arch = arch;
  in.ExtendedInfo = true;
  return in;
}

In Win9x(uint32_t major, uint32_t minor, std::string csd = {}, uint32_t build = 0) {
  In in;
  in.Platform = In::plWin9x;
  in.Major = major;
  in.Minor = minor;
  in.CSDVersion = std::move(csd);
  in.Build = build;
  return in;
}

TEST(AEnvVarsTest, VersionDecisionTable) {
  // Each mask contains the one before it, so bMe stands for 3.1, 95, 98 and ME together.
  constexpr uint64_t b95 = WV_3_1 | WV_95, b98 = b95 | WV_98, bMe = b98 | WV_ME;
  In r2 = NT(5, 2, 3, In::paX86);
  r2.R2Metric = true;
  r2.SuiteMask = 2;
  In win81 = NT(6, 2, 1);  // 8.1 tells old programs it is 8 ...
  win81.RegCurrentVersion = "6.3";  // ... and the registry the truth
  win81.ProductInfo = 48;
  // Reports 6.2 like the 8.1 case, but here the registry gives the version as separate numbers,
  // and these win: the expected answer is 10.
  In win10 = NT(6, 2, 1);
  win10.RegMajor = 10;
  win10.RegMinor = 0;
  win10.ProductInfo = 0xABCDABCD;
  // An edition code without a name leaves MinorVer empty but must not spoil the major version.
  In unlisted = NT(10, 0, 1);
  unlisted.ProductInfo = 77;
  // Product type 2 is a decoy: with ExtendedInfo off it must be ignored and "winnt" from the
  // registry used, which makes this a workstation.
  In regType = NT(5, 1, 2, In::paX86);
  regType.ExtendedInfo = false;
  regType.RegProductType = "winnt";
  In win32s;
  win32s.Platform = In::plWin32s;
  // Some neighbouring rows differ in a single input. Version 4.90 is ME with one build number and
  // 98 with another, and 6.2 is unknown for product type 2. Server rows list older server systems
  // in `support` and leave out XP and Vista, while desktop rows do the reverse.
  struct Case {
    const char* name;
    In in;
    TWinVers major;
    const char* minor;
    TDataBits bits;
    uint64_t support;
  } cases[] = {
      {"no answer", In{}, wvUnknown, "", db16, 0},
      {"Win32s", win32s, wv3_1, "", db16, WV_3_1},
      {"95", Win9x(4, 0, " A"), wv95, "", db32, b95},
      {"95 OSR2", Win9x(4, 0, " C"), wv95, "OSR2", db32, b95},
      {"98", Win9x(4, 10), wv98, "", db32, b98},
      {"98 SE", Win9x(4, 10, " A "), wv98, "SE", db32, b98},
      {"ME", Win9x(4, 90, "", 0x045A0BB8), wvME, "", db32, bMe},
      {"4.90 other build", Win9x(4, 90, "", 1), wv98, "", db32, b98},
      {"9x other", Win9x(5, 0), wvUnknown, "", db16, 0},
      {"NT 3.51", NT(3, 51, 1, In::paX86), wvNT3_51, "Professional", db32, WV_3_1 | WV_NT3_51},
      {"2000", NT(5, 0, 1, In::paX86), wv2K, "Professional", db32, bMe | WV_NT4 | WV_2K},
      {"XP x64", NT(5, 2, 1), wvXP, "Pro Professional", db64, bMe | WV_XP},
      {"2003 R2", r2, wvSvr2003, "R2 Advanced Server", db32, bMe | WV_NT3_51 | WV_NT4 | WV_S2003},
      {"XP by registry product type", regType, wvXP, "Workstation", db32, bMe | WV_XP},
      {"Vista", NT(6, 0, 1), wvVista, "Professional", db64, bMe | WV_XP | WV_V},
      {"2008 R2", NT(6, 1, 3), wvSvr2008, "R2 Server", db64,
       bMe | WV_NT3_51 | WV_NT4 | WV_2K | WV_S2003 | WV_S2008},
      {"8.1 reporting 6.2", win81, wv8_1, "Professional", db64, bMe | WV_XP | WV_V | WV_7 | WV_8 | WV_8_1},
      {"10 unlicensed", win10, wv10, "Unlicensed product", db64,
       bMe | WV_XP | WV_V | WV_7 | WV_8 | WV_8_1 | WV_10},
      {"edition code not listed", unlisted, wv10, "", db64, bMe | WV_XP | WV_V | WV_7 | WV_8 | WV_8_1 | WV_10},
      {"6.2 domain controller", NT(6, 2, 2), wvUnknown, "", db64, 0},
      {"6.5", NT(6, 5, 1), wvUnknown, "Professional", db64, 0},
      {"2016", NT(10, 0, 3), wvSvr2016, "Server", db64,
       bMe | WV_NT3_51 | WV_NT4 | WV_2K | WV_S2003 | WV_S2008 | WV_S2012 | WV_S2016},
      {"after 10", NT(11, 0, 1), wvHigher, "Professional", db64,
       bMe | WV_XP | WV_V | WV_7 | WV_8 | WV_8_1 | WV_10 | WV_Higher},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, as all rows share the same checks.
    SCOPED_TRACE(c.name);
    TWinVer v = DecideWinVersion(c.in);
    EXPECT_EQ(c.major, v.MajorVer);
    EXPECT_EQ(c.minor, v.MinorVer);
    EXPECT_EQ(c.bits, v.Bits);
    EXPECT_EQ(c.support, v.SupportOS);
  }
}

TEST(AEnvVarsTest, MemoryFiguresFollowTheStatusForm) {
  In in = NT(10, 0, 1);
  in.Memory = {uint64_t{16} << 30, uint64_t{5} << 30, 1, 2, 3, 4, 0};
  TWinVer v = DecideWinVersion(in);
  EXPECT_EQ(uint64_t{16} << 30, v.TotPhysMem);
  in = Win9x(4, 10);
  // The total is 2^32 + 7, of which a 32-bit field keeps 7. All seven inputs are non-zero, so the
  // 0 expected for AvailExtVirtMem shows that the plain form does not carry it.
  in.Memory = {(uint64_t{1} << 32) + 7, 1, 2, 3, 4, 5, 6};
  v = DecideWinVersion(in);
  EXPECT_EQ(7u, v.TotPhysMem);  // the plain form's 32-bit field
  EXPECT_EQ(0u, v.AvailExtVirtMem);
}

// `free -b`: "Mem: total used free shared buff/cache available",
// "Swap: total used free".
struct FreeFigures {
  unsigned long long memTotal = 0, available = 0, swapTotal = 0, swapFree = 0;
};

// Runs free and picks the figures out by position. It uses EXPECT because ASSERT needs a function
// returning void; if a line is missing, the test is marked as failed and the figures stay 0.
FreeFigures ReadFree() {
  std::string out;
  FreeFigures f;
  EXPECT_EQ(0, os::RunProcess("free", {"-b"}, out));
  unsigned long long used, freeMem, shared, cache;
  const char* mem = strstr(out.c_str(), "Mem:");
  const char* swap = strstr(out.c_str(), "Swap:");
  EXPECT_TRUE(mem && swap);
  if (!mem || !swap) return f;
  EXPECT_EQ(6, sscanf(mem, "Mem: %llu %llu %llu %llu %llu %llu", &f.memTotal, &used, &freeMem, &shared, &cache,
                      &f.available));
  // `used` is just a place to put the column between total and free.
  EXPECT_EQ(3, sscanf(swap, "Swap: %llu %llu %llu", &f.swapTotal, &used, &f.swapFree));
  return f;
}

TEST(AEnvVarsTest, LinuxProbeIsHonest) {
  // Other processes move the available memory while the test runs: the
  // probe's figures must lie between what `free` says just before and just
  // after it, give or take a little.
  const FreeFigures before = ReadFree();
  TWinVer v = GetWinVersion();
  const FreeFigures after = ReadFree();
  // On Linux there is no Windows version to report: the major version is unknown, no support bit
  // is set, and MinorVer carries the distribution's name instead.
  EXPECT_EQ(wvUnknown, v.MajorVer);
  EXPECT_EQ(0u, v.SupportOS);
  EXPECT_EQ(0u, v.SupportOS & WV_V);
  EXPECT_EQ(os::ReadOsRelease().PrettyName, v.MinorVer);
  EXPECT_FALSE(v.MinorVer.empty());
  std::string machine;
  ASSERT_EQ(0, os::RunProcess("uname", {"-m"}, machine));
  // Names such as x86_64 and aarch64 contain "64"; i686 does not and counts as 32-bit.
  EXPECT_EQ(machine.find("64") != std::string::npos ? db64 : db32, v.Bits);

  EXPECT_EQ(after.memTotal, v.TotPhysMem);
  // The page file total means memory and swap together, and the available figure further down is
  // added up the same way.
  EXPECT_EQ(after.memTotal + after.swapTotal, v.TotPageFileSize);
  const double slack = 64.0 * 1024 * 1024;
  // Memory may rise or fall between the two readings, so the bounds are sorted first. With 1000
  // MiB before and 900 after, values from 836 to 1064 MiB pass.
  auto expectBetween = [&](double a, double b, double value) {
    EXPECT_GE(value, std::min(a, b) - slack);
    EXPECT_LE(value, std::max(a, b) + slack);
  };
  expectBetween(double(before.available), double(after.available), double(v.AvailPhysMem));
  expectBetween(double(before.available + before.swapFree), double(after.available + after.swapFree),
                double(v.AvailPageFileSize));
  EXPECT_GT(v.TotVirtMem, v.AvailVirtMem);
  EXPECT_GT(v.AvailVirtMem, 0u);
  EXPECT_EQ(0u, v.AvailExtVirtMem);
}

TEST(AEnvVarsTest, EnvironmentBlockOfTwoLines) {
  TStringList lines;
  lines.Add("A=1");
  lines.Add("B=2");
  std::u16string block;
  // The result is in bytes: two entries of three characters and a NUL, plus the closing NUL, make
  // 9 units of 2 bytes each, 18 in all.
  ASSERT_EQ(18, CreateEnvBlock(&lines, false, block));
  // The length is given because the literal contains NULs, at which it would otherwise be cut.
  EXPECT_EQ(std::u16string(u"A=1\0B=2\0\0", 9), block);
  // With the current environment first, and a value that holds "=".
  ::setenv("KV58_EQ", "a=b=c", 1);
  lines.Clear();
  lines.Add("Z=ü");
  const int size = CreateEnvBlock(&lines, true, block);
  EXPECT_EQ(int(block.size() * 2), size);
  // The 14 units include the closing NUL, so the value must end right after "c" and keep its own
  // equals signs.
  EXPECT_NE(std::u16string::npos, block.find(std::u16string(u"KV58_EQ=a=b=c\0", 14)));
  // The first NUL ends the entry before, which shows that the added line comes last; the final two
  // end that line and the block. The letter ü takes one UTF-16 unit.
  EXPECT_EQ(std::u16string(u"\0Z=ü\0\0", 6), block.substr(block.size() - 6));
  ::unsetenv("KV58_EQ");
}

TEST(AEnvVarsTest, AllEnvironmentVariablesInOrderAsEnvShowsThem) {
  ::setenv("KV58_MULTI", "x=y", 1);
  std::string out;
  // `env -0` separates entries by NUL, so values with line breaks stay whole.
  ASSERT_EQ(0, os::RunProcess("env", {"-0"}, out));
  auto list = GetAllEnvVars();
  std::string mine;
  // Puts a NUL after each entry, as env -0 does, so one comparison checks content, order and
  // completeness.
  for (int i = 0; i < list->Count(); ++i) mine += list->Strings(i) + '\0';
  EXPECT_EQ(out, mine);
  EXPECT_NE(-1, list->IndexOf("KV58_MULTI=x=y"));
  ::unsetenv("KV58_MULTI");
}

}  // namespace
