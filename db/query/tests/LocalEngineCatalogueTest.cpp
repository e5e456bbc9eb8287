// The MP3 catalogue exactly as the program keeps it: the file "mp3s1.orv"
// with the table "Table-mp3s", opened exclusively, every post committed at
// once, filtered by dealer code and searched by name through the query
// engine's expressions, closed and read back; no second process
// (tests/CatalogueProbe.cpp) gets in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/tests/QueryTestTable.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using localtest::NewSession;
using query_test::CodeOf;
using localtest::Table;
using Rows = std::vector<std::vector<std::string>>;

constexpr char TableName[] = "Table-mp3s";
constexpr std::int32_t VIEWNAME = 0, FILENAME = 1, DEALCODE = 2;

struct CatalogueTest : ::testing::Test {
  CatalogueTest() {
    ORVMainInitialization();
    std::filesystem::create_directory(dir / "Müsik für Händler");
  }

  std::unique_ptr<TORVLocalSession> Session() {
    return NewSession("mp3s", file, {.SessionName = "Default", .Exclusive = true});
  }
  // Runs `body` in a child process; its exit status.
  template <typename Body>
  static int InChild(Body body) {
    pid_t child = fork();
    if (child == 0) {
      int code = 1;
      try {
        code = body();
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  kv58test::TempDir dir;
  // The data folder's name need not be ASCII.
  std::string file = dir / "Müsik für Händler/mp3s1.orv";
};

std::string Long(char c) { return std::string(1024, c); }

TEST_F(CatalogueTest, TheProgramsFlowEndToEnd) {
  const Rows expected = {
      {"Beyoncé - Halo", "/data/Music/Beyoncé - Halo.mp3", "0000000000"},
      {"Die Ärzte - Schrei nach Liebe", "/data/Music/Die Ärzte - Schrei nach Liebe.mp3", "DEALER0001"},
      {Long('v'), Long('f'), "DEALER0001"},
      {"Motörhead - Ace of Spades", "/data/Music/Motörhead.mp3", "DEALER0002"},
  };
  {
    auto session = Session();
    session->CreateDatabase();
    session->SetConnected(true);
    TORVFieldDefs defs;
    localtest::CatalogueFields(defs);
    Table(*session, TableName).Create(defs);
  }

  // The writes run in a process that ends without closing anything, as a
  // killed program would: what it posted must already be in the file.
  ASSERT_EQ(InChild([&] {
              auto session = Session();
              session->SetConnected(true);
              Table t(*session, TableName);
              t.Open(true);
              for (const auto& row : expected)
                if (t.Append(row) != 0) return 3;
              if (t.Append({"to be deleted", "x", "DEALER0002"}) != 0) return 4;
              if (t.Delete() != 0) return 5;
              // Edit the first record: read it, change it, post.
              if (!t.First() || t.Str(VIEWNAME) != "Beyoncé - Halo") return 6;
              if (t.Edit({{DEALCODE, "DEALER0002"}}) != 0) return 7;
              if (t.Edit({{DEALCODE, "0000000000"}}) != 0) return 8;
              return 0;
            }),
            0);

  auto session = Session();
  session->SetConnected(true);
  Table t(*session, TableName);
  t.Open(true);
  EXPECT_EQ(t.Rows(), expected);
  // An index a file may carry from elsewhere: the program removes every
  // index whenever it opens the table, and the records stay.
  t.AddIndex("BYNAME", {"VIEWNAME"}, true);
  EXPECT_EQ(CodeOf([&] { t.AddIndex("BYNAME", {"VIEWNAME"}, true); }), ORVErCannotCreateIndexExists);
  EXPECT_EQ(t.cursor.GetIndexDefs()->GetCount(), 1);
  t.cursor.DeleteAllIndexes();
  EXPECT_EQ(t.cursor.GetIndexDefs()->GetCount(), 0);
  EXPECT_EQ(t.Rows(), expected);
  // One record per 4 KiB page: 2062 bytes do not fit twice.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_GE(st.st_size, 5 * 4096);

  // No second process gets in while the program has the catalogue open.
  const std::filesystem::path probeProgram =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "query_catalogue_probe";
  const std::string probe = kv58test::RunCommand(kv58test::ShellQuote(probeProgram.string()) + " " +
                                                 kv58test::ShellQuote(file) + " " + kv58test::ShellQuote(TableName));
  EXPECT_NE(probe.find("refused:"), std::string::npos) << probe;

  // The dealer filter, as the program writes it.
  t.cursor.ActivateFilters("DEALCODE = 'DEALER0001'", {});
  EXPECT_EQ(t.cursor.GetRecordCount(), 2);
  EXPECT_EQ(t.Rows(), (Rows{expected[1], expected[2]}));
  t.cursor.ActivateFilters("DEALCODE = 'NOBODY0000'", {});
  EXPECT_EQ(t.cursor.GetRecordCount(), 0);
  t.cursor.DeactivateFilters();
  EXPECT_EQ(t.cursor.GetRecordCount(), 4);

  // Locate by name, ignoring letter case (umlauts included).
  EXPECT_TRUE(t.cursor.Locate("VIEWNAME", Variant("MOTÖRHEAD - ACE OF SPADES"), {.CaseInsensitive = true}));
  EXPECT_EQ(t.Str(FILENAME), "/data/Music/Motörhead.mp3");
  EXPECT_FALSE(t.cursor.Locate("VIEWNAME", Variant("MOTÖRHEAD - ACE OF SPADES"), {}));
  EXPECT_TRUE(t.cursor.Locate("VIEWNAME", Variant(Long('V')), {.CaseInsensitive = true}));
  EXPECT_EQ(t.Str(FILENAME), Long('f'));
  EXPECT_FALSE(t.cursor.Locate("VIEWNAME", Variant("nobody"), {.CaseInsensitive = true}));

  // A filter on with an edit in between: the count follows the change.
  t.cursor.ActivateFilters("DEALCODE = 'DEALER0002'", {});
  EXPECT_EQ(t.cursor.GetRecordCount(), 1);
  ASSERT_TRUE(t.First());
  EXPECT_EQ(t.Edit({{DEALCODE, "DEALER0001"}}), 0);
  EXPECT_EQ(t.cursor.GetRecordCount(), 0);
  t.cursor.DeactivateFilters();
  t.Close();
  session->SetConnected(false);

  auto again = Session();
  again->SetConnected(true);
  Table u(*again, TableName);
  u.Open(true);
  Rows now = expected;
  now[3][DEALCODE] = "DEALER0001";
  EXPECT_EQ(u.Rows(), now);
}

// A filter walked in index order through its record bitmap, with records
// added by another cursor midway: one that sorts before every match moves
// their positions in the index, and one that matches joins them. The walk
// goes on from the record it stood on, to the matches after it as a fresh
// walk orders them.
TEST_F(CatalogueTest, FilteredWalkInIndexOrderGoesOnAfterChangesMidway) {
  auto session = Session();
  session->CreateDatabase();
  session->SetConnected(true);
  TORVFieldDefs defs;
  localtest::AddField(defs, "A", aftString, 20);
  localtest::AddField(defs, "B", aftString, 20);
  Table(*session, "T").Create(defs);
  Table t(*session, "T");
  t.Open();
  // X first, so that the matches start on the index's first page.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(t.Append({"r" + std::to_string(1000 + i), i < 20 ? "X" : i % 2 ? "Y" : "Z"}), 0);
  t.AddIndex("BYB", {"B"});
  t.cursor.SetIndexName("BYB");
  t.cursor.ActivateFilters("B = 'Y'", {});
  // The count fills the record bitmap, which the walk then steps through.
  EXPECT_EQ(t.cursor.GetRecordCount(), 140);
  std::vector<std::string> walked;
  for (bool ok = t.First(); ok; ok = t.Next()) {
    walked.push_back(t.Str(0));
    if (walked.size() == 5) break;
  }
  ASSERT_EQ(walked.size(), 5u);
  {
    Table other(*session, "T");
    other.Open();
    ASSERT_EQ(other.Append({"early", "W"}), 0);
    ASSERT_EQ(other.Append({"joined", "Y"}), 0);
  }
  std::vector<std::string> rest;
  while (t.Next()) rest.push_back(t.Str(0));
  std::vector<std::string> fresh;
  for (bool ok = t.First(); ok; ok = t.Next()) fresh.push_back(t.Str(0));
  ASSERT_EQ(fresh.size(), 141u);
  const auto at = std::find(fresh.begin(), fresh.end(), walked.back());
  ASSERT_NE(at, fresh.end());
  EXPECT_EQ(rest, std::vector<std::string>(at + 1, fresh.end()));
  EXPECT_EQ(std::vector<std::string>(fresh.begin(), at + 1), walked);
}

}  // namespace
