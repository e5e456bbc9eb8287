// The files the build delivers beside the program (app/assets), checked with
// the tools a user's machine would judge them by: mutagen and our own tag
// reader for the hold messages, pdfinfo, pdftotext and qpdf for the manuals,
// the BMP header for the logo. The test runs in the build folder of app/,
// where the delivery folder and the asset tool lie.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "tags/ID3v2.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kv58test::Python;
using kv58test::Shell;
using kv58test::ShellQuote;

// The program's delivery folder (build/app/delivered), beside this test's folder.
const std::string kDelivered = "../delivered";
// The order matters: the title test below pairs each name with the title at the same index.
const char* kManuals[] = {"KV-58_Manual.pdf", "KV-58_DU3_Rorevur_Manual.pdf", "KV-58_DU3_Rorevur_Dealer_Manual.pdf"};

TEST(DeliveredFiles, TheFolderHoldsExactlyTheShippedFiles) {
  std::set<std::string> found;
  // Paths are taken relative to the folder, so the manuals appear as "MANUALS/...". Folders
  // themselves are skipped, so an extra empty one goes unnoticed.
  for (const auto& entry : fs::recursive_directory_iterator(kDelivered))
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), kDelivered).string());
  std::set<std::string> expected = {"ZUQ 64x64.bmp"};
  for (int n = 1; n <= 8; ++n) expected.insert("Hold" + std::to_string(n) + ".mp3");
  for (const char* manual : kManuals) expected.insert(std::string("MANUALS/") + manual);
  // Comparing whole sets catches a missing file as well as a surplus one. Expected are 1 logo, 8
  // hold messages and 3 manuals, 12 files in all.
  EXPECT_EQ(expected, found);
}

TEST(DeliveredFiles, HoldMessagesHaveTheRecommendedProperties) {
  // Each assert carries the path, so a failure names its file. "ok" is printed only after the
  // loop, so that output means that every file passed.
  const std::string oracle =
      "import sys\n"
      "from mutagen.mp3 import MP3, BitrateMode\n"
      "for path in sys.argv[1:]:\n"
      "    i = MP3(path).info\n"
      "    assert i.version == 1 and i.layer == 3, path\n"
      // mutagen averages over the file's length: 127,999 is 128 kbps.
    "    assert (i.sample_rate, round(i.bitrate / 1000), i.channels) == (44100, 128, 1), (path, i.bitrate)\n"
      "    assert i.bitrate_mode in (BitrateMode.CBR, BitrateMode.UNKNOWN), path\n"
      "    assert 1 <= i.length <= 15, (path, i.length)\n"
      "print('ok')\n";
  std::vector<std::string> files;
  for (int n = 1; n <= 8; ++n) files.push_back(kDelivered + "/Hold" + std::to_string(n) + ".mp3");
  // One interpreter run checks all eight files; the loop below then reads the same properties with
  // our own reader, so the two have to agree.
  EXPECT_EQ("ok\n", Python(oracle, files));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    TID3v2 tag;
    tag.ReadFromFile(file);
    EXPECT_EQ(44100, tag.MPEGSampRate());
    EXPECT_EQ(128, tag.MPEGBitRate());
    EXPECT_EQ("Mono", tag.MPEGChannels());
    EXPECT_FALSE(tag.MPEGVariableBitRate());
  }
}

TEST(DeliveredFiles, ManualsAreWholePdfsWithTheirTitleAndTheWindowsCaptions) {
  const std::string titles[] = {"KV-58 Manual", "KV-58 DU3 Rorevur Manual", "KV-58 DU3 Rorevur - Dealer Manual"};
  for (int i = 0; i < 3; ++i) {
    const std::string path = ShellQuote(kDelivered + "/MANUALS/" + kManuals[i]);
    SCOPED_TRACE(path);
    const std::string info = Shell("pdfinfo " + path);
    const auto pages = info.find("Pages:");
    ASSERT_NE(std::string::npos, pages);
    // "Pages:" is six characters long, so the number is read from just behind it; stoi skips the
    // blanks in between.
    EXPECT_GE(std::stoi(info.substr(pages + 6)), 2);
    // Words only: a long title wraps on the title page.
    std::string text;
    // Turns each run of white space into one blank and drops it at the start, so "KV-58\n  Manual"
    // becomes "KV-58 Manual" and a wrapped title is still found. The cast is needed because
    // isspace is undefined for negative char values, which UTF-8 bytes can give.
    for (char ch : Shell("pdftotext " + path + " -"))
      if (!std::isspace(static_cast<unsigned char>(ch)) || (!text.empty() && text.back() != ' ')) text += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
    EXPECT_NE(std::string::npos, text.find(titles[i]));
    EXPECT_NE(std::string::npos, text.find("Transfer MP3s"));
    Shell("qpdf --check " + path);  // throws on a damaged file
  }
}

TEST(DeliveredFiles, TheLogoIsA64By64TwentyFourBitBitmap) {
  // The script first checks that the size stored in the header equals the file's real length,
  // which a cut file would fail. The height is taken without its sign because a BMP stored from
  // the top down has a negative one.
  EXPECT_EQ("64 64 24\n", Python("import struct, sys\n"
                                 "d = open(sys.argv[1], 'rb').read()\n"
                                 "assert d[:2] == b'BM' and struct.unpack('<I', d[2:6])[0] == len(d)\n"
                                 "w, h, planes, bits = struct.unpack('<iiHH', d[18:30])\n"
                                 "print(w, abs(h), bits)\n",
                                 {kDelivered + "/ZUQ 64x64.bmp"}));
}

TEST(DeliveredFiles, TheProgramsPicturesHaveTheirSizes) {
  kv58test::TempDir dir;
  // The first entry spells out std::pair because bare braces have no type of their own.
  for (const auto& [name, size] : {std::pair{"ti1", "150 150"}, {"ti2", "150 75"}, {"icon", "64 64"}}) {
    Shell("../assets/kv58_assettool picture " + std::string(name) + " " + ShellQuote(dir / "p.png"));
    // After the 8 signature bytes come the length and the name of the first chunk, 4 bytes each,
    // so width and height start at byte 16, high byte first.
    EXPECT_EQ(std::string(size) + "\n", Python("import struct, sys\n"
                                               "d = open(sys.argv[1], 'rb').read()\n"
                                               "assert d[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
                                               "print(*struct.unpack('>II', d[16:24]))\n",
                                               {dir / "p.png"}))
        << name;
  }
}

// A failing step names its file and leaves nothing under the final name.
TEST(DeliveredFiles, AFailedStepNamesTheFileAndLeavesNoOutput) {
  kv58test::TempDir dir;
  const std::string source = kv58test::SourceDir() + "/app/assets";
  struct Case {
    // The command ends with a blank because the quoted input and output paths are appended to it.
    std::string input, content, command;
  };
  const Case cases[] = {
      {"missing.md", "", "../assets/kv58_assettool manual "},
      {"empty.md", "# Title only\n", "../assets/kv58_assettool manual "},
      {"blank.txt", "  \n\n", source + "/make-hold.sh "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // For missing.md the content is empty and no file is made: the absent input is the case
    // itself.
    if (!c.content.empty() || c.input == "blank.txt") kv58test::WriteFile(dir / c.input, c.content);
    const std::string out = dir / "out.bin";
    int status = 0;
    // TMPDIR points into the test's own folder, so temporary files land where the loops below look
    // for leftovers. Error output is merged into the captured text, where the file's name is
    // searched.
    const std::string output =
        kv58test::RunCommand("TMPDIR=" + ShellQuote(dir.Path()) + " XDG_RUNTIME_DIR= " + c.command +
                                 ShellQuote(dir / c.input) + " " + ShellQuote(out) + " 2>&1",
                             &status);
    EXPECT_NE(0, status);
    EXPECT_NE(std::string::npos, output.find(c.input)) << output;
    EXPECT_FALSE(fs::exists(out));
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("qt_temp")) << entry.path();
    // Wider than the check for out.bin: a partial file with "out" anywhere in its name fails too.
    // None of the input names contains these letters.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("out")) << entry.path();
  }
}

}  // namespace
