// The program's own file writers killed, or cut off by a power failure, at
// every file operation: setup1.xml (SaveSetup), FTP.cfg (SaveFTP),
// DEALER.DAT (WriteDealerFile) and an MP3's tag (TID3v2::SaveToFile). After
// each stop the file is byte for byte the
// old content or reads back whole with the new values (FTP.cfg is salted
// anew by each write, so its new bytes differ from run to run), and whatever
// else is left beside it is a staging file no reader opens (FileIO.h).
// The catalogue the same way: an append, an edit and a delete posted
// through the data module, stopped at each write, sync, truncate and unlink
// of mp3s1.orv and its journal; the next start opens it with the old rows or
// the new ones.
// The suites ending in Slow sweep every point; the others a sample of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/DataMod.h"
#include "tags/ID3v2.h"
#include "app/core/PCommon.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/core/testing/ResultCheck.h"
#include "db/query/ORVMain.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "platform/os/FileIO.h"
#include "platform/testing/CrashSweep.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kv58test::ReadFile;
using kv58test::WriteFile;

const std::vector<std::string> kOps = {"write", "sync", "rename"};

struct Writer {
  std::string name;                    // the file's name in the folder
  std::function<void(bool)> write;     // writes the old (false) or the new (true) content
  std::function<std::string()> read;   // the values the program reads from the file
};

// Sweeps one writer over the folder `dir`, every `stride`-th point, with
// kills and power cuts.
void Sweep(const std::string& dir, const Writer& w, int stride) {
  const std::string path = dir + "/" + w.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  w.write(false);
  const std::string oldBytes = ReadFile(path);
  w.write(true);
  const std::string newValues = w.read();
  ASSERT_NE(oldBytes, ReadFile(path));
  const kv58test::SweepPlan plan{{w.name}, kOps, {"kill", "powerloss", "torn"}, stride};
  const int kills = kv58test::Sweep(
      plan,
      [&] {
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteFile(path, oldBytes);
      },
      [&](const std::function<void()>& arm) {
        arm();
        w.write(true);
      },
      [&](const kv58test::SweepPoint& point) {
        if (point.end != kv58test::ChildEnd::Stopped || ReadFile(path) != oldBytes) {
          EXPECT_EQ(w.read(), newValues) << point.rule;
        }
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
          const std::string name = e.path().filename().string();
          EXPECT_TRUE(name == w.name || os::IsStagingFileName(name)) << point.rule << " left " << name;
        }
      });
  EXPECT_GE(kills, 3) << w.name;
}

class WriterCrashSweep : public mp3test::Mp3Suite {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kv58test::TempDir>();
    DataDir = *dir_ / "data";
  }
  void TearDown() override {
    DataDir.clear();
    DealerCode = "0000000000";
  }
  std::vector<Writer> Writers() {
    const std::string data = *dir_ / "data";
    return {
        {"FTP.cfg",
         [](bool fresh) {
           FTPHostName = fresh ? "new.example.org" : "old.example.org";
           FTPUserName = fresh ? "newuser" : "olduser";
           std::string err;
           if (!SaveFTP(err)) throw std::runtime_error(err);
         },
         [] {
           std::string err;
           FTPHostName = FTPUserName = "";
           if (!LoadFTP(err)) return "unread: " + err;
           return FTPHostName + "|" + FTPUserName;
         }},
        {"setup1.xml",
         [](bool fresh) {
           DealerCode = fresh ? "  DEALER42" : "0000000000";
           TClientDataSet strings;
           std::string err;
           if (!SaveSetup(strings, err)) throw std::runtime_error(err);
         },
         [] {
           TClientDataSet strings;
           std::string err;
           DealerCode = "unread";
           if (!LoadSetup(strings, err)) return "unread: " + err;
           return DealerCode;
         }},
        {"DEALER.DAT",
         [data](bool fresh) {
           const appcore::TResult written = WriteDealerFile(data + "/DEALER.DAT", fresh ? "NEW42" : "OLD1");
           if (!written) throw std::runtime_error(written.Message());
         },
         [data] {
           std::string code;
           const appcore::TResult read = ReadDealerFile(data + "/DEALER.DAT", code);
           if (!read) return "unread: " + read.Message();
           return code;
         }},
        {"w.mp3",
         [data](bool fresh) {
           const std::string path = data + "/w.mp3";
           if (!fresh) {
             WriteFile(path, *audio_);
             return;
           }
           TID3v2 id3;
           if (!id3.ReadFromFile(path)) throw std::runtime_error(id3.LastError());
           id3.FSetTitle("  DEALER42");
           if (!id3.SaveToFile(path)) throw std::runtime_error(id3.LastError());
         },
         [data] {
           TID3v2 id3;
           if (!id3.ReadFromFile(data + "/w.mp3")) return "unread: " + id3.LastError();
           // The audio after the tag is whole too.
           return id3.FGetTitle() + "|" + ReadFile(data + "/w.mp3").substr(static_cast<std::size_t>(id3.AudioOffset()));
         }},
    };
  }
  std::unique_ptr<kv58test::TempDir> dir_;
};

TEST_F(WriterCrashSweep, SampleOfThePoints) {
  for (const Writer& w : Writers()) Sweep(*dir_ / "data", w, 3);
}

class WriterCrashSweepSlow : public WriterCrashSweep {};

TEST_F(WriterCrashSweepSlow, EveryPoint) {
  for (const Writer& w : Writers()) Sweep(*dir_ / "data", w, 1);
}

// The catalogue's rows, in the table's order, as "VIEWNAME|FILENAME|DEALCODE".
using Rows = std::vector<std::string>;

Rows CatalogueRows(TDataSet& ds) {
  Rows rows;
  for (ds.First(); !ds.Eof(); ds.Next())
    rows.push_back(ds.FieldByName("VIEWNAME")->AsString() + "|" + ds.FieldByName("FILENAME")->AsString() + "|" +
                   ds.FieldByName("DEALCODE")->AsString());
  return rows;
}

// One change to the catalogue and the rows before and after it.
struct Post {
  std::string name;
  std::function<void(TDataSet&)> change;
  Rows after;
};

class CatalogueCrashSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVMainInitialization();
    DataDir = dir_.Path();
    // The catalogue before each change: three rows, written by the program.
    TDM dm;
    std::string err;
    ASSERT_TRUE(dm.OpenDBs(err)) << err;
    for (const char* name : {"a", "b", "c"})
      ASSERT_TRUE(apptest::Done(appcore::WriteCatalogueRow(dm.MP3s1().DataSet(), std::string(name) + ".mp3",
                                                           "/music/" + std::string(name) + ".mp3", "")));
    before_ = CatalogueRows(dm.MP3s1().DataSet());
    dm.CloseDBs();
    oldBytes_ = ReadFile(Catalogue());
    ASSERT_FALSE(fs::exists(Catalogue() + "-journal"));
  }
  void TearDown() override {
    DataDir.clear();
    ORVMainFinalization();
  }
  std::string Catalogue() const { return dir_ / "mp3s1.orv"; }

  static void Find(TDataSet& ds, const std::string& view) {
    for (ds.First(); !ds.Eof(); ds.Next())
      if (ds.FieldByName("VIEWNAME")->AsString() == view) return;
    throw std::runtime_error("no row " + view);
  }
  std::vector<Post> Posts() const {
    return {
        {"append",
         [](TDataSet& ds) {
           const appcore::TResult written = appcore::WriteCatalogueRow(ds, "new.mp3", "/music/new.mp3", "DEALER42");
           if (!written) throw std::runtime_error(written.Message());
         },
         {before_[0], before_[1], before_[2], "new.mp3|/music/new.mp3|DEALER42"}},
        {"edit",
         [](TDataSet& ds) {
           Find(ds, "b.mp3");
           ds.Edit();
           ds.FieldByName("VIEWNAME")->SetAsString("b, renamed.mp3");
           ds.FieldByName("DEALCODE")->SetAsString("DEALER42");
           ds.Post();
         },
         {before_[0], "b, renamed.mp3|/music/b.mp3|DEALER42", before_[2]}},
        {"delete",
         [](TDataSet& ds) {
           Find(ds, "b.mp3");
           ds.Delete();
         },
         {before_[0], before_[2]}},
    };
  }

  // Sweeps each post over its points: after every stop the next start opens
  // the catalogue, which holds the old rows or the new ones.
  void SweepPosts(int stride) {
    for (const Post& post : Posts()) {
      const kv58test::SweepPlan plan{{"mp3s1.orv", "mp3s1.orv-journal"},
                                     {"write", "sync", "truncate", "unlink"},
                                     {"kill", "powerloss", "torn"},
                                     stride};
      const int stops = kv58test::Sweep(
          plan,
          [&] {
            fs::remove(Catalogue() + "-journal");
            WriteFile(Catalogue(), oldBytes_);
          },
          [&](const std::function<void()>& arm) {
            TDM dm;
            std::string err;
            if (!dm.OpenDBs(err)) throw std::runtime_error(err);
            arm();
            post.change(dm.MP3s1().DataSet());
            dm.CloseDBs();
          },
          [&](const kv58test::SweepPoint& point) {
            TDM dm;
            std::string err;
            ASSERT_TRUE(dm.OpenDBs(err)) << post.name << " " << point.rule << ": " << err;
            const Rows rows = CatalogueRows(dm.MP3s1().DataSet());
            if (point.end == kv58test::ChildEnd::Finished)
              EXPECT_EQ(rows, post.after) << post.name << " " << point.rule;
            else
              EXPECT_TRUE(rows == before_ || rows == post.after) << post.name << " " << point.rule;
            dm.CloseDBs();
          });
      EXPECT_GE(stops, 3) << post.name;
    }
  }

  kv58test::TempDir dir_;
  std::string oldBytes_;
  Rows before_;
};

TEST_F(CatalogueCrashSweep, SampleOfThePoints) { SweepPosts(3); }

class CatalogueCrashSweepSlow : public CatalogueCrashSweep {};

TEST_F(CatalogueCrashSweepSlow, EveryPoint) { SweepPosts(1); }

}  // namespace
