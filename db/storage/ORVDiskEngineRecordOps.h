// The one sequence around an insert, update or delete of a record, shared
// by disk, memory and temporary tables: what happens to the session's
// changes when the operation succeeds or fails.
//
// Outside a transaction and a batch update a record operation is its own
// unit: success stores the session's changes at once; failure (False or an
// exception, also one of that store) drops them before returning, so no
// half-made change (a record without its index keys, a BLOB without its
// record) stays behind for the next operation to store. Inside a transaction or batch the changes stay
// pending; a failure marks the unit, and its commit or batch end refuses
// (20297) until it is rolled back.
//
// Threads: called under the table data's lock. Errors: the operation's own
// exception passes through after the cancel; ORVCheckNoFailedChanges raises
// EORVException 20297.
#pragma once

#include <cstdint>
#include <functional>

struct TORVChangeContext {
  bool InTransaction = false;
  bool InBatchUpdate = false;
  // Set when a failure inside a transaction or batch is left for its end.
  bool* FailedInside = nullptr;
  std::function<void()> Apply;   // stores the session's changes
  std::function<void()> Cancel;  // drops them and reloads the table's counters
};

// Runs `operation` and settles the session's changes as described above;
// returns what the operation returned.
bool ORVRunRecordOperation(const TORVChangeContext& context, const std::function<bool()>& operation);

// Raised by a commit or batch end whose unit saw a failed record operation.
void ORVCheckNoFailedChanges(bool failedInside);
