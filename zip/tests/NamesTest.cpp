/*
 * Checks the helpers for names, dates, drives and volume settings by plain calls, with no archive
 * opened. Names are followed both ways: paths on disk become stored names, and stored names become
 * relative paths or are refused. The tests share no data except the removable-drive probe, which
 * is set through a free function, so the test that replaces it has to put the default back.
 */
#include <gtest/gtest.h>

#include "zip/QBOptions.h"
#include "zip/QBStrFunc.h"

namespace {

// The table fixes the less obvious rules: "*.*" also matches a name without a dot, "*" runs across
// "/", and "?" takes one whole character, so it covers the two bytes of "Ü". Ignoring case does
// not reach beyond ASCII, which is why "Ü" and "ü" stay different.
TEST(QBNames, MaskMatcher) {
  struct Case {
    const char* str;
    const char* pattern;
    bool ignoreCase;
    bool match;
  } cases[] = {
      {"readme", "*.*", false, true},   {"abc", "a?c", false, true},   {"abc", "A*", true, true},
      {"abc", "A*", false, false},      {"ab", "ab*c", false, false},  {"ab", "ab*", false, true},
      {"x/y.txt", "*.txt", true, true}, {"Ü.txt", "?.TXT", true, true}, {"Ü.txt", "ü.txt", true, false},
      {"", "*", false, true},           {"", "", false, true},         {"a", "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsStrMatchPattern(c.str, c.pattern, c.ignoreCase), c.match) << c.str << " ~ " << c.pattern;
}

TEST(QBNames, StoredNameBytes) {
  std::string stored, name;
  EXPECT_FALSE(PatchFileNameForWrite("dir/a.mp3", stored));
  EXPECT_EQ(stored, "dir/a.mp3");
  EXPECT_TRUE(PatchFileNameForWrite("Müller.mp3", stored));
  EXPECT_EQ(stored, "Müller.mp3");
  // 127 two-byte characters and one more: the cut keeps whole characters.
  std::string longName;
  for (int i = 0; i < 128; ++i) longName += "é";
  EXPECT_TRUE(PatchFileNameForWrite(longName, stored));
  EXPECT_EQ(stored.size(), 254u);

  EXPECT_TRUE(PatchFileNameForRead("Müller", name));
  EXPECT_EQ(name, "Müller");
  // The byte 0x81 followed by "l" is not valid UTF-8, so the name is converted from the code page.
  // The result is false here and for plain ASCII alike: it tells whether UTF-8 was found, not
  // whether the name is usable.
  EXPECT_FALSE(PatchFileNameForRead("M\x81ller", name));  // code page 850
  EXPECT_EQ(name, "Müller");
  EXPECT_FALSE(PatchFileNameForRead("plain", name));
  EXPECT_EQ(name, "plain");
}

TEST(QBNames, ZipFileNameFromPath) {
  EXPECT_EQ(GetZipFileName("/tmp/base/x/a.mp3", "/tmp/base", spRelativePath), "x/a.mp3");
  EXPECT_EQ(GetZipFileName("x/a.mp3", "/tmp/base", spRelativePath), "x/a.mp3");
  // A path outside the base folder keeps its folders and loses just the leading slash.
  EXPECT_EQ(GetZipFileName("/tmp/other/b.mp3", "/tmp/base", spRelativePath), "tmp/other/b.mp3");
  EXPECT_EQ(GetZipFileName("/tmp/base/x/a.mp3", "/tmp/base", spNoPath), "a.mp3");
  EXPECT_EQ(GetZipFileName("/tmp/base/x/a.mp3", "/tmp/base", spFullPath), "tmp/base/x/a.mp3");
  EXPECT_EQ(GetZipFileName("/tmp/base/x/a.mp3", "/tmp/base", spFullPathWithDrive), "tmp/base/x/a.mp3");
  EXPECT_EQ(GetZipFileName("/tmp/base/c:d", "/tmp/base", spRelativePath), "c:d");
  EXPECT_EQ(GetZipFileName("/tmp/base/sub/", "/tmp/base", spRelativePath), "sub");
}

TEST(QBNames, SafeRelativeNameKeepsExtractionInsideTarget) {
  struct Case {
    const char* stored;
    const char* relative;  // nullptr: refused
  } cases[] = {
      {"a/b.txt", "a/b.txt"},   {"/abs", "abs"},         {"//server/share/x", "server/share/x"},
      {"C:\\x\\y", "x/y"},      {"c:/x", "x"},           {"./a/./b", "a/b"},
      {"a\\b", "a/b"},          {"dir/", "dir"},         {"c:d", "c:d"},
      {"../x", nullptr},        {"a/../../b", nullptr},  {"..\\x", nullptr},
      {"a/..", nullptr},        {"", nullptr},           {"/", nullptr},
      {"x..y", "x..y"},
  };
  for (const Case& c : cases) {
    std::string relative;
    bool ok = zip::SafeRelativeName(c.stored, relative);
    EXPECT_EQ(ok, c.relative != nullptr) << c.stored;
    if (ok && c.relative) {
      EXPECT_EQ(relative, c.relative) << c.stored;
    }
  }
}

TEST(QBNames, DosDateTimeRoundTrip) {
  // The date fills the high 16 bits (44 << 9 | 3 << 5 | 15 = 0x586F) and the time the low ones (13
  // << 11 | 45 << 5 | 15 = 0x6DAF). Seconds are stored halved, so the test needs an even number:
  // 31 could not survive the round trip.
  uint32_t dos = (uint32_t{(2024 - 1980) << 9 | 3 << 5 | 15} << 16) | (13 << 11 | 45 << 5 | 30 / 2);
  EXPECT_EQ(zip::UnixToDosDateTime(zip::DosDateTimeToUnix(dos)), dos);
}

TEST(QBNames, RemovableProbeIsInjectable) {
  EXPECT_FALSE(IsFloppyDrive("/a"));
  SetRemovableDriveProbe([](const std::string& name) { return name == "/media/stick/a.zip"; });
  EXPECT_TRUE(IsRemovableDrive("/media/stick/a.zip"));
  EXPECT_FALSE(IsRemovableDrive("/tmp/a.zip"));
  // Passing nullptr restores the default probe; otherwise later tests would still ask the lambda.
  SetRemovableDriveProbe(nullptr);
  EXPECT_FALSE(IsRemovableDrive("/proc/self/status"));
}

TEST(QBOptionsTest, VolumeSizesAndNumbers) {
  TQBSpanningOptions spanning;
  spanning.SetCustomVolumeSize(1000);
  // Sizes below 64 KiB are raised to it, while FirstVolumeSize further down accepts 5000 as given.
  EXPECT_EQ(spanning.CustomVolumeSize(), 65536);
  spanning.SetCustomVolumeSize(70000);
  EXPECT_EQ(spanning.CustomVolumeSize(), 70000);
  TQBVolumeNumberInfo first, other;
  first.SetFirstVolume(true);
  other.SetVolumeNumber(2);
  spanning.VolumeSize = vs1_44MB;
  EXPECT_EQ(spanning.GetVolumeSize(first), 1457664);
  spanning.FirstVolumeSize = 5000;
  EXPECT_EQ(spanning.GetVolumeSize(first), 5000);
  EXPECT_EQ(spanning.GetVolumeSize(other), 1457664);
  spanning.VolumeSize = vsAutoDetect;
  EXPECT_EQ(spanning.GetVolumeSize(other), -1);

  TQBVolumeNumberInfo fresh1, fresh2;
  EXPECT_FALSE(fresh1.FirstVolume());
  EXPECT_FALSE(fresh1.LastVolume());
  EXPECT_TRUE(fresh1.IsEqualTo(fresh2));
  TQBOptions a, b;
  a.ShareMode = smShareExclusive;
  b.Assign(a);
  EXPECT_EQ(b.ShareMode, smShareExclusive);
}

}  // namespace
