// Prints, in one run, the times of both directions of a customer ZIP of
// 100 MP3 files of 5 MB each, on the same files and file system as a peer:
//
// Writing (staging copies, dealer code in each title, "KV-58 Files.zip")
// with WriteCustomerZip against a script doing the same: cp, one Python
// process writing the titles with mutagen, zip -1 -j, sync. Also the fsync
// and fdatasync calls our writer made (the script makes none but its one
// sync of everything). Best of three each.
//
// Importing that archive in end-user mode as the window does: the import
// (extraction into Temp, DEALER.DAT, the search), then for each MP3 the
// file steps of AddMP3 (the format test, the title, verified copies into
// MUSIC and EXPORT, each fdatasynced and renamed into place) and its rows
// (the catalogue row posted on the exclusive catalogue table, the transfer
// list's row). Against unzip -o, then cp and cmp of each file into two
// folders, and one SQLite insert per file in its own transaction
// (synchronous=FULL, SQLite's C API in this process so its syncs are
// counted). Ours: best of three; the peer: one run.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/CustomerZip.h"
#include "app/core/Mp3Intake.h"
#include "app/core/PCommon.h"
#include "app/core/StickScan.h"
#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "bench/app/PeerSteps.h"
#include "bench/app/LameEncode.h"
#include "bench/app/StickSteps.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainTable.h"
#include "lib/util/ACommon.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "platform/os/Process.h"

namespace {

using bench::Check;
using bench::Tool;

constexpr int kFiles = 100;
constexpr std::size_t kFileSize = 5 * 1000 * 1000;

// The program's catalogue, new and empty in `data`, opened exclusively.
struct Catalogue {
  explicit Catalogue(const std::string& data) {
    database.SetDatabaseName("mp3s");
    database.SetDatabaseFileName(data + "/mp3s1.orv");
    database.CreateDatabase();
    database.SetExclusive(true);
    database.Open();
    table.SetDatabaseName("mp3s");
    table.SetTableName("Table-mp3s");
    table.FieldDefs().Add("VIEWNAME", ftString, 1024);
    table.FieldDefs().Add("FILENAME", ftString, 1024);
    table.FieldDefs().Add("DEALCODE", ftString, 10);
    table.CreateTable();
    table.Open();
  }
  TORVDatabase database;
  TORVTable table;
};

}  // namespace

int main() {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/kv58-bench-customerzip";
  std::filesystem::remove_all(dir);
  for (const char* sub : {"/music", "/Temp", "/ours", "/peer"}) std::filesystem::create_directories(dir + sub);

  const std::vector<std::string> files = bench::MakeMp3Corpus(dir + "/music", kFiles, kFileSize);
  if (files.empty()) return 1;

  appcore::TWorkFolders folders;
  folders.Temp = dir + "/Temp";
  ProgDir = dir;  // the erase routines refuse to run without it
  const std::string ourZip = dir + "/ours/KV-58 Files.zip";
  long syncs = 0;
  double staging = 0;  // of the last run: until the last file is staged and titled
  const double ours = bench::BestOfThree([&] {
    const long before = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    const appcore::TResult written =
        appcore::WriteCustomerZip({files, "ABC", ourZip, folders}, [&](const appcore::TCustomerZipProgress& p) {
          if (p.Stage == appcore::TCustomerZipStage::Staged && p.Index == p.Count)
            staging = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    if (!written) {
      std::fprintf(stderr, "bench_app_customerzip fails: %s\n", written.Message().c_str());
      std::exit(1);
    }
    syncs = bench::syncCalls - before;
  });

  // The peer: the same steps as one shell script.
  std::string script =
      "set -e\n"
      "T=\"$1\"/peer/Temp; Z=\"$1\"/peer/out.zip\n"
      "rm -rf \"$T\" \"$Z\"; mkdir -p \"$T\"\n"
      "shift\n"
      "cp \"$@\" \"$T\"/\n"
      "printf '       ABC' > \"$T\"/DEALER.DAT\n";
  script += bench::MutagenTitleSteps(files, "       ABC");
  script +=
      "zip -1 -j -q \"$Z\" \"$T\"/DEALER.DAT \"$@\"\n"
      "sync\n";
  std::vector<std::string> args{"-c", script, "peer", dir};
  args.insert(args.end(), files.begin(), files.end());
  std::string out;
  const double peer = bench::BestOfThree([&] {
    if (os::RunProcess("/bin/sh", args, out) != 0) std::printf("PEER FAILED: %s\n", out.c_str());
  });

  std::printf("%-52s ours %8.1f  script %8.1f ms  ratio script/ours %.2f  (target >= 0.77)  syncs ours %ld, script 1 "
              "sync of everything, peer threads 1\n",
              "customer ZIP of 100 MP3s of 5 MB", ours * 1e3, peer * 1e3, peer / ours, syncs);
  std::printf("  ours: staging and titles %.1f ms of the last run\n", staging * 1e3);
  std::printf("  in %s: archive ours %lld bytes, script %lld bytes\n", dir.c_str(),
              static_cast<long long>(std::filesystem::file_size(ourZip)),
              static_cast<long long>(std::filesystem::file_size(dir + "/peer/out.zip")));

  // Importing our archive, as the window's AddMP3 adds each file.
  ORVMainInitialization();
  const std::string music = dir + "/MUSIC", exportDir = dir + "/EXPORT", data = dir + "/data";
  folders.Music = music;
  folders.Export = exportDir;
  DataDir = data;  // the setup file of the archive's dealer code
  const auto ask = [](const appcore::TPrompt& p) {
    std::printf("UNEXPECTED PROMPT: %s\n", p.Text.c_str());
    return true;
  };
  auto freshFolders = [&] {
    for (const std::string& f : {music, exportDir, data}) {
      std::filesystem::remove_all(f);
      std::filesystem::create_directories(f);
    }
  };
  std::unique_ptr<Catalogue> catalogue;
  TClientDataSet strings, files1, export1;
  export1.FieldDefs().Add("VIEWNAME", ftString, 1024);
  export1.FieldDefs().Add("FILENAME", ftString, 1024);
  long importSyncs = 0;
  int rows = 0;
  double importOurs = 1e9;
  for (int run = 0; run < 3; ++run) {
    catalogue.reset();
    freshFolders();
    catalogue = std::make_unique<Catalogue>(data);
    OpenMDB(export1);
    TORVTable& table = catalogue->table;
    const long before = bench::syncCalls;
    const auto start = std::chrono::steady_clock::now();
    DealerCode = "0000000000";
    appcore::ImportCustomerZip(
        {ourZip, folders, [&](const std::string& code) { return AdoptDealerCode(strings, code); }, DealerCode},
        files1);
    for (const std::string& f : appcore::FoundFiles(files1)) {
      const appcore::TAddMp3Result r = appcore::PrepareAddMP3({f, true, true, folders}, ask);
      if (r.Catalogue) {
        if (table.Locate("VIEWNAME", Variant(r.ViewName), 0))
          table.Edit();
        else
          table.Append();
        table.FieldByName("VIEWNAME")->SetAsString(r.ViewName);
        table.FieldByName("FILENAME")->SetAsString(r.MusicFile);
        table.FieldByName("DEALCODE")->SetAsString(r.DealCode);
        table.Post();
      }
      if (r.Transfer) {
        export1.Append();
        export1.FieldByName("VIEWNAME")->SetAsString(r.ViewName);
        export1.FieldByName("FILENAME")->SetAsString(r.ExportFile);
        export1.Post();
      }
    }
    CloseMDB(files1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < importOurs) {
      importOurs = s;
      importSyncs = bench::syncCalls - before;
    }
    rows = table.RecordCount() + export1.RecordCount();
  }
  catalogue.reset();
  if (rows != 2 * kFiles || DealerCode != "       ABC")
    std::printf("IMPORT INCOMPLETE: %d rows, code \"%s\"\n", rows, DealerCode.c_str());

  // The peer, in one run.
  freshFolders();
  const std::string peerTemp = dir + "/peer/Temp";
  std::filesystem::remove_all(peerTemp);
  const long peerBefore = bench::syncCalls;
  const auto peerStart = std::chrono::steady_clock::now();
  Tool("unzip", {"-o", "-q", ourZip, "-d", peerTemp});
  sqlite3* db = nullptr;
  Check(sqlite3_open((data + "/mp3s.db").c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA synchronous=FULL;"
                     "CREATE TABLE mp3s(VIEWNAME TEXT, FILENAME TEXT, DEALCODE TEXT)",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO mp3s VALUES(?, ?, '       ABC')", -1, &insert, nullptr), db, "prepare");
  for (const std::string& f : files) {
    const std::string name = f.substr(f.rfind('/') + 1);
    const std::string source = peerTemp + "/" + name;
    for (const std::string& folder : {music, exportDir}) {
      Tool("cp", {source, folder + "/" + name});
      Tool("cmp", {source, folder + "/" + name});
    }
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const std::string target = music + "/" + name;
    sqlite3_bind_text(insert, 2, target.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  const double importPeer = std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
  const long peerSyncs = bench::syncCalls - peerBefore;

  std::printf("%-52s ours %8.1f  peer %8.1f ms  ratio peer/ours %.2f  (target >= 0.77)  syncs ours %ld, peer %ld; "
              "peer threads 1\n",
              "import of that ZIP, each MP3 added with its rows", importOurs * 1e3, importPeer * 1e3,
              importPeer / importOurs, importSyncs, peerSyncs);
  std::filesystem::remove_all(dir);
  ORVMainFinalization();
  return 0;
}
