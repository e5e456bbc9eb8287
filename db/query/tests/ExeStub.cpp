// The stub of the executable database test: a program linked with the
// engine that opens its own file (/proc/self/exe) read-only as a database
// and prints where the database starts and its tables, one a line:
// "offset N", then "table NAME RECORDS". Without a database behind it, it
// prints "error: <message>" and ends with 1.
#include <cstdio>
#include <exception>

#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVLocalEngine.h"
#include "platform/rtl/StringList.h"

int main() {
  ORVMainInitialization();
  int rc = 0;
  try {
    TORVDatabase db;
    db.SetDatabaseName("self");
    db.SetDatabaseFileName("/proc/self/exe");
    db.SetReadOnly(true);
    db.SetSilentMode(true);
    db.Open();
    auto* local = dynamic_cast<TORVLocalSession*>(db.Handle().get());
    auto* disk = local ? dynamic_cast<TORVDiskDatabaseData*>(local->FDatabaseData) : nullptr;
    std::printf("offset %lld\n", disk && disk->DiskPageManager()
                                     ? static_cast<long long>(disk->DiskPageManager()->DatabaseOffset())
                                     : -1LL);
    TStringList names;
    db.Handle()->GetTablesList(names);
    for (int i = 0; i < names.Count(); ++i) {
      TORVTable t;
      t.SetDatabaseName("self");
      t.SetTableName(names.Strings(i));
      t.SetReadOnly(true);
      t.Open();
      std::printf("table %s %lld\n", names.Strings(i).c_str(), static_cast<long long>(t.RecordCount()));
      t.Close();
    }
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  ORVMainFinalization();
  return rc;
}
