// What the application benchmarks' peer sides share: running a tool that
// must succeed, and checking a SQLite call. Either failure ends the
// benchmark with a line naming it, since a figure without its peer is
// meaningless.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/Process.h"

namespace bench {

inline void Tool(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  if (os::RunProcess(program, args, out) != 0) {
    std::printf("PEER FAILED: %s: %s\n", program.c_str(), out.c_str());
    std::exit(1);
  }
}

inline void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::printf("SQLITE FAILED (%s): %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace bench
