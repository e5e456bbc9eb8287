/*
 * Checks the splitting and joining of Linux paths and the matching of file masks, mostly through
 * tables whose rows hold an input and its expected results. The path functions are called on
 * literal strings, so the paths need not exist. The mask table covers both the plain match and the
 * second attempt made for masks that end in ".*".
 */
#include "platform/rtl/Paths.h"

#include <gtest/gtest.h>

#include "platform/rtl/Wildcard.h"

namespace {

TEST(Paths, SplitAndJoin) {
  struct Case {
    const char* path;
    const char* name;
    const char* filePath;
    const char* dir;
    const char* ext;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a/", "/a", ".txt"},
      {"/b.txt", "b.txt", "/", "/", ".txt"},
      {"b.tar.gz", "b.tar.gz", "", "", ".gz"},
      {"/a.d/b", "b", "/a.d/", "/a.d", ""},
      {"/a/", "", "/a/", "/a", ""},
      {"a\\b.txt", "a\\b.txt", "", "", ".txt"},  // a backslash is part of a Linux name
      {".bashrc", ".bashrc", "", "", ".bashrc"},
      {"", "", "", "", ""},
  };
  // The directory loses its final slash except at the root, where "/" stays. An extension starts
  // at the last dot of the name alone: the dot in "/a.d/b" does not count, while ".bashrc" is all
  // extension.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ExtractFileDrive(c.path), "");
  }
  EXPECT_EQ(ChangeFileExt("/a.d/b.txt", ".bak"), "/a.d/b.bak");
  // With no extension to replace, the new one is appended, and the dot in the directory name is
  // left alone.
  EXPECT_EQ(ChangeFileExt("/a.d/b", ".bak"), "/a.d/b.bak");
  EXPECT_EQ(ChangeFileExt("b.txt", ""), "b");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a"), "/a");
  // Positions count from 1, so 3 is the closing slash of "/a/" and 4 lies past the end, which
  // gives false.
  EXPECT_TRUE(IsPathDelimiter("/a/", 3));
  EXPECT_FALSE(IsPathDelimiter("/a/", 2));
  EXPECT_FALSE(IsPathDelimiter("/a/", 4));
  // Finds the last character that is any of those listed: the slash at position 5, counted from 1,
  // comes after the dot at 3.
  EXPECT_EQ(LastDelimiter("./", "/a.b/c"), 5);
}

// Masks as the program uses them on Windows: case-insensitive, "*.*" for
// every name.
TEST(Wildcard, WindowsStyleMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"song.mp3", "*.mp3", true},     {"SONG.MP3", "*.mp3", true},    {"song.mp3x", "*.mp3", false},
      {"song", "*.*", true},           {"song.mp3", "*.*", true},      {".hidden", "*.*", true},
      {"", "*", true},                 {"", "?", false},               {"a", "?", true},
      {"ab", "?", false},              {"track01.mp3", "track??.mp3", true},
      {"track1.mp3", "track??.mp3", false},                            {"abc", "a*c", true},
      {"abcbc", "a*bc", true},         {"abcbd", "a*bc", false},       {"a.b.c", "*.c", true},
      {"readme", "readme.*", true},    {"readme.txt", "readme.*", true},
      {"readmeX", "readme.*", false},  {"\u00c4rger.MP3", "\u00e4*.mp3", true},
      {"song [live].mp3", "song [live].mp3", true},                    {"song l.mp3", "song [live].mp3", false},
      {"x", "", false},                {"", "", true},                 {"aaa", "*a*a*a*", true},
      {"aa", "*a*a*a*", false},
  };
  // "readme" matches "readme.*" only once the ".*" is cut off, and "readmeX" fails both ways.
  // "aaa" against "*a*a*a*" has one letter for each 'a' in the mask, while "aa" is one short.
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
