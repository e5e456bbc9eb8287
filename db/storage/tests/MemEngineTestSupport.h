// A table of a process database (memory or temporary) driven through the
// local cursor the way the dataset layer drives it: an integer column I
// (indexed by a B-tree when asked), a string S and a BLOB B, set and read
// through the cursor's BLOB streams.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVMemEngine.h"
#include "db/storage/tests/EngineTestSupport.h"

namespace memtest {

// One row of the test table: I integer, S string(40), B BLOB.
struct Row {
  std::optional<std::int32_t> i;
  std::string s;
  std::optional<std::string> b;  // nullopt: null
  bool operator==(const Row&) const = default;
};

// The table "T" of a process database, opened by a local cursor whose
// session is connected to that database data (not through the process-wide
// list). `index` adds a B-tree index "BYI" on I (the B-tree record index
// must be registered).
class Table {
 public:
  Table(TORVDatabaseData& database, bool index, bool disableTempFiles = false,
        const std::string& name = "T");
  ~Table();

  // Creates the table through its table data (which may be prepared
  // first) and opens it.
  void Create();
  // Opens the table with a current and an edit buffer, as a dataset does.
  void Open();
  // Empties the table through the cursor, which leaves it closed, and
  // opens it again.
  void Empty();
  TORVTableData& Data() { return *cursor.FTableData; }
  bool Insert(const Row& row);
  // Positions on the record, edits it to `row` and posts.
  bool Update(const TORVPageItemID& id, const Row& row);
  bool Delete(const TORVPageItemID& id);
  // The current record of the cursor as a row.
  Row Current();
  // Every visible row with its record ID, in the cursor's order.
  std::vector<std::pair<TORVPageItemID, Row>> Rows();
  // The stored bytes of B of the first record as the table data hands them
  // out directly (the caller frees them with FreeDirectBlobData).
  std::uint8_t* FirstDirectBlob(TORVPartialTemporaryBLOBDescriptor& descriptor);
  // Raises the B-tree's integrity errors for index BYI.
  void CheckIndex();
  // The values of I in index order.
  std::vector<std::optional<std::int32_t>> IndexOrder();

  enginetest::TestServices services;
  TORVDatabaseData& database;
  TORVLocalSession session;
  TORVLocalCursor cursor;
  bool withIndex;

 private:
  void Fill(const Row& row);
  // Reads the record `id` into the current buffer (an empty record when
  // there is none) with its bookmark, as the dataset has it before an
  // edit or a delete.
  void Position(const TORVPageItemID& id);
  void FreeBuffers();
  std::uint8_t* buffer = nullptr;
  std::uint8_t* edit = nullptr;
};

}  // namespace memtest
