/*
 * Checks a database by collecting the pages that each part of it claims and comparing that list
 * with the free-space map. The list starts with the file's internal pages, grows as the tables are
 * visited one by one, and is compared once at the end. Table and index faults surface as
 * exceptions, so the first one ends the run before the map is looked at.
 */
#include "db/query/tests/IntegrityCheck.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/storage/ORVBTreeRecordIndex.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "platform/rtl/StringList.h"

namespace query_test {

void CheckTableIntegrity(localtest::Table& table, std::int32_t sessionID, bool matchEntries, std::int32_t maxIndexes,
                         std::vector<std::int32_t>* owned) {
  auto* disk = dynamic_cast<TORVDiskTableData*>(table.cursor.FTableData);
  if (disk == nullptr) return;  // an in-memory table has no pages to check
  disk->ValidateRecordPageIndex(sessionID);
  if (owned) disk->AddOwnedPages(sessionID, *owned);
  // The count follows an active filter, so the cursor must be unfiltered for it to match the index
  // entries.
  const std::int64_t records = table.cursor.GetRecordCount();
  TORVBaseIndexManager& indexes = *disk->FIndexManager;
  for (std::int32_t i = 0; i < indexes.FIndexDefs->GetCount() && i < maxIndexes; ++i) {
    auto* index = dynamic_cast<TORVBTreeRecordIndex*>(indexes.OpenIndex(indexes.FIndexDefs->GetDef(i)->FObjectID));
    if (index == nullptr) continue;
    TORVBTree tree = index->Tree(20123);
    tree.CheckIntegrity(sessionID, owned);
    const std::int64_t entries = tree.CountEntries(sessionID);
    // With 60 records and 59 entries in BYID this throws; equal counts go on to the next index.
    if (matchEntries && entries != records)
      throw std::runtime_error("index " + indexes.FIndexDefs->GetDef(i)->FName + " of table " +
                               table.cursor.FTableName + " holds " + std::to_string(entries) + " entries for " +
                               std::to_string(records) + " records");
  }
}

void CheckIntegrity(TORVBaseSession& session) {
  auto* local = dynamic_cast<TORVLocalSession*>(&session);
  // Null for a session that is not local or not on disk: its tables are still opened, but the map
  // comparison is skipped.
  auto* database = local ? dynamic_cast<TORVDiskDatabaseData*>(local->FDatabaseData) : nullptr;
  std::vector<std::int32_t> owned;
  if (database) owned = database->InternalFilePages();
  TStringList tables;
  session.GetTablesList(tables);
  for (int i = 0; i < tables.Count(); ++i) {
    localtest::Table table(session, tables.Strings(i));
    table.Open(true);
    CheckTableIntegrity(table, session.FSessionID, true, 64, &owned);
  }
  if (!database) return;
  std::string faults;
  // Must follow the loop, as pages of an unvisited table would seem to have no owner. Faults are
  // joined with "; " so that one exception reports them all.
  for (const std::string& fault : database->DiskPageManager()->FreeSpaceManager().CheckMap(&owned))
    faults += (faults.empty() ? "" : "; ") + fault;
  if (!faults.empty()) throw std::runtime_error("the free-space map disagrees with the pages' owners: " + faults);
}

}  // namespace query_test
