// TORVTable's copy into another table: the destination database, the
// refusals (onto itself, an existing table), the new table's structure and
// the record copy through InternalCopyRecords.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Strings.h"

namespace {

constexpr char MemoryDatabase[] = "MEMORY";

// The message of whatever a step threw.
std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Raises EORVException `code` with `message`, or with IgnoreErrors appends
// the message (no line end) to Log; the caller then returns False.
void Refuse(bool ignoreErrors, std::string& log, int code, const std::string& message) {
  if (!ignoreErrors) throw EORVException(code, message);
  log += message;
}

// True when both names lead to one file (the same device and inode), so
// that another spelling of the path or a symbolic link is recognised.
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

bool TORVTable::CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                          const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                          bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int MinProgress,
                          int MaxProgress) {
  // The definitions must describe the table as it is now: reopen it.
  const bool wasActive = Active();
  TBookmark bookmark;
  if (wasActive) {
    bookmark = GetBookmark();
    Close();
  }
  Open();

  // Declared before the new table, which is listed in the destination's
  // datasets and so must go first.
  std::unique_ptr<TORVDatabase> tempDatabase;
  std::unique_ptr<TORVTable> newTable;
  bool result = false;
  bool beforeCalled = false;
  auto finish = [&] {
    newTable.reset();
    if (beforeCalled) InternalAfterCopy(this);
    if (wasActive)
      GotoBookmark(bookmark);
    else
      Close();
    FreeBookmark(bookmark);
    tempDatabase.reset();
  };
  try {
    result = [&] {
      const bool toMemory = DestDatabaseFileName == MemoryDatabase;
      TORVDatabase* destDatabase = nullptr;
      if (DestDatabaseFileName.empty()) {
        destDatabase = FDatabase;
      } else if (!toMemory) {
        tempDatabase = std::make_unique<TORVDatabase>();
        tempDatabase->SetSessionName(FSessionName);
        tempDatabase->SetDatabaseName(GetTemporaryName("TempDb"));
        tempDatabase->SetDatabaseFileName(DestDatabaseFileName);
        tempDatabase->SetPassword(DestDatabasePassword);
        tempDatabase->SetSilentMode(FDatabase && FDatabase->SilentMode());
        try {
          tempDatabase->Open();
        } catch (...) {
          tempDatabase.reset();
          // Never fall back to another database: with IgnoreErrors the
          // failure is logged and the copy ends.
          if (!IgnoreErrors) throw;
          Log += MessageOf(std::current_exception());
          return false;
        }
        destDatabase = tempDatabase.get();
      }
      const std::string destFileName =
          destDatabase ? destDatabase->DatabaseFileName() : std::string(MemoryDatabase);

      // The copy never deletes or overwrites its own source.
      bool sameDatabase = false;
      if (DestDatabaseFileName.empty())
        sameDatabase = true;
      else if (toMemory)
        sameDatabase = FInMemory;
      else
        sameDatabase = !FInMemory && !FTemporary && FDatabase &&
                       SameFile(FDatabase->DatabaseFileName(), DestDatabaseFileName);
      if (sameDatabase && AnsiSameText(NewTableName, FTableName)) {
        Refuse(IgnoreErrors, Log, 30447,
               "Cannot copy table '" + destFileName + "." + FTableName + "' into it self");
        return false;
      }

      for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!FindField(FieldDefs()[i].Name))
          throw EORVException(20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                              {FTableName, FieldDefs()[i].Name});

      InternalBeforeCopy(this);
      beforeCalled = true;

      newTable = std::make_unique<TORVTable>();
      newTable->SetSessionName(FSessionName);
      newTable->SetTableName(NewTableName);
      newTable->SetDatabaseName(destDatabase ? destDatabase->DatabaseName() : std::string(MemoryDatabase));
      if (DestDatabaseFileName.empty()) {
        if (FTemporary) newTable->SetTemporary(true);
        if (FInMemory) newTable->SetInMemory(true);
      }
      newTable->AdvFieldDefs().Assign(RestructureFieldDefs());
      if (CopyIndexes) newTable->AdvIndexDefs().Assign(RestructureIndexDefs(), true);

      // An existence that cannot be read raises here: nothing is deleted
      // or created over a table that may hold data.
      if (newTable->Exists()) {
        if (!OverwriteExistingTable) {
          Refuse(IgnoreErrors, Log, destDatabase ? 30448 : 10515,
                 "Table '" + destFileName + "." + NewTableName + "' already exists");
          return false;
        }
        newTable->DeleteTable();
      }
      try {
        newTable->CreateTable();
      } catch (...) {
        Refuse(IgnoreErrors, Log, 30450,
               "Create table '" + destFileName + "." + NewTableName + "' error: '" +
                   MessageOf(std::current_exception()) + "'");
        return false;
      }

      newTable->Open();
      try {
        InternalCopyRecords(
            this, newTable.get(), Log, Continue, IgnoreErrors, false,
            [this](TObject* Sender, int PercentDone, bool& goOn) { InternalOnCopyProgress(Sender, PercentDone, goOn); },
            MinProgress, MaxProgress);
      } catch (...) {
        try {
          newTable->Cancel();
          newTable->Close();
        } catch (...) {
          // The copy's own failure is the one reported.
        }
        throw;
      }
      newTable->Close();
      // Skipped records are in the log and still count as a copy; a
      // cancel does not.
      return Continue;
    }();
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The operation's failure is the one reported.
    }
    throw;
  }
  finish();
  return result;
}

void TORVTable::CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                          const std::string& DestDatabasePassword) {
  std::string log;
  bool goOn = true;
  CopyTable(NewTableName, log, goOn, DestDatabaseFileName, DestDatabasePassword, false, false, true, 0, 100);
}
