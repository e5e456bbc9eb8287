// The crash sweep: a writer run in a child process that the fault point of
// platform/os (FileIO.h) stops at one file operation after another, each
// run followed by the caller's check of what is on disk.
//
// For each file name in `names`, each operation kind in `ops` ("write",
// "sync", "rename", "truncate", "unlink") and n = 1, 2, ...: the caller's
// `prepare` restores the old content, a child process runs `write`, which
// arms the rules "OP:n:NAME:ACTION" by calling the `arm` it is given (at
// the moment the sweep is about: just before a commit, say), and the parent
// calls `check` with how the child ended. A (name, kind) ends with the
// first n whose child runs through without meeting its first action.
//
// Actions, each run at every point in turn: "kill", "powerloss", "torn" or
// "torn=SEED" stop the child at the operation (the last three as a power
// cut: what was not synced is lost). An errno name ("EIO") makes the
// operation fail twice in a row (the first time and the writer's one
// retry); the writer may then throw, which counts as Failed. The first
// action must be one that stops the child.
//
// `stride` > 1 sweeps only every stride-th n (1, 1 + stride, ...), the
// sample a fast test run takes; the full sweep (stride 1) is for the slow
// label. `limit` bounds n.
//
// Returns the number of points at which the child stopped. A child that
// ends any other way than by the stop or exit 0 (a crash, an exception from
// `write` when nothing failed) fails the sweep: raises std::runtime_error
// naming the rule.
// Threads: the test's thread; the children are forked, so `write` must not
// need other threads of the parent.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv58test {

// How a child ended: ran through, stopped by its rule (killed, power cut),
// or threw out of its body.
enum class ChildEnd { Finished, Stopped, Failed };

// Runs `body` in a forked child. Raises std::runtime_error (naming `what`)
// when the child crashed or died of another signal than SIGKILL.
ChildEnd RunInChild(const std::function<void()>& body, const std::string& what);

struct SweepPlan {
  std::vector<std::string> names;
  std::vector<std::string> ops;
  std::vector<std::string> actions = {"kill"};
  int stride = 1;
  int limit = 1000;
};

struct SweepPoint {
  std::string rule;  // the rules armed, for failure messages
  std::string action;
  ChildEnd end;
};

int Sweep(const SweepPlan& plan, const std::function<void()>& prepare,
          const std::function<void(const std::function<void()>& arm)>& write,
          const std::function<void(const SweepPoint&)>& check);

}  // namespace kv58test
