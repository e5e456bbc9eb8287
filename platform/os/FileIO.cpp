#include "platform/os/FileIO.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace os {
namespace {

struct FaultRule {
  FaultOp op;
  int64_t nth;
  std::string name;
  int error;  // 0: kill
  int64_t seen = 0;
};

struct FaultState {
  std::mutex mutex;
  bool loaded = false;
  std::vector<FaultRule> rules;
};

FaultState& State() {
  static FaultState state;
  return state;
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
    else BadRule(rule, "unknown operation \"" + f[0] + "\" (write, sync, rename, truncate or unlink)");
    if (!ParsePositive(f[1], r.nth)) BadRule(rule, "the count \"" + f[1] + "\" is not a number from 1");
    if (f[2].empty() || f[2].back() == '/') BadRule(rule, "the file name is empty");
    r.name = f[2];
    int64_t number = 0;
    if (f[3] == "kill") {
      r.error = 0;
    } else if (ParsePositive(f[3], number) && number < 4096) {
      r.error = static_cast<int>(number);
    } else {
      r.error = -1;
      for (const auto& e : kErrnoNames)
        if (f[3] == e.name) r.error = e.value;
      if (r.error < 0) BadRule(rule, "unknown action \"" + f[3] + "\" (an errno name such as EIO, or kill)");
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

void LoadEnvironment(FaultState& state) {
  if (state.loaded) return;
  state.loaded = true;
  const char* text = std::getenv("KV58_FAULT");
  if (text == nullptr) return;
  try {
    state.rules = ParseRules(text);
  } catch (const Exception& e) {
    throw Exception("KV58_FAULT: " + e.Message());
  }
}

bool SuffixMatches(const std::string& rule, const std::string& path) {
  if (path.size() < rule.size()) return false;
  if (path.compare(path.size() - rule.size(), rule.size(), rule) != 0) return false;
  return path.size() == rule.size() || rule.front() == '/' || path[path.size() - rule.size() - 1] == '/';
}

// A new file beside a target (CreateFileBeside: "<target>.~new" and eight
// hex digits) answers to the target's rules too, so a test can reach the
// staging file of a write whose random name it cannot know.
bool NameMatches(const std::string& rule, const std::string& path) {
  if (SuffixMatches(rule, path)) return true;
  constexpr std::size_t kSuffix = 13;  // ".~new" + 8 digits
  if (path.size() <= kSuffix || path.compare(path.size() - kSuffix, 5, ".~new") != 0) return false;
  return SuffixMatches(rule, path.substr(0, path.size() - kSuffix));
}

}  // namespace

void SetFaultRules(const std::string& rules) {
  std::vector<FaultRule> parsed = ParseRules(rules);
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.loaded = true;
  state.rules = std::move(parsed);
}

int CheckFault(FaultOp op, const std::string& name, const std::string& otherName) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  LoadEnvironment(state);
  for (FaultRule& rule : state.rules) {
    if (rule.op != op) continue;
    if (!NameMatches(rule.name, name) && (otherName.empty() || !NameMatches(rule.name, otherName))) continue;
    if (++rule.seen != rule.nth) continue;
    if (rule.error == 0) {
      kill(getpid(), SIGKILL);
      for (;;) pause();
    }
    return rule.error;
  }
  return 0;
}

int WriteFully(int fd, const void* data, size_t size, const std::string& name) {
  if (int error = CheckFault(FaultOp::Write, name)) return error;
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
  if (int error = CheckFault(FaultOp::Write, name)) return error;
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

int CopyFileRange(int fromFd, int64_t fromOffset, int toFd, int64_t toOffset, int64_t size, int64_t& copied,
                  const std::string& name) {
  copied = 0;
  if (fromOffset < 0 || toOffset < 0 || size < 0) return EINVAL;
  if (int error = CheckFault(FaultOp::Write, name)) return error;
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
  if (int error = CheckFault(FaultOp::Sync, name)) return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int DataSyncDescriptor(int fd, const std::string& name) {
  if (int error = CheckFault(FaultOp::Sync, name)) return error;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

int SyncFolderOf(const std::string& path, const std::string& name) {
  if (int error = CheckFault(FaultOp::Sync, name)) return error;
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // Some file systems cannot sync a folder; the entry is then as durable as
  // they make it.
  if (error == EINVAL) error = 0;
  ::close(fd);
  return error;
}

int RenamePath(const std::string& from, const std::string& to) {
  if (int error = CheckFault(FaultOp::Rename, from, to)) return error;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenamePathNoReplace(const std::string& from, const std::string& to) {
  if (int error = CheckFault(FaultOp::Rename, from, to)) return error;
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

int TruncateDescriptor(int fd, int64_t size, const std::string& name) {
  if (size < 0) return EINVAL;
  if (int error = CheckFault(FaultOp::Truncate, name)) return error;
  for (;;) {
    if (::ftruncate(fd, size) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int UnlinkPath(const std::string& path) {
  if (int error = CheckFault(FaultOp::Unlink, path)) return error;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int CreateFileBeside(const std::string& target, std::string& path) {
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".~new%08x", static_cast<unsigned>(::arc4random()));
    path = target + suffix;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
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
