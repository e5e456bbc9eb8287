// The crash sweep: a writer run in a child process that the fault point of
// platform/os (FileIO.h) kills at one file operation after another, each
// run followed by the caller's check of what is on disk.
//
// For each operation kind in `ops` ("write", "sync", "rename", "truncate",
// "unlink") and n = 1, 2, ...: a child process arms "OP:n:NAME:kill" and
// runs `write`; the parent waits and calls `check` with the rule (for the
// failure message) and whether the child was killed. The kind's sweep ends
// with the first run that finishes without reaching its n-th operation.
// `stride` > 1 sweeps only every stride-th n (1, 1 + stride, ...), the
// sample a fast test run takes; the full sweep (stride 1) is for the slow
// label. The caller restores the old content before each run in `prepare`.
//
// Returns the number of kills. A child that ends any other way than by the
// kill or exit 0 (a crash, an exception from `write`) fails the sweep:
// raises std::runtime_error naming the rule.
// Threads: the test's thread; the children are forked, so `write` must not
// need other threads of the parent.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv58test {

int SweepKills(const std::string& name, const std::vector<std::string>& ops, const std::function<void()>& prepare,
               const std::function<void()>& write,
               const std::function<void(const std::string& rule, bool killed)>& check, int stride = 1);

}  // namespace kv58test
