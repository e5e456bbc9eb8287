// The test backend end to end: sticks described in a file, formatted with the
// real mkfs.fat and judged by fsck.fat, minfo and mdir.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/drives/Drives.h"
#include "platform/drives/FatImage.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/testing/TestSupport.h"

using namespace drives;
namespace fs = std::filesystem;

namespace {

// Joins the tool's output lines and ends each with a newline, even where the tool's own last line
// had none. Pass `code` when the exit status matters; otherwise it is dropped.
std::string ToolOutput(const std::string& program, const std::vector<std::string>& args, int* code = nullptr) {
  std::vector<std::string> lines;
  int rc = RunTool(program, args, lines);
  if (code) *code = rc;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Each test gets its own folder, description and service, so letters start again at D. Members are
// destroyed in reverse order: the service goes before the sticks and the folder it works on.
class TestDrivesTest : public ::testing::Test {
 protected:
  // Creating the sticks writes a description that lists none, so the service starts on a valid
  // file.
  void SetUp() override {
    sticks_ = std::make_unique<drives::testing::TestSticks>(dir_.Path());
    description_ = sticks_->Description();
    service_ = std::make_unique<DriveService>(std::make_unique<TestDriveBackend>(description_));
  }

  using Stick = drives::testing::TestSticks::Stick;
  void MakeStick(const std::string& id, uint64_t size, const std::string& label) { sticks_->Make(id, size, label); }
  std::string Root(const std::string& id) const { return sticks_->Root(id); }
  std::string Image(const std::string& id) const { return sticks_->Image(id); }
  void Describe(const std::vector<Stick>& sticks) { sticks_->Describe(sticks); }

  // Lists afresh at each call and gives one string such as "D=FIRST E=SECOND ", with a space after
  // each entry. Comparing the whole string also catches a stick too many or in the wrong order.
  std::string Letters() {
    std::string s;
    for (const DriveInfo& d : service_->List()) s += std::string(1, d.Letter) + "=" + d.Label + " ";
    return s;
  }

  kv58test::TempDir dir_;
  std::unique_ptr<drives::testing::TestSticks> sticks_;
  std::string description_;
  std::unique_ptr<DriveService> service_;
};

// All rounds reuse stick "s", remade at the new size, and address it by a lowercase letter to show
// that case doesn't matter.
TEST_F(TestDrivesTest, FormatChoosesTheFatSizeAndTheOraclesAgree) {
  // `fat32` is what the caller asks for and `type` is what minfo has to report. Sizes are 2 GiB,
  // 64 MiB and 1 MiB; the last two make the same request, so size alone decides between FAT16 and
  // FAT12.
  struct Case {
    uint64_t size;
    bool fat32;
    const char* type;
  } cases[] = {
      {2ull << 30, true, "FAT32"},
      {64ull << 20, false, "FAT16"},
      {1ull << 20, false, "FAT12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MakeStick("s", c.size, "OLD");
    Describe({{"s"}});
    // The folder stands for the mounted contents, so a format has to empty it as well as rewrite
    // the image. The temporary stream closes at the end of the statement, which puts the file on
    // disk before Format runs.
    std::ofstream(Root("s") + "/stale.txt") << "gone after format";
    std::vector<std::string> lines;
    EXPECT_EQ(service_->Format('d', c.fat32, "UPDATE__ZUQ", lines), "UPDATE__ZUQ");
    EXPECT_TRUE(fs::is_empty(Root("s")));
    std::string info = ToolOutput("minfo", {"-i", Image("s"), "::"});
    // The closing quote is left out of the search because the type name is padded with spaces in
    // the boot sector.
    EXPECT_NE(info.find(std::string("disk type=\"") + c.type), std::string::npos) << info;
    EXPECT_NE(info.find("UPDATE__ZUQ"), std::string::npos) << info;
    int code = -1;
    std::string fsck = ToolOutput("fsck.fat", {"-n", Image("s")}, &code);
    EXPECT_EQ(code, 0) << fsck;
    EXPECT_EQ(fs::file_size(Image("s")), c.size);
    EXPECT_EQ(Letters(), "D=UPDATE__ZUQ ");
  }
}

// The planned layout is what a volume formatted by the backend offers: the
// free bytes mdir counts on it (on FAT32 the root folder already holds a
// cluster) and the root slots minfo reads.
TEST_F(TestDrivesTest, PlannedLayoutIsWhatTheFormattedVolumeOffers) {
  // The sizes include edges: 2 GiB less one 512-byte sector is still FAT16, and 4 GiB + 12345 is
  // not a whole number of sectors (24 * 512 = 12288, 57 bytes over).
  struct Case {
    uint64_t size;
    bool fat32;
    FatKind kind;
  } cases[] = {
      {1ull << 20, false, FatKind::Fat12},       {8ull << 20, false, FatKind::Fat12},
      {64ull << 20, false, FatKind::Fat16},      {(2ull << 30) - 512, false, FatKind::Fat16},
      {2ull << 30, true, FatKind::Fat32},        {(4ull << 30) + 12345, true, FatKind::Fat32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const FatLayout plan = PlanFatLayout(dir_.Path(), c.size, ChooseFat(c.fat32, c.size));
    EXPECT_EQ(c.kind, plan.Kind);
    std::vector<std::string> lines;
    fs::create_directories(Root("s"));
    // The stick needs a file system before the format, since a medium without one isn't listed and
    // would have no letter.
    MakeFatImage(Image("s"), c.size, plan.Kind, "OLD", 0, lines);
    Describe({{"s"}});
    service_->Format('d', c.fat32, "UPDATE__ZUQ", lines);
    const std::string dir = ToolOutput("mdir", {"-i", Image("s"), "::/"});
    const std::size_t free = dir.rfind(" bytes free");
    ASSERT_NE(std::string::npos, free) << dir;
    std::string digits;
    // Walks from the start of the line that holds " bytes free" and keeps digits only, because
    // mdir groups them with spaces: "1 048 576" becomes "1048576". If no newline comes before it,
    // npos + 1 wraps to 0, the start of the text.
    for (std::size_t at = dir.rfind('\n', free) + 1; at < free; ++at)
      if (std::isdigit(static_cast<unsigned char>(dir[at]))) digits += dir[at];
    const uint64_t usable = plan.Kind == FatKind::Fat32 ? plan.Clusters - 1 : plan.Clusters;
    EXPECT_EQ(std::to_string(usable * plan.ClusterBytes), digits) << dir;
    const std::string info = ToolOutput("minfo", {"-i", Image("s"), "::"});
    EXPECT_NE(std::string::npos, info.find("max available root directory slots: " + std::to_string(plan.RootEntries)))
        << info;
    // minfo counts clusters in sectors, so a 4096-byte cluster is looked up as 8.
    EXPECT_NE(std::string::npos, info.find("cluster size: " + std::to_string(plan.ClusterBytes / 512) + " sectors"))
        << info;
    // Nothing of the scratch image stays behind: the description, the
    // stick's folder and its image.
    EXPECT_EQ(3, std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()));
  }
}

// Files are written to the stick's folder but checked on the image, so they can only be found
// there if Flush carried them over.
TEST_F(TestDrivesTest, FlushedFilesAreOnTheImage) {
  MakeStick("s", 64ull << 20, "UPDATE__ZUQ");
  Describe({{"s"}});
  fs::create_directories(Root("s") + "/MP3s/Deep Folder");
  // 70000 bytes is more than 65536, so the file spans several clusters even at 64 KiB each, and
  // fsck.fat gets a real chain to check.
  std::ofstream(Root("s") + "/MP3s/Deep Folder/A long file name.mp3") << std::string(70000, 'x');
  std::ofstream(Root("s") + "/KV-58 Files.zip") << "zip";
  service_->Flush('D');
  std::string dir = ToolOutput("mdir", {"-/", "-i", Image("s"), "::"});
  EXPECT_NE(dir.find("A long file name.mp3"), std::string::npos) << dir;
  EXPECT_NE(dir.find("KV-58 Files.zip"), std::string::npos) << dir;
  int code = -1;
  std::string fsck = ToolOutput("fsck.fat", {"-n", Image("s")}, &code);
  EXPECT_EQ(code, 0) << fsck;
  // A second flush overwrites rather than asking or failing.
  std::ofstream(Root("s") + "/KV-58 Files.zip") << "zip, longer now";
  service_->Flush('D');
  // The final newline comes from ToolOutput, not from the file.
  EXPECT_EQ(ToolOutput("mtype", {"-i", Image("s"), "::/KV-58 Files.zip"}), "zip, longer now\n");
}

// One service lives through all the changes, so the letters seen here depend on what earlier
// listings and formats bound.
TEST_F(TestDrivesTest, LettersStayBoundToTheirStick) {
  MakeStick("a", 4ull << 20, "FIRST");
  MakeStick("b", 4ull << 20, "SECOND");
  MakeStick("fixed", 4ull << 20, "FIXED");
  // The fixed disk is neither listed nor given a letter, which is why "b" becomes E below.
  Describe({{"a"}, {"fixed", false}});
  EXPECT_EQ(Letters(), "D=FIRST ");
  Describe({{"a"}, {"b"}, {"fixed", false}});
  EXPECT_EQ(Letters(), "D=FIRST E=SECOND ");
  std::vector<std::string> lines;
  // The label comes back in upper case: the result is what the volume holds, not the text passed
  // in.
  ASSERT_EQ(service_->Format('E', false, "update__zuq", lines), "UPDATE__ZUQ");
  EXPECT_EQ(Letters(), "D=FIRST E=UPDATE__ZUQ ");
  // Changes the image only. The new name in the next listing shows that labels are read from the
  // medium, not remembered.
  sticks_->Relabel("a", "RENAMED");
  EXPECT_EQ(Letters(), "D=RENAMED E=UPDATE__ZUQ ");
  Describe({{"b"}});  // the first stick is pulled
  EXPECT_EQ(Letters(), "E=UPDATE__ZUQ ");
  Describe({{"b"}, {"a"}});  // and comes back under its letter
  // The description now names "b" first, yet the result is still in letter order.
  EXPECT_EQ(Letters(), "D=RENAMED E=UPDATE__ZUQ ");
  // An unformatted medium has no volume information: not listed.
  std::ofstream(Image("a"), std::ios::trunc) << std::string(4096, '\0');
  EXPECT_EQ(Letters(), "E=UPDATE__ZUQ ");
}

TEST_F(TestDrivesTest, FixedDisksAndVanishedSticksGiveClearErrors) {
  MakeStick("fixed", 4ull << 20, "FIXED");
  MakeStick("s", 4ull << 20, "STICK");
  Describe({{"fixed", false}, {"s"}});
  std::vector<std::string> lines;
  EXPECT_EQ(Letters(), "D=STICK ");
  // E was never handed out, so the format must fail; the label check below shows that the fixed
  // disk's image was left alone.
  EXPECT_THROW(service_->Format('E', false, "X", lines), EDriveError);
  std::string label;
  FatKind kind;
  ASSERT_TRUE(ReadFatBootFile(Image("fixed"), label, kind));
  EXPECT_EQ(label, "FIXED");

  // The stick vanishes between listing and flush, and during a format.
  TestDriveBackend& backend = static_cast<TestDriveBackend&>(service_->Backend());
  // Removes the image only. The description still lists the stick, so the backend has to notice
  // the loss by itself, and it is called directly to get past the service's lookup by letter.
  fs::remove(Image("s"));
  try {
    backend.Flush("s");
    ADD_FAILURE();
  } catch (const EDriveError& e) {
    EXPECT_NE(std::string(e.what()).find("no longer present"), std::string::npos) << e.what();
  }
  EXPECT_THROW(backend.Format("s", FatKind::Fat16, "X", lines), EDriveError);
  EXPECT_THROW(service_->Flush('D'), EDriveError);

  // A label mkfs.fat refuses is its clear error, and the message says so.
  MakeStick("s", 4ull << 20, "STICK");
  try {
    // The label has 20 characters and FAT allows 11.
    service_->Format('D', false, "a label far too long", lines);
    ADD_FAILURE();
  } catch (const EDriveError& e) {
    EXPECT_NE(std::string(e.what()).find("mkfs.fat failed"), std::string::npos) << e.what();
  }
}

// Pulled while the flush writes the image back: the flush fails, as a real
// stick's does, never reporting written. The pull comes from an mcopy first
// on PATH that rewrites the description before it runs the real one.
TEST_F(TestDrivesTest, AStickPulledDuringTheFlushFailsIt) {
  MakeStick("s", 4ull << 20, "STICK");
  Describe({{"s"}});
  std::ofstream(Root("s") + "/ZUQ1.MP3") << "audio";
  const std::string bin = dir_ / "bin";
  fs::create_directories(bin);
  const std::string mcopy = bin + "/mcopy";
  // The script empties the description, then hands over with exec, so the copy and its exit status
  // are the real tool's. The flush can therefore fail only because the stick is gone from the
  // list.
  std::ofstream(mcopy) << "#!/bin/sh\nprintf '# pulled\\n' > '" << description_ << "'\nexec /usr/bin/mcopy \"$@\"\n";
  fs::permissions(mcopy, fs::perms::owner_all);
  // Copied into a string before setenv, which may invalidate the pointer getenv returned. The old
  // value is put back after the try block so that later tests find the real mcopy.
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  try {
    service_->Flush('D');
    ADD_FAILURE() << "a pulled stick was flushed";
  } catch (const EDriveError& e) {
    EXPECT_NE(std::string(e.what()).find("no longer present"), std::string::npos) << e.what();
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(Letters(), "");
}

TEST_F(TestDrivesTest, MalformedDescriptionsNameTheLine) {
  for (const char* text : {"s\tonly-two\n", "s\ta\tb\tyes\n", "\t\t\t1\n"}) {
    std::ofstream(description_, std::ios::trunc) << "# fine\n" << text;
    try {
      service_->List();
      ADD_FAILURE() << text;
    } catch (const EDriveError& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
  fs::remove(description_);
  // A missing description is an error, unlike one that lists no sticks, which gives an empty list.
  EXPECT_THROW(service_->List(), EDriveError);
}

}  // namespace
