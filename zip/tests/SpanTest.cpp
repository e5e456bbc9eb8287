// Multi-volume archives: split sets of zip -s read by us under every part
// naming, and the requests for volumes that are missing.
#include <gtest/gtest.h>

#include <map>

#include "platform/rtl/Stream.h"
#include "zip/QBDirManager.h"
#include "zip/QBSpan.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// Sources spread over several 64 KiB volumes: a large item that crosses
// volume ends, small ones, an empty one and a folder.
std::map<std::string, std::string> WriteSources(const std::string& folder) {
  std::map<std::string, std::string> files = {{"big.bin", ziptest::SampleBytes(400000, 3)},
                                              {"sub/a.txt", ziptest::SampleBytes(30000, 4)},
                                              {"sub/b.txt", "bee\n"},
                                              {"zero", ""}};
  Shell("mkdir -p " + folder + "/sub");
  for (const auto& [name, bytes] : files) WriteFile(folder + "/" + name, bytes);
  return files;
}

struct Reader {
  TQuibex zip;
  std::vector<int> failures;
  Reader(const std::string& archive, const std::string& target) {
    zip.FileName = archive;
    zip.BaseDir = target;
    zip.OnProcessFileFailure = [this](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                      const std::string&, TQBAction& action) {
      failures.push_back(native);
      action = fxaIgnore;
    };
    zip.OpenArchive(QBModeReadOnly);
  }
};

// zip -s writes "arc.z01", ... and "arc.zip" with the split signature in
// front of the first local header; parts renamed to the other case or to
// the advanced naming are found too.
TEST(QBSplitRead, ZipSplitSetsReadUnderEveryNaming) {
  TempDir dir;
  auto files = WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && zip -q -r -s 64k " + dir / "arc.zip" + " .");
  ASSERT_EQ(ReadFile(dir / "arc.z01").substr(0, 4), "PK\x07\x08");
  int parts = std::stoi(Shell("ls " + dir.Path() + " | grep -c 'arc\\.z'"));
  ASSERT_GE(parts, 3);
  const std::string variants[] = {"lower", "upper", "advanced"};
  for (const std::string& variant : variants) {
    if (variant == "upper") Shell("cd " + dir.Path() + " && for f in arc.z0*; do mv $f arc.Z${f#arc.z}; done");
    if (variant == "advanced")
      Shell("cd " + dir.Path() + " && for f in arc.Z0*; do mv $f arc_0${f#arc.Z}.zip; done");
    std::string out = dir / ("out-" + variant);
    Shell("mkdir " + out);
    Reader r(dir / "arc.zip", out);
    EXPECT_EQ(r.zip.SpanningMode(), smSplitting) << variant;
    EXPECT_EQ(r.zip.SpanningOptions.AdvancedNaming, variant == "advanced");
    r.zip.ExtractFiles("*.*", QBAllAttributes);
    EXPECT_TRUE(r.failures.empty()) << variant;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFile(out + "/" + name) == bytes) << variant << name;
    std::string text;
    r.zip.ExtractToString("sub/b.txt", text);
    EXPECT_EQ(text, "bee\n");
  }
}

// A missing part is asked for; a cancelled request fails the item with
// native 45 and nothing is extracted.
TEST(QBSplitRead, CancelledRequestForAMissingPartGives45) {
  TempDir dir;
  WriteSources(dir / "src");
  Shell("cd " + dir / "src" + " && zip -q -r -s 64k " + dir / "arc.zip" + " big.bin && rm " + dir / "arc.z01");
  Shell("mkdir " + dir / "out");
  Reader r(dir / "arc.zip", dir / "out");
  int asked = 0;
  r.zip.OnRequestFirstVolume = [&](TObject*, std::string&, bool& cancel) {
    ++asked;
    cancel = true;
  };
  r.zip.ExtractFiles("*.*", QBAllAttributes);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.failures, std::vector<int>{45});
  EXPECT_EQ(Shell("ls -A " + dir / "out"), "");
}

}  // namespace
