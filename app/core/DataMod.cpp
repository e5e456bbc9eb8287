/*
 * Sets up the program's data sets and the data sources that show them, and opens, filters, empties
 * and closes the catalogue table behind them. Both OpenADB overloads go through OpenTable, which
 * points the database at a file and leaves the opening to Attempts; they then filter or look up a
 * row. Failures of those steps come back as false with ErrStr set, but ErrStr can also be set when
 * the result is true, so callers need to look at both. PLoading is true while a table is being
 * opened and false again afterwards.
 */
#include "app/core/DataMod.h"

#include <string>

#include "app/core/PCommon.h"
#include "app/core/Result.h"
#include "lib/util/ACommon.h"
#include "platform/data/DBError.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

using appcore::TCatalogueTable;

// Set by the TDM constructor, so the object made last is the one found here; null once that object
// is destroyed.
TDM* DM = nullptr;

namespace {

// Bounds the retries in Attempts and in EmptyTable; the tries follow each other without a pause.
constexpr int kOpenAttempts = 5;

// Trailing delimiters go first, so "data" and "data/" give the same "data/mp3s1.orv". OpenTable
// relies on one spelling when it compares the result with the database's current file name.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return RemoveTrailingPathDelimiters(folder) + "/" + name;
}

// Rethrows the stored exception to get its type back, since the text sits in Message() for one
// kind and in what() for the other. The pointer must not be null.
std::string WhatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Doubles each quote so that the code cannot end the literal early: O'Neil becomes DEALCODE =
// 'O''Neil'.
std::string DealCodeFilter(const std::string& Code) {
  std::string quoted;
  for (char c : Code) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "DEALCODE = '" + quoted + "'";
}

TDM::TDM(std::unique_ptr<TCatalogueTable> Table) {
  DBStrings1.SetName("DBStrings1");
  DBStrings1.FieldDefs().Add("NAME", ftString, 1024);
  MP3sDB1.SetName("MP3sDB1");
  MP3sDB1.SetExclusive(true);
  MP3sDB1.SetMaxConnections(500);
  MP3sDB1.SetMultiUser(false);
  MP3sDB1.SetSessionName("Default");
  // A damaged file is reported, never repaired or converted in place.
  MP3sDB1.SetSilentMode(true);
  Export1.SetName("Export1");
  Export1.FieldDefs().Add("VIEWNAME", ftString, 1024);
  Export1.FieldDefs().Add("FILENAME", ftString, 1024);
  Files1.SetName("Files1");
  Files1.FieldDefs().Add("NAME", ftString, 1024);
  Files1.FieldDefs().Add("PATH", ftBoolean);
  // A null Table means the real catalogue over MP3sDB1. This must come before the lines below,
  // which use mp3s1_.
  mp3s1_ = Table ? std::move(Table) : std::make_unique<appcore::TORVCatalogueTable>(MP3sDB1);
  mp3s1_->DataSet().SetFilterOptions(foNoPartialCompare);
  DSDBStrings1.SetDataSet(&DBStrings1);
  DSMP3s1.SetDataSet(&mp3s1_->DataSet());
  DSExport1.SetDataSet(&Export1);
  DSFiles1.SetDataSet(&Files1);
  DM = this;
}

TDM::~TDM() {
  // DataModuleDestroy: close everything before the components go.
  try {
    // CloseDBs rethrows what a step raised, and an exception leaving a destructor would end the
    // program, so it is logged here.
    CloseDBs();
  } catch (const std::exception& e) {
    appcore::LogDetail(std::string("Closing the catalogue: ") + e.what());
  }
  for (TDataSource* ds : {&DSDBStrings1, &DSMP3s1, &DSExport1, &DSFiles1}) ds->SetDataSet(nullptr);
  // A TDM made later may have taken DM over; its pointer is left alone.
  if (DM == this) DM = nullptr;
}

bool TDM::OpenDBs(std::string& ErrStr) {
  ErrStr.clear();
  // The std::string() and false pick the filter overload and ask for no filter, so the empty text
  // is not reported as an error.
  const bool ok = OpenADB(*mp3s1_, MP3sDB1, ErrStr, std::string(), false, DataDir, "mp3s1.orv", "mp3s", DSMP3s1);
  if (ok) OpenMDB(Export1);
  return ok;
}

void TDM::CloseDBs() {
  std::exception_ptr first;
  // Runs one closing step and keeps only the first exception, so a table that fails to close does
  // not leave the rest open. The caller gets that exception after the last step.
  auto step = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  step([&] { mp3s1_->Close(); });
  step([&] { MP3sDB1.Close(); });
  step([&] { CloseMDB(Export1); });
  step([&] { CloseMDB(Files1); });
  step([&] { CloseMDB(DBStrings1); });
  if (first) std::rethrow_exception(first);
}

void TDM::RemoveIndexes(TCatalogueTable& Table) {
  if (Table.IndexCount() > 0) Table.DeleteAllIndexes();
}

// Returns true at once for a table already active. Creation is inside the loop, so each try
// creates only what does not exist yet.
bool TDM::Attempts(TCatalogueTable& Table, TORVDatabase& DB, const std::string& FileName) {
  PLoading = true;
  for (int attempt = 1; attempt <= kOpenAttempts && !Table.Active(); ++attempt) {
    try {
      // Exists raises when it cannot tell: nothing is then created over
      // what is there.
      if (!DB.Exists()) DB.CreateDatabase();
      if (!Table.Exists()) Table.CreateTable();
      Table.Open();
    } catch (...) {
      appcore::LogDetail("Opening " + FileName + ", attempt " + std::to_string(attempt) + " of " +
                         std::to_string(kOpenAttempts) + ": " + WhatOf(std::current_exception()));
      // Marks the final try as failed for the test below the loop: a table that became active but
      // raised on try 5 still counts as not opened.
      if (attempt == kOpenAttempts) PLoading = false;
    }
  }
  const bool opened = PLoading && Table.Active();
  PLoading = false;
  return opened;
}

bool TDM::OpenTable(TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const std::string& DBPath,
                    const std::string& TableName, const std::string& Reference, TDataSource& DS) {
  ErrStr.clear();
  if (TDataSet* ds = DS.DataSet()) ds->SetFiltered(false);
  if (Table.Active()) RemoveIndexes(Table);
  // Closed before the database's file and name change underneath it.
  Table.Close();
  const std::string fileName = JoinPath(DBPath, TableName);
  if (DB.DatabaseFileName() != fileName) DB.SetDatabaseFileName(fileName);
  if (DB.DatabaseName() != Reference) DB.SetDatabaseName(Reference);
  Table.SetDatabaseName(Reference);
  // The reference "mp3s" gives the table name "Table-mp3s".
  Table.SetTableName("Table-" + Reference);
  if (!Attempts(Table, DB, TableName)) {
    ErrStr = "The table " + TableName + " could not be opened!";
    return false;
  }
  if (::FileExists(fileName)) RemoveIndexes(Table);
  return true;
}

// With Filtered false the data set is left untouched. An empty Filter is reported through ErrStr
// alone; the table stays open and the caller's OpenADB or EmptyTable still returns true.
void TDM::ApplyFilter(TDataSet& DataSet, std::string& ErrStr, const std::string& Filter, bool Filtered) {
  if (!Filtered) return;
  if (Filter.empty()) {
    ErrStr = "Told to Filter but no Filter given!";
    return;
  }
  DataSet.SetFilter(Filter);
  DataSet.SetFiltered(true);
}

bool TDM::OpenADB(TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const std::string& Filter,
                  bool Filtered, const std::string& DBPath, const std::string& TableName, const std::string& Reference,
                  TDataSource& DS) {
  if (!OpenTable(Table, DB, ErrStr, DBPath, TableName, Reference, DS)) return false;
  ApplyFilter(Table.DataSet(), ErrStr, Filter, Filtered);
  Table.DataSet().First();
  return true;
}

// A failed lookup is no failure to open: the result is true, ErrStr says why, and the First()
// below has already set the position the message names.
bool TDM::OpenADB(TCatalogueTable& Table, TORVDatabase& DB, std::string& ErrStr, const Variant& LocateVal,
                  const std::string& LocateKey, const std::string& DBPath, const std::string& TableName,
                  const std::string& Reference, TDataSource& DS) {
  if (!OpenTable(Table, DB, ErrStr, DBPath, TableName, Reference, DS)) return false;
  TDataSet& data = Table.DataSet();
  data.First();
  const bool isString = (LocateVal.VarType() & varTypeMask) == varString ||
                        (LocateVal.VarType() & varTypeMask) == varUString;
  std::string value;
  bool usable = !LocateKey.empty();
  if (isString) {
    value = LocateVal.AsString();
    usable = usable && !value.empty();
  } else if (usable) {
    try {
      // For a value that is not a string the text only serves the message, and Locate gets the
      // original variant. Only string values are refused for being empty.
      value = LocateVal.AsString();
    } catch (const Exception&) {
      usable = false;  // a value without a string form cannot be looked up
    }
  }
  if (!usable) {
    ErrStr = "Bad lookup specified!\r\nPositioned at first record.";
  } else if (!data.Locate(LocateKey, LocateVal, loCaseInsensitive)) {
    ErrStr = "The record [" + LocateKey + "][" + value + "]\r\n could not be located!\r\nPositioned at first record.";
  }
  return true;
}

bool TDM::EmptyTable(TCatalogueTable& Table, TDataSource& DS, std::string& ErrStr, const std::string& Filter,
                     bool Filtered) {
  ErrStr.clear();
  if (TDataSet* ds = DS.DataSet()) ds->SetFiltered(false);
  if (Table.Active()) RemoveIndexes(Table);
  Table.Close();
  // Outside the try, so what it raises goes to the caller; PLoading is not set yet and cannot stay
  // true.
  Table.EmptyTable();
  PLoading = true;
  bool opened = false;
  for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
    try {
      Table.Open();
      // Success is judged by Active, so an Open that returns without opening is tried again too.
      opened = Table.Active();
    } catch (...) {
      appcore::LogDetail("Reopening " + Table.TableName() + ", attempt " + std::to_string(attempt) + " of " +
                         std::to_string(kOpenAttempts) + ": " + WhatOf(std::current_exception()));
    }
  }
  PLoading = false;
  if (!opened) {
    ErrStr = "The table " + Table.TableName() + " could not be opened!";
    return false;
  }
  RemoveIndexes(Table);
  ApplyFilter(Table.DataSet(), ErrStr, Filter, Filtered);
  Table.DataSet().First();
  return true;
}

// The :: is needed here and below: the member hides the free function of the same name.
bool TDM::LoadSetup(std::string& ErrStr) { return ::LoadSetup(DBStrings1, ErrStr); }

bool TDM::SaveSetup(std::string& ErrStr) { return ::SaveSetup(DBStrings1, ErrStr); }

// Copies Hold1.mp3 to Hold8.mp3 from AppDir into ZUQMusic and lists each new copy in the
// catalogue. One file's failure does not stop the others; an empty result means no failure was
// recorded.
std::vector<std::string> TDM::AddHoldMessages() {
  std::vector<std::string> errors;
  TDataSet& table = mp3s1_->DataSet();
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "Hold" + std::to_string(i) + ".mp3";
    const std::string target = JoinPath(ZUQMusic, name);
    const std::string source = JoinPath(AppDir, name);
    if (::FileExists(target) || !::FileExists(source)) continue;
    std::string err;
    if (FileCopy(source, target, {.Verify = true, .Full = true}, err) != 0) {
      errors.push_back(name + ": " + err);
      continue;
    }
    // A row may still name the copy (the copy was removed by hand): keep
    // one row per file. The filter would hide rows of other dealer codes.
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    const bool known = table.Locate("FILENAME", Variant(target), 0);
    if (!known) {
      const appcore::TResult written = appcore::WriteCatalogueRow(table, name, target, "");
      if (!written) errors.push_back(name + ": " + written.Message());
    }
    // Puts back the filter state the caller had, whether or not a row was written.
    table.SetFiltered(filtered);
  }
  return errors;
}
