// Prints the time to add 500 MP3s of 1 MB in end-user mode against a script
// on the same files and file system: for each file `cp` into the folder,
// `cmp` with the source, `sync` of the copy (one fsync), and one SQLite
// insert in its own transaction (synchronous=FULL, SQLite's C API in this
// process so its syncs are counted).
//
// Ours: the file steps of AddMP3 (the format test, the title, the verified
// copy into MUSIC, fdatasynced and renamed into place, the folder synced),
// then the catalogue row through the window's row writer (Locate by
// VIEWNAME, Append, the three fields, Post committed) on the exclusive
// catalogue table. The file steps alone
// are timed too, against the script's file steps.
// The fsync and fdatasync calls of each side are printed. Ours: best of
// three; the script: one run.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/Catalogue.h"
#include "app/core/Mp3Intake.h"
#include "app/core/PCommon.h"
#include "bench/SyncCount.h"
#include "bench/app/PeerSteps.h"
#include "bench/app/LameEncode.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"
#include "platform/os/Process.h"

namespace {

using bench::Check;
using bench::Tool;

constexpr int kFiles = 500;
constexpr std::size_t kFileSize = 1000 * 1000;

struct Timing {
  double seconds = 1e9;
  long syncs = 0;
};

// The best of three runs of `run`, each after `reset` (not timed).
Timing BestOfThree(const std::function<void()>& reset, const std::function<void()>& run) {
  Timing best;
  for (int i = 0; i < 3; ++i) {
    reset();
    const long before = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best.seconds) best = {s, bench::syncCalls - before};
  }
  return best;
}

}  // namespace

int main() {
  ORVMainInitialization();
  const std::string dir = std::filesystem::temp_directory_path().string() + "/kv58-bench-intake";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/in");
  const std::vector<std::string> files = bench::MakeMp3Corpus(dir + "/in", kFiles, kFileSize);
  if (files.empty()) return 1;
  const std::string music = dir + "/MUSIC";
  auto fresh = [&] {
    std::filesystem::remove_all(music);
    std::filesystem::create_directories(music);
  };

  appcore::TWorkFolders folders;
  folders.Music = music;
  const auto ask = [](const appcore::TPrompt& p) {
    std::printf("UNEXPECTED PROMPT: %s\n", p.Text.c_str());
    return true;
  };
  int added = 0;
  const Timing oursFiles = BestOfThree(fresh, [&] {
    added = 0;
    for (const std::string& f : files)
      added += appcore::PrepareAddMP3({f, true, false, folders}, ask).Catalogue ? 1 : 0;
  });
  if (added != kFiles) std::printf("ONLY %d OF %d ADDED\n", added, kFiles);

  // The whole of it, with a new catalogue for each run.
  std::unique_ptr<TORVDatabase> database;
  std::unique_ptr<TORVTable> table;
  const std::string data = dir + "/data";
  auto freshCatalogue = [&] {
    table.reset();
    database.reset();
    fresh();
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    database = std::make_unique<TORVDatabase>();
    database->SetDatabaseName("mp3s");
    database->SetDatabaseFileName(data + "/mp3s1.orv");
    database->CreateDatabase();
    database->SetExclusive(true);
    database->Open();
    table = std::make_unique<TORVTable>();
    table->SetDatabaseName("mp3s");
    table->SetTableName("Table-mp3s");
    table->FieldDefs().Add("VIEWNAME", ftString, 1024);
    table->FieldDefs().Add("FILENAME", ftString, 1024);
    table->FieldDefs().Add("DEALCODE", ftString, 10);
    table->CreateTable();
    table->Open();
  };
  const Timing ours = BestOfThree(freshCatalogue, [&] {
    for (const std::string& f : files) {
      const appcore::TAddMp3Result r = appcore::PrepareAddMP3({f, true, false, folders}, ask);
      if (!r.Catalogue) continue;
      const appcore::TResult stored = appcore::StoreCatalogueRow(*table, r.ViewName, r.MusicFile, r.DealCode);
      if (!stored) std::printf("ROW FAILED: %s\n", stored.Message().c_str());
    }
  });
  if (table->RecordCount() != kFiles) std::printf("ONLY %d ROWS\n", table->RecordCount());
  table.reset();
  database.reset();

  // The script, in one run (its 1,500 tool starts dwarf the noise): the
  // time of its file steps is summed apart from the whole.
  fresh();
  double peerFiles = 0;
  const long peerBefore = bench::syncCalls;
  const auto peerStart = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open((music + "/mp3s.db").c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA synchronous=FULL;"
                     "CREATE TABLE mp3s(VIEWNAME TEXT, FILENAME TEXT, DEALCODE TEXT)",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO mp3s VALUES(?, ?, '0000000000')", -1, &insert, nullptr), db, "prepare");
  for (const std::string& f : files) {
    const std::string name = f.substr(f.rfind('/') + 1);
    const std::string target = music + "/" + name;
    const auto stepStart = std::chrono::steady_clock::now();
    Tool("cp", {f, target});
    Tool("cmp", {f, target});
    Tool("sync", {target});
    peerFiles += std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, target.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  const double peerAll = std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
  // `sync FILE` makes one fsync per file in its own process; SQLite's are
  // counted in this one.
  const long peerSyncs = kFiles + bench::syncCalls - peerBefore;

  std::printf(
      "%-44s ours %8.1f  script %8.1f ms  ratio script/ours %.2f  (target >= 0.67)  syncs ours %ld, script %ld; "
      "peer threads 1\n",
      "add 500 MP3s of 1 MB with their rows", ours.seconds * 1e3, peerAll * 1e3, peerAll / ours.seconds, ours.syncs,
      peerSyncs);
  std::printf(
      "%-44s ours %8.1f  script %8.1f ms  ratio script/ours %.2f  syncs ours %ld, script %d; peer threads 1\n",
      "  the file steps alone (cp, cmp, sync)", oursFiles.seconds * 1e3, peerFiles * 1e3,
      peerFiles / oursFiles.seconds, oursFiles.syncs, kFiles);
  std::filesystem::remove_all(dir);
  ORVMainFinalization();
  return 0;
}
