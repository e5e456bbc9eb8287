// The catalogue's shape for tests and benchmarks that measure the engine
// as the program uses it: ID (indexed by BYID), VIEWNAME and FILENAME at a
// given width, DEALCODE of 10 and FILESIZE. Header only; the caller owns
// the table component and its database. Errors are the engine's
// exceptions, as from any table create or post.
#pragma once

#include <string>

#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"

namespace query_testing {

// Defines and creates `name` in the table component's database, and opens it.
inline void CreateCatalogueTable(TORVTable& t, const std::string& databaseName, const std::string& name,
                                 int width) {
  t.SetDatabaseName(databaseName);
  t.SetTableName(name);
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("VIEWNAME", ftString, width);
  t.FieldDefs().Add("FILENAME", ftString, width);
  t.FieldDefs().Add("DEALCODE", ftString, 10);
  t.FieldDefs().Add("FILESIZE", ftInteger);
  t.IndexDefs().Add("BYID", "ID", 0);
  t.CreateTable();
  t.Open();
}

// Appends and posts one row to a table CreateCatalogueTable made.
inline void AppendCatalogueRow(TORVTable& t, int id, const std::string& view, const std::string& file,
                               const std::string& deal, int size) {
  t.Append();
  t.Fields()[0]->SetAsInteger(id);
  t.Fields()[1]->SetAsString(view);
  t.Fields()[2]->SetAsString(file);
  t.Fields()[3]->SetAsString(deal);
  t.Fields()[4]->SetAsInteger(size);
  t.Post();
}

}  // namespace query_testing
