/*
 * Runs a writer in forked children and stops or disturbs it at one file operation after another,
 * calling the caller's check after each run. RunInChild turns the wait status into a ChildEnd;
 * Sweep builds the fault rule, restores the files, runs the child and decides when a name and
 * operation are exhausted. The rules are armed inside the child, so the parent's own file
 * operations stay undisturbed.
 */
#include "platform/testing/CrashSweep.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "platform/os/FileIO.h"

namespace kv58test {

ChildEnd RunInChild(const std::function<void()>& body, const std::string& what) {
  // Output still buffered here would be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed for " + what);
  if (pid == 0) {
    int rc = 0;
    try {
      body();
    } catch (...) {
      rc = 3;
    }
    // Leaves without running the parent's exit handlers and static destructors a second time.
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed for " + what);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::Stopped;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::Finished;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return ChildEnd::Failed;
  throw std::runtime_error("the child crashed under " + what + " (status " + std::to_string(status) + ")");
}

namespace {
bool IsError(const std::string& action) { return !action.empty() && (std::isupper(action[0]) || std::isdigit(action[0])); }
}  // namespace

int Sweep(const SweepPlan& plan, const std::function<void()>& prepare,
          const std::function<void(const std::function<void()>& arm)>& write,
          const std::function<void(const SweepPoint&)>& check) {
  if (plan.actions.empty() || IsError(plan.actions[0]))
    throw std::runtime_error("a sweep's first action must stop the writer");
  int stops = 0;
  for (const std::string& name : plan.names)
    for (const std::string& op : plan.ops)
      for (int n = 1; n <= plan.limit; n += plan.stride > 0 ? plan.stride : 1) {
        bool ranThrough = false;
        for (const std::string& action : plan.actions) {
          const std::string at = op + ":" + std::to_string(n) + ":" + name + ":" + action;
          // An error rule is doubled: "write:2:f:EIO;write:2:f:EIO".
          const std::string rule = IsError(action) ? at + ";" + at : at;
          prepare();
          const ChildEnd end = RunInChild(
              [&] {
                // This flag lives in the child's copy of memory, so it has to be checked there and
                // not after RunInChild returns.
                bool armed = false;
                write([&] {
                  os::SetFaultRules(rule);
                  armed = true;
                });
                if (!armed) throw std::logic_error("the writer never armed the fault rules");
              },
              rule);
          if (end == ChildEnd::Failed && !IsError(action))
            throw std::runtime_error("the writer failed under " + rule);
          check({rule, action, end});
          // Compares addresses, so only the first entry of the list decides. If it did not stop
          // the child, operation n was never reached and larger n are pointless. Each point is
          // counted once, however many actions run there.
          if (&action == &plan.actions.front()) {
            ranThrough = end != ChildEnd::Stopped;
            if (ranThrough) break;
            ++stops;
          }
        }
        if (ranThrough) break;
      }
  return stops;
}

}  // namespace kv58test
