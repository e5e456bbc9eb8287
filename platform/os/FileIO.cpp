#include "platform/os/FileIO.h"
#include "platform/os/FileGathered.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace os {
namespace {

// ---- Staging names ------------------------------------------------------------

// "<folder>/.~kv58.<pid>.<8 hex digits>": short whatever the target's name,
// and telling which process made it, so a sweep can tell a leftover of a
// dead process from a file that another copy of the program is writing.
constexpr char kStagingPrefix[] = ".~kv58.";
constexpr std::size_t kStagingPrefixSize = sizeof kStagingPrefix - 1;

bool IsHexDigits(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The process that made a staging file of this pattern, or -1; 0 for the
// pattern of earlier versions ("<target>.~new" and eight hex digits), which
// named no process.
long StagingOwner(std::string_view name) {
  if (name.size() > 13 && name.substr(name.size() - 13, 5) == ".~new" && IsHexDigits(name.substr(name.size() - 8), 8))
    return 0;
  if (name.substr(0, kStagingPrefixSize) != kStagingPrefix) return -1;
  name.remove_prefix(kStagingPrefixSize);
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 10 || !IsHexDigits(name.substr(dot + 1), 8)) return -1;
  long pid = 0;
  for (char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? pid : -1;
}

}  // namespace

#if KV58_FAULT_INJECTION
namespace {

enum class Stop { Error, Kill, PowerLoss, Torn };

struct FaultRule {
  FaultOp op;
  int64_t nth;
  std::string name;
  Stop stop;
  int error;       // Stop::Error
  uint64_t seed;   // Stop::Torn
  int64_t seen = 0;
};

// What the medium holds of a file written since its last sync.
struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
struct Unsynced {
  int fd;              // the file reopened read-write, kept to restore it
  std::string synced;  // its content at its last sync
};
// A rename or unlink whose folder was not synced yet.
struct NameChange {
  bool rename;
  std::string from, to;     // an unlink has `from` only
  int keptFd;               // the file the rename replaced or the unlink removed, or -1
  std::vector<FileKey> folders;  // still to be synced
};

struct FaultState {
  std::mutex mutex;
  bool loaded = false;
  std::vector<FaultRule> rules;
  bool recording = false;
  std::vector<std::string> record;
  std::map<FileKey, Unsynced> files;
  std::vector<NameChange> names;
  // Staging file -> its target (CreateFileBeside), for the rules' names.
  std::map<std::string, std::string> staging;
};

FaultState& State() {
  static FaultState state;
  return state;
}

// 0: the environment not read yet; 1: no rules and no recording (the fast
// path); 2: rules or recording in force.
std::atomic<int> gMode{0};
// A powerloss or torn rule is in force: the medium is modelled.
std::atomic<bool> gTracking{false};

void UpdateMode(const FaultState& state) {
  bool tracking = false;
  for (const FaultRule& r : state.rules) tracking |= r.stop == Stop::PowerLoss || r.stop == Stop::Torn;
  gTracking.store(tracking);
  gMode.store(state.rules.empty() && !state.recording ? 1 : 2);
}

const struct {
  const char* name;
  int value;
} kErrnoNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM},   {"EBUSY", EBUSY},
    {"EAGAIN", EAGAIN}, {"EINTR", EINTR},   {"EEXIST", EEXIST}, {"ENOENT", ENOENT},
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool ParsePositive(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value > 0;
}

[[noreturn]] void BadRule(const std::string& rule, const std::string& why) {
  throw Exception("Bad fault rule \"" + rule + "\": " + why +
                  " (expected OP:N:NAME:ACTION, e.g. write:3:data.orv:EIO)");
}

std::vector<FaultRule> ParseRules(const std::string& text) {
  std::vector<FaultRule> rules;
  for (const std::string& rule : Split(text, ';')) {
    if (rule.empty()) continue;
    std::vector<std::string> f = Split(rule, ':');
    if (f.size() != 4) BadRule(rule, "it needs four fields separated by ':'");
    FaultRule r;
    if (f[0] == "write") r.op = FaultOp::Write;
    else if (f[0] == "sync") r.op = FaultOp::Sync;
    else if (f[0] == "rename") r.op = FaultOp::Rename;
    else if (f[0] == "truncate") r.op = FaultOp::Truncate;
    else if (f[0] == "unlink") r.op = FaultOp::Unlink;
    else if (f[0] == "read") r.op = FaultOp::Read;
    else BadRule(rule, "unknown operation \"" + f[0] + "\" (write, sync, rename, truncate, unlink or read)");
    if (!ParsePositive(f[1], r.nth)) BadRule(rule, "the count \"" + f[1] + "\" is not a number from 1");
    if (f[2].empty() || f[2].back() == '/') BadRule(rule, "the file name is empty");
    r.name = f[2];
    int64_t number = 0;
    r.stop = Stop::Error;
    r.error = 0;
    r.seed = std::hash<std::string>()(rule);
    if (f[3] == "kill") {
      r.stop = Stop::Kill;
    } else if (f[3] == "powerloss") {
      r.stop = Stop::PowerLoss;
    } else if (f[3] == "torn" || f[3].rfind("torn=", 0) == 0) {
      r.stop = Stop::Torn;
      if (f[3] != "torn") {
        if (!ParsePositive(f[3].substr(5), number)) BadRule(rule, "the seed of \"" + f[3] + "\" is not a number from 1");
        r.seed = static_cast<uint64_t>(number);
      }
    } else if (ParsePositive(f[3], number) && number < 4096) {
      r.error = static_cast<int>(number);
    } else {
      r.error = -1;
      for (const auto& e : kErrnoNames)
        if (f[3] == e.name) r.error = e.value;
      if (r.error < 0)
        BadRule(rule, "unknown action \"" + f[3] + "\" (an errno name such as EIO, kill, powerloss or torn)");
    }
    if (r.op == FaultOp::Read && r.stop != Stop::Error) BadRule(rule, "a read can only fail with an errno value");
    rules.push_back(std::move(r));
  }
  return rules;
}

void LoadEnvironment(FaultState& state) {
  if (state.loaded) return;
  state.loaded = true;
  const char* text = std::getenv("KV58_FAULT");
  if (text != nullptr) {
    try {
      state.rules = ParseRules(text);
    } catch (const Exception& e) {
      UpdateMode(state);
      throw Exception("KV58_FAULT: " + e.Message());
    }
  }
  UpdateMode(state);
}

bool SuffixMatches(const std::string& rule, const std::string& path) {
  if (path.size() < rule.size()) return false;
  if (path.compare(path.size() - rule.size(), rule.size(), rule) != 0) return false;
  return path.size() == rule.size() || rule.front() == '/' || path[path.size() - rule.size() - 1] == '/';
}

// A new file beside a target (CreateFileBeside) answers to the target's
// rules too, so a test can reach the staging file of a write whose random
// name it cannot know. Called with the state locked.
bool NameMatches(const FaultState& state, const std::string& rule, const std::string& path) {
  if (SuffixMatches(rule, path)) return true;
  auto it = state.staging.find(path);
  return it != state.staging.end() && SuffixMatches(rule, it->second);
}


// ---- The medium, while a power-loss rule is in force ----------------------

bool KeyOf(int fd, FileKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

bool KeyOfPath(const std::string& path, FileKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

void PutAll(int fd, const std::string& bytes) {
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return;
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Before `fd`'s file changes: keeps its content, unless it changed already
// since its last sync.
void NoteChange(int fd) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  FileKey key;
  if (!KeyOf(fd, key) || state.files.count(key)) return;
  // A descriptor of our own that can read and write, whatever `fd` allows.
  const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  if (own < 0) return;
  state.files[key] = {own, ReadAll(own)};
}

void NoteSynced(int fd) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  FileKey key;
  if (!KeyOf(fd, key)) return;
  auto it = state.files.find(key);
  if (it == state.files.end()) return;
  ::close(it->second.fd);
  state.files.erase(it);
}

void NoteFolderSynced(const std::string& path) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  FileKey folder;
  if (!KeyOfPath(FolderOf(path), folder)) return;
  for (auto it = state.names.begin(); it != state.names.end();) {
    std::erase_if(it->folders, [&](const FileKey& k) { return !(k < folder) && !(folder < k); });
    if (!it->folders.empty()) {
      ++it;
      continue;
    }
    if (it->keptFd >= 0) ::close(it->keptFd);
    it = state.names.erase(it);
  }
}

// Before a rename or unlink: the file it will replace or remove, kept open.
int KeepFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void NoteNameChange(bool rename, const std::string& from, const std::string& to, int keptFd) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  NameChange change{rename, from, to, keptFd, {}};
  FileKey key;
  if (KeyOfPath(FolderOf(from), key)) change.folders.push_back(key);
  if (rename && KeyOfPath(FolderOf(to), key) && (change.folders.empty() || key < change.folders[0] ||
                                                   change.folders[0] < key))
    change.folders.push_back(key);
  state.names.push_back(std::move(change));
}

void Recreate(const std::string& path, int fromFd) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  PutAll(fd, ReadAll(fromFd));
  ::close(fd);
}

// The power fails: the files and folders are put back to what the medium
// holds, and the process ends. Called with the state locked.
[[noreturn]] void CutPower(FaultState& state, const FaultRule& rule) {
  std::mt19937_64 random(rule.seed);
  const bool torn = rule.stop == Stop::Torn;
  constexpr size_t kPage = 4096;
  for (auto& [key, file] : state.files) {
    if (!torn) {
      PutAll(file.fd, file.synced);
      continue;
    }
    const std::string now = ReadAll(file.fd);
    std::string kept(random() % 2 ? now.size() : file.synced.size(), '\0');
    for (size_t at = 0; at < kept.size(); at += kPage) {
      const std::string& from = random() % 2 ? now : file.synced;
      if (at < from.size()) from.copy(kept.data() + at, std::min({kPage, kept.size() - at, from.size() - at}), at);
    }
    PutAll(file.fd, kept);
  }
  const size_t keep = torn ? static_cast<size_t>(random() % (state.names.size() + 1)) : 0;
  for (size_t i = state.names.size(); i-- > keep;) {
    const NameChange& c = state.names[i];
    if (c.rename) ::rename(c.to.c_str(), c.from.c_str());
    const std::string& gone = c.rename ? c.to : c.from;
    if (c.keptFd >= 0) Recreate(gone, c.keptFd);
  }
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

void ForgetMedium(FaultState& state) {
  for (auto& [key, file] : state.files) ::close(file.fd);
  for (const NameChange& c : state.names)
    if (c.keptFd >= 0) ::close(c.keptFd);
  state.files.clear();
  state.names.clear();
}

const char* OpWord(FaultOp op) {
  switch (op) {
    case FaultOp::Write: return "write";
    case FaultOp::Sync: return "sync";
    case FaultOp::Rename: return "rename";
    case FaultOp::Truncate: return "truncate";
    case FaultOp::Unlink: return "unlink";
    case FaultOp::Read: return "read";
  }
  return "?";
}

// The fault point proper; `word` names the operation in the record.
int Consult(FaultOp op, const char* word, const std::string& name, const std::string& otherName) {
  if (gMode.load(std::memory_order_relaxed) == 1) return 0;
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  LoadEnvironment(state);
  // The records list what changes files (crash sweeps walk them); a read
  // changes nothing.
  if (state.recording && op != FaultOp::Read) state.record.push_back(std::string(word) + " " + name + (otherName.empty() ? "" : " " + otherName));
  for (FaultRule& rule : state.rules) {
    if (rule.op != op) continue;
    if (!NameMatches(state, rule.name, name) && (otherName.empty() || !NameMatches(state, rule.name, otherName)))
      continue;
    if (++rule.seen != rule.nth) continue;
    switch (rule.stop) {
      case Stop::Error:
        return rule.error;
      case Stop::Kill:
        ::kill(::getpid(), SIGKILL);
        for (;;) ::pause();
      case Stop::PowerLoss:
      case Stop::Torn:
        CutPower(state, rule);
    }
  }
  return 0;
}

}  // namespace

void SetFaultRules(const std::string& rules) {
  std::vector<FaultRule> parsed = ParseRules(rules);
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.loaded = true;
  state.rules = std::move(parsed);
  // The medium is modelled from this moment: what was written before counts
  // as synced.
  ForgetMedium(state);
  UpdateMode(state);
}

void StartRecording() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  LoadEnvironment(state);
  state.recording = true;
  state.record.clear();
  UpdateMode(state);
}

std::vector<std::string> StopRecording() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.recording = false;
  UpdateMode(state);
  return std::move(state.record);
}

int CheckFault(FaultOp op, const std::string& name, const std::string& otherName) {
  return Consult(op, OpWord(op), name, otherName);
}

namespace {
int Fault(FaultOp op, const std::string& name, const std::string& otherName = {}) {
  return CheckFault(op, name, otherName);
}
bool Tracking() { return gTracking.load(std::memory_order_relaxed); }

void NoteStaging(const std::string& path, const std::string& target) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.staging[path] = target;
}
}  // namespace

int ReadFault(const std::string& name) { return Fault(FaultOp::Read, name); }

#else
// The program a user runs has no fault point: every wrapper goes straight
// to its system call.
namespace {
constexpr int Fault(FaultOp, const std::string&, const std::string& = {}) { return 0; }
constexpr int Consult(FaultOp, const char*, const std::string&, const std::string&) { return 0; }
constexpr bool Tracking() { return false; }
void NoteChange(int) {}
void NoteSynced(int) {}
void NoteFolderSynced(const std::string&) {}
int KeepFile(const std::string&) { return -1; }
void NoteNameChange(bool, const std::string&, const std::string&, int) {}
void NoteStaging(const std::string&, const std::string&) {}
}  // namespace

int ReadFault(const std::string&) { return 0; }
#endif

int WriteFully(int fd, const void* data, size_t size, const std::string& name) {
  if (int error = Fault(FaultOp::Write, name)) return error;
  if (Tracking()) NoteChange(fd);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int PWriteFully(int fd, const void* data, size_t size, int64_t offset, const std::string& name) {
  if (offset < 0) return EINVAL;
  if (int error = Fault(FaultOp::Write, name)) return error;
  if (Tracking()) NoteChange(fd);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int PWriteGathered(int fd, const iovec* parts, int count, int64_t offset, const std::string& name) {
  if (offset < 0 || count < 0 || count > kMostWriteParts) return EINVAL;
  if (int error = Fault(FaultOp::Write, name)) return error;
  if (Tracking()) NoteChange(fd);
  iovec left[kMostWriteParts];
  std::copy_n(parts, count, left);
  int first = 0;
  for (;;) {
    // Empty parts have nothing to write (nor would a write of only them
    // show any progress).
    while (first < count && left[first].iov_len == 0) ++first;
    if (first == count) return 0;
    ssize_t n = ::pwritev(fd, left + first, count - first, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    offset += n;
    // A short write goes on from where it stopped.
    size_t done = static_cast<size_t>(n);
    while (first < count && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < count) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
}

int CopyFileRange(int fromFd, int64_t fromOffset, int toFd, int64_t toOffset, int64_t size, int64_t& copied,
                  const std::string& name) {
  copied = 0;
  if (fromOffset < 0 || toOffset < 0 || size < 0) return EINVAL;
  if (int error = Fault(FaultOp::Write, name)) return error;
  if (Tracking()) NoteChange(toFd);
  loff_t in = fromOffset, out = toOffset;
  while (copied < size) {
    ssize_t n = ::copy_file_range(fromFd, &in, toFd, &out, static_cast<size_t>(size - copied), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // the source ended
    copied += n;
  }
  return 0;
}

int SyncDescriptor(int fd, const std::string& name) {
  if (int error = Fault(FaultOp::Sync, name)) return error;
  if (::fsync(fd) != 0) return errno;
  if (Tracking()) NoteSynced(fd);
  return 0;
}

int DataSyncDescriptor(int fd, const std::string& name) {
  if (int error = Fault(FaultOp::Sync, name)) return error;
  if (::fdatasync(fd) != 0) return errno;
  if (Tracking()) NoteSynced(fd);
  return 0;
}

int SyncFolderOf(const std::string& path, const std::string& name) {
  if (int error = Consult(FaultOp::Sync, "syncfolder", name, {})) return error;
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // Some file systems cannot sync a folder; the entry is then as durable as
  // they make it.
  if (error == EINVAL) error = 0;
  ::close(fd);
  if (!error && Tracking()) NoteFolderSynced(path);
  return error;
}

int RenamePath(const std::string& from, const std::string& to) {
  if (int error = Fault(FaultOp::Rename, from, to)) return error;
  if (!Tracking()) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  const int kept = KeepFile(to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    if (kept >= 0) ::close(kept);
    return error;
  }
  NoteNameChange(true, from, to, kept);
  return 0;
}

namespace {
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE (some FUSE ones): a hard link
  // refuses an existing target atomically; where links are not supported
  // either, check and rename.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (::access(to.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
}  // namespace

int RenamePathNoReplace(const std::string& from, const std::string& to) {
  if (int error = Fault(FaultOp::Rename, from, to)) return error;
  const int error = RenameNoReplace(from, to);
  if (!error && Tracking()) NoteNameChange(true, from, to, -1);
  return error;
}

int TruncateDescriptor(int fd, int64_t size, const std::string& name) {
  if (size < 0) return EINVAL;
  if (int error = Fault(FaultOp::Truncate, name)) return error;
  if (Tracking()) NoteChange(fd);
  for (;;) {
    if (::ftruncate(fd, size) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int UnlinkPath(const std::string& path) {
  if (int error = Fault(FaultOp::Unlink, path)) return error;
  if (!Tracking()) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  const int kept = KeepFile(path);
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    if (kept >= 0) ::close(kept);
    return error;
  }
  NoteNameChange(false, path, {}, kept);
  return 0;
}

namespace {

// The folders this process has swept, by device, inode and birth time: a
// folder made after a swept one was removed may get its inode back, and is
// still one this run has not swept. Where the file system keeps no birth
// time, the inode alone names the folder.
struct SweptFolders {
  std::mutex mutex;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>> done;
};

SweptFolders& Swept() {
  static SweptFolders swept;
  return swept;
}

bool ProcessIsAlive(long pid) { return pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

bool IsStagingFileName(const std::string& name) { return StagingOwner(name) >= 0; }

int RemoveLeftoverStagingFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    const long owner = StagingOwner(entry->d_name);
    if (owner < 0 || (owner > 0 && ProcessIsAlive(owner))) continue;
    leftovers.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& path : leftovers) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (UnlinkPath(path) == 0) ++removed;
  }
  return removed;
}

int CreateFileBeside(const std::string& target, std::string& path) {
  const std::size_t slash = target.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // The first new file of this run in a folder clears what a crash of an
  // earlier run left there.
  const std::string folder = prefix.empty() ? std::string(".") : prefix.size() == 1 ? prefix : prefix.substr(0, slash);
  struct statx st {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &st) == 0) {
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    SweptFolders& swept = Swept();
    bool first;
    {
      std::lock_guard<std::mutex> lock(swept.mutex);
      first = swept.done
                  .insert({st.stx_dev_major, st.stx_dev_minor, st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                           born ? st.stx_btime.tv_nsec : 0u})
                  .second;
    }
    if (first) RemoveLeftoverStagingFiles(folder);
  }
  for (int attempt = 0;; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%ld.%08x", kStagingPrefix, static_cast<long>(::getpid()),
                  static_cast<unsigned>(::arc4random()));
    path = prefix + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      NoteStaging(path, target);
      return fd;
    }
    if (errno != EEXIST || attempt == 100) return -errno;
  }
}

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace os
