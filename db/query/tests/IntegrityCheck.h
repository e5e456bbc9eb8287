// The integrity check of a database file that the crash sweeps and the fuzz
// targets run after each operation: every table opens, its record-page
// index adds up to its record count, and each index's B-tree is sound and
// holds one entry per record (an index that lost or kept an entry across a
// crash would answer a search differently from a scan).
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

class TORVBaseSession;
namespace localtest {
class Table;
}

namespace query_test {

// One open table. `maxIndexes` bounds the work on a damaged file whose
// metadata claims thousands of indexes; `matchEntries` off skips the
// entry count (a damaged file read for what it holds).
void CheckTableIntegrity(localtest::Table& table, std::int32_t sessionID, bool matchEntries = true,
                         std::int32_t maxIndexes = 64);

// Every table of the session's database, each opened exclusively.
void CheckIntegrity(TORVBaseSession& session);

}  // namespace query_test
