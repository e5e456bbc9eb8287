/*
 * Gives storage tests ways to look at the engine from outside: raw file bytes, a Python process,
 * the kernel's lock list and a closed database's page map. Failures of the Python helper surface
 * as exceptions, while engine errors can be turned into plain codes for comparison. Time and
 * randomness are swapped process-wide by a scoped object, which the page-map reader also uses for
 * itself.
 */
#include "db/storage/tests/StorageTestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "db/core/ORVExcept.h"
#include "db/storage/ORVDiskEngine.h"
#include "db/storage/ORVDiskFreeSpace.h"
#include "db/storage/ORVDiskPageManager.h"
#include "db/storage/ORVLocalEngine.h"

namespace storagetest {

// A file that cannot be opened yields an empty vector, just as an empty file does.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string scriptPath = dir / "script.py";
  {
    // The inner scope closes the stream, so the script is fully on disk before Python starts.
    std::ofstream out(scriptPath);
    out << script;
  }
  std::string command = "/usr/bin/python3 " + scriptPath;
  // Single quotes keep an argument with spaces whole; an argument must not contain a single quote
  // itself.
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Output is drained to its end first, so the child cannot block on a full pipe while pclose
  // waits for it.
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python failed: " + output);
  return output;
}

// Other exception types pass through to the caller.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EORVException& e) {
    return e.NativeError;
  }
  return 0;
}

bool KernelListsByteLock(std::int64_t offset) {
  std::ifstream in("/proc/locks");
  std::stringstream text;
  text << in.rdbuf();
  const std::string at = std::to_string(offset);
  // A line ends with the first and last byte locked, so equal numbers mean one byte. The leading
  // space keeps 57 from matching 2057.
  return text.str().find(" " + at + " " + at + "\n") != std::string::npos;
}

// The fakes are declared before the saved pointers, so they are already constructed when installed
// here.
FakeTime::FakeTime() : oldClock_(os::SetClock(&clock)), oldRandom_(os::SetRandom(&random)) {}

// Nested instances must end in reverse order, each putting back the source it replaced.
FakeTime::~FakeTime() {
  os::SetClock(oldClock_);
  os::SetRandom(oldRandom_);
}

std::set<std::int32_t> UsedPages(const std::string& path) {
  // Declared before the page manager so that it outlives it.
  FakeTime time;
  TORVDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = true;
  pm.OpenDatabase(path, {}, multiUser, false, repair, readOnly);
  std::set<std::int32_t> used;
  TORVDatabaseFreeSpaceManager& map = pm.FreeSpaceManager();
  for (std::int32_t no = 0; no < pm.GetDbHeader().TotalPageCount; ++no)
    if (!map.IsPagePfsOrEam(no) && map.GetPageUsageFromPFS(no)) used.insert(no);
  return used;
}

bool TableParked(TORVDatabaseData& databaseData, const std::string& tableName) {
  TORVLocalCursor named;
  named.FTableName = tableName;
  // The cast gives null both for a table not found and for one of another kind, and either counts
  // as not parked.
  const auto* table = dynamic_cast<TORVDiskTableData*>(databaseData.FindTableData(named));
  return table && table->IsParked();
}

}  // namespace storagetest
