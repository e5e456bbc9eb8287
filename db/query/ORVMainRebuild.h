// What the database rebuilds (TORVDatabase::CompactDatabase,
// RepairDatabase, ChangePassword, ChangeDatabaseSettings; ORVMainRebuild.cpp)
// ask of the machine: the free space in the new file's folder, through a
// probe that tests replace to simulate a full disk.
//
// Threads: set the probe before rebuilds run, from one thread.
// Failure: the default probe gives -1 when the folder cannot be examined;
// the rebuild then skips the check and the file creation reports the cause.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace query {

// Bytes the caller may still write in `folder`.
using FreeSpaceProbe = std::function<std::int64_t(const std::string& folder)>;

// Installs `probe` (empty: statvfs's f_bavail * f_frsize again) and
// returns the one it replaces.
FreeSpaceProbe SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace query
