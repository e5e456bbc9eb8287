// The integrity check of a database file that the crash sweeps and the fuzz
// targets run after each operation: every table opens, its record-page
// index adds up to its record count, and each index's B-tree is sound and
// holds one entry per record (an index that lost or kept an entry across a
// crash would answer a search differently from a scan). The file's check
// also holds its free-space map to what owns the pages: each page marked
// used is a map page or belongs to the file's own files, a table's record
// and BLOB pages, their page indexes or an index, and each of those is
// marked used (a page that a crash left allocated to no one is space the
// file lost).
//
// IntegrityCheck.cpp is built into the tests and fuzz targets that use it;
// it needs the storage engine alone, so targets that link only the engine
// use it too. The header names no engine type: the engine's page types and
// the dataset layer's parameter types share names, and a test may need
// the latter. Threads: the caller's, on a session it owns.
// Failure: raises the engine's EORVException, or std::runtime_error naming
// the table whose index disagrees with its records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TORVBaseSession;
namespace localtest {
class Table;
}

namespace query_test {

// One open table. `maxIndexes` bounds the work on a damaged file whose
// metadata claims thousands of indexes; `matchEntries` off skips the
// entry count (a damaged file read for what it holds). With `owned`, the
// table's pages are appended to it.
void CheckTableIntegrity(localtest::Table& table, std::int32_t sessionID, bool matchEntries = true,
                         std::int32_t maxIndexes = 64, std::vector<std::int32_t>* owned = nullptr);

// Every table of the session's database, each opened exclusively.
void CheckIntegrity(TORVBaseSession& session);

}  // namespace query_test
