// How often this thread's engine work took some of its shortcuts, or the
// long way that a shortcut saves. A shortcut gives the same answers as the
// long way, so only these counts tell a test that it is in use: a test
// reads them before and after the statements it runs itself.
//
// Each count is a plain number of the thread's own, added to once per
// table open, outer row or join input (never per record), so keeping them
// costs nothing that a benchmark sees and no thread waits on another's.
// The storage layer and the SQL layer above it count here.
#pragma once

#include <cstdint>

struct TORVPathCounts {
  // Walks of a table's record page index to its first listed page, which
  // the index's remembered first page saves an open of an unchanged table.
  std::uint64_t FirstPageWalks = 0;
  // Reads of a table's counters (record count, auto-increment values) from
  // its most-updated file, which a parked table's next open by the same
  // session saves while they are unchanged in memory.
  std::uint64_t CounterLoads = 0;
  // A correlated one-row aggregate over the kept copy of a small table:
  // sorts of the copy by the condition's integer field, and outer rows whose
  // records were picked off that sorted copy instead of tested one by one.
  std::uint64_t KeptCopySorts = 0;
  std::uint64_t SortedPicks = 0;
  // Direct record tests of a lone comparison with an outer column that took
  // the new outer row's value instead of being made again.
  std::uint64_t LoneComparisonReuses = 0;
  // Stored join inputs held back to be sorted in memory as small tables
  // instead of ordered through an index or a temporary one.
  std::uint64_t SmallInputsInMemory = 0;
  // Joins that kept their rows in memory for the join reading them,
  // within their database's bound, instead of writing a result table.
  std::uint64_t JoinRowsKept = 0;
  // Ordered results sorted where their records lie instead of through an
  // index, within their database's bound of rows.
  std::uint64_t ResultsSortedInPlace = 0;
  // Groupings that found more groups than their database lets one read of
  // the input form, and sorted the input instead.
  std::uint64_t GroupingsSorted = 0;
  // Plans of a query run inside another query's scan that read a stored
  // table in the order or DISTINCT an index of the table already gives,
  // instead of copying the table to a temporary result to sort it.
  std::uint64_t NestedOrdersFromStoredIndex = 0;
  // BETWEEN tests that gave an index the keys of the range it reads,
  // their bounds fixed for the scan (constants or an outer row's values).
  std::uint64_t BetweenIndexKeys = 0;
  // Correlated one-row subqueries with TOP 1 over one table whose plan is
  // the table itself, kept for every outer row and read to its first row,
  // instead of planned again with a TOP result for each.
  std::uint64_t FirstRowPlansKept = 0;
  // DISTINCT results whose rows taken outgrew their database's bound of
  // images kept in memory, so that later rows are judged by reading the
  // rows taken back from the result table.
  std::uint64_t DistinctRowsReadBack = 0;
  // Vectors a join sorts, groups or keeps rows in that it took from the
  // thread's spares, left by a join freed before it, instead of allocating.
  std::uint64_t SpareVectorsTaken = 0;
  // Order lists (names, directions, case rules) an operator took from the
  // thread's spares, left by an operator done with its order, instead of
  // allocating.
  std::uint64_t SpareOrderListsTaken = 0;
  // Link lists a join copied its inputs' links into that it took from the
  // thread's spares, left by an operator freed before it, instead of
  // allocating.
  std::uint64_t SpareLinkListsTaken = 0;
  // Lists a table walk builds (the fields it reads, a leaf's page numbers,
  // its path down the page index) that took the room a walk before it on
  // this thread left, instead of allocating.
  std::uint64_t LentVectorsTaken = 0;
  // Lists of column numbers a lookup of a name through an operator's
  // inputs gathered in that took a spare of the thread's instead of
  // allocating.
  std::uint64_t SpareLookupListsTaken = 0;
  // Join inputs of one integer key sorted in memory as single numbers
  // (the key, the record, the row) instead of by compares of entries.
  std::uint64_t OneKeyRowSorts = 0;
  // Result tables of operators with inputs, made at their first use (a
  // join whose rows its parent keeps in memory never makes one).
  std::uint64_t ResultTablesMade = 0;
  // Links whose names an operator took over from the thread's last naming
  // of links, which began as its own did, instead of naming them again (a
  // join of a chain takes its left input's).
  std::uint64_t NamesOfLastNaming = 0;
};

// This thread's counts; they only ever rise.
inline TORVPathCounts& ORVPathCounts() {
  static thread_local TORVPathCounts counts;
  return counts;
}
