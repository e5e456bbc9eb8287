// PDF fixtures for tests, written at test time by make_fixture.py (beside
// this header) into the test's scratch folder, and checked with qpdf.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/testing/TestSupport.h"

namespace kv58test {

inline std::string PdfFixtureScript() {
  const char* src = std::getenv("KV58_SOURCE_DIR");
  return std::string(src ? src : "../../..") + "/platform/pdf/tests/make_fixture.py";
}

// Writes `name` in `dir` with make_fixture.py's `options`; returns its path.
inline std::string MakePdf(const TempDir& dir, const std::string& name, const std::string& options = {}) {
  const std::string path = dir / name;
  Shell("/usr/bin/python3 " + ShellQuote(PdfFixtureScript()) + " " + ShellQuote(path) + " " + options);
  Shell("qpdf --check " + ShellQuote(path));
  return path;
}

// An AES-256 copy of `path` with user password "user" and owner "owner".
inline std::string EncryptPdf(const TempDir& dir, const std::string& path, const std::string& name) {
  const std::string out = dir / name;
  Shell("qpdf --encrypt user owner 256 -- " + ShellQuote(path) + " " + ShellQuote(out));
  return out;
}

}  // namespace kv58test
