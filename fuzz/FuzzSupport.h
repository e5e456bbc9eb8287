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
// A folder for what a run writes under names its input chose, made by the
// call three levels below the work folder (work/level1/level2/level3/name):
// a name that climbs out of it lands on a level CheckNothingOutside looks
// at, not unseen beside the archive.
std::string DeepFolder(const std::string& name);
// Names an entry of the work folder the run makes on purpose (WriteBytes
// into the work folder names its file itself).
void Expect(const std::string& name);
// Fails when the run wrote outside where it may: the scratch root holds
// anything but the work folder, the work folder anything it did not expect,
// a level above a deep folder anything but the way down; or when anything
// under the work folder is a symbolic link or a special file. With
// `workOpen` the work folder may hold anything (a target whose input names
// files relative to it).
void CheckNothingOutside(bool workOpen = false);

// Writes the bytes to `path` (failure aborts).
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string ReadBytes(const std::string& path);

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
