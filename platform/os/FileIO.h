// The raw file layer: every write, sync, rename, truncate and unlink of the
// program goes through these wrappers, and each of them first consults the
// one fault-injection point, so crash and failure tests can stop any of them.
//
// The fault point exists in test builds only. This file is compiled twice:
// as kv58_fileio, where the wrappers go straight to their system calls and
// SetFaultRules, StartRecording, StopRecording and CheckFault are not
// defined (a program that calls them does not link), and with
// KV58_FAULT_INJECTION as kv58_fileio_faults. Which one an executable gets
// is its target property KV58_FAULT_INJECTION (cmake/Kv58.cmake): on for the
// tests and their peers, never for the program `kv58mp3man`.
//
// Fault rules. The environment variable KV58_FAULT (read once, at the first
// consulted operation) and SetFaultRules() take rules separated by ';':
//
//     OP:N:NAME:ACTION
//
//   OP      write | sync | rename | truncate | unlink | read
//   N       1, 2, ...: the rule fires at the N-th matching operation only
//   NAME    a file's base name ("mp3s1.orv") or a path suffix that starts at
//           a '/' boundary ("data/mp3s1.orv"); compared case-sensitively
//   ACTION  an errno name (EIO, ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM,
//           EBUSY, EAGAIN, EINTR, EEXIST, ENOENT) or a decimal errno: the
//           operation fails with that error and does nothing; or "kill": the
//           process sends itself SIGKILL before the operation; or
//           "powerloss": the power fails before the operation (below); or
//           "torn" / "torn=SEED": the same with torn writes. A read
//           takes an errno only (a read that fails); reads are never
//           recorded (below).
//
// Power loss. While a powerloss or torn rule is in force, the layer keeps
// what the medium would hold: for each file written or cut since its last
// fsync/fdatasync (counted from the moment the rule was set), its content at
// that sync; and each rename and unlink not yet followed by a sync of its
// folder (SyncFolderOf), with the file a rename replaced or an unlink
// removed. When the rule fires, every such file is put back to its synced
// content and every such rename and unlink is undone (newest first), and the
// process sends itself SIGKILL. "torn" instead keeps or drops each unsynced
// 4 KiB page, and the file's new size, at random, and keeps the oldest
// renames and unlinks up to a random point (metadata reaches the medium in
// order); its generator starts from SEED, or from the rule's text. A new
// file's folder entry is taken as durable; its unsynced bytes are dropped.
//
// Examples: "write:3:mp3s1.orv:EIO", "sync:1:FTP.cfg:kill",
// "rename:1:setup1.xml:ENOSPC;truncate:2:x.dat:EROFS;unlink:1:old.zip:EBUSY".
// Each rule counts its own matches. A rename matches when either name does.
// A new file made by CreateFileBeside matches the rules of its target (by
// the path it was given).
// `name` arguments are the names the rules match: usually the file's path,
// but the safe write (SafeWrite.h) names its new file after its target.
//
// Without rules and recording every wrapper costs one branch more than its
// system call.
// Errors: the wrappers return 0 or an errno value and never throw (except
// for a malformed KV58_FAULT, which raises Exception at the first consulted
// operation). They retry EINTR and short transfers themselves.
// Threads: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct iovec;

namespace os {

enum class FaultOp { Write, Sync, Rename, Truncate, Unlink, Read };

// Replaces every rule (and the environment's) with `rules`; an empty string
// clears them. Counters restart. Raises Exception naming the faulty rule when
// the text is malformed, and then keeps the rules it had.
void SetFaultRules(const std::string& rules);

// Records every consulted operation from now on, as lines "OP NAME" ("OP
// FROM TO" for a rename; OP is write, sync, syncfolder, rename, truncate or
// unlink; names as the callers give them), until StopRecording, which
// returns them. Costs nothing while off.
void StartRecording();
std::vector<std::string> StopRecording();

// Consults the rules for one operation on `name` (and `otherName` for a
// rename). Returns 0 to go on, or the errno value to fail with; does not
// return when a rule says kill.
int CheckFault(FaultOp op, const std::string& name, const std::string& otherName = {});

// The fault point of the file layer's reads of `name` (os::File consults
// it before each read): 0, or the errno value a read rule makes the read
// fail with. Always 0 in the program.
int ReadFault(const std::string& name);

// Writes all `size` bytes at the descriptor's position / at `offset`.
int WriteFully(int fd, const void* data, size_t size, const std::string& name);
int PWriteFully(int fd, const void* data, size_t size, int64_t offset, const std::string& name);
// Writes the `count` (at most kMostWriteParts, FileGathered.h) buffers
// `parts` one after the other from `offset` on, all of them: one write for
// the fault rules however many parts it has (pwritev, gone on with after a
// short write).
int PWriteGathered(int fd, const iovec* parts, int count, int64_t offset, const std::string& name);

// Copies `size` bytes between two files inside the kernel (copy_file_range,
// which may share the blocks), one write of `name` for the fault rules.
// `copied` tells how many bytes were copied; fewer than `size` only when the
// source ends. Errors such as EXDEV or EINVAL (no such copy between these
// files) come back as the errno value; the caller then copies itself.
int CopyFileRange(int fromFd, int64_t fromOffset, int toFd, int64_t toOffset, int64_t size, int64_t& copied,
                  const std::string& name);

// fsync / fdatasync of a descriptor.
int SyncDescriptor(int fd, const std::string& name);
int DataSyncDescriptor(int fd, const std::string& name);

// fsync of the folder holding `path` (the folder entry of a rename or a new
// file). Counted as a sync of `name`.
int SyncFolderOf(const std::string& path, const std::string& name);

// rename(2): replaces `to` when it exists.
int RenamePath(const std::string& from, const std::string& to);
// Renames without replacing: EEXIST when `to` exists.
int RenamePathNoReplace(const std::string& from, const std::string& to);

// ftruncate(2).
int TruncateDescriptor(int fd, int64_t size, const std::string& name);

// unlink(2).
int UnlinkPath(const std::string& path);

// Creates a new, empty staging file in `target`'s folder (0666 less the
// umask, opened write-only and close-on-exec). Returns the descriptor and
// sets `path`, or returns -errno. Its name is short and of its own,
// ".~kv58.<process id>.<8 hex digits>", so it fits the folder whatever the
// length of the target's name. The first call of a process for a folder
// first removes the leftovers there (RemoveLeftoverStagingFiles).
int CreateFileBeside(const std::string& target, std::string& path);

// Whether `name` (a file name without folder) is of the staging pattern:
// CreateFileBeside's, or "<target>.~new<8 hex digits>" of earlier versions.
bool IsStagingFileName(const std::string& name);

// Removes the staging files in `folder` that a crashed process left: plain
// files of the staging pattern whose process is gone (those of earlier
// versions, which name no process, always). Files of other names, and of a
// live process, are never touched. Returns how many were removed; a folder
// that cannot be read is left alone.
int RemoveLeftoverStagingFiles(const std::string& folder);

// Text for an errno value ("Input/output error").
std::string ErrorText(int error);

// The folder part of a path ("." when there is none, "/" for "/x").
std::string FolderOf(const std::string& path);

}  // namespace os
