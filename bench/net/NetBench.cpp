// Downloads one 50 MB file from a vsftpd started here (explicit TLS on the
// login and the data, passive), three times each way, and prints the best
// times and curl's time / ours (above 1: we are faster; the target is at
// most 1.2 times curl's time, a ratio of at least 0.83). Both sides log in
// afresh for each download and write the file into the same folder; ours
// also flushes it to disk before it renames it into place.
#include <cstdio>
#include <string>

#include "bench/BenchTime.h"
#include "bench/SyncCount.h"
#include "platform/net/FtpClient.h"
#include "platform/net/testing/FtpTestServer.h"
#include "platform/testing/TestSupport.h"

int main() {
  constexpr size_t kSize = 50u * 1000 * 1000;
  kv58test::TempDir scratch;
  kv58test::FtpTestServer::Options options;
  options.LogProtocol = false;
  kv58test::FtpTestServer server(scratch / "server", options);
  uint32_t seed = 58;
  kv58test::WriteFile(server.SiteDir() + "/big.bin", bench::SampleFileBytes(kSize, seed));
  server.Start();
  const std::string target = scratch / "big.bin";

  bool failed = false;
  const long syncsBefore = bench::syncCalls;
  const double ours = bench::BestOfThree([&] {
    net::CurlFtpClient ftp;
    ftp.hostname = server.Host();
    ftp.username = "anonymous";
    ftp.CaFile = server.CaFile();
    if (ftp.Connect() != 1 || ftp.GetFile("big.bin", target) != 1) {
      std::fprintf(stderr, "download failed: %s\n", ftp.LastErrorText().c_str());
      failed = true;
    }
    ftp.Disconnect();
  });
  const long ourSyncs = (bench::syncCalls - syncsBefore) / 3;
  const std::string command = "curl -sS --ssl-reqd --ftp-pasv --cacert " + kv58test::ShellQuote(server.CaFile()) +
                              " --user anonymous: -o " + kv58test::ShellQuote(target) + " ftp://" +
                              server.Host() + "/big.bin";
  const double curl = bench::BestOfThree([&] { kv58test::Shell(command); });
  if (failed || kv58test::ReadFile(target).size() != kSize) {
    std::fprintf(stderr, "the downloads did not complete\n");
    return 1;
  }
  // curl writes its file without flushing it: no syncs on its side.
  std::printf("FTP download of 50 MB over TLS from local vsftpd, best of 3 (1 thread each; syncs per download: "
              "ours %ld, curl 0)\n",
              ourSyncs);
  std::printf("  ours %.3f s, curl %.3f s\n", ours, curl);
  std::printf("  ratio curl/ours %.2f (target >= 0.83)\n", curl / ours);
  return 0;
}
