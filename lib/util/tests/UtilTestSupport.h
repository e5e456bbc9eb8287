// Fixtures of the tests of lib/util and app: the shared scratch folder, file
// helpers and command runner under the names these tests use.
#pragma once

#include "platform/testing/TestSupport.h"

namespace utiltest {

using kv58test::RunCommand;
using kv58test::TempDir;
inline std::string ReadBytes(const std::string& path) { return kv58test::ReadFile(path); }
inline void WriteBytes(const std::string& path, const std::string& bytes) { kv58test::WriteFile(path, bytes); }
inline std::string Quote(const std::string& word) { return kv58test::ShellQuote(word); }

}  // namespace utiltest
