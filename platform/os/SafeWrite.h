// Writing a whole file so that a failure or a crash at any moment leaves
// either the old file or the new one, each complete: the bytes go to a new
// file beside the target (same folder, hence same file system), which is
// fsynced, renamed over the target, and the folder is fsynced so the rename
// itself survives a power loss. Settings files and string data use it.
//
// Fault rules (FileIO.h) see the new file's writes and syncs and the folder
// sync under the target's name: "write:1:FTP.cfg:EIO" fails the write,
// "sync:1:FTP.cfg:..." the file's fsync, "sync:2:FTP.cfg:..." the folder's,
// "rename:1:FTP.cfg:..." the rename.
//
// Errors: raise EInOutError (EFCreateError, EWriteError) with the target's
// name and the errno text. Before the rename, a failure removes the new file
// and leaves the target untouched; a failed folder sync is raised too, while
// the target already holds the new bytes. A process killed midway may leave
// a staging file beside the target (CreateFileBeside, FileIO.h), which the
// next run's first write in that folder removes.
// Threads: any thread; two writers of one target race as rename does (the
// last rename wins, each result whole).
#pragma once

#include <string>
#include <string_view>

namespace os {

// Replaces (or creates) `path` with `bytes`. A target that is a symbolic
// link has the file it points to replaced. The new file keeps the old
// file's permission bits; a new target gets 0666 less the umask.
void SaveBytesToFileSafely(const std::string& path, std::string_view bytes);

// Reads a whole file. Raises EFOpenError when it cannot be opened (also when
// it is absent) and EReadError when it cannot be read.
std::string LoadFileBytes(const std::string& path);

}  // namespace os
