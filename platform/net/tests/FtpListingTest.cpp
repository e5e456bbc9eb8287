/*
 * Feeds literal listings to the two parsers and compares the results as plain strings, then checks
 * the two name helpers by themselves. Names turns entries into strings with a slash after folders,
 * so one comparison covers names, kinds, order and count. The tests need no server and share no
 * state.
 */
#include "platform/net/FtpListing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net {
namespace {

// Entries as "name" or "name/" for a folder, in order.
std::vector<std::string> Names(const std::vector<FtpEntry>& entries) {
  std::vector<std::string> out;
  for (const FtpEntry& e : entries) out.push_back(e.Name + (e.IsDirectory ? "/" : ""));
  return out;
}

using Names_t = std::vector<std::string>;

TEST(FtpListingTest, UnixListingKeepsServerOrderAndNamesWithBlanks) {
  // Nine lines give six entries: the total, "." and ".." are dropped. The last line has no line
  // end and still counts.
  const std::string text =
      "total 12\r\n"
      "-rw-r--r--    1 ftp      ftp       1048576 Dec 12 18:59 KV58Man01_01.exe\r\n"
      "drwxr-xr-x    2 ftp      ftp          4096 Jan  3  2025 old versions\r\n"
      "-rw-r--r--    1 ftp      ftp             6 Dec 12 18:59 KV58Man01_00.EXE\r\n"
      "lrwxrwxrwx    1 ftp      ftp            16 Dec 12 18:59 latest.exe -> KV58Man01_01.exe\r\n"
      "drwxr-xr-x    2 ftp      ftp          4096 Dec 12 18:59 .\r\n"
      "drwxr-xr-x    2 ftp      ftp          4096 Dec 12 18:59 ..\r\n"
      // No group column, and an ACL mark after the mode.
      "-rw-r--r--+   1 owner           42 Feb 29 07:01 two  blanks.exe\n"
      "-rw-r--r--    1 ftp      ftp             6 Dec 12 18:59  leading blank.exe";
  // Just one blank after the time is a separator. In the last line the second blank belongs to the
  // name, and the double blank inside "two  blanks.exe" stays.
  EXPECT_EQ(Names(ParseListListing(text)),
            (Names_t{"KV58Man01_01.exe", "old versions/", "KV58Man01_00.EXE", "latest.exe", "two  blanks.exe",
                     " leading blank.exe"}));
}

TEST(FtpListingTest, DosListing) {
  // The third line has a four-digit year and a 24-hour time without AM or PM, which are read as
  // well.
  const std::string text =
      "12-12-26  06:59PM       <DIR>          Archive\r\n"
      "12-12-26  06:59PM              1048576 KV58Man01_01.exe\r\n"
      "01-03-2025  11:02              6 Name With Blanks.EXE\r\n";
  EXPECT_EQ(Names(ParseListListing(text)), (Names_t{"Archive/", "KV58Man01_01.exe", "Name With Blanks.EXE"}));
}

TEST(FtpListingTest, MlsdListing) {
  const std::string text =
      "type=cdir;modify=20261212185900; .\r\n"
      "type=pdir;modify=20261212185900; ..\r\n"
      "type=file;size=6;modify=20261212185900; KV58Man01_00.exe\r\n"
      "Type=DIR;Modify=20261212185900; Sub Folder\r\n"
      "size=9; no type.exe\r\n"
      "type=OS.unix=slink:/x;size=9; link.exe\r\n"
      "type=file;size=1; name; with; semicolons.exe\r\n";
  // The first blank ends the facts, so semicolons after it are part of the name. Fact names and
  // values match in either case, as "Type=DIR" shows. An unknown type such as "OS.unix=slink:/x"
  // counts as a file.
  EXPECT_EQ(Names(ParseMlsdListing(text)),
            (Names_t{"KV58Man01_00.exe", "Sub Folder/", "no type.exe", "link.exe", "name; with; semicolons.exe"}));
}

TEST(FtpListingTest, GarbageLinesAreSkippedNeverGuessed) {
  // These all go to the LIST parser, so MLSD facts are garbage here too. Many entries differ from
  // a good line in a single field, which shows that this field is checked. The length given for
  // the binary entry keeps its zero bytes.
  const std::vector<std::string> garbage = {
      "",
      "\r\n\r\n",
      "hello world",
      "-rw-r--r--",
      "-rw-r--r-- 1 ftp ftp 6 Dec 12 18:59",        // no name
      "-rw-r--r-- 1 ftp ftp 6 Dec 12 18:59 ",       // a blank for a name
      "-rw-r--r-- 1 ftp ftp six Dec 12 18:59 x",    // size not a number
      "-rw-r--r-- 1 ftp ftp 6 Dez 12 18:59 x",      // no month
      "zrw-r--r-- 1 ftp ftp 6 Dec 12 18:59 x",      // no mode
      "12-12-26 06:59PM <FILE> x",
      "12-12-26 06:59PM 12",
      "1-12-26 06:59PM 12 x",
      std::string("\0\0\0\xff\xfe type=file; x", 18),
      "type=file;size=6;",                          // facts, no name
      ";x",
  };
  for (const std::string& text : garbage) {
    EXPECT_TRUE(ParseListListing(text).empty()) << text;
  }
  // The first line has no name after its facts, and the other two have no "fact=value" before the
  // first blank.
  EXPECT_TRUE(ParseMlsdListing("type=file\nfacts without separator name\n; x\n").empty());
  // A good line among garbage is still read.
  EXPECT_EQ(Names(ParseListListing("junk\n-rw-r--r-- 1 a b 6 Dec 12 2026 ok.exe\nmore junk")),
            (Names_t{"ok.exe"}));
}

TEST(FtpListingTest, VeryLongNamesAreKeptWhole) {
  const std::string name(10000, 'a');
  auto entries = ParseListListing("-rw-r--r-- 1 a b 6 Dec 12 18:59 " + name + ".exe\n");
  ASSERT_EQ(entries.size(), 1u);
  // 10000 letters and ".exe" make 10004 bytes. The parser sets no limit of its own; the one of 255
  // bytes belongs to IsPlainFileName.
  EXPECT_EQ(entries[0].Name.size(), 10004u);
  EXPECT_FALSE(IsPlainFileName(entries[0].Name));
}

TEST(FtpListingTest, PlainFileNames) {
  // 255 and 256 bytes lie on either side of the limit. Bytes above 0x7F, as in a UTF-8 umlaut, are
  // allowed. "a..b.exe" is refused although it names no parent folder, because ".." counts
  // anywhere in the name.
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"KV58Man01_00.exe", true},
      {"Name With Blanks.exe", true},
      {"\xc3\xa4nderung.exe", true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a..b.exe", false},
      {"../KV58Man01_00.exe", false},
      {"dir/KV58Man01_00.exe", false},
      {"dir\\KV58Man01_00.exe", false},
      {"/etc/passwd", false},
      {"new\nline.exe", false},
      {"tab\t.exe", false},
      {"del\x7f.exe", false},
  };
  // PrintableName keeps line breaks and other control characters of a failing case out of the test
  // output.
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << PrintableName(c.name);
}

TEST(FtpListingTest, PrintableName) {
  EXPECT_EQ(PrintableName("a\nb\x01"), "a\\x0Ab\\x01");
  // The limit applies to the text before the dots: ten bytes and "..." make 13.
  EXPECT_EQ(PrintableName(std::string(100, 'x'), 10), "xxxxxxxxxx...");
}

}  // namespace
}  // namespace net
