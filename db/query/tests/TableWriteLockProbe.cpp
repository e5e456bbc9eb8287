// A second process for the operator tests: opens the database file FILE in
// multi-user mode and takes the write lock on TABLE that a commit holds
// while it writes (ltRW, which keeps readers' shared locks out). It prints
// "locked", waits until the file RELEASE exists, lets the lock go and
// prints "released"; on an error it prints "failed: <message>" and exits
// with 1. Usage: query_table_write_lock_probe FILE TABLE RELEASE.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVBaseCursor.h"
#include "platform/os/Clock.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE TABLE RELEASE\n", argv[0]);
    return 2;
  }
  ORVMainInitialization();
  try {
    TORVDatabase db;
    db.SetDatabaseName("held");
    db.SetDatabaseFileName(argv[1]);
    db.SetMultiUser(true);
    db.SetSilentMode(true);
    db.Open();
    TORVTable table;
    table.SetDatabaseName("held");
    table.SetTableName(argv[2]);
    table.Open();
    if (!table.Handle()->LockTable(ltRW, 50, 100, true)) throw std::runtime_error("the table cannot be locked");
    std::printf("locked\n");
    std::fflush(stdout);
    while (!std::filesystem::exists(argv[3])) os::GetClock().Sleep(10);
    table.Handle()->UnlockTable(ltRW, true);
    table.Close();
    std::printf("released\n");
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  ORVMainFinalization();
  return 0;
}
