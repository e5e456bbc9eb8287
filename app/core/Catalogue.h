// The MP3 catalogue's table as the data module drives it, and the one row
// writer that every intake uses.
//
// The catalogue is one table of three fields, no indexes:
//   VIEWNAME  string 1024 bytes  the name shown in the grid
//   FILENAME  string 1024 bytes  the copy in the MUSIC folder
//   DEALCODE  string 10 bytes    the dealer code it was added under, or empty
//
// TCatalogueTable is what the data module needs of a table component: its
// names, an existence test, creation, index removal, emptying, opening and
// closing, and the dataset itself (for the grid and the workflows).
// TORVCatalogueTable is the engine's table component (TORVTable) set up as
// the catalogue: the three fields stored with it, exclusive.
//
// Exists never answers "absent" for a test that failed: it raises, and the
// caller treats that as an open failure (nothing is created over a table it
// could not read).
//
// Ownership: a table owns its dataset; the database is borrowed.
// Threads: the user-interface thread. Failure: exceptions of the engine and
// the data-access layer (EDatabaseError, EORVException, EInOutError);
// the row writers report through their results (Result.h).
#pragma once

#include <memory>
#include <string>

#include "app/core/Result.h"

class TDataSet;
class TORVDatabase;
class TORVTable;

namespace appcore {

inline constexpr int kViewNameSize = 1024;
inline constexpr int kFileNameSize = 1024;
inline constexpr int kDealCodeSize = 10;

class TCatalogueTable {
 public:
  virtual ~TCatalogueTable() = default;
  virtual TDataSet& DataSet() = 0;
  virtual void SetDatabaseName(const std::string& Name) = 0;
  virtual const std::string& TableName() const = 0;
  virtual void SetTableName(const std::string& Name) = 0;
  // Whether the table exists in its database; raises when that cannot be
  // told.
  virtual bool Exists() = 0;
  virtual void CreateTable() = 0;
  // The number of indexes after reading their definitions from the table.
  virtual int IndexCount() = 0;
  // Selects no index and removes every index of the table.
  virtual void DeleteAllIndexes() = 0;
  // Deletes every row (closed table).
  virtual void EmptyTable() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() = 0;
};

// The catalogue table in the database file of `DB`: Exists asks the
// database (and raises when it cannot tell), CreateTable makes the table
// of the three fields without indexes, Open opens it exclusively.
class TORVCatalogueTable : public TCatalogueTable {
 public:
  explicit TORVCatalogueTable(TORVDatabase& DB);
  ~TORVCatalogueTable() override;

  TDataSet& DataSet() override;
  void SetDatabaseName(const std::string& Name) override;
  const std::string& TableName() const override;
  void SetTableName(const std::string& Name) override;
  bool Exists() override;
  void CreateTable() override;
  int IndexCount() override;
  void DeleteAllIndexes() override;
  void EmptyTable() override;
  void Open() override;
  void Close() override;
  bool Active() override;

 private:
  TORVDatabase& db_;
  std::unique_ptr<TORVTable> table_;
};

// Appends one catalogue row and posts it. Refuses, with a message and no
// row, a value longer than its field (a FILENAME over 1,024 bytes is never
// cut: a cut name would point at another file). Failed with the message
// when the table refused the row; a pending append is cancelled then.
TResult WriteCatalogueRow(TDataSet& Table, const std::string& ViewName, const std::string& FileName,
                          const std::string& DealCode);

// The same for the file ViewName: the row whose VIEWNAME equals it exactly
// (letter case counts) takes the new FILENAME and DEALCODE, else a row is
// appended. The search sees the table through its filter: the caller
// switches the dealer filter off first.
TResult StoreCatalogueRow(TDataSet& Table, const std::string& ViewName, const std::string& FileName,
                          const std::string& DealCode);

// The transfer list's row (VIEWNAME and FILENAME, 1,024 bytes each) of the
// file ViewName, edited or appended the same way.
TResult StoreTransferRow(TDataSet& List, const std::string& ViewName, const std::string& FileName);

}  // namespace appcore
