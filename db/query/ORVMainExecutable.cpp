// TORVDatabase::MakeExecutableDatabase: a stub program followed by the
// database file, in one new file. The engine finds a database behind such
// a prefix by its signature (TORVDatabaseFile::FindSignature), so a stub
// that opens its own file read-only reaches the tables.
//
// The database is read through a handle that denies writers: a database
// this process or another one has open for writing cannot be opened so,
// and the copy is refused rather than taken from a file that may change
// under it. A database whose journal is hot is refused too: its file alone
// is a torn commit. The output is written beside its name, synced and
// renamed into place, so a failure leaves neither a partial file nor a
// changed old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/query/ORVMainDatabase.h"
#include "db/storage/ORVDiskJournal.h"
#include "platform/data/DBError.h"
#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

namespace {

bool SameExistingFile(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

// True when `journal` holds a journal's signature: the commit it belongs
// to may not have reached the database file, or been rolled back.
bool JournalInUse(const std::string& journal) {
  std::unique_ptr<os::File> file;
  try {
    file = std::make_unique<os::File>(journal, os::Access::Read, os::Share::DenyNone);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() == ENOENT) return false;
    throw;
  }
  char head[8] = {};
  return file->ReadAt(0, head, sizeof head) == sizeof head && std::memcmp(head, "KV58JRNL", 8) == 0;
}

// Appends the whole of `from` to the descriptor.
void CopyInto(os::File& from, int fd, const std::string& name) {
  std::vector<char> buffer(1 << 20);
  for (std::int64_t at = 0;;) {
    const std::size_t got = from.ReadAt(at, buffer.data(), buffer.size());
    if (got == 0) return;
    if (int error = os::WriteFully(fd, buffer.data(), got, name))
      throw EInOutError("Cannot write the file '" + name + "': " + os::ErrorText(error), error);
    at += static_cast<std::int64_t>(got);
  }
}

}  // namespace

void TORVDatabase::MakeExecutableDatabase(const std::string& ExeStubFileName, const std::string& ExeDbFileName) {
  CheckFileOperation();
  // The output replaces the file of its name: never one of the inputs.
  if (SameExistingFile(ExeDbFileName, FDatabaseFileName) || SameExistingFile(ExeDbFileName, ExeStubFileName))
    DatabaseErrorFmt("Cannot write the executable database over its own input '%s'", {ExeDbFileName}, this);

  os::File stub(ExeStubFileName, os::Access::Read, os::Share::DenyNone);
  std::unique_ptr<os::File> database;
  try {
    database = std::make_unique<os::File>(FDatabaseFileName, os::Access::Read, os::Share::DenyWrite);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != EBUSY) throw;
    DatabaseErrorFmt("Cannot make an executable database of '%s': it is open for writing", {FDatabaseFileName},
                     this);
  }
  if (JournalInUse(TORVDiskJournal::NameFor(FDatabaseFileName)))
    DatabaseErrorFmt("Cannot make an executable database of '%s': its last commit is unfinished (open it first)",
                     {FDatabaseFileName}, this);
  struct stat st {};
  if (::fstat(stub.Descriptor(), &st) != 0) {
    const int error = errno;
    throw EInOutError("Cannot read the file '" + ExeStubFileName + "': " + os::ErrorText(error), error);
  }

  std::string newPath;
  const int fd = os::CreateFileBeside(ExeDbFileName, newPath);
  if (fd < 0)
    throw EInOutError("Cannot create the file '" + ExeDbFileName + "': " + os::ErrorText(-fd), -fd);
  try {
    CopyInto(stub, fd, ExeDbFileName);
    CopyInto(*database, fd, ExeDbFileName);
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      const int error = errno;
      throw EInOutError("Cannot set the mode of '" + ExeDbFileName + "': " + os::ErrorText(error), error);
    }
    if (int error = os::SyncDescriptor(fd, ExeDbFileName))
      throw EInOutError("Cannot sync the file '" + ExeDbFileName + "': " + os::ErrorText(error), error);
    if (::close(fd) != 0) {
      const int error = errno;
      throw EInOutError("Cannot write the file '" + ExeDbFileName + "': " + os::ErrorText(error), error);
    }
  } catch (...) {
    ::close(fd);
    os::UnlinkPath(newPath);
    throw;
  }
  if (int error = os::RenamePath(newPath, ExeDbFileName)) {
    os::UnlinkPath(newPath);
    throw EInOutError("Cannot rename '" + newPath + "' to '" + ExeDbFileName + "': " + os::ErrorText(error), error);
  }
  if (int error = os::SyncFolderOf(ExeDbFileName, ExeDbFileName))
    throw EInOutError("Cannot sync the folder of '" + ExeDbFileName + "': " + os::ErrorText(error), error);
}
