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
#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/StringList.h"

namespace {

// The table's record-page index and the B-tree of each of its indexes.
void CheckIntegrity(localtest::Table& table, std::int32_t sessionID) {
  auto* disk = dynamic_cast<TORVDiskTableData*>(table.cursor.FTableData);
  if (disk == nullptr) return;
  disk->ValidateRecordPageIndex(sessionID);
  TORVBaseIndexManager& indexes = *disk->FIndexManager;
  for (std::int32_t i = 0; i < indexes.FIndexDefs->GetCount() && i < 16; ++i) {
    auto* index = dynamic_cast<TORVBTreeRecordIndex*>(indexes.OpenIndex(indexes.FIndexDefs->GetDef(i)->FObjectID));
    if (index == nullptr) continue;
    TORVBTree tree = index->Tree(20123);
    tree.CheckIntegrity(sessionID);
    tree.CountEntries(sessionID);
  }
}

}  // namespace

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
        CheckIntegrity(table, session->FSessionID);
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
