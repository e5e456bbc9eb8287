// Database files (TORVLocalSession, TORVLocalCursor, db/storage): the file
// header, page headers, the system directory, the table list and each
// table's metadata, most-updated values, records and BLOBs.
// Input: a database file. A copy is opened in the work folder, every table
// is opened and read through, its record-page index and each index's
// B-tree checked (the integrity check), and the session disconnects. A
// damaged file raises EORVException; its memory stays near that of a valid
// file.
#include <string>

#include "db/core/ORVExcept.h"
#include "db/query/tests/IntegrityCheck.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (ORVStartLocalEngines(), true);
  (void)started;
  const std::string path = fuzz::WorkFolder() + "/in.orv";
  fuzz::WriteBytes(path, data, size);
  try {
    auto session = localtest::NewSession("FUZZ", path, {.Exclusive = true});
    session->SetConnected(true);
    TStringList tables;
    session->GetTablesList(tables);
    for (int i = 0; i < tables.Count() && i < 16; ++i) {
      try {
        localtest::Table table(*session, tables.Strings(i));
        table.Open();
        int rows = 0;
        for (bool ok = table.First(); ok && rows < 10000; ok = table.Next(), ++rows) table.Row();
        query_test::CheckTableIntegrity(table, session->FSessionID, false, 16);
      } catch (const Exception&) {
        // A damaged table; the others are still read.
      }
    }
    session->SetConnected(false);
  } catch (const Exception&) {
    // A damaged database file.
  }
  fuzz::CheckNothingOutside();
  return 0;
}
