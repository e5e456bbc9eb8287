// Shared fixtures of the storage tests: a scratch folder, file bytes, a
// Python runner for the independent readers, a clock and random source
// that tests install so waits are instant and page States repeatable, and
// the pages a closed file's free-space map marks used.
//
// Built as the library kv58_storage_testing, which the query tests link
// too. Threads: the caller's. Failure: as each function says.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/testing/TestSupport.h"

class TORVDatabaseData;

namespace storagetest {

using kv58test::TempDir;

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The engine error code `f` raises; 0 when it raises nothing.
int CodeOf(const std::function<void()>& f);

// Runs python3 with `script` on stdin and `args`; returns its stdout.
// Raises std::runtime_error when it exits with an error.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

// True when /proc/locks lists a lock of exactly the one byte at `offset`.
bool KernelListsByteLock(std::int64_t offset);

// Installs a FakeClock and a FakeRandom for the test's lifetime.
class FakeTime {
 public:
  FakeTime();
  ~FakeTime();
  os::FakeClock clock;
  os::FakeRandom random{7};

 private:
  os::Clock* oldClock_;
  os::Random* oldRandom_;
};

// The pages the free-space map of the closed database file at `path` marks
// used, map pages left out, read through a page manager of its own on a
// FakeTime of its own. Raises the engine's EORVException when the file
// does not open.
std::set<std::int32_t> UsedPages(const std::string& path);

// Whether `databaseData` keeps its disk table `tableName` parked: ready
// for the next cursor with none open now (ORVDiskEngine.h). Callers need
// not see the disk engine's header.
bool TableParked(TORVDatabaseData& databaseData, const std::string& tableName);

}  // namespace storagetest
