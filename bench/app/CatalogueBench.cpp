// Prints the time to open a 10,000-row MP3 catalogue as the program does
// at start against SQLite on the same rows.
//
// Ours: the data module's OpenADB (open the database and the table, remove
// the indexes, filter on DEALCODE, First), RecordCount of the filtered
// table, and the first 64 rows' three cells through the grid's model
// (vcl::DataSetModel). SQLite (its C API in this process, one thread):
// open the database file, count(*) with the same WHERE, and read 64 rows'
// three columns. Half of the rows carry the dealer code filtered on; no
// side has an index on DEALCODE. Each side best of five, the page cache
// warm for both.
//
// Beside it: the time from the program's start (the application object,
// the engine's start-up) to its first usable window (the main window and
// the data module made, shown, the first activation run over this
// catalogue with the dealer's filter), offscreen.
#include <sqlite3.h>
#include <stdlib.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/core/Catalogue.h"
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "db/query/ORVMain.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/Fields.h"
#include "platform/net/testing/OfflineFtp.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/DataSetModel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 10000;
constexpr int kGridRows = 64;
const char* const kCode = "  DEALER42";

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double BestOfFive(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, Since(start));
  }
  return best;
}

[[noreturn]] void Fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::exit(1);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

std::string RowCode(int i) { return i % 2 == 0 ? kCode : "  OTHER" + std::to_string(i % 7); }
std::string RowView(int i) { return "Track " + std::to_string(i) + " - Some Artist.mp3"; }
std::string RowFile(int i) { return "/home/user/Documents/ZUQ Vorlix/MUSIC/track" + std::to_string(i) + ".mp3"; }

// A message box that only prints (nothing should ask anything here).
class PrintingPrompter : public app::Prompter {
 public:
  bool Prompt(const QString& Text, Qt::Alignment, TADlgType, unsigned) override {
    std::printf("UNEXPECTED MESSAGE: %s\n", Text.toStdString().c_str());
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto programStart = Clock::now();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string tmp = std::filesystem::temp_directory_path().string() + "/kv58-bench-catalogue.XXXXXX";
  if (::mkdtemp(tmp.data()) == nullptr) Fail("mkdtemp");
  std::filesystem::create_directory(tmp + "/Documents");
  ::setenv("HOME", tmp.c_str(), 1);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_PUBLICSHARE_DIR"})
    ::unsetenv(var);

  vcl::TApplication app(argc, argv, QStringLiteral("KV-58 DU3 Rorevur"));
  ORVMainInitialization();
  const double appStart = Since(programStart);

  std::string err;
  if (!GetSetupInfo(err)) Fail(err);
  // The catalogue, written through the data module in one transaction.
  {
    TDM dm;
    if (!dm.OpenDBs(err)) Fail(err);
    dm.MP3sDB1.StartTransaction();
    for (int i = 0; i < kRows; ++i)
      if (const appcore::TResult written =
              appcore::WriteCatalogueRow(dm.MP3s1().DataSet(), RowView(i), RowFile(i), RowCode(i));
          !written)
        Fail(written.Message());
    dm.MP3sDB1.Commit();
    dm.CloseDBs();
  }
  // SQLite's copy of the rows.
  const std::string sqlitePath = tmp + "/mp3s.db";
  {
    sqlite3* db = nullptr;
    Check(sqlite3_open(sqlitePath.c_str(), &db), db, "create");
    Check(sqlite3_exec(db, "CREATE TABLE mp3s(VIEWNAME TEXT, FILENAME TEXT, DEALCODE TEXT); BEGIN", nullptr, nullptr,
                       nullptr),
          db, "table");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO mp3s VALUES(?, ?, ?)", -1, &insert, nullptr), db, "prepare");
    for (int i = 0; i < kRows; ++i) {
      const std::string v = RowView(i), f = RowFile(i), c = RowCode(i);
      sqlite3_bind_text(insert, 1, v.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, f.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, c.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
  }

  // Ours, with the steps of its best run.
  int ourCount = 0;
  std::string ourCells;
  double steps[4] = {}, bestTotal = 1e9;
  const double ours = BestOfFive([&] {
    const auto t0 = Clock::now();
    TDM dm;
    std::string e;
    if (!dm.OpenADB(dm.MP3s1(), dm.MP3sDB1, e, DealCodeFilter(kCode), true, DataDir, "mp3s1.orv", "mp3s",
                    dm.DSMP3s1))
      Fail(e);
    const auto t1 = Clock::now();
    ourCount = dm.MP3s1().DataSet().RecordCount();
    const auto t2 = Clock::now();
    vcl::DataSetModel model;
    model.SetDataSource(&dm.DSMP3s1);
    ourCells.clear();
    for (int r = 0; r < kGridRows && r < model.rowCount(); ++r)
      for (int c = 0; c < model.columnCount(); ++c) ourCells += model.data(model.index(r, c)).toString().toStdString();
    model.SetDataSource(nullptr);
    const auto t3 = Clock::now();
    dm.CloseDBs();
    const auto t4 = Clock::now();
    const double total = std::chrono::duration<double>(t4 - t0).count();
    if (total < bestTotal) {
      bestTotal = total;
      const Clock::time_point at[] = {t0, t1, t2, t3, t4};
      for (int i = 0; i < 4; ++i) steps[i] = std::chrono::duration<double>(at[i + 1] - at[i]).count();
    }
  });

  // SQLite.
  int peerCount = 0;
  std::string peerCells;
  const double peer = BestOfFive([&] {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    sqlite3_stmt* count = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT count(*) FROM mp3s WHERE DEALCODE = ?", -1, &count, nullptr), db, "count");
    sqlite3_bind_text(count, 1, kCode, -1, SQLITE_STATIC);
    Check(sqlite3_step(count), db, "count");
    peerCount = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_stmt* rows = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT VIEWNAME, FILENAME, DEALCODE FROM mp3s WHERE DEALCODE = ? LIMIT 64", -1,
                             &rows, nullptr),
          db, "rows");
    sqlite3_bind_text(rows, 1, kCode, -1, SQLITE_STATIC);
    peerCells.clear();
    while (sqlite3_step(rows) == SQLITE_ROW)
      for (int c = 0; c < 3; ++c) peerCells += reinterpret_cast<const char*>(sqlite3_column_text(rows, c));
    sqlite3_finalize(rows);
    sqlite3_close(db);
  });
  if (ourCount != kRows / 2 || peerCount != kRows / 2)
    Fail("counts " + std::to_string(ourCount) + " and " + std::to_string(peerCount));
  if (ourCells != peerCells) Fail("the grid rows differ from SQLite's");

  // The first usable window over the same catalogue, in end-user mode
  // with the dealer's filter.
  Dealer = false;
  DealerCode = kCode;
  {
    TClientDataSet strings;
    strings.FieldDefs().Add("NAME", ftString, 1024);
    if (!SaveSetup(strings, err)) Fail(err);
  }
  const auto windowStart = Clock::now();
  double window = 0;
  {
    app::TSeams seams = app::TSeams::Default();
    seams.prompter = std::make_shared<PrintingPrompter>();
    // The update check meets no server: the benchmark sends nothing over the network.
    seams.ftpClient = [] { return std::make_unique<kv58test::OfflineFtp>(); };
    TDU3Rorevur w(seams);
    TDM dm;
    w.show();
    while (w.Initialising()) QTest::qWait(1);
    window = Since(windowStart);
    if (dm.MP3s1().DataSet().RecordCount() != kRows / 2) Fail("the window's catalogue is not filtered");
    w.close();
  }

  std::printf(
      "%-52s ours %7.2f  sqlite %7.2f ms  ratio sqlite/ours %.2f  (target >= 0.50); peer threads 1\n",
      "catalogue of 10,000 rows: open, filter, count, 64 rows", ours * 1e3, peer * 1e3, peer / ours);
  std::printf("%-52s OpenADB %.2f, RecordCount %.2f, 64 grid rows %.2f, close %.2f ms\n", "  ours by step", steps[0] * 1e3,
              steps[1] * 1e3, steps[2] * 1e3, steps[3] * 1e3);
  std::printf("%-52s %7.1f ms (application and engine %.1f ms, window and first activation %.1f ms)\n",
              "start to the first usable window", (appStart + window) * 1e3, appStart * 1e3, window * 1e3);
  ORVMainFinalization();
  std::filesystem::remove_all(tmp);
  return 0;
}
