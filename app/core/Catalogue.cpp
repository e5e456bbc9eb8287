/*
 * Drives a database table as the catalogue and writes rows into the catalogue and the transfer
 * list. The table methods mostly forward to the engine's table and let its exceptions through. The
 * three row functions share PutRow, which works on any dataset with the right field names and
 * turns exceptions into a failed TResult. They differ only in whether an existing row is looked
 * for and whether a dealer code is written.
 */
#include "app/core/Catalogue.h"

#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Exceptions.h"

namespace appcore {

namespace {

// The catalogue's three fields.
void AddCatalogueFields(TFieldDefs& defs) {
  defs.Add("VIEWNAME", ftString, kViewNameSize);
  defs.Add("FILENAME", ftString, kFileNameSize);
  defs.Add("DEALCODE", ftString, kDealCodeSize);
}

}  // namespace

TORVCatalogueTable::TORVCatalogueTable(TORVDatabase& DB) : db_(DB), table_(std::make_unique<TORVTable>()) {
  table_->SetName("MP3s1");
  AddCatalogueFields(table_->FieldDefs());
  table_->SetStoreDefs(true);
  table_->SetExclusive(true);
  table_->SetReadOnly(false);
}

TORVCatalogueTable::~TORVCatalogueTable() = default;

TDataSet& TORVCatalogueTable::DataSet() { return *table_; }

const std::string& TORVCatalogueTable::TableName() const { return table_->TableName(); }

void TORVCatalogueTable::SetDatabaseName(const std::string& Name) {
  // An unchanged name is not assigned again, so repeated calls leave the table component alone.
  if (Name != table_->DatabaseName()) table_->SetDatabaseName(Name);
}

void TORVCatalogueTable::SetTableName(const std::string& Name) { table_->SetTableName(Name); }

bool TORVCatalogueTable::Exists() { return table_->Exists(); }

void TORVCatalogueTable::CreateTable() { table_->CreateTable(); }

int TORVCatalogueTable::IndexCount() {
  table_->IndexDefs().Update();
  return table_->IndexDefs().Count();
}

void TORVCatalogueTable::DeleteAllIndexes() {
  // The index in use is deselected first, so that none is active while the indexes are removed.
  table_->SetIndexName("");
  table_->DeleteAllIndexes();
}

void TORVCatalogueTable::EmptyTable() { table_->EmptyTable(); }

void TORVCatalogueTable::Open() { table_->Open(); }

void TORVCatalogueTable::Close() { table_->Close(); }

bool TORVCatalogueTable::Active() { return table_->Active(); }

namespace {

// A default TResult means success. The list name arrives with a leading blank, so " catalogue"
// gives "longer than the catalogue can hold". A dealer code of 10 bytes passes and one of 11 is
// refused.
TResult Fits(const std::string& what, const std::string& list, const std::string& value, int size) {
  if (value.size() <= static_cast<std::size_t>(size)) return {};
  return TResult::Failed("The " + what + " is longer than the" + list + " can hold (" + std::to_string(size) +
                         " bytes):\r\n" + value);
}

// Writes one row of a list of files: with Match, the row whose VIEWNAME is
// ViewName (compared exactly, letter case counting) is edited when there is
// one; otherwise a row is appended. DealCode is left out when null.
TResult PutRow(TDataSet& Table, const char* List, bool Match, const std::string& ViewName, const std::string& FileName,
               const std::string* DealCode) {
  const std::string list = std::string(" ") + List;
  // All lengths are checked before the dataset is touched, so a refused value neither moves the
  // cursor nor starts an edit.
  if (TResult fits = Fits("file name", list, FileName, kFileNameSize); !fits) return fits;
  if (TResult fits = Fits("name", list, ViewName, kViewNameSize); !fits) return fits;
  if (DealCode)
    if (TResult fits = Fits("dealer code", list, *DealCode, kDealCodeSize); !fits) return fits;
  TResult result;
  try {
    // Without Match the search is skipped altogether, so a second row with the same VIEWNAME can
    // arise. With Match, Locate has placed the cursor on the row that Edit then changes.
    if (Match && Table.Locate("VIEWNAME", Variant(ViewName), 0))
      Table.Edit();
    else
      Table.Append();
    Table.FieldByName("VIEWNAME")->SetAsString(ViewName);
    Table.FieldByName("FILENAME")->SetAsString(FileName);
    // The transfer list has no DEALCODE field, so the field must not even be looked up when the
    // pointer is null.
    if (DealCode) Table.FieldByName("DEALCODE")->SetAsString(*DealCode);
    Table.Post();
    return result;
  } catch (const Exception& e) {
    result.Fail(e.Message());
  } catch (const std::exception& e) {
    result.Fail(e.what());
  }
  // The state is tested because the failure may have come before Edit or Append took effect, with
  // nothing to cancel. Errors from Cancel are dropped so that the result keeps the first message.
  if (Table.State() == dsInsert || Table.State() == dsEdit) {
    try {
      Table.Cancel();
    } catch (...) {
    }
  }
  return result;
}

}  // namespace

TResult WriteCatalogueRow(TDataSet& Table, const std::string& ViewName, const std::string& FileName,
                          const std::string& DealCode) {
  // Match is false here: adding the same ViewName twice gives two rows, where StoreCatalogueRow
  // would update the first.
  return PutRow(Table, "catalogue", false, ViewName, FileName, &DealCode);
}

TResult StoreCatalogueRow(TDataSet& Table, const std::string& ViewName, const std::string& FileName,
                          const std::string& DealCode) {
  return PutRow(Table, "catalogue", true, ViewName, FileName, &DealCode);
}

TResult StoreTransferRow(TDataSet& List, const std::string& ViewName, const std::string& FileName) {
  // The null pointer makes PutRow skip both the length check and the write of the dealer code.
  return PutRow(List, "transfer list", true, ViewName, FileName, nullptr);
}

}  // namespace appcore
