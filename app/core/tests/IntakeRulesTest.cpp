// The command line's rules, drops and the import variants as tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/IntakeRules.h"
#include "platform/testing/TestSupport.h"

namespace appcore {
// gtest finds this function through the namespace of its argument, so it has to stay in appcore.
// With it a failed comparison shows steps as AddMp3(/m/a.mp3).
void PrintTo(const TIntakeStep& step, std::ostream* out) {
  // Indexed by the action's value, so the order must follow the enumeration.
  static const char* const kActions[] = {"ImportZip", "AddMp3", "NotMp3"};
  *out << kActions[step.Action] << "(" << step.Path << ")";
}
}  // namespace appcore

namespace {

using appcore::TImportVariant;
using appcore::TIntakeStep;
using Steps = std::vector<TIntakeStep>;
constexpr auto kZip = TIntakeStep::ImportZip;
constexpr auto kAdd = TIntakeStep::AddMp3;
constexpr auto kNot = TIntakeStep::NotMp3;

TEST(IntakeRulesTest, CommandLine) {
  struct Case {
    std::vector<std::string> params;
    bool dealer;
    Steps steps;
  } cases[] = {
      // One ".ZIP" in end-user mode imports it, any letter case, path as given.
      {{"/home/u/KV-58 Files.zip"}, false, {{kZip, "/home/u/KV-58 Files.zip"}}},
      {{"a.ZiP"}, false, {{kZip, "a.ZiP"}}},
      // ... in dealer mode, or with another argument, it is ignored.
      {{"a.zip"}, true, {}},
      {{"a.zip", "b.mp3"}, false, {}},
      // A first ".MP3" adds every ".MP3"; the others give the message and
      // the loop goes on.
      {{"/m/a.mp3", "notes.txt", "/m/c.MP3"}, false, {{kAdd, "/m/a.mp3"}, {kNot, "notes.txt"}, {kAdd, "/m/c.MP3"}}},
      {{"a.Mp3", "b.zip"}, true, {{kAdd, "a.Mp3"}, {kNot, "b.zip"}}},
      {{"a.mp3"}, true, {{kAdd, "a.mp3"}}},
      // Nothing else starts anything.
      {{}, false, {}},
      {{"notes.txt", "a.mp3"}, false, {}},
      {{"mp3"}, false, {}},
      {{"a.mp3.txt"}, false, {}},
  };
  // The first argument decides: "a.mp3" followed by "b.zip" gives an add and a message, while
  // "notes.txt" followed by "a.mp3" gives no steps at all.
  for (const auto& c : cases) {
    std::string args;
    for (const auto& p : c.params) args += p + " ";
    EXPECT_EQ(appcore::CommandLineSteps(c.params, c.dealer), c.steps) << args << (c.dealer ? "(dealer)" : "");
  }
}

TEST(IntakeRulesTest, Drops) {
  const std::vector<std::string> names{"/d/notes.txt", "/d/a.MP3", "/d/KV-58 Files.zip", "/d/b.mp3", "/d/noext"};
  // Unlike on the command line, a zip counts among other files and the rest is passed over without
  // a NotMp3 step. The steps keep the order of the names.
  EXPECT_EQ(appcore::DropSteps(names, false),
            (Steps{{kAdd, "/d/a.MP3"}, {kZip, "/d/KV-58 Files.zip"}, {kAdd, "/d/b.mp3"}}));
  // Dealer mode drops the zip but still adds both MP3s.
  EXPECT_EQ(appcore::DropSteps(names, true), (Steps{{kAdd, "/d/a.MP3"}, {kAdd, "/d/b.mp3"}}));
  EXPECT_EQ(appcore::DropSteps({"/d/notes.txt"}, false), Steps{});
  EXPECT_EQ(appcore::DropSteps({}, false), Steps{});
}

TEST(IntakeRulesTest, ImportVariants) {
  struct Case {
    TImportVariant variant;
    // Same order as the four checks below; a new flag needs a column here and a check there.
    bool progress, empty, toExport, skipZuq;
  } cases[] = {
      {TImportVariant::CommandLine, true, false, true, false},
      {TImportVariant::Drop, false, true, true, false},
      {TImportVariant::Dialog, false, true, true, false},
      {TImportVariant::Stick, false, false, false, true},
  };
  for (const auto& c : cases) {
    const appcore::TImportSteps s = appcore::ImportStepsOf(c.variant);
    EXPECT_EQ(s.ShowProgress, c.progress);
    EXPECT_EQ(s.EmptyTransferList, c.empty);
    EXPECT_EQ(s.AddToExport, c.toExport);
    EXPECT_EQ(s.SkipZuqNames, c.skipZuq);
  }
  EXPECT_EQ(appcore::NoMp3sText("/d/KV-58 Files.zip"), "Error, this file has no MP3s!\r\n/d/KV-58 Files.zip");
}

TEST(IntakeRulesTest, TheCustomerZipBesideTheFirstChosenFile) {
  kv58test::TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  std::filesystem::create_directories(tmp / "b");
  std::filesystem::create_directories(tmp / "c");
  kv58test::WriteFile(tmp / "a/kv-58 FILES.zip", "zip");
  // The link has the right name and leads to a real zip, so only its being a link can explain the
  // refusal below. ASSERT is used because without the link folder c would be empty and that check
  // would pass for the wrong reason.
  ASSERT_EQ(::symlink((tmp / "a/kv-58 FILES.zip").c_str(), (tmp / "c/KV-58 Files.zip").c_str()), 0);
  // The chosen MP3s do not exist; only the folder of the first one counts. With the order swapped,
  // the empty folder b comes first and nothing is found, although a holds a zip.
  EXPECT_EQ(appcore::CustomerZipBeside({tmp / "a/x.mp3", tmp / "b/y.mp3"}), tmp / "a/kv-58 FILES.zip");
  EXPECT_EQ(appcore::CustomerZipBeside({tmp / "b/y.mp3", tmp / "a/x.mp3"}), "");
  EXPECT_EQ(appcore::CustomerZipBeside({tmp / "c/z.mp3"}), "");  // a link is not taken
  EXPECT_EQ(appcore::CustomerZipBeside({}), "");
  EXPECT_EQ(appcore::FindCustomerZip(tmp / "a/"), tmp / "a/kv-58 FILES.zip");
  EXPECT_EQ(appcore::FindCustomerZip(""), "");
}

}  // namespace
