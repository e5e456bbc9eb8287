// Shared fixtures of the ZIP tests: a scratch folder, a small archive built
// from strings, running the peer tools (zip, 7z, Python's zipfile) that make
// archives at test time, and reading an archive's listing through Python as
// the oracle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

class TQuibex;

namespace ziptest {

using kv58test::Python;
using kv58test::ReadFile;
using kv58test::Shell;
using kv58test::TempDir;
using kv58test::WriteFile;

// Deterministic bytes: half text-like, half noise, so deflate has work.
std::string SampleBytes(std::size_t size, uint32_t seed);

// One line per item as Python's zipfile reads it: name, compressed size,
// size, DOS date, DOS time, CRC, external attributes, comment (hex), joined
// by tabs; unflagged names decoded as UTF-8 when they are valid UTF-8 with a
// byte >= 0x80, else in code page 850. The last line is "comment:<hex>".
std::vector<std::string> PythonListing(const std::string& archive);

std::string Hex(const std::string& bytes);

// Runs `unzip -t`, `7z t` and Python's testzip() on an archive; returns ""
// when all three accept it, else what the first that refused said.
std::string PeersRefuse(const std::string& archive);
// The items as Python reads them: one line per item, "name<TAB>size<TAB>
// md5 of the data", sorted by name.
std::string PeerContents(const std::string& archive);

// An item added from memory: its stored name, its bytes and its MS-DOS
// attributes.
struct TStringItem {
  std::string name, text;
  int32_t attr = 0x20;
};
// Creates the archive zip.FileName with `items`, added in this order, and
// closes it; the archiver's other settings are the caller's.
void BuildArchive(TQuibex& zip, const std::vector<TStringItem>& items);

// The names of the open archive's items in directory order.
std::vector<std::string> ItemNames(TQuibex& zip);

// The native number of the EQBException that `f` raises; -1 when none.
int NativeOf(const std::function<void()>& f);

}  // namespace ziptest
