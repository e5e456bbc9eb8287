// A real FTP server for tests and benchmarks: vsftpd, started by the test
// itself as an unprivileged child (never the system's service), listening on
// 127.0.0.1 on a free port above 1024, in the foreground. It serves one
// folder to anonymous users, read-only, and by default forces explicit TLS
// on the login and on every data connection, with a certificate for
// 127.0.0.1 and localhost signed by a CA made with openssl for this server
// alone (CaFile()). Data connections are passive, on a small port range.
//
// When the test runs as root, vsftpd runs as "nobody" (through setpriv) and
// the scratch folder is opened to it; otherwise as the test's own user
// (vsftpd's run_as_launching_user, so it never needs privileges).
//
// Stop() (also run by the destructor, so a failed test stops it too) kills
// the server's whole process group by its id, the per-connection processes
// included, and waits until its port no longer accepts connections.
//
// Threads: one thread owns the object; Kill() may be called from another
// thread (to cut a transfer in the middle). Failure: Start() throws
// std::runtime_error with vsftpd's own message when the server cannot be
// started.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

namespace os {
class Process;
}

namespace kv58test {

class FtpTestServer {
 public:
  enum class Certificate {
    Good,       // for 127.0.0.1 and localhost, signed by CaFile()'s CA
    OtherCa,    // for 127.0.0.1 and localhost, signed by another CA
    OtherName,  // signed by CaFile()'s CA, for another host name only
  };
  struct Options {
    bool Tls = true;                   // false: a server without TLS
    Certificate Cert = Certificate::Good;
    long MaxRate = 0;                  // bytes per second per transfer; 0 unlimited
    bool LogProtocol = true;           // every command and reply to Log()
  };

  // `folder`: an empty folder of the test's scratch space, where the server
  // keeps its configuration, certificates and served files.
  explicit FtpTestServer(const std::string& folder);
  FtpTestServer(const std::string& folder, const Options& options);
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  // Starts the server and waits until it accepts connections.
  void Start();
  // Stops the server (nothing when it is not running).
  void Stop();
  // Kills the server at once, from any thread; Stop() still cleans up.
  void Kill();

  // "127.0.0.1:port", as FtpClient::hostname takes it.
  std::string Host() const;
  int Port() const { return port_; }
  // The folder served as the login folder: put the files to serve here
  // (readable by everyone).
  std::string SiteDir() const { return folder_ + "/site"; }
  // The CA a client should trust.
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  // vsftpd's log (with LogProtocol: every command the client sent).
  std::string Log() const;
  bool Running() const;

  // A port on 127.0.0.1 that nothing listens on at the moment of the call.
  static int FreePort();
  // True when something accepts connections on 127.0.0.1:port.
  static bool Accepts(int port);

 private:
  void MakeCertificates();
  void WriteConfig(int port, int passiveLow);

  std::string folder_;
  Options options_;
  int port_ = 0;
  std::unique_ptr<os::Process> process_;
  std::atomic<pid_t> group_{0};
};

}  // namespace kv58test
