/*
 * Keeps a catalogue table in a client dataset in memory, behind the calls of a table that lives in
 * a database, and appends rows to such a table. The flag created_ stands for the table's
 * existence: CreateTable sets it, a change of name clears it, and Exists and Open go by it.
 * Creating, emptying and renaming raise while the dataset is active, so callers close it first.
 */
#include "app/Catalogue.h"

#include "db/query/ORVMainDatabase.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Exceptions.h"

namespace appcore {

TMemoryCatalogueTable::TMemoryCatalogueTable(TORVDatabase& DB)
    : db_(DB), rows_(std::make_unique<TClientDataSet>()) {
  rows_->SetName("MP3s1");
  TFieldDefs& defs = rows_->FieldDefs();
  defs.Add("VIEWNAME", ftString, kViewNameSize);
  defs.Add("FILENAME", ftString, kFileNameSize);
  defs.Add("DEALCODE", ftString, kDealCodeSize);
}

TMemoryCatalogueTable::~TMemoryCatalogueTable() = default;

TDataSet& TMemoryCatalogueTable::DataSet() { return *rows_; }

void TMemoryCatalogueTable::SetTableName(const std::string& Name) {
  // The current name is accepted even on an open table, because this return comes before the check
  // for an active dataset.
  if (Name == tableName_) return;
  if (rows_->Active()) DatabaseError(data::SDataSetOpen, rows_.get());
  tableName_ = Name;
  created_ = false;
}

bool TMemoryCatalogueTable::Exists() {
  if (databaseName_.empty()) return false;
  // The database must answer, as the engine's table would ask it.
  if (!db_.Exists()) return false;
  return created_;
}

void TMemoryCatalogueTable::CreateTable() {
  if (rows_->Active()) DatabaseError(data::SDataSetOpen, rows_.get());
  if (created_) DatabaseError("Table '" + tableName_ + "' already exists", rows_.get());
  rows_->CreateDataSet();
  rows_->Close();
  created_ = true;
}

void TMemoryCatalogueTable::EmptyTable() {
  if (rows_->Active()) DatabaseError(data::SDataSetOpen, rows_.get());
  // Emptying means building the dataset anew from its field definitions, then closing it so that
  // the table ends up closed as it began.
  rows_->CreateDataSet();
  rows_->Close();
}

void TMemoryCatalogueTable::Open() {
  if (rows_->Active()) return;
  if (!created_) DatabaseError("Table '" + tableName_ + "' does not exist", rows_.get());
  if (!db_.Connected()) db_.Open();
  rows_->Open();
}

void TMemoryCatalogueTable::Close() { rows_->Close(); }

bool TMemoryCatalogueTable::Active() { return rows_->Active(); }

namespace {

bool Fits(const std::string& what, const std::string& value, int size, std::string& ErrStr) {
  // Sizes are bytes, not characters: 1,024 bytes pass for a file name and 1,025 are refused.
  if (value.size() <= static_cast<std::size_t>(size)) return true;
  ErrStr = "The " + what + " is longer than the catalogue can hold (" + std::to_string(size) +
           " bytes):\r\n" + value;
  return false;
}

}  // namespace

bool WriteCatalogueRow(TDataSet& Table, const std::string& ViewName, const std::string& FileName,
                       const std::string& DealCode, std::string& ErrStr) {
  ErrStr.clear();
  // These checks precede Append, so a value that is too long leaves the dataset untouched. The
  // first one that fails ends the chain and supplies the message.
  if (!Fits("file name", FileName, kFileNameSize, ErrStr) || !Fits("name", ViewName, kViewNameSize, ErrStr) ||
      !Fits("dealer code", DealCode, kDealCodeSize, ErrStr))
    return false;
  try {
    Table.Append();
    Table.FieldByName("VIEWNAME")->SetAsString(ViewName);
    Table.FieldByName("FILENAME")->SetAsString(FileName);
    Table.FieldByName("DEALCODE")->SetAsString(DealCode);
    Table.Post();
    return true;
  } catch (const Exception& e) {
    ErrStr = e.Message();
  } catch (const std::exception& e) {
    ErrStr = e.what();
  }
  // A failure after Append leaves a half-filled row pending. Cancel drops it, and its own errors
  // are swallowed so that ErrStr keeps the original cause.
  if (Table.State() == dsInsert || Table.State() == dsEdit) {
    try {
      Table.Cancel();
    } catch (...) {
    }
  }
  return false;
}

}  // namespace appcore
