// Test inputs for the compressors, made at test time: English text from the
// machine's documentation, seeded random bytes, and helpers to run the
// public tools that judge our output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbcore_test {

// `size` bytes of English text: the licence and copyright files of the
// system's documentation, in a fixed order (repeated if they are short).
std::vector<std::uint8_t> DocumentationText(std::size_t size);

// `size` pseudo-random bytes from `seed`.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

// A path in the test program's scratch folder (kv58test::TempDir), which is
// removed when the program ends.
std::string ScratchPath(const std::string& name);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// Runs a shell command; returns its exit status.
int Run(const std::string& command);

}  // namespace dbcore_test
