// Database files (TORVLocalSession, TORVLocalCursor, db/storage): the file
// header, page headers, the system directory, the table list and each
// table's metadata, most-updated values, records and BLOBs.
// Input: a database file. A copy is opened in the work folder, every table
// is opened and read through the cursor, its record-page index and each
// index's B-tree checked (the integrity check), and the session
// disconnects. Then the file is opened as the program does, through the
// database component, and each table is read through the dataset: every
// field's value as text, each BLOB through its stream (which decompresses
// its blocks), a filter over the first field and a Locate of values read.
// A damaged file raises EORVException; its memory stays near that of a
// valid file.
#include <string>

#include "db/core/ORVExcept.h"
#include "db/query/ORVMain.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/query/tests/IntegrityCheck.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/tests/LocalEngineTestSupport.h"
#include "fuzz/FuzzSupport.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StringList.h"

namespace {

constexpr int kMaxTables = 16;
constexpr int kMaxRows = 10000;

// Reads the current record's every field: BLOBs through their streams.
std::string ReadRecord(TORVTable& t) {
  std::string text;
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField* field = t.Fields().Fields(i);
    if (field->IsBlob()) {
      std::unique_ptr<TORVBLOBStream> blob = t.CreateBlobStream(field, bmRead);
      char chunk[4096];
      std::int64_t total = 0;
      for (std::int64_t n; (n = blob->Read(chunk, sizeof chunk)) > 0;) total += n;
      fuzz::Check(total == blob->Size(), "a BLOB stream reads other than its size");
    }
    text += field->AsString();
    text += '\1';
  }
  return text;
}

// A condition the first field's value meets, for the filter.
std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

void ReadThroughDataSet(const std::string& tableName) {
  TORVTable t;
  t.SetDatabaseName("FUZZ");
  t.SetTableName(tableName);
  t.Open();
  int rows = 0;
  Variant firstKey, lastKey;
  std::string firstText;
  for (t.First(); !t.Eof() && rows < kMaxRows; t.Next(), ++rows) {
    ReadRecord(t);
    if (t.FieldCount() == 0) break;
    lastKey = t.Fields().Fields(0)->AsVariant();
    if (rows == 0) {
      firstKey = lastKey;
      firstText = t.Fields().Fields(0)->AsString();
    }
  }
  if (t.FieldCount() == 0 || rows == 0) return;
  const std::string first = t.Fields().Fields(0)->FieldName();
  int asked = 0;
  try {
    t.SetFilter(first + " = " + Quoted(firstText) + " OR " + first + " IS NULL");
    // The handler reads the record it is asked about, as a program's does.
    t.SetOnFilterRecord([&](TDataSet* ds, bool& accept) {
      accept = ++asked % 2 == 1 || ds->Fields().Fields(0)->IsNull();
    });
    t.SetFiltered(true);
    int passed = 0;
    for (t.First(); !t.Eof() && passed < kMaxRows; t.Next(), ++passed) ReadRecord(t);
    t.SetFiltered(false);
    t.SetOnFilterRecord(nullptr);
  } catch (const Exception&) {
    // A field name or a value the filter's syntax cannot carry.
    t.SetFiltered(false);
    t.SetOnFilterRecord(nullptr);
  }
  try {
    t.Locate(first, lastKey, 0);
    t.Locate(first, firstKey, loCaseInsensitive | loPartialKey);
    if (!t.Eof()) ReadRecord(t);
  } catch (const Exception&) {
    // Values of no type a key compares.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (ORVMainInitialization(), true);
  (void)started;
  const std::string path = fuzz::WorkFolder() + "/in.orv";
  fuzz::WriteBytes(path, data, size);
  TStringList tables;
  try {
    auto session = localtest::NewSession("FUZZ", path, {.Exclusive = true});
    session->SetConnected(true);
    session->GetTablesList(tables);
    for (int i = 0; i < tables.Count() && i < kMaxTables; ++i) {
      try {
        localtest::Table table(*session, tables.Strings(i));
        table.Open();
        int rows = 0;
        for (bool ok = table.First(); ok && rows < kMaxRows; ok = table.Next(), ++rows) table.Row();
        query_test::CheckTableIntegrity(table, session->FSessionID, false, 16);
      } catch (const Exception&) {
        // A damaged table; the others are still read.
      }
    }
    session->SetConnected(false);
  } catch (const Exception&) {
    // A damaged database file.
    tables.Clear();
  }
  if (tables.Count() > 0) {
    TORVDatabase db;
    db.SetDatabaseName("FUZZ");
    db.SetDatabaseFileName(path);
    db.SetSilentMode(true);
    db.SetExclusive(true);
    try {
      db.Open();
      for (int i = 0; i < tables.Count() && i < kMaxTables; ++i) {
        try {
          ReadThroughDataSet(tables.Strings(i));
        } catch (const Exception&) {
          // A damaged table or BLOB; the others are still read.
        }
      }
      db.Close();
    } catch (const Exception&) {
      // A file the component refuses.
    }
  }
  fuzz::CheckNothingOutside();
  return 0;
}
