// What every fuzz target shares: its scratch folder, the check that a run
// wrote nothing outside it, and the failure report.
//
// A target is one function, LLVMFuzzerTestOneInput, linked either with
// libFuzzer (`make fuzz`, clang) or with ReplayDriver.cpp (`make test`,
// GCC). It returns 0 for every input; a fault the target finds beyond a
// crash (a round trip that differs, a file outside the folder) calls
// fuzz::Fail, which prints the reason and aborts, so both drivers keep the
// input.
//
// Threads: the one thread that runs the target. Failure: Fail aborts the
// process; the scratch folder's own set-up errors abort too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] void Fail(const std::string& what);
inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// The process's scratch folder: made on first use under $TMPDIR, removed at
// exit. WorkFolder() is its only child, emptied by each call, where a run
// keeps its files.
const std::string& ScratchRoot();
const std::string& WorkFolder();
// Fails when the scratch root holds anything but the work folder, or the
// work folder holds a symbolic link or a special file: the run wrote
// outside its folder.
void CheckNothingOutside();

// Writes the bytes to `path` (failure aborts).
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string ReadBytes(const std::string& path);

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
