/*
 * Spawns a child program, moves its output from a pipe into buffer_, and reaps it. Start prepares
 * descriptors, signals, arguments and environment for posix_spawn, then keeps the pid and the
 * pipe's read end. Pump fills buffer_, and TakeLine, ReadAvailable or Output hand the bytes out.
 * The end of the output and the end of the child are separate events: CloseOutput marks the first
 * by setting out_ to -1, Reap the second by setting exited_. Wait therefore follows both, while
 * ReadLine looks at the output alone.
 */
#include "platform/os/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/os/FileIO.h"
#include "platform/rtl/Exceptions.h"

extern char** environ;

namespace os {
namespace {

// The monotonic clock keeps deadlines steady when the wall clock is set. 5 s and 250000000 ns give
// 5250.
int64_t NowMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left before `deadline` (< 0: none), at most `slice`.
int Remaining(int64_t deadline, int slice) {
  // With a slice of 20, 7 ms left gives 7, 500 ms left gives 20, and a passed deadline gives 0.
  // Clamping comes before the cast, so a distant deadline cannot overflow int.
  if (deadline < 0) return slice;
  return static_cast<int>(std::clamp<int64_t>(deadline - NowMs(), 0, slice));
}

// RAII for the spawn attribute objects, so every error path frees them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // A PATH that is set but empty leaves just these two folders, since the default above applies
  // only when it is unset.
  folders += ":/usr/sbin:/sbin";
  size_t start = 0;
  // At the last folder `end` is the string's size, so `start` becomes size + 1 and the loop ends.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start) {
      std::string candidate = folders.substr(start, end - start) + "/" + name;
      struct stat st {};
      // Folders can pass the X_OK test too, hence the check for a regular file.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

Process::~Process() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so the blocking wait is expected to be short.
    Reap(true);
  }
  CloseOutput();
}

void Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                    const std::vector<std::string>& env) {
  StartOptions options;
  options.WorkDir = workDir;
  options.Env = env;
  Start(program, args, options);
}

void Process::Start(const std::string& program, const std::vector<std::string>& args, const StartOptions& options) {
  const std::string& workDir = options.WorkDir;
  const std::vector<std::string>& env = options.Env;
  if (Running()) throw EInOutError("Cannot start \"" + program + "\": a program is already running", EBUSY);
  CloseOutput();
  buffer_.clear();
  exited_ = false;
  exitCode_ = termSignal_ = 0;

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of programs that other threads start meanwhile.
  if (options.CaptureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw EInOutError("Cannot start \"" + program + "\": " + ErrorText(errno), errno);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.CaptureOutput) {
    // The copies made by dup2 do not carry close-on-exec, so 1 and 2 survive the exec. They must
    // be made before the close-from action below, which closes the pipe's original descriptors;
    // actions run in the order they were added.
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  // Everything else closes, also descriptors that libraries opened without
  // close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The folder changes before the exec, so a relative program path holding '/' is resolved from
  // workDir.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, workDir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise pass through exec; the child starts with none
  // blocked and default handling, whatever the calling thread had set.
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.NewSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // argv points into argStrings, so that vector must stay unchanged until the spawn. argv[0] is
  // the name as the caller gave it, not the path FindProgram returns.
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  // Inherited entries are copied unless `env` names the same variable; ExactEnv ends the loop at
  // once. Comparing up to and including the '=' means that "PATH=/x" replaces PATH but leaves
  // PATHEXT alone.
  for (char** e = environ; !options.ExactEnv && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& v) {
      return v.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const std::string file = FindProgram(program);
  // posix_spawn returns its error number instead of setting errno, so both outcomes fit in
  // `error`.
  int error = file.empty() ? ENOENT
                           : ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // Our copy of the write end must go, or the pipe would never report its end after the child
  // closes its own.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (error != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    throw EInOutError("Cannot start \"" + program + "\": " + ErrorText(error), error);
  }
  pid_ = pid;
  out_ = pipeFds[0];
}

void Process::CloseOutput() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool Process::Pump(int timeoutMs) {
  if (out_ < 0) return false;
  struct pollfd p {out_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeoutMs);
  if (ready < 0) {
    // An interrupted call counts as progress: true tells the caller to try again, not that bytes
    // arrived.
    if (errno == EINTR) return true;
    throw EInOutError("Cannot read the output of a program: " + ErrorText(errno), errno);
  }
  if (ready == 0) return false;
  char chunk[65536];
  // poll also reports a hang-up as ready; the read then returns 0, which closes the pipe below.
  ssize_t n = ::read(out_, chunk, sizeof chunk);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    throw EInOutError("Cannot read the output of a program: " + ErrorText(errno), errno);
  }
  if (n == 0) {
    CloseOutput();
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool Process::TakeLine(std::string& line) {
  size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    // While the pipe is open an unfinished line stays in buffer_, because its remaining bytes may
    // still come.
    if (out_ >= 0 || buffer_.empty()) return false;
    end = buffer_.size();  // the last line, without "\n"
  }
  line = buffer_.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buffer_.erase(0, std::min(end + 1, buffer_.size()));
  return true;
}

bool Process::ReadLine(std::string& line, int timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    if (TakeLine(line)) return true;
    if (out_ < 0) return false;
    // Pump also returns false when a slice runs out or the pipe ends. A slice that ends before the
    // deadline just loops, and a closed pipe loops once more so that TakeLine can return an
    // unterminated last line.
    if (!Pump(Remaining(deadline, 1000)) && out_ >= 0 && deadline >= 0 && NowMs() >= deadline) return false;
  }
}

void Process::Reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child is still running, so nothing is recorded.
  if (r == 0) return;
  exited_ = true;
  if (r < 0) {  // reaped elsewhere: the status is lost
    exitCode_ = -1;
  } else if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else {
    exitCode_ = -1;
    termSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
}

bool Process::Wait(int timeoutMs, const std::function<void(const std::string& line)>& onLine) {
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  std::string line;
  auto deliver = [&] {
    if (onLine)
      while (TakeLine(line)) onLine(line);
  };
  for (;;) {
    // The child is checked before the pipe is drained: once its end is known, it can write nothing
    // more, so the drain below misses none of its output.
    Reap(false);
    if (exited_) {
      // What the child wrote is in the pipe already; a grandchild that keeps
      // the pipe open is not waited for.
      while (Pump(0)) {
      }
      // Closing comes before delivery because TakeLine releases an unterminated last line only
      // when the pipe is closed.
      CloseOutput();
      deliver();
      return true;
    }
    if (deadline >= 0 && NowMs() >= deadline) {
      deliver();
      return false;
    }
    // Output is read as it comes; the child's end is noticed within 20 ms.
    if (out_ >= 0) {
      Pump(Remaining(deadline, 20));
    } else {
      // Without a pipe there is nothing to poll, and without this pause the loop would spin. 20 ms
      // becomes 20000000 ns.
      struct timespec pause {0, static_cast<long>(Remaining(deadline, 20)) * 1000000};
      ::nanosleep(&pause, nullptr);
    }
    deliver();
  }
}

size_t Process::ReadAvailable(std::string& out, int timeoutMs) {
  constexpr size_t kMaxPerCall = 1 << 20;
  // Bytes left over from earlier calls are returned without waiting or reading. Otherwise the
  // first Pump may wait and the later ones do not. The limit is tested before each read, so the
  // last chunk may exceed it by less than 64 KiB.
  if (buffer_.empty() && Pump(timeoutMs))
    while (buffer_.size() < kMaxPerCall && Pump(0)) {
    }
  // The count is taken first, because the swap moves the bytes out of buffer_.
  const size_t n = buffer_.size();
  if (out.empty()) out.swap(buffer_);
  else out.append(buffer_);
  buffer_.clear();
  return n;
}

bool Process::CheckExited() {
  Reap(false);
  return pid_ > 0 && exited_;
}

void Process::Detach() {
  if (Running()) {
    // The child moves to a Process of its own, owned by the thread. Clearing out_ here keeps the
    // CloseOutput below from closing the descriptor that the thread reads.
    auto orphan = std::make_unique<Process>();
    orphan->pid_ = pid_;
    orphan->out_ = out_;
    out_ = -1;
    std::thread([p = std::move(orphan)] {
      std::string sink;
      // The loop ends with the child's exit, not the pipe's, so the orphan's destructor finds
      // exited_ set and kills nothing. After the output has ended, the exit is polled every 200
      // ms.
      while (!p->CheckExited()) {
        try {
          if (p->OutputOpen()) {
            p->ReadAvailable(sink, 1000);
            sink.clear();
            continue;
          }
        } catch (const std::exception&) {
          p->CloseOutput();  // a broken pipe: the child gets EPIPE, we still reap it
        }
        struct timespec pause {0, 200 * 1000000};
        ::nanosleep(&pause, nullptr);
      }
    }).detach();
  }
  CloseOutput();
  pid_ = -1;
  exited_ = false;
  buffer_.clear();
}

void Process::Kill(int signal) {
  if (Running()) ::kill(pid_, signal);
}

int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string& output,
               int timeoutMs, const std::string& workDir) {
  Process process;
  process.Start(program, args, workDir);
  if (!process.Wait(timeoutMs)) {
    // The second Wait collects the status and the remaining output. A child that ended by itself
    // just before the signal still reports its own exit code.
    process.Kill();
    process.Wait(-1);
  }
  output = process.Output();
  return process.ExitCode();
}

}  // namespace os
