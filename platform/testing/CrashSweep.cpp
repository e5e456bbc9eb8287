#include "platform/testing/CrashSweep.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/os/FileIO.h"

namespace kv58test {

int SweepKills(const std::string& name, const std::vector<std::string>& ops, const std::function<void()>& prepare,
               const std::function<void()>& write,
               const std::function<void(const std::string& rule, bool killed)>& check, int stride) {
  int kills = 0;
  for (const std::string& op : ops) {
    for (int n = 1;; n += stride > 0 ? stride : 1) {
      const std::string rule = op + ":" + std::to_string(n) + ":" + name + ":kill";
      prepare();
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed for " + rule);
      if (pid == 0) {
        int rc = 0;
        try {
          os::SetFaultRules(rule);
          write();
        } catch (...) {
          rc = 3;
        }
        _exit(rc);
      }
      int status = 0;
      if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed for " + rule);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        throw std::runtime_error("the writer failed under " + rule + " (status " + std::to_string(status) + ")");
      check(rule, killed);
      if (!killed) break;
      ++kills;
    }
  }
  return kills;
}

}  // namespace kv58test
