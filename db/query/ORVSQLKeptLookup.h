// A prepared SELECT that reads the rows of one table through a filter, run
// again with new parameter values without being parsed and planned again.
//
// A program looks rows up by key with one prepared query opened over and
// over; planning such a statement anew costs many times the look-up itself
// (a table component opened and closed, a temporary result table made and
// deleted, field definitions converted between four forms, the table list
// locked and unlocked in the file). So the first run of a statement is
// planned in full, and when it has this shape:
//   SELECT * FROM t WHERE c     or     SELECT a [AS x], t.b, ... FROM t WHERE c
// (the select list "*", "t.*" or stored columns, each under its own name
// or an alias; no computed item) with t a table of the query's own
// database (not in memory, without BLOB columns, the database not shared
// with other processes), c made of column
// comparisons (=, <>, <, <=, >, >=), IS [NOT] NULL, AND, OR and NOT over
// columns, constants and parameters, the whole of c the base table's SQL
// filter, no DISTINCT, TOP, GROUP BY, ORDER BY or INTO, and every parameter
// of the text a value in c, the processor keeps that filter and the
// statement's result table (ORVSQLProcessor.h).
//
// A later run with parameters of the same names, types and null-ness sets
// their new values into the filter's constants, takes a cursor on the base
// table, checks that its stored columns are still those the filter and the
// result were made for, takes the shared lock the full run takes, empties
// the result and appends to it the records the filter passes, in the order
// the full run's walk gives them. Each column the result stores is copied
// from the table's column of its name; the result's own projection shows
// them in the select list's order and under its aliases.
//
// Opening the table's cursor is most of a run's cost, so the cursor stays
// open between runs, marked idle (TORVCursor::FIdle): the table's rows are
// read through it as they are at each run (its table data is the one every
// cursor of this process shares), and whatever needs the table free of
// other cursors (an exclusive open, DROP, ALTER, a rename, an empty, the
// session leaving the database when it is closed) closes the idle cursor
// instead of failing. A run that finds its cursor closed, on another
// session or on other columns opens one afresh, as the first run did. A
// read-only database (another process may be writing it) gets a fresh
// cursor at each run and none is kept.
//
// Anything unlike the first run (a parameter's type, a column, the table
// gone, the lock not granted at once, the result not given back) makes Run
// answer false: the caller forgets the kept lookup and runs the statement
// in full, which reports errors and waits for locks as always.
//
// Ownership: the processor owns its kept lookup, which owns its cursor; the
// result table stays its command's. Threads: the query's; a run holds the
// database's lock, under which others close the idle cursor. Failure: Run
// raises only what opening and reading the table raise; the caller then
// drops the kept lookup (closing its cursor), the command and its result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/ORVTypes.h"

class TORVCursor;
class TORVDatabase;
class TORVExprNodeConst;
class TORVFieldDefs;
class TORVLocalCursor;
class TORVQueryExpression;
class TORVScanSearchCondition;
class TORVSQLProcessor;

namespace query {

struct StoredBytes;

// What a base-table operator leaves behind for a kept lookup when its
// statement's root lets go of it: its SQL filter (no longer on any cursor)
// and the stored field layout the filter was bound to.
struct KeptInput {
  KeptInput();
  ~KeptInput();
  KeptInput(KeptInput&&) noexcept;
  KeptInput& operator=(KeptInput&&) noexcept;
  struct Field {
    std::string Name;
    TORVBaseFieldType Type = bftUnknown;
    std::int32_t Offset = 0;
    std::int32_t Size = 0;
  };
  std::unique_ptr<TORVQueryExpression> Filter;
  std::string TableName;
  std::vector<Field> Fields;
};

class KeptLookup {
 public:
  ~KeptLookup();
  // The lookup of the statement `Processor` has just run in full; null
  // when the statement does not have the shape above.
  static std::unique_ptr<KeptLookup> Take(TORVSQLProcessor& Processor);
  // Runs the statement again into its result table; true with `Result`
  // the refilled result's cursor (on its first record), false when the
  // statement must run in full.
  bool Run(TORVSQLProcessor& Processor, TORVCursor*& Result);
  // Tells this kept lookup from every other of the process, also one made
  // later at the same address.
  std::uint64_t ID() const { return FID; }

 private:
  KeptLookup() = default;
  // Whether `Defs` are the stored columns the filter and result were made
  // for.
  bool SameColumns(const TORVFieldDefs& Defs) const;
  // The base table's cursor for this run: the kept one when it is still
  // open on `Database`'s session, else a new one; null when the table's
  // columns are no longer those of the first run.
  TORVLocalCursor* BaseCursor(TORVDatabase& Database);
  void CloseCursor();

  struct Parameter {
    std::string Name;
    TORVBaseFieldType Type = bftUnknown;
    bool Null = true;
  };
  std::uint64_t FID = 0;
  KeptInput FInput;
  std::vector<Parameter> FParameters;
  // The filter's constants that hold a parameter's value.
  std::vector<TORVExprNodeConst*> FParameterNodes;
  // The base table's cursor, idle between runs; it borrows the filter
  // while a run reads through it.
  std::unique_ptr<TORVLocalCursor> FCursor;
  // The result's row being filled, kept for the next run.
  std::vector<std::uint8_t> FRow;
  // How the fields of FCopiesFrom's records go into FCopiesTo's (the
  // result's), and the offsets the copy reads.
  std::vector<StoredBytes> FCopies;
  std::vector<std::int32_t> FOffsets;
  const TORVCursor* FCopiesFrom = nullptr;
  const TORVCursor* FCopiesTo = nullptr;
  // A filter that is one column's equality with a value: the key record
  // of this run's value for an index of that one column, which finds the
  // rows without drawing conditions from the filter (FKey points into
  // FKeyBytes).
  bool KeyFor(TORVLocalCursor& From);
  std::vector<std::uint8_t> FKeyBytes;
  std::unique_ptr<TORVScanSearchCondition> FKey;
};

}  // namespace query
