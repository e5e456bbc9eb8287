// TDM, the data module: the program's datasets and their data sources.
//
//   DBStrings1  client dataset, NAME string 1024: the rows of setup1.xml
//   MP3s1       the MP3 catalogue (Catalogue.h) in MP3sDB1, the database
//               "mp3s" in DataDir/mp3s1.orv, opened exclusively, single
//               user, session "Default"
//   Export1     client dataset, VIEWNAME and FILENAME string 1024: the
//               transfer list, in memory only
//   Files1      client dataset, NAME string 1024 and PATH Boolean: the
//               scratch list of file searches
// with DSDBStrings1, DSMP3s1, DSExport1 and DSFiles1.
//
// Opening a table (OpenADB) makes up to five attempts, each creating the
// database when no file of its name exists and the table when the table's
// existence test says absent, then opening it. A test that fails (a locked,
// damaged or foreign file, a folder of that name) fails the attempt: the
// file is never created over, replaced or rewritten. Each failed attempt is
// written to stderr; after the fifth the result is false with "The table
// <file> could not be opened!". The catalogue keeps no indexes: they are
// removed whenever it is opened.
//
// Ownership: the module owns its components; destroying it closes them.
// Threads: the user-interface thread. Failure: OpenDBs, OpenADB, EmptyTable,
// LoadSetup and SaveSetup report through their results; other dataset
// operations raise the data-access layer's and the engine's exceptions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/Catalogue.h"
#include "db/query/ORVMainDatabase.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/rtl/Variant.h"

class TDM {
 public:
  // `Table` is the catalogue's table component (null: the module's own).
  explicit TDM(std::unique_ptr<appcore::TCatalogueTable> Table = {});
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  TClientDataSet DBStrings1;
  TORVDatabase MP3sDB1;
  TClientDataSet Export1;
  TClientDataSet Files1;
  TDataSource DSDBStrings1;
  TDataSource DSMP3s1;
  TDataSource DSExport1;
  TDataSource DSFiles1;

  appcore::TCatalogueTable& MP3s1() { return *mp3s1_; }

  // Opens the catalogue, then re-creates the transfer list empty.
  bool OpenDBs(std::string& ErrStr);
  // Closes the catalogue (table, then database) and the client datasets.
  void CloseDBs();

  // Opens the table `TableName` (Reference is the database's name, DBPath
  // its folder) as described above, then filters it: with Filtered and an
  // empty Filter the result stays true with "Told to Filter but no Filter
  // given!".
  bool OpenADB(appcore::TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const std::string& Filter,
               bool Filtered, const std::string& DBPath, const std::string& TableName, const std::string& Reference,
               TDataSource& DS);
  // The same, then positions on the first row whose LocateKey equals
  // LocateVal ignoring case; a miss or a bad lookup leaves the first row
  // with a message in ErrStr (the result stays true).
  bool OpenADB(appcore::TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const Variant& LocateVal,
               const std::string& LocateKey, const std::string& DBPath, const std::string& TableName,
               const std::string& Reference, TDataSource& DS);
  // Deletes every row and reopens the table (five attempts), filtered as
  // OpenADB filters.
  bool EmptyTable(appcore::TCatalogueTable& Table, TDataSource& DS, std::string& ErrStr, const std::string& Filter,
                  bool Filtered);
  // Removes the table's indexes, when it has any.
  static void RemoveIndexes(appcore::TCatalogueTable& Table);

  bool LoadSetup(std::string& ErrStr);
  bool SaveSetup(std::string& ErrStr);

  // The factory hold messages "Hold1.mp3" ... "Hold8.mp3": each that is
  // missing in the MUSIC folder and present in AppDir is copied there
  // (verified byte by byte) and gets a catalogue row (empty DEALCODE),
  // unless a row already names that copy. A copy or row that fails gives
  // no row; its message is returned.
  std::vector<std::string> AddHoldMessages();

 private:
  // The opening of OpenADB, before any filter or lookup: filter off, the
  // names set, up to five attempts, the indexes removed; false with ErrStr
  // after five failed attempts.
  bool OpenTable(appcore::TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const std::string& DBPath,
                 const std::string& TableName, const std::string& Reference, TDataSource& DS);
  bool Attempts(appcore::TCatalogueTable& Table, TORVDatabase& DB, const std::string& FileName);
  static void ApplyFilter(TDataSet& DataSet, std::string& ErrStr, const std::string& Filter, bool Filtered);

  std::unique_ptr<appcore::TCatalogueTable> mp3s1_;
};

// The one data module of the program (set while it exists).
extern TDM* DM;

// The catalogue filter of a dealer code: DEALCODE = '<code>', quotes doubled.
std::string DealCodeFilter(const std::string& Code);
