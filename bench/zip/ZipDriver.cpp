// kv58zip: the ZIP library as a command-line program, so that bench_zip
// times our side as a whole process, exactly as it times unzip and 7z.
//
//   kv58zip list ARCHIVE          one line per item: size, date, time, name
//   kv58zip extract ARCHIVE DIR   every item into DIR
//   kv58zip test ARCHIVE [PASSWORD]  reads and checks every item
//
// On exit it writes "syncs N" to standard error: the fsync and fdatasync
// calls it made, for the benchmark's sync column; after a listing also
// "peak N", its peak resident memory in KiB. One thread; exit code 0
// on success, 1 with the error on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/SyncCount.h"
#include "zip/Quibex.h"

namespace {

int List(const std::string& archive) {
  TQuibex zip;
  zip.FileName = archive;
  zip.OpenArchive(QBModeReadOnly);
  TQBArchiveItem f;
  for (bool found = zip.FindFirst("*.*", f, QBAllAttributes); found; found = zip.FindNext(f)) {
    // The DOS date and time fields as unzip -l shows them.
    std::printf("%9lld  %04d-%02d-%02d %02d:%02d   %s%s%s\n", static_cast<long long>(f.UncompressedSize),
                1980 + (f.LastModFileDate >> 9), (f.LastModFileDate >> 5) & 15, f.LastModFileDate & 31,
                f.LastModFileTime >> 11, (f.LastModFileTime >> 5) & 63, f.StoredPath.c_str(),
                f.StoredPath.empty() ? "" : "/", f.FileName.c_str());
  }
  zip.CloseArchive();
  return 0;
}

// This process's peak resident memory (VmHWM), KiB; 0 when unknown.
long PeakKiB() {
  long kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
  }
  return kib;
}

int Extract(const std::string& archive, const std::string& folder) {
  TQuibex zip;
  zip.FileName = archive;
  zip.BaseDir = folder;
  zip.OpenArchive(QBModeReadOnly);
  zip.ExtractFiles("*.*");
  zip.CloseArchive();
  return 0;
}

int Test(const std::string& archive, const std::string& password) {
  TQuibex zip;
  zip.FileName = archive;
  if (!password.empty()) zip.SetPassword(password);
  zip.OpenArchive(QBModeReadOnly);
  zip.TestFiles("*.*", QBAllAttributes);
  zip.CloseArchive();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int rc = 1;
  try {
    if (command == "list" && argc == 3)
      rc = List(argv[2]);
    else if (command == "extract" && argc == 4)
      rc = Extract(argv[2], argv[3]);
    else if (command == "test" && (argc == 3 || argc == 4))
      rc = Test(argv[2], argc == 4 ? argv[3] : "");
    else
      std::fprintf(stderr, "usage: kv58zip list ARCHIVE | extract ARCHIVE DIR | test ARCHIVE [PASSWORD]\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv58zip: %s\n", e.what());
    rc = 1;
  }
  std::fflush(stdout);
  if (command == "list") std::fprintf(stderr, "peak %ld\n", PeakKiB());
  std::fprintf(stderr, "syncs %ld\n", bench::syncCalls);
  return rc;
}
