// The commit's failure paths: whatever goes wrong, the archive is byte for
// byte what it was (or the whole new one) and the directory in memory
// matches it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "platform/os/FileIO.h"
#include "platform/os/FileStream.h"
#include "platform/os/FileSystem.h"
#include "platform/testing/CrashSweep.h"
#include "zip/QBDirManager.h"
#include "zip/QBExcept.h"
#include "zip/Quibex.h"
#include "zip/tests/ZipTestSupport.h"

namespace {

using ziptest::PeerContents;
using ziptest::PeersRefuse;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

std::vector<std::string> Names(TQuibex& zip) { return ziptest::ItemNames(zip); }

// Builds a closed archive of three items in a folder of its own and keeps its bytes in original,
// which tests compare with after a failed or discarded change. new.txt lies beside the sources but
// stays out of the archive, so a test has a fresh file to add.
struct Fixture {
  TempDir dir;
  // Members are initialised in order of declaration, so dir must stay above archive.
  std::string archive = dir / "a.zip";
  std::string original;
  Fixture() {
    // The / binds tighter than the +, so the path is joined first and then appended to the
    // command.
    Shell("mkdir -p " + dir / "src");
    WriteFile(dir / "src/one.txt", ziptest::SampleBytes(300000, 1));
    WriteFile(dir / "src/two.bin", ziptest::SampleBytes(700000, 2));
    WriteFile(dir / "src/three.txt", "three");
    WriteFile(dir / "src/new.txt", ziptest::SampleBytes(90000, 4));
    TQuibex zip;
    zip.FileName = archive;
    zip.BaseDir = dir / "src";
    zip.OpenArchive(fmCreate);
    zip.BeginUpdate();
    zip.AddFiles("one.txt");
    zip.AddFiles("two.bin");
    zip.AddFiles("three.txt");
    zip.EndUpdate();
    zip.CloseArchive();
    // Read after CloseArchive, so the bytes are those of the finished file.
    original = ReadFile(archive);
  }
  // Runs even when an exception ends the test early, so a rule set there is not left to the next
  // fixture.
  ~Fixture() { os::SetFaultRules(""); }
  // Opens the archive as the program would, failures answered with abort.
  void Open(TQuibex& zip, std::vector<int>* natives = nullptr) {
    zip.FileName = archive;
    zip.BaseDir = dir / "src";
    zip.OpenArchive();
    // Set after OpenArchive, so it answers failures from the changes, not from opening. The lambda
    // holds a copy of the pointer: the vector must still exist whenever the handler runs, and null
    // means the codes are not recorded.
    zip.OnProcessFileFailure = [natives](TObject*, const std::string&, TQBProcessOperation, int native, int,
                                         const std::string&, TQBAction& action) {
      if (natives) natives->push_back(native);
      action = fxaAbort;
    };
  }
};

// The changes of the table: each is one commit.
const std::vector<std::pair<std::string, std::function<void(TQuibex&)>>>& Changes() {
  // Built once and shared by all runs. The lambdas capture nothing, so the same entry can be
  // applied to any archive, and twice to the same one.
  static const std::vector<std::pair<std::string, std::function<void(TQuibex&)>>> changes = {
      {"append", [](TQuibex& z) { z.AddFiles("new.txt"); }},
      {"delete first", [](TQuibex& z) { z.DeleteFiles("one.txt"); }},
      {"rename", [](TQuibex& z) { z.RenameFile("two.bin", "renamed/two.bin"); }},
      {"replace", [](TQuibex& z) { z.AddFromString("one.txt", "replaced", 0x20, 0); }},
      {"comment", [](TQuibex& z) { z.SetComment("a comment"); }},
  };
  return changes;
}

// Runs 5 changes against 5 rules, 25 pairs, each on a fresh fixture because a change that gets
// through alters the archive. A rule names the operation, which occurrence of it fails, the file
// and the error: write:3:a.zip:ENOSPC fails the third write.
TEST(QBCommit, InjectedWriteSyncAndRenameFailuresLeaveTheArchiveAsItWas) {
  for (const auto& [what, change] : Changes())
    for (const char* rule : {"write:1:a.zip:EIO", "write:3:a.zip:ENOSPC", "sync:1:a.zip:EIO", "rename:1:a.zip:EROFS",
                             "truncate:1:a.zip:EIO"}) {
      Fixture f;
      TQuibex zip;
      std::vector<int> natives;
      f.Open(zip, &natives);
      std::vector<std::string> before = Names(zip);
      // Set after Open and the first listing, so the occurrences are counted from the change
      // itself.
      os::SetFaultRules(rule);
      bool raised = false;
      try {
        change(zip);
      } catch (const Exception&) {
        raised = true;
      }
      // Reset before the checks, which read the archive and repeat the change and must not meet
      // the fault themselves.
      os::SetFaultRules("");
      SCOPED_TRACE(what + " with " + rule);
      // A failure can surface as an exception or through the handler, so the fault counts as
      // missed only if neither happened.
      if (!raised && natives.empty()) {
        // The fault did not touch this change (no truncation, say): it stands.
        EXPECT_EQ(PeersRefuse(f.archive), "");
        continue;
      }
      EXPECT_EQ(ReadFile(f.archive), f.original);
      // The directory in memory must roll back along with the file, or the repeated change below
      // would start from a wrong list.
      EXPECT_EQ(Names(zip), before);
      EXPECT_EQ(zip.Comment(), "");
      EXPECT_FALSE(zip.InUpdate());
      // Nothing else may remain in the folder, so a staging file left behind fails here.
      EXPECT_EQ(Shell("ls " + f.dir.Path()), "a.zip\nsrc\n");
      // The archive goes on working.
      change(zip);
      zip.CloseArchive();
      EXPECT_EQ(PeersRefuse(f.archive), "");
    }
}

TEST(QBCommit, AFailureAfterTheNewArchiveIsInPlaceIsRaisedAndTheCommitStands) {
  Fixture f;
  TQuibex zip;
  f.Open(zip);
  // The second sync of a commit is the folder's, after the rename.
  os::SetFaultRules("sync:2:a.zip:EIO");
  // The rename has already happened when this sync fails. The error still reaches the caller, but
  // there is no rollback, so the next checks expect the new list both in memory and on disk.
  EXPECT_THROW(zip.DeleteFiles("one.txt"), EInOutError);
  os::SetFaultRules("");
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"two.bin", "three.txt"}));
  EXPECT_EQ(Shell("unzip -Z1 " + f.archive), "two.bin\nthree.txt\n");
  // A further commit works from the directory in memory, so it would damage the archive if that no
  // longer matched the file.
  zip.AddFiles("new.txt");
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(f.archive), "");
}

TEST(QBCommit, ADiscardedArchiveLeavesTheOldFileAndNoStagingFile) {
  Fixture f;
  {
    // A new archive over the old one, given up after two additions.
    TQuibex zip;
    zip.FileName = f.archive;
    zip.BaseDir = f.dir / "src";
    zip.OpenArchive(fmCreate);
    zip.AddFiles("new.txt");
    zip.AddFiles("one.txt");
    // Both additions returned normally before this, yet the old file must still be at the path, so
    // the new archive cannot have been written over it.
    zip.DiscardArchive();
    EXPECT_FALSE(zip.Active());
  }
  EXPECT_EQ(ReadFile(f.archive), f.original);
  EXPECT_EQ(Shell("ls " + f.dir.Path()), "a.zip\nsrc\n");
  {
    // An existing archive with a transaction open.
    TQuibex zip;
    f.Open(zip);
    zip.BeginUpdate();
    zip.DeleteFiles("one.txt");
    zip.AddFiles("new.txt");
    // Discarding also ends the open transaction; no CancelUpdate or EndUpdate is needed first.
    zip.DiscardArchive();
    EXPECT_FALSE(zip.InUpdate());
  }
  EXPECT_EQ(ReadFile(f.archive), f.original);
  EXPECT_EQ(Shell("ls " + f.dir.Path()), "a.zip\nsrc\n");
}

TEST(QBCommit, ExceptionFromAHandlerAndCancelsRollBack) {
  struct Case {
    const char* what;
    // Installs the handler under test. raises tells whether an exception must reach the caller: a
    // throwing handler's does, while a cancel ends the update quietly.
    std::function<void(TQuibex&)> arm;
    bool raises;
  };
  std::vector<Case> cases = {
      {"file progress throws",
       [](TQuibex& z) {
         z.OnFileProgress = [](TObject*, const std::string&, double, TQBProcessOperation, TQBProgressPhase,
                               bool&) { throw std::runtime_error("handler"); };
       },
       true},
      {"cancel at the start",
       [](TQuibex& z) {
         // cancel is assigned on each call, so phases after ppStart set it back to false. One
         // request must be enough to stop the update.
         z.OnOverallProgress = [](TObject*, double, TQBProcessOperation, TQBProgressPhase phase, bool& cancel) {
           cancel = phase == ppStart;
         };
       },
       false},
      {"cancel while compressing",
       [](TQuibex& z) {
         z.OnFileProgress = [](TObject*, const std::string&, double, TQBProcessOperation, TQBProgressPhase phase,
                               bool& cancel) { cancel = phase == ppProcess; };
       },
       false},
  };
  for (const Case& c : cases)
    for (bool created : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (created ? " (created archive)" : " (existing archive)"));
      Fixture f;
      TQuibex zip;
      if (created) {
        // An archive of this session is changed in place in its staging file.
        zip.FileName = f.dir / "b.zip";
        zip.BaseDir = f.dir / "src";
        zip.OpenArchive(fmCreate);
        zip.AddFiles("one.txt");
        zip.AddFiles("three.txt");
      } else {
        f.Open(zip);
      }
      std::vector<std::string> before = Names(zip);
      // Armed after the archive is set up, so that building the created one is not stopped.
      c.arm(zip);
      bool raised = false;
      try {
        zip.BeginUpdate();
        zip.DeleteFiles("one.txt");
        zip.AddFiles("new.txt");
        // No CancelUpdate follows in either outcome: the failed or cancelled update must close its
        // own transaction, as the InUpdate check below confirms.
        zip.EndUpdate();
      } catch (const std::exception&) {
        raised = true;
      }
      EXPECT_EQ(raised, c.raises);
      EXPECT_FALSE(zip.InUpdate());
      EXPECT_EQ(Names(zip), before);
      // The handlers go before the close, which must finish without being cancelled or thrown out
      // of.
      zip.OnFileProgress = nullptr;
      zip.OnOverallProgress = nullptr;
      zip.CloseArchive();
      // A created archive has no earlier bytes to compare with, so it is judged by its items
      // alone.
      if (!created) {
        EXPECT_EQ(ReadFile(f.archive), f.original);
      }
      EXPECT_EQ(PeersRefuse(zip.FileName), "");
      // The listing has one element more than there are items: 4 for the existing archive's three,
      // 3 for the created one's two.
      EXPECT_EQ(ziptest::PythonListing(zip.FileName).size(), before.size() + 1);
    }
}

TEST(QBCommit, ACancelledTransactionLeavesNoPhantomEntry) {
  Fixture f;
  TQuibex zip;
  f.Open(zip);
  zip.BeginUpdate();
  zip.AddFromString("phantom.txt", "never written", 0x20, 0);
  zip.DeleteFiles("one.txt");
  zip.CancelUpdate();
  // one.txt is back in first place, not appended at the end.
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.bin", "three.txt"}));
  // The next commit and the close write only what is there.
  zip.AddFromString("real.txt", "written", 0x20, 0);
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(f.archive), "");
  EXPECT_EQ(Shell("unzip -Z1 " + f.archive), "one.txt\ntwo.bin\nthree.txt\nreal.txt\n");

  // A failed add (an exception in the middle of AddFiles) drops its items too.
  TQuibex again;
  f.Open(again);
  // The name is searched rather than compared, so a leading folder would not matter.
  again.OnConfirmProcessFile = [](TObject*, const std::string& name, TQBProcessOperation, bool&) {
    if (name.find("two.bin") != std::string::npos) throw std::runtime_error("stop");
  };
  EXPECT_THROW(again.AddFiles("*.*"), std::runtime_error);
  // Counts the entries of the directory itself: the three originals and real.txt. Items queued
  // before the throw would raise the number.
  EXPECT_EQ(again.DMHandle()->CDir.Count(), 4);
  again.CloseArchive();
  EXPECT_EQ(PeersRefuse(f.archive), "");
}

TEST(QBCommit, SourcesThatFailArePassedOverOrKeepTheirOldData) {
  Fixture f;
  TQuibex zip;
  f.Open(zip);
  std::vector<std::string> failed;
  // Replaces the handler from Open, which aborts; here a failed source must not stop the others.
  zip.OnProcessFileFailure = [&](TObject*, const std::string& name, TQBProcessOperation, int native, int,
                                 const std::string&, TQBAction& action) {
    failed.push_back(name + " " + std::to_string(native));
    action = fxaIgnore;
  };
  WriteFile(f.dir / "src/gone.txt", "soon gone");
  zip.BeginUpdate();
  zip.AddFiles("gone.txt");
  zip.AddFiles("new.txt");
  zip.AddFiles("one.txt");  // replaces the old item
  ::unlink((f.dir / "src/gone.txt").c_str());
  ::unlink((f.dir / "src/one.txt").c_str());
  // The sources were deleted after being queued, so their failure shows up here, when the commit
  // reads them.
  zip.EndUpdate();
  // one.txt comes first although it was added last, since it keeps its old place in the directory.
  // A replaced item is reported by its name in the archive, a new one by its source path.
  EXPECT_EQ(failed, (std::vector<std::string>{"one.txt 33", f.dir / "src/gone.txt 33"}));
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.bin", "three.txt", "new.txt"}));
  std::string text;
  zip.ExtractToString("one.txt", text);
  EXPECT_EQ(text, ziptest::SampleBytes(300000, 1));
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(f.archive), "");
}

TEST(QBCommit, MovedSourcesGoOnlyOnceTheCommitStands) {
  Fixture f;
  Shell("mkdir -p " + f.dir / "src/sub && echo x > " + f.dir / "src/sub/stuck.txt");
  TQuibex zip;
  f.Open(zip);
  std::vector<std::string> failed;
  zip.OnProcessFileFailure = [&](TObject*, const std::string& name, TQBProcessOperation operation, int native, int,
                                 const std::string&, TQBAction& action) {
    failed.push_back(name + " " + std::to_string(native) + " " + std::to_string(operation));
    action = fxaIgnore;
  };
  // Outside a transaction the move commits at once, so the source must be gone when the call
  // returns.
  zip.MoveFiles("new.txt");
  EXPECT_FALSE(::FileExists(f.dir / "src/new.txt"));
  // A source that cannot be deleted is reported; the commit stands.
  os::SetFaultRules("unlink:1:stuck.txt:EBUSY;unlink:1:stuck.txt:EBUSY");
  zip.MoveFiles("sub/stuck.txt");
  os::SetFaultRules("");
  EXPECT_TRUE(::FileExists(f.dir / "src/sub/stuck.txt"));
  EXPECT_EQ(failed, (std::vector<std::string>{f.dir / "src/sub/stuck.txt 27 1"}));
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.bin", "three.txt", "new.txt", "sub/stuck.txt"}));
  // A move whose source fails leaves no item, and a replacing move whose
  // source fails keeps the old data; neither source is deleted.
  WriteFile(f.dir / "src/late.txt", "late");
  // Drops the report about stuck.txt, so that the count of 2 below covers just the next two moves.
  failed.clear();
  zip.BeginUpdate();
  zip.MoveFiles("late.txt");
  zip.MoveFiles("three.txt");
  os::SetFaultRules("");
  ::rename((f.dir / "src/late.txt").c_str(), (f.dir / "late.txt").c_str());
  ::rename((f.dir / "src/three.txt").c_str(), (f.dir / "three.txt").c_str());
  // Both sources are out of src while this commit runs, so neither can be read.
  zip.EndUpdate();
  ::rename((f.dir / "late.txt").c_str(), (f.dir / "src/late.txt").c_str());
  ::rename((f.dir / "three.txt").c_str(), (f.dir / "src/three.txt").c_str());
  EXPECT_EQ(failed.size(), 2u);
  // Still five: late.txt gets no entry, and three.txt keeps the one it had.
  EXPECT_EQ(Names(zip).size(), 5u);
  EXPECT_TRUE(::FileExists(f.dir / "src/late.txt"));
  EXPECT_TRUE(::FileExists(f.dir / "src/three.txt"));
  std::string text;
  zip.ExtractToString("three.txt", text);
  EXPECT_EQ(text, "three");
  zip.CloseArchive();
  EXPECT_EQ(PeersRefuse(f.archive), "");
}

// Stops a child at its n-th write, sync, rename or truncate of the archive
// while it rewrites it, by a kill or a power cut: what is left is always the
// old archive or the whole new one.
void SweepCommit(const std::vector<std::string>& actions, int stride) {
  Fixture f;
  std::string expectedNew;
  {
    // The expected result is made on a copy under another name, leaving the archive of the sweep
    // untouched.
    Shell("cp " + f.archive + " " + f.dir / "model.zip");
    TQuibex zip;
    zip.FileName = f.dir / "model.zip";
    zip.BaseDir = f.dir / "src";
    zip.OpenArchive();
    zip.DeleteFiles("one.txt");
    zip.AddFiles("new.txt");
    zip.CloseArchive();
    // Here the delete and the add are separate commits, while the sweep does both in one, so
    // contents are compared and not archive bytes.
    expectedNew = PeerContents(f.dir / "model.zip");
  }
  int sawOld = 0, sawNew = 0;
  const kv58test::SweepPlan plan{{"a.zip"}, {"write", "sync", "rename", "truncate"}, actions, stride};
  // The three callbacks restore the old archive, run the commit in the child, and judge what is
  // left. The last one updates counters of this function, so it has to run in the parent.
  kv58test::Sweep(
      plan, [&] { WriteFile(f.archive, f.original); },
      [&](const std::function<void()>& arm) {
        // Called first, so opening the archive already falls under the sweep.
        arm();
        TQuibex zip;
        zip.FileName = f.archive;
        zip.BaseDir = f.dir / "src";
        zip.OpenArchive();
        zip.BeginUpdate();
        zip.DeleteFiles("one.txt");
        zip.AddFiles("new.txt");
        zip.EndUpdate();
        zip.CloseArchive();
      },
      [&](const kv58test::SweepPoint& point) {
        // Any difference from the old bytes means the file must pass as the complete new archive;
        // a mixture fails the checks below.
        if (ReadFile(f.archive) == f.original) {
          ++sawOld;
          return;
        }
        ++sawNew;
        EXPECT_EQ(PeersRefuse(f.archive), "") << point.rule;
        EXPECT_EQ(PeerContents(f.archive), expectedNew) << point.rule;
      });
  // Guards against a sweep that hardly stopped anything. The division is integral: stride 3 asks
  // for more than 1 old archive, stride 1 for more than 3.
  EXPECT_GT(sawOld, 3 / stride);
  EXPECT_GT(sawNew, 1);
}

TEST(QBCommit, AStoppedCommitLeavesTheOldOrTheNewArchive) { SweepCommit({"kill", "powerloss", "torn"}, 3); }

// The same sweep without skipping points. Its own suite name lets a test filter leave it out.
TEST(QBCommitSlow, AStoppedCommitLeavesTheOldOrTheNewArchiveAtEveryPoint) {
  SweepCommit({"kill", "powerloss", "torn"}, 1);
}

}  // namespace
