// A second process for the table reopening tests: opens the database file
// FILE for several users ("multi") or for one ("single"; while another
// process holds the file so, it continues read-only) and runs each STEP in
// turn, printing one line per step:
//   "wait:PATH"  waits until the file PATH exists; prints "waited"
//   a SELECT     prints its column names and rows: "a,b|1,2|3,NULL"
//   other SQL    runs it; prints "done"
// A step that fails prints "failed: <message>" and the probe goes on.
// Usage: query_sql_script_probe FILE multi|single STEP...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainQuery.h"
#include "db/query/tests/ResultLine.h"
#include "platform/data/Fields.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Strings.h"

namespace {

std::string RunStep(const std::string& step) {
  if (step.rfind("wait:", 0) == 0) {
    while (!std::filesystem::exists(step.substr(5))) os::GetClock().Sleep(10);
    return "waited";
  }
  TORVQuery q;
  q.SetDatabaseName("probe");
  q.SQL().SetText(step);
  if (UpperCase(Trim(step)).rfind("SELECT", 0) != 0) {
    q.ExecSQL();
    return "done";
  }
  q.Open();
  const std::string line = query_test::ResultLine(q);
  q.Close();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE multi|single STEP...\n", argv[0]);
    return 2;
  }
  ORVMainInitialization();
  try {
    TORVDatabase db;
    db.SetDatabaseName("probe");
    db.SetDatabaseFileName(argv[1]);
    db.SetMultiUser(std::string(argv[2]) == "multi");
    db.SetSilentMode(true);
    db.Open();
    for (int i = 3; i < argc; ++i) {
      std::string line;
      try {
        line = RunStep(argv[i]);
      } catch (const std::exception& e) {
        line = std::string("failed: ") + e.what();
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  ORVMainFinalization();
  return 0;
}
