// TORVDatabase's rebuilds: every table is copied into a new file
// (compaction, repair, a change of password, cipher or file settings), and
// an in-place rebuild renames that file over the database file.
//
// The order of an in-place rebuild, and why:
//   1. the database file is opened exclusively, so no other process holds
//      it and none can open it until the rebuild ends (a holder makes the
//      rebuild fail here, with the engine's error, before anything is
//      written);
//   2. "<file>.tmp" is created (a stale one no process holds is replaced;
//      the exclusive open of step 1 already removed one that a killed
//      rebuild left, see TORVDiskPageManager::RebuildFileNameFor) and its
//      commits skip the journal and fdatasync: no one else sees the file
//      until it is complete;
//   3. the tables are copied, the table list taken from the engine session
//      (which raises) rather than the component's (which would silently
//      give a short list);
//   4. the new file is closed, cut to its last used page and synced once;
//      a journal beside it is removed;
//   5. still holding the old file exclusively: its journal is removed (it
//      must not be rolled into the new file of that name), the new file is
//      renamed over it and the folder synced;
//   6. the old file is let go.
// A failure or a cancel before step 5 leaves the database file as it was
// and removes the ".tmp" file this rebuild created.
#include "db/query/ORVMainRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/core/ORVExcept.h"
#include "db/core/ORVTypesArrays.h"
#include "db/query/ORVMainDatabase.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskJournal.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVLocalEngine.h"
#include "db/storage/ORVPageFormat.h"
#include "platform/data/DBError.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/UserHook.h"

namespace query {

namespace {

std::int64_t StatvfsFreeSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

FreeSpaceProbe& Probe() {
  static FreeSpaceProbe probe;
  return probe;
}

std::int64_t FreeSpace(const std::string& folder) {
  return Probe() ? Probe()(folder) : StatvfsFreeSpace(folder);
}

}  // namespace

FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe) {
  FreeSpaceProbe previous = std::move(Probe());
  Probe() = std::move(probe);
  return previous;
}

}  // namespace query

namespace {

// The four rebuilds, for their captions and the user's events.
enum class RebuildKind { Repair, Compact, ChangePassword, ChangeSettings };

const char* Caption(RebuildKind kind) {
  switch (kind) {
    case RebuildKind::Repair:
      return "Repairing Database...";
    case RebuildKind::Compact:
      return "Compacting Database...";
    case RebuildKind::ChangePassword:
      return "Changing Database Password...";
    case RebuildKind::ChangeSettings:
      return "Changing Database Settings...";
  }
  return "";
}

// True when both names lead to one file (device and inode), or name the
// same path when neither exists yet.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  const auto ca = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto cb = std::filesystem::weakly_canonical(b, error);
  return !error && ca == cb;
}

TORVDiskDatabaseData* DiskData(TORVBaseSession* handle) {
  auto* local = dynamic_cast<TORVLocalSession*>(handle);
  return local ? dynamic_cast<TORVDiskDatabaseData*>(local->FDatabaseData) : nullptr;
}

// Removes a file (ENOENT is no error); the errno of a failure, else 0.
int RemovePath(const std::string& path) {
  const int error = os::UnlinkPath(path);
  return error == ENOENT ? 0 : error;
}

// Removes a rebuild's own new file and its journal after a failure. Best
// effort: the rebuild's failure is the one reported.
void RemoveNewFile(const std::string& path) {
  RemovePath(TORVDiskJournal::NameFor(path));
  RemovePath(path);
}

// fsync of a whole file by name.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EORVException(ORVErCannotFlushFileBuffersFile,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {path, error, os::ErrorText(error)});
  }
  const int error = os::SyncDescriptor(fd, path);
  ::close(fd);
  if (error)
    throw EORVException(ORVErCannotFlushFileBuffersFile,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {path, error, os::ErrorText(error)});
}

}  // namespace

// The arguments and outcome of one rebuild. Zero page settings, connections
// and an unset password mean "as the file has them now".
struct TORVDatabase::RebuildRun {
  std::string Target;
  std::string* Log = nullptr;
  bool IgnoreErrors = false;
  bool KeepPassword = true;
  std::string Password;
  bool KeepCryptoAlgorithm = true;
  TORVCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
  std::int32_t PageSize = 0;
  std::int32_t PageCountInExtent = 0;
  std::int32_t MaxConnections = 0;
  TNotifyEvent Before;
  TORVProgressEvent Progress;
  TNotifyEvent After;
  // Runs after a successful copy while the database file is still held
  // exclusively.
  std::function<void()> Publish;
  // Set once the new file exists because this rebuild created it.
  bool Created = false;
};

namespace {

// The built-in handlers: the user's event when assigned; otherwise (unless
// SilentMode) the wait dialog through the user hook. A repair asks for its
// dialog at once and again at every report (the user waits on it before
// the database opens); the others show only if still running after 500 ms
// and below 50 % (the dialog's own rule).
struct BuiltInHandlers {
  TNotifyEvent Before;
  TORVProgressEvent Progress;
  TNotifyEvent After;
};

BuiltInHandlers MakeHandlers(TORVDatabase& db, std::string& waitCaption, RebuildKind kind) {
  const TNotifyEvent* before = nullptr;
  const TORVProgressEvent* progress = nullptr;
  const TNotifyEvent* after = nullptr;
  switch (kind) {
    case RebuildKind::Repair:
      before = &db.BeforeRepair, progress = &db.OnRepairProgress, after = &db.AfterRepair;
      break;
    case RebuildKind::Compact:
      before = &db.BeforeCompact, progress = &db.OnCompactProgress, after = &db.AfterCompact;
      break;
    case RebuildKind::ChangePassword:
      before = &db.BeforeChangePassword, progress = &db.OnChangePasswordProgress, after = &db.AfterChangePassword;
      break;
    case RebuildKind::ChangeSettings:
      before = &db.BeforeChangeDatabaseSettings, progress = &db.OnChangeDatabaseSettingsProgress,
      after = &db.AfterChangeDatabaseSettings;
      break;
  }
  BuiltInHandlers h;
  h.Before = [&db, &waitCaption, before, kind](TObject* Sender) {
    if (*before) {
      (*before)(Sender);
      return;
    }
    if (db.SilentMode()) return;
    waitCaption = Caption(kind);
    bool ignored = true;
    rtl::GetUserHook().Progress(waitCaption, 0, ignored);
    if (kind == RebuildKind::Repair) {
      rtl::GetUserHook().ShowProgressNow();
      rtl::GetUserHook().ProcessPendingEvents();
    }
  };
  h.Progress = [&db, &waitCaption, progress, kind](TObject* Sender, int PercentDone, bool& Continue) {
    if (*progress) {
      (*progress)(Sender, PercentDone, Continue);
      return;
    }
    if (db.SilentMode() || waitCaption.empty()) return;
    if (kind == RebuildKind::Repair) rtl::GetUserHook().ShowProgressNow();
    bool goOn = true;
    rtl::GetUserHook().Progress(waitCaption, PercentDone, goOn);
    rtl::GetUserHook().ProcessPendingEvents();
    Continue = goOn;
  };
  h.After = [&waitCaption, after](TObject* Sender) {
    if (*after) (*after)(Sender);
    if (waitCaption.empty()) return;
    waitCaption.clear();
    bool ignored = true;
    try {
      rtl::GetUserHook().Progress("", 100, ignored);
    } catch (...) {
      // Closing the dialog must not hide the rebuild's own outcome.
    }
  };
  return h;
}

// Gives a rebuild run the built-in handlers of `kind` (the run type is the
// database's own, deduced here).
template <typename Run>
void UseBuiltInHandlers(TORVDatabase& db, std::string& waitCaption, RebuildKind kind, Run& run) {
  BuiltInHandlers h = MakeHandlers(db, waitCaption, kind);
  run.Before = h.Before, run.Progress = h.Progress, run.After = h.After;
}

// A run that writes the file under a new password and cipher.
template <typename Run>
void NewCredentials(Run& run, const std::string& password, TORVCryptoAlgorithm cipher) {
  run.KeepPassword = false;
  run.Password = password;
  run.KeepCryptoAlgorithm = false;
  run.CryptoAlgorithm = cipher;
}

}  // namespace

// --- The copy -----------------------------------------------------------------------------------------

bool TORVDatabase::InternalCopyDatabase(const std::string& NewDatabaseFileName, std::string& Log, bool IgnoreErrors,
                                        const std::string& NewPassword, TORVCryptoAlgorithm NewCryptoAlgorithm,
                                        std::int32_t NewPageSize, std::int32_t NewPageCountInExtent,
                                        std::int32_t NewMaxConnections, const TNotifyEvent& BeforeEvent,
                                        const TORVProgressEvent& ProgressEvent, const TNotifyEvent& AfterEvent) {
  RebuildRun run;
  run.Target = NewDatabaseFileName;
  run.Log = &Log;
  run.IgnoreErrors = IgnoreErrors;
  NewCredentials(run, NewPassword, NewCryptoAlgorithm);
  run.PageSize = NewPageSize;
  run.PageCountInExtent = NewPageCountInExtent;
  run.MaxConnections = NewMaxConnections;
  run.Before = BeforeEvent;
  run.Progress = ProgressEvent;
  run.After = AfterEvent;
  return CopyDatabase(run);
}

bool TORVDatabase::CopyDatabase(RebuildRun& run) {
  CheckFileOperation();
  CheckConnected();
  std::string& Log = *run.Log;
  Log.clear();
  // Compared before anything is created: a rebuild into its own file would
  // destroy the source while reading it.
  if (SameFile(FDatabaseFileName, run.Target))
    DatabaseErrorFmt("Cannot rebuild the database file '%s' into itself", {run.Target}, this);

  const bool oldExclusive = FExclusive;
  const bool oldSilentMode = FSilentMode;
  const bool oldNoRequest = FNoRequestAutoRepair;
  std::unique_ptr<TORVDatabase> newDb;
  bool result = false;

  // Lets go of everything this rebuild opened, on every path; the
  // rebuild's own failure is the one reported.
  auto finish = [&] {
    if (newDb) {
      try {
        newDb->Close();
      } catch (...) {
      }
      newDb.reset();
    }
    if (FHandle) {
      try {
        FHandle->SetSuppressDBHeaderErrors(false);
      } catch (...) {
      }
      try {
        Close();
      } catch (...) {
      }
    }
    FExclusive = oldExclusive;
    FSilentMode = oldSilentMode;
    FNoRequestAutoRepair = oldNoRequest;
  };

  if (run.Before) run.Before(this);
  try {
    // Enough room for a copy as large as the file.
    struct stat st {};
    if (::stat(FDatabaseFileName.c_str(), &st) == 0) {
      const std::int64_t free = query::FreeSpace(os::FolderOf(run.Target));
      if (free >= 0 && static_cast<std::int64_t>(st.st_size) > free)
        throw EORVException(ORVErThereNotEnoughFreeSpace,
                            "There is not enough free space on drive to perform required operation with the "
                            "database file.");
    }

    // This file, exclusively and without questions.
    FExclusive = true;
    FSilentMode = true;
    FNoRequestAutoRepair = true;
    Open();
    FSilentMode = oldSilentMode;
    FHandle->SetSuppressDBHeaderErrors(true);
    TStringList names;
    FHandle->GetTablesList(names);

    // The new file, with the file's own settings where none are given.
    newDb = std::make_unique<TORVDatabase>();
    newDb->SetSessionName(FSessionName);
    newDb->SetDatabaseName(GetTemporaryName("TempDatabase"));
    newDb->SetDatabaseFileName(run.Target);
    newDb->FPassword = run.KeepPassword ? FPassword : run.Password;
    newDb->FCryptoAlgorithm = run.KeepCryptoAlgorithm ? FCryptoAlgorithm : run.CryptoAlgorithm;
    newDb->FPageSize = run.PageSize > 0 ? run.PageSize : FPageSize;
    newDb->FPageCountInExtent = run.PageCountInExtent > 0 ? run.PageCountInExtent : FPageCountInExtent;
    newDb->FMaxConnections = run.MaxConnections > 0 ? run.MaxConnections : FMaxConnections;
    newDb->FSilentMode = true;
    newDb->FExclusive = true;
    // A file at the name is replaced only when no one holds it; a failed
    // create that touched nothing leaves it to whoever holds it.
    struct stat old {};
    const bool existed = ::stat(run.Target.c_str(), &old) == 0;
    try {
      try {
        newDb->CreateDatabase();
      } catch (...) {
        struct stat now {};
        const bool exists = ::stat(run.Target.c_str(), &now) == 0;
        run.Created = exists && (!existed || now.st_ino != old.st_ino || now.st_size != old.st_size ||
                                 now.st_mtim.tv_sec != old.st_mtim.tv_sec ||
                                 now.st_mtim.tv_nsec != old.st_mtim.tv_nsec);
        throw;
      }
      run.Created = true;
      newDb->Open();
    } catch (const std::exception& e) {
      const std::string text = Format("Create database error: '%s'", {std::string(e.what())});
      Log += text;
      if (!run.IgnoreErrors) throw EORVException(ORVErCreateDatabaseError, text);
      finish();
      if (run.After) run.After(this);
      return false;
    }
    TORVDiskDatabaseData* newData = DiskData(newDb->Handle().get());
    if (newData) newData->SetUnjournaledCommits(true);

    bool Continue = true;
    std::int64_t valuesNulled = 0;
    const int n = names.Count();
    for (int i = 0; i < n && Continue; ++i) {
      const std::string tableName = names.Strings(i);
      try {
        TORVTable table;
        table.SetSessionName(FSessionName);
        table.SetDatabaseName(FDatabaseName);
        table.SetTableName(tableName);
        if (run.IgnoreErrors) table.ValidateAndRepairMostUpdatedAndRecordPageIndex();
        table.Open();
        table.Close();
        table.OnCopyProgress = run.Progress;
        // The table shows no wait dialog of its own.
        table.BeforeCopy = [](TObject*) {};
        table.AfterCopy = [](TObject*) {};
        try {
          table.CopyTable(tableName, Log, Continue, run.Target, newDb->FPassword, run.IgnoreErrors, false, true,
                          i * 100 / n, (i + 1) * 100 / n);
        } catch (...) {
          valuesNulled += table.ValuesNulledByCopies();
          throw;
        }
        valuesNulled += table.ValuesNulledByCopies();
      } catch (const std::exception& e) {
        const std::string text =
            Format("Problem occured while copying table '%s': '%s'", {tableName, std::string(e.what())});
        Log += text;
        if (!run.IgnoreErrors) throw EORVException(ORVErProblemWhileCopyingTable, text);
      }
      // A write to the new file that failed leaves it torn: never kept,
      // whatever IgnoreErrors says (it is about what cannot be read).
      if (newData && newData->UnjournaledCommitFailed())
        throw EORVException(ORVErProblemWhileCopyingTable, "Problem occured while copying table '%s': '%s'",
                            {tableName, std::string("the new database file could not be written")});
    }

    if (Continue) {
      if (run.Progress) run.Progress(this, 100, Continue);
      // The pages the new file's commits still hold reach it here, where a
      // failure is reported (a close would only note it).
      if (newData) newData->SetUnjournaledCommits(false);
      newDb->Close();
      newDb->TruncateDatabase();
      newDb.reset();
      SyncFile(run.Target);
      if (int error = RemovePath(TORVDiskJournal::NameFor(run.Target)))
        throw EInOutError("Cannot delete the file '" + TORVDiskJournal::NameFor(run.Target) +
                                     "': " + os::ErrorText(error), error);
      // Values that were read but could not be stored would be lost: no
      // rebuild reports success over them, whatever it ignores.
      if (valuesNulled > 0)
        Log += Format("%d value(s) could not be copied and were left null in the new file\r\n",
                      {valuesNulled});
      result = (run.IgnoreErrors && valuesNulled == 0) || Log.empty();
      if (result && run.Publish) run.Publish();
    }
  } catch (...) {
    finish();
    try {
      if (run.After) run.After(this);
    } catch (...) {
    }
    throw;
  }
  finish();
  if (run.After) run.After(this);
  return result;
}

// --- In place and named ------------------------------------------------------------------------------

bool TORVDatabase::RebuildNamed(RebuildRun& run) {
  bool ok = false;
  try {
    ok = CopyDatabase(run);
  } catch (...) {
    if (run.Created) RemoveNewFile(run.Target);
    throw;
  }
  if (!ok && run.Created) RemoveNewFile(run.Target);
  return ok;
}

bool TORVDatabase::RebuildInPlace(RebuildRun& run) {
  run.Target = TORVDiskPageManager::RebuildFileNameFor(FDatabaseFileName);
  const std::string file = FDatabaseFileName;
  run.Publish = [file, target = run.Target] {
    // The old file's journal never outlives it: a journal left beside the
    // new file of that name would be rolled into it.
    const std::string journal = TORVDiskJournal::NameFor(file);
    if (int error = RemovePath(journal))
      throw EInOutError("Cannot delete the file '" + journal + "': " + os::ErrorText(error), error);
    if (int error = os::RenamePath(target, file))
      throw EInOutError("Cannot rename the file '" + target + "' to '" + file + "': " + os::ErrorText(error), error);
    if (int error = os::SyncFolderOf(file, file))
      throw EInOutError("Cannot sync the folder of '" + file + "': " + os::ErrorText(error), error);
  };
  return RebuildNamed(run);
}

bool TORVDatabase::CompactDatabase(const std::string& NewDatabaseFileName) {
  CheckFileOperation();
  CheckInactive();
  Open();
  Close();
  std::string log;
  RebuildRun run;
  run.Target = NewDatabaseFileName;
  run.Log = &log;
  UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::Compact, run);
  if (!RebuildNamed(run))
    throw EORVException(ORVErOperationFailed, "Operation %s failed: %s", {"CompactDatabase", log});
  return true;
}

bool TORVDatabase::CompactDatabase() {
  CheckFileOperation();
  CheckInactive();
  Open();
  Close();
  std::string log;
  RebuildRun run;
  run.Log = &log;
  UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::Compact, run);
  if (!RebuildInPlace(run))
    throw EORVException(ORVErOperationFailed, "Operation %s failed: %s", {"CompactDatabase", log});
  return true;
}

namespace {

// Runs `step` with FNoRequestAutoRepair set: the repair's own opens must
// not offer the repair again.
template <typename Step>
auto WithoutRepairQuestion(bool& flag, Step step) {
  const bool old = flag;
  flag = true;
  try {
    auto result = step();
    flag = old;
    return result;
  } catch (...) {
    flag = old;
    throw;
  }
}

}  // namespace

bool TORVDatabase::RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log) {
  CheckFileOperation();
  CheckConnected();
  return WithoutRepairQuestion(FNoRequestAutoRepair, [&] {
    Open();
    Close();
    RebuildRun run;
    run.Target = NewDatabaseFileName;
    run.Log = &Log;
    run.IgnoreErrors = true;
    UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::Repair, run);
    return RebuildNamed(run);
  });
}

bool TORVDatabase::RepairDatabase(std::string& Log) {
  Log.clear();
  CheckFileOperation();
  CheckConnected();
  const bool ok = WithoutRepairQuestion(FNoRequestAutoRepair, [&] {
    Open();
    Close();
    RebuildRun run;
    run.Log = &Log;
    run.IgnoreErrors = true;
    UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::Repair, run);
    return RebuildInPlace(run);
  });
  if (!ok && Log.empty()) Log = "Unknown error";
  return ok;
}

bool TORVDatabase::ChangePassword(const std::string& NewPassword, std::string& Log) {
  CheckFileOperation();
  CheckConnected();
  Log.clear();
  RebuildRun run;
  run.Log = &Log;
  run.KeepPassword = false;
  run.Password = NewPassword;
  UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::ChangePassword, run);
  if (!RebuildInPlace(run)) return false;
  FPassword = NewPassword;
  return true;
}

bool TORVDatabase::ChangePassword(const std::string& NewPassword, TORVCryptoAlgorithm NewCryptoAlgorithm,
                                  std::string& Log) {
  CheckFileOperation();
  CheckConnected();
  Log.clear();
  RebuildRun run;
  run.Log = &Log;
  NewCredentials(run, NewPassword, NewCryptoAlgorithm);
  UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::ChangePassword, run);
  if (!RebuildInPlace(run)) return false;
  FPassword = NewPassword;
  FCryptoAlgorithm = NewCryptoAlgorithm;
  return true;
}

bool TORVDatabase::ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, std::int32_t NewMaxConnections,
                                          std::int32_t NewPageCountInExtent, std::int32_t NewPageSize,
                                          TORVCryptoAlgorithm NewCryptoAlgorithm, const std::string& NewPassword) {
  CheckFileOperation();
  CheckConnected();
  Open();
  Close();
  if (NewMaxConnections <= 0)
    throw EORVException(ORVErMaxConnectionsValueMustPositive, "MaxConnections value must be positive ( >= 0)");
  // The file stores both in 16 bits; anything else would be cut silently.
  if (NewPageSize <= ORVDiskPageHeaderSize + 16 || NewPageSize > 65535)
    DatabaseErrorFmt("Invalid page size %d: it must be above %d and at most 65535",
                     {NewPageSize, ORVDiskPageHeaderSize + 16}, this);
  if (NewPageCountInExtent <= 0 || NewPageCountInExtent > 65535)
    DatabaseErrorFmt("Invalid number of pages in an extent %d: it must be 1 to 65535", {NewPageCountInExtent}, this);
  RebuildRun run;
  run.Log = &Log;
  run.IgnoreErrors = IgnoreErrors;
  NewCredentials(run, NewPassword, NewCryptoAlgorithm);
  run.PageSize = NewPageSize;
  run.PageCountInExtent = NewPageCountInExtent;
  run.MaxConnections = NewMaxConnections;
  UseBuiltInHandlers(*this, FWaitCaption, RebuildKind::ChangeSettings, run);
  if (!RebuildInPlace(run)) return false;
  FPassword = NewPassword;
  FCryptoAlgorithm = NewCryptoAlgorithm;
  return true;
}
